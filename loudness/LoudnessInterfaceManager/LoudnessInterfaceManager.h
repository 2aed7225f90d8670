#pragma once

#include <list>

#include "LoudnessInterfaceObserver/LoudnessInterfaceObserver.h"
#include "PluginReadWriteLock/PluginReadWriteLock.h"

// Owns the authoritative interface set and pushes it to registered observers.
// The processor and the editor are managers. Observers are not owned: the
// destructor drops the list without telling anyone, so observers must remove
// themselves first (component destructors do).
//
// Thread rules: used on the message thread in the product; the observer list
// is guarded by observerLock so a push running on another thread and a list
// change cannot meet. Pushes hold the read side, list changes the write side;
// a would-deadlock request (a list change from inside a push on the same
// thread) throws std::system_error.
class LoudnessInterfaceManager : public LoudnessInterfacesFull
{
public:
    // Stores the set (null engine: no look-and-feel manager; null editor: no
    // GUI parts) and pushes it to the (still empty) observer list.
    explicit LoudnessInterfaceManager (const LoudnessInterfaceLinks& links = {});
    ~LoudnessInterfaceManager() override = default;

    LoudnessInterfaceManager (const LoudnessInterfaceManager&) = delete;
    LoudnessInterfaceManager& operator= (const LoudnessInterfaceManager&) = delete;

    // interfacesAboutToChange, store, interfacesChanged (both virtual).
    void setInterfaces (const LoudnessInterfaceLinks& links);

    // The observer gets the set first, is then listed (again, when it already
    // is), and is told managerAttached; then observerAdded runs.
    void addObserver (LoudnessInterfaceObserver& observer);

    // observerRemoved and managerDetached run first, then every entry of the
    // observer is unlisted. The observer keeps the pointers it was last given.
    void removeObserver (LoudnessInterfaceObserver& observer);

    // Pushes the set to every listed observer, in registration order.
    void interfacesChanged() override;

    int getNumObserverEntries();

protected:
    virtual void observerAdded (LoudnessInterfaceObserver& observer) { (void) observer; }
    virtual void observerRemoved (LoudnessInterfaceObserver& observer) { (void) observer; }

private:
    static void pushTo (LoudnessInterfaceObserver& observer, const LoudnessInterfaceLinks& links);

    PluginReadWriteLock observerLock;                // guards observers
    std::list<LoudnessInterfaceObserver*> observers; // registration order; duplicates allowed
};
