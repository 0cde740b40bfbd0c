// Linux crash handling: sigaction handlers on an alternate signal stack (so
// a stack overflow is caught: the installing thread gets one here, every
// thread tlib starts has its own), the module list from the dynamic loader,
// stack walks by backtrace and symbol names by dladdr. The handlers end the
// process by the signal's default action once the record is written.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "engine/crash/crash.h"
#include "engine/crash/crash_posix.h"
#include "tlib/thread/thread.h"

namespace tnCrash
{
    // Room for the handler, the unwinder and the log line buffers, as on
    // every thread tlib starts.
    static const size_t ALT_STACK_SIZE = tnThread::SIGNAL_STACK_SIZE;
    // Frames of the handler itself that a walk from a fault skips.
    static const uint32_t HANDLER_FRAMES_MAX = 32;

    static const int FAULT_SIGNALS[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL };
    static const int PLAIN_SIGNALS[] = { SIGABRT, SIGINT, SIGTERM };

    static volatile sig_atomic_t g_InSignalHandler = 0;
    // The thread that writes the record; 0 before any crash.
    static int g_CrashingThread = 0;
    // Mapped, not static: a sanitizer runtime may unmap the stack it finds installed.
    static void* g_AltStack = 0;

    bool InSignalHandler()
    {
        return g_InSignalHandler != 0;
    }

    void SetInSignalHandler(bool in_handler)
    {
        g_InSignalHandler = in_handler ? 1 : 0;
    }

    void PlatformPrepare()
    {
        // The first walk loads the unwinder, which allocates.
        void* frames[4];
        backtrace(frames, 4);

        if (!g_AltStack)
        {
            void* stack = mmap(0, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (stack != MAP_FAILED)
                g_AltStack = stack;
        }
        if (g_AltStack)
        {
            stack_t alt;
            memset(&alt, 0, sizeof(alt));
            alt.ss_sp = g_AltStack;
            alt.ss_size = ALT_STACK_SIZE;
            sigaltstack(&alt, 0);
        }
    }

    static void RestoreDefault(int signum)
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signum, &action, 0);
    }

    // True for the first thread that crashes. A second crash on the same
    // thread (inside the writer) ends the process, after writing the record
    // without the user callback's text when that is where it crashed; one
    // on another thread waits here until the first has ended the process.
    static bool ClaimWriter(int signum)
    {
        int self = (int)syscall(SYS_gettid);
        int expected = 0;
        if (__atomic_compare_exchange_n(&g_CrashingThread, &expected, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
        if (expected == self)
        {
            RestoreDefault(signum);
            SetInSignalHandler(true);
            WriteCrashAfterCallbackFault();
            return false;
        }
        for (;;)
            pause();
    }

    // The signal stays blocked while its handler runs, so it is delivered,
    // now with its default action, as soon as the handler returns.
    static void EndBySignal(int signum)
    {
        RestoreDefault(signum);
        raise(signum);
    }

    static void FaultHandler(int signum, siginfo_t*, void* context)
    {
        if (ClaimWriter(signum))
        {
            RestoreDefault(signum);
            SetInSignalHandler(true);
            SetCrashSignum(SIGNUM_CRASH);
            WriteCrash(context);
        }
        EndBySignal(signum);
    }

    static void SignalHandler(int signum, siginfo_t*, void*)
    {
        if (ClaimWriter(signum))
        {
            RestoreDefault(signum);
            SetInSignalHandler(true);
            WriteCrash(0);
        }
        EndBySignal(signum);
    }

    static void Install(int signum, void (*handler)(int, siginfo_t*, void*))
    {
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_sigaction = handler;
        // A stop request during the writing waits until the record is out.
        sigemptyset(&action.sa_mask);
        for (int plain : PLAIN_SIGNALS)
            sigaddset(&action.sa_mask, plain);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(signum, &action, 0);
    }

    void PlatformInstallHandlers()
    {
        for (int signum : FAULT_SIGNALS)
            Install(signum, FaultHandler);
        for (int signum : PLAIN_SIGNALS)
            Install(signum, SignalHandler);
    }

    void PlatformInstallSignalHandler(int signum)
    {
        Install(signum, SignalHandler);
    }

    struct ModuleWalk
    {
        ModuleVisitor m_Visitor;
        void*         m_UserData;
        bool          m_First;
    };

    static int VisitModule(struct dl_phdr_info* info, size_t, void* data)
    {
        ModuleWalk* walk = (ModuleWalk*)data;
        // The lowest loaded segment is where the module is mapped, also for
        // an executable that is not position-independent (bias 0).
        uint64_t base = 0;
        bool found = false;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
        {
            const ElfW(Phdr)* header = &info->dlpi_phdr[i];
            if (header->p_type != PT_LOAD)
                continue;
            uint64_t start = (uint64_t)info->dlpi_addr + header->p_vaddr;
            if (!found || start < base)
                base = start;
            found = true;
        }
        if (!found)
            base = (uint64_t)info->dlpi_addr;

        const char* path = info->dlpi_name;
        char executable[PATH_MAX_LENGTH];
        // The loader names the executable "".
        if ((!path || !path[0]) && walk->m_First)
        {
            ssize_t n = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
            if (n > 0)
            {
                executable[n] = 0;
                path = executable;
            }
        }
        walk->m_First = false;
        walk->m_Visitor(walk->m_UserData, (path && path[0]) ? path : 0, base);
        return 0;
    }

    bool PlatformEnumerateModules(ModuleVisitor visitor, void* user_data)
    {
        ModuleWalk walk = { visitor, user_data, true };
        dl_iterate_phdr(VisitModule, &walk);
        return !walk.m_First;
    }

    static uint64_t FaultAddress(void* context)
    {
        const ucontext_t* uc = (const ucontext_t*)context;
#if defined(__x86_64__)
        return (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
        return (uint64_t)uc->uc_mcontext.pc;
#else
        (void)uc;
        return 0;
#endif
    }

    uint32_t PlatformBacktrace(void* context, uint64_t* addresses, uint32_t count)
    {
        void* frames[BACKTRACE_MAX + HANDLER_FRAMES_MAX];
        uint32_t capacity = sizeof(frames) / sizeof(frames[0]);
        if (!context && count < capacity)
            capacity = count;
        int n = backtrace(frames, (int)capacity);
        if (n < 0)
            n = 0;

        // From a fault, the walk starts at the faulting instruction: the
        // handler's frames and the signal trampoline come before it. When
        // it is not among the frames (a jump to a bad address), every frame
        // is kept.
        uint32_t start = 0;
        if (context)
        {
            uint64_t pc = FaultAddress(context);
            for (int i = 0; i < n; ++i)
            {
                if ((uint64_t)frames[i] == pc)
                {
                    start = (uint32_t)i;
                    break;
                }
            }
        }
        uint32_t stored = 0;
        for (uint32_t i = start; i < (uint32_t)n && stored < count; ++i)
            addresses[stored++] = (uint64_t)frames[i];
        return stored;
    }

    bool PlatformSymbolise(uint64_t address, const char** name, uint64_t* start)
    {
        Dl_info info;
        if (dladdr((void*)address, &info) == 0 || !info.dli_sname)
            return false;
        *name = info.dli_sname;
        *start = (uint64_t)info.dli_saddr;
        return true;
    }

    int PlatformCreateFile(const char* path)
    {
        int fd;
        do
            fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    int PlatformOpenFile(const char* path)
    {
        int fd;
        do
            fd = open(path, O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd;
    }

    bool PlatformWriteAll(int fd, const void* data, uint32_t size)
    {
        const char* bytes = (const char*)data;
        while (size)
        {
            ssize_t n = write(fd, bytes, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= (uint32_t)n;
        }
        return true;
    }

    uint32_t PlatformReadAll(int fd, void* data, uint32_t size)
    {
        char* bytes = (char*)data;
        uint32_t done = 0;
        while (done < size)
        {
            ssize_t n = read(fd, bytes + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (uint32_t)n;
        }
        return done;
    }

    void PlatformCloseFile(int fd)
    {
        close(fd);
    }

    void PlatformRemoveFile(const char* path)
    {
        if (path[0])
            unlink(path);
    }
}
