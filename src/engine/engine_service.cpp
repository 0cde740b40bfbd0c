// Null engine service and frame recorder.
#include "engine/engine_service.h"

namespace tnEngineService
{
    uint16_t GetServicePort(uint16_t default_port)
    {
        return default_port;
    }

    // The port is ignored and the handle is null; Step tests the handle before it calls Update.
    HEngineService New(uint16_t)
    {
        return 0;
    }

    void Delete(HEngineService)
    {
    }

    void* GetExtensionHandle(HEngineService)
    {
        return 0;
    }

    void Start(HEngineService, tnResource::Factory*)
    {
    }

    void Update(HEngineService, tnProfile::Profile*)
    {
    }

    void RenderProfile(tnProfile::Profile*, tnGraphics::HContext, tnRender::RenderContext*, tnRender::FontMap*)
    {
    }

    void SetUpdateFrequency(uint32_t)
    {
    }

    void ToggleProfile()
    {
    }
}

namespace tnRecord
{
    // The rate starts at 30 and the other fields at 0; StartRecord overwrites the size, file name
    // and rate.
    RecordParams::RecordParams()
    : m_Width(0)
    , m_Height(0)
    , m_ContainerFormat(0)
    , m_VideoCodec(0)
    , m_Filename(0)
    , m_Fps(30)
    {
    }

    // The handle is nulled before the error is returned, so a caller that reads it anyway finds no
    // recorder. A null out_recorder is accepted.
    Result New(const RecordParams*, HRecorder* out_recorder)
    {
        if (out_recorder)
            *out_recorder = 0;
        return RESULT_UNKNOWN_ERROR;
    }

    Result Delete(HRecorder)
    {
        return RESULT_OK;
    }

    Result RecordFrame(HRecorder, const void*, uint32_t, uint32_t)
    {
        return RESULT_UNKNOWN_ERROR;
    }
}
