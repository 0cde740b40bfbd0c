// libFuzzer target over the archive index reader, from buffers and from files:
// every digest the index lists is looked up and its entry read back.
//
// Input: a 1-byte mode, a big-endian 16-bit index length, the index image,
// and the data bytes after it. Mode bit 0: the image stays in memory (else
// the container copies its tables); bits 1-6: the digest length asked for
// (0 means the index's own hash length).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resource/resource_archive.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }

    std::string g_IndexPath;
    std::string g_DataPath;

    void WriteFile(const std::string& path, const uint8_t* data, size_t size)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            abort();
        if (size > 0 && fwrite(data, 1, size, f) != size)
            abort();
        fclose(f);
    }

    // Looks up the first slots' digests and reads what is found.
    void Exercise(tnResource::HArchiveIndexContainer archive, const uint8_t* slots, uint32_t count, uint32_t digest_len)
    {
        tnResource::VerifyArchiveIndex(archive);
        tnResource::DebugPrintArchives(archive);
        for (uint32_t i = 0; i < count && i < 16; ++i)
        {
            const uint8_t* digest = slots + (size_t)i * tnResource::ARCHIVE_HASH_SLOT_SIZE;
            tnResource::HArchiveIndexContainer found = 0;
            tnResource::ArchiveEntry entry;
            if (tnResource::FindArchiveEntry(archive, digest, digest_len, &found, &entry) != tnResource::ARCHIVE_RESULT_OK)
                continue;
            // A found entry fits the data, so its size is bounded by the input.
            std::vector<uint8_t> buffer(entry.m_Size + 1);
            tnResource::ReadArchiveEntry(found, digest, digest_len, entry, buffer.data());
        }
        uint8_t missing[tnResource::ARCHIVE_HASH_SLOT_SIZE];
        memset(missing, 0x7f, sizeof(missing));
        tnResource::FindArchiveEntry(archive, missing, digest_len, 0, 0);
    }

    void SetCallbacks(tnResource::HArchiveIndexContainer archive)
    {
        archive->m_FindEntry = tnResource::BundleFindEntry;
        archive->m_Read = tnResource::BundleReadEntry;
        archive->m_Unload = tnResource::BundleUnloadArchive;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Lines are formatted (so their arguments are read) but go nowhere.
    tnLib::SetDebugEnabled(true);
    tnLog::SetCallback(DropLine, 0);
    char pattern[] = "/tmp/tn_fuzz_archive_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        abort();
    g_IndexPath = std::string(folder) + "/game.arci";
    g_DataPath = std::string(folder) + "/game.arcd";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    uint8_t mode = data[0];
    size_t index_size = ((size_t)data[1] << 8) | data[2];
    if (index_size > size - 3)
        index_size = size - 3;
    // Copies, so that reads past either part are caught.
    std::vector<uint8_t> index(data + 3, data + 3 + index_size);
    std::vector<uint8_t> bytes(data + 3 + index_size, data + size);
    uint32_t digest_len = (mode >> 1) & 0x3f;
    if (digest_len == 0 && index.size() >= 32)
        digest_len = tnResource::ReadBigEndian32(&index[28]);

    tnResource::Manifest manifest;
    if (tnResource::LoadArchiveFromBuffers(index.data(), (uint32_t)index.size(), (mode & 1) != 0, bytes.data(),
                                           (uint32_t)bytes.size(), true, &manifest) == tnResource::ARCHIVE_RESULT_OK)
    {
        tnResource::HArchiveIndexContainer archive = manifest.m_ArchiveIndex;
        SetCallbacks(archive);
        uint32_t count = tnResource::ReadBigEndian32(archive->m_Index->m_EntryCount);
        const uint8_t* slots = archive->m_IndexInMemory
                                   ? index.data() + tnResource::ReadBigEndian32(archive->m_Index->m_HashesOffset)
                                   : archive->m_FileIndex->m_Hashes;
        Exercise(archive, slots, count, digest_len);
        tnResource::UnloadArchives(archive);
    }

    WriteFile(g_IndexPath, index.data(), index.size());
    WriteFile(g_DataPath, bytes.data(), bytes.size());
    tnResource::HArchiveIndexContainer archive = 0;
    if (tnResource::LoadArchiveIndex(g_IndexPath.c_str(), g_DataPath.c_str(), &archive) == tnResource::ARCHIVE_RESULT_OK)
    {
        SetCallbacks(archive);
        Exercise(archive, archive->m_FileIndex->m_Hashes, tnResource::ReadBigEndian32(archive->m_Index->m_EntryCount),
                 digest_len);
        tnResource::UnloadArchives(archive);
    }
    return 0;
}
