#pragma once

#include "LoudnessInterfaces/LoudnessInterfaces.h"

class LoudnessInterfaceManager;

// A holder of the full interface set that a manager keeps up to date. The
// manager copies its pointers in (between interfacesAboutToChange and
// interfacesChanged) when the observer is added and on every later change.
//
// Thread rules: the manager calls interfacesAboutToChange/interfacesChanged
// while it holds the read side of its observer lock, so they must not add or
// remove observers of the same manager (that throws std::system_error);
// managerAttached/managerDetached run outside the lock.
class LoudnessInterfaceObserver : public LoudnessInterfacesFull
{
public:
    explicit LoudnessInterfaceObserver (const char* observerName) noexcept : name (observerName) {}

    // Sets the engine and the engine's look-and-feel manager; the other six stay null.
    LoudnessInterfaceObserver (Loudness* engineToUse, PluginLookAndFeelManager* engineLookAndFeel, const char* observerName) noexcept
        : name (observerName)
    {
        LoudnessInterfaceLinks links;
        links.engine = engineToUse;
        links.lookAndFeelManager = engineLookAndFeel;
        storeInterfaceLinks (links.normalised());
    }

    ~LoudnessInterfaceObserver() override = default;

    virtual void managerAttached (LoudnessInterfaceManager& manager) { (void) manager; }
    virtual void managerDetached (LoudnessInterfaceManager& manager) { (void) manager; }

    // The observer's class name, for diagnostics.
    const char* const name;

private:
    friend class LoudnessInterfaceManager;
};
