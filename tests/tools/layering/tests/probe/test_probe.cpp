// Tests may look inside a library.
#include "high/high_private.h"

int main() { return HighInternal(); }
