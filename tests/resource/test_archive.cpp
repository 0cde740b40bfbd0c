/*
 * Exercises the archive reader from packed files to bytes: index layout, lookup by digest, every
 * storage mode, damaged input, chained loaders, diagnostics and the key. PackedArchive writes
 * source files and has them packed; FromFiles then opens the pair from disk and MemoryArchive
 * opens the same bytes from buffers, so many tests run one check through both paths. Both set the
 * container's bundle callbacks by hand, because they bypass the loader table. Tests that damage an
 * index patch its big-endian fields at offsets from EntryOffset and SlotOf. The loader table and
 * the key are shared by the process, so tests that change them restore them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>
#include "resource/resource_archive.h"
#include "tlib/configfile.h"
#include "resource/archive_test_util.h"

using namespace tnResourceTest;

// malloc is wrapped at link time (archive.cmake): counts the calls of the
// engine's code while a test asks for it.
static bool g_CountMallocs = false;
// Grows only while g_CountMallocs is set; a test zeroes it just before raising that flag.
static int  g_MallocCalls = 0;

// With the linker's wrap option, references to malloc go to __wrap_malloc, and __real_malloc names
// the original. Calls made inside shared libraries are not redirected and so not counted.
extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size)
{
    if (g_CountMallocs)
        ++g_MallocCalls;
    return __real_malloc(size);
}

namespace
{
    // Repetitive text that LZ4 shrinks well, the same on each run. The number follows the length
    // so far: with seed 1 the first line says 1 and is 28 bytes long, so the second says 28 % 97 +
    // 1 = 29. The last line is cut to reach the exact size.
    std::string Compressible(size_t size, int seed)
    {
        std::string text;
        while (text.size() < size)
            text += "line " + std::to_string(text.size() % 97 + seed) + ": the quick brown fox\n";
        text.resize(size);
        return text;
    }

    // Bytes with hardly any repetition, the same for a given seed. The unsigned arithmetic wraps
    // modulo 2^32, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    std::string Noise(size_t size, uint32_t seed)
    {
        std::string bytes(size, 0);
        for (size_t i = 0; i < size; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            bytes[i] = (char)(seed >> 24);
        }
        return bytes;
    }

    // A folder of files packed by tnpack into a temp folder.
    class PackedArchive
    {
    public:
        // The url has to start with '/', since it is appended directly to "src". The content is
        // written at once, but an archive exists only after Pack.
        void Add(const std::string& url, const std::string& content, const char* mode = 0)
        {
            m_Files[url] = content;
            m_Dir.Write("src" + url, content);
            if (mode)
            {
                m_Args.push_back("--file-mode");
                m_Args.push_back(url + "=" + mode);
            }
        }

        void Pack(std::vector<std::string> extra = {})
        {
            // Without an Add nothing has been written below src, so the folder is made here to let
            // an empty archive be packed.
            if (m_Files.empty())
                mkdir((m_Dir.Path() + "/src").c_str(), 0755);
            extra.insert(extra.end(), m_Args.begin(), m_Args.end());
            // The namespace is needed: inside this class a plain Pack would name the member
            // function.
            tnResourceTest::Pack(m_Dir.Path() + "/src", Base(), extra);
        }

        // The name has to match the "/game" that tests pass to LoadArchives, which looks for the
        // manifest game.tmanifest in the same folder.
        std::string Base() const { return m_Dir.Path() + "/game"; }
        std::string Index() const { return Base() + ".arci"; }
        std::string Data() const { return Base() + ".arcd"; }
        const std::map<std::string, std::string>& Files() const { return m_Files; }
        const TempDir& Dir() const { return m_Dir; }

    private:
        TempDir                            m_Dir;
        std::map<std::string, std::string> m_Files;
        std::vector<std::string>           m_Args;
    };

    // Returns null after a recorded failure, so callers assert on the result before using it. The
    // caller unloads the archive.
    tnResource::HArchiveIndexContainer FromFiles(const PackedArchive& packed)
    {
        tnResource::HArchiveIndexContainer archive = 0;
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK,
                  tnResource::LoadArchiveIndex(packed.Index().c_str(), packed.Data().c_str(), &archive));
        if (archive)
        {
            // LoadArchiveIndex is called without a loader, so the callbacks a registered loader
            // would supply are filled in here.
            archive->m_FindEntry = tnResource::BundleFindEntry;
            archive->m_Read = tnResource::BundleReadEntry;
            archive->m_Unload = tnResource::BundleUnloadArchive;
        }
        return archive;
    }

    // An archive over bytes the caller keeps alive.
    struct MemoryArchive
    {
        // Works on its own copies of the bytes. The outcome is kept in m_Result instead of being
        // asserted, so that tests can also build archives that must be refused; Archive() is then
        // null.
        MemoryArchive(const std::vector<uint8_t>& index, const std::vector<uint8_t>& data)
        : m_Index(index), m_Data(data)
        {
            m_Result = tnResource::LoadArchiveFromBuffers(m_Index.data(), (uint32_t)m_Index.size(), true, m_Data.data(),
                                                          (uint32_t)m_Data.size(), true, &m_Manifest);
            if (m_Manifest.m_ArchiveIndex)
            {
                m_Manifest.m_ArchiveIndex->m_FindEntry = tnResource::BundleFindEntry;
                m_Manifest.m_ArchiveIndex->m_Read = tnResource::BundleReadEntry;
            }
        }
        ~MemoryArchive()
        {
            // Runs before the members are destroyed, so the buffers still exist during the unload.
            // The manifest is itself a member, so DeleteManifest is not used on it.
            if (m_Manifest.m_ArchiveIndex)
                tnResource::BundleUnloadArchive(m_Manifest.m_ArchiveIndex);
        }
        tnResource::HArchiveIndexContainer Archive() const { return m_Manifest.m_ArchiveIndex; }

        std::vector<uint8_t>      m_Index;
        std::vector<uint8_t>      m_Data;
        tnResource::Manifest      m_Manifest;
        tnResource::ArchiveResult m_Result;
    };

    // Looks content up by its 32-byte SHA-256 digest. In a chain, found receives the container
    // that holds the entry, which need not be the one passed in.
    tnResource::ArchiveResult Find(tnResource::HArchiveIndexContainer archive, const std::string& content,
                                   tnResource::ArchiveEntry* entry, tnResource::HArchiveIndexContainer* found = 0)
    {
        std::vector<uint8_t> digest = Sha256(content);
        return tnResource::FindArchiveEntry(archive, digest.data(), 32, found, entry);
    }

    // Reads from the container that Find reports, not from the head of the chain. When the lookup
    // fails out keeps its old value; after a failed read it is still overwritten.
    tnResource::ArchiveResult Read(tnResource::HArchiveIndexContainer archive, const std::string& content,
                                   std::string* out)
    {
        tnResource::HArchiveIndexContainer container = 0;
        tnResource::ArchiveEntry entry;
        tnResource::ArchiveResult r = Find(archive, content, &entry, &container);
        if (r != tnResource::ARCHIVE_RESULT_OK)
            return r;
        // One byte more than needed, so that an empty entry still has a non-null destination.
        std::vector<char> buffer(entry.m_Size + 1);
        std::vector<uint8_t> digest = Sha256(content);
        r = tnResource::ReadArchiveEntry(container, digest.data(), 32, entry, buffer.data());
        out->assign(buffer.data(), entry.m_Size);
        return r;
    }

    // Offset of entry i of a contiguous index of n entries.
    size_t EntryOffset(uint32_t n, uint32_t i)
    {
        // The index is a 48-byte header, n digest slots of 64 bytes, then n entries of 16 bytes.
        // Entry 1 of 3 starts at 48 + 192 + 16 = 256. Within an entry the words are offset at 0,
        // size at 4, compressed size at 8 and flags at 12.
        return 48 + (size_t)n * 64 + (size_t)i * 16;
    }

    // The index position of the slot holding this content's digest.
    uint32_t SlotOf(const std::vector<uint8_t>& index, const std::string& content)
    {
        // Scans slot by slot, so it does not depend on their order. The count comes from the
        // header, so the index passed in must have an intact one.
        std::vector<uint8_t> digest = Sha256(content);
        uint32_t n = tnResource::ReadBigEndian32(&index[16]);
        for (uint32_t i = 0; i < n; ++i)
        {
            if (memcmp(&index[48 + i * 64], digest.data(), 32) == 0)
                return i;
        }
        ADD_FAILURE() << "no slot";
        return 0;
    }

    // The table of loaders outlives a test, so it is emptied on both sides: a test starts without
    // leftovers and leaves none behind.
    class ArchiveLoaders : public ::testing::Test
    {
    protected:
        void SetUp() override { tnResource::ClearArchiveLoaders(); }
        void TearDown() override { tnResource::ClearArchiveLoaders(); }
    };
}

// Checks the index bytes themselves: header fields, slot order, padding and alignment. Four files
// give three entries, because entries go by content and not by path.
TEST(Archive, PackedIndexLayout)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "alpha");
    packed.Add("/b/c.nodec", Compressible(5000, 1));
    packed.Add("/b/d.nodec", Noise(333, 7));
    packed.Add("/same.nodec", "alpha"); // same content: one entry
    packed.Pack();

    std::vector<uint8_t> index = ReadBytes(packed.Index());
    const uint32_t n = 3;
    // For three entries this is 48 + 240 = 288 bytes, 80 being a 64-byte slot plus a 16-byte
    // entry.
    ASSERT_EQ(48u + 80u * n, index.size());
    const uint8_t version[] = { 0, 0, 0, 4 };
    EXPECT_EQ(0, memcmp(version, index.data(), 4));
    EXPECT_EQ(n, tnResource::ReadBigEndian32(&index[16]));
    EXPECT_EQ(48u + 64u * n, tnResource::ReadBigEndian32(&index[20]));
    EXPECT_EQ(48u, tnResource::ReadBigEndian32(&index[24]));
    EXPECT_EQ(32u, tnResource::ReadBigEndian32(&index[28]));

    uint64_t data_size = ReadBytes(packed.Data()).size();
    for (uint32_t i = 0; i < n; ++i)
    {
        SCOPED_TRACE(i);
        if (i > 0)
        {
            // Strictly smaller, so the slots are sorted and no digest occurs twice.
            EXPECT_LT(memcmp(&index[48 + (i - 1) * 64], &index[48 + i * 64], 64), 0);
        }
        // A SHA-256 digest fills the first 32 bytes of its slot; the rest must be zero.
        for (uint32_t b = 32; b < 64; ++b)
            EXPECT_EQ(0, index[48 + i * 64 + b]);
        uint32_t offset = tnResource::ReadBigEndian32(&index[EntryOffset(n, i)]);
        EXPECT_EQ(0u, offset % 4);
        EXPECT_LE(offset, data_size);
    }

    LogCapture log;
    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);
    EXPECT_EQ(0, tnResource::VerifyArchiveIndex(archive));
    EXPECT_STREQ(packed.Index().c_str(), archive->m_FileIndex->m_Path);
    EXPECT_EQ(nullptr, archive->m_Next);
    tnResource::UnloadArchives(archive);
}

// Packs one file per case and reads each back through both the file and the buffer path, checking
// the recorded sizes and flags as well as the bytes.
TEST(Archive, EntriesReadBackInEveryMode)
{
    struct Case
    {
        const char*  m_Mode;
        std::string  m_Content;
        bool         m_Compressed;
        uint32_t     m_Flags;
    };
    // Contents differ between cases, since equal contents would share an entry and its mode. In
    // the last case noise gains nothing from LZ4, yet the entry must still be recorded as
    // compressed because the mode asked for it.
    const Case cases[] = {
        { "stored", Compressible(3000, 2), false, 0 },
        { "lz4", Compressible(40000, 3), true, tnResource::ENTRY_FLAG_COMPRESSED },
        { "xtea", Noise(1001, 4), false, tnResource::ENTRY_FLAG_ENCRYPTED },
        { "lz4+xtea", Compressible(70001, 5), true, tnResource::ENTRY_FLAG_COMPRESSED | tnResource::ENTRY_FLAG_ENCRYPTED },
        // Seven bytes: shorter than one cipher block.
        { "xtea", "tiny!!!", false, tnResource::ENTRY_FLAG_ENCRYPTED },
        { "stored", "", false, 0 },
        { "lz4", Noise(5000, 6), true, tnResource::ENTRY_FLAG_COMPRESSED },
    };
    PackedArchive packed;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        packed.Add("/" + std::to_string(i) + ".nodec", cases[i].m_Content, cases[i].m_Mode);
    packed.Pack();

    tnResource::HArchiveIndexContainer from_files = FromFiles(packed);
    ASSERT_NE(nullptr, from_files);
    MemoryArchive in_memory(ReadBytes(packed.Index()), ReadBytes(packed.Data()));
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, in_memory.m_Result);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Mode) + " of " + std::to_string(c.m_Content.size()) + " bytes");
        tnResource::HArchiveIndexContainer archives[] = { from_files, in_memory.Archive() };
        for (tnResource::HArchiveIndexContainer archive : archives)
        {
            tnResource::ArchiveEntry entry;
            ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(archive, c.m_Content, &entry));
            EXPECT_EQ(c.m_Content.size(), entry.m_Size);
            // m_Size is the size after unpacking. An entry that is not compressed, enciphered or
            // not, holds the marker ARCHIVE_STORED as its compressed size.
            EXPECT_EQ(c.m_Compressed, entry.m_CompressedSize != tnResource::ARCHIVE_STORED);
            EXPECT_EQ(c.m_Flags, entry.m_Flags);
            std::string out;
            ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(archive, c.m_Content, &out));
            EXPECT_TRUE(c.m_Content == out);
        }
    }
    tnResource::UnloadArchives(from_files);
}

TEST(Archive, OnlyCompressedReadsFromFilesUseATemporaryBuffer)
{
    const std::string content = Compressible(20000, 8);
    struct Case { const char* m_Mode; bool m_InMemory; int m_Allocations; };
    // Bytes that are not compressed can be read and deciphered in the destination itself, so they
    // need no allocation. LZ4 in memory decodes straight from the data. A buffer is expected once
    // compressed bytes must first come from a file or be deciphered.
    const Case cases[] = {
        { "stored", false, 0 }, { "xtea", false, 0 }, { "stored", true, 0 }, { "xtea", true, 0 },
        { "lz4", true, 0 }, { "lz4", false, 1 }, { "lz4+xtea", false, 1 }, { "lz4+xtea", true, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Mode) + (c.m_InMemory ? " in memory" : " from files"));
        PackedArchive packed;
        packed.Add("/a.nodec", content, c.m_Mode);
        packed.Pack();
        // Left null for the in-memory cases, which is what the unload at the end of the loop tests
        // for.
        tnResource::HArchiveIndexContainer from_files = c.m_InMemory ? 0 : FromFiles(packed);
        MemoryArchive in_memory(ReadBytes(packed.Index()), ReadBytes(packed.Data()));
        tnResource::HArchiveIndexContainer archive = c.m_InMemory ? in_memory.Archive() : from_files;
        ASSERT_NE(nullptr, archive);

        tnResource::ArchiveEntry entry;
        ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(archive, content, &entry));
        // The buffer and the digest are allocated before counting starts, and the results are
        // checked after it stops, so that only the read itself is measured.
        std::vector<char> buffer(entry.m_Size);
        std::vector<uint8_t> digest = Sha256(content);
        g_MallocCalls = 0;
        g_CountMallocs = true;
        tnResource::ArchiveResult r = tnResource::ReadArchiveEntry(archive, digest.data(), 32, entry, buffer.data());
        g_CountMallocs = false;
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, r);
        EXPECT_EQ(c.m_Allocations, g_MallocCalls);
        EXPECT_TRUE(content == std::string(buffer.begin(), buffer.end()));
        if (from_files)
            tnResource::UnloadArchives(from_files);
    }
}

// The read has to go by the compressed size alone, not by the compressed flag, to decide whether
// an entry needs decoding.
TEST(Archive, CompressedEntryWithFlagsZeroIsDecompressed)
{
    const std::string content = Compressible(9000, 9);
    PackedArchive packed;
    packed.Add("/a.nodec", content, "lz4");
    packed.Pack();
    std::vector<uint8_t> index = ReadBytes(packed.Index());
    // Clears the flags word of the only entry: 48 + 64 + 12 = 124, the last four bytes of the
    // 128-byte index.
    tnResource::WriteBigEndian32(&index[EntryOffset(1, 0) + 12], 0);
    WriteBytes(packed.Index(), index);

    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);
    tnResource::ArchiveEntry entry;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(archive, content, &entry));
    EXPECT_EQ(0u, entry.m_Flags);
    EXPECT_LT(entry.m_CompressedSize, entry.m_Size);
    std::string out;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(archive, content, &out));
    EXPECT_TRUE(content == out);
    tnResource::UnloadArchives(archive);
}

// A SHA-1 digest has 20 bytes in a slot padded with zeros. Comparing 20 bytes matches; comparing
// 21 sets 0x5a against a zero and must not.
TEST(Archive, DigestIsComparedOverTheCallersLengthOnly)
{
    const std::string content = "twenty bytes of sha1";
    PackedArchive packed;
    packed.Add("/a.nodec", content);
    packed.Pack({ "--resource-hash", "sha1" });
    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);

    std::vector<uint8_t> digest = Sha1(content);
    // The buffer holds 64 bytes, so the lookup with a length of 65 has to be refused before the
    // digest is compared.
    digest.resize(64, 0x5a); // differs from the zero-padded slot after byte 20
    tnResource::ArchiveEntry entry;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, tnResource::FindArchiveEntry(archive, digest.data(), 20, 0, &entry));
    EXPECT_EQ(content.size(), entry.m_Size);
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, tnResource::FindArchiveEntry(archive, digest.data(), 21, 0, 0));
    // Outside what a slot holds, and the empty digest that would match any slot.
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, tnResource::FindArchiveEntry(archive, digest.data(), 65, 0, 0));
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, tnResource::FindArchiveEntry(archive, digest.data(), 0, 0, 0));
    tnResource::UnloadArchives(archive);
}

// An archive of no files is valid: a bare 48-byte header and an empty data file. Both loading
// paths must accept it, and its order check must report nothing.
TEST(Archive, EmptyIndexFindsNothing)
{
    PackedArchive packed;
    packed.Pack();
    std::vector<uint8_t> index = ReadBytes(packed.Index());
    ASSERT_EQ(48u, index.size());
    EXPECT_EQ(0u, ReadBytes(packed.Data()).size());

    LogCapture log;
    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);
    // The data vector is empty and its pointer may be null, which the loader has to accept
    // together with a size of 0.
    MemoryArchive in_memory(index, std::vector<uint8_t>());
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, in_memory.m_Result);
    tnResource::HArchiveIndexContainer archives[] = { archive, in_memory.Archive() };
    for (tnResource::HArchiveIndexContainer a : archives)
    {
        tnResource::ArchiveEntry entry;
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, Find(a, "anything", &entry));
        EXPECT_EQ(0, tnResource::VerifyArchiveIndex(a));
    }
    tnResource::UnloadArchives(archive);
}

TEST_F(ArchiveLoaders, IndexOfVersion3IsRefused)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "a");
    packed.Pack();
    std::vector<uint8_t> index = ReadBytes(packed.Index());
    // The version is big-endian, so its lowest byte is at offset 3; this turns 4 into 3.
    index[3] = 3;
    WriteBytes(packed.Index(), index);

    // A non-null marker shows whether a failing call writes its output. LoadArchiveIndex must
    // leave it alone.
    tnResource::HArchiveIndexContainer archive = (tnResource::HArchiveIndexContainer)1;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_VERSION_MISMATCH,
              tnResource::LoadArchiveIndex(packed.Index().c_str(), packed.Data().c_str(), &archive));
    EXPECT_EQ((tnResource::HArchiveIndexContainer)1, archive);
    // Unlike the archive output above, this one must be reset to null on failure.
    void* loader_data = (void*)1;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_LOAD_FAILED,
              tnResource::LoadArchiveFromFiles(packed.Index().c_str(), packed.Data().c_str(), &archive, &loader_data));
    EXPECT_EQ(nullptr, loader_data);
    MemoryArchive in_memory(index, ReadBytes(packed.Data()));
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_VERSION_MISMATCH, in_memory.m_Result);
    EXPECT_EQ(nullptr, in_memory.Archive());

    // Through the bundle loader: the manifest is found, the pair yields no archive.
    LogCapture log;
    tnResource::RegisterDefaultArchiveLoader();
    tnResource::Manifest* manifest = (tnResource::Manifest*)1;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND,
              tnResource::LoadArchives("/game", packed.Dir().Path().c_str(), "/nonexistent", &manifest, &archive));
    EXPECT_TRUE(log.Contains(ErrorLine("No archives found")));
    EXPECT_FALSE(log.Contains(ErrorLine("No manifest found")));
    // Both outputs started non-null, so this shows that LoadArchives clears them on failure and
    // leaves the caller nothing to free.
    EXPECT_EQ(nullptr, manifest);
    EXPECT_EQ(nullptr, archive);
}

// Breaks one header field or cuts the index, then loads it both ways. The two paths name the same
// damage differently: a range or cut error is an I/O error from files but a version mismatch from
// buffers.
TEST(Archive, DamagedIndexIsRefused)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "a");
    packed.Add("/b.nodec", "bb");
    packed.Pack();
    const std::vector<uint8_t> good = ReadBytes(packed.Index());

    struct Case
    {
        const char*               m_Name;
        size_t                    m_Offset;   // of a header field to set
        uint32_t                  m_Value;
        size_t                    m_Size;     // cut the index to this size (0: keep)
        tnResource::ArchiveResult m_FromFiles;
        tnResource::ArchiveResult m_FromBuffers;
    };
    // The intact index has 48 + 2 * 80 = 208 bytes. Some values would slip through 32-bit sums:
    // 0x10000000 entries of 16 bytes wrap to 0, and 0xFFFFFFF0 + 128 wraps to 112. Others miss by
    // one: entries at 177 end at 209, and the cuts leave 47 of the 48 header bytes or 207 of 208
    // in all.
    const Case cases[] = {
        { "count past the file", 16, 0x10000000, 0, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "count of three", 16, 3, 0, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "hashes past the file", 24, 0xFFFFFFF0, 0, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "entries past the file", 20, 48 + 128 + 1, 0, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "hash length above 64", 28, 65, 0, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "cut header", 0, 4, 47, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "cut entries", 0, 4, 48 + 128 + 31, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_VERSION_MISMATCH },
        { "hash length of 64 is fine", 28, 64, 0, tnResource::ARCHIVE_RESULT_OK, tnResource::ARCHIVE_RESULT_OK },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Each case starts from the intact bytes, so damage does not add up between cases.
        std::vector<uint8_t> index = good;
        tnResource::WriteBigEndian32(&index[c.m_Offset], c.m_Value);
        if (c.m_Size)
            index.resize(c.m_Size);
        WriteBytes(packed.Index(), index);
        tnResource::HArchiveIndexContainer archive = 0;
        EXPECT_EQ(c.m_FromFiles, tnResource::LoadArchiveIndex(packed.Index().c_str(), packed.Data().c_str(), &archive));
        // Unloaded by a direct call, since m_Unload has not been filled in on this container.
        if (archive)
            tnResource::BundleUnloadArchive(archive);
        MemoryArchive in_memory(index, ReadBytes(packed.Data()));
        EXPECT_EQ(c.m_FromBuffers, in_memory.m_Result);
    }

    // The intact index is put back, so that the missing data file is the only reason for the first
    // failure below.
    WriteBytes(packed.Index(), good);
    tnResource::HArchiveIndexContainer archive = 0;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR,
              tnResource::LoadArchiveIndex(packed.Index().c_str(), "/nonexistent.arcd", &archive));
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR,
              tnResource::LoadArchiveIndex("/nonexistent.arci", packed.Data().c_str(), &archive));
}

// Changes one word of one entry at a time. Ranges that cannot be right must be refused by the
// lookup and again by the read; sizes that are merely wrong pass the lookup and show up when the
// block is decoded.
TEST(Archive, DamagedEntryIsRefused)
{
    const std::string stored = Noise(600, 11);
    const std::string compressed = Compressible(6000, 12);
    PackedArchive packed;
    packed.Add("/stored.nodec", stored, "stored");
    packed.Add("/compressed.nodec", compressed, "lz4+xtea");
    packed.Pack();
    const std::vector<uint8_t> good = ReadBytes(packed.Index());
    const std::vector<uint8_t> data = ReadBytes(packed.Data());

    struct Case
    {
        const char*               m_Name;
        bool                      m_Compressed; // which entry
        uint32_t                  m_Field;      // 0 offset, 4 size, 8 compressed size
        int64_t                   m_Delta;
        tnResource::ArchiveResult m_Find;
        tnResource::ArchiveResult m_Read;
    };
    // The wrapping case needs sums wider than 32 bits: for the 600-byte entry at offset 0,
    // 0xFFFFFF00 + 600 would wrap to 344, which lies inside the data. The size of about 1 GB is
    // beyond what LZ4 can expand this small block to, so it can be refused without decoding.
    const Case cases[] = {
        { "stored offset past the data", false, 0, (int64_t)data.size(), tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_IO_ERROR },
        { "stored size past the data", false, 4, (int64_t)data.size(), tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_IO_ERROR },
        { "offset wrapping around", false, 0, 0xFFFFFF00ll, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_IO_ERROR },
        { "compressed size past the data", true, 8, (int64_t)data.size(), tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_IO_ERROR },
        { "size no block can reach", true, 4, 0x3F000000ll, tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::ARCHIVE_RESULT_IO_ERROR },
        // The block decodes to fewer bytes than recorded.
        { "size one byte larger", true, 4, 1, tnResource::ARCHIVE_RESULT_OK, tnResource::ARCHIVE_RESULT_DECOMPRESS_FAILED },
        { "size one byte smaller", true, 4, -1, tnResource::ARCHIVE_RESULT_OK, tnResource::ARCHIVE_RESULT_DECOMPRESS_FAILED },
        { "one stored byte missing", true, 8, -1, tnResource::ARCHIVE_RESULT_OK, tnResource::ARCHIVE_RESULT_DECOMPRESS_FAILED },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const std::string& content = c.m_Compressed ? compressed : stored;
        std::vector<uint8_t> index = good;
        uint8_t* field = &index[EntryOffset(2, SlotOf(good, content)) + c.m_Field];
        // The sum is made in 64 bits and cut to 32, so a delta of -1 lowers the word by one.
        tnResource::WriteBigEndian32(field, (uint32_t)(tnResource::ReadBigEndian32(field) + c.m_Delta));
        WriteBytes(packed.Index(), index);

        tnResource::HArchiveIndexContainer from_files = FromFiles(packed);
        ASSERT_NE(nullptr, from_files);
        MemoryArchive in_memory(index, data);
        tnResource::HArchiveIndexContainer archives[] = { from_files, in_memory.Archive() };
        for (tnResource::HArchiveIndexContainer archive : archives)
        {
            tnResource::ArchiveEntry entry;
            EXPECT_EQ(c.m_Find, Find(archive, content, &entry));

            // The read checks the entry it is handed too.
            const uint8_t* stored_entry = &index[EntryOffset(2, SlotOf(good, content))];
            // Filled in by hand from the damaged index, because a failed lookup need not have set
            // the entry. This way the read's own checks are tested even when Find has already
            // refused.
            entry.m_Offset = tnResource::ReadBigEndian32(stored_entry);
            entry.m_Size = tnResource::ReadBigEndian32(stored_entry + 4);
            entry.m_CompressedSize = tnResource::ReadBigEndian32(stored_entry + 8);
            entry.m_Flags = tnResource::ReadBigEndian32(stored_entry + 12);
            // Sizes of a million or more get no real buffer, which saves allocating about 1 GB.
            // The null destination below is acceptable there because the read must fail before
            // writing to it.
            std::vector<char> buffer(entry.m_Size < 1000000 ? entry.m_Size + 1 : 1);
            std::vector<uint8_t> digest = Sha256(content);
            void* destination = entry.m_Size < 1000000 ? buffer.data() : 0;
            EXPECT_EQ(c.m_Read, tnResource::ReadArchiveEntry(archive, digest.data(), 32, entry, destination));
        }
        tnResource::UnloadArchives(from_files);
    }
}

namespace
{
    // A second loader: mounts "<bundle>/second.arci/.arcd" and supplies no manifest.
    int g_SecondManifestCalls = 0;
    // Only compared with other pointers, never read through.
    const tnResource::Manifest* g_SecondManifestSeen = 0;

    // Answers OK with no manifest of its own, which still lets the loader's m_Load run.
    tnResource::ArchiveResult SecondLoadManifest(const char*, const char*, const char*, const tnResource::Manifest* previous,
                                                 tnResource::Manifest** out)
    {
        ++g_SecondManifestCalls;
        g_SecondManifestSeen = previous;
        *out = 0;
        return tnResource::ARCHIVE_RESULT_OK;
    }

    // NOT_FOUND tells LoadArchives to pass over this loader without failing the whole mount.
    tnResource::ArchiveResult NothingToMount(const char*, const char*, const char*, const tnResource::Manifest*,
                                             tnResource::Manifest** out)
    {
        ++g_SecondManifestCalls;
        *out = 0;
        return tnResource::ARCHIVE_RESULT_NOT_FOUND;
    }

    // Overwrites the pointer noted by SecondLoadManifest, so a test sees the manifest that was
    // handed over at load time.
    tnResource::ArchiveResult SecondLoadArchive(const tnResource::Manifest* manifest, const char*, const char* bundle_dir,
                                                const char*, tnResource::HArchiveIndexContainer,
                                                tnResource::HArchiveIndexContainer* out)
    {
        g_SecondManifestSeen = manifest;
        std::string base = std::string(bundle_dir) + "/second";
        return tnResource::LoadArchiveIndex((base + ".arci").c_str(), (base + ".arcd").c_str(), out);
    }

    tnResource::ArchiveResult NeverLoadArchive(const tnResource::Manifest*, const char*, const char*, const char*,
                                               tnResource::HArchiveIndexContainer, tnResource::HArchiveIndexContainer*)
    {
        ADD_FAILURE() << "a loader whose manifest answered 1 is skipped";
        return tnResource::ARCHIVE_RESULT_OK;
    }

    // The second pair of files has the same format as the bundle's, so the bundle callbacks serve
    // it; only the loading functions differ. Returned by value, so a test can replace callbacks
    // before registering it.
    tnResource::ArchiveLoader SecondLoader()
    {
        tnResource::ArchiveLoader loader;
        loader.m_LoadManifest = SecondLoadManifest;
        loader.m_Load = SecondLoadArchive;
        loader.m_Unload = tnResource::BundleUnloadArchive;
        loader.m_FindEntry = tnResource::BundleFindEntry;
        loader.m_Read = tnResource::BundleReadEntry;
        return loader;
    }
}

// The loader registered last ends up at the head of the chain, so its archive answers first and
// the bundle serves what it lacks.
TEST_F(ArchiveLoaders, TwoLoadersChainNewestFirst)
{
    const std::string shared = Compressible(4000, 13);
    PackedArchive packed;
    packed.Add("/a.nodec", "only in the bundle");
    packed.Add("/shared.nodec", shared, "stored");
    packed.Pack();
    // The second archive stores the shared content compressed.
    PackedArchive second;
    // Same content means the same digest in both archives, so the different storage mode is what
    // reveals which of them answered.
    second.Add("/shared.nodec", shared, "lz4");
    second.Pack();
    // Both pairs have to sit in one folder, because each loader is given the same bundle
    // directory.
    for (const char* ext : { ".arci", ".arcd" })
        WriteBytes(packed.Dir().Path() + "/second" + ext, ReadBytes(second.Base() + ext));

    tnResource::RegisterDefaultArchiveLoader();
    tnResource::RegisterArchiveLoader(SecondLoader());
    tnResource::Manifest* manifest = 0;
    tnResource::HArchiveIndexContainer head = 0;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK,
              tnResource::LoadArchives("/game", packed.Dir().Path().c_str(), "/lu", &manifest, &head));
    ASSERT_NE(nullptr, manifest);
    ASSERT_NE(nullptr, head);
    // The second loader got the bundle's manifest and mounted in front of it.
    EXPECT_EQ(manifest, g_SecondManifestSeen);
    ASSERT_NE(nullptr, head->m_Next);
    EXPECT_EQ(nullptr, head->m_Next->m_Next);
    EXPECT_EQ(std::string(packed.Dir().Path() + "/second.arci"), head->m_FileIndex->m_Path);
    EXPECT_EQ(tnResource::BundleFindEntry, head->m_FindEntry);

    tnResource::HArchiveIndexContainer found = 0;
    tnResource::ArchiveEntry entry;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(head, shared, &entry, &found));
    EXPECT_EQ(head, found);
    // The bundle has this content stored, so a compressed entry proves that the second archive was
    // used.
    EXPECT_NE(tnResource::ARCHIVE_STORED, entry.m_CompressedSize);
    std::string out;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(head, shared, &out));
    EXPECT_TRUE(shared == out);
    // Missing from the head, so the search must move on to m_Next and report that container.
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(head, "only in the bundle", &entry, &found));
    EXPECT_EQ(head->m_Next, found);

    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, tnResource::UnloadArchives(head));
    tnResource::DeleteManifest(manifest);
}

TEST_F(ArchiveLoaders, LoaderWithNothingToMountLeavesTheBundle)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "a");
    packed.Pack();
    tnResource::RegisterDefaultArchiveLoader();
    tnResource::ArchiveLoader loader = SecondLoader();
    loader.m_LoadManifest = NothingToMount;
    loader.m_Load = NeverLoadArchive;
    tnResource::RegisterArchiveLoader(loader);

    // The counter is a global that other tests also raise, so it is zeroed before the mount.
    g_SecondManifestCalls = 0;
    tnResource::Manifest* manifest = 0;
    tnResource::HArchiveIndexContainer head = 0;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK,
              tnResource::LoadArchives("/game", packed.Dir().Path().c_str(), "/lu", &manifest, &head));
    EXPECT_EQ(1, g_SecondManifestCalls);
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(nullptr, head->m_Next);
    EXPECT_EQ(packed.Index(), std::string(head->m_FileIndex->m_Path));
    tnResource::ArchiveEntry entry;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Find(head, "a", &entry));
    tnResource::UnloadArchives(head);
    tnResource::DeleteManifest(manifest);
}

TEST_F(ArchiveLoaders, MountFailures)
{
    LogCapture log;
    tnResource::Manifest* manifest = (tnResource::Manifest*)1;
    tnResource::HArchiveIndexContainer head = (tnResource::HArchiveIndexContainer)1;
    // No loader is registered yet, so the folder's contents play no part in this result.
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, tnResource::LoadArchives("/game", "/tmp", "/lu", &manifest, &head));
    EXPECT_TRUE(log.Contains(ErrorLine("No manifest found")));

    // A missing bundle manifest fails the mount.
    TempDir dir;
    // Now there is a loader but no manifest in the empty folder, and its I/O error must reach the
    // caller instead of NOT_FOUND.
    tnResource::RegisterDefaultArchiveLoader();
    log.Clear();
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR,
              tnResource::LoadArchives("/game", dir.Path().c_str(), "/lu", &manifest, &head));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to read manifest " + dir.Path() + "/game.tmanifest (-2)")));
    EXPECT_EQ(nullptr, manifest);
    EXPECT_EQ(nullptr, head);
}

// Four loaders fill the table and a fifth must stop the program. The fixture is not used here, so
// the table is cleared by hand on both sides.
TEST(ArchiveDeathTest, FifthLoaderIsFatal)
{
    tnResource::ClearArchiveLoaders();
    for (int i = 0; i < 4; ++i)
        tnResource::RegisterArchiveLoader(SecondLoader());
    // The fatal call runs in a child process, so this one still has its four loaders afterwards.
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(tnResource::RegisterArchiveLoader(SecondLoader()),
                 "g_NumArchiveLoaders < sizeof\\(g_ArchiveLoader\\)/sizeof\\(ArchiveLoader\\)");
    tnResource::ClearArchiveLoaders();
}

TEST(Archive, Diagnostics)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "a", "stored");
    packed.Add("/b.nodec", Compressible(3000, 14), "lz4+xtea");
    packed.Pack();
    std::vector<uint8_t> index = ReadBytes(packed.Index());
    std::vector<uint8_t> data = ReadBytes(packed.Data());

    LogCapture log;
    MemoryArchive in_memory(index, data);
    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);
    // Linked just for the printout, to show that the whole chain is walked. The link is cut again
    // right after it, or UnloadArchives would unload the container that in_memory's destructor
    // unloads too.
    archive->m_Next = in_memory.Archive();
    tnResource::DebugPrintArchives(archive);
    archive->m_Next = 0;
    EXPECT_TRUE(log.Contains("HArchiveIndexContainer: "));
    EXPECT_TRUE(log.Contains("  " + packed.Index() + "\n"));
    EXPECT_TRUE(log.Contains("\n->m_Next\n"));
    uint32_t stored_slot = SlotOf(index, "a");
    char line[256];
    // A stored entry is printed with a compressed size of 0, not with the marker held in the
    // index.
    snprintf(line, sizeof(line), "Entry: %3d: '%s'  csz: %6u sz: %8u  offs: %8u  encr: 0 lz4: 0 lu: 0", (int)stored_slot,
             Hex(Sha256(std::string("a"))).c_str(), 0u, 1u,
             tnResource::ReadBigEndian32(&index[EntryOffset(2, stored_slot)]));
    // Twice, because both archives in the chain were made from the same index.
    EXPECT_EQ(2u, log.Count(line)) << log.All();
    EXPECT_EQ(2u, log.Count("encr: 1 lz4: 1 lu: 0"));

    // Slots out of order.
    std::vector<uint8_t> swapped = index;
    // Exchanges the two 64-byte slots, bytes 48 to 111 with 112 to 175. The entries stay where
    // they are, as only the slot order is being checked.
    std::swap_ranges(swapped.begin() + 48, swapped.begin() + 112, swapped.begin() + 112);
    MemoryArchive unsorted(swapped, data);
    log.Clear();
    EXPECT_GT(tnResource::VerifyArchiveIndex(unsorted.Archive()), 0);
    // The 32 digest bytes of the slot, without its padding, as the log prints them.
    std::string first = Hex(std::vector<uint8_t>(swapped.begin() + 48, swapped.begin() + 80));
    std::string second = Hex(std::vector<uint8_t>(swapped.begin() + 112, swapped.begin() + 144));
    EXPECT_TRUE(log.Contains("Entry   0: '" + first + "' is not smaller than\n")) << log.All();
    EXPECT_TRUE(log.Contains("Entry   1: '" + second + "'\n"));
    tnResource::UnloadArchives(archive);
}

// Replaces the index of a mounted archive while its data file stays in use, so a smaller list of
// entries can be laid over the same data.
TEST(Archive, SetArchiveIndexInstallsAnImage)
{
    PackedArchive packed;
    packed.Add("/a.nodec", "a");
    packed.Add("/b.nodec", "b");
    packed.Pack();
    std::vector<uint8_t> index = ReadBytes(packed.Index());
    // The same data file, indexed by an image that lists only "b".
    uint32_t b = SlotOf(index, "b");
    std::vector<uint8_t> image(48 + 80, 0);
    // The copied header already has the right version, digest offset and digest length. Only the
    // count and the entry offset depend on the number of entries: for one entry the latter is 48 +
    // 64 = 112.
    memcpy(image.data(), index.data(), 48);
    tnResource::WriteBigEndian32(&image[16], 1);
    tnResource::WriteBigEndian32(&image[20], 48 + 64);
    memcpy(&image[48], &index[48 + b * 64], 64);
    // The entry can be copied unchanged because its offset refers to the data file, which is the
    // same.
    memcpy(&image[48 + 64], &index[EntryOffset(2, b)], 16);

    tnResource::HArchiveIndexContainer archive = FromFiles(packed);
    ASSERT_NE(nullptr, archive);
    // The image vector lives until after the unload at the end of the test, so the container may
    // go on using its bytes.
    tnResource::SetArchiveIndex(archive, (tnResource::ArchiveIndex*)image.data(), true);
    EXPECT_EQ(1u, archive->m_IndexInMemory);
    tnResource::ArchiveEntry entry;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_NOT_FOUND, Find(archive, "a", &entry));
    std::string out;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(archive, "b", &out));
    EXPECT_EQ("b", out);
    tnResource::UnloadArchives(archive);
}

TEST(Archive, UnloadStopsAtTheFirstFailure)
{
    // Static, because a member function of a local class cannot use the automatic variables around
    // it.
    static std::vector<int> s_Unloaded;
    struct Local
    {
        static tnResource::ArchiveResult Unload(tnResource::HArchiveIndexContainer archive)
        {
            // The index size is not a size here; it numbers the containers 1 to 3 so the order of
            // the calls can be read back.
            s_Unloaded.push_back((int)archive->m_IndexSize);
            return archive->m_IndexSize == 2 ? tnResource::ARCHIVE_RESULT_IO_ERROR : tnResource::ARCHIVE_RESULT_OK;
        }
    };
    tnResource::ArchiveIndexContainer containers[3];
    // Leaves the members that are not set below at zero.
    memset(containers, 0, sizeof(containers));
    for (int i = 0; i < 3; ++i)
    {
        containers[i].m_IndexSize = (uint32_t)i + 1;
        containers[i].m_Unload = Local::Unload;
        containers[i].m_Next = i < 2 ? &containers[i + 1] : 0;
    }
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR, tnResource::UnloadArchives(&containers[0]));
    // The chain is unloaded from head to tail and the error from container 2 is returned, so
    // container 3 is never reached.
    EXPECT_EQ((std::vector<int>{ 1, 2 }), s_Unloaded);
}

// The key is taken over when an archive is mounted, so two containers over the same files can hold
// different keys. Covers reading with the right and the wrong key, the allowed key lengths, and
// the default when the setting is absent.
TEST(Archive, KeyFromTheProjectSettings)
{
    const std::string content = Compressible(5000, 15);
    PackedArchive packed;
    packed.Add("/a.nodec", content, "lz4+xtea");
    packed.Add("/b.nodec", "short and enciphered", "xtea");
    packed.Pack({ "--key", "Game0wnKey" });

    const char settings[] = "[resource]\narchive_key = Game0wnKey\n";
    tnConfigFile::Config* config = 0;
    // One less than sizeof leaves the terminating zero out of the text.
    ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &config));
    LogCapture log;

    // Mounted before the key is set: the container keeps the default key.
    tnResource::HArchiveIndexContainer before = FromFiles(packed);
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::SetArchiveKey(tnConfigFile::GetString(
                                         config, tnResource::ARCHIVE_KEY_SETTING, tnResource::DEFAULT_ARCHIVE_KEY)));
    tnResource::HArchiveIndexContainer after = FromFiles(packed);
    std::string out;
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(after, content, &out));
    EXPECT_TRUE(content == out);
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(after, "short and enciphered", &out));
    EXPECT_EQ("short and enciphered", out);
    // Deciphered with the wrong key, the block is no longer valid LZ4, so decoding fails.
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_DECOMPRESS_FAILED, Read(before, content, &out));
    // Without compression there is no decoding step that could fail: the read reports OK and only
    // the bytes are wrong.
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(before, "short and enciphered", &out));
    EXPECT_NE("short and enciphered", out);

    // Refused keys leave the key as it was, and no key is ever logged.
    struct Case { const char* m_Key; tnResource::Result m_Result; };
    // The limits are 1 and 16 characters, so the cases are 0, 17 and 16. The last is accepted and
    // becomes the current key.
    const Case cases[] = { { "", tnResource::RESULT_INVAL }, { "SeventeenCharKey!", tnResource::RESULT_INVAL },
                           { "SixteenCharKey!!", tnResource::RESULT_OK } };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Result, tnResource::SetArchiveKey(c.m_Key)) << c.m_Key;
    EXPECT_TRUE(log.Contains(ErrorLine("\"resource.archive_key\" must be 1 to 16 characters long")));
    EXPECT_FALSE(log.Contains("SeventeenCharKey"));
    EXPECT_FALSE(log.Contains("Game0wnKey"));
    // A different key is current by now, but this container still uses the one it was mounted
    // with.
    EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, Read(after, content, &out));

    // A project without the setting uses the default key.
    tnConfigFile::Delete(config);
    const char no_key[] = "[resource]\nmax_resources = 16\n";
    ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(no_key, sizeof(no_key) - 1, 0, 0, &config));
    EXPECT_STREQ("T4rnelArch1veK3y", tnConfigFile::GetString(config, tnResource::ARCHIVE_KEY_SETTING,
                                                             tnResource::DEFAULT_ARCHIVE_KEY));
    // Also puts the default key back for tests that run later in the same process.
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::SetArchiveKey(tnConfigFile::GetString(
                                         config, tnResource::ARCHIVE_KEY_SETTING, tnResource::DEFAULT_ARCHIVE_KEY)));
    tnConfigFile::Delete(config);
    tnResource::UnloadArchives(before);
    tnResource::UnloadArchives(after);
}
