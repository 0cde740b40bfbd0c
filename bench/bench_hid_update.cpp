// tnHID::Update per frame against a bare glfwPollEvents and a glfwGetKey loop
// over the same keys, on a real window (needs an X display).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <vector>
#include <GLFW/glfw3.h>
#include "graphics/glfw/windowing.h"
#include "graphics/glfw/windowing_input.h"
#include "hid/hid.h"

namespace
{
    // The library keys that have a HID code.
    std::vector<int> LibraryKeys()
    {
        // These codes are listed one by one because they are scattered, while digits and letters
        // form unbroken runs that the loops below can walk.
        static const int PRINTABLE[] = {
            GLFW_KEY_SPACE, GLFW_KEY_APOSTROPHE, GLFW_KEY_COMMA, GLFW_KEY_MINUS, GLFW_KEY_PERIOD, GLFW_KEY_SLASH,
            GLFW_KEY_SEMICOLON, GLFW_KEY_EQUAL, GLFW_KEY_LEFT_BRACKET, GLFW_KEY_BACKSLASH, GLFW_KEY_RIGHT_BRACKET,
            GLFW_KEY_GRAVE_ACCENT, GLFW_KEY_WORLD_1, GLFW_KEY_WORLD_2,
        };
        std::vector<int> keys(PRINTABLE, PRINTABLE + sizeof(PRINTABLE) / sizeof(PRINTABLE[0]));
        for (int k = GLFW_KEY_0; k <= GLFW_KEY_9; ++k)
            keys.push_back(k);
        for (int k = GLFW_KEY_A; k <= GLFW_KEY_Z; ++k)
            keys.push_back(k);
        // The range from GLFW_KEY_ESCAPE to GLFW_KEY_LAST has gaps and keys without a HID code. A
        // negative translation filters both out.
        for (int k = GLFW_KEY_ESCAPE; k <= GLFW_KEY_LAST; ++k)
            if (tnWindowing::TranslateNamedKey(k) >= 0)
                keys.push_back(k);
        return keys;
    }

    void PrintError(int code, const char* text)
    {
        fprintf(stderr, "glfw error %d: %s\n", code, text);
    }

    struct Window
    {
        // The error callback goes in first, which GLFW allows before its initialisation, so a
        // failing Init can print its reason. The comma drops the returned previous callback and
        // yields true, so the chain goes on. OpenWindow runs only if Init succeeded.
        Window() : m_Open((glfwSetErrorCallback(PrintError), true) && tnWindowing::Init() && tnWindowing::OpenWindow(64, 64, 8, 8, 8, 8, 24, 8, tnWindowing::WINDOW_MODE_WINDOWED)) {}
        ~Window()
        {
            if (m_Open)
                tnWindowing::Terminate();
        }
        bool m_Open;
    };

    void BM_HIDUpdate(benchmark::State& state)
    {
        // Declared before the HID context is made, the window is destroyed last, after Final and
        // DeleteContext have run.
        Window window;
        if (!window.m_Open)
        {
            state.SkipWithError("no window: set DISPLAY");
            return;
        }
        tnHID::Context* context = tnHID::NewContext(tnHID::NewContextParams());
        tnHID::Init(context);
        for (auto _ : state)
            tnHID::Update(context);
        tnHID::Final(context);
        tnHID::DeleteContext(context);
    }
    BENCHMARK(BM_HIDUpdate);

    void BM_BarePollAndGetKey(benchmark::State& state)
    {
        Window window;
        if (!window.m_Open)
        {
            state.SkipWithError("no window: set DISPLAY");
            return;
        }
        // The Window struct keeps only a success flag, so the handle is fetched through the
        // context that is current on this thread.
        GLFWwindow* glfw_window = glfwGetCurrentContext();
        // The list is built before the loop, which keeps its allocations and the key translation
        // out of the timing.
        const std::vector<int> keys = LibraryKeys();
        uint32_t down = 0;
        for (auto _ : state)
        {
            glfwPollEvents();
            // Each comparison adds 0 or 1. The sum serves only as a sink that keeps the results in
            // use.
            for (int key : keys)
                down += glfwGetKey(glfw_window, key) == GLFW_PRESS;
        }
        benchmark::DoNotOptimize(down);
        // Dividing the time per iteration by this counter gives a cost per key, with the poll
        // included.
        state.counters["keys"] = (double)keys.size();
    }
    BENCHMARK(BM_BarePollAndGetKey);
}
