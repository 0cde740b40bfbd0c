// JSON scanner: one pass over a copy of the text makes the nodes, counts and
// links children and unescapes strings in place.
#include "tlib/codec/json.h"

#include <stdlib.h>
#include <string.h>
#include "tlib/codec/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tnJson
{
    // Scanner failures; a count of nodes otherwise.
    static const int SCAN_OUT_OF_MEMORY = -1;
    static const int SCAN_INVALID       = -2;
    static const int SCAN_INCOMPLETE    = -3;

    enum TokenClass
    {
        TOKEN_PRIMITIVE = 0,
        TOKEN_SEPARATOR = 1,
        TOKEN_OPEN      = 2,
        TOKEN_CLOSE     = 3,
        TOKEN_STRING    = 4,
    };

    enum CharClass
    {
        CHAR_PRIMITIVE = 0, // part of a primitive
        CHAR_END       = 1, // ends a primitive: blank, comma, colon, ], }, zero byte
        CHAR_INVALID   = 2, // control or non-ASCII byte inside a primitive
    };

    struct CharTable
    {
        uint8_t m_Class[256];
        uint8_t m_StringStop[256]; // double quote and backslash
        uint8_t m_Separator[256]; // blanks, comma and colon
        uint8_t m_Token[256]; // the TokenClass a byte starts
        uint8_t m_Hex[256]; // digit value + 1, 0 for a non-hexadecimal byte

        CharTable()
        {
            for (int c = 0; c < 256; ++c)
            {
                m_Class[c] = (c < 0x20 || c > 0x7E) ? CHAR_INVALID : CHAR_PRIMITIVE;
                m_StringStop[c] = c == '"' || c == '\\';
                m_Separator[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
                m_Token[c] = m_Separator[c] ? TOKEN_SEPARATOR
                           : (c == '{' || c == '[') ? TOKEN_OPEN
                           : (c == '}' || c == ']') ? TOKEN_CLOSE
                           : c == '"' ? TOKEN_STRING : TOKEN_PRIMITIVE;
                m_Hex[c] = 0;
            }
            const char* ends = " \t\n\r,:]}";
            for (const char* e = ends; *e; ++e)
                m_Class[(uint8_t)*e] = CHAR_END;
            m_Class[0] = CHAR_END;
            for (int c = '0'; c <= '9'; ++c)
                m_Hex[c] = (uint8_t)(c - '0' + 1);
            for (int c = 'a'; c <= 'f'; ++c)
                m_Hex[c] = (uint8_t)(c - 'a' + 11);
            for (int c = 'A'; c <= 'F'; ++c)
                m_Hex[c] = (uint8_t)(c - 'A' + 11);
        }
    };

    static const CharTable g_Chars;

    // Index of the first byte at or after pos that ends a primitive or is
    // invalid in one, or length.
    static inline uint32_t SkipPrimitive(const char* text, uint32_t pos, uint32_t length)
    {
#if defined(__SSE2__)
        // Signed compare: below 0x21 also catches every byte from 0x80.
        const __m128i below = _mm_set1_epi8(0x21);
        const __m128i del = _mm_set1_epi8(0x7f);
        const __m128i comma = _mm_set1_epi8(',');
        const __m128i colon = _mm_set1_epi8(':');
        const __m128i bracket = _mm_set1_epi8(']');
        const __m128i brace = _mm_set1_epi8('}');
        while (pos + 16 <= length)
        {
            __m128i v = _mm_loadu_si128((const __m128i*)(text + pos));
            __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
            stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, colon)));
            stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, brace)));
            int mask = _mm_movemask_epi8(stop);
            if (mask)
                return pos + (uint32_t)__builtin_ctz((unsigned)mask);
            pos += 16;
        }
#endif
        while (pos < length && g_Chars.m_Class[(uint8_t)text[pos]] == CHAR_PRIMITIVE)
            ++pos;
        return pos;
    }

    // Index of the first double quote or backslash at or after pos, or length.
    static inline uint32_t SkipString(const char* text, uint32_t pos, uint32_t length)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (pos + 16 <= length)
        {
            __m128i v = _mm_loadu_si128((const __m128i*)(text + pos));
            int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            if (mask)
                return pos + (uint32_t)__builtin_ctz((unsigned)mask);
            pos += 16;
        }
#endif
        while (pos < length && !g_Chars.m_StringStop[(uint8_t)text[pos]])
            ++pos;
        return pos;
    }

    // Copies length bytes and returns the index of the first zero byte among
    // them, or length: one pass over the text instead of a search and a copy.
    static uint32_t CopyText(char* out, const char* text, uint32_t length)
    {
        uint32_t pos = 0;
        uint32_t zero = length;
#if defined(__SSE2__)
        const __m128i nul = _mm_setzero_si128();
        for (; pos + 16 <= length; pos += 16)
        {
            __m128i v = _mm_loadu_si128((const __m128i*)(text + pos));
            _mm_storeu_si128((__m128i*)(out + pos), v);
            int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, nul));
            if (mask && zero == length)
                zero = pos + (uint32_t)__builtin_ctz((unsigned)mask);
        }
#endif
        for (; pos < length; ++pos)
        {
            out[pos] = text[pos];
            if (text[pos] == 0 && zero == length)
                zero = pos;
        }
        return zero;
    }

    // Unescapes a string node in place in the text copy.
    static void Unescape(char* json, Node* node)
    {
        char* p = json + node->m_Start;
        char* end = json + node->m_End;
        char* out = p;
        while (p < end)
        {
#if defined(__SSE2__)
            // Text between escapes moves 16 bytes at a time; a chunk holding
            // a backslash moves only the bytes before it, so nothing past the
            // unescaped end is written.
            const __m128i backslash = _mm_set1_epi8('\\');
            while (end - p >= 16)
            {
                __m128i v = _mm_loadu_si128((const __m128i*)p);
                int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash));
                if (mask)
                {
                    int before = __builtin_ctz((unsigned)mask);
                    for (int i = 0; i < before; ++i)
                        out[i] = p[i];
                    out += before;
                    p += before;
                    break;
                }
                _mm_storeu_si128((__m128i*)out, v);
                out += 16;
                p += 16;
            }
            if (p >= end)
                break;
#endif
            if (*p != '\\' || p + 1 >= end)
            {
                *out++ = *p++;
                continue;
            }
            char e = p[1];
            switch (e)
            {
                case 'b': *out++ = '\b'; p += 2; break;
                case 'f': *out++ = '\f'; p += 2; break;
                case 'n': *out++ = '\n'; p += 2; break;
                case 'r': *out++ = '\r'; p += 2; break;
                case 't': *out++ = '\t'; p += 2; break;
                case 'u':
                {
                    // The scanner saw four hexadecimal digits before the closing quote.
                    if (end - p < 6)
                    {
                        *out++ = *p++;
                        break;
                    }
                    uint32_t code = 0;
                    for (int i = 2; i < 6; ++i)
                        code = (code << 4) | (uint32_t)(g_Chars.m_Hex[(uint8_t)p[i]] - 1);
                    p += 6;
                    // At most 3 bytes out for 6 in: never overtakes the input.
                    out += tnUtf8::Encode(code, out);
                    break;
                }
                default: // double quote, slash, backslash
                    *out++ = e;
                    p += 2;
                    break;
            }
        }
        node->m_End = (int)(out - json);
    }

    // The nodes made so far, with room to grow, and the containers open at
    // this point of the scan, innermost last.
    struct ScanState
    {
        struct Open
        {
            int  m_Node;
            int  m_Children;
            int  m_LastKey; // the last child that links to the next: an object's keys, an array's elements
            bool m_Object;
        };

        Node*    m_Nodes;
        uint32_t m_Count;
        uint32_t m_Capacity;
        Open     m_Open[MAX_DEPTH];
        Open*    m_Top; // null at the top level
        uint32_t m_Depth;
        Node     m_Unlinked; // takes the links no node takes

        // Doubling keeps the copies linear in total for any input.
        bool Grow()
        {
            uint64_t capacity = (uint64_t)m_Capacity * 2;
            Node* nodes = (Node*)realloc(m_Nodes, capacity * sizeof(Node));
            if (!nodes)
                return false;
            m_Nodes = nodes;
            m_Capacity = (uint32_t)capacity;
            return true;
        }

        // Appends a node, counted among the children of the innermost open
        // container and linked from its previous key or element; false when
        // no memory is left. Children of an object alternate key and value
        // by position, whatever their type.
        inline bool Add(Type type, uint32_t start, int end)
        {
            if (m_Count == m_Capacity && !Grow())
                return false;
            int index = (int)m_Count++;
            Node& n = m_Nodes[index];
            n.m_Type = type;
            n.m_Start = (int)start;
            n.m_End = end;
            n.m_Size = 0;
            n.m_Sibling = -1;
            if (m_Top)
            {
                // Without branches: whether this child links is data, and a
                // branch on it mostly guesses wrong in objects.
                int position = m_Top->m_Children++;
                bool links = !m_Top->m_Object || (position & 1) == 0;
                int last = m_Top->m_LastKey;
                Node* from = links && last != -1 ? &m_Nodes[last] : &m_Unlinked;
                from->m_Sibling = index;
                m_Top->m_LastKey = links ? index : last;
            }
            return true;
        }
    };

    // Scans json[0, length), which holds no zero byte, into nodes in
    // depth-first order, and unescapes the strings of the first top-level
    // value in place. Values after it are checked and counted but not kept:
    // *first_count is the node count of the first value. An open
    // container's m_End is -1 and its m_Size 0 until it closes.
    static int Scan(char* json, uint32_t length, ScanState* state, uint32_t* first_count)
    {
        const char* text = json;
        state->m_Count = 0;
        state->m_Top = 0;
        state->m_Depth = 0;
        *first_count = 0;

        for (uint32_t pos = 0; pos < length; ++pos)
        {
            char c = text[pos];
            // Strings come most often; the rest by class, not by byte.
            switch (c == '"' ? (int)TOKEN_STRING : (int)g_Chars.m_Token[(uint8_t)c])
            {
                case TOKEN_SEPARATOR:
                    continue;

                case TOKEN_OPEN:
                {
                    if (state->m_Depth == MAX_DEPTH)
                        return SCAN_INVALID;
                    bool object = c == '{';
                    if (!state->Add(object ? TYPE_OBJECT : TYPE_ARRAY, pos, -1))
                        return SCAN_OUT_OF_MEMORY;
                    ScanState::Open* top = &state->m_Open[state->m_Depth++];
                    top->m_Node = (int)state->m_Count - 1;
                    top->m_Children = 0;
                    top->m_LastKey = -1;
                    top->m_Object = object;
                    state->m_Top = top;
                    continue;
                }

                case TOKEN_CLOSE:
                {
                    ScanState::Open* top = state->m_Top;
                    if (!top || top->m_Object != (c == '}'))
                        return SCAN_INVALID;
                    Node& n = state->m_Nodes[top->m_Node];
                    n.m_End = (int)pos + 1;
                    n.m_Size = top->m_Children;
                    --state->m_Depth;
                    state->m_Top = state->m_Depth ? top - 1 : 0;
                    break;
                }

                case TOKEN_STRING:
                {
                    uint32_t start = pos + 1;
                    bool escaped = false;
                    for (pos = start;; ++pos)
                    {
                        pos = SkipString(text, pos, length);
                        if (pos >= length)
                            return SCAN_INCOMPLETE;
                        if (text[pos] == '"')
                            break;
                        escaped = true;
                        ++pos;
                        if (pos >= length)
                            return SCAN_INCOMPLETE;
                        switch (text[pos])
                        {
                            case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
                                break;
                            case 'u':
                                for (int i = 0; i < 4 && pos + 1 < length; ++i)
                                {
                                    ++pos;
                                    if (!g_Chars.m_Hex[(uint8_t)text[pos]])
                                        return SCAN_INVALID;
                                }
                                break;
                            default:
                                return SCAN_INVALID;
                        }
                    }
                    if (!state->Add(TYPE_STRING, start, (int)pos))
                        return SCAN_OUT_OF_MEMORY;
                    // Unescaping writes only behind the scan, inside this string.
                    if (escaped && *first_count == 0)
                        Unescape(json, &state->m_Nodes[state->m_Count - 1]);
                    break;
                }

                default:
                {
                    uint32_t start = pos;
                    pos = SkipPrimitive(text, pos, length);
                    if (pos < length && g_Chars.m_Class[(uint8_t)text[pos]] == CHAR_INVALID)
                        return SCAN_INVALID;
                    if (!state->Add(TYPE_PRIMITIVE, start, (int)pos))
                        return SCAN_OUT_OF_MEMORY;
                    // Let the loop see the byte that ended the primitive.
                    --pos;
                    break;
                }
            }
            // A value just ended; at the top level it may be the first one.
            if (!state->m_Top && *first_count == 0)
                *first_count = state->m_Count;
            // One separator mostly follows a value: passed here without a
            // branch rather than in a round of the switch. The copy holds a
            // zero byte at the scan's end, which is no separator.
            pos += g_Chars.m_Separator[(uint8_t)text[pos + 1]];
        }

        if (state->m_Top)
            return SCAN_INCOMPLETE;
        return (int)state->m_Count;
    }

    Result Parse(const char* text, uint32_t length, Document* doc)
    {
        if (!doc)
            return RESULT_UNKNOWN;
        doc->m_Nodes = 0;
        doc->m_NodeCount = 0;
        doc->m_Json = 0;
        if (!text)
            return RESULT_OK;
        // Offsets are ints, and a token never takes less than one byte.
        if (length >= 0x7fffffffu)
            return RESULT_UNKNOWN;

        // The scan works on the copy, which keeps all length bytes, and
        // stops at the first zero byte.
        char* json = (char*)malloc((size_t)length + 1);
        if (!json)
            return RESULT_UNKNOWN;
        uint32_t scan_length = CopyText(json, text, length);
        json[length] = 0;

        ScanState state;
        // A first guess at one node per four bytes; the nodes grow as needed.
        state.m_Capacity = length / 4 + 16;
        state.m_Nodes = (Node*)malloc((size_t)state.m_Capacity * sizeof(Node));
        if (!state.m_Nodes)
        {
            free(json);
            return RESULT_UNKNOWN;
        }
        uint32_t first_count = 0;
        int count = Scan(json, scan_length, &state, &first_count);
        if (count <= 0)
        {
            free(state.m_Nodes);
            free(json);
            if (count == SCAN_INCOMPLETE)
                return RESULT_INCOMPLETE;
            if (count == SCAN_INVALID)
                return RESULT_SYNTAX_ERROR;
            return count == 0 ? RESULT_OK : RESULT_UNKNOWN;
        }

        // The spare capacity, and the nodes of any later values, are given back.
        Node* nodes = (Node*)realloc(state.m_Nodes, (size_t)first_count * sizeof(Node));
        if (!nodes)
            nodes = state.m_Nodes;

        doc->m_Nodes = nodes;
        doc->m_NodeCount = (int)first_count;
        doc->m_Json = json;
        return RESULT_OK;
    }

    void Free(Document* doc)
    {
        if (!doc)
            return;
        free(doc->m_Nodes);
        free(doc->m_Json);
        doc->m_Nodes = 0;
        doc->m_NodeCount = 0;
        doc->m_Json = 0;
    }
}
