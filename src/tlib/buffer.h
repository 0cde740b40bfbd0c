// Typed data buffers: N interleaved elements made of named numeric streams,
// addressed by versioned handles and checked by guard words behind the data.
//
// Each buffer is one 16-byte-aligned block:
//   32-byte header {data pointer, stream table pointer, element size, element
//   count, handle version, content version, stream count}
//   stream records, 16 bytes each {name hash, byte offset, value type, value count}
//   data: element count x element size bytes, not initialised
//   guard: the 64-bit word 0xff1df0d3ff1df0d3 twice
// Main thread only; no locks.
#ifndef TN_TLIB_BUFFER_H
#define TN_TLIB_BUFFER_H

#include <stdint.h>
#include "tlib/core/hash.h"

namespace tnBuffer
{
    enum ValueType
    {
        VALUE_TYPE_UINT8   = 0,
        VALUE_TYPE_UINT16  = 1,
        VALUE_TYPE_UINT32  = 2,
        VALUE_TYPE_UINT64  = 3,
        VALUE_TYPE_INT8    = 4,
        VALUE_TYPE_INT16   = 5,
        VALUE_TYPE_INT32   = 6,
        VALUE_TYPE_INT64   = 7,
        VALUE_TYPE_FLOAT32 = 8,
    };

    // Copy also answers 9 (stream layout mismatch), which has no name.
    enum Result
    {
        RESULT_OK                    = 0,
        RESULT_GUARD_INVALID         = 1,
        RESULT_ALLOCATION_ERROR      = 2,
        RESULT_BUFFER_INVALID        = 3,
        RESULT_BUFFER_SIZE_ERROR     = 4,
        RESULT_STREAM_SIZE_ERROR     = 5,
        RESULT_STREAM_MISSING        = 6,
        RESULT_STREAM_TYPE_MISMATCH  = 7,
        RESULT_STREAM_COUNT_MISMATCH = 8,
    };

    // (version << 16) | slot; 0 is never a valid handle.
    typedef uint32_t BufferHandle;

    // Slots the context starts with, and how many a full table grows by.
    static const uint32_t INITIAL_SLOT_COUNT = 128;
    static const uint32_t SLOT_GROWTH = 64;
    // The slot index must fit the low 16 bits of a handle: with every slot in
    // use, Create answers RESULT_ALLOCATION_ERROR.
    static const uint32_t MAX_SLOT_COUNT = 0x10000;

    struct StreamDesc
    {
        tnHash64 m_Name;
        uint32_t m_ValueType; // ValueType
        uint8_t  m_ValueCount; // at least 1
    };

    void NewContext();
    // Buffers still alive are not freed.
    void DeleteContext();

    // Element size and per-stream byte offsets (out_offsets may be null, else
    // room for stream_count values). Streams are packed in order, each start
    // and the element size raised to a multiple of the largest value size.
    Result CalcStructSize(uint8_t stream_count, const StreamDesc* streams, uint32_t* out_size, uint32_t* out_offsets);

    Result Create(uint32_t element_count, const StreamDesc* streams, uint8_t stream_count, BufferHandle* out_buffer);
    // A stale handle is logged and ignored.
    void   Destroy(BufferHandle buffer);
    // Same stream layout and a destination at least as long; copies the
    // source's elements to the start of the destination.
    Result Copy(BufferHandle dst, BufferHandle src);

    bool   IsBufferValid(BufferHandle buffer);
    Result ValidateBuffer(BufferHandle buffer);

    Result GetBytes(BufferHandle buffer, void** out_bytes, uint32_t* out_size);
    // Element i's first value is at ((T*)*out_stream)[i * stride]; stride is
    // the element size counted in values of the stream's type. Outs other
    // than out_stream may be null.
    Result GetStream(BufferHandle buffer, tnHash64 stream_name, void** out_stream, uint32_t* out_count, uint32_t* out_components, uint32_t* out_stride);
    Result GetStreamType(BufferHandle buffer, tnHash64 stream_name, ValueType* out_type, uint32_t* out_components);
    Result CheckStream(BufferHandle buffer, tnHash64 stream_name, ValueType type, uint32_t components);
    Result GetNumStreams(BufferHandle buffer, uint32_t* out_count);
    Result GetStreamName(BufferHandle buffer, uint32_t index, tnHash64* out_name);
    Result GetStreamOffset(BufferHandle buffer, uint32_t index, uint32_t* out_offset);
    Result GetCount(BufferHandle buffer, uint32_t* out_count);
    // Element size in bytes; 0 for an invalid handle.
    uint32_t GetStructSize(BufferHandle buffer);

    // A counter for users caching data derived from the buffer (16 bits, wraps).
    Result GetContentVersion(BufferHandle buffer, uint32_t* out_version);
    Result UpdateContentVersion(BufferHandle buffer);

    const char* GetResultName(Result result);
    const char* GetValueTypeName(ValueType value_type);
}

#endif
