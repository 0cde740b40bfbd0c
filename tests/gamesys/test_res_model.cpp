// Model resources: dependencies of a world-space model, the local-space
// buffers in 16-bit and 32-bit indices, the expansion on a device without
// 32-bit indices, meshes whose vertices or indices point outside the mesh,
// and recreates. The OpenGL adapter is wrapped by a preferred test adapter
// that can refuse 32-bit indices.
#include "gamesys/bridge_test_util.h"

#include <string.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_model.h"
#include "graphics/graphics_adapter.h"
#include "gamesys/resources/res_rig_scene.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace
{
    using namespace tnGameSystem;

    // The OpenGL operations with 32-bit index support under the test's control.
    struct IndexTestAdapter
    {
        // Static because the adapter callbacks are plain function pointers with no object to carry
        // state. It is read on every query, so a test can change the answer between two loads
        // without making a new graphics context.
        static bool s_Refuse32;
        static tnGraphics::GraphicsAdapter s_Record;
        // The OpenGL adapter's own query. It is null until Fill has run, and
        // IsIndexBufferFormatSupported calls it without a check, so the table must be filled
        // before the first query.
        static bool (*s_IsIndexBufferFormatSupported)(tnGraphics::HContext, tnGraphics::IndexBufferFormat);

        // Defers to the wrapped adapter, so the wrapper counts as supported exactly when OpenGL
        // does.
        static bool IsSupported() { return s_Record.m_Next->m_IsSupportedCb(); }

        static bool IsIndexBufferFormatSupported(tnGraphics::HContext context, tnGraphics::IndexBufferFormat format)
        {
            // The flag affects the 32-bit format alone. A 16-bit query still gets the device's own
            // answer.
            if (s_Refuse32 && format == tnGraphics::INDEXBUFFER_FORMAT_32)
                return false;
            return s_IsIndexBufferFormatSupported(context, format);
        }

        // The next record is the OpenGL adapter's, registered just before.
        static tnGraphics::GraphicsAdapterFunctionTable Fill(tnGraphics::GraphicsAdapterFunctionTable table)
        {
            // The order matters: OpenGL fills the table, its query is saved, and then the entry is
            // replaced. Saving after the replacement would store the wrapper's own function, which
            // would then call itself without end.
            table = s_Record.m_Next->m_RegisterCb(table);
            s_IsIndexBufferFormatSupported = table.m_IsIndexBufferFormatSupported;
            table.m_IsIndexBufferFormatSupported = IsIndexBufferFormatSupported;
            return table;
        }
    };
    bool IndexTestAdapter::s_Refuse32 = false;
    tnGraphics::GraphicsAdapter IndexTestAdapter::s_Record;
    bool (*IndexTestAdapter::s_IsIndexBufferFormatSupported)(tnGraphics::HContext, tnGraphics::IndexBufferFormat) = 0;

    // The global object below runs this constructor during static initialisation, before any test
    // starts. s_Record is defined earlier in the same translation unit, so it is initialised
    // before it is registered here.
    struct IndexTestAdapterRegistration
    {
        IndexTestAdapterRegistration()
        {
            // OpenGL has to go first. Both IsSupported and Fill reach it through s_Record.m_Next,
            // and that link depends on the order of these two calls.
            tnGraphics::RegisterOpenGLAdapter();
            tnGraphics::RegisterGraphicsAdapter(&IndexTestAdapter::s_Record, IndexTestAdapter::IsSupported, IndexTestAdapter::Fill, 0);
        }
    } g_IndexTestAdapterRegistration;

    class ModelResourceTest : public tnTest::BridgeResourceTest
    {
    protected:
        void TearDown() override
        {
            // The flag is static and outlives the test. A fatal assertion leaves the test body
            // early but TearDown still runs, so the reset belongs here; otherwise later tests
            // would see a device without 32-bit indices.
            IndexTestAdapter::s_Refuse32 = false;
            tnTest::BridgeResourceTest::TearDown();
        }

        // Reads the buffer back from the GPU, using the handle directly as an OpenGL buffer name.
        // That holds because the adapter underneath is the OpenGL one. The context must be
        // current.
        static std::vector<float> VertexFloats(tnGraphics::HVertexBuffer vertex_buffer)
        {
            glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
            GLint size = 0;
            glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
            // GL_BUFFER_SIZE is in bytes. Three vertices of eight floats take 96 bytes, which
            // gives 24 floats here.
            std::vector<float> floats(size / sizeof(float));
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, floats.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            return floats;
        }

        // Returns raw bytes rather than indices, so one comparison serves both index widths. On a
        // little-endian machine the 16-bit indices 0, 1, 2 read back as 0 0 1 0 2 0.
        static std::vector<uint8_t> IndexBytes(tnGraphics::HIndexBuffer index_buffer)
        {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
            GLint size = 0;
            glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
            std::vector<uint8_t> bytes(size);
            glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, size, bytes.data());
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            return bytes;
        }
    };

    // Position, texture coordinate and normal of a local-space vertex.
    typedef std::vector<float> Vertex;

    // Joins the vertices in the order given, without padding, to match the interleaved layout that
    // VertexFloats reads back.
    std::vector<float> Concat(std::initializer_list<Vertex> vertices)
    {
        std::vector<float> floats;
        for (const Vertex& v : vertices)
            floats.insert(floats.end(), v.begin(), v.end());
        return floats;
    }

    // The four vertices of model_mesh32.
    const Vertex Q0 = {0, 0, 0, 0, 0, 0, 0, 1};
    // Eight floats: position (1, 0, 0), texture coordinate (1, 0), normal (0, 0, 1). The four
    // vertices are the corners of a unit square whose texture coordinates repeat x and y, so each
    // one is distinct and a wrong order shows up in the comparison.
    const Vertex Q1 = {1, 0, 0, 1, 0, 0, 0, 1};
    const Vertex Q2 = {0, 1, 0, 0, 1, 0, 0, 1};
    const Vertex Q3 = {1, 1, 0, 1, 1, 0, 0, 1};
}

TEST_F(ModelResourceTest, AWorldSpaceModelHoldsItsRigSceneMaterialAndTexturesAndNoBuffers)
{
    ModelResource* model = Get<ModelResource>("/model_world.modelc");
    ASSERT_NE(nullptr, model);
    EXPECT_STREQ("/rig_full.rigscenec", model->m_Model->m_RigScene);
    // Comparing with the descriptor's pointer shows that the model shares the resource the factory
    // holds, not a copy of its own.
    EXPECT_EQ(Descriptor("/rig_full.rigscenec").m_Resource, model->m_RigScene);
    EXPECT_EQ(Descriptor("/mesh_world.materialc").m_Resource, model->m_Material);
    EXPECT_EQ(Descriptor("/green.texturec").m_Resource, model->m_Textures[0]);
    // Texture slots keep their positions. An unset slot 1 stays null with a path hash of 0, and
    // the grey texture remains in slot 2 instead of moving down.
    EXPECT_EQ(nullptr, model->m_Textures[1]);
    EXPECT_EQ(Descriptor("/grey.texturec").m_Resource, model->m_Textures[2]);
    EXPECT_EQ(tnHashString64("/green.texturec"), model->m_TexturePaths[0]);
    EXPECT_EQ(0u, model->m_TexturePaths[1]);
    EXPECT_EQ(tnHashString64("/grey.texturec"), model->m_TexturePaths[2]);
    EXPECT_EQ(0u, model->m_VertexBuffer);
    EXPECT_EQ(0u, model->m_IndexBuffer);
    EXPECT_EQ(0u, model->m_ElementCount);
    Release(model);
    // The model was the sole holder, so each count must fall to 0. A count left at 1 would mean a
    // reference that destroying the model did not give back.
    for (const char* path : {"/rig_full.rigscenec", "/mesh_world.materialc", "/green.texturec", "/grey.texturec"})
        EXPECT_EQ(0u, RefCount(path)) << path;
}

TEST_F(ModelResourceTest, LocalSpaceBuffersComeFromTheFirstMesh)
{
    // m_IndexType and m_Indices are compared only when the model has an index buffer, so their
    // values in a row without one are placeholders.
    struct Case
    {
        const char*          m_Path;
        bool                 m_Refuse32;
        bool                 m_IndexBuffer;
        uint32_t             m_IndexType;
        uint32_t             m_ElementCount;
        std::vector<float>   m_Vertices;
        std::vector<uint8_t> m_Indices;
    };
    // The 32-bit mesh has four vertices and the indices 0, 1, 2, 2, 1, 3. With an index buffer the
    // four vertices are stored once and the element count is the six indices. Expanded, the buffer
    // holds Q0 Q1 Q2 Q2 Q1 Q3, 48 floats, and the count is six vertices, so the element count is 6
    // either way.
    const Case cases[] = {
        {"/model_local.modelc", false, true, tnGraphics::TYPE_UNSIGNED_SHORT, 3,
         Concat({{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 1, 0}}), {0, 0, 1, 0, 2, 0}},
        // A device that refuses them does not change 16-bit meshes.
        {"/model_local.modelc", true, true, tnGraphics::TYPE_UNSIGNED_SHORT, 3,
         Concat({{0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 1, 0}}), {0, 0, 1, 0, 2, 0}},
        {"/model_local32.modelc", false, true, tnGraphics::TYPE_UNSIGNED_INT, 6, Concat({Q0, Q1, Q2, Q3}),
         {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}},
        // One vertex per index, in index order, and no index buffer.
        {"/model_local32.modelc", true, false, 0, 6, Concat({Q0, Q1, Q2, Q2, Q1, Q3}), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Path) + (c.m_Refuse32 ? " without 32-bit indices" : ""));
        // Must be set before the load, because the choice between indexed and expanded buffers is
        // made while the model is created.
        IndexTestAdapter::s_Refuse32 = c.m_Refuse32;
        // Proves that the wrapper is the adapter in use. Without this check, a refusing case could
        // run against plain OpenGL and fail for a confusing reason.
        EXPECT_EQ(!c.m_Refuse32, tnGraphics::IsIndexBufferFormatSupported(m_Graphics, tnGraphics::INDEXBUFFER_FORMAT_32));
        ModelResource* model = Get<ModelResource>(c.m_Path);
        ASSERT_NE(nullptr, model);
        ASSERT_NE(0u, model->m_VertexBuffer);
        // Exact float comparison is fine here: every expected value is 0 or 1, which a float
        // stores without rounding.
        EXPECT_EQ(c.m_Vertices, VertexFloats(model->m_VertexBuffer));
        EXPECT_EQ(c.m_IndexBuffer, model->m_IndexBuffer != 0);
        if (model->m_IndexBuffer)
        {
            EXPECT_EQ(c.m_IndexType, model->m_IndexType);
            EXPECT_EQ(c.m_Indices, IndexBytes(model->m_IndexBuffer));
        }
        EXPECT_EQ(c.m_ElementCount, model->m_ElementCount);
        // Drops the last reference so that the next case builds the model anew. The first two rows
        // share a path and would otherwise get the same buffers regardless of the flag.
        Release(model);
    }
}

TEST_F(ModelResourceTest, AMeshWhoseVerticesOrIndicesPointOutsideItIsRefused)
{
    struct Case { const char* m_File; const char* m_Line; };
    // The reported numbers count from zero, so "Vertex 2" and "Index 2" are the third entries.
    const Case cases[] = {
        {"model_bad_position.meshsetc", "ERROR:GAMESYS: Vertex 2 of the mesh of model '/model_local.modelc' names data outside the mesh."},
        {"model_bad_texcoord.meshsetc", "ERROR:GAMESYS: Vertex 2 of the mesh of model '/model_local.modelc' names data outside the mesh."},
        {"model_bad_normal.meshsetc", "ERROR:GAMESYS: Vertex 2 of the mesh of model '/model_local.modelc' names data outside the mesh."},
        {"model_bad_index16.meshsetc", "ERROR:GAMESYS: Index 2 of the mesh of model '/model_local.modelc' names a vertex outside the mesh."},
        {"model_bad_index32.meshsetc", "ERROR:GAMESYS: Index 2 of the mesh of model '/model_local.modelc' names a vertex outside the mesh."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        // The model's rig scene keeps the mesh set loaded while it takes the bad content.
        RigSceneResource* scene = Get<RigSceneResource>("/rig_local.rigscenec");
        ASSERT_NE(nullptr, scene);
        // The mesh set itself accepts the bad content. The ranges are checked later, when a model
        // builds its local-space buffers from it, so the failure is expected from the model load
        // below.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/model_mesh16.meshsetc", c.m_File));
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet("/model_local.modelc"));
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        // The one remaining reference is the test's own, taken above. The failed model has
        // returned its reference to the scene and the one to its material.
        EXPECT_EQ(1u, RefCount("/rig_local.rigscenec"));
        EXPECT_EQ(0u, RefCount("/mesh_local.materialc"));
        Release(scene);
    }
}

TEST_F(ModelResourceTest, ARecreateReplacesTheStateInPlaceOrKeepsItOnFailure)
{
    ModelResource* model = Get<ModelResource>("/model_world.modelc");
    ASSERT_NE(nullptr, model);
    // Swaps a world-space model for a local-space one under the same path, so buffers that did not
    // exist before must appear.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/model_world.modelc", "model_local32.modelc"));
    // The address has to survive a recreate, since holders such as this test keep the raw pointer.
    EXPECT_EQ(model, Descriptor("/model_world.modelc").m_Resource);
    EXPECT_EQ(Descriptor("/rig_local32.rigscenec").m_Resource, model->m_RigScene);
    EXPECT_NE(0u, model->m_VertexBuffer);
    EXPECT_EQ(6u, model->m_ElementCount);
    for (const char* path : {"/rig_full.rigscenec", "/mesh_world.materialc", "/green.texturec", "/grey.texturec"})
        EXPECT_EQ(0u, RefCount(path)) << path;

    // Remembered so that the checks after the failures can tell kept state from state that was
    // rebuilt with equal content.
    const tnModelTDF::Model* message = model->m_Model;
    const tnGraphics::HVertexBuffer vertex_buffer = model->m_VertexBuffer;
    // The two failures strike at different stages: this one while the dependencies are fetched,
    // the next while the message is decoded. Neither may disturb what the model holds.
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/model_world.modelc", "model_missing_texture.modelc"));
    EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetUndecodable("/model_world.modelc"));
    EXPECT_EQ(message, model->m_Model);
    EXPECT_EQ(vertex_buffer, model->m_VertexBuffer);
    // Exactly 1: a count of 2 would be a reference leaked by a failed attempt, and 0 would mean
    // the model lost a dependency it still points to.
    EXPECT_EQ(1u, RefCount("/rig_local32.rigscenec"));
    EXPECT_EQ(1u, RefCount("/mesh_local.materialc"));
    EXPECT_EQ(0u, RefCount("/rig_full.rigscenec"));
    Release(model);
    EXPECT_EQ(0u, RefCount("/rig_local32.rigscenec"));
}
