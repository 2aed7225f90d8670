// The editor as the host sees it: its size, its header row, its shortcuts, the posted commands,
// and the way controls and parameters follow each other.

#include "EditorFixture.h"

#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"

#include "PluginRunMode/PluginRunMode.h"
#include "PluginUiScale/PluginUiScale.h"

#include <atomic>
#include <map>
#include <thread>

namespace
{
constexpr int dryWet = static_cast<int> (PluginParamFloat::dryWet);
constexpr int gainReduction = static_cast<int> (PluginParamFloat::gainReduction);

// Counts what a host parameter reports to the host.
struct HostCounter : juce::AudioProcessorParameter::Listener
{
    explicit HostCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureStarts : gestureEnds); }

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> values { 0 }, gestureStarts { 0 }, gestureEnds { 0 };
};

juce::MouseEvent mouseOn (juce::Component& c, juce::Point<float> at, juce::Point<float> down, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods.withFlags (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, clicks,
                             at != down);
}
} // namespace

TEST_F (EditorFixture, OpensAtTheStoredSizeAndNeverBelowTheMinimum)
{
    EXPECT_EQ (editor->getWidth(), 1024);
    EXPECT_EQ (editor->getHeight(), 576);
    ASSERT_NE (editor->getConstrainer(), nullptr);
    EXPECT_EQ (editor->getConstrainer()->getMinimumWidth(), 1024);
    EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), 576);

    // The processor's remembered size (from a saved state or a last resize) opens the next editor.
    processor->editorWidth = 1300;
    processor->editorHeight = 700;
    openEditor();
    EXPECT_EQ (editor->getWidth(), 1300);
    EXPECT_EQ (editor->getHeight(), 700);

    // The whole tree follows a resize; the standard GUI lays its page out again.
    const int layouts = standard().getPageLayoutCount();
    editor->setSize (1100, 640);
    EXPECT_EQ (gui().getBounds(), juce::Rectangle<int> (0, 0, 1100, 640));
    EXPECT_EQ (standard().getBounds(), gui().getLocalBounds());
    EXPECT_GT (standard().getPageLayoutCount(), layouts);

    // Without a window there is nothing to remember (a host's own window size is not asked for).
    EXPECT_EQ (processor->editorWidth, 1300);

    // An unchanged interface scale with no size leaves everything as it is.
    editor->updateSizeAndScale (-1, -1);
    EXPECT_EQ (editor->getWidth(), 1100);
}

TEST_F (EditorFixture, HeaderRowHoldsItsNamedItemsRightAligned)
{
    const juce::StringArray expected { "File Check ...", "", "Dark mode", "", "A", "B", "C", juce::String::fromUTF8 ("A \xe2\x80\xba B"), "",
                                       "Source label", "Target label", "Output label" };
    const auto& items = gui().getHeaderStrip()->getItems();
    ASSERT_EQ ((int) items.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
    {
        if (expected[i].isEmpty())
        {
            EXPECT_EQ (items[(size_t) i], nullptr) << i;
            continue;
        }
        ASSERT_NE (items[(size_t) i], nullptr) << i;
        auto* button = dynamic_cast<juce::Button*> (items[(size_t) i]);
        const auto name = items[(size_t) i]->getName().isNotEmpty() ? items[(size_t) i]->getName() : button->getButtonText();
        EXPECT_EQ (name, expected[i]);
        EXPECT_EQ (items[(size_t) i]->getParentComponent(), &gui()) << i;
        EXPECT_TRUE (items[(size_t) i]->isVisible()) << i;
    }

    // The File Check button and its gap lead the row; the rest keeps its place at the right.
    EXPECT_EQ (gui().getHeaderStrip()->getTotalWidth(), 415 + items.front()->getWidth() + 8);
    EXPECT_EQ (items.front()->getRight() + 8, items[2]->getX());
    auto* darkSwitch = items[2];
    EXPECT_EQ (darkSwitch, controls().getToggleButton (static_cast<int> (PluginParamBool::preferDark)));
    EXPECT_EQ (darkSwitch->getPosition(), juce::Point<int> (609, 5));
    EXPECT_EQ (items.back()->getRight() + 4, 1024);
    EXPECT_EQ (findNamed (gui(), "Source label")->getBounds(), juce::Rectangle<int> (862, 5, 50, 18));

    // Source, Target and Output wear their theme colours.
    auto* manager = engine().getLookAndFeelManager();
    EXPECT_EQ (dynamic_cast<juce::Label*> (findNamed (gui(), "Target label"))->findColour (juce::Label::textColourId),
               manager->getColour (ThemeSlot::target));

    // Shown full size, the visualisation hides the whole header row; back, it shows again.
    standard().setVisualizationFullscreen (true);
    settle();
    for (auto* item : items)
    {
        if (item != nullptr)
        {
            EXPECT_FALSE (item->isVisible());
        }
    }
    standard().setVisualizationFullscreen (false);
    settle();
    for (auto* item : items)
    {
        if (item != nullptr)
        {
            EXPECT_TRUE (item->isVisible());
        }
    }
}

TEST_F (EditorFixture, ShortcutsToggleTheSnapshotSwitches)
{
    using M = juce::ModifierKeys;
    const int ctrl = M::ctrlModifier, alt = M::altModifier, shift = M::shiftModifier;
    struct Case
    {
        int code, modifiers;
        const char* parameter; // null: not consumed, nothing changes
    };
    const Case cases[] = {
        { '1', ctrl, "snapshotEnableSrc" },
        { '2', ctrl | alt, "snapshotFillTrg" },
        { '2', ctrl | shift, "snapshotShowTrg" },
        { '@', ctrl | shift, "snapshotShowTrg" }, // what X reports for Shift+2 on a US layout
        { juce::KeyPress::numberPad3, ctrl, "snapshotEnableOut" },
        { '3', ctrl | shift, "snapshotShowOut" },
        { '2', ctrl | alt | shift, nullptr },
        { '2', shift, nullptr },
        { '4', ctrl, nullptr },
        { 'z', ctrl, nullptr }, // undo belongs to the standalone application
    };

    for (const auto& c : cases)
    {
        std::array<bool, PluginParams::numBools> before {};
        for (int i = 0; i < PluginParams::numBools; ++i)
            before[(size_t) i] = engine().getBool (i);

        const bool used = editor->keyPressed (juce::KeyPress (c.code, M (c.modifiers), 0));
        EXPECT_EQ (used, c.parameter != nullptr) << c.code << " " << c.modifiers;

        for (int i = 0; i < PluginParams::numBools; ++i)
        {
            const bool expectChange = c.parameter != nullptr && juce::String (LoudnessParams::getBoolParamId (i)) == c.parameter;
            EXPECT_EQ (engine().getBool (i) != before[(size_t) i], expectChange) << LoudnessParams::getBoolParamId (i);
        }
    }
}

TEST_F (EditorFixture, OneDeliveredCommandServesEveryRequestSinceTheLast)
{
    settle();
    const int syncs = standard().getSyncCount();
    const int forwardedSyncs = editor->getForwardedSyncCount();
    const int forwardedRebuilds = editor->getForwardedRebuildCount();

    // Two requests for command 0: the second poster finds the flag set and posts nothing; even a
    // second message that did arrive would find nothing left to do.
    processor->hostPrepared();
    processor->hostPrepared();
    editor->postCommandMessage (LoudnessProcessorEditorBase::synchroniseControls);
    settle();
    EXPECT_EQ (editor->getForwardedSyncCount() - forwardedSyncs, 1);
    EXPECT_EQ (standard().getSyncCount() - syncs, 1);

    // 0 and 1 together: one rebuild (which synchronises), no separate synchronisation.
    processor->hostPrepared();
    processor->audioSourceChanged();
    settle();
    EXPECT_EQ (editor->getForwardedRebuildCount() - forwardedRebuilds, 1);
    EXPECT_EQ (editor->getForwardedSyncCount() - forwardedSyncs, 1);

    // Command 2 is accepted and ignored.
    editor->postCommandMessage (2);
    settle();
    EXPECT_EQ (editor->getForwardedRebuildCount() - forwardedRebuilds, 1);
}

TEST_F (EditorFixture, ParameterChangesOffTheMessageThreadAreSynchronisedOnIt)
{
    settle();
    auto* slider = controls().getSlider (dryWet);
    ASSERT_NE (slider, nullptr);
    const auto commandsBefore = editor->handledCommands;

    // The contour's gain changes on every block: it is marked but asks for nothing.
    std::thread ([this] { engine().setFloat (gainReduction, false, nullptr, -3.5f); }).join();
    EXPECT_TRUE (standard().isFloatMarked (gainReduction));
    settle (100);
    EXPECT_EQ (editor->handledCommands, commandsBefore);

    // Any other change made on another thread reaches the control; however many changes came, they
    // cost one synchronisation while none is pending (a second one only when the first was
    // delivered while the thread still ran).
    constexpr int panelParam = static_cast<int> (PluginParamFloat::panelParam1); // read only by the display
    const int forwarded = editor->getForwardedSyncCount() + editor->getForwardedRebuildCount();
    std::thread ([this] {
        for (int i = 0; i < 200; ++i)
            engine().setFloat (panelParam, false, nullptr, 0.001f * (float) i);
    }).join();
    settle (150);
    EXPECT_NEAR (controls().getSlider (panelParam)->getValue(), 0.199, 1.0e-3);
    const int delivered = editor->getForwardedSyncCount() + editor->getForwardedRebuildCount() - forwarded;
    EXPECT_GE (delivered, 1);
    EXPECT_LE (delivered, 2);
    EXPECT_FALSE (standard().isFloatMarked (panelParam));
}

TEST_F (EditorFixture, AUserDragIsOneGestureAndAutomationIsNotEchoed)
{
    settle();
    auto* host = processor->getHostFloatParameter (dryWet);
    ASSERT_NE (host, nullptr);
    auto* slider = controls().getSlider (dryWet);
    slider->setBounds (0, 0, 120, 120);

    {
        HostCounter counter (*host);
        const juce::Point<float> start (60.0f, 60.0f);
        slider->mouseDown (mouseOn (*slider, start, start, {}));
        for (int dy = 2; dy <= 20; dy += 2)
            slider->mouseDrag (mouseOn (*slider, start.translated (0.0f, (float) dy), start, {}));
        slider->mouseUp (mouseOn (*slider, start.translated (0.0f, 20.0f), start, {}));
        settle();
        EXPECT_EQ (counter.gestureStarts.load(), 1);
        EXPECT_EQ (counter.gestureEnds.load(), 1);
        EXPECT_GT (counter.values.load(), 0);
        EXPECT_LT (slider->getValue(), 100.0);
        EXPECT_EQ (engine().getFloat (dryWet), (float) slider->getValue());
    }

    // Automation from the audio thread moves the control; the editor sends nothing back.
    HostCounter counter (*host);
    std::thread ([host] { host->setValueNotifyingHost (host->convertTo0to1 (37.0f)); }).join();
    settle (100);
    EXPECT_NEAR (slider->getValue(), 37.0, 0.01);
    EXPECT_EQ (counter.values.load(), 1);
    EXPECT_EQ (counter.gestureStarts.load(), 0);
}

TEST_F (EditorFixture, ClosingLeavesNoListenerBehindAndReopeningWorksWithOrWithoutPrepare)
{
    // Created and destroyed again and again, before and after a prepare, as validators do.
    for (int round = 0; round < 6; ++round)
    {
        if (round == 3)
            processor->prepareToPlay (48000.0, 512);
        openEditor();
        settle (5);
        EXPECT_EQ (processor->getNumOpenEditors(), 1);
    }
    editor.reset();
    EXPECT_EQ (processor->getNumOpenEditors(), 0);
    EXPECT_FALSE (engine().editorOpen.load());

    // With every editor gone, parameter changes and engine events reach no GUI (a listener left
    // behind would be called on a destroyed object here).
    for (int i = 0; i < 10; ++i)
        engine().setFloat (dryWet, false, nullptr, (float) i);
    engine().notifyAudioSourceChanged();
    settle();
}

TEST_F (EditorFixture, FilesAreNeverAcceptedByDropAndQueuedOnce)
{
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ "/tmp/a.wav" }));
    editor->queueFilesToOpen ({ "/tmp/take.wav" });
    editor->queueFilesToOpen ({ "/tmp/take.wav", "/tmp/other.wav" });
    EXPECT_EQ (editor->getQueuedFiles(), juce::StringArray ({ "/tmp/take.wav", "/tmp/other.wav" }));
    // (Opening them needs a progress window: the queued command goes with the editor.)
}

TEST_F (EditorFixture, SnapshotSlotsSwitchCopyAndFollowTheActiveSlot)
{
    settle();
    auto* a = gui().getSlotButton (0);
    auto* b = gui().getSlotButton (1);
    auto* c = gui().getSlotButton (2);
    auto* copy = gui().getCopyButton();
    ASSERT_TRUE (a != nullptr && b != nullptr && c != nullptr && copy != nullptr);
    EXPECT_TRUE (a->getToggleState());

    // Each slot keeps its own settings (a new instance starts with all three at the defaults).
    const float initial = engine().getFloat (dryWet);
    engine().setFloat (dryWet, false, nullptr, 40.0f);
    b->triggerClick();
    settle();
    EXPECT_EQ (processor->getActiveState(), 1);
    EXPECT_FLOAT_EQ (engine().getFloat (dryWet), initial);
    EXPECT_EQ (copy->getButtonText(), juce::String::fromUTF8 ("A \xe2\x80\xb9 B"));
    engine().setFloat (dryWet, false, nullptr, 70.0f);
    a->triggerClick();
    settle();
    EXPECT_EQ (processor->getActiveState(), 0);
    EXPECT_FLOAT_EQ (engine().getFloat (dryWet), 40.0f);
    EXPECT_FLOAT_EQ (controls().getSlider (dryWet)->getValue(), 40.0f);
    b->triggerClick();
    settle();
    EXPECT_FLOAT_EQ (engine().getFloat (dryWet), 70.0f);
    a->triggerClick();
    settle();

    // Copy: B becomes A's settings and is selected.
    copy->triggerClick();
    settle();
    EXPECT_EQ (processor->getActiveState(), 1);
    EXPECT_TRUE (b->getToggleState());
    EXPECT_FLOAT_EQ (engine().getFloat (dryWet), 40.0f);

    // C has no partner: the copy button is disabled and keeps its text.
    const auto text = copy->getButtonText();
    c->triggerClick();
    settle();
    EXPECT_FALSE (copy->isEnabled());
    EXPECT_EQ (copy->getButtonText(), text);
}

TEST_F (EditorFixture, TheStandardGuiBuildsItsTabsAndSwitchesPagesFromScratch)
{
    settle();
    auto& gui = standard();
    EXPECT_FALSE (gui.getApplyButton()->isEnabled());
    EXPECT_FALSE (gui.getDiscardButton()->isEnabled());

    const juce::StringArray mainNames { "Contour", "Loudness", "Visualization", "Theme", "Settings", "Update", "About" };
    EXPECT_EQ (gui.getMainTabs()->getTabNames(), mainNames);
    EXPECT_EQ (gui.getLimiterTabs()->getNumTabs(), 6);
    EXPECT_EQ (gui.getLimiterTabs()->getCurrentTabIndex(), 5);
    EXPECT_EQ (gui.getGateTabs()->getTabNames(), juce::StringArray ({ "gate", "comp" }));
    EXPECT_EQ (gui.getLevelerTabs()->getNumTabs(), 5); // the plug-in shows the side-chain page
    EXPECT_EQ (gui.getBallisticsTabs()->getTabNames(), juce::StringArray ({ "COMP", "GATE" }));

    // A page switch moves everything the page does not place far out of view and keeps the
    // visualisation in place; a deselection (-1) changes nothing.
    auto* velocity = gui.getVelocityToggle();
    gui.getMainTabs()->setCurrentTabIndex (5);
    settle();
    EXPECT_EQ (gui.mainTabIndex, 5);
    EXPECT_LT (velocity->getRight(), 0);
    EXPECT_LT (velocity->getBottom(), 0);
    EXPECT_EQ (gui.getVisualization()->getBounds(), gui.getLocalBounds());
    const int layouts = gui.getPageLayoutCount();
    gui.getMainTabs()->currentTabChanged (-1, {});
    EXPECT_EQ (gui.mainTabIndex, 5);
    EXPECT_EQ (gui.getPageLayoutCount(), layouts);

    // Mini mode: no page, the GUI paints its own frame in the theme's highlight colour.
    engine().setBool (PluginParamBool::miniMode, true, false, nullptr);
    settle();
    const auto image = gui.createComponentSnapshot ({ 2, 2, 20, 20 }, false);
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), engine().getLookAndFeelManager()->getHighlightColour().getARGB());
    EXPECT_LT (gui.getMainTabs()->getRight(), 0);
}

namespace
{
// Every component's bounds below root, keyed by its path of names and child indices.
void collectBounds (juce::Component& c, const juce::String& path, std::map<juce::String, juce::Rectangle<int>>& into)
{
    into[path] = c.getBounds();
    int index = 0;
    for (auto* child : c.getChildren())
        collectBounds (*child, path + "/" + juce::String (index++) + ":" + child->getName(), into);
}
} // namespace

TEST_F (EditorWithScratchHome, ChoosingAnotherUiScaleLaysThePageOutAsAnEditorOpenedAtThatScale)
{
    // The choice is saved with the global settings: where they were read before this test (one
    // process running every test), the default goes back into them however this test ends.
    struct RestoreScale
    {
        Loudness& engine;
        ~RestoreScale()
        {
            PluginUiScale::resetScale();
            engine.save();
            juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        }
    } restore { engine() };

    auto* box = dynamic_cast<juce::ComboBox*> (findNamed (*editor, "Scale factor combo box"));
    ASSERT_NE (box, nullptr);
    box->setSelectedId (PluginUiScale::getComboBoxId ("150%"), juce::sendNotificationSync);
    settle();
    ASSERT_FLOAT_EQ (PluginUiScale::getScale(), 1.5f);
    std::map<juce::String, juce::Rectangle<int>> switched, fresh;
    collectBounds (*editor, "editor", switched);

    openEditor();
    settle();
    collectBounds (*editor, "editor", fresh);

    // The same tree, every component where a freshly opened editor puts it (the calibration
    // button above the taller frequency labels, for one).
    EXPECT_EQ (switched.size(), fresh.size());
    for (const auto& [path, bounds] : fresh)
    {
        const auto found = switched.find (path);
        ASSERT_NE (found, switched.end()) << path;
        EXPECT_EQ (found->second, bounds) << path << ": " << found->second.toString() << " after the switch, "
                                          << bounds.toString() << " when opened";
    }
}
