// The native back end against a real window on an X server of its own,
// driven by xdotool: keys, text, the cursor, buttons and the wheel, and the
// desktop's devices.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include "common/log_capture.h"
#include "common/private_xvfb.h"
#include "common/spawn_wait.h"
#include "graphics/glfw/windowing.h"
#include "graphics/glfw/windowing_input.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid.h"
#include "hid/hid_private.h"

namespace
{
    ::testing::Environment* const g_Display = ::testing::AddGlobalTestEnvironment(new tnTest::PrivateXvfb);

    // Gives each test its own window and context, while the windowing library is started once per
    // suite. Tests send real input with xdotool and then call UpdateUntil, because the events
    // arrive some time after the command has returned.
    class NativeHID : public ::testing::Test
    {
    protected:
        // The derived fixtures are suites of their own, so this runs again for each of them and
        // pairs with their own TearDownTestSuite.
        static void SetUpTestSuite()
        {
            if (!tnTest::MissingDisplay().empty())
                return;
            ASSERT_TRUE(tnWindowing::Init());
            // Reached only when Init succeeded, since a failed ASSERT returns first. The teardown
            // therefore never terminates a library that did not start.
            s_Initialized = true;
        }

        static void TearDownTestSuite()
        {
            if (s_Initialized)
                tnWindowing::Terminate();
            s_Initialized = false;
        }

        void SetUp() override
        {
            TN_SKIP_WITHOUT_DISPLAY();
            ASSERT_TRUE(tnWindowing::OpenWindow(160, 120, 8, 8, 8, 8, 24, 8, tnWindowing::WINDOW_MODE_WINDOWED));
            // The process id and a growing number make the title unique, so the search by name
            // cannot find the window of another test or process.
            m_Title = "tn hid test " + std::to_string(getpid()) + " " + std::to_string(++s_Windows);
            tnWindowing::SetWindowTitle(m_Title.c_str());
            // Params is called here and not in a constructor, where the override of a derived
            // fixture would not be reached.
            m_Context = tnHID::NewContext(Params());
            // Init comes after the window is open, because setting its callbacks fails without
            // one.
            ASSERT_TRUE(tnHID::Init(m_Context));
            // Keys go to the focused window; the wheel to the one under the pointer.
            ASSERT_EQ(0, Xdo({ "windowfocus", "--sync" }));
            // The middle of the 160 by 120 window.
            MoveMouse(80, 60);
        }

        void TearDown() override
        {
            // TearDown runs even when SetUp skipped the test, and then there is no context or
            // window to release.
            if (!tnTest::MissingDisplay().empty())
                return;
            // The context is detached from the callbacks before it is deleted, and the window they
            // belong to closes last.
            tnHID::Final(m_Context);
            tnHID::DeleteContext(m_Context);
            tnWindowing::CloseWindow();
        }

        virtual tnHID::NewContextParams Params() { return tnHID::NewContextParams(); }

        // Runs xdotool on this test's window (the window stack's first entry).
        int Xdo(std::vector<std::string> command)
        {
            // The anchors keep a title ending in 1 from also matching one ending in 12. With
            // --sync the search waits until the window exists, and the command appended after it
            // acts on the window found.
            std::vector<std::string> args = { "xdotool", "search", "--sync", "--name", "^" + m_Title + "$" };
            args.insert(args.end(), command.begin(), command.end());
            return tnTest::SpawnAndWait(args, 0);
        }

        // An xdotool command that acts on the focused window or the pointer.
        static int XdoPlain(std::vector<std::string> command)
        {
            // Without a search, keys go to whatever has the focus, so this relies on SetUp having
            // focused the test's window.
            command.insert(command.begin(), "xdotool");
            return tnTest::SpawnAndWait(command, 0);
        }

        // Without --sync, which waits for a move that may not be needed.
        void MoveMouse(int x, int y)
        {
            // %1 stands for the first window the search found, which makes the coordinates
            // relative to that window and not to the screen.
            ASSERT_EQ(0, Xdo({ "mousemove", "--window", "%1", std::to_string(x), std::to_string(y) }));
        }

        // Updates until the condition holds; false after a minute without it
        // (a limit against hanging, far above any wait of a busy machine).
        bool UpdateUntil(const std::function<bool()>& condition)
        {
            // The steady clock is not moved by changes to the system time, so the limit holds.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline)
            {
                // Updates before testing the condition, so the condition looks at fresh state and
                // is tried at least once.
                tnHID::Update(m_Context);
                if (condition())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return false;
        }

        tnHID::KeyboardPacket Keys()
        {
            tnHID::KeyboardPacket packet;
            // The result of the read is ignored, so the zero fill makes a failed read look like a
            // keyboard with no key down.
            memset(&packet, 0, sizeof(packet));
            tnHID::GetKeyboardPacket(tnHID::GetKeyboard(m_Context, 0), &packet);
            return packet;
        }

        tnHID::MousePacket Mouse()
        {
            tnHID::MousePacket packet;
            // Zeroed for the same reason as in Keys: a failed read then shows no buttons and no
            // movement.
            memset(&packet, 0, sizeof(packet));
            tnHID::GetMousePacket(tnHID::GetMouse(m_Context, 0), &packet);
            return packet;
        }

        bool KeyDown(uint32_t key)
        {
            tnHID::KeyboardPacket packet = Keys();
            return tnHID::GetKey(&packet, key);
        }

        bool ButtonDown(uint32_t button)
        {
            tnHID::MousePacket packet = Mouse();
            return tnHID::GetMouseButton(&packet, button);
        }

        static uint32_t KeysDown(const tnHID::KeyboardPacket& packet)
        {
            uint32_t n = 0;
            // Goes through every code with GetKey, each bool adding 0 or 1, so a test can tell
            // that one key did not set several codes.
            for (uint32_t k = 0; k < tnHID::KEY_CODE_COUNT; ++k)
                n += tnHID::GetKey(&packet, k);
            return n;
        }

        tnHID::Context* m_Context = 0;
        std::string     m_Title;
        // Shared with the derived fixtures, so the number in the title keeps growing over all
        // their tests.
        static inline int s_Windows = 0;
        static inline bool s_Initialized = false;
    };

    class FlippedScrollHID : public NativeHID
    {
        tnHID::NewContextParams Params() override
        {
            tnHID::NewContextParams params;
            params.m_FlipScrollDirection = 1;
            return params;
        }
    };

    class NoKeyboardHID : public NativeHID
    {
        tnHID::NewContextParams Params() override
        {
            tnHID::NewContextParams params;
            params.m_IgnoreKeyboard = 1;
            return params;
        }
    };
}

TEST_F(NativeHID, EscapeSetsKey257)
{
    // Press and release are sent separately, so the key stays down until an update has seen it; a
    // quick tap could be over between two updates.
    ASSERT_EQ(0, XdoPlain({ "keydown", "Escape" }));
    ASSERT_TRUE(UpdateUntil([&] { return KeyDown(257); }));
    EXPECT_EQ(1u, KeysDown(Keys()));
    ASSERT_EQ(0, XdoPlain({ "keyup", "Escape" }));
    ASSERT_TRUE(UpdateUntil([&] { return !KeyDown(257); }));
    EXPECT_EQ(0u, KeysDown(Keys()));
}

TEST_F(NativeHID, KeysArriveUnderTheirHIDCodes)
{
    // Right-hand modifiers go by X key code: for their key symbols xdotool
    // presses the left-hand key as well.
    struct Case { const char* keysym; uint32_t code; };
    // Printable keys use the ASCII code of their unshifted character, with letters in upper case,
    // so "a" is 65 and "minus" is 45. The other keys follow from 257: F1 is 258 and F12 is 258 +
    // 11 = 269.
    const Case cases[] = {
        { "a", 65 }, { "z", 90 }, { "1", 49 }, { "space", 32 }, { "minus", 45 }, { "apostrophe", 39 },
        { "bracketleft", 91 }, { "grave", 96 }, { "F1", 258 }, { "F12", 269 }, { "Up", 283 }, { "Right", 286 },
        { "Shift_L", 287 }, { "Control_L", 289 }, { "62", 288 }, { "105", 290 }, { "Alt_L", 291 }, { "Tab", 293 }, { "Return", 294 },
        { "BackSpace", 295 }, { "Delete", 297 }, { "Prior", 298 }, { "End", 301 }, { "KP_Divide", 312 },
        { "KP_Enter", 318 }, { "Pause", 322 }, { "Super_L", 323 }, { "Menu", 325 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keysym);
        ASSERT_EQ(0, XdoPlain({ "keydown", c.keysym }));
        EXPECT_TRUE(UpdateUntil([&] { return KeyDown(c.code); }));
        // No update runs inside this loop, so every code is compared against the same state.
        for (uint32_t k = 0; k < tnHID::KEY_CODE_COUNT; ++k)
            EXPECT_EQ(k == c.code, KeyDown(k)) << "key " << k;
        ASSERT_EQ(0, XdoPlain({ "keyup", c.keysym }));
        // Waits for the release, or the key would still be down when the next case expects only
        // its own.
        EXPECT_TRUE(UpdateUntil([&] { return KeysDown(Keys()) == 0; }));
    }
}

TEST_F(NativeHID, TypedCharactersBecomeTheText)
{
    // Each read empties the context's text and the characters may arrive over several updates, so
    // the pieces are collected here.
    std::string text;
    auto read = [&] {
        tnHID::TextPacket packet;
        if (tnHID::GetTextPacket(m_Context, &packet))
            text += std::string(packet.m_Text, packet.m_Size);
    };
    ASSERT_EQ(0, XdoPlain({ "type", "a" }));
    ASSERT_TRUE(UpdateUntil([&] { read(); return !text.empty(); }));
    EXPECT_EQ("a", text);

    text.clear();
    ASSERT_EQ(0, XdoPlain({ "type", "Hi!" }));
    // Stops at three or more characters, so an extra one fails the comparison below instead of
    // running into the time limit.
    ASSERT_TRUE(UpdateUntil([&] { read(); return text.size() >= 3; }));
    EXPECT_EQ("Hi!", text);
}

TEST_F(NativeHID, TheCursorButtonsAndWheelReachTheMousePacket)
{
    // Differs from the starting position in both coordinates, so the wait cannot end before the
    // move arrives.
    MoveMouse(17, 23);
    ASSERT_TRUE(UpdateUntil([&] { return Mouse().m_PositionX == 17 && Mouse().m_PositionY == 23; }));
    EXPECT_TRUE(tnHID::IsMouseConnected(tnHID::GetMouse(m_Context, 0)));

    // X counts the right button as 3, with 2 for the middle one, while the packet has it at
    // MOUSE_BUTTON_RIGHT.
    ASSERT_EQ(0, XdoPlain({ "mousedown", "3" }));
    ASSERT_TRUE(UpdateUntil([&] { return ButtonDown(tnHID::MOUSE_BUTTON_RIGHT); }));
    EXPECT_EQ(1u << tnHID::MOUSE_BUTTON_RIGHT, Mouse().m_Buttons);
    ASSERT_EQ(0, XdoPlain({ "mouseup", "3" }));
    ASSERT_TRUE(UpdateUntil([&] { return Mouse().m_Buttons == 0; }));

    // One click up is one notch; the wheel is a running sum.
    EXPECT_EQ(0, Mouse().m_Wheel);
    // X delivers the wheel as buttons, 4 for a notch up and 5 for a notch down.
    ASSERT_EQ(0, XdoPlain({ "click", "4" }));
    ASSERT_TRUE(UpdateUntil([&] { return Mouse().m_Wheel != 0; }));
    EXPECT_EQ(1, Mouse().m_Wheel);
    ASSERT_EQ(0, XdoPlain({ "click", "--repeat", "3", "5" }));
    // Reading does not reset the sum, so three notches down from 1 give 1 - 3 = -2.
    ASSERT_TRUE(UpdateUntil([&] { return Mouse().m_Wheel == -2; }));
}

TEST_F(FlippedScrollHID, ScrollingUpLowersTheWheel)
{
    // The same click gives +1 in the unflipped test above.
    ASSERT_EQ(0, XdoPlain({ "click", "4" }));
    ASSERT_TRUE(UpdateUntil([&] { return Mouse().m_Wheel != 0; }));
    EXPECT_EQ(-1, Mouse().m_Wheel);
}

TEST_F(NoKeyboardHID, AnIgnoredKeyboardStaysDisconnected)
{
    // The test waits until the window reports this key, so a disconnected keyboard below cannot be
    // explained by an event still on its way.
    ASSERT_EQ(0, XdoPlain({ "keydown", "a" }));
    // The window sees the key; the context does not.
    ASSERT_TRUE(UpdateUntil([&] { return tnWindowing::GetKey('A') == 1; }));
    ASSERT_EQ(0, XdoPlain({ "keyup", "a" }));
    EXPECT_FALSE(tnHID::IsKeyboardConnected(tnHID::GetKeyboard(m_Context, 0)));
    tnHID::KeyboardPacket keys;
    EXPECT_FALSE(tnHID::GetKeyboardPacket(tnHID::GetKeyboard(m_Context, 0), &keys));
    tnHID::TextPacket text;
    EXPECT_FALSE(tnHID::GetTextPacket(m_Context, &text));
    tnHID::MarkedTextPacket marked;
    EXPECT_FALSE(tnHID::GetMarkedTextPacket(m_Context, &marked));
    // The character still arrived and waits in the context.
    EXPECT_STREQ("a", m_Context->m_TextPacket.m_Text);
    // Ignoring the keyboard leaves the mouse working.
    EXPECT_TRUE(tnHID::IsMouseConnected(tnHID::GetMouse(m_Context, 0)));
}

TEST_F(NativeHID, TheDesktopHasATouchDeviceWithoutTouchesAndNoAccelerometer)
{
    tnHID::Update(m_Context);
    tnHID::TouchDevicePacket touch;
    // A new context refuses this read, so success shows that the back end marked the touch device
    // connected without any touch being made.
    ASSERT_TRUE(tnHID::GetTouchDevicePacket(tnHID::GetTouchDevice(m_Context, 0), &touch));
    EXPECT_EQ(0u, touch.m_TouchCount);
    EXPECT_FALSE(tnHID::IsAccelerometerConnected(m_Context));
    tnHID::AccelerationPacket acceleration;
    // The read succeeds without an accelerometer, so only IsAccelerometerConnected tells whether
    // there is one.
    EXPECT_TRUE(tnHID::GetAccelerationPacket(m_Context, &acceleration));
    // No joystick under X here: every slot is absent.
    for (uint8_t i = 0; i < tnHID::MAX_GAMEPAD_SLOT_COUNT; ++i)
        EXPECT_FALSE(tnHID::IsGamepadConnected(tnHID::GetGamepad(m_Context, i)));
}

TEST_F(NativeHID, CallbacksWriteIntoTheInitialisedContextOnly)
{
    // The callbacks are called directly, without an X event, and find the context through the
    // earlier Init, as they take no context argument.
    tnHID::CharacterCallback('x');
    tnHID::MarkedTextCallback("mk");
    tnHID::Update(m_Context);
    tnHID::TextPacket text;
    ASSERT_TRUE(tnHID::GetTextPacket(m_Context, &text));
    EXPECT_STREQ("x", text.m_Text);
    tnHID::MarkedTextPacket marked;
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(m_Context, &marked));
    EXPECT_STREQ("mk", marked.m_Text);

    // The gamepad callback tells the context's connectivity callback first.
    static std::vector<std::pair<uint32_t, bool>> s_Calls;
    // The list is static so that the lambda below can use it without a capture; with one it would
    // not convert to the callback's function pointer. Clearing it matters when the tests are
    // repeated in one process.
    s_Calls.clear();
    m_Context->m_GamepadConnectivityCallback = [](uint32_t index, bool connected, void* user_data) {
        EXPECT_EQ((void*)&s_Calls, user_data);
        s_Calls.push_back(std::make_pair(index, connected));
    };
    tnHID::SetGamepadConnectivityUserdata(m_Context, &s_Calls);
    tnHID::GamepadCallback(5, true);
    ASSERT_EQ(1u, s_Calls.size());
    EXPECT_EQ(std::make_pair(5u, true), s_Calls[0]);
    tnHID::GamepadPacket packet;
    // The context records the change too, so the packet carries the connection event besides the
    // call to the callback.
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(m_Context, 5), &packet));
    EXPECT_TRUE(packet.m_GamepadConnected);

    // Once finalised, callbacks change nothing; a second Init takes it again.
    tnHID::Final(m_Context);
    // The earlier read emptied the text, so a size of 0 below shows that this character was not
    // stored.
    tnHID::CharacterCallback('y');
    tnHID::GamepadCallback(5, false);
    EXPECT_EQ(1u, s_Calls.size());
    EXPECT_EQ(0u, m_Context->m_TextPacket.m_Size);
    // Also gives TearDown an initialised context to finalise.
    ASSERT_TRUE(tnHID::Init(m_Context));
    tnHID::CharacterCallback('z');
    EXPECT_STREQ("z", m_Context->m_TextPacket.m_Text);
}

TEST(NativeHIDWithoutWindow, CallbackSettersFailAndInitGoesOn)
{
    TN_SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(tnWindowing::Init());
    tnHID::Context* context = tnHID::NewContext(tnHID::NewContextParams());
    // Tried before the log capture starts, so the capture holds only the lines of the Init that
    // follows.
    EXPECT_FALSE(tnHID::Init(0));
    tnTest::LogCapture log;
    // The three callbacks cannot be set without a window, but Init logs each failure and still
    // succeeds. The total of 3 rules out further lines.
    EXPECT_TRUE(tnHID::Init(context));
    EXPECT_EQ(1u, log.CountLine("FATAL:HID: could not set glfw char callback."));
    EXPECT_EQ(1u, log.CountLine("FATAL:HID: could not set glfw marked text callback."));
    EXPECT_EQ(1u, log.CountLine("FATAL:HID: could not set glfw gamepad callback."));
    EXPECT_EQ(3u, log.Size());
    // Without a window every key and button reads released.
    tnHID::Update(context);
    tnHID::KeyboardPacket keys;
    // After an update the keyboard counts as connected even without a window, so the read succeeds
    // and returns only zeros.
    ASSERT_TRUE(tnHID::GetKeyboardPacket(tnHID::GetKeyboard(context, 0), &keys));
    for (uint32_t word : keys.m_Keys)
        EXPECT_EQ(0u, word);
    tnHID::Final(context);
    tnHID::DeleteContext(context);
    tnWindowing::Terminate();
}
