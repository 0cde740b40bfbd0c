// Main-thread time to queue 100 uploads of 1024 x 1024 RGBA on the worker
// against the same uploads through SetTexture, and SetTexture's upload rate
// against bare glTexImage2D.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "bench_graphics_common.h"

using namespace tnGraphics;

namespace
{
    const uint32_t UPLOADS = 100;
    const uint16_t SIDE = 1024;
    // SIDE is promoted to int before multiplying, so 1024 x 1024 x 4 = 4,194,304 does not overflow
    // 16 bits. A batch of 100 uploads is 400 MiB.
    const uint32_t LEVEL_BYTES = SIDE * SIDE * 4;

    const std::vector<uint8_t>& Pixels()
    {
        // Static, so the pixels stay valid however long the worker takes to read them.
        static std::vector<uint8_t> pixels(LEVEL_BYTES, 0x5A);
        return pixels;
    }

    // The returned parameters point into Pixels() and own nothing.
    TextureParams Level()
    {
        TextureParams params;
        params.m_Format = TEXTURE_FORMAT_RGBA;
        params.m_Width = SIDE;
        params.m_Height = SIDE;
        params.m_Data = Pixels().data();
        params.m_DataSize = LEVEL_BYTES;
        params.m_MinFilter = TEXTURE_FILTER_LINEAR;
        return params;
    }

    std::vector<HTexture> NewTextures(HContext context)
    {
        TextureCreationParams creation;
        creation.m_Width = SIDE;
        creation.m_Height = SIDE;
        std::vector<HTexture> textures(UPLOADS);
        for (HTexture& texture : textures)
            texture = NewTexture(context, creation);
        return textures;
    }

    void DeleteTextures(HContext context, std::vector<HTexture>& textures)
    {
        for (HTexture texture : textures)
        {
            // Non-zero flags mean an upload is still under way, so the texture is not deleted
            // until they clear. Yielding gives the worker the processor meanwhile.
            while (GetTextureStatusFlags(texture) != 0)
                std::this_thread::yield();
            DeleteTexture(texture);
        }
        Flip(context);
    }

    // Main-thread time of 100 uploads, each to a new texture; the waits for
    // the uploads to finish and the deletions are not timed.
    void UploadHundredTextures(benchmark::State& state, void (*upload)(HTexture, const TextureParams&))
    {
        HContext context = tnBenchGraphics::GetContext();
        const TextureParams params = Level();
        for (auto _ : state)
        {
            // Creating the textures is left out, so only the upload calls are measured.
            state.PauseTiming();
            std::vector<HTexture> textures = NewTextures(context);
            state.ResumeTiming();
            for (HTexture texture : textures)
                upload(texture, params);
            state.PauseTiming();
            // Deleting before the next iteration keeps one batch of 100 textures alive at a time.
            DeleteTextures(context, textures);
            // Each pause needs its resume: the library stops the timer itself when the loop ends
            // and expects it to be running.
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * UPLOADS);
    }

    void BM_QueueUploadsOnTheWorker(benchmark::State& state)
    {
        // The context has to exist before asking about the worker.
        tnBenchGraphics::GetContext();
        if (!IsAsyncSupported())
        {
            state.SkipWithError("no upload worker");
            return;
        }
        UploadHundredTextures(state, SetTextureAsync);
    }
    // A fixed count bounds the run: the untimed creating, waiting and deleting does not count
    // towards the library's minimum time, so it could otherwise repeat many times.
    BENCHMARK(BM_QueueUploadsOnTheWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_UploadsThroughSetTexture(benchmark::State& state)
    {
        // No glFinish here, so this is the time until the calls return, as for the queued uploads.
        UploadHundredTextures(state, SetTexture);
    }
    BENCHMARK(BM_UploadsThroughSetTexture)->Unit(benchmark::kMillisecond)->Iterations(3);

    void BM_SetTextureRate(benchmark::State& state)
    {
        HContext context = tnBenchGraphics::GetContext();
        TextureCreationParams creation;
        creation.m_Width = SIDE;
        creation.m_Height = SIDE;
        HTexture texture = NewTexture(context, creation);
        const TextureParams params = Level();
        for (auto _ : state)
        {
            SetTexture(texture, params);
            // Includes the completion of each upload in the rate; BM_RawTexImage2DRate does the
            // same, which keeps the two comparable.
            glFinish();
        }
        state.SetBytesProcessed(state.iterations() * LEVEL_BYTES);
        DeleteTexture(texture);
    }
    BENCHMARK(BM_SetTextureRate)->Unit(benchmark::kMillisecond);

    void BM_RawTexImage2DRate(benchmark::State& state)
    {
        tnBenchGraphics::GetContext();
        GLuint texture = 0;
        glGenTextures(1, &texture);
        // Bound once for the whole loop, since glTexImage2D writes to whichever texture is bound.
        glBindTexture(GL_TEXTURE_2D, texture);
        for (auto _ : state)
        {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, Pixels().data());
            glFinish();
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
        state.SetBytesProcessed(state.iterations() * LEVEL_BYTES);
    }
    BENCHMARK(BM_RawTexImage2DRate)->Unit(benchmark::kMillisecond);
}
