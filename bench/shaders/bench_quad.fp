#version 140

uniform vec4 tint;
uniform sampler2D tex;

out vec4 out_color;

void main()
{
    out_color = tint * texture(tex, vec2(0.5));
}
