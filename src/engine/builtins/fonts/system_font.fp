#version 140
// Coverage of the glyph cache texture times the layer's colour.
uniform sampler2D texture_sampler;
in vec2 var_texcoord0;
in vec4 var_color;
out vec4 out_color;

void main()
{
    float coverage = texture(texture_sampler, var_texcoord0).r;
    out_color = vec4(var_color.rgb, var_color.a * coverage);
}
