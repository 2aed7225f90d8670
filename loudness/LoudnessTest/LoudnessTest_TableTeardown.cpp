// The table accessibility teardown case: a tab's table is torn down and rebuilt while one of its
// cells holds the accessibility focus, and a cell of the new table must take the focus again. A
// table that leaves a dangling focus behind crashed a customer's screen reader session.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessGuiTab/LoudnessGuiTab.h"
#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginTests/PluginTests.h"

#include <memory>
#include <stdexcept>

namespace
{
constexpr const char* downloadAddress = "https://www.qel.invalid/download";
}

/** Two rows of "Download" links under the tab's single "Download" column; it paints nothing
    itself. It observes the processor's interfaces for its lifetime, as a tab of the editor does. */
class LoudnessTest::AccessibilityTable : public LoudnessGuiTab
{
public:
    explicit AccessibilityTable (LoudnessAudioProcessor& processorToUse) : owner (processorToUse)
    {
        owner.addObserver (*this);
        createUpdateTable();
    }

    ~AccessibilityTable() override { owner.removeObserver (*this); }

    int getNumRows() override { return 2; }
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}

    juce::Component* refreshComponentForCell (int, int, bool, juce::Component* existing) override
    {
        if (existing != nullptr)
            return existing;
        return new juce::HyperlinkButton ("Download", juce::URL (downloadAddress));
    }

private:
    LoudnessAudioProcessor& owner;
};

void LoudnessTest::startTableAccessibilityTeardownTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (optimizationTestType), "Customer crash table accessibility teardown",
        [] {
            LoudnessTest fixture (optimizationTestType);
            fixture.runTableAccessibilityTeardownTest();
        },
        true);
}

// The expressions keep the form the failure texts quote.
// clang-format off
void LoudnessTest::runTableAccessibilityTeardownTest()
{
    int focusedTables = 0;
    // A modal window elsewhere in the process refuses every other component the focus; the case
    // then says so instead of blaming the table.
    bool tableBlockedByModalWindow = false;

    const bool ran = runOnMessageThread ([&focusedTables, &tableBlockedByModalWindow] {
        const auto processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");

        // A temporary window that takes neither clicks nor keys.
        auto parent = std::make_unique<juce::Component>();
        parent->setSize (300, 140);
        parent->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                              | juce::ComponentPeer::windowIgnoresKeyPresses);

        auto tab = std::make_unique<AccessibilityTable> (*processor);

        for (int pass = 2;;)
        {
            auto* table = tab->getUpdateTable();
            if (table == nullptr)
                break;
            parent->addAndMakeVisible (*table);

            auto& header = table->getHeader();
            for (auto* child : header.getChildren())
                child->getAccessibilityHandler();

            tableBlockedByModalWindow = tableBlockedByModalWindow || table->isCurrentlyBlockedByAnotherModalComponent();

            auto* cell = table->getCellComponent (1, 1);
            if (cell == nullptr)
                break;
            auto* handler = cell->getAccessibilityHandler();
            if (handler == nullptr)
                break;

            handler->grabFocus();
            if (handler->hasFocus (false))
                ++focusedTables;

            if (pass == 1)
                break;
            pass = 1;
            // Deletes the old table together with its focused cell.
            tab->createUpdateTable();
        }

        tab.reset();
        parent.reset();
    });

    if (! ran)
        throw std::runtime_error ("The message thread did not run the case's work (it is shutting down or blocked)");

    LOUDNESS_EXPECT (!tableBlockedByModalWindow);
    LOUDNESS_EXPECT (focusedTables == 2);
}
// clang-format on
