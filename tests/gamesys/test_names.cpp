// The names hashed before main and the game-system messages registered with
// the descriptor list.
#include <gtest/gtest.h>

#include <string.h>

#include "gamesys/camera_tdf.h"
#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_tdf.h"
#include "gamesys/gui_tdf.h"
#include "gamesys/model_tdf.h"
#include "gamesys/spine_model_tdf.h"
#include "render/font_tdf.h"
#include "render/material_tdf.h"
#include "render/render_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // Read during static initialisation, after the header's constants of this source.
    const tnHash64 TEXTUREC_AT_START = tnGameSystem::EXT_HASH_TEXTUREC;
}

// A constant initialised from a misspelt text fails its row here, and the text is printed with the
// failure because the hashes alone would not tell which name is wrong.
TEST(GameSystemNames, SharedNamesAreTheHashesOfTheirTexts)
{
    struct Case { tnHash64 m_Hash; const char* m_Text; };
    // The number in a texture property's text is its index in the array: PROP_TEXTURE[7] must
    // equal the hash of "texture7". A shift by one in the array would show at both sampled
    // indices.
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
    // The copy was taken before main, so it also tests the moment of initialisation. Had the
    // constant still been zero when it was read, the table above would pass and this line would
    // fail.
    EXPECT_EQ(tnHashString64("texturec"), TEXTUREC_AT_START);
}

// Looks the messages up by the hash of their name and pins the size and field count of what is
// found, so a schema change that alters a structure has to be matched here.
TEST(GameSystemNames, CameraAndLightMessagesAreRegistered)
{
    // The lookups by hash below come after this call. The tests that use them make it themselves,
    // so they can be run alone or in another order.
    tnTDF::BuildDescriptorRegistry();
    struct Case { const char* m_Name; const tnTDF::MessageDesc* m_Desc; uint32_t m_Size; uint32_t m_FieldCount; };
    // A message without fields has size 1, not 0, because an empty C++ structure still takes up a
    // byte. With fields the size includes padding: set_view_projection ends with two 64-byte
    // matrices from offset 16, and 16 + 128 = 144.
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
        // Compares addresses, not contents: the lookup must return this very descriptor. Names
        // that two schemas share are kept out of these tables, since one lookup cannot return both
        // descriptors.
        EXPECT_EQ(c.m_Desc, tnTDF::FindDescriptorByHash(tnHashString64(c.m_Name)));
        EXPECT_EQ(c.m_Size, c.m_Desc->m_Size);
        EXPECT_EQ(c.m_FieldCount, c.m_Desc->m_FieldCount);
        if (c.m_FieldCount == 0)
        {
            // No fields means a null field table, so code that walks m_Fields must go by
            // m_FieldCount first.
            EXPECT_EQ(nullptr, c.m_Desc->m_Fields);
        }
    }
    // The light description sits at 32 in set_light, its id first.
    const tnTDF::FieldDesc* light = tnTDF::FindFieldByNumber(tnGameSystemTDF::SetLight::m_TDFDescriptor, 3, 0);
    ASSERT_NE(nullptr, light);
    // With the 64 bytes of light_desc, 32 + 64 gives the 96 bytes expected of set_light in the
    // table. A larger light description therefore changes both rows.
    EXPECT_EQ(32u, light->m_Offset);
}

TEST(GameSystemNames, ModelAndGuiMessagesAreRegistered)
{
    tnTDF::BuildDescriptorRegistry();
    // Size 0: not checked.
    struct Case { const char* m_Name; const tnTDF::MessageDesc* m_Desc; uint32_t m_Size; uint32_t m_FieldCount; };
    // The rows for node_desc and scene_desc give no size, so these two are held by their field
    // counts, 43 and 12, and by the field numbers looked up after the loop.
    const Case cases[] = {
        {"model_desc", tnModelTDF::ModelDesc::m_TDFDescriptor, 1, 0},
        {"model", tnModelTDF::Model::m_TDFDescriptor, 40, 4},
        {"set_texture", tnModelTDF::SetTexture::m_TDFDescriptor, 1, 0},
        {"model_play_animation", tnModelTDF::ModelPlayAnimation::m_TDFDescriptor, 24, 5},
        {"model_cancel_animation", tnModelTDF::ModelCancelAnimation::m_TDFDescriptor, 1, 0},
        {"model_animation_done", tnModelTDF::ModelAnimationDone::m_TDFDescriptor, 16, 2},
        {"node_desc", tnGuiTDF::NodeDesc::m_TDFDescriptor, 0, 43},
        {"texture_desc", tnGuiTDF::TextureDesc::m_TDFDescriptor, 16, 2},
        {"layer_desc", tnGuiTDF::LayerDesc::m_TDFDescriptor, 8, 1},
        {"layout_desc", tnGuiTDF::LayoutDesc::m_TDFDescriptor, 24, 2},
        {"particle_fx_desc", tnGuiTDF::ParticleFxDesc::m_TDFDescriptor, 16, 2},
        {"scene_desc", tnGuiTDF::SceneDesc::m_TDFDescriptor, 0, 12},
        {"layout_changed", tnGuiTDF::LayoutChanged::m_TDFDescriptor, 16, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Desc, tnTDF::FindDescriptorByHash(tnHashString64(c.m_Name)));
        // Zero can serve as the mark for an unchecked size because no real structure has it; even
        // the rows without fields expect 1.
        if (c.m_Size)
        {
            EXPECT_EQ(c.m_Size, c.m_Desc->m_Size);
        }
        EXPECT_EQ(c.m_FieldCount, c.m_Desc->m_FieldCount);
        if (c.m_FieldCount == 0)
        {
            EXPECT_EQ(nullptr, c.m_Desc->m_Fields);
        }
    }
    // Field numbers as the schemas give them.
    const tnTDF::FieldDesc* particlefxs = tnTDF::FindFieldByNumber(tnGuiTDF::SceneDesc::m_TDFDescriptor, 13, 0);
    // Number 13 exists although scene_desc has 12 fields, so at least one lower number is unused.
    // A field number must not be taken for an index into m_Fields, nor the count for the highest
    // number.
    ASSERT_NE(nullptr, particlefxs);
    EXPECT_STREQ("particlefxs", particlefxs->m_Name);
    const tnTDF::FieldDesc* particlefx = tnTDF::FindFieldByNumber(tnGuiTDF::NodeDesc::m_TDFDescriptor, 43, 0);
    // The assertion ends the test on a null result, before the name is read through the pointer.
    ASSERT_NE(nullptr, particlefx);
    EXPECT_STREQ("particlefx", particlefx->m_Name);
}

// Beyond name, size and count, this pins one offset and one default value that the table cannot
// express.
TEST(GameSystemNames, SpineModelMessagesAreRegistered)
{
    tnTDF::BuildDescriptorRegistry();
    // Size 0: not checked.
    struct Case { const char* m_Name; const tnTDF::MessageDesc* m_Desc; uint32_t m_Size; uint32_t m_FieldCount; };
    const Case cases[] = {
        {"spine_event", tnGameSystemTDF::SpineEvent::m_TDFDescriptor, 48, 8},
        {"spine_model_desc", tnGameSystemTDF::SpineModelDesc::m_TDFDescriptor, 40, 5},
        {"spine_play_animation", tnGameSystemTDF::SpinePlayAnimation::m_TDFDescriptor, 24, 5},
        {"spine_cancel_animation", tnGameSystemTDF::SpineCancelAnimation::m_TDFDescriptor, 1, 0},
        {"spine_animation_done", tnGameSystemTDF::SpineAnimationDone::m_TDFDescriptor, 16, 2},
        {"set_constant_spine_model", tnGameSystemTDF::SetConstantSpineModel::m_TDFDescriptor, 0, 2},
        {"reset_constant_spine_model", tnGameSystemTDF::ResetConstantSpineModel::m_TDFDescriptor, 8, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Desc, tnTDF::FindDescriptorByHash(tnHashString64(c.m_Name)));
        if (c.m_Size)
        {
            EXPECT_EQ(c.m_Size, c.m_Desc->m_Size);
        }
        EXPECT_EQ(c.m_FieldCount, c.m_Desc->m_FieldCount);
    }
    // The node of a spine event is its last field, after the string hash.
    const tnTDF::FieldDesc* node = tnTDF::FindFieldByNumber(tnGameSystemTDF::SpineEvent::m_TDFDescriptor, 8, 0);
    ASSERT_NE(nullptr, node);
    // Offset 40 leaves the last 8 of the 48 bytes for this field. A change in the fields before it
    // can move it even when the field count stays at 8.
    EXPECT_EQ(40u, node->m_Offset);
    // A description without a material names the built-in one.
    const tnTDF::FieldDesc* material = tnTDF::FindFieldByNumber(tnGameSystemTDF::SpineModelDesc::m_TDFDescriptor, 5, 0);
    ASSERT_NE(nullptr, material);
    EXPECT_STREQ("material", material->m_Name);
    // The default is stored as an untyped pointer, so the cast has to suit the field's type: text
    // here, numbers in the layout test of the create message. A null default would fail the
    // comparison, not crash it.
    EXPECT_STREQ("/builtins/materials/spine.materialc", (const char*)material->m_DefaultValue);
}

// Walks the linked list of descriptors and does not look up by hash, because two entries with one
// name have one hash and a lookup could return just one of them. The registry is therefore not
// built here.
TEST(GameSystemNames, SameNamedMessagesOfTwoSchemasStayTwoDescriptors)
{
    // m_SameLayout chooses the last group of checks: true demands that the two descriptors are
    // interchangeable, false that they differ in field count.
    struct Pair { const tnTDF::MessageDesc* m_First; const tnTDF::MessageDesc* m_Second; bool m_SameLayout; };
    const Pair pairs[] = {
        {tnRenderTDF::MaterialDesc::m_TDFDescriptor, tnMaterialTDF::MaterialDesc::m_TDFDescriptor, false},
        {tnRenderTDF::FontDesc::m_TDFDescriptor, tnGuiTDF::FontDesc::m_TDFDescriptor, false},
        {tnGuiTDF::SpineSceneDesc::m_TDFDescriptor, tnGameSystemTDF::SpineSceneDesc::m_TDFDescriptor, false},
        // Either may arrive under the name: receivers match by message id.
        {tnGameSystemTDF::ResetConstant::m_TDFDescriptor, tnModelTDF::ResetConstant::m_TDFDescriptor, true},
    };
    for (const Pair& pair : pairs)
    {
        SCOPED_TRACE(pair.m_First->m_Name);
        // Must hold for the list walk to mean anything: if both pointers were the same descriptor,
        // a single entry would satisfy both searches.
        EXPECT_NE(pair.m_First, pair.m_Second);
        bool found_first = false, found_second = false;
        for (const tnTDF::MessageDesc* desc = tnTDF::GetFirstDescriptor(); desc; desc = desc->m_Next)
        {
            // The result is accumulated with |= so that later entries, which do not match, leave
            // an earlier find standing.
            found_first |= desc == pair.m_First;
            found_second |= desc == pair.m_Second;
        }
        EXPECT_TRUE(found_first);
        EXPECT_TRUE(found_second);
        EXPECT_STREQ(pair.m_First->m_Name, pair.m_Second->m_Name);
        EXPECT_EQ(pair.m_First->m_NameHash, pair.m_Second->m_NameHash);
        if (pair.m_SameLayout)
        {
            EXPECT_EQ(pair.m_First->m_Size, pair.m_Second->m_Size);
            // The counts are asserted before m_Fields[0] is read, since a message without fields
            // has a null table. Together with the equal sizes, the checks below show that data
            // written under one descriptor reads the same under the other.
            ASSERT_EQ(1u, pair.m_First->m_FieldCount);
            ASSERT_EQ(1u, pair.m_Second->m_FieldCount);
            EXPECT_STREQ(pair.m_First->m_Fields[0].m_Name, pair.m_Second->m_Fields[0].m_Name);
            EXPECT_EQ(pair.m_First->m_Fields[0].m_Offset, pair.m_Second->m_Fields[0].m_Offset);
            EXPECT_EQ((uint32_t)pair.m_First->m_Fields[0].m_Type, (uint32_t)pair.m_Second->m_Fields[0].m_Type);
        }
        else
        {
            // A different number of fields is enough to prove that the layouts differ, so no field
            // needs comparing.
            EXPECT_NE(pair.m_First->m_FieldCount, pair.m_Second->m_FieldCount);
        }
    }
}
