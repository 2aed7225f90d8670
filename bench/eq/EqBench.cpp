// Per-channel cost of the equalisers at 48 kHz in blocks of 512 samples: a full design (utility
// pass filters and eight bands) held steady, the same with a band gain that moves every block (a
// redesign and a crossfade each block), and the detector equaliser with every section in use.

#include "LoudnessDetectorEQ/LoudnessDetectorEQ.h"
#include "LoudnessEQ/LoudnessEQ.h"
#include "LoudnessParams/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double fs = 48000.0;
constexpr int block = 512;

void setUp (LoudnessParams& p)
{
    p.resetToDefaults (true, true, false);
    p.setSampleRate (float (fs));
    p.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    p.setFloat (PluginParamFloat::blockSize, false, nullptr, float (block));
    p.setFloat (PluginParamFloat::EQWeight, false, nullptr, 100.0f);
    p.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
    p.setFloat (PluginParamFloat::contourWeight, false, nullptr, 100.0f);
    p.setBool (PluginParamBool::eqUtilHpEnabled, true, false, nullptr);
    p.setBool (PluginParamBool::eqUtilLpEnabled, true, false, nullptr);
    p.setFloat (PluginParamFloat::eqUtilHpFreq, false, nullptr, 30.0f);
    p.setFloat (PluginParamFloat::eqUtilLpFreq, false, nullptr, 18000.0f);
    p.setFloat (PluginParamFloat::eqUtilHpQ, false, nullptr, 0.707f);
    p.setFloat (PluginParamFloat::eqUtilLpQ, false, nullptr, 0.707f);
    for (int b = 0; b < 8; ++b)
    {
        p.setBool (LoudnessParams::getEqBandParamIndex (b, int (PluginParamBool::eqBand1Enabled)), true, false, nullptr);
        p.setInt (LoudnessParams::getEqBandParamIndex (b, int (PluginParamInt::eqBand1Type)), 0, false, nullptr);
        p.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Freq)), false, nullptr, 60.0f * float (b + 1));
        p.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Gain)), false, nullptr, 3.0f);
        p.setFloat (LoudnessParams::getEqBandParamIndex (b, int (PluginParamFloat::eqBand1Q)), false, nullptr, 1.0f);
    }
}

std::vector<float> noiseBlock()
{
    std::vector<float> v (block);
    unsigned x = 12345u;
    for (auto& s : v)
    {
        x = x * 1664525u + 1013904223u;
        s = float (x >> 8) / float (1u << 24) - 0.5f;
    }
    return v;
}

void runEq (benchmark::State& state, bool moving)
{
    LoudnessParams p;
    setUp (p);
    LoudnessEQ eq (p);
    eq.configure (1, fs, false);
    const auto in = noiseBlock();
    std::vector<float> out (block);
    int k = 0;
    for (auto _ : state)
    {
        if (moving)
            p.setFloat (LoudnessParams::getEqBandParamIndex (0, int (PluginParamFloat::eqBand1Gain)), false, nullptr, (k++ % 2) ? 3.0f : 4.0f);
        eq.process (0, in.data(), out.data(), block, 1.0);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * block);
}

void BM_EqSteady (benchmark::State& state) { runEq (state, false); }
void BM_EqRedesignEveryBlock (benchmark::State& state) { runEq (state, true); }

void BM_DetectorEq (benchmark::State& state)
{
    LoudnessDetectorEQ eq;
    eq.prepare (1, block, fs);
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = s.lowPassEnabled = s.midEnabled = true;
    s.highPassSlope = s.lowPassSlope = 5;
    s.midGainDb = 4.0f;
    s.mix = 0.5f;
    eq.setSettings (s);
    const auto in = noiseBlock();
    for (auto _ : state)
    {
        const auto out = eq.processForMonitor (0, in.data(), block, LoudnessDetectorEQ::monitorDetector);
        benchmark::DoNotOptimize (out.first);
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace

BENCHMARK (BM_EqSteady);
BENCHMARK (BM_EqRedesignEveryBlock);
BENCHMARK (BM_DetectorEq);
