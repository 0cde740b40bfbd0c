// A temp folder made with mkdtemp and removed with everything in it, for
// tests, benchmarks and fuzz targets alike (no gtest here; temp_dir.h adds
// its checks).
#ifndef TN_TESTS_COMMON_TEMP_FOLDER_H
#define TN_TESTS_COMMON_TEMP_FOLDER_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string>

namespace tnTest
{
    // Goes on past an entry it cannot remove.
    inline int RemoveTreeEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        remove(path);
        return 0;
    }

    // Removes path with everything below it, links not followed.
    inline void RemoveTree(const std::string& path)
    {
        nftw(path.c_str(), RemoveTreeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    class TempFolder
    {
    public:
        // The folder is /tmp/<prefix>_XXXXXX. Without one the process stops:
        // a fallback folder, removed at the end, would not be ours.
        explicit TempFolder(const std::string& prefix = "tn_test")
        {
            std::string pattern = "/tmp/" + prefix + "_XXXXXX";
            const char* made = mkdtemp(&pattern[0]);
            if (!made)
            {
                perror("mkdtemp");
                abort();
            }
            m_Path = made;
        }

        ~TempFolder()
        {
            RemoveTree(m_Path);
        }

        // Writes the file at the relative path, making its folders; false when it cannot.
        bool Write(const std::string& relative, const std::string& content) const
        {
            std::string full = m_Path + "/" + relative;
            for (size_t at = full.find('/', m_Path.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
                mkdir(full.substr(0, at).c_str(), 0755);
            FILE* f = fopen(full.c_str(), "wb");
            if (!f)
                return false;
            bool written = fwrite(content.data(), 1, content.size(), f) == content.size();
            return fclose(f) == 0 && written;
        }

        const std::string& Path() const { return m_Path; }
        std::string File(const std::string& name) const { return m_Path + "/" + name; }
        std::string Uri() const { return "file:" + m_Path; }

    private:
        std::string m_Path;

        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;
    };
}

#endif
