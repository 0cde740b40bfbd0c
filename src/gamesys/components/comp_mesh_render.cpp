// Mesh drawing: batch keys and content versions in the update, world
// transforms and render-list entries, and the dispatch that draws a local-space
// batch one object per component from the shared vertex buffers and a
// world-space batch as one object from the transformed scratch copy.
#include <stdlib.h>
#include <string.h>

#include "gamesys/components/comp_mesh.h"
#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // A table that is full grows by this many entries, with a third as many buckets.
    static const uint32_t VERTEX_BUFFER_TABLE_GROWTH = 8;
    static const uint32_t FREE_VERTEX_BUFFER_GROWTH = 4;
    static const uint32_t FRAME_VERTEX_BUFFER_GROWTH = 2;

    // ---- shared vertex buffers

    static void ReturnVertexBuffer(MeshWorld* world, tnGraphics::HVertexBuffer vertex_buffer)
    {
        // The free list is grown before the push, because the array does not grow by itself: a
        // full one gains room for four more handles here.
        if (world->m_FreeVertexBuffers.Full())
            world->m_FreeVertexBuffers.OffsetCapacity(FREE_VERTEX_BUFFER_GROWTH);
        world->m_FreeVertexBuffers.Push(vertex_buffer);
    }

    // The last free vertex buffer, or a new empty one.
    static tnGraphics::HVertexBuffer TakeVertexBuffer(MeshWorld* world)
    {
        // Taking from the back makes the list a stack, so the buffer returned most recently is
        // reused first. It may still hold another mesh's bytes, and callers fill it through
        // SetVertexBufferData.
        if (!world->m_FreeVertexBuffers.Empty())
        {
            tnGraphics::HVertexBuffer vertex_buffer = world->m_FreeVertexBuffers.Back();
            world->m_FreeVertexBuffers.Pop();
            return vertex_buffer;
        }
        return tnGraphics::NewVertexBuffer(world->m_GraphicsContext, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
    }

    // Sharing is keyed by the resource's path hash: the first call for a path creates the entry
    // and later calls only raise its count. Each call needs one CompMeshReleaseVertexBuffer with
    // the same hash, or the count never reaches zero and the vertex buffer stays out of the free
    // list.
    void CompMeshAddVertexBuffer(MeshWorld* world, BufferResource* buffer_resource)
    {
        tnHashTable64<MeshVertexBufferInfo>& table = world->m_ResourceToVertexBuffer;
        MeshVertexBufferInfo* info = table.Get(buffer_resource->m_NameHash);
        if (info)
        {
            info->m_RefCount++;
            return;
        }
        if (table.Full())
        {
            // Reached only for a path that is not in the table yet, so adding a reference never
            // resizes it. From capacity 0 the table goes to 8 entries and 2 buckets, then to 16
            // entries and 5 buckets.
            const uint32_t capacity = table.Capacity() + VERTEX_BUFFER_TABLE_GROWTH;
            table.SetCapacity(capacity / 3, capacity);
        }
        MeshVertexBufferInfo entry;
        entry.m_VertexBuffer = TakeVertexBuffer(world);
        entry.m_RefCount = 1;
        entry.m_Version = buffer_resource->m_Version;
        void* bytes = 0;
        uint32_t size = 0;
        if (tnBuffer::GetBytes(buffer_resource->m_Buffer, &bytes, &size) == tnBuffer::RESULT_OK)
            tnGraphics::SetVertexBufferData(entry.m_VertexBuffer, size, bytes, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        table.Put(buffer_resource->m_NameHash, entry);
    }

    // A hash with no entry is ignored. While other components still hold references only the count
    // drops, and the vertex buffer and its contents stay as they are.
    void CompMeshReleaseVertexBuffer(MeshWorld* world, tnHash64 buffer_path_hash)
    {
        MeshVertexBufferInfo* info = world->m_ResourceToVertexBuffer.Get(buffer_path_hash);
        if (!info)
            return;
        if (--info->m_RefCount > 0)
            return;
        // The handle is copied out first because info points into the table, and the entry behind
        // it is gone after Erase.
        const tnGraphics::HVertexBuffer vertex_buffer = info->m_VertexBuffer;
        world->m_ResourceToVertexBuffer.Erase(buffer_path_hash);
        ReturnVertexBuffer(world, vertex_buffer);
    }


    // The getters resolve overrides first, so a component that overrides a texture with the one
    // its resource already has gets the same key as one without the override. The buffer's path is
    // not part of the key: components with different buffers can share a batch when the content
    // versions and everything else hashed here agree.
    uint32_t CompMeshBatchKey(MeshComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const uint32_t primitive_type = c->m_Resource->m_PrimitiveType;
        tnHashUpdateBuffer32(&state, &primitive_type, sizeof(primitive_type));
        const tnRender::Material* material = GetMaterial(c);
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        for (uint32_t i = 0; i < MAX_MESH_TEXTURE_COUNT; ++i)
        {
            // Unset slots are hashed too, so the slot matters: a texture in slot 0 with slot 1
            // empty gives other input than the same texture in slot 1 with slot 0 empty.
            const tnGraphics::HTexture texture = GetTexture(c, i);
            tnHashUpdateBuffer32(&state, &texture, sizeof(texture));
        }
        const uint32_t version = GetBufferResource(c)->m_Version;
        tnHashUpdateBuffer32(&state, &version, sizeof(version));
        const tnGraphics::HVertexDeclaration declaration = GetVertexDeclaration(c);
        if (declaration)
            tnGraphics::HashVertexDeclaration(&state, declaration);
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        c->m_ReHash = 0;
        return tnHashFinal32(&state);
    }

    // Runs ahead of drawing to refresh what the batch key and the uploads depend on. Components
    // that are disabled or not yet added are skipped with their rebuild flag untouched, so a
    // pending rebuild happens in the first update that includes them.
    UpdateResult CompMeshUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        MeshWorld* world = (MeshWorld*)params->m_World;
        tnArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            MeshComponent* c = components[i];
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            BufferResource* buffer_resource = GetBufferResource(c);
            // The version is stored in the resource, which components may share, and it must be
            // read before the key is built because the key hashes it. RenderBatchLocal later
            // compares the same value with the version last uploaded.
            tnBuffer::GetContentVersion(buffer_resource->m_Buffer, &buffer_resource->m_Version);
            if (c->m_ReHash || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
                c->m_BatchKey = CompMeshBatchKey(c);
        }
        return UPDATE_RESULT_OK;
    }

    // Must run before the render list entries are written, since they take their position from
    // m_World, and the batch functions read the same matrix later during dispatch.
    static void UpdateTransforms(MeshWorld* world)
    {
        TN_PROFILE("Mesh", "UpdateTransforms");
        tnArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            MeshComponent* c = components[i];
            if (c->m_Enabled && c->m_AddedToUpdate)
                c->m_World = CompMeshWorldTransform(c);
        }
    }

    // Writes one render list entry per enabled component and draws nothing itself; the drawing
    // happens when the render list calls CompMeshDispatch. The entries carry raw component
    // pointers, so the components must stay alive until that dispatch is over.
    UpdateResult CompMeshRender(const ComponentsRenderParams* params)
    {
        MeshContext* context = (MeshContext*)params->m_Context;
        MeshWorld* world = (MeshWorld*)params->m_World;
        tnRender::RenderContext* render_context = context->m_RenderContext;
        UpdateTransforms(world);

        tnArray<MeshComponent*>& components = world->m_Components.GetRawObjects();
        const uint32_t n = components.Size();
        if (n == 0)
            return UPDATE_RESULT_OK;
        // Space is reserved for all components as an upper bound, and write advances only for
        // enabled ones. With five components of which two are disabled, three entries are filled
        // and the range from entries to write is submitted.
        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, n);
        // The world passed here comes back as m_UserData in CompMeshDispatch.
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, CompMeshDispatch, world);
        tnRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < n; ++i)
        {
            MeshComponent* c = components[i];
            if (!c->m_Enabled)
                continue;
            // The material in use decides which draws take the entry.
            WriteWorldEntry(write++, Point3(c->m_World.getTranslation()), (uint64_t)(uintptr_t)c, c->m_BatchKey,
                            tnRender::GetMaterialTagListKey(GetMaterial(c)), dispatch);
        }
        tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }

    // Each component gets its own render object, because the world matrix is set per object while
    // the vertices stay in local space.
    static void RenderBatchLocal(MeshWorld* world, tnRender::RenderContext* render_context, tnRender::Material* material,
                                 const tnRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Mesh", "RenderBatchLocal");
        for (const uint32_t* i = begin; i != end; ++i)
        {
            MeshComponent* c = (MeshComponent*)buf[*i].m_UserData;
            const tnGraphics::HVertexDeclaration declaration = GetVertexDeclaration(c);
            BufferResource* buffer_resource = GetBufferResource(c);
            MeshVertexBufferInfo* info = world->m_ResourceToVertexBuffer.Get(buffer_resource->m_NameHash);
            // A mesh without GPU data draws nothing.
            if (!declaration || !info || world->m_RenderObjects.Full())
                continue;
            const uint32_t n = GetElementCount(c);
            const uint32_t s = GetVertSize(c);
            // The first component that sees a newer version uploads the bytes for everyone sharing
            // the buffer. If ten components share it and the version goes from 5 to 6, the first
            // one uploads and the other nine find the versions equal.
            if (info->m_Version != buffer_resource->m_Version)
            {
                info->m_Version = buffer_resource->m_Version;
                void* bytes = 0;
                uint32_t size = 0;
                if (tnBuffer::GetBytes(buffer_resource->m_Buffer, &bytes, &size) == tnBuffer::RESULT_OK)
                    tnGraphics::SetVertexBufferData(info->m_VertexBuffer, size, bytes, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
            }
            world->m_VertexBufferBytes += n * s;

            // The size stays within the capacity because a full array was ruled out above. The
            // array is not grown here: the addresses of its elements are passed to AddToRender,
            // and a reallocation would move them.
            world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
            tnRender::RenderObject& ro = world->m_RenderObjects.Back();
            // Slots are reused after the dispatch resets the array's size to zero, so Init clears
            // what an earlier draw left in this one.
            ro.Init();
            ro.m_VertexDeclaration = declaration;
            ro.m_VertexBuffer = info->m_VertexBuffer;
            ro.m_Material = material;
            ro.m_PrimitiveType = (tnGraphics::PrimitiveType)c->m_Resource->m_PrimitiveType;
            ro.m_VertexStart = 0;
            ro.m_VertexCount = n;
            ro.m_WorldTransform = c->m_World;
            for (uint32_t t = 0; t < MAX_MESH_TEXTURE_COUNT; ++t)
                ro.m_Textures[t] = GetTexture(c, t);
            if (c->m_Constants)
                EnableRenderObjectConstants(&ro, c->m_Constants);
            tnRender::AddToRender(render_context, &ro);
        }
    }

    // Directions under the world transform: the inverse transpose of its
    // upper 3x3, whose columns are the cofactor columns over the determinant.
    static Matrix4 NormalMatrix(const Matrix4& world)
    {
        // For a scale of 2 along x the cross products are (1,0,0), (0,2,0) and (0,0,2) and the
        // determinant is 2, which gives a diagonal of 0.5, 1, 1. Dividing by the determinant also
        // keeps the sign right for mirrored transforms. A determinant of zero yields zero columns
        // instead of a division by zero.
        const Vector3 a0 = world[0].getXYZ(), a1 = world[1].getXYZ(), a2 = world[2].getXYZ();
        const Vector3 c0 = Cross(a1, a2), c1 = Cross(a2, a0), c2 = Cross(a0, a1);
        const float det = Dot(a0, c0);
        const float inv = det != 0.0f ? 1.0f / det : 0.0f;
        return Matrix4(Vector4(c0 * inv, 0.0f), Vector4(c1 * inv, 0.0f), Vector4(c2 * inv, 0.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    }

    // Works in two passes: the first sums the sizes so the scratch array can be grown once, the
    // second copies and transforms each component's vertices one after another. The early returns
    // come before a vertex buffer is taken, so they leave nothing to give back.
    static void RenderBatchWorld(MeshWorld* world, tnRender::RenderContext* render_context, tnRender::Material* material,
                                 const tnRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Mesh", "RenderBatchWorld");
        const MeshComponent* first = (const MeshComponent*)buf[*begin].m_UserData;
        const tnGraphics::HVertexDeclaration declaration = GetVertexDeclaration(first);
        const uint32_t s = GetVertSize(first);
        if (!declaration || s == 0 || world->m_RenderObjects.Full())
            return;

        // Equal batch keys mean equal declarations, so every component's
        // elements have the first one's size; each is sized by its own anyway.
        uint64_t needed = 0;
        // The sum is kept in 64 bits so that it cannot wrap before it is compared with the 32-bit
        // limit of the scratch size. Three components of 100 vertices at 24 bytes need 7200 bytes.
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const MeshComponent* c = (const MeshComponent*)buf[*i].m_UserData;
            needed += (uint64_t)GetElementCount(c) * GetVertSize(c);
        }
        if (needed > 0xffffffffULL)
            return;
        if (needed > world->m_WorldVertexDataSize)
        {
            // On failure realloc leaves the old block valid, so the pointer and size are replaced
            // only after success and the next batch can go on using the old array.
            uint8_t* data = (uint8_t*)realloc(world->m_WorldVertexData, (size_t)needed);
            if (!data)
                return;
            world->m_WorldVertexData = data;
            world->m_WorldVertexDataSize = (uint32_t)needed;
        }

        // Each world-space batch takes a vertex buffer of its own, since its render object still
        // refers to it after this function returns. The handle is recorded in m_FrameVertexBuffers
        // and goes back to the free list at the next BEGIN.
        const tnGraphics::HVertexBuffer vertex_buffer = TakeVertexBuffer(world);
        if (world->m_FrameVertexBuffers.Full())
            world->m_FrameVertexBuffers.OffsetCapacity(FRAME_VERTEX_BUFFER_GROWTH);
        world->m_FrameVertexBuffers.Push(vertex_buffer);

        uint8_t* cursor = world->m_WorldVertexData;
        const uint8_t* limit = world->m_WorldVertexData + needed;
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const MeshComponent* c = (const MeshComponent*)buf[*i].m_UserData;
            if (GetElementCount(c) == 0)
                continue;
            const BufferResource* buffer_resource = GetBufferResource(c);
            void* bytes = 0;
            uint32_t size = 0;
            tnBuffer::Result r = tnBuffer::GetBytes(buffer_resource->m_Buffer, &bytes, &size);
            if (r != tnBuffer::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get bytes from buffer when rendering mesh in world space (%d).",
                             (int)r);
                // The cursor does not move for a component that is left out, so the next one fills
                // its place and the vertices stay contiguous.
                continue;
            }
            // A buffer whose layout the component has not caught up with is left out.
            if (size > (size_t)(limit - cursor) || size % s != 0)
                continue;
            // The whole element is copied first so that streams other than position and normal
            // arrive unchanged. The transforms read from the resource's bytes and write to the
            // copy, so the source stays in local space and the matrix does not accumulate from
            // frame to frame.
            memcpy(cursor, bytes, size);
            const MeshResource* resource = c->m_Resource;
            if (resource->m_PositionStreamId)
                CompMeshTransformStream(buffer_resource->m_Buffer, true, c->m_World, resource->m_PositionStreamId,
                                        resource->m_PositionStreamType, bytes, cursor);
            if (resource->m_NormalStreamId)
                CompMeshTransformStream(buffer_resource->m_Buffer, false, NormalMatrix(c->m_World), resource->m_NormalStreamId,
                                        resource->m_NormalStreamType, bytes, cursor);
            cursor += size;
        }
        // The count comes from what was copied, not from needed. If one of three components with
        // 2400 bytes each is left out, written is 4800, which at 24 bytes per vertex draws 200
        // vertices.
        const uint32_t written = (uint32_t)(cursor - world->m_WorldVertexData);
        world->m_VertexBufferBytes += written;

        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();
        ro.m_VertexDeclaration = declaration;
        ro.m_VertexBuffer = vertex_buffer;
        ro.m_Material = material;
        ro.m_PrimitiveType = (tnGraphics::PrimitiveType)first->m_Resource->m_PrimitiveType;
        ro.m_VertexStart = 0;
        ro.m_VertexCount = written / s;
        for (uint32_t t = 0; t < MAX_MESH_TEXTURE_COUNT; ++t)
            ro.m_Textures[t] = GetTexture(first, t);
        // Constants, textures and primitive type are taken from the first component for the whole
        // batch, which relies on the batch key having hashed all of them.
        if (first->m_Constants)
            EnableRenderObjectConstants(&ro, first->m_Constants);
        // The upload has to happen before this function returns, because the next world-space
        // batch overwrites the same scratch array.
        tnGraphics::SetVertexBufferData(vertex_buffer, written, world->m_WorldVertexData, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        tnRender::AddToRender(render_context, &ro);
    }

    // The first component's material decides the path for the whole batch, as the material is part
    // of the batch key.
    static void RenderBatch(MeshWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Mesh", "RenderBatch");
        const MeshComponent* first = (const MeshComponent*)buf[*begin].m_UserData;
        tnRender::Material* material = GetMaterial(first);
        if (tnRender::GetMaterialVertexSpace(material) == tnRender::VERTEX_SPACE_LOCAL)
            RenderBatchLocal(world, render_context, material, buf, begin, end);
        else
            RenderBatchWorld(world, render_context, material, buf, begin, end);
    }

    // Expects BEGIN, then any number of BATCH calls, then END. BEGIN resets the state the batches
    // append to, and END reports the byte count they added up.
    void CompMeshDispatch(const tnRender::RenderListDispatchParams& params)
    {
        MeshWorld* world = (MeshWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
        {
            world->m_VertexBufferBytes = 0;
            world->m_RenderObjects.SetSize(0);
            // These are the buffers that world-space batches took since the previous BEGIN.
            // Returning them here lets the coming batches reuse them instead of creating new ones.
            for (uint32_t i = 0; i < world->m_FrameVertexBuffers.Size(); ++i)
                ReturnVertexBuffer(world, world->m_FrameVertexBuffers[i]);
            world->m_FrameVertexBuffers.SetSize(0);
            break;
        }
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
            TN_PROFILE_COUNTER("MeshVertexBuffer", world->m_VertexBufferBytes);
            break;
        default:
            break;
        }
    }
}
