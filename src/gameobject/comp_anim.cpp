// Property animation: records in one dense array per collection, addressed by
// stable ids through an index map, chained per instance and per listener.
#include "gameobject/comp_anim.h"

#include <math.h>
#include <string.h>
#include <algorithm>
#include <new>
#include <tnsdk/tlib/assert.h>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameObject
{
    // Domain passed with the error logs that report a full store.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // Records reserved when a world is created. PlayAnimation grows the array on demand, up to
    // MAX_ANIMATION_COUNT.
    static const uint32_t INITIAL_ANIMATION_CAPACITY = 512;

    // Keys the instance table by the handle's own value, so two records share a chain exactly when
    // their handles are equal.
    static inline uintptr_t InstanceKey(HInstance instance)
    {
        return (uintptr_t)instance;
    }

    // Keys the listener table by the pointer value alone; the pointer is not dereferenced. Null is
    // a key like any other, so records with a callback and null user data share one chain.
    static inline uintptr_t ListenerKey(void* user_data1)
    {
        return (uintptr_t)user_data1;
    }

    // Goes from id to position to record. The id must belong to a stored record, since the map
    // entry of a freed id is stale. The reference holds only until the array grows or a removal
    // moves records, so keep the id, not the reference, across such calls.
    static inline Animation& AnimationById(AnimWorld* world, uint16_t id)
    {
        return world->m_Animations[world->m_IndexMap[id]];
    }

    // Finds the world by component type name, because the type's slot depends on what else is
    // registered. The type array and the world array share that slot index.
    AnimWorld* GetAnimWorld(HCollection hcollection)
    {
        if (!hcollection || !hcollection->m_Collection)
            return 0;
        // Must hash the same name that RegisterAnimComponentType registers, or the lookup finds
        // nothing.
        static const tnHash64 anim_type_hash = tnHashString64("animc");
        Collection* collection = hcollection->m_Collection;
        HRegister regist = collection->m_Register;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            if (regist->m_ComponentTypes[i].m_NameHash == anim_type_hash)
                return (AnimWorld*)collection->m_ComponentWorlds[i];
        }
        return 0;
    }

    // ---- Chains ----

    static void UnlinkListener(AnimWorld* world, Animation& animation)
    {
        // The listener chain is doubly linked, so a record leaves it without a walk. Call this
        // only for a record that still has its callback, because records without one are in no
        // listener chain.
        uint16_t prev = animation.m_PrevListener;
        uint16_t next = animation.m_NextListener;
        if (prev != INVALID_ANIMATION_INDEX)
        {
            AnimationById(world, prev).m_NextListener = next;
        }
        else
        {
            // Without a previous record this one is the head, so the table entry must move on to
            // the next id, or go when the chain becomes empty. An entry left behind would lead to
            // a freed id.
            uintptr_t key = ListenerKey(animation.m_UserData1);
            uint16_t* head = world->m_ListenerTable.Get(key);
            TN_ASSERT(head != 0 && *head == animation.m_Index);
            if (next != INVALID_ANIMATION_INDEX)
                *head = next;
            else
                world->m_ListenerTable.Erase(key);
        }
        if (next != INVALID_ANIMATION_INDEX)
            AnimationById(world, next).m_PrevListener = prev;
        animation.m_PrevListener = INVALID_ANIMATION_INDEX;
        animation.m_NextListener = INVALID_ANIMATION_INDEX;
    }

    // The instance chain has forward links only, so a record that is not the head is found by
    // walking from the head. With the chain 5, 8, 3, removing 8 stops at 5 and sets its next id to
    // 3.
    static void UnlinkInstance(AnimWorld* world, Animation& animation)
    {
        uintptr_t key = InstanceKey(animation.m_Instance);
        uint16_t* head = world->m_InstanceTable.Get(key);
        TN_ASSERT(head != 0);
        if (*head == animation.m_Index)
        {
            // An instance keeps a table entry only while it has records. DeleteAnimations ends its
            // loop on that, and the freed entry makes room for another instance.
            if (animation.m_Next != INVALID_ANIMATION_INDEX)
                *head = animation.m_Next;
            else
                world->m_InstanceTable.Erase(key);
        }
        else
        {
            uint16_t prev = *head;
            while (AnimationById(world, prev).m_Next != animation.m_Index)
            {
                prev = AnimationById(world, prev).m_Next;
                TN_ASSERT(prev != INVALID_ANIMATION_INDEX);
            }
            AnimationById(world, prev).m_Next = animation.m_Next;
        }
        animation.m_Next = INVALID_ANIMATION_INDEX;
    }

    // Takes the record at 'position' out of every structure first and only then
    // calls its callback and releases its curve, so whatever those do (start,
    // cancel or delete animations) meets a consistent world.
    static void RemoveAnimation(AnimWorld* world, uint32_t position)
    {
        // Works from a copy, since the slot is about to be overwritten by the last record or
        // popped, and the callback may make the array grow.
        Animation removed = world->m_Animations[position];
        // Both unlinks come before the move below: they reach neighbours through the index map,
        // which must still match the positions. The callback pointer also tells whether the record
        // is in a listener chain.
        if (removed.m_AnimationStopped)
            UnlinkListener(world, world->m_Animations[position]);
        UnlinkInstance(world, world->m_Animations[position]);
        world->m_IdPool.Push(removed.m_Index);

        // Fills the hole with the last record to keep the array dense. Removing position 1 of 5
        // moves the record at 4 to 1 and updates only its map entry; the chains hold ids and need
        // no change. A caller looping over positions must look at this position again.
        uint32_t last = world->m_Animations.Size() - 1;
        if (position != last)
        {
            world->m_Animations[position] = world->m_Animations[last];
            world->m_IndexMap[world->m_Animations[position].m_Index] = (uint16_t)position;
        }
        world->m_Animations.Pop();

        if (removed.m_AnimationStopped)
            removed.m_AnimationStopped(removed.m_Instance, removed.m_ComponentId, removed.m_PropertyId, removed.m_Finished != 0,
                                       removed.m_UserData1, removed.m_UserData2);
        if (removed.m_Curve.m_ReleaseCallback)
            removed.m_Curve.m_ReleaseCallback(&removed.m_Curve);
    }

    // ---- Storing ----

    bool PlayAnimation(AnimWorld* world, HInstance instance, tnHash64 component_id, tnHash64 property_id,
                       Playback playback, float* value, float from, float to, const AnimationCurve& curve,
                       float duration, float delay, AnimationStoppedCallback animation_stopped,
                       void* user_data1, uint64_t user_data2, bool composite)
    {
        // The limit is tested before an id is popped, so one is free whenever this passes: the
        // pool has as many ids as the array may hold records. Each later failure has to undo the
        // steps already taken.
        tnArray<Animation>& animations = world->m_Animations;
        if (animations.Size() >= MAX_ANIMATION_COUNT)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Animation could not be stored since the buffer is full (%d).",
                         (int)MAX_ANIMATION_COUNT);
            return false;
        }

        uint16_t id = world->m_IdPool.Pop();

        // Appends at the tail, so the chain runs from the oldest record to the newest and the
        // table entry stays as it is. The old tail is remembered for the rollback at the listener
        // step.
        uintptr_t instance_key = InstanceKey(instance);
        uint16_t* head = world->m_InstanceTable.Get(instance_key);
        uint16_t chain_last = INVALID_ANIMATION_INDEX;
        if (head)
        {
            chain_last = *head;
            while (AnimationById(world, chain_last).m_Next != INVALID_ANIMATION_INDEX)
                chain_last = AnimationById(world, chain_last).m_Next;
            AnimationById(world, chain_last).m_Next = id;
        }
        else if (world->m_InstanceTable.Full())
        {
            // Needed only for an instance without a chain, as an existing chain takes no new table
            // entry. Nothing but the id has been taken yet, so returning it restores the world.
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Animation could not be stored since the instance buffer is full (%d).", (int)world->m_InstanceTable.Size());
            world->m_IdPool.Push(id);
            return false;
        }
        else
        {
            world->m_InstanceTable.Put(instance_key, id);
        }

        if (animations.Full())
        {
            // Grows by a quarter plus 1024, at most 2048 records at a time: 512 becomes 512 + 128
            // + 1024 = 1664, and from 4096 on each step is 2048. The size test at the top means a
            // full array here is still below the maximum, so the clamp leaves room for at least
            // one more.
            uint32_t capacity = animations.Capacity();
            uint32_t grow = std::min<uint32_t>(capacity / 4 + 1024, 2048);
            animations.SetCapacity(std::min<uint32_t>(capacity + grow, MAX_ANIMATION_COUNT));
        }
        uint32_t position = animations.Size();
        animations.SetSize(position + 1);
        // Taken after the growth above, which may move the storage.
        Animation& animation = animations[position];
        // Clears what is not assigned below, such as m_Finished, in a slot that an earlier record
        // may have used.
        memset((void*)&animation, 0, sizeof(animation));
        // Positions stay below MAX_ANIMATION_COUNT, 65000, so they fit in 16 bits.
        world->m_IndexMap[id] = (uint16_t)position;

        animation.m_Instance = instance;
        animation.m_ComponentId = component_id;
        animation.m_PropertyId = property_id;
        animation.m_Playback = playback;
        animation.m_Curve = curve;
        animation.m_Value = value;
        animation.m_From = from;
        animation.m_To = to;
        // Written so that NaN also becomes 0.
        animation.m_Delay = delay > 0.0f ? delay : 0.0f;
        animation.m_Elapsed = 0.0f;
        animation.m_Duration = duration > 0.0f ? duration : 0.0f;
        // Saves a division per update. The 0 for an empty duration is not used as a factor,
        // because the update takes t = 1 when elapsed is not below the duration.
        animation.m_InvDuration = animation.m_Duration > 0.0f ? 1.0f / animation.m_Duration : 0.0f;
        animation.m_AnimationStopped = animation_stopped;
        animation.m_UserData1 = user_data1;
        animation.m_UserData2 = user_data2;
        animation.m_PrevListener = INVALID_ANIMATION_INDEX;
        animation.m_NextListener = INVALID_ANIMATION_INDEX;
        animation.m_Index = id;
        animation.m_Next = INVALID_ANIMATION_INDEX;
        animation.m_Playing = 1;
        animation.m_FirstUpdate = 1;
        animation.m_Composite = composite ? 1 : 0;
        animation.m_Backwards = (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD) ? 1 : 0;
        // Makes the next update run its start pass, which takes the start value and stops the
        // animations this one replaces.
        world->m_StartPending = true;

        // Without a callback the record joins no listener chain, and RemoveAnimation relies on
        // that.
        if (!animation_stopped)
            return true;

        // New listeners go in at the head, so no walk is needed; their order has no meaning here.
        uintptr_t listener_key = ListenerKey(user_data1);
        uint16_t* listener_head = world->m_ListenerTable.Get(listener_key);
        if (listener_head)
        {
            animation.m_NextListener = *listener_head;
            AnimationById(world, *listener_head).m_PrevListener = id;
            *listener_head = id;
            return true;
        }
        if (world->m_ListenerTable.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Animation listener could not be stored since the buffer is full (%d).", (int)world->m_ListenerTable.Size());
            // Undoes the store in full. The new record is still the last one, so a pop removes it.
            // The old tail then ends its chain again, or, if the instance had no chain before, its
            // new table entry goes. The curve is not released, as the caller still owns it.
            animations.Pop();
            if (chain_last != INVALID_ANIMATION_INDEX)
                AnimationById(world, chain_last).m_Next = INVALID_ANIMATION_INDEX;
            else
                world->m_InstanceTable.Erase(instance_key);
            world->m_IdPool.Push(id);
            return false;
        }
        world->m_ListenerTable.Put(listener_key, id);
        return true;
    }

    // Reads the property to learn its type, storage and element ids, then stores one record for a
    // number. A vector or quaternion gets a composite record plus one per element, so each element
    // is moved as a plain number. The checks come before the first store, so a rejected call
    // leaves the world and the curve untouched.
    PropertyResult Animate(HCollection collection, HInstance instance, tnHash64 component_id, tnHash64 property_id,
                           Playback playback, const PropertyValue& to, AnimationCurve* curve, float duration, float delay,
                           AnimationStoppedCallback animation_stopped, void* user_data1, uint64_t user_data2)
    {
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;
        TN_ASSERT(GetCollection(instance) == collection);

        PropertyInfo info;
        PropertyResult result = GetProperty(instance, component_id, property_id, &info);
        if (result != PROPERTY_RESULT_OK)
            return result;
        if (info.m_ReadOnly)
            return PROPERTY_RESULT_UNSUPPORTED_OPERATION;

        uint32_t type = info.m_Value.m_Type;
        // A quaternion is left out: a number target for it is a type mismatch.
        bool spread = to.m_Type == PROPERTY_TYPE_NUMBER && (type == PROPERTY_TYPE_VECTOR3 || type == PROPERTY_TYPE_VECTOR4);
        if (to.m_Type != type && !spread)
            return PROPERTY_RESULT_TYPE_MISMATCH;

        uint32_t element_count = 0;
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:  element_count = 1; break;
            case PROPERTY_TYPE_VECTOR3: element_count = 3; break;
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:    element_count = 4; break;
            default:
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }

        AnimWorld* world = GetAnimWorld(collection);
        if (!world)
            return PROPERTY_RESULT_UNSUPPORTED_OPERATION;

        if (type == PROPERTY_TYPE_NUMBER)
        {
            // The current value passed here is provisional: the start pass reads it again when the
            // delay is over.
            if (!PlayAnimation(world, instance, component_id, property_id, playback, info.m_ValuePtr, (float)info.m_Value.m_Number,
                               (float)to.m_Number, *curve, duration, delay, animation_stopped, user_data1, user_data2, false))
                return PROPERTY_RESULT_BUFFER_OVERFLOW;
            // The stored record has its own copy of the curve with the callback in it. Clearing
            // the caller's keeps the curve from being released twice.
            curve->m_ReleaseCallback = 0;
            return PROPERTY_RESULT_OK;
        }

        // The composite goes first and has the same timing as its elements. It carries the
        // property's own id, the listener and the curve's release, so a vector animation reports
        // its end once, not once per element.
        if (!PlayAnimation(world, instance, component_id, property_id, playback, 0, 0.0f, 0.0f, *curve, duration, delay,
                           animation_stopped, user_data1, user_data2, true))
            return PROPERTY_RESULT_BUFFER_OVERFLOW;
        // Only the composite releases the curve; the elements share its values.
        curve->m_ReleaseCallback = 0;

        for (uint32_t i = 0; i < element_count; ++i)
        {
            // With direct storage the elements are adjacent floats. Without it each element is
            // written through SetProperty under its own id.
            float* value = info.m_ValuePtr ? info.m_ValuePtr + i : 0;
            float target = spread ? (float)to.m_Number : to.m_V4[i];
            // Elements have no callback and take the curve after its release callback was cleared,
            // so removing them neither notifies nor releases.
            if (!PlayAnimation(world, instance, component_id, info.m_ElementIds[i], playback, value, info.m_Value.m_V4[i], target,
                               *curve, duration, delay, 0, 0, 0, false))
                return PROPERTY_RESULT_BUFFER_OVERFLOW;
        }
        return PROPERTY_RESULT_OK;
    }

    // Only marks records, which makes it usable from callbacks during an update: no record moves
    // and no chain changes. Naming a single element reads as a number and stops that element's
    // record alone; the composite and the other elements run on.
    PropertyResult CancelAnimations(HCollection collection, HInstance instance, tnHash64 component_id, tnHash64 property_id)
    {
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        PropertyInfo info;
        PropertyResult result = GetProperty(instance, component_id, property_id, &info);
        if (result != PROPERTY_RESULT_OK)
            return result;

        // One id for the property itself, which matches a number record or a composite, and up to
        // four for the elements.
        tnHash64 ids[5];
        uint32_t id_count = 1;
        ids[0] = property_id;
        switch (info.m_Value.m_Type)
        {
            case PROPERTY_TYPE_NUMBER:  break;
            case PROPERTY_TYPE_VECTOR3: id_count = 4; break;
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:    id_count = 5; break;
            default:
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
        for (uint32_t i = 1; i < id_count; ++i)
            ids[i] = info.m_ElementIds[i - 1];

        AnimWorld* world = GetAnimWorld(collection);
        // No world or no chain means there is nothing to stop, which counts as success.
        if (!world)
            return PROPERTY_RESULT_OK;
        uint16_t* head = world->m_InstanceTable.Get(InstanceKey(instance));
        if (!head)
            return PROPERTY_RESULT_OK;
        for (uint16_t id = *head; id != INVALID_ANIMATION_INDEX; )
        {
            Animation& animation = AnimationById(world, id);
            if (animation.m_ComponentId == component_id)
            {
                for (uint32_t i = 0; i < id_count; ++i)
                {
                    if (animation.m_PropertyId == ids[i])
                    {
                        animation.m_Playing = 0;
                        animation.m_Finished = 0;
                        // Without this flag the next update would skip its removal pass and the
                        // record would stay, stopped but still stored.
                        world->m_StopPending = true;
                        break;
                    }
                }
            }
            id = animation.m_Next;
        }
        return PROPERTY_RESULT_OK;
    }

    void DeleteAnimations(HCollection collection, HInstance instance)
    {
        AnimWorld* world = GetAnimWorld(collection);
        if (!world)
            return;
        uintptr_t key = InstanceKey(instance);
        // An update walks positions up to a count it took at the start, so removing here would
        // shift records under its loops. The records are marked instead. The running update
        // removes them if its removal pass is still to come, otherwise the next one does.
        if (world->m_InUpdate)
        {
            uint16_t* head = world->m_InstanceTable.Get(key);
            for (uint16_t id = head ? *head : (uint16_t)INVALID_ANIMATION_INDEX; id != INVALID_ANIMATION_INDEX; )
            {
                Animation& animation = AnimationById(world, id);
                animation.m_Playing = 0;
                animation.m_Finished = 0;
                id = animation.m_Next;
            }
            world->m_StopPending = true;
            return;
        }
        // The head is read again after every removal: a callback may have
        // changed the chain.
        while (uint16_t* head = world->m_InstanceTable.Get(key))
        {
            uint32_t position = world->m_IndexMap[*head];
            Animation& animation = world->m_Animations[position];
            // Clearing m_Finished makes the callback inside RemoveAnimation report finished =
            // false.
            animation.m_Playing = 0;
            animation.m_Finished = 0;
            RemoveAnimation(world, position);
        }
    }

    // Walks the listener chain, detaches each record and drops the table entry at the end. The
    // records stay in their instance chains and play on.
    void RemoveAnimationCallbacks(HCollection collection, void* user_data1)
    {
        AnimWorld* world = GetAnimWorld(collection);
        if (!world)
            return;
        uintptr_t key = ListenerKey(user_data1);
        uint16_t* head = world->m_ListenerTable.Get(key);
        if (!head)
            return;
        for (uint16_t id = *head; id != INVALID_ANIMATION_INDEX; )
        {
            Animation& animation = AnimationById(world, id);
            // The next id is read before the links are cleared, or the walk would end after one
            // record.
            id = animation.m_NextListener;
            animation.m_PrevListener = INVALID_ANIMATION_INDEX;
            animation.m_NextListener = INVALID_ANIMATION_INDEX;
            // Must be cleared together with the links: RemoveAnimation takes a set callback to
            // mean that the record is in a listener chain, and would look up a table entry that is
            // gone.
            animation.m_AnimationStopped = 0;
            animation.m_UserData1 = 0;
            animation.m_UserData2 = 0;
        }
        world->m_ListenerTable.Erase(key);
    }

    // ---- Component type ----

    CreateResult CompAnimNewWorld(const ComponentNewWorldParams* params)
    {
        if (!params->m_World)
            return CREATE_RESULT_UNKNOWN_ERROR;
        AnimWorld* world = new (std::nothrow) AnimWorld();
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        world->m_Animations.SetCapacity(INITIAL_ANIMATION_CAPACITY);
        // Sized for every possible id at once, so the map never grows while records are stored. An
        // entry is written by PlayAnimation before it is read.
        world->m_IndexMap.SetCapacity(MAX_ANIMATION_COUNT);
        world->m_IndexMap.SetSize(MAX_ANIMATION_COUNT);
        world->m_IdPool.SetCapacity(MAX_ANIMATION_COUNT);
        // The instance table needs one entry per animated instance, the listener table one per
        // distinct user data 1. A third of the capacity is used as table size, and at least 1: a
        // capacity of 2 would otherwise give 0.
        uint32_t capacity = params->m_MaxInstances;
        uint32_t table_size = std::max<uint32_t>(capacity / 3, 1);
        world->m_InstanceTable.SetCapacity(table_size, capacity);
        world->m_ListenerTable.SetCapacity(table_size, capacity);
        world->m_InUpdate = false;
        world->m_StartPending = false;
        world->m_StopPending = false;
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompAnimDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        // Releases the curves directly and calls no stopped callbacks.
        AnimWorld* world = (AnimWorld*)params->m_World;
        if (!world)
            return CREATE_RESULT_OK;
        // Instances and their animations are gone by now; a leftover curve is
        // still released so its values do not leak.
        for (uint32_t i = 0; i < world->m_Animations.Size(); ++i)
        {
            AnimationCurve& curve = world->m_Animations[i].m_Curve;
            if (curve.m_ReleaseCallback)
                curve.m_ReleaseCallback(&curve);
        }
        delete world;
        return CREATE_RESULT_OK;
    }

    // Nothing to enlist: the update is driven by the stored records, not by component instances.
    CreateResult CompAnimAddToUpdate(const ComponentAddToUpdateParams*)
    {
        return CREATE_RESULT_OK;
    }

    // Prefers the direct storage and otherwise asks for the property. If that fails or does not
    // give a number, the value taken when the record was stored is used.
    static float ReadValue(const Animation& animation)
    {
        if (animation.m_Value)
            return *animation.m_Value;
        PropertyInfo info;
        if (GetProperty(animation.m_Instance, animation.m_ComponentId, animation.m_PropertyId, &info) == PROPERTY_RESULT_OK &&
            info.m_Value.m_Type == PROPERTY_TYPE_NUMBER)
            return (float)info.m_Value.m_Number;
        return animation.m_From;
    }

    // Older animations of the same property stop when a newer one starts.
    static void StopReplaced(AnimWorld* world, const Animation& started)
    {
        uint16_t* head = world->m_InstanceTable.Get(InstanceKey(started.m_Instance));
        TN_ASSERT(head != 0);
        for (uint16_t id = *head; id != INVALID_ANIMATION_INDEX; )
        {
            Animation& other = AnimationById(world, id);
            // Skips the started record itself and those still waiting for their start, so a
            // delayed animation is not stopped by one that starts before it. Matching ids are
            // enough for vectors too: a new composite stops the old composite, and each new
            // element its counterpart.
            if (id != started.m_Index && !other.m_FirstUpdate && other.m_ComponentId == started.m_ComponentId &&
                other.m_PropertyId == started.m_PropertyId)
            {
                other.m_Playing = 0;
                other.m_Finished = 0;
                world->m_StopPending = true;
            }
            id = other.m_Next;
        }
    }

    // Subtracts whole durations; fmod takes over when far more than a few
    // fit in one step, where repeated subtraction would stall.
    static void WrapLoop(Animation& animation, bool pingpong)
    {
        // Example with a duration of 0.25 and 1.75 elapsed: four subtractions leave 0.75, then 3
        // laps remain and fmod gives 0. Ping-pong flips four times here and once more for the odd
        // 3, matching 7 laps in all. The duration must be above 0, which the callers check.
        for (uint32_t step = 0; step < 4 && animation.m_Elapsed >= animation.m_Duration; ++step)
        {
            animation.m_Elapsed -= animation.m_Duration;
            if (pingpong)
                animation.m_Backwards = !animation.m_Backwards;
        }
        if (animation.m_Elapsed >= animation.m_Duration)
        {
            float laps = floorf(animation.m_Elapsed / animation.m_Duration);
            animation.m_Elapsed = fmodf(animation.m_Elapsed, animation.m_Duration);
            if (pingpong && fmodf(laps, 2.0f) != 0.0f)
                animation.m_Backwards = !animation.m_Backwards;
        }
    }

    // Runs three passes in order: start records whose delay ends in this step, advance and write
    // the playing ones, then remove those that stopped. Since removal comes last, a finished
    // animation has written its end value before its callback runs.
    UpdateResult CompAnimUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result)
    {
        TN_PROFILE("Animation", "Update");
        AnimWorld* world = (AnimWorld*)params->m_World;
        // Fixed for the first two passes. Records that a property call appends meanwhile lie
        // beyond it and wait for the next update.
        uint32_t count = world->m_Animations.Size();
        TN_PROFILE_COUNTER("animc", count);
        world->m_InUpdate = true;
        const float dt = params->m_UpdateContext->m_DT;

        // The flag is cleared before the pass, so a record stored during it, or one still waiting,
        // can set it again for the next update.
        bool start_pending = world->m_StartPending;
        world->m_StartPending = false;
        for (uint32_t i = 0; start_pending && i < count; ++i)
        {
            Animation& animation = world->m_Animations[i];
            if (!animation.m_Playing || !animation.m_FirstUpdate)
                continue;
            // The counterpart of the delay test in the next pass: a record starts in the very step
            // in which that pass first advances it.
            if (animation.m_Delay > dt)
            {
                world->m_StartPending = true;
                continue;
            }
            animation.m_FirstUpdate = 0;
            // A composite has no value of its own to read, but it still replaces an older
            // composite below.
            if (!animation.m_Composite)
            {
                // A component's GetProperty may store animations: index again.
                float from = ReadValue(animation);
                world->m_Animations[i].m_From = from;
            }
            StopReplaced(world, world->m_Animations[i]);
        }

        for (uint32_t i = 0; i < count; ++i)
        {
            Animation& animation = world->m_Animations[i];
            if (!animation.m_Playing)
                continue;
            // With a delay of 0.6 and steps of 0.25 the delay falls to 0.35 and then 0.1. The
            // third step uses up that 0.1 and advances the animation by the other 0.15, so no time
            // is lost.
            if (dt < animation.m_Delay)
            {
                animation.m_Delay -= dt;
                continue;
            }
            float remaining_delay = animation.m_Delay;
            animation.m_Delay = 0.0f;
            // PLAYBACK_NONE keeps its elapsed time at 0 and reaches no finishing case, so it stays
            // until it is cancelled, replaced or deleted.
            if (animation.m_Playback != PLAYBACK_NONE)
                animation.m_Elapsed += dt - remaining_delay;

            bool finished = false;
            bool pingpong = false;
            switch (animation.m_Playback)
            {
                case PLAYBACK_ONCE_PINGPONG:
                    pingpong = true;
                    // fall through
                case PLAYBACK_ONCE_FORWARD:
                case PLAYBACK_ONCE_BACKWARD:
                    if (animation.m_Elapsed >= animation.m_Duration)
                    {
                        // Clamped so that the last value written is exactly the end of the curve,
                        // however far the step overshot.
                        animation.m_Elapsed = animation.m_Duration;
                        finished = true;
                    }
                    break;
                case PLAYBACK_LOOP_FORWARD:
                case PLAYBACK_LOOP_BACKWARD:
                    // A duration of 0 must not reach WrapLoop, where it would divide by zero. Such
                    // a loop keeps playing at t = 1.
                    if (animation.m_Duration > 0.0f && animation.m_Elapsed >= animation.m_Duration)
                        WrapLoop(animation, false);
                    break;
                case PLAYBACK_LOOP_PINGPONG:
                    pingpong = true;
                    if (animation.m_Duration > 0.0f && animation.m_Elapsed >= animation.m_Duration)
                        WrapLoop(animation, true);
                    break;
                default:
                    break;
            }

            if (finished)
            {
                // Only marked here, as removing now would move another record into this position.
                // The value for this last step is still written below.
                animation.m_Playing = 0;
                animation.m_Finished = 1;
                world->m_StopPending = true;
            }

            // A composite needs the timing above to know when it ends, but has nothing to write.
            if (animation.m_Composite)
                continue;

            // Stays 1 once the duration is reached, which also covers a duration of 0.
            float t = 1.0f;
            if (animation.m_Elapsed < animation.m_Duration)
                t = std::min(std::max(animation.m_Elapsed * animation.m_InvDuration, 0.0f), 1.0f);
            // Backward playback mirrors the time, so it begins at the target and ends at the start
            // value.
            if (animation.m_Backwards)
                t = 1.0f - t;
            // One duration covers the way there and back: t = 0.25 becomes 0.5 on the way out, and
            // t = 0.75 becomes 1.5 and folds to 0.5 on the way back. At t = 1 the result is 0, so
            // a single ping-pong ends where it began.
            if (pingpong)
            {
                t *= 2.0f;
                if (t > 1.0f)
                    t = 2.0f - t;
            }
            float e = tnEasing::GetValue(animation.m_Curve, t);
            // From 10 to 20 with an eased value of 0.5 gives 15.
            float v = (animation.m_To - animation.m_From) * e + animation.m_From;
            if (animation.m_Value)
                *animation.m_Value = v;
            else
                SetProperty(animation.m_Instance, animation.m_ComponentId, animation.m_PropertyId, PropertyValue(v));
        }

        // A removal moves the last record into the hole, so the position is
        // looked at again; callbacks may append records, so the size is re-read.
        bool stop_pending = world->m_StopPending;
        // Cleared before the loop: a callback may stop a record that the loop has already passed,
        // and the flag it sets must last until the next update.
        world->m_StopPending = false;
        for (uint32_t f = 0; stop_pending && f < world->m_Animations.Size(); )
        {
            if (world->m_Animations[f].m_Playing)
                ++f;
            else
                RemoveAnimation(world, f);
        }

        world->m_InUpdate = false;
        // Reported whenever records existed at the start, even if they were all waiting, without
        // tracking whether a transform was really written.
        if (count > 0)
            update_result->m_TransformsUpdated = true;
        return UPDATE_RESULT_OK;
    }

    // ---- Registration ----

    Result CompAnimCreateType(const ComponentTypeCreateContext*, ComponentType* type)
    {
        ComponentTypeSetPriority(type, ANIM_COMPONENT_UPDATE_PRIORITY);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetNewWorldFunction(type, CompAnimNewWorld);
        ComponentTypeSetDeleteWorldFunction(type, CompAnimDeleteWorld);
        ComponentTypeSetAddToUpdateFunction(type, CompAnimAddToUpdate);
        ComponentTypeSetUpdateFunction(type, CompAnimUpdate);
        return RESULT_OK;
    }

    // Static because registration hands out its address, so it has to outlive the call.
    static ComponentTypeDescriptor g_AnimComponentTypeDescriptor;

    void RegisterAnimComponentType()
    {
        static bool registered = false;
        if (registered)
            return;
        // Set before the call so the descriptor is registered once, whether start-up code or an
        // explicit call comes first.
        registered = true;
        RegisterComponentTypeDescriptor(&g_AnimComponentTypeDescriptor, "animc", CompAnimCreateType);
    }

    // Its constructor registers the type during static initialisation. It stands after the
    // descriptor because objects in one source file are initialised in order of definition.
    static struct AnimComponentTypeRegistration
    {
        AnimComponentTypeRegistration() { RegisterAnimComponentType(); }
    } g_AnimComponentTypeRegistration;
}
