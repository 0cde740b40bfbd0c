// The Lua `image` module: image.load decodes PNG or JPEG data into raw pixels.
#ifndef TN_SCRIPT_SCRIPT_IMAGE_H
#define TN_SCRIPT_SCRIPT_IMAGE_H

#include <lua.hpp>

namespace tnScript
{
    // Creates the global table image with its type constants. Stack balanced.
    // Opened by every context.
    void InitImageModule(lua_State* L);
}

#endif
