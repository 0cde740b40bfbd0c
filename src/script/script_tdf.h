// Data-definition messages to and from Lua tables. A message built from a
// table is relocatable: its strings and repeated arrays follow the struct in
// the same buffer, and every pointer slot holds the distance in bytes from the
// message start (the outermost struct) to its target, nested structs included.
// tnTDF::RebasePointers turns such a message into pointers in place.
#ifndef TN_SCRIPT_SCRIPT_TDF_H
#define TN_SCRIPT_SCRIPT_TDF_H

#include <stdint.h>
#include <lua.hpp>

namespace tnTDF { struct MessageDesc; }

namespace tnScript
{
    // Replaces the generic conversion of one descriptor's structs. Pushes one
    // value and answers 0, or answers non-zero having pushed nothing.
    typedef int (*MessageDecoder)(lua_State* L, const tnTDF::MessageDesc* desc, const char* data);

    // Writes the table at index into buffer as a relocatable message and
    // returns the bytes used (struct and data area). Raises a Lua error for a
    // buffer smaller than the struct, a missing required or repeated field, a
    // value of the wrong type, or data that does not fit.
    uint32_t MessageFromTable(lua_State* L, const tnTDF::MessageDesc* desc, char* buffer, uint32_t buffer_size, int index);

    // Pushes the table of a struct (or the value of its registered decoder).
    // With pointers_are_offsets, pointer slots hold distances from data as
    // MessageFromTable writes them; distances inside the struct mean none.
    void PushMessageTable(lua_State* L, const tnTDF::MessageDesc* desc, const char* data, bool pointers_are_offsets);

    // Adds or replaces the decoder of a descriptor. Main thread only.
    void RegisterMessageDecoder(const tnTDF::MessageDesc* desc, MessageDecoder decoder);

    // Writes the default of every field of the struct at message that has one
    // (nested messages recursively); default texts go to the data area at
    // cursor, measured from message. Returns the cursor after them; raises
    // "Message data doesn't fit" when they pass end.
    char* WriteMessageDefaults(lua_State* L, const tnTDF::MessageDesc* desc, char* message, char* cursor, char* end);
}

#endif
