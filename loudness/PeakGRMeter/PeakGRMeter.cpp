#include "PeakGRMeter/PeakGRMeter.h"

#include "Loudness/Loudness.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <cmath>

PeakGRMeter::PeakGRMeter (LoudnessInterfaceManager& managerToUse) : LoudnessInterfaceObserver ("PeakGRMeter"), manager (managerToUse)
{
    manager.addObserver (*this);
    setOpaque (true);
    setInterceptsMouseClicks (true, false);
    setComponentID ("PeakGRMeter");
    setTooltip (tooltip);
}

PeakGRMeter::~PeakGRMeter()
{
    manager.removeObserver (*this);
}

void PeakGRMeter::setValues (float peak, float held, float ceiling, float gainChange, float limiterReduction)
{
    const std::lock_guard<std::mutex> lock (pendingMutex);
    pending = { peak, held, ceiling, gainChange, limiterReduction };
    hasPending = true;
}

bool PeakGRMeter::isUnchanged (float shown, float next) noexcept
{
    if (shown == next)
        return true;

    const float d = std::abs (shown - next);
    return ! std::isnan (d) && d < 0.01f;
}

bool PeakGRMeter::update()
{
    Values next;
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        if (! hasPending)
            return false;

        hasPending = false;
        next = pending;
    }

    // The hold is shown only for peaks above 0 dB.
    if (! (next.held > 0.0f))
        next.held = -std::numeric_limits<float>::infinity();

    if (isUnchanged (displayed.peak, next.peak) && isUnchanged (displayed.held, next.held)
        && isUnchanged (displayed.ceiling, next.ceiling) && isUnchanged (displayed.gainChange, next.gainChange)
        && isUnchanged (displayed.limiterReduction, next.limiterReduction))
        return false;

    displayed = next;
    repaint();
    return true;
}

int PeakGRMeter::getLedCount (int height) noexcept
{
    const int ledSpan = height - 12;
    return ledSpan > 3 ? ledSpan / 4 : 0;
}

int PeakGRMeter::getLedState (int i, int n, float peak) noexcept
{
    const float level = -(float) i * 40.0f / (float) n;

    if (! (peak >= level))
        return 0;

    return level >= -6.0f ? 2 : 1;
}

void PeakGRMeter::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // Without a theme (no engine yet) the meter draws in neutral greys.
    juce::Colour source (0xff3d6882), normal (0xfff1f1f1), output (0xff4a4f54);
    if (lookAndFeelManager != nullptr)
    {
        source = lookAndFeelManager->getColour (ThemeSlot::source);
        normal = lookAndFeelManager->getColour (ThemeSlot::normal);
        output = lookAndFeelManager->getColour (ThemeSlot::output);
    }

    const auto unlit = normal.interpolatedWith (output, 0.5f);
    const auto border = output.interpolatedWith (normal, 0.9f);
    const float b = (float) std::max ({ source.getRed(), source.getGreen(), source.getBlue() }) / 255.0f;
    const auto orange = juce::Colours::orange.withBrightness (b);
    const auto red = juce::Colours::red.withBrightness (b);
    const auto yellow = juce::Colours::yellow.withBrightness (b);

    g.fillAll (normal);
    g.setColour (border);
    g.drawRect (getLocalBounds(), 2);

    const auto finite = [] (float v) { return std::abs (v) <= std::numeric_limits<float>::max(); };

    if (finite (displayed.held))
    {
        g.setColour (red);
        g.fillRect (4, 2, w - 8, 6);
    }

    const int ledSpan = h - 12;
    const int n = getLedCount (h);

    for (int i = 0; i < n; ++i)
    {
        const int state = getLedState (i, n, displayed.peak);
        g.setColour (state == 0 ? unlit : state == 2 ? orange
                                                     : source);
        g.fillRect (4, 12 + 4 * i, w - 8, 2);
    }

    const float c = displayed.ceiling;
    if (n > 0 && finite (c) && c > -40.0f)
    {
        const float y = 12.0f - c * (float) n / 10.0f;
        if (y > 12.0f)
        {
            g.setColour (juce::Colours::black.withAlpha (0.4f));
            g.fillRect (4.0f, 12.0f, (float) (w - 8), y - 12.0f);
        }
        g.setColour (output.brighter (0.2f));
        g.drawLine (4.0f, y, (float) (w - 4), y, 2.0f);
    }

    // Gain strip: the limiter's reduction from the top, the rest of the change below it (a cut)
    // or from the bottom up (a boost), on the LEDs' 40 dB scale.
    const float s = juce::jlimit (0.0f, 40.0f, std::isnan (displayed.limiterReduction) ? 0.0f : displayed.limiterReduction);
    const float change = finite (displayed.gainChange) ? displayed.gainChange : 0.0f; // no value: no change
    const float t = juce::jlimit (-40.0f, 40.0f, change + s);
    const int reduction = (int) ((float) ledSpan * s / 40.0f);
    const int x = w - 2;

    if (t > 0.0f)
    {
        const int length = (int) ((float) ledSpan * t / 40.0f);
        g.setColour (yellow);
        g.fillRect (x, h - 4 - length, 2, length);
    }

    if (reduction > 0)
    {
        g.setColour (orange);
        g.fillRect (x, 2, 2, reduction);
    }

    if (t < 0.0f)
    {
        const int length = std::min ((int) ((float) ledSpan * -t / 40.0f), ledSpan - reduction);
        g.setColour (yellow);
        g.fillRect (x, 2 + reduction, 2, length);
    }
}

void PeakGRMeter::mouseDown (const juce::MouseEvent&)
{
    if (engine == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (engine->historyMutex);
    auto& hold = engine->getHistory().peakExtremum;

    for (std::uint64_t channel = 0; channel < hold.getChannelCount(); ++channel)
        hold.reset (channel);

    repaint();
}
