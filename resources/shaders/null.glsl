// Copies the source texture.

#include "common.glsl"

uniform sampler2D sourceTexture;

void main()
{
    gl_FragColor = texture2D (sourceTexture, windowUv());
}
