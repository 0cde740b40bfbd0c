// Registered native extensions, as the script runtime's extension bridge
// reads them. Kept apart from the bridge so the engine can take it over.
#ifndef TN_SCRIPT_EXTENSION_H
#define TN_SCRIPT_EXTENSION_H

#include <stdint.h>

struct lua_State;
namespace tnConfigFile { struct Config; }

namespace tnExtension
{
    // What an extension's per-context functions receive; filled before each call.
    struct Params
    {
        Params();
        tnConfigFile::Config* m_ConfigFile;
        lua_State*            m_L;
    };

    // 0 is success.
    typedef int (*Function)(Params* params);

    struct Desc
    {
        const char* m_Name;
        // Required.
        Function    m_Initialize;
        // Optional.
        Function    m_Finalize;
        Function    m_Update;
        // The extension registered before this one.
        Desc*       m_Next;
    };

    // Links a filled descriptor at the head of the list; storage stays the caller's.
    void  Register(Desc* desc);
    // The most recently registered extension; null when there is none.
    Desc* GetFirstExtension();
}

#endif
