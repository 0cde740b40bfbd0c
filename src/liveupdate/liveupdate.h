// Live update: resources and zip archives of resources that a game downloads
// after installation, verified against the signed manifest, stored in the
// project's live-update folder by the "liveupdate" worker, installed between
// frames and mounted again at the next start.
#ifndef TN_LIVEUPDATE_LIVEUPDATE_H
#define TN_LIVEUPDATE_LIVEUPDATE_H

#include <stdint.h>
#include "resource/resource.h"
#include "resource/resource_archive.h"

namespace tnZip { struct Archive; }

namespace tnLiveUpdate
{
    enum Result
    {
        RESULT_OK                        = 0,
        RESULT_MISSING_DATA              = -2, // no manifest or no data handed in
        RESULT_INVALID_RESOURCE          = -3,
        RESULT_VERSION_MISMATCH          = -4,
        RESULT_ENGINE_VERSION_MISMATCH   = -5,
        RESULT_SIGNATURE_MISMATCH        = -6,
        RESULT_SCHEME_MISMATCH           = -7,
        RESULT_BUNDLED_RESOURCE_MISMATCH = -8,
        RESULT_FORMAT_ERROR              = -9,
        RESULT_NO_FOLDER                 = -10, // the live-update folder cannot be made
    };

    // What the live-update loader mounted at start-up (GetArchiveType).
    enum ArchiveType
    {
        ARCHIVE_TYPE_NONE  = -1,
        ARCHIVE_TYPE_INDEX = 0, // "liveupdate.arci" and "liveupdate.arcd"
        ARCHIVE_TYPE_ZIP   = 1, // a zip named by "liveupdate.ref"
    };

    // Runs on the main thread from Update.
    typedef void (*JobCallback)(bool ok, void* context);

    // Starts the worker; call once the factory (with the live-update loader)
    // exists. Finalize stops it before the factory goes: jobs that have not
    // run, or whose result was not installed yet, are dropped without a
    // callback.
    void Initialize(tnResource::HFactory factory);
    void Finalize();
    // Once per frame on the main thread: installs at most one finished job
    // (only when the factory's load mutex is free right now) and hands the
    // jobs queued since the last frame to the worker.
    void Update();

    // Queues the store of one resource blob into the manifest's live-update
    // archive; the expected digest is lowercase hexadecimal under the
    // manifest's resource hash algorithm. The texts and bytes must stay valid
    // until the callback has run. RESULT_MISSING_DATA for a null manifest or
    // payload, RESULT_INVALID_RESOURCE when the worker is not running.
    Result StoreResourceAsync(tnResource::Manifest* manifest, const char* expected_digest,
                              uint32_t expected_digest_length, const tnResource::ResourceBlob* blob,
                              JobCallback callback, void* context);
    // Queues the verification of a live-update zip and the store of a
    // reference to it; it is mounted at the next start.
    Result StoreArchiveAsync(const char* path, JobCallback callback, void* context);
    // Writes the manifest's manifest_file to "liveupdate.tmanifest" of its
    // live-update folder (through a ".tmp" twin and a rename).
    Result StoreManifest(tnResource::Manifest* manifest);
    Result ParseManifest(const void* bytes, uint32_t size, tnResource::Manifest* manifest);
    // The manifest that stores of this run go into, made on first use from
    // the factory's current manifest; null without one.
    tnResource::Manifest* GetCurrentManifest();
    int GetArchiveType();
    // The lowercase hexadecimal digests of the dependants of the resource
    // (by path hash) that no mounted archive holds, each once. *digests is a
    // malloc'd array of malloc'd texts (null for none); answers the count.
    uint32_t GetMissingResources(uint64_t path_hash, char*** digests);

    // Verification.
    Result VerifyResource(const tnResource::Manifest* manifest, const char* expected_digest,
                          uint32_t expected_digest_length, const uint8_t* data, uint64_t data_length);
    // The running engine's version must be listed, then the signature must
    // check against the bundle's "game.public.der".
    Result VerifyManifest(const tnResource::Manifest* manifest);
    // Every resource the manifest marks BUNDLED must be in the factory's
    // archives; polls the factory's load mutex to look.
    Result VerifyManifestReferences(const tnResource::Manifest* manifest);
    Result ResultFromResourceResult(tnResource::Result result);

    // Registers the live-update archive loader; after the bundle loader.
    void RegisterArchiveLoaders();

    // Zip archives. ReadZipEntry answers a 16-byte-aligned block the caller
    // frees with tnMemory::AlignedFree, or null (logged).
    void*  ReadZipEntry(tnZip::Archive* zip, const char* name, uint32_t* size);
    // Checks the zip's manifest and every resource entry; the manifest's
    // live-update folder goes to liveupdate_dir.
    Result VerifyZipArchive(const char* path, char* liveupdate_dir, uint32_t liveupdate_dir_size);
    // The worker's archive job: verify, then write "liveupdate.ref.tmp".
    Result StoreArchiveJob(const char* path);
}

#endif
