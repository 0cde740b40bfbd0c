// Sprite drawing: world transforms, batch keys and render-list entries, and
// the dispatch that writes one run of equal batch keys into the shared vertex
// array and one render object.
#include <math.h>
#include <string.h>

#include "gamesys/components/comp_sprite.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Per flip row (bit 0 horizontal, bit 1 vertical), the texture corner of each quad vertex.
    static const uint8_t FLIP_CORNERS[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
    // Two triangles that share the diagonal from vertex 0 to vertex 2. The numbers count from the
    // sprite's first vertex, so a base has to be added for each quad.
    static const uint32_t QUAD_INDICES[6] = {0, 1, 2, 2, 3, 0};

    // The sprite's quad in the world: the game object's transform, the
    // component's placement, the frame size times the scale in x and y.
    static inline void UpdateTransform(SpriteComponent* c, bool scale_along_z, bool subpixels)
    {
        // Matrix columns 0 to 2 are the axes and column 3 is the translation. The rotation test is
        // exact: a nearly unrotated sprite takes the general branch.
        const Matrix4& instance_world = *c->m_InstanceWorld;
        Matrix4 w;
        const Quat& q = c->m_Rotation;
        if (q.getX() == 0.0f && q.getY() == 0.0f && q.getZ() == 0.0f && q.getW() == 1.0f)
        {
            // Most sprites are not rotated in their game object: the product is the parent moved by the position.
            const Point3& p = c->m_Position;
            Vector4 z_axis = instance_world[2];
            // At z 0 the unit axis adds what the axis does (signed zeros), unless
            // a component is not a number, which the division by the length spreads.
            const float z_length_sqr = Dot(z_axis, z_axis);
            // Without z scaling, only the direction of the parent's z axis moves the sprite. With
            // a z axis of (0, 0, 2) and a position z of 3, the sprite moves by 3, while with z
            // scaling it moves by 6.
            if (!scale_along_z && !(p.getZ() == 0.0f && z_length_sqr == z_length_sqr))
            {
                const float z_length = Length(z_axis);
                // A parent scaled to zero in z has no direction to normalize. The axis then stays
                // zero and the position's z adds nothing, instead of a division by zero.
                if (z_length != 0.0f)
                    z_axis = z_axis / z_length;
            }
            // The parent's own z axis goes into the result unchanged; the normalized copy serves
            // the translation alone.
            w = Matrix4(instance_world[0], instance_world[1], instance_world[2],
                        instance_world[0] * p.getX() + instance_world[1] * p.getY() + z_axis * p.getZ() + instance_world[3]);
        }
        else
        {
            const Matrix4 local(Matrix3(q), Vector3(c->m_Position));
            w = scale_along_z ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
        }
        // This comes after the placement, so the size stretches the quad but does not move its
        // origin. Vertices are given in units of the frame: width 64 with scale 2 makes the x axis
        // 128 times as long, and the corners at -0.5 and 0.5 land 64 units either side of the
        // origin.
        w[0] = w[0] * (c->m_Size.getX() * c->m_Scale.getX());
        w[1] = w[1] * (c->m_Size.getY() * c->m_Scale.getY());
        if (!subpixels)
        {
            // Truncation goes toward zero: 10.7 becomes 10 and -10.7 becomes -10. Only the origin
            // is snapped, so a sprite of odd width still has its edges on half units. The z value
            // keeps its fraction.
            w[3].setX(truncf(w[3].getX()));
            w[3].setY(truncf(w[3].getY()));
        }
        c->m_World = w;
    }

    // Sizes the GPU buffers and their CPU copies for the given number of sprites, replacing
    // earlier ones. The write pointers must be reset along with the arrays, because they would
    // otherwise point into freed memory.
    static void CreateBuffers(SpriteWorld* world, uint32_t max_sprites, uint32_t vertices_per_sprite, uint32_t indices_per_sprite)
    {
        if (world->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        // Created with size 0; the dispatch gives it its data at the end of a list, with just the
        // bytes in use.
        world->m_VertexBuffer = tnGraphics::NewVertexBuffer(world->m_GraphicsContext, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        world->m_VertexCapacity = max_sprites * vertices_per_sprite;
        delete[] world->m_VertexData;
        world->m_VertexData = new SpriteVertex[world->m_VertexCapacity];
        world->m_VertexWrite = world->m_VertexData;

        // 65536 vertices are numbered 0 to 65535, which still fits 16 bits. At four vertices per
        // sprite that is 16384 sprites; one more switches the world to 32-bit indices. WriteIndex
        // and the render objects must follow the same flag.
        world->m_Is16BitIndex = world->m_VertexCapacity <= 65536;
        const uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;
        world->m_IndexCapacity = max_sprites * indices_per_sprite;
        delete[] world->m_IndexData;
        world->m_IndexData = new uint8_t[(size_t)world->m_IndexCapacity * index_size];
        world->m_IndexWrite = world->m_IndexData;
        // Every plain quad takes exactly four vertices and six indices, so the sprite drawn in
        // place k can always use the same indices, whichever sprite it is. For k = 2 they are 8,
        // 9, 10, 10, 11, 8. Trimmed sprites vary in size and write theirs at dispatch.
        if (!world->m_UseGeometries)
        {
            for (uint32_t k = 0; k < max_sprites; ++k)
            {
                for (uint32_t j = 0; j < 6; ++j)
                {
                    const uint32_t index = 4 * k + QUAD_INDICES[j];
                    if (world->m_Is16BitIndex)
                        ((uint16_t*)world->m_IndexData)[6 * k + j] = (uint16_t)index;
                    else
                        ((uint32_t*)world->m_IndexData)[6 * k + j] = index;
                }
            }
        }
        if (world->m_IndexBuffer)
            tnGraphics::DeleteIndexBuffer(world->m_IndexBuffer);
        world->m_IndexBuffer = tnGraphics::NewIndexBuffer(world->m_GraphicsContext, world->m_IndexCapacity * index_size,
                                                          world->m_IndexData, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        world->m_ReallocBuffers = 0;
    }

    // The key covers what RenderBatch takes from the first sprite of a run: material, texture set,
    // blend mode and constants. The result is cached in m_BatchKey, so code that changes the
    // material, the texture set or the blend mode has to set m_ReHash.
    static uint32_t BatchKey(const SpriteComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(c);
        const TextureSetResource* texture_set = GetTextureSet(c);
        const int32_t blend_mode = c->m_Resource->m_Desc->m_BlendMode;
        // The address is hashed, not the material's contents, so two materials with equal settings
        // still give separate batches.
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        tnHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        tnHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        return tnHashFinal32(&state);
    }

    // Transforms the point (x, y, 0, 1). The z column is left out because a sprite's local z is 0.
    static inline void WriteVertex(SpriteVertex* out, const Matrix4& m, float x, float y, float u, float v)
    {
        const Vector4& c0 = m[0];
        const Vector4& c1 = m[1];
        const Vector4& c3 = m[3];
        out->x = c0.getX() * x + c1.getX() * y + c3.getX();
        out->y = c0.getY() * x + c1.getY() * y + c3.getY();
        out->z = c0.getZ() * x + c1.getZ() * y + c3.getZ();
        out->u = u;
        out->v = v;
    }

    // m_IndexWrite is a byte pointer, so it moves by the index size; memcpy stores the value
    // without a cast to a wider pointer type.
    static inline void WriteIndex(SpriteWorld* world, uint32_t index)
    {
        if (world->m_Is16BitIndex)
        {
            uint16_t i16 = (uint16_t)index;
            memcpy(world->m_IndexWrite, &i16, 2);
            world->m_IndexWrite += 2;
        }
        else
        {
            memcpy(world->m_IndexWrite, &index, 4);
            world->m_IndexWrite += 4;
        }
    }

    // The quad's four vertices at the write position, which moves past them.
    static inline void WriteQuadVertices(SpriteWorld* world, const SpriteComponent* c, const tnGameSystemTDF::TextureSet* set,
                                         const tnGameSystemTDF::TextureSetAnimation& a, uint32_t frame)
    {
        // Each frame has four u, v pairs, 32 bytes, and the frame number counts from the start of
        // the set: frame 3 begins at byte 96.
        float uv[8];
        memcpy(uv, set->m_TexCoords.m_Data + sizeof(uv) * frame, sizeof(uv));
        // A flip on the component and the same flip on the animation cancel out. If the component
        // flips horizontally and the animation vertically, the row is 1 + 2 = 3 and each vertex
        // takes the opposite corner's texture coordinates.
        const uint32_t row = (c->m_FlipHorizontal != (a.m_FlipHorizontal != 0) ? 1 : 0) + (c->m_FlipVertical != (a.m_FlipVertical != 0) ? 2 : 0);
        const uint8_t* corners = FLIP_CORNERS[row];
        // The corners (-0.5, -0.5), (-0.5, 0.5), (0.5, 0.5), (0.5, -0.5) as sums of half axes.
        const Matrix4& m = c->m_World;
        // With the origin at (100, 50), an x axis of (64, 0) and a y axis of (0, 32), the vertices
        // are (68, 34), (68, 66), (132, 66) and (132, 34).
        const Vector4 hx = m[0] * 0.5f, hy = m[1] * 0.5f;
        const Vector4 left = m[3] - hx, right = m[3] + hx;
        const Vector4 p[4] = {left - hy, left + hy, right + hy, right - hy};
        SpriteVertex* v = world->m_VertexWrite;
        for (uint32_t i = 0; i < 4; ++i)
        {
            v[i].x = p[i].getX();
            v[i].y = p[i].getY();
            v[i].z = p[i].getZ();
            v[i].u = uv[2 * corners[i]];
            v[i].v = uv[2 * corners[i] + 1];
        }
        world->m_VertexWrite += 4;
    }

    // A quad among trimmed sprites, with its own indices.
    static void WriteQuad(SpriteWorld* world, const SpriteComponent* c, const tnGameSystemTDF::TextureSet* set,
                          const tnGameSystemTDF::TextureSetAnimation& a, uint32_t frame)
    {
        // Taken before the vertices are written, since that moves the write position. It counts
        // from the start of the whole array because all runs share one vertex buffer.
        const uint32_t base = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        WriteQuadVertices(world, c, set, a, frame);
        for (uint32_t j = 0; j < 6; ++j)
            WriteIndex(world, base + QUAD_INDICES[j]);
    }

    // The lines of the record a quad reads: the first, and the world matrix.
    static inline void PrefetchQuadFields(const SpriteComponent* c)
    {
        __builtin_prefetch(c);
        __builtin_prefetch(&c->m_World);
        // The matrix is 64 bytes and may straddle two cache lines; asking for its last byte brings
        // in the second one.
        __builtin_prefetch((const uint8_t*)&c->m_World + 63);
    }

    // Without trimmed geometry: the quad's vertices, its indices being written once at creation.
    static inline void CreateQuadVertexData(SpriteWorld* world, const SpriteComponent* c)
    {
        const tnGameSystemTDF::TextureSet* set = GetTextureSet(c)->m_TextureSet;
        const tnGameSystemTDF::TextureSetAnimation& a = set->m_Animations[c->m_AnimationIndex];
        WriteQuadVertices(world, c, set, a, a.m_Start + c->m_Frame);
    }

    // Writes one sprite's trimmed outline, with as many vertices and indices as its geometry has.
    // Flips are done by mirroring positions, where the quad path swaps texture corners instead.
    static void CreateVertexData(SpriteWorld* world, const SpriteComponent* c)
    {
        const tnGameSystemTDF::TextureSet* set = GetTextureSet(c)->m_TextureSet;
        const tnGameSystemTDF::TextureSetAnimation& a = set->m_Animations[c->m_AnimationIndex];
        const uint32_t frame = a.m_Start + c->m_Frame;
        // A set without trimmed geometry draws its quad among trimmed sprites.
        if (frame >= set->m_FrameIndices.m_ArrayCount)
        {
            WriteQuad(world, c, set, a, frame);
            return;
        }
        // The geometry is found through a table, which lets several frames share one outline.
        const tnGameSystemTDF::SpriteGeometry& g = set->m_Geometries[set->m_FrameIndices[frame]];
        const float sx = c->m_FlipHorizontal == (a.m_FlipHorizontal != 0) ? 1.0f : -1.0f;
        const float sy = c->m_FlipVertical == (a.m_FlipVertical != 0) ? 1.0f : -1.0f;
        // A single flip mirrors the outline and turns its winding around; two flips amount to a
        // half turn and keep it. For one flip the vertices are therefore written in reverse while
        // the indices stay as they are: with four vertices, triangle 0, 1, 2 uses source vertices
        // 3, 2, 1.
        const bool reverse = sx * sy < 0.0f;
        // Positions are stored as x, y pairs, so 8 floats make 4 vertices.
        const uint32_t vertex_count = g.m_Vertices.m_ArrayCount / 2;
        const uint32_t base = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        SpriteVertex* v = world->m_VertexWrite;
        for (uint32_t i = 0; i < vertex_count; ++i)
        {
            const uint32_t j = reverse ? vertex_count - 1 - i : i;
            WriteVertex(&v[i], c->m_World, g.m_Vertices[2 * j] * sx, g.m_Vertices[2 * j + 1] * sy, g.m_Uvs[2 * j], g.m_Uvs[2 * j + 1]);
        }
        world->m_VertexWrite += vertex_count;
        for (uint32_t k = 0; k < g.m_Indices.m_ArrayCount; ++k)
            WriteIndex(world, base + g.m_Indices[k]);
    }

    // Turns one run into one render object. The values from begin to end are positions in buf,
    // whose user data is the component. The run must not be empty, since its first sprite supplies
    // the material, texture, constants and blend mode for all.
    static void RenderBatch(SpriteWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Sprite", "RenderBatch");
        const SpriteComponent* first = (const SpriteComponent*)buf[*begin].m_UserData;
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();

        const uint32_t index_start = (uint32_t)(world->m_IndexWrite - world->m_IndexData);
        {
            TN_PROFILE("Sprite", "CreateVertexData");
            if (world->m_UseGeometries)
            {
                for (const uint32_t* i = begin; i != end; ++i)
                    CreateVertexData(world, (const SpriteComponent*)buf[*i].m_UserData);
            }
            else
            {
                for (const uint32_t* i = begin; i != end; ++i)
                {
                    // True only while the entry six places ahead is still inside the run, so the
                    // lookup never reads past its end.
                    if (end - i > (long)SPRITE_PREFETCH_DISTANCE)
                        PrefetchQuadFields((const SpriteComponent*)buf[i[SPRITE_PREFETCH_DISTANCE]].m_UserData);
                    CreateQuadVertexData(world, (const SpriteComponent*)buf[*i].m_UserData);
                }
                // The quads' indices already exist, so the position just skips over them. It has
                // to advance in step with the vertices, or this run's count and the next run's
                // start would be wrong.
                world->m_IndexWrite += (size_t)(end - begin) * 6 * (world->m_Is16BitIndex ? 2 : 4);
            }
        }
        const uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;

        ro.m_VertexDeclaration = world->m_VertexDeclaration;
        ro.m_VertexBuffer = world->m_VertexBuffer;
        ro.m_IndexBuffer = world->m_IndexBuffer;
        ro.m_Material = GetMaterial(first);
        ro.m_Textures[0] = GetTextureSet(first)->m_Texture;
        ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
        ro.m_IndexType = world->m_Is16BitIndex ? tnGraphics::TYPE_UNSIGNED_SHORT : tnGraphics::TYPE_UNSIGNED_INT;
        // For indexed drawing the start is a byte offset into the index buffer, while the count is
        // in indices. With 16-bit indices, a run of two quads after three others starts at 36 and
        // counts 12.
        ro.m_VertexStart = index_start;
        ro.m_VertexCount = ((uint32_t)(world->m_IndexWrite - world->m_IndexData) - index_start) / index_size;
        AddRunToRender(render_context, &ro, first->m_Constants, first->m_Resource->m_Desc->m_BlendMode);
    }

    // Begin rewinds the arrays, each batch appends to them, and end uploads the result once for
    // all runs. The render objects name the buffers by handle, so they can be set up before the
    // data is uploaded.
    static void Dispatch(const tnRender::RenderListDispatchParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            world->m_VertexWrite = world->m_VertexData;
            world->m_IndexWrite = world->m_IndexData;
            world->m_RenderObjects.SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            const uint32_t vertex_bytes = (uint32_t)((uint8_t*)world->m_VertexWrite - (uint8_t*)world->m_VertexData);
            if (vertex_bytes)
            {
                tnGraphics::SetVertexBufferData(world->m_VertexBuffer, vertex_bytes, world->m_VertexData, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
                TN_PROFILE_COUNTER("SpriteVertexBuffer", vertex_bytes);
            }
            const uint32_t index_bytes = (uint32_t)(world->m_IndexWrite - world->m_IndexData);
            // Plain quads keep the indices uploaded when the buffers were created; only trimmed
            // geometry changes them from one list to the next.
            if (world->m_UseGeometries && index_bytes)
            {
                tnGraphics::SetIndexBufferData(world->m_IndexBuffer, index_bytes, world->m_IndexData, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
                TN_PROFILE_COUNTER("SpriteIndexBuffer", index_bytes);
            }
            break;
        }
        default:
            TN_ASSERT(params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH);
        }
    }

    UpdateResult CompSpriteRender(const ComponentsRenderParams* params)
    {
        SpriteContext* context = (SpriteContext*)params->m_Context;
        SpriteWorld* world = (SpriteWorld*)params->m_World;
        tnRender::RenderContext* render_context = context->m_RenderContext;
        tnArray<SpriteComponent>& components = world->m_Components.GetRawObjects();
        const uint32_t n = components.Size();
        // Also guards the read of components[0] further down, which supplies the collection for
        // the z scaling choice.
        if (n == 0)
            return UPDATE_RESULT_OK;
        if (world->m_ReallocBuffers)
        {
            const bool trimmed = world->m_UseGeometries != 0;
            // Sized by the pool's capacity rather than its present count, so sprites added within
            // that capacity need no new buffers.
            CreateBuffers(world, world->m_Components.Capacity(), trimmed ? 8 : 4, trimmed ? 18 : 6);
        }

        // Room for every component, though hidden ones write no entry; the submit passes on just
        // the part that was filled.
        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, n);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, Dispatch, world);
        tnRender::RenderListEntry* write = entries;
        // Every sprite's transform follows its game object, drawn or not; one
        // pass over the pool also fills the entries.
        const bool scale_along_z = CollectionScaleAlongZ(GetCollection(components[0].m_Instance));
        const bool subpixels = context->m_Subpixels != 0;
        // The tag list key of the last material seen; sprites mostly share one.
        tnRender::Material* tag_list_material = 0;
        uint32_t tag_list_key = 0;
        TN_PROFILE("Sprite", "UpdateTransforms");
        for (uint32_t i = 0; i < n; ++i)
        {
            SpriteComponent* c = &components[i];
            // Reading the pointer already touches the component six ahead, and the prefetch then
            // asks for its game object's matrix, which lies elsewhere in memory.
            if (i + SPRITE_PREFETCH_DISTANCE < n)
                __builtin_prefetch(components[i + SPRITE_PREFETCH_DISTANCE].m_InstanceWorld);
            UpdateTransform(c, scale_along_z, subpixels);
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            // The key is computed only for sprites about to be drawn. One that is disabled keeps
            // its m_ReHash flag until it is drawn again.
            if (c->m_ReHash || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
            {
                c->m_BatchKey = BatchKey(c);
                c->m_ReHash = 0;
            }
            tnRender::Material* material = GetMaterial(c);
            // The remembered material starts as null, so a null material would seem already looked
            // up and get key 0; the second test makes it go through the lookup.
            if (material != tag_list_material || !material)
            {
                tag_list_material = material;
                tag_list_key = tnRender::GetMaterialTagListKey(material);
            }
            // The entry carries the component's address, which RenderBatch reads back, so the
            // component must stay in place until the list has been dispatched.
            WriteWorldEntry(write++, Point3(c->m_World.getTranslation()), (uint64_t)(uintptr_t)c, c->m_BatchKey, tag_list_key, dispatch);
        }
        tnRender::RenderListSubmit(render_context, entries, write);
        return UPDATE_RESULT_OK;
    }
}
