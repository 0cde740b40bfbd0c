// The mesh component through the game object system: shared vertex buffers of
// local-space meshes and their uploads, world-space batches, material and
// buffer properties with the shared table's references, constants, enable and
// disable, the pool limit, reloads, and the pixels of both vertex spaces.
#include "gamesys/visual_test_util.h"

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/profiler_environment.h"
#include "gamesys/components/comp_mesh.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/profile.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;

    // What one profiled stretch did: vertex-buffer uploads and the mesh byte counter.
    struct Profiled
    {
        uint32_t m_Uploads = 0;
        // Stays 0 when the profiled frame has no counter of that name.
        uint32_t m_MeshBytes = 0;
    };

    // Adds a buffer context to the visual fixture, along with ways to look into the mesh world and
    // to measure a stretch of work. The tests change a mesh through spawning, properties, messages
    // or reloads, then compare the component, the table of shared vertex buffers, the free list
    // and the render objects left by the last Draw.
    class MeshComponentTest : public tnTest::VisualComponentTest
    {
    protected:
        void SetUp() override
        {
            // The buffer context is created before the base fixture and deleted after it, so it
            // outlives whatever buffers the base fixture's set-up, the test and the tear-down work
            // with.
            tnBuffer::NewContext();
            tnTest::VisualComponentTest::SetUp();
        }

        void TearDown() override
        {
            tnTest::VisualComponentTest::TearDown();
            tnBuffer::DeleteContext();
        }

        MeshWorld* Meshes() { return World<MeshWorld>("meshc"); }

        // Searches the pool from the start and returns the first mesh of the instance, or null.
        // The result is the pooled component itself, so a test that keeps it sees later changes
        // through it.
        MeshComponent* Mesh(HInstance instance)
        {
            tnArray<MeshComponent*>& components = Meshes()->m_Components.GetRawObjects();
            for (uint32_t i = 0; i < components.Size(); ++i)
                if (components[i]->m_Instance == instance)
                    return components[i];
            return 0;
        }

        // The shared entry of a buffer, null when none.
        MeshVertexBufferInfo* Shared(const char* buffer_path)
        {
            // The table is keyed by the hash of the buffer's path, not by mesh, which is why
            // several meshes can meet in one entry.
            return Meshes()->m_ResourceToVertexBuffer.Get(tnHashString64(buffer_path));
        }

        template <typename F>
        Profiled Profile(F body)
        {
            // Ends and discards the frame recorded so far, so that samples from earlier work
            // aren't counted. The NextFrame after the body then returns a profile holding just
            // what the body did.
            tnProfile::ReleaseFrame(tnProfile::NextFrame());
            body();
            tnProfile::Profile* profile = tnProfile::NextFrame();
            Profiled out;
            // The callbacks capture nothing and so convert to plain function pointers; the result
            // reaches them through the context argument.
            tnProfile::IterateSamples(profile, &out, false, [](void* context, const tnProfile::Sample* sample) {
                if (strcmp(sample->m_Name, "SetVertexBufferData") == 0)
                    ((Profiled*)context)->m_Uploads++;
            });
            tnProfile::IterateCounterData(profile, &out, [](void* context, const tnProfile::CounterData* data) {
                if (strcmp(data->m_Counter->m_Name, "MeshVertexBuffer") == 0)
                    ((Profiled*)context)->m_MeshBytes = data->m_Value;
            });
            // The samples may be read only until the profile is released. The result is a plain
            // copy of two numbers and stays valid.
            tnProfile::ReleaseFrame(profile);
            return out;
        }

        // The whole window, bottom row first.
        std::vector<uint8_t> Pixels()
        {
            // Four bytes per pixel. Rows are therefore multiples of four bytes long, which fits
            // OpenGL's default pack alignment, so no padding appears between them.
            std::vector<uint8_t> pixels(4 * tnTest::GL_WINDOW_SIZE * tnTest::GL_WINDOW_SIZE);
            glReadPixels(0, 0, tnTest::GL_WINDOW_SIZE, tnTest::GL_WINDOW_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            return pixels;
        }

        PropertyValue Path(const char* path) { return PropertyValue(tnHashString64(path)); }

        void Remove(HInstance instance)
        {
            // Deletion is completed by the Frame that follows, so after this helper the references
            // the mesh held can be checked.
            Delete(DefaultCollection(), instance, false);
            ASSERT_TRUE(Frame());
        }
    };

    TEST_F(MeshComponentTest, LocalMeshesOfOneBufferShareOneVertexBufferUploadedOncePerContentVersion)
    {
        // Spawned outside the profiled stretch, because the first mesh of a buffer creates the
        // shared vertex buffer and fills it. Only the second spawn is measured.
        HInstance a = Spawn("/mesh_tri_local.goc", "/a", Point3(10, 10, 0));
        HInstance b = 0;
        // The second reference uploads nothing.
        const Profiled created = Profile([&] { b = Spawn("/mesh_tri_local.goc", "/b", Point3(30, 10, 0)); });
        ASSERT_TRUE(a && b);
        EXPECT_EQ(0u, created.m_Uploads);
        MeshVertexBufferInfo* shared = Shared("/buf_triangle.bufferc");
        ASSERT_NE(nullptr, shared);
        EXPECT_EQ(1u, Meshes()->m_ResourceToVertexBuffer.Size());
        // One reference per mesh, in a single entry.
        EXPECT_EQ(2u, shared->m_RefCount);
        EXPECT_EQ(0u, shared->m_Version);

        ASSERT_TRUE(Frame());
        Profiled drawn = Profile([&] { Draw(); });
        EXPECT_EQ(0u, drawn.m_Uploads);
        // Two meshes of 3 vertices at 16 bytes make 96. The counter adds up what is drawn, per
        // mesh, so it isn't zero although nothing was uploaded.
        EXPECT_EQ(2u * 3u * 16u, drawn.m_MeshBytes);
        MeshWorld* world = Meshes();
        ASSERT_EQ(2u, world->m_RenderObjects.Size());
        for (const tnRender::RenderObject& ro : world->m_RenderObjects)
        {
            EXPECT_EQ(shared->m_VertexBuffer, ro.m_VertexBuffer);
            EXPECT_EQ(3u, ro.m_VertexCount);
            EXPECT_EQ(Mesh(a)->m_Resource->m_VertexDeclaration, ro.m_VertexDeclaration);
        }
        // The vertices in the shared buffer are untransformed, so the different positions have to
        // come from each object's own world transform.
        EXPECT_NE(world->m_RenderObjects[0].m_WorldTransform.getTranslation().getX(),
                  world->m_RenderObjects[1].m_WorldTransform.getTranslation().getX());

        // New content: the update reads the version, the next render uploads once.
        tnBuffer::UpdateContentVersion(Mesh(a)->m_Resource->m_BufferResource->m_Buffer);
        // The Frame is needed: without an update the render wouldn't learn of the new version.
        ASSERT_TRUE(Frame());
        drawn = Profile([&] { Draw(); });
        EXPECT_EQ(1u, drawn.m_Uploads);
        EXPECT_EQ(1u, shared->m_Version);
        // The entry now records version 1, so drawing the same content again uploads nothing.
        drawn = Profile([&] { Draw(); });
        EXPECT_EQ(0u, drawn.m_Uploads);
    }

    TEST_F(MeshComponentTest, AWorldSpaceBatchIsOneObjectOfAllItsVertices)
    {
        HInstance a = Spawn("/mesh_tri_world.goc", "/a", Point3(0, 0, 0));
        HInstance b = Spawn("/mesh_tri_world.goc", "/b", Point3(10, 0, 0));
        HInstance empty = Spawn("/mesh_empty.goc", "/empty", Point3(20, 0, 0));
        HInstance c = Spawn("/mesh_tri_world.goc", "/c", Point3(0, 30, 0), Quat::identity(), Vector3(2, 2, 1));
        ASSERT_TRUE(a && b && empty && c);
        ASSERT_TRUE(Frame());
        // The empty buffer has the same streams: it batches with the others.
        EXPECT_EQ(Mesh(a)->m_BatchKey, Mesh(empty)->m_BatchKey);
        // Position and scale don't enter the key. They are applied to the vertices while the batch
        // is written, so differently placed meshes can still share it.
        EXPECT_EQ(Mesh(a)->m_BatchKey, Mesh(c)->m_BatchKey);

        const Profiled drawn = Profile([&] { Draw(); });
        MeshWorld* world = Meshes();
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        const tnRender::RenderObject& ro = world->m_RenderObjects[0];
        // Three triangles of 3 vertices; the empty mesh adds none, and it doesn't split the batch
        // either.
        EXPECT_EQ(9u, ro.m_VertexCount);
        EXPECT_EQ(9u * 16u, drawn.m_MeshBytes);
        // A new vertex buffer (an empty store) and the batch's upload.
        EXPECT_EQ(2u, drawn.m_Uploads);
        EXPECT_EQ(1u, world->m_FrameVertexBuffers.Size());
        EXPECT_EQ(world->m_FrameVertexBuffers[0], ro.m_VertexBuffer);
        // World-space meshes write into a vertex buffer of the frame and take no reference in the
        // shared table.
        EXPECT_EQ(0u, world->m_ResourceToVertexBuffer.Size());
        // The vertices already hold world positions, so a translation here would move them twice.
        EXPECT_FLOAT_EQ(0.0f, ro.m_WorldTransform.getTranslation().getX());

        // Each mesh's second corner (20, 0) under its own transform, in batch order.
        std::vector<float> corners;
        for (uint32_t m = 0; m < 3; ++m)
        {
            // Each mesh takes 3 vertices of 16 bytes, so its second vertex has index 3 * m + 1:
            // byte offsets 16, 64 and 112. The first two floats there are x and y.
            const float* v = (const float*)(world->m_WorldVertexData + (3 * m + 1) * 16);
            corners.push_back(v[0]);
            corners.push_back(v[1]);
        }
        // The corner (20, 0) stays at (20, 0) for a, moves by 10 to (30, 0) for b, and for c is
        // scaled by 2 and raised by 30 to (40, 30).
        std::vector<std::vector<float>> expected = {{20, 0}, {30, 0}, {40, 30}};
        for (const std::vector<float>& corner : expected)
        {
            // The order of meshes within the batch isn't assumed, so each expected corner may turn
            // up in any of the three places. Comparing floats exactly works because these small
            // whole numbers have no rounding error.
            bool found = false;
            for (uint32_t m = 0; m < 3; ++m)
                found |= corners[2 * m] == corner[0] && corners[2 * m + 1] == corner[1];
            EXPECT_TRUE(found) << corner[0] << ", " << corner[1];
        }

        // The frame's vertex buffer is free again at the next draw, and taken again.
        EXPECT_EQ(1u, Profile([&] { Draw(); }).m_Uploads);
        // Still one buffer in use and none left over: the second draw took the first one back.
        // That is also why it needed a single upload instead of two.
        EXPECT_EQ(1u, world->m_FrameVertexBuffers.Size());
        EXPECT_EQ(0u, world->m_FreeVertexBuffers.Size());
    }

    TEST_F(MeshComponentTest, AMeshWithoutAPositionStreamIsCopiedUntransformed)
    {
        // Placed away from the origin, so that a transform applied by mistake would change the
        // copied bytes.
        ASSERT_TRUE(Spawn("/mesh_tri_lines.goc", "/lines", Point3(20, 10, 0)));
        ASSERT_TRUE(Frame());
        Draw();
        MeshWorld* world = Meshes();
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        EXPECT_EQ(tnGraphics::PRIMITIVE_LINES, world->m_RenderObjects[0].m_PrimitiveType);
        BufferResource* buffer = Mesh(world->m_Components.GetRawObjects()[0]->m_Instance)->m_Resource->m_BufferResource;
        void* bytes = 0;
        uint32_t size = 0;
        ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetBytes(buffer->m_Buffer, &bytes, &size));
        // Equal bytes over the whole buffer mean that the data went into the batch as it was.
        EXPECT_EQ(0, memcmp(bytes, world->m_WorldVertexData, size));
    }

    TEST_F(MeshComponentTest, SwitchingTheMaterialsVertexSpaceKeepsTheSharedReferencesBalanced)
    {
        // The test holds its own reference, so the material is loaded when the property looks it
        // up by hash, and the count can be checked at the end.
        tnRender::Material* local = Get<tnRender::Material>("/mesh_local.materialc");
        HInstance mesh = Spawn("/mesh_tri_world.goc", "/mesh");
        ASSERT_TRUE(local && mesh);
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());

        // The switch to local space takes the shared reference at once, inside SetProperty; no
        // Frame is needed before the table shows it.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(mesh, "mesh", "material", Path("/mesh_local.materialc")));
        ASSERT_NE(nullptr, Shared("/buf_triangle.bufferc"));
        EXPECT_EQ(1u, Shared("/buf_triangle.bufferc")->m_RefCount);
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_EQ(local, Meshes()->m_RenderObjects[0].m_Material);
        EXPECT_EQ(Shared("/buf_triangle.bufferc")->m_VertexBuffer, Meshes()->m_RenderObjects[0].m_VertexBuffer);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(mesh, "mesh", "material", &value));
        EXPECT_EQ(tnHashString64("/mesh_local.materialc"), value.m_Hash);

        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(mesh, "mesh", "material", Path("/mesh_world.materialc")));
        // The only reference is given up, so the entry disappears, but its vertex buffer moves to
        // the free list instead of being destroyed.
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());
        EXPECT_EQ(1u, Meshes()->m_FreeVertexBuffers.Size());
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(mesh, "mesh", "material", Path("/mesh_local.materialc")));
        EXPECT_EQ(1u, Shared("/buf_triangle.bufferc")->m_RefCount);
        // Switching to local space again takes the buffer from the free list, so repeated switches
        // don't make the number of buffers grow.
        EXPECT_EQ(0u, Meshes()->m_FreeVertexBuffers.Size());

        Remove(mesh);
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());
        EXPECT_EQ(1u, Meshes()->m_FreeVertexBuffers.Size());
        // Only the test's reference is left, so the deleted mesh has returned the one it held for
        // its material override.
        EXPECT_EQ(1u, RefCount("/mesh_local.materialc"));
        Release(local);
    }

    TEST_F(MeshComponentTest, TheVerticesPropertyTakesALoadedBufferWithADeclarationOfItsOwn)
    {
        BufferResource* quad = Get<BufferResource>("/buf_quad.bufferc");
        BufferResource* wide = Get<BufferResource>("/buf_u64.bufferc");
        HInstance mesh = Spawn("/mesh_tri_local.goc", "/mesh");
        ASSERT_TRUE(quad && wide && mesh);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(mesh, "mesh", "vertices", &value));
        EXPECT_EQ(tnHashString64("/buf_triangle.bufferc"), value.m_Hash);

        // The override replaces more than the data: the vertex count, the vertex size and the
        // declaration change with it, since this buffer has 6 vertices of 12 bytes where the
        // triangle has 3 of 16.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(mesh, "mesh", "vertices", Path("/buf_quad.bufferc")));
        MeshComponent* c = Mesh(mesh);
        EXPECT_EQ(quad, c->m_BufferResourceOverride);
        EXPECT_EQ(6u, c->m_ElementCountOverride);
        EXPECT_EQ(12u, c->m_VertSizeOverride);
        ASSERT_NE(nullptr, c->m_VertexDeclarationOverride);
        // The shared reference follows the override at once: the triangle's entry loses its only
        // user and goes, and the quad gets an entry.
        EXPECT_EQ(nullptr, Shared("/buf_triangle.bufferc"));
        ASSERT_NE(nullptr, Shared("/buf_quad.bufferc"));
        // One reference is held by the test and one by the component.
        EXPECT_EQ(2u, RefCount("/buf_quad.bufferc"));
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_EQ(6u, Meshes()->m_RenderObjects[0].m_VertexCount);
        EXPECT_EQ(c->m_VertexDeclarationOverride, Meshes()->m_RenderObjects[0].m_VertexDeclaration);

        // Refusals keep the override.
        {
            tnTest::LogCapture log;
            // This buffer is loaded and of the right type, but no vertex declaration can be built
            // from its streams, so the value is refused.
            EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, SetProperty(mesh, "mesh", "vertices", Path("/buf_u64.bufferc")));
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Error while building vertex declaration from new resource.")) << log.All();
        }
        // The test never fetched this buffer, so the lookup finds no resource. The next path does
        // lead to a loaded resource, but it is a material, hence the different result.
        EXPECT_EQ(PROPERTY_RESULT_RESOURCE_NOT_FOUND, SetProperty(mesh, "mesh", "vertices", Path("/buf_fill.bufferc")));
        EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, SetProperty(mesh, "mesh", "vertices", Path("/mesh_local.materialc")));
        EXPECT_EQ(quad, c->m_BufferResourceOverride);
        EXPECT_EQ(6u, c->m_ElementCountOverride);
        // The refused attempt must not keep a reference; just the test's own remains.
        EXPECT_EQ(1u, RefCount("/buf_u64.bufferc"));

        Remove(mesh);
        EXPECT_EQ(1u, RefCount("/buf_quad.bufferc"));
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());
        Release(quad);
        Release(wide);
    }

    TEST_F(MeshComponentTest, ConstantsAreSetByMessageAndResetAndUnknownNamesAreLogged)
    {
        HInstance mesh = Spawn("/mesh_tri_local.goc", "/mesh");
        ASSERT_TRUE(mesh);
        ASSERT_TRUE(Frame());
        MeshComponent* c = Mesh(mesh);
        const uint32_t key = c->m_BatchKey;

        tnGameSystemTDF::SetConstant set;
        set.m_NameHash = tnHashString64("missing");
        set.m_Value = {0.5f, 0.5f, 0.5f, 1.0f};
        {
            tnTest::LogCapture log;
            Post(mesh, "mesh", set);
            ASSERT_TRUE(Frame());
            // Count is used here because the expected text is only the beginning of the message,
            // which goes on with the sender.
            EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: 'main:/mesh#mesh' has no constant named 'missing' Message 'set_constant' sent from"))
                << log.All();
        }
        // An unknown name must not even create the constants object, and so the batch key stays
        // the same.
        EXPECT_EQ(nullptr, c->m_Constants);
        EXPECT_EQ(key, c->m_BatchKey);

        // Resetting a constant that was never set is harmless: it creates nothing and leaves the
        // key alone.
        tnGameSystemTDF::ResetConstant reset;
        reset.m_NameHash = tnHashString64("tint");
        Post(mesh, "mesh", reset);
        ASSERT_TRUE(Frame());
        EXPECT_EQ(nullptr, c->m_Constants);
        EXPECT_EQ(key, c->m_BatchKey);

        set.m_NameHash = tnHashString64("tint");
        Post(mesh, "mesh", set);
        ASSERT_TRUE(Frame());
        ASSERT_NE(nullptr, c->m_Constants);
        // A mesh with a constant of its own may no longer batch with meshes that lack it.
        EXPECT_NE(key, c->m_BatchKey);
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_EQ(tnHashString64("tint"), Meshes()->m_RenderObjects[0].m_Constants[0].m_NameHash);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(mesh, "mesh", "tint.x", &value));
        EXPECT_FLOAT_EQ(0.5f, (float)value.m_Number);

        Post(mesh, "mesh", reset);
        ASSERT_TRUE(Frame());
        // After the reset the constants object may still exist, so its count is checked and not
        // the pointer. With no entries the key returns to its first value, and the mesh can batch
        // as it did before.
        EXPECT_EQ(0u, GetRenderConstantCount(c->m_Constants));
        EXPECT_EQ(key, c->m_BatchKey);
    }

    TEST_F(MeshComponentTest, ADisabledMeshKeepsItsPlaceButHasNoEntry)
    {
        HInstance a = Spawn("/mesh_tri_local.goc", "/a");
        HInstance b = Spawn("/mesh_tri_local.goc", "/b", Point3(30, 0, 0));
        ASSERT_TRUE(a && b);
        PostId(b, "mesh", "disable");
        ASSERT_TRUE(Frame());
        Draw();
        // Both components stay in the pool; only the render objects differ. The one that is left
        // has x = 0, which is a, as b stands at 30.
        EXPECT_EQ(2u, Meshes()->m_Components.Size());
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_FLOAT_EQ(0.0f, Meshes()->m_RenderObjects[0].m_WorldTransform.getTranslation().getX());

        PostId(b, "mesh", "enable");
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(2u, Meshes()->m_RenderObjects.Size());
    }

    TEST_F(MeshComponentTest, AFullPoolRefusesTheNextMesh)
    {
        // Set before the first spawn, so that the first mesh fills the pool. The failed component
        // makes the second spawn return null as a whole.
        m_MeshContext.m_MaxMeshCount = 1;
        ASSERT_TRUE(Spawn("/mesh_tri_world.goc", "/a"));
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/mesh_tri_world.goc", "/b"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Mesh could not be created since the buffer is full (1).")) << log.All();
    }

    TEST_F(MeshComponentTest, AMeshReloadIntoLocalSpaceMovesTheSharedReferenceWithIt)
    {
        HInstance mesh = Spawn("/mesh_tri_world.goc", "/mesh");
        ASSERT_TRUE(mesh);
        ASSERT_TRUE(Frame());
        MeshComponent* c = Mesh(mesh);
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());

        // The path keeps its name but now holds the local-space mesh. The component isn't created
        // anew, so the reload itself has to take the shared reference it lacked before.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/mesh_tri_world.meshc", "mesh_tri_local.meshc"));
        // The reload only marks the batch key as outdated, whereas the shared entry is already
        // there before the next Frame.
        EXPECT_TRUE(c->m_ReHash);
        ASSERT_NE(nullptr, Shared("/buf_triangle.bufferc"));
        EXPECT_EQ(1u, Shared("/buf_triangle.bufferc")->m_RefCount);
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_EQ(Shared("/buf_triangle.bufferc")->m_VertexBuffer, Meshes()->m_RenderObjects[0].m_VertexBuffer);

        // The mesh has to release the reference it gained in the reload, not act on the
        // world-space state it was created with.
        Remove(mesh);
        EXPECT_EQ(0u, Meshes()->m_ResourceToVertexBuffer.Size());
    }

    TEST_F(MeshComponentTest, AReloadedOverrideBufferGetsADeclarationOfItsNewLayout)
    {
        BufferResource* quad = Get<BufferResource>("/buf_quad.bufferc");
        HInstance mesh = Spawn("/mesh_tri_world.goc", "/mesh");
        ASSERT_TRUE(quad && mesh);
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(mesh, "mesh", "vertices", Path("/buf_quad.bufferc")));
        MeshComponent* c = Mesh(mesh);
        ASSERT_TRUE(Frame());
        // The override's content shrinks from 6 vertices of 12 bytes to 3 of 16. Count, size and
        // declaration were derived when the property was set, so they have to be derived again, or
        // the draw would read the new bytes with the old layout.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/buf_quad.bufferc", "buf_triangle.bufferc"));
        EXPECT_TRUE(c->m_ReHash);
        EXPECT_EQ(3u, c->m_ElementCountOverride);
        EXPECT_EQ(16u, c->m_VertSizeOverride);
        tnHashState32 a, b;
        tnHashInit32(&a, false);
        tnHashInit32(&b, false);
        // The two declarations are separate objects, so their layouts are compared by hash. They
        // must match, because the override now has the same content as the mesh's own buffer.
        tnGraphics::HashVertexDeclaration(&a, c->m_VertexDeclarationOverride);
        tnGraphics::HashVertexDeclaration(&b, c->m_Resource->m_VertexDeclaration);
        EXPECT_EQ(tnHashFinal32(&b), tnHashFinal32(&a));
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        EXPECT_EQ(3u, Meshes()->m_RenderObjects[0].m_VertexCount);
        Release(quad);
    }

    TEST_F(MeshComponentTest, LocalAndWorldSpaceDrawTheSameTriangleWithTheSamePixels)
    {
        // Away from the origin and scaled, so both paths must apply the whole transform: the
        // corner (20, 0) lands at (60, 10), in one case through the object's transform and in the
        // other while the batch is written.
        const Point3 position(20, 10, 0);
        const Vector3 scale(2, 2, 1);
        HInstance local = Spawn("/mesh_tri_local.goc", "/local", position, Quat::identity(), scale);
        ASSERT_TRUE(local);
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        const std::vector<uint8_t> local_pixels = Pixels();
        // Red near the corner at (20, 10), black beyond the hypotenuse.
        const tnTest::Rgba corner = tnTest::ReadPixel(20, 10);
        // The limits leave some room because the pixel's centre lies a little inside the corner,
        // where the other corners' colours already mix in slightly.
        EXPECT_GT(corner[0], 240);
        EXPECT_LT(corner[1], 16);
        EXPECT_LT(corner[2], 16);
        EXPECT_EQ(tnTest::ToString({0, 0, 0, 255}), tnTest::ToString(tnTest::ReadPixel(45, 35)));
        // Inside the triangle, green and blue are both present, which shows that the corner
        // colours are interpolated.
        const tnTest::Rgba inside = tnTest::ReadPixel(30, 20);
        EXPECT_GT(inside[1], 0);
        EXPECT_GT(inside[2], 0);
        // The local mesh has to be gone before the second picture, or its pixels would hide a
        // world-space mesh that drew nothing.
        Remove(local);

        HInstance world = Spawn("/mesh_tri_world.goc", "/world", position, Quat::identity(), scale);
        ASSERT_TRUE(world);
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Meshes()->m_RenderObjects.Size());
        // Compares the complete window, so a stray pixel anywhere would fail as well.
        EXPECT_TRUE(local_pixels == Pixels());
    }
}
