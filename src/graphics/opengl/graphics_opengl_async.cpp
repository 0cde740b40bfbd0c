// The texture-upload worker: one thread owning the auxiliary context runs
// upload and delete jobs from a last-in-first-out queue. Textures with a
// pending upload wait in a post-delete list until a later Flip.
#include "graphics/opengl/graphics_opengl_private.h"

#include <stdlib.h>
#include <string.h>

#include "graphics/glfw/windowing.h"
#include "tlib/thread/condition_variable.h"
#include "tlib/core/index_pool.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"

namespace tnGraphics
{
    static const uint32_t JOB_QUEUE_GROWTH     = 32;
    static const uint32_t UPLOAD_SLOT_GROWTH   = 64;
    // The largest multiple of the growth that 16-bit slot numbers hold.
    static const uint32_t MAX_UPLOAD_SLOTS     = 65472;
    static const uint32_t POST_DELETE_GROWTH   = 64;
    static const uint32_t WORKER_STACK_SIZE    = 0x80000;
    // How long one fence wait may take before it is asked again, in nanoseconds.
    static const GLuint64 FENCE_WAIT_TIMEOUT   = 1000000000ull;

    // One waiting upload, found by its slot number. The parameters carry the caller's m_Data
    // pointer, not the pixels, so that memory must stay valid until the level's pending bit is
    // cleared.
    struct UploadRecord
    {
        HTexture      m_Texture;
        TextureParams m_Params;
    };

    // Two separate locks guard changes while the worker runs: the queue mutex for m_JobQueue and
    // m_Running, the context's m_AsyncMutex for m_SlotPool and m_Uploads. The code here never
    // holds both at once.
    struct AsyncState
    {
        tnArray<Job>                       m_JobQueue;
        tnMutex::Mutex                     m_QueueMutex;
        tnConditionVariable::ConditionVariable m_QueueCondition;
        bool                               m_Running;   // guarded by the queue mutex
        tnThread::Thread                   m_JobThread; // 0 without a worker
        tnIndexPool16                      m_SlotPool;  // guarded by the context's mutex
        tnArray<UploadRecord>              m_Uploads;   // as long as the pool's capacity
        tnArray<HTexture>                  m_PostDelete; // main thread only
    };

    static AsyncState g_Async;

    // Runs each job and its completion callback on this thread. With A, B and C waiting, C runs
    // first, then B, then A, unless another arrives meanwhile.
    static void WorkerLoop(void*)
    {
        tnWindowing::AcquireAuxContext();
        for (;;)
        {
            tnMutex::Lock(g_Async.m_QueueMutex);
            // A wait can end without a signal, so both conditions are tested again after each
            // wake-up.
            while (g_Async.m_JobQueue.Empty() && g_Async.m_Running)
                tnConditionVariable::Wait(g_Async.m_QueueCondition, g_Async.m_QueueMutex);
            // Shutdown wins over waiting work: jobs still queued are left for DropQueuedJobs.
            if (!g_Async.m_Running)
            {
                tnMutex::Unlock(g_Async.m_QueueMutex);
                break;
            }
            // The job is copied out and the mutex released before it runs, so threads that push do
            // not block for the length of an upload.
            Job job = g_Async.m_JobQueue.Back();
            g_Async.m_JobQueue.Pop();
            tnMutex::Unlock(g_Async.m_QueueMutex);
            job.m_Func(job.m_Context);
            if (job.m_FuncComplete)
                job.m_FuncComplete(job.m_Context);
        }
        tnWindowing::UnacquireAuxContext();
    }

    // Without an auxiliary context m_JobThread stays 0 and JobQueuePush runs each job at once on
    // the caller's thread, so callers need no second path.
    void AsyncInitialize()
    {
        TN_ASSERT_MSG(g_Async.m_JobThread == 0, "m_JobThread == 0x0");
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "AsyncInitialize: Initializing auxillary context..");
        if (!tnWindowing::HasAuxContext())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "AsyncInitialize: Auxillary context unsupported");
            return;
        }
        if (g_Async.m_JobQueue.Capacity() < JOB_QUEUE_GROWTH)
            g_Async.m_JobQueue.SetCapacity(JOB_QUEUE_GROWTH);
        g_Async.m_JobQueue.SetSize(0);
        g_Async.m_QueueMutex = tnMutex::New();
        g_Async.m_QueueCondition = tnConditionVariable::New();
        // Must be set before the thread exists: a worker that finds it false leaves its loop at
        // once.
        g_Async.m_Running = true;
        // The main context is released while the worker takes the shared one current.
        g_Async.m_JobThread = tnThread::New(WorkerLoop, WORKER_STACK_SIZE, 0, "graphicsworker");
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "AsyncInitialize: Auxillary context enabled");
    }

    // After the worker has stopped. Queued deletions run here, on the calling
    // thread, or their textures would be lost; uploads are dropped, their
    // levels left pending and their slots returned to the pool.
    static void DropQueuedJobs()
    {
        for (uint32_t i = 0; i < g_Async.m_JobQueue.Size(); ++i)
        {
            const Job& job = g_Async.m_JobQueue[i];
            if (job.m_Func == OpenGLDoDeleteTexture)
            {
                // Called directly, because m_JobThread is still set and JobQueuePush would only
                // put the job back in the queue.
                OpenGLDoDeleteTexture(job.m_Context);
            }
            else if (job.m_Func == OpenGLDoSetTextureAsync)
            {
                // g_Context must still exist here, so AsyncFinalize has to run before the context
                // goes away.
                tnMutex::Lock(g_Context->m_AsyncMutex);
                g_Async.m_SlotPool.Push((uint16_t)(uintptr_t)job.m_Context);
                tnMutex::Unlock(g_Context->m_AsyncMutex);
            }
        }
        g_Async.m_JobQueue.SetSize(0);
    }

    // The order matters: the join lets a running job finish, and only then may the queue be
    // drained and the mutex and condition deleted, since the worker uses them up to its exit.
    void AsyncFinalize()
    {
        if (!g_Async.m_JobThread)
            return;
        // Changing the flag under the mutex keeps the worker from testing the old value and
        // falling asleep just after the signal, which would leave Join waiting for ever.
        tnMutex::Lock(g_Async.m_QueueMutex);
        g_Async.m_Running = false;
        tnConditionVariable::Signal(g_Async.m_QueueCondition);
        tnMutex::Unlock(g_Async.m_QueueMutex);
        tnThread::Join(g_Async.m_JobThread);
        DropQueuedJobs();
        tnConditionVariable::Delete(g_Async.m_QueueCondition);
        tnMutex::Delete(g_Async.m_QueueMutex);
        g_Async.m_QueueCondition = 0;
        g_Async.m_QueueMutex = 0;
        g_Async.m_JobThread = 0;
    }

    bool IsAsyncSupported()
    {
        return g_Async.m_JobThread != 0;
    }

    // Without a worker, the job and its callback have finished when this returns. The caller must
    // therefore not hold a lock that the job takes.
    void JobQueuePush(const Job& job)
    {
        TN_ASSERT_MSG(job.m_Func, "job.m_Func");
        if (!g_Async.m_JobThread)
        {
            job.m_Func(job.m_Context);
            if (job.m_FuncComplete)
                job.m_FuncComplete(job.m_Context);
            return;
        }
        tnMutex::Lock(g_Async.m_QueueMutex);
        if (g_Async.m_JobQueue.Full())
            g_Async.m_JobQueue.OffsetCapacity((int32_t)JOB_QUEUE_GROWTH);
        g_Async.m_JobQueue.Push(job);
        tnConditionVariable::Signal(g_Async.m_QueueCondition);
        tnMutex::Unlock(g_Async.m_QueueMutex);
    }

    // One bit stands for each mipmap level: level 3 is 0x0008 and is cleared with the mask 0xFFF7,
    // so only levels 0 to 15 fit. The update is atomic because one thread may mark a level while
    // the worker clears another, and a plain read and write could lose one of the two.
    static void SetPendingBit(Texture* texture, uint32_t level, bool pending)
    {
        const uint16_t bit = (uint16_t)(1u << level);
        if (pending)
            __atomic_fetch_or(&texture->m_DataState, bit, __ATOMIC_ACQ_REL);
        else
            __atomic_fetch_and(&texture->m_DataState, (uint16_t)~bit, __ATOMIC_ACQ_REL);
    }

    // glFlush only submits the upload: the fence makes sure it has finished
    // before the main context may sample the texture.
    static void WaitForUpload()
    {
        if (!g_GL.glFenceSync || !g_GL.glClientWaitSync || !g_GL.glDeleteSync)
        {
            glFinish();
            return;
        }
        GLsync fence = g_GL.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        TN_CHECK_GL_ERROR();
        if (!fence)
        {
            glFinish();
            return;
        }
        GLenum result;
        // Only a timeout repeats the wait, so an upload of any length is waited out. The flush bit
        // gets the fence itself submitted; otherwise it might never be signalled.
        do
        {
            result = g_GL.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, FENCE_WAIT_TIMEOUT);
        } while (result == GL_TIMEOUT_EXPIRED);
        TN_CHECK_GL_ERROR();
        if (result == GL_WAIT_FAILED)
            glFinish();
        g_GL.glDeleteSync(fence);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLDoSetTextureAsync(void* slot_context)
    {
        const uint16_t slot = (uint16_t)(uintptr_t)slot_context;
        // The record is copied, not referenced: after the unlock the slot can go to another
        // upload, and growth can move the storage of m_Uploads.
        tnMutex::Lock(g_Context->m_AsyncMutex);
        UploadRecord record = g_Async.m_Uploads[slot];
        g_Async.m_SlotPool.Push(slot);
        tnMutex::Unlock(g_Context->m_AsyncMutex);

        OpenGLSetTexture(record.m_Texture, record.m_Params);
        WaitForUpload();
        // This comes last because a texture with no pending level may be queued for deletion at
        // once, so it must not be touched afterwards.
        SetPendingBit(record.m_Texture, record.m_Params.m_MipMap, false);
    }

    void OpenGLSetTextureAsync(HTexture texture, const TextureParams& params)
    {
        // Marked before the push. The other way round, the worker could clear the bit first and
        // the level would stay pending for ever.
        SetPendingBit(texture, params.m_MipMap, true);
        tnMutex::Lock(g_Context->m_AsyncMutex);
        // Pool and array grow together, so a popped slot is also a valid index into m_Uploads: a
        // used-up pool of 64 goes to 128. The limit is 1023 steps of 64, as one more would give
        // 65536, which uint16_t cannot hold.
        if (g_Async.m_SlotPool.Remaining() == 0)
        {
            const uint32_t capacity = g_Async.m_SlotPool.Capacity() + UPLOAD_SLOT_GROWTH;
            TN_ASSERT_MSG(capacity <= MAX_UPLOAD_SLOTS, "too many texture uploads waiting");
            g_Async.m_SlotPool.SetCapacity((uint16_t)capacity);
            g_Async.m_Uploads.SetCapacity(capacity);
            g_Async.m_Uploads.SetSize(capacity);
        }
        const uint16_t slot = g_Async.m_SlotPool.Pop();
        g_Async.m_Uploads[slot].m_Texture = texture;
        g_Async.m_Uploads[slot].m_Params = params;
        // Released before JobQueuePush, which without a worker runs OpenGLDoSetTextureAsync right
        // here and takes the same mutex.
        tnMutex::Unlock(g_Context->m_AsyncMutex);

        Job job;
        job.m_Context = (void*)(uintptr_t)slot;
        job.m_Func = OpenGLDoSetTextureAsync;
        job.m_FuncComplete = 0;
        JobQueuePush(job);
    }

    void OpenGLDoDeleteTexture(void* context)
    {
        Texture* texture = (Texture*)context;
        glDeleteTextures(1, &texture->m_Texture);
        TN_CHECK_GL_ERROR();
        free(texture);
    }

    static void PushDeleteJob(HTexture texture)
    {
        Job job;
        job.m_Context = texture;
        job.m_Func = OpenGLDoDeleteTexture;
        job.m_FuncComplete = 0;
        JobQueuePush(job);
    }

    // A delete is queued only when no upload is pending. The newest job runs first, so a delete
    // pushed after an upload would overtake it and leave the upload with a freed texture.
    void OpenGLDeleteTexture(HTexture texture)
    {
        TN_ASSERT(texture);
        if (OpenGLGetTextureStatusFlags(texture) == 0)
        {
            PushDeleteJob(texture);
            return;
        }
        if (g_Async.m_PostDelete.Full())
            g_Async.m_PostDelete.OffsetCapacity((int32_t)POST_DELETE_GROWTH);
        g_Async.m_PostDelete.Push(texture);
    }

    void PostDeleteTextures(bool force)
    {
        TN_PROFILE("Graphics", "PostDeleteTextures");
        // Force frees the textures on the calling thread without asking for their status, so no
        // queued or running upload may still refer to them.
        if (force)
        {
            for (uint32_t i = 0; i < g_Async.m_PostDelete.Size(); ++i)
                OpenGLDoDeleteTexture(g_Async.m_PostDelete[i]);
            g_Async.m_PostDelete.SetSize(0);
            return;
        }
        uint32_t i = 0;
        while (i < g_Async.m_PostDelete.Size())
        {
            HTexture texture = g_Async.m_PostDelete[i];
            if (OpenGLGetTextureStatusFlags(texture) != 0)
            {
                ++i;
                continue;
            }
            PushDeleteJob(texture);
            // The last entry moves into place i, so i is not advanced. With A busy and B and C
            // ready, B goes at i = 1, C takes its place and goes next, and A stays.
            g_Async.m_PostDelete.EraseSwap(i);
        }
    }

    // Sends a 2 by 2 texture through the whole upload path, then reads it back through a
    // framebuffer on the calling thread, which needs a current context, and compares the 16 bytes.
    bool ValidateAsyncJobProcessing(HContext context)
    {
        TextureCreationParams creation_params;
        creation_params.m_Type = TEXTURE_TYPE_2D;
        creation_params.m_Width = 2;
        creation_params.m_Height = 2;
        creation_params.m_OriginalWidth = 2;
        creation_params.m_OriginalHeight = 2;
        creation_params.m_MipMapCount = 1;
        HTexture texture = OpenGLNewTexture(context, creation_params);

        static const uint32_t data[4] = { 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF };
        TextureParams params;
        params.m_Format = TEXTURE_FORMAT_RGBA;
        params.m_MinFilter = TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_LINEAR;
        params.m_UWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_VWrap = TEXTURE_WRAP_CLAMP_TO_EDGE;
        params.m_MipMap = 0;
        params.m_Width = 2;
        params.m_Height = 2;
        params.m_Data = data;
        params.m_DataSize = sizeof(data);
        OpenGLSetTextureAsync(texture, params);
        // Without a worker the upload has already run inside the call above.
        while (OpenGLGetTextureStatusFlags(texture) != 0)
            tnTime::Sleep(100);

        uint8_t read_back[16];
        // Zeroes cannot match the data, so an incomplete framebuffer, from which nothing is read,
        // also ends in a failed check.
        memset(read_back, 0, sizeof(read_back));
        glBindTexture(GL_TEXTURE_2D, texture->m_Texture);
        TN_CHECK_GL_ERROR();
        GLuint framebuffer = 0;
        g_GL.glGenFramebuffers(1, &framebuffer);
        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->m_Texture, 0);
        TN_CHECK_GL_ERROR();
        const GLenum status = g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status == GL_FRAMEBUFFER_COMPLETE)
        {
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            glViewport(0, 0, 2, 2);
            glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, read_back);
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
            TN_CHECK_GL_ERROR();
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "ValidateAsyncJobProcessing glCheckFramebufferStatus failed (%d)", (int)status);
        }
        // The texture is unbound and its framebuffer deleted before OpenGLDeleteTexture may hand
        // it to the worker.
        glBindTexture(GL_TEXTURE_2D, 0);
        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, tnWindowing::GetDefaultFramebuffer());
        g_GL.glDeleteFramebuffers(1, &framebuffer);
        TN_CHECK_GL_ERROR();
        OpenGLDeleteTexture(texture);

        if (memcmp(read_back, data, sizeof(data)) != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN,
                         "ValidateAsyncJobProcessing cpu<->gpu data check failed. Unable to verify async texture access integrity.");
            return false;
        }
        return true;
    }

    // Counts free and used slots together.
    uint32_t GetAsyncSlotCapacity()
    {
        return g_Async.m_SlotPool.Capacity();
    }

    // Textures whose deletion has not been queued yet; zero after a forced PostDeleteTextures.
    uint32_t GetPostDeleteCount()
    {
        return g_Async.m_PostDelete.Size();
    }
}
