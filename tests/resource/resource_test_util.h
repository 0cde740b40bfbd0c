// Helpers of the resource tests: a temp folder of text files, a thread-safe
// log capture and the "nodec" test type, whose files list the paths of the
// resources they depend on, one per line.
#ifndef TN_TESTS_RESOURCE_TEST_UTIL_H
#define TN_TESTS_RESOURCE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "resource/resource.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace tnResourceTest
{
    struct TempDir : tnTest::TempDir
    {
        TempDir() : tnTest::TempDir("tn_resource") {}
    };

    // Lines may arrive from the load queue's thread; DEBUG lines are kept.
    struct LogCapture : tnTest::LogCapture
    {
        LogCapture() : tnTest::LogCapture(true) {}
    };

    // The whole file; a file that does not open fails the test.
    inline std::vector<uint8_t> ReadBytes(const std::string& path)
    {
        // The file is read in blocks, so its size need not be known first.
        std::vector<uint8_t> bytes;
        FILE* f = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, f) << path;
        // EXPECT_NE records the failure but does not leave the function, so this return keeps the
        // null file from reaching fread and fclose; the caller then gets an empty vector.
        if (!f)
            return bytes;
        uint8_t block[4096];
        size_t n;
        // Only the n bytes just read are appended: a 5000-byte file arrives as 4096, then 904, and
        // the 0 after that ends the loop.
        while ((n = fread(block, 1, sizeof(block), f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        fclose(f);
        return bytes;
    }

    // The object behind a loaded "nodec" resource. It owns one reference for each pointer in
    // m_Dependencies, taken by NodeCreate and given back by NodeDestroy.
    struct Node
    {
        std::string        m_Path;
        std::vector<void*> m_Dependencies;
    };

    // Counters per path; the preload counter runs on the load queue's thread.
    struct NodeContext
    {
        // Guards the maps, m_Live, m_PostCreateOnDestroyed and the gate flag. NodePostCreate
        // changes m_PostCreateCalls and m_PostCreatePending outside it, so those two belong to the
        // thread that runs post-create.
        std::mutex                 m_Mutex;
        std::map<std::string, int> m_Preloads;
        std::map<std::string, int> m_Creates;
        std::map<std::string, int> m_Destroys;
        // With 2 here, two calls answer RESULT_PENDING and the third succeeds.
        int                        m_PostCreatePending = 0; // answers left before post-create succeeds
        int                        m_PostCreateCalls = 0;
        // Objects created and not yet destroyed, and post-create calls that
        // met an object already destroyed.
        std::set<void*>            m_Live;
        int                        m_PostCreateOnDestroyed = 0;
        // When false, NodeCreate drops the parsed paths and the node holds no references;
        // NodePreload still hints them.
        bool                       m_AcquireDependencies = true;
        // While closed, preload callbacks wait.
        std::condition_variable    m_Gate;
        bool                       m_GateClosed = false;

        // The flag changes under the mutex, so a waiter cannot test the old value and then miss
        // the wake-up. A test that closes the gate has to open it again, or a callback waiting in
        // NodePreload never returns.
        void SetGate(bool closed)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_GateClosed = closed;
            m_Gate.notify_all();
        }

        // Uses find rather than operator[], so asking for a path never counted gives 0 and adds no
        // entry. It locks m_Mutex itself, so the caller must not hold it.
        int Count(const std::map<std::string, int>& counts, const std::string& path)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto it = counts.find(path);
            return it == counts.end() ? 0 : it->second;
        }
        int Preloads(const std::string& path) { return Count(m_Preloads, path); }
        int Creates(const std::string& path) { return Count(m_Creates, path); }
        int Destroys(const std::string& path) { return Count(m_Destroys, path); }
        // Sums over the paths, so one path created twice counts as 2.
        int TotalCreates()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            int n = 0;
            for (auto& kv : m_Creates)
                n += kv.second;
            return n;
        }
        int TotalDestroys()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            int n = 0;
            for (auto& kv : m_Destroys)
                n += kv.second;
            return n;
        }
    };

    // Keeps the lines that start with '/' and skips blank ones and other text: "/a\n\nx\n/b" gives
    // "/a" and "/b".
    inline std::vector<std::string> DependencyLines(const void* buffer, uint32_t size)
    {
        std::vector<std::string> lines;
        std::string text((const char*)buffer, size);
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            // A last line without a newline ends at the end of the text; start then becomes size +
            // 1 and the loop stops.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line[0] == '/')
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    // Counts the call before waiting at the gate, so a test can see through Preloads that a
    // preload has arrived while the gate is still closed.
    inline tnResource::Result NodePreload(const tnResource::PreloadCallbackParams* params)
    {
        NodeContext* context = (NodeContext*)params->m_Context;
        {
            std::unique_lock<std::mutex> lock(context->m_Mutex);
            context->m_Preloads[params->m_Filename]++;
            // The wait gives up the mutex while it blocks, so SetGate and the counter queries can
            // still run.
            context->m_Gate.wait(lock, [context] { return !context->m_GateClosed; });
        }
        // The lock's scope has ended, so HintPreload runs without the mutex held.
        for (const std::string& dependency : DependencyLines(params->m_Buffer, params->m_BufferSize))
            tnResource::HintPreload(params->m_HintInfo, dependency.c_str());
        return tnResource::RESULT_OK;
    }

    // Builds a Node by acquiring each listed dependency in order. The create is counted first, so
    // Creates includes attempts that fail on a dependency.
    inline tnResource::Result NodeCreate(const tnResource::CreateCallbackParams* params)
    {
        NodeContext* context = (NodeContext*)params->m_Context;
        {
            std::lock_guard<std::mutex> lock(context->m_Mutex);
            context->m_Creates[params->m_Filename]++;
        }
        // Parsed before any Get: nested loads reuse the factory's load buffer.
        std::vector<std::string> dependencies = DependencyLines(params->m_Buffer, params->m_BufferSize);
        if (!context->m_AcquireDependencies)
            dependencies.clear();
        Node* node = new Node;
        node->m_Path = params->m_Filename;
        for (const std::string& dependency : dependencies)
        {
            void* resource = 0;
            // m_Mutex is not held here, because loading a dependency of the same type runs
            // NodeCreate again, which locks it.
            tnResource::Result r = tnResource::Get(params->m_Factory, dependency.c_str(), &resource);
            if (r != tnResource::RESULT_OK)
            {
                // The references acquired so far are given back, since no node will remain to
                // release them. The failed node was never put in m_Live or in the descriptor.
                for (void* d : node->m_Dependencies)
                    tnResource::Release(params->m_Factory, d);
                delete node;
                return r;
            }
            node->m_Dependencies.push_back(resource);
        }
        {
            std::lock_guard<std::mutex> lock(context->m_Mutex);
            context->m_Live.insert(node);
        }
        tnResource::SetDescriptorResource(params->m_Resource, node);
        return tnResource::RESULT_OK;
    }

    // Takes the node out of m_Live before deleting it, so that a later post-create call on the
    // same pointer is noticed.
    inline tnResource::Result NodeDestroy(const tnResource::DestroyCallbackParams* params)
    {
        NodeContext* context = (NodeContext*)params->m_Context;
        Node* node = (Node*)params->m_Resource->m_Resource;
        {
            std::lock_guard<std::mutex> lock(context->m_Mutex);
            context->m_Destroys[node->m_Path]++;
            context->m_Live.erase(node);
        }
        // Released outside the lock, since giving up the last reference to a dependency can bring
        // control back into NodeDestroy.
        for (void* d : node->m_Dependencies)
            tnResource::Release(params->m_Factory, d);
        delete node;
        return tnResource::RESULT_OK;
    }

    // Looks the resource up in m_Live by pointer value alone, without reading through it, so the
    // check also works for an object already deleted.
    inline tnResource::Result NodePostCreate(const tnResource::PostCreateCallbackParams* params)
    {
        NodeContext* context = (NodeContext*)params->m_Context;
        context->m_PostCreateCalls++;
        {
            std::lock_guard<std::mutex> lock(context->m_Mutex);
            if (!context->m_Live.count(params->m_Resource->m_Resource))
                context->m_PostCreateOnDestroyed++;
        }
        if (context->m_PostCreatePending > 0)
        {
            context->m_PostCreatePending--;
            return tnResource::RESULT_PENDING;
        }
        // The size is set just on the call that succeeds, not on the pending ones.
        tnResource::SetResourceSize(params->m_Resource, 4096);
        return tnResource::RESULT_OK;
    }

    // The context is handed to the callbacks as a bare pointer, so it has to outlive the factory.
    // A failed ASSERT_EQ leaves this helper but not the test that called it.
    inline void RegisterNodeType(tnResource::HFactory factory, NodeContext* context, const char* extension = "nodec",
                                 bool with_post_create = false)
    {
        ASSERT_EQ(tnResource::RESULT_OK,
                  tnResource::RegisterResourceType(factory, extension, context, NodePreload, NodeCreate,
                                                   with_post_create ? NodePostCreate : 0, NodeDestroy, 0));
    }

    // Gives the whole line, so a Contains check also pins the severity, the domain and the line
    // end.
    inline std::string ErrorLine(const std::string& text)
    {
        return "ERROR:RESOURCE: " + text + "\n";
    }

    inline std::string WarningLine(const std::string& text)
    {
        return "WARNING:RESOURCE: " + text + "\n";
    }
}

#endif
