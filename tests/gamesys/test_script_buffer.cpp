// The buffer module: buffer and stream values, their conversions and index
// checks, creation and copies with their errors; and the resource module's
// buffer functions (load, set, get_buffer, set_buffer), its constants and
// the manifest number, over buffer resources and plain files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_dir.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_buffer.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/buffer.h"

namespace
{
    using tnGameSystem::BufferResource;

    // A file that cannot be opened fails the running test but still returns an empty string, so
    // the caller goes on. Binary mode keeps the bytes as they are on disk.
    std::string ReadFile(const std::string& path)
    {
        std::string bytes;
        FILE* f = fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, f) << path;
        if (!f)
            return bytes;
        char chunk[4096];
        size_t n;
        // Appends just the n bytes that were read, so a short last chunk brings no stale data
        // along. A return of 0 ends the loop.
        while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
            bytes.append(chunk, n);
        fclose(f);
        return bytes;
    }

    // 1000 bytes that are not all alike: byte i is (i * 7) mod 256.
    std::string ThousandBytes()
    {
        std::string bytes(1000, 0);
        // The product wraps when it is cut to a byte: i = 37 gives 259, stored as 3. Zero bytes
        // occur too, at i = 0 and i = 256, so code that stops at a zero would lose data.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char)(uint8_t)(i * 7);
        return bytes;
    }

    // Each test gets its own directory, resource factory and Lua state. Tests drive the modules
    // through Lua, Holds and Fails, and look at the C++ side through Load and RefCount.
    class BufferModuleTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Lets a hash be printed as the string it was made from, which expected texts such as
            // hash("position") rely on. It is on before the Lua code here hashes its names.
            tnHashEnableReverseHash(true);
            tnTDF::BuildDescriptorRegistry();
            tnBuffer::NewContext();
            // The fixture files are copied next to the generated ones, so one mount serves them
            // both and a test names them from its root, as in /buf_four.bufferc.
            for (const char* name : {"buf_four.bufferc", "buf_quad.bufferc", "buf_empty.bufferc"})
                m_Dir.Write(name, ReadFile(std::string(TN_GAMESYS_FIXTURE_DIR) + "/" + name));
            m_Dir.Write("bytes1000.bin", ThousandBytes());
            // A file of no bytes is how the tests get a buffer without elements, since
            // buffer.create refuses a count of 0.
            m_Dir.Write("empty.bin", "");

            tnResource::FactoryParams params;
            // The temporary directory is the root of the resource paths. The factory has to exist
            // before the type is registered and before the script libraries receive it.
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir.Path()).c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(tnResource::RESULT_OK,
                      tnResource::RegisterResourceType(m_Factory, "bufferc", 0, tnGameSystem::ResBufferPreload, tnGameSystem::ResBufferCreate,
                                                       0, tnGameSystem::ResBufferDestroy, tnGameSystem::ResBufferRecreate));
            m_Script = tnScript::CreateContext(0, 0, false);
            ASSERT_NE(nullptr, m_Script);
            tnScript::InitContext(m_Script);
            // The Lua state belongs to the script context, so TearDown closes it through the
            // context and not by itself.
            L = tnScript::GetContextLuaState(m_Script);
            m_Libs.m_LuaState = L;
            m_Libs.m_Factory = m_Factory;
            ASSERT_TRUE(tnGameSystem::InitializeScriptLibs(m_Libs));
            // Helpers shared by the tests. version reads the content version out of a buffer's
            // text; stream returns a buffer and its one stream, so select(2, stream(0, 1)) is the
            // stream alone. fill(s, 10) writes 10, 11, 12 and so on, and values joins a stream
            // with spaces for comparing.
            ASSERT_EQ("", Lua("function version(b) return tonumber(tostring(b):match('version = (%d+)')) end\n"
                              "function stream(type, count, components)\n"
                              "  local b = buffer.create(count, { { name = 'v', type = type, count = components or 1 } })\n"
                              "  return b, buffer.get_stream(b, 'v')\n"
                              "end\n"
                              "function fill(s, from) for i = 1, #s do s[i] = from + i - 1 end end\n"
                              "function zero(s) for i = 1, #s do s[i] = 0 end end\n"
                              "function values(s) local t = {} for i = 1, #s do t[i] = s[i] end return table.concat(t, ' ') end"));
        }

        // Undoes SetUp in reverse. The null checks are needed because a failed ASSERT in SetUp
        // returns early, and TearDown runs all the same with some members still 0.
        void TearDown() override
        {
            if (m_Script)
            {
                tnGameSystem::FinalizeScriptLibs(m_Libs);
                // Closing the state collects every value, giving back the
                // resource references of borrowed buffers while the factory lives.
                tnScript::ShutdownContext(m_Script);
                tnScript::DestroyContext(m_Script);
            }
            // The references taken by Load go back while the factory still exists, after the Lua
            // values have given back theirs.
            for (void* resource : m_Held)
                tnResource::Release(m_Factory, resource);
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
            // Comes last, because buffers of Lua values and of resources may live until the steps
            // above have run.
            tnBuffer::DeleteContext();
        }

        // Runs Lua: "" or the error text.
        std::string Lua(const std::string& code)
        {
            if (luaL_dostring(L, code.c_str()) == 0)
                return "";
            // Copied before the pop: the pointer belongs to the Lua string on the stack, which may
            // be collected once it is removed.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }

        // The condition is evaluated inside Lua, so it can use globals that earlier Lua calls left
        // behind. A false condition or an error in it fails the test without stopping it, and the
        // condition is printed.
        void Holds(const std::string& condition) { EXPECT_EQ("", Lua("assert(" + condition + ")")) << condition; }

        // Compares the end of the error text alone, since Lua may put the chunk name and line in
        // front. Code that raises no error gives "", which is shorter than the wanted text and so
        // fails.
        void Fails(const std::string& code, const std::string& error)
        {
            const std::string got = Lua(code);
            EXPECT_TRUE(got.size() >= error.size() && got.compare(got.size() - error.size(), error.size(), error) == 0)
                << code << "\n  gave: " << got << "\n  want: " << error;
        }

        // Each call takes one reference and keeps it in m_Held until TearDown, so tests can use
        // the pointer to the end and must count that reference in RefCount. A failed load returns
        // null and holds nothing.
        BufferResource* Load(const char* path)
        {
            void* resource = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
            if (resource)
                m_Held.push_back(resource);
            return (BufferResource*)resource;
        }

        uint32_t RefCount(const char* path) { return tnResource::GetRefCountByHash(m_Factory, tnHashString64(path)); }

        tnTest::TempDir                m_Dir;
        // The handles start at 0 so that TearDown can tell how far SetUp got.
        tnResource::HFactory           m_Factory = 0;
        tnScript::Context*             m_Script = 0;
        lua_State*                     L = 0;
        tnGameSystem::ScriptLibContext m_Libs;
        std::vector<void*>             m_Held;
    };
}

TEST_F(BufferModuleTest, TheConstantsOfBothModules)
{
    struct Case { const char* m_Name; int m_Value; };
    // Scripts may store these numbers, so the values themselves are fixed here and not just the
    // names. Gaps, such as 1 between LUMINANCE and RGB, are numbers without a constant in this
    // table.
    const Case cases[] = {
        {"buffer.VALUE_TYPE_UINT8", 0}, {"buffer.VALUE_TYPE_UINT16", 1}, {"buffer.VALUE_TYPE_UINT32", 2},
        {"buffer.VALUE_TYPE_UINT64", 3}, {"buffer.VALUE_TYPE_INT8", 4}, {"buffer.VALUE_TYPE_INT16", 5},
        {"buffer.VALUE_TYPE_INT32", 6}, {"buffer.VALUE_TYPE_INT64", 7}, {"buffer.VALUE_TYPE_FLOAT32", 8},
        {"resource.TEXTURE_TYPE_2D", 0}, {"resource.TEXTURE_TYPE_CUBE_MAP", 1},
        {"resource.TEXTURE_FORMAT_LUMINANCE", 0}, {"resource.TEXTURE_FORMAT_RGB", 2}, {"resource.TEXTURE_FORMAT_RGBA", 3},
        {"resource.TEXTURE_FORMAT_DEPTH", 6}, {"resource.TEXTURE_FORMAT_STENCIL", 7},
        {"resource.TEXTURE_FORMAT_RGB_PVRTC_2BPPV1", 8}, {"resource.TEXTURE_FORMAT_RGB_PVRTC_4BPPV1", 9},
        {"resource.TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1", 10}, {"resource.TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1", 11},
        {"resource.TEXTURE_FORMAT_RGB_ETC1", 12}, {"resource.TEXTURE_FORMAT_RGBA_ETC2", 15},
        {"resource.TEXTURE_FORMAT_RGBA_ASTC_4x4", 16}, {"resource.TEXTURE_FORMAT_RGB_BC1", 17},
        {"resource.TEXTURE_FORMAT_RGBA_BC3", 18}, {"resource.TEXTURE_FORMAT_R_BC4", 19},
        {"resource.TEXTURE_FORMAT_RG_BC5", 20}, {"resource.TEXTURE_FORMAT_RGBA_BC7", 21},
        {"resource.LIVEUPDATE_OK", 0}, {"resource.LIVEUPDATE_INVALID_RESOURCE", -3},
        {"resource.LIVEUPDATE_VERSION_MISMATCH", -4}, {"resource.LIVEUPDATE_ENGINE_VERSION_MISMATCH", -5},
        {"resource.LIVEUPDATE_SIGNATURE_MISMATCH", -6}, {"resource.LIVEUPDATE_SCHEME_MISMATCH", -7},
        {"resource.LIVEUPDATE_BUNDLED_RESOURCE_MISMATCH", -8}, {"resource.LIVEUPDATE_FORMAT_ERROR", -9},
    };
    for (const Case& c : cases)
        Holds(std::string("type(") + c.m_Name + ") == 'number' and " + c.m_Name + " == " + std::to_string(c.m_Value));
    // Nothing else: 9 value types, 2 texture types, 17 texture formats, 8 live-update results.
    Holds("(function() local n = 0 for k, v in pairs(buffer) do if type(v) == 'number' then n = n + 1 end end return n end)() == 9");
    // Counting the numeric fields finds a constant that was added without a row above: 2 + 17 + 8
    // = 27. Functions in the module table are not counted.
    Holds("(function() local n = 0 for k, v in pairs(resource) do if type(v) == 'number' then n = n + 1 end end return n end)() == 27");
    Holds("resource.get_current_manifest() == 180895692");
    Holds("resource.is_using_liveupdate_data() == false");
}

TEST_F(BufferModuleTest, ABufferOfOneStreamHasItsLengthValuesAndText)
{
    ASSERT_EQ("", Lua("b = buffer.create(3, { { name = 'position', type = buffer.VALUE_TYPE_FLOAT32, count = 3 } })\n"
                      "s = buffer.get_stream(b, 'position')"));
    // The length of a buffer is its elements, that of a stream its values: 3 elements of 3
    // components make 9.
    Holds("#b == 3 and #s == 9");
    // The version is still 0 because getting a stream is not a write; the text lists each stream
    // as name, value type and count.
    Holds("tostring(b) == 'buffer.buffer(count = 3, version = 0{ hash(\"position\"), buffer.VALUE_TYPE_FLOAT32, 3 })'");
    Holds("tostring(s) == 'buffer.bufferstream({ hash(\"position\"), buffer.VALUE_TYPE_FLOAT32, 3 })'");
    // Two streams are joined by ", "; every write raises the content version.
    ASSERT_EQ("", Lua("two = buffer.create(2, { { name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1 },"
                      "                         { name = hash('b'), type = buffer.VALUE_TYPE_INT16, count = 2 } })\n"
                      "t = buffer.get_stream(two, 'b'); t[1] = 1; t[4] = 2"));
    // Version 2 comes from the two writes to t, at indices 1 and 4. The stream declared by a plain
    // string and the one declared by a hash print alike.
    Holds("tostring(two) == 'buffer.buffer(count = 2, version = 2{ hash(\"a\"), buffer.VALUE_TYPE_UINT8, 1 }, "
          "{ hash(\"b\"), buffer.VALUE_TYPE_INT16, 2 })'");
    // Values of an interleaved stream are element by element, component by component.
    ASSERT_EQ("", Lua("fill(s, 1); fill(t, 10)"));
    // Index i maps to element (i - 1) / 2 and component (i - 1) % 2 in t, so t[3] = 12 is the
    // first component of the second element.
    Holds("values(s) == '1 2 3 4 5 6 7 8 9' and values(t) == '10 11 12 13'");
}

TEST_F(BufferModuleTest, WritesConvertToTheStreamsTypeInDefinedArithmetic)
{
    struct Case { const char* m_Type; const char* m_Written; const char* m_Read; };
    // Integers drop the fraction towards zero and then wrap to the width: 300 - 256 = 44, -129 +
    // 256 = 127, 70000 - 65536 = 4464. NaN and the infinities give 0, and so does 1e300, a
    // multiple of 2^32. UINT64 turns -1 into 2^64 - 1, which a Lua number can only hold rounded to
    // 2^64. FLOAT32 rounds to the nearest float, or to infinity beyond its range.
    const Case cases[] = {
        {"UINT8", "300", "44"},
        {"UINT8", "-1", "255"},
        {"UINT8", "255.9", "255"},
        {"UINT8", "-0.5", "0"},
        {"UINT8", "2^40 + 7", "7"},
        {"UINT8", "0/0", "0"},
        {"UINT8", "1/0", "0"},
        {"UINT8", "-1/0", "0"},
        {"INT8", "200", "-56"},
        {"INT8", "-129", "127"},
        {"UINT16", "70000", "4464"},
        {"INT16", "40000", "-25536"},
        {"UINT32", "-1", "4294967295"},
        {"UINT32", "2^32 + 5", "5"},
        {"INT32", "2^31", "-2^31"},
        {"INT32", "-2^31 - 1", "2^31 - 1"},
        {"INT32", "1e300", "0"},
        {"UINT64", "2^63", "2^63"},
        {"UINT64", "2^63 + 4096", "2^63 + 4096"},
        {"UINT64", "-1", "2^64"},
        {"UINT64", "2^64 + 2^12", "2^12"},
        {"INT64", "-2", "-2"},
        {"INT64", "2^63", "-2^63"},
        {"FLOAT32", "0.5", "0.5"},
        {"FLOAT32", "0.1", "0.10000000149011612"},
        {"FLOAT32", "1e39", "1/0"},
        {"FLOAT32", "-1e39", "-1/0"},
        {"FLOAT32", "3.4028235e38", "3.4028234663852886e38"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.m_Type) + " " + c.m_Written);
        // A new stream for each row, so a value left by the row before cannot pass for the result
        // of this write.
        ASSERT_EQ("", Lua(std::string("b, s = stream(buffer.VALUE_TYPE_") + c.m_Type + ", 1); s[1] = " + c.m_Written));
        Holds(std::string("s[1] == ") + c.m_Read);
    }
    ASSERT_EQ("", Lua("b, s = stream(buffer.VALUE_TYPE_FLOAT32, 1); s[1] = 0/0"));
    // NaN is unequal to itself, so the table's == check cannot be used for it.
    Holds("s[1] ~= s[1]");
    // The top bit of a 64-bit value is its last byte's.
    ASSERT_EQ("", Lua("b, s = stream(buffer.VALUE_TYPE_UINT64, 1); s[1] = 2^63 + 4096"));
    // 2^63 + 4096 is 0x8000000000001000. With the lowest byte first, 0x10 is byte 2 and 0x80 is
    // byte 8, counted from 1 as Lua does.
    Holds("buffer.get_bytes(b):byte(8) == 0x80 and buffer.get_bytes(b):byte(2) == 0x10");
}

TEST_F(BufferModuleTest, IndicesOutsideAStreamAreRefused)
{
    // Three elements of two components give the valid indices 1 to 6. The empty stream comes from
    // a loaded file and has a message of its own, as there is no range to name.
    ASSERT_EQ("", Lua("b, s = stream(buffer.VALUE_TYPE_UINT8, 3, 2)\n"
                      "empty = buffer.get_stream(resource.load('/empty.bin'), 'data')"));
    struct Case { const char* m_Code; const char* m_Error; };
    // The index is a Lua number, so NaN, minus infinity and 2^40 must be refused as well as 0 and
    // 7; a plain cast to 32 bits would turn 2^40 into 0. Two rows give just the tail of Lua's
    // argument error, which is enough for Fails.
    const Case cases[] = {
        {"return s[0]", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"return s[7]", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"s[0] = 1", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"s[7] = 1", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"return s[0/0]", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"return s[-1/0]", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"return s[2^40]", "buffer.bufferstream only has valid indices between 1 and 6."},
        {"return s.x", "number expected, got string)"},
        {"s[1] = 'x'", "number expected, got string)"},
        {"return empty[1]", "buffer.bufferstream has no addressable indices, size is 0."},
        {"empty[1] = 1", "buffer.bufferstream has no addressable indices, size is 0."},
    };
    for (const Case& c : cases)
        Fails(c.m_Code, c.m_Error);
    Holds("#empty == 0 and #s == 6");
}

TEST_F(BufferModuleTest, AStreamKeepsItsBufferAliveAndBytesAreAllElements)
{
    // No Lua variable refers to the buffer itself, so without a reference from the stream the
    // collections could free it and the writes that follow would fail.
    ASSERT_EQ("", Lua("s = buffer.get_stream(buffer.create(4, { { name = 'v', type = buffer.VALUE_TYPE_INT32, count = 1 } }), 'v')\n"
                      "collectgarbage('collect'); collectgarbage('collect')\n"
                      "fill(s, -2)"));
    Holds("values(s) == '-2 -1 0 1'");
    // One UINT8 and two FLOAT32 values per element: the float stream starts at
    // byte 4, the element is 12 bytes.
    ASSERT_EQ("", Lua("b = buffer.create(5, { { name = 'a', type = buffer.VALUE_TYPE_UINT8, count = 1 },"
                      "                       { name = 'f', type = buffer.VALUE_TYPE_FLOAT32, count = 2 } })\n"
                      "buffer.get_stream(b, 'a')[2] = 7; buffer.get_stream(b, 'f')[3] = 1"));
    // The UINT8 takes byte 0, three bytes of padding bring the floats to offset 4, and these take
    // 8 more: 12 bytes an element. The padding is part of the returned bytes.
    Holds("#buffer.get_bytes(b) == 5 * 12");
    // a[2] belongs to the second element, which starts at offset 12; Lua counts bytes from 1, so
    // it is byte 13.
    Holds("buffer.get_bytes(b):byte(13) == 7");
    // 1.0f is 00 00 80 3f at bytes 16 to 19 of the second element.
    Holds("buffer.get_bytes(b):sub(17, 20) == '\\0\\0\\128\\63'");
}

TEST_F(BufferModuleTest, CreateAndGetStreamRefuseBadDeclarations)
{
    struct Case { const char* m_Code; const char* m_Error; };
    // A missing type is reported as 9, one past the last valid type, and a missing count as 0, so
    // both end in the range errors. Declarations are numbered from 1 in the messages. A count of
    // 2^32 must give the size error: cut to 32 bits it would be 0 and get the message of the first
    // row.
    const Case cases[] = {
        {"buffer.create(0, { { name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 1 } })",
         "buffer.create: Number of elements must be positive: 0"},
        {"buffer.create(-3, { { name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 1 } })",
         "buffer.create: Number of elements must be positive: -3"},
        {"buffer.create(1, 5)", "buffer.create: Second argument must be a table"},
        {"buffer.create(1, {})", "buffer.create: You must specify at least one stream declaration"},
        {"buffer.create(1, { 'v' })", "buffer.create: Expected table, got string"},
        {"buffer.create(1, { { name = 'v', count = 1 } })",
         "buffer.create: Invalid stream value type: 9. Must be between 0 and 8. Is it a nil value in the declaration?"},
        {"buffer.create(1, { { name = 'v', type = 9, count = 1 } })",
         "buffer.create: Invalid stream value type: 9. Must be between 0 and 8. Is it a nil value in the declaration?"},
        {"buffer.create(1, { { name = 'v', type = -1, count = 1 } })",
         "buffer.create: Invalid stream value type: -1. Must be between 0 and 8. Is it a nil value in the declaration?"},
        {"buffer.create(1, { { name = 'v', type = 0, count = 1, size = 2 } })", "buffer.create: Unknown index name: size"},
        {"buffer.create(1, { { name = 'v', type = 0, count = 1, [1] = 2 } })", "buffer.create: Unknown index type: number - 1"},
        {"buffer.create(1, { { name = 'v', type = 0, count = 1 }, { type = 0, count = 1 } })",
         "buffer.create: Stream declaration 2 has no name"},
        {"buffer.create(1, { { name = 'v', type = 0 } })",
         "buffer.create: Invalid value count: 0 in stream declaration 1. Must be between 1 and 255."},
        {"buffer.create(1, { { name = 'v', type = 0, count = 256 } })",
         "buffer.create: Invalid value count: 256 in stream declaration 1. Must be between 1 and 255."},
        {"buffer.create(1, { { name = 5, type = 0, count = 1 } })",
         "buffer.create: The name of stream declaration 1 must be a hash or a string, got number"},
        {"buffer.create(2^32, { { name = 'v', type = 0, count = 1 } })", "buffer.create: Failed creating buffer: RESULT_BUFFER_SIZE_ERROR"},
        {"buffer.get_stream(buffer.create(1, { { name = 'v', type = 0, count = 1 } }), 'w')",
         "Failed to get stream type: RESULT_STREAM_MISSING"},
        {"buffer.get_bytes(5)", "bad argument #1 to 'get_bytes' (buffer expected, got number)"},
        {"buffer.get_bytes(select(2, stream(0, 1)))", "bad argument #1 to 'get_bytes' (buffer expected, got userdata)"},
        {"buffer.copy_stream(buffer.create(1, { { name = 'v', type = 0, count = 1 } }), 0, select(2, stream(0, 1)), 0, 1)",
         "bad argument #1 to 'copy_stream' (bufferstream expected, got userdata)"},
    };
    // The rows run in one Lua state, and none of them may leave a buffer behind in a global; just
    // the error text matters.
    for (const Case& c : cases)
        Fails(c.m_Code, c.m_Error);
}

TEST_F(BufferModuleTest, CopyStreamChecksTypesAndRangesAndCopiesValueByValue)
{
    // The lengths in values are 4 for a and b, 2 for e, 4 for c and 6 for d; the range messages
    // below use these numbers.
    ASSERT_EQ("", Lua("u8, a = stream(buffer.VALUE_TYPE_UINT8, 4)\n"
                      "u16, b = stream(buffer.VALUE_TYPE_UINT16, 4)\n"
                      "u8b, e = stream(buffer.VALUE_TYPE_UINT8, 2)\n"
                      "pairs2, c = stream(buffer.VALUE_TYPE_UINT8, 2, 2)\n"
                      "pairs3, d = stream(buffer.VALUE_TYPE_UINT8, 2, 3)\n"));
    struct Case { const char* m_Code; const char* m_Error; };
    // Arguments are destination, its offset, source, its offset, count, with offsets and counts in
    // values. "Expected" is the destination's type. The write range is reported before the read
    // range: copying 3 to offset 2 of a breaks both. Two values of 2^63 - 2^11 add up to -4096 in
    // signed 64-bit arithmetic, which would pass a plain sum check. 1e300 is clamped to 2^63 - 1
    // and NaN counts as 0.
    const Case cases[] = {
        {"buffer.copy_stream(b, 0, a, 0, 1)", "The types of the streams differ. Expected 'buffer.VALUE_TYPE_UINT16', got 'buffer.VALUE_TYPE_UINT8'"},
        {"buffer.copy_stream(d, 0, c, 0, 1)", "The type count of the streams differ. Expected 3 'buffer.VALUE_TYPE_UINT8', got 2 'buffer.VALUE_TYPE_UINT8'"},
        {"buffer.copy_stream(a, 2, e, 0, 3)", "Trying to write too many values: Stream length: 4, Offset: 2, Values to copy: 3"},
        {"buffer.copy_stream(a, 0, e, 1, 2)", "Trying to read too many values: Stream length: 2, Offset: 1, Values to copy: 2"},
        // Negative offsets and counts are refused by name; huge ones cannot wrap past the checks.
        {"buffer.copy_stream(a, -1, e, 0, 1)", "buffer.copy_stream: dst_offset must not be negative: -1"},
        {"buffer.copy_stream(a, 0, e, -1, 1)", "buffer.copy_stream: src_offset must not be negative: -1"},
        {"buffer.copy_stream(a, 1, e, 1, -1)", "buffer.copy_stream: count must not be negative: -1"},
        {"buffer.copy_stream(a, 2^63 - 2^11, e, 0, 2^63 - 2^11)",
         "Trying to write too many values: Stream length: 4, Offset: 9223372036854773760, Values to copy: 9223372036854773760"},
        {"buffer.copy_stream(a, 0, e, 1e300, 1)", "Trying to read too many values: Stream length: 2, Offset: 9223372036854775807, Values to copy: 1"},
        {"buffer.copy_stream(a, 0, e, 0/0, 1/0)", "Trying to write too many values: Stream length: 4, Offset: 0, Values to copy: 9223372036854775807"},
    };
    for (const Case& c : cases)
        Fails(c.m_Code, c.m_Error);

    // Count 0 copies nothing; the buffers' content versions stay as they were.
    ASSERT_EQ("", Lua("fill(a, 1); fill(c, 50); va, vc = version(u8), version(pairs2)\n"
                      "buffer.copy_stream(a, 4, e, 2, 0)"));
    // Offsets 4 and 2 equal the lengths of the two streams, so a position just past the end is
    // allowed when nothing is copied.
    Holds("values(a) == '1 2 3 4'");
    // Source and destination overlap by two values. A simple forward copy would spread the first
    // one and give 50 50 50 50.
    ASSERT_EQ("", Lua("buffer.copy_stream(c, 1, c, 0, 3)"));
    // The versions were read after fill. Writing through an index raises a buffer's version, but
    // copy_stream leaves it alone, even when it has copied something.
    Holds("values(c) == '50 50 51 52' and values(a) == '1 2 3 4' and version(u8) == va and version(pairs2) == vc");

    // Streams of two buffers of different layouts: the destination's values
    // sit between another stream's, the source's are packed.
    ASSERT_EQ("", Lua("mixed = buffer.create(3, { { name = 'pad', type = buffer.VALUE_TYPE_FLOAT32, count = 1 },"
                      "                           { name = 'v', type = buffer.VALUE_TYPE_UINT16, count = 2 } })\n"
                      "pad, v = buffer.get_stream(mixed, 'pad'), buffer.get_stream(mixed, 'v'); fill(pad, 0.5); zero(v)\n"
                      "packed, p = stream(buffer.VALUE_TYPE_UINT16, 3, 2); fill(p, 100)\n"
                      "buffer.copy_stream(v, 1, p, 0, 4)"));
    // Offset 1 starts in the middle of an element, so the copy has to step over the pad float
    // between the second and third value. The unchanged pad values show that it did.
    Holds("values(v) == '0 100 101 102 103 0' and values(pad) == '0.5 1.5 2.5'");
    // Back into the packed stream, and ranges of one stream overlapping both ways.
    ASSERT_EQ("", Lua("buffer.copy_stream(p, 0, v, 2, 4)"));
    Holds("values(p) == '101 102 103 0 104 105'");
    // Overlap with the destination behind the source start, in an interleaved stream: 1 to 5 move
    // up by one place, and the source must be read as it was before the call.
    ASSERT_EQ("", Lua("fill(v, 1); buffer.copy_stream(v, 1, v, 0, 5)"));
    Holds("values(v) == '1 1 2 3 4 5' and values(pad) == '0.5 1.5 2.5'");
    // The opposite direction, where values move down by one and the last one stays in place,
    // giving 6 twice.
    ASSERT_EQ("", Lua("fill(v, 1); buffer.copy_stream(v, 0, v, 1, 5)"));
    Holds("values(v) == '2 3 4 5 6 6'");
    // The same overlap in a packed stream, whose values lie next to each other and could be moved
    // as one block.
    ASSERT_EQ("", Lua("fill(p, 1); buffer.copy_stream(p, 2, p, 0, 4)"));
    Holds("values(p) == '1 2 1 2 3 4'");
}

TEST_F(BufferModuleTest, CopyBufferCopiesEveryStreamOfTheSourceOrNothing)
{
    // The source has 3 elements, with pos 1 to 6 and id 10 to 12. The destination has 4 elements
    // and an extra stream, keep. The other three buffers each differ from the source in one way: a
    // missing stream, a type, a component count.
    ASSERT_EQ("", Lua("function two(count, extra)\n"
                      "  local decl = { { name = 'pos', type = buffer.VALUE_TYPE_FLOAT32, count = 2 },\n"
                      "                 { name = 'id', type = buffer.VALUE_TYPE_UINT32, count = 1 } }\n"
                      "  if extra then decl[3] = extra end\n"
                      "  return buffer.create(count, decl)\n"
                      "end\n"
                      "src = two(3); fill(buffer.get_stream(src, 'pos'), 1); fill(buffer.get_stream(src, 'id'), 10)\n"
                      "dst = two(4, { name = 'keep', type = buffer.VALUE_TYPE_INT8, count = 1 })\n"
                      "zero(buffer.get_stream(dst, 'pos')); zero(buffer.get_stream(dst, 'id'))\n"
                      "fill(buffer.get_stream(dst, 'keep'), -4)\n"
                      "lacking = buffer.create(4, { { name = 'pos', type = buffer.VALUE_TYPE_FLOAT32, count = 2 } })\n"
                      "fill(buffer.get_stream(lacking, 'pos'), 90)\n"
                      "wrong_type = buffer.create(4, { { name = 'pos', type = buffer.VALUE_TYPE_INT32, count = 2 },"
                      "                                { name = 'id', type = buffer.VALUE_TYPE_UINT32, count = 1 } })\n"
                      "wrong_count = buffer.create(4, { { name = 'pos', type = buffer.VALUE_TYPE_FLOAT32, count = 2 },"
                      "                                 { name = 'id', type = buffer.VALUE_TYPE_UINT32, count = 2 } })\n"));
    struct Case { const char* m_Code; const char* m_Error; };
    // Offsets and counts are in elements here. A count of 0 is an error, unlike in copy_stream.
    // 2^62 + 2^62 is 2^63, which overflows a signed 64-bit sum, so the range check must not rely
    // on adding them. Mismatch messages give the destination's side first.
    const Case cases[] = {
        {"buffer.copy_buffer(dst, 0, src, 0, 0)", "Invalid elements to copy: 0"},
        {"buffer.copy_buffer(dst, 0, src, 0, -2)", "Invalid elements to copy: -2"},
        {"buffer.copy_buffer(dst, -1, src, 0, 1)", "buffer.copy_buffer: dst_offset must not be negative: -1"},
        {"buffer.copy_buffer(dst, 0, src, -1, 1)", "buffer.copy_buffer: src_offset must not be negative: -1"},
        {"buffer.copy_buffer(dst, 2, src, 0, 3)", "Trying to write too many elements: Destination buffer length: 4, Offset: 2, Values to copy: 3"},
        {"buffer.copy_buffer(dst, 0, src, 1, 3)", "Trying to read too many elements: Source buffer length: 3, Offset: 1, Values to copy: 3"},
        {"buffer.copy_buffer(dst, 2^62, src, 0, 2^62)",
         "Trying to write too many elements: Destination buffer length: 4, Offset: 4611686018427387904, Values to copy: 4611686018427387904"},
        {"buffer.copy_buffer(lacking, 0, src, 0, 1)", "buffer.copy_buffer: Destination buffer has no stream named: id"},
        {"buffer.copy_buffer(wrong_type, 0, src, 0, 1)",
         "buffer.copy_buffer: The streams (pos) have mismatching types: VALUE_TYPE_INT32 != VALUE_TYPE_FLOAT32"},
        {"buffer.copy_buffer(wrong_count, 0, src, 0, 1)", "buffer.copy_buffer: The streams (id) have mismatching type count: 2 != 1"},
    };
    for (const Case& c : cases)
        Fails(c.m_Code, c.m_Error);
    // The failed copy into the buffer without "id" left its "pos" alone.
    Holds("values(buffer.get_stream(lacking, 'pos')) == '90 91 92 93 94 95 96 97'");

    ASSERT_EQ("", Lua("vd = version(dst); buffer.copy_buffer(dst, 1, src, 1, 2)"));
    // Elements 2 and 3 land at the same places: with two components an element, pos changes in
    // values 3 to 6, while id changes in values 2 and 3.
    Holds("values(buffer.get_stream(dst, 'pos')) == '0 0 3 4 5 6 0 0'");
    Holds("values(buffer.get_stream(dst, 'id')) == '0 11 12 0'");
    // A stream the source lacks is left as it was, and the version read before the copy still
    // holds.
    Holds("values(buffer.get_stream(dst, 'keep')) == '-4 -3 -2 -1' and version(dst) == vd");
    // Within one buffer, overlapping.
    ASSERT_EQ("", Lua("buffer.copy_buffer(src, 1, src, 0, 2)"));
    // Overlapping elements 1 and 2 move to 2 and 3 in both streams, as if the source had been read
    // completely first.
    Holds("values(buffer.get_stream(src, 'id')) == '10 10 11' and values(buffer.get_stream(src, 'pos')) == '1 2 1 2 3 4'");
}

TEST_F(BufferModuleTest, LoadReadsAFileIntoOneStreamOfBytes)
{
    // The file is taken as raw bytes whatever it contains: one element for each byte, in a UINT8
    // stream named data.
    ASSERT_EQ("", Lua("b = resource.load('/bytes1000.bin'); s = buffer.get_stream(b, 'data')"));
    Holds("#b == 1000 and #s == 1000");
    Holds("tostring(b) == 'buffer.buffer(count = 1000, version = 0{ hash(\"data\"), buffer.VALUE_TYPE_UINT8, 1 })'");
    // Lua index 1000 is byte 999 of the file, and 6993 mod 256 is 81.
    Holds("s[1] == 0 and s[2] == 7 and s[1000] == (999 * 7) % 256");
    // Calls get_bytes through the C API so that the whole content can be compared in C++. The
    // length has to come from lua_tolstring, as the data starts with a zero byte.
    lua_getglobal(L, "buffer");
    lua_getfield(L, -1, "get_bytes");
    lua_getglobal(L, "b");
    ASSERT_EQ(0, lua_pcall(L, 1, 1, 0));
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    EXPECT_EQ(ThousandBytes(), std::string(bytes, size));
    // The call replaced the function and its argument with one result, so two values are left: the
    // result and the buffer table below it.
    lua_pop(L, 2);

    ASSERT_EQ("", Lua("e = resource.load('/empty.bin')"));
    Holds("#e == 0 and #buffer.get_stream(e, 'data') == 0 and buffer.get_bytes(e) == ''");
    // The not-found message gives the path's hash as a decimal number in front of the path.
    const std::string missing = std::to_string((unsigned long long)tnHashString64("/missing.bin"));
    Fails("resource.load('/missing.bin')", "The resource was not found (-3): " + missing + ", /missing.bin");
    // load takes just a string, while get_buffer also takes a hash, as the next test does.
    Fails("resource.load(hash('/bytes1000.bin'))", "bad argument #1 to 'load' (string expected, got userdata)");
}

TEST_F(BufferModuleTest, GetBufferLendsTheResourceWithOneReference)
{
    BufferResource* resource = Load("/buf_four.bufferc");
    ASSERT_NE(nullptr, resource);
    // This one reference is the one Load keeps in m_Held; the counts that follow are measured
    // against it.
    EXPECT_EQ(1u, RefCount("/buf_four.bufferc"));
    ASSERT_EQ("", Lua("b = resource.get_buffer('/buf_four.bufferc')"));
    EXPECT_EQ(2u, RefCount("/buf_four.bufferc"));
    Holds("#b == 4 and values(buffer.get_stream(b, 'weight')) == '10 20 30 40'");
    // Creates a second borrowed buffer value that no variable holds; it too must give back its
    // reference when it is collected.
    Holds("values(buffer.get_stream(resource.get_buffer(hash('/buf_four.bufferc')), 'position')) == '1 2 3 4 5 6 7 8'");
    // Clearing b leaves the values without a user, and the collections then run their finalizers,
    // so the count can be checked at once.
    ASSERT_EQ("", Lua("b = nil; collectgarbage('collect'); collectgarbage('collect')"));
    EXPECT_EQ(1u, RefCount("/buf_four.bufferc")) << "each collected value gives its reference back";

    // The file of /buf_quad.bufferc exists, but the resource has not been loaded. get_buffer finds
    // loaded resources and does not load one.
    Fails("resource.get_buffer('/buf_quad.bufferc')", "Could not get buffer resource: /buf_quad.bufferc");
    Fails("resource.set_buffer('/nothing.bufferc', buffer.create(1, { { name = 'v', type = 0, count = 1 } }))",
          "Could not get buffer resource: /nothing.bufferc");
}

TEST_F(BufferModuleTest, SetBufferReplacesTheResourcesContentInItsOwnLayout)
{
    BufferResource* resource = Load("/buf_four.bufferc");
    ASSERT_NE(nullptr, resource);
    // The handle and version from before the call, to tell a replaced buffer from one that was
    // filled again.
    const tnBuffer::BufferHandle old_buffer = resource->m_Buffer;
    const uint32_t old_version = resource->m_Version;
    // Ten elements do not fit the resource's four, so a new buffer has to be made. The stream in
    // old is taken first, to see what becomes of a stream whose buffer is replaced.
    ASSERT_EQ("", Lua("old = buffer.get_stream(resource.get_buffer('/buf_four.bufferc'), 'weight')\n"
                      "ten = buffer.create(10, { { name = 'position', type = buffer.VALUE_TYPE_FLOAT32, count = 2 },"
                      "                          { name = 'weight', type = buffer.VALUE_TYPE_UINT16, count = 1 } })\n"
                      "fill(buffer.get_stream(ten, 'weight'), 1)\n"
                      "resource.set_buffer('/buf_four.bufferc', ten)"));
    EXPECT_EQ(10u, resource->m_ElementCount);
    EXPECT_NE(old_buffer, resource->m_Buffer);
    EXPECT_FALSE(tnBuffer::IsBufferValid(old_buffer)) << "the old buffer is destroyed";
    uint32_t count = 0, version = 0;
    ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::GetCount(resource->m_Buffer, &count));
    tnBuffer::GetContentVersion(resource->m_Buffer, &version);
    EXPECT_EQ(10u, count);
    // The resource keeps a copy of its buffer's content version, and the two must agree after the
    // swap.
    EXPECT_EQ(version, resource->m_Version);
    // The version has 16 bits, so the mask makes 65535 be followed by 0. Going on from the old
    // number keeps a user who compares versions from missing the change.
    EXPECT_EQ((old_version + 1) & 0xffff, resource->m_Version) << "the content version goes on from the old buffer's";
    EXPECT_EQ(tnHashString64("/buf_four.bufferc"), resource->m_NameHash);
    Holds("values(buffer.get_stream(resource.get_buffer('/buf_four.bufferc'), 'weight')) == '1 2 3 4 5 6 7 8 9 10'");
    Fails("return old[1]", "The buffer handle is invalid");
    Fails("old[1] = 2", "The buffer handle is invalid");
    // Unlike reading or writing, printing a stream whose buffer is gone raises no error: the name
    // is still known, the type and count are not.
    Holds("tostring(old) == 'buffer.bufferstream({ hash(\"weight\"), unknown, unknown })'");
    // Handles have 16-bit versions: the old one comes back, naming a buffer of
    // another layout, and the stream still refuses it.
    tnBuffer::StreamDesc other = {tnHashString64("weight"), tnBuffer::VALUE_TYPE_UINT8, 3};
    tnBuffer::BufferHandle again = 0;
    // Each round destroys the last buffer and creates another, until the handle equals the old
    // one. The bound allows for the whole 16-bit range plus one try; again is 0 at first, when
    // there is nothing to destroy.
    for (uint32_t i = 0; i <= 0x10000 && again != old_buffer; ++i)
    {
        if (again)
            tnBuffer::Destroy(again);
        ASSERT_EQ(tnBuffer::RESULT_OK, tnBuffer::Create(2, &other, 1, &again));
    }
    ASSERT_EQ(old_buffer, again);
    Fails("return old[1]", "The buffer handle is invalid");
    // Index 12 is outside both the old stream of 4 values and the new one of 6, yet the error is
    // about the handle, so the handle is checked before the index.
    Fails("old[12] = 2", "The buffer handle is invalid");
    // This buffer was made directly, with no resource or Lua value to own it, so the test destroys
    // it itself.
    tnBuffer::Destroy(again);

    // The same count reuses the buffer and raises its version.
    ASSERT_EQ("", Lua("fill(buffer.get_stream(ten, 'weight'), 100); resource.set_buffer('/buf_four.bufferc', ten)"));
    // version was read after the first set_buffer, so one more call with 10 elements must raise it
    // by exactly one.
    EXPECT_EQ((version + 1) & 0xffff, resource->m_Version);
    Holds("buffer.get_stream(resource.get_buffer('/buf_four.bufferc'), 'weight')[10] == 109");

    // Another layout is refused, for either count, and the resource keeps its buffer.
    const tnBuffer::BufferHandle kept = resource->m_Buffer;
    // With the resource's own count of 10 the data would go straight into the present buffer, so
    // the layout has to be checked before anything is written.
    Fails("resource.set_buffer('/buf_four.bufferc', buffer.create(10, { { name = 'weight', type = buffer.VALUE_TYPE_UINT16, count = 1 } }))",
          "Could not copy data from buffer: RESULT_STREAM_COUNT_MISMATCH (8).");
    // With 3 elements a new buffer would be needed; the old one may not be given up until the copy
    // has succeeded.
    Fails("resource.set_buffer('/buf_four.bufferc', buffer.create(3, { { name = 'weight', type = buffer.VALUE_TYPE_UINT16, count = 1 } }))",
          "Could not copy data from buffer: RESULT_STREAM_COUNT_MISMATCH (8).");
    // The same handle and count after both errors show that neither path replaced the buffer or
    // updated the resource halfway.
    EXPECT_EQ(kept, resource->m_Buffer);
    EXPECT_EQ(10u, resource->m_ElementCount);
}

TEST_F(BufferModuleTest, SetRecreatesAResourceFromABuffersBytes)
{
    BufferResource* resource = Load("/buf_four.bufferc");
    ASSERT_NE(nullptr, resource);
    // load gives the file's raw bytes in a buffer, and set feeds them to the type's recreate
    // function. The resource object stays the same, so the C++ pointer taken before still works.
    ASSERT_EQ("", Lua("resource.set('/buf_four.bufferc', resource.load('/buf_quad.bufferc'))"));
    EXPECT_EQ(6u, resource->m_ElementCount) << "the content of the other file";

    const std::string quad = std::to_string((unsigned long long)tnHashString64("/buf_quad.bufferc"));
    const std::string four = std::to_string((unsigned long long)tnHashString64("/buf_four.bufferc"));
    // The target must be a loaded resource. /buf_quad.bufferc has been read just as plain bytes,
    // so it is not found although the file exists.
    Fails("resource.set('/buf_quad.bufferc', resource.load('/buf_four.bufferc'))",
          "The resource was not found (-3): " + quad + ", /buf_quad.bufferc");
    // No bytes to make a resource of.
    Fails("resource.set('/buf_four.bufferc', resource.load('/empty.bin'))", "The resource was not updated (-1): " + four + ", /buf_four.bufferc");
    // Bytes that are not a buffer file give -2, while no bytes at all give -1, so the two failures
    // can be told apart.
    Fails("resource.set('/buf_four.bufferc', resource.load('/bytes1000.bin'))", "The resource was not updated (-2): " + four + ", /buf_four.bufferc");
    // Still the 6 elements of the successful set, so a failed recreate leaves the former content
    // in use.
    EXPECT_EQ(6u, resource->m_ElementCount);
}

TEST_F(BufferModuleTest, StoringWithoutALiveUpdateManifestIsAnError)
{
    // The error is raised by the call itself and not passed to the callback, which is why Fails
    // can check it.
    Fails("resource.store_resource(resource.get_current_manifest(), string.rep('x', 20), 'ab', function() end)",
          "The manifest identifier does not exist");
}
