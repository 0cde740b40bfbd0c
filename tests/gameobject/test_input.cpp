// The input-focus stack, input dispatch with consumption, and the gamepad
// packet readers.
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Both prototypes list mocka before mockb where they have both, so the expected event order
    // inside an instance follows from the prototype text.
    class InputTest : public GameObjectTest
    {
    protected:
        // The prototypes must be written before a test passes "/a.goc" or "/ab.goc" to Make.
        void SetUp() override
        {
            GameObjectTest::SetUp();
            WritePrototype("ab", { "a /r.mocka", "b /r.mockb" });
            WritePrototype("a", { "a /r.mocka" });
            MakeCollection(32);
        }

        // Copies the stack bottom first: index 0 is the lowest instance and back() is the top one.
        // Being a copy, a snapshot can be compared with a later state.
        std::vector<HInstance> Stack()
        {
            tnArray<Instance*>& stack = Raw()->m_InputFocusStack;
            return std::vector<HInstance>(stack.Begin(), stack.End());
        }

        // The value and pressed flag are set to nonzero so that a test can see them being cleared
        // when the action is consumed.
        static InputAction Action(tnHash64 id)
        {
            InputAction action;
            action.m_ActionId = id;
            action.m_Value = 1.0f;
            action.m_Pressed = 1;
            return action;
        }
    };
}

// The other tests fill in just the members they need and rely on these zeroes for the rest.
TEST_F(InputTest, InputActionStartsZeroed)
{
    InputAction action;
    EXPECT_EQ(0u, action.m_ActionId);
    EXPECT_EQ(0.0f, action.m_Value);
    EXPECT_EQ(0, action.m_TouchCount);
    EXPECT_EQ(0u, action.m_TextCount);
    EXPECT_FALSE(action.m_Consumed);
    EXPECT_FALSE(action.m_PositionSet);
    EXPECT_EQ(0u, action.m_GamepadPacket.m_Buttons[0]);
}

TEST_F(InputTest, TheStackHoldsSixteenAndAcquiringAgainMovesToTheTop)
{
    LogCapture log;
    std::vector<HInstance> instances;
    // One instance more than the stack holds, so instances[16] is the one refused.
    for (int i = 0; i < 17; ++i)
        instances.push_back(Make("i" + std::to_string(i)));
    for (int i = 0; i < 16; ++i)
        AcquireInputFocus(m_Collection, instances[i]);
    EXPECT_EQ(16u, Stack().size());
    EXPECT_TRUE(log.Empty()) << log.All();

    // The order is saved as well as the size, to show that a refused acquire neither evicts nor
    // moves an entry.
    std::vector<HInstance> before = Stack();
    AcquireInputFocus(m_Collection, instances[16]);
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Input focus could not be acquired since the buffer is full (16).")) << log.All();
    EXPECT_EQ(before, Stack());

    // Already on the full stack: moved to the top, nothing logged.
    log.Clear();
    // instances[3] sits at index 3. Taking it out shifts instances[4] to instances[15] down by
    // one, so index 3 then holds instances[4], and the freed last place takes instances[3].
    AcquireInputFocus(m_Collection, instances[3]);
    EXPECT_TRUE(log.Empty()) << log.All();
    std::vector<HInstance> after = Stack();
    ASSERT_EQ(16u, after.size());
    EXPECT_EQ(instances[3], after.back());
    EXPECT_EQ(instances[4], after[3]);

    // Releasing one that does not hold focus does nothing.
    ReleaseInputFocus(m_Collection, instances[16]);
    EXPECT_EQ(after, Stack());
    // Releasing the bottom entry closes the gap: instances[1] moves to index 0 and the order of
    // the rest is kept.
    ReleaseInputFocus(m_Collection, instances[0]);
    EXPECT_EQ(15u, Stack().size());
    EXPECT_EQ(instances[1], Stack()[0]);
}

// The same limit as for direct calls, reached through posted messages. Seventeen messages give
// sixteen entries and one warning, and a refused acquire does not make the dispatch itself fail.
TEST_F(InputTest, TheSeventeenthAcquireMessageIsRefused)
{
    LogCapture log;
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i)
    {
        ids.push_back("/i" + std::to_string(i));
        Make(ids.back(), 0, ids.back().c_str());
        tnGameObjectTDF::AcquireInputFocus acquire;
        // The message is addressed by the hash of the identifier given to Make, so both have to
        // come from the same string.
        PostTDF(m_Collection, tnHashString64(ids.back().c_str()), 0, acquire);
    }
    EXPECT_TRUE(DispatchAllSockets(Raw()));
    EXPECT_EQ(16u, Stack().size());
    EXPECT_EQ(1u, log.Count("WARNING:GAMEOBJECT: Input focus could not be acquired since the buffer is full (16).")) << log.All();
}

TEST_F(InputTest, StackCapacityComesFromTheRegister)
{
    // The capacity has to be set before the collection is created. The fixture's own collection
    // already exists by now, hence the second one.
    SetInputStackDefaultCapacity(m_Register, 2);
    HCollection small = NewCollection("small", m_Factory, m_Register, 4);
    HInstance a = NewInstance(small, 0);
    HInstance b = NewInstance(small, 0);
    HInstance c = NewInstance(small, 0);
    AcquireInputFocus(small, a);
    AcquireInputFocus(small, b);
    AcquireInputFocus(small, c);
    // Three acquires against a capacity of 2: the third is refused and the size stays at 2.
    EXPECT_EQ(2u, small->m_Collection->m_InputFocusStack.Size());
    DeleteCollection(small);
}

// Follows two actions down the stack. An action visits the top instance's components in order,
// then goes on to the instance below unless it was consumed.
TEST_F(InputTest, TheTopInstanceConsumesBeforeTheOneBelow)
{
    HInstance below = Make("below", "/a.goc");
    HInstance top = Make("top", "/ab.goc");
    AcquireInputFocus(m_Collection, below);
    AcquireInputFocus(m_Collection, top);
    std::vector<const InputAction*> seen;
    // Only mockb consumes, and only "jump". The callback also checks that it receives its own
    // type's context and the user data slot of the second component, index 1.
    B().m_OnInput = [&](const ComponentOnInputParams* p) {
        seen.push_back(p->m_InputAction);
        EXPECT_EQ(&B(), p->m_Context);
        EXPECT_EQ(&p->m_Instance->m_ComponentInstanceUserData[1], p->m_UserData);
        return p->m_InputAction->m_ActionId == tnHashString64("jump") ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
    };

    InputAction actions[2] = { Action(tnHashString64("jump")), Action(tnHashString64("run")) };
    m_Recorder.Clear();
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Collection, actions, 2));
    std::vector<std::string> expected = {
        "OnInput mocka top", "OnInput mockb top",                     // jump: consumed at the top
        "OnInput mocka top", "OnInput mockb top", "OnInput mocka below", // run
    };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    // mockb exists on the top instance alone, so it sees each action once. The pointer check shows
    // that components receive the caller's own record, not a copy.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(&actions[0], seen[0]);

    // The consumed record is zeroed and flagged; the other is untouched.
    EXPECT_TRUE(actions[0].m_Consumed);
    EXPECT_EQ(0u, actions[0].m_ActionId);
    EXPECT_EQ(0.0f, actions[0].m_Value);
    EXPECT_FALSE(actions[0].m_Pressed);
    EXPECT_FALSE(actions[1].m_Consumed);
    EXPECT_EQ(tnHashString64("run"), actions[1].m_ActionId);

    // Dispatching the same records again skips the consumed one.
    m_Recorder.Clear();
    // "jump" now adds no events, which leaves the three of "run": mocka and mockb on top, then
    // mocka below.
    DispatchInput(m_Collection, actions, 2);
    EXPECT_EQ(3u, m_Recorder.m_Events.size());
}

// Consumption takes effect between instances, not between components: mocka consumes first, mockb
// is still called, and the instance below gets nothing.
TEST_F(InputTest, EveryComponentOfAConsumingInstanceGetsTheAction)
{
    HInstance below = Make("below", "/a.goc");
    HInstance top = Make("top", "/ab.goc");
    AcquireInputFocus(m_Collection, below);
    AcquireInputFocus(m_Collection, top);
    A().m_OnInput = [](const ComponentOnInputParams*) { return INPUT_RESULT_CONSUMED; };
    B().m_OnInput = [](const ComponentOnInputParams*) { return INPUT_RESULT_CONSUMED; };
    InputAction action = Action(tnHashString64("jump"));
    m_Recorder.Clear();
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Collection, &action, 1));
    std::vector<std::string> expected = { "OnInput mocka top", "OnInput mockb top" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
}

// An action is offered when it has an id, a position or an acceleration; one of the three is
// enough. With one instance of one component, an offered action gives exactly one event.
TEST_F(InputTest, WhichActionsAreOffered)
{
    HInstance i = Make("i", "/a.goc");
    AcquireInputFocus(m_Collection, i);
    struct Case { const char* name; tnHash64 id; bool position; bool acceleration; bool offered; };
    const Case cases[] = {
        { "nothing set", 0, false, false, false },
        { "named", 1, false, false, true },
        { "pointer", 0, true, false, true },
        { "accelerometer", 0, false, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputAction action;
        action.m_ActionId = c.id;
        action.m_PositionSet = c.position;
        action.m_AccelerationSet = c.acceleration;
        m_Recorder.Clear();
        EXPECT_EQ(RESULT_OK, DispatchInput(m_Collection, &action, 1));
        EXPECT_EQ(c.offered ? 1u : 0u, m_Recorder.m_Events.size());
    }
}

// An error stops more than consumption does: mockb on the same instance, the instance below and
// the second action are all left out, and the first record is not flagged as consumed.
TEST_F(InputTest, AnErrorEndsTheWholeDispatch)
{
    HInstance below = Make("below", "/a.goc");
    HInstance top = Make("top", "/ab.goc");
    AcquireInputFocus(m_Collection, below);
    AcquireInputFocus(m_Collection, top);
    A().m_OnInput = [](const ComponentOnInputParams*) { return INPUT_RESULT_UNKNOWN_ERROR; };
    InputAction actions[2] = { Action(1), Action(2) };
    m_Recorder.Clear();
    EXPECT_EQ(RESULT_UNKNOWN_ERROR, DispatchInput(m_Collection, actions, 2));
    std::vector<std::string> expected = { "OnInput mocka top" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_FALSE(actions[0].m_Consumed);
}

// The stack is a, b, c from the bottom, so c is called first and takes itself and b off while the
// dispatch is walking. The walk must then skip b and still reach a exactly once.
TEST_F(InputTest, ReleasingFocusDuringDispatchIsSafe)
{
    HInstance a = Make("a", "/a.goc");
    HInstance b = Make("b", "/a.goc");
    HInstance c = Make("c", "/a.goc");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, b);
    AcquireInputFocus(m_Collection, c);
    A().m_OnInput = [&](const ComponentOnInputParams* p) {
        if (p->m_Instance == c)
        {
            ReleaseInputFocus(m_Collection, c);
            ReleaseInputFocus(m_Collection, b);
        }
        return INPUT_RESULT_IGNORED;
    };
    InputAction action = Action(1);
    m_Recorder.Clear();
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Collection, &action, 1));
    std::vector<std::string> expected = { "OnInput mocka c", "OnInput mocka a" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
}

TEST_F(InputTest, DeletedInstancesLeaveTheStackAtRemovalOnly)
{
    HInstance a = Make("a", "/a.goc");
    HInstance b = Make("b", "/a.goc");
    AcquireInputFocus(m_Collection, a);
    AcquireInputFocus(m_Collection, b);
    // Delete marks the instance; the removal, and with it the loss of focus, happens in
    // PostUpdate.
    Delete(m_Collection, a, false);
    EXPECT_EQ(2u, Stack().size()); // still holds focus until removed
    PostUpdate(m_Collection);
    std::vector<HInstance> expected = { b };
    EXPECT_EQ(expected, Stack());
}

TEST(HIDServices, GamepadReaders)
{
    tnHID::GamepadPacket packet;
    memset(&packet, 0, sizeof(packet));
    // The lowest and highest bit of the first word, to catch errors at either end of the shift.
    packet.m_Buttons[0] = (1u << 0) | (1u << 31);
    packet.m_Hat[2] = 0x5;

    struct ButtonCase { uint32_t button; bool held; };
    // Button 32 lies just past the first word and must not wrap round to bit 0, which is set. The
    // largest index must answer false as well.
    const ButtonCase buttons[] = { { 0, true }, { 1, false }, { 31, true }, { 32, false }, { 0xffffffff, false } };
    for (const ButtonCase& c : buttons)
    {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(c.held, tnHID::GetGamepadButton(&packet, c.button));
    }
    EXPECT_FALSE(tnHID::GetGamepadButton(0, 0));

    // 0xee is a marker that no hat in the packet holds, so an untouched output can be told from a
    // written one.
    uint8_t hat = 0xee;
    EXPECT_TRUE(tnHID::GetGamepadHat(&packet, 2, &hat));
    EXPECT_EQ(0x5, hat);
    // A hat at rest still reads successfully, with the value 0; the return value says whether the
    // read was possible, not whether the hat is pressed.
    EXPECT_TRUE(tnHID::GetGamepadHat(&packet, 0, &hat));
    EXPECT_EQ(0, hat);
    // The marker is restored because the last read stored 0. Both refused reads, a null packet and
    // index 4, must leave it in place.
    hat = 0xee;
    EXPECT_FALSE(tnHID::GetGamepadHat(0, 0, &hat));
    EXPECT_FALSE(tnHID::GetGamepadHat(&packet, 4, &hat));
    EXPECT_EQ(0xee, hat);
}
