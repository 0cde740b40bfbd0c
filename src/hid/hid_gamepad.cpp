// Controller presence, change reports and the value formulas of the
// XInput-style gamepad back end.
#include "hid/hid_gamepad.h"

namespace tnHID
{
    // Answers joystick queries for four controllers out of one static record that holds the state
    // source, the change callback and cached presence. GamepadPollAll and GamepadRepoll refresh
    // that cache; the value readers check it first and then read fresh state from the source.
    // Installing a source leaves the cache alone, so a poll or a PRESENT query has to come before
    // axes, buttons, hats or a name are answered.
    static const char GAMEPAD_CONTROLLER_NAME[] = "XBox 360 Controller";

    struct GamepadControllers
    {
        uint32_t m_Present[GAMEPAD_CONTROLLER_COUNT];  // the last presence poll
        uint32_t m_Notified[GAMEPAD_CONTROLLER_COUNT]; // the presence last reported
        GamepadStateSource    m_Source;
        GamepadChangeCallback m_Callback;
    };

    // Static storage starts zeroed: no source, no callback and every controller absent until the
    // first poll.
    static GamepadControllers g_Controllers;

    void SetGamepadStateSource(GamepadStateSource source)
    {
        g_Controllers.m_Source = source;
    }

    void SetGamepadChangeCallback(GamepadChangeCallback callback)
    {
        g_Controllers.m_Callback = callback;
    }

    static bool ReadState(uint32_t index, RawGamepadState* state)
    {
        return g_Controllers.m_Source != 0 && g_Controllers.m_Source(index, state);
    }

    // The answer is exactly 0 or 1, so GamepadRepoll can compare it directly with m_Notified.
    static uint32_t Poll(uint32_t index)
    {
        RawGamepadState state;
        return ReadState(index, &state) ? 1 : 0;
    }

    void GamepadPollAll()
    {
        for (uint32_t i = 0; i < GAMEPAD_CONTROLLER_COUNT; ++i)
        {
            g_Controllers.m_Present[i] = Poll(i);
            // Moving both arrays together means a later GamepadRepoll reports only what changed
            // after this poll.
            g_Controllers.m_Notified[i] = g_Controllers.m_Present[i];
        }
    }

    void GamepadRepoll(uint32_t index)
    {
        if (index >= GAMEPAD_CONTROLLER_COUNT)
            return;
        uint32_t present = Poll(index);
        // Stored before the callback runs, so a callback that asks GamepadIsPresent or reads axes
        // meets the new presence.
        g_Controllers.m_Present[index] = present;
        // With m_Notified at 0, a first successful read raises the callback with true and stores
        // 1; the next successful read finds them equal and stays silent.
        if (present != g_Controllers.m_Notified[index])
        {
            if (g_Controllers.m_Callback)
                g_Controllers.m_Callback((int32_t)index, present != 0);
            g_Controllers.m_Notified[index] = present;
        }
    }

    bool GamepadIsPresent(uint32_t index)
    {
        return index < GAMEPAD_CONTROLLER_COUNT && g_Controllers.m_Present[index] != 0;
    }

    int32_t GamepadParameter(uint32_t index, uint32_t parameter)
    {
        if (index >= GAMEPAD_CONTROLLER_COUNT)
            return 0;
        // Has to precede the presence test below, or a controller that just arrived would still
        // answer 0. The other parameters use the cached presence.
        if (parameter == JOYSTICK_PARAM_PRESENT)
            GamepadRepoll(index);
        if (!g_Controllers.m_Present[index])
            return 0;
        switch (parameter)
        {
        case JOYSTICK_PARAM_PRESENT: return 1;
        case JOYSTICK_PARAM_AXES:    return GAMEPAD_CONTROLLER_AXIS_COUNT;
        case JOYSTICK_PARAM_BUTTONS: return GAMEPAD_CONTROLLER_BUTTON_COUNT;
        case JOYSTICK_PARAM_HATS:    return GAMEPAD_CONTROLLER_HAT_COUNT;
        default:                     return 0;
        }
    }

    // -32768 gives -1 and 32767 gives 1; 0 gives about 0.0000153.
    static float StickValue(int16_t v)
    {
        // Shifts the value to 0 to 65535, scales it to 0 to 2 and recentres it. 16384 becomes
        // 49152, then about 1.50002, and ends at about 0.50002.
        return (float)((int32_t)v + 32768) * 2.0f / 65535.0f - 1.0f;
    }

    int32_t GamepadAxes(uint32_t index, float* axes, int32_t count)
    {
        RawGamepadState state;
        if (index >= GAMEPAD_CONTROLLER_COUNT || !g_Controllers.m_Present[index] || count < 1 || !ReadState(index, &state))
            return 0;
        // Sticks span -1 to 1 but triggers only 0 to 1: a raw trigger of 128 gives about 0.502.
        const float values[GAMEPAD_CONTROLLER_AXIS_COUNT] = {
            StickValue(state.m_ThumbLX), StickValue(state.m_ThumbLY),
            StickValue(state.m_ThumbRX), StickValue(state.m_ThumbRY),
            state.m_LeftTrigger / 255.0f, state.m_RightTrigger / 255.0f,
        };
        // A short buffer gets the leading values: a count of 4 yields both sticks and no triggers.
        int32_t n = count < GAMEPAD_CONTROLLER_AXIS_COUNT ? count : GAMEPAD_CONTROLLER_AXIS_COUNT;
        for (int32_t i = 0; i < n; ++i)
            axes[i] = values[i];
        return n;
    }

    int32_t GamepadButtons(uint32_t index, uint8_t* buttons, int32_t count)
    {
        RawGamepadState state;
        if (index >= GAMEPAD_CONTROLLER_COUNT || !g_Controllers.m_Present[index] || !ReadState(index, &state))
            return 0;
        // Bits 10 and 11 name no control and always read released.
        const uint32_t word = state.m_Buttons & ~(uint32_t)((1u << 10) | (1u << 11));
        int32_t n = count < GAMEPAD_CONTROLLER_BUTTON_COUNT ? count : GAMEPAD_CONTROLLER_BUTTON_COUNT;
        // The button index is the bit number, so a word of 0x1001 presses entries 0 and 12.
        for (int32_t i = 0; i < n; ++i)
            buttons[i] = (word >> i) & 1;
        // A negative count passes through the minimum and skips the loop; it is answered as 0
        // entries.
        return n < 0 ? 0 : n;
    }

    int32_t GamepadHats(uint32_t index, uint8_t* hats, int32_t count)
    {
        if (index >= GAMEPAD_CONTROLLER_COUNT || !g_Controllers.m_Present[index])
            return 0;
        RawGamepadState state;
        if (count >= 1 && ReadState(index, &state))
        {
            // The button word orders the d-pad up, down, left, right and the hat up, right, down,
            // left, so each bit is translated singly. Up with right is 9 in the word and 3 in the
            // hat.
            uint8_t bits = 0;
            if (state.m_Buttons & GAMEPAD_BIT_DPAD_UP)
                bits |= GAMEPAD_HAT_UP;
            if (state.m_Buttons & GAMEPAD_BIT_DPAD_RIGHT)
                bits |= GAMEPAD_HAT_RIGHT;
            if (state.m_Buttons & GAMEPAD_BIT_DPAD_DOWN)
                bits |= GAMEPAD_HAT_DOWN;
            if (state.m_Buttons & GAMEPAD_BIT_DPAD_LEFT)
                bits |= GAMEPAD_HAT_LEFT;
            hats[0] |= bits;
        }
        // A present controller has its one hat counted even if count is below 1 or the read fails;
        // hats[0] is then left as it was.
        return 1;
    }

    bool GamepadName(uint32_t index, const char** out_name)
    {
        if (index >= GAMEPAD_CONTROLLER_COUNT || !g_Controllers.m_Present[index])
            return false;
        *out_name = GAMEPAD_CONTROLLER_NAME;
        return true;
    }
}
