// Script modules: registration, require, reload and release of compiled Lua
// sources held as resources of a real factory.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "resource/resource.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "script/script_module.h"
#include "script/support/script_test_fixture.h"
#include "tdf/tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace
{
    // Filled by CaptureLog for the length of a test. Being a global like the destroy counter
    // below, it is reset in SetUp so that one test's lines cannot satisfy another test's
    // LogContains.
    std::vector<std::string> g_Log;
    int g_Destroyed = 0;

    void CaptureLog(void*, const char* line)
    {
        // The push copies the text into a std::string, so the line need not stay valid after the
        // callback returns.
        g_Log.push_back(line);
    }

    // The match is a substring search inside one captured line. Text spread over two callback
    // calls is not found.
    bool LogContains(const std::string& text)
    {
        for (const std::string& line : g_Log)
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // "testluac" files are lua_source messages; the object is the loaded message.
    tnResource::Result SourceCreate(const tnResource::CreateCallbackParams* params)
    {
        tnLuaTDF::LuaSource* source = 0;
        if (tnTDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &source) != tnTDF::RESULT_OK)
            return tnResource::RESULT_FORMAT_ERROR;
        // The loaded message itself becomes the resource object. That is why Acquire can cast what
        // Get returns to a LuaSource, and why SourceDestroy has to free it with FreeLoadedMessage.
        tnResource::SetDescriptorResource(params->m_Resource, source);
        return tnResource::RESULT_OK;
    }

    tnResource::Result SourceDestroy(const tnResource::DestroyCallbackParams* params)
    {
        tnTDF::FreeLoadedMessage(params->m_Resource->m_Resource);
        // Lets a test tell that an object was really destroyed, not merely that a reference was
        // dropped.
        ++g_Destroyed;
        return tnResource::RESULT_OK;
    }

    // A message made by hand; the texts must outlive it.
    tnLuaTDF::LuaSource TextSource(const char* script, const char* filename)
    {
        tnLuaTDF::LuaSource source;
        // Zeroing leaves m_Bytecode64 with a count of 0, and the loader then takes the text. Tests
        // that want bytecode fill that field afterwards.
        memset(&source, 0, sizeof(source));
        source.m_Script.m_Data = (uint8_t*)script;
        // The count leaves out the terminating zero. strlen also stops at the first zero byte, so
        // binary chunks have to set data and count by hand.
        source.m_Script.m_ArrayCount = (uint32_t)strlen(script);
        source.m_Filename = filename;
        return source;
    }

    // Each path serves twice: the factory loads the file by it, and its tnHashString64 is the key
    // under which a module is reloaded or looked up.
    const char UTILS[] = "/main/utils.testluac";
    const char UTILS_V2[] = "/main/utils_v2.testluac";
    const char VARIANT[] = "/main/variant.testluac";
    const char BROKEN[] = "/main/broken.testluac";
    const char FAILING[] = "/main/failing.testluac";
}

// Owns one factory and one script context per test. The context holds references to resources of
// the factory, so it has to be destroyed first. A test may swap the context for a new one, as
// FailedReloads does, while the factory stays.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tnLib::SetDebugEnabled(true);
        tnHashEnableReverseHash(true);
        g_Log.clear();
        g_Destroyed = 0;
        // Installed before the factory and the context are created, so that whatever they log is
        // captured too.
        tnLog::SetCallback(CaptureLog, 0);

        tnResource::FactoryParams params;
        // The fixture directory macro must expand to a string literal, since it is joined to the
        // "file:" prefix at compile time.
        m_Factory = tnResource::CreateFactory(&params, "file:" TN_MODULE_FIXTURE_DIR);
        ASSERT_NE(nullptr, m_Factory);
        ASSERT_EQ(tnResource::RESULT_OK,
                  tnResource::RegisterResourceType(m_Factory, "testluac", 0, 0, SourceCreate, 0, SourceDestroy, 0));

        NewContext();
    }

    // L belongs to the context and is read again here for each new one. A pointer saved from
    // before DestroyContext must not be used afterwards.
    void NewContext()
    {
        m_Context = tnScript::CreateContext(0, m_Factory, false);
        ASSERT_NE(nullptr, m_Context);
        tnScript::InitContext(m_Context);
        L = tnScript::GetContextLuaState(m_Context);
    }

    void TearDown() override
    {
        // gtest calls TearDown even when an assertion stopped SetUp, so either handle can still be
        // null here.
        if (m_Context)
        {
            // Checked while the Lua state still exists. Every test has to pop what it pushes, or
            // it fails here.
            EXPECT_EQ(0, lua_gettop(L));
            DestroyContext();
        }
        if (m_Factory)
            tnResource::DestroyFactory(m_Factory);
        // Comes after DestroyFactory so that messages logged during its shutdown are seen as well.
        EXPECT_FALSE(LogContains("Leaked resources"));
        // The callback only stores the lines, so a failing test prints them here. The format adds
        // no newline because the captured lines bring their own.
        if (HasFailure())
        {
            for (const std::string& line : g_Log)
                fprintf(stderr, "log: %s", line.c_str());
        }
        tnLog::SetCallback(0, 0);
    }

    void DestroyContext()
    {
        tnScript::ShutdownContext(m_Context);
        tnScript::DestroyContext(m_Context);
        // Clearing the pointer tells TearDown that the context is already gone, which lets a test
        // destroy it early.
        m_Context = 0;
    }

    // The caller owns the returned reference and must either release it or hand it to
    // AddLuaModule. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value; callers test for null themselves.
    tnLuaTDF::LuaSource* Acquire(const char* path)
    {
        void* resource = 0;
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
        return (tnLuaTDF::LuaSource*)resource;
    }

    // Registers the resource at path under the name; the context keeps the reference.
    void Add(const char* path, const char* name)
    {
        tnLuaTDF::LuaSource* source = Acquire(path);
        ASSERT_NE(nullptr, source);
        // The source is passed twice, first as the code to register and then as the resource whose
        // reference the context takes over. Tests with hand-made sources pass 0 for the second.
        EXPECT_EQ(0, tnScript::AddLuaModule(m_Context, source, name, source, tnHashString64(path)));
    }

    int Run(const char* code) { return scripttest::ProtectedRun(L, code); }

    std::string GlobalString(const char* name)
    {
        lua_getglobal(L, name);
        // The text is copied before the pop, since Lua guarantees the pointer only while the value
        // is on the stack. lua_isstring also accepts numbers, which come back as their text.
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<not a string>";
        lua_pop(L, 1);
        return value;
    }

    tnResource::HFactory m_Factory = 0;
    tnScript::Context*   m_Context = 0;
    lua_State*           L = 0;
};

TEST_F(ModuleTest, RequireRunsAModuleOnceAndFindsItAgainByName)
{
    Add(UTILS, "main.utils");
    EXPECT_TRUE(tnScript::IsModuleRegistered(m_Context, "main.utils"));
    EXPECT_FALSE(tnScript::IsModuleRegistered(m_Context, "main.other"));
    // The two queries use different keys: IsModuleRegistered takes the module name,
    // IsLuaModuleLoaded the hash of the resource path.
    EXPECT_TRUE(tnScript::IsLuaModuleLoaded(m_Context, tnHashString64(UTILS)));
    EXPECT_FALSE(tnScript::IsLuaModuleLoaded(m_Context, tnHashString64("/main/other.testluac")));

    // utils_runs is a global that the module's chunk counts up. It stays 1 after the second
    // require because that one is answered from package.loaded.
    EXPECT_EQ(0, Run(R"(
        local utils = require("main.utils")
        assert(utils_runs == 1, "runs " .. tostring(utils_runs))
        assert(utils.name == "main.utils" and utils.add(2, 3) == 5)
        assert(require("main.utils") == utils and utils_runs == 1)
        assert(package.loaded["main.utils"] == utils)

        local ok, err = pcall(require, "main.other")
        assert(not ok and err == "module 'main.other' not found:\n\tno file 'main.other'", err)
    )"));
}

TEST_F(ModuleTest, ModulesRequireEachOther)
{
    tnLuaTDF::LuaSource a = TextSource("return require('main.b') + 1", "main/a.lua");
    tnLuaTDF::LuaSource b = TextSource("b_runs = (b_runs or 0) + 1 return 41", "main/b.lua");
    // main.a can be registered before the main.b it needs, because the inner require is resolved
    // only when main.a runs. The resource is 0, so the context has nothing to release.
    tnScript::AddLuaModule(m_Context, &a, "main.a", 0, tnHashString64("/main/a.luac"));
    tnScript::AddLuaModule(m_Context, &b, "main.b", 0, tnHashString64("/main/b.luac"));
    // main.b returns 41 and main.a adds 1, giving 42. The direct require of main.b afterwards
    // reuses the stored value, so b_runs stays 1.
    EXPECT_EQ(0, Run("assert(require('main.a') == 42 and require('main.b') == 41 and b_runs == 1)"));
}

TEST_F(ModuleTest, BytecodeIsLoadedBeforeTheSourceText)
{
    // The fixture's text returns "source" and its unused "bytecode" field "bytecode".
    Add(VARIANT, "main.variant");
    EXPECT_EQ(0, Run("assert(require('main.variant') == 'bytecode_64')"));

    tnLuaTDF::LuaSource* variant = Acquire(VARIANT);
    ASSERT_NE(nullptr, variant);
    // A shallow copy that shares its buffers with variant. It must not be freed, and it is usable
    // only until variant is released. Setting the bytecode count to 0 is enough to make the loader
    // fall back to the text.
    tnLuaTDF::LuaSource text_only = *variant;
    text_only.m_Bytecode64.m_ArrayCount = 0;
    struct Case { const tnLuaTDF::LuaSource* source; const char* result; };
    const Case cases[] = { { variant, "bytecode_64" }, { &text_only, "source" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.result);
        // On success the compiled chunk is left on the stack. lua_pcall then replaces it with its
        // single result, which the pop below removes.
        ASSERT_EQ(0, tnScript::LoadLuaSource(L, c.source));
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
        EXPECT_STREQ(c.result, lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    // Gives back only the reference acquired in this test. The one handed over by Add stays with
    // the context.
    tnResource::Release(m_Factory, variant);
}

TEST_F(ModuleTest, BytecodeLoadsOnlyFromTheBytecodeField)
{
    ASSERT_EQ(0, luaL_dostring(L, "return string.dump(function() return 'dumped' end)"));
    // Bytecode can contain zero bytes, so the length comes from lua_objlen instead of from a
    // terminator.
    const std::string dumped(lua_tostring(L, -1), lua_objlen(L, -1));
    lua_pop(L, 1);
    // LuaJIT bytecode starts with these three bytes, so this confirms that the cases below really
    // use a binary chunk.
    ASSERT_EQ(0u, dumped.find("\x1bLJ"));
    const char text[] = "return 'text'";

    tnLuaTDF::LuaSource in_text = TextSource("", "main/in_text.lua");
    in_text.m_Script.m_Data = (uint8_t*)dumped.data();
    in_text.m_Script.m_ArrayCount = (uint32_t)dumped.size();
    tnLuaTDF::LuaSource in_bytecode = TextSource("", "main/in_bytecode.lua");
    in_bytecode.m_Bytecode64.m_Data = (uint8_t*)dumped.data();
    in_bytecode.m_Bytecode64.m_ArrayCount = (uint32_t)dumped.size();
    tnLuaTDF::LuaSource text_as_bytecode = TextSource("", "main/text_as_bytecode.lua");
    text_as_bytecode.m_Bytecode64.m_Data = (uint8_t*)text;
    text_as_bytecode.m_Bytecode64.m_ArrayCount = sizeof(text) - 1;

    struct Case { const char* name; const tnLuaTDF::LuaSource* source; const char* result; };
    // Each field accepts only its own kind of chunk: bytecode is refused as text, and text is
    // refused as bytecode.
    const Case cases[] = {
        {"bytecode in the text field", &in_text, "attempt to load chunk with wrong mode"},
        {"bytecode in its field", &in_bytecode, "dumped"},
        {"text in the bytecode field", &text_as_bytecode, "attempt to load chunk with wrong mode"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int status = tnScript::LoadLuaSource(L, c.source);
        if (status == 0)
        {
            ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
        }
        // Exactly one value is left either way: the error message of a failed load, or the result
        // of the chunk that ran. One search therefore serves both kinds of case.
        ASSERT_EQ(1, lua_gettop(L));
        const std::string result = lua_tostring(L, -1);
        lua_pop(L, 1);
        EXPECT_NE(std::string::npos, result.find(c.result)) << result;
    }

    // The same through require, a reload and LoadScript.
    tnLuaTDF::LuaSource* utils = Acquire(UTILS);
    ASSERT_NE(nullptr, utils);
    // The registered code and the resource need not be the same object. The code comes from
    // in_text, while the reference on utils goes to the context, so this test does not release it.
    EXPECT_EQ(0, tnScript::AddLuaModule(m_Context, &in_text, "main.in_text", utils, tnHashString64(UTILS)));
    g_Log.clear();
    EXPECT_NE(0, Run("require('main.in_text')"));
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Error running script: attempt to load chunk with wrong mode"));
    EXPECT_EQ(0, tnScript::ReloadLuaModule(m_Context, &in_bytecode, tnHashString64(UTILS)));
    // The failed require above logged the same message, so without this clear the check after the
    // reload would pass on the old line.
    g_Log.clear();
    EXPECT_EQ(-1, tnScript::ReloadLuaModule(m_Context, &in_text, tnHashString64(UTILS)));
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Error running script: attempt to load chunk with wrong mode"));
    // LoadScript takes a plain buffer and refuses bytecode in it as well. It reports that by
    // returning false and leaves nothing on the stack.
    EXPECT_FALSE(tnScript::LoadScript(L, dumped.data(), (uint32_t)dumped.size(), "main.dumped"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(ModuleTest, CompileErrorFailsRequireWithTheLoadError)
{
    Add(BROKEN, "main.broken");
    // The error is stored in a global so that GlobalString can fetch it after the chunk has ended.
    EXPECT_EQ(0, Run("local ok, err = pcall(require, 'main.broken') assert(not ok) message = err"));
    const std::string prefix = "error loading module 'main.broken'from file 'main.broken':\n\t";
    std::string message = GlobalString("message");
    ASSERT_EQ(prefix, message.substr(0, prefix.size())) << message;
    std::string load_error = message.substr(prefix.size());
    // What follows the prefix is Lua's own message, which starts with the module name as chunk
    // name and the line of the error, 3.
    EXPECT_EQ(0u, load_error.find("main.broken:3:")) << load_error;
    // The same load error is both raised to the caller of require and written to the log.
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Error running script: " + load_error + "\n"));
}

TEST_F(ModuleTest, RuntimeErrorOfAModuleReachesTheCaller)
{
    Add(FAILING, "main.failing");
    EXPECT_EQ(0, Run(R"(
        local ok, err = pcall(require, "main.failing")
        assert(not ok and err == "main.failing:2: failing on purpose", err)
        -- Lua's require marks the module as loading and leaves the mark behind.
        ok, err = pcall(require, "main.failing")
        assert(not ok and err == "loop or previous error loading module 'main.failing'", err)
    )"));
}

TEST_F(ModuleTest, ReloadRunsTheNewCodeAndKeepsTheFirstValue)
{
    Add(UTILS, "main.utils");
    // Kept in a global so that the later chunk can compare table identity, not just contents.
    ASSERT_EQ(0, Run("first = require('main.utils')"));

    tnLuaTDF::LuaSource* v2 = Acquire(UTILS_V2);
    ASSERT_NE(nullptr, v2);
    // The module to replace is found by the hash of its original path, although the new code comes
    // from another file. It keeps its name, main.utils.
    EXPECT_EQ(0, tnScript::ReloadLuaModule(m_Context, v2, tnHashString64(UTILS)));
    // Released before the new code is required again below, so the module must not depend on v2
    // staying loaded.
    tnResource::Release(m_Factory, v2);

    // utils_runs reaches 2 because the reload runs the new chunk, yet package.loaded still holds
    // the first table. Only after that entry is cleared does require run version 2 itself, making
    // the count 3.
    EXPECT_EQ(0, Run(R"(
        assert(utils_runs == 2 and utils_reloaded_as == "main.utils")
        assert(require("main.utils") == first and first.version == 1)
        package.loaded["main.utils"] = nil
        local utils = require("main.utils")
        assert(utils ~= first and utils.version == 2 and utils.name == "main.utils" and utils_runs == 3)
    )"));
}

TEST_F(ModuleTest, FailedReloads)
{
    struct Case
    {
        const char* path;        // the new code
        const char* reloaded;    // path hash reloaded
        int         result;
        const char* logged;      // or null
        const char* after;       // Lua run once package.loaded forgot the module
    };
    // An unknown path gives -3 and leaves the old code in place, so version 1 runs a second time.
    // A compile or runtime error gives -1, but the new code has already replaced the old, so the
    // next require fails with the same kind of error. Messages name main.utils, the registered
    // name, not the file the code came from.
    const Case cases[] = {
        { UTILS_V2, "/main/unknown.testluac", -3, 0,
          "assert(require('main.utils').version == 1 and utils_runs == 2)" },
        { BROKEN, UTILS, -1, "ERROR:SCRIPT: Error running script: main.utils:3:",
          "local ok, err = pcall(require, 'main.utils') assert(not ok and err:find(\"error loading module 'main.utils'\", 1, true), err)" },
        { FAILING, UTILS, -1, "ERROR:SCRIPT: main.utils:2: failing on purpose\nstack traceback:\n",
          "local ok, err = pcall(require, 'main.utils') assert(not ok and err == 'main.utils:2: failing on purpose', err)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Each case starts from a new Lua state, because utils_runs, package.loaded and a replaced
        // module would carry over. The first round discards the context made by SetUp.
        DestroyContext();
        NewContext();
        g_Log.clear();
        Add(UTILS, "main.utils");
        ASSERT_EQ(0, Run("require('main.utils')"));
        tnLuaTDF::LuaSource* source = Acquire(c.path);
        ASSERT_NE(nullptr, source);
        EXPECT_EQ(c.result, tnScript::ReloadLuaModule(m_Context, source, tnHashString64(c.reloaded)));
        // ReloadLuaModule does not take over the reference, whatever it returns, so the caller
        // always releases it.
        tnResource::Release(m_Factory, source);
        if (c.logged)
            EXPECT_TRUE(LogContains(c.logged));
        else
            EXPECT_FALSE(LogContains("ERROR"));
        EXPECT_EQ(0, lua_gettop(L));
        // Without this, require would return the cached table and never show which code the module
        // now holds.
        EXPECT_EQ(0, Run("package.loaded['main.utils'] = nil"));
        EXPECT_EQ(0, Run(c.after));
    }
}

TEST_F(ModuleTest, ChunkNamesKeepTheEndOfLongNames)
{
    // The length is 40 + 1 + 50 + 9 = 100. Keeping the last 59 characters drops the 40 a's and the
    // slash after them, so the expected name starts with the b's.
    const std::string long_name = std::string(40, 'a') + "/" + std::string(50, 'b') + "/x.script";
    ASSERT_EQ(100u, long_name.size());
    // Exactly the longest name kept whole, the boundary case next to the shortened one.
    const std::string name_59(59, 'c');
    struct Case { const char* filename; std::string source; };
    const Case cases[] = {
        { "main/player.script", "=main/player.script" },
        { long_name.c_str(), "=" + long_name.substr(100 - 59) },
        { name_59.c_str(), "=" + name_59 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.filename);
        tnLuaTDF::LuaSource source = TextSource("\nerror('x')", c.filename);
        ASSERT_EQ(0, tnScript::LoadLuaSource(L, &source));
        lua_Debug ar;
        // lua_getinfo with '>' pops the function it inspects, so a copy is pushed and the original
        // stays for lua_pcall.
        lua_pushvalue(L, -1);
        ASSERT_TRUE(lua_getinfo(L, ">S", &ar));
        EXPECT_EQ(c.source, ar.source);
        // Messages name the file without the '='.
        ASSERT_NE(0, lua_pcall(L, 0, 0, 0));
        EXPECT_EQ(c.source.substr(1) + ":2: x", lua_tostring(L, -1));
        lua_pop(L, 1);
    }

    // A null filename is accepted: the chunk still loads and runs.
    tnLuaTDF::LuaSource unnamed = TextSource("return 7", 0);
    ASSERT_EQ(0, tnScript::LoadLuaSource(L, &unnamed));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    EXPECT_EQ(7, lua_tointeger(L, -1));
    lua_pop(L, 1);
}

TEST_F(ModuleTest, LoadFailures)
{
    tnLuaTDF::LuaSource broken = TextSource("return +", "main/broken.lua");
    EXPECT_EQ(LUA_ERRSYNTAX, tnScript::LoadLuaSource(L, &broken));
    ASSERT_EQ(1, lua_gettop(L));
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(0u, error.find("main/broken.lua:1:")) << error;
    // LoadLuaSource leaves reporting to its caller: it returns the Lua status and the message but
    // logs nothing. LoadScript below does the reverse, logging the error and leaving the stack
    // empty.
    EXPECT_TRUE(g_Log.empty());

    const char bad[] = "local = 1";
    EXPECT_FALSE(tnScript::LoadScript(L, bad, sizeof(bad) - 1, "main.bad"));
    EXPECT_EQ(0, lua_gettop(L));
    EXPECT_TRUE(LogContains("ERROR:SCRIPT: Error running script: main.bad:1:"));

    const char good[] = "return ...";
    // LoadScript only compiles. It leaves the function on the stack for the caller to run, here
    // simply popped.
    ASSERT_TRUE(tnScript::LoadScript(L, good, sizeof(good) - 1, "main.good"));
    ASSERT_EQ(1, lua_gettop(L));
    EXPECT_TRUE(lua_isfunction(L, -1));
    lua_pop(L, 1);
}

TEST_F(ModuleTest, ManyModulesGrowTheTables)
{
    const int count = 300;
    for (int i = 0; i < count; ++i)
    {
        // These buffers are reused in each round, yet all modules are required after the loop.
        // Registration must therefore keep its own copies of code and name.
        char code[32], name[32], path[32];
        tnFormatString(code, sizeof(code), "return %d", i);
        tnFormatString(name, sizeof(name), "m.%d", i);
        tnFormatString(path, sizeof(path), "/m/%d.luac", i);
        tnLuaTDF::LuaSource source = TextSource(code, path);
        ASSERT_EQ(0, tnScript::AddLuaModule(m_Context, &source, name, 0, tnHashString64(path)));
    }
    for (int i = 0; i < count; ++i)
    {
        char name[32], path[32];
        tnFormatString(name, sizeof(name), "m.%d", i);
        tnFormatString(path, sizeof(path), "/m/%d.luac", i);
        EXPECT_TRUE(tnScript::IsModuleRegistered(m_Context, name)) << name;
        EXPECT_TRUE(tnScript::IsLuaModuleLoaded(m_Context, tnHashString64(path))) << path;
    }
    // The upper bound 299 is count - 1 and has to change together with count.
    EXPECT_EQ(0, Run("for i = 0, 299 do assert(require('m.' .. i) == i, i) end"));
}

TEST_F(ModuleTest, ReplacingAModuleReleasesTheOneItReplaces)
{
    Add(UTILS, "main.shared");
    Add(VARIANT, "main.shared");
    // The old module is released at the moment of replacement, not when the context goes. Its path
    // hash is forgotten too, although only the name was shared.
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(UTILS)));
    EXPECT_EQ(1, g_Destroyed);
    EXPECT_FALSE(tnScript::IsLuaModuleLoaded(m_Context, tnHashString64(UTILS)));
    EXPECT_TRUE(tnScript::IsLuaModuleLoaded(m_Context, tnHashString64(VARIANT)));
    EXPECT_EQ(0, Run("assert(require('main.shared') == 'bytecode_64')"));
}

TEST_F(ModuleTest, DestroyingTheContextReleasesEveryModule)
{
    Add(UTILS, "main.utils");
    Add(VARIANT, "main.variant");
    ASSERT_EQ(0, Run("require('main.utils') require('main.variant')"));
    // Requiring a module adds no reference; the one handed over by Add remains the only one.
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(UTILS)));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(VARIANT)));

    // Done here instead of in TearDown so that the counts can still be read from the living
    // factory.
    DestroyContext();
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(UTILS)));
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(VARIANT)));
    EXPECT_EQ(2, g_Destroyed);
}

// Uses no fixture, because a state from luaL_newstate has no libraries opened and so no package
// table. InitModuleLoader must cope with that without creating the table or leaving values on the
// stack.
TEST(ModuleLoader, LeavesAStateWithoutPackageAlone)
{
    lua_State* L = luaL_newstate();
    tnScript::InitModuleLoader(L);
    EXPECT_EQ(0, lua_gettop(L));
    lua_getglobal(L, "package");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_close(L);
}
