// Verifying a live-update zip of 64 resources of 16 KB (deflated entries)
// with VerifyZipArchive, beside the baseline of reading the same entries
// with libzip and hashing them with SHA-256.
#include <benchmark/benchmark.h>

#include <mbedtls/sha256.h>
#include <zip.h>
#include "bench_liveupdate_common.h"

namespace
{
    using namespace tnBenchLiveUpdate;

    const int RESOURCES = 64;
    const size_t RESOURCE_SIZE = 16384;

    // One bundled file plus 64 live-update files. Only the latter have URLs under /lu.
    std::vector<GameFile> Files()
    {
        std::vector<GameFile> files = { { "/main/bundled.textc", "bundled text", true, "", {} } };
        for (int i = 0; i < RESOURCES; ++i)
        {
            std::string text;
            // The multiplication scatters the line numbers, 0, 919, 838 and so on, giving text
            // that compresses but does not simply repeat. The loop overshoots by part of a line,
            // and the resize below cuts it to exactly 16,384 bytes.
            for (int line = 0; text.size() < RESOURCE_SIZE; ++line)
                text += "resource " + std::to_string(i) + " line " + std::to_string(line * 7919 % 1000) + "\n";
            text.resize(RESOURCE_SIZE);
            files.push_back({ "/lu/file" + std::to_string(i) + ".textc", text, false, "stored", {} });
        }
        return files;
    }

    // The members are destroyed after the destructor's body, so the game and its work folder still
    // exist while live update and the factory shut down.
    struct Verifier
    {
        Verifier() : m_Game(Files())
        {
            m_Zip = m_Game.Work() + "/update.zip";
            std::string error;
            Require(m_Game.GetGame().MakeZip(m_Zip, m_Game.GetGame().LiveUpdateUrls(), true, {}, &error), error);
            // The data home is passed through an environment variable, so it is set before the
            // factory and live update start.
            m_Game.NewDataHome();
            m_Factory = m_Game.CreateFactory();
            tnLiveUpdate::Initialize(m_Factory);
            char folder[1024];
            // One verification up front proves that the zip passes, so the timed loop measures the
            // full successful path and need not check each result.
            Require(tnLiveUpdate::VerifyZipArchive(m_Zip.c_str(), folder, sizeof(folder)) == tnLiveUpdate::RESULT_OK,
                    "the zip does not verify");
            // Blob sizes include the 16-byte header. Both benchmarks report this sum per
            // iteration, which makes their byte rates comparable.
            for (const std::string& url : m_Game.GetGame().LiveUpdateUrls())
                m_EntryBytes += m_Game.GetGame().BlobOf(url).m_Bytes.size();
        }

        ~Verifier()
        {
            tnLiveUpdate::Finalize();
            tnResource::DestroyFactory(m_Factory);
        }

        BenchGame            m_Game;
        std::string          m_Zip;
        tnResource::HFactory m_Factory;
        int64_t              m_EntryBytes = 0;
    };

    // Both benchmarks share one game and one zip, built on the first call, which each makes before
    // its loop.
    Verifier& Fixture()
    {
        static Verifier verifier;
        return verifier;
    }

    void BM_VerifyZipArchive(benchmark::State& state)
    {
        Verifier& v = Fixture();
        for (auto _ : state)
        {
            char folder[1024];
            tnLiveUpdate::Result r = tnLiveUpdate::VerifyZipArchive(v.m_Zip.c_str(), folder, sizeof(folder));
            benchmark::DoNotOptimize(r);
        }
        state.SetBytesProcessed(state.iterations() * v.m_EntryBytes);
    }
    BENCHMARK(BM_VerifyZipArchive)->Unit(benchmark::kMillisecond);

    // Baseline: every resource entry read and hashed, nothing else checked.
    void BM_LibzipReadSha256(benchmark::State& state)
    {
        Verifier& v = Fixture();
        std::vector<uint8_t> buffer;
        for (auto _ : state)
        {
            int error = 0;
            zip_t* zip = zip_open(v.m_Zip.c_str(), ZIP_RDONLY, &error);
            zip_int64_t count = zip_get_num_entries(zip, 0);
            for (zip_int64_t i = 0; i < count; ++i)
            {
                zip_stat_t st;
                zip_stat_index(zip, (zip_uint64_t)i, 0, &st);
                // The manifest is not a resource blob and has no 16-byte header to skip, so it is
                // left out of the baseline.
                if (strcmp(st.name, "liveupdate.game.tmanifest") == 0)
                    continue;
                // st.size is the uncompressed size. The buffer lives outside the loop, so it
                // allocates only when an entry is larger than those before it.
                buffer.resize(st.size);
                zip_file_t* file = zip_fopen_index(zip, (zip_uint64_t)i, 0);
                // libzip inflates while reading, so the baseline pays for decompression as well as
                // hashing.
                zip_fread(file, buffer.data(), st.size);
                zip_fclose(file);
                uint8_t digest[32];
                // The hash starts after the blob's 16-byte header, as the resource digests cover
                // the payload only.
                mbedtls_sha256_ret(buffer.data() + 16, buffer.size() - 16, digest, 0);
                benchmark::DoNotOptimize(digest);
            }
            zip_close(zip);
        }
        state.SetBytesProcessed(state.iterations() * v.m_EntryBytes);
    }
    BENCHMARK(BM_LibzipReadSha256)->Unit(benchmark::kMillisecond);
}
