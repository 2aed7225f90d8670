#pragma once

// A whole-file measurement with Debian's libebur128: the file read in blocks of 4096 frames through the
// same audio reader, interleaved and fed to a state with integrated loudness, loudness range and true
// peak.

#include <juce_core/juce_core.h>

/** Returns the integrated loudness (so the work cannot be optimised away). */
double measureFileWithLibebur128 (const juce::File& file);
