// The buffer resource type: a buffer description becomes one interleaved
// typed buffer, each stream filled from the message's values.
#ifndef TN_GAMESYS_RES_BUFFER_H
#define TN_GAMESYS_RES_BUFFER_H

#include <stdint.h>

#include "gamesys/buffer_tdf.h"
#include "resource/resource.h"
#include "tlib/buffer.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct BufferResource
    {
        tnGameSystemTDF::BufferDesc* m_BufferDesc;
        tnBuffer::BufferHandle       m_Buffer;       // 0 when none
        tnHash64                     m_NameHash;     // of the resource's own path
        uint32_t                     m_ElementCount;
        // The buffer's content version when last read; users of the buffer refresh it.
        uint32_t                     m_Version;
    };

    tnResource::Result ResBufferPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResBufferCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResBufferDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResBufferRecreate(const tnResource::RecreateCallbackParams* params);

    // Makes the record's buffer from its message: as many elements as the
    // longest stream, each value converted to its stream's width, 0 where a
    // stream's values run out. False after logging why; a buffer made before
    // the failure stays in the record for the caller to destroy.
    bool BuildBuffer(BufferResource* resource);

    // Gives a buffer that replaces another the content version after the
    // replaced one's (the counter has 16 bits), so that whatever was derived
    // from the old content sees a change; answers that version.
    uint32_t ContinueContentVersion(tnBuffer::BufferHandle buffer, uint32_t previous_version);
}

#endif
