// The gui Lua module through gui scripts: every lua/<name>.gui_script runs
// in a scene made here through init, updates and final, and a failed check
// inside it (a Lua error) fails the test with the logged error. What a
// script cannot see (log lines, reference counts, stored texture rows,
// the arguments the text-metrics callback got) is checked from C++.
#include "gui/gui_rig_test_util.h"

#include <float.h>
#include <algorithm>
#include <memory>

#include "common/file_bytes.h"
#include "gui/gui_script_lua.h"
#include "hid/glfw/hid_native_private.h"
#include "hid/hid.h"
#include "script/lua_tdf.h"
#include "script/script_test_tdf.h"

using namespace tnGuiTest;

namespace
{
    // Distinct addresses stand for fonts and textures.
    struct Fake
    {
        int m_Unused;
    };

    // What the text-metrics double was asked.
    struct MetricsCall
    {
        // Holds "<null>" when the callback was given a null pointer, so a null text can be told
        // apart from an empty one in the checks.
        std::string m_Text;
        float       m_Width;
        bool        m_LineBreak;
        float       m_Leading;
        float       m_Tracking;
    };

    // A global because the metrics callback is a plain function and cannot reach the fixture.
    // SetUp empties it, and the text-size test empties it again before each of its cases.
    std::vector<MetricsCall> g_MetricsCalls;

    // Installed as the context's metrics callback by SetUp. It notes the arguments and then passes
    // the call on to the shared double, so scripts still get usable sizes back. The font is passed
    // on but not recorded.
    void RecordingMetrics(const void* font, const char* text, float width, bool line_break, float leading, float tracking,
                          TextMetrics* out_metrics)
    {
        g_MetricsCalls.push_back({ text ? text : "<null>", width, line_break, leading, tracking });
        TextMetricsDouble(font, text ? text : "", width, line_break, leading, tracking, out_metrics);
    }

    // Lends the fixture's m_Log to log_count, which Lua calls without any fixture at hand. Set at
    // the start of SetUp and cleared at the end of TearDown; the fixture keeps ownership.
    LogCapture* g_Log = 0;

    // log_count(text): captured lines containing the text.
    int LogCount(lua_State* L)
    {
        // luaL_checkstring raises a Lua error for an argument that is no string, which fails the
        // calling script instead of counting nothing. The qualified name picks the Count of
        // tnTest::LogCapture itself, whatever the derived class declares under that name.
        lua_pushinteger(L, (lua_Integer)g_Log->tnTest::LogCapture::Count(luaL_checkstring(L, 1)));
        return 1;
    }

    // lua_ref_count(): the script runtime's count of live references.
    int LuaRefCount(lua_State* L)
    {
        lua_pushinteger(L, (lua_Integer)tnScript::GetLuaRefCount());
        return 1;
    }

    // Spine keyframe events, and whether each named a node value of its scene.
    struct SpineEvents
    {
        uint32_t m_Count = 0;
        // Equals m_Count when each event's user data led to a node value of the scene that sent
        // it. The spine test compares the two.
        uint32_t m_WithNode = 0;
    };

    SpineEvents g_SpineEvents;

    // The event's user data 2 is a reference in the scene's context table.
    void CheckEventNode(Scene* scene, void* user_data2)
    {
        ++g_SpineEvents.m_Count;
        // Looks the node up in two steps: the registry gives the scene's context table, and the
        // reference in that table gives the value. Both stay on the Lua stack until the pop below.
        lua_State* L = scene->m_Context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        // The user data is an integer reference carried in a pointer, so it is cast back and not
        // dereferenced.
        lua_rawgeti(L, -1, (int)(intptr_t)user_data2);
        const NodeProxy* proxy = (const NodeProxy*)tnScript::AsUserDataOfType(L, -1, GetNodeProxyTypeHash());
        // Adds 0 or 1. A value that is not a node proxy gives null and adds 0, as does a node of
        // another scene.
        g_SpineEvents.m_WithNode += proxy && proxy->m_Scene == scene;
        // Removes the context table and the value, leaving the stack as it was found. This runs in
        // the middle of a scene update, where a leftover entry would shift what the caller expects
        // there.
        lua_pop(L, 2);
    }

    std::string LuaPath(const std::string& name)
    {
        return std::string(TN_GUI_LUA_DIR) + "/" + name;
    }

    // Fixture for the scripts. A test either calls Run for a plain life of init, updates and
    // final, or calls Load, Init, Update and Final itself when it has to look at the scene between
    // the steps. Scripts report back through Lua globals, which outlive the script's final and are
    // read with GlobalIsTrue or Eval.
    class GuiLuaTest : public GuiRigTest
    {
    protected:
        void SetUp() override
        {
            // The capture starts before the base SetUp, so lines logged while the context and
            // scene are prepared are in it too.
            m_Log.reset(new LogCapture());
            g_Log = m_Log.get();
            g_MetricsCalls.clear();
            g_SpineEvents = SpineEvents();
            GuiRigTest::SetUp();
            // Set after the base SetUp, so that the recording callback is the one in place when
            // scripts run.
            m_Context->m_GetTextMetricsCallback = RecordingMetrics;
            lua_register(L, "log_count", LogCount);
            lua_register(L, "lua_ref_count", LuaRefCount);
            // RunLua gives the error text, empty on success. The harness must be loaded after the
            // two functions above are registered and before the first script, so both sides can
            // rely on the globals.
            ASSERT_EQ("", RunLua(ReadFile(LuaPath("harness.lua"))));
            // The hook gets the scene and the node but no user data, so it takes that from the
            // newest recorded event. This relies on the event being stored before the hook is
            // called.
            m_Calls.m_OnEvent = [this](Scene* scene, HNode) { CheckEventNode(scene, m_Calls.m_Events.back().m_UserData2); };

            // The effect of the scene under test: two one-shot emitters.
            const std::vector<uint8_t> burst = tnTest::ReadFileBytes(TN_GUI_BURST);
            // Must stay the first prototype added: the test of effects that end early takes
            // m_Prototypes[0] as the burst effect.
            m_Prototypes.push_back(tnParticle::NewPrototype(burst.data(), (uint32_t)burst.size()));
            ASSERT_NE(nullptr, m_Prototypes.back());
            ASSERT_EQ(RESULT_OK, AddParticlefx(m_Scene, "burst", m_Prototypes.back()));
            BuildScene(m_Scene);
        }

        void TearDown() override
        {
            // Spine nodes and particle instances go first, without the scripts.
            for (Scene* scene : m_Scenes)
            {
                // With the script detached, the FinalScene below does not run the script's final
                // function a second time for tests that already called Final.
                SetSceneScript(scene, 0);
                FinalScene(scene);
            }
            // Safe to delete only now, when no scene in m_Scenes refers to a script any more, and
            // before the base TearDown takes the rest down.
            for (Script* script : m_Scripts)
                DeleteScript(script);
            GuiRigTest::TearDown();
            g_Log = 0;
        }

        // What the component would build from a scene description: named
        // nodes, fonts, textures, a layer and a particle-effect node without
        // an effect.
        void BuildScene(Scene* scene)
        {
            HNode box = NewNode(scene, tnVMath::Point3(10.0f, 20.0f, 0.0f), tnVMath::Vector3(100.0f, 50.0f, 0.0f), NODE_TYPE_BOX);
            SetNodeId(scene, box, "box");
            HNode pie = NewNode(scene, tnVMath::Point3(1.0f, 2.0f, 3.0f), tnVMath::Vector3(10.0f, 10.0f, 0.0f), NODE_TYPE_PIE);
            SetNodeId(scene, pie, "pie");
            HNode label = NewNode(scene, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(10.0f, 10.0f, 0.0f), NODE_TYPE_TEXT);
            SetNodeId(scene, label, "label");
            SetNodeText(scene, label, "hi");
            ASSERT_EQ(RESULT_OK, AddFont(scene, "font", &m_Font));
            ASSERT_EQ(RESULT_OK, AddFont(scene, "other_font", &m_OtherFont));
            // The font has to be added to the scene first, since setting a name the scene does not
            // know is answered with RESULT_RESOURCE_NOT_FOUND.
            ASSERT_EQ(RESULT_OK, SetNodeFont(scene, label, "font"));
            // The two textures differ in type as well as size: "tex" is a plain texture, "atlas" a
            // texture set. The address of m_Atlas is also the key under which the flipbook test
            // adds its animations.
            ASSERT_EQ(RESULT_OK, AddTexture(scene, "tex", &m_Texture, NODE_TEXTURE_TYPE_TEXTURE, 64, 32));
            ASSERT_EQ(RESULT_OK, AddTexture(scene, "atlas", &m_Atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 512, 256));
            ASSERT_EQ(RESULT_OK, AddLayer(scene, "front"));
            HNode empty_fx = NewNode(scene, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_PARTICLEFX);
            SetNodeId(scene, empty_fx, "empty_fx");
        }

        // Loads lua/<name>.gui_script as the scene's script.
        void Load(const char* name, Scene* scene = 0)
        {
            scene = scene ? scene : m_Scene;
            Script* script = NewScript(m_Context);
            // Remembered at once, so TearDown deletes the script even if compiling it fails below.
            // A test that deletes a script itself must also remove it from this list.
            m_Scripts.push_back(script);
            LuaSource source(std::string("lua/") + name + ".gui_script", ReadFile(LuaPath(std::string(name) + ".gui_script")));
            // A script that does not compile fails the test here with the captured log, but the
            // method goes on, so the following steps may report failures of their own.
            EXPECT_EQ(RESULT_OK, SetScript(script, source.Get())) << name << "\n" << m_Log->All();
            SetSceneScript(scene, script);
        }

        void Step(const char* what, Result result)
        {
            // An error raised inside the script comes back as a result other than RESULT_OK. The
            // whole log is added because the Lua message with the failed check is in it, not in
            // the result.
            EXPECT_EQ(RESULT_OK, result) << what << "\n" << m_Log->All();
        }

        void Init(Scene* scene = 0) { Step("init", InitScene(scene ? scene : m_Scene)); }
        // The scene, then the rigs and particles, as the GUI component steps them.
        void Update(Scene* scene = 0, float dt = 1.0f / 60.0f)
        {
            Step("update", UpdateScene(scene ? scene : m_Scene, dt));
            tnRig::Update(m_RigContext, dt);
            tnParticle::Update(m_Particles, dt, 0);
        }
        void Final(Scene* scene = 0) { Step("final", FinalScene(scene ? scene : m_Scene)); }

        // The whole life of a script in one scene.
        void Run(const char* name, uint32_t updates = 1, Scene* scene = 0)
        {
            // With updates at 0 the script gets init and final alone, which is enough for scripts
            // that do their work in init.
            Load(name, scene);
            Init(scene);
            for (uint32_t i = 0; i < updates; ++i)
                Update(scene);
            Final(scene);
        }

        // on_message with a test_with_ref whose value is a node of owner.
        void SendNode(Scene* to, Scene* owner, HNode node)
        {
            // The node value is stored in the receiver's context table, and the message carries
            // just the reference to it. Owner may be another scene than the receiver, which is how
            // a script is handed a foreign node.
            LuaPushNode(L, owner, node);
            lua_rawgeti(L, LUA_REGISTRYINDEX, to->m_ContextTableReference);
            // Swaps the two entries so that the table lies below the node. luaL_ref then takes the
            // node off the top, stores it in the table at -2 and returns its key; the pop removes
            // the table.
            lua_insert(L, -2);
            const int ref = luaL_ref(L, -2);
            lua_pop(L, 1);

            // A message is a header directly followed by its payload, so both sizes are reserved
            // in one aligned block. Zeroing it leaves the fields not set below at 0.
            alignas(16) uint8_t storage[sizeof(tnMessage::Message) + sizeof(tnScriptTestTDF::TestWithRef)] = {};
            tnMessage::Message* message = (tnMessage::Message*)storage;
            const tnTDF::MessageDesc* desc = tnScriptTestTDF::TestWithRef::m_TDFDescriptor;
            message->m_Id = desc->m_NameHash;
            message->m_Descriptor = (uintptr_t)desc;
            message->m_DataSize = sizeof(tnScriptTestTDF::TestWithRef);
            tnScriptTestTDF::TestWithRef* payload = (tnScriptTestTDF::TestWithRef*)message->m_Data;
            payload->m_Value.m_Ref = ref;
            // The reference is meaningful only together with the table it was made in, so the
            // payload names that table too.
            payload->m_Value.m_ContextTableRef = to->m_ContextTableReference;
            Step("on_message", DispatchMessage(to, message));

            lua_rawgeti(L, LUA_REGISTRYINDEX, to->m_ContextTableReference);
            // The reference was made here and is released here, after the dispatch has returned.
            // Doing so earlier would leave the script reading an empty or reused entry.
            luaL_unref(L, -1, ref);
            lua_pop(L, 1);
        }

        // A global the scripts read, holding a node value.
        void SetGlobalNode(const char* name, Scene* scene, HNode node)
        {
            LuaPushNode(L, scene, node);
            lua_setglobal(L, name);
        }

        bool GlobalIsTrue(const char* name)
        {
            // A global that was never set is nil and converts to false, so a script that stopped
            // before reaching its last checks makes the expectation fail.
            lua_getglobal(L, name);
            const bool value = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            return value;
        }

        size_t LogLines(const std::string& line) const { return m_Log->Count(line); }

        std::unique_ptr<LogCapture> m_Log;
        // Owned by the fixture. Scenes point to these scripts, so a script is deleted only once
        // its scene is gone or has been detached from it.
        std::vector<Script*>        m_Scripts;
        Fake                        m_Font;
        Fake                        m_OtherFont;
        Fake                        m_Texture;
        Fake                        m_Atlas;
    };
}

// ---- Checks and node values ----

TEST_F(GuiLuaTest, ScenesNodesAndTheNodeValues)
{
    Scene* other = NewTestScene();
    // A valid node, but of another scene. It is sent to the script below, which has to check how
    // the functions of its own scene treat it.
    const HNode foreign = NewNode(other, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_BOX);
    Load("checks");
    Init();
    SendNode(m_Scene, other, foreign);
    EXPECT_TRUE(GlobalIsTrue("foreign_checked"));
    Update();
    Update();
    Update();
    Final();
    // Read after Final, since the script may set the flag as late as its final function.
    EXPECT_TRUE(GlobalIsTrue("checked_after_deletion"));
}

// ---- Constants and node functions ----

TEST_F(GuiLuaTest, EveryConstantWithItsValue)
{
    Run("constants");
}

TEST_F(GuiLuaTest, NodeFunctions)
{
    // The bone flag is set from here and the node is handed over as a global, before Run, so that
    // the script can already use it in init.
    const HNode bone = NewNode(m_Scene, tnVMath::Point3(5.0f, 6.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, 0.0f), NODE_TYPE_BOX);
    SetNodeIsBone(m_Scene, bone, true);
    SetGlobalNode("bone", m_Scene, bone);
    Run("nodes");
    EXPECT_TRUE(GlobalIsTrue("pool_filled"));
    // The node is still there after the whole run, so none of the calls the script made on it
    // deleted it.
    EXPECT_TRUE(IsNodeValid(m_Scene, bone));
}

TEST_F(GuiLuaTest, RenderOrderIsClampedWithAWarningOutsideItsRange)
{
    const std::string warning = "WARNING:GUI: Render must be in range [0,15]";
    // m_Warnings is the total so far, because the log is not emptied between updates. -3 is stored
    // as 0 with warning 1, 99 as 15 with warning 2, and 15 lies in the range, so the total stays
    // at 2.
    struct Case { uint16_t m_Stored; size_t m_Warnings; };
    const Case cases[] = { { 0, 1 }, { 15, 2 }, { 15, 2 } }; // -3, 99, 15
    Load("render_order");
    Init();
    for (const Case& c : cases)
    {
        Update();
        EXPECT_EQ(c.m_Stored, GetRenderOrder(m_Scene));
        EXPECT_EQ(c.m_Warnings, LogLines(warning));
    }
    Final();
}

TEST_F(GuiLuaTest, NewTextNodesAreSizedByTheFirstFontOfTheSceneElseTheDefaultFont)
{
    // The context is given the address of this local. The last case sets the default font back to
    // 0, so the pointer does not outlive the test when the cases have run through.
    Fake default_font;
    struct Case { const char* m_Name; bool m_SceneFont; bool m_DefaultFont; float m_X, m_Y, m_Z; };
    const Case cases[] = {
        { "scene font", true, true, 30.0f, 10.0f, 1.0f },
        { "default font", false, true, 30.0f, 10.0f, 1.0f },
        { "no font", false, false, 1.0f, 1.0f, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The fixture's scene already has two fonts, so the cases without a scene font need a
        // scene of their own.
        Scene* scene = NewTestScene();
        if (c.m_SceneFont)
        {
            ASSERT_EQ(RESULT_OK, AddFont(scene, "font", &m_Font));
        }
        SetDefaultFont(m_Context, c.m_DefaultFont ? &default_font : 0);
        // Emptied right before the run, so the count below covers this case alone.
        g_MetricsCalls.clear();
        Run("text_size", 0, scene);
        EXPECT_EQ(c.m_X, (float)atof(Eval("text_size[1]").c_str()));
        EXPECT_EQ(c.m_Y, (float)atof(Eval("text_size[2]").c_str()));
        EXPECT_EQ(c.m_Z, (float)atof(Eval("text_size[3]").c_str()));
        // Measured once, unwrapped, with the default leading and tracking.
        ASSERT_EQ(c.m_SceneFont || c.m_DefaultFont ? 1u : 0u, g_MetricsCalls.size());
        // Without a font nothing is measured and the list is empty, so there is no first call to
        // look at.
        if (!g_MetricsCalls.empty())
        {
            EXPECT_EQ(0.0f, g_MetricsCalls[0].m_Width);
            EXPECT_FALSE(g_MetricsCalls[0].m_LineBreak);
            EXPECT_EQ(1.0f, g_MetricsCalls[0].m_Leading);
            EXPECT_EQ(0.0f, g_MetricsCalls[0].m_Tracking);
        }
    }
}

TEST_F(GuiLuaTest, TextMetricsArgumentsAndTheirDefaults)
{
    Run("metrics", 0);
    struct Case { const char* m_Text; float m_Width; bool m_LineBreak; float m_Leading; float m_Tracking; };
    // In the order in which the script makes its calls. The text identifies the call as well as
    // being checked, and the third case shows that explicit nils end up with the same defaults as
    // arguments left out.
    const Case cases[] = {
        { "only font and text", FLT_MAX, false, 1.0f, 0.0f },
        { "all", 100.0f, true, 2.0f, 3.0f },
        { "nils", FLT_MAX, false, 1.0f, 0.0f },
        // A node without text measures as the empty text, its width the node's.
        { "", 25.0f, false, 1.0f, 0.0f },
    };
    // Has to be an ASSERT: the loop below uses one index for both arrays, and more calls than
    // cases would read past the end of cases.
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), g_MetricsCalls.size());
    for (size_t i = 0; i < g_MetricsCalls.size(); ++i)
    {
        SCOPED_TRACE(cases[i].m_Text);
        EXPECT_EQ(cases[i].m_Text, g_MetricsCalls[i].m_Text);
        EXPECT_EQ(cases[i].m_Width, g_MetricsCalls[i].m_Width);
        EXPECT_EQ(cases[i].m_LineBreak, g_MetricsCalls[i].m_LineBreak);
        EXPECT_EQ(cases[i].m_Leading, g_MetricsCalls[i].m_Leading);
        EXPECT_EQ(cases[i].m_Tracking, g_MetricsCalls[i].m_Tracking);
    }
}

TEST_F(GuiLuaTest, KeyboardCallsReachTheInputDevices)
{
    tnHID::NewContextParams hid_params;
    tnHID::Context* hid = tnHID::NewContext(hid_params);
    // Must be set before the script's init, which already makes the first keyboard request.
    m_Context->m_HidContext = hid;
    // One entry for each step, init being the first. m_UnknownTypeWarnings is a running total, so
    // it stays at 1 after the single request with type 9.
    struct Case { bool m_Show; int32_t m_Type; bool m_AutoClose; size_t m_UnknownTypeWarnings; };
    const Case cases[] = {
        { true, 2, true, 0 },   // init: email, autoclose
        { true, 0, false, 1 },  // type 9 is unknown: the default
        { true, 0, false, 1 },  // reset leaves the request
        { false, 0, false, 1 }, // hidden
    };
    Load("keyboard");
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(i);
        if (i == 0)
            Init();
        else
            Update();
        // Takes no context: it gives the state of the latest request, and so shows what a step
        // left unchanged as well as what it changed.
        const tnHID::KeyboardRequest request = tnHID::GetKeyboardRequest();
        EXPECT_EQ(cases[i].m_Show, request.m_Show);
        EXPECT_EQ(cases[i].m_Type, request.m_Type);
        EXPECT_EQ(cases[i].m_AutoClose, request.m_AutoClose);
        EXPECT_EQ(cases[i].m_UnknownTypeWarnings, m_Log->tnTest::LogCapture::Count("Unknown keyboard type 9"));
    }
    Final();
    // The pointer is cleared before the device context is deleted, so that TearDown does not run
    // with a GUI context pointing to freed memory.
    m_Context->m_HidContext = 0;
    tnHID::DeleteContext(hid);
}

// ---- Animation ----

TEST_F(GuiLuaTest, AnimateArgumentsCompletionsAndCurveReferences)
{
    Load("animation");
    // Counted after Load, so what the loaded script itself holds is part of the base value, and
    // before Init, so whatever the script's life adds has to be released again.
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init();
    for (int i = 0; i < 10; ++i)
        Update();
    Final();
    EXPECT_TRUE(GlobalIsTrue("animation_checked"));
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
}

TEST_F(GuiLuaTest, AResetReleasesTheCompletionsItDrops)
{
    // The expectations here are the script's own: nothing more is compared from C++ after its
    // init, two updates and final.
    Run("reset", 2);
}

TEST_F(GuiLuaTest, ARefusedAnimationKeepsNoReference)
{
    NewSceneParams params;
    // With room for a single animation, the next one started while it runs is refused, which is
    // the path where a completion's reference could be left behind.
    params.m_MaxAnimations = 1;
    Scene* scene = NewTestScene(params);
    Load("animation_full", scene);
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init(scene);
    Update(scene);
    // Compared while the scene is still alive, so that a reference left behind cannot be hidden by
    // what Final releases.
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    Final(scene);
}

// ---- Textures and flipbooks ----

TEST_F(GuiLuaTest, TexturesFlipbooksAndDynamicTextures)
{
    static const float coords[4 * 8] = {};
    // Both animations belong to the address registered as "atlas". "walk" plays once and so comes
    // to an end, while "still" has no playback at all.
    m_TextureSets.Add(&m_Atlas, "walk", MakeAnimDesc(0, 4, PLAYBACK_ONCE_FORWARD, 60, coords, 512, 256));
    m_TextureSets.Add(&m_Atlas, "still", MakeAnimDesc(0, 4, PLAYBACK_NONE, 60, coords, 512, 256));
    const HNode bone = NewNode(m_Scene, tnVMath::Point3(0.0f, 0.0f, 0.0f), tnVMath::Vector3(0.0f, 0.0f, 0.0f), NODE_TYPE_BOX);
    SetNodeIsBone(m_Scene, bone, true);
    SetGlobalNode("bone", m_Scene, bone);
    Load("textures");
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init();
    for (int i = 0; i < 6; ++i)
        Update();
    EXPECT_TRUE(GlobalIsTrue("textures_checked"));
    // Taken before Final for the same reason as in the animation tests: the completions must have
    // been released by the plays themselves.
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    EXPECT_EQ(1u, LogLines("WARNING:GUI: Failed to set texture data (-7)"));

    // Rows are stored reversed unless argument 6 is true.
    struct Case { const char* m_Name; uint32_t m_Width, m_Height; std::vector<uint8_t> m_Bytes; };
    // Twelve bytes for 2x2 pixels are 3 for a pixel and 6 for a row. Reversing the rows puts 7 to
    // 12 before 1 to 6, while the order inside a row stays as it was.
    const Case cases[] = {
        { "rows_reversed", 2, 2, { 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6 } },
        { "rows_kept", 2, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "updated", 1, 2, { 'b', 'a' } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        uint32_t width = 0, height = 0;
        ImageType type;
        const void* data = 0;
        ASSERT_EQ(RESULT_OK, GetDynamicTextureData(m_Scene, tnHashString64(c.m_Name), &width, &height, &type, &data));
        EXPECT_EQ(c.m_Width, width);
        EXPECT_EQ(c.m_Height, height);
        // The length comes from the expected bytes, as the call reports no size in bytes.
        EXPECT_EQ(c.m_Bytes, std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)data + c.m_Bytes.size()));
    }
    Final();
}

// ---- Spine nodes ----

TEST_F(GuiLuaTest, SpineNodesPlaysAndTheirReferences)
{
    Load("spine");
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init();
    // The node whose spine scene could not be set is gone after the next update.
    const uint32_t nodes = GetNodeCount(m_Scene);
    Update();
    EXPECT_EQ(nodes - 1, GetNodeCount(m_Scene));
    // Starts at 1 because one update was already made above; the script gets 12 in total.
    for (int i = 1; i < 12; ++i)
        Update();
    EXPECT_TRUE(GlobalIsTrue("spine_checked"));
    // Without this the comparison below would also hold for 0 events.
    EXPECT_GT(g_SpineEvents.m_Count, 0u);
    EXPECT_EQ(g_SpineEvents.m_Count, g_SpineEvents.m_WithNode);
    // The first node and the replaced one still play, each holding its node;
    // the finished and the deleted ones hold nothing.
    EXPECT_EQ(refs + 2, tnScript::GetLuaRefCount());
    Final();
    // Either severity is accepted, but the two counts together must give exactly one line.
    EXPECT_EQ(1u, LogLines("WARNING:GUI: Could not create the node, no spine data available.") +
                  LogLines("ERROR:GUI: Could not create the node, no spine data available."));
}

// ---- Particle-effect nodes ----

TEST_F(GuiLuaTest, ParticleEffectNodesAndTheirEmitterCallbacks)
{
    Load("particlefx");
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init();
    // empty_fx, the node whose effect was not found, and the playing one.
    uint32_t particlefx_nodes = 0;
    // Walks the slot array itself, which can contain free slots between used ones, hence the test
    // for use before the type is looked at.
    for (uint32_t i = 0; i < m_Scene->m_Nodes.Size(); ++i)
    {
        const InternalNode* n = &m_Scene->m_Nodes[i];
        particlefx_nodes += IsSlotInUse(n) && GetNodeTypeBits(n) == NODE_TYPE_PARTICLEFX;
    }
    EXPECT_EQ(3u, particlefx_nodes);
    // Counts playing instances, not nodes, so it does not have to match the number above. An
    // instance can also outlive its node, as the last test shows.
    EXPECT_EQ(2u, GetParticlefxCount(m_Scene));
    // 50 updates of 1/60 s are about 0.83 s, in which the one-shot effects must have ended and
    // given back their callbacks.
    for (int i = 0; i < 50; ++i)
        Update();
    EXPECT_TRUE(GlobalIsTrue("particlefx_checked"));
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    EXPECT_EQ(1u, LogLines("ERROR:GUI: Particle FX node does not have a particle fx set"));
    Final();
}

// However an instance ends before its last emitter sleeps, its emitter
// callback is freed with it, once, and is never called again.
TEST_F(GuiLuaTest, AParticleEffectEndedBeforeItSleepsFreesItsCallback)
{
    // An effect without emitters sleeps from the start.
    const uint8_t no_bytes = 0;
    // A length of 0 with a pointer that is still valid, so the effect is empty and not absent.
    m_Prototypes.push_back(tnParticle::NewPrototype(&no_bytes, 0));
    ASSERT_NE(nullptr, m_Prototypes.back());
    ASSERT_EQ(0u, tnParticle::GetEmitterCount(m_Prototypes.back()));
    tnParticle::Prototype* const burst = m_Prototypes[0];
    tnParticle::Prototype* const none = m_Prototypes.back();

    struct Case
    {
        const char*                 m_Name;
        const char*                 m_Effect;
        bool                        m_DeleteFx; // gui.delete_node right after the play
        // Ends the instance in the way the case is named after. It may delete the scene as well,
        // and must then also call Forget.
        std::function<void(Scene*)> m_End;
    };
    const Case cases[] = {
        { "scene finished", "burst", false, [this](Scene* scene) { Final(scene); } },
        { "marked deleted, then the scene finished", "burst", true, [this](Scene* scene) { Final(scene); } },
        { "node deleted at once", "burst", false, [](Scene* scene) { DeleteNode(scene, GetNodeById(scene, "fx"), true); } },
        { "parent spine scene replaced", "burst", false,
          [this](Scene* scene) {
              const HNode spine = ChainNode(false, scene);
              ASSERT_EQ(RESULT_OK, SetNodeParent(scene, GetNodeById(scene, "fx"), spine, false));
              // Giving the parent another spine scene deletes the "fx" node placed under it,
              // without a call that names that node.
              ASSERT_EQ(RESULT_OK, SetNodeSpineScene(scene, spine, "chain", tnHashString64("default"), tnRig::EMPTY_STRING_HASH, false));
          } },
        { "nodes cleared", "burst", false, [](Scene* scene) { ClearNodes(scene); } },
        { "scene deleted", "burst", false,
          [this](Scene* scene) {
              DeleteScene(scene);
              // Takes the scene out of m_Scenes. The loop below recognises a deleted scene by
              // this, and TearDown would otherwise finish it again.
              Forget(scene);
          } },
        { "retired without emitters", "none", false, [this](Scene* scene) { Update(scene); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // The first of two base values: this one is from before the scene and script exist and
        // must be reached again when both are gone. The second, after Load, isolates the one
        // reference that the callback adds.
        const uint32_t refs_without_scene = tnScript::GetLuaRefCount();
        Scene* scene = NewRigScene();
        ASSERT_EQ(RESULT_OK, AddParticlefx(scene, "burst", burst));
        ASSERT_EQ(RESULT_OK, AddParticlefx(scene, "none", none));
        // The script reads these globals, so they must be set before Init. For the first case the
        // text is: callback_calls = 0; effect = 'burst'; delete_fx = false.
        ASSERT_EQ("", RunLua(std::string("callback_calls = 0; effect = '") + c.m_Effect + "'; delete_fx = " +
                             (c.m_DeleteFx ? "true" : "false")));
        Load("particlefx_ended", scene);
        const uint32_t refs = tnScript::GetLuaRefCount();
        Init(scene);
        ASSERT_EQ(1u, GetParticlefxCount(scene));
        ASSERT_EQ(refs + 1, tnScript::GetLuaRefCount()) << "the callback holds a reference";

        c.m_End(scene);
        // A case that deleted the scene has nothing left to ask here; for it, the reference count
        // at the end of the loop is the check.
        if (std::find(m_Scenes.begin(), m_Scenes.end(), scene) != m_Scenes.end())
        {
            EXPECT_EQ(0u, GetParticlefxCount(scene));
            EXPECT_EQ(refs, tnScript::GetLuaRefCount());
            // The callback may have run before the instance ended, so the number itself is free.
            // It just must not grow during the second of updates that follows.
            const std::string calls = Eval("callback_calls");
            for (int i = 0; i < 10; ++i)
                Update(scene, 0.1f);
            EXPECT_EQ(calls, Eval("callback_calls"));
            // Detached first, because two of the cases have already run the script's final
            // function.
            SetSceneScript(scene, 0);
            Final(scene);
            DeleteScene(scene);
            Forget(scene);
        }
        DeleteScript(m_Scripts.back());
        // Removed from the list as well, or TearDown would delete the script a second time.
        m_Scripts.pop_back();
        EXPECT_EQ(refs_without_scene, tnScript::GetLuaRefCount());
    }
    // A callback freed twice could still leave the count right, so the log is searched for the
    // messages as well.
    EXPECT_EQ(0u, LogLines("already released"));
    EXPECT_EQ(0u, LogLines("Failed to unregister callback"));
}

// The callback replaces its spine parent's scene, which deletes the node at
// once while the instance is in the middle of its update.
TEST_F(GuiLuaTest, AParticleEffectDeletedFromItsOwnCallbackEndsOnceItSleeps)
{
    ASSERT_EQ("", RunLua("callback_calls = 0; effect = 'burst'; delete_fx = false"));
    Load("particlefx_ended");
    const uint32_t refs = tnScript::GetLuaRefCount();
    Init();
    const HNode spine = ChainNode(false);
    ASSERT_EQ(RESULT_OK, SetNodeParent(m_Scene, GetNodeById(m_Scene, "fx"), spine, false));
    // Set only now, when "fx" already lies under the spine node. The script's callback finds the
    // parent through this global.
    SetGlobalNode("spine_parent", m_Scene, spine);

    // The node goes at once; the instance being updated stops and stays.
    Update(m_Scene);
    // The global was a node before the update, so nil shows that the callback ran and took its
    // branch.
    EXPECT_EQ("nil", Eval("spine_parent"));
    EXPECT_EQ(0u, GetNodeById(m_Scene, "fx"));
    // The emitter callback runs from inside the particle update, so the instance cannot be
    // destroyed there. It is kept until it sleeps, and its reference with it, and both must be
    // gone after the further second of updates.
    EXPECT_EQ(1u, GetParticlefxCount(m_Scene));

    for (int i = 0; i < 10; ++i)
        Update(m_Scene, 0.1f);
    EXPECT_EQ(0u, GetParticlefxCount(m_Scene));
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    Final();
}
