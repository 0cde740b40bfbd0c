// The `factory` module. From a game-object script create spawns at once;
// from any other script it posts "create" for the factory to spawn.
#include "gamesys/scripts/script_factory.h"

#include <string.h>

#include "gamesys/components/comp_factory.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/scripts/script_factory_util.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tdf/tdf.h"

namespace tnGameSystem
{
    // Spawns game objects for Lua from a factory component and exposes the load state of its
    // prototype. Create reads the component, transform, properties and scale first, then reserves
    // an instance index and derives the new object's id from it. That is why the id can be
    // returned even when the spawn itself is only posted as a message. On the direct path the
    // reserved index ends up either tied to the spawned object or given back. Load, unload and
    // get_status bind shared templates to this module's texts and component functions.
    enum
    {
        SPAWN_PROPERTY_BUFFER_SIZE   = 512,
        // The create message and its properties stay within 512 bytes.
        MESSAGE_PROPERTY_BUFFER_SIZE = 432,
    };

    // The value TakeInstanceIndex hands back when no index is left; create tests for it before
    // deriving an id.
    static const uint32_t NO_INDEX = 0xFFFFFFFF;

    static const LoaderTexts FACTORY_TEXTS = {
        "factoryc",
        "Trying to load factory prototype resource when already loading.",
        "Error loading factory resources",
        "Error unloading factory resources",
    };

    // Expects the module table on top of the stack. Each setfield pops the number just pushed, so
    // the table is at -2 every time and on top again at the end.
    void SetLoadStatusConstants(lua_State* L)
    {
        static const struct { const char* m_Name; int m_Value; } CONSTANTS[] = {
            {"STATUS_UNLOADED", STATUS_UNLOADED},
            {"STATUS_LOADING", STATUS_LOADING},
            {"STATUS_LOADED", STATUS_LOADED},
        };
        for (const auto& constant : CONSTANTS)
        {
            lua_pushnumber(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
    }

    void SpawnPositionArgs(lua_State* L, tnGameObject::HInstance instance, tnVMath::Point3* position, tnVMath::Quat* rotation)
    {
        *position = HasArg(L, 2) ? tnVMath::Point3(*tnScript::ArgVector3(L, 2)) : tnGameObject::GetWorldPosition(instance);
        *rotation = HasArg(L, 3) ? *tnScript::ArgQuat(L, 3) : tnGameObject::GetWorldRotation(instance);
    }

    // The vector test has to precede luaL_checknumber, which raises a Lua error for a vector. A
    // plain 2 becomes (2, 2, 2).
    tnVMath::Vector3 SpawnScaleArg(lua_State* L, tnGameObject::HInstance instance)
    {
        if (!HasArg(L, 5))
            return tnGameObject::GetWorldScale(instance);
        if (tnScript::IsVector3Value(L, 5))
            return *tnScript::ArgVector3(L, 5);
        const float scale = (float)luaL_checknumber(L, 5);
        return tnVMath::Vector3(scale, scale, scale);
    }

    static int Factory_Create(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance;
        tnGameObject::HCollection collection;
        FactoryComponent* component = CheckLoader<FactoryComponent>(L, FACTORY_TEXTS, &instance, &collection);
        tnVMath::Point3 position;
        tnVMath::Quat rotation;
        SpawnPositionArgs(L, instance, &position, &rotation);

        // A non-null instance means the caller is a game-object script, and this one flag decides
        // both the property limit and the path taken below.
        const bool spawn_now = tnGameObject::InstanceFromLua(L) != 0;
        alignas(16) char properties[SPAWN_PROPERTY_BUFFER_SIZE];
        uint32_t property_size = 0;
        if (HasArg(L, 4))
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            // The posted form has the smaller limit because the properties share the message with
            // the Create record: 512 - 432 leaves 80 bytes for the record.
            property_size = SerializeProperties(L, 4, properties, spawn_now ? SPAWN_PROPERTY_BUFFER_SIZE : MESSAGE_PROPERTY_BUFFER_SIZE,
                                                "the properties supplied to factory.create are too many.");
        }
        // Read before an index is taken: a bad scale leaves through a Lua error, and an index
        // reserved by then would not be given back.
        const tnVMath::Vector3 scale = SpawnScaleArg(L, instance);

        // Running out of indices is not a Lua error: it is logged and the script gets nil, so
        // callers have to check the returned id.
        const uint32_t index = tnGameObject::TakeInstanceIndex(collection);
        if (index == NO_INDEX)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "factory.create can not create gameobject since the buffer is full.");
            lua_pushnil(L);
            return 1;
        }
        const tnHash64 id = tnGameObject::InstanceIdFromIndex(index);

        if (!spawn_now)
        {
            // Record and properties form one contiguous block. Only the record part is zeroed,
            // since the bytes after it are sent just as far as property_size reaches.
            alignas(16) char payload[sizeof(tnGameSystemTDF::Create) + MESSAGE_PROPERTY_BUFFER_SIZE];
            tnGameSystemTDF::Create* create = (tnGameSystemTDF::Create*)payload;
            memset(payload, 0, sizeof(tnGameSystemTDF::Create));
            create->m_Position.m_X = position.getX();
            create->m_Position.m_Y = position.getY();
            create->m_Position.m_Z = position.getZ();
            create->m_Rotation.m_X = rotation.getX();
            create->m_Rotation.m_Y = rotation.getY();
            create->m_Rotation.m_Z = rotation.getZ();
            create->m_Rotation.m_W = rotation.getW();
            create->m_Id = id;
            // The uniform scale stays at 1 and the per-axis field below carries the scale that was
            // asked for.
            create->m_Scale = 1.0f;
            create->m_Scale3.m_X = scale.getX();
            create->m_Scale3.m_Y = scale.getY();
            create->m_Scale3.m_Z = scale.getZ();
            // The index travels with the id derived from it, so the receiver gets both halves of
            // the reservation.
            create->m_Index = index;
            // The properties start right behind the record, and the size posted is the sum of
            // both. With no argument 4 the copy is zero bytes long and the message ends with the
            // record.
            memcpy(payload + sizeof(tnGameSystemTDF::Create), properties, property_size);
            PostToURLArg(L, 1, instance, tnGameSystemTDF::Create::m_TDFDescriptor, payload,
                         (uint32_t)sizeof(tnGameSystemTDF::Create) + property_size);
            tnScript::PushHashValue(L, id);
            return 1;
        }

        // The prototype is fetched inside the saved scope too, so the calling script instance is
        // restored after both steps. Without properties the spawn gets a null pointer and size 0
        // rather than the uninitialized buffer.
        tnGameObject::HInstance spawned = SpawnKeepingCurrentInstance(L, [&]() {
            tnGameObject::Prototype* prototype = CompFactoryGetPrototype(collection, component);
            return tnGameObject::Spawn(collection, prototype, component->m_Resource->m_Desc->m_Prototype, id,
                                       property_size ? (const uint8_t*)properties : 0, property_size, position, rotation, scale);
        });
        if (!spawned)
        {
            // No object took the index, so it goes back to the collection; otherwise each failed
            // spawn would use one up.
            tnGameObject::ReleaseInstanceIndex(index, collection);
            lua_pushnil(L);
            return 1;
        }
        // Ties the reserved index to the object that now carries the id made from it.
        tnGameObject::SetInstanceIndex(index, spawned);
        tnScript::PushHashValue(L, id);
        return 1;
    }

    static int Factory_Load(lua_State* L)
    {
        return LoaderLoad<FactoryComponent>(L, FACTORY_TEXTS, CompFactoryLoad);
    }

    static int Factory_Unload(lua_State* L)
    {
        return LoaderUnload<FactoryComponent>(L, FACTORY_TEXTS, CompFactoryUnload);
    }

    static int Factory_GetStatus(lua_State* L)
    {
        return LoaderGetStatus<FactoryComponent>(L, FACTORY_TEXTS, CompFactoryGetLoadStatus);
    }

    static const luaL_Reg FACTORY_FUNCTIONS[] = {
        {"create", Factory_Create},
        {"load", Factory_Load},
        {"unload", Factory_Unload},
        {"get_status", Factory_GetStatus},
        {0, 0},
    };

    void ScriptFactoryRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // luaL_register leaves the module table on the stack, where SetLoadStatusConstants needs
        // it; the pop comes after that and restores the balance the check expects.
        luaL_register(L, "factory", FACTORY_FUNCTIONS);
        SetLoadStatusConstants(L);
        lua_pop(L, 1);
    }
}
