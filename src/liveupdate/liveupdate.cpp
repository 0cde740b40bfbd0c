// The live-update worker and its jobs: resources are verified and appended
// to the project's live-update archive on the "liveupdate" thread, and the
// new index is installed by the main thread between frames; plus the
// synchronous manifest operations and the query of missing resources.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "tdf/tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/sys.h"
#include "liveupdate/liveupdate_private.h"

namespace tnLiveUpdate
{
    using namespace tnResource;

    const char* const LIVEUPDATE_INDEX_FILENAME        = "liveupdate.arci";
    const char* const LIVEUPDATE_INDEX_TMP_FILENAME    = "liveupdate.arci.tmp";
    const char* const LIVEUPDATE_INDEX_NEW_FILENAME    = "liveupdate.arci.new";
    const char* const LIVEUPDATE_DATA_FILENAME         = "liveupdate.arcd";
    const char* const LIVEUPDATE_DATA_TMP_FILENAME     = "liveupdate.arcd.tmp";
    const char* const LIVEUPDATE_MANIFEST_FILENAME     = "liveupdate.tmanifest";
    const char* const LIVEUPDATE_MANIFEST_TMP_FILENAME = "liveupdate.tmanifest.tmp";
    const char* const LIVEUPDATE_ARCHIVE_FILENAME      = "liveupdate.ref";
    const char* const LIVEUPDATE_ARCHIVE_TMP_FILENAME  = "liveupdate.ref.tmp";
    const char* const LIVEUPDATE_BUNDLE_VER_FILENAME   = "bundle.ver";
    const char* const LIVEUPDATE_ZIP_MANIFEST_NAME     = "liveupdate.game.tmanifest";

    // Both the starting capacity of the two job arrays and the spare room added whenever one of
    // them has to grow.
    static const uint32_t JOB_CAPACITY_STEP  = 32;
    static const uint32_t WORKER_STACK_SIZE  = 0x80000; // bytes

    static_assert(sizeof(AsyncJob) == 80, "a job is 80 bytes");

    // The job arrays and the m_Job and m_New fields pass between the main thread and the worker.
    // m_JobQueue and the result fields change hands under m_Mutex, m_PendingJobs stays on the
    // queueing side until Update moves it over, and m_AppendFile belongs to the worker until
    // StopWorker has joined it.
    LiveUpdate g_LiveUpdate;

    LiveUpdate::LiveUpdate()
    : m_ResourceFactory(0)
    , m_LUManifest(0)
    , m_ArchiveType(ARCHIVE_TYPE_NONE)
    , m_ThreadRunning(false)
    , m_Thread(0)
    , m_Mutex(0)
    , m_Condition(0)
    , m_Active(false)
    , m_JobDone(false)
    , m_JobSucceeded(false)
    , m_JobCallback(0)
    , m_JobCallbackData(0)
    , m_JobManifest(0)
    , m_NewIndex(0)
    , m_NewDataSize(0)
    , m_AppendFile(0)
    {
        // An empty m_AppendPath goes with a null m_AppendFile: no data file is open yet.
        m_BundleDir[0] = 0;
        m_AppendPath[0] = 0;
    }

    // Resource store (worker thread)

    static bool WriteEmptyIndex(const char* path, const ArchiveIndex* header_template)
    {
        // Writes a header with no entries, modelled on the given index, so that a first store has
        // a "liveupdate.arci" on disk beside its data file.
        ArchiveIndex* index = NewEmptyIndex(header_template, 0);
        FILE* f = fopen(path, "wb");
        bool ok = f && fwrite(index, 1, sizeof(ArchiveIndex), f) == sizeof(ArchiveIndex);
        // Buffered bytes may reach the disk only in fclose, so its failure counts as a failed
        // write. It stands left of the && so that the file is closed even after a short write.
        if (f)
            ok = fclose(f) == 0 && ok;
        free(index);
        return ok;
    }

    // Keeps one append handle open from job to job and changes it only when the path differs, as
    // it does when a manifest with another support folder is stored into. On failure both the
    // handle and the remembered path are empty, so the next job tries again.
    static bool OpenAppendFile(const char* path)
    {
        if (g_LiveUpdate.m_AppendFile && strcmp(g_LiveUpdate.m_AppendPath, path) == 0)
            return true;
        if (g_LiveUpdate.m_AppendFile)
            fclose(g_LiveUpdate.m_AppendFile);
        g_LiveUpdate.m_AppendPath[0] = 0;
        // Append mode creates a missing file, keeps what is there and puts each write at the end,
        // so data that existing index entries point to is not overwritten.
        g_LiveUpdate.m_AppendFile = fopen(path, "ab");
        if (!g_LiveUpdate.m_AppendFile)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to create liveupdate resource file");
            return false;
        }
        tnStrCopy(g_LiveUpdate.m_AppendPath, path, sizeof(g_LiveUpdate.m_AppendPath));
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Live Update archive: %s", path);
        return true;
    }

    // Verifies the blob, locates the manifest's live-update files, lets InsertResource append the
    // payload and build a new index, then renames that index into place. On success the caller
    // owns *out_image and *out_data_size is set; on failure the size is left untouched. The live
    // archive is not changed here: InstallJob does that on the main thread.
    static Result StoreResource(Manifest* manifest, const char* expected_digest, uint32_t expected_digest_length,
                                const ResourceBlob* blob, ArchiveIndex** out_image, uint64_t* out_data_size)
    {
        *out_image = 0;
        // Verification comes before any path or file is touched, so a rejected blob leaves the
        // folder and the data file as they were.
        Result result = VerifyResource(manifest, expected_digest, expected_digest_length, blob->m_Payload,
                                       blob->m_PayloadSize);
        if (result != RESULT_OK)
        {
            // The digest comes with a length and need not end in a zero, so it is copied into a
            // bounded buffer before it is logged. A longer text is cut to two characters per hash
            // byte, and a null one is logged as empty.
            char expected[ARCHIVE_HASH_SLOT_SIZE * 2 + 1];
            uint32_t shown = expected_digest_length < sizeof(expected) - 1 ? expected_digest_length : sizeof(expected) - 1;
            if (!expected_digest)
                shown = 0;
            if (shown > 0)
                memcpy(expected, expected_digest, shown);
            expected[shown] = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE",
                         "Verification failure for Liveupdate archive for resource: %s", expected);
            return result;
        }

        char dir[tnPath::MAX_PATH_LENGTH];
        // The qualifier matters: a plain RESULT_OK in this namespace is the live-update enum,
        // while this function answers with the resource system's.
        if (GetManifestSupportPath(manifest, dir, sizeof(dir)) != tnResource::RESULT_OK)
            return RESULT_NO_FOLDER;
        // The new index is built from tables that lie behind the header in memory.
        // GetCurrentManifest prepares its archive that way; one whose tables sit in the file index
        // is refused.
        HArchiveIndexContainer archive = manifest->m_ArchiveIndex;
        if (!archive || !archive->m_Index || !archive->m_IndexInMemory)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "The manifest has no live update archive");
            return RESULT_INVALID_RESOURCE;
        }

        char index_path[tnPath::MAX_PATH_LENGTH];
        char index_tmp_path[tnPath::MAX_PATH_LENGTH];
        char index_new_path[tnPath::MAX_PATH_LENGTH];
        char data_path[tnPath::MAX_PATH_LENGTH];
        if (!JoinPath(dir, LIVEUPDATE_INDEX_FILENAME, index_path, sizeof(index_path)) ||
            !JoinPath(dir, LIVEUPDATE_INDEX_TMP_FILENAME, index_tmp_path, sizeof(index_tmp_path)) ||
            !JoinPath(dir, LIVEUPDATE_INDEX_NEW_FILENAME, index_new_path, sizeof(index_new_path)) ||
            !JoinPath(dir, LIVEUPDATE_DATA_FILENAME, data_path, sizeof(data_path)))
            return RESULT_NO_FOLDER;
        if (!tnSys::Exists(index_path) && !WriteEmptyIndex(index_path, archive->m_Index))
            return RESULT_INVALID_RESOURCE;
        if (!OpenAppendFile(data_path))
            return RESULT_INVALID_RESOURCE;

        // The index is keyed by the binary hash, so it is computed from the payload here instead
        // of being parsed back from the expected hexadecimal text.
        uint8_t digest[ARCHIVE_HASH_SLOT_SIZE];
        uint32_t digest_len = 0;
        if (!ResourceDigest(AlgorithmValue(manifest->m_Data->m_Header.m_ResourceHashAlgorithm), blob->m_Payload,
                            (uint32_t)blob->m_PayloadSize, digest, &digest_len))
            return RESULT_INVALID_RESOURCE;
        // "liveupdate.arci.tmp" keeps the previous stores until the new index
        // is whole: a failed or cut-off write leaves it as it was. The files
        // are not synced per store (a store is one of many, and the start-up
        // check drops an index that came out damaged).
        if (InsertResource(archive, index_new_path, digest, digest_len, blob, out_image, g_LiveUpdate.m_AppendFile) !=
            ARCHIVE_RESULT_OK)
        {
            // InsertResource may fail before or after it has created the file, hence the check
            // before deleting.
            if (tnSys::Exists(index_new_path))
                tnSys::DeleteFile(index_new_path);
            return RESULT_INVALID_RESOURCE;
        }
        // The target is the first argument and the source the second, the reverse of the C rename
        // function.
        if (tnSys::RenameFileNoSync(index_tmp_path, index_new_path) != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to rename '%s' to '%s' (%i).", index_new_path,
                         index_tmp_path, errno);
            // The image would list a store that the index on disk does not have. It is dropped and
            // nulled, so Worker passes on no index along with the failure.
            free(*out_image);
            *out_image = 0;
            tnSys::DeleteFile(index_new_path);
            return RESULT_INVALID_RESOURCE;
        }
        // The position after the append is the new size of the data file. If it cannot be read,
        // the zero stays, and InstallJob ignores it because it takes only a larger size.
        uint64_t end = 0;
        tnSys::GetFilePosition(g_LiveUpdate.m_AppendFile, &end);
        *out_data_size = end;
        return RESULT_OK;
    }

    // Worker

    static void Worker(void*)
    {
        // The mutex is held all through the loop except inside the wait and while a job runs. The
        // wait sits in a loop of its own because a condition variable can wake without cause, and
        // because a signal may come while there is still nothing to run.
        tnMutex::Lock(g_LiveUpdate.m_Mutex);
        while (true)
        {
            // A finished job waits here until the main thread has taken it.
            while (g_LiveUpdate.m_Active && (g_LiveUpdate.m_JobQueue.Empty() || g_LiveUpdate.m_JobDone))
                tnConditionVariable::Wait(g_LiveUpdate.m_Condition, g_LiveUpdate.m_Mutex);
            if (!g_LiveUpdate.m_Active)
                break;
            // The most recently handed over job runs first.
            AsyncJob job = g_LiveUpdate.m_JobQueue.Back();
            // The job was copied out by value first, since the main thread may grow or refill the
            // queue while it runs. With A, B and C handed over in one frame, the order of running
            // is C, B, A.
            g_LiveUpdate.m_JobQueue.Pop();
            // Storing takes file work of unknown length. With the mutex held, Update would stall
            // the frame until the job was over.
            tnMutex::Unlock(g_LiveUpdate.m_Mutex);

            // The starting value is the answer for a job that is neither an archive nor a blob
            // with a header: it does no work and its callback gets false.
            Result result = RESULT_INVALID_RESOURCE;
            Manifest* manifest = 0;
            ArchiveIndex* image = 0;
            uint64_t data_size = 0;
            // An archive job leaves manifest and image null, which tells Update that there is
            // nothing to install and only a callback to run.
            if (job.m_IsArchive)
                result = StoreArchiveJob(job.m_Path);
            else if (job.m_Resource.m_Header)
            {
                result = StoreResource(job.m_Manifest, job.m_ExpectedResourceDigest, job.m_ExpectedResourceDigestLength,
                                       &job.m_Resource, &image, &data_size);
                manifest = job.m_Manifest;
            }

            // The whole result is published under one lock, so Update cannot see m_JobDone with
            // fields of an earlier job. There is a single result slot, which is why the next job
            // must wait until Update has cleared the flag.
            tnMutex::Lock(g_LiveUpdate.m_Mutex);
            g_LiveUpdate.m_JobCallback = job.m_Callback;
            g_LiveUpdate.m_JobCallbackData = job.m_CallbackData;
            g_LiveUpdate.m_JobManifest = manifest;
            g_LiveUpdate.m_JobSucceeded = result == RESULT_OK;
            g_LiveUpdate.m_NewIndex = image;
            g_LiveUpdate.m_NewDataSize = data_size;
            g_LiveUpdate.m_JobDone = true;
        }
        // The break above leaves the loop with the mutex held, so it is released here for
        // StopWorker, which deletes it after the join.
        tnMutex::Unlock(g_LiveUpdate.m_Mutex);
    }

    // A second call while the worker runs only changes the factory and forgets the run's manifest;
    // the thread, the mutex and the queued jobs stay.
    void Initialize(HFactory factory)
    {
        g_LiveUpdate.m_ResourceFactory = factory;
        g_LiveUpdate.m_LUManifest = 0;
        if (g_LiveUpdate.m_ThreadRunning)
            return;
        g_LiveUpdate.m_PendingJobs.SetCapacity(JOB_CAPACITY_STEP);
        g_LiveUpdate.m_JobQueue.SetCapacity(JOB_CAPACITY_STEP);
        g_LiveUpdate.m_Mutex = tnMutex::New();
        g_LiveUpdate.m_Condition = tnConditionVariable::New();
        g_LiveUpdate.m_JobDone = false;
        g_LiveUpdate.m_NewIndex = 0;
        // Must be set before the thread starts: a worker that finds m_Active false leaves its loop
        // at once. The mutex and the condition have to exist by then for the same reason, as
        // Worker uses them straight away.
        g_LiveUpdate.m_Active = true;
        g_LiveUpdate.m_Thread = tnThread::New(Worker, WORKER_STACK_SIZE, 0, "liveupdate");
        g_LiveUpdate.m_ThreadRunning = true;
    }

    // Stops the thread and then takes its state apart. It does nothing when no worker runs, so
    // Finalize can be called without Initialize.
    static void StopWorker()
    {
        if (!g_LiveUpdate.m_ThreadRunning)
            return;
        tnMutex::Lock(g_LiveUpdate.m_Mutex);
        // Changed under the mutex so that the worker cannot miss it between testing m_Active and
        // going to sleep.
        g_LiveUpdate.m_Active = false;
        g_LiveUpdate.m_PendingJobs.SetSize(0);
        g_LiveUpdate.m_JobQueue.SetSize(0);
        tnConditionVariable::Broadcast(g_LiveUpdate.m_Condition);
        tnMutex::Unlock(g_LiveUpdate.m_Mutex);
        // A job already running is not cut off: the join waits for it. The mutex is released
        // before this, since the worker needs it to publish its result and the join would
        // otherwise never return.
        tnThread::Join(g_LiveUpdate.m_Thread);
        tnConditionVariable::Delete(g_LiveUpdate.m_Condition);
        tnMutex::Delete(g_LiveUpdate.m_Mutex);
        g_LiveUpdate.m_Condition = 0;
        g_LiveUpdate.m_Mutex = 0;
        g_LiveUpdate.m_Thread = 0;
        g_LiveUpdate.m_ThreadRunning = false;

        // A result that was never installed is dropped with its job.
        free(g_LiveUpdate.m_NewIndex);
        g_LiveUpdate.m_NewIndex = 0;
        g_LiveUpdate.m_JobDone = false;
        g_LiveUpdate.m_PendingJobs.SetCapacity(0);
        g_LiveUpdate.m_JobQueue.SetCapacity(0);
        // With the thread joined, nobody appends any more. Closing writes out what the stream
        // still buffers.
        if (g_LiveUpdate.m_AppendFile)
            fclose(g_LiveUpdate.m_AppendFile);
        g_LiveUpdate.m_AppendFile = 0;
        g_LiveUpdate.m_AppendPath[0] = 0;
    }

    void Finalize()
    {
        // The worker may be storing into m_LUManifest: it stops first.
        StopWorker();
        // Once InstallJob has passed m_LUManifest to SetManifest, the factory holds it and it must
        // not be deleted here. Only a manifest that no successful store has installed is still
        // owned by this module.
        Manifest* manifest = g_LiveUpdate.m_LUManifest;
        HFactory factory = g_LiveUpdate.m_ResourceFactory;
        if (factory && manifest && GetManifest(factory) != manifest)
        {
            // Never installed, so its archive is in no chain.
            if (manifest->m_ArchiveIndex)
                UnloadArchives(manifest->m_ArchiveIndex);
            // The archive was unloaded separately just above, so DeleteManifest must not find it
            // in the record.
            manifest->m_ArchiveIndex = 0;
            DeleteManifest(manifest);
        }
        g_LiveUpdate.m_LUManifest = 0;
        g_LiveUpdate.m_ResourceFactory = 0;
        // The next engine's loader tells again; without one there is none.
        g_LiveUpdate.m_ArchiveType = ARCHIVE_TYPE_NONE;
    }

    // Adds the job to the main thread's own list, which the worker does not read, so no lock is
    // taken. The job reaches the worker with the next Update. False means that the job was not
    // accepted and its callback will not run.
    static bool QueueJob(const AsyncJob& job)
    {
        if (!g_LiveUpdate.m_ThreadRunning || !g_LiveUpdate.m_Active)
            return false;
        tnArray<AsyncJob>& pending = g_LiveUpdate.m_PendingJobs;
        // The first 32 jobs fit the capacity set in Initialize; the 33rd raises it to 64.
        if (pending.Full())
            pending.OffsetCapacity(JOB_CAPACITY_STEP);
        pending.Push(job);
        return true;
    }

    // Main thread, with the job mutex and the factory's load mutex held.
    static void InstallJob()
    {
        HFactory factory = g_LiveUpdate.m_ResourceFactory;
        Manifest* manifest = g_LiveUpdate.m_JobManifest;
        ArchiveIndex* image = g_LiveUpdate.m_NewIndex;
        // The image now belongs to this function. Clearing the field keeps the free in Update from
        // releasing an index that the archive has taken over.
        g_LiveUpdate.m_NewIndex = 0;
        if (!factory || !GetManifest(factory) || !manifest->m_ArchiveIndex || !image)
        {
            // The store itself worked, but there is nothing to install it into. The flag is turned
            // around so that the callback reports what the running game can use.
            free(image);
            g_LiveUpdate.m_JobSucceeded = false;
            return;
        }
        // SetManifest frees a replaced record.
        if (GetManifest(factory) == g_LiveUpdate.m_LUManifest && manifest != g_LiveUpdate.m_LUManifest)
            g_LiveUpdate.m_LUManifest = 0;
        // The first successful store makes the run's manifest the factory's current one; later
        // stores pass the same manifest again and change only its index.
        SetManifest(factory, manifest);
        HArchiveIndexContainer archive = manifest->m_ArchiveIndex;
        SetArchiveIndex(archive, image, true);

        // The new index may point past the end of the data file as it was when the archive was
        // made, so the reading side has to be brought up to date with it.
        ArchiveFileIndex* file_index = archive->m_FileIndex;
        if (file_index)
        {
            // GetCurrentManifest carries on when it cannot open the data file. The worker's append
            // has created the file since, so opening it is tried again here.
            if (!file_index->m_DataFile && file_index->m_Path[0])
            {
                file_index->m_DataFile = fopen(file_index->m_Path, "rb");
                tnSys::FileInfo info;
                if (file_index->m_DataFile && tnSys::GetOpenFileInfo(file_index->m_DataFile, &info) == tnSys::RESULT_OK)
                    file_index->m_DataFileSize = info.m_Size;
            }
            // The size only grows. With 1000 bytes known and a job that ended at 1200, it becomes
            // 1200; a zero from a failed position query changes nothing.
            if (g_LiveUpdate.m_NewDataSize > file_index->m_DataFileSize)
                file_index->m_DataFileSize = g_LiveUpdate.m_NewDataSize;
        }
    }

    // Takes over a finished job first and hands out new ones afterwards. In between the callback
    // runs, so jobs it queues go to the worker in the same call.
    void Update()
    {
        if (!g_LiveUpdate.m_ThreadRunning)
            return;
        // Spares idle frames the lock. The flag is tested again under the mutex, and a result
        // published just after this look is taken in a later frame.
        if (!g_LiveUpdate.m_JobDone && g_LiveUpdate.m_PendingJobs.Empty())
            return;

        tnMutex::Lock(g_LiveUpdate.m_Mutex);
        if (g_LiveUpdate.m_JobDone)
        {
            tnMutex::Mutex load_mutex = GetLoadMutex(g_LiveUpdate.m_ResourceFactory);
            // The frame never waits: a busy factory takes the result later,
            // and the pending jobs wait with it.
            if (!tnMutex::TryLock(load_mutex))
            {
                // m_JobDone stays true, so the worker keeps waiting and the same result is tried
                // again in the next frame.
                tnMutex::Unlock(g_LiveUpdate.m_Mutex);
                return;
            }
            // Archive jobs have no manifest here and go straight to their callback, as do failed
            // stores.
            if (g_LiveUpdate.m_JobManifest && g_LiveUpdate.m_JobSucceeded)
                InstallJob();
            free(g_LiveUpdate.m_NewIndex);
            g_LiveUpdate.m_NewIndex = 0;
            // Runs after the install, so a true result means that the new index is already in use.
            // Both mutexes are held meanwhile, so the callback should be short; queueing more jobs
            // from it works because QueueJob takes neither.
            if (g_LiveUpdate.m_JobCallback)
                g_LiveUpdate.m_JobCallback(g_LiveUpdate.m_JobSucceeded, g_LiveUpdate.m_JobCallbackData);
            tnMutex::Unlock(load_mutex);
            // Frees the result slot, which together with the signal below lets the worker go on to
            // its next job.
            g_LiveUpdate.m_JobDone = false;
        }

        tnArray<AsyncJob>& pending = g_LiveUpdate.m_PendingJobs;
        tnArray<AsyncJob>& queue = g_LiveUpdate.m_JobQueue;
        if (!pending.Empty())
        {
            // Makes room for the whole batch plus a spare step. With 3 jobs left in the queue and
            // 40 pending, the capacity becomes 3 + 40 + 32 = 75.
            if (queue.Remaining() < pending.Size())
                queue.SetCapacity(queue.Size() + pending.Size() + JOB_CAPACITY_STEP);
            queue.PushArray(pending.Begin(), pending.Size());
            pending.SetSize(0);
        }
        // One thread waits on this condition, so waking one is enough. It is needed even without
        // new jobs, because clearing m_JobDone may release a worker that still has jobs in its
        // queue.
        tnConditionVariable::Signal(g_LiveUpdate.m_Condition);
        tnMutex::Unlock(g_LiveUpdate.m_Mutex);
    }

    Result StoreResourceAsync(Manifest* manifest, const char* expected_digest, uint32_t expected_digest_length,
                              const ResourceBlob* blob, JobCallback callback, void* context)
    {
        // A null m_Header is not refused here. Such a job is queued, fails in Worker and reports
        // through its callback.
        if (!manifest || !blob || !blob->m_Payload)
            return RESULT_MISSING_DATA;
        AsyncJob job;
        // Zeroing leaves m_IsArchive at 0, which is what sends the job to StoreResource in Worker.
        memset(&job, 0, sizeof(job));
        // Copies the descriptor, not the bytes behind it: the caller's ResourceBlob may go after
        // this call, but the payload and header it points to may not.
        job.m_Resource = *blob;
        job.m_Manifest = manifest;
        job.m_ExpectedResourceDigestLength = expected_digest_length;
        job.m_ExpectedResourceDigest = expected_digest;
        job.m_CallbackData = context;
        job.m_Callback = callback;
        return QueueJob(job) ? RESULT_OK : RESULT_INVALID_RESOURCE;
    }

    Result StoreArchiveAsync(const char* path, JobCallback callback, void* context)
    {
        // An early check for the caller's benefit. The file is opened later on the worker, so it
        // has to stay in place until the callback has run.
        if (!path || !tnSys::Exists(path))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "File does not exist: '%s'", path ? path : "");
            return RESULT_INVALID_RESOURCE;
        }
        AsyncJob job;
        memset(&job, 0, sizeof(job));
        job.m_Manifest = g_LiveUpdate.m_ResourceFactory ? GetManifest(g_LiveUpdate.m_ResourceFactory) : 0;
        // The pointer is kept and the text is not copied, so it must outlive the job.
        job.m_Path = path;
        job.m_CallbackData = context;
        job.m_IsArchive = 1;
        job.m_Callback = callback;
        return QueueJob(job) ? RESULT_OK : RESULT_INVALID_RESOURCE;
    }

    // Manifests

    Result StoreManifest(Manifest* manifest)
    {
        // Runs on the calling thread and has no callback: the file is written by the time it
        // returns.
        if (!manifest || !manifest->m_Data)
            return RESULT_INVALID_RESOURCE;
        char dir[tnPath::MAX_PATH_LENGTH];
        char path[tnPath::MAX_PATH_LENGTH];
        char tmp_path[tnPath::MAX_PATH_LENGTH];
        if (GetManifestSupportPath(manifest, dir, sizeof(dir)) != tnResource::RESULT_OK ||
            !JoinPath(dir, LIVEUPDATE_MANIFEST_FILENAME, path, sizeof(path)) ||
            !JoinPath(dir, LIVEUPDATE_MANIFEST_TMP_FILENAME, tmp_path, sizeof(tmp_path)))
            return RESULT_NO_FOLDER;

        // A manifest without its m_File message cannot be written. It gets an error code of the
        // saver and so shares the failure path below, where the ".tmp" file may not exist at all.
        tnTDF::Result saved = manifest->m_File ? tnTDF::SaveMessageToFile(manifest->m_File,
                                                                          tnResourceTDF::ManifestFile::m_TDFDescriptor,
                                                                          tmp_path)
                                               : tnTDF::RESULT_MISSING_REQUIRED;
        if (saved != tnTDF::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed storing manifest to file '%s', result: %i",
                         tmp_path, (int)saved);
            if (tnSys::Exists(tmp_path))
                tnSys::DeleteFile(tmp_path);
            return RESULT_INVALID_RESOURCE;
        }
        // The old manifest is replaced only after the new one has been written in full, so a
        // failed save leaves the stored one as it was.
        tnSys::Result renamed = tnSys::RenameFile(path, tmp_path);
        if (renamed != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to rename '%s' to '%s' (%i).", tmp_path, path,
                         (int)renamed);
            return RESULT_INVALID_RESOURCE;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Stored manifest: '%s'", path);
        return RESULT_OK;
    }

    Result ParseManifest(const void* bytes, uint32_t size, Manifest* manifest)
    {
        return ResultFromResourceResult(ParseManifestMessages(bytes, size, manifest));
    }

    // A copy through the saver and the loader: one block of its own.
    template <typename T>
    static T* CopyMessage(const T* message)
    {
        // A null message gives null, the same answer as a failed copy; a caller that must tell
        // them apart has to look at the source.
        if (!message)
            return 0;
        tnArray<uint8_t> bytes;
        if (tnTDF::SaveMessageToArray(message, T::m_TDFDescriptor, bytes) != tnTDF::RESULT_OK)
            return 0;
        // A message with all fields at their defaults can be saved as zero bytes, and an empty
        // array may have no storage. The loader then gets a valid pointer with size 0 instead of
        // null.
        static const uint8_t EMPTY = 0;
        T* copy = 0;
        if (tnTDF::LoadMessage(bytes.Size() ? bytes.Begin() : &EMPTY, bytes.Size(), T::m_TDFDescriptor,
                               (void**)&copy) != tnTDF::RESULT_OK)
        {
            if (copy)
                tnTDF::FreeLoadedMessage(copy);
            return 0;
        }
        return copy;
    }

    // A whole contiguous image of a container's index (its tables may live
    // in the file index), owned by the caller.
    static ArchiveIndex* CopyIndexImage(HArchiveIndexContainer archive)
    {
        // Builds header, hash slots and entries as one block with no gaps, whichever way the
        // source keeps its tables.
        const ArchiveIndex* header = archive->m_Index;
        // Kept in 64 bits so that the products with the slot and entry sizes below do not wrap.
        uint64_t count = ReadBigEndian32(header->m_EntryCount);
        const uint8_t* hashes;
        const uint8_t* entries;
        if (archive->m_IndexInMemory)
        {
            hashes = (const uint8_t*)header + ReadBigEndian32(header->m_HashesOffset);
            entries = (const uint8_t*)header + ReadBigEndian32(header->m_EntriesOffset);
        }
        else
        {
            // Without both tables there is nothing to copy, and the result is a valid index with
            // no entries.
            hashes = archive->m_FileIndex ? archive->m_FileIndex->m_Hashes : 0;
            entries = archive->m_FileIndex ? archive->m_FileIndex->m_Entries : 0;
            if (!hashes || !entries)
                count = 0;
        }
        uint64_t size = ARCHIVE_HEADER_SIZE + count * (ARCHIVE_HASH_SLOT_SIZE + ARCHIVE_ENTRY_SIZE);
        uint8_t* image = (uint8_t*)malloc(size);
        TN_ASSERT(image);
        memcpy(image, header, ARCHIVE_HEADER_SIZE);
        ArchiveIndex* index = (ArchiveIndex*)image;
        // The source's offsets describe its own layout, so they are written anew. For three
        // entries the hashes start right behind the header and the entries three hash slots
        // further on.
        WriteBigEndian32(index->m_EntryCount, (uint32_t)count);
        WriteBigEndian32(index->m_HashesOffset, ARCHIVE_HEADER_SIZE);
        WriteBigEndian32(index->m_EntriesOffset, (uint32_t)(ARCHIVE_HEADER_SIZE + count * ARCHIVE_HASH_SLOT_SIZE));
        // The table pointers can be null when the count is 0, and memcpy must not be given null
        // even for zero bytes.
        if (count > 0)
        {
            memcpy(image + ARCHIVE_HEADER_SIZE, hashes, count * ARCHIVE_HASH_SLOT_SIZE);
            memcpy(image + ARCHIVE_HEADER_SIZE + count * ARCHIVE_HASH_SLOT_SIZE, entries, count * ARCHIVE_ENTRY_SIZE);
        }
        return index;
    }

    // Returns the run's manifest, or builds it as a copy of the current one with an archive of its
    // own. The worker can then store into it while loads go on using the factory's manifest. A
    // failed attempt is not remembered, so the next call tries again.
    Manifest* GetCurrentManifest()
    {
        if (g_LiveUpdate.m_LUManifest)
            return g_LiveUpdate.m_LUManifest;
        HFactory factory = g_LiveUpdate.m_ResourceFactory;
        Manifest* current = factory ? GetManifest(factory) : 0;
        if (!current || !current->m_Data)
            return 0;
        char dir[tnPath::MAX_PATH_LENGTH];
        char data_path[tnPath::MAX_PATH_LENGTH];
        if (GetManifestSupportPath(current, dir, sizeof(dir)) != tnResource::RESULT_OK ||
            !JoinPath(dir, LIVEUPDATE_DATA_FILENAME, data_path, sizeof(data_path)))
            return 0;

        Manifest* manifest = new Manifest;
        // A missing m_File is tolerated here, unlike m_Data: stores work without it, but
        // StoreManifest will refuse the manifest.
        manifest->m_File = CopyMessage(current->m_File);
        manifest->m_Data = CopyMessage(current->m_Data);
        if (!manifest->m_Data)
        {
            DeleteManifest(manifest);
            return 0;
        }

        // Both this archive and one mounted at start-up append to
        // "liveupdate.arcd": the mounted entries are carried over, so the
        // index this run writes still lists them.
        HArchiveIndexContainer archive = NewArchiveIndexContainer();
        // The mounted index is copied and not shared, because it stays in use by the factory until
        // the first store is installed.
        HArchiveIndexContainer mounted = FindMountedIndexArchive(current->m_ArchiveIndex);
        if (mounted && mounted->m_Index)
            archive->m_Index = CopyIndexImage(mounted);
        else
        {
            // With nothing mounted, the first index in the chain serves as the model for the
            // header. If no archive has one, the hash length of the manifest's algorithm is passed
            // with a null template.
            const ArchiveIndex* header_template = 0;
            for (HArchiveIndexContainer c = current->m_ArchiveIndex; c && !header_template; c = c->m_Next)
                header_template = c->m_Index;
            archive->m_Index =
                NewEmptyIndex(header_template, HashLengthOfField(current->m_Data->m_Header.m_ResourceHashAlgorithm));
        }
        // StoreResource accepts the archive only with this flag set, and both ways of making the
        // index above give a block with its tables inside.
        archive->m_IndexInMemory = 1;
        archive->m_IndexOwned = 1;
        archive->m_IndexSize = (uint32_t)(ARCHIVE_HEADER_SIZE + (uint64_t)ReadBigEndian32(archive->m_Index->m_EntryCount) *
                                                                    (ARCHIVE_HASH_SLOT_SIZE + ARCHIVE_ENTRY_SIZE));

        // The path is recorded even if opening the file fails, since InstallJob needs it to try
        // again.
        ArchiveFileIndex* file_index = NewArchiveFileIndex();
        tnStrCopy(file_index->m_Path, data_path, sizeof(file_index->m_Path));
        // Read only through this handle; the worker appends through its own.
        file_index->m_DataFile = fopen(data_path, "a+b");
        if (!file_index->m_DataFile)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "LIVEUPDATE", "Failed to create/load liveupdate resource file");
        else
        {
            tnSys::FileInfo info;
            if (tnSys::GetOpenFileInfo(file_index->m_DataFile, &info) == tnSys::RESULT_OK)
                file_index->m_DataFileSize = info.m_Size;
            tnLog::Write(tnLog::LOG_SEVERITY_INFO, "LIVEUPDATE", "Live Update archive: %s", data_path);
        }
        archive->m_FileIndex = file_index;
        archive->m_Unload = IndexUnload;
        archive->m_FindEntry = IndexFindEntry;
        archive->m_Read = IndexReadEntry;

        manifest->m_ArchiveIndex = archive;
        // The factory does not know this manifest yet. It is installed with the first successful
        // store, and until then Finalize has to delete it.
        g_LiveUpdate.m_LUManifest = manifest;
        return manifest;
    }

    int GetArchiveType()
    {
        return g_LiveUpdate.m_ArchiveType;
    }

    // Looks at the dependants listed in the resource's own entry and does not follow theirs in
    // turn. An unknown path gives 0, the same as a resource with nothing missing.
    uint32_t GetMissingResources(uint64_t path_hash, char*** digests)
    {
        *digests = 0;
        HFactory factory = g_LiveUpdate.m_ResourceFactory;
        const Manifest* manifest = factory ? GetManifest(factory) : 0;
        if (!manifest || !manifest->m_Data)
            return 0;
        int32_t index = GetManifestEntryIndex(manifest, path_hash);
        if (index < 0)
            return 0;

        const tnTDF::RepeatedField<tnResourceTDF::ResourceEntry>& resources = manifest->m_Data->m_Resources;
        const tnResourceTDF::ResourceEntry& entry = resources.m_Data[index];
        uint32_t hash_len = HashLengthOfField(manifest->m_Data->m_Header.m_ResourceHashAlgorithm);
        if (hash_len == 0 || entry.m_Dependants.m_ArrayCount == 0)
            return 0;

        // Sized for the case that every dependant is missing. Slots from the returned count on are
        // never filled and must not be read or freed.
        char** texts = (char**)malloc(sizeof(char*) * entry.m_Dependants.m_ArrayCount);
        TN_ASSERT(texts);
        uint32_t count = 0;
        // Loads on other threads read the same archives (a zip's reader keeps
        // one open entry) under the load mutex.
        tnMutex::Mutex load_mutex = GetLoadMutex(factory);
        LockLoadMutex(load_mutex);
        for (uint32_t i = 0; i < entry.m_Dependants.m_ArrayCount; ++i)
        {
            // Indices come from a downloaded file.
            uint32_t dependant = entry.m_Dependants.m_Data[i];
            if (dependant >= resources.m_ArrayCount)
                continue;
            const tnTDF::RepeatedField<uint8_t>& digest = resources.m_Data[dependant].m_Hash.m_Data;
            // A digest shorter than the algorithm's hash would be read past its end, both by the
            // lookup and by the conversion to text.
            if (digest.m_ArrayCount < hash_len)
                continue;
            // A dependant found in any archive of the chain is present. Without archives all of
            // them count as missing.
            if (manifest->m_ArchiveIndex &&
                FindArchiveEntry(manifest->m_ArchiveIndex, digest.m_Data, hash_len, 0, 0) == ARCHIVE_RESULT_OK)
                continue;

            // Two digits for each byte and the closing zero: a 20-byte hash takes 41 bytes.
            char* hex = (char*)malloc(hash_len * 2 + 1);
            TN_ASSERT(hex);
            BytesToHexString(digest.m_Data, hash_len, hex, hash_len * 2 + 1);
            // Dependants with the same content share a digest and need one download. The search is
            // linear, so the cost grows with the square of the number missing, and the load mutex
            // is held throughout.
            bool seen = false;
            for (uint32_t j = 0; j < count && !seen; ++j)
                seen = strcmp(texts[j], hex) == 0;
            if (seen)
                free(hex);
            else
                texts[count++] = hex;
        }
        tnMutex::Unlock(load_mutex);
        if (count == 0)
        {
            // Nothing was missing, so the array goes and *digests keeps the null set at the top;
            // the caller then has nothing to free.
            free(texts);
            return 0;
        }
        *digests = texts;
        return count;
    }
}
