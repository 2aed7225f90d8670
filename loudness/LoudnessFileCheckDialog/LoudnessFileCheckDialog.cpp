/*
 * Takes dropped or chosen audio paths through checkFiles, which measures them by way of jobRunner
 * and merges the outcome into results; table cells, tooltips and saved reports are then derived
 * from results and the current profile. Measuring and judging are separate: a changed target or
 * limit only runs updateProfile, which judges the stored values again and starts no measurement.
 * Code that changes results has to call updateProfile afterwards, because it refreshes the status
 * line, the buttons and the table. While limitsValid is false, profile must not be used for
 * verdicts or reports. The busy flag keeps a second batch from starting while one is running.
 */
#include "LoudnessFileCheckDialog/LoudnessFileCheckDialog.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginParallelTasks/PluginParallelTasks.h"
#include "PluginProgressWindow/PluginProgressWindow.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
using FC = LoudnessFileCheck;

constexpr const char* invalidLimitsText = "Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.";
// Both verdict colours are translucent, so the striped or selected row background still shows
// through the cell.
const juce::Colour withinColour = juce::Colour (0xff2f9e5f).withAlpha (0.35f);
const juce::Colour outsideColour = juce::Colour (0xffd9483b).withAlpha (0.35f);

juce::String metricHeading (FC::Metric metric)
{
    return FC::metricName (metric) + " (" + FC::metricUnit (metric) + ")";
}

// Inverse of the id given to each metric column in the constructor (firstMetricColumn plus the
// enum value). The result is meaningful only when isMetricColumn holds, so callers test that
// first.
FC::Metric metricOfColumn (int columnId)
{
    return static_cast<FC::Metric> (columnId - LoudnessFileCheckDialog::firstMetricColumn);
}

bool isMetricColumn (int columnId)
{
    return columnId >= LoudnessFileCheckDialog::firstMetricColumn && columnId < LoudnessFileCheckDialog::firstMetricColumn + FC::metricCount;
}

// Rounds to the nearest integer, halves away from zero, so that a sample rate of 44100.0 reads
// "44100" without decimals.
juce::String wholeNumber (double value)
{
    return juce::String (static_cast<juce::int64> (std::llround (value)));
}

// Hands a job's progress to the progress window; the window also decides whether to run inline.
class ProgressWindowJob final : public LoudnessFileCheckDialog::Progress
{
public:
    explicit ProgressWindowJob (PluginProgressWindow& windowToReport) : window (windowToReport) {}

    void setStatus (const juce::String& text) override { window.setStatusMessage (text); }
    void setProgress (double fraction) override { window.setProgress (fraction); }
    // Cancelling is cooperative: the job has to ask here and end by itself.
    bool stopRequested() override { return window.threadShouldExit(); }

private:
    // Borrowed, so the window must outlive this object; the runner declares the window first for
    // that reason.
    PluginProgressWindow& window;
};
} // namespace

//==============================================================================
LoudnessFileCheckDialog::LoudnessFileCheckDialog (PluginLookAndFeelManager& manager,
                                                  const std::optional<LoudnessFileCheck::Profile>& exportProfile)
    : lafManager (manager), table ("File check results", this)
{
    titleLabel.setText ("File Check", juce::dontSendNotification);
    titleLabel.setFont (lafManager.getFont (26.0f));
    subtitleLabel.setText ("Check finished audio against selected limits. Drop WAV or FLAC files here.", juce::dontSendNotification);
    targetLabel.setText ("Target", juce::dontSendNotification);

    targetList.setTooltip ("Reference target or custom limits used to evaluate each file");
    targetList.setTitle ("Target");
    targetList.setComponentID ("target");

    noteEditor.setMultiLine (true, true);
    noteEditor.setReadOnly (true);
    noteEditor.setCaretVisible (false);
    noteEditor.setFont (lafManager.getHeadingFont (14.0f));
    noteEditor.setTitle ("Profile context");
    noteEditor.setComponentID ("note");

    loudnessLabel.setText ("Loudness", juce::dontSendNotification);
    // Item ids are the metric's enum value plus one, because a combo box reserves id 0 for
    // "nothing selected". updateProfile subtracts the one again, so these ids must keep matching
    // the enum.
    loudnessMetricList.addItem (metricHeading (FC::Integrated), 1);
    loudnessMetricList.addItem (metricHeading (FC::Rms), 2);
    loudnessMetricList.setTooltip ("Measurement the minimum and maximum apply to");
    loudnessMetricList.setTitle ("Loudness measurement");
    loudnessMetricList.setComponentID ("loudnessMetric");

    const char* const limitNames[] = { "Minimum", "Maximum", "True peak max", "Sample peak max", "LRA max" };
    // The three arrays share the index order of limitEditors, which updateProfile reads by
    // position: 0 minimum, 1 maximum, 2 true peak, 3 sample peak, 4 LRA. An empty default means no
    // limit.
    const char* const limitDefaults[] = { "-24", "-22", "-1", "", "" };
    const char* const limitIds[] = { "minimum", "maximum", "truePeakMax", "samplePeakMax", "lraMax" };
    for (size_t i = 0; i < limitEditors.size(); ++i)
    {
        limitLabels[i].setText (limitNames[i], juce::dontSendNotification);
        auto& editor = limitEditors[i];
        editor.setFont (lafManager.getFont (13.0f));
        editor.setJustification (juce::Justification::centredLeft);
        // Set without a change message and before onTextChange is assigned, so filling in the
        // defaults does not run updateProfile on a half-built dialog.
        editor.setText (limitDefaults[i], false);
        editor.setTitle (limitNames[i]);
        editor.setComponentID (limitIds[i]);
        editor.onTextChange = [this] { updateProfile(); };
    }

    struct ButtonSetup
    {
        juce::TextButton& button;
        const char* text;
        const char* tooltip;
        const char* id;
    };
    for (const auto& b : { ButtonSetup { addFilesButton, "Add files ...", "Add WAV or FLAC files and measure them", "addFiles" },
                           ButtonSetup { recheckAllButton, "Recheck all", "Measure every listed file again", "recheckAll" },
                           ButtonSetup { removeButton, "Remove", "Remove the selected file from the list", "remove" },
                           ButtonSetup { clearButton, "Clear", "Remove all files from the list", "clear" },
                           ButtonSetup { saveHtmlButton, "Save HTML ...", "Save a readable report for all listed files", "saveHtml" },
                           ButtonSetup { saveCsvButton, "Save CSV ...", "Save a spreadsheet summary of all listed files", "saveCsv" } })
    {
        b.button.setButtonText (b.text);
        b.button.setTooltip (b.tooltip);
        b.button.setComponentID (b.id);
        b.button.getProperties().set ("themed", true);
    }

    table.setTitle ("File check results");
    table.setComponentID ("results");
    table.setRowHeight (rowHeight);
    auto& header = table.getHeader();
    header.addColumn ("File", fileColumn, 235, 140, 1600);
    header.addColumn ("Result", resultColumn, 150, 100, 400);
    header.addColumn ("Seconds", secondsColumn, 80, 65, 150);
    const auto headingFont = lafManager.getFont (13.0f);
    for (const auto metric : FC::allMetrics)
    {
        const auto heading = metricHeading (metric);
        // The column is as wide as its heading, at least 80 pixels, rounded up, plus 12 for
        // padding: a heading of 95.3 gives 108, a short one 92. The same number serves as the
        // minimum width, so dragging cannot cut the heading off.
        const int width = (int) std::ceil (std::max (80.0f, headingFont.getStringWidthFloat (heading))) + 12;
        header.addColumn (heading, firstMetricColumn + (int) metric, width, width, 240);
    }
    header.setStretchToFitActive (true);

    statusLabel.setComponentID ("status");

    profiles = LoudnessFileCheck::loadProfiles();
    // Placed at the front so that the export's own profile gets item id 1 and is the target
    // selected at the start.
    if (exportProfile.has_value())
        profiles.insert (profiles.begin(), *exportProfile);

    for (size_t i = 0; i < profiles.size(); ++i)
        targetList.addItem (profiles[i].name.isNotEmpty() ? profiles[i].name : profiles[i].id, (int) i + 1);
    // Has to stay the last item: its index then equals profiles.size(), which is what isCustom
    // tests. With three profiles the ids are 1 to 3 and this one is id 4 at index 3. Without
    // profiles it is id 1 and becomes the initial selection.
    targetList.addItem ("Custom limits", (int) profiles.size() + 1);
    targetList.setSelectedId (1, juce::dontSendNotification);
    loudnessMetricList.setSelectedId (1, juce::dontSendNotification);
    targetList.onChange = [this] { updateProfile(); };
    loudnessMetricList.onChange = [this] { updateProfile(); };

    addFilesButton.onClick = [this] { addFiles(); };
    // The paths are collected before the check because checkFiles modifies results. They are
    // absolute, so each fresh result finds its own row again in mergeResults.
    recheckAllButton.onClick = [this] {
        juce::StringArray paths;
        for (const auto& r : results)
            paths.add (r.file.getFullPathName());
        checkFiles (paths);
    };
    removeButton.onClick = [this] { removeSelectedRow(); };
    clearButton.onClick = [this] { clearRows(); };
    saveHtmlButton.onClick = [this] { saveReport (ReportKind::html); };
    saveCsvButton.onClick = [this] { saveReport (ReportKind::csv); };

    // The casts give the braced list one element type; without them the differing pointer types
    // would not compile.
    for (juce::Component* c : { (juce::Component*) &titleLabel, (juce::Component*) &subtitleLabel, (juce::Component*) &targetLabel,
                                (juce::Component*) &targetList, (juce::Component*) &noteEditor, (juce::Component*) &loudnessLabel,
                                (juce::Component*) &loudnessMetricList })
        addAndMakeVisible (c);
    for (size_t i = 0; i < limitEditors.size(); ++i)
    {
        addAndMakeVisible (limitLabels[i]);
        addAndMakeVisible (limitEditors[i]);
    }
    for (auto* b : { &addFilesButton, &recheckAllButton, &removeButton, &clearButton, &saveHtmlButton, &saveCsvButton })
        addAndMakeVisible (b);
    addAndMakeVisible (table);
    addAndMakeVisible (statusLabel);

    // The runner and both choosers are replaceable function members; the defaults set here open
    // windows. A replacement runner must finish the job before it returns, since checkFiles uses
    // the results straight after.
    jobRunner = makeProgressWindowRunner (lafManager);
    filesChooser = [] {
        juce::FileChooser chooser ("Check finished audio files", juce::File(), "*.wav;*.wave;*.bwf;*.rf64;*.flac");
        return chooser.browseForMultipleFilesToOpen() ? chooser.getResults() : juce::Array<juce::File>();
    };
    // A cancelled dialog yields a default File, which saveReport takes as "do nothing". The
    // argument true makes the chooser ask before an existing file is replaced.
    reportChooser = [] (ReportKind kind) {
        const bool html = kind == ReportKind::html;
        const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                               .getChildFile (html ? LoudnessFileCheck::defaultHtmlName : LoudnessFileCheck::defaultCsvName);
        juce::FileChooser chooser ("Save file-check report", start, html ? "*.html" : "*.csv");
        return chooser.browseForFileToSave (true) ? chooser.getResult() : juce::File();
    };

    auto* laf = lafManager.getLookAndFeel (ThemeSlot::normal);
    lafManager.applyLookAndFeel (this, laf, ThemeSlot::normal, laf->changeCounter);
    // Triggers resized, which calls isCustom, so profiles and targetList must be filled before
    // this point.
    setSize (defaultWidth, defaultHeight);
    updateProfile();
}

LoudnessFileCheckDialog::~LoudnessFileCheckDialog()
{
    // The table holds this object as its model and is destroyed after this body has run, so the
    // pointer is removed while the dialog is still whole.
    table.setModel (nullptr);
    setLookAndFeel (nullptr);
}

LoudnessFileCheckDialog::JobRunner LoudnessFileCheckDialog::makeProgressWindowRunner (PluginLookAndFeelManager& manager)
{
    // The manager is captured by reference and must outlive the returned function.
    return [&manager] (const juce::String& title, const std::function<void (Progress&)>& job) {
        // Scripted runs have nobody to watch a window: the progress window then runs the job at once
        // on this thread. A cancelled job is waited for, never killed.
        PluginProgressWindow window (title);
        if (auto* alert = window.getAlertWindow())
        {
            auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
            manager.applyLookAndFeel (alert, laf, ThemeSlot::normal, laf->changeCounter);
        }
        ProgressWindowJob progress (window);
        window.runTask ([&job, &progress] {
            job (progress);
            return true;
        });
        // An exception leaving here passes through checkFiles before mergeResults is reached: the
        // list stays as it was, and the guard there still clears busy.
        window.rethrowTaskException();
    };
}

//==============================================================================
bool LoudnessFileCheckDialog::isCustom() const
{
    // With nothing selected the index is -1, which never equals a size, so that state does not
    // count as custom.
    return targetList.getSelectedItemIndex() == (int) profiles.size();
}

// Brings everything that depends on the target, the limits or the list up to date. The order
// matters: limitsValid and profile are settled first, because the status line, the save buttons
// and the table cells read them.
void LoudnessFileCheckDialog::updateProfile()
{
    const bool custom = isCustom();
    loudnessLabel.setVisible (custom);
    loudnessMetricList.setVisible (custom);
    for (size_t i = 0; i < limitEditors.size(); ++i)
    {
        limitLabels[i].setVisible (custom);
        limitEditors[i].setVisible (custom);
    }

    const auto loudnessMetric = static_cast<FC::Metric> (loudnessMetricList.getSelectedId() - 1);
    // One entry per limit editor, in the same order. The first two follow the chosen loudness
    // measurement, so their tooltips change with it.
    const std::pair<FC::Metric, const char*> bounds[] = { { loudnessMetric, "minimum" }, { loudnessMetric, "maximum" }, { FC::TruePeak, "maximum" }, { FC::SamplePeak, "maximum" }, { FC::Lra, "maximum" } };
    for (size_t i = 0; i < limitEditors.size(); ++i)
        limitEditors[i].setTooltip (FC::metricName (bounds[i].first) + " " + bounds[i].second + " in " + FC::metricUnit (bounds[i].first)
                                    + ". Leave blank for no limit.");

    // Listed targets need no validation; only typed limits can turn this false.
    limitsValid = true;
    if (custom)
    {
        FC::CustomLimits typed;
        typed.loudnessMetric = loudnessMetric;
        typed.minimum = limitEditors[0].getText();
        typed.maximum = limitEditors[1].getText();
        typed.truePeakMaximum = limitEditors[2].getText();
        typed.samplePeakMaximum = limitEditors[3].getText();
        typed.lraMaximum = limitEditors[4].getText();
        // Runs on each edit, so half-typed text may be rejected for a moment. cellText,
        // cellStatus, metricLine and saveReport look at limitsValid before they judge by profile.
        limitsValid = FC::customProfile (typed, profile);
    }
    else if (const int index = targetList.getSelectedItemIndex(); index >= 0 && index < (int) profiles.size())
    {
        profile = profiles[(size_t) index];
    }

    noteEditor.setText (profile.note, false);

    juce::String status;
    if (! limitsValid)
        status = invalidLimitsText;
    else if (results.empty())
        status = "Add or drop WAV or FLAC files to check them.";
    else
        status = juce::String ((int) results.size()) + " file(s). Hover over a result or value for its limit and status.";
    // Also replaces the message and the error tooltip an earlier save may have left.
    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setTooltip ({});

    // Saving needs a usable profile as well as rows. Rechecking, removing and clearing need only
    // rows, since measuring does not depend on the limits.
    const bool hasRows = ! results.empty();
    saveHtmlButton.setEnabled (limitsValid && hasRows);
    saveCsvButton.setEnabled (limitsValid && hasRows);
    recheckAllButton.setEnabled (hasRows);
    removeButton.setEnabled (hasRows);
    clearButton.setEnabled (hasRows);

    // Makes the table call refreshComponentForCell again, so texts and colours follow the new
    // profile even when the number of rows is unchanged.
    table.updateContent();
    table.repaint();
    // Switching to or from custom limits leaves the dialog's size alone, so no layout would follow
    // by itself; this call makes or frees the room for the limit panel.
    resized();
}

//==============================================================================
void LoudnessFileCheckDialog::checkFiles (const juce::StringArray& paths)
{
    // A request that arrives while a batch is running is dropped, not queued. An empty list, such
    // as a cancelled chooser gives, ends here too.
    if (paths.isEmpty() || busy)
        return;
    busy = true;
    // Clears the flag on each way out, including an exception from the job; otherwise the dialog
    // would refuse files from then on.
    const juce::ScopeGuard notBusy { [this] { busy = false; } };

    std::vector<juce::File> files;
    // An absolute path is taken as it is; a relative one is resolved against the current working
    // directory.
    for (const auto& path : paths)
        files.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    std::vector<FC::Result> fresh;
    // The job refers to local variables of this method, so it must not run on after jobRunner
    // returns.
    jobRunner ("Checking finished audio ...", [&files, &fresh] (Progress& progress) {
        // Workers report concurrently; the window is told one thing at a time.
        std::mutex reporting;
        std::vector<double> fractions (files.size(), 0.0);
        // Elements of vector<bool> share storage, so even writes to different indices need the
        // lock the callback takes.
        std::vector<bool> announced (files.size(), false);
        const auto count = juce::String ((int) files.size());

        fresh = FC::measureAll (files, PluginParallelTasks::getDefaultWorkerCount(), [&] (size_t index, double fraction) {
            const std::lock_guard<std::mutex> lock (reporting);
            // A file's name is shown once, on its first report. The number is its place in the
            // batch, not the order of completion: index 2 of 12 reads "(3/12)".
            if (! announced[index])
            {
                announced[index] = true;
                progress.setStatus (files[index].getFileName() + " (" + juce::String ((int) index + 1) + "/" + count + ")");
            }
            fractions[index] = fraction;
            // Overall progress is the plain mean, with each file counting the same whatever its
            // length: fractions 1, 0.5, 0 and 0 give 0.375. The list is not empty here, so the
            // division is defined.
            double done = 0.0;
            for (double f : fractions)
                done += f;
            progress.setProgress (done / (double) fractions.size());
            // A stop request travels back as the callback's return value, so it is noticed only
            // when some file reports progress.
            return ! progress.stopRequested();
        });
    });

    // The merge comes first, then updateProfile tells the table about new rows, and only then can
    // the last row be selected. After a recheck the last row is selected too, whichever was
    // selected before.
    mergeResults (std::move (fresh));
    updateProfile();
    if (! results.empty())
    {
        const int last = (int) results.size() - 1;
        table.selectRow (last, false, true);
        table.scrollToEnsureRowIsOnscreen (last);
    }
}

// Matches results to rows by full path, so a path occurs once even if the batch names it twice;
// the later result then replaces the earlier one. Known files keep their place and new ones go to
// the end: rows a, b with fresh b, c become a, new b, c. A new file whose scan was cancelled is
// still added.
void LoudnessFileCheckDialog::mergeResults (std::vector<LoudnessFileCheck::Result> fresh)
{
    for (auto& result : fresh)
    {
        const auto row = std::find_if (results.begin(), results.end(), [&result] (const FC::Result& existing) {
            return existing.file.getFullPathName() == result.file.getFullPathName();
        });
        if (row == results.end())
            results.push_back (std::move (result));
        else if (result.state != FC::ScanState::Cancelled) // a cancelled recheck keeps what was known
            *row = std::move (result);
    }
}

void LoudnessFileCheckDialog::removeSelectedRow()
{
    // Gives -1 without a selection; the button can be pressed then, because it is enabled whenever
    // there are rows.
    const int row = table.getSelectedRow (0);
    if (row < 0 || row >= (int) results.size())
        return;
    results.erase (results.begin() + row);
    // After the erase the old index denotes the next file, so a kept selection would let a second
    // press remove a file nobody picked.
    table.deselectAllRows();
    updateProfile();
}

void LoudnessFileCheckDialog::clearRows()
{
    results.clear();
    table.deselectAllRows();
    updateProfile();
}

void LoudnessFileCheckDialog::addFiles()
{
    if (! filesChooser)
        return;
    juce::StringArray paths;
    for (const auto& file : filesChooser())
        paths.add (file.getFullPathName());
    checkFiles (paths);
}

void LoudnessFileCheckDialog::saveReport (ReportKind kind)
{
    // Repeats the conditions of the save buttons, so a direct call cannot produce a report from
    // invalid limits or an empty list.
    if (! limitsValid || results.empty() || ! reportChooser)
        return;
    const auto file = reportChooser (kind);
    if (file != juce::File())
        saveReportTo (file, kind);
}

void LoudnessFileCheckDialog::saveReportTo (const juce::File& file, ReportKind kind)
{
    // The target is compared with each listed file before anything is written, so a report cannot
    // replace audio that was just measured.
    for (const auto& result : results)
    {
        if (FC::isSameFile (file, result.file))
        {
            statusLabel.setText (FC::overwriteRefusal, juce::dontSendNotification);
            return;
        }
    }

    const auto text = kind == ReportKind::html ? FC::html (results, profile) : FC::csv (results, profile);
    // Returns an empty string on success. Otherwise the status line names the report path and the
    // tooltip carries the reason.
    const auto error = FC::writeReport (file, text);
    statusLabel.setText ((error.isEmpty() ? "Saved " : "Could not save ") + file.getFullPathName(), juce::dontSendNotification);
    statusLabel.setTooltip (error);
}

//==============================================================================
bool LoudnessFileCheckDialog::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Extensions are not looked at here; a dropped file of another type goes on to the measurement
    // like the rest.
    return ! files.isEmpty() && ! busy;
}

void LoudnessFileCheckDialog::filesDropped (const juce::StringArray& files, int, int)
{
    checkFiles (files);
}

//==============================================================================
int LoudnessFileCheckDialog::getNumRows()
{
    return (int) results.size();
}

void LoudnessFileCheckDialog::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto background = table.findColour (juce::ListBox::backgroundColourId);
    const auto text = table.findColour (juce::ListBox::textColourId);
    // A selected row swaps the theme's text and background colours, and refreshComponentForCell
    // swaps the label's text colour to match. Odd rows are then shifted 3% towards the opposite
    // colour for striping.
    auto base = selected ? text : background;
    if (row % 2 == 1)
        base = base.interpolatedWith (selected ? background : text, 0.03f);
    g.fillAll (base);
}

juce::String LoudnessFileCheckDialog::cellText (const LoudnessFileCheck::Result& result, int columnId) const
{
    switch (columnId)
    {
        case fileColumn: return result.file.getFileName();
        case resultColumn: return limitsValid ? FC::resultText (result, profile) : juce::String ("Invalid limits");
        case secondsColumn:
            // Without a positive sample rate there is no duration to show. Otherwise three
            // decimals are used, so 12.5 seconds reads "12.500".
            return result.sampleRate > 0.0 ? juce::String (result.getDuration(), 3) : juce::String ("Unavailable");
        default: break;
    }
    if (isMetricColumn (columnId))
        return FC::valueText (result.values[(size_t) metricOfColumn (columnId)]);
    return {};
}

// An empty result means the cell gets no verdict colour: the file name and the seconds, or any
// cell while the limits are invalid.
std::optional<LoudnessFileCheck::Status> LoudnessFileCheckDialog::cellStatus (const LoudnessFileCheck::Result& result, int columnId) const
{
    if (! limitsValid)
        return std::nullopt;
    if (columnId == resultColumn)
        return result.summarize (profile);
    if (isMetricColumn (columnId))
        return result.evaluate (profile, metricOfColumn (columnId));
    return std::nullopt;
}

juce::Component* LoudnessFileCheckDialog::refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing)
{
    // The table can ask for rows beyond the end. It hands over ownership of the existing component
    // with the call, so the component has to be deleted before null is returned.
    if (row < 0 || row >= (int) results.size())
    {
        delete existing;
        return nullptr;
    }

    // Null both for a missing component and for one of another type; deleting a null pointer does
    // nothing, so one branch covers both.
    auto* label = dynamic_cast<juce::Label*> (existing);
    if (label == nullptr)
    {
        delete existing;
        label = new juce::Label();
        label->setInterceptsMouseClicks (false, false); // clicks and tooltips belong to the row
    }

    // A label may have served another cell before, so whatever depends on the row, the column or
    // the selection is set again each time.
    const auto& result = results[(size_t) row];
    label->setText (cellText (result, columnId), juce::dontSendNotification);
    label->setTitle (table.getHeader().getColumnName (columnId));
    label->setFont (lafManager.getFont (14.0f));
    label->setBorderSize (juce::BorderSize<int> (0, 8, 0, 8));
    label->setColour (juce::Label::textColourId, table.findColour (selected ? juce::ListBox::backgroundColourId : juce::ListBox::textColourId));

    const auto status = cellStatus (result, columnId);
    // An empty optional equals neither status, so dereferencing it inside this branch is valid.
    if (status == FC::Status::WithinRange || status == FC::Status::OutsideRange)
    {
        label->setColour (juce::Label::backgroundColourId, status == FC::Status::WithinRange ? withinColour : outsideColour);
        label->setDescription (FC::statusName (*status));
    }
    else
    {
        // Clears the verdict left from the label's earlier use; without this, scrolling would
        // carry colours to the wrong cells.
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setDescription ({});
    }
    return label;
}

juce::String LoudnessFileCheckDialog::metricLine (const LoudnessFileCheck::Result& result, LoudnessFileCheck::Metric metric) const
{
    const double value = result.values[(size_t) metric];
    // NaN marks a value that could not be obtained, and no unit is added to it. The reason, when
    // there is one, follows in brackets.
    juce::String line = FC::metricName (metric) + ": "
                        + (std::isnan (value) ? juce::String ("Unavailable") : FC::valueText (value) + " " + FC::metricUnit (metric));
    if (const auto why = FC::whyUnavailable (result, metric); why.isNotEmpty())
        line << " (" << why << ")";
    // Tested before profile is consulted. The line then ends either with "no limit selected" or
    // with the verdict and its limit.
    if (! limitsValid)
        return line + ", invalid limits";
    if (! profile.findLimit (metric).has_value())
        return line + ", no limit selected";
    return line + ", " + FC::statusName (result.evaluate (profile, metric)).toLowerCase() + " (limit " + FC::limitText (profile, metric) + ")";
}

juce::String LoudnessFileCheckDialog::getCellTooltip (int row, int columnId)
{
    if (row < 0 || row >= (int) results.size())
        return {};
    const auto& result = results[(size_t) row];

    switch (columnId)
    {
        case fileColumn: return result.file.getFullPathName() + "\nMeasured " + FC::timeText (result.measuredAt);
        case resultColumn:
        {
            auto text = cellText (result, columnId);
            // The limits are listed one per line only for a completed scan; for another state the
            // result text stands alone.
            if (limitsValid && result.state == FC::ScanState::Complete)
                for (const auto& limit : profile.limits)
                    text << "\n"
                         << metricLine (result, limit.metric);
            return text;
        }
        case secondsColumn:
            if (result.sampleRate > 0.0)
                return wholeNumber (result.sampleRate) + " Hz, " + juce::String (result.channels) + " channel(s), " + result.layout;
            return cellText (result, columnId);
        default: break;
    }
    if (isMetricColumn (columnId))
        return metricLine (result, metricOfColumn (columnId)) + "\n" + FC::metricDescription (metricOfColumn (columnId));
    return {};
}

//==============================================================================
void LoudnessFileCheckDialog::styleLimitEditors()
{
    // A text editor stores the colour with the text it already holds, so a theme change has to
    // recolour that text explicitly.
    const auto textColour = findColour (juce::TextEditor::textColourId);
    noteEditor.applyColourToAllText (textColour, true);
    for (auto& editor : limitEditors)
    {
        editor.applyColourToAllText (textColour, true);
        editor.setTextToShowWhenEmpty ("No limit", textColour.withMultipliedAlpha (0.5f));
    }
}

void LoudnessFileCheckDialog::lookAndFeelChanged()
{
    styleLimitEditors();
    // Labels copy their colours in refreshComponentForCell, so the cells must be refreshed for the
    // new theme to reach them.
    table.updateContent();
    repaint();
}

void LoudnessFileCheckDialog::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

// Cuts fixed strips off the top and the bottom; the table gets what is left, so the order of the
// cuts decides the layout.
void LoudnessFileCheckDialog::resized()
{
    auto area = getLocalBounds().reduced (20);
    titleLabel.setBounds (area.removeFromTop (36));
    subtitleLabel.setBounds (area.removeFromTop (28));

    area.removeFromTop (10);
    auto targetRow = area.removeFromTop (30);
    targetLabel.setBounds (targetRow.removeFromLeft (60));
    targetList.setBounds (targetRow.removeFromLeft (390));

    area.removeFromTop (8);
    noteEditor.setBounds (area.removeFromTop (70));

    area.removeFromTop (10);
    // The strip is taken only for custom limits; otherwise the buttons and the table move up into
    // its place.
    if (isCustom())
    {
        auto panel = area.removeFromTop (54);
        auto first = panel.removeFromLeft (175);
        loudnessLabel.setBounds (first.removeFromTop (23));
        loudnessMetricList.setBounds (first);

        constexpr int gap = 10;
        const int columns = (int) limitEditors.size();
        // Five columns share the width left after their gaps: 787 pixels give (787 - 50) / 5 = 147
        // each, and the last takes the remainder, 149. The lower bound of 0 keeps a very narrow
        // window from giving negative widths.
        const int share = std::max (0, (panel.getWidth() - columns * gap) / columns);
        for (int i = 0; i < columns; ++i)
        {
            panel.removeFromLeft (gap);
            auto column = i == columns - 1 ? panel : panel.removeFromLeft (share);
            limitLabels[(size_t) i].setBounds (column.removeFromTop (23));
            limitEditors[(size_t) i].setBounds (column);
        }
    }

    area.removeFromTop (16);
    auto buttons = area.removeFromTop (32);
    for (auto* button : { &addFilesButton, &recheckAllButton, &removeButton, &clearButton })
    {
        button->setBounds (buttons.removeFromLeft (112));
        buttons.removeFromLeft (8);
    }
    // Placed from the right edge inwards, so CSV is outermost and HTML stands to its left.
    saveCsvButton.setBounds (buttons.removeFromRight (116));
    buttons.removeFromRight (8);
    saveHtmlButton.setBounds (buttons.removeFromRight (116));

    statusLabel.setBounds (area.removeFromBottom (28));
    area.removeFromTop (12);
    area.removeFromBottom (8);
    table.setBounds (area);
}
