// Game-object input actions: each active action of the game's input binding
// becomes one record in display coordinates with the origin bottom left, and
// the frame's records are sorted so that text input comes last.
#include <stdlib.h>
#include <string.h>

#include "engine/engine_private.h"
#include "input/input.h"
#include "tlib/diag/log.h"

namespace tnEngine
{
    // Turns the input binding's active actions into game-object records for one frame.
    // CollectInputActions empties the caller's array and passes a CollectState on its stack
    // through ForEachActive to CollectCallback, which converts each action with ConvertInputAction
    // and pushes it. The scale from GetInputScale has to be taken beforehand, as it is copied into
    // that state. Overflow is counted during the walk and logged once after it.
    static const char LOG_DOMAIN[] = "ENGINE";

    struct CollectState
    {
        tnArray<tnGameObject::InputAction>* m_Actions;
        InputScale                          m_Scale;
        uint32_t                            m_Dropped; // actions beyond the array's capacity this frame
    };

    // Display size times the inverse window size gives display units per window pixel: a 960 wide
    // display in a 1920 wide window gives 0.5.
    InputScale GetInputScale(const Engine* engine)
    {
        InputScale scale;
        scale.m_ScaleX = (float)engine->m_Width * engine->m_InvPhysicalWidth;
        scale.m_ScaleY = (float)engine->m_Height * engine->m_InvPhysicalHeight;
        scale.m_DisplayHeight = (float)engine->m_Height;
        scale.m_WindowHeight = (float)tnGraphics::GetWindowHeight(engine->m_GraphicsContext);
        return scale;
    }

    void ConvertInputAction(const InputScale& scale, uint64_t action_id, const tnInput::Action* action, tnGameObject::InputAction* out)
    {
        // The callback passes an uninitialised record, so this is what leaves touch slots and text
        // bytes beyond their counts at zero.
        memset((void*)out, 0, sizeof(*out));
        tnGameObject::InputAction& a = *out;
        a.m_ActionId = action_id;
        a.m_Value = action->m_Value;

        const float sx = scale.m_ScaleX;
        const float sy = scale.m_ScaleY;
        const float window_height = scale.m_WindowHeight;
        const float display_height = scale.m_DisplayHeight;

        // The half pixel aims at the pixel's centre. With a scale of 0.5 and a display height of
        // 480, window pixel (0, 0) becomes (0.25, 479.75).
        a.m_X = ((float)action->m_X + 0.5f) * sx;
        a.m_Y = display_height - ((float)action->m_Y + 0.5f) * sy;
        a.m_DX = (float)action->m_DX * sx;
        // Deltas are distances, so they take no half pixel or height offset; only the sign of y
        // flips.
        a.m_DY = -(float)action->m_DY * sy;
        a.m_ScreenX = (float)action->m_X;
        a.m_ScreenY = window_height - (float)action->m_Y;
        a.m_ScreenDX = (float)action->m_DX;
        a.m_ScreenDY = -(float)action->m_DY;

        a.m_AccX = action->m_AccX;
        a.m_AccY = action->m_AccY;
        a.m_AccZ = action->m_AccZ;

        int32_t touch_count = action->m_TouchCount;
        // The cast keeps the comparison signed, so a negative count passes here and is set to 0 by
        // the next check. Both bounds protect the fixed touch array in the loop.
        if (touch_count > (int32_t)tnGameObject::MAX_TOUCH_COUNT)
            touch_count = tnGameObject::MAX_TOUCH_COUNT;
        if (touch_count < 0)
            touch_count = 0;
        a.m_TouchCount = touch_count;
        for (int32_t i = 0; i < touch_count; ++i)
        {
            const tnHID::Touch& t = action->m_Touch[i];
            tnGameObject::Touch& o = a.m_Touch[i];
            o.m_TapCount = t.m_TapCount;
            o.m_Phase = t.m_Phase;
            o.m_Id = t.m_Id;
            // Touch positions are integers, so the cast drops the fraction: 479.75 becomes 479,
            // and a delta of 1 at scale 0.5 becomes 0.
            o.m_X = (int32_t)(((float)t.m_X + 0.5f) * sx);
            o.m_Y = (int32_t)(display_height - ((float)t.m_Y + 0.5f) * sy);
            o.m_DX = (int32_t)((float)t.m_DX * sx);
            o.m_DY = (int32_t)(-(float)t.m_DY * sy);
            o.m_ScreenX = t.m_X;
            o.m_ScreenY = (int32_t)window_height - t.m_Y;
            o.m_ScreenDX = t.m_DX;
            o.m_ScreenDY = -t.m_DY;
        }

        uint32_t text_count = action->m_TextCount;
        // The text is cut to the buffer's size. A text that fills it leaves no zero byte at the
        // end, so readers must go by m_TextCount.
        if (text_count > sizeof(a.m_Text))
            text_count = sizeof(a.m_Text);
        a.m_TextCount = text_count;
        if (text_count > 0)
            memcpy(a.m_Text, action->m_Text, text_count);
        // Taken from the action's own flag, not from the text count; the sort depends on it.
        a.m_HasText = action->m_HasText != 0;

        a.m_GamepadIndex = action->m_GamepadIndex;
        a.m_GamepadPacket = action->m_GamepadPacket;

        const uint32_t flags = action->m_Flags;
        a.m_IsGamepad = (flags & tnInput::ACTION_FLAG_GAMEPAD) != 0;
        a.m_GamepadDisconnected = (flags & tnInput::ACTION_FLAG_GAMEPAD_DISCONNECTED) != 0;
        a.m_GamepadConnected = (flags & tnInput::ACTION_FLAG_GAMEPAD_CONNECTED) != 0;
        a.m_HasGamepadPacket = (flags & tnInput::ACTION_FLAG_GAMEPAD_PACKET) != 0;
        a.m_Pressed = (flags & tnInput::ACTION_FLAG_PRESSED) != 0;
        a.m_Released = (flags & tnInput::ACTION_FLAG_RELEASED) != 0;
        a.m_Repeated = (flags & tnInput::ACTION_FLAG_REPEATED) != 0;
        a.m_PositionSet = (flags & tnInput::ACTION_FLAG_POSITION_SET) != 0;
        a.m_AccelerationSet = (flags & tnInput::ACTION_FLAG_ACCELERATION_SET) != 0;
    }

    // The conversion callback handed to the binding: one record per action.
    static void CollectCallback(tnHash64 action_id, const tnInput::Action* action, void* user_data)
    {
        CollectState* state = (CollectState*)user_data;
        tnArray<tnGameObject::InputAction>& actions = *state->m_Actions;
        // A full array does not end the walk, so m_Dropped counts every action that found no room.
        if (actions.Full())
        {
            ++state->m_Dropped;
            return;
        }
        tnGameObject::InputAction record;
        ConvertInputAction(state->m_Scale, action_id, action, &record);
        actions.Push(record);
    }

    int InputActionCompare(const void* a, const void* b)
    {
        const tnGameObject::InputAction* first = (const tnGameObject::InputAction*)a;
        const tnGameObject::InputAction* second = (const tnGameObject::InputAction*)b;
        // The flags give 0 or 1, so the difference is -1, 0 or 1: a record without text against
        // one with text gives -1 and goes first.
        return (int)first->m_HasText - (int)second->m_HasText;
    }

    uint32_t CollectInputActions(tnArray<tnGameObject::InputAction>& actions, tnInput::Binding* binding, const InputScale& scale)
    {
        actions.SetSize(0);
        CollectState state = {&actions, scale, 0};
        tnInput::ForEachActive(binding, CollectCallback, &state);
        if (state.m_Dropped > 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Too many input actions in one frame: %u of them were dropped (at most %u)",
                         state.m_Dropped, actions.Capacity());
        // qsort is not stable, so the order among records with equal m_HasText is unspecified.
        qsort(actions.Begin(), actions.Size(), sizeof(tnGameObject::InputAction), InputActionCompare);
        return actions.Size();
    }
}
