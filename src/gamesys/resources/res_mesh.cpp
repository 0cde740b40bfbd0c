// Mesh resources: material, buffer and textures, the vertex declaration and
// vertex buffer made from the buffer, rebuilt when the buffer's content changes.
#include "gamesys/resources/res_mesh.h"

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // The graphics context of the latest mesh create; the engine has one.
    static tnGraphics::HContext g_GraphicsContext = 0;

    // Maps a buffer value type to a vertex attribute type. The 64-bit integer types have no case
    // and give false, with out_type untouched; BuildVertexDeclaration then refuses the whole
    // buffer.
    static bool GetGraphicsType(uint32_t value_type, tnGraphics::Type* out_type)
    {
        switch (value_type)
        {
            case tnBuffer::VALUE_TYPE_UINT8:   *out_type = tnGraphics::TYPE_UNSIGNED_BYTE; return true;
            case tnBuffer::VALUE_TYPE_UINT16:  *out_type = tnGraphics::TYPE_UNSIGNED_SHORT; return true;
            case tnBuffer::VALUE_TYPE_UINT32:  *out_type = tnGraphics::TYPE_UNSIGNED_INT; return true;
            case tnBuffer::VALUE_TYPE_INT8:    *out_type = tnGraphics::TYPE_BYTE; return true;
            case tnBuffer::VALUE_TYPE_INT16:   *out_type = tnGraphics::TYPE_SHORT; return true;
            case tnBuffer::VALUE_TYPE_INT32:   *out_type = tnGraphics::TYPE_INT; return true;
            case tnBuffer::VALUE_TYPE_FLOAT32: *out_type = tnGraphics::TYPE_FLOAT; return true;
            default:                           return false;
        }
    }

    // Values other than the two triangle kinds, including ones outside the enum, are drawn as
    // lines, so this cannot fail.
    static tnGraphics::PrimitiveType GetPrimitiveType(int32_t primitive_type)
    {
        switch (primitive_type)
        {
            case tnGameSystemTDF::PRIMITIVE_TRIANGLES:      return tnGraphics::PRIMITIVE_TRIANGLES;
            case tnGameSystemTDF::PRIMITIVE_TRIANGLE_STRIP: return tnGraphics::PRIMITIVE_TRIANGLE_STRIP;
            default:                                                   return tnGraphics::PRIMITIVE_LINES;
        }
    }

    // A null or empty name gives 0, which stands for "no stream named". FindStreamTypes skips such
    // streams, so an unnamed stream does not match a mesh that names no position or normal stream.
    static tnHash64 StreamId(const char* name)
    {
        return name && name[0] ? tnHashString64(name) : 0;
    }

    // Works in two passes: elements are described from the buffer's message, then offsets are
    // taken from the buffer itself. The stream order must therefore be the same in both. The out
    // parameters are written only on success, and the caller then owns the declaration.
    bool BuildVertexDeclaration(BufferResource* buffer_resource, tnGraphics::HVertexDeclaration* out_declaration,
                                uint32_t* out_element_count, uint32_t* out_stride)
    {
        const tnGameSystemTDF::BufferDesc* desc = buffer_resource->m_BufferDesc;
        const uint32_t stream_count = desc->m_Streams.m_ArrayCount;
        // Checked before the fixed array is filled; a ninth stream would be written past its end.
        if (stream_count > MAX_MESH_STREAM_COUNT)
            return false;
        tnGraphics::VertexElement elements[MAX_MESH_STREAM_COUNT];
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const tnGameSystemTDF::StreamDesc& stream = desc->m_Streams[i];
            tnGraphics::VertexElement& e = elements[i];
            e.m_Name = stream.m_Name; // the buffer's message outlives the declaration
            e.m_Stream = i;
            // Components per element, not bytes: a position of three floats has size 3 and type
            // TYPE_FLOAT.
            e.m_Size = stream.m_ValueCount;
            e.m_Normalize = false;
            if (!GetGraphicsType((uint32_t)stream.m_ValueType, &e.m_Type))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Value type for stream %s is not supported.", stream.m_Name);
                return false;
            }
        }

        // The stride comes from the buffer instead of being summed from the streams, so any
        // padding in its layout is included. A size of 0 cannot describe a vertex and is refused
        // before anything is created.
        const uint32_t stride = tnBuffer::GetStructSize(buffer_resource->m_Buffer);
        if (stride == 0)
            return false;
        tnGraphics::HVertexDeclaration declaration = tnGraphics::NewVertexDeclaration(g_GraphicsContext, elements, stream_count, stride);
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            uint32_t offset = 0;
            if (tnBuffer::GetStreamOffset(buffer_resource->m_Buffer, i, &offset) != tnBuffer::RESULT_OK ||
                !tnGraphics::SetStreamOffset(declaration, i, offset))
            {
                // The declaration already exists at this point and the caller is not given it, so
                // it has to be deleted here.
                tnGraphics::DeleteVertexDeclaration(declaration);
                return false;
            }
        }
        *out_declaration = declaration;
        *out_element_count = buffer_resource->m_ElementCount;
        *out_stride = stride;
        return true;
    }

    // Safe to repeat: handles that are 0 are skipped, and both are zeroed afterwards, so a second
    // call does nothing. The counts in the record are left alone.
    static void DeleteMeshGpuData(MeshResource* resource)
    {
        if (resource->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(resource->m_VertexBuffer);
        if (resource->m_VertexDeclaration)
            tnGraphics::DeleteVertexDeclaration(resource->m_VertexDeclaration);
        resource->m_VertexBuffer = 0;
        resource->m_VertexDeclaration = 0;
    }

    // The value types of the position and normal streams in the buffer's message.
    static void FindStreamTypes(MeshResource* resource)
    {
        // Needs the stream ids to be set already, which is why AcquireMeshResources calls it last.
        // If two streams share a name, the later one decides the type.
        const tnGameSystemTDF::BufferDesc* desc = resource->m_BufferResource->m_BufferDesc;
        for (uint32_t i = 0; i < desc->m_Streams.m_ArrayCount; ++i)
        {
            const tnGameSystemTDF::StreamDesc& stream = desc->m_Streams[i];
            const tnHash64 id = StreamId(stream.m_Name);
            if (id == 0)
                continue;
            // Two separate tests, not an else, because a mesh may name the same stream for
            // position and normal.
            if (id == resource->m_PositionStreamId)
                resource->m_PositionStreamType = (uint32_t)stream.m_ValueType;
            if (id == resource->m_NormalStreamId)
                resource->m_NormalStreamType = (uint32_t)stream.m_ValueType;
        }
    }

    // Serves both the first build and the rebuild after a buffer reload. The old data goes first,
    // so a failed build does not leave the mesh drawing from outdated vertices.
    bool BuildMeshGpuData(MeshResource* resource)
    {
        if (!resource || !resource->m_BufferResource)
            return false;
        DeleteMeshGpuData(resource);
        // Counts of a declaration that no longer exists would size uploads.
        resource->m_ElementCount = 0;
        resource->m_VertSize = 0;
        // Taken from the mesh's own message, so it is set even when the buffer turns out to be
        // unusable.
        resource->m_PrimitiveType = GetPrimitiveType(resource->m_MeshDesc->m_PrimitiveType);

        BufferResource* buffer_resource = resource->m_BufferResource;
        uint32_t element_count = 0, stride = 0;
        if (!BuildVertexDeclaration(buffer_resource, &resource->m_VertexDeclaration, &element_count, &stride))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not create vertex declaration from buffer resource.");
            return false;
        }
        // Set only once the declaration exists, so the counts describe the same layout. For 100
        // elements of 32 bytes they are 100 and 32.
        resource->m_ElementCount = element_count;
        resource->m_VertSize = stride;

        // The buffer's memory is uploaded as it stands, which fits because the declaration took
        // its stride and offsets from the same buffer.
        void* bytes = 0;
        uint32_t size = 0;
        if (tnBuffer::GetBytes(buffer_resource->m_Buffer, &bytes, &size) != tnBuffer::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get bytes from buffer.");
            return false;
        }
        resource->m_VertexBuffer = tnGraphics::NewVertexBuffer(g_GraphicsContext, size, bytes, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        return true;
    }

    // Material, buffer resource and textures the record holds.
    static void ReleaseAcquired(HFactory factory, MeshResource* resource)
    {
        // Null checks let this run on a partly filled record, such as one where some textures
        // failed. Zeroing each pointer keeps a later call from releasing the same reference twice.
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        if (resource->m_BufferResource)
            Release(factory, resource->m_BufferResource);
        resource->m_Material = 0;
        resource->m_BufferResource = 0;
        // Goes through all eight slots and not the message's texture count, since
        // ReleaseMeshResources has already freed the message.
        for (uint32_t i = 0; i < MAX_MESH_TEXTURE_COUNT; ++i)
        {
            if (resource->m_Textures[i])
                Release(factory, resource->m_Textures[i]);
            resource->m_Textures[i] = 0;
            resource->m_TexturePaths[i] = 0;
        }
    }

    // Expects a record with its message set and the other fields zeroed, as create and recreate
    // prepare it. The GPU data is built only after every Get has succeeded, so a failed call
    // leaves none behind.
    Result AcquireMeshResources(HFactory factory, MeshResource* resource)
    {
        const tnGameSystemTDF::MeshDesc* desc = resource->m_MeshDesc;
        Result r = Get(factory, desc->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
        {
            // Cleared on failure so that the caller's ReleaseMeshResources finds nothing to
            // release.
            resource->m_Material = 0;
            return r;
        }
        r = Get(factory, desc->m_Vertices, "bufferc", (void**)&resource->m_BufferResource);
        if (r != RESULT_OK)
        {
            resource->m_BufferResource = 0;
            Release(factory, resource->m_Material);
            resource->m_Material = 0;
            return r;
        }

        // Every named texture is tried; the first failure is answered.
        Result texture_result = RESULT_OK;
        // Further names are ignored without an error: with ten textures in the message, the first
        // eight are used.
        const uint32_t texture_count = desc->m_Textures.m_ArrayCount < MAX_MESH_TEXTURE_COUNT ? desc->m_Textures.m_ArrayCount
                                                                                             : (uint32_t)MAX_MESH_TEXTURE_COUNT;
        for (uint32_t i = 0; i < texture_count; ++i)
        {
            const char* path = desc->m_Textures[i];
            // An empty name keeps its slot null and does not shift the others, so the texture
            // named at index 2 stays in slot 2.
            if (!path || !path[0])
                continue;
            r = Get(factory, path, "texturec", (void**)&resource->m_Textures[i]);
            if (r != RESULT_OK)
            {
                resource->m_Textures[i] = 0;
                // If slots 1 and 3 fail with different results, the result of slot 1 is returned.
                if (texture_result == RESULT_OK)
                    texture_result = r;
                continue;
            }
            // The path hash is kept beside the texture, at the same index, and is cleared with it
            // in ReleaseAcquired.
            GetPathHash(factory, resource->m_Textures[i], &resource->m_TexturePaths[i]);
        }
        if (texture_result != RESULT_OK)
        {
            // The message stays: the caller frees it with the record.
            ReleaseAcquired(factory, resource);
            return texture_result;
        }

        // The result is not checked, so a mesh whose GPU data cannot be built still loads;
        // BuildMeshGpuData logs the reason. A later change of the buffer gives it another try
        // through MeshReloadListener.
        if (resource->m_BufferResource->m_Buffer)
            BuildMeshGpuData(resource);

        resource->m_PositionStreamId = StreamId(desc->m_PositionStream);
        resource->m_NormalStreamId = StreamId(desc->m_NormalStream);
        FindStreamTypes(resource);
        return RESULT_OK;
    }

    // The message pointer is cleared after the free, so the record does not keep a dangling
    // pointer. Callers handle the GPU data separately with DeleteMeshGpuData.
    void ReleaseMeshResources(HFactory factory, MeshResource* resource)
    {
        FreeMessage(resource->m_MeshDesc);
        resource->m_MeshDesc = 0;
        ReleaseAcquired(factory, resource);
    }

    // Does not look at which resource was reloaded; the version comparison decides. With data
    // built from version 4, a reload of something unrelated still finds 4 and returns, while a
    // buffer now at 5 causes a rebuild.
    void MeshReloadListener(const ReloadedCallbackParams* params)
    {
        MeshResource* resource = (MeshResource*)params->m_UserData;
        BufferResource* buffer_resource = resource->m_BufferResource;
        if (buffer_resource->m_Version == resource->m_BufferVersion)
            return;
        if (!BuildMeshGpuData(resource))
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Reloading the mesh failed, there might be rendering errors.");
        // The reloaded buffer may declare its streams with other value types, so these are looked
        // up again.
        FindStreamTypes(resource);
        // Recorded after a failed build too, so the same broken content is not rebuilt and logged
        // again at every later reload.
        resource->m_BufferVersion = buffer_resource->m_Version;
    }

    // The decoded message becomes the preload data, which ResMeshCreate puts into its record and
    // thereby owns. The texture hints stop at the same limit as AcquireMeshResources, so no
    // texture is hinted that create would not get.
    Result ResMeshPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::MeshDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, desc->m_Material);
        HintPreload(params->m_HintInfo, desc->m_Vertices);
        const uint32_t texture_count = desc->m_Textures.m_ArrayCount < MAX_MESH_TEXTURE_COUNT ? desc->m_Textures.m_ArrayCount
                                                                                             : (uint32_t)MAX_MESH_TEXTURE_COUNT;
        for (uint32_t i = 0; i < texture_count; ++i)
            HintPreload(params->m_HintInfo, desc->m_Textures[i]);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    Result ResMeshCreate(const CreateCallbackParams* params)
    {
        // Has to be set before AcquireMeshResources, which creates the vertex declaration and
        // buffer on this context.
        g_GraphicsContext = (tnGraphics::HContext)params->m_Context;
        MeshResource* resource = new MeshResource();
        resource->m_MeshDesc = (tnGameSystemTDF::MeshDesc*)params->m_PreloadData;
        Result r = AcquireMeshResources(params->m_Factory, resource);
        if (r != RESULT_OK)
        {
            // The textures and other resources are already released at this point; this call frees
            // the message, which the record has owned since the assignment above.
            ReleaseMeshResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        resource->m_BufferVersion = resource->m_BufferResource->m_Version;
        params->m_Resource->m_Resource = resource;
        // Registered last, when the buffer resource and version are set, because the listener
        // reads both without checks.
        AddReloadListener(params->m_Factory, MeshReloadListener, resource);
        return RESULT_OK;
    }

    Result ResMeshDestroy(const DestroyCallbackParams* params)
    {
        MeshResource* resource = (MeshResource*)params->m_Resource->m_Resource;
        // The listener's user data is this record, so it is removed before the record's pointers
        // are cleared and the memory is freed.
        RemoveReloadListener(params->m_Factory, MeshReloadListener, resource);
        ReleaseMeshResources(params->m_Factory, resource);
        DeleteMeshGpuData(resource);
        delete resource;
        return RESULT_OK;
    }

    // Keeps the record's address, which the listener registered in create uses as its user data,
    // so no new registration is needed.
    Result ResMeshRecreate(const RecreateCallbackParams* params)
    {
        // Value-initialised, so the handles and pointers start at 0 and the clean-up on failure
        // touches only what was acquired.
        MeshResource next = MeshResource();
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &next.m_MeshDesc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        // Built aside: on failure the mesh keeps what it had.
        r = AcquireMeshResources(params->m_Factory, &next);
        if (r != RESULT_OK)
        {
            ReleaseMeshResources(params->m_Factory, &next);
            DeleteMeshGpuData(&next);
            return r;
        }
        MeshResource* resource = (MeshResource*)params->m_Resource->m_Resource;
        // The old references are dropped only after the new ones are held, so a material, buffer
        // or texture used by both messages keeps at least one reference throughout.
        ReleaseMeshResources(params->m_Factory, resource);
        DeleteMeshGpuData(resource);
        // The version is taken from the buffer just used for the build. The assignment that
        // follows moves ownership of everything to the lasting record, so nothing in the local one
        // may be released after it.
        next.m_BufferVersion = next.m_BufferResource->m_Version;
        *resource = next;
        return RESULT_OK;
    }
}
