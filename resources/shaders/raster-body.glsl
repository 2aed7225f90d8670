// One raster batch: the trace (polyline through the bucket edges, or steps
// in bar mode), its fill, an optional hatched band, the newest-sample dot and
// darkened split edges, from the bucket records in the sample buffer.
//
// Included by the four raster shaders, each defining first:
//   RASTER_ROTATED  1: buckets run along y (main axis y, cross axis x)
//   RASTER_MIRRORED 1: the meter texture is mirrored along the main axis
//
// A bucket record is one RGBA32F texel (slot, upper, lower, presence); upper
// and lower are fractions of the overscan rectangle's cross extent, -inf for a
// bucket with nothing to draw. Row r of the buffer starts at texel
// r x resolution.x.
//
// Rectangles arrive as (x, y, width, height) with a bottom-left origin; here
// they are turned into (main start, cross start, main extent, cross extent).

#include "common.glsl"

uniform samplerBuffer sourceBuffer; // texture unit 0
uniform sampler2D meterTexture;
uniform vec4 rectOverscan;
uniform vec4 rectInner;
uniform vec4 rectOuter;
uniform vec4 bandBounds; // lower, upper (cross-axis pixels), enabled
uniform vec4 bandColor;
uniform vec4 traceParam; // newest-sample dot

#if RASTER_ROTATED
vec2 toMainCross (vec2 p) { return p.yx; }
vec4 toSpan (vec4 r) { return r.yxwz; }
float alongMain() { return fragTexCoordVar.y; }
#else
vec2 toMainCross (vec2 p) { return p; }
vec4 toSpan (vec4 r) { return r; }
float alongMain() { return 1.0 - fragTexCoordVar.x; }
#endif

const float farAway = 1.0e9;

vec4 overscan;
float bucketCountF;
float bucketSize;

bool isDrawn (float v)
{
    return v > -1.0e30 && v < 1.0e30;
}

vec4 bucketAt (int index)
{
    int last = max (int (bucketCountF) - 1, 0);
    int row = int (fragTextureRow + 0.5);
    return texelFetch (sourceBuffer, row * int (resolution.x + 0.5) + clamp (index, 0, last));
}

float bucketStart (int index)
{
    return overscan.x + bucketSize * float (index) - fragBucketOffset * overscan.z;
}

float crossOf (float fraction)
{
    return overscan.y + fraction * overscan.w;
}

// The bucket (as a float index) at a main-axis position.
float bucketIndexAt (float mainPosition)
{
    return (mainPosition - overscan.x) / max (bucketSize, 0.000001) + fragBucketOffset * bucketCountF;
}

float segmentDistance (vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp (dot (p - a, ab) / max (dot (ab, ab), 0.000001), 0.0, 1.0);
    return length (p - (a + t * ab));
}

// The trace's upper (or lower) cross position at a main-axis position; false
// where the trace is not drawn.
bool traceAt (float mainPosition, bool barMode, bool lowerEdge, out float crossPosition)
{
    float index = bucketIndexAt (mainPosition);

    if (barMode)
    {
        vec4 b = bucketAt (int (floor (index)));
        float v = lowerEdge ? b.z : b.y;
        crossPosition = crossOf (v);
        return isDrawn (v);
    }

    float f = index - 0.5; // vertices sit at bucket centres
    int j = int (floor (f));
    vec4 a = bucketAt (j);
    vec4 b = bucketAt (j + 1);
    float va = lowerEdge ? a.z : a.y;
    float vb = lowerEdge ? b.z : b.y;
    crossPosition = crossOf (mix (va, vb, fract (f)));
    return isDrawn (va) && isDrawn (vb);
}

// Distance to the trace through the bucket edges near the fragment: the
// buckets from 3 before to 3 after it (and the one after those, which closes
// the last segment), each read once.
float traceDistance (vec2 p, int centre, bool barMode, bool withSides)
{
    vec4 near[8];
    for (int k = 0; k < 8; ++k)
        near[k] = bucketAt (centre - 3 + k);

    float d = farAway;

    for (int k = 0; k < 7; ++k)
    {
        vec4 a = near[k];
        vec4 b = near[k + 1];
        float x0 = bucketStart (centre - 3 + k);

        for (int edge = 0; edge < 2; ++edge)
        {
            bool lowerEdge = edge == 1;
            if (lowerEdge && (a.w <= 0.0 || b.w <= 0.0))
                continue;

            float va = lowerEdge ? a.z : a.y;
            float vb = lowerEdge ? b.z : b.y;

            if (barMode)
            {
                if (isDrawn (va))
                    d = min (d, segmentDistance (p, vec2 (x0, crossOf (va)), vec2 (x0 + bucketSize, crossOf (va))));
                if (withSides && isDrawn (va) && isDrawn (vb))
                    d = min (d, segmentDistance (p, vec2 (x0 + bucketSize, crossOf (va)), vec2 (x0 + bucketSize, crossOf (vb))));
            }
            else if (k < 6 && isDrawn (va) && isDrawn (vb))
            {
                float xa = x0 + 0.5 * bucketSize;
                d = min (d, segmentDistance (p, vec2 (xa, crossOf (va)), vec2 (xa + bucketSize, crossOf (vb))));
            }
        }
    }

    return d;
}

float coverage (float radius, float distanceToEdge, float antiAlias)
{
    return clamp (0.5 + (radius - distanceToEdge) / antiAlias, 0.0, 1.0);
}

// Premultiplied "over".
void layer (inout vec4 target, vec3 colour, float alpha)
{
    alpha = clamp (alpha, 0.0, 1.0);
    target = vec4 (colour * alpha, alpha) + target * (1.0 - alpha);
}

void main()
{
    vec2 p = toMainCross (gl_FragCoord.xy);
    vec4 inner = toSpan (rectInner);
    vec4 outer = toSpan (rectOuter);
    overscan = toSpan (rectOverscan);

    if (p.x < inner.x || p.x > inner.x + inner.z)
        discard;

    bucketCountF = max (floor (fragBucketCount + 0.5), 1.0);
    bucketSize = overscan.z / bucketCountF;

    vec2 scale = designScale();
    float small = min (scale.x, scale.y);
    float sd = max (scale.x, scale.y);
    float k = max (1.0, small);
    float e = shaderParam.z * 15.0 * small;
    float antiAlias = 0.70 * k;
    bool barMode = themeParam.z >= 0.5;
    bool dotted = themeParam.w >= 0.5;
    vec4 trace = fragColorVar;
    float noise = pixelNoise (gl_FragCoord.xy);

    // Meter colour: the trace tinted by the meter texture's brightness.
    vec2 meterUv = fract (fragTexCoordVar + mousePos.zw);
#if RASTER_MIRRORED
#if RASTER_ROTATED
    meterUv.y = 1.0 - meterUv.y;
#else
    meterUv.x = 1.0 - meterUv.x;
#endif
#endif
    float level = clamp ((brightnessOf (texture2D (meterTexture, meterUv).rgb) - 0.5) * 1.6 + 0.5, 0.0, 1.0);
    vec3 meterColour = mix (background.rgb, trace.rgb, 0.55 + 0.45 * level);

    vec4 colour = vec4 (0.0);

    // Hatched band across the cross axis.
    if (bandBounds.z >= 0.5 && bandColor.a > 0.0)
    {
        float feather = max (1.0, 1.5 * small);
        float inBand = clamp ((p.y - bandBounds.x) / feather + 0.5, 0.0, 1.0)
                     * clamp ((bandBounds.y - p.y) / feather + 0.5, 0.0, 1.0);
        float a = bandColor.a;
        layer (colour, mix (background.rgb, bandColor.rgb, 0.62), inBand * min (0.28, 0.08 + 0.95 * a));
        float phase = fract ((p.x + 0.35 * p.y) / max (10.0, 12.0 * sd));
        float on = smoothstep (0.10, 0.22, phase) * (1.0 - smoothstep (0.42, 0.54, phase));
        vec3 stripe = mix (mix (background.rgb, bandColor.rgb, 0.28), mix (background.rgb, bandColor.rgb, 0.90), on);
        layer (colour, stripe, inBand * min (0.34, 0.10 + 1.10 * a));
    }

    // Fill between the lower and the upper edge.
    float upper, lower;
    bool hasUpper = traceAt (p.x, barMode, false, upper);
    bool hasLower = traceAt (p.x, barMode, true, lower);
    if (hasUpper && hasLower && upper > lower && shaderParam.y > 0.0)
    {
        float fillAntiAlias = 0.65 * k;
        float inside = clamp ((p.y - lower) / fillAntiAlias + 0.5, 0.0, 1.0)
                     * clamp ((upper - p.y) / fillAntiAlias + 0.5, 0.0, 1.0);
        float q = clamp ((p.y - lower) / (upper - lower), 0.0, 1.0);
        float c = 1.0 - abs (2.0 * q - 1.0);
        float strength = clamp (0.45 + 0.20 * level + 0.10 * c + 0.025 * (noise - 0.5), 0.0, 1.0);
        layer (colour, mix (background.rgb, trace.rgb, strength), inside * shaderParam.y * (0.72 + 0.24 * c) * trace.a);
    }

    // The trace: halo, line and core, or dots.
    vec3 coreColour = clamp (trace.rgb * 1.12 + 0.015, 0.0, 1.0);
    vec3 lineColour = mix (meterColour, trace.rgb, 0.68);
    vec3 haloColour = mix (background.rgb, trace.rgb, 0.62);

    if (dotted)
    {
        float pitch = max (1.0, 7.0 * sd);
        float radius = max (1.0, 1.25 * sd);
        float feather = max (0.5, 0.55 * sd);
        float dotMain = inner.x + (floor ((p.x - inner.x) / pitch) + 0.5) * pitch;
        float dotCross;
        if (traceAt (dotMain, barMode, false, dotCross))
        {
            float d = length (p - vec2 (dotMain, dotCross));
            layer (colour, lineColour, (1.0 - smoothstep (radius - feather, radius + feather, d)) * trace.a);
        }
    }
    else
    {
        float d = traceDistance (p, int (floor (bucketIndexAt (p.x))), barMode, true);
        float haloRadius = max (2.00 * k, 1.25 * e);
        float lineRadius = max (1.25 * k, 0.58 * e);
        float coreRadius = max (0.65 * k, 0.22 * e);
        layer (colour, haloColour, coverage (haloRadius, d, antiAlias) * 0.28 * trace.a);
        layer (colour, lineColour, coverage (lineRadius, d, antiAlias) * trace.a);
        layer (colour, coreColour, coverage (coreRadius, d, antiAlias) * trace.a);
    }

    // The newest sample: a dot with a glow near the far end of the inner rectangle.
    if (traceParam.x >= 0.5)
    {
        float radius = max (3.4 * k, 1.15 * e);
        float dotMain = inner.x + inner.z - (radius + 2.0 * k);
        float dotCross;
        if (traceAt (dotMain, barMode, false, dotCross))
        {
            float d = length (p - vec2 (dotMain, dotCross));
            float luminance = dot (background.rgb, vec3 (0.2126, 0.7152, 0.0722));
            float glow = 1.0 - linearStep (radius, 3.2 * radius, d);
            layer (colour, haloColour, glow * glow * mix (0.80, 0.28, luminance) * trace.a);
            layer (colour, coreColour, coverage (radius, d, antiAlias) * trace.a);
        }
    }

    // Edges of a channel split (inner edges that are not outer edges) darken.
    float edgeWidthPx = max (1.0, floor (4.0 * small));
    float darken = 0.0;
    if (abs (inner.x - outer.x) > 0.5)
        darken = max (darken, 1.0 - linearStep (0.0, edgeWidthPx, p.x - inner.x));
    if (abs (inner.x + inner.z - outer.x - outer.z) > 0.5)
        darken = max (darken, 1.0 - linearStep (0.0, edgeWidthPx, inner.x + inner.z - p.x));
    if (abs (inner.y - outer.y) > 0.5)
        darken = max (darken, 1.0 - linearStep (0.0, edgeWidthPx, p.y - inner.y));
    if (abs (inner.y + inner.w - outer.y - outer.w) > 0.5)
        darken = max (darken, 1.0 - linearStep (0.0, edgeWidthPx, inner.y + inner.w - p.y));
    layer (colour, vec3 (0.0, 0.0, 0.0), 0.65 * darken);

    if (colour.a <= 0.001)
        discard;

    gl_FragColor = vec4 (colour.rgb / colour.a, colour.a);
}
