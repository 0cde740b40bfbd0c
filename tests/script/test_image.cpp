// image.load of images Lua cannot easily write (JPEG, via stb_image_write),
// and the warning logged when decoding fails.
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "common/log_capture.h"
#include "script/script.h"
#include "script/support/script_test_fixture.h"

namespace
{
    // The encoder may deliver its output in several pieces, so each piece is appended to the
    // string behind context rather than assigned.
    void AppendBytes(void* context, void* data, int size)
    {
        std::string* out = (std::string*)context;
        out->append((const char*)data, (size_t)size);
    }

    // A flat-coloured image of the given component count, encoded.
    std::string Encode(bool jpeg, int width, int height, int components, const uint8_t* colour)
    {
        std::vector<uint8_t> pixels((size_t)width * height * components);
        // The colour repeats from pixel to pixel: with three components, byte 4 takes colour[1].
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = colour[i % components];
        std::string out;
        // The last argument differs between the two writers: for JPEG it is the quality, 100 being
        // the highest, and for PNG the length of a row in bytes.
        if (jpeg)
            stbi_write_jpg_to_func(AppendBytes, &out, width, height, components, pixels.data(), 100);
        else
            stbi_write_png_to_func(AppendBytes, &out, width, height, components, pixels.data(), width * components);
        return out;
    }
}

class ImageTest : public ScriptContextTest
{
protected:
    // Calls image.load(data) and leaves its one result on the stack.
    void Load(const std::string& data)
    {
        lua_getglobal(L, "image");
        lua_getfield(L, -1, "load");
        // Drops the module table from under the function, so that the call's result is all that
        // Load adds to the stack.
        lua_remove(L, -2);
        // The length is passed explicitly because encoded images contain zero bytes.
        lua_pushlstring(L, data.data(), data.size());
        ASSERT_EQ(0, tnScript::ProtectedCall(L, 1, 1));
    }

    // Reads a field of the table on top of the stack and leaves that table there. Numbers come
    // back as their text, and a field that is nil as an empty string.
    std::string Field(const char* name)
    {
        lua_getfield(L, -1, name);
        size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        // Copied with its size, so zero bytes in pixel data survive, and before the pop, after
        // which Lua may collect the string.
        std::string value = text ? std::string(text, size) : std::string();
        lua_pop(L, 1);
        return value;
    }
};

TEST_F(ImageTest, EncodedImagesLoad)
{
    const uint8_t kColour[] = { 200, 100, 50, 128 };
    struct Case { const char* name; bool jpeg; int components; const char* type; int bytes_per_pixel; };
    const Case kCases[] = {
        { "jpeg rgb", true, 3, "rgb", 3 },
        { "png grey+alpha", false, 2, "l", 1 },
        { "png rgba", false, 4, "rgba", 4 },
    };
    const int kWidth = 16, kHeight = 8;
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        Load(Encode(c.jpeg, kWidth, kHeight, c.components, kColour));
        ASSERT_TRUE(lua_istable(L, -1));
        EXPECT_EQ(std::to_string(kWidth), Field("width"));
        EXPECT_EQ(std::to_string(kHeight), Field("height"));
        EXPECT_EQ(c.type, Field("type"));
        std::string buffer = Field("buffer");
        // At 16 by 8 pixels this is 384 bytes for the JPEG, 128 for grey+alpha, whose alpha is
        // dropped, and 512 for rgba.
        ASSERT_EQ((size_t)(kWidth * kHeight * c.bytes_per_pixel), buffer.size());
        // A flat colour survives JPEG within a step or two; the grey of grey+alpha is kept.
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_NEAR(kColour[i % c.bytes_per_pixel], (uint8_t)buffer[i], c.jpeg ? 3 : 0) << i;
        lua_pop(L, 1);
    }
}

TEST_F(ImageTest, UndecodableDataWarnsAndGivesNil)
{
    // Capturing has to start before the load, which is expected to log one line from each of two
    // domains.
    tnTest::LogCapture log;
    Load("GIF89a not really");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(1u, log.Count("WARNING:SCRIPT: failed to load image (-2)"));
    EXPECT_EQ(1u, log.Count("ERROR:TLIB: Failed to load image: '"));
}
