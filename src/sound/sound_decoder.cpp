// The decoder registry.
#include "sound/sound_decoder.h"

#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnSound
{
    // Links decoder records through their own m_Next, so registering allocates nothing and each
    // lookup walks the list from its head. The head is zero-initialised before any constructor
    // runs, so the static object at the end can fill the list during static initialisation.
    static DecoderInfo* g_Decoders = 0;

    void RegisterDecoder(DecoderInfo* info)
    {
        info->m_Next = g_Decoders;
        g_Decoders = info;
    }

    const DecoderInfo* FindBestDecoderOrNull(int32_t format)
    {
        const DecoderInfo* best = 0;
        for (const DecoderInfo* info = g_Decoders; info; info = info->m_Next)
        {
            // The strict comparison keeps the first of equal scores, and since registering
            // prepends, the first one met is the latest registered.
            if (info->m_Format == format && (!best || info->m_Score > best->m_Score))
                best = info;
        }
        return best;
    }

    const DecoderInfo* FindBestDecoder(int32_t format)
    {
        const DecoderInfo* best = FindBestDecoderOrNull(format);
        TN_ASSERT(best != 0);
        return best;
    }

    const DecoderInfo* FindDecoderByName(const char* name)
    {
        for (const DecoderInfo* info = g_Decoders; info; info = info->m_Next)
        {
            if (strcmp(info->m_Name, name) == 0)
                return info;
        }
        return 0;
    }

    // One initialiser for all, so the list order does not depend on link order.
    static struct BuiltInDecoders
    {
        BuiltInDecoders()
        {
            RegisterWavDecoder();
            RegisterVorbisDecoder();
            RegisterVorbisfileDecoder();
        }
    } g_BuiltInDecoders;
}
