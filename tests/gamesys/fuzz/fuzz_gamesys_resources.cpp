// libFuzzer target over the game-system resource types' create and recreate
// paths through the resource factory, on the reading null graphics adapter (a
// device of 2048 texels at most), so that an upload of a short buffer is an
// AddressSanitizer report. The statically declared game-system types
// (animation sets, spine models) are registered beside the others, GUI
// scripts and scenes get a GUI context. The input
// is a resource extension ("texturec"),
// a ':', a mode byte and the file's bytes. Mode bit 0 clear: the bytes are
// loaded as a new resource, beside copies of the compiled game-system test
// resources that it may name. Bit 0 set: the first test resource of the type
// that loads is recreated from the bytes, and with bit 1 set recreated once
// more from its own file.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gamesys/gamesys.h"
#include "graphics/null_graphics.h"
#include "gui/gui.h"
#include "hid/hid.h"
#include "input/input.h"
#include "render/render.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/buffer.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace
{
    tnGraphics::HContext                 g_Graphics = 0;
    tnHID::Context*                      g_Hid = 0;
    tnInput::Context*                    g_Input = 0;
    tnScript::Context*                   g_Script = 0;
    tnRender::RenderContext*             g_Render = 0;
    tnResource::HFactory                 g_Factory = 0;
    tnGui::Context*                      g_GuiCore = 0;
    tnGameSystem::GuiContext             g_Gui;
    tnGameSystem::CollisionObjectContext g_CollisionObjects;
    std::string                          g_Folder;
    // By extension: the path of the first test resource of that type that loads.
    std::map<std::string, std::string>   g_Loadable;

    void DropLine(void*, const char*)
    {
    }

    bool ReadFile(const std::string& path, std::vector<uint8_t>* out)
    {
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return false;
        out->clear();
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            out->insert(out->end(), chunk, chunk + n);
        fclose(f);
        return true;
    }

    bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            return false;
        const bool ok = fwrite(data, 1, size, f) == size;
        return fclose(f) == 0 && ok;
    }

    std::vector<std::string> ListFiles(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            return names;
        while (dirent* entry = readdir(dir))
        {
            if (entry->d_type == DT_REG)
                names.push_back(entry->d_name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string Extension(const std::string& name)
    {
        const size_t dot = name.rfind('.');
        return dot == std::string::npos ? std::string() : name.substr(dot + 1);
    }

    bool IsRegistered(const std::string& extension)
    {
        tnResource::ResourceType* type = 0;
        return tnResource::FindTypeByExtension(g_Factory, extension.c_str(), &type) == tnResource::RESULT_OK;
    }

    // The test resources in a folder of their own, which the inputs are written into too.
    void CopyFixtures()
    {
        char folder[] = "/tmp/tn_fuzz_gamesys_XXXXXX";
        if (!mkdtemp(folder))
            abort();
        g_Folder = folder;
        std::vector<uint8_t> bytes;
        for (const std::string& name : ListFiles(TN_GAMESYS_FIXTURE_DIR))
        {
            if (!ReadFile(std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name, &bytes) ||
                !WriteFile(g_Folder + "/" + name, bytes.data(), bytes.size()))
                abort();
        }
    }

    void RemoveFolder()
    {
        for (const std::string& name : ListFiles(g_Folder))
            unlink((g_Folder + "/" + name).c_str());
        rmdir(g_Folder.c_str());
    }

    // The statically declared types that take no context.
    bool RegisterDeclaredGameSystemTypes()
    {
        for (tnResource::ResourceTypeDescriptor* d = tnResource::GetFirstTypeDescriptor(); d; d = d->m_Next)
        {
            if (strcmp(d->m_Name, "animationsetc") != 0 && strcmp(d->m_Name, "spinemodelc") != 0)
                continue;
            tnResource::TypeRegistrationParams params;
            params.m_Factory = g_Factory;
            params.m_Name = d->m_Name;
            params.m_NameHash = tnHashString64(d->m_Name);
            params.m_Contexts = 0;
            if (d->m_RegisterFunction(params) != tnResource::RESULT_OK)
                return false;
        }
        return true;
    }

    void FindLoadable()
    {
        for (const std::string& name : ListFiles(g_Folder))
        {
            const std::string extension = Extension(name);
            if (g_Loadable.count(extension) || !IsRegistered(extension))
                continue;
            const std::string path = "/" + name;
            void* resource = 0;
            if (tnResource::Get(g_Factory, path.c_str(), &resource) == tnResource::RESULT_OK)
            {
                g_Loadable[extension] = path;
                tnResource::Release(g_Factory, resource);
            }
        }
    }

    void Recreate(const std::string& path, const uint8_t* data, size_t size, bool restore)
    {
        void* resource = 0;
        if (tnResource::Get(g_Factory, path.c_str(), &resource) != tnResource::RESULT_OK)
            abort();
        // A copy, so that reads past the bytes are caught.
        std::vector<uint8_t> bytes(data, data + size);
        bytes.reserve(1);
        tnResource::Set(g_Factory, tnHashString64(path.c_str()), bytes.data(), (uint32_t)bytes.size());
        if (restore)
        {
            std::vector<uint8_t> own;
            if (ReadFile(g_Folder + path, &own))
            {
                own.reserve(1);
                tnResource::Set(g_Factory, tnHashString64(path.c_str()), own.data(), (uint32_t)own.size());
            }
        }
        // A recreate may hand back a new object, which is then the one to release.
        tnResource::ResourceDescriptor descriptor;
        if (tnResource::FindDescriptor(g_Factory, path.c_str(), &descriptor) == tnResource::RESULT_OK)
            resource = descriptor.m_Resource;
        tnResource::Release(g_Factory, resource);
    }

    void Create(const std::string& extension, const uint8_t* data, size_t size)
    {
        const std::string name = "fuzz." + extension;
        if (!WriteFile(g_Folder + "/" + name, data, size))
            abort();
        void* resource = 0;
        if (tnResource::Get(g_Factory, ("/" + name).c_str(), &resource) == tnResource::RESULT_OK)
            tnResource::Release(g_Factory, resource);
    }

    void Shutdown()
    {
        tnResource::DestroyFactory(g_Factory);
        tnGui::DeleteContext(g_GuiCore);
        tnRender::DeleteRenderContext(g_Render);
        tnScript::ShutdownContext(g_Script);
        tnScript::DestroyContext(g_Script);
        tnInput::DeleteContext(g_Input);
        tnHID::DeleteContext(g_Hid);
        tnGraphics::CloseWindow(g_Graphics);
        tnGraphics::DeleteContext(g_Graphics);
        tnBuffer::DeleteContext();
        RemoveFolder();
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    tnBuffer::NewContext();
    tnNullGraphics::Register();
    if (!tnGraphics::Initialize())
        abort();
    g_Graphics = tnGraphics::NewContext(tnGraphics::ContextParams());
    tnGraphics::WindowParams window;
    window.m_Width = 64;
    window.m_Height = 64;
    tnGraphics::OpenWindow(g_Graphics, window);
    g_Hid = tnHID::NewContext(tnHID::NewContextParams());
    tnInput::NewContextParams input_params;
    input_params.m_HidContext = g_Hid;
    g_Input = tnInput::NewContext(input_params);
    g_Script = tnScript::CreateContext(0, 0, false);
    tnScript::InitContext(g_Script);
    tnRender::RenderContextParams params;
    params.m_ScriptContext = g_Script;
    params.m_MaxRenderObjects = 64;
    params.m_MaxCharacters = 256;
    g_Render = tnRender::NewRenderContext(g_Graphics, params);
    // GUI scripts and scenes are made on the GUI context.
    tnGui::NewContextParams gui_params;
    gui_params.m_ScriptContext = g_Script;
    g_GuiCore = tnGui::NewContext(&gui_params);
    g_Gui.m_GuiContext = g_GuiCore;
    g_Gui.m_ScriptContext = g_Script;
    g_Gui.m_RenderContext = g_Render;

    CopyFixtures();
    tnResource::FactoryParams factory_params;
    factory_params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
    g_Factory = tnResource::CreateFactory(&factory_params, ("file:" + g_Folder).c_str());
    if (!g_Render || !g_GuiCore || !g_Factory ||
        tnGameSystem::RegisterResourceTypes(g_Factory, g_Render, &g_Gui, g_Input, &g_CollisionObjects) != tnResource::RESULT_OK ||
        !RegisterDeclaredGameSystemTypes())
        abort();
    FindLoadable();
    atexit(Shutdown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* colon = (const uint8_t*)memchr(data, ':', size < 32 ? size : 32);
    if (!colon || (size_t)(colon - data) + 2 > size)
        return 0;
    const std::string extension((const char*)data, (size_t)(colon - data));
    for (char c : extension)
    {
        if (!((c >= 'a' && c <= 'z') || c == '_'))
            return 0;
    }
    if (extension.empty() || !IsRegistered(extension))
        return 0;
    const uint8_t mode = colon[1];
    const uint8_t* bytes = colon + 2;
    const size_t byte_count = size - (size_t)(bytes - data);
    // A recreate takes bytes: Set's precondition.
    if ((mode & 1) && byte_count)
    {
        std::map<std::string, std::string>::const_iterator loadable = g_Loadable.find(extension);
        if (loadable != g_Loadable.end())
            Recreate(loadable->second, bytes, byte_count, (mode & 2) != 0);
    }
    else if (!(mode & 1))
    {
        Create(extension, bytes, byte_count);
    }
    tnGraphics::Flip(g_Graphics);
    return 0;
}
