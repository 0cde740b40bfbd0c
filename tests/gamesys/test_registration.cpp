// Registration of the game-system resource types and of component types from
// a table: order, stop rules, messages and what stays registered.
#include "gamesys/gamesys_test_util.h"

#include <string>

#include "common/log_capture.h"
#include "gameobject/gameobject.h"

namespace
{
    // Fixture whose base SetUp has already registered the resource type table on m_Factory, so the
    // tests start with every row taken.
    class RegistrationTest : public tnTest::GameSysTest
    {
    protected:
        // Registration only hands the input context on.
        void SetUp() override
        {
            // Set before the base SetUp runs, because that is where the registration reads it. The
            // pointer is really the address of an int: it can be compared, but must not be used as
            // an input context.
            m_InputContext = (tnInput::Context*)&m_InputToken;
            tnTest::GameSysTest::SetUp();
        }

        // Gives the input context a distinct non-null address that lasts as long as the fixture.
        int m_InputToken = 0;

        // Tells by the lookup's result alone; the type found is dropped.
        bool IsRegistered(const char* extension)
        {
            tnResource::ResourceType* type = 0;
            return tnResource::FindTypeByExtension(m_Factory, extension, &type) == tnResource::RESULT_OK;
        }
    };

    // Callbacks for made-up rows. The tests register such rows but load no resource through them,
    // so the bodies have nothing to do.
    tnResource::Result DummyCreate(const tnResource::CreateCallbackParams*) { return tnResource::RESULT_OK; }
    tnResource::Result DummyDestroy(const tnResource::DestroyCallbackParams*) { return tnResource::RESULT_OK; }

    tnGameObject::UpdateResult DummyUpdate(const tnGameObject::ComponentsUpdateParams*, tnGameObject::ComponentsUpdateResult*)
    {
        return tnGameObject::UPDATE_RESULT_OK;
    }

    // Setup function for a component row: it sets an update function but no AddToUpdate, a
    // combination the register refuses.
    void SetUpdateOnly(tnGameObject::ComponentType* type)
    {
        type->m_UpdateFunction = DummyUpdate;
    }
}

TEST_F(RegistrationTest, EveryRowIsRegisteredWithItsContext)
{
    // Walks the same table the registration used, so a new row is checked without a change here. A
    // new kind of context, however, needs its own branch below, or the row is expected to have a
    // null context.
    for (uint32_t i = 0; i < tnGameSystem::RESOURCE_TYPE_ROW_COUNT; ++i)
    {
        const tnGameSystem::ResourceTypeRow& row = tnGameSystem::RESOURCE_TYPE_ROWS[i];
        SCOPED_TRACE(row.m_Extension);
        tnResource::ResourceType* type = 0;
        // An ASSERT, because type is dereferenced right after it.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, row.m_Extension, &type));
        EXPECT_EQ(row.m_Create, type->m_CreateFunction);
        EXPECT_EQ(row.m_PostCreate, type->m_PostCreateFunction);
        // Stays null for a row that matches no branch, so a row without a context must have been
        // registered with a null one.
        void* expected = 0;
        if (row.m_Context == tnGameSystem::RESOURCE_CONTEXT_GRAPHICS)
            expected = m_Graphics;
        else if (row.m_Context == tnGameSystem::RESOURCE_CONTEXT_RENDER)
            expected = m_Render;
        else if (row.m_Context == tnGameSystem::RESOURCE_CONTEXT_GUI)
            expected = &m_GuiContext;
        else if (row.m_Context == tnGameSystem::RESOURCE_CONTEXT_COLLISION_OBJECT)
            expected = &m_CollisionObjectContext;
        else if (row.m_Context == tnGameSystem::RESOURCE_CONTEXT_INPUT)
            expected = m_InputContext;
        EXPECT_EQ(expected, type->m_Context);
    }
    // Only textures have a post-create.
    for (uint32_t i = 0; i < tnGameSystem::RESOURCE_TYPE_ROW_COUNT; ++i)
        EXPECT_EQ(std::string("texturec") == tnGameSystem::RESOURCE_TYPE_ROWS[i].m_Extension,
                  tnGameSystem::RESOURCE_TYPE_ROWS[i].m_PostCreate != 0);
}

TEST_F(RegistrationTest, StaticallyDeclaredTypesAreNotRegisteredHere)
{
    // The fixture has registered the whole table by now, so finding one of these would mean that a
    // row for it had slipped in.
    for (const char* extension : {"goc", "collectionc", "scriptc", "luac", "animc", "animationsetc", "spinemodelc"})
        EXPECT_FALSE(IsRegistered(extension)) << extension;
}

TEST_F(RegistrationTest, ASecondRegistrationFailsAtTheFirstRowAndRegistersNothingNew)
{
    tnTest::LogCapture log;
    // The fixture's SetUp made the first registration. The null input context has no bearing on
    // the result, as the very first row is already refused.
    EXPECT_EQ(tnResource::RESULT_ALREADY_REGISTERED, tnGameSystem::RegisterResourceTypes(m_Factory, m_Render, &m_GuiContext, 0, &m_CollisionObjectContext));
    const std::string first = tnGameSystem::RESOURCE_TYPE_ROWS[0].m_Extension;
    // Exactly one such line, with the first row's extension and the result's name without its
    // RESULT_ prefix.
    EXPECT_EQ(1u, log.CountLine("FATAL:GAMESYS: Unable to register resource type: " + first + " (ALREADY_REGISTERED)")) << log.All();

    // A table whose first row is taken stops before the rows after it.
    const tnGameSystem::ResourceTypeRow rows[] = {
        tnGameSystem::RESOURCE_TYPE_ROWS[0],
        {"freshc", tnGameSystem::RESOURCE_CONTEXT_NONE, 0, DummyCreate, 0, DummyDestroy, 0},
    };
    // One slot for each context kind, all null; the array is indexed by the row's context value,
    // so it needs the full count.
    void* contexts[tnGameSystem::RESOURCE_CONTEXT_COUNT] = {};
    EXPECT_EQ(tnResource::RESULT_ALREADY_REGISTERED, tnGameSystem::RegisterResourceTypeRows(m_Factory, rows, 2, contexts));
    // freshc is free and would register by itself, so its absence shows that the loop ended at the
    // taken row.
    EXPECT_FALSE(IsRegistered("freshc"));
}

TEST_F(RegistrationTest, ARefusedRowKeepsTheRowsBeforeIt)
{
    // The middle row is the bad one: its extension contains a dot. A good row on either side shows
    // what is kept and what is not reached.
    const tnGameSystem::ResourceTypeRow rows[] = {
        {"firstc", tnGameSystem::RESOURCE_CONTEXT_NONE, 0, DummyCreate, 0, DummyDestroy, 0},
        {"no.dotc", tnGameSystem::RESOURCE_CONTEXT_NONE, 0, DummyCreate, 0, DummyDestroy, 0},
        {"thirdc", tnGameSystem::RESOURCE_CONTEXT_NONE, 0, DummyCreate, 0, DummyDestroy, 0},
    };
    void* contexts[tnGameSystem::RESOURCE_CONTEXT_COUNT] = {};
    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_INVAL, tnGameSystem::RegisterResourceTypeRows(m_Factory, rows, 3, contexts));
    EXPECT_EQ(1u, log.Count("Unable to register resource type: no.dotc (INVAL)"));
    // There is no rollback: a caller that gets an error still has the earlier rows registered.
    EXPECT_TRUE(IsRegistered("firstc"));
    EXPECT_FALSE(IsRegistered("thirdc"));
}

TEST_F(RegistrationTest, FilesOfTypesNotYetBuiltAreUnknown)
{
    tnTest::LogCapture log;
    // The type is taken from the path's extension, and the answer is an unknown type rather than a
    // missing file.
    EXPECT_EQ(tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, TryGet("/hero.nosuchc"));
    EXPECT_EQ(1u, log.CountLine("ERROR:RESOURCE: Unknown resource type: nosuchc")) << log.All();
}

TEST_F(RegistrationTest, ComponentRowsStopAtAMissingResourceType)
{
    tnGameObject::HRegister regist = tnGameObject::NewRegister();
    // The columns are extension, update priority, instance user data, reads transforms, context
    // kind and setup function. The third row names a resource type the factory doesn't have, while
    // fontc after it is a valid one.
    const tnGameSystem::ComponentTypeRow rows[] = {
        {"camerac", 500, true, true, tnGameSystem::COMPONENT_CONTEXT_RENDER, 0},
        {"lightc", 1000, true, false, tnGameSystem::COMPONENT_CONTEXT_SOUND, 0},
        {"nosuchc", 600, true, false, tnGameSystem::COMPONENT_CONTEXT_NONE, 0},
        {"fontc", 700, true, false, tnGameSystem::COMPONENT_CONTEXT_NONE, 0},
    };
    tnGameSystem::SoundContext sound;
    // Indexed by the row's context kind. The slots the rows don't use stay null.
    void* contexts[tnGameSystem::COMPONENT_CONTEXT_COUNT] = {};
    contexts[tnGameSystem::COMPONENT_CONTEXT_RENDER] = m_Render;
    contexts[tnGameSystem::COMPONENT_CONTEXT_SOUND] = &sound;
    tnTest::LogCapture log;
    // A missing resource type comes back as the general RESULT_UNKNOWN_ERROR; the resource
    // system's own result appears just in the warning, as a number.
    EXPECT_EQ(tnGameObject::RESULT_UNKNOWN_ERROR, tnGameSystem::RegisterComponentTypeRows(m_Factory, regist, rows, 4, contexts));
    EXPECT_EQ(1u, log.CountLine("WARNING:GAMESYS: Unable to get resource type for 'nosuchc' (-7)")) << log.All();

    // What the register should hold afterwards. For fontc the other values are not compared, since
    // the loop moves on when no type is found.
    struct Expected { const char* m_Extension; bool m_Registered; uint16_t m_Priority; bool m_Transforms; void* m_Context; };
    const Expected expected[] = {
        {"camerac", true, 500, true, m_Render},
        {"lightc", true, 1000, false, &sound},
        {"fontc", false, 0, false, 0},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.m_Extension);
        tnResource::ResourceType* resource_type = 0;
        // Has to succeed for fontc as well: its resource type exists, so a missing component type
        // can only come from the early stop.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, e.m_Extension, &resource_type));
        tnGameObject::ComponentType* type = tnGameObject::FindComponentType(regist, resource_type, 0);
        // Once this holds, a null type means the row was expected to be absent, and skipping the
        // remaining checks is right.
        ASSERT_EQ(e.m_Registered, type != 0);
        if (!type)
            continue;
        EXPECT_STREQ(e.m_Extension, type->m_Name);
        EXPECT_EQ(e.m_Priority, type->m_UpdateOrderPrio);
        EXPECT_EQ(1u, type->m_InstanceHasUserData);
        EXPECT_EQ(e.m_Transforms ? 1u : 0u, type->m_ReadsTransforms);
        EXPECT_EQ(e.m_Context, type->m_Context);
    }
    tnGameObject::DeleteRegister(regist);
}

TEST_F(RegistrationTest, ARefusedComponentTypeAnswersTheRegistersResult)
{
    tnGameObject::HRegister regist = tnGameObject::NewRegister();
    // lightc is refused by the register itself, not for its resource type, with camerac accepted
    // before it and fontc left behind it.
    const tnGameSystem::ComponentTypeRow rows[] = {
        {"camerac", 500, true, true, tnGameSystem::COMPONENT_CONTEXT_NONE, 0},
        {"lightc", 1000, true, true, tnGameSystem::COMPONENT_CONTEXT_NONE, SetUpdateOnly}, // Update without AddToUpdate
        {"fontc", 1100, true, true, tnGameSystem::COMPONENT_CONTEXT_NONE, 0},
    };
    void* contexts[tnGameSystem::COMPONENT_CONTEXT_COUNT] = {};
    // The register's own result is passed through here, unlike the general error given for a
    // missing resource type. With camerac kept from this call, the next one, cut to a single row,
    // meets a type that is already taken.
    EXPECT_EQ(tnGameObject::RESULT_INVALID_OPERATION, tnGameSystem::RegisterComponentTypeRows(m_Factory, regist, rows, 3, contexts));
    // A second type of a resource type already taken is refused as well.
    EXPECT_EQ(tnGameObject::RESULT_ALREADY_REGISTERED, tnGameSystem::RegisterComponentTypeRows(m_Factory, regist, rows, 1, contexts));
    tnResource::ResourceType* font = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "fontc", &font));
    // The lookup of the resource type succeeded just above, so null means that the fontc row was
    // not reached.
    EXPECT_EQ(nullptr, tnGameObject::FindComponentType(regist, font, 0));
    tnGameObject::DeleteRegister(regist);
}

TEST_F(RegistrationTest, TheBuiltInComponentTableRegisters)
{
    tnGameObject::HRegister regist = tnGameObject::NewRegister();
    // Default-made contexts are enough, as registering starts no component. They stay in scope
    // until the register, whose types hold pointers to contexts, has been deleted.
    tnGameSystem::ParticleFXContext particlefx;
    tnGameSystem::SpriteContext sprite;
    tnGameSystem::CollectionProxyContext proxy;
    tnGameSystem::FactoryContext factory;
    tnGameSystem::CollectionFactoryContext collection_factory;
    tnGameSystem::ModelContext model;
    tnGameSystem::MeshContext mesh;
    tnGameSystem::LabelContext label;
    tnGameSystem::TileGridContext tile_grid;
    tnGameSystem::SoundContext sound;
    // RESULT_OK also shows that each row's resource type is known to the factory, because a
    // missing one would end the call with an error.
    EXPECT_EQ(tnGameObject::RESULT_OK,
              tnGameSystem::RegisterComponentTypes(m_Factory, regist, m_Render, &m_CollisionObjectContext, &particlefx, &m_GuiContext, &sprite,
                                                   &proxy, &factory, &collection_factory, &model, &mesh, &label, &tile_grid, &sound));
    tnGameObject::DeleteRegister(regist);
}
