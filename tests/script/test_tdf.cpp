// Data-definition messages to and from Lua tables: the relocatable layout
// MessageFromTable writes, the tables PushMessageTable builds, and agreement
// of both with tnTDF::RebasePointers and the loader's relative pointers.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_tdf.h"
#include "script/script_test_tdf.h"
#include "script/support/script_test_fixture.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

using namespace tnScriptTestTDF;

namespace
{
    // One Build request and its result. LuaBuild reaches it through a light userdata, which holds
    // a bare address, so the struct must stay alive until the call ends. m_Used is assigned after
    // MessageFromTable returns. If that raises a Lua error, m_Used keeps the 0 that Build stored.
    struct BuildCall
    {
        const tnTDF::MessageDesc* m_Desc;
        char*                     m_Buffer;
        uint32_t                  m_BufferSize;
        uint32_t                  m_Used;
    };

    // Runs as a Lua C function with the table at stack index 1, so an error raised by
    // MessageFromTable unwinds to the protected call around it. It returns no Lua values: the
    // output goes to m_Buffer and m_Used.
    int LuaBuild(lua_State* L)
    {
        BuildCall* call = (BuildCall*)lua_touserdata(L, lua_upvalueindex(1));
        call->m_Used = tnScript::MessageFromTable(L, call->m_Desc, call->m_Buffer, call->m_BufferSize, 1);
        return 0;
    }

    // A decoder leaves its value on the stack and returns 0 for success. That value then stands in
    // place of the message table, and it need not be a table.
    int DecodeAsNumber(lua_State* L, const tnTDF::MessageDesc*, const char*)
    {
        lua_pushnumber(L, 42);
        return 0;
    }

    int DecodeAsText(lua_State* L, const tnTDF::MessageDesc*, const char*)
    {
        lua_pushstring(L, "decoded");
        return 0;
    }

    // Pushes nothing and reports failure through a nonzero code. The 3 reappears in the error text
    // that DecodersReplaceTheGenericConversion looks for.
    int DecodeFailing(lua_State*, const tnTDF::MessageDesc*, const char*)
    {
        return 3;
    }
}

// Fixture that carries data both ways: Build turns a Lua table into message bytes in m_Buffer, and
// Push turns message bytes into the Lua global `t`, which Run then checks with asserts. Both
// return the error text, so a test compares with "" for success.
class ScriptTDFTest : public ScriptTDFContextTest
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone. The wrapper
        // stops this one too, before Run is used on a fixture that isn't set up.
        ASSERT_NO_FATAL_FAILURE(ScriptTDFContextTest::SetUp());
        // With a nonzero fill, a terminator or field that the writer forgets shows up as 0xcd
        // instead of passing as a zero.
        memset(m_Buffer, 0xcd, sizeof(m_Buffer));
        // Repeated fields are required in tables: fills the absent ones of test_all_types.
        ASSERT_EQ("", Run("function with_arrays(t)\n"
                          "  for _, k in ipairs({ 'rf', 'rh', 'ri', 'rb', 'rs', 'rm', 'ru', 're', 'rv3' }) do t[k] = t[k] or {} end\n"
                          "  return t\n"
                          "end"));
    }

    // Runs MessageFromTable on the table `code` returns; "" on success, else the error.
    std::string Build(const tnTDF::MessageDesc* desc, const char* code, uint32_t buffer_size = sizeof(m_Buffer))
    {
        // buffer_size may be smaller than m_Buffer, which lets a test provoke the size errors
        // without another buffer.
        m_Call = { desc, m_Buffer, buffer_size, 0 };
        lua_pushlightuserdata(L, &m_Call);
        // The closure goes on the stack before the chunk runs, because Lua expects a function
        // below its arguments. The table the chunk returns then lands directly above it.
        lua_pushcclosure(L, LuaBuild, 1);
        // Either step leaves one message on the stack when it fails, and the second is skipped if
        // the first fails. On success lua_pcall is asked for exactly one result, so a chunk that
        // returns nothing yields nil.
        if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            // The text is copied before the pop, since Lua may free the string once it is off the
            // stack. The pop removes two values: the message and the unused closure below it.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 2);
            // The prefix tells a broken test snippet from an error raised by MessageFromTable.
            return "chunk: " + error;
        }
        return Call(1);
    }

    // PushMessageTable into the global `t`; "" on success, else the error.
    std::string Push(const tnTDF::MessageDesc* desc, const void* data, bool offsets)
    {
        // `offsets` says how pointer fields are to be read: true for distances from the message
        // start, as Build writes them, false for real addresses, as RebasePointers leaves them.
        m_Push = { desc, (const char*)data, 0, offsets };
        lua_pushlightuserdata(L, &m_Push);
        lua_pushcclosure(L, scripttest::LuaPushMessageTable, 1);
        return Call(0);
    }

    // Reads a pointer field as the raw distance it holds before rebasing. memcpy makes any offset
    // valid regardless of alignment, but the eight bytes must lie within m_Buffer, as nothing
    // checks the range.
    uint64_t Word64(uint32_t offset) const
    {
        uint64_t value;
        memcpy(&value, m_Buffer + offset, sizeof(value));
        return value;
    }

    // Used for an array's element count, which sits 8 bytes into the array field, after the 64-bit
    // pointer.
    uint32_t Word32(uint32_t offset) const
    {
        uint32_t value;
        memcpy(&value, m_Buffer + offset, sizeof(value));
        return value;
    }

    // Array data is placed at multiples of 16 from the message start. Those distances give 16-byte
    // aligned addresses only if the buffer itself starts on such a boundary.
    alignas(16) char m_Buffer[2048];
    // A member and not a local of Build, so that tests can read m_Used after Build has returned.
    BuildCall m_Call;
    scripttest::PushCall m_Push;
};

// An absent string still takes storage: its field holds the distance to a zero byte of its own.
// With the 8-byte struct that is distance 8 and 9 bytes used.
TEST_F(ScriptTDFTest, EmptyTableGivesAnEmptyStringAfterTheStruct)
{
    ASSERT_EQ("", Build(TestString::m_TDFDescriptor, "return {}"));
    EXPECT_EQ(sizeof(TestString) + 1, m_Call.m_Used);
    EXPECT_EQ(sizeof(TestString), Word64(0));
    EXPECT_EQ(0, m_Buffer[sizeof(TestString)]);
}

TEST_F(ScriptTDFTest, RepeatedArraysStartOnA16ByteBoundary)
{
    // TestInner is 40 bytes: "ab" lands at 40, the list at 48.
    ASSERT_EQ("", Build(TestInner::m_TDFDescriptor, "return { name = 'ab', list = { 1, -2, 3 } }"));
    EXPECT_EQ(40u, sizeof(TestInner));
    EXPECT_EQ(40u, Word64(offsetof(TestInner, m_Name)));
    EXPECT_STREQ("ab", m_Buffer + 40);
    // "ab" and its zero fill bytes 40 to 42, so the cursor stands at 43 and is rounded up to 48.
    EXPECT_EQ(48u, Word64(offsetof(TestInner, m_List)));
    EXPECT_EQ(3u, Word32(offsetof(TestInner, m_List) + 8));
    int32_t list[3];
    memcpy(list, m_Buffer + 48, sizeof(list));
    EXPECT_EQ(1, list[0]);
    EXPECT_EQ(-2, list[1]);
    EXPECT_EQ(3, list[2]);
    // Then the absent plain string: one zero byte.
    EXPECT_EQ(60u, Word64(offsetof(TestInner, m_Plain)));
    // Three 4-byte values from 48 end at 60, and the zero byte of the plain string makes 61.
    EXPECT_EQ(61u, m_Call.m_Used);

    // An empty list only moves the cursor to the boundary.
    ASSERT_EQ("", Build(TestInner::m_TDFDescriptor, "return { name = 'ab', list = {}, plain = '' }"));
    EXPECT_EQ(48u, Word64(offsetof(TestInner, m_List)));
    EXPECT_EQ(0u, Word32(offsetof(TestInner, m_List) + 8));
    // The empty list takes no bytes, so the string that follows shares its distance, 48. An empty
    // list is therefore recognised by its count and not by its pointer.
    EXPECT_EQ(48u, Word64(offsetof(TestInner, m_Plain)));
    EXPECT_EQ(49u, m_Call.m_Used);
}

TEST_F(ScriptTDFTest, AbsentFieldsTakeTheirDefaults)
{
    ASSERT_EQ("", Build(TestDefaults::m_TDFDescriptor, "return {}"));
    TestDefaults* m = (TestDefaults*)m_Buffer;
    // Until this call the string and array fields hold distances and can't be dereferenced through
    // the struct.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(TestDefaults::m_TDFDescriptor, m));
    EXPECT_EQ(2.5f, m->m_F);
    EXPECT_EQ(12345u, m->m_H);
    EXPECT_EQ(-7, m->m_I);
    EXPECT_TRUE(m->m_B);
    EXPECT_STREQ("hello", m->m_S);
    EXPECT_EQ(4000000000u, m->m_U);
    EXPECT_EQ(COLOR_NEG, m->m_E);
    // An absent nested message gets the defaults its fields have, quat w = 1 included.
    EXPECT_STREQ("inner", m->m_M.m_Name);
    EXPECT_EQ(1.5f, m->m_M.m_F);
    // Null here, because the nested message as a whole was absent and this field has no default
    // text. When the nested table is present but lacks `plain`, the field becomes an empty string,
    // as ALL_TYPES_CHECK expects for rm[1].
    EXPECT_EQ(nullptr, m->m_M.m_Plain);
    EXPECT_EQ(0u, m->m_M.m_List.m_ArrayCount);
    EXPECT_EQ(0.0f, m->m_Q.m_X);
    EXPECT_EQ(1.0f, m->m_Q.m_W);
}

TEST_F(ScriptTDFTest, BuildErrors)
{
    struct Case
    {
        const tnTDF::MessageDesc* desc;
        const char*               code;
        uint32_t                  buffer_size;
        const char*               error;
    };
    // Two cases sit just past the limit of 2048: 8 + 2040 + 1 = 2049 bytes for the string, and 16
    // + 509 * 4 = 2052 for the array. with_arrays supplies the required repeated fields, so the
    // error comes from the field under test. An error inside a nested table names the inner field
    // alone, as 'list' shows. TestDouble appears twice because a present and an absent field give
    // different errors.
    const Case cases[] = {
        { TestRequired::m_TDFDescriptor, "return { s = 'x' }", 2048, "Field n not specified in table" },
        { TestRepeated::m_TDFDescriptor, "return {}", 2048, "Field values not specified in table" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays {}", 64, "sizeof(test_all_types) > 64" },
        { TestString::m_TDFDescriptor, "return { s = string.rep('x', 2040) }", 2048, "Message data doesn't fit" },
        { TestRepeated::m_TDFDescriptor, "local t = {} for i = 1, 509 do t[i] = i end return { values = t }", 2048, "Message too large." },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { h = 5 }", 2048, "bad field 'h' (hash expected, got number)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { f = 'x' }", 2048, "bad field 'f' (number expected, got string)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { i = {} }", 2048, "bad field 'i' (number expected, got table)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { s = {} }", 2048, "bad field 's' (string expected, got table)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { m = 1 }", 2048, "bad field 'm' (table expected, got number)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { ri = 1 }", 2048, "bad field 'ri' (table expected, got number)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { rh = { hash('a'), 2 } }", 2048, "bad field 'rh' (hash expected, got number)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { v3 = { x = 1 } }", 2048, "bad field 'v3' (vmath.vector3 expected, got table)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { q = vmath.vector4() }", 2048, "bad field 'q' (vmath.quat expected, got userdata)" },
        { TestAllTypes::m_TDFDescriptor, "return with_arrays { m = { list = { 'x' } } }", 2048, "bad field 'list' (number expected, got string)" },
        { TestWithRef::m_TDFDescriptor, "return { value = { ref = 1, context_table_ref = 2 } }", 2048,
          "Field value is a registry reference and can't be set from a table" },
        { TestDouble::m_TDFDescriptor, "return { d = 1 }", 2048, "Unsupported type 1 in field d" },
        { TestDouble::m_TDFDescriptor, "return {}", 2048, "Unsupported type 1 for unity value in field d" },
    };
    for (const Case& c : cases)
    {
        // The cases share one EXPECT line, so the snippet is added to a failure to show which one
        // it was.
        SCOPED_TRACE(c.code);
        std::string error = Build(c.desc, c.code, c.buffer_size);
        // A substring is enough, as the full message may carry more text. If Build succeeds the
        // error is empty, nothing is found in it, and the case fails as it should.
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    // The table itself must be a table.
    EXPECT_NE(std::string::npos, Build(TestString::m_TDFDescriptor, "return 1").find("bad argument #1 to '?' (table expected, got number)"));
}

// The accepted side of the limits in BuildErrors: one more character or one more array element
// gives the errors listed there.
TEST_F(ScriptTDFTest, FitsExactly)
{
    // 8-byte struct, then 2039 characters and their zero: 2048 bytes.
    ASSERT_EQ("", Build(TestString::m_TDFDescriptor, "return { s = string.rep('x', 2039) }"));
    EXPECT_EQ(2048u, m_Call.m_Used);
    // The array data starts at byte 16, and 508 values of 4 bytes take 2032, which ends at 2048.
    ASSERT_EQ("", Build(TestRepeated::m_TDFDescriptor, "local t = {} for i = 1, 508 do t[i] = i end return { values = t }"));
    EXPECT_EQ(2048u, m_Call.m_Used);
}

// Shared input of the round-trip tests; ALL_TYPES_CHECK and ExpectAllTypes hold its expected
// values, so the three must change together. 4000000000 and 4294967295 don't fit a signed 32-bit
// integer and expose a signed conversion. Some nested fields are left out, such as m.f and the
// name of the second rm element, so that defaults inside given tables are covered too.
static const char ALL_TYPES_TABLE[] =
    "return {"
    "  f = 0.5, h = hash('abc'), i = -12, b = true, s = 'text', u = 4000000000, e = -3,"
    "  m = { name = 'nested', list = { 7, 8 }, plain = 'p' },"
    "  v3 = vmath.vector3(1, 2, 3), p3 = vmath.vector3(4, 5, 6), v4 = vmath.vector4(1, 2, 3, 4),"
    "  q = vmath.quat(0, 0, 0, 1), m4 = vmath.matrix4_translation(vmath.vector3(7, 8, 9)),"
    "  rf = { 1.5, 2.5 }, rh = { hash('x'), hash('y') }, ri = { -1, 0, 1 }, rb = { true, false, true },"
    "  rs = { 'one', 'two' }, ru = { 4294967295, 1 }, re = { 1, -3 },"
    "  rm = { { name = 'e1', list = { 1 } }, { list = { 2, 3 }, plain = 'e2' } },"
    "  rv3 = { vmath.vector3(1, 0, 0), vmath.vector3(0, 1, 0) },"
    "}";

// Runs against the global `t` that Push fills. t.m.f == 1.5 and the name 'inner' are defaults, not
// values from ALL_TYPES_TABLE. Lua names matrix elements row first, so t.m4.m03 is the element
// ExpectAllTypes reads as m_M30.
static const char ALL_TYPES_CHECK[] =
    "assert(t.f == 0.5 and t.h == hash('abc') and t.i == -12 and t.b == true and t.s == 'text')\n"
    "assert(t.u == 4000000000, 'uint32 is unsigned: ' .. tostring(t.u))\n"
    "assert(t.e == -3)\n"
    "assert(t.m.name == 'nested' and #t.m.list == 2 and t.m.list[1] == 7 and t.m.list[2] == 8 and t.m.plain == 'p')\n"
    "assert(t.m.f == 1.5)\n"
    "assert(t.v3 == vmath.vector3(1, 2, 3) and t.p3 == vmath.vector3(4, 5, 6) and t.v4 == vmath.vector4(1, 2, 3, 4))\n"
    "assert(t.q == vmath.quat(0, 0, 0, 1))\n"
    "assert(t.m4.m03 == 7 and t.m4.m13 == 8 and t.m4.m23 == 9 and t.m4.m00 == 1 and t.m4.m33 == 1)\n"
    "assert(#t.rf == 2 and t.rf[1] == 1.5 and t.rf[2] == 2.5)\n"
    "assert(#t.rh == 2 and t.rh[1] == hash('x') and t.rh[2] == hash('y'))\n"
    "assert(#t.ri == 3 and t.ri[1] == -1 and t.ri[3] == 1)\n"
    "assert(#t.rb == 3 and t.rb[1] == true and t.rb[2] == false and t.rb[3] == true)\n"
    "assert(#t.rs == 2 and t.rs[1] == 'one' and t.rs[2] == 'two')\n"
    "assert(#t.ru == 2 and t.ru[1] == 4294967295 and t.ru[2] == 1)\n"
    "assert(#t.re == 2 and t.re[1] == 1 and t.re[2] == -3)\n"
    "assert(#t.rm == 2 and t.rm[1].name == 'e1' and t.rm[1].list[1] == 1 and t.rm[1].plain == '')\n"
    "assert(t.rm[2].name == 'inner' and t.rm[2].list[2] == 3 and t.rm[2].plain == 'e2')\n"
    "assert(#t.rv3 == 2 and t.rv3[2] == vmath.vector3(0, 1, 0))\n";

// The same expectations on the C++ struct. The message must hold real pointers, so it has to be
// rebased or loaded without relative pointers first.
static void ExpectAllTypes(const TestAllTypes* m)
{
    EXPECT_EQ(0.5f, m->m_F);
    EXPECT_EQ(tnHashString64("abc"), m->m_H);
    EXPECT_EQ(-12, m->m_I);
    EXPECT_TRUE(m->m_B);
    EXPECT_STREQ("text", m->m_S);
    EXPECT_EQ(4000000000u, m->m_U);
    EXPECT_EQ(COLOR_NEG, m->m_E);
    EXPECT_STREQ("nested", m->m_M.m_Name);
    // ASSERT on the count leaves this function before an element that may not exist is indexed. It
    // ends just this helper; the calling test carries on.
    ASSERT_EQ(2u, m->m_M.m_List.m_ArrayCount);
    EXPECT_EQ(8, m->m_M.m_List[1]);
    EXPECT_STREQ("p", m->m_M.m_Plain);
    EXPECT_EQ(3.0f, m->m_V3.m_Z);
    EXPECT_EQ(4.0f, m->m_P3.m_X);
    EXPECT_EQ(4.0f, m->m_V4.m_W);
    EXPECT_EQ(1.0f, m->m_Q.m_W);
    EXPECT_EQ(7.0f, m->m_M4.m_M30); // column 3, row 0: the translation
    EXPECT_EQ(1.0f, m->m_M4.m_M33);
    ASSERT_EQ(2u, m->m_Rs.m_ArrayCount);
    EXPECT_STREQ("two", m->m_Rs[1]);
    ASSERT_EQ(2u, m->m_Ru.m_ArrayCount);
    EXPECT_EQ(4294967295u, m->m_Ru[0]);
    ASSERT_EQ(3u, m->m_Rb.m_ArrayCount);
    EXPECT_FALSE(m->m_Rb[1]);
    ASSERT_EQ(2u, m->m_Rm.m_ArrayCount);
    EXPECT_STREQ("e1", m->m_Rm[0].m_Name);
    EXPECT_STREQ("inner", m->m_Rm[1].m_Name);
    ASSERT_EQ(2u, m->m_Rm[1].m_List.m_ArrayCount);
    EXPECT_EQ(3, m->m_Rm[1].m_List[1]);
    EXPECT_STREQ("e2", m->m_Rm[1].m_Plain);
    ASSERT_EQ(2u, m->m_Rv3.m_ArrayCount);
    EXPECT_EQ(1.0f, m->m_Rv3[1].m_Y);
}

TEST_F(ScriptTDFTest, RelocatableRoundTrip)
{
    const tnTDF::MessageDesc* desc = TestAllTypes::m_TDFDescriptor;
    ASSERT_EQ("", Build(desc, ALL_TYPES_TABLE));
    uint32_t used = m_Call.m_Used;

    // Every distance is measured from the message start, also inside the
    // nested struct and the elements of a repeated message.
    uint32_t nested = offsetof(TestAllTypes, m_M);
    uint64_t name = Word64(nested + offsetof(TestInner, m_Name));
    // Stops the test before a wild distance is used to read from the buffer.
    ASSERT_LT(name, used);
    EXPECT_STREQ("nested", m_Buffer + name);
    uint64_t list = Word64(nested + offsetof(TestInner, m_List));
    EXPECT_EQ(0u, list % 16);
    int32_t first;
    memcpy(&first, m_Buffer + list, sizeof(first));
    EXPECT_EQ(7, first);
    uint64_t elements = Word64(offsetof(TestAllTypes, m_Rm));
    // Adding `elements` finds the first array element, but the name stored in it is again a
    // distance from the message start, not from the element.
    uint64_t element_name = Word64((uint32_t)elements + offsetof(TestInner, m_Name));
    EXPECT_STREQ("e1", m_Buffer + element_name);

    // As received: distances.
    ASSERT_EQ("", Push(desc, m_Buffer, true));
    EXPECT_EQ("", Run(ALL_TYPES_CHECK));

    // Rebased in place: pointers, read as a plain struct and as a table.
    alignas(16) char copy[2048];
    // The first `used` bytes are the whole message, struct and data. Rebasing a copy at another
    // address shows that the bytes don't depend on where they were built, and leaves the distances
    // in m_Buffer intact.
    memcpy(copy, m_Buffer, used);
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(desc, copy));
    ExpectAllTypes((const TestAllTypes*)copy);
    // The copy now holds addresses, so `offsets` must be false; true would take each address for a
    // distance.
    ASSERT_EQ("", Push(desc, copy, false));
    EXPECT_EQ("", Run(ALL_TYPES_CHECK));
}

TEST_F(ScriptTDFTest, LoaderRelativePointersAgreeWithScriptMessages)
{
    const tnTDF::MessageDesc* desc = TestAllTypes::m_TDFDescriptor;
    ASSERT_EQ("", Build(desc, ALL_TYPES_TABLE));
    // Saving starts from a message with real pointers, so the built distances are rebased in place
    // first.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(desc, m_Buffer));
    tnArray<uint8_t> bytes;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(m_Buffer, desc, bytes));

    void* relative = 0;
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.Begin(), bytes.Size(), desc, &relative, tnTDF::LOAD_OPTION_RELATIVE_POINTERS, 0));
    // The loader's relocatable form reads as a message from the bus...
    ASSERT_EQ("", Push(desc, relative, true));
    // The table has to be pushed while `relative` still holds distances, because the rebase below
    // overwrites them in place.
    EXPECT_EQ("", Run(ALL_TYPES_CHECK));
    // ...and rebases to what a plain load gives.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(desc, relative));
    ExpectAllTypes((const TestAllTypes*)relative);
    // The loader allocated this message and the caller frees it, after the last check that reads
    // the struct.
    tnTDF::FreeLoadedMessage(relative);

    void* loaded = 0;
    // Without the relative option the loader returns real pointers, so no rebase is needed and
    // Push gets false.
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.Begin(), bytes.Size(), desc, &loaded));
    ExpectAllTypes((const TestAllTypes*)loaded);
    ASSERT_EQ("", Push(desc, loaded, false));
    EXPECT_EQ("", Run(ALL_TYPES_CHECK));
    tnTDF::FreeLoadedMessage(loaded);
}

TEST_F(ScriptTDFTest, NullStringsPushAsNil)
{
    // Pointers: null. Offsets: a distance inside the struct.
    TestHolder holder;
    // The same zero bytes serve both readings. As a distance, zero means the start of the struct
    // itself, where no string data can be, so it counts as null. An empty string differs: it has a
    // zero byte after the struct and comes back as ''.
    memset(&holder, 0, sizeof(holder));
    ASSERT_EQ("", Push(TestHolder::m_TDFDescriptor, &holder, false));
    EXPECT_EQ("", Run("assert(t.inner.name == nil and t.inner.plain == nil and #t.inner.list == 0)"));
    ASSERT_EQ("", Push(TestHolder::m_TDFDescriptor, &holder, true));
    EXPECT_EQ("", Run("assert(t.inner.name == nil and t.inner.plain == nil and #t.inner.list == 0)"));
}

// The chunk stores `h` as a global so that it outlives Build and can be compared later. rawequal
// bypasses any __eq metamethod, so an equal hash in a separate object would fail.
TEST_F(ScriptTDFTest, HashesComeBackInterned)
{
    ASSERT_EQ("", Build(TestAllTypes::m_TDFDescriptor, "h = hash('some id') return with_arrays { h = h }"));
    ASSERT_EQ("", Push(TestAllTypes::m_TDFDescriptor, m_Buffer, true));
    EXPECT_EQ("", Run("assert(rawequal(t.h, h))"));
}

TEST_F(ScriptTDFTest, LuaRefReadsTheReferencedTable)
{
    // A context table in the registry holding "value" at slot 1.
    lua_newtable(L);
    lua_pushstring(L, "value");
    lua_rawseti(L, -2, 1);
    // luaL_ref pops the value and returns its registry key, which the cases use as
    // context_table_ref. The lookup has two steps: that key selects the table, then ref selects
    // the slot, so { 1, table_ref } yields "value" while slots 0 and 2 are empty and yield nil.
    int table_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "not a table");
    int text_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    struct Case { int32_t ref; int32_t context_table_ref; const char* check; };
    const Case cases[] = {
        { 1, table_ref, "assert(t.value == 'value' and t.n == 5)" },
        { 0, table_ref, "assert(t.value == nil and t.n == 5)" },
        { 2, table_ref, "assert(t.value == nil)" },
        // A registry value that is not a table is refused, not indexed.
        { 1, text_ref, "assert(t.value == nil and t.n == 5)" },
        { 1, LUA_NOREF, "assert(t.value == nil)" },
        { 1, 0, "assert(t.value == nil)" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.check);
        TestWithRef message;
        message.m_Value.m_Ref = c.ref;
        message.m_Value.m_ContextTableRef = c.context_table_ref;
        // Checked beside the nil results to show that an unresolved reference doesn't stop the
        // other fields from being pushed.
        message.m_N = 5;
        ASSERT_EQ("", Push(TestWithRef::m_TDFDescriptor, &message, false));
        EXPECT_EQ("", Run(c.check));
    }
    // Frees both registry slots, as the Lua state would otherwise keep the values alive.
    luaL_unref(L, LUA_REGISTRYINDEX, table_ref);
    luaL_unref(L, LUA_REGISTRYINDEX, text_ref);
}

TEST_F(ScriptTDFTest, DecodersReplaceTheGenericConversion)
{
    TestEmpty empty;
    tnScript::RegisterMessageDecoder(TestEmpty::m_TDFDescriptor, DecodeAsNumber);
    ASSERT_EQ("", Push(TestEmpty::m_TDFDescriptor, &empty, false));
    EXPECT_EQ("", Run("assert(t == 42)"));

    // Registering again for the same descriptor replaces the earlier decoder.
    tnScript::RegisterMessageDecoder(TestEmpty::m_TDFDescriptor, DecodeAsText);
    ASSERT_EQ("", Push(TestEmpty::m_TDFDescriptor, &empty, false));
    EXPECT_EQ("", Run("assert(t == 'decoded')"));

    tnScript::RegisterMessageDecoder(TestEmpty::m_TDFDescriptor, DecodeFailing);
    // The decoder's nonzero code becomes a Lua error that carries the message name and the code.
    EXPECT_NE(std::string::npos, Push(TestEmpty::m_TDFDescriptor, &empty, false).find("Failed to decode test_empty message (3)"));

    // Other descriptors keep the generic conversion.
    TestRequired required = { 9, 0 };
    ASSERT_EQ("", Push(TestRequired::m_TDFDescriptor, &required, false));
    EXPECT_EQ("", Run("assert(t.n == 9 and t.s == nil)"));
}

TEST_F(ScriptTDFTest, WriteMessageDefaultsPlacesTextsAtTheCursor)
{
    char* end = m_Buffer + sizeof(m_Buffer);
    // Clears the 0xcd fill from the struct, so that a pointer field without a default text is a
    // zero distance when RebasePointers reads it.
    memset(m_Buffer, 0, sizeof(TestDefaults));
    // Texts go from the third pointer argument up to `end`, and the returned cursor is the first
    // free byte. Twelve bytes are used, so the nested `plain`, which has no default text, takes
    // none, whereas Build gives an absent string in a present table a zero byte.
    char* cursor = tnScript::WriteMessageDefaults(L, TestDefaults::m_TDFDescriptor, m_Buffer, m_Buffer + sizeof(TestDefaults), end);
    // "hello" and the nested "inner", each with its zero.
    EXPECT_EQ(m_Buffer + sizeof(TestDefaults) + 6 + 6, cursor);
    ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::RebasePointers(TestDefaults::m_TDFDescriptor, m_Buffer));
    const TestDefaults* m = (const TestDefaults*)m_Buffer;
    EXPECT_STREQ("hello", m->m_S);
    EXPECT_STREQ("inner", m->m_M.m_Name);
    EXPECT_EQ(-7, m->m_I);
    EXPECT_EQ(1.0f, m->m_Q.m_W);
}
