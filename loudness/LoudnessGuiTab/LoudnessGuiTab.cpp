/*
 * Lays out the pages of a JUCE loudness plugin's editor and wires their controls to engine
 * parameters and stored view settings. setup builds the shared controls; layoutPageOfMainTab then
 * picks a page method, which records its page kind, builds a column of groups and lays it out over
 * the local bounds. In a second pass the page reads back the bounds of the placed groups and lays
 * out the rows inside them, so the column has to come first. The parameter getters and control
 * lookups tolerate a missing engine or control set by returning zero, false or null.
 */
#include "LoudnessGuiTab/LoudnessGuiTab.h"

#include "PluginFonts/PluginFonts.h"
#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginUiScale/PluginUiScale.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessPanelMenus/LoudnessPanelMenus.h"
#include "LoudnessParams/LoudnessParams.h"

#include "BinaryData.h"

juce::String iconTagToText (const juce::String& text)
{
    return iconTagToGlyph (text);
}

LoudnessGuiTab::LoudnessGuiTab()
{
    using M = juce::FlexItem::Margin;
    // Margin takes top, right, bottom, left, so M (2, 3, 0, 0) leaves 2 above and 3 to the right.
    // Entries are looked up by their position, here and through rowItem's margin argument, so
    // inserting or reordering them shifts the spacing of rows elsewhere.
    itemMargins = { M (2, 2, 2, 2), M (0, 2, 0, 2), M (2, 2, 0, 2), M (2, 0, 0, 2), M (2, 3, 0, 0),
                    M (2, 0, 0, 0), M (0, 2, 0, 2), M (3, 2, 0, 2), M (0, 2, 0, 2) };
}

LoudnessGuiTab::~LoudnessGuiTab()
{
    // Stopped before the members are destroyed, so that no tick can run timerCallback on a
    // half-destroyed page.
    stopTimer();
}

//==============================================================================
// Parameters and controls.

LoudnessParams* LoudnessGuiTab::getParams() const noexcept
{
    return engine;
}

// The index overloads hold the null check and the enum overloads forward to them. Without an
// engine a parameter reads as zero or false, which callers cannot tell from a real zero.
float LoudnessGuiTab::paramFloat (int index) const
{
    return engine != nullptr ? engine->getFloat (index) : 0.0f;
}

int LoudnessGuiTab::paramInt (int index) const
{
    return engine != nullptr ? engine->getInt (index) : 0;
}

bool LoudnessGuiTab::paramBool (int index) const
{
    return engine != nullptr && engine->getBool (index);
}

float LoudnessGuiTab::paramFloat (PluginParamFloat p) const
{
    return paramFloat ((int) p);
}

int LoudnessGuiTab::paramInt (PluginParamInt p) const
{
    return paramInt ((int) p);
}

bool LoudnessGuiTab::paramBool (PluginParamBool p) const
{
    return paramBool ((int) p);
}

int LoudnessGuiTab::getOptimizationState() const
{
    return engine != nullptr ? engine->getOptimizationState() : 0;
}

int LoudnessGuiTab::getLookaheadBudget() const
{
    return engine != nullptr ? engine->getLookaheadBudget() : 0;
}

int LoudnessGuiTab::getAttackBudget() const
{
    return engine != nullptr ? engine->getAttackBudget() : 0;
}

// Null covers three cases: no control set yet, an index outside the table, and a slot whose slider
// was not created. Callers have to test the result. The combo box and toggle lookups below follow
// the same pattern.
juce::Slider* LoudnessGuiTab::getFloatSlider (int index) const
{
    if (parameterControls == nullptr || index < 0 || index >= PluginGuiParameterComponents::numFloats)
        return nullptr;

    return parameterControls->sliders[(size_t) index].get();
}

juce::ComboBox* LoudnessGuiTab::getIntComboBox (int index) const
{
    if (parameterControls == nullptr || index < 0 || index >= PluginGuiParameterComponents::numInts)
        return nullptr;

    return parameterControls->comboBoxes[(size_t) index].get();
}

juce::ToggleButton* LoudnessGuiTab::getBoolToggle (int index) const
{
    if (parameterControls == nullptr || index < 0 || index >= PluginGuiParameterComponents::numBools)
        return nullptr;

    return parameterControls->toggleButtons[(size_t) index].get();
}

void LoudnessGuiTab::setSuffix (juce::Slider* slider, const juce::String& suffix)
{
    if (slider != nullptr)
        slider->setTextValueSuffix (suffix);
}

// Replaces a slider's range with the one the host parameter uses. Returns false, with nothing
// changed, when either the slider or the host parameter is missing.
bool LoudnessGuiTab::takeHostRange (int floatIndex)
{
    auto* slider = getFloatSlider (floatIndex);
    auto* host = processor != nullptr ? processor->getHostFloatParameter (floatIndex) : nullptr;

    if (slider == nullptr || host == nullptr)
        return false;

    const auto& range = host->getNormalisableRange();
    const double start = range.start;
    // Keeps the range from running backwards: a start of 0 with an end of -3 becomes the empty
    // range 0 to 0.
    const double end = std::max (range.end, range.start);
    slider->setRange (start, end, range.interval); // keeps the slider's skew

    // setRange can pull the slider's value into the new limits, so the slider is synchronised
    // again afterwards, not before.
    if (parameterControls != nullptr)
        parameterControls->resyncSlider (floatIndex);

    return true;
}

//==============================================================================
// Items.

juce::FlexItem LoudnessGuiTab::itemOf (juce::Component* component)
{
    // A null component yields an item without a component, so a row can be built without testing
    // each control first.
    return component != nullptr ? juce::FlexItem (*component) : juce::FlexItem();
}

// A spacer. Zero or less leaves that dimension unset: emptyItem (0, 27) is 27 high and leaves its
// width to the flex box.
juce::FlexItem LoudnessGuiTab::emptyItem (float width, float height)
{
    auto item = juce::FlexItem();

    if (width > 0.0f)
        item = item.withWidth (width);

    if (height > 0.0f)
        item = item.withHeight (height);

    return item;
}

// Width and height of zero or less keep what the item already has. An index outside the margin
// table, such as -1, likewise keeps the item's own margin instead of failing.
juce::FlexItem LoudnessGuiTab::rowItem (juce::FlexItem item, float width, float height, int margin) const
{
    if (width > 0.0f)
        item = item.withWidth (width);

    if (height > 0.0f)
        item = item.withHeight (height);

    if (margin >= 0 && margin < (int) itemMargins.size())
        item = item.withMargin (itemMargins[(size_t) margin]);

    return item;
}

juce::Label& LoudnessGuiTab::addTextLabel (const juce::String& text, const juce::String& keySuffix)
{
    // The raw pointers lead into the argument strings, so they are good for the length of this
    // call but not beyond the strings' lifetime.
    return addLabel (text.toRawUTF8(), keySuffix.toRawUTF8());
}

juce::TextButton& LoudnessGuiTab::addNamedButton (const juce::String& text, const juce::String& name)
{
    return addButton (text.toRawUTF8(), name.toRawUTF8());
}

juce::FlexItem LoudnessGuiTab::floatLabelItem (int floatIndex, const char* keySuffix, float width)
{
    return addParamSizedLabel (floatIndex, keySuffix, width)
        .withHeight (rowHeight)
        .withMargin (itemMargins[rowMargin]);
}

//==============================================================================
// Product mode and standard-GUI defaults.

bool LoudnessGuiTab::isStandaloneApplication() const
{
    return juce::JUCEApplicationBase::isStandaloneApp();
}

// True for both VST generations. Other plugin formats, the standalone wrapper and a missing
// processor give false.
bool LoudnessGuiTab::isHostedAsVst() const
{
    if (processor == nullptr)
        return false;

    return processor->wrapperType == juce::AudioProcessor::wrapperType_VST
           || processor->wrapperType == juce::AudioProcessor::wrapperType_VST3;
}

std::pair<int, int> LoudnessGuiTab::getVisualizationAxisSizes (int, int)
{
    return { 0, 0 };
}

// Shows a caption and a slider as two custom menu entries next to the target. The menu refers to
// both components without owning them and opens asynchronously, so the caller has to keep them
// alive until it has closed, well after this method returns.
void LoudnessGuiTab::showSliderPopup (juce::Slider& slider, juce::Label& caption, const juce::String& suffix,
                                      juce::Component& target)
{
    slider.setTextValueSuffix (suffix);
    // Makes the slider rebuild its look-dependent parts, including the text box, after the suffix
    // has been set.
    slider.sendLookAndFeelChange();

    juce::PopupMenu menu;
    // The final false stops a click on the entry from dismissing the menu, which for the slider
    // below would end the drag that sets the value.
    menu.addCustomItem (1, caption, 300, 26, false);
    menu.addCustomItem (2, slider, 300, 26, false);

    if (lookAndFeelManager != nullptr)
        PluginLookAndFeelManager::setPopupMenuLookAndFeel (&menu, lookAndFeelManager->getLookAndFeel (ThemeSlot::normal));

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target));
}

// The panel popup menus: built afresh at each opening (their ticks show the parameters as they are
// now) and shown against the button; without an engine the buttons open nothing.
void LoudnessGuiTab::triggerFFTPopupMenu (juce::Component* target)
{
    if (engine != nullptr)
        LoudnessPanelMenus::showPopupMenu (LoudnessPanelMenus::createFFTMenu (*engine), lookAndFeelManager, *this, target);
}

void LoudnessGuiTab::triggerSnapshotsPopupMenu (juce::Component* target)
{
    if (engine != nullptr)
        LoudnessPanelMenus::showPopupMenu (LoudnessPanelMenus::createSnapshotsMenu (*engine), lookAndFeelManager, *this,
                                           target);
}

void LoudnessGuiTab::triggerVisualizerPopupMenu (juce::Component* target)
{
    if (engine == nullptr)
        return;

    // The engine outlives every page, so the reset may hold on to it.
    auto* menuEngine = engine;
    LoudnessPanelMenus::showPopupMenu (
        LoudnessPanelMenus::createVisualizerMenu (*engine, [menuEngine] { LoudnessPanelMenus::resetSpectrumPeaks (*menuEngine); }),
        lookAndFeelManager, *this, target);
}

void LoudnessGuiTab::triggerContourPopupMenu (juce::Component* target)
{
    if (engine != nullptr)
        LoudnessPanelMenus::showPopupMenu (LoudnessPanelMenus::createContourMenu (*engine), lookAndFeelManager, *this,
                                           target);
}

// Relies on the page kind that the layout methods record: on a page other than the statistics one
// a tick does nothing.
void LoudnessGuiTab::timerCallback()
{
    if (pageKind == pageStatistics)
        updateStatisticsOverlay();
}

//==============================================================================
// One-time set-up.

int LoudnessGuiTab::selectedWindowType() const
{
    // Box ids are window type plus one, because JUCE reserves id 0 for "nothing selected". Id 6
    // therefore gives window type 5. With no box or no selection the type is taken from the stored
    // parameter instead.
    const int id = loudnessTypeBox != nullptr ? loudnessTypeBox->getSelectedId() : 0;

    if (id >= 1 && id <= 6)
        return id - 1;

    return PluginParams::getWindowType (paramInt (PluginParamInt::loudnessTypeV2));
}

void LoudnessGuiTab::setup()
{
    // Loudness-type choice: window types in the order the user thinks of them.
    loudnessTypeBox = PluginGuiParameterComponents::createComboBox();
    loudnessTypeBox->setTooltip (juce::String::fromUTF8 (LoudnessParams::getIntParamDescription ((int) PluginParamInt::loudnessTypeV2)));

    // The ids carry the meaning, not the positions: the third entry has id 6 and so stands for
    // window type 5. The list can be reordered freely as long as the ids stay the same.
    for (const int id : { 1, 2, 6, 3, 5, 4 })
        loudnessTypeBox->addItem (juce::String::fromUTF8 (LoudnessParams::getWindowTypeStr (id - 1)), id);

    loudnessTypeBox->addSeparator();
    addAndMakeVisible (*loudnessTypeBox);
    loudnessTypeBox->onChange = [this] {
        if (auto* params = getParams())
        {
            // The parameter packs window type and link state into one value. The link state is
            // read back from it first, so picking another window leaves the link as it was.
            const bool linked = PluginParams::isChannelLinked (params->getInt (PluginParamInt::loudnessTypeV2));
            params->setInt (PluginParamInt::loudnessTypeV2, PluginParams::toLoudnessType (selectedWindowType(), linked), false,
                            nullptr);
        }
    };

    // Channel link: the same window type, linked flipped.
    channelLinkButton = &addButton ("<link_off>", "channelLink");
    channelLinkButton->setTooltip ("Enable/disable channel-link");
    channelLinkButton->onClick = [this] {
        if (auto* params = getParams())
        {
            const bool linked = PluginParams::isChannelLinked (params->getInt (PluginParamInt::loudnessTypeV2));
            params->setInt (PluginParamInt::loudnessTypeV2, PluginParams::toLoudnessType (selectedWindowType(), ! linked), false,
                            nullptr);
        }
    };

    channelIndexBox = PluginGuiParameterComponents::createComboBox();
    channelIndexBox->setTooltip (juce::String::fromUTF8 (LoudnessParams::getIntParamDescription ((int) PluginParamInt::channelIndex)));
    // Filled before onChange is attached, and without notification, so building the list does not
    // write the parameter. layoutPageContour fills it again, since the channel count may differ by
    // then.
    fillChannelIndexBox();
    addAndMakeVisible (*channelIndexBox);
    channelIndexBox->onChange = [this] {
        const int id = channelIndexBox->getSelectedId();

        // Id 0 means that nothing is selected and is ignored; id 3 stores channel index 2.
        if (auto* params = getParams(); params != nullptr && id >= 1)
            params->setInt (PluginParamInt::channelIndex, id - 1, false, nullptr);
    };

    // Output type: a mode button switches its mode off again when it is on, except "Normal".
    const auto outputTooltip = juce::String::fromUTF8 (LoudnessParams::getIntParamDescription ((int) PluginParamInt::outputType));

    for (int k = 0; k < OUTPUT_TYPE_COUNT; ++k)
    {
        auto button = std::make_unique<juce::ToggleButton> (juce::String::fromUTF8 (LoudnessParams::getOutputTypeStr (k)));
        button->setTooltip (outputTooltip);
        button->changeWidthToFitText();
        // A shared group id makes JUCE switch the other buttons off when one goes on. A radio
        // button that is already on stays on when clicked, so returning to "Normal" has to be done
        // in onClick.
        button->setRadioGroupId (2, juce::sendNotification);
        addAndMakeVisible (*button);
        button->onClick = [this, k] {
            // The parameter still holds the mode from before the click, which is how a second
            // press is told from a first one. The button's own toggle state is on in both cases.
            const int current = paramInt (PluginParamInt::outputType);
            selectOutputType (k != outputNormal && current == k ? outputNormal : k);
        };
        outputTypeButtons[(size_t) k] = std::move (button);
    }

    setupLogos();
    setupPageLimiting();
    setupPageLimiter();
    setupPageVisualization();
    setupPageTheme();
    setupPageSettings();
}

void LoudnessGuiTab::setupLogos()
{
    // The component is created even when the resource is not found, in which case it just shows no
    // picture. That keeps the logo pointer usable for the layout code.
    const auto makeLogo = [this] (const char* resource) {
        auto image = std::make_unique<juce::ImageComponent>();
        int size = 0;

        if (const char* data = BinaryData::getNamedResource (resource, size); data != nullptr && size > 0)
            image->setImage (juce::ImageCache::getFromMemory (data, size), juce::RectanglePlacement::xMid);

        image->setAlpha (0.6f);
        addAndMakeVisible (*image);
        return image;
    };

    logoImage = makeLogo ("qel256x256_png");

    // The slots of outside parties' compatibility marks show neutral images of the project's own.
    if (isHostedAsVst())
        vstLogoImage = makeLogo ("pluginformatlogo_png");
    else if (isStandaloneApplication())
        asioLogoImage = makeLogo ("driverlogo_png");
}

// Rebuilds the channel list from the engine's current bus and reselects the stored channel. All
// changes are made without notification, so a refill does not alter the parameter even when its
// index lies beyond the list.
void LoudnessGuiTab::fillChannelIndexBox()
{
    if (channelIndexBox == nullptr)
        return;

    int n = 0;

    // A channel is offered when it exists on both sides: 6 inputs with 2 outputs give 2 entries.
    // Without an engine the list is empty.
    if (engine != nullptr)
        n = std::max (0, std::min (engine->getBus().inputChannels, engine->getBus().outputChannels));

    channelIndexBox->clear (juce::dontSendNotification);

    for (int i = 0; i < n; ++i)
    {
        auto name = engine != nullptr ? LoudnessChannelArrangements::getChannelTypeName (engine->getEffectiveChannels(), i)
                                      : juce::String();
        // A channel for which the arrangement has no name is shown by its number, counted from 1.
        channelIndexBox->addItem (name.isNotEmpty() ? name : juce::String (i + 1), i + 1);
    }

    channelIndexBox->addSeparator();

    // An index past the end shows the last channel: index 5 with 2 channels gives min (5, 1) + 1,
    // so id 2. With no channels, id 0 clears the selection.
    const int selected = n > 0 ? std::min (paramInt (PluginParamInt::channelIndex), n - 1) + 1 : 0;
    channelIndexBox->setSelectedId (selected, juce::dontSendNotification);
}

void LoudnessGuiTab::setOutputTypeButtons (int outputType)
{
    // The update loop dereferences each button, so nothing is touched until setup has filled the
    // whole array.
    for (const auto& button : outputTypeButtons)
        if (button == nullptr)
            return;

    // Sending a notification here would count as a click and run onClick, which leads back into
    // selectOutputType.
    for (int k = 0; k < OUTPUT_TYPE_COUNT; ++k)
        outputTypeButtons[(size_t) k]->setToggleState (outputType == k, juce::dontSendNotification);
}

void LoudnessGuiTab::selectOutputType (int outputType)
{
    if (auto* params = getParams())
        params->setInt (PluginParamInt::outputType, outputType, false, nullptr);

    // The buttons are set from the parameter as read back, not from the argument, so they show
    // what the engine actually holds.
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));
}

// Wires the settings controls that exist; a control whose lookup gives null is skipped. The
// handlers store the choice first and then apply it to the editor.
void LoudnessGuiTab::setupPageSettings()
{
    const auto applyNormalSlot = [this] (juce::Component* c) { applySlot (c, ThemeSlot::normal); };

    // The handlers below copy this lambda instead of referring to it, because they run long after
    // this function has returned.
    auto saveSettings = [this] {
        if (engine != nullptr)
            engine->save();
    };

    if (auto* toggle = getSettingsButton (SettingsButton::velocityToggle))
    {
        applyNormalSlot (toggle);
        toggle->setTooltip ("Enable/disable velocity-sensitive knobs, saved with user scope");
        // The handler belongs to the toggle whose pointer it captures, so the pointer stays good
        // for as long as the handler can run.
        toggle->onClick = [this, toggle] {
            const bool on = toggle->getToggleState();
            PluginViewSettings::update ([on] (PluginViewSettings::Values& v) { v.velocitySensitiveKnobs = on; });
            applyVelocitySensitivity();
        };
    }

    if (auto* box = getSettingsComboBox (SettingsComboBox::uiScale))
    {
        applyNormalSlot (box);
        PluginUiScale::bindComboBox (this, *box, [this, saveSettings] {
            saveSettings();
            applyEditorSizeAndScale();
        });
    }

    if (auto* box = getSettingsComboBox (SettingsComboBox::axisScale))
    {
        applyNormalSlot (box);
        // The stored scale is shown without notification; otherwise opening the editor would save
        // the settings and trigger a resize.
        box->setSelectedId (PluginUiScale::getComboBoxId (PluginViewSettings::read().scaleFactorAxis), juce::dontSendNotification);
        box->onChange = [this, box, saveSettings] {
            const auto text = PluginUiScale::getComboBoxText (*box);
            PluginViewSettings::update ([&text] (PluginViewSettings::Values& v) { v.scaleFactorAxis = text; });
            saveSettings();
            applyEditorSizeAndScale();
        };
    }
}

void LoudnessGuiTab::setupPageVisualization()
{
    auto* box = getSettingsComboBox (SettingsComboBox::bitsPerPixel);

    if (box == nullptr)
        return;

    applySlot (box, ThemeSlot::normal);

    box->onChange = [this, box] {
        const int id = box->getSelectedId();
        // Ids 2 and 3 mean 16 and 32 bits; anything else, including no selection, falls back to 8.
        const int bpp = id == 2 ? 16 : (id == 3 ? 32 : 8);
        PluginViewSettings::update ([bpp] (PluginViewSettings::Values& v) { v.renderBPP = bpp; });
        updatePage();
    };

    const int bpp = PluginViewSettings::read().renderBPP;
    // This is the reverse mapping, but by item position instead of id: 16 selects position 1,
    // which has to be the item with id 2. The two agree as long as the box lists ids 1, 2, 3 in
    // that order.
    box->setSelectedItemIndex (bpp == 16 ? 1 : (bpp == 32 ? 2 : 0), juce::dontSendNotification);
    box->setVisible (true);
}

void LoudnessGuiTab::setupPageTheme()
{
    auto& button = addButton ("<edit>", "theme");
    button.setTooltip ("Open Preset Manager");
    button.onClick = [this] { openThemeManager(); };
}

//==============================================================================
// Groups and sections.

juce::GroupComponent& LoudnessGuiTab::getGroup (const juce::String& name)
{
    // Asks for a group by name with an empty title. The layout code reads bounds from the result,
    // so the group has to have been placed by an earlier layout pass.
    return addGroupComponent (std::string(), name.toStdString());
}

// Puts a named group into a row of its own, filling the width. Pages wrap the returned row in a
// FlexItem, which keeps a pointer to the box and not a copy, so the row has to stay at its address
// in rows until the enclosing column is laid out, even while further rows are added.
juce::FlexBox& LoudnessGuiTab::addGroupRow (const juce::String& name, const juce::String& title)
{
    auto& group = addGroupComponent (title.toStdString(), name.toStdString());
    group.setVisible (true);
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (group).withFlex (1.0f));
    return row;
}

void LoudnessGuiTab::addGroupItem (juce::FlexBox& row, const juce::String& name, float flex)
{
    // The heading groups show their titles.
    auto& group = addGroupComponent (name.toStdString(), std::string());
    group.setVisible (true);
    row.items.add (juce::FlexItem (group).withMinHeight (52.0f).withFlex (flex));
}

// Gives the area for rows inside a placed group: 8 in from either side and 16 down to clear the
// title. The height is not reduced, so a 400 by 100 group at the origin gives x 8, y 16, width 384
// and height 100, reaching 16 below the group's edge.
juce::Rectangle<float> LoudnessGuiTab::addPanelGroup (const juce::String& name)
{
    const auto b = getGroup (name).getBounds().toFloat();
    return { b.getX() + 8.0f, b.getY() + 16.0f, std::max (b.getWidth() - 16.0f, 0.0f),
             b.getHeight() > 16.0f ? b.getHeight() : 16.0f };
}

// Like addPanelGroup but 8 shorter: a heading group 52 high gives an area 44 high. Groups of 16 or
// less get a height of 8, so the area is not empty.
juce::Rectangle<float> LoudnessGuiTab::addSectionGroup (const juce::String& name)
{
    const auto b = getGroup (name).getBounds().toFloat();
    return { b.getX() + 8.0f, b.getY() + 16.0f, std::max (b.getWidth() - 16.0f, 0.0f),
             b.getHeight() > 16.0f ? b.getHeight() - 8.0f : 8.0f };
}

// A negative bottom inset extends the area below the group. Style 1 takes 16 off the top and adds
// 16 below, which keeps the full height as addPanelGroup does; the default style ends up 8
// shorter, as addSectionGroup does. Style 3 stops exactly at the group's lower edge and style 4
// stays 8 inside it.
juce::BorderSize<float> LoudnessGuiTab::getGroupInsets (int style) noexcept
{
    // BorderSize takes top, left, bottom, right.
    switch (style)
    {
        case 1:
            return { 16.0f, 8.0f, -16.0f, 8.0f };
        case 2:
            return { 20.0f, 8.0f, -12.0f, 8.0f };
        case 3:
            return { 16.0f, 8.0f, 0.0f, 8.0f };
        case 4:
            return { 16.0f, 8.0f, 8.0f, 8.0f };
        default:
            return { 16.0f, 8.0f, -8.0f, 8.0f };
    }
}

juce::BorderSize<float> LoudnessGuiTab::getPanelInsets (bool tall) noexcept
{
    return { tall ? 25.0f : 19.0f, 12.0f, 5.0f, 12.0f };
}

// Width and height stop at zero, but the origin still moves by the full inset. An area 10 high
// with insets of 16 and 8 becomes 0 high and starts 16 lower.
juce::Rectangle<float> LoudnessGuiTab::trimBounds (const juce::BorderSize<float>& inset, juce::Rectangle<float> area) noexcept
{
    const float x = area.getX() + inset.getLeft();
    const float y = area.getY() + inset.getTop();
    const float w = std::max (0.0f, area.getWidth() - inset.getLeft() - inset.getRight());
    const float h = std::max (0.0f, area.getHeight() - inset.getTop() - inset.getBottom());
    return { x, y, w, h };
}

juce::Rectangle<float> LoudnessGuiTab::addPaddedGroup (const juce::String& name, int style)
{
    return trimBounds (getGroupInsets (style), getGroup (name).getBounds().toFloat());
}

juce::Rectangle<float> LoudnessGuiTab::addOffsetGroup (const juce::String& name, float dy)
{
    return getGroup (name).getBounds().toFloat().translated (0.0f, dy);
}

void LoudnessGuiTab::setupEmptyGroup (const juce::String& title)
{
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withHeight (rowHeight).withFlex (1.0f));
    // Sent behind its siblings so that the group's frame does not cover or take clicks from
    // controls in the same place.
    getGroup (title).toBack();
    row.performLayout (addOffsetGroup (title, -7.0f));
}

// Turns the box into a column holding a single row. Earlier items are dropped, so a box can be set
// up again, and the row's height and margin replace those of the item passed in. With doLayout
// false the title goes unused and the caller lays out the box itself.
juce::FlexBox& LoudnessGuiTab::setupSection (juce::FlexBox& box, const juce::String& title, juce::FlexItem item, bool doLayout)
{
    box.flexDirection = juce::FlexBox::Direction::column;
    box.items.clear();
    box.items.add (item.withHeight (rowHeight).withMargin (itemMargins[rowMargin]));

    if (doLayout)
    {
        const auto b = addGroupComponent (title.toStdString(), std::string()).getBounds().toFloat();
        box.performLayout (juce::Rectangle<float> (b.getX() + 8.0f, b.getY() + 16.0f, std::max (0.0f, b.getWidth() - 16.0f),
                                                   std::max (0.0f, b.getHeight() - 8.0f)));
    }

    return box;
}

// The heights rise in steps of 26, from 74 to 100 to 126. layoutPageContour derives the rows it
// shows from the same contour type, so a change to those rows needs a matching change here.
float LoudnessGuiTab::getContourGroupHeight (int contourType) noexcept
{
    if (contourType == contourNone)
        return 74.0f;

    return isLevelDependentContour (contourType) ? 126.0f : 100.0f;
}

float LoudnessGuiTab::getAdaptiveSplGroupHeight (int lookaheadBudget) noexcept
{
    // A lookahead budget above zero makes room for a third row: 78 instead of 52.
    return lookaheadBudget > 0 ? 3.0f * 26.0f : 2.0f * 26.0f;
}

// Type 0 gets 52 more than types 1 to 5. A value outside 0 to 5 gets no height at all.
float LoudnessGuiTab::getDynamicsGroupHeight (int dynamicsType) noexcept
{
    if (dynamicsType == 0)
        return 199.0f;

    return dynamicsType >= 1 && dynamicsType <= 5 ? 147.0f : 0.0f;
}

float LoudnessGuiTab::getStatisticsGroupHeight (bool showThresholds) noexcept
{
    return showThresholds ? 50.0f : rowHeight;
}

//==============================================================================
// The page frame and the pages of the main tabs.

juce::FlexBox& LoudnessGuiTab::getRowPresetsHeadings()
{
    // The flex values add up to 3.5, so a row 700 wide is split into 250, 250 and 200.
    auto& row = rows.addRow (juce::FlexBox::Direction::row);
    // The channel mode holds up to three controls (mode, channel, the arrangement button), so it
    // takes as much room as the presets.
    addGroupItem (row, "Presets", 1.25f);
    addGroupItem (row, "Channel mode", 1.25f);
    addGroupItem (row, "Output type", 1.0f);
    return row;
}

// Starts the column that a page appends its groups to. The tab strip and gap take the first 35 of
// height; the heading groups follow when asked for. The returned column is not laid out yet, which
// is up to the page through layoutColumn.
juce::FlexBox& LoudnessGuiTab::getRowPresetsHeader (bool withHeadings)
{
    auto& column = rows.addRow (juce::FlexBox::Direction::column);

    // Without a tab container an empty strip of the same 27 takes its place, so the groups below
    // do not move up.
    if (auto* tabs = getMainTabContainer())
        column.items.add (juce::FlexItem (rows.addComponentRow (tabs)).withHeight (27.0f));
    else
        column.items.add (emptyItem (0.0f, 27.0f));

    column.items.add (emptyItem (0.0f, 8.0f));

    if (withHeadings)
    {
        column.items.add (juce::FlexItem (getRowPresetsHeadings()).withMinHeight (52.0f).withMargin (itemMargins[rowMargin]));
        column.items.add (emptyItem (0.0f, 8.0f));
    }

    return column;
}

void LoudnessGuiTab::layoutColumn (juce::FlexBox& column)
{
    column.performLayout (getLocalBounds().toFloat());
}

// Second pass for the heading groups. Their bounds are read here, so layoutColumn must already
// have run on a column built with headings.
void LoudnessGuiTab::layoutHeadingSections()
{
    auto& presets = rows.addRow (juce::FlexBox::Direction::column);
    setupSection (presets, "Presets", juce::FlexItem (getRowPresetButtons()), false);
    presets.performLayout (addSectionGroup ("Presets"));

    auto& channel = rows.addRow (juce::FlexBox::Direction::column);
    setupSection (channel, "Channel mode", juce::FlexItem (getRowChannelModeControls()), false);
    channel.performLayout (addSectionGroup ("Channel mode"));

    getRowOutputType().performLayout (addSectionGroup ("Output type"));
}

// Index -1 stands for the limiter page. An unknown index changes nothing, so the previous layout
// and page kind remain.
void LoudnessGuiTab::layoutPageOfMainTab (int mainTab)
{
    switch (mainTab)
    {
        case -1: layoutPageLimiter(); break;
        case 0: layoutPageContour(); break;
        case 1: layoutPageLoudness(); break;
        case 2: layoutPageVisualizer(); break;
        case 3: layoutPageTheme(); break;
        case 4: layoutPageSettings(); break;
        case 5: layoutPageUpdate(); break;
        case 6: layoutPageAbout(); break;
        default: break;
    }
}

void LoudnessGuiTab::layoutPageContour()
{
    pageKind = pageContour;
    // The channel list and output buttons are refreshed from the engine on entry, since this is
    // the page with the headings that show them.
    fillChannelIndexBox();
    setOutputTypeButtons (paramInt (PluginParamInt::outputType));

    // Read once, so that the group's height and the rows placed in it follow the same contour
    // type.
    const int contourType = paramInt (PluginParamInt::loudnessContourType);
    auto& column = getRowPresetsHeader (true);
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withMinHeight (26.0f).withFlex (1.0f).withMargin (itemMargins[rowMargin]));
    column.items.add (emptyItem (0.0f, 8.0f));
    column.items.add (juce::FlexItem (addGroupRow ("Contour", {})).withMinHeight (getContourGroupHeight (contourType)).withMargin (itemMargins[rowMargin]));
    layoutColumn (column);

    layoutHeadingSections();
    // Uses the bounds that layoutColumn has just given the group; run earlier, it would place the
    // rows by stale ones.
    getRowContourSettings (contourType != contourNone, isLevelDependentContour (contourType)).performLayout (addPanelGroup ("Contour"));
    setupContourButtons ("Contour");
    setupVizRect (true);
}

// The lower three groups have minimum heights and the visualization, the one flexible item, takes
// what is left. The last group is 52 or 78 high depending on the lookahead budget, so a budget
// change needs a new layout to show.
void LoudnessGuiTab::layoutPageLoudness()
{
    pageKind = pageLoudness;
    syncLookaheadSlider();

    auto& column = getRowPresetsHeader (false);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Loudness window", {})).withMinHeight (52.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Adaptive window", {})).withMinHeight (78.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Adaptive SPL", {})).withMinHeight (getAdaptiveSplGroupHeight (getLookaheadBudget())).withMargin (margin));
    layoutColumn (column);

    // Wrapping the row in a column gives it a fixed height at the top of the group instead of
    // stretching it over the whole area.
    auto& window = rows.addRow (juce::FlexBox::Direction::column);
    window.items.add (juce::FlexItem (getRowLoudnessType (true)).withHeight (rowHeight).withMargin (margin));
    window.performLayout (addPanelGroup ("Loudness window"));
    getRowAdaptive().performLayout (addPanelGroup ("Adaptive window"));
    getRowAdaptiveSpl().performLayout (addPanelGroup ("Adaptive SPL"));
    setupVizRect (true);
}

// The history and visualizer rows can be laid out in either order, as both depend on the column
// pass alone and not on each other.
void LoudnessGuiTab::layoutPageVisualizer()
{
    pageKind = pageVisualizer;

    auto& column = getRowPresetsHeader (false);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Visualizer", {})).withMinHeight (182.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("History", {})).withMinHeight (52.0f).withMargin (margin));
    layoutColumn (column);

    auto& history = rows.addRow (juce::FlexBox::Direction::column);
    history.items.add (juce::FlexItem (getRowHistoryControls()).withHeight (rowHeight).withMargin (margin));
    history.performLayout (addPanelGroup ("History"));
    getRowVisualizationSettings().performLayout (addPanelGroup ("Visualizer"));
    setupVizRect (true);
}

// Colors and textures together claim 299, so in an editor 800 high the visualization gets 800 - 35
// - 299 = 466, less the margins.
void LoudnessGuiTab::layoutPageTheme()
{
    pageKind = pageTheme;

    auto& column = getRowPresetsHeader (false);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Colors", {})).withMinHeight (169.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Textures", {})).withMinHeight (130.0f).withMargin (margin));
    layoutColumn (column);

    getRowTheme().performLayout (addPanelGroup ("Colors"));
    getRowTextures().performLayout (addPanelGroup ("Textures"));
    setupVizRect (true);
}

// The two settings groups claim 240.5 of the height, and the visualization takes the remainder.
void LoudnessGuiTab::layoutPageSettings()
{
    pageKind = pageSettings;

    auto& column = getRowPresetsHeader (false);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("General", {})).withMinHeight (104.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Latency", {})).withMinHeight (136.5f).withMargin (margin));
    layoutColumn (column);

    getRowGeneralSettings().performLayout (addPanelGroup ("General"));
    getRowTimingSettings().performLayout (addPanelGroup ("Latency"));
    setupVizRect (true);
}

// One of the two pages without a visualization: the single group fills the space below the tabs,
// and the empty rectangle at the end drops the area left over from the previous page.
void LoudnessGuiTab::layoutPageUpdate()
{
    pageKind = pageUpdate;

    if (logoImage != nullptr)
    {
        int size = 0;

        // When the resource is not found the logo keeps the picture it already has.
        if (const char* data = BinaryData::getNamedResource ("qel256x256_png", size); data != nullptr)
            logoImage->setImage (juce::ImageCache::getFromMemory (data, size), juce::RectanglePlacement::xMid);
    }

    auto& column = getRowPresetsHeader (false);
    column.items.add (juce::FlexItem (addGroupRow ("Update", {})).withFlex (1.0f).withMargin (itemMargins[rowMargin]));
    layoutColumn (column);

    getRowUpdatePage().performLayout (addPaddedGroup ("Update", 3));
    setVisualizationRect ({});
}

// Built like the update page and sharing the same logo component, so a change made to the logo on
// one page carries over to the other.
void LoudnessGuiTab::layoutPageAbout()
{
    pageKind = pageAbout;

    if (logoImage != nullptr)
    {
        int size = 0;

        if (const char* data = BinaryData::getNamedResource ("qel256x256_png", size); data != nullptr)
            logoImage->setImage (juce::ImageCache::getFromMemory (data, size), juce::RectanglePlacement::xMid);
    }

    auto& column = getRowPresetsHeader (false);
    column.items.add (juce::FlexItem (addGroupRow ("About", {})).withFlex (1.0f).withMargin (itemMargins[rowMargin]));
    layoutColumn (column);

    getRowAboutPage().performLayout (addPaddedGroup ("About", 3));
    setVisualizationRect ({});
}

void LoudnessGuiTab::layoutPageLimiter()
{
    pageKind = pageLimiter;

    auto& column = getRowPresetsHeader (false);
    const auto margin = itemMargins[rowMargin];
    column.items.add (juce::FlexItem (addGroupRow ("Visualization", {})).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (addGroupRow ("Limiter", {})).withMinHeight (117.0f).withMargin (margin));
    layoutColumn (column);

    // Style 2 starts the rows 20 down and takes 8 off the height, so the minimum group of 117
    // gives an area 109 high.
    getRowLimiter().performLayout (addPaddedGroup ("Limiter", 2));
    setupVizRect (true);
}
