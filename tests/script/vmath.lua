-- The vmath module: value types, metamethods, functions and their errors.

local function expect_error(text, f)
    local ok, err = pcall(f)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local EPS = 1e-5
local function near(a, b)
    return math.abs(a - b) <= EPS
end
local function near3(v, x, y, z)
    return near(v.x, x) and near(v.y, y) and near(v.z, z)
end
local function near4(v, x, y, z, w)
    return near(v.x, x) and near(v.y, y) and near(v.z, z) and near(v.w, w)
end
local NAN = 0 / 0

-- Constructors.
local v = vmath.vector3(1, 2, 3)
assert(v.x == 1 and v.y == 2 and v.z == 3)
assert(vmath.vector3() == vmath.vector3(0, 0, 0))
assert(vmath.vector3(5) == vmath.vector3(5, 5, 5))
assert(vmath.vector3("5") == vmath.vector3(5, 5, 5))
local copy = vmath.vector3(v)
assert(copy == v and not rawequal(copy, v))
copy.x = 10
assert(v.x == 1)
assert(vmath.vector4() == vmath.vector4(0, 0, 0, 0))
assert(vmath.vector4(2) == vmath.vector4(2, 2, 2, 2))
assert(vmath.vector4(vmath.vector4(1, 2, 3, 4)) == vmath.vector4(1, 2, 3, 4))
assert(vmath.quat() == vmath.quat(0, 0, 0, 1))
assert(vmath.quat(vmath.quat(1, 2, 3, 4)) == vmath.quat(1, 2, 3, 4))
local identity = vmath.matrix4()
for r = 0, 3 do
    for c = 0, 3 do
        assert(identity["m" .. r .. c] == (r == c and 1 or 0))
    end
end
assert(vmath.matrix4(identity) == identity)

expect_error("bad argument #3 to 'vector3' (number expected, got no value)", function() vmath.vector3(1, 2) end)
expect_error("bad argument #1 to 'vector3' (vector3 expected, got userdata)", function() vmath.vector3(vmath.vector4()) end)
expect_error("bad argument #4 to 'vector4' (number expected, got no value)", function() vmath.vector4(1, 2, 3) end)
expect_error("bad argument #1 to 'quat' (quat expected, got number)", function() vmath.quat(1) end)
expect_error("A vmath.matrix4 can only be constructed with empty argument list or from another matrix4.",
             function() vmath.matrix4(1, 2) end)
expect_error("bad argument #1 to 'matrix4' (matrix4 expected, got table)", function() vmath.matrix4({}) end)
-- Raised errors name the script position.
local ok, err = pcall(function() vmath.matrix4(1, 2) end)
assert(not ok and string.find(err, "^[^:]*vmath.lua:%d+: A vmath.matrix4"), err)

-- Text forms: Lua number formatting for tostring, printf for concatenation.
assert(tostring(vmath.vector3(1, 2, 3)) == "vmath.vector3(1, 2, 3)")
assert(tostring(vmath.vector3(0.5, -2, 2^40)) == "vmath.vector3(0.5, -2, 1099511627776)")
assert(tostring(vmath.vector3(0.1, 0, 0)) == "vmath.vector3(0.10000000149012, 0, 0)")
assert(tostring(vmath.vector4(1, 2, 3, 4)) == "vmath.vector4(1, 2, 3, 4)")
assert(tostring(vmath.quat()) == "vmath.quat(0, 0, 0, 1)")
assert(tostring(vmath.matrix4()) == "vmath.matrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)")
assert("v" .. vmath.vector3(1, 2, 3) == "v[1.000000, 2.000000, 3.000000]")
assert(1 .. vmath.vector3(1, 2, 3) == "1[1.000000, 2.000000, 3.000000]")
assert("v" .. vmath.vector4(1, 2, 3, 4) == "v[1.000000, 2.000000, 3.000000, 4.000000]")
assert("q" .. vmath.quat() == "q[0.000000, 0.000000, 0.000000, 1.000000]")
local translated = vmath.matrix4_translation(vmath.vector3(7, 8, 9))
assert("m" .. translated == "m[1.000000, 0.000000, 0.000000, 7.000000| 0.000000, 1.000000, 0.000000, 8.000000| "
                            .. "0.000000, 0.000000, 1.000000, 9.000000| 0.000000, 0.000000, 0.000000, 1.000000]")
assert(tostring(translated) == "vmath.matrix4(1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9, 0, 0, 0, 1)")
-- The buffer is the string's length plus 48: large components are cut.
local cut = "v" .. vmath.vector3(2^100, 2^100, 2^100)
assert(#cut == 1 + 48 - 1 and cut == string.sub(string.format("v[%f, %f, %f]", 2^100, 2^100, 2^100), 1, 48), cut)
expect_error("string expected, got userdata", function() return vmath.vector3(1, 2, 3) .. "v" end)
expect_error("string expected, got userdata", function() return vmath.quat() .. "q" end)
expect_error("string expected, got userdata", function() return vmath.matrix4() .. "m" end)
expect_error("string expected, got table", function() return {} .. vmath.vector4() end)

-- Field access by first character.
assert(v.xanything == 1 and v.yes == 2 and v.zz == 3)
expect_error("vmath.vector3 only has fields x, y, z.", function() return v.w end)
expect_error("vmath.vector3 only has fields x, y, z.", function() v.a = 1 end)
expect_error("vmath.vector3 only has fields x, y, z.", function() return v[1] end)
expect_error("vmath.vector3 only has fields x, y, z.", function() return v[""] end)
local v4 = vmath.vector4(1, 2, 3, 4)
assert(v4.w == 4 and v4.wide == 4)
expect_error("vmath.vector4 only has fields x, y, z, w.", function() return v4.q end)
local q = vmath.quat(1, 2, 3, 4)
assert(q.x == 1 and q.w == 4)
expect_error("vmath.quat only has fields x, y, z, w.", function() q.v = 1 end)
-- Assigned values take the number check.
local w = vmath.vector3()
w.y = "2.5"
assert(w.y == 2.5)
expect_error("number expected, got table", function() w.x = {} end)
v4.w = 8
assert(v4 == vmath.vector4(1, 2, 3, 8))

-- matrix4 columns and elements.
local m = vmath.matrix4()
m.m12 = 5
assert(m.m12 == 5 and m.z12 == 5 and m.m21 == 0)
assert(m.c2 == vmath.vector4(0, 5, 1, 0))
m.c3 = vmath.vector4(1, 2, 3, 1)
assert(m.m03 == 1 and m.m13 == 2 and m.m23 == 3 and m.m33 == 1)
assert(m.x3 == m.c3)
expect_error("vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", function() return m.c4 end)
expect_error("vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", function() return m.m40 end)
expect_error("vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", function() return m.m001 end)
expect_error("vmath.matrix4 only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", function() m.c = 1 end)
expect_error("vector4 expected, got number", function() m.c0 = 1 end)
expect_error("number expected, got nil", function() m.m00 = nil end)

-- Arithmetic.
local a, b = vmath.vector3(1, 2, 3), vmath.vector3(4, 5, 6)
assert(a + b == vmath.vector3(5, 7, 9))
assert(b - a == vmath.vector3(3, 3, 3))
assert(a * 2 == vmath.vector3(2, 4, 6) and 2 * a == vmath.vector3(2, 4, 6))
assert(b / 2 == vmath.vector3(2, 2.5, 3))
assert(-a == vmath.vector3(-1, -2, -3))
assert(vmath.vector4(1, 2, 3, 4) + vmath.vector4(1, 1, 1, 1) == vmath.vector4(2, 3, 4, 5))
assert(vmath.vector4(1, 2, 3, 4) - vmath.vector4(1, 1, 1, 1) == vmath.vector4(0, 1, 2, 3))
assert(3 * vmath.vector4(1, 2, 3, 4) == vmath.vector4(3, 6, 9, 12))
assert(vmath.vector4(2, 4, 6, 8) / 2 == vmath.vector4(1, 2, 3, 4))
assert(-vmath.vector4(1, 2, 3, 4) == vmath.vector4(-1, -2, -3, -4))
expect_error("vector3 expected, got number", function() return a + 1 end)
expect_error("vector3 expected, got userdata", function() return a + vmath.vector4() end)
expect_error("number expected, got userdata", function() return a * a end)
expect_error("number expected, got userdata", function() return a / a end)

-- Hamilton product: i * j = k.
local qi, qj = vmath.quat(1, 0, 0, 0), vmath.quat(0, 1, 0, 0)
assert(qi * qj == vmath.quat(0, 0, 1, 0))
assert(qj * qi == vmath.quat(0, 0, -1, 0))
expect_error("quat expected, got number", function() return qi * 2 end)

-- matrix4 products.
local scale2 = vmath.matrix4() * 2
assert(scale2.m00 == 2 and scale2.m33 == 2 and scale2.m01 == 0)
assert(2 * vmath.matrix4() == scale2)
local moved = translated * vmath.vector4(1, 1, 1, 1)
assert(moved == vmath.vector4(8, 9, 10, 1))
local twice = translated * translated
assert(twice.c3 == vmath.vector4(14, 16, 18, 1))
expect_error("vmath.matrix4 can only be multiplied with a number, another matrix4 or a vector4.",
             function() return translated * vmath.vector3() end)
expect_error("vmath.matrix4 can only be multiplied with a number, another matrix4 or a vector4.",
             function() return translated * {} end)

-- Equality.
assert(vmath.vector3(1, 2, 3) == vmath.vector3(1, 2, 3))
assert(vmath.vector3(1, 2, 3) ~= vmath.vector3(1, 2, 4))
assert(vmath.vector3(1, 2, 3) ~= vmath.vector4(1, 2, 3, 0))
assert(vmath.quat(1, 2, 3, 4) ~= vmath.vector4(1, 2, 3, 4))
assert(vmath.vector3() ~= 0)
local n1, n2 = vmath.vector3(NAN, 0, 0), vmath.vector3(NAN, 0, 0)
assert(n1 ~= n2)

-- Non-number components are refused by the checked readers.
expect_error("argument #1 contains one or more values which are not numbers: vmath.vector3(nan, 0, 0)",
             function() return n1 + a end)
expect_error("argument #2 contains one or more values which are not numbers: vmath.vector3(nan, 0, 0)",
             function() return vmath.dot(a, n1) end)
expect_error("argument #1 contains one or more values which are not numbers: vmath.vector4(0, nan, 0, 0)",
             function() return vmath.length(vmath.vector4(0, NAN, 0, 0)) end)
expect_error("argument #1 contains one or more values which are not numbers: vmath.quat(0, 0, 0, nan)",
             function() return vmath.conj(vmath.quat(0, 0, 0, NAN)) end)
local nan_matrix = vmath.matrix4()
nan_matrix.m01 = NAN
expect_error("argument #1 contains one or more values which are not numbers: vmath.matrix4(1, nan, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)",
             function() return vmath.inv(nan_matrix) end)
-- The unchecked paths: a vector on the left of *, and tostring.
assert(tostring(n1 * 2) == "vmath.vector3(nan, 0, 0)")
expect_error("argument #2 contains one or more values which are not numbers", function() return 2 * n1 end)

-- quat_from_to of opposite directions yields non-numbers.
local opposite = vmath.quat_from_to(vmath.vector3(1, 0, 0), vmath.vector3(-1, 0, 0))
expect_error("argument #1 contains one or more values which are not numbers: vmath.quat(", function() return vmath.conj(opposite) end)

-- vector (counted floats).
local empty = vmath.vector({})
assert(#empty == 0 and #vmath.vector() == 0)
assert(tostring(empty) == "vmath.vector (size: 0)")
expect_error("vmath.vector has no addressable indices, size is 0.", function() return empty[1] end)
expect_error("vmath.vector has no addressable indices, size is 0.", function() empty[0] = 1 end)
local floats = vmath.vector({ 1, 2.5, "3", {} })
assert(#floats == 4 and tostring(floats) == "vmath.vector (size: 4)")
assert(floats[1] == 1 and floats[2] == 2.5 and floats[3] == 3 and floats[4] == 0)
floats[4] = 0.1
assert(floats[4] ~= 0.1 and near(floats[4], 0.1))
expect_error("vmath.vector only has valid indices between 1 and 4.", function() return floats[5] end)
expect_error("vmath.vector only has valid indices between 1 and 4.", function() floats[0] = 1 end)
expect_error("number expected, got string", function() return floats.x end)
expect_error("bad argument #1 to 'vector' (table expected, got number)", function() vmath.vector(1) end)
floats = nil
collectgarbage()

-- Rotations.
local half_pi = math.pi / 2
local rz = vmath.quat_rotation_z(half_pi)
assert(near4(rz, 0, 0, math.sin(math.pi / 4), math.cos(math.pi / 4)))
assert(near3(vmath.rotate(rz, vmath.vector3(1, 0, 0)), 0, 1, 0))
assert(near3(vmath.rotate(vmath.quat_rotation_x(half_pi), vmath.vector3(0, 1, 0)), 0, 0, 1))
assert(near3(vmath.rotate(vmath.quat_rotation_y(half_pi), vmath.vector3(0, 0, 1)), 1, 0, 0))
local axis_angle = vmath.quat_axis_angle(vmath.vector3(0, 0, 1), half_pi)
assert(near4(axis_angle, rz.x, rz.y, rz.z, rz.w))
-- The axis is not normalised.
assert(near(vmath.quat_axis_angle(vmath.vector3(0, 0, 2), half_pi).z, 2 * rz.z))
local from_to = vmath.quat_from_to(vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0))
assert(near4(from_to, rz.x, rz.y, rz.z, rz.w))
local basis = vmath.quat_basis(vmath.vector3(0, 1, 0), vmath.vector3(-1, 0, 0), vmath.vector3(0, 0, 1))
assert(near(math.abs(vmath.dot(vmath.vector4(basis.x, basis.y, basis.z, basis.w), vmath.vector4(rz.x, rz.y, rz.z, rz.w))), 1))
assert(vmath.conj(vmath.quat(1, 2, 3, 4)) == vmath.quat(-1, -2, -3, 4))

local mz = vmath.matrix4_rotation_z(half_pi)
assert(near4(mz * vmath.vector4(1, 0, 0, 0), 0, 1, 0, 0))
assert(near4(vmath.matrix4_rotation_x(half_pi) * vmath.vector4(0, 1, 0, 0), 0, 0, 1, 0))
assert(near4(vmath.matrix4_rotation_y(half_pi) * vmath.vector4(0, 0, 1, 0), 1, 0, 0, 0))
assert(near4(vmath.matrix4_from_quat(rz) * vmath.vector4(1, 0, 0, 0), 0, 1, 0, 0))
assert(near4(vmath.matrix4_axis_angle(vmath.vector3(0, 0, 1), half_pi) * vmath.vector4(1, 0, 0, 0), 0, 1, 0, 0))
assert(vmath.matrix4_translation(vmath.vector4(7, 8, 9, 5)) == translated)
expect_error("vmath.matrix4_translation accepts (vector3|vector4) as arguments.", function() vmath.matrix4_translation(rz) end)
expect_error("vmath.matrix4_translation accepts (vector3|vector4) as arguments.", function() vmath.matrix4_translation(1) end)

-- Inverses.
local rigid = vmath.matrix4_translation(vmath.vector3(1, 2, 3)) * mz
for _, inverse in ipairs({ vmath.inv(rigid), vmath.ortho_inv(rigid) }) do
    local product = rigid * inverse
    for r = 0, 3 do
        for c = 0, 3 do
            assert(near(product["m" .. r .. c], r == c and 1 or 0))
        end
    end
end

-- Projections.
local ortho = vmath.matrix4_orthographic(-1, 1, -1, 1, -1, 1)
assert(ortho == vmath.matrix4_orthographic(-1, 1, -1, 1, -1, 1) and near(ortho.m22, -1))
local persp = vmath.matrix4_perspective(half_pi, 1, 1, 100)
assert(near(persp.m00, 1) and near(persp.m11, 1) and near(persp.m32, -1))
local frustum = vmath.matrix4_frustum(-1, 1, -1, 1, 1, 100)
for r = 0, 3 do
    for c = 0, 3 do
        assert(near(frustum["m" .. r .. c], persp["m" .. r .. c]))
    end
end
-- A zero near plane only logs a warning.
assert(vmath.matrix4_perspective(1, 1, 0, 10))
assert(vmath.matrix4_frustum(-1, 1, -1, 1, 0, 10))
local view = vmath.matrix4_look_at(vmath.vector3(0, 0, 5), vmath.vector3(0, 0, 0), vmath.vector3(0, 1, 0))
assert(near4(view * vmath.vector4(0, 0, 0, 1), 0, 0, -5, 1))
-- target is read first, then eye.
expect_error("bad argument #2 to 'matrix4_look_at' (vector3 expected, got number)",
             function() vmath.matrix4_look_at(1, 2, 3) end)
expect_error("argument #1 contains one or more values which are not numbers: vmath.vector3(nan, 0, 0)",
             function() vmath.matrix4_look_at(n1, a, vmath.vector3(0, 1, 0)) end)

-- dot, lengths, normalize, cross, mul_per_elem, project.
assert(vmath.dot(a, b) == 32)
assert(vmath.dot(vmath.vector4(1, 2, 3, 4), vmath.vector4(1, 1, 1, 1)) == 10)
expect_error("vmath.dot Arguments needs to be of same type!", function() vmath.dot(a, vmath.vector4()) end)
expect_error("vmath.dot Arguments needs to be of same type!", function() vmath.dot(a, 1) end)
expect_error("vmath.dot accepts (vector3|vector4) as arguments.", function() vmath.dot(qi, qj) end)
expect_error("vmath.dot accepts (vector3|vector4) as arguments.", function() vmath.dot(1, 2) end)
assert(vmath.length_sqr(a) == 14 and vmath.length(vmath.vector3(3, 4, 0)) == 5)
assert(vmath.length_sqr(vmath.vector4(1, 1, 1, 1)) == 4 and vmath.length(vmath.quat(0, 0, 0, 2)) == 2)
expect_error("vmath.lengthSqr accepts (vector3|vector4|quat) as argument.", function() vmath.length_sqr(1) end)
expect_error("vmath.length accepts (vector3|vector4|quat) as argument.", function() vmath.length(vmath.matrix4()) end)
assert(near3(vmath.normalize(vmath.vector3(3, 4, 0)), 0.6, 0.8, 0))
assert(near4(vmath.normalize(vmath.vector4(0, 0, 0, 2)), 0, 0, 0, 1))
assert(near4(vmath.normalize(vmath.quat(0, 0, 2, 0)), 0, 0, 1, 0))
expect_error("vmath.normalize accepts (vector3|vector4|quat) as argument.", function() vmath.normalize("x") end)
local zero_normal = vmath.normalize(vmath.vector3())
assert(zero_normal.x ~= zero_normal.x)
assert(vmath.cross(vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0)) == vmath.vector3(0, 0, 1))
assert(vmath.mul_per_elem(a, b) == vmath.vector3(4, 10, 18))
assert(vmath.mul_per_elem(vmath.vector4(1, 2, 3, 4), vmath.vector4(2, 2, 2, 2)) == vmath.vector4(2, 4, 6, 8))
expect_error("vmath.mul_per_elem Arguments needs to be of same type!", function() vmath.mul_per_elem(a, vmath.vector4()) end)
expect_error("vmath.mul_per_elem accepts (vector3|vector4) as arguments.", function() vmath.mul_per_elem(qi, qi) end)
assert(vmath.project(vmath.vector3(2, 3, 0), vmath.vector3(2, 0, 0)) == 1)
expect_error("The second vmath.vector3 to vmath.project must have a length bigger than 0.",
             function() vmath.project(a, vmath.vector3()) end)

-- lerp and slerp.
assert(vmath.lerp(0.5, 1, 3) == 2)
-- Inputs are rounded to single precision first.
assert(vmath.lerp(0, 0.1, 1) == vmath.vector3(0.1).x and vmath.lerp(0, 0.1, 1) ~= 0.1)
assert(vmath.lerp(0.25, vmath.vector3(0, 0, 0), vmath.vector3(4, 8, 12)) == vmath.vector3(1, 2, 3))
assert(vmath.lerp(0.5, vmath.vector4(0, 0, 0, 0), vmath.vector4(2, 2, 2, 2)) == vmath.vector4(1, 1, 1, 1))
-- A lerped quat is not renormalised.
assert(vmath.lerp(0.5, vmath.quat(0, 0, 0, 1), vmath.quat(1, 0, 0, 0)) == vmath.quat(0.5, 0, 0, 0.5))
local lerp_error = "vmath.lerp takes one number and a pair of either vmath.vector3s, vmath.vector4s, vmath.quats or numbers as arguments."
expect_error(lerp_error, function() vmath.lerp(0.5, a, 1) end)
expect_error(lerp_error, function() vmath.lerp(0.5, "x", {}) end)
expect_error(lerp_error, function() vmath.lerp(0.5, vmath.matrix4(), vmath.matrix4()) end)
expect_error(lerp_error, function() vmath.lerp(0.5, empty, empty) end)
expect_error("bad argument #1 to 'lerp' (number expected, got nil)", function() vmath.lerp(nil, 1, 2) end)

local slerp_error = "vmath.slerp takes one number and either two vmath.vector3 or two vmath.quat as arguments."
local qz = vmath.slerp(0.5, vmath.quat(), vmath.quat_rotation_z(half_pi))
assert(near4(qz, vmath.quat_rotation_z(half_pi / 2).x, vmath.quat_rotation_z(half_pi / 2).y,
             vmath.quat_rotation_z(half_pi / 2).z, vmath.quat_rotation_z(half_pi / 2).w))
local s3 = vmath.slerp(0.5, vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0))
assert(near3(s3, math.sqrt(0.5), math.sqrt(0.5), 0))
local s4 = vmath.slerp(0.5, vmath.vector4(1, 0, 0, 0), vmath.vector4(0, 1, 0, 0))
assert(near4(s4, math.sqrt(0.5), math.sqrt(0.5), 0, 0))
expect_error(slerp_error, function() vmath.slerp(0.5, a, qi) end)
expect_error(slerp_error, function() vmath.slerp(0.5, 1, 2) end)
expect_error(slerp_error, function() vmath.slerp(0.5, vmath.matrix4(), vmath.matrix4()) end)
-- Quaternions are taken without the non-number check.
local nan_quat = vmath.quat(NAN, 0, 0, 1)
assert(vmath.slerp(0.5, nan_quat, nan_quat))

-- Argument types of the rest.
expect_error("bad argument #2 to 'rotate' (vector3 expected, got userdata)", function() vmath.rotate(qi, qi) end)
expect_error("bad argument #1 to 'cross' (vector3 expected, got nil)", function() vmath.cross(nil, a) end)
expect_error("bad argument #1 to 'quat_rotation_x' (number expected, got no value)", function() vmath.quat_rotation_x() end)

-- The user types are registered with their global method tables.
for _, name in ipairs({ "vector", "vector3", "vector4", "quat", "matrix4" }) do
    assert(type(_G[name]) == "table", name)
end
assert(getmetatable(vmath.vector3()) == vector3)
assert(getmetatable(vmath.matrix4()) == matrix4)
