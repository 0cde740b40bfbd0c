// The OpenGL adapter's context and window: its registration and operation
// table, opening the window, entry-point lookup, capability detection, error
// checking and the window callbacks.
#include "graphics/opengl/graphics_opengl_private.h"

#include <stdlib.h>
#include <string.h>

#include <GL/glu.h>

#include "graphics/glfw/windowing.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGraphics
{
    // The one live context. OpenGLNewContext sets it and refuses a second while it is set, and
    // OpenGLDeleteContext clears it. The window callbacks carry no context argument, so this
    // pointer is their only way to reach the sizes and user callbacks.
    Context*      g_Context = 0;
    // Function pointers that start out null and are filled by ResolveEntryPoints after a window
    // has opened. A call through this table before that would go through a null pointer.
    GLEntryPoints g_GL;

    // Raised only by OpenGLIsSupported, so it shows how often adapter selection has asked this
    // adapter.
    static uint32_t g_SupportTestCount = 0;

    // Reads one error and logs it with the bare function name cut from the compiler's long
    // signature. glGetError also clears what it returns, so the same error is not reported again
    // at the next check.
    void CheckGLError(const char* function, int line)
    {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return;
        // "void tnGraphics::OpenGLClear(...)" -> "tnGraphics::OpenGLClear"
        char name[256];
        const char* open = strchr(function, '(');
        // Without a parenthesis the whole string is used. The walk back from end stops at the last
        // blank before the name, which drops the return type, or at the start of the string when
        // there is no blank.
        const char* end = open ? open : function + strlen(function);
        const char* begin = end;
        while (begin > function && begin[-1] != ' ')
            --begin;
        uint32_t length = (uint32_t)(end - begin);
        // An overlong name is cut to 255 characters so that the terminating zero still fits.
        if (length >= sizeof(name))
            length = sizeof(name) - 1;
        memcpy(name, begin, length);
        name[length] = 0;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s(%d): gl error %d: %s\n", name, line, (int)error,
                     (const char*)gluErrorString(error));
    }

    void ClearGLErrors()
    {
        // A lost context answers errors for ever: stop after a bounded number.
        for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
        {
        }
    }

    // Looks for name as a whole word in a blank-separated list. Searching for "GL_EXT_foo" in
    // "GL_EXT_foo_bar GL_EXT_foo" first hits the longer name, rejects it because '_' follows, and
    // accepts the second hit, which has a blank before it and the end of the string after it.
    bool IsExtensionSupported(const char* name, const char* extensions)
    {
        // A null list counts as empty, which matters because BuildExtensionList returns null when
        // there are no names. A name with a blank in it is refused, since it could match across
        // two neighbouring entries.
        if (!name || !extensions || name[0] == 0 || strchr(name, ' '))
            return false;
        const size_t length = strlen(name);
        const char* start = extensions;
        for (;;)
        {
            const char* where = strstr(start, name);
            if (!where)
                return false;
            const char* terminator = where + length;
            // The test against the start of the list comes first, so where[-1] is never read in
            // front of the string.
            if ((where == extensions || where[-1] == ' ') && (*terminator == ' ' || *terminator == 0))
                return true;
            start = terminator;
        }
    }

    // Tries the vendors in order and needs both the extension in the list and the function itself.
    // For "glDiscardFramebuffer" and "discard_framebuffer" the first round checks
    // "GL_ARB_discard_framebuffer" and then asks for "glDiscardFramebufferARB". The fallback name
    // is looked up as given, without consulting the list. The result can be null.
    void* GetExtensionProcAddress(const char* base_name, const char* extension_name, const char* fallback_name, const char* extensions)
    {
        static const char* const vendors[] = { "ARB", "EXT", "OES" };
        char extension[256];
        char function[256];
        for (uint32_t i = 0; i < sizeof(vendors) / sizeof(vendors[0]); ++i)
        {
            tnStrCopy(extension, "GL_", sizeof(extension));
            tnStrAppend(extension, vendors[i], sizeof(extension));
            tnStrAppend(extension, "_", sizeof(extension));
            tnStrAppend(extension, extension_name, sizeof(extension));
            if (!IsExtensionSupported(extension, extensions))
                continue;
            tnStrCopy(function, base_name, sizeof(function));
            tnStrAppend(function, vendors[i], sizeof(function));
            void* proc = tnWindowing::GetProcAddress(function);
            // An extension that is listed but whose function cannot be found does not end the
            // search; the next vendor is tried.
            if (proc)
                return proc;
        }
        if (fallback_name)
            return tnWindowing::GetProcAddress(fallback_name);
        return 0;
    }

    // Turns extension names into a mask with bit n set for the TextureFormat of value n. The names
    // in a group are alternatives, and any one of them grants all the formats of that group.
    uint64_t GetExtensionTextureFormats(const char* extensions)
    {
        struct Group
        {
            // Slots left out of an initializer are null and end the name loop early. A group that
            // uses all four has no null, so the loop also needs its bound of 4; a fifth name means
            // changing both numbers.
            const char* m_Names[4];
            uint64_t    m_Formats;
        };
        static const Group groups[] = {
            { { "GL_IMG_texture_compression_pvrtc", "WEBGL_compressed_texture_pvrtc" },
              (1ull << TEXTURE_FORMAT_RGB_PVRTC_2BPPV1) | (1ull << TEXTURE_FORMAT_RGB_PVRTC_4BPPV1) |
              (1ull << TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1) | (1ull << TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1) },
            { { "GL_OES_compressed_ETC1_RGB8_texture", "WEBGL_compressed_texture_etc", "WEBGL_compressed_texture_etc1" },
              1ull << TEXTURE_FORMAT_RGB_ETC1 },
            { { "GL_EXT_texture_compression_s3tc", "WEBGL_compressed_texture_s3tc" },
              (1ull << TEXTURE_FORMAT_RGB_BC1) | (1ull << TEXTURE_FORMAT_RGBA_BC3) },
            { { "GL_ARB_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc", "EXT_texture_compression_rgtc" },
              (1ull << TEXTURE_FORMAT_R_BC4) | (1ull << TEXTURE_FORMAT_RG_BC5) },
            { { "GL_ARB_texture_compression_bptc", "GL_EXT_texture_compression_bptc", "EXT_texture_compression_bptc" },
              1ull << TEXTURE_FORMAT_RGBA_BC7 },
            { { "GL_ARB_ES3_compatibility" }, 1ull << TEXTURE_FORMAT_RGBA_ETC2 },
            { { "GL_KHR_texture_compression_astc_ldr", "GL_OES_texture_compression_astc", "OES_texture_compression_astc",
                "WEBGL_compressed_texture_astc" },
              1ull << TEXTURE_FORMAT_RGBA_ASTC_4x4 },
        };
        uint64_t formats = 0;
        for (uint32_t g = 0; g < sizeof(groups) / sizeof(groups[0]); ++g)
        {
            for (uint32_t n = 0; n < 4 && groups[g].m_Names[n]; ++n)
            {
                if (IsExtensionSupported(groups[g].m_Names[n], extensions))
                {
                    formats |= groups[g].m_Formats;
                    break;
                }
            }
        }
        return formats;
    }

    // Window callbacks of the windowing layer; each reads g_Context.
    static void OnWindowResize(int32_t width, int32_t height)
    {
        // Only the window size follows the event. m_Width and m_Height keep the size that was
        // requested, and OpenGLReadPixels works from those.
        Context* context = g_Context;
        if (!context)
            return;
        context->m_WindowWidth = (uint32_t)width;
        context->m_WindowHeight = (uint32_t)height;
        if (context->m_WindowResizeCallback)
            context->m_WindowResizeCallback(context->m_WindowResizeCallbackUserData, (uint32_t)width, (uint32_t)height);
    }

    // Passes the user callback's answer on as 1 or 0. With no context or no callback the answer is
    // 1.
    static int32_t OnWindowClose()
    {
        Context* context = g_Context;
        if (context && context->m_WindowCloseCallback)
            return context->m_WindowCloseCallback(context->m_WindowCloseCallbackUserData) ? 1 : 0;
        return 1;
    }

    static void OnWindowFocus(int32_t focused)
    {
        Context* context = g_Context;
        if (context && context->m_WindowFocusCallback)
            context->m_WindowFocusCallback(context->m_WindowFocusCallbackUserData, (uint32_t)focused);
    }

    static void OnWindowIconify(int32_t iconified)
    {
        Context* context = g_Context;
        if (context && context->m_WindowIconifyCallback)
            context->m_WindowIconifyCallback(context->m_WindowIconifyCallbackUserData, (uint32_t)iconified);
    }

    // Makes the single context and returns null if one exists already or the windowing layer does
    // not start. No GL call is possible yet, so the limits and most format bits are filled in
    // later by OpenGLOpenWindow.
    HContext OpenGLNewContext(const ContextParams& params)
    {
        if (g_Context)
            return 0;
        if (!tnWindowing::Init())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not initialize glfw.");
            return 0;
        }
        // Zeroed memory means that every flag starts clear and every window callback starts null,
        // which the callback functions test for.
        Context* context = (Context*)calloc(1, sizeof(Context));
        context->m_ModificationVersion = 1;
        context->m_IndexBufferFormatSupport = 1u << INDEXBUFFER_FORMAT_16;
        // 63 is binary 111111, so it covers the formats with the values 0 to 5. Reordering the
        // TextureFormat enum would change which formats are claimed here.
        context->m_TextureFormatSupport = 63; // the six uncompressed formats
        context->m_DefaultTextureMinFilter = params.m_DefaultTextureMinFilter;
        context->m_DefaultTextureMagFilter = params.m_DefaultTextureMagFilter;
        SetContextFlag(context, CONTEXT_FLAG_VERIFY_GRAPHICS_CALLS, params.m_VerifyGraphicsCalls != 0);
        SetContextFlag(context, CONTEXT_FLAG_RENDERDOC_SUPPORT, params.m_RenderDocSupport != 0);
        context->m_AsyncMutex = tnMutex::New();
        g_Context = context;
        return context;
    }

    // Frees the context but does not close its window. OpenGLCloseWindow reads and writes the
    // context, so it has to run before this.
    void OpenGLDeleteContext(HContext context)
    {
        if (!context)
            return;
        tnMutex::Delete(context->m_AsyncMutex);
        free(context);
        if (g_Context == context)
            g_Context = 0;
    }

    bool OpenGLInitialize()
    {
        return tnWindowing::Init();
    }

    void OpenGLFinalize()
    {
        tnWindowing::Terminate();
    }

    // Both attempts in OpenGLOpenWindow go through here with the same sizes and bit counts, so
    // they differ only in the window hints set beforehand.
    static bool OpenWindowWithBits(const WindowParams& params)
    {
        return tnWindowing::OpenWindow((int32_t)params.m_Width, (int32_t)params.m_Height, 8, 8, 8, 8, 32, 8,
                                       params.m_Fullscreen ? tnWindowing::WINDOW_MODE_FULLSCREEN : tnWindowing::WINDOW_MODE_WINDOWED);
    }

    // The plain name, then with "ARB", then with "EXT" appended.
    static void* LookupEntryPoint(const char* name)
    {
        void* proc = tnWindowing::GetProcAddress(name);
        const char* const suffixes[] = { "ARB", "EXT" };
        // The loop condition includes !proc, so a hit on the plain name skips the suffixes and a
        // hit with "ARB" skips "EXT".
        for (uint32_t i = 0; !proc && i < 2; ++i)
        {
            char suffixed[256];
            tnStrCopy(suffixed, name, sizeof(suffixed));
            tnStrAppend(suffixed, suffixes[i], sizeof(suffixed));
            proc = tnWindowing::GetProcAddress(suffixed);
        }
        return proc;
    }

    // False after logging the first entry point that cannot be found.
    static bool ResolveEntryPoints()
    {
// The return inside the macro leaves ResolveEntryPoints itself at the first missing name. Pointers
// found before it stay set, so g_GL may be partly filled after a failure.
#define TN_GL_RESOLVE(type, name) \
        g_GL.name = (type)LookupEntryPoint(#name); \
        if (!g_GL.name) \
        { \
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find gl function '%s'.", #name); \
            return false; \
        }
        // The optional names after this are stored even when null, so code that uses a sync
        // function must test its pointer first.
        TN_GL_ENTRY_POINTS(TN_GL_RESOLVE)
#undef TN_GL_RESOLVE
        // Without fences the worker waits for every upload to finish instead.
#define TN_GL_RESOLVE_OPTIONAL(type, name) g_GL.name = (type)LookupEntryPoint(#name);
        TN_GL_SYNC_ENTRY_POINTS(TN_GL_RESOLVE_OPTIONAL)
#undef TN_GL_RESOLVE_OPTIONAL
        return true;
    }

    // The names of GL_EXTENSIONS joined by single blanks; null without any.
    static char* BuildExtensionList()
    {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        TN_CHECK_GL_ERROR();
        // The first pass counts each name plus one byte. For "A" and "BC" that gives 2 + 3 = 5
        // bytes, exactly "A BC" with its terminating zero: the last name needs no blank, and its
        // extra byte holds the zero.
        size_t size = 0;
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)g_GL.glGetStringi(GL_EXTENSIONS, (GLuint)i);
            if (name)
                size += strlen(name) + 1;
        }
        if (size == 0)
            return 0;
        // The caller owns the list and frees it; OpenGLOpenWindow does so once the last extension
        // test is done.
        char* list = (char*)malloc(size);
        char* cursor = list;
        for (GLint i = 0; i < count; ++i)
        {
            const char* name = (const char*)g_GL.glGetStringi(GL_EXTENSIONS, (GLuint)i);
            if (!name)
                continue;
            if (cursor != list)
                *cursor++ = ' ';
            const size_t length = strlen(name);
            memcpy(cursor, name, length);
            cursor += length;
        }
        *cursor = 0;
        return list;
    }

    // Never returns less than 65536: an answer of 3000 is raised to 65536, while 1048576 is passed
    // on. If the query fails, value keeps its starting 65536, and the error is dropped here so
    // that a later check does not blame another call.
    static uint32_t QueryMaxElements(GLenum name)
    {
        GLint value = 65536;
        glGetIntegerv(name, &value);
        ClearGLErrors();
        return value < 65536 ? 65536u : (uint32_t)value;
    }

    // Opens the window, then fills in the context from what the driver reports. The order matters:
    // hints come before the window, entry points need the window's GL context, and the extension
    // list needs glGetStringi. A failure returns before the window-open flag is set, so the
    // context still counts as closed.
    WindowResult OpenGLOpenWindow(HContext context, const WindowParams& params)
    {
        TN_ASSERT(context);
        if (HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            return WINDOW_RESULT_ALREADY_OPEN;

        if (params.m_HighDPI)
            tnWindowing::SetWindowHint(tnWindowing::HINT_HIGH_DPI, 1);
        tnWindowing::SetWindowHint(tnWindowing::HINT_CLIENT_API, tnWindowing::CLIENT_API_OPENGL);
        tnWindowing::SetWindowHint(tnWindowing::HINT_SAMPLES, (int32_t)params.m_Samples);
        tnWindowing::SetWindowHint(tnWindowing::HINT_CONTEXT_VERSION_MAJOR, 3);
        tnWindowing::SetWindowHint(tnWindowing::HINT_CONTEXT_VERSION_MINOR, 3);
        tnWindowing::SetWindowHint(tnWindowing::HINT_OPENGL_FORWARD_COMPAT, 1);
        tnWindowing::SetWindowHint(tnWindowing::HINT_OPENGL_PROFILE, tnWindowing::PROFILE_CORE);

        // The first attempt asks for a 3.3 core profile. If that fails, only the minor version and
        // the profile are set again, which makes it 3.1 with the compatibility profile.
        if (!OpenWindowWithBits(params))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Trying OpenGL 3.1 compat mode");
            tnWindowing::SetWindowHint(tnWindowing::HINT_CONTEXT_VERSION_MINOR, 1);
            tnWindowing::SetWindowHint(tnWindowing::HINT_OPENGL_PROFILE, tnWindowing::PROFILE_COMPAT);
            if (!OpenWindowWithBits(params))
                return WINDOW_RESULT_OPEN_FAILED;
        }

        // A window whose entry points are missing is closed again, so that it does not leak.
        if (!ResolveEntryPoints())
        {
            tnWindowing::CloseWindow();
            return WINDOW_RESULT_OPEN_FAILED;
        }

        tnWindowing::SetWindowTitle(params.m_Title);
        tnWindowing::SetWindowSizeCallback(OnWindowResize);
        tnWindowing::SetWindowCloseCallback(OnWindowClose);
        tnWindowing::SetWindowFocusCallback(OnWindowFocus);
        tnWindowing::SetWindowIconifyCallback(OnWindowIconify);
        tnWindowing::SetSwapInterval(1);

        context->m_WindowResizeCallback = params.m_ResizeCallback;
        context->m_WindowResizeCallbackUserData = params.m_ResizeCallbackUserData;
        context->m_WindowCloseCallback = params.m_CloseCallback;
        context->m_WindowCloseCallbackUserData = params.m_CloseCallbackUserData;
        context->m_WindowFocusCallback = params.m_FocusCallback;
        context->m_WindowFocusCallbackUserData = params.m_FocusCallbackUserData;
        context->m_WindowIconifyCallback = params.m_IconifyCallback;
        context->m_WindowIconifyCallbackUserData = params.m_IconifyCallbackUserData;
        SetContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN, true);
        // Two sizes are kept: the requested one here, and below it the one the windowing layer
        // reports, which may differ.
        context->m_Width = params.m_Width;
        context->m_Height = params.m_Height;
        int32_t window_width = 0, window_height = 0;
        tnWindowing::GetWindowSize(&window_width, &window_height);
        context->m_WindowWidth = (uint32_t)window_width;
        context->m_WindowHeight = (uint32_t)window_height;
        context->m_Dpi = 0;
        SetContextFlag(context, CONTEXT_FLAG_OPENGL_ES, false);
        SetContextFlag(context, CONTEXT_FLAG_VERSION_3, true);

        if (params.m_PrintDeviceInfo)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Device: OpenGL");
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Renderer: %s", (const char*)glGetString(GL_RENDERER));
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Version: %s", (const char*)glGetString(GL_VERSION));
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Vendor: %s", (const char*)glGetString(GL_VENDOR));
            TN_CHECK_GL_ERROR();
        }

        char* extensions = BuildExtensionList();
        if (params.m_PrintDeviceInfo && extensions)
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Extensions: %s", extensions);

        // This lookup depends on the extension list, so it cannot be part of ResolveEntryPoints.
        // The pointer may stay null. Once found it is kept in the global table, and a later window
        // skips the search.
        if (!g_GL.glDiscardFramebuffer)
            g_GL.glDiscardFramebuffer = (PFNGLINVALIDATEFRAMEBUFFERPROC)GetExtensionProcAddress(
                "glDiscardFramebuffer", "discard_framebuffer", "glInvalidateFramebuffer", extensions);

        // Adds to the uncompressed formats already in the mask. The driver's own list of
        // compressed formats is merged in below, so a format found both ways just sets the same
        // bit twice.
        context->m_TextureFormatSupport |= GetExtensionTextureFormats(extensions);
        GLint compressed_count = 0;
        glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &compressed_count);
        TN_CHECK_GL_ERROR();
        if (compressed_count > 0)
        {
            GLint* compressed = (GLint*)malloc(sizeof(GLint) * (size_t)compressed_count);
            glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, compressed);
            TN_CHECK_GL_ERROR();
            for (GLint i = 0; i < compressed_count; ++i)
            {
                // Values without a case here are ignored, so a driver may list formats that this
                // adapter does not offer.
                switch (compressed[i])
                {
                case 0x9270: context->m_TextureFormatSupport |= 1ull << TEXTURE_FORMAT_R_ETC2; break;
                case 0x9272: context->m_TextureFormatSupport |= 1ull << TEXTURE_FORMAT_RG_ETC2; break;
                case 0x9278: context->m_TextureFormatSupport |= 1ull << TEXTURE_FORMAT_RGBA_ETC2; break;
                case 0x93B0: context->m_TextureFormatSupport |= 1ull << TEXTURE_FORMAT_RGBA_ASTC_4x4; break;
                default: break;
                }
            }
            free(compressed);
        }

        if (IsExtensionSupported("GL_OES_packed_depth_stencil", extensions) || IsExtensionSupported("GL_EXT_packed_depth_stencil", extensions))
            SetContextFlag(context, CONTEXT_FLAG_PACKED_DEPTH_STENCIL, true);

        // A core profile has no GL_DEPTH_BITS and answers GL_INVALID_ENUM.
        ClearGLErrors();
        GLint depth_bits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
        // The error queue was emptied just before the query, so GL_INVALID_ENUM can only come from
        // it, and 24 bits are assumed in that case. Without that clearing, an old error could
        // replace a valid answer with 24.
        context->m_DepthBufferBits = glGetError() == GL_INVALID_ENUM ? 24u : (uint32_t)depth_bits;

        // The starting value is what remains if the query fails, since GL leaves the output
        // untouched on an error.
        GLint max_texture_size = 1024;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
        ClearGLErrors();
        context->m_MaxTextureSize = (uint32_t)max_texture_size;

        const bool version_3 = HasContextFlag(context, CONTEXT_FLAG_VERSION_3);
        context->m_MaxElementsVertices = version_3 ? QueryMaxElements(GL_MAX_ELEMENTS_VERTICES) : 65536u;
        context->m_MaxElementsIndices = version_3 ? QueryMaxElements(GL_MAX_ELEMENTS_INDICES) : 65536u;

        if (IsExtensionSupported("GL_OES_compressed_ETC1_RGB8_texture", extensions))
            context->m_TextureFormatSupport |= 1ull << TEXTURE_FORMAT_RGB_ETC1;
        context->m_IndexBufferFormatSupport |= 1u << INDEXBUFFER_FORMAT_32;

        AsyncInitialize();
        // A failed trial job is not a failure to open: asynchronous processing is shut down again
        // and the window is still returned as usable.
        if (IsAsyncSupported() && !ValidateAsyncJobProcessing(context))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN,
                         "AsyncInitialize: Failed to verify async job processing. Fallback to single thread processing.");
            AsyncFinalize();
        }

        free(extensions);
        GLuint vertex_array = 0;
        // A core profile needs a vertex array object bound for attribute setup and drawing. One is
        // created and left bound here; its name is not stored, and it disappears with the GL
        // context.
        g_GL.glGenVertexArrays(1, &vertex_array);
        g_GL.glBindVertexArray(vertex_array);
        TN_CHECK_GL_ERROR();
        return WINDOW_RESULT_OK;
    }

    // Does nothing for a null context or a closed window, so a repeated call is harmless.
    void OpenGLCloseWindow(HContext context)
    {
        if (!context || !HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            return;
        // Asynchronous processing stops first, then the waiting textures are deleted, and only
        // then does the window close, because deleting GL objects needs the GL context that goes
        // away with the window.
        AsyncFinalize();
        PostDeleteTextures(true);
        tnWindowing::CloseWindow();
        SetContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN, false);
        context->m_WindowResizeCallback = 0;
        context->m_WindowResizeCallbackUserData = 0;
        context->m_Width = 0;
        context->m_Height = 0;
        context->m_WindowWidth = 0;
        context->m_WindowHeight = 0;
    }

    void OpenGLIconifyWindow(HContext context)
    {
        if (HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            tnWindowing::IconifyWindow();
    }

    uint32_t OpenGLGetWindowState(HContext context, WindowState state)
    {
        if (!HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            return 0;
        // The value is cast without translation, so WindowState and tnWindowing::WindowParam must
        // keep the same numbers for the same states.
        return (uint32_t)tnWindowing::GetWindowParam((tnWindowing::WindowParam)state);
    }

    uint32_t OpenGLGetWindowRefreshRate(HContext context)
    {
        if (!HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            return 0;
        return tnWindowing::GetRefreshRate();
    }

    // Answers 0 for every display, so callers cannot derive a scale from it.
    uint32_t OpenGLGetDisplayDpi(HContext)
    {
        return 0;
    }

    uint32_t OpenGLGetWidth(HContext context)
    {
        return context->m_Width;
    }

    uint32_t OpenGLGetHeight(HContext context)
    {
        return context->m_Height;
    }

    uint32_t OpenGLGetWindowWidth(HContext context)
    {
        return context->m_WindowWidth;
    }

    uint32_t OpenGLGetWindowHeight(HContext context)
    {
        return context->m_WindowHeight;
    }

    // Changes the requested size as well as the window. The window size is read back afterwards,
    // and the callback receives that result, which may differ from the width and height passed in.
    void OpenGLSetWindowSize(HContext context, uint32_t width, uint32_t height)
    {
        if (!HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            return;
        context->m_Width = width;
        context->m_Height = height;
        tnWindowing::SetWindowSize((int32_t)width, (int32_t)height);
        int32_t window_width = 0, window_height = 0;
        tnWindowing::GetWindowSize(&window_width, &window_height);
        context->m_WindowWidth = (uint32_t)window_width;
        context->m_WindowHeight = (uint32_t)window_height;
        if (context->m_WindowResizeCallback)
            context->m_WindowResizeCallback(context->m_WindowResizeCallbackUserData, (uint32_t)window_width, (uint32_t)window_height);
    }

    // Unlike OpenGLSetWindowSize, this leaves m_Width and m_Height alone. The stored window size
    // changes only when OnWindowResize is called.
    void OpenGLResizeWindow(HContext context, uint32_t width, uint32_t height)
    {
        if (HasContextFlag(context, CONTEXT_FLAG_WINDOW_OPEN))
            tnWindowing::SetWindowSize((int32_t)width, (int32_t)height);
    }

    void OpenGLGetDefaultTextureFilters(HContext context, TextureFilter& out_min_filter, TextureFilter& out_mag_filter)
    {
        out_min_filter = context->m_DefaultTextureMinFilter;
        out_mag_filter = context->m_DefaultTextureMagFilter;
    }

    // Nothing to do per frame here, but the operation is not an optional one, so the table fill
    // needs a function of this name.
    void OpenGLBeginFrame(HContext)
    {
    }

    void OpenGLFlip(HContext)
    {
        TN_PROFILE("VSync", "Wait");
        // Textures whose deletion was put off get another chance once per frame, before the
        // buffers are swapped. This time is counted in the same profile scope as the wait for the
        // swap.
        PostDeleteTextures(false);
        tnWindowing::SwapBuffers();
    }

    void OpenGLSetSwapInterval(HContext, uint32_t swap_interval)
    {
        tnWindowing::SetSwapInterval((int32_t)swap_interval);
    }

    uint32_t OpenGLGetMaxElementsVertices(HContext context)
    {
        return context->m_MaxElementsVertices;
    }

    uint32_t OpenGLGetMaxElementsIndices(HContext context)
    {
        return context->m_MaxElementsIndices;
    }

    // Bit n stands for the format of value n. Until a window has been opened only the 16-bit
    // format is reported; OpenGLOpenWindow adds the 32-bit one.
    bool OpenGLIsIndexBufferFormatSupported(HContext context, IndexBufferFormat format)
    {
        return (context->m_IndexBufferFormatSupport & (1u << format)) != 0;
    }

    uint32_t OpenGLGetMaxTextureSize(HContext context)
    {
        return context->m_MaxTextureSize;
    }

    void OpenGLReadPixels(HContext context, void* buffer, uint32_t buffer_size)
    {
        const uint32_t w = context->m_Width;
        const uint32_t h = context->m_Height;
        // Four bytes per pixel: 1280 x 720 needs 3686400 bytes. Rows are therefore multiples of 4
        // bytes and get no padding under GL's default pack alignment. GL starts at the lower left
        // corner, so the bottom row comes first in the buffer.
        TN_ASSERT_MSG(buffer_size >= w * h * 4, "buffer_size >= w * h * 4");
        glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_BGRA, GL_UNSIGNED_BYTE, buffer);
        TN_CHECK_GL_ERROR();
    }

    // Blocks until is_running answers false. The test comes before each step, so step_method may
    // not run at all.
    void OpenGLRunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running)
    {
        while (is_running(user_data))
            step_method(user_data);
    }

    // Never consulted while OpenGL is the only adapter.
    static bool OpenGLIsSupported()
    {
        ++g_SupportTestCount;
        return true;
    }

    uint32_t GetOpenGLSupportTestCount()
    {
        return g_SupportTestCount;
    }

    // Empty positions of the table: this adapter offers no buffer mapping.
    static GraphicsAdapterFunctionTable OpenGLRegisterFunctionTable(GraphicsAdapterFunctionTable table)
    {
// Each line of the operation list becomes one assignment, so a new operation does not compile
// until its OpenGL function exists. Overloads use their entry name, as in
// OpenGLNewVertexDeclarationStride. Optional lines expand to nothing and keep whatever the passed
// table held.
#define TN_GRAPHICS_OP(name, ret, params, args) table.m_##name = OpenGL##name;
#define TN_GRAPHICS_OP_OPTIONAL(name, ret, params, args)
#include "graphics/graphics_operations.h"
        return table;
    }

    // Its address is handed to RegisterGraphicsAdapter, so it needs static lifetime. It is defined
    // before g_OpenGLAdapterRegistration because objects in one source file are constructed in
    // order of definition.
    static GraphicsAdapter g_OpenGLAdapter;
    static bool            g_OpenGLAdapterRegistered = false;

    // May be called from the static object below and again by hand; the flag lets only the first
    // call register. The flag has a constant initial value, so it is already valid when static
    // constructors run.
    void RegisterOpenGLAdapter()
    {
        if (g_OpenGLAdapterRegistered)
            return;
        g_OpenGLAdapterRegistered = true;
        RegisterGraphicsAdapter(&g_OpenGLAdapter, OpenGLIsSupported, OpenGLRegisterFunctionTable, 1);
    }

    // Constructing this object registers the adapter during static initialization, without a call
    // from elsewhere.
    static struct OpenGLAdapterRegistration
    {
        OpenGLAdapterRegistration() { RegisterOpenGLAdapter(); }
    } g_OpenGLAdapterRegistration;
}
