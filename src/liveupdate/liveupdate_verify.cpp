// Checks applied before live update trusts downloaded data: resource digests,
// the engine version and signature of a manifest, and the manifest's
// references to the shipped archive.
#include <string.h>
#include "tlib/codec/crypt.h"
#include "tlib/diag/log.h"
#include "tlib/thread/mutex.h"
#include "tlib/sys.h"
#include "tlib/thread/time.h"
#include "liveupdate/liveupdate_private.h"

namespace tnLiveUpdate
{
    // Between tries for the factory's load mutex.
    static const uint32_t LOAD_MUTEX_POLL_INTERVAL = 100; // microseconds

    static const uint32_t ENGINE_VERSION_DIGEST_SIZE = 20; // SHA-1

    // The field comes from loaded data and can hold a number that is no enumerator, so its raw
    // bits are copied instead of being read as the enum. The number stays unchanged for
    // ComputeDigest to judge and LogUnsupported to print. The copy reads four bytes, so the enum
    // has to be that wide.
    int32_t AlgorithmValue(const tnResourceTDF::HashAlgorithm& field)
    {
        int32_t value;
        memcpy(&value, &field, sizeof(value));
        return value;
    }

    static void LogUnsupported(int32_t algorithm)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                     "The algorithm specified for manifest verification hashing is not supported (%i)", (int)algorithm);
    }

    // A length of zero from ComputeDigest is taken as an unsupported algorithm. The digest buffer
    // comes without a size; VerifyResource and VerifyManifest pass ARCHIVE_HASH_SLOT_SIZE bytes.
    static bool Digest(int32_t algorithm, const uint8_t* data, uint32_t size, uint8_t* digest, uint32_t* digest_len)
    {
        *digest_len = tnResource::ComputeDigest(algorithm, data, size, digest);
        return *digest_len != 0;
    }

    bool ResourceDigest(int32_t algorithm, const uint8_t* data, uint32_t size, uint8_t* digest, uint32_t* digest_len)
    {
        *digest_len = 0;
        if (!Digest(algorithm, data, size, digest, digest_len))
        {
            LogUnsupported(algorithm);
            return false;
        }
        return true;
    }

    // Stricter than ResourceDigest: MD5 is refused here before anything is hashed. A failure
    // leaves the length at zero, so leftover bytes can't be taken for a digest.
    bool SignatureDigest(int32_t algorithm, const uint8_t* data, uint32_t size, uint8_t* digest, uint32_t* digest_len)
    {
        *digest_len = 0;
        if (algorithm == tnResourceTDF::HASH_MD5 || !Digest(algorithm, data, size, digest, digest_len))
        {
            LogUnsupported(algorithm);
            *digest_len = 0;
            return false;
        }
        return true;
    }

    // INVALID_DATA becomes a bundled resource mismatch because VerifyManifestReferences passes
    // that value when the bundled check fails. A result without its own case ends as
    // RESULT_INVALID_RESOURCE.
    Result ResultFromResourceResult(tnResource::Result result)
    {
        switch (result)
        {
            case tnResource::RESULT_OK:                 return RESULT_OK;
            case tnResource::RESULT_SIGNATURE_MISMATCH: return RESULT_SIGNATURE_MISMATCH;
            case tnResource::RESULT_VERSION_MISMATCH:   return RESULT_VERSION_MISMATCH;
            case tnResource::RESULT_NOT_SUPPORTED:      return RESULT_SCHEME_MISMATCH;
            case tnResource::RESULT_INVALID_DATA:       return RESULT_BUNDLED_RESOURCE_MISMATCH;
            default:                                    return RESULT_INVALID_RESOURCE;
        }
    }

    // The expected digest is hex text, not raw bytes; for a zip entry it is the entry's name. The
    // manifest header picks the hash algorithm.
    Result VerifyResource(const tnResource::Manifest* manifest, const char* expected_digest,
                          uint32_t expected_digest_length, const uint8_t* data, uint64_t data_length)
    {
        // Hashing takes a 32-bit size. Without the upper bound, a length of 0x100000010 would be
        // cut to 0x10 by the cast below and just 16 bytes would be checked.
        if (!manifest || !manifest->m_Data || !data || !expected_digest || data_length > 0xFFFFFFFFu)
            return RESULT_INVALID_RESOURCE;

        uint8_t digest[tnResource::ARCHIVE_HASH_SLOT_SIZE];
        uint32_t digest_len = 0;
        if (!ResourceDigest(AlgorithmValue(manifest->m_Data->m_Header.m_ResourceHashAlgorithm), data,
                            (uint32_t)data_length, digest, &digest_len))
            return RESULT_INVALID_RESOURCE;

        // Two characters for each byte plus the terminator: a 20-byte digest becomes 40
        // characters, which is the digest_len * 2 given to the comparison.
        char hex[tnResource::ARCHIVE_HASH_SLOT_SIZE * 2 + 1];
        tnResource::BytesToHexString(digest, digest_len, hex, sizeof(hex));
        if (tnResource::CompareDigests(hex, digest_len * 2, expected_digest, expected_digest_length) !=
            tnResource::RESULT_OK)
            return RESULT_INVALID_RESOURCE;
        return RESULT_OK;
    }

    // The manifest holds SHA-1 digests of version strings, so the running version is hashed,
    // without its terminator, and looked up. An empty list supports no version.
    static bool SupportsEngineVersion(const tnResourceTDF::ManifestData* data, const char* version)
    {
        uint8_t digest[ENGINE_VERSION_DIGEST_SIZE];
        tnCrypt::HashSha1((const uint8_t*)version, (uint32_t)strlen(version), digest);
        const tnTDF::RepeatedField<tnResourceTDF::HashDigest>& versions = data->m_EngineVersions;
        for (uint32_t i = 0; i < versions.m_ArrayCount; ++i)
        {
            const tnTDF::RepeatedField<uint8_t>& d = versions.m_Data[i].m_Data;
            // The length is tested first because memcmp reads 20 bytes and would run past a
            // shorter stored digest.
            if (d.m_ArrayCount == ENGINE_VERSION_DIGEST_SIZE && memcmp(d.m_Data, digest, sizeof(digest)) == 0)
                return true;
        }
        return false;
    }

    // The engine version is checked before the signature, so a manifest that fails both reports
    // RESULT_ENGINE_VERSION_MISMATCH.
    Result VerifyManifest(const tnResource::Manifest* manifest)
    {
        if (!manifest || !manifest->m_Data)
            return RESULT_INVALID_RESOURCE;

        tnSys::EngineInfo info;
        tnSys::GetEngineInfo(&info);
        if (!SupportsEngineVersion(manifest->m_Data, info.m_Version))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                         "Loaded manifest does not support current engine version (%s)", info.m_Version);
            return RESULT_ENGINE_VERSION_MISMATCH;
        }

        // Every failure of the signature check is a signature mismatch: a
        // missing key, an RSA failure and different digest bytes alike.
        if (!manifest->m_File)
            return RESULT_SIGNATURE_MISMATCH;
        // The digest is taken over the data bytes kept in m_File, not over the parsed m_Data,
        // which here just names the algorithm.
        const tnTDF::RepeatedField<uint8_t>& signed_data = manifest->m_File->m_Data;
        uint8_t digest[tnResource::ARCHIVE_HASH_SLOT_SIZE];
        uint32_t digest_len = 0;
        if (!SignatureDigest(AlgorithmValue(manifest->m_Data->m_Header.m_SignatureHashAlgorithm),
                             signed_data.m_Data, signed_data.m_ArrayCount, digest, &digest_len))
            return RESULT_SIGNATURE_MISMATCH;
        if (tnResource::VerifyManifestSignature(g_LiveUpdate.m_BundleDir, manifest, digest, digest_len) !=
            tnResource::RESULT_OK)
            return RESULT_SIGNATURE_MISMATCH;
        return RESULT_OK;
    }

    // Returns with the mutex held, so the caller must unlock it. There is no timeout: the thread
    // sleeps between tries for as long as another holder keeps the mutex.
    void LockLoadMutex(tnMutex::Mutex mutex)
    {
        while (!tnMutex::TryLock(mutex))
            tnTime::Sleep(LOAD_MUTEX_POLL_INTERVAL);
    }

    Result VerifyManifestReferences(const tnResource::Manifest* manifest)
    {
        TN_ASSERT(g_LiveUpdate.m_ResourceFactory != 0);
        if (!manifest || !manifest->m_Data)
            return RESULT_INVALID_RESOURCE;

        // The factory's manifest and chain change only under the load mutex.
        tnMutex::Mutex mutex = tnResource::GetLoadMutex(g_LiveUpdate.m_ResourceFactory);
        LockLoadMutex(mutex);

        // This value stands if the factory has no manifest to compare with. Both outcomes reach
        // the single Unlock below, so a new early return in between would leave the mutex locked.
        Result result = RESULT_INVALID_RESOURCE;
        const tnResource::Manifest* current = tnResource::GetManifest(g_LiveUpdate.m_ResourceFactory);
        if (current)
        {
            int bundled = tnResource::VerifyResourcesBundled(current->m_ArchiveIndex, manifest);
            result = ResultFromResourceResult(bundled == 0 ? tnResource::RESULT_OK : tnResource::RESULT_INVALID_DATA);
        }
        tnMutex::Unlock(mutex);
        return result;
    }
}
