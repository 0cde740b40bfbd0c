// Tests of the GUI component: the script-module fixture (the game-system
// modules in the one Lua state that game-object and gui scripts share), the
// GUI world and components of a collection, and runs of Lua inside a gui
// script: builder.gui_script calls the globals gui_setup, gui_update,
// gui_message and gui_input, and test_run on a "run" message.
#ifndef TN_TESTS_GAMESYS_GUI_COMPONENT_TEST_UTIL_H
#define TN_TESTS_GAMESYS_GUI_COMPONENT_TEST_UTIL_H

#include "gamesys/script_module_test_util.h"

#include <string>

#include "gameobject/gameobject_private.h"
#include "gamesys/components/comp_gui.h"

namespace tnTest
{
    class GuiComponentTest : public ScriptModuleTest
    {
    protected:
        void TearDown() override
        {
            ClearGlobals({"gui_setup", "gui_update", "gui_message", "gui_input", "test_run", "test_results", "test_error"});
            ScriptModuleTest::TearDown();
        }

        tnGameSystem::GuiWorld* Guis(HCollection collection = 0) { return World<tnGameSystem::GuiWorld>("guic", collection); }

        tnGameSystem::GuiComponent* GuiOf(HInstance instance, const char* id = "gui")
        {
            return ComponentOf<tnGameSystem::GuiComponent>(instance, id);
        }

        tnGui::Scene* SceneOf(HInstance instance) { return GuiOf(instance)->m_Scene; }

        // The global gui_setup, which the builder's init calls with the scene current.
        void Setup(const std::string& body) { Define("gui_setup", "function(self) " + body + "\nend"); }

        void Define(const char* global, const std::string& function)
        {
            ASSERT_EQ("", Lua(std::string(global) + " = " + function));
        }

        // Runs the body as function(self) in the gui script at its next message
        // dispatch, one frame; its error text, or "".
        std::string RunGui(HInstance instance, const std::string& body)
        {
            Define("test_run", "function(self) " + body + "\nend");
            lua_pushnil(L);
            lua_setglobal(L, "test_error");
            PostId(instance, "gui", "run");
            EXPECT_TRUE(Frame());
            lua_getglobal(L, "test_error");
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
            lua_pop(L, 1);
            return error;
        }

        // The user-data slot of the instance's component, as the callbacks get it.
        ComponentUserData* UserDataOf(HInstance instance, const char* id = "gui")
        {
            ComponentWalk walk(instance->m_Collection, instance);
            EXPECT_TRUE(walk.Find(tnHashString64(id)));
            return walk.m_UserData;
        }
    };
}

#endif
