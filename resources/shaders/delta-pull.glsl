// Feedback pass, delta field "Pull" (deltaFieldType 2).
#define DELTA_FIELD 2
#include "delta-body.glsl"
