// Feedback pass with a delta field: the previous frame, displaced by the
// field chosen with DELTA_FIELD, decays towards the panel background.
// Included by the six delta shaders, each defining DELTA_FIELD first:
// 0 none, 1 swirl, 2 pull, 3 spiral, 4 wave, 5 polar.

#include "common.glsl"

uniform sampler2D sourceTexture; // the previous frame (other ping-pong target)
uniform sampler2D panelTexture;

vec2 pullOffset (vec2 p, vec2 c, float s, float dx, float dy)
{
    return (c - p) / c * s + vec2 (dx - 1.0, dy - 1.0);
}

// (p - c) turned into polar form, radius and angle moved, back again.
vec2 polarOffset (vec2 d, float radiusShift, float angleShift)
{
    float r = length (d);
    float a = r > 0.000001 ? atan (d.y, d.x) : 0.0;
    r += radiusShift;
    a += angleShift;
    return d - vec2 (r * cos (a), r * sin (a));
}

// The field's offset at one pixel edge p.
vec2 fieldOffset (vec2 p)
{
    vec2 v = (p / max (resolution.xy, vec2 (1.0)) * 2.0 - 1.0) * 3.1415;
    float s = deltaFieldParam.z;
    float dx = deltaFieldParam.x;
    float dy = deltaFieldParam.y;
    vec2 c = max (center, vec2 (1.0)); // no division by a centre not yet placed
#if DELTA_FIELD == 1
    return vec2 (sin (v.y * dx) * s, sin (v.x * dy) * s);
#elif DELTA_FIELD == 2
    return pullOffset (p, c, s, dx, dy);
#elif DELTA_FIELD == 3
    return polarOffset (p - c, sin (v.y * dx) * s - cos (v.x * dy) * s, dy / resolution.x * s);
#elif DELTA_FIELD == 4
    float w = v.y * dx + v.x * dy;
    return pullOffset (p, c, s, dx, dy) + vec2 (cos (w) * s, sin (w) * s);
#elif DELTA_FIELD == 5
    float r = length (p - c);
    return polarOffset (p - c, r / resolution.x * dx * s, dy / resolution.x * s);
#else
    return vec2 (0.0, 0.0);
#endif
}

void main()
{
    vec2 p = gl_FragCoord.xy;
    float n = pixelNoise (p);
    bool inner = hasHud() && isInside (p, innerHudBounds());
    vec3 panelBackground = mix (panelColour (panelTexture, 1.0), background.rgb, inner ? 0.85 : 0.95);

    if (! inner)
    {
        gl_FragColor = vec4 (panelBackground, 1.0);
        return;
    }

    // The field averaged over the pixel's two edges, in design pixels.
    vec2 offset = 0.5 * (fieldOffset (p - 0.5) + fieldOffset (p + 0.5));
    offset *= deltaFieldParam.w * designScale();
    vec2 q = floor (p) + 0.5 + offset;

    vec3 previous = panelBackground;
    if (isInside (q, hudBounds()))
        previous = texture2D (sourceTexture, q / max (resolution.xy, vec2 (1.0))).rgb;

    float decay = clamp (shaderParam.x + (n - 0.5) * 0.045, 0.0, 1.0);
    vec3 trail = mix (previous, panelBackground, decay);
    vec3 colour = mix (panelBackground, trail, deltaFieldWeight);
    colour = colour * vignette (windowUv(), 0.08) + (n - 0.5) * 0.025;
    gl_FragColor = vec4 (clamp (colour, 0.0, 1.0), 1.0);
}
