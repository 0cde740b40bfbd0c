// What the spine model and model components share: one game object per
// skeleton bone under the component's game object, the rig instance made from
// a rig scene, the component's world matrix and the reload test.
#ifndef TN_GAMESYS_COMP_RIG_H
#define TN_GAMESYS_COMP_RIG_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/transform.h>

#include "gameobject/gameobject.h"
#include "gamesys/resources/res_rig_scene.h"
#include "rig/rig.h"
#include "tdf/tdf.h"
#include "tlib/message.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    // Bones of the rig scene's skeleton as children of instance, in bone
    // order, with generated ids, placed at the bind pose (bone 0 at transform
    // times its local). Bones already in the array are kept when the count
    // matches, else they are deleted and made anew. A skeleton that does not
    // match the scene's bind pose gets none: the rig refuses such data. False
    // when an instance or an id cannot be had; the array then holds no bone.
    bool MakeBoneInstances(tnGameObject::HInstance instance, const tnTransform::Transform& transform, const RigSceneResource* rig_scene,
                           tnArray<tnGameObject::HInstance>& bones);
    // Queues every bone of the array for deletion and empties it.
    void DeleteBoneInstances(tnGameObject::HInstance instance, tnArray<tnGameObject::HInstance>& bones);

    // The log lines of a component whose bones or rig instance cannot be made.
    struct RigBuildTexts
    {
        const char* m_BonesFailed;
        const char* m_RigFailed; // takes the rig result
        const char* m_RigFull;   // a second line when the rig context is full
    };

    // The bones (MakeBoneInstances), then a rig instance over the scene's data
    // with both callbacks on user data, enabled as the component is. On
    // failure the texts are logged and neither bones nor instance are left.
    bool BuildRig(tnRig::RigContext* context, tnGameObject::HInstance instance, const tnTransform::Transform& transform,
                  const RigSceneResource* rig_scene, tnHash64 mesh_id, const char* default_animation, bool enabled,
                  tnRig::RigPoseCallback pose_callback, tnRig::RigEventCallback event_callback, void* user_data, const RigBuildTexts& texts,
                  tnArray<tnGameObject::HInstance>& bones, tnRig::RigInstance** out_instance);
    // Destroys the instance, if any, and clears the pointer.
    void DestroyRigInstance(tnRig::RigContext* context, tnRig::RigInstance** instance);

    // Writes the pose into the bone game objects from the first bone on.
    void WritePoseToBones(tnRig::RigInstance* rig_instance, const tnArray<tnGameObject::HInstance>& bones,
                          const tnTransform::Transform& transform);

    // The game object's world matrix times the component's placement.
    tnVMath::Matrix4 RigComponentWorld(tnGameObject::HInstance instance, const tnTransform::Transform& transform);

    // True when the reloaded resource is the scene or one of its skeleton,
    // mesh set and animation set, whose data the scene's rig instances read.
    bool RigSceneUses(const RigSceneResource* rig_scene, const void* resource);

    // The component's URL: its collection's socket, its game object and its id.
    // False when the socket is gone or the component index has no id.
    bool GetComponentURL(tnGameObject::HInstance instance, uint16_t component_index, tnMessage::URL* out_url);

    // Logs that the receiver of a set-constant message has no such constant.
    void LogMissingConstant(const tnMessage::Message* message, tnHash64 name_hash);

    // Posts a data-definition message from a component, user data 1 = 0.
    template <typename T>
    inline tnMessage::Result PostRigMessage(const tnMessage::URL& sender, const tnMessage::URL& receiver, const T& message, uint64_t user_data2)
    {
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        return tnMessage::Post(&sender, &receiver, desc->m_NameHash, 0, user_data2, (uintptr_t)desc, &message, sizeof(message), 0);
    }
}

#endif
