// The debug renderer: coloured triangles, lines and rectangles collected
// during a frame and drawn by every draw whose predicate matches their
// materials' tags ("_debug3d", "_debug2d").
#include <string.h>
#include "graphics/graphics_tdf.h"
#include "render/render.h"
#include "render/render_private.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnRender
{
    namespace
    {
        // Collects coloured primitives in client-side vertex arrays, split by 3D or 2D and by
        // triangles or lines, and hands them to the render list. The shape functions take room
        // through Reserve and write vertices with SetVertex. FlushDebug packs the arrays into one
        // shared vertex buffer and submits an entry for each array that holds vertices;
        // DrawDebug3d and DrawDebug2d then draw the list with a tag predicate, and DebugDispatch
        // adds the current entries. Vertices stay until ClearDebugRenderObjects, so a second flush
        // uploads the earlier ones again. While m_RenderContext is 0, as after
        // FinalizeDebugRenderer, shapes and flushes do nothing.
        const tnGraphics::HVertexProgram INVALID_PROGRAM = 0xFFFFFFFF;

        // One warning per process, whichever buffer overflows.
        bool g_DebugVertexWarningLogged = false;

        // Indexed by DebugBuffer, so the order has to follow that enum: 3D triangles, 3D lines, 2D
        // triangles, 2D lines. A value added to the enum without an entry here would silently get
        // primitive type 0.
        const tnGraphics::PrimitiveType PRIMITIVE_TYPES[DEBUG_BUFFER_COUNT] = {
            tnGraphics::PRIMITIVE_TRIANGLES, tnGraphics::PRIMITIVE_LINES, tnGraphics::PRIMITIVE_TRIANGLES, tnGraphics::PRIMITIVE_LINES};

        // 0 or INVALID_PROGRAM when the message does not decode or has no entry for the device.
        uint32_t NewProgramFromDesc(tnGraphics::HContext graphics_context, const void* data, uint32_t size, bool vertex, const char* warning)
        {
            tnGraphicsTDF::ShaderDesc* desc = 0;
            tnTDF::Result r = tnTDF::LoadMessage(data, size, &desc);
            if (r != tnTDF::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, warning, (int)r);
                return INVALID_PROGRAM;
            }
            // Keeps this value when no shader is found for the device. A 0 returned by the
            // graphics call is passed on as it is, which is why IsValidProgram rules out two
            // values.
            uint32_t program = INVALID_PROGRAM;
            const tnGraphicsTDF::Shader* shader = tnGraphics::GetShaderProgram(graphics_context, desc);
            if (shader == 0)
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, warning, (int)r);
            else if (vertex)
                program = tnGraphics::NewVertexProgram(graphics_context, shader);
            else
                program = tnGraphics::NewFragmentProgram(graphics_context, shader);
            // The shader was looked up in desc, so the message is released only after the program
            // has been created from it.
            tnTDF::FreeLoadedMessage(desc);
            return program;
        }

        bool IsValidProgram(uint32_t program)
        {
            return program != 0 && program != INVALID_PROGRAM;
        }

        // Room for 'count' more vertices in the buffer, or the one warning.
        DebugVertex* Reserve(RenderContext* render_context, DebugBuffer buffer, uint32_t count)
        {
            DebugRenderer& debug = render_context->m_DebugRenderer;
            // A zero m_RenderContext marks a renderer that is not set up. The shape functions take
            // the null result as "drop this primitive", so callers need no check of their own.
            if (debug.m_RenderContext == 0)
                return 0;
            DebugRenderer::PrimitiveBuffer& primitives = debug.m_Buffers[buffer];
            RenderObject& ro = primitives.m_RenderObject;
            // The limit holds for each buffer on its own, and the count stays below it: with a
            // limit of 9, two triangles bring the count to 6, and a third would reach 9 and is
            // refused. A primitive is taken whole or not at all, so a buffer never ends in half a
            // triangle or line.
            if (ro.m_VertexCount + count < debug.m_MaxVertexCount)
            {
                DebugVertex* vertices = primitives.m_ClientBuffer + ro.m_VertexCount;
                // The count moves on before the vertices are written. The caller must fill all of
                // them, since the next flush uploads everything up to the count.
                ro.m_VertexCount += count;
                return vertices;
            }
            if (!g_DebugVertexWarningLogged)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Out of debug vertex data (%u). Increase graphics.max_debug_vertices to avoid this warning.", debug.m_MaxVertexCount);
                g_DebugVertexWarningLogged = true;
            }
            return 0;
        }

        void SetVertex(DebugVertex* vertex, float x, float y, float z, float w, const tnVMath::Vector4& color)
        {
            vertex->m_Position[0] = x;
            vertex->m_Position[1] = y;
            vertex->m_Position[2] = z;
            vertex->m_Position[3] = w;
            vertex->m_Color[0] = color.getX();
            vertex->m_Color[1] = color.getY();
            vertex->m_Color[2] = color.getZ();
            vertex->m_Color[3] = color.getW();
        }

        // Sets w to 1 for 3D points, while the 2D shapes call the other overload and pass 0 for
        // both z and w.
        void SetVertex(DebugVertex* vertex, const tnVMath::Point3& p, const tnVMath::Vector4& color)
        {
            SetVertex(vertex, p.getX(), p.getY(), p.getZ(), 1.0f, color);
        }

        // Entries flushed by earlier draws of the frame carry an older version and draw nothing.
        void DebugDispatch(const RenderListDispatchParams& params)
        {
            // Just the batch operation adds anything to the render; other operations of the render
            // list have nothing to prepare or finish here.
            if (params.m_Operation != RENDER_LIST_OPERATION_BATCH)
                return;
            DebugRenderer* debug = (DebugRenderer*)params.m_UserData;
            // The range holds indices into m_Buf, not entries, so each one is looked up first.
            for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            {
                const RenderListEntry& entry = params.m_Buf[*i];
                // Every flush reuses the same RenderObjects, so an entry of an earlier flush
                // points at the same object as the newest one. Without this test, two flushes
                // before a draw would add that object twice, both times with the latest vertex
                // range.
                if (entry.m_BatchKey == debug->m_RenderBatchVersion)
                    AddToRender(params.m_Context, (RenderObject*)(uintptr_t)entry.m_UserData);
            }
        }

        // The 3D and 2D materials share both programs and differ in their tag alone, which is what
        // lets a predicate tell them apart. The programs must exist in debug before this is
        // called.
        Material* NewDebugMaterial(RenderContext* render_context, const DebugRenderer& debug, const char* tag)
        {
            Material* material = NewMaterial(render_context, debug.m_VertexProgram, debug.m_FragmentProgram);
            SetMaterialProgramConstantType(material, tnHashString64("view_proj"), CONSTANT_TYPE_VIEWPROJ);
            const uint64_t tag_hash = tnHashString64(tag);
            SetMaterialTags(material, 1, &tag_hash);
            return material;
        }
    }

    void InitializeDebugRenderer(RenderContext* render_context, uint32_t max_vertex_count, const void* vertex_program_data, uint32_t vertex_program_data_size,
                                 const void* fragment_program_data, uint32_t fragment_program_data_size)
    {
        tnGraphics::HContext graphics_context = render_context->m_GraphicsContext;
        DebugRenderer& debug = render_context->m_DebugRenderer;
        // Also serves as the "set up" flag that the other functions test; FinalizeDebugRenderer
        // sets it back to 0.
        debug.m_RenderContext = render_context;
        debug.m_MaxVertexCount = max_vertex_count;

        // Every flush gives the buffer its storage anew: none before the first.
        debug.m_VertexBuffer = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        // Describes DebugVertex to the graphics layer: four floats of position, then four of
        // colour. A change to that struct or to SetVertex has to be matched here. The memset
        // leaves the fields not named below at 0.
        tnGraphics::VertexElement elements[2];
        memset(elements, 0, sizeof(elements));
        elements[0].m_Name = "position";
        elements[0].m_Stream = 0;
        elements[0].m_Size = 4;
        elements[0].m_Type = tnGraphics::TYPE_FLOAT;
        elements[1].m_Name = "color";
        elements[1].m_Stream = 1;
        elements[1].m_Size = 4;
        elements[1].m_Type = tnGraphics::TYPE_FLOAT;
        debug.m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, 2);

        debug.m_VertexProgram = NewProgramFromDesc(graphics_context, vertex_program_data, vertex_program_data_size, true,
                                                   "Failed to create DebugRenderer vertex shader (%d)");
        // Set first so that FinalizeDebugRenderer finds a value it skips when the vertex program
        // failed and no fragment program is attempted.
        debug.m_FragmentProgram = INVALID_PROGRAM;
        if (debug.m_VertexProgram != INVALID_PROGRAM)
        {
            debug.m_FragmentProgram = NewProgramFromDesc(graphics_context, fragment_program_data, fragment_program_data_size, false,
                                                         "Failed to create DebugRenderer fragment shader (%d)");
        }

        debug.m_3dMaterial = NewDebugMaterial(render_context, debug, "_debug3d");
        debug.m_2dMaterial = NewDebugMaterial(render_context, debug, "_debug2d");

        // The render objects share one vertex buffer and declaration. They differ in material,
        // primitive type and, from each flush on, the range of vertices they cover.
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
        {
            DebugRenderer::PrimitiveBuffer& primitives = debug.m_Buffers[i];
            RenderObject& ro = primitives.m_RenderObject;
            ro.Init();
            // Relies on the enum listing the 3D buffers before DEBUG_BUFFER_TRIANGLES_2D; a 3D
            // buffer placed after it would get the 2D material and be drawn by DrawDebug2d.
            ro.m_Material = i < DEBUG_BUFFER_TRIANGLES_2D ? debug.m_3dMaterial : debug.m_2dMaterial;
            ro.m_PrimitiveType = PRIMITIVE_TYPES[i];
            ro.m_VertexBuffer = debug.m_VertexBuffer;
            ro.m_VertexDeclaration = debug.m_VertexDeclaration;
            ro.m_VertexCount = 0;
            // Allocated once at full size and never moved, so the pointers that Reserve hands out
            // stay good until FinalizeDebugRenderer.
            primitives.m_ClientBuffer = new DebugVertex[max_vertex_count];
        }

        // The tags must be the same strings the materials were given above, or the draw would
        // select none of the entries.
        debug.m_3dPredicate.m_TagCount = 0;
        AddPredicateTag(&debug.m_3dPredicate, tnHashString64("_debug3d"));
        debug.m_2dPredicate.m_TagCount = 0;
        AddPredicateTag(&debug.m_2dPredicate, tnHashString64("_debug2d"));
        debug.m_RenderBatchVersion = 0;
    }

    // Releases what InitializeDebugRenderer made. Clearing m_RenderContext at the end makes a
    // second call return at once and turns later draws into RESULT_INVALID_CONTEXT.
    void FinalizeDebugRenderer(RenderContext* render_context)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (debug.m_RenderContext == 0)
            return;
        if (IsValidProgram(debug.m_VertexProgram))
            tnGraphics::DeleteVertexProgram(debug.m_VertexProgram);
        if (IsValidProgram(debug.m_FragmentProgram))
            tnGraphics::DeleteFragmentProgram(debug.m_FragmentProgram);
        DeleteMaterial(render_context, debug.m_3dMaterial);
        DeleteMaterial(render_context, debug.m_2dMaterial);
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
        {
            delete[] debug.m_Buffers[i].m_ClientBuffer;
            debug.m_Buffers[i].m_ClientBuffer = 0;
        }
        tnGraphics::DeleteVertexBuffer(debug.m_VertexBuffer);
        tnGraphics::DeleteVertexDeclaration(debug.m_VertexDeclaration);
        debug.m_RenderContext = 0;
    }

    void Triangle3d(RenderContext* render_context, const tnVMath::Point3 points[3], const tnVMath::Vector4& color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_BUFFER_TRIANGLES_3D, 3);
        if (v == 0)
            return;
        for (uint32_t i = 0; i < 3; ++i)
            SetVertex(&v[i], points[i], color);
    }

    void Line3D(RenderContext* render_context, const tnVMath::Point3& start, const tnVMath::Point3& end, const tnVMath::Vector4& start_color,
                const tnVMath::Vector4& end_color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_BUFFER_LINES_3D, 2);
        if (v == 0)
            return;
        SetVertex(&v[0], start, start_color);
        SetVertex(&v[1], end, end_color);
    }

    void Square2d(RenderContext* render_context, float x0, float y0, float x1, float y1, const tnVMath::Vector4& color)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_BUFFER_TRIANGLES_2D, 6);
        if (v == 0)
            return;
        // Two triangles that share the diagonal from (x0, y1) to (x1, y0). For the corners 0,0 and
        // 10,5 they are (0,0) (0,5) (10,0) and (10,0) (0,5) (10,5), both with the same winding;
        // swapping just x0 and x1 reverses both.
        SetVertex(&v[0], x0, y0, 0.0f, 0.0f, color);
        SetVertex(&v[1], x0, y1, 0.0f, 0.0f, color);
        SetVertex(&v[2], x1, y0, 0.0f, 0.0f, color);
        SetVertex(&v[3], x1, y0, 0.0f, 0.0f, color);
        SetVertex(&v[4], x0, y1, 0.0f, 0.0f, color);
        SetVertex(&v[5], x1, y1, 0.0f, 0.0f, color);
    }

    void Line2D(RenderContext* render_context, float x0, float y0, float x1, float y1, const tnVMath::Vector4& color0, const tnVMath::Vector4& color1)
    {
        DebugVertex* v = Reserve(render_context, DEBUG_BUFFER_LINES_2D, 2);
        if (v == 0)
            return;
        SetVertex(&v[0], x0, y0, 0.0f, 0.0f, color0);
        SetVertex(&v[1], x1, y1, 0.0f, 0.0f, color1);
    }

    // Works in two passes, because the total size must be known before the storage is made and the
    // parts are copied in. The client arrays and their counts are left as they are, so shapes
    // added later join the same batches in the next flush.
    void FlushDebug(RenderContext* render_context, uint32_t order)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        if (debug.m_RenderContext == 0)
            return;

        uint32_t total = 0;
        uint32_t used = 0;
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
        {
            RenderObject& ro = debug.m_Buffers[i].m_RenderObject;
            if (ro.m_VertexCount == 0)
                continue;
            // Lays the arrays end to end. With counts 3, 2, 0 and 2 the starts are 0, 3, none and
            // 5, total is 7 and used is 3.
            ro.m_VertexStart = total;
            total += ro.m_VertexCount;
            used++;
        }
        // Makes fresh storage for the total without filling it. This has to precede the partial
        // uploads below, which together cover it without gaps.
        tnGraphics::SetVertexBufferData(debug.m_VertexBuffer, total * sizeof(DebugVertex), 0, tnGraphics::BUFFER_USAGE_STREAM_DRAW);

        RenderListEntry* entries = RenderListAlloc(render_context, used);
        const uint8_t dispatch = RenderListMakeDispatch(render_context, DebugDispatch, &debug);
        // Raised before the entries are written, so they carry the new version and those of
        // earlier flushes stop matching in DebugDispatch.
        debug.m_RenderBatchVersion++;

        RenderListEntry* entry = entries;
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
        {
            DebugRenderer::PrimitiveBuffer& primitives = debug.m_Buffers[i];
            RenderObject& ro = primitives.m_RenderObject;
            if (ro.m_VertexCount == 0)
                continue;
            tnGraphics::SetVertexBufferSubData(debug.m_VertexBuffer, ro.m_VertexStart * sizeof(DebugVertex), ro.m_VertexCount * sizeof(DebugVertex),
                                               primitives.m_ClientBuffer);
            entry->m_WorldPosition = tnVMath::Point3(0.0f, 0.0f, 0.0f);
            entry->m_MinorOrder = 0;
            entry->m_MajorOrder = RENDER_ORDER_AFTER_WORLD;
            entry->m_Order = order;
            entry->m_BatchKey = debug.m_RenderBatchVersion;
            entry->m_TagListKey = ro.m_Material->m_TagListKey;
            // The entry keeps the address, not a copy. The object lives in the context's
            // DebugRenderer, so it is still there when the list is drawn, with whatever range the
            // latest flush gave it.
            entry->m_UserData = (uint64_t)(uintptr_t)&ro;
            entry->m_Dispatch = dispatch;
            // Moves on for filled buffers only, by the same zero test as the first pass, so
            // exactly used entries are written.
            ++entry;
        }
        RenderListSubmit(render_context, entries, entry);
    }

    // Starts a new collection by resetting the counts; the arrays keep their memory and are
    // overwritten.
    void ClearDebugRenderObjects(RenderContext* render_context)
    {
        DebugRenderer& debug = render_context->m_DebugRenderer;
        for (uint32_t i = 0; i < DEBUG_BUFFER_COUNT; ++i)
            debug.m_Buffers[i].m_RenderObject.m_VertexCount = 0;
        // Versions restart here, so the next flush uses 1 again. Entries from before must be gone
        // from the render list by then, or an old one with key 1 would match.
        debug.m_RenderBatchVersion = 0;
    }

    Result DrawDebug3d(RenderContext* render_context)
    {
        if (render_context->m_DebugRenderer.m_RenderContext == 0)
            return RESULT_INVALID_CONTEXT;
        // Draws what has been flushed so far; shapes added since the last FlushDebug are not in
        // the list yet.
        return DrawRenderList(render_context, &render_context->m_DebugRenderer.m_3dPredicate, 0);
    }

    Result DrawDebug2d(RenderContext* render_context)
    {
        if (render_context->m_DebugRenderer.m_RenderContext == 0)
            return RESULT_INVALID_CONTEXT;
        return DrawRenderList(render_context, &render_context->m_DebugRenderer.m_2dPredicate, 0);
    }
}
