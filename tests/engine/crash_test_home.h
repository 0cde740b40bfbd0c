// A per-user folder of the test's own with the crash handler installed over
// it, for the scope's life. The call stacks written meanwhile are logged
// into nothing, not into the test's output.
#ifndef TN_TESTS_ENGINE_CRASH_TEST_HOME_H
#define TN_TESTS_ENGINE_CRASH_TEST_HOME_H

#include <stdlib.h>
#include <unistd.h>
#include <string>

#include "common/temp_dir.h"
#include "engine/crash/crash.h"
#include "tlib/diag/log.h"

namespace tnTest
{
    static const char CRASH_TEST_VERSION[] = "1.2.3";
    static const char CRASH_TEST_HASH[] = "0123456789abcdef0123456789abcdef01234567";

    inline bool PathExists(const std::string& path)
    {
        return access(path.c_str(), F_OK) == 0;
    }

    class CrashTestHome
    {
    public:
        CrashTestHome()
        {
            const char* saved = getenv("XDG_DATA_HOME");
            m_SavedDataHome = saved ? saved : "";
            setenv("XDG_DATA_HOME", m_Dir.Path().c_str(), 1);
            tnLog::SetCallback([](void*, const char*) {}, 0);
            tnCrash::Release(tnCrash::LOADED_HANDLE);
            tnCrash::SetUserCallback(0, 0);
            tnCrash::EnableHandler(true);
            tnCrash::Init(CRASH_TEST_VERSION, CRASH_TEST_HASH);
        }

        ~CrashTestHome()
        {
            tnLog::SetCallback(0, 0);
            tnCrash::SetUserCallback(0, 0);
            tnCrash::Release(tnCrash::LOADED_HANDLE);
            setenv("XDG_DATA_HOME", m_SavedDataHome.c_str(), 1);
        }

        std::string DefaultPath() const { return m_Dir.Path() + "/Tarnel/_crash"; }

        TempDir     m_Dir;

    private:
        std::string m_SavedDataHome;

        CrashTestHome(const CrashTestHome&) = delete;
        CrashTestHome& operator=(const CrashTestHome&) = delete;
    };
}

#endif
