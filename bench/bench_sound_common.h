// Fixture files of the sound benchmarks, written at build time.
#ifndef TN_BENCH_SOUND_COMMON_H
#define TN_BENCH_SOUND_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include "tlib/sys.h"

inline std::string ReadSoundFixture(const char* name)
{
    std::string path = std::string(TN_SOUND_FIXTURE_DIR) + "/" + name;
    uint32_t size = 0;
    std::string bytes;
    if (tnSys::GetFileSize(path.c_str(), &size) == tnSys::RESULT_OK)
    {
        bytes.resize(size);
        tnSys::ReadFile(path.c_str(), &bytes[0], size, &size);
    }
    // A file whose size cannot be read and an empty file both leave bytes empty. The process then
    // ends with status 1, so callers get at least one byte and need no check.
    if (bytes.empty())
    {
        fprintf(stderr, "missing fixture %s\n", path.c_str());
        exit(1);
    }
    return bytes;
}

#endif
