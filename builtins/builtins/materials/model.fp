#version 140
// The texel times the tint, lit by one fixed light from the front and above;
// vertices without a normal are drawn unlit.
uniform sampler2D tex0;
uniform vec4 tint;
in vec2 var_texcoord0;
in vec3 var_normal;
out vec4 out_color;

const vec3 LIGHT_DIRECTION = vec3(0.267, 0.535, 0.802);

void main()
{
    float light = 1.0;
    float length_squared = dot(var_normal, var_normal);
    if (length_squared > 1e-8)
        light = 0.4 + 0.6 * max(dot(var_normal * inversesqrt(length_squared), LIGHT_DIRECTION), 0.0);
    vec4 color = texture(tex0, var_texcoord0) * tint;
    out_color = vec4(color.rgb * light * color.a, color.a);
}
