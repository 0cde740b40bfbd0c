// Pretty printer: indented lines written into a caller's fixed buffer.
#ifndef TN_TLIB_CODEC_PPRINT_H
#define TN_TLIB_CODEC_PPRINT_H

#include <stdint.h>

namespace tnPPrint
{
    struct Printer
    {
        Printer() : m_Buffer(0), m_BufferSize(0), m_Cursor(0), m_Indent(0), m_StartLine(true) {}

        char*    m_Buffer;
        uint32_t m_BufferSize;
        // Length of the text in the buffer; the last byte is always free for the terminator.
        uint32_t m_Cursor;
        // Blanks put before each line; never negative.
        int32_t  m_Indent;
        bool     m_StartLine;
    };

    void Init(Printer* printer, char* buf, uint32_t buf_size);
    // Adds delta to the indent, clamped at 0.
    void Indent(Printer* printer, int32_t delta);
    // Appends formatted text, truncated to the buffer; a line feed in the
    // format text makes the next call start an indented line. Returns the
    // buffer size.
    uint32_t Printf(Printer* printer, const char* format, ...) __attribute__((format(printf, 2, 3)));
}

#endif
