// The `buffer` Lua module: typed, interleaved buffers as the Lua values
// "buffer" and "bufferstream", value-by-value reads and writes, copies
// between streams and buffers, and the argument checks the `resource`
// module shares.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_BUFFER_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_BUFFER_H

#include <stdint.h>
#include <lua.hpp>

#include "tlib/buffer.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct ScriptLibContext;
    struct BufferResource;

    enum LuaBufferOwner
    {
        BUFFER_OWNER_LUA      = 1, // the buffer is destroyed when the value is collected
        BUFFER_OWNER_RESOURCE = 2, // the value holds one reference on the buffer resource
    };

    struct LuaHBuffer
    {
        union
        {
            tnBuffer::BufferHandle m_Buffer;
            BufferResource*        m_BufferRes;
        };
        uint8_t m_Owner; // LuaBufferOwner
    };

    // Value v of a stream is at m_Data[(v / m_Components) * m_Stride + v % m_Components].
    typedef lua_Number (*BufferValueGetter)(const void* data, uint64_t value_offset);
    typedef void (*BufferValueSetter)(void* data, uint64_t value_offset, lua_Number value);

    struct LuaBufferStream
    {
        tnBuffer::BufferHandle m_Buffer;
        tnHash64               m_Name;
        void*                  m_Data;
        BufferValueSetter      m_Set;
        BufferValueGetter      m_Get;
        uint32_t               m_Count;      // elements
        uint32_t               m_Stride;     // values of the stream's type from one element to the next
        uint32_t               m_Components; // values per element
        uint32_t               m_Type;       // tnBuffer::ValueType
        int32_t                m_BufferRef;  // registry reference keeping the buffer value alive
    };

    void ScriptBufferRegister(const ScriptLibContext& context);

    // Pushes a new buffer value. For BUFFER_OWNER_RESOURCE the caller has
    // taken the resource reference that the value gives back when collected.
    void PushBuffer(lua_State* L, const LuaHBuffer& buffer);
    // The buffer value at index or null; never raises.
    LuaHBuffer* ToBuffer(lua_State* L, int index);
    // The buffer a value works on: its own, or its resource's current one.
    tnBuffer::BufferHandle UnpackBuffer(const LuaHBuffer& buffer);
    // The buffer of the value at index: the type errors for another value,
    // "The buffer handle is invalid" for a buffer that no longer exists.
    tnBuffer::BufferHandle CheckBufferArg(lua_State* L, int index);

    // Number conversions without undefined casts: truncation toward zero,
    // 0 for NaN, clamped to the type's range.
    int64_t NumberToInt64(lua_Number value);
    // The low 64 bits of the number truncated toward zero (two's complement
    // for negative numbers); 0 for NaN and infinities.
    uint64_t NumberToBits64(lua_Number value);
    // The number rounded to float, infinity beyond the float range.
    float NumberToFloat(lua_Number value);

    // Copies count values of a value type between two streams, value by
    // value, each with its own stride and the same components; overlapping
    // ranges of one stream copy as if through a temporary.
    void CopyStreamValues(uint8_t* dst, uint32_t dst_stride, uint64_t dst_first, const uint8_t* src, uint32_t src_stride,
                          uint64_t src_first, uint32_t components, tnBuffer::ValueType type, uint64_t count);
}

#endif
