// The recording device.
#include "sound/devices/device_record.h"

#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_device.h"

namespace tnSound
{
    // Counts device calls such as open, queue and stop and, when told to keep, copies the queued
    // samples for later reading. Every handle refers to the same RecordState, so the recording
    // covers all users in the process. One mutex guards that state, and the getters return copies,
    // so a caller never reads a container that another thread is growing. A run starts with
    // RecordDeviceReset, which picks the mode and the free-buffer answer; RecordQueue then wakes
    // whoever sits in RecordDeviceWaitForBuffers.
    static const uint32_t RECORD_MIX_RATE = 44100;

    struct RecordState
    {
        std::mutex              m_Mutex;
        std::condition_variable m_Queued;
        std::vector<int16_t>    m_Samples;
        std::vector<uint32_t>   m_BufferSizes;
        std::string             m_ThreadName;
        size_t                  m_ThreadStackSize;
        RecordDeviceCalls       m_Calls;
        uint32_t                m_FreeBuffers;
        bool                    m_Keep;
    };

    // Built on first use, so it is ready even for calls made during static initialisation, and
    // C++11 makes that first use thread-safe. Static storage starts zeroed: before the first reset
    // nothing is kept and there are 0 free buffers.
    static RecordState& State()
    {
        static RecordState state;
        return state;
    }

    // The handle is only ever compared with null.
    static int g_RecordDevice;

    static Result RecordOpen(const OpenDeviceParams* params, HDevice* device)
    {
        TN_ASSERT(params);
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Calls.m_Open;
        *device = &g_RecordDevice;
        return RESULT_OK;
    }

    static void RecordClose(HDevice)
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Calls.m_Close;
    }

    static Result RecordQueue(HDevice device, const int16_t* frames, uint32_t frame_count)
    {
        TN_ASSERT(device);
        RecordState& state = State();
        bool keep;
        {
            // Holds the lock only to read the mode, so the slower thread queries below do not
            // block the other calls.
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            keep = state.m_Keep;
        }
        // Linux limits a thread name to 16 bytes with its terminator, so 32 is ample, and the zero
        // fill leaves an empty string if the call fails.
        char name[32] = { 0 };
        // Remains 0 if the attributes cannot be read.
        size_t stack_size = 0;
        // Probing the main thread's stack reads /proc/self/maps: keeping mode only.
        if (keep)
        {
            pthread_getname_np(pthread_self(), name, sizeof(name));
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0)
            {
                pthread_attr_getstacksize(&attr, &stack_size);
                // pthread_getattr_np may allocate inside attr, so it is destroyed once the size
                // has been taken.
                pthread_attr_destroy(&attr);
            }
        }
        {
            std::lock_guard<std::mutex> lock(state.m_Mutex);
            // Counted in both modes, since RecordDeviceWaitForBuffers relies on this number.
            ++state.m_Calls.m_Queue;
            if (keep)
            {
                // Two samples per frame: a buffer of 512 frames appends 1024 samples here and one
                // entry of 512 to m_BufferSizes.
                state.m_Samples.insert(state.m_Samples.end(), frames, frames + frame_count * 2);
                state.m_BufferSizes.push_back(frame_count);
                state.m_ThreadName = name;
                state.m_ThreadStackSize = stack_size;
            }
        }
        // Signalled after the lock is released, so a woken waiter can take the mutex at once. All
        // waiters are woken because each may wait for a different count.
        state.m_Queued.notify_all();
        return RESULT_OK;
    }

    static uint32_t RecordFreeBufferSlots(HDevice device)
    {
        TN_ASSERT(device);
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Calls.m_FreeBufferSlots;
        // The configured number is returned as it stands; queueing does not lower it.
        return state.m_FreeBuffers;
    }

    static void RecordDeviceInfo(HDevice device, DeviceInfo* info)
    {
        TN_ASSERT(device);
        TN_ASSERT(info);
        info->m_MixRate = RECORD_MIX_RATE;
    }

    static void RecordRestart(HDevice device)
    {
        TN_ASSERT(device);
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Calls.m_Restart;
    }

    static void RecordStop(HDevice device)
    {
        TN_ASSERT(device);
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Calls.m_Stop;
    }

    static DeviceType g_RecordDeviceType = {
        "record",
        RecordOpen, RecordClose, RecordQueue, RecordFreeBufferSlots,
        RecordDeviceInfo, RecordRestart, RecordStop,
        0,
    };

    void RegisterRecordDevice()
    {
        static bool registered = false;
        // Guards against passing the same static table to the registry twice.
        if (!registered)
        {
            registered = true;
            RegisterDevice(&g_RecordDeviceType);
        }
    }

    void RecordDeviceReset(uint32_t free_buffers, bool keep)
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_Samples.clear();
        state.m_BufferSizes.clear();
        state.m_ThreadName.clear();
        // The empty parentheses set every counter to 0. That includes m_Open, so a device opened
        // before the reset no longer shows in the counts.
        state.m_Calls = RecordDeviceCalls();
        state.m_FreeBuffers = free_buffers;
        state.m_Keep = keep;
    }

    // Changes the answer in the middle of a run and, unlike a reset, keeps the recording and the
    // counts.
    void RecordDeviceSetFreeBuffers(uint32_t free_buffers)
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        state.m_FreeBuffers = free_buffers;
    }

    RecordDeviceCalls RecordDeviceGetCalls()
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Calls;
    }

    std::vector<int16_t> RecordDeviceSamples()
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_Samples;
    }

    std::vector<uint32_t> RecordDeviceBufferSizes()
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_BufferSizes;
    }

    std::string RecordDeviceQueueThreadName()
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_ThreadName;
    }

    size_t RecordDeviceQueueThreadStackSize()
    {
        RecordState& state = State();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        return state.m_ThreadStackSize;
    }

    bool RecordDeviceWaitForBuffers(uint32_t buffers, uint32_t timeout_ms)
    {
        RecordState& state = State();
        // A unique_lock is needed because wait_for releases the mutex while it sleeps; RecordQueue
        // could not get in otherwise.
        std::unique_lock<std::mutex> lock(state.m_Mutex);
        // The condition is tested before sleeping and again after each wake-up. If 3 buffers are
        // wanted and 3 are already counted, it returns true at once; with 2 it sleeps until the
        // next one or the timeout, and then returns the result of a last test.
        return state.m_Queued.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [&] { return state.m_Calls.m_Queue >= buffers; });
    }
}
