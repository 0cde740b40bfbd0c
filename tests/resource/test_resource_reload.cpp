// Reload and replacement: reload messages posted from Lua to "@resource" and
// served by DispatchFactoryMessages, Reload and its outcome texts, Set and
// SetResource, objects replaced by a recreate, and the reload listeners.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "resource/reload_test_util.h"
#include "resource/resource_tdf.h"
#include "resource/resource_test_util.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"

using namespace tnResourceTest;
using namespace tnReloadTest;

namespace
{
    // Gives the complete log line with its line break, so a check with it also covers where the
    // message ends.
    std::string InfoLine(const std::string& text)
    {
        return "INFO:RESOURCE: " + text + "\n";
    }

    class ReloadTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            tnTDF::BuildDescriptorRegistry();
        }

        // The script context goes first, since it was created on the factory. The held resources
        // follow, because they can only be released while the factory exists. Either pointer may
        // still be null if the test never called Lua() or Create().
        void TearDown() override
        {
            if (m_Script)
            {
                tnScript::ShutdownContext(m_Script);
                tnScript::DestroyContext(m_Script);
            }
            for (void* resource : m_Held)
                tnResource::Release(m_Factory, resource);
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
        }

        // The factory reads from m_Dir, so a test changes what the next reload sees by writing the
        // file again.
        void Create(uint32_t flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT)
        {
            tnResource::FactoryParams params;
            params.m_Flags = flags;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            RegisterTextTypes(m_Factory, &m_Texts);
        }

        // Writes and acquires the file; the test holds it until TearDown.
        void* Load(const std::string& path, const std::string& text)
        {
            // Drops the leading slash to get a path relative to the folder: "/main/a.textc"
            // becomes "main/a.textc".
            m_Dir.Write(path.substr(1), text);
            void* resource = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path.c_str(), &resource));
            if (resource)
                m_Held.push_back(resource);
            return resource;
        }

        // Runs Lua in a script context on the factory; "" on success, else the error.
        std::string Lua(const std::string& code)
        {
            // The context is made on the first call and kept, so later calls in the same test
            // share its globals.
            if (!m_Script)
            {
                m_Script = tnScript::CreateContext(0, m_Factory, false);
                EXPECT_NE(nullptr, m_Script);
                tnScript::InitContext(m_Script);
            }
            lua_State* L = tnScript::GetContextLuaState(m_Script);
            // Loading and running both leave their error message on top of the stack, so one
            // branch handles a syntax error and a runtime error alike.
            if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            {
                // Copied before the pop, after which Lua may free its own string.
                std::string error = lua_tostring(L, -1);
                lua_pop(L, 1);
                return error;
            }
            return "";
        }

        // A payload posted to "@resource" as native code would post it.
        void PostNative(const tnTDF::MessageDesc* desc, const void* data, uint32_t size)
        {
            tnMessage::URL sender;
            tnMessage::URL receiver;
            tnMessage::ClearURL(&sender);
            tnMessage::ClearURL(&receiver);
            tnMessage::SocketId socket = 0;
            // The socket has to exist by now, so tests call Create() before they post.
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("@resource", &socket));
            receiver.SetSocket(socket);
            uint64_t id = desc ? desc->m_NameHash : tnHashString64("native");
            // The descriptor's address travels with the message, and the receiver tells the
            // payload's type by it.
            ASSERT_EQ(tnMessage::RESULT_OK,
                      tnMessage::Post(&sender, &receiver, id, 0, (uintptr_t)desc, data, size, 0));
        }

        TempDir                  m_Dir;
        LogCapture               m_Log;
        TextContext              m_Texts;
        tnResource::HFactory     m_Factory = nullptr;
        tnScript::Context*       m_Script = nullptr;
        // Entries follow the order of the Load() calls, and some tests use the index. TearDown()
        // releases each entry as it stands, so a test that swaps an object has to replace its
        // entry.
        std::vector<void*>       m_Held;
    };

    TEST_F(ReloadTest, LuaReloadMessageReloadsLoadedPathsAndReportsOthers)
    {
        Create();
        void* a = Load("/main/a.textc", "one");
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);
        m_Dir.Write("main/a.textc", "two!");

        ASSERT_EQ("", Lua("msg.post('@resource:', 'reload', { resources = { '/main/a.textc', '/main/never.textc' } })"));
        // Posting only queues the message; nothing is recreated until the dispatch below.
        EXPECT_EQ(0, m_Texts.m_Recreates);
        tnResource::DispatchFactoryMessages(m_Factory);

        // The pointer from the first load shows the new text, so the object was changed in place.
        EXPECT_EQ("two!", TextOf(a));
        EXPECT_TRUE(m_Log.Contains(InfoLine("/main/a.textc was successfully reloaded.")));
        EXPECT_TRUE(m_Log.Contains(ErrorLine("/main/never.textc could not be reloaded since it was never loaded before.")));
        // The listener comes after the recreate and so already sees the new text.
        EXPECT_EQ(std::vector<std::string>({ "create one", "recreate two!", "listener /main/a.textc two!" }), m_Texts.m_Events);
        // Never loaded as a side effect, and the count is untouched.
        EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/main/never.textc")));
        EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, a));
        tnResource::ResourceDescriptor rd;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/main/a.textc", &rd));
        // The size follows the new file: 4 bytes for "two!" where "one" had 3.
        EXPECT_EQ(4u, rd.m_FileSize);
    }

    TEST_F(ReloadTest, PathsBeyondTheFirst256BytesAreFound)
    {
        Create();
        std::vector<std::string> paths;
        std::string list;
        for (int i = 0; i < 6; ++i)
        {
            // Each path is 1 + 90 + 1 + 40 + 1 + 6 = 139 characters. With their end marks the
            // second already ends at byte 280 of the path text, so paths from there on lie beyond
            // 256.
            std::string path = "/" + std::string(90, (char)('a' + i)) + "/" + std::string(40, 'x') + std::to_string(i) + ".textc";
            paths.push_back(path);
            Load(path, "old");
            m_Dir.Write(path.substr(1), "new " + std::to_string(i));
            // Builds the inside of a Lua table: quoted paths, with a comma before each one but the
            // first.
            list += (i ? ", '" : "'") + path + "'";
        }
        ASSERT_EQ("", Lua("msg.post('@resource:', 'reload', { resources = { " + list + " } })"));
        tnResource::DispatchFactoryMessages(m_Factory);
        for (size_t i = 0; i < paths.size(); ++i)
        {
            SCOPED_TRACE(paths[i]);
            EXPECT_TRUE(m_Log.Contains(InfoLine(paths[i] + " was successfully reloaded.")));
            // Load() appended to m_Held in the same order as paths, so index i means the same file
            // in both.
            EXPECT_EQ("new " + std::to_string(i), TextOf(m_Held[i]));
        }
    }

    TEST_F(ReloadTest, MessagesOtherThanReloadAreRefused)
    {
        Create();
        void* a = Load("/a.textc", "one");
        m_Dir.Write("a.textc", "two");

        // A table without a descriptor travels as a Lua table image.
        ASSERT_EQ("", Lua("msg.post('@resource:', 'reload_all', { paths = { '/a.textc' } })"));
        // A proper message with a descriptor, but of a type the socket doesn't handle, which gets
        // a different error from a message without one.
        tnResourceTDF::HashDigest digest = {};
        PostNative(tnResourceTDF::HashDigest::m_TDFDescriptor, &digest, sizeof(digest));
        // Offsets that point outside the payload are not followed.
        struct Bad
        {
            // The payload as the receiver sees it: the message struct, followed directly by room
            // for two path entries.
            tnResourceTDF::Reload m_Reload;
            uint64_t              m_Paths[2];
        } bad = {};
        // In a posted message this field holds an offset from the start of the payload, not a
        // pointer. Here it leads to m_Paths, so the array itself is in bounds and the fault lies
        // in its entries.
        bad.m_Reload.m_Resources.m_Data = (const char**)(uintptr_t)sizeof(tnResourceTDF::Reload);
        bad.m_Reload.m_Resources.m_ArrayCount = 2;
        // An offset of 4000 is far past the end of this small payload.
        bad.m_Paths[0] = 4000;
        bad.m_Paths[1] = 0;
        PostNative(tnResourceTDF::Reload::m_TDFDescriptor, &bad, sizeof(bad));
        // Now the array is the problem: 1000 entries of 8 bytes would need 8000 bytes, and 16 are
        // there.
        bad.m_Reload.m_Resources.m_ArrayCount = 1000;
        PostNative(tnResourceTDF::Reload::m_TDFDescriptor, &bad, sizeof(bad));
        // Four bytes can't even hold the message struct, which has a pointer and a count.
        PostNative(tnResourceTDF::Reload::m_TDFDescriptor, &bad, 4);

        // One dispatch handles the five queued messages: one without a descriptor, one of another
        // type and three malformed.
        tnResource::DispatchFactoryMessages(m_Factory);
        // This text and the next end in a line break of their own inside the argument, while the
        // third has none. The counts depend on that difference.
        EXPECT_EQ(1, m_Log.Count(ErrorLine("Only system messages can be sent to the '@resource' socket.\n")));
        EXPECT_EQ(1, m_Log.Count(ErrorLine("Unknown message 'hash_digest' sent to socket '@resource'.\n")));
        EXPECT_EQ(3, m_Log.Count(ErrorLine("Malformed reload message sent to socket '@resource'.")));
        EXPECT_EQ(0, m_Texts.m_Recreates);
        EXPECT_EQ("one", TextOf(a));
    }

    TEST_F(ReloadTest, ReloadOutcomes)
    {
        Create();
        void* a = Load("/a.textc", "one");
        void* n = Load("/n.norecc", "fixed");
        m_Dir.Write("a.textc", "two");
        m_Dir.Write("n.norecc", "changed");
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);

        struct Case
        {
            const char*        path;
            // What the text type's recreate is told to return. The rows for /n.norecc and /b.textc
            // end before a recreate, so the value plays no part there.
            tnResource::Result recreate;
            tnResource::Result expected;
            std::string        line;
        };
        // Format and constant errors share one text. A result without a text of its own falls to
        // the last one, which prints the number, -1 for RESULT_INVALID_DATA.
        const Case kCases[] = {
            { "/n.norecc", tnResource::RESULT_OK, tnResource::RESULT_NOT_SUPPORTED, WarningLine("Reloading of resource type norecc not supported.") },
            { "/a.textc", tnResource::RESULT_FORMAT_ERROR, tnResource::RESULT_FORMAT_ERROR, ErrorLine("/a.textc has invalid format and could not be reloaded.") },
            { "/a.textc", tnResource::RESULT_CONSTANT_ERROR, tnResource::RESULT_CONSTANT_ERROR, ErrorLine("/a.textc has invalid format and could not be reloaded.") },
            { "/a.textc", tnResource::RESULT_OUT_OF_MEMORY, tnResource::RESULT_OUT_OF_MEMORY, ErrorLine("Not enough memory to reload /a.textc.") },
            { "/a.textc", tnResource::RESULT_INVALID_DATA, tnResource::RESULT_INVALID_DATA, WarningLine("/a.textc could not be reloaded, unknown error: -1.") },
            { "/b.textc", tnResource::RESULT_OK, tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("/b.textc could not be reloaded since it was never loaded before.") },
        };
        for (const Case& c : kCases)
        {
            SCOPED_TRACE(c.line);
            m_Log.Clear();
            m_Texts.m_RecreateResult = c.recreate;
            // A non-null marker that is never read through. It lets the check below see that an
            // unknown path really sets the pointer to null.
            tnResource::ResourceDescriptor* rd = (tnResource::ResourceDescriptor*)1;
            EXPECT_EQ(c.expected, tnResource::Reload(m_Factory, c.path, &rd));
            EXPECT_EQ(c.expected == tnResource::RESULT_RESOURCE_NOT_FOUND, rd == nullptr);
            EXPECT_TRUE(m_Log.Contains(c.line));
        }
        // The old objects stayed as they were, and no listener was told.
        EXPECT_EQ("one", TextOf(a));
        EXPECT_EQ("fixed", TextOf(n));
        // The failed recreates left no event either, so the two creates are still the whole
        // record.
        EXPECT_EQ(std::vector<std::string>({ "create one", "create fixed" }), m_Texts.m_Events);
        tnResource::ResourceDescriptor rd;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/a.textc", &rd));
        EXPECT_EQ(3u, rd.m_FileSize);

        m_Texts.m_RecreateResult = tnResource::RESULT_OK;
        tnResource::ResourceDescriptor* live = 0;
        // The doubled slash still finds the loaded resource, but the listener and the log line get
        // the path as it was written.
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "//a.textc", &live));
        ASSERT_NE(nullptr, live);
        EXPECT_EQ(a, live->m_Resource);
        EXPECT_EQ("two", TextOf(a));
        EXPECT_EQ("listener //a.textc two", m_Texts.m_Events.back());
        EXPECT_TRUE(m_Log.Contains(InfoLine("//a.textc was successfully reloaded.")));
    }

    TEST_F(ReloadTest, RecreateWithANewObjectDestroysTheOldOnceAfterTheListeners)
    {
        Create();
        void* old_text = Load("/a.textc", "one");
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);
        // The "swap:" prefix makes the test type answer the recreate with a new object instead of
        // changing the old one.
        m_Dir.Write("a.textc", "swap:two");

        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        // The old object is destroyed last, so it is still alive while listeners move from it to
        // the new one.
        EXPECT_EQ(std::vector<std::string>({ "create one", "recreate swap:two", "listener /a.textc swap:two", "destroy one" }),
                  m_Texts.m_Events);
        ASSERT_EQ(1u, m_Texts.m_Destroyed.size());
        EXPECT_EQ(old_text, m_Texts.m_Destroyed[0]);

        tnResource::ResourceDescriptor rd;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/a.textc", &rd));
        // The old pointer is held in the descriptor only while the reload runs.
        EXPECT_EQ(nullptr, rd.m_OldResource);
        void* fresh = rd.m_Resource;
        ASSERT_NE(old_text, fresh);
        EXPECT_EQ("swap:two", TextOf(fresh));

        // The users the listener told hold the new object: it is the one counted and released.
        uint64_t path_hash = 0;
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetPathHash(m_Factory, fresh, &path_hash));
        EXPECT_EQ(tnHashString64("/a.textc"), path_hash);
        // The old address no longer leads to the resource, so a user that missed the listener call
        // can't release through it.
        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, tnResource::GetPathHash(m_Factory, old_text, &path_hash));
        tnResource::AddReference(m_Factory, fresh);
        EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, fresh));
        tnResource::Release(m_Factory, fresh);
        // The reference taken by Load() now belongs to the new object. Without this line
        // TearDown() would release the address of the destroyed one.
        m_Held[0] = fresh;
    }

    TEST_F(ReloadTest, SetAndSetResourceTellListenersWithoutAName)
    {
        Create();
        void* a = Load("/a.textc", "one");
        Load("/n.norecc", "fixed");
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);
        // Set and SetResource take the hash of the path. No path text is passed, which is why the
        // recreate and the listener get a null name.
        const uint64_t a_hash = tnHashString64("/a.textc");

        const char bytes[] = "set bytes";
        // The size leaves out the closing zero of the array: 10 - 1 = 9 bytes.
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Set(m_Factory, a_hash, bytes, sizeof(bytes) - 1));
        EXPECT_EQ("set bytes", TextOf(a));
        EXPECT_EQ("listener null set bytes", m_Texts.m_Events.back());
        EXPECT_EQ(nullptr, m_Texts.m_LastRecreate.m_Filename);
        EXPECT_EQ(nullptr, m_Texts.m_LastRecreate.m_Message);
        EXPECT_EQ(a_hash, m_Texts.m_LastRecreate.m_NameHash);

        TextMessage message = { "from message" };
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::SetResource(m_Factory, a_hash, &message));
        EXPECT_EQ("from message", TextOf(a));
        EXPECT_EQ("listener null from message", m_Texts.m_Events.back());
        // A message takes the place of the bytes: with one the buffer is null and its size 0, and
        // after Set it was the message that was null.
        EXPECT_EQ(nullptr, m_Texts.m_LastRecreate.m_Buffer);
        EXPECT_EQ(0u, m_Texts.m_LastRecreate.m_BufferSize);
        EXPECT_EQ(&message, m_Texts.m_LastRecreate.m_Message);

        // Neither changes the file size.
        tnResource::ResourceDescriptor rd;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/a.textc", &rd));
        // Still the 3 bytes of the file "one", although 9 bytes were set since.
        EXPECT_EQ(3u, rd.m_FileSize);

        // The four failing calls below must leave this count unchanged, since a listener told of a
        // failure would add an event.
        size_t events = m_Texts.m_Events.size();
        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, tnResource::Set(m_Factory, tnHashString64("/b.textc"), bytes, 1));
        EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, tnResource::Set(m_Factory, tnHashString64("/n.norecc"), bytes, 1));
        m_Texts.m_RecreateResult = tnResource::RESULT_FORMAT_ERROR;
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, a_hash, bytes, 1));
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::SetResource(m_Factory, a_hash, &message));
        EXPECT_EQ(events, m_Texts.m_Events.size());
        EXPECT_EQ("from message", TextOf(a));
    }

    TEST_F(ReloadTest, WithoutReloadSupportMessagesStillRecreateButNoListenerIsKept)
    {
        Create(0);
        void* a = Load("/a.textc", "one");
        tnResource::AddReloadListener(m_Factory, RecordReload, &m_Texts);
        m_Dir.Write("a.textc", "two");
        ASSERT_EQ("", Lua("msg.post('@resource:', 'reload', { resources = { '/a.textc' } })"));
        tnResource::DispatchFactoryMessages(m_Factory);
        EXPECT_EQ("two", TextOf(a));
        EXPECT_TRUE(m_Log.Contains(InfoLine("/a.textc was successfully reloaded.")));
        // The file was recreated, but without the flag the listener was not kept, so no third
        // event follows.
        EXPECT_EQ(std::vector<std::string>({ "create one", "recreate two" }), m_Texts.m_Events);
        // Removing a listener that was never kept has to pass without effect.
        tnResource::RemoveReloadListener(m_Factory, RecordReload, &m_Texts);
    }

    // Listeners that note their own number.
    struct Numbered
    {
        // Shared by all the listeners of the test, so its order is the order in which they were
        // called.
        std::vector<int>* m_Calls;
        int               m_Number;
    };

    void RecordNumber(const tnResource::ReloadedCallbackParams* params)
    {
        // The user data is the address given at registration, so the Numbered must stay where it
        // is while registered.
        Numbered* n = (Numbered*)params->m_UserData;
        n->m_Calls->push_back(n->m_Number);
    }

    TEST_F(ReloadTest, ListenersGrowPastTheirFirstCapacityAndAreRemovedByMovingTheLast)
    {
        Create();
        Load("/a.textc", "one");
        std::vector<int> calls;
        // Sized in full at the start: the listeners are registered by the address of their
        // element, and a vector that grew would move them.
        std::vector<Numbered> listeners(300);
        for (int i = 0; i < 300; ++i)
        {
            listeners[i] = { &calls, i };
            tnResource::AddReloadListener(m_Factory, RecordNumber, &listeners[i]);
        }
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        ASSERT_EQ(300u, calls.size());
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(i, calls[i]);

        // Added twice, removed by one call; the last entries fill the gaps.
        tnResource::AddReloadListener(m_Factory, RecordNumber, &listeners[5]);
        // The list holds 301 entries here, with listener 5 in slots 5 and 300. Removing both lets
        // 299, then the last, fill slot 5. Removing listener 0 next puts 298 into slot 0, which
        // leaves 298 entries, and the checks below follow from that.
        tnResource::RemoveReloadListener(m_Factory, RecordNumber, &listeners[5]);
        tnResource::RemoveReloadListener(m_Factory, RecordNumber, &listeners[0]);
        calls.clear();
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        ASSERT_EQ(298u, calls.size());
        EXPECT_EQ(298, calls[0]);
        EXPECT_EQ(299, calls[5]);
        EXPECT_EQ(1, calls[1]);
        EXPECT_EQ(297, calls[297]);

        // A listener with other user data is a different entry.
        Numbered other = { &calls, 1000 };
        // The callback is the same, but the user data was never registered, so nothing matches and
        // the count stays at 298.
        tnResource::RemoveReloadListener(m_Factory, RecordNumber, &other);
        calls.clear();
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        EXPECT_EQ(298u, calls.size());
        // Listeners 0 and 5 are already gone, so the loop also removes two that aren't there.
        for (int i = 0; i < 300; ++i)
            tnResource::RemoveReloadListener(m_Factory, RecordNumber, &listeners[i]);
        calls.clear();
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Reload(m_Factory, "/a.textc", 0));
        EXPECT_TRUE(calls.empty());
    }

    using ReloadDeathTest = ReloadTest;

    // Googletest runs suites whose names end in DeathTest before the others.
    TEST_F(ReloadDeathTest, SetAssertsItsData)
    {
        Create();
        Load("/a.textc", "one");
        const uint64_t a_hash = tnHashString64("/a.textc");
        // The call runs in a child process that is expected to die, so this process carries on
        // with its factory unchanged. The resource is loaded, so an unknown path can't be what
        // ends the call.
        EXPECT_DEATH(tnResource::Set(m_Factory, a_hash, 0, 4), "Assertion failed: data,");
        EXPECT_DEATH(tnResource::Set(m_Factory, a_hash, "x", 0), "Assertion failed: datasize > 0,");
        EXPECT_DEATH(tnResource::SetResource(m_Factory, a_hash, 0), "Assertion failed: message,");
    }
}
