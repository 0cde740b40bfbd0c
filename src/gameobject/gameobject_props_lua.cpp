// Property values to and from Lua, and property containers built from the
// table images scripts hand to factories.
#include "gameobject/gameobject_props_lua.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_table.h"
#include "script/script_vmath.h"
#include "tlib/diag/log.h"

namespace tnGameObject
{
    // Moves property values between Lua and the engine, and turns a serialized Lua table into a
    // property container. A value coming from Lua is first mapped to a property type, and the
    // conversion then reads it by that type without testing it again. The container path decodes
    // the image inside a protected call, walks the resulting table once to check and count its
    // values, creates a builder from those counts, and walks the table again to fill the builder.
    // Both walks must see the same entries and types.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    PropertyType LuaValueToPropertyType(lua_State* L, int index)
    {
        // lua_type reports the actual type without coercion, so a string such as "12" is refused
        // rather than read as the number 12.
        const int type = lua_type(L, index);
        if (type == LUA_TBOOLEAN)
            return PROPERTY_TYPE_BOOLEAN;
        if (type == LUA_TNUMBER)
            return PROPERTY_TYPE_NUMBER;
        // The tests below tell userdata apart; strings, tables, nil and functions stop here, where
        // their type name can still go into the log.
        if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Properties can not be of type '%s'.", lua_typename(L, type));
            return PROPERTY_TYPE_COUNT;
        }
        if (tnScript::IsHashValue(L, index))
            return PROPERTY_TYPE_HASH;
        if (tnScript::IsURLValue(L, index))
            return PROPERTY_TYPE_URL;
        if (tnScript::IsVector3Value(L, index))
            return PROPERTY_TYPE_VECTOR3;
        if (tnScript::IsVector4Value(L, index))
            return PROPERTY_TYPE_VECTOR4;
        if (tnScript::AsQuat(L, index))
            return PROPERTY_TYPE_QUAT;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Properties type can not be determined.");
        return PROPERTY_TYPE_COUNT;
    }

    bool IsPropertyLuaValue(lua_State* L, int index)
    {
        // Must accept the same types as LuaValueToPropertyType: a type added to one and not to the
        // other would pass this test and then fail to convert, or the reverse.
        const int type = lua_type(L, index);
        if (type == LUA_TNUMBER || type == LUA_TBOOLEAN)
            return true;
        if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
            return false;
        return tnScript::IsHashValue(L, index) || tnScript::IsURLValue(L, index) || tnScript::IsVector3Value(L, index) ||
               tnScript::IsVector4Value(L, index) || tnScript::AsQuat(L, index) != 0;
    }

    PropertyResult LuaToPropertyValue(lua_State* L, int index, PropertyValue* out_value)
    {
        const PropertyType type = LuaValueToPropertyType(L, index);
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:
                out_value->m_Type = type;
                // Stored as lua_tonumber returns it. The container path in PushValue narrows to
                // float instead, so 16777217 stays exact here and becomes 16777216 there.
                out_value->m_Number = lua_tonumber(L, index);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_HASH:
                *out_value = PropertyValue(tnScript::ArgHash(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_URL:
                out_value->m_Type = type;
                memcpy(&out_value->m_URL, tnScript::ArgURL(L, index), sizeof(tnMessage::URL));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_VECTOR3:
                *out_value = PropertyValue(*tnScript::AsVector3(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_VECTOR4:
                *out_value = PropertyValue(*tnScript::AsVector4(L, index));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_QUAT:
            {
                const tnVMath::Quat* q = tnScript::AsQuat(L, index);
                *out_value = PropertyValue(tnVMath::Vector4(q->getX(), q->getY(), q->getZ(), q->getW()));
                // The value was built through the vector4 form, which carries the vector4 type.
                // Without this line PushPropertyValue would give the script a vector4 back.
                out_value->m_Type = PROPERTY_TYPE_QUAT;
                return PROPERTY_RESULT_OK;
            }
            case PROPERTY_TYPE_BOOLEAN:
                *out_value = PropertyValue(lua_toboolean(L, index) != 0);
                return PROPERTY_RESULT_OK;
            default:
                // Reached for PROPERTY_TYPE_COUNT, which the classification has already logged;
                // out_value has not been touched.
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
    }

    void PushPropertyValue(lua_State* L, const PropertyValue& value)
    {
        // The vector and quat cases share this array in x, y, z, w order, the order in which
        // LuaToPropertyValue stores a quat. The other cases do not read through it.
        const float* v = value.m_V4;
        switch (value.m_Type)
        {
            case PROPERTY_TYPE_NUMBER:  lua_pushnumber(L, value.m_Number); break;
            case PROPERTY_TYPE_HASH:    tnScript::PushHashValue(L, value.m_Hash); break;
            case PROPERTY_TYPE_URL:     tnScript::PushURLValue(L, value.m_URL); break;
            case PROPERTY_TYPE_VECTOR3: tnScript::PushVector3Value(L, tnVMath::Vector3(v[0], v[1], v[2])); break;
            case PROPERTY_TYPE_VECTOR4: tnScript::PushVector4Value(L, tnVMath::Vector4(v[0], v[1], v[2], v[3])); break;
            case PROPERTY_TYPE_QUAT:    tnScript::PushQuatValue(L, tnVMath::Quat(v[0], v[1], v[2], v[3])); break;
            case PROPERTY_TYPE_BOOLEAN: lua_pushboolean(L, value.m_Bool); break;
            // Keeps the one-value promise for a value that was never valid.
            default:                    lua_pushnil(L); break;
        }
    }

    // ---- Containers from table images ----

    struct DeserializeArgs
    {
        // Borrowed from the caller. One light userdata argument carries this struct to
        // DeserializeImage, so both the struct and the buffer have to outlive the protected call.
        const char* m_Buffer;
        uint32_t    m_Size;
    };

    static int DeserializeImage(lua_State* L)
    {
        // Runs under ProtectedCall, so that a Lua error raised while decoding comes back as a
        // status instead of unwinding through CreatePropertyContainerFromLua and leaking its
        // aligned copy.
        const DeserializeArgs* args = (const DeserializeArgs*)lua_touserdata(L, 1);
        tnScript::DeserializeTable(L, args->m_Buffer, args->m_Size);
        return 1;
    }

    // The key text of a property entry, or null for keys that are neither
    // strings nor numbers. Converts a copy, so the table walk stays intact.
    static const char* EntryKey(lua_State* L, int key_index)
    {
        const int key_type = lua_type(L, key_index);
        if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER)
            return 0;
        // A non-null return leaves this copy on the stack for the caller to pop; a null return
        // leaves nothing. The text must be used before that pop. The number key 1 gives "1", the
        // same text as the string key "1".
        lua_pushvalue(L, key_index);
        return lua_tostring(L, -1);
    }

    static void PushValue(lua_State* L, PropertyContainerBuilder* builder, tnHash64 id, int value_index, PropertyType type)
    {
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:
            {
                const float number = (float)lua_tonumber(L, value_index);
                PushFloatType(builder, id, type, &number);
                break;
            }
            case PROPERTY_TYPE_HASH:    PushHash(builder, id, tnScript::ArgHash(L, value_index)); break;
            case PROPERTY_TYPE_URL:     PushURL(builder, id, *tnScript::ArgURL(L, value_index)); break;
            case PROPERTY_TYPE_VECTOR3: PushFloatType(builder, id, type, &(*tnScript::AsVector3(L, value_index))[0]); break;
            case PROPERTY_TYPE_VECTOR4: PushFloatType(builder, id, type, &(*tnScript::AsVector4(L, value_index))[0]); break;
            case PROPERTY_TYPE_QUAT:    PushFloatType(builder, id, type, &(*tnScript::AsQuat(L, value_index))[0]); break;
            case PROPERTY_TYPE_BOOLEAN: PushBool(builder, id, lua_toboolean(L, value_index) != 0); break;
            default: TN_ASSERT_MSG(false, "value classified twice differently"); break;
        }
    }

    PropertyContainer* CreatePropertyContainerFromLua(tnScript::Context* context, const uint8_t* buffer, uint32_t buffer_size)
    {
        // Handled before the asserts and before any Lua call, so context and buffer may both be
        // null when an empty container is wanted.
        if (buffer_size == 0)
        {
            PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(PropertyContainerParameters());
            return builder ? CreatePropertyContainer(builder) : 0;
        }
        TN_ASSERT(context != 0);
        TN_ASSERT(buffer != 0);
        lua_State* L = tnScript::GetContextLuaState(context);
        TN_LUA_STACK_CHECK(L, 0);

        // The image reader wants a 4-byte-aligned start.
        char* aligned = 0;
        const char* image = (const char*)buffer;
        // The address 0x1002 gives 2 here and is copied; 0x1004 gives 0 and the caller's buffer is
        // read in place.
        if (((uintptr_t)buffer & 3) != 0)
        {
            aligned = (char*)malloc(buffer_size);
            if (!aligned)
                return 0;
            memcpy(aligned, buffer, buffer_size);
            image = aligned;
        }

        DeserializeArgs args = { image, buffer_size };
        lua_pushcfunction(L, DeserializeImage);
        lua_pushlightuserdata(L, &args);
        const int status = tnScript::ProtectedCall(L, 1, 1);
        // Freed before the status is looked at, so success and failure share one release. When no
        // copy was made the pointer is null, which free accepts.
        free(aligned);
        if (status != 0)
            return 0;
        // An absolute index, because the walks below push keys and values on top of the table.
        const int table = lua_gettop(L);
        if (!lua_istable(L, table))
        {
            lua_pop(L, 1);
            return 0;
        }

        PropertyContainerParameters params;
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            // Entries whose key is neither a string nor a number are skipped without failing the
            // whole table. Otherwise the key copy is popped first, which puts the value back at
            // -1.
            if (EntryKey(L, -2))
            {
                lua_pop(L, 1);
                const PropertyType type = LuaValueToPropertyType(L, -1);
                if (type == PROPERTY_TYPE_COUNT)
                {
                    // Drops value, key and table at once: with the table at 5 they occupy 5 to 7,
                    // and the top becomes 4. No builder exists yet, so nothing else has to be
                    // given back.
                    lua_settop(L, table - 1);
                    return 0;
                }
                CountPropertyValue(type, &params);
            }
            // Removes the value but leaves the key, which lua_next needs to find the following
            // entry.
            lua_pop(L, 1);
        }

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (!builder)
        {
            lua_pop(L, 1);
            return 0;
        }
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            const char* key = EntryKey(L, -2);
            if (key)
            {
                // Hashed while the key copy is still on the stack; once it is popped, the text of
                // a converted number key may be collected.
                const tnHash64 id = tnHashString64(key);
                lua_pop(L, 1);
                PushValue(L, builder, id, -1, LuaValueToPropertyType(L, -1));
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return CreatePropertyContainer(builder);
    }
}
