// The parameter controls: the kind of slider each parameter gets, the snapping of decibel values
// while dragging, and the binding rule (deferred parameters wait for Apply).

#include "EditorFixture.h"

#include "LoudnessDragSnapSlider/LoudnessDragSnapSlider.h"

#include <cmath>
#include <thread>

namespace
{
using F = PluginParamFloat;
using Kind = LoudnessGuiComponents::SliderKind;
} // namespace

TEST_F (EditorFixture, SlidersHaveTheKindOfTheirParameter)
{
    struct Case
    {
        F parameter;
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition box;
        int boxWidth, boxHeight;
    };
    const Case cases[] = {
        { F::dryWet, juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20 },
        { F::attackMs, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22 },
        { F::outputGain, juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22 },
    };
    for (const auto& c : cases)
    {
        auto* slider = controls().getSlider ((int) c.parameter);
        ASSERT_NE (slider, nullptr);
        EXPECT_EQ (slider->getSliderStyle(), c.style) << (int) c.parameter;
        EXPECT_EQ (slider->getTextBoxPosition(), c.box) << (int) c.parameter;
        EXPECT_EQ (slider->getTextBoxWidth(), c.boxWidth) << (int) c.parameter;
        EXPECT_EQ (slider->getTextBoxHeight(), c.boxHeight) << (int) c.parameter;
    }

    // Range values are typed into a value box only; the theme colours are condensed rows.
    EXPECT_EQ (LoudnessGuiComponents::getSliderKind ((int) F::sourceMinLUFS), Kind::valueBox);
    EXPECT_TRUE ((bool) controls().getSlider ((int) F::loudnessMin)->getProperties()["textboxOnly"]);
    EXPECT_TRUE ((bool) controls().getSlider ((int) F::normalR)->getProperties()["condensed"]);

    // Every float has exactly one slider, every one of the snapping kind.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        EXPECT_NE (dynamic_cast<LoudnessDragSnapSlider*> (controls().getSlider (i)), nullptr) << i;
}

TEST (DragSnapSlider, DecibelsMoveInTenthsOnlyWhileDragging)
{
    LoudnessDragSnapSlider slider;
    slider.setRange (-24.0, 24.0, 0.01);
    slider.setTextValueSuffix (" dB");
    EXPECT_NEAR (slider.snapValue (12.34, juce::Slider::absoluteDrag), 12.3, 1.0e-6);
    EXPECT_NEAR (slider.snapValue (-0.06, juce::Slider::velocityDrag), -0.1, 1.0e-6);
    EXPECT_NEAR (slider.snapValue (12.34, juce::Slider::notDragging), 12.34, 1.0e-9); // typed
    EXPECT_NEAR (slider.snapValue (30.0, juce::Slider::absoluteDrag), 24.0, 1.0e-9);  // limits first

    slider.setTextValueSuffix (" LU");
    EXPECT_NEAR (slider.snapValue (3.46, juce::Slider::absoluteDrag), 3.5, 1.0e-6);
    slider.setTextValueSuffix (" ms");
    EXPECT_NEAR (slider.snapValue (3.46, juce::Slider::absoluteDrag), 3.46, 1.0e-9);
}

TEST_F (EditorFixture, DeferredControlsTakeTheHostRangeButWaitForApply)
{
    settle();
    auto* host = processor->getHostFloatParameter ((int) F::blockSize);
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (controls().isDeferredFloat ((int) F::blockSize));
    EXPECT_EQ (controls().sliderAttachments[(size_t) F::blockSize], nullptr);
    EXPECT_NE (controls().sliderAttachments[(size_t) F::dryWet], nullptr);

    auto* slider = controls().getSlider ((int) F::blockSize);
    EXPECT_DOUBLE_EQ (slider->getMinimum(), host->getNormalisableRange().start);
    EXPECT_DOUBLE_EQ (slider->getMaximum(), host->getNormalisableRange().end);

    // An edit enables Apply and Discard and reaches nothing until Apply.
    const float before = engine().getFloat (F::blockSize);
    double edited = std::round ((slider->getMinimum() + slider->getMaximum()) / 2.0);
    if (std::abs (edited - before) < 1.0)
        edited = slider->getMinimum();
    slider->setValue (edited, juce::sendNotificationSync);
    settle();
    EXPECT_TRUE (standard().getApplyButton()->isEnabled());
    EXPECT_TRUE (standard().getDiscardButton()->isEnabled());
    EXPECT_FLOAT_EQ (engine().getFloat (F::blockSize), before);

    standard().getApplyButton()->triggerClick();
    settle();
    EXPECT_NEAR (engine().getFloat (F::blockSize), edited, 1.0e-3);
    EXPECT_FALSE (standard().getApplyButton()->isEnabled());

    // A second edit thrown away by a change of the parameter from elsewhere (the host).
    slider->setValue (edited + 5.0, juce::sendNotificationSync);
    settle();
    ASSERT_TRUE (standard().getDiscardButton()->isEnabled());
    std::thread ([&] { engine().setFloat (F::blockSize, false, nullptr, (float) edited - 1.0f); }).join();
    settle (100);
    EXPECT_FALSE (standard().getDiscardButton()->isEnabled());
    EXPECT_NEAR (slider->getValue(), engine().getFloat (F::blockSize), 1.0e-3);
}
