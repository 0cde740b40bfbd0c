// Engine creation in the test process: the project search and the default
// resource location, the switches, the physics and update-order settings,
// the script contexts, and each failing step's text and false answer.
#include <gtest/gtest.h>

#include <string.h>

#include "engine/engine_test_util.h"
#include "gameobject/gameobject.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/scripts/script_window.h"
#include "gui/gui.h"
#include "physics/physics.h"
#include "physics/physics_3d_private.h"
#include "resource/resource.h"
#include "resource/resource_private.h"
#include "tlib/configfile.h"

#include <tnsdk/extension.h>

namespace
{
    ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new tnTest::EngineApp);

    // An extension that fails on request and notes what the engine hands it.
    bool g_FailExtension = false;
    // Copies of the structures, not pointers to them, so a test can still read them after the
    // callback has returned and even after the engine is deleted.
    tnExtension::AppParams g_InitializedWith;
    tnExtension::AppParams g_FinalizedWith;
    // Event ids in order of arrival. The list is shared by the whole process, so a test clears it
    // before the events it wants to compare.
    std::vector<uint32_t> g_Events;
    tnConfigFile::Config* g_EventConfig = 0;

    // Any engine made in this process passes through here. The -7 is an arbitrary mark: the
    // failing-steps test looks for the same number in the log line and in the fatal reason.
    int32_t NotingAppInitialize(tnExtension::AppParams* params)
    {
        g_InitializedWith = *params;
        return g_FailExtension ? -7 : 0;
    }
    int32_t NotingAppFinalize(tnExtension::AppParams* params)
    {
        g_FinalizedWith = *params;
        return 0;
    }
    void NotingOnEvent(tnExtension::Params* params, const tnExtension::Event* event)
    {
        // A failed expectation inside the callback counts against whichever test is running, so
        // each delivered event is checked for a null Lua state, not only those of one test.
        EXPECT_EQ((lua_State*)0, params->m_L);
        g_EventConfig = params->m_ConfigFile;
        g_Events.push_back(event->m_Event);
    }
    // Static storage keeps the description in place for the whole run, and the alignment lets a
    // plain byte array hold a structure with pointers in it.
    alignas(void*) uint8_t g_ExtensionDesc[tnExtension::DESC_BUFFER_SIZE];
    struct RegisterExtension
    {
        // Registers during static initialisation, before an engine can be created. The name
        // "failing" is the one the expected error line ends with; the extension succeeds unless
        // g_FailExtension is set.
        RegisterExtension()
        {
            tnExtension::Register(g_ExtensionDesc, sizeof(g_ExtensionDesc), "failing", NotingAppInitialize, NotingAppFinalize, 0, 0, 0,
                                  NotingOnEvent);
        }
    } g_RegisterExtension;

    class EngineInit : public tnTest::EngineTest
    {
    protected:
        // A copy of the common game under build/default of the test folder.
        void CopyCommonGameTo(const std::string& folder)
        {
            // The trailing "/." copies the folder's contents rather than the folder itself, so
            // game.projectc lands directly in the target. ASSERT_EQ leaves only this helper when
            // the copy fails; the calling test carries on with its failure recorded.
            const std::string source = tnTest::GameDir("common");
            ASSERT_EQ(0, system(("mkdir -p '" + m_Dir.File(folder) + "' && cp -r '" + source + "/.' '" + m_Dir.File(folder) + "'").c_str()));
        }
    };

    // Reading the switches makes no engine, so needs no display.
    class EngineSwitches : public ::testing::Test
    {
    protected:
        tnTest::LogCapture m_Log;
    };
}

TEST_F(EngineInit, ProjectUnderBuildDefaultIsFoundAndReadFromThere)
{
    // The argument lists below name no project file, so the engine has to find this copy by its
    // own search, relative to the working folder.
    CopyCommonGameTo("build/default");
    tnTest::WorkingFolder folder(m_Dir.Path());
    // A last argument that begins with "-" is never the project.
    ASSERT_TRUE(NewEngineWith({"tnengine", "--config=project.title=found"}));
    EXPECT_EQ(1u, m_Log.CountLine("INFO:ENGINE: Loading data from: build/default"));
    EXPECT_STREQ("found", tnConfigFile::GetString(m_Engine->m_Config, "project.title", ""));
    // The first engine goes before the folder it reads from is changed.
    DeleteEngine();

    // With a manifest beside the project the location is the manifest.
    m_Dir.Write("build/default/game.tmanifest", "");
    // Without this the line counts would also include the first start.
    m_Log.Clear();
    // The manifest is empty, so creation fails, but the location is logged before that and can
    // still be checked.
    EXPECT_FALSE(NewEngineWith({"tnengine"}));
    EXPECT_EQ(1u, m_Log.CountLine("INFO:ENGINE: Loading data from: tmanif:build/default/game.tmanifest"));
}

TEST_F(EngineInit, ProjectWithoutFolderReadsTheWorkingFolder)
{
    CopyCommonGameTo("game");
    tnTest::WorkingFolder folder(m_Dir.File("game"));
    // A bare file name has no folder part, which makes the data location "." rather than an empty
    // string.
    ASSERT_TRUE(NewEngineWith({"tnengine", "game.projectc"}));
    EXPECT_EQ(1u, m_Log.CountLine("INFO:ENGINE: Loading data from: ."));
}

// Each row gives the incoming verify flag and the expected result, which tells a switch that sets
// the flag from one that leaves it alone. "falsehood" turns true into false, so only the beginning
// of the value is compared; "maybe" keeps true as true and false as false, and warns both times.
TEST_F(EngineSwitches, Switches)
{
    struct Case
    {
        const char* arg;
        bool        verify_before;
        bool        verify;
        bool        renderdoc;
        bool        validation;
        bool        warning;
    };
    const Case cases[] = {
        {"--verify-graphics-calls=false", true, false, false, false, false},
        {"--verify-graphics-calls=true", false, true, false, false, false},
        {"--verify-graphics-calls=falsehood", true, false, false, false, false},
        {"--verify-graphics-calls=maybe", true, true, false, false, true},
        {"--verify-graphics-calls=maybe", false, false, false, false, true},
        {"--renderdoc", true, true, true, false, false},
        {"--use-validation-layers", false, false, false, true, false},
        {"--config=a.b=1", true, true, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arg);
        m_Log.Clear();
        char arg0[] = "tnengine";
        // ReadSwitches takes writable char pointers, so the literal is copied into a string that
        // lives until the end of this pass.
        std::string arg = c.arg;
        char* argv[] = {arg0, &arg[0]};
        // Starts from the row's verify flag with the other two off, so a true in either of those
        // can only come from the argument.
        tnEngine::Switches switches = {c.verify_before, false, false};
        // The array has no terminating null pointer, so the count of 2 is what bounds the reading.
        tnEngine::ReadSwitches(2, argv, &switches);
        EXPECT_EQ(c.verify, switches.m_VerifyGraphicsCalls);
        EXPECT_EQ(c.renderdoc, switches.m_RenderDoc);
        EXPECT_EQ(c.validation, switches.m_ValidationLayers);
        // The text names the value "maybe", so the zero expected for the other rows rules out just
        // this warning.
        EXPECT_EQ(c.warning ? 1u : 0u, m_Log.CountLine("WARNING:ENGINE: Invalid value used for --verify-graphics-calls=maybe."));
    }

    const char* verbose[] = {"--verbose", "-v", "-vv"};
    for (const char* text : verbose)
    {
        SCOPED_TRACE(text);
        // Starts from a threshold other than DEBUG, and sets it again for each spelling, so that
        // one spelling's effect cannot pass for the next one's.
        tnLog::SetThreshold(tnLog::LOG_SEVERITY_WARNING);
        char arg0[] = "tnengine";
        std::string arg = text;
        char* argv[] = {arg0, &arg[0]};
        tnEngine::Switches switches = {false, false, false};
        tnEngine::ReadSwitches(2, argv, &switches);
        EXPECT_EQ(tnLog::LOG_SEVERITY_DEBUG, tnLog::GetThreshold());
    }
}

TEST_F(EngineInit, PhysicsScaleIsClampedAndTypeChoosesTheContext)
{
    // A scale of 0 is below the range and becomes 0.01. Gravity is stored scaled, so -10 turns
    // into -10 * 0.01 = -0.1.
    ASSERT_TRUE(NewEngine("common", {"--config=physics.scale=0", "--config=physics.type=3d", "--config=physics.world_count=7"}));
    EXPECT_EQ(1u, m_Log.CountLine("WARNING:ENGINE: Physics scale must be in the range 0.01 - 1.00 and has been clamped."));
    ASSERT_TRUE(m_Engine->m_CollisionObjectContext.m_3D);
    // The context is held untyped, and m_3D tells which type it has. The assertion above must come
    // first, or the cast could read a 2D context as a 3D one.
    const tnPhysics::Context3D* context = (const tnPhysics::Context3D*)m_Engine->m_CollisionObjectContext.m_Context;
    EXPECT_FLOAT_EQ(0.01f, context->m_Scale);
    EXPECT_EQ(7u, context->m_Worlds.Capacity());
    EXPECT_FLOAT_EQ(-10.0f * 0.01f, context->m_Gravity.getY()) << "physics units";

    m_Log.Clear();
    // The other end of the range: 4 is above 1.00 and gives the same warning. A type that is not
    // recognised warns and falls back to 2D instead of failing the start.
    ASSERT_TRUE(NewEngine("common", {"--config=physics.scale=4", "--config=physics.type=4d"}));
    EXPECT_EQ(1u, m_Log.CountLine("WARNING:ENGINE: Unsupported physics type '4d'. Defaults to 2D"));
    EXPECT_EQ(1u, m_Log.Count("Physics scale must be in the range"));
    EXPECT_FALSE(m_Engine->m_CollisionObjectContext.m_3D);
    EXPECT_NE((void*)0, m_Engine->m_CollisionObjectContext.m_Context);

    m_Log.Clear();
    // With neither setting given there must be no warning, and the type is 2D.
    ASSERT_TRUE(NewEngine("common"));
    EXPECT_EQ(0u, m_Log.Count("WARNING:ENGINE: Physics"));
    EXPECT_EQ(0u, m_Log.Count("WARNING:ENGINE: Unsupported"));
    EXPECT_FALSE(m_Engine->m_CollisionObjectContext.m_3D);
}

// The place in the list becomes the priority, counted over known names only: animc gets 0, nope is
// reported and takes no place, and scriptc gets 1 rather than 2.
TEST_F(EngineInit, UpdateOrderGivesKnownTypesTheirPlaces)
{
    ASSERT_TRUE(NewEngine("common", {"--config=gameobject.update_order=animc,nope,scriptc"}));
    EXPECT_EQ(1u, m_Log.CountLine("ERROR:ENGINE: Unknown resource-type extension for update_order: nope"));
    // Counts every line that mentions the setting, so the known names must not have been reported
    // as well.
    EXPECT_EQ(1u, m_Log.Count("update_order"));
    const char* extensions[] = {"animc", "scriptc"};
    for (uint32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(extensions[i]);
        tnResource::ResourceType* type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Engine->m_Factory, extensions[i], &type));
        tnGameObject::ComponentType* component_type = tnGameObject::FindComponentType(m_Engine->m_Register, type, 0);
        ASSERT_NE((tnGameObject::ComponentType*)0, component_type);
        EXPECT_EQ(i, component_type->m_UpdateOrderPrio);
    }
}

TEST_F(EngineInit, StaticallyDeclaredResourceTypesComeBeforeTheGameSystemOnes)
{
    ASSERT_TRUE(NewEngine("common"));
    const tnResource::Factory* factory = m_Engine->m_Factory;
    // Looks an extension up in the factory's own array and gives its index, or -1 when it is not
    // registered; the index is made signed to leave room for that answer.
    auto position = [factory](const char* extension) {
        for (uint32_t i = 0; i < factory->m_ResourceTypesCount; ++i)
        {
            if (strcmp(factory->m_ResourceTypes[i].m_Extension, extension) == 0)
                return (int)i;
        }
        return -1;
    };
    const int first_game_system = position("collectionproxyc");
    // The boundary must be found first: with -1 here every comparison in the loop would fail and
    // hide the real cause.
    ASSERT_GE(first_game_system, 0);
    for (const char* extension : {"goc", "collectionc", "scriptc", "luac", "animc", "animationsetc"})
    {
        SCOPED_TRACE(extension);
        const int i = position(extension);
        // Needed beside the next check, because a missing type gives -1, which would pass as
        // "before" the boundary.
        EXPECT_GE(i, 0);
        EXPECT_LT(i, first_game_system);
    }
}

// With shared state on, the three context pointers are one object, listed once in
// m_ScriptContexts. With it off there is one entry each for game objects, render and GUI, in that
// order. In both cases the GUI context must run on the Lua state of its script context.
TEST_F(EngineInit, SharedStateMakesOneLuaState)
{
    ASSERT_TRUE(NewEngine("common", {"--config=script.shared_state=1"}));
    tnEngine::Engine* e = m_Engine;
    ASSERT_NE((tnScript::Context*)0, e->m_SharedScriptContext);
    EXPECT_EQ(e->m_SharedScriptContext, e->m_GOScriptContext);
    EXPECT_EQ(e->m_SharedScriptContext, e->m_RenderScriptContext);
    EXPECT_EQ(e->m_SharedScriptContext, e->m_GuiScriptContext);
    EXPECT_EQ(1u, e->m_ScriptContexts.Size());
    EXPECT_EQ(tnScript::GetContextLuaState(e->m_SharedScriptContext), tnGui::GetLuaState(e->m_GuiContext.m_GuiContext));

    ASSERT_TRUE(NewEngine("common", {"--config=script.shared_state=0"}));
    // The pointer is taken again because NewEngine has put another engine into m_Engine.
    e = m_Engine;
    EXPECT_EQ((tnScript::Context*)0, e->m_SharedScriptContext);
    // Stops the test on a wrong size, since the next lines index the first three entries.
    ASSERT_EQ(3u, e->m_ScriptContexts.Size());
    EXPECT_EQ(e->m_GOScriptContext, e->m_ScriptContexts[0]);
    EXPECT_EQ(e->m_RenderScriptContext, e->m_ScriptContexts[1]);
    EXPECT_EQ(e->m_GuiScriptContext, e->m_ScriptContexts[2]);
    EXPECT_NE(tnScript::GetContextLuaState(e->m_GOScriptContext), tnScript::GetContextLuaState(e->m_RenderScriptContext));
    EXPECT_EQ(tnScript::GetContextLuaState(e->m_GuiScriptContext), tnGui::GetLuaState(e->m_GuiContext.m_GuiContext));
}

TEST_F(EngineInit, SettingsReachTheirContexts)
{
    // The values differ from one another where they could be mixed up, so a setting that reached
    // the wrong context would show.
    ASSERT_TRUE(NewEngine("common", {"--config=sprite.max_count=33", "--config=rig.max_instance_count=200", "--config=model.max_count=50",
                                     "--config=gui.max_count=9", "--config=label.subpixels=2", "--config=display.update_frequency=30",
                                     "--config=display.vsync=0"}));
    tnEngine::Engine* e = m_Engine;
    EXPECT_EQ(33u, e->m_SpriteContext.m_MaxSpriteCount);
    EXPECT_EQ(1u, e->m_SpriteContext.m_Subpixels);
    // Only the lowest bit of the setting is kept: 2 & 1 is 0.
    EXPECT_EQ(0u, e->m_LabelContext.m_Subpixels) << "lowest bit";
    // The rig maximum is 200 and the model maximum 50, so the model context gets 200.
    EXPECT_EQ(200u, e->m_ModelContext.m_MaxModelCount) << "the larger of the rig and model maxima";
    EXPECT_EQ(200u, e->m_GuiContext.m_MaxSpineCount);
    EXPECT_EQ(9u, e->m_GuiContext.m_MaxGuiComponents);
    EXPECT_EQ(e->m_GOScriptContext, e->m_FactoryContext.m_ScriptContext);
    EXPECT_EQ(128u, e->m_GuiContext.m_Worlds.Capacity());
    // The project's clear colour, red in the lowest byte: 0.25, 0.5, 0.75, 1.
    EXPECT_EQ(0xffbf7f3fu, e->m_ClearColor);
    EXPECT_EQ(30u, e->m_UpdateFrequency);
    // With vsync off and a fixed frequency of 30, the engine paces frames itself and the swap
    // interval is 0.
    EXPECT_TRUE(e->m_UseSoftwareVsync);
    EXPECT_EQ(0, tnWindowing::GetSwapInterval());
    int32_t width = 0, height = 0;
    // No argument above sets the size, so 960 by 640 comes from the project, and this checks that
    // it reached the window script module.
    tnGameSystem::ScriptWindowGetSize(&width, &height);
    EXPECT_EQ(960, width);
    EXPECT_EQ(640, height);
}

// Each row breaks one step of the start. Its lines must each be logged exactly once, the reason
// must match in full, and no resource may be left behind by the engine that was only partly made.
TEST_F(EngineInit, FailingStepsAnswerFalseWithTheirText)
{
    struct Case
    {
        const char*              name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string              reason; // what tnengine prints after "tnengine: "
    };
    // A path inside the test's own folder at which nothing was written, so opening it has to fail.
    const std::string missing = m_Dir.File("missing.projectc");
    const std::string common = tnTest::GameProject("common");
    const Case cases[] = {
        {"settings file missing", {"tnengine", missing}, {"FATAL:ENGINE: Unable to load project file: '" + missing + "' (-1)"},
         "could not load the project file " + missing + ": cannot open it"},
        {"window", {"tnengine", common}, {"FATAL:ENGINE: Could not open window (-2)."}, "could not open a window (-2)"},
        {"extension", {"tnengine", common}, {"ERROR:EXTENSION: Failed to initialize (app-level) extension: failing",
                                             "FATAL:ENGINE: Failed to initialize extensions (-7)"},
         "could not initialize the native extensions (-7)"},
        {"system font", {"tnengine", "--config=resource.max_resources=1", common},
         {"FATAL:ENGINE: Could not load system font map '/builtins/fonts/system_font.fontc'.", "ERROR:ENGINE: Unable to load bootstrap data."},
         "could not load /builtins/fonts/system_font.fontc: OUT_OF_RESOURCES"},
        {"render script", {"tnengine", tnTest::GameProject("bad_render_init")}, {"FATAL:ENGINE: Render script could not be initialized."},
         "could not initialize the render script"},
        {"main collection", {"tnengine", "--config=bootstrap.main_collection=/logic/none.collectionc", common}, {},
         "could not load /logic/none.collectionc: RESOURCE_NOT_FOUND"},
        {"game binding", {"tnengine", "--config=input.game_binding=/input/none.input_bindingc", common},
         {"ERROR:ENGINE: Unable to load bootstrap data."}, "could not load /input/none.input_bindingc: RESOURCE_NOT_FOUND"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        // Both faults are set anew for each row, so the fault of one row is switched off again
        // before the next engine is tried.
        g_FailExtension = std::string(c.name) == "extension";
        // Making the lookup of one OpenGL function fail is enough to stop the window from opening,
        // which gives the -2 of that row.
        tnWindowing::SetFailingProcName(std::string(c.name) == "window" ? "glGenBuffers" : 0);
        EXPECT_EQ((tnEngine::Engine*)0, NewEngineWith(c.args));
        for (const std::string& line : c.lines)
            EXPECT_EQ(1u, m_Log.CountLine(line)) << m_Log.All();
        EXPECT_EQ(c.reason, tnEngine::GetFatalReason());
        EXPECT_EQ(0u, m_Log.Count("Leaked resources:"));
    }
    // These are globals, and a fault left on would break the engines of later tests. The start
    // that follows also shows that the failed attempts did not spoil the process for a good one.
    g_FailExtension = false;
    tnWindowing::SetFailingProcName(0);
    EXPECT_TRUE(NewEngine("common"));
}

TEST_F(EngineInit, BootstrapSettingsNamingAFileOfAnotherTypeAreRefused)
{
    // "type" is what the named file really is and "expected" is what the setting calls for; both
    // appear in the resource error. "bootstrap_line" is false for the main collection alone, whose
    // failure is not followed by the general bootstrap error.
    struct Case { const char* key; const char* path; const char* type; const char* expected; bool bootstrap_line; };
    // The files do exist in the common game, so the answer is INVALID_DATA for the wrong type and
    // not RESOURCE_NOT_FOUND.
    const Case cases[] = {
        {"bootstrap.main_collection", "/logic/main.goc", "goc", "collectionc", false},
        {"bootstrap.render", "/render/test.display_profilesc", "display_profilesc", "renderc", true},
        {"input.gamepads", "/input/test.input_bindingc", "input_bindingc", "gamepadsc", true},
        {"input.game_binding", "/render/test.renderc", "renderc", "input_bindingc", true},
        {"display.display_profiles", "/logic/main.collectionc", "collectionc", "display_profilesc", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        m_Log.Clear();
        // The setting is overridden on the command line, so one project serves all the rows.
        EXPECT_EQ((tnEngine::Engine*)0, NewEngine("common", {std::string("--config=") + c.key + "=" + c.path}));
        EXPECT_EQ(1u, m_Log.CountLine(std::string("ERROR:RESOURCE: Resource '") + c.path + "' is of type '" + c.type + "', expected '" +
                                      c.expected + "'."))
            << m_Log.All();
        EXPECT_EQ(c.bootstrap_line ? 1u : 0u, m_Log.CountLine("ERROR:ENGINE: Unable to load bootstrap data."));
        EXPECT_EQ(std::string("could not load ") + c.path + ": INVALID_DATA", tnEngine::GetFatalReason());
        EXPECT_EQ(0u, m_Log.Count("Leaked resources:"));
    }
}

TEST_F(EngineInit, CountSettingsAboveTheirCeilingsAreRefusedBeforeAnythingIsMade)
{
    // The value is kept as text because the message must repeat it as written, and
    // 99999999999999999999 does not fit into 64 bits.
    struct Case { const char* key; const char* value; uint32_t ceiling; };
    // 4294967295 is the largest 32-bit unsigned number and would be -1 if read as a signed one.
    // 65537 is just one above its ceiling, which pins the limit exactly.
    const Case cases[] = {
        {"sprite.max_count", "4294967295", 65536},
        {"tilemap.max_tile_count", "4294967295", 1048576},
        {"resource.max_resources", "4294967295", 1048576},
        {"graphics.max_characters", "4294967295", 131072},
        {"graphics.max_debug_vertices", "4294967295", 1048576},
        {"graphics.max_draw_calls", "4294967295", 65536},
        {"physics.world_count", "4294967295", 4096},
        {"label.max_count", "65537", 65536},
        {"mesh.max_count", "99999999999999999999", 65536},
        {"tilemap.max_count", "4294967295", 65536},
        {"factory.max_count", "4294967295", 65536},
        {"collectionfactory.max_count", "4294967295", 65536},
        {"collection_proxy.max_count", "4294967295", 65536},
        {"model.max_count", "4294967295", 65536},
        {"spine.max_count", "65537", 65536},
        {"rig.max_instance_count", "4294967295", 65536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        m_Log.Clear();
        EXPECT_EQ((tnEngine::Engine*)0, NewEngine("common", {std::string("--config=") + c.key + "=" + c.value}));
        const std::string expected = std::string("the setting ") + c.key + " is " + c.value + ", above its ceiling of " + std::to_string(c.ceiling);
        // The log line and the reason differ only in the first letter and the full stop.
        // substr(12) cuts off "the setting ", which is 12 characters long, and leaves the text
        // from the key onwards.
        EXPECT_EQ(1u, m_Log.CountLine("FATAL:ENGINE: The setting " + expected.substr(12) + ".")) << m_Log.All();
        EXPECT_EQ(expected, tnEngine::GetFatalReason());
        // Refused before the window opens.
        EXPECT_EQ(0u, m_Log.Count("Loading data from"));
    }
    // A setting at its ceiling starts.
    ASSERT_TRUE(NewEngine("common", {"--config=physics.world_count=4096", "--config=physics.type=3D", "--config=sprite.max_count=65536"}));
    // The ceiling itself is allowed: 4096 is taken as it is, not reduced. The cast relies on the
    // 3D type chosen above, where "3D" in capitals works like "3d".
    EXPECT_EQ(4096u, ((const tnPhysics::Context3D*)m_Engine->m_CollisionObjectContext.m_Context)->m_Worlds.Capacity());
    EXPECT_EQ(65536u, m_Engine->m_SpriteContext.m_MaxSpriteCount);
}

TEST_F(EngineInit, ExtensionsGetTheEngineAtStartAndNeitherRegisterNorHIDAtTheEnd)
{
    ASSERT_TRUE(NewEngine("common"));
    // The extension must see the engine's own objects, so the pointers themselves are compared.
    // The engine service is null at this point.
    EXPECT_EQ(m_Engine->m_Config, g_InitializedWith.m_ConfigFile);
    EXPECT_EQ(m_Engine->m_Register, g_InitializedWith.m_Register);
    EXPECT_EQ(m_Engine->m_HidContext, g_InitializedWith.m_HIDContext);
    EXPECT_EQ((void*)0, g_InitializedWith.m_EngineService);

    // The window's focus and iconify callbacks reach the extension's events.
    g_Events.clear();
    // The callbacks are called directly, without a real window event. An argument of 0 means focus
    // lost or restored, 1 means focus gained or iconified, and the order of the calls is the order
    // expected in g_Events.
    tnEngine::OnWindowFocus(m_Engine, 0);
    tnEngine::OnWindowFocus(m_Engine, 1);
    tnEngine::OnWindowIconify(m_Engine, 1);
    tnEngine::OnWindowIconify(m_Engine, 0);
    EXPECT_EQ(std::vector<uint32_t>({tnExtension::EVENT_ID_FOCUS_LOST, tnExtension::EVENT_ID_FOCUS_GAINED, tnExtension::EVENT_ID_ICONIFIED,
                                     tnExtension::EVENT_ID_RESTORED}),
              g_Events);
    EXPECT_EQ(m_Engine->m_Config, g_EventConfig);

    // The value 1 is a marker that is never dereferenced. Finding null afterwards proves that the
    // finalise callback ran and was handed null, rather than the fields having been null all
    // along.
    g_FinalizedWith.m_Register = (tnGameObject::Register*)1;
    g_FinalizedWith.m_HIDContext = (tnHID::Context*)1;
    // Kept aside because m_Engine cannot be read after DeleteEngine; only the address is compared,
    // not what it points to.
    tnConfigFile::Config* config = m_Engine->m_Config;
    DeleteEngine();
    EXPECT_EQ(config, g_FinalizedWith.m_ConfigFile);
    EXPECT_EQ((tnGameObject::Register*)0, g_FinalizedWith.m_Register) << "deleted before the extensions finalise";
    EXPECT_EQ((tnHID::Context*)0, g_FinalizedWith.m_HIDContext) << "deleted before the extensions finalise";
}

TEST_F(EngineInit, RecreatedDisplayProfilesAreTakenUp)
{
    // Debug mode: the factory reloads.
    ASSERT_TRUE(NewEngine("common"));
    // Used only as an address to compare with; after the reload the object behind it may be gone.
    tnRender::DisplayProfiles* before = m_Engine->m_DisplayProfiles;
    ASSERT_NE((tnRender::DisplayProfiles*)0, before);
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Engine->m_Factory, "/render/test.display_profilesc", 0));
    EXPECT_NE(before, m_Engine->m_DisplayProfiles) << "a recreate makes a new object";
    tnResource::ResourceDescriptor descriptor;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Engine->m_Factory, "/render/test.display_profilesc", &descriptor));
    // The engine holds its own pointer beside the factory's. Both must name the new object, or the
    // engine would go on using the one that was replaced.
    EXPECT_EQ(descriptor.m_Resource, (void*)m_Engine->m_DisplayProfiles);
    m_Log.Clear();
    // Shutting down after the reload must release the new object without logging an error.
    DeleteEngine();
    EXPECT_EQ(0u, m_Log.Count("ERROR")) << m_Log.All();
}

TEST_F(EngineInit, BuiltinsAreReleasedOnceTheSystemFontIsLoaded)
{
    const struct
    {
        const char* setting;
        bool        readable;
    } cases[] = {{"--config=tnengine.unload_builtins=1", false}, {"--config=tnengine.unload_builtins=0", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        ASSERT_TRUE(NewEngine("common", {c.setting}));
        // The font is there under both settings: releasing the builtins takes away the files, not
        // the resource already made from them.
        ASSERT_NE((tnRender::FontMap*)0, m_Engine->m_SystemFont);
        // Starts at null so that free has nothing to do when the read fails and gives no buffer.
        void* bytes = 0;
        uint32_t size = 0;
        // Asks for the bytes of a builtin file instead of the loaded font, which shows whether the
        // builtins can still be read.
        const tnResource::Result r = tnResource::GetRaw(m_Engine->m_Factory, "/builtins/fonts/system_font.fpc", &bytes, &size);
        EXPECT_EQ(c.readable, r == tnResource::RESULT_OK);
        // On success the buffer belongs to the caller, so it is freed on each pass of the loop.
        free(bytes);
    }
}
