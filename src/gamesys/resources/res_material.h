// The material resource type: a material_desc file becomes a render material
// linked from its two program resources, which relinks itself when either
// program is reloaded.
#ifndef TN_GAMESYS_RES_MATERIAL_H
#define TN_GAMESYS_RES_MATERIAL_H

#include "graphics/graphics.h"
#include "render/material_tdf.h"
#include "render/render.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResMaterialPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResMaterialCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResMaterialDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResMaterialRecreate(const tnResource::RecreateCallbackParams* params);

    // Gets the vertex program, then the fragment program; when the second
    // fails the first is released.
    tnResource::Result AcquireMaterialPrograms(tnResource::HFactory factory, const tnMaterialTDF::MaterialDesc* desc,
                                               tnGraphics::HVertexProgram* out_vertex_program,
                                               tnGraphics::HFragmentProgram* out_fragment_program);
    // Tags, vertex space, constants and samplers of the message; the message's
    // sampler values must be valid (the loaders check them when decoding).
    void ApplyMaterialDesc(const char* path, tnRender::Material* material, const tnMaterialTDF::MaterialDesc* desc);
    void MaterialReloadListener(const tnResource::ReloadedCallbackParams* params);
}

#endif
