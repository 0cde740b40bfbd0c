// Input bindings: triggers that turn HID state into named actions with
// pressed, released and repeated flags, gamepad maps with radial dead zones,
// and the per-frame update.
#ifndef TN_INPUT_INPUT_H
#define TN_INPUT_INPUT_H

#include <stdint.h>
#include "hid/hid.h"
#include "input/input_tdf.h"
#include "tlib/core/hash.h"

namespace tnInput
{
    enum
    {
        MAX_ACTION_COUNT = 256,          // per action table, id 0 included
        MAX_GAMEPAD_BINDING_COUNT = 16,
        MAX_ACTION_TEXT_SIZE = 256,
    };

    enum ActionFlag
    {
        ACTION_FLAG_GAMEPAD = 1u << 0,              // belongs to a gamepad binding
        ACTION_FLAG_GAMEPAD_DISCONNECTED = 1u << 1,
        ACTION_FLAG_GAMEPAD_CONNECTED = 1u << 2,
        ACTION_FLAG_GAMEPAD_PACKET = 1u << 3,       // m_GamepadPacket is this frame's
        ACTION_FLAG_PRESSED = 1u << 4,
        ACTION_FLAG_RELEASED = 1u << 5,
        ACTION_FLAG_REPEATED = 1u << 6,
        ACTION_FLAG_POSITION_SET = 1u << 7,
        ACTION_FLAG_ACCELERATION_SET = 1u << 8,
        ACTION_FLAG_GAMEPAD_AXIS_CHANGED = 1u << 9,
    };

    struct Action
    {
        float                m_Value;       // the largest magnitude of its triggers this frame
        float                m_PrevValue;
        float                m_RepeatTimer; // seconds until the next repeat
        int32_t              m_X;           // window pixels
        int32_t              m_Y;
        int32_t              m_DX;
        int32_t              m_DY;
        float                m_AccX;
        float                m_AccY;
        float                m_AccZ;
        tnHID::Touch         m_Touch[tnHID::MAX_TOUCH_POINT_COUNT];
        int32_t              m_TouchCount;
        char                 m_Text[MAX_ACTION_TEXT_SIZE]; // first m_TextCount bytes valid, not terminated
        uint32_t             m_TextCount;
        uint32_t             m_HasText;
        uint32_t             m_GamepadIndex;
        tnHID::GamepadPacket m_GamepadPacket;
        uint32_t             m_Flags;       // ActionFlag
    };

    struct Context;
    struct Binding;
    struct GamepadBinding;

    struct NewContextParams
    {
        NewContextParams();

        tnHID::Context* m_HidContext;
        float           m_RepeatDelay;    // seconds
        float           m_RepeatInterval; // seconds
    };

    // Flags of GamepadInput.
    enum GamepadInputFlag
    {
        GAMEPAD_INPUT_TYPE_MASK = 3, // tnInputTDF::GamepadType
        GAMEPAD_INPUT_NEGATE = 1u << 2,
        GAMEPAD_INPUT_SCALE = 1u << 3,
        GAMEPAD_INPUT_CLAMP = 1u << 4,
    };

    enum { GAMEPAD_INPUT_UNMAPPED = 0xffff };

    struct GamepadInput
    {
        uint16_t m_Index;   // raw axis, button or hat; GAMEPAD_INPUT_UNMAPPED for none
        uint16_t m_HatMask;
        uint16_t m_Flags;   // GamepadInputFlag
    };

    struct GamepadConfig
    {
        uint32_t     m_DeviceId; // tnHashString32 of the device name
        float        m_DeadZone;
        GamepadInput m_Inputs[tnInputTDF::MAX_GAMEPAD_COUNT];
    };

    // The device id of the raw map: every input unmapped, no dead zone.
    extern const uint32_t UNKNOWN_GAMEPAD_CONFIG_ID;

    enum UpdateContextFlag
    {
        UPDATE_CONTEXT_POSITION = 1u << 0,
        UPDATE_CONTEXT_ACCELERATION = 1u << 1,
    };

    struct UpdateContext
    {
        float    m_DT;
        Context* m_Context;
        int32_t  m_X;
        int32_t  m_Y;
        int32_t  m_DX;
        int32_t  m_DY;
        float    m_AccX;
        float    m_AccY;
        float    m_AccZ;
        uint32_t m_Flags; // UpdateContextFlag
    };

    typedef void (*ActionCallback)(tnHash64 action_id, const Action* action, void* user_data);

    Context* NewContext(const NewContextParams& params);
    void DeleteContext(Context* context);
    void SetRepeat(Context* context, float delay, float interval);
    void RegisterGamepads(Context* context, const tnInputTDF::GamepadMaps* maps);
    // The config of the device; the raw map when it has none; null when no
    // map was ever registered.
    const GamepadConfig* GetGamepadConfig(Context* context, uint32_t device_id);

    // The newest binding receives the gamepad connections.
    Binding* NewBinding(Context* context);
    void SetBinding(Binding* binding, const tnInputTDF::InputBinding* message);
    void DeleteBinding(Binding* binding);

    GamepadBinding* NewGamepadBinding(Binding* binding, uint8_t gamepad_index);
    void ResetGamepadBinding(GamepadBinding* gamepad_binding, uint8_t gamepad_index);
    // The HID gamepad connectivity callback; user_data is the binding.
    void OnGamepadConnectivity(uint32_t gamepad_index, bool connected, void* user_data);
    float GetGamepadInputValue(const tnHID::GamepadPacket* packet, const GamepadInput& input);

    // Once per frame, after the HID update; dt in seconds. Allocates nothing.
    void UpdateBinding(Binding* binding, float dt);
    void UpdateAction(const UpdateContext& context, Action& action);
    // The binding's actions, then each gamepad binding's, that are active.
    void ForEachActive(Binding* binding, ActionCallback callback, void* user_data);

    // 0 or false for an unknown id.
    float GetValue(Binding* binding, tnHash64 action_id);
    bool Pressed(Binding* binding, tnHash64 action_id);
    bool Released(Binding* binding, tnHash64 action_id);
    bool Repeated(Binding* binding, tnHash64 action_id);
    float GetValue(GamepadBinding* binding, tnHash64 action_id);
    bool Pressed(GamepadBinding* binding, tnHash64 action_id);
    bool Released(GamepadBinding* binding, tnHash64 action_id);
    bool Repeated(GamepadBinding* binding, tnHash64 action_id);
}

#endif
