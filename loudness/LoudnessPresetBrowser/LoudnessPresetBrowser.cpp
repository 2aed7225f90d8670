#include "LoudnessPresetBrowser.h"

#include "Loudness/Loudness.h"
#include "LoudnessGlobals/LoudnessGlobals.h"
#include "LoudnessPresetHost/LoudnessPresetHost.h"
#include "PluginFonts/PluginFonts.h"
#include "PluginViewSettings/PluginViewSettings.h"

namespace
{
void setUpIconButton (juce::Component& parent, juce::TextButton& button, const char* iconTag, const char* tooltip)
{
    button.setButtonText (iconTagToGlyph (iconTag));
    button.setTooltip (tooltip);
    button.getProperties().set ("themed", true);
    button.getProperties().set ("symbolic", true);
    parent.addAndMakeVisible (button);
}

void setUpToggle (juce::Component& parent, juce::ToggleButton& toggle, const char* tooltip,
                  std::function<void (PluginViewSettings::Values&, bool)> write)
{
    toggle.setTooltip (tooltip);
    // onClick runs for the user's clicks and notified changes, never for the silent updates from
    // the settings.
    toggle.onClick = [&toggle, write = std::move (write)] {
        const bool state = toggle.getToggleState();
        PluginViewSettings::update ([&] (PluginViewSettings::Values& values) { write (values, state); });
    };
    parent.addAndMakeVisible (toggle);
}

bool isUserPreset (const juce::var& preset)
{
    return LoudnessGlobals::isUserItem (preset);
}
} // namespace

LoudnessPresetBrowser::LoudnessPresetBrowser (LoudnessPresetHost& hostToUse, Loudness* engineToUse)
    : host (hostToUse), engine (engineToUse)
{
    setUpIconButton (*this, previousButton, "<expand_less>", "Load previous preset");
    setUpIconButton (*this, nextButton, "<expand_more>", "Load next preset");
    setUpIconButton (*this, resetButton, "<reset>", "Load Full Reset");
    previousButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };
    resetButton.onClick = [this] { loadFullReset(); };

    setUpToggle (*this, resetOnLoadToggle, "Reset parameters before loading ordinary presets, saved with user scope",
                 [] (PluginViewSettings::Values& v, bool on) { v.resetOnPresetLoad = on; });
    setUpToggle (*this, loadVisualsToggle,
                 "Load associated theme and visualization settings when loading a preset, saved with user scope",
                 [] (PluginViewSettings::Values& v, bool on) { v.loadPresetVisuals = on; });
    setUpToggle (*this, loadRangesToggle,
                 "Load associated source/target ranges when loading a preset (if available), saved with user scope. "
                 "Factory Purpose presets always load their required ranges",
                 [] (PluginViewSettings::Values& v, bool on) { v.loadPresetRanges = on; });
    loadRangesToggle.setVisible (false);

    setVisible (false);
}

LoudnessPresetBrowser::~LoudnessPresetBrowser() = default;

//==============================================================================
juce::String LoudnessPresetBrowser::getCategory (const juce::var& preset)
{
    const auto category = preset.getProperty ("category", juce::var()).toString().trim();

    if (category.isNotEmpty())
        return category;

    return isUserPreset (preset) ? "User" : "Uncategorized";
}

int LoudnessPresetBrowser::getCategoryOrder (const juce::var& preset)
{
    const auto order = preset.getProperty ("categoryOrder", juce::var());

    if (order.isInt() || order.isInt64() || order.isDouble())
    {
        const auto value = (double) order;
        // Outside input: a huge or non-finite number must not overflow the conversion.
        if (! std::isfinite (value))
            return missingOrder;
        return (int) juce::jlimit (-2147483648.0, 2147483647.0, value);
    }

    if (order.isString() && order.toString().isNotEmpty())
        return order.toString().getIntValue();

    return missingOrder;
}

juce::String LoudnessPresetBrowser::getDescription (const juce::var& preset)
{
    return preset.getProperty ("description", juce::var()).toString().trim();
}

juce::String LoudnessPresetBrowser::getTags (const juce::var& preset)
{
    const auto* tags = preset.getProperty ("tags", juce::var()).getArray();
    if (tags == nullptr)
        return {};

    juce::StringArray kept;
    for (const auto& tag : *tags)
    {
        // Only texts and numbers read as text; objects, arrays and null are no tags.
        if (! (tag.isString() || tag.isInt() || tag.isInt64() || tag.isDouble() || tag.isBool()))
            continue;

        const auto text = tag.toString().trim();
        if (text.isNotEmpty() && ! kept.contains (text))
            kept.add (text);
    }

    return kept.joinIntoString (", ");
}

std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::buildItems() const
{
    std::vector<Item> items;

    if (engine == nullptr)
        return items;

    const auto presets = static_cast<LoudnessPresets<PresetType::presets>&> (*engine).getItems();
    const auto current = currentId();

    for (int i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const bool user = isUserPreset (preset);

        Item item;
        item.id = juce::String (i + 1);
        item.name = preset.getProperty ("name", juce::var()).toString();
        if (item.name.isEmpty())
            item.name = "Preset " + item.id;
        // The category list groups by category: user presets all go to "User"; their own
        // category shows on the second line instead.
        item.group = getCategory (preset);
        item.category = user ? juce::String ("User") : item.group;
        item.info = getTags (preset);
        item.description = getDescription (preset);
        item.categoryOrder = user ? userOrder : getCategoryOrder (preset);
        item.isCurrent = item.id == current;
        items.push_back (std::move (item));
    }

    return items;
}

juce::String LoudnessPresetBrowser::currentId() const
{
    const auto* box = host.getPresetComboBox();
    return box != nullptr && box->getSelectedId() > 0 ? juce::String (box->getSelectedId()) : juce::String();
}

//==============================================================================
void LoudnessPresetBrowser::showBrowser()
{
    Config config;
    config.title = "Presets";
    config.searchPlaceholder = "Search presets";
    config.openButtonText = "Load Preset";
    config.emptyText = "No matching presets";
    config.openOnSingleClick = true;
    config.wrapSelection = true;
    config.dimBackground = false;
    config.hoverPreview = true;
    config.headerAccessoryWidth = headerSlotWidth;
    config.bottomAccessoryHeight = footerSlotHeight;

    syncOptionToggles();

    const juce::Component::SafePointer<LoudnessPresetBrowser> safe (this);
    configure (
        config, buildItems(), currentId(),
        [safe] (const juce::String& id) {
            if (safe != nullptr)
                safe->loadPresetById (id);
        },
        nullptr, nullptr,
        [safe] {
            if (safe != nullptr)
                safe->restoreFocus();
        });
}

void LoudnessPresetBrowser::refreshItems()
{
    setItems (buildItems(), currentId());
}

void LoudnessPresetBrowser::syncOptionToggles()
{
    const auto values = PluginViewSettings::read();
    resetOnLoadToggle.setToggleState (values.resetOnPresetLoad, juce::dontSendNotification);
    loadVisualsToggle.setToggleState (values.loadPresetVisuals, juce::dontSendNotification);
    loadRangesToggle.setToggleState (values.loadPresetRanges, juce::dontSendNotification);
    loadRangesToggle.setVisible (false);
}

void LoudnessPresetBrowser::loadPresetById (const juce::String& id)
{
    const int n = id.getIntValue();
    const auto* box = host.getPresetComboBox();

    if (n <= 0 || box == nullptr || box->getNumItems() < n)
        return;

    host.selectPresetById (n);
}

void LoudnessPresetBrowser::stepPreset (int step)
{
    moveSelection (step);
    activateSelectedItem (false);
    setCurrentItemId (currentId());
}

void LoudnessPresetBrowser::loadFullReset()
{
    if (const auto* box = host.getPresetComboBox(); box != nullptr && box->getNumItems() >= 1)
        host.selectPresetById (1);

    closeBrowser();
}

void LoudnessPresetBrowser::restoreFocus()
{
    if (auto* button = host.getPresetButton(); button != nullptr && button->isShowing())
        button->grabKeyboardFocus();
    else if (auto* parent = getParentComponent(); parent != nullptr && parent->isShowing())
        parent->grabKeyboardFocus();
}

//==============================================================================
int LoudnessPresetBrowser::idealToggleWidth (const juce::ToggleButton& toggle)
{
    return (int) std::ceil (createUiFont (13.0f).getStringWidthFloat (toggle.getButtonText())) + 36;
}

void LoudnessPresetBrowser::resized()
{
    PluginCatalogBrowser::resized();

    auto header = getHeaderAccessoryArea();
    auto take = [] (juce::Rectangle<int>& area, int width) { return area.removeFromLeft (juce::jmin (area.getWidth(), width)); };
    previousButton.setBounds (take (header, 28));
    take (header, 4);
    nextButton.setBounds (take (header, 28));
    take (header, 4);
    resetButton.setBounds (take (header, 28));

    auto footer = getBottomAccessoryArea();
    take (footer, 4);
    resetOnLoadToggle.setBounds (take (footer, idealToggleWidth (resetOnLoadToggle)));
    take (footer, 4);
    loadVisualsToggle.setBounds (take (footer, idealToggleWidth (loadVisualsToggle)));
    loadRangesToggle.setBounds ({});
}
