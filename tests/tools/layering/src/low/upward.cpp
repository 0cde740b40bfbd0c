// Reaches up into the library above.
#include "high/high.h"

int Upward() { return High(); }
