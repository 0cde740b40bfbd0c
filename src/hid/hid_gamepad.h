// Gamepads in the manner of the XInput controller interface: up to four
// controllers read through a state source, answering the windowing layer's
// joystick queries. Every controller reports 6 axes, 16 buttons, 1 hat and
// the name "XBox 360 Controller"; indices above 3 answer 0 to everything.
#ifndef TN_HID_HID_GAMEPAD_H
#define TN_HID_HID_GAMEPAD_H

#include <stdint.h>

namespace tnHID
{
    enum
    {
        GAMEPAD_CONTROLLER_COUNT = 4,
        GAMEPAD_CONTROLLER_AXIS_COUNT = 6,
        GAMEPAD_CONTROLLER_BUTTON_COUNT = 16,
        GAMEPAD_CONTROLLER_HAT_COUNT = 1,
    };

    // Identifiers of the windowing layer's joystick parameter query.
    enum JoystickParameter
    {
        JOYSTICK_PARAM_PRESENT = 0x50001,
        JOYSTICK_PARAM_AXES = 0x50002,
        JOYSTICK_PARAM_BUTTONS = 0x50003,
        JOYSTICK_PARAM_HATS = 0x50004,
    };

    // Bits of the controller button word.
    enum GamepadButtonBit
    {
        GAMEPAD_BIT_DPAD_UP = 1u << 0,
        GAMEPAD_BIT_DPAD_DOWN = 1u << 1,
        GAMEPAD_BIT_DPAD_LEFT = 1u << 2,
        GAMEPAD_BIT_DPAD_RIGHT = 1u << 3,
        GAMEPAD_BIT_START = 1u << 4,
        GAMEPAD_BIT_BACK = 1u << 5,
        GAMEPAD_BIT_LEFT_THUMB = 1u << 6,
        GAMEPAD_BIT_RIGHT_THUMB = 1u << 7,
        GAMEPAD_BIT_LEFT_SHOULDER = 1u << 8,
        GAMEPAD_BIT_RIGHT_SHOULDER = 1u << 9,
        GAMEPAD_BIT_A = 1u << 12,
        GAMEPAD_BIT_B = 1u << 13,
        GAMEPAD_BIT_X = 1u << 14,
        GAMEPAD_BIT_Y = 1u << 15,
    };

    // Bits of hat 0, which repeats the d-pad.
    enum GamepadHatBit
    {
        GAMEPAD_HAT_UP = 1,
        GAMEPAD_HAT_RIGHT = 2,
        GAMEPAD_HAT_DOWN = 4,
        GAMEPAD_HAT_LEFT = 8,
    };

    // One controller's state in the controller interface's raw values.
    struct RawGamepadState
    {
        uint16_t m_Buttons;      // GamepadButtonBit
        uint8_t  m_LeftTrigger;  // 0 to 255
        uint8_t  m_RightTrigger;
        int16_t  m_ThumbLX;      // Y positive up
        int16_t  m_ThumbLY;
        int16_t  m_ThumbRX;
        int16_t  m_ThumbRY;
    };

    // Reads controller index (0 to 3); false when it cannot be read, which
    // counts as absent.
    typedef bool (*GamepadStateSource)(uint32_t index, RawGamepadState* out_state);
    // Raised when a parameter query sees a controller come or go.
    typedef void (*GamepadChangeCallback)(int32_t joystick, bool connected);

    // Null reads every controller as absent. Presence is not re-polled.
    void SetGamepadStateSource(GamepadStateSource source);
    void SetGamepadChangeCallback(GamepadChangeCallback callback);

    // Re-reads all four controllers and takes the result as already
    // reported: no callback.
    void GamepadPollAll();
    // PRESENT re-reads the controller and reports a change first.
    int32_t GamepadParameter(uint32_t index, uint32_t parameter);
    int32_t GamepadAxes(uint32_t index, float* axes, int32_t count);
    int32_t GamepadButtons(uint32_t index, uint8_t* buttons, int32_t count);
    // ORs the d-pad bits into hats[0]; the caller zeroes the buffer.
    int32_t GamepadHats(uint32_t index, uint8_t* hats, int32_t count);
    bool GamepadName(uint32_t index, const char** out_name);
    void GamepadRepoll(uint32_t index);
    bool GamepadIsPresent(uint32_t index);
}

#endif
