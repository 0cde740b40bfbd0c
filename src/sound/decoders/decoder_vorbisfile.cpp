// Ogg Vorbis over libvorbisfile, opened on the sound data in memory. It
// outscores the stb_vorbis back end: the reference library bounds what its
// headers allocate by the bytes it holds and survives crafted streams.
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include <vorbis/vorbisfile.h>
#include "sound/sound_decoder.h"
#include "tlib/diag/profile.h"

namespace tnSound
{
    // Runs libvorbisfile on a block of memory by acting as its file: MemoryRead, MemorySeek and
    // MemoryTell serve the library from m_Data at m_Cursor. The struct is passed as their source,
    // so it must stay at one address while the stream is open. Open records rate and channels, and
    // decode and skip then check every piece they receive against them and fail on a change. The
    // sound data is not copied and must outlive the stream. Close clears the library's state
    // before freeing the struct that contains it.
    struct VorbisfileStream
    {
        SoundInfo      m_Info;
        OggVorbis_File m_File;
        const uint8_t* m_Data;
        size_t         m_Size;
        size_t         m_Cursor;
    };

    // Follows fread: only whole items are copied and the number of items is returned, 0 at the
    // end. With 10 bytes left, size 4 and count 5, it copies 2 items, moves the cursor by 8 and
    // returns 2.
    static size_t MemoryRead(void* out, size_t size, size_t count, void* source)
    {
        VorbisfileStream* stream = (VorbisfileStream*)source;
        if (size == 0)
            return 0;
        size_t left = stream->m_Size - stream->m_Cursor;
        // Dividing what is left, instead of multiplying size by count, avoids an overflow for
        // large requests.
        size_t items = left / size < count ? left / size : count;
        memcpy(out, stream->m_Data + stream->m_Cursor, items * size);
        stream->m_Cursor += items * size;
        return items;
    }

    // Follows fseek: 0 on success, -1 on a bad origin or target, and a failed seek leaves the
    // cursor where it was.
    static int MemorySeek(void* source, ogg_int64_t offset, int whence)
    {
        VorbisfileStream* stream = (VorbisfileStream*)source;
        ogg_int64_t base = 0;
        if (whence == SEEK_CUR)
            base = (ogg_int64_t)stream->m_Cursor;
        else if (whence == SEEK_END)
            base = (ogg_int64_t)stream->m_Size;
        else if (whence != SEEK_SET)
            return -1;
        // Keeps the target within 0 and m_Size, which MemoryRead needs so that its subtraction
        // does not wrap. The offset is compared before it is added, so a huge one cannot overflow.
        // With size 100 and cursor 40, SEEK_CUR accepts -40 to 60.
        if (offset < -base || offset > (ogg_int64_t)stream->m_Size - base)
            return -1;
        stream->m_Cursor = (size_t)(base + offset);
        return 0;
    }

    static long MemoryTell(void* source)
    {
        return (long)((VorbisfileStream*)source)->m_Cursor;
    }

    // Every link of a chained stream must keep the first link's layout, since
    // the stream info is read once.
    static bool SameLayout(VorbisfileStream* stream, int link)
    {
        const vorbis_info* info = ov_info(&stream->m_File, link);
        return info && info->channels == stream->m_Info.m_Channels && (uint32_t)info->rate == stream->m_Info.m_Rate;
    }

    static DecoderResult VorbisfileOpenStream(const void* data, uint32_t size, HDecodeStream* out)
    {
        // Zeroed memory also starts m_Cursor at 0, the beginning of the data.
        VorbisfileStream* stream = (VorbisfileStream*)calloc(1, sizeof(VorbisfileStream));
        stream->m_Data = (const uint8_t*)data;
        stream->m_Size = size;
        // The third entry is the close callback. It is null because the bytes belong to the
        // caller, so ov_clear releases only the library's own memory.
        const ov_callbacks callbacks = { MemoryRead, MemorySeek, 0, MemoryTell };
        if (ov_open_callbacks(stream, &stream->m_File, 0, 0, callbacks) != 0)
        {
            // A failed open has already cleared m_File, so only the struct is left to free.
            free(stream);
            return DECODER_RESULT_INVALID_FORMAT;
        }
        const vorbis_info* info = ov_info(&stream->m_File, -1);
        // The channel count has to fit the uint8_t field, and the rate is a signed long that must
        // be positive before the cast to unsigned.
        if (!info || info->channels < 1 || info->channels > 255 || info->rate <= 0)
        {
            ov_clear(&stream->m_File);
            free(stream);
            return DECODER_RESULT_INVALID_FORMAT;
        }
        stream->m_Info.m_Rate = (uint32_t)info->rate;
        stream->m_Info.m_Size = 0;
        stream->m_Info.m_Channels = (uint8_t)info->channels;
        stream->m_Info.m_BitsPerSample = 16;
        *out = stream;
        return DECODER_RESULT_OK;
    }

    static void VorbisfileCloseStream(HDecodeStream stream)
    {
        VorbisfileStream* vorbis = (VorbisfileStream*)stream;
        ov_clear(&vorbis->m_File);
        free(vorbis);
    }

    static DecoderResult VorbisfileDecodeStream(HDecodeStream stream, char* buffer, uint32_t buffer_size, uint32_t* decoded)
    {
        TN_PROFILE("SoundCodec", "Vorbisfile");
        VorbisfileStream* vorbis = (VorbisfileStream*)stream;
        const uint32_t channels = vorbis->m_Info.m_Channels;
        if (channels != 1 && channels != 2)
            TN_ASSERT(0);
        // Whole frames only: the library refuses room for less than one.
        const uint32_t frame_bytes = 2 * channels;
        // For stereo a frame is 4 bytes, so a buffer of 4099 bytes gives room for 4096 and its
        // last 3 bytes stay untouched.
        const uint32_t room = buffer_size - buffer_size % frame_bytes;
        uint32_t written = 0;
        // One ov_read may return far less than was asked for, so the loop goes on until the room
        // is filled or the stream ends.
        while (written < room)
        {
            int link = 0;
            // The 0, 2, 1 ask for little-endian, 2-byte, signed samples, matching the 16 bits
            // reported at open.
            long n = ov_read(&vorbis->m_File, buffer + written, (int)(room - written), 0, 2, 1, &link);
            if (n == 0)
                break;
            if (n == OV_HOLE)
                continue; // a gap in the data: decoding goes on after it
            // Other negative results are errors. The call then fails as a whole and leaves
            // *decoded unset, even if earlier pieces were written.
            if (n < 0 || !SameLayout(vorbis, link) || n % frame_bytes != 0)
                return DECODER_RESULT_DECODE_ERROR;
            written += (uint32_t)n;
        }
        *decoded = written;
        return DECODER_RESULT_OK;
    }

    static DecoderResult VorbisfileResetStream(HDecodeStream stream)
    {
        VorbisfileStream* vorbis = (VorbisfileStream*)stream;
        return ov_pcm_seek(&vorbis->m_File, 0) == 0 ? DECODER_RESULT_OK : DECODER_RESULT_DECODE_ERROR;
    }

    // Decodes without converting or copying the samples: the library hands
    // out its own float buffers.
    static DecoderResult VorbisfileSkipInStream(HDecodeStream stream, uint32_t bytes, uint32_t* skipped)
    {
        VorbisfileStream* vorbis = (VorbisfileStream*)stream;
        const uint32_t channels = vorbis->m_Info.m_Channels;
        if (channels != 1 && channels != 2)
            TN_ASSERT(0);
        uint32_t frames_left = bytes / (2 * channels);
        uint32_t frames = 0;
        while (frames_left > 0)
        {
            float** pcm = 0;
            int link = 0;
            // Caps one request at 65536 frames, which also keeps the value within an int.
            const int chunk = frames_left < 0x10000 ? (int)frames_left : 0x10000;
            long n = ov_read_float(&vorbis->m_File, &pcm, chunk, &link);
            if (n == 0)
                break;
            // A gap adds nothing to the count, just as in decode, so skipped and decoded bytes
            // measure the same positions.
            if (n == OV_HOLE)
                continue;
            if (n < 0 || !SameLayout(vorbis, link))
                return DECODER_RESULT_DECODE_ERROR;
            frames += (uint32_t)n;
            // The library returns no more than chunk frames, so this cannot wrap below 0.
            frames_left -= (uint32_t)n;
        }
        *skipped = frames * 2 * channels;
        return DECODER_RESULT_OK;
    }

    static void VorbisfileGetStreamInfo(HDecodeStream stream, SoundInfo* out)
    {
        *out = ((VorbisfileStream*)stream)->m_Info;
    }

    static DecoderInfo g_VorbisfileDecoder = {
        "VorbisDecoderVorbisfile", 1, 10,
        VorbisfileOpenStream, VorbisfileCloseStream, VorbisfileDecodeStream, VorbisfileResetStream,
        VorbisfileSkipInStream, VorbisfileGetStreamInfo,
        0,
    };

    void RegisterVorbisfileDecoder()
    {
        static bool registered = false;
        // Only the first call registers the table.
        if (!registered)
        {
            registered = true;
            RegisterDecoder(&g_VorbisfileDecoder);
        }
    }
}
