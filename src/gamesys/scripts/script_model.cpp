// The `model` module: the posting functions are the rig modules' own, and
// the bones' game objects.
#include "gamesys/scripts/script_model.h"

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_model.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/model_tdf.h"
#include "gamesys/scripts/script_rig.h"
#include "gamesys/scripts/script_util.h"
#include "script/script_vmath.h"

namespace tnGameSystem
{
    // Makes model components usable from Lua. Playback and constants go through shared posting
    // templates filled in with message types, so the function that has its own code is the lookup
    // of a bone's game object. It resolves the URL to the component's user data and world, gets
    // the component from the two, and passes the bone id, rig scene and bone instances on to the
    // shared rig helper.
    static int Model_GetGo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        // The id is read before the URL, as by every function of the module.
        const tnHash64 bone_id = tnScript::ArgHashOrString(L, 2);
        void* user_data = 0;
        void* world = 0;
        tnMessage::URL url;
        tnGameObject::ResolveComponentFromLua(L, 1, tnGameObject::GetCollection(instance), "modelc", &user_data, &url, &world);
        // The user data is not used as a component pointer: it is passed as an integer that the
        // world maps to the component. A null result becomes a Lua error.
        ModelComponent* component = CompModelGetComponent((ModelWorld*)world, (uint64_t)(uintptr_t)user_data);
        if (!component)
            return luaL_error(L, "the component '%s' could not be found", lua_tostring(L, 1));
        return PushBoneGameObject(L, bone_id, component->m_Resource->m_RigScene, component->m_BoneInstances);
    }

    // Playback uses the model's own message types, but the constants use the general game-system
    // ones.
    static const luaL_Reg MODEL_FUNCTIONS[] = {
        {"play", PostPlay<tnModelTDF::ModelPlayAnimation>},
        {"play_anim", PostPlayAnim<tnModelTDF::ModelPlayAnimation>},
        {"cancel", PostCancel<tnModelTDF::ModelCancelAnimation>},
        {"get_go", Model_GetGo},
        {"set_constant", PostSetConstant<tnGameSystemTDF::SetConstant>},
        {"reset_constant", PostResetConstant<tnGameSystemTDF::ResetConstant>},
        {0, 0},
    };

    void ScriptModelRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "model", MODEL_FUNCTIONS);
        lua_pop(L, 1);
    }
}
