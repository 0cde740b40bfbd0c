// UTF-8 decoding and encoding for glyph strings, JSON and text input.
#ifndef TN_TLIB_CODEC_UTF8_H
#define TN_TLIB_CODEC_UTF8_H

#include <stdint.h>

namespace tnUtf8
{
    // Decodes the code point at *cursor and moves the cursor past the bytes
    // used. Returns 0 at a zero byte, leaving the cursor where it is. Malformed
    // input gives some value, never an error.
    uint32_t NextChar(const char** cursor);

    // Writes the low 16 bits of code_point as 1 to 3 bytes (out needs room for
    // 3, no terminator is written) and returns the count.
    uint32_t Encode(uint32_t code_point, char* out);
}

#endif
