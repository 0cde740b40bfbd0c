// The model resource type: a rig scene drawn with a material and up to eight
// textures. A model whose material works in local vertex space is never
// skinned: it gets static vertex and index buffers from its mesh set's first
// mesh.
#ifndef TN_GAMESYS_RES_MODEL_H
#define TN_GAMESYS_RES_MODEL_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gamesys/model_tdf.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "resource/resource.h"
#include "rig/rig_tdf.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct RigSceneResource;

    enum
    {
        MAX_MODEL_TEXTURE_COUNT = 8,
    };

    // A vertex of the local-space buffers, 32 bytes.
    struct ModelLocalVertex
    {
        float x, y, z;
        float u, v;
        float nx, ny, nz;
    };

    struct ModelResource
    {
        tnModelTDF::Model*        m_Model; // owned
        RigSceneResource*         m_RigScene;
        tnRender::Material*       m_Material;
        // Local space only; no index buffer when the mesh was expanded.
        tnGraphics::HVertexBuffer m_VertexBuffer;
        tnGraphics::HIndexBuffer  m_IndexBuffer;
        tnGraphics::HTexture      m_Textures[MAX_MODEL_TEXTURE_COUNT]; // null where none is named
        tnHash64                  m_TexturePaths[MAX_MODEL_TEXTURE_COUNT];
        uint32_t                  m_IndexType;    // TYPE_UNSIGNED_SHORT or TYPE_UNSIGNED_INT
        uint32_t                  m_ElementCount; // indices, or vertices when expanded
    };

    tnResource::Result ResModelPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResModelCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResModelDestroy(const tnResource::DestroyCallbackParams* params);
    // Builds the new state aside: on failure the model keeps what it had.
    tnResource::Result ResModelRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires rig scene, material and textures of the record's message and,
    // in local space, builds the buffers. On failure what was acquired stays
    // in the record for ReleaseModelResources.
    tnResource::Result AcquireModelResources(tnGraphics::HContext context, tnResource::HFactory factory, ModelResource* resource,
                                             const char* path);
    // Deletes the buffers, frees the message and releases what was acquired.
    void ReleaseModelResources(tnResource::HFactory factory, ModelResource* resource);

    // The local-space vertices of the mesh: one per element of its vertices,
    // or with expand one per index, in index order. RESULT_FORMAT_ERROR
    // (logged with the path) when a vertex names a value outside its array or
    // an index a vertex outside the mesh.
    tnResource::Result BuildModelLocalVertices(const tnRigTDF::Mesh* mesh, bool expand, tnArray<ModelLocalVertex>& vertices,
                                               const char* path);
    // Makes the local-space buffers of the mesh, expanded when the device has
    // no 32-bit indices; on failure nothing is made.
    tnResource::Result BuildModelLocalBuffers(tnGraphics::HContext context, ModelResource* resource, const tnRigTDF::Mesh* mesh,
                                              const char* path);
}

#endif
