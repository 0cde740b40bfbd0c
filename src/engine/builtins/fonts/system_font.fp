#version 140
// Coverage of the glyph cache texture times the layer's colour,
// premultiplied as the text renderer blends it.
uniform sampler2D texture_sampler;
in vec2 var_texcoord0;
in vec4 var_color;
out vec4 out_color;

void main()
{
    float coverage = texture(texture_sampler, var_texcoord0).r;
    out_color = var_color * coverage;
}
