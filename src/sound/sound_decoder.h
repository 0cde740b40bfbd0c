// Decoder back ends: static records, one per data format reader, kept in a
// list and chosen by score. A stream yields interleaved little-endian PCM.
#ifndef TN_SOUND_SOUND_DECODER_H
#define TN_SOUND_SOUND_DECODER_H

#include <stdint.h>

namespace tnSound
{
    struct SoundInfo
    {
        uint32_t m_Rate;          // frames per second
        uint32_t m_Size;          // bytes of PCM when known, 0 for Ogg Vorbis
        uint8_t  m_Channels;
        uint8_t  m_BitsPerSample;
    };

    enum DecoderResult
    {
        DECODER_RESULT_OK               = 0,
        DECODER_RESULT_OUT_OF_RESOURCES = -1, // no free decoder slot
        DECODER_RESULT_INVALID_FORMAT   = -2,
        DECODER_RESULT_DECODE_ERROR     = -3,
        DECODER_RESULT_UNSUPPORTED      = -4, // no decoder for the format
    };

    typedef void* HDecodeStream;

    struct DecoderInfo
    {
        const char* m_Name;
        int32_t     m_Format; // a SoundDataType: 0 WAV, 1 Ogg Vorbis
        int32_t     m_Score;  // higher wins among decoders of one format
        DecoderResult (*m_OpenStream)(const void* data, uint32_t size, HDecodeStream* out);
        void          (*m_CloseStream)(HDecodeStream stream);
        // Writes at most buffer_size bytes; *decoded is 0 at the end of the stream.
        DecoderResult (*m_DecodeStream)(HDecodeStream stream, char* buffer, uint32_t buffer_size, uint32_t* decoded);
        DecoderResult (*m_ResetStream)(HDecodeStream stream);
        // Advances exactly as decoding that many bytes would, without output.
        DecoderResult (*m_SkipInStream)(HDecodeStream stream, uint32_t bytes, uint32_t* skipped);
        void          (*m_GetStreamInfo)(HDecodeStream stream, SoundInfo* out);
        DecoderInfo*  m_Next;
    };

    // Prepends the record; a record must be registered once.
    void RegisterDecoder(DecoderInfo* info);
    // The record of the format with the highest score; among equal scores the
    // one registered last. None is a programming error (asserted).
    const DecoderInfo* FindBestDecoder(int32_t format);
    const DecoderInfo* FindDecoderByName(const char* name);

    // Register the built-in back ends; repeated calls do nothing. All run
    // during static initialisation, WAV first. Ogg Vorbis has two: the
    // libvorbisfile one outscores the stb_vorbis one.
    void RegisterWavDecoder();
    void RegisterVorbisDecoder();
    void RegisterVorbisfileDecoder();

    // The best record of the format, or null when none reads it.
    const DecoderInfo* FindBestDecoderOrNull(int32_t format);
}

#endif
