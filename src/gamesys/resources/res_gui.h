// The GUI resource types: a GUI scene description with everything it names,
// in arrays in message order, and GUI scripts, which reload in every live
// scene that runs them.
#ifndef TN_GAMESYS_RES_GUI_H
#define TN_GAMESYS_RES_GUI_H

#include <tnsdk/tlib/array.h>

#include "gamesys/gui_tdf.h"
#include "graphics/graphics.h"
#include "gui/gui.h"
#include "particle/particle.h"
#include "render/render.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct GuiContext;
    struct RigSceneResource;
    struct TextureSetResource;

    // A texture entry: a texture set with its texture, or none and a texture.
    struct GuiSceneTexture
    {
        TextureSetResource*  m_TextureSet;
        tnGraphics::HTexture m_Texture;
    };

    struct GuiSceneResource
    {
        tnGuiTDF::SceneDesc*            m_SceneDesc; // owned
        tnGui::Script*                  m_Script;    // null without a script
        tnArray<tnRender::FontMap*>     m_FontMaps;
        tnArray<GuiSceneTexture>        m_Textures;
        tnArray<RigSceneResource*>      m_RigScenes;
        tnArray<tnParticle::Prototype*> m_ParticlePrototypes;
        char*                           m_Path;       // owned copy of the script path, "" without one
        tnGui::Context*                 m_GuiContext;
        tnRender::Material*             m_Material;
    };

    tnResource::Result ResGuiScenePreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResGuiSceneCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResGuiSceneDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResGuiSceneRecreate(const tnResource::RecreateCallbackParams* params);

    // Takes the message into the record and acquires what it names; on
    // failure what was acquired stays in the record for ReleaseGuiSceneResources.
    tnResource::Result BuildGuiScene(tnResource::HFactory factory, tnGui::Context* gui_context, tnGuiTDF::SceneDesc* scene_desc,
                                     GuiSceneResource* resource);
    // Releases what the record holds and frees its message and path; the arrays keep their storage.
    void ReleaseGuiSceneResources(tnResource::HFactory factory, GuiSceneResource* resource);

    tnResource::Result ResGuiScriptPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResGuiScriptCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResGuiScriptDestroy(const tnResource::DestroyCallbackParams* params);
    // Loads the new code into the script and runs on_reload in every live
    // scene of the context's GUI worlds that uses it.
    tnResource::Result ResGuiScriptRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
