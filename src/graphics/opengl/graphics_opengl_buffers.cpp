// Vertex and index buffers, vertex declarations, drawing, clearing and the
// render-state setters of the OpenGL adapter. Nothing here mirrors OpenGL
// state: every call goes straight to OpenGL.
#include "graphics/opengl/graphics_opengl_private.h"

#include <stdlib.h>
#include <string.h>

#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGraphics
{
    // Indexed directly by Type, so the order must follow that enum. The first seven entries are
    // the component types that GetTypeSize can measure.
    static const GLenum g_Types[] = {
        GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT, GL_FLOAT,
        GL_FLOAT_VEC4, GL_FLOAT_MAT4, GL_SAMPLER_2D, GL_SAMPLER_CUBE,
    };
    static const GLenum g_PrimitiveTypes[] = { GL_LINES, GL_TRIANGLES, GL_TRIANGLE_STRIP };
    static const GLenum g_BufferUsages[] = { GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW };
    // STATE_ALPHA_TEST has no capability.
    static const GLenum g_States[] = {
        GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, 0, GL_BLEND, GL_CULL_FACE, GL_POLYGON_OFFSET_FILL,
    };
    // Indexed by BlendFactor with no range check, as the other tables are by their own enums: a
    // value inserted in an enum needs its entry at the same place here.
    static const GLenum g_BlendFactors[] = {
        GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
        GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,
        GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
    };
    static const GLenum g_CompareFuncs[] = {
        GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS,
    };
    static const GLenum g_StencilOps[] = {
        GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT,
    };
    static const GLenum g_FaceTypes[] = { GL_FRONT, GL_BACK, GL_FRONT_AND_BACK };
    static const GLenum g_FaceWindings[] = { GL_CCW, GL_CW };

    // The type must be one of the 11 entries of g_Types, as nothing checks it.
    GLenum GetOpenGLType(Type type)
    {
        return g_Types[type];
    }

    // Byte size of a vertex component; the other types have none and count as 0.
    static uint32_t GetTypeSize(Type type)
    {
        switch (type)
        {
        case TYPE_BYTE:
        case TYPE_UNSIGNED_BYTE:  return 1;
        case TYPE_SHORT:
        case TYPE_UNSIGNED_SHORT: return 2;
        case TYPE_INT:
        case TYPE_UNSIGNED_INT:
        case TYPE_FLOAT:          return 4;
        default:                  return 0;
        }
    }

    // Replaces the whole store, so earlier contents and size are gone; null data leaves the new
    // store's contents undefined. The target ends up with nothing bound, so whoever draws next
    // must bind its own buffer.
    static void SetBufferData(GLenum target, GLuint buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        g_GL.glBindBuffer(target, buffer);
        TN_CHECK_GL_ERROR();
        g_GL.glBufferData(target, size, data, g_BufferUsages[usage]);
        TN_CHECK_GL_ERROR();
        g_GL.glBindBuffer(target, 0);
        TN_CHECK_GL_ERROR();
    }

    // Overwrites part of an existing store and cannot enlarge it: offset + size must stay within
    // the size last given to SetBufferData. With a store of 64 bytes, offset 48 allows at most 16.
    static void SetBufferSubData(GLenum target, GLuint buffer, uint32_t offset, uint32_t size, const void* data)
    {
        g_GL.glBindBuffer(target, buffer);
        TN_CHECK_GL_ERROR();
        g_GL.glBufferSubData(target, offset, size, data);
        TN_CHECK_GL_ERROR();
        g_GL.glBindBuffer(target, 0);
        TN_CHECK_GL_ERROR();
    }

    static GLuint GenBuffer()
    {
        GLuint buffer = 0;
        g_GL.glGenBuffers(1, &buffer);
        TN_CHECK_GL_ERROR();
        return buffer;
    }

    // A handle of 0 means no buffer and is ignored.
    static void DeleteBuffer(GLuint buffer)
    {
        if (!buffer)
            return;
        g_GL.glDeleteBuffers(1, &buffer);
        TN_CHECK_GL_ERROR();
    }

    // With size 0 the result is a valid handle without a store, because OpenGLSetVertexBufferData
    // then returns early. It needs a call with a real size before any partial update.
    HVertexBuffer OpenGLNewVertexBuffer(HContext, uint32_t size, const void* data, BufferUsage usage)
    {
        GLuint buffer = GenBuffer();
        OpenGLSetVertexBufferData(buffer, size, data, usage);
        return buffer;
    }

    void OpenGLDeleteVertexBuffer(HVertexBuffer buffer)
    {
        DeleteBuffer(buffer);
    }

    // Size 0 makes no call at all: the buffer keeps its store.
    void OpenGLSetVertexBufferData(HVertexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        TN_PROFILE("Graphics", "SetVertexBufferData");
        if (size == 0)
            return;
        SetBufferData(GL_ARRAY_BUFFER, buffer, size, data, usage);
    }

    void OpenGLSetVertexBufferSubData(HVertexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        TN_PROFILE("Graphics", "SetVertexBufferSubData");
        SetBufferSubData(GL_ARRAY_BUFFER, buffer, offset, size, data);
    }

    HIndexBuffer OpenGLNewIndexBuffer(HContext, uint32_t size, const void* data, BufferUsage usage)
    {
        GLuint buffer = GenBuffer();
        // Unlike the vertex version, this reaches glBufferData for size 0 too.
        OpenGLSetIndexBufferData(buffer, size, data, usage);
        return buffer;
    }

    void OpenGLDeleteIndexBuffer(HIndexBuffer buffer)
    {
        DeleteBuffer(buffer);
    }

    // Size 0 gives the buffer an empty store.
    void OpenGLSetIndexBufferData(HIndexBuffer buffer, uint32_t size, const void* data, BufferUsage usage)
    {
        TN_PROFILE("Graphics", "SetIndexBufferData");
        SetBufferData(GL_ELEMENT_ARRAY_BUFFER, buffer, size, data, usage);
    }

    void OpenGLSetIndexBufferSubData(HIndexBuffer buffer, uint32_t offset, uint32_t size, const void* data)
    {
        TN_PROFILE("Graphics", "SetIndexBufferSubData");
        SetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, buffer, offset, size, data);
    }

    // Packs the elements one after another in the order given. Three floats followed by four
    // unsigned bytes get the offsets 0 and 12 and a stride of 3 * 4 + 4 * 1 = 16. The caller owns
    // the result and releases it with OpenGLDeleteVertexDeclaration.
    HVertexDeclaration OpenGLNewVertexDeclaration(HContext, const VertexElement* elements, uint32_t count)
    {
        TN_ASSERT_MSG(count <= MAX_VERTEX_STREAM_COUNT, "count <= 8");
        // The zeroed memory also sets m_BoundForProgram to 0, so the first use with a real program
        // looks up the attribute locations.
        VertexDeclaration* declaration = (VertexDeclaration*)calloc(1, sizeof(VertexDeclaration));
        uint32_t stride = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            VertexDeclaration::Stream& stream = declaration->m_Streams[i];
            // Only the pointer is kept, so the name must outlive the declaration: it is read again
            // for attribute lookup and for hashing.
            stream.m_Name = elements[i].m_Name;
            stream.m_LogicalIndex = (uint16_t)i;
            // -1 marks a stream without an attribute location;
            // OpenGLEnableVertexDeclarationProgram fills it in.
            stream.m_PhysicalIndex = -1;
            stream.m_Size = (uint16_t)elements[i].m_Size;
            stream.m_Type = elements[i].m_Type;
            stream.m_Normalize = elements[i].m_Normalize;
            // The offset is taken before the stride grows, so it is the sum of the sizes of the
            // elements before this one. Offsets and stride are stored in 16 bits and must stay
            // below 65536.
            stream.m_Offset = (uint16_t)stride;
            stride += elements[i].m_Size * GetTypeSize(elements[i].m_Type);
        }
        declaration->m_StreamCount = (uint16_t)count;
        declaration->m_Stride = (uint16_t)stride;
        return declaration;
    }

    // Only the stride differs from the packed layout; the offsets stay as computed. A single
    // element of three floats with stride 32 reads 12 bytes and skips 20 per vertex. To move an
    // element, call OpenGLSetStreamOffset afterwards.
    HVertexDeclaration OpenGLNewVertexDeclarationStride(HContext context, const VertexElement* elements, uint32_t count, uint32_t stride)
    {
        HVertexDeclaration declaration = OpenGLNewVertexDeclaration(context, elements, count);
        declaration->m_Stride = (uint16_t)stride;
        return declaration;
    }

    // Changes where one stream starts within a vertex and leaves the stride and the other streams
    // alone. An index at or past the stream count changes nothing and returns false.
    bool OpenGLSetStreamOffset(HVertexDeclaration declaration, uint32_t stream_index, uint32_t offset)
    {
        if (stream_index >= declaration->m_StreamCount)
            return false;
        declaration->m_Streams[stream_index].m_Offset = (uint16_t)offset;
        return true;
    }

    void OpenGLDeleteVertexDeclaration(HVertexDeclaration declaration)
    {
        free(declaration);
    }

    // OpenGL ties the attribute to the buffer bound to GL_ARRAY_BUFFER at this moment, so the
    // caller must bind the vertex buffer first. The pointer argument is then a byte offset into
    // that buffer.
    static void EnableStream(const VertexDeclaration* declaration, const VertexDeclaration::Stream& stream, GLuint location)
    {
        g_GL.glEnableVertexAttribArray(location);
        TN_CHECK_GL_ERROR();
        g_GL.glVertexAttribPointer(location, stream.m_Size, g_Types[stream.m_Type], stream.m_Normalize ? GL_TRUE : GL_FALSE,
                                   declaration->m_Stride, (const void*)(uintptr_t)stream.m_Offset);
        TN_CHECK_GL_ERROR();
    }

    // Uses the stream's position in the declaration as its attribute location: stream 2 feeds
    // location 2. The program must have its attributes at those locations, since no name is looked
    // up.
    void OpenGLEnableVertexDeclaration(HContext, HVertexDeclaration declaration, HVertexBuffer buffer)
    {
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        TN_CHECK_GL_ERROR();
        for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
            EnableStream(declaration, declaration->m_Streams[i], declaration->m_Streams[i].m_LogicalIndex);
    }

    void OpenGLEnableVertexDeclarationProgram(HContext context, HVertexDeclaration declaration, HVertexBuffer buffer, HProgram program)
    {
        // Locations are cached for one program at a time, so switching between two programs with
        // the same declaration repeats the lookup at each switch. A changed context version forces
        // it even for the same program.
        if (declaration->m_BoundForProgram != program || declaration->m_ModificationVersion != context->m_ModificationVersion)
        {
            for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
            {
                VertexDeclaration::Stream& stream = declaration->m_Streams[i];
                GLint location = g_GL.glGetAttribLocation(program, stream.m_Name);
                // The program has no active attribute of this name. That is allowed: errors are
                // cleared instead of checked, and the loop below skips the stream.
                if (location == -1)
                    TN_CLEAR_GL_ERRORS();
                else
                    TN_CHECK_GL_ERROR();
                stream.m_PhysicalIndex = (int16_t)location;
            }
            declaration->m_BoundForProgram = program;
            declaration->m_ModificationVersion = context->m_ModificationVersion;
        }
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, buffer);
        TN_CHECK_GL_ERROR();
        for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
        {
            const VertexDeclaration::Stream& stream = declaration->m_Streams[i];
            if (stream.m_PhysicalIndex != -1)
                EnableStream(declaration, stream, (GLuint)stream.m_PhysicalIndex);
        }
    }

    // Disables arrays 0 .. count - 1 by number, whatever locations were enabled.
    void OpenGLDisableVertexDeclaration(HContext, HVertexDeclaration declaration)
    {
        for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
        {
            g_GL.glDisableVertexAttribArray(i);
            TN_CHECK_GL_ERROR();
        }
        // This also drops the index buffer that OpenGLDrawElements leaves bound.
        g_GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
        TN_CHECK_GL_ERROR();
        g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        TN_CHECK_GL_ERROR();
    }

    // Fields are hashed one by one, which keeps padding bytes out. m_PhysicalIndex is left out
    // because it changes with the program the declaration was last used with.
    void OpenGLHashVertexDeclaration(tnHashState32* state, HVertexDeclaration declaration)
    {
        for (uint32_t i = 0; i < declaration->m_StreamCount; ++i)
        {
            const VertexDeclaration::Stream& stream = declaration->m_Streams[i];
            // The characters are hashed, not the pointer, so equal names stored in different
            // places give the same hash.
            tnHashUpdateBuffer32(state, stream.m_Name, (uint32_t)strlen(stream.m_Name));
            tnHashUpdateBuffer32(state, &stream.m_LogicalIndex, sizeof(stream.m_LogicalIndex));
            tnHashUpdateBuffer32(state, &stream.m_Size, sizeof(stream.m_Size));
            tnHashUpdateBuffer32(state, &stream.m_Offset, sizeof(stream.m_Offset));
            tnHashUpdateBuffer32(state, &stream.m_Type, sizeof(stream.m_Type));
            tnHashUpdateBuffer32(state, &stream.m_Normalize, sizeof(stream.m_Normalize));
        }
    }

    // Here first is a byte offset into the index buffer, while count is a number of indices: to
    // start at the sixth 16-bit index after the beginning, pass 12. The vertex declaration must
    // already be enabled.
    void OpenGLDrawElements(HContext, PrimitiveType primitive, uint32_t first, uint32_t count, Type type, HIndexBuffer buffer)
    {
        TN_PROFILE("Graphics", "DrawElements");
        TN_PROFILE_COUNTER("DrawCalls", 1);
        g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
        TN_CHECK_GL_ERROR();
        glDrawElements(g_PrimitiveTypes[primitive], (GLsizei)count, g_Types[type], (const void*)(uintptr_t)first);
        TN_CHECK_GL_ERROR();
    }

    // Unlike in OpenGLDrawElements, first is a vertex number here and not a byte offset.
    void OpenGLDraw(HContext, PrimitiveType primitive, uint32_t first, uint32_t count)
    {
        TN_PROFILE("Graphics", "Draw");
        TN_PROFILE_COUNTER("DrawCalls", 1);
        glDrawArrays(g_PrimitiveTypes[primitive], (GLint)first, (GLsizei)count);
        TN_CHECK_GL_ERROR();
    }

    // Colour bytes are scaled to 0 to 1, so 255 gives 1.0 and 51 gives 0.2. The clear values are
    // set even for buffers not named in flags, and with no flag set nothing is cleared. Colour,
    // depth and stencil write masks and an enabled scissor test limit the clear as well.
    void OpenGLClear(HContext, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil)
    {
        TN_PROFILE("Graphics", "Clear");
        glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f);
        TN_CHECK_GL_ERROR();
        glClearDepth(depth);
        TN_CHECK_GL_ERROR();
        glClearStencil((GLint)stencil);
        TN_CHECK_GL_ERROR();
        GLbitfield mask = 0;
        if (flags & BUFFER_TYPE_COLOR_BIT)
            mask |= GL_COLOR_BUFFER_BIT;
        if (flags & BUFFER_TYPE_DEPTH_BIT)
            mask |= GL_DEPTH_BUFFER_BIT;
        if (flags & BUFFER_TYPE_STENCIL_BIT)
            mask |= GL_STENCIL_BUFFER_BIT;
        glClear(mask);
        TN_CHECK_GL_ERROR();
    }

    // x and y give the lower left corner, as OpenGL counts from the bottom. A negative width or
    // height is an OpenGL error.
    void OpenGLSetViewport(HContext, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        glViewport(x, y, width, height);
        TN_CHECK_GL_ERROR();
    }

    // Has an effect only while STATE_SCISSOR_TEST is enabled, and then on OpenGLClear too.
    void OpenGLSetScissor(HContext, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        glScissor(x, y, width, height);
        TN_CHECK_GL_ERROR();
    }

    // STATE_ALPHA_TEST has no capability: the first call of each direction warns.
    static void SetState(State state, bool enable, bool* warned, const char* warning)
    {
        // Must return before the table is used: the entry for this state is a 0 that only keeps
        // the later entries in step with the enum.
        if (state == STATE_ALPHA_TEST)
        {
            if (!*warned)
            {
                *warned = true;
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", warning);
            }
            return;
        }
        if (enable)
            glEnable(g_States[state]);
        else
            glDisable(g_States[state]);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLEnableState(HContext, State state)
    {
        // This flag is separate from the one in OpenGLDisableState, so each direction can warn
        // once per process, whatever the number of contexts.
        static bool warned = false;
        SetState(state, true, &warned, "Enabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version.");
    }

    void OpenGLDisableState(HContext, State state)
    {
        static bool warned = false;
        SetState(state, false, &warned, "Disabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version.");
    }

    // The same pair of factors applies to colour and alpha. With source alpha 0.25, BLEND_FACTOR
    // entries for GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA weigh the source by 0.25 and the
    // destination by 0.75.
    void OpenGLSetBlendFunc(HContext, BlendFactor source_factor, BlendFactor destination_factor)
    {
        glBlendFunc(g_BlendFactors[source_factor], g_BlendFactors[destination_factor]);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetColorMask(HContext, bool red, bool green, bool blue, bool alpha)
    {
        glColorMask(red, green, blue, alpha);
        TN_CHECK_GL_ERROR();
    }

    // A false mask also keeps OpenGLClear from changing the depth buffer.
    void OpenGLSetDepthMask(HContext, bool mask)
    {
        glDepthMask(mask);
        TN_CHECK_GL_ERROR();
    }

    // With STATE_DEPTH_TEST disabled the function is not applied, and depth is not written either.
    void OpenGLSetDepthFunc(HContext, CompareFunc func)
    {
        glDepthFunc(g_CompareFuncs[func]);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetStencilMask(HContext, uint32_t mask)
    {
        glStencilMask(mask);
        TN_CHECK_GL_ERROR();
    }

    // The mask is applied to both the reference and the stored value before they are compared.
    // With GL_EQUAL, ref 0x05 and mask 0x0F, a stored 0x35 passes because 0x35 & 0x0F is 0x05.
    void OpenGLSetStencilFunc(HContext, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        glStencilFunc(g_CompareFuncs[func], (GLint)ref, mask);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetStencilFuncSeparate(HContext, FaceType face_type, CompareFunc func, uint32_t ref, uint32_t mask)
    {
        g_GL.glStencilFuncSeparate(g_FaceTypes[face_type], g_CompareFuncs[func], (GLint)ref, mask);
        TN_CHECK_GL_ERROR();
    }

    // The order of the operations is stencil test failed, depth test failed, both passed.
    void OpenGLSetStencilOp(HContext, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        glStencilOp(g_StencilOps[sfail], g_StencilOps[dpfail], g_StencilOps[dppass]);
        TN_CHECK_GL_ERROR();
    }

    void OpenGLSetStencilOpSeparate(HContext, FaceType face_type, StencilOp sfail, StencilOp dpfail, StencilOp dppass)
    {
        g_GL.glStencilOpSeparate(g_FaceTypes[face_type], g_StencilOps[sfail], g_StencilOps[dpfail], g_StencilOps[dppass]);
        TN_CHECK_GL_ERROR();
    }

    // Takes effect only while STATE_CULL_FACE is enabled. GL_FRONT_AND_BACK drops all triangles,
    // but lines are still drawn.
    void OpenGLSetCullFace(HContext, FaceType face_type)
    {
        glCullFace(g_FaceTypes[face_type]);
        TN_CHECK_GL_ERROR();
    }

    // Decides which triangles count as front, so it changes the meaning of OpenGLSetCullFace and
    // of the separate stencil setters.
    void OpenGLSetFaceWinding(HContext, FaceWinding face_winding)
    {
        glFrontFace(g_FaceWindings[face_winding]);
        TN_CHECK_GL_ERROR();
    }

    // Shifts the depth of filled triangles only while STATE_POLYGON_OFFSET_FILL is enabled; lines
    // drawn as primitives are not moved.
    void OpenGLSetPolygonOffset(HContext, float factor, float units)
    {
        glPolygonOffset(factor, units);
        TN_CHECK_GL_ERROR();
    }
}
