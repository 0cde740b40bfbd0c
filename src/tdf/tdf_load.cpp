// Loading: a measuring pass counts every repeated field of every message and
// works out the exact block size; the filling pass then places everything in
// one walk. Both make the same placements in the same order, so the block is
// filled exactly.
#include "tdf/tdf.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "tdf/tdf_inputbuffer.h"
#include "tdf/tdf_loadcontext.h"
#include "tdf/tdf_util.h"
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"
#include "tlib/diag/profile.h"

namespace tnTDF
{
    static inline uint64_t Align16(uint64_t offset)
    {
        return (offset + 15) & ~(uint64_t)15;
    }

    // Where a run of placements leaves the cursor, given where it starts:
    // cursor c goes to c + m_Lead while none of them is 16-byte aligned, and
    // to Align16(c + m_Lead) + m_Tail otherwise, since everything after the
    // first aligned placement keeps a fixed distance from a multiple of 16.
    // Runs compose, so a message's run is known from its parts.
    struct Extent
    {
        uint64_t m_Lead;
        uint64_t m_Tail;
        bool     m_Aligned;

        // Placement of size bytes with alignment 1 (texts).
        void Add(uint64_t size)
        {
            if (m_Aligned)
                m_Tail += size;
            else
                m_Lead += size;
        }
        // Placement of size bytes at a 16-byte boundary (arrays, bytes).
        void AddAligned(uint64_t size)
        {
            if (m_Aligned)
            {
                m_Tail = Align16(m_Tail) + size;
            }
            else
            {
                m_Aligned = true;
                m_Tail = size;
            }
        }
        void Append(const Extent& next)
        {
            if (!next.m_Aligned)
            {
                Add(next.m_Lead);
            }
            else if (m_Aligned)
            {
                m_Tail = Align16(m_Tail + next.m_Lead) + next.m_Tail;
            }
            else
            {
                m_Lead += next.m_Lead;
                m_Aligned = true;
                m_Tail = next.m_Tail;
            }
        }
        uint64_t From(uint64_t cursor) const
        {
            return m_Aligned ? Align16(cursor + m_Lead) + m_Tail : cursor + m_Lead;
        }
    };

    struct MessagePlan;

    // A field as both passes use it, unpacked from its descriptor once per load.
    struct FieldPlan
    {
        uint32_t         m_Number;
        uint8_t          m_Type;
        uint8_t          m_Label;
        uint8_t          m_Position; // among the message's repeated fields
        int8_t           m_WireType; // -1: a type the runtime does not handle
        uint32_t         m_Offset;
        uint32_t         m_ElementSize;
        MessagePlan*     m_SubPlan;  // a message field's plan, once first needed
        const FieldDesc* m_Field;
    };

    static const uint8_t NO_FIELD = 0xff;

    struct MessagePlan
    {
        const MessageDesc* m_Desc;
        uint32_t           m_FieldCount;
        uint32_t           m_RepeatedCount;
        // Whether an absent field can need anything: a required one, an
        // optional one with a default or an optional sub-message.
        bool               m_FillsAbsent;
        // Whether an absent field can take space: an optional string with a
        // default or an optional sub-message.
        bool               m_PlacesAbsent;
        // The field index of each one-byte tag (fields 1 to 15, any wire
        // type), or NO_FIELD.
        uint8_t            m_TagField[128];
        // The indices of the repeated fields, in descriptor order.
        uint8_t            m_Repeated[256];
        FieldPlan          m_Fields[1]; // m_FieldCount of them
    };

    // Fields usually arrive in schema order, and repeated ones one element
    // after another, so the one after the previous field and the previous
    // field itself are tried first. Returns the index or -1.
    static inline int FindPlannedField(const MessagePlan* plan, uint32_t number, uint32_t hint)
    {
        const FieldPlan* fields = plan->m_Fields;
        uint32_t count = plan->m_FieldCount;
        if (hint < count && fields[hint].m_Number == number)
            return (int)hint;
        if (hint - 1 < count && fields[hint - 1].m_Number == number)
            return (int)hint - 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (fields[i].m_Number == number)
                return (int)i;
        }
        return -1;
    }

    // Reads the next tag and finds its field (-1 for none); false on a bad
    // tag. Both passes read tags alike.
    static inline bool ReadField(InputBuffer* input, const MessagePlan* plan, uint32_t* hint, uint32_t* wire_type, int* index)
    {
        uint8_t first = *input->m_Current;
        if (first < 0x80 && first >= 8)
        {
            input->m_Current++;
            *wire_type = first & 7;
            uint8_t field = plan->m_TagField[first];
            *index = field == NO_FIELD ? -1 : field;
        }
        else
        {
            uint32_t number;
            if (!input->ReadTag(&number, wire_type))
                return false;
            *index = FindPlannedField(plan, number, *hint);
        }
        if (*index >= 0)
            *hint = (uint32_t)*index + 1;
        return true;
    }

    struct LoadState
    {
        // Plans live in chunks that never move; the first is this one.
        uint8_t                  m_FirstChunk[4096] __attribute__((aligned(16)));
        std::vector<uint8_t*>    m_Chunks;
        uint8_t*                 m_ChunkCursor;
        uint8_t*                 m_ChunkEnd;
        std::vector<MessagePlan*> m_Plans;
        // The counts of the repeated fields of every message the load enters,
        // in the order it enters them, each message's in descriptor order.
        std::vector<uint32_t>    m_Counts;
        uint32_t                 m_NextCount;
        LoadContext              m_Context;

        LoadState() : m_ChunkCursor(m_FirstChunk), m_ChunkEnd(m_FirstChunk + sizeof(m_FirstChunk)), m_NextCount(0) {}
        ~LoadState()
        {
            for (uint8_t* chunk : m_Chunks)
                free(chunk);
        }
        LoadState(const LoadState&) = delete;
        LoadState& operator=(const LoadState&) = delete;

        void* Allocate(size_t size)
        {
            size = (size + 15) & ~(size_t)15;
            if ((size_t)(m_ChunkEnd - m_ChunkCursor) < size)
            {
                size_t chunk_size = size > 16384 ? size : 16384;
                uint8_t* chunk = (uint8_t*)malloc(chunk_size);
                TN_ASSERT(chunk);
                m_Chunks.push_back(chunk);
                m_ChunkCursor = chunk;
                m_ChunkEnd = chunk + chunk_size;
            }
            void* p = m_ChunkCursor;
            m_ChunkCursor += size;
            return p;
        }

        MessagePlan* PlanOf(const MessageDesc* desc)
        {
            for (MessagePlan* plan : m_Plans)
            {
                if (plan->m_Desc == desc)
                    return plan;
            }
            uint32_t count = desc->m_FieldCount;
            MessagePlan* plan = (MessagePlan*)Allocate(offsetof(MessagePlan, m_Fields) + (count ? count : 1) * sizeof(FieldPlan));
            plan->m_Desc = desc;
            plan->m_FieldCount = count;
            plan->m_RepeatedCount = 0;
            plan->m_FillsAbsent = false;
            plan->m_PlacesAbsent = false;
            memset(plan->m_TagField, NO_FIELD, sizeof(plan->m_TagField));
            for (uint32_t i = 0; i < count; ++i)
            {
                const FieldDesc* field = &desc->m_Fields[i];
                FieldPlan& f = plan->m_Fields[i];
                f.m_Number = field->m_Number;
                f.m_Type = (uint8_t)field->m_Type;
                f.m_Label = (uint8_t)field->m_Label;
                f.m_Position = 0;
                if (field->m_Label == LABEL_REPEATED)
                {
                    f.m_Position = (uint8_t)plan->m_RepeatedCount;
                    plan->m_Repeated[plan->m_RepeatedCount++] = (uint8_t)i;
                }
                f.m_WireType = (int8_t)GetWireType(field->m_Type);
                f.m_Offset = field->m_Offset;
                // A message field's size needs its descriptor, asked for only when the field is used.
                f.m_ElementSize = field->m_Type != TYPE_MESSAGE || field->m_MessageDescriptor ? GetElementSize(field) : 0;
                f.m_SubPlan = 0;
                f.m_Field = field;
                // The first of equal numbers, as a search would find it.
                if (f.m_Number >= 1 && f.m_Number <= 15 && plan->m_TagField[f.m_Number << 3] == NO_FIELD)
                {
                    for (uint32_t wire = 0; wire < 8; ++wire)
                        plan->m_TagField[(f.m_Number << 3) | wire] = (uint8_t)i;
                }
                bool optional = field->m_Label == LABEL_OPTIONAL;
                bool sub_message = field->m_Type == TYPE_MESSAGE;
                if (field->m_Label == LABEL_REQUIRED || (optional && (field->m_DefaultValue || sub_message)))
                    plan->m_FillsAbsent = true;
                if (optional && (sub_message || (field->m_Type == TYPE_STRING && field->m_DefaultValue)))
                    plan->m_PlacesAbsent = true;
            }
            m_Plans.push_back(plan);
            return plan;
        }

        MessagePlan* SubPlanOf(FieldPlan* field)
        {
            if (!field->m_SubPlan)
                field->m_SubPlan = PlanOf(field->m_Field->m_MessageDescriptor);
            return field->m_SubPlan;
        }
    };

    static inline bool IsSeen(const uint64_t* seen, uint32_t index)
    {
        return index < TDF_MAX_FIELDS && ((seen[index / 64] >> (index % 64)) & 1);
    }

    static void MeasureDefault(const FieldDesc* field, Extent* extent);

    static void MeasureMessageDefaults(const MessageDesc* desc, Extent* extent)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            if (desc->m_Fields[i].m_Label == LABEL_OPTIONAL)
                MeasureDefault(&desc->m_Fields[i], extent);
        }
    }

    // The placements of ApplyDefault.
    static void MeasureDefault(const FieldDesc* field, Extent* extent)
    {
        if (field->m_Type == TYPE_STRING && field->m_DefaultValue)
            extent->Add(strlen((const char*)field->m_DefaultValue) + 1);
        else if (field->m_Type == TYPE_MESSAGE)
            MeasureMessageDefaults(field->m_MessageDescriptor, extent);
    }

    // Counts and measures one message. It checks the wire format as far as
    // the filling pass relies on it, and bounds the nesting: the filling
    // pass only enters sub-messages that this pass has entered before it.
    static Result MeasureFields(LoadState* state, InputBuffer* input, MessagePlan* plan, uint32_t depth, Extent* out)
    {
        uint32_t first_count = (uint32_t)state->m_Counts.size();
        for (uint32_t r = 0; r < plan->m_RepeatedCount; ++r)
            state->m_Counts.push_back(0);

        Extent body = { 0, 0, false };
        uint64_t seen[TDF_MAX_FIELDS / 64] = { 0, 0 };
        uint32_t hint = 0;
        while (!input->Eof())
        {
            uint32_t wire_type;
            int index;
            if (!ReadField(input, plan, &hint, &wire_type, &index))
                return RESULT_WIRE_FORMAT_ERROR;
            if (index < 0)
            {
                if (!input->Skip(wire_type))
                    return RESULT_WIRE_FORMAT_ERROR;
                continue;
            }
            FieldPlan* field = &plan->m_Fields[index];
            if (plan->m_PlacesAbsent && index < (int)TDF_MAX_FIELDS)
                seen[index / 64] |= 1ull << (index % 64);
            if (field->m_Label == LABEL_REPEATED)
                state->m_Counts[first_count + field->m_Position]++;

            if (field->m_Type == TYPE_MESSAGE)
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view) || depth == TDF_MAX_NESTING)
                    return RESULT_WIRE_FORMAT_ERROR;
                Extent sub;
                Result r = MeasureFields(state, &view, state->SubPlanOf(field), depth + 1, &sub);
                if (r != RESULT_OK)
                    return r;
                body.Append(sub);
            }
            else if (wire_type == WIRE_TYPE_LENGTH_DELIMITED && (field->m_Type == TYPE_STRING || field->m_Type == TYPE_BYTES))
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                if (field->m_Type == TYPE_STRING)
                    body.Add((uint64_t)view.Remaining() + 1);
                else
                    body.AddAligned(view.Remaining());
            }
            else if (!input->Skip(wire_type))
            {
                return RESULT_WIRE_FORMAT_ERROR;
            }
        }

        if (plan->m_PlacesAbsent)
        {
            for (uint32_t i = 0; i < plan->m_FieldCount; ++i)
            {
                if (plan->m_Fields[i].m_Label == LABEL_OPTIONAL && !IsSeen(seen, i))
                    MeasureDefault(plan->m_Fields[i].m_Field, &body);
            }
        }

        // The arrays come first, in descriptor order, then the body.
        Extent extent = { 0, 0, false };
        for (uint32_t r = 0; r < plan->m_RepeatedCount; ++r)
            extent.AddAligned((uint64_t)state->m_Counts[first_count + r] * plan->m_Fields[plan->m_Repeated[r]].m_ElementSize);
        extent.Append(body);
        *out = extent;
        return RESULT_OK;
    }

    // Stores a pointer into the block, or its offset with relative pointers.
    static inline void StorePointer(LoadContext* context, void* slot, uint32_t target_offset)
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

    static inline uint32_t PlaceText(LoadContext* context, const void* text, uint32_t length)
    {
        uint32_t offset = context->Reserve((uint64_t)length + 1, 1);
        uint8_t* out = context->Address(offset);
        memcpy(out, text, length);
        out[length] = 0;
        return offset;
    }

    static void ApplyDefault(LoadContext* context, const FieldDesc* field, uint8_t* message);

    static void ApplyMessageDefaults(LoadContext* context, const MessageDesc* desc, uint8_t* message)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDesc* field = &desc->m_Fields[i];
            if (field->m_Label == LABEL_OPTIONAL)
            {
                ApplyDefault(context, field, message);
            }
            else if (field->m_Label == LABEL_REQUIRED)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Invalid message type. Required field (%s) in an optional message.", field->m_Name);
            }
        }
    }

    static void ApplyDefault(LoadContext* context, const FieldDesc* field, uint8_t* message)
    {
        uint8_t* slot = message + field->m_Offset;
        switch (field->m_Type)
        {
            case TYPE_STRING:
                if (field->m_DefaultValue)
                {
                    const char* text = (const char*)field->m_DefaultValue;
                    StorePointer(context, slot, PlaceText(context, text, (uint32_t)strlen(text)));
                }
                break;
            case TYPE_BYTES:
                if (field->m_DefaultValue)
                    tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Default values for 'bytes' is not supported");
                break;
            case TYPE_MESSAGE:
                ApplyMessageDefaults(context, field->m_MessageDescriptor, slot);
                break;
            default:
                if (field->m_DefaultValue)
                    memcpy(slot, field->m_DefaultValue, GetElementSize(field));
                break;
        }
    }

    static Result LoadFields(LoadState* state, InputBuffer* input, const MessagePlan* plan, uint8_t* message);

    // Decodes one occurrence of a field into the message: the field itself,
    // or the next element of its array.
    static inline Result DecodeValue(LoadState* state, InputBuffer* input, const FieldPlan& field, uint32_t wire_type, uint8_t* message)
    {
        if ((int)wire_type != field.m_WireType)
            return field.m_WireType < 0 ? RESULT_INTERNAL_ERROR : RESULT_WIRE_FORMAT_ERROR;

        LoadContext* context = &state->m_Context;
        bool repeated = field.m_Label == LABEL_REPEATED;
        uint8_t* slot = message + field.m_Offset;
        RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)slot;
        uint8_t* target = repeated ? array->m_Data + (size_t)array->m_ArrayCount * field.m_ElementSize : slot;

        switch (field.m_Type)
        {
            case TYPE_INT64:
            case TYPE_UINT64:
            {
                uint64_t value;
                if (!input->ReadVarint64(&value))
                    return RESULT_WIRE_FORMAT_ERROR;
                memcpy(target, &value, sizeof(value));
                break;
            }
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:
            {
                uint32_t value;
                if (!input->ReadVarint32(&value))
                    return RESULT_WIRE_FORMAT_ERROR;
                memcpy(target, &value, sizeof(value));
                break;
            }
            case TYPE_DOUBLE:
                if (input->Remaining() < 8)
                    return RESULT_WIRE_FORMAT_ERROR;
                memcpy(target, input->m_Current, 8);
                input->m_Current += 8;
                break;
            case TYPE_FLOAT:
                if (input->Remaining() < 4)
                    return RESULT_WIRE_FORMAT_ERROR;
                memcpy(target, input->m_Current, 4);
                input->m_Current += 4;
                break;
            case TYPE_BOOL:
            {
                uint32_t value;
                if (!input->ReadVarint32(&value))
                    return RESULT_WIRE_FORMAT_ERROR;
                *target = value != 0 ? 1 : 0;
                break;
            }
            case TYPE_STRING:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                // Array pointers stay real until the load ends (MakeArraysRelative);
                // a later occurrence of a single string points at the later text.
                StorePointer(context, target, PlaceText(context, view.m_Current, view.Remaining()));
                break;
            }
            case TYPE_BYTES:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                uint32_t length = view.Remaining();
                uint32_t offset = context->Reserve(length, 16);
                // A later occurrence replaces the earlier one, as for any
                // non-repeated field; both stay in the block.
                memcpy(context->Address(offset), view.m_Current, length);
                StorePointer(context, &array->m_Data, offset);
                array->m_ArrayCount = length;
                return RESULT_OK;
            }
            case TYPE_MESSAGE:
            {
                InputBuffer view(0, 0);
                if (!input->ReadLengthDelimited(&view))
                    return RESULT_WIRE_FORMAT_ERROR;
                // An element's bytes are still zero from the block's clearing.
                if (repeated)
                    array->m_ArrayCount++;
                // The measuring pass planned every sub-message this pass enters.
                TN_ASSERT(field.m_SubPlan);
                return LoadFields(state, &view, field.m_SubPlan, target);
            }
            default:
                return RESULT_INTERNAL_ERROR;
        }

        if (repeated)
            array->m_ArrayCount++;
        return RESULT_OK;
    }

    static Result LoadFields(LoadState* state, InputBuffer* input, const MessagePlan* plan, uint8_t* message)
    {
        LoadContext* context = &state->m_Context;
        for (uint32_t r = 0; r < plan->m_RepeatedCount; ++r)
        {
            const FieldPlan& field = plan->m_Fields[plan->m_Repeated[r]];
            uint32_t n = state->m_Counts[state->m_NextCount++];
            uint32_t offset = context->Reserve((uint64_t)n * field.m_ElementSize, 16);
            RepeatedField<uint8_t>* array = (RepeatedField<uint8_t>*)(message + field.m_Offset);
            array->m_Data = context->Address(offset);
            array->m_ArrayCount = 0;
        }

        // One bit per field index.
        uint64_t seen[TDF_MAX_FIELDS / 64] = { 0, 0 };
        uint32_t hint = 0;

        while (!input->Eof())
        {
            uint32_t wire_type;
            int index;
            if (!ReadField(input, plan, &hint, &wire_type, &index))
                return RESULT_WIRE_FORMAT_ERROR;
            if (index < 0)
            {
                if (!input->Skip(wire_type))
                    return RESULT_WIRE_FORMAT_ERROR;
                continue;
            }
            uint32_t field_index = (uint32_t)index;
            TN_ASSERT(field_index < TDF_MAX_FIELDS);
            if (plan->m_FillsAbsent)
                seen[field_index / 64] |= 1ull << (field_index % 64);

            Result r = DecodeValue(state, input, plan->m_Fields[field_index], wire_type, message);
            if (r != RESULT_OK)
                return r;
        }

        if (!plan->m_FillsAbsent)
            return RESULT_OK;
        for (uint32_t i = 0; i < plan->m_FieldCount; ++i)
        {
            if (IsSeen(seen, i))
                continue;
            const FieldDesc* field = plan->m_Fields[i].m_Field;
            if (field->m_Label == LABEL_REQUIRED)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "TDF", "Missing required field %s.%s", plan->m_Desc->m_Name, field->m_Name);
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

        LoadState state;
        MessagePlan* top = state.PlanOf(desc);
        Extent extent;
        {
            InputBuffer input(buffer, buffer_size);
            Result r = MeasureFields(&state, &input, top, 0, &extent);
            if (r != RESULT_OK)
                return r;
        }
        // Counts come from the input, so a small hostile file could ask for
        // more than a block can hold.
        uint64_t total = extent.From(desc->m_Size);
        if (total > UINT32_MAX)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TDF", "Message '%s' is too large to load", desc->m_Name);
            return RESULT_WIRE_FORMAT_ERROR;
        }
        uint32_t block_size = (uint32_t)total;

        void* message_buffer = 0;
        tnMemory::Result mr = tnMemory::AlignedMalloc(&message_buffer, 16, block_size);
        TN_ASSERT(mr == tnMemory::RESULT_OK && message_buffer);
        memset(message_buffer, 0, block_size);

        state.m_Context = { (uint8_t*)message_buffer, block_size, 0, options };
        InputBuffer input(buffer, buffer_size);
        state.m_Context.Reserve(desc->m_Size, 16);
        Result r = LoadFields(&state, &input, top, (uint8_t*)message_buffer);
        if (r != RESULT_OK)
        {
            tnMemory::AlignedFree(message_buffer);
            *out_message = 0;
            return r;
        }
        TN_ASSERT(state.m_Context.m_Current == block_size);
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
