// Records of the register, collections and instances, and the building blocks
// that the collection resource and spawning use on a collection directly.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_PRIVATE_H
#define TN_GAMEOBJECT_GAMEOBJECT_PRIVATE_H

#include <stdint.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "gameobject/gameobject.h"
#include "tdf/tdf.h"
#include "tlib/diag/profile.h"
#include "tlib/core/index_pool.h"
#include "tlib/thread/mutex.h"

namespace tnGameObjectTDF
{
    struct InstanceDesc;
}

namespace tnGameObject
{
    struct Register
    {
        uint32_t              m_ComponentTypeCount;
        ComponentType         m_ComponentTypes[MAX_COMPONENT_TYPES];
        // Type indices in update order.
        uint16_t              m_ComponentTypesOrder[MAX_COMPONENT_TYPES];
        // Profiler counter per type index; tnProfile::INVALID_INDEX when none.
        uint32_t              m_ComponentTypeCounters[MAX_COMPONENT_TYPES];
        // Guards m_Collections only.
        tnMutex::Mutex        m_Mutex;
        tnArray<Collection*>  m_Collections;
        uint32_t              m_DefaultCollectionCapacity;
        uint32_t              m_DefaultInputStackCapacity;
    };

    // The transform passes and GetWorldMatrix read the fields up to
    // m_FirstChildIndex only, which lie together at the start of the record.
    struct Instance
    {
        tnTransform::Transform m_Transform;
        // Degrees, as last set through the "euler" properties.
        tnVMath::Vector3       m_EulerRotation;
        // The Euler angles last turned into m_Transform's rotation.
        tnVMath::Vector3       m_PrevEulerRotation;
        Collection*            m_Collection;
        uint16_t               m_Depth : 8;
        uint16_t               m_Initialized : 1;
        uint16_t               m_ScaleAlongZ : 1;
        uint16_t               m_Bone : 1;
        uint16_t               m_Generated : 1;
        uint16_t               : 4;
        uint16_t               m_Parent;
        uint16_t               m_Index : 15;
        uint16_t               m_ToBeDeleted : 1;
        uint16_t               m_LevelIndex : 15;
        uint16_t               : 1;
        uint16_t               m_NextToDelete;
        uint16_t               m_NextToAdd;
        uint16_t               m_SiblingIndex : 15;
        uint16_t               m_ToBeAdded : 1;
        uint16_t               m_FirstChildIndex : 15;
        uint16_t               : 1;
        // Number taken from the generated-id pool; 0xffffffff for none.
        uint32_t               m_IdentifierIndex;
        Prototype*             m_Prototype;
        tnHash64               m_Identifier;
        // Running hash of the collection prefix and the directory part of the id.
        tnHashState64          m_CollectionPathHashState;
        uint32_t               m_ComponentInstanceUserDataCount;
        // One per prototype component whose type keeps user data, in prototype order.
        ComponentUserData      m_ComponentInstanceUserData[0];
    };

    // Where a number for a generated identifier is: in the pool, taken by a
    // caller, or tied to the instance that gives it back when deleted.
    enum InstanceIdState
    {
        INSTANCE_ID_FREE  = 0,
        INSTANCE_ID_TAKEN = 1,
        INSTANCE_ID_BOUND = 2,
    };

    struct Collection
    {
        tnResource::HFactory           m_Factory;
        HRegister                      m_Register;
        HCollection                    m_HCollection;
        void*                          m_ComponentWorlds[MAX_COMPONENT_TYPES];
        uint32_t                       m_ComponentInstanceCount[MAX_COMPONENT_TYPES];
        uint32_t                       m_MaxInstances;
        tnArray<Instance*>             m_Instances;
        tnIndexPool<uint16_t>          m_InstanceIndices;
        tnArray<void*>                 m_PropertyResources;
        tnArray<uint16_t>              m_LevelIndices[MAX_HIERARCHICAL_DEPTH];
        tnArray<tnVMath::Matrix4>      m_WorldTransforms;
        tnHashTable64<Instance*>       m_IDToInstance;
        // Changes whenever an id stops naming its instance record.
        uint32_t                       m_IDVersion;
        tnArray<Instance*>             m_InputFocusStack;
        tnHash64                       m_NameHash;
        tnMessage::SocketId            m_ComponentSocket;
        tnMessage::SocketId            m_FrameSocket;
        // Guards m_InstanceIdPool, m_InstanceIdStates and m_GenCollectionInstanceCounter.
        tnMutex::Mutex                 m_Mutex;
        uint32_t                       m_GenInstanceCapacity;
        uint32_t                       m_GenCollectionInstanceCounter;
        tnIndexPool<uint32_t>          m_InstanceIdPool;
        // An InstanceIdState per number of m_InstanceIdPool.
        tnArray<uint8_t>               m_InstanceIdStates;
        uint16_t                       m_InstancesToDeleteHead;
        uint16_t                       m_InstancesToDeleteTail;
        uint16_t                       m_InstancesToAddHead;
        uint16_t                       m_InstancesToAddTail;
        uint32_t                       m_InUpdate : 1;
        uint32_t                       m_ToBeDeleted : 1;
        uint32_t                       m_ScaleAlongZ : 1;
        uint32_t                       m_DirtyTransforms : 1;
        uint32_t                       m_Initialized : 1;
        uint32_t                       : 27;
    };

    // The record that takes over a replaced prototype's old component list
    // for the live instances made of it, until a reload listener rebuilds
    // them. It is no factory resource; its m_Kept points to itself.
    struct KeptPrototype : Prototype
    {
        // The replaced prototype pointing to this record, until the factory destroys that one.
        Prototype* m_ReplacedPrototype = 0;
        // The instances still made of this record. It is freed once none is
        // left and no replaced prototype points to it.
        uint32_t   m_KeptInstanceCount = 0;
    };

    // The kept record that prototype is, or null.
    inline KeptPrototype* AsKeptPrototype(Prototype* prototype)
    {
        return prototype->m_Kept == prototype ? prototype->m_Kept : 0;
    }

    // Walks an instance's components in prototype order, each with its type,
    // its user-data slot (null for types that keep none) and its world:
    //     for (ComponentWalk walk(collection, instance); walk.Next(); ) ...
    class ComponentWalk
    {
    public:
        ComponentWalk(Collection* collection, Instance* instance)
        : m_Component(0), m_Type(0), m_UserData(0), m_Index(0), m_Collection(collection), m_Instance(instance),
          m_Prototype(instance->m_Prototype), m_Next(0), m_NextUserData(0)
        {
        }

        // False past the last component.
        bool Next()
        {
            if (m_Next >= m_Prototype->m_ComponentCount)
                return false;
            m_Index = m_Next++;
            m_Component = &m_Prototype->m_Components[m_Index];
            m_Type = m_Component->m_Type;
            m_UserData = m_Type->m_InstanceHasUserData ? &m_Instance->m_ComponentInstanceUserData[m_NextUserData++] : 0;
            return true;
        }

        // Stops on the first component with that id; false when none is left.
        bool Find(tnHash64 component_id)
        {
            while (Next())
            {
                if (m_Component->m_Id == component_id)
                    return true;
            }
            return false;
        }

        void* World() const { return m_Collection->m_ComponentWorlds[m_Component->m_TypeIndex]; }

        PrototypeComponent* m_Component;
        ComponentType*      m_Type;
        ComponentUserData*  m_UserData;
        uint32_t            m_Index;

    private:
        Collection* m_Collection;
        Instance*   m_Instance;
        Prototype*  m_Prototype;
        uint32_t   m_Next;
        uint32_t   m_NextUserData;
    };

    // Calls one step of every component whose type has it (init, final,
    // add-to-update), in prototype order, with the instance's parameters.
    // With stop_at_failure the first failure ends the walk; false when any failed.
    template <typename Params>
    bool CallComponentStep(Collection* collection, Instance* instance, CreateResult (*ComponentType::*step)(const Params*),
                           bool stop_at_failure)
    {
        bool ok = true;
        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            CreateResult (*function)(const Params*) = walk.m_Type->*step;
            if (!function)
                continue;
            Params params;
            params.m_Collection = collection->m_HCollection;
            params.m_Instance = instance;
            params.m_World = walk.World();
            params.m_Context = walk.m_Type->m_Context;
            params.m_UserData = walk.m_UserData;
            if (function(&params) == CREATE_RESULT_OK)
                continue;
            ok = false;
            if (stop_at_failure)
                break;
        }
        return ok;
    }

    // Decodes a resource's bytes into a loaded message of T; RESULT_FORMAT_ERROR,
    // with *message null, when there are none or they do not decode.
    template <typename T>
    tnResource::Result LoadResourceMessage(const void* buffer, uint32_t buffer_size, T** message)
    {
        *message = 0;
        if (!buffer || tnTDF::LoadMessage(buffer, buffer_size, message) != tnTDF::RESULT_OK)
        {
            if (*message)
                tnTDF::FreeLoadedMessage(*message);
            *message = 0;
            return tnResource::RESULT_FORMAT_ERROR;
        }
        return tnResource::RESULT_OK;
    }

    inline Instance* InstanceAt(Collection* collection, uint16_t index)
    {
        return collection->m_Instances[index];
    }

    inline void ApplyPendingEuler(Instance* instance)
    {
        if (memcmp(&instance->m_EulerRotation, &instance->m_PrevEulerRotation, 3 * sizeof(float)) != 0)
        {
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
            instance->m_Transform.SetRotation(tnVMath::EulerToQuat(instance->m_EulerRotation));
        }
    }

    inline tnVMath::Matrix4 ParentTimesChild(bool scale_along_z, const tnVMath::Matrix4& parent, const tnVMath::Matrix4& child)
    {
        return scale_along_z ? parent * child : tnTransform::MultiplyWithoutZScale(parent, child);
    }

    // A profiler sample named after a component type, in a statically registered scope.
    class TypeSample
    {
    public:
        TypeSample(uint32_t scope_index, const char* name)
        : m_Sample(scope_index, name, scope_index != tnProfile::INVALID_INDEX ? tnProfile::HashName(name, (uint32_t)strlen(name)) : 0)
        {
        }

    private:
        tnProfile::ScopedSample m_Sample;
    };

#define TN_GO_PROFILE_TYPE(scope_name, type_name) \
    static const tnProfile::SiteRegistration TN_PROFILE_JOIN(go_type_site_, __LINE__)(scope_name, scope_name); \
    TypeSample TN_PROFILE_JOIN(go_type_sample_, __LINE__)(TN_PROFILE_JOIN(go_type_site_, __LINE__).m_ScopeIndex, type_name)


    // Adds instance at the end of its depth's level array.
    void InsertInstanceInLevel(Collection* collection, Instance* instance);
    // Takes instance out of the hierarchy: its children move to its parent
    // (after the parent's own children) or become roots, one level higher.
    void EraseFromHierarchy(Collection* collection, Instance* instance);
    void RemoveFromInputStack(Collection* collection, Instance* instance);

    // tnHashBuffer64 of "__unnamed__": the id of an instance without one.
    tnHash64 GetUnnamedIdentifier();

    Result BindCollection(Collection* collection, const char* name, tnResource::HFactory factory,
                          HRegister regist, HCollection hcollection);
    void   UnbindCollection(Collection* collection);

    // A record of the prototype with a zeroed user-data slot per component
    // whose type keeps user data; only m_Prototype, m_Initialized and the
    // slot count are set. Null when out of memory.
    Instance* NewInstanceRecord(Prototype* prototype, const char* prototype_name);
    void      FreeInstanceRecord(Instance* instance);
    Instance* AllocInstance(Collection* collection, Prototype* prototype, const char* prototype_name);
    // For an instance without components.
    void      ReleaseInstance(Collection* collection, Instance* instance);
    void      ReleaseIdentifier(Collection* collection, Instance* instance);
    bool      CreateComponents(Collection* collection, Instance* instance);
    void      DestroyComponents(Collection* collection, Instance* instance);
    void      DoDeleteInstance(Collection* collection, Instance* instance);
    void      DoDeleteAll(Collection* collection);

    void      UpdateTransforms(Collection* collection);
    // The description's position, rotation and scale; an absent scale3 leaves the uniform scale.
    void      SetLocalTransform(Instance* instance, const tnGameObjectTDF::InstanceDesc& desc);

    bool InitInstance(Collection* collection, HInstance instance);
    bool FinalInstance(Collection* collection, HInstance instance);
    void QueueAddToUpdate(Collection* collection, HInstance instance);
    bool AddInstanceToUpdate(Collection* collection, HInstance instance);
    bool FlushAddToUpdate(Collection* collection);

    bool DispatchMessages(Collection* collection, tnMessage::SocketId* sockets, uint32_t socket_count);
    bool DispatchAllSockets(Collection* collection);

    // Hot reload. The reload listener BindCollection registers, with the
    // collection as user data.
    void OnResourceReloaded(const tnResource::ReloadedCallbackParams* params);
    // The live prototype takes the replacement's component list. The
    // replacement takes the old one, or, when instances of the register's
    // collections were made of it, a kept record takes it and those
    // instances (replacement->m_Kept): nothing changes under them
    // whether or not a reload listener rebuilds them. False, with nothing
    // changed, when out of memory.
    bool ExchangeComponentLists(HRegister regist, Prototype* live, Prototype* replacement);
    // Rebuilds the instance at index, made of the kept record, from the new
    // prototype's components in the same slot; false when they could not be
    // made, and the instance then stays on the kept record.
    bool ReplaceInstance(Collection* collection, uint16_t index, KeptPrototype* kept, Prototype* new_prototype,
                         const char* path);
    // Releases an instance's hold on a kept record.
    void ReleaseKeptPrototype(tnResource::HFactory factory, KeptPrototype* kept);
    // A replaced prototype is destroyed: its kept record lives on while instances are made of it.
    void DetachKeptPrototype(tnResource::HFactory factory, Prototype* replaced);
}

#endif
