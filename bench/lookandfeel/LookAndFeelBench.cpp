// Painting a 1024 x 576 panel full of controls through the plug-in's
// look-and-feel into a software image: the cost of one full repaint of an
// editor page, per theme. The JUCE default look-and-feel paints the same
// panel in the same run as the reference.

#include "PluginLookAndFeel/PluginLookAndFeel.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "support/LookAndFeelThemes.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace
{
// 8 columns x 12 rows of 128 x 48 cells: linear sliders, rotary knobs, text
// buttons (plain and toggled), toggle buttons and combo boxes.
struct Panel : juce::Component
{
    Panel()
    {
        for (int row = 0; row < 12; ++row)
        {
            for (int column = 0; column < 8; ++column)
            {
                std::unique_ptr<juce::Component> c;
                const juce::Rectangle<int> cell (column * 128 + 4, row * 48 + 4, 120, 40);

                switch ((row * 8 + column) % 6)
                {
                    case 0:
                    {
                        auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
                        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 40, 22);
                        s->getProperties().set ("condensed", true);
                        s->setRange (0.0, 10.0, 0.1);
                        s->setValue (column + 1.0, juce::dontSendNotification);
                        c = std::move (s);
                        break;
                    }
                    case 1:
                    {
                        auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
                        s->setRange (-10.0, 10.0, 0.1);
                        s->setValue (row - 5.0, juce::dontSendNotification);
                        c = std::move (s);
                        break;
                    }
                    case 2:
                    case 3:
                    {
                        auto b = std::make_unique<juce::TextButton> ("Analyse");
                        b->getProperties().set ("themed", true);
                        b->setClickingTogglesState (true);
                        b->setToggleState (row % 2 == 0, juce::dontSendNotification);
                        c = std::move (b);
                        break;
                    }
                    case 4:
                    {
                        auto t = std::make_unique<juce::ToggleButton> ("Option");
                        t->setToggleState (column % 2 == 0, juce::dontSendNotification);
                        c = std::move (t);
                        break;
                    }
                    default:
                    {
                        auto box = std::make_unique<juce::ComboBox>();
                        box->addItemList ({ "K-weighting", "A-weighting" }, 1);
                        box->setSelectedId (1, juce::dontSendNotification);
                        c = std::move (box);
                        break;
                    }
                }

                c->setBounds (cell);
                addAndMakeVisible (*c);
                children.push_back (std::move (c));
            }
        }

        setSize (1024, 576);
    }

    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }

    std::vector<std::unique_ptr<juce::Component>> children;
};

void paintPanel (benchmark::State& state, juce::LookAndFeel* laf)
{
    Panel panel;
    panel.setLookAndFeel (laf);
    juce::Image image (juce::Image::ARGB, 1024, 576, true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (512, 288));
    }

    panel.setLookAndFeel (nullptr);
    state.SetLabel ("one 1024 x 576 paint per iteration");
}

void BM_PanelPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    PluginLookAndFeelManager manager;
    qel_test::applyTheme (manager, state.range (0) == 0 ? qel_test::Theme::dark : qel_test::Theme::light);
    qel_test::loadEmbeddedTextures (manager);
    paintPanel (state, manager.getLookAndFeel (1));
}

void BM_PanelPaintJuceDefault (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::LookAndFeel_V4 reference;
    paintPanel (state, &reference);
}
} // namespace

// Argument 0: the dark theme (textured), 1: the light theme.
BENCHMARK (BM_PanelPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PanelPaintJuceDefault)->Unit (benchmark::kMillisecond);
