// Path joining and normalisation: runs of '/' or '\' become one '/', and a
// trailing '/' is dropped unless it is the whole path.
#ifndef TN_TLIB_CORE_PATH_H
#define TN_TLIB_CORE_PATH_H

#include <stdint.h>

namespace tnPath
{
    enum { MAX_PATH_LENGTH = 1024 };

    // Returns the length of the normalised path written to out (cut to out_size - 1).
    uint32_t Normalize(const char* path, char* out, uint32_t out_size);
    void     Concat(const char* dir, const char* name, char* out, uint32_t out_size);
    void     Dirname(const char* path, char* out, uint32_t out_size);
}

#endif
