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
    bool fitBass = true;                // exact bass fit at the third-octave centres after the iterations
    bool meetTellingFrequencies = true; // exact at firTellingFrequencies at the end
};

// The frequencies at which every filter meets its curve exactly (where the design rate carries them).
constexpr double firTellingFrequencies[5] { 31.5, 125.0, 1000.0, 4000.0, 16000.0 };

// The third-octave centres (nominal) at which the response is read.
constexpr double thirdOctaveCentres[] { 20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0,
                                        200.0, 250.0, 315.0, 400.0, 500.0, 630.0, 800.0, 1000.0, 1250.0, 1600.0,
                                        2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0 };

// Designs `length` taps (odd) at `sampleRate` whose magnitude follows `curve` (read in log frequency,
// held beyond 20 Hz and 20 kHz).
FirDesign designFir (const Curve& curve, double sampleRate, int length, const FirOptions& options = {});

// Zero-phase amplitude of a symmetric FIR at a frequency (direct cosine sum, exact).
double firAmplitude (const std::vector<double>& taps, double sampleRate, double frequency);
} // namespace contourgen
