// The Lua `hash` type and the globals hash, hash_to_hex and hashmd5. Hash
// values are interned in a weak-valued table of the context, keyed by the
// value's 8 bytes, so equal hashes are one userdata while any is referenced
// and an unreferenced one can be collected.
#include "script/script_hash.h"

#include <stdio.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/codec/crypt.h"
#include "tlib/core/dstrings.h"

#include "script/script.h"
#include "script/script_private.h"

namespace tnScript
{
    static const char HASH_TYPE_NAME[] = "hash";
    static const uint32_t HASH_TYPE_HASH = tnHashString32(HASH_TYPE_NAME);

    // __tostring output is cut to this many characters.
    static const uint32_t HASH_TEXT_SIZE = 64;

    static void PushNewHashUserData(lua_State* L, tnHash64 value)
    {
        tnHash64* user_data = (tnHash64*)lua_newuserdata(L, sizeof(tnHash64));
        *user_data = value;
        PushLuaTypeMetatable(L, HASH_TYPE_NAME, HASH_TYPE_HASH);
        lua_setmetatable(L, -2);
    }

    // The intern table of L's context, pushed; false (nothing pushed) when
    // there is no context or its table is gone.
    static bool PushInternTable(lua_State* L, Context* context)
    {
        if (!context || context->m_HashInternRef == LUA_NOREF)
            return false;
        lua_rawgeti(L, LUA_REGISTRYINDEX, context->m_HashInternRef);
        if (lua_istable(L, -1))
            return true;
        lua_pop(L, 1);
        return false;
    }

    static void PushInternKey(lua_State* L, tnHash64 value)
    {
        lua_pushlstring(L, (const char*)&value, sizeof(value));
    }

    // The hash values pushed last, one per slot of the value's low bits, in
    // a weak-valued array: a value pushed again (a message id, a key) skips
    // the context lookup and the intern table's string key. Its registry key
    // is fixed.
    static const int RECENT_HASHES_KEY = RegistryKey(tnHashString32("__tn_recent_hashes"));
    static const int RECENT_HASH_COUNT = 64;

    static int RecentSlot(tnHash64 value)
    {
        return (int)(value % RECENT_HASH_COUNT) + 1;
    }

    void CreateRecentHashes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        lua_createtable(L, RECENT_HASH_COUNT, 0);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_rawseti(L, LUA_REGISTRYINDEX, RECENT_HASHES_KEY);
    }

    void DeleteRecentHashes(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        lua_pushnil(L);
        lua_rawseti(L, LUA_REGISTRYINDEX, RECENT_HASHES_KEY);
    }

    // Pushes the recent-values array; false (nothing pushed) outside InitContext and ShutdownContext.
    static bool PushRecentHashes(lua_State* L)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, RECENT_HASHES_KEY);
        if (lua_istable(L, -1))
            return true;
        lua_pop(L, 1);
        return false;
    }

    // Pushes the value's userdata from the recent-values array at the stack
    // index; false (nothing pushed) when its slot holds another.
    static bool PushFromRecent(lua_State* L, int recent_index, tnHash64 value)
    {
        lua_rawgeti(L, recent_index, RecentSlot(value));
        const tnHash64* recent = (const tnHash64*)lua_touserdata(L, -1);
        if (recent && *recent == value)
            return true;
        lua_pop(L, 1);
        return false;
    }

    // Pushes the recent userdata of the value; false (nothing pushed) when its slot holds another.
    static bool PushRecentHash(lua_State* L, tnHash64 value)
    {
        if (!PushRecentHashes(L))
            return false;
        const bool found = PushFromRecent(L, lua_gettop(L), value);
        lua_remove(L, found ? -2 : -1);
        return found;
    }

    // Keeps the interned userdata on top in its value's slot.
    static void RememberHash(lua_State* L, tnHash64 value)
    {
        if (!PushRecentHashes(L))
            return;
        lua_pushvalue(L, -2);
        lua_rawseti(L, -2, RecentSlot(value));
        lua_pop(L, 1);
    }

    bool PushRecentHashArray(lua_State* L)
    {
        if (PushRecentHashes(L))
            return true;
        lua_pushnil(L);
        return false;
    }

    // The interning of PushHashValue past the recent array.
    static void PushInternedHash(lua_State* L, tnHash64 value);

    void PushHashValueFrom(lua_State* L, int recent_index, tnHash64 value)
    {
        if (recent_index != 0 && PushFromRecent(L, recent_index, value))
            return;
        TN_LUA_STACK_CHECK(L, 1);
        PushInternedHash(L, value);
    }

    void PushHashValue(lua_State* L, tnHash64 value)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (PushRecentHash(L, value))
            return;
        PushInternedHash(L, value);
    }

    static void PushInternedHash(lua_State* L, tnHash64 value)
    {
        Context* context = GetScriptContext(L);
        if (!PushInternTable(L, context))
        {
            // No table to intern in: a plain value still compares by value.
            PushNewHashUserData(L, value);
            return;
        }

        PushInternKey(L, value);
        lua_rawget(L, -2);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            PushNewHashUserData(L, value);
            PushInternKey(L, value);
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        lua_remove(L, -2);
        RememberHash(L, value);
    }

    void ReleaseHashValue(lua_State* L, tnHash64 value)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Context* context = GetScriptContext(L);
        if (PushRecentHash(L, value))
        {
            lua_pop(L, 1);
            PushRecentHashes(L);
            lua_pushnil(L);
            lua_rawseti(L, -2, RecentSlot(value));
            lua_pop(L, 1);
        }
        if (!PushInternTable(L, context))
            return;
        PushInternKey(L, value);
        lua_pushnil(L);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }

    bool IsHashValue(lua_State* L, int index)
    {
        return ToHashValue(L, index) != 0;
    }

    const tnHash64* ToHashValue(lua_State* L, int index)
    {
        return (const tnHash64*)UserDataOfType(L, index, HASH_TYPE_HASH);
    }

    tnHash64 ArgHash(lua_State* L, int index)
    {
        return *(tnHash64*)CheckUserDataOfType(L, index, HASH_TYPE_HASH, 0);
    }

    tnHash64 ArgHashOrString(lua_State* L, int index)
    {
        if (const tnHash64* value = ToHashValue(L, index))
            return *value;
        if (lua_type(L, index) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return tnHashBuffer64(text, (uint32_t)length);
        }
        luaL_typerror(L, index, "hash or string");
        return 0;
    }

    const char* DescribeHashOrString(lua_State* L, int index, char* buffer, uint32_t size)
    {
        if (size == 0)
            return buffer;
        if (lua_type(L, index) == LUA_TSTRING)
        {
            tnStrCopy(buffer, lua_tostring(L, index), size);
        }
        else if (IsHashValue(L, index))
        {
            tnHash64 value = *(tnHash64*)lua_touserdata(L, index);
            uint32_t length = 0;
            const char* text = (const char*)tnHashReverse64(value, &length);
            if (text)
                tnFormatString(buffer, size, "%.*s", (int)length, text);
            else
                tnFormatString(buffer, size, "%llu", (unsigned long long)value);
        }
        else
        {
            tnStrCopy(buffer, "<unknown>", size);
        }
        return buffer;
    }

    // ---- Lua functions ----

    static int LuaHash(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (IsHashValue(L, 1))
        {
            PushHashValue(L, *(tnHash64*)lua_touserdata(L, 1));
            return 1;
        }
        const char* text = luaL_checkstring(L, 1);
        PushHashValue(L, tnHashString64(text));
        return 1;
    }

    static int LuaHashToHex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnHash64 value = ArgHash(L, 1);
        char text[17];
        tnFormatString(text, sizeof(text), "%016llx", (unsigned long long)value);
        lua_pushstring(L, text);
        return 1;
    }

    static int LuaHashMd5(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        uint8_t digest[16];
        tnCrypt::HashMd5((const uint8_t*)text, (uint32_t)length, digest);
        static const char HEX[] = "0123456789abcdef";
        char hex[32];
        for (uint32_t i = 0; i < sizeof(digest); ++i)
        {
            hex[i * 2] = HEX[digest[i] >> 4];
            hex[i * 2 + 1] = HEX[digest[i] & 0xf];
        }
        lua_pushlstring(L, hex, sizeof(hex));
        return 1;
    }

    // Values, not identities: a userdata kept after ReleaseHashValue still
    // equals the one interned later for the same value.
    static int LuaHashEq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnHash64* a = (tnHash64*)AsUserDataOfType(L, 1, HASH_TYPE_HASH);
        tnHash64* b = (tnHash64*)AsUserDataOfType(L, 2, HASH_TYPE_HASH);
        lua_pushboolean(L, a && b && *a == *b);
        return 1;
    }

    static int LuaHashToString(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnHash64 value = ArgHash(L, 1);
        char text[HASH_TEXT_SIZE];
        uint32_t length = 0;
        const char* reverse = (const char*)tnHashReverse64(value, &length);
        if (reverse)
            tnFormatString(text, sizeof(text), "%s: [%.*s]", HASH_TYPE_NAME, (int)length, reverse);
        else
            tnFormatString(text, sizeof(text), "%s: [%llu (unknown)]", HASH_TYPE_NAME, (unsigned long long)value);
        lua_pushstring(L, text);
        return 1;
    }

    // Pushes the concatenation text of one operand.
    static void PushConcatPart(lua_State* L, int index)
    {
        if (!IsHashValue(L, index))
        {
            size_t length = 0;
            const char* text = luaL_checklstring(L, index, &length);
            lua_pushlstring(L, text, length);
            return;
        }
        tnHash64 value = *(tnHash64*)lua_touserdata(L, index);
        uint32_t length = 0;
        const char* reverse = (const char*)tnHashReverse64(value, &length);
        if (reverse)
        {
            lua_pushliteral(L, "[");
            lua_pushlstring(L, reverse, length);
            lua_pushliteral(L, "]");
            lua_concat(L, 3);
        }
        else
        {
            char text[48];
            tnFormatString(text, sizeof(text), "[%llu (unknown)]", (unsigned long long)value);
            lua_pushstring(L, text);
        }
    }

    static int LuaHashConcat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushConcatPart(L, 1);
        PushConcatPart(L, 2);
        lua_concat(L, 2);
        return 1;
    }

    void InitHashModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);

        luaL_newmetatable(L, HASH_TYPE_NAME);
        SetLuaTypeTag(L, -1, HASH_TYPE_NAME, sizeof(tnHash64));
        // The same function object as the global, so mt.hash == hash.
        lua_pushcfunction(L, LuaHash);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "hash");
        lua_setfield(L, -2, "hash");
        lua_pushcfunction(L, LuaHashEq);
        lua_setfield(L, -2, "__eq");
        lua_pushcfunction(L, LuaHashToString);
        lua_setfield(L, -2, "__tostring");
        lua_pushcfunction(L, LuaHashConcat);
        lua_setfield(L, -2, "__concat");
        lua_pop(L, 1);

        lua_register(L, "hash_to_hex", LuaHashToHex);
        lua_register(L, "hashmd5", LuaHashMd5);
    }

    TN_SCRIPT_MODULE(Hash, "hash", MODULE_ORDER_HASH, InitHashModule, 0, 0);
}
