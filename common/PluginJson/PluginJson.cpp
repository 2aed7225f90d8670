#include "PluginJson/PluginJson.h"

#include <cmath>

juce::var jsonNumber (double value)
{
    if (std::isnan (value))
        return "nan";

    if (std::isinf (value))
        return value > 0.0 ? "inf" : "-inf";

    return value;
}
