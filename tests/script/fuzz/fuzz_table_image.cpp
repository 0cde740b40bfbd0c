// libFuzzer target over the Lua table image that sys.load reads: the input is
// the file's bytes, read into a 4-byte aligned buffer as sys.load does; a
// table that loads is written out again and that image read back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "script/fuzz/fuzz_context.h"
#include "script/script.h"
#include "script/script_sys.h"
#include "script/script_table.h"

namespace
{
    const size_t MAX_IMAGE_SIZE = tnScript::SYS_SAVE_BUFFER_SIZE;

    lua_State* g_L = 0;
    std::vector<uint32_t> g_Image;
    std::vector<uint32_t> g_Written;


    int Deserialize(lua_State* L)
    {
        tnScript::DeserializeTable(L, (const char*)lua_touserdata(L, 1), (uint32_t)lua_tointeger(L, 2));
        return 1;
    }

    int Serialize(lua_State* L)
    {
        uint32_t size = tnScript::SerializeTable(L, (char*)g_Written.data(), (uint32_t)(g_Written.size() * 4), 1);
        lua_pushinteger(L, size);
        return 1;
    }

    // Pushes the table the image holds; false (nothing pushed) on a Lua error.
    bool Read(const void* image, uint32_t size)
    {
        lua_pushcfunction(g_L, Deserialize);
        lua_pushlightuserdata(g_L, (void*)image);
        lua_pushinteger(g_L, size);
        if (lua_pcall(g_L, 2, 1, 0) != 0)
        {
            lua_pop(g_L, 1);
            return false;
        }
        return true;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_L = tnScriptFuzz::OpenFuzzContext();
    g_Image.resize(MAX_IMAGE_SIZE / 4);
    g_Written.resize(MAX_IMAGE_SIZE / 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MAX_IMAGE_SIZE)
        return 0;
    memcpy(g_Image.data(), data, size);
    if (Read(g_Image.data(), (uint32_t)size))
    {
        lua_pushcfunction(g_L, Serialize);
        lua_insert(g_L, -2);
        if (lua_pcall(g_L, 1, 1, 0) == 0)
        {
            uint32_t written = (uint32_t)lua_tointeger(g_L, -1);
            // What the writer made from a table the reader accepted reads back.
            if (!Read(g_Written.data(), written))
                __builtin_trap();
            lua_pop(g_L, 1);
        }
        lua_pop(g_L, 1);
    }
    if (lua_gettop(g_L) != 0)
        __builtin_trap();
    lua_gc(g_L, LUA_GCSTEP, 0);
    return 0;
}
