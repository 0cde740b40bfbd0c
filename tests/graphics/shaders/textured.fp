in vec2 var_texcoord;
uniform sampler2D texture_sampler;
out vec4 out_color;

void main()
{
    out_color = texture(texture_sampler, var_texcoord);
}
