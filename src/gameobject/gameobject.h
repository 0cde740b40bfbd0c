// The game object system: the register of component types, collections of
// game-object instances with their transform hierarchy, the frame passes, and
// the dispatch of messages and input to instances and their components.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_H
#define TN_GAMEOBJECT_GAMEOBJECT_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include <tnsdk/tlib/transform.h>
#include "hid/packet/gamepad_packet.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/math/vmath.h"

namespace tnConfigFile { struct Config; }
namespace tnScript { struct Context; }
namespace tnGameObjectTDF { struct CollectionDesc; }

namespace tnGameObject
{
    enum
    {
        // Type indices fit one byte; the count never reaches 256.
        MAX_COMPONENT_TYPES = 255,
        MAX_HIERARCHICAL_DEPTH = 128,
        // Instance indices are 15 bits: a collection holds at most 32767 instances.
        INVALID_INSTANCE_INDEX = 0x7fff,
        MAX_INSTANCES = 32767,
        MAX_COLLECTION_DEFAULT_CAPACITY = 32765,
        MAX_COMPONENTS_PER_INSTANCE = 65536,
        // Passes of one dispatch call, and deletion passes of one PostUpdate.
        MAX_DISPATCH_ITERATIONS = 10,
        MAX_TOUCH_COUNT = 11,
        MAX_INPUT_TEXT_SIZE = 256,
    };

    enum Result
    {
        RESULT_OK                          = 0,
        RESULT_OUT_OF_RESOURCES            = -1,
        RESULT_ALREADY_REGISTERED          = -2,
        RESULT_IDENTIFIER_IN_USE           = -3,
        RESULT_IDENTIFIER_ALREADY_SET      = -4,
        RESULT_COMPONENT_NOT_FOUND         = -5,
        RESULT_MAXIMUM_HIERARCHICAL_DEPTH  = -6,
        RESULT_INVALID_OPERATION           = -7,
        RESULT_RESOURCE_TYPE_NOT_FOUND     = -8,
        RESULT_UNKNOWN_ERROR               = -1000,
    };

    enum CreateResult
    {
        CREATE_RESULT_OK            = 0,
        CREATE_RESULT_UNKNOWN_ERROR = -1000,
    };

    enum UpdateResult
    {
        UPDATE_RESULT_OK            = 0,
        UPDATE_RESULT_UNKNOWN_ERROR = -1000,
    };

    enum InputResult
    {
        INPUT_RESULT_IGNORED       = 0,
        INPUT_RESULT_CONSUMED      = 1,
        INPUT_RESULT_UNKNOWN_ERROR = -1000,
    };

    struct Register;
    typedef Register* HRegister;

    struct Collection;
    // An 8-byte cell holding the collection's address, so a reloaded collection
    // can take the old one's place under the same handle.
    struct CollectionHandle
    {
        Collection* m_Collection;
    };
    typedef CollectionHandle* HCollection;

    struct Instance;
    // Valid until the instance is removed at a post-update.
    typedef Instance* HInstance;

    struct ComponentType;

    // ---- Property values: what components and the property accessors exchange ----

    enum PropertyType
    {
        PROPERTY_TYPE_NUMBER  = 0,
        PROPERTY_TYPE_HASH    = 1,
        PROPERTY_TYPE_URL     = 2,
        PROPERTY_TYPE_VECTOR3 = 3,
        PROPERTY_TYPE_VECTOR4 = 4,
        PROPERTY_TYPE_QUAT    = 5,
        PROPERTY_TYPE_BOOLEAN = 6,
        PROPERTY_TYPE_COUNT   = 7,
    };

    enum PropertyResult
    {
        PROPERTY_RESULT_OK                    = 0,
        PROPERTY_RESULT_NOT_FOUND             = -1,
        PROPERTY_RESULT_INVALID_FORMAT        = -2,
        PROPERTY_RESULT_UNSUPPORTED_TYPE      = -3,
        PROPERTY_RESULT_TYPE_MISMATCH         = -4,
        PROPERTY_RESULT_COMP_NOT_FOUND        = -5,
        PROPERTY_RESULT_INVALID_INSTANCE      = -6,
        PROPERTY_RESULT_BUFFER_OVERFLOW       = -7,
        PROPERTY_RESULT_UNSUPPORTED_VALUE     = -8,
        PROPERTY_RESULT_UNSUPPORTED_OPERATION = -9,
        PROPERTY_RESULT_RESOURCE_NOT_FOUND    = -10,
    };

    struct PropertyValue
    {
        PropertyValue() : m_Type(PROPERTY_TYPE_NUMBER) { m_Number = 0.0; }
        explicit PropertyValue(float v) : m_Type(PROPERTY_TYPE_NUMBER) { m_Number = v; }
        explicit PropertyValue(tnHash64 v) : m_Type(PROPERTY_TYPE_HASH) { m_Hash = v; }
        explicit PropertyValue(const tnVMath::Vector3& v) : m_Type(PROPERTY_TYPE_VECTOR3)
        {
            m_V4[0] = v.getX(); m_V4[1] = v.getY(); m_V4[2] = v.getZ(); m_V4[3] = 0.0f;
        }
        explicit PropertyValue(const tnVMath::Vector4& v) : m_Type(PROPERTY_TYPE_VECTOR4)
        {
            m_V4[0] = v.getX(); m_V4[1] = v.getY(); m_V4[2] = v.getZ(); m_V4[3] = v.getW();
        }
        explicit PropertyValue(bool v) : m_Type(PROPERTY_TYPE_BOOLEAN) { m_Bool = v; }

        uint32_t m_Type; // a PropertyType
        union alignas(8)
        {
            double         m_Number;
            tnHash64       m_Hash;
            tnMessage::URL m_URL;
            float          m_V4[4]; // VECTOR3 uses the first three
            bool           m_Bool;
        };
    };

    struct Properties;

    typedef PropertyResult (*FGetPropertyCallback)(const Properties* properties, void* user_data, tnHash64 id, PropertyValue* out_value);
    typedef void (*FFreeUserDataCallback)(void* user_data);

    // A null get callback means an empty set.
    struct PropertySet
    {
        PropertySet() : m_GetPropertyCallback(0), m_FreeUserDataCallback(0), m_UserData(0) {}

        FGetPropertyCallback  m_GetPropertyCallback;
        FFreeUserDataCallback m_FreeUserDataCallback;
        void*                 m_UserData;
    };

    struct PropertyInfo
    {
        PropertyInfo();

        tnHash64      m_ElementIds[4];
        PropertyValue m_Value;
        float*        m_ValuePtr;  // where the floats live, or null
        bool          m_ReadOnly;
    };

    // ---- Prototypes: the component lists instances are made from ----

    struct PrototypeComponent
    {
        tnHash64        m_Id;
        tnHash64        m_ResourceId;  // canonical path hash of the component resource
        ComponentType*  m_Type;
        uint32_t        m_TypeIndex;
        void*           m_Resource;
        tnVMath::Point3 m_Position;
        tnVMath::Quat   m_Rotation;
        PropertySet     m_PropertySet;
    };

    struct KeptPrototype;

    struct Prototype
    {
        PrototypeComponent* m_Components;
        uint32_t            m_ComponentCount;
        tnArray<void*>      m_PropertyResources;
        // Hot-reload bookkeeping (gameobject_private.h): on a replaced
        // prototype, the record that took over its old component list; on
        // that record, the record itself; otherwise null.
        KeptPrototype*      m_Kept = 0;
    };

    // ---- Input ----

    struct Touch
    {
        int32_t m_TapCount;
        int32_t m_Phase;     // 0 began; 3 or 4 ended
        int32_t m_X;         // game coordinates
        int32_t m_Y;
        int32_t m_ScreenX;   // window pixels, origin bottom-left
        int32_t m_ScreenY;
        int32_t m_DX;
        int32_t m_DY;
        int32_t m_ScreenDX;
        int32_t m_ScreenDY;
        int32_t m_Id;
    };

    struct InputAction
    {
        InputAction();

        tnHash64             m_ActionId;  // 0 for an action without a name
        float                m_Value;
        float                m_X;         // game coordinates, origin bottom-left
        float                m_Y;
        float                m_DX;
        float                m_DY;
        float                m_ScreenX;   // window pixels, origin bottom-left
        float                m_ScreenY;
        float                m_ScreenDX;
        float                m_ScreenDY;
        float                m_AccX;
        float                m_AccY;
        float                m_AccZ;
        Touch                m_Touch[MAX_TOUCH_COUNT];
        int32_t              m_TouchCount;
        char                 m_Text[MAX_INPUT_TEXT_SIZE]; // not terminated
        uint32_t             m_TextCount;
        uint32_t             m_GamepadIndex;
        tnHID::GamepadPacket m_GamepadPacket;
        uint8_t              m_IsGamepad : 1;
        uint8_t              m_GamepadDisconnected : 1;
        uint8_t              m_GamepadConnected : 1; // m_Text holds the gamepad's name
        uint8_t              m_HasGamepadPacket : 1;
        uint8_t              m_HasText : 1;
        uint8_t              m_Pressed : 1;
        uint8_t              m_Released : 1;
        uint8_t              m_Repeated : 1;
        uint8_t              m_PositionSet : 1;
        uint8_t              m_AccelerationSet : 1;
        uint8_t              m_Consumed : 1;         // set by DispatchInput
    };

    // ---- Component types ----

    struct UpdateContext
    {
        float m_DT; // seconds
    };

    // Each points at the instance's 8-byte slot of the component, or is null
    // when the type keeps no user data.
    typedef uint64_t ComponentUserData;

    struct ComponentNewWorldParams
    {
        void*    m_Context;
        uint8_t  m_ComponentIndex; // the type index
        uint32_t m_MaxInstances;
        void**   m_World;          // out
    };

    struct ComponentDeleteWorldParams
    {
        void* m_Context;
        void* m_World;
    };

    struct ComponentCreateParams
    {
        HInstance          m_Instance;
        tnVMath::Point3    m_Position;
        tnVMath::Quat      m_Rotation;
        PropertySet        m_PropertySet;
        void*              m_Resource;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
        uint16_t           m_ComponentIndex; // position in the prototype
    };

    struct ComponentDestroyParams
    {
        HCollection        m_Collection;
        HInstance          m_Instance;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentInitParams
    {
        HCollection        m_Collection;
        HInstance          m_Instance;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentFinalParams
    {
        HCollection        m_Collection;
        HInstance          m_Instance;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentAddToUpdateParams
    {
        HCollection        m_Collection;
        HInstance          m_Instance;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentGetParams
    {
        void*              m_World;
        ComponentUserData* m_UserData;
    };

    struct ComponentsUpdateParams
    {
        HCollection          m_Collection;
        const UpdateContext* m_UpdateContext;
        void*                m_World;
        void*                m_Context;
    };

    struct ComponentsUpdateResult
    {
        bool m_TransformsUpdated; // false on entry; set when the type moved instances
    };

    struct ComponentsRenderParams
    {
        HCollection m_Collection;
        void*       m_World;
        void*       m_Context;
    };

    struct ComponentsPostUpdateParams
    {
        HCollection m_Collection;
        void*       m_World;
        void*       m_Context;
    };

    struct ComponentOnMessageParams
    {
        HInstance           m_Instance;
        void*               m_World;
        void*               m_Context;
        ComponentUserData*  m_UserData;
        tnMessage::Message* m_Message;
    };

    struct ComponentOnMessagesDoneParams
    {
        void* m_World;
        void* m_Context;
    };

    struct ComponentOnInputParams
    {
        HInstance          m_Instance;
        const InputAction* m_InputAction;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentOnReloadParams
    {
        HInstance          m_Instance;
        void*              m_Resource;
        void*              m_World;
        void*              m_Context;
        ComponentUserData* m_UserData;
    };

    struct ComponentSetPropertiesParams
    {
        HInstance          m_Instance;
        PropertySet        m_PropertySet;
        ComponentUserData* m_UserData;
    };

    struct ComponentGetPropertyParams
    {
        void*              m_Context;
        void*              m_World;
        HInstance          m_Instance;
        tnHash64           m_PropertyId;
        ComponentUserData* m_UserData;
    };

    struct ComponentSetPropertyParams
    {
        void*              m_Context;
        void*              m_World;
        HInstance          m_Instance;
        tnHash64           m_PropertyId;
        ComponentUserData* m_UserData;
        PropertyValue      m_Value;
    };

    // Scene inspection: nothing in the game object system drives these hooks.
    enum SceneNodeType
    {
        SCENE_NODE_TYPE_COLLECTION   = 1, // m_Node is the HCollection
        SCENE_NODE_TYPE_COMPONENT    = 2,
        SCENE_NODE_TYPE_SUBCOMPONENT = 3,
    };

    struct SceneNode
    {
        uint32_t       m_Type;          // a SceneNodeType
        ComponentType* m_ComponentType;
        void*          m_Node;          // the component's own object
        uint32_t       m_Handle;        // SUBCOMPONENT: the sub-node, a handle of the component's own
    };

    struct SceneNodeIterator
    {
        SceneNode m_Parent;
        SceneNode m_Node;
        bool    (*m_NextChild)(SceneNodeIterator* it);
        uint64_t  m_State[4];
    };

    struct SceneNodePropertyIterator
    {
        SceneNode     m_Node;
        bool        (*m_Next)(SceneNodePropertyIterator* it);
        tnHash64      m_PropertyId;
        PropertyValue m_Value;
        char          m_URLText[1024]; // a URL value as "socket:path#fragment", else ""
        uint64_t      m_State[4];
    };

    typedef CreateResult   (*FComponentNewWorld)(const ComponentNewWorldParams* params);
    typedef CreateResult   (*FComponentDeleteWorld)(const ComponentDeleteWorldParams* params);
    typedef CreateResult   (*FComponentCreate)(const ComponentCreateParams* params);
    typedef CreateResult   (*FComponentDestroy)(const ComponentDestroyParams* params);
    typedef CreateResult   (*FComponentInit)(const ComponentInitParams* params);
    typedef CreateResult   (*FComponentFinal)(const ComponentFinalParams* params);
    typedef CreateResult   (*FComponentAddToUpdate)(const ComponentAddToUpdateParams* params);
    typedef void*          (*FComponentGet)(const ComponentGetParams* params);
    typedef UpdateResult   (*FComponentsUpdate)(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result);
    typedef UpdateResult   (*FComponentsRender)(const ComponentsRenderParams* params);
    typedef UpdateResult   (*FComponentsPostUpdate)(const ComponentsPostUpdateParams* params);
    typedef UpdateResult   (*FComponentOnMessage)(const ComponentOnMessageParams* params);
    typedef void           (*FComponentOnMessagesDone)(const ComponentOnMessagesDoneParams* params);
    typedef InputResult    (*FComponentOnInput)(const ComponentOnInputParams* params);
    typedef void           (*FComponentOnReload)(const ComponentOnReloadParams* params);
    typedef PropertyResult (*FComponentSetProperties)(const ComponentSetPropertiesParams* params);
    typedef PropertyResult (*FComponentGetProperty)(const ComponentGetPropertyParams* params, PropertyInfo* out_property);
    typedef PropertyResult (*FComponentSetProperty)(const ComponentSetPropertyParams* params);
    typedef void           (*FComponentIterChildren)(SceneNodeIterator* it, SceneNode* node);
    typedef void           (*FComponentIterProperties)(SceneNodePropertyIterator* it, SceneNode* node);

    // A plug-in record teaching the system one kind of component. Every
    // callback may be null: the type takes no part in that step. The register
    // keeps its own copy.
    struct ComponentType
    {
        ComponentType(); // zero-fills

        tnResource::ResourceType* m_ResourceType; // identifies the type
        const char*               m_Name;         // the resource extension, e.g. "scriptc"
        tnHash64                  m_NameHash;     // set by RegisterComponentType
        void*                     m_Context;
        FComponentNewWorld        m_NewWorldFunction;
        FComponentDeleteWorld     m_DeleteWorldFunction;
        FComponentCreate          m_CreateFunction;
        FComponentDestroy         m_DestroyFunction;
        FComponentInit            m_InitFunction;
        FComponentFinal           m_FinalFunction;
        FComponentAddToUpdate     m_AddToUpdateFunction;
        FComponentGet             m_GetFunction;
        FComponentsUpdate         m_UpdateFunction;
        FComponentsRender         m_RenderFunction;
        FComponentsPostUpdate     m_PostUpdateFunction;
        FComponentOnMessage       m_OnMessageFunction;
        // Closes what a run of OnMessage calls of the type's world may keep
        // open from one to the next: called before another type's or world's
        // OnMessage runs in the same dispatch, and when the dispatch ends.
        FComponentOnMessagesDone  m_OnMessagesDoneFunction;
        FComponentOnInput         m_OnInputFunction;
        FComponentOnReload        m_OnReloadFunction;
        FComponentSetProperties   m_SetPropertiesFunction;
        FComponentGetProperty     m_GetPropertyFunction;
        FComponentSetProperty     m_SetPropertyFunction;
        FComponentIterChildren    m_IterChildren;
        FComponentIterProperties  m_IterProperties;
        uint32_t                  m_InstanceHasUserData : 1; // one 8-byte slot per component
        uint32_t                  m_ReadsTransforms : 1;     // world transforms refreshed before Update
        uint32_t                  : 30;
        uint16_t                  m_UpdateOrderPrio;         // lower runs first
    };

    void ComponentTypeSetContext(ComponentType* type, void* context);
    void ComponentTypeSetNewWorldFunction(ComponentType* type, FComponentNewWorld fn);
    void ComponentTypeSetDeleteWorldFunction(ComponentType* type, FComponentDeleteWorld fn);
    void ComponentTypeSetCreateFunction(ComponentType* type, FComponentCreate fn);
    void ComponentTypeSetDestroyFunction(ComponentType* type, FComponentDestroy fn);
    void ComponentTypeSetInitFunction(ComponentType* type, FComponentInit fn);
    void ComponentTypeSetFinalFunction(ComponentType* type, FComponentFinal fn);
    void ComponentTypeSetAddToUpdateFunction(ComponentType* type, FComponentAddToUpdate fn);
    void ComponentTypeSetGetFunction(ComponentType* type, FComponentGet fn);
    void ComponentTypeSetUpdateFunction(ComponentType* type, FComponentsUpdate fn);
    void ComponentTypeSetRenderFunction(ComponentType* type, FComponentsRender fn);
    void ComponentTypeSetPostUpdateFunction(ComponentType* type, FComponentsPostUpdate fn);
    void ComponentTypeSetOnMessageFunction(ComponentType* type, FComponentOnMessage fn);
    void ComponentTypeSetOnMessagesDoneFunction(ComponentType* type, FComponentOnMessagesDone fn);
    void ComponentTypeSetOnInputFunction(ComponentType* type, FComponentOnInput fn);
    void ComponentTypeSetOnReloadFunction(ComponentType* type, FComponentOnReload fn);
    void ComponentTypeSetSetPropertiesFunction(ComponentType* type, FComponentSetProperties fn);
    void ComponentTypeSetGetPropertyFunction(ComponentType* type, FComponentGetProperty fn);
    void ComponentTypeSetSetPropertyFunction(ComponentType* type, FComponentSetProperty fn);
    void ComponentTypeSetChildIteratorFunction(ComponentType* type, FComponentIterChildren fn);
    void ComponentTypeSetPropertyIteratorFunction(ComponentType* type, FComponentIterProperties fn);
    void ComponentTypeSetHasUserData(ComponentType* type, bool has_user_data);
    void ComponentTypeSetReadsTransforms(ComponentType* type, bool reads_transforms);
    void ComponentTypeSetPriority(ComponentType* type, uint16_t prio);

    // What the create-type functions of registered descriptors receive.
    struct ComponentTypeCreateContext
    {
        tnConfigFile::Config* m_Config;
        tnResource::HFactory  m_Factory;
        HRegister             m_Register;
        tnScript::Context*    m_Script;   // the context of game-object scripts
        tnHashTable64<void*>  m_Contexts; // hash of a context name -> context
    };

    typedef Result (*FComponentTypeCreate)(const ComponentTypeCreateContext* ctx, ComponentType* type);

    // Static storage a subsystem reserves for one component type.
    struct ComponentTypeDescriptor
    {
        ComponentTypeDescriptor* m_Next;
        FComponentTypeCreate     m_CreateTypeFn;
        const char*              m_Name; // the resource extension
    };

    // ---- Register ----

    HRegister NewRegister();
    void      DeleteRegister(HRegister regist);

    // Counts above 32765 answer RESULT_INVALID_OPERATION and change nothing.
    Result   SetCollectionDefaultCapacity(HRegister regist, uint32_t count);
    uint32_t GetCollectionDefaultCapacity(HRegister regist);
    void     SetInputStackDefaultCapacity(HRegister regist, uint32_t count);
    uint32_t GetInputStackDefaultCapacity(HRegister regist);

    Result         RegisterComponentType(HRegister regist, const ComponentType* type);
    // The registered copy and its type index (out may be null); null when none.
    ComponentType* FindComponentType(HRegister regist, tnResource::ResourceType* resource_type, uint32_t* out_index);
    // Does not re-sort.
    Result         SetUpdateOrderPriority(HRegister regist, tnResource::ResourceType* resource_type, uint16_t prio);
    void           SortComponentTypes(HRegister regist);

    void   RegisterComponentTypeDescriptor(ComponentTypeDescriptor* desc, const char* name, FComponentTypeCreate create_fn);
    // Descriptors registered later come first.
    Result RegisterComponentTypes(const ComponentTypeCreateContext* ctx);

    // ---- Collections ----

    HCollection NewCollection(const char* name, tnResource::HFactory factory, HRegister regist, uint32_t max_instances);
    void        DeleteCollection(HCollection collection);
    // The next PostUpdateRegister deletes it.
    void        MarkCollectionForDeletion(HCollection collection);
    bool        IsCollectionInitialized(HCollection collection);

    tnResource::HFactory GetCollectionFactory(HCollection collection);
    HRegister            GetRegister(HCollection collection);
    tnMessage::SocketId  GetMessageSocket(HCollection collection);
    tnMessage::SocketId  GetFrameMessageSocket(HCollection collection);
    // The register's collection that owns the socket (either of its two), or null.
    HCollection          FindCollectionBySocket(HRegister regist, tnMessage::SocketId socket);
    // Null for an index above 254.
    void*                GetComponentWorld(HCollection collection, uint32_t component_type_index);
    // Queues every live instance for deletion (not recursive).
    void                 DeleteAll(HCollection collection);

    // ---- Instances ----

    // The built-in empty prototype without a path. Not yet initialised nor
    // queued for update.
    HInstance NewInstance(HCollection collection, const char* prototype_name);
    // Queues for deletion; the instance keeps working until the next post-update.
    void      Delete(HCollection collection, HInstance instance, bool recursive);
    void      DeleteBones(HInstance instance);

    Result    SetId(HCollection collection, HInstance instance, tnHash64 id);
    Result    SetId(HCollection collection, HInstance instance, const char* id);
    tnHash64  GetId(HInstance instance);
    HInstance FindInstance(HCollection collection, tnHash64 id);
    // Absolute texts ("/...") are hashed whole; others continue the instance's path prefix.
    tnHash64  ResolvePath(HInstance instance, const char* path, uint32_t path_size);

    // Numbers for generated identifiers; 0xffffffff when all are taken.
    uint32_t  TakeInstanceIndex(HCollection collection);
    // Gives back a taken number not tied to an instance; any other number is ignored.
    void      ReleaseInstanceIndex(uint32_t index, HCollection collection);
    // True for a number taken from the pool and not yet tied to an instance.
    bool      IsInstanceIndexTaken(uint32_t index, HCollection collection);
    tnHash64  InstanceIdFromIndex(uint32_t index);
    // Ties a taken number to the instance, which returns it to the pool when
    // deleted; a number that is not taken is not tied.
    void      SetInstanceIndex(uint32_t index, HInstance instance);

    HCollection          GetCollection(HInstance instance);
    tnResource::HFactory GetInstanceFactory(HInstance instance);
    // Null for the built-in empty prototype.
    Prototype*           GetPrototype(HInstance instance);
    Result               GetComponentIndex(HInstance instance, tnHash64 component_id, uint16_t* component_index);
    Result               GetComponentId(HInstance instance, uint16_t component_index, tnHash64* component_id);
    void                 SetBone(HInstance instance, bool bone);
    bool                 IsBone(HInstance instance);
    uint32_t             GetAddToUpdateCount(HCollection collection);
    uint32_t             GetToDeleteCount(HCollection collection);

    // ---- Spawning ----

    // A Lua table image of script properties for one instance.
    struct InstancePropertyBuffer
    {
        const uint8_t* m_Buffer;
        uint32_t       m_BufferSize;
    };

    // Keyed by the hash of an instance's id as written in the description.
    typedef tnHashTable64<InstancePropertyBuffer> InstancePropertyBuffers;

    // One instance of a loaded prototype, initialised at once and queued for
    // its first update; null on failure. The buffer may be null.
    HInstance Spawn(HCollection collection, Prototype* prototype, const char* prototype_name, tnHash64 id,
                    const uint8_t* property_buffer, uint32_t property_buffer_size,
                    const tnVMath::Point3& position, const tnVMath::Quat& rotation, const tnVMath::Vector3& scale);
    // Every instance of the description under a fresh "/collection<n>" prefix;
    // only roots take the given transform. out_instances maps the hash of each
    // description id to its new id (empty on failure). property_buffers may be null.
    bool      SpawnFromCollection(HCollection collection, const tnGameObjectTDF::CollectionDesc* collection_desc,
                                  InstancePropertyBuffers* property_buffers, const tnVMath::Point3& position,
                                  const tnVMath::Quat& rotation, const tnVMath::Vector3& scale,
                                  tnHashTable64<tnHash64>* out_instances);
    // Hands every "scriptc" component of the instance the properties of the buffer.
    bool      SetScriptPropertiesFromBuffer(HInstance instance, const char* prototype_name,
                                            const uint8_t* property_buffer, uint32_t property_buffer_size);

    // ---- Hierarchy ----

    // A null parent makes the child a root. The local transform is kept.
    Result    SetParent(HInstance child, HInstance parent);
    HInstance GetParent(HInstance instance);
    uint32_t  GetDepth(HInstance instance);
    uint32_t  GetChildCount(HInstance instance);
    // True for a direct child only.
    bool      IsChildOf(HInstance child, HInstance parent);
    // Recomputes every world matrix, parents first.
    void      UpdateTransforms(HCollection collection);
    // Writes the poses of the bone instances starting at instance and along its
    // siblings, depth first; answers the number written.
    uint32_t  SetBoneTransforms(HInstance instance, const tnTransform::Transform* parent_transform,
                                const tnTransform::Transform* transforms, uint32_t transform_count);
    bool      ScaleAlongZ(HInstance instance);
    bool      CollectionScaleAlongZ(HCollection collection);

    // Local transform; these do not mark the world transforms dirty.
    void             SetPosition(HInstance instance, const tnVMath::Point3& position);
    tnVMath::Point3  GetPosition(HInstance instance);
    void             SetRotation(HInstance instance, const tnVMath::Quat& rotation);
    tnVMath::Quat    GetRotation(HInstance instance);
    void             SetScale(HInstance instance, float scale);
    void             SetScale(HInstance instance, const tnVMath::Vector3& scale);
    tnVMath::Vector3 GetScale(HInstance instance);
    // The smallest of the three components.
    float            GetUniformScale(HInstance instance);

    // World transform as last computed.
    const tnVMath::Matrix4& GetWorldMatrix(HInstance instance);
    tnVMath::Point3         GetWorldPosition(HInstance instance);
    tnVMath::Quat           GetWorldRotation(HInstance instance);
    tnVMath::Vector3        GetWorldScale(HInstance instance);
    // The largest of the three column lengths.
    float                   GetWorldUniformScale(HInstance instance);
    tnTransform::Transform  GetWorldTransform(HInstance instance);

    // ---- Frame passes ----

    // False when any callback answered non-zero; the passes always complete.
    bool Init(HCollection collection);
    bool Final(HCollection collection);
    bool Update(HCollection collection, const UpdateContext* update_context);
    bool Render(HCollection collection);
    bool PostUpdate(HCollection collection);
    // Deletes the collections marked for deletion; always true.
    bool PostUpdateRegister(HRegister regist);

    // ---- Input ----

    void   AcquireInputFocus(HCollection collection, HInstance instance);
    void   ReleaseInputFocus(HCollection collection, HInstance instance);
    // Offers each action to the focus stack from the top; consumed records are
    // zeroed with m_Consumed set.
    Result DispatchInput(HCollection collection, InputAction* input_actions, uint32_t input_action_count);
}

// Property sets, containers and the instance property accessors.
#include "gameobject/gameobject_props.h"

#endif
