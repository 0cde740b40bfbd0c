// The HTTP cache: folder format byte for byte, writer slots, locks, index
// validation at open, and readers and writers on several threads.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_cache.h"
#include "tlib/thread/time.h"
#include "tlib/net/uri.h"

namespace
{
    const char* const A_URL = "http://localhost:8080/a.txt";
    const char* const A_ETAG = "\"v1\"";
    // Hash of the URL followed directly by the ETag. It names the data file, so a new ETag gives a
    // new file.
    const uint64_t A_IDENTIFIER = 0xc9e40c712f1690e5ull;
    // Hash of the URL alone, which is the first field of an index record.
    const uint64_t A_KEY = 0xc2dfa62dc7f1ccf2ull;
    // Times are in microseconds, as tnTime::GetTime returns them.
    const uint64_t SECOND = 1000000;
    const uint64_t DAY = 24 * 60 * 60 * SECOND;

    // A missing file reads as an empty string. Tests that must tell the two apart check the size
    // or call Exists.
    std::string ReadAll(const std::string& path)
    {
        std::string out;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            out.append(buffer, n);
        fclose(f);
        return out;
    }

    // A failed ASSERT leaves only this helper; the calling test carries on.
    void WriteAll(const std::string& path, const std::string& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f != 0) << path;
        ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), f));
        fclose(f);
    }

    // Also true for folders.
    bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Reads eight bytes, lowest first, whatever the byte order of the machine. It starts at the
    // highest byte and shifts each one up as the next comes in.
    uint64_t Le64(const std::string& s, size_t offset)
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | (uint8_t)s[offset + i];
        return v;
    }

    // Overwrites bytes in place, so the string must already reach to offset + 8.
    void PutLe64(std::string* s, size_t offset, uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            (*s)[offset + i] = (char)(v >> (8 * i));
    }

    void PutLe32(std::string* s, size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            (*s)[offset + i] = (char)(v >> (8 * i));
    }

    // The data file's place: two hexadecimal digits of folder, fourteen of name.
    std::string DataPath(const std::string& folder, uint64_t identifier)
    {
        // Sixteen digits and a terminator. The zero padding keeps the split after two digits in
        // place for small hashes; A_IDENTIFIER becomes "c9/e40c712f1690e5".
        char digits[17];
        snprintf(digits, sizeof(digits), "%016llx", (unsigned long long)identifier);
        return folder + "/" + std::string(digits, 2) + "/" + std::string(digits + 2);
    }

    uint64_t Identifier(const std::string& url, const std::string& etag)
    {
        std::string both = url + etag;
        return tnHashBuffer64(both.data(), (uint32_t)both.size());
    }

    // One index record laid out as the folder format defines it.
    std::string Record(const std::string& url, const std::string& etag, uint64_t last_access, uint64_t expiry, uint64_t content_hash)
    {
        // The fields lie at fixed offsets: the URL hash at 0, 64 bytes of ETag at 8, 2124 bytes of
        // URL at 72, four unused bytes at 2196 that bring the next field to a multiple of 8, then
        // four 64-bit values up to 2232. The ETag and URL must be shorter than their fields,
        // because the copies below do not check.
        std::string r(2232, '\0');
        PutLe64(&r, 0, tnHashString64(url.c_str()));
        memcpy(&r[8], etag.data(), etag.size());
        memcpy(&r[72], url.data(), url.size());
        PutLe64(&r, 2200, Identifier(url, etag));
        PutLe64(&r, 2208, last_access);
        PutLe64(&r, 2216, expiry);
        PutLe64(&r, 2224, content_hash);
        return r;
    }

    // Puts the 24-byte header in front of the records. The stored hash covers everything after the
    // header, so a test can append odd bytes to the records and still get an index that passes the
    // hash check.
    std::string Index(const std::string& records)
    {
        std::string h(24, '\0');
        PutLe32(&h, 0, 0xCAAAAAACu);
        PutLe32(&h, 4, 7);
        PutLe64(&h, 8, tnHashBuffer64(records.data(), (uint32_t)records.size()));
        PutLe32(&h, 16, 120);
        PutLe32(&h, 20, 2232);
        return h + records;
    }

    // Gives each test an empty temporary root, a cache handle and a log capture. A test that
    // closes the cache itself has to set m_Cache back to 0, or TearDown closes it a second time.
    class HttpCacheTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Only the name is set. Open creates the folder, and a test that plants an index
            // beforehand makes the folder itself.
            m_Folder = m_Root + "/cache";
        }

        void TearDown() override
        {
            if (m_Cache)
                tnHttpCache::Close(m_Cache);
        }

        tnHttpCache::Result Open()
        {
            tnHttpCache::CacheParams params;
            tnHttpCache::DefaultParams(&params);
            params.m_Path = m_Folder.c_str();
            return tnHttpCache::Open(&params, &m_Cache);
        }

        // Closing writes the index and opening reads it back, so what is seen afterwards has been
        // through the disk. The handle is cleared in between so that a failed Open does not leave
        // a closed one for TearDown.
        void Reopen()
        {
            tnHttpCache::Close(m_Cache);
            m_Cache = 0;
            ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        }

        // Runs one whole write: Begin, two Adds, End. When Begin refuses, its result is returned
        // and nothing has to be undone; otherwise the result is that of End.
        tnHttpCache::Result Store(const char* url, const char* etag, uint32_t max_age, const std::string& body)
        {
            tnHttpCache::CacheCreator* creator = 0;
            tnHttpCache::Result r = tnHttpCache::Begin(m_Cache, url, etag, max_age, &creator);
            if (r != tnHttpCache::RESULT_OK)
                return r;
            // Two pieces, so the content hash runs over a split body.
            size_t half = body.size() / 2;
            EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Add(m_Cache, creator, body.data(), (uint32_t)half));
            EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Add(m_Cache, creator, body.data() + half, (uint32_t)(body.size() - half)));
            return tnHttpCache::End(m_Cache, creator);
        }

        // Reads a body through Get and Release, and checks that the content hash reported by the
        // cache matches the bytes read. On failure it returns an empty string, so callers that
        // expect a failure pass result to see the reason.
        std::string Read(const char* url, const char* etag, tnHttpCache::Result* result = 0)
        {
            FILE* file = 0;
            uint64_t content_hash = 0;
            tnHttpCache::Result r = tnHttpCache::Get(m_Cache, url, etag, &file, &content_hash);
            if (result)
                *result = r;
            if (r != tnHttpCache::RESULT_OK)
                return std::string();
            std::string out;
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                out.append(buffer, n);
            EXPECT_EQ(tnHashBuffer64(out.data(), (uint32_t)out.size()), content_hash);
            // The file goes back through Release, not fclose, because the entry stays locked
            // against writers until then.
            EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Release(m_Cache, url, etag, file));
            return out;
        }

        std::string IndexPath() const { return m_Folder + "/index"; }

        // Must be declared before m_Root, which is initialised from its path; members are built in
        // the order of declaration.
        tnTest::TempFolder       m_Temp{ "tn_http_cache" };
        const std::string        m_Root = m_Temp.Path();
        std::string              m_Folder;
        tnHttpCache::HttpCache*  m_Cache = 0;
        tnTest::LogCapture       m_Log;
    };

    TEST_F(HttpCacheTest, FolderFormatByteForByte)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        struct stat st;
        ASSERT_EQ(0, stat(m_Folder.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));

        // The access time cannot be predicted, so it is bracketed between two clock readings and
        // checked against both below.
        uint64_t before = tnTime::GetTime();
        const std::string body = "hello, cache\n";
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, body));
        uint64_t after = tnTime::GetTime();

        EXPECT_EQ(A_IDENTIFIER, Identifier(A_URL, A_ETAG));
        EXPECT_EQ(A_KEY, tnHashString64(A_URL));
        EXPECT_EQ(body, ReadAll(m_Folder + "/c9/e40c712f1690e5"));
        // Once End has succeeded the body is found under its final name and the temporary file is
        // gone.
        EXPECT_FALSE(Exists(m_Folder + "/temp0000"));

        tnHttpCache::EntryInfo info;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, A_URL, &info));
        EXPECT_STREQ(A_ETAG, info.m_ETag);
        EXPECT_STREQ(A_URL, info.m_URI);
        EXPECT_EQ(A_IDENTIFIER, info.m_IdentifierHash);
        // A maximum age of 0 stores no expiry time, and such an entry never counts as fresh.
        EXPECT_EQ(0u, info.m_ExpiryTime);
        EXPECT_EQ(tnHashBuffer64(body.data(), (uint32_t)body.size()), info.m_ContentHash);
        EXPECT_EQ(0u, info.m_Verified);
        EXPECT_EQ(0u, info.m_Fresh);

        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Flush(m_Cache));
        EXPECT_TRUE(m_Log.Contains("INFO:TLIB: Flushing http cache to disk"));
        std::string index = ReadAll(IndexPath());
        // A 24-byte header and one 2232-byte record.
        ASSERT_EQ(24u + 2232u, index.size());
        // 0xCAAAAAAC and version 7, both lowest byte first.
        const uint8_t head[8] = {0xAC, 0xAA, 0xAA, 0xCA, 0x07, 0x00, 0x00, 0x00};
        // 120 is 0x78 and 2232 is 0x08B8, again lowest byte first.
        const uint8_t check[8] = {0x78, 0x00, 0x00, 0x00, 0xB8, 0x08, 0x00, 0x00};
        EXPECT_EQ(0, memcmp(head, index.data(), 8));
        EXPECT_EQ(0, memcmp(check, index.data() + 16, 8));
        EXPECT_EQ(tnHashBuffer64(index.data() + 24, 2232), Le64(index, 8));

        const std::string record = index.substr(24);
        EXPECT_EQ(A_KEY, Le64(record, 0));
        // The rest of each text field must be zero. Leftover memory there would make the file and
        // its hash differ between runs.
        EXPECT_EQ(std::string(A_ETAG) + std::string(64 - strlen(A_ETAG), '\0'), record.substr(8, 64));
        EXPECT_EQ(std::string(A_URL) + std::string(2124 - strlen(A_URL), '\0'), record.substr(72, 2124));
        // The unused bytes between the URL and the identifier have to be zero too.
        EXPECT_EQ(std::string(4, '\0'), record.substr(2196, 4));
        EXPECT_EQ(A_IDENTIFIER, Le64(record, 2200));
        EXPECT_GE(Le64(record, 2208), before);
        EXPECT_LE(Le64(record, 2208), after);
        EXPECT_EQ(0u, Le64(record, 2216));
        EXPECT_EQ(info.m_ContentHash, Le64(record, 2224));

        // Nothing changed since: no second write.
        m_Log.Clear();
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Flush(m_Cache));
        EXPECT_FALSE(m_Log.Contains("Flushing http cache to disk"));
    }

    TEST_F(HttpCacheTest, EntriesSurviveReopenWithoutVerifiedFlag)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "first"));
        // Has no ETag but a maximum age of an hour, so it is stored with an expiry time and must
        // still be fresh after reopening.
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://localhost:8080/b.txt", "", 3600, "second"));
        // Set here so that the 0 found after reopening shows that the flag does not outlive the
        // session.
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::SetVerified(m_Cache, A_URL, true));
        tnHttpCache::EntryInfo before;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, "http://localhost:8080/b.txt", &before));

        Reopen();
        EXPECT_EQ(2u, tnHttpCache::GetEntryCount(m_Cache));
        EXPECT_EQ(24u + 2 * 2232u, ReadAll(IndexPath()).size());
        EXPECT_EQ("first", Read(A_URL, A_ETAG));
        EXPECT_EQ("second", Read("http://localhost:8080/b.txt", ""));

        tnHttpCache::EntryInfo info;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, A_URL, &info));
        EXPECT_EQ(0u, info.m_Verified);
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, "http://localhost:8080/b.txt", &info));
        // The expiry is kept as a point in time, so reopening must not start the hour again.
        EXPECT_EQ(before.m_ExpiryTime, info.m_ExpiryTime);
        EXPECT_EQ(before.m_ContentHash, info.m_ContentHash);
        EXPECT_EQ(1u, info.m_Fresh);
    }

    // The table starts with room for 32 entries and grows twice on the way to
    // 200; every entry stays reachable, also after the index is read back.
    TEST_F(HttpCacheTest, ManyEntriesGrowTheTableAndSurviveReopen)
    {
        const int COUNT = 200;
        // URL, ETag and body all follow from i, so both passes can work out what to expect without
        // storing it.
        auto url = [](int i) { return "http://localhost:8080/many/" + std::to_string(i); };
        auto etag = [](int i) { return "\"e" + std::to_string(i) + "\""; };
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        for (int i = 0; i < COUNT; ++i)
        {
            ASSERT_EQ(tnHttpCache::RESULT_OK, Store(url(i).c_str(), etag(i).c_str(), 0, "body " + std::to_string(i))) << i;
        }
        EXPECT_EQ((uint32_t)COUNT, tnHttpCache::GetEntryCount(m_Cache));

        // The first pass checks the table as it grew in memory and ends by reopening. The second
        // repeats the same checks on the table rebuilt from the index.
        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(pass == 0 ? "after growing" : "after reopening");
            for (int i = 0; i < COUNT; ++i)
            {
                char cached[64];
                ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetETag(m_Cache, url(i).c_str(), cached, sizeof(cached))) << i;
                EXPECT_EQ(etag(i), cached);
                EXPECT_EQ("body " + std::to_string(i), Read(url(i).c_str(), etag(i).c_str())) << i;
            }
            if (pass == 0)
            {
                Reopen();
                EXPECT_EQ((uint32_t)COUNT, tnHttpCache::GetEntryCount(m_Cache));
                EXPECT_EQ(24u + COUNT * 2232u, ReadAll(IndexPath()).size());
            }
        }
        // A table filled from disk must still accept new entries.
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://localhost:8080/one-more", "\"x\"", 0, "more"));
        EXPECT_EQ((uint32_t)COUNT + 1, tnHttpCache::GetEntryCount(m_Cache));
    }

    TEST_F(HttpCacheTest, BeginResults)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "body"));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/max-age-only", "", 60, "body"));

        // Left open on purpose, together with the reader below, so that the cases find one entry
        // locked for writing and another locked for reading.
        tnHttpCache::CacheCreator* writing = 0;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Begin(m_Cache, "http://h/writing", "\"w\"", 0, &writing));
        FILE* reading = 0;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Get(m_Cache, A_URL, A_ETAG, &reading, 0));

        struct Case
        {
            const char*         url;
            const char*         etag;
            uint32_t            max_age;
            tnHttpCache::Result expected;
            const char*         log;
        };
        // The first case has neither an ETag nor a maximum age, so there is nothing to judge the
        // stored copy by. The second repeats the cached ETag. The other two bring new ETags for
        // URLs that are held by the reader and by the writer.
        const Case cases[] = {
            {"http://h/none", "", 0, tnHttpCache::RESULT_NOT_CACHEABLE, 0},
            {A_URL, A_ETAG, 0, tnHttpCache::RESULT_ALREADY_CACHED,
             "WARNING:TLIB: Trying to update existing cache entry for uri: 'http://localhost:8080/a.txt' with etag: '\"v1\"'."},
            {A_URL, "\"v2\"", 0, tnHttpCache::RESULT_LOCKED,
             "WARNING:TLIB: Cache entry for uri: 'http://localhost:8080/a.txt' with etag: '\"v2\"' is locked. Cannot update."},
            {"http://h/writing", "\"x\"", 0, tnHttpCache::RESULT_LOCKED,
             "WARNING:TLIB: Cache entry for uri: 'http://h/writing' with etag: '\"x\"' is already locked for update."},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.url);
            m_Log.Clear();
            // A non-null start value shows that Begin clears the pointer when it refuses.
            tnHttpCache::CacheCreator* creator = (tnHttpCache::CacheCreator*)1;
            EXPECT_EQ(c.expected, tnHttpCache::Begin(m_Cache, c.url, c.etag, c.max_age, &creator));
            EXPECT_TRUE(creator == 0);
            if (c.log)
            {
                EXPECT_TRUE(m_Log.Contains(c.log)) << m_Log.All();
            }
        }
        char etag[64];
        // The refused Begin must not leave an entry behind for its URL.
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetETag(m_Cache, "http://h/none", etag, sizeof(etag)));

        // Without an ETag the same URL is a new version, not a duplicate.
        EXPECT_EQ(tnHttpCache::RESULT_OK, Store("http://h/max-age-only", "", 60, "newer"));
        EXPECT_EQ("newer", Read("http://h/max-age-only", ""));

        // With the reader and the writer gone, the two requests that were refused as locked
        // succeed, so the refusals themselves left no lock.
        EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Release(m_Cache, A_URL, A_ETAG, reading));
        EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Abort(m_Cache, writing));
        EXPECT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, "\"v2\"", 0, "v2"));
        EXPECT_EQ(tnHttpCache::RESULT_OK, Store("http://h/writing", "\"x\"", 0, "x"));
    }

    // There are 16 writer slots. Running out must be reported without leaving a locked entry for
    // the refused URL.
    TEST_F(HttpCacheTest, SeventeenthWriterIsOutOfResourcesAndBlocksNothing)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        std::vector<tnHttpCache::CacheCreator*> creators;
        for (int i = 0; i < 16; ++i)
        {
            std::string url = "http://h/" + std::to_string(i);
            tnHttpCache::CacheCreator* creator = 0;
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Begin(m_Cache, url.c_str(), "\"e\"", 0, &creator));
            creators.push_back(creator);
        }
        // A temporary file is named after its writer's slot, so 16 open writers own temp0000 to
        // temp0015.
        for (int i = 0; i < 16; ++i)
        {
            char name[32];
            snprintf(name, sizeof(name), "/temp%04d", i);
            EXPECT_TRUE(Exists(m_Folder + name)) << name;
        }

        tnHttpCache::CacheCreator* extra = 0;
        EXPECT_EQ(tnHttpCache::RESULT_OUT_OF_RESOURCES, tnHttpCache::Begin(m_Cache, "http://h/17", "\"e\"", 0, &extra));
        // Entries still being written are counted, and the refused seventeenth adds none.
        EXPECT_EQ(16u, tnHttpCache::GetEntryCount(m_Cache));

        // Aborting frees the slot, deletes the temporary file and removes the entry, so the next
        // write finds a slot again.
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Abort(m_Cache, creators[3]));
        EXPECT_FALSE(Exists(m_Folder + "/temp0003"));
        char etag[64];
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetETag(m_Cache, "http://h/3", etag, sizeof(etag)));
        EXPECT_EQ(tnHttpCache::RESULT_OK, Store("http://h/17", "\"e\"", 0, "seventeen"));
        EXPECT_EQ("seventeen", Read("http://h/17", "\"e\""));
        for (int i = 0; i < 16; ++i)
        {
            if (i == 3)
                continue;
            EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::End(m_Cache, creators[i]));
        }
        // 15 of the first writers finished, one was aborted, and the one stored in its place makes
        // 16.
        EXPECT_EQ(16u, tnHttpCache::GetEntryCount(m_Cache));
    }

    TEST_F(HttpCacheTest, TemporaryFileFailureDoesNotBlockLaterBegins)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        // Slot 0's temporary name taken by a folder.
        ASSERT_EQ(0, mkdir((m_Folder + "/temp0000").c_str(), 0755));
        tnHttpCache::CacheCreator* creator = 0;
        EXPECT_EQ(tnHttpCache::RESULT_IO_ERROR, tnHttpCache::Begin(m_Cache, A_URL, A_ETAG, 0, &creator));
        EXPECT_TRUE(m_Log.Contains("ERROR:TLIB: Unable to open temporary file: '" + m_Folder + "/temp0000'")) << m_Log.All();
        // The entry made for the failed Begin has to go again. Left in the table, it would stay
        // locked with no writer to unlock it.
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));

        ASSERT_EQ(0, rmdir((m_Folder + "/temp0000").c_str()));
        EXPECT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "later"));
        EXPECT_EQ("later", Read(A_URL, A_ETAG));
    }

    TEST_F(HttpCacheTest, NewETagRemovesPreviousDataFile)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "one"));
        const std::string old_path = DataPath(m_Folder, A_IDENTIFIER);
        ASSERT_TRUE(Exists(old_path));

        // The new ETag gives a new data file name, so the old file would stay on disk unless it is
        // removed here.
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, "\"v2\"", 0, "two"));
        EXPECT_FALSE(Exists(old_path));
        EXPECT_EQ("two", ReadAll(DataPath(m_Folder, Identifier(A_URL, "\"v2\""))));
        EXPECT_EQ(1u, tnHttpCache::GetEntryCount(m_Cache));

        tnHttpCache::Result r;
        Read(A_URL, A_ETAG, &r);
        // The URL is cached, but under another ETag; Get needs both to match.
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, r);
        EXPECT_EQ("two", Read(A_URL, "\"v2\""));

        // An abandoned new version takes the old one with it.
        tnHttpCache::CacheCreator* creator = 0;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Begin(m_Cache, A_URL, "\"v3\"", 0, &creator));
        // The old file is already gone after Begin, before a byte of the new body has been added.
        EXPECT_FALSE(Exists(DataPath(m_Folder, Identifier(A_URL, "\"v2\""))));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Abort(m_Cache, creator));
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
        // Reopening shows that the index on disk does not bring the abandoned entry back.
        Reopen();
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
    }

    TEST_F(HttpCacheTest, GetAndReleaseLocking)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "body"));

        // Two readers at once; a writer waits for both.
        FILE* first = 0;
        FILE* second = 0;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Get(m_Cache, A_URL, A_ETAG, &first, 0));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Get(m_Cache, A_URL, A_ETAG, &second, 0));
        tnHttpCache::CacheCreator* creator = 0;
        EXPECT_EQ(tnHttpCache::RESULT_LOCKED, tnHttpCache::Begin(m_Cache, A_URL, "\"v2\"", 0, &creator));
        EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Release(m_Cache, A_URL, A_ETAG, first));
        // One of the two readers is still active. Read locks are counted, so the first Release
        // must not let a writer in.
        EXPECT_EQ(tnHttpCache::RESULT_LOCKED, tnHttpCache::Begin(m_Cache, A_URL, "\"v2\"", 0, &creator));
        EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Release(m_Cache, A_URL, A_ETAG, second));

        // A reader waits for the writer.
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Begin(m_Cache, A_URL, "\"v2\"", 0, &creator));
        FILE* file = 0;
        m_Log.Clear();
        // From Begin on, the entry carries the new ETag. Asking for "v2" therefore finds it
        // locked, while asking for the old ETag finds no entry.
        EXPECT_EQ(tnHttpCache::RESULT_LOCKED, tnHttpCache::Get(m_Cache, A_URL, "\"v2\"", &file, 0));
        EXPECT_TRUE(m_Log.Contains("WARNING:TLIB: Cache entry locked."));
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::Get(m_Cache, A_URL, A_ETAG, &file, 0));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Add(m_Cache, creator, "v2", 2));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::End(m_Cache, creator));
        EXPECT_EQ("v2", Read(A_URL, "\"v2\""));
    }

    TEST_F(HttpCacheTest, MissingDataFileRemovesEntry)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "body"));
        const std::string path = DataPath(m_Folder, A_IDENTIFIER);
        // Deletes the file behind the cache's back; the entry in memory still names it.
        ASSERT_EQ(0, unlink(path.c_str()));

        tnHttpCache::Result r;
        Read(A_URL, A_ETAG, &r);
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, r);
        EXPECT_TRUE(m_Log.Contains("ERROR:TLIB: Unable to open " + path));
        // The entry is dropped along with the failed Get, so later calls do not run into the same
        // missing file.
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
    }

    TEST_F(HttpCacheTest, InfoETagAndVerifiedFlag)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        // 82 characters, more than the 64-byte field can hold, so it is cut to 63 and a
        // terminator.
        const std::string long_etag = "\"" + std::string(80, 'x') + "\"";
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, long_etag.c_str(), 0, "a"));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/fresh", "", 100, "b"));

        char buffer[64];
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetETag(m_Cache, A_URL, buffer, sizeof(buffer)));
        EXPECT_EQ(long_etag.substr(0, 63), buffer);
        // A buffer shorter than the ETag is not an error: four characters and the terminator are
        // returned with RESULT_OK.
        char small[5];
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetETag(m_Cache, A_URL, small, sizeof(small)));
        EXPECT_STREQ("\"xxx", small);
        // An entry without an ETag gives a different result from a URL that is not cached at all.
        EXPECT_EQ(tnHttpCache::RESULT_NO_ETAG, tnHttpCache::GetETag(m_Cache, "http://h/fresh", buffer, sizeof(buffer)));
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetETag(m_Cache, "http://h/none", buffer, sizeof(buffer)));
        // The stored ETag is the cut one, and it finds the body.
        EXPECT_EQ("a", Read(A_URL, buffer));

        struct Case
        {
            const char* url;
            uint32_t    fresh;
        };
        // The first URL was stored with a maximum age of 0 and the second with 100 seconds. The
        // verified flag can be set and cleared on either, whether it is fresh or not.
        const Case cases[] = {{A_URL, 0}, {"http://h/fresh", 1}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.url);
            tnHttpCache::EntryInfo info;
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, c.url, &info));
            EXPECT_EQ(c.fresh, info.m_Fresh);
            EXPECT_EQ(0u, info.m_Verified);
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::SetVerified(m_Cache, c.url, true));
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, c.url, &info));
            EXPECT_EQ(1u, info.m_Verified);
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::SetVerified(m_Cache, c.url, false));
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, c.url, &info));
            EXPECT_EQ(0u, info.m_Verified);
        }
        tnHttpCache::EntryInfo info;
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetInfo(m_Cache, "http://h/none", &info));
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::SetVerified(m_Cache, "http://h/none", true));

        // A newly opened cache asks for revalidation; trusting verified entries has to be chosen.
        EXPECT_EQ(tnHttpCache::POLICY_REVALIDATE, tnHttpCache::GetVerifyPolicy(m_Cache));
        tnHttpCache::SetVerifyPolicy(m_Cache, tnHttpCache::POLICY_TRUST_VERIFIED);
        EXPECT_EQ(tnHttpCache::POLICY_TRUST_VERIFIED, tnHttpCache::GetVerifyPolicy(m_Cache));
    }

    TEST_F(HttpCacheTest, DamagedIndexIsDiscardedAtOpen)
    {
        const uint64_t now = tnTime::GetTime();
        // Starts from an index that Open would accept, so that each copy below fails for its one
        // changed byte only.
        const std::string good = Index(Record(A_URL, A_ETAG, now, 0, 0));
        struct Case
        {
            const char* name;
            std::string bytes;
            const char* error;
        };
        std::string flipped = good;
        // Changes a byte inside the URL field, 100 - 72 = 28 characters in. The header is still
        // well formed and only the hash fails, which is why this case has a message of its own.
        flipped[24 + 100] ^= 0x01;
        std::string magic = good;
        magic[0] = 0x00;
        std::string version = good;
        version[4] = 0x06;
        std::string format = good;
        // 0x77 makes the field 119 instead of 120.
        format[16] = 0x77;
        std::string record_size = good;
        // Clearing the low byte turns 0x08B8 into 0x0800, a record size of 2048.
        record_size[20] = 0x00;
        const Case cases[] = {
            {"flipped record byte", flipped, "ERROR:TLIB: Corrupt cache index file '%s'. Removing file."},
            {"wrong magic", magic, "ERROR:TLIB: Invalid cache index file '%s'. Removing file."},
            {"wrong version", version, "ERROR:TLIB: Invalid cache index file '%s'. Removing file."},
            {"wrong format check", format, "ERROR:TLIB: Invalid cache index file '%s'. Removing file."},
            {"wrong record size", record_size, "ERROR:TLIB: Invalid cache index file '%s'. Removing file."},
            {"short header", good.substr(0, 23), "ERROR:TLIB: Invalid cache index file '%s'. Removing file."},
        };
        ASSERT_EQ(0, mkdir(m_Folder.c_str(), 0755));
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            WriteAll(IndexPath(), c.bytes);
            m_Log.Clear();
            // A damaged index does not make Open fail; the cache starts empty and the file is
            // deleted.
            ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
            char expected[1024];
            // The table entry serves as the format string, so each one must contain exactly one %s
            // for the path.
            snprintf(expected, sizeof(expected), c.error, IndexPath().c_str());
            EXPECT_TRUE(m_Log.Contains(expected)) << m_Log.All();
            EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
            EXPECT_FALSE(Exists(IndexPath()));
            tnHttpCache::Close(m_Cache);
            m_Cache = 0;
        }

        // The intact index, with a trailing partial record that is ignored.
        WriteAll(IndexPath(), Index(Record(A_URL, A_ETAG, now, 0, 0) + std::string(100, 'z')));
        // The hash written by Index covers the 100 extra bytes too, so the file passes the check,
        // and 2332 / 2232 leaves one whole record to load.
        m_Log.Clear();
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        EXPECT_EQ(1u, tnHttpCache::GetEntryCount(m_Cache));
        EXPECT_FALSE(m_Log.Contains("cache index file"));
    }

    TEST_F(HttpCacheTest, EntriesNotAccessedForTheMaximumAgeAreDropped)
    {
        ASSERT_EQ(0, mkdir(m_Folder.c_str(), 0755));
        const uint64_t now = tnTime::GetTime();
        const char* old_url = "http://h/old";
        const char* recent_url = "http://h/recent";
        const std::string old_path = DataPath(m_Folder, Identifier(old_url, A_ETAG));
        const std::string recent_path = DataPath(m_Folder, Identifier(recent_url, A_ETAG));
        for (const std::string& path : {old_path, recent_path})
        {
            // The result is ignored because an existing folder will do; both paths could share
            // one.
            mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
            WriteAll(path, "data");
        }
        // The default maximum age is five days, so an entry last read six days ago is dropped and
        // one read four days ago is kept.
        WriteAll(IndexPath(), Index(Record(old_url, A_ETAG, now - 6 * DAY, 0, tnHashBuffer64("data", 4)) +
                                    Record(recent_url, A_ETAG, now - 4 * DAY, 0, tnHashBuffer64("data", 4))));

        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        EXPECT_EQ(1u, tnHttpCache::GetEntryCount(m_Cache));
        // The data file goes with its entry. With the record gone, nothing would name the file any
        // more.
        EXPECT_FALSE(Exists(old_path));
        EXPECT_TRUE(Exists(recent_path));
        tnHttpCache::EntryInfo info;
        EXPECT_EQ(tnHttpCache::RESULT_NO_ENTRY, tnHttpCache::GetInfo(m_Cache, old_url, &info));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, recent_url, &info));
        // Loading an entry does not count as reading it, so its access time stays as it was on
        // disk.
        EXPECT_EQ(now - 4 * DAY, info.m_LastAccessTime);

        // The dropped record leaves the index on disk too.
        Reopen();
        EXPECT_EQ(24u + 2232u, ReadAll(IndexPath()).size());
    }

    // The entry starts one day short of the limit, and a single read has to restart its age.
    TEST_F(HttpCacheTest, ReadingKeepsAnEntryPastTheMaximumAge)
    {
        ASSERT_EQ(0, mkdir(m_Folder.c_str(), 0755));
        const uint64_t now = tnTime::GetTime();
        const std::string path = DataPath(m_Folder, A_IDENTIFIER);
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        WriteAll(path, "data");
        WriteAll(IndexPath(), Index(Record(A_URL, A_ETAG, now - 4 * DAY, 0, tnHashBuffer64("data", 4))));

        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        EXPECT_EQ("data", Read(A_URL, A_ETAG));
        Reopen();
        const std::string index = ReadAll(IndexPath());
        ASSERT_EQ(24u + 2232u, index.size());
        // The access time is at offset 2208 of the first record, after the 24-byte header. It must
        // have moved from four days ago to the time of the read.
        EXPECT_GE(Le64(index, 24 + 2208), now);
    }

    TEST_F(HttpCacheTest, OpenRefusesUnusablePaths)
    {
        WriteAll(m_Root + "/file", "x");
        tnHttpCache::CacheParams params;
        tnHttpCache::DefaultParams(&params);
        EXPECT_TRUE(params.m_Path == 0);
        // In seconds: 5 x 86400.
        EXPECT_EQ(432000u, params.m_MaxCacheAge);

        struct Case
        {
            std::string         path;
            tnHttpCache::Result expected;
            std::string         log;
        };
        // The first path exists but is a file. The second lacks its parent folder, and Open
        // creates only the last folder of a path; the 2 in the message is the system's error
        // number for a missing file or folder.
        const Case cases[] = {
            {m_Root + "/file", tnHttpCache::RESULT_INVALID_PATH,
             "ERROR:TLIB: Unable to use '" + m_Root + "/file' as http cache directory. Path exists and is not a directory."},
            {m_Root + "/missing/cache", tnHttpCache::RESULT_IO_ERROR,
             "ERROR:TLIB: Unable to create directory '" + m_Root + "/missing/cache' (2)"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            m_Log.Clear();
            params.m_Path = c.path.c_str();
            // A non-null start value shows that Open clears the handle when it fails.
            tnHttpCache::HttpCache* cache = (tnHttpCache::HttpCache*)1;
            EXPECT_EQ(c.expected, tnHttpCache::Open(&params, &cache));
            EXPECT_TRUE(cache == 0);
            EXPECT_TRUE(m_Log.Contains(c.log)) << m_Log.All();
        }
    }

    TEST_F(HttpCacheTest, FileSystemFailures)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());

        // A non-empty folder where the data file belongs cannot be replaced.
        const std::string path = DataPath(m_Folder, A_IDENTIFIER);
        // "c9" holds the first two digits of A_IDENTIFIER, so the folder made next sits exactly
        // where the data file would go. The file inside it keeps it from being removed as an empty
        // folder.
        ASSERT_EQ(0, mkdir((m_Folder + "/c9").c_str(), 0755));
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        WriteAll(path + "/x", "x");
        EXPECT_EQ(tnHttpCache::RESULT_IO_ERROR, Store(A_URL, A_ETAG, 0, "body"));
        EXPECT_TRUE(m_Log.Contains("ERROR:TLIB: Unable to remove cache file: " + path)) << m_Log.All();
        // A failed write must leave neither an entry nor a temporary file, or the URL would stay
        // blocked.
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));
        EXPECT_FALSE(Exists(m_Folder + "/temp0000"));

        // A file where the sub-folder belongs.
        const uint64_t other = Identifier("http://h/other", A_ETAG);
        const std::string other_path = DataPath(m_Folder, other);
        const std::string sub = other_path.substr(0, other_path.rfind('/'));
        // With a file in the place of the two-digit folder, the data file cannot be put under it.
        WriteAll(sub, "not a folder");
        m_Log.Clear();
        EXPECT_EQ(tnHttpCache::RESULT_IO_ERROR, Store("http://h/other", A_ETAG, 0, "body"));
        EXPECT_NE(0u, m_Log.Count("ERROR:TLIB: Unable to"));
        EXPECT_EQ(0u, tnHttpCache::GetEntryCount(m_Cache));

        // The index cannot be opened for writing.
        ASSERT_EQ(0, unlink(sub.c_str()));
        // The same URL can be stored once the obstacle is gone. It also gives Flush something to
        // write; with nothing changed, the index would not be opened at all.
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/other", A_ETAG, 0, "body"));
        ASSERT_EQ(0, mkdir(IndexPath().c_str(), 0755));
        m_Log.Clear();
        EXPECT_EQ(tnHttpCache::RESULT_IO_ERROR, tnHttpCache::Flush(m_Cache));
        EXPECT_TRUE(m_Log.Contains("ERROR:TLIB: Unable to open index file '" + IndexPath() + "'")) << m_Log.All();
        // Cleared away so that closing the cache in TearDown can write the index.
        ASSERT_EQ(0, rmdir(IndexPath().c_str()));
    }

    TEST_F(HttpCacheTest, FlushSkipsEntriesBeingWritten)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "done"));
        tnHttpCache::CacheCreator* creator = 0;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Begin(m_Cache, "http://h/pending", "\"p\"", 0, &creator));
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Add(m_Cache, creator, "part", 4));
        // An entry still being written is left out with a warning, and the flush as a whole
        // succeeds. Its body is incomplete and its data file does not exist yet.
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Flush(m_Cache));
        EXPECT_TRUE(m_Log.Contains("WARNING:TLIB: Invalid http cache state. Not yet flushed cache entry (etag: \"p\")."));
        EXPECT_EQ(24u + 2232u, ReadAll(IndexPath()).size());

        // Closing with a writer open keeps its temporary file and drops the entry.
        tnHttpCache::Close(m_Cache);
        m_Cache = 0;
        // Nothing added so far is lost from the temporary file, but no index record refers to it,
        // so the reopened cache knows only the finished entry.
        EXPECT_EQ("part", ReadAll(m_Folder + "/temp0000"));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        EXPECT_EQ(1u, tnHttpCache::GetEntryCount(m_Cache));
        EXPECT_EQ("done", Read(A_URL, A_ETAG));
    }

    TEST_F(HttpCacheTest, LongUrlsAreNotCached)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        std::string fits = "http://h/" + std::string(2123 - 9, 'a');
        std::string too_long = fits + "a";
        tnHttpCache::CacheCreator* creator = 0;
        EXPECT_EQ(tnHttpCache::RESULT_NOT_CACHEABLE, tnHttpCache::Begin(m_Cache, too_long.c_str(), A_ETAG, 0, &creator));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(fits.c_str(), A_ETAG, 0, "long"));
        // Reopening makes sure that a URL filling its field also survives the trip through the
        // index.
        Reopen();
        EXPECT_EQ("long", Read(fits.c_str(), A_ETAG));
    }

    TEST_F(HttpCacheTest, ReleaseWithoutReaderAsserts)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "body"));
        // No Get came before, so the read count is 0 and a Release would take it below zero. The
        // call runs in a child process, and the cache of this process is not affected.
        EXPECT_DEATH(tnHttpCache::Release(m_Cache, A_URL, A_ETAG, 0), "entry->m_ReadLockCount > 0");
    }

    // Writers replace versions of their own URLs while readers read them;
    // every body read whole must be one version's whole body.
    TEST_F(HttpCacheTest, ReadersAndWritersOnSeveralThreads)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        const int threads = 4;
        const int rounds = 100;
        std::vector<std::thread> workers;
        // Writers use the first half and readers the second. Each thread touches only its own
        // element, so no lock is needed, and the counters are read after the threads have been
        // joined.
        std::vector<int> bad(threads * 2, 0);
        std::vector<int> reads(threads, 0);
        // The number of writers still running; the readers use it to decide when to stop.
        std::atomic<int> writing(threads);
        for (int t = 0; t < threads; ++t)
        {
            // t is captured by value because the loop changes it while the threads run.
            workers.emplace_back([this, t, &bad, &writing]() {
                std::string url = "http://h/t" + std::to_string(t);
                for (int i = 0; i < rounds; ++i)
                {
                    std::string etag = "\"" + std::to_string(i) + "\"";
                    // The length and the letter both follow from the round, so the ETag alone
                    // tells which body belongs to it: round 27 writes 1027 times 'b'. A mixed or
                    // cut body fails the comparison.
                    std::string body(1000 + i, (char)('a' + i % 26));
                    tnHttpCache::CacheCreator* creator = 0;
                    tnHttpCache::Result r = tnHttpCache::Begin(m_Cache, url.c_str(), etag.c_str(), 0, &creator);
                    // A reader has the current version open. That is normal here, so the round is
                    // skipped and not counted as an error.
                    if (r == tnHttpCache::RESULT_LOCKED)
                        continue;
                    if (r != tnHttpCache::RESULT_OK)
                    {
                        bad[t]++;
                        continue;
                    }
                    tnHttpCache::Add(m_Cache, creator, body.data(), (uint32_t)body.size());
                    if (tnHttpCache::End(m_Cache, creator) != tnHttpCache::RESULT_OK)
                        bad[t]++;
                }
                writing--;
            });
            // Reads while the writer runs, and after it at least once.
            workers.emplace_back([this, t, &bad, &reads, &writing]() {
                std::string url = "http://h/t" + std::to_string(t);
                // Goes on while any writer runs or this thread has not read anything yet. after
                // grows only once the writers are done, so a reader that never succeeds gives up
                // after 1000 more tries and fails the check on reads below.
                for (int after = 0; after < 1000 && (writing > 0 || reads[t] == 0); after += writing == 0)
                {
                    char etag[64];
                    if (tnHttpCache::GetETag(m_Cache, url.c_str(), etag, sizeof(etag)) != tnHttpCache::RESULT_OK)
                        continue;
                    FILE* file = 0;
                    // The writer may have started another version since GetETag returned, so a
                    // lock or a missing entry is expected and the loop simply tries again.
                    if (tnHttpCache::Get(m_Cache, url.c_str(), etag, &file, 0) != tnHttpCache::RESULT_OK)
                        continue;
                    std::string data;
                    char buffer[4096];
                    size_t n;
                    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                        data.append(buffer, n);
                    // Skips the opening quote; atoi stops at the closing one.
                    int version = atoi(etag + 1);
                    if (data != std::string(1000 + version, (char)('a' + version % 26)))
                        bad[threads + t]++;
                    reads[t]++;
                    // The file is read to its end before the release, since from then on a writer
                    // may replace the version.
                    tnHttpCache::Release(m_Cache, url.c_str(), etag, file);
                }
            });
        }
        for (std::thread& w : workers)
            w.join();
        for (int t = 0; t < threads * 2; ++t)
            EXPECT_EQ(0, bad[t]) << t;
        for (int t = 0; t < threads; ++t)
            EXPECT_GT(reads[t], 0) << t;
        // However many versions were written, each URL keeps a single entry.
        EXPECT_EQ((uint32_t)threads, tnHttpCache::GetEntryCount(m_Cache));
        EXPECT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::Flush(m_Cache));
    }

    // Answers one request on 127.0.0.1 with a fixed response and records
    // the request's bytes (head and Content-Length body).
    class OneShotServer
    {
    public:
        // The port is left at 0, so the system picks a free one and getsockname reports it. The
        // socket listens before the constructor returns, which lets a client connect even if the
        // thread has not started serving. If bind or listen fails, Port stays 0 and there is no
        // thread.
        explicit OneShotServer(const std::string& answer) : m_Answer(answer)
        {
            m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a;
            memset(&a, 0, sizeof(a));
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(a);
            if (bind(m_Fd, (struct sockaddr*)&a, length) != 0 || listen(m_Fd, 4) != 0)
                return;
            getsockname(m_Fd, (struct sockaddr*)&a, &length);
            m_Port = ntohs(a.sin_port);
            m_Thread = std::thread([this] { Serve(); });
        }

        ~OneShotServer()
        {
            // The thread uses the socket, so it is joined before the socket is closed.
            if (m_Thread.joinable())
                m_Thread.join();
            close(m_Fd);
        }

        uint16_t Port() const { return m_Port; }

        // Waits until the one request has been served or has timed out. After the join nothing
        // writes to m_Request any more, so it can be read without a lock.
        std::string Request()
        {
            if (m_Thread.joinable())
                m_Thread.join();
            return m_Request;
        }

    private:
        void Serve()
        {
            struct pollfd entry = {m_Fd, POLLIN, 0};
            // The ten-second limits here and below let the thread end when a client never connects
            // or stops sending; without them the join would hang the test.
            if (poll(&entry, 1, 10000) != 1)
                return;
            int client = accept4(m_Fd, 0, 0, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // npos stands for a length not known yet and keeps the loop reading until the end of
            // the head has been found.
            size_t expected = std::string::npos;
            char buffer[4096];
            while (m_Request.size() < expected)
            {
                struct pollfd c = {client, POLLIN, 0};
                if (poll(&c, 1, 10000) != 1)
                    break;
                ssize_t n = recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    break;
                m_Request.append(buffer, (size_t)n);
                size_t end = m_Request.find("\r\n\r\n");
                if (end != std::string::npos && expected == std::string::npos)
                {
                    size_t at = m_Request.find("Content-Length: ");
                    // 16 is the length of "Content-Length: ". A match behind the blank line
                    // belongs to the body and is ignored, and when the header is missing npos is
                    // not below end, so the body counts as empty.
                    size_t body = at < end ? (size_t)atoi(m_Request.c_str() + at + 16) : 0;
                    // The 4 covers the blank line's own bytes, so the request is complete at head
                    // + 4 + body.
                    expected = end + 4 + body;
                }
            }
            // Without MSG_NOSIGNAL, a client that has already hung up would raise SIGPIPE and end
            // the whole test program.
            send(client, m_Answer.data(), m_Answer.size(), MSG_NOSIGNAL);
            close(client);
        }

        std::string m_Answer;
        std::string m_Request;
        int         m_Fd = -1;
        uint16_t    m_Port = 0;
        std::thread m_Thread;
    };

    // Builds a response whose Content-Length matches its body, and announces the close that
    // follows, since the server handles one request per connection.
    std::string Answer(const char* status_line, const std::string& body)
    {
        return std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    // The order in which the entries are posted is not fixed, so lines are compared as a set that
    // still counts duplicates.
    std::multiset<std::string> Lines(const std::string& text)
    {
        std::multiset<std::string> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.insert(line);
        return lines;
    }

    TEST_F(HttpCacheTest, VerifyEtagsPostsEntriesAndMarksAnsweredUrls)
    {
        // One entry last accessed two days ago, outside a one-day window.
        ASSERT_EQ(0, mkdir(m_Folder.c_str(), 0755));
        const uint64_t now = tnTime::GetTime();
        // No data file is written for this record. The entry is loaded all the same, because a
        // missing file is noticed only when the body is asked for.
        WriteAll(IndexPath(), Index(Record("http://h/stale", "\"s\"", now - 2 * DAY, 0, 0)));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(1u, tnHttpCache::GetEntryCount(m_Cache));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/one", "\"1\"", 0, "1"));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/two", "\"2\"", 0, "2"));
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store("http://h/three", "", 60, "3"));

        // The answer names the URLs in another order than they were stored, includes one that is
        // not cached, which must do no harm, and ends without a newline.
        OneShotServer server(Answer("HTTP/1.1 200 OK", "http://h/one\nhttp://h/three\nhttp://h/unknown\nhttp://h/two"));
        tnURI::Parts parts;
        tnURI::Parse(("http://127.0.0.1:" + std::to_string(server.Port())).c_str(), &parts);
        // The last argument is the window in seconds. Entries last accessed before it are not
        // posted, so the one from two days ago does not appear in the expected body.
        EXPECT_EQ(0, tnHttpCache::VerifyEtags(m_Cache, &parts, 24 * 60 * 60));

        // One line per entry: the URL, a space and the ETag. An entry without an ETag keeps the
        // space.
        const std::string body = "http://h/one \"1\"\nhttp://h/two \"2\"\nhttp://h/three \n";
        const std::string request = server.Request();
        const std::string head = "POST /__verify_etags__ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // Stops the test on a mismatch, because the substr below throws if the request is shorter
        // than the head.
        ASSERT_EQ(head, request.substr(0, std::min(request.size(), head.size())));
        EXPECT_EQ(Lines(body), Lines(request.substr(head.size())));

        // The last line of the answer has no newline, so it is not complete.
        struct Case
        {
            const char* url;
            uint32_t    verified;
        };
        const Case cases[] = {{"http://h/one", 1}, {"http://h/two", 0}, {"http://h/three", 1}, {"http://h/stale", 0}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.url);
            tnHttpCache::EntryInfo info;
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, c.url, &info));
            EXPECT_EQ(c.verified, info.m_Verified);
        }
    }

    TEST_F(HttpCacheTest, VerifyEtagsResults)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(A_URL, A_ETAG, 0, "body"));
        struct Case
        {
            const char* status_line;
            int         expected;
        };
        // 200 counts as success and 404 has a code of its own, while the other two statuses share
        // -1000.
        const Case cases[] = {
            {"HTTP/1.1 200 OK", 0},
            {"HTTP/1.1 404 Not Found", -3},
            {"HTTP/1.1 500 Internal Server Error", -1000},
            {"HTTP/1.1 403 Forbidden", -1000},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.status_line);
            // An answer line naming the entry is only honoured for 200.
            OneShotServer server(Answer(c.status_line, std::string(A_URL) + "\n"));
            tnURI::Parts parts;
            tnURI::Parse(("http://127.0.0.1:" + std::to_string(server.Port())).c_str(), &parts);
            // The 200 case sets the flag, so it is cleared each time; otherwise the later cases
            // would see it still set.
            tnHttpCache::SetVerified(m_Cache, A_URL, false);
            EXPECT_EQ(c.expected, tnHttpCache::VerifyEtags(m_Cache, &parts, 60));
            tnHttpCache::EntryInfo info;
            ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, A_URL, &info));
            EXPECT_EQ(c.expected == 0 ? 1u : 0u, info.m_Verified);
        }

        // A port that refuses: the request itself fails.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        // The socket is bound but never listens. That keeps the port from being given to another
        // program while connections to it are refused, so it has to stay open until the call below
        // is over.
        ASSERT_EQ(0, bind(fd, (struct sockaddr*)&a, length));
        getsockname(fd, (struct sockaddr*)&a, &length);
        tnURI::Parts parts;
        tnURI::Parse(("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str(), &parts);
        EXPECT_EQ(-1, tnHttpCache::VerifyEtags(m_Cache, &parts, 60));
        close(fd);
    }

    TEST_F(HttpCacheTest, VerifyEtagsCutsLongAnswerLines)
    {
        ASSERT_EQ(tnHttpCache::RESULT_OK, Open());
        const std::string url = "http://h/" + std::string(512 - 9, 'u');
        // Guards the arithmetic above: the URL must have exactly 512 characters for the cut to
        // fall right behind it.
        ASSERT_EQ(512u, url.size());
        ASSERT_EQ(tnHttpCache::RESULT_OK, Store(url.c_str(), A_ETAG, 0, "body"));

        // The three extra characters exceed the 512 kept of a line. What remains equals the stored
        // URL, so the entry is marked in spite of the cut.
        OneShotServer server(Answer("HTTP/1.1 200 OK", url + "xyz\n"));
        tnURI::Parts parts;
        tnURI::Parse(("http://127.0.0.1:" + std::to_string(server.Port())).c_str(), &parts);
        m_Log.Clear();
        EXPECT_EQ(0, tnHttpCache::VerifyEtags(m_Cache, &parts, 60));
        // One message for each dropped character, here x, y and z.
        EXPECT_EQ(3u, m_Log.Count("ERROR:TLIB: Http cache verification uri entry too long"));
        tnHttpCache::EntryInfo info;
        ASSERT_EQ(tnHttpCache::RESULT_OK, tnHttpCache::GetInfo(m_Cache, url.c_str(), &info));
        EXPECT_EQ(1u, info.m_Verified);
    }
}
