#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small drawing helpers shared by the look-and-feel's source files; not part
// of its interface.
namespace PluginLookAndFeelHelpers
{
inline const juce::Colour white { 0xffffffff };
inline const juce::Colour black { 0xff000000 };

// The component properties the drawing reads.
namespace Property
{
inline const juce::Identifier themed { "themed" };
inline const juce::Identifier symbolic { "symbolic" };
inline const juce::Identifier comboBoxLike { "comboBoxLike" };
inline const juce::Identifier highlight { "highlight" };
inline const juce::Identifier subpage { "subpage" };
inline const juce::Identifier subpageBack { "subpageBack" };
inline const juce::Identifier segmented { "segmented" };
inline const juce::Identifier levelerLimiterMode { "levelerLimiterMode" };
inline const juce::Identifier levelerContourMode { "levelerContourMode" };
inline const juce::Identifier levelerCompensationAction { "levelerCompensationAction" };
inline const juce::Identifier levelerLimiterActive { "levelerLimiterActive" };
inline const juce::Identifier levelerCompensationActionActive { "levelerCompensationActionActive" };
inline const juce::Identifier noshadow { "noshadow" };
inline const juce::Identifier accent { "accent" };
inline const juce::Identifier muted { "muted" };
inline const juce::Identifier flat { "flat" };
inline const juce::Identifier wordWrap { "wordWrap" };
inline const juce::Identifier multiline { "multiline" };
inline const juce::Identifier minRelative { "minRelative" };
inline const juce::Identifier condensed { "condensed" };
inline const juce::Identifier textboxOnly { "textboxOnly" };
inline const juce::Identifier groupDivider { "groupDivider" };
inline const juce::Identifier hideDocumentWindowTitle { "hideDocumentWindowTitle" };
} // namespace Property

// A boolean component property; missing reads false.
inline bool flag (const juce::Component& component, const juce::Identifier& name)
{
    return (bool) component.getProperties().getWithDefault (name, false);
}

inline bool flag (const juce::Component& component, const juce::Identifier& name, bool defaultValue)
{
    return (bool) component.getProperties().getWithDefault (name, defaultValue);
}

inline juce::Path roundedPath (juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}

// A rounded rectangle whose corners that touch a joined edge stay square
// (connected-edge flags: left 1, right 2, top 4, bottom 8).
inline juce::Path maskedRoundedPath (juce::Rectangle<float> r, float corner, int joined)
{
    const bool left = (joined & juce::Button::ConnectedOnLeft) != 0;
    const bool right = (joined & juce::Button::ConnectedOnRight) != 0;
    const bool top = (joined & juce::Button::ConnectedOnTop) != 0;
    const bool bottom = (joined & juce::Button::ConnectedOnBottom) != 0;

    juce::Path p;
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, ! (left || top),
                           ! (right || top), ! (left || bottom), ! (right || bottom));
    return p;
}

inline void fillRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (r, corner);
}

inline void strokeRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour colour, float width)
{
    g.setColour (colour);
    g.drawRoundedRectangle (r, corner, width);
}

inline void strokePath (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (width));
}

inline juce::Path translated (const juce::Path& path, float dx, float dy)
{
    auto copy = path;
    copy.applyTransform (juce::AffineTransform::translation (dx, dy));
    return copy;
}

inline juce::Rectangle<float> shrunk (juce::Rectangle<float> r, float by)
{
    return { r.getX() + by, r.getY() + by, std::max (0.0f, r.getWidth() - 2.0f * by),
             std::max (0.0f, r.getHeight() - 2.0f * by) };
}

// A sheen: inside a saved state clipped to the rounded rectangle s, s filled
// from top (at its top edge) to transparent white at its bottom edge.
inline void drawSheen (juce::Graphics& g, juce::Rectangle<float> s, float corner, juce::Colour top)
{
    if (s.isEmpty())
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (roundedPath (s, corner));
    g.setGradientFill (juce::ColourGradient::vertical (top, s.getY(), white.withAlpha (0.0f), s.getBottom()));
    g.fillRoundedRectangle (s, corner);
}

// A recessed or raised body's state shade: faded when disabled, darker while
// pressed, a touch brighter while hot.
inline juce::Colour stateShade (juce::Colour c, bool enabled, bool down, bool hot)
{
    if (! enabled)
        c = c.withMultipliedAlpha (0.55f);

    if (down)
        return c.darker (0.1f);

    return hot ? c.brighter (0.02f) : c;
}

// The bevel of a rounded body r: a dark outer ring, a dark ring one pixel in
// and its light catch one pixel lower.
inline void drawBevelRings (juce::Graphics& g, juce::Rectangle<float> r, float outerCorner, float innerCorner, float outerAlpha,
                            float innerAlpha)
{
    const auto inner = shrunk (r, 1.0f);
    strokeRounded (g, r, outerCorner, black.withAlpha (outerAlpha), 1.0f);
    strokeRounded (g, inner, innerCorner, black.withAlpha (innerAlpha), 1.0f);
    strokeRounded (g, inner.translated (0.0f, 1.0f), innerCorner, white.withAlpha (0.06f), 1.0f);
}

// Enabled and under the mouse (or a child is), focused (or a child is),
// drawn highlighted or drawn down.
inline bool isHot (const juce::Component& component, bool hover, bool down)
{
    return component.isEnabled()
           && (component.isMouseOver (true) || component.hasKeyboardFocus (true) || hover || down);
}
} // namespace PluginLookAndFeelHelpers
