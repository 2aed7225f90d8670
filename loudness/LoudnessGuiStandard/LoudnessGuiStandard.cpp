/*
 * Builds the editor's full GUI: it creates the settings controls, tab bars, top bar and plot,
 * fills them from the engine and lays out the page of the chosen tab. managerAttached does the
 * building in a fixed order, and until it sets initialised, updatePage does nothing. Afterwards
 * tab changes, resizes and full-size switches lead to updatePage, which moves the children out of
 * view, lets the page place those it needs and restyles what changed. Edits of latency-deferred
 * parameters run checkPendingSettings and wait for Apply or Discard.
 */
#include "LoudnessGuiStandard/LoudnessGuiStandard.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessAudioProcessorEditor/LoudnessAudioProcessorEditor.h"
#include "LoudnessChannelArrangementManagerHolder/LoudnessChannelArrangementManagerHolder.h"
#include "LoudnessFileCheckWindow/LoudnessFileCheckWindow.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiRanges/LoudnessGuiRanges.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessPanelMenus/LoudnessPanelMenus.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresetBrowser/LoudnessPresetBrowser.h"
#include "LoudnessPresetManagerHolder/LoudnessPresetManagerHolder.h"
#include "LoudnessVisualizationComponent/LoudnessVisualizationComponent.h"
#include "PluginCatalogBrowser/PluginCatalogBrowser.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginUiScale/PluginUiScale.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <cmath>

namespace
{
constexpr int miniModeIndex = static_cast<int> (PluginParamBool::miniMode);
// How far updatePage moves children out of view; half of it is the mark by which it recognises one
// that is already there.
constexpr int offscreenShift = 10000;

// Leveler pages by tab: the plug-in shows all five, the standalone application no side-chain page.
std::vector<int> levelerPageTable()
{
    // Each entry is a page id and its position is the tab index, so the two differ once a page is
    // left out: standalone, page 4 sits on tab 3.
    if (juce::JUCEApplicationBase::isStandaloneApp())
        return { 0, 1, 2, 4 };
    return { 0, 1, 2, 3, 4 };
}

// Indexed by page id, not by tab index.
const char* const levelerPageNames[] = { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "SIDECHAIN", "LOW-LEVEL" };

// A File Check window whose check is still running when the editor closes (a host may close it while
// the progress window waits): its dialog is inside that wait, so the window is hidden and deleted only
// once the check has ended.
class FileCheckWindowKeeper : private juce::Timer
{
public:
    // Takes the window over. The keeper has no owner and goes together with its window once the
    // check is done.
    static void keepUntilIdle (std::unique_ptr<LoudnessFileCheckWindow> window)
    {
        window->setVisible (false);
        new FileCheckWindowKeeper (std::move (window)); // deletes itself
    }

private:
    // Looks every 50 ms whether the dialog is still busy.
    explicit FileCheckWindowKeeper (std::unique_ptr<LoudnessFileCheckWindow> w) : window (std::move (w)) { startTimer (50); }

    void timerCallback() override
    {
        if (window->getDialog().isBusy())
            return;
        stopTimer();
        // Deletes the window as well, on the message thread where JUCE timers run; nothing of this
        // object may be used after this line.
        delete this;
    }

    std::unique_ptr<LoudnessFileCheckWindow> window;
};
} // namespace

//==============================================================================
LoudnessGuiStandard::PageTabs::PageTabs (LoudnessGuiStandard& owner, int& stored, juce::TabbedButtonBar::Orientation o)
    : juce::TabbedComponent (o), gui (owner), storedIndex (stored)
{
}

// storedIndex refers to the GUI's own index for this bar, so the choice is in place when
// updatePage reads it.
void LoudnessGuiStandard::PageTabs::currentTabChanged (int newIndex, const juce::String&)
{
    // Filling a bar selects its first tab, which would overwrite the stored index, and clearTabs
    // in the destructor reports -1; neither is a choice of the user.
    if (building || newIndex == -1)
        return;

    storedIndex = newIndex;
    gui.updatePage();
}

//==============================================================================
LoudnessGuiStandard::LoudnessGuiStandard (LoudnessAudioProcessor& processorToUse) : processor (processorToUse)
{
    // Both add their controls as children of this component; the settings controls and tab bars
    // wait for managerAttached.
    components = std::make_unique<LoudnessGuiComponents> (processor, *this);
    ranges = std::make_unique<LoudnessGuiRanges> (processor, *this);
}

LoudnessGuiStandard::~LoudnessGuiStandard()
{
    // The manager windows observe the editor and call back into this GUI.
    for (auto& window : managerWindows)
        window.reset();
    // A busy window moves to the keeper, which leaves this pointer null, so the reset below does
    // nothing; an idle one is deleted by that reset.
    if (fileCheckWindow != nullptr && fileCheckWindow->getDialog().isBusy())
        FileCheckWindowKeeper::keepUntilIdle (std::move (fileCheckWindow));
    fileCheckWindow.reset();

    stopTimer();
    // The base gives up the controls and the engine its listener before any control is deleted, so
    // that no late callback reaches one.
    setParameterControls (nullptr);
    unregisterListeners();

    if (mouseSource != nullptr)
        mouseSource->removeMouseListener (this);

    // clearTabs calls currentTabChanged with -1, so it runs while the tab objects and the indices
    // they refer to still exist.
    for (auto* tabs : std::initializer_list<PageTabs*> { mainTabs.get(), limiterTabs.get(), gateTabs.get(),
                                                         levelerTabs.get(), ballisticsTabs.get() })
        if (tabs != nullptr)
            tabs->clearTabs();
    ballisticsTabs.reset();
    levelerTabs.reset();
    gateTabs.reset();
    limiterTabs.reset();
    mainTabs.reset();

    presetCombo.reset();
    themeCombo.reset();
    bitsPerPixelCombo.reset();
    for (auto& box : settingsCombos)
        box.reset();

    // The button came from addButton and is not deleted here, so the key listener has to be taken
    // off by hand before the pointer is dropped.
    if (presetButton != nullptr)
        presetButton->removeKeyListener (this);
    applyButton.reset();
    discardButton.reset();
    for (auto& button : colourButtons)
        button.reset();
    velocityToggle.reset();
    presetButton = nullptr;
    presetManagerButton = nullptr;

    presetBrowser.reset();
    visualization.reset();
    tooltipWindow.reset();
    // In reverse order of creation; the range sliders' owner takes its listener off the engine's
    // store as it goes.
    ranges.reset();
    components.reset();
}

//==============================================================================
void LoudnessGuiStandard::registerListeners()
{
    // The flag pairs each registration with one removal, so a repeated call of either method does
    // nothing.
    if (engine == nullptr || listening)
        return;

    // The cast names the base class this list takes. The loudness listeners are a second list, and
    // unregisterListeners has to leave both.
    engine->addListener (static_cast<PluginParamsListener*> (this));
    engine->addLoudnessListener (this);
    listening = true;
}

void LoudnessGuiStandard::unregisterListeners()
{
    if (engine == nullptr || ! listening)
        return;

    engine->removeListener (static_cast<PluginParamsListener*> (this));
    engine->removeLoudnessListener (this);
    listening = false;
}

void LoudnessGuiStandard::interfacesAboutToChange()
{
    // Has to happen while engine still points to the old engine; interfacesChanged then registers
    // with the new one.
    unregisterListeners();
}

void LoudnessGuiStandard::interfacesChanged()
{
    colourPickers.setTargets (engine, lookAndFeelManager);
    registerListeners();
}

void LoudnessGuiStandard::managerDetached (LoudnessInterfaceManager& manager)
{
    // Undoes the addObserver calls of managerAttached; both objects live on until the destructor.
    manager.removeObserver (*components);
    manager.removeObserver (*ranges);
    unregisterListeners();

    // Forgetting the source keeps the destructor from removing the listener a second time.
    if (mouseSource != nullptr)
    {
        mouseSource->removeMouseListener (this);
        mouseSource = nullptr;
    }
}

//==============================================================================
std::unique_ptr<juce::ComboBox> LoudnessGuiStandard::addComboBox (const char* name, const char* emptyText,
                                                                  const char* tooltip)
{
    auto box = std::make_unique<juce::ComboBox> (name);
    box->setScrollWheelEnabled (true);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected (emptyText);
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    box->setTooltip (tooltip);
    // As a child it takes part in updatePage's sweep, so it stays out of view until a page places
    // it.
    addAndMakeVisible (*box);
    return box;
}

void LoudnessGuiStandard::createSettingsComboBoxes()
{
    presetCombo = addComboBox ("Preset combo box", "Presets ...", "Parameter presets");
    presetCombo->setVisible (false); // the preset button stands for it

    themeCombo = addComboBox ("Color scheme combo box", "Color schemes ...", "Theme presets (changes color scheme only)");

    bitsPerPixelCombo = addComboBox ("Bits per pixel combo box", "Default Quality", "Rendering bits per pixel, saved with user scope");
    // Ids start at 1 because JUCE reads 0 as no selection, in which case the box shows "Default
    // Quality".
    bitsPerPixelCombo->addItem ("8-Bit Int", 1);
    bitsPerPixelCombo->addItem ("16-Bit Float", 2);
    bitsPerPixelCombo->addItem ("32-Bit Float", 3);

    // The range boxes and the two scale boxes share this array, and getSettingsComboBox finds them
    // by the same indices.
    settingsCombos[rangeSource] = addComboBox ("Source range combo box", "Source ranges ..", "Source ranges ..");
    settingsCombos[rangeTarget] = addComboBox ("Target range combo box", "Target ranges ..", "Target ranges ..");
    settingsCombos[rangeVisual] = addComboBox ("Visual range combo box", "Visual ranges ..", "Visual ranges ..");
    settingsCombos[rangeReferenceSpl] = addComboBox ("Reference SPL combo box", "Reference SPL presets ..", "Reference SPL presets ..");
    settingsCombos[rangeTargetSpl] = addComboBox ("Target SPL combo box", "Target SPL presets ..", "Target SPL presets ..");

    settingsCombos[uiScaleComboIndex] = addComboBox ("Scale factor combo box", "UI scale factor ...", "User interface scaling factor");
    PluginUiScale::fillComboBox (*settingsCombos[uiScaleComboIndex], "UI Scaling");
    settingsCombos[axisScaleComboIndex] = addComboBox ("Scale factor axis combo box", "Axis scale factor ...", "Axis scaling factor");
    PluginUiScale::fillComboBox (*settingsCombos[axisScaleComboIndex], "Axis Scaling");
}

namespace
{
// A colour picker's button: the look-and-feel's button body with the colour it edits shown as a
// swatch inside, read at every paint so that it follows the theme and dark mode.
class ColourSwatchButton : public juce::TextButton
{
public:
    ColourSwatchButton (const juce::String& name, std::function<juce::Colour()> colourToShow)
        : juce::TextButton (name), colour (std::move (colourToShow))
    {
    }

    void paintButton (juce::Graphics& g, bool hover, bool down) override
    {
        // The body goes first, so that the swatch is drawn over it.
        juce::TextButton::paintButton (g, hover, down);

        // Leaves 4 pixels of body on each side: a 60 x 22 button gets a 52 x 14 swatch, and one of
        // 8 pixels or less in either direction gets none.
        const auto swatch = getLocalBounds().toFloat().reduced (4.0f);
        if (swatch.isEmpty())
            return;

        const auto c = colour();
        g.setColour (isEnabled() ? c : c.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (swatch, 3.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle (swatch, 3.0f, 1.0f);
    }

private:
    std::function<juce::Colour()> colour;
};
} // namespace

void LoudnessGuiStandard::createSettingsButtons()
{
    const auto settings = PluginViewSettings::read();

    auto makeButton = [this] (const char* name, const char* text, const char* tooltip) {
        auto button = std::make_unique<juce::TextButton> (name);
        button->setButtonText (text);
        button->setTooltip (tooltip);
        addAndMakeVisible (*button);
        return button;
    };

    applyButton = makeButton ("Settings apply", "Apply", "Apply settings changes");
    discardButton = makeButton ("Settings discard", "Discard", "Discard settings changes");

    // The order is that of colour slots 0 to 3: the loop index serves as the slot for the swatch
    // here, and managerAttached uses the same index for the picker.
    const char* const pickerNames[] = { "m_sourceColorPicker", "m_normalColorPicker", "m_targetColorPicker", "m_outputColorPicker" };
    const char* const pickerTips[] = { "Source color picker", "Normal color picker", "Target color picker", "Output color picker" };
    for (size_t k = 0; k < colourButtons.size(); ++k)
    {
        const int slot = (int) k;
        // slot is captured by value, as the function runs at paint time, long after the loop.
        // Without a look-and-feel manager the swatch is transparent.
        colourButtons[k] = std::make_unique<ColourSwatchButton> (pickerNames[k], [this, slot] {
            return lookAndFeelManager != nullptr ? lookAndFeelManager->getColour (slot) : juce::Colours::transparentBlack;
        });
        colourButtons[k]->setTooltip (pickerTips[k]);
        addAndMakeVisible (*colourButtons[k]);
        colourButtons[k]->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                             | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    }

    velocityToggle = std::make_unique<juce::ToggleButton> ("Velocity sensitive knobs");
    // Shows the saved setting without reporting it as a click.
    velocityToggle->setToggleState (settings.velocitySensitiveKnobs, juce::dontSendNotification);
    addAndMakeVisible (*velocityToggle);
}

void LoudnessGuiStandard::createPresetBrowser()
{
    setPresetBrowser (std::make_unique<LoudnessPresetBrowser> (*this, engine));
    // setPresetBrowser accepts any PluginCatalogBrowser; with one of another type the cast gives
    // null and opening does nothing.
    onOpenPresetBrowser = [this] {
        if (auto* browser = dynamic_cast<LoudnessPresetBrowser*> (presetBrowser.get()))
            browser->showBrowser();
    };
    onOpenPresetManager = [this] { openManagerWindow (presetManagerWindow); };
}

// The bars carry no pages: each tab has a null content component, and selecting one changes a
// stored index from which updatePage lays out the shared controls.
void LoudnessGuiStandard::createTabContainers()
{
    using Orientation = juce::TabbedButtonBar::Orientation;
    const auto transparent = juce::Colours::transparentBlack;

    auto prepare = [this, transparent] (PageTabs& tabs, int depth) {
        tabs.setTabBarDepth (depth);
        tabs.setOutline (0);
        tabs.setColour (juce::TabbedComponent::backgroundColourId, transparent);
        tabs.setColour (juce::TabbedComponent::outlineColourId, transparent);
        tabs.setBounds (0, 0, 800, 30);
        addAndMakeVisible (tabs);
    };
    auto addTabs = [transparent] (PageTabs& tabs, std::initializer_list<const char*> names) {
        for (const auto* name : names)
            tabs.addTab (name, transparent, nullptr, false);
    };

    mainTabs = std::make_unique<TabbedComponentMain> (*this, mainTabIndex, Orientation::TabsAtTop);
    prepare (*mainTabs, tabBarDepth);
    addTabs (*mainTabs, { "Contour", "Loudness", "Visualization", "Theme", "Settings", "Update", "About" });
    // From here on a selection is stored and lays the page out; the flag is cleared in the same
    // way for each bar below.
    mainTabs->building = false;

    limiterTabs = std::make_unique<TabbedComponentLimiter> (*this, limiterTab, Orientation::TabsAtTop);
    prepare (*limiterTabs, 24);
    // The tab order is not the window numbering: tab 0 shows window 5 and tab 5 shows window 3.
    for (const int window : { 5, 1, 0, 2, 4, 3 })
        limiterTabs->addTab (LoudnessParams::getLoudnessTypeStr (PluginParams::toLoudnessType (window, false)), transparent,
                             nullptr, false);
    limiterTabs->building = false;
    // Comes after building has ended, so that currentTabChanged stores 5 in limiterTab. The
    // updatePage it calls returns early, as initialised is not set until later in managerAttached.
    limiterTabs->setCurrentTabIndex (5, true);

    auto& store = processor.getLoudness();
    const bool gateModesZero = store.getInt (PluginParamInt::gateAttackMode) == 0 && store.getInt (PluginParamInt::gateReleaseMode) == 0;

    gateTabs = std::make_unique<TabbedComponentGate> (*this, gateTab, Orientation::TabsAtLeft);
    prepare (*gateTabs, 24);
    addTabs (*gateTabs, { "gate", "comp" });
    // The two bars list their tabs in opposite order: with both gate modes at 0 this one selects
    // 1, "comp", and the ballistics bar below selects 0, "COMP".
    gateTabs->setCurrentTabIndex (gateModesZero ? 1 : 0, false);
    gateTabs->building = false;

    levelerTabs = std::make_unique<TabbedComponentLeveler> (*this, levelerTab, Orientation::TabsAtLeft);
    prepare (*levelerTabs, 32);
    for (const int page : levelerPageTable())
        levelerTabs->addTab (levelerPageNames[page], transparent, nullptr, false);
    // The index may be too high for this set of pages: with the four standalone tabs, 4 becomes 3.
    levelerTab = juce::jlimit (0, levelerTabs->getNumTabs() - 1, levelerTab);
    levelerTabs->setCurrentTabIndex (levelerTab, false);
    levelerTabs->building = false;

    ballisticsTabs = std::make_unique<TabbedComponentLevelerBallistics> (*this, ballisticsTab, Orientation::TabsAtTop);
    prepare (*ballisticsTabs, 24);
    addTabs (*ballisticsTabs, { "COMP", "GATE" });
    // Set by hand, because currentTabChanged stores nothing while the bar is being built.
    ballisticsTab = gateModesZero ? 0 : 1;
    ballisticsTabs->setCurrentTabIndex (ballisticsTab, false);
    ballisticsTabs->building = false;
}

// Standalone, page 4 gives tab 3 and page 3 gives -1; in the plug-in, id and index are equal.
int LoudnessGuiStandard::getLevelerTabIndex (int pageId) const
{
    const auto table = levelerPageTable();
    const auto it = std::find (table.begin(), table.end(), pageId);
    return it == table.end() ? -1 : (int) (it - table.begin());
}

// The reverse of getLevelerTabIndex. Standalone, tab 3 gives page 4 and tab 4 gives -1; a negative
// index gives -1 too.
int LoudnessGuiStandard::getLevelerPageId (int tabIndex) const
{
    const auto table = levelerPageTable();
    return tabIndex >= 0 && tabIndex < (int) table.size() ? table[(size_t) tabIndex] : -1;
}

void LoudnessGuiStandard::createTopBar()
{
    presetButton = &addButton ("Presets ...", "browser");
    presetButton->setTooltip ("Open preset browser");
    presetButton->getProperties().set ("comboBoxLike", true);
    presetButton->setWantsKeyboardFocus (true);
    presetButton->setMouseClickGrabsKeyboardFocus (true);
    // Removed first, so that one registration is left however often this runs.
    presetButton->removeKeyListener (this);
    presetButton->addKeyListener (this);

    presetManagerButton = &addButton ("<edit>", "preset");
    presetManagerButton->setTooltip ("Open Preset Manager");
}

// Deferred controls have no attachment that would carry an edit to the host, so their callbacks
// are free for the pending check. A deferred parameter need not have a control, hence the null
// tests.
void LoudnessGuiStandard::installDeferredControls()
{
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (components->isDeferredFloat (i))
            if (auto* slider = components->getSlider (i))
                slider->onValueChange = [this] { checkPendingSettings(); };

    for (int i = 0; i < PluginParams::numInts; ++i)
        if (components->isDeferredInt (i))
            if (auto* box = components->getComboBox (i))
                box->onChange = [this] { checkPendingSettings(); };

    for (int i = 0; i < PluginParams::numBools; ++i)
        if (components->isDeferredBool (i))
            if (auto* toggle = components->getToggleButton (i))
                toggle->onClick = [this] { checkPendingSettings(); };

    discardButton->onClick = [this] { discardPendingSettings(); };
    applyButton->onClick = [this] { applyPendingSettings(); };
}

void LoudnessGuiStandard::createVisualization()
{
    visualization = std::make_unique<LoudnessVisualizationComponent> (editor);
    addAndMakeVisible (*visualization);
    applySlot (visualization.get(), ThemeSlot::normal);
    // The component fills the whole GUI behind the controls; setVizRect tells it which part to
    // draw the plot in.
    visualization->setBounds (getLocalBounds());
    visualization->setVizRect (getLocalBounds().toFloat());
    visualization->toBack();
}

void LoudnessGuiStandard::managerAttached (LoudnessInterfaceManager& manager)
{
    manager.addObserver (*components);
    manager.addObserver (*ranges);

    // These calls create the combo boxes, buttons and tab bars that the rest of the method uses
    // without null tests, so they have to stay ahead of it.
    createSettingsComboBoxes();
    createSettingsButtons();
    createPresetBrowser();
    createTabContainers();
    createTopBar();

    ranges->setupRanges();

    setParameterControls (components.get());
    setup();
    // From here on updatePage does its work; the calls made while the tab bars were built returned
    // early.
    initialised = true;

    reloadPresetsCombobox();
    reloadThemesCombobox();
    reloadGlobalPresetsComboboxes();

    // Installed after the reloads, so that filling the boxes does not count as a choice.
    presetCombo->onChange = [this] { syncPresetCombo (true); };
    themeCombo->onChange = [this] { syncThemeCombo (true); };
    presetButton->onClick = [this] { openPresetBrowser(); };
    presetManagerButton->onClick = [this] { openPresetManager(); };

    if (engine != nullptr)
    {
        // Nothing changed: the other editors need not hear of the controls taking their values.
        const juce::ScopedValueSetter<bool> quiet (initialSync, true);
        // The setter restores initialSync at the end of this block, and sendAudioSourceChanged
        // passes notices on again.
        for (int i = 0; i < PluginParams::numFloats; ++i)
            syncFloatParameter (i, engine->getFloat (i));
        for (int i = 0; i < PluginParams::numInts; ++i)
            syncIntParameter (i, engine->getInt (i));
        for (int i = 0; i < PluginParams::numBools; ++i)
            syncBoolParameter (i, engine->getBool (i));
    }

    colourPickers.setTargets (engine, lookAndFeelManager);
    for (int slot = 0; slot < (int) colourButtons.size(); ++slot)
    {
        auto* button = colourButtons[(size_t) slot].get();
        button->onClick = [this, button, slot] {
            colourPickers.showColourPicker (*button, slot, LoudnessGuiColourPickers::getSelectorName (slot));
        };
        button->getProperties().set ("themed", true);
    }

    for (auto* c : std::initializer_list<juce::Component*> { presetCombo.get(), themeCombo.get() })
        applySlot (c, ThemeSlot::normal);
    for (int k = 0; k < rangeKindCount; ++k)
        applySlot (settingsCombos[(size_t) k].get(), ThemeSlot::normal);
    for (auto* c : std::initializer_list<juce::Component*> { applyButton.get(), discardButton.get(), mainTabs.get(),
                                                             limiterTabs.get(), gateTabs.get(), levelerTabs.get(),
                                                             ballisticsTabs.get() })
        applySlot (c, ThemeSlot::normal);
    // Each picker button takes the look-and-feel of the colour it edits.
    for (int slot = 0; slot < 4; ++slot)
        applySlot (colourButtons[(size_t) slot].get(), slot);

    ranges->applyLookAndFeel();
    components->initControls();

    // An earlier source is let go first. Listening with the nested flag set also brings in presses
    // on the editor's child components, which mouseDown and mouseDoubleClick then filter.
    if (mouseSource != nullptr)
        mouseSource->removeMouseListener (this);
    mouseSource = editor;
    if (mouseSource != nullptr)
        mouseSource->addMouseListener (this, true);

    installDeferredControls();

    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 1500);
    createVisualization();
    applySlot (this, ThemeSlot::normal);

    updatePage();
    syncControls();

    checkPendingSettings();
    // Whatever the check finds, both buttons start disabled; the next edit of a deferred control
    // runs it again.
    applyButton->setEnabled (false);
    discardButton->setEnabled (false);
}

//==============================================================================
juce::ComboBox* LoudnessGuiStandard::getSettingsComboBox (int index) const noexcept
{
    // Null for an index outside the array; the overload for SettingsComboBox relies on this.
    return index >= 0 && index < (int) settingsCombos.size() ? settingsCombos[(size_t) index].get() : nullptr;
}

juce::TextButton* LoudnessGuiStandard::getColourButton (int slot) const noexcept
{
    return slot >= 0 && slot < (int) colourButtons.size() ? colourButtons[(size_t) slot].get() : nullptr;
}

void LoudnessGuiStandard::handleCommandMessage (int commandId)
{
    // Command 0 refreshes the controls' values and 1 lays the page out anew; other ids are
    // ignored. JUCE delivers these messages on the message thread.
    if (commandId == 0)
        syncControls();
    else if (commandId == 1)
        updatePage();
}

void LoudnessGuiStandard::resized()
{
    // Can also run before managerAttached has finished, when updatePage returns at once.
    updatePage();
}

void LoudnessGuiStandard::paint (juce::Graphics& g)
{
    // Outside mini mode this component paints nothing of its own.
    if (engine == nullptr || lookAndFeelManager == nullptr || ! engine->getBool (miniModeIndex))
        return;

    g.fillAll (lookAndFeelManager->getHighlightColour());
    const auto output = lookAndFeelManager->getColour (ThemeSlot::output);
    g.setColour (output.withMultipliedAlpha (0.18f));
    // Half a pixel in, the 1 pixel line covers whole pixels: at a width of 300 it runs from 0.5 to
    // 299.5. The limits keep an empty component from giving a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0),
                            4.0f, 1.0f);
}

void LoudnessGuiStandard::restyleTree()
{
    if (lookAndFeelManager == nullptr)
        return;

    // Only components that were given a slot are restyled, and only when their slot's look-and-feel
    // changed since: a rebuild must not recreate every control's parts.
    bool changed = false;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        // A component without the key is passed over, but its children are still visited.
        if (c.getProperties().contains ("lookAndFeelKey"))
        {
            const int slot = PluginLookAndFeelManager::getLookAndFeelKey (&c, ThemeSlot::normal);
            auto* laf = lookAndFeelManager->getLookAndFeel (slot);
            const int stored = c.getProperties().getWithDefault ("lookAndFeelChangeCounter", 0);
            // The pointer alone is not enough: a look-and-feel object can stay the same while its
            // content changes, which the counter shows.
            if (&c.getLookAndFeel() != laf || stored != laf->changeCounter)
            {
                lookAndFeelManager->applyLookAndFeel (&c, laf, slot, laf->changeCounter);
                changed = true;
            }
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };

    // Starts at the top level, so that parts of the window outside this GUI are restyled too.
    if (auto* top = getTopLevelComponent())
        visit (*top);
    else
        visit (*this);

    // The File Check window is a desktop window of its own: it follows the theme as the editor does.
    if (fileCheckWindow != nullptr)
    {
        auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
        const int stored = fileCheckWindow->getProperties().getWithDefault ("lookAndFeelChangeCounter", 0);
        if (&fileCheckWindow->getLookAndFeel() != laf || stored != laf->changeCounter)
        {
            lookAndFeelManager->applyLookAndFeel (fileCheckWindow.get(), laf, ThemeSlot::normal, laf->changeCounter);
            fileCheckWindow->repaint();
        }
    }

    // Components that only inherit a slot's look-and-feel copied its colours (a combo box into its
    // text label, a slider into its value box) and are not marked: the whole tree hears of the
    // change once, so nothing keeps the previous theme's colours.
    if (changed)
    {
        auto* top = getTopLevelComponent();
        if (top == nullptr)
            top = this;
        top->sendLookAndFeelChange();
        top->repaint();
    }
}

void LoudnessGuiStandard::updatePage()
{
    if (! initialised)
        return;

    ++pageLayoutCount;
    syncControls();

    // Out of view until the page places them again. A component already far out stays where it is,
    // so that rebuilds (one per choice change, also under automation) never drive coordinates
    // towards overflow.
    for (auto* child : getChildren())
    {
        // The plot is not moved away; it gets its bounds further down.
        if (child->getName() == LoudnessVisualizationComponent::componentName)
            continue;
        const auto b = child->getBounds();
        // A 100 x 30 control at 20, 40 goes to -9980, -9960. Its right edge of -9880 and bottom
        // edge of -9930 both lie beyond -5000, so the next run leaves it there.
        if (b.getRight() > -offscreenShift / 2 || b.getBottom() > -offscreenShift / 2)
            child->setTopLeftPosition (b.getX() - offscreenShift, b.getY() - offscreenShift);
    }

    addGroupComponent ("", "Visualization").setVisible (false);
    addGroupComponent ("", "Contour").setVisible (false);

    if (visualization != nullptr)
    {
        visualization->setBounds (getLocalBounds());
        visualization->setVisible (true);
    }

    const bool mini = engine != nullptr && engine->getBool (miniModeIndex);

    // Three layouts: mini mode drops the page's rows, full size raises the plot over the controls,
    // and otherwise the main tab's page is placed with the plot behind it.
    if (mini)
    {
        resetRows();
        pageKind = pageNone;
    }
    else if (fullSizeVisualization)
    {
        if (visualization != nullptr)
        {
            visualization->setVizRect (visualization->getLocalBounds().toFloat());
            visualization->toFront (false);
        }
    }
    else
    {
        resetRows();
        layoutPageOfMainTab (mainTabIndex);
        // Works on final bounds, so it has to follow the page layout.
        keepResizeCornerClear();
        if (visualization != nullptr)
            visualization->toBack();
    }

    // The browser goes back on top after the plot or the page has been placed. Styling comes last,
    // so that it also reaches controls the page has just made.
    positionPresetBrowser();
    markGroupDividers();
    restyleTree();
}

void LoudnessGuiStandard::keepResizeCornerClear()
{
    // Without an editor around this GUI, or without a corner on that editor, there is nothing to
    // keep clear of.
    auto* editor = findParentComponentOfClass<juce::AudioProcessorEditor>();
    if (editor == nullptr || editor->resizableCorner == nullptr)
        return;

    // JUCE places its corner as a square of this size at the editor's bottom right.
    constexpr int cornerSize = 18, gap = 2;
    // Turned into this component's coordinates, in which the children's bounds are given.
    const auto corner = getLocalArea (editor, juce::Rectangle<int> (editor->getWidth() - cornerSize,
                                                                    editor->getHeight() - cornerSize, cornerSize, cornerSize));
    for (auto* child : getChildren())
    {
        const auto b = child->getBounds();
        // The plot and the group frames may run beneath the corner. A control that begins at the
        // trimming line or past it is left alone, since it would be cut to nothing.
        if (child == visualization.get() || dynamic_cast<juce::GroupComponent*> (child) != nullptr
            || ! b.intersects (corner) || b.getX() >= corner.getX() - gap)
            continue;

        // In an 800 x 600 GUI filling the editor the corner starts at x 782, so a control reaching
        // from 700 to 790 on the bottom row now ends at 780.
        child->setBounds (b.withRight (corner.getX() - gap));
    }
}

void LoudnessGuiStandard::setVisualizationFullscreen (bool on)
{
    // A repeated request costs no new layout.
    if (on == fullSizeVisualization)
        return;

    fullSizeVisualization = on;
    postRefresh();
    updatePage();
}

void LoudnessGuiStandard::mouseDown (const juce::MouseEvent& e)
{
    // Called for presses all over the editor, since this object listens to its children as well;
    // isVisualizerMenuPress picks those that open the plot's menu.
    if (engine == nullptr || visualization == nullptr
        || ! LoudnessPanelMenus::isVisualizerMenuPress (e, visualization.get(), nullptr, visualization->getVizRect()))
        return;

    // The menu action keeps the engine pointer of this moment instead of this GUI, whose engine
    // member may have changed by the time an item is picked.
    auto* target = engine;
    LoudnessPanelMenus::showPopupMenu (
        LoudnessPanelMenus::createVisualizerMenu (*engine, [target] { LoudnessPanelMenus::resetSpectrumPeaks (*target); }),
        lookAndFeelManager, *this, nullptr);
}

void LoudnessGuiStandard::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The event has to come from the plot itself, which also puts e.position in the plot's own
    // coordinates for the test below.
    if (e.mods.isRightButtonDown() || visualization == nullptr || e.eventComponent != visualization.get())
        return;

    // On a page, a double-click beside the plot area does nothing; at full size any spot of the
    // component leads back.
    if (! fullSizeVisualization && ! visualization->getVizRect().contains (e.position))
        return;

    fullSizeVisualization = ! fullSizeVisualization;
    postRefresh();
    updatePage();
}

void LoudnessGuiStandard::resetSubTabs()
{
    // Limiter tab 5 is the last of six and gate tab 1 is "comp"; the other two bars go back to
    // their first tab.
    limiterTab = 5;
    gateTab = 1;
    levelerTab = 0;
    ballisticsTab = 0;

    const std::pair<PageTabs*, int> selections[] = {
        { limiterTabs.get(), limiterTab }, { gateTabs.get(), gateTab }, { levelerTabs.get(), levelerTab }, { ballisticsTabs.get(), ballisticsTab }
    };
    // A bar may not exist yet, or may have fewer tabs than the index asks for.
    for (auto [tabs, index] : selections)
        if (tabs != nullptr && index < tabs->getNumTabs())
            tabs->setCurrentTabIndex (index, false);

    updatePage();
}

// Puts the panel below the button if it fits there, else above it, and flush with the button's
// left edge if the width allows, else 8 pixels from the right edge.
juce::Rectangle<int> LoudnessGuiStandard::presetBrowserArea (int areaWidth, int areaHeight, juce::Rectangle<int> button) noexcept
{
    // In an 800 x 600 area with a 24 pixel high button at 10, 8, the panel is 620 x 390 with its
    // top at 36. With the button at 300, 560 it does not fit below or to the right, so top is 560
    // - 390 - 4 = 166 and left is 800 - 620 - 8 = 172.
    const int height = juce::jmin (areaHeight - 16, 390);
    const int width = juce::jmin (areaWidth - 16, 620);
    int top = button.getBottom() + 4;
    if (! (top + height < areaHeight - 7))
        top = button.getY() - height - 4;
    int left = button.getX();
    if (! (left + width < areaWidth - 7))
        left = areaWidth - width - 8;
    // The limit of 8 counts when neither place has room: in a height of 300 the panel is 284 high,
    // and above a button at y 8 it would start at -280.
    return { juce::jmax (8, left), juce::jmax (8, top), width, height };
}

void LoudnessGuiStandard::positionPresetBrowser()
{
    // createPresetBrowser runs before createTopBar, so the first call comes while there is no
    // preset button.
    if (presetBrowser == nullptr || presetButton == nullptr)
        return;

    // The browser covers the whole GUI, so the panel's bounds inside it use the same coordinates
    // as the button's.
    presetBrowser->setBounds (getLocalBounds());
    presetBrowser->setPanelBounds (presetBrowserArea (getWidth(), getHeight(), presetButton->getBounds()));
    presetBrowser->toFront (false);
}

void LoudnessGuiStandard::setPresetBrowser (std::unique_ptr<PluginCatalogBrowser> browser)
{
    // The old browser leaves the component tree before the assignment below deletes it.
    if (presetBrowser != nullptr)
        removeChildComponent (presetBrowser.get());

    presetBrowser = std::move (browser);
    if (presetBrowser == nullptr)
        return;

    // Hidden until it is opened, whatever state it was handed over in.
    presetBrowser->setVisible (false);
    addChildComponent (*presetBrowser);
    applySlot (presetBrowser.get(), ThemeSlot::normal);
    positionPresetBrowser();
}

void LoudnessGuiStandard::openPresetBrowser()
{
    if (presetBrowser == nullptr)
        return;

    // Placed afresh, in case the button has moved since the last layout.
    positionPresetBrowser();
    if (onOpenPresetBrowser)
        onOpenPresetBrowser();
}

void LoudnessGuiStandard::applyEditorSizeAndScale()
{
    // The axis strips grow and shrink with the scale's label font. A scale change leaves the
    // editor's size as it is when it already has the default size: then no resize lays the page
    // out, so it is laid out here.
    if (visualization != nullptr)
        visualization->measureAxisSizes();
    const auto before = getBounds();
    if (editor != nullptr)
        editor->updateSizeAndScale (-1, -1);
    // Changed bounds mean that resized has already run updatePage.
    if (getBounds() == before)
        updatePage();
}

void LoudnessGuiStandard::applyVelocitySensitivity()
{
    components->applyVelocitySensitivity();
}

void LoudnessGuiStandard::setVisualizationRect (juce::Rectangle<int> area)
{
    // The base gets the area too; the plot component itself keeps filling the GUI, and just the
    // drawing area inside it moves.
    LoudnessGuiTab::setVisualizationRect (area);
    if (visualization != nullptr)
        visualization->setVizRect (area.toFloat());
}

std::pair<int, int> LoudnessGuiStandard::getVisualizationAxisSizes (int width, int height)
{
    if (visualization == nullptr)
        return LoudnessGuiTab::getVisualizationAxisSizes (width, height);

    const auto sizes = visualization->getAxisSizes();
    // Rounded up, so that a strip is not narrower than measured: 17.2 becomes 18. The bottom
    // strip's height comes first, then the right strip's width.
    return { (int) std::ceil (sizes.bottomHeight), (int) std::ceil (sizes.rightWidth) };
}

void LoudnessGuiStandard::setLimiterTab (int index)
{
    // Stored even when the bar does not exist yet or has no such tab.
    limiterTab = index;
    if (limiterTabs != nullptr && index >= 0 && index < limiterTabs->getNumTabs())
        limiterTabs->setCurrentTabIndex (index, false);
}

juce::ComboBox* LoudnessGuiStandard::getSettingsComboBox (SettingsComboBox which)
{
    switch (which)
    {
        case SettingsComboBox::colourScheme: return themeCombo.get();
        case SettingsComboBox::bitsPerPixel: return bitsPerPixelCombo.get();
        // The other enumerators serve as indices into settingsCombos, so their values have to
        // match its layout; a value outside it gives null.
        default: return getSettingsComboBox ((int) which);
    }
}

juce::Button* LoudnessGuiStandard::getSettingsButton (SettingsButton which)
{
    switch (which)
    {
        case SettingsButton::apply: return applyButton.get();
        case SettingsButton::discard: return discardButton.get();
        // The indices are the colour slots that createSettingsButtons gave the buttons.
        case SettingsButton::sourceColour: return colourButtons[0].get();
        case SettingsButton::normalColour: return colourButtons[1].get();
        case SettingsButton::targetColour: return colourButtons[2].get();
        case SettingsButton::outputColour: return colourButtons[3].get();
        case SettingsButton::velocityToggle: return velocityToggle.get();
    }
    return nullptr;
}

juce::Component* LoudnessGuiStandard::getRangeSlider (RangeSlider which)
{
    // The tab's slots follow the range sliders' creation order; the two past them stay empty.
    const int slot = (int) which;
    return slot >= 0 && slot < LoudnessGuiRanges::slotCount ? ranges->getSlider (slot) : nullptr;
}

void LoudnessGuiStandard::openPresetManager()
{
    // The action is a hook; createPresetBrowser sets it to open the preset manager window.
    if (onOpenPresetManager)
        onOpenPresetManager();
}

void LoudnessGuiStandard::openManagerWindow (int kind)
{
    if (editor == nullptr || kind < 0 || kind >= (int) managerWindows.size())
        return;

    // The window opened before in this slot goes; the close button destroys the new one.
    auto& slot = managerWindows[(size_t) kind];
    // The new window is complete before the assignment deletes the old one, so both exist for a
    // moment.
    if (kind == channelArrangementWindow)
        slot = std::make_unique<LoudnessChannelArrangementManagerHolder> (*editor, lookAndFeelManager);
    else
        slot = std::make_unique<LoudnessPresetManagerHolder> (*editor, *this, lookAndFeelManager, kind);
    // This destroys the window that makes the call. It captures kind and looks the slot up again,
    // as the local reference ends with this method.
    slot->onClose = [this, kind] { managerWindows[(size_t) kind].reset(); };
}

void LoudnessGuiStandard::openFileCheckWindow (const juce::StringArray& paths)
{
    if (lookAndFeelManager == nullptr)
        return;

    // Kept after the first call, so a further check uses the same window.
    if (fileCheckWindow == nullptr)
        fileCheckWindow = std::make_unique<LoudnessFileCheckWindow> (*lookAndFeelManager, std::nullopt);

    fileCheckWindow->showAndCheckFiles (paths);
}

PluginToolWindow* LoudnessGuiStandard::getManagerWindow (int kind) const noexcept
{
    // Null also when the window has been closed or was not opened.
    return kind >= 0 && kind < (int) managerWindows.size() ? managerWindows[(size_t) kind].get() : nullptr;
}

void LoudnessGuiStandard::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    colourPickers.changeListenerCallback (source);
}

//==============================================================================
void LoudnessGuiStandard::optimizationStateChanged (int, int)
{
    // The optimiser and the offline analysis change the state on their own threads.
    requestSync();
}

void LoudnessGuiStandard::postRefresh()
{
    if (editor != nullptr)
        editor->postRefresh();
}

void LoudnessGuiStandard::sendAudioSourceChanged()
{
    // Held back while managerAttached gives the controls their stored values.
    if (engine != nullptr && ! initialSync)
        engine->notifyAudioSourceChanged();
}

void LoudnessGuiStandard::sendHostPrepared()
{
    // Unlike sendAudioSourceChanged, this is not held back during that first sync.
    if (engine != nullptr)
        engine->notifyHostPrepared();
}
