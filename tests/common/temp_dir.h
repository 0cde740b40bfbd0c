// A temp folder made with mkdtemp and removed with everything in it.
#ifndef TN_TESTS_COMMON_TEMP_DIR_H
#define TN_TESTS_COMMON_TEMP_DIR_H

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string>

namespace tnTest
{
    class TempDir
    {
    public:
        // The folder is /tmp/<prefix>_XXXXXX.
        explicit TempDir(const std::string& prefix = "tn_test")
        {
            std::string pattern = "/tmp/" + prefix + "_XXXXXX";
            const char* made = mkdtemp(&pattern[0]);
            EXPECT_NE(nullptr, made);
            m_Path = made ? made : "/nonexistent";
        }

        ~TempDir()
        {
            nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }

        // Writes the file at the relative path, making its folders.
        void Write(const std::string& relative, const std::string& content) const
        {
            std::string full = m_Path + "/" + relative;
            for (size_t at = full.find('/', m_Path.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
                mkdir(full.substr(0, at).c_str(), 0755);
            FILE* f = fopen(full.c_str(), "wb");
            ASSERT_NE(nullptr, f) << full;
            ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
            fclose(f);
        }

        const std::string& Path() const { return m_Path; }
        std::string Uri() const { return "file:" + m_Path; }

    private:
        static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
        {
            return remove(path);
        }

        std::string m_Path;

        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;
    };
}

#endif
