#pragma once

/** Classes of parameters by store index, for the transient and highlight rules. Every predicate is
    false outside its set, including for negative and out-of-range indices. */

/** The two float outputs the processing side writes ("gainReduction", "gainChangeWrite"): they are
    never mirrored into the saved state or the undo history. */
bool isTransientParamFloat (int index) noexcept;

/** Parameters whose change starts a highlight pulse in the display. */
bool isHighlightParamFloat (int index) noexcept;
bool isHighlightParamInt (int index) noexcept;
bool isHighlightParamBool (int index) noexcept;
