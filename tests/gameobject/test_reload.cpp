// Hot reload of game objects over a compiled game folder: a reloaded
// prototype rebuilds its instances in place, a reloaded component resource
// reaches its components through OnReload, and the replacements that cannot
// be done cleanly (a component that fails to create, a running animation, an
// instance still on the to-add or to-delete list) leave a working game and
// no resource behind.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "gameobject/comp_anim.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/res_lua.h"
#include "gameobject/gameobject_test_util.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

using namespace tnGameObject;
namespace fs = std::filesystem;

namespace
{
    // The "mocka" resource and component type: a text resource that a
    // recreate replaces by a new object, and components that can be told to
    // fail their creation and that note every OnReload.
    struct MockState
    {
        // Read by MockCreate at the moment of the call, so a test can load with it off and switch
        // it on just before a reload.
        bool                                    m_FailCreate = false;
        // Counts live text objects: create and recreate add one, destroy takes one away. During a
        // reload the old and the new object both count until the old one is destroyed.
        int                                     m_Resources = 0;
        // Counts attempts, including the refused ones, so a test can tell a create that failed
        // from one that was not tried.
        int                                     m_Creates = 0;
        // Goes up after a successful create and down in MockDestroy. TearDown expects 0, which
        // catches a leaked component as well as a second destroy.
        int                                     m_Live = 0;
        // Kept for comparing addresses with the live resource; it is overwritten by the next
        // create and may point to a deleted object later.
        void*                                   m_CreatedWith = 0;
        std::vector<std::pair<HInstance, void*>> m_Reloads;
    };

    tnResource::Result MockResourceCreate(const tnResource::CreateCallbackParams* params)
    {
        // The counter is reached through the context given at registration, which is the fixture's
        // m_Mock.
        ++((MockState*)params->m_Context)->m_Resources;
        tnResource::SetDescriptorResource(params->m_Resource, new std::string((const char*)params->m_Buffer, params->m_BufferSize));
        return tnResource::RESULT_OK;
    }

    tnResource::Result MockResourceDestroy(const tnResource::DestroyCallbackParams* params)
    {
        --((MockState*)params->m_Context)->m_Resources;
        delete (std::string*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    tnResource::Result MockResourceRecreate(const tnResource::RecreateCallbackParams* params)
    {
        ++((MockState*)params->m_Context)->m_Resources;
        // The old pointer has to be saved before m_Resource is overwritten, or nothing could reach
        // the old text to destroy it. The new string is allocated while the old one still exists,
        // so their addresses differ even for equal text.
        params->m_Resource->m_OldResource = params->m_Resource->m_Resource;
        params->m_Resource->m_Resource = new std::string((const char*)params->m_Buffer, params->m_BufferSize);
        return tnResource::RESULT_OK;
    }

    CreateResult MockCreate(const ComponentCreateParams* params)
    {
        MockState* state = (MockState*)params->m_Context;
        // Counted and noted before the failure check, so a refused create leaves its trace in
        // m_Creates and m_CreatedWith but not in m_Live.
        ++state->m_Creates;
        state->m_CreatedWith = params->m_Resource;
        if (state->m_FailCreate)
            return CREATE_RESULT_UNKNOWN_ERROR;
        ++state->m_Live;
        return CREATE_RESULT_OK;
    }

    CreateResult MockDestroy(const ComponentDestroyParams* params)
    {
        // A create that failed did not raise m_Live. If the game destroyed such a component
        // anyway, the count would drop to -1 and TearDown would report it.
        --((MockState*)params->m_Context)->m_Live;
        return CREATE_RESULT_OK;
    }

    void MockOnReload(const ComponentOnReloadParams* params)
    {
        ((MockState*)params->m_Context)->m_Reloads.push_back(std::make_pair(params->m_Instance, params->m_Resource));
    }

    bool CountResource(const tnResource::IteratorResource&, void* user_data)
    {
        ++*(int*)user_data;
        return true;
    }

    class ReloadTest : public tnGameObjectTest::GameFolderTest
    {
    protected:
        void SetUp() override
        {
            // A fatal assertion inside OpenGame would return from that function alone; the wrapper
            // stops SetUp too. The flags are read here, after construction, which lets a derived
            // fixture choose them in its constructor.
            ASSERT_NO_FATAL_FAILURE(OpenGame(TN_RELOAD_FIXTURE_DIR, "tn_reload", m_FactoryFlags));
        }

        void RegisterTestTypes() override
        {
            // The resource type has to be registered first, because the component type below finds
            // its m_ResourceType by the extension. Both get &m_Mock as context, so resource and
            // component callbacks write to the same counters.
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "mocka", &m_Mock, 0, MockResourceCreate, 0,
                                                                              MockResourceDestroy, MockResourceRecreate));
            ComponentType mock;
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "mocka", &mock.m_ResourceType));
            mock.m_Name = "mocka";
            ComponentTypeSetContext(&mock, &m_Mock);
            ComponentTypeSetCreateFunction(&mock, MockCreate);
            ComponentTypeSetDestroyFunction(&mock, MockDestroy);
            ComponentTypeSetOnReloadFunction(&mock, MockOnReload);
            ComponentTypeSetHasUserData(&mock, true);
            ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, &mock));
        }

        void TearDown() override
        {
            // The order matters: the script context lets go of its modules first, then the
            // leftovers are counted while the factory still exists, and the factory is closed
            // last.
            CloseScript();
            EXPECT_EQ(0, m_Mock.m_Live);
            // The script context held the Lua modules; nothing else may remain.
            EXPECT_EQ(0, m_Mock.m_Resources);
            int resources = 0;
            tnResource::IterateResources(m_Factory, CountResource, &resources);
            // A remaining descriptor means that some reload, failed or not, kept a reference it
            // should have released.
            EXPECT_EQ(0, resources);
            CloseFactory();
        }

        HCollection Load(const char* path = "/main/main.collectionc") { return GameFolderTest::Load(path); }

        HInstance Find(const char* id)
        {
            // Looks the id up anew on every call. Tests need this after a prototype reload, since
            // the rebuilt instance has another handle under the same id.
            return FindInstance(m_Collection, tnHashString64(id));
        }

        // The events the scripts noted since the last call, joined by ",".
        std::string Events()
        {
            // The "or {}" covers the time before a script has noted anything. Setting events to an
            // empty table drains the log, so a test can call this just to discard what happened
            // during its preparation.
            const char* code = "local text = table.concat(events or {}, ',') events = {} return text";
            // A chunk that fails to load and one that fails to run both leave one error message on
            // the stack, so a single pop serves either case.
            if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            {
                // The error becomes the returned text, so the comparison in the test fails and
                // shows the Lua message.
                std::string error = std::string("error: ") + lua_tostring(L, -1);
                lua_pop(L, 1);
                return error;
            }
            // The text is copied into a std::string before the pop, after which Lua may collect
            // its own string.
            std::string events = lua_tostring(L, -1);
            lua_pop(L, 1);
            return events;
        }

        // The same events in sorted order: for passes whose order follows the
        // component worlds' arrays, which replacements reorder.
        std::string SortedEvents()
        {
            // Drains the log just as Events does.
            std::string events = Events();
            std::vector<std::string> parts;
            size_t start = 0;
            while (start < events.size())
            {
                // For "update b,update a" the first comma is at 8, giving "update b" and start 9.
                // No comma follows, so the end is taken as the size 17, "update a" is cut out, and
                // start 18 ends the loop. The result is "update a,update b".
                size_t comma = events.find(',', start);
                if (comma == std::string::npos)
                    comma = events.size();
                parts.push_back(events.substr(start, comma - start));
                start = comma + 1;
            }
            std::sort(parts.begin(), parts.end());
            std::string joined;
            for (const std::string& part : parts)
                joined += (joined.empty() ? "" : ",") + part;
            return joined;
        }

        void Post(const char* path, const char* message_id)
        {
            // The receiver is a copy of the sender with another path, so both use the collection's
            // own socket. The message is queued here and handled in a later Frame.
            tnMessage::URL sender;
            tnMessage::ClearURL(&sender);
            sender.m_Socket = GetMessageSocket(m_Collection);
            sender.m_Path = tnHashString64("/test");
            tnMessage::URL receiver = sender;
            receiver.m_Path = tnHashString64(path);
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, tnHashString64(message_id), 0, 0, 0, 0, 0, 0));
        }

        // Puts the file over the prototype or script and reloads it.
        tnResource::Result ReloadAs(const char* from, const char* path)
        {
            // Copying a file onto itself is an error for copy_file, so equal names skip the copy.
            // The reload then reads unchanged bytes, which still gives a new resource object.
            if (strcmp(from, path) != 0)
                fs::copy_file(m_Dir + from, m_Dir + path, fs::copy_options::overwrite_existing);
            return tnResource::Reload(m_Factory, path, 0);
        }

        bool Loaded(const char* path)
        {
            // True as long as the factory has a descriptor for the path, that is, as long as
            // something holds the resource.
            return tnResource::FindDescriptorByHash(m_Factory, tnHashString64(path)) != 0;
        }

        // Used by SetUp when the factory is opened; changing it later in a test has no effect.
        uint32_t                   m_FactoryFlags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
        MockState                  m_Mock;
    };

    // Reloads still recreate resources, but no listener is told.
    class ReloadWithoutSupportTest : public ReloadTest
    {
    protected:
        // Runs before SetUp, in time for the factory to be opened without reload support.
        ReloadWithoutSupportTest() { m_FactoryFlags = 0; }
    };

    // A copy of all values a rebuild has to preserve, taken by value because the old instance no
    // longer exists when they are compared. The handle is stored too, as the one thing that has to
    // change.
    struct Placement
    {
        HInstance        m_Instance;
        uint32_t         m_Index;
        uint32_t         m_Depth;
        // Not compared directly across a reload: the parent is rebuilt as well, so the test checks
        // parents against the new handles.
        HInstance        m_Parent;
        uint32_t         m_Children;
        tnVMath::Point3  m_Position;
        tnVMath::Vector3 m_Scale;
        tnVMath::Point3  m_WorldPosition;
    };

    Placement PlacementOf(HInstance instance)
    {
        Placement p;
        p.m_Instance = instance;
        p.m_Index = instance->m_Index;
        p.m_Depth = GetDepth(instance);
        p.m_Parent = GetParent(instance);
        p.m_Children = GetChildCount(instance);
        p.m_Position = GetPosition(instance);
        p.m_Scale = GetScale(instance);
        p.m_WorldPosition = GetWorldPosition(instance);
        return p;
    }
}

// Takes a snapshot of a three-level chain, /a above /b above /c, reloads the prototype all three
// share, and compares index, depth, child count and transforms exactly.
TEST_F(ReloadTest, APrototypeReloadRebuildsEveryInstanceInItsPlace)
{
    ASSERT_NE(nullptr, Load());
    ASSERT_TRUE(Frame());
    const char* ids[] = { "/a", "/b", "/c" };
    std::vector<Placement> before;
    for (const char* id : ids)
        before.push_back(PlacementOf(Find(id)));
    HInstance other = Find("/other");
    // Discards the events of loading and of the first frame, so the next call returns what the
    // reload caused.
    Events();

    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));

    // Level by level: each new instance is initialised before the old one is finalised.
    EXPECT_EQ("init a,tag init a,final a,init b,tag init b,final b,init c,tag init c,final c", Events());
    std::vector<HInstance> after;
    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE(ids[i]);
        HInstance instance = Find(ids[i]);
        ASSERT_NE(nullptr, instance);
        // The new instance is initialised before the old one is finalised, so both exist at once
        // and cannot share an address.
        EXPECT_NE(before[i].m_Instance, instance);
        // The reloaded prototype adds the tag script to the hero script, which makes two
        // components where there was one.
        EXPECT_EQ(2u, GetPrototype(instance)->m_ComponentCount);
        Placement now = PlacementOf(instance);
        EXPECT_EQ(before[i].m_Index, now.m_Index);
        EXPECT_EQ(before[i].m_Depth, now.m_Depth);
        EXPECT_EQ(before[i].m_Children, now.m_Children);
        // Compared without a tolerance: a rebuild has to carry the transform over as it is,
        // without rounding, and the world position has to match at once, before another frame.
        EXPECT_TRUE(tnVMath::LengthSqr(before[i].m_Position - now.m_Position) == 0.0f);
        EXPECT_TRUE(tnVMath::LengthSqr(before[i].m_Scale - now.m_Scale) == 0.0f);
        EXPECT_TRUE(tnVMath::LengthSqr(before[i].m_WorldPosition - now.m_WorldPosition) == 0.0f);
        after.push_back(instance);
    }
    // The chain has to link the new instances to each other; a parent left pointing at an old
    // record would fail here.
    EXPECT_EQ(nullptr, GetParent(after[0]));
    EXPECT_EQ(after[0], GetParent(after[1]));
    EXPECT_EQ(after[1], GetParent(after[2]));
    // An instance of another prototype keeps its handle.
    EXPECT_EQ(other, Find("/other"));
    tnGameObjectTest::ExpectConsistentHierarchy(m_Collection->m_Collection);

    // The new instances were added to the update; nothing is left to add.
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
    ASSERT_TRUE(Frame());
    EXPECT_EQ("update a,update b,update c,update other", SortedEvents());
    Unload();
    EXPECT_EQ("final a,final b,final c,tag final a,tag final b,tag final c", SortedEvents());
}

TEST_F(ReloadTest, AScriptReloadRunsOnReloadOnceInEachOfItsInstancesWithTheDeclaredValues)
{
    ASSERT_NE(nullptr, Load());
    ASSERT_TRUE(Frame());
    HInstance a = Find("/a");
    Events();

    // init set self.speed to 99; the layers give 7 to /a and the declared 5 to the others.
    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.scriptc", "/main/hero.scriptc"));
    EXPECT_EQ("on_reload v2 speed=7 a,on_reload v2 speed=5 b,on_reload v2 speed=5 c", Events());
    // Reloading a script exchanges its code in the running component, so unlike a prototype reload
    // it leaves the instance handle as it was.
    EXPECT_EQ(a, Find("/a"));
    ASSERT_TRUE(Frame());
    EXPECT_EQ("update other,update v2 a,update v2 b,update v2 c", SortedEvents());
}

TEST_F(ReloadTest, OnReloadGetsTheNewResourceObjectInTheInstancesThatUseIt)
{
    ASSERT_NE(nullptr, Load("/main/mocks.collectionc"));
    void* before = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/thing.mocka", &before));
    // Released at once because the pointer serves for comparison alone, and the loaded collection
    // keeps the resource alive.
    tnResource::Release(m_Factory, before);
    HInstance m1 = Find("/m1");
    HInstance m2 = Find("/m2");
    Events();

    {
        tnTest::LogCapture log;
        // The same path twice means the file is left as it is; the recreate callback still makes a
        // new object, which is what OnReload has to deliver.
        ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/thing.mocka", "/main/thing.mocka"));
        EXPECT_EQ(1u, log.Count("/main/thing.mocka was successfully reloaded."));
    }
    void* now = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/thing.mocka", &now));
    tnResource::Release(m_Factory, now);
    EXPECT_NE(before, now);
    // Two instances use the resource, so there is one note for each and no repeated call.
    ASSERT_EQ(2u, m_Mock.m_Reloads.size());
    EXPECT_EQ(std::make_pair(m1, now), m_Mock.m_Reloads[0]);
    EXPECT_EQ(std::make_pair(m2, now), m_Mock.m_Reloads[1]);
    // The script of /h uses another resource.
    EXPECT_EQ("", Events());
}

TEST_F(ReloadTest, AFailedRebuildKeepsTheOldInstancesWorkingAndLeavesNothingBehind)
{
    ASSERT_NE(nullptr, Load());
    ASSERT_TRUE(Frame());
    HInstance a = Find("/a");
    HInstance b = Find("/b");
    HInstance c = Find("/c");
    Events();

    // Set after loading, so the original instances are complete and the failure strikes in the
    // rebuild.
    m_Mock.m_FailCreate = true;
    {
        tnTest::LogCapture log;
        // The reload itself succeeds, since the prototype could be exchanged. The failure concerns
        // the instances and shows up in the log, once for each of the three.
        ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_bad.goc", "/main/hero.goc"));
        EXPECT_EQ(3u, log.Count("could not be rebuilt from the reloaded prototype /main/hero.goc and keeps its components."));
    }
    // One attempt each for /a, /b and /c. Loading made no mocka component, so a second attempt at
    // an instance would show as a higher number.
    EXPECT_EQ(3, m_Mock.m_Creates);
    // Neither init nor final ran: the old scripts must not notice the attempt.
    EXPECT_EQ("", Events());
    EXPECT_EQ(a, Find("/a"));
    EXPECT_EQ(b, Find("/b"));
    EXPECT_EQ(c, Find("/c"));
    // The kept instance still reports the one-component prototype it was made from, although the
    // live prototype has changed.
    EXPECT_EQ(1u, GetPrototype(a)->m_ComponentCount);

    // The old components still run and receive messages.
    Post("/b", "ping");
    ASSERT_TRUE(Frame());
    EXPECT_EQ("message b,update a,update b,update c,update other", SortedEvents());

    // Each old component is finalised and destroyed once; the live
    // prototype and its new component resource go with the last instance.
    Delete(m_Collection, a, false);
    Delete(m_Collection, b, false);
    // Delete only puts the instances on the to-delete list; the post-update finalises and removes
    // them.
    ASSERT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ("final a,final b", Events());
    // /c is still there and has to keep the live prototype loaded even though it runs on the old
    // components.
    EXPECT_TRUE(Loaded("/main/hero.goc"));
    Delete(m_Collection, c, false);
    ASSERT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ("final c", Events());
    EXPECT_FALSE(Loaded("/main/hero.goc"));
    EXPECT_FALSE(Loaded("/main/thing.mocka"));
    EXPECT_FALSE(Loaded("/main/hero.scriptc"));
    // The mocka text was loaded for the live prototype, so it has to go together with it, although
    // no component was ever made from it.
    EXPECT_EQ(0, m_Mock.m_Resources);
}

TEST_F(ReloadTest, AKeptInstanceStaysOnItsComponentsThroughLaterReloads)
{
    ASSERT_NE(nullptr, Load());
    m_Mock.m_FailCreate = true;
    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_bad.goc", "/main/hero.goc"));
    HInstance a = Find("/a");
    // With creation allowed again, an attempted rebuild would now succeed and change the handle.
    // The unchanged handle below therefore shows that the kept instances were passed over.
    m_Mock.m_FailCreate = false;
    Events();

    // The next reload rebuilds only instances of the live prototype; the
    // kept ones still get OnReload for their own resources.
    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
    EXPECT_EQ(a, Find("/a"));
    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.scriptc", "/main/hero.scriptc"));
    // The log was last drained before the prototype reload, so this also shows that it ran no init
    // or final in the kept instances.
    EXPECT_EQ("on_reload v2 speed=7 a,on_reload v2 speed=5 b,on_reload v2 speed=5 c", Events());
    ASSERT_TRUE(Frame());
    EXPECT_EQ("update other,update v2 a,update v2 b,update v2 c", SortedEvents());
}

TEST_F(ReloadTest, AnInstanceHoldingInputFocusStillHoldsIt)
{
    ASSERT_NE(nullptr, Load());
    // The script takes the input focus when it handles this message, which happens during the next
    // frame.
    Post("/b", "focus");
    ASSERT_TRUE(Frame());
    ASSERT_EQ(1u, m_Collection->m_Collection->m_InputFocusStack.Size());
    Events();

    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
    HInstance b = Find("/b");
    // Still one entry: the rebuilt instance takes the old one's place on the stack, without a
    // second entry or a pointer to the old record.
    ASSERT_EQ(1u, m_Collection->m_Collection->m_InputFocusStack.Size());
    EXPECT_EQ(b, m_Collection->m_Collection->m_InputFocusStack[0]);
    Events();

    InputAction action;
    action.m_ActionId = tnHashString64("jump");
    action.m_Pressed = 1;
    // Dispatching goes through the stack entry, so this proves that the new instance can really
    // receive input.
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Collection, &action, 1));
    EXPECT_EQ("input b", Events());
    EXPECT_EQ(1u, action.m_Consumed);
}

TEST_F(ReloadTest, AReloadDuringARunningAnimationEndsIt)
{
    ASSERT_NE(nullptr, Load());
    Post("/a", "animate");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame());
    HInstance a = Find("/a");
    const float moving = GetPosition(a).getX();
    // Makes sure the animation is under way; otherwise the comparisons below would hold for an
    // instance that had not moved.
    EXPECT_GT(moving, 1.0f);

    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
    a = Find("/a");
    const float stopped = GetPosition(a).getX();
    // The rebuilt instance takes over the position reached so far, not the one from the collection
    // file.
    EXPECT_EQ(moving, stopped);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Frame());
    // An animation that survived the reload would have moved the instance further in these three
    // frames.
    EXPECT_EQ(stopped, GetPosition(a).getX());
}

TEST_F(ReloadTest, InstancesStillOnTheAddOrDeleteListKeepTheirPlaceThere)
{
    ASSERT_NE(nullptr, Load());
    ASSERT_TRUE(Frame());
    void* prototype = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/hero.goc", &prototype));
    HInstance spawned = Spawn(m_Collection, (Prototype*)prototype, "/main/hero.goc", tnHashString64("/spawned"), 0, 0,
                              tnVMath::Point3(4.0f, 0.0f, 0.0f), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
    // The instances of the loaded collection still use this prototype, so giving back the
    // reference does not unload it.
    tnResource::Release(m_Factory, prototype);
    ASSERT_NE(nullptr, spawned);
    // /c stays in the collection until the post-update, so the reload still finds and rebuilds it.
    Delete(m_Collection, Find("/c"), false);
    ASSERT_EQ(1u, GetAddToUpdateCount(m_Collection));
    ASSERT_EQ(1u, GetToDeleteCount(m_Collection));
    Events();

    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
    HInstance fresh = Find("/spawned");
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(spawned, fresh);
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
    EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
    // /spawned has no parent, so it is rebuilt on the first level, after /a and before /b and /c.
    EXPECT_EQ("init a,tag init a,final a,init spawned,tag init spawned,final spawned,init b,tag init b,final b,"
              "init c,tag init c,final c",
              Events());

    // The update adds the new spawned record once; the post-update removes
    // /c, whose rebuilt record was never added to the update.
    ASSERT_TRUE(Frame());
    EXPECT_EQ("final c,tag final c,update a,update b,update other,update spawned", SortedEvents());
    EXPECT_EQ(nullptr, Find("/c"));
    // The spawn position survives the rebuild too, not just positions from the collection file.
    EXPECT_EQ(4.0f, GetPosition(fresh).getX());
}

TEST_F(ReloadTest, AScriptMayDeleteItsInstanceWhileTheInstanceIsRebuilt)
{
    // Either record is the collection's instance while its script runs, so
    // the deletion reaches the record that stays.
    const char* kFlags[] = { "delete_in_init", "delete_in_final" };
    for (const char* flag : kFlags)
    {
        // From the second flag on, hero.goc in the folder is already the second version, so those
        // instances start with two components. They are rebuilt all the same.
        SCOPED_TRACE(flag);
        ASSERT_NE(nullptr, Load());
        ASSERT_TRUE(Frame());
        Run(std::string(flag) + " = true");
        ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
        // Switched off before the post-update, whose final calls would otherwise see the flag
        // again, and before the next round loads.
        Run(std::string(flag) + " = false");
        // /a, /b and /c are listed once each. A deletion lost with the discarded record, or
        // entered for both records, would change the count.
        EXPECT_EQ(3u, GetToDeleteCount(m_Collection));
        tnGameObjectTest::ExpectConsistentHierarchy(m_Collection->m_Collection);
        Events();

        ASSERT_TRUE(PostUpdate(m_Collection));
        // What is finalised here are the rebuilt instances, hero and tag script alike, whichever
        // of the two scripts asked for the deletion.
        EXPECT_EQ("final a,final b,final c,tag final a,tag final b,tag final c", SortedEvents());
        EXPECT_EQ(nullptr, Find("/a"));
        EXPECT_EQ(nullptr, Find("/b"));
        EXPECT_EQ(nullptr, Find("/c"));
        EXPECT_NE(nullptr, Find("/other"));
        Unload();
    }
}

TEST_F(ReloadTest, APrototypeWithoutInstancesTakesTheNewObjectOfAReloadedResource)
{
    ASSERT_NE(nullptr, Load());
    void* prototype = 0;
    // This reference keeps the prototype loaded without an instance, and is held until the spawn
    // below has used it.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/mock.goc", &prototype));
    ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/thing.mocka", "/main/thing.mocka"));
    void* now = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/thing.mocka", &now));
    tnResource::Release(m_Factory, now);
    // The prototype stores the resource pointer itself. Left unchanged it would refer to the old
    // text, which is destroyed after the reload.
    EXPECT_EQ(now, ((Prototype*)prototype)->m_Components[0].m_Resource);

    HInstance spawned = Spawn(m_Collection, (Prototype*)prototype, "/main/mock.goc", tnHashString64("/spawned"), 0, 0,
                              tnVMath::Point3(0.0f), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
    tnResource::Release(m_Factory, prototype);
    ASSERT_NE(nullptr, spawned);
    // Shows that the new object also reaches components made later, through the prototype's entry.
    EXPECT_EQ(now, m_Mock.m_CreatedWith);
}

TEST_F(ReloadWithoutSupportTest, APrototypeReloadLeavesTheLiveInstancesOnTheComponentsTheyWereMadeOf)
{
    ASSERT_NE(nullptr, Load());
    ASSERT_TRUE(Frame());
    const char* ids[] = { "/a", "/b", "/c" };
    std::vector<HInstance> before;
    for (const char* id : ids)
        before.push_back(Find(id));
    Events();

    {
        tnTest::LogCapture log;
        ASSERT_EQ(tnResource::RESULT_OK, ReloadAs("/main/hero_v2.goc", "/main/hero.goc"));
        EXPECT_EQ(1u, log.Count("/main/hero.goc was successfully reloaded.")) << log.All();
    }
    // Without listeners no instance is rebuilt and no script is called, even though the log
    // reports a successful reload.
    EXPECT_EQ("", Events());
    for (size_t i = 0; i < before.size(); ++i)
    {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(before[i], Find(ids[i]));
        // The live prototype now has two components, but these instances must go on with the list
        // of one they were built from, or later passes would walk components they do not have.
        EXPECT_EQ(1u, GetPrototype(before[i])->m_ComponentCount);
    }
    tnGameObjectTest::ExpectConsistentHierarchy(m_Collection->m_Collection);
    ASSERT_TRUE(Frame());
    EXPECT_EQ("update a,update b,update c,update other", SortedEvents());

    // What is made after the reload has the new component list.
    void* prototype = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/hero.goc", &prototype));
    EXPECT_EQ(2u, ((Prototype*)prototype)->m_ComponentCount);
    HInstance spawned = Spawn(m_Collection, (Prototype*)prototype, "/main/hero.goc", tnHashString64("/spawned"), 0, 0,
                              tnVMath::Point3(0.0f), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
    tnResource::Release(m_Factory, prototype);
    ASSERT_NE(nullptr, spawned);
    EXPECT_EQ(2u, GetPrototype(spawned)->m_ComponentCount);
    ASSERT_TRUE(Frame());
    Events();

    // Each instance is finalised and destroyed with the components it has.
    Delete(m_Collection, before[2], false);
    ASSERT_TRUE(PostUpdate(m_Collection));
    EXPECT_EQ("final c", Events());
    Unload();
    // /a and /b finalise one script, /spawned two: the instances of both generations are taken
    // down side by side.
    EXPECT_EQ("final a,final b,final spawned,tag final spawned", SortedEvents());
    // The last instances are gone, so neither the live prototype nor the resources of its new
    // component list may remain.
    EXPECT_FALSE(Loaded("/main/hero.goc"));
    EXPECT_FALSE(Loaded("/main/tag.scriptc"));
}
