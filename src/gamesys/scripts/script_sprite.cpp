// The `sprite` module: every function reads its values, then posts to the
// sprite at argument 1.
#include "gamesys/scripts/script_sprite.h"

#include <string.h>

#include "gameobject/comp_script.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/scripts/script_util.h"
#include "gamesys/sprite_tdf.h"
#include "tdf/tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"

namespace tnGameSystem
{
    // Turns calls from Lua into messages for a sprite component. Each function finds the calling
    // instance, fills a zeroed message from its arguments and posts it to the URL at argument 1,
    // so the sprite itself is never touched here. The flips and constants go through shared
    // templates that differ only in message type, and PostFlip is the one for flips.
    // Sprite_PlayFlipbook posts for itself because it may attach a completion function.
    // ScriptSpriteRegister publishes the functions as one table.
    template <typename T>
    static int PostFlip(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        T flip = ClearedMessage<T>();
        // Follows Lua truth: nil, false or a missing argument gives 0 and everything else gives 1,
        // so passing the number 0 turns the flip on.
        flip.m_Flip = lua_toboolean(L, 2) ? 1 : 0;
        PostToURLArg(L, 1, instance, T::m_TDFDescriptor, &flip, sizeof(flip));
        return 0;
    }

    static int Sprite_SetHFlip(lua_State* L) { return PostFlip<tnGameSystemTDF::SetFlipHorizontal>(L); }
    static int Sprite_SetVFlip(lua_State* L) { return PostFlip<tnGameSystemTDF::SetFlipVertical>(L); }

    static int Sprite_SetConstant(lua_State* L) { return PostSetConstant<tnGameSystemTDF::SetConstant>(L); }
    static int Sprite_ResetConstant(lua_State* L) { return PostResetConstant<tnGameSystemTDF::ResetConstant>(L); }

    static int Sprite_SetScale(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::SetScale message = ClearedMessage<tnGameSystemTDF::SetScale>();
        // A wrong type raises an error here, before anything is posted.
        const tnVMath::Vector3* scale = tnScript::ArgVector3(L, 2);
        message.m_Scale.m_X = scale->getX();
        message.m_Scale.m_Y = scale->getY();
        message.m_Scale.m_Z = scale->getZ();
        PostToURLArg(L, 1, instance, tnGameSystemTDF::SetScale::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Sprite_PlayFlipbook(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // Taken before any push, so it counts the script's own arguments.
        const int top = lua_gettop(L);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::PlayAnimation message = ClearedMessage<tnGameSystemTDF::PlayAnimation>();
        message.m_Id = tnScript::ArgHashOrString(L, 2);
        message.m_Offset = 0.0f;
        message.m_PlaybackRate = 1.0f;
        // The properties are checked before the completion function is kept.
        if (top >= 4)
        {
            // An explicit nil at argument 4 is an error, as only leaving the argument out skips
            // this block. To give properties without a completion function, pass nil at argument
            // 3.
            luaL_checktype(L, 4, LUA_TTABLE);
            // A field that is absent keeps its default: {offset = 0.5} starts at 0.5 and leaves
            // the playback rate at 1.
            message.m_Offset = TableNumberField(L, 4, "offset", message.m_Offset);
            message.m_PlaybackRate = TableNumberField(L, 4, "playback_rate", message.m_PlaybackRate);
        }
        // The URL is resolved before the function is kept, so a bad URL keeps nothing.
        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, 1, &receiver, &sender);
        uint64_t reply = 0;
        // Anything but a function at argument 3 is ignored and reply stays 0, which marks a
        // message without a callback.
        if (top >= 3 && lua_isfunction(L, 3))
        {
            lua_pushvalue(L, 3);
            // References a copy of the function in the instance's table, so it outlives this call;
            // the offset is added before the value travels as user data.
            reply = (uint64_t)(int64_t)(tnScript::RefInstanceTableValue(L) + tnGameObject::SCRIPT_RESPONSE_REF_OFFSET);
        }
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::PlayAnimation::m_TDFDescriptor;
        tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, reply, (uintptr_t)desc, &message, sizeof(message), 0);
        return 0;
    }

    static const luaL_Reg SPRITE_FUNCTIONS[] = {
        {"set_hflip", Sprite_SetHFlip},
        {"set_vflip", Sprite_SetVFlip},
        {"set_constant", Sprite_SetConstant},
        {"reset_constant", Sprite_ResetConstant},
        {"set_scale", Sprite_SetScale},
        {"play_flipbook", Sprite_PlayFlipbook},
        {0, 0},
    };

    void ScriptSpriteRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "sprite", SPRITE_FUNCTIONS);
        // Removes the module table that luaL_register left, as the check expects no net change.
        lua_pop(L, 1);
    }
}
