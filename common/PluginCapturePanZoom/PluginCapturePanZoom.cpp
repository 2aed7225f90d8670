/*
 * Moves a view rectangle smoothly towards the areas in focus. addFocus collects named areas; each
 * update ages them, drops the expired ones, derives a target from the rest, shapes it to the
 * wanted aspect and advances a damped spring by one time step. Without foci the target is the
 * whole bounds with a margin. The view and the four spring velocities carry over from one update
 * to the next, so the motion depends on the sequence of calls.
 */
#include "PluginCapturePanZoom/PluginCapturePanZoom.h"

#include <cmath>

namespace
{
PluginCapturePanZoom::Rect grownBounds (juce::Point<float> position, juce::Point<float> size, float margin)
{
    return { position.x - margin, position.y - margin, std::max (size.x + 2.0f * margin, 0.0f),
             std::max (size.y + 2.0f * margin, 0.0f) };
}
} // namespace

void PluginCapturePanZoom::addFocus (const juce::String& name, juce::Point<float> position, juce::Point<float> size)
{
    // The negated comparisons also reject NaN, for which every ordering comparison is false.
    if (! enabled || ! (position.x >= 0.0f) || ! (position.y >= 0.0f) || ! (size.x > 0.0f) || ! (size.y > 0.0f))
        return;

    const Rect area { position.x, position.y, size.x, size.y };
    // A known name is moved and its hold time restarted, so the list keeps one entry per name.
    for (auto& focus : foci)
        if (focus.name == name)
        {
            focus.area = area;
            focus.remaining = holdTime;
            return;
        }

    foci.push_back ({ name, area, holdTime });
}

void PluginCapturePanZoom::reset (Rect newView)
{
    view = newView;
    std::fill (std::begin (velocity), std::end (velocity), 0.0f);
    foci.clear();
}

PluginCapturePanZoom::Rect PluginCapturePanZoom::targetRect (juce::Point<float> boundsPosition, juce::Point<float> boundsSize) const
{
    if (foci.empty())
        return grownBounds (boundsPosition, boundsSize, boundsMargin);

    Rect unionArea = foci.front().area;
    for (size_t i = 1; i < foci.size(); ++i)
    {
        const auto& area = foci[i].area;
        if (! (area.getWidth() > 0.0f && area.getHeight() > 0.0f))
            continue;
        if (! (unionArea.getWidth() > 0.0f && unionArea.getHeight() > 0.0f))
            unionArea = area;
        else
            unionArea = unionArea.getUnion (area);
    }

    const float f = focusMargin;
    const float grownWidth = std::max (unionArea.getWidth() + 2.0f * f, 0.0f);
    const float grownHeight = std::max (unionArea.getHeight() + 2.0f * f, 0.0f);
    const juce::Point<float> centre { unionArea.getX() - f + grownWidth * 0.5f, unionArea.getY() - f + grownHeight * 0.5f };

    // The smallest view the zoom limit allows: bounds 800 wide with a maxZoom of 2 give 400, so a
    // focus grown to 120 still gets a view at least 400 wide around its centre.
    const float limitWidth = maxZoom > 1.0f ? boundsSize.x / maxZoom : boundsSize.x;
    const float limitHeight = maxZoom > 1.0f ? boundsSize.y / maxZoom : boundsSize.y;
    const float minimumWidth = std::max (minWidth, limitWidth);
    const float minimumHeight = std::max (limitHeight, 1.0f);

    const float width = std::max (grownWidth, minimumWidth);
    const float height = std::max (grownHeight, minimumHeight);
    return Rect (width, height).withCentre (centre);
}

PluginCapturePanZoom::Rect PluginCapturePanZoom::fitAspect (Rect target, float aspect)
{
    const float w = target.getWidth();
    const float h = target.getHeight();
    if (! (w > 0.0f && h > 0.0f && aspect > 0.0f))
        return target;

    const auto centre = target.getCentre();
    // The target grows on one side and never shrinks, so the focus stays inside: 400 x 300 becomes
    // 400 x 400 at aspect 1 and 600 x 300 at aspect 2.
    if (aspect < w / h)
        return Rect (w, w / aspect).withCentre (centre);
    return Rect (aspect * h, h).withCentre (centre);
}

PluginCapturePanZoom::Rect PluginCapturePanZoom::step (Rect current, Rect target, double dt)
{
    const double omega = 2.0 * juce::MathConstants<double>::pi * frequency;
    const float from[4] { current.getX(), current.getY(), current.getWidth(), current.getHeight() };
    const float to[4] { target.getX(), target.getY(), target.getWidth(), target.getHeight() };
    float next[4];

    for (int i = 0; i < 4; ++i)
    {
        // A spring pulls by the distance to the target and is braked by the velocity. The new
        // velocity then moves the value, an order that is more stable than using the old one.
        const double acceleration = -omega * omega * (from[i] - to[i]) - 2.0 * damping * omega * velocity[i];
        velocity[i] = static_cast<float> (velocity[i] + acceleration * dt);
        next[i] = static_cast<float> (from[i] + velocity[i] * dt);
    }
    return { next[0], next[1], next[2], next[3] };
}

PluginCapturePanZoom::Rect PluginCapturePanZoom::update (double dt, juce::Point<float> boundsPosition,
                                                         juce::Point<float> boundsSize, float aspect)
{
    if (! (view.getWidth() > 0.0f && view.getHeight() > 0.0f))
        view = grownBounds (boundsPosition, boundsSize, boundsMargin);

    // Ageing comes before the target, so a focus that runs out in this step no longer steers it.
    for (auto& focus : foci)
        focus.remaining -= dt;
    foci.erase (std::remove_if (foci.begin(), foci.end(), [] (const Focus& f) { return ! (f.remaining > 0.0); }), foci.end());

    const auto target = fitAspect (targetRect (boundsPosition, boundsSize), aspect);

    // The spring's velocity is kept only for a finite step, so a bad time step cannot poison it.
    float previousVelocity[4];
    std::copy (std::begin (velocity), std::end (velocity), previousVelocity);
    auto candidate = step (view, target, dt);

    const bool finite = std::isfinite (candidate.getX()) && std::isfinite (candidate.getY())
                        && std::isfinite (candidate.getWidth()) && std::isfinite (candidate.getHeight());
    if (! finite)
    {
        // The step has already overwritten the velocities, so they are put back to match the
        // unchanged view.
        std::copy (std::begin (previousVelocity), std::end (previousVelocity), velocity);
        return view;
    }

    if (candidate.getWidth() < 1.0f)
    {
        // An overshooting spring can shrink the view past zero. Stopping at 1 with the velocity
        // cleared keeps the next update from taking the view for an empty one and starting over
        // from the bounds.
        candidate.setWidth (1.0f);
        velocity[2] = 0.0f;
    }
    if (candidate.getHeight() < 1.0f)
    {
        candidate.setHeight (1.0f);
        velocity[3] = 0.0f;
    }
    view = candidate;
    return view;
}
