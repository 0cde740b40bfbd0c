// The resource module over the loaded game-system resources: textures
// replaced from compiled bytes and from pixels (read back from the device),
// sounds from file bytes, the type checks of the buffer functions, and a
// local-space mesh drawing a buffer a script replaced.
#include "gamesys/script_module_test_util.h"

#include <algorithm>
#include <set>

#include "gamesys/components/comp_mesh.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_texture.h"
#include "sound/sound_private.h"

namespace
{
    using namespace tnGameObject;

    // Fixture whose tests take resource references through Hold(); TearDown() gives each one back,
    // so a resource stays loaded while scripts replace its contents.
    class ResourceModuleTest : public tnTest::ScriptModuleTest
    {
    protected:
        void SetUp() override
        {
            // The buffer context is made before the base fixture starts and deleted after it has
            // ended, so buffers that its Lua state or resources still own have a context for as
            // long as they exist.
            tnBuffer::NewContext();
            tnTest::ScriptModuleTest::SetUp();
        }

        void TearDown() override
        {
            // Values that hold resource references go before the factory does.
            if (L)
            {
                // Only the global `b` is cleared by name, so a test that keeps a buffer under
                // another global must clear it here too. The full collection then runs the
                // finalizers of dropped values while the factory still exists.
                lua_pushnil(L);
                lua_setglobal(L, "b");
                lua_gc(L, LUA_GCCOLLECT, 0);
            }
            // References are given back before the base fixture takes the factory down. The list
            // needs no clearing, because each test gets a new fixture object.
            for (void* resource : m_Held)
                Release(resource);
            tnTest::ScriptModuleTest::TearDown();
            tnBuffer::DeleteContext();
        }

        template <typename T>
        T* Hold(const char* path)
        {
            // A failed load is returned as null but not recorded, so the test can assert on it and
            // TearDown() releases only references that were really taken. Tests that need a
            // resource loaded but not its contents use T = void.
            T* resource = Get<T>(path);
            if (resource)
                m_Held.push_back(resource);
            return resource;
        }

        void Fails(const std::string& code, const std::string& error)
        {
            // Only the end of the error is compared, which leaves room for text in front of it,
            // such as the script position that Lua adds.
            const std::string got = Lua(code);
            EXPECT_TRUE(tnTest::EndsWith(got, error)) << code << "\n  gave: " << got << "\n  want: " << error;
        }

        // The RGBA texels of one level-0 image of a texture, row 0 first.
        static std::vector<uint8_t> Texels(tnGraphics::HTexture texture, GLenum binding = GL_TEXTURE_2D, GLenum image = GL_TEXTURE_2D)
        {
            // The upload must be finished before the read-back, or the device could still hold the
            // earlier image.
            tnGameSystem::WaitForTextureUpload(texture, true);
            void* handle = 0;
            tnGraphics::GetTextureHandle(texture, &handle);
            // Binding and image are separate because a cube map is bound as GL_TEXTURE_CUBE_MAP,
            // while the level queries and glGetTexImage take one face. For a 2D texture both are
            // the same target.
            glBindTexture(binding, *(GLuint*)handle);
            GLint width = 0, height = 0;
            // The size comes from the device, not from the caller, so the length of the result
            // also tells a test whether the dimensions changed.
            glGetTexLevelParameteriv(image, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(image, 0, GL_TEXTURE_HEIGHT, &height);
            std::vector<uint8_t> texels((size_t)width * height * 4);
            // Rows are written without padding to match the vector's width * height * 4 bytes; 4
            // is GL's default and is put back for later reads.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(image, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindTexture(binding, 0);
            return texels;
        }

        // The path hash as unsigned decimal, the form in which the expected error messages carry
        // it.
        static std::string Hash(const char* path) { return std::to_string((unsigned long long)tnHashString64(path)); }

        // One entry for each successful Hold() call. The same path held twice is listed twice, to
        // match two references.
        std::vector<void*> m_Held;
    };
}

TEST_F(ResourceModuleTest, SetReplacesATextureWithACompiledTexturesBytes)
{
    tnGraphics::HTexture texture = Hold<tnGraphics::Texture>("/green.texturec");
    ASSERT_NE(nullptr, texture);
    // The starting image is 2 x 2 opaque green, 16 bytes. Checking it first proves that the later
    // texels come from the replacement.
    EXPECT_EQ(std::vector<uint8_t>({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}), Texels(texture));
    ASSERT_EQ("", Lua("resource.set('/green.texturec', resource.load('/quadrants.texturec'))"));
    // The handle taken before the replacement is read again, so this also shows that the texture
    // was changed in place and that holders of the old handle see the new image.
    const std::vector<uint8_t> texels = Texels(texture);
    // Fatal on a wrong size, since the next check takes the first four bytes through iterators.
    ASSERT_EQ(8u * 8u * 4u, texels.size()) << "the other texture's 8 x 8";
    EXPECT_EQ(std::vector<uint8_t>({255, 0, 0, 255}), std::vector<uint8_t>(texels.begin(), texels.begin() + 4)) << "red top left";
    Fails("resource.set('/nothing.texturec', resource.load('/quadrants.texturec'))",
          "The resource was not found (-3): " + Hash("/nothing.texturec") + ", /nothing.texturec");
}

TEST_F(ResourceModuleTest, SetTextureUploadsAScriptsPixels)
{
    tnGraphics::HTexture texture = Hold<tnGraphics::Texture>("/green.texturec");
    ASSERT_NE(nullptr, texture);
    // Four elements of four bytes give 16 stream values, exactly a 2 x 2 RGBA image. Lua's stream
    // index starts at 1, and the values run from 10 to 160, all different and within a byte, so
    // swapped channels or rows would show.
    ASSERT_EQ("", Lua("b = buffer.create(4, { { name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4 } })\n"
                      "local s = buffer.get_stream(b, 'rgba')\n"
                      "for i = 1, 16 do s[i] = i * 10 end\n"
                      "resource.set_texture('/green.texturec', { type = resource.TEXTURE_TYPE_2D, width = 2, height = 2,"
                      "                     format = resource.TEXTURE_FORMAT_RGBA }, b)"));
    std::vector<uint8_t> expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back((uint8_t)(i * 10));
    EXPECT_EQ(expected, Texels(texture));

    // Three bytes per texel: a 2 x 1 RGB image from 6 bytes.
    ASSERT_EQ("", Lua("resource.set_texture('/green.texturec', { type = 0, width = 2, height = 1, format = resource.TEXTURE_FORMAT_RGB },"
                      "                     resource.load('/short100.wavc'))"));
    // The source here is the content of a sound file, used as plain bytes. Bytes 0 to 2 make the
    // first texel and 3 to 5 the second; reading RGB back as RGBA puts 255 in each alpha.
    const std::vector<uint8_t> wav = tnTest::ReadFixture("short100.wavc");
    EXPECT_EQ(std::vector<uint8_t>({wav[0], wav[1], wav[2], 255, wav[3], wav[4], wav[5], 255}), Texels(texture));
}

TEST_F(ResourceModuleTest, SetTextureRefusesWhatTheTextureCouldNotUse)
{
    // Both resources are loaded so that the cases reach the check they name: the buffer path must
    // fail for its type, not because it is missing.
    Hold<void>("/green.texturec");
    Hold<void>("/buf_quad.bufferc");
    // The shared buffer holds 4 x 4 = 16 bytes, the figure in the size errors below. The helper
    // uses the green texture unless a case passes another path.
    ASSERT_EQ("", Lua("b = buffer.create(4, { { name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4 } })\n"
                      "function set(t, path) resource.set_texture(path or '/green.texturec', t, b) end"));
    struct Case { std::string m_Code; std::string m_Error; };
    // Bytes needed are width * height * bytes per texel, times six for a cube map: 4 x 2 x 4 = 32,
    // 3 x 2 x 3 = 18, 17 x 1 x 1 = 17, and 1 x 1 x 4 x 6 = 24. The 1 x 65536 case is also too big
    // for the buffer but must report its dimensions, so that check comes first. The two path cases
    // describe a 2 x 2 image that fits exactly, leaving the path as the only reason to fail.
    const Case cases[] = {
        {"set({ type = 0, width = '2', height = 2, format = 3 })", "Wrong type for table attribute 'width'. Expected number, got string"},
        {"set({ width = 2, height = 2, format = 3 })", "Wrong type for table attribute 'type'. Expected number, got nil"},
        {"set({ type = 0, width = 2, height = 2 })", "Wrong type for table attribute 'format'. Expected number, got nil"},
        {"set({ type = 2, width = 2, height = 2, format = 3 })", "Unsupported texture type: 2"},
        {"set({ type = 0, width = 2, height = 2, format = 1 })", "Unsupported texture format: 1"},
        {"set({ type = 0, width = 2, height = 2, format = resource.TEXTURE_FORMAT_DEPTH })", "Unsupported texture format: 6"},
        {"set({ type = 0, width = 2, height = 2, format = resource.TEXTURE_FORMAT_RGBA_BC7 })", "Unsupported texture format: 21"},
        {"set({ type = 0, width = 0, height = 2, format = 3 })", "Invalid texture size: 0 x 2. Width and height must be between 1 and 65535"},
        {"set({ type = 0, width = 1, height = 65536, format = 0 })",
         "Invalid texture size: 1 x 65536. Width and height must be between 1 and 65535"},
        {"set({ type = 0, width = 4, height = 2, format = 3 })", "The buffer holds 16 bytes, a 4 x 2 texture of format 3 needs 32"},
        {"set({ type = 0, width = 3, height = 2, format = 2 })", "The buffer holds 16 bytes, a 3 x 2 texture of format 2 needs 18"},
        {"set({ type = 0, width = 17, height = 1, format = 0 })", "The buffer holds 16 bytes, a 17 x 1 texture of format 0 needs 17"},
        {"set({ type = 1, width = 1, height = 1, format = 3 })", "The buffer holds 16 bytes, a 1 x 1 texture of format 3 needs 24"},
        {"set({ type = 0, width = 2, height = 2, format = 3 }, '/nothing.texturec')",
         "The resource was not found (-3): " + Hash("/nothing.texturec") + ", /nothing.texturec"},
        {"set({ type = 0, width = 2, height = 2, format = 3 }, '/buf_quad.bufferc')",
         "The resource type does not support this operation (-15): " + Hash("/buf_quad.bufferc") + ", /buf_quad.bufferc"},
        {"resource.set_texture('/green.texturec', 5, b)", "bad argument #2 to 'set_texture' (table expected, got number)"},
        {"resource.set_texture('/green.texturec', { type = 0, width = 1, height = 1, format = 3 }, 'pixels')",
         "bad argument #3 to 'set_texture' (buffer expected, got string)"},
    };
    for (const Case& c : cases)
        Fails(c.m_Code, c.m_Error);
}

TEST_F(ResourceModuleTest, SetTextureFillsTheSixFacesOfACubeMap)
{
    tnGraphics::HTexture texture = Hold<tnGraphics::Texture>("/cube.texturec");
    ASSERT_NE(nullptr, texture);
    // Six elements, one RGBA texel per face. Face 2, for example, fills s[9] to s[12] with 80,
    // 253, 7, 255. Red stays within a byte, at most 5 * 40 = 200, and no two faces share a colour.
    ASSERT_EQ("", Lua("b = buffer.create(6, { { name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4 } })\n"
                      "local s = buffer.get_stream(b, 'rgba')\n"
                      "for face = 0, 5 do s[face * 4 + 1] = face * 40; s[face * 4 + 2] = 255 - face; s[face * 4 + 3] = 7; s[face * 4 + 4] = 255 end\n"
                      "resource.set_texture('/cube.texturec', { type = resource.TEXTURE_TYPE_CUBE_MAP, width = 1, height = 1,"
                      "                     format = resource.TEXTURE_FORMAT_RGBA }, b)"));
    // Sets compare the faces without fixing which one gets which part of the buffer. As the six
    // colours differ, a face that was skipped or filled twice still makes the sets unequal.
    std::set<std::vector<uint8_t>> faces;
    // GL numbers the six face targets consecutively from positive X to negative Z, which is why
    // the loop can count through them.
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
        faces.insert(Texels(texture, GL_TEXTURE_CUBE_MAP, face));
    std::set<std::vector<uint8_t>> expected;
    for (int face = 0; face < 6; ++face)
        expected.insert({(uint8_t)(face * 40), (uint8_t)(255 - face), 7, 255});
    EXPECT_EQ(expected, faces) << "each face its sixth of the buffer";
}

TEST_F(ResourceModuleTest, SetTextureRefusesAnImageOfTheOtherTextureType)
{
    tnGraphics::HTexture green = Hold<tnGraphics::Texture>("/green.texturec");
    tnGraphics::HTexture cube = Hold<tnGraphics::Texture>("/cube.texturec");
    ASSERT_NE(nullptr, green);
    ASSERT_NE(nullptr, cube);
    // Six faces' worth of 1 x 1 texels, enough for either type.
    ASSERT_EQ("", Lua("b = buffer.create(6, { { name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4 } })\n"
                      "local s = buffer.get_stream(b, 'rgba')\n"
                      "for i = 1, #s do s[i] = 9 end"));
    struct Case { const char* m_Path; const char* m_Type; };
    const Case cases[] = {
        {"/green.texturec", "resource.TEXTURE_TYPE_CUBE_MAP"},
        {"/cube.texturec", "resource.TEXTURE_TYPE_2D"},
    };
    // Size and format are valid for both cases, so the mismatch between the requested type and the
    // loaded texture is what must be refused.
    for (const Case& c : cases)
        Fails(std::string("resource.set_texture('") + c.m_Path + "', { type = " + c.m_Type +
                  ", width = 1, height = 1, format = resource.TEXTURE_FORMAT_RGBA }, b)",
              "The resource type does not support this operation (-15): " + Hash(c.m_Path) + ", " + c.m_Path);
    // A refused call must leave the device image alone: green still reads as 2 x 2, and each cube
    // face as its single grey texel.
    EXPECT_EQ(std::vector<uint8_t>({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}), Texels(green));
    for (GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face)
        EXPECT_EQ(std::vector<uint8_t>({128, 128, 128, 255}), Texels(cube, GL_TEXTURE_CUBE_MAP, face)) << face;
}

TEST_F(ResourceModuleTest, SetSoundReplacesTheBytesOfLoadedSoundData)
{
    // This pointer is kept across the replacement and read afterwards, which works because the
    // sound data object stays and only its bytes and size change.
    tnSound::SoundData* data = Hold<tnSound::SoundData>("/const10000.wavc");
    ASSERT_NE(nullptr, data);
    ASSERT_EQ("", Lua("resource.set_sound('/const10000.wavc', buffer.get_bytes(resource.load('/short100.wavc')))"));
    const std::vector<uint8_t> short100 = tnTest::ReadFixture("short100.wavc");
    // The sizes must match before memcmp, which reads the full fixture length from both sides.
    ASSERT_EQ(short100.size(), data->m_Size);
    EXPECT_EQ(0, memcmp(short100.data(), data->m_Bytes->Data(), short100.size()));
    EXPECT_EQ((void*)data, Descriptor("/const10000.wavc").m_Resource) << "the same sound data";

    const std::string hash = Hash("/const10000.wavc");
    // An empty string reaches the resource and is rejected there (-1), unlike a missing argument,
    // which fails the argument check.
    Fails("resource.set_sound('/const10000.wavc', '')", "The resource was not updated (-1): " + hash + ", /const10000.wavc");
    Fails("resource.set_sound('/const10000.wavc')", "bad argument #2 to 'set_sound' (string expected, got no value)");
    Fails("resource.set_sound('/snd_missing.wavc', 'RIFF')", "The resource was not found (-3): " + Hash("/snd_missing.wavc") + ", /snd_missing.wavc");
    // None of the three failed calls may disturb the bytes set earlier.
    EXPECT_EQ(short100.size(), data->m_Size);
}

TEST_F(ResourceModuleTest, BufferFunctionsRefuseResourcesOfAnotherType)
{
    Hold<void>("/green.texturec");
    // The path itself is valid and loaded here, so the message is about the resource's type and
    // has no result code or hash.
    Fails("resource.get_buffer('/green.texturec')", "Resource /green.texturec is not of bufferc type.");
    // The buffer argument is a valid one-element buffer, which leaves the resource's type as the
    // only thing to refuse.
    Fails("resource.set_buffer('/green.texturec', buffer.create(1, { { name = 'v', type = 0, count = 1 } }))",
          "Resource /green.texturec is not of bufferc type.");
    Fails("resource.get_buffer(42)", "bad argument #1 to 'get_buffer' (hash or string expected, got number)");
}

TEST_F(ResourceModuleTest, MeshesDrawTheWholeBufferAScriptReplacedInBothVertexSpaces)
{
    // One mesh in local and one in world vertex space. Both must follow the one buffer resource
    // that the script replaces.
    ASSERT_NE(nullptr, Spawn("/mesh_tri_local.goc", "/local"));
    ASSERT_NE(nullptr, Spawn("/mesh_tri_world.goc", "/world"));
    tnGameSystem::MeshWorld* world = World<tnGameSystem::MeshWorld>("meshc");
    // Each call builds a buffer of `count` vertices and stores it in the global `b`, which
    // TearDown() clears. Only the vertex count matters to the test, so positions are just their
    // index and colours are full.
    ASSERT_EQ("", Lua("function triangles(count)\n"
                      "  b = buffer.create(count, { { name = 'position', type = buffer.VALUE_TYPE_FLOAT32, count = 3 },"
                      "                             { name = 'color', type = buffer.VALUE_TYPE_UINT8, count = 4 } })\n"
                      "  local p, c = buffer.get_stream(b, 'position'), buffer.get_stream(b, 'color')\n"
                      "  for i = 1, #p do p[i] = i end\n"
                      "  for i = 1, #c do c[i] = 255 end\n"
                      "  resource.set_buffer('/buf_triangle.bufferc', b)\n"
                      "end"));
    // The compiled triangle, then one vertex, then two triangles.
    for (uint32_t count : {3u, 1u, 6u})
    {
        SCOPED_TRACE(count);
        if (count != 3)
        {
            ASSERT_EQ("", Lua("triangles(" + std::to_string(count) + ")"));
        }
        ASSERT_TRUE(Frame());
        Draw();
        // One render object per mesh: the two are not merged, so each vertex count can be compared
        // with the whole buffer.
        ASSERT_EQ(2u, world->m_RenderObjects.Size());
        for (const tnRender::RenderObject& ro : world->m_RenderObjects)
            EXPECT_EQ(count, ro.m_VertexCount);
    }
}
