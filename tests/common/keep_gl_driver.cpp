// Linked into the tests that open windows: holds the GL driver loaded until
// the process ends, so that the blocks it keeps stay reachable from its own
// data instead of being reported as leaks of a module that is gone.
#ifdef TN_GL_DRIVER
#include <dlfcn.h>
#include <stdio.h>

namespace
{
    struct KeepGLDriver
    {
        KeepGLDriver()
        {
            if (!dlopen(TN_GL_DRIVER, RTLD_NOW | RTLD_NODELETE))
                fprintf(stderr, "keep_gl_driver: %s\n", dlerror());
        }
    };

    const KeepGLDriver g_KeepGLDriver;
}
#endif
