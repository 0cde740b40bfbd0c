// Collection proxies: the load, init, enable and unload messages with their
// refusals, proxy_loaded and proxy_unloaded, the child's time step, input
// and passes, and the loading budget of an asynchronous load.
#include "gamesys/object_test_util.h"

#include <unistd.h>

#include "common/log_capture.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "resource/resource_private.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // One sixteenth of a second. Doubled it is exactly 0.125, and Lua's tostring prints it in full
    // as 0.0625, which the step strings below rely on.
    const float DT = 0.0625f; // exact in binary: sums of steps compare exactly
    // Bounds the loops that wait for an asynchronous load, so that a load which never ends fails
    // the expectations after the loop instead of hanging the run.
    const int MAX_LOAD_FRAMES = 1000;

    // A posted message waits in a queue until the dispatch of the next Step, so the tests post,
    // Step, and then look at the component or at what the scripts recorded. The records live in
    // two Lua globals, child_events and owner_messages, and reading either one empties it: a read
    // shows only what came since the last.
    class ProxyTest : public tnTest::ObjectComponentTest
    {
    protected:
        // One frame of the default collection, then the register's deletions.
        bool Step(float dt = DT)
        {
            // PostUpdateRegister stands on the left of the &&, so it runs even when Frame has
            // failed.
            bool ok = Frame(dt);
            return PostUpdateRegister(m_Register) && ok;
        }

        CollectionProxyComponent* Proxy(HInstance instance) { return tnTest::ComponentOf<CollectionProxyComponent>(instance, "proxy"); }

        // What the child's script recorded, as Lua text ("init", the steps, ...).
        std::string ChildEvents()
        {
            // Collects, empties and joins the list in one chunk. The "or {}" covers a script that
            // has recorded nothing yet, which gives an empty string.
            if (luaL_dostring(L, "local out = {}\n"
                                 "for _, e in ipairs(child_events or {}) do out[#out + 1] = tostring(e) end\n"
                                 "child_events = {}\n"
                                 "return table.concat(out, ' ')") != 0)
            {
                // A failed chunk leaves its error text on the Lua stack. It is popped like a
                // result, so the stack stays balanced for the next call.
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return "";
            }
            // Copied into a std::string before the pop, since Lua may free the value once it has
            // left the stack.
            std::string events = lua_tostring(L, -1);
            lua_pop(L, 1);
            return events;
        }

        // The ids of what the owner script received.
        std::string OwnerMessages()
        {
            // Whatever is not proxy_loaded shows up as "unloaded", so an empty result means that
            // neither kind of message has arrived.
            if (luaL_dostring(L, "local out = {}\n"
                                 "for _, m in ipairs(owner_messages or {}) do\n"
                                 "  out[#out + 1] = m.id == hash('proxy_loaded') and 'loaded' or 'unloaded'\n"
                                 "end\n"
                                 "owner_messages = {}\n"
                                 "return table.concat(out, ' ')") != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return "";
            }
            std::string messages = lua_tostring(L, -1);
            lua_pop(L, 1);
            return messages;
        }

        // Spawns the proxy object, loads and enables its child and runs the
        // frame that starts stepping it.
        HInstance Running()
        {
            HInstance proxy = Spawn("/proxy.goc", "/proxy");
            EXPECT_NE(nullptr, proxy);
            if (!proxy)
                return 0;
            // Both messages are handled in one dispatch in the order posted, so enable finds the
            // collection loaded and initialises it.
            PostId(proxy, "proxy", "load");
            PostId(proxy, "proxy", "enable");
            EXPECT_TRUE(Step());
            // Drops the "init" event. The child has not been stepped yet: m_Enabled turns true in
            // the Update of the next Step, so a test that needs a running child steps once more.
            ChildEvents();
            return proxy;
        }

        // Only queues the message. Factor and mode reach the component in the dispatch of the next
        // Step, after that Step's Update.
        void SetTimeStep(HInstance proxy, float factor, tnGameSystemTDF::TimeStepMode mode)
        {
            tnGameSystemTDF::SetTimeStep set;
            set.m_Factor = factor;
            set.m_Mode = mode;
            Post(proxy, "proxy", set);
        }
    };

    TEST_F(ProxyTest, ALoadFromAScriptAnswersProxyLoadedFromTheProxy)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        // Goes to the object's script rather than to the proxy component, so that the script is
        // the one who asks for the load. The answer returns to it, which is where OwnerMessages
        // finds it.
        PostId(proxy, "script", "load");
        ASSERT_TRUE(Step());
        EXPECT_EQ("loaded", OwnerMessages());
        CollectionProxyComponent* c = Proxy(proxy);
        ASSERT_NE(nullptr, c->m_Collection);
        EXPECT_FALSE(c->m_Initialized);
        EXPECT_EQ(1u, RefCount("/child.collectionc"));
        EXPECT_EQ("", ChildEvents()); // loaded, not initialised
        // proxy_unloaded follows at the proxy's next Update.
        PostId(proxy, "script", "unload");
        // This Step dispatches unload after its Update has passed, so there is no answer yet. The
        // Update of the following Step posts it, and the same Step delivers it.
        ASSERT_TRUE(Step());
        EXPECT_EQ("", OwnerMessages());
        ASSERT_TRUE(Step());
        EXPECT_EQ("unloaded", OwnerMessages());
        // Unloading gives back the one reference that the load took.
        EXPECT_EQ(0u, RefCount("/child.collectionc"));
    }

    TEST_F(ProxyTest, ProxyLoadedAndUnloadedNameTheProxyAsSender)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        // The listener is the sender of both requests and so the receiver of both answers, which
        // lets TakeReceived show their full headers. A script record would show only the ids.
        const tnMessage::URL test = TestUrl(tnHashString64("/test"), "listener");
        const tnMessage::URL receiver = UrlOf(proxy, "proxy");
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&test, &receiver, tnHashString64("load"), 0, 0, 0, 0, 0));
        ASSERT_TRUE(Step());
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&test, &receiver, tnHashString64("unload"), 0, 0, 0, 0, 0));
        ASSERT_TRUE(Step());
        ASSERT_TRUE(Step());
        std::vector<tnTest::Received> received = TakeReceived();
        ASSERT_EQ(2u, received.size());
        EXPECT_EQ(tnHashString64("proxy_loaded"), received[0].m_Header.m_Id);
        EXPECT_EQ(tnHashString64("proxy_unloaded"), received[1].m_Header.m_Id);
        for (const tnTest::Received& r : received)
        {
            // Neither message has a payload, so the sender's URL is all that tells a listener
            // which proxy it is about.
            EXPECT_EQ(0u, r.m_Header.m_DataSize);
            EXPECT_EQ(0u, r.m_Header.m_Descriptor);
            EXPECT_EQ(receiver.m_Socket, r.m_Header.m_Sender.m_Socket);
            EXPECT_EQ(tnHashString64("/proxy"), r.m_Header.m_Sender.m_Path);
            EXPECT_EQ(tnHashString64("proxy"), r.m_Header.m_Sender.m_Fragment);
            EXPECT_EQ(test.m_Path, r.m_Header.m_Receiver.m_Path);
            EXPECT_EQ(test.m_Fragment, r.m_Header.m_Receiver.m_Fragment);
        }
    }

    // The cases share one proxy and build on each other, so their order matters: the first five
    // find it unloaded, the load pair leaves it loaded, the init pair initialised, and the last
    // pair with an enable that is still waiting for an Update.
    TEST_F(ProxyTest, MessagesRefusedByTheProxysStateAreReported)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = Proxy(proxy);
        struct Case { const char* messages[2]; const char* line; };
        const Case cases[] = {
            // Not loaded.
            {{"unload", 0}, "ERROR:GAMESYS: The collection /child.collectionc could not be unloaded since it was never loaded."},
            {{"init", 0}, "ERROR:GAMESYS: The collection /child.collectionc could not be initialized since it has not been loaded."},
            {{"enable", 0}, "ERROR:GAMESYS: The collection /child.collectionc could not be initialized since it has not been loaded."},
            {{"final", 0}, "ERROR:GAMESYS: The collection /child.collectionc could not be finalized since it was never initialized."},
            {{"disable", 0}, "ERROR:GAMESYS: The collection /child.collectionc could not be disabled since it is not enabled."},
            // Loaded.
            {{"load", "load"}, "ERROR:GAMESYS: The collection /child.collectionc could not be loaded since it was already."},
            {{"init", "init"}, "ERROR:GAMESYS: The collection /child.collectionc could not be initialized since it has been already."},
            {{"enable", "disable"}, "ERROR:GAMESYS: The collection /child.collectionc could not be disabled since it is not enabled."},
        };
        for (const Case& k : cases)
        {
            SCOPED_TRACE(k.line);
            tnTest::LogCapture log;
            // A null entry is an unused slot. The two messages of a pair are handled in the same
            // dispatch, with no Update between them.
            for (const char* message : k.messages)
            {
                if (message)
                    PostId(proxy, "proxy", message);
            }
            ASSERT_TRUE(Step());
            EXPECT_EQ(1u, log.Count(k.line)) << log.All();
            // One line in total: the accepted first message of a pair logs nothing, and a refusal
            // is reported once.
            EXPECT_EQ(1u, log.Size()) << log.All();
        }
        EXPECT_TRUE(c->m_Initialized);
        EXPECT_FALSE(c->m_Enabled);
        // enable right after disable: still enabled, so "already".
        PostId(proxy, "proxy", "enable");
        // An enable normally shows in m_Enabled one Step later. Here one Step is enough, because
        // the enable of the last case is still pending: the refused disable did not withdraw it,
        // and this Step's Update carries it out.
        ASSERT_TRUE(Step());
        EXPECT_TRUE(c->m_Enabled);
        tnTest::LogCapture log;
        PostId(proxy, "proxy", "disable");
        PostId(proxy, "proxy", "enable");
        ASSERT_TRUE(Step());
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: The collection /child.collectionc could not be enabled since it is already."))
            << log.All();
        EXPECT_TRUE(c->m_Enabled);
        // The refused enable does not call off the disable before it, which this Step's Update
        // carries out.
        ASSERT_TRUE(Step());
        EXPECT_FALSE(c->m_Enabled);
    }

    TEST_F(ProxyTest, ALoadDuringAnAsyncLoadOnlyWarns)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        tnTest::LogCapture log;
        PostId(proxy, "proxy", "async_load");
        PostId(proxy, "proxy", "load");
        // async_load has set m_Preloader by the time load is handled in the same dispatch. The
        // load is turned away with a warning, and the running one goes on undisturbed.
        ASSERT_TRUE(Step());
        EXPECT_EQ(1u, log.Size()) << log.All();
        EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: The collection /child.collectionc is already being loaded.")) << log.All();
        CollectionProxyComponent* c = Proxy(proxy);
        // Each Step moves the preloader on a little. m_Preloader goes back to null when the load
        // is over, whether it succeeded or not, so the result is checked separately.
        for (int i = 0; i < MAX_LOAD_FRAMES && c->m_Preloader; ++i)
            ASSERT_TRUE(Step());
        EXPECT_NE(nullptr, c->m_Collection);
        // One reference and not two: the load that was turned away has left none of its own.
        EXPECT_EQ(1u, RefCount("/child.collectionc"));
    }

    TEST_F(ProxyTest, AnUnloadDuringAnAsyncLoadDestroysThePreloaderAndIsRefused)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        tnTest::LogCapture log;
        PostId(proxy, "script", "async_load");
        PostId(proxy, "script", "unload");
        ASSERT_TRUE(Step());
        CollectionProxyComponent* c = Proxy(proxy);
        // The unload cancels the pending load, yet is still logged as an error, since there was no
        // collection to unload.
        EXPECT_EQ(nullptr, c->m_Preloader);
        EXPECT_EQ(nullptr, c->m_Collection);
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: The collection /child.collectionc could not be unloaded since it was never loaded.")) << log.All();
        EXPECT_EQ(0u, RefCount("/child.collectionc"));
        // Further frames give a late message time to arrive. A cancelled load is answered with
        // neither proxy_loaded nor proxy_unloaded.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Step());
        EXPECT_EQ("", OwnerMessages());
    }

    TEST_F(ProxyTest, AnUnloadAndALoadInOneFramePostNoProxyUnloaded)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        PostId(proxy, "script", "load");
        ASSERT_TRUE(Step());
        EXPECT_EQ("loaded", OwnerMessages());
        PostId(proxy, "script", "unload");
        PostId(proxy, "script", "load");
        // The unloaded collection keeps its sockets until the register's
        // post-update, so this load of the same collection is refused.
        tnTest::LogCapture log;
        // The results of these Steps are not asserted, since a load fails in them. The log line
        // and the proxy's state are what counts.
        Step();
        Step();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The collection /child.collectionc could not be loaded.")) << log.All();
        EXPECT_FALSE(Proxy(proxy)->m_UnloadPending);
        // An unload alone is answered at the next Update. With a load behind it in the same
        // dispatch the answer is dropped, even though that load fails.
        EXPECT_EQ(std::string::npos, OwnerMessages().find("unloaded"));
    }

    TEST_F(ProxyTest, EnableInitialisesAtOnceAndTakesEffectAtTheNextUpdate)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = Proxy(proxy);
        PostId(proxy, "proxy", "load");
        PostId(proxy, "proxy", "enable");
        ASSERT_TRUE(Step());
        // Initialised in the dispatch, but neither stepped nor enabled yet.
        EXPECT_EQ("init", ChildEvents());
        EXPECT_TRUE(c->m_Initialized);
        EXPECT_TRUE(c->m_EnableRequested);
        EXPECT_FALSE(c->m_Enabled);
        ASSERT_TRUE(Step());
        EXPECT_TRUE(c->m_Enabled);
        // This Update first turned the request into m_Enabled and then stepped the child, so one
        // step is recorded already.
        EXPECT_EQ("0.0625", ChildEvents());

        // disable takes effect at the next Update too: the frame that receives
        // it has stepped the child already, the next one does not.
        PostId(proxy, "proxy", "disable");
        ASSERT_TRUE(Step());
        EXPECT_TRUE(c->m_Enabled);
        ASSERT_TRUE(Step());
        EXPECT_FALSE(c->m_Enabled);
        EXPECT_EQ("0.0625", ChildEvents());

        // final finalises the child; unload releases it.
        PostId(proxy, "proxy", "final");
        // final asks for an initialised child, not an enabled one, and acts within the dispatch,
        // so a single Step is enough even though the proxy is disabled.
        ASSERT_TRUE(Step());
        EXPECT_EQ("final", ChildEvents());
        EXPECT_FALSE(c->m_Initialized);
    }

    TEST_F(ProxyTest, TheChildsStepFollowsTheTimeStepMode)
    {
        struct Case { float factor; tnGameSystemTDF::TimeStepMode mode; const char* steps; };
        // Discrete mode gathers scaled time in m_AccumulatedTime and hands the child either 0 or
        // one whole DT. At factor 0.5 a frame adds 0.03125, so only each second frame has a full
        // 0.0625 to give. Continuous mode passes on DT times the factor, 0.125 at 2.0.
        const Case cases[] = {
            {0.5f, tnGameSystemTDF::TIME_STEP_MODE_DISCRETE, "0 0.0625 0 0.0625"},
            {1.0f, tnGameSystemTDF::TIME_STEP_MODE_DISCRETE, "0.0625 0.0625 0.0625 0.0625"},
            {2.5f, tnGameSystemTDF::TIME_STEP_MODE_DISCRETE, "0.0625 0.0625 0.0625 0.0625"},
            {0.0f, tnGameSystemTDF::TIME_STEP_MODE_CONTINUOUS, "0 0 0 0"},
            {2.0f, tnGameSystemTDF::TIME_STEP_MODE_CONTINUOUS, "0.125 0.125 0.125 0.125"},
        };
        HInstance proxy = Running();
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = Proxy(proxy);
        for (const Case& k : cases)
        {
            SCOPED_TRACE(k.steps);
            SetTimeStep(proxy, k.factor, k.mode);
            ASSERT_TRUE(Step()); // the message arrives after this frame's Update
            ChildEvents();
            EXPECT_EQ(0.0f, c->m_AccumulatedTime);
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(Step());
            EXPECT_EQ(k.steps, ChildEvents());
            if (k.factor > 1.0f && k.mode == tnGameSystemTDF::TIME_STEP_MODE_DISCRETE)
            {
                // At factor 2.5 a frame adds 0.15625 and hands out 0.0625, so 0.09375 stays behind
                // each time and 0.375 after four frames. The child gets no second step in a frame
                // to catch up.
                EXPECT_FLOAT_EQ(4 * 1.5f * DT, c->m_AccumulatedTime); // the remainder keeps accumulating
            }
            // Back to continuous, which clears the accumulator.
            PostId(proxy, "proxy", "reset_time_step");
            // The first Step delivers the reset, and the second runs an Update in continuous mode.
            // The next case needs that one, since it expects to start with an accumulator of 0.
            ASSERT_TRUE(Step());
            ASSERT_TRUE(Step());
            EXPECT_EQ(1.0f, c->m_TimeStepFactor);
            EXPECT_EQ((uint32_t)tnGameSystemTDF::TIME_STEP_MODE_CONTINUOUS, c->m_TimeStepMode);
        }
    }

    TEST_F(ProxyTest, InputReachesTheChildOnlyWhileEnabled)
    {
        HInstance proxy = Running();
        ASSERT_NE(nullptr, proxy);
        ASSERT_TRUE(Step()); // the child takes its input focus
        ChildEvents();
        // Input has two focuses to pass: the child has taken its own, and the proxy's object needs
        // that of the outer collection before the action gets as far as the proxy.
        AcquireInputFocus(DefaultCollection(), proxy);
        InputAction action;
        action.m_ActionId = tnHashString64("jump");
        action.m_Pressed = 1;
        // DispatchInput writes m_Consumed into the action it is given, so each dispatch works on a
        // fresh copy.
        InputAction a = action;
        ASSERT_EQ(RESULT_OK, DispatchInput(DefaultCollection(), &a, 1));
        EXPECT_TRUE(a.m_Consumed);
        EXPECT_EQ("input", ChildEvents());

        PostId(proxy, "proxy", "disable");
        ASSERT_TRUE(Step());
        // The second Step carries out the disable. The steps recorded on the way are cleared, so
        // that an empty list below means no input.
        ASSERT_TRUE(Step());
        ChildEvents();
        a = action;
        ASSERT_EQ(RESULT_OK, DispatchInput(DefaultCollection(), &a, 1));
        // The proxy's object still holds the outer focus, but with nothing passed on to the child
        // there is nobody to consume the action.
        EXPECT_FALSE(a.m_Consumed);
        EXPECT_EQ("", ChildEvents());
    }

    TEST_F(ProxyTest, TheChildIsTheProxysOneSceneChild)
    {
        HInstance proxy = Spawn("/proxy.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = Proxy(proxy);
        tnResource::ResourceType* resource_type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "collectionproxyc", &resource_type));
        SceneNode node;
        // Builds by hand the node that stands for the proxy in the scene graph: its component
        // type, and the component itself as m_Node.
        node.m_Type = SCENE_NODE_TYPE_COMPONENT;
        node.m_ComponentType = FindComponentType(m_Register, resource_type, 0);
        node.m_Node = c;
        const auto children = [&]() {
            std::vector<SceneNode> out;
            SceneNodeIterator it;
            CompCollectionProxyIterChildren(&it, &node);
            // IterChildren only prepares the iterator. Each successful m_NextChild leaves one
            // child in m_Node, and a false return ends the walk, at once if no collection is
            // loaded.
            while (it.m_NextChild(&it))
                out.push_back(it.m_Node);
            return out;
        };
        EXPECT_TRUE(children().empty());
        PostId(proxy, "proxy", "load");
        ASSERT_TRUE(Step());
        std::vector<SceneNode> loaded = children();
        ASSERT_EQ(1u, loaded.size());
        EXPECT_EQ((uint32_t)SCENE_NODE_TYPE_COLLECTION, loaded[0].m_Type);
        EXPECT_EQ((void*)c->m_Collection, loaded[0].m_Node);

        // The proxy resource's path hash, found by instance id and component index.
        CollectionProxyWorld* world = World<CollectionProxyWorld>("collectionproxyc");
        // Instance id and component index must both match. Another index on the same object, or an
        // id that has no proxy, gives 0.
        EXPECT_EQ(tnHashString64("/child.collectionproxyc"), CompCollectionProxyGetUrlHash(world, tnHashString64("/proxy"), 1));
        EXPECT_EQ(0u, CompCollectionProxyGetUrlHash(world, tnHashString64("/proxy"), 0));
        EXPECT_EQ(0u, CompCollectionProxyGetUrlHash(world, tnHashString64("/other"), 1));
    }

    TEST_F(ProxyTest, AFailedLoadIsReportedAndLeavesTheProxyUnloaded)
    {
        HInstance proxy = Spawn("/proxy_missing.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = Proxy(proxy);
        tnTest::LogCapture log;
        PostId(proxy, "proxy", "load");
        Step();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The collection /nothere.collectionc could not be loaded.")) << log.All();
        EXPECT_EQ(nullptr, c->m_Collection);
        // Asynchronously: no proxy_loaded, still unloaded.
        PostId(proxy, "proxy", "async_load");
        // The i == 0 lets the first Step run while m_Preloader is still null, because only its
        // dispatch handles async_load. After that the preloader decides how long the loop goes on.
        for (int i = 0; i < MAX_LOAD_FRAMES && (i == 0 || c->m_Preloader); ++i)
            Step();
        EXPECT_EQ(nullptr, c->m_Preloader);
        EXPECT_EQ(nullptr, c->m_Collection);
    }

    TEST_F(ProxyTest, AFullWorldRefusesTheProxy)
    {
        m_CollectionProxyContext.m_MaxCollectionProxyCount = 2;
        // A proxy whose collection does not exist can still be spawned, since the collection
        // matters only at load. The limit therefore counts proxies, not loaded children.
        ASSERT_NE(nullptr, Spawn("/proxy_missing.goc", "/a"));
        ASSERT_NE(nullptr, Spawn("/proxy_missing.goc", "/b"));
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/proxy_missing.goc", "/c"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Collection proxy could not be created since the buffer is full (2), tweak "
                                    "\"collection_proxy.max_count\" in the config file.")) << log.All();
    }

    // The preloader's clock in these tests, in microseconds: each reading
    // moves it on by one tick, standing for the work done since the last,
    // and a wait by what was asked for. A wait still pauses briefly for real,
    // so that the load queue's thread gets on with its reads. What a frame
    // spends on loading is then the same on any machine.
    struct LoadingClock
    {
        // Five readings without a wait use up a budget of 10000.
        static const uint64_t TICK = 2000;

        // The hook carries this object's address, so the clock has to outlive the loads that read
        // it. The destructor clears the hook again.
        LoadingClock()
        {
            const tnResource::PreloaderClock hook = {NowOf, Wait, this};
            tnResource::SetPreloaderClock(&hook);
        }
        ~LoadingClock() { tnResource::SetPreloaderClock(0); }

        // The test reads this field directly instead of through NowOf, so its own measurements do
        // not move the clock.
        uint64_t m_Now = 1000000;

        static uint64_t NowOf(void* context)
        {
            LoadingClock* clock = (LoadingClock*)context;
            // Moves on before returning, so two readings are never equal and a loop that polls
            // until its budget is spent comes to an end.
            clock->m_Now += TICK;
            return clock->m_Now;
        }

        static void Wait(void* context, uint32_t microseconds)
        {
            LoadingClock* clock = (LoadingClock*)context;
            clock->m_Now += microseconds;
            usleep(100);
        }
    };

    TEST_F(ProxyTest, AnAsyncLoadOfAThousandObjectsKeepsEachFrameWithinTheBudget)
    {
        // The proxy's budget, and the longest wait of one pass of the preloader.
        const uint64_t BUDGET = 10000;
        const uint64_t LONGEST_WAIT = 1000;
        HInstance proxy = Spawn("/proxy_thousand.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        ASSERT_TRUE(Step());
        CollectionProxyComponent* c = Proxy(proxy);
        // In place before async_load is dispatched, so that the preloader runs on this clock from
        // its start.
        LoadingClock clock;
        PostId(proxy, "script", "async_load");
        ASSERT_TRUE(Step()); // the dispatch makes the preloader
        ASSERT_NE(nullptr, c->m_Preloader);
        EXPECT_EQ(nullptr, c->m_Collection);
        std::vector<uint64_t> loading;
        for (int i = 0; i < MAX_LOAD_FRAMES && c->m_Preloader; ++i)
        {
            SCOPED_TRACE(i);
            // Update and PostUpdate are called separately here instead of through Step, so that
            // only the Update, which does the loading, lies between the two looks at m_Now.
            UpdateContext context = {DT};
            const uint64_t start = clock.m_Now;
            ASSERT_TRUE(Update(DefaultCollection(), &context));
            loading.push_back(clock.m_Now - start);
            // The collection and proxy_loaded come in the frame that ends the
            // load, not before: also when the completion spends the last of
            // the frame's budget.
            EXPECT_EQ(c->m_Preloader == nullptr, c->m_Collection != nullptr);
            ASSERT_TRUE(PostUpdate(DefaultCollection()));
            EXPECT_EQ(c->m_Preloader ? "" : "loaded", OwnerMessages());
        }
        ASSERT_EQ(nullptr, c->m_Preloader);
        ASSERT_NE(nullptr, c->m_Collection);
        // Finding an object by its id shows that the collection has been filled, not merely
        // created.
        EXPECT_NE(nullptr, FindInstance(c->m_Collection, tnHashString64("/obj999")));

        // The load spans frames: each pending one stopped once its budget was
        // spent (a last short wait may end it just before), and none went on
        // past it by more than one pass: a wait and a few readings.
        ASSERT_GE(loading.size(), 2u);
        for (size_t i = 0; i < loading.size(); ++i)
        {
            SCOPED_TRACE(i);
            // At most 10000 + 1000 + 4 * 2000 = 19000 for a frame: a pass that begins just within
            // the budget may still wait once and read the clock a few times.
            EXPECT_LE(loading[i], BUDGET + LONGEST_WAIT + 4 * LoadingClock::TICK);
            // The last frame stops when the load is done, however early that is. The others must
            // have spent more than 9000, or they gave up while there was budget left.
            if (i + 1 < loading.size())
            {
                EXPECT_GT(loading[i] + LONGEST_WAIT, BUDGET);
            }
        }
    }
}
