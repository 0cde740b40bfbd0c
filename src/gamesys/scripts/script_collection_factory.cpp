// The `collectionfactory` module.
#include "gamesys/scripts/script_collection_factory.h"

#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/scripts/script_factory_util.h"
#include "script/script_hash.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    enum
    {
        PROPERTY_BUFFER_SIZE  = 4096, // shared by the records of every object
        PROPERTY_RECORD_ALIGN = 16,
        // The bucket count is fixed, while the capacity follows the number of entries in the
        // script's table.
        PROPERTY_BUCKETS      = 8,
    };

    static const char* const TOO_MANY = "the properties supplied to collectionfactory.create are too many.";

    // Positional initialisers, so their order must match the fields of LoaderTexts. All four
    // module functions hand this one set to the shared loader templates.
    static const LoaderTexts COLLECTION_FACTORY_TEXTS = {
        "collectionfactoryc",
        "Trying to load collection factory resource when already loading.",
        "Error loading collection factory resources",
        "Error unloading collection factory resources",
    };

    // __index of a result table: a text (or number) key is looked up by its hash.
    static int IdMap_Index(lua_State* L)
    {
        // A number is turned into its text first, so key 7 finds the same entry as "7". The
        // conversion changes only this call's stack slot, not the caller's key.
        if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, 2, &length);
            tnScript::PushHashValue(L, tnHashBuffer64(text, (uint32_t)length));
        }
        else
        {
            // Any other key, such as a hash value, is looked up unchanged.
            lua_pushvalue(L, 2);
        }
        // The raw read bypasses __index. An ordinary read of a missing key would call this
        // function again without end; here it gives nil.
        lua_rawget(L, 1);
        return 1;
    }

    // Writes each game object's property table of the table at index into the
    // buffer, one record per id on a 16-byte boundary. The records are sized
    // to the entries: a table of any length fits, bounded by the buffer.
    static void ReadPropertyRecords(lua_State* L, int index, uint8_t* buffer, tnGameObject::InstancePropertyBuffers* records)
    {
        // The first pass only counts, because the hash table needs its capacity before the first
        // Put. The index must be absolute, since both passes push onto the stack.
        uint32_t count = 0;
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            ++count;
            lua_pop(L, 1);
        }
        // At least 1, so an empty table still leaves a nonzero capacity, which
        // CollectionFactory_Create takes as "properties were supplied".
        records->SetCapacity(PROPERTY_BUCKETS, count ? count : 1);

        uint32_t used = 0;
        lua_pushnil(L);
        while (lua_next(L, index))
        {
            const int value = lua_gettop(L);
            const tnHash64 id = tnScript::ArgHash(L, value - 1);
            // Rounds up to the next multiple of 16: 20 becomes (20 + 15) & ~15 = 32, while 32
            // stays 32.
            used = (used + PROPERTY_RECORD_ALIGN - 1) & ~(uint32_t)(PROPERTY_RECORD_ALIGN - 1);
            // Rounding can land exactly on the end: 4081 used bytes become 4096. Stopping here
            // also keeps the size left, passed on below, above zero.
            if (used >= PROPERTY_BUFFER_SIZE)
                luaL_error(L, "%s", TOO_MANY);
            luaL_checktype(L, value, LUA_TTABLE);
            tnGameObject::InstancePropertyBuffer record;
            record.m_Buffer = buffer + used;
            record.m_BufferSize = SerializeProperties(L, value, (char*)buffer + used, PROPERTY_BUFFER_SIZE - used, TOO_MANY);
            used += record.m_BufferSize;
            // A repeated id replaces the earlier record.
            if (tnGameObject::InstancePropertyBuffer* earlier = records->Get(id))
                *earlier = record;
            else
                records->Put(id, record);
            // Drops the value but keeps the key, which lua_next needs to find the following entry.
            lua_pop(L, 1);
        }
    }

    struct IdMapWriter
    {
        // m_Table is an absolute stack index, so it stays right while WriteIdPair pushes the key
        // and value.
        lua_State* m_L;
        int        m_Table;
    };

    // Keys are stored as hash values, the form IdMap_Index converts text keys to. lua_rawset pops
    // both pushes, so the stack is level after each pair.
    static void WriteIdPair(IdMapWriter* writer, const uint64_t* collection_id, tnHash64* instance_id)
    {
        tnScript::PushHashValue(writer->m_L, *collection_id);
        tnScript::PushHashValue(writer->m_L, *instance_id);
        lua_rawset(writer->m_L, writer->m_Table);
    }

    static int CollectionFactory_Create(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance;
        tnGameObject::HCollection collection;
        CollectionFactoryComponent* component =
            CheckLoader<CollectionFactoryComponent>(L, COLLECTION_FACTORY_TEXTS, &instance, &collection);
        tnVMath::Point3 position;
        tnVMath::Quat rotation;
        SpawnPositionArgs(L, instance, &position, &rotation);

        // The records point into this array, so it has to live until the spawn has returned. Its
        // own alignment turns the 16-byte offsets into 16-byte addresses.
        alignas(16) uint8_t buffer[PROPERTY_BUFFER_SIZE];
        tnGameObject::InstancePropertyBuffers records;
        if (HasArg(L, 4))
        {
            if (!lua_istable(L, 4))
                return lua_stack_check.RaiseError("expected table at argument #4 to collectionfactory.create");
            ReadPropertyRecords(L, 4, buffer, &records);
        }
        const tnVMath::Vector3 scale = SpawnScaleArg(L, instance);

        tnHashTable64<tnHash64> ids;
        // Without argument 4 the capacity stays 0 and a null pointer is passed instead of the
        // records.
        const bool spawned = SpawnKeepingCurrentInstance(L, [&]() {
            return tnGameObject::SpawnFromCollection(collection, component->m_Resource->m_CollectionDesc,
                                                     records.Capacity() ? &records : 0, position, rotation, scale, &ids);
        });
        // A failed spawn returns this table empty and without a metatable, so the script gets a
        // table rather than nil.
        lua_newtable(L);
        if (!spawned)
            return 1;
        lua_newtable(L);
        lua_pushcfunction(L, IdMap_Index);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        // lua_setmetatable has popped the metatable, so the top of the stack is the result table
        // again.
        IdMapWriter writer = {L, lua_gettop(L)};
        ids.Iterate(WriteIdPair, &writer);
        return 1;
    }

    static int CollectionFactory_Load(lua_State* L)
    {
        return LoaderLoad<CollectionFactoryComponent>(L, COLLECTION_FACTORY_TEXTS, CompCollectionFactoryLoad);
    }

    static int CollectionFactory_Unload(lua_State* L)
    {
        return LoaderUnload<CollectionFactoryComponent>(L, COLLECTION_FACTORY_TEXTS, CompCollectionFactoryUnload);
    }

    static int CollectionFactory_GetStatus(lua_State* L)
    {
        return LoaderGetStatus<CollectionFactoryComponent>(L, COLLECTION_FACTORY_TEXTS, CompCollectionFactoryGetLoadStatus);
    }

    static const luaL_Reg COLLECTION_FACTORY_FUNCTIONS[] = {
        {"create", CollectionFactory_Create},
        {"load", CollectionFactory_Load},
        {"unload", CollectionFactory_Unload},
        {"get_status", CollectionFactory_GetStatus},
        {0, 0},
    };

    void ScriptCollectionFactoryRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Leaves the module table on the stack for the status constants; the pop below restores
        // the balance.
        luaL_register(L, "collectionfactory", COLLECTION_FACTORY_FUNCTIONS);
        SetLoadStatusConstants(L);
        lua_pop(L, 1);
    }
}
