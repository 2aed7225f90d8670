// The test window's table: rows, status updates, refresh, sorting, column sizes and painting,
// without a display.

#include <gtest/gtest.h>

#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginTestGui/PluginTestGui.h"
#include "SelftestSupport.h"
#include "support/CapturedOutput.h"
#include "support/WaitLimit.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace selftest;

namespace
{
// Queues small cases into the test window's runner and reads the outcome back through getRows, the
// column widths or a painted snapshot. Cases that must stay unfinished block on an event which the
// test signals once it has checked the waiting state. Row statuses change without messages being
// dispatched, but the table's refresh travels through the message queue. So a test pumps that
// queue where it needs the refresh, and only waits where the refresh must stay pending.
class TestWindowTest : public testing::Test
{
protected:
    qel_test::CapturedOutput capturedOutput; // for the whole test, printed when it fails

    // Picks one column's texts in row order, so a whole column is compared at once. Ids 1 and 2
    // are the suite and the case name; any other id gives the status.
    static std::vector<std::string> column (const std::vector<PluginTestGuiStandard::TestRow>& rows, int columnId)
    {
        std::vector<std::string> texts;
        for (const auto& row : rows)
            texts.push_back (columnId == 1 ? row.test : columnId == 2 ? row.subtest
                                                                      : row.status);
        return texts;
    }

    // Makes the thread that runs the test JUCE's message thread. As it is declared after
    // capturedOutput it is destroyed first, so output from JUCE's shutdown is still captured.
    const juce::ScopedJuceInitialiser_GUI messageThread;
};

// Counts the refreshes that reach the table.
class CountingGui : public PluginTestGuiStandard
{
public:
    using PluginTestGuiStandard::PluginTestGuiStandard;
    void handleCommandMessage (int commandId) override
    {
        // Counted before forwarding, and only for the refresh id, so other commands leave the
        // count alone.
        messages += commandId == refreshCommand ? 1 : 0;
        PluginTestGuiStandard::handleCommandMessage (commandId);
    }
    int messages = 0;
};

// The match is exact: blended edge pixels of the text do not count, and one fully covered pixel is
// enough. The right and bottom edges are exclusive.
bool regionHasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) == colour)
                return true;
    return false;
}
} // namespace

TEST_F (TestWindowTest, RowsFollowTheirCasesAlsoAfterSorting)
{
    // Manual reset: once signalled it stays open, also for a case that starts waiting later. It is
    // declared before the window because the queued case holds a reference to it.
    juce::WaitableEvent gate { true };
    // With one thread, the gate case holds up the three queued behind it.
    PluginTestGuiStandard gui (juce::StringArray { "--test-thread-count=1" });
    gui.queueTest (
        "Suite B", "gate", [&gate] { gate.wait (qel_test::hangLimitMs); }, true);
    gui.queueTest (
        "Suite A", "pass 1", [] {}, true);
    gui.queueTest (
        "Suite C", "fail 2", [] { throw std::runtime_error ("no"); }, true);
    gui.queueTest (
        "Suite A", "pass 3", [] {}, true);
    gui.setTestsQueued();

    auto rows = gui.getRows();
    ASSERT_EQ (rows.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rows[(std::size_t) i].id, i);
    EXPECT_EQ (column (rows, 1), (std::vector<std::string> { "Suite B", "Suite A", "Suite C", "Suite A" }));
    EXPECT_EQ (column (rows, 2), (std::vector<std::string> { "gate", "pass 1", "fail 2", "pass 3" }));
    // Row 0 is compared with itself because the gate case may or may not have started by now; only
    // the other three have a certain status.
    EXPECT_EQ (column (rows, 3), (std::vector<std::string> { rows[0].status, "Queued", "Queued", "Queued" }));

    // Sorted while the cases wait: the statuses must still land on their own rows.
    gui.sortOrderChanged (2, true);
    // Descending by name: the rows now stand in the order of ids 3, 1, 0, 2, so a status written
    // by position instead of by id would land on the wrong case.
    EXPECT_EQ (column (gui.getRows(), 2), (std::vector<std::string> { "pass 3", "pass 1", "gate", "fail 2" }));
    gate.signal();
    qel_test::pumpUntil ([&] { return column (gui.getRows(), 3) == std::vector<std::string> { "Success", "Success", "Success", "Failure" }; });
    // Checked again after the wait, so that a mismatch fails the test and prints both lists.
    EXPECT_EQ (column (gui.getRows(), 3), (std::vector<std::string> { "Success", "Success", "Success", "Failure" }));

    // Every sort is descending, whichever way the header points; no sort column changes nothing.
    gui.sortOrderChanged (3, true);
    const auto byStatus = column (gui.getRows(), 3);
    gui.sortOrderChanged (3, false);
    EXPECT_EQ (column (gui.getRows(), 3), byStatus);
    EXPECT_EQ (byStatus, (std::vector<std::string> { "Success", "Success", "Success", "Failure" }));
    const auto before = column (gui.getRows(), 2);
    gui.sortOrderChanged (0, true);
    EXPECT_EQ (column (gui.getRows(), 2), before);
}

TEST_F (TestWindowTest, SortingByStatusPutsSuccessThenRunningThenQueuedThenFailure)
{
    juce::WaitableEvent gate { true };
    PluginTestGuiStandard gui (juce::StringArray { "--test-thread-count=2" });
    gui.queueTest (
        "S", "fails", [] { throw std::runtime_error ("no"); }, false);
    gui.queueTest (
        "S", "passes", [] {}, false);
    gui.queueTest (
        "S", "runs", [&gate] { gate.wait (qel_test::hangLimitMs); }, true);
    gui.queueTest (
        "S", "runs too", [&gate] { gate.wait (qel_test::hangLimitMs); }, true);
    gui.queueTest (
        "S", "queued", [] {}, true);
    // Both threads are now held by the gate, so the fifth case cannot start. The two cases queued
    // with false must be finished by this point too, as nothing waits for them.
    ASSERT_TRUE (qel_test::waitUntil ([&] { return gui.getRows()[2].status == "Running..." && gui.getRows()[3].status == "Running..."; }));

    gui.sortOrderChanged (3, false);
    const auto statuses = column (gui.getRows(), 3);
    // This is plain descending text order: S, R, Q, F.
    EXPECT_EQ (statuses, (std::vector<std::string> { "Success", "Running...", "Running...", "Queued", "Failure" }));
    gate.signal();
    gui.setTestsQueued();
}

TEST_F (TestWindowTest, ABurstOfChangesGivesOneRefresh)
{
    juce::WaitableEvent gate { true };
    CountingGui gui (juce::StringArray { "--test-thread-count=4" });
    for (int i = 0; i < 10; ++i)
        gui.queueTest (
            "S", "case " + std::to_string (i), [&gate] { gate.wait (qel_test::hangLimitMs); }, true);
    gate.signal();
    gui.setTestsQueued();

    // Twenty status changes while the message thread does not dispatch.
    ASSERT_TRUE (qel_test::waitUntil ([&] { return column (gui.getRows(), 3) == std::vector<std::string> (10, "Success"); }));
    // The wait above must not pump messages: dispatching would deliver the refresh early and split
    // the burst.
    EXPECT_TRUE (gui.isRefreshPending());
    qel_test::pumpUntil ([&] { return ! gui.isRefreshPending(); });
    EXPECT_EQ (gui.messages, 1);
    EXPECT_FALSE (gui.isRefreshPending());

    // A command that is not a refresh, or a refresh with nothing pending, changes nothing.
    gui.handleCommandMessage (7);
    // Called directly, not through the queue. It raises the counter as well, which is why the
    // count is checked before this.
    gui.handleCommandMessage (PluginTestGuiStandard::refreshCommand);
    EXPECT_FALSE (gui.isRefreshPending());
}

TEST_F (TestWindowTest, AutoSizeIsTheWidestTextPlusEightAndAtLeast58)
{
    PluginTestGuiStandard gui (juce::StringArray {});
    for (const int id : { 1, 2, 3, 9 })
        EXPECT_EQ (gui.getColumnAutoSizeWidth (id), 58);

    gui.queueTest (
        "S", "short", [] {}, false);
    EXPECT_EQ (gui.getColumnAutoSizeWidth (2), 58);
    gui.queueTest (
        "S", std::string (120, 'W'), [] {}, false);
    // The exact width depends on the font, so only a lower bound is checked: 400 pixels for 120
    // letters is little more than 3 pixels each.
    const int wide = gui.getColumnAutoSizeWidth (2);
    EXPECT_GT (wide, 400);
    gui.queueTest (
        "S", "short again", [] {}, false);
    // A later, shorter text must not shrink the column, since the width comes from the widest row
    // and not the newest.
    EXPECT_EQ (gui.getColumnAutoSizeWidth (2), wide);
    EXPECT_EQ (gui.getColumnAutoSizeWidth (9), 58);
    gui.setTestsQueued();
}

TEST_F (TestWindowTest, PaintsTintedOddRowsColouredStatusesAndSeparators)
{
    PluginTestGui testGui (juce::StringArray {});
    auto& gui = testGui.getRunner();
    EXPECT_EQ (testGui.getBounds(), juce::Rectangle<int> (0, 0, 1280, 720));
    EXPECT_EQ (gui.getBounds(), testGui.getLocalBounds());
    EXPECT_EQ (gui.getTable().getBounds(), testGui.getLocalBounds());

    gui.queueTest (
        "S", "passes", [] {}, false);
    gui.queueTest (
        "S", "fails", [] { throw std::runtime_error ("no"); }, false);
    gui.queueTest (
        "S", "passes too", [] {}, false);
    gui.setTestsQueued();
    // The table must have taken in the new rows before it is painted into the image.
    qel_test::pumpUntil ([&] { return ! gui.isRefreshPending(); });

    auto& table = gui.getTable();
    // At scale 1 and from the table's own origin, cell positions can be used directly as pixel
    // positions.
    const auto image = table.createComponentSnapshot (table.getLocalBounds(), true, 1.0f);
    const auto& lookAndFeel = gui.getLookAndFeel();
    const auto tint = lookAndFeel.findColour (juce::ListBox::backgroundColourId)
                          .interpolatedWith (lookAndFeel.findColour (juce::ListBox::textColourId), 0.03f);

    const auto status = [&] (int row) { return table.getCellPosition (3, row, true); };
    const auto green = juce::Colour (0, 255, 0), red = juce::Colour (255, 0, 0);
    EXPECT_TRUE (regionHasColour (image, status (0), green));
    EXPECT_FALSE (regionHasColour (image, status (0), red));
    EXPECT_TRUE (regionHasColour (image, status (1), red));
    EXPECT_FALSE (regionHasColour (image, status (1), green));
    // The status colour must stay in column 3 and not spill over to the case name.
    EXPECT_FALSE (regionHasColour (image, table.getCellPosition (2, 0, true), green));

    // Row 1 is tinted, rows 0 and 2 keep the table's black; the column separator is the list colour.
    const auto blank = [&] (int row) { return table.getCellPosition (1, row, true).getTopLeft() + juce::Point<int> (200, 2); };
    // The sampled point is 200 pixels right of the cell's corner and 2 below it, clear of the
    // one-letter suite name, so only the row background is read.
    EXPECT_EQ (image.getPixelAt (blank (0).x, blank (0).y), juce::Colour (0xff000000));
    EXPECT_EQ (image.getPixelAt (blank (1).x, blank (1).y), tint);
    EXPECT_EQ (image.getPixelAt (blank (2).x, blank (2).y), juce::Colour (0xff000000));
    const auto cell = table.getCellPosition (1, 0, true);
    // The right edge is exclusive, so the cell's last pixel column is one to the left of it.
    EXPECT_EQ (image.getPixelAt (cell.getRight() - 1, cell.getCentreY()),
               lookAndFeel.findColour (juce::ListBox::backgroundColourId));

    // A selected row is light blue.
    table.selectRow (0);
    // The first image is a fixed copy, so the selection shows only in a new one.
    const auto selected = table.createComponentSnapshot (table.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (selected.getPixelAt (blank (0).x, blank (0).y), juce::Colour (0xffadd8e6));
}

TEST_F (TestWindowTest, ClosingMidRunDoesNotWaitForCasesBlockedOnTheMessageThread)
{
    juce::WaitableEvent started { true };
    // Starts as true, so a false at the end can only be what runOnMessageThread returned. Both
    // variables live outside the block because the case may still use them while the window is
    // being destroyed.
    std::atomic<bool> served { true };
    {
        PluginTestGui testGui (juce::StringArray { "--test-thread-count=1" });
        auto& gui = testGui.getRunner();
        gui.queueTest (
            "S", "needs the message thread",
            [&] {
                started.signal();
                served = runOnMessageThread ([] {});
            },
            true);
        gui.queueTest (
            "S", "never starts", [] {}, true);
        gui.setTestsQueued();
        // This blocks the message thread without dispatching, so the call made by the case cannot
        // be served meanwhile.
        ASSERT_TRUE (started.wait (qel_test::hangLimitMs));
        // Gives the case time to get from its signal into the call that waits for the message
        // thread.
        juce::Thread::sleep (20);
    }
    EXPECT_FALSE (served);
}
