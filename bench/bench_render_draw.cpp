// tnRender::Draw of 1000 render objects sharing one material against the same
// OpenGL calls issued directly. Needs an X display (DISPLAY).
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>
#include "graphics/graphics.h"
#include "tdf/tdf.h"
#include "tn_bench_render_shaders.h"
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"

namespace
{
    // Sizes the render context, the object vector and the item count of both benchmarks, so the
    // three stay in step.
    const uint32_t OBJECT_COUNT = 1000;

    // The first entry of an embedded shader_desc; the message stays loaded.
    const tnGraphicsTDF::Shader* LoadShader(const unsigned char* data, uint32_t size)
    {
        tnGraphicsTDF::ShaderDesc* desc = 0;
        // The order of the two tests matters: desc is read only after the load has succeeded, and
        // the count test guards the index 0 below.
        if (tnTDF::LoadMessage(data, size, &desc) != tnTDF::RESULT_OK || desc->m_Shaders.m_ArrayCount == 0)
            return 0;
        // Points into the loaded message, so freeing that message would leave the returned pointer
        // dangling.
        return &desc->m_Shaders[0];
    }

    // A window, a material with a matrix, a vector and a sampler, a quad, a
    // texture and 1000 one-pixel objects with their own tint.
    struct Scene
    {
        // The order is fixed by what each step needs: the graphics context before the window, the
        // window before programs, buffers and textures, and those before the objects that refer to
        // them. Without a window it returns early and the remaining handles keep their zero
        // initialisers, so callers must test m_Open before using them.
        Scene()
        {
            tnGraphics::Initialize();
            tnGraphics::ContextParams context_params;
            m_Graphics = tnGraphics::NewContext(context_params);
            tnGraphics::WindowParams window;
            window.m_FocusCallback = 0;
            window.m_FocusCallbackUserData = 0;
            window.m_IconifyCallback = 0;
            window.m_IconifyCallbackUserData = 0;
            window.m_Width = 64;
            window.m_Height = 64;
            m_Open = tnGraphics::OpenWindow(m_Graphics, window) == tnGraphics::WINDOW_RESULT_OK;
            if (!m_Open)
                return;
            tnGraphics::SetViewport(m_Graphics, 0, 0, 64, 64);

            tnRender::RenderContextParams params;
            // Room for exactly the objects added below; a larger OBJECT_COUNT raises both
            // together.
            params.m_MaxRenderObjects = OBJECT_COUNT;
            m_Render = tnRender::NewRenderContext(m_Graphics, params);
            m_VertexProgram = tnGraphics::NewVertexProgram(m_Graphics, LoadShader(BENCH_BENCH_QUAD_VP, BENCH_BENCH_QUAD_VP_SIZE));
            m_FragmentProgram = tnGraphics::NewFragmentProgram(m_Graphics, LoadShader(BENCH_BENCH_QUAD_FP, BENCH_BENCH_QUAD_FP_SIZE));
            m_Material = tnRender::NewMaterial(m_Render, m_VertexProgram, m_FragmentProgram);
            const uint64_t tag = tnHashString64("bench");
            tnRender::SetMaterialTags(m_Material, 1, &tag);
            // Given a type instead of a value: the renderer supplies the matrix for each object,
            // which BM_BareGL has to multiply out itself.
            tnRender::SetMaterialProgramConstantType(m_Material, tnHashString64("world_view_proj"), tnRender::CONSTANT_TYPE_WORLDVIEWPROJ);
            // The material's white is a default that each object overrides with its own tint
            // further down.
            tnRender::SetMaterialProgramConstant(m_Material, tnHashString64("tint"), tnVMath::Vector4(1, 1, 1, 1));
            tnRender::SetMaterialSampler(m_Material, tnHashString64("tex"), 0, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                         tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);

            // Two triangles as x, y pairs: 12 floats make 6 vertices, which is the m_VertexCount
            // set on each object. The corners span -1 to 1, so the quad is 2 units wide before
            // scaling.
            const float vertices[] = {-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};
            m_VertexBuffer = tnGraphics::NewVertexBuffer(m_Graphics, sizeof(vertices), vertices, tnGraphics::BUFFER_USAGE_STATIC_DRAW);
            const tnGraphics::VertexElement element = {"position", 0, 2, tnGraphics::TYPE_FLOAT, false};
            m_Declaration = tnGraphics::NewVertexDeclaration(m_Graphics, &element, 1);

            tnGraphics::TextureCreationParams creation;
            creation.m_Width = 1;
            creation.m_Height = 1;
            m_Texture = tnGraphics::NewTexture(m_Graphics, creation);
            // One white pixel of four bytes, matching m_DataSize = 4 and the 1x1 size, so the
            // texture does not alter a tint it is multiplied with.
            const uint8_t white[4] = {255, 255, 255, 255};
            tnGraphics::TextureParams texture_params;
            texture_params.m_Data = white;
            texture_params.m_DataSize = 4;
            texture_params.m_Width = 1;
            texture_params.m_Height = 1;
            tnGraphics::SetTexture(m_Texture, texture_params);

            // Sized once before the loop, because the addresses of the elements go to AddToRender
            // and a later growth of the vector would move them.
            m_Objects.resize(OBJECT_COUNT);
            for (uint32_t i = 0; i < OBJECT_COUNT; ++i)
            {
                tnRender::RenderObject& ro = m_Objects[i];
                ro.m_Material = m_Material;
                // Lays the objects out in rows of 64, 1/32 apart. i / 64 is an integer division
                // and gives the row: object 65 is column 1, row 1, at (-0.96875, -0.96875), and
                // object 999 is column 39, row 15.
                tnVMath::Matrix4 world = tnVMath::Matrix4::translation(tnVMath::Vector3((i % 64) / 32.0f - 1.0f, (i / 64) / 32.0f - 1.0f, 0));
                // The 2-unit quad shrinks to 2/64 = 1/32, the spacing of the grid and the share of
                // clip space that one pixel of the 64-pixel viewport covers.
                ro.m_WorldTransform = tnVMath::AppendScale(world, tnVMath::Vector3(1.0f / 64.0f, 1.0f / 64.0f, 1.0f));
                ro.m_VertexBuffer = m_VertexBuffer;
                ro.m_VertexDeclaration = m_Declaration;
                ro.m_PrimitiveType = tnGraphics::PRIMITIVE_TRIANGLES;
                ro.m_VertexCount = 6;
                ro.m_Textures[0] = m_Texture;
                // Object 500 gets a red of 0.5. This must stay the first constant enabled on the
                // object, since BM_BareGL reads it back as m_Constants[0].
                tnRender::EnableRenderObjectConstant(&ro, tnHashString64("tint"), tnVMath::Vector4(i / 1000.0f, 1, 1, 1));
                tnRender::AddToRender(m_Render, &ro);
            }
            // The driver compiles its shader variants at the first draw: not measured.
            tnRender::Draw(m_Render, 0, 0);
            // Waits until that first draw is complete, so none of its work spills into the first
            // timed iteration.
            glFinish();
        }

        tnGraphics::HContext           m_Graphics = 0;
        // Stays false until OpenWindow succeeds; both benchmarks check it before they touch
        // another handle.
        bool                           m_Open = false;
        tnRender::RenderContext*       m_Render = 0;
        tnGraphics::HVertexProgram     m_VertexProgram = 0;
        tnGraphics::HFragmentProgram   m_FragmentProgram = 0;
        tnRender::Material*            m_Material = 0;
        tnGraphics::HVertexBuffer      m_VertexBuffer = 0;
        tnGraphics::HVertexDeclaration m_Declaration = 0;
        tnGraphics::HTexture           m_Texture = 0;
        std::vector<tnRender::RenderObject> m_Objects;
    };

    Scene& GetScene()
    {
        // Built on the first call, so the window opens when a benchmark first runs and not at
        // program start. Both benchmarks then draw the very same objects, material and texture.
        static Scene scene;
        return scene;
    }

    void BM_RenderDraw(benchmark::State& state)
    {
        Scene& scene = GetScene();
        if (!scene.m_Open)
        {
            state.SkipWithError("no window (DISPLAY)");
            return;
        }
        for (auto _ : state)
        {
            tnRender::Draw(scene.m_Render, 0, 0);
            // OpenGL calls may only queue work. Waiting inside the loop times the finished frame,
            // and the baseline waits at the same place, so the two stay comparable.
            glFinish();
        }
        // Counts objects, not frames, so the reported rate is per object drawn.
        state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
    }

    // The calls Draw makes for these objects, straight to OpenGL.
    void BM_BareGL(benchmark::State& state)
    {
        Scene& scene = GetScene();
        if (!scene.m_Open)
        {
            state.SkipWithError("no window (DISPLAY)");
            return;
        }
        // The linked program of the same material, so both benchmarks run identical shaders.
        const GLuint program = tnRender::GetMaterialProgram(scene.m_Material);
        // Locations stay fixed once a program is linked, so they are looked up once, outside the
        // timed loop.
        const GLint wvp = glGetUniformLocation(program, "world_view_proj");
        const GLint tint = glGetUniformLocation(program, "tint");
        const GLint sampler = glGetUniformLocation(program, "tex");
        const GLint position = glGetAttribLocation(program, "position");
        void* handle = 0;
        tnGraphics::GetTextureHandle(scene.m_Texture, &handle);
        // The handle is the address of the OpenGL texture name, not the name itself, hence the
        // dereference.
        const GLuint texture = *(GLuint*)handle;
        const tnVMath::Matrix4& view_proj = tnRender::GetViewProjectionMatrix(scene.m_Render);
        // Must equal the tint given to the material in Scene, as it stands for the material's own
        // constant.
        const tnVMath::Vector4 material_tint(1, 1, 1, 1);
        for (auto _ : state)
        {
            glUseProgram(program);
            for (const tnRender::RenderObject& ro : scene.m_Objects)
            {
                // Multiplied inside the loop on purpose: working out the matrix for each object is
                // part of the cost being compared.
                const tnVMath::Matrix4 m = view_proj * ro.m_WorldTransform;
                glUniformMatrix4fv(wvp, 1, GL_FALSE, (const float*)&m);
                // The tint is uploaded twice, first the material's value and then the object's
                // override. The second one wins, so swapping the two lines would draw every object
                // white.
                glUniform4fv(tint, 1, (const float*)&material_tint);
                glUniform4fv(tint, 1, (const float*)&ro.m_Constants[0].m_Value);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, texture);
                // Sets the four texture parameters twice for each object but the sampler uniform
                // once. With 1000 objects that makes 8000 glTexParameteri calls a frame, and
                // folding the passes together would make the baseline cheaper.
                for (int pass = 0; pass < 2; ++pass)
                {
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                    if (pass == 0)
                        glUniform1i(sampler, 0);
                }
                glBindBuffer(GL_ARRAY_BUFFER, ro.m_VertexBuffer);
                glEnableVertexAttribArray(position);
                // The last argument is an offset into the buffer bound to GL_ARRAY_BUFFER, so the
                // bind above has to come first. The stride of 8 is two 4-byte floats.
                glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 8, 0);
                glDrawArrays(GL_TRIANGLES, 0, 6);
                glDisableVertexAttribArray(0);
                // Buffers and texture are unbound after each object and bound again for the next,
                // though all objects share them. Moving the binds out of the loop would change
                // what is measured.
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * OBJECT_COUNT);
    }
}

BENCHMARK(BM_RenderDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareGL)->Unit(benchmark::kMicrosecond);
