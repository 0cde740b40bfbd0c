// The codec context: a fixed pool of open decoders, each reading one block of
// encoded bytes in place through the best back end for its format.
#ifndef TN_SOUND_SOUND_CODEC_H
#define TN_SOUND_SOUND_CODEC_H

#include <stdint.h>
#include "sound/sound_decoder.h"

namespace tnSound
{
    struct CodecContext;
    struct Decoder;

    struct NewCodecContextParams
    {
        NewCodecContextParams() : m_MaxDecoders(32) {}
        uint32_t m_MaxDecoders; // at most 65535
    };

    CodecContext* NewCodecContext(const NewCodecContextParams& params);
    // Logs decoders still open; their streams are not closed.
    void          DeleteCodecContext(CodecContext* context);

    // The bytes must stay valid until the decoder is deleted.
    DecoderResult NewDecoder(CodecContext* context, int32_t format, const void* data, uint32_t size, Decoder** out);
    void          DeleteDecoder(CodecContext* context, Decoder* decoder);
    void          GetDecoderInfo(CodecContext* context, Decoder* decoder, SoundInfo* out);
    DecoderResult Decode(CodecContext* context, Decoder* decoder, char* buffer, uint32_t size, uint32_t* decoded);
    DecoderResult ResetDecoder(CodecContext* context, Decoder* decoder);
    DecoderResult SkipDecoder(CodecContext* context, Decoder* decoder, uint32_t bytes, uint32_t* skipped);
}

#endif
