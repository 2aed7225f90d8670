// Threshold quads: the vertex colour shaded by the meter texture's brightness,
// inside the HUD only.

#include "common.glsl"

uniform sampler2D meterTexture;

void main()
{
    if (! (hasHud() && isInside (gl_FragCoord.xy, innerHudBounds())))
    {
        gl_FragColor = vec4 (0.0, 0.0, 0.0, 0.0);
        return;
    }

    vec3 meter = texture2D (meterTexture, windowUv(), 1.0).rgb;
    gl_FragColor = vec4 (mix (background.rgb, fragColorVar.rgb, brightnessOf (meter)), fragColorVar.a);
}
