// A device type "record" that keeps every queued buffer instead of playing
// it, for tests and benchmarks: registered through the device registry and
// driven by the mixer like any output device. Thread-safe.
#ifndef TN_SOUND_DEVICES_DEVICE_RECORD_H
#define TN_SOUND_DEVICES_DEVICE_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace tnSound
{
    // Registers "record" once.
    void RegisterRecordDevice();

    struct RecordDeviceCalls
    {
        uint32_t m_Open;
        uint32_t m_Close;
        uint32_t m_Queue;
        uint32_t m_FreeBufferSlots;
        uint32_t m_Restart;
        uint32_t m_Stop;
    };

    // Forgets what was recorded and counted; every free-buffer query then
    // answers free_buffers. With keep false, queued buffers are counted only.
    void RecordDeviceReset(uint32_t free_buffers, bool keep = true);
    void RecordDeviceSetFreeBuffers(uint32_t free_buffers);
    RecordDeviceCalls RecordDeviceGetCalls();
    // Every queued frame so far, interleaved left, right.
    std::vector<int16_t> RecordDeviceSamples();
    // Frames of each queued buffer.
    std::vector<uint32_t> RecordDeviceBufferSizes();
    // The name and stack size of the thread that queued last.
    std::string RecordDeviceQueueThreadName();
    size_t      RecordDeviceQueueThreadStackSize();
    // Waits until at least 'buffers' buffers were queued since the reset;
    // false after timeout_ms.
    bool RecordDeviceWaitForBuffers(uint32_t buffers, uint32_t timeout_ms);
}

#endif
