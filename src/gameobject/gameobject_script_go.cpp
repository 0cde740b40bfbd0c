// The `go` Lua module: transforms, hierarchy, properties, property animation,
// deletion and ids of game objects, always on behalf of the calling script
// instance and within its collection.
#include "gameobject/gameobject_script.h"

#include <math.h>
#include <stdint.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script_util.h"
#include "gameobject/gameobject_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnGameObject
{
    static const char* const LOG_DOMAIN = "GAMEOBJECT";
    static const char* const SAME_COLLECTION_MESSAGE = "function called can only access instances within the same collection.";

    // Size of the stack buffers that hold argument, URL and property texts while an error message
    // is built.
    enum { TEXT_SIZE = 128 };

    // Key of the instance context table's set of pending go.animate callbacks
    // (light userdata of each LuaCallback -> true).
    static char g_AnimationCallbacksKey;

    // ---- Common steps ----

    // The text of an argument for messages: a url by its text form, "nil"
    // when absent, else as the hash module describes it.
    static const char* ArgText(lua_State* L, int index, char* buffer, uint32_t buffer_size)
    {
        // The url test comes first because the last branch handles only hashes and strings.
        if (tnScript::IsURLValue(L, index))
        {
            tnScript::URLToString(tnScript::ArgURL(L, index), buffer, buffer_size);
            return buffer;
        }
        // lua_isnoneornil covers both an argument that was not passed and an explicit nil, so the
        // two read the same in a message.
        if (lua_isnoneornil(L, index))
            return "nil";
        return tnScript::DescribeHashOrString(L, index, buffer, buffer_size);
    }

    // Text of a URL that is already resolved. Unlike ArgText it shows the full target even when
    // the script passed a relative address.
    static const char* URLText(const tnMessage::URL& url, char* buffer, uint32_t buffer_size)
    {
        tnScript::URLToString(&url, buffer, buffer_size);
        return buffer;
    }

    // Resolves the URL argument at index; false when its socket is not the
    // caller's collection. out_instance is null when no instance has the path.
    static bool ResolveTarget(lua_State* L, const ScriptInstance* caller, int index, tnMessage::URL* out_url, HInstance* out_instance)
    {
        // The search space is the caller's collection, not one derived from the target URL.
        HCollection collection = GetCollection(caller->m_Instance);
        tnScript::ResolveURLArg(L, index, out_url, 0);
        // The message socket identifies the collection, so comparing sockets is enough. On this
        // path out_instance is not written; both callers therefore initialise theirs to null.
        if (out_url->m_Socket != GetMessageSocket(collection))
            return false;
        *out_instance = FindInstance(collection, out_url->m_Path);
        // Returns true even when FindInstance gave null. Callers need the two outcomes apart:
        // false means another collection, true with a null instance means that nothing has that
        // path.
        return true;
    }

    // The instance named by the URL argument at index, in out_url; raises
    // the calling function's own texts when the URL points into another
    // collection (other_collection) or names no instance (not_found_format,
    // with the path).
    static HInstance ResolveTargetOrRaise(tnScript::LuaStackCheck& check, const ScriptInstance* caller, int index,
                                          const char* other_collection, const char* not_found_format, tnMessage::URL* out_url)
    {
        HInstance instance = 0;
        // RaiseError leaves through a Lua error instead of returning, so the null test below is
        // reached only when the collection matched, and the caller of this function gets a
        // non-null instance.
        if (!ResolveTarget(check.m_L, caller, index, out_url, &instance))
            check.RaiseError("%s", other_collection);
        if (!instance)
            check.RaiseError(not_found_format, tnHashReverseSafe64(out_url->m_Path));
        return instance;
    }

    // PROPERTY_RESULT_COMP_NOT_FOUND of a property function whose URL is argument 1.
    static int RaiseComponentNotFound(tnScript::LuaStackCheck& check, const tnMessage::URL& url)
    {
        char url_text[TEXT_SIZE];
        // Mixes two sources: the component name comes from the resolved fragment, the address from
        // argument 1 as the script wrote it. A function whose URL sits at another index can't use
        // this helper.
        return check.RaiseError("could not find component '%s' when resolving '%s'", tnHashReverseSafe64(url.m_Fragment),
                                ArgText(check.m_L, 1, url_text, sizeof(url_text)));
    }

    // The instance named by the argument at index, whatever follows it.
    static HInstance ResolveInstanceAt(tnScript::LuaStackCheck& check, const ScriptInstance* caller, int index)
    {
        lua_State* L = check.m_L;
        tnMessage::URL url;
        HInstance instance = 0;
        // Does the same lookup as ResolveTargetOrRaise but with fixed texts, and the second one
        // prints the argument itself instead of the reversed path hash. The resolved URL is
        // dropped, so a component fragment in the argument has no effect.
        if (!ResolveTarget(L, caller, index, &url, &instance))
            check.RaiseError("%s", SAME_COLLECTION_MESSAGE);
        if (!instance)
        {
            char text[TEXT_SIZE];
            check.RaiseError("Instance %s not found", ArgText(L, index, text, sizeof(text)));
        }
        return instance;
    }

    // ---- go.get, go.set ----

    static int Go_Get(lua_State* L)
    {
        // The macro declares lua_stack_check, which the helpers take in order to raise errors; its
        // number is the net stack growth a normal return must show, here the one result value.
        TN_LUA_STACK_CHECK(L, 1);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        tnMessage::URL url;
        HInstance instance = ResolveTargetOrRaise(lua_stack_check, caller, 1, "go.get can only access instances within the same collection.",
                                                  "Could not find any instance with id '%s'.", &url);
        const tnHash64 property_id = tnScript::ArgHashOrString(L, 2);

        PropertyInfo info;
        // The fragment picks the component. It is zero when the URL names only a game object, and
        // the property is then looked up without a component.
        const PropertyResult result = GetProperty(instance, url.m_Fragment, property_id, &info);
        char property_text[TEXT_SIZE];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                PushPropertyValue(L, info.m_Value);
                return 1;
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return RaiseComponentNotFound(lua_stack_check, url);
            case PROPERTY_RESULT_NOT_FOUND:
                tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text));
                // Only a URL with a fragment can be printed as path#component; without one the
                // component part is left out.
                if (url.m_Fragment != 0)
                    return lua_stack_check.RaiseError("'%s#%s' does not have any property called '%s'", tnHashReverseSafe64(url.m_Path),
                                                      tnHashReverseSafe64(url.m_Fragment), property_text);
                return lua_stack_check.RaiseError("'%s' does not have any property called '%s'", tnHashReverseSafe64(url.m_Path),
                                                  property_text);
            default:
                return lua_stack_check.RaiseError("go.get failed with error code %d", (int)result);
        }
    }

    static int Go_Set(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        tnMessage::URL url;
        HInstance instance = ResolveTargetOrRaise(lua_stack_check, caller, 1, "go.set can only access instances within the same collection.",
                                                  "could not find any instance with id '%s'.", &url);
        const tnHash64 property_id = tnScript::ArgHashOrString(L, 2);

        // Starting from UNSUPPORTED_TYPE lets a value refused by IsPropertyLuaValue take the same
        // path as a failed conversion: SetProperty is not called and the switch reports the type
        // that was expected.
        PropertyResult result = PROPERTY_RESULT_UNSUPPORTED_TYPE;
        PropertyValue value;
        if (IsPropertyLuaValue(L, 3))
            result = LuaToPropertyValue(L, 3, &value);
        // Reached with OK only after a successful conversion, so value is filled in before it is
        // used. From here on result is SetProperty's answer.
        if (result == PROPERTY_RESULT_OK)
            result = SetProperty(instance, url.m_Fragment, property_id, value);

        char property_text[TEXT_SIZE];
        char url_text[TEXT_SIZE];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                return 0;
            case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
                return lua_stack_check.RaiseError("could not perform unsupported operation on '%s'",
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)));
            case PROPERTY_RESULT_UNSUPPORTED_VALUE:
                return lua_stack_check.RaiseError("go.set failed because the value is unsupported");
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return RaiseComponentNotFound(lua_stack_check, url);
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
            case PROPERTY_RESULT_TYPE_MISMATCH:
            {
                // The current value names the type that was expected.
                PropertyInfo current;
                // Fallback for a property that can't be read either; a successful read below
                // replaces it with the real type.
                uint32_t expected = PROPERTY_TYPE_COUNT;
                if (GetProperty(instance, url.m_Fragment, property_id, &current) == PROPERTY_RESULT_OK)
                    expected = current.m_Value.m_Type;
                return lua_stack_check.RaiseError("the property '%s' of '%s' must be a %s",
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)),
                                                  ArgText(L, 1, url_text, sizeof(url_text)), GetPropertyTypeName(expected));
            }
            case PROPERTY_RESULT_NOT_FOUND:
                return lua_stack_check.RaiseError("'%s' does not have any property called '%s'", ArgText(L, 1, url_text, sizeof(url_text)),
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)));
            default:
                return lua_stack_check.RaiseError("go.set failed with error code %d", (int)result);
        }
    }

    // ---- Transforms ----

    static void PushTransformValue(lua_State* L, const tnVMath::Point3& value) { tnScript::PushVector3Value(L, tnVMath::Vector3(value)); }
    // The overloads pick the Lua type from the getter's C++ type at compile time: points and
    // vectors become a vector3, a quaternion a quat, a matrix a matrix4 and a float a plain
    // number. A getter with a new return type needs an overload here.
    static void PushTransformValue(lua_State* L, const tnVMath::Vector3& value) { tnScript::PushVector3Value(L, value); }
    static void PushTransformValue(lua_State* L, const tnVMath::Quat& value) { tnScript::PushQuatValue(L, value); }
    static void PushTransformValue(lua_State* L, const tnVMath::Matrix4& value) { tnScript::PushMatrix4Value(L, value); }
    static void PushTransformValue(lua_State* L, float value) { lua_pushnumber(L, value); }

    // go.get_position, go.get_world_scale, ...: what the getter answers for
    // the instance argument.
    template <typename T, T (*GET)(HInstance)>
    static int Go_GetTransformValue(lua_State* L)
    {
        // GET is a template argument, so each table entry that names a different getter becomes a
        // separate lua_CFunction and needs no upvalue to know its getter. T must match the
        // getter's return type exactly, which is why the matrix entry spells out a const
        // reference.
        TN_LUA_STACK_CHECK(L, 1);
        PushTransformValue(L, GET(ResolveInstanceArg(lua_stack_check, 1)));
        return 1;
    }

    static int Go_GetParent(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        HInstance parent = GetParent(ResolveInstanceArg(lua_stack_check, 1));
        // An instance without a parent yields nil rather than a hash of zero, so scripts can test
        // the result directly.
        if (parent)
            tnScript::PushHashValue(L, GetId(parent));
        else
            lua_pushnil(L);
        return 1;
    }

    static int Go_SetPosition(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The setters take the value first and the instance second, so the instance is looked up
        // at index 2, while the getters have it at index 1.
        HInstance instance = ResolveInstanceArg(lua_stack_check, 2);
        const tnVMath::Vector3* position = tnScript::ArgVector3(L, 1);
        // Lua has no point type here; positions travel as vector3 and are converted at this
        // boundary, the reverse of what PushTransformValue does for a Point3.
        SetPosition(instance, tnVMath::Point3(*position));
        return 0;
    }

    static int Go_SetRotation(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HInstance instance = ResolveInstanceArg(lua_stack_check, 2);
        // The argument is only checked for its type; the quaternion is passed on as it is, with no
        // normalisation here.
        const tnVMath::Quat* rotation = tnScript::ArgQuat(L, 1);
        SetRotation(instance, *rotation);
        return 0;
    }

    static int Go_SetScale(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        HInstance instance = ResolveInstanceArg(lua_stack_check, 2);
        // lua_type is used instead of lua_isnumber because the latter also accepts numeric
        // strings. With this test the string "2" is not taken as a uniform scale and goes to the
        // vector check below.
        if (lua_type(L, 1) == LUA_TNUMBER)
        {
            // The conversion to float comes before the test, so a tiny positive number is judged
            // by what would be stored: 1e-50 becomes 0.0f and is refused.
            const float scale = (float)lua_tonumber(L, 1);
            // Written so that NaN is refused as well.
            if (!(scale > 0.0f))
                return lua_stack_check.RaiseError("The scale supplied to go.set_scale must be greater than 0.");
            SetScale(instance, scale);
            return 0;
        }
        const tnVMath::Vector3* scale = tnScript::ArgVector3(L, 1);
        // One bad component refuses the whole vector: (1, 0, 1) fails on y. The negated form also
        // catches NaN, since a comparison with NaN is false. Nothing has been written to the
        // instance at this point.
        if (!(scale->getX() > 0.0f && scale->getY() > 0.0f && scale->getZ() > 0.0f))
            return lua_stack_check.RaiseError("Vector passed to go.set_scale contains components that are below or equal to zero");
        SetScale(instance, *scale);
        return 0;
    }

    static int Go_SetParent(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        // Counted before the helpers run, so the number reflects only what the script passed.
        const int argument_count = lua_gettop(L);

        const char* other_collection = "go.set_parent can only access instances within the same collection.";
        const char* not_found = "Could not find any instance with id '%s'.";
        tnMessage::URL child_url;
        HInstance child = ResolveTargetOrRaise(lua_stack_check, caller, 1, other_collection, not_found, &child_url);

        HInstance parent = 0;
        // A missing or nil second argument leaves parent null, which is sent below as id 0 and
        // stands for no parent.
        if (argument_count >= 2 && !lua_isnil(L, 2))
        {
            tnMessage::URL parent_url;
            parent = ResolveTargetOrRaise(lua_stack_check, caller, 2, other_collection, not_found, &parent_url);
        }

        // The hierarchy is not touched in this function. The request goes out as a message to the
        // child and takes effect where that message is handled, so code here must not assume the
        // new parent is in place after the call.
        tnGameObjectTDF::SetParent set_parent;
        set_parent.m_ParentId = parent ? GetId(parent) : 0;
        // lua_toboolean gives 0 for an absent argument, so keeping the world transform has to be
        // asked for.
        set_parent.m_KeepWorldTransform = lua_toboolean(L, 3) ? 1 : 0;

        tnMessage::URL receiver;
        // Clearing first leaves the fragment at zero, so the message addresses the game object
        // itself and not one of its components.
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = GetMessageSocket(GetCollection(child));
        receiver.m_Path = GetId(child);
        const tnTDF::MessageDesc* desc = tnGameObjectTDF::SetParent::m_TDFDescriptor;
        // The descriptor supplies the message id and its address goes along as the descriptor
        // argument, so id and payload layout have to come from the same type. A result other than
        // RESULT_OK becomes a Lua error and the request is lost.
        if (tnMessage::Post(0, &receiver, desc->m_NameHash, (uint64_t)(uintptr_t)child, (uintptr_t)desc, &set_parent,
                            sizeof(set_parent), 0) != tnMessage::RESULT_OK)
            return lua_stack_check.RaiseError("Could not send parenting message!");
        return 0;
    }

    static int Go_GetId(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        // Tests the number of arguments, not nil: go.get_id() gives the caller's own id, while
        // go.get_id(nil) goes on to luaL_checklstring and raises an error.
        if (lua_gettop(L) == 0)
        {
            tnScript::PushHashValue(L, GetId(caller->m_Instance));
            return 1;
        }
        size_t length = 0;
        const char* path = luaL_checklstring(L, 1, &length);
        // The path is resolved relative to the caller, and the resulting hash is returned without
        // an instance being looked up here, so a returned id does not prove that the object
        // exists.
        tnScript::PushHashValue(L, ResolvePath(caller->m_Instance, path, (uint32_t)length));
        return 1;
    }

    // ---- Animation ----

    // Drops the registry reference of a custom curve's vector; a curve without
    // one (LUA_NOREF) has nothing to release.
    static void ReleaseCurve(AnimationCurve* curve)
    {
        // The reference was widened through int64_t when stored, so the negative LUA_NOREF
        // survives the round trip through the unsigned field: -2 is stored as 0xFFFFFFFFFFFFFFFE
        // and comes back as -2.
        const int reference = (int)(int64_t)curve->m_UserData2;
        if (reference != LUA_NOREF)
            tnScript::Unref((lua_State*)curve->m_UserData1, LUA_REGISTRYINDEX, reference);
        // Resetting the field makes a second call harmless; without it the same registry slot
        // could be released twice, possibly after it had been handed to another value.
        curve->m_UserData2 = (uint64_t)(int64_t)LUA_NOREF;
    }

    // Pushes the set of pending callbacks from a context table at index; nil when none.
    static void PushCallbackSet(lua_State* L, int context_table)
    {
        // The key is the address of a static variable, which no script value can equal by
        // accident. One value is pushed in both cases, so callers pop once whatever they find.
        // context_table must be an absolute index because the key push shifts relative ones.
        lua_pushlightuserdata(L, &g_AnimationCallbacksKey);
        lua_rawget(L, context_table);
    }

    // Adds a callback to the current instance's pending set, creating the set on first use.
    // GoFinalInstance later frees what is still in it, so only a callback that an animation record
    // holds may be added.
    static void RememberCallback(lua_State* L, tnScript::LuaCallback* callback)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnScript::GetInstanceContextTable(L);
        // Without a context table there is nowhere to record the callback; the animation still
        // holds it and frees it through OnAnimationStopped.
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return;
        }
        const int context_table = lua_gettop(L);
        PushCallbackSet(L, context_table);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlightuserdata(L, &g_AnimationCallbacksKey);
            // lua_rawset consumes the key and the value, so a second copy of the new table is
            // pushed and the original stays on top as the set used below.
            lua_pushvalue(L, -2);
            lua_rawset(L, context_table);
        }
        // A light userdata is just the pointer as a key: it neither owns the callback nor keeps it
        // alive. Entries must therefore be removed before the callback is deleted.
        lua_pushlightuserdata(L, callback);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 2);
    }

    // The counterpart of RememberCallback. It reaches the context table through the owner's own
    // reference, not through the current instance, because an animation may stop while another
    // instance is current.
    static void ForgetCallback(lua_State* L, const ScriptInstance* owner, tnScript::LuaCallback* callback)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // An owner whose context table reference is already gone has no set left to clean.
        if (!owner || owner->m_ContextTableReference == LUA_NOREF)
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, owner->m_ContextTableReference);
        if (lua_istable(L, -1))
        {
            PushCallbackSet(L, lua_gettop(L));
            if (lua_istable(L, -1))
            {
                lua_pushlightuserdata(L, callback);
                // Assigning nil removes the entry, and does nothing when the key is absent, so
                // forgetting an unrecorded callback is harmless.
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
            // Pops the set, or the nil that PushCallbackSet left in its place.
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }

    // Carries the stop arguments through RunCallback's void pointer to PushCompletionArgs. It
    // lives on the stack of OnAnimationStopped, so it is valid only while RunCallback is running.
    struct CompletionArgs
    {
        HInstance m_Instance;
        tnHash64  m_ComponentId;
        tnHash64  m_PropertyId;
    };

    // After self: the animated object's URL and the property id.
    static void PushCompletionArgs(lua_State* L, void* user_data)
    {
        const CompletionArgs* args = (const CompletionArgs*)user_data;
        tnMessage::URL url;
        // The URL is rebuilt from the animated instance rather than kept from the go.animate call.
        // The fragment is zero when the animated property belongs to the game object and not to a
        // component.
        tnMessage::ClearURL(&url);
        url.m_Socket = GetMessageSocket(GetCollection(args->m_Instance));
        url.m_Path = GetId(args->m_Instance);
        url.m_Fragment = args->m_ComponentId;
        tnScript::PushURLValue(L, url);
        tnScript::PushHashValue(L, args->m_PropertyId);
    }

    // user_data1 is the animating script instance, user_data2 its LuaCallback.
    static void OnAnimationStopped(HInstance instance, tnHash64 component_id, tnHash64 property_id, bool finished,
                                   void* user_data1, uint64_t user_data2)
    {
        tnScript::LuaCallback* callback = (tnScript::LuaCallback*)(uintptr_t)user_data2;
        if (!callback)
            return;
        // Fetched up front because the thread is still needed after the script function has run,
        // and can't be read from the callback once that is deleted.
        lua_State* L = tnScript::GetCallbackThread(callback);
        // An animation that ended without finishing skips the script function but still goes
        // through the clean-up below, so the callback is released either way.
        if (finished && tnScript::IsCallbackAlive(callback))
        {
            CompletionArgs args = { instance, component_id, property_id };
            tnScript::RunCallback(callback, PushCompletionArgs, &args);
        }
        // Must come before DeleteCallback. If the freed pointer stayed in the set, GoFinalInstance
        // would find it there and delete it a second time.
        ForgetCallback(L, (const ScriptInstance*)user_data1, callback);
        tnScript::DeleteCallback(callback);
    }

    // An integer-valued number in [0, max].
    static bool IsIndexInRange(lua_Number value, int max)
    {
        // With max 6, the value 2 passes, 2.5 fails because its floor is 2, and 7 is out of range.
        // NaN fails the first comparison. A value that passes can be cast to an integer without
        // loss.
        return value >= 0 && value <= max && value == floor(value);
    }

    static int Go_Animate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        tnMessage::URL url;
        HInstance instance = ResolveTargetOrRaise(lua_stack_check, caller, 1, "go.animate can only animate instances within the same collection.",
                                                  "Could not find any instance with id '%s'.", &url);
        const tnHash64 property_id = tnScript::ArgHashOrString(L, 2);

        const lua_Number playback = luaL_checknumber(L, 3);
        if (!IsIndexInRange(playback, PLAYBACK_COUNT - 1))
            return lua_stack_check.RaiseError("invalid playback mode when starting an animation");

        PropertyValue to;
        // This only establishes that the target is a property value. Whether its type fits the
        // property is decided by Animate and reported in the switch at the end.
        if (!IsPropertyLuaValue(L, 4) || LuaToPropertyValue(L, 4, &to) != PROPERTY_RESULT_OK)
            return lua_stack_check.RaiseError("only numerical values can be used as target values for animation");

        AnimationCurve curve;
        const bool custom_curve = tnScript::IsVectorValue(L, 5);
        if (custom_curve)
        {
            curve.m_Type = tnEasing::TYPE_CUSTOM;
            // The curve points at the vector held by the Lua value. The registry reference taken
            // further down is what keeps that vector from being collected while the animation uses
            // it.
            curve.m_CustomCurve = tnScript::ArgVector(L, 5);
        }
        else if (lua_type(L, 5) == LUA_TNUMBER)
        {
            const lua_Number easing = lua_tonumber(L, 5);
            // The upper bound excludes TYPE_CUSTOM: a plain number can't select a custom curve,
            // because that type needs the vector that only the branch above supplies.
            if (!IsIndexInRange(easing, tnEasing::TYPE_CUSTOM - 1))
                return lua_stack_check.RaiseError("invalid easing constant");
            curve.m_Type = (uint32_t)easing;
        }
        else
        {
            return lua_stack_check.RaiseError("easing must be either a easing constant or a vmath.vector");
        }

        const float duration = (float)luaL_checknumber(L, 6);
        // An explicit nil counts as no delay, which lets a script pass a completion function as
        // argument 8 without choosing a delay.
        const float delay = lua_isnoneornil(L, 7) ? 0.0f : (float)luaL_checknumber(L, 7);

        // Every argument is checked: references taken from here on are
        // released on every path below.
        lua_State* main_thread = tnScript::GetMainLuaThread(L);
        curve.m_ReleaseCallback = ReleaseCurve;
        // The main thread is stored, not L: the call may come from a coroutine that is collected
        // long before the curve is released.
        curve.m_UserData1 = main_thread;
        // Set before the custom case so that a curve with a built-in easing has a defined value,
        // which ReleaseCurve recognises as nothing to release.
        curve.m_UserData2 = (uint64_t)(int64_t)LUA_NOREF;
        if (custom_curve)
        {
            lua_pushvalue(L, 5);
            curve.m_UserData2 = (uint64_t)(int64_t)tnScript::Ref(L, LUA_REGISTRYINDEX);
        }
        tnScript::LuaCallback* callback = 0;
        // A value of another type at index 8 is ignored without an error, and the animation then
        // runs with no completion call.
        if (lua_gettop(L) >= 8 && lua_type(L, 8) == LUA_TFUNCTION)
            callback = tnScript::NewCallback(L, 8);

        // With a callback, the caller travels as first user data so that OnAnimationStopped can
        // find the owner's pending set and RemoveAnimationCallbacks can find the records of a
        // dying instance. Without one, the stopped function and both user values are zero.
        const PropertyResult result = Animate(GetCollection(caller->m_Instance), instance, url.m_Fragment, property_id, (Playback)(int)playback, to,
                                              &curve, duration, delay, callback ? OnAnimationStopped : 0, callback ? caller : 0,
                                              (uint64_t)(uintptr_t)callback);
        // A stored record clears the release callback: then it also holds the
        // stopped callback, and both are released when it is removed.
        const bool stored = curve.m_ReleaseCallback == 0;
        // Ownership is decided by whether a record was stored, not by the result code. When none
        // was, the references taken above still belong to this function and are given back here.
        if (!stored)
        {
            ReleaseCurve(&curve);
            if (callback)
                tnScript::DeleteCallback(callback);
        }
        else if (callback)
        {
            // Recorded only once a record holds it; a callback deleted in the branch above must
            // not enter the set.
            RememberCallback(L, callback);
        }

        char property_text[TEXT_SIZE];
        char url_text[TEXT_SIZE];
        // Errors are raised only from here on, after ownership has been settled. RaiseError does
        // not return, so raising earlier would skip the release of the curve reference and the
        // callback.
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                return 0;
            case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
                return lua_stack_check.RaiseError("Animation of the property '%s' of '%s' is unsupported",
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)),
                                                  URLText(url, url_text, sizeof(url_text)));
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return RaiseComponentNotFound(lua_stack_check, url);
            case PROPERTY_RESULT_TYPE_MISMATCH:
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
                return lua_stack_check.RaiseError("The property '%s' of '%s' has incorrect type",
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)),
                                                  URLText(url, url_text, sizeof(url_text)));
            case PROPERTY_RESULT_NOT_FOUND:
                return lua_stack_check.RaiseError("'%s' does not have any property called '%s'", URLText(url, url_text, sizeof(url_text)),
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)));
            default:
                return lua_stack_check.RaiseError("go.animate failed with error code %d", (int)result);
        }
    }

    static int Go_CancelAnimations(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        tnMessage::URL url;
        HInstance instance = ResolveTargetOrRaise(lua_stack_check, caller, 1, "go.animate can only animate instances within the same collection.",
                                                  "Could not find any instance with id '%s'.", &url);
        const tnHash64 property_id = tnScript::ArgHashOrString(L, 2);

        // The fragment and the property id together select what is cancelled, in the same form in
        // which Go_Animate passes them to Animate.
        const PropertyResult result = CancelAnimations(GetCollection(caller->m_Instance), instance, url.m_Fragment, property_id);
        char property_text[TEXT_SIZE];
        char url_text[TEXT_SIZE];
        switch (result)
        {
            case PROPERTY_RESULT_OK:
                return 0;
            case PROPERTY_RESULT_COMP_NOT_FOUND:
                return RaiseComponentNotFound(lua_stack_check, url);
            // Both type results share one text, since in either case the property is not of a kind
            // that can be animated.
            case PROPERTY_RESULT_TYPE_MISMATCH:
            case PROPERTY_RESULT_UNSUPPORTED_TYPE:
                return lua_stack_check.RaiseError("The property '%s' must be of a numerical type",
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)));
            case PROPERTY_RESULT_NOT_FOUND:
                return lua_stack_check.RaiseError("'%s' does not have any property called '%s'", URLText(url, url_text, sizeof(url_text)),
                                                  tnScript::DescribeHashOrString(L, 2, property_text, sizeof(property_text)));
            default:
                return lua_stack_check.RaiseError("go.cancel_animations failed with error code %d", (int)result);
        }
    }

    // ---- Deletion ----

    // The interned hashes of generated ids are released so that spawning ever
    // new collections does not pile up hash values; hash values compare by
    // value, so ids that scripts kept still equal the ones interned later.
    static void ReleaseGeneratedIds(lua_State* L, const Collection* collection, const Instance* instance, bool recursive)
    {
        // A queued instance is skipped, so a hash is not released a second time when a recursive
        // delete meets a child that was queued earlier.
        if (instance->m_ToBeDeleted)
            return;
        // Only generated ids are released; the hash of an id that was not generated stays
        // interned.
        if (instance->m_Generated)
            tnScript::ReleaseHashValue(L, instance->m_Identifier);
        if (!recursive)
            return;
        // Children form a linked list of indices into the collection's instance array. With a
        // first child 4 whose sibling is 9, and 9 being last, the loop visits 4, then 9, and stops
        // at INVALID_INSTANCE_INDEX. Nesting recurses, so the call depth follows the depth of the
        // hierarchy.
        for (uint16_t index = instance->m_FirstChildIndex; index != INVALID_INSTANCE_INDEX; )
        {
            const Instance* child = collection->m_Instances[index];
            index = child->m_SiblingIndex;
            ReleaseGeneratedIds(L, collection, child, true);
        }
    }

    // Queues one instance, with its children when recursive.
    static void DeleteInstance(lua_State* L, HInstance instance, bool recursive)
    {
        // A second go.delete of a queued instance changes nothing.
        if (instance->m_ToBeDeleted)
            return;
        // Runs before Delete because the walk skips instances that are already marked for
        // deletion; in the other order it would have nothing to do.
        ReleaseGeneratedIds(L, instance->m_Collection, instance, recursive);
        Delete(GetCollection(instance), instance, recursive);
    }

    // Bones belong to the spine or model component that made them.
    static void CheckNotBone(tnScript::LuaStackCheck& check, HInstance instance)
    {
        // Returns normally for an ordinary instance and leaves through a Lua error for a bone, so
        // callers place it before anything is queued for that instance.
        if (IsBone(instance))
            check.RaiseError("Can not delete subinstances of spine or model components. '%s'", tnHashReverseSafe64(GetId(instance)));
    }

    // Every value of the table at index names an instance of the caller's collection.
    static void DeleteTableValues(tnScript::LuaStackCheck& check, const ScriptInstance* caller, int index, bool recursive)
    {
        lua_State* L = check.m_L;
        HCollection collection = GetCollection(caller->m_Instance);
        // A nil key starts the traversal. From here on the stack is one higher, so index must be
        // absolute; both callers pass 1.
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            tnMessage::URL url;
            tnScript::ResolveURLArg(L, -1, &url, 0);
            // The value is dropped as soon as it is resolved, but the key must stay on top because
            // lua_next needs it to continue.
            lua_pop(L, 1);
            if (url.m_Socket != GetMessageSocket(collection))
            {
                // Removes the traversal key so the stack is back at its entry height when the
                // error is raised. Instances handled in earlier rounds stay queued: the error does
                // not undo them, and the order of lua_next decides which those are.
                lua_pop(L, 1);
                check.RaiseError("Function called can only access instances within the same collection.");
            }
            HInstance instance = FindInstance(collection, url.m_Path);
            if (!instance)
            {
                // An id that names nothing is only logged and the loop goes on, so a list with a
                // stale entry still deletes the others. A single id passed to go.delete raises an
                // error instead.
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "go.delete(): instance could not be resolved");
                continue;
            }
            // Tested here as well as in CheckNotBone so that the key can be popped before the
            // error is raised.
            if (IsBone(instance))
            {
                lua_pop(L, 1);
                CheckNotBone(check, instance);
            }
            // The same instance listed twice is harmless, because DeleteInstance returns at once
            // for one that is already queued.
            DeleteInstance(L, instance, recursive);
        }
    }

    static int Go_Delete(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        const int argument_count = lua_gettop(L);
        if (argument_count > 2)
            return lua_stack_check.RaiseError("go.delete invoked with too many argumengs");

        // The short form go.delete(true) deletes the caller's own object together with its
        // children, and go.delete(false) deletes it alone. The boolean is the recursive flag, so
        // no second argument may follow.
        if (argument_count >= 1 && lua_isboolean(L, 1))
        {
            if (argument_count != 1)
                return lua_stack_check.RaiseError("go.delete expected one argument when argument #1 is boolean type");
            CheckNotBone(lua_stack_check, caller->m_Instance);
            DeleteInstance(L, caller->m_Instance, lua_toboolean(L, 1) != 0);
            return 0;
        }

        bool recursive = false;
        if (argument_count == 2)
        {
            // The flag must be a real boolean. An explicit nil counts as a second argument, so
            // go.delete(id, nil) raises this error while go.delete(id) does not.
            if (!lua_isboolean(L, 2))
                return lua_stack_check.RaiseError("go.delete expected boolean as argument #2");
            recursive = lua_toboolean(L, 2) != 0;
        }

        // With no arguments the target stays the caller's own instance.
        HInstance instance = caller->m_Instance;
        if (argument_count >= 1)
        {
            if (lua_istable(L, 1))
            {
                DeleteTableValues(lua_stack_check, caller, 1, recursive);
                return 0;
            }
            // Nil also means the caller's own instance, but it is logged because it often comes
            // from a variable that was not set. The warning does not stop the deletion.
            if (lua_isnil(L, 1))
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "go.delete() invoked with nil and self will be deleted");
            else
                instance = ResolveInstanceAt(lua_stack_check, caller, 1);
        }
        // Shared by the remaining forms; the table form has already returned and checks each of
        // its values itself.
        CheckNotBone(lua_stack_check, instance);
        DeleteInstance(L, instance, recursive);
        return 0;
    }

    static int Go_DeleteAll(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        if (lua_gettop(L) != 1 || !lua_istable(L, 1))
        {
            // A wrong argument is only logged and nothing is deleted; unlike go.delete, this
            // function does not raise an error for it.
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "go.delete_all() needs a table as its first argument");
            return 0;
        }
        // The false means that only the listed instances are queued, not their children.
        DeleteTableValues(lua_stack_check, caller, 1, false);
        return 0;
    }

    // ---- Others ----

    static int Go_ScreenRay(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 2);
        // Called only for its check of the calling script; the returned instance is not needed.
        CheckGoScriptCaller(lua_stack_check);
        const float x = (float)luaL_checknumber(L, 1);
        const float y = (float)luaL_checknumber(L, 2);
        // No camera or projection is involved: go.screen_ray(10, 20) returns the origin (10, 20,
        // 1) and the direction (0, 0, -1), a ray straight down the z axis.
        tnScript::PushVector3Value(L, tnVMath::Vector3(x, y, 1.0f));
        tnScript::PushVector3Value(L, tnVMath::Vector3(0.0f, 0.0f, -1.0f));
        return 2;
    }

    // Records nothing: the build pipeline reads the declarations from the source.
    static int Go_Property(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // While a chunk is being loaded the current instance is the Script itself; inside
        // functions such as init or update it is a ScriptInstance. Asking for the Script type
        // therefore tells the two situations apart.
        const bool in_chunk = tnScript::GetCurrentInstanceOfType(L, GetScriptTypeHash()) != 0;
        if (!in_chunk)
            return lua_stack_check.RaiseError("go.property can only be called outside the functions.");
        // Only validates the name; the returned string is not used.
        luaL_checkstring(L, 1);
        if (!IsPropertyLuaValue(L, 2))
            return lua_stack_check.RaiseError("Invalid type (%s) supplied to go.property, must be either a number, boolean, hash, URL, "
                                              "vector3, vector4 or quaternion.", luaL_typename(L, 2));
        return 0;
    }

    // These names are the interface scripts rely on. get_scale and get_scale_vector share one
    // function and give the same vector. The closing null pair ends the list for luaL_register, so
    // new entries go above it.
    static const luaL_Reg GO_FUNCTIONS[] = {
        { "get", Go_Get },
        { "set", Go_Set },
        { "get_position", Go_GetTransformValue<tnVMath::Point3, GetPosition> },
        { "get_rotation", Go_GetTransformValue<tnVMath::Quat, GetRotation> },
        { "get_scale", Go_GetTransformValue<tnVMath::Vector3, GetScale> },
        { "get_scale_vector", Go_GetTransformValue<tnVMath::Vector3, GetScale> },
        { "get_scale_uniform", Go_GetTransformValue<float, GetUniformScale> },
        { "get_parent", Go_GetParent },
        { "set_position", Go_SetPosition },
        { "set_rotation", Go_SetRotation },
        { "set_scale", Go_SetScale },
        { "set_parent", Go_SetParent },
        { "get_world_position", Go_GetTransformValue<tnVMath::Point3, GetWorldPosition> },
        { "get_world_rotation", Go_GetTransformValue<tnVMath::Quat, GetWorldRotation> },
        { "get_world_scale", Go_GetTransformValue<tnVMath::Vector3, GetWorldScale> },
        { "get_world_scale_uniform", Go_GetTransformValue<float, GetWorldUniformScale> },
        { "get_world_transform", Go_GetTransformValue<const tnVMath::Matrix4&, GetWorldMatrix> },
        { "get_id", Go_GetId },
        { "animate", Go_Animate },
        { "cancel_animations", Go_CancelAnimations },
        { "delete", Go_Delete },
        { "delete_all", Go_DeleteAll },
        { "screen_ray", Go_ScreenRay },
        { "property", Go_Property },
        { 0, 0 },
    };

    // ---- Instance life ----

    // Runs with the dying instance current, before its context table goes:
    // detaches its animations' callbacks and frees the LuaCallbacks they held.
    static void GoFinalInstance(tnScript::ScriptWorld* script_world)
    {
        lua_State* L = tnScript::GetContextLuaState(tnScript::GetScriptWorldContext(script_world));
        // Without a Lua state there is no context table and thus nothing to free.
        if (!L)
            return;
        TN_LUA_STACK_CHECK(L, 0);
        // The hook belongs to the context, so the dying instance may be of another script type.
        // The lookup then gives null and the function leaves without touching the stack.
        ScriptInstance* instance = (ScriptInstance*)tnScript::GetCurrentInstanceOfType(L, GetScriptInstanceTypeHash());
        if (!instance || !instance->m_Instance)
            return;
        tnScript::GetInstanceContextTable(L);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return;
        }
        const int context_table = lua_gettop(L);
        PushCallbackSet(L, context_table);
        if (lua_istable(L, -1))
        {
            // Must come before the callbacks are freed: an animation that is still running would
            // otherwise keep a pointer to a deleted callback and use it when it stops.
            RemoveAnimationCallbacks(GetCollection(instance->m_Instance), instance);
            lua_pushnil(L);
            while (lua_next(L, -2) != 0)
            {
                // Pops the value and leaves the key on top, which is both the callback pointer
                // read by the next line and the key lua_next continues from. The set is not
                // changed during the traversal.
                lua_pop(L, 1);
                tnScript::DeleteCallback((tnScript::LuaCallback*)lua_touserdata(L, -1));
            }
            // Removes the set as a whole once its pointers are dead, so that no later lookup finds
            // them.
            lua_pushlightuserdata(L, &g_AnimationCallbacksKey);
            lua_pushnil(L);
            lua_rawset(L, context_table);
        }
        // Pops the context table and whatever PushCallbackSet left above it, the set or nil.
        lua_pop(L, 2);
    }

    // The entries are positional and GoFinalInstance has to stay in the eighth place; the zeros
    // are hooks that this module does not use. The table is static because its address is handed
    // to the context.
    static const tnScript::ContextHooks GO_HOOKS = {
        0, 0, 0, 0, 0, 0, 0,
        GoFinalInstance,
    };

    // ---- Installation ----

    static void SetConstant(lua_State* L, const char* name, int value)
    {
        // Expects the module table on top of the stack; once the value is pushed the table is at
        // -2. lua_setfield pops the value, so the table is on top again for the next constant.
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    }

    void InitializeScript(HRegister regist, tnScript::Context* context)
    {
        (void)regist;
        lua_State* L = tnScript::GetContextLuaState(context);
        TN_LUA_STACK_CHECK(L, 0);
        // Comes first because the type hashes it stores are what go.property and the final hook
        // compare against.
        RegisterScriptTypes(L);
        // luaL_register leaves the module table on the stack; the constants below are written into
        // it and the lua_pop after the loops removes it.
        luaL_register(L, "go", GO_FUNCTIONS);

        // The position in the array is the value of the constant, so PLAYBACK_ONCE_FORWARD is 1.
        // The order must follow the Playback enum, and a new mode needs its name at the matching
        // place.
        static const char* const PLAYBACK_NAMES[PLAYBACK_COUNT] = {
            "PLAYBACK_NONE", "PLAYBACK_ONCE_FORWARD", "PLAYBACK_ONCE_BACKWARD", "PLAYBACK_ONCE_PINGPONG",
            "PLAYBACK_LOOP_FORWARD", "PLAYBACK_LOOP_BACKWARD", "PLAYBACK_LOOP_PINGPONG",
        };
        for (int i = 0; i < PLAYBACK_COUNT; ++i)
            SetConstant(L, PLAYBACK_NAMES[i], i);

        // EASING_LINEAR, then IN, OUT, INOUT, OUTIN of each family in curve order.
        static const char* const FAMILIES[] = { "QUAD", "CUBIC", "QUART", "QUINT", "SINE", "EXPO", "CIRC", "ELASTIC", "BACK", "BOUNCE" };
        static const char* const VARIANTS[] = { "IN", "OUT", "INOUT", "OUTIN" };
        SetConstant(L, "EASING_LINEAR", tnEasing::TYPE_LINEAR);
        // Counts upwards through the nested loops, so the order of both lists is significant. SINE
        // is family 4 and INOUT variant 2, which puts EASING_INOUTSINE at TYPE_INQUAD + 4 * 4 + 2,
        // that is 18 above the first curve.
        int type = tnEasing::TYPE_INQUAD;
        for (const char* family : FAMILIES)
        {
            for (const char* variant : VARIANTS)
            {
                // The variant goes before the family, as in EASING_INQUAD. With the key and value
                // pushed the module table is at -3, and lua_settable pops both.
                lua_pushfstring(L, "EASING_%s%s", variant, family);
                lua_pushinteger(L, type++);
                lua_settable(L, -3);
            }
        }
        // Ten families of four variants must end exactly at TYPE_CUSTOM. This catches a curve
        // added to the enum or to the lists alone, and it backs the range check in Go_Animate,
        // which takes the numbers below TYPE_CUSTOM as built-in curves.
        TN_ASSERT(type == tnEasing::TYPE_CUSTOM);
        lua_pop(L, 1);

        tnScript::AddContextHooks(context, &GO_HOOKS);
    }
}
