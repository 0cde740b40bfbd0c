// Stands in for the windowing library's gamepads: up to four controllers
// whose raw state a test sets, plugged in and out at will. One at a time.
#ifndef TN_TESTS_COMMON_FAKE_GAMEPADS_H
#define TN_TESTS_COMMON_FAKE_GAMEPADS_H

#include <string.h>
#include "hid/hid_gamepad.h"

namespace tnTest
{
    class FakeGamepads
    {
    public:
        // Every controller starts unplugged and already seen as such.
        FakeGamepads()
        {
            memset(m_Plugged, 0, sizeof(m_Plugged));
            memset(m_State, 0, sizeof(m_State));
            s_Instance = this;
            tnHID::SetGamepadStateSource(Read);
            tnHID::GamepadPollAll();
        }

        ~FakeGamepads()
        {
            tnHID::SetGamepadStateSource(0);
            tnHID::SetGamepadChangeCallback(0);
            tnHID::GamepadPollAll();
            s_Instance = 0;
        }

        void Plug(uint32_t index) { m_Plugged[index] = true; }
        void Unplug(uint32_t index) { m_Plugged[index] = false; }
        tnHID::RawGamepadState& State(uint32_t index) { return m_State[index]; }

    private:
        static bool Read(uint32_t index, tnHID::RawGamepadState* out_state)
        {
            if (s_Instance == 0 || index >= tnHID::GAMEPAD_CONTROLLER_COUNT || !s_Instance->m_Plugged[index])
                return false;
            *out_state = s_Instance->m_State[index];
            return true;
        }

        static inline FakeGamepads* s_Instance = 0;
        bool                   m_Plugged[tnHID::GAMEPAD_CONTROLLER_COUNT];
        tnHID::RawGamepadState m_State[tnHID::GAMEPAD_CONTROLLER_COUNT];

        FakeGamepads(const FakeGamepads&) = delete;
        FakeGamepads& operator=(const FakeGamepads&) = delete;
    };
}

#endif
