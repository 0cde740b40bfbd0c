// The engine's walks of the native-extension list: app-level initialisation
// and finalisation, window events and the render hooks.
#include <tnsdk/extension.h>

#include "tlib/diag/log.h"

namespace tnExtension
{
    // Runs the app-level life of the native extensions by walking the linked list that starts at
    // GetFirstExtension. AppInitialize marks an extension once its start-up function returns 0,
    // and that mark decides whether AppFinalize, DispatchEvent and the two render hooks reach it.
    // RegisterCallback finds its extension through g_CurrentExtension, so it works only while a
    // start-up function is running.
    static const char LOG_DOMAIN[] = "EXTENSION";

    // Set only while its AppInitialize runs; RegisterCallback is refused otherwise.
    static Desc* g_CurrentExtension = 0;

    int32_t AppInitialize(AppParams* params)
    {
        for (Desc* ext = GetFirstExtension(); ext; ext = ext->m_Next)
        {
            // An extension without a start-up function is not marked here, so this walk alone
            // earns it no events or hooks.
            if (!ext->m_AppInitialize)
                continue;
            g_CurrentExtension = ext;
            int32_t result = ext->m_AppInitialize(params);
            if (result != 0)
            {
                // The walk stops at the first failure. Extensions before it keep their mark, so
                // AppFinalize still reaches them; this one stays unmarked.
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to initialize (app-level) extension: %s", ext->m_Name);
                g_CurrentExtension = 0;
                return result;
            }
            ext->m_AppInitialized = true;
        }
        g_CurrentExtension = 0;
        return 0;
    }

    int32_t AppFinalize(AppParams* params)
    {
        for (Desc* ext = GetFirstExtension(); ext; ext = ext->m_Next)
        {
            if (!ext->m_AppFinalize || !ext->m_AppInitialized)
                continue;
            // Cleared before the call and whatever its result, so a second AppFinalize does not
            // finalise the extension again.
            ext->m_AppInitialized = false;
            if (ext->m_AppFinalize(params) != 0)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to finalize (app-level) extension: %s", ext->m_Name);
        }
        return 0;
    }

    bool RegisterCallback(CallbackType callback_type, CallbackFunction function)
    {
        if (!g_CurrentExtension)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Cannot call tnExtension::RegisterCallback outside of AppInitialize");
            return false;
        }
        switch (callback_type)
        {
        case CALLBACK_PRE_RENDER:
            // One slot for each hook: registering again replaces the earlier function.
            g_CurrentExtension->m_PreRender = function;
            return true;
        case CALLBACK_POST_RENDER:
            g_CurrentExtension->m_PostRender = function;
            return true;
        }
        return false;
    }

    void DispatchEvent(Params* params, const Event* event)
    {
        for (Desc* ext = GetFirstExtension(); ext; ext = ext->m_Next)
        {
            if (ext->m_AppInitialized && ext->m_OnEvent)
                ext->m_OnEvent(params, event);
        }
    }

    // Calls one render hook of every app-initialised extension that has it.
    static void CallHook(CallbackFunction Desc::*hook, Params* params)
    {
        for (Desc* ext = GetFirstExtension(); ext; ext = ext->m_Next)
        {
            if (ext->m_AppInitialized && ext->*hook)
                (ext->*hook)(params);
        }
    }

    void PreRender(Params* params)
    {
        CallHook(&Desc::m_PreRender, params);
    }

    void PostRender(Params* params)
    {
        CallHook(&Desc::m_PostRender, params);
    }
}
