-- print and pprint as functions; their log output is checked by the C++ tests.

assert(print(1, nil, "x") == nil)
assert(select("#", print()) == 0)
pprint({ a = 1, b = { "x" } }, 2, "three")
pprint()

-- A userdata whose __tostring returns no string.
local bad = newproxy(true)
getmetatable(bad).__tostring = function() return {} end
local function expect_tostring_error(f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok and string.find(err, "'tostring' must return a string to 'print'", 1, true), err)
end
expect_tostring_error(print, bad)
expect_tostring_error(print, 1, bad)
expect_tostring_error(pprint, bad)
expect_tostring_error(pprint, { k = bad })
expect_tostring_error(pprint, { [bad] = 1 })

-- A cycle terminates.
local t = {}
t.self = t
t.list = { t, { t } }
pprint(t)

-- Printing uses the current global tostring.
local calls = 0
local original = tostring
tostring = function(v) calls = calls + 1 return original(v) end
print(1, 2, 3)
tostring = original
assert(calls == 3)
