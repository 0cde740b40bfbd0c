// Light resources: the decoded description in a record that stays across reloads.
#include "gamesys/resources/res_light.h"
#include "gamesys/resources/res_desc_record.h"

namespace tnGameSystem
{
    tnResource::Result ResLightCreate(const tnResource::CreateCallbackParams* params) { return CreateDescRecord<LightResource>(params); }
    tnResource::Result ResLightDestroy(const tnResource::DestroyCallbackParams* params) { return DestroyDescRecord<LightResource>(params); }
    tnResource::Result ResLightRecreate(const tnResource::RecreateCallbackParams* params) { return RecreateDescRecord<LightResource>(params); }
}
