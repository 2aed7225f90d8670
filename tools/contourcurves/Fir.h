// Linear-phase FIR realisation of a grid curve.
#pragma once

#include "Curves.h"

#include <vector>

namespace contourgen
{
struct FirDesign
{
    std::vector<double> taps;   // full symmetric impulse response, odd length
    double maxErrorDb = 0.0;    // largest |response - curve| over the checked band
    double levelOffsetDb = 0.0; // makeup gain: minus the level change of K-weighted pink noise
};

struct FirOptions
{
    double kaiserBeta = 2.0;            // window of the frequency-sampling step
    int iterations = 20;                // corrections of the design target
    bool refineDeepBass = true;         // minimax refinement of 25 .. 160 Hz after the iterations
    bool meetTellingFrequencies = true; // exact at firTellingFrequencies at the end
};

// The frequencies at which every filter meets its curve exactly (where the design rate carries them).
constexpr double firTellingFrequencies[5] { 31.5, 125.0, 1000.0, 4000.0, 16000.0 };

// Designs `length` taps (odd) at `sampleRate` whose magnitude follows `curve` (read in log frequency,
// held beyond 20 Hz and 20 kHz).
FirDesign designFir (const Curve& curve, double sampleRate, int length, const FirOptions& options = {});

// Zero-phase amplitude of a symmetric FIR at a frequency (direct cosine sum, exact).
double firAmplitude (const std::vector<double>& taps, double sampleRate, double frequency);
} // namespace contourgen
