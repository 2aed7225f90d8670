#pragma once

/**
    The processing entry points every filter offers: float or double input and output, per channel
    (channel, input, output, count, scale) and interleaved (input, output, frames, scale), where every
    input sample is divided by the scale. They all forward to one templated body of the filter:

        template <typename In, typename Out> void processChannel (int channel, const In*, Out*, int count, double scale);
        template <typename In, typename Out> void processFrames (const In*, Out*, int frames, double scale);

    Derive as `class Filter : public PluginFilterProcessing<Filter>` (befriend the base when the bodies
    are private) and follow the class with `extern template class PluginFilterProcessing<Filter>;`; the
    filter's source includes PluginFilterProcessingBodies.h and, after its bodies, builds the entry points
    once with `template class PluginFilterProcessing<Filter>;`. Threading and allocation are the filter's own.
*/
template <typename Filter>
class PluginFilterProcessing
{
public:
    void process (int channel, const float* in, float* out, int count, double scale);
    void process (int channel, const float* in, double* out, int count, double scale);
    void process (int channel, const double* in, float* out, int count, double scale);
    void process (int channel, const double* in, double* out, int count, double scale);

    /** in and out hold frames x channels samples, interleaved. */
    void processInterleaved (const float* in, float* out, int frames, double scale);
    void processInterleaved (const float* in, double* out, int frames, double scale);
    void processInterleaved (const double* in, float* out, int frames, double scale);
    void processInterleaved (const double* in, double* out, int frames, double scale);

private:
    Filter& filter() noexcept { return static_cast<Filter&> (*this); }
};

/**
    The two bodies for a filter whose channels run independently, from the filter's

        template <typename In, typename Out> void filterChannel (int channel, const In*, Out*, int count, int stride, double scale);
        int getChannels() const;

    One channel runs with stride 1. An interleaved block runs channel after channel with the channel
    count as stride, which gives what walking frame by frame gives, with each channel's state held in
    registers. A channel out of range, a null buffer, a count below 1 or a scale of 0 does nothing.
    Derive as `class Filter : public PluginChannelFilterProcessing<Filter>` and befriend it.
*/
template <typename Filter>
class PluginChannelFilterProcessing : public PluginFilterProcessing<Filter>
{
private:
    friend class PluginFilterProcessing<Filter>;

    template <typename In, typename Out>
    void processChannel (int channel, const In* in, Out* out, int count, double scale)
    {
        auto& f = static_cast<Filter&> (*this);
        if (channel < 0 || channel >= f.getChannels() || in == nullptr || out == nullptr || count <= 0 || scale == 0.0)
            return;
        f.filterChannel (channel, in, out, count, 1, scale);
    }

    template <typename In, typename Out>
    void processFrames (const In* in, Out* out, int frames, double scale)
    {
        auto& f = static_cast<Filter&> (*this);
        const int channels = f.getChannels();
        if (channels <= 0 || in == nullptr || out == nullptr || frames <= 0 || scale == 0.0)
            return;
        for (int c = 0; c < channels; ++c)
            f.filterChannel (c, in + c, out + c, frames, channels, scale);
    }
};
