#version 140
// Glyph coverage of the font's cache texture times the layer colour,
// premultiplied by alpha for the label's one / one-minus-source-alpha blending.
uniform sampler2D texture_sampler;
uniform vec4 tint;
in vec2 var_texcoord0;
in vec4 var_color;
out vec4 out_color;

void main()
{
    float coverage = texture(texture_sampler, var_texcoord0).r;
    vec4 color = var_color * tint;
    out_color = vec4(color.rgb * color.a, color.a) * coverage;
}
