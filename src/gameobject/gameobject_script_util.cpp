// Component and instance lookup from Lua arguments for the game-system modules.
#include "gameobject/gameobject_script_util.h"

#include <stdint.h>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"

namespace tnGameObject
{
    static const char* const GO_ONLY_MESSAGE = "You can only access go.* functions and values from a script instance (.script file)";
    static const char* const SAME_COLLECTION_MESSAGE = "function called can only access instances within the same collection.";

    enum { ARG_TEXT_SIZE = 128 };

    // The argument's text for messages: a url by its text form, else as the hash module describes it.
    static const char* ArgText(lua_State* L, int index, char* buffer, uint32_t buffer_size)
    {
        if (tnScript::IsURLValue(L, index))
        {
            tnScript::URLToString(tnScript::ArgURL(L, index), buffer, buffer_size);
            return buffer;
        }
        // Callers must use the returned pointer rather than their own buffer: only the url branch
        // is sure to return the buffer itself.
        return tnScript::DescribeHashOrString(L, index, buffer, buffer_size);
    }

    void RaiseGoOnly(tnScript::LuaStackCheck& check)
    {
        check.RaiseError("%s", GO_ONLY_MESSAGE);
    }

    // Works in two steps: socket and path pick the instance, then the fragment picks the component
    // in it. With neither component_ext nor out_component, a URL that matches no component is
    // accepted, and out_world then receives null. A raised error leaves the function at once, so
    // later lines rely on the earlier checks having passed.
    void ResolveComponentFromLua(lua_State* L, int index, HCollection collection, const char* component_ext,
                                 void** out_component, tnMessage::URL* out_url, void** out_world)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnMessage::URL sender;
        if (!tnScript::GetCurrentInstanceURL(L, &sender))
            lua_stack_check.RaiseError("function called is not available from this script-type.");
        tnMessage::URL receiver;
        tnScript::ResolveURLArg(L, index, &receiver, 0);
        // Two conditions in one: the caller must share the receiver's collection, and that must
        // also be the collection passed in. A script in A naming an object in A still fails if the
        // module passed collection B.
        if (receiver.m_Socket != sender.m_Socket || receiver.m_Socket != GetMessageSocket(collection))
            lua_stack_check.RaiseError("%s", SAME_COLLECTION_MESSAGE);

        HInstance instance = FindInstance(collection, receiver.m_Path);
        if (!instance)
        {
            char text[ARG_TEXT_SIZE];
            lua_stack_check.RaiseError("Instance %s not found", ArgText(L, index, text, sizeof(text)));
        }

        // User-data slots exist only for components whose type keeps user data.
        const PrototypeComponent* component = 0;
        ComponentUserData* user_data = 0;
        ComponentWalk walk(instance->m_Collection, instance);
        // A miss is no error yet. Both pointers stay null, and the test below decides whether the
        // request needed them.
        if (walk.Find(receiver.m_Fragment))
        {
            component = walk.m_Component;
            user_data = walk.m_UserData;
        }
        // out_component needs a user-data slot, while component_ext needs only the component. A
        // component without a slot thus passes when just its type, world or URL is wanted. Past
        // this line, component is non-null whenever component_ext is given.
        if ((out_component && !user_data) || (component_ext && !component))
            lua_stack_check.RaiseError("The component could not be found");

        void* world = component ? GetComponentWorld(collection, component->m_TypeIndex) : 0;
        if (out_world)
            *out_world = world;

        // The default output is the slot's value itself cast to a pointer, not the slot's address:
        // a slot holding 7 yields (void*)7. It stands unless component_ext is given and the type
        // has a get function.
        void* object = user_data ? (void*)(uintptr_t)*user_data : 0;
        if (component_ext)
        {
            tnResource::ResourceType* resource_type = 0;
            if (tnResource::FindTypeByExtension(GetCollectionFactory(collection), component_ext, &resource_type) != tnResource::RESULT_OK)
                lua_stack_check.RaiseError("Component type '%s' not found", component_ext);
            // Types are matched by resource type pointer, not by name; the name only serves the
            // message.
            if (component->m_Type->m_ResourceType != resource_type)
                lua_stack_check.RaiseError("Component expected to be of type '%s' but was '%s'", component_ext, component->m_Type->m_Name);
            if (component->m_Type->m_GetFunction)
            {
                ComponentGetParams params;
                params.m_World = world;
                // The callback gets the address of the slot, unlike the default above, which uses
                // its content.
                params.m_UserData = user_data;
                object = component->m_Type->m_GetFunction(&params);
            }
        }
        // Null can come out without an error, when the slot holds 0 or the callback returns null.
        if (out_component)
            *out_component = object;
        if (out_url)
            *out_url = receiver;
    }

    void ResolveComponentFromGoScript(lua_State* L, int index, const char* component_ext,
                                      void** out_component, tnMessage::URL* out_url, void** out_world)
    {
        TN_LUA_STACK_CHECK(L, 0);
        ScriptInstance* caller = CheckGoScriptCaller(lua_stack_check);
        // The collection comes from the caller's own instance, so scripts cannot choose another.
        ResolveComponentFromLua(L, index, GetCollection(caller->m_Instance), component_ext, out_component, out_url, out_world);
    }

    // Unlike CheckGoScriptCaller, this returns null instead of raising, so the result needs a test
    // before use.
    HInstance InstanceFromLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const ScriptInstance* instance = (const ScriptInstance*)tnScript::GetCurrentInstanceOfType(L, GetScriptInstanceTypeHash());
        return instance ? instance->m_Instance : 0;
    }

    HInstance ResolveInstanceArg(lua_State* L, int index)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The check made just above records the current stack top, so values pushed beforehand
        // count as arguments. With index 2 and a top of 3, the argument is ignored and the
        // caller's own object is returned.
        return ResolveInstanceArg(lua_stack_check, index);
    }

    HInstance ResolveNamedInstance(tnScript::LuaStackCheck& check, HInstance caller, int index)
    {
        lua_State* L = check.m_L;
        tnMessage::URL receiver;
        tnScript::ResolveURLArg(L, index, &receiver, 0);
        HCollection collection = GetCollection(caller);
        if (receiver.m_Socket != GetMessageSocket(collection))
            check.RaiseError("%s", SAME_COLLECTION_MESSAGE);
        // Only the path is looked up; a fragment in the URL has no effect on the result.
        HInstance instance = FindInstance(collection, receiver.m_Path);
        if (!instance)
        {
            char text[ARG_TEXT_SIZE];
            check.RaiseError("Instance %s not found", ArgText(L, index, text, sizeof(text)));
        }
        return instance;
    }
}
