-- zlib.inflate and zlib.deflate: round trips, gzip input and failures.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local bytes = dofile("support/bytes.lua")
local crc32, u32le = bytes.crc32, bytes.u32le

-- A 1 MB string of mixed content: compressible runs and pseudo-random bytes.
math.randomseed(11)
local parts = {}
for i = 1, 1024 do
    if i % 4 == 0 then
        parts[i] = string.rep(string.char(i % 256), 1024)
    else
        local bytes = {}
        for j = 1, 1024 do
            bytes[j] = math.random(0, 255)
        end
        parts[i] = string.char(unpack(bytes))
    end
end
local big = table.concat(parts)
assert(#big == 1024 * 1024)

local packed = zlib.deflate(big)
assert(#packed < #big)
-- A zlib header (CM 8) with a valid check value.
assert(packed:byte(1) % 16 == 8 and (packed:byte(1) * 256 + packed:byte(2)) % 31 == 0)
assert(zlib.inflate(packed) == big)

for _, s in ipairs({ "", "a", "hello hello hello", "a\0b\0c", string.rep("x", 100000) }) do
    assert(zlib.inflate(zlib.deflate(s)) == s, s)
end

-- gzip streams are detected from their header: the raw deflate data of a
-- zlib stream wrapped in a gzip header and trailer.
local text = "gzip wrapped text " .. string.rep("abc", 50)
local stream = zlib.deflate(text)
local raw = stream:sub(3, -5)
local gzip = "\31\139\8\0\0\0\0\0\0\3" .. raw .. u32le(crc32(text)) .. u32le(#text)
assert(zlib.inflate(gzip) == text)
-- Its check value is verified.
local bad_crc = "\31\139\8\0\0\0\0\0\0\3" .. raw .. u32le(bit.bxor(crc32(text), 1)) .. u32le(#text)
expect_error("Failed to inflate buffer (-3)", zlib.inflate, bad_crc)

-- Truncated, empty and foreign data.
expect_error("Failed to inflate buffer (-3)", zlib.inflate, packed:sub(1, #packed - 5))
expect_error("Failed to inflate buffer (-3)", zlib.inflate, packed:sub(1, 1000))
expect_error("Failed to inflate buffer (-3)", zlib.inflate, "")
expect_error("Failed to inflate buffer (-3)", zlib.inflate, "not compressed at all")

expect_error("string expected", zlib.inflate, {})
expect_error("string expected", zlib.deflate)
