// The rig resource types: skeletons, mesh sets and animation sets hold their
// decoded message; a rig scene binds a skeleton, an animation set, a mesh
// set and a texture set together with the bind pose and the bone-index maps
// between them.
#ifndef TN_GAMESYS_RES_RIG_SCENE_H
#define TN_GAMESYS_RES_RIG_SCENE_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "resource/resource.h"
#include "rig/rig.h"
#include "rig/rig_tdf.h"

namespace tnGameSystem
{
    struct TextureSetResource;

    // The holders keep their address for the resource's life: a recreate
    // swaps the message inside.
    struct SkeletonResource
    {
        tnRigTDF::Skeleton* m_Skeleton; // owned
    };

    struct MeshSetResource
    {
        tnRigTDF::MeshSet* m_MeshSet; // owned
    };

    struct AnimationSetResource
    {
        tnRigTDF::AnimationSet* m_AnimationSet; // owned
    };

    struct RigSceneResource
    {
        tnArray<tnRig::RigBone> m_BindPose;     // one per skeleton bone
        tnRigTDF::RigScene*     m_RigScene;     // owned
        SkeletonResource*       m_SkeletonRes;  // null when none is named
        MeshSetResource*        m_MeshSetRes;
        AnimationSetResource*   m_AnimationSetRes; // null when none is named
        TextureSetResource*     m_TextureSet;      // null when none is named
        tnArray<uint32_t>       m_PoseIdxToInfluence; // empty without an animation set
        tnArray<uint32_t>       m_TrackIdxToPose;     // empty without an animation set
    };

    tnResource::Result ResSkeletonPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResSkeletonCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResSkeletonDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResSkeletonRecreate(const tnResource::RecreateCallbackParams* params);

    tnResource::Result ResMeshSetPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResMeshSetCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResMeshSetDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResMeshSetRecreate(const tnResource::RecreateCallbackParams* params);

    // "animationsetc" registers itself through a static type descriptor.
    tnResource::Result RegisterAnimationSetResourceType(tnResource::TypeRegistrationParams& params);

    tnResource::Result ResRigScenePreload(const tnResource::PreloadCallbackParams* params);
    // A scene made registers a reload listener that follows its parts
    // (FollowRigScenePart); destroy removes it.
    tnResource::Result ResRigSceneCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResRigSceneDestroy(const tnResource::DestroyCallbackParams* params);
    // Reloads the skeleton, animation set and mesh set in place, then builds
    // the new state aside: on failure the scene keeps what it had.
    tnResource::Result ResRigSceneRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the record's dependencies (reloading each loaded one first
    // when reload is set) and computes the bind pose and maps. On failure
    // what was acquired stays in the record for ReleaseRigSceneResources.
    tnResource::Result BuildRigScene(tnResource::HFactory factory, RigSceneResource* resource, bool reload);
    // Frees the message and releases texture set, skeleton, animation set and mesh set.
    void ReleaseRigSceneResources(tnResource::HFactory factory, RigSceneResource* resource);
    // When part is the scene's skeleton, mesh set or animation set (just
    // reloaded), computes the bind pose and the bone maps again from the
    // parts as they are now and answers true. Reload listeners run in the
    // order they were added, so a listener that rebuilds rig instances over
    // the scene calls this first rather than count on the scene's own.
    bool FollowRigScenePart(RigSceneResource* resource, const void* part);
}

#endif
