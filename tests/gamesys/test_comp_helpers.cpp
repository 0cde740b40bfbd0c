// The render components' shared helpers: the constant store, material
// constants, vector and resource properties and the message error line.
#include <gtest/gtest.h>

#include <string>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "gamesys/components/comp_helpers.h"
#include "graphics/graphics_test_util.h"
#include "render/render_gl_util.h"
#include "tlib/core/hash.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnVMath::Vector3;
    using tnVMath::Vector4;

    // Runs the helpers against real collaborators: a render context and material for the constant
    // tests, a resource factory over files on disk, and message sockets. In the material tests,
    // values pass through SetMaterialConstant and GetMaterialConstant to the callbacks SetConstant
    // and GetConstant, which keep them in a Component's own store, and that store takes precedence
    // over the material's values on a read. The store and vector tests need no fixture and call
    // the helpers directly. Each fixture acquires its objects in SetUp and gives them back in
    // TearDown, dependents before what they depend on.
    const char* const CONSTANTS_FP =
        "#version 140\n"
        "uniform vec4 tint;\n"
        "uniform vec4 glow;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = tint + glow; }\n";

    // What a render component keeps for its constants.
    struct Component
    {
        // Null until SetConstant receives the first value; owned here from then on.
        RenderConstants*    m_Constants = 0;
        // Borrowed from the fixture's GLMaterial, so the destructor leaves it alone.
        tnRender::Material* m_Material = 0;
        // Counts calls to SetConstant, which lets a test prove that a refused value never reached
        // the component.
        int                 m_Marked = 0;

        // Null is accepted here, so a component that never received a value needs no check.
        ~Component() { DeleteRenderConstants(m_Constants); }
    };

    // Getter callback. It answers false both when there is no store yet and when the store lacks
    // the name; in either case GetMaterialConstant falls back to the material's value.
    bool GetConstant(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        Component* c = (Component*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    // Setter callback. A null element_index means that value replaces the whole constant;
    // otherwise it points to the index of the one element to change, 1 for y.
    void SetConstant(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        Component* c = (Component*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        // The material goes along because a constant new to the store takes its location and its
        // other elements from it.
        SetRenderConstant(c->m_Constants, c->m_Material, name_hash, element_index, value);
        c->m_Marked++;
    }

    // Uses EXPECT rather than ASSERT, so one run reports every element that differs, each with its
    // index.
    void ExpectVector(const Vector4& expected, const Vector4& actual)
    {
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(expected[i], actual[i]) << "element " << i;
    }

    class MaterialConstantTest : public tnGraphicsTest::GraphicsTest
    {
    protected:
        void SetUp() override
        {
            tnGraphicsTest::GraphicsTest::SetUp();
            // A fatal failure or a skip in the base SetUp only returns from that function, so it
            // has to be checked here before m_Context is used.
            if (HasFatalFailure() || IsSkipped())
                return;
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = 16;
            m_RenderContext = tnRender::NewRenderContext(m_Context, params);
            // The fragment program adds both uniforms into its output because a shader compiler
            // may drop an unused one, and a lookup by name would then not find it.
            m_Material.reset(new tnTest::GLMaterial(m_RenderContext, tnTest::QUAD_VP, CONSTANTS_FP, {"tile"}));
            // Four different values, so that an element read from the wrong position shows up in
            // the comparisons.
            tnRender::SetMaterialProgramConstant(m_Material->m_Material, tnHashString64("tint"), Vector4(0.1f, 0.2f, 0.3f, 0.4f));
            m_Component.m_Material = m_Material->m_Material;
        }

        void TearDown() override
        {
            // The material was created with the render context, so it goes first; the base class
            // tears down last because the context was built on m_Context.
            m_Material.reset();
            // TearDown also runs after a SetUp that returned early, when no context was created.
            if (m_RenderContext)
                tnRender::DeleteRenderContext(m_RenderContext);
            tnGraphicsTest::GraphicsTest::TearDown();
        }

        // The name is hashed whole, suffix included: "tint.x" is an id of its own and not "tint"
        // plus an index.
        PropertyResult Set(const char* name, const PropertyValue& value)
        {
            return SetMaterialConstant(m_Material->m_Material, tnHashString64(name), value, SetConstant, &m_Component);
        }

        // With use_value_ptr the helper may also hand out a pointer to the stored float, which is
        // possible only when the component holds the constant.
        PropertyResult Get(const char* name, PropertyInfo& info, bool use_value_ptr)
        {
            return GetMaterialConstant(m_Material->m_Material, tnHashString64(name), info, use_value_ptr, GetConstant, &m_Component);
        }

        tnRender::RenderContext*          m_RenderContext = 0;
        // Held by pointer so that TearDown decides when it is freed, ahead of the context.
        std::unique_ptr<tnTest::GLMaterial> m_Material;
        Component                         m_Component;
    };

    TEST_F(MaterialConstantTest, SettingOneElementCreatesTheConstantWithTheMaterialsOtherElements)
    {
        // Only x is given. The stored constant becomes (0.9, 0.2, 0.3, 0.4), with y, z and w
        // copied from the material's tint.
        ASSERT_EQ(PROPERTY_RESULT_OK, Set("tint.x", PropertyValue(0.9f)));
        ASSERT_NE(nullptr, m_Component.m_Constants);
        ASSERT_EQ(1u, GetRenderConstantCount(m_Component.m_Constants));
        tnRender::Constant c;
        GetRenderConstantAt(m_Component.m_Constants, 0, &c);
        EXPECT_EQ(tnHashString64("tint"), c.m_NameHash);
        ExpectVector(Vector4(0.9f, 0.2f, 0.3f, 0.4f), c.m_Value);
        EXPECT_EQ(tnRender::GetMaterialConstantLocation(m_Material->m_Material, tnHashString64("tint")), c.m_Location);
        EXPECT_EQ(1, m_Component.m_Marked);

        // The new value differs from the material's, which the store counts as hashed.
        EXPECT_TRUE(AreRenderConstantsUpdated(m_Component.m_Constants));
        tnHashState32 state;
        tnHashInit32(&state, false);
        // Hashing also records the current values as the hashed ones, which is why the same
        // question answers false afterwards.
        HashRenderConstants(m_Component.m_Constants, &state);
        tnHashFinal32(&state);
        EXPECT_FALSE(AreRenderConstantsUpdated(m_Component.m_Constants));
    }

    TEST_F(MaterialConstantTest, AWholeConstantReadsTheComponentsValueOrTheMaterialsWithoutPointer)
    {
        PropertyInfo info;
        // The component has no store yet, so the material's tint answers. The pointer stays null
        // although one was asked for, since there is no component value to point at.
        ASSERT_EQ(PROPERTY_RESULT_OK, Get("tint", info, true));
        EXPECT_EQ(PROPERTY_TYPE_VECTOR4, info.m_Value.m_Type);
        EXPECT_FLOAT_EQ(0.2f, info.m_Value.m_V4[1]);
        EXPECT_EQ(nullptr, info.m_ValuePtr);
        EXPECT_EQ(tnHashString64("tint.w"), info.m_ElementIds[3]);

        ASSERT_EQ(PROPERTY_RESULT_OK, Get("tint.z", info, true));
        EXPECT_EQ(PROPERTY_TYPE_NUMBER, info.m_Value.m_Type);
        // The property holds numbers in double precision; casting back to float allows a
        // comparison with the float that was set.
        EXPECT_FLOAT_EQ(0.3f, (float)info.m_Value.m_Number);
        EXPECT_EQ(nullptr, info.m_ValuePtr);

        // From here the component's value hides the material's: y reads 2 where it was 0.2 before.
        ASSERT_EQ(PROPERTY_RESULT_OK, Set("tint", PropertyValue(Vector4(1, 2, 3, 4))));
        ASSERT_EQ(PROPERTY_RESULT_OK, Get("tint", info, true));
        EXPECT_FLOAT_EQ(2.0f, info.m_Value.m_V4[1]);
        tnRender::Constant* own = 0;
        ASSERT_TRUE(GetRenderConstant(m_Component.m_Constants, tnHashString64("tint"), &own));
        // The pointer leads into the store itself, to the first float for the whole constant and
        // to the fourth for "tint.w" below.
        EXPECT_EQ(&own->m_Value[0], info.m_ValuePtr);

        ASSERT_EQ(PROPERTY_RESULT_OK, Get("tint.w", info, true));
        EXPECT_FLOAT_EQ(4.0f, (float)info.m_Value.m_Number);
        EXPECT_EQ(&own->m_Value[3], info.m_ValuePtr);
        // The store still holds the constant, but without use_value_ptr no pointer is given.
        ASSERT_EQ(PROPERTY_RESULT_OK, Get("tint.w", info, false));
        EXPECT_EQ(nullptr, info.m_ValuePtr);
    }

    TEST_F(MaterialConstantTest, SetsCheckTheNameAndTheValueType)
    {
        // A quaternion carries four floats like a Vector4, and a whole material constant accepts
        // either type.
        tnGameObject::PropertyValue quat;
        quat.m_Type = PROPERTY_TYPE_QUAT;
        quat.m_V4[0] = 0.0f; quat.m_V4[1] = 0.0f; quat.m_V4[2] = 0.0f; quat.m_V4[3] = 1.0f;
        struct Case { const char* name; PropertyValue value; PropertyResult expected; };
        // The cases run in order on one component. A whole constant wants four floats, an element
        // wants a number, and a name the material lacks is not found whatever the value.
        const Case cases[] = {
            {"tint", PropertyValue(Vector4(1, 1, 1, 1)), PROPERTY_RESULT_OK},
            {"glow", quat, PROPERTY_RESULT_OK},
            {"tint", PropertyValue(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
            {"tint", PropertyValue(Vector3(1, 1, 1)), PROPERTY_RESULT_TYPE_MISMATCH},
            {"tint.y", PropertyValue(Vector4(1, 1, 1, 1)), PROPERTY_RESULT_TYPE_MISMATCH},
            {"tint.y", PropertyValue(0.5f), PROPERTY_RESULT_OK},
            {"missing", PropertyValue(Vector4(1, 1, 1, 1)), PROPERTY_RESULT_NOT_FOUND},
            {"missing.x", PropertyValue(1.0f), PROPERTY_RESULT_NOT_FOUND},
        };
        int accepted = 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.expected, Set(c.name, c.value));
            // The comparison adds 1 or 0, giving 3 for this table: tint, glow and tint.y.
            accepted += c.expected == PROPERTY_RESULT_OK;
        }
        // Equal counts mean the callback ran for the accepted values alone, so the checks come
        // before anything is stored.
        EXPECT_EQ(accepted, m_Component.m_Marked);
        // "tint" and "tint.y" share one constant, so three accepted sets leave two entries.
        EXPECT_EQ(2u, GetRenderConstantCount(m_Component.m_Constants));
    }

    TEST(RenderConstantStoreTest, SixteenConstantsAreKeptAndTheSeventeenthIsRefused)
    {
        // This material has none of the names used below, so constants get no location and no
        // starting values from it.
        tnRender::Material material;
        RenderConstants* store = NewRenderConstants();
        tnTest::LogCapture log;
        // c0 to c15 fill the 16 places; c16 is the one refused.
        for (int i = 0; i < 17; ++i)
        {
            const std::string name = "c" + std::to_string(i);
            SetRenderConstant(store, &material, tnHashString64(name.c_str()), 0, PropertyValue(Vector4((float)i, 0, 0, 1)));
        }
        EXPECT_EQ(16u, GetRenderConstantCount(store));
        EXPECT_EQ(1u, log.Count("WARNING:GAMESYS: Out of component constants (16)"));
        tnRender::Constant* c = 0;
        EXPECT_FALSE(GetRenderConstant(store, tnHashString64("c16"), &c));

        // A name the store holds still takes new values; a new element starts from zero.
        const uint32_t y = 1;
        // c3 was stored as (3, 0, 0, 1), so setting element 1 to 7 gives (3, 7, 0, 1) and keeps
        // the rest.
        SetRenderConstant(store, &material, tnHashString64("c3"), &y, PropertyValue(7.0f));
        ASSERT_TRUE(GetRenderConstant(store, tnHashString64("c3"), &c));
        ExpectVector(Vector4(3, 7, 0, 1), c->m_Value);
        EXPECT_EQ(tnRender::CONSTANT_TYPE_USER, c->m_Type);
        // -1 marks a constant for which the material has no location.
        EXPECT_EQ(-1, c->m_Location);
        // Still one warning: changing a name already held needs no new place, even in a full
        // store.
        EXPECT_EQ(1u, log.Count("Out of component constants"));
        DeleteRenderConstants(store);
    }

    TEST(RenderConstantStoreTest, ClearingMovesTheLastConstantAndItsHashedValue)
    {
        tnRender::Material material;
        RenderConstants* store = NewRenderConstants();
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i)
            SetRenderConstant(store, &material, tnHashString64(names[i]), 0, PropertyValue(Vector4((float)i + 1, 0, 0, 0)));
        tnHashState32 state;
        tnHashInit32(&state, false);
        // Hashing first makes all three recorded values match, so a later report of an update
        // could only come from the removal.
        HashRenderConstants(store, &state);
        tnHashFinal32(&state);

        // An unknown name returns false and removes nothing.
        EXPECT_FALSE(ClearRenderConstant(store, tnHashString64("zz")));
        EXPECT_EQ(3u, GetRenderConstantCount(store));
        // The gap at index 0 is filled by the last entry, so the order a, b, c becomes c, b. An
        // index into the store is therefore not valid across a clear.
        EXPECT_TRUE(ClearRenderConstant(store, tnHashString64("a")));
        ASSERT_EQ(2u, GetRenderConstantCount(store));
        tnRender::Constant c;
        GetRenderConstantAt(store, 0, &c);
        EXPECT_EQ(tnHashString64("c"), c.m_NameHash);
        // The hashed value has to move with its constant. Otherwise c's (3, 0, 0, 0) would be
        // compared with a's (1, 0, 0, 0) and count as an update.
        ExpectVector(c.m_Value, store->m_HashedValues[0]);
        EXPECT_FALSE(AreRenderConstantsUpdated(store));
        DeleteRenderConstants(store);
    }

    TEST(RenderConstantStoreTest, AnEmptyStoreHashesNothingAndReportsNoUpdate)
    {
        RenderConstants* store = NewRenderConstants();
        // Two states start alike and only fed goes through the store; equal results show that an
        // empty store adds nothing.
        tnHashState32 fed, fresh;
        tnHashInit32(&fed, false);
        tnHashInit32(&fresh, false);
        HashRenderConstants(store, &fed);
        EXPECT_EQ(tnHashFinal32(&fresh), tnHashFinal32(&fed));
        EXPECT_FALSE(AreRenderConstantsUpdated(store));
        tnRender::RenderObject ro;
        EnableRenderObjectConstants(&ro, store);
        // Location -1 in the first slot shows that no constant was put on the render object.
        EXPECT_EQ(-1, ro.m_Constants[0].m_Location);
        DeleteRenderConstants(store);
        DeleteRenderConstants(0);
    }

    TEST(VectorPropertyTest, GetsAnswerTheVectorOrOneElement)
    {
        // The second argument becomes the read-only flag, which the getters report and the setters
        // enforce.
        const Vector3PropertyIds scale = MakeVector3PropertyIds("scale", false);
        const Vector4PropertyIds color = MakeVector4PropertyIds("color", true);
        PropertyInfo info;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetVector3Property(info, tnHashString64("scale"), Vector3(1, 2, 3), scale));
        EXPECT_EQ(PROPERTY_TYPE_VECTOR3, info.m_Value.m_Type);
        EXPECT_EQ(tnHashString64("scale.z"), info.m_ElementIds[2]);
        EXPECT_FALSE(info.m_ReadOnly);
        ASSERT_EQ(PROPERTY_RESULT_OK, GetVector3Property(info, tnHashString64("scale.y"), Vector3(1, 2, 3), scale));
        EXPECT_EQ(PROPERTY_TYPE_NUMBER, info.m_Value.m_Type);
        EXPECT_DOUBLE_EQ(2.0, info.m_Value.m_Number);
        // A Vector3 property has ids for x, y and z only, so the hash of "scale.w" matches none of
        // them.
        EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetVector3Property(info, tnHashString64("scale.w"), Vector3(1, 2, 3), scale));

        ASSERT_EQ(PROPERTY_RESULT_OK, GetVector4Property(info, tnHashString64("color.w"), Vector4(1, 2, 3, 4), color));
        EXPECT_DOUBLE_EQ(4.0, info.m_Value.m_Number);
        EXPECT_TRUE(info.m_ReadOnly);
        EXPECT_EQ(nullptr, info.m_ValuePtr);
    }

    TEST(VectorPropertyTest, SetsCheckTypeIdAndReadOnly)
    {
        tnGameObject::PropertyValue quat;
        quat.m_Type = PROPERTY_TYPE_QUAT;
        quat.m_V4[0] = quat.m_V4[1] = quat.m_V4[2] = 0.0f;
        quat.m_V4[3] = 1.0f;
        const Vector3PropertyIds scale = MakeVector3PropertyIds("scale", false);
        const Vector3PropertyIds size = MakeVector3PropertyIds("size", true);
        const Vector4PropertyIds color = MakeVector4PropertyIds("color", false);
        // The last field is the vector expected after the call, starting from (1, 1, 1); for a
        // refused value it must be unchanged.
        struct Case3 { const Vector3PropertyIds* ids; const char* id; PropertyValue value; PropertyResult expected; Vector3 after; };
        const Case3 cases3[] = {
            {&scale, "scale", PropertyValue(Vector3(2, 3, 4)), PROPERTY_RESULT_OK, Vector3(2, 3, 4)},
            {&scale, "scale.x", PropertyValue(5.0f), PROPERTY_RESULT_OK, Vector3(5, 1, 1)},
            {&scale, "scale", PropertyValue(Vector4(2, 3, 4, 5)), PROPERTY_RESULT_TYPE_MISMATCH, Vector3(1, 1, 1)},
            {&scale, "scale.y", PropertyValue(Vector3(2, 3, 4)), PROPERTY_RESULT_TYPE_MISMATCH, Vector3(1, 1, 1)},
            {&scale, "scale.w", PropertyValue(5.0f), PROPERTY_RESULT_NOT_FOUND, Vector3(1, 1, 1)},
            {&size, "size", PropertyValue(Vector3(2, 3, 4)), PROPERTY_RESULT_UNSUPPORTED_OPERATION, Vector3(1, 1, 1)},
            {&size, "size.x", PropertyValue(5.0f), PROPERTY_RESULT_UNSUPPORTED_OPERATION, Vector3(1, 1, 1)},
        };
        for (const Case3& c : cases3)
        {
            SCOPED_TRACE(c.id);
            // A fresh vector for each case keeps an accepted value from leaking into the next one.
            Vector3 v(1, 1, 1);
            EXPECT_EQ(c.expected, SetVector3Property(tnHashString64(c.id), c.value, v, *c.ids));
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(c.after[i], v[i]);
        }

        struct Case4 { const char* id; PropertyValue value; PropertyResult expected; Vector4 after; };
        // Unlike a material constant, a Vector4 property refuses a quaternion.
        const Case4 cases4[] = {
            {"color", PropertyValue(Vector4(2, 3, 4, 5)), PROPERTY_RESULT_OK, Vector4(2, 3, 4, 5)},
            {"color.w", PropertyValue(0.5f), PROPERTY_RESULT_OK, Vector4(1, 1, 1, 0.5f)},
            {"color", PropertyValue(Vector3(2, 3, 4)), PROPERTY_RESULT_TYPE_MISMATCH, Vector4(1, 1, 1, 1)},
            {"color", quat, PROPERTY_RESULT_TYPE_MISMATCH, Vector4(1, 1, 1, 1)},
        };
        for (const Case4& c : cases4)
        {
            SCOPED_TRACE(c.id);
            Vector4 v(1, 1, 1, 1);
            EXPECT_EQ(c.expected, SetVector4Property(tnHashString64(c.id), c.value, v, color));
            ExpectVector(c.after, v);
        }
    }

    // A factory over a temp folder with two types whose resources are plain ints.
    class ResourcePropertyTest : public ::testing::Test
    {
    protected:
        // The resource is just a heap int: its address is all the tests need, and the file's
        // content is never read here.
        static tnResource::Result Create(const tnResource::CreateCallbackParams* params)
        {
            tnResource::SetDescriptorResource(params->m_Resource, new int(0));
            return tnResource::RESULT_OK;
        }

        // Frees the int made by Create, once the last reference is gone or the factory lets go of
        // it.
        static tnResource::Result Destroy(const tnResource::DestroyCallbackParams* params)
        {
            delete (int*)tnResource::GetDescriptorResource(params->m_Resource);
            return tnResource::RESULT_OK;
        }

        void SetUp() override
        {
            // The files have to exist before Get below loads them, and their extensions select the
            // types registered next.
            for (const char* name : {"a.materialc", "b.materialc", "c.texturesetc"})
                m_Dir.Write(name, "x");
            tnResource::FactoryParams params;
            params.m_MaxResources = 16;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            for (const char* ext : {"materialc", "texturesetc"})
                ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, ext, 0, 0, Create, 0, Destroy, 0));
            for (const char* name : {"/a.materialc", "/b.materialc", "/c.texturesetc"})
            {
                void* resource = 0;
                // The fixture keeps one reference to each resource, so reference counts in the
                // tests start at 1.
                ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, name, &resource));
                m_Resources.push_back(resource);
            }
        }

        void TearDown() override
        {
            // Gives back the fixture's own references while the factory still exists; a test must
            // release what it took itself.
            for (void* resource : m_Resources)
                tnResource::Release(m_Factory, resource);
            tnResource::DestroyFactory(m_Factory);
        }

        tnTest::TempDir      m_Dir;
        tnResource::HFactory m_Factory = 0;
        std::vector<void*>   m_Resources; // a, b, c
    };

    TEST_F(ResourcePropertyTest, GetAnswersThePathHash)
    {
        PropertyInfo info;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetResourceProperty(m_Factory, m_Resources[0], info));
        EXPECT_EQ(PROPERTY_TYPE_HASH, info.m_Value.m_Type);
        EXPECT_EQ(tnHashString64("/a.materialc"), info.m_Value.m_Hash);
        // The address of a local was never handed out by the factory, so no path can be found for
        // it.
        int unknown = 0;
        EXPECT_EQ(PROPERTY_RESULT_RESOURCE_NOT_FOUND, GetResourceProperty(m_Factory, &unknown, info));
    }

    TEST_F(ResourcePropertyTest, SetTakesOneReferenceAndGivesTheOldOneBack)
    {
        const tnHash64 materialc = tnHashString64("materialc");
        // An empty slot has no old resource to give back, so the first set only takes a reference.
        void* slot = 0;
        ASSERT_EQ(PROPERTY_RESULT_OK, SetResourceProperty(m_Factory, PropertyValue(tnHashString64("/a.materialc")), materialc, &slot));
        EXPECT_EQ(m_Resources[0], slot);
        // One reference from the fixture and one from the slot.
        EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, m_Resources[0]));

        // The same resource again takes no reference.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetResourceProperty(m_Factory, PropertyValue(tnHashString64("/a.materialc")), materialc, &slot));
        EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, m_Resources[0]));

        // Replacing a by b moves the slot's reference: a falls back to 1 and b rises to 2.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetResourceProperty(m_Factory, PropertyValue(tnHashString64("/b.materialc")), materialc, &slot));
        EXPECT_EQ(m_Resources[1], slot);
        EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, m_Resources[0]));
        EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, m_Resources[1]));

        struct Case { PropertyValue value; PropertyResult expected; };
        // In turn: a loaded resource of a type not accepted, a path with no resource, and a value
        // that is not a hash.
        const Case cases[] = {
            {PropertyValue(tnHashString64("/c.texturesetc")), PROPERTY_RESULT_UNSUPPORTED_VALUE},
            {PropertyValue(tnHashString64("/never.materialc")), PROPERTY_RESULT_RESOURCE_NOT_FOUND},
            {PropertyValue(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        };
        for (const Case& c : cases)
        {
            EXPECT_EQ(c.expected, SetResourceProperty(m_Factory, c.value, materialc, &slot));
            EXPECT_EQ(m_Resources[1], slot);
        }
        // The count is still 2, so the refused values neither dropped the slot's reference nor
        // added one.
        EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, m_Resources[1]));

        // Several accepted types.
        const tnHash64 both[] = {materialc, tnHashString64("texturesetc")};
        // This overload takes an array of type hashes and its length; the texture set refused
        // above now passes and b's reference is given back.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetResourceProperty(m_Factory, PropertyValue(tnHashString64("/c.texturesetc")), both, 2, &slot));
        EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, m_Resources[1]));
        // The slot's reference belongs to the test, and TearDown releases only the fixture's.
        tnResource::Release(m_Factory, slot);
    }

    class MessageErrorTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The log lines show names although the message carries hashes, so reverse lookup is
            // switched on before any of these names is hashed.
            tnHashEnableReverseHash(true);
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("sender_socket", &m_Sender));
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("receiver_socket", &m_Receiver));
            // Clears every field the fixture doesn't set, since the message is filled in by hand
            // instead of being posted.
            memset(&m_Message, 0, sizeof(m_Message));
            m_Message.m_Id = tnHashString64("set_tile");
            // The socket, path and fragment are printed as socket:path#fragment, here
            // sender_socket:/from#script.
            m_Message.m_Sender = {m_Sender, 0, tnHashString64("/from"), tnHashString64("script")};
            m_Message.m_Receiver = {m_Receiver, 0, tnHashString64("/to"), tnHashString64("tilemap")};
        }

        void TearDown() override
        {
            tnMessage::DeleteSocket(m_Sender);
            tnMessage::DeleteSocket(m_Receiver);
        }

        tnMessage::SocketId m_Sender = 0;
        tnMessage::SocketId m_Receiver = 0;
        tnMessage::Message  m_Message;
    };

    TEST_F(MessageErrorTest, AppendsTheMessageIdSenderAndReceiver)
    {
        tnTest::LogCapture log;
        // The caller's text is formatted first, and the sentence about the message follows it on
        // the same log line.
        LogMessageError(&m_Message, "Could not do it (%d).", 7);
        ASSERT_EQ(1u, log.Size());
        EXPECT_EQ("ERROR:GAMESYS: Could not do it (7). Message 'set_tile' sent from sender_socket:/from#script to "
                  "receiver_socket:/to#tilemap.\n",
                  log.Line(0));
    }

    TEST_F(MessageErrorTest, ATextFillingTheBufferLogsTheUnderflowFirstAndIsCut)
    {
        tnTest::LogCapture log;
        // The log text is cut at 511 characters, so 505 leaves room for just 6 of the appended
        // sentence.
        const std::string long_text(505, 'x');
        LogMessageError(&m_Message, "%s", long_text.c_str());
        // The notice about the buffer comes first, and the shortened error is still logged after
        // it.
        ASSERT_EQ(2u, log.Size());
        EXPECT_EQ("ERROR:GAMESYS: Buffer underflow when formatting message-error (LogMessageError)\n", log.Line(0));
        // 511 - 505 = 6 characters survive, so the line ends in " Messa".
        const std::string expected = long_text + std::string(" Message 'set_tile' sent from ").substr(0, 511 - 505);
        EXPECT_EQ("ERROR:GAMESYS: " + expected + "\n", log.Line(1));
    }
}
