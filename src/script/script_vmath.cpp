// The vmath Lua module: vector3, vector4, quat, matrix4 and vector userdata
// with their metamethods, and the vmath function table. The arithmetic lives
// in tnVMath; this file checks arguments and converts values.
#include "script_vmath.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>

#include <tnsdk/tlib/assert.h>
#include "tlib/hash.h"
#include "tlib/log.h"

#include "script.h"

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
    static const char TYPE_NAME_VECTOR[] = "vector";
    static const char TYPE_NAME_VECTOR3[] = "vector3";
    static const char TYPE_NAME_VECTOR4[] = "vector4";
    static const char TYPE_NAME_QUAT[] = "quat";
    static const char TYPE_NAME_MATRIX4[] = "matrix4";

    // Type indices of values accepted by functions that take several types.
    enum TypeIndex
    {
        TYPE_VECTOR3 = 0,
        TYPE_VECTOR4 = 1,
        TYPE_QUAT    = 2,
        TYPE_MATRIX4 = 3,
        TYPE_VECTOR  = 4,
        TYPE_OTHER   = 5,
    };

    static const uint32_t TYPE_HASH_VECTOR3 = tnHashString32(TYPE_NAME_VECTOR3);
    static const uint32_t TYPE_HASH_VECTOR4 = tnHashString32(TYPE_NAME_VECTOR4);
    static const uint32_t TYPE_HASH_QUAT = tnHashString32(TYPE_NAME_QUAT);
    static const uint32_t TYPE_HASH_MATRIX4 = tnHashString32(TYPE_NAME_MATRIX4);
    static const uint32_t TYPE_HASH_VECTOR = tnHashString32(TYPE_NAME_VECTOR);

    // Lua userdata are only 8-byte aligned, so each value sits at the first
    // 16-byte boundary of a slightly larger block.
    template <typename T>
    static inline T* AlignedValue(void* user_data)
    {
        uintptr_t address = ((uintptr_t)user_data + alignof(T) - 1) & ~(uintptr_t)(alignof(T) - 1);
        return (T*)address;
    }

    template <typename T>
    static T* PushValue(lua_State* L, const T& value, const char* type_name)
    {
        void* user_data = lua_newuserdata(L, sizeof(T) + alignof(T) - 1);
        T* result = new (AlignedValue<T>(user_data)) T(value);
        luaL_getmetatable(L, type_name);
        lua_setmetatable(L, -2);
        return result;
    }

    template <typename T>
    static T* AsValue(lua_State* L, int index, uint32_t type_hash)
    {
        void* user_data = AsUserDataOfType(L, index, type_hash);
        return user_data ? AlignedValue<T>(user_data) : 0;
    }

    template <typename T>
    static T* CheckValue(lua_State* L, int index, uint32_t type_hash)
    {
        return AlignedValue<T>(CheckUserDataOfType(L, index, type_hash, 0));
    }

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

    static void CheckNumbers(lua_State* L, int index, const Vector3& v)
    {
        if (isnan(v.getX()) || isnan(v.getY()) || isnan(v.getZ()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector3(%f, %f, %f)",
                       index, (lua_Number)v.getX(), (lua_Number)v.getY(), (lua_Number)v.getZ());
    }

    tnVMath::Vector3* ArgVector3(lua_State* L, int index)
    {
        Vector3* v = CheckValue<Vector3>(L, index, TYPE_HASH_VECTOR3);
        CheckNumbers(L, index, *v);
        return v;
    }

    tnVMath::Vector4* ArgVector4(lua_State* L, int index)
    {
        Vector4* v = CheckValue<Vector4>(L, index, TYPE_HASH_VECTOR4);
        if (isnan(v->getX()) || isnan(v->getY()) || isnan(v->getZ()) || isnan(v->getW()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.vector4(%f, %f, %f, %f)",
                       index, (lua_Number)v->getX(), (lua_Number)v->getY(), (lua_Number)v->getZ(), (lua_Number)v->getW());
        return v;
    }

    tnVMath::Quat* ArgQuat(lua_State* L, int index)
    {
        Quat* q = CheckValue<Quat>(L, index, TYPE_HASH_QUAT);
        if (isnan(q->getX()) || isnan(q->getY()) || isnan(q->getZ()) || isnan(q->getW()))
            luaL_error(L, "argument #%d contains one or more values which are not numbers: vmath.quat(%f, %f, %f, %f)",
                       index, (lua_Number)q->getX(), (lua_Number)q->getY(), (lua_Number)q->getZ(), (lua_Number)q->getW());
        return q;
    }

    tnVMath::Matrix4* ArgMatrix4(lua_State* L, int index)
    {
        Matrix4* m = CheckValue<Matrix4>(L, index, TYPE_HASH_MATRIX4);
        bool numbers = true;
        for (int c = 0; c < 4; ++c)
        {
            for (int r = 0; r < 4; ++r)
                numbers = numbers && !isnan(m->getElem(c, r));
        }
        if (!numbers)
        {
            // Row by row: m00, m01, ..., m33.
            lua_Number e[16];
            for (int r = 0; r < 4; ++r)
            {
                for (int c = 0; c < 4; ++c)
                    e[r * 4 + c] = m->getElem(c, r);
            }
            luaL_error(L, "argument #%d contains one or more values which are not numbers: "
                          "vmath.matrix4(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)",
                       index, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13],
                       e[14], e[15]);
        }
        return m;
    }

    tnVMath::FloatVector* ArgVector(lua_State* L, int index)
    {
        return *(FloatVector**)CheckUserDataOfType(L, index, TYPE_HASH_VECTOR, 0);
    }

    tnVMath::Vector3* AsVector3(lua_State* L, int index) { return AsValue<Vector3>(L, index, TYPE_HASH_VECTOR3); }
    tnVMath::Vector4* AsVector4(lua_State* L, int index) { return AsValue<Vector4>(L, index, TYPE_HASH_VECTOR4); }
    tnVMath::Quat*    AsQuat(lua_State* L, int index) { return AsValue<Quat>(L, index, TYPE_HASH_QUAT); }
    tnVMath::Matrix4* AsMatrix4(lua_State* L, int index) { return AsValue<Matrix4>(L, index, TYPE_HASH_MATRIX4); }

    bool IsVector3Value(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR3; }
    bool IsVector4Value(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR4; }
    bool IsVectorValue(lua_State* L, int index) { return GetLuaTypeHash(L, index) == TYPE_HASH_VECTOR; }

    void PushVector3Value(lua_State* L, const tnVMath::Vector3& value) { PushValue(L, value, TYPE_NAME_VECTOR3); }
    void PushVector4Value(lua_State* L, const tnVMath::Vector4& value) { PushValue(L, value, TYPE_NAME_VECTOR4); }
    void PushQuatValue(lua_State* L, const tnVMath::Quat& value) { PushValue(L, value, TYPE_NAME_QUAT); }
    void PushMatrix4Value(lua_State* L, const tnVMath::Matrix4& value) { PushValue(L, value, TYPE_NAME_MATRIX4); }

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
        static const char FIELDS[] = "xyzw";
        for (int i = 0; i < count; ++i)
        {
            if (key[0] == FIELDS[i])
                return i;
        }
        return -1;
    }

    // The printf text of a concatenation, cut to the string's length plus extra bytes.
    static void PushConcatText(lua_State* L, size_t extra, const char* format, ...) __attribute__((format(printf, 3, 4)));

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

    // ---- vector3 ----

    static int Vector3_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* v = CheckValue<Vector3>(L, 1, TYPE_HASH_VECTOR3);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f)", TYPE_NAME_VECTOR3, (lua_Number)v->getX(), (lua_Number)v->getY(),
                        (lua_Number)v->getZ());
        return 1;
    }

    static int Vector3_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* v = CheckValue<Vector3>(L, 1, TYPE_HASH_VECTOR3);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 3);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR3);
        lua_pushnumber(L, (*v)[component]);
        return 1;
    }

    static int Vector3_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Vector3* v = CheckValue<Vector3>(L, 1, TYPE_HASH_VECTOR3);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 3);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR3);
        (*v)[component] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Vector3_add(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = ArgVector3(L, 1);
        Vector3* b = ArgVector3(L, 2);
        PushVector3Value(L, *a + *b);
        return 1;
    }

    static int Vector3_sub(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = ArgVector3(L, 1);
        Vector3* b = ArgVector3(L, 2);
        PushVector3Value(L, *a - *b);
        return 1;
    }

    static int Vector3_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* v = AsVector3(L, 1);
        float s;
        if (v)
        {
            s = (float)luaL_checknumber(L, 2);
        }
        else
        {
            s = (float)luaL_checknumber(L, 1);
            v = ArgVector3(L, 2);
        }
        PushVector3Value(L, *v * s);
        return 1;
    }

    static int Vector3_div(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* v = ArgVector3(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushVector3Value(L, *v / s);
        return 1;
    }

    static int Vector3_unm(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* v = CheckValue<Vector3>(L, 1, TYPE_HASH_VECTOR3);
        PushVector3Value(L, -*v);
        return 1;
    }

    static int Vector3_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = AsVector3(L, 1);
        Vector3* b = AsVector3(L, 2);
        lua_pushboolean(L, a && b && a->getX() == b->getX() && a->getY() == b->getY() && a->getZ() == b->getZ());
        return 1;
    }

    static int Vector3_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* s = luaL_checkstring(L, 1);
        Vector3* v = ArgVector3(L, 2);
        PushConcatText(L, 48, "%s[%f, %f, %f]", s, v->getX(), v->getY(), v->getZ());
        return 1;
    }

    static const luaL_Reg VECTOR3_META[] = {
        { "__tostring", Vector3_tostring },
        { "__index", Vector3_index },
        { "__newindex", Vector3_newindex },
        { "__add", Vector3_add },
        { "__sub", Vector3_sub },
        { "__mul", Vector3_mul },
        { "__div", Vector3_div },
        { "__unm", Vector3_unm },
        { "__eq", Vector3_eq },
        { "__concat", Vector3_concat },
        { 0, 0 },
    };

    // ---- vector4 ----

    static int Vector4_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* v = CheckValue<Vector4>(L, 1, TYPE_HASH_VECTOR4);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", TYPE_NAME_VECTOR4, (lua_Number)v->getX(), (lua_Number)v->getY(),
                        (lua_Number)v->getZ(), (lua_Number)v->getW());
        return 1;
    }

    static int Vector4_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* v = CheckValue<Vector4>(L, 1, TYPE_HASH_VECTOR4);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 4);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z, w.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR4);
        lua_pushnumber(L, (*v)[component]);
        return 1;
    }

    static int Vector4_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Vector4* v = CheckValue<Vector4>(L, 1, TYPE_HASH_VECTOR4);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 4);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z, w.", SCRIPT_LIB_NAME, TYPE_NAME_VECTOR4);
        (*v)[component] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Vector4_add(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* a = ArgVector4(L, 1);
        Vector4* b = ArgVector4(L, 2);
        PushVector4Value(L, *a + *b);
        return 1;
    }

    static int Vector4_sub(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* a = ArgVector4(L, 1);
        Vector4* b = ArgVector4(L, 2);
        PushVector4Value(L, *a - *b);
        return 1;
    }

    static int Vector4_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* v = AsVector4(L, 1);
        float s;
        if (v)
        {
            s = (float)luaL_checknumber(L, 2);
        }
        else
        {
            s = (float)luaL_checknumber(L, 1);
            v = ArgVector4(L, 2);
        }
        PushVector4Value(L, *v * s);
        return 1;
    }

    static int Vector4_div(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* v = ArgVector4(L, 1);
        float s = (float)luaL_checknumber(L, 2);
        PushVector4Value(L, *v / s);
        return 1;
    }

    static int Vector4_unm(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* v = CheckValue<Vector4>(L, 1, TYPE_HASH_VECTOR4);
        PushVector4Value(L, -*v);
        return 1;
    }

    static int Vector4_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector4* a = AsVector4(L, 1);
        Vector4* b = AsVector4(L, 2);
        lua_pushboolean(L, a && b && a->getX() == b->getX() && a->getY() == b->getY() && a->getZ() == b->getZ() &&
                               a->getW() == b->getW());
        return 1;
    }

    static int Vector4_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* s = luaL_checkstring(L, 1);
        Vector4* v = ArgVector4(L, 2);
        PushConcatText(L, 64, "%s[%f, %f, %f, %f]", s, v->getX(), v->getY(), v->getZ(), v->getW());
        return 1;
    }

    static const luaL_Reg VECTOR4_META[] = {
        { "__tostring", Vector4_tostring },
        { "__index", Vector4_index },
        { "__newindex", Vector4_newindex },
        { "__add", Vector4_add },
        { "__sub", Vector4_sub },
        { "__mul", Vector4_mul },
        { "__div", Vector4_div },
        { "__unm", Vector4_unm },
        { "__eq", Vector4_eq },
        { "__concat", Vector4_concat },
        { 0, 0 },
    };

    // ---- quat ----

    static int Quat_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* q = CheckValue<Quat>(L, 1, TYPE_HASH_QUAT);
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f)", TYPE_NAME_QUAT, (lua_Number)q->getX(), (lua_Number)q->getY(),
                        (lua_Number)q->getZ(), (lua_Number)q->getW());
        return 1;
    }

    static int Quat_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* q = CheckValue<Quat>(L, 1, TYPE_HASH_QUAT);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 4);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z, w.", SCRIPT_LIB_NAME, TYPE_NAME_QUAT);
        lua_pushnumber(L, (*q)[component]);
        return 1;
    }

    static int Quat_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Quat* q = CheckValue<Quat>(L, 1, TYPE_HASH_QUAT);
        const char* key = luaL_checkstring(L, 2);
        int component = FieldComponent(key, 4);
        if (component < 0)
            return luaL_error(L, "%s.%s only has fields x, y, z, w.", SCRIPT_LIB_NAME, TYPE_NAME_QUAT);
        (*q)[component] = (float)luaL_checknumber(L, 3);
        return 0;
    }

    static int Quat_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* a = ArgQuat(L, 1);
        Quat* b = ArgQuat(L, 2);
        PushQuatValue(L, *a * *b);
        return 1;
    }

    static int Quat_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* a = AsQuat(L, 1);
        Quat* b = AsQuat(L, 2);
        lua_pushboolean(L, a && b && a->getX() == b->getX() && a->getY() == b->getY() && a->getZ() == b->getZ() &&
                               a->getW() == b->getW());
        return 1;
    }

    static int Quat_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* s = luaL_checkstring(L, 1);
        Quat* q = ArgQuat(L, 2);
        PushConcatText(L, 64, "%s[%f, %f, %f, %f]", s, q->getX(), q->getY(), q->getZ(), q->getW());
        return 1;
    }

    static const luaL_Reg QUAT_META[] = {
        { "__tostring", Quat_tostring },
        { "__index", Quat_index },
        { "__newindex", Quat_newindex },
        { "__mul", Quat_mul },
        { "__eq", Quat_eq },
        { "__concat", Quat_concat },
        { 0, 0 },
    };

    // ---- matrix4 ----

    static int Matrix4_tostring(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Matrix4* m = CheckValue<Matrix4>(L, 1, TYPE_HASH_MATRIX4);
        const Matrix4& r = *m;
        lua_pushfstring(L, "vmath.%s(%f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f, %f)", TYPE_NAME_MATRIX4,
                        (lua_Number)r.getElem(0, 0), (lua_Number)r.getElem(1, 0), (lua_Number)r.getElem(2, 0), (lua_Number)r.getElem(3, 0),
                        (lua_Number)r.getElem(0, 1), (lua_Number)r.getElem(1, 1), (lua_Number)r.getElem(2, 1), (lua_Number)r.getElem(3, 1),
                        (lua_Number)r.getElem(0, 2), (lua_Number)r.getElem(1, 2), (lua_Number)r.getElem(2, 2), (lua_Number)r.getElem(3, 2),
                        (lua_Number)r.getElem(0, 3), (lua_Number)r.getElem(1, 3), (lua_Number)r.getElem(2, 3), (lua_Number)r.getElem(3, 3));
        return 1;
    }

    static inline bool IsMatrixDigit(char c)
    {
        return c >= '0' && c <= '3';
    }

    // Column (c0 ... c3, *row < 0) or element (m00 ... m33); false for any other key.
    static bool ParseMatrixKey(const char* key, size_t length, int* row, int* column)
    {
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

    static int RaiseMatrixFieldsError(lua_State* L)
    {
        return luaL_error(L, "%s.%s only has fields c0, ..., c3 and m00, m01, ..., m10, ..., m33.", SCRIPT_LIB_NAME,
                          TYPE_NAME_MATRIX4);
    }

    static int Matrix4_index(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Matrix4* m = CheckValue<Matrix4>(L, 1, TYPE_HASH_MATRIX4);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        int row, column;
        if (!ParseMatrixKey(key, length, &row, &column))
            return RaiseMatrixFieldsError(L);
        if (row < 0)
            PushVector4Value(L, m->getCol(column));
        else
            lua_pushnumber(L, m->getElem(column, row));
        return 1;
    }

    static int Matrix4_newindex(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        Matrix4* m = CheckValue<Matrix4>(L, 1, TYPE_HASH_MATRIX4);
        size_t length = 0;
        const char* key = luaL_checklstring(L, 2, &length);
        int row, column;
        if (!ParseMatrixKey(key, length, &row, &column))
            return RaiseMatrixFieldsError(L);
        if (row < 0)
            m->setCol(column, *ArgVector4(L, 3));
        else
            m->setElem(column, row, (float)luaL_checknumber(L, 3));
        return 0;
    }

    static int Matrix4_mul(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (lua_isnumber(L, 1))
        {
            float s = (float)lua_tonumber(L, 1);
            Matrix4* m = CheckValue<Matrix4>(L, 2, TYPE_HASH_MATRIX4);
            PushMatrix4Value(L, s * *m);
            return 1;
        }
        Matrix4* m = ArgMatrix4(L, 1);
        if (lua_isnumber(L, 2))
        {
            PushMatrix4Value(L, *m * (float)lua_tonumber(L, 2));
            return 1;
        }
        if (Matrix4* b = AsMatrix4(L, 2))
        {
            PushMatrix4Value(L, *m * *b);
            return 1;
        }
        if (Vector4* v = AsVector4(L, 2))
        {
            PushVector4Value(L, *m * *v);
            return 1;
        }
        return luaL_error(L, "%s.%s can only be multiplied with a number, another %s or a %s.", SCRIPT_LIB_NAME,
                          TYPE_NAME_MATRIX4, TYPE_NAME_MATRIX4, TYPE_NAME_VECTOR4);
    }

    static int Matrix4_eq(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Matrix4* a = AsMatrix4(L, 1);
        Matrix4* b = AsMatrix4(L, 2);
        bool equal = a && b;
        for (int c = 0; equal && c < 4; ++c)
        {
            for (int r = 0; equal && r < 4; ++r)
                equal = a->getElem(c, r) == b->getElem(c, r);
        }
        lua_pushboolean(L, equal);
        return 1;
    }

    static int Matrix4_concat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const char* s = luaL_checkstring(L, 1);
        const Matrix4& m = *ArgMatrix4(L, 2);
        PushConcatText(L, 256, "%s[%f, %f, %f, %f| %f, %f, %f, %f| %f, %f, %f, %f| %f, %f, %f, %f]", s,
                       m.getElem(0, 0), m.getElem(1, 0), m.getElem(2, 0), m.getElem(3, 0),
                       m.getElem(0, 1), m.getElem(1, 1), m.getElem(2, 1), m.getElem(3, 1),
                       m.getElem(0, 2), m.getElem(1, 2), m.getElem(2, 2), m.getElem(3, 2),
                       m.getElem(0, 3), m.getElem(1, 3), m.getElem(2, 3), m.getElem(3, 3));
        return 1;
    }

    static const luaL_Reg MATRIX4_META[] = {
        { "__tostring", Matrix4_tostring },
        { "__index", Matrix4_index },
        { "__newindex", Matrix4_newindex },
        { "__mul", Matrix4_mul },
        { "__eq", Matrix4_eq },
        { "__concat", Matrix4_concat },
        { 0, 0 },
    };

    // ---- vector ----

    static int Vector_gc(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        FloatVector** user_data = (FloatVector**)CheckUserDataOfType(L, 1, TYPE_HASH_VECTOR, 0);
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
        TN_LUA_STACK_CHECK(L, 1);
        int32_t size = 0;
        if (lua_gettop(L) > 0)
        {
            luaL_checktype(L, 1, LUA_TTABLE);
            size = (int32_t)lua_objlen(L, 1);
        }
        // The userdata exists before the floats, so an allocation error cannot leak them.
        PushVectorValue(L, 0);
        FloatVector* v = new FloatVector(size);
        *(FloatVector**)lua_touserdata(L, -1) = v;
        for (int32_t i = 0; i < size; ++i)
        {
            lua_rawgeti(L, 1, i + 1);
            v->m_Values[i] = (float)lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        return 1;
    }

    static int VMath_vector3(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        Vector3 v;
        if (n == 1)
        {
            if (lua_isnumber(L, 1))
                v = Vector3((float)lua_tonumber(L, 1));
            else
                v = *ArgVector3(L, 1);
        }
        else if (n > 1)
        {
            v = Vector3((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3));
        }
        PushVector3Value(L, v);
        return 1;
    }

    static int VMath_vector4(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        Vector4 v;
        if (n == 1)
        {
            if (lua_isnumber(L, 1))
                v = Vector4((float)lua_tonumber(L, 1));
            else
                v = *ArgVector4(L, 1);
        }
        else if (n > 1)
        {
            v = Vector4((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3),
                        (float)luaL_checknumber(L, 4));
        }
        PushVector4Value(L, v);
        return 1;
    }

    static int VMath_quat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        Quat q = Quat::identity();
        if (n == 1)
            q = *ArgQuat(L, 1);
        else if (n > 1)
            q = Quat((float)luaL_checknumber(L, 1), (float)luaL_checknumber(L, 2), (float)luaL_checknumber(L, 3),
                     (float)luaL_checknumber(L, 4));
        PushQuatValue(L, q);
        return 1;
    }

    static int VMath_matrix4(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int n = lua_gettop(L);
        Matrix4 m = Matrix4::identity();
        if (n == 1)
            m = *ArgMatrix4(L, 1);
        else if (n > 1)
            return luaL_error(L, "A %s.%s can only be constructed with empty argument list or from another %s.",
                              SCRIPT_LIB_NAME, TYPE_NAME_MATRIX4, TYPE_NAME_MATRIX4);
        PushMatrix4Value(L, m);
        return 1;
    }

    static int VMath_quat_from_to(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* from = ArgVector3(L, 1);
        Vector3* to = ArgVector3(L, 2);
        PushQuatValue(L, Quat::rotation(*from, *to));
        return 1;
    }

    static int VMath_quat_axis_angle(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* axis = ArgVector3(L, 1);
        float angle = (float)luaL_checknumber(L, 2);
        PushQuatValue(L, Quat::rotation(angle, *axis));
        return 1;
    }

    static int VMath_quat_basis(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* x = ArgVector3(L, 1);
        Vector3* y = ArgVector3(L, 2);
        Vector3* z = ArgVector3(L, 3);
        PushQuatValue(L, Quat(Matrix3(*x, *y, *z)));
        return 1;
    }

    static int VMath_quat_rotation_x(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushQuatValue(L, Quat::rotationX((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int VMath_quat_rotation_y(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushQuatValue(L, Quat::rotationY((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int VMath_quat_rotation_z(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushQuatValue(L, Quat::rotationZ((float)luaL_checknumber(L, 1)));
        return 1;
    }

    // A zero near plane gives a degenerate projection; the matrix is still returned.
    static void WarnZeroNear(lua_State* L)
    {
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
        PushMatrix4Value(L, Matrix4::frustum(left, right, bottom, top, z_near, z_far));
        return 1;
    }

    static int VMath_matrix4_look_at(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* target = ArgVector3(L, 2);
        Vector3* eye = ArgVector3(L, 1);
        Vector3* up = ArgVector3(L, 3);
        PushMatrix4Value(L, Matrix4::lookAt(Point3(*eye), Point3(*target), *up));
        return 1;
    }

    static int VMath_matrix4_orthographic(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        float left = (float)luaL_checknumber(L, 1);
        float right = (float)luaL_checknumber(L, 2);
        float bottom = (float)luaL_checknumber(L, 3);
        float top = (float)luaL_checknumber(L, 4);
        float z_near = (float)luaL_checknumber(L, 5);
        float z_far = (float)luaL_checknumber(L, 6);
        PushMatrix4Value(L, Matrix4::orthographic(left, right, bottom, top, z_near, z_far));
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
        PushMatrix4Value(L, Matrix4::perspective(fov, aspect, z_near, z_far));
        return 1;
    }

    static int VMath_matrix4_from_quat(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, Matrix4(*ArgQuat(L, 1)));
        return 1;
    }

    static int VMath_matrix4_axis_angle(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* axis = ArgVector3(L, 1);
        float angle = (float)luaL_checknumber(L, 2);
        PushMatrix4Value(L, Matrix4::rotation(angle, *axis));
        return 1;
    }

    static int VMath_matrix4_rotation_x(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, Matrix4::rotationX((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int VMath_matrix4_rotation_y(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, Matrix4::rotationY((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int VMath_matrix4_rotation_z(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, Matrix4::rotationZ((float)luaL_checknumber(L, 1)));
        return 1;
    }

    static int VMath_matrix4_translation(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3 t;
        int type = GetTypeIndex(L, 1);
        if (type == TYPE_VECTOR3)
            t = *ArgVector3(L, 1);
        else if (type == TYPE_VECTOR4)
            t = ArgVector4(L, 1)->getXYZ();
        else
            return luaL_error(L, "%s.%s accepts (%s|%s) as arguments.", SCRIPT_LIB_NAME, "matrix4_translation",
                              TYPE_NAME_VECTOR3, TYPE_NAME_VECTOR4);
        PushMatrix4Value(L, Matrix4::translation(t));
        return 1;
    }

    // Type index shared by two arguments that must both be vector3 or both vector4.
    static int CheckSameVectorPair(lua_State* L, const char* function_name)
    {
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
            lua_pushnumber(L, tnVMath::Dot(*ArgVector3(L, 1), *ArgVector3(L, 2)));
        else
            lua_pushnumber(L, tnVMath::Dot(*ArgVector4(L, 1), *ArgVector4(L, 2)));
        return 1;
    }

    static int RaiseVectorOrQuatError(lua_State* L, const char* function_name)
    {
        return luaL_error(L, "%s.%s accepts (%s|%s|%s) as argument.", SCRIPT_LIB_NAME, function_name, TYPE_NAME_VECTOR3,
                          TYPE_NAME_VECTOR4, TYPE_NAME_QUAT);
    }

    static int VMath_length_sqr(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        switch (GetTypeIndex(L, 1))
        {
        case TYPE_VECTOR3: lua_pushnumber(L, tnVMath::LengthSqr(*ArgVector3(L, 1))); break;
        case TYPE_VECTOR4: lua_pushnumber(L, tnVMath::LengthSqr(*ArgVector4(L, 1))); break;
        case TYPE_QUAT:    lua_pushnumber(L, tnVMath::LengthSqr(*ArgQuat(L, 1))); break;
        default:           return RaiseVectorOrQuatError(L, "lengthSqr");
        }
        return 1;
    }

    static int VMath_length(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        switch (GetTypeIndex(L, 1))
        {
        case TYPE_VECTOR3: lua_pushnumber(L, tnVMath::Length(*ArgVector3(L, 1))); break;
        case TYPE_VECTOR4: lua_pushnumber(L, tnVMath::Length(*ArgVector4(L, 1))); break;
        case TYPE_QUAT:    lua_pushnumber(L, tnVMath::Length(*ArgQuat(L, 1))); break;
        default:           return RaiseVectorOrQuatError(L, "length");
        }
        return 1;
    }

    static int VMath_normalize(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        switch (GetTypeIndex(L, 1))
        {
        case TYPE_VECTOR3: PushVector3Value(L, tnVMath::Normalize(*ArgVector3(L, 1))); break;
        case TYPE_VECTOR4: PushVector4Value(L, tnVMath::Normalize(*ArgVector4(L, 1))); break;
        case TYPE_QUAT:    PushQuatValue(L, tnVMath::Normalize(*ArgQuat(L, 1))); break;
        default:           return RaiseVectorOrQuatError(L, "normalize");
        }
        return 1;
    }

    static int VMath_cross(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = ArgVector3(L, 1);
        Vector3* b = ArgVector3(L, 2);
        PushVector3Value(L, tnVMath::Cross(*a, *b));
        return 1;
    }

    static int VMath_lerp(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        int type_a = GetTypeIndex(L, 2);
        int type_b = GetTypeIndex(L, 3);
        float t = (float)luaL_checknumber(L, 1);
        if (type_a == type_b)
        {
            switch (type_a)
            {
            case TYPE_VECTOR3:
            {
                Vector3* a = ArgVector3(L, 2);
                Vector3* b = ArgVector3(L, 3);
                PushVector3Value(L, tnVMath::Lerp(t, *a, *b));
                return 1;
            }
            case TYPE_VECTOR4:
            {
                Vector4* a = ArgVector4(L, 2);
                Vector4* b = ArgVector4(L, 3);
                PushVector4Value(L, tnVMath::Lerp(t, *a, *b));
                return 1;
            }
            case TYPE_QUAT:
            {
                Quat* a = ArgQuat(L, 2);
                Quat* b = ArgQuat(L, 3);
                PushQuatValue(L, tnVMath::Lerp(t, *a, *b));
                return 1;
            }
            default:
                break;
            }
        }
        if ((type_a != type_b || type_a == TYPE_OTHER) && lua_isnumber(L, 2) && lua_isnumber(L, 3))
        {
            // Single-precision inputs, double-precision arithmetic.
            double a = (float)lua_tonumber(L, 2);
            double b = (float)lua_tonumber(L, 3);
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
        if (type_a != type_b)
            return RaiseSlerpError(L);
        float t = (float)luaL_checknumber(L, 1);
        switch (type_a)
        {
        case TYPE_QUAT:
            PushQuatValue(L, tnVMath::Slerp(t, *AsQuat(L, 2), *AsQuat(L, 3)));
            return 1;
        case TYPE_VECTOR4:
        {
            Vector4* a = ArgVector4(L, 2);
            Vector4* b = ArgVector4(L, 3);
            PushVector4Value(L, tnVMath::Slerp(t, *a, *b));
            return 1;
        }
        case TYPE_VECTOR3:
        {
            Vector3* a = ArgVector3(L, 2);
            Vector3* b = ArgVector3(L, 3);
            PushVector3Value(L, tnVMath::Slerp(t, *a, *b));
            return 1;
        }
        default:
            return RaiseSlerpError(L);
        }
    }

    static int VMath_conj(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushQuatValue(L, tnVMath::Conj(*ArgQuat(L, 1)));
        return 1;
    }

    static int VMath_rotate(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Quat* q = ArgQuat(L, 1);
        Vector3* v = ArgVector3(L, 2);
        PushVector3Value(L, tnVMath::Rotate(*q, *v));
        return 1;
    }

    static int VMath_project(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        Vector3* a = ArgVector3(L, 1);
        Vector3* b = ArgVector3(L, 2);
        float length_sqr = tnVMath::LengthSqr(*b);
        if (length_sqr == 0.0f)
            return luaL_error(L, "The second %s.%s to %s.%s must have a length bigger than 0.", SCRIPT_LIB_NAME,
                              TYPE_NAME_VECTOR3, SCRIPT_LIB_NAME, "project");
        lua_pushnumber(L, tnVMath::Dot(*a, *b) / length_sqr);
        return 1;
    }

    static int VMath_inv(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, tnVMath::Inverse(*ArgMatrix4(L, 1)));
        return 1;
    }

    static int VMath_ortho_inv(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PushMatrix4Value(L, tnVMath::OrthoInverse(*ArgMatrix4(L, 1)));
        return 1;
    }

    static int VMath_mul_per_elem(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        if (CheckSameVectorPair(L, "mul_per_elem") == TYPE_VECTOR3)
        {
            Vector3* a = ArgVector3(L, 1);
            Vector3* b = ArgVector3(L, 2);
            PushVector3Value(L, tnVMath::MulPerElem(*a, *b));
        }
        else
        {
            Vector4* a = ArgVector4(L, 1);
            Vector4* b = ArgVector4(L, 2);
            PushVector4Value(L, tnVMath::MulPerElem(*a, *b));
        }
        return 1;
    }

    static const luaL_Reg VMATH_FUNCTIONS[] = {
        { "vector", VMath_vector },
        { "vector3", VMath_vector3 },
        { "vector4", VMath_vector4 },
        { "quat", VMath_quat },
        { "matrix4", VMath_matrix4 },
        { "quat_from_to", VMath_quat_from_to },
        { "quat_axis_angle", VMath_quat_axis_angle },
        { "quat_basis", VMath_quat_basis },
        { "quat_rotation_x", VMath_quat_rotation_x },
        { "quat_rotation_y", VMath_quat_rotation_y },
        { "quat_rotation_z", VMath_quat_rotation_z },
        { "matrix4_frustum", VMath_matrix4_frustum },
        { "matrix4_look_at", VMath_matrix4_look_at },
        { "matrix4_orthographic", VMath_matrix4_orthographic },
        { "matrix4_perspective", VMath_matrix4_perspective },
        { "matrix4_from_quat", VMath_matrix4_from_quat },
        { "matrix4_axis_angle", VMath_matrix4_axis_angle },
        { "matrix4_rotation_x", VMath_matrix4_rotation_x },
        { "matrix4_rotation_y", VMath_matrix4_rotation_y },
        { "matrix4_rotation_z", VMath_matrix4_rotation_z },
        { "matrix4_translation", VMath_matrix4_translation },
        { "dot", VMath_dot },
        { "length_sqr", VMath_length_sqr },
        { "length", VMath_length },
        { "normalize", VMath_normalize },
        { "cross", VMath_cross },
        { "lerp", VMath_lerp },
        { "slerp", VMath_slerp },
        { "conj", VMath_conj },
        { "rotate", VMath_rotate },
        { "project", VMath_project },
        { "inv", VMath_inv },
        { "ortho_inv", VMath_ortho_inv },
        { "mul_per_elem", VMath_mul_per_elem },
        { 0, 0 },
    };

    void InitVMathModule(lua_State* L)
    {
        int top = lua_gettop(L);

        static const luaL_Reg NO_METHODS[] = { { 0, 0 } };
        RegisterLuaType(L, TYPE_NAME_VECTOR, NO_METHODS, VECTOR_META);
        RegisterLuaType(L, TYPE_NAME_VECTOR3, NO_METHODS, VECTOR3_META);
        RegisterLuaType(L, TYPE_NAME_VECTOR4, NO_METHODS, VECTOR4_META);
        RegisterLuaType(L, TYPE_NAME_QUAT, NO_METHODS, QUAT_META);
        RegisterLuaType(L, TYPE_NAME_MATRIX4, NO_METHODS, MATRIX4_META);

        luaL_register(L, SCRIPT_LIB_NAME, VMATH_FUNCTIONS);
        lua_pop(L, 1);

        TN_ASSERT(top == lua_gettop(L));
    }

    TN_SCRIPT_MODULE(VMath, "vmath", MODULE_ORDER_VMATH, InitVMathModule, 0, 0);
}
