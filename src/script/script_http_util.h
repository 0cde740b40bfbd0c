// The response decoder of the http module: turns an http_response payload
// into the table a request's callback receives.
#ifndef TN_SCRIPT_SCRIPT_HTTP_UTIL_H
#define TN_SCRIPT_SCRIPT_HTTP_UTIL_H

#include <lua.hpp>

namespace tnTDF { struct MessageDesc; }

namespace tnScript
{
    // Pushes {status, headers, response | path [, error]}; with a path and
    // status 200 the body is written to that file first, through a
    // "._httptmp" twin. Registered for http_response; answers 0.
    int DecodeHttpResponse(lua_State* L, const tnTDF::MessageDesc* desc, const char* data);
}

#endif
