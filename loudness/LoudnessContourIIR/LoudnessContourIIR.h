#pragma once

#include "PluginBiquad/PluginBiquad.h"
#include "PluginFilterProcessing/PluginFilterProcessing.h"

#include <array>
#include <vector>

/** The eight sample rates the compiled-in weighting data are designed for. */
inline constexpr std::array<double, 8> loudnessDesignRates { 22050.0, 32000.0, 44100.0, 48000.0,
                                                             88200.0, 96000.0, 176400.0, 192000.0 };

/** Index of the design rate closest to `sampleRate`; a tie goes to the lower rate. */
int nearestDesignRate (double sampleRate);

/** z-plane radius of a real pole at `w` radians per second (matched-z transform). */
double matchedPole (double w, double sampleRate);

/**
    A cascade of second-order sections in direct form II: the A, C, ITU-R 468 and ECMA-418 weightings.

    All arithmetic is double precision whatever the sample type; every input sample is divided by the
    caller's scale. Processing allocates nothing. Threading: used by its owner's thread only.
*/
class LoudnessContourIIR : public PluginChannelFilterProcessing<LoudnessContourIIR>
{
public:
    using Section = PluginBiquad<double>;
    static constexpr int maxSections = 22; // the longest design: the ECMA-418 weighting
    using Sections = PluginBiquadCascade<Section, maxSections>;

    /** Sections beyond maxSections are left out. */
    void setSections (int channels, const std::vector<Section>& sections, double sampleRate);
    void release();
    void reset();

    /** Product of the sections' magnitudes at `frequency` Hz (clamped to 0 .. rate / 2); 1 when empty. */
    double getMagnitude (double frequency) const;

    /** IEC 61672 A-weighting, matched-z poles, unity at 1 kHz. */
    void designAWeighting (int channels, double sampleRate);
    /** IEC 61672 C-weighting, matched-z poles, unity at 1 kHz. */
    void designCWeighting (int channels, double sampleRate);
    /** ITU-R 468 from the analog prototype of the nearest design rate, +12.2 dB at 6.3 kHz. */
    void designItu468Weighting (int channels, double sampleRate);
    /** ECMA-418 outer- and middle-ear weighting: the compiled-in sections of the nearest design rate. */
    void designEcma418Weighting (int channels, double sampleRate);

    bool isStateFinite() const;

    int getChannels() const { return channels; }
    double getSampleRate() const { return sampleRate; }
    const Sections& getSections() const { return sections; }

private:
    friend class PluginChannelFilterProcessing<LoudnessContourIIR>;
    template <typename In, typename Out>
    void filterChannel (int channel, const In* in, Out* out, int count, int stride, double scale);

    int channels = 0;
    double sampleRate = 0.0;
    Sections sections;
    std::vector<Section::State> states; // channel-major: states[channel * sections.count + section]
};

// The entry points are built once, with the filter's source.
extern template class PluginFilterProcessing<LoudnessContourIIR>;
