// The label component: the pivot table and transforms, sub-pixel snapping,
// what reaches the text renderer, set_text, properties, metrics, the pool
// limit and a resource reloaded under a label.
#include "gamesys/visual_test_util.h"

#include <string.h>

#include "common/log_capture.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/label_tdf.h"
#include "render/render_private.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // Gives the tests direct sight of both ends of a label draw: the component in its pool, and
    // the entries in the renderer's text context. A test spawns an object, runs a Frame so that
    // the component is updated and posted messages arrive, calls Draw, and then reads the entries
    // that draw left behind.
    class LabelTest : public tnTest::VisualComponentTest
    {
    protected:
        LabelComponent* Label(HInstance instance) { return Pooled<LabelComponent, LabelWorld>("labelc", instance); }

        tnRender::TextContext& Texts() { return m_Render->m_TextContext; }

        // An entry stores only an offset into the character buffer shared by the context's
        // entries. The text is read up to its terminator and copied, so the returned string
        // doesn't depend on that buffer any longer.
        std::string TextOf(const tnRender::TextEntry& entry) { return &Texts().m_TextBuffer[entry.m_StringOffset]; }

        // set_text as a script posts it: the text follows the structure, its field holds the offset.
        void SetText(HInstance instance, const char* text)
        {
            // A char array needs no alignment, so m_Text starts exactly sizeof(SetText) bytes into
            // the payload. The offset written below relies on this; a member placed between the
            // two would break it.
            struct Payload
            {
                tnGameSystemTDF::SetText m_Message;
                char                     m_Text[64];
            } payload;
            // Zeroing first guarantees a terminator, since strncpy copies at most 63 characters
            // and adds none when it stops there.
            memset(&payload, 0, sizeof(payload));
            // An offset from the start of the message, not an address, although the field is a
            // pointer.
            payload.m_Message.m_Text = (const char*)(uintptr_t)sizeof(tnGameSystemTDF::SetText);
            strncpy(payload.m_Text, text, sizeof(payload.m_Text) - 1);
            const tnMessage::URL receiver = UrlOf(instance, "label");
            const tnTDF::MessageDesc* desc = tnGameSystemTDF::SetText::m_TDFDescriptor;
            // The size covers the structure, the characters and the terminator: "BA" adds 3 bytes
            // to the structure. The descriptor's address goes along with the message as its type.
            // A failing assertion here returns from this helper only, not from the calling test.
            ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, desc->m_NameHash, 0, 0, (uintptr_t)desc, &payload,
                                                          (uint32_t)(sizeof(tnGameSystemTDF::SetText) + strlen(text) + 1), 0));
        }
    };

    TEST_F(LabelTest, APivotPlacesTheScaledBoxAroundThePosition)
    {
        HInstance hello = Spawn("/label_hello.goc", "/hello", tnVMath::Point3(500, 80, 0));
        ASSERT_NE(nullptr, hello);
        ASSERT_TRUE(Frame());
        Draw();
        LabelComponent* label = Label(hello);
        // Size (200, 50) at scale (2, 1, 1) with the top-right pivot: x from 100 to 500, y from 30 to 80.
        const tnVMath::Matrix4& w = label->m_World;
        EXPECT_FLOAT_EQ(100.0f, w.getTranslation().getX());
        EXPECT_FLOAT_EQ(30.0f, w.getTranslation().getY());
        EXPECT_FLOAT_EQ(2.0f, w.getElem(0, 0));
        EXPECT_FLOAT_EQ(1.0f, w.getElem(1, 1));

        ASSERT_EQ(1u, Texts().m_TextEntries.Size());
        const tnRender::TextEntry& entry = Texts().m_TextEntries[0];
        // The entry carries the unscaled box, 200 rather than 400 wide; the factor 2 shows only in
        // the world matrix.
        EXPECT_FLOAT_EQ(200.0f, entry.m_Width);
        EXPECT_FLOAT_EQ(50.0f, entry.m_Height);
        // Alignment 2 with vertical alignment 0 is what pivot 2 gives in the table of the next
        // test. Its offset of (-400, -50) explains the translation above: 500 - 400 = 100 and 80 -
        // 50 = 30.
        EXPECT_EQ(2u, entry.m_Align);
        EXPECT_EQ(0u, entry.m_VAlign);
        EXPECT_EQ("AB", TextOf(entry));
        EXPECT_EQ(0u, entry.m_NumRenderConstants);
        EXPECT_EQ((uint64_t)label->m_BatchKey, entry.m_BatchKey);
        EXPECT_EQ((uint32_t)tnGraphics::BLEND_ONE, entry.m_SourceBlendFactor);
        EXPECT_EQ((uint32_t)tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, entry.m_DestinationBlendFactor);
        EXPECT_EQ(label->m_Resource->m_Material, entry.m_Material);
        // One flush for the frame's labels.
        EXPECT_EQ(1u, Texts().m_TextEntriesFlushed);
    }

    TEST_F(LabelTest, EveryPivotHasItsAlignmentsAndOffset)
    {
        struct Case { uint32_t pivot; uint32_t align; uint32_t valign; float x; float y; };
        // The label sits at the origin with a scaled box of 400 by 50, so the translation is the
        // pivot's offset alone. For pivots 0 to 8, align 0, 1, 2 goes with x of 0, -200, -400, and
        // valign 0, 1, 2 with y of -50, -25, 0. Pivot 9 is outside that range: it gets alignments
        // 0 and 0 like pivot 8, but no offset at all.
        const Case cases[] = {
            {0, 1, 1, -200, -25}, {1, 1, 0, -200, -50}, {2, 2, 0, -400, -50}, {3, 2, 1, -400, -25}, {4, 2, 2, -400, 0},
            {5, 1, 2, -200, 0}, {6, 0, 2, 0, 0}, {7, 0, 1, 0, -25}, {8, 0, 0, 0, -50}, {9, 0, 0, 0, 0},
        };
        HInstance hello = Spawn("/label_hello.goc", "/hello");
        ASSERT_TRUE(Frame());
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.pivot);
            // Written straight into the component with no Frame before the next Draw, so drawing
            // itself has to work out the transform from the current pivot. The single entry
            // expected in each round also shows that entries don't pile up from one Draw to the
            // next.
            Label(hello)->m_Pivot = c.pivot;
            Draw();
            ASSERT_EQ(1u, Texts().m_TextEntries.Size());
            EXPECT_EQ(c.align, Texts().m_TextEntries[0].m_Align);
            EXPECT_EQ(c.valign, Texts().m_TextEntries[0].m_VAlign);
            EXPECT_FLOAT_EQ(c.x, Label(hello)->m_World.getTranslation().getX());
            EXPECT_FLOAT_EQ(c.y, Label(hello)->m_World.getTranslation().getY());
        }
    }

    TEST_F(LabelTest, WithoutSubpixelsTheTranslationIsTruncated)
    {
        m_LabelContext.m_Subpixels = 0;
        HInstance sw = Spawn("/label_sw.goc", "/sw", tnVMath::Point3(3.9f, -2.5f, 0));
        ASSERT_TRUE(Frame());
        Draw();
        // Truncation goes towards zero: 3.9 becomes 3 where rounding would give 4, and -2.5
        // becomes -2 where rounding down would give -3.
        EXPECT_FLOAT_EQ(3.0f, Label(sw)->m_World.getTranslation().getX());
        EXPECT_FLOAT_EQ(-2.0f, Label(sw)->m_World.getTranslation().getY());
    }

    TEST_F(LabelTest, SetTextKeepsOneOwnedCopyAndLeavesTheResourcesText)
    {
        HInstance sw = Spawn("/label_sw.goc", "/sw");
        ASSERT_TRUE(Frame());
        LabelComponent* label = Label(sw);
        // Until a set_text arrives, the label shows the text of its resource.
        EXPECT_STREQ("AB", CompLabelGetText(label));
        // Posting only queues the message; the following Frame delivers it, so the text is checked
        // after that.
        SetText(sw, "BA");
        ASSERT_TRUE(Frame());
        EXPECT_TRUE(label->m_UserText);
        EXPECT_STREQ("BA", CompLabelGetText(label));
        // The second text replaces a copy the label already owns, and it is longer than the first,
        // so the old storage can't simply be written over.
        SetText(sw, "ABBA");
        ASSERT_TRUE(Frame());
        EXPECT_STREQ("ABBA", CompLabelGetText(label));
        // The description belongs to the resource, which other labels may share, so set_text must
        // not write to it.
        EXPECT_STREQ("AB", label->m_Resource->m_Desc->m_Text);
        Draw();
        EXPECT_EQ("ABBA", TextOf(Texts().m_TextEntries[0]));
    }

    TEST_F(LabelTest, AReloadedResourceShowsItsNewTextInsteadOfTheFreedOne)
    {
        HInstance hello = Spawn("/label_hello.goc", "/hello");
        ASSERT_TRUE(Frame());
        Draw();
        // No Frame runs between the reload and the Draw, so drawing must already find the new
        // text. No set_text was sent either: the label has no copy of its own and depends on what
        // the resource holds now.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/hello.labelc", "hello2.labelc"));
        Draw();
        ASSERT_EQ(1u, Texts().m_TextEntries.Size());
        EXPECT_EQ("BA", TextOf(Texts().m_TextEntries[0]));
        // The copied fields keep what the label was created with.
        EXPECT_FLOAT_EQ(200.0f, Label(hello)->m_Size.getX());
    }

    TEST_F(LabelTest, ConstantsReachTheTextRendererAndSizeChangesTheBox)
    {
        HInstance sw = Spawn("/label_sw.goc", "/sw");
        ASSERT_TRUE(Frame());
        Draw();
        const uint32_t key = Label(sw)->m_BatchKey;
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "tint", PropertyValue(tnVMath::Vector4(1, 0, 0, 1))));
        // Setting one element still creates an entry for the whole vector, so "tint" and "glow.w"
        // together make two constants.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "glow.w", PropertyValue(0.5f)));
        // A name that is neither a property nor a known constant is refused and must not add an
        // entry; the count of 2 below would show it.
        EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, SetProperty(sw, "label", "sparkle", PropertyValue(0.5f)));
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "size.x", PropertyValue(300.0f)));
        Draw();
        const tnRender::TextEntry& entry = Texts().m_TextEntries[0];
        ASSERT_EQ(2u, entry.m_NumRenderConstants);
        // The constants arrive in the order in which they were set.
        EXPECT_EQ(tnHashString64("tint"), entry.m_RenderConstants[0].m_NameHash);
        EXPECT_EQ(tnHashString64("glow"), entry.m_RenderConstants[1].m_NameHash);
        EXPECT_FLOAT_EQ(0.5f, entry.m_RenderConstants[1].m_Value.getW());
        // Labels with different constants can't share a batch, so setting them has to change the
        // key.
        EXPECT_NE(key, Label(sw)->m_BatchKey);
        EXPECT_FLOAT_EQ(300.0f, entry.m_Width);

        // Colours change what is drawn, not the batch key.
        const uint32_t with_constants = Label(sw)->m_BatchKey;
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "color", PropertyValue(tnVMath::Vector4(0, 1, 0, 1))));
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "shadow.x", PropertyValue(1.0f)));
        Draw();
        EXPECT_EQ(with_constants, Label(sw)->m_BatchKey);
        // Colour (0, 1, 0, 1) packed into 8 bits per channel: alpha and green are 255, red and
        // blue are 0.
        EXPECT_EQ(0xFF00FF00u, Texts().m_TextEntries[0].m_FaceColor);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(sw, "label", "color.y", &value));
        EXPECT_DOUBLE_EQ(1.0, value.m_Number);
    }

    TEST_F(LabelTest, MetricsUseTheResourcesFontAfterAFontOverride)
    {
        HInstance sw = Spawn("/label_sw.goc", "/sw");
        ASSERT_TRUE(Frame());
        // Get takes a reference that belongs to the test. It keeps the font loaded while the
        // property looks it up by hash, and it is the one reference left at the end.
        tnRender::FontMap* big = Get<tnRender::FontMap>("/sans_big.fontc");
        LabelComponent* label = Label(sw);
        tnRender::TextMetrics before, after, own;
        CompLabelGetTextMetrics(label, &before);
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(sw, "label", "font", PropertyValue(tnHashString64("/sans_big.fontc"))));
        EXPECT_EQ(big, GetFontMap(label));
        CompLabelGetTextMetrics(label, &after);
        // Measures the same text directly in the override font. Its larger width proves that the
        // two fonts differ, so equal widths before and after the override are no coincidence.
        tnRender::GetTextMetrics(big, "AB", 100.0f, true, 1.0f, 0.0f, &own);
        EXPECT_FLOAT_EQ(before.m_Width, after.m_Width);
        EXPECT_GT(own.m_Width, after.m_Width);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(sw, "label", "font", &value));
        EXPECT_EQ(tnHashString64("/sans_big.fontc"), value.m_Hash);
        // Deleting the collections destroys the label, which has to give back its reference to the
        // override font. The list is cleared afterwards so that nothing later deletes the same
        // collections again.
        for (HCollection collection : m_Collections)
            DeleteCollection(collection);
        m_Collections.clear();
        EXPECT_EQ(1u, RefCount("/sans_big.fontc"));
        Release(big);
    }

    TEST_F(LabelTest, AnAddAlphaLabelIsAnUnknownBlendMode)
    {
        ASSERT_NE(nullptr, Spawn("/label_add_alpha.goc", "/label"));
        ASSERT_TRUE(Frame());
        // Capturing starts after the spawn and the Frame, so the one counted line comes from the
        // Draw. The label is still submitted despite the error.
        tnTest::LogCapture log;
        Draw();
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Label: Unknown blend mode: 2\n")) << log.All();
        ASSERT_EQ(1u, Texts().m_TextEntries.Size());
    }

    TEST_F(LabelTest, DisabledLabelsAreNotDrawnAndAFullPoolRefusesTheNext)
    {
        // Lowered before anything is spawned, so the first label takes the only place. When the
        // second can't be created, the whole spawn fails and returns null.
        m_LabelContext.m_MaxLabelCount = 1;
        HInstance sw = Spawn("/label_sw.goc", "/sw");
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, Spawn("/label_sw.goc", "/second"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Label could not be created since the label buffer is full (1).")) << log.All();
        ASSERT_TRUE(Frame());
        PostId(sw, "label", "disable");
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(0u, Texts().m_TextEntries.Size());
        // The label draws again without a new spawn: disabling only kept it out of the draw.
        PostId(sw, "label", "enable");
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(1u, Texts().m_TextEntries.Size());
    }
}
