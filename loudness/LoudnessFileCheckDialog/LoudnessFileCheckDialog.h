#pragma once

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PluginLookAndFeelManager;

/**
    The interactive File Check: pick a target (a reference profile, the export target or custom limits),
    add or drop WAV and FLAC files, have them measured behind a progress window, read the verdicts in a
    coloured table with tooltips, and save HTML or CSV reports.

    Everything that asks the user or blocks behind a window goes through a replaceable function (the
    progress runner and the two file choosers), so tests and scripted runs drive the dialog without a
    person or a native dialog.

    Threading: the dialog and its lists belong to the message thread. A check runs its measurements on
    the runner's worker (and a worker pool under it) while the message thread waits; they touch only their
    own result list and the progress interface, and the rows are merged after the job has ended.
*/
class LoudnessFileCheckDialog : public juce::Component,
                                public juce::FileDragAndDropTarget,
                                private juce::TableListBoxModel
{
public:
    enum class ReportKind
    {
        html,
        csv
    };

    /** What a job running behind a progress window can do with it; any thread. */
    struct Progress
    {
        virtual ~Progress() = default;
        virtual void setStatus (const juce::String& text) = 0;
        virtual void setProgress (double fraction) = 0;
        virtual bool stopRequested() = 0;
    };
    /** Runs the job (on a worker behind a modal window, or inline) and returns when it has ended. */
    using JobRunner = std::function<void (const juce::String& title, const std::function<void (Progress&)>& job)>;
    /** The files the user chose to add; empty when cancelled. */
    using FilesChooser = std::function<juce::Array<juce::File>()>;
    /** Where to save a report; a default File when cancelled. */
    using ReportChooser = std::function<juce::File (ReportKind kind)>;

    LoudnessFileCheckDialog (PluginLookAndFeelManager& manager, const std::optional<LoudnessFileCheck::Profile>& exportProfile);
    ~LoudnessFileCheckDialog() override;

    /** Measures the paths (relative ones against the working directory) and merges them into the table. */
    void checkFiles (const juce::StringArray& paths);
    void updateProfile();
    /** Asks for a file, then saves the report of all rows there. */
    void saveReport (ReportKind kind);
    /** Saves the report to the file unless it is one of the rows' inputs; the outcome is in the status line. */
    void saveReportTo (const juce::File& file, ReportKind kind);

    void setJobRunner (JobRunner runner) { jobRunner = std::move (runner); }
    void setFilesChooser (FilesChooser chooser) { filesChooser = std::move (chooser); }
    void setReportChooser (ReportChooser chooser) { reportChooser = std::move (chooser); }

    /** A modal progress window with its worker thread; inline without a window in test and capture runs. */
    static JobRunner makeProgressWindowRunner (PluginLookAndFeelManager& manager);

    const std::vector<LoudnessFileCheck::Result>& getResults() const noexcept { return results; }
    const std::vector<LoudnessFileCheck::Profile>& getProfiles() const noexcept { return profiles; }
    const LoudnessFileCheck::Profile& getProfile() const noexcept { return profile; }
    bool areLimitsValid() const noexcept { return limitsValid; }
    bool isBusy() const noexcept { return busy; }

    // juce::Component
    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Column ids of the table; the metric columns follow in metric order.
    static constexpr int fileColumn = 1;
    static constexpr int resultColumn = 2;
    static constexpr int secondsColumn = 3;
    static constexpr int firstMetricColumn = 4;
    static constexpr int rowHeight = 32;
    static constexpr int defaultWidth = 1152;
    static constexpr int defaultHeight = 648;

private:
    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    juce::String getCellTooltip (int row, int columnId) override;

    bool isCustom() const;
    juce::String cellText (const LoudnessFileCheck::Result& result, int columnId) const;
    std::optional<LoudnessFileCheck::Status> cellStatus (const LoudnessFileCheck::Result& result, int columnId) const;
    juce::String metricLine (const LoudnessFileCheck::Result& result, LoudnessFileCheck::Metric metric) const;
    void mergeResults (std::vector<LoudnessFileCheck::Result> fresh);
    void removeSelectedRow();
    void clearRows();
    void addFiles();
    void styleLimitEditors();

    PluginLookAndFeelManager& lafManager;

    juce::Label titleLabel, subtitleLabel, targetLabel;
    juce::ComboBox targetList;
    juce::TextEditor noteEditor;
    juce::Label loudnessLabel;
    juce::ComboBox loudnessMetricList;
    std::array<juce::Label, 5> limitLabels;
    std::array<juce::TextEditor, 5> limitEditors;
    juce::TextButton addFilesButton, recheckAllButton, removeButton, clearButton, saveHtmlButton, saveCsvButton;
    juce::TableListBox table;
    juce::Label statusLabel;

    std::vector<LoudnessFileCheck::Profile> profiles;
    LoudnessFileCheck::Profile profile;
    std::vector<LoudnessFileCheck::Result> results;
    bool limitsValid = true;
    bool busy = false;

    JobRunner jobRunner;
    FilesChooser filesChooser;
    ReportChooser reportChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckDialog)
};
