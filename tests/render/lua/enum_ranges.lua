-- Enumerations and sizes outside their tables are Lua errors naming the
-- argument and the value; nothing reaches the device and the frames go on.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local COLOR = render.BUFFER_COLOR_BIT

local function color_target(key, value)
    local params = {format = render.FORMAT_RGBA, width = 4, height = 4}
    params[key] = value
    return render.render_target({[COLOR] = params})
end

function init(self)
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

    self.target = color_target("mag_filter", render.FILTER_NEAREST)
    expect_error("Render target of width 70000 and height 4 is greater than max supported texture size",
                 render.set_render_target_size, self.target, 70000, 4)
    expect_error("Render target of width 4 and height -1 is greater than max supported texture size",
                 render.set_render_target_size, self.target, 4, -1)
    assert(render.get_render_target_width(self.target, COLOR) == 4)
    expect_error("Unknown buffer type supplied to render.set_render_target: 8.",
                 render.set_render_target, self.target, {transient = {render.BUFFER_DEPTH_BIT, 8}})
    expect_error("Unknown buffer type supplied to render.set_render_target: -1.",
                 render.set_render_target, self.target, {transient = {-1}})
    self.frames = 0
end

function update(self)
    render.set_render_target(self.target, {transient = {render.BUFFER_DEPTH_BIT}})
    render.clear({[COLOR] = vmath.vector4(0, 1, 0, 1)})
    render.set_render_target(nil)
    self.frames = self.frames + 1
end
