// Property animation: the "animc" component type, whose per-collection world
// moves numeric properties of instances and components towards a target
// along an easing curve, once, looped or back and forth.
#ifndef TN_GAMEOBJECT_COMP_ANIM_H
#define TN_GAMEOBJECT_COMP_ANIM_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "gameobject/gameobject.h"
#include "tlib/math/easing.h"
#include "tlib/core/hash.h"
#include "tlib/core/index_pool.h"

namespace tnGameObject
{
    enum Playback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
        PLAYBACK_COUNT         = 7,
    };

    enum
    {
        MAX_ANIMATION_COUNT = 65000,
        INVALID_ANIMATION_INDEX = 0xffff,
    };

    // The curve holds the release callback, called once when the record that holds it is removed.
    typedef tnEasing::Curve AnimationCurve;
    typedef tnEasing::ReleaseCallback FReleaseAnimationCurve;

    // finished is false for a cancelled, replaced or deleted animation.
    typedef void (*AnimationStoppedCallback)(HInstance instance, tnHash64 component_id, tnHash64 property_id,
                                             bool finished, void* user_data1, uint64_t user_data2);

    struct Animation
    {
        HInstance                m_Instance;
        tnHash64                 m_ComponentId;   // 0 = the game object's own property
        tnHash64                 m_PropertyId;
        int32_t                  m_Playback;      // a Playback
        AnimationCurve           m_Curve;
        float*                   m_Value;         // direct storage, or null: SetProperty is used
        float                    m_From;          // taken when the animation starts
        float                    m_To;
        float                    m_Delay;         // remaining, seconds, never negative
        float                    m_Elapsed;       // seconds since the start
        float                    m_Duration;      // seconds, never negative
        float                    m_InvDuration;   // 0 when the duration is 0
        AnimationStoppedCallback m_AnimationStopped;
        void*                    m_UserData1;     // also keys the listener chain
        uint64_t                 m_UserData2;
        uint16_t                 m_PrevListener;  // same user data 1; INVALID_ANIMATION_INDEX = none
        uint16_t                 m_NextListener;
        uint16_t                 m_Index;         // stable id
        uint16_t                 m_Next;          // next id of the same instance
        uint16_t                 m_Playing : 1;
        uint16_t                 m_Finished : 1;
        uint16_t                 m_Composite : 1;   // carries a vector animation's callback, writes nothing
        uint16_t                 m_Backwards : 1;
        uint16_t                 m_FirstUpdate : 1; // the start value is still to be taken
        uint16_t                 : 11;
    };

    // One per collection.
    struct AnimWorld
    {
        tnArray<Animation>                m_Animations;    // dense
        tnArray<uint16_t>                 m_IndexMap;      // id -> position in m_Animations
        tnIndexPool16                     m_IdPool;
        tnHashTable<uintptr_t, uint16_t>  m_InstanceTable; // instance -> first id of its chain
        tnHashTable<uintptr_t, uint16_t>  m_ListenerTable; // user data 1 -> first id of its chain
        bool                              m_InUpdate;
        // Whether a record may wait for its start, or may have stopped: lets
        // an update skip the start and removal passes when nothing is due.
        bool                              m_StartPending;
        bool                              m_StopPending;
    };

    // Animates from the current value to 'to'. A NUMBER target for a VECTOR3 or
    // VECTOR4 property moves every element to it. When a stored record takes
    // over the curve's release callback, it is cleared in 'curve': a callback
    // still set on return is the caller's to call.
    PropertyResult Animate(HCollection collection, HInstance instance, tnHash64 component_id, tnHash64 property_id,
                           Playback playback, const PropertyValue& to, AnimationCurve* curve, float duration, float delay,
                           AnimationStoppedCallback animation_stopped, void* user_data1, uint64_t user_data2);
    // Stops the animations of the property and of its elements; the next
    // update removes them and calls their callbacks with finished = false.
    PropertyResult CancelAnimations(HCollection collection, HInstance instance, tnHash64 component_id, tnHash64 property_id);
    // Removes every animation of the instance (instance deletion).
    void           DeleteAnimations(HCollection collection, HInstance instance);
    // The animations keep running without callback.
    void           RemoveAnimationCallbacks(HCollection collection, void* user_data1);
    // Null when the collection has no "animc" world.
    AnimWorld*     GetAnimWorld(HCollection collection);

    // Stores one record; false when a store is full (logged).
    bool PlayAnimation(AnimWorld* world, HInstance instance, tnHash64 component_id, tnHash64 property_id,
                       Playback playback, float* value, float from, float to, const AnimationCurve& curve,
                       float duration, float delay, AnimationStoppedCallback animation_stopped,
                       void* user_data1, uint64_t user_data2, bool composite);

    CreateResult CompAnimNewWorld(const ComponentNewWorldParams* params);
    CreateResult CompAnimDeleteWorld(const ComponentDeleteWorldParams* params);
    CreateResult CompAnimAddToUpdate(const ComponentAddToUpdateParams* params);
    UpdateResult CompAnimUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* update_result);

    enum
    {
        // After the scripts (200), so animations see this frame's go.animate calls.
        ANIM_COMPONENT_UPDATE_PRIORITY = 250,
    };

    // Fills the "animc" type: priority 250, world and update callbacks only.
    Result CompAnimCreateType(const ComponentTypeCreateContext* ctx, ComponentType* type);
    // Links the static "animc" component type descriptor (done at start-up;
    // later calls do nothing).
    void   RegisterAnimComponentType();
}

#endif
