// Feedback pass, delta field "Spiral" (deltaFieldType 3).
#define DELTA_FIELD 3
#include "delta-body.glsl"
