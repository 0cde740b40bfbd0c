// Cameras: a fixed table of 64 per collection, the focus stack, and the view
// and projection of the focused camera posted to "@render" and set on the
// render context.
#include "gamesys/components/comp_camera.h"

#include <string.h>

#include "gamesys/camera_tdf.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "graphics/graphics.h"
#include "render/render.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Keeps the cameras of a collection in a table and turns the one on top of the focus stack
    // into a view and a projection each update. Create fills an entry from the resource and stores
    // its address as user data, through which the later callbacks find it again. Messages change
    // the lens values or move a camera on and off the stack, and the update reads just the top. A
    // camera takes part once it has been added to the update, and destroying it also takes it off
    // the stack.
    static const char* const RENDER_SOCKET_NAME = "@render";

    void SetCameraCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompCameraNewWorld;
        type->m_DeleteWorldFunction = CompCameraDeleteWorld;
        type->m_CreateFunction = CompCameraCreate;
        type->m_DestroyFunction = CompCameraDestroy;
        type->m_AddToUpdateFunction = CompCameraAddToUpdate;
        type->m_UpdateFunction = CompCameraUpdate;
        type->m_OnMessageFunction = CompCameraOnMessage;
        type->m_OnReloadFunction = CompCameraOnReload;
    }

    static CameraComponent* FromUserData(const ComponentUserData* user_data)
    {
        return (CameraComponent*)(uintptr_t)*user_data;
    }

    static void CopyDescription(CameraComponent* camera, const tnGameSystemTDF::CameraDesc* desc)
    {
        camera->m_AspectRatio = desc->m_AspectRatio;
        camera->m_Fov = desc->m_Fov;
        camera->m_NearZ = desc->m_NearZ;
        camera->m_FarZ = desc->m_FarZ;
        // The field is one bit wide, so the comparison turns a nonzero value into 1; a 2 assigned
        // directly would keep only its low bit, 0.
        camera->m_AutoAspectRatio = desc->m_AutoAspectRatio != 0;
    }

    // Takes the camera off the focus stack; the cameras above it move down.
    static void RemoveFocus(CameraWorld* world, CameraComponent* camera)
    {
        // A camera is on the stack at most once, because acquiring focus removes it before
        // pushing, so the search can stop at the first match. Removing A from [A, B, C] leaves [B,
        // C] with C still on top; a camera that isn't there changes nothing.
        tnArray<CameraComponent*>& stack = world->m_FocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] != camera)
                continue;
            for (uint32_t j = i + 1; j < stack.Size(); ++j)
                stack[j - 1] = stack[j];
            stack.Pop();
            return;
        }
    }

    CreateResult CompCameraNewWorld(const ComponentNewWorldParams* params)
    {
        CameraWorld* world = new CameraWorld();
        // A null m_Instance marks a free entry, and CompCameraDestroy relies on that to reject
        // entries that aren't in use.
        memset((void*)world->m_Cameras, 0, sizeof(world->m_Cameras));
        world->m_Free.SetCapacity(MAX_CAMERA_COUNT);
        world->m_FocusStack.SetCapacity(MAX_CAMERA_FOCUS_COUNT);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCameraDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        delete (CameraWorld*)params->m_World;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCameraCreate(const ComponentCreateParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        // The pool must be checked before Pop, since an empty one has no index to give.
        if (world->m_Free.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Camera buffer is full (%d), component disregarded.", (int)MAX_CAMERA_COUNT);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        CameraComponent* camera = &world->m_Cameras[world->m_Free.Pop()];
        // Clearing the entry also resets m_AddedToUpdate, so a camera in a reused entry stays out
        // of the update until CompCameraAddToUpdate runs for it.
        memset((void*)camera, 0, sizeof(*camera));
        camera->m_Instance = params->m_Instance;
        camera->m_World = world;
        CopyDescription(camera, ((CameraResource*)params->m_Resource)->m_Desc);
        camera->m_ComponentIndex = params->m_ComponentIndex;
        *params->m_UserData = (uintptr_t)camera;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCameraDestroy(const ComponentDestroyParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        CameraComponent* camera = FromUserData(params->m_UserData);
        // A pointer below the table gives a negative difference, which becomes a huge unsigned
        // value; one past the end gives 64 or more. The null instance test also catches a second
        // destroy of the same entry.
        const uintptr_t index = (uintptr_t)(camera - world->m_Cameras);
        if (camera < world->m_Cameras || index >= MAX_CAMERA_COUNT || !camera->m_Instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Destroyed camera could not be found, something is fishy.");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        // Must come before the entry is cleared and its index returned; otherwise the stack would
        // still point at it, and the next camera created there would inherit the focus.
        RemoveFocus(world, camera);
        memset((void*)camera, 0, sizeof(*camera));
        world->m_Free.Push((uint32_t)index);
        return CREATE_RESULT_OK;
    }

    CreateResult CompCameraAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    Matrix4 CameraProjection(const CameraComponent* camera, float a)
    {
        return Matrix4::perspective(camera->m_Fov, a, camera->m_NearZ, camera->m_FarZ);
    }

    Matrix4 CameraView(const CameraComponent* camera)
    {
        // The camera looks along its object's local -Z with local +Y as up. Without rotation, an
        // object at (0, 0, 5) gets the target (0, 0, 4). Only world position and rotation enter,
        // so the object's scale doesn't affect the view.
        const Point3 eye = GetWorldPosition(camera->m_Instance);
        const Quat q = GetWorldRotation(camera->m_Instance);
        const Point3 target = eye + Rotate(q, Vector3(0.0f, 0.0f, -1.0f));
        return Matrix4::lookAt(eye, target, Rotate(q, Vector3(0.0f, 1.0f, 0.0f)));
    }

    // Column-major: field mCR is float 4C+R.
    static void ToMessage(const Matrix4& m, tnVMathTDF::Matrix4* out)
    {
        // Column 3, row 0, the x translation of a view matrix, lands in f[12].
        float f[16];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                f[4 * c + r] = m.getElem(c, r);
        memcpy((void*)out, f, sizeof(f));
    }

    UpdateResult CompCameraUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("Camera", "Update");
        CameraWorld* world = (CameraWorld*)params->m_World;
        // Only the top counts: if it hasn't been added to the update, nothing is sent, and the
        // cameras below don't step in for it.
        if (world->m_FocusStack.Empty() || !world->m_FocusStack.Back()->m_AddedToUpdate)
            return UPDATE_RESULT_OK;
        const CameraComponent* camera = world->m_FocusStack.Back();
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;

        float a = camera->m_AspectRatio;
        if (camera->m_AutoAspectRatio)
        {
            tnGraphics::HContext graphics = tnRender::GetGraphicsContext(render_context);
            // Both sizes are cast before dividing to keep the fraction: 1280 by 720 gives about
            // 1.78, where integer division would give 1.
            a = (float)tnGraphics::GetWindowWidth(graphics) / (float)tnGraphics::GetWindowHeight(graphics);
        }
        const Matrix4 projection = CameraProjection(camera, a);
        const Matrix4 view = CameraView(camera);

        tnGameSystemTDF::SetViewProjection message;
        // The id tells the receiver which camera component the matrices come from. Without one the
        // frame is skipped, with neither the message posted nor the render context changed, yet
        // the update still counts as successful.
        if (GetComponentId(camera->m_Instance, camera->m_ComponentIndex, &message.m_Id) != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send set_view_projection because of incomplete component.");
            return UPDATE_RESULT_OK;
        }
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        // Unlike a missing component id, a missing render socket fails the update, and it does so
        // before the render context is touched.
        if (tnMessage::GetSocket(RENDER_SOCKET_NAME, &receiver.m_Socket) != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The socket '%s' could not be found.", RENDER_SOCKET_NAME);
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        ToMessage(view, &message.m_View);
        ToMessage(projection, &message.m_Projection);
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::SetViewProjection::m_TDFDescriptor;
        tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, &message, sizeof(message), 0);

        // The context gets the same two matrices as the message, so both describe the same camera
        // and frame.
        tnRender::SetProjectionMatrix(render_context, projection);
        tnRender::SetViewMatrix(render_context, view);
        return UPDATE_RESULT_OK;
    }

    UpdateResult CompCameraOnMessage(const ComponentOnMessageParams* params)
    {
        CameraWorld* world = (CameraWorld*)params->m_World;
        CameraComponent* camera = FromUserData(params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        // Messages are told apart by descriptor address; one with another descriptor is ignored
        // and still returns OK.
        if (message->m_Descriptor == (uintptr_t)tnGameSystemTDF::SetCamera::m_TDFDescriptor)
        {
            const tnGameSystemTDF::SetCamera* set = (const tnGameSystemTDF::SetCamera*)message->m_Data;
            // m_AutoAspectRatio keeps its value here, so with it set the new aspect ratio is
            // stored but the update goes on using the window's.
            camera->m_AspectRatio = set->m_AspectRatio;
            camera->m_Fov = set->m_Fov;
            camera->m_NearZ = set->m_NearZ;
            camera->m_FarZ = set->m_FarZ;
        }
        else if (message->m_Descriptor == (uintptr_t)tnGameSystemTDF::AcquireCameraFocus::m_TDFDescriptor)
        {
            // Removing first lets a camera that already has a place move to the top, even when the
            // stack is full: 8 entries become 7, and the push fits. A camera not yet on a full
            // stack is refused, and the order stays as it was.
            RemoveFocus(world, camera);
            if (world->m_FocusStack.Full())
                LogMessageError(message, "Could not acquire camera focus since the buffer is full (%d).", (int)world->m_FocusStack.Size());
            else
                world->m_FocusStack.Push(camera);
        }
        else if (message->m_Descriptor == (uintptr_t)tnGameSystemTDF::ReleaseCameraFocus::m_TDFDescriptor)
        {
            // If this was the top, the camera below it is used from the next update on.
            RemoveFocus(world, camera);
        }
        return UPDATE_RESULT_OK;
    }

    void CompCameraOnReload(const ComponentOnReloadParams* params)
    {
        // Overwrites lens values set by message with those of the reloaded description; the place
        // on the focus stack and the update flag stay.
        CopyDescription(FromUserData(params->m_UserData), ((CameraResource*)params->m_Resource)->m_Desc);
    }
}
