// Fixture files of the sound benchmarks, written at build time.
#ifndef TN_BENCH_SOUND_COMMON_H
#define TN_BENCH_SOUND_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string>

inline std::string ReadSoundFixture(const char* name)
{
    std::string path = std::string(TN_SOUND_FIXTURE_DIR) + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
    {
        fprintf(stderr, "missing fixture %s\n", path.c_str());
        exit(1);
    }
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

#endif
