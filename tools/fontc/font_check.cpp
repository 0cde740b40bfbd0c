// Checks of a TrueType file before the TrueType reader sees it. Each check
// mirrors what the reader reads, so a font that passes is read inside its
// bytes; offsets are computed in 64 bits.
#include "font_check.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace tnFontCheck
{
    namespace
    {
        // Component nesting the reader follows, and the points plus components
        // one glyph may make it build.
        const uint32_t MAX_COMPONENT_DEPTH = 8;
        // One counter is shared by the whole component tree of a glyph. The depth limit alone
        // would not bound the work, since each level may list many components that repeat the same
        // child.
        const uint32_t MAX_GLYPH_WORK = 1u << 16;

        // Font files are big-endian. These readers check no bounds, so each caller must first
        // prove that the bytes are there.
        uint16_t U16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
        int16_t  S16(const uint8_t* p) { return (int16_t)U16(p); }
        // The cast comes before the shift because a first byte of 0x80 or more, shifted by 24 as
        // an int, would overflow.
        uint32_t U32(const uint8_t* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

        // Returning false lets a check report its reason and leave in one statement. Messages are
        // cut at 255 characters.
        bool Fail(std::string* error, const char* format, ...)
        {
            char text[256];
            va_list args;
            va_start(args, format);
            vsnprintf(text, sizeof(text), format, args);
            va_end(args);
            *error = text;
            return false;
        }

        // m_Found tells a missing table from one that is present with length 0.
        struct Table
        {
            uint32_t m_Offset = 0;
            uint32_t m_Length = 0;
            bool     m_Found = false;
        };

        // The tags a TrueType or OpenType file may start with, as the reader takes them.
        bool IsFontTag(const uint8_t* p)
        {
            return (p[0] == '1' && p[1] == 0 && p[2] == 0 && p[3] == 0) || memcmp(p, "typ1", 4) == 0 ||
                   memcmp(p, "OTTO", 4) == 0 || (p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 0) ||
                   memcmp(p, "true", 4) == 0;
        }

        // The reader keeps the first table of each tag.
        Table FindTable(const uint8_t* data, uint32_t start, uint32_t count, const char* tag)
        {
            Table table;
            for (uint32_t i = 0; i < count; ++i)
            {
                // Records of 16 bytes follow the 12-byte header, with the offset at byte 8 and the
                // length at byte 12. For a font at 0, record 3 starts at 60 and its offset is read
                // at 68. CheckFont has bounded the directory and every record's range before it
                // calls this.
                const uint8_t* record = data + start + 12 + 16 * i;
                if (memcmp(record, tag, 4) == 0)
                {
                    table.m_Offset = U32(record + 8);
                    table.m_Length = U32(record + 12);
                    table.m_Found = true;
                    return table;
                }
            }
            return table;
        }

        // The character map subtable at sub, of avail bytes to the end of the
        // cmap table, read as the reader looks characters up.
        bool CheckCharacterMap(const uint8_t* sub, uint64_t avail, std::string* error)
        {
            // The caller guarantees just one byte here, so even the format field needs its own
            // check.
            if (avail < 2)
                return Fail(error, "its character map ends in its header");
            const uint32_t format = U16(sub);
            if (format == 0)
            {
                if (avail < 6 || U16(sub + 2) > avail)
                    return Fail(error, "its character map (format 0) runs past its table");
                return true;
            }
            if (format == 6)
            {
                // A 10-byte header is followed by 2 bytes per entry: 100 entries need 210 bytes.
                if (avail < 10 || 10 + 2ull * U16(sub + 8) > avail)
                    return Fail(error, "its character map (format 6) runs past its table");
                return true;
            }
            if (format == 12 || format == 13)
            {
                // Groups take 12 bytes each and their count has 32 bits, so the product must be
                // 64-bit: 0x20000000 groups would wrap to 0x80000000 bytes in 32 bits.
                if (avail < 16 || 16 + 12ull * U32(sub + 12) > avail)
                    return Fail(error, "its character map (format %u) runs past its table", format);
                return true;
            }
            if (format != 4)
                return Fail(error, "its character map has format %u, which the reader does not take", format);

            if (avail < 14)
                return Fail(error, "its character map (format 4) ends in its header");
            // The file stores these values doubled, as byte distances; halving turns them into
            // element counts. The entry selector is a plain step count.
            const uint64_t segments = U16(sub + 6) >> 1;
            uint32_t search_range = U16(sub + 8) >> 1;
            uint32_t entry_selector = U16(sub + 10);
            const uint32_t range_shift = U16(sub + 12) >> 1;
            // The 14-byte header, 2 bytes of padding and four arrays of 2 bytes per segment must
            // fit: 3 segments need 40 bytes. This also bounds the reads in the segment loop below.
            if (segments == 0 || 16 + 8 * segments > avail)
                return Fail(error, "its character map (format 4) of %u segments runs past its table", (uint32_t)segments);
            // The binary search, every step taken the far way: the furthest
            // each read can reach.
            const uint64_t end_counts = 14;
            const uint64_t last_end = end_counts + 2 * (segments - 1);
            if (end_counts + 2ull * range_shift > last_end)
                return Fail(error, "its character map (format 4) searches past its segments");
            // The search starts one entry low, because the reader steps forward by one entry when
            // it is done. With 3 segments, search range 2, selector 1 and shift 1, last_end is 18:
            // the search starts at 14, the one step adds 2 to make 16, and the final move lands on
            // 18, just inside.
            uint64_t search = end_counts + 2ull * range_shift - 2;
            for (; entry_selector > 0; --entry_selector)
            {
                // The range is halved before it is used, as the reader does, so the first step
                // covers half of the stored search range.
                search_range >>= 1;
                if (search + 2ull * search_range > last_end)
                    return Fail(error, "its character map (format 4) searches past its segments");
                search += 2ull * search_range;
            }
            // This is the step of one entry after the loop, which has to land on an end code too.
            if (search + 2 > last_end)
                return Fail(error, "its character map (format 4) searches past its segments");
            // Glyph indices through a range offset lie after the offset itself.
            for (uint64_t i = 0; i < segments; ++i)
            {
                const uint32_t end = U16(sub + end_counts + 2 * i);
                // The start codes follow the end codes and the 2 bytes of padding. The deltas come
                // next, then the range offsets, which gives the 6 * segments below.
                const uint32_t start = U16(sub + 16 + 2 * segments + 2 * i);
                const uint64_t at = 16 + 6 * segments + 2 * i;
                const uint32_t range_offset = U16(sub + at);
                // The last character of the segment reads furthest. With 3 segments, segment 0 has
                // its offset at 34; a range offset of 6 and characters 65 to 67 need 34 + 6 + 4 +
                // 2 = 46 bytes. An offset of 0 uses no glyph array, and a start above the end
                // matches no character.
                if (range_offset != 0 && start <= end && at + range_offset + 2ull * (end - start) + 2 > avail)
                    return Fail(error, "segment %u of its character map (format 4) points past its table", (uint32_t)i);
            }
            return true;
        }

        // The glyph's bytes in the glyf table; false when the loca entries lie.
        bool GlyphBytes(const uint8_t* data, const Tables& tables, uint32_t glyph, uint32_t* start, uint32_t* length)
        {
            uint64_t g1, g2;
            // A glyph runs from its own loca entry to the next one, so the table holds one entry
            // more than there are glyphs. The caller must pass a glyph below m_GlyphCount, and
            // CheckFont must have checked the length of loca.
            if (tables.m_LongLocaOffsets)
            {
                g1 = U32(data + tables.m_Loca + 4ull * glyph);
                g2 = U32(data + tables.m_Loca + 4ull * glyph + 4);
            }
            else
            {
                // Short entries store half the byte offset: 100 means byte 200.
                g1 = 2ull * U16(data + tables.m_Loca + 2ull * glyph);
                g2 = 2ull * U16(data + tables.m_Loca + 2ull * glyph + 2);
            }
            // Equal offsets are allowed and give an empty glyph, as does a glyph that ends exactly
            // at the end of the table.
            if (g1 > g2 || g2 > tables.m_GlyfLength)
                return false;
            *start = (uint32_t)g1;
            *length = (uint32_t)(g2 - g1);
            return true;
        }

        // A simple outline of c contours, read as the reader reads it: flags,
        // then x and y coordinates, then the contours walked point by point.
        // *reach: the largest coordinate magnitude of its points.
        bool CheckSimpleOutline(const uint8_t* p, uint32_t length, uint32_t contours, uint32_t glyph, uint32_t* work,
                                double* reach, std::string* error)
        {
            // The 10-byte glyph header, one 2-byte end per contour and the 2-byte instruction
            // length must all be present.
            if (12ull + 2 * contours > length)
                return Fail(error, "glyph %u ends in its contour list", glyph);
            std::vector<uint32_t> ends(contours);
            for (uint32_t c = 0; c < contours; ++c)
            {
                ends[c] = U16(p + 10 + 2 * c);
                // Strictly rising ends give each contour at least one point and make the last end
                // the highest point index, which the point count below relies on.
                if (c > 0 && ends[c] <= ends[c - 1])
                    return Fail(error, "glyph %u has contour ends out of order", glyph);
            }
            // The ends are point indices, so ends 3 and 7 mean 8 points. The caller passes at
            // least one contour, so the last element exists.
            const uint32_t points = ends[contours - 1] + 1;
            *work += points + 2 * contours;
            // The budget is tested before the flag array is allocated. Each contour costs 2 on top
            // of its points: 8 points in 2 contours count as 12.
            if (*work > MAX_GLYPH_WORK)
                return Fail(error, "glyph %u has more than %u points", glyph, MAX_GLYPH_WORK);
            // Skips the instructions. Their length is not compared here; if it leads past the
            // glyph, the first flag read below finds that.
            uint64_t at = 12ull + 2 * contours + U16(p + 10 + 2 * contours);

            std::vector<uint8_t> flags(points);
            uint8_t current = 0;
            uint32_t repeat = 0;
            for (uint32_t i = 0; i < points; ++i)
            {
                if (repeat == 0)
                {
                    if (at >= length)
                        return Fail(error, "glyph %u ends in its point flags", glyph);
                    current = p[at++];
                    if (current & 8)
                    {
                        if (at >= length)
                            return Fail(error, "glyph %u ends in its point flags", glyph);
                        // Bit 8 says that a count follows, and the flag then holds for that many
                        // further points: a count of 3 covers 4 points in all. A count that runs
                        // beyond the last point is simply left unused.
                        repeat = p[at++];
                    }
                }
                else
                {
                    --repeat;
                }
                flags[i] = current;
            }
            // x coordinates, then y: short deltas (sign by the flags) or 16-bit ones.
            *reach = 0.0;
            for (int axis = 0; axis < 2; ++axis)
            {
                const uint8_t short_bit = axis == 0 ? 2 : 4;
                const uint8_t same_bit = axis == 0 ? 16 : 32;
                // Deltas add up from 0 on each axis, while the read position carries on, as the y
                // data follows the x data. The point limit keeps the sum inside 32 bits even if
                // each delta is 32768 in size.
                int32_t value = 0;
                for (uint32_t i = 0; i < points; ++i)
                {
                    // The second bit has two meanings. With a short delta it gives the sign, set
                    // for positive; without one it says the coordinate repeats and takes no bytes.
                    // With neither bit set, a signed 16-bit delta follows.
                    const uint32_t bytes = (flags[i] & short_bit) ? 1 : (flags[i] & same_bit) ? 0 : 2;
                    if (at + bytes > length)
                        return Fail(error, "glyph %u ends in its coordinates", glyph);
                    if (bytes == 1)
                        value += (flags[i] & same_bit) ? p[at] : -(int32_t)p[at];
                    else if (bytes == 2)
                        value += S16(p + at);
                    at += bytes;
                    // The reader keeps each coordinate in 16 bits.
                    const int16_t kept = (int16_t)(uint16_t)(uint32_t)value;
                    *reach = fmax(*reach, fabs((double)kept));
                }
            }

            // A contour that starts on an off-curve point looks at the point
            // after it, which the last point does not have.
            uint32_t next_move = 0, contour = 0;
            for (uint32_t i = 0; i < points; ++i)
            {
                if (i != next_move)
                    continue;
                if (contour >= contours)
                    break;
                if (!(flags[i] & 1))
                {
                    if (i + 1 >= points)
                        return Fail(error, "glyph %u ends on a contour of one off-curve point", glyph);
                    // An on-curve second point is used up as the start of the contour, so the walk
                    // steps over it.
                    if (flags[i + 1] & 1)
                        ++i;
                }
                // The next contour starts right after this one ends: ends 3 and 7 give starts 0
                // and 4.
                next_move = 1 + ends[contour++];
            }
            return true;
        }

        // A component's scale entry, as the reader takes it.
        double Fixed2Dot14(const uint8_t* p)
        {
            // The value has 14 fraction bits: 0x4000 is 1.0, 0x6000 is 1.5 and 0xC000 is -1.0.
            return S16(p) / 16384.0;
        }

        // *reach: the largest coordinate magnitude the reader builds for the
        // glyph; a component moved or scaled past 16 bits is refused, as the
        // reader converts it to 16 bits.
        bool CheckOutline(const uint8_t* data, const Tables& tables, uint32_t glyph, uint32_t depth, uint32_t* work,
                          double* reach, std::string* error)
        {
            *reach = 0.0;
            // The reader draws nothing for an index beyond the glyphs.
            if (glyph >= tables.m_GlyphCount)
                return true;
            uint32_t start = 0, length = 0;
            if (!GlyphBytes(data, tables, glyph, &start, &length))
                return Fail(error, "glyph %u lies outside the glyf table", glyph);
            // An empty glyph, such as a space, has no header to read.
            if (length == 0)
                return true;
            if (length < 10)
                return Fail(error, "glyph %u is %u bytes, shorter than its header", glyph, length);
            // From here on, offsets count from the glyph's first byte and are checked against its
            // own length, not the size of the file.
            const uint8_t* p = data + tables.m_Glyf + start;
            const int32_t contours = S16(p);
            // A positive count is a simple outline, zero draws nothing, and a negative count marks
            // a glyph made of components.
            if (contours > 0)
                return CheckSimpleOutline(p, length, (uint32_t)contours, glyph, work, reach, error);
            if (contours == 0)
                return true;

            // The drawn glyph has depth 0, so composites may sit at depths 0 to 7, and a simple
            // outline at depth 8 still passes because it returned above. A glyph that contains
            // itself ends here too.
            if (depth >= MAX_COMPONENT_DEPTH)
                return Fail(error, "glyph %u nests components deeper than %u", glyph, MAX_COMPONENT_DEPTH);
            uint64_t at = 10;
            bool more = true;
            while (more)
            {
                if (at + 4 > length)
                    return Fail(error, "glyph %u ends in a component", glyph);
                const uint32_t flags = U16(p + at);
                const uint32_t component = U16(p + at + 2);
                at += 4;
                if (!(flags & 2))
                    return Fail(error, "glyph %u places a component by matching points, which the reader does not take", glyph);
                const uint32_t offset_bytes = (flags & 1) ? 4 : 2;
                // At most one scale form is read, and the order of the tests decides when several
                // bits are set. The branches that read the values below must keep the same order,
                // or they would read bytes this size did not cover.
                const uint32_t scale_bytes = (flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0;
                if (at + offset_bytes + scale_bytes > length)
                    return Fail(error, "glyph %u ends in a component", glyph);
                // x' = m (a x + c y + e), y' = n (b x + d y + f)
                double e, f;
                if (flags & 1)
                {
                    e = S16(p + at);
                    f = S16(p + at + 2);
                }
                else
                {
                    // The casts extend the sign of one-byte offsets: 0xFF is -1.
                    e = (int8_t)p[at];
                    f = (int8_t)p[at + 1];
                }
                at += offset_bytes;
                // The identity matrix stands when no scale bit is set.
                double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
                if (flags & 8)
                {
                    a = d = Fixed2Dot14(p + at);
                }
                else if (flags & 64)
                {
                    a = Fixed2Dot14(p + at);
                    d = Fixed2Dot14(p + at + 2);
                }
                else if (flags & 128)
                {
                    a = Fixed2Dot14(p + at);
                    b = Fixed2Dot14(p + at + 2);
                    c = Fixed2Dot14(p + at + 4);
                    d = Fixed2Dot14(p + at + 6);
                }
                at += scale_bytes;
                // Each component is charged before it is entered, so empty ones and indices beyond
                // the glyphs use up the budget as well.
                if (++*work > MAX_GLYPH_WORK)
                    return Fail(error, "glyph %u has more than %u points and components", glyph, MAX_GLYPH_WORK);
                // The child reports into its own variable, since *reach holds the maximum over the
                // components seen so far.
                double child = 0.0;
                if (!CheckOutline(data, tables, component, depth + 1, work, &child, error))
                    return false;
                const double m = sqrt(a * a + b * b);
                const double n = sqrt(c * c + d * d);
                // No child coordinate exceeds child in size, so this bounds the formula above
                // whatever the signs are. A uniform scale of 1.5 with a child reach of 1000 and e
                // = 100 gives m = 1.5 and x = 1.5 * (1500 + 100) = 2400.
                const double x = m * ((fabs(a) + fabs(c)) * child + fabs(e));
                const double y = n * ((fabs(b) + fabs(d)) * child + fabs(f));
                // The test uses the bound, not real points, so it may refuse a glyph whose points
                // would just fit. Unscaled, a reach of 32000 moved by 800 gives 32800 and is
                // refused.
                if (x >= 32767.0 || y >= 32767.0)
                    return Fail(error, "glyph %u moves or scales a component past 16-bit coordinates", glyph);
                *reach = fmax(*reach, fmax(x, y));
                // Bit 32 announces another component record directly after this one.
                more = (flags & 32) != 0;
            }
            return true;
        }
    }

    bool CheckFont(const uint8_t* data, size_t size, Tables* tables, std::string* error)
    {
        if (size < 12)
            return Fail(error, "the file is %u bytes, shorter than a font header", (uint32_t)size);
        // The cap keeps every offset that passes the later checks well inside 32 bits.
        if (size > 0x40000000)
            return Fail(error, "the file is larger than 1 GiB");
        uint64_t start = 0;
        if (memcmp(data, "ttcf", 4) == 0)
        {
            if (size < 16 || U32(data + 8) == 0)
                return Fail(error, "the font collection ends in its header");
            // A collection lists its font offsets from byte 12; the first one is taken. The sum
            // below is 64-bit, so an offset near the 32-bit limit cannot wrap past the check.
            start = U32(data + 12);
            if (start + 12 > size)
                return Fail(error, "the font collection's first font lies past the end of the file");
        }
        if (!IsFontTag(data + start))
            return Fail(error, "it is no TrueType font");

        const uint32_t count = U16(data + start + 4);
        if (start + 12 + 16ull * count > size)
            return Fail(error, "its directory of %u tables runs past the end of the file (%u bytes)", count, (uint32_t)size);
        // Every record is checked, also those of tables not used here, so whatever FindTable
        // returns lies inside the file. Table offsets count from the start of the file, even in a
        // collection, so the font's start is not added.
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t* record = data + start + 12 + 16 * i;
            const uint64_t offset = U32(record + 8);
            const uint64_t length = U32(record + 12);
            if (offset + length > size)
                return Fail(error, "its table '%.4s' (%u bytes at %u) runs past the end of the file (%u bytes)",
                            (const char*)record, (uint32_t)length, (uint32_t)offset, (uint32_t)size);
        }

        const uint32_t directory = (uint32_t)start;
        const Table glyf = FindTable(data, directory, count, "glyf");
        if (!glyf.m_Found)
            return Fail(error, "it has no TrueType outlines (glyf table)");
        // The order must match the references taken from found below.
        const char* const required[] = {"cmap", "head", "hhea", "hmtx", "loca", "maxp"};
        Table found[6];
        for (int i = 0; i < 6; ++i)
        {
            found[i] = FindTable(data, directory, count, required[i]);
            if (!found[i].m_Found)
                return Fail(error, "it has no '%s' table", required[i]);
        }
        const Table& cmap = found[0];
        const Table& head = found[1];
        const Table& hhea = found[2];
        const Table& hmtx = found[3];
        const Table& loca = found[4];
        const Table& maxp = found[5];

        if (head.m_Length < 54)
            return Fail(error, "its head table is %u bytes, shorter than 54", head.m_Length);
        // 0 means short glyph offsets and 1 long ones. The field ends at byte 52, within the 54
        // bytes just required.
        const uint32_t loca_format = U16(data + head.m_Offset + 50);
        if (loca_format > 1)
            return Fail(error, "its head table names glyph offsets of format %u", loca_format);
        if (maxp.m_Length < 6 || U16(data + maxp.m_Offset + 4) == 0)
            return Fail(error, "its maxp table gives no glyph count");
        const uint32_t glyphs = U16(data + maxp.m_Offset + 4);

        if (hhea.m_Length < 36)
            return Fail(error, "its hhea table is %u bytes, shorter than 36", hhea.m_Length);
        const int32_t ascent = S16(data + hhea.m_Offset + 4);
        const int32_t descent = S16(data + hhea.m_Offset + 6);
        // Descent is signed and usually negative: 800 over -200 passes, while equal values do not.
        if (ascent <= descent)
            return Fail(error, "its ascent %d is not above its descent %d", ascent, descent);
        const uint32_t long_metrics = U16(data + hhea.m_Offset + 34);
        if (long_metrics == 0)
            return Fail(error, "its hhea table gives no horizontal metrics");
        // The first long_metrics glyphs take 4 bytes each and the others 2: with 3 long metrics
        // and 10 glyphs, 12 + 14 = 26 bytes.
        const uint64_t metrics_bytes =
            long_metrics < glyphs ? 4ull * long_metrics + 2ull * (glyphs - long_metrics) : 4ull * glyphs;
        if (hmtx.m_Length < metrics_bytes)
            return Fail(error, "its hmtx table is %u bytes, shorter than the %u its glyphs need", hmtx.m_Length,
                        (uint32_t)metrics_bytes);
        // The extra entry is the end of the last glyph, which GlyphBytes reads: 100 glyphs with
        // short offsets need 202 bytes.
        if (loca.m_Length < (glyphs + 1ull) * (loca_format ? 4 : 2))
            return Fail(error, "its loca table is %u bytes, too short for %u glyphs", loca.m_Length, glyphs);

        // Filled before the loop because GlyphBytes works from it. A later failure leaves these
        // values in place, so they count only when the function returns true.
        tables->m_Glyf = glyf.m_Offset;
        tables->m_GlyfLength = glyf.m_Length;
        tables->m_Loca = loca.m_Offset;
        tables->m_GlyphCount = glyphs;
        tables->m_LongLocaOffsets = loca_format;
        // This settles where each glyph's bytes lie. The outlines inside them are left to
        // CheckGlyph.
        for (uint32_t g = 0; g < glyphs; ++g)
        {
            uint32_t glyph_start, glyph_length;
            if (!GlyphBytes(data, *tables, g, &glyph_start, &glyph_length))
                return Fail(error, "glyph %u lies outside the glyf table", g);
        }

        // The reader takes the last Unicode map of the list.
        if (cmap.m_Length < 4 || 4 + 8ull * U16(data + cmap.m_Offset + 2) > cmap.m_Length)
            return Fail(error, "its cmap table runs past its length");
        const uint32_t maps = U16(data + cmap.m_Offset + 2);
        // Signed 64-bit, so that -1 can mean none while every 32-bit offset remains a possible
        // value.
        int64_t chosen = -1;
        for (uint32_t i = 0; i < maps; ++i)
        {
            const uint8_t* record = data + cmap.m_Offset + 4 + 8 * i;
            const uint32_t platform = U16(record);
            const uint32_t encoding = U16(record + 2);
            // Platform 0 counts with any encoding, platform 3 with encodings 1 and 10. A later
            // match replaces an earlier one, so just the map finally chosen is checked.
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))
                chosen = U32(record + 4);
        }
        if (chosen < 0)
            return Fail(error, "it has no Unicode character map");
        if ((uint64_t)chosen >= cmap.m_Length)
            return Fail(error, "its character map lies past its cmap table");
        return CheckCharacterMap(data + cmap.m_Offset + chosen, cmap.m_Length - (uint64_t)chosen, error);
    }

    bool CheckGlyph(const uint8_t* data, const Tables& tables, uint32_t glyph, std::string* error)
    {
        // The budget starts afresh for each call, so it limits one drawn glyph with its
        // components, not the whole font. The tables must come from a CheckFont call that
        // succeeded on the same data, as the loca reads are not bounded again.
        uint32_t work = 0;
        double reach = 0.0;
        return CheckOutline(data, tables, glyph, 0, &work, &reach, error);
    }
}
