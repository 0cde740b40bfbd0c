// Saving: every field in descriptor order as protobuf wire bytes, one tag per
// element, never packed. Sub-message lengths come from a counting pass.
#include "tdf/tdf.h"

#include <stdio.h>
#include <string.h>
#include "tdf/tdf_util.h"

namespace tnTDF
{
    // Walks a message structure by its descriptor and emits the bytes through a callback, so one
    // encoder serves arrays, files and plain size counting. Encode steps through the fields and
    // hands each value to EncodeValue, which writes a tag and payload and calls back into Encode
    // for sub-messages. The public save functions differ in the context and callback they put into
    // the stream. A callback that returns false ends the walk with RESULT_IO_ERROR, and bytes
    // already emitted stay in the sink.
    struct OutputStream
    {
        void*        m_Context;
        // Also serves as a mode flag: EncodeValue compares it with CountSize to tell a counting
        // stream from a writing one.
        SaveFunction m_Save;
    };

    static bool WriteVarint(OutputStream* out, uint64_t value)
    {
        // 64 bits in groups of 7 need at most 10 bytes.
        uint8_t bytes[10];
        uint32_t n = 0;
        // Lowest 7 bits go first, and the top bit marks that more follow: 300 gives 0xAC, then
        // 0x02. The do-while lets zero still produce its single 0x00 byte.
        do
        {
            uint8_t b = value & 0x7f;
            value >>= 7;
            if (value)
                b |= 0x80;
            bytes[n++] = b;
        } while (value);
        return out->m_Save(out->m_Context, bytes, n);
    }

    static bool WriteTag(OutputStream* out, uint32_t number, uint32_t wire_type)
    {
        // The low 3 bits hold the wire type, so field 1 as length-delimited is 1 << 3 | 2 = 0x0A.
        // From field 16 on the tag takes two bytes.
        return WriteVarint(out, (uint32_t)(number << 3 | wire_type));
    }

    // Fails when the total would not fit the 32-bit sizes of the format.
    static bool CountSize(void* context, const void*, uint32_t size)
    {
        uint32_t* total = (uint32_t*)context;
        // Compares against the room left, since adding first could wrap round and hide the
        // overflow.
        if (size > UINT32_MAX - *total)
            return false;
        *total += size;
        return true;
    }

    static Result Encode(OutputStream* out, const uint8_t* message, const MessageDesc* desc);

    static Result EncodeValue(OutputStream* out, const FieldDesc* field, const uint8_t* value)
    {
        int wire_type = GetWireType(field->m_Type);
        // Leaves before the tag is written, because a tag without a payload would make the
        // following bytes unreadable.
        if (wire_type < 0)
            return RESULT_OK; // reserved types are not written
        if (!WriteTag(out, field->m_Number, (uint32_t)wire_type))
            return RESULT_IO_ERROR;

        bool ok = true;
        switch (field->m_Type)
        {
            case TYPE_DOUBLE:
            case TYPE_FLOAT:
                // The bytes go out in memory order, which matches the little-endian wire format on
                // little-endian hosts.
                ok = out->m_Save(out->m_Context, value, field->m_Type == TYPE_DOUBLE ? 8 : 4);
                break;
            case TYPE_INT32:
            {
                int32_t v;
                memcpy(&v, value, 4);
                // Negative values are sign-extended: 10 bytes.
                ok = WriteVarint(out, (uint64_t)(int64_t)v);
                break;
            }
            case TYPE_UINT32:
            case TYPE_ENUM:
            {
                uint32_t v;
                memcpy(&v, value, 4);
                ok = WriteVarint(out, v);
                break;
            }
            case TYPE_BOOL:
                ok = WriteVarint(out, *value);
                break;
            case TYPE_INT64:
            case TYPE_UINT64:
            {
                uint64_t v;
                memcpy(&v, value, 8);
                ok = WriteVarint(out, v);
                break;
            }
            case TYPE_STRING:
            {
                const char* text;
                memcpy(&text, value, sizeof(text));
                // A null pointer is saved like an empty string: the tag followed by a zero length.
                uint32_t length = text ? (uint32_t)strlen(text) : 0;
                ok = WriteVarint(out, length) && (length == 0 || out->m_Save(out->m_Context, text, length));
                break;
            }
            case TYPE_BYTES:
            {
                const RepeatedField<uint8_t>* bytes = (const RepeatedField<uint8_t>*)value;
                ok = WriteVarint(out, bytes->m_ArrayCount) &&
                     (bytes->m_ArrayCount == 0 || out->m_Save(out->m_Context, bytes->m_Data, bytes->m_ArrayCount));
                break;
            }
            case TYPE_MESSAGE:
            {
                uint32_t size = 0;
                OutputStream counter = { &size, CountSize };
                // The length precedes the content, so it must be known first. A sub-message
                // holding int32 field 1 = 150 encodes as 08 96 01, giving size 3; as field 3 of
                // its parent it becomes 1A 03 08 96 01.
                Result r = Encode(&counter, value, field->m_MessageDescriptor);
                if (r != RESULT_OK)
                    return r;
                if (!WriteVarint(out, size))
                    return RESULT_IO_ERROR;
                // A counting stream takes the size just found: encoding the
                // content again would double the work at every nesting level.
                if (out->m_Save == CountSize)
                    return CountSize(out->m_Context, 0, size) ? RESULT_OK : RESULT_IO_ERROR;
                return Encode(out, value, field->m_MessageDescriptor);
            }
        }
        return ok ? RESULT_OK : RESULT_IO_ERROR;
    }

    static Result Encode(OutputStream* out, const uint8_t* message, const MessageDesc* desc)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            const uint8_t* slot = message + field->m_Offset;
            if (field->m_Label == LABEL_REPEATED)
            {
                // The real element type is known only from the descriptor, so the array is viewed
                // as bytes and stepped by element_size. An empty array writes nothing, not even a
                // tag.
                const RepeatedField<uint8_t>* array = (const RepeatedField<uint8_t>*)slot;
                uint32_t element_size = GetElementSize(field);
                for (uint32_t e = 0; e < array->m_ArrayCount; ++e)
                {
                    Result r = EncodeValue(out, field, array->m_Data + (size_t)e * element_size);
                    if (r != RESULT_OK)
                        return r;
                }
            }
            else
            {
                // Singular fields are written whatever their value, zeros included.
                Result r = EncodeValue(out, field, slot);
                if (r != RESULT_OK)
                    return r;
            }
        }
        return RESULT_OK;
    }

    Result SaveMessage(const void* message, const MessageDesc* desc, void* context, SaveFunction save_function)
    {
        OutputStream out = { context, save_function };
        return Encode(&out, (const uint8_t*)message, desc);
    }

    Result SaveMessageSize(const void* message, const MessageDesc* desc, uint32_t* size)
    {
        *size = 0;
        uint32_t total = 0;
        // The total lives on the stack until the walk succeeds, so a failure leaves *size at 0 and
        // not at a partial count.
        Result r = SaveMessage(message, desc, &total, CountSize);
        if (r == RESULT_OK)
            *size = total;
        return r;
    }

    static bool AppendToArray(void* context, const void* data, uint32_t size)
    {
        tnArray<uint8_t>* array = (tnArray<uint8_t>*)context;
        // Adds 1024 bytes beyond the request so that the many small tag and varint writes do not
        // each force a reallocation.
        if (array->Remaining() < size)
            array->SetCapacity(array->Capacity() + size + 1024);
        array->PushArray((const uint8_t*)data, size);
        return true;
    }

    Result SaveMessageToArray(const void* message, const MessageDesc* desc, tnArray<uint8_t>& array)
    {
        // The output replaces earlier content of the array.
        array.SetSize(0);
        return SaveMessage(message, desc, &array, AppendToArray);
    }

    static bool WriteToFile(void* context, const void* data, uint32_t size)
    {
        return fwrite(data, 1, size, (FILE*)context) == size;
    }

    Result SaveMessageToFile(const void* message, const MessageDesc* desc, const char* path)
    {
        FILE* file = fopen(path, "wb");
        if (!file)
            return RESULT_IO_ERROR;
        Result r = SaveMessage(message, desc, file, WriteToFile);
        // fclose flushes buffered data, so a write error may first show here. It is called first
        // in the condition so that the file is closed after a failed save too; an earlier error
        // code is kept.
        if (fclose(file) != 0 && r == RESULT_OK)
            r = RESULT_IO_ERROR;
        return r;
    }
}
