// JSON scanner (non-recursive, counts children per container), node builder
// and in-place string unescaping.
#include "tlib/codec/json.h"

#include <stdlib.h>
#include <string.h>
#include "tlib/codec/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tnJson
{
    // Scanner failures; a count of tokens otherwise.
    static const int SCAN_OUT_OF_TOKENS = -1;
    static const int SCAN_INVALID       = -2;
    static const int SCAN_INCOMPLETE    = -3;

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
        uint8_t m_Hex[256]; // digit value + 1, 0 for a non-hexadecimal byte

        CharTable()
        {
            for (int c = 0; c < 256; ++c)
            {
                m_Class[c] = (c < 0x20 || c > 0x7E) ? CHAR_INVALID : CHAR_PRIMITIVE;
                m_StringStop[c] = c == '"' || c == '\\';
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

    // Appends a token under parent (-1: none), counted among its children;
    // false when the tokens are used up.
    static bool AddToken(Node* tokens, uint32_t capacity, uint32_t* next, int parent, Type type, uint32_t start,
                         int end, int size)
    {
        if (*next == capacity)
            return false;
        if (parent != -1)
            tokens[parent].m_Size++;
        Node& t = tokens[(*next)++];
        t.m_Type = type;
        t.m_Start = (int)start;
        t.m_End = end;
        t.m_Size = size;
        t.m_Sibling = parent;
        return true;
    }

    // Scans text[0, length), which holds no zero byte, into nodes. While
    // scanning, m_Sibling holds the parent token index, m_End is -1 for an
    // open container and a string's m_Size is 1 when it holds an escape.
    // Tokens come out in depth-first order.
    static int Scan(const char* text, uint32_t length, Node* tokens, uint32_t capacity)
    {
        uint32_t next = 0;
        int parent = -1;
        uint32_t depth = 0;

        for (uint32_t pos = 0; pos < length; ++pos)
        {
            char c = text[pos];
            switch (c)
            {
                case ' ': case '\t': case '\n': case '\r': case ',': case ':':
                    break;

                case '{': case '[':
                {
                    if (depth == MAX_DEPTH)
                        return SCAN_INVALID;
                    if (!AddToken(tokens, capacity, &next, parent, c == '{' ? TYPE_OBJECT : TYPE_ARRAY, pos, -1, 0))
                        return SCAN_OUT_OF_TOKENS;
                    parent = (int)next - 1;
                    ++depth;
                    break;
                }

                case '}': case ']':
                {
                    // The innermost open container is the last token started and not ended.
                    if (parent == -1)
                        return SCAN_INVALID;
                    Node& t = tokens[parent];
                    if (t.m_Type != (c == '}' ? TYPE_OBJECT : TYPE_ARRAY))
                        return SCAN_INVALID;
                    t.m_End = (int)pos + 1;
                    parent = t.m_Sibling;
                    --depth;
                    break;
                }

                case '"':
                {
                    uint32_t start = pos + 1;
                    int escaped = 0;
                    for (pos = start;; ++pos)
                    {
                        pos = SkipString(text, pos, length);
                        if (pos >= length)
                            return SCAN_INCOMPLETE;
                        if (text[pos] == '"')
                            break;
                        escaped = 1;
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
                    if (!AddToken(tokens, capacity, &next, parent, TYPE_STRING, start, (int)pos, escaped))
                        return SCAN_OUT_OF_TOKENS;
                    break;
                }

                default:
                {
                    uint32_t start = pos;
                    pos = SkipPrimitive(text, pos, length);
                    if (pos < length && g_Chars.m_Class[(uint8_t)text[pos]] == CHAR_INVALID)
                        return SCAN_INVALID;
                    if (!AddToken(tokens, capacity, &next, parent, TYPE_PRIMITIVE, start, (int)pos, 0))
                        return SCAN_OUT_OF_TOKENS;
                    // Let the outer loop see the byte that ended the primitive.
                    --pos;
                    break;
                }
            }
        }

        if (parent != -1)
            return SCAN_INCOMPLETE;
        return (int)next;
    }

    // Unescapes a string node in place in the text copy.
    static void Unescape(char* json, Node* node)
    {
        char* p = json + node->m_Start;
        char* end = json + node->m_End;
        char* out = p;
        while (p < end)
        {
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

    // Turns the token at index into a node: links the siblings of its
    // children, unescapes its strings, and returns the index after its last
    // descendant. Recursion depth is bounded by MAX_DEPTH.
    static int Build(Node* nodes, int index, char* json)
    {
        Node* node = &nodes[index];
        node->m_Sibling = -1;
        if (node->m_Type == TYPE_STRING && node->m_Size)
        {
            node->m_Size = 0;
            Unescape(json, node);
        }
        if (node->m_Type == TYPE_STRING || node->m_Type == TYPE_PRIMITIVE)
            return index + 1;

        // Object keys link to the next key and values keep -1; array
        // elements link to the next element.
        int value_bit = node->m_Type == TYPE_OBJECT ? 1 : 0;
        int child = index + 1;
        int prev = -1;
        for (int i = 0; i < node->m_Size; ++i)
        {
            int current = child;
            Node* c = &nodes[child];
            if (c->m_Type == TYPE_PRIMITIVE || (c->m_Type == TYPE_STRING && !c->m_Size))
            {
                c->m_Sibling = -1;
                ++child;
            }
            else
            {
                child = Build(nodes, child, json);
            }
            if ((i & value_bit) == 0)
            {
                if (prev != -1)
                    nodes[prev].m_Sibling = current;
                prev = current;
            }
        }
        return child;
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

        // The scan stops at the first zero byte; the copy keeps all length bytes.
        const char* zero = (const char*)memchr(text, 0, length);
        uint32_t scan_length = zero ? (uint32_t)(zero - text) : length;

        // Doubling keeps the retries linear in total for any input.
        uint64_t capacity = length < 512 ? 64 : length / 8;
        Node* tokens = 0;
        int count;
        for (;;)
        {
            capacity *= 2;
            free(tokens);
            tokens = (Node*)malloc(capacity * sizeof(Node));
            if (!tokens)
                return RESULT_UNKNOWN;
            count = Scan(text, scan_length, tokens, (uint32_t)capacity);
            if (count != SCAN_OUT_OF_TOKENS)
                break;
        }

        if (count < 0)
        {
            free(tokens);
            if (count == SCAN_INCOMPLETE)
                return RESULT_INCOMPLETE;
            if (count == SCAN_INVALID)
                return RESULT_SYNTAX_ERROR;
            return RESULT_UNKNOWN;
        }
        if (count == 0)
        {
            free(tokens);
            return RESULT_OK;
        }

        char* json = (char*)malloc((size_t)length + 1);
        if (!json)
        {
            free(tokens);
            return RESULT_UNKNOWN;
        }
        memcpy(json, text, length);
        json[length] = 0;

        // The tokens become the nodes; the spare capacity is given back.
        int node_count = Build(tokens, 0, json);
        Node* nodes = (Node*)realloc(tokens, (size_t)node_count * sizeof(Node));
        if (!nodes)
            nodes = tokens;

        doc->m_Nodes = nodes;
        doc->m_NodeCount = node_count;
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
