// One colour from the uniform.
uniform vec4 tint;
out vec4 out_color;

void main()
{
    out_color = tint;
}
