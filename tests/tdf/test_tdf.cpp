/*
 * Checks the TDF library through its public calls: descriptor lookups, loading wire bytes into a
 * single memory block, and saving structures back to bytes. A global test environment builds the
 * descriptor registry before the first test, and the test that registers more descriptors builds
 * it again. Load tests feed hand-written bytes or fixture files to LoadMessage, inspect the
 * structure it returns and release the block with FreeLoadedMessage. Round trips save the loaded
 * message again and compare the bytes. Where the generated schemas lack a needed shape, a test
 * fills in its own descriptor tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "common/file_bytes.h"
#include "common/temp_folder.h"
#include "tdf/tdf.h"
#include "tdf/test_tdf_tdf.h"
#include "tdf/vmath_tdf.h"
#include "resource/resource_tdf.h"
#include "tlib/core/hash.h"
#include "common/log_capture.h"
#include "tlib/diag/log.h"

namespace
{
    // A missing or empty file is a non-fatal failure here and gives an empty vector, so a caller
    // that can't go on without the data has to check for that itself.
    std::vector<uint8_t> ReadFixture(const char* name)
    {
        std::string path = std::string(TN_TDF_FIXTURES) + "/" + name;
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        EXPECT_FALSE(bytes.empty()) << path;
        return bytes;
    }

    // Copies the saved bytes into a std::vector so that tests can compare them with ==. A failed
    // save is reported but doesn't stop the calling test.
    std::vector<uint8_t> Save(const void* message, const tnTDF::MessageDesc* desc)
    {
        tnArray<uint8_t> array;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(message, desc, array));
        return std::vector<uint8_t>(array.Begin(), array.End());
    }

    // Every pointer of a loaded message lies inside its block.
    bool Inside(const void* p, const void* block, uint32_t size)
    {
        // The end of the block counts as inside, since an empty array may start there and tests
        // also pass the address just past the last element.
        return (const uint8_t*)p >= (const uint8_t*)block && (const uint8_t*)p <= (const uint8_t*)block + size;
    }

    // The environment's SetUp runs after static initialisation, so descriptors registered by
    // static objects are already known when the registry is built.
    struct Registered : testing::Environment
    {
        void SetUp() override { tnTDF::BuildDescriptorRegistry(); }
    };
    // The variable exists to make the call run during static initialisation. GoogleTest takes
    // ownership of the environment and deletes it.
    testing::Environment* const g_Registered = testing::AddGlobalTestEnvironment(new Registered);
}

TEST(TDFRegistry, FindsGeneratedDescriptors)
{
    tnTDF::MessageDesc* reload = tnTDF::FindDescriptorByName("reload");
    ASSERT_NE(nullptr, reload);
    EXPECT_EQ(tnResourceTDF::Reload::m_TDFDescriptor, reload);
    // The literal pins the hash value. Comparing just with tnHashString64 would still pass if that
    // function changed, although stored hashes would no longer match.
    EXPECT_EQ(0x5a5a92a6e0c3665cull, reload->m_NameHash);
    EXPECT_EQ(tnHashString64("reload"), reload->m_NameHash);
    EXPECT_EQ(reload, tnTDF::FindDescriptorByHash(0x5a5a92a6e0c3665cull));
    EXPECT_EQ(nullptr, tnTDF::FindDescriptorByName("no_such_message"));
    // Keys that differ from a registered one only in their high bits.
    for (int bit = 12; bit < 64; bit += 13)
        EXPECT_EQ(nullptr, tnTDF::FindDescriptorByHash(0x5a5a92a6e0c3665cull ^ (1ull << bit))) << bit;

    // point3 and vector3 have the same four fields and 16 bytes as vector4. The message without
    // fields has size 1, as an empty C++ structure does.
    struct Case { const char* name; uint32_t size; uint8_t fields; };
    const Case cases[] = {
        { "point3", 16, 4 }, { "vector3", 16, 4 }, { "vector4", 16, 4 }, { "quat", 16, 4 }, { "matrix4", 64, 16 },
        { "empty", 1, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnTDF::MessageDesc* desc = tnTDF::FindDescriptorByName(c.name);
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(1, desc->m_Version);
        EXPECT_EQ(c.size, desc->m_Size);
        EXPECT_EQ(c.fields, desc->m_FieldCount);
        EXPECT_EQ(tnHashString64(c.name), desc->m_NameHash);
    }
    // A message without fields has a null field table, so code must go by m_FieldCount and not
    // look at the pointer's target.
    EXPECT_EQ(nullptr, tnTDF::FindDescriptorByName("empty")->m_Fields);

    // matrix4: field mAB is number 4A+B+1 at offset 4(4A+B), default 1 on the diagonal.
    tnTDF::MessageDesc* m4 = tnTDF::FindDescriptorByName("matrix4");
    for (uint32_t i = 0; i < 16; ++i)
    {
        const tnTDF::FieldDesc& f = m4->m_Fields[i];
        EXPECT_EQ(i + 1, f.m_Number);
        EXPECT_EQ(4 * i, f.m_Offset);
        EXPECT_EQ(tnTDF::TYPE_FLOAT, f.m_Type);
        // With i = 4A + B, the diagonal A = B is i = 5A, that is 0, 5, 10 and 15. The default
        // value is stored as a raw float behind an untyped pointer.
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, *(const float*)f.m_DefaultValue);
    }
}

TEST(TDFRegistry, NewestOfEqualNamesWinsAndGrowth)
{
    // The registry hands back the very descriptors it was given, and it outlives this test, so
    // everything registered here is static.
    static tnTDF::MessageDesc first = { 1, "dup_name", 0, 1, 0, 0, 0 };
    static tnTDF::MessageDesc second = { 1, "dup_name", 0, 1, 0, 0, 0 };
    // Static locals are initialised in the order they are written, so second is registered after
    // first and has to win the lookup.
    static tnTDF::Registration r1(&first);
    static tnTDF::Registration r2(&second);

    // More than 128 descriptors: the registry grows in steps.
    static tnTDF::MessageDesc many[300];
    // Each descriptor keeps a pointer into this table, so the names must live as long as the
    // descriptors. The longest, "many_299", needs 9 of the 16 bytes.
    static char names[300][16];
    for (int i = 0; i < 300; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "many_%d", i);
        many[i] = { 1, names[i], 0, 1, 0, 0, 0 };
        tnTDF::RegisterMessageDescriptor(0, &many[i]);
    }
    // The registry was built before these descriptors were registered, so it is built again. The
    // lookup of "reload" at the end shows that earlier entries survive this.
    tnTDF::BuildDescriptorRegistry();
    EXPECT_EQ(&second, tnTDF::FindDescriptorByName("dup_name"));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(&many[i], tnTDF::FindDescriptorByName(names[i]));
    EXPECT_NE(nullptr, tnTDF::FindDescriptorByName("reload"));
}

TEST(TDFRegistry, EnumsAndFields)
{
    const tnTDF::EnumDesc* e = &tnTestTDF::TestEnum_DESCRIPTOR;
    EXPECT_EQ(-2, tnTDF::GetEnumValue(e, "ENUM_NEG"));
    // Names are case-sensitive, and INT32_MIN means not found. Since -2 is a real value here, a
    // caller can't treat every negative result as a failed lookup.
    EXPECT_EQ(INT32_MIN, tnTDF::GetEnumValue(e, "enum_neg"));
    EXPECT_STREQ("ENUM_B", tnTDF::GetEnumName(e, 1));
    EXPECT_EQ(nullptr, tnTDF::GetEnumName(e, 99));

    // Starts at a wrong value so that an index left unwritten would show. Field numbers count from
    // 1 and indices from 0, so number 12 is found at index 11.
    uint32_t index = 99;
    const tnTDF::FieldDesc* f = tnTDF::FindFieldByNumber(tnTestTDF::AllTypes::m_TDFDescriptor, 12, &index);
    ASSERT_NE(nullptr, f);
    EXPECT_STREQ("req", f->m_Name);
    EXPECT_EQ(11u, index);
    EXPECT_EQ(tnTDF::LABEL_REQUIRED, f->m_Label);
    // The index output is optional and may be null.
    EXPECT_EQ(nullptr, tnTDF::FindFieldByNumber(tnTestTDF::AllTypes::m_TDFDescriptor, 99, 0));
}

TEST(TDFRegistryDeath, EnumArguments)
{
    // EXPECT_DEATH runs the call in a child process and matches the text it prints, so these
    // checks need the assertion to name the null argument.
    EXPECT_DEATH(tnTDF::GetEnumValue(0, "x"), "desc");
    EXPECT_DEATH(tnTDF::GetEnumValue(&tnTestTDF::TestEnum_DESCRIPTOR, 0), "name");
}

TEST(TDFLoad, EmptyQuatTakesDefaultsAndSavesTwentyBytes)
{
    tnVMathTDF::Quat* q = 0;
    // Gives the loader a valid address although the input length is 0.
    uint8_t none = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, tnVMathTDF::Quat::m_TDFDescriptor, (void**)&q, 0, &size));
    EXPECT_EQ(16u, size);
    EXPECT_EQ(0.0f, q->m_X);
    EXPECT_EQ(0.0f, q->m_Y);
    EXPECT_EQ(0.0f, q->m_Z);
    EXPECT_EQ(1.0f, q->m_W);
    // The message block starts on a 16-byte boundary.
    EXPECT_EQ(0u, (uintptr_t)q % 16);

    // Each tag is the field number times 8 plus wire type 5: 0x0d, 0x15, 0x1d and 0x25 for fields
    // 1 to 4. With 4 bytes of float behind each tag that makes 20 bytes, so fields equal to their
    // default are written too. The last value is 1.0f in little-endian order.
    const uint8_t expected[] = { 0x0d, 0, 0, 0, 0, 0x15, 0, 0, 0, 0, 0x1d, 0, 0, 0, 0, 0x25, 0, 0, 0x80, 0x3f };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), Save(q, tnVMathTDF::Quat::m_TDFDescriptor));
    tnTDF::FreeLoadedMessage(q);
}

TEST(TDFLoad, NegativeInt32IsTenByteVarint)
{
    tnTestTDF::WithRequired m;
    memset(&m, 0, sizeof(m));
    m.m_Name = "x";
    m.m_N = -1;
    std::vector<uint8_t> bytes = Save(&m, tnTestTDF::WithRequired::m_TDFDescriptor);
    // name: tag, length, 'x'; n: tag + 10 bytes
    ASSERT_EQ(3u + 1u + 10u, bytes.size());
    // 0x10 is field 2 with wire type 0. The value is sign-extended to 64 bits before it is
    // written; nine groups of 7 bits carry 63 of them, and the tenth byte holds the last one,
    // hence 0x01 at the end.
    EXPECT_EQ(0x10, bytes[3]);
    EXPECT_EQ(0x01, bytes.back());

    tnTestTDF::WithRequired* loaded = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &loaded));
    EXPECT_EQ(-1, loaded->m_N);
    EXPECT_STREQ("x", loaded->m_Name);
    tnTDF::FreeLoadedMessage(loaded);
}

TEST(TDFLoad, MalformedInput)
{
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    // Two-byte tags decode as low seven bits plus 128 times the second byte: 0xfb 0x07 is 123 +
    // 896 = 1019 = 127 * 8 + 3, field 127 with wire type 3. The neighbouring cases change just the
    // wire type. None of the inputs carries the required field 12, so a format error has to be
    // reported ahead of a missing field.
    const Case cases[] = {
        { "packed repeated scalar", { 0xea, 0x01, 0x02, 0x07, 0x08 } }, // ru32 (29) as length-delimited
        { "field number 0", { 0x00, 0x01 } },
        { "11-byte varint", { 0x28, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 } },
        { "varint cut at end", { 0x28, 0x80 } },
        { "length past the end", { 0x3a, 0x05, 'a', 'b' } },
        { "wire type 3", { 0xfb, 0x07 } },
        { "wire type 4", { 0xfc, 0x07 } },
        { "wire type 6", { 0xfe, 0x07 } },
        { "wire type 7", { 0xff, 0x07 } },
        { "float as varint", { 0x10, 0x01 } },
        { "unknown fixed32 cut", { 0xfd, 0x07, 0x01, 0x02 } },
        { "unknown fixed64 cut", { 0xf9, 0x07, 0x01 } },
        { "sub-message length past its end", { 0x42, 0x03, 0x08 } },
        { "bad tag inside sub-message", { 0x42, 0x02, 0x00, 0x01 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        void* m = (void*)1;
        // Preset to a nonzero value to show that a failed load writes 0.
        uint32_t size = 99;
        tnTDF::Result r = tnTDF::LoadMessage(c.bytes.data(), (uint32_t)c.bytes.size(),
                                             tnTestTDF::AllTypes::m_TDFDescriptor, &m, 0, &size);
        EXPECT_EQ(tnTDF::RESULT_WIRE_FORMAT_ERROR, r);
        EXPECT_EQ(0u, size);
    }
}

TEST(TDFLoad, UnknownFieldsAreSkippedAtEveryLevel)
{
    // req = 1, then unknown fields 100 of wire types 0, 1, 2 and 5, then m
    // with an unknown field inside it.
    const std::vector<uint8_t> bytes = {
        0x60, 0x01,
        0xa0, 0x06, 0x96, 0x01,
        0xa1, 0x06, 1, 2, 3, 4, 5, 6, 7, 8,
        0xa2, 0x06, 0x02, 'h', 'i',
        0xa5, 0x06, 1, 2, 3, 4,
        0x42, 0x05, 0xa0, 0x06, 0x05, 0x08, 0x63,
    };
    // The tag 0xa0 0x06 is 32 + 6 * 128 = 800, field 100 with wire type 0; 0xa1, 0xa2 and 0xa5
    // change the type to 1, 2 and 5.
    tnTestTDF::AllTypes* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &m));
    EXPECT_EQ(1, m->m_Req);
    // The sub-message comes after the unknown fields, and its value after an unknown field of its
    // own. Reading 99 here means each skip ended exactly where the next tag starts.
    EXPECT_EQ(99, m->m_M.m_Value);
    EXPECT_STREQ("sub", m->m_M.m_Name); // default of the present sub-message
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, MissingRequired)
{
    tnTest::LogCapture log;
    void* m = 0;
    uint8_t none = 0;
    // An empty input is well formed, so the sole reason to fail is the required field. The output
    // pointer stays null.
    EXPECT_EQ(tnTDF::RESULT_MISSING_REQUIRED, tnTDF::LoadMessage(&none, 0, tnTestTDF::AllTypes::m_TDFDescriptor, &m));
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(log.Contains("WARNING:TDF: Missing required field all_types.req"));
    EXPECT_EQ(1u, log.Size());

    // Absent optional sub-message with a required field: a warning, still OK.
    log.Clear();
    tnTestTDF::Holder* h = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, &h));
    EXPECT_TRUE(log.Contains("Invalid message type. Required field (name) in an optional message."));
    // The absent sub-message still gets its defaults: name has none and stays null, n becomes 3.
    // Code reading such a message must expect the null although the schema calls the field
    // required.
    EXPECT_EQ(nullptr, h->m_Inner.m_Name);
    EXPECT_EQ(3, h->m_Inner.m_N);
    tnTDF::FreeLoadedMessage(h);

    // Present sub-message missing it: the load fails.
    const uint8_t present[] = { 0x0a, 0x02, 0x10, 0x05 };
    // The input is inner = { n = 5 }: tag 0x0a, length 2, then field 2 as varint 5. Once the
    // sub-message is present, its required fields are enforced.
    h = 0;
    EXPECT_EQ(tnTDF::RESULT_MISSING_REQUIRED, tnTDF::LoadMessage(present, sizeof(present), &h));
    EXPECT_TRUE(log.Contains("Missing required field with_required.name"));
}

TEST(TDFLoad, DefaultsOfEveryType)
{
    tnTest::LogCapture log;
    uint8_t none = 0;
    tnTestTDF::WithDefaults* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, tnTestTDF::WithDefaults::m_TDFDescriptor, (void**)&m, 0, &size));
    EXPECT_EQ(2.5, m->m_D);
    EXPECT_EQ(-1.25f, m->m_F);
    // The integer defaults lie outside the range of a narrower or signed type: -9000000000 needs
    // more than 32 bits, 18000000000000000000 exceeds INT64_MAX and 4000000000 exceeds INT32_MAX.
    EXPECT_EQ(-9000000000ll, m->m_I64);
    EXPECT_EQ(18000000000000000000ull, m->m_U64);
    EXPECT_EQ(-3, m->m_I32);
    EXPECT_TRUE(m->m_B);
    EXPECT_STREQ("hello", m->m_S);
    // The default text is copied into the block, so the message doesn't depend on the descriptor's
    // own string.
    EXPECT_TRUE(Inside(m->m_S, m, size));
    EXPECT_EQ(7, m->m_M.m_Value);
    EXPECT_STREQ("sub", m->m_M.m_Name);
    EXPECT_EQ(0u, m->m_M.m_List.m_ArrayCount);
    EXPECT_EQ(4000000000u, m->m_U32);
    EXPECT_EQ(tnTestTDF::ENUM_NEG, m->m_E);
    // A string without a default is null when absent, not an empty text.
    EXPECT_EQ(nullptr, m->m_None);
    EXPECT_EQ(0u, m->m_Data.m_ArrayCount);
    // A default on a bytes field is ignored with a warning and the field stays empty. The count
    // below makes sure nothing else was logged.
    EXPECT_TRUE(log.Contains("Default values for 'bytes' is not supported"));
    EXPECT_EQ(1u, log.Size());
    // Block: the structure, then "hello" and "sub" with their terminators.
    EXPECT_EQ(sizeof(tnTestTDF::WithDefaults) + 6 + 4, size);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, EmptyMessage)
{
    uint8_t none = 0;
    tnTestTDF::Empty* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, tnTestTDF::Empty::m_TDFDescriptor, (void**)&m, 0, &size));
    // A structure without fields still takes one byte of memory, but it adds nothing to the wire,
    // so the saved size is 0.
    EXPECT_EQ(1u, size);
    uint32_t saved = 99;
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(m, tnTestTDF::Empty::m_TDFDescriptor, &saved));
    EXPECT_EQ(0u, saved);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, VersionMismatch)
{
    // Works on a copy, because other tests share the generated descriptor.
    tnTDF::MessageDesc bad = *tnVMathTDF::Quat::m_TDFDescriptor;
    bad.m_Version = 2;
    void* m = 0;
    uint8_t none = 0;
    EXPECT_EQ(tnTDF::RESULT_VERSION_MISMATCH, tnTDF::LoadMessage(&none, 0, &bad, &m));
}

TEST(TDFLoad, UnsupportedFieldTypeIsInternalError)
{
    // The bytes are a correct fixed32 field: 0x0d is field 1 with wire type 5 and four bytes
    // follow. The load therefore fails because of the descriptor's type and not because of the
    // input.
    static tnTDF::FieldDesc fields[] = { { "fixed", 1, tnTDF::TYPE_FIXED32, tnTDF::LABEL_OPTIONAL, 0, 0, 0 } };
    tnTDF::MessageDesc desc = { 1, "fixed_holder", 0, 4, fields, 1, 0 };
    const uint8_t bytes[] = { 0x0d, 1, 2, 3, 4 };
    void* m = 0;
    EXPECT_EQ(tnTDF::RESULT_INTERNAL_ERROR, tnTDF::LoadMessage(bytes, sizeof(bytes), &desc, &m));
    // The saver skips it.
    uint32_t value = 5, size = 99;
    // A plain integer serves as the message, since the descriptor describes four bytes with one
    // field at offset 0. Saving passes over the unsupported type without an error, whereas loading
    // refuses it.
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(&value, &desc, &size));
    EXPECT_EQ(0u, size);
}

TEST(TDFLoad, FixtureRoundTripsToProtocBytes)
{
    std::vector<uint8_t> bytes = ReadFixture("all_types.bin");
    // Without the fixture the checks below would only repeat that the file is missing, so the test
    // ends here.
    ASSERT_FALSE(bytes.empty());
    tnTestTDF::AllTypes* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), tnTestTDF::AllTypes::m_TDFDescriptor, (void**)&m, 0, &size));

    EXPECT_EQ(3.5, m->m_D);
    EXPECT_EQ(-0.75f, m->m_F);
    EXPECT_EQ(-1234567890123ll, m->m_I64);
    EXPECT_EQ(UINT64_MAX, m->m_U64);
    EXPECT_EQ(-1, m->m_I32);
    EXPECT_TRUE(m->m_B);
    EXPECT_STREQ("text with \"quotes\" and \xc3\xa9", m->m_S);
    EXPECT_EQ(42, m->m_M.m_Value);
    ASSERT_EQ(3u, m->m_M.m_List.m_ArrayCount);
    EXPECT_EQ(300u, m->m_M.m_List[2]);
    ASSERT_EQ(4u, m->m_Data.m_ArrayCount);
    EXPECT_EQ(0xff, m->m_Data[3]);
    // Bytes data is aligned to 16 like the arrays, so it can be used in place for data that needs
    // such alignment.
    EXPECT_EQ(0u, (uintptr_t)m->m_Data.m_Data % 16);
    EXPECT_EQ(UINT32_MAX, m->m_U32);
    EXPECT_EQ(tnTestTDF::ENUM_B, m->m_E);
    EXPECT_EQ(12, m->m_Req);
    EXPECT_EQ(3.0f, m->m_V.m_Z);
    ASSERT_EQ(2u, m->m_Rd.m_ArrayCount);
    EXPECT_EQ(-2.5, m->m_Rd[1]);
    ASSERT_EQ(3u, m->m_Rf.m_ArrayCount);
    ASSERT_EQ(2u, m->m_Ri64.m_ArrayCount);
    EXPECT_EQ(INT64_MAX, m->m_Ri64[1]);
    ASSERT_EQ(3u, m->m_Ri32.m_ArrayCount);
    EXPECT_EQ(INT32_MIN, m->m_Ri32[0]);
    ASSERT_EQ(3u, m->m_Rb.m_ArrayCount);
    EXPECT_FALSE(m->m_Rb[1]);
    ASSERT_EQ(3u, m->m_Rs.m_ArrayCount);
    // An empty element of a repeated string is a valid empty text and keeps its place between its
    // neighbours.
    EXPECT_STREQ("", m->m_Rs[1]);
    EXPECT_STREQ("three", m->m_Rs[2]);
    // Each element of a repeated sub-message has its own array and count.
    ASSERT_EQ(3u, m->m_Rm.m_ArrayCount);
    EXPECT_EQ(2u, m->m_Rm[0].m_List.m_ArrayCount);
    EXPECT_EQ(0u, m->m_Rm[1].m_List.m_ArrayCount);
    ASSERT_EQ(1u, m->m_Rm[2].m_List.m_ArrayCount);
    EXPECT_EQ(30u, m->m_Rm[2].m_List[0]);
    EXPECT_STREQ("c", m->m_Rm[2].m_Name);
    ASSERT_EQ(3u, m->m_Re.m_ArrayCount);
    EXPECT_EQ(tnTestTDF::ENUM_B_ALIAS_TARGET, m->m_Re[2]);

    // Every pointer lies inside the block, arrays 16-aligned.
    const void* pointers[] = { m->m_S, m->m_M.m_Name, m->m_M.m_List.m_Data, m->m_Data.m_Data, m->m_Rs.m_Data,
                               m->m_Rs[0], m->m_Rs[2], m->m_Rm.m_Data, m->m_Rm[0].m_List.m_Data, m->m_Rm[2].m_Name };
    for (const void* p : pointers)
        EXPECT_TRUE(Inside(p, m, size));
    EXPECT_EQ(0u, (uintptr_t)m->m_Rm.m_Data % 16);

    // Byte equality needs the same field order as in the fixture and one tag per repeated element.
    // Saving also writes fields that were absent on loading, so a field added to the schema must
    // be added to the fixture as well.
    EXPECT_EQ(bytes, Save(m, tnTestTDF::AllTypes::m_TDFDescriptor));
    uint32_t saved_size = 0;
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(m, tnTestTDF::AllTypes::m_TDFDescriptor, &saved_size));
    EXPECT_EQ(bytes.size(), saved_size);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, NegativeEnumReadsTenBytesAndSavesFive)
{
    // protoc writes a negative enum sign-extended to 10 bytes; we write the
    // 32-bit value in 5, which protobuf readers take back the same.
    std::vector<uint8_t> bytes = ReadFixture("negative_enum.bin");
    tnTestTDF::AllTypes* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &m));
    EXPECT_EQ(tnTestTDF::ENUM_NEG, m->m_E);
    m->m_Re.m_ArrayCount = 0;
    tnTestTDF::AllTypes only_enum;
    memset(&only_enum, 0, sizeof(only_enum));
    only_enum.m_E = m->m_E;
    // Takes the enum field alone from the table: index 10 is field number 11. The structure size
    // stays that of the full message because the copied field keeps its offset in it.
    static tnTDF::FieldDesc fields[] = { tnTestTDF::AllTypes::m_TDFDescriptor->m_Fields[10] };
    tnTDF::MessageDesc desc = { 1, "enum_only", 0, sizeof(tnTestTDF::AllTypes), fields, 1, 0 };
    std::vector<uint8_t> saved = Save(&only_enum, &desc);
    // 0x58 is 11 * 8 with wire type 0. As 32 bits, -2 is 0xfffffffe: the low seven bits give 0x7e,
    // written as 0xfe with the continuation bit, then come three full groups and the top four bits
    // as 0x0f.
    const uint8_t expected[] = { 0x58, 0xfe, 0xff, 0xff, 0xff, 0x0f };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), saved);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, RepeatedStringTwiceAndBoolAsTwo)
{
    // s twice: the later text wins; b sent as varint 2 reads as 1.
    const uint8_t bytes[] = { 0x60, 0x01, 0x3a, 0x01, 'a', 0x3a, 0x02, 'b', 'c', 0x30, 0x02 };
    tnTestTDF::AllTypes* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), tnTestTDF::AllTypes::m_TDFDescriptor, (void**)&m, 0, &size));
    EXPECT_STREQ("bc", m->m_S);
    // Looks at the raw byte, since a test through bool could hide a stored 2.
    EXPECT_EQ(1, *(const uint8_t*)&m->m_B);
    // Both texts stay in the block: the structure, "a\0", "bc\0", and the sub-message's default name.
    EXPECT_EQ(sizeof(tnTestTDF::AllTypes) + 2 + 3 + 4, size);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, ManyRepeatedSubMessages)
{
    // The elements share one list and use i % 4 entries of it, so counts from zero to three
    // alternate. A loader that mixed up the counters of neighbouring elements would fail here.
    tnTestTDF::Sub items[5000];
    uint32_t lists[3] = { 1, 2, 3 };
    // The longest name, "n4999", takes 6 of the 8 bytes with its terminator.
    char names[5000][8];
    for (int i = 0; i < 5000; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "n%d", i);
        items[i].m_Value = i;
        items[i].m_Name = names[i];
        items[i].m_List.m_Data = lists;
        items[i].m_List.m_ArrayCount = (uint32_t)(i % 4);
    }
    tnTestTDF::BigList list;
    list.m_Items.m_Data = items;
    list.m_Items.m_ArrayCount = 5000;
    std::vector<uint8_t> bytes = Save(&list, tnTestTDF::BigList::m_TDFDescriptor);

    tnTestTDF::BigList* loaded = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &loaded));
    ASSERT_EQ(5000u, loaded->m_Items.m_ArrayCount);
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_EQ(i, loaded->m_Items[i].m_Value);
        ASSERT_STREQ(names[i], loaded->m_Items[i].m_Name);
        ASSERT_EQ((uint32_t)(i % 4), loaded->m_Items[i].m_List.m_ArrayCount);
    }
    // Saving the loaded copy must give the same bytes, which also covers the list values that the
    // loop doesn't look at.
    EXPECT_EQ(bytes, Save(loaded, tnTestTDF::BigList::m_TDFDescriptor));
    tnTDF::FreeLoadedMessage(loaded);
}

TEST(TDFSave, NullStringSavesEmptyAndCallbackFailure)
{
    tnTestTDF::WithRequired m;
    memset(&m, 0, sizeof(m));
    std::vector<uint8_t> bytes = Save(&m, tnTestTDF::WithRequired::m_TDFDescriptor);
    // A null string is written as present with length 0 (0x0a 0x00), and n as 0x10 0x00. Because
    // the required name is on the wire, the result loads again, with an empty text in place of the
    // null.
    const uint8_t expected[] = { 0x0a, 0x00, 0x10, 0x00 };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 4), bytes);
    tnTestTDF::WithRequired* loaded = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &loaded));
    EXPECT_STREQ("", loaded->m_Name);
    tnTDF::FreeLoadedMessage(loaded);

    // A callback that fails on its second call stops the save.
    struct Counter { int calls; } counter = { 0 };
    // The callback returns true on the first call and false on the second, as 2 < 2 is false. A
    // final count of exactly 2 shows that no further call follows the failure.
    tnTDF::Result r = tnTDF::SaveMessage(&m, tnTestTDF::WithRequired::m_TDFDescriptor, &counter,
        [](void* c, const void*, uint32_t) { return ++((Counter*)c)->calls < 2; });
    EXPECT_EQ(tnTDF::RESULT_IO_ERROR, r);
    EXPECT_EQ(2, counter.calls);

    uint32_t u = 0xffffffffu;
    static tnTDF::FieldDesc ufields[] = { { "u", 1, tnTDF::TYPE_UINT32, tnTDF::LABEL_OPTIONAL, 0, 0, 0 } };
    tnTDF::MessageDesc udesc = { 1, "u_holder", 0, 4, ufields, 1, 0 };
    uint32_t size = 0;
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(&u, &udesc, &size));
    // An unsigned value isn't sign-extended: 32 bits fit in five groups of seven, so the field
    // takes 1 + 5 bytes, compared with 1 + 10 for an int32 of -1.
    EXPECT_EQ(1u + 5u, size);
}

TEST(TDFSave, FileRoundTrip)
{
    tnTest::TempFolder folder("tn_tdf");
    const std::string dir = folder.Path();
    std::string path = dir + "/q.bin";
    tnVMathTDF::Vector4 v = { 1, 2, 3, 4 };
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToFile(&v, tnVMathTDF::Vector4::m_TDFDescriptor, path.c_str()));
    tnVMathTDF::Vector4* loaded = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessageFromFile(path.c_str(), tnVMathTDF::Vector4::m_TDFDescriptor, (void**)&loaded));
    EXPECT_EQ(4.0f, loaded->m_W);
    tnTDF::FreeLoadedMessage(loaded);
    // A file that can't be opened gives the same result code for reading and for writing.
    EXPECT_EQ(tnTDF::RESULT_IO_ERROR, tnTDF::LoadMessageFromFile((dir + "/missing").c_str(), tnVMathTDF::Vector4::m_TDFDescriptor, (void**)&loaded));
    EXPECT_EQ(tnTDF::RESULT_IO_ERROR, tnTDF::SaveMessageToFile(&v, tnVMathTDF::Vector4::m_TDFDescriptor, (dir + "/no/such/dir").c_str()));
}

TEST(TDFLoad, RelativePointersAndRebase)
{
    const uint8_t bytes[] = {
        0x0a, 0x03, 'o', 'n', 'e',      // resources[0]
        0x0a, 0x03, 't', 'w', 'o',      // resources[1]
    };
    tnResourceTDF::Reload* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), tnResourceTDF::Reload::m_TDFDescriptor,
                                                   (void**)&m, tnTDF::LOAD_OPTION_RELATIVE_POINTERS, &size));
    // Offsets, not pointers.
    uint64_t array_offset = (uint64_t)(uintptr_t)m->m_Resources.m_Data;
    // The structure holds just the repeated field, a pointer and a count in 16 bytes, and the
    // array follows at the next 16-byte boundary, which is 16.
    EXPECT_EQ(16u, array_offset);
    ASSERT_EQ(2u, m->m_Resources.m_ArrayCount);
    uint64_t first;
    // The array's elements are 8-byte slots holding offsets as well, counted from the start of the
    // message and not from the array.
    memcpy(&first, (uint8_t*)m + array_offset, 8);
    EXPECT_STREQ("one", (const char*)m + first);

    // Turns the offsets into pointers in place, the nested ones in the array included. Until then
    // the fields must not be used as pointers.
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(tnResourceTDF::Reload::m_TDFDescriptor, m));
    EXPECT_STREQ("one", m->m_Resources[0]);
    EXPECT_STREQ("two", m->m_Resources[1]);
    tnTDF::FreeLoadedMessage(m);

    // A null optional string (offset 0) stays null after rebasing.
    struct { const char* name; int32_t n; } relocatable = { 0, 5 };
    EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(tnTestTDF::WithRequired::m_TDFDescriptor, &relocatable));
    EXPECT_EQ(nullptr, relocatable.name);
}

TEST(TDFLoad, HostileCountsCannotOverflowTheBlock)
{
    // 5000 empty elements of a 1 MiB structure would need a 5 GB block.
    static tnTDF::MessageDesc huge = { 1, "huge", 0, 1 << 20, 0, 0, 0 };
    static tnTDF::FieldDesc fields[] = { { "items", 1, tnTDF::TYPE_MESSAGE, tnTDF::LABEL_REPEATED, &huge, 0, 0 } };
    tnTDF::MessageDesc holder = { 1, "huge_holder", 0, 16, fields, 1, 0 };
    std::vector<uint8_t> bytes;
    // Each element costs two bytes of input, tag and length 0. So 10000 bytes ask for 5000 *
    // 1048576 = 5242880000 bytes, more than the 4294967295 a 32-bit size can hold; a wrapped size
    // would give a block far too small for its elements.
    for (int i = 0; i < 5000; ++i)
    {
        bytes.push_back(0x0a);
        bytes.push_back(0x00);
    }
    tnTest::LogCapture log;
    void* m = 0;
    EXPECT_EQ(tnTDF::RESULT_WIRE_FORMAT_ERROR, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &holder, &m));
    // The load is refused as a whole, so there is no block to free.
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(log.Contains("Message 'huge_holder' is too large to load"));
}

TEST(TDFLoad, RelocatedCopyOfDefaultsRebasesInsideItself)
{
    // The absent sub-message's repeated list was never placed; its relative
    // form must not leak the block's address into a relocated copy.
    tnTest::LogCapture log;
    uint8_t none = 0;
    void* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, tnTestTDF::WithDefaults::m_TDFDescriptor, &m,
                                                   tnTDF::LOAD_OPTION_RELATIVE_POINTERS, &size));
    std::vector<uint8_t> storage(size + 16);
    // A vector's storage need not be 16-aligned, so the copy starts at the next boundary. Rounding
    // up moves it by at most 15 bytes, which the 16 extra bytes cover.
    uint8_t* copy = (uint8_t*)(((uintptr_t)storage.data() + 15) & ~(uintptr_t)15);
    memcpy(copy, m, size);
    // The original is freed before rebasing, so the copy has to work from its own contents alone.
    tnTDF::FreeLoadedMessage(m);

    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(tnTestTDF::WithDefaults::m_TDFDescriptor, copy));
    const tnTestTDF::WithDefaults* d = (const tnTestTDF::WithDefaults*)copy;
    EXPECT_STREQ("hello", d->m_S);
    EXPECT_STREQ("sub", d->m_M.m_Name);
    EXPECT_EQ(nullptr, d->m_None);
    EXPECT_EQ(0u, d->m_M.m_List.m_ArrayCount);
    // The list is empty, but its pointer must still land in the copy. An absolute address left in
    // the slot would give a wild pointer once the copy's base is added.
    EXPECT_TRUE(Inside(d->m_M.m_List.m_Data, copy, size));
    EXPECT_TRUE(Inside(d->m_S, copy, size));
}

TEST(TDFLoad, BytesTwiceKeepsTheLaterData)
{
    // req = 1, data = {1, 2}, data = {3, 4, 5}
    const uint8_t bytes[] = { 0x60, 0x01, 0x4a, 0x02, 1, 2, 0x4a, 0x03, 3, 4, 5 };
    tnTestTDF::AllTypes* m = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), tnTestTDF::AllTypes::m_TDFDescriptor, (void**)&m, 0, &size));
    // Later data replaces the earlier data, so the count is 3 and not 2 + 3 = 5.
    ASSERT_EQ(3u, m->m_Data.m_ArrayCount);
    EXPECT_EQ(3, m->m_Data[0]);
    EXPECT_EQ(5, m->m_Data[2]);
    // Checks the address just past the last byte, which places the complete data in the block.
    EXPECT_TRUE(Inside(m->m_Data.m_Data + 3, m, size));
    EXPECT_EQ(0u, (uintptr_t)m->m_Data.m_Data % 16);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFSave, RepeatedFloatIsOneTagPerElement)
{
    float values[3] = { 1.0f, -2.0f, 0.5f };
    tnTestTDF::AllTypes m;
    memset(&m, 0, sizeof(m));
    m.m_Rf.m_Data = values;
    m.m_Rf.m_ArrayCount = 3;
    std::vector<uint8_t> bytes = Save(&m, tnTestTDF::AllTypes::m_TDFDescriptor);

    // Field 22, wire type 5: tag 0xb5 0x01, then the 4 bytes, three times.
    std::vector<uint8_t> expected(3 * 6);
    for (int i = 0; i < 3; ++i)
    {
        expected[i * 6] = 0xb5;
        expected[i * 6 + 1] = 0x01;
        memcpy(&expected[i * 6 + 2], &values[i], 4);
    }
    // Saving writes the message's other fields as well, so the three elements are looked for as
    // one unbroken run within the output.
    EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()));
    EXPECT_EQ(3, std::count(bytes.begin(), bytes.end(), (uint8_t)0xb5));

    tnTestTDF::AllTypes* loaded = 0;
    // The required field was saved as 0 and so counts as present, which lets the bytes load again.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &loaded));
    ASSERT_EQ(3u, loaded->m_Rf.m_ArrayCount);
    EXPECT_EQ(-2.0f, loaded->m_Rf[1]);
    EXPECT_EQ(0.5f, loaded->m_Rf[2]);
    tnTDF::FreeLoadedMessage(loaded);
}

namespace
{
    // A hand-made message of 130 int32 fields numbered 1 to 130.
    struct WideMessage
    {
        // The descriptor and the field entries point into this object's own arrays, so an instance
        // must stay where it was built and must not be copied. The tests keep it in a static
        // local.
        tnTDF::FieldDesc   m_Fields[130];
        char               m_Names[130][8];
        tnTDF::MessageDesc m_Desc;

        WideMessage()
        {
            // Field i has number i + 1 and sits at offset 4 * i, so the message can be read as a
            // plain array of 130 integers. The name "f129" fits the 8 bytes.
            for (uint32_t i = 0; i < 130; ++i)
            {
                snprintf(m_Names[i], sizeof(m_Names[i]), "f%u", i);
                m_Fields[i] = { m_Names[i], i + 1, tnTDF::TYPE_INT32, tnTDF::LABEL_OPTIONAL, 0, 4 * i, 0 };
            }
            m_Desc = { 1, "wide", 0, 4 * 130, m_Fields, 130, 0 };
        }
    };
}

TEST(TDFLoad, SeenFlagsCoverTheFirst128Fields)
{
    static WideMessage wide;
    // Field 128 (index 127) is the last one the loader tracks.
    const uint8_t bytes[] = { 0x80, 0x08, 0x07, 0x08, 0x01 };
    // The tag 0x80 0x08 is 8 * 128 = 1024 = 128 * 8 with wire type 0. Field 1 follows it, so the
    // checks also show that the flag of the last tracked field doesn't disturb that of the first.
    int32_t* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), &wide.m_Desc, (void**)&m));
    EXPECT_EQ(1, m[0]);
    EXPECT_EQ(7, m[127]);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoadDeath, FieldIndexBeyondTheSeenFlags)
{
    static WideMessage wide;
    const uint8_t bytes[] = { 0x88, 0x08, 0x07 }; // field 129, index 128
    void* m = 0;
    // The tag 0x88 0x08 is 1032 = 129 * 8. A known field past the tracked range ends the process
    // through an assertion instead of giving a result code, so a schema must keep the fields it
    // receives below that index.
    EXPECT_DEATH(tnTDF::LoadMessage(bytes, sizeof(bytes), &wide.m_Desc, &m), "field_index < TDF_MAX_FIELDS");
}

TEST(TDFLoad, EscapedTextAndLowestInt64Defaults)
{
    uint8_t none = 0;
    tnTestTDF::TextDefaults* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(&none, 0, &m));
    // The literal is split before the 1 because a hex escape takes in as many hex digits as
    // follow, and \xa91 would not fit a char.
    EXPECT_STREQ("say \"hi\" \\ \xc3\xa9" "1?\t", m->m_Quoted);
    // The lowest value can't be read as a positive number and then negated, as 9223372036854775808
    // is one more than INT64_MAX.
    EXPECT_EQ(INT64_MIN, m->m_Low);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFLoad, MessagesDeclaredLaterAndSelfNesting)
{
    // later.value = 1; children[0] = { children[0] = { later.value = 3 } }; items[0] = {}
    const uint8_t bytes[] = { 0x0a, 0x02, 0x08, 0x01,
                              0x12, 0x06, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x03,
                              0x1a, 0x00 };
    // Lengths nest: 0x12 0x06 opens a child of six bytes, whose own child, 0x12 0x04, holds the
    // four bytes of later.value = 3.
    tnTestTDF::ForwardHolder* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), &m));
    EXPECT_EQ(1, m->m_Later.m_Value);
    ASSERT_EQ(1u, m->m_Children.m_ArrayCount);
    const tnTestTDF::ForwardHolder& child = m->m_Children[0];
    EXPECT_EQ(4, child.m_Later.m_Value); // absent: the default
    ASSERT_EQ(1u, child.m_Children.m_ArrayCount);
    EXPECT_EQ(3, child.m_Children[0].m_Later.m_Value);
    EXPECT_EQ(0u, child.m_Children[0].m_Children.m_ArrayCount);
    ASSERT_EQ(1u, m->m_Items.m_ArrayCount);
    // An element with length 0 still counts as one element, and its fields take their defaults.
    EXPECT_EQ(4, m->m_Items[0].m_Value);
    // Saved with every default written out, it loads back the same tree.
    std::vector<uint8_t> saved = Save(m, tnTestTDF::ForwardHolder::m_TDFDescriptor);
    tnTestTDF::ForwardHolder* again = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(saved.data(), (uint32_t)saved.size(), &again));
    ASSERT_EQ(1u, again->m_Children[0].m_Children.m_ArrayCount);
    EXPECT_EQ(3, again->m_Children[0].m_Children[0].m_Later.m_Value);
    EXPECT_EQ(4, again->m_Children[0].m_Later.m_Value);
    tnTDF::FreeLoadedMessage(again);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFSave, DeepTreeSavesInTimeLinearInItsDepth)
{
    // A chain of 48 nested children: counting every level's length twice per
    // level above it would take 2^48 passes.
    const uint32_t depth = 48;
    // The nodes point at each other inside the vector, so it gets its full size at once and must
    // not grow afterwards.
    std::vector<tnTestTDF::ForwardHolder> nodes(depth);
    memset(nodes.data(), 0, sizeof(nodes[0]) * depth);
    for (uint32_t i = 0; i + 1 < depth; ++i)
    {
        nodes[i].m_Children.m_Data = &nodes[i + 1];
        nodes[i].m_Children.m_ArrayCount = 1;
    }
    // A value on the deepest node alone. Finding it after the walk below proves that the chain was
    // followed to its end.
    nodes[depth - 1].m_Later.m_Value = 9;

    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(&nodes[0], tnTestTDF::ForwardHolder::m_TDFDescriptor, &size));
    std::vector<uint8_t> saved = Save(&nodes[0], tnTestTDF::ForwardHolder::m_TDFDescriptor);
    // The size count and the actual save must agree at this depth.
    EXPECT_EQ(size, saved.size());
    tnTestTDF::ForwardHolder* m = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(saved.data(), (uint32_t)saved.size(), &m));
    const tnTestTDF::ForwardHolder* node = m;
    // Takes 47 steps, since 48 nodes have 47 links. Each step first checks that there is exactly
    // one child.
    for (uint32_t i = 0; i + 1 < depth; ++i)
    {
        ASSERT_EQ(1u, node->m_Children.m_ArrayCount);
        node = &node->m_Children[0];
    }
    EXPECT_EQ(9, node->m_Later.m_Value);
    tnTDF::FreeLoadedMessage(m);
}

TEST(TDFSave, SizeBeyondFourGigabytesIsAnError)
{
    // A bytes field of almost 4 GiB: tag, five length bytes and the data
    // do not fit a 32-bit size. Counting never reads the data.
    static tnTDF::FieldDesc fields[] = { { "data", 1, tnTDF::TYPE_BYTES, tnTDF::LABEL_OPTIONAL, 0, 0, 0 } };
    const tnTDF::MessageDesc blob = { 1, "blob", 0, 16, fields, 1, 0 };
    uint8_t byte = 0;
    // The count is 4294967293; with one tag byte and five length bytes the total is 4294967299.
    // Cut to 32 bits that would be 3, a plausible but wrong size. The pointer leads to a single
    // byte, so this message must never be saved for real.
    tnTDF::RepeatedField<uint8_t> data = { &byte, UINT32_MAX - 2 };
    // Starts nonzero to show that the failure resets it to 0.
    uint32_t size = 1;
    EXPECT_NE(tnTDF::RESULT_OK, tnTDF::SaveMessageSize(&data, &blob, &size));
    EXPECT_EQ(0u, size);
}

namespace
{
    // 'levels' children nested one inside the other: { children { children { ... } } }.
    std::vector<uint8_t> NestedChildren(uint32_t levels)
    {
        // Gives the bytes a varint takes at 7 bits each: 127 needs one, 128 needs two.
        auto varint_size = [](uint64_t v) { uint32_t n = 1; while (v >= 0x80) { v >>= 7; ++n; } return n; };
        std::vector<uint64_t> content(levels + 1, 0); // content[i]: bytes inside level i
        // Runs from the inside out, because a level's length includes the header and content of
        // the next one. For three levels the innermost has 0 bytes, the second 1 + 1 + 0 = 2 and
        // the first 1 + 1 + 2 = 4. The condition tests before it decrements, so i goes from levels
        // - 1 down to 1.
        for (uint32_t i = levels; i-- > 1;)
            content[i] = 1 + varint_size(content[i + 1]) + content[i + 1];
        std::vector<uint8_t> bytes;
        // A level's content is nothing but the next level, so writing the headers from the outside
        // in gives the full message. Three levels come out as 12 04 12 02 12 00.
        for (uint32_t i = 1; i <= levels; ++i)
        {
            bytes.push_back(0x12); // field 2, length-delimited
            // Writes the low seven bits first, with the high bit set while more follow: 300
            // becomes 0xac 0x02. The exit sits after the push so that a length of 0 still writes
            // one byte.
            for (uint64_t v = content[i]; ; v >>= 7)
            {
                bytes.push_back((uint8_t)(v & 0x7f) | (v >= 0x80 ? 0x80 : 0));
                if (v < 0x80)
                    break;
            }
        }
        return bytes;
    }
}

TEST(TDFLoad, NestingDepthIsBounded)
{
    // Input decides how deep a self-nesting schema recurses; past the limit
    // the load fails instead of running out of stack.
    struct Case { uint32_t levels; tnTDF::Result result; };
    // The first two cases pin the exact boundary. The last one is deep enough that recursion
    // without a limit would be likely to exhaust the stack.
    const Case cases[] = {
        { tnTDF::TDF_MAX_NESTING, tnTDF::RESULT_OK },
        { tnTDF::TDF_MAX_NESTING + 1, tnTDF::RESULT_WIRE_FORMAT_ERROR },
        { 1000000, tnTDF::RESULT_WIRE_FORMAT_ERROR },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.levels);
        std::vector<uint8_t> bytes = NestedChildren(c.levels);
        tnTestTDF::ForwardHolder* m = 0;
        ASSERT_EQ(c.result, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &m));
        // A refused load leaves the pointer null, with nothing to walk or free.
        if (!m)
            continue;
        const tnTestTDF::ForwardHolder* node = m;
        // The top message itself doesn't count as a level, so the walk takes as many steps as
        // there are nested children and ends at one without any.
        for (uint32_t i = 0; i < c.levels; ++i)
        {
            ASSERT_EQ(1u, node->m_Children.m_ArrayCount);
            node = &node->m_Children[0];
        }
        EXPECT_EQ(0u, node->m_Children.m_ArrayCount);
        tnTDF::FreeLoadedMessage(m);
    }
}

TEST(TDFRegistry, EnumLookupsTakeTheFirstExactMatch)
{
    // The table has two names for the value 2, and one name with both 2 and 3. Looking up either
    // way therefore depends on the order of the entries.
    static const tnTDF::EnumValueDesc values[] = {
        { "HASH_SHA1", 1 }, { "HASH_SHA256", 2 }, { "HASH_SHA256_ALIAS", 2 }, { "HASH_SHA256", 3 },
    };
    const tnTDF::EnumDesc desc = { 1, "hash_algorithm", values, 4 };
    struct Case { const char* name; int32_t value; };
    // The failing names are a shared prefix, a name one character too long, one in another case
    // and the empty text. A comparison that stopped at the shorter length would accept some of
    // them.
    const Case cases[] = {
        { "HASH_SHA256", 2 }, { "HASH_SHA256_ALIAS", 2 }, { "HASH_SHA1", 1 },
        { "HASH_SHA", INT32_MIN }, { "HASH_SHA2560", INT32_MIN }, { "hash_sha1", INT32_MIN }, { "", INT32_MIN },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, tnTDF::GetEnumValue(&desc, c.name));
    }
    // Value 2 gives its first name and not the alias. Value 3 is reached through the last entry,
    // although a search by that entry's name gives 2.
    EXPECT_STREQ("HASH_SHA256", tnTDF::GetEnumName(&desc, 2));
    EXPECT_STREQ("HASH_SHA256", tnTDF::GetEnumName(&desc, 3));
    EXPECT_EQ(nullptr, tnTDF::GetEnumName(&desc, 0));
}

TEST(TDFLoad, VarintsOfEveryLengthNearAndFarFromTheEnd)
{
    // Varints are read one way with 16 bytes or more behind them and another
    // near the end of the input; both must agree, for values and for
    // unknown fields skipped by either pass.
    struct Case { std::vector<uint8_t> varint; uint64_t value; };
    // Groups of seven bits come lowest first: 0xff 0xff 0x03 is 127 + 127 * 128 + 3 * 16384 =
    // 65535. The table has at least one encoding of each length from one to ten bytes.
    const Case cases[] = {
        { { 0x00 }, 0 },
        { { 0x7f }, 127 },
        { { 0x80, 0x01 }, 128 },
        { { 0xff, 0xff, 0x03 }, 0xffff },
        { { 0x80, 0x80, 0x80, 0x01 }, 1u << 21 },
        { { 0x80, 0x80, 0x80, 0x80, 0x01 }, 1u << 28 },
        { { 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, 1ull << 35 },
        { { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, 1ull << 42 },
        { { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f }, (1ull << 56) - 1 },
        { { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, 1ull << 56 },
        { { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 }, UINT64_MAX },
        { { 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, 1ull << 63 },
        // Longer than needed: the padding groups add nothing.
        { { 0x85, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00 }, 5 },
    };
    // Pieces to build the inputs from: the tags of field 4 and of the unknown field 100, the
    // required field, and the value 5.
    const std::vector<uint8_t> u64 = { 0x20 }, unknown = { 0xa0, 0x06 }, req = { 0x60, 0x01 }, five = { 0x05 };
    // A string field of 18 bytes, tag and length included. Placed after a varint it keeps that
    // varint more than 16 bytes away from the end of the input.
    const std::vector<uint8_t> text = { 0x3a, 0x10, 'p', 'a', 'd', 'd', 'i', 'n', 'g', ' ', 'b', 'e', 'h', 'i', 'n', 'd', '.', '.' };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Stretches the varint to eleven bytes: its last byte gets the continuation bit, 0x80
        // groups fill up to ten bytes and 0x01 ends it. 0x7f becomes 0xff, nine times 0x80, then
        // 0x01. No case is longer than ten bytes, so the resize never cuts one.
        std::vector<uint8_t> eleven = c.varint;
        eleven.back() |= 0x80;
        eleven.resize(10, 0x80);
        eleven.push_back(0x01);
        struct Input { const char* what; std::vector<uint8_t> bytes; uint64_t value; std::vector<uint8_t> bad; };
        // When the varint is skipped, field 4 has to keep its own content: 0 where it is absent, 5
        // where it was set before the skip. The bad inputs all contain the required field, so a
        // refusal can't come from its absence.
        const Input inputs[] = {
            { "far from the end", join({ unknown, c.varint, u64, c.varint, req, text }), c.value,
              join({ u64, eleven, req, text }) },
            { "skipped far from the end", join({ unknown, c.varint, req, text }), 0, join({ unknown, eleven, req, text }) },
            { "value at the end", join({ req, u64, c.varint }), c.value, join({ req, u64, eleven }) },
            { "skipped at the end", join({ req, u64, five, unknown, c.varint }), 5, join({ req, unknown, eleven }) },
        };
        for (const Input& input : inputs)
        {
            SCOPED_TRACE(input.what);
            tnTestTDF::AllTypes* m = 0;
            ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(input.bytes.data(), (uint32_t)input.bytes.size(), &m));
            EXPECT_EQ(input.value, m->m_U64);
            EXPECT_EQ(1, m->m_Req);
            tnTDF::FreeLoadedMessage(m);
            // Eleven bytes are refused.
            m = 0;
            EXPECT_EQ(tnTDF::RESULT_WIRE_FORMAT_ERROR, tnTDF::LoadMessage(input.bad.data(), (uint32_t)input.bad.size(), &m));
            EXPECT_EQ(nullptr, m);
        }
    }
}

TEST(TDFLoad, BlockLayoutFollowsThePlacementOrder)
{
    // The top structure, then its arrays in field order, then what each
    // field brings in input order (a sub-message's own arrays first), then
    // the defaults of absent fields. Arrays and bytes start at 16-byte
    // boundaries, texts right after what came before.
    const uint8_t bytes[] = {
        0x60, 0x01,                                                         // req = 1
        0xe2, 0x01, 0x0a, 0x08, 0x01, 0x10, 0x05, 0x10, 0x06, 0x1a, 0x02, 'a', 'b', // rm[0]
        0x3a, 0x03, 'x', 'y', 'z',                                          // s
        0xe2, 0x01, 0x02, 0x10, 0x07,                                       // rm[1] = { list [7] }
        0x4a, 0x03, 1, 2, 3,                                                // data
    };
    // Loaded with relative pointers, so the slots hold offsets that can be compared directly with
    // the computed layout, wherever the block lies in memory.
    void* block = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes, sizeof(bytes), tnTestTDF::AllTypes::m_TDFDescriptor, &block,
                                                   tnTDF::LOAD_OPTION_RELATIVE_POINTERS, &size));
    // Rounds up to a multiple of 16: 1 gives 16, and 16 stays 16.
    auto align16 = [](uint64_t offset) { return (offset + 15) & ~(uint64_t)15; };
    auto offset_of = [](const void* slot) { uint64_t offset; memcpy(&offset, slot, sizeof(offset)); return offset; };
    const uint8_t* base = (const uint8_t*)block;
    const tnTestTDF::AllTypes* m = (const tnTestTDF::AllTypes*)block;

    // The two elements of rm come first after the structure. The first one's list, two 4-byte
    // values, follows at first_list.
    const uint64_t items = align16(sizeof(tnTestTDF::AllTypes));
    const uint64_t first_list = align16(items + 2 * sizeof(tnTestTDF::Sub));
    // Behind the first list come "ab" and "xyz" with their terminators: 8 + 3 + 4 = 15 bytes, so
    // the next array starts at first_list + 16.
    const uint64_t second_list = align16(first_list + 8 + 3 + 4);
    // The second list is one 4-byte value followed by the default name "sub" in 4 bytes. Those 8
    // bytes round up to 16, which puts the data at first_list + 32.
    const uint64_t data = align16(second_list + 4 + 4);
    EXPECT_EQ(items, offset_of(&m->m_Rd.m_Data)); // empty arrays before it share its start
    EXPECT_EQ(items, offset_of(&m->m_Rm.m_Data));
    EXPECT_EQ(first_list, offset_of(&m->m_Ru32.m_Data)); // and those after it its end
    const tnTestTDF::Sub* subs = (const tnTestTDF::Sub*)(base + items);
    // The same offset as the empty array checked above: an empty array takes no room, so the next
    // thing placed starts at the same point.
    EXPECT_EQ(first_list, offset_of(&subs[0].m_List.m_Data));
    EXPECT_EQ(first_list + 8, offset_of(&subs[0].m_Name));
    EXPECT_STREQ("ab", (const char*)base + first_list + 8);
    // Texts are not aligned: "xyz" starts right after the 8 bytes of the list and the 3 bytes of
    // "ab", at an odd distance of 11.
    EXPECT_EQ(first_list + 11, offset_of(&m->m_S));
    EXPECT_STREQ("xyz", (const char*)base + first_list + 11);
    EXPECT_EQ(second_list, offset_of(&subs[1].m_List.m_Data));
    EXPECT_EQ(second_list + 4, offset_of(&subs[1].m_Name)); // its absent name's default
    EXPECT_STREQ("sub", (const char*)base + second_list + 4);
    // The second element has no value on the wire, so it takes the default 7 and not the 1 of the
    // element before it.
    EXPECT_EQ(7, subs[1].m_Value);
    EXPECT_EQ(data, offset_of(&m->m_Data.m_Data));
    EXPECT_EQ(3u, m->m_Data.m_ArrayCount);
    EXPECT_EQ(data + 3, offset_of(&m->m_M.m_Name)); // the absent sub-message's default
    // The block ends right after the last text, with no rounding at the end.
    EXPECT_EQ(data + 3 + 4, size);
    tnTDF::FreeLoadedMessage(block);
}
