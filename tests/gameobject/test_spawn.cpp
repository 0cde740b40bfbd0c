// Spawning single instances and collection descriptions into a live
// collection: prototypes and descriptions are protoc-encoded fixtures, the
// components are recording mock types plus a "scriptc" type whose context is
// a real script context (it decodes the Lua table images of properties).
#include <gtest/gtest.h>

#include <math.h>
#include <functional>
#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/res_gameobject.h"
#include "gameobject/gameobject_test_util.h"
#include "script/script.h"
#include "script/script_table.h"
#include "tdf/tdf.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // The only two property ids the recorder looks up; a set that holds other ids is recorded as
    // if they were absent.
    const tnHash64 SPEED = tnHashString64("speed");
    const tnHash64 OTHER = tnHashString64("other");

    // What one SetProperties call received.
    struct PropertiesCall
    {
        std::string        m_Type;
        std::string        m_Instance;  // reverse text of the instance id
        ComponentUserData* m_Slot;
        bool               m_Empty;     // no get callback
        bool               m_HasSpeed;
        double             m_Speed;
        bool               m_HasOther;
        double             m_Other;
    };

    // The component callbacks are plain functions without a pointer to the fixture, so they reach
    // its list through this global. SetUp points it at m_Calls and TearDown clears it; while it is
    // null, calls are still answered but not recorded.
    std::vector<PropertiesCall>* g_Calls = 0;
    // The result that mock and script components return from SetProperties. A test that changes it
    // puts it back right after the spawn, so that later cases start from PROPERTY_RESULT_OK.
    PropertyResult               g_SetPropertiesAnswer = PROPERTY_RESULT_OK;

    // Reads the values at once and frees the set, as a component that owns
    // it would; also when it refuses the set.
    PropertyResult RecordProperties(const char* type, const ComponentSetPropertiesParams* params)
    {
        PropertiesCall call;
        call.m_Type = type;
        // The text is copied into a std::string here because the reverse text of a generated id is
        // dropped once its instance is deleted, and tests read the calls later.
        call.m_Instance = tnHashReverseSafe64(GetId(params->m_Instance));
        call.m_Slot = params->m_UserData;
        const PropertySet& set = params->m_PropertySet;
        call.m_Empty = set.m_GetPropertyCallback == 0;
        call.m_HasSpeed = call.m_HasOther = false;
        call.m_Speed = call.m_Other = 0.0;
        if (!call.m_Empty)
        {
            // The number is taken only when the lookup returned PROPERTY_RESULT_OK. An absent
            // property is recorded as 0.0, so only m_HasSpeed tells it apart from a property whose
            // value is 0.
            PropertyValue value;
            call.m_HasSpeed = set.m_GetPropertyCallback(0, set.m_UserData, SPEED, &value) == PROPERTY_RESULT_OK;
            call.m_Speed = call.m_HasSpeed ? value.m_Number : 0.0;
            call.m_HasOther = set.m_GetPropertyCallback(0, set.m_UserData, OTHER, &value) == PROPERTY_RESULT_OK;
            call.m_Other = call.m_HasOther ? value.m_Number : 0.0;
        }
        // This must follow the last lookup, since both lookups read through m_UserData. A set may
        // come without a free callback, and then there is nothing to release.
        if (set.m_FreeUserDataCallback)
            set.m_FreeUserDataCallback(set.m_UserData);
        if (g_Calls)
            g_Calls->push_back(call);
        return g_SetPropertiesAnswer;
    }

    const char* const MOCK_NAMES[] = { "mocka", "mockb", "mockc" };

    // A set-properties callback receives only its params and can't tell which type it serves, so
    // the type index is baked in at compile time. Each instantiation is a separate function
    // pointer, and the index must match the position of its name in MOCK_NAMES.
    template <int TYPE>
    PropertyResult MockSetProperties(const ComponentSetPropertiesParams* params)
    {
        return RecordProperties(MOCK_NAMES[TYPE], params);
    }

    // The "scriptc" stand-in: its context is the script context.
    int g_ScriptComponents = 0;

    // Create and destroy only keep a balance: the count goes up here and down in ScriptDestroy, so
    // zero after a collection is gone means each created script component was destroyed once.
    CreateResult ScriptCreate(const ComponentCreateParams*)
    {
        ++g_ScriptComponents;
        return CREATE_RESULT_OK;
    }

    CreateResult ScriptDestroy(const ComponentDestroyParams*)
    {
        --g_ScriptComponents;
        return CREATE_RESULT_OK;
    }

    PropertyResult ScriptSetProperties(const ComponentSetPropertiesParams* params)
    {
        return RecordProperties("scriptc", params);
    }

    using tnTest::ExpectNear;

    tnVMath::Vector3 V3(float x, float y, float z) { return tnVMath::Vector3(x, y, z); }
    // ExpectNear is used with Vector3 values throughout, so positions, which are Point3, pass
    // through this overload first.
    tnVMath::Vector3 V3(const tnVMath::Point3& p) { return tnVMath::Vector3(p); }
}

class SpawnTest : public MockFactoryTest
{
protected:
    void SetUp() override
    {
        // The tests compare ids as text, both in recorded calls and through tnHashReverseSafe64,
        // so reverse hashing has to be on before the ids they spawn are hashed.
        tnHashEnableReverseHash(true);
        g_Calls = &m_Calls;
        g_SetPropertiesAnswer = PROPERTY_RESULT_OK;
        g_ScriptComponents = 0;

        // A fatal assertion inside a helper returns only from that helper. The wrapper makes SetUp
        // stop as well, so the remaining steps don't run on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(CopyFiles(TN_SPAWN_FIXTURES, m_Dir));
        const char* files[] = { "r.mocka", "r.mockb", "r.mockc", "r.scriptc" };
        for (const char* file : files)
            m_Dir.Write(file, "component resource");

        // The script context has to exist before the component type is registered, because its
        // pointer becomes that type's context below.
        m_Script = tnScript::CreateContext(0, 0, false);
        ASSERT_NE(nullptr, m_Script);
        tnScript::InitContext(m_Script);
        L = tnScript::GetContextLuaState(m_Script);

        ASSERT_NO_FATAL_FAILURE(OpenFactory());
        const FComponentSetProperties set_properties[] = { MockSetProperties<0>, MockSetProperties<1>, MockSetProperties<2> };
        ASSERT_NO_FATAL_FAILURE(AddPropertyMocks(set_properties));
        // Uses the same m_Resources counter that TearDown expects to be zero, so a leaked scriptc
        // resource shows up there. The extension must be registered before FindTypeByExtension can
        // look it up.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "scriptc", &m_Resources, 0, ComponentResourceCreate, 0,
                                                                          ComponentResourceDestroy, 0));

        ComponentType script_type;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "scriptc", &script_type.m_ResourceType));
        script_type.m_Name = "scriptc";
        ComponentTypeSetContext(&script_type, m_Script);
        ComponentTypeSetCreateFunction(&script_type, ScriptCreate);
        ComponentTypeSetDestroyFunction(&script_type, ScriptDestroy);
        ComponentTypeSetSetPropertiesFunction(&script_type, ScriptSetProperties);
        // Gives each script component a slot in m_ComponentInstanceUserData. The tests compare
        // slot addresses to tell components apart, and a collection spawn refuses to set
        // properties on a component that has no such storage.
        ComponentTypeSetHasUserData(&script_type, true);
        ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, &script_type));

        // The registration takes a pointer to this table, which is why it is a member of the
        // fixture and not a local of SetUp. The register is found in it under the hash of the type
        // name "goc".
        m_Contexts.SetCapacity(3, 8);
        m_Contexts.Put(tnHashString64("goc"), m_Register);
        tnResource::TypeRegistrationParams registration;
        registration.m_Factory = m_Factory;
        registration.m_Name = "goc";
        registration.m_NameHash = tnHashString64("goc");
        registration.m_Contexts = &m_Contexts;
        ASSERT_EQ(tnResource::RESULT_OK, RegisterPrototypeResourceType(registration));
    }

    void TearDown() override
    {
        // One release for each successful Proto call. Instances that are still alive hold
        // references of their own, so the prototypes they use survive until the collection is
        // deleted below.
        for (void* prototype : m_Prototypes)
            tnResource::Release(m_Factory, prototype);
        for (tnGameObjectTDF::CollectionDesc* desc : m_Descs)
            tnTDF::FreeLoadedMessage(desc);
        if (m_Collection)
            DeleteCollection(m_Collection);
        // The register goes after the collection, whose instances use its component types. The
        // leak checks come next, when nothing should be left, and the script context is shut down
        // last because the script type was registered with it.
        DeleteRegister(m_Register);
        EXPECT_EQ(0, g_ScriptComponents);
        ExpectNoMockLeft();
        EXPECT_EQ(0, m_Resources.m_Components);
        tnResource::DestroyFactory(m_Factory);
        tnScript::ShutdownContext(m_Script);
        tnScript::DestroyContext(m_Script);
        g_Calls = 0;
        g_SetPropertiesAnswer = PROPERTY_RESULT_OK;
    }


    // A fresh collection "main" in place of the previous one.
    HCollection MakeCollection(uint32_t max_instances = 64)
    {
        // Table-driven tests call this once per case. A new collection starts its spawn prefixes
        // at /collection0 again, which the expected ids in those loops rely on.
        if (m_Collection)
            DeleteCollection(m_Collection);
        m_Collection = NewCollection("main", m_Factory, m_Register, max_instances);
        EXPECT_NE(nullptr, m_Collection);
        // Cleared after the old collection is deleted, so the final and destroy events of its
        // instances don't count towards the next case. m_Calls is not touched here; a test that
        // needs it empty clears it itself.
        m_Recorder.Clear();
        return m_Collection;
    }

    // Each call takes another reference and keeps it until TearDown, even for a path that was
    // fetched before. A test that compares reference counts must therefore read Refs after its
    // last Proto call.
    Prototype* Proto(const char* path)
    {
        void* resource = 0;
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
        if (resource)
            m_Prototypes.push_back(resource);
        return (Prototype*)resource;
    }

    // Parses the fixture directly, without going through the resource factory, so a description
    // adds nothing to the resource reference counts. The message belongs to the fixture and is
    // freed in TearDown.
    const tnGameObjectTDF::CollectionDesc* Desc(const char* name)
    {
        const std::string bytes = tnTest::ReadWholeFile((std::string(TN_SPAWN_FIXTURES) + "/" + name).c_str());
        tnGameObjectTDF::CollectionDesc* desc = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &desc)) << name;
        if (desc)
            m_Descs.push_back(desc);
        return desc;
    }

    uint32_t Refs(const char* path) { return tnResource::GetRefCountByHash(m_Factory, tnHashString64(path)); }
    HInstance Find(const char* id) { return FindInstance(m_Collection, tnHashString64(id)); }
    // Counts the instance indices in use. An instance that is queued for deletion still holds its
    // index, so it is counted until PostUpdate removes it.
    uint32_t Live() { return m_Collection->m_Collection->m_InstanceIndices.Size(); }

    // Spawns at the origin with no rotation and scale 1. The image must stay alive for the
    // duration of the call, since only a pointer to its bytes is handed over; without one, null
    // and size 0 are passed.
    HInstance SpawnAt(Prototype* prototype, const char* path, const char* id, const std::vector<uint8_t>* image = 0)
    {
        return Spawn(m_Collection, prototype, path, tnHashString64(id), image ? image->data() : 0, image ? (uint32_t)image->size() : 0,
                     tnVMath::Point3(0.0f), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
    }

    // On success m_IdMap maps the ids written in the description to the prefixed ids of the new
    // instances; on failure it is left empty.
    bool SpawnDesc(const tnGameObjectTDF::CollectionDesc* desc, InstancePropertyBuffers* buffers = 0,
                   tnVMath::Point3 position = tnVMath::Point3(0.0f), tnVMath::Quat rotation = tnVMath::Quat::identity(),
                   tnVMath::Vector3 scale = tnVMath::Vector3(1.0f))
    {
        return SpawnFromCollection(m_Collection, desc, buffers, position, rotation, scale, &m_IdMap);
    }

    // Every recorded event that starts with the prefix, names dropped.
    std::vector<std::string> Events(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (std::string e : m_Recorder.Filter(prefix))
        {
            // "<Callback> <type> <instance>" loses the instance name.
            const size_t space = e.rfind(' ');
            // For "Create mocka hero" the first space is at 6 and the last at 12, so the text is
            // cut to "Create mocka". When both searches find the same position there is no third
            // word, and the event is kept whole.
            out.push_back(e.find(' ') == space ? e : e.substr(0, space));
        }
        return out;
    }

    // Serialising runs inside a C function called through lua_pcall, so a Lua error comes back as
    // a status the test can report and doesn't reach the panic handler. The vector belongs to the
    // caller. It is grown to 4096 bytes, the largest image this can produce, then cut down to the
    // size that was written.
    static int WriteThunk(lua_State* L)
    {
        std::vector<uint8_t>* image = (std::vector<uint8_t>*)lua_touserdata(L, 1);
        image->resize(4096);
        image->resize(tnScript::SerializeTable(L, (char*)image->data(), (uint32_t)image->size(), 2));
        return 0;
    }

    // The table image of a Lua table expression.
    std::vector<uint8_t> Image(const char* expression)
    {
        std::vector<uint8_t> image;
        const std::string code = std::string("return ") + expression;
        // The stack is built as thunk, vector pointer, chunk. The first pcall replaces the chunk
        // with the table it returns; the second consumes the thunk with the pointer and table as
        // arguments 1 and 2. The stack has to be empty afterwards, or later calls would pile up on
        // leftovers.
        lua_pushcfunction(L, WriteThunk);
        lua_pushlightuserdata(L, &image);
        EXPECT_EQ(0, luaL_loadstring(L, code.c_str()));
        EXPECT_EQ(0, lua_pcall(L, 0, 1, 0));
        EXPECT_EQ(0, lua_pcall(L, 2, 0, 0)) << lua_tostring(L, -1);
        EXPECT_EQ(0, lua_gettop(L));
        EXPECT_FALSE(image.empty());
        return image;
    }

    tnScript::Context*                           m_Script = 0;
    lua_State*                                   L = 0;
    HCollection                                  m_Collection = 0;
    tnHashTable64<void*>                         m_Contexts;
    std::vector<void*>                           m_Prototypes;
    std::vector<tnGameObjectTDF::CollectionDesc*> m_Descs;
    std::vector<PropertiesCall>                  m_Calls;
    tnHashTable64<tnHash64>                      m_IdMap;
};

// ---- Spawn ----

TEST_F(SpawnTest, SpawnPlacesInitialisesAndQueuesForNextUpdate)
{
    MakeCollection();
    Prototype* prototype = Proto("/sab.goc");
    // Read after Proto, so the fixture's own reference is part of the baseline and the extra one
    // seen below belongs to the instance.
    const uint32_t refs = Refs("/sab.goc");
    const tnVMath::Quat rotation = tnVMath::Quat::rotationZ((float)M_PI / 2.0f);
    HInstance hero = Spawn(m_Collection, prototype, "/sab.goc", tnHashString64("/hero"), 0, 0, tnVMath::Point3(1.0f, 2.0f, 3.0f),
                           rotation, tnVMath::Vector3(2.0f));
    ASSERT_NE(nullptr, hero);
    EXPECT_EQ(hero, Find("/hero"));
    EXPECT_EQ(refs + 1, Refs("/sab.goc"));
    ExpectNear(V3(1, 2, 3), V3(GetPosition(hero)));
    ExpectNear(V3(2, 2, 2), GetScale(hero));
    // The world transform is already valid here although no Update has run, so the spawn itself
    // computes it.
    ExpectNear(V3(1, 2, 3), V3(GetWorldPosition(hero)));
    ExpectNear(V3(2, 2, 2), GetWorldScale(hero));
    // Relative paths resolve from the root.
    EXPECT_EQ(tnHashString64("/other"), ResolvePath(hero, "other", 5));

    EXPECT_EQ(std::vector<std::string>({ "Create mocka", "Create mockb" }), Events("Create"));
    EXPECT_EQ(std::vector<std::string>({ "Init mocka", "Init mockb" }), Events("Init"));
    // The unfiltered list fixes the order across callbacks: both components are created before
    // either is initialised.
    EXPECT_EQ(std::vector<std::string>({ "Create mocka", "Create mockb", "Init mocka", "Init mockb" }), Events(""));
    EXPECT_TRUE(Events("AddToUpdate").empty());
    // The instance waits in the queue and its components hear AddToUpdate only when Update runs
    // below.
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));

    UpdateContext update = { 1.0f / 60.0f };
    ASSERT_TRUE(Update(m_Collection, &update));
    EXPECT_EQ(std::vector<std::string>({ "AddToUpdate mocka", "AddToUpdate mockb" }), Events("AddToUpdate"));

    // Delete only queues the instance. PostUpdate carries it out, and only then do the prototype
    // reference and the instance index come back.
    Delete(m_Collection, hero, false);
    PostUpdate(m_Collection);
    EXPECT_EQ(refs, Refs("/sab.goc"));
    EXPECT_EQ(0u, Live());
}

TEST_F(SpawnTest, IdentifierClashLeavesNothingBehind)
{
    MakeCollection();
    Prototype* prototype = Proto("/a.goc");
    ASSERT_NE(nullptr, SpawnAt(prototype, "/a.goc", "/hero"));
    // Taken with the first hero alive, so the equal count below proves that the refused spawn gave
    // back any prototype reference it took.
    const uint32_t refs = Refs("/a.goc");
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, SpawnAt(prototype, "/a.goc", "/hero"));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: The identifier '/hero' is already in use."));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not spawn an instance of prototype /a.goc."));
    EXPECT_EQ(1u, Live());
    EXPECT_EQ(refs, Refs("/a.goc"));
    // One live component and one queued instance are those of the first hero; the clash added to
    // neither.
    EXPECT_EQ(1, A().m_LiveComponents);
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
}

TEST_F(SpawnTest, RefusedSpawns)
{
    struct Case
    {
        const char*           m_Name;
        std::function<void()> m_Setup;
        const char*           m_Log;
        // The first two cases are turned away with their own message alone. The other two fail
        // while the instance is being made, and those end with the general "Could not spawn" error
        // as well.
        bool                  m_CouldNotSpawn; // the closing error follows
    };
    const Case cases[] = {
        { "no prototype", [] {}, "ERROR:GAMEOBJECT: No prototype to spawn from.", false },
        { "collection being deleted", [this] { MarkCollectionForDeletion(m_Collection); },
          "WARNING:GAMEOBJECT: Spawning is not allowed when the collection is being deleted.", false },
        { "full collection", [this] { MakeCollection(1); ASSERT_NE(nullptr, SpawnAt(Proto("/a.goc"), "/a.goc", "/first")); },
          "ERROR:GAMEOBJECT: The game object instance could not be created since the buffer is full (1).", true },
        { "create fails", [this] { A().m_OnCreate = [](const ComponentCreateParams*) { return CREATE_RESULT_UNKNOWN_ERROR; }; },
          0, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeCollection();
        A().m_OnCreate = nullptr;
        Prototype* prototype = strcmp(c.m_Name, "no prototype") == 0 ? 0 : Proto("/a.goc");
        c.m_Setup();
        // The baselines are read after the setup, because the full collection case has already
        // spawned one instance and fetched the prototype a second time.
        const uint32_t live = Live();
        const uint32_t refs = Refs("/a.goc");
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, SpawnAt(prototype, "/a.goc", "/hero"));
        if (c.m_Log)
        {
            EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
        }
        // The text is matched without its severity prefix, so the expected zero rules the message
        // out at any log level.
        EXPECT_EQ(c.m_CouldNotSpawn ? 1u : 0u, log.Count("Could not spawn an instance of prototype /a.goc."));
        EXPECT_EQ(live, Live());
        EXPECT_EQ(refs, Refs("/a.goc"));
        EXPECT_EQ(nullptr, Find("/hero"));
    }
    A().m_OnCreate = nullptr;
}

TEST_F(SpawnTest, FailedInitQueuesForDeletion)
{
    MakeCollection();
    A().m_OnInit = [](const ComponentInitParams*) { return CREATE_RESULT_UNKNOWN_ERROR; };
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, SpawnAt(Proto("/a.goc"), "/a.goc", "/hero"));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not initialize when spawning /a.goc."));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not spawn an instance of prototype /a.goc."));
    // By the time Init fails the components exist, so the instance is not removed on the spot. It
    // goes to the delete queue and never to the update queue, and the caller gets null.
    EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
    PostUpdate(m_Collection);
    EXPECT_EQ(0u, Live());
    // Final runs even though Init reported an error, so a component must cope with being finalised
    // after its own failed init.
    EXPECT_EQ(std::vector<std::string>({ "Final mocka" }), Events("Final"));
}

TEST_F(SpawnTest, ScriptPropertiesReachEveryScriptComponentOnly)
{
    MakeCollection();
    const std::vector<uint8_t> image = Image("{ speed = 3 }");
    HInstance one = SpawnAt(Proto("/s.goc"), "/s.goc", "/one", &image);
    ASSERT_NE(nullptr, one);
    // m_Calls collects calls from mock types too, so a size of one with type "scriptc" shows that
    // no mock received the buffer.
    ASSERT_EQ(1u, m_Calls.size());
    EXPECT_EQ("scriptc", m_Calls[0].m_Type);
    EXPECT_TRUE(m_Calls[0].m_HasSpeed);
    EXPECT_EQ(3.0, m_Calls[0].m_Speed);
    EXPECT_EQ(&one->m_ComponentInstanceUserData[0], m_Calls[0].m_Slot);

    m_Calls.clear();
    HInstance two = SpawnAt(Proto("/ss.goc"), "/ss.goc", "/two", &image);
    ASSERT_NE(nullptr, two);
    ASSERT_EQ(2u, m_Calls.size());
    // Each frees its own container: a shared one would be freed twice (ASan).
    for (const PropertiesCall& call : m_Calls)
        EXPECT_EQ(3.0, call.m_Speed);
    // The slots show that the two calls went to different components of the instance, in component
    // order.
    EXPECT_EQ(&two->m_ComponentInstanceUserData[0], m_Calls[0].m_Slot);
    EXPECT_EQ(&two->m_ComponentInstanceUserData[1], m_Calls[1].m_Slot);

    // Without a buffer the script still gets a set, an empty one.
    m_Calls.clear();
    ASSERT_NE(nullptr, SpawnAt(Proto("/s.goc"), "/s.goc", "/three"));
    ASSERT_EQ(1u, m_Calls.size());
    // m_Empty is about the callback, not the content: the set has a get callback, but the lookup
    // of speed finds nothing. A collection spawn differs, as there a script with neither declared
    // properties nor a table gets a set without callbacks.
    EXPECT_FALSE(m_Calls[0].m_Empty);
    EXPECT_FALSE(m_Calls[0].m_HasSpeed);
}

TEST_F(SpawnTest, RefusedScriptPropertiesQueueForDeletion)
{
    struct Case { const char* m_Table; PropertyResult m_Answer; const char* m_Log; };
    // The first case fails on the table itself, which holds a string value, while the component
    // would have answered OK. In the second the table is fine and the component refuses it. The
    // log lines differ only in the word "parameters".
    const Case cases[] = {
        { "{ speed = 1, name = 'hero' }", PROPERTY_RESULT_OK, "ERROR:GAMEOBJECT: Could not load properties parameters when spawning '/s.goc'." },
        { "{ speed = 1 }", PROPERTY_RESULT_TYPE_MISMATCH, "ERROR:GAMEOBJECT: Could not load properties when spawning '/s.goc'." },
    };
    MakeCollection();
    Prototype* prototype = Proto("/s.goc");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Table);
        m_Recorder.Clear();
        const std::vector<uint8_t> image = Image(c.m_Table);
        g_SetPropertiesAnswer = c.m_Answer;
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, SpawnAt(prototype, "/s.goc", "/hero", &image));
        g_SetPropertiesAnswer = PROPERTY_RESULT_OK;
        EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
        EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not spawn an instance of prototype /s.goc."));
        // Properties are handed over before Init, so a spawn that fails on them never initialises
        // its components.
        EXPECT_TRUE(Events("Init").empty());
        // Still there until the post-update removes it.
        EXPECT_NE(nullptr, Find("/hero"));
        EXPECT_EQ(1u, GetToDeleteCount(m_Collection));
        // This also frees the id "/hero", which the next case spawns under again in the same
        // collection.
        PostUpdate(m_Collection);
        EXPECT_EQ(0u, Live());
        EXPECT_EQ(0, g_ScriptComponents);
    }
}

TEST_F(SpawnTest, SetScriptPropertiesFromBufferKeepsTheInstance)
{
    MakeCollection();
    HInstance hero = SpawnAt(Proto("/s.goc"), "/s.goc", "/hero");
    ASSERT_NE(nullptr, hero);
    // The spawn has already recorded a call with a set that holds nothing, which must not be
    // counted with the one below.
    m_Calls.clear();
    const std::vector<uint8_t> good = Image("{ speed = 7 }");
    EXPECT_TRUE(SetScriptPropertiesFromBuffer(hero, "/s.goc", good.data(), (uint32_t)good.size()));
    ASSERT_EQ(1u, m_Calls.size());
    EXPECT_EQ(7.0, m_Calls[0].m_Speed);

    const std::vector<uint8_t> bad = Image("{ name = 'x' }");
    tnTest::LogCapture log;
    EXPECT_FALSE(SetScriptPropertiesFromBuffer(hero, "/s.goc", bad.data(), (uint32_t)bad.size()));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not load properties parameters when spawning '/s.goc'."));
    // The same bad table that dooms an instance during Spawn only makes this call return false.
    // The instance is not queued for deletion and keeps its id.
    EXPECT_EQ(0u, GetToDeleteCount(m_Collection));
    EXPECT_EQ(hero, Find("/hero"));
}

// ---- SpawnFromCollection ----

TEST_F(SpawnTest, CollectionRootsTakeTheTransformChildrenKeepTheirs)
{
    struct Case
    {
        const char*      m_Name;
        tnVMath::Quat    m_Rotation;
        tnVMath::Vector3 m_Child;   // world positions
        tnVMath::Vector3 m_Abs;
        tnVMath::Vector3 m_Scaled;
    };
    // The spawn is at x = 10 with scale 2. The child sits at (1, 0, 0) under the root, so it lands
    // at 10 + 2 * 1 = 12. A quarter turn takes that offset to (0, 1, 0), giving (10, 2, 0). The
    // offset (0, 1, 0) of abs turns into (-1, 0, 0), giving (8, 0, 0).
    const Case cases[] = {
        { "identity", tnVMath::Quat::identity(), V3(12, 0, 0), V3(10, 2, 0), V3(12, 0, 0) },
        { "quarter turn about z", tnVMath::Quat::rotationZ((float)M_PI / 2.0f), V3(10, 2, 0), V3(8, 0, 0), V3(10, 2, 0) },
    };
    const tnGameObjectTDF::CollectionDesc* desc = Desc("level.collectionc");
    ASSERT_NE(nullptr, desc);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeCollection();
        ASSERT_TRUE(SpawnDesc(desc, 0, tnVMath::Point3(10.0f, 0.0f, 0.0f), c.m_Rotation, tnVMath::Vector3(2.0f)));
        HInstance root = Find("/collection0/level/root");
        HInstance child = Find("/collection0/level/child");
        HInstance abs = Find("/collection0/level/abs");
        HInstance scaled = Find("/collection0/level/scaled");
        ASSERT_TRUE(root && child && abs && scaled);

        EXPECT_EQ(root, GetParent(child));
        EXPECT_EQ(root, GetParent(abs));
        // This one has no parent, so like root it takes the spawn transform directly, on its
        // position as well as its scale.
        EXPECT_EQ(nullptr, GetParent(scaled));
        ExpectNear(V3(10, 0, 0), V3(GetWorldPosition(root)));
        ExpectNear(V3(2, 2, 2), GetWorldScale(root));
        ExpectNear(c.m_Child, V3(GetWorldPosition(child)));
        ExpectNear(c.m_Abs, V3(GetWorldPosition(abs)));
        ExpectNear(c.m_Scaled, V3(GetWorldPosition(scaled)));
        // The uniform scale 2 of the description under the root scale 2.
        ExpectNear(V3(4, 4, 4), GetScale(scaled));
        // The child's local values stay as described. It moves and grows in the world only through
        // its parent, so applying the spawn transform to it too would count it twice.
        ExpectNear(V3(1, 0, 0), V3(GetPosition(child)));
        ExpectNear(V3(1, 1, 1), GetScale(child));

        // One entry per instance. The keys are the ids as the description gives them, the values
        // the same ids behind the spawn's prefix.
        EXPECT_EQ(4u, m_IdMap.Size());
        const char* ids[] = { "/level/root", "/level/child", "/level/abs", "/level/scaled" };
        for (const char* id : ids)
        {
            const tnHash64* mapped = m_IdMap.Get(tnHashString64(id));
            ASSERT_NE(nullptr, mapped) << id;
            EXPECT_EQ(tnHashString64((std::string("/collection0") + id).c_str()), *mapped);
        }
        ExpectConsistentHierarchy(m_Collection->m_Collection);
    }
}

TEST_F(SpawnTest, EachCollectionSpawnTakesTheNextPrefix)
{
    MakeCollection();
    const tnGameObjectTDF::CollectionDesc* level = Desc("level.collectionc");
    {
        tnTest::LogCapture log;
        // A failed spawn uses up its number too.
        EXPECT_FALSE(SpawnDesc(Desc("noslash.collectionc")));
    }
    ASSERT_TRUE(SpawnDesc(level));
    ASSERT_TRUE(SpawnDesc(level));
    // Two spawns of the four instances in the level; the failed one before them left nothing
    // behind.
    EXPECT_EQ(8u, Live());
    for (const char* prefix : { "/collection1", "/collection2" })
    {
        SCOPED_TRACE(prefix);
        HInstance root = Find((std::string(prefix) + "/level/root").c_str());
        ASSERT_NE(nullptr, root);
        EXPECT_EQ(root, GetParent(Find((std::string(prefix) + "/level/child").c_str())));
        EXPECT_TRUE(root->m_Generated);
        EXPECT_STREQ((std::string(prefix) + "/level/root").c_str(), tnHashReverseSafe64(GetId(root)));
    }
    // Both spawns use the same keys, so the map holds the ids of the latest one.
    EXPECT_EQ(tnHashString64("/collection2/level/root"), *m_IdMap.Get(tnHashString64("/level/root")));

    // Initialised at once, updated from the next Update on.
    EXPECT_EQ(8u, Events("Init mocka").size());
    EXPECT_TRUE(Events("AddToUpdate").empty());
    UpdateContext update = { 1.0f / 60.0f };
    ASSERT_TRUE(Update(m_Collection, &update));
    EXPECT_EQ(8u, Events("AddToUpdate mocka").size());

    // Deleting a generated instance forgets its id text.
    HInstance root = Find("/collection2/level/root");
    // Copied first, because the instance is gone after PostUpdate. The hash value stays usable,
    // only its text can no longer be looked up.
    const tnHash64 id = GetId(root);
    Delete(m_Collection, root, false);
    PostUpdate(m_Collection);
    EXPECT_STREQ("<unknown>", tnHashReverseSafe64(id));
}

TEST_F(SpawnTest, ChildListedBeforeItsParentStartsWithItsWorldMatrix)
{
    MakeCollection();
    std::map<std::string, float> world_x;
    // Reads the world position from inside Init, before any Update could have computed it. With
    // spawn position 10 and scale 2, each level adds 2 * 1: root 10, mid 12, leaf 14. If a child
    // were started before its parent's matrix was known, its value would be off.
    A().m_OnInit = [&world_x](const ComponentInitParams* params) {
        world_x[tnHashReverseSafe64(GetId(params->m_Instance))] = GetWorldPosition(params->m_Instance).getX();
        return CREATE_RESULT_OK;
    };
    ASSERT_TRUE(SpawnDesc(Desc("reversed.collectionc"), 0, tnVMath::Point3(10.0f, 0.0f, 0.0f), tnVMath::Quat::identity(),
                          tnVMath::Vector3(2.0f)));
    A().m_OnInit = nullptr;
    EXPECT_FLOAT_EQ(10.0f, world_x["/collection0/r/root"]);
    EXPECT_FLOAT_EQ(12.0f, world_x["/collection0/r/mid"]);
    EXPECT_FLOAT_EQ(14.0f, world_x["/collection0/r/leaf"]);
}

TEST_F(SpawnTest, CollectionPropertiesByComponent)
{
    struct Expected { const char* m_Type; const char* m_Instance; bool m_Empty; double m_Speed; double m_Other; };
    struct Case { const char* m_Name; const char* m_ObjTable; const char* m_PlainTable; std::vector<Expected> m_Calls; };
    // The expected value goes through float first and is then widened, as the comparison below is
    // exact: (double)0.1f is about 0.1000000015 and doesn't equal the double 0.1.
    const double declared = (double)0.1f;
    // The rows are in call order, object by object and component by component. A component without
    // properties still gets a call, with an empty set. In the second case speed 5 replaces the
    // declared 1 while other keeps its declared 2, so the two sources are merged per property.
    const Case cases[] = {
        { "declared only", 0, 0, {
            { "scriptc", "/p/obj", false, 1.0, 2.0 }, { "mocka", "/p/obj", false, declared, 0.0 }, { "mockb", "/p/obj", true, 0.0, 0.0 },
            { "scriptc", "/p/plain", true, 0.0, 0.0 }, { "mocka", "/p/plain", true, 0.0, 0.0 } } },
        // The script's table wins over the declarations and reaches scripts only.
        { "declared and script tables", "{ speed = 5 }", "{ speed = 9 }", {
            { "scriptc", "/p/obj", false, 5.0, 2.0 }, { "mocka", "/p/obj", false, declared, 0.0 }, { "mockb", "/p/obj", true, 0.0, 0.0 },
            { "scriptc", "/p/plain", false, 9.0, 0.0 }, { "mocka", "/p/plain", true, 0.0, 0.0 } } },
    };
    const tnGameObjectTDF::CollectionDesc* desc = Desc("props.collectionc");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        MakeCollection();
        // MakeCollection clears the recorder but not this list, and the sizes compared below must
        // cover this case alone.
        m_Calls.clear();
        // These vectors own the bytes. The buffers table holds only pointers into them, so they
        // have to outlive the spawn.
        std::vector<uint8_t> obj = c.m_ObjTable ? Image(c.m_ObjTable) : std::vector<uint8_t>();
        std::vector<uint8_t> plain = c.m_PlainTable ? Image(c.m_PlainTable) : std::vector<uint8_t>();
        InstancePropertyBuffers buffers;
        buffers.SetCapacity(8, 2);
        if (c.m_ObjTable)
            buffers.Put(tnHashString64("/p/obj"), InstancePropertyBuffer{ obj.data(), (uint32_t)obj.size() });
        if (c.m_PlainTable)
            buffers.Put(tnHashString64("/p/plain"), InstancePropertyBuffer{ plain.data(), (uint32_t)plain.size() });
        ASSERT_TRUE(SpawnDesc(desc, &buffers));
        // Fatal on purpose, since the loop below indexes the expected rows by the position of the
        // recorded calls.
        ASSERT_EQ(c.m_Calls.size(), m_Calls.size());
        for (size_t i = 0; i < m_Calls.size(); ++i)
        {
            SCOPED_TRACE(i);
            const Expected& e = c.m_Calls[i];
            const PropertiesCall& call = m_Calls[i];
            EXPECT_EQ(e.m_Type, call.m_Type);
            EXPECT_EQ(std::string("/collection0") + e.m_Instance, call.m_Instance);
            EXPECT_EQ(e.m_Empty, call.m_Empty);
            EXPECT_EQ(e.m_Speed, call.m_Speed);
            EXPECT_EQ(e.m_Other, call.m_Other);
        }
    }
}

TEST_F(SpawnTest, SkippedEntriesHaveNoIdentifier)
{
    MakeCollection();
    tnTest::LogCapture log;
    // Entries without a usable prototype don't fail the spawn: it returns true, and these entries
    // get neither an instance nor a place in the id map.
    ASSERT_TRUE(SpawnDesc(Desc("skipped.collectionc")));
    EXPECT_EQ(1u, Live());
    EXPECT_NE(nullptr, Find("/collection0/k/a"));
    EXPECT_EQ(1u, m_IdMap.Size());
    EXPECT_EQ(nullptr, m_IdMap.Get(tnHashString64("/k/empty")));
    EXPECT_EQ(nullptr, m_IdMap.Get(tnHashString64("/k/missing")));
    EXPECT_EQ(nullptr, m_IdMap.Get(tnHashString64("/k/notproto")));
    EXPECT_EQ(1u, log.Count("The resource '/r.mocka' is not a game object prototype."));
}

TEST_F(SpawnTest, FailedCollectionSpawnsUndoEverything)
{
    struct Case
    {
        const char*              m_Fixture;
        uint32_t                 m_MaxInstances;
        std::function<void()>    m_Setup;
        std::vector<std::string> m_Logs;
        // Zero where the spawn fails before its instances are kept. In the later stages they wait
        // in the delete queue: of the level's four, three when the create of abs fails, since the
        // failing one is already gone, and all four when its init fails.
        uint32_t                 m_Queued;  // instances left for the post-update
    };
    // The comparison uses the full prefixed id, which works because an instance has its id before
    // its components are created. The lambda keeps only the pointer, so it must be given a string
    // that outlives the spawn, such as a literal.
    auto fail_create_of = [this](const char* id) {
        A().m_OnCreate = [id](const ComponentCreateParams* params) {
            return GetId(params->m_Instance) == tnHashString64(id) ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
        };
    };
    const Case cases[] = {
        { "noslash.collectionc", 64, [] {},
          { "ERROR:GAMEOBJECT: The id of bad has an incorrect format, missing path specifier." }, 0 },
        { "nochild.collectionc", 64, [] {}, { "ERROR:GAMEOBJECT: Child not found: missing" }, 0 },
        { "level.collectionc", 64,
          [this] { HInstance other = NewInstance(m_Collection, 0); ASSERT_EQ(RESULT_OK, SetId(m_Collection, other, "/collection0/level/abs")); },
          { "ERROR:GAMEOBJECT: Unable to set identifier for /collection0/level/abs. Name clash?" }, 0 },
        { "level.collectionc", 3, [] {},
          { "ERROR:GAMEOBJECT: The game object instance could not be created since the buffer is full (3)." }, 0 },
        { "nouserdata.collectionc", 64, [] {},
          { "ERROR:GAMEOBJECT: Unable to set properties for the component 'c' in game object '/u/c' in collection 'nouserdata' since it has no ability to store them." },
          2 },
        { "baddecls.collectionc", 64, [] {},
          { "ERROR:GAMEOBJECT: Could not read properties parameters for the component 'a' in game object '/b/obj' in collection 'baddecls'." }, 1 },
        { "level.collectionc", 64, [fail_create_of] { fail_create_of("/collection0/level/abs"); }, {}, 3 },
        { "level.collectionc", 64,
          [this] { A().m_OnInit = [](const ComponentInitParams* params) {
              return GetId(params->m_Instance) == tnHashString64("/collection0/level/abs") ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK; }; },
          {}, 4 },
        // The component owns a set it refused: nothing is freed twice.
        { "props.collectionc", 64, [] { g_SetPropertiesAnswer = PROPERTY_RESULT_NOT_FOUND; },
          { "ERROR:GAMEOBJECT: Could not load properties for component 's' when spawning '/p/obj' in collection 'props'." }, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Fixture);
        SCOPED_TRACE(c.m_Logs.empty() ? "component callback fails" : c.m_Logs[0]);
        MakeCollection(c.m_MaxInstances);
        c.m_Setup();
        const uint32_t live = Live();
        // A stale entry is planted so that the size check after the spawn proves a failed spawn
        // empties the map, and not merely that it adds nothing.
        m_IdMap.SetCapacity(32, 4);
        m_IdMap.Put(1, 1);
        tnTest::LogCapture log;
        EXPECT_FALSE(SpawnDesc(Desc(c.m_Fixture)));
        // The hooks are removed before PostUpdate and before the next case, so a failure injected
        // here can't leak into either.
        A().m_OnCreate = nullptr;
        A().m_OnInit = nullptr;
        g_SetPropertiesAnswer = PROPERTY_RESULT_OK;
        for (const std::string& line : c.m_Logs)
            EXPECT_EQ(1u, log.Count(line)) << log.All();
        EXPECT_EQ(0u, m_IdMap.Size());
        EXPECT_EQ(live + c.m_Queued, Live());
        EXPECT_EQ(c.m_Queued, GetToDeleteCount(m_Collection));
        EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
        PostUpdate(m_Collection);
        EXPECT_EQ(live, Live());
        EXPECT_EQ(0, A().m_LiveComponents);
        EXPECT_EQ(0, g_ScriptComponents);
        // This test never calls Proto, so no reference is held on its behalf. Zero means the
        // instances of the failed spawn have returned theirs.
        EXPECT_EQ(0u, Refs("/a.goc"));
    }
}

TEST_F(SpawnTest, BadScriptTableFailsTheCollectionSpawn)
{
    MakeCollection();
    // A string value is what the property reader refuses, as in the single-instance test. Here it
    // takes down the whole spawn, so both instances of the collection end up queued.
    const std::vector<uint8_t> image = Image("{ name = 'x' }");
    InstancePropertyBuffers buffers;
    buffers.SetCapacity(8, 1);
    buffers.Put(tnHashString64("/p/obj"), InstancePropertyBuffer{ image.data(), (uint32_t)image.size() });
    tnTest::LogCapture log;
    EXPECT_FALSE(SpawnDesc(Desc("props.collectionc"), &buffers));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not read script properties parameters for the component 's' in game object '/p/obj' in collection 'props'"));
    // The declared properties of the rejected component were not leaked (ASan).
    EXPECT_EQ(2u, GetToDeleteCount(m_Collection));
    PostUpdate(m_Collection);
    EXPECT_EQ(0u, Live());
}

// Once deletion began, a final callback of a dying instance spawns nothing:
// what it made would be initialised and never finalised.
TEST_F(SpawnTest, FinalDuringCollectionDeletionSpawnsNothing)
{
    MakeCollection();
    Prototype* prototype = Proto("/a.goc");
    const uint32_t refs = Refs("/a.goc");
    ASSERT_NE(nullptr, SpawnAt(prototype, "/a.goc", "/hero"));
    const tnGameObjectTDF::CollectionDesc* level = Desc("level.collectionc");
    int spawned = 0;
    // Runs inside DeleteCollection, while m_Collection still points at the collection being torn
    // down. The attempted spawn has to be turned away there.
    A().m_OnFinal = [&](const ComponentFinalParams*) {
        spawned += SpawnDesc(level) ? 1 : 0;
        return CREATE_RESULT_OK;
    };
    // Drops the hero's own Create and Init events, so the empty lists checked below speak only of
    // what happened during the deletion.
    m_Recorder.Clear();
    tnTest::LogCapture log;
    DeleteCollection(m_Collection);
    // TearDown deletes the collection when this is set, so it must be cleared after the deletion
    // made here. It can't be cleared earlier, as the final callback uses it.
    m_Collection = 0;
    A().m_OnFinal = nullptr;
    EXPECT_EQ(0, spawned);
    EXPECT_EQ(1u, log.Count("WARNING:GAMEOBJECT: Spawning is not allowed when the collection is being deleted.")) << log.All();
    EXPECT_TRUE(Events("Init").empty());
    EXPECT_TRUE(Events("Create").empty());
    EXPECT_EQ(refs, Refs("/a.goc"));
}

// An instance spawned by an AddToUpdate callback joins the update at the
// next Update, also when the instance whose callback spawned it was last.
TEST_F(SpawnTest, SpawnFromAddToUpdateJoinsTheNextUpdate)
{
    MakeCollection();
    Prototype* prototype = Proto("/a.goc");
    HInstance late = 0;
    A().m_OnAddToUpdate = [&](const ComponentAddToUpdateParams*) {
        // The callback runs for the late instance too, in the second Update. Without this check it
        // would try to spawn "/late" again and fail on the id clash.
        if (!late)
            late = SpawnAt(prototype, "/a.goc", "/late");
        return CREATE_RESULT_OK;
    };
    ASSERT_NE(nullptr, SpawnAt(prototype, "/a.goc", "/hero"));
    UpdateContext update = { 1.0f / 60.0f };
    ASSERT_TRUE(Update(m_Collection, &update));
    ASSERT_NE(nullptr, late);
    // The hero has left the queue during this Update, while the instance spawned meanwhile is
    // still waiting in it.
    EXPECT_EQ(1u, GetAddToUpdateCount(m_Collection));
    m_Recorder.Name(late, "late");
    // Removes the hero's AddToUpdate from the first Update, so the exact list below shows that the
    // second one added the late instance once and the hero not again.
    m_Recorder.Clear();
    ASSERT_TRUE(Update(m_Collection, &update));
    A().m_OnAddToUpdate = nullptr;
    EXPECT_EQ(std::vector<std::string>({ "AddToUpdate mocka late" }), m_Recorder.Filter("AddToUpdate"));
    EXPECT_EQ(0u, GetAddToUpdateCount(m_Collection));
}
