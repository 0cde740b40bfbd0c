// The crash handler and the crash record: what the process writes into the
// per-user folder when it dies, and the previous run's record read back.
#ifndef TN_ENGINE_CRASH_H
#define TN_ENGINE_CRASH_H

#include <stdint.h>

namespace tnCrash
{
    static const uint32_t VERSION = 2;

    // Field sizes in bytes; every text is NUL-terminated within its size.
    static const uint32_t ENGINE_VERSION_SIZE = 32;
    static const uint32_t ENGINE_HASH_SIZE    = 128;
    static const uint32_t USERFIELD_MAX       = 32;
    static const uint32_t USERFIELD_SIZE      = 255; // characters kept of a user field
    static const uint32_t MODULES_MAX         = 128;
    static const uint32_t MODULE_NAME_SIZE    = 64;
    static const uint32_t BACKTRACE_MAX       = 64;
    static const uint32_t EXTRA_DATA_SIZE     = 32768;
    static const uint32_t PATH_MAX_LENGTH     = 1024;

    // The signal number of a crash through a fault or of a requested dump.
    static const int32_t  SIGNUM_CRASH = 0xDEAD;
    // Frames of the current stack a capture without a fault context takes.
    static const uint32_t CURRENT_STACK_MAX = 62;

    enum SysField
    {
        SYSFIELD_ENGINE_VERSION = 0,
        SYSFIELD_ENGINE_HASH,
        SYSFIELD_DEVICE_MODEL,
        SYSFIELD_MANUFACTURER,
        SYSFIELD_SYSTEM_NAME,
        SYSFIELD_SYSTEM_VERSION,
        SYSFIELD_LANGUAGE,
        SYSFIELD_DEVICE_LANGUAGE,
        SYSFIELD_TERRITORY,
        SYSFIELD_ANDROID_BUILD_FINGERPRINT,
        SYSFIELD_MAX,
    };

    // The record as it lies in the file after the header, little-endian.
    struct CrashRecord
    {
        char     m_EngineVersion[ENGINE_VERSION_SIZE];
        char     m_EngineHash[ENGINE_HASH_SIZE];
        char     m_DeviceModel[32];
        char     m_Manufacturer[32];
        char     m_SystemName[32];
        char     m_SystemVersion[32];
        char     m_Language[8];
        char     m_DeviceLanguage[16];
        char     m_Territory[8];
        char     m_AndroidBuildFingerprint[128];
        char     m_UserData[USERFIELD_MAX][USERFIELD_SIZE + 1];
        char     m_ModuleName[MODULES_MAX][MODULE_NAME_SIZE];
        uint64_t m_ModuleAddr[MODULES_MAX];
        int32_t  m_Signum;
        int32_t  m_FrameCount;
        uint64_t m_Backtrace[BACKTRACE_MAX];
        char     m_ExtraData[EXTRA_DATA_SIZE];
    };

    struct FileHeader
    {
        uint32_t m_Version;
        uint32_t m_Size; // of the record that follows
    };

    static const uint32_t RECORD_SIZE = 51144;
    static const uint32_t FILE_SIZE   = 51152;

    // Called at crash time with the end of the extra-data text and the room
    // left after it (terminator included); it may append text there.
    typedef void (*UserCallback)(void* user_data, char* text_end, uint32_t room);

    // A loaded record: the handle 1, valid while a record is loaded.
    typedef uint32_t HDump;
    static const HDump LOADED_HANDLE = 1;

    // Installs the handler once per process: the record's system fields and
    // module list, the paths, the fault and signal handlers. Without the
    // per-user folder nothing is installed.
    void Init(const char* engine_version, const char* engine_hash);
    bool IsInitialized();

    void SetUserCallback(UserCallback callback, void* user_data);
    // Where the next record is written; a path of PATH_MAX_LENGTH characters
    // or more is refused.
    void        SetFilePath(const char* path);
    const char* GetFilePath();
    // "<per-user folder>/_crash"; empty until Init finds the folder.
    const char* GetDefaultFilePath();

    // 1 when index is USERFIELD_MAX or above; the text is cut at USERFIELD_SIZE.
    int SetUserField(uint32_t index, const char* value);
    // The current record: filled by Init, completed at crash time.
    const CrashRecord* GetCurrentRecord();

    // Collects the backtrace, the symbolised call stack and the user
    // callback's text, writes the record to the crash-file path and logs the
    // call stack. context is the fault's ucontext_t, or null for the current
    // stack. Safe to run inside a signal handler.
    void WriteCrash(void* context);
    // Writes one record file; false when any step failed (logged).
    bool WriteDump(const char* path, const CrashRecord* record);

    // 1 when a complete record of this version was read into the loaded record.
    int  LoadPrevious(const char* path);
    // The same from a file opened for reading, which stays open.
    int  LoadPreviousFromFile(int fd);
    // From the default path, or failing that from the crash-file path.
    int  LoadPreviousAny();
    // Removes the files at the crash-file path, the default path and the
    // minidump path beside the crash-file path.
    void DeletePrevious();

    // Accessors of the loaded record: null or 0 unless the handle is valid
    // and the index in range.
    bool        IsValidHandle(HDump handle);
    const char* GetSysField(HDump handle, uint32_t index);
    const char* GetUserField(HDump handle, uint32_t index);
    // Null at an empty name.
    const char* GetModuleName(HDump handle, uint32_t index);
    uint64_t    GetModuleAddr(HDump handle, uint32_t index);
    int32_t     GetSignum(HDump handle);
    uint32_t    GetBacktraceAddrCount(HDump handle);
    uint64_t    GetBacktraceAddr(HDump handle, uint32_t index);
    const char* GetExtraData(HDump handle);
    // Clears the loaded record.
    void        Release(HDump handle);

    // Turns the writing on or off (both the setting and the handler's flag).
    void EnableHandler(bool enable);
    bool IsHandlerEnabled();
    // At most count addresses: a walk from the fault's ucontext_t, or at most
    // CURRENT_STACK_MAX frames of the current stack without one.
    uint32_t GetBacktrace(void* context, uint64_t* addresses, uint32_t count);
    // One more signal that writes a record and then ends the process.
    void InstallHandler(int signum);
}

#endif
