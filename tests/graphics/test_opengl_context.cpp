// The OpenGL context and window under X: selection, the window's context and
// limits, window sizes and callbacks, entry-point lookup, extension matching
// and error checking in verify mode.
#include "graphics/graphics_test_util.h"

#include <chrono>
#include <string>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// The windowing library's X11 access, declared here: its native header also
// wants the XRandR headers.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include "common/log_capture.h"
#include "common/x11_delete_window.h"
#include "graphics/glfw/windowing.h"
#include "graphics/glfw/windowing_private.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // Runs frames until the condition holds or a minute has passed (a limit
    // against hanging, far above any wait of a busy machine).
    template <typename Condition>
    bool FlipUntil(HContext context, Condition condition)
    {
        // A steady clock keeps the minute honest even if the system time is changed while the test
        // runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The condition is tested before the first frame and again after each one. A condition
        // that already holds returns true without a Flip, and one that comes true in the last
        // frame still counts, since the deadline is looked at afterwards. Flip is the only call in
        // the loop, so whatever the condition waits for has to arrive through it.
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Flip(context);
        }
        return true;
    }

    // What a window manager sends when the user closes the window.
    void SendDeleteWindow()
    {
        // Needs an open window, whose handle is fetched anew on each call. The effect is not
        // immediate: callers run frames with FlipUntil until the close has been noticed.
        tnTest::SendDeleteWindow(glfwGetX11Display(), glfwGetX11Window(tnWindowing::GetGlfwWindow()));
    }
}

TEST(GraphicsParams, Defaults)
{
    // A const object without an initializer compiles only if the type supplies its own defaults,
    // so this line also guards against a member left uninitialized.
    const WindowParams window;
    EXPECT_EQ(640u, window.m_Width);
    EXPECT_EQ(480u, window.m_Height);
    EXPECT_EQ(1u, window.m_Samples);
    EXPECT_STREQ("Velkar App", window.m_Title);
    EXPECT_FALSE(window.m_Fullscreen);
    EXPECT_FALSE(window.m_PrintDeviceInfo);
    EXPECT_FALSE(window.m_HighDPI);
    EXPECT_EQ(nullptr, window.m_ResizeCallback);
    EXPECT_EQ(nullptr, window.m_CloseCallback);

    const ContextParams context;
    EXPECT_EQ(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, context.m_DefaultTextureMinFilter);
    EXPECT_EQ(TEXTURE_FILTER_LINEAR, context.m_DefaultTextureMagFilter);
    EXPECT_EQ(0u, context.m_GraphicsMemorySize);
    EXPECT_EQ(0u, context.m_VerifyGraphicsCalls);
}

TEST(GraphicsSelection, OnlyAdapterIsTakenWithoutItsSupportTest)
{
    TN_SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(Initialize());
    // A repeated Initialize must succeed as well, and the single Finalize at the end is enough for
    // both calls.
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(SelectGraphicsAdapter());
    // Still zero after the selection above, which shows that the adapter was taken without being
    // asked whether it is supported.
    EXPECT_EQ(0u, GetOpenGLSupportTestCount());
    // The installed table is the OpenGL adapter's.
    HContext context = NewContext(ContextParams());
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(SHADER_LANGUAGE_GLSL, GetShaderProgramLanguage(context));
    EXPECT_EQ(nullptr, NewContext(ContextParams())) << "one context at a time";
    DeleteContext(context);
    Finalize();
}

TEST_F(GraphicsTest, CoreContextOfVersion33OrLater)
{
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Both numbers are folded into one so that the order comes out right: 3.3 gives 33 and 4.0
    // gives 40, which pass, while 3.2 gives 32 and fails. Comparing the minor number on its own
    // would reject 4.0.
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_TRUE(HasContextFlag(m_Context, CONTEXT_FLAG_VERSION_3));
    EXPECT_FALSE(HasContextFlag(m_Context, CONTEXT_FLAG_OPENGL_ES));
    EXPECT_TRUE(HasContextFlag(m_Context, CONTEXT_FLAG_WINDOW_OPEN));
    EXPECT_EQ(1u, GetWindowState(m_Context, WINDOW_STATE_OPENED));
    EXPECT_EQ(0u, GetDisplayDpi(m_Context));
}

TEST_F(GraphicsTest, DeviceLimits)
{
    // The core profile answers GL_DEPTH_BITS with GL_INVALID_ENUM.
    EXPECT_EQ(24u, m_Context->m_DepthBufferBits);
    EXPECT_GE(GetMaxElementsVertices(m_Context), 65536u);
    EXPECT_GE(GetMaxElementsIndices(m_Context), 65536u);
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    // OpenGL answers with a signed integer, so the value is cast to compare it with the unsigned
    // limit.
    EXPECT_EQ((uint32_t)max_texture_size, GetMaxTextureSize(m_Context));
    EXPECT_TRUE(IsIndexBufferFormatSupported(m_Context, INDEXBUFFER_FORMAT_16));
    EXPECT_TRUE(IsIndexBufferFormatSupported(m_Context, INDEXBUFFER_FORMAT_32));
    // Reading the limits, both when the window was opened and here, must not leave an error behind
    // for a later call to trip over.
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, FormatsThatAreNeverSupported)
{
    // The formats fall into three groups: those up to TEXTURE_FORMAT_RGBA_16BPP must be supported,
    // those in the second test must not be, and the rest depend on the driver and are passed over.
    // Both range tests rely on the order of the enum, so a format inserted in the middle can
    // change groups.
    for (uint32_t format = 0; format < TEXTURE_FORMAT_COUNT; ++format)
    {
        SCOPED_TRACE(format);
        const bool uncompressed = format <= TEXTURE_FORMAT_RGBA_16BPP;
        const bool never = format == TEXTURE_FORMAT_DEPTH || format == TEXTURE_FORMAT_STENCIL || format >= TEXTURE_FORMAT_RGB16F;
        if (uncompressed)
        {
            EXPECT_TRUE(IsTextureFormatSupported(m_Context, (TextureFormat)format));
        }
        if (never)
        {
            EXPECT_FALSE(IsTextureFormatSupported(m_Context, (TextureFormat)format));
        }
    }
}

TEST_F(GraphicsTest, SecondOpenWindowLeavesTheWindowAlone)
{
    WindowParams params = MakeWindowParams();
    params.m_Width = 32;
    params.m_Height = 16;
    params.m_Title = "second";
    EXPECT_EQ(WINDOW_RESULT_ALREADY_OPEN, OpenWindow(m_Context, params));
    // Pins the number behind the name, so that reordering the result enum shows up here.
    EXPECT_EQ(1, (int)WINDOW_RESULT_ALREADY_OPEN);
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWidth(m_Context));
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWindowWidth(m_Context));
    int width = 0, height = 0;
    // The library is asked directly, because the sizes stored in the context could be unchanged
    // even if the real window had been resized.
    glfwGetWindowSize(tnWindowing::GetGlfwWindow(), &width, &height);
    EXPECT_EQ((int)tnGraphicsTest::WINDOW_SIZE, width);
    EXPECT_EQ((int)tnGraphicsTest::WINDOW_SIZE, height);
}

namespace
{
    // Holds the number of calls and only the latest size; an earlier size is overwritten.
    struct ResizeRecord
    {
        uint32_t m_Calls = 0;
        uint32_t m_Width = 0;
        uint32_t m_Height = 0;
    };

    void RecordResize(void* user_data, uint32_t width, uint32_t height)
    {
        // The pointer comes back untyped and the cast is unchecked, so m_ResizeCallbackUserData
        // must be the address of a ResizeRecord.
        ResizeRecord* record = (ResizeRecord*)user_data;
        ++record->m_Calls;
        record->m_Width = width;
        record->m_Height = height;
    }

    // Installs the callback through the window parameters, so it is in place before the window
    // opens and would catch a report made while opening. The record lives in the fixture, which
    // googletest builds anew for each test, so the count starts at zero every time.
    class GraphicsResizeTest : public GraphicsTest
    {
    protected:
        tnGraphics::WindowParams MakeWindowParams() override
        {
            tnGraphics::WindowParams params = GraphicsTest::MakeWindowParams();
            params.m_ResizeCallback = RecordResize;
            params.m_ResizeCallbackUserData = &m_Resize;
            return params;
        }
        ResizeRecord m_Resize;
    };
}

TEST_F(GraphicsResizeTest, OpeningDoesNotReportTheFirstSize)
{
    EXPECT_EQ(0u, m_Resize.m_Calls);
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWindowWidth(m_Context));
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWindowHeight(m_Context));
}

TEST_F(GraphicsResizeTest, SetWindowSizeChangesBothSizesAndReportsThem)
{
    SetWindowSize(m_Context, 100, 80);
    EXPECT_EQ(100u, GetWidth(m_Context));
    EXPECT_EQ(80u, GetHeight(m_Context));
    EXPECT_EQ(100u, GetWindowWidth(m_Context));
    EXPECT_EQ(80u, GetWindowHeight(m_Context));
    // No frame has run since SetWindowSize, so the report must come from within that call, and
    // exactly once.
    EXPECT_EQ(1u, m_Resize.m_Calls);
    EXPECT_EQ(100u, m_Resize.m_Width);
    EXPECT_EQ(80u, m_Resize.m_Height);
}

TEST_F(GraphicsResizeTest, SetWindowSizeWithoutAWindowChangesNothing)
{
    // The fixture has already opened a window, so it is closed here to reach the state without
    // one. The zero call count below covers this close as well as the ignored resize.
    CloseWindow(m_Context);
    EXPECT_EQ(0u, GetWindowState(m_Context, WINDOW_STATE_OPENED));
    SetWindowSize(m_Context, 100, 80);
    EXPECT_EQ(0u, GetWidth(m_Context));
    EXPECT_EQ(0u, GetHeight(m_Context));
    EXPECT_EQ(0u, GetWindowWidth(m_Context));
    EXPECT_EQ(0u, m_Resize.m_Calls);
}

TEST_F(GraphicsResizeTest, ResizeWindowChangesOnlyTheWindowSize)
{
    ResizeWindow(m_Context, 128, 96);
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWindowWidth(m_Context)) << "stored only when the library reports";
    // The new size is stored only once the window system has reported it, which takes an unknown
    // number of frames. Width and height arrive in the same report, so the height can be checked
    // right after the wait.
    ASSERT_TRUE(FlipUntil(m_Context, [&] { return GetWindowWidth(m_Context) == 128; }));
    EXPECT_EQ(96u, GetWindowHeight(m_Context));
    // The context keeps its own size apart from the window's; ResizeWindow leaves it alone, unlike
    // SetWindowSize, which changes both.
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetWidth(m_Context));
    EXPECT_EQ(tnGraphicsTest::WINDOW_SIZE, GetHeight(m_Context));
    EXPECT_EQ(128u, m_Resize.m_Width);
}

TEST_F(GraphicsTest, ReadPixelsReadsTheRequestedSize)
{
    // Makes the window size differ from the context size, so that a read using the wrong one of
    // the two would be noticed.
    ResizeWindow(m_Context, 128, 128);
    ASSERT_TRUE(FlipUntil(m_Context, [&] { return GetWindowWidth(m_Context) == 128; }));
    // The pixels are read before any further Flip, because the content of the back buffer is
    // undefined after a swap. Each channel has its own value, so swapped channels cannot go
    // unnoticed.
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0x10, 0x20, 0x30, 0x40, 1.0f, 0);

    const uint32_t size = tnGraphicsTest::WINDOW_SIZE * tnGraphicsTest::WINDOW_SIZE * 4;
    const uint32_t guard = 64;
    // The filler differs from all four clear values, so a byte that was never written fails the
    // colour check, and a write into the 64 bytes after the requested size fails the guard check.
    std::vector<uint8_t> pixels(size + guard, 0xCD);
    ReadPixels(m_Context, pixels.data(), size);
    for (uint32_t i = 0; i < size; i += 4)
    {
        ASSERT_EQ(0x30, pixels[i]) << i; // BGRA
        ASSERT_EQ(0x20, pixels[i + 1]) << i;
        ASSERT_EQ(0x10, pixels[i + 2]) << i;
        ASSERT_EQ(0x40, pixels[i + 3]) << i;
    }
    for (uint32_t i = size; i < size + guard; ++i)
        ASSERT_EQ(0xCD, pixels[i]) << "read past the requested size at " << i;
}

namespace
{
    struct CloseCase
    {
        const char* m_Name;
        bool        m_HasCallback;
        bool        m_Answer;
        // Compared with WINDOW_STATE_OPENED after the close request: 1 for still open, 0 for
        // closed.
        uint32_t    m_OpenedAfter;
    };

    struct CloseRecord
    {
        uint32_t m_Calls = 0;
        bool     m_Answer = false;
    };

    bool AnswerClose(void* user_data)
    {
        CloseRecord* record = (CloseRecord*)user_data;
        ++record->m_Calls;
        // True lets the window close, false keeps it open.
        return record->m_Answer;
    }
}

TEST(GraphicsWindowClose, CloseCallbackDecides)
{
    TN_SKIP_WITHOUT_DISPLAY();
    const CloseCase cases[] = {
        { "answer false keeps the window", true, false, 1 },
        { "answer true closes", true, true, 0 },
        { "no callback closes", false, false, 0 },
    };
    ASSERT_TRUE(Initialize());
    for (const CloseCase& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        HContext context = NewContext(ContextParams());
        // Each case gets a fresh record. It has to outlive the window, which holds its address, so
        // the window is closed before the end of the loop body.
        CloseRecord record;
        record.m_Answer = c.m_Answer;
        WindowParams params;
        params.m_Width = 32;
        params.m_Height = 32;
        if (c.m_HasCallback)
        {
            params.m_CloseCallback = AnswerClose;
            params.m_CloseCallbackUserData = &record;
        }
        ASSERT_EQ(WINDOW_RESULT_OK, OpenWindow(context, params));
        SendDeleteWindow();
        // A refused close never changes the window state, so with a callback the wait is for its
        // call; waiting for the state would use up the full minute. Without a callback the state
        // is the only sign.
        if (c.m_HasCallback)
            EXPECT_TRUE(FlipUntil(context, [&] { return record.m_Calls == 1; }));
        else
            EXPECT_TRUE(FlipUntil(context, [&] { return GetWindowState(context, WINDOW_STATE_OPENED) == 0; }));
        EXPECT_EQ(c.m_OpenedAfter, GetWindowState(context, WINDOW_STATE_OPENED));
        // Where the request already closed the window, this is a second close and must do no harm.
        // The context must go before the next round, since only one can exist at a time.
        CloseWindow(context);
        DeleteContext(context);
    }
    Finalize();
}

TEST(GraphicsEntryPoints, MissingEntryPointClosesTheWindowAndFails)
{
    TN_SKIP_WITHOUT_DISPLAY();
    const char* const missing[] = { "glGenPrograms", "glBufferData", "glBindVertexArray" };
    ASSERT_TRUE(Initialize());
    for (const char* name : missing)
    {
        SCOPED_TRACE(name);
        HContext context = NewContext(ContextParams());
        WindowParams params;
        params.m_Width = 32;
        params.m_Height = 32;
        tnTest::LogCapture log;
        // Set just before OpenWindow, because the entry points are looked up while the window
        // opens. The name stays in force until it is reset, so it is cleared before the second
        // OpenWindow below, which has to succeed.
        tnWindowing::SetFailingProcName(name);
        EXPECT_EQ(WINDOW_RESULT_OPEN_FAILED, OpenWindow(context, params));
        tnWindowing::SetFailingProcName(0);
        // One message and no more: a single missing function must not make others be reported too.
        EXPECT_EQ(1u, log.Count("Could not find gl function"));
        EXPECT_TRUE(log.Contains(std::string("Could not find gl function '") + name + "'."));
        EXPECT_FALSE(HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN));
        EXPECT_EQ(nullptr, tnWindowing::GetGlfwWindow()) << "the window of a failed open is closed";
        EXPECT_FALSE(tnWindowing::HasAuxContext());
        // Nothing is left over for the next window.
        EXPECT_EQ(WINDOW_RESULT_OK, OpenWindow(context, params));
        CloseWindow(context);
        DeleteContext(context);
    }
    Finalize();
}

TEST(GraphicsExtensions, WholeWordMatch)
{
    struct Case
    {
        const char* m_Name;
        const char* m_List;
        bool        m_Supported;
    };
    // A hit counts only if it is bounded by spaces or the ends of the list. In "GL_AB GL_A" the
    // first hit is followed by a B, so the search must go on to the second word. An empty name and
    // a name containing a space match nothing.
    const Case cases[] = {
        { "GL_A", "GL_A", true },
        { "GL_A", "GL_B GL_A", true },
        { "GL_A", "GL_A GL_B", true },
        { "GL_A", "GL_AB GL_A", true },
        { "GL_A", "GL_AB", false },
        { "GL_A", "XGL_A", false },
        { "GL_A", "GL_AB XGL_A GL_A_", false },
        { "", "GL_A", false },
        { "GL_A GL_B", "GL_A GL_B", false },
        { "GL_A", "", false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Name) + " in '" + c.m_List + "'");
        EXPECT_EQ(c.m_Supported, IsExtensionSupported(c.m_Name, c.m_List));
    }
}

TEST(GraphicsExtensions, TextureFormatsOfTheExtensionList)
{
    // The result is a mask in which the bit number is the format's enum value, hence the 64-bit
    // constants.
    const uint64_t s3tc = (1ull << TEXTURE_FORMAT_RGB_BC1) | (1ull << TEXTURE_FORMAT_RGBA_BC3);
    // The plain s3tc name is a prefix of this one, so a simple substring search would wrongly
    // report the formats.
    EXPECT_EQ(0u, GetExtensionTextureFormats("GL_EXT_texture_compression_s3tc_srgb"));
    EXPECT_EQ(s3tc, GetExtensionTextureFormats("GL_EXT_texture_compression_s3tc"));
    EXPECT_EQ(s3tc, GetExtensionTextureFormats("GL_X WEBGL_compressed_texture_s3tc"));
    // Formats of several extensions in one list are combined into one mask.
    EXPECT_EQ((1ull << TEXTURE_FORMAT_R_BC4) | (1ull << TEXTURE_FORMAT_RG_BC5) | (1ull << TEXTURE_FORMAT_RGBA_BC7),
              GetExtensionTextureFormats("GL_EXT_texture_compression_rgtc GL_ARB_texture_compression_bptc"));
    // Bits 8 to 11, so four formats with neighbouring enum values; the literal pins those values.
    EXPECT_EQ(0x0F00ull, GetExtensionTextureFormats("GL_IMG_texture_compression_pvrtc"));
    EXPECT_EQ(0u, GetExtensionTextureFormats(""));
}

TEST_F(GraphicsTest, ExtensionProcAddressByVendorThenFallback)
{
    // The vendor found in the extension list becomes the suffix: GL_EXT_discard_framebuffer
    // matches the given extension name with EXT, so glDiscardFramebufferEXT is looked up.
    EXPECT_EQ(tnWindowing::GetProcAddress("glDiscardFramebufferEXT"),
              GetExtensionProcAddress("glDiscardFramebuffer", "discard_framebuffer", "glInvalidateFramebuffer", "GL_EXT_discard_framebuffer"));
    // With no vendor of this extension in the list, the third argument is looked up as it stands;
    // if that is null too, as in the next check, the result is null.
    EXPECT_EQ(tnWindowing::GetProcAddress("glInvalidateFramebuffer"),
              GetExtensionProcAddress("glDiscardFramebuffer", "discard_framebuffer", "glInvalidateFramebuffer", "GL_EXT_other"));
    EXPECT_EQ(nullptr, GetExtensionProcAddress("glDiscardFramebuffer", "discard_framebuffer", 0, "GL_EXT_other"));
    // A vendor whose lookup fails gives way to the next one.
    tnWindowing::SetFailingProcName("glDiscardFramebuffer");
    // The ARB entry stands for the name without a suffix, which is the one made to fail, so the
    // search moves on to OES.
    EXPECT_EQ(tnWindowing::GetProcAddress("glDiscardFramebufferOES"),
              GetExtensionProcAddress("glDiscardFramebuffer", "discard_framebuffer", 0,
                                      "GL_ARB_discard_framebuffer GL_OES_discard_framebuffer"));
    tnWindowing::SetFailingProcName(0);
    EXPECT_NE(nullptr, g_GL.glDiscardFramebuffer);
}

namespace
{
    class GraphicsVerifyTest : public GraphicsTest
    {
    protected:
        tnGraphics::ContextParams MakeContextParams() override
        {
            tnGraphics::ContextParams params;
            // Set in the creation parameters, so checking is on from the moment the context
            // exists.
            params.m_VerifyGraphicsCalls = 1;
            return params;
        }
    };
}

TEST_F(GraphicsVerifyTest, FailingCallIsLoggedWithItsOperation)
{
    tnTest::LogCapture log;
    // A negative width or height makes glViewport record GL_INVALID_VALUE, which is 0x0501, or
    // 1281 in decimal, the number expected in the message.
    SetViewport(m_Context, 0, 0, -1, -1);
    // An assertion rather than an expectation, because the first line is read next and must exist.
    ASSERT_EQ(1u, log.Size());
    const std::string line = log.Line(0);
    // Position 0 means the line starts with this text. What is logged between the parentheses is
    // left unchecked.
    EXPECT_EQ(0u, line.find("ERROR:GRAPHICS: tnGraphics::OpenGLSetViewport(")) << line;
    EXPECT_NE(std::string::npos, line.find("): gl error 1281: invalid value\n")) << line;
    // The check that logged the error has also taken it out of OpenGL's error state.
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsVerifyTest, ExpectedMissesLeaveNoPendingError)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(TINT_FP);
    HProgram program = NewProgram(vp, fp);
    ASSERT_NE(0u, program);
    tnTest::LogCapture log;

    glViewport(0, 0, -1, -1); // an error left pending by a call outside the adapter
    EXPECT_EQ(-1, GetUniformLocation(program, "not_a_uniform"));
    EXPECT_EQ(GL_NO_ERROR, glGetError());

    // The miss is looked up first, so it meets the pending error.
    const VertexElement elements[] = { { "not_an_attribute", 0, 4, TYPE_UNSIGNED_BYTE, true }, { "position", 1, 2, TYPE_FLOAT, false } };
    HVertexDeclaration declaration = NewVertexDeclaration(m_Context, elements, 2);
    HVertexBuffer buffer = NewVertexBuffer(m_Context, 64, 0, BUFFER_USAGE_STATIC_DRAW);
    // The uniform lookup has already cleared the earlier error, so a new one is planted for the
    // attribute lookup to meet.
    glViewport(0, 0, -1, -1);
    EnableVertexDeclaration(m_Context, declaration, buffer, program);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
    // Neither the planted errors nor the two names the program lacks may be logged as failures of
    // the adapter.
    EXPECT_EQ(0u, log.Count("gl error"));
    DisableVertexDeclaration(m_Context, declaration);
    DeleteVertexDeclaration(declaration);
    DeleteVertexBuffer(buffer);
    DeleteProgram(m_Context, program);
}

namespace
{
    class GraphicsDeviceInfoTest : public GraphicsTest
    {
    protected:
        void SetUp() override
        {
            // The capture must start before the base SetUp, which opens the window and prints the
            // device information; created later, it would miss the lines.
            m_Log.reset(new tnTest::LogCapture());
            GraphicsTest::SetUp();
        }
        tnGraphics::WindowParams MakeWindowParams() override
        {
            tnGraphics::WindowParams params = GraphicsTest::MakeWindowParams();
            params.m_PrintDeviceInfo = true;
            return params;
        }
        std::unique_ptr<tnTest::LogCapture> m_Log;
    };
}

TEST_F(GraphicsDeviceInfoTest, PrintsTheDevice)
{
    // This line is fixed and compared whole, while the ones below end in text from the driver, so
    // only their beginnings are counted.
    EXPECT_EQ(1u, m_Log->CountLine("INFO:GRAPHICS: Device: OpenGL"));
    EXPECT_EQ(1u, m_Log->Count("INFO:GRAPHICS: Renderer: "));
    EXPECT_EQ(1u, m_Log->Count("INFO:GRAPHICS: Version: "));
    EXPECT_EQ(1u, m_Log->Count("INFO:GRAPHICS: Vendor: "));
    EXPECT_EQ(1u, m_Log->Count("INFO:GRAPHICS: Extensions: "));
}
