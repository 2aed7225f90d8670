// The textured panel around the HUD: transparent inside, the background
// colour along the HUD's edge, the panel colour further out.

#include "common.glsl"

uniform sampler2D panelTexture;

void main()
{
    vec2 p = gl_FragCoord.xy;

    if (! hasHud())
    {
        gl_FragColor = vec4 (panelColour (panelTexture, 0.5), panelParam.x);
        return;
    }

    vec4 b = hudBounds();

    if (b.x <= 0.5 && b.y <= 0.5 && b.z >= resolution.x - 0.5 && b.w >= resolution.y - 0.5)
    {
        gl_FragColor = vec4 (0.0, 0.0, 0.0, 0.0);
        return;
    }

    vec2 e = edgeWidth();
    vec4 colour = vec4 (background.rgb, 0.0);

    if (isInside (p, b))
    {
        float inner = linearStep (b.x, b.x + e.x, p.x) * linearStep (b.z, b.z - e.x, p.x)
                    * linearStep (b.y, b.y + e.y, p.y) * linearStep (b.w, b.w - e.y, p.y);
        colour = mix (colour, vec4 (background.rgb, 1.0), 1.0 - inner);
    }

    float outer = linearStep (b.x - e.x, b.x, p.x) * linearStep (b.z + e.x, b.z, p.x)
                * linearStep (b.y - e.y, b.y, p.y) * linearStep (b.w + e.y, b.w, p.y);
    colour = mix (colour, vec4 (panelColour (panelTexture, 1.0), 1.0), 1.0 - clamp (outer + 0.25, 0.0, 1.0));
    colour.a = min (colour.a, panelParam.x);
    gl_FragColor = colour;
}
