// libFuzzer target over what live update reads from downloads. The first
// byte picks the path, the rest is the input:
//   0: a zip handed to VerifyZipArchive (manifest, signature, references,
//      every resource entry), against a factory on a throwaway game;
//   1: a zip mounted as a live-update zip container: every entry named like
//      a digest is found and read (blob header, decipher, LZ4);
//   2: one resource blob inserted into a live-update index archive and read
//      back through it.
// With TN_FUZZ_WRITE_SEEDS=<folder> the target writes a seed corpus of
// valid inputs there and exits (the build makes its seeds so). The game (and so every signature) is the same in
// every process: packing and signing are deterministic.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "liveupdate/liveupdate.h"
#include "liveupdate/liveupdate_private.h"
#include "tlib/core/dstrings.h"
#include "tlib/tlib.h"
#include "tlib/codec/zip.h"
#include "liveupdate/liveupdate_game.h"

using namespace tnLiveUpdateTest;

namespace
{
    // Bytes a read may ask for.
    const uint32_t MAX_READ_SIZE = 64u << 20;

    // Held by pointer, so the object goes when Cleanup or the seed branch deletes it, not at some
    // point during static destruction. The game, the data home and the three paths below lie under
    // it.
    TempFolder*          g_Work = 0;
    // One path shared by VerifyZip and MountZip; a new input overwrites the last one.
    std::string          g_ZipPath;
    std::string          g_IndexPath;
    std::string          g_DataPath;
    // Stays 0 until LLVMFuzzerInitialize has built the game.
    tnResource::HFactory g_Factory = 0;

    // One bundled file and one live-update file per tnpack mode used here, so the seeds cover
    // plain, compressed and enciphered blobs. long_text is 40 lines of 20 characters with three
    // different endings, 800 bytes that shrink well under LZ4.
    std::vector<GameFile> Files()
    {
        std::string long_text;
        for (int i = 0; i < 40; ++i)
            long_text += "compressible line " + std::to_string(i % 3) + "\n";
        return {
            { "/main/bundled.textc", "bundled text", true, "", {} },
            { "/lu/stored.textc", "stored text", false, "stored", {} },
            { "/lu/lz4.textc", "lz4 " + long_text, false, "lz4", {} },
            { "/lu/xtea.textc", "enciphered text", false, "xtea", {} },
            { "/lu/both.textc", "both " + long_text, false, "lz4+xtea", {} },
        };
    }

    // Puts the mode byte in front of the bytes, as LLVMFuzzerTestOneInput expects it: the target
    // strips that byte again and takes it modulo 3, so modes 0, 1 and 2 lead back to VerifyZip,
    // MountZip and InsertBlob.
    void WriteSeed(const std::string& folder, const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> seed(1, mode);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        WriteFileBytes(folder + "/" + name, seed);
    }

    // Writes eight seeds from the game of Files(): two zips, each saved once for mode 0 and once
    // for mode 1, and four blobs for mode 2.
    void WriteSeeds(Game& game, const std::string& folder)
    {
        MakeFolders(folder);
        std::string error;
        const bool deflates[] = { false, true };
        for (bool deflate : deflates)
        {
            std::string zip = g_Work->Path() + "/seed.zip";
            // The name "folder/" ends in a slash, so MakeZip passes it on as a folder entry and
            // ignores the empty byte vector. It gives both zips an entry that is neither a
            // manifest nor a digest.
            if (!game.MakeZip(zip, game.LiveUpdateUrls(), deflate, { { "folder/", {} } }, &error))
            {
                fprintf(stderr, "fuzz: %s\n", error.c_str());
                exit(1);
            }
            std::vector<uint8_t> bytes = ReadFileBytes(zip);
            WriteSeed(folder, deflate ? "verify_deflated" : "verify_stored", 0, bytes);
            WriteSeed(folder, deflate ? "mount_deflated" : "mount_stored", 1, bytes);
        }
        // The seed is named after the last part of the url: "/lu/lz4.textc" becomes
        // "bloblz4.textc".
        for (const std::string& url : game.LiveUpdateUrls())
            WriteSeed(folder, "blob" + url.substr(url.rfind('/') + 1), 2, game.BlobOf(url).m_Bytes);
    }

    // Undoes the setup in reverse: live update was initialized with the factory, so it is
    // finalized while the factory still exists, and the folder goes last because the factory's
    // game lies in it.
    void Cleanup()
    {
        if (g_Factory)
        {
            tnLiveUpdate::Finalize();
            tnResource::DestroyFactory(g_Factory);
        }
        delete g_Work;
    }

    // The file is opened with "wb", which truncates it, so no tail of a longer earlier input
    // remains behind a shorter one.
    bool WriteInput(const std::string& path, const uint8_t* data, size_t size)
    {
        return WriteFileBytes(path, data, size);
    }

    // The result and the folder name are dropped, since a refused archive is a normal outcome for
    // a fuzz input. It relies on LLVMFuzzerInitialize having called tnLiveUpdate::Initialize.
    void VerifyZip(const uint8_t* data, size_t size)
    {
        if (!WriteInput(g_ZipPath, data, size))
            return;
        char folder[tnPath::MAX_PATH_LENGTH];
        tnLiveUpdate::VerifyZipArchive(g_ZipPath.c_str(), folder, sizeof(folder));
    }

    // Turns an entry name into digest bytes, two digits at a time: "0aff" gives 0x0a, 0xff and
    // length 2. The limit of 128 digits matches the caller's 64-byte buffer and has to change with
    // it. "folder/" has 7 characters and is refused as odd. On failure length is left alone, but
    // digest may be partly filled.
    bool ParseHex(const char* name, uint8_t* digest, uint32_t* length)
    {
        size_t n = strlen(name);
        if (n == 0 || n % 2 || n > 128)
            return false;
        for (size_t i = 0; i < n; i += 2)
        {
            unsigned value;
            if (sscanf(name + i, "%2x", &value) != 1)
                return false;
            digest[i / 2] = (uint8_t)value;
        }
        *length = (uint32_t)(n / 2);
        return true;
    }

    // Builds the archive container by hand around the opened zip, collects the names that parse as
    // digests, then finds and reads those entries through the live-update functions. Returns
    // before the container exists have nothing to release; after that, ZipUnload is the one
    // release call.
    void MountZip(const uint8_t* data, size_t size)
    {
        if (!WriteInput(g_ZipPath, data, size))
            return;
        tnZip::Archive* zip = 0;
        if (tnZip::Open(g_ZipPath.c_str(), &zip) != tnZip::RESULT_OK)
            return;
        tnResource::HArchiveIndexContainer archive = tnResource::NewArchiveIndexContainer();
        archive->m_FileIndex = tnResource::NewArchiveFileIndex();
        tnStrCopy(archive->m_FileIndex->m_Path, g_ZipPath.c_str(), sizeof(archive->m_FileIndex->m_Path));
        archive->m_Index = tnLiveUpdate::NewEmptyIndex(0, 32);
        archive->m_LoaderData = zip;

        // Names are copied out and their entries closed before the lookups start. Opening and
        // closing act on the zip handle itself, which the container shares through m_LoaderData,
        // so the two uses must not overlap.
        std::vector<std::vector<uint8_t>> digests;
        uint32_t count = tnZip::GetNumEntries(zip);
        // The cap of 64 counts collected digests, not entries, and bounds the reads one input can
        // cause. Entries that do not open or are not named in hexadecimal are passed over without
        // using it up.
        for (uint32_t i = 0; i < count && digests.size() < 64; ++i)
        {
            if (tnZip::OpenEntryByIndex(zip, i) != tnZip::RESULT_OK)
                continue;
            uint8_t digest[64];
            uint32_t length = 0;
            if (ParseHex(tnZip::GetEntryName(zip), digest, &length))
                digests.push_back(std::vector<uint8_t>(digest, digest + length));
            tnZip::CloseEntry(zip);
        }
        for (const std::vector<uint8_t>& digest : digests)
        {
            tnResource::ArchiveEntry entry;
            // m_Size is looked at after a successful find, when entry has been filled. It comes
            // from the input, so it is checked before it decides an allocation.
            if (tnLiveUpdate::ZipFindEntry(archive, digest.data(), (uint32_t)digest.size(), &entry) !=
                    tnResource::ARCHIVE_RESULT_OK ||
                entry.m_Size > MAX_READ_SIZE)
                continue;
            // The extra byte gives an empty resource a real buffer: size 0 still allocates one
            // byte.
            std::vector<uint8_t> buffer(entry.m_Size + 1);
            tnLiveUpdate::ZipReadEntry(archive, digest.data(), (uint32_t)digest.size(), &entry, buffer.data());
        }
        tnLiveUpdate::ZipUnload(archive);
    }

    // Stores the input as a resource and reads it back through the same container. The digest is
    // computed here from whatever payload arrived, so a mutated payload is still inserted and
    // looked up under a matching key.
    void InsertBlob(const uint8_t* data, size_t size)
    {
        tnResource::ResourceBlob blob;
        tnResource::MakeResourceBlob(data, size, &blob);
        if (!blob.m_Header)
            return;
        tnResource::HArchiveIndexContainer archive = tnResource::NewArchiveIndexContainer();
        archive->m_Index = tnLiveUpdate::NewEmptyIndex(0, 32);
        archive->m_IndexInMemory = 1;
        archive->m_IndexOwned = 1;
        archive->m_FileIndex = tnResource::NewArchiveFileIndex();
        // "w+b" empties the file left by the previous input and allows both the write of the
        // insert and the read that follows.
        archive->m_FileIndex->m_DataFile = fopen(g_DataPath.c_str(), "w+b");
        if (archive->m_FileIndex->m_DataFile)
        {
            uint8_t digest[32];
            tnCrypt::HashSha256(blob.m_Payload, (uint32_t)blob.m_PayloadSize, digest);
            tnResource::ArchiveIndex* image = 0;
            if (tnResource::InsertResource(archive, g_IndexPath.c_str(), digest, sizeof(digest), &blob, &image) ==
                tnResource::ARCHIVE_RESULT_OK)
            {
                // The insert hands the new index back in image. The lookup goes through the
                // container, so the container has to switch to that index first.
                tnResource::SetArchiveIndex(archive, image, true);
                tnResource::ArchiveEntry entry;
                if (tnLiveUpdate::IndexFindEntry(archive, digest, sizeof(digest), &entry) == tnResource::ARCHIVE_RESULT_OK &&
                    entry.m_Size <= MAX_READ_SIZE)
                {
                    std::vector<uint8_t> buffer(entry.m_Size + 1);
                    tnLiveUpdate::IndexReadEntry(archive, digest, sizeof(digest), &entry, buffer.data());
                }
            }
        }
        // Also reached when the data file did not open or the insert failed, so the container is
        // released on those paths too.
        tnLiveUpdate::IndexUnload(archive);
    }
}

// libFuzzer calls this once before the first input. The environment and engine version are set
// first, then the game is built, and the factory is created on that game.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_Work = new TempFolder("tn_fuzz_liveupdate");
    g_ZipPath = g_Work->Path() + "/input.zip";
    g_IndexPath = g_Work->Path() + "/liveupdate.arci.tmp";
    g_DataPath = g_Work->Path() + "/liveupdate.arcd";
    MakeFolders(g_Work->Path() + "/home");
    // Set before live update starts, so that its files land in the temporary folder instead of the
    // user's data home.
    setenv("XDG_DATA_HOME", (g_Work->Path() + "/home").c_str(), 1);
    tnLib::SetDebugEnabled(getenv("TN_FUZZ_LOG") != 0);
    SetEngineVersion();

    // A local is enough: the factory works from the files on disk, and Game has no destructor that
    // removes them.
    Game game;
    std::string error;
    if (!game.Build(g_Work->Path() + "/game", Files(), ManifestOptions(), &error))
    {
        fprintf(stderr, "fuzz: cannot build the game: %s\n", error.c_str());
        exit(1);
    }
    // Seeds need the built game but no factory. Cleanup is not registered yet at this point, so
    // the folder is deleted by hand before the exit.
    if (const char* seeds = getenv("TN_FUZZ_WRITE_SEEDS"))
    {
        WriteSeeds(game, seeds);
        delete g_Work;
        exit(0);
    }

    // The loaders are in place before CreateFactory, which is given the game's manifest uri and
    // has to open its archives.
    tnResource::ClearArchiveLoaders();
    tnResource::RegisterDefaultArchiveLoader();
    tnLiveUpdate::RegisterArchiveLoaders();
    tnResource::FactoryParams params;
    g_Factory = tnResource::CreateFactory(&params, game.Uri().c_str());
    if (!g_Factory)
    {
        fprintf(stderr, "fuzz: no factory\n");
        exit(1);
    }
    tnLiveUpdate::Initialize(g_Factory);
    // After the factory, so that it goes before the message bus's statics.
    atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Taking the remainder lets any byte value pick a path: 3 goes to VerifyZip and 5 to
    // InsertBlob. An input of one byte runs its path with size 0.
    switch (data[0] % 3)
    {
        case 0: VerifyZip(data + 1, size - 1); break;
        case 1: MountZip(data + 1, size - 1); break;
        default: InsertBlob(data + 1, size - 1); break;
    }
    return 0;
}
