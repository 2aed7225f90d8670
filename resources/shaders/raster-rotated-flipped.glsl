// Raster batch, rotated flipped (raster shader 3).
#define RASTER_ROTATED 1
#define RASTER_MIRRORED 1
#include "raster-body.glsl"
