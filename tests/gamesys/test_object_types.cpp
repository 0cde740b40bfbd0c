// The camera, light, factory, collection-factory and collection-proxy rows of
// the component-type table, and the layouts of the messages those components
// read and post.
#include "gamesys/object_test_util.h"

#include <algorithm>

#include "gamesys/camera_tdf.h"
#include "tdf/tdf.h"

namespace
{
    using namespace tnGameObject;

    // Adds a lookup from file extension to component type, going through the factory's resource
    // type because the register is searched by that and not by name.
    class ObjectTypesTest : public tnTest::ObjectComponentTest
    {
    protected:
        ComponentType* Type(const char* extension)
        {
            tnResource::ResourceType* resource_type = 0;
            // An EXPECT and not an ASSERT, because a function that returns a value cannot use the
            // fatal form. After a failure resource_type stays null, and the caller has to check
            // the result.
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, extension, &resource_type));
            return FindComponentType(m_Register, resource_type, 0);
        }
    };

    TEST_F(ObjectTypesTest, EachTypeHasItsPriorityFlagsContextAndCallbacks)
    {
        // These values index both names and set below, so the three lists must keep one order: OM
        // is 9, names[9] is "OM" and set[9] is m_OnMessageFunction. A new callback goes into all
        // three.
        enum { NW, DW, CR, DE, FI, AU, UP, RE, PU, OM, OI, OR, IC, CALLBACK_COUNT };
        struct Case { const char* extension; uint16_t priority; bool transforms; void* context; const char* callbacks; };
        // Letters: the callbacks in the order above that the type sets.
        const Case cases[] = {
            {"collectionproxyc", 100, false, &m_CollectionProxyContext, "NW DW CR DE FI AU UP RE PU OM OI IC"},
            {"camerac", 500, true, m_Render, "NW DW CR DE AU UP OM OR"},
            {"factoryc", 900, false, &m_FactoryContext, "NW DW CR DE AU UP OM"},
            {"collectionfactoryc", 950, false, &m_CollectionFactoryContext, "NW DW CR DE AU UP"},
            {"lightc", 1000, true, m_Render, "NW DW CR DE AU UP OM"},
        };
        const char* const names[CALLBACK_COUNT] = {"NW", "DW", "CR", "DE", "FI", "AU", "UP", "RE", "PU", "OM", "OI", "OR", "IC"};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.extension);
            ComponentType* type = Type(c.extension);
            ASSERT_NE(nullptr, type);
            // The component type carries the extension of the compiled file, with its final c.
            EXPECT_STREQ(c.extension, type->m_Name);
            EXPECT_EQ(c.priority, type->m_UpdateOrderPrio);
            EXPECT_TRUE(type->m_InstanceHasUserData);
            EXPECT_EQ(c.transforms, (bool)type->m_ReadsTransforms);
            EXPECT_EQ(c.context, type->m_Context);
            // The callbacks have different signatures, so they are cast to plain pointers to fit
            // one array; they are tested for null and not called.
            const void* set[CALLBACK_COUNT] = {
                (void*)type->m_NewWorldFunction, (void*)type->m_DeleteWorldFunction, (void*)type->m_CreateFunction,
                (void*)type->m_DestroyFunction, (void*)type->m_FinalFunction, (void*)type->m_AddToUpdateFunction,
                (void*)type->m_UpdateFunction, (void*)type->m_RenderFunction, (void*)type->m_PostUpdateFunction,
                (void*)type->m_OnMessageFunction, (void*)type->m_OnInputFunction, (void*)type->m_OnReloadFunction,
                (void*)type->m_IterChildren};
            // Builds the same text as the table's last column, with a space before all but the
            // first entry. For lightc the set pointers give "NW DW CR DE AU UP OM". An extra
            // callback fails the comparison just as a missing one does.
            std::string actual;
            for (int i = 0; i < CALLBACK_COUNT; ++i)
            {
                if (set[i])
                    actual += std::string(actual.empty() ? "" : " ") + names[i];
            }
            EXPECT_EQ(c.callbacks, actual);
            // The callbacks that have no letter must be null for all five types; setting one of
            // them means extending the letters too.
            for (void* callback : {(void*)type->m_InitFunction, (void*)type->m_GetFunction, (void*)type->m_SetPropertiesFunction,
                                   (void*)type->m_GetPropertyFunction, (void*)type->m_SetPropertyFunction, (void*)type->m_IterProperties})
                EXPECT_EQ(nullptr, callback);
        }
    }

    TEST_F(ObjectTypesTest, TheProxyRunsFirstAndTheFactoriesAndLightsInTheirPlaces)
    {
        // m_ComponentTypesOrder holds indices into m_ComponentTypes, so this list has the names in
        // update order and not in order of registration.
        std::vector<std::string> order;
        for (uint32_t i = 0; i < m_Register->m_ComponentTypeCount; ++i)
            order.push_back(m_Register->m_ComponentTypes[m_Register->m_ComponentTypesOrder[i]].m_Name);
        // Gives the position of a name in that order; a name that is not there gives order.size().
        const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
        EXPECT_EQ(0, at("collectionproxyc"));
        // The comparisons form a chain, so neighbours are enough. They agree with the priorities
        // of the test above, where a lower number runs earlier: 500, 900, 950, 1000.
        EXPECT_LT(at("scriptc"), at("camerac"));
        EXPECT_LT(at("camerac"), at("factoryc"));
        EXPECT_LT(at("factoryc"), at("collectionfactoryc"));
        EXPECT_LT(at("collectionfactoryc"), at("lightc"));
        EXPECT_LT(at("lightc"), at("spritec"));
    }

    // Offsets of the fields, in field-number order, and the structure's size.
    struct Layout
    {
        const char*               name;
        const tnTDF::MessageDesc* desc;
        uint32_t                  size;
        // Entry i belongs to field number i + 1.
        std::vector<uint32_t>     offsets;
    };

    // A failed ASSERT leaves this function and not the test, so the remaining layouts are still
    // checked.
    void ExpectLayout(const Layout& layout)
    {
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(layout.desc, tnTDF::FindDescriptorByHash(tnHashString64(layout.name)));
        EXPECT_EQ(layout.size, layout.desc->m_Size);
        // The counts must agree first, because the loop runs over the expected offsets and would
        // miss an additional field.
        ASSERT_EQ(layout.offsets.size(), (size_t)layout.desc->m_FieldCount);
        for (uint32_t i = 0; i < layout.offsets.size(); ++i)
        {
            const tnTDF::FieldDesc* field = tnTDF::FindFieldByNumber(layout.desc, i + 1, 0);
            ASSERT_NE(nullptr, field) << "field " << i + 1;
            EXPECT_EQ(layout.offsets[i], field->m_Offset) << field->m_Name;
        }
    }

    // In create, field 4 is a float at 40 and ends at 44, so the next field moves up to 48. Field
    // 6 is a 4-byte number at 64 and ends at 68, which the 16-byte alignment rounds up to a size
    // of 80.
    TEST_F(ObjectTypesTest, MessagesAreRegisteredWithTheirLayouts)
    {
        using namespace tnGameSystemTDF;
        tnTDF::BuildDescriptorRegistry();
        // Vector-math values lie on 16-byte boundaries.
        const Layout layouts[] = {
            {"create", Create::m_TDFDescriptor, 80, {0, 16, 32, 40, 48, 64}},
            {"set_view_projection", SetViewProjection::m_TDFDescriptor, 144, {0, 16, 80}},
            {"set_light", SetLight::m_TDFDescriptor, 96, {0, 16, 32}},
            {"light_desc", LightDesc::m_TDFDescriptor, 64, {0, 8, 12, 16, 32, 36, 40, 44, 48}},
            {"set_time_step", SetTimeStep::m_TDFDescriptor, 8, {0, 4}},
            {"factory_desc", FactoryDesc::m_TDFDescriptor, 16, {0, 8}},
            {"collection_factory_desc", CollectionFactoryDesc::m_TDFDescriptor, 16, {0, 8}},
            {"collection_proxy_desc", CollectionProxyDesc::m_TDFDescriptor, 16, {0, 8}},
            {"camera_desc", CameraDesc::m_TDFDescriptor, 20, {0, 4, 8, 12, 16}},
            {"set_camera", SetCamera::m_TDFDescriptor, 16, {0, 4, 8, 12}},
        };
        for (const Layout& layout : layouts)
            ExpectLayout(layout);
        // Defaults: no id, scale 1, no scale3, no number; factories load at load time.
        const tnTDF::FieldDesc* index = tnTDF::FindFieldByNumber(Create::m_TDFDescriptor, 6, 0);
        ASSERT_NE(nullptr, index);
        // Both the field and its default are asserted, since the next line reads through the
        // pointer.
        ASSERT_NE(nullptr, index->m_DefaultValue);
        EXPECT_EQ(0xffffffffu, *(const uint32_t*)index->m_DefaultValue);
        EXPECT_EQ(1.0f, *(const float*)tnTDF::FindFieldByNumber(Create::m_TDFDescriptor, 4, 0)->m_DefaultValue);
        // The numbers are pinned because a reordered enumeration would change what a stored or
        // sent value means.
        EXPECT_EQ(0, TIME_STEP_MODE_CONTINUOUS);
        EXPECT_EQ(1, TIME_STEP_MODE_DISCRETE);
    }
}
