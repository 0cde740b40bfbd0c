-- Render targets are created at once from their parameter tables, refuse the
-- keys, formats, filters, wraps and sizes they cannot take, answer their sizes
-- and are deleted.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local COLOR = render.BUFFER_COLOR_BIT
local DEPTH = render.BUFFER_DEPTH_BIT
local STENCIL = render.BUFFER_STENCIL_BIT

local function color_target(key, value)
    local params = {format = render.FORMAT_RGBA, width = 4, height = 4}
    params[key] = value
    return render.render_target({[COLOR] = params})
end

-- Enumerations and sizes outside their tables name the argument and the value;
-- nothing reaches the device.
local function check_ranges()
    local cases = {
        {"format", 1e9}, {"format", -1}, {"format", 99}, {"format", 4294967295}, {"format", 4294967298},
        {"format", render.FORMAT_DEPTH}, {"format", render.FORMAT_STENCIL}, {"format", 12},
        {"min_filter", 0}, {"min_filter", 7}, {"min_filter", -1}, {"min_filter", 1e9},
        {"mag_filter", 0}, {"mag_filter", 3}, {"mag_filter", 4294967295},
        {"u_wrap", 4}, {"u_wrap", -1}, {"v_wrap", 99}, {"v_wrap", 1e9},
    }
    for _, case in ipairs(cases) do
        local key, value = case[1], case[2]
        expect_error(string.format("Invalid %s supplied to render.render_target: %.14g.", key, value), color_target, key, value)
    end
    -- Sizes are checked before they are cut to 16 bits.
    expect_error("Render target (type BUFFER_TYPE_COLOR_BIT) of width 65537 and height 4 is greater than max supported texture size",
                 color_target, "width", 65537)
    expect_error("Render target (type BUFFER_TYPE_COLOR_BIT) of width 4 and height -1 is greater than max supported texture size",
                 color_target, "height", -1)

    -- Every value of the tables is taken.
    for _, format in ipairs({render.FORMAT_LUMINANCE, render.FORMAT_RGB, render.FORMAT_RGBA, 1, 4, 5, 24}) do
        render.delete_render_target(color_target("format", format))
    end
    for filter = 1, 6 do
        render.delete_render_target(color_target("min_filter", filter))
    end
    for _, key in ipairs({"u_wrap", "v_wrap"}) do
        for wrap = 0, 3 do
            render.delete_render_target(color_target(key, wrap))
        end
    end

    local target = color_target("mag_filter", render.FILTER_NEAREST)
    expect_error("Render target of width 70000 and height 4 is greater than max supported texture size",
                 render.set_render_target_size, target, 70000, 4)
    expect_error("Render target of width 4 and height -1 is greater than max supported texture size",
                 render.set_render_target_size, target, 4, -1)
    assert(render.get_render_target_width(target, COLOR) == 4)
    expect_error("Unknown buffer type supplied to render.set_render_target: 8.",
                 render.set_render_target, target, {transient = {render.BUFFER_DEPTH_BIT, 8}})
    expect_error("Unknown buffer type supplied to render.set_render_target: -1.",
                 render.set_render_target, target, {transient = {-1}})
    render.delete_render_target(target)
end

function init(self)
    -- Keys are matched by the known name's first characters.
    self.target = render.render_target("target", {
        [COLOR] = {formatting = render.FORMAT_RGBA, width = 16, height = 8, min_filter = render.FILTER_NEAREST,
                   mag_filter = render.FILTER_NEAREST, u_wrap = render.WRAP_REPEAT, v_wrap = render.WRAP_CLAMP_TO_EDGE},
        [DEPTH] = {format = render.FORMAT_DEPTH, width = 16, height = 8},
    })
    assert(type(self.target) == "userdata")
    assert(render.get_render_target_width(self.target, COLOR) == 16)
    assert(render.get_render_target_height(self.target, COLOR) == 8)
    render.set_render_target_size(self.target, 32, 4)
    assert(render.get_render_target_width(self.target, COLOR) == 32)
    assert(render.get_render_target_height(self.target, COLOR) == 4)

    local one = {format = render.FORMAT_RGBA, width = 4, height = 4}
    expect_error("Unknown key supplied to render.rendertarget: depth. Available keys are: format, width, height, min_filter, mag_filter, u_wrap, v_wrap.",
                 render.render_target, {[COLOR] = {format = render.FORMAT_RGBA, width = 4, height = 4, depth = 1}})
    expect_error("The only valid format for depth buffers is FORMAT_DEPTH.",
                 render.render_target, {[DEPTH] = {format = render.FORMAT_RGBA, width = 8, height = 8}})
    expect_error("The only valid format for stencil buffers is FORMAT_STENCIL.",
                 render.render_target, {[STENCIL] = {format = render.FORMAT_DEPTH, width = 8, height = 8}})
    expect_error("Required parameter key not found: 'format'", render.render_target, {[COLOR] = {width = 4, height = 4}})
    expect_error("Required parameter key not found: 'height'", render.render_target, {[COLOR] = {format = 3, width = 4}})
    expect_error("Render target (type BUFFER_TYPE_COLOR_BIT) of width 20000 and height 4 is greater than max supported texture size",
                 render.render_target, {[COLOR] = {format = render.FORMAT_RGBA, width = 20000, height = 4}})
    expect_error("Unknown buffer type supplied to render.render_target: 3.", render.render_target, {[3] = one})
    expect_error("Unknown buffer type supplied to render.render_target: color.", render.render_target, {color = one})
    -- Without a table first, the table is looked for second.
    expect_error("bad argument #2 to '?' (table expected, got no value)", render.render_target)
    expect_error("bad argument #2 to '?' (table expected, got no value)", render.render_target, "name")
    expect_error("Render target does not have a texture for the specified buffer type.", render.enable_texture, 0, self.target, DEPTH)
    expect_error("Unknown buffer type supplied to render.get_render_target_width.", render.get_render_target_width, self.target, 3)
    check_ranges()
end

function update(self)
    render.set_render_target(self.target, {transient = {DEPTH}})
    render.clear({[COLOR] = vmath.vector4(1, 0, 0, 1), [DEPTH] = 1})
    render.set_render_target(nil)
    render.set_render_target(0)
    render.enable_render_target(self.target)
    render.disable_render_target()
    render.enable_texture(7, self.target, COLOR)
    render.disable_texture(7)
    expect_error("Expected a table of buffer types as 'transient' in render.set_render_target but got number.",
                 render.set_render_target, self.target, {transient = 2})
    expect_error("bad argument #2 to '?' (table expected, got number)", render.set_render_target, self.target, 2)
    -- Deleted once the commands above have run. The first frame makes a new
    -- one for the second, which deletes it for good: nothing else would.
    render.delete_render_target(self.target)
    render.delete_render_target(self.target)
    if not self.replaced then
        self.replaced = true
        self.target = render.render_target({[COLOR] = {format = render.FORMAT_RGB, width = 2, height = 2}})
    end
end
