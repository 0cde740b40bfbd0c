// The development engine service and the frame recorder. Both are null
// implementations: the engine keeps its call sites, nothing happens.
#ifndef TN_ENGINE_ENGINE_SERVICE_H
#define TN_ENGINE_ENGINE_SERVICE_H

#include <stdint.h>

namespace tnGraphics { typedef struct Context* HContext; }
namespace tnProfile { struct Profile; }
namespace tnRender { struct RenderContext; struct FontMap; }
namespace tnResource { struct Factory; }

namespace tnEngineService
{
    typedef struct EngineService* HEngineService;

    static const uint16_t DEFAULT_PORT = 8001;

    // Answers the default.
    uint16_t       GetServicePort(uint16_t default_port);
    // Answers null.
    HEngineService New(uint16_t port);
    void           Delete(HEngineService service);
    // Answers null.
    void*          GetExtensionHandle(HEngineService service);
    void           Start(HEngineService service, tnResource::Factory* factory);
    void           Update(HEngineService service, tnProfile::Profile* profile);
    void           RenderProfile(tnProfile::Profile* profile, tnGraphics::HContext graphics_context,
                                 tnRender::RenderContext* render_context, tnRender::FontMap* system_font);
    void           SetUpdateFrequency(uint32_t frequency);
    void           ToggleProfile();
}

namespace tnRecord
{
    typedef struct Recorder* HRecorder;

    enum Result
    {
        RESULT_OK            = 0,
        RESULT_UNKNOWN_ERROR = -3,
    };

    struct RecordParams
    {
        RecordParams();

        uint32_t    m_Width;
        uint32_t    m_Height;
        uint32_t    m_ContainerFormat; // left at 0
        uint32_t    m_VideoCodec;      // left at 0
        const char* m_Filename;
        uint32_t    m_Fps;
    };

    // Answers RESULT_UNKNOWN_ERROR and makes no recorder.
    Result New(const RecordParams* params, HRecorder* out_recorder);
    Result Delete(HRecorder recorder);
    // Answers RESULT_UNKNOWN_ERROR.
    Result RecordFrame(HRecorder recorder, const void* buffer, uint32_t buffer_size, uint32_t format);
}

#endif
