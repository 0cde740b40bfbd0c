// libFuzzer target over the local-space vertices of a model: the input is an
// encoded mesh set; every mesh that decodes is turned into vertices as
// listed and expanded to one per index. Vertices and indices that point
// outside the mesh must be refused, never read.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "gamesys/resources/res_model.h"
#include "rig/rig_tdf.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xfffffff)
        return 0;
    // A copy, so that reads past the input are caught.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.reserve(1);
    void* message = 0;
    if (tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), tnRigTDF::MeshSet::m_TDFDescriptor, &message) != tnTDF::RESULT_OK)
    {
        if (message)
            tnTDF::FreeLoadedMessage(message);
        return 0;
    }
    const tnRigTDF::MeshSet* mesh_set = (const tnRigTDF::MeshSet*)message;
    for (uint32_t i = 0; i < mesh_set->m_MeshAttachments.m_ArrayCount; ++i)
    {
        const tnRigTDF::Mesh* mesh = &mesh_set->m_MeshAttachments[i];
        for (bool expand : {false, true})
        {
            tnArray<tnGameSystem::ModelLocalVertex> vertices;
            if (tnGameSystem::BuildModelLocalVertices(mesh, expand, vertices, "/fuzz.modelc") != tnResource::RESULT_OK)
                continue;
            const uint32_t index_size = mesh->m_IndicesFormat == tnRigTDF::INDEXBUFFER_FORMAT_32 ? 4 : 2;
            const uint32_t expected = expand ? mesh->m_Indices.m_ArrayCount / index_size : mesh->m_Vertices.m_ArrayCount;
            if (vertices.Size() != expected)
                __builtin_trap();
        }
    }
    tnTDF::FreeLoadedMessage(message);
    return 0;
}
