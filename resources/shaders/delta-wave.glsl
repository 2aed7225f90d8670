// Feedback pass, delta field "Wave" (deltaFieldType 4).
#define DELTA_FIELD 4
#include "delta-body.glsl"
