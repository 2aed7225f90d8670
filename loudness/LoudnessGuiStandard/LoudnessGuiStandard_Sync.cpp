// Control synchronisation: the parameter callbacks mark, syncControls copies the marked parameters
// into their controls; the preset and colour-scheme selectors; the deferred settings.

#include "LoudnessGuiStandard/LoudnessGuiStandard.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioFile/LoudnessAudioFile.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessGuiComponents/LoudnessGuiComponents.h"
#include "LoudnessGuiRanges/LoudnessGuiRanges.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessPresetBrowser/LoudnessPresetBrowser.h"
#include "LoudnessPresets/LoudnessPresets.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginViewSettings/PluginViewSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
// The change callbacks deliver plain int indices, so the enum values are converted once here to be
// compared with them.
constexpr int gainReductionIndex = static_cast<int> (PluginParamFloat::gainReduction);
constexpr int gainChangeWriteIndex = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int lookaheadMsV2Index = static_cast<int> (PluginParamFloat::lookaheadMsV2);
constexpr int loudnessTypeIndex = static_cast<int> (PluginParamInt::loudnessTypeV2);
constexpr int rateModeIndex = static_cast<int> (PluginParamInt::rateMode);
constexpr int rangeAutoIndex = static_cast<int> (PluginParamBool::rangeAuto);
constexpr int preferDarkIndex = static_cast<int> (PluginParamBool::preferDark);
constexpr int compensationLearnIndex = static_cast<int> (PluginParamBool::compensationLearn);
constexpr int compensationGainDeltaIndex = static_cast<int> (PluginParamFloat::compensationGainDeltaDb);

// Refills a preset or theme selector, without notification, with the data set's named items: the
// id is the item's index + 1, so ids skip the unnamed ones. stringNamesOnly: a name that is no
// string counts as none; else any value that reads as a non-empty text names its item.
void refillSelector (juce::ComboBox& combo, const juce::var& items, bool stringNamesOnly)
{
    combo.clear (juce::dontSendNotification);
    for (int i = 0; i < items.size(); ++i)
    {
        const auto name = items[i].getProperty ("name", juce::var());
        if ((name.isString() || ! stringNamesOnly) && name.toString().isNotEmpty())
            combo.addItem (name.toString(), i + 1);
    }
}

// Touches the box only on a difference; a match of 0 clears the selection.
void selectMatchedItem (juce::ComboBox& combo, int matched)
{
    if (combo.getSelectedId() != matched)
        combo.setSelectedId (matched, juce::dontSendNotification);
}

// The bools whose change rebuilds the views (audio-source-changed).
bool boolRebuildsViews (int i) noexcept
{
    // These are positions in the bool parameter order. Inserting a parameter before one of them
    // shifts the meaning of this list.
    switch (i)
    {
        case 2:
        case 8:
        case 10:
        case 14:
        case 15:
        case 17:
        case 19:
        case 31:
        case 32:
        case 33:
        case 62:
        case 63:
        case 65:
        case 83:
        case 84:
        case 85:
            return true;
        default:
            return (i >= 40 && i <= 59);
    }
}

// The same ten flags that syncEqualizerEnables reads: 71, 72 and the eight from 74 on. Index 73 is
// not one of them.
bool isEqualizerEnable (int i) noexcept
{
    return i == 71 || i == 72 || (i >= 74 && i <= 81);
}
} // namespace

//==============================================================================
// Marking. Any thread: nothing here touches a component, takes a lock or allocates.

void LoudnessGuiStandard::paramFloatChanged (int index, bool, float, float)
{
    // The index goes straight into a fixed-size bit set, so anything outside the range is dropped
    // first.
    if (index < 0 || index >= PluginParams::numFloats)
        return;

    // Raised before the synchronisation is requested, so the synchronisation this change causes
    // already finds it.
    if (engine != nullptr && engine->isLatencyParamFloat (index))
        requestDiscard();

    // The mark has to precede the request; the other way round a synchronisation could take the
    // marks and miss this one. The two outputs excluded below are still marked, so their controls
    // are updated when something else asks for a synchronisation.
    dirtyFloats.set ((std::size_t) index);

    // The two transient outputs change on every block: they never ask for a synchronisation.
    if (index != gainReductionIndex && index != gainChangeWriteIndex)
        requestSync();
}

// Only the index is kept. The value is read from the engine during the synchronisation, so several
// quick changes end in one update with the latest value.
void LoudnessGuiStandard::paramIntChanged (int index, int, int, bool)
{
    if (index < 0 || index >= PluginParams::numInts)
        return;
    dirtyInts.set ((std::size_t) index);
    requestSync();
}

void LoudnessGuiStandard::paramBoolChanged (int index, bool, bool, bool)
{
    if (index < 0 || index >= PluginParams::numBools)
        return;
    dirtyBools.set ((std::size_t) index);
    requestSync();
}

void LoudnessGuiStandard::paramsReloaded()
{
    // The look-ahead slider returns to the reloaded value on a double-click.
    dirtyFloats.set ((std::size_t) lookaheadMsV2Index);
    requestSync();
}

void LoudnessGuiStandard::requestSync()
{
    // The processor turns the event into command 0 for every open editor; raised on the audio
    // thread it only leaves a bit there, which the processor's message-thread timer posts.
    sendHostPrepared();
}

// The release store pairs with the exchange in handlePendingRequests.
void LoudnessGuiStandard::requestDiscard()
{
    // Carried out by the synchronisation that the same change asks for.
    discardRequested.store (true, std::memory_order_release);
}

void LoudnessGuiStandard::handlePendingRequests()
{
    // Reads and clears in one step, so several requests made before a synchronisation cause one
    // click. The exchange stands first, so the request is used up even without a button.
    // triggerClick posts the click as a message, so the discard does not run inside syncControls.
    if (discardRequested.exchange (false, std::memory_order_acq_rel) && discardButton != nullptr)
        discardButton->triggerClick();
}

//==============================================================================
void LoudnessGuiStandard::syncControls()
{
    // From here the order is: discard request, tabs, marked parameters, then the selectors, which
    // compare against the parameters as a whole.
    if (! initialised || engine == nullptr)
        return;

    ++syncCount;
    handlePendingRequests();

    // Pairs each tab strip with the index it should show. A strip that does not exist, or an index
    // beyond its tabs, is skipped and the strip stays as it is.
    const std::pair<PageTabs*, int> selections[] = { { mainTabs.get(), mainTabIndex },
                                                     { limiterTabs.get(), limiterTab },
                                                     { gateTabs.get(), gateTab },
                                                     { levelerTabs.get(), levelerTab },
                                                     { ballisticsTabs.get(), ballisticsTab } };
    for (auto [tabs, index] : selections)
        if (tabs != nullptr && tabs->getCurrentTabIndex() != index && index >= 0 && index < tabs->getNumTabs())
            tabs->setCurrentTabIndex (index, true);

    // Taken whole: a mark made while the controls are updated waits for the next synchronisation.
    const auto floats = dirtyFloats.take();
    const auto ints = dirtyInts.take();
    const auto bools = dirtyBools.take();

    // Values come from the engine at this moment, not from the callback that set the mark.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (floats.test ((std::size_t) i))
            syncFloatParameter (i, engine->getFloat (i));
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (ints.test ((std::size_t) i))
            syncIntParameter (i, engine->getInt (i));
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (bools.test ((std::size_t) i))
            syncBoolParameter (i, engine->getBool (i));

    // The selectors follow the parameters: with nothing changed and nothing picked they would find
    // what they found last time, so a synchronisation that only answers a request skips them.
    const bool pending = presetPending || themePending || std::find (rangePending.begin(), rangePending.end(), true) != rangePending.end();
    // The stale flag covers reloaded lists: their entries may differ although no parameter
    // changed.
    if (floats.none() && ints.none() && bools.none() && ! pending && ! selectorsStale)
        return;
    // Cleared before the selectors run, so a reload that happens during them is kept for the next
    // synchronisation.
    selectorsStale = false;

    // Called with false because true would lead back into syncControls. The preset comes first,
    // since loading one can change the colours and ranges that the following selectors match.
    syncPresetCombo (false);
    syncThemeCombo (false);
    for (int kind = 0; kind < rangeKindCount; ++kind)
        syncRangeCombo (kind);
}

// Brings one slider in line with its parameter, including the range the host parameter has now,
// and passes the value on to the range controls.
void LoudnessGuiStandard::syncFloatParameter (int i, float value)
{
    if (i < 0 || i >= PluginParams::numFloats)
        return;

    auto* slider = components->getSlider (i);
    auto* host = processor.getHostFloatParameter (i);

    // Floats 77 to 79 keep the range their sliders already have and receive the value alone, as do
    // sliders without a host parameter.
    if (slider != nullptr && host != nullptr && (i < 77 || i > 79))
    {
        const auto& range = host->getNormalisableRange();
        const double start = range.start, end = range.end, interval = range.interval;

        // A span under 0.01 counts as collapsed. With start 5 and interval 0.1 the slider gets 5
        // to 5.1; with interval 0 it gets 5 to 5.01, so its range is never empty.
        if (std::abs (end - start) < 0.01)
        {
            // A parameter the host can no longer move: a token range, disabled.
            const double top = start + interval > start ? start + interval : start + 0.01;
            slider->setRange (start, top, interval);
            slider->setValue (value, juce::dontSendNotification);
            slider->setEnabled (false);
        }
        else
        {
            // Range before value: a slider limits its value to the current range, so the old range
            // could clip the new value. jmax keeps the upper end from falling below the start.
            slider->setRange (start, juce::jmax (start, end), interval);
            slider->setValue (value, juce::dontSendNotification);
        }
    }
    else if (slider != nullptr)
    {
        slider->setValue (value, juce::dontSendNotification);
    }

    // Runs with or without a slider, because the range controls show some parameters in their own
    // way.
    ranges->syncFloat (i, value);

    if (i == lookaheadMsV2Index)
        components->updateLookaheadDoubleClick();

    // Restyling is limited to colour parameters, so ordinary slider moves do not cause it.
    if (LoudnessGuiComponents::isThemeColourFloat (i))
    {
        if (lookAndFeelManager != nullptr)
            for (int slot = 0; slot < 4; ++slot)
                lookAndFeelManager->getLookAndFeel (slot);
        postRefresh();
    }
}

void LoudnessGuiStandard::syncIntParameter (int i, int value)
{
    if (i < 0 || i >= PluginParams::numInts)
        return;

    if (i == loudnessTypeIndex)
        ranges->syncLoudnessType();

    // The parameter value is the item's position, not its id. The engine's present value is
    // preferred; the argument serves only when there is no engine.
    if (auto* box = components->getComboBox (i))
        box->setSelectedItemIndex (engine != nullptr ? engine->getInt (i) : value, juce::dontSendNotification);

    // syncRateMode sends the message itself, so either path sends it once.
    if (i == rateModeIndex)
        syncRateMode (value);
    else
        sendAudioSourceChanged();
}

// Enables controls by mode. Mode 0 turns off floats 40 and 41 alone, mode 2 turns off the larger
// group and leaves those two on, and mode 1 leaves everything on.
void LoudnessGuiStandard::syncRateMode (int rateMode)
{
    const bool on = rateMode != 2;

    // Parameter indices; those without a slider are passed over.
    for (const int f : { 17, 18, 19, 20, 22, 23, 24, 25, 26, 28, 42, 43, 45, 46, 47, 49 })
        if (auto* slider = components->getSlider (f))
            slider->setEnabled (on);
    for (const int n : { 4, 5 })
        if (auto* box = components->getComboBox (n))
            box->setEnabled (on);
    for (const int f : { 40, 41 })
        if (auto* slider = components->getSlider (f))
            slider->setEnabled (rateMode != 0);

    sendAudioSourceChanged();
}

// Sets all filter and band controls from the engine's flags, whichever flag changed, so the result
// does not depend on the order of the changes.
void LoudnessGuiStandard::syncEqualizerEnables()
{
    if (engine == nullptr)
        return;

    // Looks up each control by its parameter index and skips the ones that were not created.
    auto enable = [this] (std::initializer_list<int> floats, std::initializer_list<int> ints, bool on) {
        for (const int f : floats)
            if (auto* slider = components->getSlider (f))
                slider->setEnabled (on);
        for (const int n : ints)
            if (auto* box = components->getComboBox (n))
                box->setEnabled (on);
    };

    const bool lp = engine->getBool (71), hp = engine->getBool (72);
    enable ({ 163, 165 }, { 54 }, lp);
    enable ({ 164, 166 }, { 55 }, hp);
    // Each band's controls lie eight apart: for b = 3, bool 77 switches floats 170, 178 and 186
    // and int 59.
    for (int b = 0; b < 8; ++b)
        enable ({ 167 + b, 175 + b, 183 + b }, { 56 + b }, engine->getBool (74 + b));
}

void LoudnessGuiStandard::syncBoolParameter (int i, bool value)
{
    if (i < 0 || i >= PluginParams::numBools)
        return;

    auto* toggle = components->getToggleButton (i);
    // The toggle shows the engine's value at this moment, which may be newer than the one passed
    // in.
    const bool current = engine != nullptr ? engine->getBool (i) : value;

    // With automatic range on, the visual limits are not the user's to set, so their controls are
    // disabled. This case sends its own message and returns before the general handling.
    if (i == rangeAutoIndex)
    {
        ranges->setVisualRangesEnabled (! value);
        if (toggle != nullptr)
            toggle->setToggleState (current, juce::dontSendNotification);
        for (int f = 62; f <= 67; ++f)
            if (auto* slider = components->getSlider (f))
                slider->setEnabled (! value);
        sendAudioSourceChanged();
        return;
    }

    // Done for each remaining bool; the branches below add only what certain ones need beyond
    // their toggle.
    if (toggle != nullptr)
        toggle->setToggleState (current, juce::dontSendNotification);

    if (i == preferDarkIndex)
    {
        // The effective colours changed: the views restyle and repaint, as after a colour change.
        postRefresh();
    }
    else if (isEqualizerEnable (i))
    {
        syncEqualizerEnables();
        sendAudioSourceChanged();
    }
    else if (i == compensationLearnIndex)
    {
        // While learning is on, the gain delta slider is locked against the user.
        if (auto* slider = components->getSlider (compensationGainDeltaIndex))
            slider->setEnabled (! value);
        sendAudioSourceChanged();
    }
    else if (boolRebuildsViews (i))
    {
        sendAudioSourceChanged();
    }
}

//==============================================================================
// Preset and colour-scheme selectors.

bool LoudnessGuiStandard::beginSelectorSync (const juce::ComboBox* combo, bool force, bool& pending)
{
    // Shared start of both selector functions. True means the caller should carry on with its own
    // work.
    if (combo == nullptr || engine == nullptr)
        return false;

    // A change of the box itself is applied by syncControls, with everything else marked.
    if (force)
    {
        // pending refers to the caller's flag. syncControls calls the same selector again without
        // force, and that inner call does the work and clears the flag, so the outer one has to
        // stop with false.
        pending = true;
        syncControls();
        return false;
    }
    return true;
}

// A pending choice is loaded into the engine; otherwise the box follows whichever preset the
// parameters match.
void LoudnessGuiStandard::syncPresetCombo (bool force)
{
    if (! beginSelectorSync (presetCombo.get(), force, presetPending))
        return;

    // The cast selects the preset side of the engine. The theme side has functions of the same
    // names, such as findByName and getItems.
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (*engine);

    if (presetPending)
    {
        const int b = presetCombo->getSelectedId();
        // Nothing is selected, so the request is dropped. Leaving the flag set would make each
        // later synchronisation run the selectors again.
        if (b < 1)
        {
            presetPending = false;
            updatePresetButton();
            return;
        }

        // By the item of that id: ids skip the data set's unnamed items.
        const auto preset = presets.findByName (presetCombo->getItemText (presetCombo->indexOfItemId (b)));
        // The reset goes before the theme and the preset values, so neither is undone by it. The
        // theme follows only if the view settings ask for it, and a hint that finds no theme
        // changes nothing.
        presets.resetBeforeLoad (preset);
        if (PluginViewSettings::read().loadPresetVisuals)
            applyThemeByName (preset.getProperty ("themeNameHint", juce::String()).toString());
        presets.applyPreset (preset, true);
        // The preset chosen here is the program the host is told of (and the state saves).
        processor.presetChosenInEditor (presets.getItems().indexOf (preset));

        // Stored so that the next comparison with the matching preset starts from this choice.
        lastPresetId = b;
        presetPending = false;
        // The program change is announced after the processor knows the chosen preset, so a host
        // that asks for the program in response can be given the new one.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
        sendAudioSourceChanged();
        updatePresetButton();
        return;
    }

    // Zero when the parameters fit no preset, for instance after the user edits a value; the
    // button then reads "Custom Settings".
    const int matched = presets.findMatchingPreset();
    if (matched != lastPresetId)
    {
        lastPresetId = matched;
        presetCombo->setSelectedId (matched, juce::dontSendNotification);
        updatePresetButton();
    }
}

void LoudnessGuiStandard::syncThemeCombo (bool force)
{
    if (! beginSelectorSync (themeCombo.get(), force, themePending))
        return;

    if (themePending)
    {
        const int b = themeCombo->getSelectedId();
        // With no selection the name is empty and goes through the same lookup; the request is
        // finished either way.
        applyThemeByName (b > 0 ? themeCombo->getItemText (themeCombo->indexOfItemId (b)) : juce::String());
        lastThemeId = b;
        themePending = false;
        sendAudioSourceChanged();
        return;
    }

    const int matched = static_cast<LoudnessPresets<PresetType::themes>&> (*engine).findMatchingTheme();
    // An open list is not changed under the user's pointer. lastThemeId stays unchanged as well,
    // so a later selector pass tries again.
    if (matched != lastThemeId && ! themeCombo->isPopupActive())
    {
        lastThemeId = matched;
        themeCombo->setSelectedId (matched, juce::dontSendNotification);
    }
}

void LoudnessGuiStandard::applyThemeByName (const juce::String& name)
{
    if (engine == nullptr)
        return;

    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (*engine);
    const auto theme = themes.findByName (name);
    // A theme changes the colours only, whatever else its item carries.
    if (theme.isObject())
        themes.applyTheme (theme, true);
}

template <PresetType type>
bool LoudnessGuiStandard::reloadSelector (juce::ComboBox* combo)
{
    if (combo == nullptr || engine == nullptr)
        return false;

    auto& items = static_cast<LoudnessPresets<type>&> (*engine);
    // Set here for both selectors, since the ids remembered from the old list may not fit the new
    // one.
    selectorsStale = true;
    // Only a preset's name must be a string; a theme's may be any value that reads as text.
    refillSelector (*combo, items.getItems(), type == PresetType::presets);
    // Resolved at compile time: the branch not taken is discarded, so each side of the engine
    // needs only its own matching function.
    if constexpr (type == PresetType::presets)
        selectMatchedItem (*combo, items.findMatchingPreset());
    else
        selectMatchedItem (*combo, items.findMatchingTheme());
    // Tells the caller that the list was really refilled and dependent views should follow.
    return true;
}

void LoudnessGuiStandard::reloadPresetsCombobox()
{
    if (! reloadSelector<PresetType::presets> (presetCombo.get()))
        return;

    // After the refill the selected name may differ, so the button text is taken anew.
    updatePresetButton();

    // The browser is held through a more general type; the cast gives null if none exists, and the
    // refresh is skipped.
    if (auto* browser = dynamic_cast<LoudnessPresetBrowser*> (presetBrowser.get()))
        browser->refreshItems();
}

void LoudnessGuiStandard::reloadThemesCombobox()
{
    reloadSelector<PresetType::themes> (themeCombo.get());
}

void LoudnessGuiStandard::selectPresetById (int id)
{
    if (presetCombo == nullptr || id < 1 || presetCombo->getNumItems() < id)
        return;

    // Silent, because loadSelectedPreset starts the load itself and a handler would start it a
    // second time.
    presetCombo->setSelectedId (id, juce::dontSendNotification);
    loadSelectedPreset();
}

// The flag forces a load even if the selected id is the same as before, which comparing ids would
// not do. The button is updated again at the end because syncControls can return early.
void LoudnessGuiStandard::loadSelectedPreset()
{
    presetPending = true;
    syncControls();
    updatePresetButton();
}

void LoudnessGuiStandard::reapplySelectedPreset()
{
    presetPending = true;
    syncControls();
}

// Applies the theme selected now once more, through the same pending path as a fresh choice.
void LoudnessGuiStandard::reapplySelectedTheme()
{
    themePending = true;
    syncControls();
}

// Moves a 1-based selection by step and returns a 0-based position that wraps round, or -1 for an
// empty list.
int LoudnessGuiStandard::steppedPresetIndex (int step, int selectedId, int n) noexcept
{
    if (n <= 0)
        return -1;

    // With nothing selected the start lies just outside the list: for n = 5, step 1 goes from -1
    // to 0 and step -1 from 5 to 4.
    const int from = selectedId > 0 ? selectedId - 1 : (step < 0 ? n : -1);
    // The second remainder is needed because C++ keeps the sign: position 0 with step -1 gives -1,
    // then -1 + 5 = 4.
    return ((step + from) % n + n) % n;
}

// c is the 1-based selection, 0 for none. A positive delta goes to the previous item: with c = 3
// and n = 5 the result is 1, with a negative delta it is 3. From c = 1 a positive delta wraps to
// 4. Without a selection it starts at the last or the first item, and -1 means no move.
int LoudnessGuiStandard::wheelPresetIndex (float delta, int c, int n) noexcept
{
    if (n <= 0 || delta == 0.0f)
        return -1;

    int base = 0;
    if (c > 0)
        base = delta > 0.0f ? c - 2 : c;
    else
        base = delta > 0.0f ? n - 1 : 0;
    return ((n + base) % n + n) % n;
}

// getSelectedItemIndex is -1 without a selection, so adding one gives the 0 that
// steppedPresetIndex takes as none.
void LoudnessGuiStandard::stepPreset (int step)
{
    if (presetCombo == nullptr)
        return;

    // Positions, not ids: ids skip the data set's unnamed items.
    const int index = steppedPresetIndex (step, presetCombo->getSelectedItemIndex() + 1, presetCombo->getNumItems());
    if (index < 0)
        return;

    presetCombo->setSelectedItemIndex (index, juce::dontSendNotification);
    loadSelectedPreset();
}

// Arrow keys step presets only when they come from the preset button. Returning true marks the key
// as used, so it is not passed on.
bool LoudnessGuiStandard::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (origin == nullptr || origin != presetButton)
        return false;

    if (key.getKeyCode() == juce::KeyPress::upKey)
    {
        stepPreset (-1);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::downKey)
    {
        stepPreset (1);
        return true;
    }
    return false;
}

void LoudnessGuiStandard::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (presetButton == nullptr || e.eventComponent != presetButton || presetCombo == nullptr)
        return;

    // The axis with the larger movement decides and keeps its sign: 0.3 across and -0.1 down gives
    // 0.3. On a tie the vertical one is used.
    const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    const int index = wheelPresetIndex (delta, presetCombo->getSelectedItemIndex() + 1, presetCombo->getNumItems());
    if (index < 0)
        return;

    presetCombo->setSelectedItemIndex (index, juce::dontSendNotification);
    loadSelectedPreset();
}

// Shows the selected preset's name on the button; id 0 means the parameters match no preset.
void LoudnessGuiStandard::updatePresetButton()
{
    if (presetButton == nullptr || presetCombo == nullptr)
        return;

    const int b = presetCombo->getSelectedId();
    const auto text = b == 0 ? juce::String ("Custom Settings") : presetCombo->getItemText (presetCombo->getSelectedItemIndex());
    presetButton->setButtonText (text);
    presetButton->setTooltip (b == 0 ? juce::String ("Open preset browser") : "Open preset browser: " + text);
}

//==============================================================================
// Deferred settings.

void LoudnessGuiStandard::checkPendingSettings()
{
    if (engine == nullptr || applyButton == nullptr || discardButton == nullptr)
        return;

    // Compares the deferred controls with the engine. The loops stop at the first difference,
    // since one is enough to enable the buttons.
    bool changed = false;

    for (int i = 0; i < PluginParams::numFloats && ! changed; ++i)
    {
        if (! components->isDeferredFloat (i))
            continue;
        if (auto* slider = components->getSlider (i))
        {
            const double a = slider->getValue(), b = engine->getFloat (i);
            // NaN on either side counts as a change, because a comparison with it would otherwise
            // be false. The tolerance absorbs rounding between float and double, as with 0.1f,
            // which is not exactly 0.1 as a double. Testing a != b first keeps equal infinities
            // from giving NaN.
            changed = std::isnan (a) || std::isnan (b) || (a != b && std::abs (a - b) >= 0.001);
        }
    }
    for (int i = 0; i < PluginParams::numInts && ! changed; ++i)
        if (components->isDeferredInt (i))
            if (auto* box = components->getComboBox (i))
                changed = box->getSelectedItemIndex() != engine->getInt (i);
    for (int i = 0; i < PluginParams::numBools && ! changed; ++i)
        if (components->isDeferredBool (i))
            if (auto* toggle = components->getToggleButton (i))
                changed = toggle->getToggleState() != engine->getBool (i);

    // Both buttons are switched together, so the state of the discard button stands for the pair.
    if (changed != discardButton->isEnabled())
    {
        discardButton->setEnabled (changed);
        applyButton->setEnabled (changed);
    }

    updatePage();
}

void LoudnessGuiStandard::applyPendingSettings()
{
    if (engine == nullptr)
        return;

    // The audio file is closed and the optimisation reset before the first deferred value is
    // written.
    processor.closeAudioFile();
    engine->resetOptimization();

    // Only controls marked as deferred are copied; the others are left out here.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (components->isDeferredFloat (i))
            if (auto* slider = components->getSlider (i))
                engine->setFloat (i, false, nullptr, (float) slider->getValue());
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (components->isDeferredInt (i))
            if (auto* box = components->getComboBox (i))
                engine->setInt (i, box->getSelectedItemIndex(), false, nullptr);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (components->isDeferredBool (i))
            if (auto* toggle = components->getToggleButton (i))
                engine->setBool (i, toggle->getToggleState(), false, nullptr);

    // Controls and engine now agree, so there is nothing left to apply or discard.
    discardButton->setEnabled (false);
    applyButton->setEnabled (false);
}

// The reverse of applying: the deferred controls go back to the engine's values, and the engine
// itself is not written here.
void LoudnessGuiStandard::discardPendingSettings()
{
    if (engine == nullptr)
        return;

    // The notification is synchronous, so whatever listens to a control has seen the restored
    // value before the next one is handled.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (components->isDeferredFloat (i))
            if (auto* slider = components->getSlider (i))
                slider->setValue (engine->getFloat (i), juce::sendNotificationSync);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (components->isDeferredInt (i))
            if (auto* box = components->getComboBox (i))
                box->setSelectedItemIndex (engine->getInt (i), juce::sendNotificationSync);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (components->isDeferredBool (i))
            if (auto* toggle = components->getToggleButton (i))
                toggle->setToggleState (engine->getBool (i), juce::sendNotificationSync);

    // Comes last, so both buttons end up disabled whatever the handlers of the notifications above
    // did to them.
    discardButton->setEnabled (false);
    applyButton->setEnabled (false);
}
