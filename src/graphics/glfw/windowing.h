// The windowing layer the OpenGL adapter talks to: one window with its OpenGL
// context, its events, and an auxiliary context sharing the window's objects.
// Implemented over GLFW 3.3; nothing above this layer calls GLFW directly.
// The input side (keys, mouse, characters, joysticks) is declared in
// windowing_input.h and implemented in its own file of this layer.
#ifndef TN_GRAPHICS_GLFW_WINDOWING_H
#define TN_GRAPHICS_GLFW_WINDOWING_H

#include <stdint.h>

namespace tnWindowing
{
    // Window hints, set before OpenWindow.
    enum Hint
    {
        HINT_SAMPLES,
        HINT_CONTEXT_VERSION_MAJOR,
        HINT_CONTEXT_VERSION_MINOR,
        HINT_OPENGL_FORWARD_COMPAT,
        HINT_OPENGL_PROFILE, // a Profile
        HINT_HIGH_DPI,
        HINT_CLIENT_API,     // a ClientApi
    };

    enum Profile
    {
        PROFILE_CORE,
        PROFILE_COMPAT,
    };

    enum ClientApi
    {
        CLIENT_API_OPENGL,
    };

    enum WindowMode
    {
        WINDOW_MODE_WINDOWED,
        WINDOW_MODE_FULLSCREEN,
    };

    // Window parameters, numbered as the engine's window states.
    enum WindowParam
    {
        WINDOW_PARAM_OPENED       = 0x20001, // a window exists and no close is pending
        WINDOW_PARAM_ACTIVE       = 0x20002, // focused
        WINDOW_PARAM_ICONIFIED    = 0x20003,
        WINDOW_PARAM_REFRESH_RATE = 0x2000B, // Hz of the window's monitor, 0 without one
    };

    typedef void (*WindowSizeCallback)(int32_t width, int32_t height);
    // 0 cancels the close.
    typedef int32_t (*WindowCloseCallback)();
    typedef void (*WindowFocusCallback)(int32_t focused);
    typedef void (*WindowIconifyCallback)(int32_t iconified);

    bool Init();
    void Terminate();
    // Why Init or the last OpenWindow failed, in a few words ("no display
    // (DISPLAY is not set)", "no GLX on display ':1' (...)"); null when the
    // windowing library gave no reason.
    const char* GetFailureReason();

    void SetWindowHint(Hint hint, int32_t value);
    // Opens the window with its context current on the calling thread, and
    // the auxiliary context beside it when it can be made.
    bool OpenWindow(int32_t width, int32_t height, int32_t red_bits, int32_t green_bits, int32_t blue_bits, int32_t alpha_bits,
                    int32_t depth_bits, int32_t stencil_bits, WindowMode mode);
    // Also destroys the auxiliary context.
    void CloseWindow();
    void IconifyWindow();
    void SetWindowSize(int32_t width, int32_t height);
    void GetWindowSize(int32_t* width, int32_t* height);
    void SetWindowTitle(const char* title);
    // 0 without a window.
    int32_t GetWindowParam(WindowParam param);
    // Presents the frame, then processes pending events: callbacks run in here.
    void SwapBuffers();
    void SetSwapInterval(int32_t interval);
    // Processes pending events without presenting.
    void PollEvents();

    // Setting the size callback reports the current size at once.
    void SetWindowSizeCallback(WindowSizeCallback callback);
    void SetWindowCloseCallback(WindowCloseCallback callback);
    // Without a window these keep the previous registration.
    void SetWindowFocusCallback(WindowFocusCallback callback);
    void SetWindowIconifyCallback(WindowIconifyCallback callback);

    // Refresh rate of the window's monitor in Hz; 0 without a window or monitor.
    uint32_t GetRefreshRate();
    // The frame buffer name of the window.
    uint32_t GetDefaultFramebuffer();
    // The OpenGL function of that name, or null.
    void* GetProcAddress(const char* name);

    bool  HasAuxContext();
    // Makes the auxiliary context current on the calling thread; null (with a
    // line on stderr) when there is none.
    void* AcquireAuxContext();
    // Leaves the calling thread without a current context.
    void  UnacquireAuxContext();

    // Test switches: a name whose lookups fail (with its "ARB" and "EXT"
    // forms; null for none), and whether OpenWindow makes an auxiliary context.
    void SetFailingProcName(const char* name);
    void SetAuxContextEnabled(bool enabled);
    // Test switches for what Xvfb cannot show: a refresh rate the monitor
    // reports (-1: the monitor's own), an iconified state the window reports
    // (-1: its own; 0 or 1 also runs the iconify callback when it changes it),
    // and the last swap interval set.
    void    SetRefreshRateOverride(int32_t refresh_rate);
    void    SetIconifiedOverride(int32_t iconified);
    int32_t GetSwapInterval();
}

#endif
