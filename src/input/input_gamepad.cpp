// Gamepad maps, their configs in the input context, and the gamepad bindings
// a binding keeps per connected gamepad.
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include "input/input.h"
#include "input/input_private.h"
#include "tlib/diag/log.h"

namespace tnInput
{
    // Turns gamepad map messages into one config per device and keeps the gamepad bindings that
    // read them. Registration fills the context's config table, which also holds a raw map under a
    // reserved id as the fallback for devices with no map. When a gamepad connects, the
    // connectivity callback resets the binding that already has its index or creates a new one
    // from the parent binding's gamepad triggers. During the frame update the stored config steers
    // the dead zone and the reading of each input. Maps have to be registered before a gamepad
    // connects, since no binding is created while the table is empty.
    static const char LOG_DOMAIN[] = "INPUT";
    static const char PLATFORM_NAME[] = "windows";
    static const char UNKNOWN_GAMEPAD_CONFIG_NAME[] = "UNKNOWN_GAMEPAD_CONFIG_ID";

    // The size less one keeps the terminating zero out of the hash. The id shares one table with
    // the hashed device names.
    const uint32_t UNKNOWN_GAMEPAD_CONFIG_ID =
        tnHashBufferNoReverse32(UNKNOWN_GAMEPAD_CONFIG_NAME, sizeof(UNKNOWN_GAMEPAD_CONFIG_NAME) - 1);

    // The inputs whose axes the radial dead zone reads and writes.
    static const uint32_t DEAD_ZONE_INPUTS[] = {
        tnInputTDF::GAMEPAD_LSTICK_LEFT, tnInputTDF::GAMEPAD_LSTICK_UP,
        tnInputTDF::GAMEPAD_RSTICK_LEFT, tnInputTDF::GAMEPAD_RSTICK_UP,
    };

    // Index 0 is a real axis, button or hat, so zeroing alone would map every input to it. The
    // loop marks each input as unmapped instead.
    static void InitConfig(GamepadConfig* config, uint32_t device_id, float dead_zone)
    {
        memset(config, 0, sizeof(*config));
        config->m_DeviceId = device_id;
        config->m_DeadZone = dead_zone;
        for (GamepadInput& input : config->m_Inputs)
            input.m_Index = GAMEPAD_INPUT_UNMAPPED;
    }

    // Starts from an empty config, so inputs without an entry stay unmapped and the caller can
    // reuse one config for several maps. When two entries name the same input, the later one sets
    // the index and type.
    static void BuildConfig(const tnInputTDF::GamepadMap& map, uint32_t device_id, GamepadConfig* config)
    {
        InitConfig(config, device_id, map.m_DeadZone);
        for (uint32_t i = 0; i < map.m_Map.m_ArrayCount; ++i)
        {
            const tnInputTDF::GamepadMapEntry& entry = map.m_Map[i];
            // The unsigned cast turns a negative input into a huge number, so one comparison
            // guards both ends of the array.
            if ((uint32_t)entry.m_Input >= (uint32_t)tnInputTDF::MAX_GAMEPAD_COUNT)
                continue;
            GamepadInput& input = config->m_Inputs[entry.m_Input];
            input.m_Index = (uint16_t)entry.m_Index;
            // Modifier bits only accumulate; the type is replaced.
            input.m_Flags = (uint16_t)((input.m_Flags & ~GAMEPAD_INPUT_TYPE_MASK) | ((uint32_t)entry.m_Type & GAMEPAD_INPUT_TYPE_MASK));
            if (entry.m_Type == tnInputTDF::GAMEPAD_TYPE_HAT)
                input.m_HatMask = (uint16_t)entry.m_HatMask;
            for (uint32_t m = 0; m < entry.m_Mod.m_ArrayCount; ++m)
            {
                switch (entry.m_Mod[m].m_Mod)
                {
                case tnInputTDF::GAMEPAD_MODIFIER_NEGATE: input.m_Flags |= GAMEPAD_INPUT_NEGATE; break;
                case tnInputTDF::GAMEPAD_MODIFIER_SCALE:  input.m_Flags |= GAMEPAD_INPUT_SCALE; break;
                case tnInputTDF::GAMEPAD_MODIFIER_CLAMP:  input.m_Flags |= GAMEPAD_INPUT_CLAMP; break;
                default: break;
                }
            }
        }
    }

    // The dead zone reads and writes the stick axes by index, so a map that
    // puts one beyond the packet is refused.
    static bool StickAxesFit(const GamepadConfig& config, const char* device)
    {
        for (uint32_t input : DEAD_ZONE_INPUTS)
        {
            uint16_t index = config.m_Inputs[input].m_Index;
            // An unmapped stick passes, because ApplyStickDeadZone skips it. Axes of other inputs
            // are not checked here; GetGamepadInputValue bounds them when it reads.
            if (index != GAMEPAD_INPUT_UNMAPPED && index >= tnHID::MAX_GAMEPAD_AXIS_COUNT)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Gamepad map for device '%s' refused: stick axis %u is beyond the %d axes of a gamepad.",
                             device, (uint32_t)index, tnHID::MAX_GAMEPAD_AXIS_COUNT);
                return false;
            }
        }
        return true;
    }

    // Works in two passes: the first counts this platform's maps to size the table, the second
    // builds and stores them. Maps for other platforms are skipped in both.
    void RegisterGamepads(Context* context, const tnInputTDF::GamepadMaps* maps)
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < maps->m_Driver.m_ArrayCount; ++i)
            count += strcmp(maps->m_Driver[i].m_Platform, PLATFORM_NAME) == 0;

        tnHashTable32<GamepadConfig>& configs = context->m_GamepadConfigs;
        // One extra place holds the raw map. With 10 maps the capacity is 11 in 3 buckets; below a
        // capacity of 6 the division gives 0 or 1, and one bucket is used.
        uint32_t capacity = count + 1;
        if (capacity > configs.Capacity())
            configs.SetCapacity(capacity / 3 > 1 ? capacity / 3 : 1, capacity);

        GamepadConfig config;
        InitConfig(&config, UNKNOWN_GAMEPAD_CONFIG_ID, 0.0f);
        configs.Put(UNKNOWN_GAMEPAD_CONFIG_ID, config);

        for (uint32_t i = 0; i < maps->m_Driver.m_ArrayCount; ++i)
        {
            const tnInputTDF::GamepadMap& map = maps->m_Driver[i];
            if (strcmp(map.m_Platform, PLATFORM_NAME) != 0)
                continue;
            uint32_t id = tnHashString32(map.m_Device);
            // The first map of a device wins, whether the earlier one came from this message or a
            // previous call.
            if (configs.Get(id) != 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Gamepad map for device '%s' already registered.",
                             map.m_Device);
                continue;
            }
            BuildConfig(map, id, &config);
            if (StickAxesFit(config, map.m_Device) && !configs.Full())
                configs.Put(id, config);
        }
    }

    // Callers tell the fallback from a real match by its m_DeviceId, as NewGamepadBinding does for
    // its warning.
    const GamepadConfig* GetGamepadConfig(Context* context, uint32_t device_id)
    {
        const GamepadConfig* config = context->m_GamepadConfigs.Get(device_id);
        if (config == 0)
            config = context->m_GamepadConfigs.Get(UNKNOWN_GAMEPAD_CONFIG_ID);
        return config;
    }

    // Converts one raw input to a float. Buttons and hats give 0 or 1, while an axis keeps its
    // range unless modifiers change it. An index beyond the axes reads as 0.
    float GetGamepadInputValue(const tnHID::GamepadPacket* packet, const GamepadInput& input)
    {
        switch (input.m_Flags & GAMEPAD_INPUT_TYPE_MASK)
        {
        case tnInputTDF::GAMEPAD_TYPE_AXIS:
        {
            if (input.m_Index >= tnHID::MAX_GAMEPAD_AXIS_COUNT)
                return 0.0f;
            float v = packet->m_Axis[input.m_Index];
            // The order of the modifiers matters. A raw -0.5 with negate and scale becomes 0.5,
            // then 0.75. With negate and clamp, -0.6 gives 0.6 and 0.6 gives 0, so one half of an
            // axis can serve one direction.
            if (input.m_Flags & GAMEPAD_INPUT_NEGATE)
                v = -v;
            if (input.m_Flags & GAMEPAD_INPUT_SCALE)
                v = (v + 1.0f) * 0.5f;
            if (input.m_Flags & GAMEPAD_INPUT_CLAMP)
                v = v < 0.0f ? 0.0f : fminf(v, 1.0f);
            return v;
        }
        case tnInputTDF::GAMEPAD_TYPE_BUTTON:
            return tnHID::GetGamepadButton(packet, input.m_Index) ? 1.0f : 0.0f;
        case tnInputTDF::GAMEPAD_TYPE_HAT:
        {
            uint8_t hat = 0;
            if (!tnHID::GetGamepadHat(packet, input.m_Index, &hat))
                return 0.0f;
            // One shared bit is enough, so a hat value of 3 satisfies a mask of 1 as well as a
            // mask of 2.
            return (hat & input.m_HatMask) != 0 ? 1.0f : 0.0f;
        }
        default:
            return 0.0f;
        }
    }

    // Tests both axes together as a distance, compared in squares to avoid a root. With a dead
    // zone of 0.25, a stick at (0.1, 0.1) gives 0.02 against 0.0625 and is zeroed. At (0.3, 0.1)
    // the sum is 0.1 and both axes stay as they are, without rescaling.
    static void ApplyStickDeadZone(tnHID::GamepadPacket* packet, float dead_zone, uint16_t h, uint16_t v)
    {
        if (h >= tnHID::MAX_GAMEPAD_AXIS_COUNT || v >= tnHID::MAX_GAMEPAD_AXIS_COUNT)
            return;
        float x = packet->m_Axis[h];
        float y = packet->m_Axis[v];
        if (dead_zone * dead_zone >= x * x + y * y)
        {
            packet->m_Axis[h] = 0.0f;
            packet->m_Axis[v] = 0.0f;
        }
    }

    void ApplyDeadZone(const GamepadConfig& config, tnHID::GamepadPacket* packet)
    {
        const GamepadInput* inputs = config.m_Inputs;
        ApplyStickDeadZone(packet, config.m_DeadZone, inputs[tnInputTDF::GAMEPAD_LSTICK_LEFT].m_Index,
                           inputs[tnInputTDF::GAMEPAD_LSTICK_UP].m_Index);
        ApplyStickDeadZone(packet, config.m_DeadZone, inputs[tnInputTDF::GAMEPAD_RSTICK_LEFT].m_Index,
                           inputs[tnInputTDF::GAMEPAD_RSTICK_UP].m_Index);
    }

    // Returns null when the gamepad or its name is unavailable, or when no map was registered. The
    // caller owns the result and has to add it to the binding's list itself.
    GamepadBinding* NewGamepadBinding(Binding* binding, uint8_t gamepad_index)
    {
        tnHID::Gamepad* gamepad = tnHID::GetGamepad(binding->m_Context->m_HidContext, gamepad_index);
        const char* name = 0;
        if (gamepad == 0 || !tnHID::GetGamepadDeviceName(gamepad, &name))
            return 0;
        const GamepadConfig* config = GetGamepadConfig(binding->m_Context, tnHashString32(name));
        if (config == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "No gamepad map found for gamepad %d (%s). Ignored.",
                         (int)gamepad_index, name);
            return 0;
        }
        if (config->m_DeviceId == UNKNOWN_GAMEPAD_CONFIG_ID)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "No gamepad map found for gamepad %d (%s). The raw gamepad map will be used.",
                         (int)gamepad_index, name);

        // The value initialization zeroes m_Flags, so the first update with the gamepad connected
        // takes the newly connected path, which fills in m_DeviceId.
        GamepadBinding* gamepad_binding = new GamepadBinding();
        gamepad_binding->m_Gamepad = gamepad;
        gamepad_binding->m_Binding = binding;
        gamepad_binding->m_Actions.SetCapacity(ACTION_TABLE_BUCKETS, MAX_ACTION_COUNT);
        // The reset reads m_Binding and fills m_Actions, so both have to be set up before it.
        ResetGamepadBinding(gamepad_binding, gamepad_index);
        return gamepad_binding;
    }

    // Rebuilds the triggers and actions from the parent binding's current gamepad triggers. Old
    // values, flags and repeat timers are dropped, so a reconnected gamepad starts from zero.
    void ResetGamepadBinding(GamepadBinding* gamepad_binding, uint8_t gamepad_index)
    {
        const Binding* binding = gamepad_binding->m_Binding;
        gamepad_binding->m_Index = gamepad_index;

        tnArray<Trigger>& triggers = gamepad_binding->m_Triggers;
        triggers.SetSize(0);
        if (triggers.Capacity() < binding->m_GamepadTriggerCount)
            triggers.SetCapacity(binding->m_GamepadTriggerCount);

        Action action;
        memset(&action, 0, sizeof(action));
        action.m_GamepadIndex = gamepad_index;
        action.m_Flags = ACTION_FLAG_GAMEPAD;
        gamepad_binding->m_Actions.Clear();
        for (uint32_t i = 0; i < binding->m_GamepadTriggerCount; ++i)
        {
            Trigger trigger;
            trigger.m_Input = binding->m_GamepadTriggers[i].m_Input;
            // Storing the hash spares the frame update from hashing strings. Triggers naming the
            // same action share one entry in the table.
            trigger.m_ActionId = tnHashString64(binding->m_GamepadTriggers[i].m_Action);
            triggers.Push(trigger);
            // Put asserts on a full table even for a key it holds.
            if (gamepad_binding->m_Actions.Get(trigger.m_ActionId) == 0)
                gamepad_binding->m_Actions.Put(trigger.m_ActionId, action);
        }
    }

    // Frees the binding alone; the gamepad and parent binding are only pointed to. It does not
    // take the entry out of m_GamepadBindings, which is left to the caller.
    void DeleteGamepadBinding(GamepadBinding* gamepad_binding)
    {
        delete gamepad_binding;
    }

    void OnGamepadConnectivity(uint32_t gamepad_index, bool connected, void* user_data)
    {
        Binding* binding = (Binding*)user_data;
        // Disconnections need no work here, because UpdateGamepad notices them by polling the
        // connection state.
        if (!connected || binding == 0)
            return;
        for (GamepadBinding* gamepad_binding : binding->m_GamepadBindings)
        {
            if (gamepad_binding->m_Index == gamepad_index)
            {
                ResetGamepadBinding(gamepad_binding, (uint8_t)gamepad_index);
                return;
            }
        }
        // Checked before the index is narrowed to uint8_t, which would turn 256 into 0.
        if (gamepad_index >= tnHID::MAX_GAMEPAD_SLOT_COUNT)
            return;
        GamepadBinding* gamepad_binding = NewGamepadBinding(binding, (uint8_t)gamepad_index);
        if (gamepad_binding == 0)
            return;
        // The list is not grown here. When it is full, the new binding is freed again and the
        // gamepad goes without one.
        if (binding->m_GamepadBindings.Full())
            DeleteGamepadBinding(gamepad_binding);
        else
            binding->m_GamepadBindings.Push(gamepad_binding);
    }
}
