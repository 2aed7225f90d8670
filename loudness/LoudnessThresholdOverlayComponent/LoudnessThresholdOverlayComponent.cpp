/*
 * Relays hit tests and mouse events to callbacks that the owner sets, giving event positions
 * relative to the target component when there is one.
 */
#include "LoudnessThresholdOverlayComponent/LoudnessThresholdOverlayComponent.h"

LoudnessThresholdOverlayComponent::~LoudnessThresholdOverlayComponent()
{
    // The callbacks may hold the owner; they go in reverse order of declaration.
    onMouseExit = nullptr;
    onMouseMove = nullptr;
    onMouseDoubleClick = nullptr;
    onMouseUp = nullptr;
    onMouseDrag = nullptr;
    onMouseDown = nullptr;
    hitTestCallback = nullptr;
}

bool LoudnessThresholdOverlayComponent::hitTest (int x, int y)
{
    return hitTestCallback != nullptr && hitTestCallback ({ (float) x, (float) y });
}

void LoudnessThresholdOverlayComponent::forward (const std::function<void (const juce::MouseEvent&)>& callback,
                                                 const juce::MouseEvent& e)
{
    // An event whose callback is unset is dropped here.
    if (callback == nullptr)
        return;

    // Without a target the callback gets positions in this component's own coordinates.
    if (target != nullptr)
        callback (e.getEventRelativeTo (target));
    else
        callback (e);
}
