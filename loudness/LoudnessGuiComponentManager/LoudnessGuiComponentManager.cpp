/*
 * Supplies components with fonts, theme colours and parameter texts. Styling goes through
 * applySlot, which fetches the look-and-feel of a colour slot and applies it, while the addParam
 * methods look up a parameter's label and pass it to the general builders. Without a look-and-feel
 * manager the styling calls do nothing, and they are not repeated here when one arrives later.
 */
#include "LoudnessGuiComponentManager/LoudnessGuiComponentManager.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

juce::Font LoudnessGuiComponentManager::getFont()
{
    if (lookAndFeelManager == nullptr)
        return GuiComponentManager::getFont();

    return lookAndFeelManager->getFont (13.0f);
}

// The look-and-feel's changeCounter is handed over with it, as it stands at the time of the call.
void LoudnessGuiComponentManager::applySlot (juce::Component* component, int slot)
{
    if (component == nullptr || lookAndFeelManager == nullptr)
        return;

    auto* laf = lookAndFeelManager->getLookAndFeel (slot);
    lookAndFeelManager->applyLookAndFeel (component, laf, slot, laf->changeCounter);
}

void LoudnessGuiComponentManager::styleComponent (juce::Component& component, int style)
{
    if (lookAndFeelManager == nullptr)
        return;

    switch (style)
    {
        case 0:
        case 1:
            applySlot (&component, ThemeSlot::normal);
            break;
        case 2:
            applySlot (&component, ThemeSlot::output);
            break;
        case 3:
        {
            // Colours set on the component itself take precedence over those of its look-and-feel,
            // so these three hold whatever slot 3 would give. They are fixed values and need
            // setting again after a theme change.
            const auto output = lookAndFeelManager->getColour (ThemeSlot::output);
            component.setColour (juce::ListBox::outlineColourId, output);
            component.setColour (juce::ListBox::textColourId, output);
            component.setColour (juce::ListBox::backgroundColourId, lookAndFeelManager->getColour (ThemeSlot::normal).withAlpha (0.6f));
            applySlot (&component, ThemeSlot::output);
            break;
        }
        // Unknown styles leave the component as it was made.
        default:
            break;
    }
}

// The index picks the visible text, while name is passed on separately and does not affect it.
juce::Label& LoudnessGuiComponentManager::addParamLabel (int floatIndex, const char* name)
{
    return addLabel (LoudnessParams::getFloatParamLabel (floatIndex), name);
}

juce::FlexItem LoudnessGuiComponentManager::addParamSizedLabel (int floatIndex, const char* name, float width)
{
    return addSizedLabel (LoudnessParams::getFloatParamLabel (floatIndex), name, width);
}

juce::TextButton& LoudnessGuiComponentManager::addParamButton (int boolIndex, const char* name)
{
    return addButton (LoudnessParams::getBoolParamLabel (boolIndex), name);
}

juce::TextButton& LoudnessGuiComponentManager::addParamIconButton (int boolIndex, const char* iconTag, const char* name)
{
    return addIconButton (LoudnessParams::getBoolParamLabel (boolIndex), iconTag, name);
}
