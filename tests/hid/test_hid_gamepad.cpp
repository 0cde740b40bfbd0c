// The XInput-style gamepad back end over a fake state source, and the
// conversion of the windowing library's gamepad state into its raw values.
#include <gtest/gtest.h>

#include <string.h>
#include <utility>
#include <vector>
#include <GLFW/glfw3.h>
#include "common/fake_gamepads.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid_gamepad.h"
#include "tlib/core/hash.h"

namespace
{
    // The stick range -32768 to 32767 has no whole number at its centre. Mapping it onto -1 to 1
    // by (0 + 32768) * 2 / 65535 - 1 puts a resting stick at 1/65535, and a raw -1 at the same
    // distance below zero.
    const float REST = 65536.0f / 65535.0f - 1.0f; // about 0.0000153

    // Global because the change callback is a plain function without user data. Each test starts
    // by clearing it.
    std::vector<std::pair<int32_t, bool>> g_Changes;

    void OnChange(int32_t joystick, bool connected)
    {
        g_Changes.push_back(std::make_pair(joystick, connected));
    }

    // The back end is reached through free functions and keeps its callback between calls, so
    // SetUp installs OnChange again for each test. Tests change the fake controllers through
    // m_Pads and then look at what the back end answers.
    class GamepadBackEnd : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            g_Changes.clear();
            tnHID::SetGamepadChangeCallback(OnChange);
        }

        // Plugs controller i in and lets the back end see it without a report.
        void PlugSeen(uint32_t i)
        {
            // Polling all takes the change as already reported, so g_Changes stays empty and a
            // test counts only the changes it makes itself.
            m_Pads.Plug(i);
            tnHID::GamepadPollAll();
        }

        // State(i) gives a reference to a controller's raw values. What a test writes there is
        // seen by the next axis, button or hat read without a poll in between.
        tnTest::FakeGamepads m_Pads;
    };
}

TEST_F(GamepadBackEnd, IndexFourAnswersZeroAndWritesNothing)
{
    // All controllers are plugged in first, so the zeros below come from the index and not from an
    // absent controller.
    for (uint32_t i = 0; i < tnHID::GAMEPAD_CONTROLLER_COUNT; ++i)
        PlugSeen(i);
    const uint32_t params[] = { tnHID::JOYSTICK_PARAM_PRESENT, tnHID::JOYSTICK_PARAM_AXES,
                                tnHID::JOYSTICK_PARAM_BUTTONS, tnHID::JOYSTICK_PARAM_HATS };
    for (uint32_t index : { 4u, 15u })
    {
        SCOPED_TRACE(index);
        for (uint32_t p : params)
            EXPECT_EQ(0, tnHID::GamepadParameter(index, p));
        float axes[8];
        uint8_t bytes[16];
        // The fill pattern marks both buffers, so a write by a call that returns 0 would be seen
        // in the comparison below.
        memset(axes, 0x7f, sizeof(axes));
        memset(bytes, 0x7f, sizeof(bytes));
        EXPECT_EQ(0, tnHID::GamepadAxes(index, axes, 8));
        EXPECT_EQ(0, tnHID::GamepadButtons(index, bytes, 16));
        EXPECT_EQ(0, tnHID::GamepadHats(index, bytes, 16));
        const char* name = "untouched";
        EXPECT_FALSE(tnHID::GamepadName(index, &name));
        EXPECT_STREQ("untouched", name);
        // One reference buffer serves both comparisons, as the eight floats take up more bytes
        // than the 16-byte array.
        uint8_t untouched[sizeof(axes)];
        memset(untouched, 0x7f, sizeof(untouched));
        EXPECT_EQ(0, memcmp(untouched, axes, sizeof(axes)));
        EXPECT_EQ(0, memcmp(untouched, bytes, sizeof(bytes)));
        EXPECT_FALSE(tnHID::GamepadIsPresent(index));
    }
    // Neither the polls nor the PRESENT queries for indices out of range may call the callback.
    EXPECT_TRUE(g_Changes.empty());
}

TEST_F(GamepadBackEnd, APresentControllerReportsItsFixedShapeAndName)
{
    PlugSeen(2);
    EXPECT_EQ(1, tnHID::GamepadParameter(2, tnHID::JOYSTICK_PARAM_PRESENT));
    EXPECT_EQ(6, tnHID::GamepadParameter(2, tnHID::JOYSTICK_PARAM_AXES));
    EXPECT_EQ(16, tnHID::GamepadParameter(2, tnHID::JOYSTICK_PARAM_BUTTONS));
    EXPECT_EQ(1, tnHID::GamepadParameter(2, tnHID::JOYSTICK_PARAM_HATS));
    // This parameter code answers 0 although the controller is present.
    EXPECT_EQ(0, tnHID::GamepadParameter(2, 0x50005));
    const char* name = 0;
    ASSERT_TRUE(tnHID::GamepadName(2, &name));
    EXPECT_STREQ("XBox 360 Controller", name);
    // The hash is pinned as a number beside the string, so a change to the name or to the hash
    // function shows up here.
    EXPECT_EQ(0xABF01B29u, tnHashString32(name));

    // An absent controller answers 0 to every query.
    EXPECT_EQ(0, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_PRESENT));
    // The axis count depends on presence too: it is 6 for a controller that is there and 0
    // otherwise.
    EXPECT_EQ(0, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_AXES));
    float axes[6];
    uint8_t bytes[16];
    EXPECT_EQ(0, tnHID::GamepadAxes(1, axes, 6));
    EXPECT_EQ(0, tnHID::GamepadButtons(1, bytes, 16));
    EXPECT_EQ(0, tnHID::GamepadHats(1, bytes, 1));
    EXPECT_FALSE(tnHID::GamepadName(1, &name));
}

TEST_F(GamepadBackEnd, AxesAtRestReadJustAboveZeroAndFollowTheFormulas)
{
    PlugSeen(0);
    float axes[6];
    ASSERT_EQ(6, tnHID::GamepadAxes(0, axes, 6));
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        // A stick at rest is not exactly zero, so code that tests an axis against 0.0f would take
        // it as moved. The triggers at indices 4 and 5 do rest at zero.
        EXPECT_NE(0.0f, axes[i]);
        EXPECT_NEAR(0.0000153f, axes[i], 0.0000001f);
        EXPECT_EQ(REST, axes[i]);
    }
    EXPECT_EQ(0.0f, axes[4]);
    EXPECT_EQ(0.0f, axes[5]);

    // Stick and trigger values share a row only to save cases. A trigger is divided by 255, so 51
    // gives 0.2, and a stick of -1 gives one 65535th below zero.
    struct Case { int16_t stick; float value; uint8_t trigger; float trigger_value; };
    const Case cases[] = {
        { -32768, -1.0f, 255, 1.0f },
        { 32767, 1.0f, 51, 0.2f },
        { -1, -REST, 0, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stick);
        tnHID::RawGamepadState& s = m_Pads.State(0);
        // All four sticks get the same value here, which checks the formula but not the order; the
        // block after the loop does that.
        s.m_ThumbLX = s.m_ThumbLY = s.m_ThumbRX = s.m_ThumbRY = c.stick;
        s.m_LeftTrigger = s.m_RightTrigger = c.trigger;
        ASSERT_EQ(6, tnHID::GamepadAxes(0, axes, 6));
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(c.value, axes[i]);
        EXPECT_FLOAT_EQ(c.trigger_value, axes[4]);
        EXPECT_FLOAT_EQ(c.trigger_value, axes[5]);
    }

    // The axes come in the order LX, LY, RX, RY, LT, RT.
    tnHID::RawGamepadState& s = m_Pads.State(0);
    // The two values within each pair, LX and LY, RX and RY, LT and RT, differ, so swapping a pair
    // is noticed.
    s.m_ThumbLX = -32768;
    s.m_ThumbLY = 32767;
    s.m_ThumbRX = 0;
    s.m_ThumbRY = -32768;
    s.m_LeftTrigger = 0;
    s.m_RightTrigger = 255;
    ASSERT_EQ(6, tnHID::GamepadAxes(0, axes, 6));
    EXPECT_EQ(-1.0f, axes[0]);
    EXPECT_EQ(1.0f, axes[1]);
    EXPECT_EQ(REST, axes[2]);
    EXPECT_EQ(-1.0f, axes[3]);
    EXPECT_EQ(0.0f, axes[4]);
    EXPECT_EQ(1.0f, axes[5]);
}

TEST_F(GamepadBackEnd, AskingForFewerAxesWritesOnlyThose)
{
    PlugSeen(0);
    // 9 lies outside the range of an axis, so an entry that still holds it was not written.
    float axes[6] = { 9, 9, 9, 9, 9, 9 };
    EXPECT_EQ(4, tnHID::GamepadAxes(0, axes, 4));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(REST, axes[i]);
    EXPECT_EQ(9.0f, axes[4]);
    EXPECT_EQ(9.0f, axes[5]);
    EXPECT_EQ(0, tnHID::GamepadAxes(0, axes, 0));
    float more[8];
    // The result is the smaller of the number asked for and the number that exists: 6 of 8 here,
    // and 16 of 20 or 3 of 3 for the buttons below.
    EXPECT_EQ(6, tnHID::GamepadAxes(0, more, 8));
    uint8_t bytes[20];
    memset(bytes, 9, sizeof(bytes));
    EXPECT_EQ(16, tnHID::GamepadButtons(0, bytes, 20));
    EXPECT_EQ(9, bytes[16]);
    EXPECT_EQ(3, tnHID::GamepadButtons(0, bytes, 3));
}

TEST_F(GamepadBackEnd, TheDPadGivesButtonsAndHatBits)
{
    PlugSeen(1);
    // Hat bits and button numbers run in different orders. The hat has up 1, right 2, down 4 and
    // left 8, so up with right gives 3 and down with left gives 12. The buttons number up, down,
    // left and right from 0 to 3.
    struct Case { uint16_t word; uint8_t hat; std::vector<int> buttons; };
    const Case cases[] = {
        { tnHID::GAMEPAD_BIT_DPAD_UP | tnHID::GAMEPAD_BIT_DPAD_RIGHT, 3, { 0, 3 } },
        { tnHID::GAMEPAD_BIT_DPAD_DOWN | tnHID::GAMEPAD_BIT_DPAD_LEFT, 12, { 1, 2 } },
        { tnHID::GAMEPAD_BIT_DPAD_DOWN, 4, { 1 } },
        { tnHID::GAMEPAD_BIT_A | tnHID::GAMEPAD_BIT_Y | tnHID::GAMEPAD_BIT_START, 0, { 4, 12, 15 } },
        { 0, 0, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        m_Pads.State(1).m_Buttons = c.word;
        uint8_t buttons[16];
        ASSERT_EQ(16, tnHID::GamepadButtons(1, buttons, 16));
        // Starts with every button released, so the loop below also catches a button that is
        // pressed without being listed.
        uint8_t expected[16] = {};
        for (int b : c.buttons)
            expected[b] = 1;
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(expected[b], buttons[b]) << "button " << b;
        uint8_t hat = 0;
        EXPECT_EQ(1, tnHID::GamepadHats(1, &hat, 1));
        EXPECT_EQ(c.hat, hat);
    }
}

TEST_F(GamepadBackEnd, ButtonsTenAndElevenAlwaysReadReleased)
{
    PlugSeen(3);
    // Sets every bit of the raw word, including bits 10 and 11, so those two buttons read 0 only
    // if the back end leaves their bits out.
    m_Pads.State(3).m_Buttons = 0xffff;
    uint8_t buttons[16];
    ASSERT_EQ(16, tnHID::GamepadButtons(3, buttons, 16));
    for (int b = 0; b < 16; ++b)
        EXPECT_EQ(b == 10 || b == 11 ? 0 : 1, buttons[b]) << "button " << b;
}

TEST_F(GamepadBackEnd, APresenceQueryReportsEachChangeOncePollAllReportsNone)
{
    // Plugged in: the next PRESENT query reports it, later ones do not.
    m_Pads.Plug(1);
    // Plugging in calls nothing by itself; a change is noticed only when the back end polls.
    EXPECT_TRUE(g_Changes.empty());
    EXPECT_EQ(1, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_PRESENT));
    EXPECT_EQ(1, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_PRESENT));
    ASSERT_EQ(1u, g_Changes.size());
    EXPECT_EQ(std::make_pair(1, true), g_Changes[0]);
    EXPECT_TRUE(tnHID::GamepadIsPresent(1));

    // Other queries do not poll.
    m_Pads.Unplug(1);
    // The axis count still comes from the presence found by the last poll, so it stays 6 until the
    // PRESENT query below polls again.
    EXPECT_EQ(6, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_AXES));
    EXPECT_EQ(1u, g_Changes.size());
    EXPECT_EQ(0, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_PRESENT));
    ASSERT_EQ(2u, g_Changes.size());
    EXPECT_EQ(std::make_pair(1, false), g_Changes[1]);
    // A present controller whose state cannot be read writes no axis.
    float axes[6];
    EXPECT_EQ(0, tnHID::GamepadAxes(1, axes, 6));

    // A change found by polling all is taken as reported.
    m_Pads.Plug(0);
    m_Pads.Plug(1);
    // Both controllers are taken as reported here, so the PRESENT queries that follow find nothing
    // new and the list stays at two entries.
    tnHID::GamepadPollAll();
    EXPECT_EQ(1, tnHID::GamepadParameter(0, tnHID::JOYSTICK_PARAM_PRESENT));
    EXPECT_EQ(1, tnHID::GamepadParameter(1, tnHID::JOYSTICK_PARAM_PRESENT));
    EXPECT_EQ(2u, g_Changes.size());

    // Re-polling one controller reports like a presence query.
    m_Pads.Unplug(0);
    tnHID::GamepadRepoll(0);
    ASSERT_EQ(3u, g_Changes.size());
    EXPECT_EQ(std::make_pair(0, false), g_Changes[2]);
    EXPECT_FALSE(tnHID::GamepadIsPresent(0));

    // Without a callback the change is still taken as reported.
    tnHID::SetGamepadChangeCallback(0);
    // The query below uses up this change while no callback is set. Installing the callback again
    // must not bring it back, so the list stays at three.
    m_Pads.Plug(0);
    EXPECT_EQ(1, tnHID::GamepadParameter(0, tnHID::JOYSTICK_PARAM_PRESENT));
    tnHID::SetGamepadChangeCallback(OnChange);
    EXPECT_EQ(1, tnHID::GamepadParameter(0, tnHID::JOYSTICK_PARAM_PRESENT));
    EXPECT_EQ(3u, g_Changes.size());
}

TEST(GamepadConversion, WindowingStateBecomesRawControllerValues)
{
    struct Case
    {
        const char* name;
        float axes[6];      // LX, LY (down positive), RX, RY, LT, RT
        int16_t lx, ly, rx, ry;
        uint8_t lt, rt;
    };
    // The windowing library's Y axes point down and the raw ones up, so LY of -1 gives 32767. A
    // trigger runs from -1 to 1, so 0 is half way: 127.5, stored as 128. Input beyond the range is
    // held at its ends, as 2 gives 32767 and -3 on RY's downward scale would give the opposite
    // end.
    const Case cases[] = {
        { "rest", { 0, 0, 0, 0, -1, -1 }, 0, 0, 0, 0, 0, 0 },
        { "extremes", { -1, -1, 1, 1, 1, 1 }, -32768, 32767, 32767, -32768, 255, 255 },
        { "half", { 0.5f, 0.5f, -0.5f, -0.5f, 0, 0 }, 16383, -16384, -16384, 16383, 128, 128 },
        { "beyond", { 2, -3, -2, 3, 4, -4 }, 32767, 32767, -32768, -32768, 255, 0 },
    };
    uint8_t released[tnHID::GLFW_GAMEPAD_BUTTON_COUNT] = {};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnHID::RawGamepadState raw;
        tnHID::ConvertGamepadState(c.axes, released, &raw);
        EXPECT_EQ(c.lx, raw.m_ThumbLX);
        EXPECT_EQ(c.ly, raw.m_ThumbLY);
        EXPECT_EQ(c.rx, raw.m_ThumbRX);
        EXPECT_EQ(c.ry, raw.m_ThumbRY);
        EXPECT_EQ(c.lt, raw.m_LeftTrigger);
        EXPECT_EQ(c.rt, raw.m_RightTrigger);
        EXPECT_EQ(0u, raw.m_Buttons);
    }

    struct ButtonCase { int button; uint16_t bit; };
    // Bits 10 and 11 belong to no button, which is why A starts at bit 12. The guide button has no
    // raw bit and must leave the word at 0.
    const ButtonCase buttons[] = {
        { GLFW_GAMEPAD_BUTTON_DPAD_UP, 1u << 0 }, { GLFW_GAMEPAD_BUTTON_DPAD_DOWN, 1u << 1 },
        { GLFW_GAMEPAD_BUTTON_DPAD_LEFT, 1u << 2 }, { GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, 1u << 3 },
        { GLFW_GAMEPAD_BUTTON_START, 1u << 4 }, { GLFW_GAMEPAD_BUTTON_BACK, 1u << 5 },
        { GLFW_GAMEPAD_BUTTON_LEFT_THUMB, 1u << 6 }, { GLFW_GAMEPAD_BUTTON_RIGHT_THUMB, 1u << 7 },
        { GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, 1u << 8 }, { GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, 1u << 9 },
        { GLFW_GAMEPAD_BUTTON_A, 1u << 12 }, { GLFW_GAMEPAD_BUTTON_B, 1u << 13 },
        { GLFW_GAMEPAD_BUTTON_X, 1u << 14 }, { GLFW_GAMEPAD_BUTTON_Y, 1u << 15 },
        { GLFW_GAMEPAD_BUTTON_GUIDE, 0 },
    };
    // The triggers rest at -1, since 0 would mean half pressed.
    const float rest[6] = { 0, 0, 0, 0, -1, -1 };
    for (const ButtonCase& b : buttons)
    {
        SCOPED_TRACE(b.button);
        uint8_t state[tnHID::GLFW_GAMEPAD_BUTTON_COUNT] = {};
        // Only one button is pressed per case and the whole word is compared, so a button that
        // sets a second bit fails.
        state[b.button] = GLFW_PRESS;
        tnHID::RawGamepadState raw;
        tnHID::ConvertGamepadState(rest, state, &raw);
        EXPECT_EQ(b.bit, raw.m_Buttons);
    }
}
