#include "editor/EditorFixture.h"

#include "GuiHeaderStrip/GuiHeaderStrip.h"
#include "LoudnessChannelArrangementManagerHolder/LoudnessChannelArrangementManagerHolder.h"
#include "LoudnessFileCheckWindow/LoudnessFileCheckWindow.h"
#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "PluginFonts/PluginFonts.h"
#include "support/LookAndFeelThemes.h"
#include "support/Screenshots.h"

#include <cmath>

// The controls of the editor that open the File Check window and the channel-arrangement manager.
class EditorDoors : public EditorWithScratchHome
{
protected:
    // The visible button of the GUI with that face text; null when there is none.
    juce::Button* findButton (const juce::String& text)
    {
        for (auto* child : standard().getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                if (button->getButtonText() == text && button->isVisible())
                    return button;
        return nullptr;
    }

    // A real click at the button's centre reaches it: it lies inside the editor's GUI and nothing
    // covers it.
    void expectReachable (juce::Button& button)
    {
        auto& top = gui();
        const auto area = top.getLocalArea (button.getParentComponent(), button.getBounds());
        EXPECT_TRUE (top.getLocalBounds().contains (area)) << area.toString();
        EXPECT_EQ (top.getComponentAt (area.getCentre()), &button);
    }

    void click (juce::Button& button)
    {
        button.triggerClick();
        settle();
    }

    void selectMainTab (int index)
    {
        standard().getMainTabs()->setCurrentTabIndex (index, true);
        settle();
    }
};

TEST_F (EditorDoors, FileCheckButtonInTheHeaderRowOpensOneWindowThatFollowsTheTheme)
{
    auto& gui = standard();
    auto* button = this->gui().getFileCheckButton();
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getButtonText(), "File Check ...");

    // On every page, clear of the tabs and first in the header row, left of the dark-mode switch.
    for (int tab = 0; tab < gui.getMainTabs()->getNumTabs(); ++tab)
    {
        selectMainTab (tab);
        EXPECT_TRUE (button->isVisible()) << "tab " << tab;
        expectReachable (*button);
        const auto* bar = gui.getMainTabs();
        const auto& lastTab = *bar->getTabbedButtonBar().getTabButton (bar->getNumTabs() - 1);
        const auto tabsEnd = this->gui().getLocalArea (&lastTab, lastTab.getLocalBounds()).getRight();
        EXPECT_GT (button->getX(), tabsEnd) << "tab " << tab;
        const auto& header = this->gui().getHeaderStrip()->getItems();
        ASSERT_GE (header.size(), 3u);
        EXPECT_EQ (header[0], button);
        EXPECT_LT (button->getRight(), header[2]->getX()) << "tab " << tab;
        EXPECT_EQ (button->getY(), header[2]->getY());
    }

    selectMainTab (0);
    EXPECT_EQ (gui.getFileCheckWindow(), nullptr);
    click (*button);
    auto* window = gui.getFileCheckWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "QEL File Check");
    EXPECT_TRUE (window->getDialog().getResults().empty());

    // Closing hides it; the next click shows the same window again.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    click (*button);
    EXPECT_EQ (gui.getFileCheckWindow(), window);
    EXPECT_TRUE (window->isVisible());

    // A theme change restyles the window with the page.
    auto& manager = *engine().getLookAndFeelManager();
    auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
    const int before = laf->changeCounter;
    qel_test::applyTheme (manager, qel_test::Theme::light);
    ASSERT_NE (laf->changeCounter, before);
    gui.updatePage();
    EXPECT_EQ (&window->getLookAndFeel(), laf);
    EXPECT_EQ ((int) window->getProperties().getWithDefault ("lookAndFeelChangeCounter", -1), laf->changeCounter);
    const auto shot = window->getDialog().createComponentSnapshot ({ 0, 0, 8, 8 });
    EXPECT_EQ (shot.getPixelAt (4, 4), laf->findColour (juce::ResizableWindow::backgroundColourId));

    // The editor closes with the window open: the window goes with it.
    editor.reset();
}

TEST_F (EditorDoors, ChannelArrangementButtonBesideTheChannelModeOpensTheManager)
{
    auto& gui = standard();
    selectMainTab (0);

    // With one channel chosen the channel box joins the row; the button stays beside both.
    for (const int mode : { 0, 1 })
    {
        engine().setInt (PluginParamInt::channelMode, mode, false, nullptr);
        gui.updatePage();
        settle();

        auto* button = findButton (iconTagToText ("<tune>"));
        ASSERT_NE (button, nullptr) << "mode " << mode;
        expectReachable (*button);
        EXPECT_EQ (button->getTooltip(), "Open Channel Arrangement");
        auto* modeBox = controls().getComboBox ((int) PluginParamInt::channelMode);
        ASSERT_NE (modeBox, nullptr);
        const auto modeArea = gui.getLocalArea (modeBox->getParentComponent(), modeBox->getBounds());
        EXPECT_EQ (modeArea.getY(), button->getY());
        EXPECT_LT (modeArea.getRight(), button->getX());
        EXPECT_GE (modeArea.getWidth(), measureComboBoxTextWidth (*modeBox)) << "the mode's text is not squeezed";
        EXPECT_EQ (button->getWidth(), 60);

        EXPECT_EQ (gui.getManagerWindow (LoudnessGuiStandard::channelArrangementWindow), nullptr);
        click (*button);
        auto* window = dynamic_cast<LoudnessChannelArrangementManagerHolder*> (
            gui.getManagerWindow (LoudnessGuiStandard::channelArrangementWindow));
        ASSERT_NE (window, nullptr) << "mode " << mode;
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getName(), "Channel Arrangement");

        window->closeButtonPressed();
        EXPECT_EQ (gui.getManagerWindow (LoudnessGuiStandard::channelArrangementWindow), nullptr);
    }

    EXPECT_TRUE (qel_test::saveScreenshot (editor->createComponentSnapshot (editor->getLocalBounds()),
                                           "editor-channel-arrangement-button.png"));
}

TEST_F (EditorDoors, ThresholdOverlayLiesOverTheVisualisationAndLetsEveryClickThrough)
{
    settle();
    auto* viz = standard().getVisualization();
    ASSERT_NE (viz, nullptr);
    auto& overlay = viz->getThresholdOverlay();
    EXPECT_EQ (overlay.getParentComponent(), viz);
    EXPECT_EQ (overlay.getComponentID(), "LoudnessThresholdOverlay");
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.getBounds(), viz->getLocalBounds());
    EXPECT_EQ (viz->getIndexOfChildComponent (&overlay), viz->getNumChildComponents() - 1);

    // No point is a grab: a click anywhere in the drawing area reaches the visualisation.
    const auto area = viz->getVizRect();
    ASSERT_FALSE (area.isEmpty());
    for (const auto point : { area.getCentre(), area.getTopLeft() + juce::Point<float> (2.0f, 2.0f) })
        EXPECT_EQ (viz->getComponentAt (point.toInt()), viz);

    // What the overlay would forward lands in the visualisation's own handlers.
    const auto at = area.getCentre().toInt().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent move (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &overlay, &overlay,
                                 now, at, now, 0, false);
    overlay.mouseMove (move);
    EXPECT_EQ (viz->getMousePosition(), at);
    overlay.mouseExit (move);
    EXPECT_FALSE (std::isfinite (viz->getMousePosition().x));
}

// A host may close the editor while a check waits behind its progress window: the window, whose
// dialog is inside that wait, stays until the check has ended and then goes.
TEST_F (EditorDoors, ClosingTheEditorDuringACheckKeepsTheWindowUntilTheCheckEnds)
{
    standard().openFileCheckWindow ({});
    auto* window = standard().getFileCheckWindow();
    ASSERT_NE (window, nullptr);
    const juce::Component::SafePointer<juce::Component> alive (window);

    struct Quiet : LoudnessFileCheckDialog::Progress
    {
        void setStatus (const juce::String&) override {}
        void setProgress (double) override {}
        bool stopRequested() override { return false; }
    };
    bool keptDuringCheck = false;
    window->getDialog().setJobRunner ([&] (const juce::String&, const std::function<void (LoudnessFileCheckDialog::Progress&)>& job) {
        editor.reset();
        keptDuringCheck = alive != nullptr;
        Quiet progress;
        job (progress);
    });

    window->showAndCheckFiles ({ home->folder.getChildFile ("missing.wav").getFullPathName() });
    EXPECT_TRUE (keptDuringCheck);
    ASSERT_NE (alive, nullptr);
    EXPECT_EQ (window->getDialog().getResults().size(), 1u);
    EXPECT_FALSE (window->isVisible());

    for (int i = 0; i < 100 && alive != nullptr; ++i)
        settle (20);
    EXPECT_EQ (alive, nullptr);
}
