// Shader programs of the OpenGL adapter: compile and link failures with their
// info logs, reloads in place after a trial, uniforms and constants.
#include "graphics/graphics_test_util.h"

#include <string>

#include "common/log_capture.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // Counts the captured lines that begin with the prefix. rfind with position 0 can match at the
    // start of the line only, so the same text further on does not count; the comparison adds 0 or
    // 1 to n.
    size_t CountSeverity(const tnTest::LogCapture& log, const char* prefix)
    {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
}

TEST_F(GraphicsTest, ShaderOfTheContextLanguage)
{
    tnGraphicsTDF::Shader shaders[2];
    memset(shaders, 0, sizeof(shaders));
    // The foreign language comes first, so an answer that simply took the first entry would fail
    // the test.
    shaders[0].m_Language = tnGraphicsTDF::LANGUAGE_SPIRV;
    shaders[1].m_Language = tnGraphicsTDF::LANGUAGE_GLSL;
    tnGraphicsTDF::ShaderDesc desc;
    memset(&desc, 0, sizeof(desc));
    desc.m_Shaders.m_Data = shaders;
    desc.m_Shaders.m_ArrayCount = 2;
    EXPECT_EQ(&shaders[1], GetShaderProgram(m_Context, &desc));
    // The data pointer stays set while the count drops to 0, so the count alone has to lead to the
    // null answer.
    desc.m_Shaders.m_ArrayCount = 0;
    EXPECT_EQ(nullptr, GetShaderProgram(m_Context, &desc));

    tnGraphicsTest::ShaderDesc wrapped = TN_SHADER(POSITION_VP);
    ASSERT_EQ(1u, wrapped.Get()->m_Shaders.m_ArrayCount);
    EXPECT_EQ(wrapped.First(), GetShaderProgram(m_Context, wrapped.Get()));
    // Built from pointer and length, as the source is a counted array and need not end in a zero
    // byte.
    const std::string source((const char*)wrapped.First()->m_Source.m_Data, wrapped.First()->m_Source.m_ArrayCount);
    EXPECT_EQ(0u, source.find("#version 140\n"));
}

TEST_F(GraphicsTest, BrokenSourcesAnswerZero)
{
    tnGraphicsTest::ShaderDesc broken = TN_SHADER(BROKEN_VP);
    tnTest::LogCapture log;
    // The handle 0 stands for failure. The assertion on the number of lines comes before Line(0)
    // is read, so an empty log ends the test there.
    EXPECT_EQ(0u, NewVertexProgram(m_Context, broken.First()));
    ASSERT_EQ(1u, CountSeverity(log, "ERROR:GRAPHICS: "));
    EXPECT_NE(std::string::npos, log.Line(0).find("error")) << "the driver's info log: " << log.Line(0);
    EXPECT_EQ('\n', log.Line(0)[log.Line(0).size() - 2]) << "logged with \"%s\\n\"";

    // A shader without source has an empty one, which does not compile.
    tnGraphicsTDF::Shader empty;
    memset(&empty, 0, sizeof(empty));
    empty.m_Language = tnGraphicsTDF::LANGUAGE_GLSL;
    EXPECT_EQ(0u, NewFragmentProgram(m_Context, &empty));
    // A failed compile is a state of the shader object and not a GL error, so the error queue has
    // to be empty after both attempts.
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, FailingLinkStillRaisesTheVersion)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(NO_MAIN_FP);
    // Both shaders compile and only their link fails, so NewProgram answers 0 but still hands
    // these two back. They belong to the test, which deletes them at the end.
    HVertexProgram vertex = 0;
    HFragmentProgram fragment = 0;
    // Read before the first NewProgram, because the checks below are relative to it.
    const uint32_t version = m_Context->m_ModificationVersion;
    tnTest::LogCapture log;
    EXPECT_EQ(0u, NewProgram(vp, fp, &vertex, &fragment));
    ASSERT_NE(0u, vertex);
    ASSERT_NE(0u, fragment);
    EXPECT_EQ(version + 1, m_Context->m_ModificationVersion);
    EXPECT_EQ(1u, CountSeverity(log, "WARNING:GRAPHICS: "));

    // A relink trial of the same pair fails with an ERROR line.
    tnGraphicsTest::ShaderDesc tint = TN_SHADER(TINT_FP);
    HProgram program = NewProgram(vp, tint);
    ASSERT_NE(0u, program);
    // Drops the lines of the failed link above, so that the count that follows covers the reload
    // alone.
    log.Clear();
    EXPECT_FALSE(ReloadProgram(m_Context, program, vertex, fragment));
    EXPECT_EQ(1u, CountSeverity(log, "ERROR:GRAPHICS: "));
    // The failed link raised the version by one and the good program by another one; the refused
    // reload adds nothing, hence + 2.
    EXPECT_EQ(version + 2, m_Context->m_ModificationVersion);
    DeleteProgram(m_Context, program);
    DeleteVertexProgram(vertex);
    DeleteFragmentProgram(fragment);
}

TEST_F(GraphicsTest, ReloadsReplaceTheProgramOnlyAfterATrial)
{
    tnGraphicsTest::ShaderDesc red = TN_SHADER(RED_VP);
    tnGraphicsTest::ShaderDesc green = TN_SHADER(GREEN_VP);
    tnGraphicsTest::ShaderDesc broken = TN_SHADER(BROKEN_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(VERTEX_COLOR_FP);
    HVertexProgram vertex = 0;
    HFragmentProgram fragment = 0;
    // The shader handles are kept because the reloads below put new code into these same objects
    // and then relink the same program.
    HProgram program = NewProgram(red, fp, &vertex, &fragment);
    ASSERT_NE(0u, program);
    DrawFullWindow(program);
    EXPECT_EQ(tnGraphicsTest::BGRA_RED, PixelAt(32, 32));

    tnTest::LogCapture log;
    EXPECT_FALSE(ReloadVertexProgram(vertex, broken.First()));
    EXPECT_EQ(1u, CountSeverity(log, "ERROR:GRAPHICS: "));
    EXPECT_TRUE(ReloadProgram(m_Context, program, vertex, fragment)) << "the old shader still links";
    // Clears to black first. Without it the red pixel of the earlier draw could hide a draw that
    // did nothing.
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
    DrawFullWindow(program);
    EXPECT_EQ(tnGraphicsTest::BGRA_RED, PixelAt(32, 32)) << "a failed reload keeps the old code";

    const uint32_t version = m_Context->m_ModificationVersion;
    EXPECT_TRUE(ReloadVertexProgram(vertex, green.First()));
    EXPECT_TRUE(ReloadProgram(m_Context, program, vertex, fragment));
    // Neither the shader reloads nor the relinks count as a modification: the program handle stays
    // the same and so does the version.
    EXPECT_EQ(version, m_Context->m_ModificationVersion);
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
    DrawFullWindow(program);
    EXPECT_EQ(tnGraphicsTest::BGRA_GREEN, PixelAt(32, 32));

    tnGraphicsTest::ShaderDesc tint = TN_SHADER(TINT_FP);
    EXPECT_FALSE(ReloadFragmentProgram(fragment, broken.First())) << "a vertex source is no fragment shader";
    // The shader object still takes valid code after a refused reload. The program is not relinked
    // with it, so nothing is drawn here.
    EXPECT_TRUE(ReloadFragmentProgram(fragment, tint.First()));
    DeleteProgram(m_Context, program);
    DeleteVertexProgram(vertex);
    DeleteFragmentProgram(fragment);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(GraphicsTest, UniformNamesAndTypes)
{
    tnGraphicsTest::ShaderDesc vp = TN_SHADER(POSITION_VP);
    tnGraphicsTest::ShaderDesc fp = TN_SHADER(UNIFORMS_FP);
    HProgram program = NewProgram(vp, fp);
    ASSERT_NE(0u, program);
    ASSERT_EQ(4u, GetUniformCount(program));
    struct Expected
    {
        const char* m_Name;
        Type        m_Type;
    };
    // The type of offset3 is expected as (Type)-1, while the other three come back as named Type
    // values.
    const Expected expected[] = {
        { "offset3", (Type)-1 },
        { "color4", TYPE_FLOAT_VEC4 },
        { "transform", TYPE_FLOAT_MAT4 },
        { "texture_sampler", TYPE_SAMPLER_2D },
    };
    // The driver chooses the order of the uniforms, so each one is looked up by name. With four
    // uniforms and four distinct expected names, a total of 4 means that all were matched.
    uint32_t found = 0;
    for (uint32_t i = 0; i < 4; ++i)
    {
        char name[64];
        Type type = TYPE_BYTE;
        // The returned length leaves out the terminating zero, as the comparison with strlen
        // shows.
        const uint32_t length = GetUniformName(program, i, name, sizeof(name), &type);
        EXPECT_EQ(strlen(name), length);
        for (const Expected& e : expected)
        {
            if (strcmp(e.m_Name, name) == 0)
            {
                SCOPED_TRACE(name);
                EXPECT_EQ((uint32_t)e.m_Type, (uint32_t)type);
                ++found;
            }
        }
    }
    EXPECT_EQ(4u, found);
    EXPECT_EQ(-1, GetUniformLocation(program, "not_a_uniform"));

    // The constant setters below take no program: they write to the one in use, so it has to be
    // enabled first.
    EnableProgram(m_Context, program);
    // Counts from 1 to 16 column by column. GL reads a matrix back in column order, so read[1] is
    // 2; a transposed upload would give 5 there.
    const tnVMath::Vector4 columns[4] = {
        tnVMath::Vector4(1, 2, 3, 4), tnVMath::Vector4(5, 6, 7, 8), tnVMath::Vector4(9, 10, 11, 12), tnVMath::Vector4(13, 14, 15, 16),
    };
    const int32_t transform = GetUniformLocation(program, "transform");
    ASSERT_NE(-1, transform);
    SetConstantM4(m_Context, columns, transform);
    GLfloat read[16];
    glGetUniformfv(program, transform, read);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((float)(i + 1), read[i]) << "column vectors in order, not transposed";
    const int32_t color = GetUniformLocation(program, "color4");
    // The third column is 9, 10, 11, 12, so its first and last components are checked as 9 and 12.
    SetConstantV4(m_Context, &columns[2], color);
    glGetUniformfv(program, color, read);
    EXPECT_EQ(9.0f, read[0]);
    EXPECT_EQ(12.0f, read[3]);
    const int32_t sampler = GetUniformLocation(program, "texture_sampler");
    // A sampler uniform holds the number of a texture unit, which is why it is read back as an
    // integer.
    SetSampler(m_Context, sampler, 3);
    GLint unit = 0;
    glGetUniformiv(program, sampler, &unit);
    EXPECT_EQ(3, unit);
    DisableProgram(m_Context);
    // Starts at -1 so that a query that wrote nothing cannot pass for the expected 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(0, current);
    DeleteProgram(m_Context, program);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}
