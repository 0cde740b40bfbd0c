// Whether the test process can have an X display, and what is missing when
// it cannot: window tests skip naming it instead of failing.
#ifndef TN_TESTS_COMMON_DISPLAY_H
#define TN_TESTS_COMMON_DISPLAY_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace tnTest
{
    // Set when the test process's own X server could not be had; it then
    // stands for every display.
    inline std::string& PrivateDisplayProblem()
    {
        static std::string problem;
        return problem;
    }

    // Empty when the X server that DISPLAY names answers; else what is missing.
    inline std::string MissingDisplay()
    {
        if (!PrivateDisplayProblem().empty())
            return PrivateDisplayProblem();
        const char* display = getenv("DISPLAY");
        if (!display || !display[0])
            return "no X display: DISPLAY is not set (start one with: source tools/xvfb.sh && tn_start_xvfb)";

        // Asked once per display name; the library stays loaded, as the
        // windowing library loads it anyway.
        static std::string asked;
        static std::string answer;
        if (asked == display)
            return answer;
        asked = display;
        answer.clear();
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        typedef void* (*OpenDisplay)(const char*);
        typedef int (*CloseDisplay)(void*);
        OpenDisplay open = x11 ? (OpenDisplay)dlsym(x11, "XOpenDisplay") : 0;
        CloseDisplay close = x11 ? (CloseDisplay)dlsym(x11, "XCloseDisplay") : 0;
        if (!open || !close)
        {
            answer = "no X display: libX11.so.6 cannot be loaded";
            return answer;
        }
        void* connection = open(display);
        if (!connection)
            answer = std::string("no X display: the X server of DISPLAY=") + display + " does not answer";
        else
            close(connection);
        return answer;
    }

    // Empty when Xvfb is on PATH; else what is missing.
    inline std::string MissingXvfb()
    {
        const char* path = getenv("PATH");
        std::string dirs = path ? path : "";
        size_t start = 0;
        while (start <= dirs.size())
        {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
            if (access((dir + "/Xvfb").c_str(), X_OK) == 0)
                return "";
            start = end + 1;
        }
        return "no X display: Xvfb is not on PATH (install the xvfb package)";
    }
}

// In a fixture's SetUp or a test body: skips the test, naming what is
// missing, when no X display can be had. A SetUp that calls one that may
// skip goes on only when !IsSkipped().
#define TN_SKIP_WITHOUT_DISPLAY()                                           \
    do                                                                      \
    {                                                                       \
        const std::string tn_missing_display = ::tnTest::MissingDisplay(); \
        if (!tn_missing_display.empty())                                    \
            GTEST_SKIP() << tn_missing_display;                             \
    } while (0)

#endif
