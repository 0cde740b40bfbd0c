// Property sets, the layered property source of a script instance, the
// immutable property container, property resources, and the instance's own
// transform properties read and written by id.
#ifndef TN_GAMEOBJECT_GAMEOBJECT_PROPS_H
#define TN_GAMEOBJECT_GAMEOBJECT_PROPS_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include "gameobject/gameobject.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"

namespace tnGameObjectTDF { struct PropertyDeclarations; }

namespace tnGameObject
{
    // "number", "hash", "msg.url", "vmath.vector3", "vmath.vector4",
    // "vmath.quat", "boolean"; "unknown" for anything else.
    const char* GetPropertyTypeName(uint32_t type);

    // ---- Layered property source ----

    enum PropertyLayer
    {
        PROPERTY_LAYER_INSTANCE  = 0, // values given for this very instance
        PROPERTY_LAYER_PROTOTYPE = 1, // the component's values in the prototype
        PROPERTY_LAYER_DEFAULT   = 2, // the script's declared defaults
        MAX_PROPERTY_LAYER_COUNT = 3,
    };

    // Resolves an instance path relative to the owner.
    typedef tnHash64 (*FResolvePathCallback)(void* user_data, const char* path);
    // The URL of the owner (the current script instance).
    typedef void (*FGetURLCallback)(void* user_data, tnMessage::URL* out_url);

    struct NewPropertiesParams
    {
        NewPropertiesParams() : m_ResolvePathCallback(0), m_ResolvePathUserData(0), m_GetURLCallback(0) {}

        FResolvePathCallback m_ResolvePathCallback;
        // User data of both callbacks: the Lua state of the owner's context.
        void*                m_ResolvePathUserData;
        FGetURLCallback      m_GetURLCallback;
    };

    struct Properties
    {
        PropertySet          m_Set[MAX_PROPERTY_LAYER_COUNT];
        FResolvePathCallback m_ResolvePathCallback;
        void*                m_ResolvePathUserData;
        FGetURLCallback      m_GetURLCallback;
    };

    typedef Properties* HProperties;

    // Three empty layers; null when out of memory.
    Properties*    NewProperties(const NewPropertiesParams& params);
    // Calls each layer's free callback with its user data, then frees the record. Null accepted.
    void           DeleteProperties(Properties* properties);
    // The layer takes over ownership of the set's user data through its free
    // callback; a set already installed there is freed first.
    void           SetPropertySet(Properties* properties, PropertyLayer layer, const PropertySet& property_set);
    // Instance beats prototype beats default. Logs the id when no layer knows it.
    PropertyResult GetPropertyFromLayers(const Properties* properties, tnHash64 id, PropertyValue* out_value);

    // ---- Property container ----

    enum
    {
        // Entry kind of a URL kept as text, resolved against the owner when read.
        PROPERTY_CONTAINER_KIND_URL_STRING = 7,
    };

    // One 8-byte-aligned block; the pointers point into it. Immutable once built.
    struct PropertyContainer
    {
        uint32_t        m_Count;
        tnHash64*       m_Ids;
        // Hash-pool index (HASH), first float (NUMBER, vectors), byte offset
        // into the URL pool (URL) or the byte pool (URL text, BOOLEAN).
        uint32_t*       m_ValueOffsets;
        uint32_t*       m_Kinds;      // a PropertyType, or PROPERTY_CONTAINER_KIND_URL_STRING
        tnHash64*       m_HashPool;
        float*          m_FloatPool;
        tnMessage::URL* m_URLPool;
        char*           m_BytePool;
    };

    // The counts that size a container.
    struct PropertyContainerParameters
    {
        PropertyContainerParameters();

        uint32_t m_NumberCount;
        uint32_t m_HashCount;
        uint32_t m_URLStringCount;
        uint32_t m_URLStringSize;  // total text bytes, terminators included
        uint32_t m_URLCount;
        uint32_t m_Vector3Count;
        uint32_t m_Vector4Count;
        uint32_t m_QuatCount;
        uint32_t m_BoolCount;
    };

    // Counts one value of a PropertyType; false, counting nothing, for any other kind.
    bool CountPropertyValue(uint32_t kind, PropertyContainerParameters* params);

    struct PropertyContainerBuilder
    {
        PropertyContainer* m_PropertyContainer;
        uint32_t           m_EntryOffset;
        uint32_t           m_FloatOffset;
        uint32_t           m_HashOffset;
        uint32_t           m_StringOffset; // byte pool
        uint32_t           m_URLOffset;    // bytes into the URL pool
        // Pool sizes the builder was made for; pushes beyond them are fatal.
        uint32_t           m_FloatCapacity;
        uint32_t           m_HashCapacity;
        uint32_t           m_StringCapacity;
        uint32_t           m_URLCapacity;  // bytes
    };

    // Null when out of memory.
    PropertyContainerBuilder* CreatePropertyContainerBuilder(const PropertyContainerParameters& params);
    // NUMBER takes one float, VECTOR3 three, VECTOR4 and QUAT four.
    void PushFloatType(PropertyContainerBuilder* builder, tnHash64 id, PropertyType type, const float* values);
    void PushBool(PropertyContainerBuilder* builder, tnHash64 id, bool value);
    void PushHash(PropertyContainerBuilder* builder, tnHash64 id, tnHash64 value);
    void PushURL(PropertyContainerBuilder* builder, tnHash64 id, const tnMessage::URL& value);
    void PushURLString(PropertyContainerBuilder* builder, tnHash64 id, const char* text);
    // Releases the builder and hands over the finished container.
    PropertyContainer* CreatePropertyContainer(PropertyContainerBuilder* builder);

    // Null when the declarations are invalid (an index outside its value
    // array) or out of memory. Element ids are not entered.
    PropertyContainer* CreatePropertyContainerFromDeclarations(const tnGameObjectTDF::PropertyDeclarations* declarations);
    // The entries of overrides in order, then those of base that overrides
    // lacks. The inputs stay with the caller. Null when out of memory.
    PropertyContainer* MergePropertyContainers(const PropertyContainer* base, const PropertyContainer* overrides);
    // Takes the container as void* so it can serve as a set's free callback. Null accepted.
    void               DestroyPropertyContainer(void* container);
    // The get callback of a container-backed set; user_data is the container.
    // A URL text is resolved through properties' get-URL callback and Lua state.
    PropertyResult     PropertyContainerGetProperty(const Properties* properties, void* user_data, tnHash64 id, PropertyValue* out_value);

    // ---- Property resources ----

    // out_resources must be empty. On the first failure everything acquired is
    // released, the array is emptied and the factory's result answered.
    tnResource::Result LoadPropertyResources(tnResource::HFactory factory, const char* const* paths, uint32_t count,
                                             tnArray<void*>& out_resources);
    void               UnloadPropertyResources(tnResource::HFactory factory, tnArray<void*>& resources);

    // ---- Instance properties ----

    // Without a component id: "position", "rotation", "euler", "scale" and
    // their elements. With one: the component type's GetProperty.
    PropertyResult GetProperty(HInstance instance, tnHash64 component_id, tnHash64 property_id, PropertyInfo* out_value);
    // Changes the local transform only; world matrices follow at the next transform pass.
    PropertyResult SetProperty(HInstance instance, tnHash64 component_id, tnHash64 property_id, const PropertyValue& value);
}

#endif
