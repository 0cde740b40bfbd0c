// The light component: each light of a collection announces itself to the
// render script every frame with a set_light message.
#ifndef TN_GAMESYS_COMP_LIGHT_H
#define TN_GAMESYS_COMP_LIGHT_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/resources/res_light.h"

namespace tnGameSystem
{
    struct LightComponent
    {
        tnGameObject::HInstance m_Instance;
        LightResource*          m_Resource;
        uint32_t                m_AddedToUpdate : 1;
    };

    struct LightWorld
    {
        tnArray<LightComponent*> m_Lights; // creation order, a destroyed light's place taken by the last
    };

    void SetLightCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompLightNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompLightDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompLightCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompLightDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompLightAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompLightUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                               tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult CompLightOnMessage(const tnGameObject::ComponentOnMessageParams* params);

    // Bytes of a posted set_light: the structure, then the light's id text
    // (the 32-bit hash of its id in hexadecimal).
    enum
    {
        LIGHT_ID_TEXT_SIZE = 9,
        SET_LIGHT_PAYLOAD_SIZE = sizeof(tnGameSystemTDF::SetLight) + LIGHT_ID_TEXT_SIZE,
    };
}

#endif
