// Table image write and read of a mixed table of about 400 KB, next to
// LuaJIT's own string.buffer encode and decode of the same table (or a plain
// Lua serializer when string.buffer is missing). Bytes are each format's own.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "script/script.h"
#include "script/script_table.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Records of numbers, texts, booleans and nested tables: the values both
    // formats carry (string.buffer has no engine userdata).
    const char BUILD_TABLE[] =
        "local t = {}\n"
        "for i = 1, 2000 do\n"
        "  t[i] = { id = i, name = 'entity_' .. i, x = i * 0.5, y = -i * 0.25, alive = i % 2 == 0,\n"
        "           tags = { 'a', 'bb', 'ccc' }, stats = { hp = 100, mp = 50.5, level = i % 60 } }\n"
        "end\n"
        "t.meta = { version = 3, title = 'save game', flags = { true, false, true } }\n"
        "return t\n";

    // The baseline's encode and decode; a plain serializer to Lua source
    // text when string.buffer is missing.
    const char BASELINE[] =
        // The engine's require looks for modules among the game's own, so the
        // library's preloaded opener is taken directly when require misses it.
        "local ok, buffer = pcall(require, 'string.buffer')\n"
        "if not ok and package.preload['string.buffer'] then\n"
        "  ok, buffer = true, package.preload['string.buffer']('string.buffer')\n"
        "end\n"
        "if ok then\n"
        "  local b = buffer.new()\n"
        "  return function(t) b:reset() b:encode(t) return #b end, buffer.decode, b, 'string.buffer'\n"
        "end\n"
        "local function ser(v, out)\n"
        "  local tv = type(v)\n"
        "  if tv == 'table' then\n"
        "    out[#out + 1] = '{'\n"
        "    for k, x in pairs(v) do\n"
        "      out[#out + 1] = '['\n ser(k, out) out[#out + 1] = ']='\n ser(x, out) out[#out + 1] = ','\n"
        "    end\n"
        "    out[#out + 1] = '}'\n"
        "  elseif tv == 'string' then out[#out + 1] = string.format('%q', v)\n"
        "  else out[#out + 1] = tostring(v) end\n"
        "end\n"
        "local last\n"
        "local function encode(t) local out = {} ser(t, out) last = table.concat(out) return #last end\n"
        "local function decode(s) return loadstring('return ' .. s)() end\n"
        "return encode, decode, function() return last end, 'plain Lua serializer'\n";

    // 1 << 20 is 1048576 bytes, well above the 400 KB or so of the image.
    const uint32_t BUFFER_SIZE = 1 << 20;

    // Built once by GetFixture and shared by the four benchmarks until the process ends. The int
    // members are registry references, which keep the Lua values from being collected.
    struct Fixture
    {
        tnScript::Context* m_Context;
        lua_State*         L;
        int                m_Table;
        int                m_Encode;
        int                m_Decode;
        int                m_Encoded;
        char*              m_Buffer;
        uint32_t           m_ImageSize;
        size_t             m_EncodedSize;
    };

    // Takes the table as argument 1 and the fixture as a light userdata upvalue. It is called
    // through lua_pcall so that a Lua error raised while writing reaches Check. It also records
    // the image size that ReadThunk needs.
    int WriteThunk(lua_State* L)
    {
        Fixture* f = (Fixture*)lua_touserdata(L, lua_upvalueindex(1));
        f->m_ImageSize = tnScript::SerializeTable(L, f->m_Buffer, BUFFER_SIZE, 1);
        return 0;
    }

    // Needs an image already in m_Buffer. The new table is left on top of the stack, and the 1
    // returns it.
    int ReadThunk(lua_State* L)
    {
        Fixture* f = (Fixture*)lua_touserdata(L, lua_upvalueindex(1));
        tnScript::DeserializeTable(L, f->m_Buffer, f->m_ImageSize);
        return 1;
    }

    // Must directly follow a load or a protected call, because on failure it prints the top of the
    // stack as the error message. It then aborts, so no benchmark runs on a half-built fixture.
    void Check(lua_State* L, int status)
    {
        if (status != 0)
        {
            fprintf(stderr, "bench_script_table: %s\n", lua_tostring(L, -1));
            abort();
        }
    }

    // The first benchmark to call this pays for the set-up, before its own timed loop.
    Fixture* GetFixture()
    {
        static Fixture* fixture = 0;
        if (fixture)
            return fixture;
        tnLib::SetDebugEnabled(false);
        Fixture* f = new Fixture();
        f->m_Context = tnScript::CreateContext(0, 0, false);
        tnScript::InitContext(f->m_Context);
        lua_State* L = tnScript::GetContextLuaState(f->m_Context);
        f->L = L;
        // malloc's 16-byte alignment is what the reader needs.
        f->m_Buffer = (char*)malloc(BUFFER_SIZE);

        // The || runs the chunk only if it compiled. Either failure leaves its message on top and
        // gives Check a nonzero status.
        Check(L, luaL_loadstring(L, BUILD_TABLE) || lua_pcall(L, 0, 1, 0));
        f->m_Table = luaL_ref(L, LUA_REGISTRYINDEX);

        Check(L, luaL_loadstring(L, BASELINE) || lua_pcall(L, 0, 4, 0));
        // encode, decode, the source of the encoded text, the baseline's name
        fprintf(stderr, "baseline: %s\n", lua_tostring(L, -1));
        lua_pop(L, 1);
        // Three values are left after the pop. With a top of 3, base is 1, so encode is at 1,
        // decode at 2 and the text source at 3.
        int base = lua_gettop(L) - 2;
        // luaL_ref pops what it stores, so a copy is pushed and the three indexes stay valid.
        lua_pushvalue(L, base);
        f->m_Encode = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, base + 1);
        f->m_Decode = luaL_ref(L, LUA_REGISTRYINDEX);

        // The baseline's encoded text, for its decode benchmark.
        lua_pushvalue(L, base);
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Table);
        // The returned length is dropped. The call matters because it leaves the encoded text in
        // the buffer or in last, where the source can reach it.
        Check(L, lua_pcall(L, 1, 1, 0));
        lua_pop(L, 1);
        if (lua_isfunction(L, base + 2))
        {
            lua_pushvalue(L, base + 2);
        }
        else
        {
            // A string.buffer object: its contents as a string.
            lua_getfield(L, base + 2, "tostring");
            lua_pushvalue(L, base + 2);
        }
        // The source function takes no argument, while the tostring method needs the buffer itself
        // as its one argument.
        Check(L, lua_pcall(L, lua_isfunction(L, base + 2) ? 0 : 1, 1, 0));
        f->m_EncodedSize = lua_objlen(L, -1);
        f->m_Encoded = luaL_ref(L, LUA_REGISTRYINDEX);
        // Drops the three values; the registry holds what is still needed.
        lua_settop(L, base - 1);

        // One write up front fills m_Buffer and m_ImageSize, so the read benchmark works even when
        // it is the only one run.
        lua_pushlightuserdata(L, f);
        lua_pushcclosure(L, WriteThunk, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Table);
        Check(L, lua_pcall(L, 1, 0, 0));
        fprintf(stderr, "table image: %u bytes, baseline: %zu bytes\n", f->m_ImageSize, f->m_EncodedSize);
        fixture = f;
        return f;
    }
}

static void BM_TableImageWrite(benchmark::State& state)
{
    Fixture* f = GetFixture();
    lua_State* L = f->L;
    lua_pushlightuserdata(L, f);
    // lua_pcall consumes the function, so the closure stays at index write and each iteration
    // calls a copy of it.
    lua_pushcclosure(L, WriteThunk, 1);
    int write = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, write);
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Table);
        Check(L, lua_pcall(L, 1, 0, 0));
    }
    lua_pop(L, 1);
    state.SetBytesProcessed((int64_t)state.iterations() * f->m_ImageSize);
}
BENCHMARK(BM_TableImageWrite)->Unit(benchmark::kMicrosecond);

static void BM_BaselineEncode(benchmark::State& state)
{
    Fixture* f = GetFixture();
    lua_State* L = f->L;
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Encode);
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Table);
        // With string.buffer, encode resets and refills one buffer and returns just its length, so
        // no result string is built. The plain serializer does join its text into a string.
        Check(L, lua_pcall(L, 1, 1, 0));
        lua_pop(L, 1);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f->m_EncodedSize);
}
BENCHMARK(BM_BaselineEncode)->Unit(benchmark::kMicrosecond);

static void BM_TableImageRead(benchmark::State& state)
{
    Fixture* f = GetFixture();
    lua_State* L = f->L;
    lua_pushlightuserdata(L, f);
    lua_pushcclosure(L, ReadThunk, 1);
    int read = lua_gettop(L);
    for (auto _ : state)
    {
        lua_pushvalue(L, read);
        Check(L, lua_pcall(L, 0, 1, 0));
        // The table becomes garbage here, so the collector's work on it can fall into the measured
        // loop.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    state.SetBytesProcessed((int64_t)state.iterations() * f->m_ImageSize);
}
BENCHMARK(BM_TableImageRead)->Unit(benchmark::kMicrosecond);

static void BM_BaselineDecode(benchmark::State& state)
{
    Fixture* f = GetFixture();
    lua_State* L = f->L;
    for (auto _ : state)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Decode);
        // The input is the text saved by GetFixture, so encoding is no part of this time.
        lua_rawgeti(L, LUA_REGISTRYINDEX, f->m_Encoded);
        Check(L, lua_pcall(L, 1, 1, 0));
        lua_pop(L, 1);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f->m_EncodedSize);
}
BENCHMARK(BM_BaselineDecode)->Unit(benchmark::kMicrosecond);
