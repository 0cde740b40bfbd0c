// Buffer and mesh resources: streams filled from the message with their
// widths and missing values, invalid streams, recreates, the mesh's
// dependencies, vertex declaration and vertex buffer, primitive types, the
// buffers a declaration cannot hold, and the rebuild after a content change.
#include "gamesys/gamesys_test_util.h"

#include <string.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_mesh.h"
#include "render/render_gl_util.h"
#include "resource/resource_private.h"

namespace
{
    using namespace tnGameSystem;

    // Tests compare three stages of the same data: the values in the buffer's streams, the bytes
    // of the whole buffer and the bytes the GPU holds. Declarations are compared by hash, since
    // two equal ones are still separate objects.
    class MeshResourceTest : public tnTest::GameSysTest
    {
    protected:
        void SetUp() override
        {
            // Made before the base SetUp and deleted after the base TearDown, because the buffers
            // of loaded resources live in this context and must be gone before it is.
            tnBuffer::NewContext();
            tnTest::GameSysTest::SetUp();
        }

        void TearDown() override
        {
            tnTest::GameSysTest::TearDown();
            tnBuffer::DeleteContext();
        }

        // The factory's listeners that are meshes'.
        uint32_t ListenerCount()
        {
            uint32_t n = 0;
            // Reads the factory's private listener list. A listener counts if its callback is
            // MeshReloadListener; the comparison adds 0 or 1.
            for (const tnResource::ReloadListener& listener : *m_Factory->m_ReloadListeners)
                n += listener.m_Callback == MeshReloadListener;
            return n;
        }

        // Copies one stream into a flat list, element by element, leaving out the other streams
        // lying between. The stride counts values of T, not bytes: with 12 bytes of position and 4
        // of colour per element, a float stream has stride 4, so element 1 starts at index 4. T
        // must match the stream's type, or the indexing goes wrong.
        template <typename T>
        std::vector<T> Stream(const BufferResource* buffer, const char* name)
        {
            void* data = 0;
            uint32_t count = 0, components = 0, stride = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStream(buffer->m_Buffer, tnHashString64(name), &data, &count, &components, &stride));
            std::vector<T> values;
            for (uint32_t e = 0; e < count; ++e)
                for (uint32_t k = 0; k < components; ++k)
                    values.push_back(((const T*)data)[e * stride + k]);
            return values;
        }

        // What the GPU holds in the vertex buffer, and what the buffer holds.
        static std::vector<uint8_t> VertexBufferBytes(tnGraphics::HVertexBuffer vertex_buffer, uint32_t size)
        {
            std::vector<uint8_t> bytes(size);
            // The vertex buffer handle is used directly as a GL buffer name. The binding is reset
            // afterwards so that later GL calls do not work on this buffer by accident.
            glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, bytes.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            return bytes;
        }

        // Returns a copy, so the result does not change when the buffer is written to later.
        static std::vector<uint8_t> BufferBytes(const BufferResource* buffer)
        {
            void* bytes = 0;
            uint32_t size = 0;
            EXPECT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetBytes(buffer->m_Buffer, &bytes, &size));
            return std::vector<uint8_t>((uint8_t*)bytes, (uint8_t*)bytes + size);
        }

        // The hash of a declaration made by hand from (name, size, type, offset) rows.
        uint32_t DeclarationHash(std::initializer_list<std::tuple<const char*, uint32_t, tnGraphics::Type, uint32_t>> rows, uint32_t stride)
        {
            std::vector<tnGraphics::VertexElement> elements;
            // The size before each push serves as the stream index, so the rows are numbered 0, 1
            // and so on in the order given. That order is part of what the hash compares.
            for (const auto& row : rows)
                elements.push_back({std::get<0>(row), (uint32_t)elements.size(), std::get<1>(row), std::get<2>(row), false});
            tnGraphics::HVertexDeclaration declaration =
                tnGraphics::NewVertexDeclaration(m_Graphics, elements.data(), (uint32_t)elements.size(), stride);
            uint32_t i = 0;
            // Elements have no field for the offset, so it is set per stream after creation, with
            // i following the same numbering as above.
            for (const auto& row : rows)
                tnGraphics::SetStreamOffset(declaration, i++, std::get<3>(row));
            const uint32_t hash = Hash(declaration);
            // Only the hash leaves this function, so the declaration can be deleted here.
            tnGraphics::DeleteVertexDeclaration(declaration);
            return hash;
        }

        // Feeds the declaration into a fresh hash state each time, so the result depends on that
        // declaration alone and can be compared between two of them.
        static uint32_t Hash(tnGraphics::HVertexDeclaration declaration)
        {
            tnHashState32 state;
            tnHashInit32(&state, false);
            tnGraphics::HashVertexDeclaration(&state, declaration);
            return tnHashFinal32(&state);
        }
    };

    // A buffer message of one stream, encoded.
    std::vector<uint8_t> EncodeOneStream(int32_t value_type, uint32_t value_count)
    {
        // The data is the same two floats for any type and count; only those two fields decide
        // whether the buffer is valid. The type comes in as an int so that values outside the enum
        // can be encoded.
        float values[2] = {1.0f, 2.0f};
        tnGameSystemTDF::StreamDesc stream;
        memset((void*)&stream, 0, sizeof(stream));
        stream.m_Name = "position";
        stream.m_ValueType = (tnGameSystemTDF::ValueType)value_type;
        stream.m_ValueCount = value_count;
        stream.m_F.m_Data = values;
        stream.m_F.m_ArrayCount = 2;
        tnGameSystemTDF::BufferDesc desc;
        desc.m_Streams.m_Data = &stream;
        desc.m_Streams.m_ArrayCount = 1;
        std::vector<uint8_t> bytes;
        // The saver hands its output to the callback, which appends it to the vector passed as
        // context. The lambda captures nothing, as it has to convert to a plain function pointer.
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessage(&desc, tnGameSystemTDF::BufferDesc::m_TDFDescriptor, &bytes,
                                                       [](void* context, const void* data, uint32_t size) {
                                                           const uint8_t* p = (const uint8_t*)data;
                                                           ((std::vector<uint8_t>*)context)->insert(((std::vector<uint8_t>*)context)->end(), p, p + size);
                                                           return true;
                                                       }));
        return bytes;
    }

    TEST_F(MeshResourceTest, TheLongestStreamSetsTheCountAndMissingValuesAreZeroWithOneErrorEach)
    {
        tnTest::LogCapture log;
        BufferResource* buffer = Get<BufferResource>("/buf_fill.bufferc");
        ASSERT_NE(nullptr, buffer);
        // Position has 12 values at 3 per element, which makes 4 elements. Colour has 8 values at
        // 4 per element, enough for 2, so its last 2 elements are filled with zeros.
        EXPECT_EQ(4u, buffer->m_ElementCount);
        EXPECT_EQ(tnHashString64("/buf_fill.bufferc"), buffer->m_NameHash);
        EXPECT_EQ(0u, buffer->m_Version);
        EXPECT_EQ(std::vector<float>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), Stream<float>(buffer, "position"));
        EXPECT_EQ(std::vector<uint8_t>({10, 20, 30, 40, 50, 60, 70, 80, 0, 0, 0, 0, 0, 0, 0, 0}), Stream<uint8_t>(buffer, "color"));
        // Two missing colour elements of 4 values each give 8 lines, one per value and not one per
        // stream.
        EXPECT_EQ(8u, log.CountLine("ERROR:GAMESYS: Trying to get stream data outside of input TDF array.")) << log.All();
        // 12 bytes of position and 4 of colour.
        EXPECT_EQ(16u, tnBuffer::GetStructSize(buffer->m_Buffer));
        Release(buffer);
    }

    TEST_F(MeshResourceTest, NarrowStreamsKeepTheLowBitsOfEachValue)
    {
        BufferResource* buffer = Get<BufferResource>("/buf_low_bits.bufferc");
        ASSERT_NE(nullptr, buffer);
        // Each value is cut to 16 bits: 70000, for example, leaves 70000 - 65536 = 4464, and -1
        // leaves 65535.
        EXPECT_EQ(std::vector<uint16_t>({1, 4464, 3, 65535}), Stream<uint16_t>(buffer, "value"));
        Release(buffer);
    }

    TEST_F(MeshResourceTest, StreamsWithAnUnknownTypeOrABadCountAreInvalidData)
    {
        struct Case { int32_t type; uint32_t count; const char* line; };
        // An unknown type is reported while the streams are being described, whereas a bad count
        // is reported as a failure to create the buffer. A count of 256 is one more than 8 bits
        // can hold and would turn into 0 if cut to a byte.
        const Case cases[] = {
            {9, 1, "ERROR:GAMESYS: Could not build stream data of unknown type."},
            {-1, 1, "ERROR:GAMESYS: Could not build stream data of unknown type."},
            {tnGameSystemTDF::VALUE_TYPE_FLOAT32, 0, "ERROR:GAMESYS: Unable to create buffer (5)"},
            {tnGameSystemTDF::VALUE_TYPE_FLOAT32, 256, "ERROR:GAMESYS: Unable to create buffer (5)"},
        };
        BufferResource* kept = Get<BufferResource>("/buf_triangle.bufferc");
        ASSERT_NE(nullptr, kept);
        // Remembered so that each refused recreate can be checked against the buffer that was
        // there first.
        const tnBuffer::BufferHandle kept_handle = kept->m_Buffer;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.type << " x " << c.count);
            const std::vector<uint8_t> bytes = EncodeOneStream(c.type, c.count);
            // The create callback is called directly below, so the test decodes the message itself
            // and passes it as preload data, as the preload would have done.
            tnGameSystemTDF::BufferDesc* desc = 0;
            ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &desc));

            tnTest::LogCapture log;
            tnResource::ResourceDescriptor descriptor;
            // Starts with a null resource, which must still be null after the refused create.
            memset(&descriptor, 0, sizeof(descriptor));
            tnResource::CreateCallbackParams params;
            memset(&params, 0, sizeof(params));
            params.m_Factory = m_Factory;
            params.m_Context = m_Graphics;
            params.m_Filename = "/made.bufferc";
            params.m_Buffer = bytes.data();
            params.m_BufferSize = (uint32_t)bytes.size();
            params.m_PreloadData = desc;
            params.m_Resource = &descriptor;
            EXPECT_EQ(tnResource::RESULT_INVALID_DATA, ResBufferCreate(&params));
            EXPECT_EQ(nullptr, descriptor.m_Resource);

            // As new content of a loaded buffer: refused, the old buffer stays.
            EXPECT_EQ(tnResource::RESULT_INVALID_DATA,
                      tnResource::Set(m_Factory, tnHashString64("/buf_triangle.bufferc"), bytes.data(), (uint32_t)bytes.size()));
            // One line from the direct create and one from the recreate through the factory, both
            // inside this capture.
            EXPECT_EQ(2u, log.CountLine(c.line)) << log.All();
            EXPECT_EQ(kept_handle, kept->m_Buffer);
            EXPECT_EQ(3u, kept->m_ElementCount);
            // The unchanged handle is not enough: the buffer behind it could have been destroyed,
            // so its validity is checked as well.
            EXPECT_TRUE(tnBuffer::IsBufferValid(kept->m_Buffer));
        }
        Release(kept);
    }

    TEST_F(MeshResourceTest, TwoStreamsOfOneNameAreInvalidData)
    {
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_INVALID_DATA, TryGet("/bad_buf_same_name.bufferc"));
        BufferResource* kept = Get<BufferResource>("/buf_triangle.bufferc");
        ASSERT_NE(nullptr, kept);
        EXPECT_EQ(tnResource::RESULT_INVALID_DATA, SetContent("/buf_triangle.bufferc", "bad_buf_same_name.bufferc"));
        // Counts both attempts, the first load and the recreate, as the capture covers the whole
        // test.
        EXPECT_EQ(2u, log.CountLine("ERROR:GAMESYS: Two streams of the buffer are named 'position'.")) << log.All();
        EXPECT_EQ(3u, kept->m_ElementCount);
        EXPECT_TRUE(tnBuffer::IsBufferValid(kept->m_Buffer));
        Release(kept);
    }

    TEST_F(MeshResourceTest, ARecreateKeepsTheRecordAndRaisesTheContentVersion)
    {
        BufferResource* buffer = Get<BufferResource>("/buf_triangle.bufferc");
        ASSERT_NE(nullptr, buffer);
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/buf_triangle.bufferc", "buf_quad.bufferc"));
        // Holders of the record keep their pointer; the buffer inside it is what gets replaced.
        EXPECT_EQ(buffer, Descriptor("/buf_triangle.bufferc").m_Resource);
        EXPECT_EQ(6u, buffer->m_ElementCount);
        EXPECT_EQ(1u, buffer->m_Version);
        // The new content has 6 elements of 2 values, where the old one had 3 elements, so both
        // count and layout changed in the same record.
        EXPECT_EQ(std::vector<float>({0, 0, 10, 0, 0, 10, 0, 10, 10, 0, 10, 10}), Stream<float>(buffer, "position"));

        // Written content moved the version on: the next buffer goes past it.
        for (int i = 0; i < 4; ++i)
            tnBuffer::UpdateContentVersion(buffer->m_Buffer);
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/buf_triangle.bufferc", "buf_triangle.bufferc"));
        // The version was 1 and four updates made it 5, so the next buffer gets 6. The record
        // itself still said 1, which means the count must go on from the buffer's own version.
        EXPECT_EQ(6u, buffer->m_Version);
        uint32_t version = 0;
        tnBuffer::GetContentVersion(buffer->m_Buffer, &version);
        // The new buffer carries the number too, so record and buffer agree after a recreate.
        EXPECT_EQ(6u, version);
        EXPECT_EQ(3u, buffer->m_ElementCount);
        Release(buffer);
    }

    TEST_F(MeshResourceTest, AMeshHoldsItsResourcesAndMirrorsTheBufferStreams)
    {
        MeshResource* mesh = Get<MeshResource>("/mesh_textured.meshc");
        ASSERT_NE(nullptr, mesh);
        EXPECT_EQ(Descriptor("/mesh_world.materialc").m_Resource, mesh->m_Material);
        EXPECT_EQ(Descriptor("/buf_triangle.bufferc").m_Resource, mesh->m_BufferResource);
        EXPECT_EQ(Descriptor("/green.texturec").m_Resource, mesh->m_Textures[0]);
        // Texture slot 1 is left empty and slot 2 keeps its place; an unused slot in the middle
        // does not move the later ones down.
        EXPECT_EQ(nullptr, mesh->m_Textures[1]);
        EXPECT_EQ(Descriptor("/grey.texturec").m_Resource, mesh->m_Textures[2]);
        EXPECT_EQ(tnHashString64("/green.texturec"), mesh->m_TexturePaths[0]);
        EXPECT_EQ(0u, mesh->m_TexturePaths[1]);
        EXPECT_EQ(tnHashString64("/grey.texturec"), mesh->m_TexturePaths[2]);
        EXPECT_EQ(0u, mesh->m_PositionStreamId);
        // The mesh is the only holder of all four resources, with one reference each.
        for (const char* path : {"/mesh_world.materialc", "/buf_triangle.bufferc", "/green.texturec", "/grey.texturec"})
            EXPECT_EQ(1u, RefCount(path)) << path;

        EXPECT_EQ(3u, mesh->m_ElementCount);
        // Three floats of position take 12 bytes and four bytes of colour follow, which gives 16.
        // Colour therefore starts at offset 12 in the declaration below.
        EXPECT_EQ(16u, mesh->m_VertSize);
        EXPECT_EQ((uint32_t)tnGraphics::PRIMITIVE_TRIANGLES, mesh->m_PrimitiveType);
        ASSERT_NE(nullptr, mesh->m_VertexDeclaration);
        EXPECT_EQ(DeclarationHash({std::make_tuple("position", 3u, tnGraphics::TYPE_FLOAT, 0u),
                                   std::make_tuple("color", 4u, tnGraphics::TYPE_UNSIGNED_BYTE, 12u)}, 16),
                  Hash(mesh->m_VertexDeclaration));
        ASSERT_NE(0u, mesh->m_VertexBuffer);
        // Three elements of 16 bytes make 48. The GPU copy must match the buffer byte for byte,
        // since the declaration describes the buffer's own layout.
        EXPECT_EQ(BufferBytes(mesh->m_BufferResource), VertexBufferBytes(mesh->m_VertexBuffer, 48));

        Release(mesh);
        for (const char* path : {"/mesh_world.materialc", "/buf_triangle.bufferc", "/green.texturec", "/grey.texturec"})
            EXPECT_EQ(0u, RefCount(path)) << path;
    }

    TEST_F(MeshResourceTest, ThePrimitiveTypeIsTrianglesAStripOrElseLines)
    {
        MeshResource* loaded = Get<MeshResource>("/mesh_tri_strip.meshc");
        ASSERT_NE(nullptr, loaded);
        EXPECT_EQ((uint32_t)tnGraphics::PRIMITIVE_TRIANGLE_STRIP, loaded->m_PrimitiveType);

        struct Case { int32_t value; tnGraphics::PrimitiveType expected; };
        // Values 1, 4 and 5 each have a result of their own, while 0, 2 and 6 show that whatever
        // is neither triangles nor a strip becomes lines.
        const Case cases[] = {
            {1, tnGraphics::PRIMITIVE_LINES}, {4, tnGraphics::PRIMITIVE_TRIANGLES}, {5, tnGraphics::PRIMITIVE_TRIANGLE_STRIP},
            {0, tnGraphics::PRIMITIVE_LINES}, {2, tnGraphics::PRIMITIVE_LINES}, {6, tnGraphics::PRIMITIVE_LINES},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.value);
            // A shallow copy: its pointers still lead into the message of the loaded mesh, so
            // loaded has to stay alive until the loop is done.
            tnGameSystemTDF::MeshDesc desc = *loaded->m_MeshDesc;
            desc.m_PrimitiveType = (tnGameSystemTDF::MeshDescPrimitive)c.value;
            MeshResource mesh = MeshResource();
            mesh.m_MeshDesc = &desc;
            // Borrowed from the loaded mesh without taking a reference, so it must not be released
            // here.
            mesh.m_BufferResource = loaded->m_BufferResource;
            ASSERT_TRUE(BuildMeshGpuData(&mesh));
            EXPECT_EQ((uint32_t)c.expected, mesh.m_PrimitiveType);
            // This mesh was built without the factory, so no destroy callback runs for it and the
            // test deletes its GPU objects itself.
            tnGraphics::DeleteVertexBuffer(mesh.m_VertexBuffer);
            tnGraphics::DeleteVertexDeclaration(mesh.m_VertexDeclaration);
        }
        Release(loaded);
    }

    TEST_F(MeshResourceTest, BuffersNoDeclarationHoldsLoadWithoutGpuData)
    {
        struct Case { const char* path; std::vector<std::string> lines; };
        // The 64-bit stream logs two lines, the type and then the declaration. Nine streams of
        // supported types log only the second.
        const Case cases[] = {
            {"/mesh_u64.meshc", {"ERROR:GAMESYS: Value type for stream id is not supported.",
                                 "ERROR:GAMESYS: Could not create vertex declaration from buffer resource."}},
            // Nine streams: one more than a declaration has room for.
            {"/mesh_nine.meshc", {"ERROR:GAMESYS: Could not create vertex declaration from buffer resource."}},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            tnTest::LogCapture log;
            MeshResource* mesh = Get<MeshResource>(c.path);
            // The load itself succeeds. What is missing is the GPU data, so code using a mesh has
            // to expect a null declaration and no vertex buffer.
            ASSERT_NE(nullptr, mesh);
            // The total must match as well, so no further lines were logged besides those listed.
            EXPECT_EQ(c.lines.size(), log.Size()) << log.All();
            for (const std::string& line : c.lines)
                EXPECT_EQ(1u, log.CountLine(line)) << line;
            EXPECT_EQ(nullptr, mesh->m_VertexDeclaration);
            EXPECT_EQ(0u, mesh->m_VertexBuffer);
            EXPECT_EQ(0u, mesh->m_ElementCount);
            Release(mesh);
        }
    }

    TEST_F(MeshResourceTest, AFailedCreateGivesBackEverythingAndRegistersNoListener)
    {
        // Taken as a base, because only the difference to it matters in the checks below.
        const uint32_t listeners = ListenerCount();
        struct Case { const char* path; tnResource::Result result; };
        const Case cases[] = {
            {"/mesh_missing_buffer.meshc", tnResource::RESULT_RESOURCE_NOT_FOUND},
            {"/mesh_bad_texture.meshc", tnResource::RESULT_RESOURCE_NOT_FOUND},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(c.result, TryGet(c.path));
            EXPECT_EQ(listeners, ListenerCount());
            // Whichever resources were acquired before the failure must be back at 0, so every
            // path a mesh here can hold is checked and not only the one that failed.
            for (const char* path : {"/mesh_world.materialc", "/buf_triangle.bufferc", "/green.texturec", "/grey.texturec"})
                EXPECT_EQ(0u, RefCount(path)) << path;
        }

        MeshResource* mesh = Get<MeshResource>("/mesh_tri_world.meshc");
        ASSERT_NE(nullptr, mesh);
        // A mesh that loads adds exactly one listener and takes it away on release. This also
        // shows that the count reacts, so the unchanged numbers above mean something.
        EXPECT_EQ(listeners + 1, ListenerCount());
        Release(mesh);
        EXPECT_EQ(listeners, ListenerCount());
    }

    TEST_F(MeshResourceTest, ChangedBufferContentIsUploadedAgainAtTheNextReloadOfAnyResource)
    {
        // World and local share one buffer, so both must notice its change. The third mesh is
        // there to show that an unrelated one is left alone.
        MeshResource* world = Get<MeshResource>("/mesh_tri_world.meshc");
        MeshResource* local = Get<MeshResource>("/mesh_tri_local.meshc");
        MeshResource* other = Get<MeshResource>("/mesh_empty.meshc");
        ASSERT_TRUE(world && local && other);
        BufferResource* buffer = world->m_BufferResource;
        ASSERT_EQ(buffer, local->m_BufferResource);

        // Written as the resource script module writes: content, version, the record's copy.
        float* positions = 0;
        ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetStream(buffer->m_Buffer, tnHashString64("position"), (void**)&positions, 0, 0, 0));
        // With a stride of 4 floats, index 4 is the first position value of element 1.
        positions[4] = 30.0f;
        tnBuffer::UpdateContentVersion(buffer->m_Buffer);
        tnBuffer::GetContentVersion(buffer->m_Buffer, &buffer->m_Version);
        // Writing to the buffer does not upload anything by itself, so the GPU still holds the old
        // bytes at this point.
        EXPECT_NE(BufferBytes(buffer), VertexBufferBytes(world->m_VertexBuffer, 48));

        // Reloads a shader and not the buffer: the reload only serves to call the listeners, and
        // each mesh then finds the new buffer version on its own.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/mesh.fpc", 0));
        for (MeshResource* mesh : {world, local})
        {
            // The version started at 0 and was raised once. Storing it marks the content as
            // uploaded.
            EXPECT_EQ(1u, mesh->m_BufferVersion);
            EXPECT_EQ(BufferBytes(buffer), VertexBufferBytes(mesh->m_VertexBuffer, 48));
        }
        // This mesh's buffer was not written to, so its version stays where it was.
        EXPECT_EQ(0u, other->m_BufferVersion);
        Release(world);
        Release(local);
        Release(other);
    }

    TEST_F(MeshResourceTest, ANewBufferLayoutGivesTheMeshANewDeclaration)
    {
        MeshResource* mesh = Get<MeshResource>("/mesh_tri_world.meshc");
        ASSERT_NE(nullptr, mesh);
        // Only the buffer is recreated. The mesh is not reloaded, yet its count, size, declaration
        // and vertex buffer must follow.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/buf_triangle.bufferc", "buf_quad.bufferc"));
        EXPECT_EQ(6u, mesh->m_ElementCount);
        // Four bytes of colour and two floats of position make 12 bytes per element.
        EXPECT_EQ(12u, mesh->m_VertSize);
        EXPECT_EQ(mesh->m_BufferResource->m_Version, mesh->m_BufferVersion);
        // Colour now comes first, so position moves to offset 4. Keeping the old declaration would
        // read colour bytes as coordinates.
        EXPECT_EQ(DeclarationHash({std::make_tuple("color", 4u, tnGraphics::TYPE_UNSIGNED_BYTE, 0u),
                                   std::make_tuple("position", 2u, tnGraphics::TYPE_FLOAT, 4u)}, 12),
                  Hash(mesh->m_VertexDeclaration));
        // Six elements of 12 bytes make 72, where the triangle needed 48, so the vertex buffer had
        // to grow.
        EXPECT_EQ(BufferBytes(mesh->m_BufferResource), VertexBufferBytes(mesh->m_VertexBuffer, 72));
        Release(mesh);
    }

    TEST_F(MeshResourceTest, AMeshRecreateIsBuiltAsideAndAFailedOneKeepsTheOldState)
    {
        MeshResource* mesh = Get<MeshResource>("/mesh_tri_world.meshc");
        ASSERT_NE(nullptr, mesh);
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/mesh_tri_world.meshc", "mesh_tri_local.meshc"));
        EXPECT_EQ(mesh, Descriptor("/mesh_tri_world.meshc").m_Resource);
        EXPECT_EQ(Descriptor("/mesh_local.materialc").m_Resource, mesh->m_Material);
        EXPECT_EQ(0u, RefCount("/mesh_world.materialc"));
        EXPECT_EQ(1u, RefCount("/mesh_local.materialc"));
        // Old and new content use the same buffer, so the new reference and the released old one
        // must cancel out to 1.
        EXPECT_EQ(1u, RefCount("/buf_triangle.bufferc"));

        // Fails on the missing buffer. The checks after it show the state of the last good
        // recreate and not that of the first load.
        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/mesh_tri_world.meshc", "mesh_missing_buffer.meshc"));
        EXPECT_EQ(Descriptor("/mesh_local.materialc").m_Resource, mesh->m_Material);
        EXPECT_EQ(1u, RefCount("/mesh_local.materialc"));
        EXPECT_EQ(1u, RefCount("/buf_triangle.bufferc"));
        EXPECT_EQ(0u, RefCount("/mesh_world.materialc"));
        // The GPU objects must survive the failure as well, with contents that still match the
        // buffer.
        ASSERT_NE(nullptr, mesh->m_VertexDeclaration);
        EXPECT_EQ(BufferBytes(mesh->m_BufferResource), VertexBufferBytes(mesh->m_VertexBuffer, 48));
        Release(mesh);
        // No reference of the failed attempt is left once the mesh is released.
        EXPECT_EQ(0u, RefCount("/mesh_local.materialc"));
        EXPECT_EQ(0u, RefCount("/buf_triangle.bufferc"));
    }
}
