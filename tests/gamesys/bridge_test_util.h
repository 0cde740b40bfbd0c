// Tests of the resource types over the rig, particle and GUI services: the
// game-system test fixture with the statically declared resource types
// registered as well (animationsetc, luac, ...) and a GUI context on the test
// script context of its own over the factory.
#ifndef TN_TESTS_GAMESYS_BRIDGE_TEST_UTIL_H
#define TN_TESTS_GAMESYS_BRIDGE_TEST_UTIL_H

#include "gamesys/gamesys_test_util.h"

#include <string>
#include <vector>
#include <lua.hpp>

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_types.h"
#include "gui/gui.h"
#include "script/script.h"
#include "script/script_module.h"

namespace tnTest
{
    class BridgeResourceTest : public GameSysTest
    {
    protected:
        void SetUp() override
        {
            GameSysTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            // Modules registered in it are released through the factory.
            m_GuiScriptContext = tnScript::CreateContext(0, m_Factory, false);
            ASSERT_NE(nullptr, m_GuiScriptContext);
            tnScript::InitContext(m_GuiScriptContext);
            tnGui::NewContextParams params;
            params.m_ScriptContext = m_GuiScriptContext;
            m_Gui = tnGui::NewContext(&params);
            ASSERT_NE(nullptr, m_Gui);
            m_GuiContext.m_GuiContext = m_Gui;
            m_GuiContext.m_ScriptContext = m_GuiScriptContext;
            m_Register = tnGameObject::NewRegister();
            m_ScriptContexts.SetCapacity(1);
            m_ScriptContexts.Push(m_GuiScriptContext);
            ASSERT_TRUE(tnGameObject::RegisterTypes(0, m_Factory, m_Register, m_GuiScriptContext, &m_ScriptContexts));
        }

        // The modules first, then the factory: GUI scripts live on the GUI context.
        void TearDown() override
        {
            if (m_GuiScriptContext)
                tnScript::ClearLuaModules(m_GuiScriptContext);
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            m_Factory = 0;
            if (m_Register)
                tnGameObject::DeleteRegister(m_Register);
            if (m_Gui)
                tnGui::DeleteContext(m_Gui);
            if (m_GuiScriptContext)
            {
                tnScript::ShutdownContext(m_GuiScriptContext);
                tnScript::DestroyContext(m_GuiScriptContext);
            }
            GameSysTest::TearDown();
        }

        // Undecodable as any message: a field whose length runs past the end.
        tnResource::Result SetUndecodable(const char* path)
        {
            const uint8_t bytes[] = {0x0a, 0x7f};
            return tnResource::Set(m_Factory, tnHashString64(path), bytes, sizeof(bytes));
        }

        // The paths' reference counts, in order.
        std::vector<uint32_t> RefCounts(const std::vector<const char*>& paths)
        {
            std::vector<uint32_t> counts;
            for (const char* path : paths)
                counts.push_back(RefCount(path));
            return counts;
        }

        lua_State* GuiLuaState() { return tnGui::GetLuaState(m_Gui); }

        tnScript::Context*               m_GuiScriptContext = 0;
        tnGui::Context*                  m_Gui = 0;
        tnGameObject::HRegister          m_Register = 0;
        tnArray<tnScript::Context*>      m_ScriptContexts;
    };
}

#endif
