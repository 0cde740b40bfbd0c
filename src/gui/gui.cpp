// The GUI context: its parameters, default font, display profiles and the
// window size the scenes lay out in.
#include "gui/gui.h"

#include <stdlib.h>

#include "script/script.h"

namespace tnGui
{
    struct Context
    {
        NewContextParams m_Params;
        tnRender::FontMap*         m_DefaultFont;
        tnRender::DisplayProfiles* m_DisplayProfiles;
    };

    NewContextParams::NewContextParams()
    : m_ScriptContext(0)
    , m_GetURLCallback(0)
    , m_GetUserDataCallback(0)
    , m_ResolvePathCallback(0)
    , m_GetTextMetricsCallback(0)
    , m_PhysicalWidth(0)
    , m_PhysicalHeight(0)
    , m_DefaultProjectWidth(0)
    , m_DefaultProjectHeight(0)
    , m_Dpi(0)
    , m_HidContext(0)
    {
    }

    Context* NewContext(const NewContextParams* params)
    {
        Context* context = new Context;
        context->m_Params = *params;
        context->m_DefaultFont = 0;
        context->m_DisplayProfiles = 0;
        return context;
    }

    void DeleteContext(Context* context, tnScript::Context*)
    {
        delete context;
    }

    lua_State* GetLuaState(Context* context)
    {
        return context->m_Params.m_ScriptContext ? tnScript::GetContextLuaState(context->m_Params.m_ScriptContext) : 0;
    }

    void SetDefaultFont(Context* context, tnRender::FontMap* font)
    {
        context->m_DefaultFont = font;
    }

    void SetDisplayProfiles(Context* context, tnRender::DisplayProfiles* display_profiles)
    {
        context->m_DisplayProfiles = display_profiles;
    }

    void SetPhysicalResolution(Context* context, uint32_t width, uint32_t height)
    {
        context->m_Params.m_PhysicalWidth = width;
        context->m_Params.m_PhysicalHeight = height;
    }

    const NewContextParams* GetParams(Context* context)
    {
        return &context->m_Params;
    }

    tnRender::FontMap* GetDefaultFont(Context* context)
    {
        return context->m_DefaultFont;
    }

    tnRender::DisplayProfiles* GetDisplayProfiles(Context* context)
    {
        return context->m_DisplayProfiles;
    }

    void GetPhysicalResolution(Context* context, uint32_t* width, uint32_t* height)
    {
        *width = context->m_Params.m_PhysicalWidth;
        *height = context->m_Params.m_PhysicalHeight;
    }

    Scene* GetSceneFromLua(lua_State*)
    {
        return 0;
    }
}
