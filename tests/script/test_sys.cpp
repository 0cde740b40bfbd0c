// The sys module from the engine's side: system messages as they arrive on
// "@system", settings read through the context, resources through its
// factory, and the error handler the protected call runs.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_folder.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"

namespace
{
    // A copy of one dispatched message that a test can inspect after the dispatch has ended. Read
    // the payload from the vector here, not through m_Header.m_Data, because only the fixed part
    // of the message is copied into the header.
    struct Received
    {
        tnMessage::Message   m_Header;
        std::vector<uint8_t> m_Data;
    };

    // Callback for tnMessage::Dispatch. user_data must be the address of the vector declared in
    // SysTest::Dispatch; messages are appended in the order they are handed over.
    void Collect(tnMessage::Message* message, void* user_data)
    {
        std::vector<Received>* received = (std::vector<Received>*)user_data;
        Received r;
        memcpy((void*)&r.m_Header, message, sizeof(tnMessage::Message));
        // m_DataSize bounds the copy, so a message without a payload gives an empty vector.
        r.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
        received->push_back(r);
    }

    // Fixture for the sys tests. A test that needs settings or resources fills m_Config or
    // m_Factory first, then calls Start, which hands both to the new context. After that it
    // alternates Run with Dispatch or Global.
    class SysTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Needed before descriptors can be looked up by name or by hash, so it is done ahead
            // of the test body.
            tnTDF::BuildDescriptorRegistry();
        }

        void TearDown() override
        {
            // The context goes first because it was created with m_Config and m_Factory, and the
            // folder goes last because the factory is mounted on it. The checks for null matter in
            // the death test, where Start runs in a child process and the parent's members stay
            // unset.
            if (m_Context)
            {
                tnScript::ShutdownContext(m_Context);
                tnScript::DestroyContext(m_Context);
            }
            // Zero means that Start(false) was used, or that Start did not run in this process.
            if (m_Socket)
                tnMessage::DeleteSocket(m_Socket);
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            tnConfigFile::Delete(m_Config);
            m_Folder.reset();
        }

        // With system_socket false no "@system" socket exists, which the death test needs. An
        // ASSERT in here leaves only Start, not the calling test, so after a failure L may still
        // be null.
        void Start(bool system_socket)
        {
            if (system_socket)
            {
                ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("@system", &m_Socket));
            }
            m_Context = tnScript::CreateContext(m_Config, m_Factory, false);
            ASSERT_NE(nullptr, m_Context);
            tnScript::InitContext(m_Context);
            L = tnScript::GetContextLuaState(m_Context);
        }

        // Returns 0 on success and the status of ProtectedCall when the script raises. Code that
        // does not compile is a mistake in the test itself, so it also records a failure and
        // returns -1.
        int Run(const char* code)
        {
            if (luaL_loadstring(L, code) != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                // Drops the compiler's message, so that later checks of lua_gettop still find an
                // empty stack.
                lua_pop(L, 1);
                return -1;
            }
            return tnScript::ProtectedCall(L, 0, 0);
        }

        // The text of a global after tostring, or "<nil>".
        std::string Global(const char* name)
        {
            lua_getglobal(L, name);
            // Taking the length from Lua keeps zero bytes inside the string, which the resource
            // test relies on. A number is converted on the stack only, so a global 5 reads as "5"
            // and stays a number. The global must be nil, a string or a number, since lua_tostring
            // gives null for other types.
            std::string text = lua_isnil(L, -1) ? "<nil>" : std::string(lua_tostring(L, -1), lua_objlen(L, -1));
            lua_pop(L, 1);
            return text;
        }

        // Needs Start(true), since it reads from m_Socket. Called after each script, it shows just
        // what that script posted.
        std::vector<Received> Dispatch()
        {
            std::vector<Received> received;
            tnMessage::Dispatch(m_Socket, Collect, &received);
            return received;
        }

        void MakeDir()
        {
            m_Folder.reset(new tnTest::TempFolder("tn_test_sys"));
            m_Dir = m_Folder->Path();
        }

        // Set by the test before Start and released by TearDown; null stands for a context without
        // settings.
        tnConfigFile::Config* m_Config = nullptr;
        tnResource::HFactory  m_Factory = nullptr;
        tnScript::Context*    m_Context = nullptr;
        tnMessage::SocketId   m_Socket = 0;
        // Borrowed from m_Context: usable from the end of Start until TearDown, and not closed
        // separately.
        lua_State*            L = nullptr;
        std::unique_ptr<tnTest::TempFolder> m_Folder;
        std::string           m_Dir;
    };

    TEST_F(SysTest, IntegerMessagesArriveOnSystemSocket)
    {
        Start(true);
        // name is the message id, which can differ from the Lua function:
        // sys.set_vsync_swap_interval posts "set_vsync".
        struct Case { const char* code; const tnTDF::MessageDesc* desc; const char* name; int32_t value; };
        const Case kCases[] = {
            { "sys.exit(3)", tnSystemTDF::Exit::m_TDFDescriptor, "exit", 3 },
            { "sys.exit(-1)", tnSystemTDF::Exit::m_TDFDescriptor, "exit", -1 },
            { "sys.set_update_frequency(30)", tnSystemTDF::SetUpdateFrequency::m_TDFDescriptor, "set_update_frequency", 30 },
            { "sys.set_vsync_swap_interval(2)", tnSystemTDF::SetVsync::m_TDFDescriptor, "set_vsync", 2 },
            { "sys.set_vsync_swap_interval(0)", tnSystemTDF::SetVsync::m_TDFDescriptor, "set_vsync", 0 },
        };
        for (const Case& c : kCases)
        {
            SCOPED_TRACE(c.code);
            ASSERT_EQ(0, Run(c.code));
            std::vector<Received> received = Dispatch();
            // Must stop the test on failure, as the next line takes the first element.
            ASSERT_EQ(1u, received.size());
            const tnMessage::Message& m = received[0].m_Header;
            // The id is compared with the literal name and with the descriptor's own hash, so a
            // descriptor registered under another name is noticed too.
            EXPECT_EQ(tnHashString64(c.name), m.m_Id);
            EXPECT_EQ(c.desc->m_NameHash, m.m_Id);
            // The message carries the descriptor as an address stored in an integer.
            EXPECT_EQ((uint64_t)(uintptr_t)c.desc, m.m_Descriptor);
            EXPECT_EQ(m_Socket, m.m_Receiver.m_Socket);
            // A zero path and fragment address the socket itself rather than an object behind it.
            EXPECT_EQ(0u, m.m_Receiver.m_Path);
            EXPECT_EQ(0u, m.m_Receiver.m_Fragment);
            EXPECT_EQ(0u, m.m_Sender.m_Socket);
            EXPECT_EQ(0u, m.m_Sender.m_Path);
            ASSERT_EQ(4u, m.m_DataSize);
            int32_t value;
            // Copied out, because a byte vector may not be read directly as an int32_t.
            memcpy(&value, received[0].m_Data.data(), sizeof(value));
            EXPECT_EQ(c.value, value);
        }
    }

    TEST_F(SysTest, RebootCarriesStringArguments)
    {
        Start(true);
        // args holds the six strings expected after conversion. Numbers turn into text, a table or
        // boolean becomes an empty string instead of raising, and a seventh argument is dropped.
        struct Case { const char* code; const char* args[6]; };
        const Case kCases[] = {
            // A hole stays empty: the engine stops its argument list there.
            { "sys.reboot('a', nil, 'c')", { "a", "", "c", "", "", "" } },
            { "sys.reboot(1, 'two', 3.5, 'four', 'five', 'six', 'seven')", { "1", "two", "3.5", "four", "five", "six" } },
            { "sys.reboot({}, true, 'x')", { "", "", "x", "", "", "" } },
            { "sys.reboot()", { "", "", "", "", "", "" } },
        };
        for (const Case& c : kCases)
        {
            SCOPED_TRACE(c.code);
            ASSERT_EQ(0, Run(c.code));
            EXPECT_EQ(0, lua_gettop(L));
            std::vector<Received> received = Dispatch();
            ASSERT_EQ(1u, received.size());
            const tnMessage::Message& m = received[0].m_Header;
            const tnTDF::MessageDesc* desc = tnSystemTDF::Reboot::m_TDFDescriptor;
            EXPECT_EQ(tnHashString64("reboot"), m.m_Id);
            EXPECT_EQ((uint64_t)(uintptr_t)desc, m.m_Descriptor);

            // The payload is the struct followed by the six strings, each with its closing zero.
            // For sys.reboot('a', nil, 'c') the text takes 2 + 1 + 2 + 1 + 1 + 1 = 8 bytes, as
            // empty strings still cost one.
            size_t expected_size = sizeof(tnSystemTDF::Reboot);
            for (const char* arg : c.args)
                expected_size += strlen(arg) + 1;
            EXPECT_EQ(expected_size, m.m_DataSize);

            // Aligned because it is read as a struct of pointers below, which the byte vector does
            // not promise.
            alignas(16) uint8_t payload[tnMessage::MAX_DATA_SIZE];
            memcpy(payload, received[0].m_Data.data(), m.m_DataSize);
            // Makes the string fields point into this copy, so it has to follow the memcpy and
            // come before any field is read.
            ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(desc, payload));
            const tnSystemTDF::Reboot* reboot = (const tnSystemTDF::Reboot*)payload;
            const char* args[6] = { reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3, reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6 };
            for (int i = 0; i < 6; ++i)
                EXPECT_STREQ(c.args[i], args[i]) << "arg" << i + 1;
        }
    }

    TEST_F(SysTest, RebootTooLongForAMessageRaises)
    {
        Start(true);
        tnTest::LogCapture log;
        // 4000 characters exceed what one message can hold. The call has to raise before posting,
        // which the empty Dispatch below confirms.
        EXPECT_NE(0, Run("sys.reboot(string.rep('x', 4000))"));
        EXPECT_TRUE(log.Contains("Message data doesn't fit")) << log.All();
        EXPECT_TRUE(Dispatch().empty());
        EXPECT_EQ(0, lua_gettop(L));
    }

    TEST_F(SysTest, SystemDescriptorsAreRegistered)
    {
        const char* kNames[] = { "exit", "reboot", "set_update_frequency", "set_vsync", "start_record", "stop_record",
                                 "toggle_physics_debug", "toggle_profile" };
        for (const char* name : kNames)
        {
            SCOPED_TRACE(name);
            const tnTDF::MessageDesc* desc = tnTDF::FindDescriptorByName(name);
            ASSERT_NE(nullptr, desc);
            EXPECT_STREQ(name, desc->m_Name);
        }
        EXPECT_EQ(tnSystemTDF::SetVsync::m_TDFDescriptor, tnTDF::FindDescriptorByHash(tnHashString64("set_vsync")));
    }

    using SysDeathTest = SysTest;

    // The alias gives this suite a name ending in DeathTest, which googletest runs ahead of the
    // other suites.
    TEST_F(SysDeathTest, PostingWithoutSystemSocketIsFatal)
    {
        const char* kCodes[] = { "sys.exit(1)", "sys.reboot('a')", "sys.set_update_frequency(60)", "sys.set_vsync_swap_interval(1)" };
        for (const char* code : kCodes)
        {
            SCOPED_TRACE(code);
            // The block runs in a child process, so each script gets a fresh context and the
            // parent's fixture is untouched. The last argument is matched against what the child
            // prints to stderr.
            EXPECT_DEATH(
                {
                    Start(false);
                    Run(code);
                },
                "result == tnMessage::RESULT_OK");
        }
    }

    TEST_F(SysTest, GetConfigReadsTheContextSettings)
    {
        const char kSettings[] = "[project]\ntitle = My Game\n[display]\nwidth = 960\n";
        // Loaded before Start, which passes m_Config on; sizeof minus 1 leaves out the literal's
        // closing zero.
        ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(kSettings, sizeof(kSettings) - 1, 0, 0, &m_Config));
        Start(true);
        struct Case { const char* call; const char* expected; };
        // The default counts only when the key is missing. A number given as default comes back as
        // text, while a table or boolean gives nil.
        const Case kCases[] = {
            { "sys.get_config('project.title')", "My Game" },
            { "sys.get_config('project.title', 'other')", "My Game" },
            { "sys.get_config('display.width')", "960" },
            { "sys.get_config('project.missing')", "<nil>" },
            { "sys.get_config('project.missing', 'fallback')", "fallback" },
            { "sys.get_config('project.missing', 5)", "5" },
            { "sys.get_config('project.missing', {})", "<nil>" },
            { "sys.get_config('project.missing', true)", "<nil>" },
        };
        for (const Case& c : kCases)
        {
            SCOPED_TRACE(c.call);
            std::string code = std::string("result = ") + c.call;
            ASSERT_EQ(0, Run(code.c_str()));
            EXPECT_EQ(c.expected, Global("result"));
        }
    }

    TEST_F(SysTest, LoadResourceReadsThroughTheFactory)
    {
        MakeDir();
        ASSERT_EQ(0, mkdir((m_Dir + "/main").c_str(), 0755));
        // Ten bytes with a zero in the middle and a non-ASCII byte at the end, so reading the file
        // as C text would cut it to "raw".
        const char kBytes[] = "raw\0bytes\xff";
        FILE* f = fopen((m_Dir + "/main/data.bin").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(sizeof(kBytes) - 1, fwrite(kBytes, 1, sizeof(kBytes) - 1, f));
        fclose(f);

        tnResource::FactoryParams params;
        // The folder becomes the root of resource paths, so "/main/data.bin" is the file written
        // above.
        m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
        ASSERT_NE(nullptr, m_Factory);
        Start(true);

        ASSERT_EQ(0, Run("data, message = sys.load_resource('/main/data.bin')"));
        EXPECT_EQ(std::string(kBytes, sizeof(kBytes) - 1), Global("data"));
        EXPECT_EQ("<nil>", Global("message"));

        // A missing file does not raise: Run still gives 0, data is overwritten with nil and the
        // reason comes as the second result.
        ASSERT_EQ(0, Run("data, message = sys.load_resource('/main/missing.bin')"));
        EXPECT_EQ("<nil>", Global("data"));
        EXPECT_EQ("Failed to load resource: /main/missing.bin (-3)", Global("message"));
    }

    TEST_F(SysTest, ErrorHandlerReceivesLuaErrors)
    {
        Start(true);
        tnTest::LogCapture log;
        ASSERT_EQ(0, Run("sys.set_error_handler(function(source, err, traceback) got = { source, err, traceback } end)"));
        // The handler only observes: the protected call still reports the error and leaves the
        // stack empty.
        EXPECT_NE(0, Run("error('boom')"));
        EXPECT_EQ(0, lua_gettop(L));
        // Spreads the saved table over three globals, because Global reads nothing else.
        ASSERT_EQ(0, Run("source, err, traceback = got[1], got[2], got[3]"));
        EXPECT_EQ("lua", Global("source"));
        EXPECT_NE(std::string::npos, Global("err").find("boom"));
        // Position 0 means the traceback must begin with this text, whereas "boom" may follow a
        // source position.
        EXPECT_EQ(0u, Global("traceback").find("stack traceback:"));
    }
}
