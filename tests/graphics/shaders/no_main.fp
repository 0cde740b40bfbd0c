// Compiles, but a program with it does not link: it has no main.
out vec4 out_color;

void shade()
{
    out_color = vec4(1.0);
}
