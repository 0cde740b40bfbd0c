// GUI core: one context per engine, scenes of versioned nodes with named
// resources, node animation, layouts and transforms, text, pie and flipbook
// state, dynamic textures, and the dispatch of the gui script functions.
// The core draws and loads nothing: fonts, textures, texture sets, display
// profiles and the HID context are opaque, and what it needs of them comes
// through callbacks.
#ifndef TN_GUI_GUI_H
#define TN_GUI_GUI_H

#include <stdint.h>

#include "tlib/core/hash.h"
#include "tlib/math/easing.h"
#include "tlib/math/vmath.h"
#include "tlib/message.h"

struct lua_State;
namespace tnScript { struct Context; struct ScriptWorld; }
namespace tnLuaTDF { struct LuaSource; }
namespace tnHID { struct Context; }
namespace tnRig { struct RigContext; struct RigInstance; struct RigKeyframeEventData; struct RigBone; }
namespace tnRigTDF { struct Skeleton; struct MeshSet; struct AnimationSet; }
namespace tnParticle { struct Context; struct Prototype; struct EmitterStateCallbackData; }
template <typename T> class tnArray;

namespace tnGui
{
    struct Context;
    struct Scene;
    struct Script;

    // version << 16 | slot; versions run 1 to 65534, 0 is no node.
    typedef uint32_t HNode;

    enum Result
    {
        RESULT_OK                      = 0,
        RESULT_SYNTAX_ERROR            = -1,
        RESULT_SCRIPT_ERROR            = -2,
        RESULT_OUT_OF_RESOURCES        = -4,
        RESULT_RESOURCE_NOT_FOUND      = -5,
        RESULT_TEXTURE_ALREADY_EXISTS  = -6,
        RESULT_INVAL_ERROR             = -7,
        RESULT_INF_RECURSION           = -8,
        RESULT_DATA_ERROR              = -9,
        RESULT_WRONG_TYPE              = -10,
    };

    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT      = 0,
        SCRIPT_FUNCTION_FINAL     = 1,
        SCRIPT_FUNCTION_UPDATE    = 2,
        SCRIPT_FUNCTION_ONMESSAGE = 3,
        SCRIPT_FUNCTION_ONINPUT   = 4,
        SCRIPT_FUNCTION_ONRELOAD  = 5,
        MAX_SCRIPT_FUNCTION_COUNT = 6,
    };

    enum Property
    {
        PROPERTY_POSITION    = 0,
        PROPERTY_ROTATION    = 1, // Euler degrees about x, y, z
        PROPERTY_SCALE       = 2,
        PROPERTY_COLOR       = 3,
        PROPERTY_SIZE        = 4,
        PROPERTY_OUTLINE     = 5,
        PROPERTY_SHADOW      = 6,
        PROPERTY_SLICE9      = 7, // left, top, right, bottom margins
        PROPERTY_PIE_PARAMS  = 8, // x inner radius, y fill angle in degrees
        PROPERTY_TEXT_PARAMS = 9, // x leading, y tracking
        PROPERTY_COUNT       = 10,
    };

    enum BlendMode
    {
        BLEND_MODE_ALPHA     = 0,
        BLEND_MODE_ADD       = 1,
        BLEND_MODE_ADD_ALPHA = 2,
        BLEND_MODE_MULT      = 3,
    };

    enum NodeType
    {
        NODE_TYPE_BOX        = 0,
        NODE_TYPE_TEXT       = 1,
        NODE_TYPE_PIE        = 2,
        NODE_TYPE_TEMPLATE   = 3,
        NODE_TYPE_SPINE      = 4,
        NODE_TYPE_PARTICLEFX = 5,
    };

    enum XAnchor
    {
        XANCHOR_NONE  = 0,
        XANCHOR_LEFT  = 1,
        XANCHOR_RIGHT = 2,
    };

    enum YAnchor
    {
        YANCHOR_NONE   = 0,
        YANCHOR_TOP    = 1,
        YANCHOR_BOTTOM = 2,
    };

    enum Pivot
    {
        PIVOT_CENTER = 0,
        PIVOT_N      = 1,
        PIVOT_NE     = 2,
        PIVOT_E      = 3,
        PIVOT_SE     = 4,
        PIVOT_S      = 5,
        PIVOT_SW     = 6,
        PIVOT_W      = 7,
        PIVOT_NW     = 8,
    };

    enum AdjustMode
    {
        ADJUST_MODE_FIT     = 0,
        ADJUST_MODE_ZOOM    = 1,
        ADJUST_MODE_STRETCH = 2,
    };

    enum AdjustReference
    {
        ADJUST_REFERENCE_ROOT     = 0,
        ADJUST_REFERENCE_PER_NODE = 1,
        ADJUST_REFERENCE_NONE     = 2,
    };

    enum SizeMode
    {
        SIZE_MODE_MANUAL = 0,
        SIZE_MODE_AUTO   = 1,
    };

    enum ClippingMode
    {
        CLIPPING_MODE_NONE    = 0,
        CLIPPING_MODE_STENCIL = 2,
    };

    enum PieBounds
    {
        PIEBOUNDS_RECTANGLE = 0,
        PIEBOUNDS_ELLIPSE   = 1,
    };

    enum NodeTextureType
    {
        NODE_TEXTURE_TYPE_NONE        = 0,
        NODE_TEXTURE_TYPE_TEXTURE     = 1,
        NODE_TEXTURE_TYPE_TEXTURE_SET = 2,
        NODE_TEXTURE_TYPE_DYNAMIC     = 3,
    };

    enum Playback
    {
        PLAYBACK_ONCE_FORWARD  = 0,
        PLAYBACK_ONCE_BACKWARD = 1,
        PLAYBACK_ONCE_PINGPONG = 2,
        PLAYBACK_LOOP_FORWARD  = 3,
        PLAYBACK_LOOP_BACKWARD = 4,
        PLAYBACK_LOOP_PINGPONG = 5,
        PLAYBACK_NONE          = 6, // a texture-set animation without motion
    };

    // Pixel layouts of dynamic textures.
    enum ImageType
    {
        TYPE_RGB       = 0, // 3 bytes a pixel
        TYPE_RGBA      = 1, // 4 bytes a pixel
        TYPE_LUMINANCE = 2, // 1 byte a pixel
    };

    struct TextMetrics
    {
        float m_Width;
        float m_Height;
        float m_MaxAscent;
        float m_MaxDescent;
    };

    // A flipbook animation of a texture set; a zeroed record is no animation.
    struct TextureSetAnimDesc
    {
        uint32_t     m_Start    : 13; // first frame
        uint32_t     m_End      : 13; // one past the last frame
        uint32_t     m_Playback : 4;  // a Playback
        uint32_t                : 2;
        uint16_t     m_OriginalTextureWidth;
        uint16_t     m_OriginalTextureHeight;
        uint8_t      m_FPS;
        // 8 floats per frame, indexed by frame number: the (u, v) of its four corners.
        const float* m_TexCoords;
        // The texture set itself, for the renderer.
        const void*  m_TextureSet;
        uint8_t      m_FlipHorizontal : 1;
        uint8_t      m_FlipVertical   : 1;
    };

    struct Touch
    {
        int32_t m_TapCount;
        int32_t m_Phase; // 0 began; 3 and 4 end the touch
        int32_t m_X;
        int32_t m_Y;
        int32_t m_ScreenX;
        int32_t m_ScreenY;
        int32_t m_DX;
        int32_t m_DY;
        int32_t m_ScreenDX;
        int32_t m_ScreenDY;
        int32_t m_Id;
    };

    enum
    {
        MAX_TOUCH_COUNT   = 11,
        MAX_ACTION_TEXT   = 256,
    };

    // Bits of InputAction::m_Flags.
    enum InputActionFlag
    {
        INPUT_ACTION_GAMEPAD_INDEX = 1 << 0,
        INPUT_ACTION_GAMEPAD_NAME  = 1 << 2, // the name is in m_Text
        INPUT_ACTION_TEXT          = 1 << 3,
        INPUT_ACTION_PRESSED       = 1 << 4,
        INPUT_ACTION_RELEASED      = 1 << 5,
        INPUT_ACTION_REPEATED      = 1 << 6,
        INPUT_ACTION_POSITION      = 1 << 7,
        INPUT_ACTION_ACCELERATION  = 1 << 8,
    };

    // Zero-initialise before use.
    struct InputAction
    {
        tnHash64 m_ActionId; // 0 when the action has no id
        float    m_Value;
        float    m_X, m_Y, m_DX, m_DY;
        float    m_ScreenX, m_ScreenY, m_ScreenDX, m_ScreenDY;
        float    m_AccX, m_AccY, m_AccZ;
        Touch    m_Touch[MAX_TOUCH_COUNT];
        int32_t  m_TouchCount;
        char     m_Text[MAX_ACTION_TEXT];
        uint32_t m_TextCount;
        uint32_t m_GamepadIndex;
        uint16_t m_Flags; // InputActionFlag bits
    };

    // ---- Callbacks ----

    typedef void     (*GetURLCallback)(Scene* scene, tnMessage::URL* out_url);
    typedef void*    (*GetUserDataCallback)(Scene* scene);
    typedef tnHash64 (*ResolvePathCallback)(Scene* scene, const char* path, uint32_t path_length);
    typedef void     (*GetTextMetricsCallback)(const void* font, const char* text, float width, bool line_break,
                                               float leading, float tracking, TextMetrics* out_metrics);
    // 0 on success, -1 when the texture set has no such animation, another negative value otherwise.
    typedef int32_t  (*FetchTextureSetAnimCallback)(void* texture_source, tnHash64 animation_id, TextureSetAnimDesc* out_data);

    // Filled by the owner of the spine scenes for a spine node; the data
    // stays the owner's while the node's rig instance lives.
    struct RigSceneDataDesc
    {
        const tnArray<tnRig::RigBone>* m_BindPose;
        const tnRigTDF::Skeleton*      m_Skeleton;
        const tnRigTDF::MeshSet*       m_MeshSet;
        const tnRigTDF::AnimationSet*  m_AnimationSet; // may be null
        const tnArray<uint32_t>*       m_PoseIdxToInfluence;
        const tnArray<uint32_t>*       m_TrackIdxToPose;
        void*                          m_Texture;
        void*                          m_TextureSet; // null without texture set
    };
    typedef bool     (*FetchRigSceneDataCallback)(void* spine_scene, tnHash64 spine_scene_id, RigSceneDataDesc* out_data);

    // finished is false when the animation was cancelled, replaced or its node deleted.
    typedef void     (*AnimationComplete)(Scene* scene, HNode node, bool finished, void* user_data1, void* user_data2);

    // What a spine node that played an animation reports its events with.
    struct SpineAnimCallbackRecord
    {
        HNode             m_Node;
        AnimationComplete m_Callback; // may be null
        void*             m_UserData1;
        void*             m_UserData2;
    };

    typedef void     (*SpineEventCallback)(Scene* scene, void* user_data2, const tnRig::RigKeyframeEventData* event_data,
                                           SpineAnimCallbackRecord* record);
    typedef void     (*OnWindowResizeCallback)(const Scene* scene, uint32_t width, uint32_t height);

    // Called for each node with a layout description row by SetLayout.
    typedef void     (*ApplyNodeLayoutDesc)(Scene* scene, HNode node, const void* desc);

    // ---- Render pass records ----

    struct RenderEntry
    {
        uint64_t    m_RenderKey;
        HNode       m_Node;
        const void* m_RenderData; // a particle emitter's render data, or null
    };

    // Stencil state of a draw inside clipping.
    struct StencilScope
    {
        uint8_t m_RefVal;
        uint8_t m_TestMask;
        uint8_t m_WriteMask;
        uint8_t m_ColorMask : 4; // one bit per colour channel
    };

    // The renderer's callbacks; context is passed back to each.
    struct RenderSceneParams
    {
        RenderSceneParams();

        void  (*m_RenderNodes)(Scene* scene, const RenderEntry* entries, const tnVMath::Matrix4* world_transforms,
                               const float* opacities, const StencilScope** stencil_scopes, uint32_t entry_count, void* context);
        void* (*m_NewTexture)(Scene* scene, uint32_t width, uint32_t height, ImageType type, const void* data, void* context);
        void  (*m_DeleteTexture)(Scene* scene, void* texture, void* context);
        void  (*m_SetTextureData)(Scene* scene, void* texture, uint32_t width, uint32_t height, ImageType type,
                                  const void* data, void* context);
    };

    // ---- Parameter records ----

    struct NewContextParams
    {
        // The defaults of SetDefaultNewContextParams.
        NewContextParams();

        tnScript::Context*     m_ScriptContext; // the gui API is registered on its Lua state
        GetURLCallback         m_GetURLCallback;
        GetUserDataCallback    m_GetUserDataCallback;
        ResolvePathCallback    m_ResolvePathCallback;
        GetTextMetricsCallback m_GetTextMetricsCallback;
        uint32_t               m_PhysicalWidth;  // the window size
        uint32_t               m_PhysicalHeight;
        uint32_t               m_DefaultProjectWidth; // every new scene's reference resolution
        uint32_t               m_DefaultProjectHeight;
        uint32_t               m_Dpi;
        tnHID::Context*        m_HidContext;
    };

    // Every field zero, then physical size 640 x 960 and dpi 360.
    void SetDefaultNewContextParams(NewContextParams* params);

    struct NewSceneParams
    {
        // The defaults of SetDefaultNewSceneParams.
        NewSceneParams();

        uint32_t                    m_MaxNodes;
        uint32_t                    m_MaxAnimations; // also the spine play-callback records
        uint32_t                    m_MaxTextures;   // and, separately, the dynamic textures
        uint32_t                    m_MaxFonts;
        uint32_t                    m_MaxSpineScenes;
        uint32_t                    m_MaxParticlefx;       // particle-effect resources
        uint32_t                    m_MaxLiveParticlefx;   // playing particle-effect instances
        uint32_t                    m_MaxLayers;           // the empty-named layer included
        tnRig::RigContext*          m_RigContext;
        tnParticle::Context*        m_ParticlefxContext;
        void*                       m_UserData;
        FetchTextureSetAnimCallback m_FetchTextureSetAnimCallback;
        FetchRigSceneDataCallback   m_FetchRigSceneDataCallback;
        SpineEventCallback          m_SpineEventCallback;
        OnWindowResizeCallback      m_OnWindowResizeCallback;
        uint32_t                    m_AdjustReference; // an AdjustReference
        tnScript::ScriptWorld*      m_ScriptWorld;
    };

    // Every field zero, then 512 nodes, 128 animations, 32 textures, 4 fonts,
    // 8 spine scenes, 128 particle effects and 16 layers.
    void SetDefaultNewSceneParams(NewSceneParams* params);

    // ---- Context ----

    Context*   NewContext(const NewContextParams* params);
    void       DeleteContext(Context* context);
    lua_State* GetLuaState(Context* context);

    void     SetPhysicalResolution(Context* context, uint32_t width, uint32_t height);
    void     GetPhysicalResolution(Scene* scene, uint32_t* width, uint32_t* height);
    void     SetDefaultResolution(Context* context, uint32_t width, uint32_t height);
    void     GetDefaultResolution(Context* context, uint32_t* width, uint32_t* height);
    uint32_t GetDisplayDpi(Scene* scene);
    void     SetDisplayProfiles(Context* context, void* display_profiles);
    void*    GetDisplayProfiles(Scene* scene);
    // The font the gui module measures new text nodes with when the scene holds none.
    void     SetDefaultFont(Context* context, void* font);

    // ---- Lua types ----

    // Registers the gui script types, "NodeProxy" and the gui module on L;
    // NewContext calls it. Returns L.
    lua_State* RegisterLuaApi(lua_State* L);
    // The scene of the running gui script instance, or null; never raises.
    Scene*     GetSceneFromLua(lua_State* L);

    // ---- Scripts ----

    Script* NewScript(Context* context);
    void    DeleteScript(Script* script);
    // RESULT_OK, RESULT_SYNTAX_ERROR or RESULT_SCRIPT_ERROR.
    Result  SetScript(Script* script, const tnLuaTDF::LuaSource* source);

    // ---- Scenes ----

    Scene*  NewScene(Context* context, const NewSceneParams* params);
    void    DeleteScene(Scene* scene);
    Result  SetSceneScript(Scene* scene, Script* script);
    Script* GetSceneScript(Scene* scene);
    void*   GetSceneUserData(Scene* scene);
    void    SetSceneUserData(Scene* scene, void* user_data);
    void    SetSceneResolution(Scene* scene, uint32_t width, uint32_t height);
    void    GetSceneResolution(Scene* scene, uint32_t* width, uint32_t* height);
    void    SetSceneAdjustReference(Scene* scene, AdjustReference adjust_reference);
    AdjustReference GetSceneAdjustReference(Scene* scene);
    uint16_t GetRenderOrder(Scene* scene);
    int32_t  GetContextTableRef(Scene* scene);
    tnRig::RigContext* GetRigContext(Scene* scene);

    Result InitScene(Scene* scene);
    Result FinalScene(Scene* scene);
    Result ReloadScene(Scene* scene);
    Result UpdateScene(Scene* scene, float dt);
    // Runs on_input per action in order, writing 0 or 1 into out_consumed for
    // each action dispatched; stops at the first that fails.
    Result DispatchInput(Scene* scene, const InputAction* actions, uint32_t action_count, bool* out_consumed);
    Result DispatchMessage(Scene* scene, tnMessage::Message* message);

    // ---- Named resources ----

    Result AddFont(Scene* scene, const char* font_name, void* font);
    void   RemoveFont(Scene* scene, const char* font_name);
    void   ClearFonts(Scene* scene);
    Result AddTexture(Scene* scene, const char* texture_name, void* texture_source, NodeTextureType texture_type,
                      uint32_t original_width, uint32_t original_height);
    void   RemoveTexture(Scene* scene, const char* texture_name);
    void   ClearTextures(Scene* scene);
    Result AddSpineScene(Scene* scene, const char* spine_scene_name, void* spine_scene);
    void   RemoveSpineScene(Scene* scene, const char* spine_scene_name);
    Result AddParticlefx(Scene* scene, const char* particlefx_name, tnParticle::Prototype* prototype);
    void   RemoveParticlefx(Scene* scene, const char* particlefx_name);
    Result AddLayer(Scene* scene, const char* layer_name);

    Result GetTextMetrics(Scene* scene, const char* font_name, const char* text, float width, bool line_break,
                          float leading, float tracking, TextMetrics* out_metrics);
    Result GetTextMetricsHash(Scene* scene, tnHash64 font_id, const char* text, float width, bool line_break,
                              float leading, float tracking, TextMetrics* out_metrics);

    // ---- Nodes ----

    // 0 when the node pool is full.
    HNode    NewNode(Scene* scene, const tnVMath::Point3& position, const tnVMath::Vector3& size, NodeType node_type);
    Result   CloneNode(Scene* scene, HNode node, HNode* out_node);
    void     DeleteNode(Scene* scene, HNode node, bool delete_immediately);
    void     ClearNodes(Scene* scene);
    bool     IsNodeValid(Scene* scene, HNode node);
    uint32_t GetNodeCount(Scene* scene);

    void     SetNodeId(Scene* scene, HNode node, const char* id);
    void     SetNodeIdHash(Scene* scene, HNode node, tnHash64 id);
    tnHash64 GetNodeId(Scene* scene, HNode node);
    HNode    GetNodeById(Scene* scene, const char* id);
    HNode    GetNodeByHash(Scene* scene, tnHash64 id);

    Result SetNodeParent(Scene* scene, HNode node, HNode parent, bool keep_scene_transform);
    void   MoveNodeAbove(Scene* scene, HNode node, HNode reference);
    void   MoveNodeBelow(Scene* scene, HNode node, HNode reference);
    // With node 0: the lowest-slot root.
    HNode  GetFirstChildNode(Scene* scene, HNode node);
    HNode  GetNextNode(Scene* scene, HNode node);

    void             SetNodeProperty(Scene* scene, HNode node, Property property, const tnVMath::Vector4& value);
    tnVMath::Vector4 GetNodeProperty(Scene* scene, HNode node, Property property);
    void             SetNodePosition(Scene* scene, HNode node, const tnVMath::Point3& position);
    tnVMath::Point3  GetNodePosition(Scene* scene, HNode node);
    tnVMath::Vector3 GetNodeSize(Scene* scene, HNode node);
    tnVMath::Vector4 GetNodeSlice9(Scene* scene, HNode node);
    // A component name answers that component in all four lanes.
    tnVMath::Vector4 GetNodePropertyHash(Scene* scene, HNode node, tnHash64 property);
    bool             HasPropertyHash(Scene* scene, HNode node, tnHash64 property);
    // The whole-vector name of properties 0 to 6; 0 for the others.
    tnHash64         GetPropertyHash(Property property);

    void SetNodeResetPoint(Scene* scene, HNode node);
    // Restores every node's reset point and drops every animation without callbacks.
    void ResetNodes(Scene* scene);

    void         SetNodeBlendMode(Scene* scene, HNode node, BlendMode blend_mode);
    BlendMode    GetNodeBlendMode(Scene* scene, HNode node);
    NodeType     GetNodeType(Scene* scene, HNode node);
    void         SetNodeXAnchor(Scene* scene, HNode node, XAnchor x_anchor);
    XAnchor      GetNodeXAnchor(Scene* scene, HNode node);
    void         SetNodeYAnchor(Scene* scene, HNode node, YAnchor y_anchor);
    YAnchor      GetNodeYAnchor(Scene* scene, HNode node);
    void         SetNodePivot(Scene* scene, HNode node, Pivot pivot);
    Pivot        GetNodePivot(Scene* scene, HNode node);
    void         SetNodeAdjustMode(Scene* scene, HNode node, AdjustMode adjust_mode);
    AdjustMode   GetNodeAdjustMode(Scene* scene, HNode node);
    // Auto also sizes the node from its texture.
    void         SetNodeSizeMode(Scene* scene, HNode node, SizeMode size_mode);
    SizeMode     GetNodeSizeMode(Scene* scene, HNode node);
    void         SetNodeLineBreak(Scene* scene, HNode node, bool line_break);
    bool         GetNodeLineBreak(Scene* scene, HNode node);
    void         SetNodeInheritAlpha(Scene* scene, HNode node, bool inherit_alpha);
    bool         GetNodeInheritAlpha(Scene* scene, HNode node);
    void         SetNodeClippingMode(Scene* scene, HNode node, ClippingMode mode);
    ClippingMode GetNodeClippingMode(Scene* scene, HNode node);
    void         SetNodeClippingVisible(Scene* scene, HNode node, bool visible);
    bool         GetNodeClippingVisible(Scene* scene, HNode node);
    void         SetNodeClippingInverted(Scene* scene, HNode node, bool inverted);
    bool         GetNodeClippingInverted(Scene* scene, HNode node);
    void         SetNodeIsBone(Scene* scene, HNode node, bool is_bone);
    bool         GetNodeIsBone(Scene* scene, HNode node);
    void         SetNodeEnabled(Scene* scene, HNode node, bool enabled);
    // With recursive, false when the node or any ancestor is disabled.
    bool         IsNodeEnabled(Scene* scene, HNode node, bool recursive);

    // The text is copied; null clears it.
    void        SetNodeText(Scene* scene, HNode node, const char* text);
    const char* GetNodeText(Scene* scene, HNode node);
    void        SetNodeTextLeading(Scene* scene, HNode node, float leading);
    float       GetNodeTextLeading(Scene* scene, HNode node);
    void        SetNodeTextTracking(Scene* scene, HNode node, float tracking);
    float       GetNodeTextTracking(Scene* scene, HNode node);

    Result   SetNodeFont(Scene* scene, HNode node, const char* font_id);
    Result   SetNodeFontHash(Scene* scene, HNode node, tnHash64 font_id);
    void*    GetNodeFont(Scene* scene, HNode node);
    tnHash64 GetNodeFontId(Scene* scene, HNode node);
    Result   SetNodeLayer(Scene* scene, HNode node, const char* layer_id);
    Result   SetNodeLayerHash(Scene* scene, HNode node, tnHash64 layer_id);
    tnHash64 GetNodeLayerId(Scene* scene, HNode node);
    Result   SetNodeTexture(Scene* scene, HNode node, const char* texture_id);
    Result   SetNodeTextureHash(Scene* scene, HNode node, tnHash64 texture_id);
    void*    GetNodeTexture(Scene* scene, HNode node, NodeTextureType* out_texture_type);
    tnHash64 GetNodeTextureId(Scene* scene, HNode node);

    // ---- Pie nodes ----

    void      SetNodeInnerRadius(Scene* scene, HNode node, float radius);
    float     GetNodeInnerRadius(Scene* scene, HNode node);
    void      SetNodePieFillAngle(Scene* scene, HNode node, float angle);
    float     GetNodePieFillAngle(Scene* scene, HNode node);
    void      SetNodePerimeterVertices(Scene* scene, HNode node, uint32_t vertices);
    uint32_t  GetNodePerimeterVertices(Scene* scene, HNode node);
    void      SetNodeOuterBounds(Scene* scene, HNode node, PieBounds bounds);
    PieBounds GetNodeOuterBounds(Scene* scene, HNode node);

    // ---- Animation ----

    struct Animation;

    // Animates one float of a node's properties (or its flipbook cursor) from
    // its value when the delay has passed. Null when the animation array is
    // full; the curve is then released and the callback told finished false.
    Animation* AnimateNode(Scene* scene, HNode node, float* value, float to, const tnEasing::Curve& easing, Playback playback,
                           float duration, float delay, float playback_rate, AnimationComplete animation_complete,
                           void* user_data1, void* user_data2);
    // A whole-vector name animates all four components, the callback and the
    // curve's release going with component 3.
    void AnimateNodeHash(Scene* scene, HNode node, tnHash64 property, const tnVMath::Vector4& to, const tnEasing::Curve& easing,
                         Playback playback, float duration, float delay, AnimationComplete animation_complete,
                         void* user_data1, void* user_data2);
    void AnimateNode(Scene* scene, HNode node, Property property, const tnVMath::Vector4& to, const tnEasing::Curve& easing,
                     Playback playback, float duration, float delay, AnimationComplete animation_complete,
                     void* user_data1, void* user_data2);
    void CancelAnimationHash(Scene* scene, HNode node, tnHash64 property);
    void CancelAnimation(Scene* scene, HNode node, float* value);
    void UpdateAnimations(Scene* scene, float dt);

    Result   PlayNodeFlipbookAnim(Scene* scene, HNode node, const char* anim, float offset, float playback_rate,
                                  AnimationComplete anim_complete_callback, void* callback_userdata1, void* callback_userdata2);
    Result   PlayNodeFlipbookAnimHash(Scene* scene, HNode node, tnHash64 anim, float offset, float playback_rate,
                                      AnimationComplete anim_complete_callback, void* callback_userdata1, void* callback_userdata2);
    void     CancelNodeFlipbookAnim(Scene* scene, HNode node);
    tnHash64 GetNodeFlipbookAnimId(Scene* scene, HNode node);
    void     SetNodeFlipbookCursor(Scene* scene, HNode node, float cursor);
    float    GetNodeFlipbookCursor(Scene* scene, HNode node);
    void     SetNodeFlipbookPlaybackRate(Scene* scene, HNode node, float playback_rate);
    float    GetNodeFlipbookPlaybackRate(Scene* scene, HNode node);

    // ---- Texture sets ----

    // The description while the node shows a texture set with texture coordinates, else null.
    const TextureSetAnimDesc* GetNodeTextureSetAnimDesc(Scene* scene, HNode node);
    // -1 when the node shows no texture-set animation frame.
    int32_t      GetNodeAnimationFrame(Scene* scene, HNode node);
    // The 8 texture coordinates of the current frame, or null.
    const float* GetNodeFlipbookAnimUV(Scene* scene, HNode node);
    void         GetNodeFlipbookAnimUVFlip(Scene* scene, HNode node, bool* out_flip_horizontal, bool* out_flip_vertical);

    // ---- Dynamic textures ----

    Result NewDynamicTexture(Scene* scene, tnHash64 texture_name, uint32_t width, uint32_t height, ImageType type,
                             bool flip, const void* buffer, uint32_t buffer_size);
    Result SetDynamicTextureData(Scene* scene, tnHash64 texture_name, uint32_t width, uint32_t height, ImageType type,
                                 bool flip, const void* buffer, uint32_t buffer_size);
    // The pending (not yet uploaded) image.
    Result GetDynamicTextureData(Scene* scene, tnHash64 texture_name, uint32_t* out_width, uint32_t* out_height,
                                 ImageType* out_type, const void** out_buffer);
    Result DeleteDynamicTexture(Scene* scene, tnHash64 texture_name);
    // The start of every render pass: uploads pending images, deletes the
    // textures marked deleted and updates the nodes that name them.
    void   UpdateDynamicTextures(Scene* scene, const RenderSceneParams& params, void* context);
    // Marks every dynamic texture deleted and lets the DeleteTexture callback
    // delete each one's texture: what the scene's owner does before it deletes
    // the scene, which keeps no callbacks of its own.
    void   DeleteDynamicTextures(Scene* scene, const RenderSceneParams& params, void* context);

    // ---- Transforms and layouts ----

    // Bits of the flags of CalculateNodeTransform.
    enum CalculateNodeTransformFlags
    {
        CALCULATE_NODE_BOUNDARY     = 1 << 0, // a text node's size is included too
        CALCULATE_NODE_INCLUDE_SIZE = 1 << 1,
        CALCULATE_NODE_PIVOT        = 1 << 2,
    };

    void             CalculateNodeTransform(Scene* scene, HNode node, uint32_t flags, tnVMath::Matrix4* out_transform);
    tnVMath::Matrix4 GetNodeWorldTransform(Scene* scene, HNode node);
    // (x, y) in the project's default display coordinates.
    bool             PickNode(Scene* scene, HNode node, float x, float y);

    void     AllocateLayouts(Scene* scene, uint32_t node_count, uint32_t layout_count);
    Result   AddLayout(Scene* scene, const char* layout_id);
    void     ClearLayouts(Scene* scene);
    Result   SetNodeLayoutDesc(Scene* scene, HNode node, const void* desc, uint16_t layout_index_start, uint16_t layout_index_end);
    uint16_t GetLayoutCount(Scene* scene);
    Result   GetLayoutId(Scene* scene, uint16_t layout_index, tnHash64* out_layout_id);
    // 0 (the default layout) for an id not in the list.
    uint16_t GetLayoutIndex(Scene* scene, tnHash64 layout_id);
    tnHash64 GetLayout(Scene* scene);
    void     SetLayout(Scene* scene, tnHash64 layout_id, ApplyNodeLayoutDesc apply_desc);

    // ---- Render pass ----

    // Brings the dynamic textures up to date, orders what the scene draws by
    // layer, drawing order and clipping, and hands the entries with their
    // world transforms, opacities and stencil scopes to m_RenderNodes.
    void RenderScene(Scene* scene, const RenderSceneParams& params, void* context);
    // The node's world transform with the flags and its opacity, without the
    // render pass's cache.
    void CalculateNodeTransformAndAlpha(Scene* scene, HNode node, uint32_t flags, tnVMath::Matrix4* out_transform, float* out_opacity);

    // ---- Spine nodes ----

    // RESULT_INVAL_ERROR on another node type, RESULT_DATA_ERROR without spine
    // data or rig instance, RESULT_OUT_OF_RESOURCES when the node pool cannot
    // hold the bone nodes (the node then has no rig instance).
    Result   SetNodeSpineScene(Scene* scene, HNode node, const char* spine_scene, tnHash64 skin_id, tnHash64 default_animation_id,
                               bool generate_bones);
    Result   SetNodeSpineSceneHash(Scene* scene, HNode node, tnHash64 spine_scene_id, tnHash64 skin_id, tnHash64 default_animation_id,
                                   bool generate_bones);
    tnHash64 GetNodeSpineScene(Scene* scene, HNode node);
    // The callback runs once: with finished true when the animation ends,
    // false when a later play replaces it or the node is deleted first.
    Result   PlayNodeSpineAnim(Scene* scene, HNode node, tnHash64 animation_id, Playback playback, float blend_duration, float offset,
                               float playback_rate, AnimationComplete callback, void* user_data1, void* user_data2);
    Result   CancelNodeSpineAnim(Scene* scene, HNode node);
    tnHash64 GetNodeSpineAnimation(Scene* scene, HNode node);
    // Normalised.
    float    GetNodeSpineCursor(Scene* scene, HNode node);
    Result   SetNodeSpineCursor(Scene* scene, HNode node, float cursor);
    float    GetNodeSpinePlaybackRate(Scene* scene, HNode node);
    Result   SetNodeSpinePlaybackRate(Scene* scene, HNode node, float playback_rate);
    tnHash64 GetNodeSpineSkin(Scene* scene, HNode node);
    Result   SetNodeSpineSkin(Scene* scene, HNode node, tnHash64 skin_id);
    Result   SetNodeSpineSkinSlot(Scene* scene, HNode node, tnHash64 skin_id, tnHash64 slot_id);
    // The bone node mirroring the bone, or 0.
    HNode    GetSpineBoneNode(Scene* scene, HNode node, tnHash64 bone_id);
    tnRig::RigInstance* GetNodeRigInstance(Scene* scene, HNode node);

    // ---- Particle-effect nodes ----

    Result   SetNodeParticlefx(Scene* scene, HNode node, tnHash64 particlefx_id);
    Result   GetNodeParticlefx(Scene* scene, HNode node, tnHash64* out_particlefx_id);
    // The callback data's user data passes to the new instance, which frees
    // it; when no instance is made it is freed here. Null for none.
    Result   PlayNodeParticlefx(Scene* scene, HNode node, tnParticle::EmitterStateCallbackData* callback_data);
    // Every instance the node plays stops spawning; its particles finish.
    Result   StopNodeParticlefx(Scene* scene, HNode node);
    Result   SetNodeParticlefxRenderConstant(Scene* scene, HNode node, tnHash64 emitter_id, tnHash64 constant_id, const tnVMath::Vector4& value);
    Result   ResetNodeParticlefxRenderConstant(Scene* scene, HNode node, tnHash64 emitter_id, tnHash64 constant_id);
    // The live particle instances of the scene.
    uint32_t GetParticlefxCount(Scene* scene);
    // The emitters of those instances: the most render entries they add to a pass.
    uint32_t GetParticlefxEmitterCount(Scene* scene);
}

#endif
