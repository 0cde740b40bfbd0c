// Gamepad-map resources: the decoded message is the resource.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_gamepad_map.h"
#include "input/input_tdf.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Stores the decoded message directly as the resource, so it must not be freed here: it lives
    // until ResGamepadMapsDestroy. A failed decode leaves the descriptor unwritten.
    Result ResGamepadMapsCreate(const CreateCallbackParams* params)
    {
        tnInputTDF::GamepadMaps* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r == RESULT_OK)
            params->m_Resource->m_Resource = message;
        return r;
    }

    Result ResGamepadMapsDestroy(const DestroyCallbackParams* params)
    {
        FreeMessage(params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Refuses without reading its parameters, so the loaded message stays as it is.
    Result ResGamepadMapsRecreate(const RecreateCallbackParams*)
    {
        return RESULT_NOT_SUPPORTED;
    }
}
