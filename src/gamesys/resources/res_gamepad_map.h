// The gamepad-maps resource type: keeps the decoded gamepad_maps message for
// the engine, which registers it with the input context; it cannot be recreated.
#ifndef TN_GAMESYS_RES_GAMEPAD_MAP_H
#define TN_GAMESYS_RES_GAMEPAD_MAP_H

#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResGamepadMapsCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResGamepadMapsDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResGamepadMapsRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
