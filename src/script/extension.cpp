// The list of registered native extensions.
#include "script/extension.h"

namespace tnExtension
{
    // Filled from static initialisers: constant-initialised so it is ready first.
    static Desc* g_FirstExtension = 0;

    Params::Params()
    : m_ConfigFile(0)
    , m_L(0)
    {
    }

    void Register(Desc* desc)
    {
        desc->m_Next = g_FirstExtension;
        g_FirstExtension = desc;
    }

    Desc* GetFirstExtension()
    {
        return g_FirstExtension;
    }
}
