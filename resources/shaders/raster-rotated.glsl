// Raster batch, rotated (raster shader 1).
#define RASTER_ROTATED 1
#define RASTER_MIRRORED 0
#include "raster-body.glsl"
