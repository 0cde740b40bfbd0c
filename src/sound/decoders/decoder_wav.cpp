// RIFF WAVE with 8- or 16-bit PCM, read in place.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_decoder.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnSound
{
    // Finds the PCM inside a RIFF WAVE block and serves it without conversion. Open walks the
    // chunks until it has both the format and the samples, then keeps a pointer into the caller's
    // block, which must therefore outlive the stream. Decode and skip share one byte cursor that
    // runs from 0 to m_Size, and reset sets it back to 0. Reaching the end is no error: both then
    // report 0 bytes with an OK result.
    static const char* LOG_DOMAIN = "SOUND";

    struct WavStreamInfo
    {
        SoundInfo      m_Info;
        uint32_t       m_Cursor; // bytes of PCM consumed
        const uint8_t* m_Buffer; // PCM start inside the sound data
    };

    // Builds the value byte by byte, so neither the alignment of p nor the byte order of the
    // machine matters. The bytes 0x44 0xAC give 0xAC44, which is 44100.
    static inline uint16_t Read16(const uint8_t* p)
    {
        return (uint16_t)(p[0] | (p[1] << 8));
    }

    static inline uint32_t Read32(const uint8_t* p)
    {
        // Each byte is widened before the shift, since a top byte of 0x80 or more shifted by 24
        // would overflow an int.
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }

    static DecoderResult WavOpenStream(const void* data, uint32_t size, HDecodeStream* out)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        // The header is 12 bytes: a tag, a 4-byte length and the form type. The length is not
        // used, as the walk below is bounded by the real size.
        if (size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0)
            return DECODER_RESULT_INVALID_FORMAT;

        SoundInfo info;
        memset(&info, 0, sizeof(info));
        const uint8_t* pcm = 0;
        uint32_t pcm_size = 0;
        bool fmt_found = false;
        bool data_found = false;

        // 64-bit offsets: a chunk length near 4 GiB must not wrap the walk.
        uint64_t offset = 12;
        // Goes on only while a whole 8-byte chunk header, tag and length, fits in the data.
        while (offset + 8 <= size)
        {
            const uint8_t* chunk = bytes + offset;
            uint32_t length = Read32(chunk + 4);
            if (memcmp(chunk, "fmt ", 4) == 0)
            {
                // The fields read below lie in the first 16 bytes of the chunk body. A longer body
                // is fine, since the walk steps over it by its stated length.
                if (offset + 8 + 16 > size)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "WAV sound data seems corrupt or truncated at position %d out of %d",
                                 (int)offset, (int)size);
                    return DECODER_RESULT_INVALID_FORMAT;
                }
                const uint8_t* body = chunk + 8;
                uint16_t audio_format = Read16(body);
                uint16_t channels = Read16(body + 2);
                uint32_t rate = Read32(body + 4);
                uint16_t bits = Read16(body + 14);
                if (audio_format != 1)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                                 "Only wav-files with 8 or 16 bit PCM format (format=1) supported, got format=%d and bitdepth=%d",
                                 (int)audio_format, (int)bits);
                    return DECODER_RESULT_INVALID_FORMAT;
                }
                info.m_Rate = rate;
                info.m_Channels = (uint8_t)channels;
                info.m_BitsPerSample = (uint8_t)bits;
                fmt_found = true;
            }
            else if (memcmp(chunk, "data", 4) == 0)
            {
                // Only the position is noted here, so a data chunk that comes before the format
                // chunk works too: the walk continues until both are found.
                pcm = chunk + 8;
                // A length past the end of the file is cut at the end.
                uint64_t available = size - (offset + 8);
                // With a size of 1000 and a data chunk at offset 36, 1000 - 44 = 956 bytes are
                // available, so a stated length of 2000 becomes 956.
                pcm_size = length < available ? length : (uint32_t)available;
                data_found = true;
            }
            // Chunks with other tags are passed over by this same step.
            offset += 8 + (uint64_t)length;
            // Stopping once both are found means that chunks after them are not looked at.
            if (offset >= size || (fmt_found && data_found))
                break;
        }

        if (!fmt_found || !data_found)
            return DECODER_RESULT_INVALID_FORMAT;
        // A rate of 0 would never advance in the mixer.
        if (info.m_Rate == 0)
            return DECODER_RESULT_INVALID_FORMAT;
        // Only whole frames: the mixer counts decoded bytes in frames.
        if (info.m_BitsPerSample % 8 == 0)
        {
            uint32_t frame_size = (uint32_t)info.m_Channels * (info.m_BitsPerSample / 8);
            // 16-bit stereo has frames of 4 bytes, so 1003 bytes of PCM are cut to 1000. A frame
            // size of 0, from no channels or no bits, is left out to avoid dividing by zero.
            if (frame_size)
                pcm_size -= pcm_size % frame_size;
        }
        info.m_Size = pcm_size;

        WavStreamInfo* stream = (WavStreamInfo*)malloc(sizeof(WavStreamInfo));
        stream->m_Info = info;
        stream->m_Cursor = 0;
        stream->m_Buffer = pcm;
        *out = stream;
        return DECODER_RESULT_OK;
    }

    static void WavCloseStream(HDecodeStream stream)
    {
        TN_ASSERT(stream);
        free(stream);
    }

    static DecoderResult WavDecodeStream(HDecodeStream stream, char* buffer, uint32_t buffer_size, uint32_t* decoded)
    {
        TN_PROFILE("SoundCodec", "Wav");
        WavStreamInfo* streamInfo = (WavStreamInfo*)stream;
        TN_ASSERT(streamInfo->m_Cursor <= streamInfo->m_Info.m_Size);
        uint32_t left = streamInfo->m_Info.m_Size - streamInfo->m_Cursor;
        // Clamping to what is left keeps the cursor at or below m_Size, the invariant asserted
        // above. With 100 bytes left and a buffer of 4096, the call gives 100 and the next one
        // gives 0.
        uint32_t n = buffer_size < left ? buffer_size : left;
        if (n)
            memcpy(buffer, streamInfo->m_Buffer + streamInfo->m_Cursor, n);
        streamInfo->m_Cursor += n;
        *decoded = n;
        return DECODER_RESULT_OK;
    }

    static DecoderResult WavResetStream(HDecodeStream stream)
    {
        ((WavStreamInfo*)stream)->m_Cursor = 0;
        return DECODER_RESULT_OK;
    }

    // Moves the cursor by the same clamped amount as decode but copies nothing, so skipping a
    // number of bytes ends where decoding them would.
    static DecoderResult WavSkipInStream(HDecodeStream stream, uint32_t bytes, uint32_t* skipped)
    {
        WavStreamInfo* streamInfo = (WavStreamInfo*)stream;
        TN_ASSERT(streamInfo->m_Cursor <= streamInfo->m_Info.m_Size);
        uint32_t left = streamInfo->m_Info.m_Size - streamInfo->m_Cursor;
        uint32_t n = bytes < left ? bytes : left;
        streamInfo->m_Cursor += n;
        *skipped = n;
        return DECODER_RESULT_OK;
    }

    static void WavGetStreamInfo(HDecodeStream stream, SoundInfo* out)
    {
        *out = ((WavStreamInfo*)stream)->m_Info;
    }

    static DecoderInfo g_WavDecoder = {
        "WavDecoder", 0, 0,
        WavOpenStream, WavCloseStream, WavDecodeStream, WavResetStream, WavSkipInStream, WavGetStreamInfo,
        0,
    };

    void RegisterWavDecoder()
    {
        static bool registered = false;
        // The flag makes further calls harmless to the registry.
        if (!registered)
        {
            registered = true;
            RegisterDecoder(&g_WavDecoder);
        }
    }
}
