#version 140
// The texel times the tint, premultiplied by alpha for the components'
// one / one-minus-source-alpha blending.
uniform sampler2D texture_sampler;
uniform vec4 tint;
in vec2 var_texcoord0;
out vec4 out_color;

void main()
{
    vec4 texel = texture(texture_sampler, var_texcoord0);
    vec4 color = texel * tint;
    out_color = vec4(color.rgb * color.a, color.a);
}
