// HTTP client throughput and request rate against the loopback test server,
// each next to its baseline: a 100 MiB body through tnHttpClient::Get against
// a raw recv loop (HTTP) and a raw mbedtls_ssl_read loop (HTTPS), both with a
// 64 KiB buffer; 1000 small GETs on pooled connections against 1000 on fresh
// ones.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <string>
#include <vector>

#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/support/http_test_support.h"

namespace
{
    // 104,857,600 bytes. The value goes into the Content-Length header, the server's fill and the
    // checks on received bytes, so these stay in step.
    const uint64_t BIG_BODY = 100ull * 1024 * 1024;
    const int SMALL_REQUESTS = 1000;
    const size_t RAW_BUFFER = 64 * 1024;

    std::string BigHead()
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BIG_BODY) + "\r\n\r\n";
    }

    // One server per scheme for the whole run.
    httptest::HttpServer* Server(bool secure)
    {
        // The flag is set before the setup is tried, so a failed setup is not repeated: later
        // calls go straight to the port test at the end. There is no lock, so calls must come from
        // one thread.
        static bool initialized = false;
        static httptest::HttpServer servers[2];
        if (!initialized)
        {
            initialized = true;
            tnSocket::Initialize();
            tnSSLSocket::Initialize();
            // The root is added only when the certificates are there, and it must be known before
            // an HTTPS client can verify the test server.
            if (!tlstest::Certs::Get().Ok() ||
                tnSSLSocket::AddTrustedRoots(tlstest::Certs::Get().Path("ca.pem").c_str()) != tnSSLSocket::RESULT_OK)
                return 0;
            // Index 0 serves plain HTTP and index 1 HTTPS. The name given to the second one is the
            // host name that both the client and the raw session ask for.
            if (!servers[0].Start("127.0.0.1", 0) || !servers[1].Start("127.0.0.1", "localhost"))
                return 0;
        }
        httptest::HttpServer* server = &servers[secure ? 1 : 0];
        // A port of 0 is taken to mean that the server is not running, and callers get a null
        // pointer to test.
        return server->Port() ? server : 0;
    }

    // The scheme's server, answering every request with the big body; 0, and
    // the benchmark skipped, without one.
    httptest::HttpServer* BigBodyServer(benchmark::State& state, bool secure)
    {
        httptest::HttpServer* server = Server(secure);
        if (!server)
        {
            state.SkipWithError("no test server");
            return 0;
        }
        // The answer is set again on each call because the servers are shared and BM_SmallGets
        // replaces their default with a small one.
        server->SetDefault(httptest::Answer().Piece(BigHead()).Fill(BIG_BODY, 'b'));
        return server;
    }

    // user_data is the counter that MakeClient put into m_UserData. The content itself is dropped,
    // so the client is measured with almost no consumer cost.
    void CountBytes(tnHttpClient::Response*, void* user_data, int, const void*, uint32_t size)
    {
        *(uint64_t*)user_data += size;
    }

    // The client reports into *counter through a raw pointer, so the counter has to outlive its
    // requests. The callers declare it before the client and delete the client before returning.
    tnHttpClient::HttpClient* MakeClient(httptest::HttpServer* server, bool secure, uint64_t* counter)
    {
        tnHttpClient::ClientParams params;
        params.m_UserData = counter;
        params.m_ContentCallback = CountBytes;
        return tnHttpClient::New(&params, "localhost", server->Port(), secure, 0);
    }

    void BM_HttpGetBigBody(benchmark::State& state, bool secure)
    {
        httptest::HttpServer* server = BigBodyServer(state, secure);
        if (!server)
            return;
        uint64_t received = 0;
        tnHttpClient::HttpClient* client = MakeClient(server, secure, &received);
        for (auto _ : state)
        {
            // Reset for each request, so the comparison with BIG_BODY catches a body that is short
            // or too long even when Get reports success.
            received = 0;
            if (tnHttpClient::Get(client, "/big") != tnHttpClient::RESULT_OK || received != BIG_BODY)
            {
                state.SkipWithError("GET failed");
                break;
            }
        }
        tnHttpClient::Delete(client);
        state.SetBytesProcessed((int64_t)(state.iterations() * BIG_BODY));
    }

    // Returns a connected socket that the caller must close, or -1 if either socket or connect
    // fails. After a failed connect the descriptor is closed here, so the caller has nothing to
    // clean up.
    int ConnectLoopback(uint16_t port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0)
        {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    // HTTP/1.1 keeps connections open by default, so without a Connection header one socket can
    // serve all iterations. The array includes a terminating 0, hence the sizeof - 1 where it is
    // sent.
    const char RAW_REQUEST[] = "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n";

    void BM_RawRecvBigBody(benchmark::State& state)
    {
        httptest::HttpServer* server = BigBodyServer(state, false);
        if (!server)
            return;
        // The raw loops do not parse the response, so they count head and body together: 46 bytes
        // of head plus 104,857,600 make 104,857,646.
        const uint64_t expected = BigHead().size() + BIG_BODY;
        std::vector<char> buffer(RAW_BUFFER);
        // One kept-alive connection, as the client's pooled one.
        int fd = ConnectLoopback(server->Port());
        if (fd < 0)
        {
            state.SkipWithError("connect failed");
            return;
        }
        for (auto _ : state)
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the process. A partial send is also treated as a failure.
            if (send(fd, RAW_REQUEST, sizeof(RAW_REQUEST) - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof(RAW_REQUEST) - 1))
            {
                state.SkipWithError("send failed");
                break;
            }
            uint64_t total = 0;
            // recv returns whatever has arrived, up to 64 KiB, so it is called until the whole
            // response is in. Stopping early would leave bytes on the socket that the next
            // iteration would count as its own. A result of 0 (peer closed) or below (error) ends
            // the loop and shows up as a short read.
            while (total < expected)
            {
                ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                total += (uint64_t)n;
            }
            if (total != expected)
            {
                state.SkipWithError("short read");
                break;
            }
        }
        close(fd);
        // Only the body is counted, as in BM_HttpGetBigBody, although the loop also received the
        // head.
        state.SetBytesProcessed((int64_t)(state.iterations() * BIG_BODY));
    }

    // A client session of its own over mbed TLS, verified against the test CA.
    struct RawTls
    {
        // All contexts are initialized here, before anything can fail, so the destructor can free
        // them whichever step Connect stopped at.
        RawTls() : m_Ok(false)
        {
            mbedtls_net_init(&m_Net);
            mbedtls_ssl_init(&m_Ssl);
            mbedtls_ssl_config_init(&m_Config);
            mbedtls_x509_crt_init(&m_Ca);
            mbedtls_ctr_drbg_init(&m_Drbg);
            mbedtls_entropy_init(&m_Entropy);
        }
        ~RawTls()
        {
            // The close alert is sent only after a completed handshake, and before m_Net is freed,
            // because it travels over that socket.
            if (m_Ok)
                mbedtls_ssl_close_notify(&m_Ssl);
            mbedtls_net_free(&m_Net);
            mbedtls_ssl_free(&m_Ssl);
            mbedtls_ssl_config_free(&m_Config);
            mbedtls_x509_crt_free(&m_Ca);
            mbedtls_ctr_drbg_free(&m_Drbg);
            mbedtls_entropy_free(&m_Entropy);
        }

        // Call it once per object. The steps build on each other: random generator, CA,
        // configuration, session, TCP connection, handshake. A failure returns false at once and
        // leaves the cleanup to the destructor. The session keeps pointers to m_Config and m_Net,
        // and the configuration to m_Ca and m_Drbg, so the object must not be copied or moved.
        bool Connect(uint16_t port)
        {
            static const unsigned char personalization[] = "bench_raw_tls";
            if (mbedtls_ctr_drbg_seed(&m_Drbg, mbedtls_entropy_func, &m_Entropy, personalization, sizeof(personalization) - 1) != 0)
                return false;
            // A positive result means that some certificates in the file did not parse, and it is
            // rejected like a negative error code.
            if (mbedtls_x509_crt_parse_file(&m_Ca, tlstest::Certs::Get().Path("ca.pem").c_str()) != 0)
                return false;
            if (mbedtls_ssl_config_defaults(&m_Config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT) != 0)
                return false;
            // Major 3, minor 3 is the protocol number of TLS 1.2, so older versions are refused.
            mbedtls_ssl_conf_min_version(&m_Config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
            mbedtls_ssl_conf_authmode(&m_Config, MBEDTLS_SSL_VERIFY_REQUIRED);
            mbedtls_ssl_conf_ca_chain(&m_Config, &m_Ca, 0);
            mbedtls_ssl_conf_rng(&m_Config, mbedtls_ctr_drbg_random, &m_Drbg);
            // The host name is what the server's certificate is checked against; the TCP
            // connection below goes to the numeric address, which plays no part in that check.
            if (mbedtls_ssl_setup(&m_Ssl, &m_Config) != 0 || mbedtls_ssl_set_hostname(&m_Ssl, "localhost") != 0)
                return false;
            if (mbedtls_net_connect(&m_Net, "127.0.0.1", std::to_string(port).c_str(), MBEDTLS_NET_PROTO_TCP) != 0)
                return false;
            mbedtls_ssl_set_bio(&m_Ssl, &m_Net, mbedtls_net_send, mbedtls_net_recv, 0);
            int ret;
            // WANT_READ and WANT_WRITE mean that the handshake has to be called again, not that it
            // failed. Any other nonzero result ends the loop and leaves m_Ok false.
            while ((ret = mbedtls_ssl_handshake(&m_Ssl)) == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
                ;
            m_Ok = ret == 0;
            return m_Ok;
        }

        mbedtls_net_context      m_Net;
        mbedtls_ssl_context      m_Ssl;
        mbedtls_ssl_config       m_Config;
        mbedtls_x509_crt         m_Ca;
        mbedtls_ctr_drbg_context m_Drbg;
        mbedtls_entropy_context  m_Entropy;
        bool                     m_Ok;
    };

    void BM_RawMbedtlsReadBigBody(benchmark::State& state)
    {
        httptest::HttpServer* server = BigBodyServer(state, true);
        if (!server)
            return;
        const uint64_t expected = BigHead().size() + BIG_BODY;
        std::vector<unsigned char> buffer(RAW_BUFFER);
        // One kept-alive session, as the client's pooled one.
        RawTls tls;
        if (!tls.Connect(server->Port()))
        {
            state.SkipWithError("TLS connect failed");
            return;
        }
        for (auto _ : state)
        {
            if (mbedtls_ssl_write(&tls.m_Ssl, (const unsigned char*)RAW_REQUEST, sizeof(RAW_REQUEST) - 1) != (int)(sizeof(RAW_REQUEST) - 1))
            {
                state.SkipWithError("TLS write failed");
                break;
            }
            uint64_t total = 0;
            while (total < expected)
            {
                // One call returns data from at most one TLS record, which carries up to 16 KiB of
                // plaintext, so the 64 KiB buffer is not filled in one go and a response takes at
                // least 6,400 reads.
                int n = mbedtls_ssl_read(&tls.m_Ssl, buffer.data(), buffer.size());
                // No application data is ready yet, so the read is repeated without counting
                // anything; the test below would otherwise take the negative code for a failure.
                if (n == MBEDTLS_ERR_SSL_WANT_READ)
                    continue;
                if (n <= 0)
                    break;
                total += (uint64_t)n;
            }
            if (total != expected)
            {
                state.SkipWithError("short read");
                break;
            }
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * BIG_BODY));
    }

    // fresh: the server answers "Connection: close" and closes, so that every
    // request dials (and over HTTPS shakes hands) again.
    void BM_SmallGets(benchmark::State& state, bool secure, bool fresh)
    {
        httptest::HttpServer* server = Server(secure);
        if (!server)
        {
            state.SkipWithError("no test server");
            return;
        }
        // The choice is made on the server: the client code is the same for both variants, and
        // only the answer decides whether a connection can be used again.
        if (fresh)
            server->SetDefault(httptest::Sized("small", "200 OK", "Connection: close\r\n").After("close"));
        else
            server->SetDefault(httptest::Sized("small"));
        uint64_t received = 0;
        tnHttpClient::HttpClient* client = MakeClient(server, secure, &received);
        for (auto _ : state)
        {
            // One benchmark iteration is the full batch of 1000 requests, so the reported time is
            // per batch and not per request.
            for (int i = 0; i < SMALL_REQUESTS; ++i)
            {
                if (tnHttpClient::Get(client, "/small") != tnHttpClient::RESULT_OK)
                {
                    state.SkipWithError("GET failed");
                    break;
                }
            }
        }
        tnHttpClient::Statistics stats;
        // Read before the client is deleted, since the numbers are asked for through it.
        tnHttpClient::GetStatistics(client, &stats);
        tnHttpClient::Delete(client);
        // The pool calls take no client, so the pool is shared by the benchmarks in this process.
        // Closing it keeps connections of one variant from helping the next, and it has to be
        // reopened before another client can use it.
        tnHttpClient::ShutdownConnectionPool();
        tnHttpClient::ReopenConnectionPool();
        state.SetItemsProcessed((int64_t)state.iterations() * SMALL_REQUESTS);
        // Shows next to the timing how often the client had to reconnect, which tells whether a
        // pooled run really reused its connections.
        state.counters["reconnections"] = stats.m_Reconnections;
    }
}

// Wall time is used because much of a transfer is spent waiting on sockets and on the server,
// which the CPU time of this thread would not show. Each client benchmark is registered just
// before its raw baseline, so the results print side by side.
BENCHMARK_CAPTURE(BM_HttpGetBigBody, http, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRecvBigBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HttpGetBigBody, https, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawMbedtlsReadBigBody)->Unit(benchmark::kMillisecond)->UseRealTime();
// The two flags are secure and fresh. Iterations(1) stops the library from repeating the batch, so
// a variant issues at most 1000 requests.
BENCHMARK_CAPTURE(BM_SmallGets, http_pooled, false, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SmallGets, http_fresh, false, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SmallGets, https_pooled, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_SmallGets, https_fresh, true, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
