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
