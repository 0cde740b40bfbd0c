/*
 * Exercises a message queue addressed by socket: NewSocket registers a name and yields an id, Post
 * queues a message with its payload for that id, and Dispatch hands the queued messages to a
 * callback in posting order. Callbacks here are plain functions or lambdas without captures, so
 * state reaches them through the user pointer or a static. The socket table is shared by the whole
 * process, so a test must delete the sockets it creates or later tests find fewer free slots. The
 * later tests add threads: blocking dispatch, several producers on one socket, and posts that race
 * creation and deletion.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <atomic>
#include <string>
#include <vector>
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"

namespace
{
    // Both vectors grow together in delivery order, so index i of each describes the same message.
    struct Received
    {
        std::vector<uint64_t> m_Ids;
        std::vector<uint32_t> m_Sizes;
    };

    // Dispatch callback whose user pointer must be a Received. Some tests pass null with it where
    // no message may arrive; a delivery there would dereference null and crash the test.
    void Record(tnMessage::Message* m, void* user)
    {
        Received* r = (Received*)user;
        r->m_Ids.push_back(m->m_Id);
        r->m_Sizes.push_back(m->m_DataSize);
    }

    // Clears the URL before setting the socket, so no field is left uninitialised; tests then set
    // a path or fragment on the result where they need one.
    tnMessage::URL Url(tnMessage::SocketId socket)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = socket;
        return url;
    }

    // Ties a socket to a scope, so that a failing ASSERT, which returns from the test early, still
    // gives its table slot back.
    struct SocketScope
    {
        explicit SocketScope(const char* name)
        {
            // EXPECT rather than ASSERT, because a fatal assertion contains a return statement
            // that a constructor cannot hold.
            EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket(name, &m_Id));
        }
        ~SocketScope()
        {
            if (tnMessage::IsSocketValid(m_Id))
                tnMessage::DeleteSocket(m_Id);
        }
        tnMessage::SocketId m_Id;
    };
}

TEST(Message, SocketNamesAndLookup)
{
    tnMessage::SocketId id = 0;
    // Null and empty names are refused, and so are names holding '#' or ':', the two characters
    // ParseURL splits on.
    const char* bad[] = { nullptr, "", "a#b", "a:b" };
    for (const char* name : bad)
    {
        SCOPED_TRACE(name ? name : "(null)");
        EXPECT_EQ(tnMessage::RESULT_BAD_SOCKET_NAME, tnMessage::NewSocket(name, &id));
        EXPECT_EQ(tnMessage::RESULT_BAD_SOCKET_NAME, tnMessage::GetSocket(name, &id));
    }

    // A name without a socket still yields its id.
    EXPECT_EQ(tnMessage::RESULT_SOCKET_NAME_UNKNOWN, tnMessage::GetSocket("foo", &id));
    // The id is the 64-bit hash of the name, so it depends on no table entry. That is why
    // NewSocket returns this same value further down, and why a post to it can be tried before the
    // socket exists.
    EXPECT_EQ(tnHashString64("foo"), id);
    tnMessage::URL url = Url(id);
    EXPECT_EQ(tnMessage::RESULT_NO_SUCH_SOCKET, tnMessage::Post(0, &url, 1, 0, 0, 0, 0, 0));

    tnMessage::SocketId created = 0;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("foo", &created));
    EXPECT_EQ(id, created);
    EXPECT_EQ(tnMessage::RESULT_SOCKET_ALREADY_EXISTS, tnMessage::NewSocket("foo", &created));
    EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::GetSocket("foo", &id));
    EXPECT_TRUE(tnMessage::IsSocketValid(id));
    EXPECT_STREQ("foo", tnMessage::GetSocketName(id));
    EXPECT_FALSE(tnMessage::HasMessages(id));
    EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(id));
    EXPECT_FALSE(tnMessage::IsSocketValid(id));
    EXPECT_EQ(nullptr, tnMessage::GetSocketName(id));
    EXPECT_EQ(tnMessage::RESULT_NO_SUCH_SOCKET, tnMessage::DeleteSocket(id));
    // Id 0 and a null receiver both count as no socket: the post is refused with a result code,
    // not an assertion.
    EXPECT_FALSE(tnMessage::IsSocketValid(0));
    EXPECT_EQ(tnMessage::RESULT_NO_SUCH_SOCKET, tnMessage::Post(0, 0, 1, 0, 0, 0, 0, 0));
}

TEST(Message, TableHoldsAtMost256Sockets)
{
    std::vector<tnMessage::SocketId> ids;
    tnMessage::Result r = tnMessage::RESULT_OK;
    // Runs until the first result other than RESULT_OK. Each name is new, so a duplicate cannot
    // end it; with 256 slots it is the 257th call, at i = 256, that fails and adds no id.
    for (int i = 0; r == tnMessage::RESULT_OK; ++i)
    {
        std::string name = "table_" + std::to_string(i);
        tnMessage::SocketId id;
        r = tnMessage::NewSocket(name.c_str(), &id);
        if (r == tnMessage::RESULT_OK)
            ids.push_back(id);
    }
    EXPECT_EQ(tnMessage::RESULT_SOCKET_TABLE_FULL, r);
    EXPECT_EQ(256u, ids.size()); // no other socket is alive in this test
    for (tnMessage::SocketId id : ids)
        EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(id));
}

TEST(Message, PostAndDispatchInOrder)
{
    SocketScope socket("order");
    // The sender is only carried along with the message: no socket named "from" is created here,
    // and the posts still succeed.
    tnMessage::URL sender = Url(tnHashString64("from"));
    sender.m_Path = 5;
    tnMessage::URL receiver = Url(socket.m_Id);
    receiver.m_Fragment = 9;
    // sizeof counts the terminator, so 6 bytes are posted and the receiver can read the payload as
    // a C string.
    const char payload[] = "hello";
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, id, 11, 22, 33, payload, sizeof(payload), 0));
    EXPECT_TRUE(tnMessage::HasMessages(socket.m_Id));

    struct Check { int count; } check = { 0 };
    uint32_t n = tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message* m, void* user) {
        Check* c = (Check*)user;
        c->count++;
        // The count is raised before the comparison, so it runs 1, 2, 3 in step with the posted
        // ids and any reordering shows.
        EXPECT_EQ((uint64_t)c->count, m->m_Id);
        EXPECT_EQ(5u, m->m_Sender.m_Path);
        EXPECT_EQ(9u, m->m_Receiver.m_Fragment);
        EXPECT_EQ(11u, m->m_UserData1);
        EXPECT_EQ(22u, m->m_UserData2);
        EXPECT_EQ(33u, m->m_Descriptor);
        EXPECT_EQ(6u, m->m_DataSize);
        EXPECT_STREQ("hello", (const char*)m->m_Data);
        // Payloads start on a 16-byte boundary, so a callback may cast the data to wider types, as
        // the producer test does with uint64_t.
        EXPECT_EQ(0u, (uintptr_t)m->m_Data % 16);
    }, &check);
    EXPECT_EQ(3u, n);
    EXPECT_EQ(3, check.count);
    EXPECT_FALSE(tnMessage::HasMessages(socket.m_Id));
    EXPECT_EQ(0u, tnMessage::Dispatch(socket.m_Id, Record, 0)); // empty: nothing is called

    // The short form leaves user data 2 at 0 and a null sender all zero.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, 7, 1, 0, 0, 0, 0));
    tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message* m, void*) {
        EXPECT_EQ(0u, m->m_UserData2);
        EXPECT_EQ(0u, m->m_Sender.m_Socket);
        EXPECT_EQ(0u, m->m_DataSize);
    }, 0);
}

TEST(Message, PayloadLimitAndPages)
{
    SocketScope socket("pages");
    tnMessage::URL receiver = Url(socket.m_Id);
    std::vector<uint8_t> big(tnMessage::MAX_DATA_SIZE, 0xab);
    // Pins the largest payload to 3968 bytes; the death test below posts one byte more.
    EXPECT_EQ(3968u, big.size());
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, 1, 0, 0, big.data(), (uint32_t)big.size(), 0));
    // Two payloads of 2000 bytes make 4000, more than the 3968 that one message may carry, so
    // these two cannot share a page and the dispatch has to cross page borders.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, 2, 0, 0, big.data(), 2000, 0));
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, 3, 0, 0, big.data(), 2000, 0));
    Received r;
    EXPECT_EQ(3u, tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message* m, void* user) {
        Record(m, user);
        // A fatal assertion in a callback returns from that callback only, so a damaged message
        // stops at its first wrong byte while the dispatch goes on to the next one.
        for (uint32_t i = 0; i < m->m_DataSize; ++i)
            ASSERT_EQ(0xab, m->m_Data[i]);
    }, &r));
    EXPECT_EQ((std::vector<uint32_t>{ 3968, 2000, 2000 }), r.m_Sizes);

    // Steady traffic recycles pages; every payload stays intact.
    for (int round = 0; round < 100; ++round)
    {
        // Sizes run from 1000 to 1009, 10045 bytes a round, which needs at least three pages. The
        // last message has 1009 bytes, the value checked after the dispatch.
        for (uint32_t i = 0; i < 10; ++i)
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, i, 0, 0, big.data(), 1000 + i, 0));
        Received rr;
        ASSERT_EQ(10u, tnMessage::Dispatch(socket.m_Id, Record, &rr));
        ASSERT_EQ(1009u, rr.m_Sizes.back());
    }
}

TEST(MessageDeath, PayloadOverPage)
{
    SocketScope socket("too_big");
    tnMessage::URL receiver = Url(socket.m_Id);
    std::vector<uint8_t> big(3969, 0);
    // An oversized payload ends the process through an assertion and gives no Result, so a caller
    // has to keep to MAX_DATA_SIZE itself. The statement runs in a child process, which leaves the
    // parent's socket as it was.
    EXPECT_DEATH(tnMessage::Post(0, &receiver, 1, 0, 0, big.data(), 3969, 0), "size <= TN_MESSAGE_PAGE_SIZE");
}

// Dispatch detaches the queued messages before it calls back. If it walked the live queue instead,
// this callback, which posts one message per call, would feed it for ever.
TEST(Message, PostsDuringDispatchGoToTheNextDispatch)
{
    SocketScope socket("repost");
    tnMessage::URL receiver = Url(socket.m_Id);
    tnMessage::Post(0, &receiver, 1, 0, 0, 0, 0, 0);
    struct Ctx { tnMessage::URL url; int calls; } ctx = { receiver, 0 };
    EXPECT_EQ(1u, tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message*, void* user) {
        Ctx* c = (Ctx*)user;
        c->calls++;
        tnMessage::Post(0, &c->url, 2, 0, 0, 0, 0, 0);
    }, &ctx));
    EXPECT_EQ(1, ctx.calls);
    Received r;
    EXPECT_EQ(1u, tnMessage::Dispatch(socket.m_Id, Record, &r));
    EXPECT_EQ(2u, r.m_Ids[0]);
}

TEST(Message, NestedDispatchKeepsTheOuterMessagesIntact)
{
    // The outer dispatch still walks messages on a page that a nested
    // dispatch of the same socket has detached as full; later posts must not
    // carve that page again before the outer dispatch is done.
    SocketScope socket("nested");
    struct Ctx { tnMessage::URL url; std::vector<uint8_t> payload; Received outer; Received inner; } ctx;
    ctx.url = Url(socket.m_Id);
    ctx.payload.assign(2000, 0x5a);
    // Three payloads of 16 bytes are small enough to leave the page with room, so the posts made
    // inside the callback continue on it.
    for (uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &ctx.url, id, 0, 0, ctx.payload.data(), 16, 0));
    EXPECT_EQ(3u, tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message* m, void* user) {
        Ctx* c = (Ctx*)user;
        Record(m, &c->outer);
        // Only message 1 posts and dispatches again; 2 and 3 are then read after the pages have
        // been through the nested dispatch.
        if (m->m_Id != 1)
            return;
        // Fill the current page so it joins the full list, dispatch it ...
        for (uint64_t id = 10; id < 13; ++id)
            tnMessage::Post(0, &c->url, id, 0, 0, c->payload.data(), 2000, 0);
        // Sees just 10 to 12: the outer dispatch has already detached 1 to 3, although 2 and 3 are
        // not delivered yet.
        tnMessage::Dispatch(c->url.m_Socket, Record, &c->inner);
        // ... and post enough to need another page.
        for (uint64_t id = 20; id < 24; ++id)
            tnMessage::Post(0, &c->url, id, 0, 0, c->payload.data(), 2000, 0);
    }, &ctx));
    // Ids 2 and 3 and their sizes were recorded after the later posts, so a page reused too early
    // would show here as wrong values.
    EXPECT_EQ((std::vector<uint64_t>{ 1, 2, 3 }), ctx.outer.m_Ids);
    EXPECT_EQ((std::vector<uint32_t>{ 16, 16, 16 }), ctx.outer.m_Sizes);
    EXPECT_EQ((std::vector<uint64_t>{ 10, 11, 12 }), ctx.inner.m_Ids);
    Received last;
    // 20 to 23 were posted after the nested dispatch had taken its messages, so they wait for this
    // one.
    EXPECT_EQ(4u, tnMessage::Dispatch(socket.m_Id, Record, &last));
    EXPECT_EQ((std::vector<uint64_t>{ 20, 21, 22, 23 }), last.m_Ids);
}

// Deleting a socket from its own callback takes the id out of use at once, but the running
// dispatch still owns the messages it detached: it delivers all three and runs their destroy
// callbacks.
TEST(Message, DeleteSocketInsideItsOwnDispatch)
{
    tnMessage::SocketId id;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("self_delete", &id));
    tnMessage::URL receiver = Url(id);
    // A destroy callback receives only the message and no user pointer, so the counter has to be
    // static. It is reset by assignment because its value outlives one run of the test.
    static int destroyed;
    destroyed = 0;
    for (int i = 0; i < 3; ++i)
        tnMessage::Post(0, &receiver, i, 0, 0, 0, 0, [](tnMessage::Message*) { destroyed++; });

    struct Ctx { tnMessage::SocketId id; int seen; tnMessage::Result post_after; } ctx = { id, 0, tnMessage::RESULT_OK };
    uint32_t n = tnMessage::Dispatch(id, [](tnMessage::Message*, void* user) {
        Ctx* c = (Ctx*)user;
        // The increment makes the condition true for the first message only, so DeleteSocket is
        // called once.
        if (c->seen++ == 0)
        {
            EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(c->id));
            tnMessage::URL url = Url(c->id);
            c->post_after = tnMessage::Post(0, &url, 99, 0, 0, 0, 0, 0);
        }
    }, &ctx);
    EXPECT_EQ(3u, n);           // the detached messages are still delivered
    EXPECT_EQ(3, ctx.seen);
    EXPECT_EQ(3, destroyed);
    EXPECT_EQ(tnMessage::RESULT_NO_SUCH_SOCKET, ctx.post_after);
    EXPECT_FALSE(tnMessage::IsSocketValid(id));
}

TEST(Message, DestroyedSocketRunsDestroyCallbacksOfQueuedMessages)
{
    tnMessage::SocketId id;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("queued", &id));
    tnMessage::URL receiver = Url(id);
    static int destroyed;
    destroyed = 0;
    for (int i = 0; i < 4; ++i)
        tnMessage::Post(0, &receiver, i, 0, 0, 0, 0, [](tnMessage::Message*) { destroyed++; });
    EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(id));
    // Nothing was dispatched, so all four calls come from DeleteSocket itself. Whatever a payload
    // refers to can therefore be released in the destroy callback whether or not the message is
    // delivered.
    EXPECT_EQ(4, destroyed);

    // Discarding runs them too.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("queued", &id));
    receiver = Url(id);
    destroyed = 0;
    tnMessage::Post(0, &receiver, 1, 0, 0, 0, 0, [](tnMessage::Message*) { destroyed++; });
    // Returns the number of messages dropped; the socket stays registered and is deleted
    // separately below.
    EXPECT_EQ(1u, tnMessage::DiscardMessages(id));
    EXPECT_EQ(1, destroyed);
    tnMessage::DeleteSocket(id);
}

TEST(Message, DispatchBlockingWakesOnPostFromAnotherThread)
{
    SocketScope socket("blocking");
    // Lives on this test's stack and is read by the poster thread, so the Join at the end must
    // come before the test returns.
    struct Ctx { tnMessage::SocketId id; } ctx = { socket.m_Id };
    // Taken before the poster starts: its post comes 50 ms later at the earliest.
    uint64_t start = tnTime::GetMonotonicTime();
    tnThread::Thread poster = tnThread::New([](void* arg) {
        Ctx* c = (Ctx*)arg;
        tnTime::Sleep(50000);
        tnMessage::URL url = Url(c->id);
        tnMessage::Post(0, &url, 42, 0, 0, 0, 0, 0);
    }, 64 * 1024, &ctx, "poster");
    Received r;
    uint32_t n = 0;
    // DispatchBlocking can return 0 without delivering anything, so the wait is repeated until a
    // message has come.
    while (n == 0)
        n = tnMessage::DispatchBlocking(socket.m_Id, Record, &r);
    // Both clocks count microseconds: 50000 is the poster's 50 ms sleep, and an earlier wake-up
    // would mean the message came from somewhere else.
    EXPECT_GE(tnTime::GetMonotonicTime() - start, 50000u);
    EXPECT_EQ(1u, n);
    EXPECT_EQ(42u, r.m_Ids[0]);
    tnThread::Join(poster);
}

// Order is promised per producer only. Messages of different producers may interleave freely, so
// the check keeps a separate expected number for each.
TEST(Message, ManyProducersKeepPerProducerOrder)
{
    SocketScope socket("producers");
    // Constants known at compile time, which lets the lambdas below use them without a capture; a
    // capture would stop them from converting to function pointers.
    const uint32_t PRODUCERS = 4, PER_PRODUCER = 25000;
    struct Producer { tnMessage::SocketId id; uint32_t index; } producers[PRODUCERS];
    tnThread::Thread threads[PRODUCERS];
    for (uint32_t p = 0; p < PRODUCERS; ++p)
    {
        producers[p] = { socket.m_Id, p };
        threads[p] = tnThread::New([](void* arg) {
            Producer* pr = (Producer*)arg;
            tnMessage::URL url = Url(pr->id);
            for (uint32_t i = 0; i < PER_PRODUCER; ++i)
            {
                // Slot 0 holds the producer and slot 1 the running number; the other six are zero.
                // Both values also travel in the message id and user data 1, so the consumer can
                // tell a payload that got paired with the wrong message. The array is a local that
                // changes with each step, so Post has to copy it.
                uint64_t payload[8] = { pr->index, i };
                ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &url, pr->index, i, 0, payload, sizeof(payload), 0));
            }
        }, 64 * 1024, &producers[p], "producer");
    }

    // next[p] is the running number expected from producer p, starting at 0.
    struct Consumer { uint32_t next[PRODUCERS]; uint32_t total; bool ordered; } consumer = { { 0 }, 0, true };
    while (consumer.total < PRODUCERS * PER_PRODUCER)
    {
        tnMessage::DispatchBlocking(socket.m_Id, [](tnMessage::Message* m, void* user) {
            Consumer* c = (Consumer*)user;
            const uint64_t* payload = (const uint64_t*)m->m_Data;
            if (payload[1] != c->next[m->m_Id] || payload[0] != m->m_Id || m->m_UserData1 != payload[1])
                c->ordered = false;
            // Continues from the number received, so after a gap the count stays usable while
            // ordered remains false: if 5 comes when 4 is expected, next becomes 6.
            c->next[m->m_Id] = (uint32_t)payload[1] + 1;
            c->total++;
        }, &consumer);
    }
    for (uint32_t p = 0; p < PRODUCERS; ++p)
    {
        tnThread::Join(threads[p]);
        // The last number sent is 24999, so a complete run leaves next at 25000.
        EXPECT_EQ(PER_PRODUCER, consumer.next[p]);
    }
    EXPECT_TRUE(consumer.ordered);
    EXPECT_EQ(PRODUCERS * PER_PRODUCER, consumer.total);
}

TEST(Message, ParseURL)
{
    struct Case { const char* text; int result; const char* socket; const char* path; const char* fragment; };
    // A null socket or fragment means the part is absent, an empty one that it is present with no
    // text: "go#" has an empty fragment, "/go" has none. The path is compared as text in each
    // accepted case and is empty for "main:". A second '#' or ':' and a ':' after the '#' are
    // refused.
    const Case cases[] = {
        { "main:/go#sprite", 0, "main", "/go", "sprite" },
        { "#sprite", 0, nullptr, "", "sprite" },
        { "main:", 0, "main", "", nullptr },
        { "", 0, nullptr, "", nullptr },
        { "/go", 0, nullptr, "/go", nullptr },
        { "go#", 0, nullptr, "go", "" },
        { "a#b#c", -5, nullptr, nullptr, nullptr },
        { "a#b:c", -5, nullptr, nullptr, nullptr },
        { "a:b:c", -5, nullptr, nullptr, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        tnMessage::URLText t;
        ASSERT_EQ(c.result, tnMessage::ParseURL(c.text, &t));
        if (c.result != 0)
            continue;
        // Parts are a pointer with a size, so the size has to be used to read them:
        // "main:/go#sprite" gives sizes 4, 3 and 6.
        if (c.socket)
            EXPECT_EQ(c.socket, std::string(t.m_Socket, t.m_SocketSize));
        else
            EXPECT_EQ(nullptr, t.m_Socket);
        EXPECT_EQ(c.path, std::string(t.m_Path, t.m_PathSize));
        if (c.fragment)
            EXPECT_EQ(c.fragment, std::string(t.m_Fragment, t.m_FragmentSize));
        else
            EXPECT_EQ(nullptr, t.m_Fragment);
    }

    // 63 characters is the longest socket part accepted; 64 is refused with RESULT_BAD_URL.
    std::string s63(63, 's'), s64(64, 's');
    tnMessage::URLText t;
    EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::ParseURL((s63 + ":p").c_str(), &t));
    EXPECT_EQ(tnMessage::RESULT_BAD_URL, tnMessage::ParseURL((s64 + ":p").c_str(), &t));
    // Null text is not an error: it succeeds and leaves the path pointer null.
    EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::ParseURL(nullptr, &t));
    EXPECT_EQ(nullptr, t.m_Path);
}

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>

// Compares the heap bytes in use before and after 100 rounds. The figures come from the C
// library's own malloc, which AddressSanitizer replaces, hence the condition around this test.
TEST(Message, SteadyTrafficAllocatesNoPages)
{
    SocketScope socket("steady");
    tnMessage::URL receiver = Url(socket.m_Id);
    uint8_t payload[64] = { 0 };
    // 200 payloads of 64 bytes make 12800 bytes, at least four pages a round, so page reuse is
    // needed and not just the current page.
    auto round = [&]() {
        for (int i = 0; i < 200; ++i)
            tnMessage::Post(0, &receiver, i, 0, 0, payload, sizeof(payload), 0);
        tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message*, void*) {}, 0);
    };
    // Warm up: the pages of one round, plus the one still current, exist now.
    round();
    round();
    // Nothing that keeps heap memory may be added between the two snapshots; that is why the
    // callback records nothing.
    struct mallinfo2 before = mallinfo2();
    for (int i = 0; i < 100; ++i)
        round();
    struct mallinfo2 after = mallinfo2();
    // uordblks is the number of allocated bytes, so even one page kept per round would raise it.
    EXPECT_EQ(before.uordblks, after.uordblks);
}
#endif

TEST(Message, PayloadSizesAroundTheRecordRounding)
{
    SocketScope socket("sizes");
    tnMessage::URL receiver = Url(socket.m_Id);
    // Values on both sides of multiples of 16, such as 15, 16, 17 and 3952, 3953, plus the empty
    // payload and the upper limit of 3968.
    const uint32_t sizes[] = { 0, 1, 15, 16, 17, 63, 64, 65, 2000, 3952, 3953, 3967, 3968 };
    std::vector<uint8_t> payload(tnMessage::MAX_DATA_SIZE);
    for (uint32_t size : sizes)
    {
        SCOPED_TRACE(size);
        // The pattern depends on the size as well as the position, so bytes of another message are
        // noticed: for size 17 it starts 17, 24, 31. The buffer is refilled while earlier messages
        // are still queued, so they pass only if Post copied their bytes.
        for (uint32_t i = 0; i < size; ++i)
            payload[i] = (uint8_t)(i * 7 + size);
        // Two of each, so the second lands behind the first or on a new page.
        for (int copy = 0; copy < 2; ++copy)
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, size, 0, 0, payload.data(), size, 0));
    }
    struct Check { uint32_t count; bool intact; } check = { 0, true };
    // 13 sizes posted twice give 26 messages.
    EXPECT_EQ(2 * sizeof(sizes) / sizeof(sizes[0]), tnMessage::Dispatch(socket.m_Id, [](tnMessage::Message* m, void* user) {
        Check* c = (Check*)user;
        c->count++;
        // The id was set to the size, so the two must agree. The alignment has to hold behind a
        // payload of any length, for instance after one of 17 bytes.
        if (m->m_DataSize != m->m_Id || (uintptr_t)m->m_Data % 16 != 0)
            c->intact = false;
        for (uint32_t i = 0; i < m->m_DataSize; ++i)
            if (m->m_Data[i] != (uint8_t)(i * 7 + m->m_DataSize))
                c->intact = false;
    }, &check));
    EXPECT_TRUE(check.intact);
}

TEST(Message, EverySocketStaysReachableAsOthersComeAndGo)
{
    // A full table deleted in a scattered order: the sockets left must still
    // be found, posted to and named, and freed slots taken again.
    std::vector<std::string> names;
    std::vector<tnMessage::SocketId> ids;
    for (int i = 0; i < tnMessage::MAX_SOCKETS; ++i)
    {
        names.push_back("reach_" + std::to_string(i));
        tnMessage::SocketId id;
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket(names.back().c_str(), &id));
        ids.push_back(id);
    }
    std::vector<bool> alive(ids.size(), true);
    // Number of messages waiting in each socket: one for each pass it came through alive.
    std::vector<uint32_t> posted(ids.size(), 0);
    const int strides[] = { 3, 7, 2 };
    for (int stride : strides)
    {
        SCOPED_TRACE(stride);
        // Stride 3 deletes 0, 3, 6 and so on; stride 7 then skips 0 and 21, which are gone
        // already. Socket 7 is deleted in that second pass with the message of the first still
        // queued.
        for (size_t i = 0; i < ids.size(); i += stride)
        {
            if (!alive[i])
                continue;
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(ids[i]));
            alive[i] = false;
        }
        for (size_t i = 0; i < ids.size(); ++i)
        {
            // Deleted ids are checked along with the live ones, so an entry left behind by a
            // deletion is found as well as one that got lost.
            ASSERT_EQ(alive[i], tnMessage::IsSocketValid(ids[i])) << names[i];
            tnMessage::URL url = Url(ids[i]);
            ASSERT_EQ(alive[i] ? tnMessage::RESULT_OK : tnMessage::RESULT_NO_SUCH_SOCKET,
                      tnMessage::Post(0, &url, i, 0, 0, 0, 0, 0)) << names[i];
            if (!alive[i])
                continue;
            posted[i]++;
            ASSERT_STREQ(names[i].c_str(), tnMessage::GetSocketName(ids[i]));
        }
    }
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Re-creating the name gives the same id back. alive[i] stays false on purpose of the
        // check below, which expects such a socket to start empty.
        if (!alive[i])
        {
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket(names[i].c_str(), &ids[i]));
        }
        Received r;
        tnMessage::Dispatch(ids[i], Record, &r);
        // Each post used i as its id, so the expected list is i repeated: socket 1 survives all
        // three passes and gets 1, 1, 1, while socket 2, deleted in the last pass with two
        // messages queued, gets none.
        EXPECT_EQ(std::vector<uint64_t>(alive[i] ? posted[i] : 0, i), r.m_Ids) << names[i];
    }
    for (tnMessage::SocketId id : ids)
        EXPECT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(id));
}

TEST(Message, ADeletedSocketStaysDeletedWhenAnotherTakesItsPlace)
{
    // Posting to a socket, deleting it and creating another: the old id is
    // refused everywhere and nothing reaches the new socket through it.
    tnMessage::SocketId old_id, new_id;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("first_life", &old_id));
    tnMessage::URL old_url = Url(old_id);
    // Left undelivered, so that it would surface in a later socket if the queue survived the
    // deletion.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &old_url, 1, 0, 0, 0, 0, 0));
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(old_id));
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("second_life", &new_id));

    EXPECT_EQ(tnMessage::RESULT_NO_SUCH_SOCKET, tnMessage::Post(0, &old_url, 2, 0, 0, 0, 0, 0));
    EXPECT_FALSE(tnMessage::HasMessages(old_id));
    EXPECT_EQ(0u, tnMessage::Dispatch(old_id, Record, 0));
    EXPECT_FALSE(tnMessage::HasMessages(new_id));

    // The same name again is the same id, with an empty queue.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("first_life", &old_id));
    EXPECT_FALSE(tnMessage::HasMessages(old_id));
    // The URL built before the deletion works again, because the id comes from the name alone. A
    // kept URL therefore reaches whichever socket holds that name now.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &old_url, 3, 0, 0, 0, 0, 0));
    Received r;
    EXPECT_EQ(1u, tnMessage::Dispatch(old_id, Record, &r));
    EXPECT_EQ(3u, r.m_Ids[0]);
    tnMessage::DeleteSocket(old_id);
    tnMessage::DeleteSocket(new_id);
}

TEST(Message, DeletingASocketReleasesItsBlockedDispatch)
{
    tnMessage::SocketId id;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("blocked_then_deleted", &id));
    // 99 is a marker that cannot be mistaken for the expected 0, so the final check also proves
    // that the waiter stored its result.
    struct Ctx { tnMessage::SocketId id; std::atomic<uint32_t> result; } ctx = { id, { 99 } };
    tnThread::Thread waiter = tnThread::New([](void* arg) {
        Ctx* c = (Ctx*)arg;
        c->result = tnMessage::DispatchBlocking(c->id, Record, 0);
    }, 64 * 1024, &ctx, "waiter");
    // Gives the waiter time to block; it returns 0 whether or not it did.
    tnTime::Sleep(20000);
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(id));
    // Would hang if the deletion did not wake the blocked dispatch.
    tnThread::Join(waiter);
    EXPECT_EQ(0u, ctx.result.load());
}

TEST(Message, PostsRaceCreationAndDeletionOfSockets)
{
    // Producers post to a socket that lives throughout while another thread
    // creates and deletes many sockets, moving entries of the socket table,
    // and deletes and re-creates a second target. Every post to the first
    // succeeds; every accepted post to the second is delivered or destroyed.
    SocketScope steady("race_steady");
    tnMessage::SocketId flicker_id;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("race_flicker", &flicker_id));
    const uint32_t PRODUCERS = 3, PER_PRODUCER = 20000;
    // Atomic because destroy callbacks run on more than one thread: after delivery in this one,
    // and through DeleteSocket in the churn thread.
    static std::atomic<uint32_t> destroyed;
    destroyed = 0;
    struct Shared
    {
        tnMessage::SocketId   m_Steady;
        tnMessage::SocketId   m_Flicker;
        // Producers still posting. Each lowers it after its last post, and the churn loop and the
        // receiving loop below both watch it.
        std::atomic<uint32_t> m_Running;
        std::atomic<uint32_t> m_SteadyFailures;
        std::atomic<uint32_t> m_FlickerAccepted;
        std::atomic<uint32_t> m_FlickerDelivered;
    } shared = { steady.m_Id, flicker_id, { PRODUCERS }, { 0 }, { 0 }, { 0 } };

    tnThread::Thread producers[PRODUCERS];
    for (uint32_t p = 0; p < PRODUCERS; ++p)
    {
        producers[p] = tnThread::New([](void* arg) {
            Shared* s = (Shared*)arg;
            tnMessage::URL steady_url = Url(s->m_Steady), flicker_url = Url(s->m_Flicker);
            uint64_t payload[8] = { 1 };
            for (uint32_t i = 0; i < PER_PRODUCER; ++i)
            {
                if (tnMessage::Post(0, &steady_url, i, 0, 0, payload, sizeof(payload), 0) != tnMessage::RESULT_OK)
                    s->m_SteadyFailures++;
                // A refused post must not run the destroy callback, or destroyed would end up
                // above the accepted count.
                if (tnMessage::Post(0, &flicker_url, i, 0, 0, payload, sizeof(payload),
                                    [](tnMessage::Message*) { destroyed++; }) == tnMessage::RESULT_OK)
                    s->m_FlickerAccepted++;
            }
            s->m_Running--;
        }, 64 * 1024, &shared, "producer");
    }
    tnThread::Thread churn = tnThread::New([](void* arg) {
        Shared* s = (Shared*)arg;
        while (s->m_Running.load() != 0)
        {
            tnMessage::SocketId ids[32];
            for (uint32_t i = 0; i < 32; ++i)
            {
                std::string name = "churn_" + std::to_string(i);
                tnMessage::NewSocket(name.c_str(), &ids[i]);
            }
            for (uint32_t i = 0; i < 32; ++i)
                tnMessage::DeleteSocket(ids[(i * 13) % 32]);
            tnMessage::DeleteSocket(s->m_Flicker);
            tnMessage::SocketId id;
            // Creating comes last in each pass, so the second target exists again when the loop
            // ends. The name is the same, so the id the producers hold stays right.
            tnMessage::NewSocket("race_flicker", &id);
        }
    }, 64 * 1024, &shared, "churn");

    uint32_t steady_received = 0;
    // The counter is read first: once it is 0 no more posts to the steady socket can follow, so an
    // empty queue then means that everything was received.
    while (shared.m_Running.load() != 0 || tnMessage::HasMessages(steady.m_Id))
    {
        steady_received += tnMessage::Dispatch(steady.m_Id, [](tnMessage::Message*, void*) {}, 0);
        tnMessage::Dispatch(flicker_id, [](tnMessage::Message*, void* user) {
            ((Shared*)user)->m_FlickerDelivered++;
        }, &shared);
    }
    for (uint32_t p = 0; p < PRODUCERS; ++p)
        tnThread::Join(producers[p]);
    tnThread::Join(churn);
    // Both joins have to come first. Only then can no post or deletion interfere, and the messages
    // left in the last second target are delivered here before it goes.
    tnMessage::Dispatch(flicker_id, [](tnMessage::Message*, void* user) {
        ((Shared*)user)->m_FlickerDelivered++;
    }, &shared);
    tnMessage::DeleteSocket(flicker_id);

    EXPECT_EQ(0u, shared.m_SteadyFailures.load());
    EXPECT_EQ(PRODUCERS * PER_PRODUCER, steady_received);
    // Each accepted message runs its destroy callback exactly once, after
    // delivery or when its socket went.
    EXPECT_EQ(shared.m_FlickerAccepted.load(), destroyed.load());
    // Messages still queued at a deletion are destroyed undelivered, so this count may be lower
    // but not higher.
    EXPECT_LE(shared.m_FlickerDelivered.load(), shared.m_FlickerAccepted.load());
}
