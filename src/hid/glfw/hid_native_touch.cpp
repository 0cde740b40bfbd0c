// The windowing layer's touch slots. On the desktop nothing fills them, so
// every query answers true with no touch.
#include <string.h>
#include "hid/glfw/hid_native_private.h"

namespace tnHID
{
    // Keeps a fixed table of touch slots and reports those in use, moving each reported touch on
    // to its next phase. InitTouchSlots must run before the first query, since it gives the slots
    // their ids.
    void InitTouchSlots(TouchSlots* slots)
    {
        memset(slots, 0, sizeof(*slots));
        for (int32_t k = 0; k < MAX_TOUCH_POINT_COUNT; ++k)
            slots->m_Slots[k].m_Id = k;
    }

    bool QueryTouches(TouchSlots* slots, Touch* out_touches, int32_t max, int32_t* out_count)
    {
        int32_t count = 0;
        // Slots beyond max are not advanced, so their phase is still there for a later query.
        for (int32_t k = 0; k < MAX_TOUCH_POINT_COUNT && count < max; ++k)
        {
            TouchSlot& slot = slots->m_Slots[k];
            if (slot.m_Reference == 0)
                continue;
            Touch& touch = out_touches[count++];
            memset(&touch, 0, sizeof(touch));
            CopyTouch(&touch, slot);

            if (slot.m_Phase == TOUCH_PHASE_BEGAN)
            {
                // A touch that began and ended between queries is reported twice, first as BEGAN
                // and next as ENDED, and then its slot is freed.
                slot.m_Phase = slot.m_EndedUnseen ? TOUCH_PHASE_ENDED : TOUCH_PHASE_STATIONARY;
                slot.m_EndedUnseen = 0;
            }
            else if (slot.m_Phase == TOUCH_PHASE_ENDED || slot.m_Phase == TOUCH_PHASE_CANCELLED)
            {
                slot.m_Reference = 0;
            }
        }
        *out_count = count;
        return true;
    }
}
