// Shared by the bare-LuaJIT anchors of the script benchmarks: the least work
// the public API allows for what the engine's script runtime does, with none
// of the engine between; and the loop that drives anchors and engine alike.
#ifndef TN_BENCH_BARE_LUA_H
#define TN_BENCH_BARE_LUA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "script/script.h"

namespace tnBenchBareLua
{
    // The engine's globals key of the current instance: only its constant,
    // no engine code, so the anchors write and read the same slot.
    const uint32_t CURRENT_INSTANCE_KEY = tnScript::CURRENT_INSTANCE_KEY;

    // The userdata at index when its metatable and size are these, else null.
    inline void* Typed(lua_State* L, int index, const void* metatable, size_t size)
    {
        void* p = lua_touserdata(L, index);
        if (!p || !lua_getmetatable(L, index))
            return 0;
        const bool same = lua_topointer(L, -1) == metatable;
        lua_pop(L, 1);
        return same && lua_objlen(L, index) == size ? p : 0;
    }

    // The engine's vmath and url blocks carry their type's tag in their last
    // 8 bytes, and so do the anchors' blocks of those types: a block of its
    // size with the tag is the type without its metatable being read.
    const uint64_t VECTOR3_TAG = 0x7e3d1c5a9b2f4861ull;
    const uint64_t URL_TAG = 0x52c9e07a13b6d4f5ull;

    // Writes the tag into the last 8 bytes of a block of size.
    inline void WriteTag(void* block, size_t size, uint64_t tag)
    {
        memcpy((char*)block + size - sizeof(tag), &tag, sizeof(tag));
    }

    // The userdata at index when it is a block of size with the tag, else
    // the block Typed finds (metatable and size), else null.
    inline void* Tagged(lua_State* L, int index, size_t size, uint64_t tag, const void* metatable)
    {
        void* p = lua_touserdata(L, index);
        if (p && lua_objlen(L, index) == size)
        {
            uint64_t found;
            memcpy(&found, (char*)p + size - sizeof(found), sizeof(found));
            if (found == tag)
                return p;
        }
        return Typed(L, index, metatable, size);
    }

    // The current instance's address, or null.
    inline void* CurrentInstance(lua_State* L)
    {
        lua_pushnumber(L, (lua_Number)CURRENT_INSTANCE_KEY);
        lua_rawget(L, LUA_GLOBALSINDEX);
        void* instance = lua_touserdata(L, -1);
        lua_pop(L, 1);
        return instance;
    }

    // Makes the value on top current, leaving it there.
    inline void SetCurrent(lua_State* L)
    {
        lua_pushnumber(L, (lua_Number)CURRENT_INSTANCE_KEY);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }

    inline void ClearCurrent(lua_State* L)
    {
        lua_pushnumber(L, (lua_Number)CURRENT_INSTANCE_KEY);
        lua_pushnil(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }

    // A new game record, made the anchor's global one, with a state that
    // has the standard libraries in m_L.
    template <typename GAME>
    inline GAME* NewGame(GAME** out_global)
    {
        GAME* game = new GAME();
        *out_global = game;
        game->m_L = luaL_newstate();
        luaL_openlibs(game->m_L);
        return game;
    }

    // Runs the anchor's script and references its global update function;
    // the error text, or null.
    inline const char* RunScript(lua_State* L, const char* script, int* out_update_ref)
    {
        if (luaL_dostring(L, script) != 0)
            return "the bare script does not run";
        lua_getglobal(L, "update");
        *out_update_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        return 0;
    }

    // Makes count zeroed instances of T, each a userdata with the metatable
    // at meta_index and referenced in the registry.
    template <typename T>
    inline void NewInstances(lua_State* L, int meta_index, uint32_t count, int* out_refs, T** out_instances)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            T* instance = (T*)lua_newuserdata(L, sizeof(T));
            memset(instance, 0, sizeof(T));
            lua_pushvalue(L, meta_index);
            lua_setmetatable(L, -2);
            out_refs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
            out_instances[i] = instance;
        }
    }

    // Calls the function on top with n once an iteration; an error skips the
    // benchmark with its text and stops the loop.
    inline void RunLoopOnTop(benchmark::State& state, lua_State* L, int n)
    {
        for (auto _ : state)
        {
            lua_pushvalue(L, -1);
            lua_pushinteger(L, n);
            if (lua_pcall(L, 1, 0, 0) != 0)
            {
                state.SkipWithError(lua_tostring(L, -1));
                lua_pop(L, 1);
                return;
            }
        }
    }

    // The message handler of the protected calls: it only runs on an error,
    // which fails the frame.
    inline int Handler(lua_State*)
    {
        return 1;
    }

    // Runs update(self, dt) protected for each instance, each current in turn.
    inline bool RunUpdates(lua_State* L, int handler, int update_ref, const int* instance_refs, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, update_ref);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance_refs[i]);
            SetCurrent(L);
            lua_pushnumber(L, 1.0 / 60.0);
            if (lua_pcall(L, 2, 0, handler) != 0)
                return false;
        }
        return true;
    }
}

#endif
