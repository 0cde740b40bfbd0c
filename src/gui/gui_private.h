// The records behind the GUI core's handles, shared by its source files and
// the gui Lua module: context, scene, node, animation and texture records.
#ifndef TN_GUI_GUI_PRIVATE_H
#define TN_GUI_GUI_PRIVATE_H

#include <stddef.h>
#include <stdint.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "gui/gui.h"
#include "tlib/core/index_pool.h"

namespace tnGui
{
    extern const char* const LOG_DOMAIN;

    struct LuaParticlefxCallbackData;

    enum
    {
        INVALID_INDEX = 0xffff,
        INVALID_LAYOUT_ROW = 0xffffffff,
        // Capacity of the scene list and the bone-node list at creation; the scene list grows by this much.
        CONTEXT_LIST_CAPACITY = 32,
    };

    // ---- The node state word ----

    enum NodeStateField
    {
        STATE_BLEND_MODE_SHIFT        = 0,  STATE_BLEND_MODE_BITS        = 4,
        STATE_NODE_TYPE_SHIFT         = 4,  STATE_NODE_TYPE_BITS         = 4,
        STATE_XANCHOR_SHIFT           = 8,  STATE_XANCHOR_BITS           = 2,
        STATE_YANCHOR_SHIFT           = 10, STATE_YANCHOR_BITS           = 2,
        STATE_PIVOT_SHIFT             = 12, STATE_PIVOT_BITS             = 4,
        STATE_ADJUST_MODE_SHIFT       = 16, STATE_ADJUST_MODE_BITS       = 2,
        STATE_SIZE_MODE_SHIFT         = 18, STATE_SIZE_MODE_BITS         = 1,
        STATE_LINE_BREAK_SHIFT        = 19,
        STATE_ENABLED_SHIFT           = 20,
        STATE_DIRTY_SHIFT             = 21,
        STATE_INHERIT_ALPHA_SHIFT     = 22,
        STATE_CLIPPING_MODE_SHIFT     = 23, STATE_CLIPPING_MODE_BITS     = 2,
        STATE_CLIPPING_VISIBLE_SHIFT  = 25,
        STATE_CLIPPING_INVERTED_SHIFT = 26,
        STATE_IS_BONE_SHIFT           = 27,
        STATE_DELETION_PENDING_SHIFT  = 28,
        STATE_SPINE_LOST_SHIFT        = 29, // a reload left the spine node without rig instance
    };

    inline uint32_t GetStateBits(uint32_t state, uint32_t shift, uint32_t bits = 1)
    {
        return (state >> shift) & ((1u << bits) - 1u);
    }

    inline void SetStateBits(uint32_t* state, uint32_t shift, uint32_t value, uint32_t bits = 1)
    {
        const uint32_t mask = ((1u << bits) - 1u) << shift;
        *state = (*state & ~mask) | ((value << shift) & mask);
    }

    // ---- Records ----

    struct InternalNode
    {
        tnVMath::Vector4   m_Properties[PROPERTY_COUNT];
        tnVMath::Vector4   m_ResetPointProperties[PROPERTY_COUNT];
        tnVMath::Matrix4   m_LocalTransform;   // valid while the dirty bit is clear
        tnVMath::Vector4   m_LocalAdjustScale; // x, y carry the adjustment
        uint32_t           m_ResetPointState;
        uint32_t           m_PerimeterVertices;
        uint32_t           m_OuterBounds;      // a PieBounds
        uint32_t           m_State;            // NodeStateField bits
        uint8_t            m_HasResetPoint;
        char*              m_Text;             // owned copy, or null
        tnHash64           m_TextureHash;
        void*              m_Texture;          // texture, texture set or dynamic texture
        uint32_t           m_TextureType;      // a NodeTextureType
        TextureSetAnimDesc m_TextureSetAnimDesc;
        tnHash64           m_FlipbookAnimHash;
        float              m_FlipbookAnimPosition; // the cursor, 0 to 1
        tnHash64           m_FontHash;
        void*              m_Font;
        tnHash64           m_LayerHash;
        uint16_t           m_LayerIndex;
        uint32_t           m_LayoutDescsRow;   // first entry of the node's row, or INVALID_LAYOUT_ROW
        tnHash64           m_SpineSceneHash;
        void*              m_SpineScene;
        tnRig::RigInstance* m_RigInstance;
        // Skin and animation for the rig instance of a lost spine node.
        tnHash64           m_LostSpineSkin;
        tnHash64           m_LostSpineAnimation;
        tnHash64           m_ParticlefxHash;
        tnParticle::Prototype* m_ParticlefxPrototype;
        uint32_t           m_ParticleInstance; // the most recently started instance
        // A clone copies everything above.
        tnHash64           m_NodeId;
        uint16_t           m_Version;
        uint16_t           m_Index;            // INVALID_INDEX while the slot is free
        uint16_t           m_PrevIndex;
        uint16_t           m_NextIndex;
        uint16_t           m_ParentIndex;
        uint16_t           m_ChildHead;
        uint16_t           m_ChildTail;
        uint16_t           m_SceneTraversalCacheIndex;
        int16_t            m_SceneTraversalCacheVersion;
        uint16_t           m_ClipperIndex;
        uint16_t           m_Deleted;          // bit 0: marked deleted by script
    };

    enum AnimationFlag
    {
        ANIMATION_CAPTURE_FROM  = 1 << 0, // the start value is read when the delay ends
        ANIMATION_CALLBACK_DONE = 1 << 1, // reported and its curve released
        ANIMATION_CANCELLED     = 1 << 2,
        ANIMATION_REVERSED      = 1 << 3, // this half of a looping ping-pong runs backwards
        ANIMATION_NEW           = 1 << 4, // started while the array is stepped: left for the next step
    };

    struct Animation
    {
        HNode             m_Node;
        float*            m_Value;
        float             m_From;
        float             m_To;
        float             m_Delay;        // seconds still to wait
        float             m_Elapsed;      // seconds played, scaled by the rate
        float             m_Duration;
        float             m_PlaybackRate;
        tnEasing::Curve   m_Easing;
        uint32_t          m_Playback;     // a Playback
        AnimationComplete m_AnimationComplete;
        void*             m_Userdata1;
        void*             m_Userdata2;
        uint16_t          m_Flags;        // AnimationFlag bits
    };

    struct TextureInfo
    {
        void*    m_TextureSource;
        int32_t  m_TextureType; // a NodeTextureType
        uint16_t m_OriginalWidth;
        uint16_t m_OriginalHeight;
    };

    enum { DYNAMIC_TEXTURE_DELETED = 1 << 1 };

    struct DynamicTexture
    {
        void*    m_Handle; // the GPU texture, null until a render pass made it
        uint32_t m_Flags;
        uint32_t m_Width;
        uint32_t m_Height;
        uint8_t* m_Buffer; // the image waiting for upload, owned
        int32_t  m_Type;   // an ImageType
    };

    struct ParticlefxInstanceRecord
    {
        uint32_t                   m_Instance;
        tnParticle::Prototype*     m_Prototype;
        HNode                      m_Node; // 0 once the node is gone
        // The gui module's record the instance owns, null for none or a foreign
        // callback; its Lua callback is deleted before the instance is destroyed.
        LuaParticlefxCallbackData* m_LuaCallbackData;
    };

    struct InternalClippingNode
    {
        StencilScope m_Scope;         // drawing the clipping node into the stencil
        StencilScope m_ChildScope;    // drawing inside it
        uint64_t     m_VisibleRenderKey;
        uint16_t     m_ParentIndex;
        uint16_t     m_NextNonInvertedSiblingIndex;
        uint16_t     m_NodeIndex;
    };

    struct SceneTraversalCacheEntry
    {
        tnVMath::Matrix4 m_Transform;
        float            m_Opacity;
    };

    struct Context
    {
        lua_State*                       m_LuaState;
        GetURLCallback                   m_GetURLCallback;
        GetUserDataCallback              m_GetUserDataCallback;
        ResolvePathCallback              m_ResolvePathCallback;
        GetTextMetricsCallback           m_GetTextMetricsCallback;
        uint32_t                         m_PhysicalWidth;
        uint32_t                         m_PhysicalHeight;
        uint32_t                         m_DefaultProjectWidth;
        uint32_t                         m_DefaultProjectHeight;
        uint32_t                         m_Dpi;
        tnArray<Scene*>                  m_Scenes;
        // Scratch arrays of the render pass.
        tnArray<RenderEntry>             m_RenderNodes;
        tnArray<tnVMath::Matrix4>        m_RenderTransforms;
        tnArray<float>                   m_RenderOpacities;
        tnArray<InternalClippingNode>    m_StencilClippingNodes;
        tnArray<const StencilScope*>     m_StencilScopes;
        tnArray<HNode>                   m_BoneNodes;
        tnHID::Context*                  m_HidContext;
        void*                            m_DefaultFont;
        void*                            m_DisplayProfiles;
        tnArray<SceneTraversalCacheEntry> m_SceneTraversalCache;
        int16_t                          m_SceneTraversalCacheVersion;
        int16_t                          m_SceneTraversalCacheFill;
    };

    // A Lua userdata of the context's state (the "GuiScriptInstance" type).
    struct Scene
    {
        int                                   m_InstanceReference;
        int                                   m_DataReference;
        int                                   m_ContextTableReference;
        Context*                              m_Context;
        Script*                               m_Script;
        tnIndexPool16                         m_NodePool;
        tnArray<InternalNode>                 m_Nodes; // capacity fixed: property addresses stay put
        tnArray<Animation>                    m_Animations; // sorted by m_Value
        tnArray<SpineAnimCallbackRecord>      m_SpineAnimations;
        tnHashTable64<void*>                  m_Fonts;
        tnHashTable64<TextureInfo>            m_Textures;
        tnHashTable64<DynamicTexture>         m_DynamicTextures;
        tnRig::RigContext*                    m_RigContext;
        tnHashTable64<void*>                  m_SpineScenes;
        tnParticle::Context*                  m_ParticlefxContext;
        tnHashTable64<tnParticle::Prototype*> m_Particlefxs;
        tnArray<ParticlefxInstanceRecord>     m_AliveParticlefxs;
        tnHashTable64<uint16_t>               m_Layers;
        tnArray<tnHash64>                     m_Layouts; // entry 0: the default layout
        tnArray<const void*>                  m_LayoutsNodeDescs;
        tnHash64                              m_LayoutId;
        uint32_t                              m_AdjustReference;
        tnArray<tnHash64>                     m_DeletedDynamicTextures;
        void*                                 m_DefaultFont;
        void*                                 m_UserData;
        uint16_t                              m_RenderHead;
        uint16_t                              m_RenderTail;
        uint16_t                              m_NextVersionNumber;
        uint16_t                              m_RenderOrder;
        uint16_t                              m_NextLayerIndex;
        uint16_t                              m_ResChanged : 1;
        uint16_t                              m_StepAnimations : 1; // UpdateAnimations is running
        uint32_t                              m_Width;
        uint32_t                              m_Height;
        tnScript::ScriptWorld*                m_ScriptWorld;
        FetchTextureSetAnimCallback           m_FetchTextureSetAnimCallback;
        FetchRigSceneDataCallback             m_FetchRigSceneDataCallback;
        SpineEventCallback                    m_SpineEventCallback;
        OnWindowResizeCallback                m_OnWindowResizeCallback;
    };

    // A Lua userdata of the context's state (the "GuiScript" type).
    struct Script
    {
        int         m_FunctionReferences[MAX_SCRIPT_FUNCTION_COUNT];
        Context*    m_Context;
        const char* m_SourceFileName; // interned by the profiler, while it runs
        int         m_InstanceReference;
    };

    // ---- Nodes ----

    // Asserts that the handle names a live node of the scene.
    InternalNode* GetNode(Scene* scene, HNode node);
    inline HNode  GetNodeHandle(const InternalNode* n) { return ((uint32_t)n->m_Version << 16) | n->m_Index; }
    inline bool   IsSlotInUse(const InternalNode* n) { return n->m_Index != INVALID_INDEX; }
    inline void   SetDirty(InternalNode* n) { SetStateBits(&n->m_State, STATE_DIRTY_SHIFT, 1); }
    inline uint32_t GetNodeTypeBits(const InternalNode* n) { return GetStateBits(n->m_State, STATE_NODE_TYPE_SHIFT, STATE_NODE_TYPE_BITS); }
    inline bool   IsSpineOrParticlefx(const InternalNode* n)
    {
        const uint32_t type = GetNodeTypeBits(n);
        return type == NODE_TYPE_SPINE || type == NODE_TYPE_PARTICLEFX;
    }

    // The floats a property name covers, 4 for a whole vector, else 1; false
    // when the name is not a property name.
    bool GetPropertyFloats(Scene* scene, HNode node, tnHash64 name_hash, float** out_first, uint32_t* out_count);

    // Marks the node and every descendant dirty.
    void SetDirtyRecursive(Scene* scene, InternalNode* n);

    // Unlinks the node and gives its slot back.
    void FreeSlot(Scene* scene, InternalNode* n);

    // ---- Animation ----

    // Removes every animation without callbacks; curves not yet reported are released.
    void DropAnimations(Scene* scene);
    // Removes the node's animations, reporting the unreported ones as not finished.
    void RemoveNodeAnimations(Scene* scene, HNode node);
    // Cancels a flipbook cursor animation and clears the flipbook id.
    void CancelFlipbook(Scene* scene, InternalNode* n);
    // Starts the cursor animation of the node's texture-set animation.
    void StartFlipbookCursor(Scene* scene, InternalNode* n, float offset, float playback_rate,
                             AnimationComplete callback, void* user_data1, void* user_data2);
    // Fetches the flipbook descriptions again; debug mode.
    void RefreshFlipbooks(Scene* scene);

    // ---- Texture sets ----

    // Sizes an auto-sized node from its current flipbook frame.
    void SizeNodeFromFrame(Scene* scene, InternalNode* n);

    // ---- Transforms ----

    // Rebuilds the local transform when dirty or after a resolution change.
    void UpdateLocalTransform(Scene* scene, InternalNode* n);
    tnVMath::Vector4 GetReferenceScale(Scene* scene);
    // (sx, sy) adjusted by the node's adjust mode.
    tnVMath::Vector4 ApplyAdjustMode(const InternalNode* n, const tnVMath::Vector4& reference_scale);
    // The world transform of the node without its size and pivot, through its ancestors.
    void CalculateParentNodeTransform(Scene* scene, InternalNode* n, tnVMath::Matrix4* out_transform);
    // Applies the pivot and size flags of CalculateNodeTransform to a local transform.
    void ApplyNodeTransformFlags(const InternalNode* n, uint32_t flags, tnVMath::Matrix4* transform);

    // ---- Spine and particle-effect nodes ----

    // Destroys the node's rig instance, if any.
    void DestroyRigInstance(Scene* scene, InternalNode* n);
    // Deleting a spine node: its rig instance goes, and its play-callback
    // record is freed, a callback not yet run told finished false.
    void DeleteSpineNode(Scene* scene, HNode node);
    // A clone of a spine node gets a rig instance of its own.
    void CloneSpineNode(Scene* scene, HNode source, HNode clone);
    // Deleting a particle-effect node: immediately its instances are
    // destroyed (one whose Lua callback is running is stopped and left to
    // retire), else they are stopped and the node waits for them.
    void DeleteParticlefxNode(Scene* scene, InternalNode* n, bool delete_immediately);
    // Destroys the sleeping instances of the live list, freeing the deleted nodes that waited for them.
    void RetireParticlefx(Scene* scene);
    // Destroys every live particle instance and empties the list.
    void DestroyParticlefxInstances(Scene* scene);
}

#endif
