// Loading 100 textures of 1024 x 1024 RGBA through the preloader, with the
// uploads on the graphics worker and a budget per frame, beside the same
// files read, decoded and uploaded with SetTexture on the main thread.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>
#include <time.h>
#include <vector>

#include "bench_graphics_common.h"
#include "common/temp_folder.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/sys.h"
#include "tlib/thread/time.h"

namespace
{
    const uint32_t TEXTURE_COUNT = 100;
    // At 4 bytes a pixel a texture is 1024 x 1024 x 4 = 4,194,304 bytes, so a full load moves 400
    // MiB.
    const uint32_t SIZE = 1024;
    const uint32_t FRAME_BUDGET = 10000; // microseconds

    // Counts CPU time of the calling thread alone, so work on other threads and time spent waiting
    // are left out. Nanoseconds are cut down to whole microseconds: 2 s and 3,500,999 ns give
    // 2,003,500.
    uint64_t ThreadCpuMicroseconds()
    {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return (uint64_t)ts.tv_sec * 1000000 + (uint64_t)ts.tv_nsec / 1000;
    }

    // Gives the resource path with its leading slash: 7 becomes "/tex_007.texturec". The longest
    // result for a 32-bit index is 24 characters, which fits the buffer with its terminator.
    std::string Name(uint32_t i)
    {
        char name[32];
        snprintf(name, sizeof(name), "/tex_%03u.texturec", i);
        return name;
    }

    // The first caller writes the files and later callers get the same folder, which is static and
    // so lasts until the program ends. Both benchmarks read the same files this way.
    const tnTest::TempFolder& Files()
    {
        static tnTest::TempFolder folder("tn_bench_textures");
        static bool written = false;
        if (!written)
        {
            std::vector<uint8_t> pixels((size_t)SIZE * SIZE * 4, 0x80);
            // The message below points at these locals and at the pixels instead of owning copies,
            // so they have to stay alive until it has been serialized.
            uint32_t offset = 0, size = (uint32_t)pixels.size();
            tnGraphicsTDF::Image image;
            // Zeroing first leaves the fields not set below as zero counts and null pointers, so
            // the serializer finds no stray data in them.
            memset((void*)&image, 0, sizeof(image));
            image.m_Width = image.m_Height = image.m_OriginalWidth = image.m_OriginalHeight = SIZE;
            image.m_Format = tnGraphicsTDF::IMAGE_FORMAT_RGBA;
            image.m_MipMapOffset.m_Data = &offset;
            image.m_MipMapOffset.m_ArrayCount = 1;
            image.m_MipMapSize.m_Data = &size;
            image.m_MipMapSize.m_ArrayCount = 1;
            image.m_Data.m_Data = pixels.data();
            image.m_Data.m_ArrayCount = size;
            tnGraphicsTDF::TextureImage texture;
            memset((void*)&texture, 0, sizeof(texture));
            texture.m_Alternatives.m_Data = &image;
            texture.m_Alternatives.m_ArrayCount = 1;
            texture.m_Type = tnGraphicsTDF::TYPE_2D;
            texture.m_Count = 1;
            tnArray<uint8_t> bytes;
            tnTDF::SaveMessageToArray(&texture, tnGraphicsTDF::TextureImage::m_TDFDescriptor, bytes);
            // Built with an explicit length because the serialized bytes may contain zeros, which
            // would end a plain C string early.
            std::string content((const char*)bytes.Begin(), bytes.Size());
            // The content is identical in all files; the distinct names are what make them 100
            // separate resources. substr(1) drops the slash of the resource path to get a file
            // name.
            for (uint32_t i = 0; i < TEXTURE_COUNT; ++i)
                folder.Write(Name(i).substr(1), content);
            written = true;
        }
        return folder;
    }

    // One load per iteration: a preloader is created, updated once per flip until it stops being
    // pending, checked and destroyed. The factory and render context are shared by all iterations.
    void BM_PreloadTextures(benchmark::State& state)
    {
        tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
        if (!tnGraphics::IsAsyncSupported())
            state.SkipWithError("no upload worker");
        tnRender::RenderContextParams render_params;
        tnRender::RenderContext* render = tnRender::NewRenderContext(graphics, render_params);
        tnResource::FactoryParams params;
        tnResource::HFactory factory = tnResource::CreateFactory(&params, Files().Uri().c_str());
        tnGameSystem::GuiContext gui;
        tnGameSystem::CollisionObjectContext collision;
        tnGameSystem::RegisterResourceTypes(factory, render, &gui, 0, &collision);
        std::vector<std::string> names;
        std::vector<const char*> paths;
        for (uint32_t i = 0; i < TEXTURE_COUNT; ++i)
            names.push_back(Name(i));
        // The pointers are taken in a second loop, after names has reached its final size, since
        // growing it could move the strings and leave earlier pointers dangling.
        for (const std::string& name : names)
            paths.push_back(name.c_str());

        uint64_t frames = 0, total_cpu = 0, max_cpu = 0;
        for (auto _ : state)
        {
            tnResource::HPreloader preloader = tnResource::CreatePreloaderWithHints(factory, paths.data(), TEXTURE_COUNT);
            tnResource::Result result = tnResource::RESULT_PENDING;
            while (result == tnResource::RESULT_PENDING)
            {
                // The clock brackets the preloader update alone; the CPU time of the flip below is
                // left out of both the total and the maximum.
                uint64_t cpu = ThreadCpuMicroseconds();
                result = tnResource::UpdatePreloader(preloader, 0, 0, FRAME_BUDGET);
                cpu = ThreadCpuMicroseconds() - cpu;
                max_cpu = cpu > max_cpu ? cpu : max_cpu;
                total_cpu += cpu;
                ++frames;
                tnGraphics::Flip(graphics);
            }
            if (result != tnResource::RESULT_OK)
                state.SkipWithError("preload failed");
            // Runs while the preloader still exists. The hash is taken of the full path with its
            // slash, the same string that was given to the preloader.
            for (const std::string& name : names)
                if (tnResource::GetRefCountByHash(factory, tnHashString64(name.c_str())) == 0)
                    state.SkipWithError("a texture was not loaded");
            tnResource::DestroyPreloader(preloader);
        }
        // The resource types were registered with the render context, so the factory goes first
        // and the context after it.
        tnResource::DestroyFactory(factory);
        tnRender::DeleteRenderContext(render);
        state.counters["frames_per_load"] = (double)frames / (double)state.iterations();
        state.counters["main_cpu_ms_per_frame"] = (double)total_cpu / (double)frames / 1000.0;
        state.counters["max_main_cpu_ms_frame"] = (double)max_cpu / 1000.0;
    }
    // Wall-clock time, because part of the work happens off the main thread and its CPU time alone
    // would miss that. Three iterations are fixed as one load is already long.
    BENCHMARK(BM_PreloadTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

    // Asks for the size first to allocate the buffer in one go. A failed size query or a failed
    // read both give an empty vector.
    std::vector<uint8_t> ReadFile(const std::string& path)
    {
        uint32_t size = 0;
        std::vector<uint8_t> bytes;
        if (tnSys::GetFileSize(path.c_str(), &size) == tnSys::RESULT_OK)
        {
            bytes.resize(size);
            if (tnSys::ReadFile(path.c_str(), bytes.data(), size, &size) != tnSys::RESULT_OK)
                bytes.clear();
        }
        return bytes;
    }

    // The same files in one frame: read, decode, create and upload on the main thread.
    void BM_DecodeAndSetTextures(benchmark::State& state)
    {
        tnGraphics::HContext graphics = tnBenchGraphics::GetContext();
        const tnTest::TempFolder& files = Files();
        uint64_t total_cpu = 0;
        std::vector<tnGraphics::HTexture> textures(TEXTURE_COUNT);
        for (auto _ : state)
        {
            // Unlike the preloader's figure, this span takes in the file reads, the decoding, the
            // texture creation and the uploads together.
            uint64_t cpu = ThreadCpuMicroseconds();
            for (uint32_t i = 0; i < TEXTURE_COUNT; ++i)
            {
                std::vector<uint8_t> bytes = ReadFile(files.Path() + Name(i));
                tnGraphicsTDF::TextureImage* message = 0;
                if (tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &message) != tnTDF::RESULT_OK)
                {
                    state.SkipWithError("decode failed");
                    break;
                }
                const tnGraphicsTDF::Image& image = message->m_Alternatives[0];
                tnGraphics::TextureCreationParams creation;
                creation.m_Width = creation.m_OriginalWidth = (uint16_t)image.m_Width;
                creation.m_Height = creation.m_OriginalHeight = (uint16_t)image.m_Height;
                creation.m_MipMapCount = 1;
                textures[i] = tnGraphics::NewTexture(graphics, creation);
                tnGraphics::TextureParams params;
                params.m_Format = tnGraphics::TEXTURE_FORMAT_RGBA;
                params.m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
                // The file holds a single mip level at offset 0, so the start of the data and the
                // first mip size describe the whole image.
                params.m_Data = image.m_Data.m_Data;
                params.m_DataSize = image.m_MipMapSize[0];
                params.m_Width = (uint16_t)image.m_Width;
                params.m_Height = (uint16_t)image.m_Height;
                tnGraphics::SetTexture(textures[i], params);
                // The upload reads its pixels from inside the message, so the message is freed
                // after SetTexture.
                tnTDF::FreeLoadedMessage(message);
            }
            // Waits for the driver to complete the uploads, so that the measured time includes
            // them and not just the issuing of commands.
            glFinish();
            total_cpu += ThreadCpuMicroseconds() - cpu;
            // Deleting the textures and flipping are kept off the clock; the next iteration
            // creates all textures anew.
            state.PauseTiming();
            for (tnGraphics::HTexture texture : textures)
                tnGraphics::DeleteTexture(texture);
            tnGraphics::Flip(graphics);
            state.ResumeTiming();
        }
        // The whole load counts as one frame, so the per-frame value is the per-load mean, and the
        // one named max is that same mean over the iterations.
        state.counters["frames_per_load"] = 1;
        state.counters["main_cpu_ms_per_frame"] = (double)total_cpu / (double)state.iterations() / 1000.0;
        state.counters["max_main_cpu_ms_frame"] = (double)total_cpu / (double)state.iterations() / 1000.0;
    }
    BENCHMARK(BM_DecodeAndSetTextures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
