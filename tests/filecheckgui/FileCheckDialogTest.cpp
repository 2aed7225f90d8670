/*
 * Drives the file check dialog and its window through their public calls and their child
 * components, on real audio files written to a scratch folder. A fixture builds each dialog with a
 * job runner that works on the calling thread and with choosers that answer at once, so results
 * can be read as soon as a check returns. Controls are found by component ID and table cells by
 * row and column, and the tests compare their text, tooltips, colours and bounds with the dialog's
 * results and profile. Text edits and button clicks arrive as messages, so the message loop has to
 * run briefly before their effect is read.
 */
#include "filecheck/FileCheckFixtures.h"
#include "support/XvfbDisplay.h"

#include "LoudnessFileCheckDialog/LoudnessFileCheckDialog.h"
#include "LoudnessFileCheckWindow/LoudnessFileCheckWindow.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

using namespace file_check_test;

namespace
{
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment. The pointer itself is not needed later, it just gives the registration a place to
// happen.
[[maybe_unused]] auto* const display = ::testing::AddGlobalTestEnvironment (new qel_test::XvfbEnvironment);

using FC = LoudnessFileCheck;
using Dialog = LoudnessFileCheckDialog;

// Runs a job on the calling thread; optionally asks it to stop after a number of progress reports.
struct InlineRunner
{
    // One job's view of the runner. Both counters start afresh for each job, while the limit is
    // copied in from the runner.
    struct Progress : Dialog::Progress
    {
        void setStatus (const juce::String& text) override { statuses.add (text); }
        void setProgress (double) override { ++reports; }
        // A negative limit means never stop. With stopAfter = 1 the answer is false until the
        // first setProgress call makes reports 1, then true; with 0 it is true from the start.
        bool stopRequested() override { return stopAfter >= 0 && reports >= stopAfter; }
        juce::StringArray statuses;
        int reports = 0;
        int stopAfter = -1;
    };

    // The returned function captures this runner by pointer, so the runner must outlive each
    // dialog that holds it. In the fixture it does: the runner is a member and the dialogs are
    // locals of the test bodies.
    Dialog::JobRunner make()
    {
        return [this] (const juce::String& title, const std::function<void (Dialog::Progress&)>& job) {
            titles.add (title);
            Progress progress;
            progress.stopAfter = stopAfter;
            // Runs before the job but inside the dialog's call to its runner, which lets a test
            // look at the dialog while a check is in progress.
            if (duringJob)
                duringJob();
            job (progress);
            // Copied once the job has returned. Texts and titles pile up over all jobs of a test,
            // so index 0 is the first job's title.
            statuses.addArray (progress.statuses);
        };
    }

    juce::StringArray titles, statuses;
    int stopAfter = -1;
    std::function<void()> duringJob;
};

// A new fixture is built for each test, so rows, colours and the runner's settings do not carry
// over from one test to the next.
class FileCheckDialog : public ScratchTest
{
protected:
    void SetUp() override
    {
        // The theme colours a fresh plug-in starts with.
        LoudnessParams defaults;
        defaults.resetToDefaults (true, true, true);
        manager.loadColoursFromParameters (defaults, false);
        // The levels are chosen to fall on different sides of the limits. A stereo 1 kHz sine of
        // amplitude 0.126 measures about -18 LUFS, the mono one of 0.9 about -4 LUFS with a peak
        // near -0.9 dB, and the stereo one of 0.01 about -40 LUFS.
        writeAudio (path ("a.wav"), { sine (0.126, 1000.0, 48000.0, 1.0), sine (0.126, 1000.0, 48000.0, 1.0) }, 48000.0);
        writeAudio (path ("b.flac"), { sine (0.9, 1000.0, 48000.0, 1.0) }, 48000.0);
        writeAudio (path ("c.wav"), { sine (0.01, 1000.0, 48000.0, 1.0), sine (0.01, 1000.0, 48000.0, 1.0) }, 48000.0);
        // Has a supported extension but no audio inside, so it gets past a check of the name and
        // fails when it is read.
        ASSERT_TRUE (path ("notes.wav").replaceWithText ("Not audio"));
    }

    // The dialog keeps a function bound to the fixture's runner. The default choosers return no
    // file, so no test waits for a native file dialog; tests that need a choice replace them.
    std::unique_ptr<Dialog> makeDialog (const std::optional<FC::Profile>& exportProfile = std::nullopt)
    {
        auto dialog = std::make_unique<Dialog> (manager, exportProfile);
        dialog->setJobRunner (runner.make());
        dialog->setReportChooser ([] (Dialog::ReportKind) { return juce::File(); });
        dialog->setFilesChooser ([] { return juce::Array<juce::File>(); });
        return dialog;
    }

    // Throws on a missing ID or a wrong component type instead of returning null, so GoogleTest
    // reports the ID and the test ends there rather than crashing.
    template <typename T>
    static T& child (Dialog& dialog, const char* id)
    {
        auto* c = dynamic_cast<T*> (dialog.findChildWithID (id));
        if (c == nullptr)
            throw std::runtime_error (std::string ("no child ") + id);
        return *c;
    }

    static void typeInto (Dialog& dialog, const char* id, const juce::String& text)
    {
        child<juce::TextEditor> (dialog, id).setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // text changes arrive as messages
    }

    // Looks the target up by its text, because an export target at the top of the list shifts the
    // indices of the others. Notification is synchronous, so the dialog has reacted when this
    // returns. The final assertion leaves only this helper, not the calling test.
    static void selectTarget (Dialog& dialog, const juce::String& name)
    {
        auto& list = child<juce::ComboBox> (dialog, "target");
        for (int i = 0; i < list.getNumItems(); ++i)
            if (list.getItemText (i) == name)
                list.setSelectedItemIndex (i, juce::sendNotificationSync);
        ASSERT_EQ (list.getText(), name);
    }

    static juce::String status (Dialog& dialog) { return child<juce::Label> (dialog, "status").getText(); }
    static bool enabled (Dialog& dialog, const char* id) { return dialog.findChildWithID (id)->isEnabled(); }

    // getCellComponent takes the column first, the reverse of this helper's order. The result is
    // null when the row is off screen or the cell's component is no Label.
    static juce::Label* cell (Dialog& dialog, int row, int column)
    {
        auto& table = child<juce::TableListBox> (dialog, "results");
        return dynamic_cast<juce::Label*> (table.getCellComponent (column, row));
    }

    // Members are built in this order and destroyed in reverse: JUCE's GUI must be running before
    // the look and feel manager exists and until after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    PluginLookAndFeelManager manager;
    InlineRunner runner;
};
} // namespace

TEST_F (FileCheckDialog, TargetsAndTheCustomLimitsPanel)
{
    auto dialog = makeDialog();
    EXPECT_EQ (dialog->getWidth(), 1152);
    EXPECT_EQ (dialog->getHeight(), 648);

    auto& targets = child<juce::ComboBox> (*dialog, "target");
    ASSERT_EQ (targets.getNumItems(), 3);
    EXPECT_EQ (targets.getItemText (0), "Measure only");
    EXPECT_EQ (targets.getItemText (1), "Audiobook chapter");
    EXPECT_EQ (targets.getItemText (2), "Custom limits");
    EXPECT_EQ (targets.getSelectedId(), 1);
    EXPECT_EQ (dialog->getProfile().id, "measure-only");
    EXPECT_FALSE (child<juce::TextEditor> (*dialog, "minimum").isVisible()) << "limits only for custom";
    EXPECT_EQ (status (*dialog), "Add or drop WAV or FLAC files to check them.");
    // With no rows there is nothing to save or recheck, but files can still be added.
    EXPECT_FALSE (enabled (*dialog, "saveHtml"));
    EXPECT_FALSE (enabled (*dialog, "recheckAll"));
    EXPECT_TRUE (enabled (*dialog, "addFiles"));

    selectTarget (*dialog, "Custom limits");
    const char* const ids[] = { "minimum", "maximum", "truePeakMax", "samplePeakMax", "lraMax" };
    // The texts pair with the IDs above by index. The two empty ones mean no sample-peak limit and
    // no LRA limit.
    const char* const texts[] = { "-24", "-22", "-1", "", "" };
    for (int i = 0; i < 5; ++i)
    {
        auto& editor = child<juce::TextEditor> (*dialog, ids[i]);
        EXPECT_TRUE (editor.isVisible());
        EXPECT_EQ (editor.getText(), texts[i]);
    }
    EXPECT_EQ (child<juce::TextEditor> (*dialog, "minimum").getTooltip(), "Integrated minimum in LUFS. Leave blank for no limit.");
    EXPECT_EQ (child<juce::TextEditor> (*dialog, "lraMax").getTooltip(), "LRA maximum in LU. Leave blank for no limit.");
    EXPECT_EQ (dialog->getProfile().id, "custom");
    // Three filled boxes make two limits, because minimum and maximum bound the same metric: -24
    // and -22 form one range, -1 the true-peak maximum.
    ASSERT_EQ (dialog->getProfile().limits.size(), 2u);
    EXPECT_EQ (FC::limitText (dialog->getProfile(), FC::Integrated), ">= -24.00, <= -22.00 LUFS");
    EXPECT_EQ (child<juce::TextEditor> (*dialog, "note").getText(), dialog->getProfile().note);

    // Switching the metric keeps the range but applies it to another measurement, so both the
    // profile's first limit and the tooltip's name and unit have to follow.
    child<juce::ComboBox> (*dialog, "loudnessMetric").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (dialog->getProfile().limits[0].metric, FC::Rms);
    EXPECT_EQ (child<juce::TextEditor> (*dialog, "maximum").getTooltip(), "Whole-file RMS maximum in dBFS. Leave blank for no limit.");

    // An export target comes first and is selected, with its note.
    auto exporting = makeDialog (FC::exportProfile (1, -1.0, std::nullopt));
    auto& exportTargets = child<juce::ComboBox> (*exporting, "target");
    // The three standard targets plus the export target.
    ASSERT_EQ (exportTargets.getNumItems(), 4);
    EXPECT_EQ (exportTargets.getText(), "Export target");
    EXPECT_EQ (exporting->getProfile().id, "export-target");
    EXPECT_TRUE (child<juce::TextEditor> (*exporting, "note").getText().startsWith ("Checks what the Optimizer export settings guarantee"));
}

TEST_F (FileCheckDialog, CheckingAddsReplacesAndSelectsRows)
{
    auto dialog = makeDialog();
    dialog->checkFiles ({ path ("a.wav").getFullPathName(), path ("b.flac").getFullPathName() });
    ASSERT_EQ (dialog->getResults().size(), 2u);
    // The runner records what the dialog passes to a job: one title for the whole check and a
    // status of name, position and count for each file.
    EXPECT_EQ (runner.titles[0], "Checking finished audio ...");
    EXPECT_TRUE (runner.statuses.contains ("a.wav (1/2)"));
    EXPECT_TRUE (runner.statuses.contains ("b.flac (2/2)"));
    auto& table = child<juce::TableListBox> (*dialog, "results");
    EXPECT_EQ (table.getSelectedRow(), 1) << "the last row is selected";

    // The same file again: one row, updated in place; a relative path resolves against the working folder.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working folder belongs to the whole process, so it is put back right after the check,
    // before an assertion could end the test early.
    folder.setAsCurrentWorkingDirectory();
    const auto firstTime = dialog->getResults()[0].measuredAt;
    // Lets the clock advance, so that the second measurement's time is strictly later than the
    // first.
    juce::Thread::sleep (5);
    dialog->checkFiles ({ "a.wav", "notes.wav" });
    previous.setAsCurrentWorkingDirectory();
    // Two rows before, a.wav matched to its existing row although it was given as a relative path,
    // and notes.wav appended: three.
    ASSERT_EQ (dialog->getResults().size(), 3u);
    EXPECT_GT (dialog->getResults()[0].measuredAt, firstTime);
    EXPECT_EQ (dialog->getResults()[2].error, "Could not read the audio file: it is not WAV or FLAC data.");
    EXPECT_EQ (table.getSelectedRow(), 2);
    EXPECT_EQ (status (*dialog), "3 file(s). Hover over a result or value for its limit and status.");
    EXPECT_TRUE (enabled (*dialog, "saveCsv"));

    // Cells and tooltips.
    ASSERT_NE (cell (*dialog, 0, Dialog::fileColumn), nullptr);
    EXPECT_EQ (cell (*dialog, 0, Dialog::fileColumn)->getText(), "a.wav");
    EXPECT_EQ (cell (*dialog, 0, Dialog::secondsColumn)->getText(), "1.000");
    // Measuring only asks for every metric, and a second of audio has no loudness range.
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getText(), "Not evaluated: LRA unavailable (shorter than 3 seconds).");
    EXPECT_EQ (cell (*dialog, 2, Dialog::resultColumn)->getText(), "Could not read the audio file: it is not WAV or FLAC data.");
    EXPECT_EQ (cell (*dialog, 2, Dialog::secondsColumn)->getText(), "Unavailable");
    // A metric's column is firstMetricColumn plus the metric's value, the same value that indexes
    // the result's values.
    EXPECT_EQ (cell (*dialog, 0, Dialog::firstMetricColumn + FC::SamplePeak)->getText(),
               FC::valueText (dialog->getResults()[0].values[FC::SamplePeak]));
    auto& model = *table.getModel();
    EXPECT_EQ (model.getCellTooltip (0, Dialog::secondsColumn), "48000 Hz, 2 channel(s), Stereo");
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::fileColumn).startsWith (path ("a.wav").getFullPathName() + "\nMeasured "));
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::firstMetricColumn + FC::Integrated).endsWith (", no limit selected\n" + FC::metricDescription (FC::Integrated)));

    // Cancelling a recheck keeps the old row; cancelling a first check appends the cancelled row and stops.
    runner.stopAfter = 1;
    dialog->checkFiles ({ path ("a.wav").getFullPathName() });
    EXPECT_EQ (dialog->getResults()[0].state, FC::ScanState::Complete);
    dialog->checkFiles ({ path ("c.wav").getFullPathName(), path ("b.flac").getFullPathName() });
    ASSERT_EQ (dialog->getResults().size(), 4u);
    EXPECT_EQ (dialog->getResults()[3].file, path ("c.wav"));
    EXPECT_EQ (dialog->getResults()[3].state, FC::ScanState::Cancelled);
    EXPECT_EQ (dialog->getResults()[1].state, FC::ScanState::Complete) << "b.flac was not measured again";
}

// Limits are judged against values already measured: after the one check at the start, each edit
// here changes the verdicts without measuring again.
TEST_F (FileCheckDialog, InvalidCustomLimitsDisableSavingAndColourNothing)
{
    auto dialog = makeDialog();
    selectTarget (*dialog, "Custom limits");
    dialog->checkFiles ({ path ("a.wav").getFullPathName(), path ("b.flac").getFullPathName() });
    typeInto (*dialog, "minimum", "-30");
    typeInto (*dialog, "maximum", "-10");
    auto& model = *child<juce::TableListBox> (*dialog, "results").getModel();

    // a.wav: about -18 LUFS, within -30..-10; b.flac is a loud mono file, its true peak beyond -1.
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getText(), "Within range");
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getDescription(), "Within range");
    // b.flac misses two limits: about -4 LUFS is above the -10 maximum, and its peak near -0.9 dB
    // is above -1. The Result cell sums these up, while the metric's own cell carries its own
    // verdict.
    EXPECT_EQ (cell (*dialog, 1, Dialog::resultColumn)->getText(), "Outside range");
    EXPECT_EQ (cell (*dialog, 1, Dialog::firstMetricColumn + FC::TruePeak)->getDescription(), "Outside range");
    // The verdict colours are laid on at 35 % opacity, so the theme's background shows through.
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->findColour (juce::Label::backgroundColourId),
               juce::Colour (0xff2f9e5f).withAlpha (0.35f));
    EXPECT_EQ (cell (*dialog, 1, Dialog::resultColumn)->findColour (juce::Label::backgroundColourId),
               juce::Colour (0xffd9483b).withAlpha (0.35f));
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::resultColumn).contains ("\nIntegrated: "));
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::resultColumn).contains (", within range (limit >= -30.00, <= -10.00 LUFS)"));

    // One field that is not a number invalidates the whole set, even though the maximum is still
    // good.
    typeInto (*dialog, "minimum", "abc");
    EXPECT_FALSE (dialog->areLimitsValid());
    EXPECT_EQ (status (*dialog), "Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.");
    EXPECT_FALSE (enabled (*dialog, "saveHtml"));
    EXPECT_FALSE (enabled (*dialog, "saveCsv"));
    // Rechecking stays available, unlike saving: a report would need a verdict, a measurement does
    // not.
    EXPECT_TRUE (enabled (*dialog, "recheckAll"));
    for (int row = 0; row < 2; ++row)
    {
        EXPECT_EQ (cell (*dialog, row, Dialog::resultColumn)->getText(), "Invalid limits");
        // Goes over every column from the file name to the last metric, so a colour or description
        // left over from the earlier valid limits would be caught.
        for (int column = Dialog::fileColumn; column < Dialog::firstMetricColumn + FC::metricCount; ++column)
        {
            EXPECT_TRUE (cell (*dialog, row, column)->findColour (juce::Label::backgroundColourId).isTransparent());
            EXPECT_EQ (cell (*dialog, row, column)->getDescription(), "");
        }
        for (const auto metric : FC::allMetrics)
            EXPECT_TRUE (model.getCellTooltip (row, Dialog::firstMetricColumn + metric).contains (", invalid limits\n"));
    }
    dialog->saveReport (Dialog::ReportKind::html); // ignored while the limits are invalid

    // An empty field is valid and lifts that bound. For a.wav only the -10 maximum is left of the
    // range, and about -18 LUFS meets it, so the verdict comes back from the stored values.
    typeInto (*dialog, "minimum", "");
    EXPECT_TRUE (dialog->areLimitsValid());
    EXPECT_TRUE (enabled (*dialog, "saveHtml"));
    EXPECT_EQ (status (*dialog), "2 file(s). Hover over a result or value for its limit and status.");
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getText(), "Within range");
}

// The table says what the reports and the command line say: silence measured without limits is
// complete with its reason; against limits on integrated loudness the check is incomplete and says
// which metric is missing and why; a metric's tooltip gives the reason too.
TEST_F (FileCheckDialog, UndefinedMetricsAndIncompleteChecksSayWhy)
{
    // Four seconds, longer than the three that LRA needs, so the reason given has to be the
    // silence and not the length.
    const std::vector<float> silence (48000 * 4);
    writeAudio (path ("silent.wav"), { silence, silence }, 48000.0);
    auto dialog = makeDialog();
    dialog->checkFiles ({ path ("silent.wav").getFullPathName(), path ("a.wav").getFullPathName() });
    ASSERT_EQ (dialog->getResults().size(), 2u);
    auto& model = *child<juce::TableListBox> (*dialog, "results").getModel();

    selectTarget (*dialog, "Measure only");
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getText(), "Not evaluated: Integrated and LRA unavailable (the audio is silent).");
    EXPECT_EQ (model.getCellTooltip (0, Dialog::firstMetricColumn + FC::Integrated),
               "Integrated: Unavailable (the audio is silent), no limit selected\n" + FC::metricDescription (FC::Integrated));
    // a.wav lasts one second, so the same metric is unavailable here for the other reason.
    EXPECT_TRUE (model.getCellTooltip (1, Dialog::firstMetricColumn + FC::Lra).startsWith ("LRA: Unavailable (shorter than 3 seconds), "));
    // Silence has a whole-file RMS of minus infinity, which counts as a value; it must not be
    // shown as unavailable.
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::firstMetricColumn + FC::Rms).startsWith ("Whole-file RMS: -inf dBFS, ")) << "silence is measured";

    // The custom limits start with an integrated range and a true-peak maximum.
    selectTarget (*dialog, "Custom limits");
    // LRA is missing for this file too, but it is not named, as the custom limits start without an
    // LRA limit.
    EXPECT_EQ (cell (*dialog, 0, Dialog::resultColumn)->getText(), "Incomplete check: Integrated unavailable (the audio is silent).");
    // An incomplete check is neither a pass nor a failure, so it gets neither colour.
    EXPECT_TRUE (cell (*dialog, 0, Dialog::resultColumn)->findColour (juce::Label::backgroundColourId).isTransparent());
    EXPECT_TRUE (model.getCellTooltip (0, Dialog::resultColumn)
                     .contains ("\nIntegrated: Unavailable (the audio is silent), not evaluated (limit >= -24.00, <= -22.00 LUFS)"));
    EXPECT_EQ (cell (*dialog, 1, Dialog::resultColumn)->getText(), "Outside range") << "a.wav is louder than -22 LUFS";
}

TEST_F (FileCheckDialog, RemoveClearDropAndSave)
{
    auto dialog = makeDialog();
    // Captured by reference in the chooser below, so assigning to it sets the answer for the next
    // saveReport.
    juce::File chosen;
    dialog->setReportChooser ([&chosen] (Dialog::ReportKind) { return chosen; });
    dialog->setFilesChooser ([this] { return juce::Array<juce::File> { path ("a.wav"), path ("c.wav") }; });

    // triggerClick only posts a message; the dispatch loop after it delivers the click, and with
    // it the whole check, since the runner works inline.
    child<juce::TextButton> (*dialog, "addFiles").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (dialog->getResults().size(), 2u);

    // Saving onto a listed input is refused and writes nothing.
    juce::MemoryBlock before;
    // The bytes are kept for comparison, so the test shows that the input was left alone and not
    // just that a message appeared.
    ASSERT_TRUE (path ("a.wav").loadFileAsData (before));
    chosen = path ("a.wav");
    dialog->saveReport (Dialog::ReportKind::html);
    EXPECT_EQ (status (*dialog), "A report cannot overwrite an input audio file.");
    juce::MemoryBlock after;
    ASSERT_TRUE (path ("a.wav").loadFileAsData (after));
    EXPECT_TRUE (before == after);
    // alias.html becomes a link to a.wav. Its path differs from each listed file, so comparing
    // paths alone would let the report overwrite the audio through the link.
    ASSERT_TRUE (path ("a.wav").createSymbolicLink (path ("alias.html"), true));
    dialog->saveReportTo (path ("alias.html"), Dialog::ReportKind::html);
    EXPECT_EQ (status (*dialog), "A report cannot overwrite an input audio file.");

    // Nothing in this test creates the reports folder beforehand.
    chosen = path ("reports/check.csv");
    dialog->saveReport (Dialog::ReportKind::csv);
    EXPECT_EQ (status (*dialog), "Saved " + chosen.getFullPathName());
    EXPECT_TRUE (chosen.loadFileAsString().startsWith ("File,Profile,Result,"));
    chosen = path ("check.html");
    dialog->saveReport (Dialog::ReportKind::html);
    EXPECT_TRUE (chosen.loadFileAsString().startsWith ("<!doctype html>"));
    // a.wav is a file, so nothing can be created beneath it; the failure has to reach the status
    // line.
    chosen = path ("a.wav/x.html");
    dialog->saveReport (Dialog::ReportKind::html);
    EXPECT_EQ (status (*dialog), "Could not save " + chosen.getFullPathName());

    // Drops: refused while a check runs; an unsupported file becomes a row with its reason.
    bool interestedWhileBusy = true;
    runner.duringJob = [&] { interestedWhileBusy = dialog->isInterestedInFileDrag ({ path ("b.flac").getFullPathName() }); };
    // A drag is accepted whatever the extension, and here even before the file exists. The refusal
    // comes later as a row's text, which tells the user why.
    EXPECT_TRUE (dialog->isInterestedInFileDrag ({ path ("notes.txt").getFullPathName() }));
    EXPECT_FALSE (dialog->isInterestedInFileDrag ({}));
    ASSERT_TRUE (path ("notes.txt").replaceWithText ("text"));
    dialog->filesDropped ({ path ("notes.txt").getFullPathName() }, 10, 10);
    EXPECT_FALSE (interestedWhileBusy);
    ASSERT_EQ (dialog->getResults().size(), 3u);
    EXPECT_EQ (cell (*dialog, 2, Dialog::resultColumn)->getText(), "Supported files: WAV and FLAC.");

    // Remove needs a selected row; Clear empties the table and disables what needs rows.
    auto& table = child<juce::TableListBox> (*dialog, "results");
    // Checking files leaves a row selected, so the selection is cleared first to show that Remove
    // then does nothing.
    table.deselectAllRows();
    child<juce::TextButton> (*dialog, "remove").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (dialog->getResults().size(), 3u);
    table.selectRow (0);
    child<juce::TextButton> (*dialog, "remove").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (dialog->getResults().size(), 2u);
    // Row 0 was a.wav; removing it moves c.wav up to index 0, with notes.txt after it.
    EXPECT_EQ (dialog->getResults()[0].file, path ("c.wav"));

    child<juce::TextButton> (*dialog, "clear").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (dialog->getResults().empty());
    for (const char* id : { "recheckAll", "remove", "clear", "saveHtml", "saveCsv" })
        EXPECT_FALSE (enabled (*dialog, id)) << id;
    EXPECT_TRUE (enabled (*dialog, "addFiles"));
}

TEST_F (FileCheckDialog, LayoutOfTheDialog)
{
    auto dialog = makeDialog();
    selectTarget (*dialog, "Custom limits");
    // Reads the bounds anew on each call, so the same helper serves before and after the target
    // changes.
    auto bounds = [&] (const char* id) { return dialog->findChildWithID (id)->getBounds(); };

    // The figures hold for the 1152 x 648 starting size with a margin of 20: full-width parts are
    // 1152 - 40 = 1112 wide and right edges lie at 1132. Buttons are 8 apart, as in 20 + 112 + 8 =
    // 140 for recheckAll.
    EXPECT_EQ (bounds ("target"), juce::Rectangle<int> (80, 94, 390, 30));
    EXPECT_EQ (bounds ("note"), juce::Rectangle<int> (20, 132, 1112, 70));
    EXPECT_EQ (bounds ("loudnessMetric"), juce::Rectangle<int> (20, 235, 175, 31));
    EXPECT_EQ (bounds ("minimum").getY(), 235);
    EXPECT_EQ (bounds ("minimum").getX(), 205);
    EXPECT_EQ (bounds ("lraMax").getRight(), 1132);
    EXPECT_EQ (bounds ("addFiles"), juce::Rectangle<int> (20, 282, 112, 32));
    EXPECT_EQ (bounds ("recheckAll").getX(), 140);
    EXPECT_EQ (bounds ("saveCsv"), juce::Rectangle<int> (1016, 282, 116, 32));
    EXPECT_EQ (bounds ("saveHtml").getRight(), 1008);
    EXPECT_EQ (bounds ("status"), juce::Rectangle<int> (20, 600, 1112, 28));
    // The table fills what the rest leaves: it ends at 326 + 266 = 592, 8 above the status line,
    // which itself ends at 628, one margin above the bottom.
    EXPECT_EQ (bounds ("results"), juce::Rectangle<int> (20, 326, 1112, 266));

    // Without the custom panel the table moves up by the panel's height.
    selectTarget (*dialog, "Measure only");
    // Both move by the same 54 pixels: 282 - 228 for the buttons and 326 - 272 for the table.
    EXPECT_EQ (bounds ("addFiles").getY(), 228);
    EXPECT_EQ (bounds ("results").getY(), 272);
}

TEST_F (FileCheckDialog, WindowShowsChecksAndHides)
{
    LoudnessFileCheckWindow window (manager, std::nullopt);
    auto& dialog = window.getDialog();
    // The window owns this dialog, so makeDialog is not used and the runner must be set before any
    // check starts. It makes showAndCheckFiles return with the results in place.
    dialog.setJobRunner (runner.make());

    EXPECT_EQ (window.getName(), "QEL File Check");
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getContentComponent(), &dialog);
    EXPECT_EQ (dialog.getWidth(), 1152);
    EXPECT_EQ (dialog.getHeight(), 648);
    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2400);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1600);
    // The window opens at its minimum width, so it can grow but not become narrower than the
    // layout it starts with.
    EXPECT_EQ (constrainer->getMinimumWidth(), window.getWidth());

    window.showAndCheckFiles ({ path ("a.wav").getFullPathName(), path ("b.flac").getFullPathName(), path ("c.wav").getFullPathName() });
    EXPECT_TRUE (window.isShowing());
    ASSERT_EQ (dialog.getResults().size(), 3u);

    // What is drawn: the dialog's background, and the outside colour in b.flac's Result cell (against
    // the audiobook limits b.flac is far too loud, a.wav is within).
    selectTarget (dialog, "Audiobook chapter");
    // Taken before the optional screenshots change the theme, so the pixel checks at the end see
    // the same picture with or without them.
    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds());
    // Runs only when the variable is set; the files are for viewing and nothing is asserted about
    // them.
    if (const char* folderName = std::getenv ("QEL_SCREENSHOT_DIR"))
    {
        // Both theme kinds, for a person to look at.
        auto save = [&] (const juce::Image& shot, const char* name) {
            juce::File (folderName).createDirectory();
            juce::FileOutputStream out (juce::File (folderName).getChildFile (name));
            // A JUCE file output stream opens an existing file at its end. Without the rewind and
            // truncate, a second run would append its picture to the old one.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (shot, out);
        };
        save (image, "file-check-light.png");
        manager.setBaseColours (juce::Colour (130, 96, 61), juce::Colour (32, 32, 32), juce::Colour (114, 137, 151), juce::Colour (224, 224, 224), false);
        auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
        manager.applyLookAndFeel (&window, laf, ThemeSlot::normal, laf->changeCounter); // the owner restyles on a theme change
        selectTarget (dialog, "Custom limits");
        typeInto (dialog, "lraMax", "12");
        save (dialog.createComponentSnapshot (dialog.getLocalBounds()), "file-check-dark-custom.png");
        // Puts back the default colours and the target: the background check below compares the
        // earlier picture with the dialog's current colours, which would otherwise still be the
        // dark ones.
        LoudnessParams defaults;
        defaults.resetToDefaults (true, true, true);
        manager.loadColoursFromParameters (defaults, false);
        selectTarget (dialog, "Audiobook chapter");
    }
    auto& table = child<juce::TableListBox> (dialog, "results");
    auto* resultCell = cell (dialog, 1, Dialog::resultColumn);
    ASSERT_NE (resultCell, nullptr);
    // The cell is nested inside the table, so its area is converted to the dialog's coordinates,
    // in which the picture was taken.
    const auto cellArea = dialog.getLocalArea (resultCell, resultCell->getLocalBounds());
    // Three pixels in from the top right corner, inside the cell and clear of its edge.
    const auto drawn = image.getPixelAt (cellArea.getRight() - 3, cellArea.getY() + 3);
    // Compares channels instead of an exact colour, because the verdict colour is translucent and
    // blends with what lies beneath it.
    EXPECT_GT (drawn.getRed(), drawn.getGreen()) << "a reddish cell for Outside range, got " << drawn.toDisplayString (true);
    // Within the 20-pixel margin, where no child component covers the dialog's own background.
    const auto background = image.getPixelAt (5, 5);
    EXPECT_EQ (background, dialog.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    EXPECT_TRUE (table.isShowing());

    // The window is a local object here, so closing must hide it and not delete it; the dialog and
    // its rows are read again afterwards.
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (dialog.getResults().size(), 3u) << "hiding keeps the rows";
}
