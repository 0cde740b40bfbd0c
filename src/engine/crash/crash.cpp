// The crash record: installation, what is collected when the process dies,
// the record file and the loaded record of a previous run. Nothing on the
// crash-time path allocates, locks or uses stdio while a handler runs.
#include "engine/crash/crash.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/crash/crash_posix.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/sys.h"
#include "tlib/tlib.h"

namespace tnCrash
{
    // Keeps two records in static memory: one describes the running process and is completed when
    // it crashes, the other holds a record read back from an earlier run. Init clears and fills
    // the first and then installs the handlers, so file paths and user fields have to be set after
    // it. At crash time WriteCrash adds the frames and the text, lets the user callback append,
    // then passes the record to WriteDump and logs the stack. On a later run the LoadPrevious
    // functions check a file and fill the second record, which the handle-taking accessors read
    // until Release clears it.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is written as it lies in memory");
    static_assert(sizeof(FileHeader) == 8, "header of two u32");
    static_assert(sizeof(CrashRecord) == RECORD_SIZE, "record size");
    static_assert(sizeof(FileHeader) + sizeof(CrashRecord) == FILE_SIZE, "file size");
    // The record goes to disk as raw bytes, so moving or resizing a member changes the file format
    // and calls for a new VERSION. The offsets follow from the sizes without padding: m_UserData
    // at 448 plus 32 * 256 bytes puts m_ModuleName at 8640, and m_ExtraData at 18376 plus 32768
    // gives RECORD_SIZE, 51144.
    static_assert(offsetof(CrashRecord, m_EngineHash) == 32, "layout");
    static_assert(offsetof(CrashRecord, m_DeviceModel) == 160, "layout");
    static_assert(offsetof(CrashRecord, m_Manufacturer) == 192, "layout");
    static_assert(offsetof(CrashRecord, m_SystemName) == 224, "layout");
    static_assert(offsetof(CrashRecord, m_SystemVersion) == 256, "layout");
    static_assert(offsetof(CrashRecord, m_Language) == 288, "layout");
    static_assert(offsetof(CrashRecord, m_DeviceLanguage) == 296, "layout");
    static_assert(offsetof(CrashRecord, m_Territory) == 312, "layout");
    static_assert(offsetof(CrashRecord, m_AndroidBuildFingerprint) == 320, "layout");
    static_assert(offsetof(CrashRecord, m_UserData) == 448, "layout");
    static_assert(offsetof(CrashRecord, m_ModuleName) == 8640, "layout");
    static_assert(offsetof(CrashRecord, m_ModuleAddr) == 16832, "layout");
    static_assert(offsetof(CrashRecord, m_Signum) == 17856, "layout");
    static_assert(offsetof(CrashRecord, m_FrameCount) == 17860, "layout");
    static_assert(offsetof(CrashRecord, m_Backtrace) == 17864, "layout");
    static_assert(offsetof(CrashRecord, m_ExtraData) == 18376, "layout");

    static const char LOG_DOMAIN[] = "CRASH";
    static const char APPLICATION_NAME[] = "Tarnel";
    static const char FILE_NAME[] = "_crash";
    static const char DUMP_EXTENSION[] = ".dmp";
    static const char UNKNOWN_SYMBOL[] = "<unknown symbol>";
    static const char UNKNOWN_FILE[] = "<unknown>";

    // Static storage spares the crash path an allocation and spares a handler's stack a buffer of
    // some 50 KB.
    static CrashRecord  g_Current;
    static CrashRecord  g_Loaded;
    static char         g_DefaultPath[PATH_MAX_LENGTH];
    static char         g_FilePath[PATH_MAX_LENGTH];
    // The sizeof counts the extension's terminator too, so the longest accepted path, 1023
    // characters, still fits with ".dmp" behind it.
    static char         g_DumpPath[PATH_MAX_LENGTH + sizeof(DUMP_EXTENSION)];
    static UserCallback g_UserCallback = 0;
    static void*        g_UserCallbackData = 0;
    // The setting that IsHandlerEnabled reports; WriteCrash tests g_HandlerEnabled instead.
    // EnableHandler sets both, and Init copies this one to the other.
    static bool         g_Enabled = true;
    static bool         g_HandlerEnabled = true;
    // Set while the user callback runs, with the text's length before it.
    static volatile int g_InUserCallback = 0;
    static uint32_t     g_LengthBeforeCallback = 0;

    // Offsets and sizes of the system fields, by SysField.
    struct FieldSpan
    {
        uint32_t m_Offset;
        uint32_t m_Size;
    };

// The sizeof operand is not evaluated, so the null pointer in it is not dereferenced.
#define TN_CRASH_FIELD(member) { (uint32_t)offsetof(CrashRecord, member), (uint32_t)sizeof(((CrashRecord*)0)->member) }
    // The order must match enum SysField, because GetSysField indexes this table with the enum's
    // values. Index 2, SYSFIELD_DEVICE_MODEL, gives offset 160 and size 32, so TerminateTexts puts
    // that field's terminator at byte 191.
    static const FieldSpan SYS_FIELDS[SYSFIELD_MAX] =
    {
        TN_CRASH_FIELD(m_EngineVersion),
        TN_CRASH_FIELD(m_EngineHash),
        TN_CRASH_FIELD(m_DeviceModel),
        TN_CRASH_FIELD(m_Manufacturer),
        TN_CRASH_FIELD(m_SystemName),
        TN_CRASH_FIELD(m_SystemVersion),
        TN_CRASH_FIELD(m_Language),
        TN_CRASH_FIELD(m_DeviceLanguage),
        TN_CRASH_FIELD(m_Territory),
        TN_CRASH_FIELD(m_AndroidBuildFingerprint),
    };
#undef TN_CRASH_FIELD

    // Text into a fixed buffer, always terminated, cut at its capacity;
    // never allocates, so it serves inside a signal handler.
    struct TextBuilder
    {
        // The capacity includes the terminator and must be at least 1, since the first byte is
        // written at once. The buffer is borrowed and has to outlive the builder.
        TextBuilder(char* buffer, uint32_t capacity)
        : m_Buffer(buffer), m_Capacity(capacity), m_Length(0)
        {
            m_Buffer[0] = 0;
        }

        void Char(char c)
        {
            // One byte is held back for the terminator: with a capacity of 4, three characters are
            // kept and later ones are dropped silently.
            if (m_Length + 1 < m_Capacity)
            {
                m_Buffer[m_Length++] = c;
                m_Buffer[m_Length] = 0;
            }
        }

        void Text(const char* text)
        {
            while (*text && m_Length + 1 < m_Capacity)
                m_Buffer[m_Length++] = *text++;
            m_Buffer[m_Length] = 0;
        }

        // Right-aligned in width characters, as "%*d" does.
        void Decimal(int64_t value, uint32_t width)
        {
            char digits[24];
            uint32_t n = 0;
            // Negating after the conversion to unsigned avoids signed overflow for the smallest
            // int64_t, whose magnitude, 2 to the power 63, has no positive int64_t.
            uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
            // Digits come out lowest first and are emitted backwards below. The do loop gives zero
            // its one digit, and 20 characters, sign included, is the longest result, so 24 are
            // enough. Decimal(7, 2) yields " 7", while Decimal(123, 2) yields "123" uncut.
            do
            {
                digits[n++] = (char)('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude);
            if (value < 0)
                digits[n++] = '-';
            for (uint32_t i = n; i < width; ++i)
                Char(' ');
            while (n)
                Char(digits[--n]);
        }

        // Upper-case hexadecimal without leading zeros, as "%llX" does.
        void Hex(uint64_t value)
        {
            static const char DIGITS[] = "0123456789ABCDEF";
            char digits[16];
            uint32_t n = 0;
            // Takes four bits per turn, lowest first: 0x1F40 stores 0, 4, F, 1 and is emitted as
            // "1F40". A 64-bit value has at most 16 such digits, which is the size of the array,
            // and zero prints as "0".
            do
            {
                digits[n++] = DIGITS[value & 0xF];
                value >>= 4;
            } while (value);
            while (n)
                Char(digits[--n]);
        }

        char*    m_Buffer;
        uint32_t m_Capacity;
        uint32_t m_Length;
    };

    // Debug mode on for the scope, so that crash-time lines are written even
    // when the engine runs with it off.
    class DebugModeScope
    {
    public:
        // Scopes may nest, as when WriteCrash calls WriteDump: the inner one finds the mode
        // already on and leaves it on, and the outer one restores the engine's own setting.
        DebugModeScope() : m_Was(tnLib::DebugEnabled()) { tnLib::SetDebugEnabled(true); }
        ~DebugModeScope() { tnLib::SetDebugEnabled(m_Was); }
    private:
        bool m_Was;
    };

    // A formatted line through the log, or through its signal-safe writer
    // while a handler runs.
    static void LogText(tnLog::Severity severity, const char* text)
    {
        // The ordinary writer formats its arguments, which the crash path must avoid inside a
        // handler, so there the finished text goes out as it is. In the other branch the "%s"
        // keeps percent signs in symbol names or callback text from being read as format
        // directives.
        if (InSignalHandler())
            tnLog::WriteSignalSafe(severity, LOG_DOMAIN, text);
        else
            tnLog::Write(severity, LOG_DOMAIN, "%s", text);
    }

    // A null source gives an empty text. The builder empties dst before it reads src, so src must
    // not be dst itself. Bytes behind the new terminator keep their former values.
    static void CopyText(char* dst, const char* src, uint32_t size)
    {
        TextBuilder builder(dst, size);
        builder.Text(src ? src : "");
    }

    // State handed through the enumeration's user_data pointer; m_Count is both the number of
    // modules stored and the next free slot.
    struct ModuleList
    {
        CrashRecord* m_Record;
        uint32_t     m_Count;
    };

    static void AddModule(void* user_data, const char* path, uint64_t base)
    {
        ModuleList* list = (ModuleList*)user_data;
        // Modules beyond the 128 slots are ignored; the callback has no return value with which to
        // end the enumeration.
        if (list->m_Count >= MODULES_MAX)
            return;
        if (!path)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to read name of module");
        // A module without a name still takes a slot with an empty text, so its address is kept:
        // GetModuleName then returns null for that index while GetModuleAddr returns the base.
        CopyText(list->m_Record->m_ModuleName[list->m_Count], path, MODULE_NAME_SIZE);
        list->m_Record->m_ModuleAddr[list->m_Count] = base;
        ++list->m_Count;
    }

    void Init(const char* engine_version, const char* engine_hash)
    {
        // Clearing comes before the early returns, so a failed Init leaves an empty crash-file
        // path and a zeroed record, for which IsInitialized returns false. It also discards a
        // path, user fields or signal number set earlier, but not the user callback.
        g_FilePath[0] = 0;
        memset(&g_Current, 0, sizeof(g_Current));

        char folder[PATH_MAX_LENGTH];
        if (tnSys::GetApplicationSupportPath(APPLICATION_NAME, folder, sizeof(folder)) != tnSys::RESULT_OK)
            return;
        if (tnFormatString(g_DefaultPath, sizeof(g_DefaultPath), "%s/%s", folder, FILE_NAME) < 0)
        {
            g_DefaultPath[0] = 0;
            return;
        }
        tnStrCopy(g_FilePath, g_DefaultPath, sizeof(g_FilePath));

        tnSys::SystemInfo info;
        tnSys::GetSystemInfo(&info);
        CopyText(g_Current.m_DeviceModel, info.m_DeviceModel, sizeof(g_Current.m_DeviceModel));
        CopyText(g_Current.m_Manufacturer, info.m_Manufacturer, sizeof(g_Current.m_Manufacturer));
        CopyText(g_Current.m_SystemName, info.m_SystemName, sizeof(g_Current.m_SystemName));
        CopyText(g_Current.m_SystemVersion, info.m_SystemVersion, sizeof(g_Current.m_SystemVersion));
        CopyText(g_Current.m_Language, info.m_Language, sizeof(g_Current.m_Language));
        CopyText(g_Current.m_DeviceLanguage, info.m_DeviceLanguage, sizeof(g_Current.m_DeviceLanguage));
        CopyText(g_Current.m_Territory, info.m_Territory, sizeof(g_Current.m_Territory));
        // The user agent is heap memory that the caller has to free; the record has no field for
        // it.
        free(info.m_UserAgent);

        CopyText(g_Current.m_EngineVersion, engine_version, sizeof(g_Current.m_EngineVersion));
        CopyText(g_Current.m_EngineHash, engine_hash, sizeof(g_Current.m_EngineHash));

        ModuleList modules = { &g_Current, 0 };
        if (!PlatformEnumerateModules(AddModule, &modules))
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to enumerate process modules");

        tnFormatString(g_DumpPath, sizeof(g_DumpPath), "%s%s", g_FilePath, DUMP_EXTENSION);

        // Handlers go in last, when the record's fields and both paths are complete, because a
        // crash may arrive as soon as they are installed.
        PlatformPrepare();
        PlatformInstallHandlers();
        g_HandlerEnabled = g_Enabled;
    }

    bool IsInitialized()
    {
        // The engine version serves as the mark of a finished Init, so Init has to be given a
        // version that is not empty.
        return g_Current.m_EngineVersion[0] != 0;
    }

    void SetUserCallback(UserCallback callback, void* user_data)
    {
        g_UserCallback = callback;
        g_UserCallbackData = user_data;
    }

    // The path must not be null, since its length is taken first. The dump path is rebuilt from it
    // so that DeletePrevious looks beside the current crash file; the default path stays as Init
    // set it.
    void SetFilePath(const char* path)
    {
        // A cut path would name another file.
        if (strlen(path) >= PATH_MAX_LENGTH)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Crash file path is too long: %s", path);
            return;
        }
        tnStrCopy(g_FilePath, path, sizeof(g_FilePath));
        tnFormatString(g_DumpPath, sizeof(g_DumpPath), "%s%s", g_FilePath, DUMP_EXTENSION);
    }

    const char* GetFilePath()
    {
        return g_FilePath;
    }

    const char* GetDefaultFilePath()
    {
        return g_DefaultPath;
    }

    int SetUserField(uint32_t index, const char* value)
    {
        if (index >= USERFIELD_MAX)
            return 1;
        // The capacity is one more than USERFIELD_SIZE, which counts characters alone: a value of
        // 300 characters keeps its first 255 plus the terminator. A null value empties the field.
        CopyText(g_Current.m_UserData[index], value, USERFIELD_SIZE + 1);
        return 0;
    }

    const CrashRecord* GetCurrentRecord()
    {
        return &g_Current;
    }

    // Each line of the text as its own ERROR line, between the heading and
    // an empty line.
    static void LogCallStack(const char* text)
    {
        LogText(tnLog::LOG_SEVERITY_ERROR, "CALL STACK:\n\n");
        char line[tnLog::MAX_LINE_LENGTH];
        const char* at = text;
        while (*at)
        {
            const char* end = strchr(at, '\n');
            // The last line may lack its newline, in which case it runs to the terminator. "a\nb"
            // is logged as "a\n" and "b\n": the first turn advances by 2, the second by 1, which
            // lands on the terminator and ends the loop.
            uint32_t length = end ? (uint32_t)(end - at) : (uint32_t)strlen(at);
            TextBuilder builder(line, sizeof(line));
            // The builder cuts a line longer than the log's limit, and its newline is then dropped
            // as well; the position still advances by the full length, so the rest is skipped
            // rather than logged as another line.
            for (uint32_t i = 0; i < length; ++i)
                builder.Char(at[i]);
            builder.Char('\n');
            LogText(tnLog::LOG_SEVERITY_ERROR, line);
            at += length + (end ? 1 : 0);
        }
        LogText(tnLog::LOG_SEVERITY_ERROR, "\n");
    }

    void WriteCrash(void* context)
    {
        if (!g_HandlerEnabled)
            return;
        DebugModeScope debug_mode;
        // stdio may hold a lock or be in the middle of an update when a signal arrives, so the
        // streams are flushed just when no handler is running.
        if (!InSignalHandler())
        {
            fflush(stdout);
            fflush(stderr);
        }

        CrashRecord* record = &g_Current;
        uint32_t count = PlatformBacktrace(context, record->m_Backtrace, context ? BACKTRACE_MAX : CURRENT_STACK_MAX);
        record->m_FrameCount = (int32_t)count;

        TextBuilder text(record->m_ExtraData, EXTRA_DATA_SIZE);
        for (uint32_t i = 0; i < count && text.m_Length < EXTRA_DATA_SIZE - 1; ++i)
        {
            uint64_t address = record->m_Backtrace[i];
            const char* name = UNKNOWN_SYMBOL;
            uint64_t start = address;
            // Both outputs are reset on failure, so nothing the call may have left in them reaches
            // the text, and the frame's own address is printed in place of a symbol start.
            if (!PlatformSymbolise(address, &name, &start))
            {
                name = UNKNOWN_SYMBOL;
                start = address;
            }
            // "%2d 0x%0llX %s %s:%d\n": no symbol reader gives file and line here.
            text.Decimal(i, 2);
            text.Text(" 0x");
            // Prints the start returned for the symbol, not the frame's address, which stays in
            // m_Backtrace. Frame 3 at 0x1F40 without a symbol reads " 3 0x1F40 <unknown symbol>
            // <unknown>:0".
            text.Hex(start);
            text.Char(' ');
            text.Text(name);
            text.Char(' ');
            text.Text(UNKNOWN_FILE);
            text.Char(':');
            text.Decimal(0, 0);
            text.Char('\n');
        }
        record->m_ExtraData[EXTRA_DATA_SIZE - 1] = 0;

        if (g_UserCallback)
        {
            uint32_t length = (uint32_t)strlen(record->m_ExtraData);
            // The length is stored before the flag is raised, because WriteCrashAfterCallbackFault
            // relies on it once it sees the flag.
            g_LengthBeforeCallback = length;
            g_InUserCallback = 1;
            // The callback writes straight into the record. The last byte is left out of its room
            // and set to zero afterwards, so the text stays terminated even if the callback fills
            // all it was given.
            g_UserCallback(g_UserCallbackData, record->m_ExtraData + length, EXTRA_DATA_SIZE - 1 - length);
            g_InUserCallback = 0;
            record->m_ExtraData[EXTRA_DATA_SIZE - 1] = 0;
        }

        // The file comes before the log lines, so a failure while logging cannot cost the record.
        WriteDump(g_FilePath, record);
        LogCallStack(record->m_ExtraData);
    }

    // Finishes a record whose user callback faulted. The frames and call stack of the original
    // crash are already collected, so they are kept and just the callback's partial text is cut
    // off. Returns false, with nothing written, when the fault did not happen inside the callback.
    bool WriteCrashAfterCallbackFault()
    {
        if (!g_InUserCallback)
            return false;
        // Cleared first, so that another fault during the writing below is not taken for one in
        // the callback and does not start this again.
        g_InUserCallback = 0;
        DebugModeScope debug_mode;
        g_Current.m_ExtraData[g_LengthBeforeCallback] = 0;
        WriteDump(g_FilePath, &g_Current);
        LogCallStack(g_Current.m_ExtraData);
        return true;
    }

    bool WriteDump(const char* path, const CrashRecord* record)
    {
        DebugModeScope debug_mode;
        int fd = PlatformCreateFile(path);
        if (fd < 0)
        {
            LogText(tnLog::LOG_SEVERITY_ERROR, "Failed to write Crashdump file.");
            return false;
        }
        // The header carries the version and record size that LoadPreviousFromFile compares before
        // it reads on.
        FileHeader header = { VERSION, RECORD_SIZE };
        bool written = PlatformWriteAll(fd, &header, sizeof(header));
        if (!written)
        {
            LogText(tnLog::LOG_SEVERITY_ERROR, "Failed to write Crashdump header.");
        }
        else
        {
            written = PlatformWriteAll(fd, record, sizeof(*record));
            if (!written)
                LogText(tnLog::LOG_SEVERITY_ERROR, "Failed to write Crashdump content.");
        }
        // Reached after a failed write too, so the descriptor is not leaked. The partial file
        // stays on disk, and a load refuses it for its length.
        PlatformCloseFile(fd);
        if (written)
        {
            char line[PATH_MAX_LENGTH + 64];
            TextBuilder builder(line, sizeof(line));
            builder.Text("Successfully wrote Crashdump to file: ");
            builder.Text(path);
            LogText(tnLog::LOG_SEVERITY_INFO, line);
        }
        return written;
    }

    // Texts read from a file are terminated within their sizes.
    static void TerminateTexts(CrashRecord* record)
    {
        char* bytes = (char*)record;
        for (const FieldSpan& field : SYS_FIELDS)
            bytes[field.m_Offset + field.m_Size - 1] = 0;
        for (uint32_t i = 0; i < USERFIELD_MAX; ++i)
            record->m_UserData[i][USERFIELD_SIZE] = 0;
        for (uint32_t i = 0; i < MODULES_MAX; ++i)
            record->m_ModuleName[i][MODULE_NAME_SIZE - 1] = 0;
        record->m_ExtraData[EXTRA_DATA_SIZE - 1] = 0;
    }

    int LoadPreviousFromFile(int fd)
    {
        FileHeader header;
        // A file shorter than the 8-byte header returns before the loaded record is cleared, so a
        // record loaded earlier stays available. The failures further down leave the loaded record
        // empty.
        if (PlatformReadAll(fd, &header, sizeof(header)) < sizeof(header))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Crashdump does not contain a valid header.");
            return 0;
        }
        memset(&g_Loaded, 0, sizeof(g_Loaded));
        // Both values must match exactly; there is no conversion from another version or size.
        if (header.m_Version != VERSION || header.m_Size != RECORD_SIZE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "Crashdump version or format does not match: Crash version: %d.%d  Tool Version: %d.%d",
                         (int)header.m_Version, (int)header.m_Size, (int)VERSION, (int)RECORD_SIZE);
            return 0;
        }
        if (PlatformReadAll(fd, &g_Loaded, sizeof(g_Loaded)) < sizeof(g_Loaded))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Crashdump is incomplete.");
            // Drops the part that was read, which could already hold an engine version and so make
            // the handle look valid.
            memset(&g_Loaded, 0, sizeof(g_Loaded));
            return 0;
        }
        TerminateTexts(&g_Loaded);
        return 1;
    }

    int LoadPrevious(const char* path)
    {
        int fd = PlatformOpenFile(path);
        if (fd < 0)
            return 0;
        int result = LoadPreviousFromFile(fd);
        PlatformCloseFile(fd);
        return result;
    }

    int LoadPreviousAny()
    {
        // The default path comes first, so a readable record there wins over one at a path chosen
        // with SetFilePath.
        if (LoadPrevious(g_DefaultPath))
            return 1;
        // The same file once only, so a refused one is reported once.
        if (strcmp(g_FilePath, g_DefaultPath) == 0)
            return 0;
        return LoadPrevious(g_FilePath);
    }

    // Works on files alone: a record already loaded stays readable until Release or another load.
    void DeletePrevious()
    {
        PlatformRemoveFile(g_FilePath);
        PlatformRemoveFile(g_DefaultPath);
        PlatformRemoveFile(g_DumpPath);
    }

    bool IsValidHandle(HDump handle)
    {
        // The engine version marks a loaded record, just as it marks a finished Init. A file with
        // an empty version therefore yields no valid handle, even though loading it returned 1.
        return handle == LOADED_HANDLE && g_Loaded.m_EngineVersion[0] != 0;
    }

    const char* GetSysField(HDump handle, uint32_t index)
    {
        if (!IsValidHandle(handle) || index >= SYSFIELD_MAX)
            return 0;
        // The pointer leads into the loaded record itself, so its text changes with the next load
        // and becomes empty on Release; callers that need it longer must copy it.
        return (const char*)&g_Loaded + SYS_FIELDS[index].m_Offset;
    }

    const char* GetUserField(HDump handle, uint32_t index)
    {
        if (!IsValidHandle(handle) || index >= USERFIELD_MAX)
            return 0;
        return g_Loaded.m_UserData[index];
    }

    const char* GetModuleName(HDump handle, uint32_t index)
    {
        if (!IsValidHandle(handle) || index >= MODULES_MAX || g_Loaded.m_ModuleName[index][0] == 0)
            return 0;
        return g_Loaded.m_ModuleName[index];
    }

    uint64_t GetModuleAddr(HDump handle, uint32_t index)
    {
        if (!IsValidHandle(handle) || index >= MODULES_MAX)
            return 0;
        return g_Loaded.m_ModuleAddr[index];
    }

    int32_t GetSignum(HDump handle)
    {
        return IsValidHandle(handle) ? g_Loaded.m_Signum : 0;
    }

    uint32_t GetBacktraceAddrCount(HDump handle)
    {
        if (!IsValidHandle(handle) || g_Loaded.m_FrameCount < 0)
            return 0;
        // The count comes from the file and is limited to the array: 100 becomes 64, and a
        // negative one was turned into 0 above. GetBacktraceAddr checks its index against this
        // result, which keeps it within m_Backtrace.
        return (uint32_t)g_Loaded.m_FrameCount < BACKTRACE_MAX ? (uint32_t)g_Loaded.m_FrameCount : BACKTRACE_MAX;
    }

    uint64_t GetBacktraceAddr(HDump handle, uint32_t index)
    {
        if (index >= GetBacktraceAddrCount(handle))
            return 0;
        return g_Loaded.m_Backtrace[index];
    }

    const char* GetExtraData(HDump handle)
    {
        return IsValidHandle(handle) ? g_Loaded.m_ExtraData : 0;
    }

    void Release(HDump handle)
    {
        (void)handle;
        memset(&g_Loaded, 0, sizeof(g_Loaded));
    }

    // Installed handlers stay in place; WriteCrash returns at once while the flag is off. Direct
    // calls to WriteDump are not affected.
    void EnableHandler(bool enable)
    {
        g_Enabled = enable;
        g_HandlerEnabled = enable;
    }

    bool IsHandlerEnabled()
    {
        return g_Enabled;
    }

    uint32_t GetBacktrace(void* context, uint64_t* addresses, uint32_t count)
    {
        // The cap applies to the current stack alone: a request for 100 becomes 62 without a
        // context, but is passed on unchanged with one, so addresses must have room for count
        // entries.
        if (!context && count > CURRENT_STACK_MAX)
            count = CURRENT_STACK_MAX;
        return PlatformBacktrace(context, addresses, count);
    }

    void InstallHandler(int signum)
    {
        PlatformInstallSignalHandler(signum);
    }

    // Has to be called before WriteCrash for the number to reach the file. The value then stays in
    // the current record until it is set again or Init clears it.
    void SetCrashSignum(int32_t signum)
    {
        g_Current.m_Signum = signum;
    }
}
