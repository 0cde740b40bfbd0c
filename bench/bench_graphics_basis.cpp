// Transcoding a 1024 x 1024 ETC1S file with every mip level to ETC1 and to
// RGBA32, against the reference encoder's own transcode of the same file in
// the same run (its -unpack reports the start and each level's time, which
// leaves out its start-up and its PNG writing), and against reading the same
// RGBA32 bytes from memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/spawn_wait.h"
#include "common/temp_folder.h"
#include "graphics/transcoder/graphics_transcoder.h"

namespace
{
    // The reference encoder is started in a different working directory and gets this same string,
    // so a relative path would resolve differently there.
    const std::string FILE_PATH = std::string(TN_BASIS_FIXTURE_DIR) + "/large.basis";

    // Reads the file on the first call and hands out the same bytes afterwards. An empty vector is
    // what the benchmarks take as a missing file.
    const std::vector<uint8_t>& File()
    {
        static std::vector<uint8_t> bytes = tnTest::ReadFileBytes(FILE_PATH);
        return bytes;
    }

    // Owns the level buffers that Transcode() has filled in. They are released with free(), so
    // they must come from malloc, and a copied Levels would free them twice; pass it by pointer.
    struct Levels
    {
        // Null slots let the destructor walk all 32 entries, because free() ignores null. m_Sizes
        // stays unset until a transcode writes it.
        Levels() { memset(m_Data, 0, sizeof(m_Data)); }
        ~Levels()
        {
            for (uint8_t* level : m_Data)
                free(level);
        }
        uint8_t* m_Data[32];
        uint32_t m_Sizes[32];
        // Goes into the transcode as the capacity of both arrays; BM_ReadRgba32Bytes then reads it
        // as the number of levels to copy.
        uint32_t m_Count = 32;
    };

    bool Transcode(tnGraphics::TextureFormat target, Levels* out)
    {
        tnGraphicsTDF::Image image;
        // Clears the fields that are not set below, so the transcoder sees no stack garbage.
        memset((void*)&image, 0, sizeof(image));
        // The image only borrows the cached bytes. The cast drops const to fit the field; nothing
        // here may free or change them.
        image.m_Data.m_Data = (uint8_t*)File().data();
        image.m_Data.m_ArrayCount = (uint32_t)File().size();
        image.m_CompressionType = tnGraphicsTDF::COMPRESSION_TYPE_BASIS_3;
        // The size a texture message of the file gives.
        image.m_Width = 1024;
        image.m_Height = 1024;
        return tnGraphics::TranscodeBasis("/large.texturec", &image, target, out->m_Data, out->m_Sizes, &out->m_Count);
    }

    void TranscodeAll(benchmark::State& state, tnGraphics::TextureFormat target)
    {
        // This check also loads the file before the loop, which keeps the disk read out of the
        // timing.
        if (File().empty())
        {
            state.SkipWithError(TN_BASIS_MISSING[0] ? TN_BASIS_MISSING : "large.basis is missing");
            return;
        }
        for (auto _ : state)
        {
            // A fresh Levels each time resets the capacity to 32 and frees the last buffers, so
            // the measured time includes releasing the output.
            Levels levels;
            if (!Transcode(target, &levels))
            {
                state.SkipWithError("transcoding failed");
                return;
            }
            benchmark::DoNotOptimize(levels.m_Data[0]);
        }
    }

    void BM_TranscodeEtc1(benchmark::State& state) { TranscodeAll(state, tnGraphics::TEXTURE_FORMAT_RGB_ETC1); }
    void BM_TranscodeRgba32(benchmark::State& state) { TranscodeAll(state, tnGraphics::TEXTURE_FORMAT_RGBA); }

    // Copying the RGBA32 levels' bytes: the floor any RGBA32 output pays.
    void BM_ReadRgba32Bytes(benchmark::State& state)
    {
        Levels levels;
        if (File().empty() || !Transcode(tnGraphics::TEXTURE_FORMAT_RGBA, &levels))
        {
            state.SkipWithError("large.basis is missing");
            return;
        }
        // Each level is copied to the start of one buffer, so level 0 must be the largest: 1024 x
        // 1024 x 4 is 4,194,304 bytes, and the next level needs a quarter of that.
        std::vector<uint8_t> copy(levels.m_Sizes[0]);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < levels.m_Count; ++i)
                memcpy(copy.data(), levels.m_Data[i], levels.m_Sizes[i]);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
    }

    // The reference's own milliseconds: its start plus every level of the
    // format, as its -unpack prints them ("... format ETC1_RGB succeeded in
    // 2.077 ms"). Negative when it could not run.
    double ReferenceMilliseconds(const char* format, bool etc1_only)
    {
        tnTest::TempFolder folder("tn_bench_basis");
        const std::string log = folder.File("unpack.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is standard output. File actions run in the order they were added, so the
        // log is opened before the directory changes.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
        std::vector<std::string> args = {TN_BASISU_EXECUTABLE, "-unpack", "-no_ktx", "-file", FILE_PATH};
        // Position 2 is right after -unpack, which keeps -file directly in front of its path.
        if (etc1_only)
            args.insert(args.begin() + 2, "-etc1_only");
        const int status = tnTest::SpawnAndWait(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (status != 0)
            return -1;
        const std::vector<uint8_t> text = tnTest::ReadFileBytes(log);
        const std::string output(text.begin(), text.end());
        // The text on both sides of the name keeps longer format names from matching. For
        // "ETC1_RGB succeeded in 2.077 ms", atof starts at the 2 and stops at the space, giving
        // 2.077.
        const std::string level_suffix = std::string(" format ") + format + " succeeded in ";
        double total = 0;
        size_t at = output.find("start_transcoding time: ");
        if (at == std::string::npos)
            return -1;
        total += atof(output.c_str() + at + strlen("start_transcoding time: "));
        for (at = output.find(level_suffix); at != std::string::npos; at = output.find(level_suffix, at + 1))
            total += atof(output.c_str() + at + level_suffix.size());
        return total;
    }

    void ReferenceUnpack(benchmark::State& state, const char* format, bool etc1_only)
    {
        if (TN_BASIS_MISSING[0] || File().empty())
        {
            state.SkipWithError(TN_BASIS_MISSING[0] ? TN_BASIS_MISSING : "large.basis is missing");
            return;
        }
        for (auto _ : state)
        {
            const double ms = ReferenceMilliseconds(format, etc1_only);
            if (ms < 0)
            {
                state.SkipWithError("the reference encoder did not run");
                return;
            }
            // The library wants seconds, so 2.077 ms is passed as 0.002077. Spawning the process
            // and parsing its log are not counted.
            state.SetIterationTime(ms / 1000.0);
        }
    }

    void BM_ReferenceEtc1(benchmark::State& state) { ReferenceUnpack(state, "ETC1_RGB", true); }
    void BM_ReferenceRgba32(benchmark::State& state) { ReferenceUnpack(state, "RGBA32", false); }
}

BENCHMARK(BM_TranscodeEtc1)->Unit(benchmark::kMillisecond);
// Manual time makes the library use the values from SetIterationTime. The count is fixed because
// each iteration runs a whole process.
BENCHMARK(BM_ReferenceEtc1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_TranscodeRgba32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceRgba32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ReadRgba32Bytes)->Unit(benchmark::kMillisecond);
