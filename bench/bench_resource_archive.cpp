// Archive reads, path lookups and manifest checks, each beside its baseline:
// - tnResource::ReadArchiveEntry of LZ4+XTEA entries against fread +
//   DecryptXTeaCTR + LZ4_decompress_safe of the same entries;
// - path hash -> manifest entry -> archive entry in 100,000 entries against a
//   bare binary search over sorted u64 hashes plus a memcmp search of slots;
// - parsing a manifest and checking its signature against tnTDF::LoadMessage
//   of the same bytes plus a raw mbed TLS RSA public operation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <lz4.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <algorithm>
#include <string>
#include <vector>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include "resource/resource_archive.h"
#include "tdf/tdf.h"
#include "tlib/codec/crypt.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "bench_resource_common.h"

// POSIX leaves this declaration to the program. Run passes it to posix_spawn so the child inherits
// the environment.
extern char** environ;

namespace
{
    // The packer's output folder.
    struct Folder : tnBenchResource::Folder
    {
        Folder() : tnBenchResource::Folder("tn_bench_archive") {}
    };

    // Starts args[0] with the given arguments, waits for it and aborts the benchmark unless it
    // exits with 0. args must not be empty, and args[0] must be a path, because posix_spawn does
    // not search PATH.
    void Run(const std::vector<std::string>& args)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's descriptor 2, its standard error, to /dev/null; standard output still
        // reaches the terminal.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The pointers borrow the strings in args, which outlive the call, and the list has to end
        // with a null pointer.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(0);
        pid_t pid;
        // Starts as a value that does not read as a clean exit, so a failed spawn, which skips
        // waitpid, ends in the same abort as a failed program.
        int status = 1;
        if (posix_spawn(&pid, argv[0], &actions, 0, argv.data(), environ) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        // A child killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            fprintf(stderr, "failed: %s\n", args[0].c_str());
            abort();
        }
    }

    // Returns the file's contents as bytes and aborts if it cannot be opened, since no benchmark
    // can go on without its input.
    std::vector<uint8_t> ReadFile(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            abort();
        uint8_t block[65536];
        size_t n;
        // The last block is usually short, so only the n bytes just read are appended.
        while ((n = fread(block, 1, sizeof(block), f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        fclose(f);
        return bytes;
    }

    // Text-like content that LZ4 shrinks to roughly a third.
    std::string Content(size_t size, uint32_t seed)
    {
        // The word picked below is taken modulo 14, the length of this list; change both together.
        static const char* WORDS[] = { "vertex", "normal", "texcoord", "material", "shader", "sprite", "atlas",
                                       "frame", "collision", "physics", "script", "update", "render", "camera" };
        std::string text;
        while (text.size() < size)
        {
            // A linear congruential step that wraps modulo 2^32. The same seed gives the same
            // text, so both read benchmarks work on equal input.
            seed = seed * 1664525u + 1013904223u;
            // Takes higher bits because the lowest bits of such a generator repeat after a few
            // steps.
            text += WORDS[(seed >> 16) % 14];
            text += ' ';
            text += std::to_string((seed >> 8) % 1000);
            // The low three bits run through all eight values in turn, so one word in eight ends a
            // line.
            text += (seed & 7) == 0 ? '\n' : ' ';
        }
        // The last word usually overshoots, so the text is cut to the exact size.
        text.resize(size);
        return text;
    }

    // Reads: 32 entries of 256 KiB, LZ4-compressed and enciphered.
    const uint32_t READ_ENTRIES = 32;
    // 262,144 bytes before compression, which is also the size of the buffers the benchmarks read
    // into.
    const uint32_t READ_ENTRY_SIZE = 256 * 1024;

    struct ReadFixture
    {
        // Writes the source files, packs them with the real packer, loads the index and looks up
        // each entry by its digest, so the timed loops contain reads alone. Any step that fails
        // aborts, because timing a half-built archive would mean nothing.
        ReadFixture()
        {
            for (uint32_t i = 0; i < READ_ENTRIES; ++i)
            {
                // Seeds 1 to 32 give each file its own text and thereby its own digest, the key it
                // is found by.
                std::string content = Content(READ_ENTRY_SIZE, i + 1);
                m_Folder.Write("src/" + std::to_string(i) + ".texturec", content);
                std::vector<uint8_t> digest(32);
                // Hashes the plain content, before packing. The lookup below succeeds only if the
                // packer filed the entry under that same digest.
                tnCrypt::HashSha256((const uint8_t*)content.data(), (uint32_t)content.size(), digest.data());
                m_Digests.push_back(digest);
            }
            Run({ TN_TNPACK, "--mode", "lz4+xtea", m_Folder.Path() + "/src", m_Folder.Path() + "/game" });
            // Kept as a member because the raw baseline opens the data file itself.
            m_DataPath = m_Folder.Path() + "/game.arcd";
            if (tnResource::LoadArchiveIndex((m_Folder.Path() + "/game.arci").c_str(), m_DataPath.c_str(), &m_Archive) !=
                tnResource::ARCHIVE_RESULT_OK)
                abort();
            // The three functions are set before the first lookup, since finding, reading and
            // unloading all go through this container.
            m_Archive->m_FindEntry = tnResource::BundleFindEntry;
            m_Archive->m_Read = tnResource::BundleReadEntry;
            m_Archive->m_Unload = tnResource::BundleUnloadArchive;
            for (const std::vector<uint8_t>& digest : m_Digests)
            {
                tnResource::ArchiveEntry entry;
                // An entry that was merely stored or not enciphered would be read by a shorter
                // path, so the fixture insists on both LZ4 and XTEA instead of timing the wrong
                // thing.
                if (tnResource::FindArchiveEntry(m_Archive, digest.data(), 32, 0, &entry) != tnResource::ARCHIVE_RESULT_OK ||
                    entry.m_CompressedSize == tnResource::ARCHIVE_STORED || !(entry.m_Flags & tnResource::ENTRY_FLAG_ENCRYPTED))
                    abort();
                // Entries are appended in the order of m_Digests, so index i means the same file
                // in both vectors.
                m_Entries.push_back(entry);
            }
        }
        ~ReadFixture() { tnResource::UnloadArchives(m_Archive); }

        Folder                                 m_Folder;
        std::string                            m_DataPath;
        std::vector<std::vector<uint8_t>>      m_Digests;
        std::vector<tnResource::ArchiveEntry>  m_Entries;
        tnResource::HArchiveIndexContainer     m_Archive = 0;
    };

    void BM_ReadArchiveEntryLz4Xtea(benchmark::State& state)
    {
        ReadFixture fixture;
        // Holds one uncompressed entry and is used again for each read, which keeps allocation out
        // of the loop.
        std::vector<char> buffer(READ_ENTRY_SIZE);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < READ_ENTRIES; ++i)
            {
                if (tnResource::ReadArchiveEntry(fixture.m_Archive, fixture.m_Digests[i].data(), 32, fixture.m_Entries[i],
                                                 buffer.data()) != tnResource::ARCHIVE_RESULT_OK)
                    abort();
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        // Counts uncompressed bytes: 32 * 262,144 = 8 MiB an iteration. The cast comes first so
        // the product is worked out in 64 bits.
        state.SetBytesProcessed((int64_t)state.iterations() * READ_ENTRIES * READ_ENTRY_SIZE);
    }
    BENCHMARK(BM_ReadArchiveEntryLz4Xtea)->Unit(benchmark::kMicrosecond);

    void BM_ReadRawFreadDecryptLz4(benchmark::State& state)
    {
        ReadFixture fixture;
        std::vector<char> buffer(READ_ENTRY_SIZE);
        // Holds the compressed bytes. Even input that LZ4 cannot shrink grows by well under one
        // percent at this size, so twice the entry size is ample.
        std::vector<uint8_t> scratch(READ_ENTRY_SIZE * 2);
        // Opened once for all iterations, so the loop pays for seeks and reads but not for opening
        // the file.
        FILE* data = fopen(fixture.m_DataPath.c_str(), "rb");
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < READ_ENTRIES; ++i)
            {
                const tnResource::ArchiveEntry& e = fixture.m_Entries[i];
                fseeko(data, e.m_Offset, SEEK_SET);
                if (fread(scratch.data(), 1, e.m_CompressedSize, data) != e.m_CompressedSize)
                    abort();
                // Deciphers in place, and before decompressing, because the packer compressed
                // first and enciphered the result. The key is 16 bytes long.
                DecryptXTeaCTR(scratch.data(), e.m_CompressedSize, (const uint8_t*)tnResource::DEFAULT_ARCHIVE_KEY, 16);
                // Returns the number of bytes produced, or a negative value for malformed input,
                // so one comparison with the expected size covers both failures.
                if (LZ4_decompress_safe((const char*)scratch.data(), buffer.data(), (int)e.m_CompressedSize,
                                        (int)e.m_Size) != (int)e.m_Size)
                    abort();
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        fclose(data);
        state.SetBytesProcessed((int64_t)state.iterations() * READ_ENTRIES * READ_ENTRY_SIZE);
    }
    BENCHMARK(BM_ReadRawFreadDecryptLz4)->Unit(benchmark::kMicrosecond);

    // Lookups: 100,000 paths, SHA-1 digests, one in-memory manifest and index.
    const uint32_t LOOKUP_ENTRIES = 100000;
    // The length of a SHA-1 digest. It must agree with HASH_SHA1 in the manifest header, from
    // which the measured lookup derives its length.
    const uint32_t LOOKUP_HASH_LENGTH = 20;

    struct LookupFixture
    {
        // Builds the manifest and the archive index in memory, without a packer or files. The
        // manifest is sorted by path hash and the index by digest, as each is searched by
        // bisection on its own key. Many pointers lead into the member vectors, so these must not
        // be resized afterwards and the fixture must not be copied.
        LookupFixture()
        {
            // Keeps hash, path number and digest together while sorting; m_Path leads back to the
            // unsorted m_Paths.
            struct Item
            {
                uint64_t             m_UrlHash;
                uint32_t             m_Path;
                std::vector<uint8_t> m_Digest;
            };
            std::vector<Item> items(LOOKUP_ENTRIES);
            m_Paths.resize(LOOKUP_ENTRIES);
            for (uint32_t i = 0; i < LOOKUP_ENTRIES; ++i)
            {
                // For example, i = 123 gives /level23/objects/object_123.goc.
                m_Paths[i] = "/level" + std::to_string(i % 50) + "/objects/object_" + std::to_string(i) + ".goc";
                items[i].m_UrlHash = tnHashString64(m_Paths[i].c_str());
                items[i].m_Path = i;
                items[i].m_Digest.resize(LOOKUP_HASH_LENGTH);
                // There are no files here, so the path itself is hashed; it only has to yield a
                // distinct key for each entry.
                tnCrypt::HashSha1((const uint8_t*)m_Paths[i].data(), (uint32_t)m_Paths[i].size(), items[i].m_Digest.data());
            }
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.m_UrlHash < b.m_UrlHash; });

            // Set to its full size first, because the entries below keep addresses inside it.
            m_Digests.resize(LOOKUP_ENTRIES * LOOKUP_HASH_LENGTH);
            m_Entries.resize(LOOKUP_ENTRIES);
            m_Hashes.resize(LOOKUP_ENTRIES);
            for (uint32_t i = 0; i < LOOKUP_ENTRIES; ++i)
            {
                memcpy(&m_Digests[i * LOOKUP_HASH_LENGTH], items[i].m_Digest.data(), LOOKUP_HASH_LENGTH);
                tnResourceTDF::ResourceEntry& e = m_Entries[i];
                memset(&e, 0, sizeof(e));
                // Borrows the characters of the string in m_Paths, found through the number the
                // item carried along in the sort.
                e.m_Url = m_Paths[items[i].m_Path].c_str();
                e.m_UrlHash = items[i].m_UrlHash;
                e.m_Hash.m_Data.m_Data = &m_Digests[i * LOOKUP_HASH_LENGTH];
                e.m_Hash.m_Data.m_ArrayCount = LOOKUP_HASH_LENGTH;
                e.m_Flags = tnResourceTDF::BUNDLED;
                // Position i here and in m_Entries is the same resource, which lets the bare
                // search use the position it finds as an entry index.
                m_Hashes[i] = items[i].m_UrlHash;
            }
            memset(&m_Data, 0, sizeof(m_Data));
            m_Data.m_Header.m_ResourceHashAlgorithm = tnResourceTDF::HASH_SHA1;
            m_Data.m_Resources.m_Data = m_Entries.data();
            m_Data.m_Resources.m_ArrayCount = LOOKUP_ENTRIES;
            // The manifest points at a member of this fixture and not at a loaded message, which
            // is why the destructor clears the pointer again.
            m_Manifest.m_Data = &m_Data;

            // The index: slots sorted by digest bytes, each entry 1 KiB of stored data.
            std::vector<const uint8_t*> by_digest(LOOKUP_ENTRIES);
            // Sorts pointers to the digests and leaves the digests in place, since the manifest
            // entries refer to them there.
            for (uint32_t i = 0; i < LOOKUP_ENTRIES; ++i)
                by_digest[i] = &m_Digests[i * LOOKUP_HASH_LENGTH];
            std::sort(by_digest.begin(), by_digest.end(),
                      [](const uint8_t* a, const uint8_t* b) { return memcmp(a, b, LOOKUP_HASH_LENGTH) < 0; });
            // A 48-byte header, then a 64-byte slot and a 16-byte entry for each resource: 48 +
            // 100,000 * 80 = 8,000,048 bytes, zeroed so unset fields read as 0.
            m_Index.assign(48 + (size_t)LOOKUP_ENTRIES * 80, 0);
            tnResource::WriteBigEndian32(&m_Index[0], 4);
            // The header is big-endian. From here it holds the entry count, the offset of the
            // entries (48 + 6,400,000 = 6,400,048), the offset of the slots and the digest length.
            tnResource::WriteBigEndian32(&m_Index[16], LOOKUP_ENTRIES);
            tnResource::WriteBigEndian32(&m_Index[20], 48 + LOOKUP_ENTRIES * 64);
            tnResource::WriteBigEndian32(&m_Index[24], 48);
            tnResource::WriteBigEndian32(&m_Index[28], LOOKUP_HASH_LENGTH);
            for (uint32_t i = 0; i < LOOKUP_ENTRIES; ++i)
            {
                // The digest fills 20 of the slot's 64 bytes and the rest stay zero.
                memcpy(&m_Index[48 + (size_t)i * 64], by_digest[i], LOOKUP_HASH_LENGTH);
                // Entry i belongs to slot i, so the position found among the slots also locates
                // the entry.
                uint8_t* e = &m_Index[48 + (size_t)LOOKUP_ENTRIES * 64 + (size_t)i * 16];
                // Data offsets step by 1 KiB; the last one, 99,999 * 1024 = 102,398,976, still
                // fits in 32 bits.
                tnResource::WriteBigEndian32(e, i * 1024);
                tnResource::WriteBigEndian32(e + 4, 1024);
                // Written in place of a compressed size, it marks the data as uncompressed.
                tnResource::WriteBigEndian32(e + 8, tnResource::ARCHIVE_STORED);
            }
            // About 102 MB of zeros, so that each entry's offset and size lie inside the data. The
            // lookups never read its content.
            m_Blob.assign((size_t)LOOKUP_ENTRIES * 1024, 0);
            if (tnResource::LoadArchiveFromBuffers(m_Index.data(), (uint32_t)m_Index.size(), true, m_Blob.data(),
                                                   (uint32_t)m_Blob.size(), true, &m_Manifest) != tnResource::ARCHIVE_RESULT_OK)
                abort();
            m_Manifest.m_ArchiveIndex->m_FindEntry = tnResource::BundleFindEntry;
            m_Manifest.m_ArchiveIndex->m_Read = tnResource::BundleReadEntry;

            // Asked in an order unrelated to either sort.
            m_Order.resize(LOOKUP_ENTRIES);
            // 7919 shares no factor with 100,000, so this visits each entry exactly once; i = 13
            // gives 102,947 % 100,000 = 2947.
            for (uint32_t i = 0; i < LOOKUP_ENTRIES; ++i)
                m_Order[i] = (uint32_t)(((uint64_t)i * 7919) % LOOKUP_ENTRIES);
        }
        ~LookupFixture()
        {
            // Unloads the index while the vectors it was built from still exist, as members are
            // destroyed after this body.
            tnResource::BundleUnloadArchive(m_Manifest.m_ArchiveIndex);
            m_Manifest.m_Data = 0;
        }

        // These vectors own the bytes that the manifest entries and the index refer to, so they
        // have to live as long as m_Manifest.
        std::vector<std::string>                  m_Paths;
        std::vector<uint8_t>                      m_Digests;
        std::vector<tnResourceTDF::ResourceEntry> m_Entries;
        std::vector<uint64_t>                     m_Hashes;
        std::vector<uint8_t>                      m_Index;
        std::vector<uint8_t>                      m_Blob;
        std::vector<uint32_t>                     m_Order;
        tnResourceTDF::ManifestData               m_Data;
        tnResource::Manifest                      m_Manifest;
    };

    void BM_PathToArchiveEntry(benchmark::State& state)
    {
        LookupFixture fixture;
        const tnResource::Manifest* manifest = &fixture.m_Manifest;
        uint32_t next = 0;
        for (auto _ : state)
        {
            const char* path = fixture.m_Paths[fixture.m_Order[next]].c_str();
            // Wraps with a comparison instead of a modulo, so stepping through the order adds
            // little to a very short measurement.
            next = next + 1 == LOOKUP_ENTRIES ? 0 : next + 1;
            // Hashing the path is part of the timed work here and in the baseline. The index needs
            // no test for a miss because every path asked for is in the manifest.
            int32_t index = tnResource::GetManifestEntryIndex(manifest, tnHashString64(path));
            const tnResourceTDF::ResourceEntry& e = manifest->m_Data->m_Resources[(uint32_t)index];
            // Derived from the header in each lookup, as real use would do it; for SHA-1 it is 20.
            uint32_t hash_len = tnResource::HashLengthOfField(manifest->m_Data->m_Header.m_ResourceHashAlgorithm);
            tnResource::ArchiveEntry entry;
            if (tnResource::FindArchiveEntry(manifest->m_ArchiveIndex, e.m_Hash.m_Data.m_Data, hash_len, 0, &entry) !=
                tnResource::ARCHIVE_RESULT_OK)
                abort();
            benchmark::DoNotOptimize(entry);
        }
    }
    BENCHMARK(BM_PathToArchiveEntry);

    void BM_PathToSlotBareSearches(benchmark::State& state)
    {
        LookupFixture fixture;
        const uint64_t* hashes = fixture.m_Hashes.data();
        // Skips the 48-byte header, so slot i begins at slots + i * 64.
        const uint8_t* slots = fixture.m_Index.data() + 48;
        uint32_t next = 0;
        for (auto _ : state)
        {
            const char* path = fixture.m_Paths[fixture.m_Order[next]].c_str();
            next = next + 1 == LOOKUP_ENTRIES ? 0 : next + 1;
            uint64_t h = tnHashString64(path);
            // Finds the first hash not below h. As each path is present, that is the entry's own
            // hash, and the result never points past the end.
            const uint64_t* at = std::lower_bound(hashes, hashes + LOOKUP_ENTRIES, h);
            const uint8_t* digest = fixture.m_Entries[(size_t)(at - hashes)].m_Hash.m_Data.m_Data;
            uint32_t lo = 0, hi = LOOKUP_ENTRIES;
            // Slots before lo are below the digest and slots from hi on are not, so the loop ends
            // at the first slot that is not below it, the digest's own. With 100,000 slots that
            // takes about 17 comparisons.
            while (lo < hi)
            {
                uint32_t mid = lo + (hi - lo) / 2;
                if (memcmp(slots + (size_t)mid * 64, digest, LOOKUP_HASH_LENGTH) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            // Stops at the slot number; unlike the measured lookup, it does not decode the entry's
            // fields.
            benchmark::DoNotOptimize(lo);
        }
    }
    BENCHMARK(BM_PathToSlotBareSearches);

    // Manifests: 500 resources, SHA-256 digests, signed with a 2048-bit key.
    struct ManifestFixture
    {
        // Prepares everything that is not to be timed: source files, key pair, signed manifest and
        // expected digest. The key has to exist before the packer runs, since the packer signs
        // with it.
        ManifestFixture()
        {
            for (uint32_t i = 0; i < 500; ++i)
                m_Folder.Write("src/objects/object_" + std::to_string(i) + ".goc", "object " + std::to_string(i));
            std::string key = m_Folder.Path() + "/key.pem";
            Run({ TN_OPENSSL, "genrsa", "-out", key, "2048" });
            // Puts the public half beside the manifest. VerifyManifestSignature is handed the
            // folder and not a key, while the baseline reads this file's bytes once, here in the
            // fixture.
            Run({ TN_OPENSSL, "rsa", "-in", key, "-pubout", "-outform", "DER", "-out",
                  m_Folder.Path() + "/game.public.der" });
            Run({ TN_TNPACK, "--sign-key", key, "--openssl", TN_OPENSSL, "--engine-version", "1.0",
                  m_Folder.Path() + "/src", m_Folder.Path() + "/game" });
            m_Bytes = ReadFile(m_Folder.Path() + "/game.tmanifest");
            m_PublicKey = ReadFile(m_Folder.Path() + "/game.public.der");

            tnResource::Manifest manifest;
            // Parsed once here to reach the inner message, whose bytes the digest is taken over.
            if (tnResource::ParseManifestMessages(m_Bytes.data(), (uint32_t)m_Bytes.size(), &manifest) != tnResource::RESULT_OK)
                abort();
            m_Digest.resize(32);
            // Hashes the serialised inner message as it lies in the file, not the parsed form,
            // since a signature covers exact bytes.
            tnCrypt::HashSha256(manifest.m_File->m_Data.m_Data, manifest.m_File->m_Data.m_ArrayCount, m_Digest.data());
            // Outer file and inner data are two separate messages and each is freed. The digest
            // survives because it has its own vector.
            tnTDF::FreeLoadedMessage(manifest.m_File);
            tnTDF::FreeLoadedMessage(manifest.m_Data);
        }

        Folder               m_Folder;
        std::vector<uint8_t> m_Bytes;
        std::vector<uint8_t> m_PublicKey;
        std::vector<uint8_t> m_Digest;
    };

    void BM_ParseAndVerifyManifest(benchmark::State& state)
    {
        ManifestFixture fixture;
        for (auto _ : state)
        {
            tnResource::Manifest manifest;
            // The signature is checked only if parsing succeeded. The digest comes ready-made from
            // the fixture, so hashing the manifest is not part of this time.
            if (tnResource::ParseManifestMessages(fixture.m_Bytes.data(), (uint32_t)fixture.m_Bytes.size(), &manifest) !=
                    tnResource::RESULT_OK ||
                tnResource::VerifyManifestSignature(fixture.m_Folder.Path().c_str(), &manifest, fixture.m_Digest.data(),
                                                    32) != tnResource::RESULT_OK)
                abort();
            // Each iteration loads both messages anew, so each must free both.
            tnTDF::FreeLoadedMessage(manifest.m_File);
            tnTDF::FreeLoadedMessage(manifest.m_Data);
        }
    }
    BENCHMARK(BM_ParseAndVerifyManifest)->Unit(benchmark::kMicrosecond);

    void BM_LoadMessagesAndRawRsa(benchmark::State& state)
    {
        ManifestFixture fixture;
        // A 2048-bit operation writes 256 bytes; this leaves room for keys of up to 4096 bits.
        unsigned char recovered[512];
        for (auto _ : state)
        {
            tnResourceTDF::ManifestFile* file = 0;
            tnResourceTDF::ManifestData* data = 0;
            // Loads the outer file first, because the inner message is a byte field within it.
            if (tnTDF::LoadMessage(fixture.m_Bytes.data(), (uint32_t)fixture.m_Bytes.size(), &file) != tnTDF::RESULT_OK ||
                tnTDF::LoadMessage(file->m_Data.m_Data, file->m_Data.m_ArrayCount, &data) != tnTDF::RESULT_OK)
                abort();
            mbedtls_pk_context pk;
            mbedtls_pk_init(&pk);
            // Parses the key in each iteration, so that cost is in the baseline too. The public
            // operation only recovers the padded block from the signature; nothing compares it
            // with a digest, so this measures arithmetic and verifies nothing.
            if (mbedtls_pk_parse_public_key(&pk, fixture.m_PublicKey.data(), fixture.m_PublicKey.size()) != 0 ||
                mbedtls_rsa_public(mbedtls_pk_rsa(pk), file->m_Signature.m_Data, recovered) != 0)
                abort();
            benchmark::DoNotOptimize(recovered);
            mbedtls_pk_free(&pk);
            // The inner message goes first, as it was loaded from bytes that the outer one holds.
            tnTDF::FreeLoadedMessage(data);
            tnTDF::FreeLoadedMessage(file);
        }
    }
    BENCHMARK(BM_LoadMessagesAndRawRsa)->Unit(benchmark::kMicrosecond);
}
