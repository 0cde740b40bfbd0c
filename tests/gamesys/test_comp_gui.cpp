// The GUI component: scene building from the resource and its errors, the
// limits on nodes and components, enable and disable, input, layouts chosen
// by the window's size, spine events, reloads of the scene and of its spine
// scenes' data, the "material" property, the scene-graph walk of the nodes,
// what other modules see from a gui script, and bone nodes that the node pool
// cannot hold.
#include "gamesys/gui_component_test_util.h"

#include <string.h>

#include <tnsdk/tlib/transform.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_textureset.h"
#include "render/display_profiles.h"
#include "rig/rig.h"
#include "script/script_hash.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // Lua code given to Setup runs when a builder scene is created, and Define supplies the
    // functions its script calls. The tests therefore prepare both before Spawn and read the
    // results from Lua globals.
    class GuiTest : public tnTest::GuiComponentTest
    {
    protected:
        // The globals are cleared first because that needs the Lua state the base fixture still
        // has up. Left in place, lists and node values of one test could be seen by the next.
        void TearDown() override
        {
            ClearGlobals({"updates", "messages", "events", "spine_node", "spine_error", "actions"});
            tnTest::GuiComponentTest::TearDown();
        }

        // Gives 0 for an id the scene does not know, which the tests use to check that a node
        // exists.
        tnGui::HNode Node(HInstance instance, const char* id) { return tnGui::GetNodeById(SceneOf(instance), id); }

        // A function for Lua that tells whether the default collection holds an object with the
        // given id. A C function has no `this`, so the fixture comes along as the closure's first
        // upvalue.
        static int Exists(lua_State* L)
        {
            GuiTest* test = (GuiTest*)lua_touserdata(L, lua_upvalueindex(1));
            // The id may be used as it comes from Lua; ArgHash turns the argument into the hash
            // that FindInstance needs.
            lua_pushboolean(L, FindInstance(test->DefaultCollection(), tnScript::ArgHash(L, 1)) != 0);
            return 1;
        }
    };

    TEST_F(GuiTest, SceneBuildingAppliesTheDescriptionOrFailsTheCreation)
    {
        // A plain function pointer: the lambdas in the table convert to it only because they
        // capture nothing, so a check has to work from the scene alone.
        typedef void (*Check)(tnGui::Scene* scene);
        // Names are limited by a buffer of 512 that includes the closing zero. So 511 characters
        // still fit, while 512 are reported as too long by 1.
        const std::string t511(511, 't'), t512(512, 't');
        // An empty log means that no particular line is looked for, and a null check that there is
        // no scene to inspect, as in the rows that fail.
        struct Case { const char* go; bool created; std::string log; Check check; };
        const Case cases[] = {
            {"/gui_texture_anim.goc", true, "",
             [](tnGui::Scene* scene) {
                 tnGui::NodeTextureType type;
                 // Both nodes use a texture set. `run` also names an animation and so has a
                 // flipbook id, while `still` names only the texture and must report 0 for the
                 // animation.
                 const tnGui::HNode run = tnGui::GetNodeById(scene, "run"), still = tnGui::GetNodeById(scene, "still");
                 EXPECT_NE(nullptr, tnGui::GetNodeTexture(scene, run, &type));
                 EXPECT_EQ(tnGui::NODE_TEXTURE_TYPE_TEXTURE_SET, type);
                 EXPECT_EQ(tnHashString64("loop4"), tnGui::GetNodeFlipbookAnimId(scene, run));
                 EXPECT_EQ(tnHashString64("frames"), tnGui::GetNodeTextureId(scene, still));
                 EXPECT_EQ(0u, tnGui::GetNodeFlipbookAnimId(scene, still));
             }},
            {"/gui_texture_511.goc", true, "",
             [](tnGui::Scene* scene) {
                 tnGui::NodeTextureType type;
                 // The node type is asked for as well, since a single texture and a texture set
                 // are both returned through the same pointer.
                 EXPECT_NE(nullptr, tnGui::GetNodeTexture(scene, tnGui::GetNodeById(scene, "long"), &type));
                 EXPECT_EQ(tnGui::NODE_TEXTURE_TYPE_TEXTURE, type);
             }},
            {"/gui_add_alpha.goc", true, "",
             [](tnGui::Scene* scene) { EXPECT_EQ(tnGui::BLEND_MODE_ADD, tnGui::GetNodeBlendMode(scene, tnGui::GetNodeById(scene, "glow"))); }},
            {"/gui_texture_512.goc", false,
             "ERROR:GAMESYS: The texture/animation '" + t512 + "' could not be set for 'longer', name too long by 1 characters (max 512).", 0},
            {"/gui_template.goc", false, "ERROR:GAMESYS: Template nodes are not supported in run-time 'tpl', result: -7.", 0},
            {"/gui_missing_parents.goc", false, "ERROR:GAMESYS: The parent 'ghost' could not be found in the scene.", 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.go);
            tnTest::LogCapture log;
            // The path also serves as the object's id, which keeps the ids of the rows apart in
            // the one collection they share.
            HInstance instance = Spawn(c.go, c.go);
            EXPECT_EQ(c.created, instance != 0);
            if (!c.log.empty())
            {
                EXPECT_EQ(1u, log.CountLine(c.log)) << log.All();
            }
            // A failed creation gives no instance and so has no scene to look into.
            if (instance && c.check)
                c.check(SceneOf(instance));
        }
        // Every parent is looked for before the creation fails.
        tnTest::LogCapture log;
        // The table row has already matched 'ghost'. This second attempt with its own capture
        // looks for the other missing parent, which would not be reported if the search stopped at
        // the first.
        EXPECT_EQ(nullptr, Spawn("/gui_missing_parents.goc", "/again"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The parent 'phantom' could not be found in the scene."));
        // Three rows succeed and four creations fail. A count of 3 shows that a failed creation
        // gives its component slot back.
        EXPECT_EQ(3u, Guis()->m_Components.Size());
    }

    TEST_F(GuiTest, TooManyNodesOrComponentsAreRefusedNamingTheLimit)
    {
        // With room for only one component, the first failure below also tests that it does not
        // use up the slot.
        m_GuiContext.m_MaxGuiComponents = 1;
        tnTest::LogCapture log;
        // Fails on its 8193 nodes, one above the limit. That '/first' can still be created
        // afterwards shows that the single slot remained free.
        EXPECT_EQ(nullptr, Spawn("/gui_big.goc", "/big"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Gui scene could not be created since max_nodes (8193) is above the limit of 8192."));
        ASSERT_NE(nullptr, Spawn("/gui_builder.goc", "/first"));
        EXPECT_EQ(nullptr, Spawn("/gui_builder.goc", "/second"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Gui component could not be created since the buffer is full (1). Tweak \"gui.max_count\" "
                                    "in the config file."));
        EXPECT_EQ(1u, Guis()->m_Components.Size());
        // The world must still run after refused components, with the one that fits in it.
        EXPECT_TRUE(Frame());
    }

    TEST_F(GuiTest, ADisabledSceneIsNeitherUpdatedNorDrawnNorGivenInputButHearsTheMessage)
    {
        // One box node, so that a drawn scene yields exactly one render object and a scene that is
        // skipped yields none.
        Setup("updates = 0; messages = {}; gui.new_box_node(vmath.vector3(32, 32, 0), vmath.vector3(8, 8, 0))");
        Define("gui_update", "function(self, dt) updates = updates + 1 end");
        Define("gui_message", "function(self, id) messages[#messages + 1] = id end");
        // Answers true for each action. IGNORED from a disabled scene then means that the script
        // was not asked, not that it declined.
        Define("gui_input", "function(self, id, action) return true end");
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(1.0, Number("updates"));
        EXPECT_EQ(1u, Guis()->m_GuiRenderObjects.Size());

        // The input is handed to the component function directly instead of through the
        // collection, so its return value can be checked.
        InputAction action;
        action.m_ActionId = tnHashString64("touch");
        action.m_Pressed = 1;
        ComponentOnInputParams input;
        input.m_Instance = builder;
        input.m_InputAction = &action;
        input.m_Context = &m_GuiContext;
        input.m_UserData = UserDataOf(builder);
        EXPECT_EQ(INPUT_RESULT_CONSUMED, CompGuiOnInput(&input));

        // The disable message is handled by the component and still passed to the script, which is
        // why it shows up in `messages`.
        PostId(builder, "gui", "disable");
        ASSERT_TRUE(Frame());
        EXPECT_EQ("", Lua("assert(#messages == 1 and messages[1] == hash('disable'))"));
        // The base is read after the frame that handled the message, because that frame may have
        // updated the scene before it was disabled. Only the next frame has to leave the number
        // alone.
        const double updates = Number("updates");
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(updates, Number("updates"));
        // The draw ran, but the disabled scene added nothing to the list.
        EXPECT_EQ(0u, Guis()->m_GuiRenderObjects.Size());
        EXPECT_EQ(INPUT_RESULT_IGNORED, CompGuiOnInput(&input));

        PostId(builder, "gui", "enable");
        // The message may be handled after the update of its own frame, so a second frame is
        // needed before an update is certain.
        ASSERT_TRUE(Frame());
        ASSERT_TRUE(Frame());
        EXPECT_LT(updates, Number("updates"));
        EXPECT_EQ(INPUT_RESULT_CONSUMED, CompGuiOnInput(&input));
        // The function can be replaced while the scene lives and is used by the very next call.
        // IGNORED now comes from the script's own false and not from a disabled scene.
        Define("gui_input", "function(self, id, action) return false end");
        EXPECT_EQ(INPUT_RESULT_IGNORED, CompGuiOnInput(&input));
    }

    // The gui packs the separate fields of an action into one set of flag bits of its own. The
    // conversion must put each field on its bit and cut the text so that a closing zero fits.
    TEST_F(GuiTest, AnActionTakesTheGuisFlagBitsAndAtMost255BytesOfText)
    {
        typedef void (*Set)(InputAction* action);
        struct Case { Set set; uint16_t bits; };
        // Each row sets a single field, so a field that lands on a wrong bit or on two bits fails
        // its own row. For example, m_HasText must give 8 and nothing else. The last row gives
        // 256, which no longer fits in a byte.
        const Case cases[] = {
            {[](InputAction* a) { a->m_IsGamepad = 1; }, 1 << 0},
            {[](InputAction* a) { a->m_GamepadDisconnected = 1; }, 1 << 1},
            {[](InputAction* a) { a->m_GamepadConnected = 1; }, 1 << 2},
            {[](InputAction* a) { a->m_HasGamepadPacket = 1; }, 0},
            {[](InputAction* a) { a->m_HasText = 1; }, 1 << 3},
            {[](InputAction* a) { a->m_Pressed = 1; }, 1 << 4},
            {[](InputAction* a) { a->m_Released = 1; }, 1 << 5},
            {[](InputAction* a) { a->m_Repeated = 1; }, 1 << 6},
            {[](InputAction* a) { a->m_PositionSet = 1; }, 1 << 7},
            {[](InputAction* a) { a->m_AccelerationSet = 1; }, 1 << 8},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.bits);
            // A fresh action in each round, so the flags set by earlier rows do not add up.
            InputAction action;
            c.set(&action);
            tnGui::InputAction gui;
            ToGuiInputAction(&action, &gui);
            EXPECT_EQ(c.bits, gui.m_Flags);
        }

        InputAction action;
        action.m_ActionId = tnHashString64("type");
        action.m_X = 3;
        action.m_ScreenDY = 4;
        action.m_AccZ = 5;
        action.m_GamepadIndex = 2;
        action.m_TouchCount = 2;
        action.m_Touch[1].m_Id = 7;
        // The whole buffer is filled and has no closing zero. The strlen below can then only be
        // right if the conversion limits the copy by the count and writes the zero itself.
        memset(action.m_Text, 'x', sizeof(action.m_Text));
        struct TextCase { uint32_t count; uint32_t copied; };
        // 3 is copied exactly, 255 is the longest text that fits, and 256 is cut to 255. The count
        // that is passed on must be the shortened one and not the original.
        for (const TextCase& t : {TextCase{3, 3}, TextCase{255, 255}, TextCase{256, 255}})
        {
            SCOPED_TRACE(t.count);
            action.m_TextCount = t.count;
            tnGui::InputAction gui;
            ToGuiInputAction(&action, &gui);
            EXPECT_EQ(t.copied, gui.m_TextCount);
            EXPECT_EQ(t.copied, strlen(gui.m_Text));
            EXPECT_EQ(action.m_ActionId, gui.m_ActionId);
            EXPECT_EQ(3.0f, gui.m_X);
            EXPECT_EQ(4.0f, gui.m_ScreenDY);
            EXPECT_EQ(5.0f, gui.m_AccZ);
            EXPECT_EQ(2u, gui.m_GamepadIndex);
            EXPECT_EQ(2, gui.m_TouchCount);
            // The second touch is checked because it shows that the list is copied beyond its
            // first entry.
            EXPECT_EQ(7, gui.m_Touch[1].m_Id);
        }
    }

    TEST_F(GuiTest, AResizeThatSelectsAnotherLayoutTellsTheScriptAtOnce)
    {
        tnRender::DisplayProfiles* profiles = Get<tnRender::DisplayProfiles>("/screens.display_profilesc");
        ASSERT_NE(nullptr, profiles);
        // Set before the scene is created, so the scene can already choose its first layout by the
        // window's size.
        tnGui::SetDisplayProfiles(m_GuiContext.m_GuiContext, profiles);
        Setup("messages = {}");
        Define("gui_message", "function(self, id, message) messages[#messages + 1] = { id = id, message = message } end");
        HInstance layouts = Spawn("/gui_layouts.goc", "/layouts");
        ASSERT_NE(nullptr, layouts);
        tnGui::Scene* scene = SceneOf(layouts);
        const tnHash64 landscape = tnHashString64("Landscape"), portrait = tnHashString64("Portrait");
        // A square window is equally near to both profiles, so the test accepts either one and
        // builds the rest on whichever was chosen.
        const tnHash64 first = tnGui::GetLayout(scene);
        ASSERT_TRUE(first == landscape || first == portrait) << "a square window picks one of the profiles";

        const bool to_portrait = first == landscape;
        // Turns the window to the other form: if the scene began in landscape, it becomes 720 by
        // 1280, otherwise 1280 by 720. This makes a change of layout certain.
        tnGui::SetPhysicalResolution(m_GuiContext.m_GuiContext, to_portrait ? 720 : 1280, to_portrait ? 1280 : 720);
        const tnHash64 next = to_portrait ? portrait : landscape;
        // No frame runs between the resize and these checks, so both the new layout and the
        // message to the script must come from within the call.
        EXPECT_EQ(next, tnGui::GetLayout(scene));
        EXPECT_EQ(1.0, Number("#messages")) << "delivered during the resize";
        // The hashes are passed to Lua as globals, since which of the two layouts is the new one
        // is known only at run time.
        tnScript::PushHashValue(L, next);
        lua_setglobal(L, "next_layout");
        tnScript::PushHashValue(L, first);
        lua_setglobal(L, "first_layout");
        EXPECT_EQ("", Lua("local m = messages[1]; assert(m.id == hash('layout_changed'));"
                          "assert(m.message.id == next_layout and m.message.previous_id == first_layout)"));
        // The node takes the new layout's place and the scene its reference size.
        const tnVMath::Point3 position = tnGui::GetNodePosition(scene, Node(layouts, "box"));
        EXPECT_EQ(to_portrait ? 10.0f : 30.0f, position.getX());
        EXPECT_EQ(to_portrait ? 30.0f : 10.0f, position.getY());
        uint32_t width = 0, height = 0;
        tnGui::GetSceneResolution(scene, &width, &height);
        EXPECT_EQ(to_portrait ? 720u : 1280u, width);
        // These two names are not in the fixture's list of globals to clear, so the test removes
        // them itself.
        EXPECT_EQ("", Lua("next_layout, first_layout = nil, nil"));

        // The same layout again says nothing.
        tnGui::SetPhysicalResolution(m_GuiContext.m_GuiContext, to_portrait ? 721 : 1281, to_portrait ? 1281 : 721);
        EXPECT_EQ(1.0, Number("#messages"));
        // The context must let go of the profiles before they are released, or it would keep
        // pointing at a resource that may be gone.
        tnGui::SetDisplayProfiles(m_GuiContext.m_GuiContext, 0);
        Release(profiles);
    }

    TEST_F(GuiTest, ASpineEventReachesOnMessageWithItsNode)
    {
        // The node is kept in a global, so that the check can compare it with the node named in
        // each event.
        Setup("events = {}; spine_node = gui.new_spine_node(vmath.vector3(32, 32, 0), 'hero');"
              "gui.play_spine_anim(spine_node, 'events', gui.PLAYBACK_ONCE_FORWARD)");
        Define("gui_message", "function(self, id, message) if id == hash('spine_event') then events[#events + 1] = message end end");
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        // At sixtieths of a second, 20 frames cover about 0.33 seconds, which takes the animation
        // past the event at 0.25.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(Frame());
        // The event's string arrives as a hash, not as text. The time is compared with a small
        // tolerance because it is a float.
        EXPECT_EQ("", Lua("assert(#events >= 2, #events)\n"
                          "for _, e in ipairs(events) do assert(e.node == spine_node and e.event_id == hash('hit')) end\n"
                          "assert(events[2].integer == 7 and events[2].float == 0.5 and events[2].string == hash('a'))\n"
                          "assert(math.abs(events[2].t - 0.25) < 1e-6 and events[2].animation_id == hash('events'))"));
    }

    // Reloading a part of a spine scene replaces the data the rig instance was built on, so the
    // node needs a new instance while its handle, its bone nodes and its animation carry on. If
    // the new data does not fit, the node stays without a rig until a later reload does.
    TEST_F(GuiTest, SpineNodesAreRebuiltOverReloadedSpineSceneDataOrWaitWithoutRigForTheNextReload)
    {
        Setup("spine_node = gui.new_spine_node(vmath.vector3(32, 32, 0), 'hero'); gui.set_id(spine_node, 'spine');"
              "gui.play_spine_anim(spine_node, 'bend', gui.PLAYBACK_LOOP_FORWARD)");
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        tnGui::Scene* scene = SceneOf(builder);
        const tnGui::HNode spine = Node(builder, "spine");
        ASSERT_NE(0u, spine);
        // Remembered before the first reload. Scripts may hold such handles, so the same one must
        // come back after each successful reload.
        const tnGui::HNode hand = tnGui::GetSpineBoneNode(scene, spine, tnHashString64("hand"));
        ASSERT_NE(0u, hand);
        ASSERT_TRUE(Frame());

        // bones 0 marks a reload the rig refuses, and a null animation one after which the node
        // plays nothing.
        struct Case { const char* path; const char* file; uint32_t bones; const char* animation; const char* error; };
        // The rows build on each other and must keep their order. The first brings a skeleton of 4
        // bones that stays for the next two, the fourth breaks the rig, the fifth repairs it with
        // 3 bones, and the last exchanges the whole scene.
        const Case cases[] = {
            {"/chain.skeletonc", "chain_tip.skeletonc", 4, "bend", ""},
            {"/animations.animationsetc", "animations.animationsetc", 4, "bend", ""},
            {"/skins.meshsetc", "skins.meshsetc", 4, "bend", ""},
            // A skeleton without the IK constraint the animations drive: the rig refuses it.
            {"/chain.skeletonc", "bones100.skeletonc", 0, "", "ERROR:GUI: Could not rebuild the rig instance of a spine node after a reload: 1."},
            // The next reload that fits brings back the skin and the animation.
            {"/chain.skeletonc", "chain.skeletonc", 3, "bend", ""},
            // Another scene without animation set or texture set: the node plays and draws no texture.
            {"/rig_full.rigscenec", "rig_skeleton.rigscenec", 3, nullptr, ""},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.path) + " <- " + c.file);
            tnTest::LogCapture log;
            // The resource reload itself succeeds in each row, even in the one the rig refuses;
            // that failure appears only in the log and in the missing instance.
            ASSERT_EQ(tnResource::RESULT_OK, SetContent(c.path, c.file));
            ASSERT_TRUE(Frame());
            // Update and draw run in the refused row as well, so a node without a rig must pass
            // through both.
            Draw();
            // Fetched anew for each row, since a rebuild makes a pointer from an earlier row
            // useless.
            tnRig::RigInstance* instance = tnGui::GetNodeRigInstance(scene, spine);
            if (c.bones == 0)
            {
                EXPECT_EQ(1u, log.CountLine(c.error)) << log.All();
                EXPECT_EQ(nullptr, instance);
                // A call that needs the rig answers with an error instead of reaching into an
                // instance that is not there.
                EXPECT_EQ(tnGui::RESULT_INVAL_ERROR, tnGui::SetNodeSpineCursor(scene, spine, 0.5f));
            }
            else
            {
                EXPECT_EQ(0u, log.Count("ERROR:")) << log.All();
                ASSERT_NE(nullptr, instance);
                EXPECT_EQ(c.bones, tnRig::GetBoneCount(instance));
                // The animation is kept by the node across reloads; a scene without an animation
                // set leaves the id at 0.
                EXPECT_EQ(c.animation ? tnHashString64(c.animation) : 0u, tnGui::GetNodeSpineAnimation(scene, spine));
                EXPECT_EQ(hand, tnGui::GetSpineBoneNode(scene, spine, tnHashString64("hand"))) << "the bone nodes stay";
            }
        }
        tnGui::NodeTextureType texture_type;
        // The scene of the last row has no texture set, so the texture of the earlier one must not
        // linger on the node.
        EXPECT_EQ(nullptr, tnGui::GetNodeTexture(scene, spine, &texture_type));
    }

    TEST_F(GuiTest, ABrokenReloadIsLoggedAndTheComponentStays)
    {
        Setup("gui.new_box_node(vmath.vector3(0, 0, 0), vmath.vector3(1, 1, 0))");
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        {
            tnTest::LogCapture log;
            // The new description has a template node, which scene building refuses. The reload
            // still answers OK because the resource itself was read; only the component reports
            // the error.
            ASSERT_EQ(tnResource::RESULT_OK, SetContent("/gui_builder.guic", "gui_template.guic"));
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not reload scene '/builder.gui_scriptc' because of errors in the resource."))
                << log.All();
        }
        // Unlike a failure at creation, a failed reload does not remove the component.
        EXPECT_EQ(1u, Guis()->m_Components.Size());
        EXPECT_TRUE(Frame());
        // A sound one builds the scene anew from the description.
        Setup("");
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/gui_builder.guic", "gui_texture_anim.guic"));
        EXPECT_NE(0u, Node(builder, "run"));
        // The two are `run` and `still`. A higher count would mean that nodes from before the
        // reload were left in the scene.
        EXPECT_EQ(2u, tnGui::GetNodeCount(SceneOf(builder)));
        EXPECT_TRUE(Frame());
    }

    TEST_F(GuiTest, TheMaterialPropertyReadsTheScenesAndTakesOnlyAMaterial)
    {
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(builder, "gui", "material", &value));
        // Without an override the property answers with the material of the scene resource.
        EXPECT_EQ(tnHashString64("/gui.materialc"), value.m_Hash);
        EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(builder, "gui", "texture", &value));

        // The hash names a loaded resource of another type, so the value is refused. The next line
        // passes a number, which already fails on the property's type.
        EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, SetProperty(builder, "gui", "material", PropertyValue(tnHashString64("/panel.texturec"))));
        EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, SetProperty(builder, "gui", "material", PropertyValue(1.0f)));
        // Counted before the test takes its own reference, so this is the value to return to at
        // the end.
        const uint32_t references = RefCount("/sprite.materialc");
        tnRender::Material* sprite = Get<tnRender::Material>("/sprite.materialc");
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(builder, "gui", "material", PropertyValue(tnHashString64("/sprite.materialc"))));
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(builder, "gui", "material", &value));
        EXPECT_EQ(tnHashString64("/sprite.materialc"), value.m_Hash);
        EXPECT_EQ(sprite, GuiOf(builder)->m_Material);
        // One reference is the test's from Get and the other belongs to the component's override.
        EXPECT_EQ(references + 2, RefCount("/sprite.materialc"));
        Release(sprite);
        // The override goes with its component.
        Delete(DefaultCollection(), builder, false);
        // The test's reference went with Release, and the component's goes when its object is
        // deleted in this frame. Together they bring the count back to the start.
        ASSERT_TRUE(Frame());
        EXPECT_EQ(references, RefCount("/sprite.materialc"));
    }

    // One property of the walk: its name and its value as text.
    std::string Describe(const SceneNodePropertyIterator& it)
    {
        // snprintf cuts a longer text at this size and still closes it, so a long value cannot run
        // past the buffer.
        char text[1100];
        const PropertyValue& v = it.m_Value;
        switch (v.m_Type)
        {
        case PROPERTY_TYPE_HASH: snprintf(text, sizeof(text), "%s", tnHashReverseSafe64(v.m_Hash)); break;
        case PROPERTY_TYPE_VECTOR3: snprintf(text, sizeof(text), "%g %g %g", v.m_V4[0], v.m_V4[1], v.m_V4[2]); break;
        case PROPERTY_TYPE_VECTOR4: snprintf(text, sizeof(text), "%g %g %g %g", v.m_V4[0], v.m_V4[1], v.m_V4[2], v.m_V4[3]); break;
        // Types without a case of their own are printed from the text field, with 'text' in front
        // to tell them from a hash that reads the same.
        default: snprintf(text, sizeof(text), "text %s", it.m_URLText); break;
        }
        return std::string(tnHashReverseSafe64(it.m_PropertyId)) + " = " + text;
    }

    // The walk goes from the component to its root nodes and on to their children, and lists the
    // properties of each node. Since the lists are compared whole, the order and the set of
    // properties are checked as well as the values.
    TEST_F(GuiTest, ToolsWalkTheNodesAndTheirPropertiesInOrder)
    {
        HInstance props = Spawn("/gui_props.goc", "/props");
        ASSERT_NE(nullptr, props);
        tnResource::ResourceType* resource_type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "guic", &resource_type));
        SceneNode component;
        // The component's entry is put together by hand, so fields that are not set below must not
        // hold leftovers.
        memset((void*)&component, 0, sizeof(component));
        component.m_Type = SCENE_NODE_TYPE_COMPONENT;
        component.m_ComponentType = FindComponentType(m_Register, resource_type, 0);
        component.m_Node = GuiOf(props);

        SceneNodePropertyIterator properties;
        CompGuiIterProperties(&properties, &component);
        EXPECT_FALSE(properties.m_Next(&properties)) << "the component itself has none";

        SceneNodeIterator roots;
        CompGuiIterChildren(&roots, &component);
        // An iterator has no node until the first successful step. Only `panel` is a root here;
        // `caption` is its child and must not appear on this level.
        ASSERT_TRUE(roots.m_NextChild(&roots));
        const SceneNode panel = roots.m_Node;
        EXPECT_EQ((uint32_t)SCENE_NODE_TYPE_SUBCOMPONENT, panel.m_Type);
        EXPECT_EQ(Node(props, "panel"), panel.m_Handle);
        EXPECT_FALSE(roots.m_NextChild(&roots));

        // The iterators take a pointer to a node that may be changed, so the constant `panel`
        // needs a copy.
        SceneNode walked = panel;
        SceneNodeIterator children;
        CompGuiIterChildren(&children, &walked);
        ASSERT_TRUE(children.m_NextChild(&children));
        SceneNode caption = children.m_Node;
        EXPECT_EQ(Node(props, "caption"), caption.m_Handle);
        EXPECT_FALSE(children.m_NextChild(&children));

        struct Case { SceneNode* node; std::vector<std::string> expected; };
        // The world values include the parent. Caption is at (1, 2) in a panel at (10, 20) with
        // scale 2, so it lands at (10 + 2 * 1, 20 + 2 * 2) = (12, 24), and its size of 20 by 10
        // becomes 40 by 20. The text property closes the list of the text node only.
        const Case cases[] = {
            {&walked,
             {"type = gui_node_box", "id = panel", "pivot = PIVOT_SW", "position = 10 20 0 1", "rotation = 0 0 0 0", "scale = 2 2 1 0",
              "color = 1 0.5 0 1", "size = 30 40 0 0", "outline = 0 0 0 1", "shadow = 0 0 0 1", "slice9 = 0 0 0 0",
              "pie_params = 0 360 0 0", "text_params = 1 0 0 0", "world_position = 10 20 0", "world_rotation = 0 0 0 1",
              "world_scale = 2 2 1", "world_size = 60 80 0"}},
            {&caption,
             {"type = gui_node_text", "id = caption", "pivot = PIVOT_CENTER", "position = 1 2 0 1", "rotation = 0 0 0 0", "scale = 1 1 1 0",
              "color = 1 1 1 1", "size = 20 10 0 0", "outline = 0 0 0 1", "shadow = 0 0 0 1", "slice9 = 0 0 0 0",
              "pie_params = 0 360 0 0", "text_params = 1 0 0 0", "world_position = 12 24 0", "world_rotation = 0 0 0 1",
              "world_scale = 2 2 1", "world_size = 40 20 0", "text = text AB"}},
        };
        for (const Case& c : cases)
        {
            // The second entry is the id, which makes the trace name the node.
            SCOPED_TRACE(c.expected[1]);
            CompGuiIterProperties(&properties, c.node);
            std::vector<std::string> seen;
            while (properties.m_Next(&properties))
                seen.push_back(Describe(properties));
            EXPECT_EQ(c.expected, seen);
        }
    }

    TEST_F(GuiTest, OtherModulesFromAGuiScriptFindItsGameObject)
    {
        HInstance builder = Spawn("/gui_builder.goc", "/builder");
        ASSERT_NE(nullptr, builder);
        lua_pushlightuserdata(L, this);
        // The pushed pointer becomes the upvalue that Exists reads the fixture from.
        lua_pushcclosure(L, Exists, 1);
        lua_setglobal(L, "test_exists");

        // factory.create answers the id at once; the object comes when the factory handles "create".
        ASSERT_EQ("", RunGui(builder, "local id = factory.create('#factory'); return id, test_exists(id)"));
        EXPECT_EQ("", Lua("assert(test_results[2] == false)"));
        EXPECT_EQ("", Lua("assert(test_exists(test_results[1]))"));

        const std::string error = RunGui(builder, "return label.get_text('#label')");
        // Only the end is compared, because Lua may put the place of the error in front. The text
        // itself shows that the label module refuses a gui script and does not act on the wrong
        // object.
        EXPECT_TRUE(tnTest::EndsWith(error, "You can only access go.* functions and values from a script instance (.script file)")) << error;

        ASSERT_EQ("", RunGui(builder, "return msg.url()"));
        // Without arguments the address is that of the caller, so it must include the gui
        // component and not just the object.
        EXPECT_EQ("", Lua("assert(test_results[1] == msg.url('main:/builder#gui'), tostring(test_results[1]))"));
        // The closure holds a bare pointer to this fixture, so it must not stay reachable in Lua
        // after the test.
        EXPECT_EQ("", Lua("test_exists = nil"));
    }

    TEST_F(GuiTest, BoneNodesThePoolCannotHoldFailTheNewSpineNodeAndTheGameRunsOn)
    {
        // pcall keeps the error from ending the setup code, so the scene is still created and the
        // message can be examined afterwards.
        Setup("local ok, error = pcall(gui.new_spine_node, vmath.vector3(0, 0, 0), 'hero'); spine_error = error");
        HInstance small = Spawn("/gui_small.goc", "/small");
        ASSERT_NE(nullptr, small);
        lua_getglobal(L, "spine_error");
        // If no error was raised the global is nil, and lua_tostring would give null, which a
        // string must not be made from. The empty text then simply fails the check below.
        const std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        EXPECT_TRUE(tnTest::EndsWith(error, "failed to set spine scene for new node")) << error;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Frame());
        Draw();
        // Neither the spine node nor the bone nodes made before the pool ran out may remain, or
        // the failed call would go on using up the scene's nodes.
        EXPECT_EQ(0u, tnGui::GetNodeCount(SceneOf(small)));
    }
}
