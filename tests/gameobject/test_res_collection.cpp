// Prototype and collection resources loaded from protoc-encoded fixtures
// through a real factory, with the recording mock component types.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "gameobject/res_collection.h"
#include "gameobject/res_gameobject.h"
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // One recorded call of a component's set-properties function, with the values copied out
    // because the set is freed before the call returns.
    struct PropertiesCall
    {
        std::string m_Type;
        tnHash64    m_Instance;
        // True when the set has no getter, which is how a component without properties of its own
        // is told so.
        bool        m_Empty;
        bool        m_HasSpeed;
        // Meaningful only when m_HasSpeed is true.
        double      m_Speed;
    };

    // The set-properties mocks are plain functions and cannot capture the fixture, so they find
    // its vector here. It is set for the time between SetUp and TearDown; outside it is null and
    // calls are not recorded.
    std::vector<PropertiesCall>* g_PropertiesCalls = 0;

    // Indexed by the TYPE argument of MockSetProperties, so the order has to match the array of
    // functions in SetUp.
    const char* const MOCK_NAMES[] = { "mocka", "mockb", "mockc" };

    // Reads "speed" at once and frees the set, as a component owning it would.
    template <int TYPE>
    PropertyResult MockSetProperties(const ComponentSetPropertiesParams* params)
    {
        PropertiesCall call;
        call.m_Type = MOCK_NAMES[TYPE];
        // The instance already has its id when its properties arrive, so calls can be told apart
        // by it.
        call.m_Instance = GetId(params->m_Instance);
        const PropertySet& set = params->m_PropertySet;
        call.m_Empty = set.m_GetPropertyCallback == 0;
        call.m_HasSpeed = false;
        call.m_Speed = 0.0;
        if (!call.m_Empty)
        {
            PropertyValue value;
            // The lookup result is kept apart from the value, so a missing property is not
            // mistaken for one that is 0.
            call.m_HasSpeed = set.m_GetPropertyCallback(0, set.m_UserData, tnHashString64("speed"), &value) == PROPERTY_RESULT_OK;
            call.m_Speed = value.m_Number;
        }
        // Has to come after the lookup, since the getter reads from this user data.
        if (set.m_FreeUserDataCallback)
            set.m_FreeUserDataCallback(set.m_UserData);
        if (g_PropertiesCalls)
            g_PropertiesCalls->push_back(call);
        return PROPERTY_RESULT_OK;
    }

    std::string Fixture(const std::string& name)
    {
        // Returned as a std::string because encoded messages may contain zero bytes, which a plain
        // C string would cut off.
        return tnTest::ReadWholeFile((std::string(TN_RES_COLLECTION_FIXTURES) + "/" + name).c_str());
    }

    tnVMath::Vector3 V3(float x, float y, float z) { return tnVMath::Vector3(x, y, z); }

    using tnTest::ExpectNear;
}

// The factory serves a temp folder holding every encoded fixture and the mock
// component resources; mocka and mockb keep user data, mockc does not, and
// mockd is a resource type without a component type.
class ResCollectionTest : public MockFactoryTest
{
protected:
    void SetUp() override
    {
        // Switched on before the paths and ids are hashed, so that the traces can show hashes as
        // readable names.
        tnHashEnableReverseHash(true);
        g_PropertiesCalls = &m_PropertiesCalls;
        // The fixtures are copied into the temp folder so that the files written below can lie
        // beside them without touching the fixture folder.
        ASSERT_NO_FATAL_FAILURE(CopyFiles(TN_RES_COLLECTION_FIXTURES, m_Dir));
        // Their content does not matter; the tests only count and compare these resources.
        const char* files[] = { "r.mocka", "r.mockb", "r.mockc", "r.mockd", "p.mockd" };
        for (const char* file : files)
            m_Dir.Write(file, "component resource");
        // Truncated: field 1 announces 127 bytes.
        m_Dir.Write("garbage.goc", std::string("\x0a\x7f", 2) + "short");
        // The first byte is 10 = (1 << 3) | 2, field 1 with a length in front, and the second is
        // the length 127. Five bytes follow, so parsing has to fail.
        m_Dir.Write("garbage.collectionc", std::string("\x0a\x7f", 2) + "short");

        ASSERT_NO_FATAL_FAILURE(OpenFactory());
        // Position n must hold MockSetProperties<n>, as the mock types are taken in the order
        // mocka, mockb, mockc.
        const FComponentSetProperties set_properties[] = { MockSetProperties<0>, MockSetProperties<1>, MockSetProperties<2> };
        ASSERT_NO_FATAL_FAILURE(AddPropertyMocks(set_properties));
        // A resource of this type loads normally, but a prototype that names it as a component
        // finds no component type. It shares m_Resources with the other mocks, so leaks are
        // counted here too.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "mockd", &m_Resources, 0, ComponentResourceCreate, 0,
                                                                          ComponentResourceDestroy, 0));

        m_Contexts.SetCapacity(3, 8);
        // Each type looks up its context under the hash of its own name, and for both that context
        // is the register. The table has to be filled before the register functions run below.
        m_Contexts.Put(tnHashString64("goc"), m_Register);
        m_Contexts.Put(tnHashString64("collectionc"), m_Register);
        int registered = 0;
        // Walks the global list of linked-in resource types and registers the two under test;
        // other types in the binary are skipped, since this table has no context for them.
        for (tnResource::ResourceTypeDescriptor* node = tnResource::GetFirstTypeDescriptor(); node; node = node->m_Next)
        {
            if (strcmp(node->m_Name, "goc") != 0 && strcmp(node->m_Name, "collectionc") != 0)
                continue;
            tnResource::TypeRegistrationParams registration = Registration(node->m_Name);
            ASSERT_EQ(tnResource::RESULT_OK, node->m_RegisterFunction(registration));
            ++registered;
        }
        // If one of the two types were not linked in, this would say so here, before the tests
        // fail for less obvious reasons.
        ASSERT_EQ(2, registered);
    }

    void TearDown() override
    {
        // A released collection is only marked, and this pass deletes it. The order from here on
        // is fixed: collections and register first, as they give resources back to the factory,
        // then the counts, then the factory.
        PostUpdateRegister(m_Register);
        DeleteRegister(m_Register);
        EXPECT_EQ(0, m_Resources.m_Components);
        ExpectNoMockLeft();
        tnResource::DestroyFactory(m_Factory);
        // Cleared so that a later call cannot write into the vector of a fixture that is gone.
        g_PropertiesCalls = 0;
    }

    tnResource::TypeRegistrationParams Registration(const char* name)
    {
        tnResource::TypeRegistrationParams params;
        params.m_Factory = m_Factory;
        params.m_Name = name;
        // Must be the hash of the same name, because the register function finds its context in
        // m_Contexts by it.
        params.m_NameHash = tnHashString64(name);
        // Points at the fixture's table; a test may put another table here before it registers.
        params.m_Contexts = &m_Contexts;
        return params;
    }

    // Gives 0 for a path that is not loaded, which the tests use as the sign that it was released.
    uint32_t Refs(const char* path) { return tnResource::GetRefCountByHash(m_Factory, tnHashString64(path)); }

    HInstance Find(HCollection collection, const char* id) { return FindInstance(collection, tnHashString64(id)); }

    // Calls the type's recreate callback as a reload would.
    tnResource::Result Recreate(const char* path, const std::string& bytes, tnResource::ResourceDescriptor** out_descriptor = 0)
    {
        tnResource::ResourceDescriptor* descriptor = tnResource::FindDescriptorByHash(m_Factory, tnHashString64(path));
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is noted
        // here and the function leaves by hand.
        EXPECT_NE(nullptr, descriptor);
        if (!descriptor)
            return tnResource::RESULT_NOT_LOADED;
        // Cleared first, so that a pointer found here afterwards was put there by this recreate.
        descriptor->m_OldResource = 0;
        tnResource::RecreateCallbackParams params;
        params.m_Factory = m_Factory;
        params.m_Context = descriptor->m_ResourceType->m_Context;
        params.m_NameHash = descriptor->m_NameHash;
        params.m_Filename = path;
        params.m_Buffer = bytes.data();
        params.m_BufferSize = (uint32_t)bytes.size();
        params.m_Message = 0;
        // The factory's own descriptor is passed, not a copy, so whatever the callback changes is
        // seen by later Get calls.
        params.m_Resource = descriptor;
        if (out_descriptor)
            *out_descriptor = descriptor;
        return descriptor->m_ResourceType->m_RecreateFunction(&params);
    }

    // What the factory does with a replaced object after a reload.
    void DestroyReplaced(tnResource::ResourceDescriptor* descriptor)
    {
        ASSERT_NE(nullptr, descriptor->m_OldResource);
        // The destroy callback takes its object from m_Resource. It gets a copy with the old
        // object in that place, so the live descriptor goes on pointing to the new one.
        tnResource::ResourceDescriptor copy = *descriptor;
        copy.m_Resource = descriptor->m_OldResource;
        tnResource::DestroyCallbackParams params;
        params.m_Factory = m_Factory;
        params.m_Context = descriptor->m_ResourceType->m_Context;
        params.m_Resource = &copy;
        descriptor->m_ResourceType->m_DestroyFunction(&params);
        // The object is gone now; a pointer left here could lead to a second destroy.
        descriptor->m_OldResource = 0;
    }

    // The prefix selects a callback, or a callback and a type: "Destroy" counts for all mocks,
    // "Destroy mocka" for one.
    size_t Events(const std::string& prefix) const { return m_Recorder.Filter(prefix).size(); }

    // Events of the callback for instances given that name.
    size_t EventsOf(const std::string& callback, const std::string& name) const
    {
        // Events read "Final mocka old". For the name "old" the text has 15 characters, so the
        // comparison starts at 15 - 3 - 1 = 11, the blank before the name. Including the blank
        // keeps a longer name with the same ending from matching, and the size check keeps the
        // subtraction from wrapping below zero.
        size_t n = 0;
        for (const std::string& e : m_Recorder.Filter(callback + " "))
            n += e.size() > name.size() && e.compare(e.size() - name.size() - 1, std::string::npos, " " + name) == 0;
        return n;
    }


    // Captures the log for the whole test, so tests that look for a line from one particular step
    // clear it first.
    tnTest::LogCapture                     m_Log;
    tnHashTable64<void*>                   m_Contexts;
    std::vector<PropertiesCall>            m_PropertiesCalls;
};

// Loads a level of four instances and checks in turn the hierarchy, the transforms, the socket,
// the reported size and the reference counts, then follows the collection through Init and its
// delayed deletion.
TEST_F(ResCollectionTest, CollectionBuildsHierarchyIdsAndTransforms)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    HCollection collection = (HCollection)resource;

    HInstance a = Find(collection, "/level/a");
    HInstance b = Find(collection, "/level/b");
    HInstance s = Find(collection, "/level/s");
    HInstance s3 = Find(collection, "/level/s3");
    ASSERT_TRUE(a && b && s && s3);
    ExpectConsistentHierarchy(collection->m_Collection);

    // The child "b" of /level/a is /level/b.
    EXPECT_EQ(a, GetParent(b));
    EXPECT_EQ(1u, GetDepth(b));
    EXPECT_EQ(nullptr, GetParent(a));
    // A relative id is resolved against the path of the instance: "x" seen from /level/b is
    // /level/x.
    EXPECT_EQ(tnHashString64("/level/x"), ResolvePath(b, "x", 1));

    ExpectNear(V3(10, 0, 0), tnVMath::Vector3(GetPosition(a)));
    // The world position is already right after loading, with no update in between, and contains
    // the 10 along x that comes from the parent.
    ExpectNear(V3(11, 2, 3), tnVMath::Vector3(GetWorldPosition(b)));
    ExpectNear(V3(2, 2, 2), GetScale(s));
    ExpectNear(V3(1, 2, 3), GetScale(s3));
    ExpectNear(V3(1, 1, 1), GetScale(b));
    EXPECT_TRUE(CollectionScaleAlongZ(collection));
    EXPECT_TRUE(ScaleAlongZ(b));

    // The socket is found by the collection's name and remembered, because it is checked again
    // after the collection is gone.
    tnMessage::SocketId socket = 0;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("level", &socket));
    EXPECT_EQ(socket, GetMessageSocket(collection));

    Collection* raw = collection->m_Collection;
    // Computed from the capacities and not from the sizes, so the result does not depend on how
    // many instances are loaded. A change to these containers has to be followed here.
    const uint32_t expected_size = 2 * (4 * (raw->m_Instances.Capacity() + 2 * raw->m_IDToInstance.Capacity() +
                                             8 * raw->m_WorldTransforms.Capacity() + raw->m_InputFocusStack.Capacity() + 934) +
                                        raw->m_InstanceIndices.Capacity());
    tnResource::ResourceDescriptor descriptor;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/level.collectionc", &descriptor));
    EXPECT_EQ(expected_size, descriptor.m_ResourceSize);
    EXPECT_EQ(1024u, raw->m_MaxInstances);

    // One reference per instance: /level/a is made from /ab.goc, the other three from /a.goc.
    EXPECT_EQ(1u, Refs("/ab.goc"));
    EXPECT_EQ(3u, Refs("/a.goc"));
    // Held by the collection for its property overrides, not by an instance.
    EXPECT_EQ(1u, Refs("/p.mockd"));

    // Loaded instances fill the first slots, so Init reaches all of them.
    EXPECT_TRUE(Init(collection));
    // Four instances have a mocka and /level/a has a mockb as well, which makes the five
    // components destroyed below.
    EXPECT_EQ(4u, Events("Init mocka"));
    EXPECT_EQ(1u, Events("Init mockb"));

    // Releasing only marks the collection; the register deletes it later.
    tnResource::Release(m_Factory, collection);
    // Still valid, as the release has not yet deleted anything.
    EXPECT_TRUE(tnMessage::IsSocketValid(socket));
    EXPECT_EQ(0u, Events("Destroy"));
    // Now the collection really goes: its components are destroyed, its socket is closed and its
    // references are given back.
    PostUpdateRegister(m_Register);
    EXPECT_FALSE(tnMessage::IsSocketValid(socket));
    EXPECT_EQ(5u, Events("Destroy"));
    const char* paths[] = { "/level.collectionc", "/ab.goc", "/a.goc", "/r.mocka", "/r.mockb", "/p.mockd" };
    for (const char* path : paths)
        EXPECT_EQ(0u, Refs(path)) << path;
}

TEST_F(ResCollectionTest, InstancePropertiesReachSetProperties)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));

    // One call per component whose type takes properties: a has mocka and mockb, the other three mocka.
    ASSERT_EQ(5u, m_PropertiesCalls.size());
    const tnHash64 level_a = tnHashString64("/level/a");
    for (const PropertiesCall& call : m_PropertiesCalls)
    {
        SCOPED_TRACE(call.m_Type + " " + tnHashReverseSafe64(call.m_Instance));
        if (call.m_Instance == level_a && call.m_Type == "mocka")
        {
            ASSERT_FALSE(call.m_Empty);
            ASSERT_TRUE(call.m_HasSpeed);
            // 0.1 is not exact in binary. Stored as a 32-bit float and widened to double it
            // becomes this value, so comparing with 0.1 would fail.
            EXPECT_EQ(0.10000000149011612, call.m_Speed); // stored as f32
        }
        else
        {
            // Components without overrides are still called, with an empty set, and the three
            // /level instances other than a are among them.
            EXPECT_TRUE(call.m_Empty);
        }
    }
    tnResource::Release(m_Factory, resource);
}

// Checks the component entries of the prototype directly, then builds an instance from it to see
// that the create callbacks are given the same data.
TEST_F(ResCollectionTest, PrototypeComponentsFollowTheFile)
{
    std::vector<tnVMath::Point3> positions;
    double color = 0.0;
    A().m_OnCreate = [&](const ComponentCreateParams* params) {
        positions.push_back(params->m_Position);
        return CREATE_RESULT_OK;
    };
    B().m_OnCreate = [&](const ComponentCreateParams* params) {
        PropertyValue value;
        // The getter is asked inside the callback, where the property set of the prototype is
        // known to be there.
        const PropertySet& set = params->m_PropertySet;
        EXPECT_EQ(PROPERTY_RESULT_OK, set.m_GetPropertyCallback(0, set.m_UserData, tnHashString64("color"), &value));
        color = value.m_Number;
        return CREATE_RESULT_OK;
    };

    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/ab.goc", &resource));
    Prototype* prototype = (Prototype*)resource;
    ASSERT_EQ(2u, prototype->m_ComponentCount);
    const PrototypeComponent& a = prototype->m_Components[0];
    const PrototypeComponent& b = prototype->m_Components[1];
    EXPECT_EQ(tnHashString64("a"), a.m_Id);
    EXPECT_EQ(tnHashString64("/r.mocka"), a.m_ResourceId);
    // The entry points into the register's array of types, where mocka was registered first and
    // mockb second.
    EXPECT_EQ(&m_Register->m_ComponentTypes[0], a.m_Type);
    EXPECT_EQ(0u, a.m_TypeIndex);
    EXPECT_EQ(tnHashString64("b"), b.m_Id);
    EXPECT_EQ(1u, b.m_TypeIndex);
    // 0.7071 is the sine and cosine of 45 degrees, the half angle, so the file holds a turn of 90
    // degrees around z.
    EXPECT_NEAR(0.70710677f, b.m_Rotation.getZ(), 1e-6f);
    EXPECT_NEAR(0.70710677f, b.m_Rotation.getW(), 1e-6f);
    EXPECT_EQ(0.0f, a.m_Rotation.getZ());
    EXPECT_EQ(1.0f, a.m_Rotation.getW()); // absent rotation is the identity
    EXPECT_EQ(nullptr, b.m_PropertySet.m_FreeUserDataCallback); // the prototype owns its containers
    EXPECT_EQ(1u, Refs("/r.mocka"));

    // Instances hand each component its entry's position and default properties.
    HCollection collection = NewCollection("protos", m_Factory, m_Register, 8);
    ASSERT_NE(nullptr, NewInstance(collection, "/ab.goc"));
    // A single mocka was created, so the position below cannot come from another instance.
    ASSERT_EQ(1u, positions.size());
    ExpectNear(V3(1, 2, 3), tnVMath::Vector3(positions[0]));
    // 0.5 is exact as a 32-bit float, so it can be compared without a tolerance.
    EXPECT_EQ(0.5, color);
    DeleteCollection(collection);

    void* with_resources = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/proprsrc.goc", &with_resources));
    // The prototype holds the resource its properties refer to, and gives it back when it is
    // released below.
    EXPECT_EQ(1u, ((Prototype*)with_resources)->m_PropertyResources.Size());
    EXPECT_EQ(1u, Refs("/p.mockd"));
    tnResource::Release(m_Factory, with_resources);
    tnResource::Release(m_Factory, resource);
    // The property resource belonged to the second prototype, the component resources to both or
    // to the first; with both released nothing may remain.
    EXPECT_EQ(0u, Refs("/p.mockd"));
    EXPECT_EQ(0u, Refs("/r.mocka"));
    EXPECT_EQ(0u, Refs("/r.mockb"));
}

// Goes through files that fail at different steps of loading. After each one the factory, the
// mocks and the register have to look as they did before it, which is also what the next case
// relies on.
TEST_F(ResCollectionTest, FailedLoadsReleaseEverything)
{
    struct Case
    {
        const char* m_Path;
        // An int, because the table mixes plain numbers with result enumerators.
        int         m_Result;
        const char* m_Log;        // null: no particular line
        const char* m_Collection; // the collection's name, whose socket must not remain
    };
    const Case cases[] = {
        { "/dup.goc", -13, "The id 'x' has already been used in the prototype /dup.goc.", 0 },
        { "/unknown.goc", -13, "Failed to find component type for 'u'/'/r.mockd'", 0 },
        { "/badprops.goc", -13, 0, 0 },
        { "/missingcomp.goc", tnResource::RESULT_RESOURCE_NOT_FOUND, "Resource not found: /nope.mockb", 0 },
        { "/badproprsrc.goc", tnResource::RESULT_RESOURCE_NOT_FOUND, "Could not load property resource '/missing.mockd' (-3)", 0 },
        { "/garbage.goc", -13, 0, 0 },
        { "/garbage.collectionc", -13, 0, 0 },
        { "/dupproto.collectionc", -13, "Could not instantiate game object from prototype /dup.goc.", "dupproto" },
        { "/missingproto.collectionc", -13, "Could not instantiate game object from prototype /nothere.goc.", "missingproto" },
        { "/emptyproto.collectionc", -13, "Could not instantiate game object from prototype .", "emptyproto" },
        { "/notproto.collectionc", -13, "The resource '/r.mocka' is not a game object prototype.", "notproto" },
        { "/badcompprops.collectionc", -13, "Could not read properties of game object '/b/a' in collection /badcompprops.collectionc.",
          "badcompprops" },
        { "/nouserdata.collectionc", -13,
          "Unable to set properties for the component 'c' in game object '/n/c' since it has no ability to store them.", "nouserdata" },
        { "/badcollprops.collectionc", tnResource::RESULT_RESOURCE_NOT_FOUND,
          "Could not load property resource '/missing.mockd' (-3)", "badcollprops" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        // Cleared for each case, so a line or event of an earlier file cannot satisfy the checks
        // of this one.
        m_Log.Clear();
        m_Recorder.Clear();
        void* resource = 0;
        EXPECT_EQ(c.m_Result, tnResource::Get(m_Factory, c.m_Path, &resource));
        // The out pointer must stay null; a caller must not get a half-built object.
        EXPECT_EQ(nullptr, resource);
        if (c.m_Log)
        {
            EXPECT_TRUE(m_Log.Contains(c.m_Log)) << m_Log.All();
        }

        // Nothing is left: no resource, component, instance or socket.
        EXPECT_EQ(0, m_Resources.m_Components);
        for (auto& mock : m_Mocks)
        {
            EXPECT_EQ(0, mock->m_LiveComponents) << mock->m_Name;
            // Comparing the two counts finds a component that was built and not taken down as well
            // as one destroyed without having been created.
            EXPECT_EQ(Events("Create " + mock->m_Name), Events("Destroy " + mock->m_Name)) << mock->m_Name;
        }
        // Covers prototypes that loaded correctly before the failure, since those are the
        // references most easily left behind.
        const char* paths[] = { "/a.goc", "/ab.goc", "/c.goc", "/dup.goc", "/r.mocka", "/r.mockb", "/r.mockc", "/r.mockd", "/p.mockd" };
        for (const char* path : paths)
            EXPECT_EQ(0u, Refs(path)) << path;
        // PostUpdateRegister has not run at this point, so a failed load has to remove its
        // collection itself and may not leave it for the next pass.
        EXPECT_EQ(0u, m_Register->m_Collections.Size());
        if (c.m_Collection)
        {
            tnMessage::SocketId socket = 0;
            // The result is not checked: whether or not the name is still known, the id that comes
            // back must not be a valid socket.
            tnMessage::GetSocket(c.m_Collection, &socket);
            EXPECT_FALSE(tnMessage::IsSocketValid(socket));
        }
    }
}

TEST_F(ResCollectionTest, CollectionThatCannotBeBuiltFails)
{
    // A socket already named "level" refuses the collection itself.
    tnMessage::SocketId taken = 0;
    // The collection opens a socket under its own name, "level", so this one makes its creation
    // fail before an instance is built.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("level", &taken));
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    EXPECT_TRUE(m_Log.Contains("AcquireResources NewCollection RESULT_OUT_OF_RESOURCES")) << m_Log.All();
    // Removed so that the second part fails for lack of room and not because of the name again.
    tnMessage::DeleteSocket(taken);

    // Room for three of the four instances.
    m_Log.Clear();
    // The default capacity applies to collections created from now on, and the loaded one takes
    // its limit from it.
    ASSERT_EQ(RESULT_OK, SetCollectionDefaultCapacity(m_Register, 3));
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    EXPECT_TRUE(m_Log.Contains("The game object instance could not be created since the buffer is full (3).")) << m_Log.All();
    EXPECT_TRUE(m_Log.Contains("Could not instantiate game object from prototype /a.goc.")) << m_Log.All();
    // The instances that did fit were built completely and have to be destroyed together with the
    // collection.
    EXPECT_EQ(Events("Create mocka"), Events("Destroy mocka"));
    const char* paths[] = { "/a.goc", "/ab.goc", "/r.mocka", "/r.mockb", "/p.mockd" };
    for (const char* path : paths)
        EXPECT_EQ(0u, Refs(path)) << path;
}

TEST_F(ResCollectionTest, OneFailingComponentFailsTheLoadAfterTheOthersAreBuilt)
{
    // Only the prototype with a mockb is affected, so one instance in the middle fails while its
    // neighbours can be built.
    B().m_OnCreate = [](const ComponentCreateParams*) { return CREATE_RESULT_UNKNOWN_ERROR; };
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Get(m_Factory, "/failcreate.collectionc", &resource));
    // The order is the point: the failing instance undoes its own mocka immediately, the loop goes
    // on to x3, and the load as a whole is refused at the end.
    const std::vector<std::string> expected = {
        "Create mocka ?", // x1
        "Create mocka ?", // x2
        "Create mockb ?", // x2, fails
        "Destroy mocka ?", // x2 undone at once
        "Create mocka ?", // x3 is still built
        "Destroy mocka ?", // the collection is deleted: x1
        "Destroy mocka ?", // x3
    };
    std::vector<std::string> events;
    // Other callbacks are recorded as well and are left out. The lengths 7 and 8 are those of the
    // two prefixes including the blank.
    for (const std::string& e : m_Recorder.m_Events)
        if (e.compare(0, 7, "Create ") == 0 || e.compare(0, 8, "Destroy ") == 0)
            events.push_back(e);
    EXPECT_EQ(expected, events);
    EXPECT_EQ(0u, Refs("/a.goc"));
    EXPECT_EQ(0u, Refs("/ab.goc"));
}

TEST_F(ResCollectionTest, RecoverableProblemsAreLoggedAndTheLoadGoesOn)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/warnings.collectionc", &resource));
    HCollection collection = (HCollection)resource;
    const char* lines[] = {
        "The id of noslash has an incorrect format, missing path specifier.",
        "Unable to set identifier /w/x. Name clash?",
        "Unable to set /w/p as parent to p (-7)",
        "Child not found: nope",
        "Sub collections must be merged before loading.",
    };
    // Exactly once each: a problem has to be reported, but not again by a later step of the load.
    for (const char* line : lines)
        EXPECT_EQ(1u, m_Log.Count(line)) << line << "\n" << m_Log.All();

    Collection* raw = collection->m_Collection;
    // None of the problems drops an instance; all four are in the collection, some without the id
    // or parent the file asked for.
    EXPECT_EQ(4u, (uint32_t)raw->m_InstanceIndices.Size());
    uint32_t unnamed = 0;
    // The instances of a fresh load lie in slots 0 to 3, so four slots can be read without a null
    // check.
    for (uint32_t i = 0; i < 4; ++i)
        unnamed += GetId(raw->m_Instances[i]) == GetUnnamedIdentifier();
    EXPECT_EQ(1u, unnamed); // the second /w/x keeps the default id
    // The id without a leading slash is reported but kept as written.
    EXPECT_NE(nullptr, Find(collection, "noslash"));
    // The refused parent leaves the instance at the root.
    EXPECT_EQ(nullptr, GetParent(Find(collection, "/w/p")));
    tnResource::Release(m_Factory, resource);
}

TEST_F(ResCollectionTest, ReloadPutsTheNewCollectionBehindTheSameHandle)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    HCollection collection = (HCollection)resource;
    ASSERT_TRUE(Init(collection));
    // Drops the events of loading and of the first Init, so the counts below belong to the reload.
    m_Recorder.Clear();

    tnResource::ResourceDescriptor* descriptor = 0;
    ASSERT_EQ(tnResource::RESULT_OK, Recreate("/level.collectionc", Fixture("level2.collectionc"), &descriptor));
    // Holders of the collection keep their handle; what changes is the collection behind it.
    EXPECT_EQ(collection, descriptor->m_Resource);
    // The callback has disposed of the old collection itself, so nothing is handed to the factory
    // to destroy.
    EXPECT_EQ(nullptr, descriptor->m_OldResource);
    HInstance n = Find(collection, "/level/n");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(nullptr, Find(collection, "/level/a"));
    EXPECT_TRUE(IsCollectionInitialized(collection));
    // An instance of the new collection must lead back to the old handle, not to one used while it
    // was being built.
    EXPECT_EQ(collection, GetCollection(n));
    // Old and new collection have the same name, and the socket has to be open under it after the
    // exchange.
    EXPECT_EQ(tnHashString64("level"), GetMessageSocket(collection));
    EXPECT_TRUE(tnMessage::IsSocketValid(GetMessageSocket(collection)));
    EXPECT_EQ(1u, m_Register->m_Collections.Size());

    // The old instances were finalised and destroyed, the new one created and initialised.
    EXPECT_EQ(5u, Events("Final"));
    EXPECT_EQ(5u, Events("Destroy"));
    EXPECT_EQ(1u, Events("Create"));
    EXPECT_EQ(1u, Events("Init"));
    EXPECT_EQ(0u, Refs("/ab.goc"));
    EXPECT_EQ(1u, Refs("/a.goc"));
    EXPECT_EQ(0u, Refs("/p.mockd")); // the old collection's property resources went with it
    tnResource::Release(m_Factory, resource);
}

TEST_F(ResCollectionTest, FailedReloadKeepsTheOldCollectionRunning)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    HCollection collection = (HCollection)resource;
    Collection* old_collection = collection->m_Collection;
    // Goes through all slots because free ones may lie between used ones. The name "old" lets
    // EventsOf separate these instances from those of the collection that fails to load.
    for (uint32_t i = 0; i < old_collection->m_MaxInstances; ++i)
        if (old_collection->m_Instances[i])
            m_Recorder.Name(old_collection->m_Instances[i], "old");
    ASSERT_TRUE(Init(collection));

    struct Case
    {
        const char* m_Fixture;
        int         m_Result;
        const char* m_Log;
    };
    // The first file fails while instances are created, the second one when the finished
    // collection is initialised. That way the return to the old collection is tested from both
    // points.
    const Case cases[] = {
        { "dupproto.collectionc", tnResource::RESULT_FORMAT_ERROR, "Could not instantiate game object from prototype /dup.goc." },
        { "level2.collectionc", tnResource::RESULT_UNKNOWN_ERROR, "Failed to initialize collection: level" },
    };
    // The new collection of the second case fails to initialise.
    A().m_OnInit = [](const ComponentInitParams* params) {
        // Fails for the one instance of the new collection, so the old instances, which share the
        // component type, can be initialised again.
        return GetId(params->m_Instance) == tnHashString64("/level/n") ? CREATE_RESULT_UNKNOWN_ERROR : CREATE_RESULT_OK;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Fixture);
        m_Log.Clear();
        m_Recorder.Clear();
        EXPECT_EQ(c.m_Result, Recreate("/level.collectionc", Fixture(c.m_Fixture)));
        EXPECT_TRUE(m_Log.Contains(c.m_Log)) << m_Log.All();

        // After every failure the handle, the back pointer, the socket and the register entry have
        // to be the old ones again. The second case starts from this state, so it also shows that
        // a failed reload can be followed by another.
        EXPECT_EQ(old_collection, collection->m_Collection);
        EXPECT_EQ(collection, old_collection->m_HCollection);
        EXPECT_NE(nullptr, Find(collection, "/level/a"));
        EXPECT_EQ(nullptr, Find(collection, "/level/n"));
        EXPECT_TRUE(IsCollectionInitialized(collection));
        // The old instances were finalised and initialised again.
        EXPECT_EQ(5u, EventsOf("Final", "old"));
        // As many as were finalised: an instance left out would stay in the collection without
        // being initialised.
        EXPECT_EQ(5u, EventsOf("Init", "old"));
        EXPECT_EQ(tnHashString64("level"), GetMessageSocket(collection));
        EXPECT_TRUE(tnMessage::IsSocketValid(GetMessageSocket(collection)));
        ASSERT_EQ(1u, m_Register->m_Collections.Size());
        EXPECT_EQ(old_collection, m_Register->m_Collections[0]);
        // The counts are those from before the reload, so the references taken for the new
        // collection were all given back.
        EXPECT_EQ(1u, Refs("/ab.goc"));
        EXPECT_EQ(3u, Refs("/a.goc"));
        EXPECT_EQ(1u, Refs("/p.mockd"));
    }
    tnResource::Release(m_Factory, resource);
}

// A collection that ran for a while has free slots below its last instance:
// a failed reload initialises every instance it finalised again.
TEST_F(ResCollectionTest, FailedReloadInitialisesInstancesBehindFreeSlots)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    HCollection collection = (HCollection)resource;
    Collection* old_collection = collection->m_Collection;
    ASSERT_TRUE(Init(collection));
    ASSERT_NE(nullptr, old_collection->m_Instances[0]);
    // Frees slot 0, the lowest one, once the post-update has run. A loop that counted instances
    // instead of walking the slots would then miss the last one.
    Delete(collection, old_collection->m_Instances[0], false);
    ASSERT_TRUE(PostUpdate(collection));
    // Collected after the deletion, so it holds the handles that have to come through the reload
    // initialised.
    std::vector<HInstance> kept;
    for (uint32_t i = 0; i < old_collection->m_MaxInstances; ++i)
    {
        if (old_collection->m_Instances[i])
        {
            m_Recorder.Name(old_collection->m_Instances[i], "old");
            kept.push_back(old_collection->m_Instances[i]);
        }
    }
    m_Recorder.Clear();

    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, Recreate("/level.collectionc", Fixture("dupproto.collectionc")));
    EXPECT_EQ(old_collection, collection->m_Collection);
    EXPECT_TRUE(IsCollectionInitialized(collection));
    // Guards the next comparison, which two counts of 0 would also pass.
    EXPECT_NE(0u, EventsOf("Final", "old"));
    EXPECT_EQ(EventsOf("Final", "old"), EventsOf("Init", "old"));
    for (HInstance instance : kept)
        EXPECT_TRUE(instance->m_Initialized);
    tnResource::Release(m_Factory, resource);
}

TEST_F(ResCollectionTest, PrototypeReloadExchangesTheComponentList)
{
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/ab.goc", &resource));
    Prototype* prototype = (Prototype*)resource;

    tnResource::ResourceDescriptor* descriptor = 0;
    ASSERT_EQ(tnResource::RESULT_OK, Recreate("/ab.goc", Fixture("proprsrc.goc"), &descriptor));
    // The prototype object stays at its address and gets the new component list, so pointers to it
    // remain good. The old list moves into the object left in m_OldResource.
    EXPECT_EQ(prototype, descriptor->m_Resource);
    ASSERT_EQ(1u, prototype->m_ComponentCount);
    EXPECT_EQ(tnHashString64("a"), prototype->m_Components[0].m_Id);
    Prototype* replaced = (Prototype*)descriptor->m_OldResource;
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(2u, replaced->m_ComponentCount);
    // Property resources are not exchanged: the new ones go with the replaced object.
    EXPECT_EQ(0u, prototype->m_PropertyResources.Size());
    EXPECT_EQ(1u, replaced->m_PropertyResources.Size());
    // For the moment both lists refer to /r.mocka, the new one and the replaced one. Destroying
    // the replaced object brings it back to 1 and frees /r.mockb, which only the old list used.
    EXPECT_EQ(2u, Refs("/r.mocka"));
    EXPECT_EQ(1u, Refs("/r.mockb"));
    DestroyReplaced(descriptor);
    EXPECT_EQ(1u, Refs("/r.mocka"));
    EXPECT_EQ(0u, Refs("/r.mockb"));
    // The new property resource was left with the replaced object and is released with it.
    EXPECT_EQ(0u, Refs("/p.mockd"));

    m_Log.Clear();
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, Recreate("/ab.goc", Fixture("dup.goc")));
    // The message names the path being reloaded, not the fixture the bytes were taken from.
    EXPECT_TRUE(m_Log.Contains("The id 'x' has already been used in the prototype /ab.goc.")) << m_Log.All();
    // On failure nothing may be handed over for destruction, and the prototype keeps the list of
    // the last good reload.
    EXPECT_EQ(nullptr, descriptor->m_OldResource);
    EXPECT_EQ(1u, prototype->m_ComponentCount);
    EXPECT_EQ(1u, Refs("/r.mocka"));
    EXPECT_EQ(0u, Refs("/r.mockb"));
    // A field that announces 127 bytes and then ends: parsing fails before a component is read.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, Recreate("/ab.goc", "\x0a\x7f"));
    tnResource::Release(m_Factory, resource);
}

TEST_F(ResCollectionTest, TypesRegisterWithTheRegisterAsContext)
{
    const char* extensions[] = { "goc", "collectionc" };
    for (const char* extension : extensions)
    {
        SCOPED_TRACE(extension);
        tnResource::ResourceType* type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &type));
        // The context was found in the table by the type's name and is what the callbacks get as
        // m_Context.
        EXPECT_EQ(m_Register, type->m_Context);
        EXPECT_NE(nullptr, type->m_PreloadFunction);
        EXPECT_EQ(nullptr, type->m_PostCreateFunction);
        EXPECT_NE(nullptr, type->m_RecreateFunction);
    }
    tnResource::ResourceType* goc = 0;
    tnResource::FindTypeByExtension(m_Factory, "goc", &goc);
    EXPECT_EQ(&ResPrototypeCreate, goc->m_CreateFunction);

    // The callable twins register the same way; a second registration is refused by the factory.
    tnResource::TypeRegistrationParams params = Registration("goc");
    // The registration from SetUp is still in place, so the same parameters are refused without
    // harm to it.
    EXPECT_EQ(tnResource::RESULT_ALREADY_REGISTERED, RegisterPrototypeResourceType(params));
}

TEST_F(ResCollectionTest, MissingContextIsFatal)
{
    // Has room but no entry, so the lookup finds nothing for "collectionc".
    tnHashTable64<void*> empty;
    empty.SetCapacity(3, 8);
    tnResource::TypeRegistrationParams params = Registration("collectionc");
    params.m_Contexts = &empty;
    // The death test runs the call in a child process and matches its error output, so the abort
    // does not touch this fixture and TearDown runs as usual.
    EXPECT_DEATH(RegisterCollectionResourceType(params), "context != 0");
}

TEST_F(ResCollectionTest, PreloaderLoadsThePrototypesTheCollectionHints)
{
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/level.collectionc");
    ASSERT_NE(nullptr, preloader);
    tnResource::Result result = tnResource::RESULT_PENDING;
    // Loading takes an unknown number of rounds. The limit of 5000, with a pause of at least 1 ms
    // after a pending one, ends the test with a failure instead of a hang.
    for (int i = 0; i < 5000 && result == tnResource::RESULT_PENDING; ++i)
    {
        result = tnResource::UpdatePreloader(preloader, 0, 0, 10000);
        if (result == tnResource::RESULT_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(tnResource::RESULT_OK, result);
    void* resource = 0;
    // Taken before the preloader is destroyed, so the collection has a reference of its own and
    // outlives it.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/level.collectionc", &resource));
    EXPECT_NE(nullptr, Find((HCollection)resource, "/level/b"));
    tnResource::DestroyPreloader(preloader);
    // One reference, from the instance /level/a: what the preloader held for the hinted prototypes
    // has been given back.
    EXPECT_EQ(1u, Refs("/ab.goc"));
    tnResource::Release(m_Factory, resource);
}
