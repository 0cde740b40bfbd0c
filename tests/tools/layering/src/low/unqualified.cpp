/*
 * Calls Low() through a header named without its directory.
 */
#include "low.h"

int Unqualified() { return Low(); }
