// The windowing library's gamepad state in the controller's raw values.
#include <math.h>
#include <GLFW/glfw3.h>
#include "hid/glfw/hid_native_private.h"

namespace tnHID
{
    // Inverse of the back end's stick formula, so -1, 0 and 1 come back exact.
    static int16_t StickRaw(float v)
    {
        // Maps [-1, 1] onto the 65536 values of an int16_t; adding 0.5 before floorf rounds to
        // nearest. For v = 0 this is 32767.5 - 32768 + 0.5 = 0, and for v = 1 it is
        // floorf(32767.5) = 32767.
        float raw = floorf((v + 1.0f) * 65535.0f * 0.5f - 32768.0f + 0.5f);
        // Written as a negated comparison so that NaN, which fails every comparison, also ends up
        // at the minimum; converting NaN to an integer is undefined.
        if (!(raw >= -32768.0f))
            raw = -32768.0f;
        if (raw > 32767.0f)
            raw = 32767.0f;
        return (int16_t)raw;
    }

    static uint8_t TriggerRaw(float v)
    {
        // Maps -1 to 0, 0 to 128 and 1 to 255, again rounding to nearest.
        float raw = floorf((v + 1.0f) * 127.5f + 0.5f);
        if (!(raw >= 0.0f))
            raw = 0.0f;
        if (raw > 255.0f)
            raw = 255.0f;
        return (uint8_t)raw;
    }

    void ConvertGamepadState(const float* axes, const uint8_t* buttons, RawGamepadState* out_state)
    {
        // Pairs each button's index with its bit, so neither side depends on the other's order. A
        // button without a row here is ignored.
        static const struct { int m_Button; uint16_t m_Bit; } BITS[] = {
            { GLFW_GAMEPAD_BUTTON_DPAD_UP, GAMEPAD_BIT_DPAD_UP },
            { GLFW_GAMEPAD_BUTTON_DPAD_DOWN, GAMEPAD_BIT_DPAD_DOWN },
            { GLFW_GAMEPAD_BUTTON_DPAD_LEFT, GAMEPAD_BIT_DPAD_LEFT },
            { GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, GAMEPAD_BIT_DPAD_RIGHT },
            { GLFW_GAMEPAD_BUTTON_START, GAMEPAD_BIT_START },
            { GLFW_GAMEPAD_BUTTON_BACK, GAMEPAD_BIT_BACK },
            { GLFW_GAMEPAD_BUTTON_LEFT_THUMB, GAMEPAD_BIT_LEFT_THUMB },
            { GLFW_GAMEPAD_BUTTON_RIGHT_THUMB, GAMEPAD_BIT_RIGHT_THUMB },
            { GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, GAMEPAD_BIT_LEFT_SHOULDER },
            { GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, GAMEPAD_BIT_RIGHT_SHOULDER },
            { GLFW_GAMEPAD_BUTTON_A, GAMEPAD_BIT_A },
            { GLFW_GAMEPAD_BUTTON_B, GAMEPAD_BIT_B },
            { GLFW_GAMEPAD_BUTTON_X, GAMEPAD_BIT_X },
            { GLFW_GAMEPAD_BUTTON_Y, GAMEPAD_BIT_Y },
        };
        uint16_t word = 0;
        for (const auto& b : BITS)
            if (buttons[b.m_Button] == GLFW_PRESS)
                word |= b.m_Bit;
        out_state->m_Buttons = word;
        out_state->m_ThumbLX = StickRaw(axes[GLFW_GAMEPAD_AXIS_LEFT_X]);
        // Y is negated because the raw value grows upwards: a stick pushed fully up reads -1 and
        // becomes 32767, fully down becomes -32768.
        out_state->m_ThumbLY = StickRaw(-axes[GLFW_GAMEPAD_AXIS_LEFT_Y]);
        out_state->m_ThumbRX = StickRaw(axes[GLFW_GAMEPAD_AXIS_RIGHT_X]);
        out_state->m_ThumbRY = StickRaw(-axes[GLFW_GAMEPAD_AXIS_RIGHT_Y]);
        out_state->m_LeftTrigger = TriggerRaw(axes[GLFW_GAMEPAD_AXIS_LEFT_TRIGGER]);
        out_state->m_RightTrigger = TriggerRaw(axes[GLFW_GAMEPAD_AXIS_RIGHT_TRIGGER]);
    }
}
