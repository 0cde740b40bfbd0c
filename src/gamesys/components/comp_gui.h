// The GUI component: one GUI scene on a game object, built from its gui
// scene resource and run by its gui script. A GUI world per collection owns
// the rig, particle and script worlds its scenes share and the vertex buffer
// every scene of the collection draws from; the node renderers turn each
// scene's sorted render entries into render objects and queued texts.
#ifndef TN_GAMESYS_COMP_GUI_H
#define TN_GAMESYS_COMP_GUI_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/gui_tdf.h"
#include "graphics/graphics.h"
#include "gui/gui.h"
#include "render/render.h"
#include "tlib/message.h"

namespace tnParticle { struct Context; }
namespace tnRig { struct RigContext; }
namespace tnScript { struct ScriptWorld; }

namespace tnGameSystem
{
    struct GuiSceneResource;

    enum
    {
        MAX_GUI_NODES = 8192, // the most max_nodes a scene description may ask for
    };

    struct GuiComponent
    {
        GuiSceneResource*       m_Resource;
        tnGui::Scene*           m_Scene;
        tnGameObject::HInstance m_Instance;
        tnRender::Material*     m_Material;       // the "material" override, null for the resource's
        uint16_t                m_ComponentIndex; // within the game object
        uint16_t                m_Enabled : 1;    // cleared by "disable", set by "enable"
        uint16_t                m_AddedToUpdate : 1;
        uint16_t                : 14;
    };

    // 36 bytes, the layout of spine and GUI particle vertices too.
    struct BoxVertex
    {
        float m_Position[3];
        float m_UV[2];
        float m_Color[4];
    };

    struct GuiRenderObject
    {
        tnRender::RenderObject m_RenderObject;
        uint32_t               m_SortOrder; // emission order within the world's frame
    };

    struct GuiWorld
    {
        // Sized once a frame before any scene renders: records never move
        // while the render list holds them.
        tnArray<GuiRenderObject>       m_GuiRenderObjects;
        tnArray<GuiComponent*>         m_Components;
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        tnArray<BoxVertex>             m_ClientVertexBuffer;
        tnGraphics::HTexture           m_WhiteTexture;
        tnParticle::Context*           m_ParticleContext;
        uint32_t                       m_MaxParticleFXCount;
        uint32_t                       m_MaxParticleCount;
        uint32_t                       m_RenderedParticlesSize; // bytes written by the current scene
        float                          m_DT;
        tnRig::RigContext*             m_RigContext;
        tnScript::ScriptWorld*         m_ScriptWorld;
    };

    // What the renderers are handed through tnGui::RenderScene.
    struct RenderGuiContext
    {
        tnRender::RenderContext* m_RenderContext;
        tnRender::Material*      m_Material;
        GuiWorld*                m_GuiWorld;
        uint32_t                 m_NextSortOrder;
        uint8_t                  m_StencilClearPending;
    };

    void SetGuiCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompGuiNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompGuiDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    // Refuses (CREATE_RESULT_UNKNOWN_ERROR, logged) a component beyond
    // gui.max_count and a scene asking for more than MAX_GUI_NODES nodes.
    tnGameObject::CreateResult   CompGuiCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompGuiDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompGuiInit(const tnGameObject::ComponentInitParams* params);
    tnGameObject::CreateResult   CompGuiFinal(const tnGameObject::ComponentFinalParams* params);
    tnGameObject::CreateResult   CompGuiAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompGuiUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                               tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompGuiRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompGuiOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    tnGameObject::InputResult    CompGuiOnInput(const tnGameObject::ComponentOnInputParams* params);
    void                         CompGuiOnReload(const tnGameObject::ComponentOnReloadParams* params);
    tnGameObject::PropertyResult CompGuiGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                    tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompGuiSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
    void                         CompGuiIterChildren(tnGameObject::SceneNodeIterator* it, tnGameObject::SceneNode* node);
    void                         CompGuiIterProperties(tnGameObject::SceneNodePropertyIterator* it, tnGameObject::SceneNode* node);

    // The game object's action in the GUI's form: its flag bits 0 to 2 and 4
    // to 9 become the GUI's bits 0 to 8; the text (not terminated) is copied
    // by its count, at most 255 bytes.
    void ToGuiInputAction(const tnGameObject::InputAction* action, tnGui::InputAction* out_action);

    // Gives the record the four callbacks below.
    void SetGuiContextCallbacks(tnGui::NewContextParams* params);

    // The GUI context's callbacks; the scene's user data is its component.
    void     GuiGetURLCallback(tnGui::Scene* scene, tnMessage::URL* out_url);
    void*    GuiGetUserDataCallback(tnGui::Scene* scene);
    tnHash64 GuiResolvePathCallback(tnGui::Scene* scene, const char* path, uint32_t path_length);
    void     GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading, float tracking,
                                       tnGui::TextMetrics* out_metrics);

    // The scene callbacks.
    int32_t GuiFetchTextureSetAnim(void* texture_set, tnHash64 animation_id, tnGui::TextureSetAnimDesc* out_data);
    bool    GuiFetchRigSceneData(void* spine_scene, tnHash64 spine_scene_id, tnGui::RigSceneDataDesc* out_data);
    void    GuiSpineEvent(tnGui::Scene* scene, void* node_reference, const tnRig::RigKeyframeEventData* event_data,
                          tnGui::SpineAnimCallbackRecord* record);
    void    GuiOnWindowResize(const tnGui::Scene* scene, uint32_t width, uint32_t height);

    // Builds the scene from the resource: false at the first step that fails,
    // with its errors logged.
    bool SetupGuiScene(tnGui::Scene* scene, GuiSceneResource* resource);
    // Applies a node description; false after a problem it logged, the node
    // taking the rest of the description all the same.
    bool SetNodeFromDesc(tnGui::Scene* scene, tnGui::HNode node, const tnGuiTDF::NodeDesc* desc);

    // ---- the renderers (comp_gui_render.cpp)

    // The tnGui::RenderSceneParams callbacks; context is a RenderGuiContext.
    void  RenderNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                      const tnGui::StencilScope** scopes, uint32_t entry_count, void* context);
    void* GuiNewTexture(tnGui::Scene* scene, uint32_t width, uint32_t height, tnGui::ImageType type, const void* data, void* context);
    void  GuiDeleteTexture(tnGui::Scene* scene, void* texture, void* context);
    void  GuiSetTextureData(tnGui::Scene* scene, void* texture, uint32_t width, uint32_t height, tnGui::ImageType type, const void* data,
                            void* context);

    // One batch each, of the node type of its first entry.
    void RenderBoxNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                        const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context);
    void RenderPieNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                        const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context);
    void RenderTextNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                         const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context);
    void RenderSpineNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float* opacities,
                          const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context);
    void RenderParticlefxNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms,
                               const float* opacities, const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context);

    void GuiRenderDispatch(const tnRender::RenderListDispatchParams& params);
    // Blend factors of a node blend mode (0 alpha to 4 screen); another logs
    // its error and blends as alpha.
    void SetRenderObjectBlendMode(tnRender::RenderObject* render_object, uint32_t blend_mode);
    // The stencil test of a draw inside a clipping scope, or of one outside
    // any (scope null); the first scoped draw of a scene clears the stencil.
    void ApplyStencilScope(RenderGuiContext* context, const tnGui::StencilScope* scope, tnRender::StencilTestParams* params);
    // Vertices a pie of that many perimeter vertices writes at most.
    uint32_t ComputeRequiredVertices(uint32_t perimeter_vertices);
    // Render records a frame of the world may need: twice its nodes and
    // emitters, and an eighth more.
    uint32_t GuiRenderRecordCapacity(GuiWorld* world);
}

#endif
