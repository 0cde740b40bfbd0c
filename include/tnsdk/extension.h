// Native extensions: compiled-in plug-ins that register a descriptor from a
// static initialiser and are called at engine start-up and shutdown, per
// script context (each Lua state), on window events and around rendering.
#ifndef TNSDK_EXTENSION_H
#define TNSDK_EXTENSION_H

#include <stdint.h>

struct lua_State;
namespace tnConfigFile { struct Config; }
namespace tnGameObject { struct Register; }
namespace tnHID { struct Context; }

namespace tnExtension
{
    // Bytes an extension reserves for its descriptor.
    static const uint32_t DESC_BUFFER_SIZE = 128;

    struct AppParams
    {
        AppParams();

        tnConfigFile::Config*   m_ConfigFile;
        void*                   m_EngineService; // always null
        tnGameObject::Register* m_Register;      // null at finalisation
        tnHID::Context*         m_HIDContext;    // null at finalisation
    };

    // Handed to the per-context functions and the window events (no Lua
    // state then) and render hooks; filled before each call.
    struct Params
    {
        Params();

        tnConfigFile::Config* m_ConfigFile;
        lua_State*            m_L;
    };

    enum EventID
    {
        EVENT_ID_FOCUS_GAINED = 0,
        EVENT_ID_FOCUS_LOST   = 1,
        EVENT_ID_ICONIFIED    = 2,
        EVENT_ID_RESTORED     = 3,
    };

    struct Event
    {
        uint32_t m_Event; // EventID
    };

    enum CallbackType
    {
        CALLBACK_PRE_RENDER  = 0,
        CALLBACK_POST_RENDER = 1,
    };

    // 0 is success.
    typedef int32_t (*AppFunction)(AppParams* params);
    typedef int32_t (*Function)(Params* params);
    typedef void (*CallbackFunction)(Params* params);
    typedef void (*EventFunction)(Params* params, const Event* event);

    struct Desc
    {
        const char*      m_Name;
        AppFunction      m_AppInitialize;
        CallbackFunction m_PreRender;  // set by RegisterCallback
        CallbackFunction m_PostRender; // set by RegisterCallback
        AppFunction      m_AppFinalize;
        Function         m_Initialize; // per script context
        Function         m_Finalize;   // per script context
        Function         m_Update;     // per script context, each frame
        EventFunction    m_OnEvent;
        Desc*            m_Next;       // the extension registered before this one
        bool             m_AppInitialized;
    };

    // Fills the descriptor in the caller's storage (storage_size is not
    // checked; DESC_BUFFER_SIZE bytes are enough) and links it at the head
    // of the list. From static initialisers; any function may be null.
    void Register(void* storage, uint32_t storage_size, const char* name, AppFunction app_initialize,
                  AppFunction app_finalize, Function initialize, Function finalize, Function update,
                  EventFunction on_event);
    // The newest registration; null when there is none.
    Desc* GetFirstExtension();

    // Only from inside an AppInitialize: sets that extension's hook.
    bool RegisterCallback(CallbackType callback_type, CallbackFunction function);

    // The engine's calls. The walks start at the newest registration.
    // AppInitialize stops at the first failure and answers it.
    int32_t AppInitialize(AppParams* params);
    // Always 0; a failure is logged and the walk goes on.
    int32_t AppFinalize(AppParams* params);
    void    DispatchEvent(Params* params, const Event* event);
    void    PreRender(Params* params);
    void    PostRender(Params* params);
}

#endif
