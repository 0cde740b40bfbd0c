// What the game-system Lua modules share: posting a component's message on
// behalf of the calling script (and the set_constant and reset_constant that
// do only that), number fields of option tables, and script properties
// written into a bounded buffer.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_UTIL_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_UTIL_H

#include <stdint.h>
#include <string.h>
#include <lua.hpp>

#include "gameobject/gameobject.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/message.h"

namespace tnTDF { struct MessageDesc; }

namespace tnGameSystem
{
    // Posts the payload from the calling script's URL to the URL argument at
    // url_index, user data 1 the calling instance. Lua errors for a bad URL.
    tnMessage::Result PostToURLArg(lua_State* L, int url_index, tnGameObject::HInstance instance, const tnTDF::MessageDesc* desc,
                                   const void* payload, uint32_t payload_size, uint64_t user_data2 = 0);

    // The field of the table at table_index: the default when absent, else a
    // number (a Lua error naming the field otherwise).
    float TableNumberField(lua_State* L, int table_index, const char* field, float default_value);

    // Writes the table at index as a table image into buffer; raises
    // too_many_text when it does not fit, any other failure as it is.
    uint32_t SerializeProperties(lua_State* L, int index, char* buffer, uint32_t buffer_size, const char* too_many_text);

    // Whether the optional argument at index was given (present and not nil).
    inline bool HasArg(lua_State* L, int index) { return !lua_isnoneornil(L, index); }

    // A message with every byte zero.
    template <typename T>
    T ClearedMessage()
    {
        T message;
        memset((void*)&message, 0, sizeof(message));
        return message;
    }

    // (url, name, value): posts the constant's name hash and vector4 value as Message.
    template <typename Message>
    int PostSetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        Message message = ClearedMessage<Message>();
        message.m_NameHash = tnScript::ArgHashOrString(L, 2);
        const tnVMath::Vector4* value = tnScript::ArgVector4(L, 3);
        message.m_Value.m_X = value->getX();
        message.m_Value.m_Y = value->getY();
        message.m_Value.m_Z = value->getZ();
        message.m_Value.m_W = value->getW();
        PostToURLArg(L, 1, instance, Message::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    // (url, name): posts the constant's name hash as Message.
    template <typename Message>
    int PostResetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        Message message = ClearedMessage<Message>();
        message.m_NameHash = tnScript::ArgHashOrString(L, 2);
        PostToURLArg(L, 1, instance, Message::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }
}

#endif
