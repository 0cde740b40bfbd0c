// The 2D back end's joints: each joint type over one joint of the 2D
// library, with the record the library can not keep for it.
#include "physics/physics_2d_private.h"

#include <float.h>
#include <stdlib.h>

namespace tnPhysics
{
    // The defaults make a record that can be used as it stands: both limit pairs are 0 and 0,
    // which CheckJointLimits accepts, limits and motors are off, a frequency of 0 means a rigid
    // joint, and a slider runs along x. The last three fields are results: GetJointParams2D fills
    // them in, and neither CreateJoint2D nor SetJointParams2D reads them.
    ConnectJointParams::ConnectJointParams()
    : collide_connected(false)
    , length(1.0f)
    , frequency(0.0f)
    , damping(0.0f)
    , max_length(0.0f)
    , reference_angle(0.0f)
    , lower_angle(0.0f)
    , upper_angle(0.0f)
    , max_motor_torque(0.0f)
    , motor_speed(0.0f)
    , enable_limit(false)
    , enable_motor(false)
    , local_axis_a(1.0f, 0.0f, 0.0f)
    , lower_translation(0.0f)
    , upper_translation(0.0f)
    , max_motor_force(0.0f)
    , joint_angle(0.0f)
    , joint_speed(0.0f)
    , joint_translation(0.0f)
    {
    }

    // Runs while the library destroys a body that still has joints. The joint is gone once that
    // call ends, so a Joint2D pointer kept by the owner must not be used or passed to
    // DeleteJoint2D afterwards.
    void DestructionListener2D::SayGoodbye(b2Joint* joint)
    {
        free((JointData2D*)joint->GetUserData().pointer);
        // The library still holds the joint when this returns, so the pointer is cleared rather
        // than left at freed memory.
        joint->GetUserData().pointer = 0;
    }

    void DestructionListener2D::SayGoodbye(b2Fixture*)
    {
        // Fixture records belong to their object and die with it.
    }

    // A Joint2D is the library's joint under another type, not a wrapper, so the cast simply
    // undoes the one at the end of CreateJoint2D.
    static inline b2Joint* GetLibraryJoint(Joint2D* joint)
    {
        return (b2Joint*)joint;
    }

    // The record is attached by NewLibraryJoint and stays valid until DeleteJoint2D or the
    // destruction listener frees it.
    static inline JointData2D* GetJointData(b2Joint* joint)
    {
        return (JointData2D*)joint->GetUserData().pointer;
    }

    // Has to run before a type from outside reaches a switch here: their default case means weld,
    // so an unknown number would otherwise be handled as a weld joint.
    static bool IsJointType(int32_t type)
    {
        if (type < 0 || type >= JOINT_TYPE_COUNT)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown joint type %d.", (int)type);
            return false;
        }
        return true;
    }

    // The library aborts on limits in the wrong order; NaN is refused too.
    static bool CheckJointLimits(JointType type, const ConnectJointParams& params)
    {
        float lower, upper;
        if (type == JOINT_TYPE_HINGE)
        {
            lower = params.lower_angle;
            upper = params.upper_angle;
        }
        else if (type == JOINT_TYPE_SLIDER)
        {
            lower = params.lower_translation;
            upper = params.upper_translation;
        }
        else
        {
            // The other types have no pair of limits that could be out of order.
            return true;
        }
        // Written as a negation because a comparison with NaN is false, so NaN ends up here too.
        // Equal limits pass: 0 and 0 is fine, 0.5 and -0.5 is refused. It applies even with
        // enable_limit off, as the limits are handed to the library either way.
        if (!(lower <= upper))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The lower limit %f of a joint is above its upper limit %f.",
                         lower, upper);
            return false;
        }
        return true;
    }

    // Indexed by JointType, so the entries must stand in the order of that enum. Spring and fixed
    // share e_distanceJoint, which is why GetTypedJoint needs the record to tell those two apart.
    static const b2JointType LIBRARY_JOINT_TYPES[JOINT_TYPE_COUNT] = {e_distanceJoint, e_distanceJoint, e_revoluteJoint,
                                                                       e_prismaticJoint, e_weldJoint};

    // Kept out of line, so that the checks around it stay small.
    __attribute__((noinline, cold)) static void LogTypeMismatch(b2Joint* joint, JointType type)
    {
        // IsJointType logs an unknown type itself, so one message is written whichever way this
        // goes.
        if (IsJointType(type))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Joint type %d given for a joint of type %d.", (int)type,
                         (int)GetJointData(joint)->m_Type);
    }

    // The joint when the type is its own, else null (logged). The library's
    // joint type tells all but springs and fixed joints apart without the record.
    static inline b2Joint* GetTypedJoint(Joint2D* joint, JointType type)
    {
        // A null joint is refused without a log entry, unlike a wrong type.
        if (!joint)
            return 0;
        b2Joint* library = GetLibraryJoint(joint);
        // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295 and fails.
        // It also keeps the table index below in range.
        if ((uint32_t)type < (uint32_t)JOINT_TYPE_COUNT)
        {
            const b2JointType library_type = library->GetType();
            // The record is read for distance joints alone. Asking for a spring on a fixed joint
            // passes the table test, since both entries are e_distanceJoint, and then fails on
            // m_Type.
            if (library_type == LIBRARY_JOINT_TYPES[type] &&
                (library_type != e_distanceJoint || GetJointData(library)->m_Type == (uint32_t)type))
                return library;
        }
        LogTypeMismatch(library, type);
        return 0;
    }

    // Rigid at frequency 0, else a spring between no limits.
    static void SetSpring(b2DistanceJoint* joint, const ConnectJointParams& params, float s)
    {
        // The library raises a length that is too small to its own minimum, so the returned value,
        // not the requested one, is used for the limits below.
        const float length = joint->SetLength(params.length * s);
        // The library clamps the minimum to the maximum: lower it first.
        joint->SetMinLength(0.0f);
        if (params.frequency == 0.0f)
        {
            // The maximum can not go below the current minimum. Going from a rigid length of 5 to
            // 2 without the reset above, the maximum would stay 5 and the minimum become 2,
            // leaving the joint loose between them. With equal limits the library holds the length
            // rigidly.
            joint->SetMaxLength(length);
            joint->SetMinLength(length);
            joint->SetStiffness(0.0f);
            joint->SetDamping(0.0f);
        }
        else
        {
            // With no upper limit in reach, the spring alone decides the length.
            joint->SetMaxLength(FLT_MAX);
            float stiffness, damping;
            // The result depends on the masses of both bodies at this moment: two bodies of mass 2
            // act as a mass of 1, and 1 Hz then gives a stiffness of about 39.5. If a mass changes
            // later, the stiffness stays as it is until the parameters are set again.
            b2LinearStiffness(stiffness, damping, params.frequency, params.damping, joint->GetBodyA(), joint->GetBodyB());
            joint->SetStiffness(stiffness);
            joint->SetDamping(damping);
        }
    }

    // Works like a rope: with no stiffness and the minimum as low as the library allows, the ends
    // move freely until they are max_length apart.
    static void SetFixed(b2DistanceJoint* joint, const ConnectJointParams& params, float s)
    {
        // Lowered first for the same reason as in SetSpring: an old minimum would hold up a
        // shorter maximum.
        joint->SetMinLength(0.0f);
        const float length = joint->SetMaxLength(params.max_length * s);
        joint->SetLength(length);
        joint->SetStiffness(0.0f);
        joint->SetDamping(0.0f);
    }

    // A frequency of 0 gives a stiffness of 0, which the library takes as a rigid weld, not a limp
    // one. The spring acts on the angle alone, so no length scale is needed.
    static void SetWeld(b2WeldJoint* joint, const ConnectJointParams& params)
    {
        float stiffness, damping;
        b2AngularStiffness(stiffness, damping, params.frequency, params.damping, joint->GetBodyA(), joint->GetBodyB());
        joint->SetStiffness(stiffness);
        joint->SetDamping(damping);
    }

    // Every field that can change after creation.
    static void SetParams(b2Joint* joint, JointType type, const ConnectJointParams& params, float s)
    {
        // The casts below rely on type matching the joint: SetJointParams2D makes sure of it
        // through GetTypedJoint, and CreateJoint2D has just built that kind. The reference angle,
        // the slider's axis and collide_connected are not written here, so they stay as given at
        // creation.
        switch (type)
        {
        case JOINT_TYPE_SPRING:
            SetSpring((b2DistanceJoint*)joint, params, s);
            break;
        case JOINT_TYPE_FIXED:
            SetFixed((b2DistanceJoint*)joint, params, s);
            break;
        case JOINT_TYPE_HINGE:
        {
            b2RevoluteJoint* hinge = (b2RevoluteJoint*)joint;
            hinge->SetLimits(params.lower_angle, params.upper_angle);
            hinge->SetMaxMotorTorque(params.max_motor_torque * s);
            // An angular speed for a hinge, so it is passed unscaled; a slider uses the same field
            // as a linear speed and scales it.
            hinge->SetMotorSpeed(params.motor_speed);
            hinge->EnableLimit(params.enable_limit);
            hinge->EnableMotor(params.enable_motor);
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            b2PrismaticJoint* slider = (b2PrismaticJoint*)joint;
            slider->EnableLimit(params.enable_limit);
            slider->SetLimits(params.lower_translation * s, params.upper_translation * s);
            slider->EnableMotor(params.enable_motor);
            slider->SetMaxMotorForce(params.max_motor_force * s);
            slider->SetMotorSpeed(params.motor_speed * s);
            break;
        }
        default:
            SetWeld((b2WeldJoint*)joint, params);
            break;
        }
        // The library keeps only the stiffness and damping derived from the masses, so the values
        // as given are stored here for GetJointParams2D to return.
        if (type == JOINT_TYPE_SPRING || type == JOINT_TYPE_WELD)
        {
            JointData2D* data = GetJointData(joint);
            data->m_Frequency = params.frequency;
            data->m_Damping = params.damping;
        }
    }

    // What every joint definition shares, in physics units.
    struct JointEnds2D
    {
        b2Body*      m_BodyA;
        b2Body*      m_BodyB;
        b2Vec2       m_AnchorA;
        b2Vec2       m_AnchorB;
        // Ownership passes to the joint through its user data.
        JointData2D* m_Data;
        bool         m_CollideConnected;
    };

    // Fills in the part common to the definition types, which share these field names but not one
    // type that holds the anchors. Fields particular to a joint type must be set in def before the
    // call, as the joint is created from it here.
    template <typename DEF>
    static b2Joint* NewLibraryJoint(b2World& world, DEF& def, const JointEnds2D& ends)
    {
        def.bodyA = ends.m_BodyA;
        def.bodyB = ends.m_BodyB;
        def.localAnchorA = ends.m_AnchorA;
        def.localAnchorB = ends.m_AnchorB;
        def.collideConnected = ends.m_CollideConnected;
        def.userData.pointer = (uintptr_t)ends.m_Data;
        return world.CreateJoint(&def);
    }

    // The anchors are two floats each, local to their own object and in the owner's units. The
    // refusals all come before the record is allocated, so a refused call returns null with
    // nothing to free.
    Joint2D* CreateJoint2D(World2D* world, CollisionObject2D* object_a, const float* anchor_a, CollisionObject2D* object_b,
                           const float* anchor_b, JointType type, const ConnectJointParams& params)
    {
        if (!IsJointType(type) || !CheckJointLimits(type, params))
            return 0;
        if (!object_a || !object_b || object_a->m_World != world || object_b->m_World != world)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "A joint needs two collision objects of its world.");
            return 0;
        }
        // The library aborts on a joint from a body to itself.
        if (object_a == object_b)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "A joint can not connect a collision object to itself.");
            return 0;
        }

        // Owner lengths are multiplied by this to get physics units: at a scale of 0.02 an anchor
        // at 50 lands at 1. GetJointParams2D goes back with m_InvScale.
        const float s = world->m_Context->m_Scale;
        JointEnds2D ends;
        ends.m_BodyA = object_a->m_Body;
        ends.m_BodyB = object_b->m_Body;
        ends.m_AnchorA.Set(anchor_a[0] * s, anchor_a[1] * s);
        ends.m_AnchorB.Set(anchor_b[0] * s, anchor_b[1] * s);
        ends.m_CollideConnected = params.collide_connected;
        // Zeroed, so frequency and damping read 0 for the types that never set them.
        ends.m_Data = (JointData2D*)calloc(1, sizeof(JointData2D));
        ends.m_Data->m_Type = type;

        b2Joint* joint;
        switch (type)
        {
        case JOINT_TYPE_SPRING:
        case JOINT_TYPE_FIXED:
        {
            // Lengths, limits and stiffness are set as SetJointParams2D sets them.
            b2DistanceJointDef def;
            joint = NewLibraryJoint(world->m_World, def, ends);
            SetParams(joint, type, params, s);
            break;
        }
        case JOINT_TYPE_HINGE:
        {
            b2RevoluteJointDef def;
            // Hinges and sliders take all their settings from the definition, so they need no
            // SetParams call. A new changeable field therefore has to be added both here and
            // there.
            def.referenceAngle = params.reference_angle;
            def.enableLimit = params.enable_limit;
            def.lowerAngle = params.lower_angle;
            def.upperAngle = params.upper_angle;
            def.enableMotor = params.enable_motor;
            def.motorSpeed = params.motor_speed;
            def.maxMotorTorque = params.max_motor_torque * s;
            joint = NewLibraryJoint(world->m_World, def, ends);
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            b2PrismaticJointDef def;
            // The library normalises the axis, so (3, 4) is read back as (0.6, 0.8). The z part is
            // dropped.
            def.localAxisA.Set(params.local_axis_a.getX(), params.local_axis_a.getY());
            def.referenceAngle = params.reference_angle;
            def.enableLimit = params.enable_limit;
            def.lowerTranslation = params.lower_translation * s;
            def.upperTranslation = params.upper_translation * s;
            def.enableMotor = params.enable_motor;
            def.maxMotorForce = params.max_motor_force * s;
            def.motorSpeed = params.motor_speed * s;
            joint = NewLibraryJoint(world->m_World, def, ends);
            break;
        }
        default:
        {
            b2WeldJointDef def;
            def.referenceAngle = params.reference_angle;
            joint = NewLibraryJoint(world->m_World, def, ends);
            // Comes after creation because the stiffness is worked out from the joint's two
            // bodies, and the record needs the values as given.
            SetParams(joint, type, params, s);
            break;
        }
        }
        return (Joint2D*)joint;
    }

    // Null is ignored. The pointer is dead afterwards.
    void DeleteJoint2D(World2D* world, Joint2D* joint)
    {
        if (!joint)
            return;
        b2Joint* library = GetLibraryJoint(joint);
        // The library tells the destruction listener only of joints it destroys with a body.
        free(GetJointData(library));
        // Must follow the free: the record's address is held in the joint, whose memory this call
        // gives back.
        world->m_World.DestroyJoint(library);
    }

    bool SetJointParams2D(World2D* world, Joint2D* joint, JointType type, const ConnectJointParams& params)
    {
        b2Joint* library = GetTypedJoint(joint, type);
        // Both checks come before the first write, so a refused call leaves the joint unchanged.
        if (!library || !CheckJointLimits(type, params))
            return false;
        // Overwrites all the changeable fields of the type, not just those that differ. To change
        // one, read the current values with GetJointParams2D, edit them and pass them back.
        SetParams(library, type, params, world->m_Context->m_Scale);
        return true;
    }

    // Writes collide_connected and the fields of the given type; the rest of params keeps what the
    // caller had there. When it returns false, params is untouched.
    bool GetJointParams2D(World2D* world, Joint2D* joint, JointType type, ConnectJointParams& params)
    {
        b2Joint* library = GetTypedJoint(joint, type);
        if (!library)
            return false;
        const float inv = world->m_Context->m_InvScale;
        const JointData2D* data = GetJointData(library);
        params.collide_connected = library->GetCollideConnected();
        switch (type)
        {
        case JOINT_TYPE_SPRING:
            // This is the length the library holds, which can be above the one asked for if that
            // was too small.
            params.length = ((b2DistanceJoint*)library)->GetLength() * inv;
            params.frequency = data->m_Frequency;
            params.damping = data->m_Damping;
            break;
        case JOINT_TYPE_FIXED:
            params.max_length = ((b2DistanceJoint*)library)->GetMaxLength() * inv;
            break;
        case JOINT_TYPE_HINGE:
        {
            const b2RevoluteJoint* hinge = (const b2RevoluteJoint*)library;
            params.reference_angle = hinge->GetReferenceAngle();
            params.lower_angle = hinge->GetLowerLimit();
            params.upper_angle = hinge->GetUpperLimit();
            params.max_motor_torque = hinge->GetMaxMotorTorque() * inv;
            params.motor_speed = hinge->GetMotorSpeed();
            params.enable_limit = hinge->IsLimitEnabled();
            params.enable_motor = hinge->IsMotorEnabled();
            // The angle and speed are measured from the bodies as they are now, not settings.
            params.joint_angle = hinge->GetJointAngle();
            params.joint_speed = hinge->GetJointSpeed();
            break;
        }
        case JOINT_TYPE_SLIDER:
        {
            const b2PrismaticJoint* slider = (const b2PrismaticJoint*)library;
            const b2Vec2& axis = slider->GetLocalAxisA();
            params.local_axis_a = tnVMath::Vector3(axis.x, axis.y, 0.0f);
            params.reference_angle = slider->GetReferenceAngle();
            params.enable_limit = slider->IsLimitEnabled();
            params.lower_translation = slider->GetLowerLimit() * inv;
            params.upper_translation = slider->GetUpperLimit() * inv;
            params.enable_motor = slider->IsMotorEnabled();
            params.max_motor_force = slider->GetMaxMotorForce() * inv;
            params.motor_speed = slider->GetMotorSpeed() * inv;
            // Current position and speed along the axis, turned back into the owner's units.
            params.joint_translation = slider->GetJointTranslation() * inv;
            params.joint_speed = slider->GetJointSpeed() * inv;
            break;
        }
        default:
            params.reference_angle = ((const b2WeldJoint*)library)->GetReferenceAngle();
            params.frequency = data->m_Frequency;
            params.damping = data->m_Damping;
            break;
        }
        return true;
    }

    bool GetJointReactionForce2D(World2D* world, Joint2D* joint, tnVMath::Vector3& force, float inv_dt)
    {
        if (!joint)
            return false;
        const float inv = world->m_Context->m_InvScale;
        // The library keeps impulses, so inv_dt, one over the step time, turns them into a force:
        // an impulse of 0.5 with steps of 1/60 s gives 0.5 * 60 = 30, before the scale is undone.
        const b2Vec2 f = GetLibraryJoint(joint)->GetReactionForce(inv_dt);
        force = tnVMath::Vector3(f.x * inv, f.y * inv, 0.0f);
        return true;
    }

    bool GetJointReactionTorque2D(World2D* world, Joint2D* joint, float& torque, float inv_dt)
    {
        // As with the force, a null joint gives false and leaves the output as it was.
        if (!joint)
            return false;
        torque = GetLibraryJoint(joint)->GetReactionTorque(inv_dt) * world->m_Context->m_InvScale;
        return true;
    }
}
