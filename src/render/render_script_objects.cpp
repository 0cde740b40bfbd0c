// The Lua types "RenderScriptPredicate" and "RenderScriptConstantBuffer":
// full userdata owning a predicate or a named constant buffer, made by
// render.predicate and render.constant_buffer and freed by the collector.
#include "render/render_private.h"
#include "render/render_script_private.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        // Ties native predicates and named constant buffers to the lifetime of Lua values. Each
        // userdata holds a single pointer: the creating function fills it, the check functions
        // hand the native record to other render functions, and the __gc metamethod deletes the
        // record. Registration has to run first, because it creates the metatables that the
        // creating functions attach and sets the type hashes that the checks pass on. Constant
        // buffers also route field reads and writes in Lua to their named constants.
        const char* const PREDICATE_TYPE_NAME = "RenderScriptPredicate";
        const char* const CONSTANT_BUFFER_TYPE_NAME = "RenderScriptConstantBuffer";
        uint32_t g_PredicateTypeHash = 0;
        uint32_t g_ConstantBufferTypeHash = 0;

        // Reads the slot without a type check. It can rely on a filled slot because
        // RenderPredicate stores the pointer before it attaches the metatable holding this
        // function.
        int PredicateGC(lua_State* L)
        {
            Predicate** predicate = (Predicate**)lua_touserdata(L, 1);
            DeletePredicate(*predicate);
            *predicate = 0;
            return 0;
        }

        int PredicateToString(lua_State* L)
        {
            lua_pushfstring(L, "Predicate: %p", lua_touserdata(L, 1));
            return 1;
        }

        const luaL_Reg PREDICATE_META[] = {
            {"__gc", PredicateGC},
            {"__tostring", PredicateToString},
            {0, 0},
        };

        NamedConstantBuffer** ConstantBufferSlot(lua_State* L)
        {
            return (NamedConstantBuffer**)tnScript::CheckUserDataOfType(L, 1, g_ConstantBufferTypeHash, 0);
        }

        // Serves `buffer.name`. An unset constant raises a Lua error instead of giving nil, so a
        // script cannot test for one by comparing with nil.
        int ConstantBufferIndex(lua_State* L)
        {
            NamedConstantBuffer* buffer = *ConstantBufferSlot(L);
            // Lua converts numbers here, so `buffer[1]` looks up the constant "1".
            const char* name = luaL_checklstring(L, 2, 0);
            tnVMath::Vector4 value;
            if (!GetNamedConstant(buffer, name, value))
                return luaL_error(L, "Constant %s not set.", name);
            tnScript::PushVector4Value(L, value);
            return 1;
        }

        int ConstantBufferNewIndex(lua_State* L)
        {
            TN_LUA_STACK_CHECK(L, 0);
            NamedConstantBuffer* buffer = *ConstantBufferSlot(L);
            const char* name = luaL_checklstring(L, 2, 0);
            SetNamedConstant(buffer, name, *tnScript::ArgVector4(L, 3));
            return 0;
        }

        int ConstantBufferGC(lua_State* L)
        {
            NamedConstantBuffer** buffer = (NamedConstantBuffer**)lua_touserdata(L, 1);
            DeleteNamedConstantBuffer(*buffer);
            *buffer = 0;
            return 0;
        }

        int ConstantBufferToString(lua_State* L)
        {
            lua_pushfstring(L, "ConstantBuffer: %p", lua_touserdata(L, 1));
            return 1;
        }

        const luaL_Reg CONSTANT_BUFFER_META[] = {
            {"__index", ConstantBufferIndex},
            {"__newindex", ConstantBufferNewIndex},
            {"__gc", ConstantBufferGC},
            {"__tostring", ConstantBufferToString},
            {0, 0},
        };
    }

    void RegisterRenderScriptObjectTypes(lua_State* L)
    {
        // The registered size is that of the pointer, matching what the creating functions
        // allocate, not that of the record.
        g_ConstantBufferTypeHash = tnScript::RegisterLuaType(L, CONSTANT_BUFFER_TYPE_NAME, 0, CONSTANT_BUFFER_META, sizeof(NamedConstantBuffer*));
        g_PredicateTypeHash = tnScript::RegisterLuaType(L, PREDICATE_TYPE_NAME, 0, PREDICATE_META, sizeof(Predicate*));
    }

    // The userdata keeps ownership of the result, so a caller that holds the pointer must keep the
    // Lua value reachable as well.
    Predicate* CheckPredicate(lua_State* L, int index)
    {
        return *(Predicate**)tnScript::CheckUserDataOfType(L, index, g_PredicateTypeHash,
                                                           "Expected a render predicate (acquired from the render.predicate function)");
    }

    NamedConstantBuffer* CheckConstantBuffer(lua_State* L, int index)
    {
        return *(NamedConstantBuffer**)tnScript::CheckUserDataOfType(L, index, g_ConstantBufferTypeHash,
                                                                     "Expected a constant buffer (acquired from a render.* function)");
    }

    int RenderPredicate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Called only for its error when no instance is current; the result is not used.
        GetRenderScriptInstance(L);
        luaL_checktype(L, 1, LUA_TTABLE);
        // The slot is filled before the metatable is set, so the collector never meets an unset
        // pointer. Once it is set, an error raised by a bad tag below leaves the predicate to the
        // collector.
        Predicate** slot = (Predicate**)lua_newuserdata(L, sizeof(Predicate*));
        *slot = NewPredicate();
        luaL_getmetatable(L, PREDICATE_TYPE_NAME);
        lua_setmetatable(L, -2);
        const int table = 1;
        lua_pushnil(L);
        // Only the values count as tags; the keys are ignored, and lua_next promises no order.
        while (lua_next(L, table))
        {
            const tnHash64 tag = tnScript::ArgHashOrString(L, -1);
            // A full predicate is still returned with the tags that fitted; each further tag logs
            // this warning again.
            if (AddPredicateTag(*slot, tag) == RESULT_OUT_OF_RESOURCES)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unable to add predicate tag. Max number of tags (%i) reached?",
                             (int)MAX_PREDICATE_TAG_COUNT);
            // Drops the value but keeps the key, which lua_next needs to find the following entry.
            // After the last entry it pops the key too, leaving the userdata on top as the result.
            lua_pop(L, 1);
        }
        return 1;
    }

    int RenderConstantBuffer(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        NamedConstantBuffer** slot = (NamedConstantBuffer**)lua_newuserdata(L, sizeof(NamedConstantBuffer*));
        *slot = NewNamedConstantBuffer();
        luaL_getmetatable(L, CONSTANT_BUFFER_TYPE_NAME);
        lua_setmetatable(L, -2);
        return 1;
    }
}
