// Typed data buffers: layout, the slot table of the one buffer context, guard checks.
#include "tlib/buffer.h"

#include <string.h>
#include <stdlib.h>
#include <tnsdk/tlib/assert.h>
#include "tlib/diag/log.h"
#include "tlib/core/memory.h"

namespace tnBuffer
{
    // Answered by Copy when the stream records differ; deliberately unnamed.
    static const Result RESULT_STREAM_LAYOUT_MISMATCH = (Result)9;

    // Written twice directly behind the last element by Create. IsGuardIntact compares it later to
    // detect writes that ran past the end of the data.
    static const uint64_t GUARD_WORD = 0xff1df0d3ff1df0d3ULL;
    static const uint32_t GUARD_SIZE = 16;
    static const uint32_t BLOCK_ALIGNMENT = 16;

    // One record per stream, stored right behind the Buffer header in the order the streams were
    // given to Create.
    struct Stream
    {
        tnHash64 m_Name;
        uint32_t m_Offset; // bytes from the start of the element
        uint8_t  m_ValueType;
        uint8_t  m_ValueCount;
        uint8_t  m_Padding[2];
    };

    // Header at the start of a single allocation: header, stream records, element data, guard.
    // m_Streams and m_Data point into that same block, so freeing the header frees everything, and
    // the block cannot be moved without resetting both pointers.
    struct Buffer
    {
        uint8_t* m_Data;
        Stream*  m_Streams;
        uint32_t m_Stride; // element size in bytes
        uint32_t m_Count;
        // Must equal the upper half of the handle; this is how a handle to a destroyed buffer is
        // told from one to a newer buffer in the same slot.
        uint16_t m_Version;
        // Starts at 0 and changes only through UpdateContentVersion; Copy leaves it as it is.
        uint16_t m_ContentVersion;
        uint8_t  m_NumStreams;
    };

    // Create computes the header size in units of 16 bytes from these two sizes. If either
    // changes, that formula has to change with it, or the data would overlap the stream records.
    static_assert(sizeof(Stream) == 16, "stream record is 16 bytes");
    static_assert(sizeof(Buffer) == 32, "buffer header is 32 bytes");

    struct BufferContext
    {
        Buffer** m_Buffers; // null for a free slot
        uint32_t m_Capacity;
        // Every slot below this one is in use, so the first-free search starts here.
        uint32_t m_FirstFree;
        // Last version handed out, shared by all slots and advanced by each successful Create.
        uint16_t m_Version;
    };

    static BufferContext* g_BufferContext = 0;

    static uint32_t GetValueTypeSize(uint32_t value_type)
    {
        switch ((int)value_type)
        {
            case VALUE_TYPE_UINT8:   return 1;
            case VALUE_TYPE_UINT16:  return 2;
            case VALUE_TYPE_UINT32:  return 4;
            case VALUE_TYPE_UINT64:  return 8;
            case VALUE_TYPE_INT8:    return 1;
            case VALUE_TYPE_INT16:   return 2;
            case VALUE_TYPE_INT32:   return 4;
            case VALUE_TYPE_INT64:   return 8;
            case VALUE_TYPE_FLOAT32: return 4;
            default:
                TN_ASSERT(0 && "Unknown value type!");
                return 0;
        }
    }

    // Splits a handle into slot index (low 16 bits) and version (high 16 bits): 0x00050003 is slot
    // 3, version 5. Returns null for a zero handle, a missing context, an index out of range, a
    // free slot or a version that differs. The public functions that take a handle resolve it here
    // first.
    static Buffer* GetBuffer(BufferHandle handle)
    {
        BufferContext* ctx = g_BufferContext;
        if (!ctx || handle == 0)
            return 0;
        uint32_t index = handle & 0xffff;
        uint16_t version = (uint16_t)(handle >> 16);
        if (index >= ctx->m_Capacity)
            return 0;
        Buffer* buffer = ctx->m_Buffers[index];
        if (!buffer || buffer->m_Version != version)
            return 0;
        return buffer;
    }

    static bool IsGuardIntact(const Buffer* buffer)
    {
        const uint64_t expected[2] = { GUARD_WORD, GUARD_WORD };
        const uint8_t* guard = buffer->m_Data + (size_t)buffer->m_Count * buffer->m_Stride;
        // Compared as bytes because the guard may be unaligned: 5 elements of stride 3 put it at
        // offset 15.
        return memcmp(guard, expected, GUARD_SIZE) == 0;
    }

    // Linear search; if two streams share a name, the first one is found.
    static const Stream* FindStream(const Buffer* buffer, tnHash64 name)
    {
        for (uint32_t i = 0; i < buffer->m_NumStreams; ++i)
        {
            if (buffer->m_Streams[i].m_Name == name)
                return &buffer->m_Streams[i];
        }
        return 0;
    }

    void NewContext()
    {
        TN_ASSERT(g_BufferContext == 0 && "Buffer context should be null");
        BufferContext* ctx = (BufferContext*)malloc(sizeof(BufferContext));
        TN_ASSERT(ctx);
        // calloc matters here, since a null entry is what marks a slot as free.
        ctx->m_Buffers = (Buffer**)calloc(INITIAL_SLOT_COUNT, sizeof(Buffer*));
        TN_ASSERT(ctx->m_Buffers);
        ctx->m_Capacity = INITIAL_SLOT_COUNT;
        ctx->m_FirstFree = 0;
        ctx->m_Version = 0;
        g_BufferContext = ctx;
    }

    void DeleteContext()
    {
        BufferContext* ctx = g_BufferContext;
        if (!ctx)
            return;
        free(ctx->m_Buffers);
        free(ctx);
        g_BufferContext = 0;
    }

    // Lays out one element with its streams interleaved. The first loop finds the largest value
    // size, the second places each stream and rounds the running offset up to that size. A UINT8 x
    // 1 stream followed by FLOAT32 x 3 gives align 4, offsets 0 and 4, and a size of 16. Both
    // output pointers may be null.
    Result CalcStructSize(uint8_t stream_count, const StreamDesc* streams, uint32_t* out_size, uint32_t* out_offsets)
    {
        uint32_t align = 1;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            if (streams[i].m_ValueCount == 0)
                return RESULT_STREAM_SIZE_ERROR;
            uint32_t size = GetValueTypeSize(streams[i].m_ValueType);
            if (size > align)
                align = size;
        }

        // At most 255 streams x 255 values x 8 bytes: no overflow.
        uint32_t offset = 0;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            if (out_offsets)
                out_offsets[i] = offset;
            offset += streams[i].m_ValueCount * GetValueTypeSize(streams[i].m_ValueType);
            // Rounding after the last stream too makes the size a multiple of the alignment, so
            // values stay aligned in every element when elements are packed back to back.
            offset = (offset + align - 1) / align * align;
        }

        // Reached with 0 when there are no streams. A zero stride is refused because an element
        // would then take no space.
        if (offset == 0)
            return RESULT_STREAM_SIZE_ERROR;
        if (out_size)
            *out_size = offset;
        return RESULT_OK;
    }

    // Builds the block completely before publishing it in a slot, so the early error returns leave
    // no half-made buffer behind. Once the pointer check has passed, *out_buffer is 0 on every
    // failure.
    Result Create(uint32_t element_count, const StreamDesc* streams, uint8_t stream_count, BufferHandle* out_buffer)
    {
        BufferContext* ctx = g_BufferContext;
        TN_ASSERT(ctx && "Buffer context not initialized");
        if (!streams || !out_buffer)
            return RESULT_ALLOCATION_ERROR;
        *out_buffer = 0;
        if (stream_count == 0)
            return RESULT_STREAM_SIZE_ERROR;

        // stream_count is 8 bits wide, so at most 255 entries are used.
        uint32_t offsets[256];
        uint32_t stride = 0;
        Result r = CalcStructSize(stream_count, streams, &stride, offsets);
        if (r != RESULT_OK)
            return r;

        // The 2 stands for the 32-byte Buffer header, the rest for one 16-byte record per stream.
        // As a multiple of 16 it also keeps m_Data on the block's 16-byte alignment.
        uint32_t header_size = ((uint32_t)stream_count + 2) * 16;
        // Computed in 64 bits so that a large element count cannot wrap. Two streams, stride 16
        // and 100 elements give 64 + 1600 + 16 = 1680 bytes.
        uint64_t total = (uint64_t)header_size + (uint64_t)element_count * stride + GUARD_SIZE;
        if (total > 0xffffffffULL)
            return RESULT_BUFFER_SIZE_ERROR;

        // Slots below m_FirstFree are known to be taken. Reaching m_Capacity means the table is
        // full and has to grow.
        uint32_t index = ctx->m_FirstFree;
        while (index < ctx->m_Capacity && ctx->m_Buffers[index])
            ++index;
        if (index == ctx->m_Capacity)
        {
            if (ctx->m_Capacity >= MAX_SLOT_COUNT)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Unable to create buffer, all %u buffer slots are in use", ctx->m_Capacity);
                return RESULT_ALLOCATION_ERROR;
            }
            uint32_t capacity = ctx->m_Capacity + SLOT_GROWTH;
            if (capacity > MAX_SLOT_COUNT)
                capacity = MAX_SLOT_COUNT;
            // The result goes to a local first: when realloc fails, the old table is still valid
            // and the context keeps using it.
            Buffer** slots = (Buffer**)realloc(ctx->m_Buffers, capacity * sizeof(Buffer*));
            if (!slots)
                return RESULT_ALLOCATION_ERROR;
            // realloc leaves the added part uninitialised, while lookups and the free-slot search
            // rely on null there.
            memset(slots + ctx->m_Capacity, 0, (capacity - ctx->m_Capacity) * sizeof(Buffer*));
            ctx->m_Buffers = slots;
            ctx->m_Capacity = capacity;
        }

        void* block = 0;
        // A failure here may leave the table larger than before, which is harmless: the added
        // slots are null and m_FirstFree is unchanged.
        if (tnMemory::AlignedMalloc(&block, BLOCK_ALIGNMENT, (uint32_t)total) != tnMemory::RESULT_OK || !block)
            return RESULT_ALLOCATION_ERROR;

        Buffer* buffer = (Buffer*)block;
        buffer->m_Streams = (Stream*)((uint8_t*)block + sizeof(Buffer));
        buffer->m_Data = (uint8_t*)block + header_size;
        buffer->m_Stride = stride;
        buffer->m_Count = element_count;
        buffer->m_ContentVersion = 0;
        buffer->m_NumStreams = stream_count;
        for (uint32_t i = 0; i < stream_count; ++i)
        {
            Stream& stream = buffer->m_Streams[i];
            stream.m_Name = streams[i].m_Name;
            // Offsets are stored once so that stream lookups need not repeat the layout
            // calculation.
            stream.m_Offset = offsets[i];
            stream.m_ValueType = (uint8_t)streams[i].m_ValueType;
            stream.m_ValueCount = streams[i].m_ValueCount;
            stream.m_Padding[0] = 0;
            stream.m_Padding[1] = 0;
        }
        const uint64_t guard[2] = { GUARD_WORD, GUARD_WORD };
        memcpy(buffer->m_Data + (size_t)element_count * stride, guard, GUARD_SIZE);

        TN_ASSERT(index < ctx->m_Capacity);
        TN_ASSERT(ctx->m_Buffers[index] == 0);
        ctx->m_Buffers[index] = buffer;
        // The search passed over used slots only, so everything up to and including index is now
        // in use.
        ctx->m_FirstFree = index + 1;

        // A version is never 0, so neither is a handle.
        ctx->m_Version++;
        // The counter wraps from 65535 to 1.
        if (ctx->m_Version == 0)
            ctx->m_Version = 1;
        buffer->m_Version = ctx->m_Version;

        *out_buffer = index | ((uint32_t)buffer->m_Version << 16);
        return RESULT_OK;
    }

    void Destroy(BufferHandle handle)
    {
        // Destroying the zero handle is a silent no-op, whereas any other handle that does not
        // resolve is logged.
        if (handle == 0)
            return;
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB", "Stale buffer handle when freeing buffer");
            return;
        }
        BufferContext* ctx = g_BufferContext;
        uint32_t index = handle & 0xffff;
        // Clearing the slot makes GetBuffer reject the remaining copies of this handle.
        ctx->m_Buffers[index] = 0;
        // The hint may only move down here; raising it would hide free slots below it from Create.
        if (index < ctx->m_FirstFree)
            ctx->m_FirstFree = index;
        // The header sits at the start of the block, so this is the pointer AlignedMalloc
        // returned.
        tnMemory::AlignedFree(buffer);
    }

    // Copies whole elements, so both buffers must have the same streams in the same order. The
    // destination may hold more elements than the source; those beyond the source count keep their
    // content.
    Result Copy(BufferHandle dst_handle, BufferHandle src_handle)
    {
        Buffer* dst = GetBuffer(dst_handle);
        Buffer* src = GetBuffer(src_handle);
        if (!dst || !src)
            return RESULT_BUFFER_INVALID;
        if (dst->m_NumStreams != src->m_NumStreams)
            return RESULT_STREAM_COUNT_MISMATCH;

        for (uint32_t i = 0; i < src->m_NumStreams; ++i)
        {
            const Stream& s = src->m_Streams[i];
            const Stream& d = dst->m_Streams[i];
            // Equal records also mean an equal stride, since CalcStructSize derives it from these
            // same types and counts. That is what allows one block copy below.
            if (s.m_Name != d.m_Name || s.m_Offset != d.m_Offset || s.m_ValueType != d.m_ValueType || s.m_ValueCount != d.m_ValueCount)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, "TLIB",
                    "Stream mismatch: src(name: %s, offset: %u, type: %s, count: %u) != dst(name: %s, offset: %u, type: %s, count: %u)",
                    tnHashReverseSafe64(s.m_Name), s.m_Offset, GetValueTypeName((ValueType)s.m_ValueType), (unsigned)s.m_ValueCount,
                    tnHashReverseSafe64(d.m_Name), d.m_Offset, GetValueTypeName((ValueType)d.m_ValueType), (unsigned)d.m_ValueCount);
                return RESULT_STREAM_LAYOUT_MISMATCH;
            }
        }

        if (dst->m_Count < src->m_Count)
            return RESULT_BUFFER_SIZE_ERROR;
        // Both guards are checked before any byte moves, so a damaged buffer is neither read from
        // nor written to.
        if (!IsGuardIntact(dst) || !IsGuardIntact(src))
            return RESULT_GUARD_INVALID;

        // memmove also covers a copy of a buffer onto itself, where the ranges overlap.
        memmove(dst->m_Data, src->m_Data, (size_t)src->m_Count * src->m_Stride);
        return RESULT_OK;
    }

    bool IsBufferValid(BufferHandle handle)
    {
        return ValidateBuffer(handle) == RESULT_OK;
    }

    // Tells the two failures apart: a handle that does not resolve, and a live buffer whose guard
    // was overwritten. IsBufferValid folds both into false.
    Result ValidateBuffer(BufferHandle handle)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        return IsGuardIntact(buffer) ? RESULT_OK : RESULT_GUARD_INVALID;
    }

    Result GetBytes(BufferHandle handle, void** out_bytes, uint32_t* out_size)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        if (!IsGuardIntact(buffer))
            return RESULT_GUARD_INVALID;
        if (out_bytes)
            *out_bytes = buffer->m_Data;
        // Fits in 32 bits because Create refused larger totals. The guard and header are not
        // counted.
        if (out_size)
            *out_size = buffer->m_Count * buffer->m_Stride;
        return RESULT_OK;
    }

    Result GetStream(BufferHandle handle, tnHash64 stream_name, void** out_stream, uint32_t* out_count, uint32_t* out_components, uint32_t* out_stride)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (!stream)
            return RESULT_STREAM_MISSING;
        if (!IsGuardIntact(buffer))
            return RESULT_GUARD_INVALID;
        // Points at the stream's first value in element 0; the next element's value lies one
        // stride further on. With a count of 0 there is nothing to read behind this pointer.
        if (out_stream)
            *out_stream = buffer->m_Data + stream->m_Offset;
        if (out_count)
            *out_count = buffer->m_Count;
        if (out_components)
            *out_components = stream->m_ValueCount;
        // Given in values, not bytes, so it can be added to a typed pointer: a 16-byte element
        // with a FLOAT32 stream yields 4. The division is exact because the stride is a multiple
        // of the largest value size and all sizes are powers of two.
        if (out_stride)
            *out_stride = buffer->m_Stride / GetValueTypeSize(stream->m_ValueType);
        return RESULT_OK;
    }

    Result GetStreamType(BufferHandle handle, tnHash64 stream_name, ValueType* out_type, uint32_t* out_components)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (!stream)
            return RESULT_STREAM_MISSING;
        if (out_type)
            *out_type = (ValueType)stream->m_ValueType;
        if (out_components)
            *out_components = stream->m_ValueCount;
        return RESULT_OK;
    }

    // Type is compared before component count, so a stream that differs in both reports the type
    // mismatch. The guard is not looked at.
    Result CheckStream(BufferHandle handle, tnHash64 stream_name, ValueType type, uint32_t components)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        const Stream* stream = FindStream(buffer, stream_name);
        if (!stream)
            return RESULT_STREAM_MISSING;
        if (stream->m_ValueType != (uint32_t)type)
            return RESULT_STREAM_TYPE_MISMATCH;
        if (stream->m_ValueCount != components)
            return RESULT_STREAM_COUNT_MISMATCH;
        return RESULT_OK;
    }

    Result GetNumStreams(BufferHandle handle, uint32_t* out_count)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        if (out_count)
            *out_count = buffer->m_NumStreams;
        return RESULT_OK;
    }

    Result GetStreamName(BufferHandle handle, uint32_t index, tnHash64* out_name)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        // Valid indices run from 0 to the stream count minus one, in the order passed to Create.
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        if (out_name)
            *out_name = buffer->m_Streams[index].m_Name;
        return RESULT_OK;
    }

    Result GetStreamOffset(BufferHandle handle, uint32_t index, uint32_t* out_offset)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        if (index >= buffer->m_NumStreams)
            return RESULT_STREAM_MISSING;
        // In bytes from the start of an element, unlike the stride from GetStream, which counts
        // values.
        if (out_offset)
            *out_offset = buffer->m_Streams[index].m_Offset;
        return RESULT_OK;
    }

    Result GetCount(BufferHandle handle, uint32_t* out_count)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        if (out_count)
            *out_count = buffer->m_Count;
        return RESULT_OK;
    }

    uint32_t GetStructSize(BufferHandle handle)
    {
        Buffer* buffer = GetBuffer(handle);
        // 0 can only mean an invalid handle, since Create refuses a zero stride.
        return buffer ? buffer->m_Stride : 0;
    }

    Result GetContentVersion(BufferHandle handle, uint32_t* out_version)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        if (out_version)
            *out_version = buffer->m_ContentVersion;
        return RESULT_OK;
    }

    Result UpdateContentVersion(BufferHandle handle)
    {
        Buffer* buffer = GetBuffer(handle);
        if (!buffer)
            return RESULT_BUFFER_INVALID;
        // Wraps to 0 after 65535, so compare versions for being different, not for being greater.
        buffer->m_ContentVersion++;
        return RESULT_OK;
    }

#define TN_BUFFER_NAME(x) case x: return #x
    const char* GetResultName(Result result)
    {
        // Switching on int admits values outside the enumerators, such as the layout mismatch Copy
        // returns, which ends at the fallback text.
        switch ((int)result)
        {
            TN_BUFFER_NAME(RESULT_OK);
            TN_BUFFER_NAME(RESULT_GUARD_INVALID);
            TN_BUFFER_NAME(RESULT_ALLOCATION_ERROR);
            TN_BUFFER_NAME(RESULT_BUFFER_INVALID);
            TN_BUFFER_NAME(RESULT_BUFFER_SIZE_ERROR);
            TN_BUFFER_NAME(RESULT_STREAM_SIZE_ERROR);
            TN_BUFFER_NAME(RESULT_STREAM_MISSING);
            TN_BUFFER_NAME(RESULT_STREAM_TYPE_MISMATCH);
            TN_BUFFER_NAME(RESULT_STREAM_COUNT_MISMATCH);
        }
        return "buffer: Unknown result";
    }

    // Falls back to a fixed text for unknown values and never returns null, so Copy can pass the
    // result straight to a %s.
    const char* GetValueTypeName(ValueType value_type)
    {
        switch ((int)value_type)
        {
            TN_BUFFER_NAME(VALUE_TYPE_UINT8);
            TN_BUFFER_NAME(VALUE_TYPE_UINT16);
            TN_BUFFER_NAME(VALUE_TYPE_UINT32);
            TN_BUFFER_NAME(VALUE_TYPE_UINT64);
            TN_BUFFER_NAME(VALUE_TYPE_INT8);
            TN_BUFFER_NAME(VALUE_TYPE_INT16);
            TN_BUFFER_NAME(VALUE_TYPE_INT32);
            TN_BUFFER_NAME(VALUE_TYPE_INT64);
            TN_BUFFER_NAME(VALUE_TYPE_FLOAT32);
        }
        return "buffer: Unknown value type";
    }
#undef TN_BUFFER_NAME
}
