// System services on Linux: XDG data folders, /proc/self/exe, durable renames,
// xdg-open, uname, the locale environment and the time zone.
#include "tlib/sys.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/core/path.h"
#include "tlib/thread/thread.h"
#include "tlib/thread/time.h"
#include <tnsdk/tlib/assert.h>

// Maps file, folder, process and system queries onto POSIX calls and turns their failures into
// Result codes. One helper reads the path of the running executable and feeds both queries for its
// folder; another builds the user's data folder and serves both the support path and the save
// path. The durable rename syncs the source file, renames it, then syncs the destination's folder,
// and depends on that order. Opening a URL spawns a child process, polls it for a bounded time and
// hands one that is still running to a detached thread, so that it is reaped in the end.
extern char** environ;

namespace tnSys
{
    // Defined in sys_common.cpp.
    void SplitLocale(const char* locale, SystemInfo* info);

    // Smallest buffer GetApplicationPath accepts.
    static const uint32_t MAX_PATH = 260;

    // How long OpenURL waits for xdg-open's verdict (microseconds); a handler
    // that keeps running past it is taken as a success.
    static const uint64_t OPEN_URL_WAIT = 2000000;

    static Result GetModuleFileName(char* out, uint32_t size)
    {
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // buffer counts as too long. With size 260, a path of 259 characters passes and leaves
        // room for the terminator; a return of 260 is refused.
        ssize_t n = readlink("/proc/self/exe", out, size);
        if (n <= 0 || (size_t)n >= size)
        {
            if (size > 0)
                out[0] = 0;
            return RESULT_INVAL;
        }
        out[n] = 0;
        return RESULT_OK;
    }

    // Cuts the executable's path at its last slash, in the caller's buffer. The buffer must hold
    // the whole path including the file name, not just the folder that is returned.
    Result GetApplicationPath(char* path_out, uint32_t path_len)
    {
        TN_ASSERT(path_len > 0);
        TN_ASSERT(path_len >= MAX_PATH);
        if (GetModuleFileName(path_out, path_len) != RESULT_OK)
            return RESULT_INVAL;
        char* last = strrchr(path_out, '/');
        if (last == 0)
        {
            path_out[0] = 0;
            return RESULT_INVAL;
        }
        // The root folder keeps its slash: "/game" gives "/", while "/opt/game/bin" gives
        // "/opt/game".
        if (last == path_out)
            path_out[1] = 0;
        else
            *last = 0;
        return RESULT_OK;
    }

    // Ignores argv and asks the kernel instead, so the answer depends neither on how the program
    // was started nor on the current folder. The work is done in local buffers, so path_len has to
    // fit the folder alone.
    Result GetExecutableFolder(int argc, char** argv, char* path_out, uint32_t path_len)
    {
        (void)argc;
        (void)argv;
        char module[1024];
        if (GetModuleFileName(module, sizeof(module)) != RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, "TLIB", "Unable to get module file name");
            return RESULT_UNKNOWN;
        }
        char folder[1024];
        tnPath::Dirname(module, folder, sizeof(folder));
        // tnStrCopy's return value is compared with the buffer size to detect a folder that was
        // cut short.
        if (tnStrCopy(path_out, folder, path_len) >= path_len)
            return RESULT_INVAL;
        return RESULT_OK;
    }

    // The result of the failed call that set errno, which it leaves as it was.
    static Result FailureResult()
    {
        int error = errno;
        Result result = ErrnoToResult(error);
        errno = error;
        return result;
    }

    // Both flags are false for anything else, such as a device, a socket or a pipe, so a false
    // m_IsFile does not imply a folder.
    static void ToFileInfo(const struct stat& st, FileInfo* info)
    {
        info->m_Size = (uint64_t)st.st_size;
        info->m_IsFile = S_ISREG(st.st_mode);
        info->m_IsDirectory = S_ISDIR(st.st_mode);
    }

    // stat follows symbolic links, so the info describes the target, and a dangling link is a
    // failure. On failure info is left untouched.
    Result GetFileInfo(const char* path, FileInfo* info)
    {
        struct stat st;
        if (stat(path, &st) != 0)
            return FailureResult();
        ToFileInfo(st, info);
        return RESULT_OK;
    }

    // Asks about the open descriptor, so the answer holds even if the path was renamed or deleted
    // meanwhile. Bytes still in the stream's write buffer are not in the size yet.
    Result GetOpenFileInfo(FILE* file, FileInfo* info)
    {
        struct stat st;
        if (fstat(fileno(file), &st) != 0)
            return FailureResult();
        ToFileInfo(st, info);
        return RESULT_OK;
    }

    Result SeekFile(FILE* file, uint64_t offset)
    {
        // Offsets from 2^63 upward would turn negative in the signed cast below, so they are
        // refused before the stream is touched.
        if (offset > (uint64_t)INT64_MAX)
            return RESULT_INVAL;
        if (fseeko(file, (off_t)offset, SEEK_SET) != 0)
            return FailureResult();
        return RESULT_OK;
    }

    Result GetFilePosition(FILE* file, uint64_t* position)
    {
        off_t at = ftello(file);
        if (at < 0)
            return FailureResult();
        *position = (uint64_t)at;
        return RESULT_OK;
    }

    // Moves the stream to its end and reports that position, which is the file's length in bytes.
    // The stream stays there; a caller that wants to read on must seek back.
    Result SeekFileEnd(FILE* file, uint64_t* offset)
    {
        if (fseeko(file, 0, SEEK_END) != 0)
            return FailureResult();
        return GetFilePosition(file, offset);
    }

    // The process umask still clears bits from mode. An existing path is a failure here, and
    // GetDataFolder relies on telling that case apart by RESULT_EXIST.
    Result Mkdir(const char* path, int mode)
    {
        if (mkdir(path, (mode_t)mode) != 0)
            return FailureResult();
        return RESULT_OK;
    }

    Result Rmdir(const char* path)
    {
        if (rmdir(path) != 0)
            return ErrnoToResult(errno);
        return RESULT_OK;
    }

    Result DeleteFile(const char* path)
    {
        if (unlink(path) != 0)
            return ErrnoToResult(errno);
        return RESULT_OK;
    }

    static bool IsDirectory(const char* path)
    {
        struct stat st;
        return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Creates every missing folder of the path; private to the user as the
    // XDG base folders ask.
    static bool MakeFolders(char* path)
    {
        // Starts behind the leading slash so that mkdir is not called with an empty string. For
        // "/home/u/.local/share" it tries "/home", "/home/u", "/home/u/.local" and then the full
        // path, ending the string at each slash in turn.
        for (char* p = path + 1; ; ++p)
        {
            if (*p != '/' && *p != 0)
                continue;
            char saved = *p;
            *p = 0;
            // mkdir also fails for a folder that is already there, so what counts is whether a
            // folder exists afterwards, not which error came back.
            bool ok = mkdir(path, 0700) == 0 || IsDirectory(path);
            *p = saved;
            // The cut character is put back before this exit, so the caller's path is whole again
            // even on failure.
            if (!ok)
                return false;
            if (saved == 0)
                return true;
        }
    }

    // $XDG_DATA_HOME, else $HOME/.local/share; relative values are ignored.
    static bool GetDataHome(char* out, uint32_t size)
    {
        const char* xdg = getenv("XDG_DATA_HOME");
        int n;
        if (xdg && xdg[0] == '/')
        {
            n = tnFormatString(out, size, "%s", xdg);
        }
        else
        {
            // With HOME missing or relative there is no base to build on, and the caller gets a
            // failure rather than a folder that depends on the current directory.
            const char* home = getenv("HOME");
            if (home == 0 || home[0] != '/')
                return false;
            n = tnFormatString(out, size, "%s/.local/share", home);
        }
        if (n <= 0)
            return false;
        return MakeFolders(out);
    }

    // Creates the base folders first, since Mkdir makes just the last level. Calling it again is
    // harmless: a folder that already exists counts as success.
    static Result GetDataFolder(const char* application_name, char* path_out, uint32_t path_len)
    {
        char base[PATH_MAX];
        if (!GetDataHome(base, sizeof(base)))
            return RESULT_UNKNOWN;
        if (tnFormatString(path_out, path_len, "%s/%s", base, application_name) < 0)
            return RESULT_INVAL;
        Result result = Mkdir(path_out, 0755);
        // A file of that name is no folder to write into.
        if (result == RESULT_EXIST && IsDirectory(path_out))
            return RESULT_OK;
        return result;
    }

    Result GetApplicationSupportPath(const char* application_name, char* path_out, uint32_t path_len)
    {
        return GetDataFolder(application_name, path_out, path_len);
    }

    // Yields the same folder as GetApplicationSupportPath for the same name, so files stored
    // through either path share one namespace.
    Result GetSaveFolderPath(const char* application_name, char* path_out, uint32_t path_len)
    {
        return GetDataFolder(application_name, path_out, path_len);
    }

    // fsync works on a descriptor opened for reading, which is also the one way to open a folder.
    // Pass O_DIRECTORY for folders and 0 for files: the flag also selects the EINVAL exception
    // below, which a plain file does not get. errno is examined before close can overwrite it.
    static bool SyncPath(const char* path, int flags)
    {
        int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
        if (fd < 0)
            return false;
        int ret = fsync(fd);
        // Some file systems cannot sync a folder; the rename itself stands.
        bool ok = ret == 0 || ((flags & O_DIRECTORY) && errno == EINVAL);
        close(fd);
        return ok;
    }

    // Takes the destination first, the reverse of rename(). An existing destination file is
    // replaced in one step, but nothing forces the change to disk.
    Result RenameFileNoSync(const char* dst_filename, const char* src_filename)
    {
        if (rename(src_filename, dst_filename) != 0)
            return FailureResult();
        return RESULT_OK;
    }

    Result RenameFile(const char* dst_filename, const char* src_filename)
    {
        // The data must be on disk before the name points at it, or a crash
        // could leave an empty file in place of the old one.
        if (!SyncPath(src_filename, 0))
            return RESULT_UNKNOWN;
        if (rename(src_filename, dst_filename) != 0)
            return RESULT_UNKNOWN;

        // The new name is an entry in the destination's folder, so that folder needs its own sync
        // to make the rename last. "save/slot" syncs "save", "slot" syncs "." and "/slot" syncs
        // "/". A failure from here on comes after the rename, so the destination already holds the
        // new file.
        char folder[PATH_MAX];
        if (tnStrCopy(folder, dst_filename, sizeof(folder)) >= sizeof(folder))
            return RESULT_UNKNOWN;
        char* last = strrchr(folder, '/');
        if (last == 0)
            tnStrCopy(folder, ".", sizeof(folder));
        else if (last == folder)
            folder[1] = 0;
        else
            *last = 0;
        if (!SyncPath(folder, O_DIRECTORY))
            return RESULT_UNKNOWN;
        return RESULT_OK;
    }

    // Blocks until the child ends and discards its status, so no zombie is left. The process id
    // travels inside the pointer itself, so there is nothing to free.
    static void ReapChild(void* arg)
    {
        pid_t pid = (pid_t)(intptr_t)arg;
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    Result OpenURL(const char* url, const char* target)
    {
        (void)target;
        // A leading '-' would be read as an option of xdg-open.
        if (url == 0 || url[0] == 0 || url[0] == '-')
            return RESULT_UNKNOWN;

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        if (posix_spawn_file_actions_init(&actions) != 0)
            return RESULT_UNKNOWN;
        if (posix_spawnattr_init(&attr) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return RESULT_UNKNOWN;
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The engine ignores SIGPIPE; exec would pass that on to the handler.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t mask;
        // The empty mask starts the child with no signal blocked, whatever the calling thread
        // blocks.
        sigemptyset(&mask);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &mask);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // The URL is one argument: no shell ever sees it.
        char* const argv[] = { const_cast<char*>("xdg-open"), const_cast<char*>(url), 0 };
        pid_t pid;
        int err = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // posix_spawnp returns its error code instead of setting errno, hence strerror(err).
        if (err != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to start xdg-open: %s", strerror(err));
            return RESULT_UNKNOWN;
        }

        uint64_t start = tnTime::GetMonotonicTime();
        for (;;)
        {
            int status;
            // WNOHANG returns 0 while the child runs. Then, and after EINTR, the loop checks the
            // time limit and tries again. A child that ended by a signal or with a nonzero status
            // is a failure.
            pid_t ret = waitpid(pid, &status, WNOHANG);
            if (ret == pid)
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RESULT_OK : RESULT_UNKNOWN;
            if (ret < 0 && errno != EINTR)
                return RESULT_OK; // reaped elsewhere (SIGCHLD ignored): it did start
            if (tnTime::GetMonotonicTime() - start >= OPEN_URL_WAIT)
                break;
            tnTime::Sleep(10000);
        }

        tnThread::Thread reaper = tnThread::New(ReapChild, 64 * 1024, (void*)(intptr_t)pid, "xdg-open");
        // Detached because nobody joins it; its resources go when ReapChild returns.
        tnThread::Detach(reaper);
        return RESULT_OK;
    }

    void GetSystemInfo(SystemInfo* info)
    {
        memset(info, 0, sizeof(*info));
        tnStrCopy(info->m_SystemName, "Linux", sizeof(info->m_SystemName));

        struct utsname name;
        if (uname(&name) == 0)
        {
            int major, minor;
            // Keeps the first two numbers: release "6.8.0-45-generic" becomes "6.8". A release in
            // another form is copied as it is.
            if (sscanf(name.release, "%d.%d", &major, &minor) == 2)
                tnFormatString(info->m_SystemVersion, sizeof(info->m_SystemVersion), "%d.%d", major, minor);
            else
                tnStrCopy(info->m_SystemVersion, name.release, sizeof(info->m_SystemVersion));
        }

        // POSIX precedence of the message locale; "ll_TT.codeset@modifier"
        // keeps "ll_TT".
        char locale[128];
        tnStrCopy(locale, "en-US", sizeof(locale));
        static const char* const VARIABLES[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
        for (const char* variable : VARIABLES)
        {
            const char* value = getenv(variable);
            if (value == 0 || value[0] == 0)
                continue;
            char text[128];
            tnStrCopy(text, value, sizeof(text));
            // "de_DE.UTF-8" and "de_DE@euro" both become "de_DE", and "C.UTF-8" becomes "C", which
            // the next test then recognises.
            text[strcspn(text, ".@")] = 0;
            if (strcmp(text, "C") != 0 && strcmp(text, "POSIX") != 0)
                tnStrCopy(locale, text, sizeof(locale));
            // The first variable that is set and not empty decides, even when it names no
            // language: LC_ALL=C keeps "en-US" and LANG is not consulted.
            break;
        }
        SplitLocale(locale, info);

        // Standard-time offset only, so it does not move with daylight saving.
        tzset();
        // timezone counts seconds west of UTC, so the sign is flipped to give minutes east: -19800
        // becomes 330 for UTC+5:30, and 18000 becomes -300 for UTC-5.
        info->m_GmtOffset = (int32_t)(-timezone / 60);
    }
}
