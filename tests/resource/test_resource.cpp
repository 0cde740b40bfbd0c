/*
 * Exercises the resource factory without the preloader: path rules, type registration, shared
 * loading by reference count, dependency loops, raw reads, and the making of factories from
 * different URIs. The fixture supplies a temporary directory, a captured log and a node type whose
 * files name their dependencies, and destroys the factory after the test. Tests that need another
 * URI or a leaked resource, or that go through the global list of type descriptors, build their
 * factories by hand. Such a factory has to be destroyed before the next is made, because a second
 * one cannot create the "@resource" socket while the first lives.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "resource/resource.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/thread/time.h"
#include "resource/resource_test_util.h"

using namespace tnResourceTest;

namespace
{
    // Keeps the node context alive for as long as the factory that calls into it: TearDown
    // destroys the factory before the members are destructed.
    class FactoryTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Lets TearDown skip the destroy when no factory was made.
            m_Factory = 0;
        }

        void TearDown() override
        {
            if (m_Factory)
                tnResource::DestroyFactory(m_Factory);
        }

        // Makes the factory over the temporary directory and registers the node type without a
        // post-create step. Tests that need post-create or an empty type table make their own
        // factory and store it in m_Factory, so that TearDown still destroys it.
        void Create(uint32_t max_resources = 1024, uint32_t flags = 0)
        {
            tnResource::FactoryParams params;
            params.m_MaxResources = max_resources;
            params.m_Flags = flags;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            RegisterNodeType(m_Factory, &m_Nodes);
        }

        TempDir              m_Dir;
        LogCapture           m_Log;
        // Counts callbacks under the path as it was requested, so "/a//b.nodec" and "/a/b.nodec"
        // have separate counters although they are one resource.
        NodeContext          m_Nodes;
        tnResource::HFactory m_Factory;
    };

    // Hands out the address of one static object, so there is nothing to allocate and a test may
    // leak the resource on purpose. The tests load at most one resource of such a type at a time.
    tnResource::Result StaticCreate(const tnResource::CreateCallbackParams* params)
    {
        static int object;
        tnResource::SetDescriptorResource(params->m_Resource, &object);
        return tnResource::RESULT_OK;
    }

    // Has nothing to free, but a type without a destroy callback is refused with RESULT_INVAL.
    tnResource::Result StaticDestroy(const tnResource::DestroyCallbackParams*)
    {
        return tnResource::RESULT_OK;
    }

    // Reports an error without setting a resource, as a type does for a malformed file.
    tnResource::Result FailingCreate(const tnResource::CreateCallbackParams*)
    {
        return tnResource::RESULT_FORMAT_ERROR;
    }
}

// Pins names to numeric values, so renumbering the results breaks it. The value -18 lies inside
// the range but gets RESULT_UNDEFINED, just like values beyond either end.
TEST(ResourceResult, Names)
{
    struct Case { int value; const char* name; };
    const Case cases[] = {
        { 0, "OK" }, { -1, "INVALID_DATA" }, { -2, "TDF_ERROR" }, { -3, "RESOURCE_NOT_FOUND" },
        { -4, "MISSING_FILE_EXTENSION" }, { -5, "ALREADY_REGISTERED" }, { -6, "INVAL" },
        { -7, "UNKNOWN_RESOURCE_TYPE" }, { -8, "OUT_OF_MEMORY" }, { -9, "IO_ERROR" }, { -10, "NOT_LOADED" },
        { -11, "OUT_OF_RESOURCES" }, { -12, "STREAMBUFFER_TOO_SMALL" }, { -13, "FORMAT_ERROR" },
        { -14, "CONSTANT_ERROR" }, { -15, "NOT_SUPPORTED" }, { -16, "RESOURCE_LOOP_ERROR" }, { -17, "PENDING" },
        { -18, "RESULT_UNDEFINED" }, { -19, "VERSION_MISMATCH" }, { -20, "SIGNATURE_MISMATCH" },
        { -21, "UNKNOWN_ERROR" }, { -22, "RESULT_UNDEFINED" }, { 1, "RESULT_UNDEFINED" }, { -1000, "RESULT_UNDEFINED" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.name, tnResource::ResultName((tnResource::Result)c.value));
    }
}

// A run of slashes becomes one and a missing leading slash is added: "//logic///main.collectionc"
// gives "/logic/main.collectionc", and an empty path gives "/". Dots, case, backslashes and a
// trailing slash stay as they are, so "/a/./b/../c.goc" is not resolved. The return value is the
// length without the terminator.
TEST(ResourcePath, Canonical)
{
    struct Case { const char* path; const char* canonical; };
    const Case cases[] = {
        { "//logic///main.collectionc", "/logic/main.collectionc" },
        { "/logic/main.collectionc", "/logic/main.collectionc" },
        { "logic/a.goc", "/logic/a.goc" },
        { "/a/./b/../c.goc", "/a/./b/../c.goc" },
        { "/Dir/", "/Dir/" },
        { "/a\\\\b.goc", "/a\\\\b.goc" },
        { "", "/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        char out[tnResource::RESOURCE_PATH_MAX];
        EXPECT_EQ(strlen(c.canonical), tnResource::GetCanonicalPath(c.path, out));
        EXPECT_STREQ(c.canonical, out);
    }

    char out[tnResource::RESOURCE_PATH_MAX];
    tnResource::GetCanonicalPath("//logic///main.collectionc", out);
    // A fixed value, so that a change to either the canonical form or the hash function shows up
    // here.
    EXPECT_EQ(0xbbc394176f0c8ff3ULL, tnHashString64(out));

    // With a base, the run of slashes is still reduced, but no slash is put in front of the base
    // itself.
    EXPECT_EQ(strlen("base/x/y.goc"), tnResource::GetCanonicalPathFromBase("base/", "//x/y.goc", out));
    EXPECT_STREQ("base/x/y.goc", out);

    // Longer than the output can hold: the result is cut at 1023 characters, made up of the added
    // slash and 1022 of the 2000 letters.
    std::string long_path(2000, 'a');
    EXPECT_EQ(1023u, tnResource::GetCanonicalPath(long_path.c_str(), out));
    EXPECT_EQ('/', out[0]);
}

TEST(ResourcePath, CheckAndExtension)
{
    LogCapture log;
    // No factory exists here: the check looks at the text of the path and not at whether the file
    // is there.
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::CheckPath("/a.goc"));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, tnResource::CheckPath(""));
    EXPECT_TRUE(log.Contains(ErrorLine("Empty resource path")));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, tnResource::CheckPath("a.goc"));
    EXPECT_TRUE(log.Contains(ErrorLine("Resource path is not absolute (a.goc)")));

    // Room for seven characters and the terminator, so ".collectionc" is cut to ".collec". The
    // returned extension includes its dot, and the dot in the directory name "x.y" is passed over.
    char ext[8];
    EXPECT_STREQ(".goc", tnResource::GetExtension("/x.y/a.goc", ext, sizeof(ext)));
    EXPECT_STREQ(".collec", tnResource::GetExtension("/a.collectionc", ext, sizeof(ext)));
    EXPECT_EQ(nullptr, tnResource::GetExtension("/noext", ext, sizeof(ext)));
}

// Both calls return the same object, created once. The first release just lowers the count from 2
// to 1, and the second destroys the object and removes its entry.
TEST_F(FactoryTest, SecondGetSharesTheObjectAndLastReleaseDestroys)
{
    Create();
    m_Dir.Write("logic/leaf.nodec", "leaf\n");

    void* first = 0;
    void* second = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/logic/leaf.nodec", &first));
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/logic/leaf.nodec", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, first));
    EXPECT_EQ(1, m_Nodes.Creates("/logic/leaf.nodec"));

    uint64_t hash = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetPathHash(m_Factory, first, &hash));
    EXPECT_EQ(tnHashString64("/logic/leaf.nodec"), hash);

    tnResource::Release(m_Factory, first);
    EXPECT_EQ(0, m_Nodes.Destroys("/logic/leaf.nodec"));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, hash));
    tnResource::Release(m_Factory, second);
    EXPECT_EQ(1, m_Nodes.Destroys("/logic/leaf.nodec"));
    // Has to come before the failing GetPathHash below, which sets hash to 0.
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, hash));
    EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, tnResource::GetPathHash(m_Factory, first, &hash));
    EXPECT_EQ(0u, hash);
}

// Different spellings share one entry because the lookup goes by the hash of the canonical path.
// This holds for Get and for FindDescriptor alike.
TEST_F(FactoryTest, RunsOfSlashesNameOneResource)
{
    Create(1024, tnResource::FACTORY_FLAG_RELOAD_SUPPORT);
    m_Dir.Write("logic/main.collectionc", "main\n");
    ASSERT_EQ(tnResource::RESULT_OK,
              tnResource::RegisterResourceType(m_Factory, "collectionc", &m_Nodes, NodePreload, NodeCreate, 0, NodeDestroy, 0));

    void* a = 0;
    void* b = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "//logic///main.collectionc", &a));
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/logic/main.collectionc", &b));
    EXPECT_EQ(a, b);
    uint64_t hash = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetPathHash(m_Factory, a, &hash));
    EXPECT_EQ(0xbbc394176f0c8ff3ULL, hash);

    tnResource::ResourceDescriptor descriptor;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/logic//main.collectionc", &descriptor));
    EXPECT_EQ(a, descriptor.m_Resource);
    EXPECT_EQ(a, tnResource::GetDescriptorResource(&descriptor));
    // The length of "main\n" as written above.
    EXPECT_EQ(5u, descriptor.m_FileSize);
    // The two Gets. Looking up the descriptor adds no reference of its own.
    EXPECT_EQ(2u, descriptor.m_ReferenceCount);
    tnResource::Release(m_Factory, a);
    tnResource::Release(m_Factory, b);
    EXPECT_EQ(tnResource::RESULT_NOT_LOADED, tnResource::FindDescriptor(m_Factory, "/logic/main.collectionc", &descriptor));
}

// Takes the limit from settings text as a program would, and checks that the second resource is
// refused once the single slot is in use.
TEST_F(FactoryTest, MaxResourcesFromTheSettings)
{
    const char settings[] = "[resource]\nmax_resources = 1\n";
    tnConfigFile::Config* config = 0;
    // The size leaves out the terminating zero of the literal.
    ASSERT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, sizeof(settings) - 1, 0, 0, &config));
    Create((uint32_t)tnConfigFile::GetInt(config, "resource.max_resources", 1024));
    // The limit has been read out as a number, so the settings are no longer needed.
    tnConfigFile::Delete(config);

    m_Dir.Write("a.nodec", "");
    m_Dir.Write("b.nodec", "");
    void* a = 0;
    // Not null, so that the check below shows Get clearing it on failure.
    void* b = (void*)1;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/a.nodec", &a));
    m_Log.Clear();
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, tnResource::Get(m_Factory, "/b.nodec", &b));
    EXPECT_EQ(nullptr, b);
    EXPECT_TRUE(m_Log.Contains(ErrorLine("The max number of resources (1) has been passed, tweak \"resource.max_resources\" in the config file.")));
    // The table was already full when the call came in, so the create callback was not reached.
    EXPECT_EQ(0, m_Nodes.Creates("/b.nodec"));
    tnResource::Release(m_Factory, a);
}

// Here the table still has room when the parent is requested. Its create callback then loads the
// child, which takes the only slot, so the finished parent cannot be stored and has to be
// destroyed again. Compare the test above, where the table is full from the start and nothing is
// created.
TEST_F(FactoryTest, TableFilledByDependenciesDestroysTheParent)
{
    Create(1);
    m_Dir.Write("parent.nodec", "/child.nodec\n");
    m_Dir.Write("child.nodec", "");
    void* parent = 0;
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, tnResource::Get(m_Factory, "/parent.nodec", &parent));
    EXPECT_EQ(1, m_Nodes.Creates("/parent.nodec"));
    EXPECT_EQ(1, m_Nodes.Destroys("/parent.nodec"));
    // The parent's destroy released its dependency.
    EXPECT_EQ(1, m_Nodes.Destroys("/child.nodec"));
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/child.nodec")));
}

// A failing Get clears the output pointer and logs its reason. A path without an extension gives
// RESULT_MISSING_FILE_EXTENSION here, whereas the preloader answers RESULT_UNKNOWN_RESOURCE_TYPE
// for it.
TEST_F(FactoryTest, GetErrors)
{
    Create();
    m_Dir.Write("noext", "");
    m_Dir.Write("a.unknownc", "");
    struct Case { const char* path; tnResource::Result result; std::string line; };
    const Case cases[] = {
        { "", tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("Empty resource path") },
        { "relative.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("Resource path is not absolute (relative.nodec)") },
        { "/noext", tnResource::RESULT_MISSING_FILE_EXTENSION, WarningLine("Unable to load resource: '/noext'. Missing file extension.") },
        { "/a.unknownc", tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, ErrorLine("Unknown resource type: unknownc") },
        { "/missing.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, WarningLine("Resource not found: /missing.nodec") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        m_Log.Clear();
        // A value that is not null, so that the clearing can be seen.
        void* resource = (void*)1;
        EXPECT_EQ(c.result, tnResource::Get(m_Factory, c.path, &resource));
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(m_Log.Contains(c.line));
    }
}

// A caller that casts the resource names the type it expects; another
// type is refused before the file is read.
TEST_F(FactoryTest, TypedGetRefusesAnotherTypeBeforeLoading)
{
    Create();
    m_Dir.Write("a.nodec", "");
    m_Dir.Write("dir.v2/plain", "");
    struct Case { const char* path; const char* expected; tnResource::Result result; std::string line; };
    // The expected type is given without a dot. In "/dir.v2/plain" the dot belongs to the
    // directory, so the file's type is empty. An empty path is refused by the path check before
    // types are compared.
    const Case cases[] = {
        { "/a.nodec", "nodec", tnResource::RESULT_OK, "" },
        { "/a.nodec", "materialc", tnResource::RESULT_INVALID_DATA,
          ErrorLine("Resource '/a.nodec' is of type 'nodec', expected 'materialc'.") },
        { "/dir.v2/plain", "nodec", tnResource::RESULT_INVALID_DATA,
          ErrorLine("Resource '/dir.v2/plain' is of type '', expected 'nodec'.") },
        { "", "nodec", tnResource::RESULT_RESOURCE_NOT_FOUND, ErrorLine("Empty resource path") },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " as " + c.expected);
        m_Log.Clear();
        void* resource = (void*)1;
        EXPECT_EQ(c.result, tnResource::Get(m_Factory, c.path, c.expected, &resource));
        if (c.result == tnResource::RESULT_OK)
        {
            EXPECT_NE(nullptr, resource);
            tnResource::Release(m_Factory, resource);
            // A successful case has no log line to look for.
            continue;
        }
        EXPECT_EQ(nullptr, resource);
        EXPECT_TRUE(m_Log.Contains(c.line)) << c.line;
    }
    // The refused path was never read.
    EXPECT_EQ(1, m_Nodes.m_Creates["/a.nodec"]);
}

// After a failing create callback the error is passed on unchanged, and no entry for the path
// remains in the table.
TEST_F(FactoryTest, FailedCreateLeavesNothing)
{
    Create();
    // Has neither a preload nor a post-create callback; create and destroy are enough to register
    // a type.
    ASSERT_EQ(tnResource::RESULT_OK,
              tnResource::RegisterResourceType(m_Factory, "badc", 0, 0, FailingCreate, 0, StaticDestroy, 0));
    m_Dir.Write("x.badc", "bytes");
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Get(m_Factory, "/x.badc", &resource));
    EXPECT_TRUE(m_Log.Contains(WarningLine("Unable to create resource: /x.badc: FORMAT_ERROR")));
    tnResource::ResourceDescriptor descriptor;
    EXPECT_EQ(tnResource::RESULT_NOT_LOADED, tnResource::FindDescriptor(m_Factory, "/x.badc", &descriptor));
}

// A file naming itself with a different spelling of its path must be caught
// at the first re-entry instead of recursing.
TEST_F(FactoryTest, SelfReferenceThroughAnotherSpellingIsALoop)
{
    Create();
    m_Dir.Write("a/b.nodec", "/a/b.nodec\n");
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_RESOURCE_LOOP_ERROR, tnResource::Get(m_Factory, "/a//b.nodec", &resource));
    EXPECT_EQ(nullptr, resource);
    // The create callback ran for the outer request alone. The inner one, with the other spelling,
    // was refused before its own callback.
    EXPECT_EQ(1, m_Nodes.Creates("/a//b.nodec"));
    EXPECT_EQ(0, m_Nodes.Creates("/a/b.nodec"));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("Self referring resource detected")));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("Reference chain:")));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("0: /a//b.nodec")));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("1: /a/b.nodec")));
    EXPECT_TRUE(m_Log.Contains(WarningLine("Unable to create resource: /a/b.nodec: RESOURCE_LOOP_ERROR")));
}

// The chain is listed from the outermost request and ends with the path that closes the loop: x,
// y, and x again.
TEST_F(FactoryTest, LoopThroughADependencyIsReportedWithItsChain)
{
    Create();
    m_Dir.Write("x.nodec", "/y.nodec\n");
    m_Dir.Write("y.nodec", "/x.nodec\n");
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_RESOURCE_LOOP_ERROR, tnResource::Get(m_Factory, "/x.nodec", &resource));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("0: /x.nodec")));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("1: /y.nodec")));
    EXPECT_TRUE(m_Log.Contains(ErrorLine("2: /x.nodec")));
    EXPECT_EQ(1, m_Nodes.Creates("/x.nodec"));
    EXPECT_EQ(1, m_Nodes.Creates("/y.nodec"));
    // Neither create succeeded, so there is no object to destroy.
    EXPECT_EQ(0, m_Nodes.TotalDestroys());
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/y.nodec")));
}

// The leaf is created once and referenced by both root and mid. Releasing the root frees mid as
// well, and with both of them gone the leaf loses its last reference, so one release causes three
// destroys.
TEST_F(FactoryTest, DependenciesAreCountedAndReleased)
{
    Create();
    m_Dir.Write("root.nodec", "/mid.nodec\n/leaf.nodec\n");
    m_Dir.Write("mid.nodec", "/leaf.nodec\n");
    m_Dir.Write("leaf.nodec", "");
    void* root = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/root.nodec", &root));
    EXPECT_EQ(2u, tnResource::GetRefCountByHash(m_Factory, tnHashString64("/leaf.nodec")));
    EXPECT_EQ(1, m_Nodes.Creates("/leaf.nodec"));
    tnResource::Release(m_Factory, root);
    EXPECT_EQ(3, m_Nodes.TotalDestroys());
}

// Get does not return until post-create has finished. Three pending answers and the final one make
// 4 calls, and the wait between them shows up as at least 3000 on the real clock, 1000 for each
// pending answer. The factory is made by hand because Create registers the node type without
// post-create.
TEST_F(FactoryTest, PendingPostCreateIsCalledAgain)
{
    tnResource::FactoryParams params;
    m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
    ASSERT_NE(nullptr, m_Factory);
    RegisterNodeType(m_Factory, &m_Nodes, "nodec", true);
    m_Nodes.m_PostCreatePending = 3;
    m_Dir.Write("p.nodec", "");

    uint64_t start = tnTime::GetMonotonicTime();
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/p.nodec", &resource));
    uint64_t elapsed = tnTime::GetMonotonicTime() - start;
    EXPECT_EQ(4, m_Nodes.m_PostCreateCalls);
    EXPECT_GE(elapsed, 3000u);
    tnResource::ResourceDescriptor descriptor;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptor(m_Factory, "/p.nodec", &descriptor));
    // The file is empty, so this size comes from post-create and not from the disk.
    EXPECT_EQ(4096u, descriptor.m_ResourceSize);
    tnResource::Release(m_Factory, resource);
}

// Covers an extension with a dot in it, a missing create or destroy callback, a full type table
// and a type registered twice, and then the lookups in both directions.
TEST_F(FactoryTest, RegisterTypeRefusals)
{
    tnResource::FactoryParams params;
    m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
    ASSERT_NE(nullptr, m_Factory);

    EXPECT_EQ(tnResource::RESULT_INVAL, tnResource::RegisterResourceType(m_Factory, "a.b", 0, 0, StaticCreate, 0, StaticDestroy, 0));
    EXPECT_EQ(tnResource::RESULT_INVAL, tnResource::RegisterResourceType(m_Factory, "nodestroy", 0, 0, StaticCreate, 0, 0, 0));
    EXPECT_EQ(tnResource::RESULT_INVAL, tnResource::RegisterResourceType(m_Factory, "nocreate", 0, 0, 0, 0, StaticDestroy, 0));

    // Static, so the strings stay valid for as long as a factory may refer to them.
    static char names[tnResource::MAX_RESOURCE_TYPES + 1][16];
    for (uint32_t i = 0; i < tnResource::MAX_RESOURCE_TYPES; ++i)
    {
        snprintf(names[i], sizeof(names[i]), "t%u", i);
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, names[i], 0, 0, StaticCreate, 0, StaticDestroy, 0));
    }
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, tnResource::RegisterResourceType(m_Factory, "one_more", 0, 0, StaticCreate, 0, StaticDestroy, 0));

    // The type table is full, so the remaining checks need a new factory. The old one has to go
    // first, since two cannot exist side by side.
    tnResource::DestroyFactory(m_Factory);
    m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "twice", 0, 0, StaticCreate, 0, StaticDestroy, 0));
    EXPECT_EQ(tnResource::RESULT_ALREADY_REGISTERED, tnResource::RegisterResourceType(m_Factory, "twice", 0, 0, StaticCreate, 0, StaticDestroy, 0));

    tnResource::ResourceType* type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "twice", &type));
    EXPECT_EQ(tnHashString64("twice"), type->m_ExtensionHash);
    const char* extension = 0;
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetTypeExtension(m_Factory, type, &extension));
    EXPECT_STREQ("twice", extension);
    // FindTypeByExtension leaves its output alone when it finds nothing, so the marker must
    // survive. GetTypeExtension, checked below, clears its output instead.
    tnResource::ResourceType* other = (tnResource::ResourceType*)1;
    EXPECT_EQ(tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, tnResource::FindTypeByExtension(m_Factory, "none", &other));
    EXPECT_EQ((tnResource::ResourceType*)1, other);
    // A type that was not registered with this factory.
    tnResource::ResourceType stranger;
    EXPECT_EQ(tnResource::RESULT_UNKNOWN_RESOURCE_TYPE, tnResource::GetTypeExtension(m_Factory, &stranger, &extension));
    EXPECT_EQ(nullptr, extension);
}

// Looks a resource up by path hash and checks its type against a list of accepted extension
// hashes. One match in the list is enough, and an empty list accepts whatever type the resource
// has.
TEST_F(FactoryTest, DescriptorOfType)
{
    Create();
    m_Dir.Write("x.nodec", "");
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/x.nodec", &resource));
    uint64_t hash = tnHashString64("/x.nodec");
    const uint64_t accepted[] = { tnHashString64("goc"), tnHashString64("nodec") };
    const uint64_t refused[] = { tnHashString64("goc") };
    tnResource::ResourceDescriptor descriptor;
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptorOfType(m_Factory, hash, 0, 0, &descriptor));
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::FindDescriptorOfType(m_Factory, hash, accepted, 2, &descriptor));
    EXPECT_EQ(resource, descriptor.m_Resource);
    // The resource is loaded but its type is not in the list, which is told apart from a hash that
    // names no loaded resource at all.
    EXPECT_EQ(tnResource::RESULT_WRONG_TYPE, tnResource::FindDescriptorOfType(m_Factory, hash, refused, 1, &descriptor));
    EXPECT_EQ(tnResource::RESULT_NOT_LOADED, tnResource::FindDescriptorOfType(m_Factory, hash + 1, 0, 0, &descriptor));

    tnResource::ResourceType* type = 0;
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetResourceType(m_Factory, resource, &type));
    EXPECT_STREQ("nodec", type->m_Extension);
    // The address of a local variable stands for an object the factory did not create.
    EXPECT_EQ(tnResource::RESULT_NOT_LOADED, tnResource::GetResourceType(m_Factory, &type, &type));

    // Now two references are held, so two releases are needed below.
    tnResource::AddReference(m_Factory, resource);
    EXPECT_EQ(2u, tnResource::GetRefCount(m_Factory, resource));
    tnResource::Release(m_Factory, resource);
    tnResource::Release(m_Factory, resource);
}

// GetRaw reads the file's bytes without creating a resource: the reference count of the loaded
// resource stays at 1, and the caller frees the buffer.
TEST_F(FactoryTest, GetRawHandsOutACopy)
{
    Create();
    m_Dir.Write("data/x.nodec", "raw bytes");
    void* loaded = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/data/x.nodec", &loaded));

    void* raw = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(m_Factory, "/data//x.nodec", &raw, &size));
    EXPECT_EQ(std::string("raw bytes"), std::string((const char*)raw, size));
    EXPECT_EQ(1u, tnResource::GetRefCount(m_Factory, loaded));
    free(raw);

    struct Case { const char* path; tnResource::Result result; };
    // Paths that cannot be read give the same result, whether they are empty, relative, missing
    // or, like "/data", name a directory.
    const Case cases[] = {
        { "", tnResource::RESULT_RESOURCE_NOT_FOUND },
        { "data/x.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND },
        { "/data/missing.nodec", tnResource::RESULT_RESOURCE_NOT_FOUND },
        { "/data", tnResource::RESULT_RESOURCE_NOT_FOUND },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Both outputs start out with other values, to show that a failure resets them to null and
        // 0.
        raw = (void*)1;
        size = 7;
        EXPECT_EQ(c.result, tnResource::GetRaw(m_Factory, c.path, &raw, &size));
        EXPECT_EQ(nullptr, raw);
        EXPECT_EQ(0u, size);
    }
    tnResource::Release(m_Factory, loaded);
}

// Reads 3 * 1024 * 1024 + 17 = 3145745 bytes through both loading functions. The odd 17 keeps the
// size off a round boundary, where a short last read would be easier to miss.
TEST_F(FactoryTest, LargeFileGrowsTheLoadBuffer)
{
    Create();
    std::string big(3 * 1024 * 1024 + 17, 'x');
    m_Dir.Write("big.nodec", big);
    void* raw = 0;
    uint32_t size = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(m_Factory, "/big.nodec", &raw, &size));
    EXPECT_EQ(big.size(), size);
    EXPECT_EQ(0, memcmp(big.data(), raw, size));
    free(raw);

    char* bytes = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::LoadResourceToBuffer(m_Factory, "/big.nodec", "/big.nodec", &bytes, &size));
    EXPECT_EQ(big.size(), size);
    // The last byte shows that the data reaches the end of the reported size.
    EXPECT_EQ('x', bytes[size - 1]);
}

// The callback's return value steers the walk: true goes on to the next resource, false ends it
// after the current one.
TEST_F(FactoryTest, IterateResourcesStopsWhenAsked)
{
    Create();
    m_Dir.Write("a.nodec", "12345");
    m_Dir.Write("b.nodec", "1");
    void* a = 0;
    void* b = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/a.nodec", &a));
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/b.nodec", &b));

    std::vector<tnResource::IteratorResource> seen;
    tnResource::IterateResources(m_Factory, [](const tnResource::IteratorResource& r, void* user) {
        ((std::vector<tnResource::IteratorResource>*)user)->push_back(r);
        return true;
    }, &seen);
    ASSERT_EQ(2u, seen.size());
    // The order of the walk is not relied on; each entry is recognised by the hash of its path.
    for (const tnResource::IteratorResource& r : seen)
    {
        uint32_t expected = r.m_Id == tnHashString64("/a.nodec") ? 5u : 1u;
        EXPECT_EQ(expected, r.m_SizeOnDisc);
        // Without a post-create that sets a size, the resource counts with its size on disk.
        EXPECT_EQ(expected, r.m_Size);
        EXPECT_EQ(1u, r.m_RefCount);
    }

    seen.clear();
    tnResource::IterateResources(m_Factory, [](const tnResource::IteratorResource& r, void* user) {
        ((std::vector<tnResource::IteratorResource>*)user)->push_back(r);
        return false;
    }, &seen);
    // Two resources are loaded, but the callback asked to stop after the first.
    EXPECT_EQ(1u, seen.size());
    tnResource::Release(m_Factory, a);
    tnResource::Release(m_Factory, b);
}

// A "file:" URI without a leading slash is taken relative to the current directory, so the test
// moves into the temporary directory for its duration.
TEST(ResourceFactory, RelativeBaseFolder)
{
    TempDir dir;
    LogCapture log;
    dir.Write("build/default/a.nodec", "relative");
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // This changes the directory of the whole process, which is why the old one is saved above and
    // restored at the end.
    ASSERT_EQ(0, chdir(dir.Path().c_str()));

    tnResource::FactoryParams params;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, "file:build/default");
    ASSERT_NE(nullptr, factory);
    void* raw = 0;
    uint32_t size = 0;
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetRaw(factory, "/a.nodec", &raw, &size));
    EXPECT_EQ(std::string("relative"), std::string((const char*)raw, size));
    free(raw);
    tnResource::DestroyFactory(factory);
    // Has to happen before the temporary directory goes away at the end of the test, and so that
    // later tests start from where they expect to.
    ASSERT_EQ(0, chdir(cwd));
}

// The scheme of the URI decides where a factory reads from, and a plain path works like a "file:"
// one. A scheme that is not known, or a manifest that cannot be loaded, makes CreateFactory return
// null and log why.
TEST(ResourceFactory, SourcesByScheme)
{
    LogCapture log;
    tnResource::FactoryParams params;
    struct Case { const char* uri; bool created; const char* line; };
    const Case cases[] = {
        { "file:/tmp", true, 0 },
        { "/tmp", true, 0 },
        // A client resolves its host only; nothing is dialled before a load.
        { "http://127.0.0.1:8000/", true, 0 },
        { "https://127.0.0.1/", true, 0 },
        { "tmanif:/game/game.tmanifest", false, "Unable to load bundled manifest: /game/game.tmanifest with result: -2." },
        { "ftp:/x", false, "Invalid URI: ftp:/x" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uri);
        log.Clear();
        tnResource::HFactory factory = tnResource::CreateFactory(&params, c.uri);
        EXPECT_EQ(c.created, factory != 0);
        if (c.line)
        {
            EXPECT_TRUE(log.Contains(ErrorLine(c.line)));
        }
        // Frees the socket for the next case, which could not create its factory otherwise.
        if (factory)
            tnResource::DestroyFactory(factory);
    }

    // The "@resource" socket was given back by every failed creation.
    tnMessage::SocketId socket = 0;
    tnMessage::GetSocket("@resource", &socket);
    EXPECT_FALSE(tnMessage::IsSocketValid(socket));
    tnResource::HFactory factory = tnResource::CreateFactory(&params, "file:/tmp");
    ASSERT_NE(nullptr, factory);
    // The id was looked up by name before this factory existed, and it becomes valid as soon as a
    // socket of that name does.
    EXPECT_TRUE(tnMessage::IsSocketValid(socket));
    // A second factory is refused while the first holds the socket, so there can be one at a time
    // in a process.
    EXPECT_EQ(nullptr, tnResource::CreateFactory(&params, "file:/tmp"));
    EXPECT_TRUE(log.Contains("FATAL:RESOURCE: Unable to create resource socket: @resource (-1)\n"));
    tnResource::DestroyFactory(factory);
    EXPECT_FALSE(tnMessage::IsSocketValid(socket));
}

TEST(ResourceFactory, LeakedResourcesAreReported)
{
    TempDir dir;
    LogCapture log;
    // Switched on before the path is hashed, so that the leak report can turn the hash back into a
    // readable path.
    tnHashEnableReverseHash(true);
    dir.Write("leak.staticc", "");
    tnResource::FactoryParams params;
    params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, dir.Uri().c_str());
    ASSERT_NE(nullptr, factory);
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "staticc", 0, 0, StaticCreate, 0, StaticDestroy, 0));
    void* resource = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(factory, "/leak.staticc", &resource));
    // The resource is deliberately not released: its one remaining reference is what the report
    // has to name.
    tnResource::DestroyFactory(factory);
    // A global switch, so it is turned off again for the tests that follow.
    tnHashEnableReverseHash(false);
    EXPECT_TRUE(log.Contains(ErrorLine("Leaked resources:")));
    EXPECT_TRUE(log.Contains(ErrorLine("Resource: /leak.staticc  ref count: 1")));
}

namespace
{
    // Global because AddTypeDescriptor links the caller's own object into a list instead of
    // copying it, and that list lives on after the test that filled it.
    tnResource::ResourceTypeDescriptor g_NodeA;
    tnResource::ResourceTypeDescriptor g_NodeB;
    // Names in the order in which RegisterByName was called. It is not cleared between walks, so
    // its content is checked right after the first one.
    std::vector<std::string> g_Registered;

    // Registers the type under its own name, with the context stored for that name in the table.
    tnResource::Result RegisterByName(tnResource::TypeRegistrationParams& params)
    {
        g_Registered.push_back(params.m_Name);
        EXPECT_EQ(tnHashString64(params.m_Name), params.m_NameHash);
        // Get returns a pointer to the stored value, or null if there is no entry. A type without
        // an entry is therefore registered with a null context.
        void** context = params.m_Contexts->Get(params.m_NameHash);
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, context ? *context : 0, 0,
                                                StaticCreate, 0, StaticDestroy, 0);
    }

    // Lets the test see how a failing deregistration is reported.
    tnResource::Result DeregisterFails(tnResource::TypeRegistrationParams&)
    {
        return tnResource::RESULT_INVAL;
    }
}

// Descriptors are put at the front of the list, so typeb, added last, is visited first. That order
// explains why typeb is the name in the failure messages below.
TEST(ResourceFactory, TypeDescriptors)
{
    LogCapture log;
    tnResource::AddTypeDescriptor(&g_NodeA, "typea", RegisterByName, 0);
    tnResource::AddTypeDescriptor(&g_NodeB, "typeb", RegisterByName, DeregisterFails);
    EXPECT_EQ(&g_NodeB, tnResource::GetFirstTypeDescriptor());
    EXPECT_TRUE(log.Contains("DEBUG:RESOURCE: Registered resource type descriptor typea\n"));

    tnResource::FactoryParams params;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, "file:/tmp");
    ASSERT_NE(nullptr, factory);
    tnHashTable64<void*> contexts;
    // Its address is what matters; the value is not read.
    int context_a = 0;
    // Full at the first registration: the walk makes room itself.
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::RegisterAllTypes(factory, &contexts));
    EXPECT_EQ((std::vector<std::string>{ "typeb", "typea" }), g_Registered);
    EXPECT_TRUE(log.Contains("DEBUG:RESOURCE: Registered type 'typea'\n"));

    // A new factory has no types yet, so the same descriptors can be registered again, this time
    // with a context for typea.
    tnResource::DestroyFactory(factory);
    factory = tnResource::CreateFactory(&params, "file:/tmp");
    // There is room for this entry because the walk above has already enlarged the table.
    contexts.Put(tnHashString64("typea"), &context_a);
    EXPECT_EQ(tnResource::RESULT_OK, tnResource::RegisterAllTypes(factory, &contexts));
    tnResource::ResourceType* type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(factory, "typea", &type));
    EXPECT_EQ(&context_a, type->m_Context);
    // The same factory a second time: the walk fails at typeb, the first in the list, and returns
    // that error.
    EXPECT_EQ(tnResource::RESULT_ALREADY_REGISTERED, tnResource::RegisterAllTypes(factory, &contexts));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to register type 'typeb': ALREADY_REGISTERED")));
    // The result of typeb's failing callback is passed on to the caller.
    EXPECT_EQ(tnResource::RESULT_INVAL, tnResource::DeregisterAllTypes(factory, &contexts));
    EXPECT_TRUE(log.Contains(ErrorLine("Failed to deregister type 'typeb': INVAL")));
    tnResource::DestroyFactory(factory);
}

// Handing the factory an object it does not know ends the process instead of returning an error.
// EXPECT_DEATH runs the statement in a child process, so the factory here stays intact and is
// destroyed as usual. The second argument is a pattern for the text printed on the way out, so a
// change in that wording can break the test.
TEST(ResourceFactoryDeathTest, ReleaseOfAnUnknownObject)
{
    tnResource::FactoryParams params;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, "file:/tmp");
    ASSERT_NE(nullptr, factory);
    int stranger = 0;
    EXPECT_DEATH(tnResource::Release(factory, &stranger), "resource_hash");
    EXPECT_DEATH(tnResource::GetRefCount(factory, &stranger), "rd");
    tnResource::DestroyFactory(factory);
}
