// The sprite, tile map and label rows of the component-type table: priority,
// flags and the callbacks each type sets.
#include "gamesys/visual_test_util.h"

#include "gameobject/gameobject_private.h"

namespace
{
    using namespace tnGameObject;

    // Looks up the registered component types by resource extension and checks them as data,
    // without spawning any objects. The base fixture's SetUp has already registered the types and
    // sorted them, which the order test relies on. One test compares each row's fields and
    // callbacks, the other reads the sorted run order.
    class VisualTypesTest : public tnTest::VisualComponentTest
    {
    protected:
        // Goes from extension to resource type and from there to the component type registered for
        // it; index may be left null.
        ComponentType* Type(const char* extension, uint32_t* index = 0)
        {
            tnResource::ResourceType* resource_type = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &resource_type));
            return FindComponentType(m_Register, resource_type, index);
        }
    };

    TEST_F(VisualTypesTest, EachTypeHasItsPriorityFlagsAndCallbacks)
    {
        struct Case { const char* extension; uint16_t priority; bool get; bool iter_properties; };
        // Only the label sets a get function, and only the sprite can iterate its properties.
        const Case cases[] = {{"spritec", 1100, false, true}, {"tilemapc", 1200, false, false}, {"labelc", 1400, true, false}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.extension);
            ComponentType* type = Type(c.extension);
            ASSERT_NE(nullptr, type);
            EXPECT_STREQ(c.extension, type->m_Name);
            EXPECT_EQ(c.priority, type->m_UpdateOrderPrio);
            EXPECT_TRUE(type->m_InstanceHasUserData);
            EXPECT_TRUE(type->m_ReadsTransforms);
            EXPECT_NE(nullptr, (void*)type->m_Context);
            // Cast to void pointers so that callbacks with different signatures fit in one list.
            for (void* callback : {(void*)type->m_NewWorldFunction, (void*)type->m_DeleteWorldFunction, (void*)type->m_CreateFunction,
                                   (void*)type->m_DestroyFunction, (void*)type->m_AddToUpdateFunction, (void*)type->m_UpdateFunction,
                                   (void*)type->m_RenderFunction, (void*)type->m_OnMessageFunction, (void*)type->m_OnReloadFunction,
                                   (void*)type->m_GetPropertyFunction, (void*)type->m_SetPropertyFunction})
                EXPECT_NE(nullptr, callback);
            // These must stay null, so giving one of the types such a callback later means
            // changing this list.
            for (void* callback : {(void*)type->m_InitFunction, (void*)type->m_FinalFunction, (void*)type->m_PostUpdateFunction,
                                   (void*)type->m_OnInputFunction, (void*)type->m_SetPropertiesFunction, (void*)type->m_IterChildren})
                EXPECT_EQ(nullptr, callback);
            EXPECT_EQ(c.get, type->m_GetFunction != 0);
            EXPECT_EQ(c.iter_properties, type->m_IterProperties != 0);
        }
        // The type keeps the address of the fixture's own context rather than of a copy.
        EXPECT_EQ(&m_SpriteContext, Type("spritec")->m_Context);
        EXPECT_EQ(&m_TileGridContext, Type("tilemapc")->m_Context);
        EXPECT_EQ(&m_LabelContext, Type("labelc")->m_Context);
    }

    TEST_F(VisualTypesTest, SortedTheyRunSpriteTileMapLabelAfterTheScripts)
    {
        std::vector<std::string> order;
        // The order array maps a position in the run to an index in the type table, so order lists
        // the names as they run.
        for (uint32_t i = 0; i < m_Register->m_ComponentTypeCount; ++i)
            order.push_back(m_Register->m_ComponentTypes[m_Register->m_ComponentTypesOrder[i]].m_Name);
        // A name that is absent yields order.size(), one past the last position.
        const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
        EXPECT_LT(at("scriptc"), at("spritec"));
        EXPECT_LT(at("spritec"), at("tilemapc"));
        EXPECT_LT(at("tilemapc"), at("labelc"));
        // Proves that labelc was found, and through the chain of comparisons above that the other
        // three were as well.
        EXPECT_LT(at("labelc"), (long)order.size());
    }
}
