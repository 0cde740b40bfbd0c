// Buffers, vertex declarations, drawing, clearing and render state of the
// OpenGL adapter, checked against OpenGL's own state and read-back pixels.
#include "graphics/graphics_test_util.h"

#include <string>

#include "common/log_capture.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // Asks OpenGL itself for the size of the buffer's store. The target is left with no buffer
    // bound, so a binding made earlier is lost. A failed query writes nothing and the result stays
    // -1, which no real size equals.
    GLint BufferSize(GLenum target, GLuint buffer)
    {
        GLint size = -1;
        glBindBuffer(target, buffer);
        glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
        glBindBuffer(target, 0);
        return size;
    }

    // For state of a single value only: a name such as GL_VIEWPORT writes four integers and would
    // run past the local variable.
    GLint GetInteger(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }

    // The packed layout of ColoredVertex: the position takes bytes 0 to 11, the colour bytes 12 to
    // 15, and the stride is 16. The colour is normalized, so a byte of 0xFF reaches the shader as
    // 1.0.
    const VertexElement POSITION_AND_COLOR[] = {
        { "position", 0, 3, TYPE_FLOAT, false },
        { "color", 1, 4, TYPE_UNSIGNED_BYTE, true },
    };

    // Three vertices covering the window: x, y, z floats and RGBA bytes.
    struct ColoredVertex
    {
        // Order and sizes must follow POSITION_AND_COLOR, because arrays of this struct are
        // uploaded byte for byte.
        float   m_Position[3];
        uint8_t m_Color[4];
    };
}

// The declaration tests call the adapter's functions directly with a null context, so they need no
// window.
TEST(GraphicsDeclaration, OffsetsAndStride)
{
    struct Case
    {
        const char*   m_Name;
        VertexElement m_Elements[3];
        uint32_t      m_Count;
        uint16_t      m_Offsets[3];
        uint16_t      m_Stride;
    };
    // An offset is the sum of the sizes before it, and the stride the sum of them all, without
    // rounding. In the second case two shorts end at 4, the unsigned int ends at 8, and three
    // bytes make the stride 11 rather than 12.
    const Case cases[] = {
        { "3 floats and 4 unsigned bytes", { { "p", 0, 3, TYPE_FLOAT, false }, { "c", 1, 4, TYPE_UNSIGNED_BYTE, true } }, 2, { 0, 12 }, 16 },
        { "shorts and ints", { { "a", 0, 2, TYPE_SHORT, false }, { "b", 0, 1, TYPE_UNSIGNED_INT, false }, { "c", 0, 3, TYPE_BYTE, false } }, 3, { 0, 4, 8 }, 11 },
        { "empty", { }, 0, { }, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        HVertexDeclaration declaration = OpenGLNewVertexDeclaration(0, c.m_Elements, c.m_Count);
        // Fatal on a mismatch, since the loop below indexes the streams up to this count.
        ASSERT_EQ(c.m_Count, declaration->m_StreamCount);
        EXPECT_EQ(c.m_Stride, declaration->m_Stride);
        for (uint32_t i = 0; i < c.m_Count; ++i)
        {
            EXPECT_EQ(c.m_Offsets[i], declaration->m_Streams[i].m_Offset);
            EXPECT_EQ(i, declaration->m_Streams[i].m_LogicalIndex);
            // No program has been seen yet, so no attribute location is known and -1 marks that.
            EXPECT_EQ(-1, declaration->m_Streams[i].m_PhysicalIndex);
            // On char pointers EXPECT_EQ compares addresses, not text. The declaration holds the
            // caller's pointer, so the string has to outlive it.
            EXPECT_EQ(c.m_Elements[i].m_Name, declaration->m_Streams[i].m_Name) << "the name pointer is kept";
        }
        OpenGLDeleteVertexDeclaration(declaration);
    }
    // The given stride replaces the packed 16, while the offsets are still computed as if packed.
    HVertexDeclaration strided = OpenGLNewVertexDeclarationStride(0, POSITION_AND_COLOR, 2, 32);
    EXPECT_EQ(32u, strided->m_Stride);
    EXPECT_EQ(12u, strided->m_Streams[1].m_Offset);
    OpenGLDeleteVertexDeclaration(strided);
}

TEST(GraphicsDeclaration, SetStreamOffset)
{
    HVertexDeclaration declaration = OpenGLNewVertexDeclaration(0, POSITION_AND_COLOR, 2);
    // Stream 2 is one past the end of a declaration of two. The call reports that with false and
    // leaves both offsets as they were.
    EXPECT_FALSE(OpenGLSetStreamOffset(declaration, 2, 20));
    EXPECT_EQ(0u, declaration->m_Streams[0].m_Offset);
    EXPECT_EQ(12u, declaration->m_Streams[1].m_Offset);
    EXPECT_TRUE(OpenGLSetStreamOffset(declaration, 1, 20));
    EXPECT_EQ(20u, declaration->m_Streams[1].m_Offset);
    OpenGLDeleteVertexDeclaration(declaration);
}

TEST(GraphicsDeclaration, HashCoversTheLayoutButNotTheLocations)
{
    // Starts from a fresh state on each call, so results depend on the declaration alone and can
    // be compared.
    auto hash = [](HVertexDeclaration declaration) {
        tnHashState32 state;
        tnHashInit32(&state, false);
        OpenGLHashVertexDeclaration(&state, declaration);
        return tnHashFinal32(&state);
    };
    HVertexDeclaration a = OpenGLNewVertexDeclaration(0, POSITION_AND_COLOR, 2);
    HVertexDeclaration b = OpenGLNewVertexDeclaration(0, POSITION_AND_COLOR, 2);
    const uint32_t hash_a = hash(a);
    EXPECT_EQ(hash_a, hash(b));
    // A location belongs to the program last looked up, not to the layout, so changing it must
    // leave the hash as it was.
    b->m_Streams[0].m_PhysicalIndex = 5;
    EXPECT_EQ(hash_a, hash(b));
    // Moving the colour by a single byte, from 12 to 13, is already another layout.
    OpenGLSetStreamOffset(b, 1, 13);
    EXPECT_NE(hash_a, hash(b));

    // name, index (2 bytes), size (2), offset (2), type (4), normalize (1) per stream
    tnHashState32 state;
    // Builds the same hash by hand. Comparing two declarations would not notice a change in the
    // order or width of the hashed fields, but this does.
    tnHashInit32(&state, false);
    // The member widths are the widths that get hashed. Each member is fed separately, so padding
    // inside this struct never enters the hash.
    const struct { const char* m_Name; uint16_t m_Index, m_Size, m_Offset; uint32_t m_Type; uint8_t m_Normalize; } streams[] = {
        { "position", 0, 3, 0, TYPE_FLOAT, 0 }, { "color", 1, 4, 12, TYPE_UNSIGNED_BYTE, 1 },
    };
    for (const auto& s : streams)
    {
        // The length leaves out the terminating zero, so it is not part of the hash.
        tnHashUpdateBuffer32(&state, s.m_Name, (uint32_t)strlen(s.m_Name));
        tnHashUpdateBuffer32(&state, &s.m_Index, 2);
        tnHashUpdateBuffer32(&state, &s.m_Size, 2);
        tnHashUpdateBuffer32(&state, &s.m_Offset, 2);
        tnHashUpdateBuffer32(&state, &s.m_Type, 4);
        tnHashUpdateBuffer32(&state, &s.m_Normalize, 1);
    }
    EXPECT_EQ(tnHashFinal32(&state), hash_a);
    OpenGLDeleteVertexDeclaration(a);
    OpenGLDeleteVertexDeclaration(b);
}

TEST_F(GraphicsTest, DataOfSizeZero)
{
    const uint8_t data[16] = { 1 };
    HVertexBuffer vertices = NewVertexBuffer(m_Context, sizeof(data), data, BUFFER_USAGE_STATIC_DRAW);
    HIndexBuffer indices = NewIndexBuffer(m_Context, sizeof(data), data, BUFFER_USAGE_STATIC_DRAW);
    ASSERT_NE(0u, vertices);
    ASSERT_NE(0u, indices);
    EXPECT_EQ(16, BufferSize(GL_ARRAY_BUFFER, vertices));
    EXPECT_EQ(16, BufferSize(GL_ELEMENT_ARRAY_BUFFER, indices));

    // The two kinds treat size zero differently, so a caller cannot empty a vertex buffer this way
    // as it can an index buffer.
    SetVertexBufferData(vertices, 0, 0, BUFFER_USAGE_DYNAMIC_DRAW);
    SetIndexBufferData(indices, 0, 0, BUFFER_USAGE_DYNAMIC_DRAW);
    EXPECT_EQ(16, BufferSize(GL_ARRAY_BUFFER, vertices)) << "the vertex buffer keeps its store";
    EXPECT_EQ(0, BufferSize(GL_ELEMENT_ARRAY_BUFFER, indices)) << "the index buffer is emptied";

    // A size with null data allocates a store of undefined content, which is why only the bytes
    // patched next are read back.
    SetVertexBufferData(vertices, 8, 0, BUFFER_USAGE_STREAM_DRAW);
    EXPECT_EQ(8, BufferSize(GL_ARRAY_BUFFER, vertices));
    const uint8_t patch[2] = { 7, 9 };
    SetVertexBufferSubData(vertices, 4, 2, patch);
    uint8_t read[8] = { 0 };
    glBindBuffer(GL_ARRAY_BUFFER, vertices);
    // Reads from offset 4 of the buffer into the start of the array, so the patch is found at
    // read[0] and read[1].
    glGetBufferSubData(GL_ARRAY_BUFFER, 4, 2, read);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(7, read[0]);
    EXPECT_EQ(9, read[1]);
    EXPECT_EQ(0, GetInteger(GL_ARRAY_BUFFER_BINDING)) << "no buffer stays bound";
    DeleteVertexBuffer(vertices);
    DeleteIndexBuffer(indices);
    // Handle 0 has to be accepted quietly; the error check that follows would show otherwise.
    DeleteVertexBuffer(0);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, FixedLocationsAreTheStreamIndices)
{
    HVertexDeclaration declaration = NewVertexDeclaration(m_Context, POSITION_AND_COLOR, 2);
    // Storage without data is enough, as this test queries attribute state and draws nothing.
    HVertexBuffer buffer = NewVertexBuffer(m_Context, 64, 0, BUFFER_USAGE_STATIC_DRAW);
    // No program is passed, so there are no names to look up and stream i goes to attribute i.
    EnableVertexDeclaration(m_Context, declaration, buffer);
    struct Expected
    {
        GLint m_Size, m_Type, m_Normalized;
        uintptr_t m_Offset;
    };
    const Expected expected[] = { { 3, GL_FLOAT, GL_FALSE, 0 }, { 4, GL_UNSIGNED_BYTE, GL_TRUE, 12 } };
    for (GLuint i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        GLint value = 0;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        EXPECT_EQ(GL_TRUE, value);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
        EXPECT_EQ(expected[i].m_Size, value);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &value);
        EXPECT_EQ(expected[i].m_Type, value);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &value);
        EXPECT_EQ(expected[i].m_Normalized, value);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
        EXPECT_EQ(16, value);
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ((GLint)buffer, value);
        void* pointer = 0;
        // While a buffer is bound, the attribute pointer is a byte offset into it, hence the
        // comparison as an integer.
        glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_EQ(expected[i].m_Offset, (uintptr_t)pointer);
    }
    EXPECT_EQ((GLint)buffer, GetInteger(GL_ARRAY_BUFFER_BINDING)) << "the buffer stays bound";

    DisableVertexDeclaration(m_Context, declaration);
    for (GLuint i = 0; i < 2; ++i)
    {
        // Starts at 1 so that a query which writes nothing cannot pass for GL_FALSE.
        GLint value = 1;
        glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        EXPECT_EQ(GL_FALSE, value);
    }
    EXPECT_EQ(0, GetInteger(GL_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(0, GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    DeleteVertexBuffer(buffer);
    DeleteVertexDeclaration(declaration);
}

TEST_F(GraphicsTest, DrawsWithEveryStreamOfTheProgram)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(VERTEX_COLOR_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(VERTEX_COLOR_FP);
    HProgram program = NewProgram(vp, fp);
    ASSERT_NE(0u, program);
    // Corners at -1 and 3 make one triangle that covers the whole clip square from -1 to 1. With
    // the same colour at each corner, interpolation gives that colour at any pixel.
    const ColoredVertex vertices[3] = {
        { { -1.0f, -1.0f, 0.0f }, { 0x20, 0x40, 0x80, 0xFF } },
        { { 3.0f, -1.0f, 0.0f }, { 0x20, 0x40, 0x80, 0xFF } },
        { { -1.0f, 3.0f, 0.0f }, { 0x20, 0x40, 0x80, 0xFF } },
    };
    {
        // The inner block ends the geometry's life before the program is disabled and deleted.
        tnGraphicsTest::Geometry geometry(m_Context, POSITION_AND_COLOR, 2, vertices, sizeof(vertices));
        // Zero in all four channels, so the colour checked below can only come from the draw.
        Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
        EnableProgram(m_Context, program);
        geometry.Enable(program);
        // Passing the program makes the declaration look its streams up by name; -1 would mean
        // that the name was not found.
        EXPECT_NE(-1, geometry.m_Declaration->m_Streams[0].m_PhysicalIndex);
        EXPECT_NE(-1, geometry.m_Declaration->m_Streams[1].m_PhysicalIndex);
        Draw(m_Context, PRIMITIVE_TRIANGLES, 0, 3);
        // PixelAt has blue in the highest byte, then green, red and alpha, so the RGBA bytes 20 40
        // 80 FF read as 804020FF.
        EXPECT_EQ(0x804020FFu, PixelAt(10, 20));
        EXPECT_EQ(0x804020FFu, PixelAt(63, 63));
    }
    DisableProgram(m_Context);
    DeleteProgram(m_Context, program);
}

TEST_F(GraphicsTest, StreamsTheProgramLacksAreSkipped)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(TINT_FP);
    HProgram program = NewProgram(vp, fp);
    ASSERT_NE(0u, program);
    // The colour bytes stay zero because the program does not read them: the result is the tint
    // alone.
    const ColoredVertex vertices[3] = {
        { { -1.0f, -1.0f, 0.0f }, { 0 } }, { { 3.0f, -1.0f, 0.0f }, { 0 } }, { { -1.0f, 3.0f, 0.0f }, { 0 } },
    };
    {
        tnGraphicsTest::Geometry geometry(m_Context, POSITION_AND_COLOR, 2, vertices, sizeof(vertices));
        Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
        EnableProgram(m_Context, program);
        const tnVMath::Vector4 tint(0.0f, 1.0f, 0.0f, 1.0f);
        // OpenGL writes uniforms to the program in use, so the tint is set after EnableProgram.
        SetConstantV4(m_Context, &tint, GetUniformLocation(program, "tint"));
        geometry.Enable(program);
        // The vertex data still has a colour, but the program has no such attribute. Its location
        // stays -1, and enabling must pass over it instead of using -1 as an attribute number.
        EXPECT_EQ(-1, geometry.m_Declaration->m_Streams[1].m_PhysicalIndex);
        GLint enabled = 0;
        // Starts at 1 because position is expected at location 0; the skipped colour must not have
        // switched on another attribute.
        for (GLuint i = 1; i < 8; ++i)
        {
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            EXPECT_EQ(GL_FALSE, enabled) << i;
        }
        Draw(m_Context, PRIMITIVE_TRIANGLES, 0, 3);
        EXPECT_EQ(tnGraphicsTest::BGRA_GREEN, PixelAt(32, 32));
    }
    DeleteProgram(m_Context, program);
}

// A declaration keeps the locations it found, along with the program and the context version they
// were found for. Creating a program raises the version, so the next enable no longer relies on
// the stored locations, even for the same program.
TEST_F(GraphicsTest, NewProgramMakesDeclarationsLookUpAgain)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(TINT_FP);
    HProgram program = NewProgram(vp, fp);
    HVertexDeclaration declaration = NewVertexDeclaration(m_Context, POSITION_AND_COLOR, 2);
    HVertexBuffer buffer = NewVertexBuffer(m_Context, 64, 0, BUFFER_USAGE_STATIC_DRAW);
    EnableVertexDeclaration(m_Context, declaration, buffer, program);
    const uint32_t version = m_Context->m_ModificationVersion;
    EXPECT_EQ(program, declaration->m_BoundForProgram);
    EXPECT_EQ(version, declaration->m_ModificationVersion);

    // The same program again looks nothing up: a location changed behind its back stays.
    declaration->m_Streams[0].m_PhysicalIndex = 7;
    EnableVertexDeclaration(m_Context, declaration, buffer, program);
    EXPECT_EQ(7, declaration->m_Streams[0].m_PhysicalIndex);
    DisableVertexDeclaration(m_Context, declaration);

    // Needed only to raise the version; it is never enabled.
    HProgram other = NewProgram(vp, fp);
    EXPECT_EQ(version + 1, m_Context->m_ModificationVersion);
    // The program is the same as before, but the stored version is now one behind, so the false
    // location 7 is replaced by the real one.
    EnableVertexDeclaration(m_Context, declaration, buffer, program);
    EXPECT_EQ(m_Context->m_ModificationVersion, declaration->m_ModificationVersion);
    EXPECT_EQ(g_GL.glGetAttribLocation(program, "position"), declaration->m_Streams[0].m_PhysicalIndex);
    DisableVertexDeclaration(m_Context, declaration);
    // The location was changed between an enable and its disable, so the attributes are also
    // switched off by number here, not only through the declaration.
    for (GLuint i = 0; i < 8; ++i)
        g_GL.glDisableVertexAttribArray(i);
    DeleteVertexBuffer(buffer);
    DeleteVertexDeclaration(declaration);
    DeleteProgram(m_Context, program);
    DeleteProgram(m_Context, other);
}

TEST_F(GraphicsTest, DrawElementsStartsAtAByteOffset)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(TINT_FP);
    HProgram program = NewProgram(vp, fp);
    // Two floats per vertex are enough: OpenGL fills in z as 0 and w as 1.
    const VertexElement element = { "position", 0, 2, TYPE_FLOAT, false };
    HVertexDeclaration declaration = NewVertexDeclaration(m_Context, &element, 1);
    HVertexBuffer vertices = NewVertexBuffer(m_Context, sizeof(tnGraphicsTest::FULL_WINDOW_TRIANGLE), tnGraphicsTest::FULL_WINDOW_TRIANGLE,
                                             BUFFER_USAGE_STATIC_DRAW);
    // A degenerate triangle, then the full one from byte 6.
    const uint16_t indices[] = { 0, 0, 0, 0, 1, 2 };
    HIndexBuffer index_buffer = NewIndexBuffer(m_Context, sizeof(indices), indices, BUFFER_USAGE_STATIC_DRAW);
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
    EnableProgram(m_Context, program);
    const tnVMath::Vector4 tint(0.0f, 0.0f, 1.0f, 1.0f);
    SetConstantV4(m_Context, &tint, GetUniformLocation(program, "tint"));
    EnableVertexDeclaration(m_Context, declaration, vertices, program);
    // The 6 counts bytes, not indices: three indices of 2 bytes are skipped, and 0, 1, 2 are
    // drawn. Taken as an index number it would start past the end of the six, and a start at 0
    // would draw only the degenerate triangle and leave the clear colour.
    DrawElements(m_Context, PRIMITIVE_TRIANGLES, 6, 3, TYPE_UNSIGNED_SHORT, index_buffer);
    EXPECT_EQ((GLint)index_buffer, GetInteger(GL_ELEMENT_ARRAY_BUFFER_BINDING)) << "the index buffer stays bound";
    EXPECT_EQ(tnGraphicsTest::BGRA_BLUE, PixelAt(40, 50));
    DisableVertexDeclaration(m_Context, declaration);
    DeleteIndexBuffer(index_buffer);
    DeleteVertexBuffer(vertices);
    DeleteVertexDeclaration(declaration);
    DeleteProgram(m_Context, program);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, ClearOnlyTheRequestedBuffers)
{
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT | BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT, 0x11, 0x22, 0x33, 0x44, 0.25f, 7);
    // The clear values are given as red, green, blue and alpha, and read back as blue 33, green
    // 22, red 11 and alpha 44.
    EXPECT_EQ(0x33221144u, PixelAt(5, 5));
    float depth = 0.0f;
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // A fixed-point depth buffer, for instance one of 24 bits, cannot hold 0.25 exactly. It can
    // hold 1.0, so the check after the second clear needs no tolerance.
    EXPECT_NEAR(0.25f, depth, 1e-6f);
    uint8_t stencil = 0;
    glReadPixels(5, 5, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(7, stencil);

    // Colour and stencil are given values unlike those of the first clear, so clearing more than
    // the depth would show.
    Clear(m_Context, BUFFER_TYPE_DEPTH_BIT, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f, 0);
    EXPECT_EQ(0x33221144u, PixelAt(5, 5)) << "colour untouched";
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(1.0f, depth);
    glReadPixels(5, 5, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(7, stencil) << "stencil untouched";
}

TEST_F(GraphicsTest, RenderStateReachesOpenGL)
{
    // Indexed by the State value, so the order must follow that enum. The 0 fills the slot of the
    // alpha test, which the loop skips.
    const GLenum capabilities[] = { GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, 0, GL_BLEND, GL_CULL_FACE, GL_POLYGON_OFFSET_FILL };
    for (uint32_t state = 0; state <= STATE_POLYGON_OFFSET_FILL; ++state)
    {
        // Has no capability in the table; the test at the end of the file covers what it does
        // instead.
        if (state == STATE_ALPHA_TEST)
            continue;
        SCOPED_TRACE(state);
        EnableState(m_Context, (State)state);
        EXPECT_TRUE(glIsEnabled(capabilities[state]));
        DisableState(m_Context, (State)state);
        EXPECT_FALSE(glIsEnabled(capabilities[state]));
    }

    // In the order of BlendFactor, which is used as the index.
    const GLenum blend[] = { GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
                             GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
                             GL_ONE_MINUS_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA };
    for (uint32_t i = 0; i < 15; ++i)
    {
        SCOPED_TRACE(i);
        // The source factor counts up while the destination counts down: round 0 pairs 0 with 14.
        // Except in round 7, where both are 7, swapping the two arguments would fail.
        SetBlendFunc(m_Context, (BlendFactor)i, (BlendFactor)(14 - i));
        EXPECT_EQ((GLint)blend[i], GetInteger(GL_BLEND_SRC_RGB));
        EXPECT_EQ((GLint)blend[14 - i], GetInteger(GL_BLEND_DST_RGB));
    }

    // In the order of CompareFunc. OpenGL numbers its functions differently, with GL_EQUAL right
    // after GL_LESS, so adding the index to GL_NEVER would not give this table.
    const GLenum compare[] = { GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS };
    const GLenum stencil_ops[] = { GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT };
    for (uint32_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        SetDepthFunc(m_Context, (CompareFunc)i);
        EXPECT_EQ((GLint)compare[i], GetInteger(GL_DEPTH_FUNC));
        // Reference and mask change with the round too: round 2 uses 2 and 0xF2, so neither can be
        // left over from the round before.
        SetStencilFunc(m_Context, (CompareFunc)i, i, 0xF0 + i);
        EXPECT_EQ((GLint)compare[i], GetInteger(GL_STENCIL_FUNC));
        EXPECT_EQ((GLint)i, GetInteger(GL_STENCIL_REF));
        EXPECT_EQ((GLint)(0xF0 + i), GetInteger(GL_STENCIL_VALUE_MASK));
        // The three operations differ in each round, which shows if any two are swapped. The
        // remainder wraps the index: round 6 uses 6, 7 and 0.
        SetStencilOp(m_Context, (StencilOp)i, (StencilOp)((i + 1) % 8), (StencilOp)((i + 2) % 8));
        EXPECT_EQ((GLint)stencil_ops[i], GetInteger(GL_STENCIL_FAIL));
        EXPECT_EQ((GLint)stencil_ops[(i + 1) % 8], GetInteger(GL_STENCIL_PASS_DEPTH_FAIL));
        EXPECT_EQ((GLint)stencil_ops[(i + 2) % 8], GetInteger(GL_STENCIL_PASS_DEPTH_PASS));
    }

    // The last round of the loop left the front face at GL_ALWAYS, so a front function of
    // GL_GEQUAL below could only come from this call.
    SetStencilFuncSeparate(m_Context, FACE_BACK, COMPARE_FUNC_GEQUAL, 3, 0x0F);
    EXPECT_EQ(GL_GEQUAL, GetInteger(GL_STENCIL_BACK_FUNC));
    EXPECT_EQ(3, GetInteger(GL_STENCIL_BACK_REF));
    EXPECT_NE(GL_GEQUAL, GetInteger(GL_STENCIL_FUNC)) << "the front face keeps its function";
    SetStencilOpSeparate(m_Context, FACE_BACK, STENCIL_OP_INVERT, STENCIL_OP_ZERO, STENCIL_OP_INCR_WRAP);
    EXPECT_EQ(GL_INVERT, GetInteger(GL_STENCIL_BACK_FAIL));
    EXPECT_EQ(GL_ZERO, GetInteger(GL_STENCIL_BACK_PASS_DEPTH_FAIL));
    EXPECT_EQ(GL_INCR_WRAP, GetInteger(GL_STENCIL_BACK_PASS_DEPTH_PASS));

    // In the order of FaceType, which the loop uses as the index.
    const GLenum faces[] = { GL_FRONT, GL_BACK, GL_FRONT_AND_BACK };
    for (uint32_t i = 0; i < 3; ++i)
    {
        SetCullFace(m_Context, (FaceType)i);
        EXPECT_EQ((GLint)faces[i], GetInteger(GL_CULL_FACE_MODE));
    }
    SetFaceWinding(m_Context, FACE_WINDING_CW);
    EXPECT_EQ(GL_CW, GetInteger(GL_FRONT_FACE));
    SetFaceWinding(m_Context, FACE_WINDING_CCW);
    EXPECT_EQ(GL_CCW, GetInteger(GL_FRONT_FACE));

    SetColorMask(m_Context, true, false, true, false);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    // Without this, green and alpha would be held back in later clears and draws on this context.
    SetColorMask(m_Context, true, true, true, true);
    SetDepthMask(m_Context, false);
    GLboolean depth_mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    EXPECT_FALSE(depth_mask);
    SetStencilMask(m_Context, 0x3C);
    EXPECT_EQ(0x3C, GetInteger(GL_STENCIL_WRITEMASK));

    // Four different values, so that swapped arguments show in the box read back.
    SetScissor(m_Context, 1, 2, 30, 40);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(1, box[0]);
    EXPECT_EQ(2, box[1]);
    EXPECT_EQ(30, box[2]);
    EXPECT_EQ(40, box[3]);
    SetViewport(m_Context, 3, 4, 50, 60);
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(3, box[0]);
    EXPECT_EQ(60, box[3]);
    SetPolygonOffset(m_Context, 1.5f, 2.5f);
    GLfloat offset = 0.0f;
    // Both offsets are exact in binary floating point, so they can be compared without a
    // tolerance.
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset);
    EXPECT_EQ(1.5f, offset);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset);
    EXPECT_EQ(2.5f, offset);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, AlphaTestWarnsOncePerDirection)
{
    tnTest::LogCapture log;
    EnableState(m_Context, STATE_ALPHA_TEST);
    EnableState(m_Context, STATE_ALPHA_TEST);
    DisableState(m_Context, STATE_ALPHA_TEST);
    DisableState(m_Context, STATE_ALPHA_TEST);
    // Four calls leave two lines in all. Enabling and disabling are remembered separately: a
    // warning for one does not silence the other, and a repeat in the same direction adds nothing.
    EXPECT_EQ(2u, log.Size());
    EXPECT_EQ(1u, log.CountLine("WARNING:GRAPHICS: Enabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version."));
    EXPECT_EQ(1u, log.CountLine("WARNING:GRAPHICS: Disabling the render.STATE_ALPHA_TEST state is not supported in this OpenGL version."));
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}
