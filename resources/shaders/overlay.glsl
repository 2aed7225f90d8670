// The software overlay laid over the window: in the overlay composite the
// panel sampler's unit holds the overlay image (premultiplied alpha).

#include "common.glsl"

uniform sampler2D panelTexture;

void main()
{
    gl_FragColor = texture2D (panelTexture, windowUv());
}
