// The HID context's records, for the back ends (and tests that stand in for one).
#ifndef TN_HID_HID_PRIVATE_H
#define TN_HID_HID_PRIVATE_H

#include "hid/hid.h"

namespace tnHID
{
    // Lays out the context as a single block that holds its devices by value, so a pointer to a
    // device ends with the context. Each device pairs a packet with a status word, and the two
    // masks here split that word. A gamepad status of 0x80000002, for example, means connected and
    // fed by joystick 2.
    enum
    {
        CONNECTED_BIT = 1u << 31,
        DRIVER_INDEX_MASK = ~(1u << 31),
    };

    enum ContextFlag
    {
        CONTEXT_FLAG_ACCELEROMETER_CONNECTED = 1u << 0,
        CONTEXT_FLAG_IGNORE_MOUSE = 1u << 1,
        CONTEXT_FLAG_IGNORE_KEYBOARD = 1u << 2,
        CONTEXT_FLAG_IGNORE_GAMEPADS = 1u << 3,
        CONTEXT_FLAG_IGNORE_TOUCH_DEVICE = 1u << 4,
        CONTEXT_FLAG_IGNORE_ACCELERATION = 1u << 5,
        CONTEXT_FLAG_FLIP_SCROLL_DIRECTION = 1u << 6,
    };

    // Slot and joystick numbers may differ, which is why the slot records its joystick in
    // m_Status.
    struct Gamepad
    {
        GamepadPacket m_Packet;
        uint32_t      m_Status;      // bits 0-30 the joystick that feeds the slot, bit 31 connected
        uint32_t      m_AxisCount;
        uint32_t      m_ButtonCount; // at most 32
        uint8_t       m_HatCount;    // at most 4
    };

    struct Keyboard
    {
        KeyboardPacket m_Packet;
        uint32_t       m_Status; // bit 31 connected
    };

    struct Mouse
    {
        MousePacket m_Packet;
        uint32_t    m_Status;
    };

    struct TouchDevice
    {
        TouchDevicePacket m_Packet;
        uint32_t          m_Status;
    };

    struct Context
    {
        Gamepad                     m_Gamepads[MAX_GAMEPAD_SLOT_COUNT];
        Keyboard                    m_Keyboard;
        Mouse                       m_Mouse;
        TouchDevice                 m_TouchDevice;
        TextPacket                  m_TextPacket;
        MarkedTextPacket            m_MarkedTextPacket;
        AccelerationPacket          m_AccelerationPacket;
        GamepadConnectivityCallback m_GamepadConnectivityCallback;
        // One pointer per context, so the last writer wins. The input system stores its newest
        // binding here and, on deleting a binding, clears the pointer only if it still names that
        // one.
        void*                       m_GamepadConnectivityUserdata;
        uint32_t                    m_Flags; // ContextFlag
    };
}

#endif
