// Ogg Vorbis over stb_vorbis, opened on the sound data in memory.
#include <limits.h>
#include <stdlib.h>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_decoder.h"
#include "tlib/diag/profile.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace tnSound
{
    // Puts stb_vorbis behind the function table that RegisterVorbisDecoder hands to
    // RegisterDecoder. Open parses the headers in the caller's bytes and allocates a stream
    // holding the library handle and the sound's layout. Decode, skip and reset all move the one
    // position kept inside that handle, so each carries on from where the last left it. The
    // library reads the bytes in place, so they must outlive the stream. Callers count in bytes
    // and the library in frames, at 2 bytes per sample and channel.
    struct VorbisStream
    {
        SoundInfo   m_Info;
        stb_vorbis* m_Handle;
    };

    // Frames decoded per call when skipping; the library has no call that
    // advances without output, so skipping decodes into this much stack.
    static const int SKIP_SCRATCH_SHORTS = 2048;

    static DecoderResult VorbisOpenStream(const void* data, uint32_t size, HDecodeStream* out)
    {
        // The library takes the length as an int, so a larger size would turn negative in the cast
        // below.
        if (size > (uint32_t)INT_MAX)
            return DECODER_RESULT_INVALID_FORMAT;
        int error = 0;
        stb_vorbis* handle = stb_vorbis_open_memory((const unsigned char*)data, (int)size, &error, 0);
        if (!handle)
            return DECODER_RESULT_INVALID_FORMAT;
        stb_vorbis_info vorbis_info = stb_vorbis_get_info(handle);
        VorbisStream* stream = (VorbisStream*)malloc(sizeof(VorbisStream));
        stream->m_Info.m_Rate = vorbis_info.sample_rate;
        // Stays 0 because the decoded length is not worked out at open.
        stream->m_Info.m_Size = 0;
        stream->m_Info.m_Channels = (uint8_t)vorbis_info.channels;
        stream->m_Info.m_BitsPerSample = 16;
        stream->m_Handle = handle;
        *out = stream;
        return DECODER_RESULT_OK;
    }

    static void VorbisCloseStream(HDecodeStream stream)
    {
        VorbisStream* vorbis = (VorbisStream*)stream;
        stb_vorbis_close(vorbis->m_Handle);
        free(vorbis);
    }

    static DecoderResult VorbisDecodeStream(HDecodeStream stream, char* buffer, uint32_t buffer_size, uint32_t* decoded)
    {
        TN_PROFILE("SoundCodec", "StbVorbis");
        VorbisStream* vorbis = (VorbisStream*)stream;
        int channels = vorbis->m_Info.m_Channels;
        if (channels != 1 && channels != 2)
            TN_ASSERT(0);
        // The length goes in as shorts over all channels and the result comes back as frames. In
        // stereo, 4096 bytes are 2048 shorts, at most 1024 frames, reported as 1024 * 2 * 2 = 4096
        // bytes. At the end of the stream the count is 0 and the result is still OK.
        int frames = stb_vorbis_get_samples_short_interleaved(vorbis->m_Handle, channels, (short*)buffer, (int)(buffer_size / 2));
        if (frames < 0)
            return DECODER_RESULT_DECODE_ERROR;
        *decoded = (uint32_t)frames * 2 * channels;
        return DECODER_RESULT_OK;
    }

    static DecoderResult VorbisResetStream(HDecodeStream stream)
    {
        VorbisStream* vorbis = (VorbisStream*)stream;
        return stb_vorbis_seek_start(vorbis->m_Handle) ? DECODER_RESULT_OK : DECODER_RESULT_DECODE_ERROR;
    }

    static DecoderResult VorbisSkipInStream(HDecodeStream stream, uint32_t bytes, uint32_t* skipped)
    {
        VorbisStream* vorbis = (VorbisStream*)stream;
        int channels = vorbis->m_Info.m_Channels;
        if (channels != 1 && channels != 2)
            TN_ASSERT(0);
        short scratch[SKIP_SCRATCH_SHORTS];
        // As many frames as decoding 'bytes' would give.
        uint32_t frames_left = (bytes / 2) / channels;
        uint32_t frames = 0;
        while (frames_left > 0)
        {
            // A chunk is what the scratch array holds: 1024 frames in stereo. Skipping 10000
            // stereo bytes is 2500 frames, asked for as 1024, 1024 and 452.
            uint32_t chunk = SKIP_SCRATCH_SHORTS / channels;
            if (chunk > frames_left)
                chunk = frames_left;
            int got = stb_vorbis_get_samples_short_interleaved(vorbis->m_Handle, channels, scratch, (int)chunk * channels);
            if (got < 0)
                return DECODER_RESULT_DECODE_ERROR;
            // The stream ended early: the loop stops and the caller gets the shorter count with an
            // OK result.
            if (got == 0)
                break;
            frames += got;
            frames_left -= got;
        }
        *skipped = frames * 2 * channels;
        return DECODER_RESULT_OK;
    }

    static void VorbisGetStreamInfo(HDecodeStream stream, SoundInfo* out)
    {
        *out = ((VorbisStream*)stream)->m_Info;
    }

    static DecoderInfo g_VorbisDecoder = {
        "VorbisDecoderStb", 1, 5,
        VorbisOpenStream, VorbisCloseStream, VorbisDecodeStream, VorbisResetStream, VorbisSkipInStream, VorbisGetStreamInfo,
        0,
    };

    void RegisterVorbisDecoder()
    {
        static bool registered = false;
        // Repeated calls do nothing, so the static table is passed on once.
        if (!registered)
        {
            registered = true;
            RegisterDecoder(&g_VorbisDecoder);
        }
    }
}
