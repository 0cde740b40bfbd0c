// The raw gamepad record that input actions carry, and its two readers. The
// input subsystem fills the record; the game object system only copies it,
// so it lives in a header-only library below both.
#ifndef TN_HID_PACKET_GAMEPAD_PACKET_H
#define TN_HID_PACKET_GAMEPAD_PACKET_H

#include <stdint.h>

namespace tnHID
{
    enum
    {
        MAX_GAMEPAD_AXIS_COUNT   = 32,
        MAX_GAMEPAD_BUTTON_COUNT = 32,
        MAX_GAMEPAD_HAT_COUNT    = 4,
    };

    struct GamepadPacket
    {
        float    m_Axis[MAX_GAMEPAD_AXIS_COUNT];
        uint32_t m_Buttons[2];                 // button b: bit b%32 of word b/32; 0 to 31 used
        uint8_t  m_Hat[MAX_GAMEPAD_HAT_COUNT]; // direction bit mask per hat
        bool     m_GamepadDisconnected;
        bool     m_GamepadConnected;
    };

    // False for a null packet and for an index past the last button.
    inline bool GetGamepadButton(const GamepadPacket* packet, uint32_t button)
    {
        if (packet == 0 || button >= MAX_GAMEPAD_BUTTON_COUNT)
            return false;
        return (packet->m_Buttons[button / 32] & (1u << (button % 32))) != 0;
    }

    // Writes nothing and answers false for a null packet or an index past the last hat.
    inline bool GetGamepadHat(const GamepadPacket* packet, uint32_t hat, uint8_t* out_hat_value)
    {
        if (packet == 0 || hat >= MAX_GAMEPAD_HAT_COUNT)
            return false;
        *out_hat_value = packet->m_Hat[hat];
        return true;
    }
}

#endif
