// Factories: the world's fixed table, `create` messages, and the dynamic
// loading of the prototype with its completion call.
#include "gamesys/components/comp_factory.h"

#include <string.h>

#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Stands for "no instance number", both in a create message and as the answer of
    // TakeInstanceIndex when the pool has run out.
    static const uint32_t NO_INDEX = 0xffffffff;

    void SetFactoryCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompFactoryNewWorld;
        type->m_DeleteWorldFunction = CompFactoryDeleteWorld;
        type->m_CreateFunction = CompFactoryCreate;
        type->m_DestroyFunction = CompFactoryDestroy;
        type->m_AddToUpdateFunction = CompFactoryAddToUpdate;
        type->m_UpdateFunction = CompFactoryUpdate;
        type->m_OnMessageFunction = CompFactoryOnMessage;
    }

    static FactoryComponent* FromUserData(const ComponentUserData* user_data)
    {
        // The user data is the entry's address, stored by CompFactoryCreate. This works only as
        // long as the world's table keeps its size and its entries don't move.
        return (FactoryComponent*)(uintptr_t)*user_data;
    }

    static lua_State* LuaState(const void* context)
    {
        return tnScript::GetContextLuaState(((const FactoryContext*)context)->m_ScriptContext);
    }

    CreateResult CompFactoryNewWorld(const ComponentNewWorldParams* params)
    {
        // The configured maximum fixes the size of the table for the whole life of the world;
        // creating components never grows it.
        const uint32_t max = ((FactoryContext*)params->m_Context)->m_MaxFactoryCount;
        *params->m_World = NewLoaderWorld<FactoryWorld>(max);
        return CREATE_RESULT_OK;
    }

    CreateResult CompFactoryDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        delete (FactoryWorld*)params->m_World;
        return CREATE_RESULT_OK;
    }

    CreateResult CompFactoryCreate(const ComponentCreateParams* params)
    {
        FactoryWorld* world = (FactoryWorld*)params->m_World;
        // Null means that no entry is free. The creation then fails, and the user data is left
        // unwritten.
        FactoryComponent* c = TakeLoaderEntry(world, (FactoryResource*)params->m_Resource);
        if (!c)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Can not create more factory components since the buffer is full (%d).",
                         (int)world->m_Free.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)c;
        return CREATE_RESULT_OK;
    }

    CreateResult CompFactoryDestroy(const ComponentDestroyParams* params)
    {
        FactoryWorld* world = (FactoryWorld*)params->m_World;
        FactoryComponent* c = FromUserData(params->m_UserData);
        // The Lua state goes along because the entry can hold registry references from
        // factory.load, which belong to that state.
        ReleaseLoaderEntry(LuaState(params->m_Context), world, c);
        return CREATE_RESULT_OK;
    }

    CreateResult CompFactoryAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // Acquires the prototype into the resource unless it is held; whether it is held.
    static bool AcquirePrototype(tnResource::HFactory factory, FactoryResource* resource)
    {
        // A prototype already held is not fetched again, so the resource holds a single reference
        // however many creates and loads come through here.
        if (resource->m_Prototype)
            return true;
        if (tnResource::Get(factory, resource->m_Desc->m_Prototype, "goc", (void**)&resource->m_Prototype) != tnResource::RESULT_OK)
        {
            // Null is what marks the prototype as not held. CompFactoryGetLoadStatus and the next
            // call here both go by it, so a failed fetch must not leave anything else behind.
            resource->m_Prototype = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to get factory prototype resource: %s", resource->m_Desc->m_Prototype);
            return false;
        }
        return true;
    }

    // Handed to UpdateLoads by CompFactoryUpdate. The preloader itself doesn't fill in
    // m_Prototype; that happens here, through the same path an ordinary create uses.
    static bool OnPrototypeLoaded(void* user_data)
    {
        const FactoryLoadContext* context = (const FactoryLoadContext*)user_data;
        return AcquirePrototype(context->m_Factory, ((FactoryComponent*)context->m_Component)->m_Resource);
    }

    UpdateResult CompFactoryUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("Factory", "Update");
        FactoryWorld* world = (FactoryWorld*)params->m_World;
        UpdateLoads(LuaState(params->m_Context), GetCollectionFactory(params->m_Collection), world->m_Components, OnPrototypeLoaded,
                    "Could not run factory.load complete callback because the instance has been deleted.");
        return UPDATE_RESULT_OK;
    }

    // Expects a message whose size CompFactoryOnMessage has checked. Once an instance number is
    // accepted or taken, it ends in one of two ways: tied to the new instance, or given back to
    // the pool.
    static void Spawn(const tnMessage::Message* message, HInstance factory_instance, FactoryComponent* c)
    {
        const tnGameSystemTDF::Create* create = (const tnGameSystemTDF::Create*)message->m_Data;
        HCollection collection = GetCollection(factory_instance);

        tnHash64 id = create->m_Id;
        uint32_t index = create->m_Index;
        // A number in the message must be one taken for this create and not yet
        // tied to an instance; any other would be given back to the pool twice.
        if (index != NO_INDEX && !IsInstanceIndexTaken(index, collection))
        {
            LogMessageError(message, "The factory of '%s' can not create a game object with index %u: the number was not taken for it.",
                            c->m_Resource->m_Desc->m_Prototype, index);
            return;
        }
        // An id of 0 asks for a generated one. It is derived from the message's number if there is
        // one, otherwise from a number taken now. A create with its own id and no number goes
        // ahead without using the pool.
        if (id == 0)
        {
            if (index == NO_INDEX)
            {
                index = TakeInstanceIndex(collection);
                // Nothing has been taken at this point, so there is nothing to give back.
                if (index == NO_INDEX)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Can not create gameobject since the buffer is full.");
                    return;
                }
            }
            id = InstanceIdFromIndex(index);
        }

        const tnVMathTDF::Vector3& s3 = create->m_Scale3;
        // A NaN counts as set.
        const bool has_scale3 = s3.m_X != 0.0f || s3.m_Y != 0.0f || s3.m_Z != 0.0f;
        // One component other than zero is enough for the vector to win, with its zeros kept: (2,
        // 0, 1) is used as it is. With (0, 0, 0) and a uniform scale of 3 the result is (3, 3, 3).
        const tnVMath::Vector3 scale = has_scale3 ? tnVMath::Vector3(s3.m_X, s3.m_Y, s3.m_Z)
                                                  : tnVMath::Vector3(create->m_Scale, create->m_Scale, create->m_Scale);
        const tnVMath::Point3 position(create->m_Position.m_X, create->m_Position.m_Y, create->m_Position.m_Z);
        const tnVMath::Quat rotation(create->m_Rotation.m_X, create->m_Rotation.m_Y, create->m_Rotation.m_Z, create->m_Rotation.m_W);

        // The subtraction is unsigned and would wrap to a huge size for a payload shorter than the
        // structure, which is why CompFactoryOnMessage turns those away. A payload 24 bytes longer
        // than the structure carries 24 bytes of properties.
        const uint32_t property_size = message->m_DataSize - (uint32_t)sizeof(tnGameSystemTDF::Create);
        const uint8_t* property_data = property_size ? message->m_Data + sizeof(tnGameSystemTDF::Create) : 0;
        // Fetches the prototype if it is not held yet, so a create message works without a
        // factory.load before it.
        Prototype* prototype = CompFactoryGetPrototype(collection, c);
        HInstance instance = tnGameObject::Spawn(collection, prototype, c->m_Resource->m_Desc->m_Prototype, id, property_data, property_size,
                                                 position, rotation, scale);
        // Only a create that brought its own id and no number gets here without one, and it has
        // nothing to settle.
        if (index == NO_INDEX)
            return;
        // A number that is neither tied nor released would be lost to the pool, and enough failed
        // spawns would use it up.
        if (instance)
            SetInstanceIndex(index, instance);
        else
            ReleaseInstanceIndex(index, collection);
    }

    UpdateResult CompFactoryOnMessage(const ComponentOnMessageParams* params)
    {
        const tnMessage::Message* message = params->m_Message;
        // Other messages are none of the factory's business and are passed over without an error.
        if (message->m_Descriptor != (uintptr_t)tnGameSystemTDF::Create::m_TDFDescriptor)
            return UPDATE_RESULT_OK;
        // What follows the structure is property data: a shorter payload has
        // neither the whole structure nor a property size.
        if (message->m_DataSize < sizeof(tnGameSystemTDF::Create))
        {
            LogMessageError(message, "The create message holds %u bytes, less than its %u-byte structure; nothing is spawned.",
                            message->m_DataSize, (uint32_t)sizeof(tnGameSystemTDF::Create));
            // The bad message is logged and dropped, but the result is still OK, so one malformed
            // create is not reported as a failed update.
            return UPDATE_RESULT_OK;
        }
        Spawn(message, params->m_Instance, FromUserData(params->m_UserData));
        return UPDATE_RESULT_OK;
    }

    FactoryLoadStatus CompFactoryGetLoadStatus(FactoryComponent* component)
    {
        // Tested before the prototype because both can be true: a load asked for while the
        // prototype is already held counts as loading too.
        if (component->m_Loading)
            return STATUS_LOADING;
        return component->m_Resource->m_Prototype ? STATUS_LOADED : STATUS_UNLOADED;
    }

    // Only starts a load; finishing it is left to CompFactoryUpdate. The flag is set even when
    // there is nothing to fetch, because the prototype is held or not dynamic, so those cases go
    // through the same update. False means that no new load was started.
    bool CompFactoryLoad(HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = component->m_Resource;
        if (resource->m_Desc->m_LoadDynamically)
        {
            if (component->m_Loading)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Trying to load factory prototype resource when already loading.");
                return false;
            }
            if (!resource->m_Prototype)
            {
                component->m_Preloader = tnResource::CreatePreloader(GetCollectionFactory(collection), resource->m_Desc->m_Prototype);
                // Returns before m_Loading is set, so the component is not stuck in the loading
                // state and the script can ask again.
                if (!component->m_Preloader)
                    return false;
            }
        }
        component->m_Loading = 1;
        return true;
    }

    bool CompFactoryUnload(HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = component->m_Resource;
        // A prototype that is not loaded dynamically stays held. The call still reports success,
        // so scripts need not tell the two kinds apart.
        if (!resource->m_Desc->m_LoadDynamically)
            return true;
        // Releasing in the middle of a load would be undone as soon as OnPrototypeLoaded acquires
        // the prototype again.
        if (component->m_Loading)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Trying to unload factory prototype resource while loading.");
            return false;
        }
        // This acts on the resource and not on the component. The next create or
        // CompFactoryGetPrototype fetches the prototype again.
        ReleaseFactoryResources(GetCollectionFactory(collection), resource);
        return true;
    }

    Prototype* CompFactoryGetPrototype(HCollection collection, FactoryComponent* component)
    {
        FactoryResource* resource = component->m_Resource;
        // Doesn't look at m_Loading: a call during a dynamic load acquires the prototype at once
        // instead of waiting for the preloader.
        return AcquirePrototype(GetCollectionFactory(collection), resource) ? resource->m_Prototype : 0;
    }
}
