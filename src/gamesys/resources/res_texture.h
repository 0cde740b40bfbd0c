// The texture resource type: a texture_image file becomes a graphics texture
// whose levels upload on the graphics worker.
#ifndef TN_GAMESYS_RES_TEXTURE_H
#define TN_GAMESYS_RES_TEXTURE_H

#include <stdint.h>

#include "graphics/graphics.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    static const uint32_t s_MaxMipCount = 32;

    // Travels from preload to post-create; owns the message and the transcoded levels.
    struct TexturePreloadData
    {
        tnGraphicsTDF::TextureImage* m_TextureImage;
        uint8_t*                     m_TextureImageData[s_MaxMipCount]; // null: not transcoded
        uint32_t                     m_TextureImageDataSize[s_MaxMipCount];
    };

    tnResource::Result ResTexturePreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResTextureCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResTexturePostCreate(const tnResource::PostCreateCallbackParams* params);
    tnResource::Result ResTextureDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResTextureRecreate(const tnResource::RecreateCallbackParams* params);

    // With an existing texture, an image of the other texture type is refused
    // with RESULT_NOT_SUPPORTED before anything is uploaded.
    tnResource::Result UploadTextureImage(const char* path, tnGraphics::HContext context, TexturePreloadData* data,
                                          tnGraphics::HTexture texture, tnGraphics::HTexture* out_texture);
    void SetBlankTexture(tnGraphics::HTexture texture);
    // False at once while an upload is pending and wait is false; else polls
    // until none is and answers true.
    bool WaitForTextureUpload(tnGraphics::HTexture texture, bool wait);
}

#endif
