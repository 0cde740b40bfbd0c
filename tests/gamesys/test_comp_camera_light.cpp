// Cameras and lights: the focus stack, the focused camera's view and
// projection on "@render" and the render context, and each light's set_light
// as the render socket and the render script receive it.
#include "gamesys/object_test_util.h"

#include <math.h>

#include "common/log_capture.h"
#include "common/vmath_expect.h"
#include "gamesys/camera_tdf.h"
#include "gamesys/components/comp_camera.h"
#include "gamesys/components/comp_light.h"
#include "render/render_private.h"
#include "render/render_script.h"
#include "script/lua_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnVMath::Matrix4;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;
    using tnVMath::Vector4;

    // A window of 960 x 640, as the automatic aspect ratio reads it.
    class CameraTest : public tnTest::ObjectComponentTest
    {
    protected:
        // Changes just the size of the base fixture's window. 960 / 640 = 1.5 differs from the
        // aspect ratios 2 and 5 used below, so a test can tell which source a projection came
        // from.
        tnGraphics::WindowParams MakeWindowParams() override
        {
            tnGraphics::WindowParams params = ObjectComponentTest::MakeWindowParams();
            params.m_Width = 960;
            params.m_Height = 640;
            return params;
        }

        HInstance Camera(const char* prototype, const char* id, const Point3& position = Point3(0, 0, 0),
                         const Quat& rotation = Quat::identity())
        {
            return Spawn(prototype, id, position, rotation);
        }

        // Acquire and Release queue a message; the focus stack changes when the next Frame
        // dispatches it. Tests therefore run a Frame before they look at the stack, and several
        // posts before one Frame are handled in the order they were made.
        void Acquire(HInstance camera) { Post(camera, "camera", tnGameSystemTDF::AcquireCameraFocus()); }
        void Release(HInstance camera) { Post(camera, "camera", tnGameSystemTDF::ReleaseCameraFocus()); }

        CameraWorld* Cameras() { return World<CameraWorld>("camerac"); }

        // The set_view_projection messages on "@render" since the last call.
        std::vector<tnTest::Received> ViewProjections() { return RenderMessages(); }

        // The message stores its 16 floats column after column, so element (c, r) is float 4 * c +
        // r. The x translation, column 3 row 0, is f[12].
        static Matrix4 FromMessage(const tnVMathTDF::Matrix4& m)
        {
            float f[16];
            memcpy(f, &m, sizeof(f));
            Matrix4 out;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    out.setElem(c, r, f[4 * c + r]);
            return out;
        }
    };

    // With w = 1 the translation of a matrix applies to the point, which a direction with w = 0
    // would ignore.
    Vector4 At(const Point3& p)
    {
        return Vector4(Vector3(p), 1.0f);
    }

    // A single focused camera must give one message per frame, and the same two matrices must end
    // up in the render context. Both are compared with a projection worked out by hand.
    TEST_F(CameraTest, TheFocusedCameraPostsItsViewAndProjectionAndSetsThemOnTheRenderContext)
    {
        HInstance camera = Camera("/cam_auto.goc", "/camera");
        ASSERT_NE(nullptr, camera);
        Acquire(camera);
        ASSERT_TRUE(Frame());

        std::vector<tnTest::Received> posted = ViewProjections();
        ASSERT_EQ(1u, posted.size());
        const tnMessage::Message& header = posted[0].m_Header;
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::SetViewProjection::m_TDFDescriptor;
        EXPECT_EQ(tnHashString64("set_view_projection"), header.m_Id);
        EXPECT_EQ((uintptr_t)desc, header.m_Descriptor);
        EXPECT_EQ(0u, header.m_Sender.m_Socket);
        // The 8-byte id is padded to 16 so that the matrices lie on a 16-byte boundary, then come
        // two matrices of 64 bytes: 16 + 128 = 144.
        EXPECT_EQ(144u, header.m_DataSize);
        const tnGameSystemTDF::SetViewProjection* message = posted[0].As<tnGameSystemTDF::SetViewProjection>();
        EXPECT_EQ(tnHashString64("camera"), message->m_Id);

        // 960 x 640 makes a = 1.5 whatever the description says; fov pi/2, near 1, far 3.
        const float a = 1.5f;
        // Columns of the perspective matrix: x is cot(fov / 2) / a = 1 / 1.5 and y is cot(pi / 4)
        // = 1. Depth scales by (far + near) / (near - far) = 4 / -2 = -2 and shifts by 2 * far *
        // near / (near - far) = 6 / -2 = -3.
        const Matrix4 projection(Vector4(1.0f / a, 0, 0, 0), Vector4(0, 1, 0, 0), Vector4(0, 0, -2, -1), Vector4(0, 0, -3, 0));
        tnTest::ExpectNear(projection, FromMessage(message->m_Projection));
        // At the origin without rotation it looks down -Z with +Y up.
        tnTest::ExpectNear(Matrix4::identity(), FromMessage(message->m_View));
        tnTest::ExpectNear(projection, m_Render->m_Projection);
        tnTest::ExpectNear(Matrix4::identity(), m_Render->m_View);
    }

    // Checks where the projection takes its aspect ratio from: the description, the window or
    // set_camera. Fov and the clip planes follow set_camera in both modes.
    TEST_F(CameraTest, ProjectionFollowsTheDescriptionAndSetCamera)
    {
        HInstance fixed = Camera("/cam_square.goc", "/fixed");
        HInstance automatic = Camera("/cam_auto.goc", "/automatic");
        ASSERT_TRUE(fixed && automatic);
        // cot(fov / 2) = 2, near 2, far 4.
        tnGameSystemTDF::SetCamera set;
        set.m_AspectRatio = 5.0f;
        // atanf(0.5) is half the angle, so its cotangent is 1 / 0.5 = 2, which becomes the y
        // scale. Depth is then (4 + 2) / (2 - 4) = -3 with a shift of 2 * 4 * 2 / (2 - 4) = -8.
        set.m_Fov = 2.0f * atanf(0.5f);
        set.m_NearZ = 2.0f;
        set.m_FarZ = 4.0f;
        struct Case { HInstance camera; bool set; Vector4 diagonal; float w; };
        // The order matters: the fixed camera is read with its description's values first, because
        // the last case overwrites them with set_camera.
        const Case cases[] = {
            {fixed, false, Vector4(0.5f, 1.0f, -2.0f, 0), -3.0f},              // its own aspect ratio 2
            {automatic, true, Vector4(2.0f / 1.5f, 2.0f, -3.0f, 0), -8.0f},   // the window's, after set_camera
            {fixed, true, Vector4(2.0f / 5.0f, 2.0f, -3.0f, 0), -8.0f},      // set_camera's aspect ratio
        };
        for (const Case& c : cases)
        {
            if (c.set)
                Post(c.camera, "camera", set);
            // Acquiring again brings the camera to the top, so each case reads its own projection.
            // The other camera stays in the stack from the second case on, yet one message is
            // posted per frame.
            Acquire(c.camera);
            ASSERT_TRUE(Frame());
            std::vector<tnTest::Received> posted = ViewProjections();
            ASSERT_EQ(1u, posted.size());
            const Matrix4 p = FromMessage(posted[0].As<tnGameSystemTDF::SetViewProjection>()->m_Projection);
            EXPECT_NEAR(c.diagonal.getX(), p.getElem(0, 0), 1e-5f);
            EXPECT_NEAR(c.diagonal.getY(), p.getElem(1, 1), 1e-5f);
            EXPECT_NEAR(c.diagonal.getZ(), p.getElem(2, 2), 1e-5f);
            // Column 2, row 3 puts -z into w. This entry is the same for each of the cases, as it
            // depends on neither fov nor clip planes.
            EXPECT_NEAR(-1.0f, p.getElem(2, 3), 1e-6f);
            EXPECT_NEAR(c.w, p.getElem(3, 2), 1e-5f);
        }
        // The automatic flag survives set_camera.
        EXPECT_TRUE(tnTest::ComponentOf<CameraComponent>(automatic, "camera")->m_AutoAspectRatio);
    }

    // The parent shifts the camera by 10 along x, so a view built from the local position would
    // put the eye at (1, 2, 3) and fail. The quarter turn about Y does the same for the rotation.
    TEST_F(CameraTest, TheViewLooksFromTheWorldPositionAlongTheWorldRotation)
    {
        HInstance parent = Spawn("/rock.goc", "/parent", Point3(10, 0, 0));
        const Quat turn = Quat::rotationY(1.5707964f);
        HInstance camera = Camera("/cam_square.goc", "/camera", Point3(1, 2, 3), turn);
        ASSERT_TRUE(parent && camera);
        // Parented before the Frame, so that the camera's world transform already includes the
        // parent when the view is posted.
        ASSERT_EQ(RESULT_OK, SetParent(camera, parent));
        Acquire(camera);
        ASSERT_TRUE(Frame());
        std::vector<tnTest::Received> posted = ViewProjections();
        ASSERT_EQ(1u, posted.size());
        const Matrix4 view = FromMessage(posted[0].As<tnGameSystemTDF::SetViewProjection>()->m_View);
        const Point3 eye(11, 2, 3);
        // The eye maps to the origin, what lies ahead of it to -Z and its up to +Y.
        const Point3 ahead = eye + tnVMath::Rotate(turn, Vector3(0, 0, -1));
        // The quarter turn takes -Z to -X and leaves +Y alone. The point ahead is therefore (10,
        // 2, 3) and the point above is (11, 3, 3), each one unit from the eye.
        const Point3 above = eye + tnVMath::Rotate(turn, Vector3(0, 1, 0));
        tnTest::ExpectNear(Vector4(0, 0, 0, 1), view * At(eye), 1e-4f);
        tnTest::ExpectNear(Vector4(0, 0, -1, 1), view * At(ahead), 1e-4f);
        tnTest::ExpectNear(Vector4(0, 1, 0, 1), view * At(above), 1e-4f);
    }

    // The two cameras stand at different x positions, so the posted view tells which one had the
    // focus. Index 0 is the bottom of the stack and the last entry is the top.
    TEST_F(CameraTest, TheFocusStackKeepsEachCameraOnceWithTheLastAcquiredOnTop)
    {
        HInstance a = Camera("/cam_square.goc", "/a", Point3(1, 0, 0));
        HInstance b = Camera("/cam_square.goc", "/b", Point3(2, 0, 0));
        ASSERT_TRUE(a && b);
        CameraComponent* ca = tnTest::ComponentOf<CameraComponent>(a, "camera");
        CameraComponent* cb = tnTest::ComponentOf<CameraComponent>(b, "camera");
        // A reference to the world's own array, so the later checks see each change without
        // fetching it again.
        const tnArray<CameraComponent*>& stack = Cameras()->m_FocusStack;

        Release(b); // without focus: nothing changes
        Acquire(a);
        // A second acquire by the camera already on top must not add a second entry; the size
        // check below would find 2.
        Acquire(a);
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, stack.Size());
        EXPECT_EQ(ca, stack[0]);

        Acquire(b);
        Acquire(a); // moves a back to the top
        ASSERT_TRUE(Frame());
        ASSERT_EQ(2u, stack.Size());
        EXPECT_EQ(cb, stack[0]);
        EXPECT_EQ(ca, stack[1]);
        Release(a);
        ASSERT_TRUE(Frame());
        ASSERT_EQ(1u, stack.Size());
        EXPECT_EQ(cb, stack[0]);
        // The frames posted for a, then a, then b.
        std::vector<tnTest::Received> posted = ViewProjections();
        ASSERT_EQ(3u, posted.size());
        // The view moves the world by the negated eye position, so the camera at x = 2 shows as -2
        // in column 3, row 0.
        EXPECT_FLOAT_EQ(-2.0f, FromMessage(posted[2].As<tnGameSystemTDF::SetViewProjection>()->m_View).getElem(3, 0));
    }

    // Deletes a focused camera and one that never had the focus. The first must leave the stack,
    // and neither deletion may disturb the pool entry of the survivor.
    TEST_F(CameraTest, DestroyingTheTopCameraHandsTheFocusToTheOneBelow)
    {
        HInstance a = Camera("/cam_square.goc", "/a", Point3(1, 0, 0));
        HInstance b = Camera("/cam_square.goc", "/b", Point3(2, 0, 0));
        HInstance c = Camera("/cam_square.goc", "/c", Point3(3, 0, 0));
        ASSERT_TRUE(a && b && c);
        Acquire(a);
        Acquire(b);
        ASSERT_TRUE(Frame());
        // The pointers are taken while the instances exist, since a component is looked up through
        // its instance. They are read again after the deletions to inspect the pool entries.
        CameraComponent* ca = tnTest::ComponentOf<CameraComponent>(a, "camera");
        CameraComponent* cc = tnTest::ComponentOf<CameraComponent>(c, "camera");
        const float c_aspect = cc->m_AspectRatio;
        Delete(DefaultCollection(), b, false);
        Delete(DefaultCollection(), c, false);
        ASSERT_TRUE(Frame()); // b still posts; the deletions happen at the post-update
        ASSERT_EQ(1u, Cameras()->m_FocusStack.Size());
        EXPECT_EQ(ca, Cameras()->m_FocusStack[0]);
        EXPECT_FLOAT_EQ(2.0f, c_aspect);
        // Throws away what b posted in its last frame, so the next read holds the message of the
        // following frame alone.
        ViewProjections();

        ASSERT_TRUE(Frame());
        std::vector<tnTest::Received> posted = ViewProjections();
        ASSERT_EQ(1u, posted.size());
        EXPECT_FLOAT_EQ(-1.0f, FromMessage(posted[0].As<tnGameSystemTDF::SetViewProjection>()->m_View).getElem(3, 0));
        // The survivor kept its entry; the freed ones are zero.
        EXPECT_EQ(a, ca->m_Instance);
        EXPECT_EQ(nullptr, cc->m_Instance);
    }

    // Covers two separate limits: 64 cameras in a world and 8 entries in its focus stack. Going
    // over the first makes the spawn fail, while going over the second leaves the camera alive
    // without focus.
    TEST_F(CameraTest, TheSixtyFifthCameraAndTheNinthFocusAreRefused)
    {
        std::vector<HInstance> cameras;
        for (int i = 0; i < 64; ++i)
        {
            cameras.push_back(Camera("/cam_square.goc", ("/camera" + std::to_string(i)).c_str()));
            ASSERT_NE(nullptr, cameras.back());
        }
        {
            // The inner scope ends this capture before the next one starts, so the two error
            // counts are taken from separate logs.
            tnTest::LogCapture log;
            EXPECT_EQ(nullptr, Camera("/cam_square.goc", "/camera64"));
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Camera buffer is full (64), component disregarded.")) << log.All();
        }
        // Nine acquires are queued for eight places and handled in one Frame. The last is turned
        // down instead of pushing out an older entry, which is why the camera at index 7 ends on
        // top.
        for (int i = 0; i < 9; ++i)
            Acquire(cameras[i]);
        tnTest::LogCapture log;
        ASSERT_TRUE(Frame());
        EXPECT_EQ(1u, log.Count("ERROR:GAMESYS: Could not acquire camera focus since the buffer is full (8). Message 'acquire_camera_focus'"))
            << log.All();
        ASSERT_EQ(8u, Cameras()->m_FocusStack.Size());
        EXPECT_EQ(tnTest::ComponentOf<CameraComponent>(cameras[7], "camera"), Cameras()->m_FocusStack.Back());
    }

    // No Frame runs between the new content and the checks, so the values must reach the existing
    // component during the reload itself. The pointer taken before the reload stays in use.
    TEST_F(CameraTest, AReloadedDescriptionReachesTheCamera)
    {
        HInstance camera = Camera("/cam_auto.goc", "/camera");
        ASSERT_NE(nullptr, camera);
        CameraComponent* c = tnTest::ComponentOf<CameraComponent>(camera, "camera");
        EXPECT_TRUE(c->m_AutoAspectRatio);
        // The second description differs in each value checked here, including the automatic flag,
        // so a component that kept its old values would fail.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/square_auto.camerac", "camera2.camerac"));
        EXPECT_FALSE(c->m_AutoAspectRatio);
        EXPECT_FLOAT_EQ(2.0f, c->m_AspectRatio);
        EXPECT_FLOAT_EQ(1.2f, c->m_Fov);
        EXPECT_FLOAT_EQ(50.0f, c->m_FarZ);
    }

    // ---- lights

    class LightTest : public tnTest::ObjectComponentTest
    {
    protected:
        // The instance goes before the script it was made from, and both go before the base
        // fixture tears down what m_Render belongs to. Tests that never load a render script leave
        // both pointers null.
        void TearDown() override
        {
            if (m_Instance)
                tnRender::DeleteRenderScriptInstance(m_Instance);
            if (m_Script)
                tnRender::DeleteRenderScript(m_Render, m_Script);
            ObjectComponentTest::TearDown();
        }

        // A render script that keeps every message it receives in `received`.
        void LoadRenderScript()
        {
            // The table is a global, so the test can inspect it through Lua() once the messages
            // have been dispatched. A new load starts with an empty table.
            const char* text = "received = {}\n"
                               "function on_message(self, message_id, message, sender)\n"
                               "  received[#received + 1] = {id = message_id, message = message}\n"
                               "end\n";
            tnLuaTDF::LuaSource source;
            // Fields not set below stay zero. The script length leaves out the terminating zero,
            // since the source is passed as counted data.
            memset((void*)&source, 0, sizeof(source));
            source.m_Script.m_Data = (uint8_t*)text;
            source.m_Script.m_ArrayCount = (uint32_t)strlen(text);
            source.m_Filename = "lights.render_script";
            m_Script = tnRender::NewRenderScript(m_Render, &source);
            ASSERT_NE(nullptr, m_Script);
            m_Instance = tnRender::NewRenderScriptInstance(m_Render, m_Script);
        }

        // The raw set_light payloads on "@render" since the last call.
        std::vector<tnTest::Received> Posted() { return RenderMessages(); }

        tnRender::RenderScript*         m_Script = 0;
        tnRender::RenderScriptInstance* m_Instance = 0;
    };

    // Follows a light all the way into Lua, where the message arrives as a table with vmath
    // values. The render script takes the messages off the socket here, so this test does not call
    // Posted(), which would drain the same socket first.
    TEST_F(LightTest, TheRenderScriptReceivesSetLightWithTheIdHashAsText)
    {
        LoadRenderScript();
        ASSERT_NE(nullptr, Spawn("/light.goc", "/lamp", Point3(1, 2, 3), Quat::rotationZ(0.5f)));
        ASSERT_TRUE(Frame());
        // Frame posts set_light, but on_message runs at this dispatch. Without it "received" would
        // still be empty.
        ASSERT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(m_Instance));
        EXPECT_EQ(0x0000ABCDu, tnHashString32("bbztOdHE"));
        // The expected rotation is printed into the Lua text: z = sin(0.25), about 0.2474040, and
        // w = cos(0.25), about 0.9689124. Seven decimals round by at most 5e-8, well within the
        // 1e-6 the script allows.
        const Quat q = Quat::rotationZ(0.5f);
        char check[1024];
        snprintf(check, sizeof(check),
                 "assert(#received == 1, #received)\n"
                 "local m = received[1]\n"
                 "assert(m.id == hash('set_light'))\n"
                 "assert(m.message.position == vmath.vector3(1, 2, 3))\n"
                 "assert(math.abs(m.message.rotation.z - %.7f) < 1e-6 and math.abs(m.message.rotation.w - %.7f) < 1e-6)\n"
                 "local light = m.message.light\n"
                 "assert(light.id == 'A3FA2799', light.id)\n"
                 "assert(light.type == 0 and light.intensity == 1 and light.range == 5 and light.decay == 1)\n"
                 "assert(light.color == vmath.vector3(1, 1, 1))\n"
                 "assert(light.cone_angle == 0 and light.penumbra_angle == 0 and light.drop_off == 0)\n",
                 q.getZ(), q.getW());
        // Lua() answers the error text, so a failed assert shows up in the comparison. Some
        // asserts pass the actual value as their message to make that text useful.
        EXPECT_EQ("", Lua(check));
    }

    // Checks the bytes as posted, before any conversion to Lua. The id text cannot be a plain
    // pointer in a message, so it travels behind the structure.
    TEST_F(LightTest, SetLightIsTheStructureFollowedByTheIdText)
    {
        ASSERT_NE(nullptr, Spawn("/light_abcd.goc", "/lamp"));
        ASSERT_TRUE(Frame());
        std::vector<tnTest::Received> posted = Posted();
        ASSERT_EQ(1u, posted.size());
        const tnMessage::Message& header = posted[0].m_Header;
        EXPECT_EQ(tnHashString64("set_light"), header.m_Id);
        EXPECT_EQ((uintptr_t)tnGameSystemTDF::SetLight::m_TDFDescriptor, header.m_Descriptor);
        EXPECT_EQ(0u, header.m_Sender.m_Socket);
        // 96 bytes of structure (vector-math values on 16-byte boundaries), then 9 of text.
        ASSERT_EQ(105u, header.m_DataSize);
        const tnGameSystemTDF::SetLight* message = posted[0].As<tnGameSystemTDF::SetLight>();
        // In the message m_Id holds the offset of the text from the start of the payload, not an
        // address. Reading it as a string directly would crash.
        EXPECT_EQ(96u, (uintptr_t)message->m_Light.m_Id);
        // The text ends at its own terminator: "ABCD" needs 5 of the 9 bytes, while eight digits
        // and a terminator fill them.
        EXPECT_STREQ("ABCD", (const char*)posted[0].m_Data.data() + 96);
        EXPECT_EQ(tnGameSystemTDF::SPOT, message->m_Light.m_Type);
        // The numbers from here to the drop-off all differ, so two fields swapped while filling
        // the message would be noticed.
        EXPECT_FLOAT_EQ(3.0f, message->m_Light.m_Intensity);
        EXPECT_FLOAT_EQ(0.75f, message->m_Light.m_Color.m_Z);
        EXPECT_FLOAT_EQ(7.0f, message->m_Light.m_Range);
        EXPECT_FLOAT_EQ(2.0f, message->m_Light.m_Decay);
        EXPECT_FLOAT_EQ(0.5f, message->m_Light.m_ConeAngle);
        EXPECT_FLOAT_EQ(0.25f, message->m_Light.m_PenumbraAngle);
        EXPECT_FLOAT_EQ(0.125f, message->m_Light.m_DropOff);
        EXPECT_FLOAT_EQ(1.0f, message->m_Rotation.m_W);
    }

    // The x position of each light equals its index, which makes the posting order readable from
    // the messages.
    TEST_F(LightTest, LightsPostInCreationOrderWithTheLastTakingADestroyedPlace)
    {
        std::vector<HInstance> lights;
        for (int i = 0; i < 3; ++i)
            lights.push_back(Spawn("/light.goc", ("/light" + std::to_string(i)).c_str(), Point3((float)i, 0, 0)));
        ASSERT_TRUE(lights[0] && lights[1] && lights[2]);
        ASSERT_TRUE(Frame());
        Delete(DefaultCollection(), lights[0], false);
        // The deletion takes effect at the end of this frame. Its messages and those of the first
        // frame are discarded, so the order is read from a frame that starts with two lights.
        ASSERT_TRUE(Frame());
        Posted();
        ASSERT_TRUE(Frame());
        std::vector<tnTest::Received> posted = Posted();
        ASSERT_EQ(2u, posted.size());
        // Removing entry 0 of {0, 1, 2} moves the last one into the gap and gives {2, 1}. Closing
        // the gap by shifting would give 1 first.
        EXPECT_FLOAT_EQ(2.0f, posted[0].As<tnGameSystemTDF::SetLight>()->m_Position.m_X);
        EXPECT_FLOAT_EQ(1.0f, posted[1].As<tnGameSystemTDF::SetLight>()->m_Position.m_X);
    }

    // Parent and child have different positions, so the result shows which transform was posted:
    // (1, 2, 3) is the child's own, whereas a world position would include the parent's (10, 20,
    // 30).
    TEST_F(LightTest, ALightOnAChildPostsItsLocalTransform)
    {
        HInstance parent = Spawn("/rock.goc", "/parent", Point3(10, 20, 30), Quat::rotationZ(1.0f));
        HInstance light = Spawn("/light.goc", "/light", Point3(1, 2, 3));
        ASSERT_TRUE(parent && light);
        ASSERT_EQ(RESULT_OK, SetParent(light, parent));
        ASSERT_TRUE(Frame());
        std::vector<tnTest::Received> posted = Posted();
        ASSERT_EQ(1u, posted.size());
        const tnGameSystemTDF::SetLight* message = posted[0].As<tnGameSystemTDF::SetLight>();
        EXPECT_FLOAT_EQ(1.0f, message->m_Position.m_X);
        EXPECT_FLOAT_EQ(2.0f, message->m_Position.m_Y);
        EXPECT_FLOAT_EQ(3.0f, message->m_Position.m_Z);
        // The child has no rotation of its own, so w is 1. With the parent's turn of 1 radian
        // included it would be cos(0.5), about 0.878.
        EXPECT_FLOAT_EQ(1.0f, message->m_Rotation.m_W);
    }
}
