// Input-binding and gamepad-map resources.
#include "gamesys/gamesys_test_util.h"

#include "hid/hid.h"
#include "hid/hid_private.h"
#include "input/input.h"
#include "input/input_tdf.h"

namespace
{
    // Both contexts are members because the base fixture does not own them: it only receives the
    // input context through m_InputContext, so this class creates and deletes the pair itself.
    class InputResourceTest : public tnTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            tnHID::NewContextParams hid_params;
            m_HID = tnHID::NewContext(hid_params);
            tnInput::NewContextParams params;
            params.m_HidContext = m_HID;
            m_Input = tnInput::NewContext(params);
            // Set before the base SetUp runs, so the input context is already in place when that
            // code starts.
            m_InputContext = m_Input;
            tnTest::GameSysTest::SetUp();
            if (IsSkipped())
                return;
            // Marked as connected by hand, because Presses writes the keyboard packet directly and
            // no device is polled.
            m_HID->m_Keyboard.m_Status |= tnHID::CONNECTED_BIT;
        }

        void TearDown() override
        {
            // Reverse of SetUp: the input context goes before the HID context it was created with.
            tnTest::GameSysTest::TearDown();
            tnInput::DeleteContext(m_Input);
            tnHID::DeleteContext(m_HID);
        }

        // Whether pressing the key presses the action in the binding.
        bool Presses(tnInput::Binding* binding, uint32_t key, const char* action)
        {
            tnHID::SetKey(&m_HID->m_Keyboard.m_Packet, key, true);
            tnInput::UpdateBinding(binding, 0.016f);
            bool pressed = tnInput::Pressed(binding, tnHashString64(action));
            // The key is let go and the binding updated once more, so the next call starts from a
            // released key.
            tnHID::SetKey(&m_HID->m_Keyboard.m_Packet, key, false);
            tnInput::UpdateBinding(binding, 0.016f);
            return pressed;
        }

        tnHID::Context*   m_HID = 0;
        tnInput::Context* m_Input = 0;
    };
}

TEST_F(InputResourceTest, RecreatingABindingRefillsTheSameObject)
{
    tnInput::Binding* binding = Get<tnInput::Binding>("/jump.input_bindingc");
    ASSERT_NE(nullptr, binding);
    EXPECT_TRUE(Presses(binding, 'A', "jump"));
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/jump.input_bindingc", "run.input_bindingc"));
    EXPECT_EQ(binding, Descriptor("/jump.input_bindingc").m_Resource);
    EXPECT_TRUE(Presses(binding, 'A', "run"));
    // The new content moves jump from A to B, so both keys are tried.
    EXPECT_TRUE(Presses(binding, 'B', "jump"));
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/jump.input_bindingc"), garbage, sizeof(garbage)));
    // The refused bytes must leave the run mapping working.
    EXPECT_TRUE(Presses(binding, 'A', "run"));
    Release(binding);
}

TEST_F(InputResourceTest, GamepadMapsAreTheMessageAndCannotBeRecreated)
{
    tnInputTDF::GamepadMaps* maps = Get<tnInputTDF::GamepadMaps>("/default.gamepadsc");
    ASSERT_NE(nullptr, maps);
    ASSERT_GT(maps->m_Driver.m_ArrayCount, 0u);
    EXPECT_STREQ("XBox 360 Controller", maps->m_Driver[0].m_Device);
    // Even its own unchanged content is refused, so the result does not depend on the bytes.
    EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, SetContent("/default.gamepadsc", "default.gamepadsc"));
    EXPECT_EQ(maps, Descriptor("/default.gamepadsc").m_Resource);
    tnInput::RegisterGamepads(m_Input, maps);
    Release(maps);
}
