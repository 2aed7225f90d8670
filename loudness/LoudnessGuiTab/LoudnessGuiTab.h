#pragma once

#include "GuiRowLayout/GuiRowLayout.h"
#include "PluginOptionalBase/PluginOptionalBase.h"
#include "PluginParams/PluginParamIndices.h"
#include "PluginUpdateFeed/PluginUpdateFeed.h"
#include "QelVersion.h"

#include "LoudnessGuiComponentManager/LoudnessGuiComponentManager.h"
#include "LoudnessTypes/LoudnessTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class LoudnessParams;
class PluginGuiParameterComponents;

// Features of the product line's tab sets that this product leaves out.
class LoudnessGuiTabMiniModeFeature;
class LoudnessGuiTabEqualizerFeature;
class LoudnessGuiTabLevelerFeature;
class LoudnessGuiTabSyncFeature;
class LoudnessGuiTabLimiterFeature;
class LoudnessGuiTabOptimizerFeature;

// An icon tag ("<edit>", "<reset>", ...) as the one-character text of its
// glyph in the embedded icon font; any other text comes back unchanged.
juce::String iconTagToText (const juce::String& text);

/**
    The base of every tabbed page object of the editor: the standard GUI derives
    from it, and so do the manager windows. It owns the controls several pages
    share (the loudness-type choice, the channel-link button, the channel
    choice, the output-type buttons, the logos and the update table), a pool of
    flex-box rows and the standard item margins, and it lays out one page at a
    time, from scratch, on every page switch or resize.

    A page fetches its named groups and controls again on every layout (they
    belong to the component manager and to the parameter controls and survive
    between layouts), builds rows from the pool, lays them out in the GUI's
    bounds and then lays every section out in the inner area of its group.
    Components a page does not place keep the bounds the page switch gave them
    (far outside the view), so only the current page is seen.

    What the pages place of the standard GUI (the main tab container, the
    settings combo boxes and buttons, the range sliders, the visualisation)
    they ask for through the virtual hooks below, which the standard GUI
    overrides; a part that is missing leaves its item empty.

    Threads: message thread only. The view settings are read and written under
    their own mutex (PluginViewSettings); parameters are read without a lock.
*/
class LoudnessGuiTab : public LoudnessGuiComponentManager,
                       public PluginOptionalBase<LoudnessGuiTabMiniModeFeature, false>,
                       public PluginOptionalBase<LoudnessGuiTabEqualizerFeature, false>,
                       public PluginOptionalBase<LoudnessGuiTabLevelerFeature, false>,
                       public PluginOptionalBase<LoudnessGuiTabSyncFeature, false>,
                       public PluginOptionalBase<LoudnessGuiTabLimiterFeature, false>,
                       public PluginOptionalBase<LoudnessGuiTabOptimizerFeature, false>,
                       public juce::Timer,
                       public juce::TableListBoxModel
{
public:
    LoudnessGuiTab();
    ~LoudnessGuiTab() override;

    //==============================================================================
    // Page kinds: the number every page layout stores first.
    enum PageKind
    {
        pageNone = 0,
        pageDynamics = 1,
        pageTargets = 4,
        pageVisualizationOnly = 5,
        pageStatistics = 6,
        pageSpectrum = 7,
        pageContour = 8,
        pageContourDynamics = 9,
        pageLoudness = 10,
        pageLimiter = 11,
        pageVisualizer = 12,
        pageTheme = 13,
        pageSettings = 14,
        pageUpdate = 15,
        pageAbout = 16,
        pageContourCompact = 17
    };

    // The standard item margins (top, right, bottom, left).
    enum MarginIndex
    {
        rowMargin = 0,     // 2 2 2 2: group and section rows
        overlayMargin = 1, // 0 2 0 2: statistics overlay columns
        fieldMargin = 2,   // 2 2 0 2: controls inside rows
        rangeFirstMargin = 3,
        rangeMiddleMargin = 4,
        rangeLastMargin = 5,
        spareMargin6 = 6,
        thresholdMargin = 7, // only a row builder no page calls
        spareMargin8 = 8
    };

    // The fixed sizes of the rows the pages are built from, in pixels.
    static constexpr float rowHeight = 22.0f;        // every control, label and spacer in a row
    static constexpr float rowLabelWidth = 130.0f;   // the caption at the start of a row
    static constexpr float wideChoiceWidth = 250.0f; // wide choice boxes and what shares their column
    static constexpr float iconButtonWidth = 60.0f;  // the small buttons beside a choice ("<edit>", channel link)

    // The settings combo boxes and buttons of the standard GUI the pages place.
    enum class SettingsComboBox
    {
        sourceRange = 0,
        targetRange = 1,
        visualRange = 2,
        referenceSpl = 3,
        targetSpl = 4,
        uiScale = 5,
        axisScale = 6,
        colourScheme,
        bitsPerPixel
    };

    enum class SettingsButton
    {
        apply,
        discard,
        sourceColour,
        normalColour,
        targetColour,
        outputColour,
        velocityToggle
    };

    // The range sliders of the standard GUI (two-value sliders); the last two
    // are slots this product leaves empty.
    enum class RangeSlider
    {
        sourceLufs,
        sourceDbfs,
        targetLufs,
        targetDbfs,
        loudness,
        delta,
        sample,
        distribution,
        sourcePercentile
    };

    //==============================================================================
    // Set-up and shared controls.

    // One-time creation of the shared controls and the page wiring; a second
    // call replaces the owned controls.
    void setup();
    void setupLogos();
    void setupPageVisualization();
    void setupPageTheme();
    void setupPageSettings();
    void setupPageLimiting();
    void setupPageLimiter();

    void fillChannelIndexBox();
    void setOutputTypeButtons (int outputType);
    void selectOutputType (int outputType);

    // The parameter controls the pages place (one per parameter). Until the
    // interface set carries them, the owner hands them in; null: every control
    // item stays empty.
    void setParameterControls (PluginGuiParameterComponents* controls) noexcept { parameterControls = controls; }
    PluginGuiParameterComponents* getParameterControls() const noexcept { return parameterControls; }

    juce::Slider* getFloatSlider (int index) const;
    juce::ComboBox* getIntComboBox (int index) const;
    juce::ToggleButton* getBoolToggle (int index) const;
    juce::Slider* getFloatSlider (PluginParamFloat p) const { return getFloatSlider ((int) p); }
    juce::ComboBox* getIntComboBox (PluginParamInt p) const { return getIntComboBox ((int) p); }
    juce::ToggleButton* getBoolToggle (PluginParamBool p) const { return getBoolToggle ((int) p); }

    //==============================================================================
    // Pages. Each stores its page kind, empties nothing (the caller resets the
    // row pool), builds its rows and lays them out in the local bounds.

    // Empties the row pool before a layout.
    void resetRows() noexcept { rows.count = 0; }
    // The page of a main tab: 0 Contour ... 6 About, -1 the limiter page;
    // any other index lays out nothing.
    void layoutPageOfMainTab (int mainTab);

    void layoutPageContour();
    void layoutPageLoudness();
    void layoutPageVisualizer();
    void layoutPageTheme();
    void layoutPageSettings();
    void layoutPageUpdate();
    void layoutPageAbout();
    void layoutPageLimiter();
    // Layouts of the product line that this product's tabs never select.
    void layoutPageVisualizationOnly();
    void layoutPageSpectrum();
    void layoutPageContourDynamics();
    void layoutPageDynamics();
    void layoutPageStatistics();
    void layoutPageTargets();
    void layoutPageContourCompact();

    int getPageKind() const noexcept { return pageKind; }

    // The page frame: the main tab row, and with headings the row of the
    // "Presets", "Channel mode" and "Output type" groups.
    juce::FlexBox& getRowPresetsHeader (bool withHeadings);
    juce::FlexBox& getRowPresetsHeadings();

    //==============================================================================
    // Titled groups and sections.

    // The group of that name (untitled unless it was made with its title) as
    // a row of the pool.
    juce::FlexBox& addGroupRow (const juce::String& name, const juce::String& title);
    // The group of that name as a flex item with minimum height 52.
    void addGroupItem (juce::FlexBox& row, const juce::String& name, float flex);
    juce::GroupComponent& getGroup (const juce::String& name);
    // Content areas of a group: (x + 8, y + 16, w - 16, h) and the same with
    // the height h - 8; small groups keep a height of 16 or 8.
    juce::Rectangle<float> addPanelGroup (const juce::String& name);
    juce::Rectangle<float> addSectionGroup (const juce::String& name);
    // The group's bounds less the insets of a style; each step clamped at 0.
    juce::Rectangle<float> addPaddedGroup (const juce::String& name, int style);
    // The group's bounds moved vertically.
    juce::Rectangle<float> addOffsetGroup (const juce::String& name, float dy);
    void setupEmptyGroup (const juce::String& title);
    // Makes box a column around item (22 high, row margin); with doLayout it
    // lays the column out in the group's bounds (8 in, 16 down, 8 past the bottom).
    juce::FlexBox& setupSection (juce::FlexBox& box, const juce::String& title, juce::FlexItem item, bool doLayout);

    static juce::BorderSize<float> getGroupInsets (int style) noexcept;
    static juce::BorderSize<float> getPanelInsets (bool tall) noexcept;
    static juce::Rectangle<float> trimBounds (const juce::BorderSize<float>& inset, juce::Rectangle<float> area) noexcept;

    // Minimum heights that the pages give their groups.
    static float getContourGroupHeight (int contourType) noexcept;         // 74, 100 or 126
    static float getAdaptiveSplGroupHeight (int lookaheadBudget) noexcept; // 52 or 78
    static float getDynamicsGroupHeight (int dynamicsType) noexcept;       // 199, 147 or 0 (no group)
    static float getStatisticsGroupHeight (bool showThresholds) noexcept;  // 50 or 22

    //==============================================================================
    // Control rows shared by the pages.

    juce::FlexItem measuredItem (juce::Component& component);
    void addButtonPlaceholder (juce::FlexBox& row);

    juce::FlexBox& getRowPresetButtons();
    juce::FlexBox& getRowPresets();
    juce::FlexBox& getRowChannelModeControls();
    juce::FlexBox& getRowChannelMode();
    juce::FlexBox& getRowOutputType();
    juce::FlexBox& getRowTargets();
    juce::FlexBox& getRowStatisticsOverlay();
    juce::FlexBox& getRowStatisticsGroup();
    void setupFooterRow (const juce::String& title, bool withLink);
    juce::FlexBox& getRowApplyDiscard();
    juce::FlexBox& getRowLogo();
    juce::FlexBox& getRowAboutLogos();

    //==============================================================================
    // Contour, limiter and mode buttons.

    juce::FlexBox& getRowContourMode();
    juce::FlexBox& getRowLimiterMode();
    juce::FlexBox& getRowContourModeSection();
    juce::FlexBox& getRowLimiterModeSection();
    void setupLowLatencyButton (juce::TextButton& button, bool on);
    void syncCompensationActionButton (juce::TextButton& button);

    static juce::String getContourModeText (int weighting);
    bool isContourModeEnabled() const;
    int nextContourMode (bool backwards) const;
    static int nextContourModeFrom (int weighting, bool backwards) noexcept;
    static int nextLimiterModeFrom (int mode, bool backwards) noexcept;
    juce::String getCompensationActionText() const;
    juce::String getCompensationActionTooltip() const;
    void pressCompensationAction();
    static juce::String getCompensationDescription();

    //==============================================================================
    // Visualisation area.

    juce::Rectangle<int> setupVizRect (bool withButtons);
    void setupVisualizerButtons (const juce::String& groupName);
    void setupContourButtons (const juce::String& groupName);
    juce::FlexBox& getRowLoudnessType (bool withWeighting);
    juce::FlexBox& getRowLoudnessTypeSection();
    juce::FlexBox& getRowLoudnessTypeItem();
    void setupWindowDuration (juce::FlexBox& row, int windowType, bool enabled, bool placeholder);
    void setupIntegratedResetButton (juce::FlexBox& row, const char* name, bool enabled);
    void addWindowTypeButton (juce::FlexBox& row, int windowType, bool enabled, bool placeholder);

    //==============================================================================
    // Update and About pages.

    // The product table of the Update page; its destructor detaches the model.
    class UpdateTable : public juce::TableListBox
    {
    public:
        explicit UpdateTable (const juce::String& name, juce::TableListBoxModel* model);
        ~UpdateTable() override;
    };

    juce::FlexBox& getRowUpdatePage();
    juce::FlexBox& getRowUpdateButtons();
    juce::FlexBox& getRowAboutPage();
    juce::FlexBox& getRowAboutDescription();
    juce::FlexBox& getRowAboutCopyright();
    juce::FlexBox& getRowLinks();
    // The table alone, as the self-tests use it: one "Download" column.
    juce::AccessibilityHandler* createUpdateTable();
    // The action of "Check for updates ..": the feed's products, or the failure row.
    void checkForUpdates();
    UpdateTable* getUpdateTable() const noexcept { return updateTable.get(); }

    static juce::String getUpdateCellText (const PluginUpdateProject& entry, int columnId);

    // The update check's request; tests hand in their own.
    PluginUpdateFeed::Fetch updateFetch = PluginUpdateFeed::fetchOverHttp;
    std::vector<PluginUpdateProject> updateEntries;

    static constexpr const char* productLine = "QEL Tonlane v" QEL_PRODUCT_VERSION;
    static constexpr const char* copyrightLine = "Copyright (c) QEL. All rights reserved.";
    static constexpr const char* documentationAddress = "https://docs.qel.invalid";

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    int getColumnAutoSizeWidth (int columnId) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;

    //==============================================================================
    // Loudness and contour rows.

    juce::FlexBox& getRowContourSettings (bool showWeight, bool showReferenceSpl);
    juce::FlexBox& getRowContourWeight();
    juce::FlexBox& getRowOutputGain();
    juce::FlexBox& getRowAttackRelease();
    juce::FlexBox& getRowReferenceSpl();
    void syncReferenceSplEnabled();
    juce::FlexBox& getRowAdaptive();
    juce::FlexBox& getRowAdaptiveGeneral();
    juce::FlexBox& getRowAdaptiveThreshold();
    juce::FlexBox& getRowAdaptiveSpl();
    void getAdaptiveSplGroupItem (juce::FlexBox& column);
    juce::FlexBox& getRowLookahead();
    juce::FlexBox& getRowSplOffsetRange();
    void syncLookaheadSlider();
    juce::FlexBox& getRowLoudnessAreas();
    juce::FlexBox& getRowDynamics();
    juce::FlexBox& getRowTrueGain();
    juce::FlexBox& getRowAttackOrRelease (bool attack);
    juce::FlexBox& getRowContourLevels();
    void syncTrueGainSlider();

    //==============================================================================
    // Timing rows.

    juce::FlexBox& getRowBpm();
    juce::FlexBox& getRowDither();
    juce::FlexBox& getRowGuiSettings();
    juce::FlexBox& getRowGeneralSettings();
    juce::FlexBox& getRowBlockSize();
    juce::FlexBox& getRowLookaheadBudget();
    juce::FlexBox& getRowDelayCompensation();
    juce::FlexBox& getRowTimingSettings();
    juce::FlexBox& getRowHistoryControls();
    juce::FlexBox& getRowHistory();
    juce::FlexBox& getRowTimeUnits (bool attack, bool gate);
    juce::FlexBox& getRowTimingControls();
    juce::FlexBox& getRowTiming();

    // A sample count as text: truncated, no suffix.
    static juce::String samplesText (double value);
    // "hh:mm:ss" to seconds; anything without all three numbers gives 0.
    static int parseClockTime (const juce::String& text);

    // The low-latency switch the timing row places; no tab set of this
    // product creates one, so the slot stays empty unless a tab set does.
    juce::TextButton* lowLatencyButton = nullptr;

    //==============================================================================
    // Visualisation, theme and texture rows.

    juce::FlexBox& getRowVisualizationSettings();
    juce::FlexBox& getRowVisualizationGeneral();
    juce::FlexBox& getRowBucketSize();
    juce::FlexBox& getRowDeltaField();
    juce::FlexBox& getRowShaderParams();
    juce::FlexBox& getRowPanelParams();
    juce::FlexBox& getRowVisualizationToggles();
    // For a manual visual range or the Kaiser window: a row taken off the top of area.
    void setupVizTopRow (juce::Rectangle<int>& area);
    juce::FlexBox& getRowTheme();
    juce::FlexBox& getRowThemePreset();
    juce::FlexBox& getRowColour (juce::Component* colourButton, int redIndex, int greenIndex, int blueIndex);

    juce::FlexBox& getRowTextures();
    juce::FlexBox& getRowTexturesPanel();
    juce::FlexBox& getRowTexturesMeter();
    juce::FlexBox& getRowTexturesSlider();
    juce::FlexBox& getRowTexturesBackground();
    // The texture rows' actions: a chosen image file becomes the texture's
    // source (only formats JUCE decodes), or the texture goes back to its
    // embedded image. Both rebuild the page.
    void browseTexture (int slot);
    void dropTexture (int slot);
    // The texture file chooser; tests hand in their own.
    std::function<juce::File()> chooseImageFile;

    //==============================================================================
    // Dynamics rows (a tab set of the product line).

    juce::FlexBox& getRowRange (int labelIndex, juce::Slider* minSlider, juce::Component* rangeSlider,
                                juce::Slider* maxSlider, juce::ToggleButton* learnToggle, juce::ComboBox* presetChoice,
                                const juce::String& suffix);
    juce::FlexBox& getRowSourceRange();
    juce::FlexBox& getRowTargetRange();
    juce::FlexBox& getRowRanges();
    juce::FlexBox& getRowTargetRangeOnly();
    juce::FlexBox& getRowRate();
    juce::FlexBox& getRowLookaheadMode();
    juce::FlexBox& getRowKnee();
    juce::FlexBox& getRowSkew();
    juce::FlexBox& getRowDryWet();
    juce::FlexBox& getRowDecibels (int floatIndex);
    void setupThresholdColumn (juce::Rectangle<float>& area);
    void setupDistributionColumn (juce::Rectangle<float>& area);
    void setupRatioColumn (juce::Rectangle<float>& area);
    void setupSourcePercentileColumn (juce::Rectangle<float>& area);

    static juce::String compressionRatioText (double value);
    static double parseCompressionRatio (const juce::String& text);
    static juce::String expansionRatioText (double value);
    static double parseExpansionRatio (const juce::String& text);

    //==============================================================================
    // Limiter rows (a tab set of the product line).

    juce::FlexBox& getRowLimiter();
    juce::FlexBox& getRowLimiterThreshold();
    juce::FlexBox& getRowLimiterCeiling();
    juce::FlexBox& getRowLimiterLookahead();
    juce::FlexBox& getRowLimiterType();
    // A double-click on a look-ahead slider goes to 3 ms within the host range.
    static double getLookaheadDoubleClickValue (double rangeStart, double rangeEnd) noexcept;

    //==============================================================================
    // juce::Timer: refreshes the statistics overlay on the Statistics page.
    void timerCallback() override;

    std::array<juce::FlexItem::Margin, 9> itemMargins;
    GuiRowLayout rows { 1024 };

    std::unique_ptr<juce::ImageComponent> logoImage;
    std::unique_ptr<juce::ImageComponent> vstLogoImage;
    std::unique_ptr<juce::ImageComponent> asioLogoImage;
    std::unique_ptr<UpdateTable> updateTable;
    std::array<std::unique_ptr<juce::ToggleButton>, OUTPUT_TYPE_COUNT> outputTypeButtons;
    std::unique_ptr<juce::ComboBox> loudnessTypeBox;
    std::unique_ptr<juce::ComboBox> channelIndexBox;
    juce::TextButton* channelLinkButton = nullptr; // owned by the component manager

protected:
    //==============================================================================
    // What the pages take from the standard GUI, which derives from this tab
    // and overrides these. A null part leaves its item empty.

    virtual juce::Component* getMainTabContainer() { return nullptr; }
    virtual juce::TabbedComponent* getGateTabContainer() { return nullptr; }
    virtual int getLimiterTab() { return limiterTabFallback; }
    virtual void setLimiterTab (int index) { limiterTabFallback = index; }
    virtual juce::ComboBox* getSettingsComboBox (SettingsComboBox) { return nullptr; }
    virtual juce::Button* getSettingsButton (SettingsButton) { return nullptr; }
    virtual juce::Component* getRangeSlider (RangeSlider) { return nullptr; }

    // Rebuilds the current page (the standard GUI's page switch).
    virtual void updatePage() {}
    // The popup with a caption and a slider that the window-duration buttons open.
    virtual void showSliderPopup (juce::Slider& slider, juce::Label& caption, const juce::String& suffix,
                                  juce::Component& target);
    virtual void openThemeManager() {}
    // The channel-arrangement manager: the button beside the channel mode opens it.
    virtual void openChannelArrangementManager() {}
    // The editor's size and scale applied again after a scale change.
    virtual void applyEditorSizeAndScale() {}
    // The rotary sliders follow the "velocitySensitiveKnobs" setting again.
    virtual void applyVelocitySensitivity() {}

    // The visualisation: where it draws, the room its axis labels take
    // (bottom, side), its peak meter and the reset of its spectrum peaks.
    virtual void setVisualizationRect (juce::Rectangle<int> area) { visualizationRect = area; }
    virtual std::pair<int, int> getVisualizationAxisSizes (int width, int height);
    virtual juce::Component* getPeakMeter() { return nullptr; }
    virtual void resetSpectrumPeaks() {}
    // The "StatisticsOverlay" label's text from the engine's statistics record for "loudnessTypeV2"
    // and "meterTypeV2"; while the engine is busy the text stays as it was.
    virtual void updateStatisticsOverlay();

    // The panel popup menus of the visualiser and contour buttons.
    virtual void triggerFFTPopupMenu (juce::Component* target);
    virtual void triggerSnapshotsPopupMenu (juce::Component* target);
    virtual void triggerVisualizerPopupMenu (juce::Component* target);
    virtual void triggerContourPopupMenu (juce::Component* target);

    // The product mode: standalone application or a plug-in wrapper.
    virtual bool isStandaloneApplication() const;
    virtual bool isHostedAsVst() const;

    LoudnessParams* getParams() const noexcept;
    float paramFloat (PluginParamFloat p) const;
    int paramInt (PluginParamInt p) const;
    bool paramBool (PluginParamBool p) const;
    int paramInt (int index) const;
    bool paramBool (int index) const;
    float paramFloat (int index) const;
    int getOptimizationState() const;
    int getLookaheadBudget() const;
    int getAttackBudget() const;

    // A flex item of the component, or an empty item without one.
    static juce::FlexItem itemOf (juce::Component* component);
    static juce::FlexItem emptyItem (float width, float height);
    juce::FlexItem rowItem (juce::FlexItem item, float width, float height, int margin) const;
    // The label of a float parameter's short label, width wide, as an item.
    juce::FlexItem floatLabelItem (int floatIndex, const char* keySuffix, float width);
    juce::Label& addTextLabel (const juce::String& text, const juce::String& keySuffix);
    juce::TextButton& addNamedButton (const juce::String& text, const juce::String& name);
    // Sets the slider's value suffix (nothing without a slider).
    static void setSuffix (juce::Slider* slider, const juce::String& suffix);
    // The slider's range from the host parameter of the float, keeping its
    // skew, then the value resynchronised; false without a host parameter.
    bool takeHostRange (int floatIndex);

    int pageKind = pageNone;
    juce::Rectangle<int> visualizationRect;

private:
    void layoutTexturesRow (juce::FlexBox& row, int slot);
    juce::FlexBox& getRowWithSlider (const juce::String& label, const char* keySuffix, juce::Slider* slider);
    juce::FlexBox& getRowUnitSliders (const juce::String& label, int unitIndex, int samples, int ms, int beatsNum,
                                      int beatsDen, const char* denominatorKey, float unitWidth, juce::ComboBox* units);
    void layoutHeadingSections();
    juce::FlexBox& getLabelledColumn (const juce::String& label, const char* keySuffix, juce::FlexItem control);
    juce::FlexBox& getSliderRowOf (int labelIndex, std::initializer_list<int> sliderIndices);
    void layoutColumn (juce::FlexBox& column);
    int selectedWindowType() const;

    // The button row above a view (the visualisation's, the contour's): right-aligned controls
    // at their measured widths and 60-pixel icon buttons, each followed by an 8-pixel gap, laid
    // out in the view's group moved up by 6 pixels.
    class ViewButtonRow
    {
    public:
        explicit ViewButtonRow (LoudnessGuiTab& tab);
        // A null control leaves only its gap.
        void addControl (juce::Component* control);
        void addIcon (const char* icon, const char* name, const char* tooltip, std::function<void()> onClick);
        void layOut (const juce::String& groupName);

    private:
        LoudnessGuiTab& tab;
        juce::FlexBox& row;
    };

    PluginGuiParameterComponents* parameterControls = nullptr;
    int limiterTabFallback = 5;

    JUCE_DECLARE_NON_COPYABLE (LoudnessGuiTab)
};
