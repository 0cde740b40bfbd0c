// The gui Lua module's ground: the "NodeProxy" type and its metamethods, the
// scene and node checks every module function starts with, the completion,
// emitter-state and easing-release adapters, the module's constants and its
// registration.
#include "gui/gui_script_lua.h"

#include <stdio.h>

#include "gui/gui_private.h"
#include "gui/gui_script.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/math/easing.h"

namespace tnGui
{
    // Gives gui scripts a Lua value for a node and carries calls both ways between scripts and the
    // gui core. On the way in, the checks find the running scene, compare a proxy's scene with it
    // and refuse dead handles before an InternalNode is handed out. On the way out, the adapters
    // rebuild Lua arguments from C++ records and then release the context-table reference or the
    // callback that kept them. RegisterLuaApi must run before the proxy checks, since it stores
    // the type hash they compare with.
    const char* const NODE_PROXY_TYPE_NAME = "NodeProxy";

    static const char* const SCENE_CHECK_MESSAGE =
        "You can only access gui.* functions and values from a gui script instance (.gui_script file)";

    static uint32_t g_NodeProxyTypeHash = 0;

    uint32_t GetNodeProxyTypeHash()
    {
        return g_NodeProxyTypeHash;
    }

    // ---- Checks ----

    Scene* LuaCheckScene(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // Leaves one value on the stack, popped below. The scene pointer stays good after the pop
        // because the scene's userdata is held by its own references, not by this stack slot.
        tnScript::GetCurrentInstance(L);
        Scene* scene = (Scene*)tnScript::CheckUserDataOfType(L, -1, GetSceneTypeHash(), SCENE_CHECK_MESSAGE);
        lua_pop(L, 1);
        return scene;
    }

    // Alive and not waiting for its particle effects after a deletion.
    static bool IsLiveNode(Scene* scene, HNode node)
    {
        return IsNodeValid(scene, node) && !GetStateBits(GetNode(scene, node)->m_State, STATE_DELETION_PENDING_SHIFT);
    }

    // Steps 2 to 4 of the node check, for a value known to be a proxy.
    static InternalNode* CheckProxy(lua_State* L, const NodeProxy* proxy)
    {
        Scene* scene = GetSceneFromLua(L);
        // A handle has meaning only in the scene that made it, so the scenes are compared before
        // the handle is looked up; a foreign handle could otherwise match an unrelated node here.
        if (proxy->m_Scene != scene)
            luaL_error(L, "Node used in the wrong scene");
        if (!IsLiveNode(scene, proxy->m_Node))
            luaL_error(L, "Deleted node");
        return GetNode(scene, proxy->m_Node);
    }

    InternalNode* LuaCheckNode(lua_State* L, int index, HNode* out_node, Scene** out_scene)
    {
        const NodeProxy* proxy = (const NodeProxy*)tnScript::CheckUserDataOfType(L, index, g_NodeProxyTypeHash, 0);
        InternalNode* n = CheckProxy(L, proxy);
        // Written only once the checks have passed; luaL_error does not return, so a refused proxy
        // leaves the caller's variables untouched.
        if (out_node)
            *out_node = proxy->m_Node;
        if (out_scene)
            *out_scene = proxy->m_Scene;
        return n;
    }

    int LuaPushSceneNodeHash(lua_State* L, tnHash64 (*get)(Scene*, HNode))
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        tnScript::PushHashValue(L, get(scene, node));
        return 1;
    }

    // ---- Argument forms ----

    tnHash64 LuaArgIdStringFirst(lua_State* L, int index, const char** out_text)
    {
        // lua_isstring accepts numbers too, and lua_tostring then turns the stack slot itself into
        // a string: 7 is hashed as "7". The text belongs to Lua and holds while the argument stays
        // on the stack.
        if (lua_isstring(L, index))
        {
            const char* text = lua_tostring(L, index);
            *out_text = text;
            return tnHashString64(text);
        }
        *out_text = 0;
        return tnScript::ArgHash(L, index);
    }

    const char* LuaIdText(const char* text, tnHash64 hash)
    {
        return text ? text : tnHashReverseSafe64(hash);
    }

    tnVMath::Point3 LuaArgPosition(lua_State* L, int index)
    {
        if (tnScript::IsVector4Value(L, index))
        {
            const tnVMath::Vector4* v = tnScript::ArgVector4(L, index);
            return tnVMath::Point3(v->getX(), v->getY(), v->getZ());
        }
        const tnVMath::Vector3* v = tnScript::ArgVector3(L, index);
        return tnVMath::Point3(v->getX(), v->getY(), v->getZ());
    }

    bool LuaIsBone(const InternalNode* n)
    {
        return GetStateBits(n->m_State, STATE_IS_BONE_SHIFT) != 0;
    }

    void LuaPushNode(lua_State* L, Scene* scene, HNode node)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The proxy keeps a bare scene pointer and handle and no hold on the node, so it can
        // outlive the node; the node check is what catches a stale one.
        NodeProxy* proxy = (NodeProxy*)lua_newuserdata(L, sizeof(NodeProxy));
        proxy->m_Scene = scene;
        proxy->m_Node = node;
        luaL_getmetatable(L, NODE_PROXY_TYPE_NAME);
        lua_setmetatable(L, -2);
    }

    HNode LuaNewNode(lua_State* L, Scene* scene, const tnVMath::Point3& position, const tnVMath::Vector3& size,
                     NodeType node_type, const char* text, void* font)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // A zero handle means the pool gave no node, so the raise comes before anything is stored
        // in it.
        const HNode node = NewNode(scene, position, size, node_type);
        if (!node)
            return lua_stack_check.RaiseError("Out of nodes (max %d)", (int)scene->m_Nodes.Capacity());
        GetNode(scene, node)->m_Font = font;
        SetNodeText(scene, node, text);
        LuaPushNode(L, scene, node);
        return node;
    }

    // ---- Context-table references ----

    int LuaRefInContextTable(lua_State* L, Scene* scene, int index)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // Made absolute before the table is pushed, which would shift a relative index: with three
        // values on the stack, -1 becomes 3 + (-1) + 1 = 3. The index must be a real stack
        // position, not a pseudo-index.
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        lua_pushvalue(L, index);
        // The table lies at -2, under the copied value. Ref takes the copy off, so one pop
        // restores the stack.
        const int reference = tnScript::Ref(L, -2);
        lua_pop(L, 1);
        return reference;
    }

    void LuaUnrefInContextTable(lua_State* L, Scene* scene, int reference)
    {
        if (reference == LUA_NOREF)
            return;
        TN_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        // If the registry slot no longer holds a table, there is nothing to remove the reference
        // from and the value is just popped.
        if (lua_istable(L, -1))
            tnScript::Unref(L, -1, reference);
        lua_pop(L, 1);
    }

    // ---- Adapters ----

    struct NodeReference
    {
        Scene* m_Scene;
        int    m_Reference;
    };

    // After self: the very node value the starting call was given.
    static void PushReferencedNode(lua_State* L, void* user_data)
    {
        const NodeReference* node = (const NodeReference*)user_data;
        lua_rawgeti(L, LUA_REGISTRYINDEX, node->m_Scene->m_ContextTableReference);
        lua_rawgeti(L, -1, node->m_Reference);
        lua_remove(L, -2);
    }

    void LuaAnimationComplete(Scene* scene, HNode, bool finished, void* user_data1, void* user_data2)
    {
        lua_State* L = scene->m_Context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        tnScript::LuaCallback* callback = (tnScript::LuaCallback*)user_data1;
        const int reference = (int)(intptr_t)user_data2;
        // An unfinished animation, a missing function or a callback no longer alive calls nothing,
        // yet the reference and the callback are still released below. One start must therefore be
        // reported once: a second report would release them again.
        if (finished && callback && tnScript::IsCallbackAlive(callback))
        {
            NodeReference node = { scene, reference };
            tnScript::RunCallback(callback, PushReferencedNode, &node);
        }
        // Released only after the call, because PushReferencedNode reads the node through this
        // reference.
        LuaUnrefInContextTable(L, scene, reference);
        if (callback)
            tnScript::DeleteCallback(callback);
    }

    struct EmitterStateArgs
    {
        Scene*   m_Scene;
        HNode    m_Node;
        tnHash64 m_EmitterId;
        int32_t  m_State;
    };

    // After self: the node (nil once it is gone), the emitter id and the state.
    static void PushEmitterStateArgs(lua_State* L, void* user_data)
    {
        const EmitterStateArgs* args = (const EmitterStateArgs*)user_data;
        // A node whose deletion waits for its particle effects still counts as valid and is
        // pushed, though the module's node check refuses it. The proxy is a new one, not the value
        // the script passed to play_particlefx.
        if (IsNodeValid(args->m_Scene, args->m_Node))
            LuaPushNode(L, args->m_Scene, args->m_Node);
        else
            lua_pushnil(L);
        tnScript::PushHashValue(L, args->m_EmitterId);
        lua_pushinteger(L, args->m_State);
    }

    void LuaParticlefxStateChanged(uint32_t awake_emitter_count, tnHash64 emitter_id, tnParticle::EmitterState state, void* user_data)
    {
        LuaParticlefxCallbackData* data = (LuaParticlefxCallbackData*)user_data;
        if (!data->m_Callback)
            return;
        // The record holds no Lua state of its own, so the thread comes from the callback; the
        // null test has to stand before this.
        lua_State* L = tnScript::GetCallbackThread(data->m_Callback);
        TN_LUA_STACK_CHECK(L, 0);
        if (tnScript::IsCallbackAlive(data->m_Callback))
        {
            EmitterStateArgs args = { data->m_Scene, data->m_Node, emitter_id, (int32_t)state };
            // While it runs, the instance (and so this record) is not destroyed.
            ++data->m_Running;
            tnScript::RunCallback(data->m_Callback, PushEmitterStateArgs, &args);
            // A counter and not a flag, since the Lua function can set off another state change on
            // the same record before it returns.
            --data->m_Running;
        }
        // The Lua function may have stopped or played the effect again: read the record afresh.
        if (awake_emitter_count == 0 && state == tnParticle::EMITTER_STATE_SLEEPING)
            LuaDeleteParticlefxCallback(data);
    }

    void LuaDeleteParticlefxCallback(LuaParticlefxCallbackData* data)
    {
        if (data->m_Callback)
        {
            tnScript::DeleteCallback(data->m_Callback);
            // Clearing the pointer makes a second call do nothing. That matters when the Lua
            // function gets its own callback deleted while it runs and the adapter then reaches
            // its delete as well.
            data->m_Callback = 0;
        }
    }

    void LuaReleaseEasingCurve(tnEasing::Curve* curve)
    {
        Scene* scene = (Scene*)curve->m_UserData1;
        lua_State* L = scene->m_Context->m_LuaState;
        TN_LUA_STACK_CHECK(L, 0);
        // Undoes the packing done by CustomCurve, sign included: a -2 stored as 0xFFFFFFFFFFFFFFFE
        // comes back as -2.
        LuaUnrefInContextTable(L, scene, (int)(int64_t)curve->m_UserData2);
        // Without its reference the vector may be collected, so the pointer to its values goes
        // too. With LUA_NOREF stored below, a repeated release finds nothing to remove.
        curve->m_CustomCurve = 0;
        curve->m_ReleaseCallback = 0;
        curve->m_UserData2 = (uint64_t)(int64_t)LUA_NOREF;
    }

    // ---- "NodeProxy" ----

    static const NodeProxy* CheckNodeProxy(lua_State* L, int index)
    {
        return (const NodeProxy*)tnScript::CheckUserDataOfType(L, index, g_NodeProxyTypeHash, 0);
    }

    static int NodeProxy_ToString(lua_State* L)
    {
        const NodeProxy* proxy = CheckNodeProxy(L, 1);
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = GetSceneFromLua(L);
        // A foreign proxy gives a fixed text instead of an error, and is sorted out before its
        // handle is looked up in the running scene.
        if (proxy->m_Scene != scene)
        {
            lua_pushliteral(L, "<foreign scene node>");
            return 1;
        }
        if (!IsLiveNode(scene, proxy->m_Node))
            return lua_stack_check.RaiseError("Deleted node");
        const InternalNode* n = GetNode(scene, proxy->m_Node);
        const tnVMath::Vector4& position = n->m_Properties[PROPERTY_POSITION];
        const char* type;
        switch (GetNodeTypeBits(n))
        {
            case NODE_TYPE_BOX:        type = "box"; break;
            // A text node is shown by its own text, so one without text prints its position only.
            case NODE_TYPE_TEXT:       type = n->m_Text ? n->m_Text : ""; break;
            case NODE_TYPE_SPINE:      type = "spine"; break;
            case NODE_TYPE_PARTICLEFX: type = "particlefx"; break;
            default:                   type = "unknown"; break;
        }
        // C's %f, which the Lua formatter does not have.
        char where[128];
        // A box at (1, 2, 3) ends up as "box@(1.000000, 2.000000, 3.000000)". snprintf keeps to
        // the 128 bytes, cutting off very long numbers.
        snprintf(where, sizeof(where), "@(%f, %f, %f)", position.getX(), position.getY(), position.getZ());
        lua_pushstring(L, type);
        lua_pushstring(L, where);
        lua_concat(L, 2);
        return 1;
    }

    static const char* KeyText(lua_State* L, int index)
    {
        // A key such as true is shown by its type name, because lua_tostring would give null for
        // it.
        return lua_isstring(L, index) ? lua_tostring(L, index) : luaL_typename(L, index);
    }

    static int NodeProxy_Index(lua_State* L)
    {
        // Checked first, so a deleted or foreign node is reported as such. For a live one,
        // node.position raises the hint "try gui.get_position(<node>)".
        LuaCheckNode(L, 1);
        TN_LUA_STACK_CHECK(L, 0);
        return lua_stack_check.RaiseError("Illegal operation, try %s.get_%s(<node>)", "gui", KeyText(L, 2));
    }

    static int NodeProxy_NewIndex(lua_State* L)
    {
        LuaCheckNode(L, 1);
        TN_LUA_STACK_CHECK(L, 0);
        return lua_stack_check.RaiseError("Illegal operation, try %s.set_%s(<node>, <value>)", "gui", KeyText(L, 2));
    }

    static int NodeProxy_Eq(lua_State* L)
    {
        const NodeProxy* a = (const NodeProxy*)tnScript::AsUserDataOfType(L, 1, g_NodeProxyTypeHash);
        const NodeProxy* b = (const NodeProxy*)tnScript::AsUserDataOfType(L, 2, g_NodeProxyTypeHash);
        TN_LUA_STACK_CHECK(L, 1);
        // Another type or another scene compares unequal without an error.
        if (!a || !b || a->m_Scene != b->m_Scene)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        // Both proxies share a scene here, but it may not be the running one, and either node may
        // be deleted: those cases raise. Lua answers true for one and the same userdata without
        // calling this function.
        CheckProxy(L, a);
        CheckProxy(L, b);
        lua_pushboolean(L, a->m_Node == b->m_Node);
        return 1;
    }

    static const luaL_Reg NODE_PROXY_METAMETHODS[] = {
        { "__tostring", NodeProxy_ToString },
        { "__index", NodeProxy_Index },
        { "__newindex", NodeProxy_NewIndex },
        { "__eq", NodeProxy_Eq },
        { 0, 0 },
    };

    // ---- Constants ----

    struct StringConstant
    {
        const char* m_Name;
        const char* m_Value;
    };

    struct NumberConstant
    {
        const char* m_Name;
        int         m_Value;
    };

    // Scripts get plain strings, which ArgPropertyName hashes, so gui.PROP_SIZE and "size" mean
    // the same to gui.animate.
    static const StringConstant PROPERTY_CONSTANTS[] = {
        { "PROP_POSITION", "position" },
        { "PROP_ROTATION", "rotation" },
        { "PROP_SCALE", "scale" },
        { "PROP_COLOR", "color" },
        { "PROP_OUTLINE", "outline" },
        { "PROP_SHADOW", "shadow" },
        { "PROP_SIZE", "size" },
        { "PROP_FILL_ANGLE", "fill_angle" },
        { "PROP_INNER_RADIUS", "inner_radius" },
        { "PROP_SLICE9", "slice9" },
    };

    // With four forms per family from 1 on, QUAD takes 1 to 4 and CUBIC starts at 5, so EASING_IN
    // has the value of EASING_INCUBIC.
    static const NumberConstant OLD_EASING_CONSTANTS[] = {
        { "EASING_NONE", 0 },
        { "EASING_IN", 5 },
        { "EASING_OUT", 6 },
        { "EASING_INOUT", 7 },
    };

    // Each gives four curves from 1 on: EASING_IN..., EASING_OUT..., EASING_INOUT..., EASING_OUTIN...
    static const char* const EASING_FAMILIES[] = {
        "QUAD", "CUBIC", "QUART", "QUINT", "SINE", "EXPO", "CIRC", "ELASTIC", "BACK", "BOUNCE",
    };
    // The order of families and forms must follow the tnEasing type values, as SetConstants
    // numbers the names by counting.
    static const char* const EASING_FORMS[] = { "IN", "OUT", "INOUT", "OUTIN" };

    static const NumberConstant NUMBER_CONSTANTS[] = {
        { "BLEND_ALPHA", BLEND_MODE_ALPHA },
        { "BLEND_ADD", BLEND_MODE_ADD },
        { "BLEND_ADD_ALPHA", BLEND_MODE_ADD_ALPHA },
        { "BLEND_MULT", BLEND_MODE_MULT },
        { "CLIPPING_MODE_NONE", CLIPPING_MODE_NONE },
        { "CLIPPING_MODE_STENCIL", CLIPPING_MODE_STENCIL },
        { "KEYBOARD_TYPE_DEFAULT", 0 },
        { "KEYBOARD_TYPE_NUMBER_PAD", 1 },
        { "KEYBOARD_TYPE_EMAIL", 2 },
        { "KEYBOARD_TYPE_PASSWORD", 3 },
        { "ANCHOR_NONE", 0 },
        { "ANCHOR_LEFT", XANCHOR_LEFT },
        { "ANCHOR_RIGHT", XANCHOR_RIGHT },
        { "ANCHOR_TOP", YANCHOR_TOP },
        { "ANCHOR_BOTTOM", YANCHOR_BOTTOM },
        { "PIVOT_CENTER", PIVOT_CENTER },
        { "PIVOT_N", PIVOT_N },
        { "PIVOT_NE", PIVOT_NE },
        { "PIVOT_E", PIVOT_E },
        { "PIVOT_SE", PIVOT_SE },
        { "PIVOT_S", PIVOT_S },
        { "PIVOT_SW", PIVOT_SW },
        { "PIVOT_W", PIVOT_W },
        { "PIVOT_NW", PIVOT_NW },
        { "ADJUST_FIT", ADJUST_MODE_FIT },
        { "ADJUST_ZOOM", ADJUST_MODE_ZOOM },
        { "ADJUST_STRETCH", ADJUST_MODE_STRETCH },
        { "PLAYBACK_ONCE_FORWARD", PLAYBACK_ONCE_FORWARD },
        { "PLAYBACK_ONCE_BACKWARD", PLAYBACK_ONCE_BACKWARD },
        { "PLAYBACK_ONCE_PINGPONG", PLAYBACK_ONCE_PINGPONG },
        { "PLAYBACK_LOOP_FORWARD", PLAYBACK_LOOP_FORWARD },
        { "PLAYBACK_LOOP_BACKWARD", PLAYBACK_LOOP_BACKWARD },
        { "PLAYBACK_LOOP_PINGPONG", PLAYBACK_LOOP_PINGPONG },
        { "PIEBOUNDS_RECTANGLE", PIEBOUNDS_RECTANGLE },
        { "PIEBOUNDS_ELLIPSE", PIEBOUNDS_ELLIPSE },
        { "RESULT_TEXTURE_ALREADY_EXISTS", RESULT_TEXTURE_ALREADY_EXISTS },
        { "RESULT_OUT_OF_RESOURCES", RESULT_OUT_OF_RESOURCES },
        { "RESULT_DATA_ERROR", RESULT_DATA_ERROR },
        { "SIZE_MODE_MANUAL", SIZE_MODE_MANUAL },
        { "SIZE_MODE_AUTO", SIZE_MODE_AUTO },
    };

    static void SetNumber(lua_State* L, const char* name, int value)
    {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    }

    // Onto the module table on top of the stack, in the order scripts document them.
    static void SetConstants(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        for (const StringConstant& constant : PROPERTY_CONSTANTS)
        {
            lua_pushstring(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        for (const NumberConstant& constant : OLD_EASING_CONSTANTS)
            SetNumber(L, constant.m_Name, constant.m_Value);
        SetNumber(L, "EASING_LINEAR", tnEasing::TYPE_LINEAR);
        // Runs on across both loops: form j of family i gets 1 + 4 * i + j, so EASING_OUTCUBIC is
        // 1 + 4 + 1 = 6.
        int type = tnEasing::TYPE_INQUAD;
        for (const char* family : EASING_FAMILIES)
        {
            for (const char* form : EASING_FORMS)
            {
                // The longest names, such as EASING_INOUTELASTIC, need 19 characters and a
                // terminator.
                char name[32];
                snprintf(name, sizeof(name), "EASING_%s%s", form, family);
                SetNumber(L, name, type++);
            }
        }
        // Ten families of four forms use up 1 to 40, which leaves the counter at 41. A curve added
        // to the lists or to the type values alone stops here.
        TN_ASSERT(type == tnEasing::TYPE_OUTINBOUNCE + 1);
        for (const NumberConstant& constant : NUMBER_CONSTANTS)
            SetNumber(L, constant.m_Name, constant.m_Value);
    }

    // ---- Registration ----

    lua_State* RegisterLuaApi(lua_State* L)
    {
        const int top = lua_gettop(L);
        RegisterScriptTypes(L);
        g_NodeProxyTypeHash = tnScript::RegisterLuaType(L, NODE_PROXY_TYPE_NAME, 0, NODE_PROXY_METAMETHODS, sizeof(NodeProxy));
        // Leaves the module table on the stack. The null name in the next call adds to that table,
        // SetConstants fills it further, and the single pop takes it off.
        luaL_register(L, "gui", NODE_FUNCTIONS);
        luaL_register(L, 0, MEDIA_FUNCTIONS);
        SetConstants(L);
        lua_pop(L, 1);
        TN_ASSERT(lua_gettop(L) == top);
        return L;
    }
}
