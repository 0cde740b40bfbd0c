// Project settings: "[section]" headers and "key = value" lines, loaded from a
// URI and merged with "--config=section.key=value" arguments, then read-only.
#ifndef TN_TLIB_CONFIGFILE_H
#define TN_TLIB_CONFIGFILE_H

#include <stdint.h>

namespace tnConfigFile
{
    enum Result
    {
        RESULT_OK             = 0,
        RESULT_CANNOT_OPEN    = -1, // file missing or HTTP fetch failed
        RESULT_TOKEN_TOO_LONG = -2,
        RESULT_BAD_SYNTAX     = -3,
        RESULT_UNEXPECTED_END = -4, // also a file that reads short
        RESULT_BAD_LOCATION   = -5,
    };

    struct Config;

    // url: a path, or a "file:", "data:", "host:", "http:" or "https:" location.
    // *config is null on failure.
    Result Load(const char* url, int argc, const char** argv, Config** config);
    // Messages name the location "<buffer>".
    Result LoadFromBuffer(const char* buffer, uint32_t size, int argc, const char** argv, Config** config);
    // Null is allowed.
    void   Delete(Config* config);

    // Lookups by "section.key"; the first definition wins. Returned texts live
    // as long as the settings. A value that does not convert whole warns and
    // gives the default.
    const char* GetString(const Config* config, const char* name, const char* default_value);
    int32_t     GetInt(const Config* config, const char* name, int32_t default_value);
    float       GetFloat(const Config* config, const char* name, float default_value);
}

#endif
