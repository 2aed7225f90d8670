// Raster batch, flipped (raster shader 2).
#define RASTER_ROTATED 0
#define RASTER_MIRRORED 1
#include "raster-body.glsl"
