// The windowing layer over GLFW 3.3: the window, its hints and events, and the
// auxiliary context sharing the window's objects: a GLX context on a 1 x 1
// pbuffer of the window's frame-buffer configuration, or, where the server
// cannot make one, a hidden 1 x 1 window.
#include "graphics/glfw/windowing.h"
#include "graphics/glfw/windowing_private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <GLFW/glfw3.h>
#include <GL/glx.h>

namespace tnWindowing
{
    // The state of the single window. Hints, callbacks and test switches outlive CloseWindow and
    // apply to the next window; the window and auxiliary context handles are cleared there.
    struct WindowState
    {
        GLFWwindow*           m_Window;
        GLFWwindow*           m_AuxWindow;   // the fallback auxiliary context
        // Borrowed from the window's current context, so it is never closed here and is only
        // usable until the windowing library terminates.
        Display*              m_Display;     // of the GLX auxiliary context
        GLXContext            m_AuxContext;
        GLXPbuffer            m_AuxPbuffer;
        WindowSizeCallback    m_SizeCallback;
        WindowCloseCallback   m_CloseCallback;
        WindowFocusCallback   m_FocusCallback;
        WindowIconifyCallback m_IconifyCallback;
        int32_t               m_Samples;
        int32_t               m_VersionMajor;
        int32_t               m_VersionMinor;
        int32_t               m_ForwardCompat;
        int32_t               m_Profile;
        int32_t               m_HighDPI;
        const char*           m_FailingProcName;
        bool                  m_AuxContextEnabled;
        int32_t               m_RefreshRateOverride; // -1: none
        int32_t               m_IconifiedOverride;   // -1: none
        int32_t               m_SwapInterval;
        int32_t               m_Iconified;           // as the last iconify event said
    };

    // The initialiser is positional: a field added or moved in WindowState must be matched here.
    // Unless hints say otherwise, a window asks for an OpenGL 3.3 core context without
    // multisampling.
    static WindowState g_State = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, PROFILE_CORE, 0, 0, true, -1, -1, 0, 0 };

    // Null before OpenWindow succeeds and again after CloseWindow, so callers should ask each time
    // instead of keeping the pointer.
    GLFWwindow* GetGlfwWindow()
    {
        return g_State.m_Window;
    }

    // The first error the windowing library reported since it started or a
    // window last opened or closed (a failed 3.3 attempt says more than the
    // fallback that follows it), and whether starting the library failed.
    static int  g_ErrorCode = 0;
    static char g_ErrorText[256];
    static bool g_InitFailed = false;
    // Backs the string GetFailureReason returns, so a later call can overwrite an earlier result.
    static char g_FailureReason[512];

    static void OnGlfwError(int code, const char* description)
    {
        // A nonzero code means an error is already held. Init, a successful window creation and
        // CloseWindow set it back to 0, which lets the next error in.
        if (g_ErrorCode != 0)
            return;
        g_ErrorCode = code;
        // Copied because the library's description need not outlive the callback. Text beyond 255
        // characters is cut off.
        snprintf(g_ErrorText, sizeof(g_ErrorText), "%s", description ? description : "");
    }

    bool Init()
    {
        // Installed before glfwInit, which the library permits, so that errors raised while
        // starting are recorded too.
        glfwSetErrorCallback(OnGlfwError);
        g_ErrorCode = 0;
        g_InitFailed = glfwInit() != GLFW_TRUE;
        return !g_InitFailed;
    }

    const char* GetFailureReason()
    {
        const char* display = getenv("DISPLAY");
        // A failed start is reported before any recorded error code, and an unset or empty DISPLAY
        // is told apart from a display that could not be reached.
        if (g_InitFailed)
        {
            if (!display || !display[0])
                return "no display (DISPLAY is not set)";
            snprintf(g_FailureReason, sizeof(g_FailureReason), "no display (cannot connect to '%s')", display);
            return g_FailureReason;
        }
        switch (g_ErrorCode)
        {
        case 0:
            return 0;
        case GLFW_API_UNAVAILABLE:
            snprintf(g_FailureReason, sizeof(g_FailureReason), "no GLX on display '%s' (%s)", display ? display : "", g_ErrorText);
            break;
        case GLFW_VERSION_UNAVAILABLE:
            snprintf(g_FailureReason, sizeof(g_FailureReason), "no OpenGL 3.1 or later context (%s)", g_ErrorText);
            break;
        default:
            snprintf(g_FailureReason, sizeof(g_FailureReason), "%s", g_ErrorText);
            break;
        }
        return g_FailureReason;
    }

    void Terminate()
    {
        // Must come before glfwTerminate, which closes the display connection that the GLX context
        // and pbuffer are destroyed through.
        CloseWindow();
        glfwTerminate();
    }

    // Only stores the value. It takes effect at the next OpenWindow, where both the window hints
    // and the GLX auxiliary context read it, and it stays set for later windows.
    void SetWindowHint(Hint hint, int32_t value)
    {
        switch (hint)
        {
        case HINT_SAMPLES:               g_State.m_Samples = value; break;
        case HINT_CONTEXT_VERSION_MAJOR: g_State.m_VersionMajor = value; break;
        case HINT_CONTEXT_VERSION_MINOR: g_State.m_VersionMinor = value; break;
        case HINT_OPENGL_FORWARD_COMPAT: g_State.m_ForwardCompat = value; break;
        case HINT_OPENGL_PROFILE:        g_State.m_Profile = value; break;
        case HINT_HIGH_DPI:              g_State.m_HighDPI = value; break;
        case HINT_CLIENT_API:            break; // OpenGL is the only client API
        }
    }

    static void ApplyContextHints(int32_t red_bits, int32_t green_bits, int32_t blue_bits, int32_t alpha_bits, int32_t depth_bits, int32_t stencil_bits)
    {
        // The library keeps hints between windows, so each use starts from the defaults and
        // nothing from an earlier attempt carries over.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, g_State.m_VersionMajor);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, g_State.m_VersionMinor);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, g_State.m_ForwardCompat ? GLFW_TRUE : GLFW_FALSE);
        // Profiles exist from OpenGL 3.2 on; the windowing library refuses a profile for an older version.
        const bool profiles = g_State.m_VersionMajor > 3 || (g_State.m_VersionMajor == 3 && g_State.m_VersionMinor >= 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, !profiles ? GLFW_OPENGL_ANY_PROFILE
                                            : g_State.m_Profile == PROFILE_CORE ? GLFW_OPENGL_CORE_PROFILE : GLFW_OPENGL_COMPAT_PROFILE);
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, g_State.m_HighDPI ? GLFW_TRUE : GLFW_FALSE);
        // A count of 0 or 1 means no multisampling and is passed as 0; 4 is passed as 4.
        glfwWindowHint(GLFW_SAMPLES, g_State.m_Samples > 1 ? g_State.m_Samples : 0);
        glfwWindowHint(GLFW_RED_BITS, red_bits);
        glfwWindowHint(GLFW_GREEN_BITS, green_bits);
        glfwWindowHint(GLFW_BLUE_BITS, blue_bits);
        glfwWindowHint(GLFW_ALPHA_BITS, alpha_bits);
        glfwWindowHint(GLFW_DEPTH_BITS, depth_bits);
        glfwWindowHint(GLFW_STENCIL_BITS, stencil_bits);
    }

    static void OnSize(GLFWwindow*, int width, int height)
    {
        if (g_State.m_SizeCallback)
            g_State.m_SizeCallback(width, height);
    }

    // A false answer cancels the close the windowing library has marked.
    static void OnClose(GLFWwindow* window)
    {
        // The library sets the close flag before this callback runs. Without a registered callback
        // the flag stays set, and WINDOW_PARAM_OPENED then reads 0.
        if (g_State.m_CloseCallback && !g_State.m_CloseCallback())
            glfwSetWindowShouldClose(window, GLFW_FALSE);
    }

    static void OnFocus(GLFWwindow*, int focused)
    {
        if (g_State.m_FocusCallback)
            g_State.m_FocusCallback(focused);
    }

    static void OnIconify(GLFWwindow*, int iconified)
    {
        // Stored before the callback runs, so a callback that asks for WINDOW_PARAM_ICONIFIED gets
        // the new state, unless an override is active.
        g_State.m_Iconified = iconified ? 1 : 0;
        if (g_State.m_IconifyCallback)
            g_State.m_IconifyCallback(iconified);
    }

    // Matches glXCreateContextAttribsARB, an extension function that has to be looked up at run
    // time.
    typedef GLXContext (*CreateContextAttribsFn)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

    static bool g_XErrorSeen = false;

    // Replaces Xlib's default handler, which ends the process, while the auxiliary context is
    // being made. It only raises the flag; Xlib ignores the return value.
    static int OnXError(Display*, XErrorEvent*)
    {
        g_XErrorSeen = true;
        return 0;
    }

    // With the window's context current: a context of the same version and
    // profile, sharing its objects, on a pbuffer of its configuration. A
    // second window would walk every frame-buffer configuration again, which
    // costs several times as much.
    static bool CreateGlxAuxContext()
    {
        Display* display = glXGetCurrentDisplay();
        GLXContext shared = glXGetCurrentContext();
        CreateContextAttribsFn create_context =
            (CreateContextAttribsFn)glXGetProcAddressARB((const GLubyte*)"glXCreateContextAttribsARB");
        // The extension is needed to ask for a version and profile. Each false return here sends
        // OpenWindow to the hidden-window fallback and leaves g_State untouched.
        if (!display || !shared || !create_context)
            return false;
        int config_id = 0, screen = 0;
        if (glXQueryContext(display, shared, GLX_FBCONFIG_ID, &config_id) != Success ||
            glXQueryContext(display, shared, GLX_SCREEN, &screen) != Success)
            return false;
        // Asking by configuration id selects the very configuration the window's context uses,
        // which keeps the two contexts compatible for sharing.
        const int config_attribs[] = { GLX_FBCONFIG_ID, config_id, None };
        int config_count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, screen, config_attribs, &config_count);
        if (!configs)
            return false;
        GLXFBConfig config = configs[0];
        // Frees only the array; the configuration handle copied from it stays valid.
        XFree(configs);
        int drawable_types = 0;
        // A configuration chosen for a window need not support pbuffers, so this is checked before
        // one is requested.
        if (config_count < 1 || glXGetFBConfigAttrib(display, config, GLX_DRAWABLE_TYPE, &drawable_types) != Success ||
            !(drawable_types & GLX_PBUFFER_BIT))
            return false;

        // Repeats the version, profile and forward-compatible choice of the window's context from
        // the stored hints.
        const int context_attribs[] = {
            GLX_CONTEXT_MAJOR_VERSION_ARB, g_State.m_VersionMajor,
            GLX_CONTEXT_MINOR_VERSION_ARB, g_State.m_VersionMinor,
            GLX_CONTEXT_PROFILE_MASK_ARB,
            g_State.m_Profile == PROFILE_CORE ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
            GLX_CONTEXT_FLAGS_ARB, g_State.m_ForwardCompat ? GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB : 0,
            None
        };
        // The pbuffer exists only because a context needs a drawable to be made current, so one
        // pixel is enough.
        const int pbuffer_attribs[] = { GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None };
        // A refusal arrives as an X error, which would otherwise end the process.
        XSync(display, False);
        // The sync above has delivered errors of earlier requests to the previous handler, so from
        // here the flag can only be raised by what follows.
        g_XErrorSeen = false;
        // The handler is process-wide, not per display, so it is replaced for as short a time as
        // possible.
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(OnXError);
        GLXContext context = create_context(display, config, shared, True, context_attribs);
        GLXPbuffer pbuffer = context ? glXCreatePbuffer(display, config, pbuffer_attribs) : 0;
        // X requests are asynchronous. Waiting for the server here makes a refusal arrive while
        // OnXError is still installed and before the flag is read.
        XSync(display, False);
        XSetErrorHandler(previous);
        // A handle can be non-null even though the server refused the request, so the flag counts
        // as well. Whatever was made is released before falling back.
        if (!context || !pbuffer || g_XErrorSeen)
        {
            if (pbuffer)
                glXDestroyPbuffer(display, pbuffer);
            if (context)
                glXDestroyContext(display, context);
            return false;
        }
        g_State.m_Display = display;
        g_State.m_AuxContext = context;
        g_State.m_AuxPbuffer = pbuffer;
        return true;
    }

    bool OpenWindow(int32_t width, int32_t height, int32_t red_bits, int32_t green_bits, int32_t blue_bits, int32_t alpha_bits,
                    int32_t depth_bits, int32_t stencil_bits, WindowMode mode)
    {
        // Only one window can exist; CloseWindow must come before another open.
        if (g_State.m_Window)
            return false;
        ApplyContextHints(red_bits, green_bits, blue_bits, alpha_bits, depth_bits, stencil_bits);
        GLFWmonitor* monitor = mode == WINDOW_MODE_FULLSCREEN ? glfwGetPrimaryMonitor() : 0;
        // A null monitor makes a normal window; a monitor makes it fullscreen there. On failure
        // the recorded error is kept for GetFailureReason, and the caller may set other hints and
        // try again.
        GLFWwindow* window = glfwCreateWindow(width, height, "", monitor, 0);
        if (!window)
            return false;
        g_ErrorCode = 0;
        g_State.m_Window = window;
        // Asked once; afterwards iconify events keep it, which spares the
        // server a round trip per query.
        g_State.m_Iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED);
        glfwSetWindowSizeCallback(window, OnSize);
        glfwSetWindowCloseCallback(window, OnClose);
        glfwSetWindowFocusCallback(window, OnFocus);
        glfwSetWindowIconifyCallback(window, OnIconify);
        AttachInput(window);

        // Has to precede CreateGlxAuxContext, which finds the display and the context to share
        // through the calling thread's current context.
        glfwMakeContextCurrent(window);
        // Else the same hints and pixel format in a hidden window.
        if (g_State.m_AuxContextEnabled && !CreateGlxAuxContext())
        {
            ApplyContextHints(red_bits, green_bits, blue_bits, alpha_bits, depth_bits, stencil_bits);
            glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
            // The last argument shares the main window's objects. If this fails too, m_AuxWindow
            // stays null and HasAuxContext returns false, but the window itself still counts as
            // opened.
            g_State.m_AuxWindow = glfwCreateWindow(1, 1, "", 0, window);
            glfwDefaultWindowHints();
            // Ensures the caller gets the main window's context as the current one, not the
            // auxiliary one.
            glfwMakeContextCurrent(window);
        }
        return true;
    }

    // Does nothing for parts that do not exist, so it can be called twice or without a window. The
    // auxiliary context goes before the window it shares with, and must not be current on another
    // thread by then.
    void CloseWindow()
    {
        if (g_State.m_AuxContext)
        {
            glXDestroyPbuffer(g_State.m_Display, g_State.m_AuxPbuffer);
            glXDestroyContext(g_State.m_Display, g_State.m_AuxContext);
            g_State.m_AuxContext = 0;
            g_State.m_AuxPbuffer = 0;
            g_State.m_Display = 0;
        }
        if (g_State.m_AuxWindow)
        {
            glfwDestroyWindow(g_State.m_AuxWindow);
            g_State.m_AuxWindow = 0;
        }
        if (g_State.m_Window)
        {
            glfwDestroyWindow(g_State.m_Window);
            g_State.m_Window = 0;
        }
        g_ErrorCode = 0;
    }

    void IconifyWindow()
    {
        if (g_State.m_Window)
            glfwIconifyWindow(g_State.m_Window);
    }

    void SetWindowSize(int32_t width, int32_t height)
    {
        if (g_State.m_Window)
            glfwSetWindowSize(g_State.m_Window, width, height);
    }

    // Writes 0 x 0 without a window. The size is in the library's screen coordinates, which can
    // differ from the frame buffer's pixels on a scaled display.
    void GetWindowSize(int32_t* width, int32_t* height)
    {
        int w = 0, h = 0;
        if (g_State.m_Window)
            glfwGetWindowSize(g_State.m_Window, &w, &h);
        *width = w;
        *height = h;
    }

    void SetWindowTitle(const char* title)
    {
        if (g_State.m_Window)
            glfwSetWindowTitle(g_State.m_Window, title ? title : "");
    }

    // The monitor of a fullscreen window, else the monitor holding the window's centre.
    static GLFWmonitor* GetWindowMonitor(GLFWwindow* window)
    {
        GLFWmonitor* monitor = glfwGetWindowMonitor(window);
        if (monitor)
            return monitor;
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(window, &x, &y);
        glfwGetWindowSize(window, &w, &h);
        // The centre decides for a window that spans monitors. With two 1920-wide monitors side by
        // side, a 200-wide window at x = 1900 has its centre at 2000 and belongs to the right one.
        const int cx = x + w / 2;
        const int cy = y + h / 2;
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i)
        {
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            if (!mode)
                continue;
            int mx = 0, my = 0;
            glfwGetMonitorPos(monitors[i], &mx, &my);
            // The right and bottom edges are exclusive, so a centre at x = 1920 matches only the
            // right monitor of that pair. A centre outside every monitor gives null, and a refresh
            // rate of 0.
            if (cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height)
                return monitors[i];
        }
        return 0;
    }

    uint32_t GetRefreshRate()
    {
        if (!g_State.m_Window)
            return 0;
        // An override of 0 counts as a rate too; only negative values fall through to the monitor.
        if (g_State.m_RefreshRateOverride >= 0)
            return (uint32_t)g_State.m_RefreshRateOverride;
        GLFWmonitor* monitor = GetWindowMonitor(g_State.m_Window);
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : 0;
        return mode && mode->refreshRate > 0 ? (uint32_t)mode->refreshRate : 0;
    }

    int32_t GetWindowParam(WindowParam param)
    {
        GLFWwindow* window = g_State.m_Window;
        if (!window)
            return 0;
        switch (param)
        {
        // The close flag is set by a close request and cleared by OnClose when the close callback
        // answers 0.
        case WINDOW_PARAM_OPENED:       return glfwWindowShouldClose(window) ? 0 : 1;
        case WINDOW_PARAM_ACTIVE:       return glfwGetWindowAttrib(window, GLFW_FOCUSED);
        case WINDOW_PARAM_ICONIFIED:
            return g_State.m_IconifiedOverride >= 0 ? g_State.m_IconifiedOverride : g_State.m_Iconified;
        case WINDOW_PARAM_REFRESH_RATE: return (int32_t)GetRefreshRate();
        }
        return 0;
    }

    void SwapBuffers()
    {
        if (g_State.m_Window)
            glfwSwapBuffers(g_State.m_Window);
        // Runs even without a window. Callbacks fire here on the calling thread, after the frame
        // has been presented.
        glfwPollEvents();
    }

    void SetSwapInterval(int32_t interval)
    {
        if (g_State.m_Window)
        {
            // Acts on the context current on the calling thread, so the window's context must be
            // current here. Without a window the request is dropped and GetSwapInterval keeps its
            // earlier value.
            glfwSwapInterval(interval);
            g_State.m_SwapInterval = interval;
        }
    }

    void PollEvents()
    {
        glfwPollEvents();
    }

    void SetWindowSizeCallback(WindowSizeCallback callback)
    {
        g_State.m_SizeCallback = callback;
        // Without a window the callback is only stored, and OpenWindow does not report the initial
        // size to it.
        if (callback && g_State.m_Window)
        {
            int width = 0, height = 0;
            glfwGetWindowSize(g_State.m_Window, &width, &height);
            callback(width, height);
        }
    }

    void SetWindowCloseCallback(WindowCloseCallback callback)
    {
        g_State.m_CloseCallback = callback;
    }

    void SetWindowFocusCallback(WindowFocusCallback callback)
    {
        if (g_State.m_Window)
            g_State.m_FocusCallback = callback;
    }

    void SetWindowIconifyCallback(WindowIconifyCallback callback)
    {
        if (g_State.m_Window)
            g_State.m_IconifyCallback = callback;
    }

    uint32_t GetDefaultFramebuffer()
    {
        // Name 0 is OpenGL's own default frame buffer, which stands for the window's surface.
        return 0;
    }

    // A name equal to the failing one, or to it with "ARB" or "EXT" appended.
    static bool IsFailingProcName(const char* name)
    {
        const char* failing = g_State.m_FailingProcName;
        if (!failing)
            return false;
        const size_t length = strlen(failing);
        // The comparison stops at the end of a shorter name, so a match proves that name has at
        // least length characters and the suffix pointer is valid. With "glGenBuffers" failing,
        // "glGenBuffersARB" fails too, but "glGenBuffersX" does not.
        if (strncmp(name, failing, length) != 0)
            return false;
        const char* suffix = name + length;
        return suffix[0] == 0 || strcmp(suffix, "ARB") == 0 || strcmp(suffix, "EXT") == 0;
    }

    void* GetProcAddress(const char* name)
    {
        if (IsFailingProcName(name))
            return 0;
        // The library looks names up for the current context, so one must be current on the
        // calling thread.
        return (void*)glfwGetProcAddress(name);
    }

    bool HasAuxContext()
    {
        return g_State.m_AuxContext != 0 || g_State.m_AuxWindow != 0;
    }

    // The result is a GLXContext or a GLFWwindow pointer depending on which kind was made, so
    // callers should only test it for null. A context can be current on one thread at a time.
    void* AcquireAuxContext()
    {
        if (g_State.m_AuxContext)
        {
            if (!glXMakeContextCurrent(g_State.m_Display, g_State.m_AuxPbuffer, g_State.m_AuxPbuffer, g_State.m_AuxContext))
            {
                fprintf(stderr, "Unable to make OpenGL aux context current, wglMakeCurrent failed\n");
                return 0;
            }
            return g_State.m_AuxContext;
        }
        if (!g_State.m_AuxWindow)
        {
            fprintf(stderr, "Unable to make OpenGL aux context current, is NULL\n");
            return 0;
        }
        glfwMakeContextCurrent(g_State.m_AuxWindow);
        // glfwMakeContextCurrent returns nothing, so success is read back from the thread's
        // current context.
        if (glfwGetCurrentContext() != g_State.m_AuxWindow)
        {
            fprintf(stderr, "Unable to make OpenGL aux context current, wglMakeCurrent failed\n");
            return 0;
        }
        return g_State.m_AuxWindow;
    }

    void UnacquireAuxContext()
    {
        // Takes the same path as AcquireAuxContext: the GLX context was made current without the
        // windowing library and is released the same way. The main window's context is not
        // restored.
        if (g_State.m_AuxContext)
            glXMakeContextCurrent(g_State.m_Display, None, None, 0);
        else
            glfwMakeContextCurrent(0);
    }

    void SetFailingProcName(const char* name)
    {
        // Keeps the pointer without copying, so the string must live until another name or null is
        // set.
        g_State.m_FailingProcName = name;
    }

    void SetAuxContextEnabled(bool enabled)
    {
        g_State.m_AuxContextEnabled = enabled;
    }

    void SetRefreshRateOverride(int32_t refresh_rate)
    {
        g_State.m_RefreshRateOverride = refresh_rate;
    }

    void SetIconifiedOverride(int32_t iconified)
    {
        // Comparing the effective state before and after makes the callback run only on a visible
        // change. With the real state 0, setting 1 reports 1, and going back to -1 then reports 0;
        // setting 0 at first reports nothing.
        const int32_t before = GetWindowParam(WINDOW_PARAM_ICONIFIED);
        g_State.m_IconifiedOverride = iconified;
        const int32_t after = GetWindowParam(WINDOW_PARAM_ICONIFIED);
        if (g_State.m_Window && before != after && g_State.m_IconifyCallback)
            g_State.m_IconifyCallback(after);
    }

    int32_t GetSwapInterval()
    {
        return g_State.m_SwapInterval;
    }
}
