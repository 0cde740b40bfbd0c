// The script context a script fuzz target keeps for the whole run, with
// debug mode and log lines off; it is destroyed at exit, so the leak check at
// the end of a run sees only what the inputs left.
#ifndef TN_TESTS_SCRIPT_FUZZ_CONTEXT_H
#define TN_TESTS_SCRIPT_FUZZ_CONTEXT_H

#include <stdlib.h>

#include "script/script.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"

namespace tnScriptFuzz
{
    inline tnScript::Context*& FuzzContext()
    {
        static tnScript::Context* context = 0;
        return context;
    }

    inline void DropLine(void*, const char*)
    {
    }

    inline void CloseFuzzContext()
    {
        tnScript::ShutdownContext(FuzzContext());
        tnScript::DestroyContext(FuzzContext());
    }

    inline lua_State* OpenFuzzContext()
    {
        tnLib::SetDebugEnabled(false);
        tnLog::SetCallback(DropLine, 0);
        FuzzContext() = tnScript::CreateContext(0, 0, false);
        if (!FuzzContext())
            abort();
        tnScript::InitContext(FuzzContext());
        atexit(CloseFuzzContext);
        return tnScript::GetContextLuaState(FuzzContext());
    }
}

#endif
