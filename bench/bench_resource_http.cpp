// Resources from a development host: 1000 small files loaded through a
// factory on "http://localhost:PORT/" (each acquired and released, so every
// round fetches again), next to 1000 bare tnHttpClient::Get of the same paths
// on one kept-alive client. Both run against the loopback test server.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "resource/resource.h"
#include "tlib/net/http_client.h"
#include "tlib/net/socket.h"
#include "tlib/support/http_test_support.h"

namespace
{
    // Measures what the resource factory adds to plain HTTP by fetching the same paths from the
    // same local server in both benchmarks. The server and the path list are built on first use
    // and shared. The factory side turns each body into a small heap object through the create
    // callback and frees it through the destroy callback, while the client side only counts bytes.
    // Both sides check body sizes, so truncated responses end in an error instead of a fast
    // result.
    const int FILE_COUNT = 1000;
    const std::string BODY(200, 's');

    // Starts the server on the first call and returns the same one afterwards, or null when it has
    // no port. Callers must check for null and skip their benchmark.
    httptest::HttpServer* Server()
    {
        static bool initialized = false;
        static httptest::HttpServer server;
        if (!initialized)
        {
            // Set before the start is tried, so a failed start is not repeated by the next
            // benchmark.
            initialized = true;
            tnSocket::Initialize();
            // Port 0 lets the system pick a free port, which is why callers build their address
            // from Port().
            if (server.Start("127.0.0.1", 0))
                server.SetDefault(httptest::Sized(BODY));
        }
        return server.Port() ? &server : 0;
    }

    // Filled once and then handed out by reference, so later rounds don't pay for building
    // strings. The ending must match the "smallc" type registered with the factory.
    const std::vector<std::string>& Paths()
    {
        static std::vector<std::string> paths;
        if (paths.empty())
        {
            for (int i = 0; i < FILE_COUNT; ++i)
                paths.push_back("/files/" + std::to_string(i) + ".smallc");
        }
        return paths;
    }

    // Refuses a body that isn't exactly 200 bytes, which makes the Get fail and the benchmark
    // report an error.
    tnResource::Result SmallCreate(const tnResource::CreateCallbackParams* params)
    {
        if (params->m_BufferSize != BODY.size())
            return tnResource::RESULT_INVALID_DATA;
        // The resource is a heap copy of the size, owned by the descriptor until SmallDestroy
        // deletes it with the same type.
        tnResource::SetDescriptorResource(params->m_Resource, new uint32_t(params->m_BufferSize));
        return tnResource::RESULT_OK;
    }

    tnResource::Result SmallDestroy(const tnResource::DestroyCallbackParams* params)
    {
        delete (uint32_t*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    void BM_FactoryLoadFromHost(benchmark::State& state)
    {
        httptest::HttpServer* server = Server();
        if (!server)
        {
            state.SkipWithError("no test server");
            return;
        }
        tnResource::FactoryParams params;
        // All 1000 resources are held at once before the round releases them, so the factory needs
        // room for every one, with 16 to spare.
        params.m_MaxResources = FILE_COUNT + 16;
        std::string uri = "http://localhost:" + std::to_string(server->Port()) + "/";
        tnResource::HFactory factory = tnResource::CreateFactory(&params, uri.c_str());
        if (!factory)
        {
            state.SkipWithError("no factory");
            return;
        }
        tnResource::RegisterResourceType(factory, "smallc", 0, 0, SmallCreate, 0, SmallDestroy, 0);
        std::vector<void*> loaded(FILE_COUNT);
        for (auto _ : state)
        {
            for (int i = 0; i < FILE_COUNT; ++i)
            {
                if (tnResource::Get(factory, Paths()[i].c_str(), &loaded[i]) != tnResource::RESULT_OK)
                {
                    state.SkipWithError("load failed");
                    break;
                }
            }
            for (void* resource : loaded)
            {
                if (resource)
                    tnResource::Release(factory, resource);
            }
        }
        tnResource::DestroyFactory(factory);
        // Counts files, not rounds: 5 rounds report 5000 items.
        state.SetItemsProcessed(state.iterations() * FILE_COUNT);
    }

    // Adds to the counter behind user_data, so a body that arrives in several pieces still sums to
    // its full size.
    void CountBytes(tnHttpClient::Response*, void* user_data, int, const void*, uint32_t size)
    {
        *(uint64_t*)user_data += size;
    }

    void BM_BareClientGet(benchmark::State& state)
    {
        httptest::HttpServer* server = Server();
        if (!server)
        {
            state.SkipWithError("no test server");
            return;
        }
        // The client keeps this address as its user data, so the counter must stay alive until the
        // client is deleted.
        uint64_t received = 0;
        tnHttpClient::ClientParams params;
        params.m_UserData = &received;
        params.m_ContentCallback = CountBytes;
        tnHttpClient::HttpClient* client = tnHttpClient::NewPlain(&params, "localhost", server->Port());
        if (!client)
        {
            state.SkipWithError("no client");
            return;
        }
        for (auto _ : state)
        {
            // Reset each round because the check below compares against one round's total, 1000 *
            // 200 = 200000 bytes.
            received = 0;
            for (int i = 0; i < FILE_COUNT; ++i)
            {
                if (tnHttpClient::Get(client, Paths()[i].c_str()) != tnHttpClient::RESULT_OK)
                {
                    state.SkipWithError("GET failed");
                    break;
                }
            }
            if (received != (uint64_t)FILE_COUNT * BODY.size())
                state.SkipWithError("short bodies");
        }
        tnHttpClient::Delete(client);
        state.SetItemsProcessed(state.iterations() * FILE_COUNT);
    }
}

// Real time is used because much of a load is spent waiting for the server, which this thread's
// CPU time would leave out.
BENCHMARK(BM_FactoryLoadFromHost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareClientGet)->Unit(benchmark::kMillisecond)->UseRealTime();
