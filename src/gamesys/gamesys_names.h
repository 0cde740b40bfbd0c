// Names the game-system sources compare ids against, hashed once before main:
// each source that includes this header computes its own copies.
#ifndef TN_GAMESYS_GAMESYS_NAMES_H
#define TN_GAMESYS_GAMESYS_NAMES_H

#include "tlib/core/hash.h"

namespace tnGameSystem
{
    // Resource extensions.
    static const tnHash64 EXT_HASH_BUFFERC            = tnHashString64("bufferc");
    // Ids are compared by hash, so each string has to match the registered extension letter for
    // letter. A misspelling would still compile and simply never match.
    static const tnHash64 EXT_HASH_COLLECTIONFACTORYC = tnHashString64("collectionfactoryc");
    static const tnHash64 EXT_HASH_COLLISIONOBJECTC   = tnHashString64("collisionobjectc");
    static const tnHash64 EXT_HASH_FACTORYC           = tnHashString64("factoryc");
    static const tnHash64 EXT_HASH_FONTC              = tnHashString64("fontc");
    static const tnHash64 EXT_HASH_MATERIALC          = tnHashString64("materialc");
    static const tnHash64 EXT_HASH_MODELC             = tnHashString64("modelc");
    static const tnHash64 EXT_HASH_SPINEMODELC        = tnHashString64("spinemodelc");
    static const tnHash64 EXT_HASH_TEXTUREC           = tnHashString64("texturec");
    static const tnHash64 EXT_HASH_TEXTURESETC        = tnHashString64("texturesetc");
    static const tnHash64 EXT_HASH_TILEMAPC           = tnHashString64("tilemapc");

    // Property names.
    static const tnHash64 PROP_FONT        = tnHashString64("font");
    // Property names are hashed like the extensions but form a separate set; they have to equal
    // the names that scripts use, including case.
    static const tnHash64 PROP_IMAGE       = tnHashString64("image");
    static const tnHash64 PROP_MATERIAL    = tnHashString64("material");
    // The index is the number in the name: PROP_TEXTURE[3] is the hash of "texture3". A search
    // through the array thus yields the texture number directly, so the order must be kept.
    static const tnHash64 PROP_TEXTURE[8]  = {
        tnHashString64("texture0"), tnHashString64("texture1"), tnHashString64("texture2"), tnHashString64("texture3"),
        tnHashString64("texture4"), tnHashString64("texture5"), tnHashString64("texture6"), tnHashString64("texture7"),
    };
    static const tnHash64 PROP_TILE_SOURCE = tnHashString64("tile_source");
}

#endif
