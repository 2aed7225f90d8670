#pragma once

#include "LoudnessGuiColourPickers/LoudnessGuiColourPickers.h"
#include "LoudnessGuiTab/LoudnessGuiTab.h"
#include "LoudnessListener/LoudnessListener.h"
#include "LoudnessPresetHost/LoudnessPresetHost.h"
#include "PluginParams/PluginParams.h"
#include "PluginParams/PluginParamsListener.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>

enum class PresetType;
class LoudnessAudioProcessor;
class LoudnessFileCheckWindow;
class LoudnessGuiComponents;
class LoudnessGuiRanges;
class LoudnessVisualizationComponent;
class PluginCatalogBrowser;
class PluginToolWindow;

// The editor's standard GUI: everything the user sees in the plug-in window
// below the header row. It owns the parameter controls and range sliders, the
// top bar (preset button and preset-manager button), the main tab container
// and four sub-tab containers, the settings combo boxes (preset, colour
// scheme, bits per pixel, the five range and SPL preset boxes, UI and axis
// scale), Apply and Discard of the deferred settings, the four theme-colour
// buttons, the velocity toggle, the tooltip window and the visualisation.
//
// It lays out the page of the selected tab from scratch on every page switch
// and resize (updatePage), and keeps its controls in step with the engine's
// parameters without touching a component off the message thread:
//
// - The parameter-store callbacks (any thread, the audio thread included) only
//   set the parameter's bit in a lock-free dirty set and send the engine's
//   host-prepared event, which makes the processor post command 0 to every
//   open editor (from the audio thread through its own timer: nothing is
//   posted there).
// - Command 0 runs syncControls, which copies every marked parameter into its
//   control and updates what depends on it; command 1 rebuilds the page.
//
// Deferred settings: the latency-deferred parameters (block size, look-ahead
// budget, their units, delay compensation) are edited here without reaching
// the engine until Apply; Discard, or a change of those parameters from
// elsewhere, throws the edits away.
//
// Preset, theme and range selectors: the hidden preset combo box stands behind
// the preset button (arrow keys and the mouse wheel step through it); the
// colour-scheme box applies themes (colours only); the five range and SPL
// boxes apply their entries and show the entry that matches the parameters.
//
// Threads: message thread, except the parameter-store callbacks.
class LoudnessGuiStandard : public LoudnessGuiTab,
                            public LoudnessListener,
                            public LoudnessPresetHost,
                            public PluginParamsListener,
                            public juce::ChangeListener,
                            public juce::KeyListener
{
public:
    static constexpr int tabBarDepth = 27;

    // A tab container that stores its selection in the GUI's page state and
    // rebuilds the page; a selection of -1 is ignored.
    class PageTabs : public juce::TabbedComponent
    {
    public:
        PageTabs (LoudnessGuiStandard& gui, int& storedIndex, juce::TabbedButtonBar::Orientation orientation);
        void currentTabChanged (int newIndex, const juce::String& name) override;

        bool building = true; // the first added tab selects itself: not a user's choice

    private:
        LoudnessGuiStandard& gui;
        int& storedIndex;
    };

    class TabbedComponentMain : public PageTabs
    {
        using PageTabs::PageTabs;
    };
    class TabbedComponentLimiter : public PageTabs
    {
        using PageTabs::PageTabs;
    };
    class TabbedComponentGate : public PageTabs
    {
        using PageTabs::PageTabs;
    };
    class TabbedComponentLeveler : public PageTabs
    {
        using PageTabs::PageTabs;
    };
    class TabbedComponentLevelerBallistics : public PageTabs
    {
        using PageTabs::PageTabs;
    };

    // Range and SPL preset kinds; also the index of their combo boxes.
    enum RangeKind
    {
        rangeSource = 0,
        rangeTarget = 1,
        rangeVisual = 2,
        rangeReferenceSpl = 3,
        rangeTargetSpl = 4,
        rangeKindCount = 5
    };

    // The settings combo boxes after the five range boxes.
    static constexpr int uiScaleComboIndex = 5;
    static constexpr int axisScaleComboIndex = 6;

    // A set of bits that any thread may set without a lock; the message
    // thread takes the whole set at once.
    template <std::size_t N>
    class AtomicBits
    {
    public:
        void set (std::size_t index) noexcept
        {
            if (index < N)
                words[index / 64].fetch_or (std::uint64_t (1) << (index % 64), std::memory_order_acq_rel);
        }
        std::bitset<N> take() noexcept
        {
            std::bitset<N> result;
            for (std::size_t w = 0; w < words.size(); ++w)
            {
                const auto bits = words[w].exchange (0, std::memory_order_acq_rel);
                for (std::size_t b = 0; b < 64 && w * 64 + b < N; ++b)
                    if ((bits >> b) & 1u)
                        result.set (w * 64 + b);
            }
            return result;
        }
        bool test (std::size_t index) const noexcept
        {
            return index < N && ((words[index / 64].load (std::memory_order_acquire) >> (index % 64)) & 1u) != 0;
        }

    private:
        std::array<std::atomic<std::uint64_t>, (N + 63) / 64> words {};
    };

    explicit LoudnessGuiStandard (LoudnessAudioProcessor& processor);
    ~LoudnessGuiStandard() override;

    //==============================================================================
    // Interface observer: the GUI's listener registrations follow the engine of the set.
    void interfacesAboutToChange() override;
    void interfacesChanged() override;
    // Builds and wires the whole GUI.
    void managerAttached (LoudnessInterfaceManager& manager) override;
    void managerDetached (LoudnessInterfaceManager& manager) override;

    //==============================================================================
    // Component.
    // 0: syncControls; 1: updatePage.
    void handleCommandMessage (int commandId) override;
    // A right click inside the visualisation area opens the visualiser menu at the mouse.
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    using juce::Component::keyPressed;
    // Up and down on the preset button step the presets.
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    // Theme colour pickers report here.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // Engine events.
    void optimizationStateChanged (int oldState, int newState) override;

    //==============================================================================
    // Parameter-store callbacks: mark and ask for a synchronisation. Any thread.
    void paramFloatChanged (int index, bool changeSource, float oldValue, float newValue) override;
    void paramIntChanged (int index, int oldValue, int newValue, bool changeSource) override;
    void paramBoolChanged (int index, bool oldValue, bool newValue, bool changeSource) override;
    void paramsReloaded() override;

    //==============================================================================
    // Page switch and page state.

    // Moves every child but the visualisation out of view and lays out mini
    // mode, the full-size visualisation or the page of the main tab.
    void updatePage() override;
    void setVisualizationFullscreen (bool on);
    bool isVisualizationFullscreen() const noexcept { return fullSizeVisualization; }
    // Limiter 5, gate 1, leveler 0, ballistics 0, then the page again.
    void resetSubTabs();
    // The preset browser's panel against the preset button.
    void positionPresetBrowser();
    // Narrows a control that reaches into the editor's resize corner (a host's editor shows it
    // over the page at the bottom right) so that the corner covers no part of it.
    void keepResizeCornerClear();
    // The browser panel for a GUI of w x h and the preset button's bounds.
    static juce::Rectangle<int> presetBrowserArea (int w, int h, juce::Rectangle<int> button) noexcept;

    int mainTabIndex = 0; // -1 selects the limiter page
    int limiterTab = 0, gateTab = 0, levelerTab = 0, ballisticsTab = 0;
    bool initialised = false;

    // The leveler tab of a leveler page id and back (-1 for none).
    int getLevelerTabIndex (int pageId) const;
    int getLevelerPageId (int tabIndex) const;

    //==============================================================================
    // Control synchronisation (message thread).
    void syncControls();
    void syncFloatParameter (int index, float value);
    void syncIntParameter (int index, int value);
    void syncBoolParameter (int index, bool value);
    void syncRateMode (int rateMode);
    void syncEqualizerEnables();

    // The dirty marks, for inspection.
    bool isFloatMarked (int index) const noexcept { return dirtyFloats.test ((std::size_t) index); }

    //==============================================================================
    // Preset and colour-scheme selectors.
    void syncPresetCombo (bool force);
    void syncThemeCombo (bool force);
    void selectPresetById (int id) override;
    void stepPreset (int step);
    void updatePresetButton();
    void reloadPresetsCombobox() override;
    void reloadThemesCombobox() override;
    // Applies the selected preset (theme) again, as after a change of the stored default.
    void reapplySelectedPreset() override;
    void reapplySelectedTheme() override;
    // Applies the theme of that name, colours only; an unknown name applies nothing.
    void applyThemeByName (const juce::String& name);
    // The preset button's action: with a preset browser, places its panel
    // and runs onOpenPresetBrowser (which fills and shows it).
    void openPresetBrowser();
    // The preset-manager button's action: runs onOpenPresetManager.
    void openPresetManager();

    // The manager windows, one per kind: opening one replaces the window of
    // its kind; its close button destroys it, as does destroying this GUI.
    enum ManagerWindow
    {
        presetManagerWindow = 0,
        themeManagerWindow = 1,
        channelArrangementWindow = 2
    };
    void openManagerWindow (int kind);
    // The Theme page's theme-manager button's action.
    void openThemeManager() override { openManagerWindow (themeManagerWindow); }
    PluginToolWindow* getManagerWindow (int kind) const noexcept;
    // Beside the channel mode: the channel-arrangement manager.
    void openChannelArrangementManager() override { openManagerWindow (channelArrangementWindow); }

    // The File Check window: made on first use (no export profile) and kept until this GUI goes, so
    // that hiding it keeps its rows; shown in front with the focus, then the paths are checked (an
    // empty list only shows it).
    void openFileCheckWindow (const juce::StringArray& paths);
    LoudnessFileCheckWindow* getFileCheckWindow() const noexcept { return fileCheckWindow.get(); }

    // The preset browser: a hidden child at the end of the z-order with the
    // look-and-feel of slot 1, replacing any previous one; null removes it.
    void setPresetBrowser (std::unique_ptr<PluginCatalogBrowser> browser);
    PluginCatalogBrowser* getPresetBrowser() const noexcept { return presetBrowser.get(); }

    // What the preset browser and the manager windows do when the top bar
    // opens them; empty: nothing.
    std::function<void()> onOpenPresetBrowser;
    std::function<void()> onOpenPresetManager;

    // The item index a step of +1 or -1 selects, with wrap-around, from the
    // selected item's position (index + 1; 0: none); -1 without items.
    static int steppedPresetIndex (int step, int selectedPosition, int itemCount) noexcept;
    // The item index a wheel delta selects: up the previous, down the next,
    // wrapping; -1 without items or for a zero delta.
    static int wheelPresetIndex (float delta, int selectedPosition, int itemCount) noexcept;

    //==============================================================================
    // Deferred settings.
    void checkPendingSettings();
    void applyPendingSettings();
    void discardPendingSettings();

    //==============================================================================
    // Range and SPL preset boxes.
    void reloadGlobalPresetsComboboxes();
    void syncRangeCombo (int kind);
    void applyRangePreset (const juce::var& entry, int kind);
    int findMatchingRangePreset (int kind);

    //==============================================================================
    // Parts, for the pages, the header row and the editor.
    LoudnessGuiComponents& getComponents() noexcept { return *components; }
    LoudnessGuiRanges& getRanges() noexcept { return *ranges; }
    TabbedComponentMain* getMainTabs() const noexcept { return mainTabs.get(); }
    PageTabs* getLimiterTabs() const noexcept { return limiterTabs.get(); }
    PageTabs* getGateTabs() const noexcept { return gateTabs.get(); }
    PageTabs* getLevelerTabs() const noexcept { return levelerTabs.get(); }
    PageTabs* getBallisticsTabs() const noexcept { return ballisticsTabs.get(); }
    LoudnessVisualizationComponent* getVisualization() const noexcept { return visualization.get(); }
    juce::TextButton* getPresetButton() const noexcept override { return presetButton; }
    juce::TextButton* getPresetManagerButton() const noexcept { return presetManagerButton; }
    juce::ComboBox* getPresetComboBox() const noexcept override { return presetCombo.get(); }
    juce::ComboBox* getThemeComboBox() const noexcept override { return themeCombo.get(); }
    juce::ComboBox* getBitsPerPixelComboBox() const noexcept { return bitsPerPixelCombo.get(); }
    // 0 to 4 the range and SPL boxes, 5 UI scale, 6 axis scale.
    juce::ComboBox* getSettingsComboBox (int index) const noexcept;
    juce::TextButton* getApplyButton() const noexcept { return applyButton.get(); }
    juce::TextButton* getDiscardButton() const noexcept { return discardButton.get(); }
    juce::TextButton* getColourButton (int slot) const noexcept;
    juce::ToggleButton* getVelocityToggle() const noexcept { return velocityToggle.get(); }
    LoudnessGuiColourPickers& getColourPickers() noexcept { return colourPickers; }

    // How often the controls were synchronised and the page laid out (tests).
    int getSyncCount() const noexcept { return syncCount; }
    int getPageLayoutCount() const noexcept { return pageLayoutCount; }

    // Carries out what the parameter callbacks recorded (a discard of the
    // deferred edits); every synchronisation runs it first.
    void handlePendingRequests();

protected:
    //==============================================================================
    // What the tab pages place and ask of the standard GUI.
    juce::Component* getMainTabContainer() override { return mainTabs.get(); }
    juce::TabbedComponent* getGateTabContainer() override { return gateTabs.get(); }
    int getLimiterTab() override { return limiterTab; }
    void setLimiterTab (int index) override;
    juce::ComboBox* getSettingsComboBox (SettingsComboBox which) override;
    juce::Button* getSettingsButton (SettingsButton which) override;
    juce::Component* getRangeSlider (RangeSlider which) override;
    void applyEditorSizeAndScale() override;
    void applyVelocitySensitivity() override;
    void setVisualizationRect (juce::Rectangle<int> area) override;
    // The visualisation's bottom and right axis strips, whole pixels rounded up.
    std::pair<int, int> getVisualizationAxisSizes (int width, int height) override;

private:
    // What both selector syncs do first: nothing without the box or the engine; a forced sync
    // marks the selection pending for syncControls to apply. True when the caller goes on.
    bool beginSelectorSync (const juce::ComboBox* combo, bool force, bool& pending);
    // What both reloads share: refills the box from the engine's presets (themes) and selects the
    // matching item; false (and nothing done) without the box or the engine.
    template <PresetType type>
    bool reloadSelector (juce::ComboBox* combo);
    // Loads the preset the selector shows after a change made without notification, and refreshes
    // the preset button.
    void loadSelectedPreset();

    void createSettingsComboBoxes();
    void createSettingsButtons();
    void createPresetBrowser();
    void createTabContainers();
    void createTopBar();
    void installDeferredControls();
    void createVisualization();
    std::unique_ptr<juce::ComboBox> addComboBox (const char* name, const char* emptyText, const char* tooltip);

    void registerListeners();
    void unregisterListeners();
    // Asks for a synchronisation of the controls: at once on the message thread, else through the timer.
    void requestSync();
    void requestDiscard();
    void postRefresh();
    void sendAudioSourceChanged();
    void sendHostPrepared();
    void restyleTree();
    void applySourcePercentiles (float minimumFraction, float maximumFraction);

    LoudnessAudioProcessor& processor;

    // Owned parts; the controls are children of this component.
    std::unique_ptr<LoudnessGuiComponents> components;
    std::unique_ptr<LoudnessGuiRanges> ranges;

    std::unique_ptr<TabbedComponentMain> mainTabs;
    std::unique_ptr<TabbedComponentLimiter> limiterTabs;
    std::unique_ptr<TabbedComponentGate> gateTabs;
    std::unique_ptr<TabbedComponentLeveler> levelerTabs;
    std::unique_ptr<TabbedComponentLevelerBallistics> ballisticsTabs;

    std::unique_ptr<juce::ComboBox> presetCombo, themeCombo, bitsPerPixelCombo;
    std::array<std::unique_ptr<juce::ComboBox>, 7> settingsCombos; // RangeKind, then UI and axis scale

    std::unique_ptr<juce::TextButton> applyButton, discardButton;
    std::array<std::unique_ptr<juce::TextButton>, 4> colourButtons;
    std::unique_ptr<juce::ToggleButton> velocityToggle;

    // Made by the component manager, which owns them.
    juce::TextButton* presetButton = nullptr;
    juce::TextButton* presetManagerButton = nullptr;

    std::unique_ptr<PluginCatalogBrowser> presetBrowser;
    std::array<std::unique_ptr<PluginToolWindow>, 3> managerWindows; // by ManagerWindow
    std::unique_ptr<LoudnessFileCheckWindow> fileCheckWindow;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<LoudnessVisualizationComponent> visualization;

    bool fullSizeVisualization = false;
    bool initialSync = false; // the controls take their first values: no engine events

    // Selectors (message thread).
    bool presetPending = false, themePending = false;
    bool selectorsStale = true; // the selectors have not matched the parameters since their items changed
    int lastPresetId = 0, lastThemeId = 0;
    std::array<bool, rangeKindCount> rangePending {};
    std::array<int, rangeKindCount> lastRangeIds {};

    // Marked by the parameter callbacks on any thread, taken by syncControls.
    AtomicBits<PluginParams::numFloats> dirtyFloats;
    AtomicBits<PluginParams::numInts> dirtyInts;
    AtomicBits<PluginParams::numBools> dirtyBools;

    // Raised by a change of a latency-deferred parameter on any thread, carried out by the next
    // synchronisation on the message thread.
    std::atomic<bool> discardRequested { false };

    bool listening = false;                 // registered with the engine of the interface set
    juce::Component* mouseSource = nullptr; // the editor whose nested mouse events reach us

    int syncCount = 0, pageLayoutCount = 0;

    // Last, so that it goes first: it closes the pickers still open before any colour button goes.
    LoudnessGuiColourPickers colourPickers;

    JUCE_DECLARE_NON_COPYABLE (LoudnessGuiStandard)
};
