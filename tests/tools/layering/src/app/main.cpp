/*
 * Exits with 0 while High() is one above Low(): 2 - 1 - 1.
 */
#include "high/high.h"
#include "low/low.h"

int main() { return High() - Low() - 1; }
