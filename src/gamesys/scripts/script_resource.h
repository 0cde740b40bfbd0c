// The `resource` Lua module: loaded resources replaced from bytes, pixels,
// sound files and buffers, resource files read into buffers, buffer
// resources lent as buffer values, and the live-update store.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_RESOURCE_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_RESOURCE_H

#include <stdint.h>
#include <lua.hpp>

#include "graphics/graphics_tdf.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    struct ScriptLibContext;

    // The number resource.get_current_manifest answers for the manifest in use.
    static const uint32_t CURRENT_MANIFEST_ID = 0x0AC83FCC;

    void ScriptResourceRegister(const ScriptLibContext& context);
    void ScriptResourceFinalize(const ScriptLibContext& context);

    // The live-update functions, in registration order (script_resource_liveupdate.cpp).
    extern const luaL_Reg RESOURCE_LIVEUPDATE_FUNCTIONS[];
    // Frees the stores of L's state still pending, with their callbacks and
    // references, calling none: at shutdown the live-update service, stopped
    // first, drops its jobs without completing them.
    void FinalizeStoreRequests(lua_State* L);

    // What resource.set_texture replaces a texture with: one plain image of
    // one level over the caller's pixels (only pointed at).
    struct TextureImageRecord
    {
        tnGraphicsTDF::TextureImage m_TextureImage;
        tnGraphicsTDF::Image        m_Image;
        uint32_t                    m_MipMapOffset;
        uint32_t                    m_MipMapSize;
    };

    enum TextureImageResult
    {
        TEXTURE_IMAGE_OK             = 0,
        TEXTURE_IMAGE_INVALID_TYPE   = 1,
        TEXTURE_IMAGE_INVALID_FORMAT = 2,
        TEXTURE_IMAGE_INVALID_SIZE   = 3, // width or height 0 or above 65535
        TEXTURE_IMAGE_TOO_FEW_BYTES  = 4, // fewer bytes than an uncompressed format reads
    };

    // type is a TEXTURE_TYPE_* and format a TEXTURE_FORMAT_* of the module.
    // A cube map's six faces follow each other in the data, each of a sixth
    // of it. *out_needed: the bytes an uncompressed format reads, else 0.
    TextureImageResult BuildTextureImage(int64_t type, int64_t width, int64_t height, int64_t format, const void* data,
                                         uint32_t data_size, TextureImageRecord* out, uint64_t* out_needed);
}

#endif
