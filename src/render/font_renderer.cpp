// The text renderer: texts queued during a frame become render-list entries;
// when a draw dispatches them, each run of equal entries is laid out, its
// glyphs pulled into the font's cache and written as quads into one shared
// vertex buffer, and drawn as one render object.
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"
#include "tlib/codec/utf8.h"
#include "tlib/core/memory.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/math/float_int.h"

namespace tnRender
{
    namespace
    {
        // m_Frame starts at 0, so this value makes the first StartFrame see a new frame and reset
        // the counters.
        const uint32_t NO_FRAME = 0xFFFFFFFF;

        // Red goes into the lowest byte and alpha into the highest: bytes 1, 2, 3, 4 give
        // 0x04030201. Only alpha is scaled.
        uint32_t PackColor(const tnVMath::Vector4& color, float alpha_scale)
        {
            const uint32_t r = tnFloatInt::ToColorByte(color.getX());
            const uint32_t g = tnFloatInt::ToColorByte(color.getY());
            const uint32_t b = tnFloatInt::ToColorByte(color.getZ());
            const uint32_t a = tnFloatInt::ToColorByte(color.getW() * alpha_scale);
            return r | (g << 8) | (b << 16) | (a << 24);
        }

        // Reverses PackColor's byte order, giving red first and values from 0 to 1.
        void UnpackColor(uint32_t packed, float* out)
        {
            for (uint32_t i = 0; i < 4; ++i)
                out[i] = ((packed >> (8 * i)) & 0xFF) / 255.0f;
        }

        // The counters belong to one text frame; the first operation of a new frame resets them.
        void StartFrame(TextContext& text_context)
        {
            if (text_context.m_LastFrame == text_context.m_Frame)
                return;
            text_context.m_LastFrame = text_context.m_Frame;
            text_context.m_RenderObjectIndex = 0;
            text_context.m_VertexIndex = 0;
            text_context.m_VerticesFlushed = 0;
            text_context.m_TextEntriesFlushed = 0;
        }

        // Stencil state as values, so that unused bits never reach the key.
        void HashStencilParams(tnHashState64* state, const StencilTestParams& p)
        {
            // Widening each field to 32 bits also leaves no padding bytes in the array that is
            // hashed.
            const uint32_t values[] = {
                (uint32_t)p.m_FrontFace.m_Func, (uint32_t)p.m_FrontFace.m_OpSFail, (uint32_t)p.m_FrontFace.m_OpDPFail, (uint32_t)p.m_FrontFace.m_OpDPPass,
                (uint32_t)p.m_BackFace.m_Func,  (uint32_t)p.m_BackFace.m_OpSFail,  (uint32_t)p.m_BackFace.m_OpDPFail,  (uint32_t)p.m_BackFace.m_OpDPPass,
                p.m_Ref, p.m_RefMask, p.m_BufferMask, p.m_ColorBufferMask, p.m_ClearBuffer, p.m_SeparateFaceStates,
            };
            tnHashUpdateBuffer64(state, values, sizeof(values));
        }

        // Serves for positions and for texture coordinates. Positions grow upwards, while in
        // texture coordinates the top has the smaller value, as a cell's first row holds the top
        // of the image.
        struct QuadCorners
        {
            float m_Left, m_Right, m_Bottom, m_Top;
        };

        // Six vertices: bottom-left, top-left, bottom-right, bottom-right, top-left, top-right.
        void WriteQuad(GlyphVertex* out, const tnVMath::Matrix4& world, const QuadCorners& pos, const QuadCorners& uv, const GlyphVertex& shared)
        {
            // Two triangles that share the diagonal from top-left to bottom-right and have the
            // same winding.
            const float corners[6][4] = {
                {pos.m_Left, pos.m_Bottom, uv.m_Left, uv.m_Bottom},  {pos.m_Left, pos.m_Top, uv.m_Left, uv.m_Top},
                {pos.m_Right, pos.m_Bottom, uv.m_Right, uv.m_Bottom}, {pos.m_Right, pos.m_Bottom, uv.m_Right, uv.m_Bottom},
                {pos.m_Left, pos.m_Top, uv.m_Left, uv.m_Top},        {pos.m_Right, pos.m_Top, uv.m_Right, uv.m_Top},
            };
            for (uint32_t i = 0; i < 6; ++i)
            {
                GlyphVertex& v = out[i];
                // Copies the colours, distance field values and layer mask common to the quad;
                // position and texture coordinates are then overwritten for each corner.
                memcpy(&v, &shared, offsetof(GlyphVertex, m_Unused));
                // Corners are transformed here and not by a matrix of the render object, which
                // lets texts with different transforms share one draw.
                const tnVMath::Vector4 p = world * tnVMath::Vector4(corners[i][0], corners[i][1], 0.0f, 1.0f);
                v.m_Position[0] = p.getX();
                v.m_Position[1] = p.getY();
                v.m_Position[2] = p.getZ();
                v.m_Position[3] = p.getW();
                v.m_UV[0] = corners[i][2];
                v.m_UV[1] = corners[i][3];
            }
        }

        void SetLayerMask(GlyphVertex& v, float face, float outline, float shadow)
        {
            v.m_LayerMask[0] = face;
            v.m_LayerMask[1] = outline;
            v.m_LayerMask[2] = shadow;
        }

        // Must give the same step as the sum in GetLineTextMetrics, or the drawn line would not
        // match its measured width.
        int16_t Advance(float tracking, const Glyph* glyph)
        {
            return (int16_t)tnFloatInt::ToInt32(tracking + glyph->m_Advance);
        }
    }

    // m_Text has no usable default: DrawText takes its length, so it must be set. The width of
    // FLT_MAX goes with m_LineBreak being off; a text aligned to the middle or right needs a real
    // width, as LayoutLineX starts from the box.
    DrawTextParams::DrawTextParams()
    : m_WorldTransform(tnVMath::Matrix4::identity()), m_FaceColor(0.0f, 0.0f, 0.0f, 1.0f), m_OutlineColor(0.0f, 0.0f, 0.0f, 1.0f),
      m_ShadowColor(0.0f, 0.0f, 0.0f, 1.0f), m_Text(0), m_NumRenderConstants(0), m_SourceBlendFactor(tnGraphics::BLEND_ONE),
      m_DestinationBlendFactor(tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA), m_RenderOrder(0), m_Width(FLT_MAX), m_Height(0.0f), m_Leading(1.0f),
      m_Tracking(0.0f), m_LineBreak(false), m_Align(0), m_VAlign(0), m_StencilTestParams(), m_StencilTestParamsSet(false)
    {
    }

    // Sizes everything from max_characters. Vertices are reckoned for one layer, so a font with
    // outline and shadow uses three quads for each glyph: room for 1000 characters holds 333 such
    // glyphs.
    void InitializeTextContext(RenderContext* render_context, uint32_t max_characters)
    {
        TextContext& tc = render_context->m_TextContext;
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        tc.m_LastFrame = NO_FRAME;
        tc.m_Frame = 0;
        tc.m_RenderObjectIndex = 0;
        tc.m_VertexIndex = 0;
        tc.m_VerticesFlushed = 0;
        tc.m_TextEntriesFlushed = 0;
        tc.m_MaxVertexCount = max_characters * VERTICES_PER_GLYPH;

        // Without characters there is nothing to draw: no device objects either.
        const uint32_t buffer_size = tc.m_MaxVertexCount * GLYPH_VERTEX_SIZE;
        tc.m_ClientBuffer = 0;
        tc.m_VertexDeclaration = 0;
        tc.m_VertexBuffer = 0;
        if (buffer_size)
        {
            void* buffer = 0;
            tnMemory::Result r = tnMemory::AlignedMalloc(&buffer, 16, buffer_size);
            // A failure leaves m_ClientBuffer null. CreateFontRenderBatch tests for that and draws
            // nothing, so the context stays usable.
            if (r != tnMemory::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not allocate text vertex buffer of size %u (%d).", buffer_size, (int)r);
            else
                tc.m_ClientBuffer = (GlyphVertex*)buffer;

            // The vertices are uploaded as raw bytes, so the order and sizes here must follow the
            // fields of GlyphVertex and its size.
            const tnGraphics::VertexElement elements[] = {
                {"position", 0, 4, tnGraphics::TYPE_FLOAT, false},
                {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
                {"face_color", 2, 4, tnGraphics::TYPE_FLOAT, true},
                {"outline_color", 3, 4, tnGraphics::TYPE_FLOAT, true},
                {"shadow_color", 4, 4, tnGraphics::TYPE_FLOAT, true},
                {"sdf_params", 5, 4, tnGraphics::TYPE_FLOAT, false},
                {"layer_mask", 6, 3, tnGraphics::TYPE_FLOAT, false},
            };
            tc.m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, sizeof(elements) / sizeof(elements[0]), GLYPH_VERTEX_SIZE);
            // Each frame's upload sizes the storage: none before the first text.
            tc.m_VertexBuffer = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        }

        tc.m_RenderObjects.SetCapacity(TEXT_RENDER_OBJECT_COUNT);
        // What all batches have in common is set once here. Each batch takes one object, so this
        // count is also the limit of text batches in a frame. The blend factors are replaced by
        // those of the batch.
        for (uint32_t i = 0; i < TEXT_RENDER_OBJECT_COUNT; ++i)
        {
            RenderObject ro;
            ro.m_VertexBuffer = tc.m_VertexBuffer;
            ro.m_VertexDeclaration = tc.m_VertexDeclaration;
            ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
            ro.m_SourceBlendFactor = tnGraphics::BLEND_SRC_ALPHA;
            ro.m_DestinationBlendFactor = tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            ro.m_SetBlendFactors = 1;
            tc.m_RenderObjects.Push(ro);
        }
        // The text buffer is counted in bytes, with each text's terminating 0, so characters of
        // several UTF-8 bytes use it up faster.
        tc.m_TextBuffer.SetCapacity(max_characters);
        // One entry for every eight characters: 2048 characters allow 256 texts in a frame,
        // however short they are.
        tc.m_TextEntries.SetCapacity(max_characters / 8);
    }

    void FinalizeTextContext(RenderContext* render_context)
    {
        TextContext& tc = render_context->m_TextContext;
        tnMemory::AlignedFree(tc.m_ClientBuffer);
        tc.m_ClientBuffer = 0;
        // Both handles are 0 when the context was set up without characters.
        if (tc.m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(tc.m_VertexBuffer);
        if (tc.m_VertexDeclaration)
            tnGraphics::DeleteVertexDeclaration(tc.m_VertexDeclaration);
    }

    // Call this only when the frame's texts have been dispatched, as render-list entries point
    // into m_TextEntries. Advancing m_Frame also frees the glyph cells for reuse, because
    // AddGlyphToCache keeps only cells stamped with the current frame. The other counters are
    // reset later, by StartFrame.
    void ClearTextContext(TextContext& text_context)
    {
        ++text_context.m_Frame;
        text_context.m_TextBuffer.SetSize(0);
        text_context.m_TextEntries.SetSize(0);
    }

    // Only queues: text and parameters are copied, so the caller's string may go away after the
    // call. Layout and glyph upload wait for the dispatch. When entries or text space run out, the
    // text is dropped with a warning.
    void DrawText(RenderContext* render_context, FontMap* font_map, Material* material, uint64_t batch_key, const DrawTextParams& params)
    {
        TN_PROFILE("Render", "DrawText");
        TN_ASSERT_MSG(params.m_NumRenderConstants <= MAX_FONT_RENDER_CONSTANTS, "params.m_NumRenderConstants <= tnRender::MAX_FONT_RENDER_CONSTANTS");
        TextContext& tc = render_context->m_TextContext;
        // Tested before the string is stored, so that a refused text takes no room in the text
        // buffer. It also keeps the array from growing, which would move entries the render list
        // points at.
        if (tc.m_TextEntries.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Out of text-render entries: %u", tc.m_TextEntries.Capacity());
            return;
        }

        // A key of 0 asks for one to be worked out. Font and material count by address. Colours
        // and transform are left out because they end up in the vertices and need no batch of
        // their own.
        if (batch_key == 0)
        {
            tnHashState64 state;
            tnHashInit64(&state, false);
            tnHashUpdateBuffer64(&state, &font_map, sizeof(font_map));
            tnHashUpdateBuffer64(&state, &params.m_RenderOrder, sizeof(params.m_RenderOrder));
            if (params.m_StencilTestParamsSet)
                HashStencilParams(&state, params.m_StencilTestParams);
            // Only a material given by the caller is hashed; the font's own is already implied by
            // the font's address.
            if (material)
                tnHashUpdateBuffer64(&state, &material, sizeof(material));
            batch_key = tnHashFinal64(&state);
        }

        // The terminating 0 is stored too, as Layout reads until it finds one.
        const uint32_t length = (uint32_t)strlen(params.m_Text) + 1;
        if (tc.m_TextBuffer.Remaining() < length)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Out of text-render buffer %u. Modify the graphics.max_characters in game.project.",
                         tc.m_TextBuffer.Capacity());
            return;
        }
        const uint32_t offset = tc.m_TextBuffer.Size();
        tc.m_TextBuffer.PushArray(params.m_Text, length);

        if (material == 0)
            material = font_map->m_Material;

        TextEntry entry;
        // Slots of m_RenderConstants past m_NumRenderConstants stay zero.
        memset((void*)&entry, 0, sizeof(entry));
        entry.m_StencilTestParams = params.m_StencilTestParams;
        entry.m_StencilTestParamsSet = params.m_StencilTestParamsSet;
        entry.m_WorldTransform = params.m_WorldTransform;
        entry.m_FontMap = font_map;
        entry.m_Material = material;
        entry.m_BatchKey = batch_key;
        // The font has a separate alpha for each layer, so the scaling is done here, before the
        // colour is packed into bytes.
        entry.m_FaceColor = PackColor(params.m_FaceColor, font_map->m_Alpha);
        entry.m_OutlineColor = PackColor(params.m_OutlineColor, font_map->m_OutlineAlpha);
        entry.m_ShadowColor = PackColor(params.m_ShadowColor, font_map->m_ShadowAlpha);
        // An offset is kept instead of a pointer; CreateFontRenderBatch turns it back into the
        // text.
        entry.m_StringOffset = offset;
        entry.m_SourceBlendFactor = params.m_SourceBlendFactor;
        entry.m_DestinationBlendFactor = params.m_DestinationBlendFactor;
        entry.m_RenderOrder = params.m_RenderOrder;
        entry.m_Width = params.m_Width;
        entry.m_Height = params.m_Height;
        entry.m_Leading = params.m_Leading;
        entry.m_Tracking = params.m_Tracking;
        entry.m_LineBreak = params.m_LineBreak;
        entry.m_Align = params.m_Align;
        entry.m_VAlign = params.m_VAlign;
        entry.m_NumRenderConstants = params.m_NumRenderConstants;
        for (uint32_t i = 0; i < params.m_NumRenderConstants; ++i)
            entry.m_RenderConstants[i] = params.m_RenderConstants[i];
        tc.m_TextEntries.Push(entry);
    }

    // Hands the texts queued since the last flush to the render list under the given order. It may
    // run several times in a frame: with 5 texts queued and 3 already flushed, the last 2 are
    // submitted.
    void FlushTexts(RenderContext* render_context, uint32_t major_order, uint32_t render_order)
    {
        TN_PROFILE("Render", "FlushTexts");
        TextContext& tc = render_context->m_TextContext;
        // Must come before the count below: after ClearTextContext the entry array is empty, while
        // m_TextEntriesFlushed still holds the old frame's number, and the unsigned difference
        // would wrap.
        StartFrame(tc);
        const uint32_t queued = tc.m_TextEntries.Size();
        const uint32_t count = queued - tc.m_TextEntriesFlushed;
        if (count > 0)
        {
            RenderListEntry* entries = RenderListAlloc(render_context, count);
            const uint8_t dispatch = RenderListMakeDispatch(render_context, FontRenderListDispatch, render_context);
            for (uint32_t i = 0; i < count; ++i)
            {
                TextEntry& te = tc.m_TextEntries[tc.m_TextEntriesFlushed + i];
                RenderListEntry& e = entries[i];
                e.m_WorldPosition = tnVMath::Point3(te.m_WorldTransform.getTranslation());
                e.m_MajorOrder = major_order;
                e.m_Order = render_order;
                e.m_MinorOrder = 0;
                e.m_BatchKey = (uint32_t)te.m_BatchKey;
                e.m_TagListKey = GetMaterialTagListKey(te.m_Material);
                // The render list keeps a pointer to the entry, so m_TextEntries must neither be
                // cleared nor moved until the entry has been dispatched.
                e.m_UserData = (uint64_t)(uintptr_t)&te;
                e.m_Dispatch = dispatch;
            }
            RenderListSubmit(render_context, entries, entries + count);
        }
        tc.m_TextEntriesFlushed = queued;
    }

    void RenderListEnd(RenderContext* render_context)
    {
        // Texts that no earlier FlushTexts picked up are submitted here with the order for after
        // the world.
        FlushTexts(render_context, RENDER_ORDER_AFTER_WORLD, 0xFFFFFF);
    }

    // A batch operation writes one run of entries into client memory; the end operation then
    // uploads what the batches wrote. Several draws may happen in one frame, and their vertices
    // follow one another in the same buffer.
    void FontRenderListDispatch(const RenderListDispatchParams& params)
    {
        RenderContext* render_context = (RenderContext*)params.m_UserData;
        TextContext& tc = render_context->m_TextContext;
        StartFrame(tc);
        if (params.m_Operation == RENDER_LIST_OPERATION_BATCH)
        {
            CreateFontRenderBatch(render_context, params.m_Buf, params.m_Begin, params.m_End);
        }
        else if (params.m_Operation == RENDER_LIST_OPERATION_END && tc.m_VertexIndex != tc.m_VerticesFlushed)
        {
            // The upload starts at vertex 0 and replaces the whole buffer, because earlier render
            // objects of the frame still refer to their vertices by index. After 600 vertices in
            // one draw and 300 in the next, 900 are sent.
            tnGraphics::SetVertexBufferData(tc.m_VertexBuffer, tc.m_VertexIndex * GLYPH_VERTEX_SIZE, tc.m_ClientBuffer, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
            // The profile counters take just the vertices added since the last upload, so nothing
            // is counted twice.
            const uint32_t vertices = tc.m_VertexIndex - tc.m_VerticesFlushed;
            TN_PROFILE_COUNTER("FontCharacterCount", vertices / VERTICES_PER_GLYPH);
            TN_PROFILE_COUNTER("FontVertexBuffer", vertices * GLYPH_VERTEX_SIZE);
            tc.m_VerticesFlushed = tc.m_VertexIndex;
        }
    }

    // begin and end bound a run of indices into buf, and the run must not be empty, as its first
    // entry is read at once. Font, material, blending, stencil state and constants are taken from
    // that entry for the whole run.
    void CreateFontRenderBatch(RenderContext* render_context, RenderListEntry* buf, uint32_t* begin, uint32_t* end)
    {
        TN_PROFILE("Render", "CreateFontRenderBatch");
        TextContext& tc = render_context->m_TextContext;
        const TextEntry& first = *(const TextEntry*)(uintptr_t)buf[*begin].m_UserData;
        FontMap* font_map = first.m_FontMap;

        tnVMath::Vector4 recip(1.0f, 1.0f, 0.0f, 0.0f);
        if (font_map->m_Texture)
        {
            const float w = (float)tnGraphics::GetTextureWidth(font_map->m_Texture);
            const float h = (float)tnGraphics::GetTextureHeight(font_map->m_Texture);
            // The first two values turn texture pixels into texture coordinates; the other two are
            // the cell's share of the texture. A 512 x 256 texture with 32 x 32 cells gives 1/512,
            // 1/256, 0.0625 and 0.125.
            recip = tnVMath::Vector4(1.0f / w, 1.0f / h, font_map->m_CacheCellWidth / w, font_map->m_CacheCellHeight / h);
        }

        if (tc.m_RenderObjectIndex >= tc.m_RenderObjects.Size())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Fontrenderer: Render object count reached limit (%d)", (int)tc.m_RenderObjects.Size());
            return;
        }
        // Tested before an object is taken, so a context without vertex memory uses none up.
        if (tc.m_ClientBuffer == 0)
            return;

        RenderObject* ro = &tc.m_RenderObjects[tc.m_RenderObjectIndex++];
        // Objects are used again in later frames and may still hold constants of another batch.
        ClearRenderObjectConstants(ro);
        ro->m_SourceBlendFactor = (tnGraphics::BlendFactor)first.m_SourceBlendFactor;
        ro->m_DestinationBlendFactor = (tnGraphics::BlendFactor)first.m_DestinationBlendFactor;
        ro->m_SetBlendFactors = 1;
        ro->m_Material = first.m_Material;
        ro->m_Textures[0] = font_map->m_Texture;
        ro->m_VertexStart = tc.m_VertexIndex;
        ro->m_StencilTestParams = first.m_StencilTestParams;
        ro->m_SetStencilTest = first.m_StencilTestParamsSet;
        EnableRenderObjectConstant(ro, TEXTURE_SIZE_RECIP, recip);
        for (uint32_t i = 0; i < first.m_NumRenderConstants; ++i)
            EnableRenderObjectConstant(ro, first.m_RenderConstants[i].m_NameHash, first.m_RenderConstants[i].m_Value);

        for (uint32_t* i = begin; i != end; ++i)
        {
            const TextEntry& entry = *(const TextEntry*)(uintptr_t)buf[*i].m_UserData;
            const char* text = &tc.m_TextBuffer[entry.m_StringOffset];
            // Each entry writes right behind the one before and is told how much room is left. The
            // run thus forms one unbroken range, whose length is the object's vertex count.
            tc.m_VertexIndex += CreateFontVertexData(tc, font_map, text, entry, recip.getX(), recip.getY(), tc.m_ClientBuffer + tc.m_VertexIndex,
                                                     tc.m_MaxVertexCount - tc.m_VertexIndex);
        }

        ro->m_VertexCount = tc.m_VertexIndex - ro->m_VertexStart;
        AddToRender(render_context, ro);
    }

    // Lays the text out, puts its glyphs into the cache and writes their quads from vertices
    // onwards. Returns the number of vertices written over all layers, at most free_vertices. When
    // room runs out, the glyphs written so far are kept.
    uint32_t CreateFontVertexData(TextContext& text_context, FontMap* font_map, const char* text, const TextEntry& entry, float recip_w, float recip_h,
                                  GlyphVertex* vertices, uint32_t free_vertices)
    {
        const float line_height = font_map->m_MaxAscent + font_map->m_MaxDescent;
        const float tracking = entry.m_Tracking * line_height;
        const float line_advance = entry.m_Leading * line_height;
        TextLine lines[MAX_TEXT_LINES];
        float max_width = 0.0f;
        const uint32_t line_count = Layout(text, entry.m_LineBreak ? entry.m_Width : FLT_MAX, lines, MAX_TEXT_LINES, &max_width, font_map, tracking,
                                           entry.m_LineBreak);
        const float first_baseline = LayoutFirstBaseline(entry.m_VAlign, entry.m_Height, font_map->m_MaxAscent, font_map->m_MaxDescent, entry.m_Leading,
                                                         line_count);

        const tnVMath::Matrix4& world = entry.m_WorldTransform;
        // For a turn about z with a uniform scale s, these two elements are s times the cosine and
        // sine of the angle, so the length is s whatever the angle.
        const float scale = sqrtf(world.getElem(0, 0) * world.getElem(0, 0) + world.getElem(1, 0) * world.getElem(1, 0));

        GlyphVertex shared;
        memset(&shared, 0, sizeof(shared));
        UnpackColor(entry.m_FaceColor, shared.m_FaceColor);
        UnpackColor(entry.m_OutlineColor, shared.m_OutlineColor);
        UnpackColor(entry.m_ShadowColor, shared.m_ShadowColor);
        shared.m_SdfParams[0] = 0.75f;
        shared.m_SdfParams[1] = font_map->m_SdfOutline;
        // Falls as the text is drawn larger: a scale of 2 and a spread of 4 give 0.25 / 8 =
        // 0.03125.
        shared.m_SdfParams[2] = 0.25f / (scale * font_map->m_SdfSpread);
        shared.m_SdfParams[3] = font_map->m_SdfShadow;

        const uint32_t layer_mask = font_map->m_LayerMask;
        // Bit 1 is the face, which a font must have; bit 2 adds an outline and bit 4 a shadow. A
        // mask of 5 thus gives two layers.
        if ((layer_mask & 1) == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Encountered invalid layer mask when rendering font!");
            return 0;
        }
        const bool has_outline = (layer_mask & 2) != 0;
        const bool has_shadow = (layer_mask & 4) != 0;
        const uint32_t layers = 1 + has_outline + has_shadow;
        const uint32_t frame = text_context.m_Frame;
        const int16_t cell_max_ascent = (int16_t)font_map->m_CacheCellMaxAscent;

        // With several layers, each one gets a block of 6 G vertices: count G first.
        uint32_t glyph_count = 0;
        if (layers > 1)
        {
            bool full = false;
            for (uint32_t l = 0; l < line_count && !full; ++l)
            {
                const char* cursor = text + lines[l].m_Index;
                for (uint32_t j = 0; j < lines[l].m_Count; ++j)
                {
                    // This pass must accept the same glyphs as the writing pass below, with the
                    // same tests in the same order. Otherwise the blocks would have gaps or
                    // overlap.
                    Glyph* glyph = GetGlyph(font_map, tnUtf8::NextChar(&cursor));
                    if (glyph == 0)
                        continue;
                    // Checks that one more glyph fits in all its layers, just as the writing pass
                    // does, so both stop at the same glyph.
                    if (layers * (VERTICES_PER_GLYPH * glyph_count + VERTICES_PER_GLYPH) > free_vertices)
                    {
                        full = true;
                        break;
                    }
                    if (glyph->m_Width == 0)
                        continue;
                    if (!glyph->m_InCache)
                        AddGlyphToCache(font_map, frame, glyph, (int16_t)(cell_max_ascent - (int16_t)glyph->m_Ascent));
                    else
                        glyph->m_Frame = frame; // keeps its cell while the entry's other glyphs are cached
                    // A glyph that found no cell gets no quad and must not be counted.
                    if (glyph->m_InCache)
                        ++glyph_count;
                }
            }
        }

        // Blocks lie in drawing order: shadows, outlines, faces, so that no glyph's shadow covers
        // its neighbour's face. With three layers and two glyphs a block is 12 vertices, and the
        // second glyph's quads start at 6, 18 and 30. With one layer this is 0 and quads simply
        // follow each other.
        const uint32_t block = VERTICES_PER_GLYPH * glyph_count;
        const float padding = font_map->m_GlyphPadding;
        uint32_t v = 0;
        for (uint32_t l = 0; l < line_count; ++l)
        {
            const TextLine& line = lines[l];
            // The pen moves in whole pixels, so glyph quads start on whole font pixels plus their
            // bearing.
            int16_t x = (int16_t)LayoutLineX(entry.m_Align, entry.m_Width, line.m_Width);
            const int16_t y = (int16_t)LayoutLineBaseline(first_baseline, l, line_advance);
            const char* cursor = text + line.m_Index;
            for (uint32_t j = 0; j < line.m_Count; ++j)
            {
                Glyph* glyph = GetGlyph(font_map, tnUtf8::NextChar(&cursor));
                if (glyph == 0)
                    continue;
                // v counts one layer only. With 40 vertices free and three layers, the second
                // glyph needs 3 * 12 = 36 and fits; the third would need 54.
                if (layers * (v + VERTICES_PER_GLYPH) > free_vertices)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                                 "Character buffer exceeded (size: %d), increase the \"graphics.max_characters\" property in your game.project file.",
                                 (int)(free_vertices / VERTICES_PER_GLYPH));
                    // With several layers the counting pass stopped at this same glyph, so v
                    // equals the block size and the returned range is filled.
                    return layers * v;
                }
                const int16_t advance = Advance(tracking, glyph);
                // A glyph without an image, such as a space, takes no cell and only moves the pen.
                if (glyph->m_Width == 0)
                {
                    x += advance;
                    continue;
                }
                if (!glyph->m_InCache)
                {
                    AddGlyphToCache(font_map, frame, glyph, (int16_t)(cell_max_ascent - (int16_t)glyph->m_Ascent));
                    if (!glyph->m_InCache)
                    {
                        // The glyph is left out, but its step is kept so that the rest of the line
                        // stays in place.
                        x += advance;
                        continue;
                    }
                }
                // Marks the cell as used this frame. The quad is drawn later, so the cell's image
                // must not be replaced before then.
                glyph->m_Frame = frame;

                QuadCorners pos;
                pos.m_Left = x + glyph->m_LeftBearing;
                pos.m_Right = pos.m_Left + glyph->m_Width;
                // y is the baseline: at 22, with ascent 8 and descent 2, the quad reaches from 20
                // to 30.
                pos.m_Bottom = (float)(y - (int32_t)glyph->m_Descent);
                pos.m_Top = (float)(y + (int32_t)glyph->m_Ascent);
                // The same shift down the cell that the image was uploaded with.
                const float offset = (float)(font_map->m_CacheCellMaxAscent - glyph->m_Ascent);
                QuadCorners uv;
                // Skips the padding, so the quad shows the bare image. With padding 1, a cell at x
                // = 64, width 10 and a texture 512 wide, the range is 65/512 to 75/512.
                uv.m_Left = (padding + glyph->m_X) * recip_w;
                uv.m_Right = (padding + glyph->m_X + glyph->m_Width) * recip_w;
                uv.m_Top = (padding + glyph->m_Y + offset) * recip_h;
                uv.m_Bottom = (padding + glyph->m_Y + offset + glyph->m_Ascent + glyph->m_Descent) * recip_h;

                // With one layer, the single quad carries the weights of face, outline and shadow
                // together. With more, each quad has just one of them set.
                const float single = layers == 1 ? 1.0f : 0.0f;
                SetLayerMask(shared, 1.0f, single, single);
                // The face goes into the last block, so it is drawn over the others.
                WriteQuad(vertices + v + (layers - 1) * block, world, pos, uv, shared);
                if (has_outline)
                {
                    SetLayerMask(shared, 0.0f, 1.0f, 0.0f);
                    WriteQuad(vertices + v + (layers - 2) * block, world, pos, uv, shared);
                }
                if (has_shadow)
                {
                    // Only the position moves; the shadow uses the same part of the texture as the
                    // face.
                    QuadCorners moved = pos;
                    moved.m_Left += font_map->m_ShadowX;
                    moved.m_Right += font_map->m_ShadowX;
                    moved.m_Bottom += font_map->m_ShadowY;
                    moved.m_Top += font_map->m_ShadowY;
                    SetLayerMask(shared, 0.0f, 0.0f, 1.0f);
                    WriteQuad(vertices + v, world, moved, uv, shared);
                }
                // Moves on by one quad, not by one for each layer, since the block offsets place
                // the others.
                v += VERTICES_PER_GLYPH;
                x += advance;
            }
        }
        return layers * v;
    }
}
