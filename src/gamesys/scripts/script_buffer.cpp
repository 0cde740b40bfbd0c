// The `buffer` module. Every value a script reads or writes is checked
// against its stream's value count, and every buffer against its handle and
// guard words, so no script reaches memory outside a buffer.
#include "gamesys/scripts/script_buffer.h"

#include <float.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <cmath>

#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_buffer.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    static_assert(sizeof(LuaHBuffer) == 16, "a buffer value is 16 bytes");
    static_assert(sizeof(LuaBufferStream) == 64, "a stream value is 64 bytes");

    // These names are also the keys of the metatables: registration and the luaL_getmetatable
    // calls must use the same text. The first is the module's global name as well.
    static const char* const BUFFER_TYPE_NAME = "buffer";
    static const char* const STREAM_TYPE_NAME = "bufferstream";
    static const char* const INVALID_BUFFER = "The buffer handle is invalid";
    // Each piece of a buffer's text is cut to this many characters.
    static const uint32_t TEXT_PIECE_SIZE = 128;
    // The stream count is passed to tnBuffer::Create as a uint8_t, so 255 is the most it can
    // carry. It also sizes the stack arrays of create and copy_buffer.
    static const uint32_t MAX_STREAMS = 255;

    // Set by ScriptBufferRegister and compared in each user data check below, so registration has
    // to come before any use of the two types.
    static uint32_t g_BufferTypeHash = 0;
    static uint32_t g_StreamTypeHash = 0;
    // For the resource references of values that wrap buffer resources.
    static tnResource::HFactory g_Factory = 0;

    // Powers of two are exact as doubles, while INT64_MAX is not and would round up to 2^63. The
    // range tests therefore compare against these.
    static const double TWO_POW_63 = 9223372036854775808.0;
    static const double TWO_POW_64 = 18446744073709551616.0;

    // Truncates toward zero and clamps: -2.7 gives -2, 1e30 gives INT64_MAX and NaN gives 0. The
    // tests come before the cast because converting a double outside the target's range is
    // undefined in C++.
    int64_t NumberToInt64(lua_Number value)
    {
        if (value != value)
            return 0;
        const double t = std::trunc(value);
        if (t >= TWO_POW_63)
            return INT64_MAX;
        if (t < -TWO_POW_63)
            return INT64_MIN;
        return (int64_t)t;
    }

    // Wraps where NumberToInt64 clamps. The result is the truncated number modulo 2^64, from which
    // the setters keep the low bits: 300 stored in a uint8 stream becomes 300 - 256 = 44. NaN and
    // the infinities give 0.
    uint64_t NumberToBits64(lua_Number value)
    {
        if (!std::isfinite(value))
            return 0;
        const double t = std::trunc(value);
        // fmod is exact, so m is the magnitude's residue modulo 2^64.
        const double m = std::fmod(std::fabs(t), TWO_POW_64);
        // From 2^63 up the top bit is split off and put back as an integer, so the cast itself
        // stays below 2^63. For 2^63 + 2048 the cast sees 2048 and the constant restores the rest.
        const uint64_t bits = m >= TWO_POW_63 ? ((uint64_t)(m - TWO_POW_63) | 0x8000000000000000ULL) : (uint64_t)m;
        // Unsigned negation is the two's complement: for -1 the residue is 1 and 0 - 1 sets all 64
        // bits, which reads back as -1 in a signed stream of any width.
        return t < 0 ? 0 - bits : bits;
    }

    // Rounds as a double to float conversion would, but settles the finite values beyond FLT_MAX
    // by hand, since casting those is undefined in C++. Just above FLT_MAX they become FLT_MAX,
    // from the halfway point on infinity, with the sign kept. NaN and infinity go through the
    // plain cast.
    float NumberToFloat(lua_Number value)
    {
        // Halfway between FLT_MAX and 2^128: from here on the nearest float is infinity.
        static const double FLOAT_OVERFLOW = 340282356779733661637539395458142568448.0;
        const double magnitude = std::fabs(value);
        if (magnitude > FLT_MAX && std::isfinite(value))
            return (float)std::copysign(magnitude < FLOAT_OVERFLOW ? FLT_MAX : INFINITY, value);
        return (float)value;
    }

    // ---- values

    static inline uint64_t ValueIndex(uint64_t value_offset, uint32_t components, uint32_t stride)
    {
        // Turns a running value number into an array index, skipping the padding between elements.
        // The stride counts values, not bytes. With 3 components and a stride of 4, value 7 is
        // component 1 of element 2, at 2 * 4 + 1 = 9. The components must not be 0.
        return (value_offset / components) * stride + value_offset % components;
    }

    // The index is one made by ValueIndex. A Lua number is a double, so 64-bit integers beyond
    // 2^53 may come back rounded.
    template <typename T>
    static lua_Number GetValue(const void* data, uint64_t index)
    {
        return (lua_Number)((const T*)data)[index];
    }

    template <typename T>
    static void SetBits(void* data, uint64_t index, lua_Number value)
    {
        // Integer types keep the low bits of the number truncated toward zero.
        ((T*)data)[index] = (T)NumberToBits64(value);
    }

    static void SetFloat(void* data, uint64_t index, lua_Number value)
    {
        ((float*)data)[index] = NumberToFloat(value);
    }

    // Picks the accessor pair that a stream value then carries, so the type is examined once and
    // not at each access. Signed types read through their own type but write through the unsigned
    // type of the same width: -1 is stored in an int8 stream as 0xFF and read back as -1. For an
    // unknown type the outputs stay as they were.
    static bool GetAccessors(uint32_t type, BufferValueGetter* get, BufferValueSetter* set)
    {
        switch (type)
        {
            case tnBuffer::VALUE_TYPE_UINT8:   *get = GetValue<uint8_t>;  *set = SetBits<uint8_t>;  return true;
            case tnBuffer::VALUE_TYPE_UINT16:  *get = GetValue<uint16_t>; *set = SetBits<uint16_t>; return true;
            case tnBuffer::VALUE_TYPE_UINT32:  *get = GetValue<uint32_t>; *set = SetBits<uint32_t>; return true;
            case tnBuffer::VALUE_TYPE_UINT64:  *get = GetValue<uint64_t>; *set = SetBits<uint64_t>; return true;
            case tnBuffer::VALUE_TYPE_INT8:    *get = GetValue<int8_t>;   *set = SetBits<uint8_t>;  return true;
            case tnBuffer::VALUE_TYPE_INT16:   *get = GetValue<int16_t>;  *set = SetBits<uint16_t>; return true;
            case tnBuffer::VALUE_TYPE_INT32:   *get = GetValue<int32_t>;  *set = SetBits<uint32_t>; return true;
            case tnBuffer::VALUE_TYPE_INT64:   *get = GetValue<int64_t>;  *set = SetBits<uint64_t>; return true;
            case tnBuffer::VALUE_TYPE_FLOAT32: *get = GetValue<float>;    *set = SetFloat;          return true;
            default:                           return false;
        }
    }

    // Firsts and count are in values, without padding, and strides are in units of T. Nothing is
    // checked here: the caller has made sure that both ranges lie inside their streams and that
    // count and components are at least 1.
    template <typename T>
    static void CopyValuesOf(T* dst, uint32_t dst_stride, uint64_t dst_first, const T* src, uint32_t src_stride, uint64_t src_first,
                             uint32_t components, uint64_t count)
    {
        // Without padding on either side a value's number is its index, so one memmove does the
        // work, and it copes with overlapping ranges by itself.
        if (dst_stride == components && src_stride == components)
        {
            memmove(dst + dst_first, src + src_first, (size_t)count * sizeof(T));
            return;
        }
        const uint64_t d = ValueIndex(dst_first, components, dst_stride);
        const uint64_t s = ValueIndex(src_first, components, src_stride);
        // The addresses choose the direction. With the destination at or before the source, going
        // upward reads a value before the copy reaches its place: moving values 2 to 5 of a stream
        // to 0 writes 0 and 1 first, then 2 and 3, which have been read by then.
        if ((uintptr_t)(dst + d) <= (uintptr_t)(src + s))
        {
            // Element and component are counted separately so that the loop needs no division.
            // With 3 components, first value 7 starts at element 2, component 1, and after
            // component 2 the count moves on to element 3.
            uint64_t de = dst_first / components, dc = dst_first % components;
            uint64_t se = src_first / components, sc = src_first % components;
            for (uint64_t i = 0; i < count; ++i)
            {
                dst[de * dst_stride + dc] = src[se * src_stride + sc];
                if (++dc == components)
                {
                    dc = 0;
                    ++de;
                }
                if (++sc == components)
                {
                    sc = 0;
                    ++se;
                }
            }
            return;
        }
        // The destination lies after the source: from the last value back, so
        // that a range of the same stream is read before it is overwritten.
        const uint64_t dst_last = dst_first + count - 1, src_last = src_first + count - 1;
        // The last position exists because count is at least 1; with 0 the subtraction above would
        // wrap.
        uint64_t de = dst_last / components, dc = dst_last % components;
        uint64_t se = src_last / components, sc = src_last % components;
        for (uint64_t i = 0; i < count; ++i)
        {
            dst[de * dst_stride + dc] = src[se * src_stride + sc];
            // The test sees the component before it is decremented. At component 0 the unsigned
            // counter wraps and is then set to the last component of the element before. After the
            // final value the element number may wrap too, but it is not used again.
            if (dc-- == 0)
            {
                dc = components - 1;
                --de;
            }
            if (sc-- == 0)
            {
                sc = components - 1;
                --se;
            }
        }
    }

    // Chooses the copy by value width alone, so signed, unsigned and float streams of one width
    // share code. Floats move as 32-bit integers, which keeps their bit patterns, NaNs included.
    // Both streams must have the given type and component count, and the ranges must have been
    // checked.
    void CopyStreamValues(uint8_t* dst, uint32_t dst_stride, uint64_t dst_first, const uint8_t* src, uint32_t src_stride,
                          uint64_t src_first, uint32_t components, tnBuffer::ValueType type, uint64_t count)
    {
        // Both zeros must stop here: CopyValuesOf divides by components and takes count - 1.
        if (count == 0 || components == 0)
            return;
        switch (type)
        {
            case tnBuffer::VALUE_TYPE_UINT8:
            case tnBuffer::VALUE_TYPE_INT8:
                CopyValuesOf((uint8_t*)dst, dst_stride, dst_first, (const uint8_t*)src, src_stride, src_first, components, count);
                break;
            case tnBuffer::VALUE_TYPE_UINT16:
            case tnBuffer::VALUE_TYPE_INT16:
                CopyValuesOf((uint16_t*)dst, dst_stride, dst_first, (const uint16_t*)src, src_stride, src_first, components, count);
                break;
            case tnBuffer::VALUE_TYPE_UINT32:
            case tnBuffer::VALUE_TYPE_INT32:
            case tnBuffer::VALUE_TYPE_FLOAT32:
                CopyValuesOf((uint32_t*)dst, dst_stride, dst_first, (const uint32_t*)src, src_stride, src_first, components, count);
                break;
            case tnBuffer::VALUE_TYPE_UINT64:
            case tnBuffer::VALUE_TYPE_INT64:
                CopyValuesOf((uint64_t*)dst, dst_stride, dst_first, (const uint64_t*)src, src_stride, src_first, components, count);
                break;
        }
    }

    // ---- buffer values

    void PushBuffer(lua_State* L, const LuaHBuffer& buffer)
    {
        // The owner decides which field is filled and what Buffer_gc does later. A resource-owned
        // value takes over a reference that the caller already holds, since none is acquired here,
        // and a Lua-owned value takes over the buffer itself.
        LuaHBuffer* value = (LuaHBuffer*)lua_newuserdata(L, sizeof(LuaHBuffer));
        memset(value, 0, sizeof(*value));
        if (buffer.m_Owner == BUFFER_OWNER_RESOURCE)
            value->m_BufferRes = buffer.m_BufferRes;
        else
            value->m_Buffer = buffer.m_Buffer;
        value->m_Owner = buffer.m_Owner;
        // The metatable goes on last, when the fields are filled, so that __gc cannot meet a
        // half-made value.
        luaL_getmetatable(L, BUFFER_TYPE_NAME);
        lua_setmetatable(L, -2);
    }

    LuaHBuffer* ToBuffer(lua_State* L, int index)
    {
        return (LuaHBuffer*)tnScript::AsUserDataOfType(L, index, g_BufferTypeHash);
    }

    // For a resource the handle is read from the resource at each call, so a value follows its
    // resource when that gets another buffer. The result may be 0 or stale, and callers have to
    // check it.
    tnBuffer::BufferHandle UnpackBuffer(const LuaHBuffer& buffer)
    {
        if (buffer.m_Owner == BUFFER_OWNER_RESOURCE)
            return buffer.m_BufferRes ? buffer.m_BufferRes->m_Buffer : 0;
        return buffer.m_Buffer;
    }

    // Leaves through a Lua error unless the argument is a buffer value whose buffer still exists.
    // The check is repeated at each use because a script can keep a value longer than its buffer
    // lives.
    tnBuffer::BufferHandle CheckBufferArg(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            luaL_typerror(L, index, BUFFER_TYPE_NAME);
        LuaHBuffer* value = (LuaHBuffer*)tnScript::CheckUserDataOfType(L, index, g_BufferTypeHash, 0);
        const tnBuffer::BufferHandle buffer = UnpackBuffer(*value);
        if (!tnBuffer::IsBufferValid(buffer))
            luaL_error(L, "%s", INVALID_BUFFER);
        return buffer;
    }

    // Raises a Lua error unless the stream can still be used as it was made. Callers may then work
    // with the cached pointer, counts and stride directly, which is why functions that touch the
    // data start here.
    static LuaBufferStream* CheckStreamArg(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            luaL_typerror(L, index, STREAM_TYPE_NAME);
        LuaBufferStream* stream = (LuaBufferStream*)tnScript::CheckUserDataOfType(L, index, g_StreamTypeHash, 0);
        // The stream must still be where it was: a replaced buffer's handle
        // could come back (16-bit versions) naming another buffer.
        void* data = 0;
        uint32_t count = 0, components = 0, stride = 0;
        // GetStream comes first in the condition, so its outputs are compared only after it
        // succeeded.
        if (tnBuffer::GetStream(stream->m_Buffer, stream->m_Name, &data, &count, &components, &stride) != tnBuffer::RESULT_OK ||
            data != stream->m_Data || count != stream->m_Count || components != stream->m_Components || stride != stream->m_Stride)
            luaL_error(L, "%s", INVALID_BUFFER);
        return stream;
    }

    // A whole-number argument as a 64-bit integer.
    static int64_t ArgInt64(lua_State* L, int index)
    {
        // Fractions are cut off, NaN becomes 0 and huge numbers are clamped, so the callers can do
        // their range checks on an ordinary integer.
        return NumberToInt64(luaL_checknumber(L, index));
    }

    static const char* TypeName(uint32_t type)
    {
        return tnBuffer::GetValueTypeName((tnBuffer::ValueType)type);
    }

    // Cleans up by owner: a Lua-owned buffer is destroyed, a resource-owned one gives its
    // reference back, and with any other owner the buffer is left alone. The value is fetched with
    // ToBuffer and tested for null, not demanded with a Lua error, because this runs from the
    // collector.
    static int Buffer_gc(lua_State* L)
    {
        LuaHBuffer* value = ToBuffer(L, 1);
        if (!value || !tnBuffer::IsBufferValid(UnpackBuffer(*value)))
            return 0;
        if (value->m_Owner == BUFFER_OWNER_LUA)
            tnBuffer::Destroy(value->m_Buffer);
        else if (value->m_Owner == BUFFER_OWNER_RESOURCE && g_Factory)
            tnResource::Release(g_Factory, value->m_BufferRes);
        return 0;
    }

    // Counts elements, where the length of a stream counts values: with 4 elements of 3 components
    // the buffer's length is 4 and the stream's is 12.
    static int Buffer_len(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnBuffer::BufferHandle buffer = CheckBufferArg(L, 1);
        uint32_t count = 0;
        if (tnBuffer::GetCount(buffer, &count) != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("%s.%s could not get buffer length", BUFFER_TYPE_NAME, BUFFER_TYPE_NAME);
        lua_pushnumber(L, count);
        return 1;
    }

    static void AddPiece(luaL_Buffer* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void AddPiece(luaL_Buffer* text, const char* format, ...)
    {
        char piece[TEXT_PIECE_SIZE];
        va_list args;
        va_start(args, format);
        // vsnprintf cuts the text to the array, leaving 127 characters and the terminator, so a
        // long stream name shortens its own piece and not the whole text.
        vsnprintf(piece, sizeof(piece), format, args);
        va_end(args);
        luaL_addstring(text, piece);
    }

    // Checks the type but not the buffer, unlike CheckBufferArg, so that printing a value whose
    // buffer is gone gives "invalid" instead of raising an error.
    static int Buffer_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        LuaHBuffer* value = (LuaHBuffer*)tnScript::CheckUserDataOfType(L, 1, g_BufferTypeHash, 0);
        const tnBuffer::BufferHandle buffer = UnpackBuffer(*value);
        uint32_t count = 0, version = 0, stream_count = 0;
        if (tnBuffer::GetCount(buffer, &count) != tnBuffer::RESULT_OK)
        {
            lua_pushfstring(L, "%s.%s(invalid)", BUFFER_TYPE_NAME, BUFFER_TYPE_NAME);
            return 1;
        }
        tnBuffer::GetContentVersion(buffer, &version);
        tnBuffer::GetNumStreams(buffer, &stream_count);
        luaL_Buffer text;
        // While a luaL_Buffer is being filled it may keep pieces on the Lua stack, so the code up
        // to luaL_pushresult must leave the stack balanced.
        luaL_buffinit(L, &text);
        AddPiece(&text, "%s.%s(count = %u, version = %u", BUFFER_TYPE_NAME, BUFFER_TYPE_NAME, count, version);
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            tnHash64 name = 0;
            tnBuffer::ValueType type = tnBuffer::VALUE_TYPE_UINT8;
            uint32_t components = 0;
            tnBuffer::GetStreamName(buffer, i, &name);
            tnBuffer::GetStreamType(buffer, name, &type, &components);
            // Name, type and component count make up one piece, and the separator follows each
            // stream but the last.
            AddPiece(&text, "{ hash(\"%s\"), buffer.%s, %u }%s", tnHashReverseSafe64(name), TypeName(type), components,
                     i + 1 < stream_count ? ", " : "");
        }
        luaL_addstring(&text, ")");
        luaL_pushresult(&text);
        return 1;
    }

    // ---- stream values

    static int Stream_gc(lua_State* L)
    {
        LuaBufferStream* stream = (LuaBufferStream*)tnScript::AsUserDataOfType(L, 1, g_StreamTypeHash);
        // Released even when the buffer is gone: the reference keeps the
        // buffer value, and with it a resource reference, alive.
        if (stream && stream->m_BufferRef != LUA_NOREF)
        {
            tnScript::Unref(L, LUA_REGISTRYINDEX, stream->m_BufferRef);
            // Marked as given up, so a second run cannot free a registry slot that may by then
            // belong to something else.
            stream->m_BufferRef = LUA_NOREF;
        }
        return 0;
    }

    static int Stream_len(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = CheckStreamArg(L, 1);
        // Multiplied as Lua numbers, because the product of the two 32-bit counts may not fit 32
        // bits.
        lua_pushnumber(L, (lua_Number)stream->m_Count * stream->m_Components);
        return 1;
    }

    // The 0-based value of the 1-based index argument, or a Lua error.
    static uint64_t CheckValueIndex(lua_State* L, tnScript::LuaStackCheck& check, const LuaBufferStream* stream)
    {
        const lua_Number index = luaL_checknumber(L, 2);
        const uint64_t value_count = (uint64_t)stream->m_Count * stream->m_Components;
        // An empty stream gets its own message, since "between 1 and 0" would make no sense.
        if (value_count == 0)
            check.RaiseError("%s.%s has no addressable indices, size is 0.", BUFFER_TYPE_NAME, STREAM_TYPE_NAME);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. Fractions pass and are truncated below: with 12 values, 12.5 addresses value 12 and
        // 13 is refused.
        if (!(index >= 1.0 && index < (lua_Number)value_count + 1.0))
            check.RaiseError("%s.%s only has valid indices between 1 and %" PRIu64 ".", BUFFER_TYPE_NAME, STREAM_TYPE_NAME,
                             value_count);
        // Script index 8 becomes value 7, which with 3 components and a stride of 4 lies at index
        // 9.
        return ValueIndex((uint64_t)index - 1, stream->m_Components, stream->m_Stride);
    }

    // Receives whatever key a script uses on a stream, so a key that is not a number ends in an
    // argument error and not in nil.
    static int Stream_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = CheckStreamArg(L, 1);
        const uint64_t index = CheckValueIndex(L, lua_stack_check, stream);
        lua_pushnumber(L, stream->m_Get(stream->m_Data, index));
        return 1;
    }

    // Stream, index and value are all checked before the write, so a refused assignment changes
    // nothing. Numbers that do not fit the type are not refused: the setter wraps integers and
    // rounds floats.
    static int Stream_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        LuaBufferStream* stream = CheckStreamArg(L, 1);
        const uint64_t index = CheckValueIndex(L, lua_stack_check, stream);
        const lua_Number value = luaL_checknumber(L, 3);
        stream->m_Set(stream->m_Data, index, value);
        // Marks the content as changed for whoever compares versions. It happens once for each
        // value assigned.
        tnBuffer::UpdateContentVersion(stream->m_Buffer);
        return 0;
    }

    // Asks the buffer for the type instead of using the cached one and skips CheckStreamArg, so a
    // stream whose buffer is gone prints as unknown and raises no error.
    static int Stream_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        LuaBufferStream* stream = (LuaBufferStream*)tnScript::CheckUserDataOfType(L, 1, g_StreamTypeHash, 0);
        tnBuffer::ValueType type = tnBuffer::VALUE_TYPE_UINT8;
        uint32_t components = 0;
        char text[TEXT_PIECE_SIZE];
        if (tnBuffer::GetStreamType(stream->m_Buffer, stream->m_Name, &type, &components) == tnBuffer::RESULT_OK)
            snprintf(text, sizeof(text), "%s.%s({ hash(\"%s\"), buffer.%s, %u })", BUFFER_TYPE_NAME, STREAM_TYPE_NAME,
                     tnHashReverseSafe64(stream->m_Name), TypeName(type), components);
        else
            snprintf(text, sizeof(text), "%s.%s({ hash(\"%s\"), unknown, unknown })", BUFFER_TYPE_NAME, STREAM_TYPE_NAME,
                     tnHashReverseSafe64(stream->m_Name));
        lua_pushstring(L, text);
        return 1;
    }

    // ---- module functions

    // The text of a declaration key that is not a string, for the error.
    static void DescribeKey(lua_State* L, int index, char* text, uint32_t size)
    {
        // Number keys are formatted here because lua_tostring would turn the key on the stack into
        // a string.
        if (lua_type(L, index) == LUA_TNUMBER)
            snprintf(text, size, "%.14g", lua_tonumber(L, index));
        else if (lua_type(L, index) == LUA_TBOOLEAN)
            snprintf(text, size, "%s", lua_toboolean(L, index) ? "true" : "false");
        else
            snprintf(text, size, "%s: %p", luaL_typename(L, index), lua_topointer(L, index));
    }

    // Reads the table at index into the declaration; on a failure the message
    // goes to error and the stack is as it was.
    static bool ReadDeclaration(lua_State* L, int index, uint32_t entry, tnBuffer::StreamDesc* desc, char* error, uint32_t error_size)
    {
        // Remembered so that a failure inside the loop can drop key and value, and anything above
        // them, in one step.
        const int top = lua_gettop(L);
        // Starting one past the last valid type lets a missing field fall into the same range
        // check as a wrong one. The count starts at 0 for the same reason.
        int64_t type = tnBuffer::VALUE_TYPE_FLOAT32 + 1; // "missing"
        int64_t count = 0;
        bool named = false;
        // The nil starts the traversal. The pushes that follow would shift a relative index, so
        // the caller has to pass an absolute one.
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            // Stack: key, value.
            if (lua_type(L, -2) != LUA_TSTRING)
            {
                char key[64];
                DescribeKey(L, -2, key, sizeof(key));
                snprintf(error, error_size, "buffer.create: Unknown index type: %s - %s", luaL_typename(L, -2), key);
                lua_settop(L, top);
                return false;
            }
            // The key is known to be a string here, so lua_tostring leaves it unchanged.
            // Converting a key in place would confuse the next lua_next.
            const char* key = lua_tostring(L, -2);
            if (strcmp(key, "name") == 0)
            {
                if (lua_type(L, -1) == LUA_TSTRING)
                {
                    size_t length = 0;
                    const char* name = lua_tolstring(L, -1, &length);
                    // Hashed by length, so a zero byte inside the name counts as part of it.
                    desc->m_Name = tnHashBuffer64(name, (uint32_t)length);
                }
                else if (tnScript::IsHashValue(L, -1))
                {
                    desc->m_Name = tnScript::ArgHash(L, lua_gettop(L));
                }
                else
                {
                    snprintf(error, error_size, "buffer.create: The name of stream declaration %u must be a hash or a string, got %s", entry,
                             luaL_typename(L, -1));
                    lua_settop(L, top);
                    return false;
                }
                named = true;
            }
            else if (strcmp(key, "type") == 0)
            {
                // A value that is not a number keeps the "missing" type and is refused after the
                // loop.
                type = lua_isnumber(L, -1) ? NumberToInt64(lua_tonumber(L, -1)) : type;
            }
            else if (strcmp(key, "count") == 0)
            {
                count = lua_isnumber(L, -1) ? NumberToInt64(lua_tonumber(L, -1)) : 0;
            }
            else
            {
                snprintf(error, error_size, "buffer.create: Unknown index name: %s", key);
                lua_settop(L, top);
                return false;
            }
            // Takes off the value and leaves the key, which lua_next needs to go on. After the
            // last pair lua_next removes the key too, so the checks below can return without
            // touching the stack.
            lua_pop(L, 1);
        }
        // A misspelt type constant is nil in Lua, and a nil field is not in the table at all. Such
        // a declaration arrives here with the starting value, hence the question in the message.
        if (type < 0 || type > tnBuffer::VALUE_TYPE_FLOAT32)
        {
            snprintf(error, error_size,
                     "buffer.create: Invalid stream value type: %lld. Must be between %d and %d. Is it a nil value in the declaration?",
                     (long long)type, (int)tnBuffer::VALUE_TYPE_UINT8, (int)tnBuffer::VALUE_TYPE_FLOAT32);
            return false;
        }
        if (!named)
        {
            snprintf(error, error_size, "buffer.create: Stream declaration %u has no name", entry);
            return false;
        }
        // Compared in 64 bits before the count is narrowed to a uint8_t, where 256 would turn into
        // 0.
        if (count < 1 || count > 255)
        {
            snprintf(error, error_size, "buffer.create: Invalid value count: %lld in stream declaration %u. Must be between 1 and 255.",
                     (long long)count, entry);
            return false;
        }
        desc->m_ValueType = (uint32_t)type;
        desc->m_ValueCount = (uint8_t)count;
        return true;
    }

    // Checks the arguments, reads the declarations in list order and creates the buffer last, so
    // the errors raised before that leave no buffer behind.
    static int Buffer_Create(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const int64_t element_count = ArgInt64(L, 1);
        if (element_count < 1)
            return lua_stack_check.RaiseError("buffer.create: Number of elements must be positive: %lld", (long long)element_count);
        if (!lua_istable(L, 2))
            return lua_stack_check.RaiseError("buffer.create: Second argument must be a table");
        // Entries 1 up to the table's length are read, and named fields of the outer table are
        // ignored.
        const size_t declaration_count = lua_objlen(L, 2);
        if (declaration_count == 0)
            return lua_stack_check.RaiseError("buffer.create: You must specify at least one stream declaration");
        // This has to come before the loop, which writes one array slot for each declaration, and
        // before the cast to uint8_t below.
        if (declaration_count > MAX_STREAMS)
            return lua_stack_check.RaiseError("buffer.create: Failed creating buffer: %s",
                                              tnBuffer::GetResultName(tnBuffer::RESULT_STREAM_COUNT_MISMATCH));

        // Kept on the C stack, so a Lua error raised while reading leaves nothing to free.
        tnBuffer::StreamDesc streams[MAX_STREAMS];
        memset(streams, 0, sizeof(streams));
        char error[256];
        for (uint32_t i = 0; i < declaration_count; ++i)
        {
            lua_rawgeti(L, 2, (int)i + 1);
            if (!lua_istable(L, -1))
            {
                // The text is built while the entry is still on the stack, because its type name
                // could not be read after the pop.
                snprintf(error, sizeof(error), "buffer.create: Expected table, got %s", luaL_typename(L, -1));
                lua_pop(L, 1);
                return lua_stack_check.RaiseError("%s", error);
            }
            const bool ok = ReadDeclaration(L, lua_gettop(L), i + 1, &streams[i], error, sizeof(error));
            lua_pop(L, 1);
            if (!ok)
                return lua_stack_check.RaiseError("%s", error);
        }

        // Refused before the cast to uint32_t, which would turn 4294967296 elements into 0.
        if (element_count > (int64_t)UINT32_MAX)
            return lua_stack_check.RaiseError("buffer.create: Failed creating buffer: %s",
                                              tnBuffer::GetResultName(tnBuffer::RESULT_BUFFER_SIZE_ERROR));
        tnBuffer::BufferHandle buffer = 0;
        tnBuffer::Result r = tnBuffer::Create((uint32_t)element_count, streams, (uint8_t)declaration_count, &buffer);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("buffer.create: Failed creating buffer: %s", tnBuffer::GetResultName(r));
        LuaHBuffer value;
        value.m_Buffer = buffer;
        // Makes the collector responsible: Buffer_gc destroys the buffer when the script lets go
        // of the value.
        value.m_Owner = BUFFER_OWNER_LUA;
        PushBuffer(L, value);
        return 1;
    }

    // Makes a stream value that caches the data pointer, layout and accessors, so that reading or
    // writing a value needs no search by type. CheckStreamArg compares the cache with the buffer
    // at each use.
    static int Buffer_GetStream(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnBuffer::BufferHandle buffer = CheckBufferArg(L, 1);
        const tnHash64 name = tnScript::ArgHashOrString(L, 2);
        tnBuffer::ValueType type = tnBuffer::VALUE_TYPE_UINT8;
        uint32_t components = 0;
        tnBuffer::Result r = tnBuffer::GetStreamType(buffer, name, &type, &components);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("Failed to get stream type: %s", tnBuffer::GetResultName(r));
        void* data = 0;
        uint32_t count = 0, stride = 0;
        r = tnBuffer::GetStream(buffer, name, &data, &count, &components, &stride);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("Failed to get stream bytes: %s", tnBuffer::GetResultName(r));
        BufferValueGetter get = 0;
        BufferValueSetter set = 0;
        if (!GetAccessors(type, &get, &set))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "buffer.stream has unknown data type");
            return lua_stack_check.RaiseError("Failed to get stream getter and setter!");
        }

        LuaBufferStream* stream = (LuaBufferStream*)lua_newuserdata(L, sizeof(LuaBufferStream));
        memset(stream, 0, sizeof(*stream));
        stream->m_Buffer = buffer;
        stream->m_Name = name;
        stream->m_Data = data;
        stream->m_Set = set;
        stream->m_Get = get;
        stream->m_Count = count;
        stream->m_Stride = stride;
        stream->m_Components = components;
        stream->m_Type = type;
        // The registry reference keeps the buffer value from being collected, so a script may hold
        // on to the stream alone. Stream_gc gives it up.
        lua_pushvalue(L, 1);
        stream->m_BufferRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
        // Set after the reference is stored. The cleared field holds 0, which is not LUA_NOREF, so
        // an earlier __gc would give up a reference that this stream never took.
        luaL_getmetatable(L, STREAM_TYPE_NAME);
        lua_setmetatable(L, -2);
        return 1;
    }

    static int Buffer_GetBytes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnBuffer::BufferHandle buffer = CheckBufferArg(L, 1);
        void* bytes = 0;
        uint32_t size = 0;
        tnBuffer::Result r = tnBuffer::GetBytes(buffer, &bytes, &size);
        if (r != tnBuffer::RESULT_OK)
            return lua_stack_check.RaiseError("Failed to get buffer bytes: %s", tnBuffer::GetResultName(r));
        // Lua copies the bytes, so the string is a snapshot that later writes do not change. It is
        // pushed with its size because the data may contain zero bytes.
        lua_pushlstring(L, (const char*)bytes, size);
        return 1;
    }

    // An offset or count argument: negative numbers are refused by name.
    static int64_t ArgNonNegative(lua_State* L, tnScript::LuaStackCheck& check, int index, const char* function, const char* name)
    {
        // Once this has passed, the callers can cast the value to uint64_t without changing it.
        const int64_t value = ArgInt64(L, index);
        if (value < 0)
            check.RaiseError("%s: %s must not be negative: %lld", function, name, (long long)value);
        return value;
    }

    // Offsets and count are in values, so a copy may begin and end inside an element, whereas
    // copy_buffer counts whole elements. Source and destination may be the same stream with
    // overlapping ranges. A count of 0 is accepted and copies nothing.
    static int Buffer_CopyStream(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        static const char* const FUNCTION = "buffer.copy_stream";
        LuaBufferStream* dst = CheckStreamArg(L, 1);
        const int64_t dst_offset = ArgNonNegative(L, lua_stack_check, 2, FUNCTION, "dst_offset");
        LuaBufferStream* src = CheckStreamArg(L, 3);
        const int64_t src_offset = ArgNonNegative(L, lua_stack_check, 4, FUNCTION, "src_offset");
        const int64_t count = ArgNonNegative(L, lua_stack_check, 5, FUNCTION, "count");

        // Values are copied as bits and not converted, so the types must match exactly; even int8
        // and uint8 streams are refused as a pair.
        if (dst->m_Type != src->m_Type)
            return lua_stack_check.RaiseError("The types of the streams differ. Expected 'buffer.%s', got 'buffer.%s'", TypeName(dst->m_Type),
                                              TypeName(src->m_Type));
        if (dst->m_Components != src->m_Components)
            return lua_stack_check.RaiseError("The type count of the streams differ. Expected %u 'buffer.%s', got %u 'buffer.%s'",
                                              dst->m_Components, TypeName(dst->m_Type), src->m_Components, TypeName(src->m_Type));
        // Both sums stay far below 2^63: offsets and counts are clamped there
        // and value counts have 40 bits at most.
        const uint64_t dst_values = (uint64_t)dst->m_Count * dst->m_Components;
        const uint64_t src_values = (uint64_t)src->m_Count * src->m_Components;
        // The first test keeps the subtraction from going below zero. With 12 values and an offset
        // of 10 there is room for 2, so a count of 3 is refused.
        if ((uint64_t)dst_offset > dst_values || (uint64_t)count > dst_values - (uint64_t)dst_offset)
            return lua_stack_check.RaiseError("Trying to write too many values: Stream length: %u, Offset: %lld, Values to copy: %lld",
                                              dst->m_Count, (long long)dst_offset, (long long)count);
        if ((uint64_t)src_offset > src_values || (uint64_t)count > src_values - (uint64_t)src_offset)
            return lua_stack_check.RaiseError("Trying to read too many values: Stream length: %u, Offset: %lld, Values to copy: %lld",
                                              src->m_Count, (long long)src_offset, (long long)count);
        CopyStreamValues((uint8_t*)dst->m_Data, dst->m_Stride, (uint64_t)dst_offset, (const uint8_t*)src->m_Data, src->m_Stride,
                         (uint64_t)src_offset, dst->m_Components, (tnBuffer::ValueType)dst->m_Type, (uint64_t)count);
        return 0;
    }

    // One stream as copy_buffer found it in both buffers. The checking pass fills these and the
    // copying pass uses them without asking the buffers again. Strides count values.
    struct StreamPair
    {
        void*    m_Dst;
        void*    m_Src;
        uint32_t m_DstStride;
        uint32_t m_SrcStride;
        // One component count and one type serve both sides, because a pair that differs in either
        // is refused.
        uint32_t m_Components;
        uint32_t m_Type;
    };

    // Copies a range of elements for each stream of the source. The destination must have all of
    // those streams, while streams that it has beyond them are left as they are.
    static int Buffer_CopyBuffer(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        static const char* const FUNCTION = "buffer.copy_buffer";
        const tnBuffer::BufferHandle dst = CheckBufferArg(L, 1);
        const int64_t dst_offset = ArgNonNegative(L, lua_stack_check, 2, FUNCTION, "dst_offset");
        const tnBuffer::BufferHandle src = CheckBufferArg(L, 3);
        const int64_t src_offset = ArgNonNegative(L, lua_stack_check, 4, FUNCTION, "src_offset");
        const int64_t count = ArgInt64(L, 5);
        // Unlike copy_stream, a count of 0 is an error here.
        if (count < 1)
            return lua_stack_check.RaiseError("Invalid elements to copy: %lld", (long long)count);

        uint32_t dst_count = 0, src_count = 0, stream_count = 0;
        tnBuffer::GetCount(dst, &dst_count);
        tnBuffer::GetCount(src, &src_count);
        // The same two-step test as in copy_stream, but in elements: the first half keeps the
        // subtraction from wrapping.
        if ((uint64_t)dst_offset > dst_count || (uint64_t)count > dst_count - (uint64_t)dst_offset)
            return lua_stack_check.RaiseError("Trying to write too many elements: Destination buffer length: %u, Offset: %lld, Values to copy: %lld",
                                              dst_count, (long long)dst_offset, (long long)count);
        if ((uint64_t)src_offset > src_count || (uint64_t)count > src_count - (uint64_t)src_offset)
            return lua_stack_check.RaiseError("Trying to read too many elements: Source buffer length: %u, Offset: %lld, Values to copy: %lld",
                                              src_count, (long long)src_offset, (long long)count);

        // Every stream is checked before any is copied.
        tnBuffer::GetNumStreams(src, &stream_count);
        StreamPair pairs[MAX_STREAMS];
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            tnHash64 name = 0;
            tnBuffer::GetStreamName(src, i, &name);
            StreamPair& pair = pairs[i];
            tnBuffer::ValueType src_type = tnBuffer::VALUE_TYPE_UINT8, dst_type = tnBuffer::VALUE_TYPE_UINT8;
            uint32_t src_components = 0, dst_components = 0;
            tnBuffer::GetStreamType(src, name, &src_type, &src_components);
            // The element count is not asked for, since both ranges were already checked against
            // the buffers' counts.
            tnBuffer::Result r = tnBuffer::GetStream(dst, name, &pair.m_Dst, 0, &dst_components, &pair.m_DstStride);
            if (r == tnBuffer::RESULT_STREAM_MISSING)
                return lua_stack_check.RaiseError("buffer.copy_buffer: Destination buffer has no stream named: %s", tnHashReverseSafe64(name));
            if (r != tnBuffer::RESULT_OK)
                return lua_stack_check.RaiseError("buffer.copy_buffer: Failed getting destination byte array: %s", tnBuffer::GetResultName(r));
            tnBuffer::GetStreamType(dst, name, &dst_type, 0);
            if (dst_type != src_type)
                return lua_stack_check.RaiseError("buffer.copy_buffer: The streams (%s) have mismatching types: %s != %s", tnHashReverseSafe64(name),
                                                  TypeName(dst_type), TypeName(src_type));
            if (dst_components != src_components)
                return lua_stack_check.RaiseError("buffer.copy_buffer: The streams (%s) have mismatching type count: %u != %u",
                                                  tnHashReverseSafe64(name), dst_components, src_components);
            r = tnBuffer::GetStream(src, name, &pair.m_Src, 0, 0, &pair.m_SrcStride);
            if (r != tnBuffer::RESULT_OK)
                return lua_stack_check.RaiseError("buffer.copy_buffer: Failed getting source byte array: %s", tnBuffer::GetResultName(r));
            pair.m_Components = src_components;
            pair.m_Type = src_type;
        }
        // Nothing in this pass can raise an error, so a mismatch in the last stream is found
        // before the first one has been changed.
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const StreamPair& pair = pairs[i];
            // Elements become values by multiplying with the components: with 3 components, an
            // offset of 2 and a count of 4 copy 12 values from value 6 on.
            CopyStreamValues((uint8_t*)pair.m_Dst, pair.m_DstStride, (uint64_t)dst_offset * pair.m_Components, (const uint8_t*)pair.m_Src,
                             pair.m_SrcStride, (uint64_t)src_offset * pair.m_Components, pair.m_Components, (tnBuffer::ValueType)pair.m_Type,
                             (uint64_t)count * pair.m_Components);
        }
        return 0;
    }

    static const luaL_Reg BUFFER_METAMETHODS[] = {
        {"__gc", Buffer_gc},
        {"__tostring", Buffer_tostring},
        {"__len", Buffer_len},
        {0, 0},
    };

    // __index and __newindex are functions here, so stream[i] and stream[i] = v reach the buffer's
    // memory and nothing is stored in the stream value itself. The empty entry ends the list.
    static const luaL_Reg STREAM_METAMETHODS[] = {
        {"__gc", Stream_gc},
        {"__tostring", Stream_tostring},
        {"__len", Stream_len},
        {"__index", Stream_index},
        {"__newindex", Stream_newindex},
        {0, 0},
    };

    static const luaL_Reg BUFFER_FUNCTIONS[] = {
        {"create", Buffer_Create},
        {"get_stream", Buffer_GetStream},
        {"get_bytes", Buffer_GetBytes},
        {"copy_stream", Buffer_CopyStream},
        {"copy_buffer", Buffer_CopyBuffer},
        {0, 0},
    };

    // Has to run before a script or another module makes or checks buffer values, because it
    // creates the metatables and the type hashes they depend on. The factory is kept for
    // Buffer_gc, which gets nothing but the Lua state.
    void ScriptBufferRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        g_Factory = context.m_Factory;
        g_BufferTypeHash = tnScript::RegisterLuaType(L, BUFFER_TYPE_NAME, 0, BUFFER_METAMETHODS, sizeof(LuaHBuffer));
        g_StreamTypeHash = tnScript::RegisterLuaType(L, STREAM_TYPE_NAME, 0, STREAM_METAMETHODS, sizeof(LuaBufferStream));

        // Leaves the module table on the stack. The loop below adds the constants to it, and the
        // final pop removes it to keep the stack balanced.
        luaL_register(L, BUFFER_TYPE_NAME, BUFFER_FUNCTIONS);
        static const struct { const char* m_Name; tnBuffer::ValueType m_Type; } TYPES[] = {
            {"VALUE_TYPE_UINT8", tnBuffer::VALUE_TYPE_UINT8},
            {"VALUE_TYPE_UINT16", tnBuffer::VALUE_TYPE_UINT16},
            {"VALUE_TYPE_UINT32", tnBuffer::VALUE_TYPE_UINT32},
            {"VALUE_TYPE_UINT64", tnBuffer::VALUE_TYPE_UINT64},
            {"VALUE_TYPE_INT8", tnBuffer::VALUE_TYPE_INT8},
            {"VALUE_TYPE_INT16", tnBuffer::VALUE_TYPE_INT16},
            {"VALUE_TYPE_INT32", tnBuffer::VALUE_TYPE_INT32},
            {"VALUE_TYPE_INT64", tnBuffer::VALUE_TYPE_INT64},
            {"VALUE_TYPE_FLOAT32", tnBuffer::VALUE_TYPE_FLOAT32},
        };
        for (const auto& type : TYPES)
        {
            // The constants are plain numbers equal to the enum, the same numbers that
            // ReadDeclaration expects in a declaration's type field.
            lua_pushnumber(L, (lua_Number)type.m_Type);
            lua_setfield(L, -2, type.m_Name);
        }
        lua_pop(L, 1);
    }
}
