/*
 * Checks how a LoudnessInterfaceManager hands a set of pointers to its observers, and how classes
 * built on LoudnessInterfaces keep part of such a set. The manager gets the set at construction or
 * through setInterfaces and passes it on; the tests read back what arrived with getInterfaceLinks.
 * One helper logs an observer's callbacks in order, another counts the manager's own hooks. Adding
 * an observer already pushes the pointers once, so the tests reset counts or events before they
 * measure the next step.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"

namespace
{
// Stand-in pointers: the manager only copies them, never dereferences them.
template <typename T>
T* fakePointer (std::uintptr_t address)
{
    return reinterpret_cast<T*> (address);
}

// Eight different addresses, so a pointer stored in the wrong field would break an equality check.
// Repeated calls return equal sets, which lets a test compare against a fresh call.
LoudnessInterfaceLinks fullLinks()
{
    LoudnessInterfaceLinks links;
    links.engine = fakePointer<Loudness> (0x1000);
    links.lookAndFeelManager = fakePointer<PluginLookAndFeelManager> (0x2000);
    links.processor = fakePointer<LoudnessAudioProcessor> (0x3000);
    links.audioFile = fakePointer<LoudnessAudioFile> (0x4000);
    links.editor = fakePointer<LoudnessAudioProcessorEditor> (0x5000);
    links.mainTab = fakePointer<LoudnessGuiStandard> (0x6000);
    links.components = fakePointer<LoudnessGuiComponents> (0x7000);
    links.ranges = fakePointer<LoudnessGuiRanges> (0x8000);
    return links;
}

// Records the order of its callbacks and what it held at each.
class RecordingObserver : public LoudnessInterfaceObserver
{
public:
    RecordingObserver() : LoudnessInterfaceObserver ("RecordingObserver") {}

    void interfacesAboutToChange() override { events.push_back ("aboutToChange"); }
    void interfacesChanged() override
    {
        events.push_back ("changed");
        // Kept apart from events so that a test can zero the count without losing the order.
        ++pushes;
    }

    void managerAttached (LoudnessInterfaceManager&) override
    {
        events.push_back ("attached");
        // Taken inside the callback: a later read could not tell whether the pointers came before
        // or after the attach.
        linksWhenAttached = getInterfaceLinks();
    }

    void managerDetached (LoudnessInterfaceManager&) override { events.push_back ("detached"); }

    std::vector<std::string> events;
    int pushes = 0;
    LoudnessInterfaceLinks linksWhenAttached;
};

// Counts hook calls, not list entries: two adds give added == 2, while the one remove that clears
// both entries gives removed == 1.
class CountingManager : public LoudnessInterfaceManager
{
public:
    using LoudnessInterfaceManager::LoudnessInterfaceManager;

    void observerAdded (LoudnessInterfaceObserver&) override { ++added; }
    void observerRemoved (LoudnessInterfaceObserver&) override { ++removed; }

    int added = 0, removed = 0;
};
} // namespace

TEST (InterfaceManager, ObserverAddedTwiceGetsTwoPushesAndOneRemoveClearsBoth)
{
    CountingManager manager (fullLinks());
    RecordingObserver observer;

    manager.addObserver (observer);
    manager.addObserver (observer);
    EXPECT_EQ (manager.getNumObserverEntries(), 2);
    EXPECT_EQ (manager.added, 2);

    // The two adds have already pushed, so the count restarts here to measure setInterfaces alone:
    // one push for each of the two entries.
    observer.pushes = 0;
    manager.setInterfaces (fullLinks());
    EXPECT_EQ (observer.pushes, 2);

    manager.removeObserver (observer);
    EXPECT_EQ (manager.getNumObserverEntries(), 0);
    EXPECT_EQ (manager.removed, 1);

    observer.pushes = 0;
    // An empty set would overwrite the observer's pointers if any entry were left in the list.
    manager.setInterfaces ({});
    EXPECT_EQ (observer.pushes, 0);
    // Removal does not take the pointers back: the observer keeps the last set.
    EXPECT_EQ (observer.getInterfaceLinks(), fullLinks());
}

TEST (InterfaceManager, PointersArriveBeforeTheObserverIsListedAndAttached)
{
    LoudnessInterfaceManager manager (fullLinks());
    RecordingObserver observer;

    manager.addObserver (observer);

    // The whole list is compared, so a second push or an attach before the push fails as well.
    const std::vector<std::string> expected { "aboutToChange", "changed", "attached" };
    EXPECT_EQ (observer.events, expected);
    EXPECT_EQ (observer.linksWhenAttached, fullLinks());

    observer.events.clear();
    manager.removeObserver (observer);
    EXPECT_EQ (observer.events, std::vector<std::string> { "detached" });
}

TEST (InterfaceManager, DerivedPointersFollowTheirOwners)
{
    auto links = fullLinks();
    // A null engine must also clear lookAndFeelManager, and a null editor must clear mainTab,
    // components and ranges. The processor and audio file hang on neither and have to survive.
    links.engine = nullptr;
    links.editor = nullptr;

    LoudnessInterfaceManager manager (links);
    const auto held = manager.getInterfaceLinks();

    EXPECT_EQ (held.lookAndFeelManager, nullptr);
    EXPECT_EQ (held.mainTab, nullptr);
    EXPECT_EQ (held.components, nullptr);
    EXPECT_EQ (held.ranges, nullptr);
    EXPECT_EQ (held.processor, links.processor);
    EXPECT_EQ (held.audioFile, links.audioFile);
}

TEST (InterfaceManager, ChangingTheListFromInsideAPushThrowsInsteadOfHanging)
{
    LoudnessInterfaceManager manager;

    class SelfRemovingObserver : public LoudnessInterfaceObserver
    {
    public:
        explicit SelfRemovingObserver (LoudnessInterfaceManager& m) : LoudnessInterfaceObserver ("SelfRemoving"), manager (m) {}
        void interfacesChanged() override
        {
            // addObserver pushes too, so without this flag the removal would already run during
            // the add, before the call under test.
            if (armed)
                manager.removeObserver (*this);
        }
        LoudnessInterfaceManager& manager;
        bool armed = false;
    } observer (manager);

    manager.addObserver (observer);
    observer.armed = true;
    // The push calls back into removeObserver on the same thread while the manager's lock is held;
    // the error has to travel out through setInterfaces.
    EXPECT_THROW (manager.setInterfaces (fullLinks()), std::system_error);
    observer.armed = false;

    // The lock was released on the way out: the list can still be changed.
    manager.removeObserver (observer);
    EXPECT_EQ (manager.getNumObserverEntries(), 0);
}

TEST (InterfaceSets, EachSetHoldsOnlyItsPointers)
{
    class EngineOnly : public LoudnessInterfaces<false, false, false, false>
    {
    public:
        // Gives the test a public way to call storeInterfaceLinks from inside the derived class.
        void take (const LoudnessInterfaceLinks& links) { storeInterfaceLinks (links); }
    } engineOnly;

    class WithProcessor : public LoudnessInterfaces<true, false, false, false>
    {
    public:
        void take (const LoudnessInterfaceLinks& links) { storeInterfaceLinks (links); }
    } withProcessor;

    engineOnly.take (fullLinks());
    withProcessor.take (fullLinks());

    // Fields not set here keep their defaults, so the equality also shows that the other six
    // pointers of fullLinks were dropped.
    LoudnessInterfaceLinks expectedEngineOnly;
    expectedEngineOnly.engine = fullLinks().engine;
    expectedEngineOnly.lookAndFeelManager = fullLinks().lookAndFeelManager;
    EXPECT_EQ (engineOnly.getInterfaceLinks(), expectedEngineOnly);

    auto expectedWithProcessor = expectedEngineOnly;
    expectedWithProcessor.processor = fullLinks().processor;
    EXPECT_EQ (withProcessor.getInterfaceLinks(), expectedWithProcessor);

    // With the two middle flags off, turning on the fourth must not make the object larger. This
    // is checked at compile time, so a break stops the build.
    static_assert (sizeof (LoudnessInterfaces<true, false, false, true>) == sizeof (LoudnessInterfaces<true, false, false, false>));
}
