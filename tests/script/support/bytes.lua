-- Byte helpers for the Lua tests that build binary data by hand; load with
-- dofile("support/bytes.lua") from the test's directory.

local bytes = {}

-- The CRC-32 of PNG chunks and gzip trailers (reflected, polynomial 0xedb88320).
function bytes.crc32(s)
    local crc = 0xffffffff
    for i = 1, #s do
        crc = bit.bxor(crc, s:byte(i))
        for _ = 1, 8 do
            local mask = -bit.band(crc, 1)
            crc = bit.bxor(bit.rshift(crc, 1), bit.band(0xedb88320, mask))
        end
    end
    return bit.bnot(crc)
end

function bytes.u32be(v)
    return string.char(bit.band(bit.rshift(v, 24), 0xff), bit.band(bit.rshift(v, 16), 0xff),
                       bit.band(bit.rshift(v, 8), 0xff), bit.band(v, 0xff))
end

function bytes.u32le(v)
    return string.char(bit.band(v, 0xff), bit.band(bit.rshift(v, 8), 0xff),
                       bit.band(bit.rshift(v, 16), 0xff), bit.band(bit.rshift(v, 24), 0xff))
end

return bytes
