// Model resources: rig scene, material and textures, and for local vertex
// space the static buffers of the first mesh, expanded to one vertex per index
// on devices without 32-bit indices.
#include "gamesys/resources/res_model.h"

#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"
#include "gamesys/resources/res_rig_scene.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // The count is clamped to the eight slots of the record's texture arrays: 3 named textures
    // give 3, 10 give 8. The preload and the acquire both loop up to it, so the hints cover the
    // same slots that are filled later and neither loop writes or reads past the arrays.
    static uint32_t ModelTextureCount(const tnModelTDF::Model* model)
    {
        return model->m_Textures.m_ArrayCount < MAX_MODEL_TEXTURE_COUNT ? model->m_Textures.m_ArrayCount
                                                                      : (uint32_t)MAX_MODEL_TEXTURE_COUNT;
    }

    // Index i of the mesh's index bytes, of 2 or 4 bytes; the bytes need not be aligned.
    static uint32_t ReadIndex(const tnRigTDF::Mesh* mesh, uint32_t index_size, uint32_t i)
    {
        // The offset is in bytes, since the index array is a byte array: index 3 of 2 bytes each
        // starts at byte 6. The caller keeps i below the array count divided by index_size.
        const uint8_t* p = mesh->m_Indices.m_Data + i * index_size;
        if (index_size == 4)
        {
            // The copy through memcpy keeps the read valid at an odd address, where a cast to a
            // wider pointer would not be.
            uint32_t value;
            memcpy(&value, p, 4);
            return value;
        }
        uint16_t value;
        memcpy(&value, p, 2);
        return value;
    }

    // Every vertex names values inside its arrays and every index a vertex.
    static bool CheckMesh(const tnRigTDF::Mesh* mesh, uint32_t index_size, const char* path)
    {
        const uint32_t vertex_count = mesh->m_Vertices.m_ArrayCount;
        for (uint32_t k = 0; k < vertex_count; ++k)
        {
            const tnRigTDF::MeshVertexIndices& v = mesh->m_Vertices[k];
            // The arrays are counted in floats, so position 2 takes floats 6 to 8 and needs a
            // count of at least 9. The sum is made in 64 bits because a large index would wrap in
            // 32: 1431655765 * 3 + 3 would come out as 2 and pass.
            if ((uint64_t)v.m_Position * 3 + 3 > mesh->m_Positions.m_ArrayCount ||
                (uint64_t)v.m_Texcoord0 * 2 + 2 > mesh->m_Texcoord0.m_ArrayCount ||
                (uint64_t)v.m_Normal * 3 + 3 > mesh->m_Normals.m_ArrayCount)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Vertex %u of the mesh of model '%s' names data outside the mesh.", k, path);
                return false;
            }
        }
        // The array count is in bytes, and the division drops an incomplete index at the end: 7
        // bytes of 2-byte indices are 3 indices.
        const uint32_t index_count = mesh->m_Indices.m_ArrayCount / index_size;
        for (uint32_t i = 0; i < index_count; ++i)
        {
            // Valid indices run from 0 to vertex_count - 1, so a mesh with indices but no vertices
            // fails at its first index.
            if (ReadIndex(mesh, index_size, i) >= vertex_count)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Index %u of the mesh of model '%s' names a vertex outside the mesh.", i, path);
                return false;
            }
        }
        return true;
    }

    // Reads without bounds checks, so CheckMesh must have accepted the mesh and k must be below
    // its vertex count. The initializer follows the field order of ModelLocalVertex: position,
    // texture coordinate, normal.
    static ModelLocalVertex MakeVertex(const tnRigTDF::Mesh* mesh, uint32_t k)
    {
        const tnRigTDF::MeshVertexIndices& v = mesh->m_Vertices[k];
        const float* p = &mesh->m_Positions[v.m_Position * 3];
        const float* t = &mesh->m_Texcoord0[v.m_Texcoord0 * 2];
        const float* n = &mesh->m_Normals[v.m_Normal * 3];
        ModelLocalVertex vertex = {p[0], p[1], p[2], t[0], t[1], n[0], n[1], n[2]};
        return vertex;
    }

    Result BuildModelLocalVertices(const tnRigTDF::Mesh* mesh, bool expand, tnArray<ModelLocalVertex>& vertices, const char* path)
    {
        // Any format other than the 32-bit one is read as 2-byte indices.
        const uint32_t index_size = mesh->m_IndicesFormat == tnRigTDF::INDEXBUFFER_FORMAT_32 ? 4 : 2;
        if (!CheckMesh(mesh, index_size, path))
            return RESULT_FORMAT_ERROR;
        const uint32_t index_count = mesh->m_Indices.m_ArrayCount / index_size;
        // A quad of 4 vertices and 6 indices gives 6 vertices when expanded and 4 when not.
        const uint32_t count = expand ? index_count : mesh->m_Vertices.m_ArrayCount;
        vertices.SetCapacity(count);
        // What the caller's array held is dropped, so the result replaces it and is not appended.
        vertices.SetSize(0);
        // Without expand the vertices keep their places, so the mesh's own indices still fit them.
        // With expand vertex i is the one index i names, which makes drawing them in order equal
        // to drawing through the indices.
        for (uint32_t i = 0; i < count; ++i)
            vertices.Push(MakeVertex(mesh, expand ? ReadIndex(mesh, index_size, i) : i));
        return RESULT_OK;
    }

    Result BuildModelLocalBuffers(tnGraphics::HContext context, ModelResource* resource, const tnRigTDF::Mesh* mesh, const char* path)
    {
        const bool wide = mesh->m_IndicesFormat == tnRigTDF::INDEXBUFFER_FORMAT_32;
        const uint32_t index_size = wide ? 4 : 2;
        const uint32_t index_count = mesh->m_Indices.m_ArrayCount / index_size;
        // The device is asked only for 32-bit meshes; a mesh with 16-bit indices keeps them and is
        // never expanded.
        const bool expand = wide && !tnGraphics::IsIndexBufferFormatSupported(context, tnGraphics::INDEXBUFFER_FORMAT_32);
        tnArray<ModelLocalVertex> vertices;
        // The vertices are checked and built before either buffer is made, so a bad mesh returns
        // with the record's buffer handles untouched.
        Result r = BuildModelLocalVertices(mesh, expand, vertices, path);
        if (r != RESULT_OK)
            return r;
        // An expanded mesh sets neither the index buffer nor its type; the handle stays null from
        // the zeroed record, which marks the model as drawn without indices.
        if (!expand)
        {
            resource->m_IndexBuffer = tnGraphics::NewIndexBuffer(context, index_count * index_size, mesh->m_Indices.m_Data,
                                                                 tnGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
            resource->m_IndexType = wide ? tnGraphics::TYPE_UNSIGNED_INT : tnGraphics::TYPE_UNSIGNED_SHORT;
        }
        // The index count serves both cases, because expansion makes exactly one vertex per index.
        resource->m_ElementCount = index_count;
        resource->m_VertexBuffer = tnGraphics::NewVertexBuffer(context, vertices.Size() * (uint32_t)sizeof(ModelLocalVertex),
                                                               vertices.Begin(), tnGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
        return RESULT_OK;
    }

    Result AcquireModelResources(tnGraphics::HContext context, HFactory factory, ModelResource* resource, const char* path)
    {
        const tnModelTDF::Model* model = resource->m_Model;
        // Each resource goes straight into the record, so after an early return
        // ReleaseModelResources finds what was acquired before it.
        Result r = Get(factory, model->m_RigScene, "rigscenec", (void**)&resource->m_RigScene);
        if (r != RESULT_OK)
            return r;
        r = Get(factory, model->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;

        // Every named texture is tried; the first failure is answered.
        Result texture_result = RESULT_OK;
        for (uint32_t i = 0; i < ModelTextureCount(model); ++i)
        {
            const char* texture = model->m_Textures[i];
            // A skipped name leaves its slot empty and does not move the later ones: with only the
            // first and third texture named, slots 0 and 2 are filled.
            if (!texture || !texture[0])
                continue;
            r = Get(factory, texture, "texturec", (void**)&resource->m_Textures[i]);
            if (r != RESULT_OK)
            {
                // Later failures do not replace the first result, and textures acquired after it
                // stay in the record to be released with the rest.
                if (texture_result == RESULT_OK)
                    texture_result = r;
                continue;
            }
            GetPathHash(factory, resource->m_Textures[i], &resource->m_TexturePaths[i]);
        }
        if (texture_result != RESULT_OK)
            return texture_result;

        // For other vertex spaces the model is complete here and gets no static buffers.
        if (tnRender::GetMaterialVertexSpace(resource->m_Material) != tnRender::VERTEX_SPACE_LOCAL)
            return RESULT_OK;
        const RigSceneResource* rig_scene = resource->m_RigScene;
        if (rig_scene->m_SkeletonRes || rig_scene->m_AnimationSetRes)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Failed to create Model component. Material vertex space option VERTEX_SPACE_LOCAL does not support skinning.");
            return RESULT_NOT_SUPPORTED;
        }
        const tnRigTDF::MeshSet* mesh_set = rig_scene->m_MeshSetRes->m_MeshSet;
        // Only the first attachment is built. A mesh set without entries or attachments is no
        // error: the model loads with both buffers null.
        if (mesh_set->m_MeshEntries.m_ArrayCount > 0 && mesh_set->m_MeshAttachments.m_ArrayCount > 0)
            return BuildModelLocalBuffers(context, resource, &mesh_set->m_MeshAttachments[0], path);
        return RESULT_OK;
    }

    // Works on a partly filled record, since a failed acquire ends here too. The fields are
    // zeroed, but the record itself stays for the caller to delete or refill.
    void ReleaseModelResources(HFactory factory, ModelResource* resource)
    {
        if (resource->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(resource->m_VertexBuffer);
        if (resource->m_IndexBuffer)
            tnGraphics::DeleteIndexBuffer(resource->m_IndexBuffer);
        resource->m_VertexBuffer = 0;
        resource->m_IndexBuffer = 0;
        FreeMessage(resource->m_Model);
        resource->m_Model = 0;
        if (resource->m_RigScene)
            Release(factory, resource->m_RigScene);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        resource->m_RigScene = 0;
        resource->m_Material = 0;
        // The loop covers all slots and not ModelTextureCount, because the message that holds the
        // count is already freed and slots may be empty between filled ones.
        for (uint32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
        {
            if (resource->m_Textures[i])
                Release(factory, resource->m_Textures[i]);
            resource->m_Textures[i] = 0;
            resource->m_TexturePaths[i] = 0;
        }
    }

    Result ResModelPreload(const PreloadCallbackParams* params)
    {
        tnModelTDF::Model* model = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &model, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, model->m_Material);
        for (uint32_t i = 0; i < ModelTextureCount(model); ++i)
            HintPreload(params->m_HintInfo, model->m_Textures[i]);
        HintPreload(params->m_HintInfo, model->m_RigScene);
        *params->m_PreloadData = model;
        // The decoded message is not freed here: the create takes it from the preload data, and
        // the record owns it from then on.
        return RESULT_OK;
    }

    // A create without a decoded message fails.
    struct ModelRecordType : RecordTypeDefaults<ModelResource, tnModelTDF::Model>
    {
        // Replaces the default format error, so a recreate answers undecodable bytes with the same
        // result as the preload.
        static constexpr Result DECODE_FAILURE = RESULT_TDF_ERROR;

        static Result Acquire(const RecordBuild& build, tnModelTDF::Model* model, ModelResource* resource)
        {
            // The message is stored before anything can fail, so ReleaseMembers frees it after a
            // failed acquire as well.
            resource->m_Model = model;
            return model ? AcquireModelResources((tnGraphics::HContext)build.m_Context, build.m_Factory, resource, build.m_Path)
                         : RESULT_TDF_ERROR;
        }

        static void ReleaseMembers(HFactory factory, ModelResource* resource) { ReleaseModelResources(factory, resource); }
    };

    // Zeroes each new record before acquiring into it, which the null checks in
    // ReleaseModelResources rely on.
    typedef ResourceRecord<ModelRecordType> ModelRecord;

    Result ResModelCreate(const CreateCallbackParams* params)
    {
        return ModelRecord::Create(params);
    }

    Result ResModelDestroy(const DestroyCallbackParams* params)
    {
        return ModelRecord::Destroy(params);
    }

    // The new record acquires its resources before the old one releases its own, so those named by
    // both are not let go in between. The result is then copied into the existing ModelResource,
    // whose address does not change.
    Result ResModelRecreate(const RecreateCallbackParams* params)
    {
        return ModelRecord::Recreate(params);
    }
}
