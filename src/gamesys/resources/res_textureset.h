// The texture-set resource type: an atlas or tile source with its texture,
// its animations indexed by id and its tile hulls as a 2D hull set.
#ifndef TN_GAMESYS_RES_TEXTURESET_H
#define TN_GAMESYS_RES_TEXTURESET_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>

#include "gamesys/gamesys.h"
#include "gamesys/texture_set_tdf.h"
#include "graphics/graphics.h"
#include "physics/physics.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    struct TextureSetResource
    {
        tnArray<tnHash64>             m_HullCollisionGroups; // one per convex hull
        tnHashTable64<uint32_t>       m_AnimationIds;        // id hash -> index in the animations
        tnGraphics::HTexture          m_Texture;
        tnHash64                      m_TexturePath;
        tnGameSystemTDF::TextureSet*  m_TextureSet;
        // Null when the collision-object context is 3D: tile hulls are 2D only.
        // Grid shapes over it hold it too, so one a recreate replaced lives
        // on under the tile maps not yet rebuilt and their objects.
        tnPhysics::HullSet2D*         m_HullSet;
    };

    tnResource::Result ResTextureSetPreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResTextureSetCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResTextureSetDestroy(const tnResource::DestroyCallbackParams* params);
    tnResource::Result ResTextureSetRecreate(const tnResource::RecreateCallbackParams* params);

    // Fills the record from the message, which it keeps; acquires the texture.
    // On failure the caller gives back what the record holds.
    tnResource::Result BuildTextureSet(CollisionObjectContext* context, tnResource::HFactory factory,
                                       tnGameSystemTDF::TextureSet* message, TextureSetResource* texture_set);

    // Frames the set's tables describe: of the texture coordinates (8 floats
    // each) and of the sizes (2 floats each, 0 when there are none).
    uint32_t GetTexCoordFrameCount(const tnGameSystemTDF::TextureSet* set);
    uint32_t GetTexDimFrameCount(const tnGameSystemTDF::TextureSet* set);
}

#endif
