/*
 * Checks the menus built by LoudnessPanelMenus without the full editor: their entries, ticks and
 * actions, the spectrum peak reset, the hit test for right clicks, and where a menu is attached.
 * Most tests set engine parameters, build a menu, read its items through the fixture's helpers and
 * call an item's action directly in place of a click. Ticks are fixed when a menu is built,
 * whereas actions work on the engine at the time they run, so parameters have to be set before the
 * menu is created. The last test opens real menus through a tab page.
 */
#include "ManagersFixture.h"

#include "GuiComponentManager/GuiComponentManager.h"
#include "LoudnessGuiTab/LoudnessGuiTab.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessPanelMenus/LoudnessPanelMenus.h"

#include <cmath>

using Menus = LoudnessPanelMenus;

class PanelMenus : public ManagersFixture
{
protected:
    // Built after the base class members, so the scratch home is already in place when the engine
    // starts.
    Loudness engine;
    // Counts the calls of the reset callback that visualizer() passes to the menu.
    int resets = 0;
    // Builds a new menu from the engine's current values on each call, so a later call sees
    // parameters changed in between.
    juce::PopupMenu visualizer()
    {
        return Menus::createVisualizerMenu (engine, [this] { ++resets; });
    }
};

TEST_F (PanelMenus, VisualizerMenuListsItsEntriesWithTheParametersTicks)
{
    // The value is the position in the submenu: 3 is "Target over Source", counting from "None" at
    // 0.
    engine.setInt (PluginParamInt::layoutTargetMode, 3, false, nullptr);
    engine.setBool (PluginParamBool::showContour, true, false, nullptr);
    engine.setBool (PluginParamBool::showAxisLines, false, false, nullptr);
    engine.setBool (PluginParamBool::showSpectrumPeak, false, false, nullptr);

    const auto menu = visualizer();
    EXPECT_EQ (textsOf (menu), juce::StringArray ({ "Source panel", "Target panel", "Output panel", "Raster type",
                                                    "Raster orientation", "Show contour", "Show peak meter",
                                                    "Show axis labels", "Show axis lines", "Show alt axis labels",
                                                    "Show alt axis lines", "Show spectrum peak", "Reset spectrum peak" }));

    const auto target = itemNamed (menu, "Target panel");
    ASSERT_NE (target.subMenu, nullptr);
    EXPECT_TRUE (target.isEnabled);
    EXPECT_EQ (textsOf (*target.subMenu), juce::StringArray ({ "None", "Auto", "Target only", "Target over Source", "Target over Output" }));
    // These copies keep their actions, so one of them can be chosen further down.
    const auto targetItems = itemsOf (*target.subMenu);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (targetItems[(size_t) i].isTicked, i == 3) << i;

    EXPECT_EQ (textsOf (*itemNamed (menu, "Source panel").subMenu),
               juce::StringArray ({ "None", "Auto", "Source only", "Source over Target", "Source over Output" }));
    EXPECT_EQ (textsOf (*itemNamed (menu, "Output panel").subMenu),
               juce::StringArray ({ "None", "Auto", "Output only", "Output over Source", "Output over Target" }));
    EXPECT_EQ (textsOf (*itemNamed (menu, "Raster type").subMenu), juce::StringArray ({ "None", "Histogram: Spectral" }));
    EXPECT_EQ (textsOf (*itemNamed (menu, "Raster orientation").subMenu), juce::StringArray ({ "Vertical", "Horizontal" }));

    EXPECT_TRUE (itemNamed (menu, "Show contour").isTicked);
    EXPECT_FALSE (itemNamed (menu, "Show axis lines").isTicked);
    const auto reset = itemNamed (menu, "Reset spectrum peak");
    EXPECT_FALSE (reset.isEnabled) << "greyed while the peak is hidden";
    EXPECT_FALSE (reset.isTicked);

    // Choosing a value sets it; a toggle flips the value current when it is chosen.
    targetItems[1].action();
    EXPECT_EQ (engine.getInt (PluginParamInt::layoutTargetMode), 1);
    engine.setBool (PluginParamBool::showContour, false, false, nullptr); // automation while the menu is open
    // The menu was built with the contour on and the parameter has since gone off. Flipping the
    // current value gives on; flipping the one from build time would give off.
    itemNamed (menu, "Show contour").action();
    EXPECT_TRUE (engine.getBool (PluginParamBool::showContour));
}

TEST_F (PanelMenus, AValueOutsideTheListTicksNothing)
{
    // Sizes double from 128, so index 5 is 128 * 32 = 4096, the sixth entry.
    engine.setInt (PluginParamInt::fftWindowSize, 5, false, nullptr);
    const auto fft = Menus::createFFTMenu (engine);
    EXPECT_EQ (textsOf (fft), juce::StringArray ({ "FFT window type", "FFT window size" }));
    EXPECT_EQ (textsOf (*itemNamed (fft, "FFT window type").subMenu), juce::StringArray ({ "Rect", "Hann", "Hamming", "Blackman", "Kaiser" }));
    const auto sizes = itemNamed (fft, "FFT window size");
    EXPECT_EQ (textsOf (*sizes.subMenu), juce::StringArray ({ "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536" }));
    EXPECT_TRUE (itemsOf (*sizes.subMenu)[5].isTicked);

    const auto contour = Menus::createContourMenu (engine);
    const auto ballistics = itemNamed (contour, "Ballistics type");
    EXPECT_EQ (textsOf (*ballistics.subMenu), juce::StringArray ({ "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" }));

    // A stored value past the listed ones ticks nothing.
    engine.setInt (PluginParamInt::rasterType, 7, false, nullptr);
    // Makes sure the engine kept 7 as it is. Had it been limited to the two listed types, an entry
    // could rightly be ticked.
    ASSERT_EQ (engine.getInt (PluginParamInt::rasterType), 7);
    // itemsOf() returns copies, so the loop does not depend on the temporary menu and submenu it
    // was given.
    for (const auto& item : itemsOf (*itemNamed (visualizer(), "Raster type").subMenu))
        EXPECT_FALSE (item.isTicked) << item.text;
}

TEST_F (PanelMenus, ShowingOrHidingTheSpectrumPeakClearsEveryHeldPeak)
{
    auto& store = engine.getHistory().spectrumStore;
    ASSERT_TRUE (store.prepare (2, 8, 1, 256, 1, 5.0));
    const std::vector<float> loud (store.getBinCount(), 3.0f);

    // Puts a peak of 3 into the bins of both channels in four rows, so that a reset has something
    // to clear.
    const auto holdEverywhere = [&] {
        for (int row = 0; row < 4; ++row)
            for (int channel = 0; channel < 2; ++channel)
                store.holdPeaks (channel, row, loud.data(), 1.0f);
    };
    // A cleared bin holds minus infinity. A finite value or NaN fails the isinf test, and plus
    // infinity fails the comparison with 0. Rows for which the store has no peak are skipped.
    const auto allCleared = [&] {
        for (int row = 0; row < 4; ++row)
            for (int channel = 0; channel < 2; ++channel)
                if (const float* peak = store.getPeak (channel, row))
                    for (int bin = 0; bin < store.getBinCount(); ++bin)
                        if (! std::isinf (peak[bin]) || peak[bin] > 0.0f)
                            return false;
        return true;
    };

    // Both directions are tried, as switching the peak on must clear old values just as switching
    // it off does.
    for (const bool startsOn : { false, true })
    {
        engine.setBool (PluginParamBool::showSpectrumPeak, startsOn, false, nullptr);
        holdEverywhere();
        // Proves that the peaks were really held; otherwise the check after the action would pass
        // without a reset.
        ASSERT_FALSE (allCleared());
        // This menu gets the real reset in place of the counting one, so resets stays at 0 through
        // the loop.
        itemNamed (Menus::createVisualizerMenu (engine, [this] { Menus::resetSpectrumPeaks (engine); }), "Show spectrum peak").action();
        EXPECT_EQ (engine.getBool (PluginParamBool::showSpectrumPeak), ! startsOn);
        EXPECT_TRUE (allCleared()) << "switched " << (startsOn ? "off" : "on");
    }

    // Without a visualisation attached the flag still flips and nothing is reset.
    engine.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    // visualizer() passes the counting callback, so this first use takes resets from 0 to 1 and
    // leaves the store alone.
    itemNamed (visualizer(), "Show spectrum peak").action();
    EXPECT_FALSE (engine.getBool (PluginParamBool::showSpectrumPeak));
    EXPECT_EQ (resets, 1) << "the menu calls whatever reset the page gives it";
    // The reset entry is enabled while the peak is shown, so it is switched back on before that
    // entry is used.
    engine.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    itemNamed (visualizer(), "Reset spectrum peak").action();
    EXPECT_EQ (resets, 2);
    // Resetting clears what is held but leaves the parameter on, unlike the toggle above.
    EXPECT_TRUE (engine.getBool (PluginParamBool::showSpectrumPeak));
}

TEST_F (PanelMenus, RightClicksOpenTheMenuOnlyInsideTheArea)
{
    juce::Component viz, render, other;
    // Both components have the same bounds, so a position means the same place whichever of them
    // gets the event.
    viz.setBounds (0, 0, 400, 300);
    render.setBounds (0, 0, 400, 300);
    const juce::Rectangle<float> area (10.5f, 20.5f, 100.0f, 50.0f); // edges round to 10 .. 110 and 20 .. 70

    // One press: the component it lands on, the position within it, the right or left button, and
    // whether the menu should open.
    struct Case
    {
        juce::Component* on;
        juce::Point<float> at;
        bool right;
        bool opens;
    };

    const Case cases[] {
        { &viz, { 10.0f, 20.0f }, true, true },    // first pixel row and column
        { &render, { 60.0f, 40.0f }, true, true }, // the inner render component counts too
        { &viz, { 109.4f, 69.4f }, true, true },   // last pixel
        { &viz, { 110.0f, 40.0f }, true, false },  // just past the right edge
        { &viz, { 60.0f, 70.0f }, true, false },   // just past the bottom edge
        { &viz, { 9.5f, 40.0f }, true, true },     // 9.5 rounds half to even, to 10: the first column
        { &viz, { 60.0f, 40.0f }, false, false },  // a left click
        { &other, { 60.0f, 40.0f }, true, false }, // another component
    };

    for (const auto& c : cases)
    {
        const auto mods = juce::ModifierKeys (c.right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
        const auto now = juce::Time::getCurrentTime();
        // The component under test is passed as both the event's component and its originator, so
        // the hit test can tell the visualisation and its renderer from others.
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), c.at, mods,
                                  juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, c.on, c.on, now,
                                  c.at, now, 1, false);
        EXPECT_EQ (Menus::isVisualizerMenuPress (e, &viz, &render, area), c.opens) << c.at.toString();
    }

    // Halves round to even: 8.5 -> 8 leaves a left edge at 8, 9.5 -> 10.
    EXPECT_TRUE (Menus::isInsideVisualizationArea ({ 8.5f, 0.0f, 10.0f, 10.0f }, { 8.0f, 5.0f }));
    // The left edge goes to 10 while the point's 9.4 goes to 9, one pixel outside.
    EXPECT_FALSE (Menus::isInsideVisualizationArea ({ 9.5f, 0.0f, 10.0f, 10.0f }, { 9.4f, 5.0f }));
    // An empty area contains no point, not even its own corner.
    EXPECT_FALSE (Menus::isInsideVisualizationArea ({}, { 0.0f, 0.0f }));
}

TEST_F (PanelMenus, MenusWithATargetHangOffTheNearestPageWithoutOneAtTheMouse)
{
    GuiComponentManager page;
    juce::Component group, button, loose;
    page.addAndMakeVisible (group);
    group.addAndMakeVisible (button);

    // The button's direct parent is a plain group, which is passed over in favour of the page
    // above it.
    EXPECT_EQ (Menus::getPopupMenuOptions (page, &button).getParentComponent(), &page);
    EXPECT_EQ (Menus::getPopupMenuOptions (page, &button).getTargetComponent(), &button);
    EXPECT_EQ (Menus::getPopupMenuOptions (page, &loose).getParentComponent(), &page) << "no parent: the page";
    juce::Component plainParent;
    plainParent.addAndMakeVisible (loose);
    // There is no page above this target, so its plain parent is used and not the page passed in.
    EXPECT_EQ (Menus::getPopupMenuOptions (page, &loose).getParentComponent(), &plainParent);
    // Without a target the menu still belongs to the page, but no target component is set.
    EXPECT_EQ (Menus::getPopupMenuOptions (page, nullptr).getParentComponent(), &page);
    EXPECT_EQ (Menus::getPopupMenuOptions (page, nullptr).getTargetComponent(), nullptr);
}

// A tab page with its menu triggers in reach.
struct MenuPage : LoudnessGuiTab
{
    using LoudnessGuiTab::triggerContourPopupMenu;
    using LoudnessGuiTab::triggerFFTPopupMenu;
    using LoudnessGuiTab::triggerSnapshotsPopupMenu;
    using LoudnessGuiTab::triggerVisualizerPopupMenu;
};

// The tab pages' settings buttons open their menus through the page.
TEST_F (PanelMenus, PageTriggersOpenTheirMenusOnlyWithAnEngine)
{
    MenuPage page;
    page.setBounds (0, 0, 400, 300);

    using Trigger = void (LoudnessGuiTab::*) (juce::Component*);
    // The using declarations in MenuPage make these names accessible. The functions remain members
    // of LoudnessGuiTab, hence the pointer type.
    const Trigger triggers[] { &MenuPage::triggerFFTPopupMenu, &MenuPage::triggerSnapshotsPopupMenu,
                               &MenuPage::triggerVisualizerPopupMenu, &MenuPage::triggerContourPopupMenu };

    // Whether the trigger opened a menu (a modal component), counted at once.
    auto opens = [&page] (Trigger trigger) {
        auto& modal = *juce::ModalComponentManager::getInstance();
        const int before = modal.getNumModalComponents();
        (page.*trigger) (nullptr);
        const bool opened = modal.getNumModalComponents() > before;
        // Closes the menu and lets the message loop run for 20 ms, so that it does not count
        // towards the next trigger.
        juce::PopupMenu::dismissAllActiveMenus();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return opened;
    };

    // The page has not been given any links so far, so the triggers must return without opening a
    // menu.
    for (const auto trigger : triggers)
        EXPECT_FALSE (opens (trigger)) << "no engine yet";

    LoudnessInterfaceManager links;
    LoudnessInterfaceLinks l;
    l.engine = &engine;
    l.lookAndFeelManager = engine.getLookAndFeelManager();
    links.setInterfaces (l.normalised());
    // Registering the page is what brings it the engine; the same triggers then open their menus.
    links.addObserver (page);

    for (const auto trigger : triggers)
        EXPECT_TRUE (opens (trigger));

    // The page is taken off the list while both objects still exist; links is destroyed before
    // page, as it was declared later.
    links.removeObserver (page);
}
