// tnInput::UpdateBinding and tnInput::ForEachActive over 256 actions and 16
// gamepad bindings, against a bare loop over the same packets and the same
// threshold. Allocations during the measured loop are counted.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "hid/glfw/hid_native_private.h"
#include "hid/hid.h"
#include "hid/hid_private.h"
#include "input/input.h"
#include "input/input_private.h"

// Every allocation of the process goes through these while benchmarks run.
extern "C"
{
    // These are glibc's own entry points. The replacements below have to forward to them, since a
    // call to malloc from within malloc would recurse without end.
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void  __libc_free(void*);
}
// The count only grows, and free leaves it alone. A stretch of code is measured by the difference
// of two readings, so memory taken and returned within it still shows up.
static uint64_t g_Allocations = 0;
extern "C" void* malloc(size_t n) { ++g_Allocations; return __libc_malloc(n); }
extern "C" void* calloc(size_t n, size_t s) { ++g_Allocations; return __libc_calloc(n, s); }
extern "C" void* realloc(void* p, size_t n) { ++g_Allocations; return __libc_realloc(p, n); }
extern "C" void free(void* p) { __libc_free(p); }

namespace
{
    using namespace tnInputTDF;

    // Pointer and key triggers make up the binding's own actions, 255 + 1 = 256. The gamepad
    // actions live in the 16 gamepad bindings instead.
    const uint32_t KEY_TRIGGERS = 255; // with the pointer action: 256 actions
    const uint32_t PADS = 16;

    // m_Type decides what m_Index means: an axis, a button or a hat number. m_HatMask is used for
    // hats only and is 0 elsewhere.
    struct PadInput { uint32_t m_Input; uint16_t m_Index; uint16_t m_Type; uint16_t m_HatMask; };
    // The gamepad triggers and how the controller map reads them.
    const PadInput PAD_INPUTS[] = {
        { GAMEPAD_LSTICK_LEFT, 0, GAMEPAD_TYPE_AXIS, 0 }, { GAMEPAD_LSTICK_RIGHT, 0, GAMEPAD_TYPE_AXIS, 0 },
        { GAMEPAD_LSTICK_DOWN, 1, GAMEPAD_TYPE_AXIS, 0 }, { GAMEPAD_LSTICK_UP, 1, GAMEPAD_TYPE_AXIS, 0 },
        { GAMEPAD_RSTICK_LEFT, 2, GAMEPAD_TYPE_AXIS, 0 }, { GAMEPAD_RSTICK_RIGHT, 2, GAMEPAD_TYPE_AXIS, 0 },
        { GAMEPAD_RSTICK_DOWN, 3, GAMEPAD_TYPE_AXIS, 0 }, { GAMEPAD_RSTICK_UP, 3, GAMEPAD_TYPE_AXIS, 0 },
        { GAMEPAD_LTRIGGER, 4, GAMEPAD_TYPE_AXIS, 0 }, { GAMEPAD_RTRIGGER, 5, GAMEPAD_TYPE_AXIS, 0 },
        { GAMEPAD_LPAD_UP, 0, GAMEPAD_TYPE_HAT, 1 }, { GAMEPAD_LPAD_DOWN, 0, GAMEPAD_TYPE_HAT, 4 },
        { GAMEPAD_RPAD_DOWN, 12, GAMEPAD_TYPE_BUTTON, 0 }, { GAMEPAD_RPAD_RIGHT, 13, GAMEPAD_TYPE_BUTTON, 0 },
        { GAMEPAD_START, 4, GAMEPAD_TYPE_BUTTON, 0 }, { GAMEPAD_BACK, 5, GAMEPAD_TYPE_BUTTON, 0 },
    };
    // The table has 16 rows. Both the registered map and the bare loop take their size from here,
    // so a new row reaches both.
    const uint32_t PAD_TRIGGERS = sizeof(PAD_INPUTS) / sizeof(PAD_INPUTS[0]);

    // Every pad reports the same name, the one that RegisterMap() puts in m_Device. The two texts
    // have to be changed together.
    bool NameOf(uint32_t, const char** name)
    {
        *name = "XBox 360 Controller";
        return true;
    }
    // The stubs report no axes, buttons or hats. The pad state in this benchmark comes from
    // SetDevices(), which writes the packets directly.
    int32_t Zero(uint32_t, uint32_t) { return 0; }
    int32_t ZeroAxes(uint32_t, float*, int32_t) { return 0; }
    int32_t ZeroBytes(uint32_t, uint8_t*, int32_t) { return 0; }
    const tnHID::JoystickOps NAMED_PADS = { Zero, ZeroAxes, ZeroBytes, ZeroBytes, NameOf };

    // Devices in a state that changes every frame: keys and buttons toggle,
    // sticks move.
    void SetDevices(tnHID::Context* hid, uint32_t frame)
    {
        // A key is down in one frame out of three: key 0 in frames 0, 3 and 6, key 1 in frames 2,
        // 5 and 8. Both presses and releases therefore occur in every frame.
        for (uint32_t k = 0; k < tnHID::KEY_CODE_COUNT; ++k)
            tnHID::SetKey(&hid->m_Keyboard.m_Packet, k, ((k + frame) % 3) == 0);
        for (uint32_t p = 0; p < PADS; ++p)
        {
            tnHID::GamepadPacket& packet = hid->m_Gamepads[p].m_Packet;
            // The remainder 0 to 20 becomes -1.0 to 1.0 in steps of 0.1. Pad 0's axis 0 is -1.0 in
            // frame 0, 0.0 in frame 10 and 1.0 in frame 20, then jumps back. The cast to int comes
            // before the subtraction, which would wrap in unsigned arithmetic.
            for (uint32_t a = 0; a < 6; ++a)
                packet.m_Axis[a] = (float)((int)((frame + p + a) % 21) - 10) / 10.0f;
            // 0x3030 sets bits 4, 5, 12 and 13, the four buttons of PAD_INPUTS. 0x1000 keeps only
            // bit 12, so button 12 stays held while the other three toggle each frame.
            packet.m_Buttons[0] = (frame & 1) ? 0x3030u : 0x1000u;
            // The hat runs through all 16 bit patterns. Mask 1 matches in odd frames, mask 4 in
            // frames 4 to 7 and 12 to 15.
            packet.m_Hat[0] = (uint8_t)(frame % 16);
        }
    }

    struct Fixture
    {
        Fixture()
        {
            m_HID = tnHID::NewContext(tnHID::NewContextParams());
            // The table is registered by address for the whole process, so it has to outlive the
            // fixture, and the destructor takes it out again.
            tnHID::SetJoystickOps(&NAMED_PADS);
            // The devices are marked connected by hand, as the fixture runs no tnHID::Init or
            // tnHID::Update. A pad's status is its index combined with the connected bit.
            m_HID->m_Keyboard.m_Status |= tnHID::CONNECTED_BIT;
            for (uint32_t p = 0; p < PADS; ++p)
                m_HID->m_Gamepads[p].m_Status = p | tnHID::CONNECTED_BIT;

            tnInput::NewContextParams params;
            params.m_HidContext = m_HID;
            params.m_RepeatDelay = 0.5f;
            params.m_RepeatInterval = 0.2f;
            m_Input = tnInput::NewContext(params);
            RegisterMap();
            m_Binding = tnInput::NewBinding(m_Input);
            // This fills m_Binding and so has to follow NewBinding.
            SetTriggers();
        }

        // The input context was given the HID context, so the binding and the input context go
        // first and the HID context last.
        ~Fixture()
        {
            tnInput::DeleteBinding(m_Binding);
            tnInput::DeleteContext(m_Input);
            tnHID::SetJoystickOps(0);
            tnHID::DeleteContext(m_HID);
        }

        // The message points at the local vector and the local map, so its pointers are valid only
        // until this method returns.
        void RegisterMap()
        {
            std::vector<GamepadMapEntry> entries(PAD_TRIGGERS);
            for (uint32_t i = 0; i < PAD_TRIGGERS; ++i)
            {
                // Zeroing first gives the fields that are not set below a defined value.
                memset(&entries[i], 0, sizeof(entries[i]));
                entries[i].m_Input = (Gamepad)PAD_INPUTS[i].m_Input;
                entries[i].m_Type = (GamepadType)PAD_INPUTS[i].m_Type;
                entries[i].m_Index = PAD_INPUTS[i].m_Index;
                entries[i].m_HatMask = PAD_INPUTS[i].m_HatMask;
            }
            GamepadMap map;
            memset(&map, 0, sizeof(map));
            map.m_Device = "XBox 360 Controller";
            map.m_Platform = "windows";
            map.m_DeadZone = 0.2f;
            map.m_Map.m_Data = entries.data();
            map.m_Map.m_ArrayCount = PAD_TRIGGERS;
            GamepadMaps maps;
            maps.m_Driver.m_Data = &map;
            maps.m_Driver.m_ArrayCount = 1;
            tnInput::RegisterGamepads(m_Input, &maps);
        }

        void SetTriggers()
        {
            // All 271 names are made before any c_str() is taken. Appending later could move the
            // strings, and short ones keep their characters inside the object, so pointers taken
            // earlier would dangle.
            std::vector<std::string> names;
            for (uint32_t i = 0; i < KEY_TRIGGERS + PAD_TRIGGERS; ++i)
                names.push_back("action_" + std::to_string(i));
            std::vector<KeyTrigger> keys(KEY_TRIGGERS);
            for (uint32_t i = 0; i < KEY_TRIGGERS; ++i)
            {
                // The modulo keeps the input within the enum. Should there be fewer keys than
                // triggers, some keys drive several actions, which stay distinct by name.
                keys[i].m_Input = (Key)(i % MAX_KEY_COUNT);
                keys[i].m_Action = names[i].c_str();
            }
            std::vector<GamepadTrigger> pads(PAD_TRIGGERS);
            for (uint32_t i = 0; i < PAD_TRIGGERS; ++i)
            {
                pads[i].m_Input = (Gamepad)PAD_INPUTS[i].m_Input;
                // The names of the gamepad actions follow those of the keys, so the first one is
                // "action_255".
                pads[i].m_Action = names[KEY_TRIGGERS + i].c_str();
            }
            InputBinding message;
            memset(&message, 0, sizeof(message));
            message.m_KeyTrigger.m_Data = keys.data();
            message.m_KeyTrigger.m_ArrayCount = KEY_TRIGGERS;
            message.m_GamepadTrigger.m_Data = pads.data();
            message.m_GamepadTrigger.m_ArrayCount = PAD_TRIGGERS;
            tnInput::SetBinding(m_Binding, &message);
        }

        tnHID::Context*   m_HID;
        tnInput::Context* m_Input;
        tnInput::Binding* m_Binding;
    };

    // user_data is the benchmark's running total, which adds up over all frames.
    void CountActive(tnHash64, const tnInput::Action*, void* user_data)
    {
        ++*(uint32_t*)user_data;
    }

    void BM_UpdateBindingAndForEachActive(benchmark::State& state)
    {
        Fixture f;
        // A name clash or an unrecognised pad would shrink the workload unnoticed, so the sizes
        // are checked before anything is timed.
        if (f.m_Binding->m_Actions.Size() != KEY_TRIGGERS + 1 || f.m_Binding->m_GamepadBindings.Size() != PADS)
        {
            state.SkipWithError("the binding does not hold 256 actions and 16 gamepad bindings");
            return;
        }
        uint32_t frame = 0;
        uint32_t active = 0;
        // One update runs before the count is read, so allocations made only on first use are not
        // held against the loop. The measured frames then start at 1.
        SetDevices(f.m_HID, frame);
        tnInput::UpdateBinding(f.m_Binding, 1.0f / 60.0f);
        uint64_t allocations = g_Allocations;
        for (auto _ : state)
        {
            SetDevices(f.m_HID, ++frame);
            tnInput::UpdateBinding(f.m_Binding, 1.0f / 60.0f);
            tnInput::ForEachActive(f.m_Binding, CountActive, &active);
        }
        // The difference is taken at once, because adding an entry to state.counters allocates
        // too.
        allocations = g_Allocations - allocations;
        benchmark::DoNotOptimize(active);
        state.counters["allocations"] = (double)allocations;
        if (allocations != 0)
            state.SkipWithError("the update allocated");
    }
    BENCHMARK(BM_UpdateBindingAndForEachActive);

    // The same work with nothing but arrays: the keys and gamepad inputs read
    // from the same packets, one value per action against the same threshold.
    struct BareAction { float m_Value; float m_Prev; float m_Timer; uint32_t m_Flags; };

    void BM_BareLoopOverThePackets(benchmark::State& state)
    {
        Fixture f;
        // The key codes are looked up before the loop. A negative one means there is no code, and
        // its action stays at 0.
        int32_t codes[KEY_TRIGGERS];
        for (uint32_t i = 0; i < KEY_TRIGGERS; ++i)
            codes[i] = tnInput::GetKeyCode(i % MAX_KEY_COUNT);
        // Each pad has its own 16 actions, which makes 255 + 16 * 16 = 511.
        std::vector<BareAction> actions(KEY_TRIGGERS + PADS * PAD_TRIGGERS);
        memset(actions.data(), 0, actions.size() * sizeof(BareAction));
        const float threshold = 0.9f, dt = 1.0f / 60.0f;
        uint32_t frame = 0;
        uint32_t active = 0;
        for (auto _ : state)
        {
            SetDevices(f.m_HID, ++frame);
            for (BareAction& a : actions)
            {
                // The old value has to be saved before the reset, since the press and release
                // tests below compare the two.
                a.m_Prev = a.m_Value;
                a.m_Value = 0.0f;
            }
            tnHID::KeyboardPacket keys;
            tnHID::GetKeyboardPacket(tnHID::GetKeyboard(f.m_HID, 0), &keys);
            for (uint32_t i = 0; i < KEY_TRIGGERS; ++i)
                actions[i].m_Value = codes[i] >= 0 && tnHID::GetKey(&keys, (uint32_t)codes[i]) ? 1.0f : 0.0f;
            for (uint32_t p = 0; p < PADS; ++p)
            {
                tnHID::GamepadPacket packet;
                tnHID::GetGamepadPacket(tnHID::GetGamepad(f.m_HID, (uint8_t)p), &packet);
                for (uint32_t t = 0; t < PAD_TRIGGERS; ++t)
                {
                    const PadInput& in = PAD_INPUTS[t];
                    float v = 0.0f;
                    // The raw axis value is taken, without dead zone or direction, so the left and
                    // right triggers of a stick read the same number.
                    if (in.m_Type == GAMEPAD_TYPE_AXIS)
                        v = packet.m_Axis[in.m_Index];
                    else if (in.m_Type == GAMEPAD_TYPE_BUTTON)
                        v = tnHID::GetGamepadButton(&packet, in.m_Index) ? 1.0f : 0.0f;
                    else
                        v = (packet.m_Hat[in.m_Index] & in.m_HatMask) ? 1.0f : 0.0f;
                    // The layout is keys first, then 16 slots per pad: trigger 2 of pad 1 lands at
                    // 255 + 16 + 2 = 273.
                    actions[KEY_TRIGGERS + p * PAD_TRIGGERS + t].m_Value = v;
                }
            }
            for (BareAction& a : actions)
            {
                // A press is the frame in which the value reaches the threshold: an axis going
                // from 0.8 to 0.9 counts, one going on to 1.0 does not. A release is the reverse
                // crossing, so the two cannot both be true.
                bool pressed = a.m_Prev < threshold && a.m_Value >= threshold;
                bool released = a.m_Prev >= threshold && a.m_Value < threshold;
                a.m_Flags = (pressed ? 1u : 0u) | (released ? 2u : 0u);
                // Negative axis values skip the timer but still count as active below.
                if (a.m_Value > 0.0f)
                {
                    // A press loads the 0.5 s delay, and later frames count it down. Button 12,
                    // held throughout, runs out after about 30 frames and then about every 12.
                    // Adding 0.2 instead of assigning it keeps the overshoot, so the rate does not
                    // drift.
                    a.m_Timer = pressed ? 0.5f : a.m_Timer - dt;
                    if (!pressed && a.m_Timer <= 0.0f)
                        a.m_Timer += 0.2f;
                }
                // In the frame of a release the value may already be 0. The flag still makes the
                // action count once more.
                if (a.m_Value != 0.0f || a.m_Flags)
                    ++active;
            }
        }
        benchmark::DoNotOptimize(active);
    }
    BENCHMARK(BM_BareLoopOverThePackets);
}
