// Render script and render prototype resources: loading, memory figures,
// on_reload through the listener, and what a failed create or recreate leaves.
#include "gamesys/gamesys_test_util.h"

#include <lua.hpp>

#include "common/log_capture.h"
#include "gamesys/resources/res_render_prototype.h"
#include "render/render_script.h"
#include "render/render_script_private.h"

namespace
{
    class RenderResourceTest : public tnTest::GameSysTest
    {
    protected:
        // Reads a global from the Lua state that the render scripts share. A missing or
        // non-numeric value gives -1, which keeps "not set" apart from a real count of 0. The
        // value is read before the pop, which leaves the stack as it was.
        double Global(const char* name)
        {
            lua_State* L = tnScript::GetContextLuaState(m_ScriptContext);
            lua_getglobal(L, name);
            double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : -1.0;
            lua_pop(L, 1);
            return value;
        }

        // Looks the material up by the hash of its name and returns null when the instance has
        // none. It returns the stored pointer, not the address of the table slot, so a caller can
        // keep the result across a recreate that refills the table.
        tnRender::Material* InstanceMaterial(tnGameSystem::RenderPrototypeResource* prototype, const char* name)
        {
            tnRender::Material** material = prototype->m_Instance->m_Materials.Get(tnHashString64(name));
            return material ? *material : 0;
        }
    };
}

TEST_F(RenderResourceTest, ARenderScriptLoadsAndReportsItsFileSizeLessItsSource)
{
    tnRender::RenderScript* script = Get<tnRender::RenderScript>("/main.render_scriptc");
    ASSERT_NE(nullptr, script);
    // Loading runs the script's top-level code, which sets this global. It therefore tells which
    // version ran last.
    EXPECT_EQ(1.0, Global("script_version"));
    tnResource::ResourceDescriptor descriptor = Descriptor("/main.render_scriptc");
    std::vector<uint8_t> file = tnTest::ReadFixture("main.render_scriptc");
    std::vector<uint8_t> source = tnTest::ReadFixture("main.render_script", true);
    // The source text is left out of the reported size: a 500-byte file with 200 bytes of source
    // would report 300.
    EXPECT_EQ(file.size() - source.size(), descriptor.m_ResourceSize);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/main.render_scriptc", "main2.render_scriptc"));
    EXPECT_EQ(script, Descriptor("/main.render_scriptc").m_Resource);
    EXPECT_EQ(2.0, Global("script_version"));
    std::vector<uint8_t> file2 = tnTest::ReadFixture("main2.render_scriptc");
    std::vector<uint8_t> source2 = tnTest::ReadFixture("main2.render_script", true);
    // The size must be refreshed by the recreate, not kept from the first load.
    EXPECT_EQ(file2.size() - source2.size(), Descriptor("/main.render_scriptc").m_ResourceSize);

    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/main.render_scriptc", "broken.render_scriptc"));
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/main.render_scriptc"), garbage, sizeof(garbage)));
    Release(script);
    // The broken script fails with the same result on a first load as it did on a recreate.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet("/broken.render_scriptc"));
}

TEST_F(RenderResourceTest, APrototypeHoldsItsScriptAndNamedMaterials)
{
    tnGameSystem::RenderPrototypeResource* prototype = Get<tnGameSystem::RenderPrototypeResource>("/proto.renderc");
    ASSERT_NE(nullptr, prototype);
    EXPECT_EQ(Descriptor("/main.render_scriptc").m_Resource, prototype->m_Script);
    // The hash of the script's path is what a reload is matched against, so it has to change
    // whenever the prototype takes another script.
    EXPECT_EQ(tnHashString64("/main.render_scriptc"), prototype->m_RenderScriptPathHash);
    ASSERT_EQ(2u, prototype->m_Materials.Size());
    EXPECT_EQ(Descriptor("/tint.materialc").m_Resource, prototype->m_Materials[0]);
    EXPECT_EQ(Descriptor("/blue.materialc").m_Resource, prototype->m_Materials[1]);
    // The script is held twice, by the resource record and by the running instance, and the two
    // must agree.
    EXPECT_EQ(prototype->m_Script, prototype->m_Instance->m_RenderScript);
    EXPECT_EQ(prototype->m_Materials[1], InstanceMaterial(prototype, "blue"));
    Release(prototype);
    for (const char* path : {"/main.render_scriptc", "/tint.materialc", "/blue.materialc"})
        EXPECT_EQ(0u, RefCount(path)) << path;
}

TEST_F(RenderResourceTest, AMissingMaterialFailsAndKeepsNoReference)
{
    // A missing material and a missing script give different results. Here one material loads
    // before the other fails, so the script and that first material have to be given back.
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, TryGet("/missing_second.renderc"));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, TryGet("/missing_script.renderc"));
    for (const char* path : {"/other.render_scriptc", "/tint_ab.materialc"})
        EXPECT_EQ(0u, RefCount(path)) << path;
}

TEST_F(RenderResourceTest, ReloadingTheScriptRunsOnReloadOnce)
{
    tnGameSystem::RenderPrototypeResource* prototype = Get<tnGameSystem::RenderPrototypeResource>("/proto.renderc");
    ASSERT_NE(nullptr, prototype);
    // The first load does not count as a reload: on_reload has not run, so the global is still
    // unset.
    EXPECT_EQ(-1.0, Global("reload_count"));
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/main.render_scriptc", "main2.render_scriptc"));
    EXPECT_EQ(1.0, Global("reload_count"));
    // Setting a material reloads a resource too, but its path is not the script's. The count must
    // stay at 1.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/tint.materialc", "tint.materialc"));
    EXPECT_EQ(1.0, Global("reload_count"));
    Release(prototype);
}

TEST_F(RenderResourceTest, RecreateMovesTheNewScriptAndMaterialsIntoTheSameInstance)
{
    tnGameSystem::RenderPrototypeResource* prototype = Get<tnGameSystem::RenderPrototypeResource>("/proto.renderc");
    ASSERT_NE(nullptr, prototype);
    tnRender::RenderScriptInstance* instance = prototype->m_Instance;
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/proto.renderc", "proto_other.renderc"));
    EXPECT_EQ(prototype, Descriptor("/proto.renderc").m_Resource);
    // The instance is reused, not rebuilt, so code holding the instance pointer goes on working
    // after the recreate.
    EXPECT_EQ(instance, prototype->m_Instance);
    EXPECT_EQ(Descriptor("/other.render_scriptc").m_Resource, prototype->m_Script);
    EXPECT_EQ(prototype->m_Script, instance->m_RenderScript);
    ASSERT_EQ(1u, prototype->m_Materials.Size());
    EXPECT_EQ(prototype->m_Materials[0], InstanceMaterial(prototype, "tint_ab"));
    // The instance's name table is replaced rather than added to. A leftover "tint" entry would
    // point to a material whose reference is released.
    EXPECT_EQ(nullptr, InstanceMaterial(prototype, "tint"));
    for (const char* path : {"/main.render_scriptc", "/tint.materialc", "/blue.materialc"})
        EXPECT_EQ(0u, RefCount(path)) << path;
    // The listener follows the new script.
    EXPECT_EQ(tnHashString64("/other.render_scriptc"), prototype->m_RenderScriptPathHash);
    Release(prototype);
    EXPECT_EQ(0u, RefCount("/other.render_scriptc"));
}

TEST_F(RenderResourceTest, AFailedRecreateLeavesTheInstanceWithWhatTheRecordHolds)
{
    tnGameSystem::RenderPrototypeResource* prototype = Get<tnGameSystem::RenderPrototypeResource>("/proto.renderc");
    ASSERT_NE(nullptr, prototype);
    // Saved before the failing recreate to compare with afterwards.
    tnRender::RenderScript* script = prototype->m_Script;
    tnRender::Material* tint = InstanceMaterial(prototype, "tint");
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, SetContent("/proto.renderc", "missing_second.renderc"));
    EXPECT_EQ(script, prototype->m_Script);
    EXPECT_EQ(script, prototype->m_Instance->m_RenderScript);
    EXPECT_EQ(tint, InstanceMaterial(prototype, "tint"));
    // This material was fetched before the second one failed. It must not have reached the
    // instance, since its reference is given back.
    EXPECT_EQ(nullptr, InstanceMaterial(prototype, "tint_ab"));
    EXPECT_EQ(1u, RefCount("/main.render_scriptc"));
    EXPECT_EQ(0u, RefCount("/other.render_scriptc"));
    EXPECT_EQ(0u, RefCount("/tint_ab.materialc"));
    // Pointer checks alone do not show that the instance still works, so one update is run through
    // it, with a step of about one frame at 60 Hz.
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(prototype->m_Instance, 0.016f));
    Release(prototype);
    EXPECT_EQ(0u, RefCount("/main.render_scriptc"));
}
