// Spawning into a running collection: single instances from a prototype, and
// whole collection descriptions under a fresh identifier prefix.
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include <tnsdk/tlib/transform.h>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/res_gameobject.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // Null texts become "", so the result can go straight to strlen, strrchr and %s.
    static inline const char* Text(const char* text)
    {
        return text ? text : "";
    }

    // Guards the casts of m_Context to a script context further down. The name has to be exactly
    // "scriptc"; a type without a name does not match.
    static inline bool IsScriptType(const ComponentType* type)
    {
        return type->m_Name && strcmp(type->m_Name, "scriptc") == 0;
    }

    // The set carries the function that frees its container, so once it has been passed on, the
    // caller must not destroy the container itself or it would be freed twice.
    static void SetPropertySetFromContainer(PropertySet* set, PropertyContainer* container)
    {
        set->m_GetPropertyCallback = PropertyContainerGetProperty;
        set->m_FreeUserDataCallback = DestroyPropertyContainer;
        set->m_UserData = container;
    }

    // Every script component gets its own container built from the same buffer.
    static bool SetScriptProperties(Instance* instance, const char* prototype_name, const uint8_t* buffer, uint32_t buffer_size)
    {
        // A null buffer counts as empty whatever size came with it. The container is still created
        // and handed over, so script components get their properties call even when the spawn
        // brings no properties.
        if (!buffer)
            buffer_size = 0;
        for (ComponentWalk walk(instance->m_Collection, instance); walk.Next(); )
        {
            ComponentType* type = walk.m_Type;
            if (!type->m_SetPropertiesFunction || !IsScriptType(type))
                continue;

            PropertyContainer* container = CreatePropertyContainerFromLua((tnScript::Context*)type->m_Context, buffer, buffer_size);
            if (!container)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not load properties parameters when spawning '%s'.",
                             Text(prototype_name));
                // Ends the walk at the first failure. Scripts handled before it keep their sets;
                // during a spawn, SpawnInstance then deletes the whole instance.
                return false;
            }
            // The component owns the set from here on, whatever it answers.
            ComponentSetPropertiesParams params;
            params.m_Instance = instance;
            SetPropertySetFromContainer(&params.m_PropertySet, container);
            params.m_UserData = walk.m_UserData;
            if (type->m_SetPropertiesFunction(&params) != PROPERTY_RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not load properties when spawning '%s'.", Text(prototype_name));
                return false;
            }
        }
        return true;
    }

    // Gives other code the step that SpawnInstance runs between component creation and Init. The
    // components must already exist, since the walk goes over them. On false some scripts may have
    // taken their properties, and the instance is left to the caller.
    bool SetScriptPropertiesFromBuffer(HInstance instance, const char* prototype_name, const uint8_t* property_buffer,
                                       uint32_t property_buffer_size)
    {
        return SetScriptProperties(instance, prototype_name, property_buffer, property_buffer_size);
    }

    // Steps after the collection checks; null on failure, with the cause logged.
    static Instance* SpawnInstance(Collection* collection, Prototype* prototype, const char* prototype_name, tnHash64 id,
                                   const uint8_t* property_buffer, uint32_t property_buffer_size, const tnVMath::Point3& position,
                                   const tnVMath::Quat& rotation, const tnVMath::Vector3& scale)
    {
        HCollection hcollection = collection->m_HCollection;
        Instance* instance = AllocInstance(collection, prototype, prototype_name);
        // The prototype reference is taken only after this test, so a failed allocation has
        // nothing to give back.
        if (!instance)
            return 0;
        // The instance releases this reference when it is removed.
        tnResource::AddReference(collection->m_Factory, prototype);

        instance->m_Transform = tnTransform::Transform(tnVMath::Vector3(position), rotation, scale);
        // The local transform serves as the world matrix, as no parent is involved here. It is
        // written before the components are created, so that they can read the spawn position and
        // not what the slot held before.
        collection->m_WorldTransforms[instance->m_Index] = tnTransform::ToMatrix4(instance->m_Transform);
        // Makes the root "/" the directory part of the path, the counterpart of what
        // AllocInstances hashes for the entries of a collection description.
        tnHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/", 1);

        // From here the undo grows with each step. A refused id leaves just the instance to
        // release, failed components also give the id back, and once components exist the instance
        // goes through Delete, which leaves the removal to PostUpdate.
        Result id_result = SetId(hcollection, instance, id);
        if (id_result != RESULT_OK)
        {
            if (id_result == RESULT_IDENTIFIER_IN_USE)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The identifier '%s' is already in use.", tnHashReverseSafe64(id));
            ReleaseInstance(collection, instance);
            return 0;
        }
        if (!CreateComponents(collection, instance))
        {
            ReleaseIdentifier(collection, instance);
            ReleaseInstance(collection, instance);
            return 0;
        }

        if (!SetScriptProperties(instance, prototype_name, property_buffer, property_buffer_size))
        {
            Delete(hcollection, instance, false);
            return 0;
        }
        // Properties are set before this call so that a script can use them in its Init.
        // InitInstance raises m_Initialized before it calls the components, so an instance whose
        // Init fails still gets its Final when PostUpdate removes it.
        if (!InitInstance(collection, instance))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not initialize when spawning %s.", Text(prototype_name));
            Delete(hcollection, instance, false);
            return 0;
        }
        // The instance is only listed here; the next Update works the list off before its
        // component types run. An instance that was deleted during its own Init is not listed, but
        // its pointer is still returned.
        QueueAddToUpdate(collection, instance);
        return instance;
    }

    // Checks what must hold before a slot is taken and leaves the work to SpawnInstance. When that
    // fails, a general message with the prototype name is added here. The returned instance is
    // initialized but takes part in updates only after the next pass over the add list.
    HInstance Spawn(HCollection hcollection, Prototype* prototype, const char* prototype_name, tnHash64 id,
                    const uint8_t* property_buffer, uint32_t property_buffer_size, const tnVMath::Point3& position,
                    const tnVMath::Quat& rotation, const tnVMath::Vector3& scale)
    {
        if (!prototype)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No prototype to spawn from.");
            return 0;
        }
        Collection* collection = hcollection->m_Collection;
        if (collection->m_ToBeDeleted)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Spawning is not allowed when the collection is being deleted.");
            return 0;
        }
        Instance* instance = SpawnInstance(collection, prototype, prototype_name, id, property_buffer, property_buffer_size, position,
                                           rotation, scale);
        if (!instance)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not spawn an instance of prototype %s.", Text(prototype_name));
        return instance;
    }

    // ---- Collection descriptions ----

    // The state of one SpawnFromCollection call. m_Instances[i] is the new
    // instance of description entry i, or null (skipped, or released at once).
    struct CollectionSpawn
    {
        Collection*                            m_Collection;
        const tnGameObjectTDF::CollectionDesc* m_Desc;
        // Null when no script properties come with the spawn.
        InstancePropertyBuffers*               m_PropertyBuffers;
        // The caller's out_instances, from the hash of an id as written in the description to the
        // hash of the prefixed id. AllocInstances fills it, LinkChildren reads it, and both undo
        // functions clear it, so a failed spawn hands back an empty map.
        tnHashTable64<tnHash64>*               m_IdMap;
        tnArray<Instance*>                     m_Instances;
        // Instances whose components exist, in creation order.
        tnArray<Instance*>                     m_Created;
    };

    // For an instance without components: its generated id text is forgotten
    // as deletion would, and index, slot and prototype come back at once.
    static void ReleaseNewInstance(Collection* collection, Instance* instance)
    {
        // An instance that got no id of its own carries the shared unnamed identifier, whose text
        // must not be erased for the others. m_Identifier is read here, before ReleaseIdentifier
        // gives it up.
        if (instance->m_Identifier != GetUnnamedIdentifier())
            tnHashReverseErase64(instance->m_Identifier);
        ReleaseIdentifier(collection, instance);
        ReleaseInstance(collection, instance);
    }

    // Undo before any component exists.
    static void ReleaseAll(CollectionSpawn* spawn)
    {
        // Slots are null where AllocInstances skipped an entry or stopped early, so a partly
        // filled array can be undone too.
        for (uint32_t i = 0; i < spawn->m_Instances.Size(); ++i)
        {
            if (spawn->m_Instances[i])
                ReleaseNewInstance(spawn->m_Collection, spawn->m_Instances[i]);
            spawn->m_Instances[i] = 0;
        }
        spawn->m_IdMap->Clear();
    }

    // Undo after components were created: removed at the next post-update.
    static void DeleteCreated(CollectionSpawn* spawn)
    {
        // Goes over m_Created and not m_Instances, because entries whose components failed have
        // already been released. Instances that did not reach Init are deleted as well; PostUpdate
        // skips Final for them, as their m_Initialized is 0.
        HCollection hcollection = spawn->m_Collection->m_HCollection;
        for (uint32_t i = 0; i < spawn->m_Created.Size(); ++i)
            Delete(hcollection, spawn->m_Created[i], false);
        spawn->m_IdMap->Clear();
    }

    // Changes only the local transform; the world matrix has to be computed afterwards. Scale 2
    // with scale3 (0, 0, 0) gives (2, 2, 2), while scale3 (1, 0, 1) is used as it stands, since
    // one non-zero axis is enough to choose it.
    void SetLocalTransform(Instance* instance, const tnGameObjectTDF::InstanceDesc& desc)
    {
        const tnVMathTDF::Point3& p = desc.m_Position;
        const tnVMathTDF::Quat& q = desc.m_Rotation;
        const tnVMathTDF::Vector3& s = desc.m_Scale3;
        instance->m_Transform.SetTranslation(tnVMath::Vector3(p.m_X, p.m_Y, p.m_Z));
        instance->m_Transform.SetRotation(tnVMath::Quat(q.m_X, q.m_Y, q.m_Z, q.m_W));
        // An absent scale3 reads (0, 0, 0): the uniform scale applies.
        if (s.m_X == 0.0f && s.m_Y == 0.0f && s.m_Z == 0.0f)
            instance->m_Transform.SetScale(tnVMath::Vector3(desc.m_Scale));
        else
            instance->m_Transform.SetScale(tnVMath::Vector3(s.m_X, s.m_Y, s.m_Z));
    }

    // Allocates, places and names every entry; false when the spawn must fail.
    static bool AllocInstances(CollectionSpawn* spawn, const tnHashState64* prefix_state, const char* prefix)
    {
        // Ids are built by hashing on from a copy of the prefix state. With the prefix
        // "/collection3", the entry "/a/b" gets the hash of "/collection3/a/b", and its path state
        // covers "/collection3/a/". Bad ids are noted in ok and the loop goes on, so that one run
        // logs them all.
        Collection* collection = spawn->m_Collection;
        const tnGameObjectTDF::CollectionDesc* desc = spawn->m_Desc;
        const uint32_t scale_along_z = desc->m_ScaleAlongZ & 1;
        bool ok = true;
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::InstanceDesc& instance_desc = desc->m_Instances[i];
            const char* path = instance_desc.m_Prototype;
            // An entry without a prototype, or with one that cannot be loaded below, is left out
            // without failing the spawn. A parent that lists it as a child can still fail it in
            // LinkChildren, when no instance is found under that id.
            if (!path || !path[0])
                continue;
            Prototype* resource = 0;
            if (GetPrototype(collection->m_Factory, path, &resource) != tnResource::RESULT_OK)
                continue;
            Instance* instance = AllocInstance(collection, resource, path);
            if (!instance)
            {
                // The reference from GetPrototype passes to the instance only if there is one, so
                // it is given back here. Instances of earlier entries are left to ReleaseAll in
                // the caller.
                tnResource::Release(collection->m_Factory, resource);
                return false;
            }
            // Stored before the id is set, so that ReleaseAll also finds an instance whose id is
            // refused.
            spawn->m_Instances[i] = instance;
            instance->m_ScaleAlongZ = scale_along_z;
            instance->m_Generated = 1;
            SetLocalTransform(instance, instance_desc);

            const char* id = Text(instance_desc.m_Id);
            const uint32_t id_length = (uint32_t)strlen(id);
            // The instance already holds a hash state, the one SpawnInstance extends directly. It
            // is released first because the clone overwrites it.
            tnHashRelease64(&instance->m_CollectionPathHashState);
            tnHashClone64(&instance->m_CollectionPathHashState, prefix_state, true);
            const char* last_slash = strrchr(id, '/');
            if (last_slash)
            {
                // The length includes the slash: in "/a/b" the last one is at index 2, so 3
                // characters, "/a/", are hashed.
                tnHashUpdateBuffer64(&instance->m_CollectionPathHashState, id, (uint32_t)(last_slash - id + 1));
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The id of %s has an incorrect format, missing path specifier.", id);
                ok = false;
            }

            tnHashState64 id_state;
            tnHashClone64(&id_state, prefix_state, true);
            tnHashUpdateBuffer64(&id_state, id, id_length);
            const tnHash64 new_id = tnHashFinal64(&id_state);
            // Both hashes are needed later: the written id is what the caller and the children
            // lists know, the new one is what the collection knows.
            spawn->m_IdMap->Put(tnHashBuffer64(id, id_length), new_id);

            if (SetId(collection->m_HCollection, instance, new_id) != RESULT_OK)
            {
                // Two entries with the same id end up here, as both give the same prefixed hash.
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set identifier for %s%s. Name clash?", prefix, id);
                ok = false;
            }
        }
        return ok;
    }

    // Runs once every entry has its id, so a child may stand before or after its parent in the
    // description. A missing or refused child is logged and the loop goes on; the false result
    // then makes the caller release everything.
    static bool LinkChildren(CollectionSpawn* spawn)
    {
        HCollection hcollection = spawn->m_Collection->m_HCollection;
        const tnGameObjectTDF::CollectionDesc* desc = spawn->m_Desc;
        bool ok = true;
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            Instance* parent = spawn->m_Instances[i];
            if (!parent)
                continue;
            const tnGameObjectTDF::InstanceDesc& instance_desc = desc->m_Instances[i];
            for (uint32_t c = 0; c < instance_desc.m_Children.m_ArrayCount; ++c)
            {
                const char* child_name = Text(instance_desc.m_Children[c]);
                // A name may resolve to the hash of an id as written, such as "/b", which the map
                // turns into that of "/collection3/b". A hash that is not in the map is taken as
                // already complete and looked up unchanged.
                tnHash64 child_id = ResolvePath(parent, child_name, (uint32_t)strlen(child_name));
                const tnHash64* mapped = spawn->m_IdMap->Get(child_id);
                if (mapped)
                    child_id = *mapped;
                Instance* child = FindInstance(hcollection, child_id);
                if (!child)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Child not found: %s", child_name);
                    ok = false;
                    continue;
                }
                Result result = SetParent(child, parent);
                if (result != RESULT_OK)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to set %s as parent to %s (%d)", Text(instance_desc.m_Id),
                                 child_name, (int)result);
                    ok = false;
                }
            }
        }
        return ok;
    }

    // Roots take the given transform. World matrices are computed parents
    // first, so that a child listed before its parent still starts with the
    // right world matrix at its Init.
    static void PlaceInstances(CollectionSpawn* spawn, const tnTransform::Transform& root)
    {
        Collection* collection = spawn->m_Collection;
        uint32_t max_depth = 0;
        for (uint32_t i = 0; i < spawn->m_Instances.Size(); ++i)
        {
            Instance* instance = spawn->m_Instances[i];
            if (!instance)
                continue;
            // Roots are recognised by their missing parent, so LinkChildren must have run. A child
            // keeps its transform relative to the parent; multiplying it here too would apply the
            // spawn transform twice.
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
                instance->m_Transform = tnTransform::Multiply(root, instance->m_Transform);
            if (instance->m_Depth > max_depth)
                max_depth = instance->m_Depth;
        }

        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        // Take entry 0 at depth 1 whose parent is entry 1 at depth 0: pass 0 writes the parent's
        // matrix, and pass 1 reads it for the child. The whole array is walked once per depth, so
        // deep hierarchies cost more passes.
        for (uint32_t depth = 0; depth <= max_depth; ++depth)
        {
            for (uint32_t i = 0; i < spawn->m_Instances.Size(); ++i)
            {
                Instance* instance = spawn->m_Instances[i];
                if (!instance || instance->m_Depth != depth)
                    continue;
                const tnVMath::Matrix4 local = tnTransform::ToMatrix4(instance->m_Transform);
                // The flag of the child, not of the parent, chooses the product. InitInstance
                // makes the same choice through ParentTimesChild; the two have to agree, or the
                // matrix would change at Init.
                if (instance->m_Parent == INVALID_INSTANCE_INDEX)
                    world[instance->m_Index] = local;
                else if (instance->m_ScaleAlongZ)
                    world[instance->m_Index] = world[instance->m_Parent] * local;
                else
                    world[instance->m_Index] = tnTransform::MultiplyWithoutZScale(world[instance->m_Parent], local);
            }
        }
    }

    // Builds and hands over the properties of one component; false when the spawn fails.
    static bool SetComponentProperties(CollectionSpawn* spawn, Instance* instance, const tnGameObjectTDF::InstanceDesc& instance_desc,
                                       const PrototypeComponent& component, ComponentUserData* user_data)
    {
        // Values come from the declarations in the description, from the spawn's script buffer, or
        // from both, which are then merged. With neither, the component is still called, with a
        // set no container was put into. Until that call this function owns the containers, so an
        // early return has to free what was created.
        ComponentType* type = component.m_Type;
        const char* component_name = tnHashReverseSafe64(component.m_Id);
        const char* instance_name = Text(instance_desc.m_Id);
        const char* collection_name = Text(spawn->m_Desc->m_Name);
        if (!user_data)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Unable to set properties for the component '%s' in game object '%s' in collection '%s' since it has no ability to store them.",
                         component_name, instance_name, collection_name);
            return false;
        }

        PropertyContainer* declared = 0;
        // The first entry whose id hashes to the component's id is used; a later one with the same
        // id is not looked at.
        for (uint32_t j = 0; j < instance_desc.m_ComponentProperties.m_ArrayCount; ++j)
        {
            const tnGameObjectTDF::ComponentPropertyDesc& properties = instance_desc.m_ComponentProperties[j];
            if (tnHashString64(Text(properties.m_Id)) != component.m_Id)
                continue;
            declared = CreatePropertyContainerFromDeclarations(&properties.m_PropertyDecls);
            if (!declared)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Could not read properties parameters for the component '%s' in game object '%s' in collection '%s'.",
                             component_name, instance_name, collection_name);
                return false;
            }
            break;
        }

        PropertyContainer* scripted = 0;
        if (spawn->m_PropertyBuffers && IsScriptType(type))
        {
            // The lookup uses the id as the description writes it, without the generated prefix,
            // so "/go" and not "/collection3/go".
            const tnHash64 desc_id = tnHashString64(instance_name);
            const InstancePropertyBuffer* buffer = spawn->m_PropertyBuffers->Get(desc_id);
            if (buffer)
            {
                // As in SetScriptProperties, a null buffer is read as empty, whatever size is
                // stored beside it.
                const uint32_t size = buffer->m_Buffer ? buffer->m_BufferSize : 0;
                scripted = CreatePropertyContainerFromLua((tnScript::Context*)type->m_Context, buffer->m_Buffer, size);
                if (!scripted)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                                 "Could not read script properties parameters for the component '%s' in game object '%s' in collection '%s'",
                                 component_name, instance_name, collection_name);
                    DestroyPropertyContainer(declared);
                    return false;
                }
            }
        }

        PropertyContainer* container = declared ? declared : scripted;
        if (declared && scripted)
        {
            // The merged container is a separate one, so both inputs are freed whether the merge
            // worked or not.
            container = MergePropertyContainers(declared, scripted);
            DestroyPropertyContainer(declared);
            DestroyPropertyContainer(scripted);
            if (!container)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                             "Could not merge properties parameters for the component '%s' in game object '%s' in collection '%s'",
                             component_name, instance_name, collection_name);
                return false;
            }
        }

        ComponentSetPropertiesParams params;
        params.m_Instance = instance;
        if (container)
            SetPropertySetFromContainer(&params.m_PropertySet, container);
        params.m_UserData = user_data;
        // The component owns the set from the call on, also when it refuses
        // it, so the container is not freed here.
        if (type->m_SetPropertiesFunction(&params) != PROPERTY_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Could not load properties for component '%s' when spawning '%s' in collection '%s'.",
                         component_name, instance_name, collection_name);
            return false;
        }
        return true;
    }

    static bool CreateInstanceComponents(CollectionSpawn* spawn)
    {
        // The loop must go on after a failure: at its end each instance is either in m_Created or
        // released and null. Leaving early would strand the later ones, as DeleteCreated goes over
        // m_Created alone.
        Collection* collection = spawn->m_Collection;
        const tnGameObjectTDF::CollectionDesc* desc = spawn->m_Desc;
        bool ok = true;
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            Instance* instance = spawn->m_Instances[i];
            if (!instance)
                continue;
            if (!CreateComponents(collection, instance))
            {
                ReleaseNewInstance(collection, instance);
                spawn->m_Instances[i] = 0;
                ok = false;
                continue;
            }
            // Pushed before the properties are set, so that an instance whose properties are
            // refused is still removed by DeleteCreated.
            spawn->m_Created.Push(instance);

            for (ComponentWalk walk(collection, instance); walk.Next(); )
            {
                if (!walk.m_Type->m_SetPropertiesFunction)
                    continue;
                if (!SetComponentProperties(spawn, instance, desc->m_Instances[i], *walk.m_Component, walk.m_UserData))
                {
                    ok = false;
                    // Ends the component walk of this instance alone; the next one still gets its
                    // components.
                    break;
                }
            }
        }
        return ok;
    }

    // Each phase covers all entries before the next begins: allocate and name, link, place, create
    // components, init, queue. An Init can therefore find its siblings with parents, matrices and
    // properties in place. Failures before components exist are undone at once, later ones through
    // deferred deletion. A description without instances succeeds with an empty map.
    bool SpawnFromCollection(HCollection hcollection, const tnGameObjectTDF::CollectionDesc* collection_desc,
                             InstancePropertyBuffers* property_buffers, const tnVMath::Point3& position, const tnVMath::Quat& rotation,
                             const tnVMath::Vector3& scale, tnHashTable64<tnHash64>* out_instances)
    {
        Collection* collection = hcollection->m_Collection;
        if (collection->m_ToBeDeleted)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Spawning is not allowed when the collection is being deleted.");
            return false;
        }
        const uint32_t count = collection_desc->m_Instances.m_ArrayCount;

        uint32_t number;
        {
            // Reading and raising the counter must be one step, or two spawns could get the same
            // prefix. A spawn that fails later does not give its number back.
            TN_MUTEX_SCOPED_LOCK(collection->m_Mutex);
            number = collection->m_GenCollectionInstanceCounter++;
        }
        // Counter 0 gives "/collection0". The fixed part has 11 characters, an int at most 11, and
        // with the terminator that makes 23, which fits.
        char prefix[32];
        tnFormatString(prefix, sizeof(prefix), "%scollection%d", "/", (int)number);
        tnHashState64 prefix_state;
        tnHashInit64(&prefix_state, true);
        tnHashUpdateBuffer64(&prefix_state, prefix, (uint32_t)strlen(prefix));

        // Entries of an earlier spawn must not mix with the new ones. A table that is already
        // large enough is reused; at most one id is put in per entry, so count is enough.
        out_instances->Clear();
        if (out_instances->Capacity() < count)
            out_instances->SetCapacity(32, count);

        CollectionSpawn spawn;
        spawn.m_Collection = collection;
        spawn.m_Desc = collection_desc;
        spawn.m_PropertyBuffers = property_buffers;
        spawn.m_IdMap = out_instances;
        spawn.m_Instances.SetCapacity(count);
        spawn.m_Instances.SetSize(count);
        // Later phases test for null to find skipped entries, which AllocInstances does not write
        // to.
        for (uint32_t i = 0; i < count; ++i)
            spawn.m_Instances[i] = 0;
        // An entry is pushed at most once, so this room is enough for Push.
        spawn.m_Created.SetCapacity(count);

        const bool allocated = AllocInstances(&spawn, &prefix_state, prefix);
        // Released on success and failure alike; later phases use finished hashes and the copies
        // held by the instances.
        tnHashRelease64(&prefix_state);
        if (!allocated || !LinkChildren(&spawn))
        {
            ReleaseAll(&spawn);
            return false;
        }

        PlaceInstances(&spawn, tnTransform::Transform(tnVMath::Vector3(position), rotation, scale));

        if (!CreateInstanceComponents(&spawn))
        {
            DeleteCreated(&spawn);
            return false;
        }
        // Follows the description order, so a child may be initialized before its parent. The
        // first failure ends the loop; instances that got this far are finalized before their
        // deletion, the rest are only deleted.
        for (uint32_t i = 0; i < spawn.m_Created.Size(); ++i)
        {
            if (!InitInstance(collection, spawn.m_Created[i]))
            {
                DeleteCreated(&spawn);
                return false;
            }
        }
        // A separate loop after the last Init, so that a failed spawn leaves none of its instances
        // in the add list.
        for (uint32_t i = 0; i < spawn.m_Created.Size(); ++i)
            QueueAddToUpdate(collection, spawn.m_Created[i]);
        return true;
    }
}
