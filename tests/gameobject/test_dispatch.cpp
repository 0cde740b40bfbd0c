// Message dispatch to instances and components, and the messages that game
// objects handle themselves.
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Tolerance for values that went through a parent's transform and back, where float rounding
    // rules out exact comparison.
    const float EPS = 1e-5f;

    // Hashing has a side effect that the log tests need: while reverse hashing is enabled, it also
    // records the text, so that a log line can print the name.
    tnHash64 H(const char* text) { return tnHashString64(text); }

    // Fixture with one prototype holding components a and b, one holding c, and a socket of its
    // own for answers. Handlers set through A(), B() and C() decide what a delivery returns, and
    // m_Recorder keeps the order of the calls.
    class DispatchTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            // The order in the list gives the component indices: a is 0 and b is 1. The tests rely
            // on it for the delivery order and for b's user data slot.
            WritePrototype("ab", { "a /r.mocka", "b /r.mockb" });
            WritePrototype("c", { "c /r.mockc" });
            MakeCollection(16);
            // This socket is separate from the collection's, so Dispatch leaves the answers in it
            // until Replies reads them.
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("replies", &m_Replies));
        }

        void TearDown() override
        {
            tnMessage::DeleteSocket(m_Replies);
            GameObjectTest::TearDown();
        }

        // Returns false when a message had no receiver or a handler reported an error. The other
        // waiting messages are delivered all the same.
        bool Dispatch() { return DispatchAllSockets(Raw()); }

        // Copies the message header together with the m_DataSize bytes behind it, so that a test
        // can read the answer after the callback has returned.
        static void Collect(tnMessage::Message* message, void* user_data)
        {
            std::vector<std::vector<uint8_t>>* out = (std::vector<std::vector<uint8_t>>*)user_data;
            const uint8_t* begin = (const uint8_t*)message;
            out->push_back(std::vector<uint8_t>(begin, begin + sizeof(tnMessage::Message) + message->m_DataSize));
        }

        std::vector<std::vector<uint8_t>> Replies()
        {
            std::vector<std::vector<uint8_t>> out;
            tnMessage::Dispatch(m_Replies, Collect, &out);
            return out;
        }

        // Used as a message's sender, this URL directs the answer to the socket that Replies
        // reads.
        tnMessage::URL ReplyURL(tnHash64 path, tnHash64 fragment)
        {
            tnMessage::URL url;
            tnMessage::ClearURL(&url);
            url.m_Socket = m_Replies;
            url.m_Path = path;
            url.m_Fragment = fragment;
            return url;
        }

        tnMessage::SocketId m_Replies = 0;
    };

    struct Payload { uint32_t m_Value; };
}

TEST_F(DispatchTest, ToOneComponentOrToAll)
{
    HInstance i = Make("i", "/ab.goc", "/i");
    std::vector<ComponentOnMessageParams> seen;
    auto remember = [&](const ComponentOnMessageParams* p) { seen.push_back(*p); return UPDATE_RESULT_OK; };
    A().m_OnMessage = remember;
    B().m_OnMessage = remember;

    Payload payload = { 42 };
    ASSERT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, H("/i"), H("b"), H("poke"), 0, &payload, sizeof(payload)));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mockb i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(i, seen[0].m_Instance);
    // Index 1 here is b's place among the registered types, while the 1 in
    // m_ComponentInstanceUserData is b's slot in the instance. The numbers agree because a comes
    // first in both.
    EXPECT_EQ(GetComponentWorld(m_Collection, 1), seen[0].m_World);
    EXPECT_EQ(&B(), seen[0].m_Context);
    EXPECT_EQ(&i->m_ComponentInstanceUserData[1], seen[0].m_UserData);
    EXPECT_EQ(H("poke"), seen[0].m_Message->m_Id);

    ASSERT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, H("/i"), 0, H("poke")));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    expected = { "OnMessage mocka i", "OnMessage mockb i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    // Delivering something leaves the world transforms to be recomputed.
    EXPECT_TRUE(Raw()->m_DirtyTransforms);
}

namespace
{
    void NoteMessagesDone(const ComponentOnMessagesDoneParams* params)
    {
        MockType* mock = Mock(params->m_Context);
        mock->m_Recorder->m_Events.push_back("OnMessagesDone " + mock->m_Name);
        EXPECT_NE(nullptr, params->m_World);
    }
}

// A type with a done function hears, after a run of its OnMessage calls,
// that the run ended: before another type's OnMessage and at the dispatch's end.
TEST_F(DispatchTest, ARunOfOneTypesMessagesEndsBeforeAnotherTypesAndAtTheEnd)
{
    // Just the type at index 0, mocka, gets a done function, so runs of mockb and mockc end
    // without an event of their own.
    m_Register->m_ComponentTypes[0].m_OnMessagesDoneFunction = NoteMessagesDone;
    Make("i", "/ab.goc", "/i");
    Make("j", "/c.goc", "/j");
    // Five posts give six deliveries: two to a, one to both a and b, one to c and one more to a.
    // The first three calls of a form one run across message boundaries, closed before b is
    // called. The last call forms a second run, closed at the end.
    const tnHash64 posts[][2] = { { H("/i"), H("a") }, { H("/i"), H("a") }, { H("/i"), 0 }, { H("/j"), 0 }, { H("/i"), H("a") } };
    for (const auto& post : posts)
        ASSERT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, post[0], post[1], H("poke")));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mocka i", "OnMessage mocka i", "OnMessage mocka i", "OnMessagesDone mocka",
                                          "OnMessage mockb i", "OnMessage mockc j", "OnMessage mocka i", "OnMessagesDone mocka" };
    EXPECT_EQ(expected, m_Recorder.m_Events);

    // With no messages waiting there is no run to end, so the done function must stay silent.
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    EXPECT_TRUE(m_Recorder.m_Events.empty());
}

TEST_F(DispatchTest, ComponentsWithoutOnMessage)
{
    LogCapture log;
    ComponentType* b = &m_Register->m_ComponentTypes[1];
    b->m_OnMessageFunction = 0;
    Make("i", "/ab.goc", "/i");
    PostTo(m_Collection, H("/i"), H("b"), H("poke"));
    PostTo(m_Collection, H("/i"), 0, H("poke"));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mocka i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    // Both messages concern b, one by name and one through the whole instance, yet a single
    // warning is expected and the dispatch does not fail.
    EXPECT_EQ(1u, log.Count("WARNING:GAMEOBJECT: Component type is missing OnMessage function")) << log.All();
}

TEST_F(DispatchTest, MissingReceiversAreLoggedAndFailTheDispatch)
{
    LogCapture log;
    tnHashEnableReverseHash(true);
    // These results are thrown away on purpose: the calls record the texts, which must happen
    // after reverse hashing is enabled and before the errors are logged.
    H("/i");
    H("/ghost");
    H("nope");
    H("poke");
    H("/sender");
    H("frag");
    Make("i", "/ab.goc", "/i");
    tnMessage::URL sender = ReplyURL(H("/sender"), H("frag"));
    // The posts cover an unknown instance, an unknown component of a known instance, and last a
    // valid receiver, which shows that the failures before it do not stop the dispatch.
    PostTo(m_Collection, H("/ghost"), 0, H("poke"), 0, 0, 0, 0, &sender);
    PostTo(m_Collection, H("/i"), H("nope"), H("poke"), 0, 0, 0, 0, &sender);
    PostTo(m_Collection, H("/i"), H("a"), H("poke"), 0, 0, 0, 0, &sender);
    m_Recorder.Clear();
    EXPECT_FALSE(Dispatch());
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Instance '/ghost' could not be found when dispatching message 'poke' sent from replies:/sender#frag"))
        << log.All();
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Component '/i#nope' could not be found when dispatching message 'poke' sent from replies:/sender#frag"))
        << log.All();
    // The other messages are still delivered.
    std::vector<std::string> expected = { "OnMessage mocka i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    tnHashEnableReverseHash(false);
}

TEST_F(DispatchTest, FailingOnMessageFailsTheDispatch)
{
    Make("i", "/ab.goc", "/i");
    // a is called first and fails, and b must still be called, which makes two OnMessage events
    // for the one message.
    A().m_OnMessage = [](const ComponentOnMessageParams*) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    PostTo(m_Collection, H("/i"), 0, H("poke"));
    m_Recorder.Clear();
    EXPECT_FALSE(Dispatch());
    EXPECT_EQ(2u, m_Recorder.Filter("OnMessage").size());
    EXPECT_TRUE(Dispatch()); // nothing left
}

TEST_F(DispatchTest, APostFromOnMessageArrivesInTheNextPassOfTheSameCall)
{
    Make("i", "/c.goc", "/i");
    int received = 0;
    C().m_OnMessage = [&](const ComponentOnMessageParams*) {
        ++received;
        // Posting just on the first delivery keeps the exchange finite: the first message triggers
        // the second, the second triggers nothing, and the count ends at 2.
        if (received == 1)
            PostTo(m_Collection, H("/i"), 0, H("again"));
        return UPDATE_RESULT_OK;
    };
    PostTo(m_Collection, H("/i"), 0, H("first"));
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(2, received);
}

TEST_F(DispatchTest, PingPongStopsAfterTenPasses)
{
    LogCapture log;
    Make("ping", "/c.goc", "/ping");
    Make("pong", "/c.goc", "/pong");
    int received = 0;
    // Each delivery posts one message to the other instance, so one message is waiting after each
    // pass and the number of deliveries equals the number of passes.
    C().m_OnMessage = [&](const ComponentOnMessageParams* p) {
        ++received;
        PostTo(m_Collection, GetId(p->m_Instance) == H("/ping") ? H("/pong") : H("/ping"), 0, H("ball"));
        return UPDATE_RESULT_OK;
    };
    PostTo(m_Collection, H("/ping"), 0, H("ball"));
    // Passing the main socket alone makes the count cover a single call and its limit. After ten
    // passes the eleventh ball stays in the socket, and reaching the limit is no error: the call
    // returns true and logs nothing.
    tnMessage::SocketId main_socket = GetMessageSocket(m_Collection);
    EXPECT_TRUE(DispatchMessages(Raw(), &main_socket, 1));
    EXPECT_EQ(10, received);
    EXPECT_TRUE(tnMessage::HasMessages(main_socket));
    EXPECT_TRUE(log.Empty()) << log.All();
    // The ball is still in play at the next dispatch.
    EXPECT_TRUE(DispatchMessages(Raw(), &main_socket, 1));
    EXPECT_EQ(20, received);
    // The handler refers to the local counter, so it is removed before the counter goes out of
    // scope. The ball still waiting is discarded rather than left for the teardown.
    C().m_OnMessage = nullptr;
    tnMessage::DiscardMessages(main_socket);
}

TEST_F(DispatchTest, FrameSocketIsDispatchedToo)
{
    Make("i", "/c.goc", "/i");
    tnMessage::URL receiver;
    tnMessage::ClearURL(&receiver);
    // The receiver is built by hand to reach the frame socket. No explicit dispatch follows:
    // PostUpdate has to deliver the message.
    receiver.m_Socket = GetFrameMessageSocket(m_Collection);
    receiver.m_Path = H("/i");
    tnMessage::URL sender;
    tnMessage::ClearURL(&sender);
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, H("frame"), 0, 0, 0, 0, 0));
    m_Recorder.Clear();
    EXPECT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ(1u, m_Recorder.Filter("OnMessage mockc i").size());
}

// The instance answers this request itself. The answer goes to the request's sender, carries its
// user data back and names the request's receiver, fragment included, as its own sender.
TEST_F(DispatchTest, RequestTransformIsAnsweredToTheSender)
{
    HInstance parent = Make("parent", 0, "/parent");
    HInstance i = Make("i", "/ab.goc", "/i");
    ASSERT_EQ(RESULT_OK, SetParent(i, parent));
    SetPosition(parent, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    SetScale(parent, tnVMath::Vector3(2.0f, 2.0f, 2.0f));
    SetRotation(parent, tnVMath::Quat::rotationZ(1.5707964f));
    SetPosition(i, tnVMath::Point3(1.0f, 2.0f, 3.0f));
    SetScale(i, tnVMath::Vector3(1.0f, 3.0f, 0.5f));
    UpdateTransforms(m_Collection);
    // A move reported during the frame is in the answer.
    SetPosition(parent, tnVMath::Point3(20.0f, 0.0f, 0.0f));
    // The flag makes the answer use the parent's new position. From the transforms computed above,
    // with the parent at x = 10, the world x would be 10 - 4 = 6 instead of 16.
    Raw()->m_DirtyTransforms = 1;

    tnMessage::URL sender = ReplyURL(H("/asker"), H("script"));
    tnGameObjectTDF::RequestTransform request;
    ASSERT_EQ(tnMessage::RESULT_OK, PostTDF(m_Collection, H("/i"), H("a"), request, 777, &sender));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    EXPECT_TRUE(m_Recorder.Filter("OnMessage").empty()); // not passed on to components

    std::vector<std::vector<uint8_t>> replies = Replies();
    ASSERT_EQ(1u, replies.size());
    const tnMessage::Message* reply = (const tnMessage::Message*)replies[0].data();
    const tnTDF::MessageDesc* desc = tnGameObjectTDF::TransformResponse::m_TDFDescriptor;
    EXPECT_EQ(H("transform_response"), reply->m_Id);
    EXPECT_EQ((uintptr_t)desc, reply->m_Descriptor);
    EXPECT_EQ(sizeof(tnGameObjectTDF::TransformResponse), reply->m_DataSize);
    // Position, rotation, single scale and scale vector, once local and once world, make eight
    // fields of 16 bytes each, padding included.
    EXPECT_EQ(128u, reply->m_DataSize); // vector-math fields on 16-byte boundaries
    EXPECT_EQ(777u, reply->m_UserData1);
    EXPECT_EQ(m_Replies, reply->m_Receiver.m_Socket);
    EXPECT_EQ(H("/asker"), reply->m_Receiver.m_Path);
    EXPECT_EQ(H("script"), reply->m_Receiver.m_Fragment);
    EXPECT_EQ(GetMessageSocket(m_Collection), reply->m_Sender.m_Socket);
    EXPECT_EQ(H("/i"), reply->m_Sender.m_Path);
    EXPECT_EQ(H("a"), reply->m_Sender.m_Fragment);

    const tnGameObjectTDF::TransformResponse* r = (const tnGameObjectTDF::TransformResponse*)reply->m_Data;
    EXPECT_EQ(1.0f, r->m_Position.m_X);
    EXPECT_EQ(3.0f, r->m_Position.m_Z);
    EXPECT_EQ(1.0f, r->m_Rotation.m_W);
    // The single local scale equals the smallest part of (1, 3, 0.5), whereas the single world
    // scale checked below, 6, equals the largest part of (2, 6, 1).
    EXPECT_EQ(0.5f, r->m_Scale);
    EXPECT_EQ(3.0f, r->m_Scale3.m_Y);
    EXPECT_EQ(0.5f, r->m_Scale3.m_Z);
    // Parent at (20, 0, 0), turned 90 degrees about Z, scaled 2: local (1, 2, 3)
    // lands at (20 - 4, 2, 3), the parent's Z scale leaving the Z offset alone.
    EXPECT_NEAR(16.0f, r->m_WorldPosition.m_X, 1e-4f);
    EXPECT_NEAR(2.0f, r->m_WorldPosition.m_Y, 1e-4f);
    EXPECT_NEAR(3.0f, r->m_WorldPosition.m_Z, 1e-4f);
    // A quaternion and its negation are the same rotation, so the signs are dropped. A quarter
    // turn about Z has sin 45° in z and cos 45° in w, both about 0.7071.
    EXPECT_NEAR(0.70710677f, fabsf(r->m_WorldRotation.m_Z), 1e-4f);
    EXPECT_NEAR(0.70710677f, fabsf(r->m_WorldRotation.m_W), 1e-4f);
    EXPECT_NEAR(6.0f, r->m_WorldScale, 1e-4f);
    EXPECT_NEAR(2.0f, r->m_WorldScale3.m_X, 1e-4f);
    EXPECT_NEAR(6.0f, r->m_WorldScale3.m_Y, 1e-4f);
    EXPECT_NEAR(1.0f, r->m_WorldScale3.m_Z, 1e-4f);

    // A sender socket that is gone gets nothing, and nothing is logged.
    LogCapture log;
    tnMessage::URL dead = ReplyURL(H("/asker"), 0);
    dead.m_Socket = H("no_such_socket");
    PostTDF(m_Collection, H("/i"), 0, request, 0, &dead);
    EXPECT_TRUE(Dispatch());
    EXPECT_TRUE(log.Empty()) << log.All();
}

TEST_F(DispatchTest, InputFocusMessagesActOnTheInstanceWhateverTheFragment)
{
    HInstance i = Make("i", "/ab.goc", "/i");
    tnGameObjectTDF::AcquireInputFocus acquire;
    // The fragment names component a, yet the instance takes the message itself and a hears
    // nothing. The release below has no fragment and works the same way.
    PostTDF(m_Collection, H("/i"), H("a"), acquire);
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    ASSERT_EQ(1u, Raw()->m_InputFocusStack.Size());
    EXPECT_EQ(i, Raw()->m_InputFocusStack[0]);
    EXPECT_TRUE(m_Recorder.Filter("OnMessage").empty());

    tnGameObjectTDF::ReleaseInputFocus release;
    PostTDF(m_Collection, H("/i"), 0, release);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(0u, Raw()->m_InputFocusStack.Size());

    // Other messages of the schema go to the components.
    tnGameObjectTDF::Enable enable;
    PostTDF(m_Collection, H("/i"), H("b"), enable);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(1u, m_Recorder.Filter("OnMessage mockb i").size());
}

// Keeping the world transform means recomputing the local one against the new parent: x is (4 -
// 10) / 2 = -3, y is (1 - 5) / 2 = -2 and the scale is 1 / 2 = 0.5.
TEST_F(DispatchTest, SetParentKeepingTheWorldTransform)
{
    HInstance parent = Make("parent", 0, "/parent");
    HInstance i = Make("i", "/ab.goc", "/i");
    SetPosition(parent, tnVMath::Point3(10.0f, 5.0f, 0.0f));
    SetScale(parent, 2.0f);
    SetPosition(i, tnVMath::Point3(4.0f, 1.0f, 0.0f));
    // The world transforms are brought up to date first, because the new local transform is
    // derived from those of the child and the parent.
    UpdateTransforms(m_Collection);

    tnGameObjectTDF::SetParent set_parent;
    set_parent.m_ParentId = H("/parent");
    set_parent.m_KeepWorldTransform = 1;
    PostTDF(m_Collection, H("/i"), 0, set_parent);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(parent, GetParent(i));
    UpdateTransforms(m_Collection);
    EXPECT_NEAR(4.0f, GetWorldPosition(i).getX(), EPS);
    EXPECT_NEAR(1.0f, GetWorldPosition(i).getY(), EPS);
    EXPECT_NEAR(-3.0f, GetPosition(i).getX(), EPS);
    EXPECT_NEAR(-2.0f, GetPosition(i).getY(), EPS);
    EXPECT_NEAR(0.5f, GetScale(i).getX(), EPS);
}

// With the local transform kept, the instance jumps: its world x becomes 10 + 4 = 14, then 4 once
// the parent is moved to the origin.
TEST_F(DispatchTest, SetParentKeepingTheLocalTransform)
{
    HInstance parent = Make("parent", 0, "/parent");
    HInstance i = Make("i", "/ab.goc", "/i");
    SetPosition(parent, tnVMath::Point3(10.0f, 5.0f, 0.0f));
    SetPosition(i, tnVMath::Point3(4.0f, 1.0f, 0.0f));
    UpdateTransforms(m_Collection);

    tnGameObjectTDF::SetParent set_parent;
    set_parent.m_ParentId = H("/parent");
    set_parent.m_KeepWorldTransform = 0;
    PostTDF(m_Collection, H("/i"), 0, set_parent);
    EXPECT_TRUE(Dispatch());
    EXPECT_EQ(parent, GetParent(i));
    // The world slot is set at once.
    EXPECT_NEAR(14.0f, GetWorldPosition(i).getX(), EPS);
    EXPECT_NEAR(4.0f, GetPosition(i).getX(), EPS);

    // The child now follows the parent.
    SetPosition(parent, tnVMath::Point3(0.0f, 0.0f, 0.0f));
    UpdateTransforms(m_Collection);
    EXPECT_NEAR(4.0f, GetWorldPosition(i).getX(), EPS);
}

// An unknown parent id leads to a warning and a detach, not to a failed dispatch. The child sat at
// local 0 under a parent at 10, so keeping its world position makes its local x 10.
TEST_F(DispatchTest, SetParentToAnUnknownIdDetaches)
{
    LogCapture log;
    tnHashEnableReverseHash(true);
    H("/nobody");
    HInstance parent = Make("parent", 0, "/parent");
    HInstance i = Make("i", "/ab.goc", "/i");
    ASSERT_EQ(RESULT_OK, SetParent(i, parent));
    SetPosition(parent, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    UpdateTransforms(m_Collection);

    tnGameObjectTDF::SetParent set_parent;
    set_parent.m_ParentId = H("/nobody");
    set_parent.m_KeepWorldTransform = 1;
    PostTDF(m_Collection, H("/i"), 0, set_parent);
    EXPECT_TRUE(Dispatch());
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Could not find parent instance with id '/nobody'.")) << log.All();
    EXPECT_EQ(nullptr, GetParent(i));
    EXPECT_NEAR(10.0f, GetPosition(i).getX(), EPS);
    tnHashEnableReverseHash(false);
}

// A refused reparenting keeps the instance where it was, in its old parent.
TEST_F(DispatchTest, RefusedSetParentChangesNothing)
{
    LogCapture log;
    tnHashEnableReverseHash(true);
    H("/child");
    HInstance i = Make("i", "/ab.goc", "/i");
    HInstance child = Make("child", 0, "/child");
    ASSERT_EQ(RESULT_OK, SetParent(child, i));
    SetPosition(i, tnVMath::Point3(3.0f, 0.0f, 0.0f));
    SetPosition(child, tnVMath::Point3(5.0f, 0.0f, 0.0f));
    UpdateTransforms(m_Collection);

    tnGameObjectTDF::SetParent set_parent;
    // The child is already below i, so this would close a loop in the hierarchy and is refused.
    // The child's world x is 3 + 5 = 8, so a local position rewritten before the refusal would
    // show up as 3 - 8 = -5.
    set_parent.m_ParentId = H("/child");
    set_parent.m_KeepWorldTransform = 1;
    PostTDF(m_Collection, H("/i"), 0, set_parent);
    EXPECT_TRUE(Dispatch());
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Error when setting parent of '/i' to '/child', error: -7.")) << log.All();
    EXPECT_EQ(nullptr, GetParent(i));
    EXPECT_EQ(3.0f, GetPosition(i).getX());
    EXPECT_EQ(3.0f, GetWorldPosition(i).getX());
    tnHashEnableReverseHash(false);
}

// The path alone does not lead to an instance without a name. Its address travels in the message's
// user data, and sender and receiver are the same URL.
TEST_F(DispatchTest, AnUnnamedInstancePostingToItself)
{
    HInstance unnamed = Make("unnamed", "/c.goc");
    tnMessage::URL self;
    tnMessage::ClearURL(&self);
    self.m_Socket = GetMessageSocket(m_Collection);
    self.m_Path = GetId(unnamed);
    ASSERT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, GetId(unnamed), 0, H("self"), 0, 0, 0, (uintptr_t)unnamed, &self));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mockc unnamed" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
}

// The sender's instance may be gone by the time its message is dispatched:
// its address is never followed unless it is still a live instance.
TEST_F(DispatchTest, AStaleSenderInstanceIsNotDereferenced)
{
    LogCapture log;
    HInstance unnamed = Make("unnamed", "/c.goc");
    tnMessage::URL self;
    tnMessage::ClearURL(&self);
    self.m_Socket = GetMessageSocket(m_Collection);
    self.m_Path = GetId(unnamed);
    PostTo(m_Collection, GetId(unnamed), 0, H("self"), 0, 0, 0, (uintptr_t)unnamed, &self);
    // Deleted while its message is still queued, so the address in the message no longer belongs
    // to a live instance. The message then counts as undeliverable and the dispatch fails.
    DoDeleteInstance(Raw(), unnamed);
    m_Recorder.Clear();
    EXPECT_FALSE(Dispatch());
    EXPECT_TRUE(m_Recorder.m_Events.empty());

    // A named receiver is found by its id whatever the user data says.
    HInstance named = Make("named", "/c.goc", "/named");
    HInstance gone = Make("gone", "/c.goc", "/gone");
    self.m_Path = H("/named");
    // The address given here belongs to gone, not to the receiver, so deleting gone must not
    // disturb the delivery.
    PostTo(m_Collection, H("/named"), 0, H("self"), 0, 0, 0, (uintptr_t)gone, &self);
    DoDeleteInstance(Raw(), gone);
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mockc named" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    (void)named;
}

// A run of messages to one id is delivered to whichever instance the id names
// when each message is dispatched, even when that changes within the run.
TEST_F(DispatchTest, AnIdRenamedWithinADispatchReachesItsNewInstance)
{
    HInstance first = Make("first", "/ab.goc", "/i");
    // Made before the first is freed, so that it cannot take its address.
    HInstance second = Make("second", "/ab.goc");
    int calls = 0;
    A().m_OnMessage = [&](const ComponentOnMessageParams* params) {
        // The id changes hands during the second of four deliveries, and the old instance is
        // deleted first so that the id is free. The third message to a and the one to b must then
        // reach the second instance, so a lookup result kept from the earlier messages would be
        // stale.
        if (++calls == 2)
        {
            EXPECT_EQ(first, params->m_Instance);
            DoDeleteInstance(Raw(), first);
            EXPECT_EQ(RESULT_OK, SetId(m_Collection, second, "/i"));
        }
        return UPDATE_RESULT_OK;
    };
    const tnHash64 posts[][2] = { { H("/i"), H("a") }, { H("/i"), H("a") }, { H("/i"), H("a") }, { H("/i"), H("b") } };
    for (const auto& post : posts)
        ASSERT_EQ(tnMessage::RESULT_OK, PostTo(m_Collection, post[0], post[1], H("poke")));
    m_Recorder.Clear();
    EXPECT_TRUE(Dispatch());
    std::vector<std::string> expected = { "OnMessage mocka first",  "OnMessage mocka first",  "Destroy mocka first",
                                          "Destroy mockb first",    "OnMessage mocka second", "OnMessage mockb second" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
}
