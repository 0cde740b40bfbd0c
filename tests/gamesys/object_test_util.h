// Tests of the camera, light, factory, collection-factory and collection-proxy
// components: the visual-component fixture with the components of an
// instance found by id, Lua checks in the shared script state, and
// `test_load(url, function [, id])`, which a script calls to start a load of
// the factory or collection factory of its own game object (or of the one
// with that id) the way the Lua modules do: three registry references in the
// component, then its Load function.
#ifndef TN_TESTS_GAMESYS_OBJECT_TEST_UTIL_H
#define TN_TESTS_GAMESYS_OBJECT_TEST_UTIL_H

#include "gamesys/visual_test_util.h"

#include <initializer_list>
#include <string>

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_factory.h"
#include "gamesys/gamesys_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_table.h"

namespace tnTest
{
    // The component with that id of the instance, as its user data points at it.
    template <typename T>
    T* ComponentOf(HInstance instance, const char* id)
    {
        ComponentWalk walk(instance->m_Collection, instance);
        if (!walk.Find(tnHashString64(id)) || !walk.m_UserData)
            return 0;
        return (T*)(uintptr_t)*walk.m_UserData;
    }

    class ObjectComponentTest : public VisualComponentTest
    {
    protected:
        void SetUp() override
        {
            VisualComponentTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            L = tnScript::GetContextLuaState(m_ScriptContext);
            lua_register(L, "test_load", TestLoad);
        }

        void TearDown() override
        {
            ClearGlobals({"test_load", "spawned", "completions", "load_answer", "child_events", "owner_messages", "received"});
            VisualComponentTest::TearDown();
        }

        // Sets each global to nil; nothing when set-up stopped before the state was there.
        void ClearGlobals(std::initializer_list<const char*> names)
        {
            if (!L)
                return;
            for (const char* name : names)
            {
                lua_pushnil(L);
                lua_setglobal(L, name);
            }
        }

        // Runs Lua in the shared state: the empty text, or the error.
        std::string Lua(const std::string& code)
        {
            std::string error;
            if (luaL_dostring(L, code.c_str()) != 0)
            {
                error = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
            return error;
        }

        bool GlobalIsNil(const char* name)
        {
            lua_getglobal(L, name);
            const bool nil = lua_isnil(L, -1);
            lua_pop(L, 1);
            return nil;
        }

        // The value of a Lua expression as a number (0 for anything else).
        double Number(const std::string& expression)
        {
            if (luaL_dostring(L, ("return " + expression).c_str()) != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return 0;
            }
            const double value = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return value;
        }

        // A create message with the fields' defaults.
        static tnGameSystemTDF::Create CreateMessage()
        {
            tnGameSystemTDF::Create create;
            memset((void*)&create, 0, sizeof(create));
            create.m_Rotation.m_W = 1.0f;
            create.m_Scale = 1.0f;
            create.m_Index = 0xffffffff;
            return create;
        }

        // Posts create to the component with the bytes after the structure;
        // size cuts the payload (the structure and the extra bytes by default).
        void PostCreate(HInstance instance, const char* component, const tnGameSystemTDF::Create& create,
                        const std::vector<uint8_t>& extra = std::vector<uint8_t>(), int32_t size = -1)
        {
            std::vector<uint8_t> payload((const uint8_t*)&create, (const uint8_t*)&create + sizeof(create));
            payload.insert(payload.end(), extra.begin(), extra.end());
            const uint32_t n = size < 0 ? (uint32_t)payload.size() : (uint32_t)size;
            const tnMessage::URL receiver = UrlOf(instance, component);
            const tnTDF::MessageDesc* desc = tnGameSystemTDF::Create::m_TDFDescriptor;
            ASSERT_EQ(tnMessage::RESULT_OK,
                      tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, payload.data(), n, 0));
        }

        // The table image of a Lua table expression.
        std::vector<uint8_t> TableImage(const char* expression)
        {
            EXPECT_EQ(0, luaL_dostring(L, (std::string("return ") + expression).c_str()));
            std::vector<uint8_t> image(1024);
            image.resize(tnScript::SerializeTable(L, (char*)image.data(), (uint32_t)image.size(), -1));
            lua_pop(L, 1);
            return image;
        }

        lua_State* L = 0;

    private:

        template <typename T>
        static bool Load(lua_State* L, HInstance instance, T* component,
                         bool (*load)(HCollection, T*))
        {
            lua_pushvalue(L, 2);
            component->m_FunctionRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
            tnScript::GetCurrentInstance(L);
            component->m_InstanceRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
            lua_pushvalue(L, 1);
            component->m_URLRef = tnScript::Ref(L, LUA_REGISTRYINDEX);
            if (load(GetCollection(instance), component))
                return true;
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_FunctionRef);
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_InstanceRef);
            tnScript::Unref(L, LUA_REGISTRYINDEX, component->m_URLRef);
            component->m_FunctionRef = component->m_InstanceRef = component->m_URLRef = LUA_NOREF;
            return false;
        }

        static int TestLoad(lua_State* L)
        {
            HInstance instance = InstanceFromLua(L);
            if (!lua_isnoneornil(L, 3))
                instance = FindInstance(GetCollection(instance), tnScript::ArgHashOrString(L, 3));
            luaL_checktype(L, 2, LUA_TFUNCTION);
            bool ok = false;
            if (tnGameSystem::FactoryComponent* factory = ComponentOf<tnGameSystem::FactoryComponent>(instance, "factory"))
                ok = Load(L, instance, factory, tnGameSystem::CompFactoryLoad);
            else if (tnGameSystem::CollectionFactoryComponent* cf =
                         ComponentOf<tnGameSystem::CollectionFactoryComponent>(instance, "collectionfactory"))
                ok = Load(L, instance, cf, tnGameSystem::CompCollectionFactoryLoad);
            lua_pushboolean(L, ok);
            return 1;
        }
    };
}

#endif
