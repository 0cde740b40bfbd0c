#version 140
// The texel times the vertex colour and the tint, premultiplied by alpha for
// one / one-minus-source-alpha blending.
uniform sampler2D texture_sampler;
uniform vec4 tint;
in vec2 var_texcoord0;
in vec4 var_color;
out vec4 out_color;

void main()
{
    vec4 color = texture(texture_sampler, var_texcoord0) * var_color * tint;
    out_color = vec4(color.rgb * color.a, color.a);
}
