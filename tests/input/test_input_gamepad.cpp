// Gamepad maps and configs, input values with modifiers, the radial dead
// zone, and gamepad bindings across connections.
#include <cmath>
#include <string>
#include "common/log_capture.h"
#include "input/input_test_util.h"

using namespace tnInputTDF;

namespace
{
    // Adds nothing to InputFixture but a suite name of its own. The context, binding and pads come
    // from the base, and gtest builds a new fixture object for each test, so a test that needs
    // maps registers them itself.
    class GamepadTest : public tnTest::InputFixture
    {
    };

    // Type and modifiers share the one flags field. The cast is needed because | yields an int,
    // which braces refuse to narrow to uint16_t.
    tnInput::GamepadInput Axis(uint16_t index, uint16_t flags)
    {
        tnInput::GamepadInput input = { index, 0, (uint16_t)(GAMEPAD_TYPE_AXIS | flags) };
        return input;
    }

    // Starts from zeros so that a test sets just the controls it is about, while the others read
    // as centred or released.
    tnHID::GamepadPacket Packet()
    {
        tnHID::GamepadPacket packet;
        memset(&packet, 0, sizeof(packet));
        return packet;
    }

    // The id under which the map of "XBox 360 Controller" is found. Other devices are looked up
    // with tnHashString32 of their name; as this one is a literal, lookups through it fail if the
    // way ids are derived changes.
    const uint32_t CONTROLLER_ID = 0xABF01B29u;
}

TEST_F(GamepadTest, WithoutMapsForThisPlatformOnlyTheRawMapIsRegistered)
{
    // Before the first registration there is no raw map to fall back on either, so the lookup
    // gives null.
    EXPECT_EQ(nullptr, tnInput::GetGamepadConfig(m_Input, CONTROLLER_ID));

    tnTest::MapsMessage maps;
    // Neither map may be taken: one names another platform, the other spells this one "Windows",
    // and the platform has to match "windows" exactly, case included.
    maps.Map("XBox 360 Controller", "linux", 0.3f).Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 4);
    maps.Map("Other Pad", "Windows", 0.1f);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    EXPECT_EQ(1u, m_Input->m_GamepadConfigs.Size());

    // Once maps have been registered, an id without a map of its own gets the raw config. Callers
    // tell the two apart by m_DeviceId, not by a null check.
    const tnInput::GamepadConfig* config = tnInput::GetGamepadConfig(m_Input, CONTROLLER_ID);
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(tnInput::UNKNOWN_GAMEPAD_CONFIG_ID, config->m_DeviceId);
    EXPECT_EQ(tnHashString32("UNKNOWN_GAMEPAD_CONFIG_ID"), tnInput::UNKNOWN_GAMEPAD_CONFIG_ID);
    EXPECT_EQ(0.0f, config->m_DeadZone);
    // With each input unmapped, a trigger such as GAMEPAD_START reads 0 through this config; just
    // the raw packet is of use.
    for (const tnInput::GamepadInput& input : config->m_Inputs)
        EXPECT_EQ(tnInput::GAMEPAD_INPUT_UNMAPPED, input.m_Index);
}

TEST_F(GamepadTest, TheFirstMapOfADeviceWins)
{
    // The capture has to exist before RegisterGamepads runs, or the warning would go by unseen.
    tnTest::LogCapture log;
    tnTest::MapsMessage maps;
    maps.Map("XBox 360 Controller", "windows", 0.25f).Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 4);
    // The duplicate differs in dead zone and button, so the checks below would notice if it
    // replaced the first map or merged into it. The map after it shows that a duplicate does not
    // end the registration.
    maps.Map("XBox 360 Controller", "windows", 0.5f).Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 9);
    maps.Map("Other Pad", "windows", 0.1f);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    EXPECT_EQ(1u, log.CountLine("WARNING:INPUT: Gamepad map for device 'XBox 360 Controller' already registered."));

    const tnInput::GamepadConfig* config = tnInput::GetGamepadConfig(m_Input, CONTROLLER_ID);
    EXPECT_EQ(CONTROLLER_ID, config->m_DeviceId);
    EXPECT_EQ(0.25f, config->m_DeadZone);
    EXPECT_EQ(4, config->m_Inputs[GAMEPAD_START].m_Index);
    EXPECT_EQ(0.1f, tnInput::GetGamepadConfig(m_Input, tnHashString32("Other Pad"))->m_DeadZone);
    // The raw map and two device maps.
    EXPECT_EQ(3u, m_Input->m_GamepadConfigs.Size());
}

TEST_F(GamepadTest, EntriesSetIndexTypeAndHatMaskWhileModifiersAccumulate)
{
    tnTest::MapsMessage maps;
    // Two entries for one input are applied in order: the second replaces index and type, while
    // modifiers are added to those already set. The last entry names MAX_GAMEPAD_COUNT, which is
    // one past the last real input, and must not disturb the others.
    maps.Map("Pad", "windows", 0.0f)
        .Entry(GAMEPAD_LTRIGGER, GAMEPAD_TYPE_AXIS, 4, { GAMEPAD_MODIFIER_NEGATE })
        .Entry(GAMEPAD_LTRIGGER, GAMEPAD_TYPE_HAT, 0x10002, { GAMEPAD_MODIFIER_CLAMP }, 6)
        .Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 7, {}, 3)
        .Entry(MAX_GAMEPAD_COUNT, GAMEPAD_TYPE_BUTTON, 1);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    const tnInput::GamepadConfig* config = tnInput::GetGamepadConfig(m_Input, tnHashString32("Pad"));
    const tnInput::GamepadInput& trigger = config->m_Inputs[GAMEPAD_LTRIGGER];
    EXPECT_EQ(2, trigger.m_Index); // the low 16 bits
    EXPECT_EQ(6, trigger.m_HatMask);
    // The hat type and CLAMP come from the second entry, NEGATE is left over from the first.
    EXPECT_EQ(GAMEPAD_TYPE_HAT | tnInput::GAMEPAD_INPUT_NEGATE | tnInput::GAMEPAD_INPUT_CLAMP, trigger.m_Flags);
    const tnInput::GamepadInput& start = config->m_Inputs[GAMEPAD_START];
    EXPECT_EQ(7, start.m_Index);
    EXPECT_EQ(0, start.m_HatMask); // only hats take a mask
    EXPECT_EQ(GAMEPAD_TYPE_BUTTON, start.m_Flags);
}

TEST(GamepadInputValue, AxisModifiersNegateScaleAndClamp)
{
    using tnInput::GAMEPAD_INPUT_NEGATE;
    using tnInput::GAMEPAD_INPUT_SCALE;
    using tnInput::GAMEPAD_INPUT_CLAMP;
    struct Case { uint16_t flags; float raw; float value; };
    // The modifiers run in a fixed order: negate, then scale from -1..1 to 0..1, then clamp to
    // 0..1. Raw -3 becomes 3, then (3 + 1) / 2 = 2, then 1. Raw 3 becomes -3, then -1, then 0;
    // clamping before scaling would give 0.5 instead.
    const Case cases[] = {
        { 0, -0.5f, -0.5f },
        { GAMEPAD_INPUT_NEGATE, -0.5f, 0.5f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE, -1.0f, 1.0f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE, 1.0f, 0.0f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE, 0.0f, 0.5f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE | GAMEPAD_INPUT_CLAMP, -3.0f, 1.0f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE | GAMEPAD_INPUT_CLAMP, 3.0f, 0.0f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_SCALE | GAMEPAD_INPUT_CLAMP, -1.0f, 1.0f },
        { GAMEPAD_INPUT_CLAMP, -0.5f, 0.0f },
        { GAMEPAD_INPUT_CLAMP, 1.5f, 1.0f },
        { GAMEPAD_INPUT_NEGATE | GAMEPAD_INPUT_CLAMP, -0.25f, 0.25f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.raw);
        tnHID::GamepadPacket packet = Packet();
        // A single axis away from index 0 is set, so a read that ignored the index would find 0.
        packet.m_Axis[7] = c.raw;
        // Exact comparison works here because the inputs and results are halves, quarters and
        // whole numbers, which a float holds without rounding.
        EXPECT_EQ(c.value, tnInput::GetGamepadInputValue(&packet, Axis(7, c.flags)));
    }
}

TEST(GamepadInputValue, HatsButtonsAndOutOfRangeIndices)
{
    tnHID::GamepadPacket packet = Packet();
    // Reads hat 1 through mask 4.
    tnInput::GamepadInput hat = { 1, 4, GAMEPAD_TYPE_HAT };
    struct HatCase { uint8_t value; float expected; };
    // A hat reads 1 as soon as it shares a bit with the mask, and the result is 1, not the masked
    // bits. 5 (4 + 1), 6 (4 + 2) and 12 (8 + 4) contain bit 4, so diagonals count as well; 1, 2
    // and 8 do not.
    const HatCase hats[] = { { 4, 1 }, { 5, 1 }, { 6, 1 }, { 12, 1 }, { 1, 0 }, { 2, 0 }, { 8, 0 }, { 0, 0 } };
    for (const HatCase& c : hats)
    {
        // Without the cast a uint8_t would be printed as a character.
        SCOPED_TRACE((int)c.value);
        packet.m_Hat[1] = c.value;
        EXPECT_EQ(c.expected, tnInput::GetGamepadInputValue(&packet, hat));
    }

    // Button 31 is the top bit of the first word. The 1u keeps the shift unsigned, and button 30
    // next to it must stay 0.
    packet.m_Buttons[0] = 1u << 31;
    tnInput::GamepadInput button = { 31, 0, GAMEPAD_TYPE_BUTTON };
    EXPECT_EQ(1.0f, tnInput::GetGamepadInputValue(&packet, button));
    button.m_Index = 30;
    EXPECT_EQ(0.0f, tnInput::GetGamepadInputValue(&packet, button));

    // With each bit set, an index that got past the range check could not read 0: buttons and hats
    // would give 1, and a float of all ones is NaN, which equals nothing.
    memset(&packet, 0xff, sizeof(packet));
    // Index 32 is the first beyond the axes and the first beyond the buttons. The last entry has a
    // valid index but type 3, which is none of axis, button and hat.
    const tnInput::GamepadInput beyond[] = {
        { 32, 0, GAMEPAD_TYPE_AXIS }, { 32, 0, GAMEPAD_TYPE_BUTTON }, { 63, 0, GAMEPAD_TYPE_BUTTON },
        { 4, 0xff, GAMEPAD_TYPE_HAT }, { 0, 0xff, 3 },
    };
    for (const tnInput::GamepadInput& input : beyond)
    {
        SCOPED_TRACE(testing::Message() << input.m_Index << " " << input.m_Flags);
        EXPECT_EQ(0.0f, tnInput::GetGamepadInputValue(&packet, input));
    }
}

TEST_F(GamepadTest, TheRadialDeadZoneZeroesAStickInsideIt)
{
    RegisterControllerMap(0.2f);
    const tnInput::GamepadConfig& config = *tnInput::GetGamepadConfig(m_Input, CONTROLLER_ID);
    const int left_inputs[] = { GAMEPAD_LSTICK_LEFT, GAMEPAD_LSTICK_RIGHT, GAMEPAD_LSTICK_DOWN, GAMEPAD_LSTICK_UP };

    struct Case { float x, y; bool zeroed; };
    // The length of the stick decides, not the single axis. (0.1, 0.15) has length 0.18 and is
    // zeroed; (0.15, -0.15) has 0.21 and is kept although both axes are below 0.2. A length of
    // exactly 0.2 still counts as inside.
    const Case cases[] = { { 0.1f, 0.15f, true }, { 0.1f, 0.2f, false }, { 0.0f, -0.2f, true }, { -0.19f, 0.0f, true },
                           { 0.15f, -0.15f, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        tnHID::GamepadPacket packet = Packet();
        packet.m_Axis[0] = c.x;
        packet.m_Axis[1] = c.y;
        packet.m_Axis[2] = 0.05f; // the right stick is judged on its own
        packet.m_Axis[3] = 0.9f;
        tnInput::ApplyDeadZone(config, &packet);
        // A stick outside the zone keeps its values as they are; they are not rescaled to start
        // from 0 at the edge.
        EXPECT_EQ(c.zeroed ? 0.0f : c.x, packet.m_Axis[0]);
        EXPECT_EQ(c.zeroed ? 0.0f : c.y, packet.m_Axis[1]);
        EXPECT_EQ(0.05f, packet.m_Axis[2]);
        EXPECT_EQ(0.9f, packet.m_Axis[3]);
        for (int input : left_inputs)
        {
            // The four directions read the two axes through the map, so a zeroed stick has to give
            // 0 in each of them.
            float v = tnInput::GetGamepadInputValue(&packet, config.m_Inputs[input]);
            EXPECT_TRUE(!c.zeroed || v == 0.0f) << "input " << input << " reads " << v;
        }
        if (!c.zeroed)
        {
            // Up and right are clamped, so the opposite movement reads 0: for (0.15, -0.15) right
            // gives 0.15 and up gives 0.
            EXPECT_EQ(c.y > 0 ? c.y : 0.0f, tnInput::GetGamepadInputValue(&packet, config.m_Inputs[GAMEPAD_LSTICK_UP]));
            EXPECT_EQ(c.x > 0 ? c.x : 0.0f, tnInput::GetGamepadInputValue(&packet, config.m_Inputs[GAMEPAD_LSTICK_RIGHT]));
        }
    }

    // Without a dead zone only a stick exactly at 0 is zeroed.
    tnInput::GamepadConfig no_zone = config;
    // Changes a copy, as config refers to the one held by the context.
    no_zone.m_DeadZone = 0.0f;
    tnHID::GamepadPacket packet = Packet();
    packet.m_Axis[0] = -0.0f;
    packet.m_Axis[2] = 0.0000153f;
    tnInput::ApplyDeadZone(no_zone, &packet);
    EXPECT_EQ(0.0f, packet.m_Axis[0]);
    // -0.0f equals 0.0f, so the comparison above cannot tell whether the axis was rewritten; the
    // sign bit can.
    EXPECT_FALSE(std::signbit(packet.m_Axis[0]));
    EXPECT_EQ(0.0000153f, packet.m_Axis[2]);
}

TEST_F(GamepadTest, AMapPuttingAStickAxisBeyondThePacketIsRefused)
{
    tnTest::LogCapture log;
    struct Case { int input; uint32_t index; bool refused; };
    // Refusal depends on the input as well as the index. The left and up inputs of a stick need an
    // axis below 32, with 31 the last one allowed, while LSTICK_RIGHT and START may carry 40.
    const Case cases[] = {
        { GAMEPAD_LSTICK_LEFT, 32, true }, { GAMEPAD_LSTICK_UP, 40, true }, { GAMEPAD_RSTICK_LEFT, 0xfffe, true },
        { GAMEPAD_RSTICK_UP, 31, false }, { GAMEPAD_LSTICK_RIGHT, 40, false }, { GAMEPAD_START, 40, false },
    };
    tnTest::MapsMessage maps;
    // The input number makes the device name, so inputs in the table must differ; a repeated one
    // would meet the rule that the first map wins.
    for (const Case& c : cases)
        maps.Map(("Pad " + std::to_string(c.input)).c_str(), "windows", 0.5f).Entry(c.input, GAMEPAD_TYPE_AXIS, c.index);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::string device = "Pad " + std::to_string(c.input);
        const tnInput::GamepadConfig* config = tnInput::GetGamepadConfig(m_Input, tnHashString32(device.c_str()));
        // A refused map is not stored, so its device gets the raw config.
        EXPECT_EQ(c.refused, config->m_DeviceId == tnInput::UNKNOWN_GAMEPAD_CONFIG_ID);
        std::string line = "WARNING:INPUT: Gamepad map for device '" + device + "' refused: stick axis "
                         + std::to_string(c.index) + " is beyond the 32 axes of a gamepad.";
        EXPECT_EQ(c.refused ? 1u : 0u, log.CountLine(line));
    }

    // A later map of a refused device is taken.
    tnTest::MapsMessage again;
    // "Pad 0" is the LSTICK_LEFT device refused above, since that input is 0. It is refused once
    // more here, then accepted within the same message.
    again.Map("Pad 0", "windows", 0.5f).Entry(GAMEPAD_LSTICK_LEFT, GAMEPAD_TYPE_AXIS, 33);
    again.Map("Pad 0", "windows", 0.5f).Entry(GAMEPAD_LSTICK_LEFT, GAMEPAD_TYPE_AXIS, 3);
    tnInput::RegisterGamepads(m_Input, again.Get());
    EXPECT_EQ(3, tnInput::GetGamepadConfig(m_Input, tnHashString32("Pad 0"))->m_Inputs[GAMEPAD_LSTICK_LEFT].m_Index);
}

TEST_F(GamepadTest, WithoutMapsAConnectingPadIsIgnored)
{
    tnTest::LogCapture log;
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_CONNECTED, "connected");
    // No maps are registered at all, so even the raw map is absent. This is what separates the
    // case from a pad that is merely unmapped.
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(2);
    Frame();
    // The connected trigger does not help: without a config the pad gets no binding, so there is
    // no action to carry the event.
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());
    EXPECT_EQ(1u, log.CountLine("WARNING:INPUT: No gamepad map found for gamepad 2 (XBox 360 Controller). Ignored."));
}

TEST_F(GamepadTest, AnUnmappedDeviceUsesTheRawMap)
{
    tnTest::MapsMessage maps;
    // A map for some other device is enough, since registering maps also brings in the raw one.
    maps.Map("Other Pad", "windows", 0.1f).Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 4);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_CONNECTED, "connected").Gamepad(GAMEPAD_RAW, "raw").Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, message.Get());

    tnTest::LogCapture log;
    m_Pads.Plug(1);
    m_Pads.State(1).m_Buttons = tnHID::GAMEPAD_BIT_START;
    Frame();
    EXPECT_EQ(1u, log.CountLine(
        "WARNING:INPUT: No gamepad map found for gamepad 1 (XBox 360 Controller). The raw gamepad map will be used."));
    ASSERT_NE(nullptr, GamepadBindingOf(1));
    EXPECT_TRUE(tnTest::HasFlag(FindGamepad(1, "connected"), tnInput::ACTION_FLAG_GAMEPAD_CONNECTED));
    const tnInput::Action* raw = FindGamepad(1, "raw");
    EXPECT_TRUE(tnTest::HasFlag(raw, tnInput::ACTION_FLAG_GAMEPAD_PACKET));
    // The raw action shows the held Start button as button 4, while the "start" action stays at 0
    // because the raw map leaves its input unmapped.
    EXPECT_TRUE(tnHID::GetGamepadButton(&raw->m_GamepadPacket, 4));
    EXPECT_EQ(0.0f, FindGamepad(1, "start")->m_Value);
}

TEST_F(GamepadTest, ReconnectingKeepsTheGamepadBindingAndResetsItsActions)
{
    RegisterControllerMap();
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_START, "start").Gamepad(GAMEPAD_LTRIGGER, "brake");
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(3);
    m_Pads.State(3).m_Buttons = tnHID::GAMEPAD_BIT_START;
    m_Pads.State(3).m_LeftTrigger = 255;
    Frame();
    // Kept to check below that the reconnected pad gets this same object and not a new one.
    tnInput::GamepadBinding* pad = GamepadBindingOf(3);
    ASSERT_NE(nullptr, pad);
    EXPECT_EQ(1.0f, FindGamepad(3, "start")->m_Value);
    EXPECT_EQ(1.0f, FindGamepad(3, "brake")->m_Value);

    m_Pads.Unplug(3);
    Frame();
    m_Pads.Plug(3);
    // Runs the device update alone, not a whole Frame, so the actions can be seen as the
    // reconnection left them, before UpdateBinding reads the pad again.
    tnHID::UpdateGamepads(m_HID);
    ASSERT_EQ(1u, m_Binding->m_GamepadBindings.Size());
    EXPECT_EQ(pad, GamepadBindingOf(3));
    for (const char* name : { "start", "brake" })
    {
        SCOPED_TRACE(name);
        const tnInput::Action* action = FindGamepad(3, name);
        EXPECT_EQ(0.0f, action->m_Value);
        EXPECT_EQ(0.0f, action->m_PrevValue);
        EXPECT_EQ(3u, action->m_GamepadIndex);
        // The whole field is compared: the gamepad flag survives the reset, and flags such as
        // pressed must be gone.
        EXPECT_EQ(tnInput::ACTION_FLAG_GAMEPAD, action->m_Flags);
    }
    // The next update reads the held button again as a fresh press.
    tnInput::UpdateBinding(m_Binding, 0.016f);
    // Needs the previous value to be back at 0. With the old 1 kept, the button held throughout
    // would not count as a new press.
    EXPECT_TRUE(tnInput::Pressed(pad, tnHashString64("start")));
}

TEST_F(GamepadTest, APadWithoutAnyRegisteredMapIsWarnedOnceAndNotRead)
{
    tnTest::MapsMessage maps;
    AddControllerMap(maps, 0.2f);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(0);
    Frame();
    // The pad has to be bound while maps exist, because one that connects without them is ignored.
    ASSERT_NE(nullptr, GamepadBindingOf(0));

    // The context loses every map: the binding warns once per connection.
    m_Input->m_GamepadConfigs.Clear();
    tnTest::LogCapture log;
    m_Pads.State(0).m_Buttons = tnHID::GAMEPAD_BIT_START;
    // The second frame shows that the warning is not repeated for as long as the pad stays
    // connected.
    Frame();
    Frame();
    EXPECT_EQ(1u, log.CountLine("WARNING:INPUT: No gamepad map registered for gamepad 0, not used."));
    EXPECT_EQ(0.0f, FindGamepad(0, "start")->m_Value);
}
