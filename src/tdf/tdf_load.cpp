// Loading: a counting pass sizes every repeated field, a dry run sizes the
// block, and the real pass fills it. Both placement passes make the same
// decisions on the same bytes, so the real pass fills the block exactly.
#include "tdf/tdf.h"

#include <stddef.h>
#include <string.h>
#include "tdf/tdf_inputbuffer.h"
#include "tdf/tdf_loadcontext.h"
#include "tdf/tdf_util.h"
#include "tlib/core/hash_impl.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/diag/profile.h"

namespace tnTDF
{
    // Typical files never grow the count table. Large ones double it, buckets
    // with entries, so big inputs stay linear.
    static const uint32_t COUNT_CAPACITY = 2048;

    // The count of a repeated field is keyed by its number and the input
    // offset of the message holding it, so every element of a repeated
    // sub-message gets its own array.
    static uint32_t CountKey(uint32_t number, uint32_t level_offset)
    {
        uint32_t key[2] = { number, level_offset };
        return tnHashImpl::Hash32(key, sizeof(key));
    }

    static void AddCount(tnHashTable<uint32_t, uint32_t>* counts, uint32_t key, uint32_t amount)
    {
        uint32_t* count = counts->Get(key);
        if (count)
        {
            *count += amount;
            return;
        }
        if (counts->Full())
            counts->SetCapacity(counts->Capacity() * 2, counts->Capacity() * 2);
        counts->Put(key, amount);
    }

    // Elements of a repeated field mostly come one after another: a run of
    // one key is counted here and added to the table once.
    struct CountRun
    {
        tnHashTable<uint32_t, uint32_t>* m_Counts;
        uint32_t                         m_Key;
        uint32_t                         m_Amount;

        void Add(uint32_t key)
        {
            if (m_Amount && key == m_Key)
            {
                ++m_Amount;
                return;
            }
            Flush();
            m_Key = key;
            m_Amount = 1;
        }
        void Flush()
        {
            if (m_Amount)
                AddCount(m_Counts, m_Key, m_Amount);
            m_Amount = 0;
        }
    };

    // Also bounds the nesting: the placement passes only enter sub-messages
    // that this pass has entered before them.
    static Result Count(InputBuffer* input, const MessageDesc* desc, tnHashTable<uint32_t, uint32_t>* counts, uint32_t depth)
    {
        uint32_t level_offset = input->Tell();
        uint32_t hint = 0;
        CountRun run = { counts, 0, 0 };
        while (!input->Eof())
        {
            uint32_t number, wire_type;
            if (!input->ReadTag(&number, &wire_type))
                return RESULT_WIRE_FORMAT_ERROR;

            int index = FindFieldIndex(desc, number, hint);
            const FieldDesc* field = index >= 0 ? &desc->m_Fields[index] : 0;
            hint = index >= 0 ? (uint32_t)index + 1 : 0;
            if (field && field->m_Label == LABEL_REPEATED)
                run.Add(CountKey(number, level_offset));

            if (field && field->m_Type == TYPE_MESSAGE)
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view) || depth == TDF_MAX_NESTING)
                    return RESULT_WIRE_FORMAT_ERROR;
                Result r = Count(&view, field->m_MessageDescriptor, counts, depth + 1);
                if (r != RESULT_OK)
                    return r;
            }
            else if (!input->Skip(wire_type))
            {
                return RESULT_WIRE_FORMAT_ERROR;
            }
        }
        run.Flush();
        return RESULT_OK;
    }

    // Stores a pointer into the block, or its offset with relative pointers.
    static void StorePointer(LoadContext* context, void* slot, uint32_t target_offset)
    {
        if (context->m_Options & LOAD_OPTION_RELATIVE_POINTERS)
        {
            uint64_t offset = target_offset;
            memcpy(slot, &offset, sizeof(offset));
        }
        else
        {
            void* pointer = context->m_Start + target_offset;
            memcpy(slot, &pointer, sizeof(pointer));
        }
    }

    static Result LoadFields(LoadContext* context, InputBuffer* input, const MessageDesc* desc, uint8_t* message);
    static void ApplyDefault(LoadContext* context, const FieldDesc* field, uint8_t* message);

    static uint32_t PlaceText(LoadContext* context, const void* text, uint32_t length)
    {
        uint32_t offset = context->Reserve(length + 1, 1);
        uint8_t* out = context->Address(offset);
        if (out)
        {
            memcpy(out, text, length);
            out[length] = 0;
        }
        return offset;
    }

    static bool ReadFixed(InputBuffer* input, uint64_t* value) { return input->ReadFixed64(value); }
    static bool ReadFixed(InputBuffer* input, uint32_t* value) { return input->ReadFixed32(value); }
    static bool ReadVarint(InputBuffer* input, uint64_t* value) { return input->ReadVarint64(value); }
    static bool ReadVarint(InputBuffer* input, uint32_t* value) { return input->ReadVarint32(value); }

    // A scalar of T's width, fixed (floating point) or varint; stored at
    // target when there is one.
    template <typename T>
    static bool ReadScalar(InputBuffer* input, bool fixed, uint8_t* target)
    {
        T value;
        if (!(fixed ? ReadFixed(input, &value) : ReadVarint(input, &value)))
            return false;
        if (target)
            memcpy(target, &value, sizeof(value));
        return true;
    }

    static Result DecodeValue(LoadContext* context, InputBuffer* input, const FieldDesc* field, uint32_t wire_type, uint8_t* message)
    {
        int expected = GetWireType(field->m_Type);
        if (expected < 0)
            return RESULT_INTERNAL_ERROR;
        if ((int)wire_type != expected)
            return RESULT_WIRE_FORMAT_ERROR;

        bool repeated = field->m_Label == LABEL_REPEATED;
        uint8_t* slot = message ? message + field->m_Offset : 0;
        RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)slot;
        uint32_t element_size = GetElementSize(field);

        // Where the next scalar goes: the field itself or the next array element.
        uint8_t* target = slot;
        if (slot && repeated)
            target = array->m_Data + (size_t)array->m_ArrayCount * element_size;

        switch (field->m_Type)
        {
            case TYPE_DOUBLE:
            case TYPE_INT64:
            case TYPE_UINT64:
                if (!ReadScalar<uint64_t>(input, field->m_Type == TYPE_DOUBLE, target))
                    return RESULT_WIRE_FORMAT_ERROR;
                break;
            case TYPE_FLOAT:
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:
                if (!ReadScalar<uint32_t>(input, field->m_Type == TYPE_FLOAT, target))
                    return RESULT_WIRE_FORMAT_ERROR;
                break;
            case TYPE_BOOL:
            {
                uint32_t value;
                if (!input->ReadVarint32(&value))
                    return RESULT_WIRE_FORMAT_ERROR;
                if (target)
                    *target = value != 0 ? 1 : 0;
                break;
            }
            case TYPE_STRING:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint32_t text = PlaceText(context, view.m_Current, view.Remaining());
                if (slot && repeated)
                {
                    // Array pointers stay real until the load ends (MakeArraysRelative).
                    StorePointer(context, array->m_Data + (size_t)array->m_ArrayCount * 8, text);
                }
                else if (slot)
                {
                    // A later occurrence points at the later text.
                    StorePointer(context, slot, text);
                }
                break;
            }
            case TYPE_BYTES:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint32_t length = view.Remaining();
                uint32_t offset = context->Reserve(length, 16);
                if (slot)
                {
                    // A later occurrence replaces the earlier one, as for any
                    // non-repeated field; both stay in the block.
                    memcpy(context->Address(offset), view.m_Current, length);
                    StorePointer(context, &array->m_Data, offset);
                    array->m_ArrayCount = length;
                }
                return RESULT_OK;
            }
            case TYPE_MESSAGE:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint8_t* sub = 0;
                if (slot && repeated)
                {
                    sub = target;
                    memset(sub, 0, element_size);
                    array->m_ArrayCount++;
                }
                else if (slot)
                {
                    sub = slot;
                }
                return LoadFields(context, &view, field->m_MessageDescriptor, sub);
            }
            default:
                return RESULT_INTERNAL_ERROR;
        }

        if (slot && repeated)
            array->m_ArrayCount++;
        return RESULT_OK;
    }

    static void ApplyMessageDefaults(LoadContext* context, const MessageDesc* desc, uint8_t* message)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            if (field->m_Label == LABEL_OPTIONAL)
            {
                ApplyDefault(context, field, message);
            }
            else if (field->m_Label == LABEL_REQUIRED && !context->m_DryRun)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Invalid message type. Required field (%s) in an optional message.", field->m_Name);
            }
        }
    }

    static void ApplyDefault(LoadContext* context, const FieldDesc* field, uint8_t* message)
    {
        uint8_t* slot = message ? message + field->m_Offset : 0;
        switch (field->m_Type)
        {
            case TYPE_STRING:
                if (field->m_DefaultValue)
                {
                    const char* text = (const char*)field->m_DefaultValue;
                    uint32_t offset = PlaceText(context, text, (uint32_t)strlen(text));
                    if (slot)
                        StorePointer(context, slot, offset);
                }
                break;
            case TYPE_BYTES:
                if (field->m_DefaultValue && !context->m_DryRun)
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Default values for 'bytes' is not supported");
                break;
            case TYPE_MESSAGE:
                ApplyMessageDefaults(context, field->m_MessageDescriptor, slot);
                break;
            default:
                if (field->m_DefaultValue && slot)
                    memcpy(slot, field->m_DefaultValue, GetElementSize(field));
                break;
        }
    }

    static Result LoadFields(LoadContext* context, InputBuffer* input, const MessageDesc* desc, uint8_t* message)
    {
        uint32_t level_offset = input->Tell();

        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            if (field->m_Label != LABEL_REPEATED)
                continue;
            const uint32_t* count = context->m_Counts->Get(CountKey(field->m_Number, level_offset));
            uint32_t n = count ? *count : 0;
            uint32_t offset = context->Reserve((uint64_t)n * GetElementSize(field), 16);
            if (message)
            {
                RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)(message + field->m_Offset);
                array->m_Data = context->Address(offset);
                array->m_ArrayCount = 0;
            }
        }

        // One bit per field index.
        uint64_t seen[TDF_MAX_FIELDS / 64] = { 0, 0 };
        uint32_t hint = 0;

        while (!input->Eof())
        {
            uint32_t number, wire_type;
            if (!input->ReadTag(&number, &wire_type))
                return RESULT_WIRE_FORMAT_ERROR;

            int index = FindFieldIndex(desc, number, hint);
            if (index < 0)
            {
                if (!input->Skip(wire_type))
                    return RESULT_WIRE_FORMAT_ERROR;
                continue;
            }
            uint32_t field_index = (uint32_t)index;
            const FieldDesc* field = &desc->m_Fields[field_index];
            hint = field_index + 1;
            TN_ASSERT(field_index < TDF_MAX_FIELDS);
            seen[field_index / 64] |= 1ull << (field_index % 64);

            Result r = DecodeValue(context, input, field, wire_type, message);
            if (r != RESULT_OK)
                return r;
        }

        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            if (i < TDF_MAX_FIELDS && (seen[i / 64] >> (i % 64)) & 1)
                continue;
            if (field->m_Label == LABEL_REQUIRED)
            {
                if (!context->m_DryRun)
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Missing required field %s.%s", desc->m_Name, field->m_Name);
                return RESULT_MISSING_REQUIRED;
            }
            if (field->m_Label == LABEL_OPTIONAL)
                ApplyDefault(context, field, message);
        }
        return RESULT_OK;
    }

    // With relative pointers the arrays of repeated fields become offsets from
    // the block start too, once every element has been written through them.
    static void MakeArraysRelative(const MessageDesc* desc, uint8_t* start, uint8_t* message)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            uint8_t* slot = message + field->m_Offset;
            if (field->m_Label == LABEL_REPEATED)
            {
                RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)slot;
                if (field->m_Type == TYPE_MESSAGE)
                {
                    uint32_t element_size = field->m_MessageDescriptor->m_Size;
                    for (uint32_t e = 0; e < array->m_ArrayCount; ++e)
                        MakeArraysRelative(field->m_MessageDescriptor, start, array->m_Data + (size_t)e * element_size);
                }
                // Arrays of an absent optional sub-message were never placed.
                uint64_t offset = array->m_Data ? (uint64_t)(array->m_Data - start) : 0;
                memcpy(&array->m_Data, &offset, sizeof(offset));
            }
            else if (field->m_Type == TYPE_MESSAGE)
            {
                MakeArraysRelative(field->m_MessageDescriptor, start, slot);
            }
        }
    }

    Result LoadMessage(const void* buffer, uint32_t buffer_size, const MessageDesc* desc, void** out_message, uint32_t options, uint32_t* size)
    {
        TN_ASSERT(buffer);
        TN_ASSERT(desc);
        TN_ASSERT(out_message);
        TN_PROFILE("TDF", "LoadMessage");

        if (size)
            *size = 0;
        if (desc->m_Version != 1)
            return RESULT_VERSION_MISMATCH;

        tnHashTable<uint32_t, uint32_t> counts;
        counts.SetCapacity(COUNT_CAPACITY, COUNT_CAPACITY);
        {
            InputBuffer input(buffer, buffer_size);
            Result r = Count(&input, desc, &counts, 0);
            if (r != RESULT_OK)
                return r;
        }

        LoadContext dry = { 0, 0, 0, true, options, &counts };
        {
            InputBuffer input(buffer, buffer_size);
            dry.Reserve(desc->m_Size, 16);
            LoadFields(&dry, &input, desc, 0);
        }
        // Counts come from the input, so a small hostile file could ask for
        // more than a block can hold.
        if (dry.m_Current > UINT32_MAX)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TDF", "Message '%s' is too large to load", desc->m_Name);
            return RESULT_WIRE_FORMAT_ERROR;
        }
        uint32_t block_size = (uint32_t)dry.m_Current;

        void* message_buffer = 0;
        tnMemory::Result mr = tnMemory::AlignedMalloc(&message_buffer, 16, block_size);
        TN_ASSERT(mr == tnMemory::RESULT_OK && message_buffer);
        memset(message_buffer, 0, block_size);

        LoadContext real = { (uint8_t*)message_buffer, block_size, 0, false, options, &counts };
        InputBuffer input(buffer, buffer_size);
        real.Reserve(desc->m_Size, 16);
        Result r = LoadFields(&real, &input, desc, (uint8_t*)message_buffer);
        if (r != RESULT_OK)
        {
            tnMemory::AlignedFree(message_buffer);
            *out_message = 0;
            return r;
        }
        TN_ASSERT(real.m_Current == block_size);
        if (options & LOAD_OPTION_RELATIVE_POINTERS)
            MakeArraysRelative(desc, (uint8_t*)message_buffer, (uint8_t*)message_buffer);
        *out_message = message_buffer;
        if (size)
            *size = block_size;
        return RESULT_OK;
    }

    Result LoadMessage(const void* buffer, uint32_t buffer_size, const MessageDesc* desc, void** message)
    {
        return LoadMessage(buffer, buffer_size, desc, message, 0, 0);
    }

    // Relocatable messages hold offsets from the start of the whole message,
    // also inside nested structs; as nothing is placed inside the outermost
    // struct, an offset below its size means "none".
    static void* RebaseOne(uint8_t* base, uint32_t base_size, uint64_t offset)
    {
        return offset < base_size ? 0 : base + offset;
    }

    static void RebaseStruct(const MessageDesc* desc, uint8_t* base, uint32_t base_size, uint8_t* message)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            uint8_t* slot = message + field->m_Offset;
            if (field->m_Label == LABEL_REPEATED)
            {
                RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)slot;
                uint64_t array_offset = (uint64_t)(uintptr_t)array->m_Data;
                array->m_Data = base + array_offset;
                if (field->m_Type == TYPE_STRING)
                {
                    for (uint32_t e = 0; e < array->m_ArrayCount; ++e)
                    {
                        uint8_t* element = array->m_Data + (size_t)e * 8;
                        uint64_t offset;
                        memcpy(&offset, element, sizeof(offset));
                        void* p = RebaseOne(base, base_size, offset);
                        memcpy(element, &p, sizeof(p));
                    }
                }
                else if (field->m_Type == TYPE_MESSAGE)
                {
                    uint32_t element_size = field->m_MessageDescriptor->m_Size;
                    for (uint32_t e = 0; e < array->m_ArrayCount; ++e)
                        RebaseStruct(field->m_MessageDescriptor, base, base_size, array->m_Data + (size_t)e * element_size);
                }
            }
            else if (field->m_Type == TYPE_MESSAGE)
            {
                RebaseStruct(field->m_MessageDescriptor, base, base_size, slot);
            }
            else if (field->m_Type == TYPE_STRING || field->m_Type == TYPE_BYTES)
            {
                uint64_t offset;
                memcpy(&offset, slot, sizeof(offset));
                void* p = RebaseOne(base, base_size, offset);
                memcpy(slot, &p, sizeof(p));
            }
        }
    }

    Result RebasePointers(const MessageDesc* desc, void* message)
    {
        RebaseStruct(desc, (uint8_t*)message, desc->m_Size, (uint8_t*)message);
        return RESULT_OK;
    }
}
