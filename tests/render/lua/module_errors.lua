-- Every check of the render module raises its error text; the 1025th
-- recording call of one update finds the command buffer full.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

function update(self)
    local cases = {
        {"Invalid state: render.enable_state(1).", render.enable_state, 1},
        {"Invalid state: render.enable_state(7).", render.enable_state, 7},
        {"Invalid state: render.disable_state(-1).", render.disable_state, -1},
        {"Expected booleans but got boolean, boolean, boolean, number.", render.set_color_mask, true, true, true, 1},
        {"Expected boolean but got nil.", function() render.set_depth_mask(nil) end},
        {"Invalid blend types: render.set_blend_func(self, -1, 0)", render.set_blend_func, -1, 0},
        {"Invalid blend types: render.set_blend_func(self, 0, 15)", render.set_blend_func, 0, 15},
        {"Invalid depth func: render.set_depth_func(self, 8)", render.set_depth_func, 8},
        {"Invalid stencil func: render.set_stencil_func(self, 8)", render.set_stencil_func, 8, 0, 0},
        {"Invalid stencil ops: render.set_stencil_op(self, 0, 0, 8)", render.set_stencil_op, 0, 0, 8},
        {"Invalid face types: render.set_cull_face(self, 3)", render.set_cull_face, 3},
        {"Unknown buffer type supplied to render.clear.", render.clear, {[8] = 1}},
        {"No render predicate specified.", render.draw},
        {"Expected a render predicate (acquired from the render.predicate function)", render.draw, render.constant_buffer()},
        {"Expected a constant buffer (acquired from a render.* function)", render.draw, render.predicate({"a"}), render.predicate({"b"})},
        {"render.enable_material was supplied nil as material.", function() render.enable_material(nil) end},
        {"Could not find material 'none' ", render.enable_material, "none"},
        {"Invalid render target supplied to render.set_render_target.", render.set_render_target, 5},
        {"number expected, got string", render.set_render_target, "target"},
        {"Invalid render target (nil) supplied to render.enable_render_target.", function() render.enable_render_target(nil) end},
        {"render.enable_texture(unit, render_target, buffer_type) called with illegal parameters.", render.enable_texture, 0, nil, 1},
        {"Invalid texture unit: render.enable_texture(8).", render.enable_texture, 8, nil, 1},
        {"Invalid texture unit: render.disable_texture(-1).", render.disable_texture, -1},
        {"Expected render target as the first argument to render.get_render_target_width.", render.get_render_target_width, nil, 1},
        {"Expected render target as the first argument to render.get_render_target_height.", render.get_render_target_height, 5, 1},
        {"Expected render target as the first argument to render.delete_render_target.", function() render.delete_render_target(nil) end},
        {"Expected render target as the first argument to render.set_render_target_size.", render.set_render_target_size, nil, 1, 1},
        {"matrix4 expected, got number", render.set_view, 1},
        {"hash or string expected", render.predicate, {1}},
    }
    for _, case in ipairs(cases) do
        expect_error(case[1], unpack(case, 2))
    end

    -- The message prints the value truncated toward zero.
    expect_error("Invalid state: render.enable_state(1).", render.enable_state, 1.9)
    -- The 1024 commands recorded so far fill the buffer exactly; then it refuses.
    for i = 1, 1024 do
        render.disable_material()
    end
    expect_error("Command buffer is full (1024).", render.disable_material)
    expect_error("Command buffer is full (1024).", render.set_view, vmath.matrix4())
end
