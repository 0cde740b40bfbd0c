// Text tests on the test window: a render context with room for text, a
// font material whose fragment colour is the face colour times the glyph
// coverage (premultiplied), font maps from compiled fonts or from the small
// in-memory test font, and a reader of the cache texture.
#ifndef TN_TESTS_RENDER_FONT_GL_UTIL_H
#define TN_TESTS_RENDER_FONT_GL_UTIL_H

#include <string>
#include <vector>
#include "render/font_renderer.h"
#include "render/font_renderer_private.h"
#include "render/font_test_util.h"
#include "render/render_gl_util.h"
#include "tdf/tdf.h"

namespace tnTest
{
    const char* const FONT_VP =
        "#version 140\n"
        "uniform mat4 view_proj;\n"
        "uniform vec4 texture_size_recip;\n"
        "in vec4 position;\n"
        "in vec2 texcoord0;\n"
        "in vec4 face_color;\n"
        "out vec2 var_uv;\n"
        "out vec4 var_color;\n"
        "void main() { var_uv = texture_size_recip.x > 0.0 ? texcoord0 : vec2(0.0); var_color = face_color; gl_Position = view_proj * vec4(position.xyz, 1.0); }\n";

    const char* const FONT_FP =
        "#version 140\n"
        "uniform sampler2D texture_sampler;\n"
        "in vec2 var_uv;\n"
        "in vec4 var_color;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = var_color * texture(texture_sampler, var_uv).r; }\n";

    // The font material with tag "text", view_proj and its sampler on unit 0.
    struct FontMaterial : GLMaterial
    {
        explicit FontMaterial(tnRender::RenderContext* context)
        : GLMaterial(context, FONT_VP, FONT_FP, {"text"})
        {
            tnRender::SetMaterialProgramConstantType(m_Material, tnHashString64("view_proj"), tnRender::CONSTANT_TYPE_VIEWPROJ);
            tnRender::SetMaterialSampler(m_Material, tnHashString64("texture_sampler"), 0, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                         tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);
        }
    };

    // Text in window pixels: the projection maps the 64 x 64 window 1:1.
    class FontGLTest : public RenderGLTest
    {
    protected:
        void SetUp() override
        {
            m_MaxCharacters = 8192;
            m_MaxRenderObjects = 256;
            RenderGLTest::SetUp();
            if (HasFatalFailure() || IsSkipped())
                return;
            m_Material = new FontMaterial(m_Render);
            tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::orthographic(0, GL_WINDOW_SIZE, 0, GL_WINDOW_SIZE, -1, 1));
        }

        void TearDown() override
        {
            for (tnRender::FontMap* font_map : m_FontMaps)
                tnRender::DeleteFontMap(font_map);
            delete m_Material;
            RenderGLTest::TearDown();
        }

        tnRender::TextContext& Text() { return m_Render->m_TextContext; }

        tnRender::FontMap* Keep(tnRender::FontMap* font_map)
        {
            if (font_map)
            {
                tnRender::SetFontMapMaterial(font_map, m_Material->m_Material);
                m_FontMaps.push_back(font_map);
            }
            return font_map;
        }

        tnRender::FontMap* LoadFont(const char* name)
        {
            const std::string path = std::string(TN_RENDER_FONT_DIR) + "/" + name;
            tnRenderTDF::FontMap* message = 0;
            EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), tnRenderTDF::FontMap::m_TDFDescriptor, (void**)&message));
            if (!message)
                return 0;
            tnRender::FontMapParams params;
            FontMapParamsFromMessage(message, params);
            tnTDF::FreeLoadedMessage(message);
            return Keep(tnRender::NewFontMap(m_Graphics, params));
        }

        // The in-memory test font; edit may change its params first.
        template <typename Edit>
        tnRender::FontMap* TestFont(Edit edit, bool with_tilde = true)
        {
            tnRender::FontMapParams params;
            FillTestFontParams(params, TestFontGlyphs(with_tilde));
            edit(params);
            return Keep(tnRender::NewFontMap(m_Graphics, params));
        }
        tnRender::FontMap* TestFont(bool with_tilde = true)
        {
            return TestFont([](tnRender::FontMapParams&) {}, with_tilde);
        }

        // Queues a text at the pen position (x, y) in window pixels.
        void Queue(tnRender::FontMap* font_map, const char* text, float x = 0.0f, float y = 0.0f, uint64_t batch_key = 0,
                   const tnVMath::Vector4& color = tnVMath::Vector4(1, 1, 1, 1))
        {
            tnRender::DrawTextParams params;
            params.m_Text = text;
            params.m_FaceColor = color;
            params.m_WorldTransform.setTranslation(tnVMath::Vector3(x, y, 0));
            tnRender::DrawText(m_Render, font_map, 0, batch_key, params);
        }

        // The frame's texts into the list, and one draw of everything.
        void DrawAll()
        {
            tnRender::RenderListEnd(m_Render);
            EXPECT_EQ(tnRender::RESULT_OK, tnRender::DrawRenderList(m_Render, 0, 0));
        }

        void EndFrame()
        {
            tnRender::ClearRenderObjects(m_Render);
            tnRender::RenderListBegin(m_Render);
        }

        // The cache texture's single channel, row 0 first.
        std::vector<uint8_t> CachePixels(tnRender::FontMap* font_map)
        {
            void* handle = 0;
            tnGraphics::GetTextureHandle(font_map->m_Texture, &handle);
            std::vector<uint8_t> pixels(font_map->m_CacheWidth * font_map->m_CacheHeight);
            glBindTexture(GL_TEXTURE_2D, *(GLuint*)handle);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            return pixels;
        }

        FontMaterial*                   m_Material = 0;
        std::vector<tnRender::FontMap*> m_FontMaps;
    };
}

#endif
