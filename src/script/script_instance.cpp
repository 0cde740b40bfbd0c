// The conventions every native module follows beyond the context: the
// current instance, counted references, typed userdata, callbacks and script
// worlds.
#include "script/script.h"

#include <limits.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <random>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_private.h"

namespace tnScript
{
    // Ties native code to Lua through one global slot, the current instance. The instance's
    // metatable supplies protocol functions, and these lead to its context table, where references
    // to functions and values are kept. Userdata types carry a hash tag in their metatable, read
    // through a per-thread cache that a shared generation number outdates. A callback captures the
    // instance current at its creation, makes it current again around the call and then puts the
    // previous one back. Each script world owns a registry table and passes its events to the
    // context's hooks.
    static const char INSTANCE_NAME[] = "__tn_script_instance__";
    static const char TYPE_TAG_NAME[] = "__tnengine_type";

    // Recorded in the reverse table; CURRENT_INSTANCE_KEY is the same hash.
    static const uint32_t INSTANCE_KEY = tnHashString32(INSTANCE_NAME);
    static const uint32_t TYPE_TAG_KEY = tnHashBufferNoReverse32(TYPE_TAG_NAME, sizeof(TYPE_TAG_NAME) - 1);

    // Registry references made through Ref and not yet released through Unref.
    static int32_t g_LuaRefCount = 0;

    // ---- Current instance ----

    void GetCurrentInstance(lua_State* L)
    {
        PushGlobalByNumber(L, CURRENT_INSTANCE_KEY);
    }

    // Remembers the address and type of the current instance per thread. Both setters of the
    // global slot clear it first, so an entry cannot outlive a change made through them; it also
    // carries the generation in which its type was read.
    __thread CurrentInstanceCache t_CurrentInstance;

    static inline void ForgetCurrentInstance()
    {
        t_CurrentInstance.m_Instance = 0;
    }

    // The key is beyond lua_rawseti's int, so it is pushed first; where the
    // value allows, below the value, as lua_insert moves stack slots, which
    // costs more than the write itself.
    static_assert(CURRENT_INSTANCE_KEY > (uint32_t)INT_MAX, "a key lua_rawseti cannot take");

    void SetCurrentInstance(lua_State* L)
    {
        ForgetCurrentInstance();
        lua_pushinteger(L, (lua_Integer)CURRENT_INSTANCE_KEY);
        // The value is now below the key. lua_rawset pops the key and this copy, and the last pop
        // removes the caller's original, so the function consumes its argument.
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
        lua_pop(L, 1);
    }

    // Unlike SetCurrentInstance, this leaves the value on the stack. Absolute and pseudo-indices
    // are used as they are, while -1 becomes -2 once the key is pushed.
    void SetCurrentInstanceAt(lua_State* L, int index)
    {
        ForgetCurrentInstance();
        lua_pushinteger(L, (lua_Integer)CURRENT_INSTANCE_KEY);
        // A relative index moved down by the key just pushed.
        lua_pushvalue(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }

    void ClearCurrentInstance(lua_State* L)
    {
        ForgetCurrentInstance();
        lua_pushnil(L);
        SetCurrentInstance(L);
    }

    // Null when the current instance is nil or not a userdata. The address serves for identity
    // only: once popped, the value is not kept alive by it.
    void* GetCurrentInstanceAddress(lua_State* L)
    {
        GetCurrentInstance(L);
        void* address = lua_touserdata(L, -1);
        lua_pop(L, 1);
        return address;
    }

    // Calls the instance protocol function `name` on the value on top; pushes one result.
    static bool CallInstanceFunction(lua_State* L, const char* name, uint32_t name_length)
    {
        // Every false return leaves the stack as it was, so callers pop an extra value only after
        // true.
        if (!GetMetaField(L, -1, name, name_length))
            return false;
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        // The function gets a copy of the value as its one argument, so the original stays below
        // the result. The call is unprotected: a Lua error in it passes on to whoever called.
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        return true;
    }

// The name must be a string literal, as its length comes from sizeof: "__is_valid" takes 11 bytes
// with the terminator, which gives 10. A pointer would yield its own size instead.
#define TN_INSTANCE_FUNCTION(L, name) CallInstanceFunction(L, name, sizeof(name) - 1)

    // An instance whose metatable lacks __is_valid counts as not alive, as does a nil instance.
    bool IsCurrentInstanceAlive(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetCurrentInstance(L);
        bool alive = false;
        if (!lua_isnil(L, -1) && TN_INSTANCE_FUNCTION(L, "__is_valid"))
        {
            alive = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return alive;
    }

    // The type tag is compared before the protocol function runs, so an instance of another type
    // is never asked for its user data. On false, *user_data is left unwritten.
    bool GetInstanceUserData(lua_State* L, void** user_data, uint32_t type_hash)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetCurrentInstance(L);
        bool found = false;
        if (lua_type(L, -1) == LUA_TUSERDATA && GetLuaTypeHash(L, -1) == type_hash && TN_INSTANCE_FUNCTION(L, "__get_user_data"))
        {
            *user_data = lua_touserdata(L, -1);
            lua_pop(L, 1);
            found = true;
        }
        lua_pop(L, 1);
        return found;
    }

    // LUA_NOREF is the one answer for every failure: no current instance, no protocol function, or
    // a result that is not a number.
    static int GetInstanceContextTableRef(lua_State* L)
    {
        int ref = LUA_NOREF;
        GetCurrentInstance(L);
        if (!lua_isnil(L, -1) && TN_INSTANCE_FUNCTION(L, "__get_instance_context_table_ref"))
        {
            if (lua_type(L, -1) == LUA_TNUMBER)
                ref = (int)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return ref;
    }

    // Pushes exactly one value in each case. A reference that no longer leads to a table ends as
    // nil, so callers need only test for nil.
    void GetInstanceContextTable(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int ref = GetInstanceContextTableRef(L);
        if (ref == LUA_NOREF)
        {
            lua_pushnil(L);
            return;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
    }

    // Expects the key on top and leaves the value in its place: the table goes above the key, and
    // RawGetBelow has to turn the two into one result to keep the stack balanced.
    void GetInstanceContextValue(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetInstanceContextTable(L); // the table or nil
        RawGetBelow(L);
    }

    // Expects the key and, above it, the value. Both are consumed on either path; without a
    // context table the three pops remove the nil, the value and the key.
    bool SetInstanceContextValue(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, -2);
        GetInstanceContextTable(L);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 3);
            return false;
        }
        RawSetBelow(L);
        return true;
    }

    // Consumes the value on top, also on failure. These references are not part of the count kept
    // by Ref and Unref.
    int RefInstanceTableValue(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, -1);
        GetInstanceContextTable(L);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 2);
            return LUA_NOREF;
        }
        // luaL_ref takes its value from the top, so the table has to move below it.
        lua_insert(L, -2);
        int ref = luaL_ref(L, -2);
        lua_pop(L, 1);
        return ref;
    }

    void PushInstanceTableValue(lua_State* L, int ref)
    {
        TN_LUA_STACK_CHECK(L, 1);
        GetInstanceContextTable(L);
        // The nil already pushed serves as the result when there is no context table.
        if (lua_isnil(L, -1))
            return;
        lua_rawgeti(L, -1, ref);
        lua_remove(L, -2);
    }

    // True when ref is on the free list of the table, i.e. already released.
    // Released slots hold a number or nil (the list's next link), so any other
    // value answers at once; otherwise the list is walked.
    static bool IsRefReleased(lua_State* L, int table, int ref)
    {
        lua_rawgeti(L, table, ref);
        int type = lua_type(L, -1);
        lua_pop(L, 1);
        if (type != LUA_TNUMBER && type != LUA_TNIL)
            return false;

        // Slot 0 heads the free list and each released slot holds the next one. Releasing 3 and
        // then 5 on an empty list leaves slot 0 = 5 and slot 5 = 3, so a search for 3 visits 5 and
        // then 3. A live reference may itself hold a number, which is why only the walk can
        // decide.
        lua_rawgeti(L, table, 0);
        int next = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);
        // Bounded in case the list was corrupted elsewhere.
        for (uint32_t steps = 0; next > 0 && steps < (1u << 24); ++steps)
        {
            if (next == ref)
                return true;
            lua_rawgeti(L, table, next);
            next = (int)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        return false;
    }

    // luaL_unref twice on one reference puts it on the free list twice, so two
    // later references would share a slot: a second release is refused.
    static void ReleaseRef(lua_State* L, int table, int ref)
    {
        // LUA_NOREF and LUA_REFNIL are negative and own no slot in the table, so there is nothing
        // to release.
        if (ref < 0)
            return;
        table = AbsIndex(L, table);
        if (IsRefReleased(L, table, ref))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Lua reference %d was already released; the release is skipped", ref);
            return;
        }
        luaL_unref(L, table, ref);
    }

    void UnrefInstanceTableValue(lua_State* L, int ref)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetInstanceContextTable(L);
        if (!lua_isnil(L, -1))
            ReleaseRef(L, -1, ref);
        lua_pop(L, 1);
    }

    // ---- Counted references ----

    int Ref(lua_State* L, int table)
    {
        // A nil value is counted too, although luaL_ref then returns LUA_REFNIL without taking a
        // slot. The count still balances, because Unref returns early for LUA_NOREF only.
        ++g_LuaRefCount;
        return luaL_ref(L, table);
    }

    void Unref(lua_State* L, int table, int ref)
    {
        if (ref == LUA_NOREF)
            return;
        if (g_LuaRefCount <= 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Unbalanced number of Lua refs - possibly double calls to tnScript::Unref");
        --g_LuaRefCount;
        ReleaseRef(L, table, ref);
    }

    uint32_t GetLuaRefCount()
    {
        return (uint32_t)g_LuaRefCount;
    }

    void ResetLuaRefCount()
    {
        g_LuaRefCount = 0;
    }

    // ---- Types ----

    // Type names and userdata sizes by tag, so type errors can name the type
    // while reverse hashing is off and a tag copied into another userdata's
    // metatable is refused. Open addressing on the tag (0 marks a free slot);
    // records are only added, and read without a lock by every type check.
    struct TypeRecord
    {
        // Written last when a record is added. A reader that finds the hash with an acquire load
        // therefore also sees the name and size stored before it.
        std::atomic<uint32_t> m_Hash;
        std::atomic<uint32_t> m_Size; // bytes; 0 when the type did not say
        std::atomic<InstanceURLFunction> m_URLFunction;
        char                  m_Name[48];
    };
    static const uint32_t MAX_TYPE_RECORDS = 256;
    static TypeRecord g_TypeRecords[MAX_TYPE_RECORDS];

    static TypeRecord* FindTypeRecord(uint32_t hash)
    {
        // Probing is linear and wraps: hash 511 starts at slot 255 and goes on with slot 0. As 256
        // divides 2^32, an overflow of hash + i does not disturb the sequence. A free slot ends
        // the search early, which holds only because records are never removed.
        for (uint32_t i = 0; i < MAX_TYPE_RECORDS; ++i)
        {
            TypeRecord* record = &g_TypeRecords[(hash + i) % MAX_TYPE_RECORDS];
            uint32_t found = record->m_Hash.load(std::memory_order_acquire);
            if (found == hash)
                return record;
            if (found == 0)
                return 0;
        }
        return 0;
    }

    // Registration runs on the thread that sets up a Lua state.
    static void RecordType(uint32_t hash, const char* name, uint32_t user_data_size)
    {
        TypeRecord* record = FindTypeRecord(hash);
        if (!record)
        {
            for (uint32_t i = 0; i < MAX_TYPE_RECORDS && !record; ++i)
            {
                TypeRecord* free_record = &g_TypeRecords[(hash + i) % MAX_TYPE_RECORDS];
                if (free_record->m_Hash.load(std::memory_order_relaxed) == 0)
                    record = free_record;
            }
            // With the table full the type stays unrecorded. GetLuaTypeHash then has no size to
            // compare and does not cache the tag.
            if (!record)
                return;
            tnStrCopy(record->m_Name, name, sizeof(record->m_Name));
            record->m_Size.store(user_data_size, std::memory_order_relaxed);
            record->m_Hash.store(hash, std::memory_order_release);
            return;
        }
        // Registering again without a size keeps the size already known; the first name stays in
        // any case.
        if (user_data_size != 0)
            record->m_Size.store(user_data_size, std::memory_order_relaxed);
    }

    void SetInstanceURLFunction(uint32_t type_hash, InstanceURLFunction function)
    {
        TypeRecord* record = FindTypeRecord(type_hash);
        TN_ASSERT_MSG(record, "the type must be registered before its URL function");
        if (record)
            record->m_URLFunction.store(function, std::memory_order_release);
    }

    InstanceURLFunction GetInstanceURLFunction(uint32_t type_hash)
    {
        // Hash 0 means an untyped value but also marks a free slot, so looking it up could return
        // an empty record as if it were a match.
        const TypeRecord* record = type_hash ? FindTypeRecord(type_hash) : 0;
        return record ? record->m_URLFunction.load(std::memory_order_acquire) : 0;
    }

    // Tries the reverse hash table, then the type records, then formats the hash in hex. The
    // result may point to a record's own name instead of the buffer, so callers must use the
    // returned pointer.
    static const char* FindTypeName(uint32_t hash, char* buffer, uint32_t buffer_size)
    {
        uint32_t length = 0;
        const char* text = (const char*)tnHashReverse32(hash, &length);
        if (text)
        {
            // Cuts the name to leave room for the terminator: a buffer of 64 bytes holds at most
            // 63 characters.
            uint32_t n = length < buffer_size - 1 ? length : buffer_size - 1;
            memcpy(buffer, text, n);
            buffer[n] = 0;
            return buffer;
        }
        if (const TypeRecord* record = FindTypeRecord(hash))
            return record->m_Name;
        tnFormatString(buffer, buffer_size, "<type %08x>", hash);
        return buffer;
    }

    // Mixes the clock with a stack address, then with random bits if the device supplies them.
    // std::random_device may throw where no source is available; the seed then rests on the first
    // two alone.
    static uint64_t MakeBlockTagSeed()
    {
        uint64_t seed = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ (uint64_t)(uintptr_t)&seed;
        try
        {
            std::random_device device;
            seed ^= ((uint64_t)device() << 32) | device();
        }
        catch (...)
        {
        }
        return seed;
    }

    const uint64_t g_BlockTagSeed = MakeBlockTagSeed();

    // Maps metatable addresses to type tags so that repeated checks need not read the metatable.
    // An address can be reused after its table is freed, hence the generation stored in each
    // entry.
    __thread TypeCacheEntry t_TypeCache[TYPE_CACHE_SIZE];
    // Starts at 1 so that the zeroed entries are outdated.
    std::atomic<uint32_t> g_TypeCacheGeneration{ 1 };

    static const char TYPE_CACHE_GUARD_NAME[] = "__tn_type_cache_guard";

    // __gc of the guard: runs when its state closes, before the metatables are freed.
    static int OutdateTypeCache(lua_State*)
    {
        // One increment outdates the entries of every thread at once, without reaching into their
        // thread-local storage.
        g_TypeCacheGeneration.fetch_add(1, std::memory_order_release);
        return 0;
    }

    // Leaves a userdata in L's registry whose collection outdates the cache.
    static void GuardTypeCache(lua_State* L)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, TYPE_CACHE_GUARD_NAME);
        bool guarded = !lua_isnil(L, -1);
        lua_pop(L, 1);
        // One guard per state is enough: its registry field keeps it from being collected while
        // the state is open.
        if (guarded)
            return;
        lua_newuserdata(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, OutdateTypeCache);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_setfield(L, LUA_REGISTRYINDEX, TYPE_CACHE_GUARD_NAME);
    }

    // With the metatable on top: caches its tag when the registry holds it
    // under the type's name.
    static void CacheTypeTag(lua_State* L, const void* metatable, uint32_t type_hash, const TypeRecord* record)
    {
        if (!record || record->m_Name[0] == 0)
            return;
        luaL_getmetatable(L, record->m_Name);
        // A metatable that merely carries the tag is not cached. The registered one is held by the
        // registry, so its address cannot pass to another table while that entry stands.
        bool registered = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 1);
        if (!registered)
            return;
        // The guard has to exist before an entry is stored; otherwise closing this state would
        // leave the entry valid for a metatable already freed.
        GuardTypeCache(L);
        TypeCacheEntry& entry = TypeCacheSlot(metatable);
        entry.m_Metatable = metatable;
        entry.m_Hash = type_hash;
        entry.m_Size = record->m_Size.load(std::memory_order_relaxed);
        entry.m_Generation = g_TypeCacheGeneration.load(std::memory_order_acquire);
    }

    // Looks in the integer slot first and falls back to the name, filling the slot for the next
    // call. For a type not registered in this state the nil stays on the stack, so one value is
    // pushed either way.
    void PushLuaTypeMetatable(lua_State* L, const char* name, uint32_t type_hash)
    {
        const int key = RegistryKey(type_hash);
        lua_rawgeti(L, LUA_REGISTRYINDEX, key);
        if (!lua_isnil(L, -1))
            return;
        lua_pop(L, 1);
        luaL_getmetatable(L, name);
        if (!lua_istable(L, -1))
            return;
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, key);
    }

    uint32_t RegisterLuaType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg metamethods[],
                             uint32_t user_data_size)
    {
        // luaL_register walks its list up to a null name and cannot take a null list, so absent
        // methods or metamethods are replaced by a list holding just the terminator.
        static const luaL_Reg EMPTY[] = { { 0, 0 } };
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, name, methods ? methods : EMPTY);
        int methods_table = lua_gettop(L);
        luaL_newmetatable(L, name);
        uint32_t type_hash = SetLuaTypeTag(L, -1, name, user_data_size);
        lua_pushvalue(L, -1);
        // Lets PushLuaTypeMetatable find the table by integer key without a lookup by name.
        lua_rawseti(L, LUA_REGISTRYINDEX, RegistryKey(type_hash));
        luaL_register(L, 0, metamethods ? metamethods : EMPTY);
        lua_pushvalue(L, methods_table);
        // With this field set, getmetatable in a script returns the methods table instead of the
        // real metatable, and setmetatable raises an error.
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 2);
        return type_hash;
    }

    uint32_t SetLuaTypeTag(lua_State* L, int index, const char* name, uint32_t user_data_size)
    {
        // Must be absolute: the key and the tag are pushed before the index is used, which would
        // shift a relative one.
        index = AbsIndex(L, index);
        uint32_t type_hash = tnHashString32(name);
        RecordType(type_hash, name, user_data_size);
        lua_pushinteger(L, (lua_Integer)TYPE_TAG_KEY);
        lua_pushinteger(L, (lua_Integer)type_hash);
        lua_rawset(L, index);
        // The table may be cached under an earlier tag, or the type's size may have changed.
        OutdateTypeCache(L);
        return type_hash;
    }

    void SetCurrentInstanceOfTypeAt(lua_State* L, int index, uint32_t type_hash)
    {
        // This call clears the cached instance, so the cache can only be filled after it. The type
        // hash is taken from the caller unchecked.
        SetCurrentInstanceAt(L, index);
        t_CurrentInstance.m_Instance = lua_touserdata(L, index);
        t_CurrentInstance.m_TypeHash = type_hash;
        t_CurrentInstance.m_Generation = g_TypeCacheGeneration.load(std::memory_order_acquire);
    }

    void* TypeCurrentInstanceOnTop(lua_State* L, void* instance, uint32_t* out_type_hash)
    {
        // Read before the type lookup: if the generation moves on meanwhile, the entry is stored
        // as already outdated instead of wrongly current.
        const uint32_t generation = g_TypeCacheGeneration.load(std::memory_order_acquire);
        const uint32_t type_hash = GetLuaTypeHash(L, -1);
        lua_pop(L, 1);
        // An untyped instance is not remembered; the cache keeps whatever it held.
        if (type_hash != 0)
        {
            t_CurrentInstance.m_Instance = instance;
            t_CurrentInstance.m_TypeHash = type_hash;
            t_CurrentInstance.m_Generation = generation;
        }
        *out_type_hash = type_hash;
        return instance;
    }

    // Answers 0 for anything but a userdata with an accepted tag, so 0 must not be used as a type
    // of its own.
    uint32_t GetLuaTypeHash(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TUSERDATA)
            return 0;
        if (!lua_getmetatable(L, index))
            return 0;
        const void* metatable = lua_topointer(L, -1);
        if (const TypeCacheEntry* cached = CachedType(metatable))
        {
            // Popped before lua_objlen so that a relative index again means the caller's slot.
            lua_pop(L, 1);
            if (cached->m_Size != 0 && lua_objlen(L, index) != cached->m_Size)
                return 0;
            return cached->m_Hash;
        }
        // The metatable now lies on top, so a relative index has to reach one slot deeper.
        size_t size = lua_objlen(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
        // The same integer key either way; lua_rawgeti takes an int.
        if (TYPE_TAG_KEY <= (uint32_t)INT_MAX)
        {
            lua_rawgeti(L, -1, (int)TYPE_TAG_KEY);
        }
        else
        {
            lua_pushinteger(L, (lua_Integer)TYPE_TAG_KEY);
            lua_rawget(L, -2);
        }
        uint32_t type_hash = lua_type(L, -1) == LUA_TNUMBER ? (uint32_t)lua_tointeger(L, -1) : 0;
        lua_pop(L, 1);
        // A script can write a tag into a metatable it reaches (the hash type's
        // has no "__metatable"), so a tag only counts on userdata of its size.
        if (type_hash != 0)
        {
            const TypeRecord* record = FindTypeRecord(type_hash);
            // Cached ahead of the size test because the entry describes the metatable, while the
            // size belongs to this one userdata. The cached path repeats the test for each value.
            CacheTypeTag(L, metatable, type_hash, record);
            uint32_t expected = record ? record->m_Size.load(std::memory_order_relaxed) : 0;
            // For a type recorded with 32 bytes, a userdata of 8 bytes bearing its tag yields 0.
            // An expected size of 0 means unknown and lets the tag stand.
            if (expected != 0 && size != expected)
                type_hash = 0;
        }
        lua_pop(L, 1);
        return type_hash;
    }

    void* AsUserDataOfType(lua_State* L, int index, uint32_t type_hash)
    {
        return UserDataOfType(L, index, type_hash);
    }

    void* CheckUserDataOfType(lua_State* L, int index, uint32_t type_hash, const char* message)
    {
        void* user_data = AsUserDataOfType(L, index, type_hash);
        if (user_data)
            return user_data;
        if (message)
        {
            // Passing the message through "%s" keeps percent signs in it from being read as
            // formats. Neither luaL_error nor luaL_typerror returns; the returns after them only
            // satisfy the signature.
            luaL_error(L, "%s", message);
            return 0;
        }
        char buffer[64];
        luaL_typerror(L, index, FindTypeName(type_hash, buffer, sizeof(buffer)));
        return 0;
    }

    int MetaGetEmptyURL(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        PushURLValue(L, url);
        return 1;
    }

    int MetaResolvePathToHash(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        // The path is the second argument; the first is not read. With the explicit length, zero
        // bytes inside the string are hashed too.
        const char* path = luaL_checklstring(L, 2, &length);
        PushHashValue(L, tnHashBuffer64(path, (uint32_t)length));
        return 1;
    }

    // ---- Callbacks ----

    LuaCallback* NewCallback(lua_State* L, int callback_stack_index)
    {
        // Several values are pushed before the function is copied, so a relative index would by
        // then name another slot.
        callback_stack_index = AbsIndex(L, callback_stack_index);
        luaL_checktype(L, callback_stack_index, LUA_TFUNCTION);
        TN_LUA_STACK_CHECK(L, 0);

        GetCurrentInstance(L);
        if (lua_isnil(L, -1) || !TN_INSTANCE_FUNCTION(L, "__get_instance_context_table_ref"))
        {
            lua_pop(L, 1);
            return 0;
        }
        TN_ASSERT(lua_type(L, -1) == LUA_TNUMBER);
        int context_table_ref = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);
        if (context_table_ref == LUA_NOREF)
        {
            lua_pop(L, 1);
            return 0;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, context_table_ref);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 2);
            return 0;
        }
        // Stack: instance, context table.
        int context_table = lua_gettop(L);

        LuaCallback* cbk = (LuaCallback*)lua_newuserdata(L, sizeof(LuaCallback));
        // The coroutine that creates the callback may be collected or suspended before the
        // callback runs, so the main thread is stored instead of L.
        cbk->m_L = GetMainLuaThread(L);
        cbk->m_ContextTableRef = context_table_ref;
        // Pops the userdata and anchors it in the registry, which keeps cbk valid until
        // DeleteCallback lets it go.
        cbk->m_CallbackInfoRef = Ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, callback_stack_index);
        // The function and the instance are referenced from the context table, not the registry,
        // so the callback does not pin them once that table is gone.
        cbk->m_CallbackRef = luaL_ref(L, context_table);
        lua_pushvalue(L, context_table - 1);
        cbk->m_SelfRef = luaL_ref(L, context_table);
        lua_pop(L, 2);
        return cbk;
    }

    void DeleteCallback(LuaCallback* cbk)
    {
        if (cbk->m_ContextTableRef == LUA_NOREF)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Failed to unregister callback (it was not registered)");
            return;
        }
        lua_State* L = cbk->m_L;
        TN_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, cbk->m_ContextTableRef);
        if (lua_istable(L, -1))
        {
            ReleaseRef(L, -1, cbk->m_SelfRef);
            ReleaseRef(L, -1, cbk->m_CallbackRef);
        }
        lua_pop(L, 1);
        // The userdata's own reference is released even when the instance's
        // table is gone, or it would never be collected.
        int callback_info_ref = cbk->m_CallbackInfoRef;
        // The fields are cleared while the registry still holds the userdata. After Unref a
        // collection may free cbk, so its reference was saved in a local and cbk is not touched
        // again.
        cbk->m_ContextTableRef = LUA_NOREF;
        cbk->m_CallbackInfoRef = LUA_NOREF;
        cbk->m_CallbackRef = LUA_NOREF;
        cbk->m_SelfRef = LUA_NOREF;
        Unref(L, LUA_REGISTRYINDEX, callback_info_ref);
    }

    // Tells only whether the callback is still registered. Whether its instance is still valid is
    // checked later, in PrepareCallback.
    bool IsCallbackAlive(LuaCallback* cbk)
    {
        return cbk && cbk->m_L && cbk->m_ContextTableRef != LUA_NOREF && cbk->m_CallbackInfoRef != LUA_NOREF &&
               cbk->m_CallbackRef != LUA_NOREF && cbk->m_SelfRef != LUA_NOREF;
    }

    lua_State* GetCallbackThread(LuaCallback* cbk)
    {
        return cbk ? cbk->m_L : 0;
    }

    // On true, four values are left for the caller: previous instance, context table, function and
    // the callback's instance, which is now current. On false the stack and the current instance
    // are as before.
    bool PrepareCallback(LuaCallback* cbk)
    {
        if (cbk->m_CallbackInfoRef == LUA_NOREF)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Failed to invoke callback (it was not registered)");
            return false;
        }
        lua_State* L = cbk->m_L;
        int top = lua_gettop(L);

        GetCurrentInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, cbk->m_ContextTableRef);
        if (!lua_istable(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        lua_rawgeti(L, -1, cbk->m_CallbackRef);
        if (!lua_isfunction(L, -1))
        {
            lua_settop(L, top);
            return false;
        }
        lua_rawgeti(L, -2, cbk->m_SelfRef);
        if (lua_isnil(L, -1))
        {
            lua_settop(L, top);
            return false;
        }

        // SetCurrentInstance consumes its argument, so a copy is passed and the original remains
        // as the function's first argument.
        lua_pushvalue(L, -1);
        SetCurrentInstance(L);
        if (!IsCurrentInstanceAlive(L))
        {
            // The validity check works on the current instance, so the switch had to come first
            // and is undone here from the slot saved at top + 1.
            lua_pushvalue(L, top + 1);
            SetCurrentInstance(L);
            lua_settop(L, top);
            return false;
        }
        TN_ASSERT((top + 4) == lua_gettop(L));
        return true;
    }

    // Pairs with a PrepareCallback that returned true. The function and its arguments must be gone
    // from the stack by now: the pop removes the context table, and the previous instance below it
    // becomes current again.
    void FinishCallback(LuaCallback* cbk)
    {
        lua_State* L = cbk->m_L;
        lua_pop(L, 1);
        SetCurrentInstance(L);
    }

    // False means either that the callback could not be prepared or that it raised an error. A
    // prepared callback goes through FinishCallback in both outcomes of the call.
    bool RunCallback(LuaCallback* cbk, LuaCallbackArgsPusher pusher, void* user_data)
    {
        lua_State* L = cbk->m_L;
        TN_LUA_STACK_CHECK(L, 0);
        if (!PrepareCallback(cbk))
            return false;
        // Stack: previous instance, context table, function, instance.
        int function = lua_gettop(L) - 1;
        if (pusher)
            pusher(L, user_data);
        // The instance counts as an argument: with the function at slot 3, the instance at 4 and
        // two values from the pusher, the top is 6 and nargs is 3.
        int nargs = lua_gettop(L) - function;

        static const uint32_t scope_index = tnProfile::IsInitialized() ? tnProfile::RegisterScope("Script") : tnProfile::INVALID_INDEX;
        uint32_t name_hash = 0;
        const char* name = GetProfilerFunctionName(L, function, "?", "on_timer", 0, &name_hash);
        int status;
        {
            // The enclosing block ends the sample right after the call, so restoring the previous
            // instance is not timed.
            tnProfile::ScopedSample sample(name ? scope_index : tnProfile::INVALID_INDEX, name, name_hash);
            status = ProtectedCall(L, nargs, 0);
        }
        FinishCallback(cbk);
        return status == 0;
    }

    // ---- Script worlds ----

    ScriptWorld* CreateScriptWorld(Context* context)
    {
        // The hash computed at run time must equal the constant used as the key, or the name in
        // the reverse table would not belong to that slot.
        TN_ASSERT(INSTANCE_KEY == CURRENT_INSTANCE_KEY);
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        ScriptWorld* world = new ScriptWorld;
        world->m_Context = context;
        lua_newtable(L);
        world->m_WorldContextTableRef = Ref(L, LUA_REGISTRYINDEX);
        // Runs last, so a hook can already store values in the new world's table.
        RunHooks(context, &ContextHooks::m_OnNewWorld, world);
        return world;
    }

    void DestroyScriptWorld(ScriptWorld* script_world)
    {
        TN_ASSERT(script_world != 0x0);
        Context* context = script_world->m_Context;
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Runs while the world's table is still referenced, so hooks can read their values one
        // last time.
        RunHooks(context, &ContextHooks::m_OnDeleteWorld, script_world);
        Unref(L, LUA_REGISTRYINDEX, script_world->m_WorldContextTableRef);
        delete script_world;
    }

    void StepScriptWorld(ScriptWorld* script_world, float dt)
    {
        if (!script_world)
            return;
        Context* context = script_world->m_Context;
        RunHooks(context, &ContextHooks::m_OnUpdateWorld, script_world, dt);
    }

    // The hooks see whichever instance is current, so the caller has to set it first; the overload
    // taking a reference does this itself.
    void RunInstanceInitHooks(ScriptWorld* script_world)
    {
        if (!script_world)
            return;
        Context* context = script_world->m_Context;
        RunHooks(context, &ContextHooks::m_OnInitInstance, script_world);
    }

    void RunInstanceFinalHooks(ScriptWorld* script_world)
    {
        if (!script_world)
            return;
        Context* context = script_world->m_Context;
        RunHooks(context, &ContextHooks::m_OnFinalInstance, script_world);
    }

    // Makes the referenced instance current just for the hooks. Afterwards no instance is current:
    // one that was set before the call is not restored.
    static void RunWithInstance(lua_State* L, int instance_ref, ScriptWorld* script_world, void (*run)(ScriptWorld*))
    {
        TN_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance_ref);
        SetCurrentInstance(L);
        run(script_world);
        ClearCurrentInstance(L);
    }

    void RunInstanceInitHooks(lua_State* L, int instance_ref, ScriptWorld* script_world)
    {
        // The type of the run parameter selects the one-argument overload, so this does not call
        // itself.
        RunWithInstance(L, instance_ref, script_world, RunInstanceInitHooks);
    }

    void RunInstanceFinalHooks(lua_State* L, int instance_ref, ScriptWorld* script_world)
    {
        RunWithInstance(L, instance_ref, script_world, RunInstanceFinalHooks);
    }

    Context* GetScriptWorldContext(ScriptWorld* script_world)
    {
        return script_world ? script_world->m_Context : 0;
    }

    // Expects the key on top of the stack of the world's own Lua state, not of a coroutine, and
    // replaces it with the value.
    void GetScriptWorldValue(ScriptWorld* script_world)
    {
        TN_ASSERT(script_world != 0x0);
        lua_State* L = script_world->m_Context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_world->m_WorldContextTableRef);
        RawGetBelow(L);
    }

    // Expects the key and then the value on that same stack; the world's table is pushed above
    // them for RawSetBelow.
    void SetScriptWorldValue(ScriptWorld* script_world)
    {
        TN_ASSERT(script_world != 0x0);
        lua_State* L = script_world->m_Context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, script_world->m_WorldContextTableRef);
        RawSetBelow(L);
    }
}
