// Thin layer over the operating system: well-known folders, file helpers with
// errno-style results, URLs, environment, system and engine information.
#ifndef TN_TLIB_SYS_H
#define TN_TLIB_SYS_H

#include <stdint.h>
#include <stdio.h>

namespace tnSys
{
    // Negated errno values in a platform-independent numbering.
    enum Result
    {
        RESULT_OK      = 0,
        RESULT_PERM    = -1,
        RESULT_NOENT   = -2,
        RESULT_SRCH    = -3,
        RESULT_INTR    = -4,
        RESULT_IO      = -5,
        RESULT_NXIO    = -6,
        RESULT_2BIG    = -7,
        RESULT_NOEXEC  = -8,
        RESULT_BADF    = -9,
        RESULT_CHILD   = -10,
        RESULT_DEADLK  = -11,
        RESULT_NOMEM   = -12,
        RESULT_ACCES   = -13,
        RESULT_FAULT   = -14,
        RESULT_BUSY    = -15,
        RESULT_EXIST   = -16,
        RESULT_XDEV    = -17,
        RESULT_NODEV   = -18,
        RESULT_NOTDIR  = -19,
        RESULT_ISDIR   = -20,
        RESULT_INVAL   = -21,
        RESULT_NFILE   = -22,
        RESULT_MFILE   = -23,
        RESULT_NOTTY   = -24,
        RESULT_TXTBSY  = -25,
        RESULT_FBIG    = -26,
        RESULT_NOSPC   = -27,
        RESULT_SPIPE   = -28,
        RESULT_ROFS    = -29,
        RESULT_MLINK   = -30,
        RESULT_PIPE    = -31,
        RESULT_UNKNOWN = -1000,
    };

    enum NetworkConnectivity
    {
        NETWORK_DISCONNECTED       = 0,
        NETWORK_CONNECTED          = 1,
        NETWORK_CONNECTED_CELLULAR = 2,
    };

    struct SystemInfo
    {
        char    m_DeviceModel[32];
        char    m_Manufacturer[32];
        char    m_SystemName[32];
        char    m_SystemVersion[32];
        char    m_ApiVersion[32];
        char    m_Language[8];
        char    m_DeviceLanguage[16];
        char    m_Territory[8];
        int32_t m_GmtOffset;      // minutes east of UTC, standard time
        char    m_DeviceIdent[64];
        char*   m_UserAgent;      // malloc'd and owned by the record (free it), or null
    };

    struct EngineInfo
    {
        char m_Platform[16];
        char m_Version[16];
        char m_VersionSHA1[41];
        bool m_IsDebug;
    };

    struct ApplicationInfo
    {
        bool m_Installed;
    };

    struct FileInfo
    {
        uint64_t m_Size;        // bytes
        bool     m_IsFile;      // a regular file
        bool     m_IsDirectory;
    };

    // "OK", "PERM", ... "UNKNOWN"; "RESULT_UNDEFINED" for any other value.
    const char* ResultToString(Result result);
    // An errno the table lacks is logged and becomes RESULT_UNKNOWN.
    Result ErrnoToResult(int error);

    // Folder of the running executable; path_len must be at least 260.
    // RESULT_INVAL (and an empty text) when it cannot be found or does not fit.
    Result GetApplicationPath(char* path_out, uint32_t path_len);
    // The executable's folder; argc and argv are not consulted.
    Result GetExecutableFolder(int argc, char** argv, char* path_out, uint32_t path_len);
    // Per-user data folder joined with the name, both created when missing.
    Result GetApplicationSupportPath(const char* application_name, char* path_out, uint32_t path_len);
    Result GetSaveFolderPath(const char* application_name, char* path_out, uint32_t path_len);
    // "."
    Result GetLogPath(char* path_out, uint32_t path_len);

    // RESULT_NOENT unless the path is a regular file.
    Result GetFileSize(const char* path, uint32_t* file_size);
    // Reads the whole file; file_size stays 0 unless it succeeds.
    Result ReadFile(const char* path, void* buffer, uint32_t buffer_size, uint32_t* file_size);
    bool   Exists(const char* path);
    // What the path names; RESULT_NOENT when nothing does.
    Result GetFileInfo(const char* path, FileInfo* info);
    // The same for an open stream.
    Result GetOpenFileInfo(FILE* file, FileInfo* info);
    // 64-bit stream positions: to offset bytes from the start, to the end
    // (answering its offset), and where the stream is.
    Result SeekFile(FILE* file, uint64_t offset);
    Result SeekFileEnd(FILE* file, uint64_t* offset);
    Result GetFilePosition(FILE* file, uint64_t* position);
    // Copies the path into path_out; RESULT_NOENT when it does not exist.
    Result ResolveFilePath(char* path_out, uint32_t path_len, const char* path);
    // On failure errno keeps the platform's own code.
    Result Mkdir(const char* path, int mode);
    Result Rmdir(const char* path);
    Result DeleteFile(const char* path);
    // Moves src over dst, replacing it, and answers once both are on disk.
    // RESULT_OK or RESULT_UNKNOWN.
    Result RenameFile(const char* dst_filename, const char* src_filename);
    // Moves src over dst, replacing it, without waiting for the disk. On
    // failure errno keeps the platform's own code.
    Result RenameFileNoSync(const char* dst_filename, const char* src_filename);

    // Opens a URL or path with the desktop's handler; target is unused here.
    // RESULT_OK or RESULT_UNKNOWN.
    Result OpenURL(const char* url, const char* target);
    const char* GetEnv(const char* name);

    NetworkConnectivity GetNetworkConnectivity();
    void SetNetworkConnectivityHost(const char* host);

    void GetSystemInfo(SystemInfo* info);
    void GetApplicationInfo(const char* application_id, ApplicationInfo* info);

    // The texts must fit their fields (asserted).
    void SetEngineInfo(const char* platform, const char* version, const char* version_sha1, bool is_debug);
    void GetEngineInfo(EngineInfo* info);
}

#endif
