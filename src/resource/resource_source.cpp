// Where the factory's bytes come from: the source chosen by the URI's scheme
// at creation, and the directory source that reads files from disk.
#include <string.h>
#include "tlib/dstrings.h"
#include "tlib/log.h"
#include "tlib/profile.h"
#include "tlib/sys.h"
#include "resource_private.h"

namespace tnResource
{
    static Result LoadFromDirectory(Factory* factory, const char* source_path, const char* path,
                                    uint32_t* resource_size, tnArray<char>* buffer)
    {
        (void)factory;
        (void)path;
        char resolved[RESOURCE_PATH_MAX];
        if (tnSys::ResolveFilePath(resolved, sizeof(resolved), source_path) != tnSys::RESULT_OK)
            return RESULT_RESOURCE_NOT_FOUND;

        uint32_t file_size = 0;
        tnSys::Result r = tnSys::GetFileSize(resolved, &file_size);
        if (r != tnSys::RESULT_OK)
            return r == tnSys::RESULT_NOENT ? RESULT_RESOURCE_NOT_FOUND : RESULT_IO_ERROR;

        if (buffer->Capacity() < file_size)
            buffer->SetCapacity(file_size);
        buffer->SetSize(0);

        uint32_t read = 0;
        r = tnSys::ReadFile(resolved, buffer->Begin(), buffer->Capacity(), &read);
        if (r != tnSys::RESULT_OK)
            return r == tnSys::RESULT_NOENT ? RESULT_RESOURCE_NOT_FOUND : RESULT_IO_ERROR;

        buffer->SetSize(read);
        *resource_size = read;
        return RESULT_OK;
    }

    static Result SetupFileSource(Factory* factory, const FactoryParams* params)
    {
        (void)params;
        factory->m_LoadFunction = LoadFromDirectory;
        return RESULT_OK;
    }

    // The HTTP client and the resource archive are not part of this build:
    // their schemes refuse to create a factory instead of failing later.
    static Result SetupUnsupportedSource(Factory* factory, const FactoryParams* params)
    {
        (void)params;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Resource source \"%s\" is not supported: %s",
                     factory->m_UriParts.m_Scheme, ResultName(RESULT_NOT_SUPPORTED));
        return RESULT_NOT_SUPPORTED;
    }

    struct SourceScheme
    {
        const char* m_Scheme;
        Result    (*m_Setup)(Factory* factory, const FactoryParams* params);
    };

    static const SourceScheme SOURCE_SCHEMES[] =
    {
        { "http",   SetupUnsupportedSource },
        { "https",  SetupUnsupportedSource },
        { "file",   SetupFileSource },
        { "tmanif", SetupUnsupportedSource },
    };

    Result SetupSource(Factory* factory, const FactoryParams* params, const char* uri)
    {
        for (const SourceScheme& scheme : SOURCE_SCHEMES)
        {
            if (strcmp(scheme.m_Scheme, factory->m_UriParts.m_Scheme) == 0)
                return scheme.m_Setup(factory, params);
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "RESOURCE", "Invalid URI: %s", uri);
        return RESULT_INVAL;
    }

    void TeardownSource(Factory* factory)
    {
        factory->m_LoadFunction = 0;
        factory->m_BuiltinsLoadFunction = 0;
    }

    void ResetLoadBuffer(Factory* factory)
    {
        factory->m_Buffer.SetSize(0);
        if (factory->m_Buffer.Capacity() != LOAD_BUFFER_CAPACITY)
            factory->m_Buffer.SetCapacity(LOAD_BUFFER_CAPACITY);
    }

    // The base and the canonical path joined by '/', runs of '/' collapsed.
    static void MakeSourcePath(const char* base, const char* canonical_path, char* out)
    {
        uint32_t n = 0;
        char last = 0;
        const char* parts[] = { base, "/", canonical_path };
        for (const char* part : parts)
        {
            for (const char* c = part; *c && n < RESOURCE_PATH_MAX - 1; ++c)
            {
                if (*c == '/' && last == '/')
                    continue;
                out[n++] = *c;
                last = *c;
            }
        }
        out[n] = 0;
    }

    Result LoadResource(HFactory factory, const char* canonical_path, const char* path,
                        uint32_t* resource_size, tnArray<char>* buffer)
    {
        TN_PROFILE("Resource", "LoadResource");
        *resource_size = 0;
        if (factory->m_BuiltinsLoadFunction &&
            factory->m_BuiltinsLoadFunction(factory, path, path, resource_size, buffer) == RESULT_OK)
            return RESULT_OK;

        char source_path[RESOURCE_PATH_MAX];
        MakeSourcePath(factory->m_UriParts.m_Path, canonical_path, source_path);
        return factory->m_LoadFunction(factory, source_path, path, resource_size, buffer);
    }

    Result LoadResourceLocked(HFactory factory, const char* canonical_path, const char* path,
                              uint32_t* resource_size, tnArray<char>* buffer)
    {
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        return LoadResource(factory, canonical_path, path, resource_size, buffer);
    }

    Result LoadResourceToBuffer(HFactory factory, const char* canonical_path, const char* path,
                                char** buffer, uint32_t* resource_size)
    {
        tnMutex::LockGuard lock(factory->m_LoadMutex);
        *buffer = 0;
        ResetLoadBuffer(factory);
        Result r = LoadResource(factory, canonical_path, path, resource_size, &factory->m_Buffer);
        if (r == RESULT_OK)
            *buffer = factory->m_Buffer.Begin();
        return r;
    }
}
