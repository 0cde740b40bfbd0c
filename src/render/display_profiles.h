// Display profiles: named screen configurations, each described by reference
// sizes and optional device models, and the choice of the profile that best
// fits a screen.
#ifndef TN_RENDER_DISPLAY_PROFILES_H
#define TN_RENDER_DISPLAY_PROFILES_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "render/render.h"

namespace tnRenderTDF { struct DisplayProfiles; }

namespace tnRender
{
    struct DisplayProfiles;

    struct DisplayProfilesParams
    {
        DisplayProfilesParams() : m_DisplayProfilesDesc(0), m_NameHash(0) {}

        const tnRenderTDF::DisplayProfiles* m_DisplayProfilesDesc;
        uint64_t                            m_NameHash;
    };

    struct DisplayProfileDesc
    {
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_Dpi;
    };

    DisplayProfiles* NewDisplayProfiles();
    // The number of profiles built.
    uint32_t         SetDisplayProfiles(DisplayProfiles* profiles, const DisplayProfilesParams& params);
    void             DeleteDisplayProfiles(DisplayProfiles* profiles);
    uint64_t         GetDisplayProfilesName(DisplayProfiles* profiles);
    // The first qualifier's size; RESULT_INVALID_PARAMETER for an unknown id
    // or a profile without qualifiers.
    Result           GetDisplayProfileDesc(DisplayProfiles* profiles, uint64_t id, DisplayProfileDesc& desc_out);
    // The id of the best fitting profile among those of id_choices (all when
    // null); 0 when none qualifies.
    uint64_t         GetOptimalDisplayProfile(DisplayProfiles* profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                              const tnArray<uint64_t>* id_choices);
}

#endif
