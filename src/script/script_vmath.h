// The Lua `vmath` module: vector3, vector4, quat, matrix4 and the counted
// float array `vector` as Lua userdata, and the native readers and pushers
// other script modules use for these values.
#ifndef TN_SCRIPT_SCRIPT_VMATH_H
#define TN_SCRIPT_SCRIPT_VMATH_H

#include <math.h>
#include <lua.hpp>

#include "script/script.h"
#include "tlib/math/vmath.h"

namespace tnScript
{
    // Registers the five user types and the vmath table. Stack balanced.
    void InitVMathModule(lua_State* L);

    // Checked readers: the standard type error when the value is not of the
    // type, and "argument #%d contains one or more values which are not
    // numbers: ..." when a component is NaN. The pointer stays valid while
    // the userdata is alive; it is 16-byte aligned inside the userdata.
    inline tnVMath::Vector3* ArgVector3(lua_State* L, int index);
    tnVMath::Vector4* ArgVector4(lua_State* L, int index);
    tnVMath::Quat*    ArgQuat(lua_State* L, int index);
    tnVMath::Matrix4* ArgMatrix4(lua_State* L, int index);
    // Type error otherwise; the elements are not checked.
    tnVMath::FloatVector* ArgVector(lua_State* L, int index);

    // Null when the value is not of the type; never raise, no element check.
    tnVMath::Vector3* AsVector3(lua_State* L, int index);
    tnVMath::Vector4* AsVector4(lua_State* L, int index);
    tnVMath::Quat*    AsQuat(lua_State* L, int index);
    tnVMath::Matrix4* AsMatrix4(lua_State* L, int index);

    bool IsVector3Value(lua_State* L, int index);
    bool IsVector4Value(lua_State* L, int index);
    bool IsVectorValue(lua_State* L, int index);

    // Push a new userdata holding a copy of the value.
    void PushVector3Value(lua_State* L, const tnVMath::Vector3& value);
    void PushVector4Value(lua_State* L, const tnVMath::Vector4& value);
    void PushQuatValue(lua_State* L, const tnVMath::Quat& value);
    void PushMatrix4Value(lua_State* L, const tnVMath::Matrix4& value);
    // Takes over a heap record (new tnVMath::FloatVector(size)); __gc deletes it.
    void PushVectorValue(lua_State* L, tnVMath::FloatVector* value);

    // ---- Inline readers ----

    extern const uint32_t g_Vector3TypeHash;
    // ArgVector3 for anything but a tagged vector3 of numbers: the full check,
    // which raises.
    tnVMath::Vector3* ArgVector3Checked(lua_State* L, int index);

    // Inline: go.set_position reads its argument this way on every call.
    inline tnVMath::Vector3* ArgVector3(lua_State* L, int index)
    {
        tnVMath::Vector3* v = (tnVMath::Vector3*)TaggedBlockValue(L, index, sizeof(tnVMath::Vector3), alignof(tnVMath::Vector3),
                                                                  g_Vector3TypeHash);
        if (v && !isnan(v->getX()) && !isnan(v->getY()) && !isnan(v->getZ()))
            return v;
        return ArgVector3Checked(L, index);
    }
}

#endif
