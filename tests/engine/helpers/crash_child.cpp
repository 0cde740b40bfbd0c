// A process that installs the crash handler and then dies the way its
// argument names, for the tests that read the record it leaves:
//   null, thread, divide, overflow  a fault on the main thread (or another)
//   thread_overflow                 a stack overflow on a thread tlib started
//   modules DIR COUNT               abort() with DIR/crash_module_NNN.so for
//                                   NNN below COUNT loaded before the handler
//   abort                           abort()
//   callback_fault                  abort(), and a fault in the user callback
//   wait                            prints "ready" and waits for a signal
//   usr1                            raises SIGUSR1, installed as one more signal
//   forbidden                       a fault after which any heap or stdio
//                                   call ends the process with exit code 42
// Exit code 77: the mode cannot run in this build.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/crash/crash.h"
#include "tlib/thread/thread.h"
#include "tlib/tlib.h"

#if defined(__SANITIZE_ADDRESS__)
#define TN_CHILD_INTERPOSES 0
#else
#define TN_CHILD_INTERPOSES 1
#endif

static volatile bool g_Forbidden = false;
static int* volatile g_Null = 0;
static volatile int g_Zero = 0;
static volatile int g_Seven = 7;

#if TN_CHILD_INTERPOSES

// Once forbidden, the crash writer must not reach the heap or stdio.
static void CheckAllowed()
{
    if (g_Forbidden)
    {
        static const char TEXT[] = "crash_child: heap or stdio call at crash time\n";
        ssize_t ignored = write(2, TEXT, sizeof(TEXT) - 1);
        (void)ignored;
        _exit(42);
    }
}

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void  __libc_free(void* pointer);

extern "C" void* malloc(size_t size) { CheckAllowed(); return __libc_malloc(size); }
extern "C" void* calloc(size_t count, size_t size) { CheckAllowed(); return __libc_calloc(count, size); }
extern "C" void* realloc(void* pointer, size_t size) { CheckAllowed(); return __libc_realloc(pointer, size); }
extern "C" void  free(void* pointer) { CheckAllowed(); __libc_free(pointer); }

template <typename F>
static F Next(const char* name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* file)
{
    CheckAllowed();
    static auto next = Next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    return next(data, size, count, file);
}

extern "C" int fflush(FILE* file)
{
    CheckAllowed();
    static auto next = Next<int (*)(FILE*)>("fflush");
    return next(file);
}

extern "C" int fputs(const char* text, FILE* file)
{
    CheckAllowed();
    static auto next = Next<int (*)(const char*, FILE*)>("fputs");
    return next(text, file);
}

extern "C" int vfprintf(FILE* file, const char* format, va_list args)
{
    CheckAllowed();
    static auto next = Next<int (*)(FILE*, const char*, va_list)>("vfprintf");
    return next(file, format, args);
}

extern "C" int fprintf(FILE* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vfprintf(file, format, args);
    va_end(args);
    return n;
}

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    CheckAllowed();
    static auto next = Next<int (*)(char*, size_t, const char*, va_list)>("vsnprintf");
    return next(buffer, size, format, args);
}

extern "C" int snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}
#endif

// Exported (the executable's symbols are) so that the record names them.
extern "C" __attribute__((noinline, no_sanitize("address", "undefined"))) void CrashChildFault()
{
    *g_Null = 1;
}

extern "C" __attribute__((noinline, no_sanitize("undefined"))) int CrashChildDivide()
{
    return g_Seven / g_Zero;
}

extern "C" __attribute__((noinline)) int CrashChildRecurse(int depth)
{
    volatile char frame[512];
    frame[0] = (char)depth;
    int below = g_Zero == 0 ? CrashChildRecurse(depth + 1) : 0;
    return below + frame[0];
}

static void FaultInCallback(void*, char* text_end, uint32_t room)
{
    if (room > 8)
        memcpy(text_end, "partial", 8);
    CrashChildFault();
}

static void* FaultOnThread(void*)
{
    CrashChildFault();
    return 0;
}

static void RecurseOnThread(void*)
{
    CrashChildRecurse(0);
}

// False when a module would not load.
static bool LoadModules(const char* dir, int count)
{
    for (int i = 0; i < count; ++i)
    {
        char path[1024];
        snprintf(path, sizeof(path), "%s/crash_module_%03d.so", dir, i);
        if (!dlopen(path, RTLD_NOW | RTLD_LOCAL))
        {
            fprintf(stderr, "crash_child: %s\n", dlerror());
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    struct rlimit no_core = { 0, 0 };
    setrlimit(RLIMIT_CORE, &no_core);

    if (strcmp(mode, "modules") == 0 && (argc < 4 || !LoadModules(argv[2], atoi(argv[3]))))
        return 6;

    // As the engine runs: debug mode off before the handler is installed.
    tnLib::SetDebugEnabled(false);
    tnCrash::Init("1.2.3", "0123456789abcdef0123456789abcdef01234567");
    if (!tnCrash::IsInitialized())
        return 3;
    tnCrash::SetUserField(0, "child");

    if (strcmp(mode, "null") == 0)
    {
        CrashChildFault();
    }
    else if (strcmp(mode, "thread") == 0)
    {
        pthread_t thread;
        pthread_create(&thread, 0, FaultOnThread, 0);
        pthread_join(thread, 0);
    }
    else if (strcmp(mode, "thread_overflow") == 0)
    {
        tnThread::Join(tnThread::New(RecurseOnThread, 128 * 1024, 0, "overflow"));
    }
    else if (strcmp(mode, "divide") == 0)
    {
        return CrashChildDivide();
    }
    else if (strcmp(mode, "overflow") == 0)
    {
        return CrashChildRecurse(0);
    }
    else if (strcmp(mode, "abort") == 0 || strcmp(mode, "modules") == 0)
    {
        abort();
    }
    else if (strcmp(mode, "usr1") == 0)
    {
        tnCrash::InstallHandler(SIGUSR1);
        raise(SIGUSR1);
    }
    else if (strcmp(mode, "callback_fault") == 0)
    {
        tnCrash::SetUserCallback(FaultInCallback, 0);
        abort();
    }
    else if (strcmp(mode, "wait") == 0)
    {
        static const char READY[] = "ready\n";
        if (write(1, READY, sizeof(READY) - 1) != (ssize_t)(sizeof(READY) - 1))
            return 4;
        for (;;)
            pause();
    }
    else if (strcmp(mode, "forbidden") == 0)
    {
        if (!TN_CHILD_INTERPOSES)
            return 77;
        g_Forbidden = true;
        CrashChildFault();
    }
    return 5;
}
