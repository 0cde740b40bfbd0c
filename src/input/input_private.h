// The records behind the input context, bindings and gamepad bindings.
#ifndef TN_INPUT_INPUT_PRIVATE_H
#define TN_INPUT_INPUT_PRIVATE_H

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "input/input.h"

namespace tnInput
{
    enum { ACTION_TABLE_BUCKETS = 64 };

    enum GamepadBindingFlag
    {
        GAMEPAD_BINDING_CONNECTED = 1u << 0,   // at the last update
        GAMEPAD_BINDING_MAP_WARNED = 1u << 1,  // since the gamepad connected
    };

    typedef tnHashTable64<Action> ActionTable;

    struct Context
    {
        tnHashTable32<GamepadConfig> m_GamepadConfigs;
        tnHID::Context*              m_HidContext;
        float                        m_RepeatDelay;
        float                        m_RepeatInterval;
        float                        m_PressThreshold;
    };

    struct Trigger
    {
        uint32_t m_Input;
        tnHash64 m_ActionId;
    };

    struct KeyTriggers
    {
        tnHID::Keyboard*      m_Keyboard;
        tnHID::KeyboardPacket m_PreviousPacket;
        tnHID::KeyboardPacket m_Packet;
        tnArray<Trigger>      m_Triggers;
    };

    struct MouseTriggers
    {
        tnHID::Mouse*      m_Mouse;
        tnHID::MousePacket m_PreviousPacket;
        tnHID::MousePacket m_Packet;
        tnArray<Trigger>   m_Triggers;
    };

    struct TouchTriggers
    {
        tnHID::TouchDevice*      m_TouchDevice;
        tnHID::TouchDevicePacket m_PreviousPacket;
        tnHID::TouchDevicePacket m_Packet;
        tnArray<Trigger>         m_Triggers;
    };

    struct AccelerationState
    {
        tnHID::AccelerationPacket m_PreviousPacket;
        tnHID::AccelerationPacket m_Packet;
    };

    struct TextTriggers
    {
        tnHID::TextPacket       m_TextPacket;
        tnHID::MarkedTextPacket m_MarkedTextPacket;
        tnArray<Trigger>        m_Triggers;
    };

    struct GamepadTrigger
    {
        uint32_t m_Input;
        char*    m_Action; // owned copy
    };

    struct GamepadBinding
    {
        tnHID::Gamepad*      m_Gamepad;
        tnHID::GamepadPacket m_PreviousPacket;
        tnHID::GamepadPacket m_Packet;   // after the dead zone
        tnArray<Trigger>     m_Triggers;
        ActionTable          m_Actions;
        uint32_t             m_DeviceId;
        uint8_t              m_Index;
        uint8_t              m_Flags;    // GamepadBindingFlag
        Binding*             m_Binding;  // whose gamepad triggers it follows
    };

    struct Binding
    {
        Context*                 m_Context;
        KeyTriggers*             m_KeyTriggers;
        MouseTriggers*           m_MouseTriggers;
        tnArray<GamepadBinding*> m_GamepadBindings;
        TouchTriggers*           m_TouchTriggers;
        AccelerationState*       m_AccelerationState;
        TextTriggers*            m_TextTriggers;
        ActionTable              m_Actions;
        GamepadTrigger*          m_GamepadTriggers;
        uint32_t                 m_GamepadTriggerCount;
    };

    // The HID code for a key enum value, or -1 (reads as released).
    int32_t GetKeyCode(uint32_t input);
    // The HID button for a mouse enum value, or -1 (wheel inputs and unknown values).
    int32_t GetMouseButton(uint32_t input);

    // Zeroes the per-frame parts and moves the value to the previous value.
    void ResetActions(ActionTable& actions);
    void DeleteGamepadBinding(GamepadBinding* gamepad_binding);
    // Zeroes both axes of a stick whose position lies within the dead zone.
    void ApplyDeadZone(const GamepadConfig& config, tnHID::GamepadPacket* packet);
}

#endif
