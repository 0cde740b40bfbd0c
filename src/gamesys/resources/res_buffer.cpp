// Buffer resources: the streams of a buffer description copied into one
// interleaved typed buffer.
#include "gamesys/resources/res_buffer.h"

#include <tnsdk/tlib/array.h>

#include "gamesys/gamesys_private.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;
    // Both the message and tnBuffer have a StreamDesc; this alias keeps the source description
    // apart from the one BuildBuffer hands to Create.
    typedef tnGameSystemTDF::StreamDesc StreamMessage;

    // The length of the message array that holds the stream's values.
    static uint32_t ValueArrayLength(const StreamMessage& stream)
    {
        // The message's type is compared as an int with tnBuffer's constants, so the two
        // enumerations have to keep the same numbering.
        switch ((int)stream.m_ValueType)
        {
            // The three narrower unsigned types share one array, as do the three signed ones; the
            // 64-bit types and floats have their own.
            case tnBuffer::VALUE_TYPE_UINT8:
            case tnBuffer::VALUE_TYPE_UINT16:
            case tnBuffer::VALUE_TYPE_UINT32:  return stream.m_Ui.m_ArrayCount;
            case tnBuffer::VALUE_TYPE_UINT64:  return stream.m_Ui64.m_ArrayCount;
            case tnBuffer::VALUE_TYPE_INT8:
            case tnBuffer::VALUE_TYPE_INT16:
            case tnBuffer::VALUE_TYPE_INT32:   return stream.m_I.m_ArrayCount;
            case tnBuffer::VALUE_TYPE_INT64:   return stream.m_I64.m_ArrayCount;
            case tnBuffer::VALUE_TYPE_FLOAT32: return stream.m_F.m_ArrayCount;
            default:                           return 0;
        }
    }

    // Element e, component k takes source value components * e + k; stride in values of T.
    template <typename T, typename S>
    static void CopyStream(T* destination, uint32_t element_count, uint32_t components, uint32_t stride,
                           const tnTDF::RepeatedField<S>& source)
    {
        // With 3 components, 7 source values and 3 elements, the last element reads indices 6, 7
        // and 8: index 6 exists, while 7 and 8 each give 0 and a logged error.
        for (uint32_t e = 0; e < element_count; ++e)
        {
            for (uint32_t k = 0; k < components; ++k)
            {
                // Multiplied in 64 bits so that a large element count cannot wrap round to a low,
                // seemingly valid index. The cast back loses nothing, as the index is then below a
                // 32-bit count.
                const uint64_t index = (uint64_t)components * e + k;
                if (index < source.m_ArrayCount)
                {
                    // Converts without a range check: 300 stored in a uint8_t stream becomes 44.
                    destination[k] = (T)source[(uint32_t)index];
                }
                else
                {
                    destination[k] = 0;
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Trying to get stream data outside of input TDF array.");
                }
            }
            // Steps by the stride, not by the component count, to pass over the other streams'
            // values between two elements.
            destination += stride;
        }
    }

    // The value type picks both the destination type and the source array. The pairing has to
    // match ValueArrayLength, so a new type goes into both switches. There is no default because
    // BuildBuffer turns unknown types away first.
    static void CopyStreamData(void* data, uint32_t count, uint32_t components, uint32_t stride, const StreamMessage& stream)
    {
        switch ((int)stream.m_ValueType)
        {
            case tnBuffer::VALUE_TYPE_UINT8:   CopyStream((uint8_t*)data, count, components, stride, stream.m_Ui); break;
            case tnBuffer::VALUE_TYPE_UINT16:  CopyStream((uint16_t*)data, count, components, stride, stream.m_Ui); break;
            case tnBuffer::VALUE_TYPE_UINT32:  CopyStream((uint32_t*)data, count, components, stride, stream.m_Ui); break;
            case tnBuffer::VALUE_TYPE_UINT64:  CopyStream((uint64_t*)data, count, components, stride, stream.m_Ui64); break;
            case tnBuffer::VALUE_TYPE_INT8:    CopyStream((int8_t*)data, count, components, stride, stream.m_I); break;
            case tnBuffer::VALUE_TYPE_INT16:   CopyStream((int16_t*)data, count, components, stride, stream.m_I); break;
            case tnBuffer::VALUE_TYPE_INT32:   CopyStream((int32_t*)data, count, components, stride, stream.m_I); break;
            case tnBuffer::VALUE_TYPE_INT64:   CopyStream((int64_t*)data, count, components, stride, stream.m_I64); break;
            case tnBuffer::VALUE_TYPE_FLOAT32: CopyStream((float*)data, count, components, stride, stream.m_F); break;
        }
    }

    // Works in two passes. The first validates each stream, describes it and finds the element
    // count; only then is the buffer created, and the second pass fills it. The record's message
    // has to be set beforehand.
    bool BuildBuffer(BufferResource* resource)
    {
        const tnGameSystemTDF::BufferDesc* desc = resource->m_BufferDesc;
        const uint32_t stream_count = desc->m_Streams.m_ArrayCount;
        tnArray<tnBuffer::StreamDesc> streams;
        // Makes room for one entry per stream before the Push calls; without streams the capacity
        // is still 1.
        streams.SetCapacity(stream_count ? stream_count : 1);
        uint32_t element_count = 0;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const StreamMessage& stream = desc->m_Streams[i];
            // Checked before counting: an unknown type has no value size and a
            // count of 0 divides by zero; the count is stored in 8 bits.
            if ((uint32_t)stream.m_ValueType > tnBuffer::VALUE_TYPE_FLOAT32)
            {
                // Negative types end here too, since the cast to unsigned turns them into very
                // large numbers.
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not build stream data of unknown type.");
                return false;
            }
            if (stream.m_ValueCount == 0 || stream.m_ValueCount > 0xff)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to create buffer (%d)", (int)tnBuffer::RESULT_STREAM_SIZE_ERROR);
                return false;
            }
            tnBuffer::StreamDesc stream_desc;
            stream_desc.m_Name = tnHashString64(stream.m_Name);
            // Streams are found by name: a second one of a name would be written into the first.
            for (uint32_t j = 0; j < i; ++j)
            {
                // Names are compared by hash. The current stream is pushed only after this loop,
                // so it is not compared with itself.
                if (streams[j].m_Name == stream_desc.m_Name)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Two streams of the buffer are named '%s'.", stream.m_Name);
                    return false;
                }
            }
            stream_desc.m_ValueType = (uint32_t)stream.m_ValueType;
            // The range check above leaves 1 to 255, so the narrowing keeps the value.
            stream_desc.m_ValueCount = (uint8_t)stream.m_ValueCount;
            streams.Push(stream_desc);
            // Integer division drops an incomplete last element: 7 values of 3 components count as
            // 2. If another stream has 8 values of 2 components, the buffer gets 4 elements and
            // the shorter stream is padded.
            const uint32_t count = ValueArrayLength(stream) / stream.m_ValueCount;
            if (count > element_count)
                element_count = count;
        }
        resource->m_ElementCount = element_count;

        // The stream count is cut to 8 bits here, so 257 streams would arrive as 1; the test that
        // follows catches this.
        tnBuffer::Result r = tnBuffer::Create(element_count, streams.Begin(), (uint8_t)stream_count, &resource->m_Buffer);
        if (stream_count > 0xff && r == tnBuffer::RESULT_OK)
        {
            // The count did not fit the 8-bit argument: the buffer lacks streams.
            tnBuffer::Destroy(resource->m_Buffer);
            // Cleared so that the caller's ReleaseBufferMembers does not destroy the buffer a
            // second time.
            resource->m_Buffer = 0;
            r = tnBuffer::RESULT_STREAM_COUNT_MISMATCH;
        }
        if (r != tnBuffer::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to create buffer (%d)", (int)r);
            return false;
        }

        for (uint32_t i = 0; i < stream_count; ++i)
        {
            const StreamMessage& stream = desc->m_Streams[i];
            void* data = 0;
            uint32_t count = 0, components = 0, stride = 0;
            // Index i names the same stream in both arrays, because the first pass pushed exactly
            // one entry per message stream.
            if (tnBuffer::GetStream(resource->m_Buffer, streams[i].m_Name, &data, &count, &components, &stride) != tnBuffer::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not get raw bytes from buffer resource.");
                return false;
            }
            CopyStreamData(data, count, components, stride, stream);
        }
        return true;
    }

    uint32_t ContinueContentVersion(tnBuffer::BufferHandle buffer, uint32_t previous_version)
    {
        // Wraps with the 16-bit counter: after 0xffff comes 0.
        const uint32_t target = (previous_version + 1) & 0xffff;
        uint32_t version = 0;
        tnBuffer::GetContentVersion(buffer, &version);
        // Steps the counter forward until it reads the target. The bound of 65536 rounds, one for
        // each 16-bit value, ends the loop even if the target never appears.
        for (uint32_t i = 0; i <= 0xffff && version != target; ++i)
        {
            tnBuffer::UpdateContentVersion(buffer);
            tnBuffer::GetContentVersion(buffer, &version);
        }
        return version;
    }

    // The buffer and message of a record that is being given up.
    static void ReleaseBufferMembers(BufferResource* resource)
    {
        // Works on a partly built record: FreeMessage accepts null and the buffer is tested. Both
        // fields are cleared afterwards, so a second call does nothing.
        FreeMessage(resource->m_BufferDesc);
        resource->m_BufferDesc = 0;
        if (resource->m_Buffer)
            tnBuffer::Destroy(resource->m_Buffer);
        resource->m_Buffer = 0;
    }

    Result ResBufferPreload(const PreloadCallbackParams* params)
    {
        // On success the message passes through m_PreloadData to ResBufferCreate, which takes
        // ownership of it.
        tnGameSystemTDF::BufferDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    Result ResBufferCreate(const CreateCallbackParams* params)
    {
        // The parentheses zero the plain struct, so a build that fails before Create leaves no
        // stray buffer handle to destroy.
        BufferResource* resource = new BufferResource();
        resource->m_BufferDesc = (tnGameSystemTDF::BufferDesc*)params->m_PreloadData;
        resource->m_NameHash = tnHashString64(params->m_Filename);
        if (!BuildBuffer(resource))
        {
            ReleaseBufferMembers(resource);
            delete resource;
            return RESULT_INVALID_DATA;
        }
        tnBuffer::GetContentVersion(resource->m_Buffer, &resource->m_Version);
        // Published only once the buffer is complete; on failure the record has already been
        // freed.
        params->m_Resource->m_Resource = resource;
        return RESULT_OK;
    }

    Result ResBufferDestroy(const DestroyCallbackParams* params)
    {
        BufferResource* resource = (BufferResource*)params->m_Resource->m_Resource;
        // The struct has no destructor, so its message and buffer have to be released before the
        // delete.
        ReleaseBufferMembers(resource);
        delete resource;
        return RESULT_OK;
    }

    Result ResBufferRecreate(const RecreateCallbackParams* params)
    {
        BufferResource* resource = (BufferResource*)params->m_Resource->m_Resource;
        BufferResource next = BufferResource();
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &next.m_BufferDesc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        // Built aside: a failure keeps the old buffer and message.
        if (!BuildBuffer(&next))
        {
            ReleaseBufferMembers(&next);
            return RESULT_INVALID_DATA;
        }

        // The live version is preferred because the content may have changed since m_Version was
        // read; the stored one serves only when there is no buffer. A live version of 12 makes the
        // new buffer continue at 13.
        uint32_t old_version = resource->m_Version;
        if (resource->m_Buffer)
            tnBuffer::GetContentVersion(resource->m_Buffer, &old_version);
        const uint32_t version = ContinueContentVersion(next.m_Buffer, old_version);

        ReleaseBufferMembers(resource);
        // The whole struct is overwritten next, so the name hash has to be carried over. That copy
        // also hands over the new message and buffer, which is why next is not released
        // afterwards.
        next.m_NameHash = resource->m_NameHash;
        next.m_Version = version;
        *resource = next;
        return RESULT_OK;
    }
}
