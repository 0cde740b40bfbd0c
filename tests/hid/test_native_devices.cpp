// The native back end's gamepad, touch and acceleration refresh and its
// keyboard requests, driven without a window.
#include <gtest/gtest.h>

#include <string.h>
#include "common/fake_gamepads.h"
#include "common/log_capture.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid.h"
#include "hid/hid_private.h"

namespace
{
    // Drives the native gamepad, touch and acceleration refresh on a context that never goes
    // through Init, so no window is needed. A gamepad test plugs a fake pad or installs its own
    // joystick functions, runs UpdateGamepads and then reads the slot's packet.
    class NativeDevices : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Context = tnHID::NewContext(tnHID::NewContextParams());
            // Numbers the slots by hand, since Init is not called: slot i then holds i in its
            // status and counts as not connected.
            tnHID::ResetGamepadSlots(m_Context);
        }
        void TearDown() override
        {
            // The joystick functions are set without a context, so a table left in place would
            // outlive this test and feed the next one.
            tnHID::SetJoystickOps(0);
            tnHID::DeleteContext(m_Context);
        }

        tnHID::Context*      m_Context;
        // Built before SetUp and destroyed after TearDown, so the fake pads cover the whole life
        // of the context.
        tnTest::FakeGamepads m_Pads;
    };

    // A joystick with more of everything than a packet holds.
    int32_t BigParameter(uint32_t joystick, uint32_t parameter)
    {
        // Every other joystick answers 0 to each question, so it counts as absent; the test checks
        // slot 4 for that.
        if (joystick != 5)
            return 0;
        switch (parameter)
        {
        case tnHID::JOYSTICK_PARAM_PRESENT: return 1;
        // 40 axes, 40 buttons and 6 hats exceed the packet's 32, 32 and 4.
        case tnHID::JOYSTICK_PARAM_AXES:    return 40;
        case tnHID::JOYSTICK_PARAM_BUTTONS: return 40;
        case tnHID::JOYSTICK_PARAM_HATS:    return 6;
        default:                            return 0;
        }
    }
    // The sizes the refresh asks for. They show that the limit is applied before the call and not
    // only to the stored result.
    int32_t g_AskedAxes, g_AskedButtons, g_AskedHats;
    int32_t BigAxes(uint32_t, float* axes, int32_t n)
    {
        g_AskedAxes = n;
        // Fills as much as it is asked for, so the caller must never pass an n larger than its
        // buffer.
        for (int32_t i = 0; i < n; ++i)
            axes[i] = 0.5f;
        return n;
    }
    int32_t BigButtons(uint32_t, uint8_t* buttons, int32_t n)
    {
        g_AskedButtons = n;
        for (int32_t i = 0; i < n; ++i)
            buttons[i] = 1;
        return n;
    }
    int32_t BigHats(uint32_t, uint8_t* hats, int32_t n)
    {
        g_AskedHats = n;
        // The bit is added to what the buffer holds, so the expected value 8 appears only if the
        // caller cleared it first: a leftover 1 would give 9.
        for (int32_t i = 0; i < n; ++i)
            hats[i] |= 8;
        // Differs from n on purpose of the check below: the slot must still report 4 hats, the
        // limited device count, and not this return value.
        return 1;
    }
    bool BigName(uint32_t, const char** name)
    {
        *name = "big";
        return true;
    }
    // Filled by position, so the order must follow the fields of JoystickOps.
    const tnHID::JoystickOps BIG_OPS = { BigParameter, BigAxes, BigButtons, BigHats, BigName };
}

TEST_F(NativeDevices, ADeviceWithTooManyButtonsAndHatsIsStoredWithThePacketLimits)
{
    tnHID::SetJoystickOps(&BIG_OPS);
    tnHID::UpdateGamepads(m_Context);
    tnHID::Gamepad* pad = tnHID::GetGamepad(m_Context, 5);
    EXPECT_TRUE(tnHID::IsGamepadConnected(pad));
    EXPECT_EQ(32u, tnHID::GetGamepadButtonCount(pad));
    EXPECT_EQ(4u, tnHID::GetGamepadHatCount(pad));
    EXPECT_EQ(32u, tnHID::GetGamepadAxisCount(pad));
    EXPECT_EQ(32, g_AskedButtons);
    EXPECT_EQ(4, g_AskedHats);
    EXPECT_EQ(32, g_AskedAxes);

    tnHID::GamepadPacket packet;
    ASSERT_TRUE(tnHID::GetGamepadPacket(pad, &packet));
    // 32 pressed buttons fill the first word exactly. The second word would change if a 33rd
    // button were stored.
    EXPECT_EQ(0xffffffffu, packet.m_Buttons[0]);
    EXPECT_EQ(0u, packet.m_Buttons[1]);
    for (uint8_t hat : packet.m_Hat)
        EXPECT_EQ(8, hat);
    // The last axis slot, which shows that the array is filled to its end.
    EXPECT_EQ(0.5f, packet.m_Axis[31]);
    const char* name = 0;
    ASSERT_TRUE(tnHID::GetGamepadDeviceName(pad, &name));
    EXPECT_STREQ("big", name);
    EXPECT_FALSE(tnHID::IsGamepadConnected(tnHID::GetGamepad(m_Context, 4)));
}

TEST_F(NativeDevices, AGamepadPluggedInBetweenUpdatesIsFlaggedByTheUpdateItself)
{
    tnHID::UpdateGamepads(m_Context);
    tnHID::Gamepad* pad = tnHID::GetGamepad(m_Context, 1);
    EXPECT_FALSE(tnHID::IsGamepadConnected(pad));

    // Seen by a poll of all controllers, as a device-change message does:
    // the back end raises no report, yet the slot gets its event.
    bool reported = false;
    // The lambda captures nothing, so it can reach the local flag only through a static pointer.
    static bool* s_Reported;
    s_Reported = &reported;
    tnHID::SetGamepadChangeCallback([](int32_t, bool) { *s_Reported = true; });
    m_Pads.Plug(1);
    // The poll notices the pad before the update does, without raising a report. The update must
    // therefore find the change on its own.
    tnHID::GamepadPollAll();
    tnHID::UpdateGamepads(m_Context);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(tnHID::IsGamepadConnected(pad));
    // Four stick axes and two triggers make six; the D-pad is the single hat.
    EXPECT_EQ(6u, tnHID::GetGamepadAxisCount(pad));
    EXPECT_EQ(16u, tnHID::GetGamepadButtonCount(pad));
    EXPECT_EQ(1u, tnHID::GetGamepadHatCount(pad));
    tnHID::GamepadPacket packet;
    ASSERT_TRUE(tnHID::GetGamepadPacket(pad, &packet));
    // This flag is an event for one update, while IsGamepadConnected tells the lasting state. The
    // next update must clear the flag although the pad is still there.
    EXPECT_TRUE(packet.m_GamepadConnected);

    // Staying present raises the event no more.
    tnHID::UpdateGamepads(m_Context);
    ASSERT_TRUE(tnHID::GetGamepadPacket(pad, &packet));
    EXPECT_FALSE(packet.m_GamepadConnected);
}

TEST_F(NativeDevices, AGamepadUnpluggedKeepsItsLastValues)
{
    m_Pads.Plug(0);
    tnHID::GamepadPollAll();
    tnHID::RawGamepadState& s = m_Pads.State(0);
    // Full raw deflection must map to exactly 1.0: 32767 on axis 0 and 255 on axis 5. Button A
    // arrives as button 12, and D-pad left as a hat direction.
    s.m_ThumbLX = 32767;
    s.m_RightTrigger = 255;
    s.m_Buttons = tnHID::GAMEPAD_BIT_A | tnHID::GAMEPAD_BIT_DPAD_LEFT;
    tnHID::UpdateGamepads(m_Context);
    tnHID::Gamepad* pad = tnHID::GetGamepad(m_Context, 0);
    tnHID::GamepadPacket before;
    ASSERT_TRUE(tnHID::GetGamepadPacket(pad, &before));
    EXPECT_EQ(1.0f, before.m_Axis[0]);
    EXPECT_EQ(1.0f, before.m_Axis[5]);
    EXPECT_TRUE(tnHID::GetGamepadButton(&before, 12));
    EXPECT_EQ(tnHID::GAMEPAD_HAT_LEFT, before.m_Hat[0]);

    m_Pads.Unplug(0);
    tnHID::GamepadPollAll();
    tnHID::UpdateGamepads(m_Context);
    EXPECT_FALSE(tnHID::IsGamepadConnected(pad));
    EXPECT_EQ(0u, pad->m_Status & tnHID::DRIVER_INDEX_MASK);
    tnHID::GamepadPacket after;
    ASSERT_TRUE(tnHID::GetGamepadPacket(pad, &after));
    // After the silent poll the packet carries no disconnect event, so the loss shows only in
    // IsGamepadConnected.
    EXPECT_FALSE(after.m_GamepadDisconnected);
    // Compared byte by byte: the stale axes must not be reset or recomputed when the pad goes
    // away.
    EXPECT_EQ(0, memcmp(before.m_Axis, after.m_Axis, sizeof(after.m_Axis)));
    EXPECT_EQ(before.m_Buttons[0], after.m_Buttons[0]);
    EXPECT_EQ(before.m_Hat[0], after.m_Hat[0]);
}

TEST_F(NativeDevices, SlotsAreFedByTheirOwnJoystick)
{
    for (uint8_t i = 0; i < tnHID::MAX_GAMEPAD_SLOT_COUNT; ++i)
    {
        tnHID::Gamepad* pad = tnHID::GetGamepad(m_Context, i);
        // The status equals the bare index, so no connected bit is set yet.
        EXPECT_EQ((uint32_t)i, pad->m_Status);
    }
    m_Pads.Plug(3);
    const char* name = "untouched";
    // The pad is plugged in but no update has seen it, so the query fails and must leave the
    // caller's pointer as it was.
    EXPECT_FALSE(tnHID::GetGamepadDeviceName(tnHID::GetGamepad(m_Context, 3), &name));
    EXPECT_STREQ("untouched", name);
    tnHID::UpdateGamepads(m_Context);
    ASSERT_TRUE(tnHID::GetGamepadDeviceName(tnHID::GetGamepad(m_Context, 3), &name));
    EXPECT_STREQ("XBox 360 Controller", name);
    EXPECT_FALSE(tnHID::GetGamepadDeviceName(nullptr, &name));
}

TEST_F(NativeDevices, TheDesktopTouchDeviceIsConnectedWithNoTouchAndNoAccelerometer)
{
    // Set by hand so that the final check proves UpdateAcceleration clears it.
    m_Context->m_Flags |= tnHID::CONTEXT_FLAG_ACCELEROMETER_CONNECTED;
    tnHID::UpdateTouchDevice(m_Context);
    tnHID::UpdateAcceleration(m_Context);
    tnHID::TouchDevice* device = tnHID::GetTouchDevice(m_Context, 0);
    EXPECT_TRUE(tnHID::IsTouchDeviceConnected(device));
    tnHID::TouchDevicePacket packet;
    ASSERT_TRUE(tnHID::GetTouchDevicePacket(device, &packet));
    EXPECT_EQ(0u, packet.m_TouchCount);
    EXPECT_FALSE(tnHID::IsAccelerometerConnected(m_Context));
}

TEST(TouchSlots, AQueryReportsSlotsInUseAndAdvancesTheirPhases)
{
    tnHID::TouchSlots slots;
    tnHID::InitTouchSlots(&slots);
    // Only its address matters: a slot is in use while its reference is not null.
    static const int in_use = 1;
    // ended_unseen marks a touch that ended before its start was reported. next_phase is what the
    // slot holds after the first query, and freed tells whether that query released it.
    struct Case { int slot; int phase; bool ended_unseen; int next_phase; bool freed; };
    // Listed by rising slot number, because results are compared by position. The gaps, such as
    // slots 0 and 3, must be skipped.
    const Case cases[] = {
        { 1, tnHID::TOUCH_PHASE_BEGAN, false, tnHID::TOUCH_PHASE_STATIONARY, false },
        { 2, tnHID::TOUCH_PHASE_BEGAN, true, tnHID::TOUCH_PHASE_ENDED, false },
        { 4, tnHID::TOUCH_PHASE_MOVED, false, tnHID::TOUCH_PHASE_MOVED, false },
        { 5, tnHID::TOUCH_PHASE_STATIONARY, false, tnHID::TOUCH_PHASE_STATIONARY, false },
        { 7, tnHID::TOUCH_PHASE_ENDED, false, tnHID::TOUCH_PHASE_ENDED, true },
        { 10, tnHID::TOUCH_PHASE_CANCELLED, false, tnHID::TOUCH_PHASE_CANCELLED, true },
    };
    for (const Case& c : cases)
    {
        tnHID::TouchSlot& slot = slots.m_Slots[c.slot];
        slot.m_Reference = &in_use;
        slot.m_Phase = c.phase;
        slot.m_EndedUnseen = c.ended_unseen;
        slot.m_X = c.slot * 10;
        slot.m_TapCount = 1;
    }

    tnHID::Touch touches[tnHID::MAX_TOUCH_POINT_COUNT];
    // Starts at a value no query can return, so a count that was not written shows up.
    int32_t count = -1;
    ASSERT_TRUE(tnHID::QueryTouches(&slots, touches, tnHID::MAX_TOUCH_POINT_COUNT, &count));
    ASSERT_EQ(6, count);
    for (int i = 0; i < 6; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(c.slot, touches[i].m_Id);
        EXPECT_EQ(c.phase, touches[i].m_Phase);
        EXPECT_EQ(c.slot * 10, touches[i].m_X);
        EXPECT_EQ(1, touches[i].m_TapCount);
        EXPECT_EQ(c.freed, slots.m_Slots[c.slot].m_Reference == 0);
        // A freed slot's phase no longer matters, so it is not checked.
        if (!c.freed)
        {
            // A start is reported once and then turns stationary, or ended if the touch is already
            // over. Moved stays moved.
            EXPECT_EQ(c.next_phase, slots.m_Slots[c.slot].m_Phase);
        }
    }

    // Next query: the touch that began and ended unseen now reports its end.
    ASSERT_TRUE(tnHID::QueryTouches(&slots, touches, tnHID::MAX_TOUCH_POINT_COUNT, &count));
    // Slots 7 and 10 were freed by the first query, leaving 1, 2, 4 and 5; slot 2 is at position
    // 1.
    ASSERT_EQ(4, count);
    EXPECT_EQ(2, touches[1].m_Id);
    EXPECT_EQ(tnHID::TOUCH_PHASE_ENDED, touches[1].m_Phase);
    // Slot 2 is now freed too, so 1, 4 and 5 remain. With room for two, the query still succeeds
    // and returns 1 and 4.
    ASSERT_TRUE(tnHID::QueryTouches(&slots, touches, 2, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, touches[0].m_Id);
    EXPECT_EQ(4, touches[1].m_Id);
}

TEST(NativeKeyboard, AnUnknownKeyboardTypeIsLoggedAndShownAsTheDefault)
{
    struct Case { int32_t type; int32_t shown; bool logged; };
    // Types 0 to 3 are kept. 7 and -1 lie on either side of the range, and both must fall back to
    // 0 with one warning.
    const Case cases[] = { { 0, 0, false }, { 1, 1, false }, { 2, 2, false }, { 3, 3, false },
                           { 7, 0, true }, { -1, 0, true } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        // A new capture for each case, so lines from an earlier type are not counted.
        tnTest::LogCapture log;
        tnHID::ShowKeyboard(0, c.type, true);
        tnHID::KeyboardRequest request = tnHID::GetKeyboardRequest();
        EXPECT_TRUE(request.m_Show);
        EXPECT_EQ(c.shown, request.m_Type);
        EXPECT_TRUE(request.m_AutoClose);
        const size_t expected_lines = c.logged ? 1 : 0;
        EXPECT_EQ(expected_lines, log.CountLine("WARNING:HID: Unknown keyboard type " + std::to_string(c.type) + "\n"));
        EXPECT_EQ(expected_lines, log.Size());
    }
    // Hiding resets the whole request: auto-close was still true from the last case.
    tnHID::HideKeyboard(0);
    tnHID::KeyboardRequest request = tnHID::GetKeyboardRequest();
    EXPECT_FALSE(request.m_Show);
    EXPECT_EQ(0, request.m_Type);
    EXPECT_FALSE(request.m_AutoClose);
}
