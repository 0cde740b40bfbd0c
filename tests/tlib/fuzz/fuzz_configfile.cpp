// libFuzzer target over the project settings parser: the input is a settings
// file, optionally followed by a 0 byte and command-line arguments one per
// line ("--config=section.key=value" among them); parsed settings are read
// back through every typed getter, for keys they have and keys they lack.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tlib/configfile.h"
#include "tlib/diag/log.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }

    const char* const KEYS[] = {
        "project.title", "display.width", "display.height", "resource.max_resources", "script.shared_state",
        "network.http_timeout", "section.key", "a.b", "", ".", "x.",
    };
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xfffffff)
        return 0;
    const uint8_t* end_of_file = (const uint8_t*)memchr(data, 0, size);
    size_t file_size = end_of_file ? (size_t)(end_of_file - data) : size;
    // A copy, so that reads past the input are caught.
    std::vector<char> text(data, data + file_size);
    std::vector<std::string> arguments;
    if (end_of_file)
    {
        std::string rest((const char*)end_of_file + 1, size - file_size - 1);
        size_t start = 0;
        while (start <= rest.size() && arguments.size() < 16)
        {
            size_t line_end = rest.find('\n', start);
            if (line_end == std::string::npos)
                line_end = rest.size();
            arguments.push_back(rest.substr(start, line_end - start).c_str());
            start = line_end + 1;
        }
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    tnConfigFile::Config* config = 0;
    if (tnConfigFile::LoadFromBuffer(text.data(), (uint32_t)text.size(), (int)argv.size(), argv.data(), &config) !=
        tnConfigFile::RESULT_OK)
        return 0;
    for (const char* key : KEYS)
    {
        const char* value = tnConfigFile::GetString(config, key, "default");
        if (!value)
            __builtin_trap();
        volatile size_t length = strlen(value);
        (void)length;
        tnConfigFile::GetInt(config, key, 7);
        tnConfigFile::GetFloat(config, key, 0.5f);
    }
    tnConfigFile::Delete(config);
    return 0;
}
