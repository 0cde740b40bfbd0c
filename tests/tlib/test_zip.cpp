// Zip reading against archives written by Python's zipfile at test time,
// some of them patched afterwards to lie about their CRC-32 or sizes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/stderr_capture.h"
#include "common/temp_folder.h"
#include "tlib/codec/zip.h"

namespace
{
    // argv[1] is the output folder. Every patch rewrites a field in both the
    // local header and the central directory so the two stay consistent.
    const char* const MAKE_ZIPS = R"PY(
import struct, sys, zipfile, os

out = sys.argv[1]
content = b"".join(b"line %05d of a stored and deflated entry\n" % i for i in range(400))
with open(os.path.join(out, "content.raw"), "wb") as f:
    f.write(content)

def info(name, attr=0o644 << 16, method=zipfile.ZIP_DEFLATED):
    zi = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
    zi.compress_type = method
    zi.external_attr = attr
    return zi

def write(path, entries):
    with zipfile.ZipFile(os.path.join(out, path), "w") as zf:
        for zi, data in entries:
            zf.writestr(zi, data)

write("main.zip", [
    (info("stored.bin", method=zipfile.ZIP_STORED), content),
    (info("deflated.bin"), content),
    (info("folder/sub/file.txt"), b"nested"),
    (info("Case.txt"), b"upper"),
    (info("dir/", attr=0, method=zipfile.ZIP_STORED), b""),
    (info("attrdir", attr=0x10, method=zipfile.ZIP_STORED), b""),
    (info("back\\slash.txt"), b"back"),
    (info("empty.txt", method=zipfile.ZIP_STORED), b""),
])
with zipfile.ZipFile(os.path.join(out, "main.zip")) as zf:
    assert zf.getinfo("deflated.bin").compress_size < len(content) // 4

def patch(path, name, local_offset, central_offset, fmt, change):
    data = bytearray(open(os.path.join(out, path), "rb").read())
    eocd = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, eocd + 10)
    pos, = struct.unpack_from("<I", data, eocd + 16)
    for _ in range(count):
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        header, = struct.unpack_from("<I", data, pos + 42)
        if bytes(data[pos + 46:pos + 46 + n]) == name.encode():
            for at in (pos + central_offset, header + local_offset):
                value, = struct.unpack_from(fmt, data, at)
                struct.pack_into(fmt, data, at, change(value))
        pos += 46 + n + e + c
    open(os.path.join(out, path), "wb").write(data)

CRC = (14, 16, "<I")
UNCOMPRESSED = (22, 24, "<I")

write("crc_field.zip", [(info("a.bin", method=zipfile.ZIP_STORED), content)])
patch("crc_field.zip", "a.bin", *CRC, lambda v: v ^ 1)

# Flips one payload byte of a stored entry, the first one: its local header
# is at offset 0. The CRC no longer matches.
write("crc_data.zip", [(info("a.bin", method=zipfile.ZIP_STORED), content)])
data = bytearray(open(os.path.join(out, "crc_data.zip"), "rb").read())
n, e = struct.unpack_from("<HH", data, 26)
data[30 + n + e + 100] ^= 0x20
open(os.path.join(out, "crc_data.zip"), "wb").write(data)

write("crc_deflated.zip", [(info("a.bin"), content)])
patch("crc_deflated.zip", "a.bin", *CRC, lambda v: v ^ 0x80000000)

write("size_short.zip", [(info("a.bin"), content)])
patch("size_short.zip", "a.bin", *UNCOMPRESSED, lambda v: v - 1)

write("size_long.zip", [(info("a.bin"), content)])
patch("size_long.zip", "a.bin", *UNCOMPRESSED, lambda v: v + 1)

with open(os.path.join(out, "garbage.zip"), "wb") as f:
    f.write(b"this is not a zip archive\n" * 10)
whole = open(os.path.join(out, "main.zip"), "rb").read()
with open(os.path.join(out, "truncated.zip"), "wb") as f:
    f.write(whole[:len(whole) // 2])
os.mkdir(os.path.join(out, "folder.zip"))
)PY";

    // Shared fixture. The Python script runs once for the whole suite and its archives are only
    // read afterwards, while each test gets its own handle on main.zip. The entry a test leaves
    // open therefore cannot leak into the next one. Tests that need another archive open and close
    // it themselves.
    class ZipTest : public ::testing::Test
    {
    protected:
        // Pipes the script into python3, where "-" means the program is read from standard input
        // and the folder arrives as argv[1]. The order matters: s_Dir must be set before Path() is
        // used, and the script must have finished before content.raw is read.
        static void SetUpTestSuite()
        {
            s_Folder = new tnTest::TempFolder("tn_zip");
            s_Dir = s_Folder->Path();
            std::string command = "python3 - " + s_Dir;
            FILE* python = popen(command.c_str(), "w");
            ASSERT_NE(nullptr, python);
            fputs(MAKE_ZIPS, python);
            // pclose closes the pipe, which ends the script's input, then waits for Python to
            // exit. Past this line all the archives are on disk. An exception or a failed assert
            // inside the script gives a non-zero status and stops the setup here.
            ASSERT_EQ(0, pclose(python));
            s_Content = tnTest::ReadWholeFile(Path("content.raw").c_str());
            // Each of the 400 lines is 42 bytes: "line " is 5, the zero-padded number 5, the rest
            // of the text 31 and the newline 1. That makes 16800 bytes, the size the other tests
            // work from. Changing the text in the script means changing the 42.
            ASSERT_EQ(400u * 42u, s_Content.size());
        }

        static void TearDownTestSuite()
        {
            delete s_Folder;
            s_Folder = 0;
        }

        // Joins a file name to the output folder. Valid only once SetUpTestSuite has filled s_Dir.
        static std::string Path(const char* name) { return s_Dir + "/" + name; }

        void SetUp() override
        {
            // A fatal failure here skips the test body but still runs TearDown, which then passes
            // a null handle to Close.
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::Open(Path("main.zip").c_str(), &m_Archive));
            ASSERT_NE(nullptr, m_Archive);
        }

        // Several tests finish with an entry still open, so Close has to cope with that as well as
        // with a null archive.
        void TearDown() override { tnZip::Close(m_Archive); }

        // Opens name, sizes it and reads it into a buffer of exactly that size.
        static tnZip::Result ReadEntry(tnZip::Archive* archive, const char* name, std::string* data)
        {
            tnZip::Result r = tnZip::OpenEntryByName(archive, name);
            if (r != tnZip::RESULT_OK)
                return r;
            uint32_t size = 0;
            r = tnZip::GetEntrySize(archive, &size);
            if (r != tnZip::RESULT_OK)
                return r;
            // The buffer must be sized before the read, since GetEntryData writes into memory the
            // caller owns. For an empty entry &(*data)[0] is still valid, as it points at the
            // string's terminator.
            data->assign(size, '\0');
            // The result is kept across CloseEntry so that callers see how the read went, not how
            // the close went.
            r = tnZip::GetEntryData(archive, &(*data)[0], size);
            tnZip::CloseEntry(archive);
            return r;
        }

        static tnTest::TempFolder* s_Folder;
        static std::string         s_Dir;
        // The uncompressed bytes behind stored.bin, deflated.bin and every a.bin, read from
        // content.raw rather than through the zip code, so comparisons have an independent
        // reference.
        static std::string s_Content;
        tnZip::Archive* m_Archive = nullptr;
    };

    tnTest::TempFolder* ZipTest::s_Folder = 0;
    std::string ZipTest::s_Dir;
    std::string ZipTest::s_Content;

    TEST_F(ZipTest, OpenRefusesWhatIsNotAReadableZip)
    {
        // In turn: an empty path, a file that does not exist, plain text, the first half of
        // main.zip, which lacks the directory at the archive's end, and a folder with a .zip name.
        // All of them must give the same RESULT_NOT_FOUND.
        const std::string names[] = {"", "missing.zip", "garbage.zip", "truncated.zip", "folder.zip"};
        for (const std::string& name : names)
        {
            // Path("") would give the output folder with a trailing slash, so the empty path is
            // built separately.
            std::string path = name.empty() ? std::string() : Path(name.c_str());
            SCOPED_TRACE(path);
            // A deliberately bogus non-null value. It is never used as an archive; it only shows
            // that a failing Open overwrites the out parameter with null.
            tnZip::Archive* archive = reinterpret_cast<tnZip::Archive*>(this);
            EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::Open(path.c_str(), &archive));
            EXPECT_EQ(nullptr, archive);
        }
        // Works on a copy of the pointer, because Open sets it to null and the fixture still needs
        // m_Archive for TearDown.
        tnZip::Archive* archive = m_Archive;
        EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::Open(nullptr, &archive));
        EXPECT_EQ(nullptr, archive);
        tnZip::Close(nullptr);
    }

    TEST_F(ZipTest, WalksEntriesByIndexWithNormalisedNames)
    {
        // Same order as the entries written to main.zip. The seventh is stored with a backslash
        // but reported with "/". "attrdir" gets no slash added, although it counts as a directory.
        const char* const expected[] = {"stored.bin", "deflated.bin", "folder/sub/file.txt", "Case.txt",
                                        "dir/", "attrdir", "back/slash.txt", "empty.txt"};
        const uint32_t count = sizeof(expected) / sizeof(expected[0]);
        ASSERT_EQ(count, tnZip::GetNumEntries(m_Archive));
        for (uint32_t i = 0; i < count; ++i)
        {
            // No CloseEntry between rounds: opening an entry replaces the one already open.
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByIndex(m_Archive, i));
            EXPECT_STREQ(expected[i], tnZip::GetEntryName(m_Archive));
        }
        // Indexes run from 0 to count - 1, so count, here 8, is the first one out of range. The
        // failed call also drops the last entry, which is why the name is empty afterwards.
        EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::OpenEntryByIndex(m_Archive, count));
        EXPECT_STREQ("", tnZip::GetEntryName(m_Archive));
        EXPECT_EQ(0u, tnZip::GetNumEntries(nullptr));
    }

    TEST_F(ZipTest, NameLookupNormalisesBackslashesAndIsExact)
    {
        struct Case
        {
            const char* query;
            const char* found; // null: RESULT_NOT_FOUND
        };
        // The query has its backslashes turned into "/" before an exact, case-sensitive comparison
        // with the whole stored name. "folder\sub\file.txt" thus matches, while "dir" does not
        // match "dir/". Order counts too: "case.txt" comes straight after a successful lookup, so
        // its empty name shows that a miss drops the open entry.
        const Case cases[] = {
            {"stored.bin", "stored.bin"},
            {"folder\\sub\\file.txt", "folder/sub/file.txt"},
            {"folder/sub\\file.txt", "folder/sub/file.txt"},
            {"dir\\", "dir/"},
            {"Case.txt", "Case.txt"},
            {"case.txt", nullptr},
            {"CASE.TXT", nullptr},
            {"dir", nullptr},
            {"sub/file.txt", nullptr},
            // Stored names are compared as stored: this one holds a "\".
            {"back/slash.txt", nullptr},
            {"", nullptr},
            {"missing", nullptr},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.query);
            tnZip::Result r = tnZip::OpenEntryByName(m_Archive, c.query);
            if (c.found)
            {
                EXPECT_EQ(tnZip::RESULT_OK, r);
                EXPECT_STREQ(c.found, tnZip::GetEntryName(m_Archive));
            }
            else
            {
                EXPECT_EQ(tnZip::RESULT_NOT_FOUND, r);
                EXPECT_STREQ("", tnZip::GetEntryName(m_Archive));
            }
        }
        EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::OpenEntryByName(m_Archive, nullptr));

        // The open entry's own name reopens it.
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByIndex(m_Archive, 2));
        // The name passed in comes from the archive itself, so the lookup must be done with it
        // before it discards the open entry. Index 2 suits this because its stored name has no
        // backslash. Index 6 would not reopen this way: it is reported as "back/slash.txt", a
        // query that finds nothing.
        EXPECT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, tnZip::GetEntryName(m_Archive)));
        EXPECT_STREQ("folder/sub/file.txt", tnZip::GetEntryName(m_Archive));
    }

    TEST_F(ZipTest, IsEntryDirFromTrailingSlashOrFolderAttribute)
    {
        struct Case
        {
            const char* name;
            bool dir;
        };
        // Either mark alone is enough to make a directory. The two plain files have attributes
        // 0644 << 16, which leaves the folder bit 0x10 clear.
        const Case cases[] = {
            {"dir/", true},     // external attributes 0
            {"attrdir", true},  // DOS folder bit, no trailing "/"
            {"empty.txt", false},
            {"folder/sub/file.txt", false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, c.name));
            EXPECT_EQ(c.dir, tnZip::IsEntryDir(m_Archive));
        }
    }

    // Both entries hold the same content, so one reference checks the copying path and the
    // inflating path. The script asserts that deflated.bin shrank to under a quarter, so it really
    // is compressed.
    TEST_F(ZipTest, StoredAndDeflatedEntriesReadBackIdentically)
    {
        std::string stored, deflated;
        ASSERT_EQ(tnZip::RESULT_OK, ReadEntry(m_Archive, "stored.bin", &stored));
        ASSERT_EQ(tnZip::RESULT_OK, ReadEntry(m_Archive, "deflated.bin", &deflated));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two 16800-byte strings.
        EXPECT_TRUE(stored == s_Content);
        EXPECT_TRUE(deflated == s_Content);

        // A second read of the same open entry starts again from its beginning.
        std::string again(s_Content.size(), '\0');
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, "deflated.bin"));
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntryData(m_Archive, &again[0], (uint32_t)again.size()));
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntryData(m_Archive, &again[0], (uint32_t)again.size()));
        EXPECT_TRUE(again == s_Content);

        std::string nested;
        ASSERT_EQ(tnZip::RESULT_OK, ReadEntry(m_Archive, "folder\\sub\\file.txt", &nested));
        EXPECT_EQ("nested", nested);
    }

    TEST_F(ZipTest, BufferSizeAgainstEntrySize)
    {
        const uint32_t size = (uint32_t)s_Content.size();
        for (const char* name : {"stored.bin", "deflated.bin"})
        {
            SCOPED_TRACE(name);
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, name));
            uint32_t entry_size = 0;
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntrySize(m_Archive, &entry_size));
            EXPECT_EQ(size, entry_size);

            // One byte longer than the entry and filled with "#", so a write past the entry's end
            // would show at index 16800.
            std::vector<char> buffer(size + 1, '#');
            // One byte too few, 16799 for 16800, is refused outright rather than filled with a
            // partial read. The entry stays usable: the next call reads it without reopening.
            EXPECT_EQ(tnZip::RESULT_IO_ERROR, tnZip::GetEntryData(m_Archive, buffer.data(), size - 1));
            // A larger buffer is fine and its tail is left alone.
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntryData(m_Archive, buffer.data(), size + 1));
            EXPECT_EQ('#', buffer[size]);
            EXPECT_EQ(0, memcmp(s_Content.data(), buffer.data(), size));
        }

        ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, "empty.txt"));
        // Starts at 1 so that the 0 checked below must have been written by GetEntrySize.
        uint32_t empty_size = 1;
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntrySize(m_Archive, &empty_size));
        EXPECT_EQ(0u, empty_size);
        // With nothing to copy, a null buffer of length 0 is accepted.
        EXPECT_EQ(tnZip::RESULT_OK, tnZip::GetEntryData(m_Archive, nullptr, 0));
    }

    TEST_F(ZipTest, NoOpenEntry)
    {
        char byte = 0;
        // Non-zero on purpose: GetEntrySize must set the size to 0 even when it fails.
        uint32_t size = 7;
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, "stored.bin"));
        // A failed lookup leaves no entry open rather than the previous one.
        EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::OpenEntryByName(m_Archive, "missing"));
        // With no entry open the two calls answer differently: reading data gives RESULT_IO_ERROR,
        // asking for the size gives RESULT_NOT_FOUND.
        EXPECT_EQ(tnZip::RESULT_IO_ERROR, tnZip::GetEntryData(m_Archive, &byte, 1));
        EXPECT_EQ(tnZip::RESULT_NOT_FOUND, tnZip::GetEntrySize(m_Archive, &size));
        EXPECT_EQ(0u, size);
        EXPECT_FALSE(tnZip::IsEntryDir(m_Archive));

        // A directory is used so that IsEntryDir turning false below proves the closed entry was
        // forgotten.
        ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(m_Archive, "dir/"));
        EXPECT_EQ(tnZip::RESULT_OK, tnZip::CloseEntry(m_Archive));
        // Closing twice is allowed, so callers need not track whether an entry is still open.
        EXPECT_EQ(tnZip::RESULT_OK, tnZip::CloseEntry(m_Archive));
        EXPECT_STREQ("", tnZip::GetEntryName(m_Archive));
        EXPECT_FALSE(tnZip::IsEntryDir(m_Archive));
        EXPECT_EQ(tnZip::RESULT_IO_ERROR, tnZip::GetEntryData(m_Archive, &byte, 1));
        EXPECT_EQ(tnZip::RESULT_IO_ERROR, tnZip::GetEntryData(nullptr, &byte, 1));
        EXPECT_EQ(tnZip::RESULT_OK, tnZip::CloseEntry(nullptr));
    }

    TEST_F(ZipTest, DamagedEntriesAnswerIoError)
    {
        struct Case
        {
            const char* file;
            int32_t size_change; // declared size minus the real one
        };
        const Case cases[] = {
            {"crc_field.zip", 0},    // stored, CRC-32 field changed
            {"crc_data.zip", 0},     // stored, one payload byte changed
            {"crc_deflated.zip", 0}, // deflated, CRC-32 field changed
            {"size_short.zip", -1},  // inflates to one byte more than declared
            {"size_long.zip", 1},    // inflates to one byte less than declared
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.file);
            tnZip::Archive* archive = nullptr;
            // The damage does not show when opening the archive or the entry, nor when asking for
            // the size. Only GetEntryData detects it, so its result must be checked before the
            // bytes are used.
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::Open(Path(c.file).c_str(), &archive));
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::OpenEntryByName(archive, "a.bin"));
            uint32_t size = 0;
            ASSERT_EQ(tnZip::RESULT_OK, tnZip::GetEntrySize(archive, &size));
            // GetEntrySize reports the declared size, 16799 for size_short.zip and 16801 for
            // size_long.zip. Signed 64-bit values let the -1 be added without wrapping.
            EXPECT_EQ((int64_t)s_Content.size() + c.size_change, (int64_t)size);
            std::vector<char> buffer(s_Content.size() + 16);
            EXPECT_EQ(tnZip::RESULT_IO_ERROR, tnZip::GetEntryData(archive, buffer.data(), size));
            // The second read offers 16816 bytes, more than either the declared or the real size.
            // For size_short.zip all 16800 inflated bytes would fit, yet the read must still fail
            // because only 16799 were declared. Spare room must not hide a mismatch.
            EXPECT_EQ(tnZip::RESULT_IO_ERROR,
                      tnZip::GetEntryData(archive, buffer.data(), (uint32_t)buffer.size()));
            tnZip::Close(archive);
        }
    }
}
