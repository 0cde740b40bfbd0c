#version 140
// The slot colour, premultiplied by alpha for one / one-minus-source-alpha blending.
in vec4 var_color;
out vec4 out_color;

void main()
{
    out_color = vec4(var_color.rgb * var_color.a, var_color.a);
}
