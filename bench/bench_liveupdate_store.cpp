// Storing live-update resources: 1000 blobs of 4 KB through the whole path
// (queue, worker verify, append, index write, install on the main thread)
// beside SHA-256 and fwrite of the same bytes; and the index rewrite alone at
// growing entry counts, which is linear in the count per store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include "tlib/codec/crypt.h"
#include "bench_liveupdate_common.h"

namespace
{
    using namespace tnBenchLiveUpdate;

    const uint32_t BLOB_PAYLOAD_SIZE = 4096;

    // The game is built on the first call and shared by all benchmarks here. The calls stand
    // before a loop or in a paused stretch, so making the keys and packing are not timed.
    BenchGame& Fixture()
    {
        static BenchGame game({ { "/main/bundled.textc", "bundled text", true, "", {} },
                                { "/lu/one.textc", "one live-update file", false, "stored", {} } });
        return game;
    }

    // The two vectors run in parallel: entry i of m_Digests belongs to the payload of entry i of
    // m_Bytes.
    struct Blobs
    {
        std::vector<std::vector<uint8_t>> m_Bytes;
        std::vector<std::string>          m_Digests;
    };

    // Stored blobs of random payloads, with their SHA-256 texts.
    Blobs MakeBlobs(int count, uint32_t seed = 1)
    {
        Blobs blobs;
        std::mt19937 random(seed);
        for (int i = 0; i < count; ++i)
        {
            // A stored blob is a 16-byte header followed by the payload. Only the first four
            // header bytes are filled, with the payload size in big-endian order, here 00 00 10 00
            // for 4096. The rest stays 0.
            std::vector<uint8_t> bytes(16 + BLOB_PAYLOAD_SIZE, 0);
            tnResource::WriteBigEndian32(bytes.data(), BLOB_PAYLOAD_SIZE);
            for (uint32_t j = 16; j < bytes.size(); ++j)
                bytes[j] = (uint8_t)random();
            // The digest covers the payload without the header. It has to be taken before the
            // bytes are moved away on the next line.
            blobs.m_Digests.push_back(Hex(Digest(tnResourceTDF::HASH_SHA256, bytes.data() + 16, BLOB_PAYLOAD_SIZE)));
            blobs.m_Bytes.push_back(std::move(bytes));
        }
        return blobs;
    }

    void BM_StoreBlobs(benchmark::State& state)
    {
        const int count = (int)state.range(0);
        Blobs blobs = MakeBlobs(count);
        for (auto _ : state)
        {
            state.PauseTiming();
            // Each iteration gets an empty data home and a new factory, so the stores start from
            // the same state and do not meet the blobs of the iteration before. The home has to be
            // set before the factory is made and live update is initialised.
            Fixture().NewDataHome();
            tnResource::HFactory factory = Fixture().CreateFactory();
            tnLiveUpdate::Initialize(factory);
            tnResource::Manifest* manifest = tnLiveUpdate::GetCurrentManifest();
            Require(manifest != 0, "no live-update manifest");
            state.ResumeTiming();
            for (int i = 0; i < count; ++i)
            {
                // The callback writes into this stack object, so the wait below must finish before
                // the scope ends. It also means one store is in flight at a time, and the time
                // includes the round trip to the worker.
                Job job;
                tnResource::ResourceBlob blob;
                tnResource::MakeResourceBlob(blobs.m_Bytes[i].data(), blobs.m_Bytes[i].size(), &blob);
                tnLiveUpdate::StoreResourceAsync(manifest, blobs.m_Digests[i].c_str(), (uint32_t)blobs.m_Digests[i].size(),
                                                 &blob, OnJob, &job);
                WaitFor(job);
                Require(job.m_Ok, "a store failed");
            }
            state.PauseTiming();
            // Live update was initialised with this factory, so it is shut down before the factory
            // is destroyed.
            tnLiveUpdate::Finalize();
            tnResource::DestroyFactory(factory);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
        state.SetBytesProcessed(state.iterations() * count * (int64_t)BLOB_PAYLOAD_SIZE);
    }
    BENCHMARK(BM_StoreBlobs)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

    // Baseline: the digest and the write of the same bytes, flushed per blob
    // as the store flushes its append.
    void BM_Sha256AndFwrite(benchmark::State& state)
    {
        const int count = (int)state.range(0);
        Blobs blobs = MakeBlobs(count);
        std::string path = Fixture().Work() + "/baseline.arcd";
        for (auto _ : state)
        {
            // "wb" truncates, so every iteration writes the same 4,096,000 bytes from the start of
            // the file.
            FILE* f = fopen(path.c_str(), "wb");
            for (int i = 0; i < count; ++i)
            {
                uint8_t digest[32];
                // The 16 header bytes are skipped, so the hash covers the same bytes as the blob's
                // digest.
                tnCrypt::HashSha256(blobs.m_Bytes[i].data() + 16, BLOB_PAYLOAD_SIZE, digest);
                benchmark::DoNotOptimize(digest);
                fwrite(blobs.m_Bytes[i].data() + 16, 1, BLOB_PAYLOAD_SIZE, f);
                fflush(f);
            }
            fclose(f);
        }
        state.SetItemsProcessed(state.iterations() * count);
        state.SetBytesProcessed(state.iterations() * count * (int64_t)BLOB_PAYLOAD_SIZE);
    }
    BENCHMARK(BM_Sha256AndFwrite)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

    // The index rewrite alone: 100 inserts into an archive that already has
    // N entries (verification and threads left out); items are inserts.
    void BM_InsertResourceAt(benchmark::State& state)
    {
        const uint32_t existing = (uint32_t)state.range(0);
        const int inserts = 100;
        // Seed 2 here and seed 3 for the existing entries keep the new digests apart from those
        // already in the index.
        Blobs blobs = MakeBlobs(inserts, 2);
        std::string folder = Fixture().Work() + "/insert";
        MakeFolders(folder);
        std::string data_path = folder + "/liveupdate.arcd";
        std::string index_path = folder + "/liveupdate.arci.tmp";

        // N sorted random digests, all pointing at one stored byte.
        std::mt19937 random(3);
        std::vector<std::vector<uint8_t>> digests(existing, std::vector<uint8_t>(32));
        for (auto& d : digests)
            for (uint8_t& b : d)
                b = (uint8_t)random();
        // Vectors of uint8_t compare byte by byte as unsigned values, the same order as memcmp.
        std::sort(digests.begin(), digests.end());
        // An entry takes 80 bytes: a 64-byte digest slot and a 16-byte record, after a 48-byte
        // header. With 1000 entries the slots start at 48, the records at 64,048, and the image
        // ends at 80,048.
        std::vector<uint8_t> image(48 + (size_t)existing * 80, 0);
        tnResource::WriteBigEndian32(&image[0], tnResource::ARCHIVE_INDEX_VERSION);
        tnResource::WriteBigEndian32(&image[16], existing);
        tnResource::WriteBigEndian32(&image[20], 48 + existing * 64);
        tnResource::WriteBigEndian32(&image[24], 48);
        tnResource::WriteBigEndian32(&image[28], 32);
        for (uint32_t i = 0; i < existing; ++i)
        {
            // A SHA-256 digest fills half of its 64-byte slot, and the remainder stays 0.
            memcpy(&image[48 + i * 64], digests[i].data(), 32);
            // The first word of each record stays 0 and the second is 1, so all existing entries
            // share the same single byte.
            uint8_t* e = &image[48 + existing * 64 + i * 16];
            tnResource::WriteBigEndian32(e + 4, 1);
            tnResource::WriteBigEndian32(e + 8, tnResource::ARCHIVE_STORED);
            tnResource::WriteBigEndian32(e + 12, tnResource::ENTRY_FLAG_LIVEUPDATE);
        }

        for (auto _ : state)
        {
            state.PauseTiming();
            tnResource::HArchiveIndexContainer archive = tnResource::NewArchiveIndexContainer();
            // The container is marked as owner of its index, so it gets its own malloc block. The
            // image stays untouched for the next iteration.
            tnResource::ArchiveIndex* copy = (tnResource::ArchiveIndex*)malloc(image.size());
            memcpy(copy, image.data(), image.size());
            archive->m_Index = copy;
            archive->m_IndexInMemory = 1;
            archive->m_IndexOwned = 1;
            archive->m_FileIndex = tnResource::NewArchiveFileIndex();
            // "w+b" empties the data file, so what one iteration appended does not carry over to
            // the next.
            archive->m_FileIndex->m_DataFile = fopen(data_path.c_str(), "w+b");
            state.ResumeTiming();
            for (int i = 0; i < inserts; ++i)
            {
                tnResource::ResourceBlob blob;
                tnResource::MakeResourceBlob(blobs.m_Bytes[i].data(), blobs.m_Bytes[i].size(), &blob);
                // The digest is computed within the timed part, so every insert includes one
                // SHA-256 over 4 KB.
                std::vector<uint8_t> digest = Digest(tnResourceTDF::HASH_SHA256, blob.m_Payload, BLOB_PAYLOAD_SIZE);
                tnResource::ArchiveIndex* next = 0;
                Require(tnResource::InsertResource(archive, index_path.c_str(), digest.data(), 32, &blob, &next) ==
                            tnResource::ARCHIVE_RESULT_OK,
                        "insert failed");
                // The new index has to be installed before the next insert, which builds on it.
                // Starting from 1000 entries, the last of the 100 inserts sees 1099.
                tnResource::SetArchiveIndex(archive, next, true);
            }
            state.PauseTiming();
            tnResource::BundleUnloadArchive(archive);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * inserts);
    }
    // One iteration is 100 inserts, so the reported time divided by 100 is the cost of a single
    // one.
    BENCHMARK(BM_InsertResourceAt)->Arg(0)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMicrosecond);
}
