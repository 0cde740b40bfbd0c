// Float-to-integer conversions defined for every input. A C++ conversion of
// NaN or of a value beyond the target's range is undefined; these give NaN 0
// and a value beyond the range the nearest end of it, and truncate toward
// zero in between like the plain conversion.
#ifndef TN_TLIB_MATH_FLOAT_INT_H
#define TN_TLIB_MATH_FLOAT_INT_H

#include <math.h>
#include <stdint.h>

namespace tnFloatInt
{
    inline int32_t ToInt32(double value)
    {
        if (!(value == value))
            return 0;
        if (value >= 2147483647.0)
            return INT32_MAX;
        if (value <= -2147483648.0)
            return INT32_MIN;
        return (int32_t)value;
    }

    inline uint32_t ToUint32(double value)
    {
        if (!(value > 0.0))
            return 0;
        if (value >= 4294967295.0)
            return UINT32_MAX;
        return (uint32_t)value;
    }

    // The low 16 bits of a finite value truncated toward zero, as the integer
    // conversion would give them for any magnitude (fmod is exact); 0 for NaN
    // and the infinities.
    inline uint16_t ToUint16Wrapped(double value)
    {
        // Inside the int32 range the conversion truncates and keeps the same low bits.
        if (value > -2147483648.0 && value < 2147483648.0)
            return (uint16_t)(int32_t)value;
        if (!isfinite(value))
            return 0;
        return (uint16_t)(int32_t)fmod(trunc(value), 65536.0);
    }

    // (int)(channel x 255) cut to its low 8 bits.
    inline uint32_t ToColorByte(float channel)
    {
        return (uint32_t)ToInt32((double)(channel * 255.0f)) & 0xFF;
    }
}

#endif
