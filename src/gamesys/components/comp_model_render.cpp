// Model drawing: batch keys, world matrices, render-list entries spread over
// the sixteen world-space vertex buffers by minor order, and the dispatch
// that skins world-space batches into one object each and draws local-space
// models from their resource's buffers.
#include "gamesys/components/comp_model.h"
#include "gamesys/components/comp_rig.h"
#include "gamesys/gamesys_private.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Models with equal keys may be merged into one draw, so whatever SetMaterialAndTextures takes
    // from the first component has to be hashed here. World matrices are left out: they are
    // applied per model. The material enters by its address, so a key means something only within
    // one run.
    uint32_t CompModelBatchKey(const ModelComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(c);
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        // Empty slots are hashed too, so the same texture in slot 0 and in slot 1 gives different
        // input to the hash.
        for (uint32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
        {
            const tnGraphics::HTexture texture = GetTexture(c, i);
            tnHashUpdateBuffer32(&state, &texture, sizeof(texture));
        }
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        return tnHashFinal32(&state);
    }

    // What every model's object takes from the batch's first component.
    static void SetMaterialAndTextures(tnRender::RenderObject* ro, const ModelComponent* c)
    {
        // A world-space batch passes its first component and relies on the equal batch keys; a
        // local-space draw passes the model itself.
        ro->m_Material = GetMaterial(c);
        for (uint32_t i = 0; i < MAX_MODEL_TEXTURE_COUNT; ++i)
            ro->m_Textures[i] = GetTexture(c, i);
        if (c->m_Constants)
            EnableRenderObjectConstants(ro, c->m_Constants);
    }

    static tnRender::RenderObject* NewRenderObject(ModelWorld* world)
    {
        // This stays within the capacity reserved with the world, so objects returned earlier keep
        // their addresses. Init is needed because a reused slot may still hold what a former
        // dispatch put there.
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject* ro = &world->m_RenderObjects.Back();
        ro->Init();
        ro->m_VertexDeclaration = world->m_VertexDeclaration;
        ro->m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
        return ro;
    }

    static void RenderBatchWorld(ModelWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                                 const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Model", "RenderBatchWorld");
        // The first entry's minor order picks the buffer for the whole batch, so a batch must not
        // mix minor orders.
        const uint32_t b = buf[*begin].m_MinorOrder;
        const ModelComponent* first = (const ModelComponent*)buf[*begin].m_UserData;
        // Counting first lets the array grow once, before writing; growth inside the writing loop
        // would leave the write pointer dangling.
        uint32_t count = 0;
        for (const uint32_t* i = begin; i != end; ++i)
            count += tnRig::GetVertexCount(((const ModelComponent*)buf[*i].m_UserData)->m_RigInstance);
        if (count == 0)
            return;
        tnArray<ModelVertex>& vertices = world->m_VertexData[b];
        // Earlier batches of this dispatch may already be in the array, so this one is appended.
        // With 300 vertices held, room for 400 and 250 to add, the capacity becomes 550, the start
        // 300 and the count 250.
        if (vertices.Remaining() < count)
            vertices.SetCapacity(vertices.Size() + count);

        const uint32_t start = vertices.Size();
        const Vector4 color(1.0f, 1.0f, 1.0f, 1.0f);
        void* write = vertices.End();
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const ModelComponent* c = (const ModelComponent*)buf[*i].m_UserData;
            // Normals take the inverse transpose so that they stay perpendicular under uneven
            // scale: a scale of 2 along x multiplies a normal's x by 0.5. The translation is zero
            // because normals are directions.
            const Matrix4 normal_matrix(Transpose(Inverse(c->m_World).getUpper3x3()), Vector3(0.0f));
            // The returned pointer is where the next model's vertices begin.
            write = tnRig::GenerateVertexData(world->m_RigContext, c->m_RigInstance, c->m_World, normal_matrix, color,
                                              tnRig::RIG_VERTEX_FORMAT_MODEL, write);
        }
        // The vertices were written past the array's size but within its capacity, so the size is
        // set afterwards from how far the pointer moved.
        vertices.SetSize((uint32_t)((ModelVertex*)write - vertices.Begin()));

        tnRender::RenderObject* ro = NewRenderObject(world);
        // Only the buffer and the range are recorded now; the data follows at the end of the
        // dispatch. No world transform is set, since the vertices are already in world space.
        ro->m_VertexBuffer = world->m_VertexBuffers[b];
        ro->m_VertexStart = start;
        ro->m_VertexCount = vertices.Size() - start;
        SetMaterialAndTextures(ro, first);
        tnRender::AddToRender(render_context, ro);
    }

    static void RenderBatchLocal(ModelWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                                 const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Model", "RenderBatchLocal");
        for (const uint32_t* i = begin; i != end; ++i)
        {
            const ModelComponent* c = (const ModelComponent*)buf[*i].m_UserData;
            const ModelResource* resource = c->m_Resource;
            // A mesh set without a mesh leaves the resource without buffers, as
            // has a world-space model that an override batched in here.
            if (!resource->m_VertexBuffer)
                continue;
            tnRender::RenderObject* ro = NewRenderObject(world);
            ro->m_VertexBuffer = resource->m_VertexBuffer;
            ro->m_VertexStart = 0;
            ro->m_VertexCount = resource->m_ElementCount;
            // These vertices stay in model space, so each model needs its own matrix and therefore
            // its own object.
            ro->m_WorldTransform = c->m_World;
            if (resource->m_IndexBuffer)
            {
                ro->m_IndexBuffer = resource->m_IndexBuffer;
                ro->m_IndexType = (tnGraphics::Type)resource->m_IndexType;
            }
            SetMaterialAndTextures(ro, c);
            tnRender::AddToRender(render_context, ro);
        }
    }

    void CompModelRenderDispatch(const tnRender::RenderListDispatchParams& params)
    {
        ModelWorld* world = (ModelWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            // Setting the sizes to 0 keeps the memory, so later frames of similar size need no new
            // allocation.
            world->m_RenderObjects.SetSize(0);
            for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
                world->m_VertexData[i].SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
        {
            TN_PROFILE("Model", "RenderBatch");
            // The resource's material decides: an override does not change the vertex space.
            const ModelComponent* first = (const ModelComponent*)params.m_Buf[*params.m_Begin].m_UserData;
            if (tnRender::GetMaterialVertexSpace(first->m_Resource->m_Material) == tnRender::VERTEX_SPACE_LOCAL)
                RenderBatchLocal(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            else
                RenderBatchWorld(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        }
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            uint32_t total = 0;
            for (uint32_t i = 0; i < MODEL_VERTEX_BUFFER_COUNT; ++i)
            {
                const tnArray<ModelVertex>& vertices = world->m_VertexData[i];
                // An empty array means no object of this dispatch draws from that buffer, so its
                // old contents can stay.
                if (vertices.Empty())
                    continue;
                const uint32_t bytes = vertices.Size() * (uint32_t)sizeof(ModelVertex);
                // The upload waits until all batches are written, because it replaces the buffer's
                // contents and the ranges of several batches may lie in one buffer.
                tnGraphics::SetVertexBufferData(world->m_VertexBuffers[i], bytes, vertices.Begin(), tnGraphics::BUFFER_USAGE_STATIC_DRAW);
                total += bytes;
            }
            if (total)
                TN_PROFILE_COUNTER("ModelVertexBuffer", total);
            break;
        }
        default:
            // Reached only for an operation without a case above, so the condition is false and
            // the assert fires.
            TN_ASSERT(params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH);
        }
    }

    UpdateResult CompModelRender(const ComponentsRenderParams* params)
    {
        ModelWorld* world = (ModelWorld*)params->m_World;
        if (!world)
            return UPDATE_RESULT_OK;
        tnArray<ModelComponent*>& components = world->m_Components.GetRawObjects();
        // What the last frame drew is gone; a frame without entries makes no dispatch to empty it.
        world->m_RenderObjects.SetSize(0);
        const uint32_t n = components.Size();
        if (n == 0)
            return UPDATE_RESULT_OK;
        {
            TN_PROFILE("Model", "UpdateTransforms");
            // The matrices must be current before the entries are written: the entries take their
            // position from them and the dispatch later skins or draws with them.
            UpdateRigWorldMatrices(components);
        }

        tnRender::RenderContext* render_context = world->m_Context->m_RenderContext;
        // One entry per component is the upper limit. Skipped components leave the tail unused,
        // and the submit at the end passes only what was written.
        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, n);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, CompModelRenderDispatch, world);
        tnRender::RenderListEntry* write = entries;
        uint32_t minor = 0;
        uint32_t running = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const ModelComponent* c = components[i];
            if (!c->m_ReadyToRender)
                continue;
            const uint32_t count = tnRig::GetVertexCount(c->m_RigInstance);
            // With a limit of 65536 and models of 30000 vertices, the first two share minor order
            // 0; the third would bring the sum to 90000, so it moves to 1 and the sum restarts at
            // 30000. Reaching the limit exactly also moves on.
            if (count + running >= world->m_MaxElementsVertices)
            {
                // The minor order indexes the world's buffers and vertex arrays in the dispatch,
                // so it stops at 15, the last index.
                minor = minor + 1 < MODEL_VERTEX_BUFFER_COUNT ? minor + 1 : MODEL_VERTEX_BUFFER_COUNT - 1;
                running = 0;
            }
            running += count;
            // The entry carries the component's address, so the component must still exist when
            // the list is dispatched. The tag key comes from the material in use, override
            // included, while the vertex space is decided by the resource's material.
            WriteWorldEntry(write, Point3(c->m_World.getTranslation()), (uint64_t)(uintptr_t)c, c->m_BatchKey,
                            tnRender::GetMaterialTagListKey(GetMaterial(c)), dispatch);
            write->m_MinorOrder = minor;
            ++write;
        }
        tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }
}
