// The engine's part of a crash record: the Lua call stack of a shared Lua
// state, appended by the crash handler's user callback.
#ifndef TN_ENGINE_ENGINE_CRASH_H
#define TN_ENGINE_ENGINE_CRASH_H

#include <stdint.h>

namespace tnEngine
{
    // The crash handler's user callback; user_data is the engine. Without a
    // shared Lua state it appends nothing.
    void AppendLuaCallstack(void* user_data, char* text_end, uint32_t room);
}

#endif
