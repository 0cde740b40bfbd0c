// Collision objects: the world per collection, the physics object per
// component, the step with its reports posted as messages, queued ray casts
// from "@physics", the messages the component answers and its properties.
#include "gamesys/components/comp_collision_object.h"

#include <math.h>

#include <tnsdk/tlib/assert.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/physics_tdf.h"
#include "gamesys/resources/res_tilegrid.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Enable and disable are hashed here from their names, while the other messages handled in
    // CompCollisionObjectOnMessage take their id from a message descriptor. Neither carries a
    // payload that this code reads.
    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");

    // The getter and the setter compare against the same hashes, so a new property needs a
    // constant here and a branch in both functions.
    static const tnHash64 PROP_LINEAR_VELOCITY = tnHashString64("linear_velocity");
    static const tnHash64 PROP_ANGULAR_VELOCITY = tnHashString64("angular_velocity");
    static const tnHash64 PROP_MASS = tnHashString64("mass");
    static const tnHash64 PROP_LINEAR_DAMPING = tnHashString64("linear_damping");
    static const tnHash64 PROP_ANGULAR_DAMPING = tnHashString64("angular_damping");
    static const tnHash64 PROP_BULLET = tnHashString64("bullet");

    // Growth step for a world's component list and for its list of ray cast receivers. When 32
    // entries are in use, the next push first raises the capacity to 64.
    static const uint32_t COMPONENT_ARRAY_STEP = 32;
    // Growth step for the context's list of worlds, which is much shorter than a list of
    // components.
    static const uint32_t WORLD_ARRAY_STEP = 8;

    // Removes the pointer, the last one taking its place.
    template <typename T>
    static void ErasePointer(tnArray<T*>& array, const T* pointer)
    {
        // A pointer that is not in the array is no error: the loop ends and nothing changes.
        // CompCollisionObjectDestroy relies on this for a component that was created but never
        // added to update.
        for (uint32_t i = 0; i < array.Size(); ++i)
        {
            if (array[i] == pointer)
            {
                // The order of the array is not kept: erasing a from a, b, c leaves c, b. Nobody
                // may hold on to an index across an erase, and the loop returns at once because a
                // pointer is pushed once.
                array.EraseSwap(i);
                return;
            }
        }
    }

    // Touched only from Update and the step callbacks, on the main thread.
    static uint32_t g_TransformWriteCount = 0;
    // One flag for each kind of cap, shared by the worlds. CheckCap uses them to warn once for a
    // run of full steps instead of at each step.
    static bool     g_CollisionCapWarned = false;
    static bool     g_ContactCapWarned = false;

    // State for the collision and contact callbacks during one step. CompCollisionObjectUpdate
    // makes two of them on its stack, one for each callback, so the two counts run separately and
    // start at zero in every step.
    struct CollisionUserData
    {
        // Needed to turn the group bits of a report back into the group hashes of this world.
        CollisionWorld*         m_World;
        CollisionObjectContext* m_Context;
        // Reports accepted so far in this step, compared with the cap in the context before
        // another one is taken.
        uint32_t                m_Count;
    };

    // Passed through the message dispatch to DispatchRayCastRequest. It describes the world that
    // happens to be draining the socket, which need not be the world of the requester.
    struct RayCastDispatchContext
    {
        CollisionObjectContext* m_Context;
        // Starts as true and is cleared by the handler when a sender's component can't be
        // resolved. It ends up as the result of the update.
        bool                    m_Success;
        // Used only to reach the register, in which the sender's own collection is then looked up
        // by its socket.
        HCollection             m_Collection;
        // Supplies the component index under which the requester's collection is asked for its own
        // collision world.
        CollisionWorld*         m_World;
    };

    // The functions depend on one another's order. Create makes a disabled physics object, Final
    // resets the flags, AddToUpdate applies the enabled state and lists the component, and Destroy
    // undoes all of it whether or not AddToUpdate has run.
    void SetCollisionObjectCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollisionObjectNewWorld;
        type->m_DeleteWorldFunction = CompCollisionObjectDeleteWorld;
        type->m_CreateFunction = CompCollisionObjectCreate;
        type->m_DestroyFunction = CompCollisionObjectDestroy;
        type->m_FinalFunction = CompCollisionObjectFinal;
        type->m_AddToUpdateFunction = CompCollisionObjectAddToUpdate;
        type->m_UpdateFunction = CompCollisionObjectUpdate;
        type->m_PostUpdateFunction = CompCollisionObjectPostUpdate;
        type->m_OnMessageFunction = CompCollisionObjectOnMessage;
        type->m_OnReloadFunction = CompCollisionObjectOnReload;
        type->m_GetPropertyFunction = CompCollisionObjectGetProperty;
        type->m_SetPropertyFunction = CompCollisionObjectSetProperty;
    }

    // The counter is set to zero before each world's step, so the value covers the latest step of
    // whichever world was updated last, not a sum over the worlds.
    uint32_t GetTransformWriteCount()
    {
        return g_TransformWriteCount;
    }

    // ---- groups

    uint16_t GetGroupBitIndex(CollisionWorld* world, tnHash64 group_hash)
    {
        // Despite the name the result is a bit, not an index. With two groups in slots 0 and 1, a
        // new hash goes into slot 2 and the call returns 4. Asking for that hash again finds slot
        // 2 and returns 4 once more. The empty hash gets no slot and gives 0, meaning no group at
        // all.
        if (group_hash == 0)
            return 0;
        // Slots fill in order and are never freed: the first free slot ends the search.
        for (uint32_t i = 0; i < MAX_COLLISION_GROUPS; ++i)
        {
            if (world->m_Groups[i] == group_hash)
                return (uint16_t)(1u << i);
            if (world->m_Groups[i] == 0)
            {
                // An unknown group claims the slot on first use, so the bit a group gets depends
                // on the order in which the world first saw the groups. The same group may have
                // different bits in two worlds, and bits must be translated with the world they
                // came from.
                world->m_Groups[i] = group_hash;
                return (uint16_t)(1u << i);
            }
        }
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                     "The collision group '%s' could not be used since the maximum group count has been reached (16).",
                     tnHashReverseSafe64(group_hash));
        // With all 16 slots taken the object is still created, but this group adds no bit to its
        // group or its mask.
        return 0;
    }

    // Inverse of GetGroupBitIndex for a single bit. If several bits are set the lowest one
    // decides: for bits 6, binary 110, the hash in slot 1 is returned. No bits give 0.
    tnHash64 GetLSBGroupHash(const CollisionWorld* world, uint16_t bits)
    {
        for (uint32_t i = 0; i < MAX_COLLISION_GROUPS; ++i)
        {
            if (bits & (1u << i))
                return world->m_Groups[i];
        }
        return 0;
    }

    // ---- world transforms

    static void GetWorldTransformCallback(void* user_data, tnTransform::Transform& world_transform)
    {
        // An object without a component leaves the transform as the caller passed it in.
        if (!user_data)
            return;
        world_transform = GetWorldTransform(((CollisionComponent*)user_data)->m_Instance);
    }

    // The way back from the simulation to the game object, called for a body whose transform the
    // physics has changed. Each write is counted so that the update can report that transforms
    // have changed.
    static void SetWorldTransformCallback(void* user_data, const Point3& position, const Quat& rotation)
    {
        if (!user_data)
            return;
        CollisionComponent* component = (CollisionComponent*)user_data;
        HInstance instance = component->m_Instance;
        // The 2D simulation knows nothing of depth, so the instance's present z is put back. A
        // body moved to x 10, y 20 on an instance at z 0.5 ends at 10, 20, 0.5, which keeps its
        // draw order.
        if (component->m_3D)
            SetPosition(instance, position);
        else
            SetPosition(instance, Point3(position.getX(), position.getY(), GetPosition(instance).getZ()));
        SetRotation(instance, rotation);
        ++g_TransformWriteCount;
    }

    // ---- worlds

    CreateResult CompCollisionObjectNewWorld(const ComponentNewWorldParams* params)
    {
        CollisionObjectContext* context = (CollisionObjectContext*)params->m_Context;
        *params->m_World = 0;
        // The output world has been cleared by now, so each failure below leaves a null world. The
        // other functions test for that: the update then does nothing and reports success.
        if (!context || !context->m_Context)
            return CREATE_RESULT_UNKNOWN_ERROR;
        tnPhysics::NewWorldParams world_params;
        world_params.m_GetWorldTransformCallback = GetWorldTransformCallback;
        world_params.m_SetWorldTransformCallback = SetWorldTransformCallback;
        // The physics world is kept as an untyped pointer. The m_3D flag, copied from the context
        // below, tells which of the two types it is, so the flag and the pointer must always be
        // set together.
        void* physics_world = context->m_3D ? (void*)tnPhysics::NewWorld3D((tnPhysics::Context3D*)context->m_Context, world_params)
                                            : (void*)tnPhysics::NewWorld2D((tnPhysics::Context2D*)context->m_Context, world_params);
        if (!physics_world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        CollisionWorld* world = new CollisionWorld();
        world->m_World = physics_world;
        world->m_Context = context;
        // DispatchRayCastRequest uses this index to find the collision world of another
        // collection.
        world->m_ComponentIndex = params->m_ComponentIndex;
        world->m_3D = context->m_3D;
        world->m_Components.SetCapacity(COMPONENT_ARRAY_STEP);
        // Room is made before the push, the same pattern as for the other arrays in this file.
        if (context->m_Worlds.Full())
            context->m_Worlds.OffsetCapacity(WORLD_ARRAY_STEP);
        context->m_Worlds.Push(world);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    // Removes the world from the context's list first, then deletes the physics world, and only
    // then the struct, because GetWorld3D and GetWorld2D still read from it. Components are not
    // destroyed here.
    CreateResult CompCollisionObjectDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        CollisionObjectContext* context = world->m_Context;
        ErasePointer(context->m_Worlds, world);
        if (world->m_3D)
            tnPhysics::DeleteWorld3D((tnPhysics::Context3D*)context->m_Context, GetWorld3D(world));
        else
            tnPhysics::DeleteWorld2D((tnPhysics::Context2D*)context->m_Context, GetWorld2D(world));
        delete world;
        return CREATE_RESULT_OK;
    }

    // ---- components

    tnPhysics::CollisionObjectData MakeCollisionObjectData(CollisionWorld* world, CollisionComponent* component, bool enabled)
    {
        // Besides filling the description this changes state: it writes the component's mask and
        // may claim new group slots in the world. A caller whose object creation fails has to
        // restore the mask, as CreateCollisionObject does. Claimed slots stay claimed.
        const CollisionObjectResource* resource = component->m_Resource;
        const tnGameSystemTDF::CollisionObjectDesc* desc = resource->m_Desc;
        tnPhysics::CollisionObjectData data;
        // The component pointer comes back as user data in the transform callbacks and in the
        // reports, so the component must outlive its physics object.
        data.m_UserData = component;
        data.m_Type = desc->m_Type;
        data.m_Mass = desc->m_Mass;
        data.m_Friction = desc->m_Friction;
        data.m_Restitution = desc->m_Restitution;
        data.m_LinearDamping = desc->m_LinearDamping;
        data.m_AngularDamping = desc->m_AngularDamping;
        data.m_Group = GetGroupBitIndex(world, resource->m_Group);
        uint16_t mask = 0;
        // The list of mask groups ends at the first zero hash, so entries after a gap are not
        // read. Groups in slots 1 and 3 give the mask 2 | 8 = 10.
        for (uint32_t i = 0; i < MAX_COLLISION_MASK_GROUPS && resource->m_Mask[i] != 0; ++i)
            mask |= GetGroupBitIndex(world, resource->m_Mask[i]);
        data.m_Mask = mask;
        data.m_LockedRotation = desc->m_LockedRotation;
        data.m_Bullet = desc->m_Bullet;
        data.m_Enabled = enabled;
        component->m_Mask = mask;
        return data;
    }

    static void DeleteObject(CollisionWorld* world, CollisionComponent* component)
    {
        // Calling this twice does no harm, since the pointer is cleared below and a component
        // without an object is left alone.
        if (!component->m_Object)
            return;
        if (world->m_3D)
            tnPhysics::DeleteCollisionObject3D(GetWorld3D(world), GetObject3D(component));
        else
            tnPhysics::DeleteCollisionObject2D(GetWorld2D(world), GetObject2D(component));
        component->m_Object = 0;
        // After the body: it may hold the shapes themselves.
        ReleaseShapes3D(component->m_ObjectShapes3D);
        component->m_ObjectShapes3D = 0;
    }

    // The new object takes the old one's place; its shapes start unflipped.
    static void ReplaceObject(CollisionWorld* world, CollisionComponent* component, void* object)
    {
        // The caller has already made the new object successfully, so the old one is given up only
        // when its successor exists. On a first creation there is none, and m_Object must then be
        // null.
        if (component->m_Object)
        {
            // Joints go before the body they are attached to, otherwise they would refer to a
            // deleted object.
            DisconnectJoints(world, component);
            DeleteObject(world, component);
        }
        component->m_Object = object;
        // The flip flags describe the shapes of the current object. Keeping the old values would
        // claim a flip the new shapes don't have.
        component->m_FlippedX = 0;
        component->m_FlippedY = 0;
    }

    // The 2D object over the tile map's grid shapes as they are now (a
    // reloaded tile map has replaced those the resource was built with),
    // followed by the resource's embedded shapes.
    static tnPhysics::CollisionObject2D* NewTileGridObject2D(CollisionWorld* world, const tnPhysics::CollisionObjectData& data,
                                                             const CollisionObjectResource* resource)
    {
        const tnArray<tnPhysics::CollisionShape2D*>& grid_shapes = resource->m_TileGridResource->m_GridShapes;
        const uint32_t grid_count = grid_shapes.Size();
        // In the resource's arrays the grid shapes come first and the embedded ones follow. Take a
        // resource built with 2 grid shapes and 1 embedded shape, so 3 in all. If the tile map now
        // has 4 grid shapes, the count here is 4 + (3 - 2) = 5.
        const uint32_t embedded_count = resource->m_ShapeCount - resource->m_TileGridShapeCount;
        const uint32_t count = grid_count + embedded_count;
        tnArray<tnPhysics::CollisionShape2D*> shapes;
        tnArray<Vector3> translations;
        tnArray<Quat> rotations;
        shapes.SetCapacity(count);
        translations.SetCapacity(count);
        rotations.SetCapacity(count);
        for (uint32_t i = 0; i < grid_count; ++i)
        {
            // Grid shapes come from the tile map itself and are placed at the object's origin
            // without rotation.
            shapes.Push(grid_shapes[i]);
            translations.Push(Vector3(0.0f, 0.0f, 0.0f));
            rotations.Push(Quat::identity());
        }
        // Starts at the grid count of the time the resource was built, not at the present
        // grid_count, because it indexes the resource's own arrays. In the example above it reads
        // entry 2 only.
        for (uint32_t i = resource->m_TileGridShapeCount; i < resource->m_ShapeCount; ++i)
        {
            shapes.Push(resource->m_Shapes2D[i]);
            translations.Push(resource->m_ShapeTranslation[i]);
            rotations.Push(resource->m_ShapeRotation[i]);
        }
        // The three arrays are local and go away on return, so they serve only as input to this
        // call. The grid shapes keep their places at the front, ahead of the embedded ones.
        return tnPhysics::NewCollisionObject2D(GetWorld2D(world), data, shapes.Begin(), translations.Begin(), rotations.Begin(), count);
    }

    // Builds the new object from component->m_Resource and swaps it in only when that has worked.
    // On failure the component keeps its old object and its old mask, which lets a reload fail
    // without losing the running object. Set the resource on the component before calling.
    bool CreateCollisionObject(CollisionObjectContext* context, CollisionWorld* world, HInstance instance,
                               CollisionComponent* component, bool enabled)
    {
        (void)context;
        (void)instance;
        if (!world)
            return false;
        const CollisionObjectResource* resource = component->m_Resource;
        // MakeCollisionObjectData overwrites the mask before it is known whether the object can be
        // made, so the old value is saved for the failure paths.
        const uint16_t previous_mask = component->m_Mask;
        const tnPhysics::CollisionObjectData data = MakeCollisionObjectData(world, component, enabled);
        if (world->m_3D)
        {
            tnPhysics::CollisionObject3D* object = 0;
            if (resource->m_TileGrid)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Collision objects in 3D can not have a tile grid as shape.");
            else
                object = tnPhysics::NewCollisionObject3D(GetWorld3D(world), data, resource->m_Shapes3D, resource->m_ShapeTranslation,
                                                         resource->m_ShapeRotation, resource->m_ShapeCount);
            // Reached both when the physics engine returns nothing and when a tile grid was
            // refused above, since the object is then still null.
            if (!object)
            {
                component->m_Mask = previous_mask;
                return false;
            }
            // Must come before the shapes are acquired: replacing deletes the old object, which
            // releases the old shape reference and clears the field that is about to be filled.
            ReplaceObject(world, component, object);
            // A recreate of the resource leaves these alive for this body
            // until it goes, also when it fails to remake it.
            component->m_ObjectShapes3D = AcquireShapes3D(component->m_Resource);
            return true;
        }
        // Tile grids get their shapes from the tile map as it is now, other objects directly from
        // the arrays in the resource.
        tnPhysics::CollisionObject2D* object =
            resource->m_TileGrid ? NewTileGridObject2D(world, data, resource)
                                 : tnPhysics::NewCollisionObject2D(GetWorld2D(world), data, resource->m_Shapes2D, resource->m_ShapeTranslation,
                                                                   resource->m_ShapeRotation, resource->m_ShapeCount);
        if (!object)
        {
            component->m_Mask = previous_mask;
            return false;
        }
        ReplaceObject(world, component, object);
        if (resource->m_TileGrid)
        {
            // The new object starts with no cells. They are filled in at once only for an enabled
            // object, as on a reload. An object made by CompCollisionObjectCreate is disabled and
            // gets its cells in CompCollisionObjectAddToUpdate.
            tnPhysics::ClearGridShapeCells2D(object);
            if (enabled)
                SetupTileGrid(world, component);
        }
        return true;
    }

    CreateResult CompCollisionObjectCreate(const ComponentCreateParams* params)
    {
        CollisionObjectResource* resource = (CollisionObjectResource*)params->m_Resource;
        // Checked first because the mass test and MakeCollisionObjectData read the description
        // without testing it again.
        if (!resource || !resource->m_Desc)
            return CREATE_RESULT_UNKNOWN_ERROR;
        CollisionObjectContext* context = (CollisionObjectContext*)params->m_Context;
        const tnGameSystemTDF::CollisionObjectDesc* desc = resource->m_Desc;
        const bool dynamic = desc->m_Type == tnGameSystemTDF::COLLISION_OBJECT_TYPE_DYNAMIC;
        // Type and mass have to agree. A dynamic object with mass 0 is refused, and so is a
        // static, kinematic or trigger object with mass 1, before anything has been allocated.
        if ((desc->m_Mass == 0.0f && dynamic) || (desc->m_Mass > 0.0f && !dynamic))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid mass %f for shape type %d", desc->m_Mass, (int)desc->m_Type);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        CollisionComponent* component = new CollisionComponent();
        component->m_Resource = resource;
        component->m_Instance = params->m_Instance;
        component->m_ComponentIndex = params->m_ComponentIndex;
        component->m_3D = context->m_3D;
        component->m_Enabled = 1;
        // The object is made disabled, so it takes no part in the simulation until
        // CompCollisionObjectAddToUpdate enables it. The component is handed to the engine only
        // after success. Until then this function owns it and deletes it on failure, a missing
        // world included.
        if (!CreateCollisionObject(context, (CollisionWorld*)params->m_World, params->m_Instance, component, false))
        {
            delete component;
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)component;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollisionObjectDestroy(const ComponentDestroyParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        // The order matters: joints refer to the body, and the body's user data points at the
        // component. Each is therefore removed before the thing it depends on, and the component
        // is freed last.
        DisconnectJoints(world, component);
        DeleteObject(world, component);
        ErasePointer(world->m_Components, component);
        delete component;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollisionObjectFinal(const ComponentFinalParams* params)
    {
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        // Until AddToUpdate runs, m_Enabled is only a wish. A disable message that arrives in
        // between changes the flag without touching the physics object, and AddToUpdate then
        // applies it.
        component->m_AddedToUpdate = 0;
        component->m_Enabled = 1;
        return CREATE_RESULT_OK;
    }

    // Changes only the physics object. The caller keeps m_Enabled in step, since that flag also
    // has to hold a state which can't be applied yet.
    static void SetObjectEnabled(CollisionWorld* world, CollisionComponent* component, bool enabled)
    {
        if (world->m_3D)
            tnPhysics::SetEnabled3D(GetWorld3D(world), GetObject3D(component), enabled);
        else
            tnPhysics::SetEnabled2D(GetWorld2D(world), GetObject2D(component), enabled);
    }

    CreateResult CompCollisionObjectAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        // A second call would put the component into the world's list twice, while
        // CompCollisionObjectDestroy removes just one entry and would leave a dangling pointer
        // behind.
        TN_ASSERT(!component->m_AddedToUpdate);
        // Applies what Final set or what an enable or disable message has asked for since. If the
        // object was disabled early, it joins the list below but stays out of the simulation.
        SetObjectEnabled(world, component, component->m_Enabled);
        // The cells were cleared when the object was created, so they are set up here, before the
        // first step that includes the object. Tile grids exist in 2D only.
        if (!world->m_3D)
            SetupTileGrid(world, component);
        component->m_AddedToUpdate = 1;
        if (world->m_Components.Full())
            world->m_Components.OffsetCapacity(COMPONENT_ARRAY_STEP);
        world->m_Components.Push(component);
        return CREATE_RESULT_OK;
    }

    void CompCollisionObjectOnReload(const ComponentOnReloadParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        // Kept so that a failed reload can go back to it. The component must not point at a
        // resource that its physics object was not built from.
        CollisionObjectResource* previous = component->m_Resource;
        component->m_AddedToUpdate = 0;
        component->m_Enabled = 1;
        // Has to happen before the call below, which reads the new shapes and description through
        // the component. The last argument makes the new object enabled.
        component->m_Resource = (CollisionObjectResource*)params->m_Resource;
        if (!CreateCollisionObject((CollisionObjectContext*)params->m_Context, world, params->m_Instance, component, true))
        {
            // The old object stays, with the resource it was made from.
            component->m_Resource = previous;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", "Could not recreate collision object component, not reloaded.");
        }
    }

    // ---- reports

    static tnVMathTDF::Point3 ToPoint3(const Point3& p)
    {
        tnVMathTDF::Point3 out = {p.getX(), p.getY(), p.getZ(), 0.0f};
        return out;
    }

    // The fourth component is padding in the message struct. It is set to zero here, as in
    // ToPoint3, so that no undefined bytes are sent.
    static tnVMathTDF::Vector3 ToVector3(const Vector3& v)
    {
        tnVMathTDF::Vector3 out = {v.getX(), v.getY(), v.getZ(), 0.0f};
        return out;
    }

    // To every component of the component's game object, from the component.
    template <typename T>
    static void Broadcast(const CollisionComponent* component, const T& payload)
    {
        // The descriptor travels with the message beside its name hash, so a receiver can check
        // the type before it casts the payload, as DispatchRayCastRequest does.
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        HInstance instance = component->m_Instance;
        tnMessage::URL receiver;
        receiver.m_Socket = GetMessageSocket(GetCollection(instance));
        receiver._reserved = 0;
        receiver.m_Path = GetId(instance);
        // An empty fragment addresses the game object as a whole. The sender below is the same URL
        // with the fragment of this component filled in.
        receiver.m_Fragment = 0;
        tnMessage::URL sender = receiver;
        Result r = GetComponentId(instance, component->m_ComponentIndex, &sender.m_Fragment);
        // Failing to name the sender doesn't stop the report. It goes out with an empty fragment,
        // so the receivers still learn which game object it came from.
        if (r != RESULT_OK)
        {
            sender.m_Fragment = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not retrieve sender component when reporting %s: %d", desc->m_Name,
                         (int)r);
        }
        tnMessage::Result pr = tnMessage::Post(&sender, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &payload, sizeof(payload), 0);
        if (pr != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send %s to component: %d", desc->m_Name, (int)pr);
    }

    // Tells one side about the other, and CollisionCallback calls it once for each side. The
    // message carries the other object's group in two fields, m_Group and m_OtherGroup, which must
    // stay equal.
    static void PostCollision(const CollisionComponent* own, tnHash64 own_group, const CollisionComponent* other, tnHash64 other_group)
    {
        tnGameSystemTDF::CollisionResponse response;
        response.m_OtherId = GetId(other->m_Instance);
        response.m_Group = other_group;
        response.m_OtherPosition = ToPoint3(GetWorldPosition(other->m_Instance));
        response.m_OtherGroup = other_group;
        response.m_OwnGroup = own_group;
        Broadcast(own, response);
    }

    static bool CollisionCallback(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data)
    {
        CollisionUserData* data = (CollisionUserData*)user_data;
        // Once the cap is reached false is returned and nothing is posted. The cap counts pairs,
        // not messages: with a cap of 64 up to 128 responses can be sent in a step.
        if (data->m_Count >= data->m_Context->m_MaxCollisionCount)
            return false;
        // Counted before the test for null below, so a pair in which one side has no component
        // still uses up one place.
        data->m_Count++;
        const CollisionComponent* a = (const CollisionComponent*)user_data_a;
        const CollisionComponent* b = (const CollisionComponent*)user_data_b;
        if (!a || !b)
            return true;
        // Group bits mean something only in the world that handed them out, so they are translated
        // here and the messages carry hashes.
        const tnHash64 hash_a = GetLSBGroupHash(data->m_World, group_a);
        const tnHash64 hash_b = GetLSBGroupHash(data->m_World, group_b);
        PostCollision(a, hash_a, b, hash_b);
        PostCollision(b, hash_b, a, hash_a);
        return true;
    }

    // Gives 0 for a zero or negative mass, and for NaN too, since the comparison is then false.
    // Messages therefore never carry a negative mass.
    static float PositiveMass(float mass)
    {
        return mass > 0.0f ? mass : 0.0f;
    }

    // Builds the view of one side. The caller passes position, normal, velocity and masses already
    // arranged for that side, while distance and impulse are read from the point because they are
    // the same for both.
    static void PostContactPoint(const CollisionComponent* own, tnHash64 own_group, float own_mass, const Point3& position,
                                 const Vector3& normal, const Vector3& relative_velocity, const CollisionComponent* other,
                                 tnHash64 other_group, float other_mass, const tnPhysics::ContactPoint& point)
    {
        tnGameSystemTDF::ContactPointResponse response;
        response.m_Position = ToPoint3(position);
        response.m_Normal = ToVector3(normal);
        response.m_RelativeVelocity = ToVector3(relative_velocity);
        response.m_Distance = point.m_Distance;
        response.m_AppliedImpulse = point.m_AppliedImpulse;
        response.m_LifeTime = 0.0f;
        response.m_Mass = PositiveMass(own_mass);
        response.m_OtherMass = PositiveMass(other_mass);
        response.m_OtherId = GetId(other->m_Instance);
        response.m_OtherPosition = ToPoint3(GetWorldPosition(other->m_Instance));
        response.m_Group = other_group;
        response.m_OtherGroup = other_group;
        response.m_OwnGroup = own_group;
        Broadcast(own, response);
    }

    static bool ContactPointCallback(const tnPhysics::ContactPoint& point, void* user_data)
    {
        CollisionUserData* data = (CollisionUserData*)user_data;
        // Same scheme as in CollisionCallback, with a count and a cap of its own. One contact
        // point uses one place and leads to two messages.
        if (data->m_Count >= data->m_Context->m_MaxContactPointCount)
            return false;
        data->m_Count++;
        const CollisionComponent* a = (const CollisionComponent*)point.m_UserDataA;
        const CollisionComponent* b = (const CollisionComponent*)point.m_UserDataB;
        if (!a || !b)
            return true;
        const tnHash64 hash_a = GetLSBGroupHash(data->m_World, point.m_GroupA);
        const tnHash64 hash_b = GetLSBGroupHash(data->m_World, point.m_GroupB);
        // The two sides see the contact from opposite directions, so normal and relative velocity
        // are negated for A and passed unchanged to B. With a normal of 0, 1, 0 in the point, A is
        // told 0, -1, 0 and B is told 0, 1, 0. Groups and masses swap places between the calls.
        PostContactPoint(a, hash_a, point.m_MassA, point.m_PositionA, -point.m_Normal, -point.m_RelativeVelocity, b, hash_b,
                         point.m_MassB, point);
        PostContactPoint(b, hash_b, point.m_MassB, point.m_PositionB, point.m_Normal, point.m_RelativeVelocity, a, hash_a,
                         point.m_MassA, point);
        return true;
    }

    // Shared by the entered and exited callbacks, which differ only in the flag. Trigger events
    // have no cap and are not counted, so neither an enter nor an exit is dropped for lack of room
    // here.
    static void PostTrigger(const CollisionWorld* world, void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b,
                            bool enter)
    {
        const CollisionComponent* a = (const CollisionComponent*)user_data_a;
        const CollisionComponent* b = (const CollisionComponent*)user_data_b;
        if (!a || !b)
            return;
        const tnHash64 hash_a = GetLSBGroupHash(world, group_a);
        const tnHash64 hash_b = GetLSBGroupHash(world, group_b);
        tnGameSystemTDF::TriggerResponse response;
        response.m_OtherId = GetId(b->m_Instance);
        response.m_Enter = enter;
        response.m_Group = hash_b;
        response.m_OtherGroup = hash_b;
        response.m_OwnGroup = hash_a;
        Broadcast(a, response);
        // The same struct is used again for B. Only the id and the groups are turned round,
        // m_Enter stays as set above.
        response.m_OtherId = GetId(a->m_Instance);
        response.m_Group = hash_a;
        response.m_OtherGroup = hash_a;
        response.m_OwnGroup = hash_b;
        Broadcast(b, response);
    }

    static void TriggerEnteredCallback(const tnPhysics::TriggerEnter& trigger, void* user_data)
    {
        // For triggers the user data is the world itself, not a CollisionUserData as for
        // collisions and contacts. CompCollisionObjectUpdate has to register it that way.
        PostTrigger((const CollisionWorld*)user_data, trigger.m_UserDataA, trigger.m_GroupA, trigger.m_UserDataB, trigger.m_GroupB, true);
    }

    static void TriggerExitedCallback(const tnPhysics::TriggerExit& trigger, void* user_data)
    {
        PostTrigger((const CollisionWorld*)user_data, trigger.m_UserDataA, trigger.m_GroupA, trigger.m_UserDataB, trigger.m_GroupB, false);
    }

    // ---- queued ray casts

    static void RayCastCallback(const tnPhysics::RayCastResponse& response, const tnPhysics::RayCastRequest& request, void* user_data)
    {
        const CollisionWorld* world = (const CollisionWorld*)user_data;
        // The slot is the receiver's position plus one, so a null user data means no receiver. The
        // first request of a world has slot 1 and reads entry 0. A slot outside the list is
        // dropped without an answer.
        const uintptr_t slot = (uintptr_t)request.m_UserData;
        if (slot == 0 || slot > world->m_RayCastReceivers.Size())
            return;
        const tnMessage::URL& receiver = world->m_RayCastReceivers[(uint32_t)slot - 1];
        // The requester's own number sits in the low 8 bits. The component index in the upper half
        // is not needed for the answer: for user id 0x30005 the id sent back is 5.
        const uint32_t request_id = request.m_UserId & 0xff;
        tnMessage::Result r;
        const CollisionComponent* hit = (const CollisionComponent*)response.m_UserData;
        // A hit on something without a component can't be given an id, so it is answered as a
        // miss. Each request with a valid slot thus gets exactly one of the two answers.
        if (response.m_Hit && hit)
        {
            tnGameSystemTDF::RayCastResponse message;
            message.m_Fraction = response.m_Fraction;
            message.m_Position = ToPoint3(response.m_Position);
            message.m_Normal = ToVector3(response.m_Normal);
            message.m_Id = GetId(hit->m_Instance);
            message.m_Group = GetLSBGroupHash(world, response.m_Group);
            message.m_RequestId = request_id;
            const tnTDF::MessageDesc* desc = tnGameSystemTDF::RayCastResponse::m_TDFDescriptor;
            // Posted without a sender. The receiver tells its casts apart by the request id.
            r = tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &message, sizeof(message), 0);
        }
        else
        {
            tnGameSystemTDF::RayCastMissed message;
            message.m_RequestId = request_id;
            const tnTDF::MessageDesc* desc = tnGameSystemTDF::RayCastMissed::m_TDFDescriptor;
            r = tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &message, sizeof(message), 0);
        }
        if (r != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error when sending ray cast response: %d", (int)r);
    }

    // True only if all three coordinates are neither NaN nor infinite. The fourth, padding
    // component is not looked at.
    static bool IsFinite(const tnVMathTDF::Point3& p)
    {
        return isfinite(p.m_X) && isfinite(p.m_Y) && isfinite(p.m_Z);
    }

    // Queues one request_ray_cast in the requester's world. The requester is
    // the instance the sender URL names: the raw instance the message may carry
    // is only compared, never read, since it may be gone.
    static void DispatchRayCastRequest(tnMessage::Message* message, void* user_data)
    {
        RayCastDispatchContext* context = (RayCastDispatchContext*)user_data;
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::RequestRayCast::m_TDFDescriptor;
        // The type and the size are checked before the payload is cast. Anything else that lands
        // on this socket is ignored without a log line.
        if (message->m_Descriptor != (uintptr_t)desc || message->m_DataSize < sizeof(tnGameSystemTDF::RequestRayCast))
            return;
        const tnGameSystemTDF::RequestRayCast* request = (const tnGameSystemTDF::RequestRayCast*)message->m_Data;
        const tnMessage::URL& sender = message->m_Sender;
        // The socket in the sender URL names the collection and the path names the instance. The
        // lookup goes through the register because the requester may live in another collection
        // than the one being updated.
        HCollection collection = FindCollectionBySocket(GetRegister(context->m_Collection), sender.m_Socket);
        HInstance instance = collection ? FindInstance(collection, sender.m_Path) : 0;
        // The raw pointer, if present, must match the instance just found. A difference means that
        // the sender is gone and another instance now has its id, which must not receive the
        // answer.
        if (!instance || (message->m_UserData1 != 0 && message->m_UserData1 != (uintptr_t)instance))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The instance that sent '%s' could not be found, the ray cast is dropped.",
                         desc->m_Name);
            return;
        }
        uint16_t component_index = 0;
        Result r = GetComponentIndex(instance, sender.m_Fragment, &component_index);
        if (r != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Component index could not be retrieved when handling '%s': %d.", desc->m_Name,
                         (int)r);
            // The only failure that makes the whole update report an error. The other rejected
            // requests are logged or ignored and leave the result alone. The remaining messages on
            // the socket are still handled.
            context->m_Success = false;
            return;
        }
        // The ray has to be cast in the requester's own world, not in the one draining the socket.
        // The lookup uses the component index of the current world for the other collection as
        // well.
        CollisionWorld* world = (CollisionWorld*)GetComponentWorld(collection, context->m_World->m_ComponentIndex);
        if (!world)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The collection of the instance that sent '%s' has no collision world, the ray cast is dropped. Tweak \"%s\" in the config file.",
                         desc->m_Name, "physics.world_count");
            return;
        }
        if (!IsFinite(request->m_From) || !IsFinite(request->m_To))
        {
            LogMessageError(message, "The ray of '%s' has a position that is not a finite number, the ray cast is dropped.", desc->m_Name);
            return;
        }
        tnPhysics::RayCastRequest ray;
        ray.m_From = Point3(request->m_From.m_X, request->m_From.m_Y, request->m_From.m_Z);
        ray.m_To = Point3(request->m_To.m_X, request->m_To.m_Y, request->m_To.m_Z);
        ray.m_Mask = (uint16_t)request->m_Mask;
        // Packs two numbers into one: component 3 with request 5 becomes 0x30005. Only 8 bits of
        // the request id survive, so 300 comes back as 300 - 256 = 44, and a requester should keep
        // its ids within 0 to 255.
        ray.m_UserId = ((uint32_t)component_index << 16) | (request->m_RequestId & 0xff);
        tnArray<tnMessage::URL>& receivers = world->m_RayCastReceivers;
        if (receivers.Full())
            receivers.OffsetCapacity(COMPONENT_ARRAY_STEP);
        receivers.Push(sender);
        // Stores the size after the push, which is the index plus one. An index is used rather
        // than the address of the entry because the array may move when it grows for a later
        // request.
        ray.m_UserData = (void*)(uintptr_t)receivers.Size();
        if (world->m_3D)
            tnPhysics::RequestRayCast3D(GetWorld3D(world), ray);
        else
            tnPhysics::RequestRayCast2D(GetWorld2D(world), ray);
    }

    // The socket belongs to the physics context, not to a world. Whichever world dispatches first
    // therefore takes the waiting requests of the others too, which is why the handler looks up
    // the world for each request. Returns false if a request cleared the success flag.
    static bool DispatchPhysicsSocket(CollisionObjectContext* context, HCollection collection, CollisionWorld* world)
    {
        RayCastDispatchContext dispatch = {context, true, collection, world};
        const tnMessage::SocketId socket = world->m_3D ? tnPhysics::GetSocket3D((tnPhysics::Context3D*)context->m_Context)
                                                       : tnPhysics::GetSocket2D((tnPhysics::Context2D*)context->m_Context);
        tnMessage::Dispatch(socket, DispatchRayCastRequest, &dispatch);
        return dispatch.m_Success;
    }

    // ---- update

    static void CheckCap(uint32_t count, uint32_t cap, bool* warned, const char* format, const char* setting)
    {
        // Falling below the cap arms the warning again. With a cap of 64 and counts of 64, 70, 10
        // and 64 in successive steps, the first and the last one log. Reaching the cap exactly
        // already counts as full.
        if (count < cap)
        {
            *warned = false;
            return;
        }
        if (*warned)
            return;
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, format, cap, setting);
        *warned = true;
    }

    // Requests are taken in first, then the world is stepped, and the callbacks post their
    // messages from inside the step. After it the receivers are cleared and the caps checked. A
    // world that doesn't exist is no error.
    UpdateResult CompCollisionObjectUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (!world)
            return UPDATE_RESULT_OK;
        CollisionObjectContext* context = (CollisionObjectContext*)params->m_Context;
        // Done before the step so that rays requested since the last dispatch are answered in this
        // one. A failure is only remembered: the step still runs and the error is returned at the
        // end.
        const bool dispatched = DispatchPhysicsSocket(context, params->m_Collection, world);

        // Tile maps can be swapped for reloaded ones in debug mode only. This has to happen before
        // the step, so that it runs on objects made from the present grid shapes.
        if (tnLib::DebugEnabled())
            RecreateReloadedTileGrids(context, world);

        // Both live on the stack and are handed to the step by address, so they are valid only
        // while the step runs.
        CollisionUserData collision_data = {world, context, 0};
        CollisionUserData contact_data = {world, context, 0};
        tnPhysics::StepWorldContext step;
        step.m_DT = params->m_UpdateContext->m_DT;
        step.m_CollisionCallback = CollisionCallback;
        step.m_CollisionUserData = &collision_data;
        step.m_ContactPointCallback = ContactPointCallback;
        step.m_ContactPointUserData = &contact_data;
        step.m_RayCastCallback = RayCastCallback;
        // Must be the world whose receiver list the slots refer to, which is the world being
        // stepped.
        step.m_RayCastUserData = world;
        step.m_TriggerEnteredCallback = TriggerEnteredCallback;
        step.m_TriggerEnteredUserData = world;
        step.m_TriggerExitedCallback = TriggerExitedCallback;
        step.m_TriggerExitedUserData = world;

        // Reset as late as possible, so that the test after the step sees only what this step has
        // moved.
        g_TransformWriteCount = 0;
        world->m_LastDT = step.m_DT;
        if (world->m_3D)
            tnPhysics::StepWorld3D(GetWorld3D(world), step);
        else
            tnPhysics::StepWorld2D(GetWorld2D(world), step);
        // Every queued request was answered in the step.
        world->m_RayCastReceivers.SetSize(0);

        // The flag is only ever raised here, never lowered, so a value set by others is left as it
        // is. The caller may also pass no result struct.
        if (update_result && g_TransformWriteCount > 0)
            update_result->m_TransformsUpdated = true;

        CheckCap(collision_data.m_Count, context->m_MaxCollisionCount, &g_CollisionCapWarned,
                 "Maximum number of collisions (%d) reached, messages have been lost. Tweak \"%s\" in the config file.",
                 "physics.max_collisions");
        CheckCap(contact_data.m_Count, context->m_MaxContactPointCount, &g_ContactCapWarned,
                 "Maximum number of contacts (%d) reached, messages have been lost. Tweak \"%s\" in the config file.",
                 "physics.max_contacts");

        // Passed on after each step, so a change of the context's debug flag reaches every world
        // at its next update.
        if (world->m_3D)
            tnPhysics::SetDrawDebug3D(GetWorld3D(world), context->m_Debug);
        else
            tnPhysics::SetDrawDebug2D(GetWorld2D(world), context->m_Debug);
        return dispatched ? UPDATE_RESULT_OK : UPDATE_RESULT_UNKNOWN_ERROR;
    }

    // Picks up rays that were requested after the dispatch in the update. They are only queued
    // here and get their answer in the next step. Their receivers stay in the list until then,
    // since it is cleared only after a step.
    UpdateResult CompCollisionObjectPostUpdate(const ComponentsPostUpdateParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        if (!world)
            return UPDATE_RESULT_OK;
        if (!DispatchPhysicsSocket((CollisionObjectContext*)params->m_Context, params->m_Collection, world))
            return UPDATE_RESULT_UNKNOWN_ERROR;
        return UPDATE_RESULT_OK;
    }

    // ---- messages

    static bool IsFinite(const tnVMathTDF::Vector3& v)
    {
        return isfinite(v.m_X) && isfinite(v.m_Y) && isfinite(v.m_Z);
    }

    // Takes effect at a point, so force and position must both be finite. One bad coordinate
    // rejects the message before anything reaches the physics engine.
    static UpdateResult ApplyForce(CollisionWorld* world, CollisionComponent* component, const tnMessage::Message* message)
    {
        const tnGameSystemTDF::ApplyForce* force = MessagePayload<tnGameSystemTDF::ApplyForce>(message);
        if (!force)
            return UPDATE_RESULT_UNKNOWN_ERROR;
        if (!IsFinite(force->m_Force) || !IsFinite(force->m_Position))
        {
            LogMessageError(message, "The force or its position is not a finite number.");
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const Vector3 f(force->m_Force.m_X, force->m_Force.m_Y, force->m_Force.m_Z);
        const Point3 p(force->m_Position.m_X, force->m_Position.m_Y, force->m_Position.m_Z);
        void* physics = world->m_Context->m_Context;
        if (world->m_3D)
            tnPhysics::ApplyForce3D((tnPhysics::Context3D*)physics, GetObject3D(component), f, p);
        else
            tnPhysics::ApplyForce2D((tnPhysics::Context2D*)physics, GetObject2D(component), f, p);
        return UPDATE_RESULT_OK;
    }

    // Unlike mass and damping, velocities are read through the physics context as well as the
    // object. The message answer and the property getter both come here, so they report the same
    // values.
    static Vector3 LinearVelocity(const CollisionWorld* world, const CollisionComponent* component)
    {
        void* physics = world->m_Context->m_Context;
        return world->m_3D ? tnPhysics::GetLinearVelocity3D((tnPhysics::Context3D*)physics, GetObject3D(component))
                           : tnPhysics::GetLinearVelocity2D((tnPhysics::Context2D*)physics, GetObject2D(component));
    }

    static Vector3 AngularVelocity(const CollisionWorld* world, const CollisionComponent* component)
    {
        void* physics = world->m_Context->m_Context;
        return world->m_3D ? tnPhysics::GetAngularVelocity3D((tnPhysics::Context3D*)physics, GetObject3D(component))
                           : tnPhysics::GetAngularVelocity2D((tnPhysics::Context2D*)physics, GetObject2D(component));
    }

    // The answer goes back along the request: its sender becomes the receiver and the component
    // addressed becomes the sender. The values are those at the time the message is handled.
    static UpdateResult AnswerVelocity(CollisionWorld* world, CollisionComponent* component, const tnMessage::Message* message)
    {
        tnGameSystemTDF::VelocityResponse response;
        response.m_LinearVelocity = ToVector3(LinearVelocity(world, component));
        response.m_AngularVelocity = ToVector3(AngularVelocity(world, component));
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::VelocityResponse::m_TDFDescriptor;
        tnMessage::Result r = tnMessage::Post(&message->m_Receiver, &message->m_Sender, desc->m_NameHash, 0, (uintptr_t)desc, &response,
                                              sizeof(response), 0);
        if (r != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send %s to component, result: %d.", desc->m_Name, (int)r);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return UPDATE_RESULT_OK;
    }

    UpdateResult CompCollisionObjectOnMessage(const ComponentOnMessageParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        const tnMessage::Message* message = params->m_Message;
        const tnHash64 id = message->m_Id;
        if (id == MESSAGE_ENABLE || id == MESSAGE_DISABLE)
        {
            const bool enable = id == MESSAGE_ENABLE;
            // Before AddToUpdate only the flag below is stored, and the physics object stays
            // disabled until it is applied there. Afterwards the object is switched at once.
            if (component->m_AddedToUpdate)
                SetObjectEnabled(world, component, enable);
            component->m_Enabled = enable;
        }
        else if (id == tnGameSystemTDF::ApplyForce::m_TDFDescriptor->m_NameHash)
            return ApplyForce(world, component, message);
        else if (id == tnGameSystemTDF::RequestVelocity::m_TDFDescriptor->m_NameHash)
            return AnswerVelocity(world, component, message);
        else if (id == tnGameSystemTDF::SetGridShapeHull::m_TDFDescriptor->m_NameHash)
            return SetGridShapeHull(world, component, message);
        else if (id == tnGameSystemTDF::EnableGridShapeLayer::m_TDFDescriptor->m_NameHash)
            return EnableGridShapeLayer(world, component, message);
        // Unknown messages are no error. Reports from Broadcast go to the whole game object, so
        // this component is also sent collision responses it has no use for.
        return UPDATE_RESULT_OK;
    }

    // ---- properties

    static PropertyResult BulletIn3D()
    {
        // Shared by getter and setter. The property is reported as not found, with a warning that
        // says why, because the name itself is valid in 2D.
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "'bullet' property not supported in 3d physics mode");
        return PROPERTY_RESULT_NOT_FOUND;
    }

    PropertyResult CompCollisionObjectGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        const tnHash64 id = params->m_PropertyId;
        const bool is_3d = world->m_3D;
        // Written only by the branch that matches. When the property is not found the output is
        // left as the caller passed it.
        PropertyValue& value = out_property->m_Value;
        if (id == PROP_LINEAR_VELOCITY)
            value = PropertyValue(LinearVelocity(world, component));
        else if (id == PROP_ANGULAR_VELOCITY)
            value = PropertyValue(AngularVelocity(world, component));
        else if (id == PROP_MASS)
            value = PropertyValue(is_3d ? tnPhysics::GetMass3D(GetObject3D(component)) : tnPhysics::GetMass2D(GetObject2D(component)));
        else if (id == PROP_LINEAR_DAMPING)
            value = PropertyValue(is_3d ? tnPhysics::GetLinearDamping3D(GetObject3D(component))
                                        : tnPhysics::GetLinearDamping2D(GetObject2D(component)));
        else if (id == PROP_ANGULAR_DAMPING)
            value = PropertyValue(is_3d ? tnPhysics::GetAngularDamping3D(GetObject3D(component))
                                        : tnPhysics::GetAngularDamping2D(GetObject2D(component)));
        else if (id == PROP_BULLET)
        {
            if (is_3d)
                return BulletIn3D();
            value = PropertyValue(tnPhysics::IsBullet2D(GetObject2D(component)));
        }
        else
            return PROPERTY_RESULT_NOT_FOUND;
        return PROPERTY_RESULT_OK;
    }

    static bool VectorValue(const PropertyValue& value, Vector3* out)
    {
        // The type is tested first because only then are the first three numbers meant as a
        // vector. On a mismatch the output is not touched.
        if (value.m_Type != PROPERTY_TYPE_VECTOR3)
            return false;
        *out = Vector3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
        return true;
    }

    PropertyResult CompCollisionObjectSetProperty(const ComponentSetPropertyParams* params)
    {
        CollisionWorld* world = (CollisionWorld*)params->m_World;
        CollisionComponent* component = (CollisionComponent*)*params->m_UserData;
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        const bool is_3d = world->m_3D;
        void* physics = world->m_Context->m_Context;
        if (id == PROP_LINEAR_VELOCITY || id == PROP_ANGULAR_VELOCITY)
        {
            Vector3 v;
            if (!VectorValue(value, &v))
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // Box2D and Bullet take no NaN into their solvers.
            if (!isfinite(v.getX()) || !isfinite(v.getY()) || !isfinite(v.getZ()))
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            if (id == PROP_LINEAR_VELOCITY && is_3d)
                tnPhysics::SetLinearVelocity3D((tnPhysics::Context3D*)physics, GetObject3D(component), v);
            else if (id == PROP_LINEAR_VELOCITY)
                tnPhysics::SetLinearVelocity2D((tnPhysics::Context2D*)physics, GetObject2D(component), v);
            else if (is_3d)
                tnPhysics::SetAngularVelocity3D(GetObject3D(component), v);
            else
                tnPhysics::SetAngularVelocity2D(GetObject2D(component), v);
            return PROPERTY_RESULT_OK;
        }
        // Mass can be read but not written: the getter knows the property, while setting it gives
        // not found whatever the value is.
        if (id == PROP_MASS)
            return PROPERTY_RESULT_NOT_FOUND;
        if (id == PROP_LINEAR_DAMPING || id == PROP_ANGULAR_DAMPING)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            const float damping = (float)value.m_Number;
            // Tested after the conversion to float, so the check applies to the very value that is
            // passed to the physics engine.
            if (!isfinite(damping))
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            if (id == PROP_LINEAR_DAMPING && is_3d)
                tnPhysics::SetLinearDamping3D(GetObject3D(component), damping);
            else if (id == PROP_LINEAR_DAMPING)
                tnPhysics::SetLinearDamping2D(GetObject2D(component), damping);
            else if (is_3d)
                tnPhysics::SetAngularDamping3D(GetObject3D(component), damping);
            else
                tnPhysics::SetAngularDamping2D(GetObject2D(component), damping);
            return PROPERTY_RESULT_OK;
        }
        if (id == PROP_BULLET)
        {
            // The mode is checked before the type, so in 3D any value gives the warning and not
            // found, never a type mismatch.
            if (is_3d)
                return BulletIn3D();
            if (value.m_Type != PROPERTY_TYPE_BOOLEAN)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            tnPhysics::SetBullet2D(GetObject2D(component), value.m_Bool);
            return PROPERTY_RESULT_OK;
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }
}
