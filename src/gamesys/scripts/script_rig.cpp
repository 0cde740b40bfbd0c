// The bone lookup of spine.get_go and model.get_go.
#include "gamesys/scripts/script_rig.h"

namespace tnGameSystem
{
    // The placeholders take the argument's string value: a hash has none.
    static int RaiseBoneError(lua_State* L, const char* format)
    {
        // For a hash lua_tostring gives null, which luaL_error prints as (null).
        return luaL_error(L, format, lua_tostring(L, 2));
    }

    // A bone's position in the skeleton is also its position in bones, so the search yields an
    // index used in both.
    int PushBoneGameObject(lua_State* L, tnHash64 bone_id, const RigSceneResource* rig_scene, const tnArray<tnGameObject::HInstance>& bones)
    {
        if (!rig_scene->m_SkeletonRes)
            return RaiseBoneError(L, "the bone '%s' could not be found");
        const tnTDF::RepeatedField<tnRigTDF::Bone>& skeleton = rig_scene->m_SkeletonRes->m_Skeleton->m_Bones;
        uint32_t index = 0;
        // The bound is tested first; stopping at the count means no match.
        while (index < skeleton.m_ArrayCount && skeleton[index].m_Id != bone_id)
            ++index;
        if (index == skeleton.m_ArrayCount)
            return RaiseBoneError(L, "the bone '%s' could not be found");
        // bones may be shorter than the skeleton or hold null entries: with 3 entries, a match at
        // index 4 ends here.
        if (index >= bones.Size() || !bones[index])
            return RaiseBoneError(L, "no game object found for the bone '%s'");
        const tnHash64 id = tnGameObject::GetId(bones[index]);
        if (id == 0)
            return RaiseBoneError(L, "game object contains no identifier for the bone '%s'");
        tnScript::PushHashValue(L, id);
        return 1;
    }
}
