// The input-binding resource type: an input_binding file becomes an input
// binding, refilled in place on recreate.
#ifndef TN_GAMESYS_RES_INPUT_BINDING_H
#define TN_GAMESYS_RES_INPUT_BINDING_H

#include "resource/resource.h"

namespace tnGameSystem
{
    tnResource::Result ResInputBindingCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResInputBindingDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResInputBindingRecreate(const tnResource::RecreateCallbackParams* params);
}

#endif
