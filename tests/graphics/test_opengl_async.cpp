// The texture-upload worker on llvmpipe: validation at OpenWindow, the
// synchronous fallback, pending levels, deferred deletion, slot growth, job
// order, the jobs still queued at close, when upload data may be freed (and
// that the thread check reports it freed too early) and a worker upload drawn
// on the main context. Gate jobs hold the worker so that uploads wait where a
// test needs them to.
#include "graphics/graphics_test_util.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "graphics/glfw/windowing.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // A job that blocks the worker until the test opens it.
    class Gate
    {
    public:
        ~Gate() { Open(); }

        void Push()
        {
            Job job;
            job.m_Context = this;
            job.m_Func = Run;
            job.m_FuncComplete = 0;
            JobQueuePush(job);
        }

        // Waits until the worker is inside the gate.
        void WaitStarted()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Condition.wait(lock, [this] { return m_Started; });
        }

        void Hold()
        {
            Push();
            WaitStarted();
        }

        void Open()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
            m_Condition.notify_all();
        }

    private:
        static void Run(void* context)
        {
            Gate* gate = (Gate*)context;
            std::unique_lock<std::mutex> lock(gate->m_Mutex);
            gate->m_Started = true;
            gate->m_Condition.notify_all();
            gate->m_Condition.wait(lock, [gate] { return gate->m_Open; });
        }

        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_Started = false;
        bool                    m_Open = false;
    };

    // Opened by the next pthread_join, which is how CloseWindow waits for the
    // worker it has told to stop: the worker leaves the gate only then, and
    // stops without running the jobs queued under it.
    Gate* g_OpenAtJoin = 0;

    // The texture names given to glDeleteTextures, by any thread.
    std::mutex          g_DeletedMutex;
    std::vector<GLuint> g_DeletedNames;

    void ForgetDeleted()
    {
        std::lock_guard<std::mutex> lock(g_DeletedMutex);
        g_DeletedNames.clear();
    }

    bool WasDeleted(GLuint name)
    {
        std::lock_guard<std::mutex> lock(g_DeletedMutex);
        return std::find(g_DeletedNames.begin(), g_DeletedNames.end(), name) != g_DeletedNames.end();
    }

    // A job whose completion the test can wait for.
    class Marker
    {
    public:
        void Push()
        {
            Job job;
            job.m_Context = this;
            job.m_Func = Run;
            job.m_FuncComplete = Complete;
            JobQueuePush(job);
        }

        void Wait()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Condition.wait(lock, [this] { return m_Completed; });
        }

        bool m_Ran = false;

    private:
        static void Run(void* context) { ((Marker*)context)->m_Ran = true; }
        static void Complete(void* context)
        {
            Marker* marker = (Marker*)context;
            std::lock_guard<std::mutex> lock(marker->m_Mutex);
            marker->m_Completed = true;
            marker->m_Condition.notify_all();
        }

        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_Completed = false;
    };

    // Waits on the upload itself: the worker clears the bits when it is done.
    void WaitUntilUploaded(HTexture texture)
    {
        while (GetTextureStatusFlags(texture) != 0)
            std::this_thread::yield();
    }

    TextureCreationParams Creation(uint16_t width, uint16_t height)
    {
        TextureCreationParams params;
        params.m_Width = width;
        params.m_Height = height;
        return params;
    }

    TextureParams RGBA(uint16_t width, uint16_t height, const void* data, uint16_t level = 0)
    {
        TextureParams params;
        params.m_Format = TEXTURE_FORMAT_RGBA;
        params.m_Width = width;
        params.m_Height = height;
        params.m_Data = data;
        params.m_DataSize = (uint32_t)width * height * 4;
        params.m_MipMap = level;
        params.m_MinFilter = TEXTURE_FILTER_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_NEAREST;
        return params;
    }

    // Level 0 through a frame buffer of the main context.
    std::vector<uint8_t> ReadTexture(HTexture texture, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> pixels(width * height * 4, 0);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->m_Texture, 0);
        EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, glCheckFramebufferStatus(GL_FRAMEBUFFER));
        glReadPixels(0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return pixels;
    }

    class GraphicsAsyncTest : public GraphicsTest
    {
    protected:
        void SetUp() override
        {
            m_Log.reset(new tnTest::LogCapture(true));
            GraphicsTest::SetUp();
        }
        std::unique_ptr<tnTest::LogCapture> m_Log;
    };
}

extern "C" int pthread_join(pthread_t thread, void** result)
{
    typedef int (*JoinFn)(pthread_t, void**);
    static JoinFn real = (JoinFn)dlsym(RTLD_NEXT, "pthread_join");
    if (Gate* gate = __atomic_exchange_n(&g_OpenAtJoin, (Gate*)0, __ATOMIC_ACQ_REL))
        gate->Open();
    return real(thread, result);
}

extern "C" void glDeleteTextures(GLsizei count, const GLuint* names)
{
    typedef void (*DeleteFn)(GLsizei, const GLuint*);
    static DeleteFn real = (DeleteFn)dlsym(RTLD_NEXT, "glDeleteTextures");
    {
        std::lock_guard<std::mutex> lock(g_DeletedMutex);
        g_DeletedNames.insert(g_DeletedNames.end(), names, names + count);
    }
    real(count, names);
}

TEST_F(GraphicsAsyncTest, ValidatedWorkerAtOpenWindow)
{
    EXPECT_TRUE(IsAsyncSupported());
    EXPECT_EQ(1u, m_Log->CountLine("DEBUG:GRAPHICS: AsyncInitialize: Initializing auxillary context.."));
    EXPECT_EQ(1u, m_Log->CountLine("DEBUG:GRAPHICS: AsyncInitialize: Auxillary context enabled"));
    EXPECT_EQ(0u, m_Log->Count("Failed to verify"));
    EXPECT_EQ(0u, m_Log->Count("ValidateAsyncJobProcessing"));

    // The validation's words read back as these bytes on this little-endian machine.
    static const uint32_t words[4] = { 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF };
    const std::vector<uint8_t> expected = { 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00 };
    HTexture texture = NewTexture(m_Context, Creation(2, 2));
    SetTextureAsync(texture, RGBA(2, 2, words));
    WaitUntilUploaded(texture);
    EXPECT_EQ(expected, ReadTexture(texture, 2, 2));
    DeleteTexture(texture);
    EXPECT_TRUE(ValidateAsyncJobProcessing(m_Context));
}

namespace
{
    class GraphicsNoAuxTest : public GraphicsAsyncTest
    {
    protected:
        void SetUp() override
        {
            tnWindowing::SetAuxContextEnabled(false);
            GraphicsAsyncTest::SetUp();
        }
        void TearDown() override
        {
            GraphicsAsyncTest::TearDown();
            tnWindowing::SetAuxContextEnabled(true);
        }
    };
}

TEST_F(GraphicsNoAuxTest, UploadsRunOnTheCallingThread)
{
    EXPECT_FALSE(IsAsyncSupported());
    EXPECT_FALSE(tnWindowing::HasAuxContext());
    EXPECT_EQ(1u, m_Log->CountLine("DEBUG:GRAPHICS: AsyncInitialize: Auxillary context unsupported"));

    const uint8_t texels[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    HTexture texture = NewTexture(m_Context, Creation(2, 2));
    SetTextureAsync(texture, RGBA(2, 2, texels));
    EXPECT_EQ(0u, GetTextureStatusFlags(texture)) << "uploaded before SetTextureAsync returned";
    EXPECT_EQ(std::vector<uint8_t>(texels, texels + 16), ReadTexture(texture, 2, 2));

    // Deletion too happens at once.
    const GLuint name = texture->m_Texture;
    DeleteTexture(texture);
    EXPECT_EQ(0u, GetPostDeleteCount());
    EXPECT_FALSE(glIsTexture(name));
}

namespace
{
    struct Recorder
    {
        std::string* m_Order;
        char         m_Name;

        void Push()
        {
            Job job;
            job.m_Context = this;
            job.m_Func = [](void* context) { Recorder* r = (Recorder*)context; r->m_Order->push_back(r->m_Name); };
            job.m_FuncComplete = 0;
            JobQueuePush(job);
        }
    };
}

TEST_F(GraphicsAsyncTest, JobsRunLastInFirstOut)
{
    std::string order;
    Gate gate;
    gate.Hold();
    Marker done; // at the bottom: it runs last
    done.Push();
    Recorder recorders[3] = { { &order, 'a' }, { &order, 'b' }, { &order, 'c' } };
    for (Recorder& r : recorders)
        r.Push();
    gate.Open();
    done.Wait();
    EXPECT_EQ("cba", order);
}

TEST_F(GraphicsAsyncTest, PendingBitsOfTwoLevels)
{
    std::vector<uint8_t> level0(4 * 4 * 4, 0x11), level1(2 * 2 * 4, 0x22);
    HTexture texture = NewTexture(m_Context, Creation(4, 4));
    Gate outer;
    outer.Hold();
    SetTextureAsync(texture, RGBA(4, 4, level0.data(), 0));
    Gate inner;
    inner.Push();
    SetTextureAsync(texture, RGBA(2, 2, level1.data(), 1));
    EXPECT_EQ(3u, __atomic_load_n(&texture->m_DataState, __ATOMIC_ACQUIRE));
    EXPECT_EQ(TEXTURE_STATUS_UPLOAD_PENDING, GetTextureStatusFlags(texture));

    // Newest first: level 1, then the inner gate, then level 0.
    outer.Open();
    inner.WaitStarted();
    EXPECT_EQ(1u, __atomic_load_n(&texture->m_DataState, __ATOMIC_ACQUIRE));
    EXPECT_EQ(TEXTURE_STATUS_UPLOAD_PENDING, GetTextureStatusFlags(texture)) << "pending until the last level is done";
    inner.Open();
    WaitUntilUploaded(texture);
    EXPECT_EQ(0u, __atomic_load_n(&texture->m_DataState, __ATOMIC_ACQUIRE));
    EXPECT_EQ(2u, texture->m_MipMapCount);
    EXPECT_EQ(level0, ReadTexture(texture, 4, 4));
    std::vector<uint8_t> read(level1.size());
    glBindTexture(GL_TEXTURE_2D, texture->m_Texture);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(level1, read);
    DeleteTexture(texture);
}

TEST_F(GraphicsAsyncTest, PendingTextureIsDeletedAtTheFirstFlipAfterItsUpload)
{
    const uint8_t texels[16] = { 0 };
    HTexture texture = NewTexture(m_Context, Creation(2, 2));
    const GLuint name = texture->m_Texture;
    Gate gate;
    gate.Hold();
    SetTextureAsync(texture, RGBA(2, 2, texels));
    DeleteTexture(texture);
    EXPECT_EQ(1u, GetPostDeleteCount());
    Flip(m_Context);
    EXPECT_EQ(1u, GetPostDeleteCount()) << "still uploading";
    gate.Open();
    WaitUntilUploaded(texture);
    EXPECT_TRUE(glIsTexture(name)) << "not freed before a Flip";

    // The delete job the Flip pushes runs before the marker queued under it.
    Gate hold;
    hold.Hold();
    Marker done;
    done.Push();
    Flip(m_Context);
    EXPECT_EQ(0u, GetPostDeleteCount());
    hold.Open();
    done.Wait();
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GraphicsAsyncTest, CloseWindowFreesTheWaitingTextures)
{
    const uint8_t texels[16] = { 0 };
    HTexture textures[2];
    Gate gate;
    gate.Hold();
    for (HTexture& texture : textures)
    {
        texture = NewTexture(m_Context, Creation(2, 2));
        SetTextureAsync(texture, RGBA(2, 2, texels));
        DeleteTexture(texture);
    }
    EXPECT_EQ(2u, GetPostDeleteCount());
    gate.Open(); // the worker must be free to stop
    CloseWindow(m_Context);
    EXPECT_EQ(0u, GetPostDeleteCount());
    EXPECT_FALSE(IsAsyncSupported());

    // A window opened later starts with an empty list and a new worker.
    ASSERT_EQ(WINDOW_RESULT_OK, OpenWindow(m_Context, MakeWindowParams()));
    EXPECT_EQ(0u, GetPostDeleteCount());
    EXPECT_TRUE(IsAsyncSupported());
}

TEST_F(GraphicsAsyncTest, CloseWindowRunsTheDeletionsStillQueued)
{
    // Deleted before the close, uploaded or not: their deletions wait on the
    // worker, and the close stops it before it gets to them. The records
    // they free are what the leak checker would report otherwise.
    const uint8_t texels[16] = { 0 };
    HTexture textures[3];
    GLuint names[3];
    for (int i = 0; i < 3; ++i)
    {
        textures[i] = NewTexture(m_Context, Creation(2, 2));
        names[i] = textures[i]->m_Texture;
        if (i == 0)
        {
            SetTextureAsync(textures[i], RGBA(2, 2, texels));
            WaitUntilUploaded(textures[i]);
        }
    }
    Gate gate;
    gate.Hold();
    ForgetDeleted(); // names are reused
    for (HTexture texture : textures)
        DeleteTexture(texture);
    EXPECT_EQ(0u, GetPostDeleteCount()) << "none pending: each is a queued job";
    for (GLuint name : names)
        EXPECT_FALSE(WasDeleted(name));

    g_OpenAtJoin = &gate;
    CloseWindow(m_Context);
    EXPECT_EQ(nullptr, g_OpenAtJoin) << "the close waited for the worker";
    for (GLuint name : names)
        EXPECT_TRUE(WasDeleted(name)) << name;
    EXPECT_FALSE(IsAsyncSupported());
}

TEST_F(GraphicsAsyncTest, CloseWindowDropsQueuedUploadsAndReturnsTheirSlots)
{
    const uint8_t texels[16] = { 0 };
    const uint32_t slots = GetAsyncSlotCapacity();
    HTexture texture = NewTexture(m_Context, Creation(2, 2));
    Gate gate;
    gate.Hold();
    SetTextureAsync(texture, RGBA(2, 2, texels));
    g_OpenAtJoin = &gate;
    CloseWindow(m_Context);
    EXPECT_EQ(TEXTURE_STATUS_UPLOAD_PENDING, GetTextureStatusFlags(texture)) << "never uploaded";

    // The texture waits for a window's close to be freed; the next window's
    // worker starts with every slot free.
    ASSERT_EQ(WINDOW_RESULT_OK, OpenWindow(m_Context, MakeWindowParams()));
    DeleteTexture(texture);
    EXPECT_EQ(1u, GetPostDeleteCount());
    std::vector<HTexture> waiting(slots);
    Gate hold;
    hold.Hold();
    for (HTexture& t : waiting)
    {
        t = NewTexture(m_Context, Creation(1, 1));
        SetTextureAsync(t, RGBA(1, 1, texels));
    }
    EXPECT_EQ(slots, GetAsyncSlotCapacity()) << "no slot left taken by the dropped upload";
    hold.Open();
    for (HTexture t : waiting)
    {
        WaitUntilUploaded(t);
        DeleteTexture(t);
    }
}

TEST_F(GraphicsAsyncTest, UploadDataIsFreedOnceThePendingBitClears)
{
    // The worker clears the bit after its read of the data, and the status
    // read sees that: the read happens before the free.
    const uint16_t size = 32;
    for (uint8_t round = 1; round <= 4; ++round)
    {
        SCOPED_TRACE(round);
        const size_t bytes = (size_t)size * size * 4;
        uint8_t* texels = (uint8_t*)malloc(bytes);
        memset(texels, round, bytes);
        HTexture texture = NewTexture(m_Context, Creation(size, size));
        SetTextureAsync(texture, RGBA(size, size, texels));
        WaitUntilUploaded(texture);
        free(texels);
        EXPECT_EQ(std::vector<uint8_t>(bytes, round), ReadTexture(texture, size, size));
        DeleteTexture(texture);
    }
}

#ifdef __SANITIZE_THREAD__
namespace
{
    // In a child process: the data of a pending upload freed at once, while
    // the worker may be reading it. Ends the process.
    void FreeUploadDataWhilePending()
    {
        tnGraphics::Initialize();
        HContext context = NewContext(ContextParams());
        WindowParams params;
        params.m_Width = tnGraphicsTest::WINDOW_SIZE;
        params.m_Height = tnGraphicsTest::WINDOW_SIZE;
        params.m_Title = "tnengine test";
        if (OpenWindow(context, params) != WINDOW_RESULT_OK)
            exit(2);
        const uint16_t size = 32;
        uint8_t* texels = (uint8_t*)malloc((size_t)size * size * 4);
        memset(texels, 7, (size_t)size * size * 4);
        HTexture texture = NewTexture(context, Creation(size, size));
        SetTextureAsync(texture, RGBA(size, size, texels));
        free(texels);
        WaitUntilUploaded(texture);
        DeleteTexture(texture);
        CloseWindow(context);
        DeleteContext(context);
        exit(0);
    }
}
#endif

// The check must see a race on upload data, with the project's suppressions.
TEST(GraphicsAsyncRace, UploadDataFreedWhilePendingIsReported)
{
#ifndef __SANITIZE_THREAD__
    GTEST_SKIP() << "only a ThreadSanitizer build can see the race";
#else
    const char* was = getenv("TSAN_OPTIONS");
    const std::string saved = was ? was : "";
    setenv("TSAN_OPTIONS", "halt_on_error=1 suppressions=" TN_TSAN_SUPPRESSIONS, 1);
    EXPECT_EXIT(FreeUploadDataWhilePending(), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; },
                "ThreadSanitizer: (data race|heap-use-after-free)(.|\n)*OpenGLDoSetTextureAsync");
    if (was)
        setenv("TSAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("TSAN_OPTIONS");
#endif
}

TEST_F(GraphicsAsyncTest, WaitingUploadsGrowTheSlotPool)
{
    EXPECT_EQ(64u, GetAsyncSlotCapacity()) << "grown once by the validation";
    const uint8_t texels[4] = { 1, 2, 3, 4 };
    std::vector<HTexture> textures(65);
    Gate gate;
    gate.Hold();
    for (HTexture& texture : textures)
    {
        texture = NewTexture(m_Context, Creation(1, 1));
        SetTextureAsync(texture, RGBA(1, 1, texels));
    }
    EXPECT_EQ(128u, GetAsyncSlotCapacity());
    gate.Open();
    for (HTexture texture : textures)
    {
        WaitUntilUploaded(texture);
        DeleteTexture(texture);
    }
    EXPECT_EQ(128u, GetAsyncSlotCapacity());
}

TEST_F(GraphicsAsyncTest, WorkerUploadDrawnOnTheMainContextReadsBackExactly)
{
    // One texel per window pixel, each of its own colour.
    const uint32_t size = tnGraphicsTest::WINDOW_SIZE;
    std::vector<uint8_t> texels(size * size * 4);
    for (uint32_t y = 0; y < size; ++y)
    {
        for (uint32_t x = 0; x < size; ++x)
        {
            uint8_t* t = &texels[(y * size + x) * 4];
            t[0] = (uint8_t)(x * 4);
            t[1] = (uint8_t)(y * 4);
            t[2] = (uint8_t)((x ^ y) * 3);
            t[3] = 0xFF;
        }
    }
    HTexture texture = NewTexture(m_Context, Creation((uint16_t)size, (uint16_t)size));
    SetTextureAsync(texture, RGBA((uint16_t)size, (uint16_t)size, texels.data()));
    WaitUntilUploaded(texture);
    DrawTexturedWindow(texture);

    const std::vector<uint8_t> pixels = ReadWindow();
    ASSERT_EQ(texels.size(), pixels.size());
    uint32_t mismatches = 0;
    for (size_t i = 0; i < texels.size(); i += 4)
    {
        // ReadPixels gives BGRA.
        mismatches += pixels[i] != texels[i + 2] || pixels[i + 1] != texels[i + 1] || pixels[i + 2] != texels[i] || pixels[i + 3] != texels[i + 3];
    }
    EXPECT_EQ(0u, mismatches);
    DeleteTexture(texture);
}
