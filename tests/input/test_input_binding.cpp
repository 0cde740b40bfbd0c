// Bindings: trigger sets from the message, the key and mouse translation,
// re-applied messages, the action limit and gamepad connections.
#include <string>
#include "common/log_capture.h"
#include "input/input_test_util.h"

using namespace tnInputTDF;

namespace
{
    // Each test builds a message, applies it with SetBinding and then checks either the binding's
    // tables or the values after a Frame. Applying another message to the same binding is part of
    // what is tested, so several tests do it more than once.
    class BindingTest : public tnTest::InputFixture
    {
    };
}

TEST_F(BindingTest, KeyNamesReadTheirHIDKeys)
{
    // input is the name used in the message, and code is the bit in the HID key packet. KEY_A, for
    // example, is read from 65, the character 'A', while KEY_ESC is read from 257.
    struct Case { int input; uint32_t code; };
    const Case cases[] = {
        { KEY_SPACE, 32 }, { KEY_DOLLAR, 36 }, { KEY_AMPERSAND, 38 }, { KEY_0, 48 }, { KEY_A, 65 }, { KEY_Z, 90 },
        { KEY_BACKQUOTE, 96 }, { KEY_LBRACE, 123 }, { KEY_TILDE, 126 }, { KEY_ESC, 257 }, { KEY_F1, 258 },
        { KEY_F12, 269 }, { KEY_UP, 283 }, { KEY_RIGHT, 286 }, { KEY_KP_0, 302 }, { KEY_KP_ENTER, 318 },
        { KEY_MENU, 325 }, { KEY_BACK, 326 },
    };
    ConnectKeyboardAndMouse();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        tnTest::BindingMessage message;
        message.Key(c.input, "act");
        tnInput::SetBinding(m_Binding, message.Get());
        // The neighbouring code does not fire it.
        SetKey(c.code + 1, true);
        // Only the neighbour is down in this frame, so a translation that is one too high fails
        // here, and other wrong codes fail in the next frame.
        Frame();
        EXPECT_EQ(0.0f, Find("act")->m_Value);
        SetKey(c.code, true);
        Frame();
        EXPECT_EQ(1.0f, Find("act")->m_Value);
        // Both keys must be up before the next case. KEY_ESC also presses 258, which is the very
        // key of KEY_F1, the case after it.
        SetKey(c.code, false);
        SetKey(c.code + 1, false);
    }
}

TEST_F(BindingTest, MouseNamesReadTheirHIDButtons)
{
    // Left, right and middle are second names for buttons 1, 2 and 3, so two inputs share each of
    // those HID buttons.
    struct Case { int input; uint32_t button; };
    const Case cases[] = {
        { MOUSE_BUTTON_LEFT, 0 }, { MOUSE_BUTTON_RIGHT, 1 }, { MOUSE_BUTTON_MIDDLE, 2 }, { MOUSE_BUTTON_1, 0 },
        { MOUSE_BUTTON_2, 1 }, { MOUSE_BUTTON_3, 2 }, { MOUSE_BUTTON_4, 3 }, { MOUSE_BUTTON_8, 7 },
    };
    ConnectKeyboardAndMouse();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        tnTest::BindingMessage message;
        message.Mouse(c.input, "click");
        tnInput::SetBinding(m_Binding, message.Get());
        for (uint32_t b = 0; b < tnHID::MAX_MOUSE_BUTTON_COUNT; ++b)
        {
            // One button at a time: MOUSE_BUTTON_4 must fire for mask 8 and for no other.
            Mouse().m_Buttons = 1u << b;
            Frame();
            EXPECT_EQ(b == c.button ? 1.0f : 0.0f, Find("click")->m_Value) << "button " << b;
        }
    }
}

TEST_F(BindingTest, InputsOutsideTheirEnumReadAsReleased)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Key(MAX_KEY_COUNT, "key").Key(1000, "key").Mouse(MAX_MOUSE_COUNT, "button");
    tnInput::SetBinding(m_Binding, message.Get());
    // With every key down, reading any bit at all would give 1, so a value of 0 proves that the
    // unknown input reads none.
    memset(&m_HID->m_Keyboard.m_Packet, 0xff, sizeof(m_HID->m_Keyboard.m_Packet));
    Mouse().m_Buttons = 0xff;
    Frame();
    EXPECT_EQ(0.0f, Find("key")->m_Value);
    EXPECT_EQ(0.0f, Find("button")->m_Value);
}

TEST_F(BindingTest, AMessageWithoutTriggersLeavesOnlyThePointerAction)
{
    tnTest::BindingMessage empty;
    tnInput::SetBinding(m_Binding, empty.Get());
    // The pointer action exists even when the message names nothing.
    EXPECT_EQ(1u, m_Binding->m_Actions.Size());
    EXPECT_NE(nullptr, Pointer());
    // A trigger set is created only if the message has triggers of its kind, so code using one
    // must expect null. The acceleration state below does not depend on the message.
    EXPECT_EQ(nullptr, m_Binding->m_KeyTriggers);
    EXPECT_EQ(nullptr, m_Binding->m_MouseTriggers);
    EXPECT_EQ(nullptr, m_Binding->m_TouchTriggers);
    EXPECT_EQ(nullptr, m_Binding->m_TextTriggers);
    EXPECT_NE(nullptr, m_Binding->m_AccelerationState);
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());
}

TEST_F(BindingTest, TriggersNamingOneActionShareIt)
{
    tnTest::BindingMessage message;
    message.Key(KEY_A, "jump").Key(KEY_SPACE, "jump").Mouse(MOUSE_BUTTON_LEFT, "jump").Key(KEY_B, "fire");
    tnInput::SetBinding(m_Binding, message.Get());
    // The pointer action, jump and fire. Triggers are not merged with their actions: all three key
    // triggers stay.
    EXPECT_EQ(3u, m_Binding->m_Actions.Size());
    EXPECT_EQ(3u, m_Binding->m_KeyTriggers->m_Triggers.Size());
    EXPECT_EQ(1u, m_Binding->m_MouseTriggers->m_Triggers.Size());
}

TEST_F(BindingTest, ReapplyingWithoutKeyTriggersRemovesTheKeySetAndItsActions)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage first;
    first.Key(KEY_A, "left").Mouse(MOUSE_BUTTON_LEFT, "click");
    tnInput::SetBinding(m_Binding, first.Get());
    SetKey('A', true);
    Frame();
    EXPECT_EQ(1.0f, tnInput::GetValue(m_Binding, tnHashString64("left")));

    tnTest::BindingMessage second;
    second.Mouse(MOUSE_BUTTON_RIGHT, "click");
    // The key bound to the removed action is still held while the message is replaced.
    tnInput::SetBinding(m_Binding, second.Get());
    EXPECT_EQ(nullptr, m_Binding->m_KeyTriggers);
    EXPECT_EQ(nullptr, Find("left"));
    ASSERT_NE(nullptr, Find("click"));
    Frame();
    // Asking for an action that no longer exists gives 0 and not pressed, without an error.
    EXPECT_EQ(0.0f, tnInput::GetValue(m_Binding, tnHashString64("left")));
    EXPECT_FALSE(tnInput::Pressed(m_Binding, tnHashString64("left")));
    EXPECT_EQ(2u, m_Binding->m_Actions.Size());
}

TEST_F(BindingTest, ReapplyingWithoutGamepadTriggersKeepsTheGamepadBindings)
{
    RegisterControllerMap();
    // Pads 0 and 2 leave a gap, so an index mistaken for a position would be noticed.
    m_Pads.Plug(0);
    m_Pads.Plug(2);
    // The pads connect before any message is applied, so SetBinding itself has to build bindings
    // for pads already present.
    Frame();

    tnTest::BindingMessage first;
    first.Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, first.Get());
    ASSERT_EQ(2u, m_Binding->m_GamepadBindings.Size());
    tnInput::GamepadBinding* pad0 = GamepadBindingOf(0);
    tnInput::GamepadBinding* pad2 = GamepadBindingOf(2);
    ASSERT_NE(nullptr, pad0);
    ASSERT_NE(nullptr, pad2);

    tnTest::BindingMessage second;
    second.Key(KEY_A, "a");
    tnInput::SetBinding(m_Binding, second.Get());
    ASSERT_EQ(2u, m_Binding->m_GamepadBindings.Size());
    // Compares addresses: the same objects must survive, not equal copies.
    EXPECT_EQ(pad0, GamepadBindingOf(0));
    EXPECT_EQ(pad2, GamepadBindingOf(2));
    // Their own actions were built from the first message and stay.
    EXPECT_NE(nullptr, FindGamepad(0, "start"));

    // A message with gamepad triggers rebuilds them for the pads present.
    tnTest::BindingMessage third;
    third.Gamepad(GAMEPAD_RPAD_DOWN, "a-button");
    tnInput::SetBinding(m_Binding, third.Get());
    ASSERT_EQ(2u, m_Binding->m_GamepadBindings.Size());
    EXPECT_EQ(nullptr, FindGamepad(0, "start"));
    EXPECT_NE(nullptr, FindGamepad(2, "a-button"));
}

TEST_F(BindingTest, TheNewestBindingReceivesGamepadConnections)
{
    RegisterControllerMap();
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, message.Get());
    EXPECT_EQ(m_Binding, m_HID->m_GamepadConnectivityUserdata);

    // Creating a second binding moves the connection events from the first one to it. There is
    // only one receiver per HID context.
    tnInput::Binding* second = tnInput::NewBinding(m_Input);
    tnInput::SetBinding(second, message.Get());
    EXPECT_EQ(second, m_HID->m_GamepadConnectivityUserdata);

    m_Pads.Plug(1);
    // No Frame here: the HID refresh alone delivers the connection to the receiver.
    tnHID::UpdateGamepads(m_HID);
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());
    ASSERT_EQ(1u, second->m_GamepadBindings.Size());
    EXPECT_EQ(1u, second->m_GamepadBindings[0]->m_Index);

    // Deleting the receiver leaves no dangling receiver behind.
    tnInput::DeleteBinding(second);
    EXPECT_EQ(nullptr, m_HID->m_GamepadConnectivityUserdata);
    m_Pads.Unplug(1);
    // The removal has to be seen by its own update, or plugging in again would be no change.
    tnHID::UpdateGamepads(m_HID);
    m_Pads.Plug(1);
    tnHID::UpdateGamepads(m_HID);
    // The role is not handed back to the older binding, so this connection reaches nobody.
    EXPECT_EQ(0u, m_Binding->m_GamepadBindings.Size());
    // Deleting a binding that is not the receiver keeps the receiver.
    tnInput::Binding* third = tnInput::NewBinding(m_Input);
    tnInput::Binding* fourth = tnInput::NewBinding(m_Input);
    tnInput::DeleteBinding(third);
    // fourth took over when it was created, so deleting third must leave it in place.
    EXPECT_EQ(fourth, m_HID->m_GamepadConnectivityUserdata);
    tnInput::DeleteBinding(fourth);
}

TEST_F(BindingTest, ActionsBeyondTheTableAreRefusedByNameAndTheRestIsKept)
{
    ConnectKeyboardAndMouse();
    tnTest::LogCapture log;
    tnTest::BindingMessage message;
    // 255 named actions fit beside the pointer action; 5 more do not.
    for (int i = 0; i < 260; ++i)
        message.Key(KEY_A, ("a" + std::to_string(i)).c_str());
    // The table is full by now, but a3 is already in it, so this trigger is accepted.
    message.Key(KEY_B, "a3");
    message.Mouse(MOUSE_BUTTON_LEFT, "late");
    message.Text(TEXT, "a7");
    tnInput::SetBinding(m_Binding, message.Get());

    // The pointer action plus a0 to a254. The key triggers also number 256: those 255 and the
    // second one for a3.
    EXPECT_EQ(256u, m_Binding->m_Actions.Size());
    EXPECT_EQ(256u, m_Binding->m_KeyTriggers->m_Triggers.Size());
    // The set exists because the message had a mouse trigger, but its only action was refused.
    EXPECT_EQ(0u, m_Binding->m_MouseTriggers->m_Triggers.Size());
    EXPECT_EQ(1u, m_Binding->m_TextTriggers->m_Triggers.Size());
    // a255 to a259 make five, and late is the sixth.
    EXPECT_EQ(6u, log.Count("could not be added"));
    EXPECT_EQ(1u, log.CountLine("ERROR:INPUT: Action 'a255' could not be added, the binding already holds 256 actions."));
    EXPECT_EQ(1u, log.CountLine("ERROR:INPUT: Action 'late' could not be added, the binding already holds 256 actions."));

    // Only a3 is bound to B, so its value proves that the trigger added after the refusals works.
    SetKey('B', true);
    Frame();
    EXPECT_EQ(1.0f, Find("a3")->m_Value);
    EXPECT_EQ(nullptr, Find("a255"));
}

TEST_F(BindingTest, GamepadActionsBeyondTheTableAreRefusedOnce)
{
    RegisterControllerMap();
    m_Pads.Plug(0);
    Frame();
    tnTest::LogCapture log;
    tnTest::BindingMessage message;
    for (int i = 0; i < 258; ++i)
        message.Gamepad(GAMEPAD_START, ("g" + std::to_string(i)).c_str());
    // Uses an action already known, so it adds a trigger but no action.
    message.Gamepad(GAMEPAD_RPAD_DOWN, "g0");
    tnInput::SetBinding(m_Binding, message.Get());
    // g0 to g255 fit, because a pad's table has no pointer action. With the second trigger for g0
    // that makes 257, and g256 and g257 are the two refusals.
    EXPECT_EQ(257u, m_Binding->m_GamepadTriggerCount);
    EXPECT_EQ(2u, log.Count("could not be added"));
    EXPECT_EQ(1u, log.CountLine("ERROR:INPUT: Action 'g257' could not be added, the binding already holds 256 actions."));

    tnInput::GamepadBinding* pad = GamepadBindingOf(0);
    ASSERT_NE(nullptr, pad);
    EXPECT_EQ(256u, pad->m_Actions.Size());
    EXPECT_EQ(257u, pad->m_Triggers.Size());

    // A reconnection rebuilds the same actions without a further refusal.
    m_Pads.Unplug(0);
    // This frame lets the unplugging be noticed before the pad returns.
    Frame();
    m_Pads.Plug(0);
    Frame();
    // Read through the same pointer, so the pad's binding object has to outlive the disconnection.
    EXPECT_EQ(256u, pad->m_Actions.Size());
    // Still the two lines from SetBinding: refused triggers were dropped there, so rebuilding does
    // not meet them again.
    EXPECT_EQ(2u, log.Count("could not be added"));
}
