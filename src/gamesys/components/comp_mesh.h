// The mesh component: the vertices of a buffer resource drawn with a material
// and up to eight textures. In local vertex space each component draws with
// its world matrix from one vertex buffer that every component of the same
// buffer shares; in world vertex space the components of a batch are
// transformed on the CPU into one scratch array and drawn as one object.
#ifndef TN_GAMESYS_COMP_MESH_H
#define TN_GAMESYS_COMP_MESH_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include <tnsdk/tlib/object_pool.h>
#include <tnsdk/tlib/transform.h>

#include "gameobject/gameobject.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_mesh.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/buffer.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    // One vertex buffer shared by the local-space components of one buffer resource.
    struct MeshVertexBufferInfo
    {
        tnGraphics::HVertexBuffer m_VertexBuffer;
        uint32_t                  m_RefCount;
        uint32_t                  m_Version; // the buffer's content version last uploaded
    };

    struct MeshComponent
    {
        tnGameObject::HInstance        m_Instance;
        tnVMath::Matrix4               m_Local;  // rotation and position in the prototype
        tnVMath::Matrix4               m_World;
        uint32_t                       m_BatchKey;
        RenderConstants*               m_Constants; // null until a constant is set
        MeshResource*                  m_Resource;
        BufferResource*                m_BufferResourceOverride;
        tnGraphics::HTexture           m_TextureOverrides[MAX_MESH_TEXTURE_COUNT];
        tnRender::Material*            m_MaterialOverride;
        // Built for the buffer override; the three follow it together.
        tnGraphics::HVertexDeclaration m_VertexDeclarationOverride;
        uint32_t                       m_ElementCountOverride;
        uint16_t                       m_VertSizeOverride;
        uint8_t                        m_Enabled : 1;
        uint8_t                        m_AddedToUpdate : 1;
        uint8_t                        m_ReHash : 1; // rebuild the batch key
        // Path hash of the shared vertex buffer this component holds a
        // reference on, 0 for none: a reload may change the buffer or the
        // material's vertex space under the component.
        tnHash64                       m_SharedBuffer;
    };

    struct MeshWorld
    {
        tnResource::HFactory                     m_ResourceFactory;
        tnGraphics::HContext                     m_GraphicsContext;
        tnObjectPool<MeshComponent*>             m_Components;
        tnArray<tnRender::RenderObject>          m_RenderObjects;
        // Buffer resource path hash -> its shared vertex buffer.
        tnHashTable64<MeshVertexBufferInfo>      m_ResourceToVertexBuffer;
        tnArray<tnGraphics::HVertexBuffer>       m_FreeVertexBuffers;
        tnArray<tnGraphics::HVertexBuffer>       m_FrameVertexBuffers; // taken by world-space batches this frame
        uint8_t*                                 m_WorldVertexData;    // world-space scratch, never shrinks
        uint32_t                                 m_WorldVertexDataSize; // bytes
        uint32_t                                 m_VertexBufferBytes;  // handed to the device this frame
    };

    // The mesh type's callbacks on a cleared record.
    void SetMeshCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult   CompMeshNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult   CompMeshDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult   CompMeshCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult   CompMeshDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult   CompMeshAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult   CompMeshUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult   CompMeshRender(const tnGameObject::ComponentsRenderParams* params);
    tnGameObject::UpdateResult   CompMeshOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    tnGameObject::PropertyResult CompMeshGetProperty(const tnGameObject::ComponentGetPropertyParams* params,
                                                     tnGameObject::PropertyInfo* out_property);
    tnGameObject::PropertyResult CompMeshSetProperty(const tnGameObject::ComponentSetPropertyParams* params);
    void                         CompMeshDispatch(const tnRender::RenderListDispatchParams& params);
    // Marks the batch key of every component that uses the reloaded resource.
    void                         CompMeshOnResourceReloaded(const tnResource::ReloadedCallbackParams* params);

    // The hash of what decides whether components draw together: primitive
    // type, material, textures, the buffer's content version, the vertex
    // declaration and the constants. Clears the rebuild flag.
    uint32_t CompMeshBatchKey(MeshComponent* c);

    // A reference on the shared vertex buffer of the buffer resource; the
    // first one takes a vertex buffer and uploads the buffer's bytes.
    void CompMeshAddVertexBuffer(MeshWorld* world, BufferResource* buffer_resource);
    // At the last reference the vertex buffer goes to the free list.
    void CompMeshReleaseVertexBuffer(MeshWorld* world, tnHash64 buffer_path_hash);

    // Multiplies the named 2- or 3-component stream of the copy at
    // destination_base (of the bytes at source_base) by the matrix, as points
    // (w = 1) or directions (w = 0), in the stream's own value type. A stream
    // that is missing, has another component count or a 64-bit type is
    // logged and left as copied.
    void CompMeshTransformStream(tnBuffer::BufferHandle buffer, bool is_point, const tnVMath::Matrix4& matrix, tnHash64 stream_name,
                                 uint32_t value_type, const void* source_base, void* destination_base);

    // The buffer, material, texture and layout in use: the override, else the resource's.
    inline BufferResource* GetBufferResource(const MeshComponent* c)
    {
        return c->m_BufferResourceOverride ? c->m_BufferResourceOverride : c->m_Resource->m_BufferResource;
    }

    inline tnRender::Material* GetMaterial(const MeshComponent* c)
    {
        return c->m_MaterialOverride ? c->m_MaterialOverride : c->m_Resource->m_Material;
    }

    inline tnGraphics::HTexture GetTexture(const MeshComponent* c, uint32_t i)
    {
        return c->m_TextureOverrides[i] ? c->m_TextureOverrides[i] : c->m_Resource->m_Textures[i];
    }

    inline tnGraphics::HVertexDeclaration GetVertexDeclaration(const MeshComponent* c)
    {
        return c->m_BufferResourceOverride ? c->m_VertexDeclarationOverride : c->m_Resource->m_VertexDeclaration;
    }

    // The buffer's own count, so that a buffer a script replaced with a longer
    // or shorter one is drawn whole and no further; 0 without a declaration.
    inline uint32_t GetElementCount(const MeshComponent* c)
    {
        return GetVertexDeclaration(c) ? GetBufferResource(c)->m_ElementCount : 0;
    }

    inline uint32_t GetVertSize(const MeshComponent* c)
    {
        return c->m_BufferResourceOverride ? c->m_VertSizeOverride : c->m_Resource->m_VertSize;
    }

    // The game object's world matrix times the component's placement.
    inline tnVMath::Matrix4 CompMeshWorldTransform(const MeshComponent* c)
    {
        const tnVMath::Matrix4& instance_world = tnGameObject::GetWorldMatrix(c->m_Instance);
        return tnGameObject::ScaleAlongZ(c->m_Instance) ? instance_world * c->m_Local
                                                        : tnTransform::MultiplyWithoutZScale(instance_world, c->m_Local);
    }
}

#endif
