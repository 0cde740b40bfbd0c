// tngorun DIR COLLECTION [FRAMES]: runs a collection of compiled game files
// from a folder headless, FRAMES frames (60 by default) of 1/60 s, with debug
// mode on and the log on stderr. Exits with the code of an `exit` message
// posted to "@system", else 0; 1 when the collection does not load.
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/res_lua.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"
#include "tlib/hash.h"
#include "tlib/log.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace
{
    const char* const LOG_DOMAIN = "TNGORUN";

    enum
    {
        DEFAULT_FRAME_COUNT = 60,
        MAX_RESOURCES = 1024,
    };

    struct SystemState
    {
        bool m_Exit;
        int  m_ExitCode;
    };

    // Only `exit` means something without an engine; the rest is noted.
    void OnSystemMessage(tnMessage::Message* message, void* user_data)
    {
        SystemState* state = (SystemState*)user_data;
        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        if (desc == tnSystemTDF::Exit::m_TDFDescriptor && message->m_DataSize >= sizeof(tnSystemTDF::Exit))
        {
            const tnSystemTDF::Exit* exit_message = (const tnSystemTDF::Exit*)message->m_Data;
            if (!state->m_Exit)
            {
                state->m_Exit = true;
                state->m_ExitCode = exit_message->m_Code;
            }
            return;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "Ignored system message '%s'.",
                     desc ? desc->m_Name : tnHashReverseSafe64(message->m_Id));
    }

    bool ParseFrameCount(const char* text, uint32_t* out_count)
    {
        char* end = 0;
        unsigned long count = strtoul(text, &end, 10);
        if (!text[0] || *end != 0 || count > 0xffffffffUL)
            return false;
        *out_count = (uint32_t)count;
        return true;
    }
}

int main(int argc, char** argv)
{
    uint32_t frame_count = DEFAULT_FRAME_COUNT;
    if (argc < 3 || argc > 4 || (argc == 4 && !ParseFrameCount(argv[3], &frame_count)))
    {
        fprintf(stderr, "usage: tngorun DIR COLLECTION [FRAMES]\n");
        return 2;
    }
    const char* dir = argv[1];
    const char* collection_path = argv[2];

    tnLib::SetDebugEnabled(true);
    tnHashEnableReverseHash(true);
    tnTDF::BuildDescriptorRegistry();

    tnMessage::SocketId system_socket = 0;
    if (tnMessage::NewSocket("@system", &system_socket) != tnMessage::RESULT_OK)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not create the @system socket.");
        return 1;
    }

    tnResource::FactoryParams factory_params;
    factory_params.m_MaxResources = MAX_RESOURCES;
    factory_params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
    const std::string uri = std::string("file:") + dir;
    tnResource::HFactory factory = tnResource::CreateFactory(&factory_params, uri.c_str());
    if (!factory)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not open the folder '%s'.", dir);
        tnMessage::DeleteSocket(system_socket);
        return 1;
    }

    tnGameObject::HRegister regist = tnGameObject::NewRegister();
    tnScript::Context* context = tnScript::CreateContext(0, factory, true);
    tnScript::InitContext(context);
    tnGameObject::InitializeScript(regist, context);
    tnGameObject::ScriptContexts script_contexts;
    script_contexts.SetCapacity(1);
    script_contexts.Push(context);

    tnHashTable64<void*> resource_contexts;
    resource_contexts.SetCapacity(7, 16);
    resource_contexts.Put(tnHashString64("goc"), regist);
    resource_contexts.Put(tnHashString64("collectionc"), regist);
    resource_contexts.Put(tnHashString64("scriptc"), context);
    resource_contexts.Put(tnHashString64("luac"), &script_contexts);

    int exit_code = 1;
    tnGameObject::HCollection collection = 0;
    tnGameObject::ComponentTypeCreateContext type_context;
    type_context.m_Config = 0;
    type_context.m_Factory = factory;
    type_context.m_Register = regist;
    type_context.m_Script = context;
    type_context.m_Contexts.SetCapacity(3, 8);
    if (tnResource::RegisterAllTypes(factory, &resource_contexts) != tnResource::RESULT_OK ||
        tnGameObject::RegisterComponentTypes(&type_context) != tnGameObject::RESULT_OK)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not register the resource and component types.");
    }
    else
    {
        tnGameObject::SortComponentTypes(regist);
        tnResource::Result result = tnResource::Get(factory, collection_path, (void**)&collection);
        if (result != tnResource::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not load the collection '%s': %s.", collection_path,
                         tnResource::ResultName(result));
            collection = 0;
        }
    }

    if (collection)
    {
        tnGameObject::Init(collection);
        SystemState state = { false, 0 };
        tnGameObject::UpdateContext update_context;
        update_context.m_DT = 1.0f / 60.0f;
        for (uint32_t frame = 0; frame < frame_count && !state.m_Exit; ++frame)
        {
            tnResource::DispatchFactoryMessages(factory);
            tnScript::StepContext(context);
            tnGameObject::Update(collection, &update_context);
            tnGameObject::Render(collection);
            tnGameObject::PostUpdate(collection);
            tnGameObject::PostUpdateRegister(regist);
            tnMessage::Dispatch(system_socket, OnSystemMessage, &state);
        }
        exit_code = state.m_Exit ? state.m_ExitCode : 0;

        // The register deletes the released collection, finalising it first.
        tnResource::Release(factory, collection);
        tnGameObject::PostUpdateRegister(regist);
    }

    tnGameObject::DeleteRegister(regist);
    tnScript::ShutdownContext(context);
    tnScript::DestroyContext(context);
    tnResource::DestroyFactory(factory);
    tnMessage::DeleteSocket(system_socket);
    return exit_code;
}
