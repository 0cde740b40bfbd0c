// One window under X for the game-system benchmarks, opened on first use and
// closed when the program ends.
#ifndef TN_BENCH_GAMESYS_COMMON_H
#define TN_BENCH_GAMESYS_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#include "graphics/graphics.h"

namespace tnBenchGameSys
{
    struct Window
    {
        tnGraphics::HContext m_Context;

        Window()
        {
            if (!tnGraphics::Initialize())
            {
                fprintf(stderr, "the game-system benchmarks need an X display (DISPLAY)\n");
                exit(1);
            }
            m_Context = tnGraphics::NewContext(tnGraphics::ContextParams());
            tnGraphics::WindowParams params;
            params.m_Width = 64;
            params.m_Height = 64;
            if (tnGraphics::OpenWindow(m_Context, params) != tnGraphics::WINDOW_RESULT_OK)
            {
                fprintf(stderr, "no window\n");
                exit(1);
            }
        }

        ~Window()
        {
            tnGraphics::CloseWindow(m_Context);
            tnGraphics::DeleteContext(m_Context);
            tnGraphics::Finalize();
        }
    };

    inline tnGraphics::HContext GetContext()
    {
        static Window window;
        return window.m_Context;
    }
}

#endif
