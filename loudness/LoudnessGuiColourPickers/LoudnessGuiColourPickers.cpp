/*
 * Lets the user edit the four theme colours in pop-up selectors and writes each edit into the
 * parameter store as separate red, green and blue floats. showColourPicker opens a selector and
 * gives it a name; changeListenerCallback later turns that name back into a parameter index, so
 * the name is the sole link between a selector and its colour. The boxes own the selectors, and
 * this class keeps safe pointers that become null when a box closes. setTargets has to supply both
 * targets before a picker can open.
 */
#include "LoudnessGuiColourPickers/LoudnessGuiColourPickers.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginParams/PluginParams.h"

#include <algorithm>

namespace
{
// The order serves two purposes: the position is the look-and-feel slot and also the place of the
// colour's triple in the parameters.
constexpr const char* selectorNames[] = { "source", "normal", "target", "output" };
constexpr int firstColourParameter = 50; // sourceR; each colour has three floats (R, G, B)
} // namespace

// Slots outside 0 to 3 are clamped, so -1 gives "source" and 7 gives "output".
const char* LoudnessGuiColourPickers::getSelectorName (int slot)
{
    return selectorNames[juce::jlimit (0, 3, slot)];
}

int LoudnessGuiColourPickers::getFirstColourParameter (const juce::String& selectorName)
{
    // For "target" k is 2, so the result is 50 + 3 * 2 = 56, with green at 57 and blue at 58.
    for (int k = 0; k < 4; ++k)
        if (selectorName == selectorNames[k])
            return firstColourParameter + 3 * k;

    return -1;
}

LoudnessGuiColourPickers::~LoudnessGuiColourPickers()
{
    // Listening stops first: dismiss() only asks a box to close, so its selector can live on for a
    // moment.
    for (auto& selector : selectors)
        if (selector != nullptr)
            selector->removeChangeListener (this);

    for (auto& box : boxes)
        if (box != nullptr)
            box->dismiss();
}

// Both pointers are borrowed and must stay valid while they are set.
void LoudnessGuiColourPickers::setTargets (PluginParams* paramsToUse, PluginLookAndFeelManager* managerToUse) noexcept
{
    params = paramsToUse;
    manager = managerToUse;
}

// Drops the entries whose component has gone before counting. showColourPicker calls it just for
// that clean-up.
int LoudnessGuiColourPickers::getNumOpenPickers()
{
    selectors.erase (std::remove (selectors.begin(), selectors.end(), nullptr), selectors.end());
    boxes.erase (std::remove (boxes.begin(), boxes.end(), nullptr), boxes.end());
    return (int) selectors.size();
}

// Needs a non-null manager, which showColourPicker has checked. Without a window or without modal
// loops the answer is 0, which keeps dark mode and opens no picker.
int LoudnessGuiColourPickers::runDarkModeAlert (int slot)
{
    auto window = manager->createAlertWindow (slot, juce::MessageBoxIconType::WarningIcon, "Dark mode warning",
                                              "Dark mode must be disabled in order to create custom themes. Press Ok to "
                                              "disable dark mode (while retaining the current dark colors), or press "
                                              "Cancel to keep dark mode enabled.",
                                              "Ok", "Cancel", nullptr);
#if JUCE_MODAL_LOOPS_PERMITTED
    return window != nullptr ? window->runModalLoop() : 0;
#else
    return 0;
#endif
}

juce::ColourSelector* LoudnessGuiColourPickers::showColourPicker (juce::Component& button, int slot, const juce::String& selectorName)
{
    if (params == nullptr || manager == nullptr)
        return nullptr;

    // The alpha channel is not among the options, as a colour is stored in three floats without
    // one.
    auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                                                | juce::ColourSelector::showSliders
                                                                | juce::ColourSelector::showColourspace,
                                                            4, 7);

    if (params->getPreferDark())
    {
        const int answer = askToLeaveDarkMode ? askToLeaveDarkMode (slot) : runDarkModeAlert (slot);

        // Leaving here also destroys the selector, which nothing else owns yet.
        if (answer == 0)
            return nullptr;

        // The colours the user saw become the theme, so leaving dark mode changes nothing on screen.
        manager->commitColours (*params);
        params->setPreferDark (false);
    }

    selector->setName (selectorName);
    // The start colour is set silently and before listening begins, so opening a picker writes no
    // parameter.
    selector->setCurrentColour (manager->getBaseColour (slot), juce::dontSendNotification);
    selector->addChangeListener (this);
    selector->setColour (juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    selector->setSize (300, 400);

    // Taken before the move, which leaves the unique_ptr empty. The box owns the selector from
    // then on.
    auto* raw = selector.get();
    auto& box = juce::CallOutBox::launchAsynchronously (std::move (selector), button.getScreenBounds(), nullptr);
    selectors.emplace_back (raw);
    boxes.emplace_back (&box);
    getNumOpenPickers();
    return raw;
}

void LoudnessGuiColourPickers::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);

    if (selector == nullptr || params == nullptr)
        return;

    const int red = getFirstColourParameter (selector->getName());

    if (red < 0)
        return;

    const auto colour = selector->getCurrentColour();
    // The components go in as whole numbers from 0 to 255, not as fractions: a red of 200 is
    // stored as 200.0f.
    params->setFloat (red, false, nullptr, (float) colour.getRed());
    params->setFloat (red + 1, false, nullptr, (float) colour.getGreen());
    params->setFloat (red + 2, false, nullptr, (float) colour.getBlue());
}
