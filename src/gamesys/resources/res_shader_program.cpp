// Vertex and fragment program resources. Both kinds share one body, told
// apart by a table of the graphics calls of each.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_shader_program.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // The operations in which the two kinds differ. m_New answers 0 when no program could be made,
    // and m_Reload answers false when the existing program could not take the new shader.
    struct ProgramCalls
    {
        uint32_t (*m_New)(tnGraphics::HContext context, const tnGraphicsTDF::Shader* shader);
        bool     (*m_Reload)(uint32_t program, const tnGraphicsTDF::Shader* shader);
        void     (*m_Delete)(uint32_t program);
    };

    // The graphics functions fit these pointers only because both program handle types are plain
    // uint32_t; a handle type of another kind would need a table of its own.
    static const ProgramCalls VERTEX_CALLS = {tnGraphics::NewVertexProgram, tnGraphics::ReloadVertexProgram, tnGraphics::DeleteVertexProgram};
    static const ProgramCalls FRAGMENT_CALLS = {tnGraphics::NewFragmentProgram, tnGraphics::ReloadFragmentProgram, tnGraphics::DeleteFragmentProgram};

    // Picks the shader for the context and builds the program from it. out_program is written only
    // on success, and desc is neither changed nor freed.
    static Result NewProgramFromDesc(const ProgramCalls& calls, tnGraphics::HContext context, const tnGraphicsTDF::ShaderDesc* desc,
                                     uint32_t* out_program)
    {
        const tnGraphicsTDF::Shader* shader = tnGraphics::GetShaderProgram(context, desc);
        if (!shader)
            return RESULT_FORMAT_ERROR;
        uint32_t program = calls.m_New(context, shader);
        if (!program)
            return RESULT_FORMAT_ERROR;
        *out_program = program;
        return RESULT_OK;
    }

    // Decoding is the same for both kinds, so this takes no call table. The message it leaves in
    // m_PreloadData is freed by ProgramCreate.
    static Result ProgramPreload(const PreloadCallbackParams* params)
    {
        tnGraphicsTDF::ShaderDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_TDF_ERROR);
        if (r == RESULT_OK)
            *params->m_PreloadData = desc;
        return r;
    }

    static Result ProgramCreate(const ProgramCalls& calls, const CreateCallbackParams* params)
    {
        tnGraphicsTDF::ShaderDesc* desc = (tnGraphicsTDF::ShaderDesc*)params->m_PreloadData;
        uint32_t program = 0;
        Result r = NewProgramFromDesc(calls, (tnGraphics::HContext)params->m_Context, desc, &program);
        // Freed on success and failure alike, but only after the program is made, since the shader
        // was picked out of this message.
        FreeMessage(desc);
        // The program id itself is stored in the pointer field: program 7 becomes the pointer
        // value 7. It must be cast back and never dereferenced. As 0 was refused above, a stored
        // id is not null.
        if (r == RESULT_OK)
            params->m_Resource->m_Resource = (void*)(uintptr_t)program;
        return r;
    }

    static Result ProgramDestroy(const ProgramCalls& calls, const DestroyCallbackParams* params)
    {
        // Narrows the pointer value back to the id that ProgramCreate stored, with no memory to
        // free besides the program.
        calls.m_Delete((uint32_t)(uintptr_t)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Reloads under the same id, so the resource value does not change and whoever holds the id
    // can go on using it.
    static Result ProgramRecreate(const ProgramCalls& calls, const RecreateCallbackParams* params)
    {
        uint32_t program = (uint32_t)(uintptr_t)params->m_Resource->m_Resource;
        if (!program)
            return RESULT_FORMAT_ERROR;
        tnGraphicsTDF::ShaderDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        const tnGraphicsTDF::Shader* shader = tnGraphics::GetShaderProgram((tnGraphics::HContext)params->m_Context, desc);
        // The order matters: m_Reload is called only with a shader that was found. Either failure
        // gives a format error, and the message is still freed below.
        if (!shader || !calls.m_Reload(program, shader))
            r = RESULT_FORMAT_ERROR;
        FreeMessage(desc);
        return r;
    }

    // The public callbacks only choose the table. All four of a kind must use the same one, as an
    // id made by one set of calls has to be reloaded and deleted by that set.
    Result ResVertexProgramPreload(const PreloadCallbackParams* params) { return ProgramPreload(params); }
    Result ResVertexProgramCreate(const CreateCallbackParams* params) { return ProgramCreate(VERTEX_CALLS, params); }
    Result ResVertexProgramDestroy(const DestroyCallbackParams* params) { return ProgramDestroy(VERTEX_CALLS, params); }
    Result ResVertexProgramRecreate(const RecreateCallbackParams* params) { return ProgramRecreate(VERTEX_CALLS, params); }

    Result ResFragmentProgramPreload(const PreloadCallbackParams* params) { return ProgramPreload(params); }
    Result ResFragmentProgramCreate(const CreateCallbackParams* params) { return ProgramCreate(FRAGMENT_CALLS, params); }
    Result ResFragmentProgramDestroy(const DestroyCallbackParams* params) { return ProgramDestroy(FRAGMENT_CALLS, params); }
    Result ResFragmentProgramRecreate(const RecreateCallbackParams* params) { return ProgramRecreate(FRAGMENT_CALLS, params); }

    // Gives callers that already have a decoded message the same path as ProgramCreate, without a
    // resource or preload data.
    Result NewVertexProgramFromDesc(tnGraphics::HContext context, const tnGraphicsTDF::ShaderDesc* desc, tnGraphics::HVertexProgram* out_program)
    {
        return NewProgramFromDesc(VERTEX_CALLS, context, desc, out_program);
    }

    Result NewFragmentProgramFromDesc(tnGraphics::HContext context, const tnGraphicsTDF::ShaderDesc* desc, tnGraphics::HFragmentProgram* out_program)
    {
        return NewProgramFromDesc(FRAGMENT_CALLS, context, desc, out_program);
    }
}
