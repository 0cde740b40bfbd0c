// The gui module's animation, texture, flipbook and dynamic-texture functions.
#include "gui/gui_script_lua.h"

#include <string.h>

#include "gui/gui_private.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_vmath.h"
#include "tlib/diag/log.h"
#include "tlib/math/easing.h"

namespace tnGui
{
    // ---- Completion callbacks ----

    // A script's completion function and a reference to the node value it will
    // be called with; both are handed to the core, which reports through
    // LuaAnimationComplete.
    struct Completion
    {
        tnScript::LuaCallback* m_Callback;
        int                    m_NodeReference;

        AnimationComplete Adapter() const { return m_Callback ? LuaAnimationComplete : 0; }
        void* UserData1() const { return m_Callback; }
        void* UserData2() const { return (void*)(intptr_t)m_NodeReference; }
    };

    static Completion NoCompletion()
    {
        Completion completion = { 0, LUA_NOREF };
        return completion;
    }

    // The function at function_index, called later with the node at node_index.
    static Completion MakeCompletion(lua_State* L, Scene* scene, int function_index, int node_index)
    {
        Completion completion = NoCompletion();
        completion.m_Callback = tnScript::NewCallback(L, function_index);
        if (completion.m_Callback)
            completion.m_NodeReference = LuaRefInContextTable(L, scene, node_index);
        return completion;
    }

    // For a start the core refused without reporting.
    static void ReleaseCompletion(lua_State* L, Scene* scene, const Completion& completion)
    {
        LuaUnrefInContextTable(L, scene, completion.m_NodeReference);
        if (completion.m_Callback)
            tnScript::DeleteCallback(completion.m_Callback);
    }

    // ---- Animation ----

    // A hash value, else a string (hashed).
    static tnHash64 ArgPropertyName(lua_State* L, int index)
    {
        if (tnScript::IsHashValue(L, index))
            return tnScript::ArgHash(L, index);
        return tnHashString64(luaL_checkstring(L, index));
    }

    // A custom curve over a vmath.vector: the vector is kept alive by a
    // reference in the scene's context table until the curve is released.
    static tnEasing::Curve CustomCurve(lua_State* L, Scene* scene, int index, tnVMath::FloatVector* values)
    {
        tnEasing::Curve curve(tnEasing::TYPE_CUSTOM);
        curve.m_CustomCurve = values;
        curve.m_ReleaseCallback = LuaReleaseEasingCurve;
        curve.m_UserData1 = scene;
        curve.m_UserData2 = (uint64_t)(int64_t)LuaRefInContextTable(L, scene, index);
        return curve;
    }

    static int Gui_Animate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        LuaCheckSceneNode(L, 1, &scene, &node);

        const tnHash64 property = ArgPropertyName(L, 2);
        if (!HasPropertyHash(scene, node, property))
        {
            char name[128];
            return lua_stack_check.RaiseError("property '%s' not found", tnScript::DescribeHashOrString(L, 2, name, sizeof(name)));
        }

        tnVMath::Vector4 to;
        if (lua_type(L, 3) == LUA_TNUMBER)
        {
            to = tnVMath::Vector4((float)lua_tonumber(L, 3));
        }
        else if (tnScript::IsVector3Value(L, 3))
        {
            const tnVMath::Vector3 xyz = *tnScript::ArgVector3(L, 3);
            to = tnVMath::Vector4(xyz, GetNodePropertyHash(scene, node, property).getW());
        }
        else
        {
            to = *tnScript::ArgVector4(L, 3);
        }

        uint32_t easing_type;
        tnVMath::FloatVector* custom_values = 0;
        if (lua_type(L, 4) == LUA_TNUMBER)
        {
            const lua_Integer type = lua_tointeger(L, 4);
            if (type < tnEasing::TYPE_LINEAR || type > tnEasing::TYPE_OUTINBOUNCE)
                return lua_stack_check.RaiseError("invalid easing constant");
            easing_type = (uint32_t)type;
        }
        else if (tnScript::IsVectorValue(L, 4))
        {
            custom_values = tnScript::ArgVector(L, 4);
            easing_type = tnEasing::TYPE_CUSTOM;
        }
        else
        {
            return lua_stack_check.RaiseError("easing must be either a easing constant or a vmath.vector");
        }

        const float duration = (float)luaL_checknumber(L, 5);
        float delay = 0.0f;
        bool has_callback = false;
        if (lua_gettop(L) >= 6)
        {
            // A callback comes only after a numeric delay.
            if (lua_type(L, 6) != LUA_TNUMBER)
                luaL_typerror(L, 6, "number");
            delay = (float)lua_tonumber(L, 6);
            has_callback = lua_type(L, 7) == LUA_TFUNCTION;
        }
        const Playback playback = lua_type(L, 8) == LUA_TNUMBER ? (Playback)lua_tointeger(L, 8) : PLAYBACK_ONCE_FORWARD;

        // Every argument is read: references taken from here on are the core's to release.
        const Completion completion = has_callback ? MakeCompletion(L, scene, 7, 1) : NoCompletion();
        float* first;
        uint32_t count;
        GetPropertyFloats(scene, node, property, &first, &count);
        if (!custom_values || count == 1)
        {
            const tnEasing::Curve curve = custom_values ? CustomCurve(L, scene, 4, custom_values) : tnEasing::Curve(easing_type);
            AnimateNodeHash(scene, node, property, to, curve, playback, duration, delay, completion.Adapter(),
                            completion.UserData1(), completion.UserData2());
            return 0;
        }
        // Each component of a whole vector holds the custom values by a
        // reference of its own, so ending one of them cannot free what the
        // others still read. The last one reports.
        for (uint32_t c = 0; c < 4; ++c)
        {
            const bool last = c == 3;
            AnimateNode(scene, node, first + c, to[c], CustomCurve(L, scene, 4, custom_values), playback, duration, delay, 1.0f,
                        last ? completion.Adapter() : 0, last ? completion.UserData1() : 0, last ? completion.UserData2() : 0);
        }
        return 0;
    }

    static int Gui_CancelAnimation(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        LuaCheckSceneNode(L, 1, &scene, &node);
        const tnHash64 property = ArgPropertyName(L, 2);
        if (!HasPropertyHash(scene, node, property))
            return lua_stack_check.RaiseError("property '%s' not found", tnHashReverseSafe64(property));
        CancelAnimationHash(scene, node, property);
        return 0;
    }

    // ---- Textures and flipbooks ----

    static int Gui_GetTexture(lua_State* L)
    {
        return LuaPushSceneNodeHash(L, GetNodeTextureId);
    }

    static int Gui_SetTexture(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        LuaCheckSceneNode(L, 1, &scene, &node);
        const char* text;
        const tnHash64 texture = LuaArgIdStringFirst(L, 2, &text);
        if (SetNodeTextureHash(scene, node, texture) != RESULT_OK)
            return lua_stack_check.RaiseError("Texture '%s' is not specified in scene", LuaIdText(text, texture));
        return 0;
    }

    static int Gui_GetFlipbook(lua_State* L)
    {
        return LuaPushSceneNodeHash(L, GetNodeFlipbookAnimId);
    }

    // A numeric field of the table at index, or the default when it is nil.
    static float TableNumber(lua_State* L, int index, const char* key, float default_value)
    {
        lua_getfield(L, index, key);
        const float value = lua_isnil(L, -1) ? default_value : (float)lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    static int Gui_PlayFlipbook(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        const InternalNode* n = LuaCheckSceneNode(L, 1, &scene, &node);

        float offset = 0.0f;
        float playback_rate = 1.0f;
        if (lua_gettop(L) >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            offset = TableNumber(L, 4, "offset", 0.0f);
            playback_rate = TableNumber(L, 4, "playback_rate", 1.0f);
        }
        const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : 0;
        const tnHash64 animation = name ? tnHashString64(name) : tnScript::ArgHash(L, 2);

        // The arguments that can raise are read: the callback is made last.
        const Completion completion = lua_type(L, 3) == LUA_TFUNCTION ? MakeCompletion(L, scene, 3, 1) : NoCompletion();
        const Result result = PlayNodeFlipbookAnimHash(scene, node, animation, offset, playback_rate, completion.Adapter(),
                                                       completion.UserData1(), completion.UserData2());
        if (result != RESULT_OK)
        {
            ReleaseCompletion(L, scene, completion);
            return lua_stack_check.RaiseError("Animation '%s' invalid for node '%s' (no animation set)", LuaIdText(name, animation),
                                              tnHashReverseSafe64(n->m_NodeId));
        }
        return 0;
    }

    static int Gui_CancelFlipbook(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        CancelNodeFlipbookAnim(LuaCheckScene(L), node);
        return 0;
    }

    // Scene check and node check; a bone node raises the error.
    static InternalNode* CheckNotBone(lua_State* L, Scene** out_scene, HNode* out_node, const char* error)
    {
        InternalNode* n = LuaCheckSceneNode(L, 1, out_scene, out_node);
        if (LuaIsBone(n))
            luaL_error(L, "%s", error);
        return n;
    }

    static int PushFlipbookFloat(lua_State* L, float (*get)(Scene*, HNode), const char* bone_error)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, bone_error);
        lua_pushnumber(L, get(scene, node));
        return 1;
    }

    static int SetFlipbookFloat(lua_State* L, void (*set)(Scene*, HNode, float), const char* bone_error)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, bone_error);
        set(scene, node, (float)luaL_checknumber(L, 2));
        return 0;
    }

    static int Gui_GetFlipbookCursor(lua_State* L)
    {
        return PushFlipbookFloat(L, GetNodeFlipbookCursor, "cannot get cursor for bone");
    }

    static int Gui_SetFlipbookCursor(lua_State* L)
    {
        return SetFlipbookFloat(L, SetNodeFlipbookCursor, "cannot set cursor for bone");
    }

    static int Gui_GetFlipbookPlaybackRate(lua_State* L)
    {
        return PushFlipbookFloat(L, GetNodeFlipbookPlaybackRate, "cannot get playback rate for bone");
    }

    static int Gui_SetFlipbookPlaybackRate(lua_State* L)
    {
        return SetFlipbookFloat(L, SetNodeFlipbookPlaybackRate, "cannot set playback rate for bone");
    }

    // ---- Dynamic textures ----

    // The exact names "rgb", "rgba" and "l"; raises for any other.
    static ImageType LuaParseImageType(lua_State* L, const char* type)
    {
        if (strcmp(type, "rgb") == 0)
            return TYPE_RGB;
        if (strcmp(type, "rgba") == 0)
            return TYPE_RGBA;
        if (strcmp(type, "l") == 0)
            return TYPE_LUMINANCE;
        luaL_error(L, "unsupported texture format '%s'", type);
        return TYPE_RGB;
    }

    struct TextureArgs
    {
        Scene*      m_Scene;
        tnHash64    m_Name;
        uint32_t    m_Width;
        uint32_t    m_Height;
        ImageType   m_Type;
        bool        m_Flip; // rows reversed unless argument 6 is true
        const char* m_Buffer;
        uint32_t    m_BufferSize;
    };

    // (texture, width, height, type, buffer, [flip]) in their check order.
    static TextureArgs CheckTextureArgs(lua_State* L)
    {
        TextureArgs args;
        args.m_Name = tnScript::ArgHashOrString(L, 1);
        args.m_Width = (uint32_t)luaL_checkinteger(L, 2);
        args.m_Height = (uint32_t)luaL_checkinteger(L, 3);
        const char* type = luaL_checkstring(L, 4);
        luaL_checktype(L, 5, LUA_TSTRING);
        size_t buffer_size = 0;
        args.m_Buffer = lua_tolstring(L, 5, &buffer_size);
        args.m_BufferSize = (uint32_t)buffer_size;
        args.m_Scene = LuaCheckScene(L);
        bool keep_rows = false;
        if (lua_gettop(L) >= 6)
        {
            luaL_checktype(L, 6, LUA_TBOOLEAN);
            keep_rows = lua_toboolean(L, 6) != 0;
        }
        args.m_Flip = !keep_rows;
        args.m_Type = LuaParseImageType(L, type);
        return args;
    }

    static int Gui_NewTexture(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 2);
        const TextureArgs args = CheckTextureArgs(L);
        const Result result = NewDynamicTexture(args.m_Scene, args.m_Name, args.m_Width, args.m_Height, args.m_Type, args.m_Flip,
                                                args.m_Buffer, args.m_BufferSize);
        if (result == RESULT_OK)
        {
            lua_pushboolean(L, 1);
            lua_pushnil(L);
        }
        else
        {
            lua_pushboolean(L, 0);
            lua_pushinteger(L, result);
        }
        return 2;
    }

    static int Gui_SetTextureData(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const TextureArgs args = CheckTextureArgs(L);
        const Result result = SetDynamicTextureData(args.m_Scene, args.m_Name, args.m_Width, args.m_Height, args.m_Type, args.m_Flip,
                                                    args.m_Buffer, args.m_BufferSize);
        if (result != RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to set texture data (%d)", (int)result);
        lua_pushboolean(L, result == RESULT_OK);
        return 1;
    }

    static int Gui_DeleteTexture(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const tnHash64 name = tnScript::ArgHashOrString(L, 1);
        const Result result = DeleteDynamicTexture(LuaCheckScene(L), name);
        if (result != RESULT_OK)
        {
            char text[128];
            return lua_stack_check.RaiseError("failed to delete texture '%s' (result = %d)",
                                              tnScript::DescribeHashOrString(L, 1, text, sizeof(text)), (int)result);
        }
        return 0;
    }

    const luaL_Reg MEDIA_FUNCTIONS[] = {
        { "animate", Gui_Animate },
        { "cancel_animation", Gui_CancelAnimation },
        { "get_texture", Gui_GetTexture },
        { "set_texture", Gui_SetTexture },
        { "get_flipbook", Gui_GetFlipbook },
        { "play_flipbook", Gui_PlayFlipbook },
        { "cancel_flipbook", Gui_CancelFlipbook },
        { "get_flipbook_cursor", Gui_GetFlipbookCursor },
        { "set_flipbook_cursor", Gui_SetFlipbookCursor },
        { "get_flipbook_playback_rate", Gui_GetFlipbookPlaybackRate },
        { "set_flipbook_playback_rate", Gui_SetFlipbookPlaybackRate },
        { "new_texture", Gui_NewTexture },
        { "set_texture_data", Gui_SetTextureData },
        { "delete_texture", Gui_DeleteTexture },
        { 0, 0 },
    };
}
