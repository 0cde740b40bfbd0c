// Gui scripts: loading, the globals they leave, the current instance while
// they run, and the dispatch of their six functions with arguments and
// result checks.
#include "gui/gui_test_util.h"

#include <functional>

#include "gui/gui_script.h"
#include "script/script_table.h"
#include "script/system_tdf.h"

using namespace tnGuiTest;

namespace
{
    // Lines the scripts leave through record(), in call order. They outlive a single test, so
    // SetUp clears them, and so do the loops that check one case at a time.
    std::vector<std::string> g_Records;

    int Record(lua_State* L)
    {
        size_t length = 0;
        // An argument that is neither string nor number raises a Lua error here. The explicit
        // length keeps zero bytes inside the text, which the overlong text case depends on.
        const char* text = luaL_checklstring(L, 1, &length);
        g_Records.push_back(std::string(text, length));
        return 0;
    }

    Scene* g_ExpectedScene = 0;

    int HasScene(lua_State* L)
    {
        // The null check matters: without it, no current scene and no expected scene would compare
        // equal and answer true.
        lua_pushboolean(L, GetSceneFromLua(L) != 0 && GetSceneFromLua(L) == g_ExpectedScene);
        return 1;
    }

    // Sorted "key=value" pairs, nested tables in braces.
    const char* const DESCRIBE = R"(
        function describe(value)
            if type(value) ~= "table" then return tostring(value) end
            local keys = {}
            for k in pairs(value) do keys[#keys + 1] = k end
            table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
            local parts = {}
            for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. describe(value[k]) end
            return "{" .. table.concat(parts, ",") .. "}"
        end
    )";

    std::string ScriptPath(const char* name)
    {
        return std::string(TN_GUI_SCRIPT_DIR) + "/" + name;
    }

    // A script file as the build names it: "scripts/<name>".
    struct ScriptFile : LuaSource
    {
        // The chunk name is not the path on disk but "scripts/" and the file name, so log lines
        // that quote it read the same wherever the tests are built.
        explicit ScriptFile(const char* name) : LuaSource(std::string("scripts/") + name, ReadFile(ScriptPath(name))) {}
    };

    class GuiScriptTest : public GuiTest
    {
    protected:
        // The base comes first because it provides the Lua state and the context used below.
        // record, has_scene and describe are globals, so a script can call them as soon as its
        // chunk runs.
        void SetUp() override
        {
            GuiTest::SetUp();
            g_Records.clear();
            lua_register(L, "record", Record);
            lua_register(L, "has_scene", HasScene);
            ASSERT_EQ("", RunLua(DESCRIBE));
            m_Script = NewScript(m_Context);
        }

        // The scripts were made from the fixture's context, so they are deleted before the base
        // takes that context down.
        void TearDown() override
        {
            for (Script* script : m_OtherScripts)
                DeleteScript(script);
            DeleteScript(m_Script);
            GuiTest::TearDown();
        }

        // m_Script is used again on each call, so a second Load in one test is a reload. The scene
        // is given the script even if loading failed, which lets a test run whatever functions it
        // still has.
        Script* Load(const char* name, Result expected = RESULT_OK)
        {
            ScriptFile file(name);
            EXPECT_EQ(expected, SetScript(m_Script, file.Get())) << name;
            SetSceneScript(m_Scene, m_Script);
            return m_Script;
        }

        // The script is kept in m_OtherScripts and deleted in TearDown, so a test must not delete
        // it itself.
        Script* NewOtherScript()
        {
            m_OtherScripts.push_back(NewScript(m_Context));
            return m_OtherScripts.back();
        }

        // "nil nil nil nil nil nil" when the six script globals are gone.
        std::string FunctionGlobals()
        {
            std::string types;
            for (const char* name : SCRIPT_FUNCTION_NAMES)
                types += (types.empty() ? "" : " ") + Eval(std::string("type(") + name + ")");
            return types;
        }

        // A reference to a new Lua function in the scene's context table.
        int ReplyReference(const char* code)
        {
            // The scene has to be the current instance while the reference is made, since the
            // value goes into the context table of whichever instance is current. Setting nil
            // afterwards leaves no instance current.
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_Scene->m_InstanceReference);
            tnScript::SetCurrentInstance(L);
            // The code is compiled but not run. As a chunk it receives its arguments through
            // "...", which is how the reply gets self, id and message.
            EXPECT_EQ(0, luaL_loadstring(L, code));
            const int ref = tnScript::RefInstanceTableValue(L);
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
            return ref;
        }

        Script*              m_Script = 0;
        std::vector<Script*> m_OtherScripts;
    };

    // A message with room for a payload.
    struct TestMessage
    {
        TestMessage()
        {
            // Zeroing the whole struct makes the default a message without payload, descriptor or
            // reply reference. Tests then set only the parts they need.
            memset(this, 0, sizeof(*this));
            m_Message.m_Id = tnHashString64("ping");
            tnMessage::ClearURL(&m_Message.m_Sender);
            m_Message.m_Sender.m_Socket = tnHashString64("main");
            m_Message.m_Sender.m_Path = tnHashString64("/sender");
            m_Message.m_Sender.m_Fragment = tnHashString64("script");
        }

        tnMessage::Message m_Message;
        // It follows the message directly, so data written through m_Message.m_Data runs on into
        // this array. Its size is the room a payload has.
        uint8_t            m_Payload[256];
    };
}

TEST_F(GuiScriptTest, LoadResultsAndTheGlobalsLeftBehind)
{
    // A null m_Log means that nothing is checked in the log for that case.
    struct Case { const char* m_Name; Result m_Expected; const char* m_Log; };
    const Case cases[] =
    {
        { "dispatch.gui_script", RESULT_OK, 0 },
        { "syntax_error.gui_script", RESULT_SYNTAX_ERROR, "ERROR:GUI: Error compiling script: " },
        { "chunk_error.gui_script", RESULT_SCRIPT_ERROR, 0 },
        { "not_function.gui_script", RESULT_OK, "WARNING:GUI: 'update' is not a function (scripts/not_function.gui_script)\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture log;
        // Each case gets a new script, so its result can't depend on functions left from the case
        // before.
        Script* script = NewOtherScript();
        ScriptFile file(c.m_Name);
        EXPECT_EQ(c.m_Expected, SetScript(script, file.Get()));
        if (c.m_Log)
        {
            // Only a part of the log is matched, because the compile error goes on with text from
            // Lua.
            EXPECT_NE(std::string::npos, log.All().find(c.m_Log)) << log.All();
        }
        // The six names have to be gone from the globals after every outcome, failed loads
        // included, or the next script would find functions that are not its own.
        EXPECT_EQ("nil nil nil nil nil nil", FunctionGlobals());
    }
}

TEST_F(GuiScriptTest, NotAFunctionCountsAsAbsent)
{
    Load("not_function.gui_script");
    // A global of the right name but the wrong type only warns at load time. It gets no reference,
    // so the update below succeeds without running anything.
    EXPECT_EQ(LUA_NOREF, m_Script->m_FunctionReferences[SCRIPT_FUNCTION_UPDATE]);
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.1f));
    EXPECT_EQ(std::vector<std::string>({ "init" }), g_Records);
}

TEST_F(GuiScriptTest, AFailedChunkLeavesNothingForTheNextScript)
{
    Script* failed = NewOtherScript();
    ScriptFile chunk_error("chunk_error.gui_script");
    EXPECT_EQ(RESULT_SCRIPT_ERROR, SetScript(failed, chunk_error.Get()));
    // An error raised while the chunk runs must not leave a half-filled set of functions in the
    // script.
    for (int ref : failed->m_FunctionReferences)
        EXPECT_EQ(LUA_NOREF, ref);

    // Had the failed chunk left functions behind as globals, this script, which brings none, would
    // have taken them over and the calls below would record something.
    Load("empty.gui_script");
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.1f));
    EXPECT_TRUE(g_Records.empty()) << g_Records[0];
}

TEST_F(GuiScriptTest, AFailedReloadKeepsThePreviousFunctions)
{
    Load("dispatch.gui_script");
    // Both kinds of failure hit the same script after a good load. The init that runs afterwards
    // is still the one from the first file, and it runs once.
    Load("chunk_error.gui_script", RESULT_SCRIPT_ERROR);
    Load("syntax_error.gui_script", RESULT_SYNTAX_ERROR);
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(std::vector<std::string>({ "init" }), g_Records);
}

TEST_F(GuiScriptTest, BytecodeLoadsLikeTheText)
{
    // The source carries the precompiled chunk in its third argument instead of text in the
    // second. The records expected are those the text version gives.
    LuaSource bytecode("scripts/dispatch.gui_script", std::string(), ReadFile(TN_GUI_BYTECODE));
    ASSERT_EQ(RESULT_OK, SetScript(m_Script, bytecode.Get()));
    SetSceneScript(m_Scene, m_Script);
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.5f));
    EXPECT_EQ(std::vector<std::string>({ "init", "update 42 0.50" }), g_Records);
}

TEST_F(GuiScriptTest, TheChunkRunsAsTheScriptAndTheFunctionsAsTheScene)
{
    Load("url.gui_script");
    // While the chunk runs, the script is the current instance: its URL is empty and "other" is
    // hashed without a prefix. In init the scene is current, so the URL is main:/menu#gui and the
    // path becomes "/resolvedother".
    EXPECT_EQ("true", Eval("chunk_url.socket == nil and chunk_url.path == nil and chunk_url.fragment == nil"));
    EXPECT_EQ("true", Eval("chunk_other.path == hash('other')"));
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ("true", Eval("init_url.socket == hash('main') and init_url.path == hash('/menu') and init_url.fragment == hash('gui')"));
    EXPECT_EQ("true", Eval("init_other.path == hash('/resolvedother')"));

    // The expected scene is set before loading, because the chunk already asks has_scene while
    // SetScript runs. It answers false there and true in init.
    g_ExpectedScene = m_Scene;
    Load("current.gui_script");
    EXPECT_EQ("false", Eval("chunk_scene"));
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ("true", Eval("init_scene"));
    // Once the call is over, the scene is no longer the current instance.
    EXPECT_EQ(nullptr, GetSceneFromLua(L));
}

TEST_F(GuiScriptTest, SelfKeepsItsFieldsPerScene)
{
    Load("dispatch.gui_script");
    // Two scenes share one script, but only m_Scene is initialised. The field that init sets reads
    // 42 there and nil in the other scene, so self belongs to the scene and not to the script.
    Scene* other = NewTestScene();
    SetSceneScript(other, m_Script);
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.5f));
    EXPECT_EQ(RESULT_OK, UpdateScene(other, 0.25f));
    EXPECT_EQ(std::vector<std::string>({ "init", "update 42 0.50", "update nil 0.25" }), g_Records);
}

TEST_F(GuiScriptTest, DispatchResultsAndChecks)
{
    auto action = [](const char* id) {
        InputAction a;
        memset(&a, 0, sizeof(a));
        a.m_ActionId = tnHashString64(id);
        return a;
    };
    // The ids are looked up in the script's input_answers table. No case gives an answer for
    // "none", so that action stands for a function that returns nothing.
    const InputAction actions[] = { action("yes"), action("none"), action("number"), action("later") };

    struct Case
    {
        const char*                             m_Name;
        const char*                             m_Setup;
        // The array of flags is used by the on_input cases only; the others ignore it.
        std::function<Result(Scene*, bool*)>    m_Run;
        Result                                  m_Expected;
        const char*                             m_Log;
        std::vector<std::string>                m_Records;
        // The expected bytes of the consumed array, where 7 marks an entry that DispatchInput
        // never wrote.
        std::vector<int>                        m_Consumed;
    };
    // The actions are zero apart from their id, so the three button states are false and the value
    // is 0.
    const std::string input_line = "on_input true {pressed=false,released=false,repeated=false,value=0}";
    // The cases share one scene and run in order: the update case finds the 42 that init left on
    // self. In the first input case, "yes" gives 1 and "none" gives 0, then "number" fails with 0
    // and ends the dispatch, so the fourth byte stays 7 and three lines are recorded.
    const Case cases[] =
    {
        { "init answering nothing", "init_answer = nil", [](Scene* s, bool*) { return InitScene(s); }, RESULT_OK, 0, { "init" }, {} },
        { "init answering a value", "init_answer = 1", [](Scene* s, bool*) { return InitScene(s); }, RESULT_SCRIPT_ERROR,
          "ERROR:GUI: The function init must have exactly 0 return values.", { "init" }, {} },
        { "final", "", [](Scene* s, bool*) { return FinalScene(s); }, RESULT_OK, 0, { "final" }, {} },
        { "on_reload", "", [](Scene* s, bool*) { return ReloadScene(s); }, RESULT_OK, 0, { "on_reload" }, {} },
        { "update", "", [](Scene* s, bool*) { return UpdateScene(s, 0.25f); }, RESULT_OK, 0, { "update 42 0.25" }, {} },
        { "on_input true, nothing, then a number", "input_answers = { [hash('yes')] = true, [hash('number')] = 5, [hash('later')] = true }",
          [&actions](Scene* s, bool* consumed) { return DispatchInput(s, actions, 4, consumed); }, RESULT_SCRIPT_ERROR,
          "ERROR:GUI: The function on_input must either return true/false, or no value at all.",
          { input_line, input_line, input_line }, { 1, 0, 0, 7 } },
        { "on_input answering two values", "input_answers = { [hash('yes')] = 'two' }",
          [&actions](Scene* s, bool* consumed) { return DispatchInput(s, actions, 1, consumed); }, RESULT_SCRIPT_ERROR,
          "ERROR:GUI: The function on_input must either return true/false, or no value at all.", { input_line }, { 0, 7, 7, 7 } },
        { "on_input answering false", "input_answers = { [hash('yes')] = false }",
          [&actions](Scene* s, bool* consumed) { return DispatchInput(s, actions, 2, consumed); }, RESULT_OK, 0,
          { input_line, input_line }, { 0, 0, 7, 7 } },
    };
    Load("dispatch.gui_script");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        g_Records.clear();
        ASSERT_EQ("", RunLua(c.m_Setup));
        LogCapture log;
        bool consumed[4];
        memset(consumed, 7, sizeof(consumed));
        EXPECT_EQ(c.m_Expected, c.m_Run(m_Scene, consumed));
        EXPECT_EQ(c.m_Records, g_Records);
        if (c.m_Log)
        {
            EXPECT_EQ(1u, log.Count(std::string(c.m_Log))) << log.All();
        }
        // The flags are read as bytes, since 7 is not a valid value for a bool and reading it as
        // one would be undefined.
        for (size_t i = 0; i < c.m_Consumed.size(); ++i)
            EXPECT_EQ(c.m_Consumed[i], (int)*(uint8_t*)&consumed[i]) << i;
        // Failed calls too have to leave the Lua stack empty and no scene current, or the error
        // would leak into the next call.
        EXPECT_EQ(0, lua_gettop(L));
        EXPECT_EQ(nullptr, GetSceneFromLua(L));
    }
}

TEST_F(GuiScriptTest, ARaisingFunctionIsAScriptError)
{
    Load("dispatch.gui_script");
    // Replacing record makes the script's own init raise, without the need for another script
    // file.
    ASSERT_EQ("", RunLua("function record() error('record fails') end"));
    EXPECT_EQ(RESULT_SCRIPT_ERROR, InitScene(m_Scene));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ(nullptr, GetSceneFromLua(L));
}

TEST_F(GuiScriptTest, ASceneWithoutScriptNeverTouchesLua)
{
    TestMessage message;
    InputAction action;
    memset(&action, 0, sizeof(action));
    // It starts as true, so that false at the end shows the dispatch wrote it even without a
    // script.
    bool consumed = true;
    // Lua reports its memory in two parts, whole kilobytes and the bytes left over: 40 and 100
    // make 41060. An allocation by one of the six calls would change the sum.
    const int memory = lua_gc(L, LUA_GCCOUNTB, 0) + 1024 * lua_gc(L, LUA_GCCOUNT, 0);
    EXPECT_EQ(RESULT_OK, InitScene(m_Scene));
    EXPECT_EQ(RESULT_OK, UpdateScene(m_Scene, 0.1f));
    EXPECT_EQ(RESULT_OK, DispatchMessage(m_Scene, &message.m_Message));
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Scene, &action, 1, &consumed));
    EXPECT_EQ(RESULT_OK, ReloadScene(m_Scene));
    EXPECT_EQ(RESULT_OK, FinalScene(m_Scene));
    EXPECT_FALSE(consumed);
    EXPECT_EQ(memory, lua_gc(L, LUA_GCCOUNTB, 0) + 1024 * lua_gc(L, LUA_GCCOUNT, 0));
}

TEST_F(GuiScriptTest, MessagesArriveAsTables)
{
    Load("dispatch.gui_script");

    TestMessage with_descriptor;
    // The struct is written straight into the message data. The descriptor set below tells the
    // dispatch how to turn its fields into a table, here {code=7}.
    tnSystemTDF::Exit* exit = (tnSystemTDF::Exit*)with_descriptor.m_Message.m_Data;
    exit->m_Code = 7;
    with_descriptor.m_Message.m_Descriptor = (uintptr_t)tnSystemTDF::Exit::m_TDFDescriptor;
    with_descriptor.m_Message.m_DataSize = sizeof(tnSystemTDF::Exit);

    TestMessage with_table;
    ASSERT_EQ("", RunLua("payload = { a = 1, b = 'x' }"));
    // The serialized form has no descriptor, only a size, and SerializeTable returns that size.
    // The table is popped once it has been written.
    lua_getglobal(L, "payload");
    with_table.m_Message.m_DataSize = tnScript::SerializeTable(L, (char*)with_table.m_Message.m_Data, sizeof(with_table.m_Payload), -1);
    lua_pop(L, 1);

    // With neither descriptor nor data, the script still receives a table, just an empty one, so
    // it can index the message without a check.
    TestMessage empty;

    struct Case { const char* m_Name; TestMessage* m_Message; const char* m_Record; };
    const Case cases[] =
    {
        { "descriptor", &with_descriptor, "on_message true {code=7} true" },
        { "table image", &with_table, "on_message true {a=1,b=x} true" },
        { "empty", &empty, "on_message true {} true" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        g_Records.clear();
        EXPECT_EQ(RESULT_OK, DispatchMessage(m_Scene, &c.m_Message->m_Message));
        EXPECT_EQ(std::vector<std::string>({ c.m_Record }), g_Records);
    }
}

TEST_F(GuiScriptTest, AMalformedPayloadIsAScriptError)
{
    Load("dispatch.gui_script");
    TestMessage message;
    // A size without a descriptor sends the bytes through the table reader, which can't read this
    // pattern. The error has to come back as a result, with on_message not called and the stack
    // empty.
    message.m_Message.m_DataSize = 16;
    memset(message.m_Message.m_Data, 0xab, 16);
    EXPECT_EQ(RESULT_SCRIPT_ERROR, DispatchMessage(m_Scene, &message.m_Message));
    EXPECT_TRUE(g_Records.empty());
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(GuiScriptTest, AReplyRunsOnceInsteadOfOnMessage)
{
    Load("dispatch.gui_script");
    const int ref = ReplyReference("local self, id, message = ... record('reply ' .. describe(message))");
    TestMessage message;
    // The reference is stored with 2 added, so that zero can mean no reply: LUA_NOREF is -2 and
    // becomes 0, while a reference of 1 becomes 3.
    message.m_Message.m_UserData2 = (uint64_t)ref + 2;

    // The reply takes the place of on_message, so the only line recorded is its own.
    EXPECT_EQ(RESULT_OK, DispatchMessage(m_Scene, &message.m_Message));
    EXPECT_EQ(std::vector<std::string>({ "reply {}" }), g_Records);

    LogCapture log;
    // The first call used up the reference. A second message with the same one warns and still
    // answers RESULT_OK, without falling back to on_message.
    EXPECT_EQ(RESULT_OK, DispatchMessage(m_Scene, &message.m_Message));
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Failed to call message response callback function, has it been deleted?"));
    EXPECT_EQ(std::vector<std::string>({ "reply {}" }), g_Records);
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(GuiScriptTest, TheActionTableCarriesEachKeyUnderItsFlag)
{
    Load("dispatch.gui_script");
    // Every group of values is filled in, so a key that shows up without its flag is caught. The
    // fractions are exact in binary and print without rounding.
    InputAction base;
    memset(&base, 0, sizeof(base));
    base.m_Value = 0.5f;
    base.m_X = 1; base.m_Y = 2; base.m_DX = 3; base.m_DY = 4;
    base.m_ScreenX = 5; base.m_ScreenY = 6; base.m_ScreenDX = 7; base.m_ScreenDY = 8;
    base.m_AccX = 0.25f; base.m_AccY = 0.5f; base.m_AccZ = 0.75f;
    base.m_GamepadIndex = 3;
    // The text is copied without its terminator, as m_TextCount gives the length.
    memcpy(base.m_Text, "pad", 3);
    base.m_TextCount = 3;

    // A null m_Record marks the case that is checked by length instead of by content.
    struct Case { const char* m_Name; uint64_t m_Id; uint16_t m_Flags; uint32_t m_TextCount; const char* m_Record; };
    const Case cases[] =
    {
        { "nothing", 0, 0, 3, "on_input false {}" },
        { "an id", 1, 0, 3, "on_input true {pressed=false,released=false,repeated=false,value=0.5}" },
        { "pressed and repeated", 1, INPUT_ACTION_PRESSED | INPUT_ACTION_REPEATED, 3,
          "on_input true {pressed=true,released=false,repeated=true,value=0.5}" },
        { "released without an id", 0, INPUT_ACTION_RELEASED, 3, "on_input false {}" },
        { "gamepad index", 0, INPUT_ACTION_GAMEPAD_INDEX, 3, "on_input false {gamepad=3}" },
        { "gamepad name", 0, INPUT_ACTION_GAMEPAD_NAME, 3, "on_input false {gamepad_name=pad}" },
        { "position", 0, INPUT_ACTION_POSITION, 3, "on_input false {dx=3,dy=4,screen_dx=7,screen_dy=8,screen_x=5,screen_y=6,x=1,y=2}" },
        { "acceleration", 0, INPUT_ACTION_ACCELERATION, 3, "on_input false {acc_x=0.25,acc_y=0.5,acc_z=0.75}" },
        { "text", 0, INPUT_ACTION_TEXT, 3, "on_input false {text=pad}" },
        { "empty text", 0, INPUT_ACTION_TEXT, 0, "on_input false {text=}" },
        { "text length past the buffer", 0, INPUT_ACTION_TEXT, 100000, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        g_Records.clear();
        InputAction action = base;
        // m_Id only says whether there is an id: 1 becomes the hash of "action" and 0 stays empty.
        // The button states and the value reach the script only with an id, so the released flag
        // alone gives an empty table.
        action.m_ActionId = c.m_Id ? tnHashString64("action") : 0;
        action.m_Flags = c.m_Flags;
        action.m_TextCount = c.m_TextCount;
        bool consumed;
        EXPECT_EQ(RESULT_OK, DispatchInput(m_Scene, &action, 1, &consumed));
        ASSERT_EQ(1u, g_Records.size());
        if (c.m_Record)
        {
            EXPECT_EQ(c.m_Record, g_Records[0]);
        }
        else
        {
            // The count of 100000 is cut to MAX_ACTION_TEXT. The record is then the 22 characters
            // around the text plus that many bytes, most of them zeros after "pad", which is why
            // Record keeps the full length.
            EXPECT_EQ(std::string("on_input false {text=}").size() + MAX_ACTION_TEXT, g_Records[0].size());
        }
    }
}

TEST_F(GuiScriptTest, TouchesArriveWithTheirPhases)
{
    Load("dispatch.gui_script");
    InputAction action;
    memset(&action, 0, sizeof(action));
    // Phase 0 arrives as pressed, 3 and 4 both as released, and 1 as neither.
    const int32_t phases[] = { 0, 1, 3, 4 };
    action.m_TouchCount = 4;
    for (int i = 0; i < 4; ++i)
    {
        Touch& t = action.m_Touch[i];
        // Ids start at 1 like the Lua indices, and x is ten times the C index: the third touch has
        // id 3, phase 3 and x 20.
        t.m_Id = i + 1;
        t.m_Phase = phases[i];
        t.m_TapCount = 1;
        t.m_X = 10 * i; t.m_Y = 1; t.m_ScreenX = 2; t.m_ScreenY = 3; t.m_DX = 4; t.m_DY = 5; t.m_ScreenDX = 6; t.m_ScreenDY = 7;
    }
    bool consumed;
    EXPECT_EQ(RESULT_OK, DispatchInput(m_Scene, &action, 1, &consumed));
    ASSERT_EQ(1u, g_Records.size());
    // The keys are written in sorted order because describe sorts them, so the text can be
    // compared as a whole.
    auto touch = [](int id, bool pressed, bool released, int x) {
        return "{dx=4,dy=5,id=" + std::to_string(id) + ",pressed=" + (pressed ? "true" : "false") + ",released=" +
               (released ? "true" : "false") + ",screen_dx=6,screen_dy=7,screen_x=2,screen_y=3,tap_count=1,x=" + std::to_string(x) + ",y=1}";
    };
    // The action has neither id nor flags, so the touch count alone is enough to bring the touch
    // list into the table.
    EXPECT_EQ("on_input false {touch={1=" + touch(1, true, false, 0) + ",2=" + touch(2, false, false, 10) + ",3=" +
              touch(3, false, true, 20) + ",4=" + touch(4, false, true, 30) + "}}",
              g_Records[0]);
}
