/*
 * Builds on the lower library: High() is 1 + 1 = 2.
 */
#include "high/high.h"

int High() { return Low() + 1; }
