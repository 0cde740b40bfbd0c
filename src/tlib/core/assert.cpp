// Failed assertions: print and stop, whatever the debug flag says.
#include <stdio.h>
#include <stdlib.h>
#include <tnsdk/tlib/assert.h>

extern "C" void tnAssertFailed(const char* expression, const char* message, const char* file, int line)
{
    if (message)
        fprintf(stderr, "Assertion failed: %s (%s), file %s, line %d\n", expression, message, file, line);
    else
        fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    fflush(stderr);
    abort();
}
