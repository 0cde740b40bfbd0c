// libFuzzer target over the collision object and convex shape resource
// types: byte 0 picks the type (bit 0 convex shape) and the dimension (bit 1
// 3D); the rest is the file. A file that creates is recreated from itself,
// then destroyed. Resources it names are looked for in the working folder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gamesys/gamesys_private.h"
#include "physics/physics.h"
#include "resource/resource.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace
{
    // One factory (its socket is unique) over a collision-object context whose
    // physics context each input makes in its dimension ("@physics" is unique too).
    tnGameSystem::CollisionObjectContext g_Context;
    tnResource::HFactory                 g_Factory = 0;
    tnResource::ResourceType*            g_Types[2] = {};

    void DropLine(void*, const char*)
    {
    }

    // Before the leak check, which runs at exit too.
    void DestroyFactory()
    {
        tnResource::DestroyFactory(g_Factory);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    tnResource::FactoryParams factory_params;
    g_Factory = tnResource::CreateFactory(&factory_params, "file:.");
    if (!g_Factory)
        __builtin_trap();
    atexit(DestroyFactory);
    void* contexts[tnGameSystem::RESOURCE_CONTEXT_COUNT] = {};
    contexts[tnGameSystem::RESOURCE_CONTEXT_COLLISION_OBJECT] = &g_Context;
    for (uint32_t i = 0; i < tnGameSystem::RESOURCE_TYPE_ROW_COUNT; ++i)
    {
        const std::string extension = tnGameSystem::RESOURCE_TYPE_ROWS[i].m_Extension;
        if (extension == "collisionobjectc" || extension == "convexshapec")
            tnGameSystem::RegisterResourceTypeRows(g_Factory, &tnGameSystem::RESOURCE_TYPE_ROWS[i], 1, contexts);
    }
    tnResource::FindTypeByExtension(g_Factory, "collisionobjectc", &g_Types[0]);
    tnResource::FindTypeByExtension(g_Factory, "convexshapec", &g_Types[1]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xfffffff)
        return 0;
    tnResource::ResourceType* type = g_Types[data[0] & 1];
    tnPhysics::NewContextParams params;
    params.m_RayCastLimit2D = 64;
    params.m_RayCastLimit3D = 128;
    g_Context.m_3D = (data[0] & 2) != 0;
    g_Context.m_Context = g_Context.m_3D ? (void*)tnPhysics::NewContext3D(params) : (void*)tnPhysics::NewContext2D(params);
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    bytes.reserve(1);

    tnResource::ResourceDescriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    tnResource::CreateCallbackParams create;
    create.m_Factory = g_Factory;
    create.m_Context = type->m_Context;
    create.m_Filename = "/fuzz.physics";
    create.m_Buffer = bytes.data();
    create.m_BufferSize = (uint32_t)bytes.size();
    create.m_PreloadData = 0;
    create.m_Resource = &descriptor;
    if (type->m_CreateFunction(&create) == tnResource::RESULT_OK)
    {
        tnResource::RecreateCallbackParams recreate;
        recreate.m_Factory = g_Factory;
        recreate.m_Context = type->m_Context;
        recreate.m_NameHash = 0;
        recreate.m_Filename = 0;
        recreate.m_Buffer = bytes.data();
        recreate.m_BufferSize = (uint32_t)bytes.size();
        recreate.m_Message = 0;
        recreate.m_Resource = &descriptor;
        type->m_RecreateFunction(&recreate);

        tnResource::DestroyCallbackParams destroy;
        destroy.m_Factory = g_Factory;
        destroy.m_Context = type->m_Context;
        destroy.m_Resource = &descriptor;
        type->m_DestroyFunction(&destroy);
    }
    if (g_Context.m_3D)
        tnPhysics::DeleteContext3D((tnPhysics::Context3D*)g_Context.m_Context);
    else
        tnPhysics::DeleteContext2D((tnPhysics::Context2D*)g_Context.m_Context);
    return 0;
}
