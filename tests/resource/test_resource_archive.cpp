/*
 * Checks that a resource factory serves the same bytes and resources from a packed archive as from
 * a plain source folder, and how built-in archives, archive keys and manifests change what it
 * serves. The fixture tests build a factory from a "file:" or "tmanif:" URI, load through Get or
 * Raw, and compare the results with source files on disk. The loader list, the archive key and the
 * record of mount calls are shared by the whole process, so SetUp and TearDown reset them around
 * each test. The archive key has to be set before the factory is created. Log output is captured
 * too, because several failures show only as an error line.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "resource/resource.h"
#include "resource/resource_archive.h"
#include "tlib/message.h"
#include "tlib/thread/mutex.h"
#include "common/thread_state.h"
#include "tn_test_builtins.h"
#include "resource/archive_test_util.h"

using namespace tnResourceTest;

namespace
{
    // The first seven are what loading main.collectionc creates. The font is not among them, so it
    // is compared only as raw bytes.
    const char* GAME_FILES[] = {
        "/main/main.collectionc", "/main/player.goc", "/main/level.goc", "/main/player.scriptc",
        "/main/level.scriptc", "/main/tiles.texturec", "/shared/util.luac", "/builtins/fonts/system_font.fontc",
    };

    // Covers the built-in font's material and shaders as well as the game's own types, so one list
    // serves every factory the fixture makes.
    const char* NODE_TYPES[] = { "collectionc", "goc", "scriptc", "luac", "texturec", "fontc", "materialc", "vpc", "fpc" };

    std::string GameUri()
    {
        return "tmanif:" + Fixture("game/game.tmanifest");
    }

    // The url starts with a slash and keeps its own "/builtins" part, so
    // "/builtins/shaders/font.vpc" maps to "<sources>/builtins/builtins/shaders/font.vpc".
    std::string BuiltinSource(const std::string& url)
    {
        return std::string(TN_ARCHIVE_SOURCES) + "/builtins" + url;
    }

    // What the loaders are asked to mount.
    struct MountCall
    {
        std::string m_ArchiveName;
        std::string m_BundleDir;
        std::string m_LiveUpdateDir;
    };
    // Global because a loader is registered as a plain function pointer and has no context
    // argument to carry it. Calls add up across factories until SetUp clears them.
    std::vector<MountCall> g_MountCalls;

    // Notes the arguments and then declines, so it never supplies an archive and the default
    // loader has to do the real mounting.
    tnResource::ArchiveResult RecordMount(const char* archive_name, const char* bundle_dir, const char* liveupdate_dir,
                                          const tnResource::Manifest*, tnResource::Manifest** out)
    {
        g_MountCalls.push_back({ archive_name, bundle_dir, liveupdate_dir });
        *out = 0;
        return tnResource::ARCHIVE_RESULT_NOT_FOUND;
    }

    class FactoryArchiveTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Must be null before the first Create, which begins by destroying whatever m_Factory
            // holds.
            m_Factory = 0;
            g_MountCalls.clear();
            // Clearing first leaves exactly two loaders whatever ran before: the default one and
            // the recorder.
            tnResource::ClearArchiveLoaders();
            tnResource::RegisterDefaultArchiveLoader();
            tnResource::ArchiveLoader recorder = { RecordMount, 0, 0, 0, 0 };
            tnResource::RegisterArchiveLoader(recorder);
        }

        void TearDown() override
        {
            // The factory goes before the loaders that mounted its archives. The key is restored
            // because it belongs to no factory and would otherwise carry over into the next test.
            Destroy();
            tnResource::ClearArchiveLoaders();
            tnResource::SetArchiveKey(tnResource::DEFAULT_ARCHIVE_KEY);
        }

        // Replaces any earlier factory, so a test can call it repeatedly. Node types are
        // registered per factory and must be added again each time, while the counts in m_Nodes
        // run on across calls.
        bool Create(const std::string& uri, const tnResource::FactoryParams& params = tnResource::FactoryParams())
        {
            Destroy();
            m_Factory = tnResource::CreateFactory(&params, uri.c_str());
            if (!m_Factory)
                return false;
            for (const char* type : NODE_TYPES)
                RegisterNodeType(m_Factory, &m_Nodes, type);
            return true;
        }

        void Destroy()
        {
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            m_Factory = 0;
        }

        // Checks the result code against the expected one and returns the bytes. GetRaw hands over
        // a malloc'ed buffer, which is copied and freed here. It creates no resource, so there is
        // nothing to Release.
        std::string Raw(const char* path, tnResource::Result expected = tnResource::RESULT_OK)
        {
            void* bytes = 0;
            uint32_t size = 0;
            EXPECT_EQ(expected, tnResource::GetRaw(m_Factory, path, &bytes, &size)) << path;
            std::string text((const char*)bytes, size);
            free(bytes);
            return text;
        }

        // Points at the arrays linked into the test program. A test may swap in its own buffers,
        // which then have to outlive the factory.
        tnResource::FactoryParams BuiltinParams()
        {
            tnResource::FactoryParams params;
            params.m_ArchiveIndex = tn_test_builtins_arci;
            params.m_ArchiveIndexSize = tn_test_builtins_arci_size;
            params.m_ArchiveData = tn_test_builtins_arcd;
            params.m_ArchiveDataSize = tn_test_builtins_arcd_size;
            params.m_ArchiveManifest = tn_test_builtins_tmanifest;
            params.m_ArchiveManifestSize = tn_test_builtins_tmanifest_size;
            return params;
        }

        // Constructed before SetUp and destroyed after TearDown, so the data home and the log
        // capture cover the factory's whole life.
        DataHome             m_Home;
        LogCapture           m_Log;
        NodeContext          m_Nodes;
        tnResource::HFactory m_Factory;
    };

    // The files and the resources a source yields for the test game.
    struct GameSnapshot
    {
        std::map<std::string, std::string> m_Files;
        // Number of create calls for each canonical path.
        std::map<std::string, int>         m_Creates;
    };
}

// The same game from its folder and from its archive. (A run of the whole
// engine on the archive waits for the engine's runner.)
TEST_F(FactoryArchiveTest, GameLoadsFromTheArchiveAsFromTheFolder)
{
    // Index 0, the folder, is the reference that index 1, the archive, is held to.
    const std::string uris[] = { "file:" + GameSourceFolder(), GameUri() };
    GameSnapshot snapshots[2];
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(uris[i]);
        // Counts from the folder pass would otherwise be added to those of the archive pass.
        m_Nodes.m_Creates.clear();
        ASSERT_TRUE(Create(uris[i]));
        void* collection = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/main.collectionc", &collection));
        snapshots[i].m_Creates = m_Nodes.m_Creates;
        for (const char* path : GAME_FILES)
            snapshots[i].m_Files[path] = Raw(path);
        // Canonical spelling, and a path the game does not have.
        void* again = 0;
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "//main///main.collectionc", &again));
        // The repeated slashes are folded before lookup, so the same instance comes back with one
        // more reference, which the next line gives up.
        EXPECT_EQ(collection, again);
        tnResource::Release(m_Factory, again);
        Raw("/main/missing.goc", tnResource::RESULT_RESOURCE_NOT_FOUND);
        tnResource::Release(m_Factory, collection);
        Destroy();
    }

    // The collection, its objects, scripts, module and texture were all made.
    EXPECT_EQ(7u, snapshots[1].m_Creates.size());
    // One creation means that scripts sharing the module get the same instance.
    EXPECT_EQ(1, snapshots[1].m_Creates["/shared/util.luac"]);
    EXPECT_EQ(snapshots[0].m_Creates, snapshots[1].m_Creates);
    for (const char* path : GAME_FILES)
    {
        SCOPED_TRACE(path);
        EXPECT_TRUE(snapshots[0].m_Files[path] == snapshots[1].m_Files[path]);
        EXPECT_EQ(ReadText(GameSourceFolder() + path), snapshots[1].m_Files[path]);
    }
    EXPECT_EQ(0u, m_Log.Count("ERROR"));
}

TEST_F(FactoryArchiveTest, MountsTheArchiveBesideTheManifest)
{
    ASSERT_TRUE(Create(GameUri()));
    ASSERT_EQ(1u, g_MountCalls.size());
    // The manifest path is cut at its last slash: "<dir>/game.tmanifest" gives the directory
    // "<dir>" and the name "/game", which keeps the slash and loses the extension.
    EXPECT_EQ("/game", g_MountCalls[0].m_ArchiveName);
    EXPECT_EQ(Fixture("game"), g_MountCalls[0].m_BundleDir);
    // SHA-1 of "demo", the project identifier, under the application-support root.
    std::string liveupdate = m_Home.Path() + "/89e495e7941cf9e40e6980d14a16bf023ccd4c91";
    EXPECT_EQ(liveupdate, g_MountCalls[0].m_LiveUpdateDir);
    struct stat st;
    EXPECT_EQ(0, stat(liveupdate.c_str(), &st));

    // Only manifest_data is held after the mount.
    tnResource::Manifest* manifest = tnResource::GetManifest(m_Factory);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(nullptr, manifest->m_File);
    ASSERT_NE(nullptr, manifest->m_Data);
    // One entry for each path in GAME_FILES, the font included.
    EXPECT_EQ(8u, manifest->m_Data->m_Resources.m_ArrayCount);
    ASSERT_NE(nullptr, manifest->m_ArchiveIndex);
    EXPECT_EQ(Fixture("game/game.arci"), std::string(manifest->m_ArchiveIndex->m_FileIndex->m_Path));
    EXPECT_EQ(nullptr, manifest->m_ArchiveIndex->m_Next);
    // No file message is left to check a signature against.
    std::vector<uint8_t> digest(32, 0);
    EXPECT_EQ(tnResource::RESULT_INVALID_DATA,
              tnResource::VerifyManifestSignature(Fixture("game").c_str(), manifest, digest.data(), 32));

}

TEST_F(FactoryArchiveTest, ManifestPathWithoutSlash)
{
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(Fixture("game").c_str()));
    // The relative path holds only while the working directory is the fixture folder, so reading
    // and destroying also happen before changing back. The result is asserted after that, so a
    // failed creation cannot leave later tests in the wrong directory.
    bool created = Create("tmanif:game.tmanifest");
    std::string script = created ? Raw("/main/player.scriptc") : "";
    Destroy();
    ASSERT_EQ(0, chdir(cwd));

    ASSERT_TRUE(created);
    ASSERT_EQ(1u, g_MountCalls.size());
    // With no slash to cut at, the directory is empty and the name has no leading slash.
    EXPECT_EQ("game", g_MountCalls[0].m_ArchiveName);
    EXPECT_EQ("", g_MountCalls[0].m_BundleDir);
    EXPECT_EQ(ReadText(GameSourceFolder() + "/main/player.scriptc"), script);
}

TEST_F(FactoryArchiveTest, ManifestSourceFailures)
{
    TempDir dir;
    ManifestCase manifest_case;
    // Three bytes instead of a full 20-byte SHA-1. They appear in the expected message as the hex
    // text "89e495".
    manifest_case.m_ProjectIdentifier = { 0x89, 0xe4, 0x95 };
    mkdir((dir.Path() + "/short").c_str(), 0755);
    WriteBytes(dir.Path() + "/short/game.tmanifest", ManifestFileBytes(ManifestDataBytes(manifest_case)));
    mkdir((dir.Path() + "/alone").c_str(), 0755);
    // A valid manifest with no index or data file beside it, so parsing succeeds and mounting is
    // the step that fails.
    WriteBytes(dir.Path() + "/alone/game.tmanifest", ReadBytes(Fixture("game/game.tmanifest")));

    struct Case
    {
        std::string m_Uri;
        std::string m_Line;
    };
    const Case cases[] = {
        { "tmanif:/nonexistent/game.tmanifest", "Unable to load bundled manifest: /nonexistent/game.tmanifest with result: -2." },
        { "tmanif:" + dir.Path() + "/short/game.tmanifest", "Failed get application support path for \"89e495\", result = -21" },
        { "tmanif:" + dir.Path() + "/alone/game.tmanifest",
          "Failed to create factory " + dir.Path() + "/alone/game.tmanifest with result 1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Uri);
        m_Log.Clear();
        EXPECT_FALSE(Create(c.m_Uri));
        EXPECT_TRUE(m_Log.Contains(ErrorLine(c.m_Line))) << m_Log.All();
    }
    // The log is cleared at the start of each round, so this line comes from the last case, where
    // no loader found an archive.
    EXPECT_TRUE(m_Log.Contains(ErrorLine("No archives found")));

    // The socket was given back each time.
    tnMessage::SocketId socket = 0;
    // A socket left registered by a failed creation would still be found under this name.
    tnMessage::GetSocket("@resource", &socket);
    EXPECT_FALSE(tnMessage::IsSocketValid(socket));
}

TEST_F(FactoryArchiveTest, BuiltinsComeFirstUntilReleased)
{
    // The built-in archive keeps the default key whatever the game's is.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::SetArchiveKey("GamesOwnKey"));
    ASSERT_TRUE(Create("file:" + GameSourceFolder(), BuiltinParams()));

    const char* font_path = "/builtins/fonts/system_font.fontc";
    void* font = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, font_path, &font));
    // Both sources have this path, and the built-in copy wins.
    EXPECT_EQ(ReadText(BuiltinSource(font_path)), Raw(font_path));
    // Its material and shaders exist only in the built-in archive.
    EXPECT_EQ(1, m_Nodes.Creates("/builtins/materials/font.materialc"));
    EXPECT_EQ(1, m_Nodes.Creates("/builtins/shaders/font.fpc"));
    EXPECT_EQ(ReadText(BuiltinSource("/builtins/shaders/font.vpc")), Raw("/builtins/shaders/font.vpc"));

    tnResource::ReleaseBuiltins(m_Factory);
    // A second release must do nothing.
    tnResource::ReleaseBuiltins(m_Factory);
    EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, font));
    // Giving up the archive touches only where bytes are read from. Resources already created from
    // it stay alive, and the next Get finds the font by path without reading again.
    EXPECT_EQ(0, m_Nodes.TotalDestroys());
    void* again = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, font_path, &again));
    EXPECT_EQ(font, again);
    tnResource::Release(m_Factory, again);
    // New reads go to the game's source.
    EXPECT_EQ(ReadText(GameSourceFolder() + font_path), Raw(font_path));
    Raw("/builtins/shaders/font.vpc", tnResource::RESULT_RESOURCE_NOT_FOUND);
    tnResource::Release(m_Factory, font);
    // The font, its material and its two shaders: the last reference to the font takes the other
    // three with it.
    EXPECT_EQ(4, m_Nodes.TotalDestroys());
    EXPECT_EQ(0u, m_Log.Count("ERROR"));
}

// A load queue thread reads built-in bytes under the load mutex: the archive
// is not taken away in the middle of such a read.
TEST_F(FactoryArchiveTest, ReleaseBuiltinsWaitsForAReadInProgress)
{
    ASSERT_TRUE(Create("file:" + GameSourceFolder(), BuiltinParams()));
    tnMutex::Mutex load_mutex = tnResource::GetLoadMutex(m_Factory);
    // This thread stands for the reader, in the middle of its read.
    tnMutex::Lock(load_mutex);
    std::atomic<pid_t> releaser_id(0);
    std::atomic<bool> released(false);
    std::thread releaser([&] {
        // Published before the call that may block, so the polling thread knows whose state to
        // query. Zero means the thread has not started yet.
        releaser_id = tnTest::ThreadId();
        tnResource::ReleaseBuiltins(m_Factory);
        released = true;
    });
    // The releaser either gets through (and the read lost its archive) or
    // blocks on the held mutex.
    bool settled = tnTest::PollUntil([&] {
        return released || (releaser_id != 0 && tnTest::IsThreadSleeping(releaser_id));
    });
    // EXPECT rather than ASSERT: an early return here would skip the unlock and join, and
    // destroying a joinable std::thread ends the process.
    EXPECT_TRUE(settled);
    EXPECT_FALSE(released);
    tnMutex::Unlock(load_mutex);
    releaser.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(ReadText(GameSourceFolder() + "/builtins/fonts/system_font.fontc"), Raw("/builtins/fonts/system_font.fontc"));
}

TEST_F(FactoryArchiveTest, BuiltinsBeforeTheGamesArchive)
{
    ASSERT_TRUE(Create(GameUri(), BuiltinParams()));
    EXPECT_EQ(ReadText(BuiltinSource("/builtins/fonts/system_font.fontc")), Raw("/builtins/fonts/system_font.fontc"));
    // The built-in archive does not have this path, so the lookup goes on to the game's archive.
    EXPECT_EQ(ReadText(GameSourceFolder() + "/main/tiles.texturec"), Raw("/main/tiles.texturec"));
    tnResource::ReleaseBuiltins(m_Factory);
    EXPECT_EQ(ReadText(GameSourceFolder() + "/builtins/fonts/system_font.fontc"), Raw("/builtins/fonts/system_font.fontc"));
}

TEST_F(FactoryArchiveTest, DamagedBuiltinsAreLeftOut)
{
    std::vector<uint8_t> garbage = { 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01 };
    std::vector<uint8_t> old_index(tn_test_builtins_arci, tn_test_builtins_arci + tn_test_builtins_arci_size);
    // Only this byte differs from the good index, so the version check alone can reject it.
    old_index[3] = 3;
    ManifestCase version3;
    version3.m_Version = 3;
    std::vector<uint8_t> old_manifest = ManifestFileBytes(ManifestDataBytes(version3));
    // The outer file message is well formed but its data field is empty, which gives a different
    // result code from bytes that do not parse at all.
    std::vector<uint8_t> empty_data = ManifestFileBytes({});

    struct Case
    {
        const char*                 m_Name;
        // Null here or in m_Index keeps the good built-in buffer, so each case damages a single
        // input.
        const std::vector<uint8_t>* m_Manifest;
        const std::vector<uint8_t>* m_Index;
        const char*                 m_Line;
    };
    const Case cases[] = {
        { "manifest of garbage", &garbage, 0, "Failed to load builtins manifest, result: 2" },
        { "manifest with empty data", &empty_data, 0, "Failed to load builtins manifest, result: 5" },
        { "manifest of version 3", &old_manifest, 0, "Failed to load builtins manifest, result: 4" },
        { "index of version 3", 0, &old_index, "Failed to mount the built-in archive, result: -1" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        m_Log.Clear();
        tnResource::FactoryParams params = BuiltinParams();
        if (c.m_Manifest)
        {
            params.m_ArchiveManifest = c.m_Manifest->data();
            params.m_ArchiveManifestSize = (uint32_t)c.m_Manifest->size();
        }
        if (c.m_Index)
        {
            params.m_ArchiveIndex = c.m_Index->data();
            params.m_ArchiveIndexSize = (uint32_t)c.m_Index->size();
        }
        // Damaged built-ins are logged but do not stop the factory from being created; the font
        // then comes from the game's folder.
        ASSERT_TRUE(Create("file:" + GameSourceFolder(), params));
        EXPECT_TRUE(m_Log.Contains(ErrorLine(c.m_Line))) << m_Log.All();
        EXPECT_EQ(ReadText(GameSourceFolder() + "/builtins/fonts/system_font.fontc"),
                  Raw("/builtins/fonts/system_font.fontc"));
        // Has to be harmless when no built-in archive was mounted.
        tnResource::ReleaseBuiltins(m_Factory);
        Destroy();
    }
}

TEST_F(FactoryArchiveTest, GamePackedWithItsOwnKey)
{
    TempDir dir;
    dir.Write("src/main/secret.scriptc", "enciphered with the game's key");
    // A long run of one byte compresses well, so this entry goes through both LZ4 and the cipher.
    dir.Write("src/main/big.texturec", std::string(20000, 'z'));
    Pack(dir.Path() + "/src", dir.Path() + "/game", { "--key", "Game0wnKey", "--mode", "lz4+xtea" });

    ASSERT_EQ(tnResource::RESULT_OK, tnResource::SetArchiveKey("Game0wnKey"));
    ASSERT_TRUE(Create("tmanif:" + dir.Path() + "/game.tmanifest", BuiltinParams()));
    EXPECT_EQ("enciphered with the game's key", Raw("/main/secret.scriptc"));
    EXPECT_EQ(std::string(20000, 'z'), Raw("/main/big.texturec"));
    // Readable although the game's key is set, because the built-in archive is deciphered with the
    // default key.
    EXPECT_EQ(ReadText(BuiltinSource("/builtins/shaders/font.fpc")), Raw("/builtins/shaders/font.fpc"));
    Destroy();

    // Read with another key the block does not decode: an I/O error, not bytes.
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::SetArchiveKey(tnResource::DEFAULT_ARCHIVE_KEY));
    ASSERT_TRUE(Create("tmanif:" + dir.Path() + "/game.tmanifest"));
    Raw("/main/big.texturec", tnResource::RESULT_IO_ERROR);
    // The log has not been cleared in this test, so this covers both the good reads and the failed
    // one.
    EXPECT_FALSE(m_Log.Contains("Game0wnKey"));
}

TEST_F(FactoryArchiveTest, SetManifestLinksTheNewArchiveInFront)
{
    TempDir dir;
    dir.Write("src/main/new.scriptc", "added later");
    Pack(dir.Path() + "/src", dir.Path() + "/update");
    ASSERT_TRUE(Create(GameUri()));
    tnResource::Manifest* old = tnResource::GetManifest(m_Factory);
    // Taken before the swap, after which the old manifest is no longer used here.
    tnResource::HArchiveIndexContainer old_head = old->m_ArchiveIndex;

    tnResource::Manifest* update = 0;
    ASSERT_EQ(0, tnResource::ManifestFromFile((dir.Path() + "/update.tmanifest").c_str(), &update));
    ASSERT_EQ(tnResource::ARCHIVE_RESULT_OK,
              tnResource::LoadArchiveIndex((dir.Path() + "/update.arci").c_str(), (dir.Path() + "/update.arcd").c_str(),
                                           &update->m_ArchiveIndex));
    // LoadArchiveIndex is called directly here, not through a loader, so the functions that find,
    // read and unload entries are attached by hand before the factory uses the container.
    update->m_ArchiveIndex->m_FindEntry = tnResource::BundleFindEntry;
    update->m_ArchiveIndex->m_Read = tnResource::BundleReadEntry;
    update->m_ArchiveIndex->m_Unload = tnResource::BundleUnloadArchive;

    tnResource::SetManifest(m_Factory, update);
    EXPECT_EQ(update, tnResource::GetManifest(m_Factory));
    EXPECT_EQ(old_head, update->m_ArchiveIndex->m_Next);
    EXPECT_EQ("added later", Raw("/main/new.scriptc"));
    // Paths come from the new manifest now; the old archive stays in the chain.
    Raw("/main/player.scriptc", tnResource::RESULT_RESOURCE_NOT_FOUND);
    // Setting the current manifest again must not link its archive to itself, which would turn the
    // chain into a loop.
    tnResource::SetManifest(m_Factory, update);
    EXPECT_EQ(old_head, update->m_ArchiveIndex->m_Next);
}

// A factory made from a folder has no manifest to replace, and SetManifest asserts on that.
// EXPECT_DEATH runs the call in a child process, so the parent's factory is unharmed and still has
// to be destroyed.
TEST(FactoryArchiveDeathTest, SetManifestNeedsAManifest)
{
    tnResource::FactoryParams params;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, "file:/tmp");
    ASSERT_NE(nullptr, factory);
    tnResource::Manifest manifest;
    EXPECT_DEATH(tnResource::SetManifest(factory, &manifest), "factory->m_Manifest");
    tnResource::DestroyFactory(factory);
}
