// The gui module's animation, texture, flipbook and dynamic-texture
// functions, and those of spine and particle-effect nodes.
#include "gui/gui_script_lua.h"

#include <stdlib.h>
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
        // Null when the script gave no function or none could be made.
        tnScript::LuaCallback* m_Callback;
        // LUA_NOREF when no node value is held. PlaySpine can hold one without a callback.
        int                    m_NodeReference;

        // Without a callback the core gets no function to call, so nothing would release a node
        // reference; callers that hold one alone must pass LuaAnimationComplete themselves.
        AnimationComplete Adapter() const { return m_Callback ? LuaAnimationComplete : 0; }
        void* UserData1() const { return m_Callback; }
        // The int travels inside a pointer, widened through intptr_t so that a negative value such
        // as LUA_NOREF survives; LuaAnimationComplete casts it back the same way.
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
        // The reference is taken only once the callback exists, so a failed NewCallback leaves the
        // same value as NoCompletion and nothing to release.
        if (completion.m_Callback)
            completion.m_NodeReference = LuaRefInContextTable(L, scene, node_index);
        return completion;
    }

    // For a start the core refused without reporting.
    static void ReleaseCompletion(lua_State* L, Scene* scene, const Completion& completion)
    {
        // Both parts are skipped when empty, so the result of NoCompletion can be passed too. Must
        // not be used after the core has accepted the completion, because LuaAnimationComplete
        // releases the same two things.
        LuaUnrefInContextTable(L, scene, completion.m_NodeReference);
        if (completion.m_Callback)
            tnScript::DeleteCallback(completion.m_Callback);
    }

    // ---- Animation ----

    // A hash value, else a string (hashed).
    static tnHash64 ArgPropertyName(lua_State* L, int index)
    {
        // The order differs from LuaArgIdStringFirst, which tries the string first. A number is
        // accepted by luaL_checkstring and hashed as its text.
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
        // Ties the curve to LuaReleaseEasingCurve, which reads the scene and the reference back
        // from the two user data fields. A curve made here has to reach the core, or its reference
        // stays in the context table.
        curve.m_ReleaseCallback = LuaReleaseEasingCurve;
        curve.m_UserData1 = scene;
        curve.m_UserData2 = (uint64_t)(int64_t)LuaRefInContextTable(L, scene, index);
        return curve;
    }

    // Takes (node, property, to, easing, duration, [delay], [complete_function], [playback]). All
    // arguments are read before any reference is taken, since a raise in between would leave that
    // reference behind.
    static int Gui_Animate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);

        const tnHash64 property = ArgPropertyName(L, 2);
        // Tested before the target value is read, because the vector3 form below asks the node for
        // the property's current value.
        if (!HasPropertyHash(scene, node, property))
        {
            char name[128];
            return lua_stack_check.RaiseError("property '%s' not found", tnScript::DescribeHashOrString(L, 2, name, sizeof(name)));
        }

        tnVMath::Vector4 to;
        if (lua_type(L, 3) == LUA_TNUMBER)
        {
            // One number fills all four components: 2 becomes (2, 2, 2, 2), so it serves a single
            // component and a whole vector alike.
            to = tnVMath::Vector4((float)lua_tonumber(L, 3));
        }
        else if (tnScript::IsVector3Value(L, 3))
        {
            const tnVMath::Vector3 xyz = *tnScript::ArgVector3(L, 3);
            // A vector3 has no w, so the current one is kept: a target of (1, 2, 3) on a property
            // whose w is 0.5 becomes (1, 2, 3, 0.5) and w does not move.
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
            // Compared while still signed, so -1 is refused here and does not turn into a huge
            // unsigned type.
            if (type < tnEasing::TYPE_LINEAR || type > tnEasing::TYPE_OUTINBOUNCE)
                return lua_stack_check.RaiseError("invalid easing constant");
            easing_type = (uint32_t)type;
        }
        else if (tnScript::IsVectorValue(L, 4))
        {
            // Points at the values inside the script's vector. Nothing holds that vector yet
            // beyond the argument on the stack; CustomCurve adds the lasting reference.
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
        // Counts the arguments passed, so an explicit nil delay also raises: a script that wants a
        // callback without a delay has to pass 0.
        if (lua_gettop(L) >= 6)
        {
            // A callback comes only after a numeric delay.
            if (lua_type(L, 6) != LUA_TNUMBER)
                luaL_typerror(L, 6, "number");
            delay = (float)lua_tonumber(L, 6);
            // Anything at argument 7 that is not a function is ignored, and so is a missing one.
            has_callback = lua_type(L, 7) == LUA_TFUNCTION;
        }
        // No number at argument 8, or no argument at all, plays once forward.
        const Playback playback = lua_type(L, 8) == LUA_TNUMBER ? (Playback)lua_tointeger(L, 8) : PLAYBACK_ONCE_FORWARD;

        // Every argument is read: references taken from here on are the core's to release.
        const Completion completion = has_callback ? MakeCompletion(L, scene, 7, 1) : NoCompletion();
        float* first;
        uint32_t count;
        // Tells a single component from a whole vector: count is 1 for the former, and first
        // points at the float to animate.
        GetPropertyFloats(scene, node, property, &first, &count);
        // A built-in curve needs no reference, so one call covers any property. Custom values can
        // go the same way when a single float is animated, as only one curve then holds them.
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
            // Four calls of CustomCurve take four references to the same vector, one for each
            // release to come. Only c == 3 passes the completion, so the script's function is
            // called once and not four times.
            AnimateNode(scene, node, first + c, to[c], CustomCurve(L, scene, 4, custom_values), playback, duration, delay, 1.0f,
                        last ? completion.Adapter() : 0, last ? completion.UserData1() : 0, last ? completion.UserData2() : 0);
        }
        return 0;
    }

    static int Gui_CancelAnimation(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const tnHash64 property = ArgPropertyName(L, 2);
        if (!HasPropertyHash(scene, node, property))
            return lua_stack_check.RaiseError("property '%s' not found", tnHashReverseSafe64(property));
        // By the time this runs the property is known to exist on the node, so a misspelt name
        // raises instead of silently cancelling nothing.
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
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const char* text;
        // The text is kept beside the hash only for the error below, which then shows the name
        // just as the script wrote it.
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
        // Only nil gives the default. lua_tonumber turns any value that is not numeric into 0, so
        // a playback_rate of true becomes 0 and not 1.
        const float value = lua_isnil(L, -1) ? default_value : (float)lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Takes (node, animation, [complete_function], [properties]). The order of reading differs
    // from the order of the arguments: the table first, then the animation, then the function.
    static int Gui_PlayFlipbook(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        const InternalNode* n = LuaCheckNode(L, 1, &node);

        float offset = 0.0f;
        float playback_rate = 1.0f;
        if (lua_gettop(L) >= 4)
        {
            // With four arguments passed the last must be a table, and an explicit nil raises. A
            // script that has properties but no function passes nil at argument 3.
            luaL_checktype(L, 4, LUA_TTABLE);
            offset = TableNumber(L, 4, "offset", 0.0f);
            playback_rate = TableNumber(L, 4, "playback_rate", 1.0f);
        }
        // Stays null for a hash value, and LuaIdText then falls back on the reverse text of the
        // hash.
        const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : 0;
        const tnHash64 animation = name ? tnHashString64(name) : tnScript::ArgHash(L, 2);

        // The arguments that can raise are read: the callback is made last.
        const Completion completion = lua_type(L, 3) == LUA_TFUNCTION ? MakeCompletion(L, scene, 3, 1) : NoCompletion();
        const Result result = PlayNodeFlipbookAnimHash(scene, node, animation, offset, playback_rate, completion.Adapter(),
                                                       completion.UserData1(), completion.UserData2());
        if (result != RESULT_OK)
        {
            // The core did not take the completion, so it is released before the raise, which does
            // not return. The script's function is not called for a start that failed.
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
        // The scene check comes after the node check here, so a bad node argument is reported
        // before a wrong kind of script.
        CancelNodeFlipbookAnim(LuaCheckScene(L), node);
        return 0;
    }

    // Scene check and node check; a bone node raises the error.
    static InternalNode* CheckNotBone(lua_State* L, Scene** out_scene, HNode* out_node, const char* error)
    {
        *out_scene = LuaCheckScene(L);
        InternalNode* n = LuaCheckNode(L, 1, out_node);
        // The message goes through "%s", so a percent sign in it would be printed and not read as
        // a format.
        if (LuaIsBone(n))
            luaL_error(L, "%s", error);
        return n;
    }

    // Shared by the flipbook and the spine getters, which differ only in the core function and the
    // text for bones.
    static int PushNotBoneFloat(lua_State* L, float (*get)(Scene*, HNode), const char* bone_error)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, bone_error);
        lua_pushnumber(L, get(scene, node));
        return 1;
    }

    // The number is read after the bone check, so on a bone node the bone error wins over a bad
    // number. The setter returns nothing, hence no failure to report, unlike SetSpineFloat.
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
        return PushNotBoneFloat(L, GetNodeFlipbookCursor, "cannot get cursor for bone");
    }

    static int Gui_SetFlipbookCursor(lua_State* L)
    {
        return SetFlipbookFloat(L, SetNodeFlipbookCursor, "cannot set cursor for bone");
    }

    static int Gui_GetFlipbookPlaybackRate(lua_State* L)
    {
        return PushNotBoneFloat(L, GetNodeFlipbookPlaybackRate, "cannot get playback rate for bone");
    }

    static int Gui_SetFlipbookPlaybackRate(lua_State* L)
    {
        return SetFlipbookFloat(L, SetNodeFlipbookPlaybackRate, "cannot set playback rate for bone");
    }

    // ---- Dynamic textures ----

    // The exact names "rgb", "rgba" and "l"; raises for any other.
    static ImageType LuaParseImageType(lua_State* L, const char* type)
    {
        // Compared by exact case: "RGB" matches none of the three and raises.
        if (strcmp(type, "rgb") == 0)
            return TYPE_RGB;
        if (strcmp(type, "rgba") == 0)
            return TYPE_RGBA;
        if (strcmp(type, "l") == 0)
            return TYPE_LUMINANCE;
        luaL_error(L, "unsupported texture format '%s'", type);
        // Not reached, since luaL_error does not return; it only gives the function a value on
        // every path.
        return TYPE_RGB;
    }

    struct TextureArgs
    {
        Scene*      m_Scene;
        tnHash64    m_Name;
        uint32_t    m_Width;
        uint32_t    m_Height;
        ImageType   m_Type;
        // True when argument 6 is missing, since keep_rows starts out false.
        bool        m_Flip; // rows reversed unless argument 6 is true
        // Points into the Lua string of argument 5 without a copy, so it holds only while that
        // argument stays on the stack, as it does for the length of the module call.
        const char* m_Buffer;
        // The string's byte length as Lua knows it, so zero bytes within the pixels do not cut it
        // short.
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
        // Stricter than the format argument: a number is refused here, while luaL_checkstring
        // would accept it as text.
        luaL_checktype(L, 5, LUA_TSTRING);
        size_t buffer_size = 0;
        args.m_Buffer = lua_tolstring(L, 5, &buffer_size);
        args.m_BufferSize = (uint32_t)buffer_size;
        // Comes after the first five arguments, so errors in those are raised before the one about
        // a wrong kind of script.
        args.m_Scene = LuaCheckScene(L);
        bool keep_rows = false;
        if (lua_gettop(L) >= 6)
        {
            luaL_checktype(L, 6, LUA_TBOOLEAN);
            keep_rows = lua_toboolean(L, 6) != 0;
        }
        args.m_Flip = !keep_rows;
        // Parsed last although read at argument 4: an unknown format is reported only when
        // everything else has passed.
        args.m_Type = LuaParseImageType(L, type);
        return args;
    }

    // Does not raise when the core refuses the texture. The script gets true and nil, or false and
    // the result code, which it can compare with constants such as
    // gui.RESULT_TEXTURE_ALREADY_EXISTS.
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
        // A refused update is a warning in the log and a false for the script, without the result
        // code that Gui_NewTexture gives.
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
            // The name is described from the argument still on the stack, so a string shows as the
            // script wrote it.
            return lua_stack_check.RaiseError("failed to delete texture '%s' (result = %d)",
                                              tnScript::DescribeHashOrString(L, 1, text, sizeof(text)), (int)result);
        }
        return 0;
    }

    // ---- Spine nodes ----

    static int Gui_NewSpineNode(lua_State* L)
    {
        // Takes (position, spine_scene) and answers the new node. The position is read before the
        // scene check, the spine scene only after the node exists.
        TN_LUA_STACK_CHECK(L, 1);
        const tnVMath::Point3 position = LuaArgPosition(L, 1);
        Scene* scene = LuaCheckScene(L);
        // The node is made first: it stays when the spine scene cannot be read or set.
        const HNode node = LuaNewNode(L, scene, position, tnVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_SPINE, 0, 0);
        const tnHash64 spine_scene = tnScript::ArgHashOrString(L, 2);
        if (SetNodeSpineSceneHash(scene, node, spine_scene, 0, 0, true) != RESULT_OK)
        {
            GetNode(scene, node)->m_Deleted |= 1;
            // Takes off the proxy that LuaNewNode pushed, so the stack is back at its starting
            // level before the raise.
            lua_pop(L, 1);
            return lua_stack_check.RaiseError("failed to set spine scene for new node");
        }
        return 1;
    }

    static int Gui_SetSpineScene(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        // Bone nodes are left as they are.
        if (LuaIsBone(LuaCheckNode(L, 1, &node)))
            return 0;
        // Read only for nodes that are not bones, so on a bone even a wrong argument 2 goes
        // without an error.
        const tnHash64 spine_scene = tnScript::ArgHashOrString(L, 2);
        if (SetNodeSpineSceneHash(scene, node, spine_scene, 0, 0, false) != RESULT_OK)
            return lua_stack_check.RaiseError("failed to set spine scene for gui node");
        return 0;
    }

    static int Gui_GetSpineScene(lua_State* L)
    {
        return LuaPushSceneNodeHash(L, GetNodeSpineScene);
    }

    // The optional fields of a play_spine_anim table.
    struct SpinePlayProperties
    {
        float m_BlendDuration;
        float m_Offset;
        float m_PlaybackRate;
    };

    // Plays on the node; a failure is logged, never raised. Whatever the core
    // did not take of the completion is released here.
    static void PlaySpine(lua_State* L, Scene* scene, HNode node, tnHash64 animation, Playback playback,
                          const SpinePlayProperties& properties, int function_index)
    {
        // The node is referenced even without a completion function: the
        // scene hands the reference to its spine events. The adapter then
        // goes with it, so that the core's reports release it.
        Completion completion = NoCompletion();
        // Fewer arguments than function_index means no function was passed: with an index of 5, a
        // call with three arguments takes this branch. An argument that is there but is no
        // function, such as nil, takes neither branch, and no node reference is made.
        if (lua_gettop(L) < function_index)
        {
            completion.m_NodeReference = LuaRefInContextTable(L, scene, 1);
        }
        else if (lua_type(L, function_index) == LUA_TFUNCTION)
        {
            completion = MakeCompletion(L, scene, function_index, 1);
        }
        const bool referenced = completion.m_NodeReference != LUA_NOREF;
        // The adapter depends on the reference and not on the callback, unlike
        // Completion::Adapter. With a null callback LuaAnimationComplete calls nothing and just
        // removes the reference.
        const Result result = PlayNodeSpineAnim(scene, node, animation, playback, properties.m_BlendDuration, properties.m_Offset,
                                                properties.m_PlaybackRate, referenced ? LuaAnimationComplete : 0, completion.UserData1(),
                                                completion.UserData2());
        if (result == RESULT_OK)
            return;
        // Reached only on failure. After RESULT_OK the completion belongs to the core, and
        // releasing it here as well would remove it twice.
        ReleaseCompletion(L, scene, completion);
        if (result == RESULT_WRONG_TYPE)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not play spine animation on non-spine node.");
        else if (result == RESULT_INVAL_ERROR)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find and play spine animation '%s'.", tnHashReverseSafe64(animation));
    }

    // Takes (node, animation, playback, [properties], [complete_function]). A script that wants
    // the function has to pass a table before it, if only an empty one, because argument 4 is type
    // checked whenever it is present.
    static int Gui_PlaySpineAnim(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const tnHash64 animation = tnScript::ArgHashOrString(L, 2);
        const Playback playback = (Playback)luaL_checkinteger(L, 3);
        // The values used when no table is passed; the defaults given to TableNumber below repeat
        // them for fields left out.
        SpinePlayProperties properties = { 0.0f, 0.0f, 1.0f };
        if (lua_gettop(L) >= 4)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            properties.m_BlendDuration = TableNumber(L, 4, "blend_duration", 0.0f);
            properties.m_Offset = TableNumber(L, 4, "offset", 0.0f);
            properties.m_PlaybackRate = TableNumber(L, 4, "playback_rate", 1.0f);
        }
        PlaySpine(L, scene, node, animation, playback, properties, 5);
        return 0;
    }

    // Takes (node, animation, playback, blend_duration, [complete_function]). The blend duration
    // is required here, while the offset stays 0 and the rate 1; the rest is shared with
    // Gui_PlaySpineAnim through PlaySpine.
    static int Gui_PlaySpine(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const tnHash64 animation = tnScript::ArgHashOrString(L, 2);
        const Playback playback = (Playback)luaL_checkinteger(L, 3);
        const SpinePlayProperties properties = { (float)luaL_checknumber(L, 4), 0.0f, 1.0f };
        PlaySpine(L, scene, node, animation, playback, properties, 5);
        return 0;
    }

    static int Gui_CancelSpine(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // A failure is logged and the script runs on, in line with PlaySpine.
        if (CancelNodeSpineAnim(scene, node) != RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not cancel spine animation on GUI spine node.");
        return 0;
    }

    static int Gui_GetSpineBone(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const char* text;
        const tnHash64 bone_id = LuaArgIdStringFirst(L, 2, &text);
        const HNode bone = GetSpineBoneNode(scene, node, bone_id);
        // A zero handle stands for no node, so it is tested before a proxy is made of it.
        if (!bone)
        {
            char name[128];
            return lua_stack_check.RaiseError("no gui node found for the bone '%s'", tnScript::DescribeHashOrString(L, 2, name, sizeof(name)));
        }
        // Makes a new proxy at each call; two of them for one bone still compare equal through
        // __eq.
        LuaPushNode(L, scene, bone);
        return 1;
    }

    static int Gui_SetSpineSkin(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, "cannot set skin for bone, did you mean to set skin for the spine model?");
        const tnHash64 skin = tnScript::ArgHashOrString(L, 2);
        // The count decides, not the value: an explicit nil as third argument still takes the slot
        // path and is read as a slot name.
        if (lua_gettop(L) > 2)
        {
            const tnHash64 slot = tnScript::ArgHashOrString(L, 3);
            if (SetNodeSpineSkinSlot(scene, node, skin, slot) != RESULT_OK)
                return lua_stack_check.RaiseError("failed to set spine skin ('%s') slot '%s' for gui node", tnHashReverseSafe64(skin),
                                                  tnHashReverseSafe64(slot));
            return 0;
        }
        if (SetNodeSpineSkin(scene, node, skin) != RESULT_OK)
            return lua_stack_check.RaiseError("failed to set spine skin '%s' for gui node", tnHashReverseSafe64(skin));
        return 0;
    }

    // Scene and node checks refusing bone nodes, then the node's hash pushed.
    static int PushSpineHash(lua_State* L, tnHash64 (*get)(Scene*, HNode), const char* bone_error)
    {
        // The counterpart of LuaPushSceneNodeHash for values that a bone node does not offer.
        TN_LUA_STACK_CHECK(L, 1);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, bone_error);
        tnScript::PushHashValue(L, get(scene, node));
        return 1;
    }

    static int Gui_GetSpineSkin(lua_State* L)
    {
        return PushSpineHash(L, GetNodeSpineSkin, "cannot get skin for bone, did you mean to get skin for the spine model?");
    }

    static int Gui_GetSpineAnimation(lua_State* L)
    {
        return PushSpineHash(L, GetNodeSpineAnimation, "cannot get animation for bone, did you mean to get animation for the spine model?");
    }

    // Scene and node checks refusing bone nodes, a number, then the set.
    static int SetSpineFloat(lua_State* L, Result (*set)(Scene*, HNode, float), const char* bone_error, const char* error)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene;
        HNode node;
        CheckNotBone(L, &scene, &node, bone_error);
        // The number is read as an argument of the setter, thus after the bone check and before
        // anything changes on the node.
        if (set(scene, node, (float)luaL_checknumber(L, 2)) != RESULT_OK)
            return lua_stack_check.RaiseError("%s", error);
        return 0;
    }

    static int Gui_SetSpineCursor(lua_State* L)
    {
        return SetSpineFloat(L, SetNodeSpineCursor, "cannot set cursor for bone, did you mean to set cursor for the spine model?",
                             "failed to set spine cursor for gui spine node");
    }

    static int Gui_GetSpineCursor(lua_State* L)
    {
        return PushNotBoneFloat(L, GetNodeSpineCursor, "cannot get cursor for bone, did you mean to get cursor for the spine model?");
    }

    static int Gui_SetSpinePlaybackRate(lua_State* L)
    {
        return SetSpineFloat(L, SetNodeSpinePlaybackRate,
                             "cannot set playback rate for bone, did you mean to set playnack rate for the spine model?",
                             "failed to set spine playback rate for gui spine node");
    }

    static int Gui_GetSpinePlaybackRate(lua_State* L)
    {
        return PushNotBoneFloat(L, GetNodeSpinePlaybackRate,
                                 "cannot get playback rate for bone, did you mean to get playback rate for the spine model?");
    }

    // ---- Particle-effect nodes ----

    static int Gui_NewParticlefxNode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnVMath::Point3 position = LuaArgPosition(L, 1);
        // Read before the node is made, unlike the spine scene in Gui_NewSpineNode, so an argument
        // of the wrong type raises without leaving a node behind.
        const tnHash64 particlefx = tnScript::ArgHashOrString(L, 2);
        Scene* scene = LuaCheckScene(L);
        const HNode node = LuaNewNode(L, scene, position, tnVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_PARTICLEFX, 0, 0);
        // The node stays when the effect is missing.
        if (SetNodeParticlefx(scene, node, particlefx) != RESULT_OK)
        {
            char name[128];
            tnScript::DescribeHashOrString(L, 2, name, sizeof(name));
            // Removes the new node's proxy before the raise; the node itself remains in the scene.
            lua_pop(L, 1);
            return lua_stack_check.RaiseError("No particlefx resource '%s' found.", name);
        }
        return 1;
    }

    static int Gui_SetParticlefx(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HNode node;
        LuaCheckNode(L, 1, &node);
        const tnHash64 particlefx = tnScript::ArgHashOrString(L, 2);
        const Result result = SetNodeParticlefx(LuaCheckScene(L), node, particlefx);
        if (result == RESULT_WRONG_TYPE)
            return lua_stack_check.RaiseError("Can only set particle system on particlefx nodes!");
        if (result == RESULT_RESOURCE_NOT_FOUND)
        {
            char name[128];
            return lua_stack_check.RaiseError("No particle system named: '%s'", tnScript::DescribeHashOrString(L, 2, name, sizeof(name)));
        }
        return 0;
    }

    static int Gui_GetParticlefx(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HNode node;
        LuaCheckNode(L, 1, &node);
        tnHash64 particlefx = 0;
        // The id is pushed only after RESULT_OK, so the zero it starts with does not reach the
        // script on a failure.
        if (GetNodeParticlefx(LuaCheckScene(L), node, &particlefx) != RESULT_OK)
            return lua_stack_check.RaiseError("Can only get particle system on particlefx nodes!");
        tnScript::PushHashValue(L, particlefx);
        return 1;
    }

    static int Gui_PlayParticlefx(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        LuaParticlefxCallbackData* data = 0;
        tnScript::LuaCallback* callback = 0;
        // A missing argument and an explicit nil both mean no callback; data then stays null and
        // the core gets no callback data.
        if (lua_gettop(L) > 1 && !lua_isnil(L, 2))
        {
            callback = tnScript::NewCallback(L, 2);
            // Raised before the record is allocated, so there is nothing to free.
            if (!callback)
                return lua_stack_check.RaiseError("Could not create callback for particlefx.");
            // The particle instance frees it with free().
            data = (LuaParticlefxCallbackData*)malloc(sizeof(LuaParticlefxCallbackData));
            data->m_StateChangedCallback = LuaParticlefxStateChanged;
            // The first two fields form the particle system's callback data, so the record has to
            // name itself as the user data that LuaParticlefxStateChanged receives.
            data->m_Self = data;
            // The record keeps the pointer while it lives; LuaDeleteParticlefxCallback clears it
            // once the callback is deleted.
            data->m_Callback = callback;
            data->m_Scene = scene;
            data->m_Node = node;
            data->m_Running = 0;
        }
        // A local with the same two values as the head of the record, handed over only when a
        // record was made.
        tnParticle::EmitterStateCallbackData callback_data;
        callback_data.m_StateChangedCallback = LuaParticlefxStateChanged;
        callback_data.m_UserData = data;
        // On success the instance owns the record. On failure the record is
        // freed by the core, not the callback inside it: that is deleted here.
        const Result result = PlayNodeParticlefx(scene, node, data ? &callback_data : 0);
        if (result == RESULT_OK)
            return 0;
        // Uses the local pointer and not data->m_Callback, because the core has already freed the
        // record by now.
        if (callback)
            tnScript::DeleteCallback(callback);
        if (result == RESULT_WRONG_TYPE)
            return lua_stack_check.RaiseError("Could not play particlefx on non-particlefx node.");
        return 0;
    }

    static int Gui_StopParticlefx(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HNode node;
        LuaCheckNode(L, 1, &node);
        // A node of another type is the one result that raises; any other lets the script go on.
        if (StopNodeParticlefx(scene, node) == RESULT_WRONG_TYPE)
            return lua_stack_check.RaiseError("Could not stop particlefx on GUI node");
        return 0;
    }

    // Added to the "gui" table after NODE_FUNCTIONS, so a name found in both lists would end up
    // with the function given here. The null entry at the end stops luaL_register.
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
        { "new_spine_node", Gui_NewSpineNode },
        { "set_spine_scene", Gui_SetSpineScene },
        { "get_spine_scene", Gui_GetSpineScene },
        { "play_spine_anim", Gui_PlaySpineAnim },
        { "play_spine", Gui_PlaySpine },
        { "cancel_spine", Gui_CancelSpine },
        { "get_spine_bone", Gui_GetSpineBone },
        { "set_spine_skin", Gui_SetSpineSkin },
        { "get_spine_skin", Gui_GetSpineSkin },
        { "get_spine_animation", Gui_GetSpineAnimation },
        { "set_spine_cursor", Gui_SetSpineCursor },
        { "get_spine_cursor", Gui_GetSpineCursor },
        { "set_spine_playback_rate", Gui_SetSpinePlaybackRate },
        { "get_spine_playback_rate", Gui_GetSpinePlaybackRate },
        { "new_particlefx_node", Gui_NewParticlefxNode },
        { "set_particlefx", Gui_SetParticlefx },
        { "get_particlefx", Gui_GetParticlefx },
        { "play_particlefx", Gui_PlayParticlefx },
        { "stop_particlefx", Gui_StopParticlefx },
        { 0, 0 },
    };
}
