// The Lua `json` module: json.decode turns JSON text into Lua values.
#ifndef TN_SCRIPT_SCRIPT_JSON_H
#define TN_SCRIPT_SCRIPT_JSON_H

#include <stdint.h>
#include <lua.hpp>

#include "tlib/codec/json.h"

namespace tnScript
{
    // Creates the global table json. Stack balanced. Opened by every context.
    void InitJsonModule(lua_State* L);

    // Pushes the Lua value of the node at index and returns the index of the
    // node after it and its descendants. Containers nest at most
    // tnJson::MAX_DEPTH deep. On failure nothing is left pushed, the message
    // is written to error (cut to error_size) and -1 is returned.
    int JsonToLua(lua_State* L, const tnJson::Document* doc, int index, char* error, uint32_t error_size);
}

#endif
