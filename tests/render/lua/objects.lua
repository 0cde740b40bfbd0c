-- Predicates and constant buffers, the instance's own data on self, and the
-- module outside a render script instance.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

-- The chunk runs with the script, not an instance, as current instance.
expect_error("You can only access render.* functions and values from a render script instance (.render_script file)", render.predicate, {})
expect_error("You can only access render.* functions and values from a render script instance (.render_script file)", render.clear, {})
local anywhere = render.constant_buffer()
assert(string.find(tostring(anywhere), "^ConstantBuffer: "))

function init(self)
    assert(string.find(tostring(self), "^RenderScript: "))
    self.counter = 1
    self.tiles = render.predicate({"tile", hash("tile")})
    assert(string.find(tostring(self.tiles), "^Predicate: "))
    local many = {}
    for i = 1, 33 do
        many[i] = "tag" .. i
    end
    -- The 33rd tag is refused with a warning, not an error.
    self.many = render.predicate(many)
    assert(render.get_width() == 640 and render.get_height() == 480)
    assert(render.get_window_width() == 640 and render.get_window_height() == 480)
end

function update(self, dt)
    assert(self.counter == 1)
    assert(math.abs(dt - 1 / 60) < 1e-6)
    local constants = render.constant_buffer()
    constants.tint = vmath.vector4(1, 0.5, 0, 1)
    assert(constants.tint == vmath.vector4(1, 0.5, 0, 1))
    constants.tint = vmath.vector4(0, 0, 1, 1)
    assert(constants.tint == vmath.vector4(0, 0, 1, 1))
    for i = 1, 9 do
        constants["c" .. i] = vmath.vector4(i)
    end
    for i = 1, 9 do
        assert(constants["c" .. i] == vmath.vector4(i))
    end
    expect_error("Constant other not set.", function() return constants.other end)
    expect_error("vector4 expected, got number", function() constants.tint = 1 end)
    expect_error("string expected, got boolean", function() constants[true] = vmath.vector4() end)
    -- Drawn with objects the script no longer references.
    render.draw(render.predicate({"tile"}), render.constant_buffer())
    render.draw(self.tiles, constants)
    render.draw(self.many)
    render.draw_debug3d()
    render.draw_debug2d()
    render.draw_debug2d()
end
