// libFuzzer target over the manifest parser with its signature check: the
// input is a manifest file; a parsed one is checked against the public key in
// $TN_FUZZ_KEY_FOLDER/game.public.der, looked up entry by entry and checked
// against a small archive of its own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resource/resource_archive.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"
#include "tlib/codec/crypt.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }

    const char* g_KeyFolder = "/nonexistent";

    // Two entries: the SHA-256 digests of "a" and "b", stored, one byte each.
    std::vector<uint8_t> g_Index;
    std::vector<uint8_t> g_Data = { 'a', 'b' };
    tnResource::Manifest g_ArchiveManifest;

    void BuildArchive()
    {
        const uint32_t count = 2;
        g_Index.assign(48 + count * 80, 0);
        tnResource::WriteBigEndian32(&g_Index[0], 4);
        tnResource::WriteBigEndian32(&g_Index[16], count);
        tnResource::WriteBigEndian32(&g_Index[20], 48 + count * 64);
        tnResource::WriteBigEndian32(&g_Index[24], 48);
        tnResource::WriteBigEndian32(&g_Index[28], 32);
        uint8_t digests[2][32];
        tnCrypt::HashSha256((const uint8_t*)"a", 1, digests[0]);
        tnCrypt::HashSha256((const uint8_t*)"b", 1, digests[1]);
        int first = memcmp(digests[0], digests[1], 32) < 0 ? 0 : 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t which = i == 0 ? (uint32_t)first : 1u - (uint32_t)first;
            memcpy(&g_Index[48 + i * 64], digests[which], 32);
            uint8_t* e = &g_Index[48 + count * 64 + i * 16];
            tnResource::WriteBigEndian32(e, which);
            tnResource::WriteBigEndian32(e + 4, 1);
            tnResource::WriteBigEndian32(e + 8, tnResource::ARCHIVE_STORED);
        }
        if (tnResource::LoadArchiveFromBuffers(g_Index.data(), (uint32_t)g_Index.size(), true, g_Data.data(),
                                               (uint32_t)g_Data.size(), true, &g_ArchiveManifest) != tnResource::ARCHIVE_RESULT_OK)
            abort();
        g_ArchiveManifest.m_ArchiveIndex->m_FindEntry = tnResource::BundleFindEntry;
        g_ArchiveManifest.m_ArchiveIndex->m_Read = tnResource::BundleReadEntry;
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Lines are formatted (so their arguments are read) but go nowhere.
    tnLib::SetDebugEnabled(true);
    tnLog::SetCallback(DropLine, 0);
    const char* folder = getenv("TN_FUZZ_KEY_FOLDER");
    if (folder)
        g_KeyFolder = folder;
    BuildArchive();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> bytes(data, data + size);
    tnResource::Manifest* manifest = 0;
    if (tnResource::ManifestFromBuffer(bytes.data(), (uint32_t)bytes.size(), &manifest) != 0)
        return 0;

    const tnResourceTDF::ManifestData* d = manifest->m_Data;
    uint32_t hash_len = tnResource::HashLengthOfField(d->m_Header.m_SignatureHashAlgorithm);
    uint8_t digest[64];
    tnCrypt::HashSha256(manifest->m_File->m_Data.m_Data, manifest->m_File->m_Data.m_ArrayCount, digest);
    tnResource::VerifyManifestSignature(g_KeyFolder, manifest, digest, hash_len <= 64 ? hash_len : 32);

    for (uint32_t i = 0; i < d->m_Resources.m_ArrayCount && i < 64; ++i)
        tnResource::GetManifestEntryIndex(manifest, d->m_Resources[i].m_UrlHash);
    tnResource::VerifyResourcesBundled(g_ArchiveManifest.m_ArchiveIndex, manifest);

    char hex[41];
    const tnTDF::RepeatedField<uint8_t>& id = d->m_Header.m_ProjectIdentifier.m_Data;
    tnResource::BytesToHexString(id.m_Data, id.m_ArrayCount < 20 ? id.m_ArrayCount : 20, hex, sizeof(hex));
    tnResource::DeleteManifest(manifest);
    return 0;
}
