// System services shared by every platform: result names, errno mapping, file
// helpers over the C runtime, locale splitting and the engine information.
#include "tlib/sys.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"

namespace tnSys
{
    // Maps errno values to Result codes and names, checks and reads files, splits locale texts and
    // keeps the engine description. GetFileSize, ReadFile and Exists start from GetFileInfo, and
    // ResolveFilePath reaches it through Exists. The connectivity and installed-application
    // queries answer fixed values. The one piece of mutable shared state is g_EngineInfo:
    // SetEngineInfo fills it and GetEngineInfo copies it out, with no lock on either side. Until
    // it is set, static zeroing makes its texts empty and its debug flag false.
    static EngineInfo g_EngineInfo;

    // The names are string literals, so the caller must not free them. With no default label, a
    // compiler that checks enum switches can point out a newly added Result that lacks a name.
    const char* ResultToString(Result result)
    {
        switch (result)
        {
            case RESULT_OK:      return "OK";
            case RESULT_PERM:    return "PERM";
            case RESULT_NOENT:   return "NOENT";
            case RESULT_SRCH:    return "SRCH";
            case RESULT_INTR:    return "INTR";
            case RESULT_IO:      return "IO";
            case RESULT_NXIO:    return "NXIO";
            case RESULT_2BIG:    return "2BIG";
            case RESULT_NOEXEC:  return "NOEXEC";
            case RESULT_BADF:    return "BADF";
            case RESULT_CHILD:   return "CHILD";
            case RESULT_DEADLK:  return "DEADLK";
            case RESULT_NOMEM:   return "NOMEM";
            case RESULT_ACCES:   return "ACCES";
            case RESULT_FAULT:   return "FAULT";
            case RESULT_BUSY:    return "BUSY";
            case RESULT_EXIST:   return "EXIST";
            case RESULT_XDEV:    return "XDEV";
            case RESULT_NODEV:   return "NODEV";
            case RESULT_NOTDIR:  return "NOTDIR";
            case RESULT_ISDIR:   return "ISDIR";
            case RESULT_INVAL:   return "INVAL";
            case RESULT_NFILE:   return "NFILE";
            case RESULT_MFILE:   return "MFILE";
            case RESULT_NOTTY:   return "NOTTY";
            case RESULT_TXTBSY:  return "TXTBSY";
            case RESULT_FBIG:    return "FBIG";
            case RESULT_NOSPC:   return "NOSPC";
            case RESULT_SPIPE:   return "SPIPE";
            case RESULT_ROFS:    return "ROFS";
            case RESULT_MLINK:   return "MLINK";
            case RESULT_PIPE:    return "PIPE";
            case RESULT_UNKNOWN: return "UNKNOWN";
        }
        return "RESULT_UNDEFINED";
    }

    // Maps case by case instead of negating, because errno numbers differ between platforms: Linux
    // has EDEADLK as 35, yet it must become RESULT_DEADLK, -11. Codes without a case, such as
    // EAGAIN, end in the log and RESULT_UNKNOWN.
    Result ErrnoToResult(int error)
    {
        switch (error)
        {
            case 0:         return RESULT_OK;
            case EPERM:     return RESULT_PERM;
            case ENOENT:    return RESULT_NOENT;
            case ESRCH:     return RESULT_SRCH;
            case EINTR:     return RESULT_INTR;
            case EIO:       return RESULT_IO;
            case ENXIO:     return RESULT_NXIO;
            case E2BIG:     return RESULT_2BIG;
            case ENOEXEC:   return RESULT_NOEXEC;
            case EBADF:     return RESULT_BADF;
            case ECHILD:    return RESULT_CHILD;
            case EDEADLK:   return RESULT_DEADLK;
            case ENOMEM:    return RESULT_NOMEM;
            case EACCES:    return RESULT_ACCES;
            case EFAULT:    return RESULT_FAULT;
            case EBUSY:     return RESULT_BUSY;
            case EEXIST:    return RESULT_EXIST;
            case EXDEV:     return RESULT_XDEV;
            case ENODEV:    return RESULT_NODEV;
            case ENOTDIR:   return RESULT_NOTDIR;
            case EISDIR:    return RESULT_ISDIR;
            case EINVAL:    return RESULT_INVAL;
            case ENFILE:    return RESULT_NFILE;
            case EMFILE:    return RESULT_MFILE;
            case ENOTTY:    return RESULT_NOTTY;
            case ETXTBSY:   return RESULT_TXTBSY;
            case EFBIG:     return RESULT_FBIG;
            case ENOSPC:    return RESULT_NOSPC;
            case ESPIPE:    return RESULT_SPIPE;
            case EROFS:     return RESULT_ROFS;
            case EMLINK:    return RESULT_MLINK;
            case EPIPE:     return RESULT_PIPE;
        }
        // The log appends the newline.
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unknown result code %d", error);
        return RESULT_UNKNOWN;
    }

    Result GetLogPath(char* path_out, uint32_t path_len)
    {
        // A tnStrCopy result that reaches path_len is taken to mean that the text and its
        // terminator did not fit.
        if (tnStrCopy(path_out, ".", path_len) >= path_len)
            return RESULT_INVAL;
        return RESULT_OK;
    }

    Result GetFileSize(const char* path, uint32_t* file_size)
    {
        FileInfo info;
        // Any GetFileInfo failure is folded into RESULT_NOENT here, whereas ReadFile passes the
        // specific code on. The output is written only on success, so callers must check the
        // result before using it.
        if (GetFileInfo(path, &info) != RESULT_OK || !info.m_IsFile)
            return RESULT_NOENT;
        // A 32-bit size would silently wrap.
        if (info.m_Size > UINT32_MAX)
            return RESULT_FBIG;
        *file_size = (uint32_t)info.m_Size;
        return RESULT_OK;
    }

    // The size is checked before the file is opened, so a file larger than the buffer is refused
    // whole rather than read in part. A file of exactly buffer_size bytes is accepted, and no
    // terminator is added after the data.
    Result ReadFile(const char* path, void* buffer, uint32_t buffer_size, uint32_t* file_size)
    {
        *file_size = 0;
        FileInfo info;
        Result result = GetFileInfo(path, &info);
        if (result != RESULT_OK)
            return result;
        if (!info.m_IsFile)
            return RESULT_NOENT;
        if (info.m_Size > buffer_size)
            return RESULT_INVAL;

        FILE* file = fopen(path, "rb");
        if (file == 0)
            return ErrnoToResult(errno);
        // Cannot lose bits: the check above bounds the size by buffer_size, which is itself 32
        // bits wide.
        size_t size = (size_t)info.m_Size;
        size_t n = fread(buffer, 1, size, file);
        fclose(file);
        // A short read, for instance when the file shrank after its size was taken, is an error,
        // and the reported size stays 0.
        if (n != size)
            return RESULT_IO;
        *file_size = (uint32_t)size;
        return RESULT_OK;
    }

    // True for directories as well as files, and false whenever GetFileInfo fails for whatever
    // reason.
    bool Exists(const char* path)
    {
        FileInfo info;
        return GetFileInfo(path, &info) == RESULT_OK;
    }

    Result ResolveFilePath(char* path_out, uint32_t path_len, const char* path)
    {
        // The copy comes before the existence check, so path_out is written even when the answer
        // is RESULT_NOENT. A missing path gives that answer even if it was also too long.
        int n = tnFormatString(path_out, path_len, "%s", path);
        if (!Exists(path))
            return RESULT_NOENT;
        // A cut path would name another file.
        if (n < 0)
            return RESULT_INVAL;
        return RESULT_OK;
    }

    const char* GetEnv(const char* name)
    {
        // The text belongs to the process environment: do not free it, and copy it if the variable
        // may change later. Null means the variable is not set.
        return getenv(name);
    }

    NetworkConnectivity GetNetworkConnectivity()
    {
        return NETWORK_CONNECTED;
    }

    void SetNetworkConnectivityHost(const char* host)
    {
        (void)host;
    }

    void GetApplicationInfo(const char* application_id, ApplicationInfo* info)
    {
        (void)application_id;
        info->m_Installed = false;
    }

    // Splits "ll-Script_TT" style locale texts into language ("ll"), device
    // language ("ll-Script") and territory ("TT").
    void SplitLocale(const char* locale, SystemInfo* info)
    {
        static const char DEFAULT_LOCALE[] = "en_US";
        if (locale == 0 || locale[0] == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "Invalid language parameter (empty field), using default: \"%s\"", DEFAULT_LOCALE);
            locale = DEFAULT_LOCALE;
        }

        // The first separator ends the language and the last one starts the territory. In
        // "zh-Hant_TW" they are at 2 and 7, giving "zh", "zh-Hant" and "TW".
        const char* first = strpbrk(locale, "-_");
        const char* last = 0;
        if (first)
        {
            // Searches backwards for either separator. It cannot run past first, which is itself a
            // separator.
            for (const char* p = locale + strlen(locale) - 1; p >= first; --p)
            {
                if (*p == '-' || *p == '_')
                {
                    last = p;
                    break;
                }
            }
        }

        // Without a separator the whole text is the language. It is cut to 7 characters so that
        // the terminator written below stays inside the 8-byte field.
        size_t language_len = first ? (size_t)(first - locale) : strlen(locale);
        if (language_len > sizeof(info->m_Language) - 1)
            language_len = sizeof(info->m_Language) - 1;
        memcpy(info->m_Language, locale, language_len);
        info->m_Language[language_len] = 0;

        // Equal in two cases: a single separator, as in "en_US", or none, as in "en", where both
        // are null. Neither has a script part, so the device language is just the language.
        if (first == last)
        {
            tnStrCopy(info->m_DeviceLanguage, info->m_Language, sizeof(info->m_DeviceLanguage));
        }
        else
        {
            size_t device_len = (size_t)(last - locale);
            if (device_len > sizeof(info->m_DeviceLanguage) - 1)
                device_len = sizeof(info->m_DeviceLanguage) - 1;
            memcpy(info->m_DeviceLanguage, locale, device_len);
            info->m_DeviceLanguage[device_len] = 0;
            size_t separator = (size_t)(first - locale);
            // Normalizes the first separator, so "sr_Latn_RS" gives "sr-Latn". The test matters
            // when the text was cut to 15 characters: a separator beyond the cut must not be
            // written.
            if (separator < device_len)
                info->m_DeviceLanguage[separator] = '-';
        }

        if (last)
        {
            // Skips the separator itself. A text that ends in one, such as "en_", yields an empty
            // territory without the warning below.
            tnStrCopy(info->m_Territory, last + 1, sizeof(info->m_Territory));
        }
        else
        {
            info->m_Territory[0] = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TLIB", "No territory detected in language string: \"%s\"", locale);
        }
    }

    void SetEngineInfo(const char* platform, const char* version, const char* version_sha1, bool is_debug)
    {
        size_t copied = tnStrCopy(g_EngineInfo.m_Version, version, sizeof(g_EngineInfo.m_Version));
        // A result equal to the field size already means truncation, since the terminator needs a
        // byte. A 40-digit SHA-1 just fits its 41-byte field.
        TN_ASSERT(copied < sizeof(g_EngineInfo.m_Version));
        copied = tnStrCopy(g_EngineInfo.m_VersionSHA1, version_sha1, sizeof(g_EngineInfo.m_VersionSHA1));
        TN_ASSERT(copied < sizeof(g_EngineInfo.m_VersionSHA1));
        copied = tnStrCopy(g_EngineInfo.m_Platform, platform, sizeof(g_EngineInfo.m_Platform));
        TN_ASSERT(copied < sizeof(g_EngineInfo.m_Platform));
        g_EngineInfo.m_IsDebug = is_debug;
    }

    void GetEngineInfo(EngineInfo* info)
    {
        *info = g_EngineInfo;
    }
}
