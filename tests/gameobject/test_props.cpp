// Property values, layers, containers (built, declared, merged, from Lua
// table images), Lua conversion and property resources.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/properties_tdf.h"
#include "gameobject/gameobject_test_util.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_table.h"
#include "script/script_vmath.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"

using namespace tnGameObject;

namespace
{
    tnHash64 H(const char* text) { return tnHashString64(text); }

    // The URL is cleared before the three fields are set because some tests compare whole URLs
    // with memcmp, where a stray byte outside socket, path and fragment would count as a
    // difference.
    tnMessage::URL MakeURL(tnHash64 socket, tnHash64 path, tnHash64 fragment)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = socket;
        url.m_Path = path;
        url.m_Fragment = fragment;
        return url;
    }

    // Calls the getter the way a layer would, with the container passed as its user data, so the
    // const has to be cast away for the void pointer. Without properties there is no owner to
    // resolve against, which matters just for entries stored as URL text.
    PropertyResult Read(const PropertyContainer* container, tnHash64 id, PropertyValue* out, const Properties* properties = 0)
    {
        return PropertyContainerGetProperty(properties, (void*)container, id, out);
    }

    // Copies the ids in storage order, so a test can check the order in which a container was
    // filled and not just its contents.
    std::vector<tnHash64> Ids(const PropertyContainer* container)
    {
        return std::vector<tnHash64>(container->m_Ids, container->m_Ids + container->m_Count);
    }

    // A file that cannot be opened and an empty file both give an empty vector, so the caller has
    // to check for that before using the bytes.
    std::vector<char> ReadFile(const std::string& path)
    {
        std::vector<char> bytes;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return bytes;
        char buffer[4096];
        size_t n;
        // The last chunk is usually shorter than the buffer, so n bytes are appended and not the
        // buffer size. The loop ends when fread returns 0.
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
        return bytes;
    }
}

TEST(PropertyTypeNames, Table)
{
    const char* expected[] = { "number", "hash", "msg.url", "vmath.vector3", "vmath.vector4", "vmath.quat", "boolean", "unknown" };
    // There are seven real types, 0 to 6. Index 7 is the first value past them and must already
    // give "unknown", just like the largest 32-bit value checked after the loop.
    for (uint32_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(expected[i], GetPropertyTypeName(i));
    }
    EXPECT_STREQ("unknown", GetPropertyTypeName(0xffffffff));
}

// ---- Builder and reader ----

TEST(PropertyContainer, EveryKindReadsBack)
{
    // The builder gets its sizes up front, so the counts have to match the pushes below: six kinds
    // with one entry and two booleans make the 8 entries expected in m_Count. The pushes mix the
    // kinds on purpose, as their order need not follow the order of the counts.
    PropertyContainerParameters params;
    params.m_NumberCount = 1;
    params.m_HashCount = 1;
    params.m_URLCount = 1;
    params.m_Vector3Count = 1;
    params.m_Vector4Count = 1;
    params.m_QuatCount = 1;
    params.m_BoolCount = 2;
    PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
    ASSERT_NE(nullptr, builder);
    const float number = 0.1f;
    const float v3[] = { 1.0f, 2.0f, 3.0f };
    const float v4[] = { 4.0f, 5.0f, 6.0f, 7.0f };
    const float q[] = { 0.0f, 0.0f, 0.0f, 1.0f };
    const tnMessage::URL url = MakeURL(11, 12, 13);
    PushBool(builder, H("yes"), true);
    PushFloatType(builder, H("n"), PROPERTY_TYPE_NUMBER, &number);
    PushHash(builder, H("h"), 777);
    PushFloatType(builder, H("v3"), PROPERTY_TYPE_VECTOR3, v3);
    PushURL(builder, H("u"), url);
    PushFloatType(builder, H("v4"), PROPERTY_TYPE_VECTOR4, v4);
    PushBool(builder, H("no"), false);
    PushFloatType(builder, H("q"), PROPERTY_TYPE_QUAT, q);
    PropertyContainer* container = CreatePropertyContainer(builder);
    ASSERT_NE(nullptr, container);
    EXPECT_EQ(8u, container->m_Count);
    // A URL is made of 64-bit hashes, so both the container and its URL pool have to start on an
    // 8-byte boundary.
    EXPECT_EQ(0u, (uintptr_t)container % 8);
    EXPECT_EQ(0u, (uintptr_t)container->m_URLPool % 8);

    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("n"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_NUMBER, value.m_Type);
    // The number went in as a 32-bit float and comes out as a double, so the expected value is
    // 0.1f widened, about 0.10000000149, and not the double 0.1.
    EXPECT_EQ((double)0.1f, value.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("h"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_HASH, value.m_Type);
    EXPECT_EQ(777u, value.m_Hash);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("u"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_URL, value.m_Type);
    // Comparing the bytes also covers the parts of the URL that have no field check here. It works
    // because MakeURL cleared the struct first.
    EXPECT_EQ(0, memcmp(&url, &value.m_URL, sizeof(url)));
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("v3"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, value.m_Type);
    EXPECT_EQ(3.0f, value.m_V4[2]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("v4"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR4, value.m_Type);
    EXPECT_EQ(7.0f, value.m_V4[3]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("q"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_QUAT, value.m_Type);
    EXPECT_EQ(1.0f, value.m_V4[3]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("yes"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_BOOLEAN, value.m_Type);
    EXPECT_TRUE(value.m_Bool);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("no"), &value));
    EXPECT_FALSE(value.m_Bool);

    // An unknown id and a null container give the same answer, so a caller can treat a layer
    // without a container as one that lacks the property.
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(container, H("missing"), &value));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(0, H("n"), &value));
    DestroyPropertyContainer(container);
    // Destroying null has to be accepted, so cleanup code needs no check of its own.
    DestroyPropertyContainer(0);
}

TEST(PropertyContainer, EmptyContainer)
{
    // Default parameters ask for zero entries. The result is still a real container that must be
    // destroyed, not null, so null stays free to mean failure.
    PropertyContainer* container = CreatePropertyContainer(CreatePropertyContainerBuilder(PropertyContainerParameters()));
    ASSERT_NE(nullptr, container);
    EXPECT_EQ(0u, container->m_Count);
    PropertyValue value;
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(container, H("a"), &value));
    DestroyPropertyContainer(container);
}

TEST(PropertyContainerDeathTest, PushBeyondTheCount)
{
    PropertyContainerParameters params;
    params.m_BoolCount = 1;
    // The single slot is taken by the boolean, so the hash push finds the entry offset at 1 with a
    // count of 1 and trips the assertion. The kind of the second push does not matter, because the
    // total is what runs out.
    PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
    PushBool(builder, 1, true);
    EXPECT_DEATH(PushHash(builder, 2, 3), "builder->m_EntryOffset < builder->m_PropertyContainer->m_Count");
    // EXPECT_DEATH runs its statement in a child process. The builder in this process still holds
    // exactly its one entry, so it can be finished and freed as usual.
    DestroyPropertyContainer(CreatePropertyContainer(builder));
}

// ---- Declarations ----

class DeclarationsTest : public ::testing::Test
{
protected:
    // Runs once for the suite, ahead of the first SetUp, so the descriptors are in place before
    // LoadMessage is called.
    static void SetUpTestSuite() { tnTDF::BuildDescriptorRegistry(); }

    void SetUp() override
    {
        std::vector<char> bytes = ReadFile(std::string(TN_PROPS_FIXTURES) + "/declarations.bin");
        ASSERT_FALSE(bytes.empty());
        m_Declarations = 0;
        // The byte buffer dies at the end of SetUp while the tests go on using the message, so the
        // loaded message must not point back into it.
        ASSERT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), &m_Declarations));
    }

    void TearDown() override { tnTDF::FreeLoadedMessage(m_Declarations); }

    // Loaded anew for each test and freed in TearDown, so a test may alter it without affecting
    // the next one.
    tnGameObjectTDF::PropertyDeclarations* m_Declarations = 0;
};

TEST_F(DeclarationsTest, ValuesReadBack)
{
    PropertyContainer* container = CreatePropertyContainerFromDeclarations(m_Declarations);
    ASSERT_NE(nullptr, container);
    // Pushed by type: numbers, vectors, booleans, hashes, URL texts.
    const std::vector<tnHash64> order = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The ids in the fixture are numbered to match the push order, which makes an id one higher
    // than its index. Later checks rely on this when they look at index 8 for id 9.
    EXPECT_EQ(order, Ids(container));

    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, 1, &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_NUMBER, value.m_Type);
    // Declared numbers pass through a 32-bit float, so 0.1 comes back as its float neighbour. The
    // second check makes sure the double 0.1 did not slip through by another route.
    EXPECT_EQ(0.10000000149011612, value.m_Number);
    EXPECT_NE(0.1, value.m_Number);

    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, 2, &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, value.m_Type);
    EXPECT_EQ(1.0f, value.m_V4[0]);
    EXPECT_EQ(3.0f, value.m_V4[2]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, 3, &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR4, value.m_Type);
    EXPECT_EQ(4.0f, value.m_V4[0]);
    EXPECT_EQ(7.0f, value.m_V4[3]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, 4, &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_QUAT, value.m_Type);
    EXPECT_EQ(1.0f, value.m_V4[3]);

    struct Case { tnHash64 id; bool expected; };
    // Declared booleans are kept as floats. NaN compares unequal to zero, hence the expected true
    // for id 7.
    const Case bools[] = { { 5, true }, { 6, false }, { 7, true } }; // 7 is NaN
    for (const Case& c : bools)
    {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, c.id, &value));
        EXPECT_EQ((uint32_t)PROPERTY_TYPE_BOOLEAN, value.m_Type);
        EXPECT_EQ(c.expected, value.m_Bool);
    }
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, 8, &value));
    EXPECT_EQ(12345u, value.m_Hash);
    // Element ids are not entries.
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(container, 21, &value));
    // A URL text cannot resolve without an owner.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_FORMAT, Read(container, 9, &value));
    // The failed read above does not mean the entry is missing. The text sits in the byte pool,
    // zero-terminated, at the offset stored for the entry, and waits there until a read comes with
    // an owner.
    EXPECT_EQ((uint32_t)PROPERTY_CONTAINER_KIND_URL_STRING, container->m_Kinds[8]);
    EXPECT_STREQ("#sprite", container->m_BytePool + container->m_ValueOffsets[8]);
    DestroyPropertyContainer(container);
}

TEST_F(DeclarationsTest, IndexOutsideItsArrayIsRefused)
{
    struct Case { const char* name; tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>* entries; uint32_t index; };
    // The float array of the fixture holds 15 values, indices 0 to 14. A number or boolean at 15
    // is just past the end, a vector3 at 13 would need 13 to 15, and a quat at 12 would need 12 to
    // 15. So the check must cover the whole span of a value and not just its start.
    const Case cases[] = {
        { "number past floats", &m_Declarations->m_NumberEntries, 15 },
        { "vector3 overrunning floats", &m_Declarations->m_Vector3Entries, 13 },
        { "quat overrunning floats", &m_Declarations->m_QuatEntries, 12 },
        { "bool past floats", &m_Declarations->m_BoolEntries, 15 },
        { "hash past hashes", &m_Declarations->m_HashEntries, 1 },
        { "url past strings", &m_Declarations->m_UrlEntries, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The first entry of the chosen array is changed in place and put back after the call.
        // Without the restore, a later case would be refused because of an earlier bad index and
        // would prove nothing about its own.
        uint32_t& index = (*c.entries)[0].m_Index;
        const uint32_t was = index;
        index = c.index;
        EXPECT_EQ(nullptr, CreatePropertyContainerFromDeclarations(m_Declarations));
        index = was;
    }
    // The last in-range start of a vector3 is still accepted.
    m_Declarations->m_Vector3Entries[0].m_Index = 12;
    // Start 12 uses floats 12, 13 and 14, which ends exactly at the last one. The index is not put
    // back, since the next test loads its own message.
    PropertyContainer* container = CreatePropertyContainerFromDeclarations(m_Declarations);
    EXPECT_NE(nullptr, container);
    DestroyPropertyContainer(container);
}

// ---- Merge ----

TEST(PropertyContainer, MergeOverridesFirstThenBase)
{
    PropertyContainerParameters base_params;
    base_params.m_NumberCount = 2;
    base_params.m_URLStringCount = 1;
    // "/obj" takes 5 bytes with its terminator, so a pool of 6 leaves one spare. The size is an
    // upper bound and not an exact total.
    base_params.m_URLStringSize = 6;
    PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(base_params);
    const float one = 1.0f, two = 2.0f, three = 3.0f;
    PushFloatType(builder, H("a"), PROPERTY_TYPE_NUMBER, &one);
    PushFloatType(builder, H("b"), PROPERTY_TYPE_NUMBER, &two);
    PushURLString(builder, H("u"), "/obj");
    PropertyContainer* base = CreatePropertyContainer(builder);

    PropertyContainerParameters override_params;
    override_params.m_NumberCount = 1;
    override_params.m_HashCount = 1;
    builder = CreatePropertyContainerBuilder(override_params);
    // This id is also in the base, where it has the value 2. It is the one duplicate that the
    // merge has to settle.
    PushFloatType(builder, H("b"), PROPERTY_TYPE_NUMBER, &three);
    PushHash(builder, H("h"), 99);
    PropertyContainer* overrides = CreatePropertyContainer(builder);

    // The override entries go first in their own order, followed by the base entries whose ids are
    // not overridden. Two overrides plus three base entries less the shared "b" leave four.
    PropertyContainer* merged = MergePropertyContainers(base, overrides);
    ASSERT_NE(nullptr, merged);
    // Both sources go away before the merged container is read, so it has to own copies of the
    // values, including the URL text. A pointer into either source would show up here as a bad
    // read.
    DestroyPropertyContainer(base);
    DestroyPropertyContainer(overrides);

    const std::vector<tnHash64> order = { H("b"), H("h"), H("a"), H("u") };
    EXPECT_EQ(order, Ids(merged));
    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(merged, H("b"), &value));
    EXPECT_EQ(3.0, value.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(merged, H("a"), &value));
    EXPECT_EQ(1.0, value.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(merged, H("h"), &value));
    EXPECT_EQ(99u, value.m_Hash);
    // "u" is the last of the four entries, so it has index 3. It is still text after the merge,
    // because resolving it needs an owner that the merge does not have.
    EXPECT_EQ((uint32_t)PROPERTY_CONTAINER_KIND_URL_STRING, merged->m_Kinds[3]);
    EXPECT_STREQ("/obj", merged->m_BytePool + merged->m_ValueOffsets[3]);
    DestroyPropertyContainer(merged);
}

// ---- Layers ----

namespace
{
    // Stands in for a container behind a layer. It holds one property and counts how often the
    // layer frees it. The tests set just the first two fields, so the counter starts at 0.
    struct LayerSource
    {
        tnHash64 m_Id;
        double   m_Value;
        int      m_Freed = 0;
    };

    // Answers for one id and leaves the output alone for others. NOT_FOUND is the result that lets
    // the walk go on to the next layer.
    PropertyResult LayerGet(const Properties*, void* user_data, tnHash64 id, PropertyValue* out)
    {
        LayerSource* source = (LayerSource*)user_data;
        if (id != source->m_Id)
            return PROPERTY_RESULT_NOT_FOUND;
        out->m_Type = PROPERTY_TYPE_NUMBER;
        out->m_Number = source->m_Value;
        return PROPERTY_RESULT_OK;
    }

    PropertyResult LayerFails(const Properties*, void*, tnHash64, PropertyValue*)
    {
        return PROPERTY_RESULT_INVALID_FORMAT;
    }

    // The sources live on the stack of the test, so nothing is deleted here. The count shows both
    // a missed free (0) and a double one (2).
    void LayerFree(void* user_data)
    {
        ++((LayerSource*)user_data)->m_Freed;
    }

    PropertySet Set(LayerSource* source)
    {
        PropertySet set;
        set.m_GetPropertyCallback = LayerGet;
        set.m_FreeUserDataCallback = LayerFree;
        set.m_UserData = source;
        return set;
    }
}

TEST(PropertyLayers, InstanceBeatsPrototypeBeatsDefault)
{
    // Reverse hashing has to be on before the ids are hashed. The error checked further down
    // prints 'speed_max' as text, which needs a record of the hashed string.
    tnHashEnableReverseHash(true);
    tnHashString64("speed");
    LayerSource defaults{ H("speed"), 1.0 }, prototype{ H("speed"), 2.0 }, instance{ H("speed"), 3.0 };
    Properties* properties = NewProperties(NewPropertiesParams());
    ASSERT_NE(nullptr, properties);
    PropertyValue value;

    // The layers are added from the weakest to the strongest, and each new one has to hide the
    // value before it: 1, then 2, then 3. The lookup tries the instance first, then the prototype,
    // then the default.
    SetPropertySet(properties, PROPERTY_LAYER_DEFAULT, Set(&defaults));
    ASSERT_EQ(PROPERTY_RESULT_OK, GetPropertyFromLayers(properties, H("speed"), &value));
    EXPECT_EQ(1.0, value.m_Number);
    SetPropertySet(properties, PROPERTY_LAYER_PROTOTYPE, Set(&prototype));
    ASSERT_EQ(PROPERTY_RESULT_OK, GetPropertyFromLayers(properties, H("speed"), &value));
    EXPECT_EQ(2.0, value.m_Number);
    SetPropertySet(properties, PROPERTY_LAYER_INSTANCE, Set(&instance));
    ASSERT_EQ(PROPERTY_RESULT_OK, GetPropertyFromLayers(properties, H("speed"), &value));
    EXPECT_EQ(3.0, value.m_Number);

    {
        tnTest::LogCapture log;
        EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetPropertyFromLayers(properties, H("speed_max"), &value));
        // The three layers all miss, yet the error is logged once. It belongs to the whole walk
        // and not to a single layer.
        EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: The property with id 'speed_max' could not be found."));
    }

    // An error other than NOT_FOUND stops the walk.
    LayerSource failing{ 0, 0.0 };
    // Keeps the counting free callback and swaps just the getter, so this layer takes part in the
    // free checks below like the others.
    PropertySet fails = Set(&failing);
    fails.m_GetPropertyCallback = LayerFails;
    SetPropertySet(properties, PROPERTY_LAYER_INSTANCE, fails);
    // Replacing a layer frees the user data of the old one at once, without waiting for
    // DeleteProperties.
    EXPECT_EQ(1, instance.m_Freed);
    // The prototype still holds "speed" with the value 2. A walk that went on after the failure
    // would return OK, so this result proves that the lower layers were not asked.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_FORMAT, GetPropertyFromLayers(properties, H("speed"), &value));

    // Deleting the record frees the user data of the layers still set, once for each. The replaced
    // instance source is no longer among them.
    DeleteProperties(properties);
    EXPECT_EQ(1, defaults.m_Freed);
    EXPECT_EQ(1, prototype.m_Freed);
    EXPECT_EQ(1, failing.m_Freed);
    DeleteProperties(0);
}

TEST(PropertyLayers, ContainerLayerOwnsItsContainer)
{
    PropertyContainerParameters params;
    params.m_BoolCount = 1;
    PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
    PushBool(builder, H("on"), true);
    // The getter and the destroy function fit the callback types as they are. Once the set is in
    // place the container belongs to the record, and destroying it here as well would free it
    // twice.
    PropertySet set;
    set.m_GetPropertyCallback = PropertyContainerGetProperty;
    set.m_FreeUserDataCallback = DestroyPropertyContainer;
    set.m_UserData = CreatePropertyContainer(builder);
    Properties* properties = NewProperties(NewPropertiesParams());
    SetPropertySet(properties, PROPERTY_LAYER_INSTANCE, set);
    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetPropertyFromLayers(properties, H("on"), &value));
    EXPECT_TRUE(value.m_Bool);
    // Freed with the record (the sanitizer build checks for the leak).
    DeleteProperties(properties);
}

// ---- Lua ----

class PropsLuaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tnTDF::BuildDescriptorRegistry(); }

    void SetUp() override
    {
        // Reverse hashing is turned on before the context exists, so strings hashed from Lua are
        // recorded from the start.
        tnHashEnableReverseHash(true);
        m_Context = tnScript::CreateContext(0, 0, false);
        ASSERT_NE(nullptr, m_Context);
        tnScript::InitContext(m_Context);
        L = tnScript::GetContextLuaState(m_Context);
        // The Lua expressions in these tests name this socket, as in 'propstest:/a#b', and one
        // test expects the handle back in the parsed URL. Renaming it means changing those strings
        // and OwnerURL too.
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("propstest", &m_Socket));
    }

    void TearDown() override
    {
        // Each test has to pop what it pushed. The check runs while the Lua state still exists,
        // before the context is shut down and destroyed.
        EXPECT_EQ(0, lua_gettop(L));
        tnMessage::DeleteSocket(m_Socket);
        tnScript::ShutdownContext(m_Context);
        tnScript::DestroyContext(m_Context);
    }

    // Pushes the value of a Lua expression.
    void Push(const char* expression)
    {
        // Wrapping the text in a return statement makes any expression a complete chunk. On
        // success exactly one value is left on the stack for the caller to pop. A failed assertion
        // here leaves just this helper, not the calling test.
        std::string code = std::string("return ") + expression;
        ASSERT_EQ(0, luaL_loadstring(L, code.c_str())) << lua_tostring(L, -1);
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0)) << lua_tostring(L, -1);
    }

    // Carries the buffer into the Lua call and the written size back out, passed as a light
    // userdata.
    struct WriteArgs
    {
        char*    m_Buffer;
        uint32_t m_Size;
        uint32_t m_Written;
    };

    // Runs inside lua_pcall, so an error raised while serializing turns into a failed expectation
    // with its message. The arguments are the WriteArgs pointer at index 1 and the table at index
    // 2, and the size goes back through the struct because no Lua value is returned.
    static int WriteThunk(lua_State* L)
    {
        WriteArgs* args = (WriteArgs*)lua_touserdata(L, 1);
        args->m_Written = tnScript::SerializeTable(L, args->m_Buffer, args->m_Size, 2);
        return 0;
    }

    // The table image of a Lua table expression, starting at offset bytes into the result.
    std::vector<uint8_t> Image(const char* expression, uint32_t offset = 0)
    {
        // The image may use up to 4096 bytes after the offset. The final resize trims the vector
        // to the offset plus the bytes written, so its size can be passed on as the length of the
        // data once the offset is taken off.
        std::vector<uint8_t> image(offset + 4096);
        WriteArgs args = { (char*)image.data() + offset, 4096, 0 };
        // The push order is fixed by lua_pcall: the function first, then its two arguments, with
        // the table last on top.
        lua_pushcfunction(L, WriteThunk);
        lua_pushlightuserdata(L, &args);
        Push(expression);
        EXPECT_EQ(0, lua_pcall(L, 2, 0, 0)) << lua_tostring(L, -1);
        image.resize(offset + args.m_Written);
        return image;
    }

    tnScript::Context*  m_Context = 0;
    lua_State*          L = 0;
    tnMessage::SocketId m_Socket = 0;
};

TEST_F(PropsLuaTest, LuaValueTypes)
{
    // PROPERTY_TYPE_COUNT marks a value that cannot be a property, and a null log means that
    // nothing may be logged. The matrix has its own message, as its Lua type alone does not tell
    // why it is refused.
    struct Case { const char* expression; PropertyType expected; const char* log; };
    const Case cases[] = {
        { "true", PROPERTY_TYPE_BOOLEAN, 0 },
        { "0.5", PROPERTY_TYPE_NUMBER, 0 },
        { "hash('x')", PROPERTY_TYPE_HASH, 0 },
        { "msg.url('propstest:/a#b')", PROPERTY_TYPE_URL, 0 },
        { "vmath.vector3(1, 2, 3)", PROPERTY_TYPE_VECTOR3, 0 },
        { "vmath.vector4(1, 2, 3, 4)", PROPERTY_TYPE_VECTOR4, 0 },
        { "vmath.quat(0, 0, 0, 1)", PROPERTY_TYPE_QUAT, 0 },
        { "'text'", PROPERTY_TYPE_COUNT, "ERROR:GAMEOBJECT: Properties can not be of type 'string'." },
        { "{}", PROPERTY_TYPE_COUNT, "ERROR:GAMEOBJECT: Properties can not be of type 'table'." },
        { "nil", PROPERTY_TYPE_COUNT, "ERROR:GAMEOBJECT: Properties can not be of type 'nil'." },
        { "vmath.matrix4()", PROPERTY_TYPE_COUNT, "ERROR:GAMEOBJECT: Properties type can not be determined." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        tnTest::LogCapture log;
        Push(c.expression);
        EXPECT_EQ(c.expected, LuaValueToPropertyType(L, -1));
        PropertyValue value;
        EXPECT_EQ(c.expected == PROPERTY_TYPE_COUNT ? PROPERTY_RESULT_UNSUPPORTED_TYPE : PROPERTY_RESULT_OK,
                  LuaToPropertyValue(L, -1, &value));
        // Both calls above report a refused value on their own, so the message appears twice. For
        // a supported type the log has to stay empty.
        if (c.log)
            EXPECT_EQ(2u, log.Count(c.log));
        else
            EXPECT_EQ(0u, log.Size());
        lua_pop(L, 1);
    }
}

TEST_F(PropsLuaTest, ValuesRoundTrip)
{
    const char* expressions[] = {
        "0.1", "true", "false", "hash('target')", "msg.url('propstest:/a#b')",
        "vmath.vector3(1, 2, 3)", "vmath.vector4(1, 2, 3, 4)", "vmath.quat(0.5, 0.5, 0.5, 0.5)",
    };
    for (const char* expression : expressions)
    {
        SCOPED_TRACE(expression);
        Push(expression);
        PropertyValue value;
        ASSERT_EQ(PROPERTY_RESULT_OK, LuaToPropertyValue(L, -1, &value));
        // The copy lands on top of the original, so -1 is the round-tripped value and -2 the first
        // one. Both are popped at the end of the pass.
        PushPropertyValue(L, value);
        PropertyValue again;
        ASSERT_EQ(PROPERTY_RESULT_OK, LuaToPropertyValue(L, -1, &again));
        EXPECT_EQ(value.m_Type, again.m_Type);
        // Hashes come back as the interned value, vectors as equal values.
        EXPECT_TRUE(lua_equal(L, -1, -2));
        lua_pop(L, 2);
    }
    // Numbers keep the full double.
    Push("0.1");
    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, LuaToPropertyValue(L, -1, &value));
    // Converting straight from Lua keeps 0.1 exactly. The same number read from a container is
    // rounded to a float, as ContainerFromTable expects.
    EXPECT_EQ(0.1, value.m_Number);
    lua_pop(L, 1);
}

TEST_F(PropsLuaTest, ContainerFromTable)
{
    const std::vector<uint8_t> image = Image("{ speed = 0.1, [3] = true, target = hash('t'), dir = vmath.vector3(1, 2, 3), "
                                             "tint = vmath.vector4(1, 2, 3, 4), rot = vmath.quat(0, 0, 0, 1), "
                                             "link = msg.url('propstest:/a#b') }");
    ASSERT_FALSE(image.empty());
    PropertyContainer* container = CreatePropertyContainerFromLua(m_Context, image.data(), (uint32_t)image.size());
    ASSERT_NE(nullptr, container);
    // One key for each of the seven property types, so none of them was dropped on the way through
    // the image.
    EXPECT_EQ(7u, container->m_Count);

    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("speed"), &value));
    EXPECT_EQ((double)0.1f, value.m_Number);
    // A numeric key has no text to hash, so it is written out in decimal first: key 3 is found
    // under the hash of "3".
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("3"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_BOOLEAN, value.m_Type);
    EXPECT_TRUE(value.m_Bool);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("target"), &value));
    EXPECT_EQ(H("t"), value.m_Hash);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("dir"), &value));
    EXPECT_EQ(2.0f, value.m_V4[1]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("tint"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR4, value.m_Type);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("rot"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_QUAT, value.m_Type);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("link"), &value));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_URL, value.m_Type);
    // The URL was resolved when Lua built it, so the container holds the hashes themselves and the
    // read needs no owner. The path hash includes its leading slash.
    EXPECT_EQ(m_Socket, value.m_URL.m_Socket);
    EXPECT_EQ(H("/a"), value.m_URL.m_Path);
    EXPECT_EQ(H("b"), value.m_URL.m_Fragment);
    DestroyPropertyContainer(container);

    // An image that does not start on a 4-byte boundary is read from a copy.
    const std::vector<uint8_t> shifted = Image("{ speed = 2 }", 1);
    // The start of the vector is aligned by the allocator, so one byte further is sure to be odd.
    // The length leaves out that one padding byte.
    container = CreatePropertyContainerFromLua(m_Context, shifted.data() + 1, (uint32_t)shifted.size() - 1);
    ASSERT_NE(nullptr, container);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("speed"), &value));
    EXPECT_EQ(2.0, value.m_Number);
    DestroyPropertyContainer(container);
}

TEST_F(PropsLuaTest, ContainerFromTableRefusals)
{
    // No image at all counts as an empty table and gives an empty container. Null is kept for the
    // refusals below.
    PropertyContainer* empty = CreatePropertyContainerFromLua(m_Context, 0, 0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->m_Count);
    DestroyPropertyContainer(empty);

    {
        tnTest::LogCapture log;
        const std::vector<uint8_t> image = Image("{ speed = 1, name = 'hero' }");
        // One unsupported value refuses the whole table, even though "speed" would be valid. The
        // caller gets no half-filled container.
        EXPECT_EQ(nullptr, CreatePropertyContainerFromLua(m_Context, image.data(), (uint32_t)image.size()));
        EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Properties can not be of type 'string'."));
    }

    // A damaged image is a failure, never a Lua error escaping.
    std::vector<uint8_t> image = Image("{ speed = 1 }");
    image[0] = 'X';
    tnTest::LogCapture log;
    EXPECT_EQ(nullptr, CreatePropertyContainerFromLua(m_Context, image.data(), (uint32_t)image.size()));
}

namespace
{
    // Plays the object that owns the properties. The socket is given as the hash of its name, and
    // the test below compares it with the handle of the fixture's socket, so the two have to
    // agree.
    void OwnerURL(void* user_data, tnMessage::URL* out_url)
    {
        (void)user_data;
        *out_url = MakeURL(tnHashString64("propstest"), tnHashString64("/owner"), tnHashString64("script"));
    }
}

TEST_F(PropsLuaTest, URLTextResolvesAgainstTheOwner)
{
    PropertyContainerParameters params;
    params.m_URLStringCount = 3;
    // Room for the three texts with their terminators: "#sprite" takes 8 bytes, "." takes 2 and
    // "a:b:c" takes 6.
    params.m_URLStringSize = 8 + 2 + 6;
    PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
    PushURLString(builder, H("sprite"), "#sprite");
    PushURLString(builder, H("self"), ".");
    PushURLString(builder, H("bad"), "a:b:c");
    PropertyContainer* container = CreatePropertyContainer(builder);

    NewPropertiesParams np;
    np.m_ResolvePathUserData = L;
    np.m_GetURLCallback = OwnerURL;
    Properties* properties = NewProperties(np);

    PropertyValue value;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("sprite"), &value, properties));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_URL, value.m_Type);
    // A text with just a fragment takes the socket and path from the owner and replaces the
    // owner's fragment "script" with "sprite".
    const tnMessage::URL expected = MakeURL(m_Socket, H("/owner"), H("sprite"));
    EXPECT_EQ(0, memcmp(&expected, &value.m_URL, sizeof(expected)));
    // "." means the owner object itself: the path is kept, but the fragment is cleared and does
    // not stay at "script".
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, H("self"), &value, properties));
    EXPECT_EQ(H("/owner"), value.m_URL.m_Path);
    EXPECT_EQ(0u, value.m_URL.m_Fragment);
    // A text with two colons cannot be split into a socket and a path. It is stored without
    // complaint when pushed, and the error appears when it is read.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_FORMAT, Read(container, H("bad"), &value, properties));

    // The container was passed to the getter directly and not set as a layer, so the record does
    // not own it and both have to be released.
    DeleteProperties(properties);
    DestroyPropertyContainer(container);
}

// ---- Property resources ----

namespace
{
    // Goes up on create and down on destroy. It is shared by the tests in this process, so each of
    // them has to bring it back to 0, which TearDown checks.
    int g_LiveResources = 0;

    tnResource::Result CountingCreate(const tnResource::CreateCallbackParams* params)
    {
        ++g_LiveResources;
        // The allocated int gives the resource a distinct, non-null pointer to hand out.
        // CountingDestroy deletes it through the same type.
        tnResource::SetDescriptorResource(params->m_Resource, new int(1));
        return tnResource::RESULT_OK;
    }

    tnResource::Result CountingDestroy(const tnResource::DestroyCallbackParams* params)
    {
        --g_LiveResources;
        delete (int*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    class PropertyResourcesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The files are written before the factory opens the folder. "missing.propres" is left
            // out on purpose for the failure test.
            m_Dir.Write("a.propres", "a");
            m_Dir.Write("b.propres", "b");
            tnResource::FactoryParams params;
            params.m_MaxResources = 16;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "propres", 0, 0, CountingCreate, 0,
                                                                              CountingDestroy, 0));
        }

        void TearDown() override
        {
            // The factory goes first, so resources it might still release are counted before the
            // check. The folder is a member and outlives this function, so it is there as long as
            // the factory is.
            tnResource::DestroyFactory(m_Factory);
            EXPECT_EQ(0, g_LiveResources);
        }

        tnGameObjectTest::TempDir m_Dir;
        tnResource::HFactory      m_Factory = 0;
    };
}

TEST_F(PropertyResourcesTest, LoadAndUnload)
{
    const char* paths[] = { "/a.propres", "/b.propres" };
    tnArray<void*> resources;
    ASSERT_EQ(tnResource::RESULT_OK, LoadPropertyResources(m_Factory, paths, 2, resources));
    ASSERT_EQ(2u, resources.Size());
    EXPECT_EQ(2, g_LiveResources);
    // Loading takes one reference for each path. Unloading gives it back, which is why the live
    // count drops to 0 right after.
    EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, resources[0]));
    UnloadPropertyResources(m_Factory, resources);
    EXPECT_EQ(0u, resources.Size());
    EXPECT_EQ(0, g_LiveResources);
}

TEST_F(PropertyResourcesTest, FailureReleasesWhatWasTaken)
{
    // The bad path sits in the middle. "/a.propres" has been loaded by then and must be released
    // again, so a live count of 0 at the end shows that nothing was kept.
    const char* paths[] = { "/a.propres", "/missing.propres", "/b.propres" };
    tnArray<void*> resources;
    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, LoadPropertyResources(m_Factory, paths, 3, resources));
    EXPECT_EQ(1u, log.Count("ERROR:GAMEOBJECT: Could not load property resource '/missing.propres' (-3)"));
    EXPECT_EQ(0u, resources.Size());
    // The storage of the array is given back too, so after a failure the caller has the array as
    // it was passed in.
    EXPECT_EQ(0u, resources.Capacity());
    EXPECT_EQ(0, g_LiveResources);
}

TEST_F(PropertyResourcesTest, TargetMustBeEmpty)
{
    const char* paths[] = { "/a.propres" };
    tnArray<void*> resources;
    // A single entry, even a null one, is enough to break the rule. The check looks at the size
    // and not at what the array holds.
    resources.SetCapacity(1);
    resources.Push(0);
    // The expected text is a regular expression, so the parentheses of Size() are escaped.
    EXPECT_DEATH(LoadPropertyResources(m_Factory, paths, 1, resources), "out_resources.Size\\(\\) == 0");
}
