// The Lua module `http`: requests sent to the HTTP service without blocking
// the frame, answered later through the requesting instance's callback. The
// module's context hooks create the one shared service with the first
// initialised context and delete it with the last finalised one.
#ifndef TN_SCRIPT_SCRIPT_HTTP_H
#define TN_SCRIPT_SCRIPT_HTTP_H

#include <stdint.h>
#include <lua.hpp>

#include "tlib/message.h"

namespace tnScript
{
    struct HttpService;

    enum
    {
        MAX_HTTP_URL_LENGTH          = 2124,
        MAX_HTTP_METHOD_LENGTH       = 16,
        HTTP_REQUEST_HEADER_CAPACITY = 4096,
        HTTP_REQUEST_HEADER_GROWTH   = 1024,
    };

    // The service while a context is initialised, else null.
    HttpService* GetHttpService();
    // Default request time-out in microseconds (0 = none), from the
    // "network.http_timeout" setting of the last initialised context.
    uint64_t     GetHttpDefaultTimeout();

    // Runs the callback of an http_response message for the instance it is
    // addressed to: the function whose reference in the instance context
    // table is m_UserData2 - 2, called once as (self, id, response, sender).
    // The script component installs its one-shot response path here; null
    // removes it. Main thread only.
    typedef void (*HttpResponseDispatch)(tnMessage::Message* message, void* user_data);
    void SetHttpResponseDispatch(HttpResponseDispatch dispatch, void* user_data);
    // For the owner of a socket that receives responses: false (the message
    // untouched) without an installed dispatch or for another message.
    bool DispatchHttpResponse(tnMessage::Message* message);
}

#endif
