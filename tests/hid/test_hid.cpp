// The HID context: devices by index, packet copies and their event flags,
// text accumulation and the writers.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include "hid/hid.h"
#include "hid/hid_private.h"

namespace
{
    // Owns one context for the length of a test. The destructor deletes it, so a failed ASSERT,
    // which returns early from the test body, still releases it.
    struct ContextHolder
    {
        explicit ContextHolder(const tnHID::NewContextParams& params = tnHID::NewContextParams())
        : m_Context(tnHID::NewContext(params)) {}
        ~ContextHolder() { tnHID::DeleteContext(m_Context); }
        tnHID::Context* m_Context;
    };

    // Sets the connected bit by hand, since these tests run no native back end. Keyboard and text
    // reads are refused while the bit is clear.
    void ConnectKeyboard(tnHID::Context* context)
    {
        context->m_Keyboard.m_Status |= tnHID::CONNECTED_BIT;
    }
}

TEST(HIDContext, DevicesExistOnlyAtTheirIndices)
{
    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    // Slot 15 is the last one and 16 the first index past it, while 255 is the largest value of a
    // byte.
    EXPECT_NE(nullptr, tnHID::GetGamepad(c, 0));
    EXPECT_NE(nullptr, tnHID::GetGamepad(c, 15));
    EXPECT_EQ(nullptr, tnHID::GetGamepad(c, 16));
    EXPECT_EQ(nullptr, tnHID::GetGamepad(c, 255));
    // A lookup that gave slot 0 for every valid index would pass the checks above, so two slots
    // are compared as well.
    EXPECT_NE(tnHID::GetGamepad(c, 0), tnHID::GetGamepad(c, 1));

    EXPECT_NE(nullptr, tnHID::GetKeyboard(c, 0));
    EXPECT_NE(nullptr, tnHID::GetMouse(c, 0));
    EXPECT_NE(nullptr, tnHID::GetTouchDevice(c, 0));
    EXPECT_EQ(nullptr, tnHID::GetKeyboard(c, 1));
    EXPECT_EQ(nullptr, tnHID::GetMouse(c, 1));
    EXPECT_EQ(nullptr, tnHID::GetTouchDevice(c, 1));

    // A getter returns null for a missing device, and that result can go straight into these
    // queries, which answer false for it.
    EXPECT_FALSE(tnHID::IsGamepadConnected(nullptr));
    EXPECT_FALSE(tnHID::IsKeyboardConnected(nullptr));
    EXPECT_FALSE(tnHID::IsMouseConnected(nullptr));
    EXPECT_FALSE(tnHID::IsTouchDeviceConnected(nullptr));
}

TEST(HIDContext, ANewContextHasEveryDeviceDisconnectedAndOnlyItsOptionFlags)
{
    // Each case sets a single option and names the flag it must produce. The lambdas capture
    // nothing, so they convert to the plain function pointer.
    struct Case { void (*set)(tnHID::NewContextParams&); uint32_t flag; };
    const Case cases[] = {
        { [](tnHID::NewContextParams& p) { p.m_IgnoreMouse = 1; }, tnHID::CONTEXT_FLAG_IGNORE_MOUSE },
        { [](tnHID::NewContextParams& p) { p.m_IgnoreKeyboard = 1; }, tnHID::CONTEXT_FLAG_IGNORE_KEYBOARD },
        { [](tnHID::NewContextParams& p) { p.m_IgnoreGamepads = 1; }, tnHID::CONTEXT_FLAG_IGNORE_GAMEPADS },
        { [](tnHID::NewContextParams& p) { p.m_IgnoreTouchDevice = 1; }, tnHID::CONTEXT_FLAG_IGNORE_TOUCH_DEVICE },
        { [](tnHID::NewContextParams& p) { p.m_IgnoreAcceleration = 1; }, tnHID::CONTEXT_FLAG_IGNORE_ACCELERATION },
        { [](tnHID::NewContextParams& p) { p.m_FlipScrollDirection = 1; }, tnHID::CONTEXT_FLAG_FLIP_SCROLL_DIRECTION },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flag);
        tnHID::NewContextParams params;
        c.set(params);
        ContextHolder h(params);
        // Compares the whole word rather than testing one bit, so an option that also sets a
        // second flag fails here.
        EXPECT_EQ(c.flag, h.m_Context->m_Flags);
    }

    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    EXPECT_EQ(0u, c->m_Flags);
    EXPECT_EQ(nullptr, c->m_GamepadConnectivityCallback);
    tnHID::KeyboardPacket keys;
    tnHID::MousePacket mouse;
    tnHID::TouchDevicePacket touch;
    tnHID::TextPacket text;
    tnHID::MarkedTextPacket marked;
    // These reads fail because nothing is connected yet. The two text reads depend on the
    // keyboard's connected bit, as they have no device of their own.
    EXPECT_FALSE(tnHID::GetKeyboardPacket(tnHID::GetKeyboard(c, 0), &keys));
    EXPECT_FALSE(tnHID::GetMousePacket(tnHID::GetMouse(c, 0), &mouse));
    EXPECT_FALSE(tnHID::GetTouchDevicePacket(tnHID::GetTouchDevice(c, 0), &touch));
    EXPECT_FALSE(tnHID::GetTextPacket(c, &text));
    EXPECT_FALSE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_FALSE(tnHID::IsAccelerometerConnected(c));
    for (uint8_t i = 0; i < tnHID::MAX_GAMEPAD_SLOT_COUNT; ++i)
        EXPECT_FALSE(tnHID::IsGamepadConnected(tnHID::GetGamepad(c, i)));

    tnHID::GamepadPacket pad;
    // A gamepad read succeeds even for a disconnected slot, unlike the reads above. The 0xff fill
    // makes any byte that the read leaves unwritten show up in the comparison with zeros.
    memset(&pad, 0xff, sizeof(pad));
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 0), &pad));
    tnHID::GamepadPacket zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, memcmp(&zero, &pad, sizeof(pad)));
}

TEST(HIDContext, ReadsWithNullPointersFailAndCopyNothing)
{
    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    // With the keyboard connected, the failures of the keyboard and text reads below can only come
    // from the null pointer.
    ConnectKeyboard(c);
    EXPECT_FALSE(tnHID::GetKeyboardPacket(tnHID::GetKeyboard(c, 0), nullptr));
    EXPECT_FALSE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 0), nullptr));
    EXPECT_FALSE(tnHID::GetTextPacket(c, nullptr));
    EXPECT_FALSE(tnHID::GetAccelerationPacket(c, nullptr));
    tnHID::GamepadPacket pad;
    EXPECT_FALSE(tnHID::GetGamepadPacket(nullptr, &pad));
    tnHID::AccelerationPacket acc;
    // The acceleration read needs no connected accelerometer, so its failure above was due to the
    // null pointer alone.
    EXPECT_TRUE(tnHID::GetAccelerationPacket(c, &acc));
    EXPECT_FALSE(tnHID::GetKey(nullptr, 65));
    EXPECT_FALSE(tnHID::GetMouseButton(nullptr, 0));
}

// The event flags work once: the first copy after a change carries the flag, and taking that copy
// clears it for the next reader. Code that reads the same gamepad twice must therefore keep the
// first packet.
TEST(HIDContext, AGamepadPacketShowsAConnectionEventInOneCopyOnly)
{
    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    tnHID::SetGamepadConnectivity(c, 3, true);

    tnHID::GamepadPacket first, second;
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 3), &first));
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 3), &second));
    EXPECT_TRUE(first.m_GamepadConnected);
    EXPECT_FALSE(first.m_GamepadDisconnected);
    EXPECT_FALSE(second.m_GamepadConnected);
    EXPECT_FALSE(second.m_GamepadDisconnected);

    // A disconnection is a flag of its own, so the first copy must show it without the earlier
    // connection appearing again.
    tnHID::SetGamepadConnectivity(c, 3, false);
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 3), &first));
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 3), &second));
    EXPECT_TRUE(first.m_GamepadDisconnected);
    EXPECT_FALSE(first.m_GamepadConnected);
    EXPECT_FALSE(second.m_GamepadDisconnected);

    // Other slots saw nothing.
    ASSERT_TRUE(tnHID::GetGamepadPacket(tnHID::GetGamepad(c, 2), &first));
    EXPECT_FALSE(first.m_GamepadConnected);
}

TEST(HIDContext, WithTheKeyboardIgnoredTextReadsFailAndTextStopsAt255Bytes)
{
    tnHID::NewContextParams params;
    params.m_IgnoreKeyboard = 1;
    ContextHolder h(params);
    tnHID::Context* c = h.m_Context;

    // Each letter takes one byte, so 300 of them overrun the 255-byte limit. Cycling through the
    // alphabet shows which letters were kept, which a single repeated letter could not.
    for (int i = 0; i < 300; ++i)
        tnHID::AddKeyboardChar(c, 'a' + i % 26);
    tnHID::TextPacket text;
    // An ignored keyboard is not connected here, so both reads are refused and the stored text has
    // to be looked at directly below.
    EXPECT_FALSE(tnHID::GetTextPacket(c, &text));
    tnHID::MarkedTextPacket marked;
    EXPECT_FALSE(tnHID::GetMarkedTextPacket(c, &marked));

    // The stored text kept accumulating: the first 255 characters.
    const tnHID::TextPacket& stored = c->m_TextPacket;
    EXPECT_EQ(255u, stored.m_Size);
    // The length agrees with m_Size only if the terminator stands right after the last counted
    // byte.
    EXPECT_EQ(255u, strlen(stored.m_Text));
    std::string expected;
    // Rebuilds the first 255 letters. The last one kept is index 254, and 254 % 26 = 20 gives 'u';
    // the 'v' at index 255 is the first to be dropped.
    for (int i = 0; i < 255; ++i)
        expected += (char)('a' + i % 26);
    EXPECT_EQ(expected, stored.m_Text);
}

TEST(HIDContext, ReadingTheTextEmptiesItAndCharactersAreEncodedWhole)
{
    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    ConnectKeyboard(c);

    const int32_t chars[] = { 'h', 0xe9, 0x20ac, '!' }; // 1, 2, 3 and 1 bytes
    for (int32_t ch : chars)
        tnHID::AddKeyboardChar(c, ch);
    tnHID::TextPacket text;
    ASSERT_TRUE(tnHID::GetTextPacket(c, &text));
    // The size counts UTF-8 bytes, not characters: 1 + 2 + 3 + 1 = 7.
    EXPECT_EQ(7u, text.m_Size);
    // 0xe9 becomes c3 a9 and 0x20ac becomes e2 82 ac.
    EXPECT_STREQ("h\xc3\xa9\xe2\x82\xac!", text.m_Text);
    // The second read still succeeds, so its result tells that the keyboard is connected and not
    // that there is text. Callers have to look at m_Size.
    ASSERT_TRUE(tnHID::GetTextPacket(c, &text));
    EXPECT_EQ(0u, text.m_Size);
    EXPECT_STREQ("", text.m_Text);

    // A character that does not fit whole is dropped, never cut.
    struct Case { uint32_t filled; int32_t ch; uint32_t size; };
    // The limit is 255 bytes. After 253 bytes a two-byte character ends at 255 and fits, but after
    // 254 it would need 256 and is dropped. The three-byte character fits after 252 and not after
    // 253.
    const Case cases[] = { { 253, 0xe9, 255 }, { 254, 0xe9, 254 }, { 252, 0x20ac, 255 }, { 253, 0x20ac, 253 }, { 254, 'x', 255 } };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.filled);
        for (uint32_t i = 0; i < k.filled; ++i)
            tnHID::AddKeyboardChar(c, 'a');
        tnHID::AddKeyboardChar(c, k.ch);
        // This read also empties the text, which lets the next case start filling from zero.
        ASSERT_TRUE(tnHID::GetTextPacket(c, &text));
        EXPECT_EQ(k.size, text.m_Size);
        EXPECT_EQ(k.size, strlen(text.m_Text));
    }
    // A null context is ignored; the check is that the call returns.
    tnHID::AddKeyboardChar(nullptr, 'a');
}

TEST(HIDContext, MarkedTextIsReplacedKeptWithinBoundsAndClearedByItsRead)
{
    ContextHolder h;
    tnHID::Context* c = h.m_Context;
    ConnectKeyboard(c);

    // The second text is shorter than the first, so appending would give "firstni" and a missing
    // terminator would leave the tail of "first" visible.
    tnHID::SetMarkedText(c, "first");
    tnHID::SetMarkedText(c, "ni");
    tnHID::MarkedTextPacket marked;
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_STREQ("ni", marked.m_Text);
    EXPECT_EQ(2u, marked.m_Size);
    EXPECT_EQ(1u, marked.m_HasText);
    // The read above cleared the text, its size and m_HasText together, and this one still
    // succeeds with nothing in it.
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_EQ(0u, marked.m_Size);
    EXPECT_EQ(0u, marked.m_HasText);
    EXPECT_STREQ("", marked.m_Text);

    // An empty composition still says there is marked text.
    tnHID::SetMarkedText(c, "");
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_EQ(1u, marked.m_HasText);

    // 254 ASCII bytes then a two-byte character: the character does not fit.
    std::string text(254, 'k');
    text += "\xc3\xa9";
    // 254 + 2 = 256 is over the limit of 255, so only the letters stay and no half of the
    // character is left behind.
    tnHID::SetMarkedText(c, text.c_str());
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_EQ(254u, marked.m_Size);
    EXPECT_EQ(std::string(254, 'k'), marked.m_Text);
    // One-byte characters can fill the space completely, so here the cut falls at 255 exactly.
    tnHID::SetMarkedText(c, std::string(400, 'z').c_str());
    ASSERT_TRUE(tnHID::GetMarkedTextPacket(c, &marked));
    EXPECT_EQ(255u, marked.m_Size);
}

TEST(HIDContext, KeyAndButtonBitsFollowTheirWriters)
{
    tnHID::KeyboardPacket keys;
    memset(&keys, 0, sizeof(keys));
    // Keys are stored 32 to a word. Codes 0 and 31 are the two ends of word 0 and 32 starts word
    // 1, while 257 is word 8, bit 1, and 326 is word 10, bit 6.
    const uint32_t codes[] = { 0, 31, 32, 65, 257, 326 };
    for (uint32_t k : codes)
        tnHID::SetKey(&keys, k, true);
    // Reads back only after every code is set, so a write that overwrote its word instead of
    // adding a bit would lose key 0 to key 31.
    for (uint32_t k : codes)
    {
        SCOPED_TRACE(k);
        EXPECT_TRUE(tnHID::GetKey(&keys, k));
        EXPECT_NE(0u, keys.m_Keys[k / 32] & (1u << (k % 32)));
    }
    // Key 66 shares its word with the pressed 65. KEY_CODE_COUNT is the first index out of range
    // and reads as released.
    EXPECT_FALSE(tnHID::GetKey(&keys, 66));
    EXPECT_FALSE(tnHID::GetKey(&keys, tnHID::KEY_CODE_COUNT));
    tnHID::SetKey(&keys, 65, false);
    EXPECT_FALSE(tnHID::GetKey(&keys, 65));
    EXPECT_TRUE(tnHID::GetKey(&keys, 257));

    tnHID::MousePacket mouse;
    memset(&mouse, 0, sizeof(mouse));
    // The buttons are set by name and read back by number, which fixes MOUSE_BUTTON_RIGHT at index
    // 1 and MOUSE_BUTTON_8 at index 7.
    tnHID::SetMouseButton(&mouse, tnHID::MOUSE_BUTTON_RIGHT, true);
    tnHID::SetMouseButton(&mouse, tnHID::MOUSE_BUTTON_8, true);
    tnHID::SetMousePosition(&mouse, 12, -3);
    tnHID::SetMouseWheel(&mouse, 4);
    EXPECT_TRUE(tnHID::GetMouseButton(&mouse, 1));
    EXPECT_TRUE(tnHID::GetMouseButton(&mouse, 7));
    EXPECT_FALSE(tnHID::GetMouseButton(&mouse, 0));
    EXPECT_FALSE(tnHID::GetMouseButton(&mouse, 8));
    EXPECT_EQ(12, mouse.m_PositionX);
    EXPECT_EQ(-3, mouse.m_PositionY);
    EXPECT_EQ(4, mouse.m_Wheel);

    tnHID::GamepadPacket pad;
    memset(&pad, 0, sizeof(pad));
    // Button 2 is pressed and released after button 31 went down, so clearing one bit must leave
    // the other alone.
    tnHID::SetGamepadButton(&pad, 31, true);
    tnHID::SetGamepadButton(&pad, 2, true);
    tnHID::SetGamepadButton(&pad, 2, false);
    tnHID::SetGamepadAxis(&pad, 31, -0.5f);
    EXPECT_TRUE(tnHID::GetGamepadButton(&pad, 31));
    EXPECT_FALSE(tnHID::GetGamepadButton(&pad, 2));
    EXPECT_EQ(-0.5f, pad.m_Axis[31]);
    // Writers ignore a null packet, so these calls only have to return.
    tnHID::SetKey(nullptr, 1, true);
    tnHID::SetGamepadAxis(nullptr, 0, 1.0f);
}

TEST(HIDContext, TouchesReportPressedAndReleasedByPhase)
{
    ContextHolder h;
    tnHID::TouchDevice* device = tnHID::GetTouchDevice(h.m_Context, 0);

    // Not connected: nothing is added.
    tnHID::AddTouch(device, 1, 2, 3, tnHID::TOUCH_PHASE_BEGAN);
    EXPECT_EQ(0u, h.m_Context->m_TouchDevice.m_Packet.m_TouchCount);
    // AddTouch drops touches while this bit is clear, so the test sets it before adding the real
    // ones.
    h.m_Context->m_TouchDevice.m_Status |= tnHID::CONNECTED_BIT;

    // Only BEGAN counts as pressed, and both ENDED and CANCELLED count as released. A touch that
    // moves or rests reports neither.
    struct Case { tnHID::TouchPhase phase; bool pressed; bool released; };
    const Case cases[] = {
        { tnHID::TOUCH_PHASE_BEGAN, true, false },
        { tnHID::TOUCH_PHASE_MOVED, false, false },
        { tnHID::TOUCH_PHASE_STATIONARY, false, false },
        { tnHID::TOUCH_PHASE_ENDED, false, true },
        { tnHID::TOUCH_PHASE_CANCELLED, false, true },
    };
    // The position differs from the id in each touch, so output parameters written in the wrong
    // order are noticed. The id also selects the phase.
    for (int32_t id = 0; id < 5; ++id)
        tnHID::AddTouch(device, 10 + id, 20 + id, id, cases[id].phase);

    tnHID::TouchDevicePacket packet;
    ASSERT_TRUE(tnHID::GetTouchDevicePacket(device, &packet));
    ASSERT_EQ(5u, packet.m_TouchCount);
    for (uint32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        int32_t x = 0, y = 0, touch_id = -1;
        // Both flags start as the opposite of what is expected, so GetTouch has to write them even
        // when the answer is false.
        bool pressed = !cases[i].pressed, released = !cases[i].released;
        ASSERT_TRUE(tnHID::GetTouch(&packet, i, &x, &y, &touch_id, &pressed, &released));
        EXPECT_EQ(10 + (int32_t)i, x);
        EXPECT_EQ(20 + (int32_t)i, y);
        EXPECT_EQ((int32_t)i, touch_id);
        EXPECT_EQ(cases[i].pressed, pressed);
        EXPECT_EQ(cases[i].released, released);
    }
    int32_t x, y, touch_id;
    // The two flag outputs may be left out, but a null x or touch id makes the call fail. Index 5
    // equals the touch count and is therefore out of range.
    EXPECT_TRUE(tnHID::GetTouch(&packet, 0, &x, &y, &touch_id));
    EXPECT_FALSE(tnHID::GetTouch(&packet, 5, &x, &y, &touch_id));
    EXPECT_FALSE(tnHID::GetTouch(&packet, 0, nullptr, &y, &touch_id));
    EXPECT_FALSE(tnHID::GetTouch(&packet, 0, &x, &y, nullptr));
    EXPECT_FALSE(tnHID::GetTouch(nullptr, 0, &x, &y, &touch_id));

    // Eleven at most; clearing empties the device.
    for (int i = 0; i < 10; ++i)
        tnHID::AddTouch(device, 0, 0, 99, tnHID::TOUCH_PHASE_MOVED);
    // Reading the packet did not remove the five touches, so only six of the ten new ones find
    // room and the rest are dropped.
    EXPECT_EQ(11u, h.m_Context->m_TouchDevice.m_Packet.m_TouchCount);
    tnHID::ClearTouches(device);
    EXPECT_EQ(0u, h.m_Context->m_TouchDevice.m_Packet.m_TouchCount);
}

TEST(HIDContext, TheConnectivityUserDataIsStored)
{
    ContextHolder h;
    int marker = 0;
    tnHID::SetGamepadConnectivityUserdata(h.m_Context, &marker);
    // The pointer itself is stored, so the same address must come back both from the field and
    // from the getter.
    EXPECT_EQ(&marker, h.m_Context->m_GamepadConnectivityUserdata);
    EXPECT_EQ(&marker, tnHID::GetGamepadConnectivityUserdata(h.m_Context));
    EXPECT_EQ(nullptr, tnHID::GetGamepadConnectivityUserdata(nullptr));
}
