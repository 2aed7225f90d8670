#pragma once

#include <string_view>

/** Kinds of audio entity a host can hand an analysis to: 1 a playback region, 2 a region
    sequence, anything else an audio source. */
std::string_view getEntityKindName (int kind) noexcept;

/** The number a kind is stored as: 2 for kind 1, 3 for kind 2, 0 for any other kind. */
int getEntityKindNumber (int kind) noexcept;
