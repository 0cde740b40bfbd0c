// 100,000 draws of one small triangle through tnGraphics::Draw against raw
// glDrawArrays, and the program form of EnableVertexDeclaration with cached
// locations against a glGetAttribLocation per stream per draw.
#include <benchmark/benchmark.h>

#include "bench_graphics_common.h"

using namespace tnGraphics;

namespace
{
    const uint32_t DRAWS = 100000;

    // Building the scene also leaves its program and vertex declaration enabled in the context.
    // Both draw benchmarks rely on that state and set none of their own.
    struct TriangleScene
    {
        HProgram           m_Program;
        HVertexDeclaration m_Declaration;
        HVertexBuffer      m_Buffer;

        TriangleScene()
        {
            HContext context = tnBenchGraphics::GetContext();
            m_Program = tnBenchGraphics::NewProgram(SHADER_VERTEX_COLOR_VP, SHADER_VERTEX_COLOR_VP_SIZE, SHADER_TINT_FP, SHADER_TINT_FP_SIZE);
            // A triangle of a few pixels: the driver's rasterising stays small.
            const float vertices[] = { -0.1f, -0.1f, 0, 0, -0.05f, -0.1f, 0, 0, -0.1f, -0.05f, 0, 0 };
            // One vertex is 16 bytes: three floats of position (12) and four colour bytes (4). The
            // fourth float of each group in the array fills the colour slot, and 0.0f is four zero
            // bytes. Twelve floats therefore make three vertices.
            const VertexElement elements[] = { { "position", 0, 3, TYPE_FLOAT, false }, { "color", 1, 4, TYPE_UNSIGNED_BYTE, true } };
            m_Declaration = NewVertexDeclaration(context, elements, 2);
            m_Buffer = NewVertexBuffer(context, sizeof(vertices), vertices, BUFFER_USAGE_STATIC_DRAW);
            EnableProgram(context, m_Program);
            // The program is passed along so that the streams can be tied to its attribute
            // locations; it has to be linked by now.
            EnableVertexDeclaration(context, m_Declaration, m_Buffer, m_Program);
        }
    };

    TriangleScene& Scene()
    {
        static TriangleScene scene;
        return scene;
    }

    void BM_GraphicsDraw(benchmark::State& state)
    {
        HContext context = tnBenchGraphics::GetContext();
        // Called for its side effect: the first call creates and enables the scene, here outside
        // the timed loop.
        Scene();
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < DRAWS; ++i)
                Draw(context, PRIMITIVE_TRIANGLES, 0, 3);
            // Waits until GL has carried out the draws. Without it the loop could end with work
            // still queued, and the time would cover only part of it.
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * DRAWS);
    }
    BENCHMARK(BM_GraphicsDraw)->Unit(benchmark::kMillisecond);

    void BM_RawDrawArrays(benchmark::State& state)
    {
        tnBenchGraphics::GetContext();
        // Sets up the same program and buffer as BM_GraphicsDraw, so the two differ only in the
        // call that issues each draw.
        Scene();
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < DRAWS; ++i)
                glDrawArrays(GL_TRIANGLES, 0, 3);
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * DRAWS);
    }
    BENCHMARK(BM_RawDrawArrays)->Unit(benchmark::kMillisecond);

    void BM_EnableDeclarationCachedLocations(benchmark::State& state)
    {
        HContext context = tnBenchGraphics::GetContext();
        TriangleScene& scene = Scene();
        for (auto _ : state)
            EnableVertexDeclaration(context, scene.m_Declaration, scene.m_Buffer, scene.m_Program);
    }
    BENCHMARK(BM_EnableDeclarationCachedLocations);

    // What the cache saves: the location lookups of every stream at every draw.
    void BM_EnableDeclarationLookupPerDraw(benchmark::State& state)
    {
        TriangleScene& scene = Scene();
        // Reads the declaration's own fields, which the private OpenGL header makes visible.
        const VertexDeclaration* declaration = scene.m_Declaration;
        for (auto _ : state)
        {
            // Must come before glVertexAttribPointer, which records whichever buffer is bound at
            // that moment.
            g_GL.glBindBuffer(GL_ARRAY_BUFFER, scene.m_Buffer);
            for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
            {
                const VertexDeclaration::Stream& stream = declaration->m_Streams[i];
                GLint location = g_GL.glGetAttribLocation(scene.m_Program, stream.m_Name);
                // GL returns -1 for a name that is not an active attribute of the program; cast to
                // GLuint it would be an invalid index.
                if (location == -1)
                    continue;
                g_GL.glEnableVertexAttribArray((GLuint)location);
                // With a buffer bound, the last argument is a byte offset into it and not an
                // address.
                g_GL.glVertexAttribPointer((GLuint)location, stream.m_Size, GetOpenGLType(stream.m_Type), stream.m_Normalize,
                                           declaration->m_Stride, (const void*)(uintptr_t)stream.m_Offset);
            }
        }
    }
    BENCHMARK(BM_EnableDeclarationLookupPerDraw);
}
