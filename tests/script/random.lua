-- The engine's math.random: a 32-bit LCG owned by the script context.

-- Seed 0: the first step gives ((2531011 >> 16) & 0x7fff) / 32768.
assert(math.random() == 38 / 32768)

local function expect_error(text, f)
    local ok, err = pcall(f)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

expect_error("bad argument #1 to 'random' (interval is empty)", function() math.random(0) end)
expect_error("bad argument #1 to 'random' (interval is empty)", function() math.random(-3) end)
expect_error("bad argument #2 to 'random' (interval is empty)", function() math.random(5, 4) end)
expect_error("wrong number of arguments", function() math.random(1, 2, 3) end)
expect_error("bad argument #1 to 'random' (number expected, got string)", function() math.random("x") end)
expect_error("bad argument #1 to 'randomseed' (number expected, got no value)", function() math.randomseed() end)

-- The error names the caller's position.
local ok, err = pcall(function() math.random(1, 2, 3) end)
assert(not ok and string.find(err, "^[^:]*random.lua:%d+: wrong number of arguments$"), err)

for _ = 1, 100 do
    assert(math.random(5, 5) == 5)
    local r = math.random()
    assert(r >= 0 and r < 1)
    local n = math.random(10)
    assert(n >= 1 and n <= 10 and n == math.floor(n))
    local m = math.random(-3, 3)
    assert(m >= -3 and m <= 3 and m == math.floor(m))
end

-- The widest interval must not overflow.
local wide = math.random(-2147483647, 2147483647)
assert(wide >= -2147483647 and wide <= 2147483647)

math.randomseed(7)
local a, b = math.random(), math.random(100)
math.randomseed(7)
assert(math.random() == a and math.random(100) == b)

-- Seeds are 32 bits: 2^32 + 7 starts the same sequence as 7.
math.randomseed(4294967296 + 7)
assert(math.random() == a)

-- The same step sequence from a known seed, computed here independently.
local function lcg(seed)
    seed = (seed * 214013 + 2531011) % 4294967296
    return seed, math.floor(seed / 65536) % 32768
end
math.randomseed(12345)
local seed = 12345
for _ = 1, 20 do
    local value
    seed, value = lcg(seed)
    assert(math.random() == value / 32768)
end

assert(type(__random_seed) == "userdata")
assert(math.mod == math.fmod)
