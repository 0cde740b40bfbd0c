// Live-update insertion: one blob into an index image, the data append and
// the index file written beside the archive.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "resource/resource_archive.h"
#include "tlib/codec/crypt.h"
#include "resource/resource_test_util.h"

namespace
{
    using tnResource::ArchiveIndex;
    using tnResource::ReadBigEndian32;
    using tnResourceTest::ReadBytes;

    // Gives -1 when stat fails, so a file that was never created can be told from an empty one,
    // which gives 0.
    long SizeOf(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
    }

    // A digest of 32 bytes whose first byte is lead (the rest from seed).
    std::vector<uint8_t> DigestStartingWith(uint8_t lead, uint8_t seed = 7)
    {
        // The same lead and seed give the same digest again, so a test can rebuild a digest
        // instead of keeping it. With equal seeds two digests differ in the first byte alone, and
        // lead by itself decides their order.
        std::vector<uint8_t> digest(32);
        tnCrypt::HashSha256(&seed, 1, digest.data());
        digest[0] = lead;
        return digest;
    }

    // The header is 16 bytes: the big-endian size in bytes 0 to 3, the flags in byte 4, zeros
    // after that. The payload starts at byte 16. size is written as given and need not match the
    // payload's length, which the flag tests rely on.
    std::vector<uint8_t> MakeBlob(uint8_t flags, uint32_t size, const std::string& payload)
    {
        std::vector<uint8_t> blob(16, 0);
        tnResource::WriteBigEndian32(blob.data(), size);
        blob[4] = flags;
        blob.insert(blob.end(), payload.begin(), payload.end());
        return blob;
    }

    // A live-update archive of its own: an owned in-memory image (no entries
    // at first) and a data file in a temp folder.
    class LiveArchive
    {
    public:
        explicit LiveArchive(uint32_t hash_length = 32)
        {
            m_DataPath = m_Dir.Path() + "/liveupdate.arcd";
            m_IndexPath = m_Dir.Path() + "/liveupdate.arci.tmp";
            m_Archive = tnResource::NewArchiveIndexContainer();
            ArchiveIndex* header = (ArchiveIndex*)calloc(1, sizeof(ArchiveIndex));
            // Header numbers are stored big-endian, so they go through WriteBigEndian32 and not
            // plain assignment. The entry count stays 0 from calloc.
            tnResource::WriteBigEndian32(header->m_Version, tnResource::ARCHIVE_INDEX_VERSION);
            // With no entries both tables are empty, so both offsets point just behind the 48-byte
            // header.
            tnResource::WriteBigEndian32(header->m_EntriesOffset, 48);
            tnResource::WriteBigEndian32(header->m_HashesOffset, 48);
            tnResource::WriteBigEndian32(header->m_HashLength, hash_length);
            m_Archive->m_Index = header;
            m_Archive->m_IndexInMemory = 1;
            m_Archive->m_IndexOwned = 1;
            m_Archive->m_FileIndex = tnResource::NewArchiveFileIndex();
            // Mode "a+b" creates the file, puts every write at its end and still allows reading.
            // The same handle can therefore take appended payloads and serve Read, and the file
            // exists for tests that reopen it by path.
            m_Archive->m_FileIndex->m_DataFile = fopen(m_DataPath.c_str(), "a+b");
            m_Archive->m_FindEntry = tnResource::BundleFindEntry;
            m_Archive->m_Read = tnResource::BundleReadEntry;
            m_Archive->m_Unload = tnResource::BundleUnloadArchive;
        }

        // The body runs before the members are destroyed, so the archive is unloaded while m_Dir
        // still exists.
        ~LiveArchive() { tnResource::UnloadArchives(m_Archive); }

        // Inserts and installs the new image.
        tnResource::ArchiveResult Insert(const std::vector<uint8_t>& digest, const std::vector<uint8_t>& blob_bytes,
                                         FILE* data_file = 0, const std::string& index_path = "")
        {
            tnResource::ResourceBlob blob;
            tnResource::MakeResourceBlob(blob_bytes.data(), blob_bytes.size(), &blob);
            // A non-null dummy: the check for nullptr below passes only if a failing
            // InsertResource really resets the pointer.
            ArchiveIndex* image = (ArchiveIndex*)1;
            tnResource::ArchiveResult r = tnResource::InsertResource(
                m_Archive, index_path.empty() ? m_IndexPath.c_str() : index_path.c_str(), digest.data(),
                (uint32_t)digest.size(), &blob, &image, data_file);
            // The image is installed on success alone, so a failed insert leaves Count, Slot and
            // Entry as they were. Pointers taken from Slot or Entry point into the image installed
            // at that moment; fetch them again after a successful Insert.
            if (r == tnResource::ARCHIVE_RESULT_OK)
                tnResource::SetArchiveIndex(m_Archive, image, true);
            else
                EXPECT_EQ(nullptr, image);
            return r;
        }

        uint32_t Count() const { return ReadBigEndian32(m_Archive->m_Index->m_EntryCount); }

        const uint8_t* Slot(uint32_t i) const
        {
            // Slots are 64 bytes apart whatever the digest length; a 32-byte digest fills the
            // first half.
            return (const uint8_t*)m_Archive->m_Index + ReadBigEndian32(m_Archive->m_Index->m_HashesOffset) + i * 64;
        }

        const uint8_t* Entry(uint32_t i) const
        {
            // An entry is four big-endian 32-bit words: data offset, size, compressed size
            // (0xFFFFFFFF if not compressed) and flags. The table's offset is read each time
            // because it moves by 64 with every new slot in front of it.
            return (const uint8_t*)m_Archive->m_Index + ReadBigEndian32(m_Archive->m_Index->m_EntriesOffset) + i * 16;
        }

        // Looks the digest up first, since the entry found supplies both the buffer size and the
        // place to read from. It calls the Bundle functions directly, not through the container's
        // function pointers.
        std::string Read(const std::vector<uint8_t>& digest)
        {
            tnResource::ArchiveEntry entry;
            EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK,
                      tnResource::BundleFindEntry(m_Archive, digest.data(), (uint32_t)digest.size(), &entry));
            std::string out(entry.m_Size, '\0');
            EXPECT_EQ(tnResource::ARCHIVE_RESULT_OK, tnResource::BundleReadEntry(m_Archive, digest.data(),
                                                                                (uint32_t)digest.size(), &entry, &out[0]));
            return out;
        }

        tnResourceTest::TempDir             m_Dir;
        std::string                         m_DataPath;
        std::string                         m_IndexPath;
        tnResource::HArchiveIndexContainer  m_Archive;
    };
}

TEST(ArchiveInsert, OneInsertIntoAnEmptyIndexWrites128Bytes)
{
    LiveArchive archive;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(DigestStartingWith(0x40), MakeBlob(0, 0, "abc")));

    std::vector<uint8_t> file = ReadBytes(archive.m_IndexPath);
    // 48 bytes of header, one 64-byte slot and one 16-byte entry make 128. The entries begin after
    // the slot, at 48 + 64 = 112, which is 0x70.
    ASSERT_EQ(128u, file.size());
    const uint8_t offset[4] = { 0x00, 0x00, 0x00, 0x70 };
    EXPECT_EQ(0, memcmp(&file[20], offset, 4));
    EXPECT_EQ(1u, ReadBigEndian32(&file[16]));
    EXPECT_EQ(48u, ReadBigEndian32(&file[24]));
    EXPECT_EQ(0, memcmp(&file[0], archive.m_Archive->m_Index, 128)) << "the file is the installed image";
    EXPECT_EQ("abc", archive.Read(DigestStartingWith(0x40)));
}

TEST(ArchiveInsert, SmallerDigestGoesToSlotZeroAndLargerToSlotN)
{
    LiveArchive archive;
    struct Step
    {
        uint8_t     m_Lead;
        const char* m_Payload;
        uint32_t    m_ExpectedSlot;
    };
    // Each expected slot is the number of smaller digests already in the table: 0x50 meets an
    // empty one, 0x20 goes before it, 0x90 follows both at slot 2, and 0x10 goes in front of all
    // three.
    const Step steps[] = { { 0x50, "middle", 0 }, { 0x20, "small", 0 }, { 0x90, "large", 2 }, { 0x10, "smallest", 0 } };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.m_Payload);
        uint32_t before = archive.Count();
        std::vector<uint8_t> digest = DigestStartingWith(s.m_Lead);
        ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(digest, MakeBlob(0, 0, s.m_Payload)));
        ASSERT_EQ(before + 1, archive.Count());
        EXPECT_EQ(0, memcmp(archive.Slot(s.m_ExpectedSlot), digest.data(), 32));
        for (uint32_t i = 32; i < 64; ++i)
            EXPECT_EQ(0, archive.Slot(s.m_ExpectedSlot)[i]) << "the rest of the slot is zero";
    }
    // Slots ascend, and every entry still belongs to its slot.
    const uint8_t leads[] = { 0x10, 0x20, 0x50, 0x90 };
    const char* payloads[] = { "smallest", "small", "middle", "large" };
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(leads[i], archive.Slot(i)[0]);
        // Reading by digest goes through the entry of the same number, so a slot shifted without
        // its entry would return another payload.
        EXPECT_EQ(payloads[i], archive.Read(DigestStartingWith(leads[i])));
    }
}

TEST(ArchiveInsert, EntryFieldsFollowTheBlobFlags)
{
    struct Case
    {
        uint8_t  m_Flags;
        uint32_t m_HeaderSize;
        uint32_t m_ExpectedSize;
        uint32_t m_ExpectedCompressedSize;
    };
    // The payload is 7 bytes in every case. Flag value 2 decides whether the header's size is
    // used: 1000 is kept with flags 2 but ignored with flags 0. Value 1 changes neither size, as
    // the last two rows show.
    const Case cases[] = {
        { 2, 1000, 1000, 7 },        // compressed: the header's size, the payload's length
        { 0, 1000, 7, 0xFFFFFFFF },  // stored: the payload's length
        { 1, 0, 7, 0xFFFFFFFF },     // enciphered only
        { 3, 99, 99, 7 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.m_Flags);
        // A new archive for each case keeps the data file empty, so the entry is number 0 and its
        // data offset is 0.
        LiveArchive archive;
        ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(DigestStartingWith(1), MakeBlob(c.m_Flags, c.m_HeaderSize, "payload")));
        const uint8_t* entry = archive.Entry(0);
        EXPECT_EQ(0u, ReadBigEndian32(entry));
        EXPECT_EQ(c.m_ExpectedSize, ReadBigEndian32(entry + 4));
        EXPECT_EQ(c.m_ExpectedCompressedSize, ReadBigEndian32(entry + 8));
        EXPECT_EQ((uint32_t)c.m_Flags | tnResource::ENTRY_FLAG_LIVEUPDATE, ReadBigEndian32(entry + 12));
    }
}

TEST(ArchiveInsert, IndexFileIsAlways48Plus80TimesTheCount)
{
    LiveArchive archive;
    for (uint32_t n = 1; n <= 24; ++n)
    {
        // Leads in a scattered order land everywhere in the table.
        uint8_t lead = (uint8_t)((n * 97) & 0xff);
        // 97 is odd, so the 24 leads are all different modulo 256 and no insert is refused as a
        // duplicate. The payload is n bytes long.
        ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK,
                  archive.Insert(DigestStartingWith(lead, (uint8_t)n), MakeBlob(0, 0, std::string(n, 'x'))));
        // The file is replaced by the whole new index each time, not extended: 128 bytes for n =
        // 1, 1968 for n = 24.
        EXPECT_EQ(48 + 80 * (long)n, SizeOf(archive.m_IndexPath));
    }
    // Strictly less, so equal neighbours fail as well as wrongly ordered ones.
    for (uint32_t i = 1; i < archive.Count(); ++i)
        EXPECT_LT(memcmp(archive.Slot(i - 1), archive.Slot(i), 64), 0);
    // Lengths 1 to 24 add up to 300.
    EXPECT_EQ(24L * 25 / 2, SizeOf(archive.m_DataPath)) << "every payload appended once";
}

TEST(ArchiveInsert, DigestAlreadyStoredIsRefusedWherever)
{
    LiveArchive archive;
    const uint8_t leads[] = { 0x30, 0x10, 0x90 };
    for (uint8_t lead : leads)
        ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(DigestStartingWith(lead), MakeBlob(0, 0, "bytes")));
    // Snapshots of both files, compared after the refused inserts. The digest has to be looked up
    // before the payload is appended, or the data file would grow.
    std::vector<uint8_t> index_before = ReadBytes(archive.m_IndexPath);
    long data_before = SizeOf(archive.m_DataPath);

    for (uint8_t lead : leads) // first, middle and last slot
    {
        SCOPED_TRACE((int)lead);
        tnTest::LogCapture log;
        // The payload differs from the stored one, so the digest alone causes the refusal.
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_ALREADY_STORED, archive.Insert(DigestStartingWith(lead), MakeBlob(0, 0, "other")));
        EXPECT_TRUE(log.Contains("Could not calculate valid resource insertion index, resource probably already "
                                 "stored in index. Result: -5")) << log.All();
    }
    EXPECT_EQ(index_before, ReadBytes(archive.m_IndexPath)) << "nothing is written";
    EXPECT_EQ(data_before, SizeOf(archive.m_DataPath));
    EXPECT_EQ(3u, archive.Count());
}

TEST(ArchiveInsert, AppendsThroughTheGivenHandle)
{
    LiveArchive archive;
    // Bytes already in the file, written by someone else: offsets come from
    // the handle's end, and the container's own handle is left alone.
    FILE* prefix = fopen(archive.m_DataPath.c_str(), "ab");
    fwrite("1234567", 1, 7, prefix);
    // Closing flushes the 7 bytes, so they are in the file before the next handle looks for its
    // end.
    fclose(prefix);
    FILE* writer = fopen(archive.m_DataPath.c_str(), "ab");
    ASSERT_NE(nullptr, writer);
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(DigestStartingWith(5), MakeBlob(0, 0, "fresh"), writer));
    EXPECT_EQ(7u, ReadBigEndian32(archive.Entry(0)));
    EXPECT_EQ(0u, archive.m_Archive->m_FileIndex->m_DataFileSize) << "the reader's bound is the installer's business";
    // Flushes the payload to the file, where the container's separate handle can read it.
    fclose(writer);
    // 7 bytes of prefix and 5 of "fresh". The insert through a foreign handle left the bound at 0,
    // so the test raises it before reading.
    archive.m_Archive->m_FileIndex->m_DataFileSize = 12;
    EXPECT_EQ("fresh", archive.Read(DigestStartingWith(5)));
}

TEST(ArchiveInsert, PreparedEntryIsStoredUnchanged)
{
    LiveArchive archive;
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK, archive.Insert(DigestStartingWith(0x80), MakeBlob(0, 0, "x")));
    // Room for one more, made by hand.
    uint32_t count = archive.Count();
    // Laid out for two entries, 48 + 2 * 80 = 208 bytes: slots at 48 and 112, entries at 176 and
    // 192. The old slot and entry go to the front of their tables and the zeroed second places are
    // the spare room. The vector owns this memory, so the image is never installed in the archive.
    std::vector<uint8_t> image(48 + (count + 1) * 80, 0);
    memcpy(image.data(), archive.m_Archive->m_Index, 48);
    memcpy(&image[48], archive.Slot(0), 64);
    memcpy(&image[48 + 2 * 64], archive.Entry(0), 16);
    // The copied header still says 112, the offset for one slot; with two slots the entries start
    // at 176.
    tnResource::WriteBigEndian32(&image[20], 48 + 2 * 64);
    const uint8_t prepared[16] = { 0, 0, 0, 9, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 4 };
    std::vector<uint8_t> digest = DigestStartingWith(0x01);
    // Insertion index 0, because 0x01 sorts before 0x80. The call raises the count in the image
    // from 1 to 2, while the archive's own index keeps the old entry that is compared below.
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK,
              tnResource::InsertIndexEntry(archive.m_Archive, (ArchiveIndex*)image.data(), digest.data(), 32, 0, 0, prepared));
    EXPECT_EQ(2u, ReadBigEndian32(&image[16]));
    EXPECT_EQ(0, memcmp(&image[48], digest.data(), 32));
    EXPECT_EQ(0, memcmp(&image[48 + 2 * 64], prepared, 16));
    EXPECT_EQ(0, memcmp(&image[48 + 2 * 64 + 16], archive.Entry(0), 16)) << "the old entry moved up";
}

TEST(ArchiveInsert, FailedWritesAnswerIoError)
{
    LiveArchive archive;
    {
        // A data file that cannot be written.
        FILE* read_only = fopen(archive.m_DataPath.c_str(), "rb");
        ASSERT_NE(nullptr, read_only);
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR, archive.Insert(DigestStartingWith(1), MakeBlob(0, 0, "four"), read_only));
        EXPECT_TRUE(log.Contains("All bytes not written for resource, bytes written: 0, resource size: 4")) << log.All();
        EXPECT_TRUE(log.Contains("Failed to insert resource, result = -2"));
        fclose(read_only);
    }
    {
        tnTest::LogCapture log;
        // The folder "missing" is never created, so the index file cannot be opened.
        std::string index_path = archive.m_Dir.Path() + "/missing/liveupdate.arci.tmp";
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR, archive.Insert(DigestStartingWith(2), MakeBlob(0, 0, "four"), 0, index_path));
        EXPECT_TRUE(log.Contains("Failed to create liveupdate index file: " + index_path)) << log.All();
    }
    {
        // Shorter than a header: no blob to insert.
        tnTest::LogCapture log;
        // 10 bytes are fewer than the 16-byte header, so MakeResourceBlob leaves the header null
        // and the payload size 0.
        std::vector<uint8_t> short_blob(10, 1);
        EXPECT_EQ(tnResource::ARCHIVE_RESULT_IO_ERROR, archive.Insert(DigestStartingWith(3), short_blob));
    }
    EXPECT_EQ(0u, archive.Count());
}

TEST(ArchiveInsert, BlobViewOfShortAndLongBytes)
{
    const uint8_t bytes[20] = { 0 };
    tnResource::ResourceBlob blob;
    tnResource::MakeResourceBlob(bytes, sizeof(bytes), &blob);
    EXPECT_EQ(bytes, blob.m_Header);
    // The view points into the caller's bytes without copying them, so they must outlive the blob.
    // 20 bytes less the 16 of the header leave a payload of 4.
    EXPECT_EQ(bytes + 16, blob.m_Payload);
    EXPECT_EQ(4u, blob.m_PayloadSize);
    // One byte short of a header, the largest size that still gives a null header.
    tnResource::MakeResourceBlob(bytes, 15, &blob);
    EXPECT_EQ(nullptr, blob.m_Header);
    EXPECT_EQ(bytes, blob.m_Payload) << "still something to hand in";
    EXPECT_EQ(0u, blob.m_PayloadSize);
}

TEST(ArchiveInsertDeathTest, NegativeInsertionIndexAsserts)
{
    LiveArchive archive;
    std::vector<uint8_t> digest = DigestStartingWith(1);
    const uint8_t prepared[16] = { 0 };
    // The image is null here, so the index has to be checked before the image is touched; a crash
    // on the null pointer would not print the expected text.
    EXPECT_DEATH(tnResource::InsertIndexEntry(archive.m_Archive, 0, digest.data(), 32, -1, 0, prepared),
                 "insertion_index >= 0");
}
