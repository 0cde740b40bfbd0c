// Records of the sound system shared by its operations and the mixer.
// Words read or written without the system's mutex are relaxed atomics.
#ifndef TN_SOUND_SOUND_PRIVATE_H
#define TN_SOUND_SOUND_PRIVATE_H

#include <stdint.h>
#include <string.h>
#include <atomic>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "sound/sound.h"
#include "sound/sound_codec.h"
#include "sound/sound_device.h"
#include "tlib/core/index_pool.h"
#include "tlib/thread/mutex.h"
#include "tlib/thread/thread.h"

namespace tnSound
{
    static const uint32_t MAX_GROUPS = 32;
    static const uint32_t GROUP_MEMORY_BUFFER_COUNT = 64;
    static const uint32_t OUTPUT_BUFFER_COUNT = 6;
    static const uint16_t INVALID_INDEX = 0xffff;
    static const uint32_t MAX_SPEED = 5;
    static const uint32_t SOUND_THREAD_STACK_SIZE = 0x80000;
    static const uint32_t SOUND_THREAD_SLEEP = 8000; // microseconds

    static inline float LoadRelaxed(const std::atomic<float>& v) { return v.load(std::memory_order_relaxed); }
    static inline void  StoreRelaxed(std::atomic<float>& v, float x) { v.store(x, std::memory_order_relaxed); }

    // A gain or pan: the mix ramps from previous to current across one pass;
    // each pass that fills buffers first moves current to previous and next to current.
    struct RampedValue
    {
        std::atomic<float> m_Prev;
        std::atomic<float> m_Current;
        std::atomic<float> m_Next;

        void Set(float value, bool ramp)
        {
            if (!ramp)
            {
                StoreRelaxed(m_Prev, 0.0f);
                StoreRelaxed(m_Current, value);
            }
            StoreRelaxed(m_Next, value);
        }

        void Step()
        {
            StoreRelaxed(m_Prev, LoadRelaxed(m_Current));
            StoreRelaxed(m_Current, LoadRelaxed(m_Next));
        }

        // Zero only when all three are bitwise zero (-0 is not).
        bool IsZero() const
        {
            float v[3] = { LoadRelaxed(m_Prev), LoadRelaxed(m_Current), LoadRelaxed(m_Next) };
            uint32_t bits[3];
            memcpy(bits, v, sizeof(bits));
            return (bits[0] | bits[1] | bits[2]) == 0;
        }
    };

    // Encoded bytes with the number of records that read them: the sound data
    // holding them as its current bytes, and every instance made from them.
    struct SoundBytes
    {
        uint32_t m_RefCount;
        uint32_t m_Size;
        uint64_t m_NameHash;
        // the bytes follow

        const void* Data() const { return this + 1; }
    };

    struct SoundData
    {
        uint64_t    m_NameHash;
        SoundBytes* m_Bytes;
        uint32_t    m_Size;
        uint16_t    m_Index;         // INVALID_INDEX while the slot is free
        bool        m_OutsidePools;  // made while no system existed
        int32_t     m_Type;          // SoundDataType
    };

    enum InstanceFlag
    {
        INSTANCE_FLAG_LOOPING       = 1 << 0,
        INSTANCE_FLAG_END_OF_STREAM = 1 << 1,
        INSTANCE_FLAG_PLAYING       = 1 << 2,
    };

    struct SoundInstance
    {
        Decoder*             m_Decoder;     // null while the slot is free
        uint8_t*             m_DecodeBuffer;
        SoundBytes*          m_Bytes;       // what the decoder reads
        uint64_t             m_Group;
        RampedValue          m_Gain;
        RampedValue          m_Pan;         // 0 left, 0.5 centre, 1 right
        std::atomic<float>   m_Speed;
        uint32_t             m_FrameCount;  // frames held in the decode buffer
        uint64_t             m_FrameFraction; // resampling position, 31 bits
        uint16_t             m_Index;
        uint16_t             m_SoundDataIndex;
        std::atomic<uint8_t> m_Flags;
        int8_t               m_LoopCount;   // negative: without end

        bool HasFlag(uint8_t flag) const { return (m_Flags.load(std::memory_order_relaxed) & flag) != 0; }
        void SetFlag(uint8_t flag, bool on)
        {
            if (on)
                m_Flags.fetch_or(flag, std::memory_order_relaxed);
            else
                m_Flags.fetch_and((uint8_t)~flag, std::memory_order_relaxed);
        }
        bool IsPlaying() const { return HasFlag(INSTANCE_FLAG_PLAYING); }
    };

    struct LevelPair
    {
        float m_Left;
        float m_Right;
    };

    struct SoundGroup
    {
        uint64_t    m_NameHash;
        RampedValue m_Gain;
        float*      m_MixBuffer; // stereo f32 frames; null while the slot is unused
        LevelPair   m_SumSquared[GROUP_MEMORY_BUFFER_COUNT];
        LevelPair   m_PeakSquared[GROUP_MEMORY_BUFFER_COUNT];
        uint8_t     m_NextMemoryIndex;
    };

    struct SoundSystem
    {
        CodecContext*           m_CodecContext;
        DeviceType*             m_DeviceType;
        HDevice                 m_Device;
        tnThread::Thread        m_Thread;
        tnMutex::Mutex          m_Mutex;      // null without the thread
        tnArray<SoundInstance>  m_Instances;
        tnIndexPool16           m_InstancesPool;
        tnArray<SoundData>      m_SoundData;
        tnIndexPool16           m_SoundDataPool;
        tnHashTable<uint64_t, int> m_GroupMap;
        SoundGroup              m_Groups[MAX_GROUPS];
        std::atomic<int32_t>    m_Status;
        uint32_t                m_MixRate;
        uint32_t                m_FrameCount; // frames per mix buffer
        std::atomic<uint32_t>   m_PlayCounter;
        int16_t*                m_OutBuffers[OUTPUT_BUFFER_COUNT];
        uint16_t                m_NextOutBuffer;
        bool                    m_IsDeviceStarted;
        bool                    m_IsInterrupted;
        std::atomic<bool>       m_HasWindowFocus;
        std::atomic<bool>       m_IsRunning;      // the thread runs while set
        std::atomic<bool>       m_IsPaused;
        // Instance slots handed out; read by a pass before it locks.
        std::atomic<uint32_t>   m_InstancesInUse;
        // Iterations of the mixer thread, paused or not.
        std::atomic<uint32_t>   m_ThreadIterations;
    };

    // Bytes of an instance's decode buffer: up to five mix buffers of 16-bit
    // stereo (speed 5) and one spare frame.
    static inline size_t DecodeBufferSize(const SoundSystem* sound)
    {
        return ((size_t)sound->m_FrameCount * MAX_SPEED + 1) * 4;
    }

    extern SoundSystem* g_SoundSystem;
    extern uint64_t     g_MasterGroupHash;

    // Locks the system's mutex when there is one (only with the thread);
    // a null system locks nothing.
    class SoundLock
    {
    public:
        explicit SoundLock(SoundSystem* sound) : m_Mutex(sound ? sound->m_Mutex : 0) { if (m_Mutex) tnMutex::Lock(m_Mutex); }
        ~SoundLock() { if (m_Mutex) tnMutex::Unlock(m_Mutex); }
    private:
        tnMutex::Mutex m_Mutex;
        SoundLock(const SoundLock&) = delete;
        SoundLock& operator=(const SoundLock&) = delete;
    };

    // One slice of a pass: the k-th of n output buffers.
    struct MixContext
    {
        uint32_t m_Current;
        uint32_t m_Total;
    };

    // The mix pass: fills every output buffer the device takes now.
    Result MixPass(SoundSystem* sound);
    void   MixInstances(const MixContext* mix_context);
    void   MixInstance(const MixContext* mix_context, SoundInstance* instance);
    void   Mix(const MixContext* mix_context, SoundInstance* instance, const SoundInfo* info);
    void   Master(const MixContext* mix_context);
    void   SoundThread(void* arg);

    // The group index of the hash, or -1.
    int    FindGroupIndex(SoundSystem* sound, uint64_t group_hash);
    const char* SoundName(const SoundInstance* instance);
}

#endif
