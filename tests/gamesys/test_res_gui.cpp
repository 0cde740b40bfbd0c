// GUI scene and GUI script resources: what a scene acquires in message
// order, texture entries of both kinds, the world-space rule, scripts with
// their modules, the reload of every live scene of a script, and a module
// message that names more modules than it lists resources.
#include "gamesys/bridge_test_util.h"

#include <string.h>
#include <memory>

#include "common/log_capture.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"

namespace
{
    using namespace tnGameSystem;

    // The tests load GUI scenes and scripts and compare what a scene holds with the reference
    // counts of its dependencies. For script reloads the fixture builds live scenes by hand:
    // AddScene ties a scene and a component to a world, and the worlds are pushed into the GUI
    // context, where the reload finds them. The scripts count their reloads in Lua globals, which
    // Global reads back. TearDown undoes this before the base class tears down the rest.
    class GuiResourceTest : public tnTest::BridgeResourceTest
    {
    protected:
        void TearDown() override
        {
            for (tnGui::Scene* scene : m_Scenes)
                tnGui::DeleteScene(scene);
            // The worlds are locals of the test body and are gone by now, so the context must not
            // keep their addresses. Only the pointers are dropped.
            m_GuiContext.m_Worlds.SetSize(0);
            // The Lua state belongs to the GUI context, so without one there are no globals to
            // clear.
            if (m_Gui)
            {
                for (const char* global : {"menu_reloads", "other_reloads"})
                {
                    // Nil makes the counters unset again, so a count from one test cannot be taken
                    // for that of a later one.
                    lua_pushnil(GuiLuaState());
                    lua_setglobal(GuiLuaState(), global);
                }
            }
            tnTest::BridgeResourceTest::TearDown();
        }

        // A live scene of the world running the scene resource's script.
        void AddScene(GuiWorld* world, GuiSceneResource* resource)
        {
            tnGui::NewSceneParams params;
            tnGui::Scene* scene = tnGui::NewScene(m_Gui, &params);
            ASSERT_NE(nullptr, scene);
            // Stored before the next assertion, which returns from this function when it fails.
            // TearDown then still deletes the scene.
            m_Scenes.push_back(scene);
            ASSERT_EQ(tnGui::RESULT_OK, tnGui::SetSceneScript(scene, resource->m_Script));
            GuiComponent* component = new GuiComponent();
            component->m_Resource = resource;
            component->m_Scene = scene;
            // The fixture owns the component and the world gets a bare pointer. The component
            // therefore lives until the fixture is destroyed, longer than the world in the test
            // body.
            m_Components.emplace_back(component);
            // Push needs free capacity, so a full array grows by four first. This also covers a
            // world whose capacity was never set.
            if (world->m_Components.Full())
                world->m_Components.OffsetCapacity(4);
            world->m_Components.Push(component);
        }

        // The global's number in the GUI Lua state, -1 for nil.
        int Global(const char* name)
        {
            lua_State* L = GuiLuaState();
            lua_getglobal(L, name);
            // Nil becomes -1 to keep a global that was never set apart from one that is 0.
            const int value = lua_isnil(L, -1) ? -1 : (int)lua_tointeger(L, -1);
            // Takes off the value that lua_getglobal pushed, leaving the stack as it was.
            lua_pop(L, 1);
            return value;
        }

        std::vector<tnGui::Scene*>                m_Scenes;
        std::vector<std::unique_ptr<GuiComponent>> m_Components;
    };
}

TEST_F(GuiResourceTest, ASceneWithoutScriptHasNoScriptAndAnEmptyPath)
{
    GuiSceneResource* resource = Get<GuiSceneResource>("/gui_bare.guic");
    ASSERT_NE(nullptr, resource);
    EXPECT_EQ(nullptr, resource->m_Script);
    // Without a script the path is an empty string and not null, so it can be read without a
    // check.
    EXPECT_STREQ("", resource->m_Path);
    EXPECT_EQ(Descriptor("/sprite.materialc").m_Resource, resource->m_Material);
    EXPECT_EQ(m_Gui, resource->m_GuiContext);
    // The sizes are unsigned, so a sum of 0 means that each of the four arrays is empty.
    EXPECT_EQ(0u, resource->m_FontMaps.Size() + resource->m_Textures.Size() + resource->m_RigScenes.Size() +
                      resource->m_ParticlePrototypes.Size());
    const tnResource::ResourceDescriptor descriptor = Descriptor("/gui_bare.guic");
    EXPECT_EQ(descriptor.m_FileSize + 168, descriptor.m_ResourceSize);
    Release(resource);
    EXPECT_EQ(0u, RefCount("/sprite.materialc"));
}

TEST_F(GuiResourceTest, ASceneHoldsWhatItNamesInMessageOrder)
{
    // The order here is the order of the expected counts below, so a path added to this list needs
    // its number at the same place in both vectors.
    const std::vector<const char*> dependencies = {"/sprite.materialc", "/menu.gui_scriptc", "/sans.fontc", "/tiles.texturesetc",
                                                   "/green.texturec", "/rig_full.rigscenec", "/res_two_emitters.particlefxc"};
    GuiSceneResource* resource = Get<GuiSceneResource>("/gui_full.guic");
    ASSERT_NE(nullptr, resource);
    EXPECT_EQ(Descriptor("/menu.gui_scriptc").m_Resource, resource->m_Script);
    EXPECT_STREQ("/menu.gui_scriptc", resource->m_Path);
    ASSERT_EQ(1u, resource->m_FontMaps.Size());
    EXPECT_EQ(Descriptor("/sans.fontc").m_Resource, resource->m_FontMaps[0]);
    ASSERT_EQ(1u, resource->m_RigScenes.Size());
    EXPECT_EQ(Descriptor("/rig_full.rigscenec").m_Resource, resource->m_RigScenes[0]);
    ASSERT_EQ(1u, resource->m_ParticlePrototypes.Size());
    EXPECT_EQ(Descriptor("/res_two_emitters.particlefxc").m_Resource, resource->m_ParticlePrototypes[0]);

    // A texture set with its texture, then a plain texture.
    ASSERT_EQ(2u, resource->m_Textures.Size());
    TextureSetResource* texture_set = (TextureSetResource*)Descriptor("/tiles.texturesetc").m_Resource;
    EXPECT_EQ(texture_set, resource->m_Textures[0].m_TextureSet);
    EXPECT_EQ(texture_set->m_Texture, resource->m_Textures[0].m_Texture);
    // A null texture set marks an entry that came from a plain texture. Users of the array have to
    // expect this, while m_Texture is set for both kinds.
    EXPECT_EQ(nullptr, resource->m_Textures[1].m_TextureSet);
    EXPECT_EQ(Descriptor("/green.texturec").m_Resource, resource->m_Textures[1].m_Texture);
    // The set's own texture is held by the set alone. The effect's two
    // emitters and the rig scene hold the material and the set too.
    EXPECT_EQ(1u, RefCount("/tiles.texturec"));
    // The material has 1 from the scene and 2 from the emitters, so 3. The texture set has the
    // same 3 and 1 more from the rig scene, so 4. The other five are held by the scene alone.
    EXPECT_EQ(std::vector<uint32_t>({1 + 2, 1, 1, 1 + 2 + 1, 1, 1, 1}), RefCounts(dependencies));

    const tnResource::ResourceDescriptor descriptor = Descriptor("/gui_full.guic");
    // One font, one rig scene and one particle prototype add 8 each, and two texture entries add
    // 16 each, since an entry has two pointers. With the 168 that the bare scene also has, that is
    // 224 over the file size.
    EXPECT_EQ(descriptor.m_FileSize + 8 + 16 * 2 + 8 + 8 + 168, descriptor.m_ResourceSize);
    Release(resource);
    EXPECT_EQ(std::vector<uint32_t>({0, 0, 0, 0, 0, 0, 0}), RefCounts(dependencies));
    EXPECT_EQ(0u, RefCount("/tiles.texturec"));
}

TEST_F(GuiResourceTest, ASceneRecreateSwapsItsContentOrKeepsItOnFailure)
{
    GuiSceneResource* resource = Get<GuiSceneResource>("/gui_full.guic");
    ASSERT_NE(nullptr, resource);
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/gui_full.guic", "gui_other.guic"));
    EXPECT_EQ(resource, Descriptor("/gui_full.guic").m_Resource);
    EXPECT_EQ(Descriptor("/other.gui_scriptc").m_Resource, resource->m_Script);
    EXPECT_STREQ("/other.gui_scriptc", resource->m_Path);
    EXPECT_EQ(0u, resource->m_Textures.Size());
    // The new content names none of these, so a nonzero count would be a reference left over from
    // the old content.
    for (const char* path : {"/menu.gui_scriptc", "/sans.fontc", "/tiles.texturesetc", "/green.texturec", "/rig_full.rigscenec"})
        EXPECT_EQ(0u, RefCount(path)) << path;

    // This scene names the menu script as well, and the count of 0 checked below shows that the
    // failed recreate did not keep it.
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/gui_full.guic", "gui_missing_font.guic"));
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetUndecodable("/gui_full.guic"));
    EXPECT_EQ(Descriptor("/other.gui_scriptc").m_Resource, resource->m_Script);
    // Neither failure may touch the reference to the script in use, so it stays at exactly 1.
    EXPECT_EQ(1u, RefCount("/other.gui_scriptc"));
    EXPECT_EQ(0u, RefCount("/menu.gui_scriptc"));
    Release(resource);
}

TEST_F(GuiResourceTest, AScriptLoadsWithItsModulesAndBrokenCodeIsRefused)
{
    tnGui::Script* script = Get<tnGui::Script>("/uses_helper.gui_scriptc");
    ASSERT_NE(nullptr, script);
    // The module stays registered with the script context.
    EXPECT_EQ(1u, RefCount("/helper.luac"));
    const std::vector<uint8_t> source = tnTest::ReadFixture("uses_helper.gui_script", true);
    const tnResource::ResourceDescriptor descriptor = Descriptor("/uses_helper.gui_scriptc");
    // The length of the source text is taken off the file size, so a script's reported size does
    // not include its source.
    EXPECT_EQ(descriptor.m_FileSize - source.size(), descriptor.m_ResourceSize);
    Release(script);

    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet("/broken.gui_scriptc"));
    EXPECT_EQ(1u, log.Count("Error compiling script")) << log.All();
}

TEST_F(GuiResourceTest, ReloadingAScriptRunsOnReloadInEveryLiveSceneOfIt)
{
    GuiSceneResource* menu = Get<GuiSceneResource>("/gui_full.guic");
    GuiSceneResource* other = Get<GuiSceneResource>("/gui_other.guic");
    ASSERT_NE(nullptr, menu);
    ASSERT_NE(nullptr, other);
    // The menu script runs in both worlds and the other script in the first only. A reload that
    // stopped at the first world or the first match would count 1 and not 2.
    GuiWorld first, second;
    first.m_Components.SetCapacity(4);
    second.m_Components.SetCapacity(4);
    AddScene(&first, menu);
    AddScene(&first, other);
    AddScene(&second, menu);
    m_GuiContext.m_Worlds.Push(&first);
    m_GuiContext.m_Worlds.Push(&second);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/menu.gui_scriptc", "menu_v2.gui_scriptc"));
    // The script is recreated in place, so the scene resource's pointer stays valid without a
    // reload of the scene resource itself.
    EXPECT_EQ(menu->m_Script, Descriptor("/menu.gui_scriptc").m_Resource);
    EXPECT_EQ(2, Global("menu_reloads"));
    // The other scene sits in the same world as a menu scene, but its script was not reloaded, so
    // its global was never set and reads as -1.
    EXPECT_EQ(-1, Global("other_reloads"));

    // Code that does not compile reloads nothing and keeps the script's functions.
    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/menu.gui_scriptc", "broken.gui_scriptc"));
    EXPECT_EQ(2, Global("menu_reloads"));
    // Reloading the first scene by hand shows that the earlier functions are still in the script:
    // the counter goes from 2 to 3.
    EXPECT_EQ(tnGui::RESULT_OK, tnGui::ReloadScene(m_Scenes[0]));
    EXPECT_EQ(3, Global("menu_reloads"));

    Release(menu);
    Release(other);
}

TEST_F(GuiResourceTest, AScriptWithFewerModuleResourcesThanNamesFailsWithoutReadingPastThem)
{
    // Under a preloader the preload hints the resources that exist: the
    // script text lies right after them in the loaded message.
    tnTest::LogCapture log;
    tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/short.gui_scriptc");
    ASSERT_NE(nullptr, preloader);
    tnResource::Result r;
    while ((r = tnResource::UpdatePreloader(preloader, 0, 0, 10000)) == tnResource::RESULT_PENDING)
    {
    }
    // The preload's failure comes out as the final result of the preloader, once the loop has
    // passed the pending steps.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, r);
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMEOBJECT: The module 'short.gui_script' names 3 modules but only 2 module resources.")) << log.All();
    tnResource::DestroyPreloader(preloader);
    // The hint for the helper module must not leave it loaded once the script itself has failed.
    EXPECT_EQ(0u, RefCount("/helper.luac"));
    EXPECT_EQ(0u, RefCount("/short.gui_scriptc"));
    // A plain load gives the same result, so the refusal does not depend on the preloader. It
    // comes after the log check, which expects the line exactly once.
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet("/short.gui_scriptc"));
}

// A game made without a GUI context cannot load scripts: each is refused with
// one line, nothing is left loaded.
TEST_F(GuiResourceTest, WithoutAGuiContextScriptsAreRefused)
{
    // Only the pointer in the shared context is cleared. The GUI context itself lives on in m_Gui,
    // from which it is put back at the end.
    m_GuiContext.m_GuiContext = 0;
    for (const char* path : {"/menu.gui_scriptc", "/uses_helper.gui_scriptc"})
    {
        SCOPED_TRACE(path);
        // A new capture in each pass makes the expected count of 1 apply to each script on its
        // own.
        tnTest::LogCapture log;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, TryGet(path));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: GUI scripts can not be made without a GUI context.")) << log.All();
        EXPECT_EQ(0u, RefCount(path));
    }
    // Put back before TearDown runs. The loop uses expectations, which do not return on failure,
    // so this line is reached even when a check fails.
    m_GuiContext.m_GuiContext = m_Gui;
}
