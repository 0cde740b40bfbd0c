// Output devices: static records, one per back end, found by name. A device
// takes interleaved 16-bit stereo buffers and plays them in order.
#ifndef TN_SOUND_SOUND_DEVICE_H
#define TN_SOUND_SOUND_DEVICE_H

#include <stdint.h>
#include "sound/sound.h"

namespace tnSound
{
    typedef void* HDevice;

    struct OpenDeviceParams
    {
        OpenDeviceParams() : m_BufferCount(6), m_FrameCount(768) {}
        uint32_t m_BufferCount;
        uint32_t m_FrameCount; // frames per buffer
    };

    struct DeviceInfo
    {
        uint32_t m_MixRate; // frames per second
    };

    struct DeviceType
    {
        const char* m_Name;
        Result   (*m_Open)(const OpenDeviceParams* params, HDevice* device);
        void     (*m_Close)(HDevice device);
        Result   (*m_Queue)(HDevice device, const int16_t* frames, uint32_t frame_count);
        // How many more buffers the device takes now.
        uint32_t (*m_FreeBufferSlots)(HDevice device);
        void     (*m_DeviceInfo)(HDevice device, DeviceInfo* info);
        void     (*m_Restart)(HDevice device);
        void     (*m_Stop)(HDevice device);
        DeviceType* m_Next;
    };

    // Prepends the record; a record must be registered once.
    void RegisterDevice(DeviceType* device);
    // Finds the record by name (byte-wise) and opens it; RESULT_DEVICE_NOT_FOUND
    // when no record has the name.
    Result OpenDevice(const char* name, const OpenDeviceParams* params, DeviceType** type, HDevice* device);

    // The OpenAL back end "default", registered during static initialisation;
    // repeated calls do nothing.
    void RegisterOpenALDevice();
}

#endif
