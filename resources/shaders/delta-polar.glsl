// Feedback pass, delta field "Polar" (deltaFieldType 5).
#define DELTA_FIELD 5
#include "delta-body.glsl"
