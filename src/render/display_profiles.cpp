// Display profiles and the score that matches them against a screen.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "render/display_profiles.h"
#include "render/render_tdf.h"
#include "tlib/core/hash.h"
#include "tlib/sys.h"

namespace tnRender
{
    // Keeps display profiles built from a loaded message and picks the one nearest to a screen.
    // SetDisplayProfiles copies the message into two arrays, one of profiles and one of the
    // qualifiers of all profiles in a row, where each profile points at its own stretch.
    // GetOptimalDisplayProfile scores the qualifiers against the screen's shape and area, after
    // filtering by id and device model, while GetDisplayProfileDesc reads back a profile's first
    // qualifier.
    struct DisplayProfileQualifier
    {
        float     m_Width;
        float     m_Height;
        float     m_Dpi; // the message has none: always 0
        uint32_t  m_NumDeviceModels;
        char**    m_DeviceModels; // owned copies
    };

    struct DisplayProfile
    {
        uint64_t                 m_Id;
        uint32_t                 m_QualifierCount;
        // Borrowed: points into DisplayProfiles::m_Qualifiers, or is null without qualifiers. It
        // is good only as long as that array is neither resized nor freed.
        DisplayProfileQualifier* m_Qualifiers;
    };

    struct DisplayProfiles
    {
        tnArray<DisplayProfile>          m_Profiles;
        tnArray<DisplayProfileQualifier> m_Qualifiers;
        uint64_t                         m_NameHash;
    };

    // Must run before the qualifier array is resized, as the array holds the only pointers to the
    // model strings. The strings come from strdup and go with free; the pointer table comes from
    // new[]. The size of 0 keeps a second call from freeing them twice.
    static void FreeQualifiers(DisplayProfiles* profiles)
    {
        for (uint32_t i = 0; i < profiles->m_Qualifiers.Size(); ++i)
        {
            DisplayProfileQualifier& qualifier = profiles->m_Qualifiers[i];
            for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
                free(qualifier.m_DeviceModels[m]);
            delete[] qualifier.m_DeviceModels;
        }
        profiles->m_Qualifiers.SetSize(0);
    }

    DisplayProfiles* NewDisplayProfiles()
    {
        DisplayProfiles* profiles = new DisplayProfiles();
        profiles->m_NameHash = 0;
        return profiles;
    }

    uint32_t SetDisplayProfiles(DisplayProfiles* profiles, const DisplayProfilesParams& params)
    {
        profiles->m_NameHash = params.m_NameHash;
        const tnRenderTDF::DisplayProfiles* desc = params.m_DisplayProfilesDesc;
        if (!desc)
        {
            FreeQualifiers(profiles);
            profiles->m_Profiles.SetCapacity(0);
            profiles->m_Qualifiers.SetCapacity(0);
            return 0;
        }
        const uint32_t profile_count = desc->m_Profiles.m_ArrayCount;
        if (profile_count == 0)
            return 0;

        // Counts first so that the qualifier array has its final size before pointers into it are
        // taken; growing it during the fill could move it and leave earlier profiles pointing at
        // old memory.
        uint32_t qualifier_count = 0;
        for (uint32_t i = 0; i < profile_count; ++i)
            qualifier_count += desc->m_Profiles[i].m_Qualifiers.m_ArrayCount;
        FreeQualifiers(profiles);
        profiles->m_Profiles.SetCapacity(profile_count);
        profiles->m_Profiles.SetSize(profile_count);
        profiles->m_Qualifiers.SetCapacity(qualifier_count);
        profiles->m_Qualifiers.SetSize(qualifier_count);

        // Runs across all profiles. With 2, 0 and 3 qualifiers the array has 5 slots: the first
        // profile starts at 0, the second gets null and the third starts at 2.
        uint32_t next = 0;
        for (uint32_t i = 0; i < profile_count; ++i)
        {
            const tnRenderTDF::DisplayProfile& in = desc->m_Profiles[i];
            DisplayProfile& profile = profiles->m_Profiles[i];
            profile.m_Id = tnHashString64(in.m_Name);
            profile.m_QualifierCount = in.m_Qualifiers.m_ArrayCount;
            profile.m_Qualifiers = profile.m_QualifierCount ? &profiles->m_Qualifiers[next] : 0;
            for (uint32_t q = 0; q < in.m_Qualifiers.m_ArrayCount; ++q)
            {
                const tnRenderTDF::DisplayProfileQualifier& in_qualifier = in.m_Qualifiers[q];
                DisplayProfileQualifier& qualifier = profiles->m_Qualifiers[next++];
                qualifier.m_Width = (float)in_qualifier.m_Width;
                qualifier.m_Height = (float)in_qualifier.m_Height;
                qualifier.m_Dpi = 0.0f;
                qualifier.m_NumDeviceModels = in_qualifier.m_DeviceModels.m_ArrayCount;
                qualifier.m_DeviceModels = qualifier.m_NumDeviceModels ? new char*[qualifier.m_NumDeviceModels] : 0;
                // Copied, like the sizes and the hashed name, so nothing here refers to the
                // message after the call.
                for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
                    qualifier.m_DeviceModels[m] = strdup(in_qualifier.m_DeviceModels[m]);
            }
        }
        return profile_count;
    }

    void DeleteDisplayProfiles(DisplayProfiles* profiles)
    {
        FreeQualifiers(profiles);
        delete profiles;
    }

    uint64_t GetDisplayProfilesName(DisplayProfiles* profiles)
    {
        return profiles->m_NameHash;
    }

    // With two profiles of the same name, the first one is found.
    static DisplayProfile* FindProfile(DisplayProfiles* profiles, uint64_t id)
    {
        for (uint32_t i = 0; i < profiles->m_Profiles.Size(); ++i)
            if (profiles->m_Profiles[i].m_Id == id)
                return &profiles->m_Profiles[i];
        return 0;
    }

    Result GetDisplayProfileDesc(DisplayProfiles* profiles, uint64_t id, DisplayProfileDesc& desc_out)
    {
        DisplayProfile* profile = FindProfile(profiles, id);
        if (!profile || profile->m_QualifierCount == 0)
            return RESULT_INVALID_PARAMETER;
        const DisplayProfileQualifier& qualifier = profile->m_Qualifiers[0];
        desc_out.m_Width = (uint32_t)qualifier.m_Width;
        desc_out.m_Height = (uint32_t)qualifier.m_Height;
        desc_out.m_Dpi = (uint32_t)qualifier.m_Dpi;
        return RESULT_OK;
    }

    // A model no longer than the device text whose characters start it; an empty model always matches.
    static bool MatchesDeviceModel(const DisplayProfileQualifier& qualifier, const char* device_model)
    {
        // The order of the models does not matter, as one match is enough. The comparison is by
        // prefix and case: "Pad1" matches "Pad1,2" but also "Pad10".
        for (uint32_t m = 0; m < qualifier.m_NumDeviceModels; ++m)
        {
            const char* model = qualifier.m_DeviceModels[m];
            if (strncmp(model, device_model, strlen(model)) == 0)
                return true;
        }
        return false;
    }

    static bool IsChoice(const tnArray<uint64_t>* id_choices, uint64_t id)
    {
        for (uint32_t i = 0; i < id_choices->Size(); ++i)
            if ((*id_choices)[i] == id)
                return true;
        return false;
    }

    uint64_t GetOptimalDisplayProfile(DisplayProfiles* profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                      const tnArray<uint64_t>* id_choices)
    {
        tnSys::SystemInfo info;
        memset(&info, 0, sizeof(info));
        tnSys::GetSystemInfo(&info);
        // The user agent is not needed here, and the caller has to free it; the memset makes this
        // a free of null if it was not filled in.
        free(info.m_UserAgent);

        const float area = (float)width * (float)height;
        // A height of 0 gives aspect 0 instead of a division by zero.
        const float aspect = height > 0 ? (float)width / (float)height : 0.0f;
        const float screen_dpi = (float)dpi;

        double best_score[2] = {DBL_MAX, DBL_MAX}; // landscape, portrait
        uint64_t best_id[2] = {0, 0};
        for (uint32_t i = 0; i < profiles->m_Profiles.Size(); ++i)
        {
            const DisplayProfile& profile = profiles->m_Profiles[i];
            // A null list admits all profiles, but an empty list admits none and the result is 0.
            if (id_choices && !IsChoice(id_choices, profile.m_Id))
                continue;
            for (uint32_t q = 0; q < profile.m_QualifierCount; ++q)
            {
                const DisplayProfileQualifier& qualifier = profile.m_Qualifiers[q];
                // A qualifier without models fits every device. A matching model only lets the
                // qualifier take part; it does not improve its score.
                if (qualifier.m_NumDeviceModels > 0 && !MatchesDeviceModel(qualifier, info.m_DeviceModel))
                    continue;
                const float w = qualifier.m_Width, h = qualifier.m_Height;
                const float aspect_ratio = aspect / (w / h);
                const float area_ratio = area / (w * h);
                // 0 is a perfect fit. For a 1920x1080 screen, 1280x720 has the same aspect and an
                // area ratio of 2.25, so it scores 1.25, while 3840x2160 has a ratio of 0.25 and
                // scores 0.75: too large costs less than 1, too small has no bound. A zero width
                // or height gives infinity or a non-number, which fails the comparison below.
                double score = fabs(1.0 - (double)aspect_ratio) + fabs(1.0 - (double)area_ratio);
                // With m_Dpi at 0 this adds 1 to each score, so the ranking stays the same. The
                // test avoids dividing by 0.
                if (screen_dpi != 0.0f)
                    score += fabs(1.0 - (double)(qualifier.m_Dpi / screen_dpi));
                const int orientation = (int32_t)w <= (int32_t)h ? 1 : 0;
                // Strictly less, so the earlier qualifier wins a tie.
                if (score < best_score[orientation])
                {
                    best_score[orientation] = score;
                    best_id[orientation] = profile.m_Id;
                }
            }
        }
        // A square counts as portrait, as for the qualifiers above. The screen's own orientation
        // wins even if the other one scored better, which is used only when the first has no
        // candidate.
        const int screen = width <= height ? 1 : 0;
        return best_id[screen] ? best_id[screen] : best_id[1 - screen];
    }
}
