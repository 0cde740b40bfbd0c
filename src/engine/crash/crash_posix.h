// What the crash record needs of the platform layer (crash_posix.cpp on
// Linux): handlers, modules, stack walks, symbols and plain file calls.
// Everything used at crash time is async-signal-safe.
#ifndef TN_ENGINE_CRASH_POSIX_H
#define TN_ENGINE_CRASH_POSIX_H

#include <stdint.h>

namespace tnCrash
{
    // True while a fault or signal handler runs on some thread; crash-time
    // work then logs through the signal-safe writer and leaves stdio alone.
    bool InSignalHandler();
    void SetInSignalHandler(bool in_handler);
    // The current record's signal number, set before a fault or a requested
    // dump is written.
    void SetCrashSignum(int32_t signum);
    // For a fault inside the user callback: writes the record with the text
    // as it was before the callback; false when no callback was running.
    bool WriteCrashAfterCallbackFault();

    // Done once at installation so that nothing at crash time allocates
    // for its first use (the stack walker loads its unwinder then).
    void PlatformPrepare();
    // The fault handlers (signal number SIGNUM_CRASH, a walk from the fault)
    // and the signal path's handlers.
    void PlatformInstallHandlers();
    void PlatformInstallSignalHandler(int signum);

    // path is null when the module's file is unknown.
    typedef void (*ModuleVisitor)(void* user_data, const char* path, uint64_t base);
    // False when the modules could not be listed.
    bool PlatformEnumerateModules(ModuleVisitor visitor, void* user_data);

    uint32_t PlatformBacktrace(void* context, uint64_t* addresses, uint32_t count);
    // The nearest symbol at or below the address and its start; false when none.
    bool PlatformSymbolise(uint64_t address, const char** name, uint64_t* start);

    // Plain descriptors: -1 when the file cannot be created or opened.
    int  PlatformCreateFile(const char* path);
    int  PlatformOpenFile(const char* path);
    bool PlatformWriteAll(int fd, const void* data, uint32_t size);
    // Bytes read, fewer than size only at the end of the file or on failure.
    uint32_t PlatformReadAll(int fd, void* data, uint32_t size);
    void PlatformCloseFile(int fd);
    void PlatformRemoveFile(const char* path);
}

#endif
