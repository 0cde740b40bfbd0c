-- The hash type and the globals hash, hash_to_hex and hashmd5.

local function expect_error(text, f)
    local ok, err = pcall(f)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

-- Known values.
assert(hash_to_hex(hash("abc")) == "a6a0c9c608477507")
assert(hash_to_hex(hash("")) == "0000000000000000")
assert(hashmd5("abc") == "900150983cd24fb0d6963f7d28e17f72")
assert(hashmd5("") == "d41d8cd98f00b204e9800998ecf8427e")
-- hashmd5 digests every byte; hash stops at the first zero byte.
assert(hashmd5("a\0b") ~= hashmd5("a"))
assert(hash("a\0b") == hash("a"))
-- Numbers convert to their text.
assert(hash(12) == hash("12"))
assert(hashmd5(12) == hashmd5("12"))

-- Interning: one userdata per value.
local a1, a2 = hash("a"), hash("a")
assert(type(a1) == "userdata")
assert(rawequal(a1, a2))
assert(a1 == a2 and a1 ~= hash("b"))
local t = { [a1] = "found" }
assert(t[a2] == "found")
assert(rawequal(hash(a1), a1))

-- Text forms.
assert(tostring(hash("abc")) == "hash: [abc]")
assert(hash("abc") .. "!" == "[abc]!")
assert("id=" .. hash("abc") == "id=[abc]")
assert(1 .. hash("abc") == "1[abc]")
assert(hash("a") .. hash("b") == "[a][b]")
-- Texts longer than the reverse-hash limit are never recorded.
local long = hash(string.rep("x", 1025))
assert(string.find(tostring(long), "^hash: %[%d+ %(unknown%)%]$"), tostring(long))
assert(string.find(long .. "", "^%[%d+ %(unknown%)%]$"), long .. "")
-- A long recorded text is cut to 63 characters.
local text60 = string.rep("y", 60)
assert(tostring(hash(text60)) == "hash: [" .. string.rep("y", 63 - #"hash: ["))
assert(#tostring(hash(text60)) == 63)
-- The concatenation is not cut.
assert(hash(text60) .. "" == "[" .. text60 .. "]")

-- The metatable.
local mt = debug.getmetatable(hash("a"))
assert(mt.hash == hash)
assert(getmetatable(hash("a")) == mt)
assert(type(mt.__eq) == "function" and type(mt.__tostring) == "function" and type(mt.__concat) == "function")

-- Errors.
expect_error("bad argument #1 to 'hash_to_hex' (hash expected, got string)", function() hash_to_hex("abc") end)
expect_error("bad argument #1 to 'hash_to_hex' (hash expected, got no value)", function() hash_to_hex() end)
expect_error("bad argument #1 to 'hash' (string expected, got table)", function() hash({}) end)
expect_error("bad argument #1 to 'hash' (string expected, got no value)", function() hash() end)
expect_error("bad argument #1 to 'hashmd5' (string expected, got nil)", function() hashmd5(nil) end)
expect_error("string expected, got table", function() return hash("a") .. {} end)
expect_error("string expected, got table", function() return {} .. hash("a") end)
expect_error("string expected, got nil", function() return hash("a") .. nil end)

-- Different types never compare equal.
assert(hash("a") ~= "a")
assert(hash("a") ~= newproxy(true))

-- Interning holds past the initial room of 256 values.
local kept = {}
for i = 1, 1000 do
    kept[i] = hash("grow" .. i)
end
for i = 1, 1000 do
    assert(rawequal(kept[i], hash("grow" .. i)))
end
