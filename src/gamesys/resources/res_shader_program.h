// The vertex and fragment program resource types: a shader_desc file becomes
// a graphics program compiled from the entry of the context's language.
#ifndef TN_GAMESYS_RES_SHADER_PROGRAM_H
#define TN_GAMESYS_RES_SHADER_PROGRAM_H

#include "graphics/graphics.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResVertexProgramPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResVertexProgramCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResVertexProgramDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResVertexProgramRecreate(const tnResource::RecreateCallbackParams* params);

    tnResource::Result ResFragmentProgramPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResFragmentProgramCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResFragmentProgramDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResFragmentProgramRecreate(const tnResource::RecreateCallbackParams* params);

    // The create's middle step: RESULT_FORMAT_ERROR without an entry for the
    // context's language or when compilation fails. The message stays the caller's.
    tnResource::Result NewVertexProgramFromDesc(tnGraphics::HContext context, const tnGraphicsTDF::ShaderDesc* desc,
                                                tnGraphics::HVertexProgram* out_program);
    tnResource::Result NewFragmentProgramFromDesc(tnGraphics::HContext context, const tnGraphicsTDF::ShaderDesc* desc,
                                                  tnGraphics::HFragmentProgram* out_program);
}

#endif
