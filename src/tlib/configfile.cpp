// Project settings: source selection by URI scheme, the text parser and the
// typed lookups.
#include "tlib/configfile.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"
#include "tlib/diag/log.h"
#include "tlib/net/uri.h"

namespace tnConfigFile
{
    // Turns settings text into a list of hashed keys and string values. Load picks a file or an
    // HTTP fetch by the scheme, while LoadFromBuffer takes memory; each source appends a '\n' and
    // ends in ParseText. There a parser with one character of lookahead collects entries in a
    // ParseState, and only a parse without errors copies them into a new Config. Command-line
    // overrides replace values during the parse, and keys the text lacks are added after it. The
    // typed lookups hash the full name, scan the entries and convert the text on each call.
    struct Entry
    {
        tnHash64 m_Key;    // hash of "section.key"
        uint32_t m_Offset; // of the value in the string area
    };

    // Entries refer to values by offset, not by pointer, so the string area may move while it
    // grows and can be copied as a block.
    struct Config
    {
        tnArray<Entry> m_Entries;   // in definition order
        tnArray<char>  m_StringArea; // NUL-terminated values
    };

    // Characters, terminator excluded.
    static const uint32_t MAX_SECTION_LENGTH = 511;
    // Covers section, dot and key together. The longest section, 511 characters, and its dot leave
    // 1023 - 512 = 511 characters for the key.
    static const uint32_t MAX_NAME_LENGTH    = 1023;
    static const uint32_t MAX_VALUE_LENGTH   = 2047;

    static const char     OVERRIDE_PREFIX[] = "--config=";
    // sizeof counts the terminator, hence the - 1: the prefix is 9 characters long.
    static const uint32_t OVERRIDE_PREFIX_LENGTH = sizeof(OVERRIDE_PREFIX) - 1;

    // Peek returns bytes as 0 to 255, so -1 cannot be mistaken for one.
    static const int END_OF_TEXT = -1;

    // Lives on the stack of ParseText. The text, the arguments and the location are borrowed and
    // must outlast the parse.
    struct ParseState
    {
        const char*    m_Text;     // ends with '\n', so the last line always ends
        size_t         m_Length;
        size_t         m_Position;
        // Counts from 1 and rises only when SkipSpaceAndComments passes a '\n', so an error within
        // a line is reported with that line's number.
        int            m_Line;
        int            m_Argc;
        const char**   m_Argv;
        const char*    m_Location; // for messages
        // Stays in force until the next header; empty before the first one.
        char           m_Section[MAX_SECTION_LENGTH + 1];
        tnArray<Entry> m_Entries;
        tnArray<char>  m_StringArea;
    };

    // '\r' is invisible to the parser wherever it occurs.
    static int Peek(ParseState* state)
    {
        while (state->m_Position < state->m_Length && state->m_Text[state->m_Position] == '\r')
            ++state->m_Position;
        if (state->m_Position >= state->m_Length)
            return END_OF_TEXT;
        // Without the cast a 0xFF byte could become -1 where char is signed and look like
        // END_OF_TEXT.
        return (unsigned char)state->m_Text[state->m_Position];
    }

    // Peek has already moved past any '\r', so the step forward skips exactly the character
    // returned. At the end the position stays put, and further calls keep returning END_OF_TEXT.
    static int Get(ParseState* state)
    {
        int c = Peek(state);
        if (c != END_OF_TEXT)
            ++state->m_Position;
        return c;
    }

    // A 0xFF byte where a fixed character is required counts as the end.
    static Result Expect(ParseState* state, char expected)
    {
        int c = Get(state);
        if (c == END_OF_TEXT || c == 0xFF)
            return RESULT_UNEXPECTED_END;
        return c == expected ? RESULT_OK : RESULT_BAD_SYNTAX;
    }

    // Takes an int so that END_OF_TEXT can be passed and is simply not a match, which ends the
    // loop in ReadIdentifier.
    static bool IsIdentifierChar(int c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    static bool IsSpace(int c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
    }

    // Stops at a '\n', so "key =" followed by a line break gives an empty value and does not take
    // the next line.
    static void SkipBlanks(ParseState* state)
    {
        int c = Peek(state);
        while (c == ' ' || c == '\t')
        {
            Get(state);
            c = Peek(state);
        }
    }

    // A comment starts only at the first character of a line, or right after
    // the ']' of a section header (line_start is true there too).
    static void SkipSpaceAndComments(ParseState* state, bool line_start)
    {
        for (;;)
        {
            int c = Peek(state);
            if (line_start && (c == '#' || c == ';'))
            {
                // The '\n' itself is left for the code below, which counts the line and sets
                // line_start again.
                while (c != END_OF_TEXT && c != '\n')
                {
                    Get(state);
                    c = Peek(state);
                }
                line_start = false;
                continue;
            }
            if (!IsSpace(c))
                return;
            Get(state);
            // A blank clears the flag, so an indented '#' is not skipped; ParseKeyLine then gets
            // it and reports bad syntax.
            line_start = c == '\n';
            if (line_start)
                ++state->m_Line;
        }
    }

    // Reads letters, digits and '_' into out, which holds max_length + 1 bytes.
    static Result ReadIdentifier(ParseState* state, char* out, uint32_t max_length)
    {
        uint32_t n = 0;
        while (IsIdentifierChar(Peek(state)))
        {
            // Tested before storing, so out always has room for the terminator. An identifier of
            // exactly max_length characters is accepted.
            if (n == max_length)
                return RESULT_TOKEN_TOO_LONG;
            // An empty identifier is no error, so "[]" is a valid header that sets an empty
            // section.
            out[n++] = (char)Get(state);
        }
        out[n] = 0;
        return RESULT_OK;
    }

    // Splits a "--config=key=value" argument into key and value. False for
    // any other argument, and, with a warning, for one without a second '='.
    static bool ReadOverride(const char* arg, const char** key, size_t* key_length, const char** value)
    {
        if (!arg || strncmp(arg, OVERRIDE_PREFIX, OVERRIDE_PREFIX_LENGTH) != 0)
            return false;
        const char* text = arg + OVERRIDE_PREFIX_LENGTH;
        // Only the first '=' splits: "--config=a.b=c=d" gives the key "a.b" and the value "c=d".
        // The key points into the argument and has no terminator, which is why its length is
        // returned.
        const char* equals = strchr(text, '=');
        if (!equals)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Invalid config option: %s", arg);
            return false;
        }
        *key = text;
        *key_length = (size_t)(equals - text);
        *value = equals + 1;
        return true;
    }

    // The value of the first argument naming 'name', or null. Every malformed
    // argument is warned about on each call.
    static const char* FindOverride(ParseState* state, const char* name)
    {
        const char* found = 0;
        size_t name_length = strlen(name);
        for (int i = 0; i < state->m_Argc; ++i)
        {
            const char* key;
            size_t key_length;
            const char* value;
            if (!ReadOverride(state->m_Argv[i], &key, &key_length, &value))
                continue;
            // The lengths must be equal, or "a.b" would also match an argument for "a.bc". Once a
            // value is found, later ones for the same name are ignored.
            if (!found && key_length == name_length && memcmp(key, name, name_length) == 0)
                found = value;
        }
        return found;
    }

    // Only hashes are compared, so two names with the same hash count as one key. The scan is
    // linear, and it runs for each key added.
    static bool HasKey(const tnArray<Entry>& entries, tnHash64 key)
    {
        for (const Entry& e : entries)
        {
            if (e.m_Key == key)
                return true;
        }
        return false;
    }

    static void AddEntry(ParseState* state, tnHash64 key, const char* value)
    {
        // Includes the terminator, so that GetString can hand out the stored text as it is.
        uint32_t size = (uint32_t)strlen(value) + 1;
        tnArray<char>& strings = state->m_StringArea;
        // Grows by at least 1024 bytes, or by the whole value if that is larger: a 3000-byte
        // override adds 3000, which is enough even with no room left.
        if (strings.Remaining() < size)
            strings.OffsetCapacity((int32_t)(size > 1024 ? size : 1024));
        Entry entry;
        entry.m_Key = key;
        // Read before the push, while Size() is still the index where the value's first byte will
        // go.
        entry.m_Offset = strings.Size();
        strings.PushArray(value, size);

        if (state->m_Entries.Full())
            state->m_Entries.OffsetCapacity(32);
        state->m_Entries.Push(entry);
    }

    // No blanks are allowed within the brackets: in "[ a ]" the identifier ends at once and Expect
    // finds a space in place of ']'.
    static Result ParseSection(ParseState* state)
    {
        Result r = Expect(state, '[');
        if (r == RESULT_OK)
            r = ReadIdentifier(state, state->m_Section, MAX_SECTION_LENGTH);
        if (r == RESULT_OK)
            r = Expect(state, ']');
        return r;
    }

    // Joins the current section and the key with a dot to form the name that is hashed. A key
    // before any section keeps the dot: "x=1" is stored as ".x" and must be looked up that way.
    static Result ParseKeyLine(ParseState* state)
    {
        char name[MAX_NAME_LENGTH + 1];
        size_t prefix = strlen(state->m_Section);
        memcpy(name, state->m_Section, prefix);
        name[prefix++] = '.';
        // The section and its dot are taken off the limit, so the whole name and its terminator
        // fit in name.
        Result r = ReadIdentifier(state, name + prefix, MAX_NAME_LENGTH - (uint32_t)prefix);
        if (r != RESULT_OK)
            return r;

        SkipBlanks(state);
        r = Expect(state, '=');
        if (r != RESULT_OK)
            return r;
        SkipBlanks(state);

        // Trailing blanks stay part of the value.
        char value[MAX_VALUE_LENGTH + 1];
        uint32_t n = 0;
        // Everything up to the '\n' belongs to the value, including '#', ';' and '='. The '\n' is
        // not consumed, so SkipSpaceAndComments still sees it and counts the line.
        for (int c = Peek(state); c != END_OF_TEXT && c != '\n'; c = Peek(state))
        {
            if (n == MAX_VALUE_LENGTH)
                return RESULT_TOKEN_TOO_LONG;
            value[n++] = (char)Get(state);
        }
        value[n] = 0;

        const char* override_value = FindOverride(state, name);
        tnHash64 key = tnHashString64(name);
        // The whole line has been read by now, so a repeated key is dropped and parsing goes on
        // with the next line.
        if (HasKey(state->m_Entries, key))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Config value '%s' specified twice. First value will be used.", name);
            return RESULT_OK;
        }
        // The override is copied into the string area like any other value, so the Config does not
        // depend on argv. It is not bound by MAX_VALUE_LENGTH.
        AddEntry(state, key, override_value ? override_value : value);
        return RESULT_OK;
    }

    // Anything that does not start with '[' is treated as a key line, and the first error ends the
    // parse.
    static Result ParseLines(ParseState* state)
    {
        bool line_start = true;
        for (;;)
        {
            SkipSpaceAndComments(state, line_start);
            int c = Peek(state);
            if (c == END_OF_TEXT)
                return RESULT_OK;
            Result r;
            if (c == '[')
            {
                r = ParseSection(state);
                line_start = true;
            }
            else
            {
                r = ParseKeyLine(state);
                // The rest of a key line is just its '\n' or the end of the text; passing that
                // '\n' is what allows a comment again.
                line_start = false;
            }
            if (r != RESULT_OK)
                return r;
        }
    }

    // Keys that only the command line defines, in argument order.
    static void AddCommandLineKeys(ParseState* state)
    {
        for (int i = 0; i < state->m_Argc; ++i)
        {
            const char* key;
            size_t key_length;
            const char* value;
            if (!ReadOverride(state->m_Argv[i], &key, &key_length, &value))
                continue;
            // The key has no terminator, so its length is passed. This hash must equal
            // tnHashString64 of the same characters, because ParseKeyLine and Find use that one.
            tnHash64 hash = tnHashBuffer64(key, (uint32_t)key_length);
            // Also finds keys added earlier in this loop, so the first of several arguments for a
            // key wins, as in FindOverride.
            if (!HasKey(state->m_Entries, hash))
                AddEntry(state, hash, value);
        }
    }

    // text[length - 1] must be the appended '\n'.
    static Result ParseText(const char* text, size_t length, const char* location, int argc, const char** argv, Config** config)
    {
        ParseState state;
        state.m_Text = text;
        state.m_Length = length;
        state.m_Position = 0;
        state.m_Line = 1;
        // With a null argv both loops over the arguments run zero times.
        state.m_Argc = argv ? argc : 0;
        state.m_Argv = argv;
        state.m_Location = location;
        state.m_Section[0] = 0;
        state.m_Entries.SetCapacity(128);
        state.m_StringArea.SetCapacity(256);

        // On failure the entries gathered so far go away with state, and *config keeps the null
        // that Load or LoadFromBuffer put there.
        Result r = ParseLines(&state);
        if (r != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Config file parse error in file '%s' at line: %d", state.m_Location, state.m_Line);
            return r;
        }
        AddCommandLineKeys(&state);

        Config* c = new Config;
        // The copies are sized to what was used, without the spare room left from growing. Offsets
        // stay valid because the string area is copied whole and in order.
        c->m_Entries.SetCapacity(state.m_Entries.Size());
        c->m_Entries.PushArray(state.m_Entries.Begin(), state.m_Entries.Size());
        c->m_StringArea.SetCapacity(state.m_StringArea.Size());
        c->m_StringArea.PushArray(state.m_StringArea.Begin(), state.m_StringArea.Size());
        *config = c;
        return RESULT_OK;
    }

    // missing_result: what a file that cannot be opened gives.
    static Result LoadFile(const char* path, const char* location, Result missing_result, int argc, const char** argv, Config** config)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return missing_result;

        // A directory opens too, and reports an unbounded size.
        long size = -1;
        if (fseek(file, 0, SEEK_END) == 0)
            size = ftell(file);
        // The limit also keeps size + 1, with the added '\n', within 32 bits.
        if (size < 0 || (unsigned long)size >= 0xFFFFFFFFul || fseek(file, 0, SEEK_SET) != 0)
        {
            fclose(file);
            return RESULT_CANNOT_OPEN;
        }

        char* text = (char*)malloc((size_t)size + 1);
        if (!text)
        {
            fclose(file);
            return RESULT_CANNOT_OPEN;
        }
        size_t read = fread(text, 1, (size_t)size, file);
        fclose(file);
        // A short read, for example from a file that shrank after it was measured, is refused so
        // that half a file is never parsed.
        if (read != (size_t)size)
        {
            free(text);
            return RESULT_UNEXPECTED_END;
        }
        text[size] = '\n';
        Result r = ParseText(text, (size_t)size + 1, location, argc, argv, config);
        // Freed on success too: the Config holds its own copies of the values.
        free(text);
        return r;
    }

    // The body of a settings fetch; only responses with status 200 count.
    struct HttpText
    {
        char*    m_Data;
        uint32_t m_Size;
        uint32_t m_Capacity;
        // The callback returns nothing and cannot stop the transfer, so it records the failure
        // here and ignores further content; LoadHttp checks the flag afterwards.
        bool     m_OutOfMemory;
    };

    static void CollectHttpContent(tnHttpClient::Response*, void* user_data, int status, const void* content_data, uint32_t size)
    {
        if (status != 200)
            return;
        HttpText* text = (HttpText*)user_data;
        // A null pointer with size 0 discards the text collected so far but keeps the buffer for
        // what follows.
        if (!content_data && size == 0)
        {
            text->m_Size = 0;
            return;
        }
        TN_ASSERT(content_data);
        if (text->m_OutOfMemory)
            return;
        // Added in 64 bits so that the sum cannot wrap and appear to fit.
        if ((uint64_t)text->m_Size + size > text->m_Capacity)
        {
            // Grows by at least 4096: with 4000 bytes held, a capacity of 4096 and 200 more
            // arriving, the new capacity is 4000 + 4096 = 8096.
            uint64_t capacity = (uint64_t)text->m_Size + (size > 4096 ? size : 4096);
            char* data = capacity < 0xFFFFFFFFu ? (char*)realloc(text->m_Data, (size_t)capacity) : 0;
            // After a failed realloc the old block is still valid and stays in m_Data, where
            // LoadHttp frees it.
            if (!data)
            {
                text->m_OutOfMemory = true;
                return;
            }
            text->m_Data = data;
            text->m_Capacity = (uint32_t)capacity;
        }
        memcpy(text->m_Data + text->m_Size, content_data, size);
        text->m_Size += size;
    }

    static Result LoadHttp(const tnURI::Parts* uri, const char* location, int argc, const char** argv, Config** config)
    {
        HttpText text;
        // A null m_Data lets the first realloc act as malloc, and a capacity of 0 makes the first
        // content allocate.
        memset(&text, 0, sizeof(text));

        tnHttpClient::ClientParams params;
        tnHttpClient::DefaultParams(&params);
        params.m_UserData = &text;
        params.m_ContentCallback = CollectHttpContent;
        bool secure = strcmp(uri->m_Scheme, "https") == 0;
        // Checked before the cast to 16 bits, which would turn port 65616 into 80.
        if (uri->m_Port <= 0 || uri->m_Port > 0xFFFF)
            return RESULT_CANNOT_OPEN;
        tnHttpClient::HttpClient* client = tnHttpClient::New(&params, uri->m_Hostname, (uint16_t)uri->m_Port, secure, 0);
        if (!client)
            return RESULT_CANNOT_OPEN;
        tnHttpClient::Result r = tnHttpClient::Get(client, uri->m_Path[0] ? uri->m_Path : "/");
        tnHttpClient::Delete(client);
        if (r != tnHttpClient::RESULT_OK || text.m_OutOfMemory)
        {
            free(text.m_Data);
            return RESULT_CANNOT_OPEN;
        }

        // The parser wants a closing '\n' after the text.
        char* data = (char*)realloc(text.m_Data, (size_t)text.m_Size + 1);
        // For an empty body m_Data is null and realloc simply allocates the one byte for the '\n'.
        // If it fails, the old block still has to be freed.
        if (!data)
        {
            free(text.m_Data);
            return RESULT_CANNOT_OPEN;
        }
        data[text.m_Size] = '\n';
        Result result = ParseText(data, (size_t)text.m_Size + 1, location, argc, argv, config);
        free(data);
        return result;
    }

    // tnURI::Parse cuts a long host or path to its field, and the cut text
    // would name another source. url has a scheme and its colon.
    static bool IsLocationCut(const char* url)
    {
        const char* colon = strchr(url, ':');
        const char* slashes = strstr(colon + 1, "//");
        // Without "//" all that follows the colon is the path. The comparison is >= because the
        // field must also hold the terminator.
        if (!slashes)
            return strlen(colon + 1) >= sizeof(tnURI::Parts::m_Path);
        const char* location = slashes + 2;
        const char* path = strchr(location, '/');
        size_t location_length = path ? (size_t)(path - location) : strlen(location);
        size_t path_length = path ? strlen(path) : 0;
        return location_length >= sizeof(tnURI::Parts::m_Location) || path_length >= sizeof(tnURI::Parts::m_Path);
    }

    Result Load(const char* url, int argc, const char** argv, Config** config)
    {
        TN_ASSERT(url);
        TN_ASSERT(config);
        *config = 0;

        tnURI::Parts uri;
        tnURI::Parse(url, &uri);
        const char* scheme = uri.m_Scheme;
        // A plain path is the whole text, however long.
        bool plain_path = strcmp(scheme, "file") == 0 && strncmp(url, "file:", 5) != 0;
        if (plain_path)
            return LoadFile(url, url, RESULT_CANNOT_OPEN, argc, argv, config);
        // Only these three schemes use the host or path from uri. The branches further down open
        // the full url text, so a cut field does not affect them.
        bool parsed = strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0 || strcmp(scheme, "file") == 0;
        if (parsed && IsLocationCut(url))
            return RESULT_BAD_LOCATION;

        if (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0)
            return LoadHttp(&uri, url, argc, argv, config);
        // The file is opened by the path alone, while messages still show the url as it was given.
        if (strcmp(scheme, "file") == 0)
            return LoadFile(uri.m_Path, url, RESULT_CANNOT_OPEN, argc, argv, config);
        // The whole text, scheme included, is passed on as the file name.
        if (strcmp(scheme, "data") == 0 || strcmp(scheme, "host") == 0)
            return LoadFile(url, url, RESULT_CANNOT_OPEN, argc, argv, config);
        // A drive letter and a colon.
        if (scheme[0] != 0 && scheme[1] == 0)
            return LoadFile(url, url, RESULT_BAD_LOCATION, argc, argv, config);
        // Reached for an empty scheme and for any longer one not handled above.
        return RESULT_BAD_LOCATION;
    }

    // Parses a copy because the parser needs a closing '\n', which cannot be added to the caller's
    // buffer. The buffer may be released once this returns.
    Result LoadFromBuffer(const char* buffer, uint32_t size, int argc, const char** argv, Config** config)
    {
        TN_ASSERT(config);
        TN_ASSERT(buffer != 0 || size == 0);
        *config = 0;

        char* text = (char*)malloc((size_t)size + 1);
        if (!text)
            return RESULT_CANNOT_OPEN;
        // buffer may be null when size is 0, and memcpy must not be given a null pointer even for
        // 0 bytes.
        if (size)
            memcpy(text, buffer, size);
        text[size] = '\n';
        Result r = ParseText(text, (size_t)size + 1, "<buffer>", argc, argv, config);
        free(text);
        return r;
    }

    // Strings returned by GetString from this config point into it and are invalid afterwards.
    // Null does nothing.
    void Delete(Config* config)
    {
        delete config;
    }

    // Expects the full "section.key" name, matched with case. A null config acts like one without
    // the key, so the getters fall back to their defaults.
    static const char* Find(const Config* config, const char* name)
    {
        if (!config)
            return 0;
        tnHash64 key = tnHashString64(name);
        for (const Entry& e : config->m_Entries)
        {
            if (e.m_Key == key)
                return config->m_StringArea.Begin() + e.m_Offset;
        }
        return 0;
    }

    // An empty value counts as present and is returned as ""; only a missing key gives
    // default_value, which is passed back as the same pointer.
    const char* GetString(const Config* config, const char* name, const char* default_value)
    {
        const char* value = Find(config, name);
        return value ? value : default_value;
    }

    int32_t GetInt(const Config* config, const char* name, int32_t default_value)
    {
        const char* value = Find(config, name);
        if (!value)
            return default_value;
        char* end;
        long number = strtol(value, &end, 10);
        // The first test catches text with no number, including an empty value; the second catches
        // anything left over. Since trailing blanks are kept, "42 " gives the default too.
        if (end == value || *end != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unable to convert '%s' to int", value);
            return default_value;
        }
        // long is 64 bits here: saturate to the i32 range as strtol would.
        if (number > INT32_MAX)
            return INT32_MAX;
        // For example, -3000000000 becomes -2147483648.
        if (number < INT32_MIN)
            return INT32_MIN;
        return (int32_t)number;
    }

    float GetFloat(const Config* config, const char* name, float default_value)
    {
        const char* value = Find(config, name);
        if (!value)
            return default_value;
        char* end;
        // Read as a double first, so a value such as 1e39 is still finite here and can be compared
        // with the float range.
        double number = strtod(value, &end);
        if (end == value || *end != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unable to convert '%s' to float", value);
            return default_value;
        }
        // Out of the float range the cast is undefined; the IEEE result is infinity.
        if (number > FLT_MAX)
            return HUGE_VALF;
        if (number < -FLT_MAX)
            return -HUGE_VALF;
        // A NaN fails both comparisons above and is returned as NaN.
        return (float)number;
    }
}
