// Display profiles: building from the message, descriptions, and the choice
// of the best fitting profile by score and orientation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/display_profiles.h"
#include "render/render_tdf.h"
#include "tlib/core/hash.h"

namespace
{
    // An empty list of device models puts no limit on the device.
    struct QualifierSpec
    {
        uint32_t                 m_Width;
        uint32_t                 m_Height;
        std::vector<const char*> m_DeviceModels;
    };

    // The list of qualifiers may be empty, which gives a profile that has a name but no size to
    // describe.
    struct ProfileSpec
    {
        const char*                m_Name;
        std::vector<QualifierSpec> m_Qualifiers;
    };

    // A display_profiles message built in memory from the specs.
    class Message
    {
    public:
        // The message holds bare pointers into the two vectors and into the specs, so the specs
        // have to outlive it, and a copy would still point into the vectors of the original. The
        // outer vectors get their full size here and each inner one is resized once before its
        // data() is taken, so none of these pointers is moved afterwards.
        explicit Message(const std::vector<ProfileSpec>& specs)
        : m_Profiles(specs.size()), m_Qualifiers(specs.size())
        {
            // Fields that are not assigned below stay zero.
            memset((void*)&m_Message, 0, sizeof(m_Message));
            for (size_t i = 0; i < specs.size(); ++i)
            {
                m_Qualifiers[i].resize(specs[i].m_Qualifiers.size());
                for (size_t q = 0; q < specs[i].m_Qualifiers.size(); ++q)
                {
                    const QualifierSpec& spec = specs[i].m_Qualifiers[q];
                    tnRenderTDF::DisplayProfileQualifier& qualifier = m_Qualifiers[i][q];
                    qualifier.m_Width = spec.m_Width;
                    qualifier.m_Height = spec.m_Height;
                    // Neither the array nor the strings are copied; the cast only drops the const
                    // that the message type does not have.
                    qualifier.m_DeviceModels.m_Data = (const char**)spec.m_DeviceModels.data();
                    qualifier.m_DeviceModels.m_ArrayCount = (uint32_t)spec.m_DeviceModels.size();
                }
                m_Profiles[i].m_Name = specs[i].m_Name;
                m_Profiles[i].m_Qualifiers.m_Data = m_Qualifiers[i].data();
                m_Profiles[i].m_Qualifiers.m_ArrayCount = (uint32_t)m_Qualifiers[i].size();
            }
            m_Message.m_Profiles.m_Data = m_Profiles.data();
            m_Message.m_Profiles.m_ArrayCount = (uint32_t)m_Profiles.size();
        }

        tnRenderTDF::DisplayProfiles m_Message;

    private:
        std::vector<tnRenderTDF::DisplayProfile>                       m_Profiles;
        std::vector<std::vector<tnRenderTDF::DisplayProfileQualifier>> m_Qualifiers;
    };

    // Each test gets a new profiles object, while several calls of Set within one test work on the
    // same object and replace its content.
    class DisplayProfilesTest : public ::testing::Test
    {
    protected:
        void SetUp() override { m_Profiles = tnRender::NewDisplayProfiles(); }
        void TearDown() override { tnRender::DeleteDisplayProfiles(m_Profiles); }

        // Returns what SetDisplayProfiles reports, the number of profiles in the message. The
        // message dies on return and Optimal is called afterwards, so the tests depend on the
        // profiles keeping no pointer into it.
        uint32_t Set(const std::vector<ProfileSpec>& specs)
        {
            Message message(specs);
            tnRender::DisplayProfilesParams params;
            params.m_DisplayProfilesDesc = &message.m_Message;
            params.m_NameHash = tnHashString64("/screens.display_profilesc");
            return tnRender::SetDisplayProfiles(m_Profiles, params);
        }

        // Returns the name hash of the chosen profile, or 0 when none qualifies. Without a list of
        // choices, all profiles take part.
        uint64_t Optimal(uint32_t width, uint32_t height, uint32_t dpi = 0, const tnArray<uint64_t>* choices = 0)
        {
            return tnRender::GetOptimalDisplayProfile(m_Profiles, width, height, dpi, choices);
        }

        tnRender::DisplayProfiles* m_Profiles;
    };

    // Profiles are identified by the hash of their name, so these must match the names in the
    // specs.
    const uint64_t LANDSCAPE = tnHashString64("Landscape");
    const uint64_t PORTRAIT = tnHashString64("Portrait");
    const uint64_t SQUARE = tnHashString64("Square");
}

TEST_F(DisplayProfilesTest, TheScreensOrientationAndShapeChoose)
{
    ASSERT_EQ(2u, Set({{"Landscape", {{1280, 720, {}}}}, {"Portrait", {{720, 1280, {}}}}}));
    EXPECT_EQ(tnHashString64("/screens.display_profilesc"), tnRender::GetDisplayProfilesName(m_Profiles));
    struct Case { uint32_t m_Width; uint32_t m_Height; uint32_t m_Dpi; uint64_t m_Expected; };
    // The last two rows repeat the first two with a dpi of 96 and expect the same answers.
    const Case cases[] = {
        {1920, 1080, 0, LANDSCAPE},
        {1080, 1920, 0, PORTRAIT},
        {1280, 720, 0, LANDSCAPE},
        {800, 800, 0, PORTRAIT}, // a square screen is portrait
        {1920, 1080, 96, LANDSCAPE}, // a dpi adds the same to every score
        {1080, 1920, 96, PORTRAIT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Expected, Optimal(c.m_Width, c.m_Height, c.m_Dpi)) << c.m_Width << "x" << c.m_Height << " dpi " << c.m_Dpi;
}

TEST_F(DisplayProfilesTest, AnotherOrientationAnswersWhenTheScreensHasNone)
{
    Set({{"Landscape", {{1280, 720, {}}}}});
    // A profile of the wrong orientation is preferred to the answer 0.
    EXPECT_EQ(LANDSCAPE, Optimal(720, 1280));
    // Replaces the landscape profile, so only the portrait one is left to answer for a landscape
    // screen.
    Set({{"Portrait", {{720, 1280, {}}}}});
    EXPECT_EQ(PORTRAIT, Optimal(1920, 1080));
}

TEST_F(DisplayProfilesTest, ASquareQualifierCountsAsPortrait)
{
    Set({{"Square", {{1000, 1000, {}}}}, {"Landscape", {{1280, 720, {}}}}});
    // On a landscape screen the landscape profile wins although the square fits better.
    EXPECT_EQ(LANDSCAPE, Optimal(1100, 1000));
    // Taller than wide, so the portrait group is asked first, and the square is the one profile in
    // it.
    EXPECT_EQ(SQUARE, Optimal(1000, 1100));
    EXPECT_EQ(SQUARE, Optimal(1000, 1000));
}

TEST_F(DisplayProfilesTest, DeviceModelsThatDoNotMatchRemoveTheQualifier)
{
    // The test machine's device model is not "NoSuchPhone"; an empty model matches any device.
    Set({{"Landscape", {{1280, 720, {"NoSuchPhone"}}}}, {"Portrait", {{720, 1280, {}}}}});
    // Landscape has lost its only qualifier, so the portrait profile answers although the screen
    // is landscape.
    EXPECT_EQ(PORTRAIT, Optimal(1920, 1080));
    Set({{"Landscape", {{1280, 720, {"NoSuchPhone", ""}}}}, {"Portrait", {{720, 1280, {}}}}});
    // One matching entry in the list is enough; the foreign model beside it does no harm.
    EXPECT_EQ(LANDSCAPE, Optimal(1920, 1080));
    Set({{"Landscape", {{1280, 720, {"NoSuchPhone"}}}}});
    // With no qualifier left in any profile the result is 0, not a profile that was ruled out.
    EXPECT_EQ(0u, Optimal(1920, 1080));
}

TEST_F(DisplayProfilesTest, AnIdListLimitsTheChoice)
{
    Set({{"Landscape", {{1280, 720, {}}}}, {"Portrait", {{720, 1280, {}}}}});
    tnArray<uint64_t> choices;
    choices.SetCapacity(2);
    choices.Push(PORTRAIT);
    // Landscape would fit this screen, but it is not in the list and so is not considered.
    EXPECT_EQ(PORTRAIT, Optimal(1920, 1080, 0, &choices));
    choices.SetSize(0);
    choices.Push(tnHashString64("Other"));
    // The only id in the list belongs to no profile. The result is 0, with no return to the full
    // set.
    EXPECT_EQ(0u, Optimal(1920, 1080, 0, &choices));
}

TEST_F(DisplayProfilesTest, TheBestQualifierOfAProfileCounts)
{
    // The screen equals the second qualifier of Landscape. Judged by its first one, 640x480, that
    // profile would be further from the screen than Wide with 1280x600, in size as well as in
    // shape.
    Set({{"Landscape", {{640, 480, {}}, {1920, 1080, {}}}}, {"Wide", {{1280, 600, {}}}}});
    EXPECT_EQ(LANDSCAPE, Optimal(1920, 1080));
}

TEST_F(DisplayProfilesTest, DescriptionsComeFromTheFirstQualifier)
{
    Set({{"Landscape", {{1280, 720, {}}, {640, 480, {}}}}, {"Empty", {}}});
    tnRender::DisplayProfileDesc desc;
    ASSERT_EQ(tnRender::RESULT_OK, tnRender::GetDisplayProfileDesc(m_Profiles, LANDSCAPE, desc));
    EXPECT_EQ(1280u, desc.m_Width);
    EXPECT_EQ(720u, desc.m_Height);
    // Nothing in the message sets a dpi, so the description reports 0.
    EXPECT_EQ(0u, desc.m_Dpi);
    EXPECT_EQ(tnRender::RESULT_INVALID_PARAMETER, tnRender::GetDisplayProfileDesc(m_Profiles, tnHashString64("Unknown"), desc));
    // The profile exists but has no qualifier to take a size from, which gives the same result as
    // an unknown id.
    EXPECT_EQ(tnRender::RESULT_INVALID_PARAMETER, tnRender::GetDisplayProfileDesc(m_Profiles, tnHashString64("Empty"), desc));
}

TEST_F(DisplayProfilesTest, MessagesWithoutProfiles)
{
    Set({{"Landscape", {{1280, 720, {}}}}});
    // No profiles: nothing changes; no message: everything goes.
    EXPECT_EQ(0u, Set({}));
    // The 0 returned above counts the profiles in the message, not those held: the landscape
    // profile is still there.
    EXPECT_EQ(LANDSCAPE, Optimal(1280, 720));
    tnRender::DisplayProfilesParams params;
    // The params are left at their defaults, without a description, which empties the profiles and
    // also resets their name to 0.
    EXPECT_EQ(0u, tnRender::SetDisplayProfiles(m_Profiles, params));
    EXPECT_EQ(0u, Optimal(1280, 720));
    EXPECT_EQ(0u, tnRender::GetDisplayProfilesName(m_Profiles));
}
