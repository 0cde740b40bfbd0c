// Pieces of the native back end that tests reach directly: the conversion of
// the windowing library's gamepad state, the touch slots and the joystick
// queries the update asks.
#ifndef TN_HID_GLFW_HID_NATIVE_PRIVATE_H
#define TN_HID_GLFW_HID_NATIVE_PRIVATE_H

#include <stdint.h>
#include "hid/hid.h"
#include "hid/hid_gamepad.h"

namespace tnHID
{
    enum
    {
        GLFW_GAMEPAD_AXIS_COUNT = 6,
        GLFW_GAMEPAD_BUTTON_COUNT = 15,
    };

    // Turns the windowing library's gamepad state (axes in [-1, 1] with stick
    // Y positive down, triggers from -1 released to 1, buttons 1 or 0, both in
    // its standard layout order) into the controller's raw values. The guide
    // button has no bit and is dropped.
    void ConvertGamepadState(const float* axes, const uint8_t* buttons, RawGamepadState* out_state);

    // A touch slot of the windowing layer; slot k has id k.
    struct TouchSlot
    {
        int32_t     m_TapCount;
        int32_t     m_Phase;       // TouchPhase
        int32_t     m_X;
        int32_t     m_Y;
        int32_t     m_DX;
        int32_t     m_DY;
        const void* m_Reference;   // non-null while the slot is in use
        int32_t     m_Id;
        uint32_t    m_EndedUnseen : 1; // began and ended since the previous query
    };

    struct TouchSlots
    {
        TouchSlot m_Slots[MAX_TOUCH_POINT_COUNT];
    };

    // Copies what the windowing layer reports of a touch; the screen fields
    // are left as they are.
    template <typename FROM>
    void CopyTouch(Touch* to, const FROM& from)
    {
        to->m_TapCount = from.m_TapCount;
        to->m_Phase = from.m_Phase;
        to->m_X = from.m_X;
        to->m_Y = from.m_Y;
        to->m_DX = from.m_DX;
        to->m_DY = from.m_DY;
        to->m_Id = from.m_Id;
    }

    void InitTouchSlots(TouchSlots* slots);
    // Copies up to max slots in use, in slot order, then advances each one
    // reported: BEGAN becomes STATIONARY (or ENDED when it ended unseen),
    // ENDED and CANCELLED free the slot.
    bool QueryTouches(TouchSlots* slots, Touch* out_touches, int32_t max, int32_t* out_count);

    // The joystick queries the update asks; the gamepad back end answers them.
    struct JoystickOps
    {
        int32_t (*m_Parameter)(uint32_t joystick, uint32_t parameter);
        int32_t (*m_Axes)(uint32_t joystick, float* axes, int32_t count);
        int32_t (*m_Buttons)(uint32_t joystick, uint8_t* buttons, int32_t count);
        int32_t (*m_Hats)(uint32_t joystick, uint8_t* hats, int32_t count);
        bool (*m_Name)(uint32_t joystick, const char** out_name);
    };

    // Null restores the gamepad back end.
    void SetJoystickOps(const JoystickOps* ops);

    // The windowing callbacks; each does nothing while no context is initialised.
    void CharacterCallback(int32_t code_point);
    void MarkedTextCallback(const char* text);
    void GamepadCallback(int32_t joystick, bool connected);

    // Makes the context the one the callbacks write into (there is one at a
    // time; Final detaches it) and resets its gamepad slots.
    void AttachContext(Context* context);

    // Steps of the update. Slot i is fed by joystick i.
    void ResetGamepadSlots(Context* context);
    void UpdateGamepads(Context* context);
    void UpdateTouchDevice(Context* context);
    void UpdateAcceleration(Context* context);

    // The last on-screen keyboard request, which the desktop does not show.
    struct KeyboardRequest
    {
        bool    m_Show;
        int32_t m_Type;
        bool    m_AutoClose;
    };
    KeyboardRequest GetKeyboardRequest();
}

#endif
