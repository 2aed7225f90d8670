// Raster batch, plain (raster shader 0).
#define RASTER_ROTATED 0
#define RASTER_MIRRORED 0
#include "raster-body.glsl"
