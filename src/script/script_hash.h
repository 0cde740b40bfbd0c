// The Lua `hash` value type: 64-bit identifier hashes interned per script
// context (one userdata per distinct value while any is referenced), and the
// native readers and pushers every other script module uses for hash
// arguments and results.
#ifndef TN_SCRIPT_SCRIPT_HASH_H
#define TN_SCRIPT_SCRIPT_HASH_H

#include <stdint.h>
#include <lua.hpp>

#include "tlib/core/hash.h"

namespace tnScript
{
    // Creates the "hash" metatable and the globals hash, hash_to_hex and
    // hashmd5. Stack balanced. Opened by every context.
    void InitHashModule(lua_State* L);

    // Pushes the context's interned userdata for the value, creating it when
    // none is interned or the last one was collected.
    void PushHashValue(lua_State* L, tnHash64 value);

    // For many pushes in a row: the array of recently pushed values, pushed
    // (false, with nil pushed, when the state has none), and PushHashValue
    // that first looks in that array at the absolute stack index given (0:
    // none). The array only ever holds interned values, so one kept on the
    // stack past a change of the registry's still answers right.
    bool PushRecentHashArray(lua_State* L);
    void PushHashValueFrom(lua_State* L, int recent_index, tnHash64 value);

    // Forgets the interned userdata of the value. Userdata still held by
    // scripts stay valid (and equal to new ones of the same value).
    void ReleaseHashValue(lua_State* L, tnHash64 value);

    // The value of a hash argument; raises the standard type error otherwise.
    tnHash64 ArgHash(lua_State* L, int index);

    // A hash argument's value, or tnHashBuffer64 of all bytes of a string
    // argument (numbers are refused); raises "hash or string expected" otherwise.
    tnHash64 ArgHashOrString(lua_State* L, int index);

    bool IsHashValue(lua_State* L, int index);
    // The value of a hash value at index, or null for anything else.
    const tnHash64* ToHashValue(lua_State* L, int index);

    // For messages: a string argument copied (cut to the buffer), a hash by its
    // recorded text or its decimal value, anything else "<unknown>".
    // Returns buffer, always zero-terminated when size > 0.
    const char* DescribeHashOrString(lua_State* L, int index, char* buffer, uint32_t size);
}

#endif
