/*
 * Drives the editor's preset browser, manager windows and visualiser menu through the controls and
 * calls that open them, then checks what the page and the engine hold afterwards. The tests share
 * the fixture's editor and engine: standard() gives the page, and settle() runs after a click or a
 * choice so that its effects have landed before they are checked. The name a manager would ask a
 * person for is supplied by replacing its askText function before saveCurrent() is called. Page
 * references and window pointers belong to one editor and end with it.
 */
#include "editor/EditorFixture.h"

#include "LoudnessChannelArrangementManagerHolder/LoudnessChannelArrangementManagerHolder.h"
#include "LoudnessPresetBrowser/LoudnessPresetBrowser.h"
#include "LoudnessPresetManager/LoudnessPresetManager.h"
#include "LoudnessPresetManagerHolder/LoudnessPresetManagerHolder.h"
#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "support/Screenshots.h"

// The preset browser and the manager windows as the editor opens them.
class PresetWindows : public EditorWithScratchHome
{
};

TEST_F (PresetWindows, PresetButtonOpensTheBrowserBelowItAndAClickLoadsThePreset)
{
    auto& gui = standard();
    auto* browser = gui.getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    EXPECT_FALSE (browser->isVisible());
    ASSERT_NE (gui.getPresetButton(), nullptr);

    gui.getPresetButton()->triggerClick();
    settle();
    ASSERT_TRUE (browser->isVisible());
    // The browser component covers the whole page; the panel inside it is what gets placed
    // relative to the button.
    EXPECT_EQ (browser->getBounds(), gui.getLocalBounds());
    // The area is computed in page coordinates, so the button's bounds are first converted from
    // those of its parent.
    const auto button = gui.getLocalArea (gui.getPresetButton()->getParentComponent(), gui.getPresetButton()->getBounds());
    EXPECT_EQ (browser->getPanelArea(), LoudnessGuiStandard::presetBrowserArea (gui.getWidth(), gui.getHeight(), button));

    const auto* presetCombo = gui.getPresetComboBox();
    ASSERT_NE (presetCombo, nullptr);
    EXPECT_EQ (browser->getNumFilteredRows(), presetCombo->getNumItems());
    EXPECT_TRUE (qel_test::saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-preset-browser.png"));

    // The browser's ids are the selector's ids as text: activating "3" has to leave the combo box
    // on id 3.
    browser->selectItemById ("3");
    browser->activateSelectedItem (true);
    settle();
    EXPECT_FALSE (browser->isVisible());
    EXPECT_EQ (presetCombo->getSelectedId(), 3);
}

TEST_F (PresetWindows, ManagerWindowsOpenOncePerKindAndCloseOnTheirButtonOrWithTheEditor)
{
    auto& gui = standard();
    ASSERT_NE (gui.getPresetManagerButton(), nullptr);
    gui.getPresetManagerButton()->triggerClick();
    settle();

    auto* window = dynamic_cast<LoudnessPresetManagerHolder*> (gui.getManagerWindow (LoudnessGuiStandard::presetManagerWindow));
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Preset Manager");

    // A preset saved in the manager reaches the top bar's selector and the browser.
    auto& manager = window->getManager();
    // The stub returns the name at once, so saveCurrent() completes with "Mine" and the selector
    // can be checked straight after it.
    manager.getDialogs().askText = [] (const PluginDialogs::TextQuestion&) { return std::optional<juce::String> ("Mine"); };
    manager.saveCurrent();
    const auto* presetCombo = gui.getPresetComboBox();
    bool listed = false;
    for (int i = 0; i < presetCombo->getNumItems(); ++i)
        listed = listed || presetCombo->getItemText (i) == "Mine";
    EXPECT_TRUE (listed);
    EXPECT_EQ (presetCombo->getText(), "Mine") << "the settings just saved are that preset";
    EXPECT_EQ (gui.getPresetButton()->getButtonText(), "Mine");
    gui.openPresetBrowser();
    gui.getPresetBrowser()->getSearchField().setText ("Mine", true);
    settle();
    EXPECT_EQ (gui.getPresetBrowser()->getNumFilteredRows(), 1);
    gui.getPresetBrowser()->closeBrowser();

    gui.openThemeManager();
    gui.openManagerWindow (LoudnessGuiStandard::channelArrangementWindow);
    ASSERT_NE (gui.getManagerWindow (LoudnessGuiStandard::themeManagerWindow), nullptr);
    EXPECT_EQ (gui.getManagerWindow (LoudnessGuiStandard::themeManagerWindow)->getName(), "Theme Manager");
    EXPECT_NE (dynamic_cast<LoudnessChannelArrangementManagerHolder*> (
                   gui.getManagerWindow (LoudnessGuiStandard::channelArrangementWindow)),
               nullptr);

    // Closing through the button also makes the page forget the window, so the pointer is not used
    // again below.
    window->closeButtonPressed();
    EXPECT_EQ (gui.getManagerWindow (LoudnessGuiStandard::presetManagerWindow), nullptr);

    // The editor closes with two windows open: they go with it and leave no observer behind.
    const int before = editor->getNumObserverEntries();
    // The theme manager and the channel arrangement are still open here. The check is a lower
    // bound, so further entries do not matter.
    EXPECT_GE (before, 2);
    // This ends the page behind gui as well, which is why the last check asks standard() for the
    // new one.
    editor.reset();
    openEditor();
    EXPECT_EQ (standard().getManagerWindow (LoudnessGuiStandard::themeManagerWindow), nullptr);
}

TEST_F (PresetWindows, RightClickInsideTheVisualisationAreaOpensTheVisualiserMenu)
{
    settle();
    auto* viz = standard().getVisualization();
    ASSERT_NE (viz, nullptr);
    const auto area = viz->getVizRect();
    ASSERT_FALSE (area.isEmpty());

    // Sends one press at a point in the visualisation's coordinates and tells whether a menu
    // opened, judged by a rise in the number of modal components.
    auto press = [&] (juce::Point<float> at, bool right) {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                                  juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier
                                                            : juce::ModifierKeys::leftButtonModifier),
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, viz, viz, now, at,
                                  now, 1, false);
        // Counted at once: a menu closes itself when another program on the shared test display
        // takes the focus.
        auto& modal = *juce::ModalComponentManager::getInstance();
        const int before = modal.getNumModalComponents();
        // The handler is called directly with the visualisation as the event's component, so the
        // result does not depend on where the real pointer is.
        standard().mouseDown (e);
        const bool opened = modal.getNumModalComponents() > before;
        // The menu is closed and the queue drained, so that the next press starts its count
        // without it.
        juce::PopupMenu::dismissAllActiveMenus();
        settle();
        return opened;
    };

    EXPECT_TRUE (press (area.getCentre(), true));
    EXPECT_FALSE (press (area.getCentre(), false));
    // One pixel beyond the bottom right corner is outside the area, so even a right click opens
    // nothing.
    EXPECT_FALSE (press (area.getBottomRight() + juce::Point<float> (1.0f, 1.0f), true));
}

TEST_F (PresetWindows, PickingAThemeInTheThemeManagerChangesColoursOnly)
{
    auto& gui = standard();
    gui.openThemeManager();
    auto* window = dynamic_cast<LoudnessPresetManagerHolder*> (gui.getManagerWindow (LoudnessGuiStandard::themeManagerWindow));
    ASSERT_NE (window, nullptr);
    auto& manager = window->getManager();

    // A theme saved now holds every host-exposed parameter, processing ones included.
    manager.getDialogs().askText = [] (const PluginDialogs::TextQuestion&) { return std::optional<juce::String> ("Saved"); };
    manager.saveCurrent();
    // A newly saved theme is appended, so it is the last row; the name check below confirms that
    // before the row is used.
    const int row = manager.getItems().size() - 1;
    ASSERT_EQ (manager.getItems()[row]["name"].toString(), "Saved");
    auto* floats = manager.getItems()[row]["parametersFloat"].getDynamicObject();
    ASSERT_NE (floats, nullptr);
    ASSERT_GT (floats->getProperties().size(), 12);

    // Change a processing parameter and a colour, then pick the saved theme: only the colour returns.
    const int processing = 0, colour = 50;
    const float savedColour = engine().getFloat (colour);
    // Both new values are picked to differ from the current ones: a parameter at 1 goes to 0 and
    // anything else to 1, a colour at 0.5 goes to 0.25 and anything else to 0.5. Without a real
    // change the final checks would prove nothing.
    engine().setFloat (processing, false, nullptr, engine().getFloat (processing) == 1.0f ? 0.0f : 1.0f);
    engine().setFloat (colour, false, nullptr, savedColour == 0.5f ? 0.25f : 0.5f);
    // Read back from the engine, so the last check compares with what was really stored.
    const float changedProcessing = engine().getFloat (processing);

    // loadSelected() works on the list's selection, so the row has to be selected first.
    manager.getList().selectRow (row);
    manager.loadSelected();
    settle();
    EXPECT_EQ (engine().getFloat (colour), savedColour);
    EXPECT_EQ (engine().getFloat (processing), changedProcessing);
}
