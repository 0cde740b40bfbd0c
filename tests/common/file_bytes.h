// The whole content of a file, for fixtures built at configure or build time.
#ifndef TN_TESTS_COMMON_FILE_BYTES_H
#define TN_TESTS_COMMON_FILE_BYTES_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace tnTest
{
    // Empty when the file cannot be read.
    inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
    {
        std::vector<uint8_t> bytes;
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
            return bytes;
        uint8_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(f);
        return bytes;
    }
}

#endif
