// The temp folder of a unit test: a failed write is a test failure.
#ifndef TN_TESTS_COMMON_TEMP_DIR_H
#define TN_TESTS_COMMON_TEMP_DIR_H

#include <gtest/gtest.h>

#include <string>
#include "common/temp_folder.h"

namespace tnTest
{
    class TempDir : public TempFolder
    {
    public:
        explicit TempDir(const std::string& prefix = "tn_test") : TempFolder(prefix) {}

        // Writes the file at the relative path, making its folders.
        void Write(const std::string& relative, const std::string& content) const
        {
            ASSERT_TRUE(TempFolder::Write(relative, content)) << File(relative);
        }
    };
}

#endif
