// Display-profile resources: the profiles of the file, and a recreate that
// replaces the object, which a holder takes up through its reload listener.
#include "gamesys/gamesys_test_util.h"

#include "gamesys/resources/res_display_profiles.h"

namespace
{
    // The tests load a display-profile file through the factory, query it, then replace its
    // content while holders listen for the reload. A successful recreate puts another object
    // behind the same path, so a kept pointer goes stale unless the listener swaps it. A failed
    // one leaves both the descriptor and the holders as they were.
    class DisplayProfilesResourceTest : public tnTest::GameSysTest
    {
    };
}

TEST_F(DisplayProfilesResourceTest, TheFilesProfilesAnswer)
{
    tnRender::DisplayProfiles* profiles = Get<tnRender::DisplayProfiles>("/screens.display_profilesc");
    ASSERT_NE(nullptr, profiles);
    EXPECT_EQ(tnHashString64("/screens.display_profilesc"), tnRender::GetDisplayProfilesName(profiles));
    // 1080 x 1920 is taller than wide, so Portrait fits. The second test asks for the same size
    // and gets Landscape, which shows that the new content answers.
    EXPECT_EQ(tnHashString64("Portrait"), tnRender::GetOptimalDisplayProfile(profiles, 1080, 1920, 0, 0));
    tnRender::DisplayProfileDesc desc;
    EXPECT_EQ(tnRender::RESULT_OK, tnRender::GetDisplayProfileDesc(profiles, tnHashString64("Landscape"), desc));
    EXPECT_EQ(1280u, desc.m_Width);
    EXPECT_EQ(tnRender::RESULT_INVALID_PARAMETER, tnRender::GetDisplayProfileDesc(profiles, tnHashString64("Unknown"), desc));
    Release(profiles);
}

TEST_F(DisplayProfilesResourceTest, RecreateReplacesTheObjectAndTheHolderTakesItUp)
{
    tnRender::DisplayProfiles* profiles = Get<tnRender::DisplayProfiles>("/screens.display_profilesc");
    ASSERT_NE(nullptr, profiles);
    tnGameSystem::DisplayProfilesHolder holder = {tnHashString64("/screens.display_profilesc"), profiles};
    // Both holders start with the same pointer and differ only in the path hash, so the listener
    // has to match on the path. After the reload this one's pointer is compared but not used.
    tnGameSystem::DisplayProfilesHolder other = {tnHashString64("/other.display_profilesc"), profiles};
    tnResource::AddReloadListener(m_Factory, tnGameSystem::DisplayProfilesReloadListener, &holder);
    tnResource::AddReloadListener(m_Factory, tnGameSystem::DisplayProfilesReloadListener, &other);

    ASSERT_EQ(tnResource::RESULT_OK, SetContent("/screens.display_profilesc", "landscape.display_profilesc"));
    // Read again from the descriptor, because the pointer from Get no longer stands for the path.
    tnRender::DisplayProfiles* replaced = (tnRender::DisplayProfiles*)Descriptor("/screens.display_profilesc").m_Resource;
    EXPECT_EQ(replaced, holder.m_Profiles);
    EXPECT_EQ(profiles, other.m_Profiles); // another path's holder is left alone
    EXPECT_EQ(tnHashString64("Landscape"), tnRender::GetOptimalDisplayProfile(holder.m_Profiles, 1080, 1920, 0, 0));
    // The name stays the hash of the resource's path, although the content came from another file.
    EXPECT_EQ(tnHashString64("/screens.display_profilesc"), tnRender::GetDisplayProfilesName(holder.m_Profiles));

    // A recreate that does not decode keeps the object.
    const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(tnResource::RESULT_FORMAT_ERROR, tnResource::Set(m_Factory, tnHashString64("/screens.display_profilesc"), garbage, sizeof(garbage)));
    EXPECT_EQ(replaced, Descriptor("/screens.display_profilesc").m_Resource);
    EXPECT_EQ(replaced, holder.m_Profiles);

    // The listeners were given addresses of locals, so they must go before the test returns, each
    // with the same function and holder it was added with.
    tnResource::RemoveReloadListener(m_Factory, tnGameSystem::DisplayProfilesReloadListener, &holder);
    tnResource::RemoveReloadListener(m_Factory, tnGameSystem::DisplayProfilesReloadListener, &other);
    // The reference taken by Get belongs to the path and now counts for the new object, so the
    // release goes through the holder and not through the first pointer.
    Release(holder.m_Profiles);
}
