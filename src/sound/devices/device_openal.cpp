// The OpenAL output device "default": one source streaming a fixed set of
// buffers that are queued, played and reclaimed in turn.
#include <AL/al.h>
#include <AL/alc.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_device.h"
#include "tlib/diag/log.h"
#include "tlib/thread/time.h"

namespace tnSound
{
    // Plays interleaved 16-bit stereo through a single OpenAL source. Open creates the context,
    // the source and the buffers but leaves the context not current, so restart must come before
    // queue, and stop takes the context away again. A buffer name is held in m_Buffers while free
    // and by the source while queued: queue takes one out, and the free-slot query and close bring
    // played ones back. The device type registers itself during static initialisation.
    static const char* LOG_DOMAIN = "SOUND";
    static const uint32_t OPENAL_MIX_RATE = 44100;
    static const uint32_t CLOSE_WAIT_ATTEMPTS = 1000;
    static const uint32_t CLOSE_WAIT_SLEEP = 10000; // microseconds

    struct OpenALDevice
    {
        ALCdevice*      m_Device;
        // Queue compares this with the current context to tell a running device from a stopped
        // one.
        ALCcontext*     m_Context;
        tnArray<ALuint> m_Buffers; // every buffer not queued on the source
        ALuint          m_Source;
        uint32_t        m_MixRate;
    };

    // Reading the error also clears it, so calling this after each step ties a message to that
    // step. It only logs: the caller carries on.
    static void CheckAndPrintError()
    {
        ALenum error = alGetError();
        if (error != AL_NO_ERROR)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", alGetString(error));
    }

    static Result OpenALOpenDevice(const OpenDeviceParams* params, HDevice* device)
    {
        TN_ASSERT(params);
        TN_ASSERT(device);
        // A null name selects the system's default output.
        ALCdevice* al_device = alcOpenDevice(0);
        if (!al_device)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create OpenAL device");
            return RESULT_INIT_ERROR;
        }
        ALCcontext* al_context = alcCreateContext(al_device, 0);
        if (!al_context)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create OpenAL context");
            // Each failure undoes the earlier steps in reverse order, and *device is written only
            // on success.
            alcCloseDevice(al_device);
            return RESULT_INIT_ERROR;
        }
        if (!alcMakeContextCurrent(al_context))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to make OpenAL context current");
            alcDestroyContext(al_context);
            alcCloseDevice(al_device);
            return RESULT_INIT_ERROR;
        }

        OpenALDevice* openal = new OpenALDevice;
        openal->m_Device = al_device;
        openal->m_Context = al_context;
        // Capacity and size are both the buffer count, so the array is full exactly while no
        // buffer is out on the source. Close waits for that state.
        openal->m_Buffers.SetCapacity(params->m_BufferCount);
        openal->m_Buffers.SetSize(params->m_BufferCount);
        alGenBuffers((ALsizei)params->m_BufferCount, openal->m_Buffers.Begin());
        CheckAndPrintError();
        alGenSources(1, &openal->m_Source);
        CheckAndPrintError();
        openal->m_MixRate = OPENAL_MIX_RATE;

        // Current again only through restart.
        alcMakeContextCurrent(0);
        *device = openal;
        return RESULT_OK;
    }

    // Moves every buffer the source has played back to the free array.
    static void ReclaimProcessedBuffers(OpenALDevice* openal)
    {
        // Starts at 0 so that a query which writes nothing reclaims nothing.
        ALint processed = 0;
        alGetSourcei(openal->m_Source, AL_BUFFERS_PROCESSED, &processed);
        CheckAndPrintError();
        for (ALint i = 0; i < processed; ++i)
        {
            ALuint buffer = 0;
            // Played buffers sit at the head of the queue, so taking them off singly returns them
            // in the order they were played. The name comes back through the last argument.
            alSourceUnqueueBuffers(openal->m_Source, 1, &buffer);
            CheckAndPrintError();
            openal->m_Buffers.Push(buffer);
        }
    }

    static void OpenALCloseDevice(HDevice device)
    {
        if (!device)
            return;
        OpenALDevice* openal = (OpenALDevice*)device;
        // The device may have been stopped, and the AL calls below need its context to be current.
        alcMakeContextCurrent(openal->m_Context);

        uint32_t attempts = 0;
        // Gives queued sound time to finish. With 1000 attempts and sleeps of 10000 microseconds
        // the wait ends after about 10 seconds, with a message roughly every 100 milliseconds.
        while (!openal->m_Buffers.Full())
        {
            ReclaimProcessedBuffers(openal);
            if (openal->m_Buffers.Full())
                break;
            ++attempts;
            if (attempts % 10 == 0)
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Waiting for OpenAL device to complete");
            if (attempts >= CLOSE_WAIT_ATTEMPTS)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Still buffers in OpenAL. Bailing.");
                break;
            }
            tnTime::Sleep(CLOSE_WAIT_SLEEP);
        }

        // The source goes first, because OpenAL refuses to delete a buffer that is still attached
        // to one.
        alSourceStop(openal->m_Source);
        alDeleteSources(1, &openal->m_Source);
        if (openal->m_Buffers.Size())
            alDeleteBuffers((ALsizei)openal->m_Buffers.Size(), openal->m_Buffers.Begin());
        CheckAndPrintError();

        // A context must not be current when it is destroyed, and the device can be closed only
        // after its contexts are gone.
        if (alcMakeContextCurrent(0))
        {
            alcDestroyContext(openal->m_Context);
            if (!alcCloseDevice(openal->m_Device))
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to close OpenAL device");
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to make OpenAL context current");
        }
        delete openal;
    }

    static Result OpenALQueue(HDevice device, const int16_t* frames, uint32_t frame_count)
    {
        TN_ASSERT(device);
        OpenALDevice* openal = (OpenALDevice*)device;
        // Logs and clears an error left from before, so that the checks below report only on this
        // call.
        CheckAndPrintError();
        // A stopped device is refused here, before a buffer is taken out of the free array.
        if (alcGetCurrentContext() != openal->m_Context)
            return RESULT_DEVICE_ERROR;

        // There must be a free buffer at this point; OpenALFreeBufferSlots tells how many there
        // are.
        ALuint buffer = openal->m_Buffers[0];
        openal->m_Buffers.EraseSwap(0);
        // A stereo frame is two 16-bit samples, 4 bytes, so 1024 frames are 4096 bytes. OpenAL
        // copies the data, and the caller may reuse frames after the call.
        alBufferData(buffer, AL_FORMAT_STEREO16, frames, (ALsizei)(frame_count * 4), (ALsizei)openal->m_MixRate);
        CheckAndPrintError();
        alSourceQueueBuffers(openal->m_Source, 1, &buffer);
        CheckAndPrintError();

        // Starts on the first buffer and again after the source ran dry.
        ALint state = 0;
        alGetSourcei(openal->m_Source, AL_SOURCE_STATE, &state);
        CheckAndPrintError();
        if (state != AL_PLAYING)
            alSourcePlay(openal->m_Source);
        return RESULT_OK;
    }

    static uint32_t OpenALFreeBufferSlots(HDevice device)
    {
        TN_ASSERT(device);
        OpenALDevice* openal = (OpenALDevice*)device;
        // Reclaiming first lets the count include buffers that finished since the last call. This
        // query therefore changes the device, and it needs the context to be current.
        ReclaimProcessedBuffers(openal);
        return openal->m_Buffers.Size();
    }

    static void OpenALDeviceInfo(HDevice device, DeviceInfo* info)
    {
        TN_ASSERT(device);
        TN_ASSERT(info);
        info->m_MixRate = ((OpenALDevice*)device)->m_MixRate;
    }

    static void OpenALRestart(HDevice device)
    {
        TN_ASSERT(device);
        if (!alcMakeContextCurrent(((OpenALDevice*)device)->m_Context))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to restart OpenAL device, could not enable context!");
    }

    static void OpenALStop(HDevice device)
    {
        TN_ASSERT(device);
        // Only detaches the context. The source is not told to stop, its buffers stay queued, and
        // queue returns RESULT_DEVICE_ERROR until a restart.
        if (!alcMakeContextCurrent(0))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to stop OpenAL device, could not disable context!");
    }

    static DeviceType g_OpenALDevice = {
        "default",
        OpenALOpenDevice, OpenALCloseDevice, OpenALQueue, OpenALFreeBufferSlots,
        OpenALDeviceInfo, OpenALRestart, OpenALStop,
        0,
    };

    void RegisterOpenALDevice()
    {
        static bool registered = false;
        // The static object below and an explicit call may both get here, and only the first
        // registers.
        if (!registered)
        {
            registered = true;
            RegisterDevice(&g_OpenALDevice);
        }
    }

    static struct OpenALRegistration
    {
        OpenALRegistration() { RegisterOpenALDevice(); }
    } g_OpenALRegistration;
}
