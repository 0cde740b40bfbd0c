// msg.post seen from a native socket: the header and relocatable payload of a
// posted message, the size limit, descriptors refused to scripts, and the
// native URL resolvers.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_table.h"
#include "script/script_tdf.h"
#include "script/script_test_tdf.h"
#include "script/support/script_test_fixture.h"
#include "script/lua_tdf.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

using namespace tnScriptTestTDF;

namespace
{
    // Struct sizes around the 2048-byte limit; posted for their ids alone.
    tnTDF::MessageDesc g_Big2048 = { 1, "test_big_2048", 0, 2048, 0, 0, 0 };
    // One byte over the limit and otherwise the same as the descriptor above but for its name, so
    // only the size can explain a different outcome.
    tnTDF::MessageDesc g_Big2049 = { 1, "test_big_2049", 0, 2049, 0, 0, 0 };
    // These static objects register the descriptors before main runs, which is how msg.post can
    // find them by name.
    tnTDF::Registration g_Big2048Registration(&g_Big2048);
    tnTDF::Registration g_Big2049Registration(&g_Big2049);

    // A copy of a message that outlives the dispatch callback, so tests can inspect it afterwards.
    struct Received
    {
        tnMessage::Message   m_Header;
        // Has to be recorded in the callback, because the copied bytes in m_Data sit at another
        // address.
        bool                 m_Aligned;
        std::vector<uint8_t> m_Data;
    };

    void Collect(tnMessage::Message* message, void* user_data)
    {
        std::vector<Received>* received = (std::vector<Received>*)user_data;
        Received r;
        // Copies the fixed header only; the payload bytes are taken separately below.
        memcpy((void*)&r.m_Header, message, sizeof(tnMessage::Message));
        r.m_Aligned = ((uintptr_t)message->m_Data % 16) == 0;
        r.m_Data.assign(message->m_Data, message->m_Data + message->m_DataSize);
        received->push_back(r);
    }

    using scripttest::PushCall;

    // Sets the global `t` to the table a serialized table payload holds.
    int LuaPushImage(lua_State* L)
    {
        // PushReceived passes its local PushCall as the first upvalue. It is valid only while that
        // call is running, so nothing here may keep the pointer.
        PushCall* call = (PushCall*)lua_touserdata(L, lua_upvalueindex(1));
        tnScript::DeserializeTable(L, call->m_Data, call->m_Size);
        lua_setglobal(L, "t");
        return 0;
    }

    tnMessage::URL MakeURL(tnMessage::SocketId socket, const char* path, const char* fragment)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = socket;
        // A missing path or fragment becomes 0, the value of an empty part, and not the hash of an
        // empty string.
        url.m_Path = path ? tnHashString64(path) : 0;
        url.m_Fragment = fragment ? tnHashString64(fragment) : 0;
        return url;
    }

    // Compares field by field and includes the reserved word, so a URL with stray data there does
    // not count as equal.
    bool SameURL(const tnMessage::URL& a, const tnMessage::URL& b)
    {
        return a.m_Socket == b.m_Socket && a._reserved == b._reserved && a.m_Path == b.m_Path && a.m_Fragment == b.m_Fragment;
    }
}

class ScriptMsgTest : public ScriptTDFContextTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function. The macro makes it
        // stop this one as well.
        ASSERT_NO_FATAL_FAILURE(ScriptTDFContextTest::SetUp());
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("msgtest", &m_Socket));
    }

    void TearDown() override
    {
        tnMessage::DeleteSocket(m_Socket);
        ScriptTDFContextTest::TearDown();
    }

    // Makes a script instance with the URL msgtest:/me#script current.
    void SetInstance()
    {
        // newproxy(true) gives a userdata with a fresh metatable, which plain Lua code can then
        // fill. The resolver puts a slash in front, so the relative path 'abc' becomes the hash of
        // '/abc'. The instance stays in a global so that tests can replace its metamethods later.
        ASSERT_EQ("", Run("local i = newproxy(true)\n"
                          "local mt = getmetatable(i)\n"
                          "mt.__get_url = function() return msg.url('msgtest:/me#script') end\n"
                          "mt.__resolve_path = function(_, path) return hash('/' .. path) end\n"
                          "instance = i"));
        lua_getglobal(L, "instance");
        tnScript::SetCurrentInstance(L);
    }

    // Dispatching empties the socket, so each call returns just the messages posted since the one
    // before.
    std::vector<Received> Dispatch()
    {
        std::vector<Received> received;
        tnMessage::Dispatch(m_Socket, Collect, &received);
        return received;
    }

    std::string PushReceived(const Received& r, lua_CFunction push)
    {
        // The vector's storage is not promised to be 16-byte aligned, so the payload is copied
        // into a buffer that is. MAX_DATA_SIZE makes room for the largest message.
        alignas(16) char data[tnMessage::MAX_DATA_SIZE];
        memcpy(data, r.m_Data.data(), r.m_Data.size());
        PushCall call = { (const tnTDF::MessageDesc*)(uintptr_t)r.m_Header.m_Descriptor, data, (uint32_t)r.m_Data.size(), true };
        // The call record lives on this stack frame, which is enough because Call returns only
        // after the closure has finished.
        lua_pushlightuserdata(L, &call);
        lua_pushcclosure(L, push, 1);
        // Returns the error text, or an empty string on success, the same convention as Run.
        return Call(0);
    }

    tnMessage::SocketId m_Socket;
};

TEST_F(ScriptMsgTest, TypedPostCarriesHeaderAndRelocatablePayload)
{
    SetInstance();
    ASSERT_EQ("", Run("msg.post('msgtest:/obj#comp', 'test_inner', { name = 'n', list = { 1, 2, 3 } })"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(1u, received.size());
    const Received& r = received[0];
    const tnMessage::Message& m = r.m_Header;

    EXPECT_TRUE(SameURL(MakeURL(m_Socket, "/me", "script"), m.m_Sender));
    EXPECT_TRUE(SameURL(MakeURL(m_Socket, "/obj", "comp"), m.m_Receiver));
    EXPECT_EQ(tnHashString64("test_inner"), m.m_Id);
    EXPECT_EQ(0u, m.m_UserData1);
    EXPECT_EQ(0u, m.m_UserData2);
    // The descriptor travels in the header as a plain integer holding its address, which
    // PushReceived casts back.
    EXPECT_EQ((uint64_t)(uintptr_t)TestInner::m_TDFDescriptor, m.m_Descriptor);
    EXPECT_EQ(nullptr, (void*)m.m_DestroyCallback);
    EXPECT_TRUE(r.m_Aligned);
    // 40-byte struct, "n", the list at 48, then the empty plain string.
    EXPECT_EQ(61u, m.m_DataSize);

    // The payload rebases to pointers into itself...
    alignas(16) char data[64];
    // The bytes move to a new address before rebasing, so the pointers can come out right only if
    // the payload stores positions relative to its own start.
    memcpy(data, r.m_Data.data(), r.m_Data.size());
    // Must come before any pointer member is read, because until then those members do not hold
    // usable addresses.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(TestInner::m_TDFDescriptor, data));
    const TestInner* inner = (const TestInner*)data;
    EXPECT_STREQ("n", inner->m_Name);
    EXPECT_EQ(data + 40, inner->m_Name);
    ASSERT_EQ(3u, inner->m_List.m_ArrayCount);
    EXPECT_EQ((const int32_t*)(data + 48), inner->m_List.m_Data);
    EXPECT_EQ(3, inner->m_List[2]);
    // The posted table had neither f nor plain, so 1.5 and the empty string are filled in from the
    // descriptor's defaults.
    EXPECT_EQ(1.5f, inner->m_F);
    EXPECT_STREQ("", inner->m_Plain);

    // ...and reads back as the table an on_message receives.
    ASSERT_EQ("", PushReceived(r, scripttest::LuaPushMessageTable));
    EXPECT_EQ("", Run("assert(t.name == 'n' and #t.list == 3 and t.list[3] == 3 and t.f == 1.5 and t.plain == '')"));
}

TEST_F(ScriptMsgTest, IdsByHashAndAbsentTables)
{
    // The hash finds the same descriptor as the name does, and leaving out the table posts the
    // defaults.
    ASSERT_EQ("", Run("msg.post('msgtest:/obj', hash('test_defaults'))"));
    ASSERT_EQ("", Run("msg.post(msg.url('msgtest:/obj'), 'test_defaults', { i = 3 })"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(2u, received.size());

    // Outside an instance the sender is all zero.
    tnMessage::URL none;
    tnMessage::ClearURL(&none);
    EXPECT_TRUE(SameURL(none, received[0].m_Header.m_Sender));
    EXPECT_TRUE(SameURL(MakeURL(m_Socket, "/obj", 0), received[0].m_Header.m_Receiver));
    EXPECT_EQ((uint64_t)(uintptr_t)TestDefaults::m_TDFDescriptor, received[0].m_Header.m_Descriptor);

    ASSERT_EQ("", PushReceived(received[0], scripttest::LuaPushMessageTable));
    // The value of u is above the signed 32-bit maximum of 2147483647, so reading it as signed
    // would turn it negative.
    EXPECT_EQ("", Run("assert(t.i == -7 and t.s == 'hello' and t.u == 4000000000 and t.e == -3 and t.m.name == 'inner')"));
    ASSERT_EQ("", PushReceived(received[1], scripttest::LuaPushMessageTable));
    // Only i was given and the rest keep their defaults, so a table overrides single fields and
    // does not replace the whole message.
    EXPECT_EQ("", Run("assert(t.i == 3 and t.s == 'hello' and t.b == true)"));

    // An explicit nil is not an absent table.
    std::string error = Run("msg.post('msgtest:/obj', 'test_defaults', nil)");
    EXPECT_NE(std::string::npos, error.find("bad argument #3 to 'post' (table expected, got nil)")) << error;
    // The error is raised before anything is queued.
    EXPECT_FALSE(tnMessage::HasMessages(m_Socket));
}

TEST_F(ScriptMsgTest, UntypedPayloadsAreTableImages)
{
    // No descriptor is registered for this id, so the table is serialized as it stands and the
    // header's descriptor is 0.
    ASSERT_EQ("", Run("msg.post('msgtest:/obj', 'custom', { a = 1, b = 'two' })"));
    ASSERT_EQ("", Run("msg.post('msgtest:/obj', 'custom')"));
    ASSERT_EQ("", Run("msg.post('msgtest:/obj', 'custom', nil)"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(3u, received.size());
    EXPECT_EQ(tnHashString64("custom"), received[0].m_Header.m_Id);
    EXPECT_EQ(0u, received[0].m_Header.m_Descriptor);
    ASSERT_GT(received[0].m_Header.m_DataSize, 0u);
    ASSERT_EQ("", PushReceived(received[0], LuaPushImage));
    EXPECT_EQ("", Run("assert(t.a == 1 and t.b == 'two')"));
    // Without a descriptor, a missing table and an explicit nil mean the same: a message with no
    // payload. A typed id rejects the explicit nil.
    EXPECT_EQ(0u, received[1].m_Header.m_DataSize);
    EXPECT_EQ(0u, received[2].m_Header.m_DataSize);
}

TEST_F(ScriptMsgTest, StructsLargerThanTheLimitAreRefused)
{
    // Posted without a table, so the struct size alone causes the refusal.
    std::string error = Run("msg.post('msgtest:/obj', 'test_big_2049')");
    EXPECT_NE(std::string::npos, error.find("The message is too large to be sent (2049 bytes, max is 2048).")) << error;
    EXPECT_FALSE(tnMessage::HasMessages(m_Socket));

    ASSERT_EQ("", Run("msg.post('msgtest:/obj', 'test_big_2048', {})"));
    std::vector<Received> received = Dispatch();
    ASSERT_EQ(1u, received.size());
    // Exactly at the limit is still accepted: 2048 passes and 2049 does not.
    EXPECT_EQ(2048u, received[0].m_Header.m_DataSize);
    EXPECT_EQ((uint64_t)(uintptr_t)&g_Big2048, received[0].m_Header.m_Descriptor);
}

TEST_F(ScriptMsgTest, DescriptorsCarryingReferencesAreRefused)
{
    struct Case { const char* code; const char* error; };
    // The refusal depends on the descriptor, not on the values: the last case passes no table at
    // all. That case gives the id as a hash, and the error still names the message.
    const Case cases[] = {
        { "msg.post('msgtest:/obj', 'test_with_ref', { n = 1 })", "The message 'test_with_ref' can't be posted from a script." },
        { "msg.post('msgtest:/obj', 'lua_ref', { ref = 1, context_table_ref = 1 })", "The message 'lua_ref' can't be posted from a script." },
        { "msg.post('msgtest:/obj', hash('lua_ref'))", "The message 'lua_ref' can't be posted from a script." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        std::string error = Run(c.code);
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    EXPECT_FALSE(tnScript::IsScriptPostable(TestWithRef::m_TDFDescriptor));
    EXPECT_FALSE(tnScript::IsScriptPostable(tnLuaTDF::LuaRef::m_TDFDescriptor));
    EXPECT_TRUE(tnScript::IsScriptPostable(TestHolder::m_TDFDescriptor));

    // A module marks its own descriptors, e.g. ones holding raw addresses.
    ASSERT_EQ("", Run("msg.post('msgtest:/obj', 'test_required', { n = 1 })"));
    tnScript::RefuseScriptPosting(TestRequired::m_TDFDescriptor);
    // Marking the same descriptor twice is allowed and changes nothing further.
    tnScript::RefuseScriptPosting(TestRequired::m_TDFDescriptor);
    EXPECT_FALSE(tnScript::IsScriptPostable(TestRequired::m_TDFDescriptor));
    std::string error = Run("msg.post('msgtest:/obj', 'test_required', { n = 1 })");
    EXPECT_NE(std::string::npos, error.find("The message 'test_required' can't be posted from a script.")) << error;
    // Only the post made before the marking arrived, which also shows that none of the refused
    // cases above queued a message.
    EXPECT_EQ(1u, Dispatch().size());
}

TEST_F(ScriptMsgTest, PostingToAMissingSocketRaises)
{
    SetInstance();
    // The socket exists while the URL is made and is deleted afterwards, so target keeps the id of
    // a socket that is gone and the failure comes from the post itself.
    tnMessage::SocketId gone;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("gone", &gone));
    ASSERT_EQ("", Run("target = msg.url('gone:/obj#c')"));
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(gone));
    std::string error = Run("msg.post(target, 'test_inner', { list = {} })");
    // The sender part of the text comes from the current instance, hence the SetInstance at the
    // start.
    EXPECT_NE(std::string::npos, error.find("Could not send message 'test_inner' from 'msgtest:/me#script' to 'gone:/obj#c'.")) << error;
}

TEST_F(ScriptMsgTest, ResolveURLTextAgainstADefault)
{
    SetInstance();
    tnMessage::URL def = MakeURL(m_Socket, "/me", "script");
    struct Case { const char* text; tnMessage::Result result; tnMessage::URL url; };
    // A second colon or an empty socket name is a bad URL. Empty text and a lone '#' give the
    // whole default, '.' keeps its socket and path but drops the fragment, and '#body' changes
    // only the fragment. A relative path such as 'other' goes through the instance's
    // __resolve_path and becomes '/other'. A socket name need not exist yet: 'later' is simply
    // hashed.
    const Case cases[] = {
        { "a:b:c", tnMessage::RESULT_BAD_URL, {} },
        { ":/x", tnMessage::RESULT_BAD_URL, {} },
        { "", tnMessage::RESULT_OK, def },
        { "#", tnMessage::RESULT_OK, def },
        { ".", tnMessage::RESULT_OK, MakeURL(m_Socket, "/me", 0) },
        { "#body", tnMessage::RESULT_OK, MakeURL(m_Socket, "/me", "body") },
        { "other#body", tnMessage::RESULT_OK, MakeURL(m_Socket, "/other", "body") },
        { "msgtest:/x#y", tnMessage::RESULT_OK, MakeURL(m_Socket, "/x", "y") },
        { "later:/x", tnMessage::RESULT_OK, MakeURL(tnHashString64("later"), "/x", 0) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        tnMessage::URL out;
        // The record is cleared first because the resolver requires its reserved word to be 0.
        tnMessage::ClearURL(&out);
        EXPECT_EQ(c.result, tnScript::ResolveURLText(L, c.text, &out, &def));
        // On failure the table holds only a placeholder URL, so the output is not compared.
        if (c.result == tnMessage::RESULT_OK)
        {
            EXPECT_TRUE(SameURL(c.url, out));
        }
    }
    tnMessage::URL out;
    // Null text is treated like empty text and yields the default.
    EXPECT_EQ(tnMessage::RESULT_OK, tnScript::ResolveURLText(L, 0, &out, &def));
    EXPECT_TRUE(SameURL(def, out));

    // The record a resolver fills keeps its reserved word at 0.
    tnMessage::URL bad = def;
    // The '#' copies the whole default, so its reserved word reaches the output and trips the
    // assertion. EXPECT_DEATH runs the call in a child process, so this test carries on.
    bad._reserved = 1;
    EXPECT_DEATH(tnScript::ResolveURLText(L, "#", &out, &bad), "out_url->_reserved == 0");
}

TEST_F(ScriptMsgTest, InstanceFunctions)
{
    tnMessage::URL url;
    EXPECT_FALSE(tnScript::GetCurrentInstanceURL(L, &url));
    // An arbitrary marker: without a current instance ResolvePath returns false and must leave the
    // output as it was.
    tnHash64 path = 7;
    EXPECT_FALSE(tnScript::ResolvePath(L, "x", 1, &path));
    EXPECT_EQ(7u, path);

    SetInstance();
    ASSERT_TRUE(tnScript::GetCurrentInstanceURL(L, &url));
    EXPECT_TRUE(SameURL(MakeURL(m_Socket, "/me", "script"), url));
    ASSERT_TRUE(tnScript::ResolvePath(L, "abc", 3, &path));
    EXPECT_EQ(tnHashString64("/abc"), path);

    char text[tnScript::URL_TEXT_SIZE];
    tnScript::URLToString(&url, text, sizeof(text));
    EXPECT_STREQ("msgtest:/me#script", text);
    // Eight bytes hold the 7 characters of 'msgtest' and the terminator, so a short buffer cuts
    // the text but still ends it properly.
    tnScript::URLToString(&url, text, 8);
    EXPECT_STREQ("msgtest", text);

    // An instance answering something else than a url is a script error.
    ASSERT_EQ("", Run("getmetatable(instance).__get_url = function() return 'x' end"));
    // With no argument, msg.url asks the current instance for its URL, so the wrong return value
    // surfaces here.
    std::string error = Run("msg.url()");
    EXPECT_NE(std::string::npos, error.find("The instance's __get_url must return a url, got string")) << error;
    ASSERT_EQ("", Run("getmetatable(instance).__resolve_path = function() return 1 end"));
    // A valid __get_url is put back so that the next error can come only from __resolve_path.
    ASSERT_EQ("", Run("getmetatable(instance).__get_url = function() return msg.url('msgtest:/me') end"));
    error = Run("msg.url('rel')");
    EXPECT_NE(std::string::npos, error.find("The instance's __resolve_path must return a hash, got number")) << error;
}
