-- The table image writer as scripts meet it: msg.post writes a message
-- without a descriptor into a 2048-byte buffer as a table image.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
    return err
end

-- No socket of this name exists: a table the writer accepts gets as far as
-- the post itself, which fails with the bus error.
local receiver = "no_such_socket:/object"
local function post(message)
    msg.post(receiver, "table_image_test", message)
end
local POSTED = "Could not send message"

local accepted = {
    {},
    { a = 1 },
    { 1, "a", true, false },
    { [-3] = "negative", [0] = "zero", [4294967295] = "highest", [-4294967295] = "lowest", [-0.0] = "minus zero" },
    { v3 = vmath.vector3(1, 2, 3), v4 = vmath.vector4(1, 2, 3, 4), q = vmath.quat(), m = vmath.matrix4() },
    { h = hash("enemy"), u = msg.url("main:/level/enemy#body") },
    { nested = { deeper = { deepest = { 1, 2, 3 } } } },
    { text = string.rep("x", 2000) },
}
for _, message in ipairs(accepted) do
    expect_error(POSTED, post, message)
end

-- A table shared by two keys is no cycle.
local shared = { 1 }
expect_error(POSTED, post, { a = shared, b = shared })

local refused = {
    { "unsupported value type in table: function", { f = print } },
    { "unsupported value type in table: thread", { c = coroutine.create(print) } },
    { "unsupported value type in table: userdata", { v = vmath.vector({ 1, 2 }) } },
    { "unsupported value type in table: userdata", { p = newproxy() } },
    { "unsupported value type in table: cdata", { c = require("ffi").new("int", 1) } },
    { "keys in table must be of type number or string (found boolean)", { [true] = 1 } },
    { "keys in table must be of type number or string (found table)", { [{}] = 1 } },
    { "index out of bounds, max is 4294967295", { [4294967296] = 1 } },
    { "index out of bounds, max is 4294967295", { [-4294967296] = 1 } },
    -- A fraction would be cut off and the key merged with its whole neighbour.
    { "number keys in table must be whole numbers (found 1.5 at element #", { [1] = "one", [1.5] = "one and a half" } },
    { "number keys in table must be whole numbers (found -0.25 at element #1)", { [-0.25] = 1 } },
    { "buffer (2040 bytes) too small for table, exceeded at '" .. string.rep("x", 40), { s = string.rep("x", 3000) } },
    { "buffer (2040 bytes) too small for table, exceeded at key for element #", (function()
        local t = {}
        for i = 1, 400 do t[i] = true end
        return t
    end)() },
}
for _, case in ipairs(refused) do
    expect_error(case[1], post, case[2])
end

-- The error names the calling script's position.
local err = expect_error("unsupported value type in table: function", post, { f = print })
assert(string.find(err, "^[^:]*table.lua:%d+: unsupported value type in table: function$"), err)

-- Cycles are refused at any depth instead of recursing until the buffer ends.
local cycle = {}
cycle.self = cycle
expect_error("table contains itself (a cycle at element #1)", post, cycle)
local outer = { inner = {} }
outer.inner.back = { outer }
expect_error("table contains itself (a cycle at element #1)", post, outer)

-- The error left the Lua state usable: a good table still gets to the post.
expect_error(POSTED, post, { after = "errors" })
