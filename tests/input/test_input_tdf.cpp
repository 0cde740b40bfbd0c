// The input schema: its messages are registered, its enums keep their
// values, and files encoded by protoc load and drive a binding.
#include <string>
#include <vector>
#include "input/input_test_util.h"
#include "tdf/tdf.h"

using namespace tnInputTDF;

namespace
{
    // Loads a fixture file; the message is freed with tnTDF::FreeLoadedMessage.
    template <typename T>
    T* LoadFixture(const char* name)
    {
        std::string path = std::string(TN_INPUT_FIXTURES) + "/" + name;
        // Starts as null so that callers can test the result. The check below has to be an EXPECT,
        // since gtest's ASSERT macros return without a value and cannot be used in a function that
        // returns one.
        void* message = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), T::m_TDFDescriptor, &message));
        // The cast holds because the same T chose the descriptor the file was decoded with.
        return (T*)message;
    }

    class InputFiles : public tnTest::InputFixture
    {
    };
}

TEST(InputSchema, EveryMessageIsRegisteredBeforeMain)
{
    const char* names[] = { "gamepad_modifier_t", "gamepad_map_entry", "gamepad_map", "gamepad_maps", "key_trigger",
                            "mouse_trigger", "gamepad_trigger", "touch_trigger", "text_trigger", "input_binding" };
    // The registry has to be built before descriptors can be looked up by name.
    tnTDF::BuildDescriptorRegistry();
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const tnTDF::MessageDesc* desc = tnTDF::FindDescriptorByName(name);
        // An ASSERT, because the next check reads through the pointer.
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(tnHashString64(name), desc->m_NameHash);
    }
    // The lookup must give the very descriptor the message type points to, not an equal copy.
    EXPECT_EQ(tnTDF::FindDescriptorByName("input_binding"), InputBinding::m_TDFDescriptor);
    EXPECT_EQ(tnTDF::FindDescriptorByName("gamepad_maps"), GamepadMaps::m_TDFDescriptor);
}

TEST(InputSchema, EnumsNumberTheirValuesInOrderFromZero)
{
    // Pins a name to its number. A value inserted or removed earlier in the enum shifts those
    // after it and makes a later anchor fail.
    struct Anchor { const char* name; int value; };
    struct Case { const tnTDF::EnumDesc* desc; int count; std::vector<Anchor> anchors; };
    // The count includes the closing MAX entry where there is one: Key has 126 values, of which
    // MAX_KEY_COUNT is number 125. GamepadType has no such entry. Encoded files store enum values
    // as numbers, so renumbering would change what existing files mean.
    const Case cases[] = {
        { &Key_DESCRIPTOR, 126, { { "KEY_SPACE", 0 }, { "KEY_DOLLAR", 4 }, { "KEY_AMPERSAND", 5 }, { "KEY_0", 15 },
                                  { "KEY_AT", 31 }, { "KEY_A", 32 }, { "KEY_Z", 57 }, { "KEY_BACKQUOTE", 63 },
                                  { "KEY_LBRACE", 64 }, { "KEY_TILDE", 67 }, { "KEY_ESC", 68 }, { "KEY_F12", 80 },
                                  { "KEY_UP", 81 }, { "KEY_KP_0", 100 }, { "KEY_KP_NUM_LOCK", 117 },
                                  { "KEY_MENU", 123 }, { "KEY_BACK", 124 }, { "MAX_KEY_COUNT", 125 } } },
        { &Mouse_DESCRIPTOR, 14, { { "MOUSE_WHEEL_UP", 0 }, { "MOUSE_WHEEL_DOWN", 1 }, { "MOUSE_BUTTON_LEFT", 2 },
                                   { "MOUSE_BUTTON_MIDDLE", 3 }, { "MOUSE_BUTTON_RIGHT", 4 }, { "MOUSE_BUTTON_1", 5 },
                                   { "MOUSE_BUTTON_8", 12 }, { "MAX_MOUSE_COUNT", 13 } } },
        { &Gamepad_DESCRIPTOR, 29, { { "GAMEPAD_LSTICK_LEFT", 0 }, { "GAMEPAD_LSTICK_UP", 3 }, { "GAMEPAD_LTRIGGER", 5 },
                                     { "GAMEPAD_LPAD_UP", 10 }, { "GAMEPAD_RSTICK_LEFT", 11 }, { "GAMEPAD_RTRIGGER", 16 },
                                     { "GAMEPAD_RPAD_UP", 21 }, { "GAMEPAD_START", 22 }, { "GAMEPAD_GUIDE", 24 },
                                     { "GAMEPAD_CONNECTED", 25 }, { "GAMEPAD_RAW", 27 }, { "MAX_GAMEPAD_COUNT", 28 } } },
        { &Touch_DESCRIPTOR, 2, { { "TOUCH_MULTI", 0 }, { "MAX_TOUCH_COUNT", 1 } } },
        { &Text_DESCRIPTOR, 3, { { "TEXT", 0 }, { "MARKED_TEXT", 1 }, { "MAX_TEXT_COUNT", 2 } } },
        { &GamepadType_DESCRIPTOR, 3, { { "GAMEPAD_TYPE_AXIS", 0 }, { "GAMEPAD_TYPE_BUTTON", 1 }, { "GAMEPAD_TYPE_HAT", 2 } } },
        { &GamepadModifier_DESCRIPTOR, 4, { { "GAMEPAD_MODIFIER_NEGATE", 0 }, { "GAMEPAD_MODIFIER_SCALE", 1 },
                                            { "GAMEPAD_MODIFIER_CLAMP", 2 }, { "MAX_GAMEPAD_MODIFIER_COUNT", 3 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.desc->m_Name);
        // Has to stop the test on a mismatch, because the loops below index the value array up to
        // this count.
        ASSERT_EQ(c.count, c.desc->m_EnumValueCount);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(i, c.desc->m_EnumValues[i].m_Value);
        // May use the value as an array index because the loop above has checked that the two
        // agree.
        for (const Anchor& a : c.anchors)
            EXPECT_STREQ(a.name, c.desc->m_EnumValues[a.value].m_Name);
    }
}

TEST_F(InputFiles, EncodedFilesLoadAndDriveABinding)
{
    GamepadMaps* maps = LoadFixture<GamepadMaps>("default.gamepadsc");
    InputBinding* message = LoadFixture<InputBinding>("game.input_bindingc");
    ASSERT_NE(nullptr, maps);
    ASSERT_NE(nullptr, message);
    // These checks look at the decoded messages alone, so a fault in loading shows up before the
    // context and binding are involved.
    ASSERT_EQ(2u, maps->m_Driver.m_ArrayCount);
    EXPECT_EQ(2u, maps->m_Driver[0].m_Map[0].m_Mod.m_ArrayCount);
    EXPECT_EQ(1u, maps->m_Driver[0].m_Map[4].m_HatMask);
    EXPECT_EQ(MARKED_TEXT, message->m_TextTrigger[1].m_Input);

    tnInput::RegisterGamepads(m_Input, maps);
    tnInput::SetBinding(m_Binding, message);
    // Both messages are freed before anything else is checked. What follows therefore works on
    // what the context and binding have copied, and a pointer kept into either message would
    // dangle.
    tnTDF::FreeLoadedMessage(maps);
    tnTDF::FreeLoadedMessage(message);

    // The context keeps its own copy of the desktop map.
    const tnInput::GamepadConfig* config = tnInput::GetGamepadConfig(m_Input, tnHashString32("XBox 360 Controller"));
    EXPECT_EQ(0.2f, config->m_DeadZone);
    // The axis type has value 0 and adds no bit, so the flags of an axis equal its modifiers.
    EXPECT_EQ(tnInput::GAMEPAD_INPUT_NEGATE | tnInput::GAMEPAD_INPUT_CLAMP,
              config->m_Inputs[GAMEPAD_LSTICK_LEFT].m_Flags);
    // The raw map and one device map. The file holds two, so the one for another platform has been
    // skipped.
    EXPECT_EQ(2u, m_Input->m_GamepadConfigs.Size());

    // Key, mouse, touch and text triggers make the binding's actions; the
    // binding keeps the gamepad trigger texts, not the message.
    EXPECT_EQ(9u, m_Binding->m_Actions.Size());
    // Gamepad triggers are not among the nine actions. They are kept as triggers, from which each
    // connecting pad gets actions of its own.
    EXPECT_EQ(3u, m_Binding->m_GamepadTriggerCount);
    EXPECT_STREQ("connected", m_Binding->m_GamepadTriggers[2].m_Action);

    ConnectKeyboardAndMouse();
    SetKey(tnHID::KEY_ESC, true);
    m_Pads.Plug(0);
    // Full left is -1 on the axis. The map negates and clamps it, so "left" reads 1.
    m_Pads.State(0).m_ThumbLX = -32768;
    m_Pads.State(0).m_Buttons = tnHID::GAMEPAD_BIT_A;
    // One frame is enough for the key, the connection and the pad's first values; the presses and
    // the connected flag all show in it.
    Frame();
    EXPECT_TRUE(tnInput::Pressed(m_Binding, tnHashString64("quit")));
    tnInput::GamepadBinding* pad = GamepadBindingOf(0);
    ASSERT_NE(nullptr, pad);
    EXPECT_EQ(1.0f, tnInput::GetValue(pad, tnHashString64("left")));
    EXPECT_TRUE(tnInput::Pressed(pad, tnHashString64("jump")));
    EXPECT_TRUE(tnTest::HasFlag(FindGamepad(0, "connected"), tnInput::ACTION_FLAG_GAMEPAD_CONNECTED));
}
