// tn_with_display COMMAND [ARGS...]: runs the command when an X display
// answers; otherwise says what is missing and exits 77, which the tests that
// run it through here count as skipped.
#include <stdio.h>
#include <unistd.h>

#include "common/display.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: tn_with_display COMMAND [ARGS...]\n");
        return 2;
    }
    const std::string missing = tnTest::MissingDisplay();
    if (!missing.empty())
    {
        printf("skipped: %s\n", missing.c_str());
        return 77;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
