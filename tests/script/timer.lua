-- The timer module as a script without an instance sees it: its constant,
-- argument checks, and the answers when there is no timer world.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local f = function() end

assert(timer.INVALID_TIMER_HANDLE == 4294967295)

-- Delays that are not >= 0 are refused before anything else, NaN included.
for _, delay in ipairs({ -1, -1e-300, -math.huge, 0 / 0 }) do
    expect_error("timer.delay does not support negative delay times", timer.delay, delay, false, f)
end

expect_error("number expected, got no value", timer.delay)
expect_error("number expected, got string", timer.delay, "soon", false, f)
expect_error("boolean expected, got number", timer.delay, 1, 1, f)
expect_error("function expected, got no value", timer.delay, 1, true)
expect_error("function expected, got string", timer.delay, 1, true, "f")
expect_error("number expected, got no value", timer.cancel)
expect_error("number expected, got string", timer.cancel, "h")

-- Without a script instance there is no timer world.
assert(timer.delay(0, false, f) == timer.INVALID_TIMER_HANDLE)
assert(timer.delay(-0.0, true, f) == timer.INVALID_TIMER_HANDLE)
assert(timer.cancel(0) == false)
assert(timer.cancel(timer.INVALID_TIMER_HANDLE) == false)
