// The Lua table image: the binary form of a Lua table ("HDTB", version 3),
// used for message payloads without a descriptor and for save files.
#ifndef TN_SCRIPT_SCRIPT_TABLE_H
#define TN_SCRIPT_SCRIPT_TABLE_H

#include <stdint.h>
#include <lua.hpp>

namespace tnScript
{
    enum
    {
        TABLE_IMAGE_MAGIC   = 0x42544448, // "HDTB" little-endian
        TABLE_IMAGE_VERSION = 3,
        TABLE_IMAGE_HEADER_SIZE = 8,
        // Nested tables deeper than this raise a Lua error, in both directions.
        TABLE_IMAGE_MAX_DEPTH = 256,
    };

    // Writes the table at index into buffer and returns the bytes written,
    // header included. Every failure is a Lua error.
    uint32_t SerializeTable(lua_State* L, char* buffer, uint32_t buffer_size, int index);

    // Pushes the table an image of versions 0-3 describes; the image is
    // untrusted and must start on a 4-byte boundary. Every failure is a Lua error.
    void     DeserializeTable(lua_State* L, const char* buffer, uint32_t buffer_size);
}

#endif
