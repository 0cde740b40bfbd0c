// State shared by the live-update files: the process-wide record with the job
// system, file names of the live-update folder, digests and the archive
// callbacks of live-update containers.
#ifndef TN_LIVEUPDATE_LIVEUPDATE_PRIVATE_H
#define TN_LIVEUPDATE_LIVEUPDATE_PRIVATE_H

#include <stdint.h>
#include <stdio.h>
#include <atomic>
#include <tnsdk/tlib/array.h>
#include "tlib/thread/condition_variable.h"
#include "tlib/thread/mutex.h"
#include "tlib/core/path.h"
#include "tlib/thread/thread.h"
#include "liveupdate/liveupdate.h"

namespace tnLiveUpdate
{
    extern const char* const LIVEUPDATE_INDEX_FILENAME;          // "liveupdate.arci"
    extern const char* const LIVEUPDATE_INDEX_TMP_FILENAME;      // "liveupdate.arci.tmp"
    extern const char* const LIVEUPDATE_INDEX_NEW_FILENAME;      // "liveupdate.arci.new": written, then renamed to ".tmp"
    extern const char* const LIVEUPDATE_DATA_FILENAME;           // "liveupdate.arcd"
    extern const char* const LIVEUPDATE_DATA_TMP_FILENAME;       // "liveupdate.arcd.tmp"
    extern const char* const LIVEUPDATE_MANIFEST_FILENAME;       // "liveupdate.tmanifest"
    extern const char* const LIVEUPDATE_MANIFEST_TMP_FILENAME;   // "liveupdate.tmanifest.tmp"
    extern const char* const LIVEUPDATE_ARCHIVE_FILENAME;        // "liveupdate.ref"
    extern const char* const LIVEUPDATE_ARCHIVE_TMP_FILENAME;    // "liveupdate.ref.tmp"
    extern const char* const LIVEUPDATE_BUNDLE_VER_FILENAME;     // "bundle.ver"
    extern const char* const LIVEUPDATE_ZIP_MANIFEST_NAME;       // "liveupdate.game.tmanifest"

    // A zip entry holds a blob: at most the largest resource plus its header.
    const uint32_t MAX_ZIP_ENTRY_SIZE = 0x40000000u + tnResource::RESOURCE_BLOB_HEADER_SIZE;

    struct AsyncJob
    {
        tnResource::ResourceBlob m_Resource;        // all null for an archive job
        tnResource::Manifest*    m_Manifest;
        uint32_t                 m_ExpectedResourceDigestLength;
        const char*              m_ExpectedResourceDigest;
        const char*              m_Path;            // the zip of an archive job
        void*                    m_CallbackData;
        uint8_t                  m_IsArchive : 1;
        JobCallback              m_Callback;
    };

    struct LiveUpdate
    {
        LiveUpdate();

        tnResource::HFactory    m_ResourceFactory;
        tnResource::Manifest*   m_LUManifest;
        int                     m_ArchiveType;
        // Recorded by the loader; holds the bundle's "game.public.der".
        char                    m_BundleDir[tnPath::MAX_PATH_LENGTH];

        // Main thread only.
        tnArray<AsyncJob>       m_PendingJobs;
        bool                    m_ThreadRunning;
        tnThread::Thread        m_Thread;

        // Guarded by m_Mutex: the worker's queue and the finished job.
        tnMutex::Mutex                          m_Mutex;
        tnConditionVariable::ConditionVariable m_Condition;
        tnArray<AsyncJob>       m_JobQueue;
        bool                    m_Active;
        // Also read without the mutex by Update's early return.
        std::atomic<bool>       m_JobDone;
        bool                    m_JobSucceeded;
        JobCallback             m_JobCallback;
        void*                   m_JobCallbackData;
        tnResource::Manifest*   m_JobManifest;     // null for archive jobs
        tnResource::ArchiveIndex* m_NewIndex;
        uint64_t                m_NewDataSize;     // bytes of the data file after the job's append

        // Worker only: the live-update data file is appended through a handle
        // of its own, never the readers' handle of the mounted archive.
        FILE*                   m_AppendFile;
        char                    m_AppendPath[tnPath::MAX_PATH_LENGTH];
    };

    extern LiveUpdate g_LiveUpdate;

    // dir joined with name; false when it does not fit.
    bool JoinPath(const char* dir, const char* name, char* out, uint32_t out_size);

    // Digests (up to 64 bytes). A resource digest takes MD5, SHA-1, SHA-256
    // and SHA-512, a signature digest the last three; any other algorithm is
    // logged and answers false.
    bool ResourceDigest(int32_t algorithm, const uint8_t* data, uint32_t size, uint8_t* digest, uint32_t* digest_len);
    bool SignatureDigest(int32_t algorithm, const uint8_t* data, uint32_t size, uint8_t* digest, uint32_t* digest_len);
    // Takes the factory's load mutex by polling: 100 microseconds between tries.
    void LockLoadMutex(tnMutex::Mutex mutex);
    // The value of an enum field as stored: a file may hold one the enum lacks.
    int32_t AlgorithmValue(const tnResourceTDF::HashAlgorithm& field);

    // A valid index of no entries with the template's header fields.
    tnResource::ArchiveIndex* NewEmptyIndex(const tnResource::ArchiveIndex* header_template, uint32_t hash_length);

    // Callbacks of live-update index containers: only entries carrying
    // ENTRY_FLAG_LIVEUPDATE are found.
    tnResource::ArchiveResult IndexFindEntry(tnResource::HArchiveIndexContainer archive, const uint8_t* digest,
                                             uint32_t digest_len, tnResource::ArchiveEntry* entry);
    tnResource::ArchiveResult IndexReadEntry(tnResource::HArchiveIndexContainer archive, const uint8_t* digest,
                                             uint32_t digest_len, const tnResource::ArchiveEntry* entry, void* buffer);
    tnResource::ArchiveResult IndexUnload(tnResource::HArchiveIndexContainer archive);
    // Callbacks of live-update zip containers (m_LoaderData is the open zip).
    tnResource::ArchiveResult ZipFindEntry(tnResource::HArchiveIndexContainer archive, const uint8_t* digest,
                                           uint32_t digest_len, tnResource::ArchiveEntry* entry);
    tnResource::ArchiveResult ZipReadEntry(tnResource::HArchiveIndexContainer archive, const uint8_t* digest,
                                           uint32_t digest_len, const tnResource::ArchiveEntry* entry, void* buffer);
    tnResource::ArchiveResult ZipUnload(tnResource::HArchiveIndexContainer archive);
    // The live-update index archive mounted at start-up in a chain, or null.
    tnResource::HArchiveIndexContainer FindMountedIndexArchive(tnResource::HArchiveIndexContainer chain);
}

#endif
