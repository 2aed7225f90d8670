/*
 * Runs the list page on which presets (mode 0) or themes (mode 1) are loaded, edited, saved,
 * moved, deleted, imported and exported. List changes take the array from getItems, hand the
 * result to storeItems and end in afterItemsChanged, which saves, reloads the engine and refills
 * the selector. Editing is a separate state: parameter callbacks only mark what moved, and a
 * commit reads the marked values into a private copy before that copy enters the list. List rows
 * and array indices differ by rowOffset, which is 1 for presets and 0 for themes.
 */
#include "LoudnessPresetManager.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "LoudnessParamClasses/LoudnessParamClasses.h"
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "LoudnessPresetHost/LoudnessPresetHost.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

namespace
{
// Both ends are inclusive in fillParameterMaps: a theme default keeps floats 50 and 61 and leaves
// out 49 and 62.
constexpr int firstColourFloat = 50; // the twelve theme colours: float indices 50 to 61
constexpr int lastColourFloat = 61;
constexpr int listItemMargin = 2;

// The text is also the key by which getButton finds an entry, so the calls in resized and
// layoutButtonRow must spell it exactly as the table does.
struct ButtonSpec
{
    const char* text;
    const char* icon; // null for a text button
    const char* tooltip;
};

// The table decides icons and tooltips only; the order on screen comes from layoutButtonRow.
constexpr ButtonSpec buttonSpecs[] {
    { "Cancel", nullptr, "Cancel preset edit" },
    { "Commit", nullptr, "Commit preset edit" },
    { "Load", nullptr, "Load currently selected preset" },
    { "Edit", nullptr, "Edit currently selected preset" },
    { "Save", nullptr, "Save current settings to preset" },
    { "Delete", nullptr, "Delete currently selected preset(s)" },
    { "moveUp", "<expand_less>", "Move currently selected preset(s) up" },
    { "moveDown", "<expand_more>", "Move currently selected preset(s) down" },
    { "Import", nullptr, "Import preset(s) from external file" },
    { "Export", nullptr, "Export currently selected preset(s) to external file" },
    { "Save as Default", nullptr, "Save current settings as default" },
    { "Factory Reset", nullptr, "Reset to factory set of presets" },
};

// Any mode other than 1 maps to presets, so the operations test isValidMode before they touch
// stored data.
LoudnessPresetFiles::Kind fileKind (int mode) noexcept
{
    return mode == 1 ? LoudnessPresetFiles::Kind::themes : LoudnessPresetFiles::Kind::presets;
}

juce::String itemName (const juce::var& item)
{
    // A missing name, or one that is not text, becomes an empty string, so names can be compared
    // without a type check.
    const auto name = item.getProperty ("name", juce::var());
    return name.isString() ? name.toString() : juce::String();
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

//==============================================================================
template <int count>
void LoudnessPresetManager::MarkSet<count>::mark (int index) noexcept
{
    // Index 70 is bit 6 of word 1. The atomic OR keeps marks that other threads set in the same
    // word at the same moment. Relaxed order is enough because the bit carries no value: the
    // parameter is read from the store later.
    if (index >= 0 && index < count)
        words[(size_t) (index / 64)].fetch_or (std::uint64_t { 1 } << (index % 64), std::memory_order_relaxed);
}

template <int count>
bool LoudnessPresetManager::MarkSet<count>::take (int index) noexcept
{
    // Unlike mark, this does no range check: the index must lie between 0 and count - 1. Reading
    // and clearing are one atomic step, so a mark that arrives just afterwards stays for the next
    // take.
    const auto bit = std::uint64_t { 1 } << (index % 64);
    return (words[(size_t) (index / 64)].fetch_and (~bit, std::memory_order_relaxed) & bit) != 0;
}

template <int count>
void LoudnessPresetManager::MarkSet<count>::clear() noexcept
{
    // The words are cleared one after another, not as a whole. setEditing therefore clears before
    // it raises the editing flag, so the marks of a new edit are not wiped.
    for (auto& word : words)
        word.store (0, std::memory_order_relaxed);
}

//==============================================================================
LoudnessPresetManager::LoudnessPresetManager (LoudnessInterfaceManager& managerToUse, LoudnessPresetHost& hostToUse, int modeToUse)
    : LoudnessInterfaceObserver ("LoudnessPresetManager"),
      interfaceManager (managerToUse),
      host (hostToUse),
      mode (modeToUse),
      rowOffset (modeToUse == 0 ? 1 : 0)
{
    dialogs.setAssociatedComponent (this);
    resized(); // makes the components
    // The components are made before the page registers as an observer, so a notification finds
    // the list in place.
    interfaceManager.addObserver (*this);
    setSize (defaultWidth, defaultHeight);
}

LoudnessPresetManager::~LoudnessPresetManager()
{
    // The observer goes first: after that no interface notification can attach the page to the
    // store again behind detachFromEngine.
    interfaceManager.removeObserver (*this);
    detachFromEngine();
    detachListBoxModels();
}

const char* LoudnessPresetManager::getKindName() const noexcept
{
    return mode == 1 ? "Theme" : "Preset";
}

const char* LoudnessPresetManager::getFilePattern() const noexcept
{
    return LoudnessPresetFiles::filePattern (fileKind (mode));
}

juce::String LoudnessPresetManager::noun (int count) const
{
    // Only a count of 1 is singular: noun (1) gives "preset", while noun (0) and noun (2) give
    // "presets".
    return juce::String (mode == 1 ? "theme" : "preset") + (count == 1 ? "" : "s");
}

juce::TextButton& LoudnessPresetManager::getButton (const char* text)
{
    for (const auto& spec : buttonSpecs)
        if (juce::String (spec.text) == text)
            return spec.icon != nullptr ? addIconButton (spec.text, spec.icon, "") : addButton (spec.text, "");

    // A text that is not in the table stops a debug build here; a release build goes on with a
    // plain text button.
    jassertfalse;
    return addButton (text, "");
}

//==============================================================================
juce::var LoudnessPresetManager::getItems() const
{
    // The void result has size 0, so callers that check sizes treat a missing engine like an empty
    // list.
    if (engine == nullptr || ! isValidMode())
        return {};

    const auto& data = engine->getData();
    const auto& set = mode == 0 ? data.presets : data.themes;
    // Copying a juce::var that holds an array shares the array, so a swap or set on the result
    // already changes the engine's data. storeItems is what brings in a new array, as after a
    // delete, an import or an append to a var that held none.
    return set.getProperty (mode == 0 ? "presets" : "themes", juce::var());
}

void LoudnessPresetManager::storeItems (const juce::var& items)
{
    if (engine == nullptr || ! isValidMode())
        return;

    auto& data = engine->getData();
    auto& set = mode == 0 ? data.presets : data.themes;
    LoudnessGlobals::setJsonProperty (set, mode == 0 ? "presets" : "themes", items);
}

bool LoudnessPresetManager::isBuiltInName (const juce::String& name) const
{
    if (engine == nullptr || ! isValidMode())
        return false;

    // The names come from the built-in text, not from getItems, whose list also holds the user's
    // items. The whole set is searched, including the first preset that the list hides. If the
    // text cannot be parsed, no name counts as built in.
    const auto& data = engine->getData();
    juce::var builtIn;
    if (! LoudnessGlobals::parseJson (mode == 0 ? data.presetsText : data.themesText, builtIn))
        return false;

    const auto items = builtIn.getProperty (mode == 0 ? "presets" : "themes", juce::var());

    for (int i = 0; i < items.size(); ++i)
        if (itemName (items[i]) == name)
            return true;

    return false;
}

int LoudnessPresetManager::findUserItem (const juce::String& name) const
{
    const auto items = getItems();

    // Returns an array index, not a row, so callers subtract rowOffset before selecting. Only
    // names are compared and the user flag is not looked at: the result is sure to be a user item
    // only for names that isBuiltInName has turned down. Of several equal names the first wins.
    for (int i = rowOffset; i < items.size(); ++i)
        if (itemName (items[i]) == name)
            return i;

    return -1;
}

//==============================================================================
void LoudnessPresetManager::attachToEngine()
{
    // Detaching first keeps a repeated attach from leaving the page registered with an earlier
    // store.
    detachFromEngine();

    if (engine != nullptr)
    {
        // The store is remembered apart from engine, so the listener is removed from the object it
        // was added to even if engine has changed since.
        listenedStore = engine;
        listenedStore->addListener (this);
    }

    if (lookAndFeelManager != nullptr)
    {
        dialogs.setLookAndFeelManager (lookAndFeelManager);
        setLookAndFeel (lookAndFeelManager->getLookAndFeel (ThemeSlot::normal));
    }
}

void LoudnessPresetManager::detachFromEngine()
{
    if (listenedStore != nullptr)
        listenedStore->removeListener (this);

    listenedStore = nullptr;
}

void LoudnessPresetManager::interfacesAboutToChange()
{
    // The listener comes off before the change; interfacesChanged adds it to whatever engine
    // stands afterwards.
    detachFromEngine();
}

void LoudnessPresetManager::interfacesChanged()
{
    attachToEngine();

    if (list != nullptr)
        list->updateContent();
}

void LoudnessPresetManager::managerDetached (LoudnessInterfaceManager&)
{
    detachFromEngine();
}

//==============================================================================
void LoudnessPresetManager::resized()
{
    // Besides size changes, setEditing and afterItemsChanged call this directly to bring the
    // buttons in line with the current state, so each step here has to bear being repeated.
    group = &addGroupComponent (std::string (getKindName()) + "s", "");
    list = &addListBox ("presets", this);
    list->setMultipleSelectionEnabled (true);

    for (const auto& spec : buttonSpecs)
    {
        auto& button = getButton (spec.text);
        button.setTooltip (spec.tooltip);
        // Cancel and Commit show only during an edit, the other buttons only outside one.
        // layoutButtonRow makes the same split, so a new button needs a place in both.
        const bool editButton = juce::String (spec.text) == "Cancel" || juce::String (spec.text) == "Commit";
        button.setVisible (editButton == isEditing());
    }

    // Assigning onClick replaces the earlier handler, so repeated passes do not make one click act
    // twice.
    getButton ("Cancel").onClick = [this] { cancelEdit(); };
    getButton ("Commit").onClick = [this] { commitEdit(); };
    getButton ("Load").onClick = [this] { loadSelected(); };
    getButton ("Edit").onClick = [this] { editSelected(); };
    getButton ("Save").onClick = [this] { saveCurrent(); };
    getButton ("Delete").onClick = [this] { deleteSelected(); };
    getButton ("moveUp").onClick = [this] { moveSelectedUp(); };
    getButton ("moveDown").onClick = [this] { moveSelectedDown(); };
    getButton ("Import").onClick = [this] { importFromFile(); };
    getButton ("Export").onClick = [this] { exportSelected(); };
    getButton ("Save as Default").onClick = [this] { confirmSaveAsDefault(); };
    getButton ("Factory Reset").onClick = [this] { factoryReset(); };

    group->setBounds (getLocalBounds());
    const auto inner = group->getBounds().withTrimmedLeft (8).withTrimmedRight (8).withTrimmedBottom (8).withTrimmedTop (16);

    // The row becomes an item of the column, which keeps a reference to it, so it must live until
    // performLayout. With its margins of 2 the row takes 22 + 4 = 26 pixels of height, and the
    // list gets the rest.
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    layoutButtonRow (row);

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    const juce::FlexItem::Margin margin ((float) listItemMargin);
    column.items.add (juce::FlexItem (*list).withFlex (1.0f).withMargin (margin));
    column.items.add (juce::FlexItem (row).withHeight (22.0f).withMargin (margin));
    column.performLayout (inner);

    // The group spans the whole page and would otherwise lie over the list and the buttons.
    group->toBack();
    repaint();
}

void LoudnessPresetManager::layoutButtonRow (juce::FlexBox& row)
{
    auto add = [&row, this] (const char* text, float width, bool gapAfter) {
        row.items.add (juce::FlexItem (getButton (text)).withWidth (width).withHeight (22.0f));
        if (gapAfter)
            row.items.add (juce::FlexItem().withWidth (5.0f));
    };

    if (isEditing())
    {
        add ("Cancel", 60.0f, true);
        add ("Commit", 60.0f, true);
        return;
    }

    add ("Load", 60.0f, true);
    add ("Edit", 60.0f, true);
    add ("Save", 60.0f, true);
    add ("Delete", 60.0f, true);
    add ("moveUp", 30.0f, true);
    add ("moveDown", 30.0f, true);
    add ("Import", 60.0f, true);
    add ("Export", 60.0f, false);
    // The flexible gap pushes the last two buttons to the right edge. The fixed widths are 455
    // pixels up to Export and 245 for the right pair, so the gap closes at an inner row width of
    // 700.
    row.items.add (juce::FlexItem().withFlex (1.0f));
    add ("Save as Default", 120.0f, true);
    add ("Factory Reset", 120.0f, false);
}

//==============================================================================
int LoudnessPresetManager::getNumRows()
{
    // Five stored presets give four rows. Without the lower limit, missing preset data would give
    // 0 - 1 = -1.
    return juce::jmax (0, getItems().size() - rowOffset);
}

void LoudnessPresetManager::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto text = list != nullptr ? list->findColour (juce::ListBox::textColourId) : juce::Colours::white;
    const auto background = list != nullptr ? list->findColour (juce::ListBox::backgroundColourId) : juce::Colours::black;
    // Odd rows move text and background 3 percent towards each other, which gives faint stripes; a
    // selected row swaps the two colours.
    const bool odd = (row % 2) != 0;
    auto t = odd ? text.interpolatedWith (background, 0.03f) : text;
    auto b = odd ? background.interpolatedWith (text, 0.03f) : background;

    if (selected)
        std::swap (t, b);

    g.fillAll (b);

    // A ListBox may ask for a row past the end of the list: it gets its background but no text.
    const auto items = getItems();
    if (row < 0 || row + rowOffset >= items.size())
        return;

    g.setColour (t);
    g.setFont (lookAndFeelManager != nullptr ? lookAndFeelManager->getFont (13.0f) : juce::Font (13.0f));
    g.drawText (itemName (items[row + rowOffset]), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void LoudnessPresetManager::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    // The clicked row is not used: the first row of the selection is loaded.
    loadSelected();
}

int LoudnessPresetManager::getFirstSelectedRow() const
{
    // With several rows selected this is the topmost one; -1 means no selection or no list.
    return list != nullptr ? list->getSelectedRow (0) : -1;
}

void LoudnessPresetManager::selectOnly (int row)
{
    if (list == nullptr)
        return;

    // An out-of-range row just clears the selection. That covers a failed findUserItem too, since
    // -1 - rowOffset stays negative.
    list->deselectAllRows();
    if (row >= 0 && row < getNumRows())
    {
        list->selectRow (row, false, true);
        list->scrollToEnsureRowIsOnscreen (row);
    }
}

//==============================================================================
void LoudnessPresetManager::loadSelected()
{
    const int a = getFirstSelectedRow();
    if (a < 0 || ! isValidMode())
        return;

    if (mode == 0)
    {
        // The id below is one higher than the index, so 2147483646 is the largest index whose id
        // still fits in an int.
        if (a + rowOffset > 2147483646)
            return;

        // Ids are the array index plus 1: row 0 is preset index 1 and therefore id 2.
        host.selectPresetById (a + rowOffset + 1);
        return;
    }

    if (auto* themes = host.getThemeComboBox())
    {
        // The box may hold fewer entries than the data set, so its own count is the limit here.
        if (a + rowOffset >= themes->getNumItems())
            return;

        // Selecting the item the box already shows notifies nobody: that theme is applied again
        // instead (its colours may have been changed since).
        if (themes->getSelectedItemIndex() == a + rowOffset)
            host.reapplySelectedTheme();
        else
            themes->setSelectedItemIndex (a + rowOffset, juce::sendNotificationSync);
    }
}

void LoudnessPresetManager::setEditing (juce::var copy)
{
    // An object starts an edit and a void value ends it; the editing flag follows from the type of
    // the copy.
    editCopy = std::move (copy);
    markedFloats.clear();
    markedInts.clear();
    markedBools.clear();
    editing.store (editCopy.isObject());

    // The locked list keeps the selection on the edited item, and commitEdit relies on that to
    // know which item to replace.
    if (list != nullptr)
        list->setEnabled (! isEditing());

    resized();
}

void LoudnessPresetManager::editSelected()
{
    const int a = getFirstSelectedRow();
    if (a < 0 || ! isValidMode())
        return;

    // The item is loaded before the edit starts, so the parameter changes made by the loading
    // itself are not marked as edits.
    loadSelected();

    const auto items = getItems();
    if (a + rowOffset >= items.size())
        return;

    // The edit works on a deep copy, so the data set stays untouched until the commit, and
    // cancelling only has to drop the copy.
    setEditing (items[a + rowOffset].clone());
}

void LoudnessPresetManager::recordMarkedParameters()
{
    if (! editCopy.isObject() || engine == nullptr)
        return;

    // Marks say which parameters moved, not how far, so several changes of one parameter give a
    // single entry with its latest value. Parameters that were not touched are not added, and an
    // item that names only a few stays that small.
    const PluginParams& store = *engine;

    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (markedFloats.take (i) && ! isTransientParamFloat (i))
            getParameterMap (editCopy, "parametersFloat")
                .getDynamicObject()
                ->setProperty (LoudnessParams::getFloatParamId (i), store.getFloat (i));

    for (int i = 0; i < PluginParams::numInts; ++i)
        if (markedInts.take (i))
            getParameterMap (editCopy, "parametersInt")
                .getDynamicObject()
                ->setProperty (LoudnessParams::getIntParamId (i), store.getInt (i));

    for (int i = 0; i < PluginParams::numBools; ++i)
        if (markedBools.take (i))
            getParameterMap (editCopy, "parametersBool")
                .getDynamicObject()
                ->setProperty (LoudnessParams::getBoolParamId (i), store.getBool (i));
}

void LoudnessPresetManager::commitEdit()
{
    const int a = getFirstSelectedRow();
    if (a < 0 || ! isEditing())
        return;

    // This comes before the name dialog. If the dialog is cancelled, the values are already in
    // editCopy, and a later Commit adds what has moved since.
    recordMarkedParameters();

    auto items = getItems();
    if (a + rowOffset >= items.size())
        return;

    auto copy = editCopy;
    const auto name = itemName (copy);
    // Either sign is enough: an item without the user flag, or a name that also occurs in the
    // built-in set.
    const bool builtIn = ! LoudnessGlobals::isUserItem (items[a + rowOffset]) || isBuiltInName (name);

    if (builtIn)
    {
        // A built-in item comes back unchanged at the next reload: the edits go into a user copy
        // under a name of the user's choice, inserted below the original.
        juce::String newName;
        bool replacing = false;

        if (! askForUserName ("Save as user " + juce::String (getKindName()).toLowerCase(),
                              quoted (name) + " is a built-in " + noun (1)
                                  + ". Your changes are saved as a new " + noun (1) + ":",
                              name + " (edited)", newName, replacing))
            return; // still editing: nothing is lost

        LoudnessGlobals::setJsonProperty (copy, "name", newName);
        LoudnessGlobals::setJsonProperty (copy, "user", true);

        // A replaced item keeps its place in the array. Otherwise a copy of preset row 0, which is
        // item 1, goes to index 2.
        if (replacing)
            items.getArray()->set (findUserItem (newName), copy);
        else
            items.insert (a + rowOffset + 1, copy);

        storeItems (items);
        // The edit ends before the reload, so parameter changes that follow from it are not
        // marked.
        setEditing ({});
        afterItemsChanged();
        const int row = findUserItem (newName) - rowOffset;
        selectOnly (row);
        return;
    }

    // A user item is overwritten in place under its own name, so no dialog is needed.
    items.getArray()->set (a + rowOffset, copy);
    storeItems (items);
    setEditing ({});
    afterItemsChanged();
}

void LoudnessPresetManager::cancelEdit()
{
    // Loading the stored item again undoes the changes to the parameters. It runs while the edit
    // is still on, and setEditing then wipes the marks it causes.
    loadSelected();
    setEditing ({});
}

bool LoudnessPresetManager::askForUserName (const juce::String& title, const juce::String& message,
                                            const juce::String& proposal, juce::String& name, bool& replacing)
{
    for (;;)
    {
        const auto answer = dialogs.askText ({ title, message, "Name:", proposal });
        if (! answer.has_value())
            return false;

        name = *answer;
        replacing = false;

        // This test must come before findUserItem, which compares names only and would offer to
        // replace a built-in item.
        if (isBuiltInName (name))
        {
            dialogs.showMessage (title, quoted (name) + " is the name of a built-in " + noun (1)
                                            + ", which would hide yours. Please choose another name.");
            return false;
        }

        // A free name is accepted at once. On a taken one, replacing tells the caller to overwrite
        // the existing item instead of inserting a second.
        if (findUserItem (name) < 0)
            return true;

        if (dialogs.confirm ("Replace " + noun (1) + "?",
                             "A " + noun (1) + " named " + quoted (name) + " already exists. Replace it?", "Replace"))
        {
            replacing = true;
            return true;
        }

        return false;
    }
}

void LoudnessPresetManager::saveCurrent()
{
    if (engine == nullptr || ! isValidMode())
        return;

    const int d = getFirstSelectedRow();
    auto items = getItems();
    // The selected item's name is proposed, so saving over it takes no typing; without a selection
    // the field starts empty.
    const auto proposal = d >= 0 && d + rowOffset < items.size() ? itemName (items[d + rowOffset]) : juce::String();

    juce::String name;
    bool replacing = false;
    if (! askForUserName ("Enter preset name", "Please enter the new preset name:", proposal, name, replacing))
        return;

    juce::var item (new juce::DynamicObject());
    LoudnessGlobals::setJsonProperty (item, "name", name);
    LoudnessGlobals::setJsonProperty (item, "user", true);
    // With false, a saved theme holds every exposed parameter that is not transient, not just the
    // colours. Only the stored default is limited to colours.
    fillParameterMaps (item, false);

    // The current settings are now this item. Presets that name fewer parameters (the built-in
    // ones) may match them too, and of several matches only the one named by the hint is shown:
    // the item just saved becomes that name, as a loaded one does.
    if (mode == 1)
        static_cast<LoudnessPresets<PresetType::themes>&> (*engine).matchHint = name;
    else
        static_cast<LoudnessPresets<PresetType::presets>&> (*engine).matchHint = name;

    // Both ways below end in afterItemsChanged, which refills the selector and picks the matching
    // entry, so the hint has to be set by now.
    if (replacing)
    {
        items.getArray()->set (findUserItem (name), item);
        storeItems (items);
        afterItemsChanged();
        return;
    }

    // Without a selection the item goes to the end. With preset row 2 selected, which is item 3,
    // it goes to index 4.
    if (d < 0)
        items.append (item);
    else
        items.insert (d + rowOffset + 1, item);

    storeItems (items);
    afterItemsChanged();
    // The reload puts user items after the built-in ones: select the new item where it is now.
    selectOnly (findUserItem (name) - rowOffset);
}

void LoudnessPresetManager::deleteSelected()
{
    if (list == nullptr || ! isValidMode())
        return;

    // This is a copy taken before the dialog, so the rows deleted are the ones the question
    // counted.
    const auto selected = list->getSelectedRows();
    const int count = selected.size();
    if (count == 0)
        return;

    const auto items = getItems();
    const auto first = count == 1 && selected[0] + rowOffset < items.size() ? itemName (items[selected[0] + rowOffset])
                                                                            : juce::String();
    const auto message = count == 1 ? "Delete the " + noun (1) + " " + quoted (first) + "?"
                                    : "Delete the " + juce::String (count) + " selected " + noun (count) + "?";

    if (! dialogs.confirm ("Delete " + noun (count) + "?", message + " This cannot be undone.", "Delete"))
        return;

    storeItems (LoudnessPresetFiles::remainingItemsAfterDelete (items, fileKind (mode), selected));
    afterItemsChanged();
    // The row numbers now stand for other items, so a selection left in place could lead the next
    // delete to the wrong ones.
    list->deselectAllRows();
}

void LoudnessPresetManager::moveSelectedUp()
{
    if (list == nullptr || ! isValidMode())
        return;

    auto items = getItems();
    const int rows = getNumRows();

    // Going upwards in row number lets a selected block move as one: with B and C selected in A B
    // C, B swaps with A, then C swaps with A, which gives B C A. Row 0 has nothing above it, so
    // the loop starts at 1.
    for (int i = 1; i < rows; ++i)
    {
        if (! list->isRowSelected (i))
            continue;

        list->deselectRow (i);
        // The selection moves along with the item, without scrolling and without dropping the
        // other selected rows.
        list->selectRow (i - 1, true, false);
        items.getArray()->swap (i + rowOffset, i - 1 + rowOffset);
    }

    storeItems (items);
    afterItemsChanged();
}

void LoudnessPresetManager::moveSelectedDown()
{
    if (list == nullptr || ! isValidMode())
        return;

    auto items = getItems();
    const int rows = getNumRows();

    // Here the order is reversed for the same reason: with A and B selected in A B C, B swaps with
    // C, then A swaps with C, which gives C A B. An empty list starts at -2 and skips the loop.
    for (int n = rows - 2; n >= 0; --n)
    {
        if (! list->isRowSelected (n))
            continue;

        list->deselectRow (n);
        list->selectRow (n + 1, true, false);
        items.getArray()->swap (n + rowOffset, n + 1 + rowOffset);
    }

    storeItems (items);
    afterItemsChanged();
}

//==============================================================================
void LoudnessPresetManager::importFromFile()
{
    if (engine == nullptr || ! isValidMode())
        return;

    // The chooser's answer may come after the page has been closed; the safe pointer is null by
    // then. An empty file means that nothing was chosen.
    const juce::Component::SafePointer<LoudnessPresetManager> safe (this);
    dialogs.chooseFile ({ "Select a file to import", juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                          getFilePattern(), false },
                        [safe] (const juce::File& file) {
                            if (safe != nullptr && file != juce::File())
                                safe->importItems (file);
                        });
}

void LoudnessPresetManager::importItems (const juce::File& file)
{
    const auto title = "Import " + noun (2);
    auto result = LoudnessPresetFiles::readImportFile (file, fileKind (mode));

    if (! result.wasOk())
    {
        dialogs.showMessage (title, result.error);
        return;
    }

    if (result.items.isEmpty())
    {
        dialogs.showMessage (title, "The file holds no " + noun (2) + ": " + file.getFullPathName());
        return;
    }

    // Only the user's items survive the reload, and only under names no built-in item has.
    int renamed = 0;
    for (auto& item : result.items)
    {
        // The loop works on references, so the changed clone takes the place of the parsed item in
        // result and is what gets appended below.
        item = item.clone();
        LoudnessGlobals::setJsonProperty (item, "user", true);

        // If "Warm" is built in, an imported "Warm" becomes "Warm (imported)", and if that is
        // built in too, "Warm (imported 2)". The new name is stored only after the loop, so
        // itemName keeps giving the name from the file meanwhile.
        if (isBuiltInName (itemName (item)))
        {
            auto name = itemName (item) + " (imported)";
            for (int n = 2; isBuiltInName (name); ++n)
                name = itemName (item) + " (imported " + juce::String (n) + ")";

            LoudnessGlobals::setJsonProperty (item, "name", name);
            ++renamed;
        }
    }

    storeItems (LoudnessPresetFiles::appendImportedItems (getItems(), result));
    afterItemsChanged();

    // An import in which nothing was renamed or skipped ends without a message.
    juce::StringArray notes;
    if (renamed > 0)
        notes.add (juce::String (renamed) + " " + noun (renamed)
                   + " named like built-in ones got the suffix \"(imported)\".");
    if (! result.skipped.isEmpty())
        notes.add (juce::String (result.skipped.size()) + " unusable " + noun (result.skipped.size())
                   + " left out: " + result.skipped.joinIntoString ("; "));
    if (! notes.isEmpty())
        dialogs.showMessage (title, "Imported " + juce::String (result.items.size()) + " " + noun (result.items.size()) + ". "
                                        + notes.joinIntoString (" "));
}

void LoudnessPresetManager::exportSelected()
{
    if (list == nullptr || engine == nullptr || ! isValidMode())
        return;

    // The items are cloned before the chooser opens, so the file gets them as they were when
    // Export was clicked, even if the list changes while the chooser is up.
    auto selectedItems = LoudnessPresetFiles::selectedItemsToJson (getItems(), fileKind (mode), list->getSelectedRows());
    if (selectedItems.size() == 0)
        return;

    const juce::Component::SafePointer<LoudnessPresetManager> safe (this);
    dialogs.chooseFile ({ "Select a file to export", juce::File::getSpecialLocation (juce::File::userDesktopDirectory),
                          getFilePattern(), true },
                        [safe, selectedItems] (const juce::File& chosen) {
                            if (safe != nullptr && chosen != juce::File())
                                safe->exportItems (selectedItems, chosen);
                        });
}

void LoudnessPresetManager::exportItems (juce::var items, const juce::File& chosen)
{
    // The pattern "*.preset" gives ".preset". A chosen "Mix.txt" becomes "Mix.preset", because
    // withFileExtension replaces an extension that is already there.
    const auto extension = juce::String (getFilePattern()).fromLastOccurrenceOf (".", true, false);
    const auto file = chosen.hasFileExtension (extension) ? chosen : chosen.withFileExtension (extension);
    const auto title = "Export " + noun (items.size());

    // The question is about the final name: changing the extension can lead to an existing file
    // that was not the one picked in the chooser.
    if (file.exists()
        && ! dialogs.confirm ("Replace file?", quoted (file.getFullPathName()) + " already exists. Replace it?", "Replace"))
        return;

    const auto error = LoudnessPresetFiles::writeItemsToFile (file, items);
    if (error.isNotEmpty())
        dialogs.showMessage (title, error);
}

//==============================================================================
void LoudnessPresetManager::confirmSaveAsDefault()
{
    if (dialogs.confirm ("Save as default?",
                         "Save the current settings as the default for all instances? You can always restore the "
                         "original defaults using the Factory Reset button.",
                         "OK"))
        saveAsDefault();
}

void LoudnessPresetManager::saveAsDefault()
{
    if (engine == nullptr || ! isValidMode())
        return;

    juce::var item (new juce::DynamicObject());
    LoudnessGlobals::setJsonProperty (item, "name", "default");
    // With true, a default stored from the theme page holds only the colour floats; one stored
    // from the preset page holds every exposed parameter that is not transient.
    fillParameterMaps (item, true);

    // On an error the selected item is not applied again and the list is not refreshed.
    const auto error = engine->setDefaultPreset (item);
    if (error.isNotEmpty())
    {
        dialogs.showMessage ("Save as default", error);
        return;
    }

    if (mode == 0)
        host.reapplySelectedPreset();
    else
        host.reapplySelectedTheme();

    afterItemsChanged();
}

void LoudnessPresetManager::factoryReset()
{
    if (engine == nullptr || ! isValidMode())
        return;

    int userItems = 0;
    const auto items = getItems();
    // Items are counted by their user flag from index 0, so no row offset is involved.
    for (int i = 0; i < items.size(); ++i)
        userItems += LoudnessGlobals::isUserItem (items[i]) ? 1 : 0;

    const bool hasDefault = engine->getData().defaultPreset.isObject();
    juce::String message = "Restore the factory " + noun (2) + "? ";
    // A count of 1 gives "Your own preset is", a count of 3 gives "Your 3 own presets are".
    message << (userItems == 1 ? "Your own " + noun (1) + " is" : "Your " + juce::String (userItems) + " own " + noun (userItems) + " are")
            << " deleted" << (hasDefault ? " and the stored default settings are cleared" : "")
            << ". This cannot be undone.";

    if (! dialogs.confirm ("Factory Reset", message, "Reset"))
        return;

    // The stored default is cleared in either mode, so a reset on the theme page drops it as well.
    // It goes before the selected item is applied again, which therefore happens without it.
    engine->clearDefaultPreset();

    if (mode == 0)
        engine->restoreFactoryPresets();
    else
        engine->restoreFactoryThemes();

    if (mode == 0)
        host.reapplySelectedPreset();
    else
        host.reapplySelectedTheme();

    afterItemsChanged();
}

void LoudnessPresetManager::afterItemsChanged()
{
    if (engine == nullptr || ! isValidMode())
        return;

    // Saving and reloading come first because the list and the selector below read the engine's
    // data, and the reload can change the order of the items.
    refreshFromSettingsFile();

    if (list != nullptr)
    {
        // updateContent picks up a new number of rows; the repaint is needed when the number is
        // the same but names or order have changed.
        list->updateContent();
        list->repaint();
    }

    if (mode == 1)
        host.reloadThemesCombobox();
    else
        host.reloadPresetsCombobox();

    resized();
}

void LoudnessPresetManager::refreshFromSettingsFile()
{
    // There is no reload after a failed save: the changes then exist only in memory, and a reload
    // could drop them.
    if (! saveSettings())
        dialogs.showMessage ("Settings not saved",
                             "The settings file could not be written. Your changes last only until this window closes.");
    else
        engine->reload();
}

bool LoudnessPresetManager::saveSettings()
{
    // A missing engine counts as a failed save.
    return engine != nullptr && engine->save();
}

//==============================================================================
juce::var LoudnessPresetManager::getParameterMap (juce::var& item, const char* key)
{
    // The item is taken by reference so that a value that is not an object can be turned into one
    // here.
    if (! item.isObject())
        item = juce::var (new juce::DynamicObject());

    // The returned var shares its object with the item's property, so what callers set through it
    // lands in the item and need not be stored back. An entry that is missing or of another type
    // is replaced by an empty object.
    auto map = item.getProperty (key, juce::var());
    if (! map.isObject())
    {
        map = juce::var (new juce::DynamicObject());
        item.getDynamicObject()->setProperty (key, map);
    }

    return map;
}

void LoudnessPresetManager::fillParameterMaps (juce::var& item, bool themeRestriction) const
{
    if (engine == nullptr)
        return;

    const PluginParams& store = *engine;
    const bool coloursOnly = themeRestriction && mode == 1;
    // The three maps are made before the colour restriction applies, so a theme default still
    // carries empty int and bool maps.
    auto floats = getParameterMap (item, "parametersFloat");
    auto ints = getParameterMap (item, "parametersInt");
    auto bools = getParameterMap (item, "parametersBool");
    const PluginAudioParameterState* bridge = processor;

    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        // Without a processor there is no host side to ask, and every parameter counts as exposed.
        const bool exposed = bridge == nullptr || bridge->getHostFloatParameter (i) != nullptr;
        const bool colour = i >= firstColourFloat && i <= lastColourFloat;
        if (exposed && ! isTransientParamFloat (i) && (! coloursOnly || colour))
            floats.getDynamicObject()->setProperty (LoudnessParams::getFloatParamId (i), store.getFloat (i));
    }

    if (coloursOnly)
        return;

    for (int i = 0; i < PluginParams::numInts; ++i)
        if (bridge == nullptr || bridge->getHostIntParameter (i) != nullptr)
            ints.getDynamicObject()->setProperty (LoudnessParams::getIntParamId (i), store.getInt (i));

    for (int i = 0; i < PluginParams::numBools; ++i)
        if (bridge == nullptr || bridge->getHostBoolParameter (i) != nullptr)
            bools.getDynamicObject()->setProperty (LoudnessParams::getBoolParamId (i), store.getBool (i));
}

//==============================================================================
// Any thread (host automation arrives on the audio thread): only a bit is set; the message
// thread reads the marked parameters' values into the edit copy.
void LoudnessPresetManager::paramFloatChanged (int index, bool, float, float)
{
    // A callback that passes this test just as an edit ends can leave a stray mark; the next
    // setEditing clears it before a new edit starts. Transient floats are turned away here and
    // once more in recordMarkedParameters.
    if (editing.load (std::memory_order_relaxed) && ! isTransientParamFloat (index))
        markedFloats.mark (index);
}

void LoudnessPresetManager::paramIntChanged (int index, int, int, bool)
{
    // Ints and bools have no transient test, so any change during an edit is marked.
    if (editing.load (std::memory_order_relaxed))
        markedInts.mark (index);
}

void LoudnessPresetManager::paramBoolChanged (int index, bool, bool, bool)
{
    if (editing.load (std::memory_order_relaxed))
        markedBools.mark (index);
}
