// The `model` module. Every function finds the calling game object first,
// then reads its identifier and number arguments, then the URL, then the
// optional table and completion function.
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
    // Animation id at argument 2 and playback at argument 3, offset 0 and rate 1.
    static tnModelTDF::ModelPlayAnimation ReadPlay(lua_State* L)
    {
        tnModelTDF::ModelPlayAnimation message = tnModelTDF::ModelPlayAnimation();
        message.m_AnimationId = tnScript::ArgHashOrString(L, 2);
        message.m_Playback = (uint32_t)luaL_checkinteger(L, 3);
        message.m_Offset = 0.0f;
        message.m_PlaybackRate = 1.0f;
        return message;
    }

    static int Model_Play(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnModelTDF::ModelPlayAnimation message = ReadPlay(L);
        message.m_BlendDuration = (float)luaL_checknumber(L, 4);
        PostPlayMessage(L, instance, &message, false);
        return 0;
    }

    static int Model_PlayAnim(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnModelTDF::ModelPlayAnimation message = ReadPlay(L);
        PostPlayMessage(L, instance, &message, true);
        return 0;
    }

    static int Model_Cancel(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        const tnModelTDF::ModelCancelAnimation message = tnModelTDF::ModelCancelAnimation();
        PostToURLArg(L, 1, instance, tnModelTDF::ModelCancelAnimation::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Model_GetGo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        void* user_data = 0;
        void* world = 0;
        tnMessage::URL url;
        tnGameObject::ResolveComponentFromLua(L, 1, tnGameObject::GetCollection(instance), "modelc", &user_data, &url, &world);
        ModelComponent* component = CompModelGetComponent((ModelWorld*)world, (uint64_t)(uintptr_t)user_data);
        if (!component)
            return luaL_error(L, "the component '%s' could not be found", lua_tostring(L, 1));
        return PushBoneGameObject(L, component->m_Resource->m_RigScene, component->m_BoneInstances);
    }

    static int Model_SetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::SetConstant message = tnGameSystemTDF::SetConstant();
        message.m_NameHash = tnScript::ArgHashOrString(L, 2);
        const tnVMath::Vector4* value = tnScript::ArgVector4(L, 3);
        message.m_Value.m_X = value->getX();
        message.m_Value.m_Y = value->getY();
        message.m_Value.m_Z = value->getZ();
        message.m_Value.m_W = value->getW();
        PostToURLArg(L, 1, instance, tnGameSystemTDF::SetConstant::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Model_ResetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::ResetConstant message = tnGameSystemTDF::ResetConstant();
        message.m_NameHash = tnScript::ArgHashOrString(L, 2);
        PostToURLArg(L, 1, instance, tnGameSystemTDF::ResetConstant::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static const luaL_Reg MODEL_FUNCTIONS[] = {
        {"play", Model_Play},
        {"play_anim", Model_PlayAnim},
        {"cancel", Model_Cancel},
        {"get_go", Model_GetGo},
        {"set_constant", Model_SetConstant},
        {"reset_constant", Model_ResetConstant},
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
