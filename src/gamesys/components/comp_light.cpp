// Lights: a list of heap records in creation order, each posting set_light to
// "@render" once per frame with its local transform and description.
#include "gamesys/components/comp_light.h"

#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Announces lights to the render socket by message instead of drawing anything. Each light is
    // its own heap record: the world's list drives the update loop, and the user data carries the
    // same pointer for the per-light calls. CompLightUpdate finds the socket, then builds and
    // posts one self-contained payload per light. A record has to leave the list before it is
    // deleted, or the next update would read freed memory.
    static const char* const RENDER_SOCKET_NAME = "@render";
    // Slots added each time the list is full; the seventeenth light takes the capacity from 16 to
    // 32.
    static const uint32_t LIGHT_LIST_GROWTH = 16;

    void SetLightCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompLightNewWorld;
        type->m_DeleteWorldFunction = CompLightDeleteWorld;
        type->m_CreateFunction = CompLightCreate;
        type->m_DestroyFunction = CompLightDestroy;
        type->m_AddToUpdateFunction = CompLightAddToUpdate;
        type->m_UpdateFunction = CompLightUpdate;
        type->m_OnMessageFunction = CompLightOnMessage;
    }

    static LightComponent* FromUserData(const ComponentUserData* user_data)
    {
        return (LightComponent*)(uintptr_t)*user_data;
    }

    CreateResult CompLightNewWorld(const ComponentNewWorldParams* params)
    {
        *params->m_World = new LightWorld();
        return CREATE_RESULT_OK;
    }

    // Deletes the list but not the records it points at. Those are freed by CompLightDestroy,
    // which therefore has to run for each light first.
    CreateResult CompLightDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        delete (LightWorld*)params->m_World;
        return CREATE_RESULT_OK;
    }

    CreateResult CompLightCreate(const ComponentCreateParams* params)
    {
        LightWorld* world = (LightWorld*)params->m_World;
        if (world->m_Lights.Full())
            world->m_Lights.OffsetCapacity(LIGHT_LIST_GROWTH);
        LightComponent* light = new LightComponent();
        light->m_Instance = params->m_Instance;
        light->m_Resource = (LightResource*)params->m_Resource;
        light->m_AddedToUpdate = 1;
        world->m_Lights.Push(light);
        *params->m_UserData = (uintptr_t)light;
        return CREATE_RESULT_OK;
    }

    // Searches by pointer, since a light's index changes when EraseSwap moves it into an earlier
    // gap. The first match is enough because a light is pushed only once.
    CreateResult CompLightDestroy(const ComponentDestroyParams* params)
    {
        LightWorld* world = (LightWorld*)params->m_World;
        LightComponent* light = FromUserData(params->m_UserData);
        for (uint32_t i = 0; i < world->m_Lights.Size(); ++i)
        {
            if (world->m_Lights[i] == light)
            {
                world->m_Lights.EraseSwap(i);
                break;
            }
        }
        delete light;
        return CREATE_RESULT_OK;
    }

    CreateResult CompLightAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    static void ToMessage(const tnVMath::Point3& p, tnVMathTDF::Point3* out)
    {
        memset((void*)out, 0, sizeof(*out));
        out->m_X = p.getX();
        out->m_Y = p.getY();
        out->m_Z = p.getZ();
    }

    static void ToMessage(const tnVMath::Quat& q, tnVMathTDF::Quat* out)
    {
        out->m_X = q.getX();
        out->m_Y = q.getY();
        out->m_Z = q.getZ();
        out->m_W = q.getW();
    }

    UpdateResult CompLightUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("Light", "Update");
        LightWorld* world = (LightWorld*)params->m_World;
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        // Looked up on each update, so no socket id is kept between frames. A failure ends the
        // update before any light is posted.
        if (tnMessage::GetSocket(RENDER_SOCKET_NAME, &receiver.m_Socket) != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find the socket '%s'.", RENDER_SOCKET_NAME);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::SetLight::m_TDFDescriptor;
        for (uint32_t i = 0; i < world->m_Lights.Size(); ++i)
        {
            const LightComponent* light = world->m_Lights[i];
            if (!light->m_AddedToUpdate)
                continue;
            // Aligned because the bytes are used as a SetLight structure, and cleared so that
            // padding and the unused end of the id text are posted as zeros.
            alignas(16) uint8_t payload[SET_LIGHT_PAYLOAD_SIZE];
            memset(payload, 0, sizeof(payload));
            tnGameSystemTDF::SetLight* message = (tnGameSystemTDF::SetLight*)payload;
            ToMessage(GetPosition(light->m_Instance), &message->m_Position);
            ToMessage(GetRotation(light->m_Instance), &message->m_Rotation);
            // Copies the whole description, its m_Id pointer included, so it must come before the
            // line that replaces m_Id.
            message->m_Light = *light->m_Resource->m_Desc;
            // A posted string field holds the offset of its text in the payload.
            char* id_text = (char*)payload + sizeof(tnGameSystemTDF::SetLight);
            message->m_Light.m_Id = (const char*)(uintptr_t)sizeof(tnGameSystemTDF::SetLight);
            // Eight hexadecimal digits and the terminator fill the nine bytes at most. There is no
            // zero padding: a hash of 0x00ABCDEF gives ABCDEF.
            tnFormatString(id_text, LIGHT_ID_TEXT_SIZE, "%X", tnHashString32(light->m_Resource->m_Desc->m_Id));
            // The descriptor goes along so that a receiver can turn the m_Id offset back into a
            // pointer. A failed post ends the loop, so later lights are not announced in this
            // update.
            if (tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, payload, sizeof(payload), 0) != tnMessage::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send 'set_light' message to '%s'.", RENDER_SOCKET_NAME);
                return UPDATE_RESULT_UNKNOWN_ERROR;
            }
        }
        return UPDATE_RESULT_OK;
    }

    UpdateResult CompLightOnMessage(const ComponentOnMessageParams*)
    {
        return UPDATE_RESULT_OK;
    }
}
