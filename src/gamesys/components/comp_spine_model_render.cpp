// Spine model drawing: batch keys, world matrices and render-list entries,
// and the dispatch that skins each run of equal batch keys into the world's
// vertex array and one render object.
#include "gamesys/components/comp_rig.h"
#include "gamesys/components/comp_spine_model.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    static const TextureSetResource* GetTextureSet(const SpineModelComponent* c)
    {
        return c->m_Resource->m_RigScene->m_TextureSet;
    }

    // Models that share a key may be drawn by one render object, which RenderBatch fills from the
    // first model of the run. Whatever changes that object's state must therefore go into the
    // hash, or models that differ would be drawn alike.
    uint32_t CompSpineModelBatchKey(const SpineModelComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(c);
        const TextureSetResource* texture_set = GetTextureSet(c);
        const int32_t blend_mode = c->m_Resource->m_Model->m_BlendMode;
        // The pointer itself is hashed, not what it points to, so the key holds for this process
        // only and goes stale when the material in use changes.
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        tnHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        tnHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        return tnHashFinal32(&state);
    }

    static void RenderBatch(SpineModelWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("SpineModel", "RenderBatch");
        const SpineModelComponent* first = (const SpineModelComponent*)buf[*begin].m_UserData;
        tnArray<SpineModelVertex>& vertices = world->m_VertexData;
        uint32_t count = 0;
        // Counting first lets the array grow once, before the write pointer is taken. Growing it
        // between models could move the storage and leave that pointer dangling.
        for (const uint32_t* i = begin; i != end; ++i)
            count += tnRig::GetVertexCount(((const SpineModelComponent*)buf[*i].m_UserData)->m_RigInstance);
        // With 900 vertices held, room for 1000 and 250 to add, 100 places remain and the capacity
        // is raised by 150.
        if (vertices.Remaining() < count)
            vertices.OffsetCapacity((int32_t)(count - vertices.Remaining()));

        // Batches share one vertex buffer, so each records where its own part begins: after a
        // first batch of 300 vertices the next one starts at 300.
        const uint32_t start = vertices.Size();
        const Matrix4 normal_matrix = Matrix4::identity();
        const Vector4 color(1.0f, 1.0f, 1.0f, 1.0f);
        void* write = vertices.End();
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const SpineModelComponent* c = (const SpineModelComponent*)buf[*i].m_UserData;
            write = tnRig::GenerateVertexData(world->m_RigContext, c->m_RigInstance, c->m_World, normal_matrix, color,
                                              tnRig::RIG_VERTEX_FORMAT_SPINE, write);
        }
        // The generator wrote past the array's old end, so the size is set afterwards from where
        // writing stopped; the next batch then appends behind it.
        vertices.SetSize((uint32_t)((SpineModelVertex*)write - vertices.Begin()));

        // Unlike the vertices, this array is not grown here and must already have room for one
        // more object. A pointer to the new element goes to AddRunToRender below.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();
        ro.m_VertexDeclaration = world->m_VertexDeclaration;
        ro.m_VertexBuffer = world->m_VertexBuffer;
        ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
        ro.m_VertexStart = start;
        ro.m_VertexCount = vertices.Size() - start;
        // A rig scene may name no texture set: the batch then draws untextured.
        const TextureSetResource* texture_set = GetTextureSet(first);
        ro.m_Textures[0] = texture_set ? texture_set->m_Texture : 0;
        ro.m_Material = GetMaterial(first);
        // Additive alpha is no mode of its own here: it blends as additive after the error.
        const int32_t blend_mode = first->m_Resource->m_Model->m_BlendMode;
        if (blend_mode == tnGameSystemTDF::BLEND_MODE_ADD_ALPHA)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown blend mode: %d\n", (int)blend_mode);
        AddRunToRender(render_context, &ro, first->m_Constants, blend_mode);
    }

    // The render list calls this with BEGIN, then BATCH for each run, then END. The batches
    // collect vertices in memory and END uploads them in one go, which is why the render objects
    // name the buffer before it is filled.
    void CompSpineModelRenderDispatch(const tnRender::RenderListDispatchParams& params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            world->m_RenderObjects.SetSize(0);
            world->m_VertexData.SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            const uint32_t bytes = world->m_VertexData.Size() * (uint32_t)sizeof(SpineModelVertex);
            if (bytes)
            {
                tnGraphics::SetVertexBufferData(world->m_VertexBuffer, bytes, world->m_VertexData.Begin(), tnGraphics::BUFFER_USAGE_DYNAMIC_DRAW);
                TN_PROFILE_COUNTER("SpineVertexBuffer", bytes);
            }
            break;
        }
        default:
            TN_ASSERT(params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH);
        }
    }

    UpdateResult CompSpineModelRender(const ComponentsRenderParams* params)
    {
        SpineModelWorld* world = (SpineModelWorld*)params->m_World;
        if (!world)
            return UPDATE_RESULT_OK;
        tnArray<SpineModelComponent*>& components = world->m_Components.GetRawObjects();
        // What the last frame drew is gone; a frame without entries makes no dispatch to empty it.
        world->m_RenderObjects.SetSize(0);
        const uint32_t n = components.Size();
        if (n == 0)
            return UPDATE_RESULT_OK;
        {
            TN_PROFILE("SpineModel", "UpdateTransforms");
            // Must precede the loop below: the entries take their position from m_World, and
            // RenderBatch later skins with the same matrix.
            UpdateRigWorldMatrices(components);
        }

        tnRender::RenderContext* render_context = world->m_Context->m_RenderContext;
        // Room is taken for the full count. Disabled or unready models write nothing, so the write
        // pointer may stop short of the end, and the submit passes just the filled part.
        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, n);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, CompSpineModelRenderDispatch, world);
        tnRender::RenderListEntry* write = entries;
        for (uint32_t i = 0; i < n; ++i)
        {
            const SpineModelComponent* c = components[i];
            if (!c->m_Enabled || !c->m_ReadyToRender)
                continue;
            // The entry carries the component's address, so the component has to stay where it is
            // until the dispatch has run. The batch key is the stored one and is not worked out
            // again here.
            WriteWorldEntry(write++, Point3(c->m_World.getTranslation()), (uint64_t)(uintptr_t)c, c->m_BatchKey,
                            tnRender::GetMaterialTagListKey(GetMaterial(c)), dispatch);
        }
        tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }
}
