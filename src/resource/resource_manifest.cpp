// The signed manifest: parsing and header checks, the signature check against
// "game.public.der", digest helpers, the shipped-resource check and the
// live-update folder of a project.
#include <stdlib.h>
#include <string.h>
#include "tdf/tdf.h"
#include "tlib/codec/crypt.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/core/path.h"
#include "tlib/sys.h"
#include "resource/resource_archive.h"

namespace tnResource
{
    static const char* PUBLIC_KEY_FILE = "game.public.der";
    // Bytes of the project identifier that name the live-update folder.
    static const uint32_t PROJECT_ID_FOLDER_BYTES = 20;

    // An empty bytes field has no data pointer; the loader wants one.
    static const void* NonNull(const void* bytes)
    {
        static const uint8_t EMPTY = 0;
        return bytes ? bytes : &EMPTY;
    }

    // Decodes in two steps: the outer ManifestFile carries the encoded ManifestData as a bytes
    // field, which is decoded in turn and has its header checked. On success the manifest holds
    // both messages, and they have to be freed later; on failure both pointers are null and the
    // loaded messages have been released.
    Result ParseManifestMessages(const void* buffer, uint32_t buffer_size, Manifest* manifest)
    {
        manifest->m_File = 0;
        manifest->m_Data = 0;

        tnResourceTDF::ManifestFile* file = 0;
        tnTDF::Result r = tnTDF::LoadMessage(NonNull(buffer), buffer_size, tnResourceTDF::ManifestFile::m_TDFDescriptor,
                                             (void**)&file, 0, 0);
        if (r != tnTDF::RESULT_OK)
        {
            if (file)
                tnTDF::FreeLoadedMessage(file);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to parse Manifest (%i)", (int)r);
            return RESULT_TDF_ERROR;
        }

        tnResourceTDF::ManifestData* data = 0;
        r = tnTDF::LoadMessage(NonNull(file->m_Data.m_Data), file->m_Data.m_ArrayCount,
                               tnResourceTDF::ManifestData::m_TDFDescriptor, (void**)&data, 0, 0);
        if (r != tnTDF::RESULT_OK)
        {
            if (data)
                tnTDF::FreeLoadedMessage(data);
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed to parse Manifest data (%i)", (int)r);
            tnTDF::FreeLoadedMessage(file);
            return RESULT_TDF_ERROR;
        }

        const tnResourceTDF::ManifestHeader& header = data->m_Header;
        Result result = RESULT_OK;
        // The magic number is compared first, because the version field means something only in a
        // manifest of this format.
        if ((uint32_t)header.m_MagicNumber != MANIFEST_MAGIC_NUMBER)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Manifest format mismatch (expected '%x', actual '%x')",
                         MANIFEST_MAGIC_NUMBER, (uint32_t)header.m_MagicNumber);
            result = RESULT_FORMAT_ERROR;
        }
        else if ((uint32_t)header.m_Version != MANIFEST_VERSION)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Manifest version mismatch (expected '%i', actual '%i')",
                         (int)MANIFEST_VERSION, (int)header.m_Version);
            result = RESULT_VERSION_MISMATCH;
        }
        if (result != RESULT_OK)
        {
            tnTDF::FreeLoadedMessage(data);
            tnTDF::FreeLoadedMessage(file);
            return result;
        }

        manifest->m_File = file;
        manifest->m_Data = data;
        return RESULT_OK;
    }

    // The lengths are compared first, so memcmp cannot read past the shorter digest: 20 computed
    // bytes against 32 expected end in RESULT_FORMAT_ERROR without a look at the bytes.
    Result CompareDigests(const char* computed, uint32_t computed_len, const char* expected, uint32_t expected_len)
    {
        if (computed_len != expected_len)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Length mismatch in hash comparison. Expected %u, got %u",
                         expected_len, computed_len);
            return RESULT_FORMAT_ERROR;
        }
        if (memcmp(computed, expected, computed_len) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Byte mismatch in decrypted manifest signature. Different keys used for signing?");
            return RESULT_FORMAT_ERROR;
        }
        return RESULT_OK;
    }

    // Recovers the signed digest by decrypting the manifest's signature with the public key from
    // folder, then has CompareDigests hold it against expected_digest. The caller computes that
    // digest beforehand, with the algorithm the signer used, or the comparison fails. An
    // unreadable key gives RESULT_IO_ERROR, a signature that cannot be decrypted
    // RESULT_INVALID_DATA, and a digest that differs RESULT_FORMAT_ERROR.
    Result VerifyManifestSignature(const char* folder, const Manifest* manifest, const void* expected_digest,
                                   uint32_t digest_len)
    {
        char key_path[tnPath::MAX_PATH_LENGTH];
        tnPath::Concat(folder, PUBLIC_KEY_FILE, key_path, sizeof(key_path));

        uint32_t key_size = 0;
        tnSys::Result sr = tnSys::GetFileSize(key_path, &key_size);
        if (sr != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Failed to get size of public key for manifest verification (%i) at path: %s", (int)sr, key_path);
            return RESULT_IO_ERROR;
        }

        // malloc(0) may return null, which the assert would take for lack of memory, so an empty
        // key file still gets one byte.
        uint8_t* key = (uint8_t*)malloc(key_size ? key_size : 1);
        TN_ASSERT(key);
        uint32_t read = 0;
        sr = tnSys::ReadFile(key_path, key, key_size, &read);
        if (sr != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Failed to load public key for manifest verification (%i) at path: %s", (int)sr, key_path);
            free(key);
            return RESULT_IO_ERROR;
        }
        if (read != key_size)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                         "Failed to load public key for manifest verification at path: %s, tried reading %d bytes, got %d bytes",
                         key_path, (int)key_size, (int)read);
            free(key);
            return RESULT_IO_ERROR;
        }

        // The factory drops the file message after mounting; nothing is left to check.
        if (!manifest->m_File)
        {
            free(key);
            return RESULT_INVALID_DATA;
        }

        uint8_t* decrypted = 0;
        uint32_t decrypted_len = 0;
        const tnTDF::RepeatedField<uint8_t>& signature = manifest->m_File->m_Signature;
        if (tnCrypt::PublicKeyDecrypt(key, key_size, signature.m_Data, signature.m_ArrayCount, &decrypted,
                                      &decrypted_len) != 0)
        {
            free(key);
            return RESULT_INVALID_DATA;
        }

        Result result = CompareDigests((const char*)decrypted, decrypted_len, (const char*)expected_digest, digest_len);
        free(decrypted);
        free(key);
        return result;
    }

    // Ties an algorithm to its digest length and hash function. m_Algorithm is a plain int32_t, so
    // that a raw value read from a manifest can be looked up without first becoming an enum.
    struct DigestAlgorithm
    {
        int32_t  m_Algorithm;
        // Must equal the number of bytes m_Hash writes, since digests are sized and looked up by
        // it.
        uint32_t m_Length;
        void   (*m_Hash)(const uint8_t* buf, uint32_t buflen, uint8_t* digest);
    };

    // DigestLength and ComputeDigest both go through this table, so a new algorithm needs one row
    // here. A buffer meant for any of them must hold the longest digest, 64 bytes for SHA-512.
    static const DigestAlgorithm DIGEST_ALGORITHMS[] =
    {
        { tnResourceTDF::HASH_MD5,    16, tnCrypt::HashMd5 },
        { tnResourceTDF::HASH_SHA1,   20, tnCrypt::HashSha1 },
        { tnResourceTDF::HASH_SHA256, 32, tnCrypt::HashSha256 },
        { tnResourceTDF::HASH_SHA512, 64, tnCrypt::HashSha512 },
    };

    static const DigestAlgorithm* FindDigestAlgorithm(int32_t algorithm)
    {
        for (const DigestAlgorithm& entry : DIGEST_ALGORITHMS)
        {
            if (entry.m_Algorithm == algorithm)
                return &entry;
        }
        return 0;
    }

    uint32_t HashLength(tnResourceTDF::HashAlgorithm algorithm)
    {
        return DigestLength(algorithm);
    }

    // A field loaded from a file can hold a number that is no enumerator, and reading that as an
    // enum may be undefined. Copying the bytes into an int32_t avoids this, and an unknown number
    // ends as length 0.
    uint32_t HashLengthOfField(const tnResourceTDF::HashAlgorithm& field)
    {
        int32_t value;
        memcpy(&value, &field, sizeof(value));
        return DigestLength(value);
    }

    uint32_t DigestLength(int32_t algorithm)
    {
        const DigestAlgorithm* entry = FindDigestAlgorithm(algorithm);
        return entry ? entry->m_Length : 0;
    }

    // digest needs room for DigestLength(algorithm) bytes. For an unknown algorithm nothing is
    // written and 0 is returned, so callers must test the result before using digest.
    uint32_t ComputeDigest(int32_t algorithm, const void* data, uint32_t size, uint8_t* digest)
    {
        const DigestAlgorithm* entry = FindDigestAlgorithm(algorithm);
        if (!entry)
            return 0;
        entry->m_Hash((const uint8_t*)data, size, digest);
        return entry->m_Length;
    }

    // The encoders only read through the records' non-const pointers.
    void InitManifestData(tnResourceTDF::ManifestData* data, tnResourceTDF::HashAlgorithm resource_hash,
                          tnResourceTDF::HashAlgorithm signature_hash, const void* project_identifier,
                          uint32_t identifier_size)
    {
        // Fields not set below, such as the resource list, start out empty. The identifier is
        // referenced, not copied, and has to stay alive until data has been encoded.
        memset(data, 0, sizeof(*data));
        data->m_Header.m_MagicNumber = (int32_t)MANIFEST_MAGIC_NUMBER;
        data->m_Header.m_Version = (int32_t)MANIFEST_VERSION;
        data->m_Header.m_ResourceHashAlgorithm = resource_hash;
        data->m_Header.m_SignatureHashAlgorithm = signature_hash;
        data->m_Header.m_SignatureSignAlgorithm = tnResourceTDF::SIGN_RSA;
        data->m_Header.m_ProjectIdentifier.m_Data.m_Data = (uint8_t*)project_identifier;
        data->m_Header.m_ProjectIdentifier.m_Data.m_ArrayCount = identifier_size;
    }

    // Fills an entry that borrows url, digest and dependants, so all three must outlive it. The
    // URL hash stored here is the key GetManifestEntryIndex searches by; for that lookup to work,
    // entries have to be in ascending order of m_UrlHash when the manifest is encoded.
    void InitResourceEntry(tnResourceTDF::ResourceEntry* entry, const char* url, const uint8_t* digest,
                           uint32_t digest_len, const uint32_t* dependants, uint32_t dependant_count, bool bundled)
    {
        memset(entry, 0, sizeof(*entry));
        entry->m_Url = url;
        entry->m_UrlHash = tnHashString64(url);
        entry->m_Hash.m_Data.m_Data = (uint8_t*)digest;
        entry->m_Hash.m_Data.m_ArrayCount = digest_len;
        entry->m_Dependants.m_Data = (uint32_t*)dependants;
        entry->m_Dependants.m_ArrayCount = dependant_count;
        entry->m_Flags = bundled ? tnResourceTDF::BUNDLED : tnResourceTDF::EXCLUDED;
    }

    // Counterpart of ParseManifestMessages for the outer message: data holds a ManifestData that
    // is already encoded. The local message borrows the arguments, so there is nothing to free
    // afterwards.
    bool EncodeManifestFile(const void* data, uint32_t data_size, const void* signature, uint32_t signature_size,
                            const void* archive_identifier, uint32_t identifier_size, tnArray<uint8_t>& out)
    {
        tnResourceTDF::ManifestFile file;
        memset(&file, 0, sizeof(file));
        file.m_Data.m_Data = (uint8_t*)data;
        file.m_Data.m_ArrayCount = data_size;
        file.m_Signature.m_Data = (uint8_t*)signature;
        file.m_Signature.m_ArrayCount = signature_size;
        file.m_ArchiveIdentifier.m_Data = (uint8_t*)archive_identifier;
        file.m_ArchiveIdentifier.m_ArrayCount = identifier_size;
        return tnTDF::SaveMessageToArray(&file, tnResourceTDF::ManifestFile::m_TDFDescriptor, out) == tnTDF::RESULT_OK;
    }

    // Writes two lowercase digits a byte and terminates out whenever it has room for at least the
    // terminator. Output that does not fit is cut, possibly in the middle of a byte: the bytes AB
    // CD with out_size 4 give "abc".
    void BytesToHexString(const void* bytes, uint32_t count, char* out, uint32_t out_size)
    {
        if (!out || out_size == 0)
            return;
        static const char DIGITS[] = "0123456789abcdef";
        const uint8_t* b = (const uint8_t*)bytes;
        uint32_t n = 0;
        for (uint32_t i = 0; i < count && n + 1 < out_size; ++i)
        {
            out[n++] = DIGITS[b[i] >> 4];
            if (n + 1 < out_size)
                out[n++] = DIGITS[b[i] & 15];
        }
        out[n] = 0;
    }

    // Looks up each entry flagged BUNDLED in the archive index by its digest and stops at the
    // first one not found. Returns 0 when all are found, -1 otherwise. A null archive or a
    // hash_len of 0, as for an unknown algorithm, fails on the first bundled entry but passes a
    // list without any.
    int VerifyResourcesBundled(HArchiveIndexContainer archive, const tnResourceTDF::ResourceEntry* entries,
                               uint32_t entry_count, uint32_t hash_len)
    {
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            const tnResourceTDF::ResourceEntry& entry = entries[i];
            if (entry.m_Flags != tnResourceTDF::BUNDLED)
                continue;
            const tnTDF::RepeatedField<uint8_t>& digest = entry.m_Hash.m_Data;
            // A digest shorter than its algorithm's length cannot be looked up.
            bool found = archive && hash_len > 0 && digest.m_ArrayCount >= hash_len &&
                         FindArchiveEntry(archive, digest.m_Data, hash_len, 0, 0) == ARCHIVE_RESULT_OK;
            if (!found)
            {
                char hex[ARCHIVE_HASH_SLOT_SIZE * 2 + 1];
                // The smaller count, as a digest that is too short would otherwise be read past
                // its end. With 16 bytes stored and 20 wanted, 32 hex digits are logged.
                uint32_t shown = digest.m_ArrayCount < hash_len ? digest.m_ArrayCount : hash_len;
                BytesToHexString(digest.m_Data, shown, hex, sizeof(hex));
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE",
                             "Resource '%s' (%s) is expected to be in the bundle was not found.\n"
                             "Resource was modified between publishing the bundle and publishing the manifest?",
                             entry.m_Url, hex);
                return -1;
            }
        }
        return 0;
    }

    // Takes the hash length from the manifest's own header, through HashLengthOfField because a
    // parsed header can hold an unknown algorithm. m_Data must be set, so the manifest has to be
    // parsed first.
    int VerifyResourcesBundled(HArchiveIndexContainer archive, const Manifest* manifest)
    {
        const tnResourceTDF::ManifestData* data = manifest->m_Data;
        return VerifyResourcesBundled(archive, data->m_Resources.m_Data, data->m_Resources.m_ArrayCount,
                                      HashLengthOfField(data->m_Header.m_ResourceHashAlgorithm));
    }

    // Names the folder after the first 20 bytes of the project identifier, written as 40 hex
    // digits. Identifiers that agree in those bytes share a folder, whatever follows.
    Result GetManifestSupportPath(const Manifest* manifest, char* out, uint32_t out_size)
    {
        const tnTDF::RepeatedField<uint8_t>& id = manifest->m_Data->m_Header.m_ProjectIdentifier.m_Data;
        char hex[PROJECT_ID_FOLDER_BYTES * 2 + 1];
        if (id.m_ArrayCount < PROJECT_ID_FOLDER_BYTES)
        {
            // Too short to name the folder: refused rather than read past the digest.
            BytesToHexString(id.m_Data, id.m_ArrayCount, hex, sizeof(hex));
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed get application support path for \"%s\", result = %i",
                         hex, (int)tnSys::RESULT_INVAL);
            return RESULT_IO_ERROR;
        }
        BytesToHexString(id.m_Data, PROJECT_ID_FOLDER_BYTES, hex, sizeof(hex));
        tnSys::Result r = tnSys::GetApplicationSupportPath(hex, out, out_size);
        if (r != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Failed get application support path for \"%s\", result = %i",
                         hex, (int)r);
            return RESULT_IO_ERROR;
        }
        return RESULT_OK;
    }

    // Binary search that needs m_Resources sorted by ascending m_UrlHash; in an unsorted list it
    // could miss an entry. Returns the index, or -1 if the hash is absent. With hashes 10, 20, 30,
    // 40 and 30 wanted, mid is 1, lo becomes 2, mid is 2, and 2 is returned. Among equal hashes,
    // the one mid meets first wins.
    int32_t GetManifestEntryIndex(const Manifest* manifest, uint64_t path_hash)
    {
        const tnTDF::RepeatedField<tnResourceTDF::ResourceEntry>& resources = manifest->m_Data->m_Resources;
        // Signed 64-bit bounds let hi drop to -1, both for an empty list and for a hash below the
        // first entry; an unsigned hi would wrap and the loop would read out of range.
        int64_t lo = 0;
        int64_t hi = (int64_t)resources.m_ArrayCount - 1;
        while (lo <= hi)
        {
            int64_t mid = lo + (hi - lo) / 2;
            uint64_t h = resources.m_Data[mid].m_UrlHash;
            if (path_hash < h)
                hi = mid - 1;
            else if (path_hash > h)
                lo = mid + 1;
            else
                return (int32_t)mid;
        }
        return -1;
    }
}
