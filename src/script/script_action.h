// The fields of the input-action tables that script callbacks receive, set
// from any action record that uses the engine's field names (m_X, m_ScreenX,
// m_AccX, m_Text and m_TextCount; touches with m_TapCount, m_Phase, m_Id),
// and the arguments of on_input.
#ifndef TN_SCRIPT_SCRIPT_ACTION_H
#define TN_SCRIPT_SCRIPT_ACTION_H

#include <stdint.h>
#include <lua.hpp>

#include "script/script_hash.h"

namespace tnScript
{
    // Each sets a field of the table on top of the stack.
    inline void SetNumberField(lua_State* L, const char* key, lua_Number value)
    {
        lua_pushnumber(L, value);
        lua_setfield(L, -2, key);
    }

    inline void SetIntegerField(lua_State* L, const char* key, lua_Integer value)
    {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, key);
    }

    inline void SetBooleanField(lua_State* L, const char* key, bool value)
    {
        lua_pushboolean(L, value);
        lua_setfield(L, -2, key);
    }

    // The record's byte count may exceed its buffer; only the buffer is read.
    template <typename ACTION>
    void SetTextField(lua_State* L, const char* key, const ACTION& action)
    {
        uint32_t count = action.m_TextCount;
        if (count > sizeof(action.m_Text))
            count = sizeof(action.m_Text);
        lua_pushlstring(L, action.m_Text, count);
        lua_setfield(L, -2, key);
    }

    // "x", "y", "dx", "dy" and their "screen_" forms.
    template <typename ACTION>
    void SetPositionFields(lua_State* L, const ACTION& action)
    {
        SetNumberField(L, "x", action.m_X);
        SetNumberField(L, "y", action.m_Y);
        SetNumberField(L, "dx", action.m_DX);
        SetNumberField(L, "dy", action.m_DY);
        SetNumberField(L, "screen_x", action.m_ScreenX);
        SetNumberField(L, "screen_y", action.m_ScreenY);
        SetNumberField(L, "screen_dx", action.m_ScreenDX);
        SetNumberField(L, "screen_dy", action.m_ScreenDY);
    }

    template <typename ACTION>
    void SetAccelerationFields(lua_State* L, const ACTION& action)
    {
        SetNumberField(L, "acc_x", action.m_AccX);
        SetNumberField(L, "acc_y", action.m_AccY);
        SetNumberField(L, "acc_z", action.m_AccZ);
    }

    // "touch": an array (from 1) of one table a touch; phase 0 is "pressed",
    // 3 and 4 are "released". Nothing when count is 0 or less.
    template <typename TOUCH>
    void SetTouchField(lua_State* L, const TOUCH* touches, int32_t count)
    {
        if (count <= 0)
            return;
        lua_createtable(L, count, 0);
        for (int32_t i = 0; i < count; ++i)
        {
            const TOUCH& t = touches[i];
            lua_createtable(L, 0, 12);
            SetIntegerField(L, "id", t.m_Id);
            SetIntegerField(L, "tap_count", t.m_TapCount);
            SetBooleanField(L, "pressed", t.m_Phase == 0);
            SetBooleanField(L, "released", t.m_Phase == 3 || t.m_Phase == 4);
            SetIntegerField(L, "x", t.m_X);
            SetIntegerField(L, "y", t.m_Y);
            SetIntegerField(L, "screen_x", t.m_ScreenX);
            SetIntegerField(L, "screen_y", t.m_ScreenY);
            SetIntegerField(L, "dx", t.m_DX);
            SetIntegerField(L, "dy", t.m_DY);
            SetIntegerField(L, "screen_dx", t.m_ScreenDX);
            SetIntegerField(L, "screen_dy", t.m_ScreenDY);
            lua_rawseti(L, -2, i + 1);
        }
        lua_setfield(L, -2, "touch");
    }

    // An argument pusher (tnScript::ArgumentPusher) of on_input, given the
    // action record: the action id as a hash value (nil for none) and the
    // table PUSH_TABLE makes of the action.
    template <typename ACTION, void (*PUSH_TABLE)(lua_State* L, const ACTION* action)>
    int PushInputArguments(lua_State* L, void* user_data)
    {
        const ACTION* action = (const ACTION*)user_data;
        if (action->m_ActionId != 0)
            PushHashValue(L, action->m_ActionId);
        else
            lua_pushnil(L);
        PUSH_TABLE(L, action);
        return 2;
    }
}

#endif
