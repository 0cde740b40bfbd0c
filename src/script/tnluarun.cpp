// tnluarun FILE.lua: runs a Lua file in a script context with every module of
// the runtime, debug mode on and the log on stderr. Exits 0 only when the file
// loaded and ran without a Lua error.
#include <stdio.h>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/tlib.h"
#include "tdf/tdf.h"

#include "script/script.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: tnluarun FILE.lua\n");
        return 2;
    }

    tnLib::SetDebugEnabled(true);
    tnHashEnableReverseHash(true);
    tnTDF::BuildDescriptorRegistry();

    tnScript::Context* context = tnScript::CreateContext(0, 0, true);
    if (!context)
        return 1;
    tnScript::InitContext(context);
    lua_State* L = tnScript::GetContextLuaState(context);

    int status = luaL_loadfile(L, argv[1]);
    if (status != 0)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "%s", lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    else
    {
        status = tnScript::ProtectedCall(L, 0, 0);
    }
    TN_ASSERT(lua_gettop(L) == 0);

    tnScript::ShutdownContext(context);
    tnScript::DestroyContext(context);
    return status == 0 ? 0 : 1;
}
