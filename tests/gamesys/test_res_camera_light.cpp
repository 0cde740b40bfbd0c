// Camera and light resources keep their decoded description in a record that
// stays the same across recreates.
#include "gamesys/gamesys_test_util.h"

#include "gamesys/resources/res_camera.h"
#include "gamesys/resources/res_light.h"

namespace
{
    // Adds nothing to the base fixture; it gives these tests a suite name of their own.
    class CameraLightTest : public tnTest::GameSysTest
    {
    };
}

TEST_F(CameraLightTest, ACameraKeepsItsDescriptionAcrossRecreates)
{
    tnGameSystem::CameraResource* camera = Get<tnGameSystem::CameraResource>("/camera.camerac");
    ASSERT_NE(nullptr, camera);
    EXPECT_FLOAT_EQ(1.5f, camera->m_Desc->m_AspectRatio);
    EXPECT_FLOAT_EQ(0.8f, camera->m_Desc->m_Fov);
    EXPECT_EQ(1u, camera->m_Desc->m_AutoAspectRatio);
    // Puts another file's content under the same path, which recreates the loaded camera.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/camera.camerac", "camera2.camerac"));
    // The record keeps its address, so a holder of the pointer sees the new values through m_Desc
    // without another Get.
    EXPECT_EQ(camera, Descriptor("/camera.camerac").m_Resource);
    EXPECT_FLOAT_EQ(2.0f, camera->m_Desc->m_AspectRatio);
    EXPECT_FLOAT_EQ(50.0f, camera->m_Desc->m_FarZ);
    EXPECT_EQ(0u, camera->m_Desc->m_AutoAspectRatio);
    // Bytes that don't decode as a camera. The failed recreate must leave the former description
    // in place, so the ratio below is still 2.0.
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/camera.camerac"), garbage, sizeof(garbage)));
    EXPECT_FLOAT_EQ(2.0f, camera->m_Desc->m_AspectRatio);
    Release(camera);
}

TEST_F(CameraLightTest, ALightKeepsItsDescription)
{
    tnGameSystem::LightResource* light = Get<tnGameSystem::LightResource>("/lamp.lightc");
    ASSERT_NE(nullptr, light);
    EXPECT_STREQ("lamp", light->m_Desc->m_Id);
    EXPECT_EQ(tnGameSystemTDF::SPOT, light->m_Desc->m_Type);
    EXPECT_FLOAT_EQ(0.5f, light->m_Desc->m_Color.m_Y);
    EXPECT_FLOAT_EQ(0.7f, light->m_Desc->m_ConeAngle);
    // Recreates from the same content. The id is then read again through m_Desc, which shows that
    // the string is valid after the old description was replaced.
    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/lamp.lightc", "lamp.lightc"));
    EXPECT_EQ(light, Descriptor("/lamp.lightc").m_Resource);
    EXPECT_STREQ("lamp", light->m_Desc->m_Id);
    Release(light);
}
