#pragma once

// A tab page object on a real processor, with stand-ins for what the standard GUI gives the pages
// (main tabs, settings combo boxes and buttons, range sliders, a visualisation area) and the
// parameter controls bound to the processor's host parameters. The page switch is the standard
// GUI's: every child but the visualisation leaves the view, then the page places what it shows.

#include "support/LookAndFeelThemes.h"
#include "support/ScratchHome.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessGuiTab/LoudnessGuiTab.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginGuiParameterComponents/PluginGuiParameterComponents.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"
#include "PluginUiScale/PluginUiScale.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace pages_test
{
class TestGui : public LoudnessGuiTab
{
public:
    static constexpr const char* mainTabNames[] = { "Contour", "Loudness", "Visualization", "Theme", "Settings", "Update", "About" };

    TestGui()
    {
        setName ("TestGui");
        mainTabs = std::make_unique<juce::TabbedComponent> (juce::TabbedButtonBar::TabsAtTop);
        mainTabs->setTabBarDepth (27);
        mainTabs->setOutline (0);

        for (auto* name : mainTabNames)
            mainTabs->addTab (name, juce::Colours::transparentBlack, nullptr, false);

        addAndMakeVisible (*mainTabs);

        for (auto& box : comboBoxes)
        {
            box = PluginGuiParameterComponents::createComboBox();
            addAndMakeVisible (*box);
        }

        combo (SettingsComboBox::colourScheme).addItem ("Default", 1);
        combo (SettingsComboBox::colourScheme).setSelectedId (1, juce::dontSendNotification);
        combo (SettingsComboBox::visualRange).setTextWhenNothingSelected ("Visual ranges ..");
        combo (SettingsComboBox::referenceSpl).setTextWhenNothingSelected ("Reference SPL presets ..");
        combo (SettingsComboBox::targetSpl).setTextWhenNothingSelected ("Target SPL presets ..");
        combo (SettingsComboBox::targetRange).setTextWhenNothingSelected ("Target ranges ..");
        combo (SettingsComboBox::sourceRange).setTextWhenNothingSelected ("Source ranges ..");
        combo (SettingsComboBox::bitsPerPixel).addItemList ({ "8-Bit Int", "16-Bit Float", "32-Bit Float" }, 1);
        PluginUiScale::fillComboBox (combo (SettingsComboBox::uiScale), "UI Scaling");
        PluginUiScale::fillComboBox (combo (SettingsComboBox::axisScale), "Axis Scaling");

        const char* buttonTexts[] = { "Apply", "Discard", "", "", "", "" };

        for (size_t k = 0; k < 6; ++k)
        {
            buttons[k] = std::make_unique<juce::TextButton> (buttonTexts[k]);
            addAndMakeVisible (*buttons[k]);
        }

        for (auto& b : buttons)
            b->getProperties().set ("themed", true);

        velocity = std::make_unique<juce::ToggleButton> ("Velocity sensitive knobs");
        addAndMakeVisible (*velocity);

        for (auto& slider : rangeSliders)
        {
            slider = std::make_unique<juce::Slider> (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
            slider->setRange (-160.0, 40.0);
            slider->setMinAndMaxValues (-90.0, 20.0, juce::dontSendNotification);
            addAndMakeVisible (*slider);
        }

        visualization.setName ("LoudnessVisualizationComponent");
        addAndMakeVisible (visualization);
    }

    ~TestGui() override { stopTimer(); }

    juce::ComboBox& combo (SettingsComboBox which) { return *comboBoxes[(size_t) which]; }
    juce::Button& button (SettingsButton which)
    {
        return which == SettingsButton::velocityToggle ? static_cast<juce::Button&> (*velocity) : *buttons[(size_t) which];
    }

    // The standard GUI's page switch.
    void switchPage()
    {
        for (auto* child : getChildren())
            if (child->getName() != "LoudnessVisualizationComponent")
                child->setTopLeftPosition (child->getX() - 10000, child->getY() - 10000);

        getGroup ("Visualization").setVisible (false);
        getGroup ("Contour").setVisible (false);
        visualization.setBounds (getLocalBounds());
        resetRows();
        layoutPageOfMainTab (mainTab);
        visualization.toBack();
        markGroupDividers();
        ++pageLayouts;
    }

    void showTab (int index)
    {
        mainTab = index;
        mainTabs->setCurrentTabIndex (std::max (index, 0), false);
        switchPage();
    }

    void resized() override
    {
        if (ready)
            switchPage();
    }

    void paint (juce::Graphics& g) override
    {
        // The editor's background pass draws behind the GUI; the stand-in fills the theme background.
        if (lookAndFeelManager != nullptr)
            g.fillAll (lookAndFeelManager->getLookAndFeel (ThemeSlot::normal)->getPalette().backgroundColour);
    }

    juce::Rectangle<int> getVizRect() const { return visualizationRect; }

    int mainTab = 0;
    int pageLayouts = 0;
    bool ready = false;
    bool standalone = false;
    bool vst = false;
    int limiterTab = 5;
    std::pair<int, int> axisSizes { 0, 0 };
    int peakResets = 0;
    int overlayUpdates = 0;
    // The tab's own statistics overlay update (the timer's is counted above).
    void buildStatisticsOverlay() { LoudnessGuiTab::updateStatisticsOverlay(); }
    int themeManagerOpenings = 0;
    int sliderPopups = 0;

    std::unique_ptr<juce::TabbedComponent> mainTabs;
    std::unique_ptr<juce::TabbedComponent> gateTabs;
    std::array<std::unique_ptr<juce::ComboBox>, 9> comboBoxes;
    std::array<std::unique_ptr<juce::TextButton>, 6> buttons;
    std::unique_ptr<juce::ToggleButton> velocity;
    std::array<std::unique_ptr<juce::Slider>, 7> rangeSliders;
    juce::Component visualization;
    juce::Component peakMeter;

protected:
    juce::Component* getMainTabContainer() override { return mainTabs.get(); }
    juce::TabbedComponent* getGateTabContainer() override { return gateTabs.get(); }
    int getLimiterTab() override { return limiterTab; }
    void setLimiterTab (int index) override { limiterTab = index; }
    juce::ComboBox* getSettingsComboBox (SettingsComboBox which) override { return &combo (which); }
    juce::Button* getSettingsButton (SettingsButton which) override { return &button (which); }

    juce::Component* getRangeSlider (RangeSlider which) override
    {
        const auto index = (size_t) which;
        return index < rangeSliders.size() ? rangeSliders[index].get() : nullptr;
    }

    void updatePage() override { switchPage(); }
    void openThemeManager() override { ++themeManagerOpenings; }
    void showSliderPopup (juce::Slider&, juce::Label&, const juce::String&, juce::Component&) override { ++sliderPopups; }
    std::pair<int, int> getVisualizationAxisSizes (int, int) override { return axisSizes; }
    juce::Component* getPeakMeter() override { return &peakMeter; }
    void resetSpectrumPeaks() override { ++peakResets; }
    void updateStatisticsOverlay() override { ++overlayUpdates; }
    bool isStandaloneApplication() const override { return standalone; }
    bool isHostedAsVst() const override { return vst; }
};

// The processor, its parameter controls and the page object, attached like the standard GUI.
struct Pages
{
    explicit Pages (qel_test::Theme theme = qel_test::Theme::dark, bool standalone = false)
    {
        gui.standalone = standalone;
        processor.addObserver (gui);

        controls = std::make_unique<PluginGuiParameterComponents> (processor, LoudnessParams::getDefinitions(), &gui, false);

        for (int i = 0; i < PluginGuiParameterComponents::numFloats; ++i)
            controls->installSlider (i, std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft), &gui);

        controls->createComboBoxes (processor, &LoudnessParams::getIntParamChoices, &gui);
        controls->attachParameters (processor, {}, {}, {});
        gui.setParameterControls (controls.get());
        showUnboundValues();

        qel_test::applyTheme (lookAndFeels(), theme);
        gui.setup();

        // Everything in the normal slot, the colour buttons in their own colours.
        auto& manager = lookAndFeels();
        manager.applyLookAndFeel (&gui, manager.getLookAndFeel (ThemeSlot::normal), ThemeSlot::normal, manager.getLookAndFeel (ThemeSlot::normal)->changeCounter);

        for (int slot = 0; slot < 4; ++slot)
        {
            auto* laf = manager.getLookAndFeel (slot);
            manager.applyLookAndFeel (gui.buttons[(size_t) slot + 2].get(), laf, slot, laf->changeCounter);
        }

        gui.ready = true;
        gui.setSize (1024, 576);
    }

    ~Pages()
    {
        gui.ready = false;
        gui.setParameterControls (nullptr);
        controls.reset();
        processor.removeObserver (gui);
    }

    // Controls without a host parameter follow the store through the control synchronisation of
    // the standard GUI; here they are shown once.
    void showUnboundValues()
    {
        auto& params = engine();

        for (int i = 0; i < PluginGuiParameterComponents::numInts; ++i)
            if (auto& box = controls->comboBoxes[(size_t) i]; box != nullptr && controls->comboBoxAttachments[(size_t) i] == nullptr)
                box->setSelectedId (params.getInt (i) + 1, juce::dontSendNotification);

        for (int i = 0; i < PluginGuiParameterComponents::numFloats; ++i)
            if (auto& slider = controls->sliders[(size_t) i]; slider != nullptr && controls->sliderAttachments[(size_t) i] == nullptr)
                slider->setValue (params.getFloat (i), juce::dontSendNotification);
    }

    Loudness& engine() { return processor.getLoudness(); }
    PluginLookAndFeelManager& lookAndFeels() { return *engine().getLookAndFeelManager(); }

    juce::Image snapshot() { return gui.createComponentSnapshot (gui.getLocalBounds(), true, 1.0f); }

    // Each page object saves into a home of its own, so tests running side by side never see
    // each other's settings (a texture chosen in one would change the Theme page of another).
    qel_test::ScratchHome home { "editorpages-home" };
    LoudnessAudioProcessor processor { "QELTonlane" };
    TestGui gui;
    std::unique_ptr<PluginGuiParameterComponents> controls;
};

// Whether the component lies inside the GUI's area with a size (a page placed it; one made but
// never laid out sits at the origin with no size).
inline bool isPlaced (const juce::Component& c, const juce::Component& gui)
{
    return c.isVisible() && ! c.getBounds().isEmpty() && gui.getLocalBounds().contains (c.getBoundsInParent());
}

// How many pixels of the area differ from the colour by more than the tolerance.
inline int countDifferent (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);

            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue())
                > tolerance)
                ++n;
        }

    return n;
}
} // namespace pages_test
