// The game-system script libraries: module registration in its fixed order,
// their finalisers, the instance lookups and the window-event fan-out.
#include "gamesys/gamesys_script.h"

#include <tnsdk/tlib/assert.h>

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/gamesys.h"
#include "gamesys/scripts/script_buffer.h"
#include "gamesys/scripts/script_collection_factory.h"
#include "gamesys/scripts/script_collectionproxy.h"
#include "gamesys/scripts/script_factory.h"
#include "gamesys/scripts/script_label.h"
#include "gamesys/scripts/script_model.h"
#include "gamesys/scripts/script_particlefx.h"
#include "gamesys/scripts/script_physics.h"
#include "gamesys/scripts/script_resource.h"
#include "gamesys/scripts/script_sound.h"
#include "gamesys/scripts/script_spine_model.h"
#include "gamesys/scripts/script_sprite.h"
#include "gamesys/scripts/script_tilemap.h"
#include "gamesys/scripts/script_window.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"

namespace tnGameSystem
{
    // One signature for every module lets InitializeScriptLibs walk the table in a plain loop. It
    // returns nothing, so a module has no result to report back to the loop.
    typedef void (*ModuleRegisterFunction)(const ScriptLibContext& context);

    // The modules in registration order. Their functions come with their
    // components; until then a module registers nothing.
    struct ScriptModule
    {
        const char*            m_Name;
        // May be null; the loop in InitializeScriptLibs skips such a row.
        ModuleRegisterFunction m_Register;
    };

    // Row order is registration order, since the loop walks from the top. FinalizeScriptLibs does
    // not read this table, so a module that needs finalising also needs its own call there.
    static const ScriptModule MODULES[] = {
        {"buffer", ScriptBufferRegister},
        {"label", ScriptLabelRegister},
        {"particlefx", ScriptParticleFXRegister},
        {"tilemap", ScriptTileMapRegister},
        {"physics", ScriptPhysicsRegister},
        {"factory", ScriptFactoryRegister},
        {"collectionfactory", ScriptCollectionFactoryRegister},
        {"sprite", ScriptSpriteRegister},
        {"sound", ScriptSoundRegister},
        {"spine", ScriptSpineModelRegister},
        {"resource", ScriptResourceRegister},
        {"model", ScriptModelRegister},
        {"window", ScriptWindowRegister},
        {"collectionproxy", ScriptCollectionProxyRegister},
    };

    // All handles start null. The caller sets them before InitializeScriptLibs, which uses
    // m_LuaState at once.
    ScriptLibContext::ScriptLibContext()
    : m_LuaState(0)
    , m_Factory(0)
    , m_Register(0)
    {
    }

    GuiContext::GuiContext()
    : m_RenderContext(0)
    , m_GuiContext(0)
    , m_ScriptContext(0)
    , m_MaxGuiComponents(64)
    , m_MaxParticleFXCount(0)
    , m_MaxParticleCount(0)
    , m_MaxSpineCount(0)
    {
        // Reserves room for 128 entries; no world is added here.
        m_Worlds.SetCapacity(128);
    }

    // The running game-object script's instance, else the game object that
    // owns the running GUI script's scene.
    static tnGameObject::HInstance RunningInstance(lua_State* L)
    {
        // The game-object lookup comes first; the GUI scene is asked only when it yields nothing.
        tnGameObject::HInstance instance = tnGameObject::InstanceFromLua(L);
        if (instance)
            return instance;
        tnGui::Scene* scene = tnGui::GetSceneFromLua(L);
        // The scene's user data is read back as an instance handle, so whoever creates a scene has
        // to store the owning instance there. Without a scene the answer is 0.
        return scene ? (tnGameObject::HInstance)GuiGetUserDataCallback(scene) : 0;
    }

    bool InitializeScriptLibs(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        // The height is kept for the check after the loop: every register function has to pop
        // whatever it pushes onto the stack.
        const int top = lua_gettop(L);
        for (const ScriptModule& module : MODULES)
        {
            if (module.m_Register)
                module.m_Register(context);
        }
        // Compared once for the whole loop, so a failure shows that the stack is unbalanced but
        // not which module did it.
        TN_ASSERT(top == lua_gettop(L));
        return true;
    }

    // Five of the fourteen modules have a finaliser called here. The calls have an order of their
    // own: label is registered second but finalised last.
    void FinalizeScriptLibs(const ScriptLibContext& context)
    {
        ScriptPhysicsFinalize(context);
        ScriptResourceFinalize(context);
        ScriptWindowFinalize(context);
        ScriptCollectionProxyFinalize(context);
        ScriptLabelFinalize(context);
    }

    tnGameObject::HInstance CheckGoInstance(lua_State* L)
    {
        tnGameObject::HInstance instance = RunningInstance(L);
        // luaL_error does not return, so the return below is reached only with an instance.
        if (!instance)
            luaL_error(L, "no instance could be found in the current script environment");
        return instance;
    }

    tnGameObject::HInstance CheckGoInstance(lua_State* L, int index)
    {
        // Looked up before the nil test because both paths need it: nil answers it directly, and a
        // URL is resolved against its collection.
        tnGameObject::HInstance instance = RunningInstance(L);
        if (lua_isnil(L, index))
            return instance;

        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, index, &receiver, &sender);
        // A collection is recognised by its message socket. The null test stands first so that
        // GetCollection is not called without an instance; that case raises the same error as a
        // foreign collection.
        if (!instance || receiver.m_Socket != tnGameObject::GetMessageSocket(tnGameObject::GetCollection(instance)))
            luaL_error(L, "function called can only access instances within the same collection.");

        // The socket test has settled the collection, so the path alone identifies the instance.
        tnGameObject::HInstance found = tnGameObject::FindInstance(tnGameObject::GetCollection(instance), receiver.m_Path);
        if (!found)
        {
            // Scratch space for the description. luaL_error formats its message into a Lua string
            // before it leaves the function, so a local array is enough.
            char buffer[256];
            luaL_error(L, "Instance %s not found", tnScript::DescribeHashOrString(L, index, buffer, sizeof(buffer)));
        }
        return found;
    }

    // Stores the size without sending an event, unlike OnWindowResized.
    void SetWindowSize(int32_t width, int32_t height)
    {
        ScriptWindowSetSize(width, height);
    }

    // Focus is the one event here that goes to two modules, window and sound.
    void OnWindowFocus(bool focused)
    {
        ScriptWindowOnEvent(focused ? WINDOW_EVENT_FOCUS_GAINED : WINDOW_EVENT_FOCUS_LOST, 0, 0);
        ScriptSoundOnWindowFocus(focused);
    }

    void OnWindowIconify(bool iconified)
    {
        ScriptWindowOnEvent(iconified ? WINDOW_EVENT_ICONIFIED : WINDOW_EVENT_DEICONIFIED, 0, 0);
    }

    void OnWindowResized(int32_t width, int32_t height)
    {
        // The size is set before the event goes out, so the window module already holds the new
        // size when it handles the resize.
        ScriptWindowSetSize(width, height);
        ScriptWindowOnEvent(WINDOW_EVENT_RESIZED, width, height);
    }
}
