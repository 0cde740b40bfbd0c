// Collections and instances: limits, sockets, identifiers, component
// creation and deferred deletion.
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // The answer comes from the validity of the looked-up id, not from GetSocket's return value.
    // Starting id at 0 keeps the check from reading an uninitialised value if the lookup writes
    // nothing.
    bool SocketExists(const char* name)
    {
        tnMessage::SocketId id = 0;
        tnMessage::GetSocket(name, &id);
        return tnMessage::IsSocketValid(id);
    }
}

// Tests both sides of the limit: 32767 instances are accepted and 32768, one more, is refused with
// a log message and no collection.
TEST_F(GameObjectTest, CollectionCapacityLimit)
{
    LogCapture log;
    RegisterTypes();
    HCollection largest = NewCollection("largest", m_Factory, m_Register, 32767);
    ASSERT_NE(nullptr, largest);
    EXPECT_EQ(32767u, largest->m_Collection->m_MaxInstances);
    // This collection is held only in a local, not in m_Collection, so the test deletes it itself.
    DeleteCollection(largest);

    EXPECT_EQ(nullptr, NewCollection("toolarge", m_Factory, m_Register, 32768));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: max_instances must be less or equal to 32767")) << log.All();
    // A refusal must not leave a socket behind, or the name would stay taken for a later
    // collection.
    EXPECT_FALSE(SocketExists("toolarge"));
}

// Follows one collection from creation to deletion. The socket checks show that it is named "main"
// and that a second socket is made from that name plus "_frame".
TEST_F(GameObjectTest, NewCollectionMakesSocketsAndWorlds)
{
    MakeCollection(10);
    EXPECT_TRUE(SocketExists("main"));
    EXPECT_TRUE(SocketExists("main_frame"));
    EXPECT_EQ(tnHashString64("main"), GetMessageSocket(m_Collection));
    EXPECT_EQ(tnHashString64("main_frame"), GetFrameMessageSocket(m_Collection));
    EXPECT_EQ(m_Factory, GetCollectionFactory(m_Collection));
    EXPECT_EQ(m_Register, GetRegister(m_Collection));
    // A null collection is accepted by these four getters: they answer null or 0 instead of
    // dereferencing it.
    EXPECT_EQ(nullptr, GetCollectionFactory(0));
    EXPECT_EQ(nullptr, GetRegister(0));
    EXPECT_EQ(0u, GetMessageSocket(0));
    EXPECT_EQ(0u, GetFrameMessageSocket(0));
    EXPECT_FALSE(IsCollectionInitialized(m_Collection));
    ASSERT_EQ(1u, m_Register->m_Collections.Size());

    // One world is made per component type, in type order, even though no instance exists yet. The
    // position in this list is also the index that GetComponentWorld takes, so mockb's world is
    // number 1.
    std::vector<std::string> expected = { "NewWorld mocka", "NewWorld mockb", "NewWorld mockc" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    for (uint32_t i = 0; i < 3; ++i)
    {
        MockWorld* world = (MockWorld*)GetComponentWorld(m_Collection, i);
        ASSERT_NE(nullptr, world);
        EXPECT_EQ(10u, world->m_MaxInstances);
        EXPECT_EQ(i, world->m_TypeIndex);
    }
    // Three types use indices 0 to 2. Index 3 is the first one past the end and 255 lies far
    // beyond it; both must give null, not an out-of-bounds read.
    EXPECT_EQ(nullptr, GetComponentWorld(m_Collection, 3));
    EXPECT_EQ(nullptr, GetComponentWorld(m_Collection, 255));

    // Dropping the creation events lets the next comparison cover the teardown alone.
    m_Recorder.Clear();
    DeleteCollection(m_Collection);
    // The handle is dead after DeleteCollection, so the fixture must not keep it.
    m_Collection = 0;
    // Worlds go in the same type order in which they were made, not in reverse.
    expected = { "DeleteWorld mocka", "DeleteWorld mockb", "DeleteWorld mockc" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_FALSE(SocketExists("main"));
    EXPECT_FALSE(SocketExists("main_frame"));
    EXPECT_EQ(0u, m_Register->m_Collections.Size());
}

// Makes creation fail at three different points and checks after each what is left: the list of
// collections, the sockets and, at the end, the worlds.
TEST_F(GameObjectTest, SocketClashesLeaveNoSocketBehind)
{
    LogCapture log;
    MakeCollection(4);

    // The collection's own name is taken.
    EXPECT_EQ(nullptr, NewCollection("main", m_Factory, m_Register, 4));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: The collection 'main' could not be created since there is already a socket with the same name."))
        << log.All();
    EXPECT_EQ(1u, m_Register->m_Collections.Size());

    // Only the frame socket's name is taken: the main socket is removed again.
    tnMessage::SocketId taken = 0;
    // Holding "second_frame" by hand while "second" is free lets creation get past its first
    // socket and fail at the frame socket. The logged message then names the frame socket, not the
    // collection.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("second_frame", &taken));
    log.Clear();
    EXPECT_EQ(nullptr, NewCollection("second", m_Factory, m_Register, 4));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: The collection 'second_frame' could not be created since there is already a socket with the same name."))
        << log.All();
    EXPECT_FALSE(SocketExists("second"));
    // The test made this socket itself, so no collection will remove it.
    tnMessage::DeleteSocket(taken);

    log.Clear();
    // The colon makes the name unusable for a socket. This is reported with a message of its own,
    // distinct from the one for a clash.
    EXPECT_EQ(nullptr, NewCollection("bad:name", m_Factory, m_Register, 4));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: The collection 'bad:name' could not be created since the name is invalid for sockets."))
        << log.All();
    EXPECT_EQ(1u, m_Register->m_Collections.Size());

    // Failed collections freed their worlds again (checked in TearDown too).
    EXPECT_EQ(1, A().m_Worlds);
}

// Fills a collection of capacity 3 and then asks for more, once with a prototype and once without,
// to see that the refusal costs neither components nor references.
TEST_F(GameObjectTest, FullCollectionRefusesAnInstance)
{
    LogCapture log;
    WritePrototype("p", { "c /r.mocka" });
    MakeCollection(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(nullptr, NewInstance(m_Collection, "/p.goc"));
    EXPECT_EQ(nullptr, NewInstance(m_Collection, "/p.goc"));
    // A null prototype name asks for an instance without components. It still needs a place in the
    // collection, so it is refused as well.
    EXPECT_EQ(nullptr, NewInstance(m_Collection, 0));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: The game object instance could not be created since the buffer is full (3).")) << log.All();
    // Three instances with one mocka each give 3; a fourth would mean that a component was created
    // before the capacity check.
    EXPECT_EQ(3, A().m_LiveComponents);
    // The refused instances gave their prototype reference back.
    EXPECT_EQ(3u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/p.goc")));
}

TEST_F(GameObjectTest, MissingPrototypeGivesNoInstance)
{
    MakeCollection(3);
    EXPECT_EQ(nullptr, NewInstance(m_Collection, "/missing.goc"));
    // A failed load must not use up an instance index, or repeated failures would fill the
    // collection.
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
}

TEST_F(GameObjectTest, InstanceStartsAsIdentityRoot)
{
    MakeCollection(4);
    HInstance instance = Make("i");
    EXPECT_EQ(GetUnnamedIdentifier(), GetId(instance));
    // The unnamed identifier is an ordinary hash of this text; 11 is its length without the
    // terminating zero.
    EXPECT_EQ(tnHashBuffer64("__unnamed__", 11), GetId(instance));
    // GetPrototype reports null for an instance made without a prototype, although its m_Prototype
    // field points to the built-in empty one. Other tests here borrow that pointer.
    EXPECT_EQ(nullptr, GetPrototype(instance));
    EXPECT_EQ(nullptr, GetParent(instance));
    EXPECT_EQ(0u, GetDepth(instance));
    EXPECT_EQ(0u, GetChildCount(instance));
    EXPECT_EQ(m_Collection, GetCollection(instance));
    EXPECT_EQ(m_Factory, GetInstanceFactory(instance));
    EXPECT_FALSE(IsBone(instance));
    SetBone(instance, true);
    EXPECT_TRUE(IsBone(instance));
    tnVMath::Point3 p = GetPosition(instance);
    EXPECT_EQ(0.0f, p.getX());
    EXPECT_EQ(0.0f, p.getZ());
    tnVMath::Quat q = GetRotation(instance);
    EXPECT_EQ(1.0f, q.getW());
    EXPECT_EQ(0.0f, q.getX());
    tnVMath::Vector3 s = GetScale(instance);
    EXPECT_EQ(1.0f, s.getX());
    EXPECT_EQ(1.0f, s.getY());
    EXPECT_EQ(1.0f, s.getZ());
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
    EXPECT_EQ(0u, GetToDeleteCount(m_Collection));
}

// An identifier is unique within the collection and can be set once per instance. SetId takes
// either the text or its hash, and both forms end in the same lookup.
TEST_F(GameObjectTest, Identifiers)
{
    MakeCollection(4);
    HInstance a = Make("a");
    HInstance b = Make("b");
    EXPECT_EQ(RESULT_OK, SetId(m_Collection, a, "/level/a"));
    EXPECT_EQ(tnHashString64("/level/a"), GetId(a));
    EXPECT_EQ(a, FindInstance(m_Collection, tnHashString64("/level/a")));
    EXPECT_EQ(RESULT_IDENTIFIER_IN_USE, SetId(m_Collection, b, "/level/a"));
    EXPECT_EQ(RESULT_IDENTIFIER_ALREADY_SET, SetId(m_Collection, a, "/level/other"));
    // The refused call above must have left b unnamed; otherwise this one would answer that the
    // identifier is already set.
    EXPECT_EQ(RESULT_OK, SetId(m_Collection, b, tnHashString64("/level/b")));
    EXPECT_EQ(b, FindInstance(m_Collection, tnHashString64("/level/b")));
    EXPECT_EQ(nullptr, FindInstance(m_Collection, tnHashString64("/nobody")));

    // Releasing works on both sides: the instance goes back to the unnamed identifier and the
    // lookup entry disappears.
    ReleaseIdentifier(Raw(), a);
    EXPECT_EQ(GetUnnamedIdentifier(), GetId(a));
    EXPECT_EQ(nullptr, FindInstance(m_Collection, tnHashString64("/level/a")));
}

// Relative paths are hashed by continuing from the hash state stored in the instance, while a path
// with a leading slash is hashed from the start.
TEST_F(GameObjectTest, ResolvePathContinuesThePrefix)
{
    MakeCollection(4);
    HInstance a = Make("a", 0, "/level/a");
    // Feeds the prefix into the state by hand, 7 bytes for "/level/". Resolving "b" then has to
    // give the same hash as the whole text "/level/b".
    tnHashUpdateBuffer64(&a->m_CollectionPathHashState, "/level/", 7);
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        { "b", "/level/b" },
        { "sub/c", "/level/sub/c" },
        { "/abs", "/abs" },
    };
    // The cases share one instance, so they also show that ResolvePath leaves the stored state
    // alone. If "b" were added to it for good, "sub/c" would resolve to the hash of
    // "/level/bsub/c".
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tnHashString64(c.expected), ResolvePath(a, c.text, (uint32_t)strlen(c.text)));
    }
}

// Numbers for generated identifiers come from a pool as large as the collection. A number can be
// released directly or tied to an instance, which gives it back when deleted.
TEST_F(GameObjectTest, GeneratedIdentifierNumbers)
{
    MakeCollection(3);
    EXPECT_EQ(tnHashString64("/instance0"), InstanceIdFromIndex(0));
    // 32766 is the highest number possible, since the largest collection holds 32767 instances and
    // counting starts at 0.
    EXPECT_EQ(tnHashString64("/instance32766"), InstanceIdFromIndex(32766));

    uint32_t n0 = TakeInstanceIndex(m_Collection);
    uint32_t n1 = TakeInstanceIndex(m_Collection);
    uint32_t n2 = TakeInstanceIndex(m_Collection);
    // The pool holds 3 numbers, so the fourth request gets 0xffffffff, the answer for an empty
    // pool.
    EXPECT_EQ(0xffffffffu, TakeInstanceIndex(m_Collection));
    EXPECT_NE(n0, n1);
    EXPECT_NE(n1, n2);
    ReleaseInstanceIndex(n2, m_Collection);
    ReleaseInstanceIndex(n1, m_Collection);

    // The number of a deleted instance can be taken again.
    HInstance instance = Make("i");
    // From here on n0 belongs to the instance, and deleting the instance is what returns it.
    SetInstanceIndex(n0, instance);
    // A null instance must be tolerated, here along with a number outside the pool of 3.
    SetInstanceIndex(5, 0);
    EXPECT_EQ(RESULT_OK, SetId(m_Collection, instance, InstanceIdFromIndex(n0)));
    // Only n1 and n2 were released, so two requests succeed and the third finds the pool empty
    // while n0 is still tied.
    EXPECT_NE(0xffffffffu, TakeInstanceIndex(m_Collection));
    EXPECT_NE(0xffffffffu, TakeInstanceIndex(m_Collection));
    EXPECT_EQ(0xffffffffu, TakeInstanceIndex(m_Collection));
    Delete(m_Collection, instance, false);
    // Deletion is deferred to this call, so the number comes back here. The other two are taken,
    // which makes n0 the only possible answer below, whatever order the pool uses.
    PostUpdate(m_Collection);
    EXPECT_EQ(n0, TakeInstanceIndex(m_Collection));
}

// A number is free, taken, or bound to an instance. Releasing and tying act on taken numbers only;
// for the others they must do nothing, or a number could enter the pool twice and be given to two
// instances.
TEST_F(GameObjectTest, NumbersNotTakenAreNeitherGivenBackNorTied)
{
    MakeCollection(3);
    const uint32_t bound = TakeInstanceIndex(m_Collection);
    HInstance holder = Make("holder");
    SetInstanceIndex(bound, holder);
    const uint32_t taken = TakeInstanceIndex(m_Collection);
    EXPECT_TRUE(IsInstanceIndexTaken(taken, m_Collection));
    // Tying ends the "taken" state: the number is still out of the pool, but the holder now owns
    // it.
    EXPECT_FALSE(IsInstanceIndexTaken(bound, m_Collection));

    // Free, bound and out-of-range numbers: a release or a tie changes nothing.
    const uint32_t free_number = 3 - bound - taken;
    HInstance other = Make("other");
    // 3 is the first number outside the pool and 0xfffffffe is far outside, just below the value
    // that reports an empty pool.
    for (uint32_t n : {free_number, bound, 3u, 0xfffffffeu})
    {
        SCOPED_TRACE(n);
        EXPECT_FALSE(IsInstanceIndexTaken(n, m_Collection));
        ReleaseInstanceIndex(n, m_Collection);
        SetInstanceIndex(n, other);
        EXPECT_EQ(1u, m_Collection->m_Collection->m_InstanceIdPool.Remaining());
    }
    // None of the ties to this instance took effect, so its deletion must return nothing. If one
    // had, the count below would rise from 1.
    Delete(m_Collection, other, false);
    PostUpdate(m_Collection);
    EXPECT_EQ(1u, m_Collection->m_Collection->m_InstanceIdPool.Remaining());

    // The holder gives its number back once; the taken one goes back when released.
    Delete(m_Collection, holder, false);
    PostUpdate(m_Collection);
    EXPECT_EQ(2u, m_Collection->m_Collection->m_InstanceIdPool.Remaining());
    ReleaseInstanceIndex(taken, m_Collection);
    // The second release is deliberate: the number is already free, so the count stays at 3.
    ReleaseInstanceIndex(taken, m_Collection);
    EXPECT_EQ(3u, m_Collection->m_Collection->m_InstanceIdPool.Remaining());
}

// Mixes two component types in one prototype to show that creation, user data slots and
// destruction follow the prototype's order and are not grouped by type.
TEST_F(GameObjectTest, ComponentsAreCreatedAndDestroyedInPrototypeOrder)
{
    // The three numbers after the resource are the component's position; the components without
    // them use the defaults.
    WritePrototype("p", { "first /r.mockb 1 2 3", "second /r.mocka", "third /r.mockb" });
    MakeCollection(4);
    m_Recorder.Clear();
    std::vector<ComponentCreateParams> creates;
    // The parameters are copied by value so they can be checked after creation has returned. The
    // handler is set on mockb only, so it sees two of the three components.
    B().m_OnCreate = [&](const ComponentCreateParams* p) { creates.push_back(*p); return CREATE_RESULT_OK; };
    HInstance i = Make("i", "/p.goc");

    ASSERT_EQ(2u, creates.size());
    // The component index counts all components of the prototype, not those of one type, so the
    // two mockb components get 0 and 2.
    EXPECT_EQ(0, creates[0].m_ComponentIndex);
    EXPECT_EQ(2, creates[1].m_ComponentIndex);
    EXPECT_EQ(1.0f, creates[0].m_Position.getX());
    EXPECT_EQ(3.0f, creates[0].m_Position.getZ());
    EXPECT_EQ(1.0f, creates[0].m_Rotation.getW());
    EXPECT_EQ(GetComponentWorld(m_Collection, 1), creates[0].m_World);
    EXPECT_EQ(&B(), creates[0].m_Context);
    EXPECT_EQ(i, creates[0].m_Instance);
    EXPECT_EQ("/r.mockb", *(std::string*)creates[0].m_Resource);
    // Slots in prototype order, one per component with user data.
    ASSERT_EQ(3u, i->m_ComponentInstanceUserDataCount);
    EXPECT_EQ(&i->m_ComponentInstanceUserData[0], creates[0].m_UserData);
    EXPECT_EQ(&i->m_ComponentInstanceUserData[2], creates[1].m_UserData);
    EXPECT_EQ(1002u, i->m_ComponentInstanceUserData[2]);
    EXPECT_EQ(2u, Raw()->m_ComponentInstanceCount[1]);
    EXPECT_EQ(1u, Raw()->m_ComponentInstanceCount[0]);

    EXPECT_NE(nullptr, GetPrototype(i));
    uint16_t index = 0;
    EXPECT_EQ(RESULT_OK, GetComponentIndex(i, tnHashString64("third"), &index));
    EXPECT_EQ(2, index);
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponentIndex(i, tnHashString64("fourth"), &index));
    tnHash64 id = 0;
    EXPECT_EQ(RESULT_OK, GetComponentId(i, 1, &id));
    EXPECT_EQ(tnHashString64("second"), id);
    // Valid component indices are 0 to 2, so 3 is the first one that is not found.
    EXPECT_EQ(RESULT_COMPONENT_NOT_FOUND, GetComponentId(i, 3, &id));

    Delete(m_Collection, i, false);
    PostUpdate(m_Collection);
    // While components are being created the recorder has no name for the instance yet and writes
    // "?"; by the time they are destroyed it is known as "i". The types' own post-update runs
    // before the deferred destruction. There are no Final events because the collection was not
    // initialised.
    std::vector<std::string> expected = { "Create mockb ?", "Create mocka ?", "Create mockb ?",
                                          "PostUpdate mocka", "PostUpdate mockb", "PostUpdate mockc",
                                          "Destroy mockb i", "Destroy mocka i", "Destroy mockb i" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_EQ(0u, Raw()->m_ComponentInstanceCount[1]);
}

// The third of five components fails. The two before it are destroyed, in creation order, the
// failing one gets no destroy call, and the last two are not created at all.
TEST_F(GameObjectTest, FailingCreateUndoesTheComponentsBefore)
{
    WritePrototype("p", { "c0 /r.mocka", "c1 /r.mockb", "c2 /r.mockc", "c3 /r.mocka", "c4 /r.mockb" });
    MakeCollection(2);
    C().m_OnCreate = [](const ComponentCreateParams*) { return CREATE_RESULT_UNKNOWN_ERROR; };
    m_Recorder.Clear();
    EXPECT_EQ(nullptr, NewInstance(m_Collection, "/p.goc"));
    std::vector<std::string> expected = { "Create mocka ?", "Create mockb ?", "Create mockc ?", "Destroy mocka ?", "Destroy mockb ?" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
    // Slot 0 must be empty again, as a leftover pointer there would refer to a released instance.
    EXPECT_EQ(nullptr, Raw()->m_Instances[0]);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(0u, Raw()->m_ComponentInstanceCount[i]);
    // The failed instance was the only user of the prototype, so its reference count has to drop
    // to 0.
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/p.goc")));
    ExpectConsistentHierarchy(Raw());

    // The index is free again.
    C().m_OnCreate = nullptr;
    // The capacity is 2, so both instances fit only if the failed one holds no index.
    EXPECT_NE(nullptr, NewInstance(m_Collection, "/p.goc"));
    EXPECT_NE(nullptr, NewInstance(m_Collection, "/p.goc"));
}

// Component indices are 16 bits wide, so they run from 0 to 65535 and 65536 components is the most
// an instance can have. The prototypes are built in memory rather than written as resources.
TEST_F(GameObjectTest, ComponentCountLimit)
{
    LogCapture log;
    MakeCollection(2);
    ComponentType* type = &m_Register->m_ComponentTypes[0];
    struct Case { uint32_t count; bool created; };
    const Case cases[] = { { 65536, true }, { 65537, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        Prototype prototype;
        std::vector<PrototypeComponent> components(c.count);
        for (PrototypeComponent& component : components)
        {
            component = PrototypeComponent();
            component.m_Type = type;
            component.m_TypeIndex = 0;
        }
        // The component array belongs to the vector, which therefore has to stay alive while the
        // instance uses this prototype.
        prototype.m_Components = components.data();
        prototype.m_ComponentCount = c.count;
        // AllocInstance sets up the record without creating components, so CreateComponents can be
        // called and judged separately.
        Instance* instance = AllocInstance(Raw(), &prototype, "many");
        ASSERT_NE(nullptr, instance);
        EXPECT_EQ(c.created, CreateComponents(Raw(), instance));
        // Only a successful creation leaves components to destroy; after a refusal there are none.
        if (c.created)
            DestroyComponents(Raw(), instance);
        // Not a factory resource: swap in the built-in empty one before giving the record back.
        instance->m_Prototype = Make("empty")->m_Prototype;
        ReleaseInstance(Raw(), instance);
        // Each pass uses two instances, this one and the "empty" one, and the collection has room
        // for just two. Clearing it here makes space for the next pass.
        DoDeleteAll(Raw());
    }
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Too many components in game object: 65537 (max is 65536)")) << log.All();
    EXPECT_FALSE(log.Contains("WARNING:GAMEOBJECT: Too many components in game object: 65536 (max is 65536)"));
}

// Checks two cases in which Delete does nothing: the instance is already queued, or its whole
// collection is marked for deletion.
TEST_F(GameObjectTest, DeleteQueuesOnceAndNotWhileTheCollectionGoes)
{
    MakeCollection(4);
    HInstance a = Make("a");
    HInstance b = Make("b");
    Delete(m_Collection, a, false);
    Delete(m_Collection, a, false);
    EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
    EXPECT_TRUE(a->m_ToBeDeleted);

    MarkCollectionForDeletion(m_Collection);
    // Everything in a marked collection goes with it, so b is neither queued nor flagged.
    Delete(m_Collection, b, false);
    EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
    EXPECT_FALSE(b->m_ToBeDeleted);

    // The next register post-update deletes the marked collection.
    PostUpdateRegister(m_Register);
    // The register deleted the collection, so the fixture's handle is stale and has to be cleared.
    m_Collection = 0;
    EXPECT_EQ(0u, m_Register->m_Collections.Size());
    EXPECT_FALSE(SocketExists("main"));
}

TEST_F(GameObjectTest, DeleteAllQueuesEveryInstance)
{
    MakeCollection(8);
    HInstance a = Make("a");
    HInstance b = Make("b");
    HInstance c = Make("c");
    ASSERT_EQ(RESULT_OK, SetParent(b, a));
    DeleteAll(m_Collection);
    // b is reachable both as an instance of its own and as a child of a, but must be queued once:
    // 3 entries, not 4.
    EXPECT_EQ(3u, GetToDeleteCount(m_Collection));
    EXPECT_TRUE(a->m_ToBeDeleted && b->m_ToBeDeleted && c->m_ToBeDeleted);
    PostUpdate(m_Collection);
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
}

TEST_F(GameObjectTest, RecursiveDeleteQueuesDescendantsFirst)
{
    WritePrototype("p", { "c /r.mocka" });
    MakeCollection(8);
    HInstance root = Make("root", "/p.goc");
    HInstance a = Make("a", "/p.goc");
    HInstance b = Make("b", "/p.goc");
    HInstance a1 = Make("a1", "/p.goc");
    HInstance other = Make("other", "/p.goc");
    ASSERT_EQ(RESULT_OK, SetParent(a, root));
    ASSERT_EQ(RESULT_OK, SetParent(b, root)); // b is now the first child
    ASSERT_EQ(RESULT_OK, SetParent(a1, a));
    // Without Init the instances would get no Final calls, and the order checked below could not
    // be seen.
    ASSERT_TRUE(Init(m_Collection));
    m_Recorder.Clear();

    Delete(m_Collection, root, true);
    EXPECT_EQ(4u, GetToDeleteCount(m_Collection));
    EXPECT_TRUE(m_Recorder.m_Events.empty()); // nothing happens before the post-update
    PostUpdate(m_Collection);
    // Children are visited from first to last, and each subtree is finished before its parent.
    // Root's children are b, then a, so b goes first, then a1 below a, then a itself, and root
    // last.
    std::vector<std::string> expected = { "Final mocka b", "Final mocka a1", "Final mocka a", "Final mocka root" };
    EXPECT_EQ(expected, m_Recorder.Filter("Final"));
    expected = { "Destroy mocka b", "Destroy mocka a1", "Destroy mocka a", "Destroy mocka root" };
    EXPECT_EQ(expected, m_Recorder.Filter("Destroy"));
    EXPECT_EQ(1u, Raw()->m_InstanceIndices.Size());
    // The surviving instance has to stay in the slot its own index names.
    EXPECT_EQ(other, Raw()->m_Instances[other->m_Index]);
    ExpectConsistentHierarchy(Raw());
}

// Deleting without recursion keeps the children: they move up to the grandparent, or become roots
// if there is none, and the depths below them are corrected.
TEST_F(GameObjectTest, DeletingAParentReparentsItsChildren)
{
    MakeCollection(16);
    HInstance grand = Make("grand");
    HInstance existing = Make("existing");
    HInstance parent = Make("parent");
    HInstance c1 = Make("c1");
    HInstance c2 = Make("c2");
    HInstance c2a = Make("c2a");
    ASSERT_EQ(RESULT_OK, SetParent(existing, grand));
    ASSERT_EQ(RESULT_OK, SetParent(parent, grand)); // grand: parent, existing
    // SetParent puts the new child at the front of the list, so c2 is attached before c1 to get
    // the order c1, c2.
    ASSERT_EQ(RESULT_OK, SetParent(c2, parent));
    ASSERT_EQ(RESULT_OK, SetParent(c1, parent));    // parent: c1, c2
    ASSERT_EQ(RESULT_OK, SetParent(c2a, c2));
    // The chain is grand 0, parent 1, c2 2, c2a 3.
    EXPECT_EQ(3u, GetDepth(c2a));

    Delete(m_Collection, parent, false);
    EXPECT_EQ(parent, GetParent(c1)); // deferred
    PostUpdate(m_Collection);

    EXPECT_EQ(grand, GetParent(c1));
    EXPECT_EQ(grand, GetParent(c2));
    EXPECT_EQ(1u, GetDepth(c1));
    EXPECT_EQ(1u, GetDepth(c2));
    // c2a keeps its parent but still moves from depth 3 to 2, so the correction has to reach whole
    // subtrees and not just the direct children.
    EXPECT_EQ(2u, GetDepth(c2a));
    EXPECT_EQ(c2, GetParent(c2a));
    // Appended after the grandparent's remaining children, in their order.
    std::vector<HInstance> children;
    // Children form a linked list of instance indices: the parent holds the first one, each child
    // holds its next sibling, and INVALID_INSTANCE_INDEX ends it.
    for (uint16_t i = grand->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = Raw()->m_Instances[i]->m_SiblingIndex)
        children.push_back(Raw()->m_Instances[i]);
    std::vector<HInstance> expected = { existing, c1, c2 };
    EXPECT_EQ(expected, children);
    ExpectConsistentHierarchy(Raw());

    // Deleting a root makes its children roots.
    Delete(m_Collection, grand, false);
    PostUpdate(m_Collection);
    EXPECT_EQ(nullptr, GetParent(existing));
    EXPECT_EQ(nullptr, GetParent(c1));
    EXPECT_EQ(nullptr, GetParent(c2));
    EXPECT_EQ(0u, GetDepth(c2));
    EXPECT_EQ(1u, GetDepth(c2a));
    // A root must not keep a sibling link from its former parent's list, or a later walk would run
    // into unrelated instances.
    EXPECT_EQ((uint32_t)INVALID_INSTANCE_INDEX, (uint32_t)existing->m_SiblingIndex);
    ExpectConsistentHierarchy(Raw());
}

// An instance released before its components exist (a failed load or spawn)
// may already have children; they must not keep its slot as their parent.
TEST_F(GameObjectTest, ReleasingAnInstanceRepairsItsChildren)
{
    MakeCollection(8);
    // AllocInstance needs a prototype, and any instance made without one supplies the built-in
    // empty one.
    Prototype* empty = Make("probe")->m_Prototype;
    Instance* parent = AllocInstance(Raw(), empty, "parent");
    ASSERT_NE(nullptr, parent);
    HInstance grand = Make("grand");
    HInstance child = Make("child");
    HInstance grandchild = Make("grandchild");
    ASSERT_EQ(RESULT_OK, SetParent(parent, grand));
    ASSERT_EQ(RESULT_OK, SetParent(child, parent));
    ASSERT_EQ(RESULT_OK, SetParent(grandchild, child));
    // The index is copied now because the record must not be read once it is released.
    uint16_t freed_index = parent->m_Index;

    ReleaseInstance(Raw(), parent);
    EXPECT_EQ(grand, GetParent(child));
    EXPECT_EQ(1u, GetDepth(child));
    // Before the release the depths were parent 1, child 2 and grandchild 3; each descendant moves
    // up by one.
    EXPECT_EQ(2u, GetDepth(grandchild));
    ExpectConsistentHierarchy(Raw());

    // The freed slot is reused; the new instance has no children.
    HInstance reuse = Make("reuse");
    // Landing in the same slot is the point of this step: a child still holding the old parent
    // index would now appear to belong to the new instance.
    EXPECT_EQ(freed_index, reuse->m_Index);
    EXPECT_EQ(0u, GetChildCount(reuse));
    EXPECT_FALSE(IsChildOf(child, reuse));
    ExpectConsistentHierarchy(Raw());

    // A released root leaves roots behind.
    Instance* root = AllocInstance(Raw(), empty, "root");
    ASSERT_EQ(RESULT_OK, SetParent(grand, root));
    ReleaseInstance(Raw(), root);
    EXPECT_EQ(nullptr, GetParent(grand));
    EXPECT_EQ(0u, GetDepth(grand));
    // With root on top, grandchild was at depth 3 (root 0, grand 1, child 2) and returns to 2 once
    // root is gone.
    EXPECT_EQ(2u, GetDepth(grandchild));
    ExpectConsistentHierarchy(Raw());
}

TEST_F(GameObjectTest, DeleteCollectionFinalisesAndDestroysEverything)
{
    WritePrototype("p", { "c /r.mocka", "d /r.mockb" });
    MakeCollection(4);
    HInstance a = Make("a", "/p.goc");
    HInstance b = Make("b", "/p.goc");
    ASSERT_TRUE(Init(m_Collection));
    m_Recorder.Clear();
    (void)a;
    (void)b;
    DeleteCollection(m_Collection);
    m_Collection = 0;
    // Teardown runs in phases over the whole collection: all instances are finalised, then all
    // components destroyed, then the worlds deleted. A component being finalised can thus still
    // rely on the others not having been destroyed.
    std::vector<std::string> expected = { "Final mocka a", "Final mockb a", "Final mocka b", "Final mockb b",
                                          "Destroy mocka a", "Destroy mockb a", "Destroy mocka b", "Destroy mockb b",
                                          "DeleteWorld mocka", "DeleteWorld mockb", "DeleteWorld mockc" };
    EXPECT_EQ(expected, m_Recorder.m_Events);
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/p.goc")));
}

TEST_F(GameObjectTest, DeleteRegisterDeletesEveryCollection)
{
    MakeCollection(4);
    HCollection second = NewCollection("second", m_Factory, m_Register, 4);
    ASSERT_NE(nullptr, second);
    NewInstance(second, 0);
    m_Collection = 0; // left to the register
    DeleteRegister(m_Register);
    // The fixture goes on using m_Register, so a new register replaces the deleted one.
    m_Register = NewRegister();
    EXPECT_FALSE(SocketExists("main"));
    EXPECT_FALSE(SocketExists("second"));
}

// The register's list of collections shrinks while the register is working through it, so
// DeleteRegister must not rely on a list or a position it remembered from before a collection was
// deleted.
TEST_F(GameObjectTest, DeleteRegisterCopesWithCollectionsDeletedOnTheWay)
{
    // A component of "main" deletes "second" when it is finalised, as a
    // component that owns a collection does.
    WritePrototype("owner", { "c /r.mocka" });
    MakeCollection(4);
    HCollection second = NewCollection("second", m_Factory, m_Register, 4);
    ASSERT_NE(nullptr, second);
    NewInstance(second, 0);
    Make("owner", "/owner.goc");
    ASSERT_TRUE(Init(m_Collection));
    // Capturing by reference lets the handler clear the test's own variable. A second call would
    // then find null and not delete the collection twice.
    A().m_OnFinal = [&second](const ComponentFinalParams*) {
        if (second)
            DeleteCollection(second);
        second = 0;
        return CREATE_RESULT_OK;
    };
    m_Collection = 0; // left to the register
    DeleteRegister(m_Register);
    m_Register = NewRegister();
    // Null here proves that the handler ran, so the nested deletion did take place.
    EXPECT_EQ(nullptr, second);
    EXPECT_FALSE(SocketExists("main"));
    EXPECT_FALSE(SocketExists("second"));
}

TEST_F(GameObjectTest, DoDeleteAllEmptiesTheDeletionQueue)
{
    MakeCollection(4);
    HInstance a = Make("a");
    // This instance is not queued by hand, so it shows that DoDeleteAll removes every instance,
    // not only those waiting for deletion.
    Make("b");
    Delete(m_Collection, a, false);
    DoDeleteAll(Raw());
    EXPECT_EQ(0u, GetToDeleteCount(m_Collection));
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());

    // The collection goes on; a later post-update finds nothing stale.
    HInstance c = Make("c");
    Delete(m_Collection, c, false);
    // A count of 1 means that the queue holds c alone, with nothing left over from a.
    EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
    EXPECT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ(0u, Raw()->m_InstanceIndices.Size());
}

TEST_F(GameObjectTest, ComponentsWithoutUserDataGetNoSlot)
{
    // The flag is changed before any instance exists, because the number of slots is fixed per
    // instance when it is created.
    ComponentTypeSetHasUserData(&B().m_Type, false);
    WritePrototype("p", { "a /r.mocka", "b /r.mockb", "c /r.mockc" });
    MakeCollection(2);
    std::vector<ComponentUserData*> slots;
    auto remember = [&](const ComponentCreateParams* p) { slots.push_back(p->m_UserData); return CREATE_RESULT_OK; };
    A().m_OnCreate = remember;
    B().m_OnCreate = remember;
    C().m_OnCreate = remember;
    HInstance i = Make("i", "/p.goc");
    ASSERT_EQ(3u, slots.size());
    // Three components share two slots, so a slot number is not a component index: the third
    // component uses slot 1, and mockb receives a null pointer.
    ASSERT_EQ(2u, i->m_ComponentInstanceUserDataCount);
    EXPECT_EQ(&i->m_ComponentInstanceUserData[0], slots[0]);
    EXPECT_EQ(nullptr, slots[1]);
    EXPECT_EQ(&i->m_ComponentInstanceUserData[1], slots[2]);
}

using CollectionDeathTest = GameObjectTest;

// Deletion checks that the instance's slot in the given collection really holds that instance,
// since an index means nothing in another collection.
TEST_F(CollectionDeathTest, DeletingAnInstanceOfAnotherCollection)
{
    MakeCollection(4);
    HCollection other = NewCollection("other", m_Factory, m_Register, 4);
    Make("mine");
    HInstance theirs = NewInstance(other, 0);
    // The statement runs in a child process, so both collections are intact here afterwards. The
    // text is a regular expression, which is why the square brackets are escaped.
    EXPECT_DEATH(Delete(m_Collection, theirs, false), "m_Instances\\[instance->m_Index\\] == instance");
    DeleteCollection(other);
}
