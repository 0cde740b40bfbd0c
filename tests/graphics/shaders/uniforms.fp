// One uniform of each kind the type mapping knows, and a vec3 it does not.
uniform vec3 offset3;
uniform vec4 color4;
uniform mat4 transform;
uniform sampler2D texture_sampler;
out vec4 out_color;

void main()
{
    out_color = transform * color4 + vec4(offset3, 0.0) + texture(texture_sampler, vec2(0.5));
}
