// GUI scenes: the context the engine makes for the GUI scripts. The context
// keeps what it is given; scenes, nodes and the `gui` module come later, so
// no GUI script runs yet.
#ifndef TN_GUI_GUI_H
#define TN_GUI_GUI_H

#include <stdint.h>

struct lua_State;
namespace tnScript { struct Context; }
namespace tnHID { struct Context; }
namespace tnRender { struct FontMap; struct DisplayProfiles; struct TextMetrics; }
namespace tnMessage { struct URL; }

namespace tnGui
{
    struct Context;
    struct Scene;

    // Callbacks of the GUI component: the URL of a scene's owner, its owning
    // instance, path resolution and text metrics. Stored, not called yet.
    typedef void (*GetURLCallback)(Scene* scene, tnMessage::URL* out_url);
    typedef void* (*GetUserDataCallback)(Scene* scene);
    typedef uint64_t (*ResolvePathCallback)(Scene* scene, const char* path, uint32_t path_size);
    typedef void (*GetTextMetricsCallback)(const void* font, const char* text, float width, bool line_break,
                                           float leading, float tracking, tnRender::TextMetrics* out_metrics);

    struct NewContextParams
    {
        NewContextParams();

        tnScript::Context*     m_ScriptContext;
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth;
        uint32_t               m_PhysicalHeight;
        uint32_t               m_DefaultProjectWidth;
        uint32_t               m_DefaultProjectHeight;
        uint32_t               m_Dpi;
        tnHID::Context*        m_HidContext;
    };

    Context*   NewContext(const NewContextParams* params);
    void       DeleteContext(Context* context, tnScript::Context* script_context);
    // The Lua state of the context's script context.
    lua_State* GetLuaState(Context* context);

    void SetDefaultFont(Context* context, tnRender::FontMap* font);
    void SetDisplayProfiles(Context* context, tnRender::DisplayProfiles* display_profiles);
    // The window's new size for every scene.
    void SetPhysicalResolution(Context* context, uint32_t width, uint32_t height);

    // What the context holds, for its owner.
    const NewContextParams* GetParams(Context* context);
    tnRender::FontMap*         GetDefaultFont(Context* context);
    tnRender::DisplayProfiles* GetDisplayProfiles(Context* context);
    void     GetPhysicalResolution(Context* context, uint32_t* width, uint32_t* height);

    // The scene of the GUI script running on L; null (no scene runs yet).
    Scene*   GetSceneFromLua(lua_State* L);
}

#endif
