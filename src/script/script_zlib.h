// The Lua `zlib` module: zlib.inflate and zlib.deflate of whole strings.
#ifndef TN_SCRIPT_SCRIPT_ZLIB_H
#define TN_SCRIPT_SCRIPT_ZLIB_H

#include <lua.hpp>

namespace tnScript
{
    // Creates the global table zlib. Stack balanced. Opened by every context.
    void InitZlibModule(lua_State* L);
}

#endif
