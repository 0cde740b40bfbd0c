// Game-object input actions: window pixels to display coordinates, touches,
// text, flags, the text-last order, and a frame with more active actions
// than the engine's array holds.
#include <gtest/gtest.h>

#include <string>

#include "common/log_capture.h"
#include "engine/engine_private.h"
#include "input/input_test_util.h"

namespace
{
    // Window 1920 x 1080 showing a display of 960 x 540.
    tnEngine::InputScale HalfScale()
    {
        tnEngine::InputScale scale;
        // Both factors come to 0.5, display size over window size. The two heights below are
        // needed as well, because y is flipped from downwards in the window to upwards in the
        // display.
        scale.m_ScaleX = 960.0f / 1920.0f;
        scale.m_ScaleY = 540.0f / 1080.0f;
        scale.m_DisplayHeight = 540.0f;
        scale.m_WindowHeight = 1080.0f;
        return scale;
    }

    tnInput::Action MakeAction()
    {
        tnInput::Action action;
        // Clears the flags, counts and touches too, so a test sets only the fields it is about.
        memset(&action, 0, sizeof(action));
        return action;
    }
}

TEST(InputActions, PointerInDisplayAndWindowCoordinates)
{
    struct Case
    {
        int32_t x, y, dx, dy;
        float   display_x, display_y, display_dx, display_dy;
        float   screen_x, screen_y, screen_dx, screen_dy;
    };
    // Display coordinates refer to the pixel's centre: x = 1919 gives (1919 + 0.5) x 0.5 = 959.75,
    // and y = 1079 gives 540 - 1079.5 x 0.5 = 0.25. Window coordinates get no half pixel, only the
    // flip: 1080 - 1079 = 1. Movements are scaled without the half pixel, and the sign of dy
    // changes.
    const Case cases[] = {
        {0, 0, 0, 0, 0.25f, 539.75f, 0.0f, 0.0f, 0.0f, 1080.0f, 0.0f, 0.0f},
        // Moving down the window by 10 pixels.
        {0, 10, 0, 10, 0.25f, 534.75f, 0.0f, -5.0f, 0.0f, 1070.0f, 0.0f, -10.0f},
        {1919, 1079, -4, 6, 959.75f, 0.25f, -2.0f, -3.0f, 1919.0f, 1.0f, -4.0f, -6.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        tnInput::Action action = MakeAction();
        action.m_X = c.x;
        action.m_Y = c.y;
        action.m_DX = c.dx;
        action.m_DY = c.dy;
        action.m_Value = 0.75f;
        tnGameObject::InputAction out;
        tnEngine::ConvertInputAction(HalfScale(), 42, &action, &out);
        EXPECT_EQ(42u, out.m_ActionId);
        EXPECT_FLOAT_EQ(0.75f, out.m_Value);
        EXPECT_FLOAT_EQ(c.display_x, out.m_X);
        EXPECT_FLOAT_EQ(c.display_y, out.m_Y);
        EXPECT_FLOAT_EQ(c.display_dx, out.m_DX);
        EXPECT_FLOAT_EQ(c.display_dy, out.m_DY);
        EXPECT_FLOAT_EQ(c.screen_x, out.m_ScreenX);
        EXPECT_FLOAT_EQ(c.screen_y, out.m_ScreenY);
        EXPECT_FLOAT_EQ(c.screen_dx, out.m_ScreenDX);
        EXPECT_FLOAT_EQ(c.screen_dy, out.m_ScreenDY);
    }
}

TEST(InputActions, TouchesAreScaledAndTruncated)
{
    tnInput::Action action = MakeAction();
    action.m_TouchCount = 2;
    // Tap count, phase and position come first, then the movement 3, -7 and last the id 9. The
    // remaining fields stay zero.
    action.m_Touch[0] = {1, tnHID::TOUCH_PHASE_BEGAN, 100, 200, 0, 0, 3, -7, 0, 0, 9};
    action.m_Touch[1] = {2, tnHID::TOUCH_PHASE_ENDED, 1, 1, 0, 0, 0, 0, 0, 0, 10};
    tnGameObject::InputAction out;
    tnEngine::ConvertInputAction(HalfScale(), 1, &action, &out);
    ASSERT_EQ(2, out.m_TouchCount);
    const tnGameObject::Touch& t = out.m_Touch[0];
    EXPECT_EQ(1, t.m_TapCount);
    EXPECT_EQ((int32_t)tnHID::TOUCH_PHASE_BEGAN, t.m_Phase);
    EXPECT_EQ(9, t.m_Id);
    EXPECT_EQ(50, t.m_X);   // (100 + 0.5) x 0.5 = 50.25
    // Touch coordinates are integers and lose their fraction, so 439.75 becomes 439 and is not
    // rounded to 440.
    EXPECT_EQ(439, t.m_Y);  // 540 - 100.25 = 439.75
    EXPECT_EQ(100, t.m_ScreenX);
    EXPECT_EQ(880, t.m_ScreenY);
    EXPECT_EQ(1, t.m_DX);   // 1.5
    EXPECT_EQ(3, t.m_DY);   // 3.5
    EXPECT_EQ(3, t.m_ScreenDX);
    EXPECT_EQ(7, t.m_ScreenDY);
    EXPECT_EQ(0, out.m_Touch[1].m_X); // 0.75
    // 540 - (1 + 0.5) x 0.5 = 539.25, cut to 539.
    EXPECT_EQ(539, out.m_Touch[1].m_Y);
    EXPECT_EQ(10, out.m_Touch[1].m_Id);
}

TEST(InputActions, TextGamepadAndFlags)
{
    tnInput::Action action = MakeAction();
    // Copies the three letters without a terminator; the length travels in m_TextCount.
    memcpy(action.m_Text, "hey", 3);
    action.m_TextCount = 3;
    action.m_HasText = 1;
    action.m_GamepadIndex = 2;
    action.m_GamepadPacket.m_Axis[1] = 0.5f;
    action.m_AccX = 1.0f;
    action.m_AccZ = -1.0f;
    action.m_Flags = tnInput::ACTION_FLAG_GAMEPAD | tnInput::ACTION_FLAG_GAMEPAD_CONNECTED | tnInput::ACTION_FLAG_PRESSED |
                     tnInput::ACTION_FLAG_REPEATED | tnInput::ACTION_FLAG_ACCELERATION_SET;
    tnGameObject::InputAction out;
    tnEngine::ConvertInputAction(HalfScale(), 1, &action, &out);
    EXPECT_EQ(3u, out.m_TextCount);
    EXPECT_EQ(std::string("hey"), std::string(out.m_Text, 3));
    // The converted text is terminated after its last byte.
    EXPECT_EQ(0, out.m_Text[3]);
    EXPECT_TRUE(out.m_HasText);
    EXPECT_EQ(2u, out.m_GamepadIndex);
    EXPECT_FLOAT_EQ(0.5f, out.m_GamepadPacket.m_Axis[1]);
    EXPECT_FLOAT_EQ(1.0f, out.m_AccX);
    EXPECT_FLOAT_EQ(-1.0f, out.m_AccZ);
    EXPECT_TRUE(out.m_IsGamepad);
    EXPECT_FALSE(out.m_GamepadDisconnected);
    EXPECT_TRUE(out.m_GamepadConnected);
    EXPECT_FALSE(out.m_HasGamepadPacket);
    EXPECT_TRUE(out.m_Pressed);
    EXPECT_FALSE(out.m_Released);
    EXPECT_TRUE(out.m_Repeated);
    EXPECT_FALSE(out.m_PositionSet);
    EXPECT_TRUE(out.m_AccelerationSet);
    // No input flag feeds this one: a freshly converted action starts out unconsumed.
    EXPECT_FALSE(out.m_Consumed);

    // The flags are replaced, not added to, and the same output record is reused. Values left true
    // by the first conversion, such as m_IsGamepad and m_Pressed, must therefore be written back
    // to false.
    action.m_Flags = tnInput::ACTION_FLAG_GAMEPAD_DISCONNECTED | tnInput::ACTION_FLAG_GAMEPAD_PACKET | tnInput::ACTION_FLAG_RELEASED |
                     tnInput::ACTION_FLAG_POSITION_SET;
    tnEngine::ConvertInputAction(HalfScale(), 1, &action, &out);
    EXPECT_FALSE(out.m_IsGamepad);
    EXPECT_TRUE(out.m_GamepadDisconnected);
    EXPECT_TRUE(out.m_HasGamepadPacket);
    EXPECT_TRUE(out.m_Released);
    EXPECT_TRUE(out.m_PositionSet);
    EXPECT_FALSE(out.m_Pressed);
}

class InputActionFrame : public tnTest::InputFixture
{
protected:
    void SetUp() override
    {
        InputFixture::SetUp();
        ConnectKeyboardAndMouse();
        // Gives the array its full room before the first collection; Collect does not size it.
        m_Actions.SetCapacity(tnEngine::MAX_INPUT_ACTIONS);
    }

    // Runs one input frame before collecting, so that key and text changes made by the test
    // beforehand are seen. Returns the number of records now in m_Actions.
    uint32_t Collect()
    {
        Frame();
        return tnEngine::CollectInputActions(m_Actions, m_Binding, HalfScale());
    }

    tnArray<tnGameObject::InputAction> m_Actions;
    tnTest::LogCapture                 m_Log;
};

TEST_F(InputActionFrame, KeyActionsComeBeforeTextEvenWithoutBytes)
{
    tnTest::BindingMessage message;
    // Text is bound before the key, so the order expected below cannot simply be the order of the
    // bindings.
    message.Text(tnInputTDF::TEXT, "type").Key(tnInputTDF::KEY_A, "fire");
    tnInput::SetBinding(m_Binding, message.Get());
    EXPECT_EQ(0u, Collect()) << "no active action: nothing to dispatch";

    SetKey('A', true);
    tnHID::AddKeyboardChar(m_HID, 'a');
    ASSERT_EQ(2u, Collect());
    // Records carry the 64-bit hash of the bound action name, not the name itself.
    EXPECT_EQ(tnHashString64("fire"), m_Actions[0].m_ActionId);
    EXPECT_TRUE(m_Actions[0].m_Pressed);
    EXPECT_EQ(tnHashString64("type"), m_Actions[1].m_ActionId);
    EXPECT_TRUE(m_Actions[1].m_HasText);

    // A has-text record without bytes still sorts after every other action.
    m_Actions.SetSize(0);
    // The has-text record, id 1, is pushed first, so the sort has to swap the two. Its text count
    // is 0, which shows that the comparison goes by m_HasText and not by the length of the text.
    tnInput::Action action = MakeAction();
    action.m_HasText = 1;
    tnGameObject::InputAction record;
    tnEngine::ConvertInputAction(HalfScale(), 1, &action, &record);
    EXPECT_EQ(0u, record.m_TextCount);
    EXPECT_TRUE(record.m_HasText);
    m_Actions.Push(record);
    action.m_HasText = 0;
    tnEngine::ConvertInputAction(HalfScale(), 2, &action, &record);
    m_Actions.Push(record);
    qsort(m_Actions.Begin(), m_Actions.Size(), sizeof(tnGameObject::InputAction), tnEngine::InputActionCompare);
    EXPECT_EQ(2u, m_Actions[0].m_ActionId);
    EXPECT_EQ(1u, m_Actions[1].m_ActionId);
}

TEST_F(InputActionFrame, ActionsBeyondTheArrayAreDroppedWithOneErrorPerFrame)
{
    tnTest::BindingMessage message;
    // All 66 actions hang on the same key, so a single press activates every one of them: 66 - 64
    // = 2 too many.
    for (int i = 0; i < 66; ++i)
        message.Key(tnInputTDF::KEY_A, ("action" + std::to_string(i)).c_str());
    tnInput::SetBinding(m_Binding, message.Get());
    SetKey('A', true);

    EXPECT_EQ(tnEngine::MAX_INPUT_ACTIONS, Collect());
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: Too many input actions in one frame: 2 of them were dropped (at most 64)"));
    // Held, the next frame's actions are still active: the array starts again from empty.
    EXPECT_EQ(tnEngine::MAX_INPUT_ACTIONS, Collect());
    // Two in total after two frames: one error per frame, however many actions were dropped in it.
    EXPECT_EQ(2u, m_Log.Count("Too many input actions"));
}
