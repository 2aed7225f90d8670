#include "LoudnessWeightingFilter/LoudnessWeightingFilter.h"

#include "PluginFilterProcessing/PluginFilterProcessingBodies.h"

void LoudnessWeightingFilter::release()
{
    visit ([] (auto& f) { f.release(); });
    channels = 0;
    sampleRate = 0.0;
}

bool LoudnessWeightingFilter::prepare (int numChannels, int newType, bool shouldNormalise, double rate)
{
    release();
    if (numChannels <= 0 || rate <= 0.0)
        return false;
    channels = numChannels;
    normalise = shouldNormalise;
    sampleRate = rate;
    if (newType < 0 || newType >= typeCount)
    {
        release();
        return false;
    }
    return setType (newType);
}

bool LoudnessWeightingFilter::setType (int newType)
{
    type = newType;
    switch (newType)
    {
        case ecma418:
        case itu468:
        case aWeighting:
        case cWeighting:
            filter.emplace<LoudnessContourIIR>();
            break;
        default:
            filter.emplace<LoudnessKWeightingFilter>();
            break;
    }
    redesign();
    return true;
}

bool LoudnessWeightingFilter::changeType (unsigned newType)
{
    if (newType >= (unsigned) typeCount || ! isPrepared())
        return false;
    return setType ((int) newType);
}

void LoudnessWeightingFilter::redesign()
{
    if (auto* k = std::get_if<LoudnessKWeightingFilter> (&filter))
    {
        k->prepare (channels, normalise ? 1 : 0, sampleRate);
        return;
    }
    auto& iir = std::get<LoudnessContourIIR> (filter);
    switch (type)
    {
        case ecma418: iir.designEcma418Weighting (channels, sampleRate); break;
        case itu468: iir.designItu468Weighting (channels, sampleRate); break;
        case aWeighting: iir.designAWeighting (channels, sampleRate); break;
        case cWeighting: iir.designCWeighting (channels, sampleRate); break;
        default: iir.release(); break;
    }
}

void LoudnessWeightingFilter::reset()
{
    visit ([] (auto& f) { f.reset(); });
}

double LoudnessWeightingFilter::getMagnitude (double frequency) const
{
    return visit ([frequency] (const auto& f) { return f.getMagnitude (frequency); });
}

bool LoudnessWeightingFilter::isStateFinite() const
{
    return visit ([] (const auto& f) { return f.isStateFinite(); });
}

template class PluginFilterProcessing<LoudnessWeightingFilter>;
