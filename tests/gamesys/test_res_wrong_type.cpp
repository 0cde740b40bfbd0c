// A resource path that names a file of another type, in every reference the
// game-system resources and components acquire: a clean load failure that
// names the referring resource and the path with both types, nothing loaded
// and nothing kept.
#include "gamesys/object_test_util.h"

#include "common/log_capture.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "tlib/buffer.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // Buffers and meshes need the typed-buffer registry.
    class WrongTypeTest : public tnTest::ObjectComponentTest
    {
    protected:
        // The buffer context is created before the base fixture's SetUp and deleted after its
        // TearDown, so it covers the whole life of whatever the base sets up. Keep the two
        // overrides mirrored.
        void SetUp() override
        {
            tnBuffer::NewContext();
            tnTest::ObjectComponentTest::SetUp();
        }

        void TearDown() override
        {
            tnTest::ObjectComponentTest::TearDown();
            tnBuffer::DeleteContext();
        }
    };

    // Builds the full log line, severity and domain included, because the tests count whole lines.
    // TypeLine("/font.materialc", "materialc", "fontc") gives: ERROR:RESOURCE: Resource
    // '/font.materialc' is of type 'materialc', expected 'fontc'.
    std::string TypeLine(const char* path, const char* type, const char* expected)
    {
        return std::string("ERROR:RESOURCE: Resource '") + path + "' is of type '" + type + "', expected '" + expected + "'.";
    }

    // The second line a refused load writes. It names the referring resource, where TypeLine names
    // the path it refers to, so together they show where the bad reference sits.
    std::string CreateLine(const char* path, const char* result)
    {
        return std::string("WARNING:RESOURCE: Unable to create resource: ") + path + ": " + result;
    }

    TEST_F(WrongTypeTest, EveryReferenceRefusesAPathOfAnotherType)
    {
        struct Case
        {
            const char* path;       // the referring resource
            const char* wrong;      // the path it names
            // The type of the file at wrong, which is also its extension without the dot; expected
            // is the type the reference calls for.
            const char* type;
            const char* expected;
            // The code the referring resource's load ends with. It also picks the result name in
            // the second log line, so one value drives both checks.
            tnResource::Result result;
        };
        const tnResource::Result INVALID = tnResource::RESULT_INVALID_DATA;
        const Case cases[] = {
            {"/wrong_font.labelc", "/font.materialc", "materialc", "fontc", INVALID},
            {"/wrong_material.labelc", "/sans.fontc", "fontc", "materialc", INVALID},
            {"/wrong_tile_set.spritec", "/sprite.materialc", "materialc", "texturesetc", INVALID},
            {"/wrong_material.spritec", "/frames.texturesetc", "texturesetc", "materialc", INVALID},
            {"/wrong_tile_set.tilemapc", "/green.texturec", "texturec", "texturesetc", INVALID},
            {"/wrong_material.tilemapc", "/plain.tilemapc", "tilemapc", "materialc", INVALID},
            {"/wrong_material.meshc", "/buf_triangle.bufferc", "bufferc", "materialc", INVALID},
            {"/wrong_vertices.meshc", "/green.texturec", "texturec", "bufferc", INVALID},
            {"/wrong_texture.meshc", "/buf_triangle.bufferc", "bufferc", "texturec", INVALID},
            {"/wrong_vp.materialc", "/blue.fpc", "fpc", "vpc", INVALID},
            {"/wrong_fp.materialc", "/quad_half.vpc", "vpc", "fpc", INVALID},
            {"/wrong_script.renderc", "/blue.materialc", "materialc", "render_scriptc", INVALID},
            // The render prototype answers any material it cannot have with its own code.
            {"/wrong_material.renderc", "/main.render_scriptc", "render_scriptc", "materialc", tnResource::RESULT_OUT_OF_RESOURCES},
            {"/wrong_texture.texturesetc", "/blue.materialc", "materialc", "texturec", INVALID},
            {"/wrong_material.fontc", "/green.texturec", "texturec", "materialc", INVALID},
            {"/wrong_prototype.factoryc", "/child.collectionc", "collectionc", "goc", INVALID},
            {"/wrong_instance.collectionfactoryc", "/drop.factoryc", "factoryc", "goc", INVALID},
            {"/rig_wrong_type.rigscenec", "/skins.meshsetc", "meshsetc", "skeletonc", INVALID},
            {"/wrong_rig_scene.modelc", "/mesh_world.materialc", "materialc", "rigscenec", INVALID},
            {"/wrong_material.modelc", "/green.texturec", "texturec", "materialc", INVALID},
            {"/res_wrong_tiles.particlefxc", "/sprite.materialc", "materialc", "texturesetc", INVALID},
            {"/res_wrong_material.particlefxc", "/frames.texturesetc", "texturesetc", "materialc", INVALID},
            {"/gui_wrong_texture.guic", "/sans.fontc", "fontc", "texturec", INVALID},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            // A new capture for each row keeps the counts below at one; a capture shared by the
            // rows would also hold lines of earlier rows that name the same wrong path, such as
            // /green.texturec.
            tnTest::LogCapture log;
            EXPECT_EQ(c.result, TryGet(c.path));
            EXPECT_EQ(1u, log.CountLine(TypeLine(c.wrong, c.type, c.expected))) << log.All();
            EXPECT_EQ(1u, log.CountLine(CreateLine(c.path, tnResource::ResultName(c.result)))) << log.All();
            // The other file is never loaded, and the referring one keeps nothing.
            EXPECT_EQ(0u, RefCount(c.wrong));
            // Checked after the failed load with no release in between, so a reference left behind
            // by the failure would show up here as a count above 0.
            EXPECT_EQ(0u, RefCount(c.path));
        }
    }

    // A proxy gets its collection by message rather than while its own object is loaded, so the
    // object spawns normally and the refusal comes later, in the frames after the message.
    TEST_F(WrongTypeTest, AProxyRefusesACollectionPathOfAnotherType)
    {
        HInstance proxy = Spawn("/proxy_wrong.goc", "/proxy");
        ASSERT_NE(nullptr, proxy);
        CollectionProxyComponent* c = tnTest::ComponentOf<CollectionProxyComponent>(proxy, "proxy");
        ASSERT_NE(nullptr, c);
        const std::string type_line = TypeLine("/child.goc", "goc", "collectionc");
        const std::string failure = "ERROR:GAMESYS: The collection /child.goc could not be loaded.";
        // Both messages go to the same component in turn. The second round therefore also shows
        // that a refused load leaves the proxy able to take another request and report it afresh.
        for (const char* load : {"load", "async_load"})
        {
            SCOPED_TRACE(load);
            tnTest::LogCapture log;
            PostId(proxy, "proxy", load);
            // The synchronous load's frame reports the failed message.
            for (int i = 0; i < 100 && (i == 0 || c->m_Preloader); ++i)
            {
                // The first frame runs even though m_Preloader is still null, because the posted
                // message has to be handled first. After that the loop goes on while a preloader
                // exists, for at most 100 frames.
                Frame();
                ASSERT_TRUE(PostUpdateRegister(m_Register));
            }
            // A null preloader also tells that the loop ended because loading was over, and not
            // because it ran out of its 100 frames.
            EXPECT_EQ(nullptr, c->m_Preloader);
            EXPECT_EQ(nullptr, c->m_Collection);
            EXPECT_EQ(1u, log.CountLine(type_line)) << log.All();
            EXPECT_EQ(1u, log.CountLine(failure)) << log.All();
            EXPECT_EQ(0u, RefCount("/child.goc"));
        }
    }
}
