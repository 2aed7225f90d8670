// Feedback pass, delta field "Swirl" (deltaFieldType 1).
#define DELTA_FIELD 1
#include "delta-body.glsl"
