// Message dispatch to instances and their components, and input dispatch along the focus stack.
#include "gameobject/gameobject.h"

#include <string.h>
#include <algorithm>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_tdf.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    // Delivers queued messages to instances and their components, and offers input actions to the
    // instances on the focus stack. DispatchMessages drains its sockets in passes, while one
    // DispatchContext carries the overall result, the open component type and the last receiver
    // from message to message. For each message the receiver is found first; four built-in message
    // types are then handled here and the rest go to components through CallOnMessage. World
    // matrices are refreshed before a socket is drained if the dirty flag is set, and delivering
    // anything sets that flag again. DispatchInput walks the stack from the top down until an
    // instance consumes the action.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // ---- Message dispatch ----

    struct DispatchContext
    {
        // A context lives for one DispatchMessages call, so neither the open type nor the cached
        // receiver outlasts that call.
        Collection*    m_Collection;
        // Starts true and is only ever lowered, so one failed delivery marks the entire call
        // without stopping later messages.
        bool           m_Success;
        // The type whose last OnMessage call left its world open (null: none).
        ComponentType* m_OpenType;
        // Meaningful only while m_OpenType is set; the two are written and cleared together.
        void*          m_OpenWorld;
        // The last named receiver found, while the collection's m_IDVersion
        // is m_FoundVersion: messages often come in runs to one receiver.
        tnHash64       m_FoundPath;
        Instance*      m_FoundInstance;
        // The cached pointer stays in use until the path differs or m_IDVersion changes, so
        // whatever alters the id table has to change that version too.
        uint32_t       m_FoundVersion;
    };

    // Ends a run of OnMessage calls to one component type by calling its done function. That
    // pointer needs no null test here, because CallOnMessage opens a type only when the function
    // exists.
    static void CloseOpenType(DispatchContext* context)
    {
        ComponentType* type = context->m_OpenType;
        if (!type)
            return;
        ComponentOnMessagesDoneParams params;
        params.m_World = context->m_OpenWorld;
        params.m_Context = type->m_Context;
        // The fields are cleared after the parameters are filled and before the callback, so the
        // context already shows nothing open while the callback runs.
        context->m_OpenType = 0;
        context->m_OpenWorld = 0;
        type->m_OnMessagesDoneFunction(&params);
    }

    // A linear search by address: only used for instances without an id,
    // which the id table cannot confirm as alive.
    static bool IsLiveInstance(Collection* collection, uintptr_t address)
    {
        Instance** instances = collection->m_Instances.Begin();
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            // Only the address is compared and nothing is read through it, because the object may
            // be gone. Callers must not pass 0, which would match a null slot; FindReceiver tests
            // for that first.
            if ((uintptr_t)instances[i] == address)
                return true;
        }
        return false;
    }

    // Tries the cached receiver, then the id table, then the unnamed sender carried by the
    // message, and returns null when none fits. Only an id table hit is cached: unnamed instances
    // share one path, so a cached one would also be handed messages meant for another.
    static Instance* FindReceiver(DispatchContext* context, const tnMessage::Message* message)
    {
        Collection* collection = context->m_Collection;
        tnHash64 path = message->m_Receiver.m_Path;
        if (path == context->m_FoundPath && context->m_FoundInstance && collection->m_IDVersion == context->m_FoundVersion)
            return context->m_FoundInstance;
        Instance** found = collection->m_IDToInstance.Get(path);
        if (found)
        {
            context->m_FoundPath = path;
            context->m_FoundInstance = *found;
            context->m_FoundVersion = collection->m_IDVersion;
            return *found;
        }

        // The sender's own game object rides in m_UserData1; it may be gone by now.
        if (message->m_UserData1 != 0 && path == GetUnnamedIdentifier() &&
            message->m_Sender.m_Socket == message->m_Receiver.m_Socket && message->m_Sender.m_Path == path &&
            IsLiveInstance(collection, (uintptr_t)message->m_UserData1))
        {
            // The pointer is followed only after IsLiveInstance has found it in a slot. The
            // identifier is still compared, because the address may by now belong to an instance
            // with an id of its own.
            Instance* instance = (Instance*)(uintptr_t)message->m_UserData1;
            if (instance->m_Identifier == path)
                return instance;
        }
        return 0;
    }

    // For log lines: a socket without a name is shown through the reverse lookup of its id
    // instead.
    static const char* SocketText(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : tnHashReverseSafe64(socket);
    }

    // Writes four consecutive floats, so callers pass the address of the first member of a
    // four-component vector. The fourth has no source in v and is set to 0.
    static inline void ToTDF(const tnVMath::Vector3& v, float* out)
    {
        out[0] = v.getX();
        out[1] = v.getY();
        out[2] = v.getZ();
        out[3] = 0.0f;
    }

    // Local values come from m_Transform and world values from the stored matrix, which is not
    // recomputed here. A position set earlier in the same batch therefore shows in the local
    // fields but not yet in the world ones.
    static void HandleRequestTransform(Instance* instance, const tnMessage::Message* message)
    {
        tnGameObjectTDF::TransformResponse response;
        const tnVMath::Vector3 position = instance->m_Transform.GetTranslation();
        const tnVMath::Quat rotation = instance->m_Transform.GetRotation();
        const tnVMath::Vector3 scale = instance->m_Transform.GetScale();
        const tnVMath::Point3 world_position = GetWorldPosition(instance);
        const tnVMath::Quat world_rotation = GetWorldRotation(instance);
        const tnVMath::Vector3 world_scale = GetWorldScale(instance);

        ToTDF(position, &response.m_Position.m_X);
        response.m_Rotation.m_X = rotation.getX();
        response.m_Rotation.m_Y = rotation.getY();
        response.m_Rotation.m_Z = rotation.getZ();
        response.m_Rotation.m_W = rotation.getW();
        ToTDF(tnVMath::Vector3(world_position), &response.m_WorldPosition.m_X);
        response.m_WorldRotation.m_X = world_rotation.getX();
        response.m_WorldRotation.m_Y = world_rotation.getY();
        response.m_WorldRotation.m_Z = world_rotation.getZ();
        response.m_WorldRotation.m_W = world_rotation.getW();
        // The two single-number scales follow different rules: local takes the smallest axis,
        // world the largest. A root with scale (1, 2, 4) and an up-to-date matrix reports 1 here
        // and 4 in m_WorldScale.
        response.m_Scale = GetUniformScale(instance);
        ToTDF(scale, &response.m_Scale3.m_X);
        response.m_WorldScale = std::max(world_scale.getX(), std::max(world_scale.getY(), world_scale.getZ()));
        ToTDF(world_scale, &response.m_WorldScale3.m_X);

        if (!tnMessage::IsSocketValid(message->m_Sender.m_Socket))
            return;

        const tnTDF::MessageDesc* desc = tnGameObjectTDF::TransformResponse::m_TDFDescriptor;
        // Receiver and sender change places for the reply. m_UserData1 goes back unchanged,
        // because FindReceiver needs it to find an unnamed instance that sent the request to
        // itself.
        tnMessage::Result result = tnMessage::Post(&message->m_Receiver, &message->m_Sender, desc->m_NameHash, message->m_UserData1,
                                                   (uintptr_t)desc, &response, (uint32_t)sizeof(response), 0);
        if (result != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send message '%s' to sender: %d.", desc->m_Name, (int)result);
    }

    static void HandleSetParent(Collection* collection, Instance* instance, const tnMessage::Message* message)
    {
        const tnGameObjectTDF::SetParent* set_parent = (const tnGameObjectTDF::SetParent*)message->m_Data;
        Instance* parent = 0;
        // Id 0 asks for no parent. An id that is not found ends the same way after the warning:
        // parent stays null and the instance becomes a root.
        if (set_parent->m_ParentId != 0)
        {
            parent = FindInstance(collection->m_HCollection, set_parent->m_ParentId);
            if (!parent)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Could not find parent instance with id '%s'.",
                             tnHashReverseSafe64(set_parent->m_ParentId));
        }

        tnVMath::Matrix4* world = collection->m_WorldTransforms.Begin();
        // The identity stands in for a missing parent, so both branches below also work for an
        // instance that becomes a root.
        const tnVMath::Matrix4 parent_world = parent ? world[parent->m_Index] : tnVMath::Matrix4::identity();
        const bool scale_along_z = instance->m_ScaleAlongZ != 0;
        // A refused reparenting leaves the instance where it was.
        const tnTransform::Transform previous_transform = instance->m_Transform;
        const tnVMath::Matrix4 previous_world = world[instance->m_Index];

        // Take a root at x = 12 and a new parent at x = 10, without rotation or scale. Keeping the
        // world transform changes local x to 2 and leaves world x at 12; otherwise local x stays
        // 12 and world x becomes 22.
        if (set_parent->m_KeepWorldTransform != 0)
        {
            tnVMath::Matrix4 local = ParentTimesChild(scale_along_z, tnVMath::Inverse(parent_world), world[instance->m_Index]);
            instance->m_Transform = tnTransform::FromMatrix4(local);
        }
        else
        {
            // Written at once so that later messages in the batch read the new place. The matrices
            // of descendants wait for the next UpdateTransforms.
            world[instance->m_Index] = ParentTimesChild(scale_along_z, parent_world, tnTransform::ToMatrix4(instance->m_Transform));
        }

        Result result = SetParent(instance, parent);
        if (result != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Error when setting parent of '%s' to '%s', error: %i.",
                         tnHashReverseSafe64(instance->m_Identifier), tnHashReverseSafe64(set_parent->m_ParentId), (int)result);
            // SetParent refuses before it touches any link or level array, so putting back these
            // two values undoes everything.
            instance->m_Transform = previous_transform;
            world[instance->m_Index] = previous_world;
        }
    }

    // Leaves the type open after the call, so that consecutive messages to one type and world
    // share a single done call. For components of types A, A and B, the done function of A runs
    // once, just before B gets its message, even if B has no done function.
    static bool CallOnMessage(DispatchContext* context, Instance* instance, PrototypeComponent* component,
                              ComponentUserData* user_data, tnMessage::Message* message)
    {
        TN_PROFILE("GameObject", "OnMessageFunction");
        ComponentType* type = component->m_Type;
        void* world = context->m_Collection->m_ComponentWorlds[component->m_TypeIndex];
        if (context->m_OpenType && (context->m_OpenType != type || context->m_OpenWorld != world))
            CloseOpenType(context);
        ComponentOnMessageParams params;
        params.m_Instance = instance;
        params.m_World = world;
        params.m_Context = type->m_Context;
        params.m_UserData = user_data;
        params.m_Message = message;
        const bool ok = type->m_OnMessageFunction(&params) == UPDATE_RESULT_OK;
        if (type->m_OnMessagesDoneFunction)
        {
            context->m_OpenType = type;
            context->m_OpenWorld = world;
        }
        return ok;
    }

    // Runs once per dispatched message. It returns nothing to tnMessage::Dispatch, so failures are
    // recorded in the context.
    static void DispatchMessageToInstance(tnMessage::Message* message, void* user_data)
    {
        DispatchContext* context = (DispatchContext*)user_data;
        Collection* collection = context->m_Collection;

        Instance* instance = FindReceiver(context, message);
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Instance '%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                         tnHashReverseSafe64(message->m_Receiver.m_Path), tnHashReverseSafe64(message->m_Id),
                         SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            context->m_Success = false;
            return;
        }

        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        // Built-in messages are recognised by the address of their descriptor, not by message id.
        // They end here: components do not see them, even when the receiver names a fragment.
        if (desc != 0)
        {
            if (desc == tnGameObjectTDF::AcquireInputFocus::m_TDFDescriptor)
            {
                AcquireInputFocus(collection->m_HCollection, instance);
                return;
            }
            if (desc == tnGameObjectTDF::ReleaseInputFocus::m_TDFDescriptor)
            {
                ReleaseInputFocus(collection->m_HCollection, instance);
                return;
            }
            if (desc == tnGameObjectTDF::RequestTransform::m_TDFDescriptor)
            {
                HandleRequestTransform(instance, message);
                return;
            }
            if (desc == tnGameObjectTDF::SetParent::m_TDFDescriptor)
            {
                HandleSetParent(collection, instance, message);
                return;
            }
        }

        const tnHash64 fragment = message->m_Receiver.m_Fragment;
        for (ComponentWalk walk(collection, instance); walk.Next(); )
        {
            PrototypeComponent* component = walk.m_Component;
            ComponentType* type = walk.m_Type;
            ComponentUserData* component_user_data = walk.m_UserData;

            // A fragment picks the first component with that id and ends the walk. Without one,
            // the message goes to each component whose type has an OnMessage function.
            if (fragment != 0)
            {
                if (component->m_Id != fragment)
                    continue;
                if (type->m_OnMessageFunction)
                {
                    if (!CallOnMessage(context, instance, component, component_user_data, message))
                        context->m_Success = false;
                }
                else
                {
                    // This does not lower m_Success, unlike a component that cannot be found.
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Component type is missing OnMessage function");
                }
                return;
            }

            // A component that fails does not keep the message from the ones after it.
            if (type->m_OnMessageFunction && !CallOnMessage(context, instance, component, component_user_data, message))
                context->m_Success = false;
        }

        // With a fragment set, this point is reached only if no component had that id, since a
        // match returns from inside the loop.
        if (fragment != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Component '%s#%s' could not be found when dispatching message '%s' sent from %s:%s#%s",
                         tnHashReverseSafe64(message->m_Receiver.m_Path), tnHashReverseSafe64(fragment), tnHashReverseSafe64(message->m_Id),
                         SocketText(message->m_Sender.m_Socket), tnHashReverseSafe64(message->m_Sender.m_Path),
                         tnHashReverseSafe64(message->m_Sender.m_Fragment));
            context->m_Success = false;
        }
    }

    // Repeats over the sockets because handlers may post further messages, also to a socket
    // already visited in this pass. It stops after a pass that delivers nothing, or after
    // MAX_DISPATCH_ITERATIONS passes, which bounds handlers that keep answering each other; what
    // is still queued then stays queued.
    bool DispatchMessages(Collection* collection, tnMessage::SocketId* sockets, uint32_t socket_count)
    {
        TN_PROFILE("GameObject", "DispatchMessages");
        DispatchContext context;
        context.m_Collection = collection;
        context.m_Success = true;
        context.m_OpenType = 0;
        context.m_OpenWorld = 0;
        context.m_FoundPath = 0;
        context.m_FoundInstance = 0;
        context.m_FoundVersion = 0;
        for (uint32_t pass = 0; pass < MAX_DISPATCH_ITERATIONS; ++pass)
        {
            bool delivered = false;
            for (uint32_t i = 0; i < socket_count; ++i)
            {
                tnMessage::SocketId socket = sockets[i];
                if (!tnMessage::HasMessages(socket))
                    continue;
                // Done per socket rather than per pass, so handlers on the second socket see what
                // handlers on the first one moved.
                if (collection->m_DirtyTransforms)
                    UpdateTransforms(collection);
                const uint32_t dispatched = tnMessage::Dispatch(socket, DispatchMessageToInstance, &context);
                // The last open type has no following call to close it, so it is closed here,
                // before the next socket can trigger a transform update.
                CloseOpenType(&context);
                if (dispatched > 0)
                {
                    // Handlers may have moved instances without reporting it, so any delivery
                    // counts as a change.
                    collection->m_DirtyTransforms = 1;
                    delivered = true;
                }
            }
            if (!delivered)
                break;
        }
        return context.m_Success;
    }

    bool DispatchAllSockets(Collection* collection)
    {
        // The order matters: in each pass the component socket is drained before the frame socket.
        tnMessage::SocketId sockets[] = { collection->m_ComponentSocket, collection->m_FrameSocket };
        return DispatchMessages(collection, sockets, 2);
    }

    // ---- Input ----

    void AcquireInputFocus(HCollection hcollection, HInstance instance)
    {
        Collection* collection = hcollection->m_Collection;
        // Removing first moves an instance that already has focus to the top instead of listing it
        // twice. It also frees its slot, so taking focus again works on a full stack.
        RemoveFromInputStack(collection, instance);
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        if (stack.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Input focus could not be acquired since the buffer is full (%d).", (int)stack.Size());
            return;
        }
        stack.Push(instance);
    }

    void ReleaseInputFocus(HCollection hcollection, HInstance instance)
    {
        RemoveFromInputStack(hcollection->m_Collection, instance);
    }

    // Offers each action to the stack from the last entry, the most recent to acquire focus, down
    // to the first. An unknown error from a component returns at once, leaving the remaining
    // actions undelivered.
    Result DispatchInput(HCollection hcollection, InputAction* input_actions, uint32_t input_action_count)
    {
        TN_PROFILE("GameObject", "DispatchInput");
        Collection* collection = hcollection->m_Collection;
        tnArray<Instance*>& stack = collection->m_InputFocusStack;
        for (uint32_t a = 0; a < input_action_count; ++a)
        {
            InputAction* action = &input_actions[a];
            // An action without id, position or acceleration has nothing to deliver. A consumed
            // action is zeroed below and so is skipped here if the same array is dispatched again.
            if (action->m_ActionId == 0 && !action->m_PositionSet && !action->m_AccelerationSet)
                continue;

            // The size is taken once per action, so an entry pushed on top by a callback waits for
            // the next action. If the top callback of three entries leaves only one, position 1 is
            // skipped and position 0 still gets its turn.
            const uint32_t entry_count = stack.Size();
            for (uint32_t position = entry_count; position-- > 0; )
            {
                // A callback may have taken entries off the stack.
                if (position >= stack.Size())
                    continue;
                Instance* instance = stack[position];
                bool consumed = false;
                for (ComponentWalk walk(collection, instance); walk.Next(); )
                {
                    ComponentType* type = walk.m_Type;
                    if (!type->m_OnInputFunction)
                        continue;
                    ComponentOnInputParams params;
                    params.m_Instance = instance;
                    params.m_InputAction = action;
                    params.m_Context = type->m_Context;
                    params.m_UserData = walk.m_UserData;
                    InputResult result = type->m_OnInputFunction(&params);
                    // Consuming takes effect after the walk, so the other components of this
                    // instance still receive the action; only instances lower on the stack miss
                    // it.
                    if (result == INPUT_RESULT_CONSUMED)
                        consumed = true;
                    else if (result == INPUT_RESULT_UNKNOWN_ERROR)
                        return RESULT_UNKNOWN_ERROR;
                }
                if (consumed)
                {
                    // The flag must be set after the clearing, which would wipe it. The caller
                    // then finds an empty action marked as consumed.
                    memset((void*)action, 0, sizeof(*action));
                    action->m_Consumed = 1;
                    break;
                }
            }
        }
        return RESULT_OK;
    }
}
