// Reading and writing properties of an instance by id: its own transform
// ("position", "rotation", "euler", "scale" and their elements) or, with a
// component id, whatever that component's type exposes.
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/transform.h>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"

namespace tnGameObject
{
    namespace
    {
        // Resolves a property id against an instance's own transform or, given a non-zero
        // component id, passes the request to that component type's callback. GetProperty and
        // SetProperty share one table of hashed names, and the position of a hash in its element
        // array doubles as the index of the float it names. Reads return both a copy of the value
        // and a pointer to the live floats, while writes check the value's type before they touch
        // the instance. Euler angles are stored beside the rotation, so both directions keep
        // m_EulerRotation, m_PrevEulerRotation and the transform's rotation in step.
        struct InstancePropertyIds
        {
            // The order inside each element array is significant: ElementIndex returns a position
            // that is then used to index the vector or quaternion itself. "rotation.w" sits at 3
            // because w is the quaternion's fourth float.
            InstancePropertyIds()
            {
                m_Position = tnHashString64("position");
                m_PositionElements[0] = tnHashString64("position.x");
                m_PositionElements[1] = tnHashString64("position.y");
                m_PositionElements[2] = tnHashString64("position.z");
                m_Rotation = tnHashString64("rotation");
                m_RotationElements[0] = tnHashString64("rotation.x");
                m_RotationElements[1] = tnHashString64("rotation.y");
                m_RotationElements[2] = tnHashString64("rotation.z");
                m_RotationElements[3] = tnHashString64("rotation.w");
                m_Euler = tnHashString64("euler");
                m_EulerElements[0] = tnHashString64("euler.x");
                m_EulerElements[1] = tnHashString64("euler.y");
                m_EulerElements[2] = tnHashString64("euler.z");
                m_Scale = tnHashString64("scale");
                m_ScaleElements[0] = tnHashString64("scale.x");
                m_ScaleElements[1] = tnHashString64("scale.y");
                m_ScaleElements[2] = tnHashString64("scale.z");
            }

            tnHash64 m_Position;
            tnHash64 m_PositionElements[3];
            tnHash64 m_Rotation;
            tnHash64 m_RotationElements[4];
            tnHash64 m_Euler;
            tnHash64 m_EulerElements[3];
            tnHash64 m_Scale;
            tnHash64 m_ScaleElements[3];
        };

        // Built on first use, so the hashing never runs before the hash module is ready.
        const InstancePropertyIds& Ids()
        {
            // Constructed once; later calls return the same object, so the references taken by
            // GetProperty and SetProperty can be held without copying the hashes.
            static const InstancePropertyIds ids;
            return ids;
        }

        // Hashed when the library loads, as the system's other names are.
        const InstancePropertyIds& g_StaticIds = Ids();

        // Index of id in ids, or -1.
        int ElementIndex(const tnHash64* ids, int count, tnHash64 id)
        {
            // A linear scan is enough for three or four hashes. For "position.y" against
            // m_PositionElements it stops at i = 1, and the caller then uses 1 to reach the y
            // float.
            for (int i = 0; i < count; ++i)
            {
                if (ids[i] == id)
                    return i;
            }
            return -1;
        }

        // The floats of a transform part; the instance itself is never const.
        float* Floats(const tnVMath::Vector3& v) { return &const_cast<tnVMath::Vector3&>(v)[0]; }
        // The pointer addresses the first of four consecutive floats, so adding an element index
        // from 0 to 3 reaches x, y, z or w in place.
        float* Floats(const tnVMath::Quat& q) { return &const_cast<tnVMath::Quat&>(q)[0]; }

        // Finds the component and fills the fields its property callbacks
        // share; NOT_FOUND when its type has no such callback.
        template <typename Params, typename Function>
        PropertyResult PrepareComponentCall(HInstance instance, tnHash64 component_id, tnHash64 property_id, Function ComponentType::*member,
                                            Params* params, Function* function)
        {
            // The walk must start at the first component even though just one is wanted, because
            // user-data slots are counted along the way: components whose type keeps none take no
            // slot.
            ComponentWalk walk(instance->m_Collection, instance);
            if (!walk.Find(component_id))
                return PROPERTY_RESULT_COMP_NOT_FOUND;
            // The member pointer selects the get or the set callback, which lets both directions
            // share this lookup. Params and Function differ between them, but the fields filled
            // below exist in both parameter structs.
            ComponentType* type = walk.m_Type;
            *function = type->*member;
            // Tested before params is filled, so a caller that gets NOT_FOUND here must not use
            // params.
            if (!*function)
                return PROPERTY_RESULT_NOT_FOUND;
            params->m_Context = type->m_Context;
            // World() reads the component the walk currently stands on, so it has to be called
            // while the walk is still at the one Find stopped on.
            params->m_World = walk.World();
            params->m_Instance = instance;
            params->m_PropertyId = property_id;
            // Null when the component's type keeps no user data.
            params->m_UserData = walk.m_UserData;
            return PROPERTY_RESULT_OK;
        }

        // Converts all three stored angles into the transform's rotation, whether or not they
        // changed; callers store the new angles first.
        void ApplyEuler(Instance* instance)
        {
            // Recording the angles as already applied keeps ApplyPendingEuler from finding a
            // difference and converting them a second time.
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
            instance->m_Transform.SetRotation(tnVMath::EulerToQuat(instance->m_EulerRotation));
        }

        // The four floats travel as a Vector4, so the type is set to QUAT afterwards. SetProperty
        // accepts nothing but QUAT for "rotation", so without this a value read here could not be
        // written back.
        PropertyValue QuatValue(const tnVMath::Quat& q)
        {
            PropertyValue value(tnVMath::Vector4(q.getX(), q.getY(), q.getZ(), q.getW()));
            value.m_Type = PROPERTY_TYPE_QUAT;
            return value;
        }
    }

    // With a component id of 0 the transform is read, and out_value then holds a copy in m_Value
    // plus a pointer into the instance record, which is usable only while that record lives.
    // Asking for an Euler property also rewrites the instance's stored angles.
    PropertyResult GetProperty(HInstance instance, tnHash64 component_id, tnHash64 property_id, PropertyInfo* out_value)
    {
        TN_ASSERT(out_value != 0);
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        if (component_id != 0)
        {
            ComponentGetPropertyParams params;
            FComponentGetProperty get_property = 0;
            PropertyResult result = PrepareComponentCall(instance, component_id, property_id, &ComponentType::m_GetPropertyFunction,
                                                         &params, &get_property);
            if (result != PROPERTY_RESULT_OK)
                return result;
            // The callback fills a local, so a failing component leaves the caller's out_value
            // untouched.
            PropertyInfo info;
            result = get_property(&params, &info);
            if (result != PROPERTY_RESULT_OK)
                return result;
            *out_value = info;
            return PROPERTY_RESULT_OK;
        }

        const InstancePropertyIds& ids = Ids();
        tnTransform::Transform& transform = instance->m_Transform;
        // Cleared first because a null pointer is how the end of the function recognises that no
        // branch matched.
        out_value->m_ValuePtr = 0;

        // Worked out ahead of the chain because the whole vector and each single angle need the
        // same refresh below.
        const int euler_element = ElementIndex(ids.m_EulerElements, 3, property_id);
        if (property_id == ids.m_Euler || euler_element >= 0)
        {
            // Setting "rotation" changes the quaternion alone, so the angles are derived from it
            // again before they are handed out.
            instance->m_EulerRotation = tnVMath::QuatToEuler(transform.GetRotation());
            // Both copies are made equal so that the refresh does not count as a pending change. A
            // later write through m_ValuePtr makes them differ, and ApplyPendingEuler then turns
            // the new angles into a rotation.
            instance->m_PrevEulerRotation = instance->m_EulerRotation;
        }

        // Assigned inside the conditions of the chain, so it is meaningful just in the branch
        // whose own test set it.
        int element;
        if (property_id == ids.m_Position)
        {
            out_value->m_Value = PropertyValue(transform.GetTranslation());
            out_value->m_ValuePtr = Floats(transform.GetTranslation());
            memcpy(out_value->m_ElementIds, ids.m_PositionElements, sizeof(ids.m_PositionElements));
            // A three-part property fills ids 0 to 2, so the fourth is zeroed to keep an earlier
            // value from remaining there.
            out_value->m_ElementIds[3] = 0;
        }
        else if ((element = ElementIndex(ids.m_PositionElements, 3, property_id)) >= 0)
        {
            out_value->m_Value = PropertyValue(transform.GetTranslation()[element]);
            out_value->m_ValuePtr = Floats(transform.GetTranslation()) + element;
        }
        else if (property_id == ids.m_Rotation)
        {
            out_value->m_Value = QuatValue(transform.GetRotation());
            out_value->m_ValuePtr = Floats(transform.GetRotation());
            // Four hashes fill indices 0 to 3, so no trailing id needs clearing here.
            memcpy(out_value->m_ElementIds, ids.m_RotationElements, sizeof(ids.m_RotationElements));
        }
        else if ((element = ElementIndex(ids.m_RotationElements, 4, property_id)) >= 0)
        {
            out_value->m_Value = PropertyValue(transform.GetRotation()[element]);
            out_value->m_ValuePtr = Floats(transform.GetRotation()) + element;
        }
        else if (property_id == ids.m_Euler)
        {
            out_value->m_Value = PropertyValue(instance->m_EulerRotation);
            out_value->m_ValuePtr = &instance->m_EulerRotation[0];
            memcpy(out_value->m_ElementIds, ids.m_EulerElements, sizeof(ids.m_EulerElements));
            out_value->m_ElementIds[3] = 0;
        }
        else if (euler_element >= 0)
        {
            out_value->m_Value = PropertyValue(instance->m_EulerRotation[euler_element]);
            out_value->m_ValuePtr = &instance->m_EulerRotation[euler_element];
        }
        else if (property_id == ids.m_Scale)
        {
            out_value->m_Value = PropertyValue(transform.GetScale());
            out_value->m_ValuePtr = Floats(transform.GetScale());
            memcpy(out_value->m_ElementIds, ids.m_ScaleElements, sizeof(ids.m_ScaleElements));
            out_value->m_ElementIds[3] = 0;
        }
        else if ((element = ElementIndex(ids.m_ScaleElements, 3, property_id)) >= 0)
        {
            out_value->m_Value = PropertyValue(transform.GetScale()[element]);
            out_value->m_ValuePtr = Floats(transform.GetScale()) + element;
        }

        // Each matching branch sets m_ValuePtr, so null means an unknown id. In that case m_Value
        // and m_ElementIds were not written.
        return out_value->m_ValuePtr != 0 ? PROPERTY_RESULT_OK : PROPERTY_RESULT_NOT_FOUND;
    }

    // Each transform branch checks the type before its first write, so TYPE_MISMATCH and NOT_FOUND
    // leave the instance's own transform as it was.
    PropertyResult SetProperty(HInstance instance, tnHash64 component_id, tnHash64 property_id, const PropertyValue& value)
    {
        if (!instance)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        if (component_id != 0)
        {
            ComponentSetPropertyParams params;
            FComponentSetProperty set_property = 0;
            PropertyResult result = PrepareComponentCall(instance, component_id, property_id, &ComponentType::m_SetPropertyFunction,
                                                         &params, &set_property);
            if (result != PROPERTY_RESULT_OK)
                return result;
            // The one field PrepareComponentCall does not fill, since the get parameters have no
            // use for it.
            params.m_Value = value;
            return set_property(&params);
        }

        const InstancePropertyIds& ids = Ids();
        tnTransform::Transform& transform = instance->m_Transform;
        // Merely a shortcut to the vector floats; it is read after a branch has confirmed a
        // VECTOR3 or QUAT value.
        const float* v = value.m_V4;
        int element;

        if (property_id == ids.m_Position)
        {
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            transform.SetTranslation(tnVMath::Vector3(v[0], v[1], v[2]));
        }
        else if (property_id == ids.m_Rotation)
        {
            if (value.m_Type != PROPERTY_TYPE_QUAT)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            transform.SetRotation(tnVMath::Quat(v[0], v[1], v[2], v[3]));
        }
        else if (property_id == ids.m_Scale)
        {
            // A single number scales uniformly: 2 becomes (2, 2, 2). The other vector properties
            // accept no such shorthand.
            if (value.m_Type == PROPERTY_TYPE_NUMBER)
                transform.SetScale(tnVMath::Vector3((float)value.m_Number));
            else if (value.m_Type == PROPERTY_TYPE_VECTOR3)
                transform.SetScale(tnVMath::Vector3(v[0], v[1], v[2]));
            else
                return PROPERTY_RESULT_TYPE_MISMATCH;
        }
        else if (property_id == ids.m_Euler)
        {
            if (value.m_Type != PROPERTY_TYPE_VECTOR3)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            instance->m_EulerRotation = tnVMath::Vector3(v[0], v[1], v[2]);
            ApplyEuler(instance);
        }
        else if ((element = ElementIndex(ids.m_EulerElements, 3, property_id)) >= 0)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // The rotation is rebuilt from all three angles, so the other two are used as
            // m_EulerRotation holds them. Setting "euler.y" to 90 on stored (10, 20, 30) converts
            // (10, 90, 30).
            instance->m_EulerRotation[element] = (float)value.m_Number;
            ApplyEuler(instance);
        }
        else if ((element = ElementIndex(ids.m_PositionElements, 3, property_id)) >= 0)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            // Writes one float straight into the transform and leaves its neighbours alone:
            // "position.z" set to 5 on (1, 2, 3) gives (1, 2, 5).
            Floats(transform.GetTranslation())[element] = (float)value.m_Number;
        }
        else if ((element = ElementIndex(ids.m_RotationElements, 4, property_id)) >= 0)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(transform.GetRotation())[element] = (float)value.m_Number;
        }
        else if ((element = ElementIndex(ids.m_ScaleElements, 3, property_id)) >= 0)
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            Floats(transform.GetScale())[element] = (float)value.m_Number;
        }
        else
        {
            // Reached when the id matches none of the four properties or their elements.
            return PROPERTY_RESULT_NOT_FOUND;
        }
        return PROPERTY_RESULT_OK;
    }
}
