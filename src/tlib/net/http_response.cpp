// The HTTP/1.1 response reader: status line and headers, then sized, chunked
// and to-close bodies, from a pooled connection or from memory.
#include "tlib/net/http_client_private.h"

#include <limits.h>
#include <string.h>

#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"

namespace tnHttpClient
{
    // Reads at most size bytes to buffer, which holds size + 1 so that the
    // data is always followed by a 0 byte.
    static tnSocket::Result ReceiveSome(Response* response, char* buffer, int size, int* received)
    {
        *received = 0;
        // Memory receives never fail: once the source is used up n is 0, which the callers take
        // for the end of the connection.
        if (MemorySource* memory = response->m_Memory)
        {
            uint32_t n = memory->m_Size - memory->m_Position;
            if (memory->m_ReceiveSizeCount > 0)
            {
                // m_NextReceive stops at the count, so the last size repeats: sizes {1, 5} over 20
                // bytes give receives of 1, 5, 5, 5 and 4 bytes while the buffer has room.
                uint32_t i = memory->m_NextReceive < memory->m_ReceiveSizeCount ? memory->m_NextReceive++ : memory->m_ReceiveSizeCount - 1;
                uint32_t limit = memory->m_ReceiveSizes[i];
                // A size of 0 means no limit rather than an empty receive, which would read as the
                // end of the stream.
                if (limit != 0 && limit < n)
                    n = limit;
            }
            if (n > (uint32_t)size)
                n = (uint32_t)size;
            memcpy(buffer, memory->m_Data + memory->m_Position, n);
            memory->m_Position += n;
            buffer[n] = 0;
            *received = (int)n;
            return tnSocket::RESULT_OK;
        }
        if (response->m_TlsSocket)
            return tnSSLSocket::Receive(response->m_TlsSocket, buffer, size + 1, received);
        tnSocket::Result r = tnSocket::Receive(response->m_Socket, buffer, size, received);
        buffer[*received] = 0;
        return r;
    }

    enum ReceiveOutcome
    {
        // At least one new byte was appended to m_Buffer and counted in m_TotalReceived.
        RECEIVED_DATA,
        RECEIVED_END,   // the peer ended the stream
        RECEIVED_ERROR, // RESULT_SOCKET_ERROR; the cause is in m_LastSocketResult
    };

    // One receive after the valid bytes, retried while the socket only timed
    // out and the request is not stopped.
    static ReceiveOutcome ReceiveMore(Response* response)
    {
        HttpClient* client = response->m_Client;
        for (;;)
        {
            // Checked before each receive, so a peer that sends a byte at a time cannot hold the
            // request past its time-out.
            if (Stopped(client))
            {
                client->m_LastSocketResult = tnSocket::RESULT_WOULDBLOCK;
                return RECEIVED_ERROR;
            }
            int received = 0;
            tnSocket::Result r = ReceiveSome(response, client->m_Buffer + response->m_TotalReceived, BUFFER_SIZE - response->m_TotalReceived, &received);
            if (IsRetryable(r))
                continue;
            // A reset counts as the end of the stream here, whereas ReadHead reports it as
            // RESULT_SOCKET_ERROR.
            if (r == tnSocket::RESULT_CONNRESET || (r == tnSocket::RESULT_OK && received == 0))
                return RECEIVED_END;
            if (r != tnSocket::RESULT_OK)
            {
                client->m_LastSocketResult = r;
                return RECEIVED_ERROR;
            }
            response->m_TotalReceived += received;
            response->m_AnyReceived = 1;
            return RECEIVED_DATA;
        }
    }

    // Moves the unconsumed bytes to the start of the buffer.
    static void Compact(Response* response)
    {
        HttpClient* client = response->m_Client;
        int offset = response->m_ContentOffset;
        // At 0 there is nothing to gain, and -1 means the head is still being read from the start
        // of the buffer.
        if (offset <= 0)
            return;
        int rest = response->m_TotalReceived - offset;
        // The two ranges may overlap, hence memmove. Pointers into m_Buffer taken before this call
        // are stale afterwards.
        if (rest > 0)
            memmove(client->m_Buffer, client->m_Buffer + offset, (size_t)rest);
        response->m_TotalReceived = rest;
        response->m_ContentOffset = 0;
        client->m_Buffer[rest] = 0;
    }

    // First "\r\n" in [begin, end), or null. A '\r' in the last byte is no match yet, so callers
    // that receive more must search that byte again.
    static const char* FindCrLf(const char* begin, const char* end)
    {
        for (const char* p = begin; p + 1 < end; ++p)
        {
            // The last byte is left out of the search so that p[1] below stays inside the range.
            p = (const char*)memchr(p, '\r', (size_t)(end - p - 1));
            if (!p)
                return 0;
            if (p[1] == '\n')
                return p;
        }
        return 0;
    }

    // Returns the start of the first "\r\n\r\n", or null; the head ends 4 bytes after it.
    static const char* FindHeadEnd(const char* begin, const char* end)
    {
        for (const char* p = begin; p + 3 < end; ++p)
        {
            // Ending this search 2 bytes early keeps p[2] and p[3] inside the range.
            p = FindCrLf(p, end - 2);
            if (!p)
                return 0;
            if (p[2] == '\r' && p[3] == '\n')
                return p;
        }
        return 0;
    }

    // Unsigned decimal digits; false for anything else or past limit.
    static bool ParseDecimal(const char* begin, const char* end, int64_t limit, int64_t* out)
    {
        // An empty text is refused, so a Content-Length without a value is an error and not 0.
        if (begin == end)
            return false;
        int64_t value = 0;
        for (const char* p = begin; p < end; ++p)
        {
            if (*p < '0' || *p > '9')
                return false;
            value = value * 10 + (*p - '0');
            // Checked after each digit, so value cannot overflow however long the text is. With
            // INT_MAX as limit, "2147483647" passes and "2147483648" fails.
            if (value > limit)
                return false;
        }
        *out = value;
        return true;
    }

    // The leading number of text as strtol would read it, clamped to [0, limit].
    static int ClampedNumber(const char* text, int limit)
    {
        while (*text == ' ' || *text == '\t')
            ++text;
        bool negative = *text == '-';
        if (*text == '-' || *text == '+')
            ++text;
        int64_t value = 0;
        while (*text >= '0' && *text <= '9')
        {
            value = value * 10 + (*text - '0');
            // Sticking at limit + 1 stops long digit runs from overflowing and still records that
            // the limit was passed. With limit 2592000, "99999999" gives 2592000, "3600, public"
            // gives 3600 and "-5" gives 0.
            if (value > limit)
                value = (int64_t)limit + 1;
            ++text;
        }
        if (negative)
            return 0;
        return value > limit ? limit : (int)value;
    }

    // "HTTP/<digits>.<digits> <digits>": false when any of the three is missing.
    static bool ParseStatusLine(const char* line, const char* end, int* major, int* minor, int* status)
    {
        const char* p = line;
        if (end - p < 5 || memcmp(p, "HTTP/", 5) != 0)
            return false;
        p += 5;
        int* numbers[3] = { major, minor, status };
        // The three numbers share one digit loop; a '.' must stand before the second, and blanks
        // are skipped before the third. "HTTP/1.1 200 OK" gives 1, 1 and 200.
        for (int i = 0; i < 3; ++i)
        {
            if (i == 1)
            {
                if (p == end || *p != '.')
                    return false;
                ++p;
            }
            if (i == 2)
            {
                while (p < end && *p == ' ')
                    ++p;
            }
            const char* digits = p;
            int64_t value = 0;
            while (p < end && *p >= '0' && *p <= '9')
            {
                // Digits beyond the seventh significant one are consumed but not added, so the
                // value fits an int and the next field still starts at the right place.
                if (value < 1000000)
                    value = value * 10 + (*p - '0');
                ++p;
            }
            if (p == digits)
                return false;
            *numbers[i] = (int)value;
        }
        return true;
    }

    // value_end: the end of the line, so that a 0 byte inside the value
    // cannot hide the rest of a Content-Length.
    static bool HandleHeader(Response* response, const char* key, const char* value, const char* value_end)
    {
        if (tnStrCompareNoCase(key, "Content-Length") == 0)
        {
            // Trailing blanks go first because ParseDecimal takes digits only: "12 " gives 12,
            // while "+12" or "12, 12" fails the whole head.
            const char* end = value_end;
            while (end > value && (end[-1] == ' ' || end[-1] == '\t'))
                --end;
            int64_t length = 0;
            if (!ParseDecimal(value, end, INT_MAX, &length))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Invalid Content-Length: '%s'", value);
                return false;
            }
            response->m_ContentLength = (int)length;
        }
        else if (tnStrCompareNoCase(key, "Transfer-Encoding") == 0)
        {
            if (tnStrCompareNoCase(value, "chunked") == 0)
                response->m_Chunked = 1;
        }
        else if (tnStrCompareNoCase(key, "Connection") == 0)
        {
            if (tnStrCompareNoCase(value, "close") == 0)
                response->m_CloseConnection = 1;
        }
        else if (tnStrCompareNoCase(key, "ETag") == 0)
        {
            tnStrCopy(response->m_ETag, value, sizeof(response->m_ETag));
        }
        else if (tnStrCompareNoCase(key, "Cache-Control") == 0)
        {
            // The directive is found wherever it stands in the value: "public, max-age=60" gives
            // 60.
            const char* max_age = strstr(value, "max-age=");
            if (max_age)
                response->m_MaxAge = ClampedNumber(max_age + 8, MAX_AGE_LIMIT);
        }

        HttpClient* client = response->m_Client;
        // ParseHead has already stored m_Status, so the callback sees the real status. key and
        // value point into m_Buffer.
        if (client->m_HeaderCallback)
            client->m_HeaderCallback(response, client->m_UserData, response->m_Status, key, value);
        return true;
    }

    enum ParseOutcome
    {
        // The head is incomplete. Only m_HeadScanned may have changed, so ParseHead can start over
        // after the next receive.
        PARSE_MORE,
        PARSE_DONE,
        PARSE_ERROR,
    };

    // ended: the last receive found the end of the stream.
    static ParseOutcome ParseHead(Response* response, bool ended)
    {
        HttpClient* client = response->m_Client;
        char* buffer = client->m_Buffer;
        char* end = buffer + response->m_TotalReceived;

        const char* first_end = FindCrLf(buffer, end);
        if (!first_end)
            return PARSE_MORE;

        int major = 0, minor = 0, status = 0;
        // Checked as soon as the first line is complete, so a peer that does not speak HTTP is
        // refused without waiting for the blank line.
        if (!ParseStatusLine(buffer, first_end, &major, &minor, &status))
            return PARSE_ERROR;

        // Up to 3 bytes of the "\r\n\r\n" may have come with the previous receive, so the search
        // steps back by 3: after 100 searched bytes it resumes at 97.
        int scan_from = response->m_HeadScanned > 3 ? response->m_HeadScanned - 3 : 0;
        const char* blank = FindHeadEnd(buffer + scan_from, end);
        // Without a blank line the head is complete only if the stream ended after a 204;
        // everything received is then the head.
        char* head_end;
        if (blank)
            head_end = (char*)blank + 4;
        else if (ended && status == 204)
            head_end = end;
        else
        {
            response->m_HeadScanned = response->m_TotalReceived;
            return PARSE_MORE;
        }

        // The line needs two blanks, even when no reason text follows: "HTTP/1.1 200 " passes,
        // "HTTP/1.1 200" does not.
        const char* first_blank = (const char*)memchr(buffer, ' ', (size_t)(first_end - buffer));
        if (!first_blank || !memchr(first_blank + 1, ' ', (size_t)(first_end - first_blank - 1)))
            return PARSE_ERROR;

        response->m_Major = major;
        response->m_Minor = minor;
        response->m_Status = status;
        // Version 1.1 packs to 65537, so 1.0 (65536) and older versions close the connection. The
        // product needs 64 bits because major can have seven digits.
        if ((int64_t)major * 65536 + minor < 65537)
            response->m_CloseConnection = 1;

        // Lines are terminated in place; the body starts after head_end.
        char* p = (char*)first_end + 2;
        while (p < head_end)
        {
            char* line_end = p;
            // Either character ends a line. The '\n' of a "\r\n" and the closing blank line then
            // come round as empty lines, which the next check skips.
            while (line_end < head_end && *line_end != '\r' && *line_end != '\n')
                ++line_end;
            if (line_end == p)
            {
                ++p;
                continue;
            }
            char* colon = (char*)memchr(p, ':', (size_t)(line_end - p));
            // Headers before the bad line have already been handled and passed to the header
            // callback.
            if (!colon)
                return PARSE_ERROR;
            char* next = line_end < head_end ? line_end + 1 : line_end;
            // A line reaches end only in a 204 head cut off by the end of the stream; the receive
            // already left a 0 byte there.
            if (line_end < end)
                *line_end = 0;
            *colon = 0;
            char* value = colon + 1;
            while (*value == ' ' || *value == '\t')
                ++value;
            if (!HandleHeader(response, p, value, line_end))
                return PARSE_ERROR;
            p = next;
        }

        // Body bytes that came with the head stay in the buffer from here on, and ReadBody passes
        // them on before it receives more.
        response->m_ContentOffset = (int)(head_end - buffer);
        return PARSE_DONE;
    }

    Result ReadHead(Response* response)
    {
        HttpClient* client = response->m_Client;
        for (;;)
        {
            // The whole head must fit in the buffer. Receiving with no room left would bring 0
            // bytes and look like the end of the stream.
            if (response->m_TotalReceived >= BUFFER_SIZE)
            {
                response->m_CloseConnection = 1;
                return RESULT_HTTP_HEADERS_ERROR;
            }
            int received = 0;
            tnSocket::Result r = ReceiveSome(response, client->m_Buffer + response->m_TotalReceived, BUFFER_SIZE - response->m_TotalReceived, &received);
            if (IsRetryable(r))
            {
                // A receive that only timed out serves as a chance to look at the cancel flag and
                // the request time-out.
                if (Stopped(client))
                {
                    client->m_LastSocketResult = tnSocket::RESULT_WOULDBLOCK;
                    response->m_CloseConnection = 1;
                    return RESULT_SOCKET_ERROR;
                }
                continue;
            }
            if (r != tnSocket::RESULT_OK)
            {
                client->m_LastSocketResult = r;
                response->m_CloseConnection = 1;
                return RESULT_SOCKET_ERROR;
            }
            response->m_TotalReceived += received;
            if (received > 0)
                response->m_AnyReceived = 1;
            else
                response->m_CloseConnection = 1; // the peer is gone, whatever the head says

            // Runs even when nothing arrived, because the end of the stream can complete a 204
            // head.
            ParseOutcome outcome = ParseHead(response, received == 0);
            if (outcome == PARSE_DONE)
                return RESULT_OK;
            if (outcome == PARSE_ERROR)
            {
                response->m_CloseConnection = 1;
                return RESULT_HTTP_HEADERS_ERROR;
            }
            if (received == 0)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Unexpected eof for socket connection.");
                return RESULT_UNEXPECTED_EOF;
            }
            // Looked at after receives with data too, so a slowly trickling head cannot outlast
            // the time-out. A head completed by the last receive still counts.
            if (Stopped(client))
            {
                client->m_LastSocketResult = tnSocket::RESULT_WOULDBLOCK;
                response->m_CloseConnection = 1;
                return RESULT_SOCKET_ERROR;
            }
        }
    }

    // Passes size bytes at the read position on, followed by a 0 byte.
    static void Deliver(Response* response, uint32_t size)
    {
        HttpClient* client = response->m_Client;
        char* data = client->m_Buffer + response->m_ContentOffset;
        // The byte after the piece may be the line end of a chunk or other unread data, so it is
        // put back after the callback. A piece ending at BUFFER_SIZE uses the extra byte of
        // m_Buffer.
        char saved = data[size];
        data[size] = 0;
        client->m_ContentCallback(response, client->m_UserData, response->m_Status, data, size);
        data[size] = saved;
        if (response->m_CacheWriter && size > 0)
            tnHttpCache::Add(client->m_Cache, response->m_CacheWriter, data, size);
        response->m_ContentOffset += (int)size;
    }

    // length -1: everything up to the end of the connection.
    static Result Transfer(Response* response, int64_t length)
    {
        int64_t due = length;
        for (;;)
        {
            int64_t available = response->m_TotalReceived - response->m_ContentOffset;
            // With length 10 and 4 bytes in the buffer, 4 go out and 6 stay due; if the next
            // receive brings 8, 6 go out and 2 remain unconsumed.
            int64_t take = length < 0 || available < due ? available : due;
            // Called even when take is 0, so a length of 0 gives the callback one piece of size 0.
            Deliver(response, (uint32_t)take);
            if (length >= 0)
            {
                due -= take;
                if (due == 0)
                    return RESULT_OK;
            }

            // Everything valid has been delivered at this point, so the whole buffer is free for
            // the next receive.
            response->m_TotalReceived = 0;
            response->m_ContentOffset = 0;
            switch (ReceiveMore(response))
            {
                case RECEIVED_DATA:
                    break;
                case RECEIVED_END:
                    response->m_CloseConnection = 1;
                    // Without a length, the end of the stream is the regular end of the body.
                    return length < 0 ? RESULT_OK : RESULT_PARTIAL_CONTENT;
                case RECEIVED_ERROR:
                    return RESULT_SOCKET_ERROR;
            }
        }
    }

    // Hexadecimal digits up to INT_MAX, optionally followed by blanks and a
    // ";" extension.
    static bool ParseChunkSize(const char* begin, const char* end, int* size)
    {
        const char* p = begin;
        int64_t value = 0;
        while (p < end)
        {
            int digit;
            if (*p >= '0' && *p <= '9')
                digit = *p - '0';
            else if (*p >= 'a' && *p <= 'f')
                digit = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F')
                digit = *p - 'A' + 10;
            else
                break;
            value = value * 16 + digit;
            // The 64-bit value is checked after each digit and cannot overflow: "1a" gives 26,
            // "7fffffff" is the largest size, "80000000" fails.
            if (value > INT_MAX)
                return false;
            ++p;
        }
        if (p == begin)
            return false;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        // The text of an extension is ignored: "5 ;a" gives 5, but "5 a" fails.
        if (p < end && *p != ';')
            return false;
        *size = (int)value;
        return true;
    }

    // ReceiveMore where the body is not complete yet: a stream that ends
    // there is partial content.
    static Result ReceiveMoreOfBody(Response* response)
    {
        switch (ReceiveMore(response))
        {
            case RECEIVED_DATA:
                break;
            case RECEIVED_END:
                response->m_CloseConnection = 1;
                return RESULT_PARTIAL_CONTENT;
            case RECEIVED_ERROR:
                return RESULT_SOCKET_ERROR;
        }
        return RESULT_OK;
    }

    // Makes sure count unconsumed bytes are in the buffer.
    static Result Need(Response* response, int count)
    {
        while (response->m_TotalReceived - response->m_ContentOffset < count)
        {
            // Makes room for the receive by moving the unread bytes, so callers take their
            // pointers after Need returns.
            Compact(response);
            Result r = ReceiveMoreOfBody(response);
            if (r != RESULT_OK)
                return r;
        }
        return RESULT_OK;
    }

    // Each round reads a size line, hands the data to Transfer and consumes the line end behind
    // it. "5\r\nhello\r\n0\r\n\r\n" delivers "hello", then a piece of size 0.
    static Result ReadChunked(Response* response)
    {
        HttpClient* client = response->m_Client;
        Compact(response);
        for (;;)
        {
            int scanned = 0; // bytes after the read position known to hold no CRLF
            const char* line_end;
            for (;;)
            {
                const char* start = client->m_Buffer + response->m_ContentOffset;
                const char* end = client->m_Buffer + response->m_TotalReceived;
                // Resumes one byte early, as the last searched byte may be a '\r' whose '\n' has
                // just arrived. scanned counts from the read position, so it survives Compact.
                line_end = FindCrLf(start + (scanned > 0 ? scanned - 1 : 0), end);
                if (line_end)
                    break;
                scanned = (int)(end - start);
                Compact(response);
                // A size line, extension included, must fit in the buffer.
                if (response->m_TotalReceived >= BUFFER_SIZE)
                    return RESULT_HTTP_HEADERS_ERROR;
                // A stream that ends inside the size line fails at once.
                Result r = ReceiveMoreOfBody(response);
                if (r != RESULT_OK)
                    return r;
            }

            int size = 0;
            const char* line = client->m_Buffer + response->m_ContentOffset;
            if (!ParseChunkSize(line, line_end, &size))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Invalid chunk size line in HTTP response");
                return RESULT_HTTP_HEADERS_ERROR;
            }
            // The size line is consumed first because Transfer delivers from m_ContentOffset.
            response->m_ContentOffset = (int)(line_end + 2 - client->m_Buffer);

            Result r = Transfer(response, size);
            if (r != RESULT_OK)
                return r;

            // The chunk's data may have ended exactly with the received bytes, so its line end can
            // need another receive.
            r = Need(response, 2);
            if (r != RESULT_OK)
                return r;
            const char* crlf = client->m_Buffer + response->m_ContentOffset;
            if (crlf[0] != '\r' || crlf[1] != '\n')
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Missing line end after HTTP response chunk");
                return RESULT_HTTP_HEADERS_ERROR;
            }
            response->m_ContentOffset += 2;
            // Tested only after the line end is consumed, which leaves m_ContentOffset behind the
            // final CRLF.
            if (size == 0)
                return RESULT_OK;
        }
    }

    Result ReadBody(Response* response)
    {
        HttpClient* client = response->m_Client;
        client->m_ContentCallback(response, client->m_UserData, response->m_Status, 0, 0);
        // The answer to HEAD may announce a length or chunks that are never sent; waiting for them
        // would block.
        if (strcmp(response->m_Method, "HEAD") == 0)
            return Transfer(response, 0);
        // Chunked framing wins over a Content-Length in the same head.
        if (response->m_Chunked)
            return ReadChunked(response);
        // A length of -1, no Content-Length given, makes Transfer read to the end of the
        // connection.
        return Transfer(response, response->m_ContentLength);
    }
}
