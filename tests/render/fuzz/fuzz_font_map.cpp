// libFuzzer target over compiled fonts with text drawing, on the reading null
// graphics adapter (a device of 2048 texels at most). Byte 0: line breaking
// (bit 0), the alignment (bits 1-2) and vertical alignment (bits 3-4), the
// width, leading and tracking (bits 5-7, a table); byte 1: the text's byte
// count n; then n bytes of text and the encoded font_map. A font that makes a
// font map draws its text over two frames, is measured and reloaded.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "graphics/null_graphics.h"
#include "render/font_renderer.h"
#include "render/font_test_util.h"
#include "render/render.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace
{
    tnGraphics::HContext     g_Graphics = 0;
    tnRender::RenderContext* g_Render = 0;
    tnRender::Material*      g_Material = 0;

    void DropLine(void*, const char*)
    {
    }

    struct Layout
    {
        float m_Width;
        float m_Leading;
        float m_Tracking;
    };
    // Tracking and widths far past the 16-bit pen included.
    const Layout LAYOUTS[8] = {
        {100.0f, 1.0f, 0.0f}, {20.0f, 1.5f, 0.1f}, {0.0f, 0.0f, 0.0f},   {1e9f, 1.0f, -0.5f},
        {50.0f, -1.0f, 1e10f}, {8.0f, 2.0f, -1e10f}, {300.0f, 1e20f, 2.0f}, {1.0f, 1.0f, 1e30f},
    };

    tnGraphics::HVertexProgram NewShader(bool vertex)
    {
        static const char SOURCE[] = "#version 140\nvoid main() {}\n";
        tnGraphicsTDF::Shader shader;
        memset((void*)&shader, 0, sizeof(shader));
        shader.m_Language = (tnGraphicsTDF::ShaderShaderLanguage)tnGraphics::SHADER_LANGUAGE_GLSL;
        shader.m_Source.m_Data = (uint8_t*)SOURCE;
        shader.m_Source.m_ArrayCount = sizeof(SOURCE) - 1;
        return vertex ? tnGraphics::NewVertexProgram(g_Graphics, &shader) : tnGraphics::NewFragmentProgram(g_Graphics, &shader);
    }

    void DrawFrame(tnRender::FontMap* font_map, const std::string& text, uint8_t flags)
    {
        const Layout& layout = LAYOUTS[flags >> 5];
        tnRender::DrawTextParams params;
        params.m_Text = text.c_str();
        params.m_Width = layout.m_Width;
        params.m_Height = layout.m_Width;
        params.m_Leading = layout.m_Leading;
        params.m_Tracking = layout.m_Tracking;
        params.m_LineBreak = (flags & 1) != 0;
        params.m_Align = (flags >> 1) & 3;
        params.m_VAlign = (flags >> 3) & 3;
        params.m_FaceColor = tnVMath::Vector4(1.0f, 0.5f, 2.0f, 1e20f);
        params.m_OutlineColor = tnVMath::Vector4(-1e20f, 0.0f, 1.0f, 1.0f);
        tnRender::RenderListBegin(g_Render);
        tnRender::DrawText(g_Render, font_map, 0, 0, params);
        // Two entries of one font in a frame share its cache.
        params.m_WorldTransform.setTranslation(tnVMath::Vector3(10.0f, -5.0f, 0.0f));
        tnRender::DrawText(g_Render, font_map, 0, 1, params);
        tnRender::RenderListEnd(g_Render);
        tnRender::DrawRenderList(g_Render, 0, 0);
        tnRender::ClearRenderObjects(g_Render);
        tnGraphics::Flip(g_Graphics);

        tnRender::TextMetrics metrics;
        tnRender::GetTextMetrics(font_map, text.c_str(), layout.m_Width, params.m_LineBreak, layout.m_Leading, layout.m_Tracking, &metrics);
    }

    void Shutdown()
    {
        const tnGraphics::HVertexProgram vertex_program = tnRender::GetMaterialVertexProgram(g_Material);
        const tnGraphics::HFragmentProgram fragment_program = tnRender::GetMaterialFragmentProgram(g_Material);
        tnRender::DeleteMaterial(g_Render, g_Material);
        tnGraphics::DeleteVertexProgram(vertex_program);
        tnGraphics::DeleteFragmentProgram(fragment_program);
        tnRender::DeleteRenderContext(g_Render);
        tnGraphics::CloseWindow(g_Graphics);
        tnGraphics::DeleteContext(g_Graphics);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    tnNullGraphics::Register();
    if (!tnGraphics::Initialize())
        abort();
    g_Graphics = tnGraphics::NewContext(tnGraphics::ContextParams());
    tnGraphics::WindowParams window;
    window.m_Width = 64;
    window.m_Height = 64;
    tnGraphics::OpenWindow(g_Graphics, window);
    tnRender::RenderContextParams params;
    params.m_MaxRenderObjects = 64;
    params.m_MaxCharacters = 1024;
    g_Render = tnRender::NewRenderContext(g_Graphics, params);
    g_Material = tnRender::NewMaterial(g_Render, NewShader(true), NewShader(false));
    if (!g_Render || !g_Material)
        abort();
    atexit(Shutdown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size - 2 < data[1])
        return 0;
    const uint8_t flags = data[0];
    // The text ends at its first 0 byte, as a C string does.
    const std::string text((const char*)data + 2, strnlen((const char*)data + 2, data[1]));
    // A copy, so that reads past the font are caught.
    std::vector<uint8_t> bytes(data + 2 + data[1], data + size);
    bytes.reserve(1);
    tnRenderTDF::FontMap* message = 0;
    if (tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), tnRenderTDF::FontMap::m_TDFDescriptor, (void**)&message) != tnTDF::RESULT_OK)
        return 0;
    tnRender::FontMapParams params;
    tnTest::FontMapParamsFromMessage(message, params);
    tnRender::FontMap* font_map = tnRender::NewFontMap(g_Graphics, params);
    if (font_map)
    {
        tnRender::SetFontMapMaterial(font_map, g_Material);
        DrawFrame(font_map, text, flags);
        DrawFrame(font_map, text + text, flags);
        // A reload of the same font drops every cached glyph.
        tnRender::FontMapParams again;
        tnTest::FontMapParamsFromMessage(message, again);
        if (tnRender::SetFontMap(font_map, again))
            DrawFrame(font_map, text, flags ^ 1);
        tnRender::DeleteFontMap(font_map);
    }
    tnTDF::FreeLoadedMessage(message);
    return 0;
}
