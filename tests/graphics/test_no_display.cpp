// Without an X display the windowing library cannot start.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "common/log_capture.h"
#include "graphics/graphics.h"

TEST(GraphicsNoDisplay, InitializeFailsAndNoContextIsMade)
{
    // Both are cleared before Initialize, as either could name a display to open.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(tnGraphics::Initialize());
    // Created after Initialize, so the error counted below comes from NewContext.
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, tnGraphics::NewContext(tnGraphics::ContextParams()));
    EXPECT_EQ(1u, log.CountLine("ERROR:GRAPHICS: Could not initialize glfw."));
}
