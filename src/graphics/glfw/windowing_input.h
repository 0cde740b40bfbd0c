// The input side of the windowing layer: key and mouse state, the wheel,
// characters and marked text, and gamepad state. Keys are numbered as the
// engine's HID key codes (0 to 326): printable keys by the upper-cased
// character the keyboard layout gives them, named keys by a fixed table.
#ifndef TN_GRAPHICS_GLFW_WINDOWING_INPUT_H
#define TN_GRAPHICS_GLFW_WINDOWING_INPUT_H

#include <stdint.h>

namespace tnWindowing
{
    enum
    {
        INPUT_KEY_COUNT = 327,
        INPUT_MOUSE_BUTTON_COUNT = 8,
        INPUT_JOYSTICK_COUNT = 16,
        GAMEPAD_STATE_AXIS_COUNT = 6,    // left X, left Y, right X, right Y, left and right trigger
        GAMEPAD_STATE_BUTTON_COUNT = 15, // the windowing library's standard layout
    };

    typedef void (*CharCallback)(int32_t code_point);
    typedef void (*MarkedTextCallback)(const char* text);
    // A joystick came or went; the layer reports no more than that.
    typedef void (*JoystickChangeCallback)();

    // 1 while pressed; 0 for other codes and without a window.
    int32_t GetKey(int32_t key);
    // Buttons 0 to 7: left, right, middle, then the others in order.
    int32_t GetMouseButton(int32_t button);
    // Window pixels, origin top left.
    void GetMousePos(int32_t* x, int32_t* y);
    // The sum of the vertical scroll since the window opened, in whole
    // notches, up positive.
    int32_t GetMouseWheel();

    // True while a window is open; only then do the callback setters succeed.
    bool HasWindow();
    // Opening a window clears both callbacks. The desktop produces no marked text.
    bool SetCharCallback(CharCallback callback);
    bool SetMarkedTextCallback(MarkedTextCallback callback);

    // The joystick's gamepad state when the windowing library knows it as a
    // gamepad: axes in [-1, 1] (stick Y down positive, triggers -1 released),
    // buttons 1 while pressed, both in the library's standard layout order.
    bool GetGamepadState(int32_t joystick, float* axes, uint8_t* buttons);
    void SetJoystickChangeCallback(JoystickChangeCallback callback);

    // The HID code of a named key of the windowing library, or -1.
    int32_t TranslateNamedKey(int32_t library_key);
    // The HID code of a printable key of the windowing library given the
    // name its layout gives it (null without one): the upper-cased character
    // when it is one of 32 to 126 or 160 to 255, else the key's US position.
    int32_t TranslatePrintableKey(int32_t library_key, const char* layout_name);
}

#endif
