// The binding update: values, pressed, released and repeated, the pointer
// action, text, touch, gamepad events and axes, and which actions are active.
#include <cmath>
#include <map>
#include <string>
#include <vector>
#include "input/input_test_util.h"

using namespace tnInputTDF;

namespace
{
    class UpdateTest : public tnTest::InputFixture
    {
    protected:
        // Holds a copy of the action, so a list taken in one frame can still be examined after
        // later frames have changed the binding.
        struct Seen
        {
            tnHash64 m_Id;
            tnInput::Action m_Action;
        };

        // Collects the active actions in the order they are reported, on which the order test
        // relies. The lambda captures nothing so that it can be passed as a plain function
        // pointer; the vector reaches it through the user argument.
        std::vector<Seen> Active()
        {
            std::vector<Seen> seen;
            tnInput::ForEachActive(m_Binding, [](tnHash64 id, const tnInput::Action* action, void* user) {
                ((std::vector<Seen>*)user)->push_back(Seen{ id, *action });
            }, &seen);
            return seen;
        }

        // Looks at all active actions, those of the pads included, and matches by id alone.
        bool IsActive(const char* name)
        {
            tnHash64 id = tnHashString64(name);
            for (const Seen& s : Active())
                if (s.m_Id == id)
                    return true;
            return false;
        }

        // These four ask the binding's own actions. Actions of a pad belong to its GamepadBinding
        // and are found with FindGamepad.
        bool Pressed(const char* name) { return tnInput::Pressed(m_Binding, tnHashString64(name)); }
        bool Released(const char* name) { return tnInput::Released(m_Binding, tnHashString64(name)); }
        bool Repeated(const char* name) { return tnInput::Repeated(m_Binding, tnHashString64(name)); }
        float Value(const char* name) { return tnInput::GetValue(m_Binding, tnHashString64(name)); }
    };
}

TEST_F(UpdateTest, TwoKeysOnOneActionHoldItUntilBothAreLetGo)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Key(KEY_LEFT, "left").Key(KEY_A, "left");
    tnInput::SetBinding(m_Binding, message.Get());

    // Triggers use the key numbers of the schema, while SetKey takes those of the device: KEY_A is
    // 32 in the schema and 'A' here.
    SetKey(tnHID::KEY_LEFT, true);
    Frame();
    EXPECT_TRUE(Pressed("left"));
    SetKey('A', true);
    Frame();
    SetKey(tnHID::KEY_LEFT, false);
    Frame();
    // The action takes its value from whichever of its keys is still down, so letting go of one is
    // neither a release nor a new press.
    EXPECT_EQ(1.0f, Value("left"));
    EXPECT_FALSE(Released("left"));
    EXPECT_FALSE(Pressed("left"));
    SetKey('A', false);
    Frame();
    EXPECT_EQ(0.0f, Value("left"));
    EXPECT_TRUE(Released("left"));
    // An action stays active for the frame of its release although its value is 0, so that the
    // release is reported. One frame later it is gone.
    EXPECT_TRUE(IsActive("left"));
    Frame();
    EXPECT_FALSE(Released("left"));
    EXPECT_FALSE(IsActive("left"));
    // A name without an action reads as 0 and not repeated, so callers need not check first.
    EXPECT_EQ(0.0f, tnInput::GetValue(m_Binding, tnHashString64("unknown")));
    EXPECT_FALSE(Repeated("unknown"));
}

TEST_F(UpdateTest, AHeldKeyRepeatsAfterTheDelayThenEveryInterval)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Key(KEY_SPACE, "jump");
    tnInput::SetBinding(m_Binding, message.Get());

    // 40 ms frames: the delay of 0.5 s runs out in frame 13 (0.52 s), and the
    // interval of 0.2 s every 5 frames after it.
    const float dt = 0.04f;
    SetKey(tnHID::KEY_SPACE, true);
    Frame(dt);
    EXPECT_TRUE(Pressed("jump"));
    // The press itself counts as the first repeat.
    EXPECT_TRUE(Repeated("jump"));
    std::vector<int> repeats;
    // Counts from the frame after the press, so frame n lies n * 0.04 s after it.
    for (int frame = 1; frame <= 30; ++frame)
    {
        Frame(dt);
        EXPECT_FALSE(Pressed("jump"));
        EXPECT_EQ(1.0f, Value("jump"));
        if (Repeated("jump"))
            repeats.push_back(frame);
    }
    // That is 0.52, 0.72, 0.92 and 1.12 s after the press. The next repeat would fall in frame 33,
    // after the loop has ended.
    EXPECT_EQ((std::vector<int>{ 13, 18, 23, 28 }), repeats);

    SetKey(tnHID::KEY_SPACE, false);
    Frame(dt);
    EXPECT_TRUE(Released("jump"));
    // The release ends the repeating, even though the timer was still running.
    EXPECT_FALSE(Repeated("jump"));
    // A new press starts the delay again.
    SetKey(tnHID::KEY_SPACE, true);
    Frame(dt);
    EXPECT_TRUE(Pressed("jump"));
    EXPECT_TRUE(Repeated("jump"));
    Frame(dt);
    // Just 0.04 s of the new 0.5 s delay have passed. A timer left over from the first press could
    // have fired earlier.
    EXPECT_FALSE(Repeated("jump"));
}

TEST_F(UpdateTest, AnInputBelowTheThresholdIsNeverPressedYetRepeats)
{
    tnInput::Action action;
    // UpdateAction is called directly so that values between 0 and 1 can be fed to one action; a
    // key gives just 0 or 1. Zeroing matters, since the repeat timer is part of the action.
    memset(&action, 0, sizeof(action));
    tnInput::UpdateContext context;
    memset(&context, 0, sizeof(context));
    context.m_Context = m_Input;
    context.m_DT = 0.12f;
    std::vector<uint32_t> flags;
    for (float value : { 0.5f, 0.5f, 0.5f, 0.0f, 0.95f, 0.85f })
    {
        // UpdateAction compares the value with the previous one and leaves moving it along to its
        // caller, so this has to come first.
        action.m_PrevValue = action.m_Value;
        action.m_Value = value;
        tnInput::UpdateAction(context, action);
        // Keeps the three flags under test, so others cannot disturb the comparison.
        flags.push_back(action.m_Flags & (tnInput::ACTION_FLAG_PRESSED | tnInput::ACTION_FLAG_RELEASED
                                          | tnInput::ACTION_FLAG_REPEATED));
    }
    // The timer loses 0.12 s a frame and gains the interval of 0.2 s at each repeat: 0 - 0.12
    // repeats and leaves 0.08, then -0.04 repeats and leaves 0.16, then 0.04 does not. The drop to
    // 0 is no release, as nothing was pressed. 0.95 passes the threshold; 0.85 falls below it and
    // counts as a release although it is not 0.
    const uint32_t P = tnInput::ACTION_FLAG_PRESSED, R = tnInput::ACTION_FLAG_RELEASED,
                   REP = tnInput::ACTION_FLAG_REPEATED;
    // The timer starts at 0: the first positive frame repeats at once.
    EXPECT_EQ((std::vector<uint32_t>{ REP, REP, 0, 0, P | REP, R }), flags);
}

TEST_F(UpdateTest, WheelNotchesPressForOneFrame)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Mouse(MOUSE_WHEEL_UP, "up").Mouse(MOUSE_WHEEL_DOWN, "down");
    tnInput::SetBinding(m_Binding, message.Get());
    // Reads the wheel at 0 first, so that the steps have a position to be measured from.
    Frame();

    struct Step { int32_t wheel; float up; bool up_pressed; bool up_released; float down; };
    // The wheel field is a running total, and an action's value comes from its change since the
    // last frame. From 1 to 4 is three notches up, yet the value is 1; from 4 to 2 gives 1 to the
    // down action. Up is not released there, as that happened one frame earlier.
    const Step steps[] = {
        { 1, 1, true, false, 0 },   // one notch up
        { 1, 0, false, true, 0 },   // still
        { 4, 1, true, false, 0 },   // three notches in one frame
        { 4, 0, false, true, 0 },
        { 2, 0, false, false, 1 },  // down
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.wheel);
        Mouse().m_Wheel = s.wheel;
        Frame();
        EXPECT_EQ(s.up, Value("up"));
        EXPECT_EQ(s.up_pressed, Pressed("up"));
        EXPECT_EQ(s.up_released, Released("up"));
        EXPECT_EQ(s.down, Value("down"));
    }
}

TEST_F(UpdateTest, ThePointerActionCarriesMouseMovement)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Mouse(MOUSE_BUTTON_LEFT, "click");
    tnInput::SetBinding(m_Binding, message.Get());

    // The first read moves from the origin.
    Mouse().m_PositionX = 120;
    Mouse().m_PositionY = 45;
    Frame();
    const tnInput::Action* pointer = Pointer();
    EXPECT_EQ(120, pointer->m_X);
    EXPECT_EQ(45, pointer->m_Y);
    // The previous position was 0, so the movement equals the position.
    EXPECT_EQ(120, pointer->m_DX);
    EXPECT_EQ(45, pointer->m_DY);
    EXPECT_TRUE(tnTest::HasFlag(pointer, tnInput::ACTION_FLAG_POSITION_SET));

    // Moving without a button: only the pointer action is active.
    Mouse().m_PositionX = 110;
    Frame();
    std::vector<Seen> active = Active();
    ASSERT_EQ(1u, active.size());
    // The pointer action belongs to no trigger and is reported with id 0. It moved from 120 to
    // 110, hence -10.
    EXPECT_EQ(0u, active[0].m_Id);
    EXPECT_EQ(-10, active[0].m_Action.m_DX);
    EXPECT_EQ(0, active[0].m_Action.m_DY);

    // Still: nothing is active; every action still has the position.
    Frame();
    EXPECT_TRUE(Active().empty());
    // The position is copied to each action of the binding, so a click can tell where it happened
    // without asking the pointer.
    EXPECT_EQ(110, Find("click")->m_X);

    Mouse().m_Buttons = 1;
    Frame();
    active = Active();
    // The mouse has not moved in this frame, so the pointer action is not reported beside the
    // click.
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ(tnHashString64("click"), active[0].m_Id);
    EXPECT_EQ(110, active[0].m_Action.m_X);
    EXPECT_EQ(45, active[0].m_Action.m_Y);
}

TEST_F(UpdateTest, WithoutMouseTriggersThereIsNoPosition)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Key(KEY_A, "a");
    tnInput::SetBinding(m_Binding, message.Get());
    // The mouse is connected and moves, but a binding without mouse triggers does not read it: no
    // movement, no position flag and nothing active.
    Mouse().m_PositionX = 50;
    Frame();
    EXPECT_EQ(0, Pointer()->m_DX);
    EXPECT_FALSE(tnTest::HasFlag(Find("a"), tnInput::ACTION_FLAG_POSITION_SET));
    EXPECT_TRUE(Active().empty());
}

TEST_F(UpdateTest, TypedAndMarkedTextReachTheirActionsOnce)
{
    ConnectKeyboardAndMouse();
    tnTest::BindingMessage message;
    message.Text(TEXT, "type").Text(MARKED_TEXT, "compose");
    tnInput::SetBinding(m_Binding, message.Get());
    tnHID::AddKeyboardChar(m_HID, 'h');
    // This code point takes two bytes in UTF-8, so the two typed characters make a text of three
    // bytes.
    tnHID::AddKeyboardChar(m_HID, 0xe9);
    tnHID::SetMarkedText(m_HID, "ka");
    Frame();
    const tnInput::Action* type = Find("type");
    EXPECT_EQ(3u, type->m_TextCount);
    EXPECT_EQ(1u, type->m_HasText);
    // The string is built from the count, as m_TextCount gives the length in bytes.
    EXPECT_EQ(std::string("h\xc3\xa9"), std::string(type->m_Text, type->m_TextCount));
    const tnInput::Action* compose = Find("compose");
    EXPECT_EQ(std::string("ka"), std::string(compose->m_Text, compose->m_TextCount));
    EXPECT_TRUE(IsActive("type"));
    EXPECT_TRUE(IsActive("compose"));

    Frame();
    // Typed text belongs to the frame in which it arrived. The next frame clears it, and with it
    // the reason for the action to be active.
    EXPECT_EQ(0u, Find("type")->m_TextCount);
    EXPECT_EQ(0u, Find("type")->m_HasText);
    EXPECT_FALSE(IsActive("type"));
    EXPECT_FALSE(IsActive("compose"));

    // An empty composition still has marked text.
    tnHID::SetMarkedText(m_HID, "");
    Frame();
    // m_HasText is what tells an empty composition from no composition, since the count is 0 in
    // both cases.
    EXPECT_EQ(1u, Find("compose")->m_HasText);
    EXPECT_EQ(0u, Find("compose")->m_TextCount);
}

TEST_F(UpdateTest, AnEndedTouchIsReportedWithItsFinalTouch)
{
    tnTest::BindingMessage message;
    message.Touch(TOUCH_MULTI, "touch");
    tnInput::SetBinding(m_Binding, message.Get());
    tnHID::TouchDevice* device = tnHID::GetTouchDevice(m_HID, 0);
    // Marks the touch device as connected by hand, as no plugged device does it in this test.
    m_HID->m_TouchDevice.m_Status |= tnHID::CONNECTED_BIT;

    struct Step { std::vector<tnHID::TouchPhase> phases; float value; bool pressed; bool released; };
    // The value is 1 as long as at least one touch has neither ended nor been cancelled. In the
    // third step one finger lifts while the other rests, so the action stays held. In the fourth
    // the last touch is cancelled: the value drops to 0 and the action is released, yet the touch
    // is still listed.
    const Step steps[] = {
        { { tnHID::TOUCH_PHASE_BEGAN }, 1, true, false },
        { { tnHID::TOUCH_PHASE_MOVED, tnHID::TOUCH_PHASE_BEGAN }, 1, false, false },
        { { tnHID::TOUCH_PHASE_ENDED, tnHID::TOUCH_PHASE_STATIONARY }, 1, false, false },
        { { tnHID::TOUCH_PHASE_CANCELLED }, 0, false, true },
        { {}, 0, false, false },
    };
    int step = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(step);
        // Touches stay in the device until cleared, so without this each step would add to the one
        // before.
        tnHID::ClearTouches(device);
        for (size_t id = 0; id < s.phases.size(); ++id)
            tnHID::AddTouch(device, 10 * step + (int32_t)id, 5, (int32_t)id, s.phases[id]);
        Frame();
        const tnInput::Action* touch = Find("touch");
        EXPECT_EQ(s.value, touch->m_Value);
        EXPECT_EQ((int32_t)s.phases.size(), touch->m_TouchCount);
        EXPECT_EQ(s.pressed, Pressed("touch"));
        EXPECT_EQ(s.released, Released("touch"));
        if (!s.phases.empty())
        {
            // The action's position is that of its first touch, which has id 0 and so x = 10 *
            // step.
            EXPECT_EQ(10 * step, touch->m_X);
            EXPECT_EQ(s.phases.back(), touch->m_Touch[s.phases.size() - 1].m_Phase);
            EXPECT_TRUE(tnTest::HasFlag(touch, tnInput::ACTION_FLAG_POSITION_SET));
        }
        // Any touch in the list or a release keeps the action active. The fourth step has both,
        // the last has neither.
        EXPECT_EQ(!s.phases.empty() || s.released, IsActive("touch"));
        ++step;
    }
}

TEST_F(UpdateTest, APluggedPadReportsItsConnectionAndNameOnTheFirstFrameOnly)
{
    RegisterControllerMap();
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_CONNECTED, "hello").Gamepad(GAMEPAD_DISCONNECTED, "bye");
    tnInput::SetBinding(m_Binding, message.Get());
    // A frame without a pad comes first, so the connection below happens to a binding that is
    // already running.
    Frame();

    m_Pads.Plug(2);
    Frame();
    const tnInput::Action* hello = FindGamepad(2, "hello");
    ASSERT_NE(nullptr, hello);
    EXPECT_EQ(tnInput::ACTION_FLAG_GAMEPAD_CONNECTED, hello->m_Flags & tnInput::ACTION_FLAG_GAMEPAD_CONNECTED);
    EXPECT_TRUE(tnTest::HasFlag(hello, tnInput::ACTION_FLAG_GAMEPAD));
    EXPECT_EQ(2u, hello->m_GamepadIndex);
    EXPECT_EQ(std::string("XBox 360 Controller"), std::string(hello->m_Text, hello->m_TextCount));
    // The device name travels in the text field, but m_HasText stays 0, so it is not mistaken for
    // typed text.
    EXPECT_EQ(0u, hello->m_HasText);
    EXPECT_FALSE(tnTest::HasFlag(FindGamepad(2, "bye"), tnInput::ACTION_FLAG_GAMEPAD_DISCONNECTED));
    std::vector<Seen> active = Active();
    // The connection flag alone makes an action active. "bye" is on the same pad but did not get
    // its flag, so it is not reported.
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ(tnHashString64("hello"), active[0].m_Id);

    Frame();
    EXPECT_FALSE(tnTest::HasFlag(hello, tnInput::ACTION_FLAG_GAMEPAD_CONNECTED));
    EXPECT_EQ(0u, hello->m_TextCount);
    EXPECT_TRUE(Active().empty());

    m_Pads.Unplug(2);
    Frame();
    // The pad's actions can still be found after it is unplugged, which is how the disconnection
    // gets reported at all.
    EXPECT_TRUE(tnTest::HasFlag(FindGamepad(2, "bye"), tnInput::ACTION_FLAG_GAMEPAD_DISCONNECTED));
    EXPECT_FALSE(tnTest::HasFlag(hello, tnInput::ACTION_FLAG_GAMEPAD_CONNECTED));
    Frame();
    EXPECT_FALSE(tnTest::HasFlag(FindGamepad(2, "bye"), tnInput::ACTION_FLAG_GAMEPAD_DISCONNECTED));
}

TEST_F(UpdateTest, AnAxisActionLosesItsChangeFlagWhenItStopsChanging)
{
    RegisterControllerMap(0.2f);
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_LSTICK_RIGHT, "right").Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(0);
    // The first frame handles the connection; after the second the axis has a previous value to be
    // compared with.
    Frame();
    Frame();

    // At rest the dead zone centres the stick: nothing changes, nothing is active.
    const tnInput::Action* right = FindGamepad(0, "right");
    EXPECT_EQ(0.0f, right->m_Value);
    EXPECT_FALSE(tnTest::HasFlag(right, tnInput::ACTION_FLAG_GAMEPAD_AXIS_CHANGED));
    EXPECT_TRUE(Active().empty());

    struct Step { int16_t x; float value; bool changed; bool active; };
    // A change makes the action active even if the new value is 0, as in the third step, so the
    // return to 0 is reported once. An unchanged value keeps it active just while it is not 0: the
    // second step is active, the fourth is not.
    const Step steps[] = {
        { 32767, 1.0f, true, true },
        { 32767, 1.0f, false, true },
        { -32768, 0.0f, true, true },  // clamped: moving left reads 0 to the right
        { -32768, 0.0f, false, false },
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.x);
        m_Pads.State(0).m_ThumbLX = s.x;
        Frame();
        EXPECT_EQ(s.value, right->m_Value);
        EXPECT_EQ(s.changed, tnTest::HasFlag(right, tnInput::ACTION_FLAG_GAMEPAD_AXIS_CHANGED));
        EXPECT_EQ(s.active, !Active().empty());
    }

    // A button input clears the flag.
    EXPECT_FALSE(tnTest::HasFlag(FindGamepad(0, "start"), tnInput::ACTION_FLAG_GAMEPAD_AXIS_CHANGED));
}

TEST_F(UpdateTest, TheLargestMagnitudeWinsAndUnclampedAxesMayBeNegative)
{
    tnTest::MapsMessage maps;
    // The entries have no modifiers, so the axes keep their sign, and the dead zone is 0, so no
    // stick position is cut off.
    maps.Map("XBox 360 Controller", "windows", 0.0f)
        .Entry(GAMEPAD_LSTICK_LEFT, GAMEPAD_TYPE_AXIS, 0)
        .Entry(GAMEPAD_RSTICK_LEFT, GAMEPAD_TYPE_AXIS, 2)
        .Entry(GAMEPAD_START, GAMEPAD_TYPE_BUTTON, 4);
    tnInput::RegisterGamepads(m_Input, maps.Get());
    tnTest::BindingMessage message;
    // All three inputs feed one action, which has to choose between them.
    message.Gamepad(GAMEPAD_LSTICK_LEFT, "steer").Gamepad(GAMEPAD_RSTICK_LEFT, "steer").Gamepad(GAMEPAD_START, "steer");
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(1);

    struct Step { int16_t left, right; uint16_t buttons; float value; };
    // The input furthest from 0 sets the value and keeps its sign. About -0.5 against 1 gives 1,
    // -1 against about 0.5 gives -1, and the button's 1 beats about -0.5. A plain maximum would
    // fail the first and third steps.
    const Step steps[] = {
        { -32768, 0, 0, -1.0f },
        { -16384, 32767, 0, 1.0f },
        { -32768, 16384, 0, -1.0f },
        { -16384, 0, tnHID::GAMEPAD_BIT_START, 1.0f },
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << s.left << " " << s.right);
        m_Pads.State(1).m_ThumbLX = s.left;
        m_Pads.State(1).m_ThumbRX = s.right;
        m_Pads.State(1).m_Buttons = s.buttons;
        Frame();
        // Compares with a tolerance of a few rounding steps, since the axis values are converted
        // from 16-bit integers.
        EXPECT_FLOAT_EQ(s.value, FindGamepad(1, "steer")->m_Value);
    }
}

TEST_F(UpdateTest, ARawTriggerCarriesTheWholePacket)
{
    RegisterControllerMap();
    tnTest::BindingMessage message;
    message.Gamepad(GAMEPAD_RAW, "raw");
    tnInput::SetBinding(m_Binding, message.Get());
    m_Pads.Plug(0);
    // Each control shows up in its own part of the packet: B as button 13, the pad's up direction
    // as hat 0, and the right trigger as axis 5.
    m_Pads.State(0).m_Buttons = tnHID::GAMEPAD_BIT_B | tnHID::GAMEPAD_BIT_DPAD_UP;
    m_Pads.State(0).m_RightTrigger = 255;
    Frame();
    const tnInput::Action* raw = FindGamepad(0, "raw");
    EXPECT_TRUE(tnTest::HasFlag(raw, tnInput::ACTION_FLAG_GAMEPAD_PACKET));
    EXPECT_TRUE(tnHID::GetGamepadButton(&raw->m_GamepadPacket, 13));
    EXPECT_EQ(tnHID::GAMEPAD_HAT_UP, raw->m_GamepadPacket.m_Hat[0]);
    EXPECT_EQ(1.0f, raw->m_GamepadPacket.m_Axis[5]);
    // The stick at rest inside the dead zone reads 0 in the packet too.
    EXPECT_EQ(0.0f, raw->m_GamepadPacket.m_Axis[0]);
    // Carrying a packet is enough to be active; the raw action needs no value of its own for that.
    EXPECT_EQ(1u, Active().size());
}

TEST_F(UpdateTest, AccelerationReachesEveryActionAndKeepsThePointerActive)
{
    tnTest::BindingMessage message;
    message.Key(KEY_A, "a");
    tnInput::SetBinding(m_Binding, message.Get());
    Frame();
    EXPECT_FALSE(tnTest::HasFlag(Pointer(), tnInput::ACTION_FLAG_ACCELERATION_SET));

    // The flag announces an accelerometer and the packet holds its reading. Both are set by hand,
    // as the first frame showed that without the flag no acceleration is passed on.
    m_HID->m_Flags |= tnHID::CONTEXT_FLAG_ACCELEROMETER_CONNECTED;
    m_HID->m_AccelerationPacket.m_X = 0.5f;
    m_HID->m_AccelerationPacket.m_Z = -1.0f;
    Frame();
    const tnInput::Action* a = Find("a");
    EXPECT_EQ(0.5f, a->m_AccX);
    EXPECT_EQ(-1.0f, a->m_AccZ);
    EXPECT_TRUE(tnTest::HasFlag(a, tnInput::ACTION_FLAG_ACCELERATION_SET));
    std::vector<Seen> active = Active();
    // "a" has received the acceleration too but is not active through it. The pointer action alone
    // reports it, so one reading does not wake up each action.
    ASSERT_EQ(1u, active.size());
    EXPECT_EQ(0u, active[0].m_Id);
}

TEST_F(UpdateTest, ActiveActionsComeBindingFirstThenEachPad)
{
    ConnectKeyboardAndMouse();
    RegisterControllerMap();
    tnTest::BindingMessage message;
    message.Key(KEY_A, "a").Gamepad(GAMEPAD_START, "start");
    tnInput::SetBinding(m_Binding, message.Get());
    // Plugged in as 3, then 0, so neither plug order nor index order is taken for granted below.
    m_Pads.Plug(3);
    m_Pads.Plug(0);
    // Handles the connections in a frame of their own, so that the next one has just the key and
    // the two buttons to report.
    Frame();
    m_Pads.State(0).m_Buttons = tnHID::GAMEPAD_BIT_START;
    m_Pads.State(3).m_Buttons = tnHID::GAMEPAD_BIT_START;
    SetKey('A', true);
    Frame();
    std::vector<Seen> active = Active();
    ASSERT_EQ(3u, active.size());
    EXPECT_EQ(tnHashString64("a"), active[0].m_Id);
    EXPECT_EQ(tnHashString64("start"), active[1].m_Id);
    EXPECT_EQ(tnHashString64("start"), active[2].m_Id);
    // The pads come in the order of m_GamepadBindings. The test compares with that array and does
    // not fix which pad is first.
    EXPECT_EQ(m_Binding->m_GamepadBindings[0]->m_Index, active[1].m_Action.m_GamepadIndex);
    EXPECT_EQ(m_Binding->m_GamepadBindings[1]->m_Index, active[2].m_Action.m_GamepadIndex);
    EXPECT_NE(active[1].m_Action.m_GamepadIndex, active[2].m_Action.m_GamepadIndex);
}

TEST_F(UpdateTest, ANaNValueIsActiveAndRepeatedAloneIsNot)
{
    tnTest::BindingMessage message;
    message.Key(KEY_A, "a");
    tnInput::SetBinding(m_Binding, message.Get());
    // The action is changed in place and no Frame follows, because an update would overwrite the
    // value and flags set here.
    tnInput::Action* a = m_Binding->m_Actions.Get(tnHashString64("a"));
    // NaN is neither above nor equal to 0, so it counts as active only if the check asks whether
    // the value differs from 0.
    a->m_Value = std::nanf("");
    EXPECT_TRUE(IsActive("a"));
    a->m_Value = 0.0f;
    // None of these makes an ordinary action active: a repeat comes with a value, a position is
    // given to each action, and movement counts for the pointer action alone.
    a->m_Flags = tnInput::ACTION_FLAG_REPEATED | tnInput::ACTION_FLAG_POSITION_SET;
    a->m_DX = 3;
    EXPECT_FALSE(IsActive("a"));
}
