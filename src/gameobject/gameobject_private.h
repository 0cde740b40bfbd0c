// Records of the register, collections and instances, and the building blocks
// that the collection resource and spawning use on a collection directly.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_PRIVATE_H
#define TN_GAMEOBJECT_GAMEOBJECT_PRIVATE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "gameobject/gameobject.h"
#include "tlib/index_pool.h"
#include "tlib/mutex.h"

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

    struct Instance
    {
        tnTransform::Transform m_Transform;
        // Degrees, as last set through the "euler" properties.
        tnVMath::Vector3       m_EulerRotation;
        // The Euler angles last turned into m_Transform's rotation.
        tnVMath::Vector3       m_PrevEulerRotation;
        Collection*            m_Collection;
        Prototype*             m_Prototype;
        // Number taken from the generated-id pool; 0xffffffff for none.
        uint32_t               m_IdentifierIndex;
        tnHash64               m_Identifier;
        // Running hash of the collection prefix and the directory part of the id.
        tnHashState64          m_CollectionPathHashState;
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
        uint32_t               m_ComponentInstanceUserDataCount;
        // One per prototype component whose type keeps user data, in prototype order.
        ComponentUserData      m_ComponentInstanceUserData[0];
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
        tnArray<Instance*>             m_InputFocusStack;
        tnHash64                       m_NameHash;
        tnMessage::SocketId            m_ComponentSocket;
        tnMessage::SocketId            m_FrameSocket;
        // Guards m_InstanceIdPool and m_GenCollectionInstanceCounter.
        tnMutex::Mutex                 m_Mutex;
        uint32_t                       m_GenInstanceCapacity;
        uint32_t                       m_GenCollectionInstanceCounter;
        tnIndexPool<uint32_t>          m_InstanceIdPool;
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

    // tnHashBuffer64 of "__unnamed__": the id of an instance without one.
    tnHash64 GetUnnamedIdentifier();

    Result BindCollection(Collection* collection, const char* name, tnResource::HFactory factory,
                          HRegister regist, HCollection hcollection);
    void   UnbindCollection(Collection* collection);

    Instance* AllocInstance(Collection* collection, Prototype* prototype, const char* prototype_name);
    // For an instance without components.
    void      ReleaseInstance(Collection* collection, Instance* instance);
    void      ReleaseIdentifier(Collection* collection, Instance* instance);
    bool      CreateComponents(Collection* collection, Instance* instance);
    void      DestroyComponents(Collection* collection, Instance* instance);
    void      DoDeleteInstance(Collection* collection, Instance* instance);
    void      DoDeleteAll(Collection* collection);

    void      UpdateTransforms(Collection* collection);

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
    // Rebuilds the instance at index from the new prototype's components in
    // the same slot; false when they could not be made, and the instance then
    // keeps its components on a record of the previous list of its own.
    bool ReplaceInstance(Collection* collection, uint16_t index, Prototype* previous_prototype, Prototype* new_prototype,
                         const char* path);
    // Releases an instance's hold on such a record (m_KeptInstanceCount non-zero).
    void ReleaseKeptPrototype(tnResource::HFactory factory, Prototype* prototype);
}

#endif
