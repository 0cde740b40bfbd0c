/*
 * Calls a function of the higher library through its private header.
 */
#include "high/high_private.h"

int Peek() { return HighInternal(); }
