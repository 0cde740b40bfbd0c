// 32- and 64-bit identifier hashing (MurmurHash2A, seed 0), streaming hashes
// and the process-wide reverse-hash registry. Exported as plain C functions.
#ifndef TN_TLIB_CORE_HASH_H
#define TN_TLIB_CORE_HASH_H

#include <stdint.h>
#include <tnsdk/tlib/assert.h>

// Declares the hash values, the streaming states and the C functions that work on them. A stream
// goes through init, any number of updates and then final, or release if it is abandoned.
// Splitting the input differently does not change the result, which equals the one-shot hash of
// the joined bytes. Reverse lookups find only texts hashed by recording functions while the
// registry is enabled.
typedef uint32_t tnHash32;
typedef uint64_t tnHash64;

// Copy only through tnHashClone32/64: a plain copy would share the recording slot.
struct tnHashState32
{
    uint32_t m_Hash;
    // Bytes not yet mixed, earliest in the lowest bits. Unused high bytes must be zero, because
    // new bytes are ORed in.
    uint32_t m_Tail;
    // Between calls 0 to 3 here and 0 to 7 in the 64-bit state; a full word is mixed at once.
    uint32_t m_TailLength;
    uint32_t m_TotalLength;
    // 0 means no text is being recorded; any other value is a registry slot this state must give
    // back.
    uint32_t m_ReverseSlot;
};

struct tnHashState64
{
    uint64_t m_Hash;
    uint64_t m_Tail;
    uint32_t m_TailLength;
    uint32_t m_TotalLength;
    uint32_t m_ReverseSlot;
};

// Texts longer than this are hashed but never recorded.
#define TN_HASH_MAX_REVERSE_LENGTH 1024

extern "C"
{
    TN_EXPORT tnHash32 tnHashBuffer32(const void* buffer, uint32_t buffer_len);
    TN_EXPORT tnHash64 tnHashBuffer64(const void* buffer, uint32_t buffer_len);
    // Gives the same value as the recording variant but never touches the registry.
    TN_EXPORT tnHash32 tnHashBufferNoReverse32(const void* buffer, uint32_t buffer_len);
    TN_EXPORT tnHash64 tnHashBufferNoReverse64(const void* buffer, uint32_t buffer_len);
    TN_EXPORT tnHash32 tnHashString32(const char* string);
    TN_EXPORT tnHash64 tnHashString64(const char* string);

    TN_EXPORT void     tnHashInit32(tnHashState32* state, bool reverse_hash);
    TN_EXPORT void     tnHashInit64(tnHashState64* state, bool reverse_hash);
    TN_EXPORT void     tnHashClone32(tnHashState32* hash_state, const tnHashState32* source_hash_state, bool reverse_hash);
    TN_EXPORT void     tnHashClone64(tnHashState64* hash_state, const tnHashState64* source_hash_state, bool reverse_hash);
    TN_EXPORT void     tnHashUpdateBuffer32(tnHashState32* hash_state, const void* buffer, uint32_t buffer_len);
    TN_EXPORT void     tnHashUpdateBuffer64(tnHashState64* hash_state, const void* buffer, uint32_t buffer_len);
    TN_EXPORT tnHash32 tnHashFinal32(tnHashState32* hash_state);
    TN_EXPORT tnHash64 tnHashFinal64(tnHashState64* hash_state);
    TN_EXPORT void     tnHashRelease32(tnHashState32* hash_state);
    TN_EXPORT void     tnHashRelease64(tnHashState64* hash_state);

    TN_EXPORT void        tnHashEnableReverseHash(bool enable);
    TN_EXPORT const void* tnHashReverse32(tnHash32 hash, uint32_t* length);
    TN_EXPORT const void* tnHashReverse64(tnHash64 hash, uint32_t* length);
    TN_EXPORT void        tnHashReverseErase32(tnHash32 hash);
    TN_EXPORT void        tnHashReverseErase64(tnHash64 hash);
    TN_EXPORT const char* tnHashReverseSafe64(tnHash64 hash);
}

#endif
