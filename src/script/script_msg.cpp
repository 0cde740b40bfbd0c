// URLs as Lua values, their resolution against the current script instance,
// and msg.url / msg.post.
#include "script/script_msg.h"

#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "tdf/tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/diag/profile.h"

#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_private.h"
#include "script/script_table.h"
#include "script/script_tdf.h"

namespace tnScript
{
    static const char URL_TYPE_NAME[] = "url";
    // Taken without the terminator, and compared by InitMsgModule with the hash that registration
    // answers: lookups by this constant would miss the type if the two differed.
    static const uint32_t URL_TYPE_HASH = tnHashBufferNoReverse32(URL_TYPE_NAME, sizeof(URL_TYPE_NAME) - 1);

    // Parts of a URL's text form are cut to this many characters.
    static const uint32_t URL_PART_TEXT_LENGTH = 31;

    static const char PARSE_ERROR[] = "Could not parse '%s' because the URL is invalid (should be [socket:][path][#fragment]).";
    static const char BAD_SOCKET_ERROR[] = "The socket '%s' name is invalid.";

    // ---- url values ----

    // A url value's block: the url, then its type's tag.
    static const size_t URL_BLOCK_SIZE = sizeof(tnMessage::URL) + sizeof(uint64_t);

    // Pushes a block that has its tag but no metatable yet; PushURLValue and PushURLValueWith must
    // set one, or scripts could not use its fields or operators.
    static tnMessage::URL* NewURLBlock(lua_State* L, const tnMessage::URL& url)
    {
        tnMessage::URL* value = (tnMessage::URL*)lua_newuserdata(L, URL_BLOCK_SIZE);
        *value = url;
        WriteBlockTag(BlockTagSlot(value, value, sizeof(*value)), BlockTag(URL_TYPE_HASH));
        return value;
    }

    // The url userdata at index, else null; a block made from C with the
    // type's metatable but no tag also counts.
    static inline tnMessage::URL* URLBlock(lua_State* L, int index)
    {
        if (void* url = TaggedBlockValue(L, index, sizeof(tnMessage::URL), alignof(tnMessage::URL), URL_TYPE_HASH))
            return (tnMessage::URL*)url;
        return (tnMessage::URL*)UserDataOfType(L, index, URL_TYPE_HASH);
    }

    void PushURLValue(lua_State* L, const tnMessage::URL& url)
    {
        NewURLBlock(L, url);
        PushLuaTypeMetatable(L, URL_TYPE_NAME, URL_TYPE_HASH);
        lua_setmetatable(L, -2);
    }

    void PushURLMetatable(lua_State* L)
    {
        PushLuaTypeMetatable(L, URL_TYPE_NAME, URL_TYPE_HASH);
    }

    // metatable_index must be positive or a pseudo-index: the block is pushed before the metatable
    // is fetched, so -1 would then name the block itself. A caller that keeps the metatable on its
    // stack spares the lookup PushURLValue makes.
    void PushURLValueWith(lua_State* L, int metatable_index, const tnMessage::URL& url)
    {
        NewURLBlock(L, url);
        lua_pushvalue(L, metatable_index);
        lua_setmetatable(L, -2);
    }

    tnMessage::URL* ArgURL(lua_State* L, int index)
    {
        if (tnMessage::URL* url = URLBlock(L, index))
            return url;
        return (tnMessage::URL*)CheckUserDataOfType(L, index, URL_TYPE_HASH, 0);
    }

    bool IsURLValue(lua_State* L, int index)
    {
        return URLBlock(L, index) != 0;
    }

    // Cuts each part by itself, so a long socket or path cannot crowd out the fragment. The
    // longest text is 31 + 1 + 31 + 1 + 31 = 95 characters, 96 bytes with the terminator.
    static void AppendPart(char* buffer, uint32_t buffer_size, const char* text)
    {
        char part[URL_PART_TEXT_LENGTH + 1];
        tnStrCopy(part, text, sizeof(part));
        tnStrAppend(buffer, part, buffer_size);
    }

    // Writes socket, ':', path, then '#' and fragment, leaving out parts that are 0. The colon is
    // unconditional: a url with only the path /go reads ":/go", and a cleared one reads ":".
    void URLToString(const tnMessage::URL* url, char* buffer, uint32_t buffer_size)
    {
        if (buffer_size == 0)
            return;
        buffer[0] = 0;
        // Socket 0 is the hash of the empty name.
        if (url->m_Socket != 0)
        {
            // A socket id may have no registered name, since LookupSocket accepts unknown ones;
            // the text then comes from the hash itself.
            const char* name = tnMessage::GetSocketName(url->m_Socket);
            AppendPart(buffer, buffer_size, name ? name : tnHashReverseSafe64(url->m_Socket));
        }
        tnStrAppend(buffer, ":", buffer_size);
        if (url->m_Path != 0)
            AppendPart(buffer, buffer_size, tnHashReverseSafe64(url->m_Path));
        if (url->m_Fragment != 0)
        {
            tnStrAppend(buffer, "#", buffer_size);
            AppendPart(buffer, buffer_size, tnHashReverseSafe64(url->m_Fragment));
        }
    }

    // ---- Current instance ----

    bool GetCurrentInstanceURL(lua_State* L, tnMessage::URL* out_url)
    {
        // An engine instance's URL is read in place: msg.post asks for it on
        // every post. Only the way through "__get_url" runs Lua code.
        uint32_t type_hash = 0;
        void* instance = GetCurrentInstanceTyped(L, &type_hash);
        if (InstanceURLFunction function = GetInstanceURLFunction(type_hash))
        {
            if (function(instance, out_url))
                return true;
        }
        TN_LUA_STACK_CHECK(L, 0);
        GetCurrentInstance(L);
        // luaL_callmeta pushes a result only when the metamethod exists, so this branch has just
        // the instance to pop, while the end of the function pops both.
        if (lua_isnil(L, -1) || !luaL_callmeta(L, -1, "__get_url"))
        {
            lua_pop(L, 1);
            return false;
        }
        tnMessage::URL* url = URLBlock(L, -1);
        if (!url)
            luaL_error(L, "The instance's __get_url must return a url, got %s", luaL_typename(L, -1));
        *out_url = *url;
        lua_pop(L, 2);
        return true;
    }

    static void GetDefaultURL(lua_State* L, tnMessage::URL* out_url)
    {
        if (!GetCurrentInstanceURL(L, out_url))
            tnMessage::ClearURL(out_url);
    }

    // Lets the current instance turn a relative path into an id by calling its metatable's
    // "__resolve_path" with the instance and the path. False means there was no such function, and
    // *out_hash is untouched. The call is not protected, so errors raised in it pass on to the
    // caller.
    bool ResolvePath(lua_State* L, const char* path, uint32_t path_length, tnHash64* out_hash)
    {
        static const char RESOLVE_PATH[] = "__resolve_path";
        TN_LUA_STACK_CHECK(L, 0);
        GetCurrentInstance(L);
        if (lua_isnil(L, -1) || !GetMetaField(L, -1, RESOLVE_PATH, sizeof(RESOLVE_PATH) - 1))
        {
            lua_pop(L, 1);
            return false;
        }
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 2);
            return false;
        }
        lua_pushvalue(L, -2);
        // Pushed with its length because a path from ParseURL is a slice of a longer text: in
        // "go#gui" the path is followed by '#', not by a terminator.
        lua_pushlstring(L, path, path_length);
        lua_call(L, 2, 1);
        if (!IsHashValue(L, -1))
            luaL_error(L, "The instance's __resolve_path must return a hash, got %s", luaL_typename(L, -1));
        *out_hash = ArgHash(L, lua_gettop(L));
        lua_pop(L, 2);
        return true;
    }

    // ---- Resolution ----

    // GetSocket of a socket part; false for a bad name. An unknown name still
    // gives its id: the socket may be created later.
    static bool LookupSocket(const char* text, uint32_t length, tnMessage::SocketId* out_socket)
    {
        // A socket part has no terminator, so it is copied to get one. With 64 bytes the longest
        // accepted name has 63 characters.
        char name[64];
        if (length >= sizeof(name))
            return false;
        memcpy(name, text, length);
        name[length] = 0;
        tnMessage::SocketId socket = 0;
        tnMessage::Result r = tnMessage::GetSocket(name, &socket);
        if (r != tnMessage::RESULT_OK && r != tnMessage::RESULT_SOCKET_NAME_UNKNOWN)
            return false;
        *out_socket = socket;
        return true;
    }

    // "main:/go" is absolute; "main:go" lacks the slash and "/go" lacks the socket. The size test
    // comes first, since an empty path has no character to read.
    static bool IsAbsolute(const tnMessage::URLText& parts)
    {
        return parts.m_Socket && parts.m_PathSize > 0 && parts.m_Path[0] == '/';
    }

    // Resolves a parsed text against the default; false for a bad socket name.
    static bool ResolveParsed(lua_State* L, const char* text, const tnMessage::URLText& parts, const tnMessage::URL& default_url,
                              tnMessage::URL* out_url)
    {
        // "." keeps the default's socket and path and drops the fragment, where "#" keeps all
        // three. Both are tested on the whole text, before "." could be taken for a path to
        // resolve.
        if (text[0] == '.' && text[1] == 0)
        {
            tnMessage::ClearURL(out_url);
            out_url->m_Socket = default_url.m_Socket;
            out_url->m_Path = default_url.m_Path;
            return true;
        }
        if (text[0] == '#' && text[1] == 0)
        {
            *out_url = default_url;
            return true;
        }

        // Built aside, so a bad socket name leaves *out_url as it was.
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        if (parts.m_Socket)
        {
            if (!LookupSocket(parts.m_Socket, parts.m_SocketSize, &url.m_Socket))
                return false;
            // With an explicit socket the path is hashed as written; the current instance is not
            // asked to resolve it.
            url.m_Path = tnHashBuffer64(parts.m_Path, parts.m_PathSize);
        }
        else
        {
            url.m_Socket = default_url.m_Socket;
            if (parts.m_PathSize == 0)
            {
                url.m_Path = default_url.m_Path;
            }
            else
            {
                tnHash64 path = 0;
                // No instance able to resolve the path gives path 0 rather than an error.
                if (!ResolvePath(L, parts.m_Path, parts.m_PathSize, &path))
                    path = 0;
                url.m_Path = path;
            }
        }

        // With the default main:/go#script, "#gui" becomes main:/go#gui, while "other" gets the
        // resolved path and fragment 0: the default's fragment belongs to the default's path and
        // is inherited only when socket and path are both left out.
        if (parts.m_Fragment && parts.m_FragmentSize > 0)
            url.m_Fragment = tnHashBuffer64(parts.m_Fragment, parts.m_FragmentSize);
        else if (!parts.m_Socket && parts.m_PathSize == 0)
            url.m_Fragment = default_url.m_Fragment;
        *out_url = url;
        return true;
    }

    // Called only after ResolveParsed failed, which needs a socket part, so m_Socket is not null
    // here. Longer names are cut to 63 characters for the message.
    static int RaiseBadSocket(lua_State* L, const tnMessage::URLText& parts)
    {
        char name[64];
        uint32_t length = parts.m_SocketSize < sizeof(name) ? parts.m_SocketSize : (uint32_t)sizeof(name) - 1;
        memcpy(name, parts.m_Socket, length);
        name[length] = 0;
        return luaL_error(L, BAD_SOCKET_ERROR, name);
    }

    // Tries the cheap forms first: a url value or an absolute text is answered without asking the
    // current instance, unless the caller wants the default. Nil, a hash and relative text need
    // it. Returns 0; bad input raises a Lua error.
    int ResolveURLArg(lua_State* L, int index, tnMessage::URL* out_url, tnMessage::URL* out_default_url)
    {
        // Made absolute because the calls below push values. With three values on the stack, -1
        // becomes 3 + -1 + 1 = 3; pseudo-indices are left alone.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        TN_LUA_STACK_CHECK(L, 0);

        // Asked for, the default is handed out whatever the argument is.
        tnMessage::URL default_url;
        bool have_default = false;
        if (out_default_url)
        {
            GetDefaultURL(L, &default_url);
            *out_default_url = default_url;
            have_default = true;
        }

        tnMessage::URL* url = URLBlock(L, index);
        if (url)
        {
            *out_url = *url;
            TN_ASSERT(out_url->_reserved == 0);
            return 0;
        }

        int type = lua_type(L, index);
        const char* text = 0;
        tnMessage::URLText parts;
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
        {
            // For a number lua_tostring converts the stack slot itself, so the type was read
            // before. text and parts point into that string, which stays alive as long as the slot
            // holds it.
            text = lua_tostring(L, index);
            if (tnMessage::ParseURL(text, &parts) != tnMessage::RESULT_OK)
                return luaL_error(L, PARSE_ERROR, text);
            if (IsAbsolute(parts))
            {
                tnMessage::URL none;
                tnMessage::ClearURL(&none);
                if (!ResolveParsed(L, text, parts, none, out_url))
                    return RaiseBadSocket(L, parts);
                return 0;
            }
        }

        if (!have_default)
            GetDefaultURL(L, &default_url);

        if (type == LUA_TNONE || type == LUA_TNIL)
        {
            *out_url = default_url;
            TN_ASSERT(out_url->_reserved == 0);
            return 0;
        }
        if (!text)
        {
            // Nil and text are dealt with, so only a hash is still acceptable: it is taken as a
            // path in the default's socket, without a fragment.
            if (!IsHashValue(L, index))
                return luaL_typerror(L, index, URL_TYPE_NAME);
            tnMessage::ClearURL(out_url);
            out_url->m_Socket = default_url.m_Socket;
            out_url->m_Path = ArgHash(L, index);
            return 0;
        }
        if (!ResolveParsed(L, text, parts, default_url, out_url))
            return RaiseBadSocket(L, parts);
        TN_ASSERT(out_url->_reserved == 0);
        return 0;
    }

    // Malformed text and a bad socket name both give RESULT_BAD_URL instead of a Lua error. A
    // relative path is still resolved through the current instance of L, whatever default_url
    // says.
    tnMessage::Result ResolveURLText(lua_State* L, const char* text, tnMessage::URL* out_url, const tnMessage::URL* default_url)
    {
        TN_LUA_STACK_CHECK(L, 0);
        if (!text)
            text = "";
        tnMessage::URLText parts;
        if (tnMessage::ParseURL(text, &parts) != tnMessage::RESULT_OK)
            return tnMessage::RESULT_BAD_URL;
        // A copy, so default_url and out_url may be the same object: for "." ResolveParsed clears
        // the output before it reads the default.
        tnMessage::URL def;
        if (default_url)
            def = *default_url;
        else
            tnMessage::ClearURL(&def);
        if (!ResolveParsed(L, text, parts, def, out_url))
            return tnMessage::RESULT_BAD_URL;
        TN_ASSERT(out_url->_reserved == 0);
        return tnMessage::RESULT_OK;
    }

    // ---- Descriptors refused to scripts ----

    // Constant-initialised, so owners may mark descriptors from static initialisers.
    static const uint32_t MAX_REFUSED_DESCRIPTORS = 32;
    static const tnTDF::MessageDesc* g_RefusedDescriptors[MAX_REFUSED_DESCRIPTORS];
    static uint32_t g_RefusedDescriptorCount = 0;

    // Nesting of generated structs is bounded by their schemas; the bound only
    // guards hand-made descriptors.
    static const uint32_t MAX_DESCRIPTOR_DEPTH = 32;

    void RefuseScriptPosting(const tnTDF::MessageDesc* desc)
    {
        for (uint32_t i = 0; i < g_RefusedDescriptorCount; ++i)
        {
            if (g_RefusedDescriptors[i] == desc)
                return;
        }
        // Dropping a mark silently would let scripts forge the message.
        TN_ASSERT_MSG(g_RefusedDescriptorCount < MAX_REFUSED_DESCRIPTORS, "too many descriptors refused to scripts");
        g_RefusedDescriptors[g_RefusedDescriptorCount++] = desc;
    }

    // Searches the descriptor and the messages nested in it for a struct named lua_ref; one hit
    // anywhere refuses the whole message.
    static bool HoldsRegistryReference(const tnTDF::MessageDesc* desc, uint32_t depth)
    {
        if (desc->m_Name && strcmp(desc->m_Name, "lua_ref") == 0)
            return true;
        // Running out of depth counts as a hit. A descriptor that contains itself is thus refused
        // instead of recursing without end.
        if (depth >= MAX_DESCRIPTOR_DEPTH)
            return true;
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const tnTDF::FieldDesc* field = &desc->m_Fields[i];
            if (field->m_Type == tnTDF::TYPE_MESSAGE && HoldsRegistryReference(field->m_MessageDescriptor, depth + 1))
                return true;
        }
        return false;
    }

    bool IsScriptPostable(const tnTDF::MessageDesc* desc)
    {
        for (uint32_t i = 0; i < g_RefusedDescriptorCount; ++i)
        {
            if (g_RefusedDescriptors[i] == desc)
                return false;
        }
        return !HoldsRegistryReference(desc, 0);
    }

    // ---- url metamethods ----

    static int URL_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnMessage::URL* url = ArgURL(L, 1);
        char text[URL_TEXT_SIZE];
        URLToString(url, text, sizeof(text));
        lua_pushfstring(L, "%s: [%s]", URL_TYPE_NAME, text);
        return 1;
    }

    static int URL_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* left = luaL_checkstring(L, 1);
        const tnMessage::URL* url = ArgURL(L, 2);
        char text[URL_TEXT_SIZE];
        URLToString(url, text, sizeof(text));
        // Gives "to [main:/go]" for "to " .. url. The url must be the right operand: with it on
        // the left, luaL_checkstring raises.
        lua_pushfstring(L, "%s[%s]", left, text);
        return 1;
    }

    enum URLField
    {
        URL_FIELD_NONE,
        URL_FIELD_SOCKET,
        URL_FIELD_PATH,
        URL_FIELD_FRAGMENT,
    };

    static URLField GetURLField(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TSTRING)
            return URL_FIELD_NONE;
        const char* key = lua_tostring(L, index);
        if (strcmp(key, "socket") == 0)
            return URL_FIELD_SOCKET;
        if (strcmp(key, "path") == 0)
            return URL_FIELD_PATH;
        if (strcmp(key, "fragment") == 0)
            return URL_FIELD_FRAGMENT;
        return URL_FIELD_NONE;
    }

    static int URL_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnMessage::URL* url = ArgURL(L, 1);
        uint64_t value = 0;
        switch (GetURLField(L, 2))
        {
            case URL_FIELD_SOCKET:   value = url->m_Socket; break;
            case URL_FIELD_PATH:     value = url->m_Path; break;
            case URL_FIELD_FRAGMENT: value = url->m_Fragment; break;
            case URL_FIELD_NONE:
                return lua_stack_check.RaiseError("%s.%s only has fields socket, path, fragment.", "msg", "url");
        }
        // A part that is 0 reads as nil, which matches the nil that URL_newindex stores as 0.
        if (value == 0)
            lua_pushnil(L);
        else
            PushHashValue(L, value);
        return 1;
    }

    static int URL_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnMessage::URL* url = ArgURL(L, 1);
        URLField field = GetURLField(L, 2);
        if (field == URL_FIELD_NONE)
            return lua_stack_check.RaiseError("%s.%s only has fields socket, path, fragment.", "msg", "url");

        int type = lua_type(L, 3);
        if (field == URL_FIELD_SOCKET)
        {
            if (type == LUA_TNIL)
            {
                url->m_Socket = 0;
            }
            else if (IsHashValue(L, 3))
            {
                url->m_Socket = ArgHash(L, 3);
            }
            else if (type == LUA_TSTRING || type == LUA_TNUMBER)
            {
                const char* name = lua_tostring(L, 3);
                tnMessage::SocketId socket = 0;
                // A socket takes text through GetSocket, and a number counts as its text; an
                // unknown name is stored all the same, as in LookupSocket.
                tnMessage::Result r = tnMessage::GetSocket(name, &socket);
                if (r != tnMessage::RESULT_OK && r != tnMessage::RESULT_SOCKET_NAME_UNKNOWN)
                    return lua_stack_check.RaiseError(BAD_SOCKET_ERROR, name);
                url->m_Socket = socket;
            }
            else
            {
                return lua_stack_check.RaiseError("Invalid type for socket, must be number, string or nil.");
            }
            return 0;
        }

        // Assigned path text is hashed as it stands. Unlike msg.url, nothing is resolved against
        // the current instance, so a relative name must be resolved before it is assigned.
        uint64_t value;
        if (type == LUA_TNIL)
            value = 0;
        else if (type == LUA_TSTRING)
            value = tnHashString64(lua_tostring(L, 3));
        else if (IsHashValue(L, 3))
            value = ArgHash(L, 3);
        else if (field == URL_FIELD_PATH)
            return lua_stack_check.RaiseError("Invalid type for path, must be hash, string or nil.");
        else
            return lua_stack_check.RaiseError("Invalid type for fragment, must be hash, string or nil.");
        if (field == URL_FIELD_PATH)
            url->m_Path = value;
        else
            url->m_Fragment = value;
        return 0;
    }

    static int URL_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const tnMessage::URL* a = URLBlock(L, 1);
        const tnMessage::URL* b = URLBlock(L, 2);
        lua_pushboolean(L, a && b && a->m_Socket == b->m_Socket && a->m_Path == b->m_Path && a->m_Fragment == b->m_Fragment);
        return 1;
    }

    // ---- msg ----

    // msg.url(socket, path, fragment): each part nil, text or hash.
    static void BuildURL(lua_State* L, tnMessage::URL* out_url)
    {
        // Which parts are nil decides what the default fills in, so the three tests are taken once
        // up front. The caller has checked that there are exactly three arguments.
        tnMessage::URL default_url;
        GetDefaultURL(L, &default_url);
        bool socket_nil = lua_isnil(L, 1);
        bool path_nil = lua_isnil(L, 2);
        bool fragment_nil = lua_isnil(L, 3);

        tnMessage::ClearURL(out_url);
        if (socket_nil)
        {
            out_url->m_Socket = default_url.m_Socket;
        }
        else if (IsHashValue(L, 1))
        {
            out_url->m_Socket = ArgHash(L, 1);
        }
        else
        {
            const char* name = luaL_checkstring(L, 1);
            tnMessage::Result r = tnMessage::GetSocket(name, &out_url->m_Socket);
            if (r != tnMessage::RESULT_OK && r != tnMessage::RESULT_SOCKET_NAME_UNKNOWN)
                luaL_error(L, BAD_SOCKET_ERROR, name);
        }

        if (path_nil)
        {
            // The default's path goes with the default's socket. A given socket alone leaves the
            // path 0, but a given socket with a fragment is refused, because the fragment would
            // have no path to belong to.
            if (socket_nil)
                out_url->m_Path = default_url.m_Path;
            else if (!fragment_nil)
                luaL_error(L, "Can't resolve id with specified socket and fragment.");
        }
        else if (lua_type(L, 2) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* path = lua_tolstring(L, 2, &length);
            if (!socket_nil)
            {
                out_url->m_Path = tnHashString64(path);
            }
            else if (length == 0)
            {
                // Empty path text means the default's path, yet it does not count as nil below:
                // (nil, "", nil) gives the default's path without its fragment.
                out_url->m_Path = default_url.m_Path;
            }
            else
            {
                tnHash64 resolved = 0;
                if (ResolvePath(L, path, (uint32_t)length, &resolved))
                    out_url->m_Path = resolved;
            }
        }
        else
        {
            out_url->m_Path = ArgHash(L, 2);
        }

        if (fragment_nil)
        {
            if (socket_nil && path_nil)
                out_url->m_Fragment = default_url.m_Fragment;
        }
        else if (lua_type(L, 3) == LUA_TSTRING)
        {
            out_url->m_Fragment = tnHashString64(lua_tostring(L, 3));
        }
        else
        {
            out_url->m_Fragment = ArgHash(L, 3);
        }
    }

    static int Msg_url(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        tnMessage::URL url;
        // Counts the arguments given, nil ones included: msg.url(nil) goes through ResolveURLArg
        // and gives the default, msg.url(nil, nil, nil) goes through BuildURL, and two arguments
        // are refused.
        switch (lua_gettop(L))
        {
            case 0:
                GetDefaultURL(L, &url);
                break;
            case 1:
                ResolveURLArg(L, 1, &url, 0);
                break;
            case 3:
                BuildURL(L, &url);
                break;
            default:
                return lua_stack_check.RaiseError("Only %s.%s(), %s.%s(\"[socket:][path][#fragment]\") or %s.%s(socket, path, fragment) is supported.",
                                                  "msg", "url", "msg", "url", "msg", "url");
        }
        PushURLValue(L, url);
        return 1;
    }

    static int Msg_post(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // The stack height at entry, which is the argument count; it tells a missing third
        // argument from one that was given.
        const int top = lua_stack_check.m_Top;
        tnMessage::URL receiver;
        tnMessage::URL sender;
        // A url value needs no resolving, and is never nil.
        if (const tnMessage::URL* url = URLBlock(L, 1))
        {
            receiver = *url;
            GetDefaultURL(L, &sender);
        }
        else
        {
            // Checked here because ResolveURLArg takes nil as the default url, which would send
            // the message to its own sender.
            if (lua_isnoneornil(L, 1))
                return lua_stack_check.RaiseError("The receiver shouldn't be `nil`");
            // One call yields both: the default it resolves against is also the sender.
            ResolveURLArg(L, 1, &receiver, &sender);
        }

        tnHash64 message_id;
        if (const tnHash64* id = ToHashValue(L, 2))
            message_id = *id;
        else if (lua_type(L, 2) == LUA_TSTRING)
            message_id = tnHashString64(lua_tostring(L, 2));
        else
            return luaL_typerror(L, 2, "hash or string");

        // Aligned because a message with a descriptor is laid out in it as a C struct.
        alignas(16) char data[MAX_SCRIPT_MESSAGE_SIZE];
        uint32_t data_size = 0;
        // A message id that belongs to a known descriptor is packed as that struct; another id is
        // free-form and its table is serialized. The same choice is made again in
        // PushDecodedPayload.
        const tnTDF::MessageDesc* desc = tnTDF::FindDescriptorByHash(message_id);
        if (desc)
        {
            if (!IsScriptPostable(desc))
                return lua_stack_check.RaiseError("The message '%s' can't be posted from a script.", desc->m_Name);
            if (desc->m_Size > MAX_SCRIPT_MESSAGE_SIZE)
                return lua_stack_check.RaiseError("The message is too large to be sent (%d bytes, max is %d).", (int)desc->m_Size,
                                                  (int)MAX_SCRIPT_MESSAGE_SIZE);
            if (top >= 3)
            {
                luaL_checktype(L, 3, LUA_TTABLE);
                data_size = MessageFromTable(L, desc, data, sizeof(data), 3);
            }
            else
            {
                // A left-out table is packed as an empty one, so absent fields are handled in one
                // place, by MessageFromTable.
                lua_newtable(L);
                data_size = MessageFromTable(L, desc, data, sizeof(data), -1);
                lua_pop(L, 1);
            }
        }
        else if (top >= 3 && !lua_isnil(L, 3))
        {
            // Here an explicit nil counts as no table, and data_size stays 0; the receiver then
            // gets an empty table from PushMessagePayloadTable.
            luaL_checktype(L, 3, LUA_TTABLE);
            data_size = SerializeTable(L, data, sizeof(data), 3);
        }

        // The descriptor's address travels with the message and tells the receiving side how to
        // read the data; 0 marks a serialized table or no data.
        tnMessage::Result r = tnMessage::Post(&sender, &receiver, message_id, 0, (uintptr_t)desc, data, data_size, 0);
        if (r != tnMessage::RESULT_OK)
        {
            char sender_text[URL_TEXT_SIZE];
            char receiver_text[URL_TEXT_SIZE];
            URLToString(&sender, sender_text, sizeof(sender_text));
            URLToString(&receiver, receiver_text, sizeof(receiver_text));
            return lua_stack_check.RaiseError("Could not send message '%s' from '%s' to '%s'.", tnHashReverseSafe64(message_id),
                                              sender_text, receiver_text);
        }
        return 0;
    }

    static const luaL_Reg URL_METAMETHODS[] = {
        { "__tostring", URL_tostring },
        { "__concat", URL_concat },
        { "__index", URL_index },
        { "__newindex", URL_newindex },
        { "__eq", URL_eq },
        { 0, 0 },
    };

    static const luaL_Reg MSG_FUNCTIONS[] = {
        { "url", Msg_url },
        { "post", Msg_post },
        { 0, 0 },
    };

    void InitMsgModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        uint32_t type_hash = RegisterLuaType(L, URL_TYPE_NAME, 0, URL_METAMETHODS, URL_BLOCK_SIZE);
        TN_ASSERT(type_hash == URL_TYPE_HASH);
        (void)type_hash;
        luaL_register(L, "msg", MSG_FUNCTIONS);
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Msg, "msg", MODULE_ORDER_MSG, InitMsgModule, 0, 0);

    // Runs as a C function under ProtectedCall, so an error raised while decoding becomes a false
    // result of PushMessagePayloadTable instead of reaching its caller.
    static int PushDecodedPayload(lua_State* L)
    {
        const tnMessage::Message* message = (const tnMessage::Message*)lua_touserdata(L, 1);
        // The light userdata may be dropped: it only carried the address, and Lua does not own the
        // message.
        lua_settop(L, 0);
        if (message->m_Descriptor)
            PushMessageTable(L, (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor, (const char*)message->m_Data, true);
        else
            DeserializeTable(L, (const char*)message->m_Data, message->m_DataSize);
        return 1;
    }

    bool PushMessagePayloadTable(lua_State* L, tnMessage::Message* message)
    {
        // A message posted without a table needs no decoding, so the protected call is saved. One
        // with a descriptor goes on even when its size is 0.
        if (!message->m_Descriptor && !message->m_DataSize)
        {
            lua_newtable(L);
            return true;
        }
        lua_pushcfunction(L, PushDecodedPayload);
        lua_pushlightuserdata(L, message);
        return ProtectedCall(L, 1, 1) == 0;
    }

    const char* GetMessageProfilerName(const tnMessage::Message* message)
    {
        if (message->m_Descriptor)
            return ((const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor)->m_Name;
        // Finding the text of a hash is left out unless the profiler can use it; the label is then
        // null.
        if (tnProfile::IsInitialized())
            return tnHashReverseSafe64(message->m_Id);
        return 0;
    }
}
