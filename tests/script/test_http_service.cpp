// The HTTP service on its own: threads, routing, client reuse, responses,
// failures and shutdown, driven by request messages posted from C++ against
// the loopback test server.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/thread_state.h"
#include "script/http_service.h"
#include "script/http_tdf.h"
#include "script/support/http_script_support.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"

using httpscript::PostRequest;
using httpscript::Request;
using httptest::Answer;
using httptest::HttpServer;
using httptest::Sized;

namespace
{
    // A deep copy of one response, so a test can examine it after Dispatch has returned without
    // holding on to message memory.
    struct Answered
    {
        uint64_t       m_Id;
        uint64_t       m_UserData2;
        tnMessage::URL m_Sender;
        int            m_Status;
        std::string    m_Headers;
        std::string    m_Body;
        // Tells an absent path from an empty one, since m_Path is an empty string in both cases.
        bool           m_HasPath;
        std::string    m_Path;
    };

    // Dispatch callback; user_data must point to a std::vector<Answered>. The assertion returns
    // from this function alone, so a message of another type fails the test and adds no entry.
    void Collect(tnMessage::Message* message, void* user_data)
    {
        std::vector<Answered>* answers = (std::vector<Answered>*)user_data;
        ASSERT_EQ((uintptr_t)tnHttpTDF::HttpResponse::m_TDFDescriptor, message->m_Descriptor);
        const tnHttpTDF::HttpResponse* response = (const tnHttpTDF::HttpResponse*)message->m_Data;
        Answered a;
        a.m_Id = message->m_Id;
        a.m_UserData2 = message->m_UserData2;
        a.m_Sender = message->m_Sender;
        a.m_Status = response->m_Status;
        // Headers and body come as an address with a length and are copied by length; a null
        // address leaves the string empty. The path below has no length and is read up to its
        // terminator.
        if (response->m_Headers)
            a.m_Headers.assign((const char*)(uintptr_t)response->m_Headers, response->m_HeadersLength);
        if (response->m_Response)
            a.m_Body.assign((const char*)(uintptr_t)response->m_Response, response->m_ResponseLength);
        a.m_HasPath = response->m_Path != 0;
        if (response->m_Path)
            a.m_Path = response->m_Path;
        answers->push_back(a);
    }

    size_t CountThreads(const char* name)
    {
        return tnTest::ThreadsNamed(name).size();
    }

    // Atomic because destroy callbacks can run on the service's threads while the test thread
    // reads the count. SetUp zeroes it for each test.
    std::atomic<int> g_Destroyed(0);

    // Takes the place of the default destroy callback in Post. It still hands the message to
    // FreeHttpRequestData, so counting does not change what gets released.
    void CountingFree(tnMessage::Message* message)
    {
        ++g_Destroyed;
        tnScript::FreeHttpRequestData(message);
    }

    // The count belongs to one client, so a newly made client starts again from zero. Tests use
    // this to tell a kept client from a replaced one.
    uint32_t ClientRequests(tnHttpClient::HttpClient* client)
    {
        tnHttpClient::Statistics statistics;
        tnHttpClient::GetStatistics(client, &statistics);
        return statistics.m_Requests;
    }
}

// A test calls Start, then Post, then WaitAnswers. Responses travel to m_Socket and reach
// m_Answers only when the test thread dispatches that socket, so the vector needs no lock. Tests
// also read the service's own fields to check the state behind an answer.
class HttpServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(httpscript::Environment::Setup());
        tnHttpClient::ReopenConnectionPool();
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("http_service_test", &m_Socket));
        g_Destroyed = 0;
    }

    // Also runs after a failed assertion, with whatever service is still there; m_Service is null
    // when the test has deleted it. The service goes before the socket because its workers may
    // still be posting answers there.
    void TearDown() override
    {
        tnScript::DeleteHttpService(m_Service);
        tnMessage::DeleteSocket(m_Socket);
        // The pool outlives the fixture, so it is shut down to end this test's use of it and then
        // left open for whatever runs next.
        tnHttpClient::ShutdownConnectionPool();
        tnHttpClient::ReopenConnectionPool();
        if (HasFailure())
            fprintf(stderr, "%s", m_Log.All().c_str());
    }

    // Overwrites m_Service, so a test that starts a second service first deletes the old one. Such
    // tests also zero the pointer, which keeps TearDown from deleting the same service twice.
    void Start(uint32_t workers, bool cache = false)
    {
        m_Service = tnScript::NewHttpService(workers, cache);
        ASSERT_NE((tnScript::HttpService*)0, m_Service);
    }

    // Starts the server on first use, with port 0 meaning not started yet. The check is an EXPECT
    // because ASSERT macros need a function returning void.
    HttpServer& Server()
    {
        if (m_Server.Port() == 0)
        {
            EXPECT_TRUE(m_Server.Start());
        }
        return m_Server;
    }

    // The destroy callback releases the blocks the request carries, so whoever replaces the
    // default must still free them, as CountingFree does.
    void Post(const Request& request, tnMessage::MessageDestroyCallback destroy = tnScript::FreeHttpRequestData)
    {
        ASSERT_EQ(tnMessage::RESULT_OK, PostRequest(m_Socket, tnScript::GetHttpServiceSocket(m_Service), request, destroy));
    }

    Request Get(const std::string& url)
    {
        Request request;
        request.m_Url = url;
        return request;
    }

    // The count is a total over m_Answers, not a number of new arrivals: a test either clears the
    // vector between requests or asks for one more each time. Dispatching happens inside the wait,
    // so no answer is collected outside it.
    bool WaitAnswers(size_t count, uint32_t timeout_ms = 15000)
    {
        return httpscript::WaitFor([&] { return m_Answers.size() >= count; },
                                   [&] { tnMessage::Dispatch(m_Socket, Collect, &m_Answers); }, timeout_ms);
    }

    // The index must be below the worker count. Client fields are read once the answer is in, when
    // that worker has no other request to work on.
    tnScript::HttpWorker* Worker(uint32_t i)
    {
        return m_Service->m_Workers[i];
    }

    tnTest::LogCapture     m_Log;
    tnMessage::SocketId    m_Socket = 0;
    tnScript::HttpService* m_Service = 0;
    HttpServer             m_Server;
    std::vector<Answered>  m_Answers;
};

TEST_F(HttpServiceTest, ThreadsAndSockets)
{
    struct Case { uint32_t requested; uint32_t workers; };
    // The expected count is the requested one modulo 16: 15 stays 15, 16 wraps to 0 and 17 wraps
    // to 1.
    const Case kCases[] = { { 3, 3 }, { 15, 15 }, { 16, 0 }, { 17, 1 }, { 0, 0 } };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.requested);
        Start(c.requested);
        EXPECT_EQ(c.workers, m_Service->m_Workers.Size());
        // Polled because new threads need a moment to show up under their names. One balancer
        // thread is expected even when there are no workers.
        EXPECT_TRUE(httpscript::WaitFor([&] { return CountThreads("http") == c.workers && CountThreads("http_balance") == 1; }, [] {}));
        EXPECT_TRUE(tnMessage::IsSocketValid(tnScript::GetHttpServiceSocket(m_Service)));
        tnMessage::SocketId http;
        // The id found by name is kept in a local, so its validity can still be checked after the
        // service is gone.
        tnMessage::GetSocket("@http", &http);
        EXPECT_EQ(http, tnScript::GetHttpServiceSocket(m_Service));
        for (uint32_t i = 0; i < c.workers; ++i)
        {
            char name[32];
            snprintf(name, sizeof(name), "@__http_worker_%u", i);
            EXPECT_STREQ(name, tnMessage::GetSocketName(Worker(i)->m_Socket));
        }
        tnScript::DeleteHttpService(m_Service);
        m_Service = 0;
        // Joined threads leave the task list a moment after the join returns.
        EXPECT_TRUE(httpscript::WaitFor([] { return CountThreads("http") == 0 && CountThreads("http_balance") == 0; }, [] {}, 2000))
            << CountThreads("http") << " workers, " << CountThreads("http_balance") << " balancers";
        EXPECT_FALSE(tnMessage::IsSocketValid(http));
    }
}

TEST_F(HttpServiceTest, RequestsGoToWorkersInTurn)
{
    Start(2);
    Server().SetDefault(Sized("ok"));
    Post(Get(httpscript::Url(Server(), "/a")));
    // Waiting here leaves worker 0 idle again before the second request. A choice by load could
    // then pick it twice; taking turns must move on to worker 1.
    ASSERT_TRUE(WaitAnswers(1));
    Post(Get(httpscript::Url(Server(), "/b")));
    ASSERT_TRUE(WaitAnswers(2));
    ASSERT_NE((void*)0, Worker(0)->m_Client);
    ASSERT_NE((void*)0, Worker(1)->m_Client);
    EXPECT_EQ(1u, ClientRequests(Worker(0)->m_Client));
    EXPECT_EQ(1u, ClientRequests(Worker(1)->m_Client));
    // The balancer counts on rather than wrapping: an index reduced by the two workers would be
    // back at 0 here.
    EXPECT_EQ(2u, m_Service->m_Balancer);
}

TEST_F(HttpServiceTest, WorkerKeepsClientPerSchemeHostAndPort)
{
    HttpServer other;
    ASSERT_TRUE(other.Start());
    Server().SetDefault(Sized("ok"));
    other.SetDefault(Sized("ok"));
    const std::string port = std::to_string(Server().Port());
    const std::string other_port = std::to_string(other.Port());
    struct Case { std::string url; bool new_client; int status; uint64_t timeout; };
    const Case kCases[] = {
        { "http://127.0.0.1:" + port + "/1", true, 200, 0 },
        { "http://127.0.0.1:" + port + "/2?q=1", false, 200, 0 },
        { "http://127.0.0.1:" + other_port + "/3", true, 200, 0 },
        { "http://localhost:" + other_port + "/4", true, 200, 0 },
        { "http://localhost:" + other_port, false, 200, 0 },
        // A plain server never finishes the handshake; the time-out ends it.
        { "https://localhost:" + other_port + "/6", true, 0, 300000 },
        { "http://localhost:" + other_port + "/7", true, 200, 0 },
    };
    Start(1);
    uint32_t expected_requests = 0;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.url);
        tnHttpClient::HttpClient* before = Worker(0)->m_Client;
        // Read before posting, because the worker may delete this client when it switches.
        // Comparing counts is also surer than comparing pointers, as a new client could get the
        // old address.
        uint32_t requests_before = before ? ClientRequests(before) : 0;
        m_Answers.clear();
        Request request = Get(c.url);
        request.m_Timeout = c.timeout;
        Post(request);
        ASSERT_TRUE(WaitAnswers(1));
        EXPECT_EQ(c.status, m_Answers[0].m_Status);
        ASSERT_NE((void*)0, Worker(0)->m_Client);
        expected_requests = c.new_client ? 1 : requests_before + 1;
        EXPECT_EQ(expected_requests, ClientRequests(Worker(0)->m_Client));
    }
    EXPECT_STREQ("http", Worker(0)->m_Scheme);
    EXPECT_STREQ("localhost", Worker(0)->m_Host);
    EXPECT_EQ(other.Port(), Worker(0)->m_Port);
    // The root path stands in for an empty one.
    EXPECT_NE(std::string::npos, other.AllReceived().find("GET / HTTP/1.1\r\n"));
}

TEST_F(HttpServiceTest, ResponseCarriesStatusHeadersBodyAndPath)
{
    Start(1);
    Server().Queue(Sized("created", "201 Created", "X-Extra: yes\r\n"));
    Request request = Get(httpscript::Url(Server(), "/post?x=1"));
    request.m_Method = "POST";
    // Request headers are lines of name, colon and value. The middle line has no colon and must be
    // dropped without losing the one after it; the space inside the last value must survive.
    request.m_Headers = "X-A:1\nno colon here\nX-B:two words\n";
    request.m_Body = "payload";
    request.m_HasPath = true;
    request.m_Path = "out.txt";
    request.m_UserData2 = 42;
    Post(request);
    ASSERT_TRUE(WaitAnswers(1));
    const Answered& a = m_Answers[0];
    EXPECT_EQ(tnScript::HTTP_RESPONSE_MESSAGE_ID, a.m_Id);
    EXPECT_EQ(42u, a.m_UserData2);
    EXPECT_EQ(tnScript::GetHttpServiceSocket(m_Service), a.m_Sender.m_Socket);
    EXPECT_EQ(201, a.m_Status);
    EXPECT_EQ("created", a.m_Body);
    // Response headers reach the requester in compact form: the server sent "X-Extra: yes" ended
    // by CR LF, and the script side sees no space after the colon and a bare newline.
    EXPECT_NE(std::string::npos, a.m_Headers.find("X-Extra:yes\n")) << a.m_Headers;
    EXPECT_NE(std::string::npos, a.m_Headers.find("Content-Length:7\n")) << a.m_Headers;
    EXPECT_TRUE(a.m_HasPath);
    EXPECT_EQ("out.txt", a.m_Path);

    std::string received = Server().AllReceived();
    EXPECT_EQ(0u, received.find("POST /post?x=1 HTTP/1.1\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("\r\nX-A: 1\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("\r\nX-B: two words\r\n")) << received;
    EXPECT_EQ(std::string::npos, received.find("no colon")) << received;
    EXPECT_NE(std::string::npos, received.find("Content-Length: 7\r\n")) << received;
    // "payload" has 7 characters, so finding it at size minus 7 proves that nothing follows the
    // body. The same length is declared in the Content-Length header above.
    EXPECT_EQ(received.size() - 7, received.find("payload")) << received;
}

TEST_F(HttpServiceTest, LargeBodyGrowsTheBuffer)
{
    Start(1);
    // 307200 bytes, more than four times the 65536 the buffer starts with, so the body cannot fit
    // without growth.
    const uint32_t size = 300 * 1024;
    Answer answer = Sized(std::string(size, 'z'));
    Server().Queue(answer);
    Post(Get(httpscript::Url(Server(), "/big")));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(200, m_Answers[0].m_Status);
    EXPECT_EQ(std::string(size, 'z'), m_Answers[0].m_Body);

    // The next request starts again from 64 KiB.
    Server().Queue(Sized("small"));
    Post(Get(httpscript::Url(Server(), "/small")));
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_EQ("small", m_Answers[1].m_Body);
    // Capacity is checked, not just the body, because a small answer would also read correctly
    // from a buffer still at its grown size.
    EXPECT_EQ((uint32_t)tnScript::HTTP_BODY_BUFFER_SIZE, Worker(0)->m_Response.Capacity());
}

TEST_F(HttpServiceTest, FailedRequestsAnswerStatusZero)
{
    Start(1);
    Server().SetDefault(Sized("ok"));
    const std::string closed = "http://127.0.0.1:" + std::to_string(httpscript::ClosedPort()) + "/x";
    // Parts longer than the parser holds would be cut: another path, or another host.
    const std::string long_path = httpscript::Url(Server(), ("/" + std::string(2100, 'p')).c_str());
    // The host is 60 letters plus ".localhost", 70 characters in all. Each label stays within the
    // 63 that DNS allows, so only the total length is at issue.
    const std::string long_host = "http://" + std::string(60, 'h') + ".localhost:" + std::to_string(Server().Port()) + "/x";
    struct Case { std::string url; bool logged; };
    // Only the closed port gets as far as a connection attempt, so it alone logs a failure with
    // result -1. The others are turned down on their URL and answer status 0 without that log
    // line.
    const Case kCases[] = {
        { closed, true },
        { "not a url", false },
        { "ftp://127.0.0.1/x", false },
        { "http:///x", false },
        { "http://127.0.0.1:0/x", false },
        { long_path, false },
        { long_host, false },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.url);
        m_Answers.clear();
        m_Log.Clear();
        Post(Get(c.url));
        ASSERT_TRUE(WaitAnswers(1));
        EXPECT_EQ(0, m_Answers[0].m_Status);
        EXPECT_EQ("", m_Answers[0].m_Body);
        EXPECT_EQ("", m_Answers[0].m_Headers);
        EXPECT_EQ(c.logged ? 1u : 0u, m_Log.Count("HTTP request to '" + c.url + "' failed (http result: -1  socket result: "));
    }
    // Had an overlong URL been cut and sent anyway, the server would have received something.
    EXPECT_EQ("", Server().AllReceived());
}

TEST_F(HttpServiceTest, OtherMessagesAreReportedAndServiceGoesOn)
{
    // Turned on before the strings below are hashed: the message carries only 64-bit hashes, while
    // the expected log text spells out path and fragment.
    tnHashEnableReverseHash(true);
    Start(2);
    Server().SetDefault(Sized("ok"));
    tnMessage::URL sender, receiver;
    tnMessage::ClearURL(&sender);
    tnMessage::ClearURL(&receiver);
    sender.m_Socket = m_Socket;
    sender.m_Path = tnHashString64("/sender_path");
    sender.m_Fragment = tnHashString64("sender_fragment");
    receiver.m_Socket = tnScript::GetHttpServiceSocket(m_Service);
    struct Case { uintptr_t descriptor; const char* text; };
    // Two ways of being wrong: no descriptor at all, and a known descriptor that is not a request.
    // Each has its own log text.
    const Case kCases[] = {
        { 0, "Only http messages can be sent to the '@http' socket. Message sent from: http_service_test:/sender_path#sender_fragment" },
        { (uintptr_t)tnHttpTDF::HttpResponse::m_TDFDescriptor,
          "Unknown message 'http_response' sent to socket '@http' from http_service_test:/sender_path#sender_fragment." },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.text);
        m_Log.Clear();
        m_Answers.clear();
        tnHttpTDF::HttpResponse data;
        // Zeroed so that its pointer fields are null; the message is posted without a destroy
        // callback and owns no further memory.
        memset(&data, 0, sizeof(data));
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, 1234, 0, 0, c.descriptor, &data, sizeof(data), 0));
        EXPECT_TRUE(httpscript::WaitFor([&] { return m_Log.Count(c.text) == 1; }, [] {}));
        // A normal request after each bad message shows that the threads are still serving.
        Post(Get(httpscript::Url(Server(), "/after")));
        ASSERT_TRUE(WaitAnswers(1));
        EXPECT_EQ(200, m_Answers[0].m_Status);
    }
}

TEST_F(HttpServiceTest, WithoutWorkersRequestsAnswerAtOnce)
{
    // Asking for 16 also yields no workers, so both values take the same route.
    for (uint32_t workers : { 0u, 16u })
    {
        SCOPED_TRACE(workers);
        Start(workers);
        m_Answers.clear();
        Request request = Get(httpscript::Url(Server(), "/never"));
        request.m_HasPath = true;
        request.m_Path = "kept.bin";
        request.m_Headers = "A:b\n";
        Post(request);
        ASSERT_TRUE(WaitAnswers(1));
        EXPECT_EQ(0, m_Answers[0].m_Status);
        // The path comes back even though nothing was performed, so the requester gets it on
        // failure as well.
        EXPECT_EQ("kept.bin", m_Answers[0].m_Path);
        tnScript::DeleteHttpService(m_Service);
        m_Service = 0;
    }
    EXPECT_EQ(0u, Server().Connections().size());
}

TEST_F(HttpServiceTest, DeletionCancelsAndFreesQueuedRequests)
{
    Start(1);
    Server().SetDefault(Answer().Silent());
    Request request = Get(httpscript::Url(Server(), "/silent"));
    request.m_Headers = "X-Heap:block\n";
    request.m_Body = "a body in a heap block";
    request.m_Method = "PUT";
    Post(request, CountingFree);
    // Seeing the body at the server proves the first request is in progress, so the two posted
    // next can only wait behind it.
    ASSERT_TRUE(httpscript::WaitFor([&] { return Server().AllReceived().find("a body in a heap block") != std::string::npos; }, [] {}));
    // Queued behind the silent one: never performed, freed all the same.
    Post(request, CountingFree);
    Post(request, CountingFree);
    // This shows at least one request in the worker's queue; the other may still be with the
    // balancer. Deletion has to free it in either place.
    ASSERT_TRUE(httpscript::WaitFor([&] { return tnMessage::HasMessages(Worker(0)->m_Socket); }, [] {}));

    // The silent request has no time-out: only its cancellation lets the deletion return.
    tnScript::DeleteHttpService(m_Service);
    m_Service = 0;
    // One request in progress plus two queued, each destroyed exactly once.
    EXPECT_EQ(3, g_Destroyed.load());
    int requests = 0;
    Server().Connections(&requests);
    EXPECT_EQ(1, requests);
    // The threads have ended, so a single dispatch collects whatever was posted. The cancelled
    // request may have answered with status 0; the queued ones must not answer.
    tnMessage::Dispatch(m_Socket, Collect, &m_Answers);
    ASSERT_LE(m_Answers.size(), 1u);
    if (!m_Answers.empty())
    {
        EXPECT_EQ(0, m_Answers[0].m_Status);
    }
}

TEST_F(HttpServiceTest, RequesterDeletedBeforeResponse)
{
    Start(1);
    // The delay leaves time to delete the requesting socket while the request is still in
    // progress.
    Server().Queue(Sized("late").Delay(300));
    tnMessage::SocketId gone;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("http_requester_gone", &gone));
    ASSERT_EQ(tnMessage::RESULT_OK, PostRequest(gone, tnScript::GetHttpServiceSocket(m_Service), Get(httpscript::Url(Server(), "/late"))));
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::DeleteSocket(gone));
    EXPECT_TRUE(httpscript::WaitFor([&] { return m_Log.Count("Failed to return http-response. Requester deleted?") > 0; }, [] {}));
    // Another request round trip: the warning came once.
    Server().Queue(Sized("ok"));
    // With a single worker this request is handled after the late one is finished, so a repeated
    // warning would be in the log by the time it answers.
    Post(Get(httpscript::Url(Server(), "/ok")));
    ASSERT_TRUE(WaitAnswers(1));
    EXPECT_EQ(1u, m_Log.Count("Failed to return http-response. Requester deleted?"));
}

TEST_F(HttpServiceTest, CacheFolderAndDisabledCache)
{
    Start(2, true);
    ASSERT_NE((void*)0, m_Service->m_Cache);
    // Exactly one of the two workers, the first, has the flusher role for the cache they share.
    EXPECT_TRUE(Worker(0)->m_CacheFlusher);
    EXPECT_FALSE(Worker(1)->m_CacheFlusher);
    struct stat st;
    EXPECT_EQ(0, stat((httpscript::Environment::DataHome() + "/tarnel/http-cache").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    tnScript::DeleteHttpService(m_Service);
    m_Service = 0;

    // Cleared so that the count below covers only the second start.
    m_Log.Clear();
    Start(1, false);
    EXPECT_EQ((void*)0, m_Service->m_Cache);
    EXPECT_FALSE(Worker(0)->m_CacheFlusher);
    EXPECT_EQ(1u, m_Log.Count("WARNING:SCRIPT: Http cache disabled"));
}

TEST_F(HttpServiceTest, CachedGetRevalidatesWithETag)
{
    Start(1, true);
    Server().Queue(Sized("cached body", "200 OK", "ETag: \"v1\"\r\n"));
    // A 304 carries no body, so the text in the second answer can only come from the cache.
    Server().Queue(Answer().Piece("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"));
    const std::string url = httpscript::Url(Server(), "/cached");
    Post(Get(url));
    ASSERT_TRUE(WaitAnswers(1));
    Post(Get(url));
    ASSERT_TRUE(WaitAnswers(2));
    EXPECT_EQ(200, m_Answers[0].m_Status);
    // The status is passed on as 304 rather than turned into 200, so a requester must accept a 304
    // that has a full body.
    EXPECT_EQ(304, m_Answers[1].m_Status);
    EXPECT_EQ("cached body", m_Answers[1].m_Body);
    EXPECT_NE(std::string::npos, Server().AllReceived().find("If-None-Match: \"v1\"\r\n"));
}
