-- image.load of PNG images written here: grey, grey+alpha, RGB and RGBA, with
-- and without premultiplied alpha, and data that does not decode.

local bytes = dofile("support/bytes.lua")
local crc32, u32be = bytes.crc32, bytes.u32be

local function chunk(kind, data)
    return u32be(#data) .. kind .. data .. u32be(crc32(kind .. data))
end

local COMPONENTS = { [0] = 1, [2] = 3, [4] = 2, [6] = 4 }

-- An 8-bit PNG of the given PNG colour type; pixel(x, y) returns the
-- components of a pixel. Rows are unfiltered.
local function png(width, height, colour_type, pixel)
    local rows = {}
    for y = 0, height - 1 do
        local row = { "\0" }
        for x = 0, width - 1 do
            row[#row + 1] = string.char(unpack(pixel(x, y)))
        end
        rows[#rows + 1] = table.concat(row)
    end
    local header = u32be(width) .. u32be(height) .. string.char(8, colour_type, 0, 0, 0)
    return "\137PNG\r\n\26\n" .. chunk("IHDR", header) .. chunk("IDAT", zlib.deflate(table.concat(rows)))
        .. chunk("IEND", "")
end

-- The pixel bytes the decoder should deliver, rows top to bottom.
local function expected_bytes(width, height, pixel, map)
    local out = {}
    for y = 0, height - 1 do
        for x = 0, width - 1 do
            out[#out + 1] = string.char(unpack(map(pixel(x, y))))
        end
    end
    return table.concat(out)
end

local function identity(p)
    return p
end

local function premultiplied(p)
    local a = p[4]
    return { bit.rshift(p[1] * a + 255, 8), bit.rshift(p[2] * a + 255, 8), bit.rshift(p[3] * a + 255, 8), a }
end

assert(image.TYPE_RGB == "rgb" and image.TYPE_RGBA == "rgba" and image.TYPE_LUMINANCE == "l")

local W, H = 5, 3
local function grey(x, y) return { (x * 40 + y) % 256 } end
local function grey_alpha(x, y) return { (x * 40 + y) % 256, (255 - x * 50) % 256 } end
local function rgb(x, y) return { x * 50, y * 100, 200 } end
local function rgba(x, y) return { 200, x * 60, y * 120, x * 60 + y } end

local cases = {
    -- PNG colour type, pixels, expected type, expected bytes per pixel, premultiply arguments, expected pixel map
    { 0, grey, "l", 1, {}, identity },
    { 4, grey_alpha, "l", 1, {}, function(p) return { p[1] } end },
    { 4, grey_alpha, "l", 1, { true }, function(p) return { p[1] } end },
    { 2, rgb, "rgb", 3, { true }, identity },
    { 6, rgba, "rgba", 4, {}, identity },
    { 6, rgba, "rgba", 4, { false }, identity },
    { 6, rgba, "rgba", 4, { true }, premultiplied },
    -- Only exactly two arguments ask for premultiplied alpha.
    { 6, rgba, "rgba", 4, { true, true }, identity },
}
for i, c in ipairs(cases) do
    local data = png(W, H, c[1], c[2])
    local img = image.load(data, unpack(c[5]))
    assert(img, "case " .. i)
    assert(img.width == W and img.height == H, "case " .. i)
    assert(img.type == c[3], "case " .. i .. ": " .. tostring(img.type))
    assert(#img.buffer == W * H * c[4], "case " .. i .. ": " .. #img.buffer)
    assert(img.buffer == expected_bytes(W, H, c[2], c[6]), "case " .. i)
end

-- A grey+alpha image gives one byte per pixel.
local big = image.load(png(64, 32, 4, grey_alpha))
assert(big.type == image.TYPE_LUMINANCE and #big.buffer == 64 * 32)
assert(big.buffer == expected_bytes(64, 32, grey_alpha, function(p) return { p[1] } end))

-- Data that does not decode gives nil.
for _, data in ipairs({ "", "not an image", png(W, H, 2, rgb):sub(1, 40) }) do
    assert(image.load(data) == nil)
end

local ok, err = pcall(image.load, 12)
assert(not ok and string.find(err, "string expected", 1, true), err)
ok, err = pcall(image.load)
assert(not ok and string.find(err, "string expected", 1, true), err)
