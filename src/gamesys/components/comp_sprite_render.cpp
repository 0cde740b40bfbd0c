// Sprite drawing: world transforms, batch keys, quad vertices and render-list
// entries in one pass, and the dispatch that places one run of equal batch
// keys in the shared vertex array as one render object.
#include <math.h>
#include <stddef.h>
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

    static const uint32_t QUAD_INDICES[6] = {0, 1, 2, 2, 3, 0};

    // Four floats in one register where the compiler has them; each lane
    // rounds as the scalar operations of tnVMath do.
    typedef float Lanes __attribute__((vector_size(16)));

    static inline Lanes LoadLanes(const Vector4& v)
    {
        Lanes l;
        memcpy(&l, &v, sizeof(l));
        return l;
    }

    // (0, 0, 0, 1) as the comparisons of floats see it: either sign of zero.
    static inline bool IsIdentityRotation(const Quat& q)
    {
        uint64_t xy, zw;
        memcpy(&xy, &q, sizeof(xy));
        memcpy(&zw, (const uint8_t*)&q + sizeof(xy), sizeof(zw));
        return (xy & 0x7FFFFFFF7FFFFFFFull) == 0 && (zw & 0xFFFFFFFF7FFFFFFFull) == 0x3F80000000000000ull;
    }

    // The columns of a sprite's world matrix: the axes scaled by the frame size and the translation.
    struct QuadAxes
    {
        Lanes m_X, m_Y, m_Z, m_T;
    };

    // The sprite's quad in the world: the game object's transform, the
    // component's placement, the frame size times the scale in x and y.
    // Stored in m_World and returned.
    static inline QuadAxes UpdateTransform(SpriteComponent* c, bool scale_along_z, bool subpixels)
    {
        const Matrix4& instance_world = *c->m_InstanceWorld;
        const float sx = c->m_Size.getX() * c->m_Scale.getX();
        const float sy = c->m_Size.getY() * c->m_Scale.getY();
        QuadAxes axes;
        const Quat& q = c->m_Rotation;
        if (IsIdentityRotation(q))
        {
            // Most sprites are not rotated in their game object: the product is the parent moved by the position.
            const Point3& p = c->m_Position;
            Vector4 z_axis = instance_world[2];
            // At z 0 the unit axis adds what the axis does (signed zeros), unless
            // a component is not a number, which the division by the length spreads.
            const float z_length_sqr = Dot(z_axis, z_axis);
            if (!scale_along_z && !(p.getZ() == 0.0f && z_length_sqr == z_length_sqr))
            {
                const float z_length = Length(z_axis);
                if (z_length != 0.0f)
                    z_axis = z_axis / z_length;
            }
            const Lanes x = LoadLanes(instance_world[0]), y = LoadLanes(instance_world[1]);
            axes.m_T = x * p.getX() + y * p.getY() + LoadLanes(z_axis) * p.getZ() + LoadLanes(instance_world[3]);
            axes.m_X = x * sx;
            axes.m_Y = y * sy;
            axes.m_Z = LoadLanes(instance_world[2]);
        }
        else
        {
            const Matrix4 local(Matrix3(q), Vector3(c->m_Position));
            const Matrix4 w = scale_along_z ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
            axes.m_X = LoadLanes(w[0]) * sx;
            axes.m_Y = LoadLanes(w[1]) * sy;
            axes.m_Z = LoadLanes(w[2]);
            axes.m_T = LoadLanes(w[3]);
        }
        if (!subpixels)
        {
            axes.m_T[0] = truncf(axes.m_T[0]);
            axes.m_T[1] = truncf(axes.m_T[1]);
        }
        memcpy((void*)&c->m_World, &axes, sizeof(axes));
        return axes;
    }

    static void CreateBuffers(SpriteWorld* world, uint32_t max_sprites, uint32_t vertices_per_sprite, uint32_t indices_per_sprite)
    {
        if (world->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        world->m_VertexBuffer = tnGraphics::NewVertexBuffer(world->m_GraphicsContext, 0, 0, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
        world->m_VertexCapacity = max_sprites * vertices_per_sprite;
        delete[] world->m_VertexData;
        world->m_VertexData = new SpriteVertex[world->m_VertexCapacity];
        world->m_VertexWrite = world->m_VertexData;
        delete[] world->m_SortedVertexData;
        world->m_SortedVertexData = 0;

        world->m_Is16BitIndex = world->m_VertexCapacity <= 65536;
        const uint32_t index_size = world->m_Is16BitIndex ? 2 : 4;
        world->m_IndexCapacity = max_sprites * indices_per_sprite;
        delete[] world->m_IndexData;
        world->m_IndexData = new uint8_t[(size_t)world->m_IndexCapacity * index_size];
        world->m_IndexWrite = world->m_IndexData;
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

    static uint32_t BatchKey(const SpriteComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(c);
        const TextureSetResource* texture_set = GetTextureSet(c);
        const int32_t blend_mode = c->m_Resource->m_Desc->m_BlendMode;
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        tnHashUpdateBuffer32(&state, &texture_set, sizeof(texture_set));
        tnHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        return tnHashFinal32(&state);
    }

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

    // The quad's four vertices, of the frame and flips of the sprite, placed by its world matrix.
    static inline void WriteQuadVertices(SpriteVertex* v, const SpriteComponent* c, const QuadAxes& m, const tnGameSystemTDF::TextureSet* set,
                                         const tnGameSystemTDF::TextureSetAnimation& a, uint32_t frame)
    {
        // The frame's texture corners, a (u, v) pair each.
        uint64_t uv[4];
        memcpy(uv, set->m_TexCoords.m_Data + sizeof(uv) * frame, sizeof(uv));
        // Vertex i takes corner i ^ flip: a horizontal flip reverses the corners, a vertical one swaps them in pairs.
        const uint32_t h = (uint32_t)c->m_FlipHorizontal ^ (uint32_t)(a.m_FlipHorizontal != 0);
        const uint32_t flip = (h * 3) ^ (uint32_t)c->m_FlipVertical ^ (uint32_t)(a.m_FlipVertical != 0);
        // The corners (-0.5, -0.5), (-0.5, 0.5), (0.5, 0.5), (0.5, -0.5) as sums of half axes.
        const Lanes hx = m.m_X * 0.5f, hy = m.m_Y * 0.5f;
        const Lanes left = m.m_T - hx, right = m.m_T + hx;
        const Lanes p[4] = {left - hy, left + hy, right + hy, right - hy};
        // Each position's fourth lane lands on u, which the corner then writes.
        for (uint32_t i = 0; i < 4; ++i)
        {
            uint8_t* out = (uint8_t*)(v + i);
            memcpy(out, &p[i], sizeof(p[i]));
            memcpy(out + offsetof(SpriteVertex, u), &uv[i ^ flip], sizeof(uv[0]));
        }
    }

    // A quad among trimmed sprites at the write position, with its own indices.
    static void WriteQuad(SpriteWorld* world, const SpriteComponent* c, const tnGameSystemTDF::TextureSet* set,
                          const tnGameSystemTDF::TextureSetAnimation& a, uint32_t frame)
    {
        const uint32_t base = (uint32_t)(world->m_VertexWrite - world->m_VertexData);
        const Matrix4& w = c->m_World;
        const QuadAxes axes = {LoadLanes(w[0]), LoadLanes(w[1]), LoadLanes(w[2]), LoadLanes(w[3])};
        WriteQuadVertices(world->m_VertexWrite, c, axes, set, a, frame);
        world->m_VertexWrite += 4;
        for (uint32_t j = 0; j < 6; ++j)
            WriteIndex(world, base + QUAD_INDICES[j]);
    }

    // The render entry's user data: the quad's place among the submitted ones
    // in the high half, the component's position in the pool in the low half.
    static inline uint64_t EntryUserData(uint32_t submitted, uint32_t component)
    {
        return ((uint64_t)submitted << 32) | component;
    }

    static inline const SpriteComponent* EntryComponent(SpriteWorld* world, uint64_t user_data)
    {
        return &world->m_Components.GetRawObjects()[(uint32_t)user_data];
    }

    // The run's quads after those the draw placed already. While the draw
    // takes the submitted quads in their order they stay where the render
    // pass wrote them; from the first one out of order on, the quads are
    // copied into the sorted array, a stretch of consecutive entries at a time.
    static void PlaceQuads(SpriteWorld* world, const tnRender::RenderListEntry* buf, const uint32_t* begin, const uint32_t* end)
    {
        uint32_t placed = world->m_QuadsPlaced;
        for (const uint32_t* i = begin; i != end;)
        {
            // Consecutive entries of one submission hold consecutive quads.
            const uint32_t* j = i + 1;
            while (j != end && *j == j[-1] + 1)
                ++j;
            const uint32_t first = (uint32_t)(buf[*i].m_UserData >> 32);
            const uint32_t quads = (uint32_t)(j - i);
            if (!world->m_QuadsInPlace || first != placed)
            {
                if (world->m_QuadsInPlace)
                {
                    if (!world->m_SortedVertexData)
                        world->m_SortedVertexData = new SpriteVertex[world->m_VertexCapacity];
                    memcpy(world->m_SortedVertexData, world->m_VertexData, (size_t)placed * 4 * sizeof(SpriteVertex));
                    world->m_QuadsInPlace = 0;
                }
                memcpy(world->m_SortedVertexData + 4 * placed, world->m_VertexData + 4 * first, (size_t)quads * 4 * sizeof(SpriteVertex));
            }
            placed += quads;
            i = j;
        }
        world->m_QuadsPlaced = placed;
    }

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
        const tnGameSystemTDF::SpriteGeometry& g = set->m_Geometries[set->m_FrameIndices[frame]];
        const float sx = c->m_FlipHorizontal == (a.m_FlipHorizontal != 0) ? 1.0f : -1.0f;
        const float sy = c->m_FlipVertical == (a.m_FlipVertical != 0) ? 1.0f : -1.0f;
        const bool reverse = sx * sy < 0.0f;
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

    static void RenderBatch(SpriteWorld* world, tnRender::RenderContext* render_context, const tnRender::RenderListEntry* buf,
                            const uint32_t* begin, const uint32_t* end)
    {
        TN_PROFILE("Sprite", "RenderBatch");
        const SpriteComponent* first = EntryComponent(world, buf[*begin].m_UserData);
        world->m_RenderObjects.SetSize(world->m_RenderObjects.Size() + 1);
        tnRender::RenderObject& ro = world->m_RenderObjects.Back();
        ro.Init();

        const uint32_t index_start = (uint32_t)(world->m_IndexWrite - world->m_IndexData);
        {
            TN_PROFILE("Sprite", "CreateVertexData");
            if (world->m_QuadsSubmitted)
            {
                PlaceQuads(world, buf, begin, end);
                world->m_IndexWrite += (size_t)(end - begin) * 6 * (world->m_Is16BitIndex ? 2 : 4);
            }
            else
            {
                for (const uint32_t* i = begin; i != end; ++i)
                    CreateVertexData(world, EntryComponent(world, buf[*i].m_UserData));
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
        ro.m_VertexStart = index_start;
        ro.m_VertexCount = ((uint32_t)(world->m_IndexWrite - world->m_IndexData) - index_start) / index_size;
        AddRunToRender(render_context, &ro, first->m_Constants, first->m_Resource->m_Desc->m_BlendMode);
    }

    static void Dispatch(const tnRender::RenderListDispatchParams& params)
    {
        SpriteWorld* world = (SpriteWorld*)params.m_UserData;
        switch (params.m_Operation)
        {
        case tnRender::RENDER_LIST_OPERATION_BEGIN:
            world->m_VertexWrite = world->m_VertexData;
            world->m_QuadsPlaced = 0;
            world->m_QuadsInPlace = 1;
            world->m_IndexWrite = world->m_IndexData;
            world->m_RenderObjects.SetSize(0);
            break;
        case tnRender::RENDER_LIST_OPERATION_BATCH:
            RenderBatch(world, params.m_Context, params.m_Buf, params.m_Begin, params.m_End);
            break;
        case tnRender::RENDER_LIST_OPERATION_END:
        {
            const bool quads = world->m_QuadsSubmitted != 0;
            const uint32_t vertex_bytes = quads ? world->m_QuadsPlaced * 4 * (uint32_t)sizeof(SpriteVertex)
                                                : (uint32_t)((uint8_t*)world->m_VertexWrite - (uint8_t*)world->m_VertexData);
            if (vertex_bytes)
            {
                const SpriteVertex* vertices = quads && !world->m_QuadsInPlace ? world->m_SortedVertexData : world->m_VertexData;
                tnGraphics::SetVertexBufferData(world->m_VertexBuffer, vertex_bytes, vertices, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
                TN_PROFILE_COUNTER("SpriteVertexBuffer", vertex_bytes);
            }
            const uint32_t index_bytes = (uint32_t)(world->m_IndexWrite - world->m_IndexData);
            if (!quads && index_bytes)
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
        if (n == 0)
            return UPDATE_RESULT_OK;
        if (world->m_ReallocBuffers)
        {
            const bool trimmed = world->m_UseGeometries != 0;
            CreateBuffers(world, world->m_Components.Capacity(), trimmed ? 8 : 4, trimmed ? 18 : 6);
        }

        tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, n);
        const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, Dispatch, world);
        uint32_t submitted = 0;
        // Every sprite's transform follows its game object, drawn or not; one
        // pass over the pool also fills the entries and, for quads, the vertices.
        const bool scale_along_z = CollectionScaleAlongZ(GetCollection(components[0].m_Instance));
        const bool subpixels = context->m_Subpixels != 0;
        const bool quads = !world->m_UseGeometries;
        world->m_QuadsSubmitted = quads;
        SpriteVertex* vertices = world->m_VertexData;
        // The tag list key of the last material seen; sprites mostly share one.
        tnRender::Material* tag_list_material = 0;
        uint32_t tag_list_key = 0;
        TN_PROFILE("Sprite", "UpdateTransforms");
        for (uint32_t i = 0; i < n; ++i)
        {
            SpriteComponent* c = &components[i];
            if (i + SPRITE_PREFETCH_DISTANCE < n)
            {
                // The pass reads every line of the record up to the world matrix.
                const SpriteComponent* ahead = &components[i + SPRITE_PREFETCH_DISTANCE];
                __builtin_prefetch(ahead->m_InstanceWorld);
                __builtin_prefetch((const uint8_t*)ahead + 64);
                __builtin_prefetch((const uint8_t*)ahead + 128);
                __builtin_prefetch((const uint8_t*)ahead + 192);
            }
            const QuadAxes w = UpdateTransform(c, scale_along_z, subpixels);
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            if (c->m_ReHash || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
            {
                c->m_BatchKey = BatchKey(c);
                c->m_ReHash = 0;
            }
            tnRender::Material* material = GetMaterial(c);
            if (material != tag_list_material || !material)
            {
                tag_list_material = material;
                tag_list_key = tnRender::GetMaterialTagListKey(material);
            }
            if (quads)
            {
                const tnGameSystemTDF::TextureSet* set = GetTextureSet(c)->m_TextureSet;
                const tnGameSystemTDF::TextureSetAnimation& a = set->m_Animations[c->m_AnimationIndex];
                WriteQuadVertices(vertices, c, w, set, a, a.m_Start + c->m_Frame);
                vertices += 4;
            }
            WriteWorldEntry(entries + submitted, Point3(w.m_T[0], w.m_T[1], w.m_T[2]), EntryUserData(submitted, i), c->m_BatchKey, tag_list_key,
                            dispatch);
            ++submitted;
        }
        tnRender::RenderListSubmit(render_context, entries, entries + submitted);
        return UPDATE_RESULT_OK;
    }
}
