// Without an X display the windowing library cannot start: Init fails and
// later updates read every key and button released and no gamepad.
#include <gtest/gtest.h>

#include <stdlib.h>
#include "common/log_capture.h"
#include "hid/hid.h"

TEST(HIDNoDisplay, InitFailsAndUpdatesReadNothing)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    tnHID::Context* context = tnHID::NewContext(tnHID::NewContextParams());
    tnTest::LogCapture log;
    EXPECT_FALSE(tnHID::Init(context));
    EXPECT_EQ(1u, log.CountLine("FATAL:HID: glfw could not be initialized."));

    tnHID::Update(context);
    tnHID::KeyboardPacket keys;
    ASSERT_TRUE(tnHID::GetKeyboardPacket(tnHID::GetKeyboard(context, 0), &keys));
    for (uint32_t word : keys.m_Keys)
        EXPECT_EQ(0u, word);
    tnHID::MousePacket mouse;
    ASSERT_TRUE(tnHID::GetMousePacket(tnHID::GetMouse(context, 0), &mouse));
    EXPECT_EQ(0u, mouse.m_Buttons);
    EXPECT_EQ(0, mouse.m_Wheel);
    for (uint8_t i = 0; i < tnHID::MAX_GAMEPAD_SLOT_COUNT; ++i)
        EXPECT_FALSE(tnHID::IsGamepadConnected(tnHID::GetGamepad(context, i)));
    tnHID::DeleteContext(context);
}
