// Feedback pass without a delta field: the panel background inside the HUD,
// nothing of the previous frame.

#include "common.glsl"

uniform sampler2D panelTexture;

void main()
{
    if (hasHud() && isInside (gl_FragCoord.xy, innerHudBounds()))
        gl_FragColor = vec4 (mix (panelColour (panelTexture, 1.0), background.rgb, 0.9), 1.0);
    else
        gl_FragColor = vec4 (background.rgb, 0.0);
}
