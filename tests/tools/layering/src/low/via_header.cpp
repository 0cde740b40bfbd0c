/*
 * Calls High(), whose declaration arrives indirectly through the lower library's header.
 */
#include "low/leaky.h"

int ViaHeader() { return High(); }
