// Log lines to stderr, the optional log file and the log server.
#include "tlib/diag/log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/diag/log_server.h"
#include "tlib/tlib.h"

namespace tnLog
{
    // The log file stops growing once this much has been logged.
    static const uint32_t MAX_LOGGED_FOR_FILE = 32 * 1024 * 1024;
    // Replaces the tail of a line that is too long. It has 23 characters plus the terminator,
    // hence the "sizeof - 1" where only characters count.
    static const char TRUNCATED[] = "...\n[Output truncated]\n";

    // By default just the DEBUG severity is dropped.
    static Severity           g_Threshold = LOG_SEVERITY_USER;
    // 64 bits so that the file cap cannot wrap back open after 4 GiB.
    static uint64_t           g_LoggedCount = 0;
    static FILE*              g_LogFile = 0;
    static LogCallback        g_Callback = 0;
    static void*              g_CallbackUserData = 0;
    // Held by pointer, so the hooks must outlive their use.
    static const ServerHooks* g_ServerHooks = 0;
    // Read by writers on any thread.
    static bool               g_ServerRunning = false;

    const char* SeverityLabel(Severity severity)
    {
        switch (severity)
        {
            case LOG_SEVERITY_DEBUG:
            case LOG_SEVERITY_USER:    return "DEBUG";
            case LOG_SEVERITY_INFO:    return "INFO";
            case LOG_SEVERITY_WARNING: return "WARNING";
            case LOG_SEVERITY_ERROR:   return "ERROR";
            case LOG_SEVERITY_FATAL:   return "FATAL";
        }
        TN_ASSERT(0);
        return "";
    }

    // Builds the line once on the stack, counts it, then hands it either to the callback or to
    // stderr, the log file and the server. Lines rejected by the first test are not counted.
    void WriteV(Severity severity, const char* domain, const char* format, va_list args)
    {
        if (!tnLib::DebugEnabled() || severity < g_Threshold)
            return;

        const char* label = SeverityLabel(severity);

        // 3966 characters and the terminator; one more byte to tell a line that
        // fits exactly from one that was cut.
        char line[MAX_LINE_LENGTH + 2];
        int prefix = snprintf(line, sizeof(line), "%s:%s: ", label, domain);
        if (prefix < 0)
            return;
        // snprintf returns the length it wanted, not what it stored. Clamping to 3967 keeps the
        // write position inside the buffer and leaves vsnprintf one byte for its terminator.
        if (prefix > (int)sizeof(line) - 1)
            prefix = sizeof(line) - 1;
        // A formatting error still logs the prefix with an empty text.
        int text = vsnprintf(line + prefix, sizeof(line) - prefix, format, args);
        if (text < 0)
            text = 0;

        uint32_t n;
        uint32_t wanted = (uint32_t)prefix + (uint32_t)text;
        // The newline must fit too: 3965 characters give a line of 3966, while 3966 characters are
        // already cut.
        if (wanted + 1 <= MAX_LINE_LENGTH)
        {
            line[wanted] = '\n';
            line[wanted + 1] = 0;
            n = wanted + 1;
        }
        else
        {
            // Keeps the first 3943 characters; the 23 of the marker bring the line to exactly
            // 3966, and copying the marker's own terminator closes it.
            uint32_t keep = MAX_LINE_LENGTH - (sizeof(TRUNCATED) - 1);
            memcpy(line + keep, TRUNCATED, sizeof(TRUNCATED));
            n = MAX_LINE_LENGTH;
        }

        // Each writer gets the total including its own line, which the file cap below is tested
        // against. Lines that go to the callback count as well.
        uint64_t count = __atomic_add_fetch(&g_LoggedCount, (uint64_t)n, __ATOMIC_RELAXED);

        // A callback replaces the other outputs rather than adding to them.
        if (g_Callback)
        {
            g_Callback(g_CallbackUserData, line);
            return;
        }

        fwrite(line, 1, n, stderr);

        if (tnLib::FeaturesEnabled(tnLib::FEATURE_LOG_FILE_AND_SERVER))
        {
            if (g_LogFile && count < MAX_LOGGED_FOR_FILE)
            {
                fwrite(line, 1, n, g_LogFile);
                // Flushing each line leaves nothing in the stdio buffer, which WriteSignalSafe
                // relies on when it writes to the descriptor directly.
                fflush(g_LogFile);
            }
            // Pairs with the release store in Initialize, so a thread that sees the flag set also
            // sees the hooks pointer.
            if (__atomic_load_n(&g_ServerRunning, __ATOMIC_ACQUIRE))
                g_ServerHooks->m_Post(line, n);
        }
    }

    void Write(Severity severity, const char* domain, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        WriteV(severity, domain, format, args);
        va_end(args);
    }

    // Stops silently at capacity and adds no terminator; callers track the length instead.
    static void AppendText(char* line, uint32_t* length, uint32_t capacity, const char* text)
    {
        while (*text && *length < capacity)
            line[(*length)++] = *text++;
    }

    // write may take only part of the data, so the loop resumes after the bytes accepted. An
    // interrupted call is repeated; another error, or a result of zero, drops the rest.
    static void WriteAll(int fd, const char* data, uint32_t size)
    {
        while (size)
        {
            ssize_t n = write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data += n;
            size -= (uint32_t)n;
        }
    }

    void WriteSignalSafe(Severity severity, const char* domain, const char* text)
    {
        if (!tnLib::DebugEnabled() || severity < g_Threshold)
            return;
        char line[MAX_LINE_LENGTH];
        uint32_t n = 0;
        // Room for the newline is kept back; a longer text is cut short.
        const uint32_t capacity = MAX_LINE_LENGTH - 1;
        AppendText(line, &n, capacity, SeverityLabel(severity));
        AppendText(line, &n, capacity, ":");
        AppendText(line, &n, capacity, domain);
        AppendText(line, &n, capacity, ": ");
        AppendText(line, &n, capacity, text);
        // n is at most 3965 here, so the newline always has a slot.
        line[n++] = '\n';

        uint64_t count = __atomic_add_fetch(&g_LoggedCount, (uint64_t)n, __ATOMIC_RELAXED);
        WriteAll(2, line, n);
        // Read once, so the test and the use below see the same pointer.
        FILE* file = g_LogFile;
        if (file && count < MAX_LOGGED_FOR_FILE && tnLib::FeaturesEnabled(tnLib::FEATURE_LOG_FILE_AND_SERVER))
        {
            // Every buffered write is flushed at once, so the descriptor's
            // offset is where the next line belongs.
            int fd = fileno(file);
            if (fd >= 0)
                WriteAll(fd, line, n);
        }
    }

    void SetThreshold(Severity severity)
    {
        g_Threshold = severity;
    }

    Severity GetThreshold()
    {
        return g_Threshold;
    }

    // The old file is closed first, and "wb" empties an existing file at the new path. If opening
    // fails, no log file is active and the message goes to the remaining outputs.
    void SetLogFile(const char* path)
    {
        if (g_LogFile)
        {
            fclose(g_LogFile);
            g_LogFile = 0;
        }
        g_LogFile = fopen(path, "wb");
        if (g_LogFile)
            Write(LOG_SEVERITY_INFO, "TLIB", "Writing log to: %s", path);
        else
            Write(LOG_SEVERITY_FATAL, "TLIB", "Failed to open log-file '%s'", path);
    }

    void SetCallback(LogCallback callback, void* user_data)
    {
        g_Callback = callback;
        g_CallbackUserData = user_data;
    }

    // Set the hooks before Initialize and keep them until Finalize, which calls m_Stop through
    // whatever pointer is current.
    void SetServerHooks(const ServerHooks* hooks)
    {
        g_ServerHooks = hooks;
    }

    void Initialize(const InitParams* params)
    {
        (void)params;
        if (g_ServerRunning)
        {
            fprintf(stderr, "ERROR:TLIB: tnLog already initialized\n");
            return;
        }
        __atomic_store_n(&g_LoggedCount, 0, __ATOMIC_RELAXED);
        if (tnLib::DebugEnabled() && tnLib::FeaturesEnabled(tnLib::FEATURE_LOG_FILE_AND_SERVER))
        {
            if (!g_ServerHooks)
                g_ServerHooks = DefaultServerHooks();
            // The flag is raised after m_Start returns, so lines logged during start-up are not
            // posted to the server. A failed start leaves it false, and Initialize may be called
            // again.
            __atomic_store_n(&g_ServerRunning, g_ServerHooks->m_Start(), __ATOMIC_RELEASE);
        }
    }

    void Finalize()
    {
        if (g_ServerRunning)
        {
            // Lowered before m_Stop so that new lines stop being posted while the server shuts
            // down.
            __atomic_store_n(&g_ServerRunning, false, __ATOMIC_RELEASE);
            g_ServerHooks->m_Stop();
        }
        // Closed after the server has stopped, because the library's own server thread can itself
        // log lines until it is joined.
        if (g_LogFile)
        {
            fclose(g_LogFile);
            g_LogFile = 0;
        }
    }

    uint64_t GetLoggedCount()
    {
        return __atomic_load_n(&g_LoggedCount, __ATOMIC_RELAXED);
    }
}
