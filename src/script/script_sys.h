// The `sys` Lua module: table save files, the save folder, project settings,
// system and engine information, and the requests only the engine carries out
// (exit, reboot, update frequency, swap interval), posted as tnSystemTDF
// messages ("script/system_tdf.h") to the "@system" socket.
#ifndef TN_SCRIPT_SCRIPT_SYS_H
#define TN_SCRIPT_SCRIPT_SYS_H

#include <lua.hpp>

namespace tnScript
{
    enum
    {
        // One buffer shared by sys.save and sys.load; bounds a save file.
        SYS_SAVE_BUFFER_SIZE = 512 * 1024,
        // Save paths and their temporary twins, terminator included.
        SYS_MAX_PATH = 1024,
        // Interfaces sys.get_ifaddrs lists at most.
        SYS_MAX_IFADDRS = 16,
    };

    // Creates the sys table with its functions and NETWORK_* constants. Stack
    // balanced. Opened by every context.
    void InitSysModule(lua_State* L);
}

#endif
