// Game-system tests on the test window: a render context with a script
// context, a factory with reload support over the compiled test resources
// with the game-system resource types registered, and helpers that load,
// count references and replace a resource's content with another file's.
#ifndef TN_TESTS_GAMESYS_TEST_UTIL_H
#define TN_TESTS_GAMESYS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "render/render_gl_util.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"

namespace tnTest
{
    inline std::string FixturePath(const char* name)
    {
        return std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name;
    }

    // A compiled test resource, or with source set the text it was compiled from.
    inline std::vector<uint8_t> ReadFixture(const char* name, bool source = false)
    {
        std::vector<uint8_t> bytes;
        std::string path = source ? std::string(TN_GAMESYS_FIXTURE_SOURCE_DIR) + "/" + name : FixturePath(name);
        FILE* f = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, f) << name;
        if (!f)
            return bytes;
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
        return bytes;
    }

    class GameSysTest : public RenderGLTest
    {
    protected:
        void SetUp() override
        {
            tnTDF::BuildDescriptorRegistry();
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            ASSERT_NE(nullptr, m_ScriptContext);
            tnScript::InitContext(m_ScriptContext);
            RenderGLTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            tnResource::FactoryParams params;
            params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Folder).c_str());
            ASSERT_NE(nullptr, m_Factory);
            if (m_RegisterTypes)
            {
                ASSERT_EQ(tnResource::RESULT_OK, tnGameSystem::RegisterResourceTypes(m_Factory, m_Render, &m_GuiContext, m_InputContext,
                                                                                     &m_CollisionObjectContext));
            }
        }

        void TearDown() override
        {
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            RenderGLTest::TearDown();
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // The resource at the path, which must load.
        template <typename T>
        T* Get(const char* path)
        {
            void* resource = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
            return (T*)resource;
        }

        tnResource::Result TryGet(const char* path)
        {
            void* resource = 0;
            tnResource::Result r = tnResource::Get(m_Factory, path, &resource);
            if (r == tnResource::RESULT_OK)
                tnResource::Release(m_Factory, resource);
            return r;
        }

        void Release(void* resource) { tnResource::Release(m_Factory, resource); }

        // 0 when the path is not loaded.
        uint32_t RefCount(const char* path) { return tnResource::GetRefCountByHash(m_Factory, tnHashString64(path)); }

        // Gives the loaded resource at path the content of another test file.
        tnResource::Result SetContent(const char* path, const char* file)
        {
            std::vector<uint8_t> bytes = ReadFixture(file);
            return tnResource::Set(m_Factory, tnHashString64(path), bytes.data(), (uint32_t)bytes.size());
        }

        tnResource::ResourceDescriptor Descriptor(const char* path)
        {
            tnResource::ResourceDescriptor descriptor;
            memset(&descriptor, 0, sizeof(descriptor));
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, path, &descriptor)) << path;
            return descriptor;
        }

        tnResource::HFactory                 m_Factory = 0;
        // The folder of compiled resources the factory reads.
        std::string                          m_Folder = TN_GAMESYS_FIXTURE_DIR;
        bool                                 m_RegisterTypes = true;
        tnInput::Context*                    m_InputContext = 0;
        tnGameSystem::GuiContext             m_GuiContext;
        tnGameSystem::CollisionObjectContext m_CollisionObjectContext;
    };
}

#endif
