// The graphics interface without the OpenGL adapter: the selection rule over
// fake adapters, the forwarders, and the functions beside them (shader
// choice, attachments, texture formats).
#include <gtest/gtest.h>

#include <string.h>

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

using namespace tnGraphics;

namespace
{
    // What the fake adapters saw.
    struct Calls
    {
        // Indexed by the adapter number N, as is m_Fills, so both need one slot for each
        // registered fake.
        uint32_t m_SupportTests[6];
        uint32_t m_Fills[6];
        uint32_t m_Initializes;
        uint64_t m_TextureFormats; // bits the installed adapter reports supported
        HContext m_DrawContext;
        PrimitiveType m_DrawPrimitive;
        uint32_t m_DrawFirst;
        uint32_t m_DrawCount;
        uint32_t m_Stride;
        HProgram m_Program;
        BufferType m_RenderTargetBufferType;
    };
    // Nothing resets this between tests. The counters add up over the whole process, while the
    // other fields hold the values of the latest call.
    Calls g_Calls;

    // An arbitrary handle value that is only returned and compared, never followed as a pointer.
    HTexture const FAKE_TEXTURE = (HTexture)0x1234;

    bool FakeInitialize() { ++g_Calls.m_Initializes; return true; }
    // Fixes the language that the shader choice test has to match, whatever context is passed.
    ShaderLanguage FakeLanguage(HContext) { return SHADER_LANGUAGE_GLSL; }
    // The enum value is the bit number: a mask of 63 has bits 0 to 5 set, so formats 0 to 5 count
    // as supported and format 6 does not.
    bool FakeIsTextureFormatSupported(HContext, TextureFormat format) { return (g_Calls.m_TextureFormats >> format) & 1; }
    void FakeDraw(HContext context, PrimitiveType primitive, uint32_t first, uint32_t count)
    {
        g_Calls.m_DrawContext = context;
        g_Calls.m_DrawPrimitive = primitive;
        g_Calls.m_DrawFirst = first;
        g_Calls.m_DrawCount = count;
    }
    HVertexDeclaration FakeNewDeclarationStride(HContext, const VertexElement*, uint32_t, uint32_t stride)
    {
        g_Calls.m_Stride = stride;
        return (HVertexDeclaration)0x10;
    }
    void FakeEnableDeclarationProgram(HContext, HVertexDeclaration, HVertexBuffer, HProgram program) { g_Calls.m_Program = program; }
    // Records the buffer type it was asked for, which lets the attachment test see the value the
    // index was converted to.
    HTexture FakeRenderTargetTexture(HRenderTarget, BufferType type)
    {
        g_Calls.m_RenderTargetBufferType = type;
        return FAKE_TEXTURE;
    }
    // Both the null output and the unusual -2 differ from what the caller starts with, so a
    // forwarder that drops either one is noticed.
    int32_t FakeTextureHandle(HTexture, void** out) { *out = 0; return -2; }

    // The adapter callbacks are plain function pointers without a user argument. Putting N in the
    // type gives each fake its own functions, which know the counter to raise, and its own record.
    template <int N, bool SUPPORTED>
    struct FakeAdapter
    {
        static bool IsSupported()
        {
            ++g_Calls.m_SupportTests[N];
            return SUPPORTED;
        }
        static GraphicsAdapterFunctionTable Fill(GraphicsAdapterFunctionTable table)
        {
            ++g_Calls.m_Fills[N];
            // Views the table as an array of pointers, which works as long as it holds nothing but
            // function pointers. A stale entry from another adapter would show up as a non-null
            // slot.
            for (uint32_t i = 0; i < sizeof(table) / sizeof(void*); ++i)
                EXPECT_EQ(nullptr, ((void**)&table)[i]) << "the table is handed over zeroed";
            // Only the entries set here can be called. The rest stay null, so a test that uses
            // another forwarder needs a fake for it first.
            table.m_Initialize = FakeInitialize;
            table.m_GetShaderProgramLanguage = FakeLanguage;
            table.m_IsTextureFormatSupported = FakeIsTextureFormatSupported;
            table.m_Draw = FakeDraw;
            table.m_NewVertexDeclarationStride = FakeNewDeclarationStride;
            table.m_EnableVertexDeclarationProgram = FakeEnableDeclarationProgram;
            table.m_GetRenderTargetTexture = FakeRenderTargetTexture;
            table.m_GetTextureHandle = FakeTextureHandle;
            return table;
        }
        // Registration receives the address of this record; static storage keeps that address
        // valid for the whole run.
        static GraphicsAdapter s_Record;
    };
    template <int N, bool SUPPORTED> GraphicsAdapter FakeAdapter<N, SUPPORTED>::s_Record;

    template <int N, bool SUPPORTED>
    void Register(int8_t priority)
    {
        // The record and both callbacks must come from the same instantiation, or the counts would
        // land on another adapter's slot.
        RegisterGraphicsAdapter(&FakeAdapter<N, SUPPORTED>::s_Record, FakeAdapter<N, SUPPORTED>::IsSupported, FakeAdapter<N, SUPPORTED>::Fill, priority);
    }

    // Registered in this order, so the list runs from adapter 5 (the head) down to adapter 0.
    struct Registrations
    {
        // Runs during static initialization, before any test can select an adapter. The order of
        // the calls matters as much as the priorities, because it decides which adapters the
        // selection tests.
        Registrations()
        {
            Register<0, false>(0); // the lowest number, but unsupported
            Register<1, true>(2);  // equal to the choice when reached: skipped untested
            Register<2, true>(2);  // the one chosen
            Register<3, true>(3);
            Register<4, true>(9);  // higher than the choice: skipped untested
            Register<5, true>(4);  // the head: taken untested
        }
    } g_Registrations;
}

TEST(GraphicsInterface, SelectionAndSecondInitialize)
{
    ASSERT_TRUE(Initialize());
    // The walk starts with adapter 5 at priority 4. Adapter 4 is at 9 and is passed over; 3 and
    // then 2 are lower, tested and taken. Adapter 1 only equals the choice, and 0 is lower but
    // fails its test. That leaves tests for 0, 2 and 3 alone.
    const uint32_t support_tests[6] = { 1, 0, 1, 1, 0, 0 };
    // Adapters 5 and 3 were each the choice for a while, yet neither is filled: the table is
    // filled once, for the final choice.
    const uint32_t fills[6] = { 0, 0, 1, 0, 0, 0 };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(support_tests[i], g_Calls.m_SupportTests[i]);
        EXPECT_EQ(fills[i], g_Calls.m_Fills[i]);
    }
    EXPECT_EQ(1u, g_Calls.m_Initializes);

    // Later calls only run the installed adapter's Initialize again.
    ASSERT_TRUE(Initialize());
    EXPECT_TRUE(SelectGraphicsAdapter());
    // Two Initialize calls give 2, so the SelectGraphicsAdapter call between them and this check
    // did not run the adapter's Initialize.
    EXPECT_EQ(2u, g_Calls.m_Initializes);
    EXPECT_EQ(1u, g_Calls.m_Fills[2]);
    // Adapter 3 was tested during the first walk; a second walk would raise this to 2.
    EXPECT_EQ(1u, g_Calls.m_SupportTests[3]);
}

TEST(GraphicsInterface, ForwardersPassArgumentsAndResultsThrough)
{
    // Each test that needs the table selects the adapter itself, so it also works when run alone.
    // Selecting is enough for the forwarders; Initialize isn't needed.
    ASSERT_TRUE(SelectGraphicsAdapter());
    HContext context = (HContext)0x99;
    // First and count are different numbers, so swapped arguments would be caught.
    Draw(context, PRIMITIVE_TRIANGLE_STRIP, 7, 11);
    EXPECT_EQ(context, g_Calls.m_DrawContext);
    EXPECT_EQ(PRIMITIVE_TRIANGLE_STRIP, g_Calls.m_DrawPrimitive);
    EXPECT_EQ(7u, g_Calls.m_DrawFirst);
    EXPECT_EQ(11u, g_Calls.m_DrawCount);

    // The overload with a stride has its own table entry; the recorded 36 shows that this entry
    // was reached.
    EXPECT_EQ((HVertexDeclaration)0x10, NewVertexDeclaration(context, 0, 0, 36));
    EXPECT_EQ(36u, g_Calls.m_Stride);
    // Buffer 3 and program 42 differ, so passing the buffer in place of the program would fail the
    // check.
    EnableVertexDeclaration(context, (HVertexDeclaration)0x10, 3, 42);
    EXPECT_EQ(42u, g_Calls.m_Program);

    // Starts non-null, so the null checked below must have been written by the fake.
    void* handle = (void*)1;
    EXPECT_EQ(-2, GetTextureHandle(0, &handle));
    EXPECT_EQ(nullptr, handle);
}

TEST(GraphicsInterface, AttachmentsMapToBufferTypes)
{
    ASSERT_TRUE(SelectGraphicsAdapter());
    // The position in this array is the attachment index. If MAX_ATTACHMENT_COUNT grows, the added
    // entries are zero until they are listed here.
    const BufferType expected[MAX_ATTACHMENT_COUNT] = { BUFFER_TYPE_COLOR_BIT, BUFFER_TYPE_DEPTH_BIT, BUFFER_TYPE_STENCIL_BIT };
    for (uint32_t i = 0; i < MAX_ATTACHMENT_COUNT; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], GetAttachmentBufferType(i));
        // The same call leaves the converted type in g_Calls, which the next line checks; the
        // returned handle alone would not show the conversion.
        EXPECT_EQ(FAKE_TEXTURE, GetRenderTargetAttachment((HRenderTarget)0x20, i));
        EXPECT_EQ(expected[i], g_Calls.m_RenderTargetBufferType);
    }
}

TEST(GraphicsInterfaceDeathTest, AttachmentPastTheLast)
{
    // Valid indices end at MAX_ATTACHMENT_COUNT - 1, so this is the first bad one. The pattern is
    // matched against the assertion's output, which ties the test to the parameter's name as well.
    EXPECT_DEATH(GetAttachmentBufferType(MAX_ATTACHMENT_COUNT), "attachment < MAX_ATTACHMENT_COUNT");
}

TEST(GraphicsInterface, ShaderProgramOfTheContextLanguage)
{
    ASSERT_TRUE(SelectGraphicsAdapter());
    tnGraphicsTDF::Shader shaders[3];
    memset(shaders, 0, sizeof(shaders));
    struct Case
    {
        const char* m_Name;
        // Only the first m_Count entries are used; the others are zero fillers.
        int32_t     m_Languages[3];
        uint32_t    m_Count;
        int32_t     m_Expected; // index, -1 for none
    };
    const Case cases[] = {
        { "SPIR-V first, GLSL second", { 5, 2 }, 2, 1 },
        { "two of the language", { 2, 2 }, 2, 0 },
        { "no entries", { 0 }, 0, -1 },
        { "none of the language", { 3, 4, 5 }, 3, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Entries beyond m_Count keep the languages of earlier cases. Only the array count hides
        // them from the lookup.
        for (uint32_t i = 0; i < c.m_Count; ++i)
            shaders[i].m_Language = (tnGraphicsTDF::ShaderShaderLanguage)c.m_Languages[i];
        tnGraphicsTDF::ShaderDesc desc;
        memset(&desc, 0, sizeof(desc));
        // With no shaders the data pointer is null, so the lookup has to respect the count before
        // it reads an entry.
        desc.m_Shaders.m_Data = c.m_Count ? shaders : 0;
        desc.m_Shaders.m_ArrayCount = c.m_Count;
        const tnGraphicsTDF::Shader* chosen = GetShaderProgram((HContext)0x99, &desc);
        // Compares addresses: the result must point into the caller's array, not to a copy. For
        // languages 2 and 2 the expected index is 0, so the first match wins.
        EXPECT_EQ(c.m_Expected < 0 ? nullptr : &shaders[c.m_Expected], chosen);
    }
}

TEST(GraphicsFormats, Classes)
{
    struct Case
    {
        TextureFormat m_Format;
        char          m_Class; // 'R', 'G' (RG), '3' (RGB), '4' (RGBA) or 0
        bool          m_Compressed;
        uint32_t      m_Bits;
    };
    // The name of a format doesn't settle its class. The 2-bit PVRTC, single and two-channel ETC2
    // and float formats are expected in none of the four classes and not as compressed, yet they
    // still have a bit size.
    const Case cases[] = {
        { TEXTURE_FORMAT_LUMINANCE, 'R', false, 8 },
        { TEXTURE_FORMAT_LUMINANCE_ALPHA, 'G', false, 16 },
        { TEXTURE_FORMAT_RGB, '3', false, 24 },
        { TEXTURE_FORMAT_RGBA, '4', false, 32 },
        { TEXTURE_FORMAT_RGB_16BPP, '3', false, 16 },
        { TEXTURE_FORMAT_RGBA_16BPP, '4', false, 16 },
        { TEXTURE_FORMAT_DEPTH, 0, false, 24 },
        { TEXTURE_FORMAT_STENCIL, 0, false, 8 },
        { TEXTURE_FORMAT_RGB_PVRTC_2BPPV1, 0, false, 2 },
        { TEXTURE_FORMAT_RGB_PVRTC_4BPPV1, '3', true, 4 },
        { TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1, 0, false, 2 },
        { TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1, '4', true, 4 },
        { TEXTURE_FORMAT_RGB_ETC1, '3', true, 4 },
        { TEXTURE_FORMAT_R_ETC2, 0, false, 4 },
        { TEXTURE_FORMAT_RG_ETC2, 0, false, 8 },
        { TEXTURE_FORMAT_RGBA_ETC2, '4', true, 8 },
        { TEXTURE_FORMAT_RGBA_ASTC_4x4, '4', true, 8 },
        { TEXTURE_FORMAT_RGB_BC1, '3', true, 4 },
        { TEXTURE_FORMAT_RGBA_BC3, '4', true, 8 },
        { TEXTURE_FORMAT_R_BC4, 'R', true, 4 },
        { TEXTURE_FORMAT_RG_BC5, 'G', true, 8 },
        { TEXTURE_FORMAT_RGBA_BC7, '4', true, 8 },
        { TEXTURE_FORMAT_RGB16F, 0, false, 48 },
        { TEXTURE_FORMAT_RGB32F, 0, false, 96 },
        { TEXTURE_FORMAT_RGBA16F, 0, false, 64 },
        { TEXTURE_FORMAT_RGBA32F, 0, false, 128 },
        { TEXTURE_FORMAT_R16F, 0, false, 16 },
        { TEXTURE_FORMAT_RG16F, 0, false, 32 },
        { TEXTURE_FORMAT_R32F, 0, false, 32 },
        { TEXTURE_FORMAT_RG32F, 0, false, 64 },
    };
    // A format added to the enum without a row here stops the build.
    static_assert(sizeof(cases) / sizeof(cases[0]) == TEXTURE_FORMAT_COUNT, "every format");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Format);
        // Each row holds one class letter, so at most one of the four predicates may be true for a
        // format; with 0 all four must be false.
        EXPECT_EQ(c.m_Class == 'R', IsFormatR(c.m_Format));
        EXPECT_EQ(c.m_Class == 'G', IsFormatRG(c.m_Format));
        EXPECT_EQ(c.m_Class == '3', IsFormatRGB(c.m_Format));
        EXPECT_EQ(c.m_Class == '4', IsFormatRGBA(c.m_Format));
        EXPECT_EQ(c.m_Compressed, IsTextureFormatCompressed(c.m_Format));
        EXPECT_EQ(c.m_Bits, GetTextureFormatBitsPerPixel(c.m_Format));
    }
    // A value past the last format returns the format count itself, 30 with the rows above, rather
    // than 0.
    EXPECT_EQ((uint32_t)TEXTURE_FORMAT_COUNT, GetTextureFormatBitsPerPixel((TextureFormat)TEXTURE_FORMAT_COUNT));
}

TEST(GraphicsFormats, SupportedCompressionFormat)
{
    ASSERT_TRUE(SelectGraphicsAdapter());
    // Both masks are written in enum values: 63 covers formats 0 to 5 and 0xF00 covers 8 to 11.
    // Renumbering TextureFormat means changing them and the shifts in the cases.
    const uint64_t uncompressed = 63;
    const uint64_t pvrtc = 0xF00;
    struct Case
    {
        const char*   m_Name;
        uint64_t      m_Supported;
        TextureFormat m_Format;
        uint32_t      m_Width;
        uint32_t      m_Height;
        TextureFormat m_Expected;
    };
    // The first two rows differ only in size: 256 by 128 keeps RGBA, while 128 by 128 gets PVRTC.
    // With every bit set, the BC format of the class is expected first. An unsupported compressed
    // input falls back to the plain format of its class, and a format without a class comes back
    // unchanged.
    const Case cases[] = {
        { "RGBA, only PVRTC, not square", uncompressed | pvrtc, TEXTURE_FORMAT_RGBA, 256, 128, TEXTURE_FORMAT_RGBA },
        { "RGBA, only PVRTC, square", uncompressed | pvrtc, TEXTURE_FORMAT_RGBA, 128, 128, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1 },
        { "RGBA, BC7 first", ~0ull, TEXTURE_FORMAT_RGBA, 64, 64, TEXTURE_FORMAT_RGBA_BC7 },
        { "RGBA, ASTC before ETC2", uncompressed | (1ull << 16) | (1ull << 15), TEXTURE_FORMAT_RGBA_16BPP, 8, 4, TEXTURE_FORMAT_RGBA_ASTC_4x4 },
        { "RGBA, unsupported own format", uncompressed, TEXTURE_FORMAT_RGBA_BC3, 8, 8, TEXTURE_FORMAT_RGBA },
        { "RGB, BC1 first", ~0ull, TEXTURE_FORMAT_RGB, 8, 8, TEXTURE_FORMAT_RGB_BC1 },
        { "RGB, ETC1", uncompressed | (1ull << 12), TEXTURE_FORMAT_RGB, 8, 4, TEXTURE_FORMAT_RGB_ETC1 },
        { "RGB, own format", uncompressed, TEXTURE_FORMAT_RGB_16BPP, 8, 4, TEXTURE_FORMAT_RGB_16BPP },
        { "R, BC4 first", ~0ull, TEXTURE_FORMAT_LUMINANCE, 4, 4, TEXTURE_FORMAT_R_BC4 },
        { "R, R11 EAC", uncompressed | (1ull << 13), TEXTURE_FORMAT_LUMINANCE, 4, 4, TEXTURE_FORMAT_R_ETC2 },
        { "R, neither BC4 nor R11 EAC", uncompressed, TEXTURE_FORMAT_R_BC4, 4, 4, TEXTURE_FORMAT_LUMINANCE },
        { "RG, RG11 EAC", uncompressed | (1ull << 14), TEXTURE_FORMAT_LUMINANCE_ALPHA, 4, 4, TEXTURE_FORMAT_RG_ETC2 },
        { "RG, neither", uncompressed, TEXTURE_FORMAT_RG_BC5, 4, 4, TEXTURE_FORMAT_LUMINANCE_ALPHA },
        { "no class", ~0ull, TEXTURE_FORMAT_RGBA32F, 4, 4, TEXTURE_FORMAT_RGBA32F },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // Must be set before the call, since the fake reads this mask each time it is asked about
        // a format.
        g_Calls.m_TextureFormats = c.m_Supported;
        EXPECT_EQ(c.m_Expected, GetSupportedCompressionFormat((HContext)0x99, c.m_Format, c.m_Width, c.m_Height));
    }
}
