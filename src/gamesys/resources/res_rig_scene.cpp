// Skeleton, mesh set, animation set and rig scene resources. Bad rig data is
// refused where rig instances are made, so the scene does not check it.
#include "gamesys/resources/res_rig_scene.h"

#include <tnsdk/tlib/assert.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_textureset.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // A resource that is one holder of a decoded message of type Message.
    template <typename Holder, typename Message, Message* Holder::*Member>
    struct MessageHolder
    {
        // Decodes the file and leaves the message in m_PreloadData, from where Create takes
        // ownership. When decoding fails, m_PreloadData is not written.
        static Result Preload(const PreloadCallbackParams* params)
        {
            Message* message = 0;
            Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_TDF_ERROR);
            if (r != RESULT_OK)
                return r;
            *params->m_PreloadData = message;
            return RESULT_OK;
        }

        static Result Create(const CreateCallbackParams* params)
        {
            Message* message = (Message*)params->m_PreloadData;
            // Without a preloaded message there is nothing to hold, so this stops before a holder
            // is allocated.
            if (!message)
                return RESULT_TDF_ERROR;
            Holder* holder = new Holder();
            holder->*Member = message;
            SetDescriptorResource(params->m_Resource, holder);
            return RESULT_OK;
        }

        // The holder has the owning pointer to the message, so the message is freed first and the
        // holder after it.
        static Result Destroy(const DestroyCallbackParams* params)
        {
            Holder* holder = (Holder*)params->m_Resource->m_Resource;
            FreeMessage(holder->*Member);
            delete holder;
            return RESULT_OK;
        }

        // Decodes the new message before freeing the old one, so a bad file leaves the holder as
        // it was. The message address changes with a reload: code that needs the message must read
        // it through the holder again and not keep the inner pointer.
        static Result Recreate(const RecreateCallbackParams* params)
        {
            Message* message = 0;
            Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_TDF_ERROR);
            if (r != RESULT_OK)
                return r;
            Holder* holder = (Holder*)params->m_Resource->m_Resource;
            FreeMessage(holder->*Member);
            holder->*Member = message;
            return RESULT_OK;
        }
    };

    // The third template argument is a pointer to member that tells the shared callbacks which
    // field of the holder owns the message. A further resource of this kind needs only a holder
    // struct and a line here.
    typedef MessageHolder<SkeletonResource, tnRigTDF::Skeleton, &SkeletonResource::m_Skeleton>             SkeletonType;
    typedef MessageHolder<MeshSetResource, tnRigTDF::MeshSet, &MeshSetResource::m_MeshSet>                 MeshSetType;
    typedef MessageHolder<AnimationSetResource, tnRigTDF::AnimationSet, &AnimationSetResource::m_AnimationSet> AnimationSetType;

    Result ResSkeletonPreload(const PreloadCallbackParams* params) { return SkeletonType::Preload(params); }
    Result ResSkeletonCreate(const CreateCallbackParams* params) { return SkeletonType::Create(params); }
    Result ResSkeletonDestroy(const DestroyCallbackParams* params) { return SkeletonType::Destroy(params); }
    Result ResSkeletonRecreate(const RecreateCallbackParams* params) { return SkeletonType::Recreate(params); }

    Result ResMeshSetPreload(const PreloadCallbackParams* params) { return MeshSetType::Preload(params); }
    Result ResMeshSetCreate(const CreateCallbackParams* params) { return MeshSetType::Create(params); }
    Result ResMeshSetDestroy(const DestroyCallbackParams* params) { return MeshSetType::Destroy(params); }
    Result ResMeshSetRecreate(const RecreateCallbackParams* params) { return MeshSetType::Recreate(params); }

    // Hands over the template's static methods directly, so animation sets have no named wrappers
    // like those of skeletons and mesh sets.
    Result RegisterAnimationSetResourceType(TypeRegistrationParams& params)
    {
        return RegisterResourceType(params.m_Factory, params.m_Name, 0, AnimationSetType::Preload, AnimationSetType::Create, 0,
                                    AnimationSetType::Destroy, AnimationSetType::Recreate);
    }

    // Defined ahead of the registration object: statics of one source file are initialized in
    // order of definition, and the constructor below passes on this address. Static storage keeps
    // the descriptor in place for the whole run.
    static ResourceTypeDescriptor g_AnimationSetTypeDescriptor;

    static struct AnimationSetTypeRegistration
    {
        AnimationSetTypeRegistration()
        {
            // The name matches the extension that BuildRigScene asks for; changing one without the
            // other would part the scene from its animation sets.
            AddTypeDescriptor(&g_AnimationSetTypeDescriptor, "animationsetc", RegisterAnimationSetResourceType, 0);
        }
    } g_AnimationSetTypeRegistration;

    // ---- rig scene

    // Bytes a bind-pose bone and the scene record count for.
    static const uint32_t RIG_BONE_SIZE = 168;
    static const uint32_t RIG_SCENE_RECORD_SIZE = 136;

    // Counts the arrays by capacity, not by size, so reserved but unused room is included. For a
    // 200-byte file with capacities of 3 bones, 4 influences and 2 tracks: 200 + 504 + 16 + 8 +
    // 136 = 864.
    static uint32_t RigSceneSize(uint32_t file_size, const RigSceneResource* resource)
    {
        return file_size + RIG_BONE_SIZE * resource->m_BindPose.Capacity() + 4 * resource->m_PoseIdxToInfluence.Capacity() +
               4 * resource->m_TrackIdxToPose.Capacity() + RIG_SCENE_RECORD_SIZE;
    }

    // A null path and an empty one both mean that the scene names no such part.
    static bool IsNamed(const char* path)
    {
        return path && path[0];
    }

    // Hints the named parts for preloading, then passes the message on to ResRigSceneCreate. A
    // missing mesh set is merely skipped here; it becomes an error in BuildRigScene.
    Result ResRigScenePreload(const PreloadCallbackParams* params)
    {
        tnRigTDF::RigScene* scene = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &scene, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        const char* paths[] = {scene->m_TextureSet, scene->m_Skeleton, scene->m_AnimationSet, scene->m_MeshSet};
        for (const char* path : paths)
        {
            if (IsNamed(path))
                HintPreload(params->m_HintInfo, path);
        }
        *params->m_PreloadData = scene;
        return RESULT_OK;
    }

    // Reloads a loaded dependency in place first when asked; then acquires it.
    static Result GetDependency(HFactory factory, const char* path, const char* extension, bool reload, void** resource)
    {
        char canonical[RESOURCE_PATH_MAX];
        // The tests run left to right, so only a path that CheckPath accepts is written into the
        // fixed-size buffer. A dependency that is not loaded yet skips the reload, as the Get
        // below loads it from its current file anyway.
        if (reload && CheckPath(path) == RESULT_OK && IsOfType(path, extension) &&
            FindDescriptorByHash(factory, tnHashBuffer64(canonical, GetCanonicalPath(path, canonical))))
        {
            Reload(factory, path, 0);
        }
        // The result of the reload is not looked at; this call alone decides success. The
        // reference it takes is given back in ReleaseRigSceneResources.
        return Get(factory, path, extension, resource);
    }

    // The bind pose and the bone maps of the parts the record holds now.
    static void ComputeRigScenePose(RigSceneResource* resource)
    {
        // All three arrays are emptied first, so a scene that has no skeleton, or no animation
        // set, ends with empty ones instead of values from earlier parts.
        resource->m_BindPose.SetSize(0);
        resource->m_PoseIdxToInfluence.SetSize(0);
        resource->m_TrackIdxToPose.SetSize(0);
        if (!resource->m_SkeletonRes)
            return;
        const tnRigTDF::Skeleton* skeleton = resource->m_SkeletonRes->m_Skeleton;
        tnRig::CreateBindPose(skeleton->m_Bones, resource->m_BindPose);
        // The maps need the mesh set as well. It is used without a null check because
        // BuildRigScene gets here only after acquiring it.
        if (resource->m_AnimationSetRes)
        {
            tnRig::FillBoneListArrays(*resource->m_MeshSetRes->m_MeshSet, *resource->m_AnimationSetRes->m_AnimationSet, skeleton->m_Bones,
                                      resource->m_TrackIdxToPose, resource->m_PoseIdxToInfluence);
        }
    }

    Result BuildRigScene(HFactory factory, RigSceneResource* resource, bool reload)
    {
        const tnRigTDF::RigScene* scene = resource->m_RigScene;
        Result r = RESULT_OK;
        if (IsNamed(scene->m_TextureSet))
        {
            // The texture set is acquired plainly even when reload is set; the pose and the maps
            // do not read it.
            r = Get(factory, scene->m_TextureSet, "texturesetc", (void**)&resource->m_TextureSet);
            if (r != RESULT_OK)
                return r;
        }
        if (IsNamed(scene->m_Skeleton))
        {
            r = GetDependency(factory, scene->m_Skeleton, "skeletonc", reload, (void**)&resource->m_SkeletonRes);
            if (r != RESULT_OK)
                return r;
        }
        if (IsNamed(scene->m_AnimationSet))
        {
            r = GetDependency(factory, scene->m_AnimationSet, "animationsetc", reload, (void**)&resource->m_AnimationSetRes);
            if (r != RESULT_OK)
                return r;
        }
        // Required: an empty path fails in Get.
        r = GetDependency(factory, scene->m_MeshSet ? scene->m_MeshSet : "", "meshsetc", reload, (void**)&resource->m_MeshSetRes);
        if (r != RESULT_OK)
            return r;
        // Runs last because it reads the skeleton, animation set and mesh set together. An earlier
        // return leaves the pose arrays as they came in.
        ComputeRigScenePose(resource);
        return RESULT_OK;
    }

    bool FollowRigScenePart(RigSceneResource* resource, const void* part)
    {
        // The null test matters: in a scene without a skeleton m_SkeletonRes is null, and a null
        // part would otherwise match it. Comparing addresses works because a holder stays at the
        // same address when its message is replaced.
        if (!part || (part != resource->m_SkeletonRes && part != resource->m_MeshSetRes && part != resource->m_AnimationSetRes))
            return false;
        ComputeRigScenePose(resource);
        return true;
    }

    // A scene follows every reload of its parts, so that rig instances made
    // over it later read a bind pose that fits them.
    static void RigSceneReloadListener(const ReloadedCallbackParams* params)
    {
        // The reloaded resource may have nothing to do with this scene; FollowRigScenePart then
        // answers false and changes nothing.
        FollowRigScenePart((RigSceneResource*)params->m_UserData, params->m_Resource->m_Resource);
    }

    // Also works on a record that was only partly built, since parts not acquired are still null
    // and are skipped. The pointers are cleared afterwards so that the record keeps none to a part
    // it has given back. The arrays are left alone.
    void ReleaseRigSceneResources(HFactory factory, RigSceneResource* resource)
    {
        FreeMessage(resource->m_RigScene);
        resource->m_RigScene = 0;
        void* dependencies[] = {resource->m_TextureSet, resource->m_SkeletonRes, resource->m_AnimationSetRes, resource->m_MeshSetRes};
        for (void* dependency : dependencies)
        {
            if (dependency)
                Release(factory, dependency);
        }
        resource->m_TextureSet = 0;
        resource->m_SkeletonRes = 0;
        resource->m_AnimationSetRes = 0;
        resource->m_MeshSetRes = 0;
    }

    Result ResRigSceneCreate(const CreateCallbackParams* params)
    {
        tnRigTDF::RigScene* scene = (tnRigTDF::RigScene*)params->m_PreloadData;
        if (!scene)
            return RESULT_TDF_ERROR;
        RigSceneResource* resource = new RigSceneResource();
        // From here the record owns the preloaded message, so the failure path below frees it
        // through ReleaseRigSceneResources along with whatever parts were acquired.
        resource->m_RigScene = scene;
        Result r = BuildRigScene(params->m_Factory, resource, false);
        if (r != RESULT_OK)
        {
            ReleaseRigSceneResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        SetDescriptorResource(params->m_Resource, resource);
        SetResourceSize(params->m_Resource, RigSceneSize(params->m_BufferSize, resource));
        // Added only once the scene is complete, so a failed create leaves no listener pointing at
        // a deleted record. The record's address is the user data, and destroy must pass the same
        // pair to remove it.
        AddReloadListener(params->m_Factory, RigSceneReloadListener, resource);
        return RESULT_OK;
    }

    Result ResRigSceneDestroy(const DestroyCallbackParams* params)
    {
        RigSceneResource* resource = (RigSceneResource*)params->m_Resource->m_Resource;
        // The listener goes first, so that no reload can reach the record while its parts are
        // being released.
        RemoveReloadListener(params->m_Factory, RigSceneReloadListener, resource);
        ReleaseRigSceneResources(params->m_Factory, resource);
        delete resource;
        return RESULT_OK;
    }

    Result ResRigSceneRecreate(const RecreateCallbackParams* params)
    {
        // The bytes are gone once a dependency reloads: keep the size first.
        const uint32_t file_size = params->m_BufferSize;
        // Starts with null pointers and empty arrays, so a build that stops halfway can be
        // released like any other record. No listener is ever added for it.
        RigSceneResource next = RigSceneResource();
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &next.m_RigScene, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        // The old references keep the dependencies alive, so they reload in place.
        r = BuildRigScene(params->m_Factory, &next, true);
        if (r != RESULT_OK)
        {
            ReleaseRigSceneResources(params->m_Factory, &next);
            return r;
        }
        RigSceneResource* resource = (RigSceneResource*)params->m_Resource->m_Resource;
        // The old references are dropped only now that next holds its own; a part used by both the
        // old and the new scene thus stays referenced throughout.
        ReleaseRigSceneResources(params->m_Factory, resource);
        // The fields are moved into the existing record instead of replacing it, because its
        // address is what the reload listener and users of the resource hold. Ownership passes
        // along with the pointers, so next must not be released after this.
        resource->m_RigScene = next.m_RigScene;
        resource->m_SkeletonRes = next.m_SkeletonRes;
        resource->m_MeshSetRes = next.m_MeshSetRes;
        resource->m_AnimationSetRes = next.m_AnimationSetRes;
        resource->m_TextureSet = next.m_TextureSet;
        // Swapping hands over the computed arrays without copying elements; the old ones leave
        // with next at the end of the function.
        resource->m_BindPose.Swap(next.m_BindPose);
        resource->m_PoseIdxToInfluence.Swap(next.m_PoseIdxToInfluence);
        resource->m_TrackIdxToPose.Swap(next.m_TrackIdxToPose);
        // Comes after the swaps because the size depends on the capacities of the arrays the
        // record now has.
        SetResourceSize(params->m_Resource, RigSceneSize(file_size, resource));
        return RESULT_OK;
    }
}
