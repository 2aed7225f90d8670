/*
 * Lets the user edit how each channel is treated (its type and whether it is processed, soloed or
 * muted) and keep such arrangements as presets or defaults. The engine holds the stored state; the
 * manager keeps a working copy in rows, filled by refreshFromEngine and shown by one reusable
 * component per list row. An edit in a row changes that copy first, then hands all rows to the
 * engine as this instance's override, and the list is redrawn from the copy. Filling the controls
 * from code sends no notification, so a refresh never comes back as an edit. Actions that replace
 * the arrangement, such as loading a preset or clearing the override, change the engine and then
 * read everything back.
 */
#include "LoudnessChannelArrangementManager.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
// The suffixes are passed together with a control's text when it is requested. Code that wants the
// same control again must pass the same pair.
constexpr const char* buttonSuffix = "channelArrangement";
constexpr const char* headerSuffix = "channelArrangementHeader";
constexpr int itemMargin = 2;

// The text is both the caption and the key that getButton is called with. The strings used in
// updateButtons and resized must therefore match these entries exactly.
struct ButtonSpec
{
    const char* text;
    const char* tooltip;
};

constexpr ButtonSpec buttonSpecs[] {
    { "Load", "Load the selected arrangement preset" },
    { "Save Preset", "Save the current arrangement as a preset" },
    { "Clear Override", "Clear the per-instance override and use defaults" },
    { "Save Default (Count)", "Save as default for the current channel count" },
    { "Save Default (All)", "Save as default for all channel counts" },
};

// Gives an empty string for type 0 (Auto), for negative types and for numbers JUCE answers with
// "Unknown", so callers can test isNotEmpty() to decide whether there is a name to show.
juce::String channelTypeName (int type)
{
    if (type <= 0)
        return {};

    const auto name = juce::AudioChannelSet::getChannelTypeName (static_cast<juce::AudioChannelSet::ChannelType> (type));
    return name == "Unknown" ? juce::String() : name;
}

// The manager pointer can still be null when the first layout runs in the constructor, so a plain
// JUCE font of the same height stands in.
juce::Font uiFont (PluginLookAndFeelManager* manager, float height)
{
    return manager != nullptr ? manager->getFont (height) : juce::Font (height);
}
} // namespace

//==============================================================================
LoudnessChannelArrangementManager::ChannelRowComponent::ChannelRowComponent (LoudnessChannelArrangementManager& owner)
    : manager (owner)
{
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (uiFont (manager.lookAndFeelManager, 13.0f));
    // Clicks on the label pass through to the component behind it.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    typeBox.getProperties().set ("popupParentTopLevel", true);
    typeBox.setTooltip ("Channel type override (Auto follows host)");
    typeBox.onChange = [this] {
        // rowIndex is read when the handler runs, not captured, because the list reuses this
        // component for other rows. A negative index means no row is assigned yet. Item ids are
        // the type plus 1, so id 2 stores type 1, and an empty selection (id 0) is clamped to type
        // 0, Auto.
        if (rowIndex >= 0)
            manager.setRowType (rowIndex, juce::jmax (0, typeBox.getSelectedId() - 1));
    };
    addAndMakeVisible (typeBox);

    const std::pair<juce::TextButton*, const char*> toggles[] {
        { &processButton, "Process channel" }, { &soloButton, "Solo channel" }, { &muteButton, "Mute channel output" }
    };
    for (const auto& [button, tooltip] : toggles)
    {
        // JUCE flips the toggle state before it calls onClick, so the handlers below read the new
        // state from the button.
        button->setClickingTogglesState (true);
        button->setTooltip (tooltip);
        button->getProperties().set ("themed", true);
        addAndMakeVisible (*button);
    }

    processButton.onClick = [this] {
        if (rowIndex >= 0)
            manager.setRowProcess (rowIndex, processButton.getToggleState());
    };
    soloButton.onClick = [this] {
        if (rowIndex >= 0)
            manager.setRowSolo (rowIndex, soloButton.getToggleState());
    };
    muteButton.onClick = [this] {
        if (rowIndex >= 0)
            manager.setRowMute (rowIndex, muteButton.getToggleState());
    };
}

// Refreshes only when the index changes. New values for an unchanged index have to come through a
// direct refresh() call, as refreshList makes.
void LoudnessChannelArrangementManager::ChannelRowComponent::setRowIndex (int index)
{
    if (index == rowIndex)
        return;

    rowIndex = index;
    refresh();
}

void LoudnessChannelArrangementManager::ChannelRowComponent::refresh()
{
    // A component may still carry an index past the end after the channel count shrank; its
    // controls then keep what they showed.
    if (rowIndex < 0 || rowIndex >= manager.getChannelCount())
        return;

    const auto& choices = manager.getTypeChoices();
    // Comparing sizes is enough to notice a new choice list: the Auto and named entries are the
    // same each time, and only the number of discrete channels at the end varies. Going from 2 to
    // 6 channels adds four entries and so triggers a refill.
    if ((int) choices.size() != filledChoices)
    {
        // Without notification: a refill is no edit and must not store an override.
        typeBox.clear (juce::dontSendNotification);
        // JUCE reserves item id 0 for "nothing selected", so type 0 (Auto) needs the offset of 1.
        for (const auto& [type, name] : choices)
            typeBox.addItem (name, type + 1);
        filledChoices = (int) choices.size();
    }

    const auto& row = manager.getRows()[(size_t) rowIndex];
    label.setText (manager.getChannelLabel (rowIndex), juce::dontSendNotification);
    // The refill above also cleared the selection, so this has to come after it.
    typeBox.setSelectedId (row.type + 1, juce::dontSendNotification);
    processButton.setToggleState (row.enabled, juce::dontSendNotification);
    soloButton.setToggleState (row.solo, juce::dontSendNotification);
    muteButton.setToggleState (row.mute, juce::dontSendNotification);
}

// Lays the row out from both ends: label and type box from the left, the three buttons at fixed
// distances from the right edge, the type box taking what remains. At a width of 600 the label
// spans 4 to 174, the type box 179 to 454, and the buttons start at 459, 508 and 557, each 5
// pixels after its neighbour. In narrow rows the jmax and jlimit calls keep the label, gap and
// type box from getting negative widths.
void LoudnessChannelArrangementManager::ChannelRowComponent::resized()
{
    const int x = 0, w = getWidth(), h = getHeight();
    const int y = 1, ih = juce::jmax (0, h - 2);
    const int labelWidth = juce::jmax (0, juce::jmin (w - 8, 170));
    label.setBounds (x + 4, y, labelWidth, ih);
    const int gap = juce::jlimit (0, 5, w - 8 - labelWidth);
    const int typeWidth = juce::jmax (0, w - 8 - labelWidth - gap - 142);
    typeBox.setBounds (x + 4 + labelWidth + gap, y, typeWidth, ih);
    processButton.setBounds (x + w - 141, y, 44, ih);
    soloButton.setBounds (x + w - 92, y, 44, ih);
    muteButton.setBounds (x + w - 43, y, 39, ih);
}

//==============================================================================
LoudnessChannelArrangementManager::SectionDividerComponent::SectionDividerComponent()
{
    setInterceptsMouseClicks (false, false);
}

// Draws a faint line in the list's text colour with a dark one a pixel below it, which gives an
// engraved look.
void LoudnessChannelArrangementManager::SectionDividerComponent::paint (juce::Graphics& g)
{
    const auto text = findColour (juce::ListBox::textColourId);
    const float w = (float) getWidth();
    const float ym = (float) getHeight() * 0.5f;
    g.setColour (text.withAlpha (0.16f));
    g.drawLine (2.0f, ym, w - 2.0f, ym, 1.0f);
    g.setColour (juce::Colours::black.withAlpha (0.2f));
    g.drawLine (2.0f, ym + 1.0f, w - 2.0f, ym + 1.0f, 1.0f);
}

//==============================================================================
LoudnessChannelArrangementManager::LoudnessChannelArrangementManager (LoudnessInterfaceManager& managerToUse)
    : LoudnessInterfaceObserver ("LoudnessChannelArrangementManager"), interfaceManager (managerToUse)
{
    dialogs.setAssociatedComponent (this);
    addAndMakeVisible (presetBox);
    note.setJustificationType (juce::Justification::centred);
    note.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (note);
    // Run once before registering as an observer, so that the list, buttons and labels exist by
    // the time interfacesChanged can ask for them. The setSize call below lays them out at the
    // real size.
    resized();
    interfaceManager.addObserver (*this);
    setSize (defaultWidth, defaultHeight);
}

LoudnessChannelArrangementManager::~LoudnessChannelArrangementManager()
{
    // Unregistered first, so no interface change can start a refresh while the object is being
    // taken apart.
    interfaceManager.removeObserver (*this);
    detachListBoxModels();
}

// Takes over the current look and feel, then rebuilds the rows. Without a look and feel manager
// the controls keep the look they have, but the rows are still refreshed.
void LoudnessChannelArrangementManager::interfacesChanged()
{
    if (lookAndFeelManager != nullptr)
    {
        auto* laf = lookAndFeelManager->getLookAndFeel (ThemeSlot::normal);
        setLookAndFeel (laf);
        presetBox.setLookAndFeel (laf);
        dialogs.setLookAndFeelManager (lookAndFeelManager);
    }

    refreshFromEngine();
}

// Used both to create the list and to reach it later; this object is its model.
juce::ListBox& LoudnessChannelArrangementManager::getList()
{
    return addListBox ("channelArrangementList", this);
}

juce::TextButton& LoudnessChannelArrangementManager::getButton (const char* text)
{
    return addButton (text, buttonSuffix);
}

//==============================================================================
void LoudnessChannelArrangementManager::refreshFromEngine()
{
    if (engine == nullptr)
        return;

    ChannelRows base;
    // Filled again only in the main bus case below, so names from an earlier bus layout cannot
    // linger in the labels.
    busLayoutTypes.clear();
    juce::String noteText;
    if (const auto layout = engine->getChannelSet(); layout.has_value())
    {
        for (const auto type : layout->getChannelTypes())
            base.push_back ({ static_cast<int> (type), true, false, false });
    }
    else if (engine->getBus().inputChannels > 0)
    {
        base.assign ((size_t) engine->getBus().inputChannels, ChannelRow {});
    }
    else if (const auto bus = processor != nullptr ? processor->getChannelLayoutOfBus (true, 0) : juce::AudioChannelSet();
             ! bus.isDisabled())
    {
        // No device has prepared the engine: the channels it will get are the main bus's.
        busLayoutTypes = bus.getChannelTypes();
        for (const auto type : busLayoutTypes)
            base.push_back ({ static_cast<int> (type), true, false, false });
        noteText = "No audio device yet: these are the channels of the main bus (" + bus.getDescription() + ").";
    }
    else
    {
        noteText = "The channels appear when an audio device is chosen.";
    }
    note.setText (noteText, juce::dontSendNotification);

    auto source = engine->getArrangementOverride();
    if (! source.has_value())
        source = engine->getDefaultArrangement ((int) base.size());

    if (source.has_value())
    {
        // The channel count decides the number of rows, not the arrangement's length. With 6
        // channels and an arrangement of 2 entries, rows 0 and 1 take the entries and rows 2 to 5
        // become Auto with processing off. Entries beyond the channel count are ignored.
        for (size_t i = 0; i < base.size(); ++i)
            base[i] = i < source->size() ? (*source)[i] : ChannelRow { 0, false, false, false };
    }

    // The rows must be in place before the calls below: the type choices and buttons depend on the
    // channel count, and the list comes last because its components read both rows and choices.
    rows = std::move (base);
    rebuildTypeChoices();
    reloadPresetCombobox();
    updateButtons();
    refreshList();
}

// Offers Auto, the types from 1 to 99 that JUCE has a name for, and one discrete type per channel.
// The discrete part has at least 1 and at most 64 entries, so 6 channels give 6 of them and no
// channels still give one. Row components rely on the entries before that part not changing
// between calls.
void LoudnessChannelArrangementManager::rebuildTypeChoices()
{
    typeChoices.clear();
    typeChoices.emplace_back (0, "Auto");

    for (int type = 1; type <= 99; ++type)
        if (const auto name = channelTypeName (type); name.isNotEmpty())
            typeChoices.emplace_back (type, name);

    const int n = juce::jlimit (1, 64, getChannelCount());
    for (int i = 0; i < n; ++i)
        typeChoices.emplace_back (juce::AudioChannelSet::discreteChannel0 + i,
                                  juce::AudioChannelSet::getChannelTypeName (
                                      static_cast<juce::AudioChannelSet::ChannelType> (juce::AudioChannelSet::discreteChannel0 + i)));
}

void LoudnessChannelArrangementManager::reloadPresetCombobox()
{
    if (engine == nullptr)
        return;

    presetBox.clear (juce::dontSendNotification);
    arrangementPresets = engine->getArrangementPresets();

    // The id is the position in arrangementPresets plus 1, not the position in the box, so
    // skipping a nameless preset does not shift the others. If the second of three has no name,
    // the box holds ids 1 and 3, and loadSelectedPreset turns 3 back into index 2.
    for (int i = 0; i < arrangementPresets.size(); ++i)
        if (const auto name = arrangementPresets[i].getProperty ("name", {}).toString(); name.isNotEmpty())
            presetBox.addItem (name, i + 1);

    // Clearing the box dropped the selection, so each reload falls back to id 1. savePreset
    // therefore selects its preset again afterwards.
    if (presetBox.getNumItems() > 0 && presetBox.getSelectedId() == 0)
        presetBox.setSelectedId (1, juce::dontSendNotification);
}

// Also runs during the first layout, when there may be no engine yet; the override button is then
// disabled.
void LoudnessChannelArrangementManager::updateButtons()
{
    getButton ("Clear Override").setEnabled (engine != nullptr && engine->getArrangementOverride().has_value());
    getButton ("Save Default (Count)").setEnabled (getChannelCount() > 0);
    getButton ("Save Default (All)").setEnabled (getChannelCount() > 0);
}

void LoudnessChannelArrangementManager::refreshList()
{
    auto& list = getList();
    list.updateContent();

    // Rows whose index did not change keep their component: show the new values in them too.
    for (int row = 0; row < getChannelCount(); ++row)
        if (auto* component = dynamic_cast<ChannelRowComponent*> (list.getComponentForRowNumber (row)))
            component->refresh();

    list.repaint();
    repaint();
}

//==============================================================================
void LoudnessChannelArrangementManager::commitRowsAsOverride()
{
    if (engine == nullptr)
        return;

    engine->setArrangementChannels (rows);
    updateButtons();
    refreshList();
}

// The four row setters work alike: the index comes from a row component, so it is checked against
// the current channel count before it is used on rows, then one field is changed and all rows are
// committed.
void LoudnessChannelArrangementManager::setRowType (int row, int type)
{
    if (row < 0 || row >= getChannelCount())
        return;

    rows[(size_t) row].type = type;
    commitRowsAsOverride();
}

void LoudnessChannelArrangementManager::setRowProcess (int row, bool on)
{
    if (row < 0 || row >= getChannelCount())
        return;

    rows[(size_t) row].enabled = on;
    commitRowsAsOverride();
}

void LoudnessChannelArrangementManager::setRowSolo (int row, bool on)
{
    if (row < 0 || row >= getChannelCount())
        return;

    rows[(size_t) row].solo = on;
    commitRowsAsOverride();
}

void LoudnessChannelArrangementManager::setRowMute (int row, bool on)
{
    if (row < 0 || row >= getChannelCount())
        return;

    rows[(size_t) row].mute = on;
    commitRowsAsOverride();
}

// Numbers channels from 1 and adds the type name when there is one, so row 0 with the left type
// reads "Channel 1 - Left". The engine's effective channels come first; the bus layout serves only
// rows they do not cover, as before a device has prepared the engine. A row of type Auto shows the
// number alone.
juce::String LoudnessChannelArrangementManager::getChannelLabel (int row) const
{
    auto text = "Channel " + juce::String (row + 1);

    if (engine != nullptr)
    {
        const auto& effective = engine->getEffectiveChannels();
        if (row >= 0 && row < (int) effective.size())
        {
            if (const auto name = channelTypeName (effective[(size_t) row].type); name.isNotEmpty())
                text << " - " << name;
        }
        else if (row >= 0 && row < busLayoutTypes.size())
        {
            if (const auto name = channelTypeName (static_cast<int> (busLayoutTypes[row])); name.isNotEmpty())
                text << " - " << name;
        }
    }

    return text;
}

//==============================================================================
void LoudnessChannelArrangementManager::loadSelectedPreset()
{
    // Undoes the id offset from reloadPresetCombobox. With nothing selected the id is 0, the index
    // becomes -1 and the call ends here.
    const int index = presetBox.getSelectedId() - 1;
    if (engine == nullptr || index < 0 || index >= arrangementPresets.size())
        return;

    // An arrangement that cannot be read removes the override.
    engine->setArrangement (arrangementPresets[index].getProperty ("arrangement", {}));
    // The preset may hold a different number of channels than there are now, so the rows are
    // fitted to the channel count again and not copied from the preset.
    refreshFromEngine();
}

// Stores the rows on screen as a user preset under a name asked from the user. Cancelling or
// leaving the name empty changes nothing, and neither does declining to replace a preset of the
// same name.
void LoudnessChannelArrangementManager::savePreset()
{
    if (engine == nullptr)
        return;

    const auto answer = dialogs.askText ({ "Enter preset name", "Please enter the new preset name:", "Name:", {} });
    if (! answer.has_value() || answer->isEmpty())
        return;

    const auto name = *answer;
    juce::var preset (new juce::DynamicObject());
    preset.getDynamicObject()->setProperty ("name", name);
    preset.getDynamicObject()->setProperty ("user", true);
    preset.getDynamicObject()->setProperty ("arrangement", LoudnessChannelArrangements::arrangementToJson (rows));

    juce::Array<juce::var> presets;
    if (const auto* stored = engine->getUserArrangementPresets().getArray())
        presets = *stored;

    // Only the user's presets are searched, and names must match exactly, including case. The loop
    // stops at the first match, which is then replaced in place so the order of the list is kept.
    int existing = -1;
    for (int i = 0; i < presets.size() && existing < 0; ++i)
        if (presets[i].getProperty ("name", {}).toString() == name)
            existing = i;

    if (existing >= 0)
    {
        if (! dialogs.confirm ("Replace preset?", "An arrangement preset named \"" + name + "\" already exists. Replace it?",
                               "Replace"))
            return;

        presets.set (existing, preset);
    }
    else
    {
        presets.add (preset);
    }

    engine->setUserArrangementPresets (presets);
    // A failed write is reported and skips the reload. The box is refilled either way.
    if (! engine->save())
        dialogs.showMessage ("Preset not saved", "The settings file could not be written.");
    else
        engine->reload();

    reloadPresetCombobox();
    // The new preset's id depends on its place in the reloaded list, which is not known here, so
    // it is found by its text.
    for (int i = 0; i < presetBox.getNumItems(); ++i)
        if (presetBox.getItemText (i) == name)
        {
            presetBox.setSelectedItemIndex (i, juce::dontSendNotification);
            break;
        }
}

// Without the override the rows fall back to the default for the channel count or, if there is
// none, to the plain channel layout. refreshFromEngine also sets the button again from what the
// engine reports.
void LoudnessChannelArrangementManager::clearOverride()
{
    if (engine == nullptr)
        return;

    engine->clearArrangement();
    getButton ("Clear Override").setEnabled (false);
    refreshFromEngine();
}

void LoudnessChannelArrangementManager::saveDefault (bool all)
{
    if (engine == nullptr || rows.empty())
        return;

    const auto message = all ? juce::String ("Save the current arrangement as the default for all channel counts?")
                             : "Save the current arrangement as the default for " + juce::String (getChannelCount())
                                   + " channels?";

    // The rows are tested again after the dialog because they may have been refilled while it was
    // open. What gets saved is their state and count at that moment.
    if (! dialogs.confirm ("Save as default?", message, "OK") || rows.empty())
        return;

    engine->saveDefaultArrangement (rows, getChannelCount(), all);
    if (! engine->save())
        dialogs.showMessage ("Default not saved", "The settings file could not be written.");
    else
        engine->reload();
}

//==============================================================================
void LoudnessChannelArrangementManager::paintListBoxItem (int row, juce::Graphics& g, int, int, bool selected)
{
    auto& list = getList();
    const auto text = list.findColour (juce::ListBox::textColourId);
    const auto background = list.findColour (juce::ListBox::backgroundColourId);
    const bool odd = (row % 2) != 0;
    const auto t = odd ? text.interpolatedWith (background, 0.03f) : text;
    const auto b = odd ? background.interpolatedWith (text, 0.03f) : background;
    g.fillAll (selected ? t : b);
}

// JUCE hands over ownership of the existing component, which must be either returned or deleted.
// One of the right type is reused and pointed at the new row; otherwise it is deleted (harmless
// for null) and a new one is made.
juce::Component* LoudnessChannelArrangementManager::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    auto* component = dynamic_cast<ChannelRowComponent*> (existing);

    if (component == nullptr)
    {
        delete existing;
        component = new ChannelRowComponent (*this);
    }

    component->setRowIndex (row);
    return component;
}

// Creates and styles the controls as well as placing them, so it has to work both on the first
// call and on every later one. The colours of the labels are derived from the list's text and
// background colours.
void LoudnessChannelArrangementManager::resized()
{
    auto& list = getList();
    list.setRowHeight (30);
    list.setMultipleSelectionEnabled (false);
    list.setColour (juce::ListBox::outlineColourId, list.findColour (juce::ListBox::textColourId).withAlpha (0.08f));

    auto& group = addGroupComponent ("Channel Arrangement", "");
    group.setText ({});

    // Created once, on the first layout, and kept for the later ones.
    if (divider == nullptr)
    {
        divider = std::make_unique<SectionDividerComponent>();
        addAndMakeVisible (*divider);
    }

    const auto text = list.findColour (juce::ListBox::textColourId);
    const auto background = list.findColour (juce::ListBox::backgroundColourId);

    auto& presetLabel = addLabel ("Preset", buttonSuffix);
    presetLabel.getProperties().set ("themed", false);
    presetLabel.setJustificationType (juce::Justification::centredLeft);
    presetLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    presetLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    presetLabel.setColour (juce::Label::textColourId, text);
    presetLabel.setFont (uiFont (lookAndFeelManager, 14.0f));

    auto header = [&] (const char* caption, juce::Justification justification) -> juce::Label& {
        auto& label = addLabel (caption, headerSuffix);
        label.getProperties().set ("themed", false);
        label.getProperties().set ("noshadow", true);
        label.setJustificationType (justification);
        label.setColour (juce::Label::backgroundColourId, background.interpolatedWith (text, 0.06f));
        label.setColour (juce::Label::outlineColourId, text.withAlpha (0.12f));
        label.setColour (juce::Label::textColourId, text.withAlpha (0.95f));
        label.setFont (uiFont (lookAndFeelManager, 13.0f));
        return label;
    };
    auto& channelHeader = header ("Channel", juce::Justification::centredLeft);
    auto& typeHeader = header ("Type", juce::Justification::centredLeft);
    auto& procHeader = header ("Proc", juce::Justification::centred);
    auto& soloHeader = header ("Solo", juce::Justification::centred);
    auto& muteHeader = header ("Mute", juce::Justification::centred);

    for (const auto& spec : buttonSpecs)
        getButton (spec.text).setTooltip (spec.tooltip);
    getButton ("Load").onClick = [this] { loadSelectedPreset(); };
    getButton ("Save Preset").onClick = [this] { savePreset(); };
    getButton ("Clear Override").onClick = [this] { clearOverride(); };
    getButton ("Save Default (Count)").onClick = [this] { saveDefault (false); };
    getButton ("Save Default (All)").onClick = [this] { saveDefault (true); };
    // The buttons may have just been created, so their enabled state is set here too.
    updateButtons();

    // Builds a horizontal row with a 5 pixel gap before each component, except the first and one
    // that follows a pure spacer.
    auto rowOf = [] (std::initializer_list<juce::FlexItem> items) {
        juce::FlexBox row;
        row.flexDirection = juce::FlexBox::Direction::row;
        bool first = true;
        for (const auto& item : items)
        {
            if (! first && item.associatedComponent != nullptr)
                row.items.add (juce::FlexItem().withWidth (5.0f));
            row.items.add (item);
            first = item.associatedComponent == nullptr; // no gap after a flexible space
        }
        return row;
    };
    auto fixed = [] (juce::Component& c, float w) { return juce::FlexItem (c).withWidth (w); };

    // The fixed widths and gaps add up to 341 pixels (170 + 60 + 96 and three gaps of 5). With the
    // panel 600 wide, 580 remain after borders and margins, so the preset box gets 239.
    auto presetRow = rowOf ({ fixed (presetLabel, 170.0f), juce::FlexItem (presetBox).withFlex (1.0f),
                              fixed (getButton ("Load"), 60.0f), fixed (getButton ("Save Preset"), 96.0f) });
    auto headerRow = rowOf ({ fixed (channelHeader, 170.0f), juce::FlexItem (typeHeader).withFlex (1.0f),
                              fixed (procHeader, 44.0f), fixed (soloHeader, 44.0f), fixed (muteHeader, 44.0f) });
    note.setColour (juce::Label::textColourId, text.withAlpha (0.8f));
    note.setFont (uiFont (lookAndFeelManager, 13.0f));
    auto bottomRow = rowOf ({ fixed (getButton ("Clear Override"), 120.0f), juce::FlexItem (note).withFlex (1.0f),
                              fixed (getButton ("Save Default (Count)"), 144.0f),
                              fixed (getButton ("Save Default (All)"), 132.0f) });

    group.setBounds (getLocalBounds());
    const auto inner = getLocalBounds().withTrimmedLeft (8).withTrimmedRight (8).withTrimmedBottom (8).withTrimmedTop (16);
    const juce::FlexItem::Margin margin ((float) itemMargin);

    // A FlexItem made from a FlexBox only refers to it, so the three row boxes above must stay
    // alive until performLayout has run.
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (presetRow).withHeight (22.0f).withMargin (margin));
    column.items.add (juce::FlexItem (*divider).withHeight (12.1f).withMargin (margin));
    column.items.add (juce::FlexItem (headerRow).withHeight (22.0f).withMargin (margin));
    // The only item that grows. The other heights and all margins take 98.1 pixels, so a panel 400
    // high, with 376 inside the borders, leaves 277.9 for the list, about nine rows of 30.
    column.items.add (juce::FlexItem (list).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (bottomRow).withHeight (22.0f).withMargin (margin));
    column.performLayout (inner);

    // The group covers the whole area and must stay behind the other controls, or its outline
    // would be drawn over them.
    group.toBack();
    repaint();
}
