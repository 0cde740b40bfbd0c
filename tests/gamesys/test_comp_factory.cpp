// Factories and collection factories: create messages with their ids,
// numbers, scales and property data, and the loads the Lua modules start,
// with their completion calls.
#include "gamesys/object_test_util.h"

#include "common/log_capture.h"
#include "common/vmath_expect.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnVMath::Vector3;

    // TakeInstanceIndex answers this when the pool has no free number left. The loop that empties
    // a pool further down uses it as its end mark.
    const uint32_t NO_INDEX = 0xffffffff;
    // Frames a load may take before a test gives up on it.
    const int MAX_LOAD_FRAMES = 1000;

    // The tests talk to the factories through messages and read the outcome from two Lua globals:
    // `spawned`, to which new objects add themselves, and `completions`, to which load callbacks
    // do. Neither has to exist before the first entry is made, so the helpers read a missing list
    // as empty.
    class FactoryComponentTest : public tnTest::ObjectComponentTest
    {
    protected:
        // Frames until the script's completion list has n entries.
        bool FramesUntilCompleted(int n)
        {
            // A prototype load spreads over an unknown number of frames, so the wait polls instead
            // of running a fixed count. The list is read before each frame, which means a
            // completion already there costs no frame at all.
            for (int i = 0; i < MAX_LOAD_FRAMES; ++i)
            {
                // In Lua `nil and x or 0` gives 0, so a list not yet created counts as empty
                // instead of raising an error on `#nil`. A count of 0 also passes through
                // unchanged, because 0 is true in Lua.
                if (Number("completions and #completions or 0") >= n)
                    return true;
                // A frame that fails ends the wait at once; more frames would only hide which one
                // broke.
                if (!Frame())
                    return false;
            }
            return false;
        }

        // Objects created by a factory, counted since `spawned` was last nil. The factory objects
        // made directly with Spawn do not appear here.
        int Spawned() { return (int)Number("spawned and #spawned or 0"); }

        // Reads the collection's internal pool of instance numbers. The tests compare this count
        // before and after an operation, so a number that leaks or is returned twice shows up as a
        // difference.
        uint32_t FreeNumbers(HCollection collection) { return collection->m_Collection->m_InstanceIdPool.Remaining(); }
    };

    // The message carries neither id nor number, so the factory takes a number by itself and
    // derives the id from it. The number has to travel with the instance and return to the pool
    // when the instance goes.
    TEST_F(FactoryComponentTest, AGeneratedIdComesFromAFreeNumberThatTheInstanceGivesBack)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        HCollection collection = DefaultCollection();
        // Taken after the factory object exists, so the later differences come from the created
        // object alone.
        const uint32_t free = FreeNumbers(collection);
        PostCreate(factory, "factory", CreateMessage());
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1, Spawned());
        // The pool hands out 0 first, and the object holding the factory has taken none, so the
        // first created instance is number 0. The Lua check below shows that this id reads
        // '/instance0'.
        HInstance spawned = FindInstance(collection, InstanceIdFromIndex(0));
        ASSERT_NE(nullptr, spawned);
        EXPECT_EQ("", Lua("assert(spawned[1].id == hash('/instance0'))"));
        EXPECT_EQ(free - 1, FreeNumbers(collection));
        // Deletion is carried out by the frame, not by this call, so the pool is compared only
        // after the next Frame.
        Delete(collection, spawned, false);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(free, FreeNumbers(collection));
    }

    TEST_F(FactoryComponentTest, WithEveryNumberTakenNothingIsSpawned)
    {
        // The last argument is the capacity, which is also the size of the number pool. With 4,
        // the pool can be emptied in a few steps.
        HCollection small = NewCollection("small", m_Factory, m_Register, 4);
        m_Collections.push_back(small);
        HInstance factory = Spawn("/factory.goc", "/factory", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), Vector3(1, 1, 1), small);
        ASSERT_NE(nullptr, factory);
        std::vector<uint32_t> taken;
        // The assignment inside the condition keeps taking numbers until the pool reports none
        // left. Four come out although the factory object is already in the collection: an object
        // spawned under a given id uses no number.
        for (uint32_t n; (n = TakeInstanceIndex(small)) != NO_INDEX;)
            taken.push_back(n);
        EXPECT_EQ(4u, taken.size());
        PostCreate(factory, "factory", CreateMessage());
        // PostCreate only queues the message, and the factory handles it during Frame. Opening the
        // capture after the post therefore still catches the error.
        tnTest::LogCapture log;
        // The factory lives in the small collection, so that is the one that must be stepped for
        // the message to be handled.
        ASSERT_TRUE(Frame(1.0f / 60.0f, small));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Can not create gameobject since the buffer is full.")) << log.All();
        EXPECT_EQ(0, Spawned());
    }

    TEST_F(FactoryComponentTest, AGivenIdIsUsedAndAGivenNumberIsBound)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        HCollection collection = DefaultCollection();
        // The base value for the arithmetic below: a given id changes nothing, and a bound number
        // lowers the count by one until its instance is deleted.
        const uint32_t free = FreeNumbers(collection);

        // An id without a number binds none.
        tnGameSystemTDF::Create create = CreateMessage();
        create.m_Id = tnHashString64("/given");
        PostCreate(factory, "factory", create);
        ASSERT_TRUE(Frame());
        HInstance given = FindInstance(collection, tnHashString64("/given"));
        ASSERT_NE(nullptr, given);
        EXPECT_EQ(free, FreeNumbers(collection));

        // An id with a number, as factory.create posts it: the instance keeps the number.
        const uint32_t number = TakeInstanceIndex(collection);
        create.m_Id = InstanceIdFromIndex(number);
        create.m_Index = number;
        PostCreate(factory, "factory", create);
        // The same id again: the spawn fails and gives its number back at once.
        const uint32_t second = TakeInstanceIndex(collection);
        create.m_Index = second;
        tnTest::LogCapture log;
        PostCreate(factory, "factory", create);
        // Both creates are handled in this one frame in the order they were posted, so the first
        // gets the id and the second finds it in use.
        ASSERT_TRUE(Frame());
        EXPECT_EQ(1u, log.Count("Could not spawn an instance of prototype /drop.goc.")) << log.All();
        HInstance bound = FindInstance(collection, InstanceIdFromIndex(number));
        ASSERT_NE(nullptr, bound);
        // Two numbers were taken. The first stays with its instance and the second came back with
        // the failed spawn, so the count is free - 2 + 1.
        EXPECT_EQ(free - 1, FreeNumbers(collection));

        // Only one of the two instances has a number. Deleting both must add exactly one to the
        // pool, which brings it from free - 1 to free.
        Delete(collection, given, false);
        Delete(collection, bound, false);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(free, FreeNumbers(collection));
    }

    // A number in a create message counts only if it was taken from the pool and no instance has
    // bound it yet. Each row posts two creates in one frame and tells how many of them spawn and
    // how many are refused; the two always add up to 2.
    TEST_F(FactoryComponentTest, ANumberThatWasNotTakenForTheCreateIsRefused)
    {
        const std::string refused = "ERROR:GAMESYS: The factory of '/drop.goc' can not create a game object with index ";
        // TAKEN stands for a number the case takes from the pool before its creates.
        const uint32_t TAKEN = 0xFFFFFFFE;
        // A null id stands for a create without an id and is sent as 0.
        struct Create { const char* id; uint32_t index; };
        struct Case { const char* name; std::vector<Create> creates; int spawned; uint32_t refused; };
        const Case cases[] = {
            // Two creates of a number nobody took, without and with an id, in both orders.
            {"untaken twice", {{0, 5}, {0, 5}}, 0, 2},
            {"untaken, id first", {{"/five", 5}, {0, 5}}, 0, 2},
            {"untaken, id last", {{0, 5}, {"/five", 5}}, 0, 2},
            // The first create binds a taken number; the second finds it bound.
            {"taken twice", {{0, TAKEN}, {0, TAKEN}}, 1, 1},
            {"taken twice with ids", {{"/a", TAKEN}, {"/b", TAKEN}}, 1, 1},
            // Beyond the pool of 8.
            {"beyond the pool", {{0, 8}, {"/far", 100000}}, 0, 2},
        };
        // Valid numbers run from 0 to 7. So 5 is within the pool but not taken, 8 is the first one
        // outside, and 100000 is far outside.
        const uint32_t capacity = 8;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A new collection for each row starts with a full pool and no ids in use, so the rows
            // cannot influence one another.
            HCollection collection = NewCollection(c.name, m_Factory, m_Register, capacity);
            m_Collections.push_back(collection);
            HInstance factory = Spawn("/factory.goc", "/factory", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(),
                                      Vector3(1, 1, 1), collection);
            ASSERT_NE(nullptr, factory);
            // The Lua global outlives the collections. Without the reset, Spawned() would also
            // count the objects of earlier rows.
            Lua("spawned = nil");
            // Taken in each row, even in those that do not use it, so one expected count of 7
            // holds for the whole table.
            const uint32_t taken = TakeInstanceIndex(collection);
            for (const Create& create : c.creates)
            {
                tnGameSystemTDF::Create message = CreateMessage();
                message.m_Id = create.id ? tnHashString64(create.id) : 0;
                // Turns the placeholder into this row's number; other values are sent as they are.
                message.m_Index = create.index == TAKEN ? taken : create.index;
                PostCreate(factory, "factory", message);
            }
            tnTest::LogCapture log;
            ASSERT_TRUE(Frame(1.0f / 60.0f, collection));
            EXPECT_EQ(c.spawned, Spawned());
            EXPECT_EQ(c.refused, log.Count(refused)) << log.All();
            // A bound number stays out of the pool; an unused taken one is still the caller's.
            EXPECT_EQ(capacity - 1, FreeNumbers(collection));

            // Deleting gives every bound number back, once.
            ReleaseInstanceIndex(taken, collection);
            DeleteAll(collection);
            ASSERT_TRUE(Frame(1.0f / 60.0f, collection));
            EXPECT_EQ(capacity, FreeNumbers(collection));
        }
    }

    // Position and rotation are passed on as they are. The scale has two sources: the three-part
    // scale is used as soon as one of its parts is not zero, and the single factor only when all
    // three are zero.
    TEST_F(FactoryComponentTest, TheTransformOfCreateReachesTheNewInstance)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        struct Case { const char* id; float scale; Vector3 scale3; Vector3 expected; };
        // '/axis' is the telling row: (0, 2, 0) is taken whole, zeros included, and the single
        // factor 2 does not fill the empty axes. '/each' shows that the factor 5 is ignored once
        // the three-part scale is given.
        const Case cases[] = {
            {"/uniform", 2.0f, Vector3(0, 0, 0), Vector3(2, 2, 2)},
            {"/axis", 2.0f, Vector3(0, 2, 0), Vector3(0, 2, 0)},
            {"/each", 5.0f, Vector3(1, 2, 3), Vector3(1, 2, 3)},
        };
        // A turn around z has only z and w parts, so those two are the only rotation fields the
        // loop has to write.
        const tnVMath::Quat rotation = tnVMath::Quat::rotationZ(0.5f);
        for (const Case& c : cases)
        {
            tnGameSystemTDF::Create create = CreateMessage();
            create.m_Id = tnHashString64(c.id);
            create.m_Position.m_X = 3.0f;
            create.m_Position.m_Y = 4.0f;
            create.m_Rotation.m_Z = rotation.getZ();
            create.m_Rotation.m_W = rotation.getW();
            create.m_Scale = c.scale;
            create.m_Scale3.m_X = c.scale3.getX();
            create.m_Scale3.m_Y = c.scale3.getY();
            create.m_Scale3.m_Z = c.scale3.getZ();
            PostCreate(factory, "factory", create);
        }
        // One frame handles all three messages. The ids differ, so the instances can be looked up
        // independently afterwards.
        ASSERT_TRUE(Frame());
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.id);
            HInstance instance = FindInstance(DefaultCollection(), tnHashString64(c.id));
            ASSERT_NE(nullptr, instance);
            tnTest::ExpectNear(c.expected, GetScale(instance));
            EXPECT_FLOAT_EQ(3.0f, GetPosition(instance).getX());
            EXPECT_FLOAT_EQ(4.0f, GetPosition(instance).getY());
            tnTest::ExpectNear(rotation, GetRotation(instance));
        }
    }

    // Property data has no field in the message; it is the bytes that follow the structure. The
    // size of the message therefore decides whether there is any.
    TEST_F(FactoryComponentTest, PropertyDataAfterTheStructureReachesTheScript)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        // Exactly the structure: no property data, the declared default.
        PostCreate(factory, "factory", CreateMessage());
        // A table image after it.
        const std::vector<uint8_t> properties = TableImage("{ speed = 7 }");
        // An empty image would make the second post equal to the first, and the test would then
        // fail on the speed without telling why.
        ASSERT_FALSE(properties.empty());
        PostCreate(factory, "factory", CreateMessage(), properties);
        ASSERT_TRUE(Frame());
        // The objects enter `spawned` in the order of the posts, so entry 1 is the one without
        // data and keeps the declared 1, while entry 2 got 7.
        ASSERT_EQ(2, Spawned());
        EXPECT_EQ(1.0, Number("spawned[1].speed"));
        EXPECT_EQ(7.0, Number("spawned[2].speed"));
    }

    // The size is checked against the 80-byte structure before anything is read or reserved, so a
    // short message costs neither an object nor a number.
    TEST_F(FactoryComponentTest, ACreateShorterThanItsStructureIsRefused)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        HCollection collection = DefaultCollection();
        const uint32_t free = FreeNumbers(collection);
        tnTest::LogCapture log;
        // The last argument replaces the size that is posted. 0 is an empty message, 40 ends in
        // the middle of the structure, and 79 is one byte short of it.
        for (int32_t size : {0, 40, 79})
            PostCreate(factory, "factory", CreateMessage(), std::vector<uint8_t>(), size);
        ASSERT_TRUE(Frame());
        // One line for each of the three sizes. The next check matches the full wording for 40
        // bytes, which shows that the real size and the required one are both named.
        EXPECT_EQ(3u, log.Count("ERROR:GAMESYS: The create message holds")) << log.All();
        EXPECT_EQ(1u, log.Count("The create message holds 40 bytes, less than its 80-byte structure; nothing is spawned. Message 'create'"));
        EXPECT_EQ(0, Spawned());
        // The refused messages carried no number of their own, and the factory must not have taken
        // one for them either.
        EXPECT_EQ(free, FreeNumbers(collection));
    }

    // When the prototype is already there, the load needs no preloader, yet the callback still
    // comes from the component's update and not from within the load call. Scripts thus see the
    // same order of events for held and unheld prototypes.
    TEST_F(FactoryComponentTest, LoadingAHeldPrototypeCompletesWithTrueAtTheNextUpdate)
    {
        HInstance stat = Spawn("/factory.goc", "/static");
        HInstance dynamic = Spawn("/factory_dynamic.goc", "/dynamic");
        ASSERT_TRUE(stat && dynamic);
        FactoryComponent* d = tnTest::ComponentOf<FactoryComponent>(dynamic, "factory");
        // The dynamic one holds its prototype once anything has acquired it for it.
        ASSERT_NE(nullptr, CompFactoryGetPrototype(DefaultCollection(), d));
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(d));

        // Two separate callers, so that each callback can be checked for the url of its own object
        // and for the order of the requests.
        for (HInstance instance : {stat, dynamic})
            PostId(instance, "script", "load");
        ASSERT_TRUE(Frame());
        EXPECT_EQ("", Lua("assert(#completions == 2)\n"
                          "for _, c in ipairs(completions) do\n"
                          "  assert(c.ok == true and c.name == 'loader')\n"
                          "end\n"
                          "assert(completions[1].url == hash('/static') and completions[2].url == hash('/dynamic'))\n"));
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(d));
        // A finished request must leave the component ready for the next one: the callback
        // reference is cleared and no preloader remains.
        EXPECT_EQ(LUA_NOREF, d->m_FunctionRef);
        EXPECT_EQ(nullptr, d->m_Preloader);
    }

    // The prototype is held by the factory resource, which the two components share. Status,
    // loading and unloading are thus a matter of the resource, whichever component is used.
    TEST_F(FactoryComponentTest, ADynamicPrototypeLoadsOnRequestAndUnloadsWhenIdle)
    {
        HInstance a = Spawn("/factory_dynamic.goc", "/a");
        HInstance b = Spawn("/factory_dynamic.goc", "/b");
        ASSERT_TRUE(a && b);
        FactoryComponent* fa = tnTest::ComponentOf<FactoryComponent>(a, "factory");
        FactoryComponent* fb = tnTest::ComponentOf<FactoryComponent>(b, "factory");
        EXPECT_EQ(STATUS_UNLOADED, CompFactoryGetLoadStatus(fa));
        // Creating the components has not touched the prototype; a dynamic factory gets it only on
        // request.
        EXPECT_EQ(0u, RefCount("/drop.goc"));
        // Counted before the load. While the prototype is loaded its script holds Lua references
        // too, so the comparison makes sense only after the unload.
        const uint32_t refs = tnScript::GetLuaRefCount();
        PostId(a, "script", "load");
        ASSERT_TRUE(FramesUntilCompleted(1));
        // The value the load call itself returned to the script, separate from the result passed
        // to the callback later.
        EXPECT_EQ(1.0, Number("load_answer and 1 or 0"));
        EXPECT_EQ("", Lua("assert(completions[1].ok == true)"));
        // Both components see the one resource's prototype.
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(fa));
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(fb));
        // One reference for two components, because the shared resource holds it and not the
        // components.
        EXPECT_EQ(1u, RefCount("/drop.goc"));

        // Unloading through one unloads it for both.
        EXPECT_TRUE(CompFactoryUnload(DefaultCollection(), fb));
        EXPECT_EQ(STATUS_UNLOADED, CompFactoryGetLoadStatus(fa));
        EXPECT_EQ(0u, RefCount("/drop.goc"));
        // The completion's references are gone with the prototype's script.
        EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    }

    // While a load is running, both a new load and an unload must fail with an error and leave the
    // running load as it is. That it still ends in LOADED proves the second part.
    TEST_F(FactoryComponentTest, ASecondLoadOrAnUnloadWhileLoadingIsRefused)
    {
        HInstance factory = Spawn("/factory_dynamic.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        FactoryComponent* f = tnTest::ComponentOf<FactoryComponent>(factory, "factory");
        // Called from C++ directly, so no Lua function or calling instance is recorded for the
        // completion.
        ASSERT_TRUE(CompFactoryLoad(DefaultCollection(), f));
        EXPECT_EQ(STATUS_LOADING, CompFactoryGetLoadStatus(f));
        EXPECT_NE(nullptr, f->m_Preloader);
        tnTest::LogCapture log;
        EXPECT_FALSE(CompFactoryLoad(DefaultCollection(), f));
        EXPECT_FALSE(CompFactoryUnload(DefaultCollection(), f));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Trying to load factory prototype resource when already loading.")) << log.All();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Trying to unload factory prototype resource while loading."));
        // Nobody asked through Lua: the completion has no instance to call.
        for (int i = 0; i < MAX_LOAD_FRAMES && f->m_Loading; ++i)
            ASSERT_TRUE(Frame());
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(f));
        EXPECT_EQ(nullptr, f->m_Preloader);
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not run factory.load complete callback because the instance has been deleted."));
    }

    // For a static factory the unload succeeds but does nothing: the prototype came with the
    // resource and stays until that is released, so the count remains 1.
    TEST_F(FactoryComponentTest, UnloadingAStaticFactoryKeepsItsPrototype)
    {
        HInstance factory = Spawn("/factory.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        FactoryComponent* f = tnTest::ComponentOf<FactoryComponent>(factory, "factory");
        EXPECT_TRUE(CompFactoryUnload(DefaultCollection(), f));
        EXPECT_EQ(STATUS_LOADED, CompFactoryGetLoadStatus(f));
        EXPECT_EQ(1u, RefCount("/drop.goc"));
    }

    TEST_F(FactoryComponentTest, AFailedLoadCompletesWithFalse)
    {
        // The object can be created although its prototype does not exist, because a dynamic
        // factory looks for it only when asked to load or create.
        HInstance factory = Spawn("/factory_missing.goc", "/factory");
        ASSERT_NE(nullptr, factory);
        FactoryComponent* f = tnTest::ComponentOf<FactoryComponent>(factory, "factory");
        tnTest::LogCapture log;
        PostId(factory, "script", "load");
        ASSERT_TRUE(FramesUntilCompleted(1));
        EXPECT_EQ("", Lua("assert(completions[1].ok == false)"));
        // A failed load goes back to UNLOADED and not to a lasting error state, so the create
        // below may try again.
        EXPECT_EQ(STATUS_UNLOADED, CompFactoryGetLoadStatus(f));
        // A create now asks for the prototype and spawns nothing.
        PostCreate(factory, "factory", CreateMessage());
        ASSERT_TRUE(Frame());
        // The capture has been open since before the load, so a count of 1 means that this line
        // comes from the create alone; the failed load reported itself only through the callback.
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to get factory prototype resource: /nothere.goc")) << log.All();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMEOBJECT: No prototype to spawn from."));
        EXPECT_EQ(0, Spawned());
    }

    // The script that asked for the load can be gone when the load ends. The component must then
    // skip the call, report it and still release what it had stored for the callback, or those Lua
    // references would stay for good.
    TEST_F(FactoryComponentTest, ACompletionForADeletedInstanceIsReportedAndItsReferencesReleased)
    {
        HInstance caller = Spawn("/caller.goc", "/caller");
        HInstance target = Spawn("/factory_dynamic.goc", "/target");
        HInstance other = Spawn("/rock.goc", "/other");
        ASSERT_TRUE(caller && target && other);
        FactoryComponent* f = tnTest::ComponentOf<FactoryComponent>(target, "factory");
        ASSERT_TRUE(Frame());
        // Asked in a post-update that deletes something: its deletion passes
        // remove the caller before the factory's next Update.
        UpdateContext context = {1.0f / 60.0f};
        // Update and PostUpdate are run separately here instead of through Frame, so that the
        // deletion and the message fall between them.
        ASSERT_TRUE(Update(DefaultCollection(), &context));
        Delete(DefaultCollection(), other, false);
        // The script asks the target's factory for a load and then deletes its own object. Both
        // happen within the PostUpdate below.
        PostId(caller, "script", "load_other_and_go");
        ASSERT_TRUE(PostUpdate(DefaultCollection()));
        // The request did reach the factory, while the next check shows that its caller is already
        // gone. Without both, the rest would not test the case at all.
        ASSERT_NE(LUA_NOREF, f->m_FunctionRef);
        ASSERT_EQ(nullptr, FindInstance(DefaultCollection(), tnHashString64("/caller")));
        // Counted while the callback's references are still held, and before the prototype's
        // script adds its own.
        const uint32_t refs = tnScript::GetLuaRefCount();
        tnTest::LogCapture log;
        for (int i = 0; i < MAX_LOAD_FRAMES && f->m_Loading; ++i)
            ASSERT_TRUE(Frame());
        EXPECT_FALSE(f->m_Loading);
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not run factory.load complete callback because the instance has been deleted."))
            << log.All();
        // The callback would have created this list, so nil proves that it was not called.
        EXPECT_TRUE(GlobalIsNil("completions"));
        // Without the prototype's script, only the completion's three references are gone.
        EXPECT_TRUE(CompFactoryUnload(DefaultCollection(), f));
        EXPECT_EQ(refs - 3, tnScript::GetLuaRefCount());
    }

    TEST_F(FactoryComponentTest, AFullWorldRefusesTheFactory)
    {
        m_FactoryContext.m_MaxFactoryCount = 1;
        ASSERT_NE(nullptr, Spawn("/factory.goc", "/first"));
        tnTest::LogCapture log;
        // A component that cannot be created fails the whole object, so the caller gets null and
        // not an object without its factory.
        EXPECT_EQ(nullptr, Spawn("/factory.goc", "/second"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Can not create more factory components since the buffer is full (1).")) << log.All();
    }

    // ---- collection factories

    class CollectionFactoryComponentTest : public FactoryComponentTest
    {
    protected:
        // Finds the component by its id, so the objects used here must name it
        // 'collectionfactory'.
        CollectionFactoryComponent* Of(HInstance instance)
        {
            return tnTest::ComponentOf<CollectionFactoryComponent>(instance, "collectionfactory");
        }
    };

    TEST_F(CollectionFactoryComponentTest, LoadingAStaticOneCompletesWithTrueAtTheNextUpdate)
    {
        HInstance cf = Spawn("/cf.goc", "/cf");
        ASSERT_NE(nullptr, cf);
        CollectionFactoryComponent* c = Of(cf);
        EXPECT_EQ(STATUS_LOADED, CompCollectionFactoryGetLoadStatus(c));
        PostId(cf, "script", "load");
        // One frame is enough since the prototypes are already held; nothing has to be read first.
        ASSERT_TRUE(Frame());
        EXPECT_EQ("", Lua("assert(#completions == 1 and completions[1].ok == true and completions[1].url == hash('/cf'))"));
        EXPECT_EQ(STATUS_LOADED, CompCollectionFactoryGetLoadStatus(c));
        // Unloading a static one keeps its prototypes.
        EXPECT_TRUE(CompCollectionFactoryUnload(DefaultCollection(), c));
        // The collection uses /drop.goc for two of its instances, and each of them holds its own
        // reference.
        EXPECT_EQ(2u, RefCount("/drop.goc"));
    }

    // With no instances there is nothing to fetch, so the load succeeds within a frame and without
    // a preloader. The status is still UNLOADED afterwards, because it follows from the prototypes
    // held and there are none.
    TEST_F(CollectionFactoryComponentTest, ADynamicDescriptionWithoutInstancesCompletesAndStaysUnloaded)
    {
        HInstance cf = Spawn("/cf_bare.goc", "/cf");
        ASSERT_NE(nullptr, cf);
        PostId(cf, "script", "load");
        ASSERT_TRUE(Frame());
        EXPECT_EQ("", Lua("assert(#completions == 1 and completions[1].ok == true)"));
        EXPECT_EQ(STATUS_UNLOADED, CompCollectionFactoryGetLoadStatus(Of(cf)));
        EXPECT_EQ(nullptr, Of(cf)->m_Preloader);
    }

    TEST_F(CollectionFactoryComponentTest, ADynamicOneLoadsUnloadsAndLoadsAgainForEveryComponentOfItsResource)
    {
        HInstance a = Spawn("/cf_dynamic.goc", "/a");
        HInstance b = Spawn("/cf_dynamic.goc", "/b");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(STATUS_UNLOADED, CompCollectionFactoryGetLoadStatus(Of(a)));
        // The second round shows that an unload leaves nothing behind that blocks or distorts
        // another load. `completions` is not cleared, so its expected length equals the round.
        for (int round = 1; round <= 2; ++round)
        {
            SCOPED_TRACE(round);
            PostId(a, "script", "load");
            ASSERT_TRUE(FramesUntilCompleted(round));
            EXPECT_EQ(1.0, Number("completions[#completions].ok and 1 or 0"));
            EXPECT_EQ(STATUS_LOADED, CompCollectionFactoryGetLoadStatus(Of(a)));
            EXPECT_EQ(STATUS_LOADED, CompCollectionFactoryGetLoadStatus(Of(b)));
            // One entry for each instance of the collection and not for each distinct prototype: 3
            // entries are two of /drop.goc and one of /rock.goc, which matches the reference
            // counts below.
            EXPECT_EQ(3u, Of(b)->m_Resource->m_CollectionResources.Size());
            EXPECT_EQ(2u, RefCount("/drop.goc"));
            EXPECT_EQ(1u, RefCount("/rock.goc"));
            // Loaded through a and unloaded through b, since both work on the same resource.
            EXPECT_TRUE(CompCollectionFactoryUnload(DefaultCollection(), Of(b)));
            EXPECT_EQ(STATUS_UNLOADED, CompCollectionFactoryGetLoadStatus(Of(a)));
            EXPECT_EQ(0u, RefCount("/drop.goc"));
            EXPECT_EQ(0u, RefCount("/rock.goc"));
        }
    }

    // The same rule as for the plain factory: refused calls report an error and the running load
    // still finishes.
    TEST_F(CollectionFactoryComponentTest, ASecondLoadOrAnUnloadWhileLoadingIsRefused)
    {
        HInstance cf = Spawn("/cf_dynamic.goc", "/cf");
        ASSERT_NE(nullptr, cf);
        CollectionFactoryComponent* c = Of(cf);
        ASSERT_TRUE(CompCollectionFactoryLoad(DefaultCollection(), c));
        EXPECT_EQ(STATUS_LOADING, CompCollectionFactoryGetLoadStatus(c));
        tnTest::LogCapture log;
        EXPECT_FALSE(CompCollectionFactoryLoad(DefaultCollection(), c));
        EXPECT_FALSE(CompCollectionFactoryUnload(DefaultCollection(), c));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Trying to load factory prototype resources when already loading.")) << log.All();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Trying to unload factory prototype resources while loading."));
        for (int i = 0; i < MAX_LOAD_FRAMES && c->m_Loading; ++i)
            ASSERT_TRUE(Frame());
        EXPECT_EQ(STATUS_LOADED, CompCollectionFactoryGetLoadStatus(c));
        EXPECT_EQ(1u, log.CountLine(
            "ERROR:GAMESYS: Could not run collectionfactory.load complete callback because the instance has been deleted."));
    }

    TEST_F(CollectionFactoryComponentTest, AMissingPrototypeCompletesWithFalseAndHoldsNothing)
    {
        HInstance cf = Spawn("/cf_missing.goc", "/cf");
        ASSERT_NE(nullptr, cf);
        tnTest::LogCapture log;
        PostId(cf, "script", "load");
        ASSERT_TRUE(FramesUntilCompleted(1));
        EXPECT_EQ("", Lua("assert(completions[1].ok == false)"));
        EXPECT_EQ(STATUS_UNLOADED, CompCollectionFactoryGetLoadStatus(Of(cf)));
        // One missing prototype fails the load as a whole, so a reference taken to another
        // prototype on the way must not remain.
        EXPECT_EQ(0u, RefCount("/drop.goc"));
    }

    TEST_F(CollectionFactoryComponentTest, AFullWorldRefusesTheComponent)
    {
        m_CollectionFactoryContext.m_MaxCollectionFactoryCount = 1;
        ASSERT_NE(nullptr, Spawn("/cf.goc", "/first"));
        tnTest::LogCapture log;
        // The refusal names the limit in parentheses, and the object that wanted the component is
        // not created.
        EXPECT_EQ(nullptr, Spawn("/cf.goc", "/second"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Can not create more collection factory components since the buffer is full (1)."))
            << log.All();
    }
}
