// Path normalisation, joining and parent folders.
#include "tlib/core/path.h"

#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"

namespace tnPath
{
    // Copies in one pass, skipping a slash that follows another: "a\//b/" becomes "a/b/", then
    // loses its tail and returns 3 for "a/b".
    uint32_t Normalize(const char* path, char* out, uint32_t out_size)
    {
        TN_ASSERT(out_size > 0);
        uint32_t i = 0;
        bool last_was_slash = false;
        for (const char* p = path; *p && i < out_size; ++p)
        {
            char c = *p;
            bool slash = c == '/' || c == '\\';
            if (slash)
            {
                if (last_was_slash)
                    continue;
                c = '/';
            }
            last_was_slash = slash;
            out[i++] = c;
        }

        // The test for more than one character keeps the root "/" intact.
        if (i > 1 && out[i - 1] == '/')
            --i;

        // The loop may fill out completely; the last character then gives way to the terminator.
        if (i >= out_size)
            i = out_size - 1;
        out[i] = 0;
        return i;
    }

    // Joins in a local buffer, so out may be the same memory as dir or name. Doubled slashes at
    // the joint are left for Normalize to merge.
    void Concat(const char* dir, const char* name, char* out, uint32_t out_size)
    {
        TN_ASSERT(out_size > 0);
        char buffer[MAX_PATH_LENGTH];
        buffer[0] = 0;
        // An empty dir adds no slash; otherwise the relative name "a" would become "/a".
        if (dir[0] != 0)
        {
            tnStrCopy(buffer, dir, sizeof(buffer));
            tnStrAppend(buffer, "/", sizeof(buffer));
        }
        tnStrAppend(buffer, name, sizeof(buffer));
        Normalize(buffer, out, out_size);
    }

    // "a/b" gives "a", a bare "a" gives an empty string, and "." and "/" stay as they are.
    void Dirname(const char* path, char* out, uint32_t out_size)
    {
        TN_ASSERT(out_size > 0);
        char buffer[MAX_PATH_LENGTH];
        Normalize(path, buffer, sizeof(buffer));

        if (strcmp(buffer, ".") != 0)
        {
            char* last = strrchr(buffer, '/');
            if (last == 0)
                buffer[0] = 0;
            else if (last != buffer)
                *last = 0;
            else
                buffer[1] = 0; // a name directly under the root: its parent is "/"
        }
        tnStrCopy(out, buffer, out_size);
    }
}
