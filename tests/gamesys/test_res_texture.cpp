// The texture resource type: choice among alternatives, the blank texture,
// levels, the filter rule, the size limit, pending uploads, recreate and
// files whose levels cannot be trusted.
#include "gamesys/gamesys_test_util.h"

#include <condition_variable>
#include <mutex>

#include "common/log_capture.h"
#include "gamesys/resources/res_texture.h"
#include "graphics/opengl/graphics_opengl_private.h"

namespace
{
    using tnGraphics::g_Context;

    // Checks the texture resource type against a graphics context, reading results back from the
    // texture's fields, OpenGL queries and drawn pixels. Textures come in two ways: from fixture
    // files through the factory, or from bytes in memory that DirectLoad hands to the preload,
    // create and post-create callbacks in that order. WorkerGate blocks the upload worker so that
    // a test can see the pending state. Some tests change the size limit or the format mask in the
    // global g_Context and put the old value back afterwards.
    uint16_t LevelSize(tnGraphics::HTexture texture, int level, GLenum what)
    {
        void* handle = 0;
        tnGraphics::GetTextureHandle(texture, &handle);
        glBindTexture(GL_TEXTURE_2D, *(GLuint*)handle);
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return (uint16_t)value;
    }

    // A texture resource created through its callbacks from bytes in memory.
    struct DirectLoad
    {
        // Runs preload and create on the same bytes, and leaves post-create to the test. After a
        // failed preload it returns early and m_CreateResult keeps its initial OK, so a test has
        // to look at m_PreloadResult first.
        DirectLoad(tnResource::HFactory factory, tnGraphics::HContext context, const tnArray<uint8_t>& bytes)
        : m_Factory(factory), m_Context(context), m_Preload(0)
        {
            // Cleared first so that the destructor sees a null resource when no texture was
            // created.
            memset(&m_Descriptor, 0, sizeof(m_Descriptor));
            tnResource::PreloadCallbackParams preload;
            memset(&preload, 0, sizeof(preload));
            preload.m_Factory = factory;
            preload.m_Context = context;
            preload.m_Filename = "/crafted.texturec";
            preload.m_Buffer = bytes.Begin();
            preload.m_BufferSize = bytes.Size();
            // Preload writes its record here; create and post-create get the same pointer later.
            preload.m_PreloadData = &m_Preload;
            m_PreloadResult = tnGameSystem::ResTexturePreload(&preload);
            if (m_PreloadResult != tnResource::RESULT_OK)
                return;
            tnResource::CreateCallbackParams create;
            memset(&create, 0, sizeof(create));
            create.m_Factory = factory;
            create.m_Context = context;
            create.m_Filename = "/crafted.texturec";
            create.m_Buffer = bytes.Begin();
            create.m_BufferSize = bytes.Size();
            create.m_PreloadData = m_Preload;
            create.m_Resource = &m_Descriptor;
            m_CreateResult = tnGameSystem::ResTextureCreate(&create);
        }

        // Does nothing when no texture was made. Otherwise it waits for the upload first, so that
        // destroy does not meet a job still queued for the texture.
        ~DirectLoad()
        {
            if (m_Descriptor.m_Resource)
            {
                tnGameSystem::WaitForTextureUpload(Texture(), true);
                tnResource::DestroyCallbackParams destroy = {m_Factory, m_Context, &m_Descriptor};
                tnGameSystem::ResTextureDestroy(&destroy);
            }
        }

        tnResource::Result PostCreate()
        {
            tnResource::PostCreateCallbackParams params = {m_Factory, m_Context, m_Preload, &m_Descriptor};
            return tnGameSystem::ResTexturePostCreate(&params);
        }

        // Post-create until it is no longer pending.
        tnResource::Result Finish()
        {
            // Loops because post-create answers pending as long as an upload is queued; each round
            // waits for the upload instead of spinning.
            tnResource::Result r;
            while ((r = PostCreate()) == tnResource::RESULT_PENDING)
                tnGameSystem::WaitForTextureUpload(Texture(), true);
            return r;
        }

        // Null when the preload failed.
        tnGraphics::HTexture Texture() { return (tnGraphics::HTexture)m_Descriptor.m_Resource; }

        tnResource::HFactory           m_Factory;
        tnGraphics::HContext           m_Context;
        void*                          m_Preload;
        tnResource::ResourceDescriptor m_Descriptor;
        tnResource::Result             m_PreloadResult = tnResource::RESULT_OK;
        tnResource::Result             m_CreateResult = tnResource::RESULT_OK;
    };

    // Holds the upload worker in a job until opened, so that uploads queue behind it.
    class WorkerGate
    {
    public:
        // Returns only when the worker is inside Run, so that uploads pushed afterwards wait
        // behind this job. It needs a worker thread: run on the calling thread, the job would wait
        // for an Open that can never come.
        WorkerGate()
        {
            tnGraphics::Job job = {this, Run, 0};
            tnGraphics::JobQueuePush(job);
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Condition.wait(lock, [this] { return m_Running; });
        }
        ~WorkerGate() { Open(); }

        // May be called twice, as the destructor calls it again; the second call changes nothing.
        void Open()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
            m_Condition.notify_all();
        }

    private:
        static void Run(void* user_data)
        {
            WorkerGate* gate = (WorkerGate*)user_data;
            std::unique_lock<std::mutex> lock(gate->m_Mutex);
            gate->m_Running = true;
            gate->m_Condition.notify_all();
            // Waiting gives up the mutex, which the constructor and Open need in order to go on.
            gate->m_Condition.wait(lock, [gate] { return gate->m_Open; });
        }

        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_Running = false;
        bool                    m_Open = false;
    };

    class TextureTest : public tnTest::GameSysTest
    {
    protected:
        // A texture file with one alternative, encoded by the engine's saver.
        void Craft(tnArray<uint8_t>& bytes, uint32_t type, uint32_t format, uint32_t width, const std::vector<uint32_t>& offsets,
                               const std::vector<uint32_t>& sizes, uint32_t data_size)
        {
            std::vector<uint8_t> data(data_size, 0x7F);
            tnGraphicsTDF::Image image;
            // Fields not set below go into the file as zero, not as whatever was on the stack.
            memset((void*)&image, 0, sizeof(image));
            image.m_Width = width;
            image.m_Height = width;
            image.m_OriginalWidth = width;
            image.m_OriginalHeight = width;
            image.m_Format = (tnGraphicsTDF::TextureImageImageFormat)format;
            // The message borrows the caller's arrays, with const cast away for the field type,
            // and nothing here frees them. Offsets, sizes and data size are written as given even
            // when they contradict each other, which is how the broken files are made.
            image.m_MipMapOffset.m_Data = (uint32_t*)offsets.data();
            image.m_MipMapOffset.m_ArrayCount = (uint32_t)offsets.size();
            image.m_MipMapSize.m_Data = (uint32_t*)sizes.data();
            image.m_MipMapSize.m_ArrayCount = (uint32_t)sizes.size();
            image.m_Data.m_Data = data.data();
            image.m_Data.m_ArrayCount = data_size;
            tnGraphicsTDF::TextureImage texture;
            memset((void*)&texture, 0, sizeof(texture));
            texture.m_Alternatives.m_Data = &image;
            texture.m_Alternatives.m_ArrayCount = 1;
            texture.m_Type = (tnGraphicsTDF::TextureImageTextureType)type;
            texture.m_Count = 1;
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(&texture, tnGraphicsTDF::TextureImage::m_TDFDescriptor, bytes));
        }

        // The colour the texture shows over the window.
        uint32_t Shown(tnGraphics::HTexture texture)
        {
            // The grey background tells a transparent texture from one that was not drawn: the
            // first replaces it with 0, the second leaves the grey.
            tnGraphics::Clear(m_Graphics, tnGraphics::BUFFER_TYPE_COLOR_BIT, 40, 40, 40, 255, 1.0f, 0);
            DrawTexturedWindow(texture);
            return PixelAt(tnGraphicsTest::WINDOW_SIZE / 2, tnGraphicsTest::WINDOW_SIZE / 2);
        }
    };
}

TEST_F(TextureTest, NoAlternativesGiveATransparentBlankTexture)
{
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/empty.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: No matching texture format found for /empty.texturec. Using blank texture.")) << log.All();
    EXPECT_EQ(1u, tnGraphics::GetTextureWidth(texture));
    EXPECT_EQ(1u, tnGraphics::GetTextureHeight(texture));
    // The whole pixel is 0, so the blank texel is transparent and not just black.
    EXPECT_EQ(0u, Shown(texture));
    Release(texture);
}

TEST_F(TextureTest, TheFirstAlternativeTheDeviceSupportsIsTaken)
{
    // The support mask has one bit per format. It is edited here so that both outcomes can be had
    // on one device, whatever it really supports.
    const uint64_t mask = g_Context->m_TextureFormatSupport;
    const uint64_t astc = 1ull << tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4;
    struct Case { bool m_Astc; tnGraphics::TextureFormat m_Format; uint16_t m_Width; };
    // The alternatives differ in width, 4 for ASTC and 1 for RGBA, so the width confirms which one
    // was uploaded.
    const Case cases[] = {{false, tnGraphics::TEXTURE_FORMAT_RGBA, 1}, {true, tnGraphics::TEXTURE_FORMAT_RGBA_ASTC_4x4, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Astc);
        g_Context->m_TextureFormatSupport = c.m_Astc ? mask | astc : mask & ~astc;
        tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/astc_rgba.texturec");
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.m_Format, texture->m_Params.m_Format);
        EXPECT_EQ(c.m_Width, tnGraphics::GetTextureWidth(texture));
        Release(texture);
    }
    g_Context->m_TextureFormatSupport = mask;
}

TEST_F(TextureTest, AFailedBasisAlternativeFallsThroughToTheNext)
{
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/basis_rgba.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: Failed to validate header (Basis) for file '/basis_rgba.texturec'")) << log.All();
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to transcode /basis_rgba.texturec")) << log.All();
    EXPECT_EQ(tnGraphicsTest::BGRA_BLUE, Shown(texture));
    Release(texture);
}

// A Basis file is checked against its message before it is transcoded: one
// of another size (an 8 x 8 file, or a few bytes that claim 65535 x 16384
// pixels) is a failed alternative, and a message larger than the device
// allows gives the blank texture without any transcoding.
TEST_F(TextureTest, BasisAlternativesOfAnotherSizeThanTheirMessageAreRefused)
{
    const uint32_t max = g_Context->m_MaxTextureSize;
    const std::string too_large = "ERROR:GAMESYS: Texture size 65535x16384 exceeds maximum supported texture size (" + std::to_string(max) + "x" +
                                  std::to_string(max) + "). Using blank texture.";
    struct Case
    {
        const char* m_Path;
        std::string m_Error;
        bool        m_Transcoded;
        uint32_t    m_Shown;
    };
    // The first two rows are the mismatch in both directions, a file smaller and a file larger
    // than its message, and fall through to a blue alternative. In the third the message itself is
    // too large, so the load ends in the blank texture, which shows 0.
    const Case cases[] = {
        {"/basis_short.texturec", "ERROR:GRAPHICS: Basis level 0 of image 0 of /basis_short.texturec is 8x8 where the texture needs 256x256",
         true, tnGraphicsTest::BGRA_BLUE},
        {"/basis_claim_small.texturec",
         "ERROR:GRAPHICS: Basis level 0 of image 0 of /basis_claim_small.texturec is 65535x16384 where the texture needs 8x8", true,
         tnGraphicsTest::BGRA_BLUE},
        {"/basis_claim.texturec", too_large, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnTest::LogCapture log;
        tnGraphics::HTexture texture = Get<tnGraphics::Texture>(c.m_Path);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(1u, log.CountLine(c.m_Error)) << log.All();
        EXPECT_EQ(c.m_Transcoded ? 1u : 0u, log.CountLine(std::string("ERROR:GAMESYS: Failed to transcode ") + c.m_Path)) << log.All();
        EXPECT_EQ(c.m_Transcoded, log.Contains("INFO:GRAPHICS: Transcoding:")) << log.All();
        // Both the next alternative and the blank texture are one texel wide, so the width shows
        // that the failed image was not used.
        EXPECT_EQ(1u, tnGraphics::GetTextureWidth(texture));
        EXPECT_EQ(c.m_Shown, Shown(texture));
        Release(texture);
    }
}

// Each face of a cube map comes from its own image of the Basis file.
TEST_F(TextureTest, ABasisCubeMapTranscodesEveryFace)
{
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/basis_cube.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_FALSE(log.Contains("Failed to transcode")) << log.All();
    EXPECT_EQ(4u, tnGraphics::GetTextureWidth(texture));
    // The six colours as ETC1S holds them: 0 reads 2.
    const uint8_t faces[6][3] = {{255, 2, 2}, {2, 255, 2}, {2, 2, 255}, {255, 255, 2}, {2, 255, 255}, {255, 2, 255}};
    // Listed in the order of the images in the file: the fifth is negative Z and the sixth
    // positive Z, the reverse of the order of the OpenGL constants. Sorting this list would
    // compare the last two faces with each other's colour.
    const GLenum targets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                               GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z};
    void* handle = 0;
    ASSERT_EQ(0, tnGraphics::GetTextureHandle(texture, &handle));
    glBindTexture(GL_TEXTURE_CUBE_MAP, *(GLuint*)handle);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (uint32_t face = 0; face < 6; ++face)
    {
        SCOPED_TRACE(face);
        std::vector<uint8_t> pixels(4 * 4 * 4);
        glGetTexImage(targets[face], 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Alpha is left out, and the tolerance of 8 allows for the lossy compression.
        for (uint32_t i = 0; i < 16; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(faces[face][c], pixels[i * 4 + c], 8) << "pixel " << i << " channel " << c;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    Release(texture);
}

// A cube map too large for the device gets the blank texel on every face.
TEST_F(TextureTest, ACubeMapAboveTheDeviceMaximumIsBlankOnEveryFace)
{
    const uint32_t max = g_Context->m_MaxTextureSize;
    // Lowers the limit below the 4 x 4 image instead of needing a huge file. The old value comes
    // back before the first assertion, which could otherwise leave the function with the limit
    // still changed.
    g_Context->m_MaxTextureSize = 2;
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/basis_cube.texturec");
    g_Context->m_MaxTextureSize = max;
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Texture size 4x4 exceeds maximum supported texture size (2x2). Using blank texture.")) << log.All();
    const GLenum targets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_Y,
                               GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z};
    void* handle = 0;
    ASSERT_EQ(0, tnGraphics::GetTextureHandle(texture, &handle));
    glBindTexture(GL_TEXTURE_CUBE_MAP, *(GLuint*)handle);
    for (uint32_t face = 0; face < 6; ++face)
    {
        // Starts as ones, so a read that wrote nothing would not pass for a blank texel. The four
        // bytes hold just the single texel of a blank face.
        uint8_t texel[4] = {1, 1, 1, 1};
        glGetTexImage(targets[face], 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        EXPECT_EQ(0u, (uint32_t)(texel[0] | texel[1] | texel[2] | texel[3])) << "face " << face;
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    Release(texture);
}

TEST_F(TextureTest, EveryLevelIsUploadedAtHalfTheSizeOfTheOneBefore)
{
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/levels.texturec");
    ASSERT_NE(nullptr, texture);
    // Halves are rounded down and never fall below 1: 5 x 3 gives 2 x 1, and then 1 x 1, where 1 /
    // 2 = 0 is raised to 1.
    const uint16_t sizes[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level)
    {
        EXPECT_EQ(sizes[level][0], LevelSize(texture, level, GL_TEXTURE_WIDTH)) << level;
        EXPECT_EQ(sizes[level][1], LevelSize(texture, level, GL_TEXTURE_HEIGHT)) << level;
    }
    EXPECT_EQ(3u, texture->m_MipMapCount);
    Release(texture);
}

TEST_F(TextureTest, TheMemorySizeIsTheTexturesOnceLoaded)
{
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/grey.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(tnGraphics::GetTextureResourceSize(texture), Descriptor("/grey.texturec").m_ResourceSize);
    // The bound of 21 bytes keeps the equality above from passing with two zeros.
    EXPECT_GT(Descriptor("/grey.texturec").m_ResourceSize, 16u + 4u + 1u);
    Release(texture);
}

TEST_F(TextureTest, AnImageAboveTheDeviceMaximumGivesTheBlankTexture)
{
    const uint32_t max = g_Context->m_MaxTextureSize;
    // One side above the limit is enough: the image is 5 x 3, so only its width exceeds 4.
    g_Context->m_MaxTextureSize = 4;
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/levels.texturec");
    g_Context->m_MaxTextureSize = max;
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Texture size 5x3 exceeds maximum supported texture size (4x4). Using blank texture.")) << log.All();
    EXPECT_EQ(1u, tnGraphics::GetTextureWidth(texture));
    EXPECT_EQ(1u, texture->m_MipMapCount);
    EXPECT_EQ(0u, Shown(texture));
    Release(texture);
}

TEST_F(TextureTest, PostCreateIsPendingWhileALevelIsQueued)
{
    // Without a worker there is no queue to hold back, and WorkerGate could not be used.
    if (!tnGraphics::IsAsyncSupported())
        GTEST_SKIP() << "no upload worker";
    tnArray<uint8_t> bytes;
    std::vector<uint8_t> file = tnTest::ReadFixture("levels.texturec");
    bytes.SetCapacity((uint32_t)file.size());
    bytes.PushArray(file.data(), (uint32_t)file.size());
    // Made before the load, so that the worker is already held when the load queues its levels.
    WorkerGate gate;
    DirectLoad load(m_Factory, m_Graphics, bytes);
    ASSERT_EQ(tnResource::RESULT_OK, load.m_CreateResult);
    EXPECT_EQ(tnResource::RESULT_PENDING, load.PostCreate());
    // Asking twice shows that a pending answer uses nothing up and may be repeated.
    EXPECT_EQ(tnResource::RESULT_PENDING, load.PostCreate());
    EXPECT_EQ(0u, load.m_Descriptor.m_ResourceSize);
    // Has to come before Finish, which waits for an upload that the closed gate would hold back
    // forever.
    gate.Open();
    // The record is freed by the one post-create that answers OK (ASan sees a second free).
    EXPECT_EQ(tnResource::RESULT_OK, load.Finish());
    EXPECT_EQ(tnGraphics::GetTextureResourceSize(load.Texture()), load.m_Descriptor.m_ResourceSize);
}

TEST_F(TextureTest, RecreateKeepsTheTextureAndUploadsTheNewContent)
{
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/green.texturec");
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(tnGraphicsTest::BGRA_GREEN, Shown(texture));
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/green.texturec", "levels.texturec"));
    // The handle stays, so whatever holds the texture sees the new content without being told.
    EXPECT_EQ(texture, Descriptor("/green.texturec").m_Resource);
    // No status flag is left, so the new levels are in place when the set returns and can be
    // queried at once.
    EXPECT_EQ(0u, tnGraphics::GetTextureStatusFlags(texture));
    EXPECT_EQ(5u, LevelSize(texture, 0, GL_TEXTURE_WIDTH));
    // Level 2 has a size only if the whole chain was uploaded, not just the top level.
    EXPECT_EQ(1u, LevelSize(texture, 2, GL_TEXTURE_WIDTH));
    EXPECT_EQ(tnGraphics::GetTextureResourceSize(texture), Descriptor("/green.texturec").m_ResourceSize);
    EXPECT_EQ(tnGraphicsTest::BGRA_RED, Shown(texture));

    tnTest::LogCapture log;
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    // Set takes the hash of the path and the raw bytes. Bytes that do not decode leave the texture
    // untouched, as the red pixel after it shows.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/green.texturec"), garbage, sizeof(garbage)));
    EXPECT_EQ(tnGraphicsTest::BGRA_RED, Shown(texture));
    Release(texture);
}

TEST_F(TextureTest, ARecreateWithAnImageOfTheOtherTypeIsRefusedAndKeepsTheTexture)
{
    struct Case
    {
        const char*             m_Path;
        const char*             m_Other;
        tnGraphics::TextureType m_Type;
        const char*             m_Line;
    };
    const Case cases[] = {
        {"/green.texturec", "cube.texturec", tnGraphics::TEXTURE_TYPE_2D,
         "ERROR:GAMESYS: The 2D texture <unknown> can not be replaced by a cube map image."},
        {"/cube.texturec", "green.texturec", tnGraphics::TEXTURE_TYPE_CUBE_MAP,
         "ERROR:GAMESYS: The cube map texture <unknown> can not be replaced by a 2D image."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnGraphics::HTexture texture = Get<tnGraphics::Texture>(c.m_Path);
        ASSERT_NE(nullptr, texture);
        const uint16_t width = tnGraphics::GetTextureWidth(texture);
        const uint32_t size = Descriptor(c.m_Path).m_ResourceSize;
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, SetContent(c.m_Path, c.m_Other));
        EXPECT_EQ(1u, log.CountLine(c.m_Line)) << log.All();
        EXPECT_EQ(texture, Descriptor(c.m_Path).m_Resource);
        EXPECT_EQ(c.m_Type, tnGraphics::GetTextureType(texture));
        EXPECT_EQ(width, tnGraphics::GetTextureWidth(texture));
        EXPECT_EQ(size, Descriptor(c.m_Path).m_ResourceSize);
        // Shown is used for the 2D texture only; the cube map is checked by its handle, type and
        // sizes.
        if (c.m_Type == tnGraphics::TEXTURE_TYPE_2D)
        {
            EXPECT_EQ(tnGraphicsTest::BGRA_GREEN, Shown(texture));
        }
        Release(texture);
    }
}

TEST_F(TextureTest, APreloaderLoadsTheTexture)
{
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/green.texturec");
    tnResource::Result r;
    // The preloader is polled until it answers something other than pending, since each update may
    // do only a part of the work.
    while ((r = tnResource::UpdatePreloader(preloader, 0, 0, 10000)) == tnResource::RESULT_PENDING)
        ;
    EXPECT_EQ(tnResource::RESULT_OK, r);
    // The preloader holds the one reference; destroying it gives the texture back, as nobody else
    // took it.
    EXPECT_EQ(1u, RefCount("/green.texturec"));
    EXPECT_GT(Descriptor("/green.texturec").m_ResourceSize, 0u);
    tnResource::DestroyPreloader(preloader);
    EXPECT_EQ(0u, RefCount("/green.texturec"));
}

TEST_F(TextureTest, AlternativesWhoseLevelsCannotBeTrustedAreSkipped)
{
    tnTest::LogCapture log;
    tnGraphics::HTexture texture = Get<tnGraphics::Texture>("/outside.texturec");
    ASSERT_NE(nullptr, texture);
    // Skipping is logged with the index of the alternative, and the load goes on to the next one,
    // which is blue.
    EXPECT_EQ(1u, log.Count("Skipping invalid texture alternative 0 of /outside.texturec")) << log.All();
    EXPECT_EQ(tnGraphicsTest::BGRA_BLUE, Shown(texture));
    Release(texture);

    struct Case { const char* m_Name; uint32_t m_Type; uint32_t m_Format; uint32_t m_Width; std::vector<uint32_t> m_Offsets; std::vector<uint32_t> m_Sizes; uint32_t m_DataSize; };
    // One entry more than the 32 levels allowed.
    const std::vector<uint32_t> thirty_three(33, 0);
    // Three of the rows worked out. Level past the data: offset 2 plus size 4 ends at 6, beyond
    // the 4 bytes. Level smaller than its pixels: 2 x 2 pixels of 4 bytes need 16, the level has
    // 4. Cube map faces past the data: six faces of 4 bytes need 24, the file has 20.
    const Case cases[] = {
        {"format above 17", 1, 18, 1, {0}, {4}, 4},
        {"type neither 2D nor cube map", 3, 2, 1, {0}, {4}, 4},
        {"more than 32 levels", 1, 2, 1, thirty_three, thirty_three, 4},
        {"level past the data", 1, 2, 1, {2}, {4}, 4},
        {"fewer sizes than offsets", 1, 2, 2, {0, 16}, {16}, 20},
        {"level smaller than its pixels", 1, 2, 2, {0}, {4}, 16},
        {"cube map faces past the data", 2, 2, 1, {0}, {4}, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        tnTest::LogCapture case_log;
        tnArray<uint8_t> bytes;
        Craft(bytes, c.m_Type, c.m_Format, c.m_Width, c.m_Offsets, c.m_Sizes, c.m_DataSize);
        DirectLoad load(m_Factory, m_Graphics, bytes);
        // A refused alternative is not an error of the file: preload, create and post-create
        // answer OK and the blank texture stands in.
        ASSERT_EQ(tnResource::RESULT_OK, load.m_PreloadResult);
        ASSERT_EQ(tnResource::RESULT_OK, load.m_CreateResult);
        EXPECT_EQ(tnResource::RESULT_OK, load.Finish());
        EXPECT_EQ(1u, case_log.Count("No matching texture format found for /crafted.texturec. Using blank texture.")) << case_log.All();
        EXPECT_EQ(1u, tnGraphics::GetTextureWidth(load.Texture()));
    }
    // The same shapes with sound values load as given.
    tnArray<uint8_t> bytes;
    // Six faces of 4 bytes, 24 in all, so the data now holds them.
    Craft(bytes, 2, 2, 1, {0}, {4}, 24);
    DirectLoad sound(m_Factory, m_Graphics, bytes);
    EXPECT_EQ(tnResource::RESULT_OK, sound.Finish());
    EXPECT_EQ(tnGraphics::TEXTURE_TYPE_CUBE_MAP, sound.Texture()->m_Type);
}

TEST_F(TextureTest, AFileThatDoesNotDecodeIsAFormatError)
{
    tnArray<uint8_t> garbage;
    garbage.SetCapacity(3);
    garbage.Push(0xFF);
    garbage.Push(0xFF);
    garbage.Push(0xFF);
    // The constructor stops after the failed preload, so there is no texture and the destructor
    // has nothing to wait for.
    DirectLoad load(m_Factory, m_Graphics, garbage);
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, load.m_PreloadResult);
}

namespace
{
    // The project's default min filter as the test parameter, the expected filter of a single level second.
    class TextureFilterTest : public TextureTest, public ::testing::WithParamInterface<std::pair<tnGraphics::TextureFilter, tnGraphics::TextureFilter>>
    {
    protected:
        // Hands the parameter to the context as its default min filter, so the loaded textures
        // show what the resource code makes of it.
        tnGraphics::ContextParams MakeContextParams() override
        {
            tnGraphics::ContextParams params;
            params.m_DefaultTextureMinFilter = GetParam().first;
            params.m_DefaultTextureMagFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
            return params;
        }
    };
}

TEST_P(TextureFilterTest, ASingleLevelIsNotSampledFromMipMaps)
{
    tnGraphics::HTexture single = Get<tnGraphics::Texture>("/green.texturec");
    ASSERT_NE(nullptr, single);
    // The green file has one level, and its filter is the second of the pair; the file with three
    // levels keeps the project's default.
    EXPECT_EQ(GetParam().second, single->m_Params.m_MinFilter);
    EXPECT_EQ(tnGraphics::TEXTURE_FILTER_LINEAR, single->m_Params.m_MagFilter);
    tnGraphics::HTexture levels = Get<tnGraphics::Texture>("/levels.texturec");
    ASSERT_NE(nullptr, levels);
    EXPECT_EQ(GetParam().first, levels->m_Params.m_MinFilter);
    Release(single);
    Release(levels);
}

// Given a single level, the two defaults that pick the nearest mip level lose their mip part and
// keep LINEAR or NEAREST. LINEAR_MIPMAP_LINEAR and plain NEAREST pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    DefaultFilters, TextureFilterTest,
    ::testing::Values(std::make_pair(tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, tnGraphics::TEXTURE_FILTER_LINEAR),
                      std::make_pair(tnGraphics::TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST),
                      std::make_pair(tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR, tnGraphics::TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR),
                      std::make_pair(tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST)));
