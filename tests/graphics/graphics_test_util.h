// A fixture with a graphics context and an open window under X, the test
// shaders, and the helpers that draw a full-window triangle and read pixels.
// Without an X display every test of the fixture skips, saying so; a
// subclass's SetUp then stops after this one's.
#ifndef TN_TESTS_GRAPHICS_TEST_UTIL_H
#define TN_TESTS_GRAPHICS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <vector>

#include "common/display.h"
#include "graphics/graphics.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "tdf/tdf.h"
#include "tn_graphics_test_shaders.h"

namespace tnGraphicsTest
{
    // Sets both the window that MakeWindowParams asks for and the viewport that SetUp sets.
    // ReadWindow asks the context for its size instead.
    static const uint32_t WINDOW_SIZE = 64;

    // A loaded shader_desc; freed with the object.
    class ShaderDesc
    {
    public:
        ShaderDesc(const unsigned char* bytes, uint32_t size) : m_Desc(0)
        {
            // A constructor can't use the fatal ASSERT form, which returns a value-less statement
            // from the function. A failed load therefore marks the test as failed but lets it run
            // on.
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, size, &m_Desc));
        }
        ~ShaderDesc() { tnTDF::FreeLoadedMessage(m_Desc); }
        const tnGraphicsTDF::ShaderDesc* Get() const { return m_Desc; }
        // Points into the loaded message, so it must not be used after this object is gone.
        const tnGraphicsTDF::Shader* First() const { return &m_Desc->m_Shaders[0]; }

    private:
        tnGraphicsTDF::ShaderDesc* m_Desc;
        ShaderDesc(const ShaderDesc&) = delete;
        ShaderDesc& operator=(const ShaderDesc&) = delete;
    };

// The temporary lives to the end of the full expression, so it can go straight into a NewProgram
// call. TN_SHADER(TEXTURED_VP) reads SHADER_TEXTURED_VP and SHADER_TEXTURED_VP_SIZE.
#define TN_SHADER(name) ::tnGraphicsTest::ShaderDesc(SHADER_##name, SHADER_##name##_SIZE)

    // Position stream of a triangle that covers the whole window.
    static const float FULL_WINDOW_TRIANGLE[] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };

    // A vertex declaration with its vertex buffer, both deleted with the object.
    class Geometry
    {
    public:
        Geometry(tnGraphics::HContext context, const tnGraphics::VertexElement* elements, uint32_t count, const void* data, uint32_t size)
        : m_Context(context)
        , m_Declaration(tnGraphics::NewVertexDeclaration(context, elements, count))
        , m_Buffer(tnGraphics::NewVertexBuffer(context, size, data, tnGraphics::BUFFER_USAGE_STATIC_DRAW))
        {
        }

        ~Geometry()
        {
            // Disabled first, so that the context doesn't go on using a buffer and declaration
            // that are about to be deleted.
            tnGraphics::DisableVertexDeclaration(m_Context, m_Declaration);
            tnGraphics::DeleteVertexBuffer(m_Buffer);
            tnGraphics::DeleteVertexDeclaration(m_Declaration);
        }

        void Enable(tnGraphics::HProgram program) { tnGraphics::EnableVertexDeclaration(m_Context, m_Declaration, m_Buffer, program); }

        tnGraphics::HContext           m_Context;
        tnGraphics::HVertexDeclaration m_Declaration;
        tnGraphics::HVertexBuffer      m_Buffer;

    private:
        // A copy would delete the same handles a second time.
        Geometry(const Geometry&) = delete;
        Geometry& operator=(const Geometry&) = delete;
    };

    // Graphics is initialised once per test suite, while each test gets its own context and
    // window. Subclasses change these through the two Make functions, which SetUp calls.
    class GraphicsTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            if (!tnTest::MissingDisplay().empty())
                return;
            ASSERT_TRUE(tnGraphics::Initialize());
            // Reached only when Initialize succeeded, since ASSERT_TRUE returns on failure.
            // TearDownTestSuite relies on this to pair Finalize with it.
            s_Initialized = true;
        }

        static void TearDownTestSuite()
        {
            if (s_Initialized)
                tnGraphics::Finalize();
            // The flag is shared by all suites derived from this class, so the next one must start
            // from false.
            s_Initialized = false;
        }

        void SetUp() override
        {
            TN_SKIP_WITHOUT_DISPLAY();
            m_Context = tnGraphics::NewContext(MakeContextParams());
            // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still
            // runs.
            ASSERT_NE(nullptr, m_Context);
            tnGraphics::WindowParams params = MakeWindowParams();
            ASSERT_EQ(tnGraphics::WINDOW_RESULT_OK, tnGraphics::OpenWindow(m_Context, params));
            tnGraphics::SetViewport(m_Context, 0, 0, WINDOW_SIZE, WINDOW_SIZE);
        }

        void TearDown() override
        {
            // Still null when SetUp skipped or NewContext failed, and then there is nothing to
            // close.
            if (!m_Context)
                return;
            tnGraphics::CloseWindow(m_Context);
            tnGraphics::DeleteContext(m_Context);
        }

        virtual tnGraphics::ContextParams MakeContextParams() { return tnGraphics::ContextParams(); }

        virtual tnGraphics::WindowParams MakeWindowParams()
        {
            tnGraphics::WindowParams params;
            params.m_Width = WINDOW_SIZE;
            params.m_Height = WINDOW_SIZE;
            params.m_Title = "tnengine test";
            return params;
        }

        // A linked program of two shaders; 0 when either fails.
        tnGraphics::HProgram NewProgram(const ShaderDesc& vertex, const ShaderDesc& fragment,
                                        tnGraphics::HVertexProgram* out_vp = 0, tnGraphics::HFragmentProgram* out_fp = 0)
        {
            tnGraphics::HVertexProgram vp = tnGraphics::NewVertexProgram(m_Context, vertex.First());
            tnGraphics::HFragmentProgram fp = tnGraphics::NewFragmentProgram(m_Context, fragment.First());
            tnGraphics::HProgram program = vp && fp ? tnGraphics::NewProgram(m_Context, vp, fp) : 0;
            // A caller that passes an out pointer owns that shader and must delete it, even when
            // the program returned is 0. Otherwise the shader is deleted here, as a linked program
            // no longer needs it.
            if (out_vp)
                *out_vp = vp;
            else if (vp)
                tnGraphics::DeleteVertexProgram(vp);
            if (out_fp)
                *out_fp = fp;
            else if (fp)
                tnGraphics::DeleteFragmentProgram(fp);
            return program;
        }

        // Draws the full-window triangle with the program; its position stream is 2 floats.
        void DrawFullWindow(tnGraphics::HProgram program)
        {
            const tnGraphics::VertexElement element = { "position", 0, 2, tnGraphics::TYPE_FLOAT, false };
            // The corners are (-1,-1), (3,-1) and (-1,3). The long edge, x + y = 2, passes through
            // (1,1), so the whole clip square from -1 to 1 is inside.
            Geometry triangle(m_Context, &element, 1, FULL_WINDOW_TRIANGLE, sizeof(FULL_WINDOW_TRIANGLE));
            tnGraphics::EnableProgram(m_Context, program);
            triangle.Enable(program);
            tnGraphics::Draw(m_Context, tnGraphics::PRIMITIVE_TRIANGLES, 0, 3);
        }

        // Draws the texture over the whole window, texture coordinates 0 to 1, on unit 0.
        void DrawTexturedWindow(tnGraphics::HTexture texture)
        {
            ShaderDesc vp(SHADER_TEXTURED_VP, SHADER_TEXTURED_VP_SIZE);
            ShaderDesc fp(SHADER_TEXTURED_FP, SHADER_TEXTURED_FP_SIZE);
            tnGraphics::HProgram program = NewProgram(vp, fp);
            // Returns from this helper only; the calling test goes on unless it checks for a fatal
            // failure.
            ASSERT_NE(0u, program);
            // Four vertices of x, y, u, v in strip order: bottom left, bottom right, top left, top
            // right. Texture coordinate (0,0) lands at the bottom left of the window.
            const float quad[] = { -1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1 };
            const tnGraphics::VertexElement elements[] = {
                { "position", 0, 2, tnGraphics::TYPE_FLOAT, false }, { "texcoord", 1, 2, tnGraphics::TYPE_FLOAT, false },
            };
            {
                // The inner scope destroys the geometry, which disables its streams, before the
                // program is deleted.
                Geometry geometry(m_Context, elements, 2, quad, sizeof(quad));
                tnGraphics::EnableProgram(m_Context, program);
                tnGraphics::EnableTexture(m_Context, 0, texture);
                // Follows EnableProgram because a sampler uniform is set on the program in use.
                // The 0 must match the unit given to EnableTexture.
                tnGraphics::SetSampler(m_Context, tnGraphics::GetUniformLocation(program, "texture_sampler"), 0);
                geometry.Enable(program);
                tnGraphics::Draw(m_Context, tnGraphics::PRIMITIVE_TRIANGLE_STRIP, 0, 4);
                tnGraphics::DisableTexture(m_Context, 0, texture);
            }
            tnGraphics::DeleteProgram(m_Context, program);
        }

        // The window's pixels as ReadPixels gives them: BGRA bytes, bottom row first.
        std::vector<uint8_t> ReadWindow()
        {
            std::vector<uint8_t> pixels(tnGraphics::GetWidth(m_Context) * tnGraphics::GetHeight(m_Context) * 4);
            tnGraphics::ReadPixels(m_Context, pixels.data(), (uint32_t)pixels.size());
            return pixels;
        }

        // The BGRA bytes of one pixel as 0xBBGGRRAA.
        uint32_t PixelAt(uint32_t x, uint32_t y)
        {
            std::vector<uint8_t> pixels = ReadWindow();
            // y counts from the bottom row, and both coordinates must lie inside the window. At
            // width 64, pixel (1, 2) starts at byte (2 * 64 + 1) * 4 = 516. Each call reads back
            // the whole window, so use ReadWindow to check many pixels.
            const uint8_t* p = &pixels[(y * tnGraphics::GetWidth(m_Context) + x) * 4];
            // The casts keep a byte of 128 or more from being shifted into the sign bit of an int.
            // Opaque red, bytes 00 00 FF FF, gives 0x0000FFFF.
            return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        }

        // Zero until SetUp makes the context, which is what TearDown tests.
        tnGraphics::HContext m_Context = 0;
        static inline bool   s_Initialized = false;
    };

    // 0xBBGGRRAA of opaque colours.
    static const uint32_t BGRA_RED   = 0x0000FFFF;
    static const uint32_t BGRA_GREEN = 0x00FF00FF;
    static const uint32_t BGRA_BLUE  = 0xFF0000FF;
}

#endif
