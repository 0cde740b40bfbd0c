// Codec context over a 16-bit index pool of decoder slots.
#include "sound/sound_codec.h"

#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/core/index_pool.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnSound
{
    // Opens, reads and closes sound streams through the slots of a fixed decoder array. NewDecoder
    // finds a codec for the format, takes an index from the pool and keeps the codec's function
    // table in the slot; the other calls forward through that table until DeleteDecoder gives the
    // slot back. Nothing here locks, so callers must serialise their use of a context, as the
    // sound system does with its own lock.
    static const char* LOG_DOMAIN = "SOUND";

    struct Decoder
    {
        // The slot's own position, kept so that DeleteDecoder can return it to the pool from the
        // pointer alone.
        uint16_t           m_Index;
        HDecodeStream      m_Stream;
        const DecoderInfo* m_Info;
    };

    struct CodecContext
    {
        // Sized once in NewCodecContext and not resized after, because callers hold pointers to
        // its elements.
        tnArray<Decoder> m_Decoders;
        tnIndexPool16    m_DecodersPool;
    };

    CodecContext* NewCodecContext(const NewCodecContextParams& params)
    {
        // The pool counts in 16 bits, so a larger number would be cut by the cast below.
        TN_ASSERT(params.m_MaxDecoders <= 0xffff);
        CodecContext* context = new CodecContext;
        context->m_Decoders.SetCapacity(params.m_MaxDecoders);
        context->m_Decoders.SetSize(params.m_MaxDecoders);
        if (params.m_MaxDecoders)
            memset(context->m_Decoders.Begin(), 0, sizeof(Decoder) * params.m_MaxDecoders);
        context->m_DecodersPool.SetCapacity((uint16_t)params.m_MaxDecoders);
        return context;
    }

    void DeleteCodecContext(CodecContext* context)
    {
        // The pool size is the number of indices handed out and not returned, so above 0 means
        // DeleteDecoder was not called for some.
        if (context->m_DecodersPool.Size() > 0)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Dangling decoders in codec context (%d)", (int)context->m_DecodersPool.Size());
        delete context;
    }

    DecoderResult NewDecoder(CodecContext* context, int32_t format, const void* data, uint32_t size, Decoder** out)
    {
        *out = 0;
        if (context->m_DecodersPool.Remaining() == 0)
            return DECODER_RESULT_OUT_OF_RESOURCES;
        // The asserting lookup is for callers that know the format is read;
        // here an unknown format is an ordinary failure.
        const DecoderInfo* info = FindBestDecoderOrNull(format);
        if (!info)
            return DECODER_RESULT_UNSUPPORTED;

        uint16_t index = context->m_DecodersPool.Pop();
        Decoder* decoder = &context->m_Decoders[index];
        decoder->m_Index = index;
        decoder->m_Info = info;
        DecoderResult result = info->m_OpenStream(data, size, &decoder->m_Stream);
        if (result != DECODER_RESULT_OK)
        {
            // Undoes the steps above, so after a failed open the caller has a null *out and
            // nothing to delete.
            memset(decoder, 0, sizeof(*decoder));
            context->m_DecodersPool.Push(index);
            return result;
        }
        *out = decoder;
        return DECODER_RESULT_OK;
    }

    void DeleteDecoder(CodecContext* context, Decoder* decoder)
    {
        TN_ASSERT(decoder);
        decoder->m_Info->m_CloseStream(decoder->m_Stream);
        // The index has to be read before the memset below wipes it.
        context->m_DecodersPool.Push(decoder->m_Index);
        memset(decoder, 0, sizeof(*decoder));
    }

    void GetDecoderInfo(CodecContext*, Decoder* decoder, SoundInfo* out)
    {
        TN_ASSERT(decoder);
        decoder->m_Info->m_GetStreamInfo(decoder->m_Stream, out);
    }

    DecoderResult Decode(CodecContext*, Decoder* decoder, char* buffer, uint32_t size, uint32_t* decoded)
    {
        TN_ASSERT(decoder);
        TN_PROFILE("Sound", "Decode");
        return decoder->m_Info->m_DecodeStream(decoder->m_Stream, buffer, size, decoded);
    }

    DecoderResult ResetDecoder(CodecContext*, Decoder* decoder)
    {
        TN_ASSERT(decoder);
        return decoder->m_Info->m_ResetStream(decoder->m_Stream);
    }

    DecoderResult SkipDecoder(CodecContext* context, Decoder* decoder, uint32_t bytes, uint32_t* skipped)
    {
        TN_ASSERT(context);
        TN_ASSERT(decoder);
        return decoder->m_Info->m_SkipInStream(decoder->m_Stream, bytes, skipped);
    }
}
