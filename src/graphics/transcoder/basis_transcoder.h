// The engine's own transcoder for ETC1S .basis files, as an operation table
// for TranscodeBasis. UASTC files and the ASTC and PVRTC targets are not
// decoded: their levels fail to transcode.
#ifndef TN_GRAPHICS_TRANSCODER_BASIS_TRANSCODER_H
#define TN_GRAPHICS_TRANSCODER_BASIS_TRANSCODER_H

#include "graphics/transcoder/graphics_transcoder.h"

namespace tnGraphics
{
    const BasisTranscoderOps* GetETC1STranscoderOps();
}

#endif
