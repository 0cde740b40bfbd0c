// The gui Lua module's shared pieces: the node value scripts hold, how a
// module function finds its scene and checks a node argument, the adapters
// that turn completions and emitter state changes into Lua calls, and the
// function tables the module is registered from.
#ifndef TN_GUI_GUI_SCRIPT_LUA_H
#define TN_GUI_GUI_SCRIPT_LUA_H

#include <stdint.h>
#include <lua.hpp>

#include "gui/gui.h"
#include "particle/particle.h"
#include "script/script.h"

namespace tnScript { struct LuaCallback; }

namespace tnGui
{
    struct InternalNode;

    extern const char* const NODE_PROXY_TYPE_NAME; // "NodeProxy"

    // The Lua face of a node; two proxies of one node are different values.
    struct NodeProxy
    {
        Scene* m_Scene;
        HNode  m_Node;
    };

    // What gui.play_particlefx hands the particle system; the instance frees it.
    struct LuaParticlefxCallbackData
    {
        // These two are the particle system's callback data.
        tnParticle::EmitterStateCallback m_StateChangedCallback;
        LuaParticlefxCallbackData*       m_Self;
        tnScript::LuaCallback*           m_Callback; // null once deleted
        Scene*                           m_Scene;
        HNode                            m_Node;
        uint32_t                         m_Running; // nesting depth of the adapter's calls
    };

    uint32_t GetNodeProxyTypeHash();

    // The two checks of the module functions, each one call, written in the
    // order the function evaluates them (an earlier failure hides later ones).
    // The scene check: the scene of the running gui script instance; raises
    // otherwise. Stack unchanged.
    Scene*        LuaCheckScene(lua_State* L);
    // The node check of argument index: a NodeProxy of the running scene whose
    // node is alive (a node marked deleted passes until the next update);
    // raises otherwise. Gives the node's handle and scene where asked.
    InternalNode* LuaCheckNode(lua_State* L, int index, HNode* out_node = 0, Scene** out_scene = 0);
    void          LuaPushNode(lua_State* L, Scene* scene, HNode node);

    // user_data1 is the script's tnScript::LuaCallback or null, user_data2 a
    // reference to the node value in the scene's context table (LUA_NOREF for none).
    void LuaAnimationComplete(Scene* scene, HNode node, bool finished, void* user_data1, void* user_data2);
    void LuaParticlefxStateChanged(uint32_t awake_emitter_count, tnHash64 emitter_id, tnParticle::EmitterState state, void* user_data);
    // Deletes the record's Lua callback, if still there; later state changes call nothing.
    void LuaDeleteParticlefxCallback(LuaParticlefxCallbackData* data);
    void LuaReleaseEasingCurve(tnEasing::Curve* curve);

    // Pushes a reference in the scene's context table to the value at index.
    int  LuaRefInContextTable(lua_State* L, Scene* scene, int index);
    void LuaUnrefInContextTable(lua_State* L, Scene* scene, int reference);

    // Creates a node and pushes it; raises "Out of nodes (max %d)" when the pool is full.
    HNode LuaNewNode(lua_State* L, Scene* scene, const tnVMath::Point3& position, const tnVMath::Vector3& size,
                     NodeType node_type, const char* text, void* font);

    // Getters checking the scene, then node argument 1, and pushing its value.
    int LuaPushSceneNodeHash(lua_State* L, tnHash64 (*get)(Scene*, HNode));
    template <typename T>
    int LuaPushSceneNodeNumber(lua_State* L, T (*get)(Scene*, HNode))
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        lua_pushnumber(L, (lua_Number)get(scene, node));
        return 1;
    }

    // ---- Argument forms ----

    // A string (or a number, as its text) hashed, else a hash value (raising
    // otherwise); *out_text is the string, or null for a hash.
    tnHash64        LuaArgIdStringFirst(lua_State* L, int index, const char** out_text);
    // The string, else the reverse text of the hash.
    const char*     LuaIdText(const char* text, tnHash64 hash);
    // A vector3, or the x, y and z of a vector4.
    tnVMath::Point3 LuaArgPosition(lua_State* L, int index);
    bool            LuaIsBone(const InternalNode* n);

    // Registered into the module table in this order.
    extern const luaL_Reg NODE_FUNCTIONS[];
    extern const luaL_Reg MEDIA_FUNCTIONS[];
}

#endif
