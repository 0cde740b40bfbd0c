// The registry before and after it is built, in a process of its own.
#include <gtest/gtest.h>

#include "tdf/tdf.h"
#include "tlib/core/hash.h"

namespace
{
    // No precomputed hash: the registry keys by the hash of the name text.
    tnTDF::MessageDesc g_Early = { 1, "early_lookup", 0, 1, 0, 0, 0 };
    tnTDF::Registration g_EarlyRegistration(&g_Early);
}

TEST(TDFRegistryBuild, LookupsBeforeTheBuildAnswerNull)
{
    const uint64_t hash = tnHashString64("early_lookup");
    EXPECT_EQ(nullptr, tnTDF::FindDescriptorByName("early_lookup"));
    EXPECT_EQ(nullptr, tnTDF::FindDescriptorByHash(hash));

    bool listed = false;
    for (tnTDF::MessageDesc* d = tnTDF::GetFirstDescriptor(); d; d = d->m_Next)
        listed = listed || d == &g_Early;
    EXPECT_TRUE(listed);

    // Building twice gives the same registry.
    for (int build = 0; build < 2; ++build)
    {
        tnTDF::BuildDescriptorRegistry();
        EXPECT_EQ(&g_Early, tnTDF::FindDescriptorByName("early_lookup"));
        EXPECT_EQ(&g_Early, tnTDF::FindDescriptorByHash(hash));
        EXPECT_EQ(nullptr, tnTDF::FindDescriptorByHash(0));
    }
}
