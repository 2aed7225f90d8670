#pragma once

#include "PluginTests/PluginTests.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <string>
#include <vector>

/**
    The self-test runner as a live table: one row per queued case with its suite ("Test"), its
    name ("Subtest") and its status ("Queued", "Running...", "Success", "Failure", "Skipped"). Everything the
    base runner does (options, pool, lines, JUnit report, exit code) goes on underneath.

    Rows carry their case's id, and status updates find their row by that id, so sorting the table
    while cases run never puts a status on another case's row. Sorting by any column orders the
    rows by that column's text in descending byte order, whichever way the header points.

    Status changes from many workers are coalesced: the first change after a refresh posts one
    command message, which refreshes the table on the message thread.

    Threads: addTest, painting, sorting and the refresh on the message thread; testStarted and
    testFinished on any runner thread. The rows are guarded by the runner's mutex (which
    testStarted and testFinished take only after the base has returned); getNumRows reads the row
    count without it, since rows are only appended on the message thread. The destructor first
    shuts the runner's pool down (see PluginTests). */
class PluginTestGuiStandard : public juce::Component,
                              public juce::TableListBoxModel,
                              public PluginTests
{
public:
    struct TestRow
    {
        std::string test;    // the suite name
        std::string subtest; // the case name
        std::string status;
        int id = -1;
    };

    static constexpr const char* queuedStatus = "Queued";
    static constexpr const char* runningStatus = "Running...";
    static constexpr const char* successStatus = "Success";
    static constexpr const char* failureStatus = "Failure";
    static constexpr const char* skippedStatus = "Skipped";

    static constexpr int refreshCommand = 0;

    PluginTestGuiStandard();
    explicit PluginTestGuiStandard (const juce::StringArray& arguments);
    ~PluginTestGuiStandard() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;

    int addTest (std::string suite, std::string name) override;
    void testStarted (std::string suite, std::string name, int id) override;
    void testFinished (std::string suite, std::string name, int id, bool passed, std::int64_t milliseconds,
                       std::string message, bool skipped = false) override;

    //==============================================================================
    juce::TableListBox& getTable() noexcept { return table; }
    /** A copy of the rows in table order. */
    std::vector<TestRow> getRows();
    bool isRefreshPending() const noexcept { return refreshPending.load(); }

private:
    void build();
    void setStatus (int id, const char* status);
    void requestRefresh();
    static const std::string& columnText (const TestRow& row, int columnId);

    juce::TableListBox table;
    std::vector<TestRow> rows; // guarded by the runner mutex
    juce::Font font;
    std::atomic<bool> refreshPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGuiStandard)
};
