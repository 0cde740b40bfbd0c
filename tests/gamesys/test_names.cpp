// The names hashed before main and the game-system messages registered with
// the descriptor list.
#include <gtest/gtest.h>

#include <string.h>

#include "gamesys/camera_tdf.h"
#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_tdf.h"
#include "render/material_tdf.h"
#include "render/render_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // Read during static initialisation, after the header's constants of this source.
    const tnHash64 TEXTUREC_AT_START = tnGameSystem::EXT_HASH_TEXTUREC;
}

TEST(GameSystemNames, SharedNamesAreTheHashesOfTheirTexts)
{
    struct Case { tnHash64 m_Hash; const char* m_Text; };
    const Case cases[] = {
        {tnGameSystem::EXT_HASH_BUFFERC, "bufferc"},
        {tnGameSystem::EXT_HASH_COLLECTIONFACTORYC, "collectionfactoryc"},
        {tnGameSystem::EXT_HASH_COLLISIONOBJECTC, "collisionobjectc"},
        {tnGameSystem::EXT_HASH_FACTORYC, "factoryc"},
        {tnGameSystem::EXT_HASH_FONTC, "fontc"},
        {tnGameSystem::EXT_HASH_MATERIALC, "materialc"},
        {tnGameSystem::EXT_HASH_MODELC, "modelc"},
        {tnGameSystem::EXT_HASH_SPINEMODELC, "spinemodelc"},
        {tnGameSystem::EXT_HASH_TEXTUREC, "texturec"},
        {tnGameSystem::EXT_HASH_TEXTURESETC, "texturesetc"},
        {tnGameSystem::EXT_HASH_TILEMAPC, "tilemapc"},
        {tnGameSystem::PROP_FONT, "font"},
        {tnGameSystem::PROP_IMAGE, "image"},
        {tnGameSystem::PROP_MATERIAL, "material"},
        {tnGameSystem::PROP_TEXTURE[0], "texture0"},
        {tnGameSystem::PROP_TEXTURE[7], "texture7"},
        {tnGameSystem::PROP_TILE_SOURCE, "tile_source"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tnHashString64(c.m_Text), c.m_Hash) << c.m_Text;
    EXPECT_EQ(tnHashString64("texturec"), TEXTUREC_AT_START);
}

TEST(GameSystemNames, CameraAndLightMessagesAreRegistered)
{
    tnTDF::BuildDescriptorRegistry();
    struct Case { const char* m_Name; const tnTDF::MessageDesc* m_Desc; uint32_t m_Size; uint32_t m_FieldCount; };
    const Case cases[] = {
        {"camera_desc", tnGameSystemTDF::CameraDesc::m_TDFDescriptor, 20, 5},
        {"set_camera", tnGameSystemTDF::SetCamera::m_TDFDescriptor, 16, 4},
        {"acquire_camera_focus", tnGameSystemTDF::AcquireCameraFocus::m_TDFDescriptor, 1, 0},
        {"release_camera_focus", tnGameSystemTDF::ReleaseCameraFocus::m_TDFDescriptor, 1, 0},
        {"light_desc", tnGameSystemTDF::LightDesc::m_TDFDescriptor, 64, 9},
        {"set_light", tnGameSystemTDF::SetLight::m_TDFDescriptor, 96, 3},
        {"set_view_projection", tnGameSystemTDF::SetViewProjection::m_TDFDescriptor, 144, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Desc, tnTDF::FindDescriptorByHash(tnHashString64(c.m_Name)));
        EXPECT_EQ(c.m_Size, c.m_Desc->m_Size);
        EXPECT_EQ(c.m_FieldCount, c.m_Desc->m_FieldCount);
        if (c.m_FieldCount == 0)
        {
            EXPECT_EQ(nullptr, c.m_Desc->m_Fields);
        }
    }
    // The light description sits at 32 in set_light, its id first.
    const tnTDF::FieldDesc* light = tnTDF::FindFieldByNumber(tnGameSystemTDF::SetLight::m_TDFDescriptor, 3, 0);
    ASSERT_NE(nullptr, light);
    EXPECT_EQ(32u, light->m_Offset);
}

TEST(GameSystemNames, SameNamedMessagesOfTwoSchemasStayTwoDescriptors)
{
    const tnTDF::MessageDesc* render = tnRenderTDF::MaterialDesc::m_TDFDescriptor;
    const tnTDF::MessageDesc* material = tnMaterialTDF::MaterialDesc::m_TDFDescriptor;
    EXPECT_NE(render, material);
    bool found_render = false, found_material = false;
    for (const tnTDF::MessageDesc* desc = tnTDF::GetFirstDescriptor(); desc; desc = desc->m_Next)
    {
        found_render |= desc == render;
        found_material |= desc == material;
    }
    EXPECT_TRUE(found_render);
    EXPECT_TRUE(found_material);
    EXPECT_STREQ(render->m_Name, material->m_Name);
    EXPECT_NE(render->m_FieldCount, material->m_FieldCount);
}
