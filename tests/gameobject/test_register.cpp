// The register: component type registration, limits, update order and the
// descriptor road.
#include "gameobject/gameobject_test_util.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Makes a distinct, non-null address for each number, such as 0x1040 for 1. Nothing lives
    // there, so it works just as long as the register compares these pointers and does not follow
    // them.
    tnResource::ResourceType* FakeResourceType(uintptr_t n)
    {
        return (tnResource::ResourceType*)(0x1000 + n * 64);
    }

    // Fills in the resource type and the name and leaves the rest at its defaults. The name is
    // kept as a pointer, so the text has to outlive the type.
    ComponentType PlainType(uintptr_t n, const char* name)
    {
        ComponentType type;
        type.m_ResourceType = FakeResourceType(n);
        type.m_Name = name;
        return type;
    }

    void IterNoChildren(SceneNodeIterator*, SceneNode*)
    {
    }

    void IterNoProperties(SceneNodePropertyIterator*, SceneNode*)
    {
    }
}

TEST(Register, NewRegisterDefaults)
{
    HRegister regist = NewRegister();
    ASSERT_NE(nullptr, regist);
    EXPECT_EQ(1024u, GetCollectionDefaultCapacity(regist));
    EXPECT_EQ(16u, GetInputStackDefaultCapacity(regist));
    EXPECT_EQ(0u, regist->m_ComponentTypeCount);
    // The input stack takes a value far above the limit that applies to the collection capacity in
    // the next test.
    SetInputStackDefaultCapacity(regist, 100000);
    EXPECT_EQ(100000u, GetInputStackDefaultCapacity(regist));
    DeleteRegister(regist);
}

TEST(Register, CollectionDefaultCapacityLimit)
{
    HRegister regist = NewRegister();
    struct Case { uint32_t count; Result expected; uint32_t stored; };
    // The cases build on each other. The two refused values must leave the 32765 stored by the
    // first, and the last case shows that a refusal does not block a later valid value.
    const Case cases[] = {
        { 32765, RESULT_OK, 32765 },
        { 32766, RESULT_INVALID_OPERATION, 32765 },
        { 0xffffffff, RESULT_INVALID_OPERATION, 32765 },
        { 1, RESULT_OK, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(c.expected, SetCollectionDefaultCapacity(regist, c.count));
        EXPECT_EQ(c.stored, GetCollectionDefaultCapacity(regist));
    }
    DeleteRegister(regist);
}

TEST(Register, At255TypesTheNextIsRefused)
{
    HRegister regist = NewRegister();
    for (uintptr_t i = 0; i < MAX_COMPONENT_TYPES; ++i)
    {
        // The types share one name, which is allowed, since the resource type is what tells them
        // apart.
        ComponentType type = PlainType(i, "t");
        ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &type)) << i;
    }
    // Number 1000 lies outside the registered 0 to 254, so the refusal is due to the full register
    // and not to a duplicate.
    ComponentType extra = PlainType(1000, "extra");
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, RegisterComponentType(regist, &extra));
    // Checks the numeric value of the result as well as its name, so reordering the enum would be
    // noticed.
    EXPECT_EQ(-1, (int)RegisterComponentType(regist, &extra));
    EXPECT_EQ(255u, regist->m_ComponentTypeCount);
    EXPECT_EQ(nullptr, FindComponentType(regist, FakeResourceType(1000), 0));
    DeleteRegister(regist);
}

TEST(Register, RefusalsLeaveTheRegisterUnchanged)
{
    LogCapture log;
    HRegister regist = NewRegister();
    ComponentType first = PlainType(1, "first");
    ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &first));

    // The name is new but the resource type is taken, and the resource type decides.
    ComponentType same_resource = PlainType(1, "other");
    EXPECT_EQ(RESULT_ALREADY_REGISTERED, RegisterComponentType(regist, &same_resource));

    // An update function without an AddToUpdate function is refused, with a warning that names the
    // type.
    ComponentType update_only = PlainType(2, "updater");
    update_only.m_UpdateFunction = MockUpdate;
    EXPECT_EQ(RESULT_INVALID_OPERATION, RegisterComponentType(regist, &update_only));
    EXPECT_EQ(-7, (int)RegisterComponentType(regist, &update_only));
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Registering an Update function for 'updater' requires the registration of an AddToUpdate function."))
        << log.All();

    EXPECT_EQ(1u, regist->m_ComponentTypeCount);

    // The same type is accepted once the missing callback is set. Had a refused attempt left
    // something behind, this would return ALREADY_REGISTERED.
    update_only.m_AddToUpdateFunction = MockAddToUpdate;
    EXPECT_EQ(RESULT_OK, RegisterComponentType(regist, &update_only));
    DeleteRegister(regist);
}

TEST(Register, RegisteredCopyAndLookup)
{
    HRegister regist = NewRegister();
    ComponentType a = PlainType(1, "a");
    ComponentType b = PlainType(2, "b");
    ComponentTypeSetChildIteratorFunction(&b, IterNoChildren);
    ComponentTypeSetPropertyIteratorFunction(&b, IterNoProperties);
    a.m_NameHash = 12345; // overwritten
    ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &a));
    ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &b));
    // The register holds its own copy, so changing the caller's struct afterwards must not show in
    // the lookup below.
    a.m_Name = "changed after registration";

    // 99 is not a valid index here, so the expected 1 must have been written by the lookup.
    // Passing null instead, as done further down, skips the index.
    uint32_t index = 99;
    ComponentType* found = FindComponentType(regist, FakeResourceType(2), &index);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(1u, index);
    EXPECT_STREQ("b", found->m_Name);
    // The scene-node iterators travel with the copy.
    EXPECT_EQ(&IterNoChildren, found->m_IterChildren);
    EXPECT_EQ(&IterNoProperties, found->m_IterProperties);
    found = FindComponentType(regist, FakeResourceType(1), 0);
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ("a", found->m_Name);
    EXPECT_EQ(tnHashString64("a"), found->m_NameHash);
    EXPECT_EQ(nullptr, FindComponentType(regist, FakeResourceType(3), &index));
    DeleteRegister(regist);
}

TEST(Register, UpdateOrderFollowsPrioritiesAfterSort)
{
    HRegister regist = NewRegister();
    const char* names[] = { "t0", "t1", "t2", "t3" };
    for (uintptr_t i = 0; i < 4; ++i)
    {
        ComponentType type = PlainType(i, names[i]);
        ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &type));
    }
    // Until the first sort, the order is the order of registration.
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(i, regist->m_ComponentTypesOrder[i]);

    EXPECT_EQ(RESULT_RESOURCE_TYPE_NOT_FOUND, SetUpdateOrderPriority(regist, FakeResourceType(77), 1));
    EXPECT_EQ(RESULT_OK, SetUpdateOrderPriority(regist, FakeResourceType(0), 30));
    EXPECT_EQ(RESULT_OK, SetUpdateOrderPriority(regist, FakeResourceType(1), 20));
    EXPECT_EQ(RESULT_OK, SetUpdateOrderPriority(regist, FakeResourceType(2), 40));
    EXPECT_EQ(RESULT_OK, SetUpdateOrderPriority(regist, FakeResourceType(3), 10));
    // Nothing re-sorts by itself.
    EXPECT_EQ(0u, regist->m_ComponentTypesOrder[0]);

    SortComponentTypes(regist);
    // The priorities are 30, 20, 40 and 10 for types 0 to 3. Sorted from low to high they read 10,
    // 20, 30, 40, which puts the types in the order 3, 1, 0, 2.
    const uint16_t expected[] = { 3, 1, 0, 2 };
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], regist->m_ComponentTypesOrder[i]) << i;
    DeleteRegister(regist);
}

namespace
{
    // Counts the calls of both create functions, so the test can show that a stopped walk reached
    // neither.
    int g_CreateTypeCalls = 0;

    // Checks what the type looks like before the create function changes it: instance user data is
    // on by default. The priority 7 is read back from the register later.
    Result CreateTypeOk(const ComponentTypeCreateContext* ctx, ComponentType* type)
    {
        ++g_CreateTypeCalls;
        EXPECT_NE(nullptr, ctx->m_Register);
        EXPECT_TRUE(type->m_InstanceHasUserData);
        ComponentTypeSetPriority(type, 7);
        return RESULT_OK;
    }

    // Turns the default off, so the test can tell that the change reaches the registered copy.
    Result CreateTypeNoUserData(const ComponentTypeCreateContext*, ComponentType* type)
    {
        ++g_CreateTypeCalls;
        ComponentTypeSetHasUserData(type, false);
        return RESULT_OK;
    }

    // The extensions just have to be known to the factory. No resource is loaded, so the callbacks
    // have nothing to do.
    tnResource::Result NoCreate(const tnResource::CreateCallbackParams*) { return tnResource::RESULT_OK; }
    tnResource::Result NoDestroy(const tnResource::DestroyCallbackParams*) { return tnResource::RESULT_OK; }
}

// The descriptor list is process-wide, so the whole road is one test.
TEST(Register, DescriptorsRegisterInReverseOrderAndStopAtAnUnknownName)
{
    LogCapture log;
    tnResource::FactoryParams params;
    params.m_MaxResources = 16;
    TempDir dir;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, dir.Uri().c_str());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "desca", 0, 0, NoCreate, 0, NoDestroy, 0));
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "descb", 0, 0, NoCreate, 0, NoDestroy, 0));
    // The library's own descriptors are in the list too.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "scriptc", 0, 0, NoCreate, 0, NoDestroy, 0));
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "animc", 0, 0, NoCreate, 0, NoDestroy, 0));

    // Static, because the process-wide list still refers to the descriptors after this test
    // returns.
    static ComponentTypeDescriptor desc_a, desc_b;
    RegisterComponentTypeDescriptor(&desc_a, "desca", CreateTypeOk);
    EXPECT_TRUE(log.Contains("DEBUG:GAMEOBJECT: Registered component type descriptor desca")) << log.All();
    RegisterComponentTypeDescriptor(&desc_b, "descb", CreateTypeNoUserData);

    ComponentTypeCreateContext ctx;
    ctx.m_Config = 0;
    ctx.m_Factory = factory;
    ctx.m_Register = NewRegister();
    ctx.m_Script = 0;
    ctx.m_Contexts.SetCapacity(3, 8);

    EXPECT_EQ(RESULT_OK, RegisterComponentTypes(&ctx));
    // At least two and not exactly two, since the library's own descriptors may follow. The two
    // added here are the newest and so come first, at index 0 and 1.
    ASSERT_LE(2u, ctx.m_Register->m_ComponentTypeCount);
    // Registered later, registered first.
    EXPECT_STREQ("descb", ctx.m_Register->m_ComponentTypes[0].m_Name);
    EXPECT_FALSE(ctx.m_Register->m_ComponentTypes[0].m_InstanceHasUserData);
    EXPECT_STREQ("desca", ctx.m_Register->m_ComponentTypes[1].m_Name);
    EXPECT_TRUE(ctx.m_Register->m_ComponentTypes[1].m_InstanceHasUserData);
    EXPECT_EQ(7, ctx.m_Register->m_ComponentTypes[1].m_UpdateOrderPrio);
    EXPECT_EQ(tnHashString64("desca"), ctx.m_Register->m_ComponentTypes[1].m_NameHash);

    // A second pass finds both already there.
    EXPECT_EQ(RESULT_ALREADY_REGISTERED, RegisterComponentTypes(&ctx));
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Component type 'descb' already added!")) << log.All();

    // An unknown extension at the head stops the walk before the others.
    static ComponentTypeDescriptor desc_unknown;
    // This descriptor stays at the head of the list, and from here on a walk in this process stops
    // at it. That is why this step comes last.
    RegisterComponentTypeDescriptor(&desc_unknown, "nosuchext", CreateTypeOk);
    HRegister first = ctx.m_Register;
    // A new register and a counter set back to 0 make the checks below exact: nothing was
    // registered and no create function ran. The first register is kept in a variable so it can
    // still be deleted.
    HRegister fresh = NewRegister();
    ctx.m_Register = fresh;
    g_CreateTypeCalls = 0;
    EXPECT_EQ(RESULT_UNKNOWN_ERROR, RegisterComponentTypes(&ctx));
    EXPECT_EQ(0u, fresh->m_ComponentTypeCount);
    EXPECT_EQ(0, g_CreateTypeCalls);
    EXPECT_TRUE(log.Contains("WARNING:GAMEOBJECT: Unable to get resource type for 'nosuchext': UNKNOWN_RESOURCE_TYPE")) << log.All();

    // The registered types point at resource types of the factory, so the registers are deleted
    // before it.
    DeleteRegister(fresh);
    DeleteRegister(first);
    tnResource::DestroyFactory(factory);
}

TEST(RegisterDeathTest, NullRegisterIsAProgrammingError)
{
    // A null register is a broken precondition and stops the program through an assertion. It is
    // not reported as a Result, so callers cannot handle it as an ordinary error.
    EXPECT_DEATH(SetCollectionDefaultCapacity(0, 1), "regist != 0");
    EXPECT_DEATH(NewCollection("x", 0, 0, 1), "regist != 0");
}
