// MurmurHash2A in 32 and 64 bits, streaming, and the reverse-hash registry.
#include "tlib/core/hash.h"

#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/hashtable.h>
#include "tlib/core/hash_impl.h"
#include "tlib/core/index_pool.h"
#include "tlib/thread/mutex.h"

namespace
{
    using namespace tnHashImpl;

    // A recorded text on the heap. m_Length counts the bytes, since hashed data may itself hold
    // zeros. Copying the struct copies only the pointer, so one slot or one table entry must be
    // its sole owner.
    struct ReverseText
    {
        char*    m_Text;
        // Sixteen bits are enough because texts above TN_HASH_MAX_REVERSE_LENGTH are kept out by
        // the callers and by Append.
        uint16_t m_Length;
    };

    // Mirrors the registry's flag so that hashing with the registry off never
    // touches the registry (no lock, no allocation, no construction).
    bool g_ReverseEnabled = false;

    const uint32_t TABLE_BUCKETS = 1024;
    const uint32_t TABLE_GROWTH = 256;
    const uint32_t INITIAL_SLOTS = 512;
    const uint32_t SLOT_GROWTH = 256;

    // Maps hashes back to the bytes they came from. One-shot hashes enter a table through Record;
    // a stream gathers its bytes in a slot from TakeSlot, and Finish moves that text into the
    // table. One mutex guards tables, slots and pool. PutText and FreeText do not lock, so their
    // caller must hold it.
    struct ReverseRegistry
    {
        tnMutex::Mutex                      m_Mutex;
        bool                                m_Enabled;
        tnHashTable<uint32_t, ReverseText>  m_Table32;
        tnHashTable<uint64_t, ReverseText>  m_Table64;
        // Texts of streams in progress, indexed by the state's m_ReverseSlot. It grows in step
        // with m_SlotPool, so that an index popped from the pool has an element here.
        tnArray<ReverseText>                m_Slots;
        tnIndexPool32                       m_SlotPool;

        ReverseRegistry() : m_Mutex(tnMutex::New()), m_Enabled(false) {}

        ~ReverseRegistry()
        {
            // Frees the texts and clears the global flag, so hashing later during shutdown skips
            // the registry. The lock inside SetEnabled is released before the mutex is deleted.
            SetEnabled(false);
            tnMutex::Delete(m_Mutex);
        }

        template <typename KEY>
        static void FreeText(void*, const KEY*, ReverseText* value)
        {
            // Leaves a dangling pointer in the entry, so the table has to be cleared right after
            // the iteration.
            free(value->m_Text);
        }

        // Turning recording on starts from empty tables and slots; turning it off frees every
        // text. Both happen under the lock, so no recording call sees a half-changed registry.
        void SetEnabled(bool enable)
        {
            tnMutex::LockGuard lock(m_Mutex);
            // Checked again under the lock: two threads can both pass the unlocked test in
            // tnHashEnableReverseHash, and the second must not reset what the first has set up.
            if (enable == m_Enabled)
                return;
            if (enable)
            {
                // Capacity is only raised, so a table that grew during an earlier enabled period
                // keeps its size.
                if (m_Table32.Capacity() < INITIAL_SLOTS)
                    m_Table32.SetCapacity(TABLE_BUCKETS, INITIAL_SLOTS);
                if (m_Table64.Capacity() < INITIAL_SLOTS)
                    m_Table64.SetCapacity(TABLE_BUCKETS, INITIAL_SLOTS);
                m_Table32.Clear();
                m_Table64.Clear();
                if (m_Slots.Capacity() < INITIAL_SLOTS)
                    m_Slots.SetCapacity(INITIAL_SLOTS);
                // The size covers the whole capacity because slots are reached by index, not
                // pushed. Zeroing gives each a null text, which realloc and free accept.
                m_Slots.SetSize(m_Slots.Capacity());
                memset((void*)m_Slots.Begin(), 0, sizeof(ReverseText) * m_Slots.Size());
                if (m_SlotPool.Capacity() < INITIAL_SLOTS)
                    m_SlotPool.SetCapacity(INITIAL_SLOTS);
                m_SlotPool.Clear();
                // Slot 0 is never handed out: 0 means "not recording".
                m_SlotPool.Pop();
            }
            else
            {
                m_Table32.Iterate<void>(FreeText<uint32_t>, 0);
                m_Table64.Iterate<void>(FreeText<uint64_t>, 0);
                m_Table32.Clear();
                m_Table64.Clear();
                // These belong to streams not yet finished. Their states still hold slot numbers,
                // but with m_Enabled false Append, Finish and ReleaseSlot return without using
                // them.
                for (uint32_t i = 0; i < m_Slots.Size(); ++i)
                {
                    free(m_Slots[i].m_Text);
                    m_Slots[i].m_Text = 0;
                    m_Slots[i].m_Length = 0;
                }
                m_SlotPool.Clear();
            }
            m_Enabled = enable;
            // Written while the lock is held, so the flag and m_Enabled change in the same order
            // when several threads switch recording.
            __atomic_store_n(&g_ReverseEnabled, enable, __ATOMIC_RELAXED);
        }

        template <typename KEY>
        static void PutText(tnHashTable<KEY, ReverseText>& table, KEY key, const ReverseText& text)
        {
            // Makes room before Put: a table full at 512 entries grows to 768. The bucket count
            // stays at TABLE_BUCKETS.
            if (table.Full())
                table.SetCapacity(TABLE_BUCKETS, table.Capacity() + TABLE_GROWTH);
            table.Put(key, text);
        }

        template <typename KEY>
        void Record(tnHashTable<KEY, ReverseText>& table, KEY key, const void* buffer, uint32_t length)
        {
            tnMutex::LockGuard lock(m_Mutex);
            // The first text recorded for a hash stays. Returning before the allocation also keeps
            // repeated hashing of the same text from allocating again.
            if (!m_Enabled || table.Get(key))
                return;
            ReverseText text;
            text.m_Text = (char*)malloc(length + 1);
            TN_ASSERT(text.m_Text != 0);
            // An empty text may come with a null buffer.
            if (length)
                memcpy(text.m_Text, buffer, length);
            text.m_Text[length] = 0;
            text.m_Length = (uint16_t)length;
            PutText(table, key, text);
        }

        // Reserves a slot for one stream, or returns 0 when recording is off. The slot stays taken
        // until Finish or ReleaseSlot pushes it back.
        uint32_t TakeSlot()
        {
            tnMutex::LockGuard lock(m_Mutex);
            if (!m_Enabled)
                return 0;
            // Pool and array grow together, for example from 512 to 768, and only the 256 new
            // elements are zeroed; the older ones hold texts of running streams. The array may
            // move, so references into m_Slots do not survive this call.
            if (m_SlotPool.Remaining() == 0)
            {
                uint32_t old_size = m_Slots.Size();
                m_SlotPool.SetCapacity(m_SlotPool.Capacity() + SLOT_GROWTH);
                m_Slots.SetCapacity(m_Slots.Capacity() + SLOT_GROWTH);
                m_Slots.SetSize(m_Slots.Capacity());
                memset((void*)(m_Slots.Begin() + old_size), 0, sizeof(ReverseText) * (m_Slots.Size() - old_size));
            }
            uint32_t slot = m_SlotPool.Pop();
            m_Slots[slot].m_Text = 0;
            m_Slots[slot].m_Length = 0;
            return slot;
        }

        // Appends bytes to a slot's text while the stream is short enough to record.
        void Append(uint32_t slot, uint32_t total_length, const void* buffer, uint32_t length)
        {
            tnMutex::LockGuard lock(m_Mutex);
            // total_length already includes this buffer. Once it passes the limit, the slot keeps
            // its shorter text, which Finish discards by testing the same total.
            if (!m_Enabled || total_length > TN_HASH_MAX_REVERSE_LENGTH || slot >= m_Slots.Size())
                return;
            ReverseText& text = m_Slots[slot];
            uint32_t new_length = text.m_Length + length;
            // Rounding leaves room for the terminator and some spare: a new length of 15 asks for
            // 32 bytes, 16 asks for 48. The first append passes a null pointer, which makes
            // realloc act as malloc.
            text.m_Text = (char*)realloc(text.m_Text, (new_length / 16) * 16 + 32);
            TN_ASSERT(text.m_Text != 0);
            if (length)
                memcpy(text.m_Text + text.m_Length, buffer, length);
            text.m_Text[new_length] = 0;
            text.m_Length = (uint16_t)new_length;
        }

        template <typename KEY>
        void Finish(tnHashTable<KEY, ReverseText>& table, uint32_t slot, uint32_t total_length, KEY key)
        {
            tnMutex::LockGuard lock(m_Mutex);
            if (!m_Enabled || slot >= m_Slots.Size())
                return;
            ReverseText& text = m_Slots[slot];
            // The text is recorded only if it is complete and the hash is new; otherwise it is
            // freed below. Either way the slot ends up empty and returns to the pool.
            if (total_length <= TN_HASH_MAX_REVERSE_LENGTH && !table.Get(key))
            {
                ReverseText moved = text;
                if (moved.m_Text == 0)
                {
                    // An empty stream still records its (empty) text.
                    moved.m_Text = (char*)calloc(1, 1);
                    moved.m_Length = 0;
                }
                // The table takes over the pointer without a copy, which is why the slot's pointer
                // is set to null afterwards instead of being freed.
                PutText(table, key, moved);
            }
            else
            {
                free(text.m_Text);
            }
            text.m_Text = 0;
            text.m_Length = 0;
            m_SlotPool.Push(slot);
        }

        // Gives up a stream's slot without recording anything, for streams that end without a
        // final hash.
        void ReleaseSlot(uint32_t slot)
        {
            tnMutex::LockGuard lock(m_Mutex);
            if (!m_Enabled || slot >= m_Slots.Size())
                return;
            free(m_Slots[slot].m_Text);
            m_Slots[slot].m_Text = 0;
            m_Slots[slot].m_Length = 0;
            m_SlotPool.Push(slot);
        }

        // Copies the text gathered so far into a new slot, so that source and clone can go on with
        // different bytes. Returns 0 when recording is off.
        uint32_t CloneSlot(uint32_t source_slot)
        {
            tnMutex::LockGuard lock(m_Mutex);
            if (!m_Enabled || source_slot >= m_Slots.Size())
                return 0;
            // TakeSlot locks the mutex this method already holds, so the mutex must allow its
            // owner to lock it again. The references below are taken after the call because it may
            // move m_Slots.
            uint32_t slot = TakeSlot();
            const ReverseText& source = m_Slots[source_slot];
            ReverseText& text = m_Slots[slot];
            if (source.m_Text)
            {
                // Rounds up with room for the terminator: 15 characters take 16 bytes, 16 take 32.
                // Append resizes the block later if more bytes arrive.
                text.m_Text = (char*)malloc(((source.m_Length + 16) / 16) * 16);
                TN_ASSERT(text.m_Text != 0);
                memcpy(text.m_Text, source.m_Text, source.m_Length);
                text.m_Text[source.m_Length] = 0;
                text.m_Length = source.m_Length;
            }
            return slot;
        }

        template <typename KEY>
        const void* Lookup(tnHashTable<KEY, ReverseText>& table, KEY key, uint32_t* length)
        {
            tnMutex::LockGuard lock(m_Mutex);
            if (!m_Enabled)
                return 0;
            const ReverseText* text = table.Get(key);
            if (!text)
                return 0;
            // On a miss *length is left unchanged, so callers must test the returned pointer
            // first.
            if (length)
                *length = text->m_Length;
            // Points into the registry's own storage: the caller must not free it, and it stays
            // valid only until the hash is erased or recording is turned off.
            return text->m_Text;
        }

        template <typename KEY>
        void Erase(tnHashTable<KEY, ReverseText>& table, KEY key)
        {
            tnMutex::LockGuard lock(m_Mutex);
            ReverseText* text = table.Get(key);
            if (!text)
                return;
            // The text goes first, because the pointer to it is lost once the entry is erased.
            free(text->m_Text);
            table.Erase(key);
        }
    };

    ReverseRegistry& Registry()
    {
        // Built on first use; the language makes that initialisation run once even when threads
        // race for it.
        static ReverseRegistry registry;
        return registry;
    }

    // Read without the lock: a stale answer only means one more locked check.
    inline bool ReverseEnabled()
    {
        return __atomic_load_n(&g_ReverseEnabled, __ATOMIC_RELAXED);
    }

    // Exported functions may be interposed, so they share these instead of
    // calling each other.
    // Recording stays out of line so the hot path keeps its registers.
    __attribute__((noinline, cold)) void Record32(uint32_t h, const void* buffer, uint32_t length)
    {
        Registry().Record(Registry().m_Table32, h, buffer, length);
    }

    __attribute__((noinline, cold)) void Record64(uint64_t h, const void* buffer, uint32_t length)
    {
        Registry().Record(Registry().m_Table64, h, buffer, length);
    }

    inline uint32_t HashBufferRecorded32(const void* buffer, uint32_t length)
    {
        uint32_t h = Hash32(buffer, length);
        // With recording off, the extra cost over the plain hash is one flag load. The length test
        // also keeps Record's 16-bit length from overflowing.
        if (ReverseEnabled() && length <= TN_HASH_MAX_REVERSE_LENGTH)
            Record32(h, buffer, length);
        return h;
    }

    inline uint64_t HashBufferRecorded64(const void* buffer, uint32_t length)
    {
        uint64_t h = Hash64(buffer, length);
        if (ReverseEnabled() && length <= TN_HASH_MAX_REVERSE_LENGTH)
            Record64(h, buffer, length);
        return h;
    }

    // The streaming core shared by both widths.
    template <typename STATE, typename WORD, uint32_t B, void (*MIX)(WORD&, WORD)>
    inline void StreamUpdate(STATE* state, const void* buffer, uint32_t length)
    {
        // Gives the same hash however the input is split. With B = 4, two bytes pending and six
        // arriving, the first loop takes two to complete a word and the block loop takes the other
        // four.
        const uint8_t* p = (const uint8_t*)buffer;
        uint32_t n = length;
        // The total is mixed in by the final step and also limits recording, so it must be updated
        // before Append is called.
        state->m_TotalLength += length;

        // Goes byte by byte while a partial word is pending or when the input is shorter than a
        // word. It stops at a word boundary with at least B bytes left, or when the input runs
        // out.
        while (n && (n < B || state->m_TailLength > 0))
        {
            // The earliest byte goes into the lowest bits, matching the little-endian block reads.
            // The cast widens the byte first so that 64-bit shifts keep their bits.
            state->m_Tail |= (WORD)*p++ << (8 * state->m_TailLength);
            --n;
            if (++state->m_TailLength == B)
            {
                MIX(state->m_Hash, state->m_Tail);
                state->m_Tail = 0;
                state->m_TailLength = 0;
            }
        }
        while (n >= B)
        {
            WORD k = B == 4 ? (WORD)Read32(p) : (WORD)Read64(p);
            MIX(state->m_Hash, k);
            p += B;
            n -= B;
        }
        // Here the pending word is empty and fewer than B bytes remain, so it cannot fill up.
        while (n)
        {
            state->m_Tail |= (WORD)*p++ << (8 * state->m_TailLength);
            --n;
            ++state->m_TailLength;
        }
    }
}

extern "C"
{

tnHash32 tnHashBufferNoReverse32(const void* buffer, uint32_t buffer_len)
{
    return Hash32(buffer, buffer_len);
}

tnHash64 tnHashBufferNoReverse64(const void* buffer, uint32_t buffer_len)
{
    return Hash64(buffer, buffer_len);
}

tnHash32 tnHashBuffer32(const void* buffer, uint32_t buffer_len)
{
    return HashBufferRecorded32(buffer, buffer_len);
}

tnHash64 tnHashBuffer64(const void* buffer, uint32_t buffer_len)
{
    return HashBufferRecorded64(buffer, buffer_len);
}

tnHash32 tnHashString32(const char* string)
{
    // The terminator is not hashed: "ab" gives the same value as a two-byte buffer. The string
    // must not be null, since strlen reads it.
    return HashBufferRecorded32(string, (uint32_t)strlen(string));
}

tnHash64 tnHashString64(const char* string)
{
    return HashBufferRecorded64(string, (uint32_t)strlen(string));
}

void tnHashInit32(tnHashState32* state, bool reverse_hash)
{
    // Zeroing gives seed 0, no pending bytes and slot 0, so a state records only if a slot is
    // taken below.
    memset(state, 0, sizeof(*state));
    if (reverse_hash && ReverseEnabled())
        state->m_ReverseSlot = Registry().TakeSlot();
}

void tnHashInit64(tnHashState64* state, bool reverse_hash)
{
    memset(state, 0, sizeof(*state));
    if (reverse_hash && ReverseEnabled())
        state->m_ReverseSlot = Registry().TakeSlot();
}

// The destination is overwritten, so a recording it still holds must be finalised or released
// first, or its slot number is lost.
void tnHashClone32(tnHashState32* hash_state, const tnHashState32* source_hash_state, bool reverse_hash)
{
    *hash_state = *source_hash_state;
    // The plain copy brought the source's slot number along. While recording is on, it is replaced
    // by a slot of the clone's own, or by 0 if the clone should not record.
    if (source_hash_state->m_ReverseSlot && ReverseEnabled())
        hash_state->m_ReverseSlot = reverse_hash ? Registry().CloneSlot(source_hash_state->m_ReverseSlot) : 0;
}

void tnHashClone64(tnHashState64* hash_state, const tnHashState64* source_hash_state, bool reverse_hash)
{
    *hash_state = *source_hash_state;
    if (source_hash_state->m_ReverseSlot && ReverseEnabled())
        hash_state->m_ReverseSlot = reverse_hash ? Registry().CloneSlot(source_hash_state->m_ReverseSlot) : 0;
}

void tnHashUpdateBuffer32(tnHashState32* hash_state, const void* buffer, uint32_t buffer_len)
{
    StreamUpdate<tnHashState32, uint32_t, 4, Mix32>(hash_state, buffer, buffer_len);
    // Must follow StreamUpdate, because Append checks the limit against a total that includes this
    // buffer.
    if (hash_state->m_ReverseSlot)
        Registry().Append(hash_state->m_ReverseSlot, hash_state->m_TotalLength, buffer, buffer_len);
}

void tnHashUpdateBuffer64(tnHashState64* hash_state, const void* buffer, uint32_t buffer_len)
{
    StreamUpdate<tnHashState64, uint64_t, 8, Mix64>(hash_state, buffer, buffer_len);
    if (hash_state->m_ReverseSlot)
        Registry().Append(hash_state->m_ReverseSlot, hash_state->m_TotalLength, buffer, buffer_len);
}

// Finishes like Hash32: pending bytes, then length, then the closing shifts. The result overwrites
// m_Hash, so a second call would mix again and return another value; call tnHashInit32 before
// reusing the state.
tnHash32 tnHashFinal32(tnHashState32* hash_state)
{
    uint32_t h = hash_state->m_Hash;
    Mix32(h, hash_state->m_Tail);
    Mix32(h, hash_state->m_TotalLength);
    h ^= h >> 13;
    h *= M32;
    h ^= h >> 15;
    hash_state->m_Hash = h;
    if (hash_state->m_ReverseSlot)
    {
        Registry().Finish(Registry().m_Table32, hash_state->m_ReverseSlot, hash_state->m_TotalLength, h);
        // The slot is back in the pool and may go to another stream, so the state must forget it.
        hash_state->m_ReverseSlot = 0;
    }
    return h;
}

tnHash64 tnHashFinal64(tnHashState64* hash_state)
{
    uint64_t h = hash_state->m_Hash;
    Mix64(h, hash_state->m_Tail);
    Mix64(h, (uint64_t)hash_state->m_TotalLength);
    h ^= h >> R64;
    h *= M64;
    h ^= h >> R64;
    hash_state->m_Hash = h;
    if (hash_state->m_ReverseSlot)
    {
        Registry().Finish(Registry().m_Table64, hash_state->m_ReverseSlot, hash_state->m_TotalLength, h);
        hash_state->m_ReverseSlot = 0;
    }
    return h;
}

// For a stream dropped before tnHashFinal32, which otherwise returns the slot itself. A second
// call finds slot 0 and does nothing.
void tnHashRelease32(tnHashState32* hash_state)
{
    if (hash_state->m_ReverseSlot)
    {
        Registry().ReleaseSlot(hash_state->m_ReverseSlot);
        hash_state->m_ReverseSlot = 0;
    }
}

void tnHashRelease64(tnHashState64* hash_state)
{
    if (hash_state->m_ReverseSlot)
    {
        Registry().ReleaseSlot(hash_state->m_ReverseSlot);
        hash_state->m_ReverseSlot = 0;
    }
}

void tnHashEnableReverseHash(bool enable)
{
    // Comparing first means that turning recording off when it was never on does not even
    // construct the registry.
    if (enable != ReverseEnabled())
        Registry().SetEnabled(enable);
}

const void* tnHashReverse32(tnHash32 hash, uint32_t* length)
{
    if (!ReverseEnabled())
        return 0;
    return Registry().Lookup(Registry().m_Table32, hash, length);
}

const void* tnHashReverse64(tnHash64 hash, uint32_t* length)
{
    if (!ReverseEnabled())
        return 0;
    return Registry().Lookup(Registry().m_Table64, hash, length);
}

void tnHashReverseErase32(tnHash32 hash)
{
    if (ReverseEnabled())
        Registry().Erase(Registry().m_Table32, hash);
}

void tnHashReverseErase64(tnHash64 hash)
{
    if (ReverseEnabled())
        Registry().Erase(Registry().m_Table64, hash);
}

const char* tnHashReverseSafe64(tnHash64 hash)
{
    // Never returns null, so the result can go straight into a printf-style message.
    const char* text = (const char*)tnHashReverse64(hash, 0);
    return text ? text : "<unknown>";
}

}
