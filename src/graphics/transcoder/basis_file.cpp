// The .basis container. All fields are little endian and unaligned.
#include "graphics/transcoder/basis_file.h"

namespace tnGraphics
{
namespace Basis
{
    // Versions the format documents and the reference encoder write.
    static const uint16_t VERSIONS[] = {0x10, 0x13};

    // The bytes are put together one by one, so p needs no alignment and the host's byte order
    // doesn't matter. Bytes 0x73, 0x42 give 0x4273.
    static uint32_t Read16(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
    static uint32_t Read24(const uint8_t* p) { return Read16(p) | ((uint32_t)p[2] << 16); }
    static uint32_t Read32(const uint8_t* p) { return Read24(p) | ((uint32_t)p[3] << 24); }

    // The byte step of the CRC, q = byte ^ (crc >> 8): crc << 8 is xored
    // with k ^ k << 5 ^ k << 12 where k = q ^ q >> 4.
    struct Crc16Table
    {
        Crc16Table()
        {
            for (uint32_t q = 0; q < 256; ++q)
            {
                const uint32_t k = (q >> 4) ^ q;
                // The cast drops what the shifts push past 16 bits. For q = 1, k is 1 and the
                // entry is 0x1 ^ 0x20 ^ 0x1000 = 0x1021.
                m_Step[q] = (uint16_t)(k ^ (k << 5) ^ (k << 12));
            }
        }
        uint16_t m_Step[256];
    };

    // The sum is inverted on entry and again on return, so the result of one call can be passed as
    // crc to the next to continue over split data. With size 0 the two inversions cancel and crc
    // comes back unchanged.
    uint16_t Crc16(const void* data, uint32_t size, uint16_t crc)
    {
        static const Crc16Table table;
        crc = (uint16_t)~crc;
        const uint8_t* p = (const uint8_t*)data;
        for (; size; --size)
            crc = (uint16_t)((crc << 8) ^ table.m_Step[*p++ ^ (crc >> 8)]);
        return (uint16_t)~crc;
    }

    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass. An empty range right at the end of the file is accepted.
    static bool InFile(const Range& range, uint32_t size)
    {
        return (uint64_t)range.m_Offset + range.m_Size <= size;
    }

    // offset points at the header's four-byte offset field. The size is read by the caller because
    // its width differs: 24 bits for the two codebooks, 32 for the tables and the extended data.
    static Range ReadRange(const uint8_t* offset, uint32_t size)
    {
        Range r = {Read32(offset), size};
        return r;
    }

    // slice_index isn't checked here and must be below m_TotalSlices. ReadHeader has by then made
    // sure that the whole descriptor table lies in the file, which lets CheckSlices call this
    // before the descriptors themselves are checked.
    SliceDesc GetSliceDesc(const File& file, uint32_t slice_index)
    {
        const uint8_t* p = file.m_Data + file.m_Header.m_SliceDescOffset + slice_index * SLICE_DESC_SIZE;
        SliceDesc d;
        d.m_ImageIndex = Read24(p);
        d.m_LevelIndex = p[3];
        d.m_Flags = p[4];
        d.m_OrigWidth = (uint16_t)Read16(p + 5);
        d.m_OrigHeight = (uint16_t)Read16(p + 7);
        d.m_BlocksX = (uint16_t)Read16(p + 9);
        d.m_BlocksY = (uint16_t)Read16(p + 11);
        d.m_Data.m_Offset = Read32(p + 13);
        d.m_Data.m_Size = Read32(p + 17);
        return d;
    }

    // h is filled before the last checks run, so after a false return it can hold refused values;
    // ParseFile therefore reads into a local File.
    static bool ReadHeader(const uint8_t* p, uint32_t size, bool check_crc, Header* h)
    {
        // The size test has to come first: it guards the fixed-offset reads of the header that
        // follow.
        if (size < HEADER_SIZE || Read16(p) != SIGNATURE || Read16(p + 4) != HEADER_SIZE)
            return false;
        h->m_Version = (uint16_t)Read16(p + 2);
        bool known_version = false;
        for (uint16_t v : VERSIONS)
            known_version |= v == h->m_Version;
        if (!known_version)
            return false;
        const uint32_t data_size = Read32(p + 8);
        // The data must fill the rest of the file exactly, with no bytes missing or left over.
        // This also keeps the data CRC below inside the buffer.
        if ((uint64_t)HEADER_SIZE + data_size != size)
            return false;
        if (check_crc)
        {
            // The header sum starts at byte 8, after the field at byte 6 that stores it, and so
            // covers the data CRC kept at byte 12.
            if (Crc16(p + 8, HEADER_SIZE - 8, 0) != Read16(p + 6))
                return false;
            if (Crc16(p + HEADER_SIZE, data_size, 0) != Read16(p + 12))
                return false;
        }
        h->m_TotalSlices = Read24(p + 14);
        h->m_TotalImages = Read24(p + 17);
        h->m_TexFormat = p[20];
        h->m_Flags = (uint16_t)Read16(p + 21);
        h->m_TexType = p[23];
        h->m_TotalEndpoints = Read16(p + 39);
        h->m_Endpoints = ReadRange(p + 41, Read24(p + 45));
        h->m_TotalSelectors = Read16(p + 48);
        h->m_Selectors = ReadRange(p + 50, Read24(p + 54));
        h->m_Tables = ReadRange(p + 57, Read32(p + 61));
        h->m_SliceDescOffset = Read32(p + 65);
        h->m_Extended = ReadRange(p + 69, Read32(p + 73));

        if (h->m_TexFormat != TEX_FORMAT_ETC1S && h->m_TexFormat != TEX_FORMAT_UASTC4x4)
            return false;
        // Texture video needs the previous frame's blocks: not for a 2D texture.
        if (h->m_TexType > TEX_TYPE_VOLUME || h->m_TexType == TEX_TYPE_VIDEO_FRAMES)
            return false;
        // No slices is an empty file; otherwise every image has slices.
        if ((h->m_TotalSlices == 0) != (h->m_TotalImages == 0) || h->m_TotalImages > h->m_TotalSlices)
            return false;
        // The slice count has 24 bits, so the product is at most 16777215 * 23 = 385875945 and
        // can't overflow.
        const Range slices = {h->m_SliceDescOffset, h->m_TotalSlices * SLICE_DESC_SIZE};
        if (!InFile(slices, size))
            return false;
        // Extended data is optional: with size 0 its offset is ignored.
        if (h->m_Extended.m_Size && !InFile(h->m_Extended, size))
            return false;
        // For UASTC files and files without slices the codebook and table ranges stay unchecked,
        // so they must not be followed there. StartTranscoding returns before reading them in both
        // cases.
        if (h->m_TexFormat == TEX_FORMAT_ETC1S && h->m_TotalSlices)
        {
            const Range* sections[] = {&h->m_Endpoints, &h->m_Selectors, &h->m_Tables};
            for (const Range* r : sections)
                if (r->m_Size == 0 || !InFile(*r, size))
                    return false;
            if (h->m_TotalEndpoints == 0 || h->m_TotalSelectors == 0)
                return false;
        }
        return true;
    }

    // Flags and data range are left out, since these differ between a colour slice and its alpha
    // slice.
    static bool SameLevel(const SliceDesc& a, const SliceDesc& b)
    {
        return a.m_ImageIndex == b.m_ImageIndex && a.m_LevelIndex == b.m_LevelIndex && a.m_OrigWidth == b.m_OrigWidth &&
               a.m_OrigHeight == b.m_OrigHeight && a.m_BlocksX == b.m_BlocksX && a.m_BlocksY == b.m_BlocksY;
    }

    // Images in order from 0 without gaps, each image's levels from 0 in
    // order, block counts that cover the original size, data inside the file,
    // and for ETC1S files with alpha an alpha slice after every colour slice.
    static bool CheckSlices(const File& file)
    {
        const Header& h = file.m_Header;
        const bool paired = h.m_TexFormat == TEX_FORMAT_ETC1S && (h.m_Flags & HEADER_FLAG_HAS_ALPHA_SLICES);
        if (paired && (h.m_TotalSlices & 1))
            return false;
        SliceDesc previous = {};
        for (uint32_t i = 0; i < h.m_TotalSlices; ++i)
        {
            const SliceDesc d = GetSliceDesc(file, i);
            if (!InFile(d.m_Data, file.m_Size))
                return false;
            // Block counts round up: a width of 5 needs (5 + 3) / 4 = 2 blocks. Refusing zero
            // sizes means each level has at least one block, which TranscodeLevel needs when it
            // computes rows - 1.
            if (d.m_OrigWidth == 0 || d.m_OrigHeight == 0 || d.m_BlocksX != (d.m_OrigWidth + 3u) / 4 ||
                d.m_BlocksY != (d.m_OrigHeight + 3u) / 4)
                return false;
            const bool alpha = (d.m_Flags & SLICE_FLAG_HAS_ALPHA) != 0;
            // In a paired file even slices must lack the alpha flag and odd ones must have it; in
            // an ETC1S file without pairs no slice may have it.
            if (h.m_TexFormat == TEX_FORMAT_ETC1S && alpha != (paired && (i & 1)))
                return false;
            if (alpha && paired)
            {
                if (!SameLevel(d, previous))
                    return false;
                // previous stays at the colour slice, so the next colour slice is compared with
                // its real predecessor.
                continue;
            }
            if (i == 0)
            {
                if (d.m_ImageIndex != 0 || d.m_LevelIndex != 0)
                    return false;
            }
            else if (d.m_ImageIndex == previous.m_ImageIndex)
            {
                // The sum is wider than the 8-bit field, so level 255 can't be followed by level 0
                // of the same image.
                if (d.m_LevelIndex != previous.m_LevelIndex + 1u)
                    return false;
            }
            else if (d.m_ImageIndex != previous.m_ImageIndex + 1 || d.m_LevelIndex != 0)
                return false;
            previous = d;
        }
        return h.m_TotalSlices == 0 || previous.m_ImageIndex + 1 == h.m_TotalImages;
    }

    // out is written on success only. The File borrows data without copying it, and each call
    // walks all the slice descriptors again.
    bool ParseFile(const void* data, uint32_t size, bool check_crc, File* out)
    {
        if (!data)
            return false;
        File file;
        file.m_Data = (const uint8_t*)data;
        file.m_Size = size;
        if (!ReadHeader(file.m_Data, size, check_crc, &file.m_Header) || !CheckSlices(file))
            return false;
        *out = file;
        return true;
    }

    bool IsETC1S(const File& file)
    {
        return file.m_Header.m_TexFormat == TEX_FORMAT_ETC1S;
    }

    // The flag counts for ETC1S files alone; a UASTC file that sets it is still walked one slice
    // at a time.
    bool HasAlphaSlices(const File& file)
    {
        return IsETC1S(file) && (file.m_Header.m_Flags & HEADER_FLAG_HAS_ALPHA_SLICES) != 0;
    }

    bool IsYFlipped(const File& file)
    {
        return (file.m_Header.m_Flags & HEADER_FLAG_Y_FLIPPED) != 0;
    }

    // Slices come in image order, so an image's colour slices are consecutive.
    static bool FirstSlice(const File& file, uint32_t image_index, uint32_t* out_slice)
    {
        // In a paired file the step of 2 visits the even slices, which CheckSlices has proved to
        // be the colour ones.
        const uint32_t step = HasAlphaSlices(file) ? 2 : 1;
        for (uint32_t i = 0; i < file.m_Header.m_TotalSlices; i += step)
        {
            if (GetSliceDesc(file, i).m_ImageIndex == image_index)
            {
                *out_slice = i;
                return true;
            }
        }
        return false;
    }

    // As levels run from 0 without gaps, the count is also one past the highest level index, which
    // FindLevel uses as its bound.
    uint32_t GetLevelCount(const File& file, uint32_t image_index)
    {
        uint32_t first = 0;
        if (!FirstSlice(file, image_index, &first))
            return 0;
        const uint32_t step = HasAlphaSlices(file) ? 2 : 1;
        uint32_t count = 0;
        for (uint32_t i = first; i < file.m_Header.m_TotalSlices && GetSliceDesc(file, i).m_ImageIndex == image_index; i += step)
            ++count;
        return count;
    }

    bool FindLevel(const File& file, uint32_t image_index, uint32_t level_index, LevelSlices* out)
    {
        if (level_index >= GetLevelCount(file, image_index))
            return false;
        uint32_t first = 0;
        // The result can be ignored: a level count above 0 means the image was found.
        FirstSlice(file, image_index, &first);
        const bool alpha = HasAlphaSlices(file);
        // With alpha slices, level 2 of an image that starts at slice 6 has its colour at 6 + 2 *
        // 2 = 10 and its alpha at 11.
        out->m_Color = first + level_index * (alpha ? 2 : 1);
        out->m_Alpha = alpha ? (int32_t)out->m_Color + 1 : -1;
        return true;
    }
}
}
