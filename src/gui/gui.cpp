// The GUI context and its scenes: creation and deletion, the named resources
// nodes resolve by name, window and reference sizes, and the per-frame update.
#include "gui/gui.h"

#include <new>
#include <string.h>

#include "gui/gui_private.h"
#include "gui/gui_script.h"
#include "script/script.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/tlib.h"

namespace tnGui
{
    const char* const LOG_DOMAIN = "GUI";

    // NewScene constructs the Scene by placement new in memory that Lua hands out, and Lua aligns
    // userdata for a double or a pointer, which is 8 bytes. A member with stricter alignment would
    // end up misaligned there, so it has to stop the build here.
    static_assert(alignof(Scene) <= 8, "a scene lives in Lua userdata memory");

    NewContextParams::NewContextParams()
    {
        SetDefaultNewContextParams(this);
    }

    void SetDefaultNewContextParams(NewContextParams* params)
    {
        // The struct has a constructor, so the cast to void* keeps compilers from warning about a
        // raw memset. That works because the fields are plain numbers and pointers; a member with
        // its own constructor would be overwritten.
        memset((void*)params, 0, sizeof(*params));
        params->m_PhysicalWidth = 640;
        params->m_PhysicalHeight = 960;
        params->m_Dpi = 360;
    }

    NewSceneParams::NewSceneParams()
    {
        SetDefaultNewSceneParams(this);
    }

    void SetDefaultNewSceneParams(NewSceneParams* params)
    {
        // Everything not set below stays zero, including the callbacks and m_MaxLiveParticlefx. A
        // caller that wants playing particle effects has to give that limit itself, as NewScene
        // sizes m_AliveParticlefxs from it.
        memset((void*)params, 0, sizeof(*params));
        params->m_MaxNodes = 512;
        params->m_MaxAnimations = 128;
        params->m_MaxTextures = 32;
        params->m_MaxFonts = 4;
        params->m_MaxSpineScenes = 8;
        params->m_MaxParticlefx = 128;
        params->m_MaxLayers = 16;
    }

    RenderSceneParams::RenderSceneParams()
    {
        // All renderer callbacks start null, so the caller fills in the ones it provides.
        memset((void*)this, 0, sizeof(*this));
    }

    // ---- Context ----

    Context* NewContext(const NewContextParams* params)
    {
        // A record holding only the defaults fails here, because they leave the script context
        // null.
        TN_ASSERT(params->m_ScriptContext != 0);
        Context* context = new Context();
        context->m_LuaState = RegisterLuaApi(tnScript::GetContextLuaState(params->m_ScriptContext));
        context->m_GetURLCallback = params->m_GetURLCallback;
        context->m_GetUserDataCallback = params->m_GetUserDataCallback;
        context->m_ResolvePathCallback = params->m_ResolvePathCallback;
        context->m_GetTextMetricsCallback = params->m_GetTextMetricsCallback;
        context->m_PhysicalWidth = params->m_PhysicalWidth;
        context->m_PhysicalHeight = params->m_PhysicalHeight;
        context->m_DefaultProjectWidth = params->m_DefaultProjectWidth;
        context->m_DefaultProjectHeight = params->m_DefaultProjectHeight;
        context->m_Dpi = params->m_Dpi;
        context->m_HidContext = params->m_HidContext;
        // This is a starting size, not a limit: NewScene grows the scene list by the same step
        // when it is full.
        context->m_Scenes.SetCapacity(CONTEXT_LIST_CAPACITY);
        context->m_BoneNodes.SetCapacity(CONTEXT_LIST_CAPACITY);
        context->m_SceneTraversalCacheVersion = 0;
        return context;
    }

    // Scenes are not deleted here. Each keeps a pointer to its context, and DeleteScene reads the
    // Lua state and the scene list through it, so delete every scene before its context.
    void DeleteContext(Context* context)
    {
        delete context;
    }

    lua_State* GetLuaState(Context* context)
    {
        return context->m_LuaState;
    }

    void SetPhysicalResolution(Context* context, uint32_t width, uint32_t height)
    {
        // The new size is stored before the loop, so a callback that asks GetPhysicalResolution
        // already gets it.
        context->m_PhysicalWidth = width;
        context->m_PhysicalHeight = height;
        // A resize callback must not delete scenes. DeleteScene fills the gap with the last entry:
        // with A, B, C in the list, deleting A at i = 0 moves C to slot 0, and the loop goes on at
        // 1 without visiting C.
        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            Scene* scene = context->m_Scenes[i];
            scene->m_ResChanged = 1;
            if (scene->m_OnWindowResizeCallback)
                scene->m_OnWindowResizeCallback(scene, width, height);
        }
    }

    void GetPhysicalResolution(Scene* scene, uint32_t* width, uint32_t* height)
    {
        *width = scene->m_Context->m_PhysicalWidth;
        *height = scene->m_Context->m_PhysicalHeight;
    }

    // Scenes copy these values once, in NewScene. A later change leaves the reference size of
    // existing scenes alone; SetSceneResolution changes that.
    void SetDefaultResolution(Context* context, uint32_t width, uint32_t height)
    {
        context->m_DefaultProjectWidth = width;
        context->m_DefaultProjectHeight = height;
    }

    void GetDefaultResolution(Context* context, uint32_t* width, uint32_t* height)
    {
        *width = context->m_DefaultProjectWidth;
        *height = context->m_DefaultProjectHeight;
    }

    uint32_t GetDisplayDpi(Scene* scene)
    {
        return scene->m_Context->m_Dpi;
    }

    void SetDisplayProfiles(Context* context, void* display_profiles)
    {
        // Only the pointer is stored, so the object has to outlive its use through
        // GetDisplayProfiles.
        context->m_DisplayProfiles = display_profiles;
    }

    void* GetDisplayProfiles(Scene* scene)
    {
        return scene->m_Context->m_DisplayProfiles;
    }

    void SetDefaultFont(Context* context, void* font)
    {
        context->m_DefaultFont = font;
    }

    // ---- Scenes ----

    // Twice the capacity in buckets; a table of capacity 0 still needs one.
    template <typename T>
    static void SetTableCapacity(tnHashTable64<T>& table, uint32_t capacity)
    {
        // For 32 textures this gives 64 buckets and 32 entries; for 0 it gives 1 bucket and 0
        // entries, so Full() holds from the start and the Add functions answer
        // RESULT_OUT_OF_RESOURCES.
        table.SetCapacity(capacity ? capacity * 2 : 1, capacity);
    }

    Scene* NewScene(Context* context, const NewSceneParams* params)
    {
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Slots run from 0 to m_MaxNodes - 1, so with this bound no slot number equals
        // INVALID_INDEX, which the render list uses for "no node".
        TN_ASSERT(params->m_MaxNodes <= INVALID_INDEX);

        tnScript::InstanceReferences refs;
        // The memory belongs to Lua and the references in refs keep it from being collected. For
        // that reason DeleteScene calls the destructor itself and releases the references instead
        // of using delete.
        Scene* scene = new (NewSceneObject(L, &refs)) Scene();
        scene->m_InstanceReference = refs.m_Self;
        scene->m_DataReference = refs.m_Data;
        scene->m_ContextTableReference = refs.m_ContextTable;

        if (context->m_Scenes.Full())
            context->m_Scenes.OffsetCapacity(CONTEXT_LIST_CAPACITY);
        context->m_Scenes.Push(scene);

        scene->m_Context = context;
        scene->m_RigContext = params->m_RigContext;
        scene->m_ParticlefxContext = params->m_ParticlefxContext;
        scene->m_Script = 0;

        scene->m_Nodes.SetCapacity(params->m_MaxNodes);
        scene->m_NodePool.SetCapacity((uint16_t)params->m_MaxNodes);
        scene->m_Animations.SetCapacity(params->m_MaxAnimations);
        scene->m_SpineAnimations.SetCapacity(params->m_MaxAnimations);
        SetTableCapacity(scene->m_Textures, params->m_MaxTextures);
        SetTableCapacity(scene->m_DynamicTextures, params->m_MaxTextures);
        scene->m_DeletedDynamicTextures.SetCapacity(params->m_MaxTextures);
        SetTableCapacity(scene->m_Fonts, params->m_MaxFonts);
        SetTableCapacity(scene->m_SpineScenes, params->m_MaxSpineScenes);
        SetTableCapacity(scene->m_Particlefxs, params->m_MaxParticlefx);
        scene->m_AliveParticlefxs.SetCapacity(params->m_MaxLiveParticlefx);
        SetTableCapacity(scene->m_Layers, params->m_MaxLayers);
        scene->m_Layouts.SetCapacity(1);

        scene->m_AdjustReference = params->m_AdjustReference;
        scene->m_UserData = params->m_UserData;
        scene->m_ScriptWorld = params->m_ScriptWorld;
        scene->m_FetchTextureSetAnimCallback = params->m_FetchTextureSetAnimCallback;
        scene->m_FetchRigSceneDataCallback = params->m_FetchRigSceneDataCallback;
        scene->m_SpineEventCallback = params->m_SpineEventCallback;
        scene->m_OnWindowResizeCallback = params->m_OnWindowResizeCallback;
        scene->m_DefaultFont = 0;
        // Slot 0 is a valid node, so an empty list needs INVALID_INDEX in both ends rather than
        // zero.
        scene->m_RenderHead = INVALID_INDEX;
        scene->m_RenderTail = INVALID_INDEX;
        scene->m_NextVersionNumber = 0;
        scene->m_RenderOrder = 0;
        scene->m_Width = context->m_DefaultProjectWidth;
        scene->m_Height = context->m_DefaultProjectHeight;

        // This entry takes layer index 0 and one of the m_MaxLayers places, so AddLayer numbers
        // from 1.
        scene->m_Layers.Put(tnHashString64(""), 0);
        scene->m_NextLayerIndex = 1;
        ClearLayouts(scene);

        // The hooks run last because they may reach the scene through its instance, and by now its
        // tables, callbacks and sizes are all set.
        tnScript::RunInstanceInitHooks(L, scene->m_InstanceReference, scene->m_ScriptWorld);
        return scene;
    }

    // Curves of animations that never reported are released; nothing is called back.
    void DropAnimations(Scene* scene)
    {
        // ANIMATION_CALLBACK_DONE marks an animation whose curve has already been released, so
        // testing it prevents a second release. A curve without a release callback has nothing to
        // give back.
        for (uint32_t i = 0; i < scene->m_Animations.Size(); ++i)
        {
            Animation& animation = scene->m_Animations[i];
            if ((animation.m_Flags & ANIMATION_CALLBACK_DONE) == 0 && animation.m_Easing.m_ReleaseCallback)
                animation.m_Easing.m_ReleaseCallback(&animation.m_Easing);
            animation.m_Flags |= ANIMATION_CALLBACK_DONE;
        }
        scene->m_Animations.SetSize(0);
    }

    static void FreeDynamicTextureBuffer(void*, const tnHash64*, DynamicTexture* texture)
    {
        // This frees only the image held in memory; a null buffer is fine for delete[]. Textures
        // created by the renderer are not touched, so the owner calls DeleteDynamicTextures before
        // DeleteScene.
        delete[] texture->m_Buffer;
        texture->m_Buffer = 0;
    }

    void DeleteScene(Scene* scene)
    {
        Context* context = scene->m_Context;
        lua_State* L = context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);

        // The final hooks come first, while the instance reference is still valid and the nodes
        // still exist.
        tnScript::RunInstanceFinalHooks(L, scene->m_InstanceReference, scene->m_ScriptWorld);

        // Every slot is visited, in use or not, which works because free accepts null. The text is
        // released with free, so whatever sets m_Text must allocate it with malloc or a relative,
        // not with new.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            DestroyRigInstance(scene, n);
            free(n->m_Text);
            n->m_Text = 0;
        }
        DestroyParticlefxInstances(scene);
        // An animation ends with its scene: its curve is released all the same.
        DropAnimations(scene);
        scene->m_DynamicTextures.Iterate(FreeDynamicTextureBuffer, (void*)0);

        // The references are copied by position, in the order self, data, context table, and have
        // to be read before the scene is wiped below.
        tnScript::InstanceReferences refs = { scene->m_InstanceReference, scene->m_DataReference, scene->m_ContextTableReference };
        tnScript::ReleaseInstanceReferences(L, &refs);

        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            if (context->m_Scenes[i] == scene)
            {
                // EraseSwap moves the last scene into this place, so the list keeps no order.
                // NewScene pushes a scene once, so the search can stop at the first match.
                context->m_Scenes.EraseSwap(i);
                break;
            }
        }

        scene->~Scene();
        // Lua still owns this memory until it collects the userdata, and a script may hold on to
        // it until then. Zeroing leaves null pointers there instead of stale ones.
        memset((void*)scene, 0, sizeof(Scene));
        // LUA_NOREF is -2, so the zero left by memset would not read as "no reference"; the three
        // fields need it written explicitly.
        scene->m_InstanceReference = LUA_NOREF;
        scene->m_DataReference = LUA_NOREF;
        scene->m_ContextTableReference = LUA_NOREF;
    }

    Result SetSceneScript(Scene* scene, Script* script)
    {
        scene->m_Script = script;
        return RESULT_OK;
    }

    Script* GetSceneScript(Scene* scene)
    {
        return scene->m_Script;
    }

    void* GetSceneUserData(Scene* scene)
    {
        return scene->m_UserData;
    }

    void SetSceneUserData(Scene* scene, void* user_data)
    {
        scene->m_UserData = user_data;
    }

    // This changes the scene's own reference size, not the window size, which
    // SetPhysicalResolution sets for the whole context. Both raise m_ResChanged.
    void SetSceneResolution(Scene* scene, uint32_t width, uint32_t height)
    {
        scene->m_Width = width;
        scene->m_Height = height;
        scene->m_ResChanged = 1;
    }

    void GetSceneResolution(Scene* scene, uint32_t* width, uint32_t* height)
    {
        *width = scene->m_Width;
        *height = scene->m_Height;
    }

    void SetSceneAdjustReference(Scene* scene, AdjustReference adjust_reference)
    {
        scene->m_AdjustReference = adjust_reference;
    }

    AdjustReference GetSceneAdjustReference(Scene* scene)
    {
        return (AdjustReference)scene->m_AdjustReference;
    }

    uint16_t GetRenderOrder(Scene* scene)
    {
        return scene->m_RenderOrder;
    }

    int32_t GetContextTableRef(Scene* scene)
    {
        return scene->m_ContextTableReference;
    }

    tnRig::RigContext* GetRigContext(Scene* scene)
    {
        TN_ASSERT(scene != 0x0);
        return scene->m_RigContext;
    }

    // ---- Update and finalisation ----

    Result UpdateScene(Scene* scene, float dt)
    {
        // The script runs first, so animations it starts and nodes it marks deleted are handled in
        // this same update. A failure is only remembered: animations and deletions still go ahead,
        // and the result is returned at the end.
        Result result = RunScriptFunction(scene, SCRIPT_FUNCTION_UPDATE, dt);

        if (tnLib::DebugEnabled())
            RefreshFlipbooks(scene);

        UpdateAnimations(scene, dt);

        // With 10 slots in use, 2 of them marked deleted and 3 of the others disabled, node_count
        // ends at 8 and active_count at 5. Only the node's own enabled bit counts, so an enabled
        // child of a disabled parent is still active here.
        uint32_t node_count = 0;
        uint32_t active_count = 0;
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n))
                continue;
            // Bit 0 is the request to delete, carried out here rather than at the moment it was
            // made.
            if (n->m_Deleted & 1)
            {
                DeleteNode(scene, GetNodeHandle(n), false);
                // A node waiting for its particle effects keeps its slot.
                n->m_Deleted &= ~1;
                continue;
            }
            ++node_count;
            if (GetStateBits(n->m_State, STATE_ENABLED_SHIFT))
                ++active_count;
        }
        // This follows the loop so that it works on the nodes as the deletions above have left
        // them.
        RetireParticlefx(scene);

        TN_PROFILE_COUNTER("Gui.Nodes", node_count);
        TN_PROFILE_COUNTER("Gui.ActiveNodes", active_count);
        TN_PROFILE_COUNTER("Gui.StaticTextures", scene->m_Textures.Size());
        TN_PROFILE_COUNTER("Gui.DynamicTextures", scene->m_DynamicTextures.Size());
        TN_PROFILE_COUNTER("Gui.Textures", scene->m_Textures.Size() + scene->m_DynamicTextures.Size());
        TN_PROFILE_COUNTER("Gui.Particlefx", scene->m_AliveParticlefxs.Size());
        return result;
    }

    Result FinalScene(Scene* scene)
    {
        // The script's final function runs while all nodes still exist; its result does not hold
        // up the clean-up.
        Result result = RunScriptFunction(scene, SCRIPT_FUNCTION_FINAL, 0.0f);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (!IsSlotInUse(n))
                continue;
            // Besides the nodes already marked, spine nodes are deleted here; other nodes stay in
            // their slots until the scene itself goes. Deletion is immediate, unlike in
            // UpdateScene, since the particle effects are destroyed right after the loop.
            if ((n->m_Deleted & 1) || GetNodeTypeBits(n) == NODE_TYPE_SPINE)
            {
                n->m_Deleted &= ~1;
                DeleteNode(scene, GetNodeHandle(n), true);
            }
        }
        DestroyParticlefxInstances(scene);
        ClearLayouts(scene);
        return result;
    }

    // ---- Named resources ----

    // Calls resolve(n) for every node in use whose name field holds the hash.
    template <typename FN>
    static void ForEachNodeNaming(Scene* scene, tnHash64 InternalNode::*field, tnHash64 hash, FN resolve)
    {
        // Nodes keep the name hash apart from the resolved pointer, so a node may name a resource
        // before it is added. The Add functions fill in the pointer through this loop, and the
        // Remove functions clear it but leave the hash, so adding the name again reconnects the
        // node. Each call walks all slots.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (IsSlotInUse(n) && n->*field == hash)
                resolve(n);
        }
    }

    Result AddFont(Scene* scene, const char* font_name, void* font)
    {
        if (scene->m_Fonts.Full())
            return RESULT_OUT_OF_RESOURCES;
        const tnHash64 name_hash = tnHashString64(font_name);
        scene->m_Fonts.Put(name_hash, font);
        // The first font added becomes the scene's default; later ones do not replace it while it
        // is set.
        if (!scene->m_DefaultFont)
            scene->m_DefaultFont = font;
        ForEachNodeNaming(scene, &InternalNode::m_FontHash, name_hash, [font](InternalNode* n) { n->m_Font = font; });
        return RESULT_OK;
    }

    void RemoveFont(Scene* scene, const char* font_name)
    {
        const tnHash64 name_hash = tnHashString64(font_name);
        // An unknown name ends here, and nodes that carry it are left as they are.
        if (!scene->m_Fonts.Get(name_hash))
            return;
        scene->m_Fonts.Erase(name_hash);
        ForEachNodeNaming(scene, &InternalNode::m_FontHash, name_hash, [](InternalNode* n) { n->m_Font = 0; });
    }

    void ClearFonts(Scene* scene)
    {
        scene->m_Fonts.Clear();
        // Free slots are cleared as well, which does no harm to a plain pointer. ClearTextures has
        // to skip them because it may cancel a flipbook.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            scene->m_Nodes[i].m_Font = 0;
    }

    Result AddTexture(Scene* scene, const char* texture_name, void* texture_source, NodeTextureType texture_type,
                      uint32_t original_width, uint32_t original_height)
    {
        if (scene->m_Textures.Full())
            return RESULT_OUT_OF_RESOURCES;
        const tnHash64 name_hash = tnHashString64(texture_name);
        TextureInfo info;
        info.m_TextureSource = texture_source;
        info.m_TextureType = texture_type;
        // Sizes are kept in 16 bits, so neither may exceed 65535.
        info.m_OriginalWidth = (uint16_t)original_width;
        info.m_OriginalHeight = (uint16_t)original_height;
        scene->m_Textures.Put(name_hash, info);
        // Capturing info by reference works because the loop calls the lambda before it returns
        // and does not keep it.
        ForEachNodeNaming(scene, &InternalNode::m_TextureHash, name_hash, [&info](InternalNode* n) {
            n->m_Texture = info.m_TextureSource;
            n->m_TextureType = info.m_TextureType;
        });
        return RESULT_OK;
    }

    // The node loses its texture (its name stays); a flipbook stops with it.
    static void ClearNodeTexture(Scene* scene, InternalNode* n)
    {
        // The test needs the old texture type, so the flipbook is cancelled before the two fields
        // are reset.
        if (n->m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
            CancelFlipbook(scene, n);
        n->m_Texture = 0;
        n->m_TextureType = NODE_TEXTURE_TYPE_NONE;
    }

    void RemoveTexture(Scene* scene, const char* texture_name)
    {
        const tnHash64 name_hash = tnHashString64(texture_name);
        if (!scene->m_Textures.Get(name_hash))
            return;
        scene->m_Textures.Erase(name_hash);
        ForEachNodeNaming(scene, &InternalNode::m_TextureHash, name_hash, [scene](InternalNode* n) { ClearNodeTexture(scene, n); });
    }

    void ClearTextures(Scene* scene)
    {
        scene->m_Textures.Clear();
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (IsSlotInUse(n))
                ClearNodeTexture(scene, n);
        }
    }

    Result AddSpineScene(Scene* scene, const char* spine_scene_name, void* spine_scene)
    {
        if (scene->m_SpineScenes.Full())
            return RESULT_OUT_OF_RESOURCES;
        const tnHash64 name_hash = tnHashString64(spine_scene_name);
        scene->m_SpineScenes.Put(name_hash, spine_scene);
        // Only the node's spine scene pointer changes; no rig instance is built here.
        // SetNodeSpineScene does that.
        ForEachNodeNaming(scene, &InternalNode::m_SpineSceneHash, name_hash, [spine_scene](InternalNode* n) { n->m_SpineScene = spine_scene; });
        return RESULT_OK;
    }

    void RemoveSpineScene(Scene* scene, const char* spine_scene_name)
    {
        const tnHash64 name_hash = tnHashString64(spine_scene_name);
        if (!scene->m_SpineScenes.Get(name_hash))
            return;
        scene->m_SpineScenes.Erase(name_hash);
        ForEachNodeNaming(scene, &InternalNode::m_SpineSceneHash, name_hash, [](InternalNode* n) { n->m_SpineScene = 0; });
    }

    Result AddParticlefx(Scene* scene, const char* particlefx_name, tnParticle::Prototype* prototype)
    {
        if (scene->m_Particlefxs.Full())
            return RESULT_OUT_OF_RESOURCES;
        const tnHash64 name_hash = tnHashString64(particlefx_name);
        scene->m_Particlefxs.Put(name_hash, prototype);
        // This sets the prototype on the nodes and does not touch instances that are already
        // playing.
        ForEachNodeNaming(scene, &InternalNode::m_ParticlefxHash, name_hash,
                          [prototype](InternalNode* n) { n->m_ParticlefxPrototype = prototype; });
        return RESULT_OK;
    }

    void RemoveParticlefx(Scene* scene, const char* particlefx_name)
    {
        const tnHash64 name_hash = tnHashString64(particlefx_name);
        if (!scene->m_Particlefxs.Get(name_hash))
            return;
        scene->m_Particlefxs.Erase(name_hash);
        ForEachNodeNaming(scene, &InternalNode::m_ParticlefxHash, name_hash, [](InternalNode* n) { n->m_ParticlefxPrototype = 0; });
    }

    Result AddLayer(Scene* scene, const char* layer_name)
    {
        if (scene->m_Layers.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Max number of layers exhausted (max %d total)",
                         (int)scene->m_Layers.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        const tnHash64 name_hash = tnHashString64(layer_name);
        // Indices follow the order of the calls. With the default of 16 layers and distinct names,
        // the first call gets 1 and the fifteenth gets 15; a sixteenth finds the table full, since
        // index 0 was taken in NewScene.
        const uint16_t index = scene->m_NextLayerIndex++;
        scene->m_Layers.Put(name_hash, index);
        ForEachNodeNaming(scene, &InternalNode::m_LayerHash, name_hash, [index](InternalNode* n) { n->m_LayerIndex = index; });
        return RESULT_OK;
    }

    Result GetTextMetrics(Scene* scene, const char* font_name, const char* text, float width, bool line_break,
                          float leading, float tracking, TextMetrics* out_metrics)
    {
        return GetTextMetricsHash(scene, tnHashString64(font_name), text, width, line_break, leading, tracking, out_metrics);
    }

    Result GetTextMetricsHash(Scene* scene, tnHash64 font_id, const char* text, float width, bool line_break,
                              float leading, float tracking, TextMetrics* out_metrics)
    {
        // The metrics are zeroed before anything can fail, so the caller never reads leftovers. An
        // unknown font gives zeros with RESULT_RESOURCE_NOT_FOUND; a context without a metrics
        // callback gives zeros with RESULT_OK.
        memset(out_metrics, 0, sizeof(*out_metrics));
        // Get returns a pointer to the stored entry, so null means the name is not in the table. A
        // font stored as null still counts as found and is passed on to the callback.
        void** font = scene->m_Fonts.Get(font_id);
        if (!font)
            return RESULT_RESOURCE_NOT_FOUND;
        GetTextMetricsCallback callback = scene->m_Context->m_GetTextMetricsCallback;
        if (callback)
            callback(*font, text, width, line_break, leading, tracking, out_metrics);
        return RESULT_OK;
    }
}
