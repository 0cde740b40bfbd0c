// The engine's picture of its input devices: gamepads, keyboard, mouse, touch,
// typed and marked text and acceleration. A back end refreshes the context
// once per frame; readers copy a device's packet and query the copy.
#ifndef TN_HID_HID_H
#define TN_HID_HID_H

#include <stdint.h>
#include "hid/packet/gamepad_packet.h"

namespace tnHID
{
    enum
    {
        MAX_GAMEPAD_SLOT_COUNT = 16,
        MAX_KEYBOARD_WORD_COUNT = 11,
        MAX_MOUSE_BUTTON_COUNT = 8,
        MAX_TOUCH_POINT_COUNT = 11,
        MAX_TEXT_SIZE = 256, // buffer bytes; at most 255 stored before the terminator
    };

    // Key codes: printable keys are the upper-cased character the layout
    // gives them (32 to 126, 160 to 255); named keys follow.
    enum Key
    {
        KEY_SPACE = 32,
        KEY_ESC = 257,
        KEY_F1 = 258, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
        KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24,
        KEY_UP = 283, KEY_DOWN, KEY_LEFT, KEY_RIGHT,
        KEY_LSHIFT, KEY_RSHIFT, KEY_LCTRL, KEY_RCTRL, KEY_LALT, KEY_RALT,
        KEY_TAB, KEY_ENTER, KEY_BACKSPACE, KEY_INSERT, KEY_DEL,
        KEY_PAGEUP, KEY_PAGEDOWN, KEY_HOME, KEY_END,
        KEY_KP_0, KEY_KP_1, KEY_KP_2, KEY_KP_3, KEY_KP_4, KEY_KP_5, KEY_KP_6, KEY_KP_7, KEY_KP_8, KEY_KP_9,
        KEY_KP_DIVIDE, KEY_KP_MULTIPLY, KEY_KP_SUBTRACT, KEY_KP_ADD, KEY_KP_DECIMAL, KEY_KP_EQUAL, KEY_KP_ENTER,
        KEY_KP_NUM_LOCK, KEY_CAPS_LOCK, KEY_SCROLL_LOCK, KEY_PAUSE,
        KEY_LSUPER, KEY_RSUPER, KEY_MENU,
        KEY_BACK,
        KEY_CODE_COUNT
    };

    enum MouseButton
    {
        MOUSE_BUTTON_LEFT = 0,
        MOUSE_BUTTON_RIGHT = 1,
        MOUSE_BUTTON_MIDDLE = 2,
        MOUSE_BUTTON_4 = 3,
        MOUSE_BUTTON_5 = 4,
        MOUSE_BUTTON_6 = 5,
        MOUSE_BUTTON_7 = 6,
        MOUSE_BUTTON_8 = 7,
    };

    enum TouchPhase
    {
        TOUCH_PHASE_BEGAN = 0,
        TOUCH_PHASE_MOVED = 1,
        TOUCH_PHASE_STATIONARY = 2,
        TOUCH_PHASE_ENDED = 3,
        TOUCH_PHASE_CANCELLED = 4,
    };

    struct KeyboardPacket
    {
        uint32_t m_Keys[MAX_KEYBOARD_WORD_COUNT]; // key k: bit k%32 of word k/32
    };

    struct MousePacket
    {
        int32_t  m_PositionX; // window pixels, origin top left, y down
        int32_t  m_PositionY;
        int32_t  m_Wheel;     // whole notches, up positive unless the scroll direction is flipped
        uint32_t m_Buttons;   // bit b: button b
    };

    struct Touch
    {
        int32_t m_TapCount;
        int32_t m_Phase; // TouchPhase
        int32_t m_X;
        int32_t m_Y;
        int32_t m_ScreenX;
        int32_t m_ScreenY;
        int32_t m_DX;
        int32_t m_DY;
        int32_t m_ScreenDX;
        int32_t m_ScreenDY;
        int32_t m_Id;
    };

    struct TouchDevicePacket
    {
        Touch    m_Touches[MAX_TOUCH_POINT_COUNT];
        uint32_t m_TouchCount;
    };

    struct TextPacket
    {
        char     m_Text[MAX_TEXT_SIZE]; // UTF-8, terminated
        uint32_t m_Size;                // bytes stored
    };

    struct MarkedTextPacket
    {
        char     m_Text[MAX_TEXT_SIZE];
        uint32_t m_Size;
        uint32_t m_HasText : 1;
    };

    struct AccelerationPacket
    {
        float m_X;
        float m_Y;
        float m_Z;
    };

    typedef void (*GamepadConnectivityCallback)(uint32_t gamepad_index, bool connected, void* user_data);

    struct NewContextParams
    {
        NewContextParams();

        uint32_t m_IgnoreMouse : 1;
        uint32_t m_IgnoreKeyboard : 1;
        uint32_t m_IgnoreGamepads : 1;
        uint32_t m_IgnoreTouchDevice : 1;
        uint32_t m_IgnoreAcceleration : 1;
        uint32_t m_FlipScrollDirection : 1;
        GamepadConnectivityCallback m_GamepadConnectivityCallback;
    };

    struct Context;
    struct Gamepad;
    struct Keyboard;
    struct Mouse;
    struct TouchDevice;

    Context* NewContext(const NewContextParams& params);
    void DeleteContext(Context* context);

    // The native back end over the windowing layer (glfw/hid_native.cpp).
    // Init needs the windowing library and should follow the window's opening.
    bool Init(Context* context);
    void Final(Context* context);
    void Update(Context* context);
    void EnableAccelerometer();
    // Keyboard types 0 default, 1 number pad, 2 email, 3 password.
    void ShowKeyboard(Context* context, int32_t type, bool autoclose);
    void HideKeyboard(Context* context);
    void ResetKeyboard(Context* context);

    Gamepad* GetGamepad(Context* context, uint8_t index);   // null above 15
    Keyboard* GetKeyboard(Context* context, uint8_t index); // null unless 0
    Mouse* GetMouse(Context* context, uint8_t index);
    TouchDevice* GetTouchDevice(Context* context, uint8_t index);

    bool IsGamepadConnected(Gamepad* gamepad);
    bool IsKeyboardConnected(Keyboard* keyboard);
    bool IsMouseConnected(Mouse* mouse);
    bool IsTouchDeviceConnected(TouchDevice* device);
    bool IsAccelerometerConnected(Context* context);

    uint32_t GetGamepadAxisCount(Gamepad* gamepad);
    uint32_t GetGamepadButtonCount(Gamepad* gamepad);
    uint32_t GetGamepadHatCount(Gamepad* gamepad);
    // The windowing layer's name for the gamepad's joystick; out_name is left
    // untouched when there is none.
    bool GetGamepadDeviceName(Gamepad* gamepad, const char** out_name);

    // Packet reads: false and nothing copied for null pointers.
    bool GetKeyboardPacket(Keyboard* keyboard, KeyboardPacket* out_packet);
    bool GetMousePacket(Mouse* mouse, MousePacket* out_packet);
    bool GetTouchDevicePacket(TouchDevice* device, TouchDevicePacket* out_packet);
    // Copies even when disconnected, then clears the stored event flags.
    bool GetGamepadPacket(Gamepad* gamepad, GamepadPacket* out_packet);
    // These two empty the stored text after the copy.
    bool GetTextPacket(Context* context, TextPacket* out_packet);
    bool GetMarkedTextPacket(Context* context, MarkedTextPacket* out_packet);
    bool GetAccelerationPacket(Context* context, AccelerationPacket* out_packet);

    // Queries on copied packets; GetGamepadButton and GetGamepadHat come with
    // the packet record.
    bool GetKey(const KeyboardPacket* packet, uint32_t key);
    bool GetMouseButton(const MousePacket* packet, uint32_t button);
    bool GetTouch(const TouchDevicePacket* packet, uint32_t index, int32_t* x, int32_t* y, int32_t* id,
                  bool* pressed = 0, bool* released = 0);

    // Writers for back ends.
    void SetKey(KeyboardPacket* packet, uint32_t key, bool pressed);
    void SetMouseButton(MousePacket* packet, uint32_t button, bool pressed);
    void SetMousePosition(MousePacket* packet, int32_t x, int32_t y);
    void SetMouseWheel(MousePacket* packet, int32_t wheel);
    void SetGamepadAxis(GamepadPacket* packet, uint32_t axis, float value);
    void SetGamepadButton(GamepadPacket* packet, uint32_t button, bool pressed);
    void AddTouch(TouchDevice* device, int32_t x, int32_t y, int32_t id, TouchPhase phase);
    void ClearTouches(TouchDevice* device);
    void AddKeyboardChar(Context* context, int32_t code_point);
    void SetMarkedText(Context* context, const char* text);
    void SetGamepadConnectivity(Context* context, uint32_t gamepad_index, bool connected);
    void SetGamepadConnectivityUserdata(Context* context, void* user_data);
    // The user data handed to the connectivity callback; null for a null context.
    void* GetGamepadConnectivityUserdata(Context* context);
}

#endif
