// The Lua table image: exact bytes of version 3, hand-made images of the
// older versions, writer and reader errors, and reading of damaged images.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_table.h"
#include "script/support/script_test_fixture.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace
{
    typedef std::vector<uint8_t> Bytes;

    // Builds images by hand, independently of the writer.
    struct Image
    {
        Bytes m_Bytes;

        // The appenders return the image itself, so that calls can be chained in the order of the
        // bytes.
        Image& U8(uint8_t v) { m_Bytes.push_back(v); return *this; }
        // The wider values are appended as they lie in memory. The expected bytes are
        // little-endian: U32(3) gives 03 00 00 00.
        Image& U16(uint16_t v) { return Raw(&v, sizeof(v)); }
        Image& U32(uint32_t v) { return Raw(&v, sizeof(v)); }
        Image& U64(uint64_t v) { return Raw(&v, sizeof(v)); }
        Image& F32(float v) { return Raw(&v, sizeof(v)); }
        Image& F64(double v) { return Raw(&v, sizeof(v)); }
        Image& Text(const char* text) { return Raw(text, strlen(text)); }
        // String form of versions 0 and 1: "ab" becomes 61 62 00.
        Image& Text0(const char* text) { return Raw(text, strlen(text) + 1); }
        // String form of versions 2 and 3, a 32-bit length and no closing zero: "ab" becomes 02 00
        // 00 00 61 62.
        Image& Text32(const char* text) { U32((uint32_t)strlen(text)); return Text(text); }
        // Eight bytes, a multiple of 4, so padding comes out the same whether it is counted from
        // the image start or from the end of the header.
        Image& Header(uint32_t version) { return Text("HDTB").U32(version); }
        // Zero bytes up to the next multiple of 4 from the image start.
        Image& Pad()
        {
            // An image of 17 bytes grows to 20; one that is already a multiple of 4 stays as it
            // is.
            while (m_Bytes.size() % 4)
                m_Bytes.push_back(0);
            return *this;
        }
        Image& Raw(const void* data, size_t size)
        {
            const uint8_t* p = (const uint8_t*)data;
            m_Bytes.insert(m_Bytes.end(), p, p + size);
            return *this;
        }
    };

    std::string Hex(const Bytes& bytes)
    {
        std::string text;
        // Room for a space, two digits and the closing zero. The first byte gets no space, so the
        // text can be compared directly with the literals in the tests.
        char part[4];
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            snprintf(part, sizeof(part), i ? " %02x" : "%02x", bytes[i]);
            text += part;
        }
        return text;
    }

    // Carries the arguments into WriteThunk and the size back out, as a light userdata. m_Written
    // keeps its initial 0 when the writer raises.
    struct WriteArgs
    {
        char*    m_Buffer;
        uint32_t m_Size;
        uint32_t m_Written;
    };

    // (args, table): the table is at the top.
    int WriteThunk(lua_State* L)
    {
        WriteArgs* args = (WriteArgs*)lua_touserdata(L, 1);
        args->m_Written = tnScript::SerializeTable(L, args->m_Buffer, args->m_Size, -1);
        return 0;
    }

    // The same for reading. The bytes belong to the caller and must stay alive until the protected
    // call returns.
    struct ReadArgs
    {
        const char* m_Buffer;
        uint32_t    m_Size;
    };

    int ReadThunk(lua_State* L)
    {
        ReadArgs* args = (ReadArgs*)lua_touserdata(L, 1);
        // Clears the stack, so that the table becomes the only value on it. The struct lives in
        // the caller's frame and is still valid after the pop.
        lua_pop(L, 1);
        tnScript::DeserializeTable(L, args->m_Buffer, args->m_Size);
        return 1;
    }

    // Lua helpers: image_write(t [, size]) -> text, image_read(text) -> table.
    int LuaImageWrite(lua_State* L)
    {
        // Without a size the buffer has 1048576 bytes; the tests pass their own size where that
        // limit matters.
        uint32_t size = (uint32_t)luaL_optinteger(L, 2, 1 << 20);
        // A userdata, so that a raised error frees it too.
        char* buffer = (char*)lua_newuserdata(L, size);
        // The table is addressed as index 1, because the new userdata now lies on top of the
        // stack.
        uint32_t written = tnScript::SerializeTable(L, buffer, size, 1);
        // Lua makes its own copy of the bytes, so the buffer may be collected afterwards.
        lua_pushlstring(L, buffer, written);
        return 1;
    }

    int LuaImageRead(lua_State* L)
    {
        size_t size;
        const char* text = luaL_checklstring(L, 1, &size);
        // The reader asserts a buffer aligned to 4 bytes. A Lua string's text is not handed over
        // directly; the copy goes into a userdata, whose memory is aligned for any basic type. An
        // empty string still gets one byte.
        char* buffer = (char*)lua_newuserdata(L, size ? size : 1);
        memcpy(buffer, text, size);
        tnScript::DeserializeTable(L, buffer, (uint32_t)size);
        return 1;
    }

    // deep_equal needs both loops: the first compares the entries of a, the second finds keys that
    // only b has. Values other than tables are compared with ==, so a NaN is unequal to itself,
    // and a cyclic table would recurse without end. expect_error searches for plain text, so
    // brackets and dots in a message are not taken as a pattern.
    const char LUA_PRELUDE[] =
        "function deep_equal(a, b)\n"
        "  if type(a) ~= 'table' or type(b) ~= 'table' then return a == b end\n"
        "  for k, v in pairs(a) do if not deep_equal(v, b[k]) then return false end end\n"
        "  for k in pairs(b) do if a[k] == nil then return false end end\n"
        "  return true\n"
        "end\n"
        "function expect_error(text, f, ...)\n"
        "  local ok, err = pcall(f, ...)\n"
        "  assert(not ok, 'expected an error containing ' .. text)\n"
        "  assert(string.find(err, text, 1, true), err)\n"
        "end\n";
}

// Fixture with two routes to the same writer and reader. Scripts use image_write and image_read
// for whole round trips, while Write and Read work from C++ on heap buffers of exact size, for
// tests that look at bytes, sizes or error texts. Both run under lua_pcall or a protected run, so
// a raised error comes back as a result.
class TableImageTest : public ScriptDebugContextTest
{
protected:
    void SetUp() override
    {
        // Stops here if the base fixture fails, because the lines below need its L.
        ASSERT_NO_FATAL_FAILURE(ScriptDebugContextTest::SetUp());
        lua_register(L, "image_write", LuaImageWrite);
        lua_register(L, "image_read", LuaImageRead);
        ASSERT_EQ(0, Run(LUA_PRELUDE));
    }

    int Run(const char* code) { return scripttest::ProtectedRun(L, code); }

    // Pushes the value of a Lua expression.
    void Push(const char* expression)
    {
        std::string code = std::string("return ") + expression;
        // Prefixing "return " turns the expression into a chunk. If loading or calling fails, the
        // error message is left on the stack in place of the value, so either way one slot is
        // added.
        ASSERT_EQ(0, luaL_loadbuffer(L, code.c_str(), code.size(), "=expression")) << lua_tostring(L, -1);
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0)) << lua_tostring(L, -1);
    }

    // Writes the value of the expression into a heap buffer of exactly
    // buffer_size bytes, so that any overrun is caught by the sanitizers.
    // Returns the image, or sets *error.
    Bytes Write(const char* expression, uint32_t buffer_size, std::string* error)
    {
        Bytes image;
        error->clear();
        char* buffer = (char*)malloc(buffer_size ? buffer_size : 1);
        // A size of 0 passes a null buffer; the single byte allocated above is then only there to
        // be freed.
        WriteArgs args = { buffer_size ? buffer : 0, buffer_size, 0 };
        // The order of the pushes is the one WriteThunk expects: struct at index 1, table on top.
        lua_pushcfunction(L, WriteThunk);
        lua_pushlightuserdata(L, &args);
        Push(expression);
        if (lua_pcall(L, 2, 0, 0) != 0)
        {
            *error = lua_tostring(L, -1);
            // Popped only after the message was copied, since Lua may collect the string once it
            // leaves the stack.
            lua_pop(L, 1);
        }
        else
        {
            // Takes just the bytes reported as written, not the whole buffer.
            image.assign((uint8_t*)buffer, (uint8_t*)buffer + args.m_Written);
        }
        // Reached on success and on error alike, because lua_pcall catches what the writer raises.
        free(buffer);
        return image;
    }

    // For tables that must be writable: an error counts as a test failure, and the image returned
    // is then empty.
    Bytes Write(const char* expression)
    {
        std::string error;
        Bytes image = Write(expression, 1 << 20, &error);
        EXPECT_EQ("", error);
        return image;
    }

    // Reads a copy of the bytes in a heap buffer of their exact size. On
    // success leaves the table in the global "r" and returns ""; otherwise
    // returns the error.
    std::string Read(const Bytes& bytes)
    {
        // Memory from malloc is aligned well enough for the reader's 4-byte rule. An empty image
        // asks for one byte, since malloc(0) may return null.
        char* buffer = (char*)malloc(bytes.empty() ? 1 : bytes.size());
        if (!bytes.empty())
            memcpy(buffer, bytes.data(), bytes.size());
        ReadArgs args = { buffer, (uint32_t)bytes.size() };
        lua_pushcfunction(L, ReadThunk);
        lua_pushlightuserdata(L, &args);
        std::string error;
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            error = lua_tostring(L, -1);
            // On failure the global "r" is not touched, so it may still hold the table of an
            // earlier read.
            lua_pop(L, 1);
        }
        else
        {
            EXPECT_EQ(LUA_TTABLE, lua_type(L, -1));
            lua_setglobal(L, "r");
        }
        free(buffer);
        return error;
    }

    void ExpectRead(const Bytes& bytes, const char* expected)
    {
        std::string error = Read(bytes);
        ASSERT_EQ("", error);
        // The expected value is built by Lua from its source text and compared with "r", which
        // Read has just set.
        std::string code = std::string("local e = ") + expected + "\nassert(deep_equal(r, e))";
        EXPECT_EQ(0, Run(code.c_str()));
    }

    void ExpectReadError(const Bytes& bytes, const char* expected)
    {
        std::string error = Read(bytes);
        // A partial match is enough, because the messages can go on with a buffer address and a
        // trace that are not predictable here.
        EXPECT_NE(std::string::npos, error.find(expected)) << error;
    }
};

TEST_F(TableImageTest, ExactBytes)
{
    struct Case { const char* table; const char* hex; };
    // After the header comes a 16-bit count, then per entry a key tag, a value tag, the key and
    // the value. Tags are Lua's type numbers: 01 boolean, 03 number, 04 string, 05 table, 07
    // userdata. {a = 1} takes 8 + 2 + 2 + 4 + 1 = 17 bytes up to its key, three zeros up to 20,
    // then the double. Tag 40 marks a negative number key stored by magnitude, so -3 is 40 with 03
    // 00 00 00, while -0.0 is a plain 0. A nested table has a count but no header.
    const Case cases[] = {
        { "{}", "48 44 54 42 03 00 00 00 00 00" },
        { "{a = 1}", "48 44 54 42 03 00 00 00 01 00 04 03 01 00 00 00 61 00 00 00 00 00 00 00 00 00 f0 3f" },
        // Element 1 the number 1 and element 2 the one-letter string a.
        { "{1, 'a'}", "48 44 54 42 03 00 00 00 02 00 03 03 01 00 00 00 00 00 00 00 00 00 f0 3f "
                      "03 04 02 00 00 00 01 00 00 00 61" },
        { "{s = 'hi'}", "48 44 54 42 03 00 00 00 01 00 04 04 01 00 00 00 73 02 00 00 00 68 69" },
        { "{[-3] = true}", "48 44 54 42 03 00 00 00 01 00 40 01 03 00 00 00 01" },
        { "{[-0.0] = false}", "48 44 54 42 03 00 00 00 01 00 03 01 00 00 00 00 00" },
        { "{[4294967295] = true}", "48 44 54 42 03 00 00 00 01 00 03 01 ff ff ff ff 01" },
        { "{t = {}}", "48 44 54 42 03 00 00 00 01 00 04 05 01 00 00 00 74 00 00" },
        // Alignment counts from the image start, also inside nested tables.
        { "{t = {x = 0.5}}", "48 44 54 42 03 00 00 00 01 00 04 05 01 00 00 00 74 01 00 04 03 01 00 00 00 78 00 00 "
                             "00 00 00 00 00 00 e0 3f" },
        { "{v = vmath.vector3(1, 2, 3)}", "48 44 54 42 03 00 00 00 01 00 04 07 01 00 00 00 76 00 00 00 "
                                          "00 00 80 3f 00 00 00 40 00 00 40 40" },
        { "{v = vmath.vector4(1, 2, 3, 4)}", "48 44 54 42 03 00 00 00 01 00 04 07 01 00 00 00 76 01 00 00 "
                                             "00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40" },
        { "{[1] = vmath.quat(1, 2, 3, 4)}", "48 44 54 42 03 00 00 00 01 00 03 07 01 00 00 00 02 00 00 00 "
                                            "00 00 80 3f 00 00 00 40 00 00 40 40 00 00 80 40" },
        { "{h = hash('abc')}", "48 44 54 42 03 00 00 00 01 00 04 07 01 00 00 00 68 04 00 00 07 75 47 08 c6 c9 a0 a6" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        // The cases have a single key or are plain arrays, so the order of entries, and with it
        // the bytes, is predictable.
        EXPECT_EQ(c.hex, Hex(Write(c.table)));
    }
}

TEST_F(TableImageTest, MatrixAndUrlPayloads)
{
    Image matrix;
    // One entry with a string key and a userdata value. The byte before the padding is the
    // subtype: 0 to 2 are the vectors and the quaternion, 3 the matrix, 4 a hash, 5 a url.
    matrix.Header(3).U16(1).U8(4).U8(7).Text32("m").U8(3).Pad();
    for (int c = 0; c < 4; ++c)
    {
        // Floats go column by column, while the Lua fields are named row first. Value 6, the
        // seventh float, has c = 1 and r = 2 and is m21 in Lua.
        for (int r = 0; r < 4; ++r)
            matrix.F32((float)(c * 4 + r));
    }
    EXPECT_EQ(Hex(matrix.m_Bytes),
              Hex(Write("{m = (function() local m = vmath.matrix4() for c = 0, 3 do for r = 0, 3 do "
                        "m['m' .. r .. c] = c * 4 + r end end return m end)()}")));

    tnMessage::SocketId socket = 0;
    // Supplies the socket id expected in the payload; no socket of that name is opened in this
    // test.
    tnMessage::GetSocket("a", &socket);
    Image url;
    // The payload is four 64-bit values: the socket, a zero, the path hashed with its slash and
    // the fragment hashed without its '#'. Before them, 8 + 2 + 2 + 4 + 1 + 1 = 18 bytes are
    // padded to 20.
    url.Header(3).U16(1).U8(4).U8(7).Text32("u").U8(5).Pad().U64(socket).U64(0).U64(tnHashString64("/b")).U64(tnHashString64("c"));
    EXPECT_EQ(Hex(url.m_Bytes), Hex(Write("{u = msg.url('a:/b#c')}")));
}

TEST_F(TableImageTest, RoundTrip)
{
    // Covers the largest and smallest number keys, strings with zeros inside and an empty key. The
    // NaN is checked separately, because deep_equal would report it as different even after a
    // correct round trip.
    const char* code =
        "local t = {\n"
        "  1, 2.5, -7, 'x', true, false, '', 'with\\0zero',\n"
        "  [-1] = -1, [-4294967295] = 'lowest', [4294967295] = 'highest', [0] = 0,\n"
        "  name = 'player', [''] = 'empty key', ['k\\0z'] = 'zero in key',\n"
        "  huge = math.huge, tiny = -math.huge, small = 1e-300,\n"
        "  v3 = vmath.vector3(1, -2, 3.5), v4 = vmath.vector4(1, 2, 3, 4),\n"
        "  q = vmath.quat(0, 0, 0.5, 0.5), m = vmath.matrix4_rotation_z(1),\n"
        "  h = hash('enemy'), u = msg.url('main:/level/enemy#body'),\n"
        "  nested = { deeper = { deepest = { 1, 2, { 'x' } } }, [3] = vmath.vector3(9) },\n"
        "}\n"
        "local image = image_write(t)\n"
        "local r = image_read(image)\n"
        "assert(deep_equal(t, r))\n"
        "assert(r.h == hash('enemy'))\n"
        "assert(r.m.m01 == t.m.m01 and r.m.c3 == t.m.c3)\n"
        "local nan = image_read(image_write({n = 0/0}))\n"
        "assert(nan.n ~= nan.n)\n"
        // A table shared by two keys is not a cycle: it is written twice.
        "local shared = {1}\n"
        "local s = image_read(image_write({a = shared, b = shared}))\n"
        "assert(s.a[1] == 1 and s.b[1] == 1 and s.a ~= s.b)\n";
    EXPECT_EQ(0, Run(code));
}

TEST_F(TableImageTest, ManyEntriesAndDeepNesting)
{
    // The count is 16 bits wide, hence 65535. From the second entry on, each takes 2 + 4 + 2 + 8 =
    // 16 bytes and the first 14, which makes 65535 * 16 + 8 bytes in total and fits the size
    // given. The failing call gets 2^21 bytes, so that the count and not the space is what stops
    // it. The loop starts at 2 because the empty table is already level one, so d has exactly
    // tnlimit levels and {d} one too many.
    const char* code =
        "local t = {} for i = 1, 65535 do t[i] = i end\n"
        "local r = image_read(image_write(t, 65535 * 16 + 16))\n"
        "assert(#r == 65535 and r[65535] == 65535)\n"
        "t[65536] = 1\n"
        "expect_error('too many values in table, 65535 is max', image_write, t, 2 ^ 21)\n"
        "local d = {} for i = 2, tnlimit do d = {d} end\n"
        "local depth, r = 0, image_read(image_write(d))\n"
        "while r do depth = depth + 1 r = r[1] end\n"
        "assert(depth == tnlimit, depth)\n"
        "expect_error('table nested too deeply, ' .. tnlimit .. ' levels is max', image_write, {d})\n";
    // Set before the script runs, so the test follows the constant when the limit changes.
    lua_pushinteger(L, tnScript::TABLE_IMAGE_MAX_DEPTH);
    lua_setglobal(L, "tnlimit");
    EXPECT_EQ(0, Run(code));
}

TEST_F(TableImageTest, WriterErrors)
{
    struct Case { const char* table; uint32_t size; const char* error; };
    // A header error reports the whole buffer, later ones the space of the table at hand: 27 bytes
    // for {a = 1} leave 27 - 8 = 19, while in {t = {a = 1}} the inner table starts at byte 17 and
    // reports 10. The type in brackets after "value" is that of the key, so {true} says number. An
    // 8-byte buffer is refused although the header would just fill it.
    const Case cases[] = {
        { "{}", 8, "buffer (8 bytes) too small for header (8 bytes)" },
        { "{}", 0, "buffer (0 bytes) too small for header (8 bytes)" },
        { "{}", 9, "table too large" },
        { "42", 64, "table expected, got number" },
        { "{[true] = 1}", 64, "keys in table must be of type number or string (found boolean)" },
        { "{[{}] = 1}", 64, "keys in table must be of type number or string (found table)" },
        { "{f = print}", 64, "unsupported value type in table: function" },
        { "{c = coroutine.create(print)}", 64, "unsupported value type in table: thread" },
        { "{p = __script_context}", 64, "unsupported value type in table: userdata" },
        { "{v = vmath.vector({1, 2})}", 64, "unsupported value type in table: userdata" },
        { "{n = newproxy()}", 64, "unsupported value type in table: userdata" },
        { "{[4294967296] = 1}", 64, "index out of bounds, max is 4294967295" },
        { "{[-4294967296] = 1}", 64, "index out of bounds, max is 4294967295" },
        { "{[1.5] = 1}", 64, "number keys in table must be whole numbers (found 1.5 at element #1)" },
        { "{[-0.25] = 1}", 64, "number keys in table must be whole numbers (found -0.25 at element #1)" },
        { "{[1/0] = 1}", 64, "index out of bounds, max is 4294967295" },
        { "(function() local t = {} t.me = t return t end)()", 64, "table contains itself (a cycle at element #1)" },
        { "(function() local t = {a = {}} t.a.b = {t} return t end)()", 64, "table contains itself (a cycle at element #1)" },
        // {a = 1} needs 28 bytes: the double does not fit.
        { "{a = 1}", 27, "buffer (19 bytes) too small for table, exceeded at value (string) for element #1" },
        { "{abc = 1}", 14, "buffer (6 bytes) too small for table, exceeded at 'abc' for element #1" },
        { "{s = 'long'}", 20, "buffer (12 bytes) too small for table, exceeded at 'long' for element #1" },
        { "{true}", 11, "buffer (3 bytes) too small for table, exceeded at key for element #1" },
        { "{true}", 13, "table too large" },
        { "{true}", 16, "buffer (8 bytes) too small for table, exceeded at value (number) for element #1" },
        { "{v = vmath.vector3()}", 17, "buffer (9 bytes) too small for table, exceeded at value (string) for element #1" },
        { "{v = vmath.vector3()}", 31, "buffer (23 bytes) too small for table, exceeded at value (string) for element #1" },
        { "{t = {a = 1}}", 27, "buffer (10 bytes) too small for table, exceeded at value (string) for element #1" },
        { "{t = {}}", 18, "table too large" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        std::string error;
        Write(c.table, c.size, &error);
        // The error is searched rather than compared as a whole. A write that wrongly succeeds
        // leaves it empty, which fails here too.
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
}

// Every buffer smaller than the image fails without writing past its end;
// one of exactly the image's size succeeds.
TEST_F(TableImageTest, EveryShortBufferFails)
{
    const char* tables[] = {
        "{a = 1, b = 'text', c = true, d = {x = 2, [-5] = vmath.vector3(1, 2, 3)}, e = hash('e'), f = msg.url('#f'),"
        " g = vmath.matrix4(), h = {}, [7] = vmath.quat()}",
        "{1, 2, 3, {4, {5, {6}}}, 'seven', vmath.vector4(8)}",
    };
    for (const char* table : tables)
    {
        SCOPED_TRACE(table);
        // One table object: key order (and so padding) differs between two
        // constructions of the same table, as string hashing is seeded per run.
        ASSERT_EQ(0, Run((std::string("shared_table = ") + table).c_str()));
        Bytes image = Write("shared_table");
        // Ensures that the loop below also reaches sizes beyond the header.
        ASSERT_GT(image.size(), 8u);
        std::string error;
        // The exact size must be enough: the writer may not ask for spare room.
        EXPECT_EQ(image.size(), Write("shared_table", (uint32_t)image.size(), &error).size());
        EXPECT_EQ("", error);
        // Starts at 0, which also covers the null buffer, and ends one byte short of the image.
        for (uint32_t size = 0; size < image.size(); ++size)
        {
            SCOPED_TRACE(size);
            EXPECT_TRUE(Write("shared_table", size, &error).empty());
            // Which of the two texts appears depends on the field the end of the buffer falls in.
            EXPECT_TRUE(error.find("too small") != std::string::npos || error.find("table too large") != std::string::npos) << error;
        }
    }
}

TEST_F(TableImageTest, ReadsOlderVersions)
{
    struct Case { const char* name; Bytes image; const char* expected; };
    std::vector<Case> cases;
    {
        // Version 0 without a header: u16 keys, zero-terminated strings.
        Image v0;
        // The first bytes are the count 3, not the letters of a header. The entry x shows the
        // padding: its key ends at byte 13, so the double starts at 16. Key 65535 is the largest a
        // 16-bit key can hold.
        v0.U16(3).U8(3).U8(4).U16(1).Text0("ab").U8(4).U8(3).Text0("x").Pad().F64(2.5).U8(3).U8(1).U16(65535).U8(1);
        cases.push_back({ "version 0", v0.m_Bytes, "{'ab', x = 2.5, [65535] = true}" });
    }
    {
        // Version 0 behind a header.
        Image v0;
        // The body has the same form as without a header; the version field merely states 0.
        v0.Header(0).U16(1).U8(4).U8(4).Text0("k").Text0("v");
        cases.push_back({ "version 0 with header", v0.m_Bytes, "{k = 'v'}" });
    }
    {
        // Version 1: variable-length keys (300 = ac 02), zero-terminated strings.
        Image v1;
        // Keys hold seven bits per byte, lowest first, and a set top bit means that another byte
        // follows. 300 is 2 * 128 + 44, so ac (44 with the top bit) and then 02. 4294967295 needs
        // five bytes, the last with the four bits left over. The nested table uses the same key
        // and string forms but has no header of its own.
        v1.Header(1).U16(4).U8(3).U8(1).U8(0xac).U8(0x02).U8(1)
          .U8(4).U8(5).Text0("sub").U16(1).U8(3).U8(4).U8(1).Text0("inner")
          .U8(3).U8(3).U8(0xff).U8(0xff).U8(0xff).U8(0xff).U8(0x0f).Pad().F64(-1.25)
          .U8(4).U8(7).Text0("v").U8(0).Pad().F32(1).F32(2).F32(3);
        cases.push_back({ "version 1", v1.m_Bytes,
                          "{[300] = true, sub = {'inner'}, [4294967295] = -1.25, v = vmath.vector3(1, 2, 3)}" });
    }
    {
        // Version 2: variable-length keys, length-prefixed strings.
        Image v2;
        // 127 is the largest key that fits in a single byte.
        v2.Header(2).U16(3).U8(3).U8(4).U8(0x7f).Text32("seven f").U8(4).U8(1).Text32("flag").U8(0)
          .U8(4).U8(7).Text32("h").U8(4).Pad().U64(tnHashString64("enemy"));
        cases.push_back({ "version 2", v2.m_Bytes, "{[127] = 'seven f', flag = false, h = hash('enemy')}" });
    }
    {
        Image v3;
        // Tag 64, hex 40, marks the key as negative, and the four bytes after it hold the
        // magnitude 12.
        v3.Header(3).U16(2).U8(64).U8(4).U32(12).Text32("minus twelve").U8(4).U8(7).Text32("q").U8(2).Pad()
          .F32(0).F32(0).F32(1).F32(0);
        cases.push_back({ "version 3", v3.m_Bytes, "{[-12] = 'minus twelve', q = vmath.quat(0, 0, 1, 0)}" });
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectRead(c.image, c.expected);
    }
}

TEST_F(TableImageTest, ReaderErrors)
{
    struct Case { const char* name; Bytes image; const char* error; };
    std::vector<Case> cases;
    // 4 + 2 + 1 = 7 bytes, one short of a header.
    cases.push_back({ "short", Image().Text("HDTB").U16(3).U8(0).m_Bytes,
                      "Not enough data to read table header (buffer size: 7, header size: 8)" });
    cases.push_back({ "empty", Bytes(), "Not enough data to read table header (buffer size: 0, header size: 8)" });
    cases.push_back({ "version 4", Image().Header(4).U16(0).m_Bytes,
                      "Unsupported serialized table data: version = 0x4 (current = 0x3)" });
    // The header is complete but the count is missing, so no element has been reached and the
    // number is 0.
    cases.push_back({ "no count", Image().Header(3).m_Bytes,
                      "Reading outside of buffer after table header element #0 (depth: #0)" });
    // Only the first entry is there, yet the expected number is the count, 65535. The number in
    // this message therefore does not tell how many entries were read.
    cases.push_back({ "lying count", Image().Header(3).U16(65535).U8(3).U8(1).U32(1).U8(1).m_Bytes,
                      "Reading outside of buffer after key-value tags element #65535 (depth: #0)" });
    // 5 is the tag for a table, which is valid for a value but not for a key.
    cases.push_back({ "key type", Image().Header(3).U16(1).U8(5).U8(1).U32(1).U8(1).m_Bytes, "Unknown key type 5" });
    // The tag for negative keys belongs to version 3; versions 0 and 2 must refuse it as unknown.
    cases.push_back({ "negative key in version 2", Image().Header(2).U16(1).U8(64).U8(1).U8(1).U8(1).m_Bytes,
                      "Unknown key type 64" });
    cases.push_back({ "negative key in version 0", Image().Header(0).U16(1).U8(64).U8(1).U16(1).U8(1).m_Bytes,
                      "Unknown key type 64" });
    // Five bytes of seven bits already cover 32 bits, so a fifth byte that announces a sixth is an
    // error.
    cases.push_back({ "six-byte number", Image().Header(1).U16(1).U8(3).U8(1).U8(0x81).U8(0x81).U8(0x81).U8(0x81).U8(0x81).U8(0x01).U8(1).m_Bytes,
                      "Invalid number encoding" });
    // Version 3 keys take four bytes and only two are given.
    cases.push_back({ "cut number key", Image().Header(3).U16(1).U8(3).U8(1).U16(1).m_Bytes,
                      "Reading outside of buffer after key number element #1 (depth: #0)" });
    // The top bit of 0x80 promises another byte, but the image ends there.
    cases.push_back({ "cut variable key", Image().Header(2).U16(1).U8(3).U8(1).U8(0x80).m_Bytes,
                      "Reading outside of buffer after key number element #1 (depth: #0)" });
    // These type errors count elements from 0, and the type in brackets is the key's. In the
    // trace, "{1|" opens a table with one entry and KS stands for a string key.
    cases.push_back({ "value type", Image().Header(3).U16(1).U8(4).U8(2).Text32("p").U32(0).m_Bytes,
                      "Table contains invalid type (string) at element #0: {1|KS" });
    // The trace reads: two entries, number key, boolean value, number key. It stops before the
    // refused value, which is the second entry and thus element #1.
    cases.push_back({ "second value type", Image().Header(3).U16(2).U8(3).U8(1).U32(1).U8(1).U8(3).U8(6).U32(2).U32(0).m_Bytes,
                      "Table contains invalid type (number) at element #1: {2|KNVBKN" });
    // Subtype 9 lies above the highest one used, 5 for a url. VU shows that the value was
    // recognised as userdata before its subtype was refused.
    cases.push_back({ "subtype", Image().Header(3).U16(1).U8(3).U8(7).U32(1).U8(9).Pad().U32(0).m_Bytes,
                      "Table contains invalid UserData subtype (number) at element #0: {1|KNVU" });
    cases.push_back({ "cut bool", Image().Header(3).U16(1).U8(3).U8(1).U32(1).m_Bytes,
                      "Reading outside of buffer after value bool element #1 (depth: #0)" });
    // Two of the three floats are present.
    cases.push_back({ "cut vector3", Image().Header(3).U16(1).U8(3).U8(7).U32(1).U8(0).Pad().F32(1).F32(2).m_Bytes,
                      "Reading outside of buffer after udata vec3 element #1 (depth: #0)" });
    cases.push_back({ "cut subtype", Image().Header(3).U16(1).U8(3).U8(7).U32(1).m_Bytes,
                      "Reading outside of buffer after descriptor for udata element #1 (depth: #0)" });
    // A hash takes eight bytes and four are present.
    cases.push_back({ "cut hash", Image().Header(3).U16(1).U8(3).U8(7).U32(1).U8(4).Pad().U32(0).m_Bytes,
                      "Reading outside of buffer after udata hash element #1 (depth: #0)" });
    // A url takes 32 bytes and eight are present.
    cases.push_back({ "cut url", Image().Header(3).U16(1).U8(3).U8(7).U32(1).U8(5).Pad().U64(1).m_Bytes,
                      "Reading outside of buffer after udata url element #1 (depth: #0)" });
    cases.push_back({ "cut matrix", Image().Header(3).U16(1).U8(3).U8(7).U32(1).U8(3).Pad().U64(1).m_Bytes,
                      "Reading outside of buffer after udata mat4 element #1 (depth: #0)" });
    // The outer entry is whole; the inner table has its count and one of two tag bytes, hence
    // depth 1.
    cases.push_back({ "cut nested table", Image().Header(3).U16(1).U8(3).U8(5).U32(1).U16(1).U8(3).m_Bytes,
                      "Reading outside of buffer after key-value tags element #1 (depth: #1)" });
    // The wanted size is limited to 2147483647, the largest signed 32-bit value, so adding the
    // prefix cannot wrap to a small number. The 5 bytes left are the length field and the one byte
    // after it.
    cases.push_back({ "huge string length", Image().Header(3).U16(1).U8(4).U8(1).U32(0xffffffff).U8(1).m_Bytes,
                      "Reading outside of buffer at element #1 (string) [value_len=4294967295]: wanted to read: 2147483647 bytes left: 5" });
    // The length itself is cut, so value_len stays 0 and only its four bytes are wanted.
    cases.push_back({ "cut string length", Image().Header(3).U16(1).U8(4).U8(1).U16(1).m_Bytes,
                      "Reading outside of buffer at element #1 (string) [value_len=0]: wanted to read: 4 bytes left: 2" });
    // Without a closing zero the text would need at least one byte more than the three left.
    cases.push_back({ "unterminated string", Image().Header(1).U16(1).U8(4).U8(1).Text("abc").m_Bytes,
                      "Reading outside of buffer at element #1 (string): wanted to read: 4 bytes left: 3" });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectReadError(c.image, c.error);
    }
}

TEST_F(TableImageTest, OutOfBufferMessage)
{
    // {a = 1} cut one byte short of the double.
    Bytes image = Write("{a = 1}");
    image.pop_back();
    std::string error = Read(image);
    char expected[256];
    // The extent is 19 bytes after the header; the double would end one byte beyond it.
    snprintf(expected, sizeof(expected), "Reading outside of buffer after value number element #1 (depth: #0) [BufStart: 0x");
    EXPECT_NE(std::string::npos, error.find(expected)) << error;
    // 27 bytes without the header make 19. The trace ends in VN, so the value is noted before the
    // check that its eight bytes fit.
    EXPECT_NE(std::string::npos, error.find("BufSize: 19, Bytes OOB: -1].\n'{1|KSVN'")) << error;

    // {1, 'a'} cut in the last string traces {2|KNVNKNVS.
    image = Write("{1, 'a'}");
    // Leaves 34 bytes, 26 of them after the header. The last string wants its length field and one
    // letter, 5 bytes, but only the 4 of the length remain.
    image.pop_back();
    error = Read(image);
    EXPECT_NE(std::string::npos,
              error.find("Reading outside of buffer at element #2 (string) [value_len=1]: wanted to read: 5 bytes left: 4 [BufStart: 0x"))
        << error;
    EXPECT_NE(std::string::npos, error.find(", BufSize: 26]\n'{2|KNVNKNVS'")) << error;

    // The tag pieces report the bytes left plus 2.
    error = Read(Image().Header(3).U16(2).U8(3).U8(1).U32(1).U8(1).U8(3).m_Bytes);
    EXPECT_NE(std::string::npos, error.find("after key-value tags element #2 (depth: #0)")) << error;
    // The 10 bytes are the count, a first entry of seven and a single tag; that one byte left plus
    // 2 gives the 3.
    EXPECT_NE(std::string::npos, error.find("BufSize: 10, Bytes OOB: 3].\n'{2|KNVB'")) << error;
}

TEST_F(TableImageTest, TraceKeepsTheLast128Characters)
{
    // 100 entries of four characters each, KNVN, are far more than the trace can hold, so its
    // opening bracket and count must have been dropped.
    Bytes image = Write("(function() local t = {} for i = 1, 100 do t[i] = i end return t end)()");
    image.pop_back();
    std::string error = Read(image);
    size_t open = error.find('\'');
    size_t close = error.rfind('\'');
    ASSERT_NE(std::string::npos, open);
    std::string trace = error.substr(open + 1, close - open - 1);
    EXPECT_EQ(128u, trace.size());
    // The newest characters are the ones kept, so the trace ends with the entry whose double was
    // cut.
    EXPECT_EQ("KNVNKNVN", trace.substr(trace.size() - 8));
}

TEST_F(TableImageTest, DeepImagesAreRefused)
{
    Image deep;
    deep.Header(3);
    // One level is 2 + 1 + 1 + 4 = 8 bytes: a count of 1, the two tags and key 1, with the next
    // table as its value. The reader has to give up at the limit, long before the 100000 levels
    // end.
    for (int i = 0; i < 100000; ++i)
        deep.U16(1).U8(3).U8(5).U32(1);
    char expected[96];
    snprintf(expected, sizeof(expected), "Table nested too deeply (depth: #%d), %d levels is max", (int)tnScript::TABLE_IMAGE_MAX_DEPTH,
             (int)tnScript::TABLE_IMAGE_MAX_DEPTH);
    ExpectReadError(deep.m_Bytes, expected);
}

// Damaged images either read or raise; nothing is read beyond the extent.
TEST_F(TableImageTest, DamagedImages)
{
    Bytes image = Write("{a = 1, b = 'text', c = true, d = {x = 2, [-5] = vmath.vector3(1, 2, 3), {{{}}}}, e = hash('e'),"
                        " f = msg.url('#f'), g = vmath.matrix4(), [7] = vmath.quat(), [8] = vmath.vector4()}");
    for (size_t size = 0; size < image.size(); ++size)
    {
        SCOPED_TRACE(size);
        // A prefix lacks at least the last byte of an entry that its count promises, so even the
        // longest one must raise.
        EXPECT_NE("", Read(Bytes(image.begin(), image.begin() + size)));
    }
    // A fixed seed repeats the same sequence of random numbers in every run.
    uint32_t seed = 12345;
    for (int i = 0; i < 4000; ++i)
    {
        Bytes damaged = image;
        // Between one and four bytes are replaced.
        int flips = 1 + (int)(tnScript::RandomNext(&seed) % 4);
        for (int f = 0; f < flips; ++f)
        {
            // Starts after the 8 header bytes, so the version stays valid and the damage reaches
            // the entries.
            uint32_t at = 8 + tnScript::RandomNext(&seed) % (uint32_t)(damaged.size() - 8);
            damaged[at] = (uint8_t)tnScript::RandomNext(&seed);
        }
        // The result is ignored on purpose, as a damaged image may still be readable. What counts
        // is that the exact heap buffer is not overrun.
        Read(damaged);
    }
    // A full collection walks the objects the reads have left behind, so a damaged Lua heap would
    // show here.
    lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(TableImageTest, UnalignedImageAsserts)
{
    Bytes image = Write("{a = 1}");
    std::vector<char> storage(image.size() + 8);
    // Rounds up to a multiple of 4 and adds 1: an address ending in 0 becomes one ending in 5. The
    // shift is at most 5 bytes, within the 8 spare ones.
    char* unaligned = (char*)(((uintptr_t)storage.data() + 4) & ~(uintptr_t)3) + 1;
    memcpy(unaligned, image.data(), image.size());
    ReadArgs args = { unaligned, (uint32_t)image.size() };
    // An assertion ends the process instead of raising, so lua_pcall cannot turn it into an error
    // and a child process is needed. The brackets are escaped because the expected text is a
    // regular expression.
    EXPECT_DEATH(
        {
            lua_pushcfunction(L, ReadThunk);
            lua_pushlightuserdata(L, &args);
            lua_pcall(L, 1, 1, 0);
        },
        "\\(\\(\\(intptr_t\\) buffer\\) & 3\\) == 0");
}
