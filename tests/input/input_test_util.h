// Input tests: messages built in code, and a fixture that stands in for the
// HID back end (keyboard and mouse written directly, gamepads through the
// fake state source and the native gamepad refresh).
#ifndef TN_TESTS_INPUT_INPUT_TEST_UTIL_H
#define TN_TESTS_INPUT_INPUT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>
#include "common/fake_gamepads.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid.h"
#include "hid/hid_private.h"
#include "input/input.h"
#include "input/input_private.h"
#include "input/input_tdf.h"

namespace tnTest
{
    // An input_binding message whose texts and arrays this object owns.
    class BindingMessage
    {
    public:
        // Zeroed so that a kind of trigger the test never adds stays an empty field. The adders
        // collect triggers in the vectors, and Get links those into the message.
        BindingMessage() { memset(&m_Message, 0, sizeof(m_Message)); }

        // The input is a plain int so that tests can also pass values outside the enum, such as
        // 1000. Returning the object lets calls be chained.
        BindingMessage& Key(int input, const char* action) { Add(m_Keys, input, action); return *this; }
        BindingMessage& Mouse(int input, const char* action) { Add(m_Mouse, input, action); return *this; }
        BindingMessage& Gamepad(int input, const char* action) { Add(m_Gamepad, input, action); return *this; }
        BindingMessage& Touch(int input, const char* action) { Add(m_Touch, input, action); return *this; }
        BindingMessage& Text(int input, const char* action) { Add(m_Text, input, action); return *this; }

        // The pointers are set here and not while adding, because a growing vector moves its
        // elements. The result points into this object, so it must not be used after a further add
        // or after the object is gone.
        const tnInputTDF::InputBinding* Get()
        {
            Point(m_Message.m_KeyTrigger, m_Keys);
            Point(m_Message.m_MouseTrigger, m_Mouse);
            Point(m_Message.m_GamepadTrigger, m_Gamepad);
            Point(m_Message.m_TouchTrigger, m_Touch);
            Point(m_Message.m_TextTrigger, m_Text);
            return &m_Message;
        }

    private:
        template <typename T>
        void Add(std::vector<T>& list, int input, const char* action)
        {
            // The text is copied, so a caller may pass the c_str() of a temporary string.
            m_Names.push_back(action);
            T trigger;
            memset(&trigger, 0, sizeof(trigger));
            // Each trigger type has its own enum for the input, so the cast takes its type from
            // the field.
            trigger.m_Input = (decltype(trigger.m_Input))input;
            trigger.m_Action = m_Names.back().c_str();
            list.push_back(trigger);
        }

        template <typename T>
        static void Point(tnTDF::RepeatedField<T>& field, std::vector<T>& list)
        {
            // An empty list becomes a null pointer with count 0.
            field.m_Data = list.empty() ? 0 : list.data();
            field.m_ArrayCount = (uint32_t)list.size();
        }

        tnInputTDF::InputBinding                 m_Message;
        std::vector<tnInputTDF::KeyTrigger>      m_Keys;
        std::vector<tnInputTDF::MouseTrigger>    m_Mouse;
        std::vector<tnInputTDF::GamepadTrigger>  m_Gamepad;
        std::vector<tnInputTDF::TouchTrigger>    m_Touch;
        std::vector<tnInputTDF::TextTrigger>     m_Text;
        // A deque, because push_back leaves its existing strings in place. In a vector they would
        // move, and the c_str() pointers already stored in triggers could dangle.
        std::deque<std::string>                  m_Names;
    };

    // A gamepad_maps message built map by map.
    class MapsMessage
    {
    public:
        // Map and Entry only collect data; Get turns it into the message's linked arrays.
        MapsMessage() { memset(&m_Message, 0, sizeof(m_Message)); }

        // Starts a new map, which the following Entry calls fill until the next Map.
        MapsMessage& Map(const char* device, const char* platform, float dead_zone)
        {
            m_Texts.push_back(device);
            m_Texts.push_back(platform);
            m_Maps.push_back(MapData());
            // Both texts were just pushed, so the device is the last but one and the platform the
            // last.
            m_Maps.back().m_Device = (m_Texts.end() - 2)->c_str();
            m_Maps.back().m_Platform = m_Texts.back().c_str();
            m_Maps.back().m_DeadZone = dead_zone;
            return *this;
        }

        // An entry of the last map.
        MapsMessage& Entry(int input, int type, uint32_t index, std::vector<int> mods = {}, uint32_t hat_mask = 0)
        {
            EntryData entry;
            entry.m_Input = input;
            entry.m_Type = type;
            entry.m_Index = index;
            entry.m_HatMask = hat_mask;
            for (int mod : mods)
            {
                // The message holds modifiers as small structs and not as bare enum values, so
                // each one is wrapped.
                tnInputTDF::GamepadModifierT m;
                m.m_Mod = (tnInputTDF::GamepadModifier)mod;
                entry.m_Mods.push_back(m);
            }
            // Needs an earlier Map call, since back() on an empty list is undefined.
            m_Maps.back().m_Entries.push_back(entry);
            return *this;
        }

        // Builds everything anew, so it can be called again after more maps are added. That call
        // invalidates what the previous one returned.
        const tnInputTDF::GamepadMaps* Get()
        {
            m_Built.clear();
            m_BuiltEntries.clear();
            for (MapData& map : m_Maps)
            {
                m_BuiltEntries.push_back(std::vector<tnInputTDF::GamepadMapEntry>());
                // Must be a reference: the built entry points into e.m_Mods, and a copy would be
                // gone after this pass of the loop.
                for (EntryData& e : map.m_Entries)
                {
                    tnInputTDF::GamepadMapEntry entry;
                    memset(&entry, 0, sizeof(entry));
                    entry.m_Input = (tnInputTDF::Gamepad)e.m_Input;
                    entry.m_Type = (tnInputTDF::GamepadType)e.m_Type;
                    entry.m_Index = e.m_Index;
                    entry.m_HatMask = e.m_HatMask;
                    entry.m_Mod.m_Data = e.m_Mods.empty() ? 0 : e.m_Mods.data();
                    entry.m_Mod.m_ArrayCount = (uint32_t)e.m_Mods.size();
                    m_BuiltEntries.back().push_back(entry);
                }
                tnInputTDF::GamepadMap built;
                memset(&built, 0, sizeof(built));
                built.m_Device = map.m_Device;
                built.m_Platform = map.m_Platform;
                built.m_DeadZone = map.m_DeadZone;
                // Taken only once all entries are in, because each push_back may move the array.
                built.m_Map.m_Data = m_BuiltEntries.back().empty() ? 0 : m_BuiltEntries.back().data();
                built.m_Map.m_ArrayCount = (uint32_t)m_BuiltEntries.back().size();
                m_Built.push_back(built);
            }
            // The same rule for the maps: linked after the last one is pushed.
            m_Message.m_Driver.m_Data = m_Built.empty() ? 0 : m_Built.data();
            m_Message.m_Driver.m_ArrayCount = (uint32_t)m_Built.size();
            return &m_Message;
        }

    private:
        struct EntryData
        {
            int m_Input, m_Type;
            uint32_t m_Index, m_HatMask;
            std::vector<tnInputTDF::GamepadModifierT> m_Mods;
        };
        struct MapData
        {
            // This and the platform point into m_Texts, which owns the characters.
            const char* m_Device;
            const char* m_Platform;
            float m_DeadZone;
            std::vector<EntryData> m_Entries;
        };

        tnInputTDF::GamepadMaps                              m_Message;
        std::deque<MapData>                                  m_Maps;
        std::deque<std::string>                              m_Texts;
        std::vector<tnInputTDF::GamepadMap>                  m_Built;
        // One entry array per map, kept here because the built maps only point to them.
        std::deque<std::vector<tnInputTDF::GamepadMapEntry>> m_BuiltEntries;
    };

    // The stick, trigger and face-button map of the controller, as a
    // gamepads file of the desktop would give it.
    inline void AddControllerMap(MapsMessage& maps, float dead_zone)
    {
        using namespace tnInputTDF;
        // One stick axis feeds two inputs, one for each direction. Axis 0 negated and clamped is
        // left, and clamped alone is right; on axis 1 the negated half is down.
        const int NEG = GAMEPAD_MODIFIER_NEGATE, CLAMP = GAMEPAD_MODIFIER_CLAMP;
        // The device name must equal the one the fake pads report. The hat entries share hat 0 and
        // differ by one bit each: 1 up, 2 right, 4 down, 8 left.
        maps.Map("XBox 360 Controller", "windows", dead_zone)
            .Entry(GAMEPAD_LSTICK_LEFT, GAMEPAD_TYPE_AXIS, 0, { NEG, CLAMP })
            .Entry(GAMEPAD_LSTICK_RIGHT, GAMEPAD_TYPE_AXIS, 0, { CLAMP })
            .Entry(GAMEPAD_LSTICK_DOWN, GAMEPAD_TYPE_AXIS, 1, { NEG, CLAMP })
            .Entry(GAMEPAD_LSTICK_UP, GAMEPAD_TYPE_AXIS, 1, { CLAMP })
            .Entry(GAMEPAD_RSTICK_LEFT, GAMEPAD_TYPE_AXIS, 2, { NEG, CLAMP })
            .Entry(GAMEPAD_RSTICK_RIGHT, GAMEPAD_TYPE_AXIS, 2, { CLAMP })
            .Entry(GAMEPAD_RSTICK_DOWN, GAMEPAD_TYPE_AXIS, 3, { NEG, CLAMP })
            .Entry(GAMEPAD_RSTICK_UP, GAMEPAD_TYPE_AXIS, 3, { CLAMP })
            .Entry(GAMEPAD_LTRIGGER, GAMEPAD_TYPE_AXIS, 4)
            .Entry(GAMEPAD_RTRIGGER, GAMEPAD_TYPE_AXIS, 5)
            .Entry(GAMEPAD_LPAD_UP, GAMEPAD_TYPE_HAT, 0, {}, 1)
            .Entry(GAMEPAD_LPAD_RIGHT, GAMEPAD_TYPE_HAT, 0, {}, 2)
            .Entry(GAMEPAD_LPAD_DOWN, GAMEPAD_TYPE_HAT, 0, {}, 4)
            .Entry(GAMEPAD_LPAD_LEFT, GAMEPAD_TYPE_HAT, 0, {}, 8)
            .Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 4)
            .Entry(GAMEPAD_RPAD_DOWN, GAMEPAD_TYPE_BUTTON, 12);
    }

    // Joins a HID context, an input context and one binding without starting the window system. A
    // test writes keys and buttons into the HID packets or plugs in fake pads, calls Frame, and
    // reads the resulting actions straight from the binding.
    class InputFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            tnHID::NewContextParams hid_params;
            hid_params.m_GamepadConnectivityCallback = tnInput::OnGamepadConnectivity;
            m_HID = tnHID::NewContext(hid_params);
            // The change callback set next receives only an index and a flag, so the context has
            // to be attached for a report to reach it.
            tnHID::AttachContext(m_HID);
            tnHID::SetGamepadChangeCallback(tnHID::GamepadCallback);

            tnInput::NewContextParams params;
            params.m_HidContext = m_HID;
            // At the default step of 1/60, the delay lasts 30 frames and the interval 12.
            params.m_RepeatDelay = 0.5f;
            params.m_RepeatInterval = 0.2f;
            m_Input = tnInput::NewContext(params);
            m_Binding = tnInput::NewBinding(m_Input);
        }

        void TearDown() override
        {
            // Taken down in reverse order. Deleting a binding also clears it as receiver in the
            // HID context, so that context must still exist.
            tnInput::DeleteBinding(m_Binding);
            tnInput::DeleteContext(m_Input);
            tnHID::Final(m_HID);
            tnHID::DeleteContext(m_HID);
        }

        // The message dies with this call, so nothing may keep pointers into it.
        void RegisterControllerMap(float dead_zone = 0.2f)
        {
            MapsMessage maps;
            AddControllerMap(maps, dead_zone);
            tnInput::RegisterGamepads(m_Input, maps.Get());
        }

        // Init never runs here, so the connected bits are set by hand.
        void ConnectKeyboardAndMouse()
        {
            m_HID->m_Keyboard.m_Status |= tnHID::CONNECTED_BIT;
            m_HID->m_Mouse.m_Status |= tnHID::CONNECTED_BIT;
        }

        // Frame does not refresh the keyboard, so a key stays down until the test releases it.
        void SetKey(uint32_t key, bool pressed) { tnHID::SetKey(&m_HID->m_Keyboard.m_Packet, key, pressed); }
        tnHID::MousePacket& Mouse() { return m_HID->m_Mouse.m_Packet; }

        // The HID gamepad refresh, then the binding update.
        void Frame(float dt = 1.0f / 60.0f)
        {
            // Comes first so that a pad found now already has its binding and current values when
            // the actions are computed.
            tnHID::UpdateGamepads(m_HID);
            tnInput::UpdateBinding(m_Binding, dt);
        }

        // Returns null for an unknown action, which lets tests tell a missing action from one
        // whose value is 0.
        const tnInput::Action* Find(tnInput::Binding* binding, const char* action)
        {
            return binding->m_Actions.Get(tnHashString64(action));
        }
        const tnInput::Action* Find(const char* action) { return Find(m_Binding, action); }
        // The pointer action is stored under key 0 and not under a hashed name.
        const tnInput::Action* Pointer() { return m_Binding->m_Actions.Get(0); }

        // Searched by pad index because the position says nothing: a lone pad 1 sits at position
        // 0.
        tnInput::GamepadBinding* GamepadBindingOf(uint32_t index)
        {
            for (tnInput::GamepadBinding* gamepad_binding : m_Binding->m_GamepadBindings)
                if (gamepad_binding->m_Index == index)
                    return gamepad_binding;
            return 0;
        }

        // Each pad has its own action table, apart from the binding's. Null means that either the
        // pad or the action is missing.
        const tnInput::Action* FindGamepad(uint32_t index, const char* action)
        {
            tnInput::GamepadBinding* gamepad_binding = GamepadBindingOf(index);
            return gamepad_binding ? gamepad_binding->m_Actions.Get(tnHashString64(action)) : 0;
        }

        FakeGamepads      m_Pads;
        tnHID::Context*   m_HID;
        tnInput::Context* m_Input;
        tnInput::Binding* m_Binding;
    };

    // A missing action counts as having no flag, so a false result alone does not prove that the
    // action exists.
    inline bool HasFlag(const tnInput::Action* action, uint32_t flag)
    {
        return action != 0 && (action->m_Flags & flag) != 0;
    }
}

#endif
