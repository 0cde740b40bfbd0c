// The vmath Lua module: vector3, vector4, quat, matrix4 and vector userdata
// with their metamethods, and the vmath function table. The arithmetic lives
// in tnVMath; this file checks arguments and converts values.
#include "script/script_vmath.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>

#include <tnsdk/tlib/assert.h>
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

#include "script/script.h"
#include "script/script_private.h"

namespace tnScript
{
    using tnVMath::FloatVector;
    using tnVMath::Matrix3;
    using tnVMath::Matrix4;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;
    using tnVMath::Vector4;

    static const char SCRIPT_LIB_NAME[] = "vmath";
    // The type names do double duty: they are hashed into the type hashes below and passed to
    // RegisterLuaType in InitVMathModule, and the error and tostring texts quote them. Renaming
    // one changes the type's hash and the messages scripts see.
    static const char TYPE_NAME_VECTOR[] = "vector";
    static const char TYPE_NAME_VECTOR3[] = "vector3";
    static const char TYPE_NAME_VECTOR4[] = "vector4";
    static const char TYPE_NAME_QUAT[] = "quat";
    static const char TYPE_NAME_MATRIX4[] = "matrix4";

    // Type indices of values accepted by functions that take several types.
    enum TypeIndex
    {
        // TYPE_VECTOR is told apart from TYPE_OTHER, yet no function below accepts it: dot with
        // two vmath.vector values passes the same-type test and is then refused for its type.
        TYPE_VECTOR3 = 0,
        TYPE_VECTOR4 = 1,
        TYPE_QUAT    = 2,
        TYPE_MATRIX4 = 3,
        TYPE_VECTOR  = 4,
        TYPE_OTHER   = 5,
    };

    // Hashes, not names, identify a type at run time: each one picks the metatable in PushValue,
    // is turned into the block's tag and is compared in GetTypeIndex.
    static const uint32_t TYPE_HASH_VECTOR3 = tnHashString32(TYPE_NAME_VECTOR3);
    static const uint32_t TYPE_HASH_VECTOR4 = tnHashString32(TYPE_NAME_VECTOR4);
    static const uint32_t TYPE_HASH_QUAT = tnHashString32(TYPE_NAME_QUAT);
    static const uint32_t TYPE_HASH_MATRIX4 = tnHashString32(TYPE_NAME_MATRIX4);
    static const uint32_t TYPE_HASH_VECTOR = tnHashString32(TYPE_NAME_VECTOR);

    // What the code shared by vector3, vector4, quat and matrix4 needs of each.
    struct ValueTypeInfo
    {
        const char*     m_Name;
        // The count also bounds the component loops of HasNaN and Value_eq and the field letters a
        // type accepts, so for vector3 a key starting with w is an error.
        int             m_Count;  // components in the text forms
        const char*     m_Fields; // the keys the field error names
        // A pointer, because the address of a static is a constant expression even where the hash
        // itself is only computed at startup; the value is read through it at each use.
        const uint32_t* m_Hash;
    };

    // The zeroed primary template is the answer for unsupported types: its count of 0 trips the
    // static_assert in AlignedValue, so pushing or reading such a type fails to compile instead of
    // failing at run time.
    template <typename T>
    static constexpr ValueTypeInfo VALUE_TYPE = { 0, 0, 0, 0 };
    template <>
    constexpr ValueTypeInfo VALUE_TYPE<Vector3> = { TYPE_NAME_VECTOR3, 3, "x, y, z", &TYPE_HASH_VECTOR3 };
    template <>
    constexpr ValueTypeInfo VALUE_TYPE<Vector4> = { TYPE_NAME_VECTOR4, 4, "x, y, z, w", &TYPE_HASH_VECTOR4 };
    template <>
    constexpr ValueTypeInfo VALUE_TYPE<Quat> = { TYPE_NAME_QUAT, 4, "x, y, z, w", &TYPE_HASH_QUAT };
    template <>
    constexpr ValueTypeInfo VALUE_TYPE<Matrix4> = { TYPE_NAME_MATRIX4, 16, "c0, ..., c3 and m00, m01, ..., m10, ..., m33",
                                                    &TYPE_HASH_MATRIX4 };

    // Component i in the order of the text forms: x, y, z(, w); a matrix4 row by row.
    template <typename T>
    static inline float Component(const T& value, int i)
    {
        return value[i];
    }

    // getElem takes the column first, hence the swapped order. Component 6 gives column 6 % 4 = 2
    // and row 6 / 4 = 1, the element scripts call m12.
    static inline float Component(const Matrix4& m, int i)
    {
        return m.getElem(i % 4, i / 4);
    }

    // Lua places a userdata block at an 8-byte boundary only, so each value
    // sits at the first 16-byte boundary of a block 8 bytes larger.
    static const uintptr_t USER_DATA_ALIGNMENT = 8;

    // Rounds the block's address up to the next multiple of alignof(T). With 16-byte alignment a
    // block at 0x1008 gives (0x1008 + 15) & ~15 = 0x1010, and one at 0x1010 stays there. Reader
    // and writer compute the same address from the block alone, so no offset is stored.
    template <typename T>
    static inline T* AlignedValue(void* user_data)
    {
        static_assert(VALUE_TYPE<T>.m_Count > 0, "a vmath value type");
        uintptr_t address = ((uintptr_t)user_data + alignof(T) - 1) & ~(uintptr_t)(alignof(T) - 1);
        return (T*)address;
    }

    // Room for a T at its alignment wherever Lua places the block.
    template <typename T>
    static constexpr uint32_t ValueUserDataSize()
    {
        // With a smaller alignment the sum below would come out less than sizeof(T) and the value
        // would run past its block. With 16-byte alignment it adds 16 - 8 = 8 bytes, which is the
        // most that rounding up can skip.
        static_assert(alignof(T) >= USER_DATA_ALIGNMENT, "at least the block's alignment");
        return sizeof(T) + alignof(T) - USER_DATA_ALIGNMENT;
    }

    // The 8 bytes of a block the value leaves free, after it or before it,
    // hold its type's tag: PushValue writes it, TaggedValue reads it.
    template <typename T>
    static inline void* TagSlot(void* user_data, T* value)
    {
        return BlockTagSlot(user_data, value, sizeof(T));
    }

    // Copies the value into a new userdata and leaves it on top of the stack. The returned pointer
    // is into memory Lua owns, so it holds only while the userdata stays reachable, for example on
    // the stack.
    template <typename T>
    static T* PushValue(lua_State* L, const T& value)
    {
        void* user_data = lua_newuserdata(L, ValueUserDataSize<T>());
        // The block size reckons with a start at a multiple of 8. At any other address the aligned
        // value could reach past the end of the block.
        TN_ASSERT((uintptr_t)user_data % USER_DATA_ALIGNMENT == 0);
        T* result = new (AlignedValue<T>(user_data)) T(value);
        // The tag lets TaggedValue recognise the block later without going through the metatable.
        // It can only be written once the value's place is known, since it takes whichever 8 bytes
        // the alignment left over.
        WriteBlockTag(TagSlot(user_data, result), BlockTag(*VALUE_TYPE<T>.m_Hash));
        PushRegisteredMetatable(L, *VALUE_TYPE<T>.m_Hash);
        lua_setmetatable(L, -2);
        return result;
    }

    // The value at index when it is a tagged block of the type, else null.
    template <typename T>
    static inline T* TaggedValue(lua_State* L, int index)
    {
        // The tag needs exactly 8 spare bytes, which holds only for types aligned to 16. A type
        // with another alignment stops here at compile time rather than having its tag misread.
        static_assert(ValueUserDataSize<T>() == sizeof(T) + sizeof(uint64_t), "the block TaggedBlockValue reads");
        return (T*)TaggedBlockValue(L, index, sizeof(T), alignof(T), *VALUE_TYPE<T>.m_Hash);
    }

    // A block with the type's metatable that C code made without the tag
    // still counts, as the type check has it.
    template <typename T>
    static T* AsValue(lua_State* L, int index)
    {
        // Returns null for a value of another type instead of raising, which lets operators such
        // as Value_mul and Matrix4_mul try one operand type after another.
        if (T* value = TaggedValue<T>(L, index))
            return value;
        void* user_data = UserDataOfType(L, index, *VALUE_TYPE<T>.m_Hash);
        return user_data ? AlignedValue<T>(user_data) : 0;
    }

    // Type check only; ArgValue also refuses non-number components.
    template <typename T>
    static T* CheckValue(lua_State* L, int index)
    {
        if (T* value = AsValue<T>(L, index))
            return value;
        // Reached when both the tag and the metatable lookup have failed, so this call serves to
        // raise Lua's argument error. Because it raises, callers use the result without a null
        // test.
        return AlignedValue<T>(CheckUserDataOfType(L, index, *VALUE_TYPE<T>.m_Hash, 0));
    }

    // "vmath.<type>(...)" with the components in Lua's number format: the
    // tostring text, also quoted by the non-number error.
    template <typename T>
    static const char* PushValueText(lua_State* L, const T& value)
    {
        // The number of arguments to lua_pushfstring must be fixed at compile time, so each count
        // has its own branch. The array is lua_Number because that is what the %f of
        // lua_pushfstring reads.
        constexpr int COUNT = VALUE_TYPE<T>.m_Count;
        const char* name = VALUE_TYPE<T>.m_Name;
        lua_Number e[COUNT];
        for (int i = 0; i < COUNT; ++i)
            e[i] = Component(value, i);
        if constexpr (COUNT == 3)
        {
            return lua_pushfstring(L, "vmath.%s(%f, %f, %f)", name, e[0], e[1], e[2]);
        }
        else if constexpr (COUNT == 4)
        {
            return lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", name, e[0], e[1], e[2], e[3]);
        }
        else
        {
            static_assert(COUNT == 16, "a matrix4");
            return lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)", name,
                                   e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13],
                                   e[14], e[15]);
        }
    }

    // Maps any Lua value to a TypeIndex without raising. Numbers, strings, nil and missing
    // arguments are to end up as TYPE_OTHER, so callers can choose an overload or their own error
    // text before they read the arguments.
    static int GetTypeIndex(lua_State* L, int index)
    {
        uint32_t type_hash = GetLuaTypeHash(L, index);
        if (type_hash == 0)
            return TYPE_OTHER;
        if (type_hash == TYPE_HASH_VECTOR3)
            return TYPE_VECTOR3;
        if (type_hash == TYPE_HASH_VECTOR4)
            return TYPE_VECTOR4;
        if (type_hash == TYPE_HASH_QUAT)
            return TYPE_QUAT;
        if (type_hash == TYPE_HASH_MATRIX4)
            return TYPE_MATRIX4;
        if (type_hash == TYPE_HASH_VECTOR)
            return TYPE_VECTOR;
        return TYPE_OTHER;
    }

    // ---- Engine-side readers and pushers ----

    template <typename T>
    static void RaiseNotNumbers(lua_State* L, int index, const T& value)
    {
        // The text stays on the stack on purpose: luaL_error copies it into the message and then
        // leaves by a non-local exit, so nothing after the call runs.
        const char* text = PushValueText(L, value);
        luaL_error(L, "argument #%d contains one or more values which are not numbers: %s", index, text);
    }

    // Only NaN counts as not a number. Infinities pass, so a vector with an infinite component is
    // still accepted by the operators.
    template <typename T>
    static inline bool HasNaN(const T& value)
    {
        for (int i = 0; i < VALUE_TYPE<T>.m_Count; ++i)
        {
            if (isnan(Component(value, i)))
                return true;
        }
        return false;
    }

    // The full check, with its errors.
    template <typename T>
    static __attribute__((noinline)) T* ArgValueChecked(lua_State* L, int index)
    {
        // Handles both cases the inline path turns down: a block without a tag, which may still be
        // valid, and a value holding NaN, which is quoted in full in the error. If it returns, the
        // pointer is not null.
        T* value = CheckValue<T>(L, index);
        if (HasNaN(*value))
            RaiseNotNumbers(L, index, *value);
        return value;
    }

    // Inline: a tagged value of numbers, the common case of every operator,
    // takes two API reads; anything else goes through the full check.
    template <typename T>
    static inline __attribute__((always_inline)) T* ArgValue(lua_State* L, int index)
    {
        T* value = TaggedValue<T>(L, index);
        if (value && !HasNaN(*value))
            return value;
        return ArgValueChecked<T>(L, index);
    }

    // A vector3 takes the same path through the exported inline reader.
    template <>
    inline Vector3* ArgValue<Vector3>(lua_State* L, int index)
    {
        return tnScript::ArgVector3(L, index);
    }

    // Copies a static defined earlier in this file. Within one file, statics are initialised in
    // order of definition, so this line has to stay below the hashes.
    const uint32_t g_Vector3TypeHash = TYPE_HASH_VECTOR3;
    tnVMath::Vector3* ArgVector3Checked(lua_State* L, int index) { return ArgValueChecked<Vector3>(L, index); }
    tnVMath::Vector4* ArgVector4(lua_State* L, int index) { return ArgValue<Vector4>(L, index); }
    tnVMath::Quat*    ArgQuat(lua_State* L, int index) { return ArgValue<Quat>(L, index); }
    tnVMath::Matrix4* ArgMatrix4(lua_State* L, int index) { return ArgValue<Matrix4>(L, index); }

    // The userdata holds a pointer to the floats, not the floats themselves. That pointer can be
    // null, after Vector_gc or between the two steps of VMath_vector, so callers test it or go
    // through CheckVectorIndex. No NaN check is made on the elements.
    tnVMath::FloatVector* ArgVector(lua_State* L, int index)
    {
        return *(FloatVector**)CheckUserDataOfType(L, index, TYPE_HASH_VECTOR, 0);
    }

    // The As readers return null on a type mismatch and let NaN components through; the Arg
    // readers above for the value types raise in both cases.
    tnVMath::Vector3* AsVector3(lua_State* L, int index) { return AsValue<Vector3>(L, index); }
    tnVMath::Vector4* AsVector4(lua_State* L, int index) { return AsValue<Vector4>(L, index); }
    tnVMath::Quat*    AsQuat(lua_State* L, int index) { return AsValue<Quat>(L, index); }
    tnVMath::Matrix4* AsMatrix4(lua_State* L, int index) { return AsValue<Matrix4>(L, index); }

    bool IsVector3Value(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR3; }
    bool IsVector4Value(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR4; }
    bool IsVectorValue(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR; }

    void PushVector3Value(lua_State* L, const tnVMath::Vector3& value) { PushValue(L, value); }
    void PushVector4Value(lua_State* L, const tnVMath::Vector4& value) { PushValue(L, value); }
    void PushQuatValue(lua_State* L, const tnVMath::Quat& value) { PushValue(L, value); }
    void PushMatrix4Value(lua_State* L, const tnVMath::Matrix4& value) { PushValue(L, value); }

    // The userdata takes ownership: Vector_gc deletes the pointer when Lua collects the block.
    // Pushing the same FloatVector twice would therefore delete it twice. Null is allowed and
    // reads as an empty vector.
    void PushVectorValue(lua_State* L, tnVMath::FloatVector* value)
    {
        FloatVector** user_data = (FloatVector**)lua_newuserdata(L, sizeof(FloatVector*));
        *user_data = value;
        luaL_getmetatable(L, TYPE_NAME_VECTOR);
        lua_setmetatable(L, -2);
    }

    // ---- Shared metamethod helpers ----

    // Component index 0-3 selected by the key's first character, -1 when it names none of them.
    static int FieldComponent(const char* key, int count)
    {
        // Only the first character is compared, and only against the first count letters. With
        // count 3, "x" gives 0, "z" gives 2 and "w" gives -1. An empty key gives -1 too, as its
        // terminator matches no letter.
        static const char FIELDS[] = "xyzw";
        for (int i = 0; i < count; ++i)
        {
            if (key[0] == FIELDS[i])
                return i;
        }
        return -1;
    }

    // Returns int only so that callers can write return RaiseFieldsError; luaL_error itself does
    // not come back.
    template <typename T>
    static int RaiseFieldsError(lua_State* L)
    {
        return luaL_error(L, "%s.%s only has fields %s.", SCRIPT_LIB_NAME, VALUE_TYPE<T>.m_Name, VALUE_TYPE<T>.m_Fields);
    }

    // The printf text of a concatenation, cut to the string's length plus extra bytes.
    static void PushConcatText(lua_State* L, size_t extra, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Relies on the format starting with %s for the string at index 1. That string then fits
    // whole, and only the numbers can be cut. For "ab" and extra 48 the buffer is 50 bytes,
    // terminator included, while "ab[1.000000, 2.000000, 3.000000]" takes 33.
    static void PushConcatText(lua_State* L, size_t extra, const char* format, ...)
    {
        size_t length = 0;
        luaL_checklstring(L, 1, &length);
        size_t size = length + extra;
        char* buffer = (char*)malloc(size);
        TN_ASSERT(buffer != 0);
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, size, format, args);
        va_end(args);
        // Copied before the buffer is freed: lua_pushstring can raise on memory.
        lua_pushstring(L, buffer);
        free(buffer);
    }

    // ---- Metamethods shared by the value types ----

    template <typename T>
    static int Value_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // CheckValue rather than ArgValue, so that a value holding NaN can still be printed when a
        // script looks for the cause of an error.
        PushValueText(L, *CheckValue<T>(L, 1));
        return 1;
    }

    // Fields by the key's first character (vector3, vector4, quat).
    template <typename T>
    static int Value_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        T* v = CheckValue<T>(L, 1);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, VALUE_TYPE<T>.m_Count);
        if (component < 0)
            return RaiseFieldsError<T>(L);
        lua_pushnumber(L, (*v)[component]);
        return 1;
    }

    // Writes into the block in place, so every Lua variable referring to the same userdata sees
    // the change. A NaN is stored without complaint here; it is refused when ArgValue next reads
    // the value.
    template <typename T>
    static int Value_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        T* v = CheckValue<T>(L, 1);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, VALUE_TYPE<T>.m_Count);
        if (component < 0)
            return RaiseFieldsError<T>(L);
        (*v)[component] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    // Two checked values of one type, one result: metamethods and vmath functions alike.
    template <typename T, typename R, R (*OPERATION)(const T&, const T&)>
    static int CheckedPair(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Both operands are checked because Lua calls a metamethod when just one of them carries
        // it: in vector3 + 1 the second read raises the type error. The result is a new userdata,
        // and the operands stay unchanged.
        T* a = ArgValue<T>(L, 1);
        T* b = ArgValue<T>(L, 2);
        PushValue(L, OPERATION(*a, *b));
        return 1;
    }

    // A vector times a number on either side (vector3, vector4).
    template <typename T>
    static int Value_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // AsValue gives null for a number on the left, which selects the second form. Two vectors
        // end in an error, since the first branch then demands a number at index 2; mul_per_elem
        // multiplies component by component.
        T* v = AsValue<T>(L, 1);
        float s;
        if (v)
        {
            s = (float)luaL_checknumber(L, 2);
        }
        else
        {
            s = (float)luaL_checknumber(L, 1);
            v = ArgValue<T>(L, 2);
        }
        PushValue(L, *v * s);
        return 1;
    }

    // Only value / number is supported: with the number on the left, the check of argument 1
    // raises. The divisor is not compared with zero, and a result containing NaN is refused when
    // an operator next reads it.
    template <typename T>
    static int Value_div(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        T* v = ArgValue<T>(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushValue(L, *v / s);
        return 1;
    }

    template <typename T>
    static int Value_unm(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        T* v = CheckValue<T>(L, 1);
        PushValue(L, -*v);
        return 1;
    }

    // Exact float comparison that stops at the first difference. Zero equals negative zero, and a
    // value with a NaN component differs from its own copy. Operands of another type compare as
    // false instead of raising.
    template <typename T>
    static int Value_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        T* a = AsValue<T>(L, 1);
        T* b = AsValue<T>(L, 2);
        bool equal = a && b;
        for (int i = 0; equal && i < VALUE_TYPE<T>.m_Count; ++i)
            equal = Component(*a, i) == Component(*b, i);
        lua_pushboolean(L, equal);
        return 1;
    }

    template <typename T>
    static int Value_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The text has to be on the left. A number there is converted to a string in place, but v
        // .. "text" raises, because index 1 then holds the vector. The pointer stays valid as long
        // as the string remains on the stack.
        const char* s = luaL_checkstring(L, 1);
        const T& v = *ArgValue<T>(L, 2);
        if constexpr (VALUE_TYPE<T>.m_Count == 3)
        {
            PushConcatText(L, 48, "%s[%f, %f, %f]", s, v[0], v[1], v[2]);
        }
        else if constexpr (VALUE_TYPE<T>.m_Count == 4)
        {
            PushConcatText(L, 64, "%s[%f, %f, %f, %f]", s, v[0], v[1], v[2], v[3]);
        }
        else
        {
            static_assert(VALUE_TYPE<T>.m_Count == 16, "a matrix4");
            // Bars separate the rows, since Component walks a matrix row by row. The 256 extra
            // bytes hold sixteen numbers of ordinary size; longer ones are cut off at the end of
            // the text.
            PushConcatText(L, 256, "%s[%f, %f, %f, %f| %f, %f, %f, %f| %f, %f, %f, %f| %f, %f, %f, %f]", s,
                           Component(v, 0), Component(v, 1), Component(v, 2), Component(v, 3),
                           Component(v, 4), Component(v, 5), Component(v, 6), Component(v, 7),
                           Component(v, 8), Component(v, 9), Component(v, 10), Component(v, 11),
                           Component(v, 12), Component(v, 13), Component(v, 14), Component(v, 15));
        }
        return 1;
    }

    // ---- vector3, vector4 ----

    template <typename T>
    static T Sum(const T& a, const T& b)
    {
        return a + b;
    }

    template <typename T>
    static T Difference(const T& a, const T& b)
    {
        return a - b;
    }

    // One table per type, as the metamethods are templates instantiated for T. The zero row ends
    // the list for the registration code, so new entries go above it.
    template <typename T>
    static const luaL_Reg ARITHMETIC_META[] = {
        { "__tostring", Value_tostring<T> },
        { "__index", Value_index<T> },
        { "__newindex", Value_newindex<T> },
        { "__add", CheckedPair<T, T, Sum<T>> },
        { "__sub", CheckedPair<T, T, Difference<T>> },
        { "__mul", Value_mul<T> },
        { "__div", Value_div<T> },
        { "__unm", Value_unm<T> },
        { "__eq", Value_eq<T> },
        { "__concat", Value_concat<T> },
        { 0, 0 },
    };

    // ---- quat ----

    static Quat HamiltonProduct(const Quat& a, const Quat& b)
    {
        return a * b;
    }

    // Addition, subtraction, division and negation are absent, so Lua raises its own arithmetic
    // error for them. The product takes two quats; turning a vector3 by a quat goes through
    // vmath.rotate instead.
    static const luaL_Reg QUAT_META[] = {
        { "__tostring", Value_tostring<Quat> },
        { "__index", Value_index<Quat> },
        { "__newindex", Value_newindex<Quat> },
        { "__mul", CheckedPair<Quat, Quat, HamiltonProduct> },
        { "__eq", Value_eq<Quat> },
        { "__concat", Value_concat<Quat> },
        { 0, 0 },
    };

    // ---- matrix4 ----

    static inline bool IsMatrixDigit(char c)
    {
        return c >= '0' && c <= '3';
    }

    // Column (c0 ... c3, *row < 0) or element (m00 ... m33); false for any other key.
    static bool ParseMatrixKey(const char* key, size_t length, int* row, int* column)
    {
        // Length and digits alone decide. "c2" gives row -1 and column 2, "m12" gives row 1 and
        // column 2, while "c4" and "m14" fail because digits stop at 3. On failure the outputs are
        // left unset, so callers must test the result first.
        if (length == 2 && IsMatrixDigit(key[1]))
        {
            *row = -1;
            *column = key[1] - '0';
            return true;
        }
        if (length == 3 && IsMatrixDigit(key[1]) && IsMatrixDigit(key[2]))
        {
            *row = key[1] - '0';
            *column = key[2] - '0';
            return true;
        }
        return false;
    }

    static int Matrix4_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Matrix4* m = CheckValue<Matrix4>(L, 1);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        int row, column;
        if (!ParseMatrixKey(key, length, &row, &column))
            return RaiseFieldsError<Matrix4>(L);
        // A column is pushed as a new vector4, a copy. In a script m.c0.x = 1 therefore changes
        // the copy and not the matrix; the whole column has to be assigned back, which goes
        // through Matrix4_newindex.
        if (row < 0)
            PushValue(L, m->getCol(column));
        else
            lua_pushnumber(L, m->getElem(column, row));
        return 1;
    }

    static int Matrix4_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Matrix4* m = CheckValue<Matrix4>(L, 1);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        int row, column;
        if (!ParseMatrixKey(key, length, &row, &column))
            return RaiseFieldsError<Matrix4>(L);
        // A column has to be a vector4 free of NaN, while a single element takes any number. The
        // parsed row is negative only for a column key, so setElem never receives -1.
        if (row < 0)
            m->setCol(column, *ArgValue<Vector4>(L, 3));
        else
            m->setElem(column, row, (float)luaL_checknumber(L, 3));
        return 0;
    }

    // Tries the operand types in turn: number * matrix, matrix * number, matrix * matrix, matrix *
    // vector4. Since Lua looks at the left operand's metamethod first, vector4 * matrix4 runs the
    // vector4 product and raises there.
    static int Matrix4_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // lua_isnumber also accepts strings that convert to numbers, so "2" * m works like 2 * m.
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            Matrix4* m = CheckValue<Matrix4>(L, 2);
            PushValue(L, s * *m);
            return 1;
        }
        Matrix4* m = ArgValue<Matrix4>(L, 1);
        if (lua_isnumber(L, 2))
        {
            PushValue(L, *m * (float)lua_tonumber(L, 2));
            return 1;
        }
        if (Matrix4* b = AsValue<Matrix4>(L, 2))
        {
            PushValue(L, *m * *b);
            return 1;
        }
        if (Vector4* v = AsValue<Vector4>(L, 2))
        {
            PushValue(L, *m * *v);
            return 1;
        }
        return luaL_error(L, "%s.%s can only be multiplied with a number, another %s or a %s.", SCRIPT_LIB_NAME,
                          TYPE_NAME_MATRIX4, TYPE_NAME_MATRIX4, TYPE_NAME_VECTOR4);
    }

    static const luaL_Reg MATRIX4_META[] = {
        { "__tostring", Value_tostring<Matrix4> },
        { "__index", Matrix4_index },
        { "__newindex", Matrix4_newindex },
        { "__mul", Matrix4_mul },
        { "__eq", Value_eq<Matrix4> },
        { "__concat", Value_concat<Matrix4> },
        { 0, 0 },
    };

    // ---- vector ----

    static int Vector_gc(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        FloatVector** user_data = (FloatVector**)CheckUserDataOfType(L, 1, TYPE_HASH_VECTOR, 0);
        // Deleting null does nothing, so a block whose floats were never allocated is collected
        // without trouble. Clearing the pointer makes a second finalizer call harmless, and later
        // reads see a vector of size 0.
        delete *user_data;
        *user_data = 0;
        return 0;
    }

    static int Vector_len(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        FloatVector* v = ArgVector(L, 1);
        lua_pushinteger(L, v ? v->m_Size : 0);
        return 1;
    }

    static int Vector_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        FloatVector* v = ArgVector(L, 1);
        lua_pushfstring(L, "%s.%s (size: %d)", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR, v ? (int)v->m_Size : 0);
        return 1;
    }

    // The element index 0..size-1 of the key; raises outside 1..size.
    static int CheckVectorIndex(lua_State* L, FloatVector* v)
    {
        // Null counts as size 0 and raises, so a caller may dereference v once this returns. With
        // size 3 the keys 1 and 3 give 0 and 2, while 0 and 4 raise. The range test runs on the
        // full lua_Integer, so the cast to int loses nothing.
        lua_Integer key = luaL_checkinteger(L, 2);
        int32_t size = v ? v->m_Size : 0;
        if (size == 0)
            luaL_error(L, "%s.%s has no addressable indices, size is 0.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR);
        if (key < 1 || key > size)
            luaL_error(L, "%s.%s only has valid indices between 1 and %d.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR, (int)size);
        return (int)key - 1;
    }

    static int Vector_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        FloatVector* v = ArgVector(L, 1);
        int i = CheckVectorIndex(L, v);
        lua_pushnumber(L, v->m_Values[i]);
        return 1;
    }

    static int Vector_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        FloatVector* v = ArgVector(L, 1);
        int i = CheckVectorIndex(L, v);
        // The vector is only changed after the key and the value have passed their checks, so an
        // error leaves it as it was.
        v->m_Values[i] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static const luaL_Reg VECTOR_META[] = {
        { "__gc", Vector_gc },
        { "__len", Vector_len },
        { "__tostring", Vector_tostring },
        { "__index", Vector_index },
        { "__newindex", Vector_newindex },
        { 0, 0 },
    };

    // ---- vmath functions ----

    static int VMath_vector(lua_State* L)
    {
        // Builds a vector from the array part of an optional table; without an argument its size
        // is 0. Any first argument other than a table raises, an explicit nil included.
        TN_LUA_STACK_CHECK(L, 1);
        int32_t size = 0;
        if (lua_gettop(L) > 0)
        {
            luaL_checktype(L, 1, LUA_TTABLE);
            size = (int32_t)lua_objlen(L, 1);
        }
        // The userdata exists before the floats, so an allocation error cannot leak them.
        PushVectorValue(L, 0);
        // Stored in the userdata at once, so from here on the garbage collector owns the floats,
        // whatever happens during the copy.
        FloatVector* v = new FloatVector(size);
        *(FloatVector**)lua_touserdata(L, -1) = v;
        for (int32_t i = 0; i < size; ++i)
        {
            lua_rawgeti(L, 1, i + 1);
            // lua_tonumber does not raise: an element that is not a number and does not convert to
            // one becomes 0. The table {1, 2, true} gives 1, 2, 0.
            v->m_Values[i] = (float)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        return 1;
    }

    // The value built from the numbers at 1..COUNT (vector3, vector4, quat).
    template <typename T>
    static T CheckComponents(lua_State* L)
    {
        // A missing component raises: vector3(1, 2) fails on argument 3. Arguments beyond the
        // count are ignored. The numbers themselves are not tested for NaN.
        if constexpr (VALUE_TYPE<T>.m_Count == 3)
        {
            return T((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3));
        }
        else
        {
            static_assert(VALUE_TYPE<T>.m_Count == 4, "a vector4 or quat");
            return T((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3),
                     (float)luaL_checknumber(L, 4));
        }
    }

    // vmath.vector3 and vmath.vector4: zeros, a copy, one number for all components, or each component.
    template <typename T>
    static int VMath_vector_value(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The count, not the values, selects the form: vector3() gives the default value, while
        // vector3(nil) has one argument and raises in ArgValue. With one number, vector3(2) gives
        // 2, 2, 2.
        int n = lua_gettop(L);
        T v;
        if (n == 1)
        {
            if (lua_isnumber(L, 1))
                v = T((float)lua_tonumber(L, 1));
            else
                v = *ArgValue<T>(L, 1);
        }
        else if (n > 1)
        {
            v = CheckComponents<T>(L);
        }
        PushValue(L, v);
        return 1;
    }

    static int VMath_quat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        // Without arguments the result is the identity rotation. Unlike vector3 and vector4, one
        // plain number is refused, as the single argument has to be a quat. The four components
        // are stored as given, without normalizing them.
        Quat q = Quat::identity();
        if (n == 1)
            q = *ArgValue<Quat>(L, 1);
        else if (n > 1)
            q = CheckComponents<Quat>(L);
        PushValue(L, q);
        return 1;
    }

    static int VMath_matrix4(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        Matrix4 m = Matrix4::identity();
        if (n == 1)
            m = *ArgValue<Matrix4>(L, 1);
        else if (n > 1)
            return luaL_error(L, "A %s.%s can only be constructed with empty argument list or from another %s.",
                              SCRIPT_LIB_NAME, TYPE_NAME_MATRIX4, TYPE_NAME_MATRIX4);
        PushValue(L, m);
        return 1;
    }

    // A value of one checked argument.
    template <typename T, typename R, R (*OPERATION)(const T&)>
    static int CheckedOne(lua_State* L)
    {
        // The operation is a template argument, so each instantiation is a plain lua_CFunction
        // that fits a luaL_Reg row without a wrapper written by hand.
        TN_LUA_STACK_CHECK(L, 1);
        PushValue(L, OPERATION(*ArgValue<T>(L, 1)));
        return 1;
    }

    // A value of one number argument.
    template <typename R, R (*OPERATION)(float)>
    static int FromNumber(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushValue(L, OPERATION((float)luaL_checknumber(L, 1)));
        return 1;
    }

    // A rotation by an angle around a checked vector3 axis; the axis is read first.
    template <typename R, R (*ROTATION)(float, const Vector3&)>
    static int AxisAngle(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // Scripts pass the axis first and the angle second, the reverse of the C++ rotation
        // functions. The axis goes on as it is; nothing here brings it to unit length.
        Vector3* axis = ArgValue<Vector3>(L, 1);
        float angle = (float)luaL_checknumber(L, 2);
        PushValue(L, ROTATION(angle, *axis));
        return 1;
    }

    // The three vectors are the x, y and z axes of the rotated frame and go through a Matrix3 to
    // become a quat. Whether they are perpendicular and of unit length is left to the script.
    static int VMath_quat_basis(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* x = ArgValue<Vector3>(L, 1);
        Vector3* y = ArgValue<Vector3>(L, 2);
        Vector3* z = ArgValue<Vector3>(L, 3);
        PushValue(L, Quat(Matrix3(*x, *y, *z)));
        return 1;
    }

    // A zero near plane gives a degenerate projection; the matrix is still returned.
    static void WarnZeroNear(lua_State* L)
    {
        // Level 1 is the function that called the running C function, so the warning starts with
        // the script's file and line. luaL_where pushes that text, and the pop below keeps the
        // caller's stack check balanced.
        luaL_where(L, 1);
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, "SCRIPT", "%sperspective projection invalid, znear = 0", lua_tostring(L, -1));
        lua_pop(L, 1);
    }

    static int VMath_matrix4_frustum(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        float left = (float)luaL_checknumber(L, 1);
        float right = (float)luaL_checknumber(L, 2);
        float bottom = (float)luaL_checknumber(L, 3);
        float top = (float)luaL_checknumber(L, 4);
        float z_near = (float)luaL_checknumber(L, 5);
        if (z_near == 0.0f)
            WarnZeroNear(L);
        float z_far = (float)luaL_checknumber(L, 6);
        PushValue(L, Matrix4::frustum(left, right, bottom, top, z_near, z_far));
        return 1;
    }

    static int VMath_matrix4_look_at(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The script's order is eye, target, up, yet the target is read first. That only shows
        // when several arguments are wrong: the error then names argument 2 before argument 1.
        Vector3* target = ArgValue<Vector3>(L, 2);
        Vector3* eye = ArgValue<Vector3>(L, 1);
        Vector3* up = ArgValue<Vector3>(L, 3);
        PushValue(L, Matrix4::lookAt(Point3(*eye), Point3(*target), *up));
        return 1;
    }

    static int VMath_matrix4_orthographic(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        float left = (float)luaL_checknumber(L, 1);
        float right = (float)luaL_checknumber(L, 2);
        float bottom = (float)luaL_checknumber(L, 3);
        float top = (float)luaL_checknumber(L, 4);
        // No warning for zero here, unlike the perspective functions: an orthographic projection
        // does not divide by depth, so a near plane at 0 is valid.
        float z_near = (float)luaL_checknumber(L, 5);
        float z_far = (float)luaL_checknumber(L, 6);
        PushValue(L, Matrix4::orthographic(left, right, bottom, top, z_near, z_far));
        return 1;
    }

    static int VMath_matrix4_perspective(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        float fov = (float)luaL_checknumber(L, 1);
        float aspect = (float)luaL_checknumber(L, 2);
        float z_near = (float)luaL_checknumber(L, 3);
        if (z_near == 0.0f)
            WarnZeroNear(L);
        float z_far = (float)luaL_checknumber(L, 4);
        PushValue(L, Matrix4::perspective(fov, aspect, z_near, z_far));
        return 1;
    }

    // A constructor has no address and cannot be a template argument, so this function stands in
    // for it in CheckedOne.
    static Matrix4 QuatMatrix(const Quat& q)
    {
        return Matrix4(q);
    }

    static int VMath_matrix4_translation(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3 t;
        // The type is looked up before either reader runs, so a wrong argument gets a message
        // naming both accepted types. The w of a vector4 is dropped: (1, 2, 3, 4) translates by
        // (1, 2, 3).
        int type = GetTypeIndex(L, 1);
        if (type == TYPE_VECTOR3)
            t = *ArgValue<Vector3>(L, 1);
        else if (type == TYPE_VECTOR4)
            t = ArgValue<Vector4>(L, 1)->getXYZ();
        else
            return luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", SCRIPT_LIB_NAME, "matrix4_translation",
                              TYPE_NAME_VECTOR3, TYPE_NAME_VECTOR4);
        PushValue(L, Matrix4::translation(t));
        return 1;
    }

    // Type index shared by two arguments that must both be vector3 or both vector4.
    static int CheckSameVectorPair(lua_State* L, const char* function_name)
    {
        // Mismatched types are reported first, so dot(vector3, vector4) gets the "same type"
        // message and dot(quat, quat) the list of accepted ones. As luaL_error does not return,
        // callers see only TYPE_VECTOR3 or TYPE_VECTOR4 and can treat "not vector3" as vector4.
        int type = GetTypeIndex(L, 1);
        if (type != GetTypeIndex(L, 2))
            return luaL_error(L, "%s.%s Arguments needs to be of same type!", SCRIPT_LIB_NAME, function_name);
        if (type != TYPE_VECTOR3 && type != TYPE_VECTOR4)
            return luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", SCRIPT_LIB_NAME, function_name,
                              TYPE_NAME_VECTOR3, TYPE_NAME_VECTOR4);
        return type;
    }

    static int VMath_dot(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (CheckSameVectorPair(L, "dot") == TYPE_VECTOR3)
            lua_pushnumber(L, tnVMath::Dot(*ArgValue<Vector3>(L, 1), *ArgValue<Vector3>(L, 2)));
        else
            lua_pushnumber(L, tnVMath::Dot(*ArgValue<Vector4>(L, 1), *ArgValue<Vector4>(L, 2)));
        return 1;
    }

    // Calls apply with the checked vector3, vector4 or quat at 1; raises for any other value.
    template <typename F>
    static int ApplyToVectorOrQuat(lua_State* L, const char* function_name, F apply)
    {
        // The callback must push exactly one value, because 1 is returned on its behalf. It takes
        // a generic parameter, so one lambda serves all three types.
        switch (GetTypeIndex(L, 1))
        {
        case TYPE_VECTOR3: apply(*ArgValue<Vector3>(L, 1)); break;
        case TYPE_VECTOR4: apply(*ArgValue<Vector4>(L, 1)); break;
        case TYPE_QUAT:    apply(*ArgValue<Quat>(L, 1)); break;
        default:
            return luaL_error(L, "%s.%s accepts (%s|%s|%s) as argument.", SCRIPT_LIB_NAME, function_name,
                              TYPE_NAME_VECTOR3, TYPE_NAME_VECTOR4, TYPE_NAME_QUAT);
        }
        return 1;
    }

    static int VMath_length_sqr(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        return ApplyToVectorOrQuat(L, "lengthSqr", [L](const auto& v) { lua_pushnumber(L, tnVMath::LengthSqr(v)); });
    }

    static int VMath_length(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        return ApplyToVectorOrQuat(L, "length", [L](const auto& v) { lua_pushnumber(L, tnVMath::Length(v)); });
    }

    static int VMath_normalize(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        return ApplyToVectorOrQuat(L, "normalize", [L](const auto& v) { PushValue(L, tnVMath::Normalize(v)); });
    }

    // The checked pair at 2 and 3 interpolated by t.
    template <typename T, T (*INTERPOLATE)(float, const T&, const T&)>
    static int PushInterpolated(lua_State* L, float t)
    {
        // The pair sits at 2 and 3 because t is argument 1 of both lerp and slerp. Callers have
        // already matched the two types, so what ArgValue can still refuse here is a NaN
        // component.
        T* a = ArgValue<T>(L, 2);
        T* b = ArgValue<T>(L, 3);
        PushValue(L, INTERPOLATE(t, *a, *b));
        return 1;
    }

    static int VMath_lerp(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int type_a = GetTypeIndex(L, 2);
        int type_b = GetTypeIndex(L, 3);
        float t = (float)luaL_checknumber(L, 1);
        // Two values of one type outside the cases, such as two numbers or two matrices, leave the
        // switch and go on to the number test below, where the matrices fail and reach the error.
        if (type_a == type_b)
        {
            switch (type_a)
            {
            case TYPE_VECTOR3: return PushInterpolated<Vector3, tnVMath::Lerp>(L, t);
            case TYPE_VECTOR4: return PushInterpolated<Vector4, tnVMath::Lerp>(L, t);
            case TYPE_QUAT:    return PushInterpolated<Quat, tnVMath::Lerp>(L, t);
            default:           break;
            }
        }
        if ((type_a != type_b || type_a == TYPE_OTHER) && lua_isnumber(L, 2) && lua_isnumber(L, 3))
        {
            // Single-precision inputs, double-precision arithmetic.
            double a = (float)lua_tonumber(L, 2);
            double b = (float)lua_tonumber(L, 3);
            // t is not clamped: lerp(0.25, 10, 20) gives 10 + 10 * 0.25 = 12.5, and t = 1.5 gives
            // 25, beyond the second number.
            lua_pushnumber(L, a + (b - a) * (double)t);
            return 1;
        }
        return luaL_error(L, "%s.%s takes one number and a pair of either %s.%ss, %s.%ss, %s.%ss or numbers as arguments.",
                          SCRIPT_LIB_NAME, "lerp", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR3, SCRIPT_LIB_NAME, TYPE_NAME_VECTOR4,
                          SCRIPT_LIB_NAME, TYPE_NAME_QUAT);
    }

    static int RaiseSlerpError(lua_State* L)
    {
        return luaL_error(L, "%s.%s takes one number and either two %s.%s or two %s.%s as arguments.", SCRIPT_LIB_NAME,
                          "slerp", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR3, SCRIPT_LIB_NAME, TYPE_NAME_QUAT);
    }

    static int VMath_slerp(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int type_a = GetTypeIndex(L, 2);
        int type_b = GetTypeIndex(L, 3);
        // Unlike lerp, there is no form for plain numbers: two of them share a type index but land
        // in the default case. A type mismatch is reported before t is looked at.
        if (type_a != type_b)
            return RaiseSlerpError(L);
        float t = (float)luaL_checknumber(L, 1);
        switch (type_a)
        {
        case TYPE_QUAT:
            // Quaternions skip the non-number check.
            PushValue(L, tnVMath::Slerp(t, *AsValue<Quat>(L, 2), *AsValue<Quat>(L, 3)));
            return 1;
        case TYPE_VECTOR4: return PushInterpolated<Vector4, tnVMath::Slerp>(L, t);
        case TYPE_VECTOR3: return PushInterpolated<Vector3, tnVMath::Slerp>(L, t);
        default:           return RaiseSlerpError(L);
        }
    }

    static int VMath_rotate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* q = ArgValue<Quat>(L, 1);
        Vector3* v = ArgValue<Vector3>(L, 2);
        PushValue(L, tnVMath::Rotate(*q, *v));
        return 1;
    }

    // Returns a factor, not a vector: how many times b fits into the projection of a on b. For a =
    // (2, 3, 0) and b = (4, 0, 0) it is 8 / 16 = 0.5, and b * 0.5 = (2, 0, 0) is the projected
    // vector.
    static int VMath_project(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = ArgValue<Vector3>(L, 1);
        Vector3* b = ArgValue<Vector3>(L, 2);
        float length_sqr = tnVMath::LengthSqr(*b);
        // The squared length is the divisor below, so only exactly zero has to be refused; a very
        // short b is accepted.
        if (length_sqr == 0.0f)
            return luaL_error(L, "The second %s.%s to %s.%s must have a length bigger than 0.", SCRIPT_LIB_NAME,
                              TYPE_NAME_VECTOR3, SCRIPT_LIB_NAME, "project");
        lua_pushnumber(L, tnVMath::Dot(*a, *b) / length_sqr);
        return 1;
    }

    static int VMath_mul_per_elem(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        // The pair check only picks the instantiation. CheckedPair then reads both arguments again
        // and adds the NaN check.
        if (CheckSameVectorPair(L, "mul_per_elem") == TYPE_VECTOR3)
            return CheckedPair<Vector3, Vector3, tnVMath::MulPerElem>(L);
        return CheckedPair<Vector4, Vector4, tnVMath::MulPerElem>(L);
    }

    // The strings are the names scripts call. Overloaded functions are resolved by the template's
    // parameter types: Quat::rotation means the vector pair version in quat_from_to and the angle
    // and axis version in quat_axis_angle.
    static const luaL_Reg VMATH_FUNCTIONS[] = {
        { "vector", VMath_vector },
        { "vector3", VMath_vector_value<Vector3> },
        { "vector4", VMath_vector_value<Vector4> },
        { "quat", VMath_quat },
        { "matrix4", VMath_matrix4 },
        { "quat_from_to", CheckedPair<Vector3, Quat, Quat::rotation> },
        { "quat_axis_angle", AxisAngle<Quat, Quat::rotation> },
        { "quat_basis", VMath_quat_basis },
        { "quat_rotation_x", FromNumber<Quat, Quat::rotationX> },
        { "quat_rotation_y", FromNumber<Quat, Quat::rotationY> },
        { "quat_rotation_z", FromNumber<Quat, Quat::rotationZ> },
        { "matrix4_frustum", VMath_matrix4_frustum },
        { "matrix4_look_at", VMath_matrix4_look_at },
        { "matrix4_orthographic", VMath_matrix4_orthographic },
        { "matrix4_perspective", VMath_matrix4_perspective },
        { "matrix4_from_quat", CheckedOne<Quat, Matrix4, QuatMatrix> },
        { "matrix4_axis_angle", AxisAngle<Matrix4, Matrix4::rotation> },
        { "matrix4_rotation_x", FromNumber<Matrix4, Matrix4::rotationX> },
        { "matrix4_rotation_y", FromNumber<Matrix4, Matrix4::rotationY> },
        { "matrix4_rotation_z", FromNumber<Matrix4, Matrix4::rotationZ> },
        { "matrix4_translation", VMath_matrix4_translation },
        { "dot", VMath_dot },
        { "length_sqr", VMath_length_sqr },
        { "length", VMath_length },
        { "normalize", VMath_normalize },
        { "cross", CheckedPair<Vector3, Vector3, tnVMath::Cross> },
        { "lerp", VMath_lerp },
        { "slerp", VMath_slerp },
        { "conj", CheckedOne<Quat, Quat, tnVMath::Conj> },
        { "rotate", VMath_rotate },
        { "project", VMath_project },
        { "inv", CheckedOne<Matrix4, Matrix4, tnVMath::Inverse> },
        { "ortho_inv", CheckedOne<Matrix4, Matrix4, tnVMath::orthoInverse> },
        { "mul_per_elem", VMath_mul_per_elem },
        { 0, 0 },
    };

    // Has to run before any value is pushed, since PushValue and PushVectorValue look up the
    // metatables registered here. Stack use is balanced, as the assertion at the end confirms.
    void InitVMathModule(lua_State* L)
    {
        int top = lua_gettop(L);

        static const luaL_Reg NO_METHODS[] = { { 0, 0 } };
        // The sizes given here must match what the push functions allocate: a single pointer for
        // vector, and the value plus its 8 spare bytes for the other types.
        RegisterLuaType(L, TYPE_NAME_VECTOR, NO_METHODS, VECTOR_META, sizeof(FloatVector*));
        RegisterLuaType(L, TYPE_NAME_VECTOR3, NO_METHODS, ARITHMETIC_META<Vector3>, ValueUserDataSize<Vector3>());
        RegisterLuaType(L, TYPE_NAME_VECTOR4, NO_METHODS, ARITHMETIC_META<Vector4>, ValueUserDataSize<Vector4>());
        RegisterLuaType(L, TYPE_NAME_QUAT, NO_METHODS, QUAT_META, ValueUserDataSize<Quat>());
        RegisterLuaType(L, TYPE_NAME_MATRIX4, NO_METHODS, MATRIX4_META, ValueUserDataSize<Matrix4>());

        luaL_register(L, SCRIPT_LIB_NAME, VMATH_FUNCTIONS);
        // luaL_register leaves the module table on the stack; scripts reach it through the global
        // vmath, so it can be dropped.
        lua_pop(L, 1);

        TN_ASSERT(top == lua_gettop(L));
    }

    // Only an init function is passed and no context hooks, unlike the timer module: vmath keeps
    // nothing per script world or instance that would need creating, updating or releasing.
    TN_SCRIPT_MODULE(VMath, "vmath", MODULE_ORDER_VMATH, InitVMathModule, 0, 0);
}
