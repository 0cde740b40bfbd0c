// The Lua table image: written in version 3 straight into the caller's
// buffer, read in versions 0 to 3 from untrusted bytes with every piece
// checked against the extent before it is touched.
#include "script/script_table.h"

#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/math/vmath.h"

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"

namespace tnScript
{
    // The first byte of an entry says how its key is stored. The second byte is the value's own
    // Lua type number, so the LUA_T constants are part of the image format as well. A negative key
    // has its own tag because only the magnitude is stored: -5 becomes tag 64 followed by 5.
    enum KeyType
    {
        KEY_TYPE_NUMBER          = 3,
        KEY_TYPE_STRING          = 4,
        KEY_TYPE_NEGATIVE_NUMBER = 64,
    };

    // Written as one byte after the LUA_TUSERDATA tag to select the payload layout. These numbers
    // are part of stored images, so renumbering them would make existing data read back as another
    // type.
    enum UserDataSubtype
    {
        SUBTYPE_VECTOR3 = 0,
        SUBTYPE_VECTOR4 = 1,
        SUBTYPE_QUAT    = 2,
        SUBTYPE_MATRIX4 = 3,
        SUBTYPE_HASH    = 4,
        SUBTYPE_URL     = 5,
    };

    // The count at the head of a table is 16 bits wide, so this is the largest count that field
    // can hold.
    static const uint32_t MAX_TABLE_ENTRIES = 65535;
    // Key magnitudes are stored in 32 bits with the sign carried by the key tag, so version 3
    // covers whole keys from -4294967295 to 4294967295.
    static const uint32_t MAX_NUMBER_KEY = 4294967295u;
    // The read trace is a ring of this many characters. Buffers that receive it as text need one
    // more for the terminator.
    static const uint32_t TRACE_SIZE = 128;
    static const uint32_t READ_ERROR_SIZE = 512;
    static const uint32_t WRITE_ERROR_SIZE = 1024;
    // Every entry of every version takes at least this many bytes: two tags,
    // a one-byte key and a boolean.
    static const uint32_t MIN_ENTRY_SIZE = 4;
    // Fixed by the format. The assertion on the record keeps a change in the struct's size from
    // silently changing what is written and read.
    static const uint32_t URL_SIZE = 32;
    static_assert(sizeof(tnMessage::URL) == URL_SIZE, "url payload is the 32-byte record");

    // Type tags as RegisterLuaType stores them.
    static const uint32_t VECTOR3_TYPE = tnHashBufferNoReverse32("vector3", 7);
    static const uint32_t VECTOR4_TYPE = tnHashBufferNoReverse32("vector4", 7);
    // The number passed with each name is its length without the terminator and has to be changed
    // together with the name.
    static const uint32_t QUAT_TYPE = tnHashBufferNoReverse32("quat", 4);
    static const uint32_t MATRIX4_TYPE = tnHashBufferNoReverse32("matrix4", 7);
    static const uint32_t HASH_TYPE = tnHashBufferNoReverse32("hash", 4);
    static const uint32_t URL_TYPE = tnHashBufferNoReverse32("url", 3);

    // Raises text prefixed by the calling script's position.
    [[noreturn]] static void RaiseText(lua_State* L, const char* text)
    {
        luaL_where(L, 1);
        lua_pushstring(L, text);
        lua_concat(L, 2);
        // lua_error does not return to its caller, and the marker after it lets the compiler
        // accept the noreturn promise. Callers rely on that promise: several switch branches end
        // in a raise and have no return value.
        lua_error(L);
        __builtin_unreachable();
    }

    // The attribute lets the compiler check the arguments from the fourth on against the format.
    // The size argument picks the message limit, and longer text is cut off there rather than
    // refused.
    [[noreturn]] __attribute__((format(printf, 3, 4)))
    static void RaiseFormat(lua_State* L, uint32_t size, const char* format, ...)
    {
        char text[WRITE_ERROR_SIZE];
        // The limit is chosen by the caller while the array is fixed, so a new error size above
        // WRITE_ERROR_SIZE needs a larger array too.
        TN_ASSERT(size <= sizeof(text));
        va_list args;
        va_start(args, format);
        vsnprintf(text, size, format, args);
        va_end(args);
        // The text lives on the C stack, but lua_pushstring copies it into Lua before the error
        // unwinds this frame.
        RaiseText(L, text);
    }

    static inline uint32_t PaddingAt(const char* image_start, const char* cursor)
    {
        // Negating the offset and keeping its low two bits gives the distance to the next multiple
        // of four. Offset 13 gives 3 and lands on 16, while offset 16 gives 0. Reader and writer
        // both use this, so their padding agrees.
        return (uint32_t)(-(uintptr_t)(cursor - image_start)) & 3;
    }

    // Copied byte by byte because strings and booleans leave the cursor at odd offsets. The value
    // keeps the byte order of the machine.
    static inline void WriteU16(char* cursor, uint16_t value) { memcpy(cursor, &value, sizeof(value)); }
    static inline void WriteU32(char* cursor, uint32_t value) { memcpy(cursor, &value, sizeof(value)); }

    // ---- Writing ----

    struct TableWriter
    {
        lua_State*  m_L;
        // Start of the whole image, header included, even while a nested table is being written.
        // Padding is measured from here, not from the start of the nested table.
        const char* m_ImageStart;
        // Number of valid entries in m_Path. WriteTable raises it on entry and lowers it on its
        // normal exit. An error leaves it raised, which does no harm because the writer is a local
        // of SerializeTable and is dropped with it.
        uint32_t    m_Depth;
        // The tables from the root to the one being written, to refuse cycles.
        const void* m_Path[TABLE_IMAGE_MAX_DEPTH];
    };

    // Maps the userdata to its stored subtype, or -1 if it can't be stored. Both the type hash and
    // the matching accessor have to agree, because WriteUserDataPayload later dereferences the
    // accessor's result without checking it again.
    static int GetUserDataSubtype(lua_State* L, int index)
    {
        uint32_t type_hash = GetLuaTypeHash(L, index);
        if (type_hash == 0)
            return -1;
        if (type_hash == VECTOR3_TYPE && AsVector3(L, index))
            return SUBTYPE_VECTOR3;
        if (type_hash == VECTOR4_TYPE && AsVector4(L, index))
            return SUBTYPE_VECTOR4;
        if (type_hash == QUAT_TYPE && AsQuat(L, index))
            return SUBTYPE_QUAT;
        if (type_hash == MATRIX4_TYPE && AsMatrix4(L, index))
            return SUBTYPE_MATRIX4;
        if (type_hash == HASH_TYPE && IsHashValue(L, index))
            return SUBTYPE_HASH;
        if (type_hash == URL_TYPE && IsURLValue(L, index))
            return SUBTYPE_URL;
        return -1;
    }

    // Has to match the bytes WriteUserDataPayload copies and the amounts ReadValue consumes.
    // Whatever is not listed counts as a URL, so callers must have turned away the -1 of
    // GetUserDataSubtype first.
    static uint32_t UserDataPayloadSize(int subtype)
    {
        switch (subtype)
        {
            case SUBTYPE_VECTOR3: return 12;
            case SUBTYPE_VECTOR4: return 16;
            case SUBTYPE_QUAT:    return 16;
            case SUBTYPE_MATRIX4: return 64;
            case SUBTYPE_HASH:    return 8;
            default:              return URL_SIZE;
        }
    }

    // Expects a subtype obtained from GetUserDataSubtype for the same value, and room for
    // UserDataPayloadSize bytes. It makes no checks of its own. Components go through a plain
    // float array, so the stored layout does not depend on that of the math classes.
    static void WriteUserDataPayload(lua_State* L, int index, int subtype, char* cursor)
    {
        float f[16];
        switch (subtype)
        {
            case SUBTYPE_VECTOR3:
            {
                const tnVMath::Vector3* v = AsVector3(L, index);
                f[0] = v->getX(); f[1] = v->getY(); f[2] = v->getZ();
                memcpy(cursor, f, 12);
                break;
            }
            case SUBTYPE_VECTOR4:
            {
                const tnVMath::Vector4* v = AsVector4(L, index);
                f[0] = v->getX(); f[1] = v->getY(); f[2] = v->getZ(); f[3] = v->getW();
                memcpy(cursor, f, 16);
                break;
            }
            case SUBTYPE_QUAT:
            {
                const tnVMath::Quat* q = AsQuat(L, index);
                f[0] = q->getX(); f[1] = q->getY(); f[2] = q->getZ(); f[3] = q->getW();
                memcpy(cursor, f, 16);
                break;
            }
            case SUBTYPE_MATRIX4:
            {
                const tnVMath::Matrix4* m = AsMatrix4(L, index);
                for (int c = 0; c < 4; ++c)
                {
                    // Stored column after column: column 3, row 1 goes to f[13]. ReadValue
                    // rebuilds the matrix with setCol in the same order.
                    for (int r = 0; r < 4; ++r)
                        f[c * 4 + r] = m->getElem(c, r);
                }
                memcpy(cursor, f, 64);
                break;
            }
            case SUBTYPE_HASH:
            {
                tnHash64 hash = ArgHash(L, index);
                // The cursor is a multiple of four from the image start but not necessarily of
                // eight, so the 64-bit value is copied instead of assigned through a pointer.
                memcpy(cursor, &hash, sizeof(hash));
                break;
            }
            default:
            {
                tnMessage::URL url = *ArgURL(L, index);
                memcpy(cursor, &url, URL_SIZE);
                break;
            }
        }
    }

    // Declared ahead because WriteValue and WriteTable call each other for nested tables.
    static uint32_t WriteTable(TableWriter* writer, char* buffer, uint32_t room, int index);

    // Writes the value on top of the stack; returns the bytes used.
    static uint32_t WriteValue(TableWriter* writer, char* cursor, uint32_t room, uint32_t left, int key_type, int value_type,
                               uint32_t entry)
    {
        // Here left is the space from the cursor on and limits every write, while room is the size
        // given to the enclosing table and serves only the error text.
        lua_State* L = writer->m_L;
        switch (value_type)
        {
            case LUA_TBOOLEAN:
            {
                if (left < 1)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at value (%s) for element #%d",
                                (int)room, lua_typename(L, key_type), (int)entry);
                *cursor = lua_toboolean(L, -1) ? 1 : 0;
                return 1;
            }
            case LUA_TNUMBER:
            {
                // With the cursor at offset 15 from the image start, one zero byte is written, the
                // double begins at 16 and 9 is returned. Padding and double are checked together
                // before either is written.
                uint32_t padding = PaddingAt(writer->m_ImageStart, cursor);
                if (left < padding + sizeof(double))
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at value (%s) for element #%d",
                                (int)room, lua_typename(L, key_type), (int)entry);
                // Padding is zeroed so that leftovers from the caller's buffer do not end up in
                // the image.
                memset(cursor, 0, padding);
                double value = lua_tonumber(L, -1);
                memcpy(cursor + padding, &value, sizeof(value));
                return padding + sizeof(double);
            }
            case LUA_TSTRING:
            {
                size_t length;
                const char* text = lua_tolstring(L, -1, &length);
                // The test for four bytes has to come first, since left - 4 would wrap to a huge
                // number otherwise. Comparing the length with the remainder also avoids an
                // overflow from adding four to it.
                if (left < 4 || length > left - 4)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at '%s' for element #%d",
                                (int)room, text, (int)entry);
                // The explicit length lets strings contain zero bytes, and no terminator is
                // stored.
                WriteU32(cursor, (uint32_t)length);
                memcpy(cursor + 4, text, length);
                return 4 + (uint32_t)length;
            }
            case LUA_TTABLE:
            {
                const void* table = lua_topointer(L, -1);
                // Only the ancestors of the current entry are compared. A table reached twice by
                // separate branches is therefore legal and is written out twice, coming back as
                // two independent tables.
                for (uint32_t i = 0; i < writer->m_Depth; ++i)
                {
                    if (writer->m_Path[i] == table)
                        RaiseFormat(L, WRITE_ERROR_SIZE, "table contains itself (a cycle at element #%d)", (int)entry);
                }
                // This test keeps the m_Path store at the start of WriteTable within its array.
                // The root takes level 0, so the limit counts the root as well, just as it does in
                // ReadTable.
                if (writer->m_Depth >= TABLE_IMAGE_MAX_DEPTH)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "table nested too deeply, %d levels is max", (int)TABLE_IMAGE_MAX_DEPTH);
                // The nested table gets the remaining space as its own room. It is on top of the
                // stack now, and its absolute index stays valid while WriteTable pushes more.
                return WriteTable(writer, cursor, left, lua_gettop(L));
            }
            case LUA_TUSERDATA:
            {
                int subtype = GetUserDataSubtype(L, -1);
                if (subtype < 0)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "unsupported value type in table: %s", "userdata");
                if (left < 1)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at value (%s) for element #%d",
                                (int)room, lua_typename(L, key_type), (int)entry);
                *cursor = (char)subtype;
                // Padding starts after the subtype byte. With the cursor at offset 14, the subtype
                // sits at 14, one zero at 15 and the payload at 16, so a vector3 uses 1 + 1 + 12 =
                // 14 bytes.
                uint32_t padding = PaddingAt(writer->m_ImageStart, cursor + 1);
                uint32_t payload = UserDataPayloadSize(subtype);
                if (left - 1 < padding + payload)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at value (%s) for element #%d",
                                (int)room, lua_typename(L, key_type), (int)entry);
                memset(cursor + 1, 0, padding);
                WriteUserDataPayload(L, -1, subtype, cursor + 1 + padding);
                return 1 + padding + payload;
            }
            default:
                // Functions, threads and light userdata end up here. The whole call fails rather
                // than leaving the entry out.
                RaiseFormat(L, WRITE_ERROR_SIZE, "unsupported value type in table: %s", lua_typename(L, value_type));
        }
    }

    // Writes the table at the absolute index into room bytes; returns its size.
    static uint32_t WriteTable(TableWriter* writer, char* buffer, uint32_t room, int index)
    {
        lua_State* L = writer->m_L;
        luaL_checktype(L, index, LUA_TTABLE);
        // Two bytes are needed for the count even if the table is empty. Together with the checks
        // before each write this keeps used from exceeding room, so the unsigned subtractions room
        // - used below cannot wrap.
        if (room < 2)
            RaiseText(L, "table too large");
        // Each level needs three slots: the copy of the table, the key and the value. Every nested
        // call reserves its own.
        luaL_checkstack(L, 3, "table nested too deeply");

        writer->m_Path[writer->m_Depth++] = lua_topointer(L, index);
        lua_pushvalue(L, index);
        int table = lua_gettop(L);
        // The count is known only after the walk, so its two bytes are skipped here and filled in
        // at the end.
        uint32_t used = 2;
        uint32_t count = 0;
        lua_pushnil(L);
        while (lua_next(L, table))
        {
            // Tested before counting, so exactly 65535 entries pass and the next one raises.
            // Without it the 16-bit count would wrap.
            if (count == MAX_TABLE_ENTRIES)
                RaiseFormat(L, WRITE_ERROR_SIZE, "too many values in table, %d is max", (int)MAX_TABLE_ENTRIES);
            uint32_t entry = ++count;

            // The type is tested before any conversion. lua_tolstring would turn a number key into
            // a string in place and confuse the following lua_next, so each key is read only by
            // the call that matches its type.
            int key_type = lua_type(L, -2);
            if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER)
                RaiseFormat(L, WRITE_ERROR_SIZE, "keys in table must be of type number or string (found %s)", lua_typename(L, key_type));
            if (room - used < 2)
                RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at key for element #%d",
                            (int)room, (int)entry);

            char* cursor = buffer + used;
            int value_type = lua_type(L, -1);
            if (key_type == LUA_TSTRING)
            {
                cursor[0] = KEY_TYPE_STRING;
                cursor[1] = (char)value_type;
                used += 2;
                size_t length;
                const char* key = lua_tolstring(L, -2, &length);
                uint32_t left = room - used;
                if (left < 4 || length > left - 4)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for table, exceeded at '%s' for element #%d",
                                (int)room, key, (int)entry);
                WriteU32(cursor + 2, (uint32_t)length);
                // Two tag bytes and four length bytes come before the text, so the key "ab" takes
                // eight bytes in all.
                memcpy(cursor + 6, key, length);
                used += 4 + (uint32_t)length;
            }
            else
            {
                double key = lua_tonumber(L, -2);
                // -0 is not below 0, so it is written as a plain number key.
                cursor[0] = key >= 0 ? KEY_TYPE_NUMBER : KEY_TYPE_NEGATIVE_NUMBER;
                cursor[1] = (char)value_type;
                used += 2;
                if (room - used < 4)
                    RaiseText(L, "table too large");
                double magnitude = fabs(key);
                // An infinite key is refused here too. Past this point the magnitude fits in 32
                // bits, and once the whole-number test has passed, the cast below is exact.
                if (magnitude > (double)MAX_NUMBER_KEY)
                    RaiseFormat(L, WRITE_ERROR_SIZE, "index out of bounds, max is %u", MAX_NUMBER_KEY);
                // A fraction would be lost and the key merged with its whole neighbour.
                if (magnitude != floor(magnitude))
                    RaiseFormat(L, WRITE_ERROR_SIZE, "number keys in table must be whole numbers (found %.14g at element #%d)",
                                key, (int)entry);
                WriteU32(cursor + 2, (uint32_t)magnitude);
                used += 4;
            }

            // WriteValue returns the bytes it used including any padding, so the next entry starts
            // right behind them. There is no padding between entries themselves.
            used += WriteValue(writer, buffer + used, room, room - used, key_type, value_type, entry);
            // Drops the value but leaves the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        --writer->m_Depth;
        // If an error was raised on the way, this line is not reached and the buffer holds a
        // partial image that must not be used.
        WriteU16(buffer, (uint16_t)count);
        return used;
    }

    // Writes the header and then the table at the index, nested tables included, and returns the
    // total number of bytes with the header. Problems are raised as Lua errors, so it has to run
    // where Lua can catch them.
    uint32_t SerializeTable(lua_State* L, char* buffer, uint32_t buffer_size, int index)
    {
        int top = lua_gettop(L);
        // WriteTable needs an absolute index because it pushes onto the stack. With three values
        // on it, -1 becomes 3. Pseudo-indices are left as they are.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = top + index + 1;
        // Equality is refused as well, since a header alone leaves no space for the table.
        if (buffer_size <= TABLE_IMAGE_HEADER_SIZE)
            RaiseFormat(L, WRITE_ERROR_SIZE, "buffer (%d bytes) too small for header (%zu bytes)", (int)buffer_size,
                        (size_t)TABLE_IMAGE_HEADER_SIZE);

        WriteU32(buffer, TABLE_IMAGE_MAGIC);
        WriteU32(buffer + 4, TABLE_IMAGE_VERSION);
        TableWriter writer;
        writer.m_L = L;
        writer.m_ImageStart = buffer;
        writer.m_Depth = 0;
        uint32_t size = WriteTable(&writer, buffer + TABLE_IMAGE_HEADER_SIZE, buffer_size - TABLE_IMAGE_HEADER_SIZE, index);
        TN_ASSERT(top == lua_gettop(L));
        return size + TABLE_IMAGE_HEADER_SIZE;
    }

    // ---- Reading ----

    struct TableReader
    {
        lua_State*  m_L;
        // The base for padding, the header included where there is one, exactly as on the writing
        // side.
        const char* m_ImageStart;
        // One past the last readable byte. Reading functions keep the cursor at or below it.
        const char* m_End;
        // Bytes from the root table to the end, without the header. It sets the preallocation
        // budget and appears in error texts.
        uint32_t    m_Extent;
        uint32_t    m_Version;
        // Entries that may still be preallocated: a lying count must not
        // reserve more slots than the image could hold entries.
        uint32_t    m_PreallocBudget;
        // Characters added in total, not the number held. Taken modulo TRACE_SIZE it gives the
        // next slot to overwrite.
        uint32_t    m_TraceCount;
        char        m_Trace[TRACE_SIZE];
    };

    // Records what kind of piece is being read, so that an error can show the path that led to it.
    // Once the ring is full, the oldest character is overwritten.
    static inline void Trace(TableReader* reader, char c)
    {
        reader->m_Trace[reader->m_TraceCount++ % TRACE_SIZE] = c;
    }

    static inline void Trace(TableReader* reader, char a, char b)
    {
        Trace(reader, a);
        Trace(reader, b);
    }

    // "{%d|" with the count; formatted by hand, as it runs for every table.
    static inline void TraceCount(TableReader* reader, uint32_t count)
    {
        // The count comes from a 16-bit field, so five digits are the most that occur.
        char digits[8];
        uint32_t n = 0;
        // The digits come out lowest first and are therefore emitted backwards below. Testing at
        // the end makes a count of zero print as one digit.
        do
        {
            digits[n++] = (char)('0' + count % 10);
            count /= 10;
        } while (count);
        Trace(reader, '{');
        while (n)
            Trace(reader, digits[--n]);
        Trace(reader, '|');
    }

    // The last characters added, oldest first.
    static const char* TraceText(const TableReader* reader, char* out)
    {
        // After 130 characters, n is 128 and first is 2, so the copy starts at slot 2 and wraps
        // around to slots 0 and 1. The output needs TRACE_SIZE + 1 bytes.
        uint32_t n = reader->m_TraceCount < TRACE_SIZE ? reader->m_TraceCount : TRACE_SIZE;
        uint32_t first = reader->m_TraceCount - n;
        for (uint32_t i = 0; i < n; ++i)
            out[i] = reader->m_Trace[(first + i) % TRACE_SIZE];
        out[n] = 0;
        return out;
    }

    static inline uint32_t BytesLeft(const TableReader* reader, const char* cursor)
    {
        // Valid only while the cursor has not passed m_End, as a negative distance would turn into
        // a huge unsigned one. That is why pieces are checked before the cursor moves over them.
        return (uint32_t)(reader->m_End - cursor);
    }

    // A piece of piece_size bytes at cursor would end beyond the extent.
    [[noreturn]] static void RaiseOutOfBuffer(TableReader* reader, const char* piece, uint32_t count, uint32_t depth,
                                              const char* cursor, uint32_t piece_size)
    {
        // Addresses only, never dereferenced: the piece may end past the buffer.
        uintptr_t after = (uintptr_t)cursor + piece_size;
        int out_of_bounds;
        if (strcmp(piece, "table header") == 0 || strcmp(piece, "key-value tags") == 0)
            out_of_bounds = (int)(reader->m_End - cursor) + 2;
        else
            out_of_bounds = (int)((intptr_t)(uintptr_t)reader->m_End - (intptr_t)after);
        char trace[TRACE_SIZE + 1];
        RaiseFormat(reader->m_L, READ_ERROR_SIZE,
                    "Reading outside of buffer after %s element #%d (depth: #%d) [BufStart: %p, Cursor: %p, End: %p, BufSize: %lu, Bytes OOB: %d].\n'%s'",
                    piece, (int)count, (int)depth, (const void*)reader->m_ImageStart, (const void*)after, (const void*)reader->m_End,
                    (unsigned long)reader->m_Extent, out_of_bounds, TraceText(reader, trace));
    }

    static inline void CheckPiece(TableReader* reader, const char* piece, uint32_t count, uint32_t depth, const char* cursor,
                                  uint32_t piece_size)
    {
        // The size is compared with what is left instead of forming an end pointer, which could
        // point outside the buffer.
        if (TN_LIKELY(piece_size <= BytesLeft(reader, cursor)))
            return;
        RaiseOutOfBuffer(reader, piece, count, depth, cursor, piece_size);
    }

    // Pushes the string at cursor; returns the position after it.
    static const char* ReadString(TableReader* reader, const char* cursor, uint32_t count)
    {
        lua_State* L = reader->m_L;
        uint32_t left = BytesLeft(reader, cursor);
        char trace[TRACE_SIZE + 1];
        if (reader->m_Version < 2)
        {
            // Versions 0 and 1 end strings with a zero byte. The search is limited to the bytes
            // left, so a missing terminator is reported instead of being looked for beyond the
            // image.
            const char* terminator = (const char*)memchr(cursor, 0, left);
            if (!terminator)
                RaiseFormat(L, READ_ERROR_SIZE,
                            "Reading outside of buffer at element #%d (string): wanted to read: %d bytes left: %d [BufStart: %p, BufSize: %lu]\n'%s'",
                            (int)count, (int)((int64_t)left + 1 > INT_MAX ? INT_MAX : left + 1), (int)left,
                            (const void*)reader->m_ImageStart, (unsigned long)reader->m_Extent, TraceText(reader, trace));
            lua_pushlstring(L, cursor, (size_t)(terminator - cursor));
            return terminator + 1;
        }

        // Versions 2 and 3 store a 32-bit length. It starts at zero so that the error text has a
        // defined value when fewer than four bytes remain.
        uint32_t length = 0;
        if (left >= 4)
            memcpy(&length, cursor, sizeof(length));
        if (left < 4 || length > left - 4)
        {
            // Widened before adding, because a length near the 32-bit maximum would wrap to a
            // small number. The result is then capped to fit the int in the message.
            int64_t wanted = (int64_t)length + 4;
            RaiseFormat(L, READ_ERROR_SIZE,
                        "Reading outside of buffer at element #%d (string) [value_len=%lu]: wanted to read: %d bytes left: %d [BufStart: %p, BufSize: %lu]\n'%s'",
                        (int)count, (unsigned long)length, (int)(wanted > INT_MAX ? INT_MAX : wanted), (int)left,
                        (const void*)reader->m_ImageStart, (unsigned long)reader->m_Extent, TraceText(reader, trace));
        }
        lua_pushlstring(L, cursor + 4, length);
        return cursor + 4 + length;
    }

    // Skips to the next 4-multiple from the image start.
    static inline const char* Align(TableReader* reader, const char* cursor, const char* piece, uint32_t count, uint32_t depth,
                                    uint32_t piece_size)
    {
        uint32_t padding = PaddingAt(reader->m_ImageStart, cursor);
        // Padding and piece are checked in one go. At offset 21 a number needs 3 + 8 = 11 bytes
        // and is then read at 24. A piece size of 0 covers the padding only, leaving the caller to
        // check the payload.
        CheckPiece(reader, piece, count, depth, cursor, padding + piece_size);
        const char* buffer = cursor + padding;
        // Padding is relative to the image start, so this holds only if the caller's buffer itself
        // begins at an address divisible by four.
        TN_ASSERT((((intptr_t) buffer) & 3) == 0);
        return buffer;
    }

    static inline void ReadFloats(const char* cursor, float* out, uint32_t n)
    {
        memcpy(out, cursor, n * sizeof(float));
    }

    static const char* ReadTable(TableReader* reader, const char* cursor, uint32_t depth);

    // Pushes the value of an entry; returns the position after it.
    static const char* ReadValue(TableReader* reader, const char* cursor, uint32_t count, uint32_t depth, uint32_t entry_index,
                                 int key_type, int value_type)
    {
        // Each branch leaves exactly one new value on the stack or raises. ReadTable depends on
        // that when it addresses the table by a relative index.
        lua_State* L = reader->m_L;
        switch (value_type)
        {
            case LUA_TBOOLEAN:
            {
                Trace(reader, 'V', 'B');
                CheckPiece(reader, "value bool", count, depth, cursor, 1);
                lua_pushboolean(L, *cursor != 0);
                return cursor + 1;
            }
            case LUA_TNUMBER:
            {
                Trace(reader, 'V', 'N');
                cursor = Align(reader, cursor, "value number", count, depth, sizeof(double));
                double value;
                // The position is guaranteed to be a multiple of four only, which is too little
                // for a direct double access on some processors.
                memcpy(&value, cursor, sizeof(value));
                lua_pushnumber(L, value);
                return cursor + sizeof(double);
            }
            case LUA_TSTRING:
            {
                Trace(reader, 'V', 'S');
                return ReadString(reader, cursor, count);
            }
            case LUA_TTABLE:
            {
                // Depth grows by one for each nested table, and ReadTable refuses it at the limit,
                // so nested input cannot exhaust the C stack by unlimited recursion.
                return ReadTable(reader, cursor, depth + 1);
            }
            case LUA_TUSERDATA:
            {
                Trace(reader, 'V', 'U');
                CheckPiece(reader, "descriptor for udata", count, depth, cursor, 1);
                // The cast keeps bytes above 127 from becoming negative subtypes, so they reach
                // the default branch and are reported with the trace.
                int subtype = (uint8_t)*cursor++;
                cursor = Align(reader, cursor, "descriptor for udata", count, depth, 0);
                float f[16];
                switch (subtype)
                {
                    case SUBTYPE_VECTOR3:
                        Trace(reader, 'V', '3');
                        CheckPiece(reader, "udata vec3", count, depth, cursor, 12);
                        ReadFloats(cursor, f, 3);
                        PushVector3Value(L, tnVMath::Vector3(f[0], f[1], f[2]));
                        return cursor + 12;
                    case SUBTYPE_VECTOR4:
                        Trace(reader, 'V', '4');
                        CheckPiece(reader, "udata vec4", count, depth, cursor, 16);
                        ReadFloats(cursor, f, 4);
                        PushVector4Value(L, tnVMath::Vector4(f[0], f[1], f[2], f[3]));
                        return cursor + 16;
                    case SUBTYPE_QUAT:
                        Trace(reader, 'Q', '4');
                        CheckPiece(reader, "udata quat", count, depth, cursor, 16);
                        ReadFloats(cursor, f, 4);
                        PushQuatValue(L, tnVMath::Quat(f[0], f[1], f[2], f[3]));
                        return cursor + 16;
                    case SUBTYPE_MATRIX4:
                    {
                        Trace(reader, 'M', '4');
                        CheckPiece(reader, "udata mat4", count, depth, cursor, 64);
                        ReadFloats(cursor, f, 16);
                        tnVMath::Matrix4 m;
                        // Every four floats form one column, matching the order in
                        // WriteUserDataPayload.
                        for (int c = 0; c < 4; ++c)
                            m.setCol(c, tnVMath::Vector4(f[c * 4 + 0], f[c * 4 + 1], f[c * 4 + 2], f[c * 4 + 3]));
                        PushMatrix4Value(L, m);
                        return cursor + 64;
                    }
                    case SUBTYPE_HASH:
                    {
                        Trace(reader, 'H');
                        CheckPiece(reader, "udata hash", count, depth, cursor, 8);
                        tnHash64 hash;
                        memcpy(&hash, cursor, sizeof(hash));
                        PushHashValue(L, hash);
                        return cursor + 8;
                    }
                    case SUBTYPE_URL:
                    {
                        Trace(reader, 'U');
                        Trace(reader, 'R', 'L');
                        CheckPiece(reader, "udata url", count, depth, cursor, URL_SIZE);
                        tnMessage::URL url;
                        memcpy(&url, cursor, URL_SIZE);
                        // Whatever the image holds in this field is replaced before the URL
                        // reaches Lua.
                        url._reserved = 0;
                        PushURLValue(L, url);
                        return cursor + URL_SIZE;
                    }
                    default:
                    {
                        char trace[TRACE_SIZE + 1];
                        RaiseFormat(L, READ_ERROR_SIZE, "Table contains invalid UserData subtype (%s) at element #%d: %s",
                                    lua_typename(L, key_type), (int)entry_index, TraceText(reader, trace));
                    }
                }
            }
            default:
            {
                char trace[TRACE_SIZE + 1];
                RaiseFormat(L, READ_ERROR_SIZE, "Table contains invalid type (%s) at element #%d: %s", lua_typename(L, key_type),
                            (int)entry_index, TraceText(reader, trace));
            }
        }
    }

    // Reads the number key at cursor into *out_key; returns the position after it.
    static const char* ReadNumberKey(TableReader* reader, const char* cursor, uint32_t count, uint32_t depth, int key_type,
                                     double* out_key)
    {
        lua_State* L = reader->m_L;
        uint32_t version = reader->m_Version;
        // Negative keys exist only in version 3. In an older image their tag is an error, not a
        // positive key.
        bool allowed = key_type == KEY_TYPE_NUMBER || (version == 3 && key_type == KEY_TYPE_NEGATIVE_NUMBER);
        if (!allowed)
            RaiseFormat(L, READ_ERROR_SIZE, "Unknown key type %d", key_type);

        if (version == 0)
        {
            // Version 0 stores number keys as plain 16-bit values, from 0 to 65535.
            CheckPiece(reader, "key number", count, depth, cursor, 2);
            uint16_t key;
            memcpy(&key, cursor, sizeof(key));
            *out_key = key;
            return cursor + 2;
        }
        if (version == 3)
        {
            CheckPiece(reader, "key number", count, depth, cursor, 4);
            uint32_t key;
            memcpy(&key, cursor, sizeof(key));
            *out_key = key_type == KEY_TYPE_NEGATIVE_NUMBER ? -(double)key : (double)key;
            return cursor + 4;
        }
        // Versions 1 and 2: 7 bits a byte, least significant first, at most 32 bits.
        uint32_t key = 0;
        for (uint32_t n = 0;; ++n)
        {
            // Five groups of seven bits are enough for a 32-bit key. Stopping here also keeps the
            // shift below from reaching the width of the type.
            if (n == 5)
                RaiseText(L, "Invalid number encoding");
            CheckPiece(reader, "key number", count, depth, cursor, 1);
            uint8_t byte = (uint8_t)*cursor++;
            // The high bit says that another byte follows. The bytes 0xAC 0x02 give 44 + (2 << 7)
            // = 300.
            key |= (uint32_t)(byte & 0x7f) << (7 * n);
            if (!(byte & 0x80))
                break;
        }
        *out_key = key;
        return cursor;
    }

    // Pushes the new table and returns the position after its last entry, calling itself through
    // ReadValue for nested tables. The shared reader carries the remaining preallocation budget
    // and the trace across all levels.
    static const char* ReadTable(TableReader* reader, const char* cursor, uint32_t depth)
    {
        lua_State* L = reader->m_L;
        if (depth >= TABLE_IMAGE_MAX_DEPTH)
            RaiseFormat(L, READ_ERROR_SIZE, "Table nested too deeply (depth: #%d), %d levels is max", (int)depth,
                        (int)TABLE_IMAGE_MAX_DEPTH);
        CheckPiece(reader, "table header", 0, depth, cursor, 2);
        uint16_t count;
        memcpy(&count, cursor, sizeof(count));
        cursor += 2;

        TraceCount(reader, count);

        // Three slots cover the table, a key and a value. The check is repeated at each level
        // because the outer levels keep theirs occupied.
        luaL_checkstack(L, 3, "table nested too deeply");
        // With an extent of 4000 bytes the budget is 1000. A table claiming 65535 entries gets
        // 1000 slots and leaves none for those inside it. Tables can still grow beyond their
        // reservation, so a spent budget costs speed and not correctness.
        uint32_t prealloc = count < reader->m_PreallocBudget ? count : reader->m_PreallocBudget;
        reader->m_PreallocBudget -= prealloc;
        // Number keys first suggest an array.
        bool array = BytesLeft(reader, cursor) > 0 && *cursor == KEY_TYPE_NUMBER;
        // The peek at the first key tag only chooses between the array and hash parts. A wrong
        // guess changes how memory is laid out, not the contents.
        lua_createtable(L, array ? (int)prealloc : 0, array ? 0 : (int)prealloc);

        for (uint32_t i = 0; i < count; ++i)
        {
            // Checked anew for every entry, so a count larger than the data ends in an error when
            // the bytes run out.
            CheckPiece(reader, "key-value tags", count, depth, cursor, 2);
            int key_type = (uint8_t)cursor[0];
            int value_type = (uint8_t)cursor[1];
            cursor += 2;

            if (key_type == KEY_TYPE_STRING)
            {
                Trace(reader, 'K', 'S');
                cursor = ReadString(reader, cursor, count);
                cursor = ReadValue(reader, cursor, count, depth, i, LUA_TSTRING, value_type);
                // The raw store takes the key and value off the stack and leaves the table on top
                // for the next entry. If a key occurs twice in the image, the later entry wins.
                lua_rawset(L, -3);
            }
            else if (key_type == KEY_TYPE_NUMBER || key_type == KEY_TYPE_NEGATIVE_NUMBER)
            {
                Trace(reader, 'K', 'N');
                double key;
                cursor = ReadNumberKey(reader, cursor, count, depth, key_type, &key);
                cursor = ReadValue(reader, cursor, count, depth, i, LUA_TNUMBER, value_type);
                // lua_rawseti takes an int, so keys outside that range, such as 4294967295, go the
                // longer way as a pushed number.
                if (key >= (double)INT_MIN && key <= (double)INT_MAX)
                {
                    lua_rawseti(L, -2, (int)key);
                }
                else
                {
                    lua_pushnumber(L, key);
                    // The value was pushed first, but lua_rawset expects the key below it, so the
                    // number is moved underneath.
                    lua_insert(L, -2);
                    lua_rawset(L, -3);
                }
            }
            else
            {
                RaiseFormat(L, READ_ERROR_SIZE, "Unknown key type %d", key_type);
            }
        }
        Trace(reader, '}');
        return cursor;
    }

    // Pushes one table on success and raises a Lua error otherwise. Strings are copied into Lua,
    // so the buffer is needed only during the call.
    void DeserializeTable(lua_State* L, const char* buffer, uint32_t buffer_size)
    {
        int top = lua_gettop(L);
        // Has to come before the magic and version are read, as both are taken from the buffer
        // without a further check.
        if (buffer_size < TABLE_IMAGE_HEADER_SIZE)
            RaiseFormat(L, READ_ERROR_SIZE, "Not enough data to read table header (buffer size: %u, header size: %lu)", buffer_size,
                        (unsigned long)TABLE_IMAGE_HEADER_SIZE);

        TableReader reader;
        reader.m_L = L;
        reader.m_ImageStart = buffer;
        uint32_t magic;
        memcpy(&magic, buffer, sizeof(magic));
        const char* table = buffer;
        if (magic == TABLE_IMAGE_MAGIC)
        {
            memcpy(&reader.m_Version, buffer + 4, sizeof(reader.m_Version));
            table = buffer + TABLE_IMAGE_HEADER_SIZE;
            reader.m_Extent = buffer_size - TABLE_IMAGE_HEADER_SIZE;
        }
        else
        {
            // Without the magic the data has no header: the table starts at the very first byte
            // and the whole buffer is its extent. A header may also name version 0, in which case
            // the same old encoding is read from behind the header.
            reader.m_Version = 0;
            reader.m_Extent = buffer_size;
        }
        // Rejected before any table data is touched, because the readers tell apart only the
        // versions up to the current one.
        if (reader.m_Version > TABLE_IMAGE_VERSION)
            RaiseFormat(L, READ_ERROR_SIZE, "Unsupported serialized table data: version = 0x%x (current = 0x%x)", reader.m_Version,
                        (unsigned)TABLE_IMAGE_VERSION);

        reader.m_End = table + reader.m_Extent;
        // No image of this extent can hold more entries than this, all nested tables together, so
        // a truthful image is preallocated in full.
        reader.m_PreallocBudget = reader.m_Extent / MIN_ENTRY_SIZE;
        reader.m_TraceCount = 0;
        // The returned position is not used, so bytes following the root table are ignored rather
        // than reported.
        ReadTable(&reader, table, 0);
        TN_ASSERT(top + 1 == lua_gettop(L));
    }
}
