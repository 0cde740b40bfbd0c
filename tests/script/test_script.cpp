// Script contexts, protected calls, print/pprint, references, instances,
// callbacks, worlds, hooks and stack checks, seen from native code.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "script/support/script_test_fixture.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/tlib.h"

namespace
{
    // Filled by CaptureLog and shared by every test in this binary's process, one entry per logged
    // line. Tests that check the number of entries clear it just before the step they measure, so
    // an extra message counts as a failure too.
    std::vector<std::string> g_Log;

    // Copies the text into a std::string, so nothing depends on how long the logger keeps its line
    // buffer. The context argument is unused because the log is a global.
    void CaptureLog(void*, const char* line)
    {
        g_Log.push_back(line);
    }

    // Matches inside one entry at a time, so a text may span newlines within a single log call but
    // is not found when it is split over two calls.
    bool LogContains(const char* text)
    {
        for (const std::string& line : g_Log)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A module registered like the engine's own: records what InitContext and
    // DestroyContext do with it.
    std::vector<std::string> g_ModuleEvents;

    // The global math stands for the standard libraries here: if it is not a table yet, the
    // recorded name changes and RegisteredModuleLifecycle fails on the comparison. The value is
    // popped so that opening leaves the stack as it was.
    void TestModuleOpen(lua_State* L)
    {
        lua_getglobal(L, "math");
        g_ModuleEvents.push_back(lua_istable(L, -1) ? "open" : "open-without-libs");
        lua_pop(L, 1);
    }

    // Same trick as in TestModuleOpen, with print as the witness: the event is plain "init" only
    // if print already exists when the module's init hook runs.
    void TestModuleInitContext(tnScript::Context* context)
    {
        lua_State* L = tnScript::GetContextLuaState(context);
        lua_getglobal(L, "print");
        g_ModuleEvents.push_back(lua_isfunction(L, -1) ? "init" : "init-without-print");
        lua_pop(L, 1);
    }

    // Records whether the context still hands out its Lua state at this point, which a module
    // needs if it has to release anything in Lua while being destroyed.
    void TestModuleDestroy(tnScript::Context* context)
    {
        g_ModuleEvents.push_back(tnScript::GetContextLuaState(context) ? "destroy" : "destroy-without-state");
    }

    // Only the first slot, the init hook, is filled; the slot order can be read off HOOKS_A
    // further down. A zero slot means the module has nothing to run at that stage.
    const tnScript::ContextHooks TEST_MODULE_HOOKS = { TestModuleInitContext, 0, 0, 0, 0, 0, 0, 0 };

    // Registration is global, so the module takes part in the fixture's own context as well as in
    // those a test creates. That is why the lifecycle test has to empty g_ModuleEvents before it
    // starts.
    TN_SCRIPT_MODULE(TestModule, "test", tnScript::MODULE_ORDER_TIMER + 1, TestModuleOpen, &TEST_MODULE_HOOKS, TestModuleDestroy);
}

// Gives each test a fresh initialised context and its Lua state, with logging redirected into
// g_Log. A test must leave the Lua stack empty, and its reference counts start from the one
// reference the context itself holds.
class ScriptTest : public ::testing::Test
{
protected:
    // The order matters: the log callback is in place before the context is created, so startup
    // messages are caught, and the reference count is reset before it, so that the context's own
    // reference is the only one counted.
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        tnHashEnableReverseHash(true);
        g_Log.clear();
        tnLog::SetCallback(CaptureLog, 0);
        tnScript::ResetLuaRefCount();
        m_Context = tnScript::CreateContext(0, 0, false);
        ASSERT_NE((tnScript::Context*)0, m_Context);
        tnScript::InitContext(m_Context);
        L = tnScript::GetContextLuaState(m_Context);
        // Drops whatever startup logged. Tests can then expect exact entry counts without knowing
        // what creation and initialisation print.
        g_Log.clear();
    }

    void TearDown() override
    {
        // The log goes to g_Log rather than to the console, so on a failure it is printed here;
        // otherwise the Lua error behind a failed Run would stay invisible.
        if (HasFailure())
        {
            for (const std::string& line : g_Log)
                fprintf(stderr, "log: %s", line.c_str());
        }
        // Catches any test or helper that leaves values behind. It has to come before the context
        // is destroyed, because L belongs to the context.
        EXPECT_EQ(0, lua_gettop(L));
        tnScript::ShutdownContext(m_Context);
        tnScript::DestroyContext(m_Context);
        // Removed last, so messages from shutdown and destruction still reach CaptureLog.
        tnLog::SetCallback(0, 0);
    }

    // Returns 0 on success and a nonzero status on a failed run. Error positions in the expected
    // texts have the form test:LINE:, where lines are counted within the given code string,
    // starting at 1.
    int Run(const char* code) { return scripttest::ProtectedRun(L, code); }

    // The cast to a signed type lets a count that was lowered too often show up as -1 instead of a
    // huge positive number; CountedReferences relies on that.
    int32_t RefCount()
    {
        return (int32_t)tnScript::GetLuaRefCount();
    }

    tnScript::Context* m_Context;
    lua_State* L;
};

TEST_F(ScriptTest, PrintJoinsWithTabs)
{
    struct Case { const char* code; const char* line; };
    // The second case pins down that a print without arguments still logs one entry, made of the
    // prefix and the newline alone.
    const Case cases[] = {
        { "print(1, nil, 'x')", "DEBUG:SCRIPT: 1\tnil\tx\n" },
        { "print()", "DEBUG:SCRIPT: \n" },
        { "print(true, 1.5, 'a b')", "DEBUG:SCRIPT: true\t1.5\ta b\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Without this the size check below would count the entries of earlier cases as well.
        g_Log.clear();
        ASSERT_EQ(0, Run(c.code));
        ASSERT_EQ(1u, g_Log.size());
        EXPECT_EQ(c.line, g_Log[0]);
    }
}

TEST_F(ScriptTest, PrintCutsLongOutput)
{
    // The full text would be 3000 + 1 + 3000 = 6001 characters. With 3967 characters of room, at
    // most 3967 - 3001 = 966 of the b's can get through, so a run of 1000 of them must not be
    // found.
    ASSERT_EQ(0, Run("print(string.rep('a', 3000), string.rep('b', 3000))"));
    ASSERT_EQ(1u, g_Log.size());
    // The print buffer holds 3967 characters; the log line cuts it again.
    EXPECT_EQ(std::string::npos, g_Log[0].find(std::string(1000, 'b')));
    // Guards the other side: the cut must fall after the tab, with the tail of the first argument
    // and the start of the second still in the line. The prefix before the text does not disturb
    // this, since only a run inside it is searched for.
    EXPECT_NE(std::string::npos, g_Log[0].find(std::string(2900, 'a') + "\tbbbb"));
}

// Formats the address with %p, the form the expected pprint texts are built from. A global that is
// not set yields the null pointer's text, which does no harm as long as the case contains no mark
// for it.
static std::string PointerText(lua_State* L, const char* global)
{
    lua_getglobal(L, global);
    char text[32];
    snprintf(text, sizeof(text), "%p", lua_topointer(L, -1));
    lua_pop(L, 1);
    return text;
}

TEST_F(ScriptTest, PPrintTables)
{
    // The cases separate recursion from sharing: a table that contains itself is cut to { ... },
    // while the same table listed twice is written out both times. An empty table puts its address
    // after the braces, a filled one after the opening brace.
    struct Case { const char* code; const char* expected; };
    // '@' stands for the address of the global t, '&' for the global u.
    const Case cases[] = {
        { "t = {a = 1} pprint(t)", "\n{ --[[@]]\n  a = 1\n}" },
        { "t = {} pprint(t)", "\n{ } --[[@]]" },
        { "t = {10, 'x'} pprint(t)", "\n{ --[[@]]\n  1 = 10,\n  2 = \"x\"\n}" },
        { "t = {} t.me = t pprint(t)", "\n{ --[[@]]\n  me = { ... } --[[@]]\n}" },
        { "u = {} t = {u, u} pprint(t)", "\n{ --[[@]]\n  1 = { } --[[&]],\n  2 = { } --[[&]]\n}" },
        { "t = {} u = {k = t} pprint(u)", "\n{ --[[&]]\n  k = { } --[[@]]\n}" },
        { "t = {} pprint(1, 'a', t)", "1,\na,\n{ } --[[@]]" },
        { "t = {} pprint(t, 2)", "\n{ } --[[@]],\n2" },
    };
    // The addresses exist only after the code has run, so the expected text is completed inside
    // the loop. Globals survive from one case to the next, but each case sets the ones whose marks
    // it uses.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        g_Log.clear();
        ASSERT_EQ(0, Run(c.code));
        std::string expected = std::string("DEBUG:SCRIPT: ") + c.expected + "\n";
        std::string t = PointerText(L, "t");
        std::string u = PointerText(L, "u");
        // Each pass replaces one mark, and the address text contains neither mark, so the loop
        // runs out of matches and ends. The search starts at the front again every time, which
        // handles a mark that occurs twice, as & does in the fifth case.
        for (size_t at; (at = expected.find('@')) != std::string::npos;)
            expected.replace(at, 1, t);
        for (size_t at; (at = expected.find('&')) != std::string::npos;)
            expected.replace(at, 1, u);
        ASSERT_EQ(1u, g_Log.size());
        EXPECT_EQ(expected, g_Log[0]);
    }
}

// Checks the text around the addresses instead of resolving them, since the inner table has no
// global name. The depth shows in the blanks: 2 before k, 4 before the inner entry, 2 before the
// inner closing brace and none before the outer one.
TEST_F(ScriptTest, PPrintNestsTwoBlanksPerLevel)
{
    ASSERT_EQ(0, Run("t = {k = {1}} pprint(t)"));
    ASSERT_EQ(1u, g_Log.size());
    EXPECT_NE(std::string::npos, g_Log[0].find("\n  k = { --[["));
    EXPECT_NE(std::string::npos, g_Log[0].find("\n    1 = 1\n  }\n}\n"));
}

TEST_F(ScriptTest, PPrintBoundsDeepNesting)
{
    // Builds 100000 tables, each wrapped in the next, far beyond what recursive printing could
    // follow on a native stack. The limit has to surface as an ordinary Lua error that pcall can
    // catch, with a string as its value.
    ASSERT_EQ(0, Run("local t = {} for i = 1, 100000 do t = {t} end\n"
                     "local ok, err = pcall(pprint, t)\n"
                     "assert(not ok and err:find('too many nested tables'), err)"));
}

// Pins the generator to fixed numbers, so a change that would alter the random sequences of
// scripts is noticed.
TEST_F(ScriptTest, RandomSequenceFromSeed)
{
    // Starting from 0, one step leaves just the constant 2531011 in the seed. The returned 38
    // equals that seed shifted right by 16 bits, as 38 * 65536 = 2490368 and the rest is smaller
    // than 65536.
    uint32_t seed = 0;
    EXPECT_EQ(38u, tnScript::RandomNext(&seed));
    EXPECT_EQ(2531011u, seed);

    // The Lua generator follows the same steps from seed 0.
    ASSERT_EQ(0, Run("r1 = math.random() r2 = math.random(10) r3 = math.random(3, 7)"));
    seed = 0;
    // Dividing by 32768 maps a draw into 0 up to but not including 1. Scaled by 10 and raised by 1
    // it covers 1 to 10; scaled by 5 and raised by 3 it covers 3 to 7, both ends included.
    double r1 = tnScript::RandomNext(&seed) / 32768.0;
    double r2 = floor(tnScript::RandomNext(&seed) / 32768.0 * 10) + 1;
    double r3 = floor(tnScript::RandomNext(&seed) / 32768.0 * 5) + 3;
    lua_getglobal(L, "r1");
    lua_getglobal(L, "r2");
    lua_getglobal(L, "r3");
    // Exact comparison of doubles is fine here: dividing a small integer by a power of two loses
    // nothing, and the remaining steps are expected to match those on the Lua side. The globals
    // were pushed in order, so r1 lies deepest at -3.
    EXPECT_EQ(r1, lua_tonumber(L, -3));
    EXPECT_EQ(r2, lua_tonumber(L, -2));
    EXPECT_EQ(r3, lua_tonumber(L, -1));
    lua_pop(L, 3);
}

TEST_F(ScriptTest, FailedCallLogsTracebackAndBalancesStack)
{
    const char* code =
        "local function inner() error('boom') end\n"
        "function outer(a, b) inner() end\n";
    ASSERT_EQ(0, Run(code));

    // The 7 is a marker below the call. After the failure it must be the only value left:
    // function, both arguments and message handler are gone, and no nil is pushed for the one
    // result that was asked for.
    lua_pushinteger(L, 7);
    lua_getglobal(L, "outer");
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    EXPECT_NE(0, tnScript::ProtectedCall(L, 2, 1));
    ASSERT_EQ(1, lua_gettop(L));
    EXPECT_EQ(7, lua_tointeger(L, 1));
    lua_pop(L, 1);

    ASSERT_EQ(1u, g_Log.size());
    // The message comes first, then the traceback from the innermost level outwards. C functions
    // have no current line, which Lua reports as -1, so error appears as [C]:-1.
    const std::string& line = g_Log[0];
    EXPECT_EQ(0u, line.find("ERROR:SCRIPT: test:1: boom\nstack traceback:\n"));
    EXPECT_NE(std::string::npos, line.find("  [C]:-1: in function error\n"));
    EXPECT_NE(std::string::npos, line.find("  test:1: in function inner\n"));
    // Called from native code, outer has no name.
    EXPECT_NE(std::string::npos, line.find("  test:2: in function <test:2>\n"));
}

TEST_F(ScriptTest, SuccessfulCallKeepsResults)
{
    ASSERT_EQ(0, Run("function two() return 1, 2 end"));
    lua_getglobal(L, "two");
    // With LUA_MULTRET the number of results is open, so the height of exactly 2 also proves that
    // no message handler is left underneath them.
    ASSERT_EQ(0, tnScript::ProtectedCall(L, 0, LUA_MULTRET));
    ASSERT_EQ(2, lua_gettop(L));
    EXPECT_EQ(2, lua_tointeger(L, -1));
    lua_pop(L, 2);
    EXPECT_TRUE(g_Log.empty());
}

TEST_F(ScriptTest, LongTracebackHasGap)
{
    // The inner call is not returned, so it is not a tail call and every level keeps its own
    // frame. Called with 30, deep is entered 31 times, for n from 30 down to 0, and error adds one
    // more level: well over the 21 levels the traceback shows.
    ASSERT_EQ(0, Run("function deep(n) if n == 0 then error('deep') end deep(n - 1) end"));
    lua_getglobal(L, "deep");
    lua_pushinteger(L, 30);
    EXPECT_NE(0, tnScript::ProtectedCall(L, 1, 0));
    ASSERT_EQ(1u, g_Log.size());
    const std::string& line = g_Log[0];
    size_t start = line.find("stack traceback:\n");
    ASSERT_NE(std::string::npos, start);
    std::string traceback = line.substr(start + strlen("stack traceback:\n"));
    size_t gap = traceback.find("\n\t...");
    ASSERT_NE(std::string::npos, gap);
    int first = 0;
    // Each newline before the gap ends one level. The newline that opens the gap mark sits exactly
    // at gap and is left out by the comparison, which also ends the loop when nothing more is
    // found, as npos is the largest value.
    for (size_t at = 0; (at = traceback.find("\n", at)) < gap; ++at)
        ++first;
    int last = 0;
    // After the gap the levels are counted by their text instead. The outermost one, called from
    // native code without a name, also contains ": in function" and so is included.
    for (size_t at = gap; (at = traceback.find(": in function", at)) != std::string::npos; ++at)
        ++last;
    // Levels 1 to 11 before the gap, the last 10 after it.
    EXPECT_EQ(11, first);
    EXPECT_EQ(10, last);
}

TEST_F(ScriptTest, ErrorHandlerReceivesErrorAndTraceback)
{
    // The handler stores its arguments in the global seen, which outlives the failing run, so the
    // next chunk can inspect them. Message and traceback arrive as separate values, unlike in the
    // log, where they form one entry.
    ASSERT_EQ(0, Run("debug.__error_handler = function(source, err, tb) seen = {source, err, tb} end"));
    EXPECT_NE(0, Run("error('bad')"));
    ASSERT_EQ(0, Run("assert(seen[1] == 'lua')\n"
                     "assert(seen[2] == 'test:1: bad', seen[2])\n"
                     "assert(seen[3]:find('^stack traceback:\\n'), seen[3])"));
}

TEST_F(ScriptTest, ErrorHandlerFailures)
{
    // Whatever is wrong with the handler, the original error must still be logged with its
    // traceback, followed by one entry about the handler itself. Hence exactly 2 entries per case.
    struct Case { const char* handler; const char* logged; };
    const Case cases[] = {
        { "debug.__error_handler = 5", "Registered error handler is not a function" },
        { "debug.__error_handler = function() error('again') end", "ERROR:SCRIPT: In error handler: test:1: again" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.handler);
        ASSERT_EQ(0, Run(c.handler));
        // Cleared after the handler is installed and before the error is raised, so only the
        // failing run is counted. The second case simply overwrites the handler of the first.
        g_Log.clear();
        EXPECT_NE(0, Run("error('first')"));
        EXPECT_TRUE(LogContains("test:1: first\nstack traceback:"));
        EXPECT_TRUE(LogContains(c.logged));
        EXPECT_EQ(2u, g_Log.size());
    }
}

namespace
{
    // Refuses every growing allocation while m_Fail is set.
    struct FailingAllocator
    {
        // The state's own allocator and its user data. Requests that are let through go to them,
        // and the test puts the pair back when it is done.
        lua_Alloc m_Alloc;
        void*     m_UserData;
        bool      m_Fail;
    };

    // Only growth is refused: with m_Fail set, a request from 16 to 32 bytes returns null, while
    // 32 to 16 and a release to 0 are passed on. Lua counts on shrinking to succeed, and it must
    // be able to free memory while it unwinds the error.
    void* FailingAllocate(void* user_data, void* ptr, size_t old_size, size_t new_size)
    {
        FailingAllocator* allocator = (FailingAllocator*)user_data;
        if (allocator->m_Fail && new_size > old_size)
            return 0;
        return allocator->m_Alloc(allocator->m_UserData, ptr, old_size, new_size);
    }
}

TEST_F(ScriptTest, MemoryErrorIsLoggedAndPopped)
{
    // A call first, so the handler and the stack room exist before memory runs out.
    ASSERT_EQ(0, Run("return"));
    const char code[] = "local t = {} for i = 1, 100000 do t[i] = tostring(i) .. 'x' end";
    // Compiling needs memory as well, so the chunk is loaded while the normal allocator is still
    // active. The length leaves out the terminating zero that sizeof counts for the array.
    ASSERT_EQ(0, luaL_loadbuffer(L, code, sizeof(code) - 1, "=test"));
    FailingAllocator allocator;
    // The call returns the function and writes its user data through the pointer; both are needed
    // to forward requests and to restore the state later.
    allocator.m_Alloc = lua_getallocf(L, &allocator.m_UserData);
    allocator.m_Fail = true;
    lua_setallocf(L, FailingAllocate, &allocator);
    int status = tnScript::ProtectedCall(L, 0, 0);
    allocator.m_Fail = false;
    // Must happen before the test returns, including its teardown: allocator lives on this stack
    // frame, and closing the state would otherwise go through a dangling pointer.
    lua_setallocf(L, allocator.m_Alloc, allocator.m_UserData);

    // A memory error reaches the caller as its own status, and its log entry is the bare message
    // without a traceback. The chunk is popped like after any other failure.
    EXPECT_EQ(LUA_ERRMEM, status);
    EXPECT_EQ(0, lua_gettop(L));
    ASSERT_EQ(1u, g_Log.size());
    EXPECT_EQ("ERROR:SCRIPT: Lua memory allocation error.\n", g_Log[0]);
    // The state goes on working once memory is there again.
    EXPECT_EQ(0, Run("local t = {} t[1] = tostring(1) .. 'x'"));
}

TEST_F(ScriptTest, NonTextErrorValues)
{
    struct Case { const char* code; const char* logged; };
    // Tables and booleans have no text form, so only their type is named, and a metatable whose
    // __index raises must not cause a second error. Numbers count as text: error(42) gets the
    // position in front, while level 0 in error(42, 0) leaves it out. The endless recursion shows
    // that a stack overflow can still be reported.
    const Case cases[] = {
        { "error({})", "ERROR:SCRIPT: (error object is a table value)\n" },
        { "error(true)", "ERROR:SCRIPT: (error object is a boolean value)\n" },
        { "error(setmetatable({}, {__index = function() error('x') end}))", "ERROR:SCRIPT: (error object is a table value)\n" },
        { "error(42)", "ERROR:SCRIPT: test:1: 42\nstack traceback:\n" },
        { "error(42, 0)", "ERROR:SCRIPT: 42\nstack traceback:\n" },
        { "local function r() return 1 + r() end r()", "ERROR:SCRIPT: test:1: stack overflow\nstack traceback:\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        g_Log.clear();
        EXPECT_NE(0, Run(c.code));
        ASSERT_EQ(1u, g_Log.size());
        // Position 0 makes this a test for the start of the entry; the traceback lines that follow
        // some messages are not compared.
        EXPECT_EQ(0u, g_Log[0].find(c.logged));
    }
}

TEST_F(ScriptTest, FormatStackFrameLines)
{
    struct Case { const char* namewhat; const char* name; const char* what; const char* expected; };
    // The cases cover the choice of the line's ending: a known name wins, a main chunk is called
    // that, C and tail levels get a question mark, and another Lua function is identified by the
    // line it starts on. Thus 12 is the current line in all of them, and 10 appears only in the
    // last.
    const Case cases[] = {
        { "global", "update", "Lua", "  main/a.script:12: in function update\n" },
        { "", 0, "main", "  main/a.script:12: in main chunk\n" },
        { "", 0, "C", "  main/a.script:12: ?\n" },
        { "", 0, "tail", "  main/a.script:12: ?\n" },
        { "", 0, "Lua", "  main/a.script:12: in function <main/a.script:10>\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        lua_Debug ar;
        // Clears the fields that are not set below, so that the result depends on the listed
        // values only.
        memset(&ar, 0, sizeof(ar));
        ar.namewhat = c.namewhat;
        ar.name = c.name;
        ar.what = c.what;
        ar.currentline = 12;
        ar.linedefined = 10;
        strcpy(ar.short_src, "main/a.script");
        char buffer[128];
        EXPECT_EQ(strlen(c.expected), tnScript::FormatStackFrame(&ar, buffer, sizeof(buffer)));
        EXPECT_STREQ(c.expected, buffer);
        // A buffer as long as the text has no room for the terminating zero. The function then
        // reports 0 rather than a shortened line, so the smallest sufficient size is strlen plus
        // 1.
        EXPECT_EQ(0u, tnScript::FormatStackFrame(&ar, buffer, (uint32_t)strlen(c.expected)));
    }
}

TEST_F(ScriptTest, ContextGlobalsAndValues)
{
    EXPECT_EQ(m_Context, tnScript::GetScriptContext(L));
    EXPECT_EQ(L, tnScript::GetMainLuaThread(L));
    // A coroutine has its own lua_State, yet must lead to the same context and the same main
    // thread. Otherwise native functions called from inside a coroutine could not find their
    // context.
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(m_Context, tnScript::GetScriptContext(thread));
    EXPECT_EQ(L, tnScript::GetMainLuaThread(thread));
    lua_pop(L, 1);
    EXPECT_EQ((lua_State*)0, tnScript::GetContextLuaState(0));
    EXPECT_EQ((tnConfigFile::Config*)0, tnScript::GetConfigFile(0));

    // Setting takes key and value off the stack, as the height of 0 shows. Getting takes the key
    // and leaves the value in its place, so one pop is enough afterwards.
    lua_pushstring(L, "key");
    lua_pushinteger(L, 42);
    tnScript::SetContextValue(m_Context);
    EXPECT_EQ(0, lua_gettop(L));
    lua_pushstring(L, "key");
    tnScript::GetContextValue(m_Context);
    EXPECT_EQ(42, lua_tointeger(L, -1));
    lua_pop(L, 1);

    // Only the context table is referenced by a context without extensions.
    EXPECT_EQ(1, RefCount());
    EXPECT_GT(tnScript::GetLuaMemoryKB(L), 0);
}

TEST_F(ScriptTest, ShutdownReleasesContextTable)
{
    lua_State* L2;
    tnScript::Context* context = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(context);
    L2 = tnScript::GetContextLuaState(context);
    // The counter is shared by all contexts: one reference from the fixture's context and one from
    // this one.
    EXPECT_EQ(2, RefCount());
    tnScript::ShutdownContext(context);
    EXPECT_EQ(1, RefCount());
    // Between shutdown and destruction the Lua state is still usable, but the context table is
    // gone, so a lookup gives nil and still keeps the stack balanced.
    lua_pushstring(L2, "key");
    tnScript::GetContextValue(context);
    EXPECT_TRUE(lua_isnil(L2, -1));
    lua_pop(L2, 1);
    tnScript::DestroyContext(context);
    // Destroying a null context is accepted, so callers need no check of their own.
    tnScript::DestroyContext(0);
}

TEST_F(ScriptTest, RegisteredModuleLifecycle)
{
    // The fixture's context has already been through creation and initialisation and recorded its
    // events, which would otherwise stand in front of the expected ones.
    g_ModuleEvents.clear();
    tnScript::Context* context = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(context);
    tnScript::ShutdownContext(context);
    tnScript::DestroyContext(context);
    const std::vector<std::string> expected = { "open", "init", "destroy" };
    EXPECT_EQ(expected, g_ModuleEvents);
}

TEST_F(ScriptTest, CountedReferences)
{
    lua_newtable(L);
    // Takes the table off the stack and counts the new reference, from 1 to 2.
    int ref = tnScript::Ref(L, LUA_REGISTRYINDEX);
    EXPECT_EQ(2, RefCount());
    // LUA_NOREF stands for no reference at all, so releasing it must neither lower the count nor
    // log anything.
    tnScript::Unref(L, LUA_REGISTRYINDEX, LUA_NOREF);
    EXPECT_EQ(2, RefCount());
    tnScript::Unref(L, LUA_REGISTRYINDEX, ref);
    EXPECT_EQ(1, RefCount());
    EXPECT_TRUE(g_Log.empty());

    // Resets only the number; the context's reference still exists in the registry. From 0 the Ref
    // raises the count to 1, the first Unref brings it back to 0 and the second one to -1, which
    // is what triggers the error message.
    tnScript::ResetLuaRefCount();
    EXPECT_EQ(0, RefCount());
    lua_newtable(L);
    ref = tnScript::Ref(L, LUA_REGISTRYINDEX);
    tnScript::Unref(L, LUA_REGISTRYINDEX, ref);
    tnScript::Unref(L, LUA_REGISTRYINDEX, ref);
    EXPECT_EQ(-1, RefCount());
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Unbalanced number of Lua refs - possibly double calls to tnScript::Unref"));
}

TEST_F(ScriptTest, SecondReleaseKeepsFreeListIntact)
{
    lua_newtable(L);
    int a = tnScript::Ref(L, LUA_REGISTRYINDEX);
    lua_newtable(L);
    int b = tnScript::Ref(L, LUA_REGISTRYINDEX);
    tnScript::Unref(L, LUA_REGISTRYINDEX, a);
    // Lua keeps released slots in a linked list, each slot holding the index of the next free one.
    // Releasing a slot that already heads the list would make it point to itself, and it would
    // then be handed out again and again.
    tnScript::Unref(L, LUA_REGISTRYINDEX, a);
    EXPECT_TRUE(LogContains("Lua reference"));

    // Had a been freed twice, both new references would share its slot.
    lua_pushstring(L, "first");
    int c = tnScript::Ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "second");
    int d = tnScript::Ref(L, LUA_REGISTRYINDEX);
    EXPECT_NE(c, d);
    // Reads the first new reference only after the second was made, so an overwritten slot would
    // show up as "second".
    lua_rawgeti(L, LUA_REGISTRYINDEX, c);
    EXPECT_STREQ("first", lua_tostring(L, -1));
    lua_pop(L, 1);
    tnScript::Unref(L, LUA_REGISTRYINDEX, b);
    tnScript::Unref(L, LUA_REGISTRYINDEX, c);
    tnScript::Unref(L, LUA_REGISTRYINDEX, d);
}

TEST_F(ScriptTest, ReleasedReferenceHoldingANumberIsStillReleasable)
{
    // A released slot holds a number from Lua's free list, so a live reference whose value happens
    // to be a number can look like a released one. Releasing these two must not be taken for a
    // double release, which would put a message in the log.
    lua_pushinteger(L, 0);
    int a = tnScript::Ref(L, LUA_REGISTRYINDEX);
    lua_pushinteger(L, 5);
    int b = tnScript::Ref(L, LUA_REGISTRYINDEX);
    g_Log.clear();
    tnScript::Unref(L, LUA_REGISTRYINDEX, b);
    tnScript::Unref(L, LUA_REGISTRYINDEX, a);
    EXPECT_TRUE(g_Log.empty());
}

// ---- Stack checks ----

static int PushesOneButPromisesNone(lua_State* L)
{
    // The promise is 0 but one value remains when the scope ends, which is what the assertion has
    // to catch.
    TN_LUA_STACK_CHECK(L, 0);
    lua_pushnil(L);
    return 1;
}

static int RaisesArgumentError(lua_State* L)
{
    // Called without arguments, index 1 is the first nil pushed here, so the number check fails.
    // At that moment the stack is two above the start although one was promised, and leaving by a
    // Lua error in this state must not trip the check.
    TN_LUA_STACK_CHECK(L, 1);
    lua_pushnil(L);
    lua_pushnil(L);
    luaL_checknumber(L, 1);
    lua_pop(L, 1);
    return 1;
}

static int RaisesWithCheck(lua_State* L)
{
    TN_LUA_STACK_CHECK(L, 1);
    // Raising is accepted here with nothing pushed although the scope promises 1: what counts is
    // the height at which the scope began, not the promised result. The message is built like
    // printf, giving "raised 5".
    return lua_stack_check.RaiseError("%s %u", "raised", 5u);
}

static int RaisesUnbalanced(lua_State* L)
{
    // The counterpart of RaisesWithCheck: one value is still on the stack when the error is
    // raised, so the assertion stops the process and the text is never seen by a script.
    TN_LUA_STACK_CHECK(L, 0);
    lua_pushnil(L);
    return lua_stack_check.RaiseError("never");
}

// A balanced function that catches an error raised through an unbalanced scope.
static int CatchesInnerError(lua_State* L)
{
    // The protected call leaves exactly one value, either a result or the error message. The
    // boolean goes on top and the value under it is removed, so the net growth is the promised 1
    // whether or not the inner call fails.
    TN_LUA_STACK_CHECK(L, 1);
    lua_pushcfunction(L, RaisesArgumentError);
    int status = lua_pcall(L, 0, 1, 0);
    lua_pushboolean(L, status != 0);
    lua_remove(L, -2);
    return 1;
}

static void UnbalancedHelper(lua_State* L)
{
    // A plain helper with a scope of its own: the imbalance is caught where it arises, though the
    // C function calling it has no check and would return the extra value as a normal result.
    TN_LUA_STACK_CHECK(L, 0);
    lua_pushnil(L);
}

static int CallsUnbalancedHelper(lua_State* L)
{
    UnbalancedHelper(L);
    return 1;
}

TEST_F(ScriptTest, StackCheckToleratesLuaErrors)
{
    lua_register(L, "raises_argument_error", RaisesArgumentError);
    lua_register(L, "raises_with_check", RaisesWithCheck);
    lua_register(L, "catches_inner_error", CatchesInnerError);
    ASSERT_EQ(0, Run("local ok, err = pcall(raises_argument_error)\n"
                     "assert(not ok and err:find('number expected'), err)\n"
                     "ok, err = pcall(function() raises_with_check() end)\n"
                     "assert(not ok and err == 'test:3: raised 5', err)\n"
                     "assert(catches_inner_error() == true)"));
}

TEST_F(ScriptTest, StackCheckBalancedPasses)
{
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushnil(L);
        // Verify takes the difference to the height at which the check was declared, and may be
        // called repeatedly on the way. Only the end of the scope is held to the promised 1.
        lua_stack_check.Verify(1);
        lua_pop(L, 1);
        lua_stack_check.Verify(0);
        lua_pushnil(L);
    }
    lua_pop(L, 1);
}

TEST_F(ScriptTest, StackCheckDeathUnbalancedCFunction)
{
    lua_register(L, "unbalanced", PushesOneButPromisesNone);
    // The failing code runs in a child process, so the test's own Lua stack is untouched and
    // TearDown still finds it empty. The text is matched against what the assertion writes before
    // the process ends.
    EXPECT_DEATH(Run("unbalanced()"), "expected == actual");
}

TEST_F(ScriptTest, StackCheckDeathUnbalancedHelper)
{
    lua_register(L, "calls_unbalanced_helper", CallsUnbalancedHelper);
    EXPECT_DEATH(Run("calls_unbalanced_helper()"), "expected == actual");
}

TEST_F(ScriptTest, StackCheckDeathRaiseWhenUnbalanced)
{
    lua_register(L, "raises_unbalanced", RaisesUnbalanced);
    // The pcall shows that this is not a Lua error: a failed assertion ends the process and cannot
    // be caught by a script.
    EXPECT_DEATH(Run("pcall(raises_unbalanced)"), "expected == actual");
}

TEST_F(ScriptTest, StackCheckDeathNativeScope)
{
    // The braces keep the whole scope inside the statement, so the check object is destroyed, and
    // does its test, within the child process.
    EXPECT_DEATH({
        TN_LUA_STACK_CHECK(L, 0);
        lua_pushnil(L);
    }, "expected == actual");
}

TEST_F(ScriptTest, StackCheckDeathPromisesTooMuch)
{
    // A difference of -1 promises to remove one value, but the stack is empty: -1 is not at least
    // -0, so the assertion already fails on construction.
    EXPECT_DEATH({ tnScript::LuaStackCheck check(L, -1, __FILE__, __LINE__); }, "m_Diff >= -m_Top");
}

// ---- Types ----

TEST_F(ScriptTest, RegisterLuaTypeSharesMethodTable)
{
    // Registered without methods and without metamethods. The returned value is the 32-bit hash of
    // the type's name, so native code can also compute it without having registered the type.
    uint32_t url = tnScript::RegisterLuaType(L, "test_shared", 0, 0);
    EXPECT_EQ(tnHashString32("test_shared"), url);
    EXPECT_EQ(0, lua_gettop(L));
    lua_newuserdata(L, 4);
    luaL_getmetatable(L, "test_shared");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "u");
    // What getmetatable hands to a script is the public table of methods, empty here because none
    // were given.
    ASSERT_EQ(0, Run("assert(type(test_shared) == 'table' and next(test_shared) == nil)\n"
                     "assert(getmetatable(u) == test_shared)"));
    lua_getglobal(L, "u");
    EXPECT_EQ(url, tnScript::GetLuaTypeHash(L, -1));
    EXPECT_NE((void*)0, tnScript::AsUserDataOfType(L, -1, url));
    lua_pop(L, 1);
}

static int CheckURL(lua_State* L)
{
    // With a null message the failure becomes Lua's usual argument error, which names the expected
    // type and what was passed instead.
    tnScript::CheckUserDataOfType(L, 1, tnHashString32("test_url"), 0);
    return 0;
}

static int CheckURLWithMessage(lua_State* L)
{
    // With a message given, that text alone becomes the error, with no position or type name
    // added, as the exact comparison in CheckUserDataOfType requires.
    tnScript::CheckUserDataOfType(L, 1, tnHashString32("test_url"), "not a test_url");
    return 0;
}

// A type is answered from what the metatable holds now: a tag set again, or a
// state closed and its memory reused by another state's types.
TEST_F(ScriptTest, TypeHashFollowsRetaggingAndClosedStates)
{
    const uint32_t first = tnScript::RegisterLuaType(L, "test_retag_first", 0, 0, 8);
    lua_newuserdata(L, 8);
    luaL_getmetatable(L, "test_retag_first");
    lua_setmetatable(L, -2);
    EXPECT_EQ(first, tnScript::GetLuaTypeHash(L, -1));
    luaL_getmetatable(L, "test_retag_first");
    // Changes the tag on a metatable already in use. The userdata made earlier shares that
    // metatable, so it has to report the new type at once; an answer remembered for this metatable
    // would be out of date.
    const uint32_t second = tnScript::SetLuaTypeTag(L, -1, "test_retag_second", 8);
    lua_pop(L, 1);
    EXPECT_EQ(second, tnScript::GetLuaTypeHash(L, -1));
    lua_pop(L, 1);

    const char* const names[] = { "test_closed_even", "test_closed_odd" };
    const uint32_t sizes[] = { 4, 12 };
    // Opening and closing states in turn makes it likely that a new metatable lands at the address
    // of an old one. The types alternate in name and size, so an answer left over from the
    // previous state would be wrong.
    for (int i = 0; i < 16; ++i)
    {
        lua_State* other = luaL_newstate();
        const uint32_t type_hash = tnScript::RegisterLuaType(other, names[i % 2], 0, 0, sizes[i % 2]);
        lua_newuserdata(other, sizes[i % 2]);
        luaL_getmetatable(other, names[i % 2]);
        lua_setmetatable(other, -2);
        EXPECT_EQ(type_hash, tnScript::GetLuaTypeHash(other, -1)) << i;
        // Asked twice on purpose, so that an answer taken from an earlier lookup is tested as well
        // as a first one.
        EXPECT_EQ(type_hash, tnScript::GetLuaTypeHash(other, -1)) << i;
        // Carries this round's metatable on a block of the other size, for example 12 bytes where
        // the type was registered with 4. The size does not match, so the value must have no type,
        // which is reported as 0.
        lua_newuserdata(other, sizes[(i + 1) % 2]);
        luaL_getmetatable(other, names[i % 2]);
        lua_setmetatable(other, -2);
        EXPECT_EQ(0u, tnScript::GetLuaTypeHash(other, -1)) << i;
        lua_close(other);
    }
}

TEST_F(ScriptTest, CheckUserDataOfType)
{
    uint32_t handle = tnScript::RegisterLuaType(L, "test_handle", 0, 0);
    tnScript::RegisterLuaType(L, "test_url", 0, 0);
    lua_newuserdata(L, 8);
    luaL_getmetatable(L, "test_handle");
    lua_setmetatable(L, -2);
    EXPECT_EQ(handle, tnScript::GetLuaTypeHash(L, -1));
    EXPECT_EQ((void*)0, tnScript::AsUserDataOfType(L, -1, tnHashString32("test_url")));
    lua_setglobal(L, "h");
    lua_pushinteger(L, 3);
    // 0 stands for no type and is also the answer for a plain number, so callers need not test for
    // userdata first.
    EXPECT_EQ(0u, tnScript::GetLuaTypeHash(L, -1));
    lua_pop(L, 1);

    lua_register(L, "check_url", CheckURL);
    lua_register(L, "check_url_message", CheckURLWithMessage);
    // The search is a plain one, as the last argument says; the parentheses and the question mark
    // in the text would otherwise act as pattern characters.
    ASSERT_EQ(0, Run("local ok, err = pcall(check_url, h)\n"
                     "assert(err:find(\"bad argument #1 to '?' (test_url expected, got userdata)\", 1, true), err)\n"
                     "ok, err = pcall(check_url_message, h)\n"
                     "assert(err == 'not a test_url', err)"));
}

TEST_F(ScriptTest, TypeErrorNamesTypeWithoutReverseHashing)
{
    // Turned off only during registration, so the hash cannot be turned back into a name later, as
    // the null result below confirms. The error text must therefore get the name from what
    // registration itself keeps.
    tnHashEnableReverseHash(false);
    uint32_t type_hash = tnScript::RegisterLuaType(L, "hidden_type_name", 0, 0);
    tnHashEnableReverseHash(true);
    EXPECT_EQ((const void*)0, tnHashReverse32(type_hash, 0));
    lua_pushinteger(L, (lua_Integer)type_hash);
    lua_setglobal(L, "type_hash");
    // A lambda without captures converts to a plain C function; its parameter L hides the
    // fixture's member. The type hash arrives as the second script argument because nothing can be
    // captured.
    lua_register(L, "check", [](lua_State* L) -> int {
        tnScript::CheckUserDataOfType(L, 1, (uint32_t)luaL_checkinteger(L, 2), 0);
        return 0;
    });
    ASSERT_EQ(0, Run("local ok, err = pcall(check, 1, type_hash)\n"
                     "assert(err:find('hidden_type_name expected, got number'), err)"));
}

// The hash type's metatable is open to scripts, and newproxy makes empty
// userdata with an open one: a type's tag written there must not let the value
// pass for that type, or the reader runs past the smaller block.
TEST_F(ScriptTest, ForgedTypeTagIsRefused)
{
    // The type is both the tag that gets forged and the name expected in the error; call is a
    // function that reads a value of that type from v.
    struct Case { const char* type; const char* call; };
    const Case cases[] = {
        { "matrix4", "vmath.matrix4(v)" },
        { "vector3", "vmath.vector3(v)" },
        { "vector4", "vmath.vector4(v)" },
        { "quat", "vmath.quat(v)" },
        { "url", "msg.url(v)" },
        { "url", "msg.post(v, 'ping')" },
    };
    lua_pushinteger(L, (lua_Integer)tnHashString32("hash"));
    lua_setglobal(L, "hash_tag");
    // The key under which the tag is stored is found by searching for its value, so the test does
    // not depend on how that key is chosen.
    ASSERT_EQ(0, Run("forged = hash('forged')\n"
                     "hash_mt = getmetatable(forged)\n"
                     "for k, v in pairs(hash_mt) do if v == hash_tag then tag_key = k end end\n"
                     "assert(tag_key)"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        lua_pushinteger(L, (lua_Integer)tnHashString32(c.type));
        lua_setglobal(L, "tag");
        // The script forges the tag in two ways: on the shared metatable of hashes, and on the
        // fresh metatable that newproxy(true) makes for its empty userdata. The shared one is
        // restored right after the call and before the assert, so a failing case does not spoil
        // the following ones.
        std::string code = std::string("local function call(v) return ") + c.call + " end\n"
            "local expected = 'bad argument #1 to \\'?\\' (" + c.type + " expected, got userdata)'\n"
            "hash_mt[tag_key] = tag\n"
            "local ok, err = pcall(call, forged)\n"
            "hash_mt[tag_key] = hash_tag\n"
            "assert(not ok and err == expected, err)\n"
            "local proxy = newproxy(true)\n"
            "getmetatable(proxy)[tag_key] = tag\n"
            "ok, err = pcall(call, proxy)\n"
            "assert(not ok and err == expected, err)\n";
        EXPECT_EQ(0, Run(code.c_str()));
    }
    // The hash values themselves still work.
    EXPECT_EQ(0, Run("assert(forged == hash('forged'))"));
}

// A type's own metatable moved onto a smaller userdata (through the debug
// library) is refused as well, also once a genuine value has been checked.
TEST_F(ScriptTest, RealMetatableOnOtherSizeIsRefused)
{
    // Here the metatable is the real one, taken from the genuine value with debug.getmetatable,
    // which ignores any __metatable protection. Only the size of the block tells the two values
    // apart.
    struct Case { const char* type; const char* make; const char* call; };
    const Case cases[] = {
        { "matrix4", "vmath.matrix4()", "vmath.matrix4(v)" },
        { "vector3", "vmath.vector3(1, 2, 3)", "vmath.vector3(v)" },
        { "vector4", "vmath.vector4(1, 2, 3, 4)", "vmath.vector4(v)" },
        { "quat", "vmath.quat()", "vmath.quat(v)" },
        { "url", "msg.url()", "msg.url(v)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        // The order proxy, genuine, proxy matters: the last round comes after the same metatable
        // has been accepted once, so an implementation that remembers this acceptance without the
        // size would let the proxy through.
        std::string code = std::string("local function call(v) return ") + c.call + " end\n"
            "local genuine = " + c.make + "\n"
            "local expected = 'bad argument #1 to \\'?\\' (" + c.type + " expected, got userdata)'\n"
            "local proxy = newproxy()\n"
            "debug.setmetatable(proxy, debug.getmetatable(genuine))\n"
            "for _, v in ipairs({ proxy, genuine, proxy }) do\n"
            "    local ok, err = pcall(call, v)\n"
            "    if rawequal(v, genuine) then assert(ok, err) else assert(not ok and err == expected, err) end\n"
            "end\n";
        EXPECT_EQ(0, Run(code.c_str()));
    }
}

// Each reader of a type whose blocks carry a tag takes its own type only, at
// every block position: a vector3, a vector4 and a quat have blocks of one
// size. A block made from C with a type's metatable but no tag still counts;
// a block the engine made keeps its type when its metatable is replaced.
TEST_F(ScriptTest, EachTaggedTypeReaderTakesItsOwnTypeOnly)
{
    typedef bool (*Reader)(lua_State* L, int index);
    // The order must match the enum below, because the loop compares a reader's index with the
    // type number.
    const Reader READERS[] = {
        [](lua_State* L, int index) { return tnScript::AsVector3(L, index) != 0; },
        [](lua_State* L, int index) { return tnScript::AsVector4(L, index) != 0; },
        [](lua_State* L, int index) { return tnScript::AsQuat(L, index) != 0; },
        [](lua_State* L, int index) { return tnScript::AsMatrix4(L, index) != 0; },
        [](lua_State* L, int index) { return tnScript::IsURLValue(L, index); },
    };
    // VECTOR3 is 0 and URL is 4, like the indices of the readers. NONE is 5, an index no reader
    // has, so for a hash every reader is expected to refuse.
    enum { VECTOR3, VECTOR4, QUAT, MATRIX4, URL, NONE };
    struct Case
    {
        const char* m_Expression;
        int         m_Type;
    };
    const Case CASES[] = {
        { "vmath.vector3(1, 2, 3)", VECTOR3 },
        { "vmath.vector4(1, 2, 3, 4)", VECTOR4 },
        { "vmath.quat(1, 2, 3, 4)", QUAT },
        { "vmath.matrix4()", MATRIX4 },
        { "msg.url('main:/a#b')", URL },
        { "hash('a')", NONE },
        { "untagged(vmath.vector3(1, 2, 3))", VECTOR3 },
        { "untagged(msg.url('main:/a#b'))", URL },
        { "remetatabled(vmath.vector3(1, 2, 3))", VECTOR3 },
        { "remetatabled(msg.url('main:/a#b'))", URL },
    };
    // A zeroed block of the value's size with the value's metatable.
    lua_register(L, "untagged", [](lua_State* L) {
        const size_t size = lua_objlen(L, 1);
        // Zeroing leaves no tag in the block, so the type can be told only from the metatable and
        // the size.
        memset(lua_newuserdata(L, size), 0, size);
        lua_getmetatable(L, 1);
        lua_setmetatable(L, -2);
        return 1;
    });
    lua_register(L, "remetatabled", [](lua_State* L) {
        // The reverse case: the block stays as the engine made it and gets an empty metatable in
        // place of its own. Setting it pops the new table, so the value itself is on top again and
        // is returned.
        lua_settop(L, 1);
        lua_newtable(L);
        lua_setmetatable(L, 1);
        return 1;
    });
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.m_Expression);
        // Repeats each value at different positions of its memory block, so a reader that depends
        // on how a block happens to be placed is found out.
        for (int i = 0; i < scripttest::BLOCK_POSITIONS; ++i)
        {
            ASSERT_TRUE(scripttest::PushValueAtBlockPosition(L, c.m_Expression, i));
            for (int r = 0; r < 5; ++r)
                EXPECT_EQ(r == c.m_Type, READERS[r](L, -1)) << "reader " << r;
            lua_pop(L, 1);
        }
    }
}

// ---- Instances and callbacks ----

using scripttest::TestInstance;
using scripttest::InstanceContextTableRef;
using scripttest::InstanceIsValid;
using scripttest::InstanceUserData;

// Registered as the global current, it lets a script callback report which instance is current
// while it runs.
static int PushCurrentInstance(lua_State* L)
{
    TN_LUA_STACK_CHECK(L, 1);
    tnScript::GetCurrentInstance(L);
    return 1;
}

// Adds two instances, available to scripts as the globals a and b, with none of them current at
// the start. Having two makes it visible whether a callback switches to its own instance and back.
class ScriptInstanceTest : public ScriptTest
{
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The functions through which an instance answers for its context table, its validity and
        // its user data. The pair of zeros ends the list.
        static const luaL_Reg meta[] = {
            { "__get_instance_context_table_ref", InstanceContextTableRef },
            { "__is_valid", InstanceIsValid },
            { "__get_user_data", InstanceUserData },
            { 0, 0 },
        };
        m_TypeHash = tnScript::RegisterLuaType(L, "test_instance", 0, meta);
        lua_register(L, "current", PushCurrentInstance);
        m_A = NewInstance("a");
        m_B = NewInstance("b");
        // Taken after both instances exist, so tests can express their expectations as a change
        // from here instead of an absolute count.
        m_BaseRefs = RefCount();
    }

    void TearDown() override
    {
        // Makes no instance current before the context goes away. Setting the instance takes the
        // nil off the stack, so the base class still finds it empty, and the base class comes last
        // because it destroys L.
        lua_pushnil(L);
        tnScript::SetCurrentInstance(L);
        ScriptTest::TearDown();
    }

    // A global instance with its own context table (referenced uncounted, as components do).
    TestInstance* NewInstance(const char* global)
    {
        return scripttest::MakeInstance(L, "test_instance", global);
    }

    // The global is pushed and taken off again by the call, so the stack height does not change
    // and values already on it keep their place at the top.
    void MakeCurrent(const char* global)
    {
        lua_getglobal(L, global);
        tnScript::SetCurrentInstance(L);
    }

    uint32_t      m_TypeHash;
    // Plain pointers into userdata owned by the Lua state. The globals a and b keep them from
    // being collected, so a test that clears these globals must not use the pointers afterwards.
    TestInstance* m_A;
    TestInstance* m_B;
    int32_t       m_BaseRefs;
};

TEST_F(ScriptInstanceTest, CurrentInstance)
{
    EXPECT_EQ((void*)0, tnScript::GetCurrentInstanceAddress(L));
    EXPECT_FALSE(tnScript::IsCurrentInstanceAlive(L));
    void* user_data = 0;
    EXPECT_FALSE(tnScript::GetInstanceUserData(L, &user_data, m_TypeHash));

    MakeCurrent("a");
    EXPECT_EQ((void*)m_A, tnScript::GetCurrentInstanceAddress(L));
    EXPECT_TRUE(tnScript::IsCurrentInstanceAlive(L));
    // Validity and user data are separate questions: an invalid instance no longer counts as alive
    // but still gives out its user data. The type, on the other hand, must match, so the altered
    // hash below is refused.
    m_A->m_Valid = false;
    EXPECT_FALSE(tnScript::IsCurrentInstanceAlive(L));
    EXPECT_TRUE(tnScript::GetInstanceUserData(L, &user_data, m_TypeHash));
    EXPECT_EQ((void*)&m_A->m_UserData, user_data);
    EXPECT_FALSE(tnScript::GetInstanceUserData(L, &user_data, m_TypeHash + 1));

    // A light userdata has an address but none of the instance functions, so the address is
    // reported while the instance does not count as alive.
    lua_pushlightuserdata(L, m_B);
    tnScript::SetCurrentInstance(L);
    EXPECT_EQ((void*)m_B, tnScript::GetCurrentInstanceAddress(L));
    EXPECT_FALSE(tnScript::IsCurrentInstanceAlive(L));
}

TEST_F(ScriptInstanceTest, InstanceContextTable)
{
    // Without a current instance every call must still treat the stack as usual: key and value, or
    // the value to reference, are consumed, and the table lookup pushes nil. Otherwise callers
    // would have to clean up differently on failure.
    lua_pushstring(L, "k");
    lua_pushinteger(L, 1);
    EXPECT_FALSE(tnScript::SetInstanceContextValue(L));
    lua_pushinteger(L, 1);
    EXPECT_EQ(LUA_NOREF, tnScript::RefInstanceTableValue(L));
    tnScript::GetInstanceContextTable(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(0, lua_gettop(L));

    MakeCurrent("a");
    lua_pushstring(L, "k");
    lua_pushinteger(L, 5);
    EXPECT_TRUE(tnScript::SetInstanceContextValue(L));
    lua_pushstring(L, "k");
    tnScript::GetInstanceContextValue(L);
    EXPECT_EQ(5, lua_tointeger(L, -1));
    lua_pop(L, 1);

    lua_pushstring(L, "kept");
    // The reference is kept in the instance's own table and not in the registry, and it leaves the
    // global count alone, as the last line of the test confirms. After its release the number no
    // longer leads to the string.
    int ref = tnScript::RefInstanceTableValue(L);
    EXPECT_NE(LUA_NOREF, ref);
    tnScript::PushInstanceTableValue(L, ref);
    EXPECT_STREQ("kept", lua_tostring(L, -1));
    lua_pop(L, 1);
    tnScript::UnrefInstanceTableValue(L, ref);
    tnScript::PushInstanceTableValue(L, ref);
    EXPECT_FALSE(lua_isstring(L, -1));
    lua_pop(L, 1);

    // b's table is a different one.
    MakeCurrent("b");
    lua_pushstring(L, "k");
    tnScript::GetInstanceContextValue(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(m_BaseRefs, RefCount());
}

// Pushes only the arguments that follow self; the callback under test receives them as n and s.
static void PushTwoArguments(lua_State* L, void*)
{
    lua_pushinteger(L, 10);
    lua_pushstring(L, "x");
}

TEST_F(ScriptInstanceTest, CallbackRunsWithItsOwnInstance)
{
    ASSERT_EQ(0, Run("function cb(self, n, s) seen_self = self seen_current = current() seen_n = n seen_s = s end"));
    lua_getglobal(L, "cb");
    // With no current instance there is nothing to tie the callback to, so no callback is made.
    // The function stays on the stack, which lets the second attempt below use the same value.
    EXPECT_EQ((tnScript::LuaCallback*)0, tnScript::NewCallback(L, -1));
    EXPECT_EQ(1, lua_gettop(L));

    MakeCurrent("a");
    tnScript::LuaCallback* cbk = tnScript::NewCallback(L, -1);
    lua_pop(L, 1);
    ASSERT_NE((tnScript::LuaCallback*)0, cbk);
    EXPECT_TRUE(tnScript::IsCallbackAlive(cbk));
    EXPECT_EQ(L, tnScript::GetCallbackThread(cbk));
    // A callback costs exactly one counted reference, whatever else it stores.
    EXPECT_EQ(m_BaseRefs + 1, RefCount());

    // Another instance is made current before the run, so the test sees both the switch to a
    // during the call and the return to b after it.
    MakeCurrent("b");
    EXPECT_TRUE(tnScript::RunCallback(cbk, PushTwoArguments, 0));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ((void*)m_B, tnScript::GetCurrentInstanceAddress(L));
    ASSERT_EQ(0, Run("assert(seen_self == a and seen_current == a and seen_n == 10 and seen_s == 'x')"));

    tnScript::DeleteCallback(cbk);
    // Deleting clears the callback's references to LUA_NOREF, which is how later calls recognise
    // it as no longer registered.
    EXPECT_FALSE(tnScript::IsCallbackAlive(cbk));
    EXPECT_EQ(LUA_NOREF, cbk->m_SelfRef);
    EXPECT_EQ(m_BaseRefs, RefCount());
    EXPECT_TRUE(g_Log.empty());
    EXPECT_FALSE(tnScript::IsCallbackAlive(0));
    EXPECT_EQ((lua_State*)0, tnScript::GetCallbackThread(0));
}

TEST_F(ScriptInstanceTest, CallbackOfInvalidInstanceIsSkipped)
{
    ASSERT_EQ(0, Run("calls = 0 function cb(self) calls = calls + 1 end"));
    MakeCurrent("a");
    lua_getglobal(L, "cb");
    tnScript::LuaCallback* cbk = tnScript::NewCallback(L, -1);
    lua_pop(L, 1);
    MakeCurrent("b");
    m_A->m_Valid = false;
    // An invalid instance makes the run return false without calling the function, but the
    // callback stays registered. Once the instance is valid again the same callback runs, so calls
    // ends at 1 and not at 0 or 2.
    EXPECT_FALSE(tnScript::RunCallback(cbk, 0, 0));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ((void*)m_B, tnScript::GetCurrentInstanceAddress(L));
    m_A->m_Valid = true;
    EXPECT_TRUE(tnScript::RunCallback(cbk, 0, 0));
    ASSERT_EQ(0, Run("assert(calls == 1)"));
    tnScript::DeleteCallback(cbk);
}

TEST_F(ScriptInstanceTest, FailingCallbackRestoresInstance)
{
    ASSERT_EQ(0, Run("function cb(self) error('in callback') end"));
    MakeCurrent("a");
    lua_getglobal(L, "cb");
    tnScript::LuaCallback* cbk = tnScript::NewCallback(L, -1);
    lua_pop(L, 1);
    MakeCurrent("b");
    // An error in the script must not leave a as the current instance, or the code that runs next
    // would act on the wrong one. The caller learns of the failure from the return value, the
    // details go to the log.
    EXPECT_FALSE(tnScript::RunCallback(cbk, 0, 0));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ((void*)m_B, tnScript::GetCurrentInstanceAddress(L));
    EXPECT_TRUE(LogContains("in callback\nstack traceback:"));
    tnScript::DeleteCallback(cbk);
}

TEST_F(ScriptInstanceTest, DeletedCallback)
{
    ASSERT_EQ(0, Run("function cb(self) end"));
    MakeCurrent("a");
    lua_getglobal(L, "cb");
    tnScript::LuaCallback* cbk = tnScript::NewCallback(L, -1);
    lua_pop(L, 1);
    tnScript::DeleteCallback(cbk);
    g_Log.clear();
    // The second deletion is only a warning and does not lower the reference count again; running
    // the deleted callback is likewise refused with a warning.
    tnScript::DeleteCallback(cbk);
    EXPECT_EQ(1u, g_Log.size());
    EXPECT_TRUE(LogContains("WARNING:SCRIPT: Failed to unregister callback (it was not registered)"));
    EXPECT_FALSE(tnScript::RunCallback(cbk, 0, 0));
    EXPECT_TRUE(LogContains("WARNING:SCRIPT: Failed to invoke callback (it was not registered)"));
    EXPECT_EQ(m_BaseRefs, RefCount());
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ScriptInstanceTest, PrepareAndFinishCallback)
{
    ASSERT_EQ(0, Run("function cb(self) end"));
    MakeCurrent("a");
    lua_getglobal(L, "cb");
    tnScript::LuaCallback* cbk = tnScript::NewCallback(L, -1);
    lua_pop(L, 1);
    MakeCurrent("b");
    ASSERT_TRUE(tnScript::PrepareCallback(cbk));
    // The prepared stack holds, from the bottom, the previous instance, the context table, the
    // function and self. A caller adds its arguments on top and then makes the call.
    EXPECT_EQ(4, lua_gettop(L));
    EXPECT_EQ((void*)m_A, tnScript::GetCurrentInstanceAddress(L));
    EXPECT_EQ((void*)m_A, lua_touserdata(L, -1));
    EXPECT_TRUE(lua_isfunction(L, -2));
    EXPECT_TRUE(lua_istable(L, -3));
    EXPECT_EQ((void*)m_B, lua_touserdata(L, -4));
    // Stands in for the call, which would consume the function and self. FinishCallback expects
    // just the lower two values: it makes the previous instance current again and removes both.
    lua_pop(L, 2);
    tnScript::FinishCallback(cbk);
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_EQ((void*)m_B, tnScript::GetCurrentInstanceAddress(L));
    tnScript::DeleteCallback(cbk);
}

// ---- Hooks and worlds ----

static std::vector<std::string> g_HookEvents;

static void HookAInit(tnScript::Context*) { g_HookEvents.push_back("A.init"); }
static void HookAUpdate(tnScript::Context*) { g_HookEvents.push_back("A.update"); }
static void HookAFinalize(tnScript::Context*) { g_HookEvents.push_back("A.finalize"); }
// Stores a value in the new world so that HooksRunInRegistrationOrder can read it back after
// creation. The key and value are consumed, which keeps the context's stack balanced.
static void HookANewWorld(tnScript::ScriptWorld* world)
{
    g_HookEvents.push_back("A.new");
    lua_State* L = tnScript::GetContextLuaState(tnScript::GetScriptWorldContext(world));
    lua_pushstring(L, "timers");
    lua_pushinteger(L, 3);
    tnScript::SetScriptWorldValue(world);
}
static void HookADeleteWorld(tnScript::ScriptWorld*) { g_HookEvents.push_back("A.delete"); }
static void HookAUpdateWorld(tnScript::ScriptWorld*, float dt) { g_HookEvents.push_back("A.step " + std::to_string(dt)); }
static void HookAInitInstance(tnScript::ScriptWorld*) { g_HookEvents.push_back("A.instance"); }
static void HookAFinalInstance(tnScript::ScriptWorld*) { g_HookEvents.push_back("A.final"); }
static void HookBUpdate(tnScript::Context*) { g_HookEvents.push_back("B.update"); }
static void HookBFinalize(tnScript::Context*) { g_HookEvents.push_back("B.finalize"); }
static void HookBDeleteWorld(tnScript::ScriptWorld*) { g_HookEvents.push_back("B.delete"); }

static const tnScript::ContextHooks HOOKS_A = {
    HookAInit, HookAUpdate, HookAFinalize, HookANewWorld, HookADeleteWorld, HookAUpdateWorld, HookAInitInstance, HookAFinalInstance,
};
// Leaves most slots at zero to show that a missing hook is passed over without disturbing the
// others.
static const tnScript::ContextHooks HOOKS_B = { 0, HookBUpdate, HookBFinalize, 0, HookBDeleteWorld, 0, 0, 0 };

TEST_F(ScriptTest, HooksRunInRegistrationOrder)
{
    tnScript::Context* context = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(context);
    lua_State* L2 = tnScript::GetContextLuaState(context);
    int32_t refs = RefCount();
    // More tables than the initial room of 8.
    for (int i = 0; i < 9; ++i)
        tnScript::AddContextHooks(context, &HOOKS_B);
    // Added last, so A must come after the nine B tables at every stage.
    tnScript::AddContextHooks(context, &HOOKS_A);
    // Only events from here on are compared, so the expected list contains no init event.
    g_HookEvents.clear();

    tnScript::StepContext(context);
    tnScript::ScriptWorld* world = tnScript::CreateScriptWorld(context);
    // A world holds one counted reference of its own, which destroying the world gives back.
    EXPECT_EQ(refs + 1, RefCount());
    EXPECT_EQ(context, tnScript::GetScriptWorldContext(world));
    lua_pushstring(L2, "timers");
    tnScript::GetScriptWorldValue(world);
    EXPECT_EQ(3, lua_tointeger(L2, -1));
    lua_pop(L2, 1);
    tnScript::StepScriptWorld(world, 0.5f);
    tnScript::RunInstanceInitHooks(world);
    tnScript::RunInstanceFinalHooks(world);
    tnScript::DestroyScriptWorld(world);
    EXPECT_EQ(refs, RefCount());
    // The null world is accepted by these calls and must not run any hook, since nothing for them
    // appears in the expected list.
    tnScript::StepScriptWorld(0, 1.0f);
    tnScript::RunInstanceInitHooks(0);
    tnScript::RunInstanceFinalHooks(0);
    EXPECT_EQ((tnScript::Context*)0, tnScript::GetScriptWorldContext(0));
    tnScript::ShutdownContext(context);
    // Checked between shutdown and destruction, the last moment at which L2 is valid.
    EXPECT_EQ(0, lua_gettop(L2));
    tnScript::DestroyContext(context);

    // Deletion and finalisation follow registration order too, not the reverse: all B entries come
    // before A. For creating, stepping and the instance stages only A shows up, as B has no hooks
    // there.
    std::vector<std::string> expected;
    for (int i = 0; i < 9; ++i)
        expected.push_back("B.update");
    expected.push_back("A.update");
    expected.push_back("A.new");
    expected.push_back("A.step 0.500000");
    expected.push_back("A.instance");
    expected.push_back("A.final");
    for (int i = 0; i < 9; ++i)
        expected.push_back("B.delete");
    expected.push_back("A.delete");
    for (int i = 0; i < 9; ++i)
        expected.push_back("B.finalize");
    expected.push_back("A.finalize");
    EXPECT_EQ(expected, g_HookEvents);
}

TEST_F(ScriptTest, DestroyNullWorldDies)
{
    // Unlike stepping a world or running its instance hooks, destroying one asserts that it is not
    // null.
    EXPECT_DEATH(tnScript::DestroyScriptWorld(0), "script_world != 0x0");
}

// ---- Other helpers ----

TEST_F(ScriptTest, NamedGlobalsAndMetaFields)
{
    lua_pushinteger(L, 9);
    // Takes the value off the stack and makes it reachable both by name and by the hash of the
    // name, which it returns.
    uint32_t hash = tnScript::SetNamedGlobal(L, "named");
    EXPECT_EQ(tnHashString32("named"), hash);
    tnScript::PushGlobalByNumber(L, hash);
    EXPECT_EQ(9, lua_tointeger(L, -1));
    lua_getglobal(L, "named");
    EXPECT_EQ(9, lua_tointeger(L, -1));
    lua_pop(L, 2);

    ASSERT_EQ(0, Run("t = setmetatable({}, {field = 1})"));
    lua_getglobal(L, "t");
    // The last argument is the length of the field name, 5 for "field" and 7 for "missing". On
    // success one value is pushed, on failure nothing, which is why the pop after the second call
    // removes the table itself.
    EXPECT_TRUE(tnScript::GetMetaField(L, -1, "field", 5));
    EXPECT_EQ(1, lua_tointeger(L, -1));
    lua_pop(L, 1);
    EXPECT_FALSE(tnScript::GetMetaField(L, -1, "missing", 7));
    lua_pop(L, 1);
    lua_pushinteger(L, 1);
    EXPECT_FALSE(tnScript::GetMetaField(L, -1, "field", 5));
    lua_pop(L, 1);
}

TEST_F(ScriptTest, TableValues)
{
    ASSERT_EQ(0, Run("t = {n = 3, s = 'text', b = true}"));
    lua_getglobal(L, "t");
    EXPECT_EQ(3, tnScript::GetTableIntValue(L, -1, "n", 7));
    EXPECT_EQ(7, tnScript::GetTableIntValue(L, -1, "missing", 7));
    EXPECT_STREQ("text", tnScript::GetTableStringValue(L, -1, "s", "d"));
    EXPECT_STREQ("d", tnScript::GetTableStringValue(L, -1, "missing", "d"));
    EXPECT_TRUE(g_Log.empty());
    // A missing key silently gives the default, while a value of the wrong type gives the default
    // and logs an error. The check is strict: the number 3 is refused as a string, though Lua
    // itself would convert it.
    EXPECT_EQ(7, tnScript::GetTableIntValue(L, -1, "b", 7));
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Lua conversion expected table key 'b' to be a number but got boolean"));
    EXPECT_STREQ("d", tnScript::GetTableStringValue(L, -1, "n", "d"));
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Lua conversion expected table key 'n' to be a string but got number"));
    lua_pop(L, 1);
}

TEST_F(ScriptTest, ThreadArgument)
{
    // Starts at -1 so that the test notices if arg is not written. The result is the offset to the
    // real arguments: 0 without a leading thread, 1 when the first argument is a thread.
    int arg = -1;
    EXPECT_EQ(L, tnScript::GetThreadArgument(L, &arg));
    EXPECT_EQ(0, arg);
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(thread, tnScript::GetThreadArgument(L, &arg));
    EXPECT_EQ(1, arg);
    lua_pop(L, 1);
}

TEST_F(ScriptTest, FunctionInfoAndProfilerLabel)
{
    const char* code = "\n\n\n\n\n\n\n\n\n\n\nfunction f()\nend\n";
    ASSERT_EQ(0, luaL_loadbuffer(L, code, strlen(code), "=main/player.script"));
    ASSERT_EQ(0, tnScript::ProtectedCall(L, 0, 0));
    lua_getglobal(L, "f");
    tnScript::LuaFunctionInfo info;
    ASSERT_TRUE(tnScript::GetFunctionInfo(L, -1, &info));
    EXPECT_STREQ("main/player.script", info.m_FileName);
    EXPECT_EQ(12, info.m_LineNumber);
    lua_pushinteger(L, 1);
    EXPECT_FALSE(tnScript::GetFunctionInfo(L, -1, &info));
    lua_pop(L, 1);

    uint32_t hash = 0;
    // While the profiler is not initialised no name is built at all, so this has to be checked
    // before the call to Initialize.
    EXPECT_EQ((const char*)0, tnScript::GetProfilerFunctionName(L, -1, "?", "on_timer", 0, &hash));
    tnProfile::Initialize(256, 1024, 16);
    ASSERT_TRUE(tnProfile::IsInitialized());
    EXPECT_STREQ("l(12)@main/player.script", tnScript::GetProfilerFunctionName(L, -1, "?", "on_timer", 0, &hash));
    // The text is 24 characters long: 6 for "l(12)@" and 18 for the file name.
    EXPECT_EQ(tnProfile::HashName("l(12)@main/player.script", 24), hash);
    // Index 0 means there is no function to look at, so the label is made from the callback name,
    // the optional detail in brackets and the source. A value that is not a function gives
    // <unknown> instead.
    EXPECT_STREQ("on_timer[go]@?", tnScript::GetProfilerFunctionName(L, 0, "?", "on_timer", "go", &hash));
    lua_pushinteger(L, 1);
    EXPECT_STREQ("<unknown>@src", tnScript::GetProfilerFunctionName(L, -1, "src", "on_timer", 0, &hash));
    lua_pop(L, 2);
    // Puts the profiler back into its uninitialised state, on which the null result above depends
    // when the test is repeated in the same process.
    tnProfile::Finalize();
}
