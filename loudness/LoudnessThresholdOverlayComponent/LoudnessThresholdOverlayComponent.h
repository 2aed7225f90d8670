#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A transparent component laid over the visualisation that would let the user grab a threshold:
    its hit test asks hitTestCallback, and every mouse event goes to its callback, converted to the
    target component's coordinates. It draws nothing. Where no callback answers true, every click
    falls through to the visualisation beneath.

    Threads: message thread.
*/
class LoudnessThresholdOverlayComponent : public juce::Component
{
public:
    explicit LoudnessThresholdOverlayComponent (juce::Component* target = nullptr) : target (target) {}
    ~LoudnessThresholdOverlayComponent() override;

    void setTarget (juce::Component* newTarget) noexcept { target = newTarget; }

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override {}

    void mouseMove (const juce::MouseEvent& e) override { forward (onMouseMove, e); }
    void mouseExit (const juce::MouseEvent& e) override { forward (onMouseExit, e); }
    void mouseDown (const juce::MouseEvent& e) override { forward (onMouseDown, e); }
    void mouseDrag (const juce::MouseEvent& e) override { forward (onMouseDrag, e); }
    void mouseUp (const juce::MouseEvent& e) override { forward (onMouseUp, e); }
    void mouseDoubleClick (const juce::MouseEvent& e) override { forward (onMouseDoubleClick, e); }

    std::function<bool (juce::Point<float>)> hitTestCallback;
    std::function<void (const juce::MouseEvent&)> onMouseDown, onMouseDrag, onMouseUp, onMouseDoubleClick, onMouseMove,
        onMouseExit;

private:
    void forward (const std::function<void (const juce::MouseEvent&)>& callback, const juce::MouseEvent& e);

    juce::Component* target = nullptr;
};
