// libFuzzer target over json.decode: the parser and its conversion into Lua
// values, called from Lua on the input as a string.
#include <stdint.h>
#include <stdlib.h>

#include "script/fuzz/fuzz_context.h"
#include "script/script.h"

namespace
{
    lua_State* g_L = 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_L = tnScriptFuzz::OpenFuzzContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_getglobal(g_L, "json");
    lua_getfield(g_L, -1, "decode");
    lua_remove(g_L, -2);
    lua_pushlstring(g_L, (const char*)data, size);
    lua_pcall(g_L, 1, 1, 0);
    lua_pop(g_L, 1);
    if (lua_gettop(g_L) != 0)
        __builtin_trap();
    lua_gc(g_L, LUA_GCSTEP, 0);
    return 0;
}
