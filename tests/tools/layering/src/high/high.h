// The library above, which links the lower one.
#include "low/low.h"

int High();
