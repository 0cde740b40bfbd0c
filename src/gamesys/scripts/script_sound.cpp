// The `sound` module. Failures of the sound system are warnings answered
// with neutral values; bad arguments are Lua errors.
#include "gamesys/scripts/script_sound.h"

#include <inttypes.h>
#include <stdio.h>

#include "gameobject/comp_script.h"
#include "gamesys/components/comp_sound.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/scripts/script_util.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "sound/sound.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // Gives Lua scripts access to sound groups and sound components. The group functions and
    // platform queries call the sound system directly, while play, stop, pause, set_gain and
    // set_pan post a message to the URL at argument 1. PushGroupLevel does the work of both level
    // queries, and PostToSound sends the four messages that carry no callback. Sound_Play posts
    // for itself because it also hands over a function reference and returns a play id. No state
    // is kept here between calls; ScriptSoundRegister has to run on a Lua state before its scripts
    // can use the table.
    enum { MAX_GROUPS = 32 };

    static int Sound_IsMusicPlaying(lua_State* L)
    {
        // The number given to the check is the net change of the Lua stack, here the one boolean
        // that is returned.
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, tnSound::IsMusicPlaying());
        return 1;
    }

    // The RMS and peak queries share this signature, so PushGroupLevel can take either; both
    // results come back through left and right.
    typedef tnSound::Result (*GroupLevelFunction)(uint64_t group_hash, float window_seconds, float* left, float* right);

    // The failure text is used as the format of the warning, so it must hold exactly one %d, which
    // receives the result code.
    static int PushGroupLevel(lua_State* L, GroupLevelFunction level, const char* failure)
    {
        TN_LUA_STACK_CHECK(L, 2);
        const tnHash64 group = tnScript::ArgHashOrString(L, 1);
        const float window = (float)luaL_checknumber(L, 2);
        float left = 0.0f;
        float right = 0.0f;
        tnSound::Result r = level(group, window, &left, &right);
        if (r != tnSound::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, failure, (int)r);
            // Whatever a failed call left in the two variables is dropped, so the script gets 0, 0
            // and still receives two numbers.
            left = right = 0.0f;
        }
        lua_pushnumber(L, left);
        lua_pushnumber(L, right);
        return 2;
    }

    static int Sound_GetRMS(lua_State* L)
    {
        return PushGroupLevel(L, tnSound::GetGroupRMS, "Failed to get RMS (%d)");
    }

    static int Sound_GetPeak(lua_State* L)
    {
        return PushGroupLevel(L, tnSound::GetGroupPeak, "Failed to get peak (%d)");
    }

    static int Sound_SetGroupGain(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 group = tnScript::ArgHashOrString(L, 1);
        const float gain = (float)luaL_checknumber(L, 2);
        tnSound::Result r = tnSound::SetGroupGain(group, gain);
        // The script is not told of a failure: it gets no return value and no Lua error, just the
        // warning in the log.
        if (r != tnSound::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to set group gain (%d)", (int)r);
        return 0;
    }

    static int Sound_GetGroupGain(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnHash64 group = tnScript::ArgHashOrString(L, 1);
        float gain = 0.0f;
        tnSound::Result r = tnSound::GetGroupGain(group, &gain);
        if (r != tnSound::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to get group gain (%d)", (int)r);
            gain = 0.0f;
        }
        lua_pushnumber(L, gain);
        return 1;
    }

    static int Sound_GetGroups(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        uint64_t hashes[MAX_GROUPS];
        // Passes the capacity of hashes in; after the call the same variable sizes the table and
        // bounds the loop.
        uint32_t count = MAX_GROUPS;
        // Without a sound system there are none.
        tnSound::GetGroupHashes(&count, hashes);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            tnScript::PushHashValue(L, hashes[i]);
            // Lua arrays start at 1, so hashes[0] is stored at index 1. The call pops the hash and
            // leaves the table on top for the next round.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    static int Sound_GetGroupName(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Reads the argument with ArgHash, where the other group functions use ArgHashOrString.
        const tnHash64 group = tnScript::ArgHash(L, 1);
        uint32_t length = 0;
        // The text is null when the hash cannot be turned back into a string; the length is kept
        // so the text can be pushed without relying on a terminator.
        const char* text = (const char*)tnHashReverse64(group, &length);
        if (text)
        {
            lua_pushlstring(L, text, length);
        }
        else
        {
            char name[32];
            // The longest result fits the buffer: 8 characters of prefix, up to 20 digits and the
            // terminator make 29 of 32 bytes.
            snprintf(name, sizeof(name), "unknown_%" PRIu64, (uint64_t)group);
            lua_pushstring(L, name);
        }
        return 1;
    }

    static int Sound_IsPhoneCallActive(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushboolean(L, tnSound::IsPhoneCallActive());
        return 1;
    }

    static int Sound_Play(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Counted before anything is pushed, so top is the number of arguments the script passed.
        const int top = lua_gettop(L);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnMessage::URL receiver;
        tnMessage::URL sender;
        // Resolved ahead of the callback, so a URL that raises an error leaves no function
        // reference behind.
        tnScript::ResolveURLArg(L, 1, &receiver, &sender);

        tnGameSystemTDF::PlaySound play;
        play.m_Delay = 0.0f;
        play.m_Gain = 1.0f;
        play.m_Pan = 0.0f;
        play.m_Speed = 1.0f;
        // A missing or nil table keeps the defaults above, and any other non-table is an error.
        // With {gain = 0.5} the gain becomes 0.5 while delay and pan stay 0 and speed stays 1.
        if (top >= 2 && !lua_isnil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            play.m_Delay = TableNumberField(L, 2, "delay", play.m_Delay);
            play.m_Gain = TableNumberField(L, 2, "gain", play.m_Gain);
            play.m_Pan = TableNumberField(L, 2, "pan", play.m_Pan);
            play.m_Speed = TableNumberField(L, 2, "speed", play.m_Speed);
        }

        uint64_t reply = 0;
        play.m_PlayId = SOUND_NO_PLAY_ID;
        // A play id is drawn just for calls with a completion function. Without one, or with
        // another type at argument 3, the script gets SOUND_NO_PLAY_ID back and reply stays 0.
        if (top >= 3 && lua_isfunction(L, 3))
        {
            play.m_PlayId = tnSound::NextPlayId();
            lua_pushvalue(L, 3);
            // The reference is taken on a pushed copy, so argument 3 stays in place. The offset
            // must match what the code answering the message takes off again.
            reply = (uint64_t)(int64_t)(tnScript::RefInstanceTableValue(L) + tnGameObject::SCRIPT_RESPONSE_REF_OFFSET);
        }

        const tnTDF::MessageDesc* desc = tnGameSystemTDF::PlaySound::m_TDFDescriptor;
        tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, reply, (uintptr_t)desc, &play, sizeof(play), 0);
        lua_pushnumber(L, (double)play.m_PlayId);
        return 1;
    }

    // Requires the message type to carry its own descriptor. The URL is read from argument 1 last,
    // after the caller has checked its other values.
    template <typename T>
    static int PostToSound(lua_State* L, tnGameObject::HInstance instance, const T& message)
    {
        PostToURLArg(L, 1, instance, T::m_TDFDescriptor, &message, sizeof(message));
        return 0;
    }

    static int Sound_Stop(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::StopSound stop;
        return PostToSound(L, instance, stop);
    }

    static int Sound_Pause(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        // Checked strictly, since lua_toboolean alone would turn a forgotten argument into false
        // and post an unpause.
        if (!lua_isboolean(L, 2))
            return lua_stack_check.RaiseError("Argument %d must be a boolean", 2);
        tnGameSystemTDF::PauseSound pause;
        pause.m_Pause = lua_toboolean(L, 2) != 0;
        return PostToSound(L, instance, pause);
    }

    static int Sound_SetGain(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::SetGain gain;
        gain.m_Gain = (float)luaL_checknumber(L, 2);
        return PostToSound(L, instance, gain);
    }

    static int Sound_SetPan(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        tnGameSystemTDF::SetPan pan;
        pan.m_Pan = (float)luaL_checknumber(L, 2);
        return PostToSound(L, instance, pan);
    }

    // The pair of zeros ends the list; luaL_register reads entries until it meets a null name, so
    // new functions go above it.
    static const luaL_Reg SOUND_FUNCTIONS[] = {
        {"is_music_playing", Sound_IsMusicPlaying},
        {"get_rms", Sound_GetRMS},
        {"get_peak", Sound_GetPeak},
        {"set_group_gain", Sound_SetGroupGain},
        {"get_group_gain", Sound_GetGroupGain},
        {"get_groups", Sound_GetGroups},
        {"get_group_name", Sound_GetGroupName},
        {"is_phone_call_active", Sound_IsPhoneCallActive},
        {"play", Sound_Play},
        {"stop", Sound_Stop},
        {"pause", Sound_Pause},
        {"set_gain", Sound_SetGain},
        {"set_pan", Sound_SetPan},
        {0, 0},
    };

    void ScriptSoundRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "sound", SOUND_FUNCTIONS);
        // luaL_register leaves the module table on the stack; popping it restores the balance of 0
        // that the check expects.
        lua_pop(L, 1);
    }

    void ScriptSoundOnWindowFocus(bool focused)
    {
        tnSound::OnWindowFocus(focused);
    }
}
