// libFuzzer target over the collision object and convex shape resource
// types: byte 0 picks the type (bit 0 convex shape) and the dimension (bit 1
// 3D); the rest is the file. A file that creates is recreated from itself,
// then destroyed. Tile maps it names are never found.
#include <stdint.h>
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
    struct Types
    {
        tnGameSystem::CollisionObjectContext m_Context;
        tnResource::HFactory                 m_Factory = 0;
        tnResource::ResourceType*            m_Types[2] = {};
    };

    // One factory per dimension, each over a physics context of its own kind.
    Types g_Types[2];

    void DropLine(void*, const char*)
    {
    }

    void SetUp(Types* types, bool is_3d)
    {
        tnPhysics::NewContextParams params;
        params.m_RayCastLimit2D = 64;
        params.m_RayCastLimit3D = 128;
        types->m_Context.m_3D = is_3d;
        types->m_Context.m_Context = is_3d ? (void*)tnPhysics::NewContext3D(params) : (void*)tnPhysics::NewContext2D(params);
        tnResource::FactoryParams factory_params;
        types->m_Factory = tnResource::CreateFactory(&factory_params, "file:/nonexistent-physics-fuzz");
        void* contexts[tnGameSystem::RESOURCE_CONTEXT_COUNT] = {};
        contexts[tnGameSystem::RESOURCE_CONTEXT_COLLISION_OBJECT] = &types->m_Context;
        for (uint32_t i = 0; i < tnGameSystem::RESOURCE_TYPE_ROW_COUNT; ++i)
        {
            const std::string extension = tnGameSystem::RESOURCE_TYPE_ROWS[i].m_Extension;
            if (extension == "collisionobjectc" || extension == "convexshapec")
                tnGameSystem::RegisterResourceTypeRows(types->m_Factory, &tnGameSystem::RESOURCE_TYPE_ROWS[i], 1, contexts);
        }
        tnResource::FindTypeByExtension(types->m_Factory, "collisionobjectc", &types->m_Types[0]);
        tnResource::FindTypeByExtension(types->m_Factory, "convexshapec", &types->m_Types[1]);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    SetUp(&g_Types[0], false);
    SetUp(&g_Types[1], true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xfffffff)
        return 0;
    Types& types = g_Types[(data[0] >> 1) & 1];
    tnResource::ResourceType* type = types.m_Types[data[0] & 1];
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    bytes.reserve(1);

    tnResource::ResourceDescriptor descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    tnResource::CreateCallbackParams create;
    create.m_Factory = types.m_Factory;
    create.m_Context = type->m_Context;
    create.m_Filename = "/fuzz.physics";
    create.m_Buffer = bytes.data();
    create.m_BufferSize = (uint32_t)bytes.size();
    create.m_PreloadData = 0;
    create.m_Resource = &descriptor;
    if (type->m_CreateFunction(&create) != tnResource::RESULT_OK)
        return 0;

    tnResource::RecreateCallbackParams recreate;
    recreate.m_Factory = types.m_Factory;
    recreate.m_Context = type->m_Context;
    recreate.m_NameHash = 0;
    recreate.m_Filename = 0;
    recreate.m_Buffer = bytes.data();
    recreate.m_BufferSize = (uint32_t)bytes.size();
    recreate.m_Message = 0;
    recreate.m_Resource = &descriptor;
    type->m_RecreateFunction(&recreate);

    tnResource::DestroyCallbackParams destroy;
    destroy.m_Factory = types.m_Factory;
    destroy.m_Context = type->m_Context;
    destroy.m_Resource = &descriptor;
    type->m_DestroyFunction(&destroy);
    return 0;
}
