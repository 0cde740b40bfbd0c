// zlib.inflate (zlib or gzip streams) and zlib.deflate (zlib stream, level 3).
#include "script/script_zlib.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tlib/codec/zlib.h"

#include "script/script.h"

namespace tnScript
{
    // The first output buffer; each later one at least doubles, so inflating
    // n bytes copies O(n) bytes in all.
    static const size_t OUTPUT_GROWTH = 32 * 1024;
    static const int DEFLATE_LEVEL = 3;

    // Output collected from the writer; freed however the call leaves.
    struct OutputBuffer
    {
        OutputBuffer() : m_Data(0), m_Size(0), m_Capacity(0) {}
        ~OutputBuffer() { Release(); }

        // Clearing the fields after the free lets Release run twice, as it does when RunCodec
        // fails and the destructor follows.
        void Release()
        {
            free(m_Data);
            m_Data = 0;
            m_Size = 0;
            m_Capacity = 0;
        }

        char*  m_Data;
        size_t m_Size;
        size_t m_Capacity;
    };

    // Adds the largest of the current capacity, OUTPUT_GROWTH and missing. Capacities run 32768,
    // 65536, 131072 while writes are small; with 30000 of 32768 bytes used, a write of 100000 has
    // 97232 missing and the capacity becomes 130000.
    static bool Grow(OutputBuffer* buffer, size_t missing)
    {
        size_t growth = buffer->m_Capacity > OUTPUT_GROWTH ? buffer->m_Capacity : OUTPUT_GROWTH;
        if (growth < missing)
            growth = missing;
        // Tested by subtraction because the sum itself could wrap and yield too small a block.
        if (growth > SIZE_MAX - buffer->m_Capacity)
            return false;
        // The result goes to a local first: on failure realloc leaves the old block allocated, and
        // m_Data must still own it.
        char* data = (char*)realloc(buffer->m_Data, buffer->m_Capacity + growth);
        if (!data)
            return false;
        buffer->m_Data = data;
        buffer->m_Capacity += growth;
        return true;
    }

    // Appends one chunk; user_data is the OutputBuffer that RunCodec passed to the codec. On false
    // the bytes collected so far are unchanged.
    static bool WriteOutput(void* user_data, const void* bytes, uint32_t count)
    {
        OutputBuffer* buffer = (OutputBuffer*)user_data;
        size_t room = buffer->m_Capacity - buffer->m_Size;
        if (count > room && !Grow(buffer, count - room))
            return false;
        if (count)
            memcpy(buffer->m_Data + buffer->m_Size, bytes, count);
        buffer->m_Size += count;
        return true;
    }

    typedef tnZlib::Result (*Codec)(const void* data, uint32_t size, void* user_data, tnZlib::Writer writer);

    // Fixes the level so that deflating fits the Codec signature.
    static tnZlib::Result Deflate(const void* data, uint32_t size, void* user_data, tnZlib::Writer writer)
    {
        return tnZlib::DeflateBuffer(data, size, DEFLATE_LEVEL, user_data, writer);
    }

    // Pushes the codec's output for the string argument; verb names the codec
    // in the error.
    static int RunCodec(lua_State* L, Codec codec, const char* verb)
    {
        TN_LUA_STACK_CHECK(L, 1);
        size_t size = 0;
        // Raises on a bad argument before any buffer is allocated.
        const char* data = luaL_checklstring(L, 1, &size);

        OutputBuffer output;
        // Remains the result when the input exceeds 32 bits, so that case ends in the error below.
        tnZlib::Result result = tnZlib::RESULT_UNKNOWN;
        // The codec takes 32-bit sizes.
        if (size <= UINT32_MAX)
            result = Grow(&output, 0) ? codec(data, (uint32_t)size, &output, WriteOutput) : tnZlib::RESULT_MEM_ERROR;
        if (result != tnZlib::RESULT_OK)
        {
            // A Lua error may leave by longjmp and skip the destructor, so the memory is freed
            // first.
            output.Release();
            return lua_stack_check.RaiseError("Failed to %s buffer (%d)", verb, (int)result);
        }
        // The explicit length keeps zero bytes in the output.
        lua_pushlstring(L, output.m_Data ? output.m_Data : "", output.m_Size);
        return 1;
    }

    static int Zlib_Inflate(lua_State* L)
    {
        return RunCodec(L, tnZlib::InflateBuffer, "inflate");
    }

    static int Zlib_Deflate(lua_State* L)
    {
        return RunCodec(L, Deflate, "deflate");
    }

    static const luaL_Reg ZLIB_FUNCTIONS[] =
    {
        { "inflate", Zlib_Inflate },
        { "deflate", Zlib_Deflate },
        { 0, 0 },
    };

    void InitZlibModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "zlib", ZLIB_FUNCTIONS);
        // luaL_register leaves the module table on the stack.
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Zlib, "zlib", MODULE_ORDER_ZLIB, InitZlibModule, 0, 0);
}
