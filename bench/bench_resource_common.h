// Shared by the resource benchmarks: a temp folder of files and a test type
// whose files list the paths they depend on, one per line.
#ifndef TN_BENCH_RESOURCE_COMMON_H
#define TN_BENCH_RESOURCE_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "common/temp_folder.h"
#include "resource/resource.h"
#include "tlib/diag/log.h"

namespace tnBenchResource
{
    // Files written into it must be there: a benchmark of missing files measures nothing.
    struct Folder : tnTest::TempFolder
    {
        explicit Folder(const std::string& prefix = "tn_bench_resource") : tnTest::TempFolder(prefix) {}

        // Hides the base method of the same name and turns its false result into an abort, so a
        // benchmark stops at setup instead of timing failed loads.
        void Write(const std::string& relative, const std::string& content) const
        {
            // The base name is spelled out because a plain Write here would call this method again
            // without end.
            if (!tnTest::TempFolder::Write(relative, content))
                abort();
        }
    };

    // What a loaded .nodec file becomes. Each entry stands for one successful Get made in
    // NodeCreate and is owed one Release, which NodeDestroy gives.
    struct Node
    {
        std::vector<void*> m_Dependencies;
    };

    // Keeps only lines that start with a slash and drops the rest, so "/a\nfiller\n/b" yields "/a"
    // and "/b". The last line needs no newline, and an empty buffer yields an empty list.
    inline std::vector<std::string> Lines(const void* buffer, uint32_t size)
    {
        std::vector<std::string> lines;
        const char* p = (const char*)buffer;
        const char* end = p + size;
        while (p < end)
        {
            const char* nl = (const char*)memchr(p, '\n', (size_t)(end - p));
            if (!nl)
                nl = end;
            if (nl > p && *p == '/')
                lines.emplace_back(p, (size_t)(nl - p));
            p = nl + 1;
        }
        return lines;
    }

    // Hints the same paths that NodeCreate will Get, so a preloader learns of the dependencies
    // before the node is created.
    inline tnResource::Result NodePreload(const tnResource::PreloadCallbackParams* params)
    {
        for (const std::string& line : Lines(params->m_Buffer, params->m_BufferSize))
            tnResource::HintPreload(params->m_HintInfo, line.c_str());
        return tnResource::RESULT_OK;
    }

    // A dependency that fails to load is left out and the node still succeeds, so m_Dependencies
    // can be shorter than the list in the file.
    inline tnResource::Result NodeCreate(const tnResource::CreateCallbackParams* params)
    {
        std::vector<std::string> lines = Lines(params->m_Buffer, params->m_BufferSize);
        Node* node = new Node;
        for (const std::string& line : lines)
        {
            void* dependency = 0;
            if (tnResource::Get(params->m_Factory, line.c_str(), &dependency) == tnResource::RESULT_OK)
                node->m_Dependencies.push_back(dependency);
        }
        tnResource::SetDescriptorResource(params->m_Resource, node);
        return tnResource::RESULT_OK;
    }

    // Releases what NodeCreate acquired, and does so before the delete because the list lives in
    // the node.
    inline tnResource::Result NodeDestroy(const tnResource::DestroyCallbackParams* params)
    {
        Node* node = (Node*)params->m_Resource->m_Resource;
        for (void* d : node->m_Dependencies)
            tnResource::Release(params->m_Factory, d);
        delete node;
        return tnResource::RESULT_OK;
    }

    // Aborts rather than return a null factory, so callers use the result unchecked. They must end
    // it with DestroyFactory.
    inline tnResource::HFactory NewFactory(const Folder& folder, uint32_t max_resources = 4096)
    {
        tnResource::FactoryParams params;
        params.m_MaxResources = max_resources;
        tnResource::HFactory factory = tnResource::CreateFactory(&params, folder.Uri().c_str());
        if (!factory)
            abort();
        tnResource::RegisterResourceType(factory, "nodec", 0, NodePreload, NodeCreate, 0, NodeDestroy, 0);
        return factory;
    }
}

#endif
