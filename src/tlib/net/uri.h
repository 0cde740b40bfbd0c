// URI splitting into fixed-size fields, and percent-encoding. Nothing here
// allocates: too-long parts are cut, and a text without a scheme is a file path.
#ifndef TN_TLIB_NET_URI_H
#define TN_TLIB_NET_URI_H

#include <stdint.h>

namespace tnURI
{
    enum Result
    {
        RESULT_OK                     = 0,
        RESULT_DESTINATION_TOO_SMALL  = 1,
    };

    // Every text field is always terminated.
    struct Parts
    {
        char m_Scheme[8];      // case kept; "file" when the text has no scheme
        char m_Location[64];   // host with optional ":port"
        char m_Hostname[64];   // m_Location without ":port"
        int  m_Port;           // explicit port, else 80/443 for http/ws and https/wss, else -1
        char m_Path[2048];     // from the leading '/', query and fragment included
    };

    // Always RESULT_OK.
    Result Parse(const char* uri, Parts* parts);

    // Copies A-Z a-z 0-9 - . / _ ~ and writes every other byte as %XX. With a
    // null dst only *out_len is computed. On RESULT_OK *out_len (when not null)
    // is the size written, terminator included. When the text does not fit,
    // dst ends after the last character that fit whole and *out_len is left
    // alone.
    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* out_len);

    // '+' becomes a blank and %XX a byte; dst holds strlen(src) + 1 bytes and
    // may be src itself.
    void Decode(const char* src, char* dst);
}

#endif
