// The game files of the rig, model, spine model, particle-effect and GUI
// resource types as tools/tngame.py compiles them: one file of each kind loads
// through the factory; a spine model without a material of its own draws with
// the built-in one.
#include "gamesys/bridge_test_util.h"
#include "gamesys/visual_test_util.h"

#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_model.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_spine_model.h"
#include "gamesys/components/comp_spine_model.h"

namespace
{
    using namespace tnGameSystem;

    class GameKindsTest : public tnTest::BridgeResourceTest
    {
    protected:
        void SetUp() override
        {
            m_Folder = TN_GAME_KINDS_DIR;
            tnTest::BridgeResourceTest::SetUp();
        }
    };

    class GameKindsComponentTest : public tnTest::VisualComponentTest
    {
    protected:
        void SetUp() override
        {
            m_Folder = TN_GAME_KINDS_DIR;
            tnTest::VisualComponentTest::SetUp();
        }
    };
}

TEST_F(GameKindsTest, EveryKindLoadsThroughTheFactory)
{
    const char* const paths[] = {"/hero.skeletonc", "/hero.meshsetc", "/hero.animationsetc", "/hero.rigscenec",
                                 "/hero.modelc",    "/sparks.particlefxc", "/menu.gui_scriptc", "/menu.guic",
                                 "/hero.spinemodelc"};
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(tnResource::RESULT_OK, TryGet(path));
        EXPECT_EQ(0u, RefCount(path));
    }

    // What the text sources say reaches the resources.
    RigSceneResource* rig_scene = Get<RigSceneResource>("/hero.rigscenec");
    ASSERT_NE(nullptr, rig_scene);
    EXPECT_EQ(2u, rig_scene->m_BindPose.Size());
    EXPECT_EQ(1u, rig_scene->m_AnimationSetRes->m_AnimationSet->m_Animations.m_ArrayCount);
    EXPECT_NE(nullptr, rig_scene->m_TextureSet);
    ModelResource* model = Get<ModelResource>("/hero.modelc");
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(rig_scene, model->m_RigScene);
    EXPECT_STREQ("wave", model->m_Model->m_DefaultAnimation);
    EXPECT_NE(nullptr, model->m_Textures[0]);
    tnParticle::Prototype* sparks = Get<tnParticle::Prototype>("/sparks.particlefxc");
    ASSERT_NE(nullptr, sparks);
    EXPECT_EQ(rig_scene->m_TextureSet, tnParticle::GetTileSource(sparks, 0));
    GuiSceneResource* menu = Get<GuiSceneResource>("/menu.guic");
    ASSERT_NE(nullptr, menu);
    EXPECT_NE(nullptr, menu->m_Script);
    ASSERT_EQ(1u, menu->m_SceneDesc->m_Nodes.m_ArrayCount);
    EXPECT_STREQ("box", menu->m_SceneDesc->m_Nodes[0].m_Id);
    EXPECT_EQ(rig_scene, menu->m_RigScenes[0]);
    EXPECT_EQ(sparks, menu->m_ParticlePrototypes[0]);
    // A scene that names no material gets the built-in one every game carries.
    GuiSceneResource* plain = Get<GuiSceneResource>("/plain.guic");
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(Descriptor("/builtins/materials/gui.materialc").m_Resource, plain->m_Material);
    for (void* resource : {(void*)plain, (void*)menu, (void*)sparks, (void*)model, (void*)rig_scene})
        Release(resource);
}

TEST_F(GameKindsComponentTest, ASpineModelWithoutMaterialDrawsWithTheBuiltInOne)
{
    SpineModelResource* spine = Get<SpineModelResource>("/hero.spinemodelc");
    ASSERT_NE(nullptr, spine);
    EXPECT_EQ(Descriptor("/builtins/materials/spine.materialc").m_Resource, spine->m_Material);
    Release(spine);

    // The hero's triangle at 32 units a texel from (10, 10), the atlas over it:
    // red on its left half, blue on its right.
    tnGameObject::HInstance go = Spawn("/hero_spine.goc", "/hero", tnVMath::Point3(10, 10, 0), tnVMath::Quat::identity(),
                                       tnVMath::Vector3(32, 32, 1));
    ASSERT_NE(nullptr, go);
    ASSERT_TRUE(Frame());
    Draw();
    struct Case { int m_X, m_Y; tnTest::Rgba m_Color; };
    const Case cases[] = {
        {14, 14, {255, 0, 0, 255}},
        {36, 12, {0, 0, 255, 255}},
        {40, 40, {0, 0, 0, 255}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.m_X) + "," + std::to_string(c.m_Y));
        const tnTest::Rgba pixel = tnTest::ReadPixel(c.m_X, c.m_Y);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.m_Color[i], pixel[i]) << tnTest::ToString(pixel);
    }
}
