// A warm material create through the resource factory (programs already
// loaded: the file read, decoded, its programs acquired, the material linked
// and its description applied) beside the bare NewMaterial it performs.
#include <benchmark/benchmark.h>

#include <string.h>
#include <string>

#include "bench_graphics_common.h"
#include "common/temp_folder.h"
#include "gamesys/gamesys.h"
#include "render/material_tdf.h"
#include "render/render.h"
#include "resource/resource.h"

namespace
{
    // The uniform names, world_view_proj here and tint in the fragment source, return as constant
    // names in the material description that Files writes. Rename them together.
    const char* const VERTEX =
        "#version 140\nuniform mat4 world_view_proj;\nin vec4 position;\n"
        "void main() { gl_Position = world_view_proj * vec4(position.xy, 0.0, 1.0); }\n";
    const char* const FRAGMENT = "#version 140\nuniform vec4 tint;\nout vec4 out_color;\nvoid main() { out_color = tint; }\n";

    // Serialises a message and returns the bytes as a string. The length is given explicitly
    // because the encoded data may contain zero bytes, at which a plain C string would end.
    std::string Encode(const void* message, const tnTDF::MessageDesc* desc)
    {
        tnArray<uint8_t> bytes;
        tnTDF::SaveMessageToArray(message, desc, bytes);
        return std::string((const char*)bytes.Begin(), bytes.Size());
    }

    // Wraps a source text as a shader description with a single GLSL entry. The description points
    // at the text and at the local shader struct without copying either, so encoding has to happen
    // before this function returns.
    std::string ShaderFile(const char* source)
    {
        tnGraphicsTDF::Shader shader;
        // Fields not set below are zero instead of stack garbage, which matters because the
        // encoder reads the whole message.
        memset((void*)&shader, 0, sizeof(shader));
        shader.m_Language = tnGraphicsTDF::LANGUAGE_GLSL;
        shader.m_Source.m_Data = (uint8_t*)source;
        // strlen leaves the terminating zero out of the stored source.
        shader.m_Source.m_ArrayCount = (uint32_t)strlen(source);
        tnGraphicsTDF::ShaderDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_Shaders.m_Data = &shader;
        desc.m_Shaders.m_ArrayCount = 1;
        return Encode(&desc, tnGraphicsTDF::ShaderDesc::m_TDFDescriptor);
    }

    // Writes the compiled files on the first call and hands back the same folder afterwards, so
    // both benchmarks read identical files. The folder is static and lives until the program
    // exits.
    const tnTest::TempFolder& Files()
    {
        static tnTest::TempFolder folder("tn_bench_materials");
        static bool written = false;
        if (!written)
        {
            folder.Write("quad.vpc", ShaderFile(VERTEX));
            folder.Write("tint.fpc", ShaderFile(FRAGMENT));
            // The description below stores pointers to these local arrays, so they must stay in
            // scope until Encode has run.
            const char* tags[] = {"tile", "world"};
            tnMaterialTDF::Constant constants[2];
            memset((void*)constants, 0, sizeof(constants));
            constants[0].m_Name = "world_view_proj";
            constants[0].m_Type = tnMaterialTDF::CONSTANT_TYPE_WORLDVIEWPROJ;
            constants[1].m_Name = "tint";
            // The one component of tint that is set; the memset leaves the others at 0.
            constants[1].m_Value.m_X = 1.0f;
            tnMaterialTDF::MaterialDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_Name = "tint";
            desc.m_Tags.m_Data = tags;
            desc.m_Tags.m_ArrayCount = 2;
            // Program paths start at the factory's root, hence the slash, while folder.Write takes
            // the bare file name.
            desc.m_VertexProgram = "/quad.vpc";
            desc.m_FragmentProgram = "/tint.fpc";
            // The constants array is split by stage: element 0 goes to the vertex program and
            // element 1 to the fragment program, each as an array of one.
            desc.m_VertexConstants.m_Data = &constants[0];
            desc.m_VertexConstants.m_ArrayCount = 1;
            desc.m_FragmentConstants.m_Data = &constants[1];
            desc.m_FragmentConstants.m_ArrayCount = 1;
            folder.Write("tint.materialc", Encode(&desc, tnMaterialTDF::MaterialDesc::m_TDFDescriptor));
            written = true;
        }
        return folder;
    }

    // Keeps both programs loaded for as long as it lives. That is what makes the material create
    // warm: loading the material finds its programs in the factory instead of compiling them.
    struct Setup
    {
        Setup()
        {
            graphics = tnBenchGraphics::GetContext();
            tnRender::RenderContextParams render_params;
            render = tnRender::NewRenderContext(graphics, render_params);
            tnResource::FactoryParams params;
            factory = tnResource::CreateFactory(&params, Files().Uri().c_str());
            // The GUI and collision contexts stay as default constructed, because just shader and
            // material files are loaded through this factory.
            tnGameSystem::RegisterResourceTypes(factory, render, &gui, 0, &collision);
            tnResource::Get(factory, "/quad.vpc", &vertex_program);
            tnResource::Get(factory, "/tint.fpc", &fragment_program);
        }
        // The program references go back while the factory still exists, and the render context is
        // deleted after the factory whose resource types were registered with it.
        ~Setup()
        {
            tnResource::Release(factory, vertex_program);
            tnResource::Release(factory, fragment_program);
            tnResource::DestroyFactory(factory);
            tnRender::DeleteRenderContext(render);
        }

        tnGraphics::HContext                 graphics;
        tnRender::RenderContext*             render;
        tnResource::HFactory                 factory;
        tnGameSystem::GuiContext             gui;
        tnGameSystem::CollisionObjectContext collision;
        void*                                vertex_program = 0;
        void*                                fragment_program = 0;
    };

    // The release is part of the measured loop. It gives back the reference just taken, so the
    // next Get has to build the material again rather than return a loaded one.
    void BM_WarmMaterialCreate(benchmark::State& state)
    {
        Setup setup;
        for (auto _ : state)
        {
            void* material = 0;
            if (tnResource::Get(setup.factory, "/tint.materialc", &material) != tnResource::RESULT_OK)
            {
                // SkipWithError only marks the run as failed; the break is needed to leave the
                // loop.
                state.SkipWithError("material failed");
                break;
            }
            tnResource::Release(setup.factory, material);
        }
    }
    BENCHMARK(BM_WarmMaterialCreate)->Unit(benchmark::kMicrosecond);

    void BM_NewMaterial(benchmark::State& state)
    {
        Setup setup;
        // For a program the resource pointer is itself the graphics handle, so its value is
        // converted and nothing is dereferenced.
        tnGraphics::HVertexProgram vp = (tnGraphics::HVertexProgram)(uintptr_t)setup.vertex_program;
        tnGraphics::HFragmentProgram fp = (tnGraphics::HFragmentProgram)(uintptr_t)setup.fragment_program;
        for (auto _ : state)
        {
            // Create and delete are timed as a pair, matching the Get and Release of the benchmark
            // above.
            tnRender::Material* material = tnRender::NewMaterial(setup.render, vp, fp);
            tnRender::DeleteMaterial(setup.render, material);
        }
    }
    BENCHMARK(BM_NewMaterial)->Unit(benchmark::kMicrosecond);
}
