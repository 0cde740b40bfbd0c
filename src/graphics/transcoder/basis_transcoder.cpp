// The ETC1S transcoder behind the operation table: codebooks and slice tables
// are decoded once per file by the start, then every level is decoded block
// by block (colour and alpha slices in step) straight into the target format.
#include "graphics/transcoder/basis_transcoder.h"

#include <new>
#include <string.h>

#include "graphics/transcoder/basis_etc1s.h"
#include "graphics/transcoder/basis_file.h"
#include "graphics/transcoder/block_bc.h"
#include "graphics/transcoder/block_etc.h"

namespace tnGraphics
{
namespace Basis
{
    // Fits of one kind by key, kept while the transcoder lives: a block's
    // fit depends only on its colours, which recur across the blocks and
    // levels of a file. Direct-mapped: a key that collides is fitted again.
    template <typename T>
    class FitCache
    {
    public:
        // Reserve must come before the first Get, which indexes the arrays without checking that
        // they have storage.
        FitCache() : m_Mask(0) {}

        // Storage for 2^size_log2 fits, on first use.
        void Reserve(uint32_t size_log2)
        {
            // Capacity serves as the mark of a reserved cache, so repeated calls are cheap, keep
            // the fits already made and ignore size_log2.
            if (m_Keys.Capacity())
                return;
            const uint32_t size = 1u << size_log2;
            m_Keys.SetCapacity(size);
            m_Keys.SetSize(size);
            m_Fits.SetCapacity(size);
            m_Fits.SetSize(size);
            // Just the keys need a starting value: a fit is read only after its key has matched,
            // and the key is stored after the fit is computed.
            Clear();
            m_Mask = size - 1;
        }

        // Emptying the keys is enough, as the old fits can't be reached without them. Before
        // Reserve this does nothing.
        void Clear()
        {
            if (m_Keys.Size())
                memset(m_Keys.Begin(), 0, m_Keys.Size() * sizeof(uint32_t));
        }

        // The fit of key; fit(out) computes it when missing.
        template <typename F>
        const T& Get(uint32_t key, F fit)
        {
            // The product wraps at 32 bits, and its bits from 8 upwards choose the slot, so that
            // neighbouring keys spread out. With 2^14 slots key 1 goes to slot 0x3779.
            const uint32_t slot = (key * 2654435761u >> 8) & m_Mask;
            // Storing key + 1 keeps key 0 apart from an empty slot. A key of 0xFFFFFFFF would wrap
            // to 0, but the keys built by ColorKey and ChannelKey are far smaller.
            if (m_Keys[slot] != key + 1)
            {
                fit(&m_Fits[slot]);
                m_Keys[slot] = key + 1;
            }
            // The reference points into the cache: a later Get that lands on the same slot
            // overwrites the fit behind it. Use it up or copy it before the next Get on the same
            // cache.
            return m_Fits[slot];
        }

    private:
        tnArray<uint32_t> m_Keys; // key + 1; 0 for an empty slot
        tnArray<T>        m_Fits;
        uint32_t          m_Mask;
    };

    // Everything that outlasts one call: the decoded codebooks of the current file and the fits
    // made so far. TranscodeLevel fills the caches without a lock, so one object must not
    // transcode two levels at the same time.
    struct Transcoder
    {
        Transcoder() : m_Data(0), m_Size(0), m_Started(false) {}

        // The file the codebooks were decoded from.
        const void*        m_Data;
        // Together with m_Data this identifies the file. TranscodeLevel compares both with its
        // arguments and does not read through the stored pointer.
        uint32_t           m_Size;
        // Set as the last step of a successful start for an ETC1S file with slices; until then
        // TranscodeLevel refuses to run.
        bool               m_Started;
        tnArray<Endpoint>  m_Endpoints;
        tnArray<Selector>  m_Selectors;
        SliceTables        m_Tables;
        // Each endpoint's four colours, RGBA, by selector value.
        tnArray<uint8_t>   m_Palettes;
        // Keyed by endpoint and the selectors a block uses.
        FitCache<BlockFit> m_Bc1;
        // BC7 keeps two colour fits per key because WriteBc7 compares both modes for each opaque
        // block.
        FitCache<BlockFit> m_Bc7Mode6;
        FitCache<BlockFit> m_Bc7Mode5Color;
        // Keyed by one channel's 5-bit colour, the intensity table and the
        // selectors used.
        FitCache<BlockFit> m_Bc4;
        FitCache<BlockFit> m_Bc7Mode5Alpha;
        FitCache<EacFit>   m_EacAlpha;
        // Kept apart from m_EacAlpha because the same key is fitted differently for R11 and for
        // 8-bit alpha.
        FitCache<EacFit>   m_EacR11;
    };

    static void GlobalInit()
    {
        InitBlockEncoders();
    }

    static void* Create()
    {
        // If the object can't be allocated the result is null, which StartTranscoding and
        // TranscodeLevel both answer with false.
        return new (std::nothrow) Transcoder();
    }

    static void Destroy(void* transcoder)
    {
        // The cast is needed so that the destructor runs and the arrays are released. A null
        // pointer is fine.
        delete (Transcoder*)transcoder;
    }

    // This is the one entry that asks for the CRCs, which means reading the whole file. The others
    // parse with check_crc false, so that cost isn't paid on each call.
    static bool ValidateHeader(void*, const void* data, uint32_t size)
    {
        File file;
        return ParseFile(data, size, true, &file);
    }

    // A result of 0 can mean a file that doesn't parse as well as an image the file lacks.
    static uint32_t GetImageLevelCount(void*, const void* data, uint32_t size, uint32_t image_index)
    {
        File file;
        if (!ParseFile(data, size, false, &file))
            return 0;
        return GetLevelCount(file, image_index);
    }

    // Has to succeed for a file before TranscodeLevel can be used on it, and can be called again
    // to move the same object to another file. The work done here is shared by all images and
    // levels.
    static bool StartTranscoding(void* object, const void* data, uint32_t size)
    {
        Transcoder* t = (Transcoder*)object;
        if (!t)
            return false;
        // Cleared first, so that a failure halfway through, with some arrays already replaced,
        // leaves an object that refuses to transcode.
        t->m_Started = false;
        File file;
        if (!ParseFile(data, size, false, &file))
            return false;
        // There are no codebooks to decode for a UASTC or empty file, so the start succeeds but
        // m_Started stays false, and TranscodeLevel returns false.
        if (!IsETC1S(file) || file.m_Header.m_TotalSlices == 0)
            return true;
        const Header& h = file.m_Header;
        const uint8_t* bytes = file.m_Data;
        // The three ranges were checked against the file by ParseFile, which does so just for
        // ETC1S files with slices; this must stay below the early return above.
        if (!ReadEndpoints(bytes + h.m_Endpoints.m_Offset, h.m_Endpoints.m_Size, h.m_TotalEndpoints, t->m_Endpoints) ||
            !ReadSelectors(bytes + h.m_Selectors.m_Offset, h.m_Selectors.m_Size, h.m_TotalSelectors, t->m_Selectors) ||
            !ReadSliceTables(bytes + h.m_Tables.m_Offset, h.m_Tables.m_Size, &t->m_Tables))
            return false;
        const uint32_t count = t->m_Endpoints.Size();
        // Each endpoint takes four colours of four bytes, so the palette of endpoint 3 starts at
        // byte 48. Only the uncompressed formats read these palettes.
        t->m_Palettes.SetCapacity(count * 16);
        t->m_Palettes.SetSize(count * 16);
        for (uint32_t i = 0; i < count; ++i)
            GetEtc1sColors(t->m_Endpoints[i], (uint8_t(*)[4])&t->m_Palettes[i * 16]);
        // Fits by endpoint belong to the file they were made for.
        t->m_Bc1.Clear();
        // The channel caches are kept: their keys hold the colour value and intensity instead of
        // an endpoint index, so their fits remain right for any file.
        t->m_Bc7Mode6.Clear();
        t->m_Bc7Mode5Color.Clear();
        // The file is recognised by address and size, not by content. If the same buffer is
        // refilled with another file of equal size, this function has to be called again before
        // transcoding.
        t->m_Data = data;
        t->m_Size = size;
        t->m_Started = true;
        return true;
    }

    // Needs no started transcoder, since it works from the descriptors alone. The colour slice is
    // enough because an alpha slice must have the same size, and the outputs are written on
    // success only.
    static bool GetLevelDesc(void*, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                             uint32_t* out_width, uint32_t* out_height, uint32_t* out_total_blocks)
    {
        File file;
        LevelSlices slices;
        if (!ParseFile(data, size, false, &file) || !FindLevel(file, image_index, level_index, &slices))
            return false;
        const SliceDesc d = GetSliceDesc(file, slices.m_Color);
        *out_width = d.m_OrigWidth;
        *out_height = d.m_OrigHeight;
        *out_total_blocks = (uint32_t)d.m_BlocksX * d.m_BlocksY;
        return true;
    }

    static bool IsFormatUncompressed(uint32_t format)
    {
        return format == BASIS_FORMAT_RGBA32 || format == BASIS_FORMAT_RGB565 || format == BASIS_FORMAT_RGBA4444;
    }

    // Meaningful for uncompressed formats only; any other format also gets 2.
    static uint32_t GetBytesPerPixel(uint32_t format)
    {
        return format == BASIS_FORMAT_RGBA32 ? 4 : 2;
    }

    // The default also catches uncompressed and unknown formats, so ask IsFormatUncompressed
    // first, as TranscodeLevel does.
    static uint32_t GetBytesPerBlock(uint32_t format)
    {
        switch (format)
        {
        case BASIS_FORMAT_ETC1_RGB: case BASIS_FORMAT_BC1_RGB: case BASIS_FORMAT_BC4_R:
        case BASIS_FORMAT_PVRTC1_4_RGB: case BASIS_FORMAT_PVRTC1_4_RGBA: case BASIS_FORMAT_ETC2_EAC_R11:
            return 8;
        default:
            return 16;
        }
    }

    // The list is narrower than the one GetBytesPerBlock knows: the PVRTC1 formats have a block
    // size there but are refused here. A format added here also needs its case in EncodeBlock and
    // ReserveCaches, or a branch of its own in TranscodeLevel.
    static bool IsFormatDecoded(uint32_t format)
    {
        switch (format)
        {
        case BASIS_FORMAT_ETC1_RGB: case BASIS_FORMAT_ETC2_RGBA: case BASIS_FORMAT_BC1_RGB: case BASIS_FORMAT_BC3_RGBA:
        case BASIS_FORMAT_BC4_R: case BASIS_FORMAT_BC5_RG: case BASIS_FORMAT_BC7_RGBA: case BASIS_FORMAT_RGBA32:
        case BASIS_FORMAT_RGB565: case BASIS_FORMAT_RGBA4444: case BASIS_FORMAT_ETC2_EAC_R11: case BASIS_FORMAT_ETC2_EAC_RG11:
            return true;
        default:
            return false;
        }
    }

    // Adding 127 before the division rounds to nearest: a red of 128 gives (3968 + 127) / 255 =
    // 16. Red takes the top five bits, and alpha is dropped.
    static uint16_t PackRgb565(const uint8_t* p)
    {
        return (uint16_t)(((p[0] * 31 + 127) / 255 << 11) | ((p[1] * 63 + 127) / 255 << 5) | ((p[2] * 31 + 127) / 255));
    }

    // Rounded like PackRgb565, so 128 becomes (1920 + 127) / 255 = 8. Red is in the top four bits
    // and alpha in the lowest four.
    static uint16_t PackRgba4444(const uint8_t* p)
    {
        return (uint16_t)(((p[0] * 15 + 127) / 255 << 12) | ((p[1] * 15 + 127) / 255 << 8) | ((p[2] * 15 + 127) / 255 << 4) |
                          ((p[3] * 15 + 127) / 255));
    }

    // used is a mask of four bits, one per selector value. Endpoint 5 with values 0, 1 and 3 in
    // use gives 5 << 4 | 11 = 91. The index means nothing outside its file, hence the clearing in
    // StartTranscoding.
    static uint32_t ColorKey(uint32_t endpoint, uint32_t used)
    {
        return endpoint << 4 | used;
    }

    // Five bits of colour, three of intensity and four of mask make 12 bits: 31, 7 and 15 give
    // 3968 + 112 + 15 = 4095. That is where the 12 in ReserveCaches comes from.
    static uint32_t ChannelKey(const Endpoint& e, uint32_t channel, uint32_t used)
    {
        return (uint32_t)e.m_Color5[channel] << 7 | (uint32_t)e.m_Inten << 4 | used;
    }

    // The colours an endpoint gives the selectors used; channel >= 0 moves
    // that channel to the first.
    static ColorSet MakeSet(const Endpoint& e, uint32_t used, int channel = -1)
    {
        uint8_t colors[4][4];
        GetEtc1sColors(e, colors);
        ColorSet set;
        // Values are filled in for all four selectors; the mask tells the fitter which of them
        // occur in the block.
        set.m_Used = used;
        for (uint32_t s = 0; s < 4; ++s)
            for (uint32_t c = 0; c < 4; ++c)
                set.m_Values[s][c] = channel >= 0 ? colors[s][channel] : colors[s][c];
        return set;
    }

    // A fit holds one code for each of the four selector values, so coding a block is a table
    // lookup. With codes {0, 2, 3, 1}, a pixel with selector 2 gets code 3.
    static void Codes(const uint8_t codes_by_selector[4], const uint8_t selectors[16], uint8_t out[16])
    {
        for (uint32_t i = 0; i < 16; ++i)
            out[i] = codes_by_selector[selectors[i]];
    }

    // One ETC1S block of a level: its colour, and its alpha slice block.
    struct SourceBlock
    {
        const Endpoint* m_Color;
        // Needed for the cache key alone; the colours come from m_Color.
        uint32_t        m_ColorEndpoint;
        // Bit s is set when selector value s occurs in the block, so a fit need not spend
        // precision on colours that don't appear.
        uint8_t         m_ColorUsed;
        uint8_t         m_ColorSelectors[16];
        const Endpoint* m_Alpha; // null without alpha slices
        uint8_t         m_AlphaUsed;
        // Left unset without alpha slices, so test m_Alpha before reading it.
        uint8_t         m_AlphaSelectors[16];
    };

    // A row holds two bits per pixel with the leftmost pixel lowest: 0xE4 unpacks to 0, 1, 2, 3.
    // The output runs row by row from the top.
    static void SelectorsOf(const Selector& s, uint8_t out[16])
    {
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                out[y * 4 + x] = (uint8_t)((s.m_Rows[y] >> (x * 2)) & 3);
    }

    // Red, green and alpha share this cache, since the key names the channel's value and not the
    // channel. Equal values in different channels reuse one fit.
    static const BlockFit& Bc4Fit(Transcoder* t, const Endpoint& e, uint32_t channel, uint32_t used)
    {
        return t->m_Bc4.Get(ChannelKey(e, channel, used), [&](BlockFit* out) { FitBC4(MakeSet(e, used, (int)channel), out); });
    }

    static const EacFit& EacFitOf(Transcoder* t, bool r11, const Endpoint& e, uint32_t channel, uint32_t used)
    {
        // r11 has to choose the cache because it isn't part of the key.
        FitCache<EacFit>& cache = r11 ? t->m_EacR11 : t->m_EacAlpha;
        return cache.Get(ChannelKey(e, channel, used), [&](EacFit* out) {
            const ColorSet set = MakeSet(e, used, (int)channel);
            const int values[4] = {set.m_Values[0][0], set.m_Values[1][0], set.m_Values[2][0], set.m_Values[3][0]};
            FitEac(values, used, r11, out);
        });
    }

    // Alpha blocks of 255 for targets with alpha when the file has none: BC4
    // endpoints 255, 255; EAC base 255, multiplier 1, table 13 (modifier 0
    // at code 4).
    static const uint8_t BC4_OPAQUE[8] = {255, 255, 0, 0, 0, 0, 0, 0};
    static const uint8_t EAC_OPAQUE[8] = {255, 0x1D, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24};

    // Reads the colour slice only; the alpha of BC3 is written in EncodeBlock from the alpha
    // slice.
    static void WriteBc4Channel(Transcoder* t, const SourceBlock& b, uint32_t channel, uint8_t* out)
    {
        const BlockFit& fit = Bc4Fit(t, *b.m_Color, channel, b.m_ColorUsed);
        uint8_t codes[16];
        Codes(fit.m_Codes, b.m_ColorSelectors, codes);
        WriteBC4(fit, codes, out);
    }

    // The cached fit of the block's values, then refined for how often the
    // block uses each of them.
    static void WriteEacChannel(Transcoder* t, bool r11, const Endpoint& e, uint32_t channel, uint32_t used,
                                const uint8_t selectors[16], uint8_t* out)
    {
        // The cached fit knows which values occur but not how often, which is what lets blocks
        // with different pixel counts share it.
        const EacFit& fit = EacFitOf(t, r11, e, channel, used);
        uint32_t counts[4] = {};
        for (uint32_t i = 0; i < 16; ++i)
            counts[selectors[i]]++;
        uint8_t colors[4][4];
        GetEtc1sColors(e, colors);
        const int values[4] = {colors[0][channel], colors[1][channel], colors[2][channel], colors[3][channel]};
        // Refined into a local, because the counts belong to this block and the cached fit must
        // keep serving the others with the same key.
        EacFit refined;
        RefineEac(fit, values, counts, r11, &refined);
        uint8_t codes[16];
        Codes(refined.m_Codes, selectors, codes);
        WriteEac(refined, codes, out);
    }

    static void WriteBc1Color(Transcoder* t, const SourceBlock& b, uint8_t* out)
    {
        // The mask is part of the key, so two blocks with the same endpoint but different
        // selectors in use get separate fits.
        const BlockFit& fit = t->m_Bc1.Get(ColorKey(b.m_ColorEndpoint, b.m_ColorUsed),
                                           [&](BlockFit* f) { FitBC1(MakeSet(*b.m_Color, b.m_ColorUsed), f); });
        uint8_t codes[16];
        Codes(fit.m_Codes, b.m_ColorSelectors, codes);
        WriteBC1(fit, codes, out);
    }

    // Each pixel adds the error of its selector value, which weights the cached errors by use:
    // twelve pixels with error 1 and four with error 5 give 32. So the choice of mode can differ
    // between blocks that share both fits.
    static float BlockError(const BlockFit& fit, const uint8_t selectors[16])
    {
        float error = 0;
        for (uint32_t i = 0; i < 16; ++i)
            error += fit.m_Errors[selectors[i]];
        return error;
    }

    // Mode 6 where the block is opaque, mode 5 where it is not or where it
    // fits the colours better.
    static void WriteBc7(Transcoder* t, const SourceBlock& b, uint8_t* out)
    {
        // Fetched for every block, since opaque blocks need its error for the comparison and the
        // others need the fit itself. The reference survives the mode 6 lookup below because that
        // uses another cache.
        const BlockFit& color = t->m_Bc7Mode5Color.Get(ColorKey(b.m_ColorEndpoint, b.m_ColorUsed),
                                                       [&](BlockFit* f) { FitBC7Mode5Color(MakeSet(*b.m_Color, b.m_ColorUsed), f); });
        // A zeroed local copy and not a reference, as the opaque case changes its endpoints below
        // and must not touch a cached fit.
        BlockFit alpha = {};
        bool opaque = true;
        if (b.m_Alpha)
        {
            const ColorSet alphas = MakeSet(*b.m_Alpha, b.m_AlphaUsed, 1);
            // Selector values the block doesn't use are ignored: a palette with alphas 255 and 200
            // still counts as opaque when only the 255 is referenced.
            for (uint32_t s = 0; s < 4; ++s)
                opaque &= !(b.m_AlphaUsed & (1u << s)) || alphas.m_Values[s][0] == 255;
            if (!opaque)
                alpha = t->m_Bc7Mode5Alpha.Get(ChannelKey(*b.m_Alpha, 1, b.m_AlphaUsed),
                                               [&](BlockFit* f) { FitBC7Mode5Alpha(alphas, f); });
        }
        if (opaque)
        {
            // Prepares the mode 5 fallback. With both alpha endpoints at 255 each pixel decodes to
            // 255, and the alpha codes stay 0 from the initialiser.
            alpha.m_Q0[0] = alpha.m_Q1[0] = 255;
            const BlockFit& mode6 = t->m_Bc7Mode6.Get(ColorKey(b.m_ColorEndpoint, b.m_ColorUsed),
                                                      [&](BlockFit* f) { FitBC7Mode6(MakeSet(*b.m_Color, b.m_ColorUsed), f); });
            // A tie goes to mode 6. The errors cover colour only, which is enough as alpha is 255
            // for the whole block here.
            if (BlockError(mode6, b.m_ColorSelectors) <= BlockError(color, b.m_ColorSelectors))
            {
                uint8_t codes[16];
                Codes(mode6.m_Codes, b.m_ColorSelectors, codes);
                WriteBC7Mode6(mode6, codes, out);
                return;
            }
        }
        uint8_t color_codes[16], alpha_codes[16];
        Codes(color.m_Codes, b.m_ColorSelectors, color_codes);
        // Without alpha slices the alpha selectors are unset, so the codes are zeroed directly
        // instead of being looked up.
        if (b.m_Alpha)
            Codes(alpha.m_Codes, b.m_AlphaSelectors, alpha_codes);
        else
            memset(alpha_codes, 0, sizeof(alpha_codes));
        WriteBC7Mode5(color, color_codes, alpha, alpha_codes, out);
    }

    // Handles the block formats that need fitting. ETC1, ETC2 RGBA and the uncompressed formats
    // are finished in TranscodeLevel and don't get here. out must have room for
    // GetBytesPerBlock(format) bytes.
    static void EncodeBlock(Transcoder* t, uint32_t format, const SourceBlock& b, uint8_t* out)
    {
        switch (format)
        {
        case BASIS_FORMAT_BC1_RGB:
            WriteBc1Color(t, b, out);
            break;
        case BASIS_FORMAT_BC3_RGBA:
            if (b.m_Alpha)
            {
                // Alpha is read from channel 1, green, of the alpha slice's endpoint.
                const BlockFit& fit = Bc4Fit(t, *b.m_Alpha, 1, b.m_AlphaUsed);
                uint8_t codes[16];
                Codes(fit.m_Codes, b.m_AlphaSelectors, codes);
                WriteBC4(fit, codes, out);
            }
            else
                memcpy(out, BC4_OPAQUE, 8);
            // In BC3 the alpha block takes the first eight bytes and the colour block the last
            // eight.
            WriteBc1Color(t, b, out + 8);
            break;
        case BASIS_FORMAT_BC4_R:
            WriteBc4Channel(t, b, 0, out);
            break;
        case BASIS_FORMAT_BC5_RG:
            WriteBc4Channel(t, b, 0, out);
            // Green follows red. Both calls may use the same cache slot, which does no harm
            // because the first has finished with its fit before the second looks up its own.
            WriteBc4Channel(t, b, 1, out + 8);
            break;
        case BASIS_FORMAT_ETC2_EAC_R11:
            WriteEacChannel(t, true, *b.m_Color, 0, b.m_ColorUsed, b.m_ColorSelectors, out);
            break;
        case BASIS_FORMAT_ETC2_EAC_RG11:
            WriteEacChannel(t, true, *b.m_Color, 0, b.m_ColorUsed, b.m_ColorSelectors, out);
            WriteEacChannel(t, true, *b.m_Color, 1, b.m_ColorUsed, b.m_ColorSelectors, out + 8);
            break;
        case BASIS_FORMAT_BC7_RGBA:
            WriteBc7(t, b, out);
            break;
        }
    }

    // Has to cover each cache that the format's writers use, as Get on a cache without storage
    // would index empty arrays. It runs for every level, but Reserve allocates on the first use
    // only. ETC1 and the uncompressed formats use no fits and so have no case.
    static void ReserveCaches(Transcoder* t, uint32_t format)
    {
        // Colour fits by endpoint: 2^14 slots; channel fits: every key.
        switch (format)
        {
        case BASIS_FORMAT_BC1_RGB:
            t->m_Bc1.Reserve(14);
            break;
        case BASIS_FORMAT_BC3_RGBA:
            t->m_Bc1.Reserve(14);
            t->m_Bc4.Reserve(12);
            break;
        case BASIS_FORMAT_BC4_R:
        case BASIS_FORMAT_BC5_RG:
            t->m_Bc4.Reserve(12);
            break;
        case BASIS_FORMAT_BC7_RGBA:
            t->m_Bc7Mode6.Reserve(14);
            t->m_Bc7Mode5Color.Reserve(14);
            t->m_Bc7Mode5Alpha.Reserve(12);
            break;
        case BASIS_FORMAT_ETC2_RGBA:
            t->m_EacAlpha.Reserve(12);
            break;
        case BASIS_FORMAT_ETC2_EAC_R11:
        case BASIS_FORMAT_ETC2_EAC_RG11:
            t->m_EacR11.Reserve(12);
            break;
        }
    }

    // Checks the request, sets up one decoder per slice, then walks the blocks in row order,
    // writing each as soon as its endpoint and selector indices are known. Sizes and pitch count
    // pixels for uncompressed formats and blocks for the rest. If a slice fails to decode partway,
    // the result is false but the blocks before it have already been written.
    static bool TranscodeLevel(void* object, const void* data, uint32_t size, uint32_t image_index, uint32_t level_index,
                               void* output, uint32_t output_size, uint32_t format, uint32_t, uint32_t row_pitch, void*,
                               uint32_t output_rows)
    {
        Transcoder* t = (Transcoder*)object;
        File file;
        LevelSlices slices;
        // The null, started and same-file tests come before the parsing, so a call for another
        // file is refused without reading it.
        if (!t || !t->m_Started || t->m_Data != data || t->m_Size != size || !output || !IsFormatDecoded(format) ||
            !ParseFile(data, size, false, &file) || !IsETC1S(file) || !FindLevel(file, image_index, level_index, &slices))
            return false;
        const SliceDesc color = GetSliceDesc(file, slices.m_Color);
        const uint32_t blocks_x = color.m_BlocksX, blocks_y = color.m_BlocksY;
        const uint32_t width = color.m_OrigWidth, height = color.m_OrigHeight;
        const bool uncompressed = IsFormatUncompressed(format);

        // Pitch in pixels or blocks; the last row needs only its own width.
        const uint32_t columns = uncompressed ? width : blocks_x;
        const uint32_t rows = uncompressed ? height : blocks_y;
        const uint32_t pitch = row_pitch ? row_pitch : columns;
        // A level of 10 by 6 pixels with pitch 16 needs 16 * 5 + 10 = 90 pixels. rows is at least
        // 1 because CheckSlices refuses empty levels, so rows - 1 can't wrap. An output_rows of 0
        // means no limit is given.
        if (pitch < columns || (output_rows && output_rows < rows) || (uint64_t)pitch * (rows - 1) + columns > output_size)
            return false;

        const uint8_t* bytes = (const uint8_t*)data;
        // Each decoder keeps its own place in its own slice, while both share the file's tables
        // and codebooks.
        SliceDecoder color_decoder, alpha_decoder;
        if (!color_decoder.Init(&t->m_Tables, t->m_Endpoints.Size(), t->m_Selectors.Size(), bytes + color.m_Data.m_Offset,
                                color.m_Data.m_Size, blocks_x, blocks_y))
            return false;
        const bool alpha = slices.m_Alpha >= 0;
        if (alpha)
        {
            const SliceDesc a = GetSliceDesc(file, (uint32_t)slices.m_Alpha);
            // The colour slice's block counts are used for the alpha slice too, since SameLevel
            // made sure they are equal.
            if (!alpha_decoder.Init(&t->m_Tables, t->m_Endpoints.Size(), t->m_Selectors.Size(), bytes + a.m_Data.m_Offset,
                                    a.m_Data.m_Size, blocks_x, blocks_y))
                return false;
        }

        ReserveCaches(t, format);
        const Endpoint* endpoints = t->m_Endpoints.Begin();
        const Selector* selectors = t->m_Selectors.Begin();
        // For uncompressed formats the block size is 0, so block below stays at the start of the
        // output and isn't used; pixels are addressed one by one instead.
        const uint32_t block_size = uncompressed ? 0 : GetBytesPerBlock(format);
        uint8_t* out = (uint8_t*)output;
        for (uint32_t by = 0; by < blocks_y; ++by)
        {
            for (uint32_t bx = 0; bx < blocks_x; ++bx)
            {
                uint32_t e, s, ae = 0, as = 0;
                // Both decoders advance once per block before any format branch, which keeps
                // colour and alpha on the same block. The indices are then used on the codebooks
                // without a further check.
                if (!color_decoder.Next(&e, &s) || (alpha && !alpha_decoder.Next(&ae, &as)))
                    return false;
                // The size_t cast keeps large levels from overflowing 32 bits. With pitch 8 and
                // 16-byte blocks, block 3 of row 2 starts at (16 + 3) * 16 = 304.
                uint8_t* block = out + ((size_t)by * pitch + bx) * block_size;
                // ETC1S is a subset of ETC1, so the block is repacked without any fitting.
                if (format == BASIS_FORMAT_ETC1_RGB)
                {
                    PackEtc1sBlock(endpoints[e], selectors[s], block);
                    continue;
                }
                // The EAC alpha block comes first and the colour block, packed as for ETC1, fills
                // the last eight bytes.
                if (format == BASIS_FORMAT_ETC2_RGBA)
                {
                    if (alpha)
                    {
                        uint8_t alpha_selectors[16];
                        SelectorsOf(selectors[as], alpha_selectors);
                        // The alpha slice carries alpha in its green channel.
                        WriteEacChannel(t, false, endpoints[ae], 1, selectors[as].m_Used, alpha_selectors, block);
                    }
                    else
                        memcpy(block, EAC_OPAQUE, 8);
                    PackEtc1sBlock(endpoints[e], selectors[s], block + 8);
                    continue;
                }
                if (!uncompressed)
                {
                    SourceBlock source;
                    source.m_Color = &endpoints[e];
                    source.m_ColorEndpoint = e;
                    source.m_ColorUsed = selectors[s].m_Used;
                    SelectorsOf(selectors[s], source.m_ColorSelectors);
                    // The null pointer is what tells EncodeBlock and WriteBc7 that the file has no
                    // alpha slices.
                    source.m_Alpha = alpha ? &endpoints[ae] : 0;
                    source.m_AlphaUsed = alpha ? selectors[as].m_Used : 0;
                    if (alpha)
                        SelectorsOf(selectors[as], source.m_AlphaSelectors);
                    EncodeBlock(t, format, source, block);
                    continue;
                }

                // Pixels inside the level's original size only; the alpha
                // slice carries alpha in its green channel.
                const uint8_t* palette = &t->m_Palettes[e * 16];
                const uint8_t* alpha_palette = alpha ? &t->m_Palettes[ae * 16] : 0;
                const uint32_t x0 = bx * 4, y0 = by * 4;
                // Blocks at the right and bottom edges are cut: with width 10 the third block
                // starts at x 8 and writes 2 pixels. Block counts are rounded up from the size, so
                // x0 and y0 lie inside the level and the subtractions can't wrap.
                const uint32_t nx = width - x0 < 4 ? width - x0 : 4, ny = height - y0 < 4 ? height - y0 : 4;
                for (uint32_t y = 0; y < ny; ++y)
                {
                    // An index in pixels, scaled by the pixel size at the write, so padding
                    // between rows stays untouched.
                    const size_t row = (size_t)(y0 + y) * pitch + x0;
                    const uint32_t color_row = selectors[s].m_Rows[y], alpha_row = alpha ? selectors[as].m_Rows[y] : 0;
                    for (uint32_t x = 0; x < nx; ++x)
                    {
                        uint8_t p[4];
                        // Selector value v picks the four bytes at v * 4 in the endpoint's
                        // palette. Without alpha slices the palette's own alpha is kept.
                        memcpy(p, palette + ((color_row >> (x * 2)) & 3) * 4, 4);
                        if (alpha)
                            p[3] = alpha_palette[((alpha_row >> (x * 2)) & 3) * 4 + 1];
                        if (format == BASIS_FORMAT_RGBA32)
                            memcpy(out + (row + x) * 4, p, 4);
                        else
                        {
                            const uint16_t v = format == BASIS_FORMAT_RGB565 ? PackRgb565(p) : PackRgba4444(p);
                            // Copied as bytes because the output pointer may not be aligned for
                            // 16-bit writes. The value lands in the host's byte order.
                            memcpy(out + (row + x) * 2, &v, 2);
                        }
                    }
                }
            }
        }
        return true;
    }

    // The entries are matched by position, so their order must follow the members of
    // BasisTranscoderOps.
    static const BasisTranscoderOps OPS = {
        GlobalInit, Create, ValidateHeader, GetImageLevelCount, StartTranscoding, GetLevelDesc,
        IsFormatUncompressed, GetBytesPerPixel, GetBytesPerBlock, TranscodeLevel, Destroy,
    };
}

    // The table is static and constant, so callers share it and must not free it. State for each
    // file lives in the object that Create returns.
    const BasisTranscoderOps* GetETC1STranscoderOps()
    {
        return &Basis::OPS;
    }
}
