// The graphics messages: every one loads what protoc encodes and saves the
// same bytes again; registration order and the defaults the runtime reads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "graphics/graphics_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // Reads the whole file in binary mode. A file that can't be opened is recorded as a failure
    // with its path and gives an empty vector, because EXPECT_NE doesn't leave the function by
    // itself.
    std::vector<uint8_t> ReadFixture(const char* name)
    {
        std::string path = std::string(TN_GRAPHICS_FIXTURES) + "/" + name + ".bin";
        std::vector<uint8_t> bytes;
        FILE* file = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, file) << path;
        if (!file)
            return bytes;
        uint8_t buffer[4096];
        size_t n;
        // fread returns a short count for the last block and then 0: a 5000-byte file arrives as
        // 4096 and 904 bytes. Only the n bytes just read are appended, so stale buffer contents
        // never reach the result.
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(file);
        return bytes;
    }

    // The type of T* selects the message to decode. The caller owns the result and releases it
    // with FreeLoadedMessage. A failed load is only recorded here, so callers test the pointer
    // with ASSERT_NE before they read a field.
    template <typename T>
    T* Load(const std::vector<uint8_t>& bytes)
    {
        T* message = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &message));
        return message;
    }
}

TEST(GraphicsSchema, EveryMessageRoundTrips)
{
    struct Case
    {
        const char*         m_Fixture;
        // The descriptor stands in for the static type, which lets one loop handle every message
        // through a void pointer.
        tnTDF::MessageDesc* m_Desc;
    };
    const Case cases[] = {
        { "cubemap", tnGraphicsTDF::Cubemap::m_TDFDescriptor },
        { "path_settings", tnGraphicsTDF::PathSettings::m_TDFDescriptor },
        { "platform_profile", tnGraphicsTDF::PlatformProfile::m_TDFDescriptor },
        { "shader_desc", tnGraphicsTDF::ShaderDesc::m_TDFDescriptor },
        { "resource_binding", tnGraphicsTDF::ResourceBinding::m_TDFDescriptor },
        { "shader", tnGraphicsTDF::Shader::m_TDFDescriptor },
        { "texture_format_alternative", tnGraphicsTDF::TextureFormatAlternative::m_TDFDescriptor },
        { "texture_image", tnGraphicsTDF::TextureImage::m_TDFDescriptor },
        { "image", tnGraphicsTDF::Image::m_TDFDescriptor },
        { "texture_profile", tnGraphicsTDF::TextureProfile::m_TDFDescriptor },
        { "texture_profiles", tnGraphicsTDF::TextureProfiles::m_TDFDescriptor },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Fixture);
        const std::vector<uint8_t> bytes = ReadFixture(c.m_Fixture);
        // Stops on an unreadable fixture, since zero bytes could otherwise pass as a message with
        // no fields set.
        ASSERT_FALSE(bytes.empty());
        void* message = 0;
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), c.m_Desc, &message));
        tnArray<uint8_t> saved;
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(message, c.m_Desc, saved));
        // Compares the encoded bytes, not the fields, so a changed field order or a default value
        // written out explicitly fails too.
        EXPECT_EQ(bytes, std::vector<uint8_t>(saved.Begin(), saved.End()));
        tnTDF::FreeLoadedMessage(message);
    }
}

TEST(GraphicsSchema, FieldsAsTheDeviceReadsThem)
{
    // The byte vector is a temporary that is gone after this statement. The checks below therefore
    // need a message that doesn't point into its input.
    tnGraphicsTDF::ShaderDesc* desc = Load<tnGraphicsTDF::ShaderDesc>(ReadFixture("shader_desc"));
    ASSERT_NE(nullptr, desc);
    ASSERT_EQ(2u, desc->m_Shaders.m_ArrayCount);
    EXPECT_EQ(5, desc->m_Shaders[0].m_Language);
    EXPECT_EQ(6u, desc->m_Shaders[0].m_Source.m_ArrayCount);
    const tnGraphicsTDF::Shader& glsl = desc->m_Shaders[1];
    EXPECT_EQ(2, glsl.m_Language);
    const std::string source = "#version 140\nvoid main() {}\n";
    // The count must match before memcmp, which would otherwise read past the shorter buffer. The
    // source is 28 counted bytes, with no terminator included.
    ASSERT_EQ(source.size(), glsl.m_Source.m_ArrayCount);
    EXPECT_EQ(0, memcmp(source.data(), glsl.m_Source.m_Data, source.size()));
    ASSERT_EQ(2u, glsl.m_Attributes.m_ArrayCount);
    EXPECT_STREQ("texcoord0", glsl.m_Attributes[1].m_Name);
    EXPECT_EQ(1u, glsl.m_Attributes[1].m_Binding);
    EXPECT_EQ(9, glsl.m_Uniforms[0].m_Type);
    tnTDF::FreeLoadedMessage(desc);

    tnGraphicsTDF::TextureImage* image = Load<tnGraphicsTDF::TextureImage>(ReadFixture("texture_image"));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(2, image->m_Type);
    EXPECT_EQ(2u, image->m_Count);
    ASSERT_EQ(2u, image->m_Alternatives.m_ArrayCount);
    const tnGraphicsTDF::Image& first = image->m_Alternatives[0];
    EXPECT_EQ(2u, first.m_Width);
    EXPECT_EQ(3u, first.m_OriginalHeight);
    EXPECT_EQ(2, first.m_Format);
    ASSERT_EQ(2u, first.m_MipMapOffset.m_ArrayCount);
    // The second mip map starts at byte 16 and takes 4 bytes, so it ends at 20, exactly the data
    // size checked below.
    EXPECT_EQ(16u, first.m_MipMapOffset[1]);
    EXPECT_EQ(4u, first.m_MipMapSize[1]);
    EXPECT_EQ(20u, first.m_Data.m_ArrayCount);
    // The largest unsigned 64-bit value; a field narrowed to 32 bits would lose its upper half.
    EXPECT_EQ(18446744073709551615ull, image->m_Alternatives[1].m_CompressionFlags);
    EXPECT_EQ(3, image->m_Alternatives[1].m_CompressionType);
    tnTDF::FreeLoadedMessage(image);
}

TEST(GraphicsSchema, PlatformProfileDefaults)
{
    tnGraphicsTDF::PlatformProfile* profile = Load<tnGraphicsTDF::PlatformProfile>(ReadFixture("platform_profile_defaults"));
    ASSERT_NE(nullptr, profile);
    // The one default here that zeroed memory would not give; the two checks below expect zero.
    EXPECT_TRUE(profile->m_PremultiplyAlpha);
    EXPECT_EQ(0u, profile->m_MaxTextureSize);
    EXPECT_EQ(0u, profile->m_Formats.m_ArrayCount);
    tnTDF::FreeLoadedMessage(profile);
}

TEST(GraphicsSchema, RegisteredInSchemaOrder)
{
    const char* const order[] = {
        "cubemap", "path_settings", "platform_profile", "shader_desc", "resource_binding", "shader",
        "texture_format_alternative", "texture_image", "image", "texture_profile", "texture_profiles",
    };
    // The list runs from the newest registration.
    std::vector<std::string> seen;
    // Other linked code may register messages in the same list, so only the names in the order
    // table are collected.
    for (tnTDF::MessageDesc* desc = tnTDF::GetFirstDescriptor(); desc; desc = desc->m_Next)
    {
        for (const char* name : order)
        {
            // Inserting at the front turns the newest-first walk round: cubemap, registered first,
            // is met last and ends up at index 0.
            if (strcmp(desc->m_Name, name) == 0)
                seen.insert(seen.begin(), name);
        }
    }
    // A missing message gives fewer than 11 and a name registered twice gives more. The assertion
    // also keeps the indexing below within bounds.
    ASSERT_EQ(11u, seen.size());
    for (uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(order[i], seen[i]);
}
