// One window under X for the graphics benchmarks, opened on first use and
// closed when the program ends, and the benchmark shaders.
#ifndef TN_BENCH_GRAPHICS_COMMON_H
#define TN_BENCH_GRAPHICS_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#include "graphics/graphics.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "tdf/tdf.h"
#include "tn_bench_graphics_shaders.h"

namespace tnBenchGraphics
{
    // The constructor either completes or ends the program, so code that gets a context from
    // GetContext() need not check for failure.
    struct Window
    {
        tnGraphics::HContext m_Context;

        Window()
        {
            if (!tnGraphics::Initialize())
            {
                // exit() during construction leaves the static in GetContext() unfinished, so the
                // destructor does not run on a half-opened window.
                fprintf(stderr, "the graphics benchmarks need an X display (DISPLAY)\n");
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
            // Takes things down in the reverse order of the constructor: window, context, then the
            // library.
            tnGraphics::CloseWindow(m_Context);
            tnGraphics::DeleteContext(m_Context);
            tnGraphics::Finalize();
        }
    };

    inline tnGraphics::HContext GetContext()
    {
        // Built by the first caller, so a run that selects no graphics benchmark needs no display.
        // Benchmarks that call GL directly must call this first.
        static Window window;
        return window.m_Context;
    }

    // A program of the two wrapped shaders; the messages are freed once compiled.
    inline tnGraphics::HProgram NewProgram(const unsigned char* vp, uint32_t vp_size, const unsigned char* fp, uint32_t fp_size)
    {
        // Comes first because compiling shaders needs the window's GL context.
        tnGraphics::HContext context = GetContext();
        tnGraphicsTDF::ShaderDesc* vertex = 0;
        tnGraphicsTDF::ShaderDesc* fragment = 0;
        tnTDF::LoadMessage(vp, vp_size, &vertex);
        tnTDF::LoadMessage(fp, fp_size, &fragment);
        // Only the first shader entry of each message is used.
        tnGraphics::HVertexProgram v = tnGraphics::NewVertexProgram(context, &vertex->m_Shaders[0]);
        tnGraphics::HFragmentProgram f = tnGraphics::NewFragmentProgram(context, &fragment->m_Shaders[0]);
        tnGraphics::HProgram program = tnGraphics::NewProgram(context, v, f);
        // Only the linked program leaves this function, so both shader objects are dropped here.
        tnGraphics::DeleteVertexProgram(v);
        tnGraphics::DeleteFragmentProgram(f);
        tnTDF::FreeLoadedMessage(vertex);
        tnTDF::FreeLoadedMessage(fragment);
        return program;
    }
}

#endif
