// Reading one live-update resource (an LZ4-compressed blob of 64 KB of text)
// through the factory from a mounted live-update zip, from the mounted
// live-update index archive, and, as the baseline, straight from the zip
// with libzip and LZ4_decompress_safe.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <zip.h>
#include "bench_liveupdate_common.h"

namespace
{
    using namespace tnBenchLiveUpdate;

    const char* const URL = "/lu/big.textc";

    std::string BigText()
    {
        std::string text;
        for (int i = 0; text.size() < 65536; ++i)
            text += "line " + std::to_string(i) + " of a resource that compresses well enough\n";
        return text;
    }

    // Two data homes of the same game: one with a stored zip reference, one
    // with a stored index archive. One factory exists at a time (it owns the
    // "@resource" socket), made on the home a benchmark reads from.
    struct Readers
    {
        Readers()
            : m_Game({ { "/main/bundled.textc", "bundled text", true, "", {} }, { URL, BigText(), false, "lz4", {} } })
        {
            Game& game = m_Game.GetGame();
            m_Zip = m_Game.Work() + "/update.zip";
            std::string error;
            Require(game.MakeZip(m_Zip, { URL }, true, {}, &error), error);

            m_ZipHome = m_Game.NewDataHome();
            tnResource::HFactory factory = m_Game.CreateFactory();
            tnLiveUpdate::Initialize(factory);
            Job job;
            tnLiveUpdate::StoreArchiveAsync(m_Zip.c_str(), OnJob, &job);
            WaitFor(job);
            Require(job.m_Ok, "the zip store failed");
            tnLiveUpdate::Finalize();
            tnResource::DestroyFactory(factory);

            m_IndexHome = m_Game.NewDataHome();
            factory = m_Game.CreateFactory();
            tnLiveUpdate::Initialize(factory);
            const Blob& blob = game.BlobOf(URL);
            tnResource::ResourceBlob view;
            tnResource::MakeResourceBlob(blob.m_Bytes.data(), blob.m_Bytes.size(), &view);
            Job store;
            tnLiveUpdate::StoreResourceAsync(tnLiveUpdate::GetCurrentManifest(), blob.m_Digest.c_str(),
                                             (uint32_t)blob.m_Digest.size(), &view, OnJob, &store);
            WaitFor(store);
            Require(store.m_Ok, "the blob store failed");
            tnLiveUpdate::Finalize();
            tnResource::DestroyFactory(factory);
        }

        // A factory that mounted what the home holds.
        tnResource::HFactory Open(const std::string& home)
        {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            tnResource::HFactory factory = m_Game.CreateFactory();
            Require(ReadText(factory, URL) == BigText(), "the resource does not read back");
            return factory;
        }

        BenchGame   m_Game;
        std::string m_Zip;
        std::string m_ZipHome;
        std::string m_IndexHome;
    };

    Readers& Fixture()
    {
        static Readers readers;
        return readers;
    }

    void ReadThroughFactory(benchmark::State& state, const std::string& home)
    {
        tnResource::HFactory factory = Fixture().Open(home);
        size_t size = 0;
        for (auto _ : state)
        {
            void* bytes = 0;
            uint32_t n = 0;
            tnResource::GetRaw(factory, URL, &bytes, &n);
            benchmark::DoNotOptimize(bytes);
            size = n;
            free(bytes);
        }
        tnResource::DestroyFactory(factory);
        Require(size == BigText().size(), "short read");
        state.SetBytesProcessed(state.iterations() * (int64_t)size);
    }

    void BM_ReadFromLiveUpdateZip(benchmark::State& state)
    {
        ReadThroughFactory(state, Fixture().m_ZipHome);
    }
    BENCHMARK(BM_ReadFromLiveUpdateZip)->Unit(benchmark::kMicrosecond);

    void BM_ReadFromLiveUpdateIndexArchive(benchmark::State& state)
    {
        ReadThroughFactory(state, Fixture().m_IndexHome);
    }
    BENCHMARK(BM_ReadFromLiveUpdateIndexArchive)->Unit(benchmark::kMicrosecond);

    // Baseline: the same entry read with libzip and decompressed, no checks.
    void BM_ReadRawLibzipLz4(benchmark::State& state)
    {
        const Blob& blob = Fixture().m_Game.GetGame().BlobOf(URL);
        int error = 0;
        zip_t* zip = zip_open(Fixture().m_Zip.c_str(), ZIP_RDONLY, &error);
        Require(zip != 0, "libzip cannot open the zip");
        std::vector<char> entry(blob.m_Bytes.size());
        std::vector<char> out(BigText().size());
        for (auto _ : state)
        {
            zip_file_t* file = zip_fopen(zip, blob.m_Digest.c_str(), 0);
            zip_int64_t n = zip_fread(file, entry.data(), entry.size());
            zip_fclose(file);
            int size = LZ4_decompress_safe(entry.data() + 16, out.data(), (int)(n - 16), (int)out.size());
            benchmark::DoNotOptimize(size);
            Require(size == (int)out.size(), "raw decompression failed");
        }
        zip_close(zip);
        state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
    }
    BENCHMARK(BM_ReadRawLibzipLz4)->Unit(benchmark::kMicrosecond);
}
