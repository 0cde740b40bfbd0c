// Easing curves: progress in [0, 1] over normalised time, sampled from
// precomputed tables (types 0-40) or from custom values (TYPE_CUSTOM).
#ifndef TN_TLIB_MATH_EASING_H
#define TN_TLIB_MATH_EASING_H

#include <stdint.h>

#include "tlib/math/vmath.h"

namespace tnEasing
{
    // Same numbers as the scripts' EASING_* constants.
    enum Type
    {
        TYPE_LINEAR         = 0,
        TYPE_INQUAD         = 1,
        TYPE_OUTQUAD        = 2,
        TYPE_INOUTQUAD      = 3,
        TYPE_OUTINQUAD      = 4,
        TYPE_INCUBIC        = 5,
        TYPE_OUTCUBIC       = 6,
        TYPE_INOUTCUBIC     = 7,
        TYPE_OUTINCUBIC     = 8,
        TYPE_INQUART        = 9,
        TYPE_OUTQUART       = 10,
        TYPE_INOUTQUART     = 11,
        TYPE_OUTINQUART     = 12,
        TYPE_INQUINT        = 13,
        TYPE_OUTQUINT       = 14,
        TYPE_INOUTQUINT     = 15,
        TYPE_OUTINQUINT     = 16,
        TYPE_INSINE         = 17,
        TYPE_OUTSINE        = 18,
        TYPE_INOUTSINE      = 19,
        TYPE_OUTINSINE      = 20,
        TYPE_INEXPO         = 21,
        TYPE_OUTEXPO        = 22,
        TYPE_INOUTEXPO      = 23,
        TYPE_OUTINEXPO      = 24,
        TYPE_INCIRC         = 25,
        TYPE_OUTCIRC        = 26,
        TYPE_INOUTCIRC      = 27,
        TYPE_OUTINCIRC      = 28,
        TYPE_INELASTIC      = 29,
        TYPE_OUTELASTIC     = 30,
        TYPE_INOUTELASTIC   = 31,
        TYPE_OUTINELASTIC   = 32,
        TYPE_INBACK         = 33,
        TYPE_OUTBACK        = 34,
        TYPE_INOUTBACK      = 35,
        TYPE_OUTINBACK      = 36,
        TYPE_INBOUNCE       = 37,
        TYPE_OUTBOUNCE      = 38,
        TYPE_INOUTBOUNCE    = 39,
        TYPE_OUTINBOUNCE    = 40,
        TYPE_CUSTOM         = 41,
        TYPE_COUNT          = 42,
    };

    struct Curve;
    // Releases what the curve's owner keeps alive for it (such as its custom values).
    typedef void (*ReleaseCallback)(Curve* curve);

    // A zeroed record is the linear curve without release callback. An
    // animation holding a copy calls the release callback once, when it ends.
    struct Curve
    {
        Curve() : m_Type(TYPE_LINEAR), m_CustomCurve(0), m_ReleaseCallback(0), m_UserData1(0), m_UserData2(0) {}
        explicit Curve(uint32_t type) : m_Type(type), m_CustomCurve(0), m_ReleaseCallback(0), m_UserData1(0), m_UserData2(0) {}

        uint32_t              m_Type;
        // Values of a TYPE_CUSTOM curve, spread evenly over [0, 1]; not owned.
        tnVMath::FloatVector* m_CustomCurve;
        ReleaseCallback       m_ReleaseCallback; // null when nothing must be released
        void*                 m_UserData1;
        uint64_t              m_UserData2;       // e.g. a Lua reference of the values
    };

    // t is clamped to [0, 1]. A custom curve with no values gives 0.
    float GetValue(const Curve& curve, float t);
    // type is a built-in curve, 0 to 40.
    float GetValue(uint32_t type, float t);
}

#endif
