// Instance properties by id: the transform properties with their element ids
// and value pointers, type checks, Euler angles, and the hand-over of
// component properties to their types' callbacks.
#include "gameobject/gameobject_test_util.h"

#include <math.h>
#include <tnsdk/tlib/transform.h>
#include "gameobject/gameobject_props.h"

using namespace tnGameObjectTest;

namespace
{
    // Properties, components and element ids are all looked up by hash.
    tnHash64 H(const char* text) { return tnHashString64(text); }

    // The Vector4 constructor fills the four floats but tags the value as a vector, so the type is
    // overwritten. Without that, writes to "rotation" would be refused as a type mismatch.
    PropertyValue Quat(float x, float y, float z, float w)
    {
        PropertyValue value(tnVMath::Vector4(x, y, z, w));
        value.m_Type = PROPERTY_TYPE_QUAT;
        return value;
    }

    // Sets the number alone and relies on the default constructor for the type, which must be the
    // number type for the writes below to be accepted.
    PropertyValue Number(double number)
    {
        PropertyValue value;
        value.m_Number = number;
        return value;
    }

    // What the component property callbacks of a mock type saw and answer.
    struct PropertyProbe
    {
        // The counters show whether a callback ran at all, which the other members cannot tell
        // when they still hold their initial values.
        int                m_GetCalls = 0;
        int                m_SetCalls = 0;
        void*              m_Context = 0;
        void*              m_World = 0;
        HInstance          m_Instance = 0;
        tnHash64           m_PropertyId = 0;
        ComponentUserData* m_UserData = 0;
        // A copy, so that the value can be examined after SetProperty has returned.
        PropertyValue      m_SetValue;
        // Returned by both callbacks. A test sets it to a failure to see that the code reaches the
        // caller unchanged.
        PropertyResult     m_Answer = PROPERTY_RESULT_OK;
    };

    // The callbacks are plain functions with no access to the fixture, so they find the current
    // probe here. It must be set before a property of a component with these callbacks is read or
    // written.
    PropertyProbe* g_Probe = 0;

    // Records the parameters, then fills every part of the result with known values, even when the
    // answer is a failure. That lets a test check that a failed read passes none of them on.
    PropertyResult ProbeGet(const ComponentGetPropertyParams* params, PropertyInfo* out)
    {
        ++g_Probe->m_GetCalls;
        g_Probe->m_Context = params->m_Context;
        g_Probe->m_World = params->m_World;
        g_Probe->m_Instance = params->m_Instance;
        g_Probe->m_PropertyId = params->m_PropertyId;
        g_Probe->m_UserData = params->m_UserData;
        // The record arrives zero-filled.
        EXPECT_EQ(nullptr, out->m_ValuePtr);
        EXPECT_EQ(0u, out->m_ElementIds[0]);
        // Static, so that the pointer handed out stays valid after the callback returns.
        static float storage[3] = { 4.0f, 5.0f, 6.0f };
        out->m_Value = PropertyValue(tnVMath::Vector3(4.0f, 5.0f, 6.0f));
        out->m_ValuePtr = storage;
        out->m_ElementIds[0] = H("tint.x");
        out->m_ReadOnly = true;
        return g_Probe->m_Answer;
    }

    // Records the call and the value without checking the value's type, so what arrives here is
    // what SetProperty passed on.
    PropertyResult ProbeSet(const ComponentSetPropertyParams* params)
    {
        ++g_Probe->m_SetCalls;
        g_Probe->m_Context = params->m_Context;
        g_Probe->m_World = params->m_World;
        g_Probe->m_Instance = params->m_Instance;
        g_Probe->m_PropertyId = params->m_PropertyId;
        g_Probe->m_UserData = params->m_UserData;
        g_Probe->m_SetValue = params->m_Value;
        return g_Probe->m_Answer;
    }

    // Gives each test a fresh instance and probe. ComponentPropertiesTest builds on it but
    // replaces the setup.
    class InstancePropertiesTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            g_Probe = &m_Probe;
            MakeCollection();
            m_Instance = Make("i");
        }

        void TearDown() override
        {
            // The probe is a member of the fixture and dies with it, so the global pointer must
            // not outlive the test.
            g_Probe = 0;
            GameObjectTest::TearDown();
        }

        // Reads one of the instance's own properties, which is what component id 0 selects. The
        // record is returned even when a failure is expected.
        PropertyInfo Get(const char* id, PropertyResult expected = PROPERTY_RESULT_OK)
        {
            PropertyInfo info;
            EXPECT_EQ(expected, GetProperty(m_Instance, 0, H(id), &info)) << id;
            return info;
        }

        PropertyProbe m_Probe;
        HInstance     m_Instance = 0;
    };

    // Compares element by element, so a quaternion and its negation count as different although
    // they describe the same rotation. A tolerance of 0 demands equal values.
    void ExpectQuatNear(const tnVMath::Quat& expected, const tnVMath::Quat& actual, float tolerance)
    {
        EXPECT_NEAR(expected.getX(), actual.getX(), tolerance);
        EXPECT_NEAR(expected.getY(), actual.getY(), tolerance);
        EXPECT_NEAR(expected.getZ(), actual.getZ(), tolerance);
        EXPECT_NEAR(expected.getW(), actual.getW(), tolerance);
    }
}

// The instance is checked first: the answer is the same for a read, a write and a read that names
// a component.
TEST_F(InstancePropertiesTest, NullInstance)
{
    PropertyInfo info;
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, GetProperty(0, 0, H("position"), &info));
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, SetProperty(0, 0, H("position"), PropertyValue(tnVMath::Vector3(1.0f))));
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, GetProperty(0, H("a"), H("x"), &info));
}

TEST_F(InstancePropertiesTest, PositionAnswersElementIdsAndPointer)
{
    SetPosition(m_Instance, tnVMath::Point3(1.0f, 2.0f, 3.0f));
    PropertyInfo info = Get("position");
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, info.m_Value.m_Type);
    EXPECT_EQ(1.0f, info.m_Value.m_V4[0]);
    EXPECT_EQ(2.0f, info.m_Value.m_V4[1]);
    EXPECT_EQ(3.0f, info.m_Value.m_V4[2]);
    EXPECT_EQ(H("position.x"), info.m_ElementIds[0]);
    EXPECT_EQ(H("position.y"), info.m_ElementIds[1]);
    EXPECT_EQ(H("position.z"), info.m_ElementIds[2]);
    // A vector has three elements, so the fourth id stays 0. The quaternion below fills it with
    // "rotation.w".
    EXPECT_EQ(0u, info.m_ElementIds[3]);
    EXPECT_FALSE(info.m_ReadOnly);
    ASSERT_NE(nullptr, info.m_ValuePtr);

    // Writing through the pointer changes the position at once, which shows that it points into
    // the instance and not at a copy.
    info.m_ValuePtr[1] = 7.0f;
    EXPECT_EQ(7.0f, GetPosition(m_Instance).getY());

    PropertyInfo rotation = Get("rotation");
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_QUAT, rotation.m_Value.m_Type);
    EXPECT_EQ(H("rotation.w"), rotation.m_ElementIds[3]);
    // The rotation has not been set, so this is the w of the identity.
    EXPECT_EQ(1.0f, rotation.m_Value.m_V4[3]);
}

// Reading a single element gives a number and a pointer to that one float.
TEST_F(InstancePropertiesTest, ElementsReadWidenedAndLeaveElementIds)
{
    SetPosition(m_Instance, tnVMath::Point3(1.0f, 0.1f, 3.0f));
    SetScale(m_Instance, tnVMath::Vector3(2.0f, 3.0f, 4.0f));
    struct Case { const char* id; double value; };
    // The floats are widened to double and compared exactly. The y position must therefore be
    // expected as (double)0.1f, about 0.1000000015, and not as 0.1.
    const Case cases[] = {
        { "position.x", 1.0 }, { "position.y", (double)0.1f }, { "position.z", 3.0 },
        { "rotation.x", 0.0 }, { "rotation.w", 1.0 },
        { "scale.x", 2.0 },    { "scale.z", 4.0 },
        { "euler.y", 0.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        PropertyInfo info;
        // A marker: reading an element must leave the ids in the caller's record alone, unlike
        // reading a whole vector.
        info.m_ElementIds[0] = 42;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Instance, 0, H(c.id), &info));
        EXPECT_EQ((uint32_t)PROPERTY_TYPE_NUMBER, info.m_Value.m_Type);
        EXPECT_EQ(c.value, info.m_Value.m_Number);
        ASSERT_NE(nullptr, info.m_ValuePtr);
        EXPECT_EQ((float)c.value, *info.m_ValuePtr);
        EXPECT_EQ(42u, info.m_ElementIds[0]);
    }
}

// Each row pairs a property with a value of the wrong type, or an unknown id with a value. Types
// must match exactly: a Vector4 is refused for "rotation" although both have four floats, and a
// bool or a hash does not pass for a number.
TEST_F(InstancePropertiesTest, SetChecksTypes)
{
    SetPosition(m_Instance, tnVMath::Point3(1.0f, 2.0f, 3.0f));
    const PropertyValue v3(tnVMath::Vector3(5.0f, 6.0f, 7.0f));
    const PropertyValue v4(tnVMath::Vector4(1.0f, 2.0f, 3.0f, 4.0f));
    const PropertyValue q = Quat(0.0f, 0.0f, 0.0f, 1.0f);
    const PropertyValue n = Number(2.0);
    const PropertyValue b(true);
    const PropertyValue h(H("x"));
    // The rows point at the values above, which live until the end of the test.
    struct Case { const char* id; const PropertyValue* value; PropertyResult expected; };
    const Case cases[] = {
        { "position", &n, PROPERTY_RESULT_TYPE_MISMATCH },
        { "position", &v4, PROPERTY_RESULT_TYPE_MISMATCH },
        { "position.x", &v3, PROPERTY_RESULT_TYPE_MISMATCH },
        { "rotation", &v4, PROPERTY_RESULT_TYPE_MISMATCH },
        { "rotation.w", &q, PROPERTY_RESULT_TYPE_MISMATCH },
        { "scale", &q, PROPERTY_RESULT_TYPE_MISMATCH },
        { "scale", &b, PROPERTY_RESULT_TYPE_MISMATCH },
        { "scale.y", &h, PROPERTY_RESULT_TYPE_MISMATCH },
        { "euler", &n, PROPERTY_RESULT_TYPE_MISMATCH },
        { "euler.z", &v3, PROPERTY_RESULT_TYPE_MISMATCH },
        { "color", &v4, PROPERTY_RESULT_NOT_FOUND },
        { "position.w", &n, PROPERTY_RESULT_NOT_FOUND },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.expected, SetProperty(m_Instance, 0, H(c.id), *c.value));
    }
    // Nothing of the refused writes landed.
    EXPECT_EQ(1.0f, GetPosition(m_Instance).getX());
    // The values tried differ from the stored ones, so a write that slipped through would show: y
    // would be 6 after a Vector3 or 2 only if it was left alone.
    EXPECT_EQ(2.0f, GetPosition(m_Instance).getY());
    EXPECT_EQ(1.0f, GetRotation(m_Instance).getW());
    EXPECT_EQ(1.0f, GetScale(m_Instance).getY());

    // Reading an unknown id gives the same answer as writing one.
    Get("color", PROPERTY_RESULT_NOT_FOUND);
    Get("scale.w", PROPERTY_RESULT_NOT_FOUND);
}

TEST_F(InstancePropertiesTest, SetWritesLocalTransform)
{
    // Computes the first world matrix.
    ASSERT_TRUE(Init(m_Collection));
    // "scale" takes a single number as well as a vector and applies it to all three axes.
    // "position" refuses a number.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("scale"), Number(2.0)));
    EXPECT_EQ(2.0f, GetScale(m_Instance).getX());
    EXPECT_EQ(2.0f, GetScale(m_Instance).getY());
    EXPECT_EQ(2.0f, GetScale(m_Instance).getZ());

    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("scale"), PropertyValue(tnVMath::Vector3(1.0f, 2.0f, 3.0f))));
    EXPECT_EQ(3.0f, GetScale(m_Instance).getZ());
    // Writes one axis; the others keep their values from the vector write before.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("scale.y"), Number(5.0)));
    EXPECT_EQ(5.0f, GetScale(m_Instance).getY());

    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("position"), PropertyValue(tnVMath::Vector3(1.0f, 2.0f, 3.0f))));
    // A write narrows the double.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("position.z"), Number(0.1)));
    // The double 0.1 is stored as 0.1f, so reading it back gives the widened float and not the
    // double that was written.
    EXPECT_EQ(tnVMath::Point3(1.0f, 2.0f, 0.1f).getZ(), GetPosition(m_Instance).getZ());
    EXPECT_EQ((double)0.1f, Get("position.z").m_Value.m_Number);

    // With s on both y and w this is a turn of 90 degrees about the y axis.
    const float s = sqrtf(0.5f);
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("rotation"), Quat(0.0f, s, 0.0f, s)));
    EXPECT_EQ(s, GetRotation(m_Instance).getY());
    // The quaternion is not normalized after an element write: x reads back as exactly 0.25,
    // although the squared length is now 0.0625 + 0.5 + 0.5 = 1.0625.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("rotation.x"), Number(0.25)));
    EXPECT_EQ(0.25f, GetRotation(m_Instance).getX());

    // World matrices follow at the next transform pass only.
    EXPECT_EQ(0.0f, GetWorldPosition(m_Instance).getX());
    // The local x has been 1 since the position write, but the world position keeps the 0 computed
    // by Init until this pass.
    UpdateTransforms(m_Collection);
    EXPECT_EQ(1.0f, GetWorldPosition(m_Instance).getX());
}

// Euler angles are in degrees, and setting them updates the rotation at once, without a transform
// pass.
TEST_F(InstancePropertiesTest, EulerGoesThroughTheTable)
{
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("euler"), PropertyValue(tnVMath::Vector3(0.0f, 30.0f, 0.0f))));
    // The cosine table's truncated index, not sin(15 deg) = 0.2588190.
    const tnVMath::Quat r = GetRotation(m_Instance);
    EXPECT_NEAR(0.0f, r.getX(), 1e-7f);
    // A turn of 30 degrees about y has a half angle of 15. The table gives 0.2587791 for its sine,
    // about 0.00004 too low, and w falls about 0.00024 short of the true cosine 0.9659258. The
    // tolerance of 1e-7 is tight enough to fail if exact functions were used instead.
    EXPECT_NEAR(0.2587791f, r.getY(), 1e-7f);
    EXPECT_NEAR(0.0f, r.getZ(), 1e-7f);
    EXPECT_NEAR(0.9656847f, r.getW(), 1e-7f);

    PropertyInfo rotation = Get("rotation");
    EXPECT_NEAR(0.2587791, rotation.m_Value.m_V4[1], 1e-7);

    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("euler"), PropertyValue(tnVMath::Vector3(0.0f, 0.0f, 90.0f))));
    // Zero tolerance: the property must go through the same conversion as EulerToQuat. The next
    // check compares with the true quaternion and needs 1e-3 to allow for the table's error.
    ExpectQuatNear(tnVMath::EulerToQuat(tnVMath::Vector3(0.0f, 0.0f, 90.0f)), GetRotation(m_Instance), 0.0f);
    ExpectQuatNear(tnVMath::Quat(0.0f, 0.0f, sqrtf(0.5f), sqrtf(0.5f)), GetRotation(m_Instance), 1e-3f);

    // Writing one angle keeps the other two, so the z of 90 from the last write is still there and
    // the expected rotation is built from (90, 0, 90).
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("euler.x"), Number(90.0)));
    ExpectQuatNear(tnVMath::EulerToQuat(tnVMath::Vector3(90.0f, 0.0f, 90.0f)), GetRotation(m_Instance), 0.0f);
}

TEST_F(InstancePropertiesTest, EulerReadFollowsRotation)
{
    // 0.5 is in radians, while the property answers in degrees: 0.5 * 180 / pi is about 28.648.
    const tnVMath::Quat q = tnVMath::Quat::rotation(0.5f, tnVMath::Vector3(0.0f, 1.0f, 0.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(m_Instance, 0, H("rotation"), Quat(q.getX(), q.getY(), q.getZ(), q.getW())));

    // Nothing has written the Euler angles, so the values read must have been derived from the new
    // rotation.
    const tnVMath::Vector3 expected = tnVMath::QuatToEuler(q);
    PropertyInfo info = Get("euler");
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, info.m_Value.m_Type);
    EXPECT_EQ(expected.getX(), info.m_Value.m_V4[0]);
    EXPECT_EQ(expected.getY(), info.m_Value.m_V4[1]);
    EXPECT_EQ(expected.getZ(), info.m_Value.m_V4[2]);
    // Checks the angle against plain arithmetic, so that an error in QuatToEuler itself would not
    // go unnoticed.
    EXPECT_NEAR(0.5 * 180.0 / 3.14159265358979, info.m_Value.m_V4[1], 1e-3);
    EXPECT_EQ(H("euler.z"), info.m_ElementIds[2]);
    EXPECT_EQ((double)expected.getY(), Get("euler.y").m_Value.m_Number);

    // A write through the pointer is applied by the next transform pass.
    ASSERT_NE(nullptr, info.m_ValuePtr);
    // Unlike the position pointer, this one reaches the Euler angles and not the rotation that is
    // derived from them. After the pass, y = 30 gives the same table value as in the test above.
    info.m_ValuePtr[1] = 30.0f;
    UpdateTransforms(m_Collection);
    EXPECT_NEAR(0.2587791f, GetRotation(m_Instance).getY(), 1e-7f);
}

// Reuses the probe, the helpers and the TearDown of the parent, with an instance that has three
// components.
class ComponentPropertiesTest : public InstancePropertiesTest
{
protected:
    // Calls the base setup directly and skips the parent's, which would create a collection before
    // the component types are configured.
    void SetUp() override
    {
        GameObjectTest::SetUp();
        g_Probe = &m_Probe;
        // b keeps no user data, so c takes the second slot.
        ComponentTypeSetHasUserData(&B().m_Type, false);
        // b is left without property callbacks on purpose; MissingComponentOrCallbacks depends on
        // it.
        for (MockType* mock : { &A(), &C() })
        {
            ComponentTypeSetGetPropertyFunction(&mock->m_Type, ProbeGet);
            ComponentTypeSetSetPropertyFunction(&mock->m_Type, ProbeSet);
        }
        MakeCollection();
        WritePrototype("p", { "a /r.mocka", "b /r.mockb", "c /r.mockc" });
        m_Instance = Make("i", "/p.goc");
        // A fatal failure here keeps the test body from running, so the tests can use the instance
        // without checking it again.
        ASSERT_NE(nullptr, m_Instance);
    }
};

TEST_F(ComponentPropertiesTest, GetHandsOverToTheType)
{
    struct Case { const char* component; uint32_t type_index; uint32_t slot; };
    // For c the type index and the user data slot differ: it is the third type but has the second
    // slot, since b takes none. Using one index for both would pass for a and fail for c.
    const Case cases[] = { { "a", 0, 0 }, { "c", 2, 1 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.component);
        PropertyInfo info;
        ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Instance, H(c.component), H("tint"), &info));
        // The context is the mock of the component's own type, so this fails if the call went to
        // another type.
        EXPECT_EQ((void*)m_Mocks[c.type_index].get(), m_Probe.m_Context);
        EXPECT_EQ(GetComponentWorld(m_Collection, c.type_index), m_Probe.m_World);
        EXPECT_EQ(m_Instance, m_Probe.m_Instance);
        EXPECT_EQ(H("tint"), m_Probe.m_PropertyId);
        EXPECT_EQ(&m_Instance->m_ComponentInstanceUserData[c.slot], m_Probe.m_UserData);
        EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, info.m_Value.m_Type);
        EXPECT_EQ(5.0f, info.m_Value.m_V4[1]);
        EXPECT_EQ(H("tint.x"), info.m_ElementIds[0]);
        EXPECT_NE(nullptr, info.m_ValuePtr);
        EXPECT_TRUE(info.m_ReadOnly);
    }

    // A failing answer leaves the caller's record untouched.
    m_Probe.m_Answer = PROPERTY_RESULT_UNSUPPORTED_VALUE;
    PropertyInfo info;
    info.m_ElementIds[0] = 42;
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_VALUE, GetProperty(m_Instance, H("a"), H("tint"), &info));
    // ProbeGet did write an id and a pointer before it failed. The caller still sees 42 and null,
    // so the callback's record must be separate and copied on success alone.
    EXPECT_EQ(42u, info.m_ElementIds[0]);
    EXPECT_EQ(nullptr, info.m_ValuePtr);
}

TEST_F(ComponentPropertiesTest, SetHandsOverToTheType)
{
    const PropertyValue value(tnVMath::Vector4(1.0f, 2.0f, 3.0f, 4.0f));
    // A failing answer still lets the probe record the call, so one write checks both the returned
    // code and the parameters.
    m_Probe.m_Answer = PROPERTY_RESULT_UNSUPPORTED_OPERATION;
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_OPERATION, SetProperty(m_Instance, H("c"), H("tint"), value));
    EXPECT_EQ(1, m_Probe.m_SetCalls);
    EXPECT_EQ(GetComponentWorld(m_Collection, 2), m_Probe.m_World);
    EXPECT_EQ(&m_Instance->m_ComponentInstanceUserData[1], m_Probe.m_UserData);
    // The value arrives with its type and all four floats intact; judging whether it suits the
    // property is left to the component type.
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR4, m_Probe.m_SetValue.m_Type);
    EXPECT_EQ(4.0f, m_Probe.m_SetValue.m_V4[3]);
}

// Two failures are kept apart: an id that names no component of the instance, and a component
// whose type has no property callbacks.
TEST_F(ComponentPropertiesTest, MissingComponentOrCallbacks)
{
    PropertyInfo info;
    EXPECT_EQ(PROPERTY_RESULT_COMP_NOT_FOUND, GetProperty(m_Instance, H("nothing"), H("tint"), &info));
    EXPECT_EQ(PROPERTY_RESULT_COMP_NOT_FOUND, SetProperty(m_Instance, H("nothing"), H("tint"), Number(1.0)));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(m_Instance, H("b"), H("tint"), &info));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, SetProperty(m_Instance, H("b"), H("tint"), Number(1.0)));
    // Neither kind of failure may end up in the callbacks of a or c.
    EXPECT_EQ(0, m_Probe.m_GetCalls + m_Probe.m_SetCalls);
    // A component id never reaches the instance's own properties.
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(m_Instance, H("b"), H("position"), &info));
}
