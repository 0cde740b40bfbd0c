// The `physics` Lua module over the collision world of the calling script's
// collection: ray casts queued on "@physics" or made at once, joints and
// their property tables, gravity, flipping and waking.
#include "gamesys/scripts/script_physics.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <initializer_list>

#include <tnsdk/tlib/assert.h>

#include "gameobject/gameobject_script_util.h"
#include "gamesys/components/comp_collision_object.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/physics_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnVMath;

    // Binds Lua functions to the world calls of the collision object component. Each bound
    // function goes through GetContext first, then finds its world from the calling game object or
    // from a URL argument, checks its arguments, calls into the world and pushes the result or
    // raises a Lua error. The joint functions share field tables that map Lua keys to offsets in
    // ConnectJointParams, for reading and for writing. The helpers count on RaiseError not
    // returning, as they go on to use the value just checked. Registration has to store the
    // context before a call can succeed, and ScriptPhysicsFinalize frees it.
    static const char CONTEXT_NAME[] = "__PhysicsContext";
    static const char COLLISION_OBJECT_EXT[] = "collisionobjectc";
    static const char PHYSICS_SOCKET_NAME[] = "@physics";
    static const char SAME_WORLD_ERROR[] = "joints can only be connected to collision objects within the same physics world";

    // One per Lua state.
    struct PhysicsScriptContext
    {
        // Looked up once at registration and then used as the receiver of each queued ray cast.
        tnMessage::SocketId m_Socket;
        uint32_t            m_ComponentIndex; // of collisionobjectc in the register
    };

    // Has to be the hash of CONTEXT_NAME: the context is filed by name in ScriptPhysicsRegister
    // and read back by this number in GetContext and ScriptPhysicsFinalize.
    static const uint32_t CONTEXT_HASH = tnHashString32(CONTEXT_NAME);

    // Returns the stored context or raises an error, so callers use the result without a null
    // test. Functions that need none of its fields still call it, to fail with this message when
    // registration could not complete.
    static PhysicsScriptContext* GetContext(tnScript::LuaStackCheck& check)
    {
        lua_State* L = check.m_L;
        tnScript::PushGlobalByNumber(L, CONTEXT_HASH);
        PhysicsScriptContext* context = (PhysicsScriptContext*)lua_touserdata(L, -1);
        // Popped before the check so that the stack is balanced on both paths. The pointer
        // outlives the pop because it is a light userdata, which Lua neither owns nor collects.
        lua_pop(L, 1);
        if (!context)
            check.RaiseError("the physics module is not available: no \"%s\" socket or no '%s' component type", PHYSICS_SOCKET_NAME,
                             COLLISION_OBJECT_EXT);
        return context;
    }

    // The calling game object's collision world; the game object, when asked for.
    static CollisionWorld* GetCallerWorld(tnScript::LuaStackCheck& check, PhysicsScriptContext* context, const char* function,
                                          tnGameObject::HInstance* out_instance = 0)
    {
        // The world follows the script that is running, not an argument: two scripts in different
        // collections that make the same call reach different worlds.
        tnGameObject::HInstance instance = tnGameObject::InstanceFromLua(check.m_L);
        if (!instance)
            check.RaiseError("could not find a requesting instance for %s", function);
        CollisionWorld* world = (CollisionWorld*)tnGameObject::GetComponentWorld(tnGameObject::GetCollection(instance),
                                                                                 context->m_ComponentIndex);
        // A collection without a collision world is reported here, so callers can pass the
        // returned pointer on unchecked.
        if (!world)
            check.RaiseError("%s: the collection has no collision world. Tweak \"%s\" in the config file.", function,
                             "physics.world_count");
        // Written only after both checks have passed; callers that leave the parameter out get the
        // world alone.
        if (out_instance)
            *out_instance = instance;
        return world;
    }

    // The collision object component the URL argument names in the caller's collection.
    static CollisionComponent* ResolveCollisionObject(lua_State* L, int index, CollisionWorld** out_world)
    {
        // The lookup is bound to the caller's own collection. CreateJointLua depends on this and
        // compares the socket of its second URL before it resolves the object.
        tnGameObject::HCollection collection = tnGameObject::GetCollection(CheckGoInstance(L));
        void* component = 0;
        void* world = 0;
        tnGameObject::ResolveComponentFromLua(L, index, collection, COLLISION_OBJECT_EXT, &component, 0, &world);
        *out_world = (CollisionWorld*)world;
        return (CollisionComponent*)component;
    }

    // The OR of the group bits of the hashes in the table at index.
    static uint16_t GroupMask(lua_State* L, int index, CollisionWorld* world)
    {
        // Raises a Lua error for anything but a table. An empty table is accepted and gives mask
        // 0.
        luaL_checktype(L, index, LUA_TTABLE);
        uint16_t mask = 0;
        lua_pushnil(L);
        // Each round finds the key at top - 1 and the value at the top. Only the value is
        // converted, as changing the key in place would confuse lua_next. The table index has to
        // be absolute, since the pushed key and value would shift a relative one.
        while (lua_next(L, index) != 0)
        {
            // The call returns the group's bit itself rather than its position, so it is ORed in
            // without a shift: groups with bits 1 and 4 give mask 5. Naming a group twice changes
            // nothing.
            mask |= GetGroupBitIndex(world, tnScript::ArgHash(L, lua_gettop(L)));
            // Drops the value and keeps the key, which the next lua_next call takes from the
            // stack.
            lua_pop(L, 1);
        }
        return mask;
    }

    // ---- ray casts

    static int RayCastAsync(lua_State* L)
    {
        // The second argument is the change in stack height the function has to leave behind. It
        // matches the number of results returned: 0 here, 1 for the getters.
        TN_LUA_STACK_CHECK(L, 0);
        PhysicsScriptContext* context = GetContext(lua_stack_check);
        tnGameObject::HInstance instance = 0;
        CollisionWorld* world = GetCallerWorld(lua_stack_check, context, "physics.raycast_async", &instance);
        tnMessage::URL sender;
        // The script's own URL becomes the sender of the request. The game object handle alone
        // would not tell which of its components asked.
        if (!tnScript::GetCurrentInstanceURL(L, &sender))
            return lua_stack_check.RaiseError("could not find a requesting instance for physics.raycast_async");
        const Vector3 from = *tnScript::ArgVector3(L, 1);
        const Vector3 to = *tnScript::ArgVector3(L, 2);
        const uint16_t mask = GroupMask(L, 3, world);
        uint32_t request_id = 0;
        // The id is optional. Leaving it out sends 0, the same as passing 0, so a script that has
        // to tell its requests apart should number them itself.
        if (!lua_isnoneornil(L, 4))
        {
            const lua_Integer id = luaL_checkinteger(L, 4);
            // Tested on the signed Lua integer, before the cast: -1 would otherwise become
            // 4294967295. 0 and 255 pass, 256 raises.
            if (id < 0 || id > 255)
                return lua_stack_check.RaiseError("request_id must be between 0-255");
            request_id = (uint32_t)id;
        }
        tnGameSystemTDF::RequestRayCast request;
        request.m_From = {from.getX(), from.getY(), from.getZ(), 0.0f};
        request.m_To = {to.getX(), to.getY(), to.getZ(), 0.0f};
        request.m_Mask = mask;
        request.m_RequestId = request_id;
        tnMessage::URL receiver;
        // Path and fragment stay 0, so the message is addressed to the socket as a whole and to no
        // object or component in it.
        receiver.m_Socket = context->m_Socket;
        receiver._reserved = 0;
        receiver.m_Path = 0;
        receiver.m_Fragment = 0;
        // The descriptor serves twice: its name hash is the message id, and its address travels
        // with the message so that the payload can be identified as a RequestRayCast.
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::RequestRayCast::m_TDFDescriptor;
        tnMessage::Result r = tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, (uintptr_t)desc, &request,
                                              sizeof(request), 0);
        // A failed post is raised at once; the script would otherwise wait for an answer to a
        // request that was never queued.
        if (r != tnMessage::RESULT_OK)
            return lua_stack_check.RaiseError("could not post the ray cast request: %d", (int)r);
        return 0;
    }

    // Leaves one new table on the stack, with five fields. Each value is pushed and then taken off
    // by lua_setfield, so the table is back at index -1 before the next field.
    static void PushHit(lua_State* L, const tnPhysics::RayCastResponse& hit, const CollisionWorld* world)
    {
        lua_createtable(L, 0, 5);
        lua_pushnumber(L, hit.m_Fraction);
        lua_setfield(L, -2, "fraction");
        tnScript::PushVector3Value(L, Vector3(hit.m_Position));
        lua_setfield(L, -2, "position");
        tnScript::PushVector3Value(L, hit.m_Normal);
        lua_setfield(L, -2, "normal");
        tnScript::PushHashValue(L, GetLSBGroupHash(world, hit.m_Group));
        lua_setfield(L, -2, "group");
        // The user data of a hit is taken to be the CollisionComponent that was struck. A hit
        // without one still gets an "id" field, holding hash 0, so scripts can read the key in
        // every hit.
        const CollisionComponent* component = (const CollisionComponent*)hit.m_UserData;
        tnScript::PushHashValue(L, component ? tnGameObject::GetId(component->m_Instance) : 0);
        lua_setfield(L, -2, "id");
    }

    // Returns nil on a miss, one hit table when argument 4 is not a table, and an array of hit
    // tables when it is. The form depends on the presence of the options table alone: with {} or
    // {all = false} the script still gets an array.
    static int RayCastNow(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PhysicsScriptContext* context = GetContext(lua_stack_check);
        CollisionWorld* world = GetCallerWorld(lua_stack_check, context, "physics.raycast");
        const Vector3 from = *tnScript::ArgVector3(L, 1);
        const Vector3 to = *tnScript::ArgVector3(L, 2);
        const uint16_t mask = GroupMask(L, 3, world);
        const bool list = lua_istable(L, 4);
        bool all = false;
        if (list)
        {
            lua_getfield(L, 4, "all");
            // Lua truth rules apply: a missing key is false, while any value other than nil and
            // false, even the number 0, asks for all hits.
            all = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        }
        tnPhysics::RayCastRequest request;
        request.m_From = Point3(from);
        request.m_To = Point3(to);
        request.m_Mask = mask;
        request.m_AllHits = all;
        // Main thread only: one array serves every call.
        static tnArray<tnPhysics::RayCastResponse> results;
        // Has to be emptied first, as the static array still holds the hits of the previous call.
        results.SetSize(0);
        RayCast(world, request, results);
        // A miss can show up as no entries or as a first entry with m_Hit unset; both become nil.
        // The order of the two tests matters, since entry 0 exists only when the array is not
        // empty.
        if (results.Empty() || !results[0].m_Hit)
        {
            lua_pushnil(L);
            return 1;
        }
        if (!list)
        {
            PushHit(L, results[0], world);
            return 1;
        }
        lua_createtable(L, (int)results.Size(), 0);
        for (uint32_t i = 0; i < results.Size(); ++i)
        {
            PushHit(L, results[i], world);
            // Lua arrays start at 1, so hit 0 goes to slot 1. The call pops the hit table and
            // leaves the array on top.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // ---- joint property tables

    enum FieldType
    {
        // The tag decides how the bytes at a field's offset are accessed: FIELD_NUMBER as float,
        // FIELD_BOOLEAN as bool and FIELD_VECTOR3 as Vector3. A tag that differs from the member's
        // real type would read or write the wrong bytes.
        FIELD_NUMBER,
        FIELD_BOOLEAN,
        FIELD_VECTOR3,
    };

    // One entry of a list that ends with a null m_Name. Reader and writer both walk the list to
    // that end mark, so a list without it would run past its array.
    struct JointField
    {
        const char* m_Name;
        FieldType   m_Type;
        size_t      m_Offset; // in ConnectJointParams
    };

// The member name is also the Lua key. Renaming a member of ConnectJointParams therefore changes
// what scripts have to write, and a misspelt name does not compile.
#define TN_JOINT_FIELD(name, type) {#name, type, offsetof(tnPhysics::ConnectJointParams, name)}

    static const JointField SPRING_FIELDS[] = {
        TN_JOINT_FIELD(length, FIELD_NUMBER), TN_JOINT_FIELD(frequency, FIELD_NUMBER), TN_JOINT_FIELD(damping, FIELD_NUMBER), {0, FIELD_NUMBER, 0}};
    static const JointField FIXED_FIELDS[] = {TN_JOINT_FIELD(max_length, FIELD_NUMBER), {0, FIELD_NUMBER, 0}};
    static const JointField HINGE_FIELDS[] = {
        TN_JOINT_FIELD(reference_angle, FIELD_NUMBER), TN_JOINT_FIELD(lower_angle, FIELD_NUMBER),
        TN_JOINT_FIELD(upper_angle, FIELD_NUMBER),     TN_JOINT_FIELD(max_motor_torque, FIELD_NUMBER),
        TN_JOINT_FIELD(motor_speed, FIELD_NUMBER),     TN_JOINT_FIELD(enable_limit, FIELD_BOOLEAN),
        TN_JOINT_FIELD(enable_motor, FIELD_BOOLEAN),   {0, FIELD_NUMBER, 0}};
    static const JointField SLIDER_FIELDS[] = {
        TN_JOINT_FIELD(local_axis_a, FIELD_VECTOR3),      TN_JOINT_FIELD(reference_angle, FIELD_NUMBER),
        TN_JOINT_FIELD(lower_translation, FIELD_NUMBER),  TN_JOINT_FIELD(upper_translation, FIELD_NUMBER),
        TN_JOINT_FIELD(max_motor_force, FIELD_NUMBER),    TN_JOINT_FIELD(motor_speed, FIELD_NUMBER),
        TN_JOINT_FIELD(enable_limit, FIELD_BOOLEAN),      TN_JOINT_FIELD(enable_motor, FIELD_BOOLEAN),
        {0, FIELD_NUMBER, 0}};
    static const JointField WELD_FIELDS[] = {
        TN_JOINT_FIELD(reference_angle, FIELD_NUMBER), TN_JOINT_FIELD(frequency, FIELD_NUMBER), TN_JOINT_FIELD(damping, FIELD_NUMBER),
        {0, FIELD_NUMBER, 0}};
    // Accepted for every joint type and read ahead of the type's own list. PushJointProperties
    // writes this field by hand, so another entry here needs a matching line there.
    static const JointField COMMON_FIELDS[] = {TN_JOINT_FIELD(collide_connected, FIELD_BOOLEAN), {0, FIELD_NUMBER, 0}};

#undef TN_JOINT_FIELD

    // Indexed by joint type, so the order has to follow the enum: spring, fixed, hinge, slider,
    // weld. A new enum value without a list would leave a null pointer here, which both field
    // loops would dereference.
    static const JointField* const JOINT_FIELDS[tnPhysics::JOINT_TYPE_COUNT] = {SPRING_FIELDS, FIXED_FIELDS, HINGE_FIELDS, SLIDER_FIELDS,
                                                                              WELD_FIELDS};

    // Reads one field of the table at index into params; the error text, or
    // null. The stack is as it was either way.
    static const char* ReadJointField(lua_State* L, int index, const JointField& field, tnPhysics::ConnectJointParams* params,
                                      char* error, uint32_t error_size)
    {
        // Pushes exactly one value, nil for an absent key, and the single lua_pop below takes it
        // off again whatever the checks decide.
        lua_getfield(L, index, field.m_Name);
        const int type = lua_type(L, -1);
        uint8_t* target = (uint8_t*)params + field.m_Offset;
        const char* failure = 0;
        // An absent field is no error: the member keeps the default that ReadJointProperties put
        // there.
        if (type != LUA_TNIL)
        {
            switch (field.m_Type)
            {
            case FIELD_NUMBER:
                // The type is compared strictly, so the string "5" is refused although
                // lua_tonumber would convert it. Failures take two routes: a wrong type sets
                // failure and is formatted after the switch, a non-finite number is written to
                // error right away.
                if (type != LUA_TNUMBER)
                    failure = "number";
                else if (!isfinite(lua_tonumber(L, -1)))
                    snprintf(error, error_size, "joint property table field %s must be a finite number.", field.m_Name);
                else
                    *(float*)target = (float)lua_tonumber(L, -1);
                break;
            case FIELD_BOOLEAN:
                // Strict as well: 0 or 1 in place of false or true is refused rather than
                // converted.
                if (type != LUA_TBOOLEAN)
                    failure = "boolean";
                else
                    *(bool*)target = lua_toboolean(L, -1) != 0;
                break;
            case FIELD_VECTOR3:
                // Two steps give two messages: a value that is no userdata at all is told apart
                // from a userdata of some type other than vector3.
                if (type != LUA_TUSERDATA)
                    failure = "userdata";
                else if (Vector3* v = tnScript::AsVector3(L, -1))
                {
                    // Only x and y are tested; z is copied along unchecked.
                    if (isfinite(v->getX()) && isfinite(v->getY()))
                        *(Vector3*)target = *v;
                    else
                        snprintf(error, error_size, "joint property table field %s must be a finite number.", field.m_Name);
                }
                else
                    failure = "vmath.vector3";
                break;
            }
        }
        lua_pop(L, 1);
        if (failure)
            snprintf(error, error_size, "joint property table field %s must be of %s type.", field.m_Name, failure);
        // A non-empty buffer counts as failure, so the caller has to clear error[0] before the
        // first call. The buffer can serve a whole loop because the caller stops at the first
        // error.
        return failure || error[0] ? error : 0;
    }

    // The property table at index over the type's defaults.
    static void ReadJointProperties(tnScript::LuaStackCheck& check, int index, tnPhysics::JointType type,
                                    tnPhysics::ConnectJointParams* params)
    {
        lua_State* L = check.m_L;
        *params = tnPhysics::ConnectJointParams();
        // With no table the defaults stand as they are, and neither the type check nor the limit
        // checks below are reached.
        if (lua_isnoneornil(L, index))
            return;
        if (!lua_istable(L, index))
            check.RaiseError("argument %d to physics.connect_joint must be either nil or table.", index);
        // Guards the JOINT_FIELDS lookup below. The cast to unsigned turns a negative type into a
        // large number, so one comparison covers both ends.
        if ((uint32_t)type >= tnPhysics::JOINT_TYPE_COUNT)
            check.RaiseError("property table not implemented for joint type %d", (int)type);
        char error[256];
        error[0] = 0;
        // Common fields come first, then the type's own. Keys found in neither list are not looked
        // at, so a misspelt property goes unreported.
        for (const JointField* const fields : {COMMON_FIELDS, JOINT_FIELDS[type]})
        {
            for (const JointField* field = fields; field->m_Name; ++field)
            {
                if (ReadJointField(L, index, *field, params, error, sizeof(error)))
                    check.RaiseError("%s", error);
            }
        }
        // NaN fails the comparisons too; the 2D library asserts on such limits.
        if (type == tnPhysics::JOINT_TYPE_HINGE && !(params->lower_angle <= params->upper_angle))
            check.RaiseError("property field 'lower_angle' must be lower or equal to 'upper_angle'");
        // Written as a negated <= so that a NaN ends up in the error branch; a plain > would let
        // it through. Equal limits pass, and the test runs even when enable_limit is false. A
        // table that sets only one limit is compared with the default of the other.
        if (type == tnPhysics::JOINT_TYPE_SLIDER && !(params->lower_translation <= params->upper_translation))
            check.RaiseError("property field 'lower_translation' must be lower or equal to 'upper_translation'");
    }

    // The reverse of ReadJointProperties, built from the same lists, so a table from
    // get_joint_properties can be handed back to set_joint_properties. The type indexes
    // JOINT_FIELDS unchecked and has to be a valid one.
    static void PushJointProperties(lua_State* L, tnPhysics::JointType type, const tnPhysics::ConnectJointParams& params)
    {
        lua_newtable(L);
        lua_pushboolean(L, params.collide_connected);
        lua_setfield(L, -2, "collide_connected");
        for (const JointField* field = JOINT_FIELDS[type]; field->m_Name; ++field)
        {
            const uint8_t* source = (const uint8_t*)&params + field->m_Offset;
            if (field->m_Type == FIELD_NUMBER)
                lua_pushnumber(L, *(const float*)source);
            else if (field->m_Type == FIELD_BOOLEAN)
                lua_pushboolean(L, *(const bool*)source);
            else
                tnScript::PushVector3Value(L, *(const Vector3*)source);
            lua_setfield(L, -2, field->m_Name);
        }
        // Reported, never read from a table.
        if (type == tnPhysics::JOINT_TYPE_HINGE)
        {
            lua_pushnumber(L, params.joint_angle);
            lua_setfield(L, -2, "joint_angle");
            lua_pushnumber(L, params.joint_speed);
            lua_setfield(L, -2, "joint_speed");
        }
        else if (type == tnPhysics::JOINT_TYPE_SLIDER)
        {
            lua_pushnumber(L, params.joint_translation);
            lua_setfield(L, -2, "joint_translation");
            lua_pushnumber(L, params.joint_speed);
            lua_setfield(L, -2, "joint_speed");
        }
    }

    // ---- joints

    // What every joint function but create_joint reads first: the collision
    // object (argument 1) and the joint id (argument 2).
    struct JointArguments
    {
        CollisionWorld*     m_World;
        CollisionComponent* m_Component;
        tnHash64            m_Id;
    };

    // Also checks that the module is available, which is why the context is fetched and dropped. A
    // bad argument raises from here, so callers get a filled structure or do not continue.
    static JointArguments ReadJointArguments(tnScript::LuaStackCheck& check)
    {
        GetContext(check);
        JointArguments arguments;
        arguments.m_World = 0;
        arguments.m_Component = ResolveCollisionObject(check.m_L, 1, &arguments.m_World);
        arguments.m_Id = tnScript::ArgHashOrString(check.m_L, 2);
        return arguments;
    }

    // Lua arguments: joint type, object a, joint id, anchor on a, object b, anchor on b and an
    // optional property table. They are all checked before CreateJoint runs, so a rejected call
    // creates nothing.
    static int CreateJointLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetContext(lua_stack_check);
        const lua_Integer type = luaL_checkinteger(L, 1);
        // Checked before the cast to JointType and before type is used as an index into the field
        // lists.
        if (type < 0 || type >= tnPhysics::JOINT_TYPE_COUNT)
            return lua_stack_check.RaiseError("unknown joint type: %d", (int)type);
        CollisionWorld* world_a = 0;
        CollisionComponent* component_a = ResolveCollisionObject(L, 2, &world_a);
        const tnHash64 id = tnScript::ArgHashOrString(L, 3);
        const Vector3 anchor_a = *tnScript::ArgVector3(L, 4);
        // An object of another collection is in another physics world.
        tnMessage::URL url_b;
        // Only resolves the address, without looking for the component. Comparing its socket with
        // that of the caller's collection catches a foreign object first, with the joint message
        // instead of a failed component lookup.
        tnScript::ResolveURLArg(L, 5, &url_b, 0);
        if (url_b.m_Socket != tnGameObject::GetMessageSocket(tnGameObject::GetCollection(CheckGoInstance(L))))
            return lua_stack_check.RaiseError("%s", SAME_WORLD_ERROR);
        CollisionWorld* world_b = 0;
        CollisionComponent* component_b = ResolveCollisionObject(L, 5, &world_b);
        if (world_a != world_b)
            return lua_stack_check.RaiseError("%s", SAME_WORLD_ERROR);
        const Vector3 anchor_b = *tnScript::ArgVector3(L, 6);
        tnPhysics::ConnectJointParams params;
        ReadJointProperties(lua_stack_check, 7, (tnPhysics::JointType)type, &params);
        JointResult r = CreateJoint(world_a, component_a, id, Point3(anchor_a), component_b, Point3(anchor_b), (tnPhysics::JointType)type,
                                    params);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("could not create joint: %s (%d)", GetJointResultText(r), (int)r);
        return 0;
    }

    static int DestroyJointLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const JointArguments joint = ReadJointArguments(lua_stack_check);
        JointResult r = DestroyJoint(joint.m_World, joint.m_Component, joint.m_Id);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("could not disconnect joint: %s (%d)", GetJointResultText(r), (int)r);
        return 0;
    }

    // Returns the properties as a new table; changing it does not touch the joint until it is
    // passed to set_joint_properties. type and params are used only after RESULT_OK, so their
    // starting values never reach the script.
    static int GetJointPropertiesLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const JointArguments joint = ReadJointArguments(lua_stack_check);
        tnPhysics::JointType type = tnPhysics::JOINT_TYPE_SPRING;
        tnPhysics::ConnectJointParams params;
        JointResult r = GetJointParams(joint.m_World, joint.m_Component, joint.m_Id, &type, &params);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("unable to get joint properties for %s: %s (%d)", tnHashReverseSafe64(joint.m_Id), GetJointResultText(r),
                                              (int)r);
        PushJointProperties(L, type, params);
        return 1;
    }

    // Takes the property table as argument 3. The joint's type is fetched first because it selects
    // the list of fields that may be read.
    static int SetJointPropertiesLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const JointArguments joint = ReadJointArguments(lua_stack_check);
        tnPhysics::JointType type = tnPhysics::JOINT_TYPE_SPRING;
        JointResult r = GetJointType(joint.m_World, joint.m_Component, joint.m_Id, &type);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("unable to set joint properties, could not get joint type: %s (%d)", GetJointResultText(r), (int)r);
        // Filled from the defaults, not from the joint's present values: a table with only
        // motor_speed hands over defaults for the other fields. To change one field, a script
        // should read the properties, edit the table and pass all of it back.
        tnPhysics::ConnectJointParams params;
        ReadJointProperties(lua_stack_check, 3, type, &params);
        r = SetJointParams(joint.m_World, joint.m_Component, joint.m_Id, params);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("unable to set joint properties: %s (%d)", GetJointResultText(r), (int)r);
        return 0;
    }

    static int GetJointReactionForceLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const JointArguments joint = ReadJointArguments(lua_stack_check);
        Vector3 force(0.0f, 0.0f, 0.0f);
        JointResult r = GetJointReactionForce(joint.m_World, joint.m_Component, joint.m_Id, &force);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("unable to get joint reaction force for %s: %s (%d)", tnHashReverseSafe64(joint.m_Id),
                                              GetJointResultText(r), (int)r);
        tnScript::PushVector3Value(L, force);
        return 1;
    }

    static int GetJointReactionTorqueLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        const JointArguments joint = ReadJointArguments(lua_stack_check);
        float torque = 0.0f;
        JointResult r = GetJointReactionTorque(joint.m_World, joint.m_Component, joint.m_Id, &torque);
        if (r != JointResult::RESULT_OK)
            return lua_stack_check.RaiseError("unable to get joint reaction torque for %s: %s (%d)", tnHashReverseSafe64(joint.m_Id),
                                              GetJointResultText(r), (int)r);
        lua_pushnumber(L, torque);
        return 1;
    }

    // ---- world and objects

    static int SetGravityLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        PhysicsScriptContext* context = GetContext(lua_stack_check);
        CollisionWorld* world = GetCallerWorld(lua_stack_check, context, "physics.set_gravity");
        SetGravity(world, *tnScript::ArgVector3(L, 1));
        return 0;
    }

    static int GetGravityLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        PhysicsScriptContext* context = GetContext(lua_stack_check);
        CollisionWorld* world = GetCallerWorld(lua_stack_check, context, "physics.get_gravity");
        tnScript::PushVector3Value(L, GetGravity(world));
        return 1;
    }

    // Shared body of both flip functions; the callback picks the axis. A missing second argument
    // reads as false and clears the flip, while 0 counts as true.
    static int SetFlip(lua_State* L, void (*set_flip)(CollisionComponent*, bool))
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetContext(lua_stack_check);
        CollisionWorld* world = 0;
        CollisionComponent* component = ResolveCollisionObject(L, 1, &world);
        // The world is tested before the component, so in a world that is not 2D the script is
        // told so even when the object was not found either.
        if (!world || !IsCollision2D(world))
            return lua_stack_check.RaiseError("function only available in 2D physics");
        if (!component)
            return lua_stack_check.RaiseError("couldn't find collision object");
        set_flip(component, lua_toboolean(L, 2) != 0);
        return 0;
    }

    static int SetHFlipLua(lua_State* L)
    {
        return SetFlip(L, SetCollisionFlipH);
    }

    static int SetVFlipLua(lua_State* L)
    {
        return SetFlip(L, SetCollisionFlipV);
    }

    static int WakeupLua(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        GetContext(lua_stack_check);
        CollisionWorld* world = 0;
        CollisionComponent* component = ResolveCollisionObject(L, 1, &world);
        Wakeup(world, component);
        return 0;
    }

    // "ray_cast" and "raycast_async" are two names for the same queued cast; "raycast" is the
    // immediate one. The pair of zeros ends the list for luaL_register.
    static const luaL_Reg PHYSICS_FUNCTIONS[] = {
        {"ray_cast", RayCastAsync},
        {"raycast_async", RayCastAsync},
        {"raycast", RayCastNow},
        {"create_joint", CreateJointLua},
        {"destroy_joint", DestroyJointLua},
        {"get_joint_properties", GetJointPropertiesLua},
        {"set_joint_properties", SetJointPropertiesLua},
        {"get_joint_reaction_force", GetJointReactionForceLua},
        {"get_joint_reaction_torque", GetJointReactionTorqueLua},
        {"set_gravity", SetGravityLua},
        {"get_gravity", GetGravityLua},
        {"set_hflip", SetHFlipLua},
        {"set_vflip", SetVFlipLua},
        {"wakeup", WakeupLua},
        {0, 0},
    };

    // The function table is registered first and stays even if a later step fails. The functions
    // then exist but raise the error in GetContext, since no context was stored.
    void ScriptPhysicsRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        const int top = lua_gettop(L);
        // Leaves the module table on the stack, where the constants are added to it before it is
        // popped.
        luaL_register(L, "physics", PHYSICS_FUNCTIONS);
        static const struct
        {
            const char* m_Name;
            int         m_Value;
        } CONSTANTS[] = {
            {"JOINT_TYPE_SPRING", tnPhysics::JOINT_TYPE_SPRING}, {"JOINT_TYPE_FIXED", tnPhysics::JOINT_TYPE_FIXED},
            {"JOINT_TYPE_HINGE", tnPhysics::JOINT_TYPE_HINGE},   {"JOINT_TYPE_SLIDER", tnPhysics::JOINT_TYPE_SLIDER},
            {"JOINT_TYPE_WELD", tnPhysics::JOINT_TYPE_WELD},
        };
        for (const auto& constant : CONSTANTS)
        {
            lua_pushinteger(L, constant.m_Value);
            lua_setfield(L, -2, constant.m_Name);
        }
        lua_pop(L, 1);
        TN_ASSERT(top == lua_gettop(L));

        PhysicsScriptContext* physics = new PhysicsScriptContext();
        // A missing socket ends the registration without a log entry, unlike the two failures
        // below. Each early return deletes the context, as nothing else refers to it yet.
        if (tnMessage::GetSocket(PHYSICS_SOCKET_NAME, &physics->m_Socket) != tnMessage::RESULT_OK)
        {
            delete physics;
            return;
        }
        tnResource::ResourceType* type = 0;
        tnResource::Result r = tnResource::FindTypeByExtension(context.m_Factory, COLLISION_OBJECT_EXT, &type);
        if (r != tnResource::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to get resource type for '%s': %d.", COLLISION_OBJECT_EXT, (int)r);
            delete physics;
            return;
        }
        uint32_t index = 0;
        // The index found here is what GetCallerWorld later uses to pick the collision world out
        // of a collection.
        if (!tnGameObject::FindComponentType(context.m_Register, type, &index))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find component type '%s'.", COLLISION_OBJECT_EXT);
            delete physics;
            return;
        }
        physics->m_ComponentIndex = index;
        // Stored last, once both fields are set, so GetContext never sees a half-filled context.
        // Lua does not free a light userdata, which leaves the delete to ScriptPhysicsFinalize.
        lua_pushlightuserdata(L, physics);
        tnScript::SetNamedGlobal(L, CONTEXT_NAME);
        TN_ASSERT(top == lua_gettop(L));
    }

    void ScriptPhysicsFinalize(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        if (!L)
            return;
        const int top = lua_gettop(L);
        tnScript::PushGlobalByNumber(L, CONTEXT_HASH);
        // If registration stopped early the global is nil, lua_touserdata gives null and the
        // delete does nothing.
        delete (PhysicsScriptContext*)lua_touserdata(L, -1);
        lua_pop(L, 1);
        // Both keys SetNamedGlobal filed the context under.
        lua_pushnil(L);
        lua_setfield(L, LUA_GLOBALSINDEX, CONTEXT_NAME);
        // Cleared along with the name, because GetContext looks the context up by number and would
        // otherwise return the freed pointer.
        lua_pushinteger(L, (lua_Integer)CONTEXT_HASH);
        lua_pushnil(L);
        lua_rawset(L, LUA_GLOBALSINDEX);
        TN_ASSERT(top == lua_gettop(L));
    }
}
