// The sprite resource type: a sprite description with its texture set and
// material; its default animation must exist in the texture set.
#ifndef TN_GAMESYS_RES_SPRITE_H
#define TN_GAMESYS_RES_SPRITE_H

#include "gamesys/resources/res_textureset.h"
#include "gamesys/sprite_tdf.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct SpriteResource
    {
        tnHash64                     m_DefaultAnimation;
        TextureSetResource*          m_TextureSet;
        tnGameSystemTDF::SpriteDesc* m_Desc;
        tnRender::Material*          m_Material;
    };

    tnResource::Result ResSpritePreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResSpriteCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResSpriteDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResSpriteRecreate(const tnResource::RecreateCallbackParams* params);

    // Acquires the texture set and the material of the record's message; on
    // failure the caller gives back what the record holds.
    tnResource::Result AcquireSpriteResources(tnResource::HFactory factory, SpriteResource* resource);
}

#endif
