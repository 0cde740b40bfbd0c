// The engine's path to the vector math, which the SDK headers also carry.
#ifndef TN_TLIB_MATH_VMATH_H
#define TN_TLIB_MATH_VMATH_H

#include <tnsdk/tlib/vmath.h>

#endif
