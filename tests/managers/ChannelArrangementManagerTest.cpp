/*
 * Drives the channel arrangement window against a real engine and checks both sides: what the
 * rows, labels, type choices and buttons show, and what an edit leaves in the engine. Engine
 * changes reach the window through refreshFromEngine, which the tests call themselves; edits go
 * the other way and become the engine's override. Button clicks arrive as messages, so the message
 * loop has to run before their effect is checked. Dialog questions are answered from queues filled
 * beforehand.
 */
#include "ManagersFixture.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessChannelArrangementManager/LoudnessChannelArrangementManager.h"
#include "LoudnessChannelArrangementManagerHolder/LoudnessChannelArrangementManagerHolder.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"

namespace
{
using RowComponent = LoudnessChannelArrangementManager::ChannelRowComponent;
} // namespace

// Holds one engine, the links that lead to it and the dialog script. Members are destroyed in
// reverse order, so the links go before the engine, and the managers are locals of the tests, gone
// before either.
class ChannelArrangementManagerTest : public ManagersFixture
{
protected:
    // Sets the links before a test can make a manager from them. No processor is linked, which the
    // last test relies on for its manager without a bus to ask.
    ChannelArrangementManagerTest()
    {
        LoudnessInterfaceLinks l;
        l.engine = &engine;
        l.lookAndFeelManager = engine.getLookAndFeelManager();
        links.setInterfaces (l.normalised());
    }

    // Attaches the script before handing the manager out, so that its questions take their answers
    // from the queues.
    std::unique_ptr<LoudnessChannelArrangementManager> makeManager()
    {
        auto manager = std::make_unique<LoudnessChannelArrangementManager> (links);
        script.attachTo (manager->getDialogs());
        return manager;
    }

    // A list has components just for the rows it shows, so the result can be null and callers must
    // check it. Fetch the component again after the rows change instead of keeping an old pointer.
    RowComponent* rowComponent (LoudnessChannelArrangementManager& m, int row)
    {
        return dynamic_cast<RowComponent*> (m.getList().getComponentForRowNumber (row));
    }

    Loudness engine;
    LoudnessInterfaceManager links;
    ScriptedDialogs script;
};

TEST_F (ChannelArrangementManagerTest, RowsAndLabelsFollowTheLayoutTheOverrideAndTheDefaults)
{
    engine.setChannelSet (juce::AudioChannelSet::create5point1());
    auto m = makeManager();
    // Stops the test on a wrong count, because the lines below index the rows.
    ASSERT_EQ (m->getChannelCount(), 6);
    EXPECT_EQ (m->getChannelLabel (2), "Channel 3 - Centre");
    EXPECT_EQ (m->getRows()[2].type, (int) juce::AudioChannelSet::centre);
    EXPECT_TRUE (m->getRows()[2].enabled);
    EXPECT_FALSE (m->getButton ("Clear Override").isEnabled());

    // An override of two rows: the other four channels are Auto with P, S and M off.
    engine.setArrangementChannels ({ { 0, true, true, false }, { 0, false, false, true } });
    m->refreshFromEngine();
    // Type 0 is Auto. The override's two rows come first and four rows that are off fill the list
    // up to the six channels of 5.1: a short override does not shorten the list.
    const ChannelRows expected { { 0, true, true, false }, { 0, false, false, true }, { 0, false, false, false }, { 0, false, false, false }, { 0, false, false, false }, { 0, false, false, false } };
    EXPECT_EQ (m->getRows(), expected);
    EXPECT_TRUE (m->getButton ("Clear Override").isEnabled());

    // Layout unknown, no override, no default: every channel of the bus is Auto and processed.
    engine.clearArrangement();
    engine.setChannelSet (std::nullopt);
    // With the channel set unknown, the count can come just from the 3 channels given here.
    engine.prepareToPlay (256, 3, 3, 48000.0);
    m->refreshFromEngine();
    // A default ChannelRow is Auto and processed, unlike the rows that fill up a short override,
    // which are off.
    EXPECT_EQ (m->getRows(), ChannelRows (3, ChannelRow {}));
    EXPECT_EQ (m->getChannelLabel (0), "Channel 1");
}

TEST_F (ChannelArrangementManagerTest, TypeChoicesEndWithOneDiscreteChoicePerChannel)
{
    engine.setChannelSet (juce::AudioChannelSet::discreteChannels (8));
    auto m = makeManager();
    const auto& choices = m->getTypeChoices();
    // Auto and the eight discrete choices already make 9, so more than 9 means that named speaker
    // types are offered too.
    ASSERT_GT (choices.size(), 9u);
    EXPECT_EQ (choices.front(), std::make_pair (0, juce::String ("Auto")));
    EXPECT_EQ (choices[1].second, juce::AudioChannelSet::getChannelTypeName (juce::AudioChannelSet::left));

    juce::StringArray discrete;
    for (const auto& [type, name] : choices)
    {
        EXPECT_NE (name, "Unknown");
        EXPECT_FALSE (name.isEmpty());
        // JUCE numbers discrete channels from 128, so type 128 + n is named "Discrete n+1" and
        // channel 8 has type 135.
        if (type >= 128)
            discrete.add (juce::String (type) + "=" + name);
    }
    EXPECT_EQ (discrete.joinIntoString (","), "128=Discrete 1,129=Discrete 2,130=Discrete 3,131=Discrete 4,"
                                              "132=Discrete 5,133=Discrete 6,134=Discrete 7,135=Discrete 8");
    EXPECT_EQ (m->getChannelLabel (7), "Channel 8 - Discrete 8");

    // No channel at all still offers the first discrete choice; the default buttons are off.
    engine.setChannelSet (juce::AudioChannelSet::disabled());
    m->refreshFromEngine();
    EXPECT_EQ (m->getChannelCount(), 0);
    EXPECT_EQ (m->getTypeChoices().back(), std::make_pair (128, juce::String ("Discrete 1")));
    EXPECT_FALSE (m->getButton ("Save Default (Count)").isEnabled());
    // No answer is queued here, so a question would find none to take.
    m->saveDefault (false); // no rows: no question
    script.expectAllAnswered();
}

TEST_F (ChannelArrangementManagerTest, RowEditsSetTheOverrideAndRefillsDoNot)
{
    engine.setChannelSet (juce::AudioChannelSet::stereo());
    auto m = makeManager();
    // The list needs a size before it creates row components.
    m->setBounds (0, 0, 900, 520);
    auto* second = rowComponent (*m, 1);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->getLabel().getText(), "Channel 2 - Right");
    // A ComboBox keeps id 0 for "nothing selected", so the box uses type + 1 and Auto gets id 1.
    EXPECT_EQ (second->getTypeBox().getSelectedId(), (int) juce::AudioChannelSet::right + 1);

    // A new channel count refills the type boxes: no override appears, now or later.
    engine.setChannelSet (juce::AudioChannelSet::create5point1());
    m->refreshFromEngine();
    // Gives late change messages from the refilled boxes time to arrive; without the wait, an
    // override they caused would appear after the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (engine.getArrangementOverride().has_value());
    EXPECT_FALSE (m->getButton ("Clear Override").isEnabled());

    // A click on "M" of channel 2 and a type choice are edits: they become the override.
    auto* row = rowComponent (*m, 1);
    ASSERT_NE (row, nullptr);
    // triggerClick posts a message instead of clicking at once, so the loop below must run before
    // the override can be read.
    row->getMuteButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_TRUE (engine.getArrangementOverride().has_value());
    EXPECT_TRUE ((*engine.getArrangementOverride())[1].mute);
    EXPECT_TRUE (m->getButton ("Clear Override").isEnabled());
    EXPECT_FALSE (engine.getChannelStates()[1].second) << "the muted channel is silent";

    // Id 133 stands for type 132, which is "Discrete 5". The synchronous notification makes the
    // edit take effect before the call returns, so no message loop is needed.
    row->getTypeBox().setSelectedId (128 + 4 + 1, juce::sendNotificationSync);
    EXPECT_EQ ((*engine.getArrangementOverride())[1].type, 128 + 4);
    EXPECT_EQ (m->getChannelLabel (1), "Channel 2 - Discrete 5");

    // Out-of-range rows are ignored.
    m->setRowSolo (6, true);
    m->setRowSolo (-1, true);
    // Valid rows are 0 to 5, so row 6 is the first one past the end; neither call may add a row.
    EXPECT_EQ (engine.getArrangementOverride()->size(), 6u);

    m->getButton ("Clear Override").triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (engine.getArrangementOverride().has_value());
    EXPECT_FALSE (m->getButton ("Clear Override").isEnabled());
    // Clearing undoes both edits: the type returns from 132 to the layout's right channel, and the
    // mute is gone.
    EXPECT_EQ (m->getRows()[1].type, (int) juce::AudioChannelSet::right);
    EXPECT_FALSE (m->getRows()[1].mute);
}

TEST_F (ChannelArrangementManagerTest, PresetsAndDefaultsAreSavedForEveryInstance)
{
    engine.setChannelSet (juce::AudioChannelSet::create5point1());
    auto m = makeManager();
    EXPECT_EQ (m->getPresetBox().getText(), "Stereo");
    ASSERT_GE (m->getPresetBox().getNumItems(), 4);
    EXPECT_EQ (m->getPresetBox().getItemText (3), "7.1.4 ITU");

    // Loading "Stereo" on 5.1: two rows from the preset, the rest off.
    m->loadSelectedPreset();
    ASSERT_TRUE (engine.getArrangementOverride().has_value());
    // The preset gives rows 0 and 1; row 2, the centre of the 5.1 layout, has no preset row and is
    // switched off.
    EXPECT_EQ (m->getRows()[0].type, (int) juce::AudioChannelSet::left);
    EXPECT_FALSE (m->getRows()[2].enabled);

    // Saved as "Stereo": listed after the built-in one, which stays selected.
    script.textAnswers.push_back (juce::String ("Stereo"));
    m->savePreset();
    EXPECT_EQ (m->getPresetBox().getNumItems(), 5);
    EXPECT_EQ (m->getPresetBox().getItemText (4), "Stereo");
    // Checked by index because two entries now read "Stereo", and the text could not tell them
    // apart.
    EXPECT_EQ (m->getPresetBox().getSelectedItemIndex(), 0);

    // The same name again asks before replacing; an empty name or a cancel saves nothing.
    script.textAnswers.push_back (juce::String ("Stereo"));
    // Replacing takes two answers, the name and then the confirmation. The number of entries stays
    // at 5 because the old preset is replaced, not joined by a second one.
    script.confirmAnswers.push_back (true);
    m->savePreset();
    script.textAnswers.push_back (juce::String());
    m->savePreset();
    // std::nullopt is a cancelled dialog, while the empty string above is one accepted without a
    // name.
    script.textAnswers.push_back (std::nullopt);
    m->savePreset();
    EXPECT_EQ (m->getPresetBox().getNumItems(), 5);

    // Defaults ask naming the count; the default reaches a new instance through the settings file.
    script.confirmAnswers.push_back (false);
    m->saveDefault (false);
    script.confirmAnswers.push_back (true);
    m->saveDefault (false);
    // The three questions are the preset replacement, the declined default and the accepted
    // default. Index 1 is the declined one: a question is recorded whatever its answer.
    ASSERT_EQ (script.confirmations.size(), 3);
    EXPECT_EQ (script.confirmations[1], "Save as default?: Save the current arrangement as the default for 6 channels? [OK]");

    // Made after the save, so it can find the default among the stored settings.
    Loudness other;
    const auto stored = other.getDefaultArrangement (6);
    ASSERT_TRUE (stored.has_value());
    // The stored default has all six rows, including the four that are off, not just the two from
    // the preset.
    EXPECT_EQ (*stored, m->getRows());
    EXPECT_EQ (other.getUserArrangementPresets().size(), 1);
    script.expectAllAnswered();
}

TEST_F (ChannelArrangementManagerTest, WindowShowsThePresetRowHeadersRowsAndButtons)
{
    engine.setChannelSet (juce::AudioChannelSet::create5point1());
    LoudnessChannelArrangementManagerHolder holder (links, engine.getLookAndFeelManager());
    EXPECT_EQ (holder.getName(), "Channel Arrangement");
    ASSERT_NE (holder.getContentComponent(), nullptr);
    EXPECT_EQ (holder.getContentComponent()->getWidth(), LoudnessChannelArrangementManager::defaultWidth);
    EXPECT_EQ (holder.getContentComponent()->getHeight(), LoudnessChannelArrangementManager::defaultHeight);

    auto& m = holder.getManager();
    // An edit made before the snapshot, so that the picture shows a soloed row.
    m.setRowSolo (1, true);
    auto* row = rowComponent (m, 2);
    ASSERT_NE (row, nullptr);

    // Row geometry inside a row of width w: P, S and M at the right end, the type box between.
    const int w = row->getWidth();
    // P spans w - 141 to w - 97, and S starts 5 pixels later at w - 92. The type box ends at w -
    // 146, again 5 pixels before P, so a change to one button's width or position moves the
    // others' numbers too.
    EXPECT_EQ (row->getProcessButton().getBounds(), juce::Rectangle<int> (w - 141, 1, 44, 28));
    EXPECT_EQ (row->getSoloButton().getX(), w - 92);
    EXPECT_EQ (row->getMuteButton().getBounds().getRight(), w - 4);
    EXPECT_EQ (row->getTypeBox().getRight(), w - 4 - 142);
    EXPECT_EQ (row->getLabel().getBounds(), juce::Rectangle<int> (4, 1, 170, 28));
    EXPECT_EQ (m.getButton ("Save Default (All)").getRight(), m.getList().getRight());
    EXPECT_LT (m.getList().getBottom(), m.getButton ("Clear Override").getY());

    const auto image = holder.createComponentSnapshot (holder.getLocalBounds());
    // Checks that the picture could be saved; its contents are not compared with anything.
    EXPECT_TRUE (qel_test::saveScreenshot (image, "channel-arrangement-manager.png"));
}

TEST_F (ChannelArrangementManagerTest, WithoutADeviceTheRowsAreTheMainBusLayoutOrANoteSaysWhy)
{
    // The standalone application before an audio device runs: the processor's buses exist, the
    // engine is not prepared.
    LoudnessAudioProcessor processor ("QELTonlane");
    // Separate links, because those of the fixture name no processor.
    LoudnessInterfaceManager processorLinks;
    LoudnessInterfaceLinks l;
    l.engine = &processor.getLoudness();
    l.lookAndFeelManager = processor.getLoudness().getLookAndFeelManager();
    // This link lets the window ask for the main bus while the engine has no channels of its own.
    l.processor = &processor;
    processorLinks.setInterfaces (l.normalised());

    LoudnessChannelArrangementManagerHolder holder (processorLinks, l.lookAndFeelManager);
    auto& m = holder.getManager();
    // The engine is not prepared yet, so these two rows can come just from the processor's stereo
    // bus.
    ASSERT_EQ (m.getChannelCount(), 2);
    EXPECT_EQ (m.getChannelLabel (0), "Channel 1 - Left");
    EXPECT_EQ (m.getChannelLabel (1), "Channel 2 - Right");
    EXPECT_EQ (m.getRows()[1].type, (int) juce::AudioChannelSet::right);
    EXPECT_TRUE (m.getRows()[0].enabled);
    EXPECT_EQ (m.getNote(), "No audio device yet: these are the channels of the main bus (Stereo).");
    // Rows taken from the bus are enough to save a default for their count; no running device is
    // needed.
    EXPECT_TRUE (m.getButton ("Save Default (Count)").isEnabled());
    auto* row = rowComponent (m, 1);
    ASSERT_NE (row, nullptr);
    EXPECT_EQ (row->getLabel().getText(), "Channel 2 - Right");
    EXPECT_TRUE (qel_test::saveScreenshot (holder.createComponentSnapshot (holder.getLocalBounds()),
                                           "channel-arrangement-manager-no-device.png"));

    // A device prepares the engine: its channels, and no note.
    processor.getLoudness().prepareToPlay (256, 3, 3, 48000.0);
    // Three channels now replace the bus's two: once the engine is prepared, its count wins over
    // the bus layout and the note goes away.
    m.refreshFromEngine();
    EXPECT_EQ (m.getChannelCount(), 3);
    EXPECT_TRUE (m.getNote().isEmpty()) << m.getNote();

    // Without a processor to ask and no device, no rows, and the note says when they come.
    auto bare = makeManager();
    // The fixture's engine was not prepared in this test and its links have no processor, so
    // neither source can give a row.
    EXPECT_EQ (bare->getChannelCount(), 0);
    EXPECT_EQ (bare->getNote(), "The channels appear when an audio device is chosen.");
}
