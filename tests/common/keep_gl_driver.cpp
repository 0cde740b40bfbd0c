// Linked into the tests that open windows. Holds the GL driver loaded until
// the process ends, so that the blocks it keeps stay reachable from its own
// data instead of being reported as leaks of a module that is gone. Under the
// thread check the driver rasterizes on the calling thread: its own threads
// synchronise with futexes the check cannot see (tools/tsan.supp).
#include <stdio.h>
#include <stdlib.h>

#ifdef TN_GL_DRIVER
#include <dlfcn.h>
#endif

#ifdef __SANITIZE_ADDRESS__
// The leak checker's own record of the thread-local blocks of libraries
// loaded at run time (the driver's) can hold a range that is not memory, and
// scanning it kills the check. Those blocks are heap blocks it reaches through
// the C library's records anyway; without the record it can only report
// more, never less. The processes the tests start get the same option
// (engine_process.h, tn_window_process_test).
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
#endif

namespace
{
    struct KeepGLDriver
    {
        KeepGLDriver()
        {
#ifdef __SANITIZE_THREAD__
            setenv("LP_NUM_THREADS", "0", 0);
#endif
#ifdef TN_GL_DRIVER
            if (!dlopen(TN_GL_DRIVER, RTLD_NOW | RTLD_NODELETE))
                fprintf(stderr, "keep_gl_driver: %s\n", dlerror());
#endif
        }
    };

    const KeepGLDriver g_KeepGLDriver;
}
