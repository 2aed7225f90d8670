// Feedback pass, delta field "None" (deltaFieldType 0).
#define DELTA_FIELD 0
#include "delta-body.glsl"
