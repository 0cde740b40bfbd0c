// Helpers of the render tests that draw on the test window: programs from
// GLSL text, a quad, materials, and a component that submits one render-list
// entry per render object it owns and adds the object when dispatched.
#ifndef TN_TESTS_RENDER_RENDER_GL_UTIL_H
#define TN_TESTS_RENDER_RENDER_GL_UTIL_H

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <initializer_list>
#include <vector>
#include "graphics/graphics_test_util.h"
#include "render/render_test_util.h"
#include "render_debug_shaders.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

namespace tnTest
{
    // PixelRect scales both axes by this one value, so the helpers here take the test window to be
    // square.
    enum { GL_WINDOW_SIZE = tnGraphicsTest::WINDOW_SIZE };

    // Bytes in the order R, G, B, A with no padding, which lets data() be passed to glReadPixels
    // and to SetTexture as one texel.
    typedef std::array<uint8_t, 4> Rgba;

    // One pixel of the current read frame buffer as RGBA; y counts from the bottom.
    inline Rgba ReadPixel(int x, int y)
    {
        // glReadPixels leaves the array alone when it fails, so a failed read gives 0,0,0,0. That
        // differs from BLACK, whose alpha is 255.
        Rgba pixel = {0, 0, 0, 0};
        // One RGBA pixel is a row of four bytes and fits GL's initial pack alignment of 4, so no
        // pixel store change is needed as in ReadStencil.
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    // The stencil value of one pixel of the current read frame buffer; y counts from the bottom,
    // as in ReadPixel.
    inline uint8_t ReadStencil(int x, int y)
    {
        uint8_t value = 0;
        // The row is a single byte, so it is packed without padding. Afterwards the alignment goes
        // back to 4, GL's initial value, and not to whatever was set before the call.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return value;
    }

    // Decimal components joined by commas, for example "255,127,0,255". TN_EXPECT_PIXEL compares
    // these texts, so a failure prints readable numbers.
    inline std::string ToString(const Rgba& c)
    {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
    }

    // A GLSL shader entry whose source the caller keeps alive.
    inline tnGraphicsTDF::Shader GLSLShader(const char* source)
    {
        tnGraphicsTDF::Shader shader;
        // Fields that are not set below read as zero or null.
        memset((void*)&shader, 0, sizeof(shader));
        shader.m_Language = (tnGraphicsTDF::ShaderShaderLanguage)tnGraphics::SHADER_LANGUAGE_GLSL;
        // Points into the caller's text without copying it; the cast only drops const. The count
        // below comes from strlen and leaves out the terminating zero.
        shader.m_Source.m_Data = (uint8_t*)source;
        shader.m_Source.m_ArrayCount = (uint32_t)strlen(source);
        return shader;
    }

    // Places the quad [-1, 1]^2 by world_view_proj; uv runs 0..1 over it.
    const char* const QUAD_VP =
        "#version 140\n"
        "uniform mat4 world_view_proj;\n"
        "in vec4 position;\n"
        "out vec2 var_uv;\n"
        "void main() { var_uv = position.xy * 0.5 + 0.5; gl_Position = world_view_proj * vec4(position.xy, 0.0, 1.0); }\n";

    // Does not read var_uv, so it gives one flat colour over the whole quad. The uniform's name is
    // the one GLMaterial::SetTint sets.
    const char* const TINT_FP =
        "#version 140\n"
        "uniform vec4 tint;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = tint; }\n";

    // Needs a vertex program that writes var_uv, as QUAD_VP does.
    const char* const TEXTURE_FP =
        "#version 140\n"
        "uniform sampler2D tex;\n"
        "in vec2 var_uv;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = texture(tex, var_uv); }\n";

    // Components are either 0 or 255, which an 8-bit colour buffer holds exactly, so pixels can be
    // compared without a tolerance.
    const Rgba RED = {255, 0, 0, 255};
    const Rgba GREEN = {0, 255, 0, 255};
    const Rgba BLUE = {0, 0, 255, 255};
    const Rgba BLACK = {0, 0, 0, 255};

    // The window-space rectangle [x0, x1) x [y0, y1) in pixels of the test window as a world matrix of the quad.
    inline tnVMath::Matrix4 PixelRect(float x0, float y0, float x1, float y1)
    {
        // The size of one pixel in normalized device coordinates, which span 2 units over the
        // window. The result maps the quad straight to these coordinates, so the rectangle lands
        // on the given pixels only with an identity view projection and a viewport that covers the
        // window.
        const float s = 2.0f / GL_WINDOW_SIZE;
        tnVMath::Matrix4 m = tnVMath::Matrix4::identity();
        // The quad is already 2 units wide, hence half the width as scale. With x0 = 0 and x1 =
        // half the window the scale is 0.5 and the offset below is 0.5 - 1 = -0.5, so x runs from
        // -1 to 0, the left half.
        m.setElem(0, 0, (x1 - x0) * 0.5f * s);
        m.setElem(1, 1, (y1 - y0) * 0.5f * s);
        // setElem takes the column first: column 3 holds the translation, here the centre of the
        // rectangle moved from 0..2 to -1..1.
        m.setElem(3, 0, (x0 + x1) * 0.5f * s - 1.0f);
        m.setElem(3, 1, (y0 + y1) * 0.5f * s - 1.0f);
        return m;
    }

    // Owns one vertex and one fragment program and deletes both in its destructor. The handles are
    // plain values, so an instance must not be copied, or both copies would delete them.
    struct GLPrograms
    {
        GLPrograms(tnGraphics::HContext context, const char* vp, const char* fp)
        {
            tnGraphicsTDF::Shader vs = GLSLShader(vp);
            tnGraphicsTDF::Shader fs = GLSLShader(fp);
            m_VertexProgram = tnGraphics::NewVertexProgram(context, &vs);
            m_FragmentProgram = tnGraphics::NewFragmentProgram(context, &fs);
        }
        ~GLPrograms()
        {
            // Each handle is tested by itself, so when one program is null the other is still
            // deleted.
            if (m_VertexProgram)
                tnGraphics::DeleteVertexProgram(m_VertexProgram);
            if (m_FragmentProgram)
                tnGraphics::DeleteFragmentProgram(m_FragmentProgram);
        }

        tnGraphics::HVertexProgram   m_VertexProgram;
        tnGraphics::HFragmentProgram m_FragmentProgram;
    };

    // A material with its own programs and sorted tags.
    struct GLMaterial
    {
        GLMaterial(tnRender::RenderContext* context, const char* vp, const char* fp, std::initializer_list<const char*> tags)
        : m_Programs(tnRender::GetGraphicsContext(context), vp, fp)
        , m_Context(context)
        {
            // m_Programs is built in the initializer list, so both handles exist by the time the
            // body runs.
            m_Material = tnRender::NewMaterial(context, m_Programs.m_VertexProgram, m_Programs.m_FragmentProgram);
            std::vector<uint64_t> hashes = SortedTags(tags);
            tnRender::SetMaterialTags(m_Material, (uint32_t)hashes.size(), hashes.data());
            // The name must match the uniform in the vertex program. The type has the renderer
            // fill it from the world transform of each object, which is how the matrix given to
            // QuadComponent::Add reaches QUAD_VP.
            tnRender::SetMaterialProgramConstantType(m_Material, tnHashString64("world_view_proj"), tnRender::CONSTANT_TYPE_WORLDVIEWPROJ);
        }
        // The body runs before the members are destroyed, so the material goes first and the
        // programs it uses after it. The render context must still exist at this point.
        ~GLMaterial() { tnRender::DeleteMaterial(m_Context, m_Material); }

        // The value belongs to the material, so objects that share the material share the tint.
        void SetTint(const tnVMath::Vector4& tint) { tnRender::SetMaterialProgramConstant(m_Material, tnHashString64("tint"), tint); }

        GLPrograms               m_Programs;
        tnRender::RenderContext* m_Context;
        tnRender::Material*      m_Material;
    };

    // The quad as two triangles of 2D positions.
    struct Quad
    {
        explicit Quad(tnGraphics::HContext context)
        {
            // The triangles are (-1,-1) (1,-1) (-1,1) and (-1,1) (1,-1) (1,1). Both run
            // counter-clockwise, which GL takes as front facing by default, and share the
            // diagonal.
            const float vertices[] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};
            m_VertexBuffer = tnGraphics::NewVertexBuffer(context, sizeof(vertices), vertices, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
            tnGraphics::VertexElement element;
            memset(&element, 0, sizeof(element));
            // Must match the input name in QUAD_VP. Two floats per vertex are enough, since the
            // shader reads only position.xy.
            element.m_Name = "position";
            element.m_Size = 2;
            element.m_Type = tnGraphics::TYPE_FLOAT;
            m_Declaration = tnGraphics::NewVertexDeclaration(context, &element, 1);
        }
        ~Quad()
        {
            tnGraphics::DeleteVertexDeclaration(m_Declaration);
            tnGraphics::DeleteVertexBuffer(m_VertexBuffer);
        }

        tnGraphics::HVertexBuffer      m_VertexBuffer;
        tnGraphics::HVertexDeclaration m_Declaration;
    };

    // Owns render objects and draws them in the order added.
    struct QuadComponent
    {
        explicit QuadComponent(const Quad& quad)
        : m_Quad(quad)
        {
        }

        // Adds an object with the shared quad's geometry and returns it for further settings, such
        // as stencil state. The reference stays valid over later calls, because a deque does not
        // move its elements when it grows at the end.
        tnRender::RenderObject& Add(tnRender::Material* material, const tnVMath::Matrix4& world)
        {
            m_Objects.emplace_back();
            tnRender::RenderObject& ro = m_Objects.back();
            ro.m_Material = material;
            ro.m_WorldTransform = world;
            ro.m_VertexBuffer = m_Quad.m_VertexBuffer;
            ro.m_VertexDeclaration = m_Quad.m_Declaration;
            ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
            // Two triangles of three vertices, the whole buffer of Quad.
            ro.m_VertexCount = 6;
            return ro;
        }

        // One entry per object, AFTER_WORLD in the order added.
        void Submit(tnRender::RenderContext* context)
        {
            // Registers this component as user data, which Dispatch gets back as a plain pointer.
            // The component must therefore stay alive and in place until the list has been drawn.
            const uint8_t dispatch = tnRender::RenderListMakeDispatch(context, Dispatch, this);
            tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(context, (uint32_t)m_Objects.size());
            for (uint32_t i = 0; i < m_Objects.size(); ++i)
            {
                tnRender::RenderListEntry& e = entries[i];
                e.m_WorldPosition = tnVMath::Point3(0, 0, 0);
                // Rising with the index, which keeps the objects in the order added. The batch key
                // differs for each entry as well, so no two objects share one.
                e.m_Order = i;
                e.m_BatchKey = i;
                // Read now, so giving an object another material after Submit does not change its
                // entry.
                e.m_TagListKey = tnRender::GetMaterialTagListKey(m_Objects[i].m_Material);
                // The index into m_Objects that Dispatch uses to find the object again.
                e.m_UserData = i;
                e.m_MinorOrder = 0;
                e.m_MajorOrder = tnRender::RENDER_ORDER_AFTER_WORLD;
                e.m_Dispatch = dispatch;
            }
            tnRender::RenderListSubmit(context, entries, entries + m_Objects.size());
        }

        // m_Begin to m_End is a range of indices into m_Buf, and the entry found there holds the
        // object's index. The entry of the third object has m_UserData 2 and leads to
        // m_Objects[2].
        static void Dispatch(const tnRender::RenderListDispatchParams& params)
        {
            if (params.m_Operation != tnRender::RENDER_LIST_OPERATION_BATCH)
                return;
            QuadComponent* self = (QuadComponent*)params.m_UserData;
            // The list receives the object's address, not a copy. The result is not looked at:
            // once m_MaxRenderObjects is reached, further objects are left out.
            for (const uint32_t* i = params.m_Begin; i != params.m_End; ++i)
                tnRender::AddToRender(params.m_Context, &self->m_Objects[params.m_Buf[*i].m_UserData]);
        }

        const Quad&                        m_Quad;
        // A deque, because Add hands out references and Dispatch hands out addresses that must
        // survive later additions.
        std::deque<tnRender::RenderObject> m_Objects;
    };

    // A 1 x 1 RGBA texture of one colour, sampled NEAREST.
    inline tnGraphics::HTexture NewColorTexture(tnGraphics::HContext context, const Rgba& color)
    {
        // The caller owns the returned texture and has to delete it. With a single texel,
        // coordinates within 0..1 give the same colour everywhere.
        tnGraphics::TextureCreationParams creation;
        creation.m_Width = 1;
        creation.m_Height = 1;
        tnGraphics::HTexture texture = tnGraphics::NewTexture(context, creation);
        tnGraphics::TextureParams params;
        params.m_Format = tnGraphics::TEXTURE_FORMAT_RGBA;
        params.m_MinFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        params.m_MagFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        params.m_Data = color.data();
        params.m_DataSize = 4;
        params.m_Width = 1;
        params.m_Height = 1;
        tnGraphics::SetTexture(texture, params);
        return texture;
    }

    // A render context on the test window, with or without the debug renderer.
    class RenderGLTest : public tnGraphicsTest::GraphicsTest
    {
    protected:
        void SetUp() override
        {
            tnGraphicsTest::GraphicsTest::SetUp();
            // The base class may fail or skip the test. Returning here leaves m_Render null, which
            // TearDown checks.
            if (HasFatalFailure() || IsSkipped())
                return;
            m_Graphics = m_Context;
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = m_MaxRenderObjects;
            params.m_MaxCharacters = m_MaxCharacters;
            params.m_ScriptContext = m_ScriptContext;
            params.m_MaxDebugVertexCount = m_MaxDebugVertexCount;
            // Otherwise the descriptions keep their null defaults and the context gets no debug
            // renderer. The members are read only here, so a test has to change them before SetUp
            // runs.
            if (m_DebugRenderer)
            {
                params.m_VertexShaderDesc = m_VertexShaderDesc;
                params.m_VertexShaderDescSize = m_VertexShaderDescSize;
                params.m_FragmentShaderDesc = m_FragmentShaderDesc;
                params.m_FragmentShaderDescSize = m_FragmentShaderDescSize;
            }
            m_Render = tnRender::NewRenderContext(m_Graphics, params);
            m_Quad = new Quad(m_Graphics);
            // Opens the render list, so a test can submit entries right away.
            tnRender::RenderListBegin(m_Render);
        }

        void TearDown() override
        {
            // Null when SetUp returned early. The quad and the render context go before the base
            // class tears down the graphics context they use.
            if (m_Render)
            {
                delete m_Quad;
                tnRender::DeleteRenderContext(m_Render);
            }
            tnGraphicsTest::GraphicsTest::TearDown();
        }

        // Depth 1 and stencil 0 are passed along each time but matter only when flags names those
        // buffers; by default just the colour is cleared.
        void Clear(const Rgba& color, uint32_t flags = tnGraphics::BUFFER_TYPE_COLOR_BIT)
        {
            tnGraphics::Clear(m_Graphics, flags, color[0], color[1], color[2], color[3], 1.0f, 0);
        }

        tnGraphics::HContext     m_Graphics = 0;
        tnRender::RenderContext* m_Render = 0;
        Quad*                    m_Quad = 0;
        bool                     m_DebugRenderer = false;
        // The debug renderer's programs; the embedded ones unless a test says otherwise.
        const void*              m_VertexShaderDesc = RENDER_DEBUG_VP;
        uint32_t                 m_VertexShaderDescSize = RENDER_DEBUG_VP_SIZE;
        const void*              m_FragmentShaderDesc = RENDER_DEBUG_FP;
        uint32_t                 m_FragmentShaderDescSize = RENDER_DEBUG_FP_SIZE;
        uint32_t                 m_MaxDebugVertexCount = 1000;
        uint32_t                 m_MaxRenderObjects = 64;
        uint32_t                 m_MaxCharacters = 0;
        tnScript::Context*       m_ScriptContext = 0;
    };
}

// The expected colour must be a named Rgba, since the commas of a braced list would split the
// macro's arguments. A failing check evaluates x and y a second time for the message.
#define TN_EXPECT_PIXEL(expected, x, y) EXPECT_EQ(::tnTest::ToString(expected), ::tnTest::ToString(::tnTest::ReadPixel(x, y))) << "pixel " << (x) << "," << (y)

#endif
