// The frame passes: Init, Update, Render, PostUpdate with their message
// dispatch and deletion rounds, Final and the register's post-update.
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Fixture for the frame passes. Prototype "ab" carries mocka and mockb, "a" only mocka, and
    // neither has a mockc component, so mockc events show that a pass calls a type even when no
    // instance uses it.
    class UpdateTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            WritePrototype("ab", { "a /r.mocka", "b /r.mockb" });
            WritePrototype("a", { "a /r.mocka" });
        }

        // Runs the three passes in frame order and returns true only if all of them succeed.
        bool Frame()
        {
            UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            bool ok = Update(m_Collection, &context);
            // The call stands left of && so that it runs even when ok is already false; with the
            // operands swapped, a failing Update would skip Render and PostUpdate.
            ok = Render(m_Collection) && ok;
            ok = PostUpdate(m_Collection) && ok;
            return ok;
        }

        tnHash64 Msg(const char* name) { return tnHashString64(name); }
    };
}

TEST_F(UpdateTest, OneFrameCallsEveryTypeInOrder)
{
    MakeCollection(8);
    HInstance i = Make("i", "/ab.goc", "/i");
    // Drops what was recorded while the instance was made, so that the exact comparison below
    // starts at Init.
    m_Recorder.Clear();
    // A message from mockb's Update reaches the instance before mockc updates.
    B().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        // The fragment "a" addresses one component, so mocka alone gets the message although the
        // instance has mockb too.
        PostTo(m_Collection, tnHashString64("/i"), tnHashString64("a"), Msg("hello"));
        return UPDATE_RESULT_OK;
    };

    // Init also flushes the add-to-update list: both Init events come first, then both AddToUpdate
    // events, before any Update.
    ASSERT_TRUE(Init(m_Collection));
    EXPECT_TRUE(IsCollectionInitialized(m_Collection));
    ASSERT_TRUE(Frame());
    std::vector<std::string> expected = {
        "Init mocka i", "Init mockb i",
        "AddToUpdate mocka i", "AddToUpdate mockb i",
        "Update mocka", "Update mockb", "OnMessage mocka i", "Update mockc",
        "Render mocka", "Render mockb", "Render mockc",
        "PostUpdate mocka", "PostUpdate mockb", "PostUpdate mockc",
    };
    EXPECT_EQ(expected, m_Recorder.m_Events);

    m_Recorder.Clear();
    ASSERT_TRUE(Final(m_Collection));
    EXPECT_FALSE(IsCollectionInitialized(m_Collection));
    expected = { "Final mocka i", "Final mockb i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    (void)i;
}

TEST_F(UpdateTest, UpdateFollowsTheSortedOrder)
{
    // Lower priorities run first: mockb at 10, mockc at 20, mocka at 30. The same order holds for
    // Update, Render and PostUpdate.
    ComponentTypeSetPriority(&A().m_Type, 30);
    ComponentTypeSetPriority(&B().m_Type, 10);
    ComponentTypeSetPriority(&C().m_Type, 20);
    RegisterTypes();
    SortComponentTypes(m_Register);
    // The collection stays empty and is never initialized; the type callbacks are called all the
    // same.
    MakeCollection(4);
    m_Recorder.Clear();
    Frame();
    std::vector<std::string> expected = { "Update mockb", "Update mockc", "Update mocka" };
    EXPECT_EQ(expected, m_Recorder.Filter("Update"));
    expected = { "Render mockb", "Render mockc", "Render mocka" };
    EXPECT_EQ(expected, m_Recorder.Filter("Render"));
    expected = { "PostUpdate mockb", "PostUpdate mockc", "PostUpdate mocka" };
    EXPECT_EQ(expected, m_Recorder.Filter("PostUpdate"));
}

TEST_F(UpdateTest, AnInstanceSpawnedDuringUpdateJoinsTheNextFrame)
{
    MakeCollection(8);
    ASSERT_TRUE(Init(m_Collection));
    HInstance spawned = 0;
    A().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        // The callback runs in every frame, so the handle doubles as a flag that keeps the second
        // frame from spawning again.
        if (!spawned)
        {
            spawned = Make("spawned", "/a.goc");
            EXPECT_TRUE(InitInstance(Raw(), spawned));
            QueueAddToUpdate(Raw(), spawned);
            // Not while the update runs.
            EXPECT_FALSE(FlushAddToUpdate(Raw()));
        }
        return UPDATE_RESULT_OK;
    };
    LogCapture log;
    m_Recorder.Clear();
    Frame();
    // The refused flush left the list as it was, so the instance still waits after a whole frame.
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
    EXPECT_TRUE(m_Recorder.Filter("AddToUpdate").empty());
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Instances can not be added to update during the update.")) << log.All();

    m_Recorder.Clear();
    // This time the flush at the start of Update takes the instance in before the first type is
    // updated, hence AddToUpdate ahead of "Update mocka".
    Frame();
    std::vector<std::string> expected = { "AddToUpdate mocka spawned", "Update mocka" };
    std::vector<std::string> first_two(m_Recorder.m_Events.begin(), m_Recorder.m_Events.begin() + 2);
    EXPECT_EQ(expected, first_two);
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
}

TEST_F(UpdateTest, AnUpdateInsideAnUpdateKeepsTheOuterOneGuarded)
{
    MakeCollection(4);
    ASSERT_TRUE(Init(m_Collection));
    HInstance queued = 0;
    // Stops the recursion: the nested Update calls this same callback again, which must then fall
    // through.
    bool nested = false;
    A().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        if (!nested)
        {
            nested = true;
            queued = Make("queued", "/a.goc");
            QueueAddToUpdate(Raw(), queued);
            UpdateContext context = { 0.0f };
            Update(m_Collection, &context);
        }
        return UPDATE_RESULT_OK;
    };
    // Starts as true so that the check for false below also proves that mockb's callback ran.
    bool flushed_in_b = true;
    // Called twice, first by the nested Update and then by the outer one, so the value left for
    // the check is the outer one's. Were the guard dropped when the nested Update returns, that
    // second flush would go through.
    B().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        // Still within the outer update: the instance must wait.
        flushed_in_b = FlushAddToUpdate(Raw());
        return UPDATE_RESULT_OK;
    };
    LogCapture log;
    m_Recorder.Clear();
    UpdateContext context = { 1.0f / 60.0f };
    Update(m_Collection, &context);
    EXPECT_FALSE(flushed_in_b);
    // The nested Update, and mockb's flush in the nested and in the outer one.
    EXPECT_EQ(3u, log.Count("ERROR:GAMEOBJECT: Instances can not be added to update during the update.")) << log.All();
    EXPECT_TRUE(m_Recorder.Filter("AddToUpdate").empty());
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
    // Both levels have been left, so the guard must be back at zero; otherwise the next frame
    // could not flush either.
    EXPECT_EQ(0u, Raw()->m_InUpdate);

    // The next frame adds it.
    m_Recorder.Clear();
    Update(m_Collection, &context);
    std::vector<std::string> expected = { "AddToUpdate mocka queued" };
    EXPECT_EQ(expected, m_Recorder.Filter("AddToUpdate"));
}

TEST_F(UpdateTest, FlushAddToUpdateOutsideTheUpdate)
{
    MakeCollection(4);
    HInstance a = Make("a", "/a.goc");
    HInstance b = Make("b", "/a.goc");
    QueueAddToUpdate(Raw(), a);
    QueueAddToUpdate(Raw(), b);
    EXPECT_EQ(2u, GetAddToUpdateCount(m_Collection));
    // Only the first instance in the list fails, which shows whether the flush goes on to the
    // second.
    A().m_OnAddToUpdate = [&](const ComponentAddToUpdateParams* p) {
        return p->m_Instance == a ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
    };
    m_Recorder.Clear();
    // One failure makes the result false, yet b is still added and the list ends up empty: a
    // failed instance is not kept for another try.
    EXPECT_FALSE(FlushAddToUpdate(Raw()));
    std::vector<std::string> expected = { "AddToUpdate mocka a", "AddToUpdate mocka b" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
    // The mark is cleared for the failed instance too, which is what lets it be queued again
    // below.
    EXPECT_FALSE(a->m_ToBeAdded);

    // Deleted instances are taken off the list when they go.
    QueueAddToUpdate(Raw(), a);
    QueueAddToUpdate(Raw(), b);
    // The list is a, b, so this removes its last entry: the count goes from 2 to 1 and the tail
    // has to move back to a.
    DoDeleteInstance(Raw(), b);
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
    EXPECT_EQ(a->m_Index, Raw()->m_InstancesToAddTail);
    // And an instance queued for deletion is not queued for update.
    Delete(m_Collection, a, false);
    // Empties the list first, so that the count of 0 below can only mean that the queueing after
    // it was refused.
    FlushAddToUpdate(Raw());
    QueueAddToUpdate(Raw(), a);
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
}

TEST_F(UpdateTest, ATypeThatReadsTransformsSeesEarlierMoves)
{
    // Asks for world transforms to be brought up to date before mockb updates, provided an earlier
    // type has reported a move.
    ComponentTypeSetReadsTransforms(&B().m_Type, true);
    MakeCollection(4);
    HInstance i = Make("i", "/a.goc");
    ASSERT_TRUE(Init(m_Collection));
    // A value that no move here produces, so a callback that did not run would show.
    float seen_by_b = -1.0f, seen_by_c = -1.0f;
    A().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult* result) {
        SetPosition(i, tnVMath::Point3(GetPosition(i).getX() + 1.0f, 0.0f, 0.0f));
        // The report is what triggers the refresh; SetPosition alone changes only the local
        // position.
        result->m_TransformsUpdated = true;
        return UPDATE_RESULT_OK;
    };
    B().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        seen_by_b = GetWorldPosition(i).getX();
        return UPDATE_RESULT_OK;
    };
    // mockc does not read transforms; nothing else refreshed them after mockb.
    C().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        seen_by_c = GetWorldPosition(i).getX();
        SetPosition(i, tnVMath::Point3(100.0f, 0.0f, 0.0f));
        return UPDATE_RESULT_OK;
    };
    // First frame: mocka moves x from 0 to 1 and reports it, mockb's refresh makes the world 1,
    // and mockc reads that same 1 before it sets the local x to 100 unreported.
    Frame();
    EXPECT_EQ(1.0f, seen_by_b);
    EXPECT_EQ(1.0f, seen_by_c);
    // mockc moved without reporting it: the end of Update does not see it.
    EXPECT_EQ(1.0f, GetWorldPosition(i).getX());

    C().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult* result) {
        SetPosition(i, tnVMath::Point3(50.0f, 0.0f, 0.0f));
        result->m_TransformsUpdated = true;
        return UPDATE_RESULT_OK;
    };
    // Second frame: mocka starts from the unreported 100 and makes it 101, which mockb sees after
    // its refresh; mockc then sets 50 and reports it, so the end of Update refreshes once more.
    Frame();
    EXPECT_EQ(101.0f, seen_by_b);
    // Reported moves are in the world transforms at the end of Update.
    EXPECT_EQ(50.0f, GetWorldPosition(i).getX());
}

TEST_F(UpdateTest, FailuresTurnTheResultFalseButThePassGoesOn)
{
    MakeCollection(4);
    Make("i", "/ab.goc");
    A().m_OnInit = [](const ComponentInitParams*) { return CREATE_RESULT_UNKNOWN_ERROR; };
    m_Recorder.Clear();
    EXPECT_FALSE(Init(m_Collection));
    // Init stops at the failing component; AddToUpdate still runs.
    std::vector<std::string> expected = { "Init mocka i", "AddToUpdate mocka i", "AddToUpdate mockb i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);

    // Each pass fails in a different place, in the first, the middle and the last type, and the
    // three events counted for each show that no type was skipped.
    A().m_OnUpdate = [](const ComponentsUpdateParams*, ComponentsUpdateResult*) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    B().m_OnRender = [](const ComponentsRenderParams*) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    C().m_OnPostUpdate = [](const ComponentsPostUpdateParams*) { return UPDATE_RESULT_UNKNOWN_ERROR; };
    m_Recorder.Clear();
    UpdateContext context = { 0.016f };
    EXPECT_FALSE(Update(m_Collection, &context));
    EXPECT_FALSE(Render(m_Collection));
    EXPECT_FALSE(PostUpdate(m_Collection));
    EXPECT_EQ(3u, m_Recorder.Filter("Update").size());
    EXPECT_EQ(3u, m_Recorder.Filter("Render").size());
    EXPECT_EQ(3u, m_Recorder.Filter("PostUpdate").size());

    B().m_OnFinal = [](const ComponentFinalParams*) { return CREATE_RESULT_UNKNOWN_ERROR; };
    EXPECT_FALSE(Final(m_Collection));
}

TEST_F(UpdateTest, InitVisitsOnlyTheFirstSlotsAndWarnsOnTwice)
{
    MakeCollection(8);
    HInstance a = Make("a", "/a.goc");
    HInstance b = Make("b", "/a.goc");
    HInstance c = Make("c", "/a.goc");
    // Frees a slot without moving the others: b stays in slot 1 and c in slot 2.
    DoDeleteInstance(Raw(), a); // slot 0 free; c stays at slot 2
    m_Recorder.Clear();
    LogCapture log;
    // Two instances are left, and the pass looks at two slots, 0 and 1. Slot 0 is empty, slot 1
    // holds b, and c in slot 2 is not reached.
    Init(m_Collection);
    std::vector<std::string> expected = { "Init mocka b" };
    EXPECT_EQ(expected, m_Recorder.Filter("Init"));
    EXPECT_FALSE(c->m_Initialized);

    m_Recorder.Clear();
    // The second call only warns: it runs the init callback again and still returns true.
    EXPECT_TRUE(InitInstance(Raw(), b));
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Instance is initialized twice, this may lead to undefined behaviour.")) << log.All();
    expected = { "Init mocka b" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    // A null instance counts as success in all three calls.
    EXPECT_TRUE(InitInstance(Raw(), 0));
    EXPECT_TRUE(FinalInstance(Raw(), 0));
    EXPECT_TRUE(AddInstanceToUpdate(Raw(), 0));

    log.Clear();
    // c was passed over by Init above, so it is finalized uninitialized; that warns but does not
    // fail.
    EXPECT_TRUE(FinalInstance(Raw(), c));
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Instance is finalized without being initialized, this may lead to undefined behaviour."))
        << log.All();
}

TEST_F(UpdateTest, FinalOfANeverInitialisedCollectionIsQuiet)
{
    MakeCollection(4);
    Make("a", "/a.goc");
    LogCapture log;
    m_Recorder.Clear();
    // Unlike FinalInstance on a single uninitialized instance, the collection's pass neither warns
    // nor calls the final callbacks.
    EXPECT_TRUE(Final(m_Collection));
    EXPECT_TRUE(m_Recorder.m_Events.empty());
    EXPECT_TRUE(log.Empty()) << log.All();
}

TEST_F(UpdateTest, InitInstanceComputesTheWorldFromTheParent)
{
    MakeCollection(4);
    HInstance parent = Make("parent");
    HInstance child = Make("child");
    ASSERT_EQ(RESULT_OK, SetParent(child, parent));
    SetPosition(parent, tnVMath::Point3(0, 0, 10));
    SetScale(parent, tnVMath::Vector3(1, 1, 3));
    SetPosition(child, tnVMath::Point3(0, 0, 1));
    // Brings the parent's world transform up to date, since InitInstance derives the child's from
    // it.
    UpdateTransforms(m_Collection);
    EXPECT_TRUE(InitInstance(Raw(), child));
    // Without the flag the parent's z scale of 3 leaves the child's offset alone: 10 + 1 = 11.
    EXPECT_EQ(11.0f, GetWorldPosition(child).getZ());
    child->m_ScaleAlongZ = 1; // the instance's own flag decides here
    // Makes the next call a first initialization again.
    child->m_Initialized = 0;
    EXPECT_TRUE(InitInstance(Raw(), child));
    // With the flag the offset is scaled: 10 + 3 * 1 = 13. No UpdateTransforms came in between, so
    // InitInstance computed this itself.
    EXPECT_EQ(13.0f, GetWorldPosition(child).getZ());
}

TEST_F(UpdateTest, DeletionRunsAtPostUpdateAfterFinalAndDispatch)
{
    MakeCollection(8);
    HInstance keeper = Make("keeper", "/a.goc", "/keeper");
    HInstance doomed = Make("doomed", "/ab.goc", "/doomed");
    ASSERT_TRUE(Init(m_Collection));
    // Messages sent from final are delivered before the instance is removed.
    B().m_OnFinal = [&](const ComponentFinalParams*) {
        PostTo(m_Collection, tnHashString64("/keeper"), 0, Msg("bye"));
        PostTo(m_Collection, tnHashString64("/doomed"), 0, Msg("self"));
        return CREATE_RESULT_OK;
    };
    Delete(m_Collection, doomed, false);
    // Posted after Delete on purpose: the instance is only queued and must still receive it.
    PostTo(m_Collection, tnHashString64("/doomed"), 0, Msg("ping"));
    m_Recorder.Clear();
    UpdateContext context = { 0.016f };
    Update(m_Collection, &context);
    // A queued instance keeps working until the post-update.
    std::vector<std::string> messages = { "OnMessage mocka doomed", "OnMessage mockb doomed" };
    EXPECT_EQ(messages, m_Recorder.Filter("OnMessage"));
    m_Recorder.Clear();
    EXPECT_TRUE(PostUpdate(m_Collection));
    // The order within one post-update: all types, then the finals, then the messages those finals
    // sent, and only then the destruction.
    std::vector<std::string> expected = {
        "PostUpdate mocka", "PostUpdate mockb", "PostUpdate mockc",
        "Final mocka doomed", "Final mockb doomed",
        "OnMessage mocka keeper", "OnMessage mocka doomed", "OnMessage mockb doomed",
        "Destroy mocka doomed", "Destroy mockb doomed",
    };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_EQ(nullptr, FindInstance(m_Collection, tnHashString64("/doomed")));
    (void)keeper;
}

TEST_F(UpdateTest, AnInstanceDeletedFromFinalGoesInTheNextPass)
{
    MakeCollection(8);
    HInstance first = Make("first", "/a.goc");
    HInstance second = Make("second", "/ab.goc");
    ASSERT_TRUE(Init(m_Collection));
    // Queues second while first is being finalized. The current pass finishes first, including its
    // destruction, and another pass of the same PostUpdate takes second.
    A().m_OnFinal = [&](const ComponentFinalParams* p) {
        if (p->m_Instance == first)
            Delete(m_Collection, second, false);
        return CREATE_RESULT_OK;
    };
    Delete(m_Collection, first, false);
    LogCapture log;
    m_Recorder.Clear();
    PostUpdate(m_Collection);
    std::vector<std::string> expected = { "Final mocka first", "Destroy mocka first",
                                          "Final mocka second", "Final mockb second", "Destroy mocka second", "Destroy mockb second" };
    // Three PostUpdate events and six from the deletions; being an ASSERT, it also keeps the
    // begin() + 3 below within range.
    ASSERT_EQ(9u, m_Recorder.m_Events.size());
    EXPECT_EQ(expected, std::vector<std::string>(m_Recorder.m_Events.begin() + 3, m_Recorder.m_Events.end()));
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
    EXPECT_TRUE(log.Empty()) << log.All();
}

TEST_F(UpdateTest, DeletionCyclesStopAfterTenPasses)
{
    // A chain loses one instance per pass and PostUpdate makes at most ten passes, so left is the
    // chain length minus ten: 11 leaves 1, 25 leaves 15. With exactly 10 nothing is still queued
    // after the last pass, hence no warning.
    struct Case { uint32_t chain; bool warned; uint32_t left; };
    // Each deletion queues the next one from its final callback.
    const Case cases[] = { { 10, false, 0 }, { 11, true, 1 }, { 25, true, 15 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chain);
        MakeCollection(32, ("cycles" + std::to_string(c.chain)).c_str());
        std::vector<HInstance> chain;
        for (uint32_t i = 0; i < c.chain; ++i)
            chain.push_back(Make("c" + std::to_string(i), "/a.goc"));
        ASSERT_TRUE(Init(m_Collection));
        A().m_OnFinal = [&](const ComponentFinalParams* p) {
            // Finds the finalized link and queues its successor; the bound i + 1 leaves the last
            // link without one, which ends the chain.
            for (uint32_t i = 0; i + 1 < chain.size(); ++i)
                if (chain[i] == p->m_Instance)
                    Delete(m_Collection, chain[i + 1], false);
            return CREATE_RESULT_OK;
        };
        Delete(m_Collection, chain[0], false);
        LogCapture log;
        PostUpdate(m_Collection);
        EXPECT_EQ(c.warned, log.Contains("WARNING:GAMEOBJECT: Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang."))
            << log.All();
        EXPECT_EQ(c.left, Raw()->m_InstanceIndices.Size());
        // Only the next link is queued at any time, so the count is 1 even when 15 instances
        // remain.
        EXPECT_EQ(c.left ? 1u : 0u, GetToDeleteCount(m_Collection));
        // The next post-update goes on with the rest.
        log.Clear();
        // With 15 left this takes two more calls, one for ten instances and one for five.
        while (GetToDeleteCount(m_Collection) > 0)
            PostUpdate(m_Collection);
        EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
        // The callback refers to the local chain, which is gone after this iteration, so it must
        // not stay installed.
        A().m_OnFinal = nullptr;
        DeleteCollection(m_Collection);
        // The handle was just deleted; clearing it keeps the fixture from holding on to it.
        m_Collection = 0;
    }
}

TEST_F(UpdateTest, PostUpdateRegisterDeletesMarkedCollectionsOnly)
{
    MakeCollection(4, "one");
    HCollection one = m_Collection;
    HCollection two = NewCollection("two", m_Factory, m_Register, 4);
    HCollection three = NewCollection("three", m_Factory, m_Register, 4);
    NewInstance(two, "/a.goc");
    // Initialized so that deleting this collection finalizes its one instance, which gives the
    // single "Final mocka" event below.
    Init(two);
    MarkCollectionForDeletion(one);
    MarkCollectionForDeletion(two);
    m_Recorder.Clear();
    EXPECT_TRUE(PostUpdateRegister(m_Register));
    ASSERT_EQ(1u, m_Register->m_Collections.Size());
    EXPECT_EQ(three, m_Register->m_Collections[0]->m_HCollection);
    EXPECT_EQ(1u, m_Recorder.Filter("Final mocka").size());
    // m_Collection still named the deleted collection; the survivor takes its place for the
    // fixture.
    m_Collection = three;
}

using UpdateDeathTest = UpdateTest;

TEST_F(UpdateDeathTest, InitAndFinalDuringUpdateAreAssertions)
{
    MakeCollection(4);
    A().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        Init(m_Collection);
        return UPDATE_RESULT_OK;
    };
    UpdateContext context = { 0.016f };
    // EXPECT_DEATH runs the statement in a child process, so this process never enters the Update
    // and the collection can be used again for the second case. The text is a regular expression,
    // hence the escaped brackets and dot.
    EXPECT_DEATH(Update(m_Collection, &context), "Initializing instances during Update\\(\\.\\) is not permitted");
    A().m_OnUpdate = [&](const ComponentsUpdateParams*, ComponentsUpdateResult*) {
        Final(m_Collection);
        return UPDATE_RESULT_OK;
    };
    EXPECT_DEATH(Update(m_Collection, &context), "Finalizing instances during Update\\(\\.\\) is not permitted");
    A().m_OnUpdate = nullptr;
}
