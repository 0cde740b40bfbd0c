// The Lua `url` value type and the `msg` module, and the functions native
// modules use to turn Lua arguments and texts into message-bus URLs resolved
// against the current script instance.
#ifndef TN_SCRIPT_SCRIPT_MSG_H
#define TN_SCRIPT_SCRIPT_MSG_H

#include <stdint.h>
#include <lua.hpp>

#include "tlib/core/hash.h"
#include "tlib/message.h"

namespace tnTDF { struct MessageDesc; }

namespace tnScript
{
    enum
    {
        // Payload bytes msg.post builds at most, struct and data together.
        MAX_SCRIPT_MESSAGE_SIZE = 2048,
        // Text form buffers of URLs.
        URL_TEXT_SIZE = 64,
    };

    // Registers the "url" type and the msg table {url, post}. Stack balanced.
    void InitMsgModule(lua_State* L);

    // Resolves the argument at index (url, "[socket:][path][#fragment]" text,
    // hash of a path, or none/nil for the current instance) into out_url.
    // out_default_url, when given, receives the current instance's URL (all
    // zero without one). Problems are raised as Lua errors. Returns 0.
    int ResolveURLArg(lua_State* L, int index, tnMessage::URL* out_url, tnMessage::URL* out_default_url);

    // Resolves a text against default_url without raising: RESULT_OK, or
    // RESULT_BAD_URL for a text that does not parse or names a bad socket.
    tnMessage::Result ResolveURLText(lua_State* L, const char* text, tnMessage::URL* out_url, const tnMessage::URL* default_url);

    void            PushURLValue(lua_State* L, const tnMessage::URL& url);
    // For many pushes in a row: the url metatable, pushed (nil when the state
    // has not registered it), and PushURLValue taking it from its absolute
    // stack index.
    void            PushURLMetatable(lua_State* L);
    void            PushURLValueWith(lua_State* L, int metatable_index, const tnMessage::URL& url);
    // The record of a url argument; the standard type error otherwise.
    tnMessage::URL* ArgURL(lua_State* L, int index);
    bool            IsURLValue(lua_State* L, int index);

    // The current instance's URL through its "__get_url"; false without an
    // instance or that function. Raises when it answers something else than a url.
    bool GetCurrentInstanceURL(lua_State* L, tnMessage::URL* out_url);
    // A path resolved by the current instance's "__resolve_path"; false (out
    // untouched) without an instance or that function.
    bool ResolvePath(lua_State* L, const char* path, uint32_t path_length, tnHash64* out_hash);

    // "socket:path#fragment" with the recorded texts of the parts, each cut to
    // 31 characters; always terminated when buffer_size > 0.
    void URLToString(const tnMessage::URL* url, char* buffer, uint32_t buffer_size);

    // Pushes the table of a received message: decoded by its descriptor (its
    // strings held as offsets), the table image of a message without one, or
    // an empty table without payload. Decoding runs protected: a payload that
    // does not decode is logged, nothing is pushed and false is answered.
    bool PushMessagePayloadTable(lua_State* L, tnMessage::Message* message);
    // What profiler samples of a message handler are labelled with: the
    // descriptor's name, else while profiling the id's recorded text; or null.
    const char* GetMessageProfilerName(const tnMessage::Message* message);

    // Marks a descriptor as one that msg.post refuses: messages whose fields
    // carry raw addresses or registry references must come from native code.
    // Descriptors holding a "lua_ref" message at any depth are refused without
    // being marked. Call from the owning module's initialisation, main thread.
    void RefuseScriptPosting(const tnTDF::MessageDesc* desc);
    bool IsScriptPostable(const tnTDF::MessageDesc* desc);
}

#endif
