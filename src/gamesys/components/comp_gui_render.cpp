// The GUI node renderers: a world's scenes turned into render objects over
// one shared vertex buffer and queued texts, in batches of neighbouring
// entries with equal state; and the scenes' dynamic textures.
#include <math.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/transform.h>

#include "gamesys/components/comp_gui.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_textureset.h"
#include "particle/particle.h"
#include "render/font_renderer.h"
#include "rig/rig.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    static const float PI = 3.14159265358979323846f;
    // Room the client array grows by at the least.
    static const uint32_t MIN_VERTEX_GROWTH = 128;
    // Two triangles with no shared vertices, as WriteQuad writes them.
    static const uint32_t QUAD_VERTICES = 6;
    // Three by three cells of two triangles each: 9 * 6 = 54, the count WriteGrid appends.
    static const uint32_t GRID_VERTICES = 54;

    // The most vertices WritePie can write for one node; RenderPieNodes reserves by it and
    // WritePie asserts on it, so the three have to change together.
    uint32_t ComputeRequiredVertices(uint32_t perimeter_vertices)
    {
        // A full turn takes n + 1 steps, a rectangular outline adds up to 4 corner steps, each
        // step writes two vertices, and both ends are repeated once: 2 * (n + 5) + 2 = 2 * n + 12.
        // With n = 4 that is 20. The minimum of 4 is the same one WritePie applies.
        return 2 * (perimeter_vertices > 4 ? perimeter_vertices : 4) + 12;
    }

    // Decides which components take part in a frame. The record count and the render loop both ask
    // here: if they disagreed, the records could run out during the frame.
    static bool IsActive(const GuiComponent* component)
    {
        return component->m_Enabled && component->m_AddedToUpdate;
    }

    // Upper estimate of the render records a frame needs, taken before the first one is made,
    // since the record array must not grow while the render list holds pointers into it.
    uint32_t GuiRenderRecordCapacity(GuiWorld* world)
    {
        // A node draws at most twice (a visible clipping node), an emitter once.
        uint32_t a = 0;
        for (const GuiComponent* component : world->m_Components)
        {
            if (IsActive(component))
                a += tnGui::GetNodeCount(component->m_Scene) + tnGui::GetParticlefxEmitterCount(component->m_Scene);
        }
        // Two for each counted item plus an eighth as slack: 100 items give 200 + 12 = 212. The
        // division is whole, so fewer than 8 items get no slack.
        return 2 * a + a / 8;
    }

    // ---- render state

    void SetRenderObjectBlendMode(tnRender::RenderObject* render_object, uint32_t blend_mode)
    {
        // An unknown mode is only logged; the caller keeps its record and the batch goes on.
        if (!GetBlendFactors(blend_mode, &render_object->m_SourceBlendFactor, &render_object->m_DestinationBlendFactor))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown blend mode: %d\n", (int)blend_mode);
        render_object->m_SetBlendFactors = 1;
    }

    // Fills every stencil setting for one draw, both with a scope and without, so nothing carries
    // over from an earlier draw. It also uses up the pending stencil clear, so it has to be called
    // in drawing order.
    void ApplyStencilScope(RenderGuiContext* context, const tnGui::StencilScope* scope, tnRender::StencilTestParams* params)
    {
        params->m_SeparateFaceStates = 0;
        params->m_ClearBuffer = 0;
        if (scope)
        {
            // Only pixels whose stencil value equals the reference under the test mask are drawn.
            // Where the stencil test passes, the reference is written through the write mask
            // whatever the depth test says; where it fails, the stencil value stays.
            params->m_FrontFace.m_Func = tnGraphics::COMPARE_FUNC_EQUAL;
            params->m_FrontFace.m_OpSFail = tnGraphics::STENCIL_OP_KEEP;
            params->m_FrontFace.m_OpDPFail = tnGraphics::STENCIL_OP_REPLACE;
            params->m_FrontFace.m_OpDPPass = tnGraphics::STENCIL_OP_REPLACE;
            params->m_Ref = scope->m_RefVal;
            params->m_RefMask = scope->m_TestMask;
            params->m_BufferMask = scope->m_WriteMask;
            // One bit for each of the four colour channels. A mask of 0 makes the draw change the
            // stencil buffer alone.
            params->m_ColorBufferMask = scope->m_ColorMask & 0xf;
            // The clear is requested once: the first scoped draw after RenderNodes sets the flag
            // carries it. Draws without a scope leave the flag standing, as they don't depend on
            // the stencil contents.
            if (context->m_StencilClearPending)
            {
                params->m_ClearBuffer = 1;
                context->m_StencilClearPending = 0;
            }
        }
        else
        {
            // Without a scope the test passes everywhere, and the KEEP operations leave the
            // stencil values untouched even though the write mask is full.
            params->m_FrontFace.m_Func = tnGraphics::COMPARE_FUNC_ALWAYS;
            params->m_FrontFace.m_OpSFail = tnGraphics::STENCIL_OP_KEEP;
            params->m_FrontFace.m_OpDPFail = tnGraphics::STENCIL_OP_KEEP;
            params->m_FrontFace.m_OpDPPass = tnGraphics::STENCIL_OP_KEEP;
            params->m_Ref = 0;
            params->m_RefMask = 0xff;
            params->m_BufferMask = 0xff;
            params->m_ColorBufferMask = 0xf;
        }
    }

    // The texture an entry draws with; none without one.
    static tnGraphics::HTexture NodeTexture(tnGui::Scene* scene, tnGui::HNode node)
    {
        // The type tells what the untyped pointer is: a texture set resource that has to be opened
        // for its texture, or the texture handle itself. The cast is valid only after this check.
        tnGui::NodeTextureType type;
        void* texture = tnGui::GetNodeTexture(scene, node, &type);
        switch (type)
        {
        case tnGui::NODE_TEXTURE_TYPE_TEXTURE_SET:
            return ((TextureSetResource*)texture)->m_Texture;
        case tnGui::NODE_TEXTURE_TYPE_TEXTURE:
        case tnGui::NODE_TEXTURE_TYPE_DYNAMIC:
            return (tnGraphics::HTexture)texture;
        // Null is a valid answer here; NewRecord puts the world's white texture in its place.
        default:
            return 0;
        }
    }

    // The vertex colour of an entry: red, green and blue from the node, alpha from the opacity
    // handed in. The alpha stored in the node's colour is replaced, not multiplied.
    static Vector4 EntryColor(tnGui::Scene* scene, tnGui::HNode node, float opacity)
    {
        const Vector4 color = tnGui::GetNodeProperty(scene, node, tnGui::PROPERTY_COLOR);
        return Vector4(color.getX(), color.getY(), color.getZ(), opacity);
    }

    // Makes room for need more vertices, at least MIN_VERTEX_GROWTH at a time.
    static void ReserveVertices(GuiWorld* world, uint32_t need)
    {
        // Growth can move the array, so pointers into it must be taken after this call. The
        // capacity grows by the whole need, not by the shortfall: with 3 places left and 10 needed
        // it grows by 128, with 500 needed by 500.
        tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        if (vertices.Remaining() < need)
            vertices.OffsetCapacity((int32_t)(need > MIN_VERTEX_GROWTH ? need : MIN_VERTEX_GROWTH));
    }

    // The common start of a batch's render record, drawing from the client
    // array's end. Null, with an error, when the records sized for the frame
    // are used up: a record that moved would leave the render list pointing
    // at the old one.
    static tnRender::RenderObject* NewRecord(RenderGuiContext* context, const tnGui::StencilScope* scope, uint32_t blend_mode,
                                             tnGraphics::PrimitiveType primitive, tnGraphics::HTexture texture)
    {
        GuiWorld* world = context->m_GuiWorld;
        tnArray<GuiRenderObject>& records = world->m_GuiRenderObjects;
        // Checked before anything else is touched, so a refused batch uses up neither a sort order
        // nor the pending stencil clear.
        if (records.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Out of gui render objects (%d), the batch is not drawn.", (int)records.Capacity());
            return 0;
        }
        records.SetSize(records.Size() + 1);
        GuiRenderObject& record = records.Back();
        // The counter is shared with the text batches and runs on through all scenes of the frame,
        // so records and texts keep the order in which the nodes were visited.
        record.m_SortOrder = context->m_NextSortOrder++;
        tnRender::RenderObject& ro = record.m_RenderObject;
        // The slots are reused from frame to frame, so the object is reset before its fields are
        // set.
        ro.Init();
        ApplyStencilScope(context, scope, &ro.m_StencilTestParams);
        ro.m_SetStencilTest = 1;
        SetRenderObjectBlendMode(&ro, blend_mode);
        ro.m_VertexDeclaration = world->m_VertexDeclaration;
        ro.m_VertexBuffer = world->m_VertexBuffer;
        ro.m_PrimitiveType = primitive;
        // Counted in vertices from the start of the whole array. The caller appends its vertices
        // next and then calls FinishRecord; another batch's vertices written in between would be
        // counted as part of this one.
        ro.m_VertexStart = world->m_ClientVertexBuffer.Size();
        ro.m_Material = context->m_Material;
        ro.m_Textures[0] = texture ? texture : world->m_WhiteTexture;
        return &ro;
    }

    // Closes the batch opened by NewRecord: everything appended since then belongs to it. A start
    // of 60 and a size of 72 give a count of 12; a batch that wrote nothing gets 0.
    static void FinishRecord(RenderGuiContext* context, tnRender::RenderObject* ro)
    {
        ro->m_VertexCount = context->m_GuiWorld->m_ClientVertexBuffer.Size() - ro->m_VertexStart;
    }

    // Transforms a point of the node's unit square and stores it with its texture coordinates and
    // colour.
    static inline void WriteVertex(BoxVertex* out, const Matrix4& m, float x, float y, float u, float v, const Vector4& color)
    {
        // The point is (x, y, 0, 1), so the matrix's third column drops out and the fourth is
        // added as it is. The resulting w is not stored, so there is no perspective divide.
        const Vector4 p = m[0] * x + m[1] * y + m[3];
        out->m_Position[0] = p.getX();
        out->m_Position[1] = p.getY();
        out->m_Position[2] = p.getZ();
        out->m_UV[0] = u;
        out->m_UV[1] = v;
        out->m_Color[0] = color.getX();
        out->m_Color[1] = color.getY();
        out->m_Color[2] = color.getZ();
        out->m_Color[3] = color.getW();
    }

    // Extends the array by count vertices and returns the first of them. Room must have been
    // reserved before, as nothing grows here. The caller has to fill all of them, or cut the size
    // back as WritePie does.
    static BoxVertex* Append(GuiWorld* world, uint32_t count)
    {
        tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        TN_ASSERT(vertices.Remaining() >= count);
        BoxVertex* out = vertices.End();
        vertices.SetSize(vertices.Size() + count);
        return out;
    }

    // ---- boxes

    // The sprite geometry of the node's current frame, when it shows one.
    static const tnGameSystemTDF::SpriteGeometry* FrameGeometry(tnGui::Scene* scene, tnGui::HNode node)
    {
        tnGui::NodeTextureType type;
        const TextureSetResource* texture_set = (const TextureSetResource*)tnGui::GetNodeTexture(scene, node, &type);
        // The pointer is a texture set only for this type, so it must not be read before the
        // check.
        if (type != tnGui::NODE_TEXTURE_TYPE_TEXTURE_SET)
            return 0;
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        const int32_t frame = tnGui::GetNodeAnimationFrame(scene, node);
        // A node that plays no frame, or a frame past the table, has no geometry; ShapeOf then
        // falls back to the grid.
        if (set->m_Geometries.m_ArrayCount == 0 || frame < 0 || (uint32_t)frame >= set->m_FrameIndices.m_ArrayCount)
            return 0;
        // The frame number is not the geometry's index: the table translates it, and the result is
        // checked against the geometry count on its own.
        const uint32_t index = set->m_FrameIndices[frame];
        return index < set->m_Geometries.m_ArrayCount ? &set->m_Geometries[index] : 0;
    }

    // The ways a box can be written: a plain quad with the whole texture, the triangles stored
    // with the texture set's frame, or a grid of nine cells for margins and flipbook rectangles.
    enum BoxKind
    {
        BOX_QUAD,
        BOX_GEOMETRY,
        BOX_GRID,
    };

    // What ShapeOf decides about a box. The UV and geometry pointers belong to the scene and the
    // texture set and are only borrowed while the batch is written.
    struct BoxShape
    {
        BoxKind                                m_Kind;
        const float*                           m_UV;       // the frame's corners, null without a flipbook
        const tnGameSystemTDF::SpriteGeometry* m_Geometry;
        // Margins in the order left, top, right, bottom, as WriteGrid reads them.
        Vector4                                m_Slice9;
        // The exact number the matching write function appends; the reservation adds these up.
        uint32_t                               m_VertexCount;
    };

    // Chooses how a box is drawn and how many vertices that takes. RenderBoxNodes calls it once to
    // count and again to write, so it has to give the same answer both times.
    static BoxShape ShapeOf(tnGui::Scene* scene, tnGui::HNode node, bool has_texture)
    {
        BoxShape shape;
        shape.m_Slice9 = tnGui::GetNodeSlice9(scene, node);
        shape.m_UV = tnGui::GetNodeFlipbookAnimUV(scene, node);
        shape.m_Geometry = 0;
        const Vector4& s = shape.m_Slice9;
        const bool slice9 = s.getX() + s.getY() + s.getZ() + s.getW() != 0.0f;
        // Without a texture slicing would show no difference, and without margins or a flipbook
        // the corners of the whole texture are enough.
        if (!has_texture || (!slice9 && !shape.m_UV))
        {
            shape.m_Kind = BOX_QUAD;
            shape.m_VertexCount = QUAD_VERTICES;
        }
        else if (!slice9 && (shape.m_Geometry = FrameGeometry(scene, node)) != 0)
        {
            shape.m_Kind = BOX_GEOMETRY;
            shape.m_VertexCount = shape.m_Geometry->m_Indices.m_ArrayCount;
        }
        else
        {
            shape.m_Kind = BOX_GRID;
            shape.m_VertexCount = GRID_VERTICES;
        }
        return shape;
    }

    // The unit square as the triangles (0,0), (1,0), (1,1) and (0,0), (1,1), (0,1), both wound the
    // same way. Texture coordinates equal positions, so v grows upwards with y.
    static void WriteQuad(GuiWorld* world, const Matrix4& m, const Vector4& color)
    {
        BoxVertex* v = Append(world, QUAD_VERTICES);
        WriteVertex(&v[0], m, 0, 0, 0, 0, color);
        WriteVertex(&v[1], m, 1, 0, 1, 0, color);
        WriteVertex(&v[2], m, 1, 1, 1, 1, color);
        WriteVertex(&v[3], m, 0, 0, 0, 0, color);
        WriteVertex(&v[4], m, 1, 1, 1, 1, color);
        WriteVertex(&v[5], m, 0, 1, 0, 1, color);
    }

    // Writes the frame's stored triangles, one vertex for each index. A flip mirrors the positions
    // and leaves the texture coordinates alone.
    static void WriteGeometry(GuiWorld* world, tnGui::Scene* scene, tnGui::HNode node, const tnGameSystemTDF::SpriteGeometry* g,
                              const Matrix4& m, const Vector4& color)
    {
        bool fh, fv;
        tnGui::GetNodeFlipbookAnimUVFlip(scene, node, &fh, &fv);
        const float sx = fh ? -1.0f : 1.0f;
        const float sy = fv ? -1.0f : 1.0f;
        // The vertex array holds x and y in turn, so it has half as many vertices as numbers.
        const uint32_t nv = g->m_Vertices.m_ArrayCount / 2;
        const uint32_t count = g->m_Indices.m_ArrayCount;
        BoxVertex* v = Append(world, count);
        for (uint32_t i = 0; i < count; ++i)
        {
            // Both flips together are a half turn and keep the winding; just one reverses it. With
            // 4 vertices and one flip, the triangle 0, 1, 2 is read as 3, 2, 1.
            const uint32_t k = g->m_Indices[i];
            // One flip turns the triangles over: their winding is kept by walking the vertices backwards.
            const uint32_t j = fh != fv ? nv - k - 1 : k;
            // Stored positions lie around the origin, and adding 0.5 moves them into the unit
            // square: x = -0.5 lands at 0, or at 1 when mirrored. Position and texture coordinates
            // use the same j, so each point keeps its part of the image.
            WriteVertex(&v[i], m, sx * g->m_Vertices[2 * j] + 0.5f, sy * g->m_Vertices[2 * j + 1] + 0.5f, g->m_Uvs[2 * j],
                        g->m_Uvs[2 * j + 1], color);
        }
    }

    // Where Span puts its four values: in the order given, or back to front for a mirrored axis.
    static const uint8_t PLAIN_ORDER[4] = {0, 1, 2, 3};
    static const uint8_t REVERSED_ORDER[4] = {3, 2, 1, 0};
    // The whole texture as u, v pairs in the layout of a flipbook frame: bottom left, top left,
    // top right, bottom right. It serves a sliced node without a flipbook and counts as not
    // rotated, since its first two u are equal.
    static const float DEFAULT_CORNERS[8] = {0, 0, 0, 1, 1, 1, 1, 0};

    // The four coordinates of a grid axis, placed in the order given.
    static inline void Span(float out[4], const uint8_t* order, float a, float b, float c, float d)
    {
        // With the reversed order the result is d, c, b, a: the grid positions stay where they are
        // and the image is mirrored across them.
        out[order[0]] = a;
        out[order[1]] = b;
        out[order[2]] = c;
        out[order[3]] = d;
    }

    // Draws a box as a 4 by 4 lattice of corners. Margins are measured against the node's size for
    // the positions and against the texture's size for the coordinates, so the border cells keep
    // their size while the middle stretches.
    static void WriteGrid(GuiWorld* world, tnGui::Scene* scene, tnGui::HNode node, const BoxShape& shape, const Matrix4& m,
                          const Vector4& color, float w0, float h0)
    {
        const Vector3 size = tnGui::GetNodeSize(scene, node);
        const float left = shape.m_Slice9.getX(), top = shape.m_Slice9.getY();
        const float right = shape.m_Slice9.getZ(), bottom = shape.m_Slice9.getW();
        // A node with almost no extent gets the factor 0, which avoids a division by zero and
        // collapses its margins.
        const float fx = size.getX() > 0.001f ? 1.0f / size.getX() : 0.0f;
        const float fy = size.getY() > 0.001f ? 1.0f / size.getY() : 0.0f;
        // Fractions of the unit square: a width of 200 with left 20 and right 40 gives 0, 0.1,
        // 0.8, 1.
        const float xs[4] = {0.0f, left * fx, 1.0f - right * fx, 1.0f};
        // Bottom comes before top because y grows upwards.
        const float ys[4] = {0.0f, bottom * fy, 1.0f - top * fy, 1.0f};

        const float* uv = shape.m_UV ? shape.m_UV : DEFAULT_CORNERS;
        bool fh = false, fv = false;
        if (shape.m_UV)
            tnGui::GetNodeFlipbookAnimUVFlip(scene, node, &fh, &fv);
        // Three corners are enough for a rectangle: a is bottom left, b top left and c top right
        // of the image as shown.
        const float ua = uv[0], va = uv[1], ub = uv[2], vb = uv[3], uc = uv[4], vc = uv[5];
        // In an upright frame a and b share u, and b and c share v. If either pair differs, the
        // frame is stored turned.
        const bool rotated = !(ua == ub || vb == vc);
        // The image of a rotated frame lies turned by a quarter in the atlas.
        const uint8_t* tu = (rotated ? fv : fh) ? REVERSED_ORDER : PLAIN_ORDER;
        const uint8_t* tv = (rotated ? fh : fv) ? REVERSED_ORDER : PLAIN_ORDER;
        float us[4], vs[4];
        if (!rotated)
        {
            // Margins are in texels, so dividing by the texture's width or height turns them into
            // coordinates: 16 texels of 512 are 0.03125.
            Span(us, tu, ua, ua + left / w0, uc - right / w0, uc);
            Span(vs, tv, va, va + bottom / h0, vb - top / h0, vb);
        }
        else
        {
            // Here u runs from bottom to top, and v runs from left to right with falling values,
            // so the left margin is subtracted and the right one added.
            Span(us, tu, ua, ua + bottom / w0, ub - top / w0, ub);
            Span(vs, tv, va, va - left / h0, vc + right / h0, vc);
        }

        BoxVertex* v = Append(world, GRID_VERTICES);
        // Corner (row i, column j).
        auto corner = [&](BoxVertex* out, uint32_t i, uint32_t j) {
            // For a turned frame the row picks u and the column picks v, the reverse of the
            // upright case.
            const float u = rotated ? us[i] : us[j];
            const float t = rotated ? vs[j] : vs[i];
            WriteVertex(out, m, xs[j], ys[i], u, t, color);
        };
        // Each cell gets two triangles in the same winding as WriteQuad.
        for (uint32_t r = 0; r < 3; ++r)
        {
            for (uint32_t c = 0; c < 3; ++c)
            {
                corner(v++, r, c);
                corner(v++, r, c + 1);
                corner(v++, r + 1, c + 1);
                corner(v++, r, c);
                corner(v++, r + 1, c + 1);
                corner(v++, r + 1, c);
            }
        }
    }

    // Bones draw nothing, but they can lie inside a batch. Each renderer has to skip them both
    // when it counts and when it writes, or the reservation won't match.
    static bool IsBone(tnGui::Scene* scene, const tnGui::RenderEntry& entry)
    {
        return tnGui::GetNodeIsBone(scene, entry.m_Node);
    }

    // Draws one batch of boxes as a triangle list: one record, one reservation for all nodes, then
    // each node's vertices in entry order.
    void RenderBoxNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                        const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context)
    {
        // The first entry stands for the whole batch: RenderNodes starts a batch at a node that is
        // not a bone and keeps it to equal texture, blend mode and scope.
        const tnGui::HNode first = entries[0].m_Node;
        TN_ASSERT(tnGui::GetNodeType(scene, first) == tnGui::NODE_TYPE_BOX);
        GuiWorld* world = context->m_GuiWorld;
        const tnGraphics::HTexture texture = NodeTexture(scene, first);
        const tnGraphics::HTexture drawn = texture ? texture : world->m_WhiteTexture;
        // The size of the texture really bound, the white one included, so WriteGrid has a nonzero
        // divisor for its margins.
        const float w0 = tnGraphics::GetOriginalTextureWidth(drawn);
        const float h0 = tnGraphics::GetOriginalTextureHeight(drawn);
        TN_ASSERT(w0 > 0 && h0 > 0);

        tnRender::RenderObject* ro =
            NewRecord(context, scopes[0], tnGui::GetNodeBlendMode(scene, first), tnGraphics::PRIMITIVE_TRIANGLES, texture);
        if (!ro)
            return;
        // Each node's own count: texture-set geometry writes one vertex an index.
        uint32_t need = 0;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (!IsBone(scene, entries[i]))
                need += ShapeOf(scene, entries[i].m_Node, texture != 0).m_VertexCount;
        }
        // Reserved once before the writing, because Append only asserts that there is room.
        ReserveVertices(world, need);
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (IsBone(scene, entries[i]))
                continue;
            const tnGui::HNode node = entries[i].m_Node;
            const BoxShape shape = ShapeOf(scene, node, texture != 0);
            const Vector4 color = EntryColor(scene, node, opacities[i]);
            switch (shape.m_Kind)
            {
            case BOX_QUAD: WriteQuad(world, transforms[i], color); break;
            case BOX_GEOMETRY: WriteGeometry(world, scene, node, shape.m_Geometry, transforms[i], color); break;
            case BOX_GRID: WriteGrid(world, scene, node, shape, transforms[i], color, w0, h0); break;
            }
        }
        FinishRecord(context, ro);
    }

    // ---- pies

    // cos over one turn in 128 steps (and one more, for the interpolation's last step).
    struct CosTable
    {
        // Fills 129 values. The last repeats the first, so TableCos can read entry + 1 without a
        // wrap even for entry 127.
        CosTable()
        {
            for (uint32_t i = 0; i <= 128; ++i)
                m_Values[i] = cosf(2.0f * PI * (float)i / 128.0f);
        }
        float m_Values[129];
    };
    static const CosTable COS_TABLE;

    // The angle scaled to 16 bits, a turn being 65536: the entry in its top 7
    // bits, the fraction in the 9 below.
    static inline float TableCos(float angle)
    {
        // The cast to a signed integer comes first, since a negative float can't be converted
        // directly to an unsigned type. Cutting to 16 bits then wraps whole turns: -90 degrees is
        // about -16384, which becomes 49152, or 270 degrees.
        const uint16_t a = (uint16_t)(int32_t)(angle * (65536.0f / (2.0f * PI)));
        const uint32_t entry = a >> 9;
        const float t = (float)(a & 511) * (1.0f / 512.0f);
        const float* table = COS_TABLE.m_Values;
        // Straight interpolation between two neighbouring entries. 49152 is entry 96 with fraction
        // 0, so the cosine is the table's value for 270 degrees.
        return table[entry] + (table[entry + 1] - table[entry]) * t;
    }

    // The sine is the cosine a quarter turn earlier. Angles below 90 degrees become negative here,
    // which TableCos wraps.
    static inline float TableSin(float angle)
    {
        return TableCos(angle - 0.5f * PI);
    }

    // The texture rectangle a pie maps its unit square onto.
    struct PieTexture
    {
        // The starting coordinate and the signed extent on each axis; a negative extent runs the
        // image backwards.
        float m_U, m_DU, m_V, m_DV;
        // When set, y moves along u and x along v.
        bool  m_Rotated;
    };

    // Reduces the node's flipbook frame and its flips to a start and an extent on each axis, so
    // that WritePie can map a point with one multiplication and one addition.
    static PieTexture PieTextureOf(tnGui::Scene* scene, tnGui::HNode node)
    {
        // The whole texture, for a node without a flipbook. WritePie multiplies the v extent by 1
        // - y, so v = 1 - (1 - y) = y, the same mapping as WriteQuad.
        PieTexture t = {0.0f, 1.0f, 1.0f, -1.0f, false};
        const float* uv = tnGui::GetNodeFlipbookAnimUV(scene, node);
        if (!uv)
            return t;
        bool fh, fv;
        tnGui::GetNodeFlipbookAnimUVFlip(scene, node, &fh, &fv);
        const float ua = uv[0], va = uv[1], ub = uv[2], vb = uv[3], uc = uv[4], vc = uv[5];
        t.m_Rotated = !(ua == ub || vb == vc);
        // As in WriteGrid, the flips change axes when the frame is stored turned.
        const bool flip_u = t.m_Rotated ? fv : fh;
        const bool flip_v = t.m_Rotated ? fh : fv;
        t.m_U = ua;
        t.m_DU = uc - ua;
        if (flip_u)
        {
            t.m_DU = -t.m_DU;
            t.m_U = uc;
        }
        // An upright frame starts at its top and runs down with 1 - y; a turned one starts at the
        // left and runs with x.
        t.m_V = t.m_Rotated ? va : vb;
        t.m_DV = t.m_Rotated ? vc - va : va - vb;
        if (flip_v)
        {
            t.m_DV = -t.m_DV;
            // The extent is already negated, so subtracting it moves the start to the far end:
            // from 1 with extent -1 to 0 with extent 1.
            t.m_V -= t.m_DV;
        }
        return t;
    }

    // Writes one pie or ring as a triangle strip of inner and outer points, going round from angle
    // 0 to the fill angle.
    static void WritePie(GuiWorld* world, tnGui::Scene* scene, tnGui::HNode node, const Matrix4& m, const Vector4& color)
    {
        const Vector3 size = tnGui::GetNodeSize(scene, node);
        // The inner radius is divided by the width below, so a node with almost no width is left
        // out and writes nothing.
        if (fabsf(size.getX()) < 0.001f)
            return;
        const uint32_t perimeter = tnGui::GetNodePerimeterVertices(scene, node);
        const uint32_t n = perimeter > 4 ? perimeter : 4;
        const float fill = tnGui::GetNodePieFillAngle(scene, node);
        const float sign = fill < 0.0f ? -1.0f : 1.0f;
        // At most one turn, in radians. The direction is kept apart in sign, so the loop can work
        // with growing angles.
        const float fill_abs = (fabsf(fill) > 360.0f ? 360.0f : fabsf(fill)) * (PI / 180.0f);
        // The step divides the full turn, not the filled part, so the outline is equally fine at
        // each fill angle.
        const float step = 2.0f * PI / (float)n;
        // Rounds the number of steps up and adds one for the closing edge. With n = 32 a step is
        // 11.25 degrees: 90 degrees gives 8 + 1 = 9 steps, and 100 degrees gives 9 + 1 = 10, the
        // last of them shorter. A fill of 0 still gives one step.
        const uint32_t steps = (uint32_t)floorf(fill_abs / step + 0.999f) + 1;
        // The inner radius as a fraction of the width, in the unit square where the rim lies at
        // 0.5. A radius of 0 puts each inner point at the centre.
        const float r = tnGui::GetNodeInnerRadius(scene, node) / size.getX();
        const bool rectangle = tnGui::GetNodeOuterBounds(scene, node) == tnGui::PIEBOUNDS_RECTANGLE;
        const PieTexture tex = PieTextureOf(scene, node);

        // Written in the room reserved for the node's most, then cut to what was written.
        tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        BoxVertex* const first = Append(world, ComputeRequiredVertices(perimeter));
        BoxVertex* out = first;
        // Takes a point of the unit square, finds its texture coordinates and writes the next
        // vertex.
        auto point = [&](float x, float y) {
            const float u = tex.m_Rotated ? tex.m_U + y * tex.m_DU : tex.m_U + x * tex.m_DU;
            const float v = tex.m_Rotated ? tex.m_V + x * tex.m_DV : tex.m_V + (1.0f - y) * tex.m_DV;
            WriteVertex(out++, m, x, y, u, v, color);
        };
        // The angle written last and the next corner of the rectangle, at 45, 135, 225 and 315
        // degrees.
        float last = 0.0f;
        float corner = 0.25f * PI;
        for (uint32_t i = 0; i < steps;)
        {
            // The last step ends exactly on the fill angle, which need not be a multiple of the
            // step.
            float a = i == steps - 1 ? fill_abs : (float)i * step;
            // A corner between the last angle and this one gets its own step first, and i stays,
            // so the regular angle follows in the next round. With n = 4 and a full turn the
            // angles are 0, 45, 90, 135 and so on. Without it the outline would cut across the
            // rectangle's corners.
            const bool at_corner = rectangle && last < corner && a >= corner;
            if (at_corner)
            {
                a = corner;
                corner += 0.5f * PI;
            }
            else
            {
                ++i;
            }
            last = a;
            const float c = TableCos(sign * a);
            const float s = TableSin(sign * a);
            // Stretches the ray to the edge of the unit square. At 45 degrees 0.5 / 0.7071 is
            // 0.7071, which lands on the corner (1, 1); at 0 degrees it stays 0.5. One of the two
            // values is always clearly above 0, so the division holds.
            const float k = rectangle ? 0.5f / fmaxf(fabsf(c), fabsf(s)) : 0.5f;
            // Repeated ends join consecutive pies of the strip by degenerate triangles.
            if (out == first)
                point(0.5f + r * c, 0.5f + r * s);
            // Inner point first, then outer: the strip depends on this alternation.
            point(0.5f + r * c, 0.5f + r * s);
            point(0.5f + k * c, 0.5f + k * s);
        }
        *out = out[-1];
        // One extra vertex at the start, one at the end and pairs between them make an even count,
        // so the next pie of the strip begins with the same winding.
        ++out;
        TN_ASSERT((uint32_t)(out - first) <= ComputeRequiredVertices(perimeter));
        // Gives back the unused places, so the next node's vertices follow without a gap.
        vertices.SetSize((uint32_t)(out - vertices.Begin()));
    }

    // Draws one batch of pies as a single triangle strip. Room is reserved for each node's worst
    // case before the first is written.
    void RenderPieNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                        const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context)
    {
        const tnGui::HNode first = entries[0].m_Node;
        TN_ASSERT(tnGui::GetNodeType(scene, first) == tnGui::NODE_TYPE_PIE);
        GuiWorld* world = context->m_GuiWorld;
        tnRender::RenderObject* ro = NewRecord(context, scopes[0], tnGui::GetNodeBlendMode(scene, first), tnGraphics::PRIMITIVE_TRIANGLE_STRIP,
                                               NodeTexture(scene, first));
        if (!ro)
            return;
        uint32_t need = 0;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (!IsBone(scene, entries[i]))
                need += ComputeRequiredVertices(tnGui::GetNodePerimeterVertices(scene, entries[i].m_Node));
        }
        ReserveVertices(world, need);
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (!IsBone(scene, entries[i]))
                WritePie(world, scene, entries[i].m_Node, transforms[i], EntryColor(scene, entries[i].m_Node, opacities[i]));
        }
        FinishRecord(context, ro);
    }

    // ---- texts

    struct TextAlignment
    {
        uint8_t m_Align;  // left 0, centre 1, right 2
        uint8_t m_VAlign; // top 0, middle 1, bottom 2
    };

    // Indexed by the pivot's number, so the rows have to stay in the order of the pivot enum.
    static const TextAlignment PIVOT_ALIGNMENTS[] = {
        {1, 1}, // PIVOT_CENTER
        {1, 0}, // PIVOT_N
        {2, 0}, // PIVOT_NE
        {2, 1}, // PIVOT_E
        {2, 2}, // PIVOT_SE
        {1, 2}, // PIVOT_S
        {0, 2}, // PIVOT_SW
        {0, 1}, // PIVOT_W
        {0, 0}, // PIVOT_NW
    };

    // Queues the texts of a batch instead of making a render record: each text carries its own
    // transform, colours and stencil settings, and the closing flush gives them one common place
    // in the drawing order.
    void RenderTextNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                         const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context)
    {
        const uint16_t render_order = tnGui::GetRenderOrder(scene);
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (IsBone(scene, entries[i]))
                continue;
            const tnGui::HNode node = entries[i].m_Node;
            TN_ASSERT(tnGui::GetNodeType(scene, node) == tnGui::NODE_TYPE_TEXT);
            // A text without a font has nothing to draw with.
            tnRender::FontMap* font = (tnRender::FontMap*)tnGui::GetNodeFont(scene, node);
            if (!font)
                continue;
            const float opacity = opacities[i];
            const Vector4 outline = tnGui::GetNodeProperty(scene, node, tnGui::PROPERTY_OUTLINE);
            const Vector4 shadow = tnGui::GetNodeProperty(scene, node, tnGui::PROPERTY_SHADOW);
            const Vector3 size = tnGui::GetNodeSize(scene, node);
            tnRender::DrawTextParams text;
            text.m_WorldTransform = transforms[i];
            text.m_FaceColor = EntryColor(scene, node, opacity);
            // Outline and shadow keep their own alpha, scaled by the entry's opacity, while the
            // face takes the opacity as its alpha.
            text.m_OutlineColor = Vector4(outline.getX(), outline.getY(), outline.getZ(), outline.getW() * opacity);
            text.m_ShadowColor = Vector4(shadow.getX(), shadow.getY(), shadow.getZ(), shadow.getW() * opacity);
            text.m_Text = tnGui::GetNodeText(scene, node);
            text.m_RenderOrder = render_order;
            text.m_Width = size.getX();
            text.m_Height = size.getY();
            text.m_LineBreak = tnGui::GetNodeLineBreak(scene, node);
            text.m_Leading = tnGui::GetNodeTextLeading(scene, node);
            text.m_Tracking = tnGui::GetNodeTextTracking(scene, node);
            // Texts can be the first scoped draw of a scene, so this call too may carry the
            // stencil clear.
            ApplyStencilScope(context, scopes[i], &text.m_StencilTestParams);
            text.m_StencilTestParamsSet = true;
            const uint32_t pivot = (uint32_t)tnGui::GetNodePivot(scene, node);
            // A pivot outside the table leaves the alignment the parameters were constructed with.
            if (pivot < sizeof(PIVOT_ALIGNMENTS) / sizeof(PIVOT_ALIGNMENTS[0]))
            {
                text.m_Align = PIVOT_ALIGNMENTS[pivot].m_Align;
                text.m_VAlign = PIVOT_ALIGNMENTS[pivot].m_VAlign;
            }
            if (!text.m_Text)
                text.m_Text = "";
            tnRender::DrawText(context->m_RenderContext, font, 0, 0, text);
        }
        // One number for the whole batch, taken from the counter the records use, so the texts
        // land between the records made before and after them.
        const uint32_t order = context->m_NextSortOrder++;
        // The key has the same layout as in CompGuiRender: the render order above, the sort order
        // in the low 16 bits. Render order 2 with sort order 5 gives 131077. The sort order must
        // stay below 65536 for the render order to decide first.
        tnRender::FlushTexts(context->m_RenderContext, tnRender::RENDER_ORDER_AFTER_WORLD, ((uint32_t)render_order << 16) + order);
    }

    // ---- spine nodes

    void RenderSpineNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                          const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context)
    {
        const tnGui::HNode first = entries[0].m_Node;
        TN_ASSERT(tnGui::GetNodeType(scene, first) == tnGui::NODE_TYPE_SPINE);
        GuiWorld* world = context->m_GuiWorld;
        tnRender::RenderObject* ro =
            NewRecord(context, scopes[0], tnGui::GetNodeBlendMode(scene, first), tnGraphics::PRIMITIVE_TRIANGLES, NodeTexture(scene, first));
        if (!ro)
            return;
        uint32_t need = 0;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            // A node without a rig instance counts as nothing; the writing loop repeats the same
            // test so that both agree.
            tnRig::RigInstance* instance = IsBone(scene, entries[i]) ? 0 : tnGui::GetNodeRigInstance(scene, entries[i].m_Node);
            if (instance)
                need += tnRig::GetVertexCount(instance);
        }
        ReserveVertices(world, need);
        tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            tnRig::RigInstance* instance = IsBone(scene, entries[i]) ? 0 : tnGui::GetNodeRigInstance(scene, entries[i].m_Node);
            if (!instance)
                continue;
            // The rig writes straight into the reserved room at the array's end and returns the
            // position after its last vertex. Its vertex format therefore has to match the layout
            // of BoxVertex.
            BoxVertex* end = (BoxVertex*)tnRig::GenerateVertexData(world->m_RigContext, instance, transforms[i], Matrix4::identity(),
                                                                   EntryColor(scene, entries[i].m_Node, opacities[i]),
                                                                   tnRig::RIG_VERTEX_FORMAT_SPINE, vertices.End());
            // The array did not see these writes, so its size is set from the returned pointer;
            // the next instance starts there.
            vertices.SetSize((uint32_t)(end - vertices.Begin()));
        }
        FinishRecord(context, ro);
    }

    // ---- particle-effect nodes

    static const uint32_t PARTICLE_VERTEX_SIZE = sizeof(BoxVertex);

    // Draws one batch of emitters. A first pass places the instances and counts their vertices,
    // then the record is made, and a second pass generates the vertices within the byte budget.
    void RenderParticlefxNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                               const tnGui::StencilScope** scopes, uint32_t entry_count, RenderGuiContext* context)
    {
        TN_ASSERT(tnGui::GetNodeType(scene, entries[0].m_Node) == tnGui::NODE_TYPE_PARTICLEFX);
        GuiWorld* world = context->m_GuiWorld;
        tnParticle::Context* particles = world->m_ParticleContext;
        const uint32_t max_size = tnParticle::GetMaxVertexBufferSize(particles);
        // The bytes still free under the particle limit, after the earlier batches of this scene.
        // The comparison keeps the unsigned subtraction from wrapping round once the limit is
        // reached.
        uint32_t budget = max_size > world->m_RenderedParticlesSize ? max_size - world->m_RenderedParticlesSize : 0;

        uint32_t count = 0;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (IsBone(scene, entries[i]))
                continue;
            const tnParticle::EmitterBatchInfo* info = (const tnParticle::EmitterBatchInfo*)entries[i].m_RenderData;
            Matrix4 m = transforms[i];
            // Takes the scale out of the copy and returns it, so that the copy's upper part is a
            // pure rotation for the quaternion. The position is read from the untouched transform.
            const Vector3 scale = RemoveScale(&m);
            tnParticle::SetPosition(particles, info->m_Instance, Point3(transforms[i].getTranslation()));
            tnParticle::SetRotation(particles, info->m_Instance, Quat(m.getUpper3x3()));
            // A particle instance has a single scale, so the x scale stands for all axes.
            tnParticle::SetScale(particles, info->m_Instance, scale.getX());
            count += tnParticle::GetEmitterVertexCount(particles, info->m_Instance, info->m_EmitterIndex);
        }

        // Blend mode, texture and constants come from the first emitter's data, not from the node.
        // The batch hash compared in BatchState keeps differing emitters apart.
        const tnParticle::EmitterBatchInfo* first = (const tnParticle::EmitterBatchInfo*)entries[0].m_RenderData;
        tnRender::RenderObject* ro =
            NewRecord(context, scopes[0], first->m_BlendMode, tnGraphics::PRIMITIVE_TRIANGLES, (tnGraphics::HTexture)first->m_Texture);
        if (!ro)
            return;
        for (uint32_t k = 0; k < first->m_RenderConstantCount; ++k)
            tnRender::EnableRenderObjectConstant(ro, first->m_RenderConstants[k].m_NameHash, first->m_RenderConstants[k].m_Value);
        const uint32_t budget_vertices = budget / PARTICLE_VERTEX_SIZE;
        // No more room than the budget allows, even if the emitters ask for more.
        ReserveVertices(world, count < budget_vertices ? count : budget_vertices);

        tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        uint32_t written = 0;
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (IsBone(scene, entries[i]))
                continue;
            const tnParticle::EmitterBatchInfo* info = (const tnParticle::EmitterBatchInfo*)entries[i].m_RenderData;
            const uint32_t room = vertices.Remaining() * PARTICLE_VERTEX_SIZE;
            uint32_t used = 0;
            // The limit passed is the smaller of the free room and the remaining budget, both in
            // bytes, so the generator stays inside the reservation. It reports the bytes it wrote
            // in used.
            tnParticle::GenerateVertexData(particles, world->m_DT, info->m_Instance, info->m_EmitterIndex,
                                           EntryColor(scene, entries[i].m_Node, opacities[i]), vertices.End(), room < budget ? room : budget,
                                           &used, tnParticle::VERTEX_FORMAT_GUI);
            vertices.SetSize(vertices.Size() + used / PARTICLE_VERTEX_SIZE);
            budget -= used;
            written += used;
        }
        // Added to the running total that the scene's next particle batch subtracts from the
        // limit.
        world->m_RenderedParticlesSize += written;
        FinishRecord(context, ro);
    }

    // ---- the pass

    // What neighbouring entries must share to draw as one batch.
    struct BatchState
    {
        tnGui::NodeType           m_Type;
        uint32_t                  m_BlendMode;
        tnGraphics::HTexture      m_Texture;
        void*                     m_Font;
        // Compared as a pointer: two scopes with equal contents still split a batch.
        const tnGui::StencilScope* m_Scope;
        // Zero for nodes that are not particle effects, so it plays no part in comparing them.
        uint32_t                  m_ParticleHash;

        bool operator==(const BatchState& o) const
        {
            return m_Type == o.m_Type && m_BlendMode == o.m_BlendMode && m_Texture == o.m_Texture && m_Font == o.m_Font &&
                   m_Scope == o.m_Scope && m_ParticleHash == o.m_ParticleHash;
        }
    };

    // Collects the state of one entry. Only particle entries have their render data read as
    // emitter information, and only when it is set.
    static BatchState StateOf(tnGui::Scene* scene, const tnGui::RenderEntry& entry, const tnGui::StencilScope* scope)
    {
        BatchState state;
        state.m_Type = tnGui::GetNodeType(scene, entry.m_Node);
        state.m_BlendMode = tnGui::GetNodeBlendMode(scene, entry.m_Node);
        state.m_Texture = NodeTexture(scene, entry.m_Node);
        state.m_Font = tnGui::GetNodeFont(scene, entry.m_Node);
        state.m_Scope = scope;
        state.m_ParticleHash = state.m_Type == tnGui::NODE_TYPE_PARTICLEFX && entry.m_RenderData
                                   ? ((const tnParticle::EmitterBatchInfo*)entry.m_RenderData)->m_BatchHashNoMaterial
                                   : 0;
        return state;
    }

    // Hands a batch to the renderer of its type. The arrays already begin at the batch's first
    // entry; a type without a renderer draws nothing.
    static void DrawBatch(tnGui::NodeType type, tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms,
                          const float* opacities, const tnGui::StencilScope** scopes, uint32_t count, RenderGuiContext* context)
    {
        switch (type)
        {
        case tnGui::NODE_TYPE_BOX: RenderBoxNodes(scene, entries, transforms, opacities, scopes, count, context); break;
        case tnGui::NODE_TYPE_TEXT: RenderTextNodes(scene, entries, transforms, opacities, scopes, count, context); break;
        case tnGui::NODE_TYPE_PIE: RenderPieNodes(scene, entries, transforms, opacities, scopes, count, context); break;
        case tnGui::NODE_TYPE_SPINE: RenderSpineNodes(scene, entries, transforms, opacities, scopes, count, context); break;
        case tnGui::NODE_TYPE_PARTICLEFX: RenderParticlefxNodes(scene, entries, transforms, opacities, scopes, count, context); break;
        default: break;
        }
    }

    // The callback CompGuiRender gives to RenderScene. It splits one scene's entries into batches,
    // draws them in order, and uploads the vertices gathered so far.
    void RenderNodes(tnGui::Scene* scene, const tnGui::RenderEntry* entries, const Matrix4* transforms, const float* opacities,
                     const tnGui::StencilScope** scopes, uint32_t entry_count, void* user_context)
    {
        TN_PROFILE("Gui", "RenderNodes");
        if (entry_count == 0)
            return;
        RenderGuiContext* context = (RenderGuiContext*)user_context;
        GuiWorld* world = context->m_GuiWorld;
        // The particle budget counts anew for each scene.
        world->m_RenderedParticlesSize = 0;
        // Asks for a fresh stencil buffer for this scene, so reference values left by an earlier
        // scene can't pass its tests.
        context->m_StencilClearPending = 1;

        // A batch starts at a node that is not a bone; bones neither join nor split one.
        uint32_t start = entry_count;
        BatchState current = {};
        for (uint32_t i = 0; i < entry_count; ++i)
        {
            if (IsBone(scene, entries[i]))
                continue;
            const BatchState state = StateOf(scene, entries[i], scopes[i]);
            if (start == entry_count)
            {
                start = i;
                current = state;
                continue;
            }
            if (state == current)
                continue;
            // The batch covers the entries from start up to, but not including, i. With box, bone,
            // box, text it is closed at i = 3 with a count of 3, the bone included.
            DrawBatch(current.m_Type, scene, entries + start, transforms + start, opacities + start, scopes + start, i - start, context);
            start = i;
            current = state;
        }
        // The loop closes a batch only when the state changes, so the last one is drawn here.
        if (start < entry_count)
            DrawBatch(current.m_Type, scene, entries + start, transforms + start, opacities + start, scopes + start, entry_count - start,
                      context);

        const tnArray<BoxVertex>& vertices = world->m_ClientVertexBuffer;
        // The array keeps growing through the frame's scenes, and the records count from its
        // beginning. So the whole array is uploaded again each time, and the last upload holds the
        // vertices of all scenes.
        tnGraphics::SetVertexBufferData(world->m_VertexBuffer, vertices.Size() * sizeof(BoxVertex), vertices.Begin(),
                                        tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        TN_PROFILE_COUNTER("Gui.VertexCount", vertices.Size());
    }

    // Called for the entries CompGuiRender submitted; only the batch operation has work to do.
    void GuiRenderDispatch(const tnRender::RenderListDispatchParams& params)
    {
        if (params.m_Operation != tnRender::RENDER_LIST_OPERATION_BATCH)
            return;
        // The range holds indices into the entry buffer. The user data is the address of a render
        // object in the world's record array, so the records must stay in place until then.
        for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            tnRender::AddToRender(params.m_Context, (tnRender::RenderObject*)params.m_Buf[*i].m_UserData);
    }

    // Builds a frame's render list for one world: sizes the records, runs each active scene
    // through RenderNodes, and submits an entry for each new record.
    UpdateResult CompGuiRender(const ComponentsRenderParams* params)
    {
        GuiContext* gui_context = (GuiContext*)params->m_Context;
        GuiWorld* world = (GuiWorld*)params->m_World;
        tnRender::RenderContext* render_context = gui_context->m_RenderContext;

        tnArray<GuiRenderObject>& records = world->m_GuiRenderObjects;
        const uint32_t capacity = GuiRenderRecordCapacity(world);
        // The only place where the record array grows, before the first address in it is handed
        // out. It is never shrunk here.
        if (records.Capacity() < capacity)
            records.SetCapacity(capacity);
        records.SetSize(0);
        world->m_ClientVertexBuffer.SetSize(0);

        RenderGuiContext context;
        context.m_RenderContext = render_context;
        context.m_Material = 0;
        context.m_GuiWorld = world;
        // Set once for the frame, not for each scene, so sort orders keep rising from one
        // component to the next.
        context.m_NextSortOrder = 0;
        context.m_StencilClearPending = 0;
        tnGui::RenderSceneParams scene_params;
        scene_params.m_RenderNodes = RenderNodes;
        scene_params.m_NewTexture = GuiNewTexture;
        scene_params.m_DeleteTexture = GuiDeleteTexture;
        scene_params.m_SetTextureData = GuiSetTextureData;

        for (uint32_t c = 0; c < world->m_Components.Size(); ++c)
        {
            GuiComponent* component = world->m_Components[c];
            if (!IsActive(component))
                continue;
            // The component's own material goes before the one from its resource. It has to be set
            // before RenderScene, because NewRecord copies it into each record.
            context.m_Material = component->m_Material ? component->m_Material : component->m_Resource->m_Material;
            // Records from here to the new end belong to this component's scene.
            const uint32_t first = records.Size();
            tnGui::RenderScene(component->m_Scene, scene_params, &context);
            const uint32_t count = records.Size() - first;
            // A scene that drew only texts, or nothing, adds no records; its texts have already
            // been queued by RenderTextNodes.
            if (count == 0)
                continue;
            tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(render_context, count);
            const uint8_t dispatch = tnRender::RenderListMakeDispatch(render_context, GuiRenderDispatch, world);
            const uint32_t render_order = tnGui::GetRenderOrder(component->m_Scene);
            for (uint32_t i = 0; i < count; ++i)
            {
                GuiRenderObject& record = records[first + i];
                tnRender::RenderListEntry& entry = entries[i];
                entry.m_WorldPosition = Point3(0.0f, 0.0f, 0.0f);
                entry.m_MinorOrder = 0;
                entry.m_MajorOrder = tnRender::RENDER_ORDER_AFTER_WORLD;
                // Built like the key in RenderTextNodes and used under the same major order, so
                // that shapes and texts of a scene sort among each other.
                entry.m_Order = (render_order << 16) + record.m_SortOrder;
                // Distinct keys: records never merge.
                entry.m_BatchKey = first + i;
                entry.m_TagListKey = tnRender::GetMaterialTagListKey(record.m_RenderObject.m_Material);
                // The address stays valid because the capacity was settled before the loop.
                entry.m_UserData = (uint64_t)(uintptr_t)&record.m_RenderObject;
                entry.m_Dispatch = dispatch;
            }
            tnRender::RenderListSubmit(render_context, entries, entries + count);
        }
        return UPDATE_RESULT_OK;
    }

    // ---- dynamic textures

    static void DynamicTextureParams(uint32_t width, uint32_t height, tnGui::ImageType type, const void* data, tnGraphics::TextureParams* out)
    {
        uint32_t bytes_per_pixel = 0;
        switch (type)
        {
        case tnGui::TYPE_RGB: out->m_Format = tnGraphics::TEXTURE_FORMAT_RGB; bytes_per_pixel = 3; break;
        case tnGui::TYPE_RGBA: out->m_Format = tnGraphics::TEXTURE_FORMAT_RGBA; bytes_per_pixel = 4; break;
        case tnGui::TYPE_LUMINANCE: out->m_Format = tnGraphics::TEXTURE_FORMAT_LUMINANCE; bytes_per_pixel = 1; break;
        default: TN_ASSERT(false && "unknown image type");
        }
        out->m_MinFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
        out->m_MagFilter = tnGraphics::TEXTURE_FILTER_LINEAR;
        out->m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        out->m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        out->m_Data = data;
        // The data must hold rows without padding: 64 by 32 pixels in RGBA are 64 * 4 * 32 = 8192
        // bytes.
        out->m_DataSize = width * bytes_per_pixel * height;
        out->m_MipMap = 0;
        // Stored in 16 bits, so neither side may exceed 65535.
        out->m_Width = (uint16_t)width;
        out->m_Height = (uint16_t)height;
    }

    // Creates a texture for a scene and fills it at once. The returned handle is what NodeTexture
    // casts back for a dynamic texture, and GuiDeleteTexture releases it.
    void* GuiNewTexture(tnGui::Scene*, uint32_t width, uint32_t height, tnGui::ImageType type, const void* data, void* user_context)
    {
        // The context is needed here only to reach the graphics context; the other two callbacks
        // work from the handle alone.
        RenderGuiContext* context = (RenderGuiContext*)user_context;
        tnGraphics::TextureCreationParams creation;
        creation.m_Type = tnGraphics::TEXTURE_TYPE_2D;
        creation.m_Width = creation.m_OriginalWidth = (uint16_t)width;
        creation.m_Height = creation.m_OriginalHeight = (uint16_t)height;
        tnGraphics::HTexture texture = tnGraphics::NewTexture(tnRender::GetGraphicsContext(context->m_RenderContext), creation);
        tnGraphics::TextureParams params;
        DynamicTextureParams(width, height, type, data, &params);
        tnGraphics::SetTexture(texture, params);
        return texture;
    }

    void GuiDeleteTexture(tnGui::Scene*, void* texture, void*)
    {
        tnGraphics::DeleteTexture((tnGraphics::HTexture)texture);
    }

    // Replaces the whole image, with the size and format passed again, and keeps the handle, so
    // nodes that use it need no change.
    void GuiSetTextureData(tnGui::Scene*, void* texture, uint32_t width, uint32_t height, tnGui::ImageType type, const void* data, void*)
    {
        tnGraphics::TextureParams params;
        DynamicTextureParams(width, height, type, data, &params);
        tnGraphics::SetTexture((tnGraphics::HTexture)texture, params);
    }
}
