// The list of registered native extensions, walked by the script contexts'
// extension bridge and by the engine.
#include <tnsdk/extension.h>

#include <string.h>

namespace tnExtension
{
    // Filled from static initialisers: constant-initialised so it is ready first.
    static Desc* g_FirstExtension = 0;

    static_assert(sizeof(Desc) <= DESC_BUFFER_SIZE, "a descriptor fits the storage extensions reserve");

    AppParams::AppParams()
    : m_ConfigFile(0)
    , m_EngineService(0)
    , m_Register(0)
    , m_HIDContext(0)
    {
    }

    Params::Params()
    : m_ConfigFile(0)
    , m_L(0)
    {
    }

    void Register(void* storage, uint32_t storage_size, const char* name, AppFunction app_initialize,
                  AppFunction app_finalize, Function initialize, Function finalize, Function update,
                  EventFunction on_event)
    {
        (void)storage_size;
        Desc* desc = (Desc*)storage;
        memset(desc, 0, sizeof(Desc));
        desc->m_Name = name;
        desc->m_AppInitialize = app_initialize;
        desc->m_AppFinalize = app_finalize;
        desc->m_Initialize = initialize;
        desc->m_Finalize = finalize;
        desc->m_Update = update;
        desc->m_OnEvent = on_event;
        desc->m_Next = g_FirstExtension;
        g_FirstExtension = desc;
    }

    Desc* GetFirstExtension()
    {
        return g_FirstExtension;
    }
}
