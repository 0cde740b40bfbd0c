// Input-binding resources.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_input_binding.h"
#include "input/input.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Creates the binding only after the decode succeeded, so a bad file leaves nothing to undo.
    Result ResInputBindingCreate(const CreateCallbackParams* params)
    {
        tnInputTDF::InputBinding* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        tnInput::Binding* binding = tnInput::NewBinding((tnInput::Context*)params->m_Context);
        tnInput::SetBinding(binding, message);
        // The message is freed as soon as SetBinding returns, so the binding must not depend on
        // its memory afterwards.
        FreeMessage(message);
        params->m_Resource->m_Resource = binding;
        return RESULT_OK;
    }

    Result ResInputBindingDestroy(const DestroyCallbackParams* params)
    {
        tnInput::DeleteBinding((tnInput::Binding*)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Decodes before touching the binding, so a file that fails to decode leaves the current one
    // in use. The binding object stays the same, and pointers to it remain valid.
    Result ResInputBindingRecreate(const RecreateCallbackParams* params)
    {
        tnInputTDF::InputBinding* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        tnInput::SetBinding((tnInput::Binding*)params->m_Resource->m_Resource, message);
        FreeMessage(message);
        return RESULT_OK;
    }
}
