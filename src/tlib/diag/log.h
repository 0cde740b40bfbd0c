// The one logging call of the engine. Silent while the debug flag is off.
#ifndef TN_TLIB_DIAG_LOG_H
#define TN_TLIB_DIAG_LOG_H

#include <stdarg.h>
#include <stdint.h>

namespace tnLog
{
    enum Severity
    {
        LOG_SEVERITY_DEBUG   = 0,
        LOG_SEVERITY_USER    = 1, // script output, printed as DEBUG
        LOG_SEVERITY_INFO    = 2,
        LOG_SEVERITY_WARNING = 3,
        LOG_SEVERITY_ERROR   = 4,
        LOG_SEVERITY_FATAL   = 5,
    };

    // The longest line, newline included.
    enum { MAX_LINE_LENGTH = 3966 };

    typedef void (*LogCallback)(void* user_data, const char* line);

    struct InitParams
    {
        InitParams() : m_Unused(0) {}
        uint32_t m_Unused;
    };

    // Where the log server plugs in: Start is called by Initialize in debug
    // mode, Post for every line, Stop by Finalize.
    struct ServerHooks
    {
        bool (*m_Start)();
        void (*m_Post)(const char* line, uint32_t length);
        void (*m_Stop)();
    };

    void Write(Severity severity, const char* domain, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void WriteV(Severity severity, const char* domain, const char* format, va_list args);
    // The same line from a signal handler: no formatting, heap, locks or
    // stdio, only write(2) to stderr and the log file. The callback and the
    // log server are left out, since either may lock.
    void WriteSignalSafe(Severity severity, const char* domain, const char* text);

    void SetThreshold(Severity severity);
    Severity GetThreshold();
    void SetLogFile(const char* path);
    void SetCallback(LogCallback callback, void* user_data);
    void SetServerHooks(const ServerHooks* hooks);

    // Starts the log server in debug mode, through the hooks set, or the
    // library's own server (tlib/diag/log_server.h) when none were set.
    void Initialize(const InitParams* params);
    void Finalize();
    // The log server's port; 0 when no server runs.
    uint16_t GetPort();

    // Characters logged since Initialize, each line counted once.
    uint64_t GetLoggedCount();
    // Severity label as printed: "DEBUG" for DEBUG and USER.
    const char* SeverityLabel(Severity severity);
}

#endif
