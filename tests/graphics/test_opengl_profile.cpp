// The profiler samples and the draw-call counter of the drawing operations.
// The profiler starts before the first draw of the process, so that every
// profiling site registers itself.
#include "graphics/graphics_test_util.h"

#include <string>

#include "common/profiler_environment.h"
#include "tlib/diag/profile.h"

using namespace tnGraphics;
using tnGraphicsTest::GraphicsTest;

namespace
{
    // The lambdas below capture nothing, so this struct is handed to them as the context pointer
    // and gathers their results.
    struct ProfileTotals
    {
        uint32_t m_DrawCalls = 0;
        std::vector<std::string> m_Samples;
    };
}

TEST_F(GraphicsTest, DrawsAreProfiledAndCounted)
{
    // Ends the current frame and gives it back unread, so that the exact list compared below
    // starts with the index buffer.
    tnProfile::ReleaseFrame(tnProfile::NextFrame());

    HIndexBuffer indices = NewIndexBuffer(m_Context, 6, 0, BUFFER_USAGE_STATIC_DRAW);
    Clear(m_Context, BUFFER_TYPE_COLOR_BIT, 0, 0, 0, 0, 1.0f, 0);
    // A count of 0 draws no vertices but is still counted: two Draw calls and one DrawElements
    // make 3. The buffer creation and the clear leave samples but do not add to the counter.
    Draw(m_Context, PRIMITIVE_TRIANGLES, 0, 0);
    Draw(m_Context, PRIMITIVE_LINES, 0, 0);
    DrawElements(m_Context, PRIMITIVE_TRIANGLES, 0, 0, TYPE_UNSIGNED_SHORT, indices);

    tnProfile::Profile* profile = tnProfile::NextFrame();
    ProfileTotals totals;
    tnProfile::IterateCounterData(profile, &totals, [](void* context, const tnProfile::CounterData* data) {
        if (strcmp(data->m_Counter->m_Name, "DrawCalls") == 0)
            ((ProfileTotals*)context)->m_DrawCalls = data->m_Value;
    });
    tnProfile::IterateSamples(profile, &totals, false, [](void* context, const tnProfile::Sample* sample) {
        ((ProfileTotals*)context)->m_Samples.push_back(std::string(sample->m_Scope->m_Name) + "." + sample->m_Name);
    });
    // The sample names were copied into std::string before this, so the comparison below does not
    // need the released frame.
    tnProfile::ReleaseFrame(profile);
    DeleteIndexBuffer(indices);

    EXPECT_EQ(3u, totals.m_DrawCalls);
    const std::vector<std::string> expected = { "Graphics.SetIndexBufferData", "Graphics.Clear", "Graphics.Draw", "Graphics.Draw",
                                                "Graphics.DrawElements" };
    EXPECT_EQ(expected, totals.m_Samples);
}
