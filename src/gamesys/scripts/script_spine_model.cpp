// The `spine` module: the posting functions are the rig modules' own; the
// direct ones resolve the component at argument 1 in the caller's collection.
#include "gamesys/scripts/script_spine_model.h"

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_spine_model.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/scripts/script_rig.h"
#include "gamesys/scripts/script_util.h"
#include "gamesys/spine_model_tdf.h"
#include "script/script_vmath.h"

namespace tnGameSystem
{
    // The spine model at argument 1 in the collection of the calling instance.
    static SpineModelComponent* CheckSpineModel(lua_State* L, tnGameObject::HInstance instance)
    {
        // The lookup hands back two things: the world that holds the components and a user data
        // value that is not a pointer but an index into it.
        void* user_data = 0;
        void* world = 0;
        tnMessage::URL url;
        tnGameObject::ResolveComponentFromLua(L, 1, tnGameObject::GetCollection(instance), "spinemodelc", &user_data, &url, &world);
        // The user data is narrowed back to the 32-bit index and looked up in the world's
        // m_Components. The cast of world relies on the type name "spinemodelc" passed above.
        return ((SpineModelWorld*)world)->m_Components.Get((uint32_t)(uintptr_t)user_data);
    }

    static int Spine_GetGo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        // Read before the component is resolved, so a bad bone id is reported ahead of a bad URL.
        const tnHash64 bone_id = tnScript::ArgHashOrString(L, 2);
        SpineModelComponent* component = CheckSpineModel(L, instance);
        // Needs both the rig scene, to find the bone by its id, and the component's list of bone
        // instances, to get the game object that belongs to it.
        return PushBoneGameObject(L, bone_id, component->m_Resource->m_RigScene, component->m_BoneInstances);
    }

    static int Spine_SetSkin(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        SpineModelComponent* component = CheckSpineModel(L, CheckGoInstance(L));
        const tnHash64 skin = tnScript::ArgHashOrString(L, 2);
        // The number of arguments picks the branch, not their values: two arguments set the skin
        // as a whole, and three or more set it for the slot named at argument 3.
        if (lua_gettop(L) > 2)
        {
            const tnHash64 slot = tnScript::ArgHashOrString(L, 3);
            // Unlike the posted functions, this works on the component at once, so a failure can
            // be raised as a Lua error in the calling script.
            if (!CompSpineModelSetSkinSlot(component, skin, slot))
                return luaL_error(L, "failed to set spine skin ('%s') slot '%s' for spine component", tnHashReverseSafe64(skin),
                                  tnHashReverseSafe64(slot));
            return 0;
        }
        if (!CompSpineModelSetSkin(component, skin))
            return luaL_error(L, "failed to set spine skin '%s' for spine component", tnHashReverseSafe64(skin));
        return 0;
    }

    // Reads the constraint again from argument 2, so callers must leave that argument in its place
    // on the stack.
    static int RaiseNoConstraint(lua_State* L)
    {
        char text[128];
        // The text may lie in the local buffer, which is fine because luaL_error copies it into a
        // Lua string before it leaves this function.
        return luaL_error(L, "the IK constraint target '%s' could not be found", tnScript::DescribeHashOrString(L, 2, text, sizeof(text)));
    }

    static int Spine_SetIKTargetPosition(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The component is resolved first, then the constraint and the position are checked, so
        // nothing is changed when an argument is bad.
        SpineModelComponent* component = CheckSpineModel(L, CheckGoInstance(L));
        const tnHash64 constraint = tnScript::ArgHashOrString(L, 2);
        const tnVMath::Vector3* position = tnScript::ArgVector3(L, 3);
        if (!CompSpineModelSetIKTargetPosition(component, constraint, 1.0f, *position))
            return luaL_error(L, "the IK constraint target '%s' could not be found", lua_tostring(L, 2));
        return 0;
    }

    static int Spine_SetIKTarget(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        SpineModelComponent* component = CheckSpineModel(L, instance);
        const tnHash64 constraint = tnScript::ArgHashOrString(L, 2);
        tnMessage::URL target;
        tnMessage::URL own;
        // Fills in two URLs; only target is used below, and own just receives the caller's side.
        tnScript::ResolveURLArg(L, 3, &target, &own);
        tnGameObject::HCollection collection = tnGameObject::GetCollection(instance);
        // The socket tells which collection the URL belongs to. This has to come before the search
        // below, because a path from another collection could match an unrelated instance in this
        // one.
        if (target.m_Socket != tnGameObject::GetMessageSocket(collection))
            return luaL_error(L, "spine.set_ik_target can only use instances within the same collection.");
        // The target is handed on as a path and not as an instance, so its existence is checked
        // here, where the id can still be named in the error.
        if (!tnGameObject::FindInstance(collection, target.m_Path))
            return luaL_error(L, "Could not find any instance with id '%s'.", tnHashReverseSafe64(target.m_Path));
        if (!CompSpineModelSetIKTargetInstance(component, constraint, 1.0f, target.m_Path))
            return RaiseNoConstraint(L);
        return 0;
    }

    static int Spine_ResetIKTarget(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        SpineModelComponent* component = CheckSpineModel(L, CheckGoInstance(L));
        const tnHash64 constraint = tnScript::ArgHashOrString(L, 2);
        // A false result is treated as an unknown constraint and raised with the same text as in
        // set_ik_target.
        if (!CompSpineModelResetIKTarget(component, constraint))
            return RaiseNoConstraint(L);
        return 0;
    }

    // Playback, cancel and constant entries are templates filled in with the spine message types;
    // they post and never go through CheckSpineModel.
    static const luaL_Reg SPINE_FUNCTIONS[] = {
        {"play", PostPlay<tnGameSystemTDF::SpinePlayAnimation>},
        {"play_anim", PostPlayAnim<tnGameSystemTDF::SpinePlayAnimation>},
        {"cancel", PostCancel<tnGameSystemTDF::SpineCancelAnimation>},
        {"get_go", Spine_GetGo},
        {"set_skin", Spine_SetSkin},
        {"set_ik_target_position", Spine_SetIKTargetPosition},
        {"set_ik_target", Spine_SetIKTarget},
        {"reset_ik_target", Spine_ResetIKTarget},
        {"set_constant", PostSetConstant<tnGameSystemTDF::SetConstantSpineModel>},
        {"reset_constant", PostResetConstant<tnGameSystemTDF::ResetConstantSpineModel>},
        {0, 0},
    };

    void ScriptSpineModelRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "spine", SPINE_FUNCTIONS);
        // Drops the module table that luaL_register left on the stack.
        lua_pop(L, 1);
    }
}
