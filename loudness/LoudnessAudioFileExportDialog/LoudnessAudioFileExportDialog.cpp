/*
 * Shows a small form for a folder and a file-name pattern and passes the answers to the engine.
 * The constructor fills both editors from the engine's export settings, resized places the
 * controls in rows, and buttonClicked acts on the four buttons. OK writes both texts to the engine
 * and then ends the modal state with a result; Reset stores the default pattern at once, without
 * waiting for OK.
 */
#include "LoudnessAudioFileExportDialog/LoudnessAudioFileExportDialog.h"

#include "Loudness/Loudness.h"

namespace
{
constexpr int rowHeight = 22;
constexpr int gap = 8;
constexpr int sideWidth = 120;

juce::FlexBox makeRow()
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.alignItems = juce::FlexBox::AlignItems::stretch;
    return row;
}

juce::FlexItem space (float width)
{
    return juce::FlexItem().withWidth (width);
}

/** [side 120] gap [middle, flexible] gap [side 120]; a missing side stays empty. */
juce::FlexBox sidedRow (juce::Component* left, juce::Component& middle, juce::Component* right)
{
    auto row = makeRow();
    row.items.add (left != nullptr ? juce::FlexItem (*left).withWidth (sideWidth) : space (sideWidth));
    row.items.add (space (gap));
    // The middle gets what the sides and gaps leave: at the default width of 600, 580 inside the
    // margin less 2 x 120 and 2 x 8 gives 324.
    row.items.add (juce::FlexItem (middle).withFlex (1.0f));
    row.items.add (space (gap));
    row.items.add (right != nullptr ? juce::FlexItem (*right).withWidth (sideWidth) : space (sideWidth));
    return row;
}
} // namespace

LoudnessAudioFileExportDialog::LoudnessAudioFileExportDialog (Loudness* e) : engine (e)
{
    for (auto* label : { &directoryLabel, &patternLabel, &noteLabel })
        addAndMakeVisible (*label);
    for (auto* editor : { &directoryEditor, &patternEditor })
    {
        editor->setMultiLine (false);
        addAndMakeVisible (*editor);
    }
    // The user cannot type a folder; Browse puts the chosen path here.
    directoryEditor.setReadOnly (true);
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    if (engine != nullptr)
    {
        directoryEditor.setText (engine->getExportDirectory(), juce::dontSendNotification);
        patternEditor.setText (engine->getExportPattern(), juce::dontSendNotification);
    }
    // Comes last because the size change calls resized, which lays out the children added above.
    setSize (defaultWidth, defaultHeight);
}

LoudnessAudioFileExportDialog::~LoudnessAudioFileExportDialog()
{
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        button->removeListener (this);
}

void LoudnessAudioFileExportDialog::resized()
{
    // A FlexItem keeps only a pointer to its nested box, so the rows must be named locals that
    // live until performLayout.
    auto first = sidedRow (&directoryLabel, directoryEditor, &browseButton);
    auto second = sidedRow (&patternLabel, patternEditor, &resetButton);
    auto third = sidedRow (nullptr, noteLabel, nullptr);

    auto fourth = makeRow();
    fourth.items.add (juce::FlexItem().withFlex (1.0f));
    fourth.items.add (juce::FlexItem (okButton).withWidth (sideWidth));
    fourth.items.add (space (gap));
    fourth.items.add (juce::FlexItem (cancelButton).withWidth (sideWidth));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (first).withHeight (rowHeight));
    column.items.add (juce::FlexItem().withHeight (gap));
    column.items.add (juce::FlexItem (second).withHeight (rowHeight));
    column.items.add (juce::FlexItem().withHeight (gap));
    column.items.add (juce::FlexItem (third).withHeight (rowHeight));
    // Takes the spare height and pushes the buttons to the bottom: of the default 140, 120 lie
    // inside the margin and 104 are used, which leaves 16.
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.items.add (juce::FlexItem (fourth).withHeight (rowHeight));
    column.performLayout (getLocalBounds().reduced (10));
}

void LoudnessAudioFileExportDialog::buttonClicked (juce::Button* button)
{
    if (button == &browseButton)
    {
        // Held in a member because launchAsync returns at once and the chooser must outlive this
        // call.
        chooser = std::make_unique<juce::FileChooser> ("Select export directory...",
                                                       juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*", true);
        const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        // The callback can run after the dialog is gone; the safe pointer is null then.
        juce::Component::SafePointer<LoudnessAudioFileExportDialog> safe (this);
        chooser->launchAsync (flags, [safe] (const juce::FileChooser& c) {
            if (safe == nullptr)
                return;
            // A cancelled chooser returns an empty File, and the old folder stays.
            const auto chosen = c.getResult();
            if (chosen != juce::File())
                safe->directoryEditor.setText (chosen.getFullPathName(), juce::dontSendNotification);
        });
    }
    else if (button == &resetButton)
    {
        if (engine != nullptr)
            engine->setExportPattern (LoudnessGlobals::defaultExportPattern);
        patternEditor.setText (LoudnessGlobals::defaultExportPattern, juce::dontSendNotification);
    }
    else if (button == &okButton)
    {
        if (engine != nullptr)
        {
            // Stored before finish, so whoever waits for the result already finds the new settings
            // in the engine.
            engine->setExportDirectory (directoryEditor.getText());
            engine->setExportPattern (patternEditor.getText());
        }
        finish (1);
    }
    else if (button == &cancelButton)
    {
        finish (0);
    }
}

void LoudnessAudioFileExportDialog::finish (int result)
{
    // Inside a dialog window the window receives the result; without one the component ends its
    // own modal state.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (result);
    else
        exitModalState (result);
}
