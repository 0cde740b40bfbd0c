// URI parsing and percent-encoding.
#include "tlib/net/uri.h"

#include <limits.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"

namespace tnURI
{
    // Splits a URI text into the fixed fields of a Parts and converts text to and from
    // percent-encoding, all in memory the caller supplies. Parse works from scheme to location to
    // path, and takes the host name and port out of the location last. Encode and Decode do not
    // depend on Parse, and no state is kept between calls. The assertion pins the layout: 8 + 64 +
    // 64 + 4 + 2048 = 2188 bytes without padding, so resizing a field stops the build here.
    static_assert(sizeof(Parts) == 2188, "tnURI::Parts layout");

    // ASCII only: the scheme test must not depend on the C locale.
    static bool IsAlnum(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // Gives -1 for a character that is no hex digit, which is how Decode tells an escape from a
    // plain '%'. 'b' gives 98 - 97 + 10 = 11.
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Copies the n characters at src, cut to fit dst_size with the terminator.
    static void CopyRange(char* dst, uint32_t dst_size, const char* src, size_t n)
    {
        // dst_size must be at least 1, or the subtraction wraps. A 10-character scheme going into
        // 8 bytes keeps 7 characters and the terminator.
        if (n > dst_size - 1)
            n = dst_size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }

    // The comparison is case-sensitive, so "HTTP" has no default port and gives -1.
    static int DefaultPort(const char* scheme)
    {
        if (strcmp(scheme, "http") == 0 || strcmp(scheme, "ws") == 0)
            return 80;
        if (strcmp(scheme, "https") == 0 || strcmp(scheme, "wss") == 0)
            return 443;
        return -1;
    }

    Result Parse(const char* uri, Parts* parts)
    {
        parts->m_Scheme[0] = 0;
        parts->m_Location[0] = 0;
        parts->m_Hostname[0] = 0;
        parts->m_Path[0] = 0;
        parts->m_Port = -1;

        const char* colon = strchr(uri, ':');
        bool has_scheme = colon != 0;
        // One character that is not alphanumeric before the colon makes the whole text a file
        // path: "dir/a:b" fails at the '/'.
        for (const char* c = uri; has_scheme && c < colon; ++c)
            has_scheme = IsAlnum(*c);
        if (!has_scheme)
        {
            tnStrCopy(parts->m_Scheme, "file", sizeof(parts->m_Scheme));
            tnStrCopy(parts->m_Path, uri, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        CopyRange(parts->m_Scheme, sizeof(parts->m_Scheme), uri, (size_t)(colon - uri));
        parts->m_Port = DefaultPort(parts->m_Scheme);

        // The scheme is alphanumeric, so the first "//" can only follow the colon.
        const char* slashes = strstr(colon + 1, "//");
        if (!slashes)
        {
            tnStrCopy(parts->m_Path, colon + 1, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        const char* location = slashes + 2;
        const char* path = strchr(location, '/');
        if (path)
        {
            CopyRange(parts->m_Location, sizeof(parts->m_Location), location, (size_t)(path - location));
            tnStrCopy(parts->m_Path, path, sizeof(parts->m_Path));
        }
        else
        {
            tnStrCopy(parts->m_Location, location, sizeof(parts->m_Location));
        }

        tnStrCopy(parts->m_Hostname, parts->m_Location, sizeof(parts->m_Hostname));
        char* port = strchr(parts->m_Hostname, ':');
        // An explicit port replaces the scheme's default. Reading stops at the first non-digit, so
        // "host:" gives port 0, not the default.
        if (port)
        {
            *port++ = 0;
            // Saturates instead of overflowing on a long run of digits.
            int value = 0;
            for (; *port >= '0' && *port <= '9'; ++port)
            {
                int digit = *port - '0';
                value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
            }
            parts->m_Port = value;
        }
        return RESULT_OK;
    }

    static bool IsUnreserved(char c)
    {
        return IsAlnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    }

    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* out_len)
    {
        TN_ASSERT(src != (const char*) dst);
        TN_ASSERT(dst == 0 || dst_len > 0);

        static const char HEX[] = "0123456789ABCDEF";
        // Room for characters; one byte of dst_len stays for the terminator.
        uint32_t room = dst ? dst_len - 1 : 0;
        uint32_t written = 0;
        for (const char* s = src; *s; ++s)
        {
            unsigned char c = (unsigned char)*s;
            uint32_t need = IsUnreserved((char)c) ? 1 : 3;
            if (dst)
            {
                // written never exceeds room, so the unsigned subtraction cannot wrap. With
                // dst_len 4, "a b" stores 'a', then needs 3 with 2 left, and dst ends as "a".
                if (room - written < need)
                {
                    dst[written] = 0;
                    return RESULT_DESTINATION_TOO_SMALL;
                }
                if (need == 1)
                {
                    dst[written] = (char)c;
                }
                else
                {
                    dst[written] = '%';
                    dst[written + 1] = HEX[c >> 4];
                    dst[written + 2] = HEX[c & 0xF];
                }
            }
            written += need;
        }
        if (dst)
            dst[written] = 0;
        // "a b" becomes "a%20b", so the size reported is 5 + 1 = 6.
        if (out_len)
            *out_len = written + 1;
        return RESULT_OK;
    }

    // Each step reads at least as many bytes as it writes, so dst cannot overtake src when both
    // are the same buffer. left keeps the look-ahead within the text: a final "%4" is copied as it
    // stands.
    void Decode(const char* src, char* dst)
    {
        size_t left = strlen(src);
        while (left > 0)
        {
            char c = *src;
            if (c == '+')
            {
                *dst++ = ' ';
                ++src;
                --left;
            }
            else if (c == '%' && left >= 3 && HexValue(src[1]) >= 0 && HexValue(src[2]) >= 0)
            {
                *dst++ = (char)(HexValue(src[1]) * 16 + HexValue(src[2]));
                src += 3;
                left -= 3;
            }
            else
            {
                *dst++ = c;
                ++src;
                --left;
            }
        }
        *dst = 0;
    }
}
