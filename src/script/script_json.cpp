// json.decode: the tnJson nodes of a text converted into Lua values.
#include "script/script_json.h"

#include <stdio.h>
#include <string.h>

#include "script/script.h"

namespace tnScript
{
    // Error texts are cut to this size.
    static const uint32_t JSON_ERROR_SIZE = 128;
    // Primitives and quoted texts are read through a zero-filled buffer of this size.
    static const int NODE_TEXT_SIZE = 1078;
    // Each open container holds at most a table and a key on the stack.
    static const int JSON_STACK_SLOTS = 2 * (int)tnJson::MAX_DEPTH + LUA_MINSTACK;

    // Frees the document however json.decode leaves, a Lua error included.
    struct DocumentHolder
    {
        // Zeroed first because the destructor hands m_Doc to Free even when Parse was never called
        // on it.
        DocumentHolder() { memset(&m_Doc, 0, sizeof(m_Doc)); }
        ~DocumentHolder() { tnJson::Free(&m_Doc); }
        tnJson::Document m_Doc;
    };

    // Copies at most NODE_TEXT_SIZE - 1 bytes of the node's text; returns its full length.
    static int NodeText(const tnJson::Document* doc, const tnJson::Node& node, char (&buffer)[NODE_TEXT_SIZE])
    {
        // At most 1077 bytes are copied over the zeros, so the last byte stays zero and the buffer
        // can be read as a C string.
        memset(buffer, 0, sizeof(buffer));
        int length = node.m_End - node.m_Start;
        int copy = length < NODE_TEXT_SIZE - 1 ? length : NODE_TEXT_SIZE - 1;
        if (copy > 0)
            memcpy(buffer, doc->m_Json + node.m_Start, (size_t)copy);
        return length;
    }

    static bool PushPrimitive(lua_State* L, const tnJson::Document* doc, const tnJson::Node& node, char* error, uint32_t error_size)
    {
        char text[NODE_TEXT_SIZE];
        int length = NodeText(doc, node, text);
        // Only the exact lower-case words match; all else has to read as a number.
        if (strcmp(text, "null") == 0)
        {
            lua_pushnil(L);
            return true;
        }
        if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0)
        {
            lua_pushboolean(L, text[0] == 't');
            return true;
        }
        // A text longer than the buffer can never be consumed whole.
        double value = 0.0;
        int consumed = 0;
        // %n stores how many characters were read and is not counted in the result of sscanf. For
        // "12abc" consumed is 2 against a length of 5, so the text is refused instead of being
        // read as 12.
        if (sscanf(text, "%lf%n", &value, &consumed) == 1 && consumed == length)
        {
            lua_pushnumber(L, value);
            return true;
        }
        snprintf(error, error_size, "Invalid JSON primitive: %s", text);
        return false;
    }

    // Lua refuses these keys with its own texts; checked here so the
    // document is released before the error is raised.
    static bool CheckKey(lua_State* L, char* error, uint32_t error_size)
    {
        if (lua_isnil(L, -1))
        {
            snprintf(error, error_size, "table index is nil");
            return false;
        }
        // The exact type is tested because lua_isnumber also accepts numeric strings, which are
        // valid keys whatever they spell.
        if (lua_type(L, -1) == LUA_TNUMBER)
        {
            lua_Number key = lua_tonumber(L, -1);
            // NaN is the one number that differs from itself. It can get here because %lf also
            // reads the text nan.
            if (key != key)
            {
                snprintf(error, error_size, "table index is NaN");
                return false;
            }
        }
        return true;
    }

    // depth: containers enclosing the node. Leaves what it pushed on failure;
    // JsonToLua restores the stack.
    static int Convert(lua_State* L, const tnJson::Document* doc, int index, uint32_t depth, char* error, uint32_t error_size)
    {
        // The loops below trust m_Size and step on through the array, so an index past the last
        // node is caught here, on the next call.
        if (index < 0 || index >= doc->m_NodeCount)
        {
            snprintf(error, error_size, "Unexpected JSON index, unable to parse content.");
            return -1;
        }
        const tnJson::Node& node = doc->m_Nodes[index];
        switch (node.m_Type)
        {
            case tnJson::TYPE_PRIMITIVE:
                return PushPrimitive(L, doc, node, error, error_size) ? index + 1 : -1;

            case tnJson::TYPE_STRING:
                // Lua makes its own copy, so the value outlives the document; the explicit length
                // keeps any zero bytes.
                lua_pushlstring(L, doc->m_Json + node.m_Start, (size_t)(node.m_End - node.m_Start));
                return index + 1;

            case tnJson::TYPE_OBJECT:
            case tnJson::TYPE_ARRAY:
                break;

            default:
                snprintf(error, error_size, "Unexpected JSON index, unable to parse content.");
                return -1;
        }

        // The outermost container has depth 0, so MAX_DEPTH nested containers pass and one more
        // fails. Primitives and strings have already returned, so they may still sit inside the
        // deepest container. The bound also keeps the recursion within the slots JsonToLua
        // reserved.
        if (depth >= tnJson::MAX_DEPTH)
        {
            snprintf(error, error_size, "JSON nested deeper than %u levels.", tnJson::MAX_DEPTH);
            return -1;
        }

        // A container's descendants follow it directly in the array, and each call returns the
        // index where the next sibling starts. In [1,[2,3],4] the inner array is node 2 and its
        // elements are 3 and 4, so converting it returns 5, the node of the last element.
        int next = index + 1;
        if (node.m_Type == tnJson::TYPE_OBJECT)
        {
            // The size of an object counts keys and values alike: {"a":1} has size 2, and an odd
            // size means a key has no value.
            if (node.m_Size & 1)
            {
                char text[NODE_TEXT_SIZE];
                NodeText(doc, node, text);
                snprintf(error, error_size, "Incomplete JSON object: %s", text);
                return -1;
            }
            lua_createtable(L, 0, node.m_Size);
            for (int i = 0; i < node.m_Size; i += 2)
            {
                next = Convert(L, doc, next, depth + 1, error, error_size);
                if (next < 0 || !CheckKey(L, error, error_size))
                    return -1;
                next = Convert(L, doc, next, depth + 1, error, error_size);
                if (next < 0)
                    return -1;
                // Pops key and value, leaving the table on top for the next pair. A repeated key
                // takes the later value, and a null value is nil, so {"a":null} gives an empty
                // table.
                lua_rawset(L, -3);
            }
        }
        else
        {
            lua_createtable(L, node.m_Size, 0);
            for (int i = 0; i < node.m_Size; ++i)
            {
                next = Convert(L, doc, next, depth + 1, error, error_size);
                if (next < 0)
                    return -1;
                // Lua counts from 1, hence i + 1. A null element leaves a hole: [1,null,3] sets
                // only the indexes 1 and 3.
                lua_rawseti(L, -2, i + 1);
            }
        }
        return next;
    }

    int JsonToLua(lua_State* L, const tnJson::Document* doc, int index, char* error, uint32_t error_size)
    {
        int top = lua_gettop(L);
        // Reserved once for the deepest nesting, so Convert can push without checking at each
        // level.
        if (!lua_checkstack(L, JSON_STACK_SLOTS))
        {
            snprintf(error, error_size, "Not enough Lua stack space to convert JSON.");
            return -1;
        }
        int next = Convert(L, doc, index, 0, error, error_size);
        // A failed Convert can leave half-filled tables and keys from several levels; cutting back
        // to top drops them all.
        if (next < 0)
            lua_settop(L, top);
        return next;
    }

    static bool IsPrimitiveEnd(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == ']' || c == '}';
    }

    // Whether the parser refused the text for its nesting alone: the text up to
    // the first container past the bound, parsed on its own, is merely incomplete.
    static bool NestedTooDeep(const char* text, uint32_t length)
    {
        const char* zero = (const char*)memchr(text, 0, length);
        if (zero)
            length = (uint32_t)(zero - text);
        uint32_t depth = 0;
        for (uint32_t pos = 0; pos < length; ++pos)
        {
            char c = text[pos];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':')
                continue;
            if (c == '{' || c == '[')
            {
                // pos is the offset of the bracket that goes too deep, and serves as the length of
                // the prefix, which leaves that bracket out. An earlier mistake in the prefix
                // gives a result other than incomplete, and the caller then reports the general
                // message.
                if (depth == tnJson::MAX_DEPTH)
                {
                    DocumentHolder prefix;
                    return tnJson::Parse(text, pos, &prefix.m_Doc) == tnJson::RESULT_INCOMPLETE;
                }
                ++depth;
            }
            else if (c == '}' || c == ']')
            {
                // Also keeps the unsigned depth from wrapping below zero.
                if (depth == 0)
                    return false;
                --depth;
            }
            else if (c == '"')
            {
                // Brackets inside quotes do not nest. The character after a backslash is skipped,
                // so an escaped quote does not end the string.
                for (++pos; pos < length && text[pos] != '"'; ++pos)
                {
                    if (text[pos] == '\\')
                        ++pos;
                }
            }
            else
            {
                // Looks one character ahead and stops on the primitive's last one, as the for loop
                // steps on by itself. In "12]" it stops on the 2, and the bracket is still seen.
                while (pos + 1 < length && !IsPrimitiveEnd(text[pos + 1]))
                    ++pos;
            }
        }
        return false;
    }

    static int Json_Decode(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        size_t length = 0;
        // Raises for an argument that is not a string or number, before there is a document to
        // release.
        const char* text = luaL_checklstring(L, 1, &length);

        DocumentHolder holder;
        // The bound keeps the length within a positive int and makes the cast lossless; a longer
        // text is not parsed at all.
        tnJson::Result result = length < 0x7fffffffu ? tnJson::Parse(text, (uint32_t)length, &holder.m_Doc)
                                                     : tnJson::RESULT_UNKNOWN;
        // A parse that succeeds without any node is an error too, since there is no root to
        // convert.
        if (result != tnJson::RESULT_OK || holder.m_Doc.m_NodeCount == 0)
        {
            // Freed before the second parse in NestedTooDeep and before the raise. The messages
            // can still quote text, which belongs to the Lua string and not to the document.
            tnJson::Free(&holder.m_Doc);
            if (result == tnJson::RESULT_SYNTAX_ERROR && NestedTooDeep(text, (uint32_t)length))
                return lua_stack_check.RaiseError("JSON nested deeper than %u levels. Failed to parse json '%s' (%d).",
                                                  tnJson::MAX_DEPTH, text, (int)result);
            return lua_stack_check.RaiseError("Failed to parse json '%s' (%d).", text, (int)result);
        }

        char error[JSON_ERROR_SIZE];
        if (JsonToLua(L, &holder.m_Doc, 0, error, sizeof(error)) < 0)
        {
            tnJson::Free(&holder.m_Doc);
            // Passed as an argument, not as the format, because the message may quote JSON text
            // that contains percent signs.
            return lua_stack_check.RaiseError("%s", error);
        }
        return 1;
    }

    static const luaL_Reg JSON_FUNCTIONS[] =
    {
        { "decode", Json_Decode },
        { 0, 0 },
    };

    void InitJsonModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "json", JSON_FUNCTIONS);
        // luaL_register leaves the module table on the stack.
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Json, "json", MODULE_ORDER_JSON, InitJsonModule, 0, 0);
}
