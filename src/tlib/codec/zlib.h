// Whole-buffer zlib inflation and deflation that hand their output to a
// writer callback chunk by chunk.
#ifndef TN_TLIB_CODEC_ZLIB_H
#define TN_TLIB_CODEC_ZLIB_H

#include <stdint.h>

namespace tnZlib
{
    // zlib's own codes where an initialisation fails.
    enum Result
    {
        RESULT_OK            = 0,
        RESULT_STREAM_END    = 1,
        RESULT_NEED_DICT     = 2,
        RESULT_ERRNO         = -1,
        RESULT_WRITE_REFUSED = -1, // the writer returned false
        RESULT_STREAM_ERROR  = -2,
        RESULT_DATA_ERROR    = -3, // corrupt, truncated or empty input
        RESULT_MEM_ERROR     = -4,
        RESULT_BUF_ERROR     = -5,
        RESULT_VERSION_ERROR = -6,
        RESULT_UNKNOWN       = -1000,
    };

    // Receives count bytes of output (possibly none); false stops the work.
    typedef bool (*Writer)(void* user_data, const void* bytes, uint32_t count);

    // Accepts zlib and gzip streams; data after the end of the stream is ignored.
    Result InflateBuffer(const void* data, uint32_t size, void* user_data, Writer writer);
    // Writes a zlib stream; level is zlib's, -1 to 9.
    Result DeflateBuffer(const void* data, uint32_t size, int level, void* user_data, Writer writer);
}

#endif
