// Camera resources: the decoded description in a record that stays across reloads.
#include "gamesys/resources/res_camera.h"
#include "gamesys/resources/res_desc_record.h"

namespace tnGameSystem
{
    tnResource::Result ResCameraCreate(const tnResource::CreateCallbackParams* params) { return CreateDescRecord<CameraResource>(params); }
    tnResource::Result ResCameraDestroy(const tnResource::DestroyCallbackParams* params) { return DestroyDescRecord<CameraResource>(params); }
    tnResource::Result ResCameraRecreate(const tnResource::RecreateCallbackParams* params) { return RecreateDescRecord<CameraResource>(params); }
}
