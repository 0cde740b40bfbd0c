// The device registry.
#include "sound/sound_device.h"

#include <string.h>

namespace tnSound
{
    // Keeps the device records in a list linked through their own m_Next, newest first, and opens
    // one by exact name. OpenDevice clears both outputs when the search fails, so the caller then
    // sees null for each.
    static DeviceType* g_Devices = 0;

    void RegisterDevice(DeviceType* device)
    {
        device->m_Next = g_Devices;
        g_Devices = device;
    }

    static DeviceType* FindDevice(const char* name)
    {
        for (DeviceType* device = g_Devices; device; device = device->m_Next)
        {
            if (strcmp(device->m_Name, name) == 0)
                return device;
        }
        return 0;
    }

    Result OpenDevice(const char* name, const OpenDeviceParams* params, DeviceType** type, HDevice* device)
    {
        *type = FindDevice(name);
        *device = 0;
        if (!*type)
            return RESULT_DEVICE_NOT_FOUND;
        return (*type)->m_Open(params, device);
    }
}
