// Buffer-to-callback wrappers over zlib.
#include "tlib/codec/zlib.h"

#include <string.h>
#include <zlib.h>
#include <tnsdk/tlib/assert.h>

namespace tnZlib
{
    // Runs a whole memory buffer through zlib and passes the output to a callback in pieces of at
    // most 16384 bytes. Both directions reuse one stack buffer for every round, so the writer must
    // use or copy the bytes before it returns. A chunk left partly empty ends the work.
    static const uint32_t CHUNK_SIZE = 16384;

    // Result repeats zlib's numbers from -6 to 2, so a code in that range is cast directly:
    // Z_MEM_ERROR, -4, becomes RESULT_MEM_ERROR.
    static Result InitResult(int ret)
    {
        if (ret >= Z_VERSION_ERROR && ret <= Z_NEED_DICT)
            return (Result)ret;
        return RESULT_UNKNOWN;
    }

    Result InflateBuffer(const void* data, uint32_t size, void* user_data, Writer writer)
    {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        // 15 window bits plus 32: detect a zlib or a gzip header.
        int ret = inflateInit2(&strm, 15 + 32);
        if (ret != Z_OK)
            return InitResult(ret);

        strm.next_in = (Bytef*)data;
        strm.avail_in = size;

        uint8_t out[CHUNK_SIZE];
        Result result;
        for (;;)
        {
            strm.next_out = out;
            strm.avail_out = CHUNK_SIZE;
            ret = inflate(&strm, Z_NO_FLUSH);
            TN_ASSERT(ret != Z_STREAM_ERROR);
            // Input that stops just as a chunk fills ends here: the next inflate can make no
            // progress and returns a negative code.
            if (ret < 0 || ret == Z_NEED_DICT)
            {
                result = RESULT_DATA_ERROR;
                break;
            }

            if (!writer(user_data, out, CHUNK_SIZE - strm.avail_out))
            {
                result = RESULT_WRITE_REFUSED;
                break;
            }

            // Output of exactly 16384 bytes takes a second round, in which inflate reports the end
            // again and the writer gets 0 bytes.
            if (strm.avail_out != 0)
            {
                // A chunk left unfilled means the input ran out.
                result = ret == Z_STREAM_END ? RESULT_OK : RESULT_DATA_ERROR;
                break;
            }
        }

        inflateEnd(&strm);
        return result;
    }

    Result DeflateBuffer(const void* data, uint32_t size, int level, void* user_data, Writer writer)
    {
        z_stream strm;
        memset(&strm, 0, sizeof(strm));
        int ret = deflateInit(&strm, level);
        if (ret != Z_OK)
            return InitResult(ret);

        strm.next_in = (Bytef*)data;
        strm.avail_in = size;

        uint8_t out[CHUNK_SIZE];
        do
        {
            strm.next_out = out;
            strm.avail_out = CHUNK_SIZE;
            // Z_FINISH is right from the first round because all input is already present;
            // repeated calls only drain the remaining output.
            ret = deflate(&strm, Z_FINISH);
            TN_ASSERT(ret != Z_STREAM_ERROR);
            if (!writer(user_data, out, CHUNK_SIZE - strm.avail_out))
            {
                deflateEnd(&strm);
                return RESULT_WRITE_REFUSED;
            }
        } while (strm.avail_out == 0);

        TN_ASSERT(strm.avail_in == 0);
        TN_ASSERT(ret == Z_STREAM_END);
        deflateEnd(&strm);
        return RESULT_OK;
    }
}
