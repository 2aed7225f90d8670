#pragma once

#include <juce_core/juce_core.h>

// A number for a JSON document. JSON has no NaN or infinity, so those are
// written as the texts "nan", "inf" and "-inf"; every finite value stays a
// double. The parameter-traits dump and the File Check reports write their
// numbers through it.
juce::var jsonNumber (double value);
