// Shared pieces of the game-system Lua modules.
#include "gamesys/scripts/script_util.h"

#include <string.h>

#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_table.h"
#include "tdf/tdf.h"

namespace tnGameSystem
{
    // Holds the steps that several script modules share. PostToURLArg resolves the URL before
    // posting, so a bad one raises an error and sends nothing; the descriptor supplies the message
    // id and also travels along to identify the payload. TableNumberField reads one optional
    // number, and SerializeProperties runs the table writer in a protected call so that it can
    // replace one of its errors.
    tnMessage::Result PostToURLArg(lua_State* L, int url_index, tnGameObject::HInstance instance, const tnTDF::MessageDesc* desc,
                                   const void* payload, uint32_t payload_size, uint64_t user_data2)
    {
        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, url_index, &receiver, &sender);
        return tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, user_data2, (uintptr_t)desc, payload,
                               payload_size, 0);
    }

    float TableNumberField(lua_State* L, int table_index, const char* field, float default_value)
    {
        lua_getfield(L, table_index, field);
        float value = default_value;
        if (!lua_isnil(L, -1))
        {
            // lua_isnumber also accepts strings that convert, so "0.5" is read as 0.5, while false
            // is an error.
            if (!lua_isnumber(L, -1))
                luaL_error(L, "'%s' must be a number, got %s", field, luaL_typename(L, -1));
            value = (float)lua_tonumber(L, -1);
        }
        lua_pop(L, 1);
        return value;
    }

    // Carries the buffer into the protected call and the written size back out.
    struct SerializeCall
    {
        char*    m_Buffer;
        uint32_t m_BufferSize;
        uint32_t m_Written;
    };

    // Runs with a stack of its own: the table at 1 and the SerializeCall at 2.
    static int Serialize(lua_State* L)
    {
        SerializeCall* call = (SerializeCall*)lua_touserdata(L, 2);
        call->m_Written = tnScript::SerializeTable(L, call->m_Buffer, call->m_BufferSize, 1);
        return 0;
    }

    uint32_t SerializeProperties(lua_State* L, int index, char* buffer, uint32_t buffer_size, const char* too_many_text)
    {
        // The pushes below would shift a relative index, so it is made absolute: with 5 values, -1
        // becomes 5. Pseudo-indices stay unchanged.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        SerializeCall call = {buffer, buffer_size, 0};
        lua_pushcfunction(L, Serialize);
        lua_pushvalue(L, index);
        lua_pushlightuserdata(L, &call);
        if (lua_pcall(L, 2, 0, 0) == 0)
            return call.m_Written;
        // The writer says "too small" whenever the buffer ran out; other errors stand.
        const char* error = lua_tostring(L, -1);
        if (error && strstr(error, "too small"))
        {
            // Swaps the writer's error for the caller's text, prefixed with the script position
            // where Lua knows it.
            lua_pop(L, 1);
            luaL_where(L, 1);
            lua_pushstring(L, too_many_text);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
}
