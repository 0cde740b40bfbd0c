// Factory, collection-factory and collection-proxy resources: what each holds,
// its references, its failures and its recreates.
#include "gamesys/object_test_util.h"

#include "common/log_capture.h"
#include "gamesys/resources/res_collection_factory.h"
#include "gamesys/resources/res_collection_proxy.h"
#include "gamesys/resources/res_factory.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // The tests load each resource by path and read the reference counts of the prototypes it
    // names. A static factory takes its references during the create, while a dynamic one keeps
    // only the description. A recreate changes the record in place, so a pointer from Get stays
    // good, and a failed recreate must leave content and counts untouched. Tests that take
    // references end by releasing the resource and, where prototypes were held, expect their
    // counts back at zero.
    class FactoryResourceTest : public tnTest::ObjectComponentTest
    {
    };

    TEST_F(FactoryResourceTest, AStaticFactoryHoldsItsPrototypeAndADynamicOneDoesNot)
    {
        // The flag tells whether the factory should take a reference on its prototype.
        struct Case { const char* path; bool held; };
        const Case cases[] = {{"/drop.factoryc", true}, {"/drop_dynamic.factoryc", false}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            FactoryResource* factory = Get<FactoryResource>(c.path);
            ASSERT_NE(nullptr, factory);
            // The description names the prototype in both cases, so the path alone does not tell
            // whether it is loaded. Only m_Prototype does.
            EXPECT_STREQ("/drop.goc", factory->m_Desc->m_Prototype);
            EXPECT_EQ(c.held, factory->m_Prototype != nullptr);
            // Nothing else in the test loads the prototype, so a count of 1 is the factory's own
            // reference.
            EXPECT_EQ(c.held ? 1u : 0u, RefCount("/drop.goc"));
            Release(factory);
            EXPECT_EQ(0u, RefCount("/drop.goc"));
            EXPECT_EQ(0u, RefCount(c.path));
        }
    }

    TEST_F(FactoryResourceTest, AFactoryWhosePrototypeIsMissingFailsAndKeepsNothing)
    {
        tnTest::LogCapture log;
        // The prototype is acquired as part of the create, so its result comes out as the
        // factory's result.
        EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, TryGet("/missing_static.factoryc"));
        EXPECT_EQ(0u, RefCount("/missing_static.factoryc"));
    }

    TEST_F(FactoryResourceTest, AFactoryRecreateSwapsItsMessageAndPrototypeInPlace)
    {
        FactoryResource* factory = Get<FactoryResource>("/drop.factoryc");
        ASSERT_NE(nullptr, factory);
        EXPECT_EQ(1u, RefCount("/drop.goc"));

        // Dynamic now: the old prototype is given back.
        EXPECT_EQ(tnResource::RESULT_OK, SetContent("/drop.factoryc", "drop_dynamic.factoryc"));
        // The record keeps its address, which is why the pointer taken before the recreate can be
        // used in the checks that follow.
        EXPECT_EQ(factory, Descriptor("/drop.factoryc").m_Resource);
        EXPECT_TRUE(factory->m_Desc->m_LoadDynamically);
        EXPECT_EQ(nullptr, factory->m_Prototype);
        EXPECT_EQ(0u, RefCount("/drop.goc"));

        // Failures keep what the record holds.
        EXPECT_EQ(tnResource::RESULT_OK, SetContent("/drop.factoryc", "drop.factoryc"));
        EXPECT_EQ(1u, RefCount("/drop.goc"));
        {
            tnTest::LogCapture log;
            // The two failures come at different stages: the first content decodes but names a
            // prototype that cannot be acquired, the second does not decode at all.
            EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/drop.factoryc", "missing_static.factoryc"));
            EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetContent("/drop.factoryc", "green.png"));
        }
        EXPECT_STREQ("/drop.goc", factory->m_Desc->m_Prototype);
        EXPECT_NE(nullptr, factory->m_Prototype);
        // Still exactly 1: a count of 2 would mean that a failed recreate kept a reference, and 0
        // that it gave back the one in use.
        EXPECT_EQ(1u, RefCount("/drop.goc"));
        Release(factory);
        EXPECT_EQ(0u, RefCount("/drop.goc"));
    }

    TEST_F(FactoryResourceTest, ACollectionFactoryHoldsOneReferencePerInstance)
    {
        CollectionFactoryResource* cf = Get<CollectionFactoryResource>("/level.collectionfactoryc");
        ASSERT_NE(nullptr, cf);
        EXPECT_FALSE(cf->m_LoadDynamically);
        ASSERT_EQ(3u, cf->m_CollectionDesc->m_Instances.m_ArrayCount);
        EXPECT_EQ(3u, cf->m_CollectionResources.Size());
        // Three instances share two prototypes. One reference per instance makes 2 for the drop
        // and 1 for the rock, matching the three entries of m_CollectionResources.
        EXPECT_EQ(2u, RefCount("/drop.goc"));
        EXPECT_EQ(1u, RefCount("/rock.goc"));
        // The collection file is read, not loaded as a collection.
        EXPECT_EQ(0u, RefCount("/level.collectionc"));
        const tnResource::ResourceDescriptor descriptor = Descriptor("/level.collectionfactoryc");
        // The 8 * 3 part follows the three held prototypes. With none held, as after the recreate
        // to bare_dynamic further down, the size is the file size plus 48 alone.
        EXPECT_EQ(descriptor.m_FileSize + 8 * 3 + 48, descriptor.m_ResourceSize);
        Release(cf);
        EXPECT_EQ(0u, RefCount("/drop.goc"));
        EXPECT_EQ(0u, RefCount("/rock.goc"));
    }

    TEST_F(FactoryResourceTest, ADynamicCollectionFactoryHoldsNoPrototype)
    {
        CollectionFactoryResource* cf = Get<CollectionFactoryResource>("/level_dynamic.collectionfactoryc");
        ASSERT_NE(nullptr, cf);
        EXPECT_TRUE(cf->m_LoadDynamically);
        // The description still lists three instances while the resource array is empty, so the
        // instance count is no valid bound for m_CollectionResources in a dynamic factory.
        EXPECT_EQ(3u, cf->m_CollectionDesc->m_Instances.m_ArrayCount);
        EXPECT_EQ(0u, cf->m_CollectionResources.Size());
        EXPECT_EQ(0u, RefCount("/drop.goc"));
        Release(cf);
    }

    TEST_F(FactoryResourceTest, CollectionFactoryFailuresAreLoggedAndLeaveNoReference)
    {
        // A null line means that the row expects no particular log line.
        struct Case { const char* path; tnResource::Result result; const char* line; };
        const Case cases[] = {
            {"/missing.collectionfactoryc", tnResource::RESULT_TDF_ERROR,
             "ERROR:GAMESYS: failed to load collection prototype [/nothere.collectionc]"},
            {"/broken.collectionfactoryc", tnResource::RESULT_TDF_ERROR, "ERROR:GAMESYS: Failed to parse collection prototype [/green.png]"},
            // The first prototype was acquired before the second failed.
            {"/missing_level.collectionfactoryc", tnResource::RESULT_RESOURCE_NOT_FOUND, 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.path);
            tnTest::LogCapture log;
            EXPECT_EQ(c.result, TryGet(c.path));
            if (c.line)
            {
                EXPECT_EQ(1u, log.CountLine(c.line)) << log.All();
            }
            EXPECT_EQ(0u, RefCount(c.path));
            // This matters most for the missing_level row, where the drop prototype had already
            // been acquired and has to be given back.
            EXPECT_EQ(0u, RefCount("/drop.goc"));
        }
    }

    TEST_F(FactoryResourceTest, ACollectionFactoryRecreateReplacesItsPrototypesOrKeepsThem)
    {
        CollectionFactoryResource* cf = Get<CollectionFactoryResource>("/level.collectionfactoryc");
        ASSERT_NE(nullptr, cf);
        {
            tnTest::LogCapture log;
            // The same content gives RESULT_TDF_ERROR when it is loaded in the test above, but
            // RESULT_RESOURCE_NOT_FOUND as a recreate, so the two tests cannot share their
            // expected results.
            EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/level.collectionfactoryc", "missing.collectionfactoryc"));
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: failed to load collection prototype [/nothere.collectionc]"));
            EXPECT_EQ(tnResource::RESULT_RESOURCE_NOT_FOUND, SetContent("/level.collectionfactoryc", "missing_level.collectionfactoryc"));
            EXPECT_EQ(tnResource::RESULT_TDF_ERROR, SetContent("/level.collectionfactoryc", "green.png"));
        }
        // After three failed recreates the counts are those of the first load, 2 and 1, so none of
        // the attempts added or dropped a reference.
        EXPECT_EQ(3u, cf->m_CollectionResources.Size());
        EXPECT_EQ(2u, RefCount("/drop.goc"));
        EXPECT_EQ(1u, RefCount("/rock.goc"));

        EXPECT_EQ(tnResource::RESULT_OK, SetContent("/level.collectionfactoryc", "bare_dynamic.collectionfactoryc"));
        EXPECT_EQ(cf, Descriptor("/level.collectionfactoryc").m_Resource);
        EXPECT_TRUE(cf->m_LoadDynamically);
        EXPECT_STREQ("bare", cf->m_CollectionDesc->m_Name);
        // The new content is dynamic, so the three old references are given back and no new ones
        // are taken.
        EXPECT_EQ(0u, cf->m_CollectionResources.Size());
        EXPECT_EQ(0u, RefCount("/drop.goc"));
        EXPECT_EQ(0u, RefCount("/rock.goc"));
        const tnResource::ResourceDescriptor descriptor = Descriptor("/level.collectionfactoryc");
        // The size is computed from the file that was set, not from the one first loaded, so it
        // has to be updated on every successful recreate.
        EXPECT_EQ((uint32_t)tnTest::ReadFixture("bare_dynamic.collectionfactoryc").size() + 48, descriptor.m_ResourceSize);
        Release(cf);
    }

    TEST_F(FactoryResourceTest, ACollectionFactoryLoadsThroughAPreloader)
    {
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, "/level.collectionfactoryc");
        ASSERT_NE(nullptr, preloader);
        tnResource::Result r;
        // The preloader works in steps and reports pending until it is done. The first other
        // result ends the loop and is the outcome of the whole load.
        while ((r = tnResource::UpdatePreloader(preloader, 0, 0, 10000)) == tnResource::RESULT_PENDING)
        {
        }
        EXPECT_EQ(tnResource::RESULT_OK, r);
        // Taken while the preloader still exists, so that the test has its own reference before
        // the preloader is destroyed.
        CollectionFactoryResource* cf = Get<CollectionFactoryResource>("/level.collectionfactoryc");
        tnResource::DestroyPreloader(preloader);
        ASSERT_NE(nullptr, cf);
        EXPECT_EQ(3u, cf->m_CollectionResources.Size());
        // The same count as after a plain load: with the preloader gone, only the factory's two
        // references to the drop remain.
        EXPECT_EQ(2u, RefCount("/drop.goc"));
        Release(cf);
        EXPECT_EQ(0u, RefCount("/drop.goc"));
    }

    TEST_F(FactoryResourceTest, AProxyKeepsItsPathHashAcrossRecreates)
    {
        CollectionProxyResource* proxy = Get<CollectionProxyResource>("/child.collectionproxyc");
        ASSERT_NE(nullptr, proxy);
        EXPECT_STREQ("/child.collectionc", proxy->m_Desc->m_Collection);
        EXPECT_FALSE(proxy->m_Desc->m_Exclude);
        // The hash is that of the proxy's own path, not of the collection it names.
        EXPECT_EQ(tnHashString64("/child.collectionproxyc"), proxy->m_UrlHash);
        // The proxy loads nothing itself.
        EXPECT_EQ(0u, RefCount("/child.collectionc"));

        EXPECT_EQ(tnResource::RESULT_OK, SetContent("/child.collectionproxyc", "missing.collectionproxyc"));
        EXPECT_EQ(proxy, Descriptor("/child.collectionproxyc").m_Resource);
        // The collection named here does not exist, yet the recreate succeeds, because the proxy
        // keeps the path without loading it.
        EXPECT_STREQ("/nothere.collectionc", proxy->m_Desc->m_Collection);
        EXPECT_EQ(tnHashString64("/child.collectionproxyc"), proxy->m_UrlHash);
        EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, SetContent("/child.collectionproxyc", "green.png"));
        // A failed recreate keeps the content of the last successful one, which is the path set
        // just above and not the one first loaded.
        EXPECT_STREQ("/nothere.collectionc", proxy->m_Desc->m_Collection);
        Release(proxy);
    }
}
