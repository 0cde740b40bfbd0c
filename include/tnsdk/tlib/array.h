// tnArray: a growable array of plain data that never grows by itself.
// The owner sets the capacity; every operation that needs more room asserts.
#ifndef TNSDK_TLIB_ARRAY_H
#define TNSDK_TLIB_ARRAY_H

#include <stdint.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>

namespace tnArrayUtil
{
    // Reallocates the storage of an array to 'capacity' elements of 'type_size' bytes.
    // Keeps min(size, capacity) elements; capacity 0 frees the storage.
    TN_EXPORT void SetCapacity(uint32_t capacity, uint32_t type_size, uintptr_t* first, uintptr_t* last, uintptr_t* end);
}

// Live elements lie in [m_Front, m_End) and free room in [m_End, m_CapacityEnd). Elements are
// dropped without running destructors and PushArray copies raw bytes, so T must be plain data.
template <typename T>
class tnArray
{
public:
    tnArray()
    : m_Front(0), m_End(0), m_CapacityEnd(0), m_UserAllocated(0)
    {
    }

    // Wraps caller storage; the array never frees or reallocates it.
    tnArray(T* user_array, uint32_t size, uint32_t capacity)
    {
        TN_ASSERT(user_array != 0);
        TN_ASSERT(size <= capacity);
        m_Front = user_array;
        m_End = user_array + size;
        m_CapacityEnd = user_array + capacity;
        m_UserAllocated = 1;
    }

    ~tnArray()
    {
        // Wrapped storage stays with the caller, and an array that never got a capacity has
        // nothing to free.
        if (!m_UserAllocated && m_Front)
            tnArrayUtil::SetCapacity(0, sizeof(T), (uintptr_t*)&m_Front, (uintptr_t*)&m_End, (uintptr_t*)&m_CapacityEnd);
    }

    T* Begin() { return m_Front; }
    const T* Begin() const { return m_Front; }
    T* End() { return m_End; }
    const T* End() const { return m_End; }
    T* begin() { return m_Front; }
    const T* begin() const { return m_Front; }
    T* end() { return m_End; }
    const T* end() const { return m_End; }

    T& Front() { TN_ASSERT(Size() > 0); return m_Front[0]; }
    const T& Front() const { TN_ASSERT(Size() > 0); return m_Front[0]; }
    T& Back() { TN_ASSERT(Size() > 0); return m_End[-1]; }
    const T& Back() const { TN_ASSERT(Size() > 0); return m_End[-1]; }

    uint32_t Size() const { return (uint32_t)(m_End - m_Front); }
    uint32_t Capacity() const { return (uint32_t)(m_CapacityEnd - m_Front); }
    uint32_t Remaining() const { return (uint32_t)(m_CapacityEnd - m_End); }
    bool Full() const { return m_CapacityEnd == m_End; }
    bool Empty() const { return m_End == m_Front; }

    T& operator[](uint32_t i) { TN_ASSERT(i < Size()); return m_Front[i]; }
    const T& operator[](uint32_t i) const { TN_ASSERT(i < Size()); return m_Front[i]; }

    void SetCapacity(uint32_t capacity)
    {
        TN_ASSERT_MSG(!m_UserAllocated, "SetCapacity is not allowed for user-allocated arrays");
        // The pointers are passed by address as integers, so one untyped function serves every T
        // and updates all three. Pointers into the array must be fetched again afterwards.
        tnArrayUtil::SetCapacity(capacity, sizeof(T), (uintptr_t*)&m_Front, (uintptr_t*)&m_End, (uintptr_t*)&m_CapacityEnd);
    }

    // A negative delta shrinks: capacity 8 with -3 becomes 5, and elements past the fifth are
    // lost.
    void OffsetCapacity(int32_t delta) { SetCapacity((uint32_t)((int32_t)Capacity() + delta)); }

    // New elements are not initialised.
    void SetSize(uint32_t size)
    {
        TN_ASSERT(size <= Capacity());
        m_End = m_Front + size;
    }

    void Push(const T& x)
    {
        // Size never exceeds capacity, so the unsigned difference cannot wrap.
        TN_ASSERT(Capacity() - Size() > 0);
        *m_End++ = x;
    }

    void PushArray(const T* array, uint32_t count)
    {
        TN_ASSERT(Capacity() - Size() >= count);
        // With a count of 0 the source may be null, which memcpy does not allow.
        if (count)
            memcpy((void*)m_End, (const void*)array, sizeof(T) * count);
        m_End += count;
    }

    void Pop()
    {
        TN_ASSERT(Size() > 0);
        m_End--;
    }

    // Moves the last element into position i; order is not kept.
    T& EraseSwap(uint32_t index)
    {
        TN_ASSERT(index < Size());
        // Erasing index 1 of a, b, c, d leaves a, d, c and returns d. Erasing the last element
        // copies it onto itself, and the returned reference then lies at End(), outside the live
        // elements.
        m_Front[index] = *(m_End - 1);
        m_End--;
        TN_ASSERT(m_End >= m_Front);
        return m_Front[index];
    }

    // Exchanges storage without moving elements. The ownership flag travels with its pointers, so
    // each block is still freed, or left alone, correctly.
    void Swap(tnArray<T>& rhs)
    {
        T* front = m_Front; T* end = m_End; T* cap = m_CapacityEnd; uint16_t user = m_UserAllocated;
        m_Front = rhs.m_Front; m_End = rhs.m_End; m_CapacityEnd = rhs.m_CapacityEnd; m_UserAllocated = rhs.m_UserAllocated;
        rhs.m_Front = front; rhs.m_End = end; rhs.m_CapacityEnd = cap; rhs.m_UserAllocated = user;
    }

private:
    T* m_Front;
    T* m_End;
    T* m_CapacityEnd;
    // Set when the storage belongs to the caller; blocks both freeing and SetCapacity.
    uint16_t m_UserAllocated : 1;

    // A member-wise copy would leave two arrays freeing the same storage.
    tnArray(const tnArray<T>&) = delete;
    tnArray& operator=(const tnArray<T>&) = delete;
};

#endif
