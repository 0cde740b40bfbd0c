// The Lua module `http`, its response decoder and the context hooks that own
// the shared HTTP service.
#include "script/script_http.h"
#include "script/script_http_util.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/configfile.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/sys.h"

#include "script/http_tdf.h"
#include "script/http_service.h"
#include "script/script.h"
#include "script/script_msg.h"
#include "script/script_tdf.h"

namespace tnScript
{
    // Appended to the full path, so the temporary file sits in the target's own directory and the
    // rename stays within it.
    static const char HTTP_TEMP_SUFFIX[] = "._httptmp";
    // Size of the temporary path buffer. It has to hold the path, the nine characters of the
    // suffix and the terminator, which leaves 1014 characters for the path.
    static const uint32_t MAX_HTTP_FILE_PATH = 1024;

    // Main thread only.
    static HttpService* g_Service = 0;
    // Number of contexts that ran HttpInitContext and not yet HttpFinalizeContext. The first one
    // creates g_Service and the last one deletes it.
    static uint32_t g_ServiceRefCount = 0;
    // In microseconds, 0 for none. Shared by the contexts: each one initialised with a config file
    // overwrites it, so the latest wins.
    static uint64_t g_DefaultTimeout = 0;
    static HttpResponseDispatch g_ResponseDispatch = 0;
    static void* g_ResponseDispatchUserData = 0;

    // Null before the first context is initialised and again after the last one is finalized.
    HttpService* GetHttpService()
    {
        return g_Service;
    }

    uint64_t GetHttpDefaultTimeout()
    {
        return g_DefaultTimeout;
    }

    void SetHttpResponseDispatch(HttpResponseDispatch dispatch, void* user_data)
    {
        g_ResponseDispatch = dispatch;
        g_ResponseDispatchUserData = user_data;
    }

    // Returns false when no dispatch is set or the message carries another descriptor, which
    // leaves the message to the caller. Descriptors are compared by address, not by content.
    bool DispatchHttpResponse(tnMessage::Message* message)
    {
        if (!g_ResponseDispatch || message->m_Descriptor != (uintptr_t)tnHttpTDF::HttpResponse::m_TDFDescriptor)
            return false;
        g_ResponseDispatch(message, g_ResponseDispatchUserData);
        return true;
    }

    // ---- Response decoder ----

    // Writes the body through the "._httptmp" twin and moves it over path.
    static bool WriteResponseFile(const char* path, const char* body, uint32_t size)
    {
        // Writing to a twin first means a failed or partial write never touches an existing file
        // at path; only a complete file is moved there.
        char temp_path[MAX_HTTP_FILE_PATH];
        if (strlen(path) >= MAX_HTTP_FILE_PATH || tnFormatString(temp_path, sizeof(temp_path), "%s%s", path, HTTP_TEMP_SUFFIX) < 0)
            return false;
        FILE* file = fopen(temp_path, "wb");
        if (!file)
            return false;
        // An empty body may come with a null pointer, so fwrite is skipped and the zero count
        // still matches size. The result is an empty file.
        size_t written = size > 0 ? fwrite(body, 1, size, file) : 0;
        // Buffered data may fail to reach the disk only at flush or close, so both results count.
        // They are taken in separate statements so that the file is closed even when the flush
        // failed.
        bool flushed = fflush(file) == 0;
        bool closed = fclose(file) == 0;
        if (written != size || !flushed || !closed)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to write '%u' bytes to '%s'", size, temp_path);
            remove(temp_path);
            return false;
        }
        // The destination comes first in this call and the source second.
        if (tnSys::RenameFile(path, temp_path) != tnSys::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to rename '%s' to '%s'", temp_path, path);
            remove(temp_path);
            return false;
        }
        return true;
    }

    // Sets "name: value" lines of the header text into the table on top, the
    // names lower-cased and the values without leading blanks.
    static void PushHeaderTable(lua_State* L, const char* text, uint32_t size)
    {
        // Creates the table itself and leaves it on the stack. The line "Content-Type: text/html"
        // becomes the entry "content-type" with the value "text/html". When a name occurs twice,
        // the later line replaces the earlier one.
        TN_LUA_STACK_CHECK(L, 1);
        lua_newtable(L);
        const char* end = text + size;
        while (text < end)
        {
            const char* newline = (const char*)memchr(text, '\n', (size_t)(end - text));
            const char* line_end = newline ? newline : end;
            const char* colon = (const char*)memchr(text, ':', (size_t)(line_end - text));
            if (colon)
            {
                luaL_Buffer name;
                luaL_buffinit(L, &name);
                for (const char* c = text; c < colon; ++c)
                    luaL_addchar(&name, (char)tolower((unsigned char)*c));
                // The buffer may keep pieces on the Lua stack while it is open, so the name is
                // finished before the value is pushed.
                luaL_pushresult(&name);
                const char* value = colon + 1;
                while (value < line_end && (*value == ' ' || *value == '\t'))
                    ++value;
                lua_pushlstring(L, value, (size_t)(line_end - value));
                lua_rawset(L, -3);
            }
            // For a last line without a newline this steps one past end, which the loop condition
            // treats as finished.
            text = line_end + 1;
        }
    }

    // Turns the message into a Lua table left on the stack. Without a path the body goes into
    // "response"; with one it goes to the file and the table gets "path" instead. The return value
    // is 0 even when the file could not be written: the script learns of that through the "error"
    // field.
    int DecodeHttpResponse(lua_State* L, const tnTDF::MessageDesc* desc, const char* data)
    {
        TN_LUA_STACK_CHECK(L, 1);
        TN_ASSERT(desc == tnHttpTDF::HttpResponse::m_TDFDescriptor);
        (void)desc;
        const tnHttpTDF::HttpResponse* response = (const tnHttpTDF::HttpResponse*)data;
        const char* body = (const char*)(uintptr_t)response->m_Response;
        // A null body counts as empty whatever length the message states, so the code below never
        // reads through it.
        uint32_t body_size = body ? response->m_ResponseLength : 0;

        lua_newtable(L);
        lua_pushinteger(L, response->m_Status);
        lua_setfield(L, -2, "status");
        if (!response->m_Path)
        {
            lua_pushlstring(L, body ? body : "", body_size);
            lua_setfield(L, -2, "response");
        }
        else
        {
            // The file is written only for status 200, so another status, say 404, leaves an
            // existing file at path as it was. "path" is set in either case.
            if (response->m_Status == 200 && !WriteResponseFile(response->m_Path, body, body_size))
            {
                lua_pushstring(L, "Failed to write to temp file");
                lua_setfield(L, -2, "error");
            }
            lua_pushstring(L, response->m_Path);
            lua_setfield(L, -2, "path");
        }
        const char* headers = (const char*)(uintptr_t)response->m_Headers;
        PushHeaderTable(L, headers ? headers : "", headers ? response->m_HeadersLength : 0);
        lua_setfield(L, -2, "headers");
        return 0;
    }

    // ---- http.request ----

    static bool HasLineBreak(const char* text, size_t length)
    {
        return memchr(text, '\r', length) != 0 || memchr(text, '\n', length) != 0;
    }

    // Checks the actual type, since numbers are accepted as header text too. CheckHeaders and
    // BuildHeaderText share this test, so an entry that one skips is also left out by the other.
    static bool IsHeaderValue(lua_State* L, int index)
    {
        int type = lua_type(L, index);
        return type == LUA_TSTRING || type == LUA_TNUMBER;
    }

    // The text of a header key or value without converting the table's own
    // entry (lua_next needs the key as it is): the copy stays on the stack.
    static const char* PushHeaderText(lua_State* L, int index, size_t* length)
    {
        // lua_tolstring turns a number into a string in place. Done on the key itself, that would
        // confuse the next lua_next call, so only the copy is converted. The text is valid until
        // the caller pops that copy.
        lua_pushvalue(L, index);
        return lua_tolstring(L, -1, length);
    }

    // Raises for a header name or value holding CR or LF: each would end the
    // line early and add headers of its own.
    static void CheckHeaders(lua_State* L, int table)
    {
        // The table index must be absolute, because the loop pushes values while lua_next keeps
        // using it. Runs before http.request has allocated anything or taken a reference, so
        // raising here leaks nothing.
        TN_LUA_STACK_CHECK(L, 0);
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            if (IsHeaderValue(L, -2) && IsHeaderValue(L, -1))
            {
                size_t name_length, value_length;
                const char* name = PushHeaderText(L, -2, &name_length);
                // The index is -2 again but means the value now: the name's copy pushed above
                // moved both entries down by one.
                const char* value = PushHeaderText(L, -2, &value_length);
                bool bad = HasLineBreak(name, name_length) || HasLineBreak(value, value_length);
                lua_pop(L, 2);
                if (bad)
                {
                    // Drops the key and value as well, so the stack is back at its starting height
                    // when the error is raised.
                    lua_pop(L, 2);
                    lua_stack_check.RaiseError("http.request does not support line breaks in request header names or values.");
                }
            }
            lua_pop(L, 1);
        }
    }

    static void AppendText(tnArray<char>& buffer, const char* text, uint32_t length)
    {
        if (buffer.Remaining() < length)
        {
            // Grows by at least HTTP_REQUEST_HEADER_GROWTH so that many short texts don't each
            // cause a reallocation. A text that needs more gets exactly what is missing: with 10
            // free and a length of 5000, missing is 4990.
            uint32_t missing = length - buffer.Remaining();
            buffer.OffsetCapacity((int32_t)(missing > (uint32_t)HTTP_REQUEST_HEADER_GROWTH ? missing : (uint32_t)HTTP_REQUEST_HEADER_GROWTH));
        }
        buffer.PushArray(text, length);
    }

    // "name:value\n" per header in an exactly sized heap block; null when empty.
    static char* BuildHeaderText(lua_State* L, int table, uint32_t* out_length)
    {
        // The caller owns the returned block. Entries that are neither strings nor numbers are
        // left out with a warning, so a table holding only such entries gives null and length 0.
        TN_LUA_STACK_CHECK(L, 0);
        tnArray<char> buffer;
        buffer.SetCapacity(HTTP_REQUEST_HEADER_CAPACITY);
        lua_pushnil(L);
        while (lua_next(L, table) != 0)
        {
            if (IsHeaderValue(L, -2) && IsHeaderValue(L, -1))
            {
                size_t name_length, value_length;
                const char* name = PushHeaderText(L, -2, &name_length);
                const char* value = PushHeaderText(L, -2, &value_length);
                AppendText(buffer, name, (uint32_t)name_length);
                AppendText(buffer, ":", 1);
                AppendText(buffer, value, (uint32_t)value_length);
                AppendText(buffer, "\n", 1);
                lua_pop(L, 2);
            }
            else
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "Ignoring non-string data passed as http request header data");
            }
            lua_pop(L, 1);
        }
        *out_length = buffer.Size();
        if (buffer.Empty())
            return 0;
        char* text = (char*)malloc(buffer.Size());
        TN_ASSERT(text != 0);
        memcpy(text, buffer.Begin(), buffer.Size());
        return text;
    }

    // Seconds to microseconds; NaN and negative values mean none.
    static uint64_t TimeoutMicroseconds(double seconds)
    {
        // 2.5 seconds gives 2500000. The negated comparison below also catches NaN, which compares
        // false with everything.
        double us = seconds * 1000000.0;
        if (!(us > 0.0))
            return 0;
        // Converting a double outside the range of uint64_t is undefined in C++, so large values
        // and infinity are clamped first.
        if (us >= 18446744073709551615.0)
            return UINT64_MAX;
        return (uint64_t)us;
    }

    // A request as http.request collected it; the texts are Lua's.
    struct RequestArgs
    {
        // The text pointers stay valid only while their Lua strings are reachable, here through
        // the arguments on the stack and the options table. Whatever must outlive the call is
        // copied by PostRequest.
        const char* m_Method;
        size_t      m_MethodLength;
        const char* m_Url;
        size_t      m_UrlLength;
        const char* m_Path; // null when not given
        size_t      m_PathLength;
        const char* m_Body;
        size_t      m_BodyLength;
        char*       m_Headers; // heap block handed to the message
        uint32_t    m_HeadersLength;
        uint64_t    m_Timeout; // microseconds
        bool        m_IgnoreCache;
    };

    static uint32_t PayloadSize(const RequestArgs* args)
    {
        // Each text takes its length plus a terminator: "GET" with a 20-character URL adds 4 + 21
        // = 25 bytes to the struct. The sum is made in size_t and clamped, so a huge path cannot
        // wrap around to a small size and pass the limit check. Must match what PostRequest
        // writes.
        size_t size = sizeof(tnHttpTDF::HttpRequest) + args->m_MethodLength + 1 + args->m_UrlLength + 1 + (args->m_Path ? args->m_PathLength + 1 : 0);
        return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
    }

    static char* WriteText(char* payload, uint32_t* cursor, const char* text, size_t length)
    {
        // The result is the text's distance from the start of payload stored in a pointer, not an
        // address that can be read through. The caller must have checked that the text and its
        // terminator fit.
        char* offset = (char*)(uintptr_t)*cursor;
        memcpy(payload + *cursor, text, length);
        payload[*cursor + length] = 0;
        *cursor += (uint32_t)length + 1;
        return offset;
    }

    // Lays out the http_request payload and posts it to the service; the
    // message owns the header text and a copy of the body once posted.
    static tnMessage::Result PostRequest(const tnMessage::URL* sender, const RequestArgs* args, uint64_t user_data2)
    {
        TN_ASSERT(PayloadSize(args) <= tnMessage::MAX_DATA_SIZE);
        // The body is copied because Lua may collect the string once http.request has returned. An
        // empty body stays null with length 0.
        char* body = 0;
        if (args->m_BodyLength > 0)
        {
            body = (char*)malloc(args->m_BodyLength);
            TN_ASSERT(body != 0);
            memcpy(body, args->m_Body, args->m_BodyLength);
        }

        alignas(16) char payload[tnMessage::MAX_DATA_SIZE];
        tnHttpTDF::HttpRequest* request = (tnHttpTDF::HttpRequest*)payload;
        memset(request, 0, sizeof(*request));
        // The texts start right behind the struct, so no offset is ever 0, and a null m_Path can
        // only mean that no path was given.
        uint32_t cursor = sizeof(tnHttpTDF::HttpRequest);
        request->m_Method = WriteText(payload, &cursor, args->m_Method, args->m_MethodLength);
        request->m_Url = WriteText(payload, &cursor, args->m_Url, args->m_UrlLength);
        if (args->m_Path)
            request->m_Path = WriteText(payload, &cursor, args->m_Path, args->m_PathLength);
        request->m_Headers = (uint64_t)(uintptr_t)args->m_Headers;
        request->m_HeadersLength = args->m_HeadersLength;
        request->m_Request = (uint64_t)(uintptr_t)body;
        request->m_RequestLength = (uint32_t)args->m_BodyLength;
        request->m_Timeout = args->m_Timeout;
        request->m_IgnoreCache = args->m_IgnoreCache;

        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = GetHttpServiceSocket(g_Service);
        // Only the first cursor bytes are posted, not the whole buffer. FreeHttpRequestData goes
        // along to release the header and body blocks with the message.
        tnMessage::Result r = tnMessage::Post(sender, &receiver, HTTP_REQUEST_MESSAGE_ID, 0, user_data2,
                                              (uintptr_t)tnHttpTDF::HttpRequest::m_TDFDescriptor, payload, cursor, FreeHttpRequestData);
        // A message that was not posted does not take the blocks over, so they are freed here. The
        // caller must not free m_Headers again.
        if (r != tnMessage::RESULT_OK)
        {
            free(args->m_Headers);
            free(body);
        }
        return r;
    }

    static int Http_request(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);

        // The sender is the script instance making the call, so a call without a current instance
        // is refused before the arguments are read.
        tnMessage::URL sender;
        if (!GetCurrentInstanceURL(L, &sender))
            return lua_stack_check.RaiseError("http.request is not available from this script-type.");

        RequestArgs args;
        memset(&args, 0, sizeof(args));
        // A number argument is converted in its own stack slot, so the text stays alive for the
        // rest of the call.
        args.m_Url = luaL_checklstring(L, 1, &args.m_UrlLength);
        if (args.m_UrlLength > MAX_HTTP_URL_LENGTH)
            return lua_stack_check.RaiseError("http.request does not support URIs longer than %d characters.", (int)MAX_HTTP_URL_LENGTH);
        args.m_Method = luaL_checklstring(L, 2, &args.m_MethodLength);
        if (args.m_MethodLength > MAX_HTTP_METHOD_LENGTH)
            return lua_stack_check.RaiseError("http.request does not support request methods longer than %d characters.",
                                              (int)MAX_HTTP_METHOD_LENGTH);
        // Both go into the request line as they are: a line break would end it
        // early and add headers of its own.
        if (HasLineBreak(args.m_Url, args.m_UrlLength) || HasLineBreak(args.m_Method, args.m_MethodLength))
            return lua_stack_check.RaiseError("http.request does not support line breaks in the URI or the request method.");
        // The service reads both as C strings: a zero byte would cut them short.
        if (memchr(args.m_Url, 0, args.m_UrlLength) || memchr(args.m_Method, 0, args.m_MethodLength))
            return lua_stack_check.RaiseError("http.request does not support zero bytes in the URI or the request method.");
        luaL_checktype(L, 3, LUA_TFUNCTION);

        // The headers are only checked at this point. Their text is built after the last check
        // that can raise, since an error would jump past the code that frees the block.
        const bool has_headers = !lua_isnoneornil(L, 4);
        if (has_headers)
        {
            luaL_checktype(L, 4, LUA_TTABLE);
            CheckHeaders(L, 4);
        }
        if (!lua_isnoneornil(L, 5))
            args.m_Body = luaL_checklstring(L, 5, &args.m_BodyLength);

        args.m_Timeout = g_DefaultTimeout;
        if (!lua_isnoneornil(L, 6))
        {
            luaL_checktype(L, 6, LUA_TTABLE);
            lua_pushnil(L);
            while (lua_next(L, 6) != 0)
            {
                // Asking for the text of a number key would convert it in place and upset
                // lua_next, so other key types are skipped. The path must be a real string for a
                // related reason: a converted number would exist only in the stack slot popped
                // below, not in the table.
                if (lua_type(L, -2) == LUA_TSTRING)
                {
                    const char* key = lua_tostring(L, -2);
                    if (strcmp(key, "timeout") == 0)
                        args.m_Timeout = TimeoutMicroseconds(lua_tonumber(L, -1));
                    else if (strcmp(key, "path") == 0 && lua_type(L, -1) == LUA_TSTRING)
                        args.m_Path = lua_tolstring(L, -1, &args.m_PathLength); // kept alive by the options table
                    else if (strcmp(key, "ignore_cache") == 0)
                        args.m_IgnoreCache = lua_toboolean(L, -1) != 0;
                }
                lua_pop(L, 1);
            }
        }

        // The texts travel inside the message, which holds MAX_DATA_SIZE bytes.
        uint32_t payload_size = PayloadSize(&args);
        if (payload_size > tnMessage::MAX_DATA_SIZE)
            return lua_stack_check.RaiseError("http.request does not support requests of %u bytes (url, method and path), max is %d.",
                                              payload_size, (int)tnMessage::MAX_DATA_SIZE);

        // Nothing raises from here on.
        lua_pushvalue(L, 3);
        // References the pushed copy of the callback, which keeps the function alive after this
        // call returns. It is taken after the last check, so a refused request leaves no reference
        // behind.
        int callback_ref = RefInstanceTableValue(L);
        if (has_headers)
            args.m_Headers = BuildHeaderText(L, 4, &args.m_HeadersLength);

        // The reference is shifted by 2 so that LUA_NOREF, which is -2, travels as 0 and a
        // reference of 5 as 7. The reader of this value has to subtract 2 again.
        if (PostRequest(&sender, &args, (uint64_t)(callback_ref + 2)) != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "SCRIPT", "Failed to create HTTP request");
            // No response will come for a request that was not posted, so the callback is released
            // here. The script sees no error from http.request, only the log line.
            if (callback_ref != LUA_NOREF)
                UnrefInstanceTableValue(L, callback_ref);
        }
        return 0;
    }

    static const luaL_Reg HTTP_FUNCTIONS[] =
    {
        { "request", Http_request },
        { 0, 0 }
    };

    // ---- Context hooks ----

    static void HttpInitContext(Context* context)
    {
        lua_State* L = GetContextLuaState(context);
        TN_LUA_STACK_CHECK(L, 0);
        tnConfigFile::Config* config = GetConfigFile(context);
        // Only the context that creates the service has its thread count and cache setting read;
        // later contexts share that service as it is.
        if (!g_Service)
        {
            // Only the low four bits are kept, so the count lies between 0 and 15: 4 stays 4 and
            // 20 becomes 4.
            uint32_t worker_count = (uint32_t)tnConfigFile::GetInt(config, "network.http_thread_count", 4) & 0xf;
            bool cache_enabled = tnConfigFile::GetInt(config, "network.http_cache_enabled", 1) != 0;
            g_Service = NewHttpService(worker_count, cache_enabled);
        }
        // Their fields carry raw heap addresses.
        RefuseScriptPosting(tnHttpTDF::HttpRequest::m_TDFDescriptor);
        RefuseScriptPosting(tnHttpTDF::HttpResponse::m_TDFDescriptor);
        RegisterMessageDecoder(tnHttpTDF::HttpResponse::m_TDFDescriptor, DecodeHttpResponse);
        ++g_ServiceRefCount;
        // Without a config file the timeout set by an earlier context stays in force. The setting
        // is in seconds, and its default of 0 means no timeout.
        if (config)
            g_DefaultTimeout = TimeoutMicroseconds(tnConfigFile::GetFloat(config, "network.http_timeout", 0.f));

        luaL_register(L, "http", HTTP_FUNCTIONS);
        // luaL_register leaves the module table on the stack, and the stack check above expects it
        // gone.
        lua_pop(L, 1);
    }

    static void HttpFinalizeContext(Context*)
    {
        TN_ASSERT(g_ServiceRefCount > 0);
        --g_ServiceRefCount;
        if (g_ServiceRefCount == 0)
        {
            DeleteHttpService(g_Service);
            // Cleared so that the next HttpInitContext creates a new service instead of using the
            // deleted one.
            g_Service = 0;
        }
    }

    // The slots are positional: initialise, update, finalize, then others not used here. There is
    // no update step, so that slot stays 0.
    static const ContextHooks HTTP_HOOKS =
    {
        HttpInitContext,
        0,
        HttpFinalizeContext,
        0,
        0,
        0,
        0,
        0,
    };

    TN_SCRIPT_MODULE(Http, "http", MODULE_ORDER_HTTP, 0, &HTTP_HOOKS, 0);
}
