#include "PluginWidgetGeometry/PluginWidgetGeometry.h"

#include <algorithm>
#include <cmath>

namespace PluginWidgetGeometry
{
float nearest (float v) noexcept
{
    // The default floating-point rounding mode rounds halves to even.
    return std::nearbyint (v);
}

juce::Rectangle<float> snapToPixels (juce::Rectangle<float> r) noexcept
{
    return { nearest (r.getX()), nearest (r.getY()), nearest (r.getWidth()), nearest (r.getHeight()) };
}

juce::Rectangle<float> controlRectangle (int width, int height) noexcept
{
    return { 0.0f, 0.0f, (float) std::max (0, width - 1), (float) std::max (0, height - 1) };
}

juce::Rectangle<float> comboBodyRectangle (juce::Rectangle<float> r) noexcept
{
    return { nearest (nearest (r.getX()) + 0.5f), nearest (nearest (r.getY()) + 0.5f),
             std::max (0.0f, nearest (r.getWidth()) - 1.0f), std::max (0.0f, nearest (r.getHeight()) - 1.0f) };
}

float controlFontHeight (int height) noexcept
{
    if (height <= 0)
        return 13.0f;

    return (float) std::clamp (height - 2, 3, 13);
}

bool isEngagedText (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    return ! (t.isEmpty() || t == "off" || t == "byp" || t == "bypass" || t == "out" || t == "disabled" || t == "none");
}

float switchCorner (juce::Rectangle<float> body) noexcept
{
    return std::min (0.35f * std::min (body.getWidth(), body.getHeight()), 6.0f);
}

Knob switchKnob (juce::Rectangle<float> body, bool down) noexcept
{
    const float m = std::min (body.getWidth(), body.getHeight());
    const float r = switchCorner (body);
    const float i = 0.12f * m;

    float dx, dy, dw, dh;

    if (i < 2.0f)
    {
        dx = 2.0f, dy = 1.7f, dw = -4.0f, dh = -3.4f;
    }
    else if (i > 5.0f)
    {
        dx = 5.0f, dy = 4.25f, dw = -10.0f, dh = -8.5f;
    }
    else
    {
        dx = i, dy = 0.85f * i, dw = -2.0f * i, dh = -1.7f * i;
    }

    float kx = body.getX() + dx, ky = body.getY() + dy;
    const float kw = std::max (0.0f, body.getWidth() + dw);
    float kh = body.getHeight() + dh;
    float kc = 0.0f;

    if (kh > 6.0f)
    {
        kh = std::max (0.0f, kh - 1.0f);
        kc = 0.45f * kh;
        ky += 0.5f;
    }
    else if (kh > 0.0f)
    {
        kc = 0.45f * kh;
    }
    else
    {
        kh = 0.0f;
    }

    if (down)
        ky += 1.0f;

    kc = std::min (kc, std::max (1.0f, r - 2.0f));
    return { { kx, ky, kw, kh }, kc };
}

juce::Rectangle<float> switchTextBox (const Knob& knob) noexcept
{
    const auto& k = knob.bounds;
    float a = 0.16f * k.getHeight();
    float height;

    if (a > 2.0f)
    {
        height = k.getHeight() - 2.0f * a;
    }
    else
    {
        a = 2.0f;
        height = k.getHeight() - 4.0f;
    }

    const float p = std::max (4.0f, 0.06f * k.getWidth());
    return { k.getX() + p, k.getY() + a, std::max (0.0f, k.getWidth() - 2.0f * p), std::max (0.0f, height) };
}

float switchTextSize (const Knob& knob) noexcept
{
    return 0.62f * knob.bounds.getHeight();
}

int subpageSpace (int height) noexcept
{
    if (height > 25)
        return height < 38 ? height / 2 : 18;

    return 13;
}

float subpageChevronX (int width, int space, bool back) noexcept
{
    return back ? 0.65f * (float) space : (float) width - 0.65f * (float) space;
}

float subpageChevronSize (int height) noexcept
{
    return std::clamp (0.14f * (float) height, 3.5f, 5.0f);
}

juce::Rectangle<int> comboLikeTextArea (int width, int height) noexcept
{
    const int tw = std::max (0, std::max (0, std::max (1, width - 20) - 5) - 5);
    const int th = std::max (0, std::max (1, height - 2) - 2);
    return { 7, 1, tw, th };
}

juce::Rectangle<float> toggleTickBox (int height) noexcept
{
    return { 6.0f, nearest (((float) height - 15.4f) * 0.5f), 15.4f, 15.4f };
}

juce::Rectangle<int> toggleTextArea (int width, int height) noexcept
{
    return { 29, -1, std::max (0, width - 31), height };
}

float lightTickBoxCorner (float size) noexcept
{
    return std::min (0.25f * size, 3.0f);
}

float darkTickBoxCorner (float size) noexcept
{
    return std::min (0.35f * size, 6.0f);
}

int labelLineHeight (int areaHeight, int lineCount) noexcept
{
    return std::max (1, areaHeight / std::max (1, lineCount));
}

int labelMaxLines (int areaHeight, float fontHeight) noexcept
{
    if (! (fontHeight > 0.0f))
        return 1;

    return std::max (1, (int) ((float) areaHeight / fontHeight));
}

juce::StringArray splitLabelLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;

    while (! p.isEmpty())
    {
        const auto c = *p;

        if (c == '\r' || c == '\n')
        {
            lines.add (juce::String (start, p));
            ++p;

            if (c == '\r' && *p == '\n')
                ++p;

            start = p;
        }
        else
        {
            ++p;
        }
    }

    if (start != p || lines.isEmpty())
        lines.add (juce::String (start, p));

    return lines;
}

LinearSliderParts linearSliderParts (float x, float y, float width, float height, bool horizontal) noexcept
{
    LinearSliderParts parts;

    if (horizontal)
    {
        parts.bandSize = std::min (height, 28.0f);
        parts.bandStart = y - 2.0f + std::max (height - 28.0f, 0.0f) / 2.0f;
        parts.body = { x - 8.0f, parts.bandStart + 7.0f, width + 16.0f, std::max (parts.bandSize - 12.0f, 0.0f) };
    }
    else
    {
        parts.bandSize = std::min (width, 28.0f);
        parts.bandStart = x - 1.0f + std::max (width - 28.0f, 0.0f) / 2.0f;
        parts.body = { parts.bandStart + 8.0f, y - 8.0f, std::max (parts.bandSize - 14.0f, 0.0f), height + 16.0f };
    }

    parts.track = parts.body.reduced (2.5f);
    parts.corner = std::clamp (0.28f * std::min (parts.track.getWidth(), parts.track.getHeight()), 1.0f, 6.0f);
    return parts;
}

juce::Rectangle<float> linearSliderThumb (const LinearSliderParts& parts, float pos, bool horizontal) noexcept
{
    if (horizontal)
        return { pos - 6.0f, parts.bandStart + 3.0f, 12.0f, std::max (0.0f, parts.bandSize - 4.0f) };

    return { parts.bandStart + 3.0f, pos - 6.0f, std::max (0.0f, parts.bandSize - 4.0f), 12.0f };
}

RotaryGeometry rotaryGeometry (float x, float y, float width, float height) noexcept
{
    RotaryGeometry g;
    g.diameter = std::min (width - 12.0f, height - 12.0f);
    g.left = x + 6.0f + (width - 12.0f - g.diameter) / 2.0f;
    g.top = y + 6.0f + (height - 12.0f - g.diameter) / 2.0f;

    const float radius = g.diameter / 2.0f;
    g.thickness = std::clamp (0.11f * radius, 3.0f, 7.0f);
    g.arcRadius = radius - g.thickness / 2.0f - 0.5f;
    g.faceInset = std::max (0.75f * g.thickness, 2.0f) + g.thickness + 0.5f;
    return g;
}

juce::Point<float> pointOnCircle (float cx, float cy, float rho, float theta) noexcept
{
    return { cx + rho * std::sin (theta), cy - rho * std::cos (theta) };
}

juce::Rectangle<int> comboLabelBounds (int width, int height) noexcept
{
    return { 2, 1, std::max (1, width - 20), std::max (1, height - 2) };
}

bool popupAttachesToParent (int parentHeight) noexcept
{
    return parentHeight > 103;
}

int popupItemMargin (int itemWidth) noexcept
{
    if (itemWidth < 20)
        return 0;

    return itemWidth < 100 ? itemWidth / 20 : 5;
}

juce::Rectangle<int> popupPanelArea (int width, int height, bool attached) noexcept
{
    if (attached)
        return { 0, 0, std::max (0, width), std::max (0, height) };

    return { 2, 2, std::max (0, width - 4), std::max (0, height - 4) };
}

float tooltipWrapWidth (juce::Rectangle<int> parentArea) noexcept
{
    if (parentArea.getWidth() <= 0 || parentArea.getHeight() <= 0)
        return 388.0f;

    return (float) std::clamp (parentArea.getWidth() - 12, 120, 420);
}

juce::Rectangle<int> placeTooltip (float textWidth, float textHeight, juce::Point<int> mouse,
                                   juce::Rectangle<int> parentArea) noexcept
{
    const auto area = (parentArea.getWidth() <= 0 || parentArea.getHeight() <= 0)
                          ? juce::Rectangle<int> (mouse.x - 200, mouse.y - 200, 400, 400)
                          : parentArea;

    const int w = (int) (textWidth + 14.0f);
    const int h = (int) (textHeight + 6.0f);

    int x = mouse.x > area.getCentreX() ? mouse.x - w - 12 : mouse.x + 24;
    int y = mouse.y > area.getCentreY() ? mouse.y - h - 6 : mouse.y + 6;

    const auto keepInside = [] (int v, int start, int length, int size) {
        if (v < start)
            return start;

        return std::min (v, size > length ? start : start + length - size);
    };

    x = keepInside (x, area.getX(), area.getWidth(), w);
    y = keepInside (y, area.getY(), area.getHeight(), h);
    return { x, y, std::min (w, area.getWidth()), std::min (h, area.getHeight()) };
}

juce::Rectangle<int> tabExtraComponentBounds (juce::Rectangle<int>& textArea) noexcept
{
    const int d = std::min (textArea.getWidth(), 24);
    const juce::Rectangle<int> extra (textArea.getX(), textArea.getY() + 2, d, textArea.getHeight());
    textArea = { textArea.getX() + d - 1, textArea.getY() + 1, textArea.getWidth() - d, textArea.getHeight() };
    return extra;
}

std::optional<juce::Rectangle<int>> untitledGroupLine (int width, int height) noexcept
{
    if (height < 40)
        return juce::Rectangle<int> (2, height / 2, std::max (0, width - 4), 1);

    if (width < 40)
        return juce::Rectangle<int> (width / 2, 2, 1, std::max (0, height - 4));

    return std::nullopt;
}
} // namespace PluginWidgetGeometry
