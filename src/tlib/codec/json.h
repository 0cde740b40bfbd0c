// JSON text to a flat array of typed nodes pointing into an unescaped copy of
// the text. Primitives (numbers, true, false, null, or any other bare word)
// are left for the user to interpret. Blanks, commas and colons only separate
// values, so "[1 2]" and "[1, 2]" parse alike and a missing colon is accepted.
#ifndef TN_TLIB_CODEC_JSON_H
#define TN_TLIB_CODEC_JSON_H

#include <stdint.h>

namespace tnJson
{
    enum Type
    {
        TYPE_PRIMITIVE = 0,
        TYPE_OBJECT    = 1,
        TYPE_ARRAY     = 2,
        TYPE_STRING    = 3,
    };

    enum Result
    {
        RESULT_OK           = 0,
        RESULT_SYNTAX_ERROR = -1,
        RESULT_INCOMPLETE   = -2,
        RESULT_UNKNOWN      = -1000,
    };

    // Containers nested deeper than this are refused with RESULT_SYNTAX_ERROR:
    // building the nodes, and converting them to script values, recurses once
    // per level.
    static const uint32_t MAX_DEPTH = 128;

    // Offsets are byte offsets into Document::m_Json.
    struct Node
    {
        Type m_Type;
        int  m_Start;   // strings: just after the opening quote
        int  m_End;     // one past the last byte; strings: end of the unescaped text
        int  m_Size;    // direct children; an object counts keys and values apart
        int  m_Sibling; // next array element or next object key, -1 for none
    };

    // Nodes of the first top-level value in depth-first order: node 0 is that
    // value, each child followed by its own descendants. m_Json is the
    // unescaped copy of the text, zero-terminated after the whole text (not
    // after each string).
    struct Document
    {
        Node* m_Nodes;
        int   m_NodeCount;
        char* m_Json;
    };

    // Scans up to length bytes or the first zero byte. A null text, an empty
    // text or blanks only give RESULT_OK and no nodes. Anything after the first
    // top-level value is ignored. On failure the document is left empty.
    Result Parse(const char* text, uint32_t length, Document* doc);
    // Releases the nodes and the text copy and clears the record.
    void   Free(Document* doc);
}

#endif
