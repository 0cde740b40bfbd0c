// Easing tables are built once, on first use, from the curves' formulas in
// double precision and stored as floats.
#include "tlib/math/easing.h"

#include <math.h>

#include <tnsdk/tlib/assert.h>

namespace tnEasing
{
    namespace
    {
        // Equals 41, since the built-in types are numbered 0 to 40 and TYPE_CUSTOM follows them.
        // It sizes both the function list and the table, so a new built-in curve needs a number
        // below TYPE_CUSTOM and a function at the same position.
        const uint32_t BUILTIN_COUNT = TYPE_CUSTOM;
        // Entry i is f(i / (SAMPLE_COUNT - 1)); the extra last entry is 1 and never read.
        const int      SAMPLE_COUNT  = 64;
        const int      ROW_SIZE      = SAMPLE_COUNT + 1;

        const double PI = 3.14159265358979323846;

        typedef double (*CurveFunction)(double t);

        // Turns an ease-in into its ease-out by a half turn about (0.5, 0.5). With InQuad, t =
        // 0.25 gives 1 - 0.75 * 0.75 = 0.4375.
        template <CurveFunction IN>
        double OutOf(double t)
        {
            return 1.0 - IN(1.0 - t);
        }

        // Squeezes IN into the first half and OUT into the second, each at half height. With
        // InQuad, 0.25 gives IN(0.5) / 2 = 0.125 and 0.75 gives 0.5 + 0.75 / 2 = 0.875.
        template <CurveFunction IN, CurveFunction OUT>
        double InOutOf(double t)
        {
            return t < 0.5 ? IN(2.0 * t) / 2.0 : 0.5 + OUT(2.0 * t - 1.0) / 2.0;
        }

        template <CurveFunction IN, CurveFunction OUT>
        double OutInOf(double t)
        {
            return t < 0.5 ? OUT(2.0 * t) / 2.0 : 0.5 + IN(2.0 * t - 1.0) / 2.0;
        }

        double Linear(double t) { return t; }
        double InQuad(double t) { return t * t; }
        double InCubic(double t) { return t * t * t; }
        double InQuart(double t) { return t * t * t * t; }
        double InQuint(double t) { return t * t * t * t * t; }
        double InSine(double t) { return 1.0 - cos(PI * t / 2.0); }
        // Needs t within [0, 1], or the square root gets a negative argument; the sampling and the
        // mirrored forms keep to that range.
        double InCirc(double t) { return 1.0 - sqrt(1.0 - t * t); }

        // The exponential curves are offset by 0.001 so that they meet their ends,
        // which are then pinned exactly.
        double InExpo(double t)
        {
            // Exact comparison works because the first and last samples are exactly 0 and 1.
            // Without the pins the formula would give about -0.00002 at 0 and 0.999 at 1.
            if (t == 0.0)
                return 0.0;
            if (t == 1.0)
                return 1.0;
            return pow(2.0, 10.0 * (t - 1.0)) - 0.001;
        }

        double OutExpo(double t)
        {
            if (t == 1.0)
                return 1.0;
            return 1.001 * (1.0 - pow(2.0, -10.0 * t));
        }

        double InOutExpo(double t)
        {
            if (t == 0.0)
                return 0.0;
            if (t == 1.0)
                return 1.0;
            // The halves do not quite meet: the first rises to 0.4995 and the second starts at
            // 0.50025. No sample falls on 0.5 (it would be number 31.5), so interpolation between
            // samples 31 and 32 bridges the step.
            if (t < 0.5)
                return 0.5 * pow(2.0, 10.0 * (2.0 * t - 1.0)) - 0.0005;
            return 0.5 * 1.0005 * (2.0 - pow(2.0, -10.0 * (2.0 * t - 1.0)));
        }

        const double ELASTIC_PERIOD = 0.3;

        double InElastic(double t)
        {
            if (t == 0.0)
                return 0.0;
            if (t == 1.0)
                return 1.0;
            // The shift 0.075 is a quarter of the period, so at t = 1 the sine is -1 and the curve
            // arrives at 1. At t = 0 the formula would leave about -0.0005, hence the pin.
            return -pow(2.0, 10.0 * (t - 1.0)) * sin((t - 1.0 - 0.075) * 2.0 * PI / ELASTIC_PERIOD);
        }

        double OutElastic(double t)
        {
            if (t == 0.0)
                return 0.0;
            if (t == 1.0)
                return 1.0;
            return pow(2.0, -10.0 * t) * sin((t - 0.075) * 2.0 * PI / ELASTIC_PERIOD) + 1.0;
        }

        // Each half has amplitude 1 over a change of 0.5, hence the phase 0.025.
        double OutInElastic(double t)
        {
            if (t < 0.5)
            {
                const double u = 2.0 * t;
                if (u == 0.0)
                    return 0.0;
                // At u = 0 the phase 0.025 is a twelfth of the period, so the sine is -0.5 and the
                // half starts at 0. Line up any change of phase or period with this, as the second
                // half relies on the same value to end at 1.
                return pow(2.0, -10.0 * u) * sin((u - 0.025) * 2.0 * PI / ELASTIC_PERIOD) + 0.5;
            }
            const double u = 2.0 * t - 1.0;
            if (u == 0.0)
                return 0.5;
            if (t == 1.0)
                return 1.0;
            return 0.5 - pow(2.0, 10.0 * (u - 1.0)) * sin((u - 1.0 - 0.025) * 2.0 * PI / ELASTIC_PERIOD);
        }

        const double BACK_OVERSHOOT = 1.70158;

        double InBack(double t)
        {
            const double s = BACK_OVERSHOOT;
            // Dips to about -0.1 near t = 0.42 before rising to 1, so results of the back curves
            // are not confined to [0, 1].
            return t * t * ((s + 1.0) * t - s);
        }

        double InOutBack(double t)
        {
            // Each half is scaled by 0.5, which would halve the dip too. The larger factor makes
            // up for it and keeps the dip near -0.1.
            const double s = BACK_OVERSHOOT * 1.525;
            if (t < 0.5)
            {
                const double u = 2.0 * t;
                return 0.5 * u * u * ((s + 1.0) * u - s);
            }
            // Runs from -1 to 0 over the second half, giving 0.5 * (-1 + 2) = 0.5 at the middle
            // and 1 at the end.
            const double u = 2.0 * t - 2.0;
            return 0.5 * (u * u * ((s + 1.0) * u + s) + 2.0);
        }

        // Four parabolas of the same steepness, 7.5625 being 2.75 squared. Each later piece is
        // centred on its own low point, and neighbours meet at 1: at x = 1 / 2.75 the second gives
        // 0.25 + 0.75.
        double OutBounce(double x)
        {
            if (x < 1.0 / 2.75)
                return 7.5625 * x * x;
            if (x < 2.0 / 2.75)
            {
                x -= 1.5 / 2.75;
                return 7.5625 * x * x + 0.75;
            }
            if (x < 2.5 / 2.75)
            {
                x -= 2.25 / 2.75;
                return 7.5625 * x * x + 0.9375;
            }
            x -= 2.625 / 2.75;
            return 7.5625 * x * x + 0.984375;
        }

        double InBounce(double t) { return 1.0 - OutBounce(1.0 - t); }

        // After the first rise each half bounces at full height.
        double OutInBounce(double t)
        {
            if (t < 0.5)
            {
                const double u = 2.0 * t;
                // Only the first rise is halved; later arcs are shifted down instead, so the first
                // trough lies at 0.75 - 0.5 = 0.25. Both forms give 0.5 where they join.
                return u < 1.0 / 2.75 ? 0.5 * OutBounce(u) : OutBounce(u) - 0.5;
            }
            // Runs backwards from 1 to 0, so the second half is the first one turned about the
            // middle point.
            const double v = 2.0 - 2.0 * t;
            return v < 1.0 / 2.75 ? 0.5 + 0.5 * (1.0 - OutBounce(v)) : 1.5 - OutBounce(v);
        }

        // The families' IN, OUT, INOUT and OUTIN in type order.
        #define TN_EASING_FAMILY(IN) \
            IN, OutOf<IN>, InOutOf<IN, OutOf<IN>>, OutInOf<IN, OutOf<IN>>

        // Indexed by Type, so the order here must match the enum: InQuad lands at 1, its OUT,
        // INOUT and OUTIN forms at 2 to 4, and OutInBounce at 40.
        const CurveFunction CURVE_FUNCTIONS[BUILTIN_COUNT] =
        {
            Linear,
            TN_EASING_FAMILY(InQuad),
            TN_EASING_FAMILY(InCubic),
            TN_EASING_FAMILY(InQuart),
            TN_EASING_FAMILY(InQuint),
            TN_EASING_FAMILY(InSine),
            InExpo, OutExpo, InOutExpo, OutInOf<InExpo, OutExpo>,
            TN_EASING_FAMILY(InCirc),
            InElastic, OutElastic, InOutOf<InElastic, OutElastic>, OutInElastic,
            InBack, OutOf<InBack>, InOutBack, OutInOf<InBack, OutOf<InBack>>,
            InBounce, OutBounce, InOutOf<InBounce, OutBounce>, OutInBounce,
        };

        #undef TN_EASING_FAMILY

        struct Table
        {
            Table()
            {
                for (uint32_t type = 0; type < BUILTIN_COUNT; ++type)
                {
                    float* row = m_Rows[type];
                    for (int i = 0; i < SAMPLE_COUNT; ++i)
                        row[i] = (float)CURVE_FUNCTIONS[type](i / (double)(SAMPLE_COUNT - 1));
                    // Every curve meets 0 and 1 exactly; the mirrored forms leave
                    // residues of about 1e-16 there in double arithmetic.
                    row[0] = 0.0f;
                    row[SAMPLE_COUNT - 1] = 1.0f;
                    row[SAMPLE_COUNT] = 1.0f;
                }
            }

            float m_Rows[BUILTIN_COUNT][ROW_SIZE];
        };

        const Table& GetTable()
        {
            // The language runs this initialisation once even when several threads arrive
            // together; afterwards the table is only read, so sampling takes no lock of its own.
            static const Table table;
            return table;
        }

        // Interpolates linearly between count evenly spaced samples; count must be at least 1. For
        // 64 samples, t = 0.5 lies at 31.5 and gives the mean of samples 31 and 32.
        float Sample(const float* samples, int32_t count, float t)
        {
            // A non-number t takes the start as well.
            if (!(t > 0.0f))
                t = 0.0f;
            else if (t > 1.0f)
                t = 1.0f;

            // A single sample leaves no segment to divide by, so it is returned for every t.
            const int32_t n = count - 1;
            if (n == 0)
                return samples[0];
            const float segments = (float)n;
            int32_t index = (int32_t)(t * segments);
            // For very large counts the float may round above n (16777219 becomes 16777220), which
            // would put the index past the last sample.
            if (index > n)
                index = n;
            const float frac = (t - (float)index / segments) * segments;
            // At t = 1 the index is already n; the limit keeps the second read inside the samples.
            const int32_t next = index + 1 < n ? index + 1 : n;
            return (1.0f - frac) * samples[index] + frac * samples[next];
        }
    }

    float GetValue(const Curve& curve, float t)
    {
        if (curve.m_Type == TYPE_CUSTOM)
        {
            const tnVMath::FloatVector* values = curve.m_CustomCurve;
            // Also upholds the minimum of one sample that Sample needs.
            if (!values || values->m_Size <= 0)
                return 0.0f;
            return Sample(values->m_Values, values->m_Size, t);
        }
        return GetValue(curve.m_Type, t);
    }

    float GetValue(uint32_t type, float t)
    {
        // TYPE_CUSTOM is refused here because a bare type carries no values to sample.
        TN_ASSERT(type < BUILTIN_COUNT);
        return Sample(GetTable().m_Rows[type], SAMPLE_COUNT, t);
    }
}
