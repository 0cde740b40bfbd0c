// The mesh resource type: a buffer resource drawn with a material and up to
// eight textures, through a vertex declaration that mirrors the buffer's
// streams; the GPU data follows the buffer's content version.
#ifndef TN_GAMESYS_RES_MESH_H
#define TN_GAMESYS_RES_MESH_H

#include <stdint.h>

#include "gamesys/mesh_tdf.h"
#include "gamesys/resources/res_buffer.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    enum
    {
        MAX_MESH_TEXTURE_COUNT = 8,
        // Attributes a vertex declaration holds.
        MAX_MESH_STREAM_COUNT = 8,
    };

    struct MeshResource
    {
        tnGameSystemTDF::MeshDesc*     m_MeshDesc;
        BufferResource*                m_BufferResource;
        tnRender::Material*            m_Material;
        tnGraphics::HTexture           m_Textures[MAX_MESH_TEXTURE_COUNT]; // null where none is named
        tnHash64                       m_TexturePaths[MAX_MESH_TEXTURE_COUNT];
        tnGraphics::HVertexDeclaration m_VertexDeclaration;
        tnGraphics::HVertexBuffer      m_VertexBuffer;
        uint32_t                       m_ElementCount;
        uint32_t                       m_VertSize;       // bytes per element
        uint32_t                       m_PrimitiveType;  // tnGraphics::PrimitiveType
        tnHash64                       m_PositionStreamId; // 0 when none is named
        uint32_t                       m_PositionStreamType;
        tnHash64                       m_NormalStreamId;
        uint32_t                       m_NormalStreamType;
        // The buffer resource's content version the GPU data was built from.
        uint32_t                       m_BufferVersion;
    };

    tnResource::Result ResMeshPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResMeshCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResMeshDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResMeshRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires material, buffer and textures of the record's message and
    // builds its GPU data. On failure nothing stays acquired.
    tnResource::Result AcquireMeshResources(tnResource::HFactory factory, MeshResource* resource);
    // Frees the message and releases what the record acquired; the GPU data stays.
    void ReleaseMeshResources(tnResource::HFactory factory, MeshResource* resource);

    // One attribute per stream, named by the stream, at the stream's offset,
    // with the element size as stride. False for a 64-bit stream (logged) and
    // for more streams than a declaration holds.
    bool BuildVertexDeclaration(BufferResource* buffer_resource, tnGraphics::HVertexDeclaration* out_declaration,
                                uint32_t* out_element_count, uint32_t* out_stride);
    // Replaces the mesh's vertex declaration and vertex buffer by new ones
    // made from its buffer, on the graphics context of the latest mesh
    // create; on failure the mesh is left without them.
    bool BuildMeshGpuData(MeshResource* resource);
    // Rebuilds the GPU data of the mesh (user data) when its buffer's content
    // version moved since it was built.
    void MeshReloadListener(const tnResource::ReloadedCallbackParams* params);
}

#endif
