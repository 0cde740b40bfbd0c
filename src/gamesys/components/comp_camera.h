// The camera component: the camera on top of its collection's focus stack
// turns its game object's transform and its perspective description into the
// view and projection of the render script, once per frame.
#ifndef TN_GAMESYS_COMP_CAMERA_H
#define TN_GAMESYS_COMP_CAMERA_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "gamesys/resources/res_camera.h"
#include "tlib/core/index_pool.h"
#include "tlib/math/vmath.h"

namespace tnGameSystem
{
    enum
    {
        MAX_CAMERA_COUNT       = 64,
        MAX_CAMERA_FOCUS_COUNT = 8,
    };

    struct CameraWorld;

    struct CameraComponent
    {
        tnGameObject::HInstance m_Instance; // null for a free entry
        CameraWorld*            m_World;
        float                   m_AspectRatio;
        float                   m_Fov;             // radians, full vertical angle
        float                   m_NearZ;
        float                   m_FarZ;
        uint32_t                m_AutoAspectRatio : 1; // the aspect ratio follows the window
        uint32_t                m_AddedToUpdate : 1;
        uint16_t                m_ComponentIndex;
    };

    struct CameraWorld
    {
        // Entries stay in place from Create to Destroy: user data and the
        // focus stack point at them.
        CameraComponent           m_Cameras[MAX_CAMERA_COUNT];
        tnIndexPool<uint32_t>     m_Free;
        tnArray<CameraComponent*> m_FocusStack; // the top is the last element
    };

    void SetCameraCallbacks(tnGameObject::ComponentType* type);

    tnGameObject::CreateResult CompCameraNewWorld(const tnGameObject::ComponentNewWorldParams* params);
    tnGameObject::CreateResult CompCameraDeleteWorld(const tnGameObject::ComponentDeleteWorldParams* params);
    tnGameObject::CreateResult CompCameraCreate(const tnGameObject::ComponentCreateParams* params);
    tnGameObject::CreateResult CompCameraDestroy(const tnGameObject::ComponentDestroyParams* params);
    tnGameObject::CreateResult CompCameraAddToUpdate(const tnGameObject::ComponentAddToUpdateParams* params);
    tnGameObject::UpdateResult CompCameraUpdate(const tnGameObject::ComponentsUpdateParams* params,
                                                tnGameObject::ComponentsUpdateResult* update_result);
    tnGameObject::UpdateResult CompCameraOnMessage(const tnGameObject::ComponentOnMessageParams* params);
    void                       CompCameraOnReload(const tnGameObject::ComponentOnReloadParams* params);

    // The camera's projection for the aspect ratio a, and the view from its
    // game object's world transform.
    tnVMath::Matrix4 CameraProjection(const CameraComponent* camera, float a);
    tnVMath::Matrix4 CameraView(const CameraComponent* camera);
}

#endif
