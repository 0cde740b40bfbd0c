// Drags the library above into whoever includes it.
#include "high/high.h"
