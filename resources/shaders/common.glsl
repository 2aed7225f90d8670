// Declarations and helpers shared by the fragment shaders. Included by the
// shader generator; not a program of its own.
//
// Coordinates: gl_FragCoord is in pixels of the draw with the origin at the
// bottom left; "hud" arrives with a top-left origin and is flipped here.

uniform vec4 resolution;       // draw width, height, slow sine, fast pulse
uniform vec4 hud;              // x, y, width, height (top-left origin), draw pixels
uniform vec2 center;           // delta-field centre, canvas pixels
uniform vec4 background;       // theme background, opaque
uniform vec4 foreground;       // panel tint
uniform vec4 themeParam;       // design width, height, a, b
uniform vec4 mousePos;         // canvas pixels (bottom-left origin), texture shift
uniform float deltaFieldWeight;
uniform vec4 deltaFieldParam;  // x, y, time scale, breath
uniform vec4 shaderParam;      // decay, fill, stroke width, milk mode
uniform vec4 panelParam;       // opacity, partner, amount, milk mode

varying vec2 fragPositionVar;
varying vec4 fragColorVar;
varying vec2 fragTexCoordVar;
varying float fragTextureRow;
varying float fragBucketCount;
varying float fragBucketOffset;

float brightnessOf (vec3 c)
{
    return dot (c, vec3 (0.333, 0.333, 0.333));
}

// Pixel-stable noise in 0..1 from the integer pixel position.
float pixelNoise (vec2 p)
{
    return fract (52.9829189 * fract (dot (floor (p), vec2 (0.06711056, 0.00583715))));
}

float vignette (vec2 uv, float strength)
{
    vec2 d = uv - 0.5;
    return 1.0 - strength * smoothstep (0.12, 0.50, dot (d, d));
}

float linearStep (float a, float b, float x)
{
    return clamp ((x - a) / (b - a), 0.0, 1.0);
}

// Design scale: the draw size against the 1024 x 576 design resolution.
vec2 designScale()
{
    return resolution.xy / max (themeParam.xy, vec2 (1.0));
}

vec2 edgeWidth()
{
    return 2.0 * designScale();
}

// The HUD as (left, bottom, right, top) with a bottom-left origin.
vec4 hudBounds()
{
    return vec4 (hud.x, resolution.y - hud.y - hud.w, hud.x + hud.z, resolution.y - hud.y);
}

vec4 innerHudBounds()
{
    vec2 e = edgeWidth();
    return hudBounds() + vec4 (e.x, e.y, -e.x, -e.y);
}

bool isInside (vec2 p, vec4 bounds)
{
    return p.x >= bounds.x && p.x <= bounds.z && p.y >= bounds.y && p.y <= bounds.w;
}

bool hasHud()
{
    return hud.z > 0.0 && hud.w > 0.0;
}

vec2 windowUv()
{
    return gl_FragCoord.xy / max (resolution.xy, vec2 (1.0));
}

// The panel colour: background tinted towards the foreground by the panel
// texture's brightness at this window position, scaled by weight.
vec3 panelColour (sampler2D panelImage, float weight)
{
    vec3 texel = texture2D (panelImage, windowUv()).rgb;
    return mix (background.rgb, foreground.rgb, brightnessOf (texel) * weight);
}
