-- json.decode: values, parse errors, conversion errors and the nesting bound.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
    return err
end

local function same(a, b)
    if type(a) ~= type(b) then
        return false
    end
    if type(a) ~= "table" then
        return a == b
    end
    for k, v in pairs(a) do
        if not same(v, b[k]) then
            return false
        end
    end
    for k in pairs(b) do
        if a[k] == nil then
            return false
        end
    end
    return true
end

-- Values. Blanks, commas and colons only separate, and anything after the
-- first value is ignored.
local cases = {
    { "1e5", 1e5 },
    { "-0.5", -0.5 },
    { " 42 ", 42 },
    { "true", true },
    { "false", false },
    { '"text"', "text" },
    { '""', "" },
    { "[]", {} },
    { "{}", {} },
    { "[1,2,3]", { 1, 2, 3 } },
    { "[1 2 3]", { 1, 2, 3 } },
    { '{"a":1,"b":[true,false],"c":{"d":"e"}}', { a = 1, b = { true, false }, c = { d = "e" } } },
    { '{"a" 1}', { a = 1 } },
    { '{"a":1,"a":2}', { a = 2 } },
    { '{"1":"x", 1:"y"}', { ["1"] = "x", [1] = "y" } },
    { "1 2", 1 },
    { '[1,2] garbage', { 1, 2 } },
    { '"\\u00e9"', "\195\169" },
    { '"\\ud83d\\ude00"', "\237\160\189\237\184\128" },
    { '"a\\nb\\t\\"\\\\\\/"', 'a\nb\t"\\/' },
    { '"a\\u0000b"', "a\0b" },
    { '[[["deep"]]]', { { { "deep" } } } },
}
for _, c in ipairs(cases) do
    local value = json.decode(c[1])
    assert(same(value, c[2]), c[1])
end

-- null is nil, as a value and inside arrays (a hole).
assert(json.decode("null") == nil)
assert(select("#", json.decode("null")) == 1)
local holes = json.decode("[1,null,3]")
assert(holes[1] == 1 and holes[2] == nil and holes[3] == 3)

-- Parse failures carry the text and the parser result; a text that holds no
-- value fails with the result 0.
local parse_errors = {
    { "[1,2", "Failed to parse json '[1,2' (-2)." },
    { "", "Failed to parse json '' (0)." },
    { "  \n ", "Failed to parse json '  \n ' (0)." },
    { "[1}", "Failed to parse json '[1}' (-1)." },
    { "]", "Failed to parse json ']' (-1)." },
    { '"open', "Failed to parse json '\"open' (-2)." },
    { '"\\x"', "Failed to parse json '\"\\x\"' (-1)." },
}
for _, c in ipairs(parse_errors) do
    expect_error(c[2], json.decode, c[1])
end

-- Conversion failures.
local conversion_errors = {
    { "12abc", "Invalid JSON primitive: 12abc" },
    { "abc", "Invalid JSON primitive: abc" },
    { "[1, nul]", "Invalid JSON primitive: nul" },
    { "True", "Invalid JSON primitive: True" },
    { '{"a"}', 'Incomplete JSON object: {"a"}' },
    { '{"a":1,"b"}', 'Incomplete JSON object: {"a":1,"b"}' },
    { "{null:1}", "table index is nil" },
    { "{nan:1}", "table index is NaN" },
}
for _, c in ipairs(conversion_errors) do
    expect_error(c[2], json.decode, c[1])
end

-- The error is raised at the caller.
local err = expect_error("Invalid JSON primitive: x", function() local v = json.decode("x"); return v end)
assert(string.find(err, "json.lua:%d+: Invalid JSON primitive: x$"), err)

-- Conversion messages are cut to 127 characters.
local long = string.rep("z", 300)
err = expect_error("Invalid JSON primitive: zzz", json.decode, long)
assert(#string.match(err, "Invalid JSON primitive: z+$") == 127, err)

-- Nesting: 128 levels convert, the 129th is refused with a clear error,
-- mixed objects and arrays alike.
local function nested(open, close, levels, inner)
    return string.rep(open, levels) .. inner .. string.rep(close, levels)
end
local deepest = json.decode(nested("[", "]", 128, "7"))
for _ = 1, 127 do
    deepest = deepest[1]
end
assert(deepest[1] == 7)
expect_error("JSON nested deeper than 128 levels. Failed to parse json '[[[", json.decode, nested("[", "]", 129, "7"))
expect_error("JSON nested deeper than 128 levels.", json.decode, nested('{"k":[', "]}", 65, "1"))
local mixed = json.decode(nested('{"k":[', "]}", 64, "1"))
for _ = 1, 63 do
    mixed = mixed.k[1]
end
assert(mixed.k[1] == 1)
-- Far deeper texts fail the same way, never by exhausting the stack.
expect_error("JSON nested deeper than 128 levels.", json.decode, string.rep("[", 100000))
-- A syntax error before the bound is reported as such.
expect_error("Failed to parse json '[}", json.decode, "[}" .. string.rep("[", 200))
err = expect_error("(-1).", json.decode, "[}" .. string.rep("[", 200))
assert(not string.find(err, "nested", 1, true), err)
-- Brackets inside strings do not nest.
assert(json.decode(nested("[", "]", 128, '"' .. string.rep("[", 200) .. '"')) ~= nil)

-- Arguments: numbers convert to their text, anything else is refused.
assert(json.decode(5) == 5)
expect_error("string expected", json.decode, {})
expect_error("string expected", json.decode)
