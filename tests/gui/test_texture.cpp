// Texture-set frames and the sizes they give, flipbook refresh, dynamic
// textures and the texture step at the start of a render pass.
#include "gui/gui_test_util.h"

#include <algorithm>
#include <functional>

#include "tlib/tlib.h"

using namespace tnGuiTest;

namespace
{
    // The texture callbacks of a render pass, as text; textures are numbered from 1.
    struct TextureRecorder
    {
        // The calls since the last Step(), in the order they were made. Step() clears this list
        // but leaves m_Next alone.
        std::vector<std::string> m_Calls;
        // Starts at 1 because the number itself is handed back as the texture pointer. A first
        // texture numbered 0 would be a null pointer, which the tests read as no texture.
        uintptr_t                m_Next = 1;

        // Gives the size and up to four leading bytes, so a 1 x 2 image of 1 and 2 becomes
        // "1x2:1,2". The bound is the pixel count, not the byte count, which fits the one-byte
        // luminance images uploaded here; an RGBA image would show just its first few channel
        // values.
        static std::string Image(uint32_t width, uint32_t height, const void* data)
        {
            std::string text = std::to_string(width) + "x" + std::to_string(height) + ":";
            const uint8_t* bytes = (const uint8_t*)data;
            // The comma is left out after the last pixel and after the fourth byte, so the text
            // never ends in a separator.
            for (uint32_t i = 0; i < width * height && i < 4; ++i)
                text += std::to_string(bytes[i]) + (i + 1 < width * height && i < 3 ? "," : "");
            return text;
        }

        // The callbacks are static to fit plain function pointers, so they find the recorder
        // through the context argument. Whoever passes Params() must also pass the recorder as
        // context.
        static void* NewTexture(Scene*, uint32_t width, uint32_t height, ImageType, const void* data, void* context)
        {
            TextureRecorder* self = (TextureRecorder*)context;
            // The number is taken once and used for both the log text and the returned pointer.
            // That lets a test turn a node's texture pointer back into the number it expects in
            // later "set" and "delete" lines.
            const uintptr_t texture = self->m_Next++;
            self->m_Calls.push_back("new " + std::to_string(texture) + " " + Image(width, height, data));
            return (void*)texture;
        }

        static void DeleteTexture(Scene*, void* texture, void* context)
        {
            ((TextureRecorder*)context)->m_Calls.push_back("delete " + std::to_string((uintptr_t)texture));
        }

        static void SetTextureData(Scene*, void* texture, uint32_t width, uint32_t height, ImageType, const void* data, void* context)
        {
            ((TextureRecorder*)context)->m_Calls.push_back("set " + std::to_string((uintptr_t)texture) + " " + Image(width, height, data));
        }

        // Sets the three texture callbacks and leaves the other parameters as RenderSceneParams
        // constructs them, which is enough for the texture step run without a render.
        RenderSceneParams Params() const
        {
            RenderSceneParams params;
            params.m_NewTexture = NewTexture;
            params.m_DeleteTexture = DeleteTexture;
            params.m_SetTextureData = SetTextureData;
            return params;
        }
    };

    // GoogleTest builds a new fixture for each test, so texture numbers start again at 1 in each
    // one and literal texts such as "delete 1" can be expected.
    class GuiTextureTest : public GuiTest
    {
    protected:
        // Runs the texture step and answers the callbacks it made.
        std::vector<std::string> Step()
        {
            // Clearing first makes the answer cover this step alone. The numbering goes on, so a
            // texture made in a second step is "new 2" even if the first one has been deleted.
            m_Textures.m_Calls.clear();
            UpdateDynamicTextures(m_Scene, m_Textures.Params(), &m_Textures);
            return m_Textures.m_Calls;
        }

        // The byte count comes from the vector, not from the width, height and type, so a test can
        // pass a buffer that does not match its image.
        Result New(const char* name, uint32_t width, uint32_t height, ImageType type, const std::vector<uint8_t>& data, bool flip = false)
        {
            return NewDynamicTexture(m_Scene, tnHashString64(name), width, height, type, flip, data.data(), (uint32_t)data.size());
        }

        // The pending image as "1,2,3,4", or the result.
        std::string Pending(const char* name)
        {
            // These are outputs and stay unset if the call fails, so nothing below may read them
            // before the result has been checked.
            uint32_t width, height;
            ImageType type;
            const void* data;
            const Result result = GetDynamicTextureData(m_Scene, tnHashString64(name), &width, &height, &type, &data);
            if (result != RESULT_OK)
                return "result " + std::to_string(result);
            std::string text;
            // Bytes per pixel are 3 for RGB, 4 for RGBA and 1 for the rest, so a 2 x 3 RGB image
            // prints 18 values.
            const uint32_t size = width * height * (type == TYPE_RGB ? 3 : type == TYPE_RGBA ? 4 : 1);
            for (uint32_t i = 0; i < size; ++i)
                text += std::to_string(((const uint8_t*)data)[i]) + (i + 1 < size ? "," : "");
            return text;
        }

        void* Texture(HNode node, NodeTextureType* type)
        {
            return GetNodeTexture(m_Scene, node, type);
        }

        TextureRecorder m_Textures;
        // The tests use the address of this member as the texture set's identity; its value plays
        // no part.
        int             m_Atlas = 0;
    };

    std::vector<std::string> Calls(std::initializer_list<const char*> calls)
    {
        return std::vector<std::string>(calls.begin(), calls.end());
    }
}

TEST_F(GuiTextureTest, AutoSizedNodesTakeTheirFrameSize)
{
    // Eight floats make a frame: four corners as u, v pairs. Both frames span 0.25 in u and 0.5 in
    // v, which on a 512 x 256 texture is 128 x 128. In the second the corners start one place
    // further on, so its first edge runs along u instead of v.
    const float frames[] = {
        0, 0.5f, 0, 1, 0.25f, 1, 0.25f, 0.5f,  // upright
        0, 1, 0.25f, 1, 0.25f, 0.5f, 0, 0.5f,  // the same frame stored rotated
    };
    m_TextureSets.Add(&m_Atlas, "upright", MakeAnimDesc(0, 1, PLAYBACK_NONE, 0, frames, 512, 256));
    m_TextureSets.Add(&m_Atlas, "rotated", MakeAnimDesc(1, 2, PLAYBACK_NONE, 0, frames, 512, 256));
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "atlas", &m_Atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 512, 256));

    struct Case { const char* m_Animation; SizeMode m_Mode; float m_Width; float m_Height; };
    const Case cases[] = {
        { "upright", SIZE_MODE_AUTO, 128, 128 },
        { "rotated", SIZE_MODE_AUTO, 128, 128 },
        { "upright", SIZE_MODE_MANUAL, 10, 10 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Animation);
        const HNode node = Box(0, 0, 10, 10);
        ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "atlas"));
        // The mode is set before the animation plays, so that starting it can resize an automatic
        // node from its 10 x 10 box, while a manual one keeps that size.
        SetNodeSizeMode(m_Scene, node, c.m_Mode);
        ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, c.m_Animation, 0.0f, 1.0f, 0, 0, 0));
        EXPECT_FLOAT_EQ(c.m_Width, GetNodeSize(m_Scene, node).getX());
        EXPECT_FLOAT_EQ(c.m_Height, GetNodeSize(m_Scene, node).getY());
        // Compares addresses, not values: the UVs must point into the array above, at eight floats
        // per frame.
        EXPECT_EQ(frames + 8 * GetNodeAnimationFrame(m_Scene, node), GetNodeFlipbookAnimUV(m_Scene, node));
    }
}

TEST_F(GuiTextureTest, TheDescriptionAndItsFlips)
{
    // The coordinates can all be zero because this test compares just the address of the array.
    const float frames[8] = {};
    TextureSetAnimDesc desc = MakeAnimDesc(0, 1, PLAYBACK_ONCE_FORWARD, 1, frames, 4, 4);
    desc.m_FlipVertical = 1;
    m_TextureSets.Add(&m_Atlas, "walk", desc);
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "atlas", &m_Atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 4, 4));
    const HNode node = Box();
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "atlas"));
    // Having the texture is not enough: there is no description until an animation plays.
    EXPECT_EQ(nullptr, GetNodeTextureSetAnimDesc(m_Scene, node));
    ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "walk", 0.0f, 1.0f, 0, 0, 0));
    ASSERT_NE(nullptr, GetNodeTextureSetAnimDesc(m_Scene, node));
    EXPECT_EQ(frames, GetNodeTextureSetAnimDesc(m_Scene, node)->m_TexCoords);
    // Each flag starts as the opposite of what is expected, so the checks below fail if either one
    // is left unwritten.
    bool horizontal = true, vertical = false;
    GetNodeFlipbookAnimUVFlip(m_Scene, node, &horizontal, &vertical);
    EXPECT_FALSE(horizontal);
    EXPECT_TRUE(vertical);
    const HNode box = Box();
    EXPECT_EQ(nullptr, GetNodeTextureSetAnimDesc(m_Scene, box));
    EXPECT_EQ(nullptr, GetNodeFlipbookAnimUV(m_Scene, box));
}

TEST_F(GuiTextureTest, DynamicTexturesCheckTheirSize)
{
    // m_Expected holds for both creating a texture and setting data on an existing one. A null
    // m_Log marks a row that should succeed, for which the log is not checked.
    struct Case { const char* m_Name; uint32_t m_Width; uint32_t m_Height; ImageType m_Type; uint32_t m_Size; Result m_Expected; const char* m_Log; };
    const Case cases[] =
    {
        { "4 x 2 rgba", 4, 2, TYPE_RGBA, 32, RESULT_OK, 0 },
        { "a byte short", 4, 2, TYPE_RGBA, 31, RESULT_INVAL_ERROR, "ERROR:GUI: Invalid image buffer size. Expected 32, got 31" },
        { "rgb", 3, 3, TYPE_RGB, 27, RESULT_OK, 0 },
        { "luminance", 5, 1, TYPE_LUMINANCE, 5, RESULT_OK, 0 },
        // 65535 x 16385 x 4 is 2^32 + 196604: a 32-bit product would pass.
        { "a size past 32 bits", 65535, 16385, TYPE_RGBA, 196604, RESULT_INVAL_ERROR,
          "ERROR:GUI: Invalid image buffer size. Expected 4295163900, got 196604" },
        { "too wide", 65536, 1, TYPE_LUMINANCE, 65536, RESULT_INVAL_ERROR, "ERROR:GUI: Invalid image size 65536 x 1 (at most 65535 x 65535)" },
        { "too high", 1, 70000, TYPE_LUMINANCE, 70000, RESULT_INVAL_ERROR, "ERROR:GUI: Invalid image size 1 x 70000 (at most 65535 x 65535)" },
    };
    uint32_t index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        std::vector<uint8_t> data(c.m_Size, 9);
        // Names differ per row because a repeated name would fail as already existing. The first
        // row must succeed, since "t0" is the texture that the set call below works on in all
        // rows.
        const std::string name = "t" + std::to_string(index++);
        LogCapture log;
        EXPECT_EQ(c.m_Expected, New(name.c_str(), c.m_Width, c.m_Height, c.m_Type, data, true));
        EXPECT_EQ(c.m_Expected, SetDynamicTextureData(m_Scene, tnHashString64("t0"), c.m_Width, c.m_Height, c.m_Type, true, data.data(),
                                                      (uint32_t)data.size()));
        if (c.m_Log)
        {
            // Two messages, one from creating and one from setting: both apply the same size
            // check.
            EXPECT_EQ(2u, log.Count(c.m_Log)) << log.All();
            // A rejected creation must leave no entry behind under its name.
            EXPECT_EQ(nullptr, m_Scene->m_DynamicTextures.Get(tnHashString64(name.c_str())));
        }
    }
}

TEST_F(GuiTextureTest, FlippingReversesTheRows)
{
    // Whole rows change places while the order inside a row stays: 1,2 over 3,4 becomes 3,4 over
    // 1,2.
    EXPECT_EQ(RESULT_OK, New("l", 2, 2, TYPE_LUMINANCE, { 1, 2, 3, 4 }, true));
    EXPECT_EQ("3,4,1,2", Pending("l"));
    EXPECT_EQ(RESULT_OK, New("kept", 2, 2, TYPE_LUMINANCE, { 1, 2, 3, 4 }, false));
    EXPECT_EQ("1,2,3,4", Pending("kept"));
    // Rows are 2 pixels of 3 bytes, so blocks of 6 bytes move. With three rows the middle one
    // stays where it is.
    EXPECT_EQ(RESULT_OK, New("rgb", 2, 3, TYPE_RGB, { 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6 }, true));
    EXPECT_EQ("5,5,5,6,6,6,3,3,3,4,4,4,1,1,1,2,2,2", Pending("rgb"));
    // The new data may have another size: "kept" goes from 2 x 2 to 1 x 3, and the characters 97,
    // 98, 99 come back reversed as three rows of one byte.
    EXPECT_EQ(RESULT_OK, SetDynamicTextureData(m_Scene, tnHashString64("kept"), 1, 3, TYPE_LUMINANCE, true, "abc", 3));
    EXPECT_EQ("99,98,97", Pending("kept"));

    // An image type without a pixel size passes the size check with no bytes but cannot be flipped.
    LogCapture log;
    EXPECT_EQ(RESULT_DATA_ERROR, New("odd", 2, 2, (ImageType)7, {}, true));
    EXPECT_EQ(nullptr, m_Scene->m_DynamicTextures.Get(tnHashString64("odd")));
    EXPECT_EQ(RESULT_DATA_ERROR, SetDynamicTextureData(m_Scene, tnHashString64("kept"), 2, 2, (ImageType)7, true, "", 0));
    // One message from the creation and one from the set call.
    EXPECT_EQ(2u, log.Count("ERROR:GUI: Invalid data size when flipping image buffer."));
    // The failed flip leaves the texture without pending data.
    EXPECT_EQ("result -9", Pending("kept"));
}

TEST_F(GuiTextureTest, DynamicTextureLifecycleErrors)
{
    // A scene of its own with room for two textures, so that the third name runs out of space.
    NewSceneParams params;
    params.m_MaxTextures = 2;
    m_Scene = NewTestScene(params);
    EXPECT_EQ(RESULT_OK, New("a", 1, 1, TYPE_LUMINANCE, { 1 }));
    // One slot is still free here, so this error is about the repeated name and not about the
    // limit.
    EXPECT_EQ(RESULT_TEXTURE_ALREADY_EXISTS, New("a", 1, 1, TYPE_LUMINANCE, { 2 }));
    EXPECT_EQ(RESULT_OK, New("b", 1, 1, TYPE_LUMINANCE, { 1 }));
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, New("c", 1, 1, TYPE_LUMINANCE, { 1 }));

    const uint8_t byte = 5;
    // "c" was refused above, so setting, deleting and reading it all meet a name the scene does
    // not know.
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, SetDynamicTextureData(m_Scene, tnHashString64("c"), 1, 1, TYPE_LUMINANCE, false, &byte, 1));
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, DeleteDynamicTexture(m_Scene, tnHashString64("c")));
    EXPECT_EQ("result -5", Pending("c"));

    struct Case { const char* m_Name; std::function<Result()> m_Call; Result m_Expected; const char* m_Log; };
    // The rows depend on their order. The first uploads both textures, which uses up their pending
    // data. The second marks "b" deleted, and the third still finds it in that state because no
    // step has run in between. The calls are made in the loop below, not while the table is built.
    const Case cases[] =
    {
        { "read after upload", [this] { Step(); uint32_t w, h; ImageType t; const void* d;
                                        return GetDynamicTextureData(m_Scene, tnHashString64("a"), &w, &h, &t, &d); },
          RESULT_DATA_ERROR, "ERROR:GUI: No texture data available for dynamic texture" },
        { "set when deleted", [&] { DeleteDynamicTexture(m_Scene, tnHashString64("b"));
                                    return SetDynamicTextureData(m_Scene, tnHashString64("b"), 1, 1, TYPE_LUMINANCE, false, &byte, 1); },
          RESULT_INVAL_ERROR, "ERROR:GUI: Can't set texture data for deleted texture" },
        { "read when deleted", [this] { uint32_t w, h; ImageType t; const void* d;
                                        return GetDynamicTextureData(m_Scene, tnHashString64("b"), &w, &h, &t, &d); },
          RESULT_INVAL_ERROR, "ERROR:GUI: Can't get texture data for deleted texture" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture log;
        EXPECT_EQ(c.m_Expected, c.m_Call());
        EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
    }
}

TEST_F(GuiTextureTest, TheTextureStepUploadsDeletesAndUpdatesTheNodes)
{
    ASSERT_EQ(RESULT_OK, New("a", 1, 2, TYPE_LUMINANCE, { 1, 2 }));
    ASSERT_EQ(RESULT_OK, New("b", 1, 1, TYPE_LUMINANCE, { 7 }));
    const HNode uses_a = Box();
    const HNode uses_b = Box();
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, uses_a, "a"));
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, uses_b, "b"));
    NodeTextureType type;
    // Before the step the node already reports the dynamic type, but there is no texture to draw
    // with yet.
    EXPECT_EQ(nullptr, Texture(uses_a, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_DYNAMIC, type);

    std::vector<std::string> calls = Step();
    // The order in which the two uploads happen is not part of the contract, so the texts are
    // sorted, which puts "new 1" before "new 2".
    std::sort(calls.begin(), calls.end());
    ASSERT_EQ(2u, calls.size());
    void* texture_a = Texture(uses_a, &type);
    void* texture_b = Texture(uses_b, &type);
    EXPECT_EQ(NODE_TEXTURE_TYPE_DYNAMIC, type);
    EXPECT_NE(nullptr, texture_a);
    EXPECT_NE(nullptr, texture_b);
    EXPECT_NE(texture_a, texture_b);
    const std::string a_name = std::to_string((uintptr_t)texture_a);
    const std::string b_name = std::to_string((uintptr_t)texture_b);
    // The lower texture number sorts first, so comparing the two pointers tells which text belongs
    // to which texture. If "b" was made first it has number 1, and the text for "a" is calls[1].
    EXPECT_EQ(std::vector<std::string>({ "new " + a_name + " 1x2:1,2", "new " + b_name + " 1x1:7" }),
              std::vector<std::string>({ calls[texture_a < texture_b ? 0 : 1], calls[texture_a < texture_b ? 1 : 0] }));
    // Uploaded data is not sent again.
    EXPECT_TRUE(Step().empty());

    const uint8_t image[] = { 3, 4, 5, 6 };
    // Growing from 1 x 2 to 2 x 2 goes through "set" on the existing texture, so its number stays
    // and nodes keep their pointer.
    ASSERT_EQ(RESULT_OK, SetDynamicTextureData(m_Scene, tnHashString64("a"), 2, 2, TYPE_LUMINANCE, false, image, 4));
    EXPECT_EQ(std::vector<std::string>({ "set " + a_name + " 2x2:3,4,5,6" }), Step());

    ASSERT_EQ(RESULT_OK, DeleteDynamicTexture(m_Scene, tnHashString64("b")));
    // The delete callback comes in the step, not in DeleteDynamicTexture, and the entry is gone
    // from the table afterwards.
    EXPECT_EQ(std::vector<std::string>({ "delete " + b_name }), Step());
    EXPECT_EQ(nullptr, m_Scene->m_DynamicTextures.Get(tnHashString64("b")));
    EXPECT_EQ(nullptr, Texture(uses_b, &type));
    EXPECT_EQ(NODE_TEXTURE_TYPE_NONE, type);
    // The node loses its texture but still remembers the name it was given.
    EXPECT_EQ(tnHashString64("b"), GetNodeTextureId(m_Scene, uses_b));
    EXPECT_EQ(texture_a, Texture(uses_a, &type));
    EXPECT_TRUE(Step().empty());
}

TEST_F(GuiTextureTest, ADeletedTextureCreatedAgainKeepsItsImageUntilTheStep)
{
    ASSERT_EQ(RESULT_OK, New("a", 1, 1, TYPE_LUMINANCE, { 1 }));
    ASSERT_EQ(1u, Step().size());

    // Uploaded: deleting and creating again before the step keeps the old image.
    ASSERT_EQ(RESULT_OK, DeleteDynamicTexture(m_Scene, tnHashString64("a")));
    // The call succeeds yet the byte 2 is dropped: nothing is pending, and the step makes neither
    // a "delete" nor a "new" call.
    EXPECT_EQ(RESULT_OK, New("a", 1, 1, TYPE_LUMINANCE, { 2 }));
    EXPECT_EQ("result -9", Pending("a"));
    EXPECT_TRUE(Step().empty());

    // After the step that deleted it, it comes back fresh.
    ASSERT_EQ(RESULT_OK, DeleteDynamicTexture(m_Scene, tnHashString64("a")));
    EXPECT_EQ(Calls({ "delete 1" }), Step());
    EXPECT_EQ(RESULT_OK, New("a", 1, 1, TYPE_LUMINANCE, { 3 }));
    EXPECT_EQ(Calls({ "new 2 1x1:3" }), Step());

    // Never uploaded: created again, it takes the new image.
    ASSERT_EQ(RESULT_OK, New("b", 1, 1, TYPE_LUMINANCE, { 4 }));
    ASSERT_EQ(RESULT_OK, DeleteDynamicTexture(m_Scene, tnHashString64("b")));
    // The second creation replaces both size and data, from 1 x 1 to 2 x 1. Flipping a single row
    // changes nothing, so the bytes stay 5,6.
    EXPECT_EQ(RESULT_OK, New("b", 2, 1, TYPE_LUMINANCE, { 5, 6 }, true));
    EXPECT_EQ("5,6", Pending("b"));
    // One "new" and no "delete", as the first version of "b" never reached the callbacks.
    EXPECT_EQ(Calls({ "new 3 2x1:5,6" }), Step());
}

TEST_F(GuiTextureTest, DebugModeRefreshesPlayingFlipbooks)
{
    // The warning checked further down prints the animation's name, which needs reverse hashing
    // switched on before "walk" is hashed.
    tnHashEnableReverseHash(true);
    float frames[8 * 8] = {};
    // Four frames at 4 per second last one second, so the cursor, a fraction of the animation,
    // equals the seconds played. The array has room for eight frames because the changed
    // description below uses that many.
    m_TextureSets.Add(&m_Atlas, "walk", MakeAnimDesc(0, 4, PLAYBACK_LOOP_FORWARD, 4, frames, 64, 64));
    ASSERT_EQ(RESULT_OK, AddTexture(m_Scene, "atlas", &m_Atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 64, 64));
    const HNode node = Box();
    ASSERT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "atlas"));
    ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "walk", 0.0f, 1.0f,
                                              [](Scene*, HNode, bool finished, void*, void*) { Recorder::Add(finished ? "finished" : "stopped"); },
                                              0, 0));
    LogCapture log;
    // The debug setting reaches beyond this scene, so it is kept here and put back at the end.
    const bool debug = tnLib::DebugEnabled();

    tnLib::SetDebugEnabled(false);
    // m_Fetches counts how often a description is asked for. Comparing against this value shows
    // whether an update looked the animation up again.
    const uint32_t fetches = m_TextureSets.m_Fetches;
    UpdateScene(m_Scene, 0.5f);
    EXPECT_EQ(fetches, m_TextureSets.m_Fetches);

    tnLib::SetDebugEnabled(true);
    UpdateScene(m_Scene, 0.25f);
    EXPECT_EQ(fetches + 1, m_TextureSets.m_Fetches);
    // 0.5 + 0.25 seconds of a one second loop: fetching an unchanged description does not disturb
    // playback.
    EXPECT_NEAR(0.75f, GetNodeFlipbookCursor(m_Scene, node), 1e-5f);

    // A changed set restarts the animation from the start, keeping its callback.
    m_TextureSets.Add(&m_Atlas, "walk", MakeAnimDesc(0, 8, PLAYBACK_LOOP_FORWARD, 4, frames, 64, 64));
    UpdateScene(m_Scene, 0.5f);
    // Eight frames at 4 per second last two seconds, so 0.5 seconds from the start is 0.25.
    // Carrying on from 0.75 would have given another value.
    EXPECT_NEAR(0.25f, GetNodeFlipbookCursor(m_Scene, node), 1e-5f);
    EXPECT_TRUE(m_Recorder.m_Events.empty());

    m_TextureSets.Fail(&m_Atlas, "walk", -1);
    UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Failed to update animation 'walk'."));
    // With its description gone the node has no current frame, shown as -1.
    EXPECT_EQ(-1, GetNodeAnimationFrame(m_Scene, node));
    UpdateScene(m_Scene, 0.1f);
    // After two updates there is exactly one event, and it reports that the animation did not
    // finish.
    EXPECT_EQ(std::vector<std::string>({ "stopped" }), m_Recorder.m_Events);

    tnLib::SetDebugEnabled(debug);
    tnHashEnableReverseHash(false);
}
