// Pretty printer into a fixed buffer.
#include "tlib/codec/pprint.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnPPrint
{
    // The buffer is borrowed, not copied, so it must outlive every later Printf on this printer.
    void Init(Printer* printer, char* buf, uint32_t buf_size)
    {
        // At least one byte is needed for the terminator; Printf also computes size - 1.
        TN_ASSERT(buf_size > 0);
        buf[0] = 0;
        printer->m_Buffer = buf;
        printer->m_BufferSize = buf_size;
        printer->m_Cursor = 0;
        printer->m_Indent = 0;
        printer->m_StartLine = true;
    }

    void Indent(Printer* printer, int32_t delta)
    {
        // Summed in 64 bits so that a large delta cannot overflow before the clamps.
        int64_t indent = (int64_t)printer->m_Indent + delta;
        if (indent < 0)
            indent = 0;
        if (indent > INT32_MAX)
            indent = INT32_MAX;
        printer->m_Indent = (int32_t)indent;
    }

    uint32_t Printf(Printer* printer, const char* format, ...)
    {
        char* buf = printer->m_Buffer;
        uint32_t size = printer->m_BufferSize;

        if (printer->m_StartLine)
        {
            // The cursor stays at most size - 1, so this cannot wrap. With size 8 and cursor 5,
            // room is 2 and an indent of 4 writes 2 blanks.
            uint32_t room = size - printer->m_Cursor - 1;
            uint32_t blanks = (uint32_t)printer->m_Indent < room ? (uint32_t)printer->m_Indent : room;
            memset(buf + printer->m_Cursor, ' ', blanks);
            printer->m_Cursor += blanks;
            printer->m_StartLine = false;
        }

        // Terminated first so a failed format leaves the text as it was.
        buf[printer->m_Cursor] = 0;
        va_list args;
        va_start(args, format);
        vsnprintf(buf + printer->m_Cursor, size - printer->m_Cursor, format, args);
        va_end(args);
        buf[size - 1] = 0;
        // Measured rather than taken from vsnprintf, which returns the untruncated length.
        printer->m_Cursor = (uint32_t)strlen(buf);

        // Line feeds arriving through arguments do not count.
        if (strchr(format, '\n'))
            printer->m_StartLine = true;

        TN_ASSERT(printer->m_Cursor <= printer->m_BufferSize);
        return size;
    }
}
