// What the `spine` and `model` modules share: the play requests with their
// optional properties table and completion function, cancel and the
// constant messages, and the lookup of a bone's game object. Every function
// finds the calling game object first, then reads its identifier and number
// arguments, then the URL, then the optional table and completion function.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_RIG_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_RIG_H

#include <stdint.h>
#include <lua.hpp>
#include <tnsdk/tlib/array.h>

#include "gameobject/comp_script.h"
#include "gameobject/gameobject.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/scripts/script_util.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "tdf/tdf.h"

namespace tnGameSystem
{
    // Posts a play message (animation id and playback already read) to the URL
    // at argument 1. With properties, a table at argument 4 gives
    // blend_duration, offset and playback_rate; a function at argument 5 is
    // kept in the caller's context table and travels as the second user-data
    // word. The URL is resolved first: a bad one keeps nothing.
    template <typename T>
    void PostPlayMessage(lua_State* L, tnGameObject::HInstance instance, T* message, bool properties)
    {
        const int top = lua_gettop(L);
        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, 1, &receiver, &sender);
        if (properties && top >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            message->m_BlendDuration = TableNumberField(L, 4, "blend_duration", 0.0f);
            message->m_Offset = TableNumberField(L, 4, "offset", 0.0f);
            message->m_PlaybackRate = TableNumberField(L, 4, "playback_rate", 1.0f);
        }
        uint64_t reply = 0;
        if (top >= 5 && lua_isfunction(L, 5))
        {
            lua_pushvalue(L, 5);
            reply = (uint64_t)(int64_t)(tnScript::RefInstanceTableValue(L) + tnGameObject::SCRIPT_RESPONSE_REF_OFFSET);
        }
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, reply, (uintptr_t)desc, message, sizeof(*message), 0);
    }

    // (url, anim_id, playback, blend_duration [, complete_function]): offset 0, rate 1.
    template <typename T>
    int PostPlay(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        T message = T();
        message.m_AnimationId = tnScript::ArgHashOrString(L, 2);
        message.m_Playback = (uint32_t)luaL_checkinteger(L, 3);
        message.m_BlendDuration = (float)luaL_checknumber(L, 4);
        message.m_PlaybackRate = 1.0f;
        PostPlayMessage(L, instance, &message, false);
        return 0;
    }

    // (url, anim_id, playback [, play_properties [, complete_function]]).
    template <typename T>
    int PostPlayAnim(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        T message = T();
        message.m_AnimationId = tnScript::ArgHashOrString(L, 2);
        message.m_Playback = (uint32_t)luaL_checkinteger(L, 3);
        message.m_PlaybackRate = 1.0f;
        PostPlayMessage(L, instance, &message, true);
        return 0;
    }

    // (url): the message without fields.
    template <typename T>
    int PostCancel(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        const T message = T();
        PostToURLArg(L, 1, instance, T::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    // Pushes the id of the bone's game object: the bone of the id (read from
    // argument 2, whose text the errors show) among the scene's skeleton
    // (first match), raising the module errors when there is none, when it
    // has no game object or when that has no id. A scene without skeleton
    // has no bone to find.
    int PushBoneGameObject(lua_State* L, tnHash64 bone_id, const RigSceneResource* rig_scene, const tnArray<tnGameObject::HInstance>& bones);
}

#endif
