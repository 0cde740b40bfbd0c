// The physics Lua module, run from a script instance: queued ray casts and
// their answers, immediate ray casts, joints with their property tables and
// results, gravity, flipping, 3D refusals, a collection without a collision
// world and a state without the module's context.
#include "gamesys/physics_test_util.h"

#include "common/log_capture.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;

    // Results come back through Lua globals: code run in the runner stores into ok, received or a
    // global of its own, and True or Number read it afterwards. An expected error is compared
    // through Contains instead.
    class PhysicsModuleTest : public tnTest::PhysicsComponentTest
    {
    protected:
        HInstance SpawnAt(const char* prototype, const char* id, float x, float y, HCollection collection = 0)
        {
            HInstance instance = Spawn(prototype, id, tnVMath::Point3(x, y, 0.0f), tnVMath::Quat::identity(),
                                       tnVMath::Vector3(1, 1, 1), collection);
            // An ASSERT cannot stand in a function that returns a value. A failed spawn is
            // therefore recorded here and null goes back to the caller.
            EXPECT_NE(nullptr, instance) << id;
            return instance;
        }

        // Puts "return" in front of the text, so it has to be a single expression. Lua's rule of
        // truth applies: nil and false give false, everything else gives true, even 0. An
        // expression that raises marks the test as failed and counts as false.
        bool True(const std::string& expression)
        {
            lua_State* state = L;
            if (luaL_dostring(state, ("return " + expression).c_str()) != 0)
            {
                ADD_FAILURE() << lua_tostring(state, -1);
                // Popped only after the message was copied into the failure, as the string belongs
                // to Lua and may be collected once it has left the stack.
                lua_pop(state, 1);
                return false;
            }
            const bool value = lua_toboolean(state, -1) != 0;
            lua_pop(state, 1);
            return value;
        }

        // Two dynamic boxes /a and /b side by side and the runner, after a first frame.
        HInstance TwoBoxes()
        {
            SpawnAt("/phys_body.goc", "/a", 0.0f, 100.0f);
            SpawnAt("/phys_body.goc", "/b", 40.0f, 100.0f);
            // The runner stands at x 500, well away from the boxes and from the rays that most
            // tests cast near x 0.
            HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
            EXPECT_TRUE(Frame());
            return runner;
        }

        // Gives an empty string on a match and a sentence with both texts otherwise. Compared with
        // "", a failing check thus prints the error that really came.
        static std::string Contains(const std::string& error, const std::string& text)
        {
            return error.find(text) == std::string::npos ? "\"" + error + "\" lacks \"" + text + "\"" : "";
        }
    };

    // Differs from the 2D fixture in its options alone, so TwoBoxes and the other helpers serve
    // here as well.
    class PhysicsModule3DTest : public PhysicsModuleTest
    {
    protected:
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_3D = true;
            return options;
        }
    };

    // With a scale of 0.5 lengths differ between the world and the physics, so a conversion left
    // out in one direction shows up in the values read back. At a scale of 1 it would go
    // unnoticed.
    class PhysicsModuleHalfScaleTest : public PhysicsModuleTest
    {
    protected:
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_Scale = 0.5f;
            return options;
        }
    };

    // The default collection takes the only collision world, so a collection added later has to do
    // without one.
    class PhysicsModuleOneWorldTest : public PhysicsModuleTest
    {
    protected:
        tnTest::PhysicsOptions Options() override
        {
            tnTest::PhysicsOptions options;
            options.m_WorldCount = 1;
            return options;
        }
    };

    // Start and end of a ray straight down along x 0, 400 units long. The string holds two Lua
    // arguments and is pasted into the calls as it stands.
    const char* const DOWN = "vmath.vector3(0, 200, 0), vmath.vector3(0, -200, 0)";
}

TEST_F(PhysicsModuleTest, QueuedRayCastsAreAnsweredAtTheCallingScript)
{
    SpawnAt("/phys_ground.goc", "/ground", 0.0f, 0.0f);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // The receiving script stamps this global into each entry of received, which shows in which
    // frame an answer came in.
    ASSERT_TRUE(Lua("frame = 1").empty());
    // Both function names queue a request. The group 'nothing' belongs to no object here, so the
    // second ray passes through the ground and has to be answered as a miss, not left without an
    // answer.
    EXPECT_TRUE(Run(runner, std::string("physics.raycast_async(") + DOWN + ", {hash('ground')}, 7)\n" +
                                "physics.ray_cast(" + DOWN + ", {hash('nothing')}, 8)"));
    EXPECT_EQ("", RunError());
    ASSERT_EQ(2, Number("#received"));
    EXPECT_TRUE(True("received[1].id == hash('ray_cast_response') and received[1].message.request_id == 7"));
    EXPECT_TRUE(True("received[1].message.id == hash('/ground') and received[1].message.group == hash('ground')"));
    EXPECT_NEAR(8.0, Number("received[1].message.position.y"), 1e-3);
    // The ray starts at y 200, meets the top of the ground at 8 and is 400 long: 192 / 400 = 0.48.
    EXPECT_NEAR((200.0 - 8.0) / 400.0, Number("received[1].message.fraction"), 1e-4);
    EXPECT_TRUE(True("received[1].frame == 1"));
    EXPECT_TRUE(True("received[2].id == hash('ray_cast_missed') and received[2].message.request_id == 8"));

    // Posted while the frame's answers arrive, after the step: answered the next frame.
    ASSERT_TRUE(Lua(std::string("on_received = function(self, id) if id == hash('ray_cast_missed') and not again then again = true; "
                                "physics.raycast_async(") + DOWN + ", {hash('nothing')}, 9) end end").empty());
    // Request 2 misses, and its answer makes on_received post request 9. received therefore holds
    // three entries after this frame and the fourth comes with the next one. The flag again keeps
    // the miss of request 9 from posting yet another request.
    EXPECT_TRUE(Run(runner, std::string("physics.raycast_async(") + DOWN + ", {hash('nothing')}, 2)"));
    ASSERT_EQ(3, Number("#received"));
    ASSERT_TRUE(Lua("frame = 2").empty());
    ASSERT_TRUE(Frame());
    ASSERT_EQ(4, Number("#received"));
    EXPECT_TRUE(True("received[4].message.request_id == 9 and received[4].frame == 2"));
    // The hook and its flag are globals, so they are taken away again by hand.
    ASSERT_TRUE(Lua("on_received = nil; again = nil").empty());
}

TEST_F(PhysicsModuleTest, ARayCastCanHitTheCallersOwnObject)
{
    // The wall sits on the runner itself, right in the path of the ray. The sender's own shapes
    // are not left out of its rays.
    HInstance runner = SpawnAt("/phys_runner_wall.goc", "/runner", 0.0f, 0.0f);
    ASSERT_TRUE(Frame());
    EXPECT_TRUE(Run(runner, std::string("physics.raycast_async(") + DOWN + ", {hash('wall')}, 1)"));
    ASSERT_EQ(1, Number("#received"));
    EXPECT_TRUE(True("received[1].id == hash('ray_cast_response') and received[1].message.id == hash('/runner')"));
}

// Three requests wait in one dispatch, the faulty one first. It has to fail the update without
// keeping the two behind it from being answered.
TEST_F(PhysicsModuleTest, ARequestFromAComponentTheSenderLacksFailsTheUpdateAndTheOthersAreServed)
{
    SpawnAt("/phys_ground.goc", "/ground", 0.0f, 0.0f);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // The ray runs down from y 200 to -200. The mask has all sixteen bits set, so no group is left
    // out, and the request id is 5, which must not turn up among the answers.
    tnGameSystemTDF::RequestRayCast request = {{0, 200, 0, 0}, {0, -200, 0, 0}, 0xffff, 5};
    const tnMessage::URL sender = UrlOf(runner, "nope");
    // Only the socket is filled in; this is what '@physics:' means in a Lua URL.
    tnMessage::URL receiver = {tnPhysics::GetSocket2D(m_Physics), 0, 0, 0};
    const tnTDF::MessageDesc* desc = tnGameSystemTDF::RequestRayCast::m_TDFDescriptor;
    // The runner goes along as user data, so the instance is found and only the lookup of its
    // component "nope" fails.
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)runner, (uintptr_t)desc, &request,
                                                  sizeof(request), 0));
    tnTest::LogCapture log;
    EXPECT_FALSE(Run(runner, std::string("physics.raycast_async(") + DOWN + ", {hash('ground')}, 6)\n" +
                                 "msg.post('@physics:', 'request_ray_cast', {from = vmath.vector3(0, 200, 0), to = vmath.vector3(0, -200, 0), "
                                 "mask = 65535, request_id = 3})"));
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Component index could not be retrieved when handling 'request_ray_cast': -5."))
        << log.All();
    // The module's request and one posted with msg.post, which carries no instance.
    ASSERT_EQ(2, Number("#received"));
    // The answers follow the order of posting, 6 before 3.
    EXPECT_TRUE(True("received[1].message.request_id == 6 and received[2].message.request_id == 3"));
    EXPECT_TRUE(True("received[2].id == hash('ray_cast_response')"));
}

TEST_F(PhysicsModuleTest, ARequestWhoseScriptDeletedItsGameObjectIsDropped)
{
    SpawnAt("/phys_ground.goc", "/ground", 0.0f, 0.0f);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // Asked from final(), as the instance is deleted after the collision
    // objects dispatched "@physics": it is gone when the request is read.
    ASSERT_TRUE(Lua(std::string("final_code = [[physics.raycast_async(") + DOWN + ", {hash('ground')}, 4)]]").empty());
    EXPECT_TRUE(Run(runner, "go.delete()"));
    // Confirms that the sender is already gone while its request still waits in the socket. If it
    // were alive, the next frame would simply answer the ray.
    ASSERT_EQ(nullptr, FindInstance(DefaultCollection(), tnHashString64("/runner")));
    tnTest::LogCapture log;
    // A vanished sender is logged but does not fail the update, unlike a sender whose component
    // cannot be found.
    EXPECT_TRUE(Frame());
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The instance that sent 'request_ray_cast' could not be found, the ray cast is dropped."))
        << log.All();
}

TEST_F(PhysicsModuleTest, ImmediateRayCastsAnswerTheClosestOrEveryHit)
{
    // Placed at x 1000, so the ray along x 0 meets only the walls.
    SpawnAt("/phys_ground.goc", "/ground", 1000.0f, 0.0f);
    // The walls stand at y 0, 40 and 80. Coming from above, the ray meets /wall2 first and /wall0
    // last.
    for (int i = 0; i < 3; ++i)
        SpawnAt("/phys_wall.goc", ("/wall" + std::to_string(i)).c_str(), 0.0f, 40.0f * i);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // The shape of the result depends on the options. Without them r is a single hit. With a table
    // it is a list, holding only the closest hit for an empty table and every hit, nearest first,
    // for all = true. A miss gives nil even with all = true, not an empty list.
    const struct
    {
        const char* m_Call;
        const char* m_Check;
    } cases[] = {
        {"physics.raycast(%s, {hash('nothing')})", "r == nil"},
        {"physics.raycast(vmath.vector3(1000, 100, 0), vmath.vector3(1000, -100, 0), {hash('ground')})",
         "r.group == hash('ground') and r.id == hash('/ground') and math.abs(r.position.y - 8) < 1e-3 and r.normal.y > 0.99"},
        {"physics.raycast(%s, {hash('wall')}, {all = true})",
         "#r == 3 and r[1].id == hash('/wall2') and r[2].id == hash('/wall1') and r[3].id == hash('/wall0') and "
         "r[1].fraction < r[2].fraction and r[2].fraction < r[3].fraction"},
        {"physics.raycast(%s, {hash('wall')}, {})", "#r == 1 and r[1].id == hash('/wall2')"},
        {"physics.raycast(%s, {hash('wall')})", "r.id == hash('/wall2') and r.group == hash('wall')"},
        {"physics.raycast(%s, {hash('ground'), hash('nothing')}, {all = true})", "r == nil"},
    };
    for (const auto& c : cases)
    {
        char call[512];
        // The case with its own coordinates has no %s; printf formats ignore an argument that is
        // left over.
        snprintf(call, sizeof(call), c.m_Call, DOWN);
        SCOPED_TRACE(call);
        // r is local to this run, so the check is made in the same code and only its outcome
        // leaves as the global ok.
        EXPECT_EQ("", RunAndError(runner, std::string("local r = ") + call + "\nok = " + c.m_Check));
        EXPECT_TRUE(True("ok == true"));
    }
}

TEST_F(PhysicsModuleTest, ArgumentsOfRayCastsAreChecked)
{
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // The request id has to fit 0 to 255: both ends pass, while -1 and 256 raise. An empty list of
    // groups is accepted, but a plain string in the list is refused and not hashed on the way.
    const struct
    {
        const char* m_Code;
        const char* m_Error; // null: passes
    } cases[] = {
        {"physics.ray_cast(%s, {}, 256)", "request_id must be between 0-255"},
        {"physics.ray_cast(%s, {}, -1)", "request_id must be between 0-255"},
        {"physics.ray_cast(%s, {}, 255)", 0},
        {"physics.raycast_async(%s, {}, 0)", 0},
        {"physics.raycast(%s, 'ground')", "table expected"},
        {"physics.raycast(%s, {'ground'})", "hash expected"},
        {"physics.raycast(vmath.vector3(0, 0, 0), 7, {})", "vector3 expected"},
    };
    for (const auto& c : cases)
    {
        char code[512];
        snprintf(code, sizeof(code), c.m_Code, DOWN);
        SCOPED_TRACE(code);
        const std::string error = RunAndError(runner, code);
        if (c.m_Error)
            EXPECT_EQ("", Contains(error, c.m_Error));
        else
            EXPECT_EQ("", error);
    }
}

TEST_F(PhysicsModuleTest, JointTypesAndObjectsAreChecked)
{
    HInstance runner = TwoBoxes();
    HCollection other = AddCollection("other");
    // This box belongs to another collection and so to another physics world, which is what the
    // case with 'other:/c#co' needs.
    SpawnAt("/phys_body.goc", "/c", 0.0f, 0.0f, other);
    // The cases pass plain numbers, so they lean on these values: 2 is a hinge, while 5 and -1 lie
    // just outside the known types.
    EXPECT_EQ(2, Number("physics.JOINT_TYPE_HINGE"));
    EXPECT_EQ(4, Number("physics.JOINT_TYPE_WELD"));
    // The order matters for the id 'self': first a joint from /a to itself is refused, then the
    // next case shows that the refusal left no entry under that id.
    const struct
    {
        const char* m_Code;
        const char* m_Error;
    } cases[] = {
        {"physics.create_joint(5, '/a#co', 'j', vmath.vector3(), '/b#co', vmath.vector3())", "unknown joint type: 5"},
        {"physics.create_joint(-1, '/a#co', 'j', vmath.vector3(), '/b#co', vmath.vector3())", "unknown joint type: -1"},
        {"physics.create_joint(0, '/a#co', 'j', vmath.vector3(), 'other:/c#co', vmath.vector3())",
         "joints can only be connected to collision objects within the same physics world"},
        {"physics.create_joint(2, '/a#co', 'self', vmath.vector3(), '/a#co', vmath.vector3())", "could not create joint: unknown error (5)"},
        {"physics.get_joint_properties('/a#co', 'self')", "joint id not found (3)"},
        {"physics.create_joint(0, '/a#nothing', 'j', vmath.vector3(), '/b#co', vmath.vector3())", "The component could not be found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Code);
        tnTest::LogCapture log;
        EXPECT_EQ("", Contains(RunAndError(runner, c.m_Code), c.m_Error));
    }
}

TEST_F(PhysicsModuleTest, PropertyTablesAreReadByJointType)
{
    HInstance runner = TwoBoxes();
    // 0/0 is NaN in Lua. Every ordered comparison with it is false, so the test of lower against
    // upper could not catch it and it needs a check of its own. local_axis_a is checked in two
    // steps: a number is no userdata, and a vector4 is userdata but no vector3.
    const struct
    {
        const char* m_Type;
        const char* m_Table;
        const char* m_Error;
    } cases[] = {
        {"physics.JOINT_TYPE_SPRING", "7", "argument 7 to physics.connect_joint must be either nil or table."},
        {"physics.JOINT_TYPE_SPRING", "{length = 'long'}", "joint property table field length must be of number type."},
        {"physics.JOINT_TYPE_SPRING", "{collide_connected = 1}", "joint property table field collide_connected must be of boolean type."},
        {"physics.JOINT_TYPE_HINGE", "{lower_angle = 1, upper_angle = 0}",
         "property field 'lower_angle' must be lower or equal to 'upper_angle'"},
        {"physics.JOINT_TYPE_HINGE", "{lower_angle = 0/0}", "joint property table field lower_angle must be a finite number."},
        {"physics.JOINT_TYPE_SLIDER", "{lower_translation = 2, upper_translation = 1}",
         "property field 'lower_translation' must be lower or equal to 'upper_translation'"},
        {"physics.JOINT_TYPE_SLIDER", "{local_axis_a = vmath.vector4()}", "joint property table field local_axis_a must be of vmath.vector3 type."},
        {"physics.JOINT_TYPE_SLIDER", "{local_axis_a = 1}", "joint property table field local_axis_a must be of userdata type."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Table);
        // The table is the seventh argument, after the type, the first object, the joint id, its
        // anchor, the second object and its anchor.
        EXPECT_EQ("", Contains(RunAndError(runner, std::string("physics.create_joint(") + c.m_Type +
                                                       ", '/a#co', 'j', vmath.vector3(), '/b#co', vmath.vector3(), " + c.m_Table + ")"),
                               c.m_Error));
        // Nothing was made.
        EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_properties('/a#co', 'j')"), "joint id not found (3)"));
    }

    // Keys of the type read over its defaults; keys of other types ignored.
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(physics.JOINT_TYPE_HINGE, '/a#co', 'h', vmath.vector3(), '/b#co', "
                                      "vmath.vector3(), {enable_limit = true, lower_angle = -1, upper_angle = 1, length = 'ignored'})\n"
                                      "local p = physics.get_joint_properties('/a#co', 'h')\n"
                                      "ok = p.enable_limit and p.lower_angle == -1 and p.upper_angle == 1 and p.joint_angle ~= nil "
                                      "and p.collide_connected == false and p.length == nil"));
    // A spring would refuse a string for length, as the cases above show. A hinge does not look at
    // that key, so it neither raises nor turns up in the table read back.
    EXPECT_TRUE(True("ok == true"));
    // Left-out keys fall back to the defaults: the limit goes off.
    EXPECT_EQ("", RunAndError(runner, "physics.set_joint_properties('/a#co', 'h', {motor_speed = 2})\n"
                                      "local p = physics.get_joint_properties('/a#co', 'h')\n"
                                      "ok = p.enable_limit == false and p.motor_speed == 2"));
    // A script that wants to change one property therefore has to pass the others it wants to keep
    // as well.
    EXPECT_TRUE(True("ok == true"));
    // The joint's type decides which keys are read, so it is looked up before the table. An
    // unknown id fails at that step, and the text says so.
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.set_joint_properties('/a#co', 'nothing', {})"),
                           "unable to set joint properties, could not get joint type: joint id not found (3)"));
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(physics.JOINT_TYPE_SLIDER, '/a#co', 's', vmath.vector3(), '/b#co', "
                                      "vmath.vector3(), {local_axis_a = vmath.vector3(0, 2, 0)})\n"
                                      "local p = physics.get_joint_properties('/a#co', 's')\n"
                                      "ok = p.local_axis_a.y == 1 and p.joint_translation ~= nil"));
    // The axis went in as (0, 2, 0) and its y came back as 1: it is normalised, so its length
    // carries no meaning.
    EXPECT_TRUE(True("ok == true"));
}

TEST_F(PhysicsModuleTest, JointResultsNameWhatWentWrong)
{
    HInstance runner = TwoBoxes();
    // The same text runs twice. The first run makes the joint and the second finds the id taken.
    const char* const create = "physics.create_joint(physics.JOINT_TYPE_SPRING, '/a#co', 'j', vmath.vector3(), '/b#co', vmath.vector3())";
    EXPECT_EQ("", RunAndError(runner, create));
    EXPECT_EQ("", Contains(RunAndError(runner, create), "could not create joint: a joint with that id already exist (2)"));
    // The same id on another object is another joint.
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(0, '/b#co', 'j', vmath.vector3(), '/a#co', vmath.vector3())"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.destroy_joint('/b#co', 'k')"), "could not disconnect joint: joint id not found (3)"));

    // /b is the second end of the joint that /a owns. The entry 'j' on /a outlives it without a
    // partner, so the calls below report 4, not connected, rather than 3, not found.
    EXPECT_EQ("", RunAndError(runner, "go.delete('/b')"));
    // The deletion is carried out in the course of a frame, so the joint has to be looked at after
    // it.
    ASSERT_TRUE(Frame());
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_properties('/a#co', 'j')"),
                           "unable to get joint properties for j: joint not connected (4)"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.destroy_joint('/a#co', 'j')"), "could not disconnect joint: joint not connected (4)"));
    // Still 4 and not 3: the destroy_joint that was refused above did not remove the entry.
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_reaction_force('/a#co', 'j')"),
                           "unable to get joint reaction force for j: joint not connected (4)"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_reaction_torque('/a#co', 'j')"),
                           "unable to get joint reaction torque for j: joint not connected (4)"));
}

TEST_F(PhysicsModuleTest, ReactionsBeforeTheFirstStepAreZero)
{
    SpawnAt("/phys_body.goc", "/a", 0.0f, 100.0f);
    SpawnAt("/phys_wall.goc", "/b", 0.0f, 140.0f);
    // No Frame() follows here, unlike in the other tests. It would step the world, and the joint
    // could then no longer be read before its first step.
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    // The first frame: "run" is handled before the collision objects step.
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(physics.JOINT_TYPE_HINGE, '/a#co', 'h', vmath.vector3(0, 20, 0), '/b#co', "
                                      "vmath.vector3())\n"
                                      "local f = physics.get_joint_reaction_force('/a#co', 'h')\n"
                                      "ok = f.x == 0 and f.y == 0 and f.z == 0 and physics.get_joint_reaction_torque('/a#co', 'h') == 0"));
    EXPECT_TRUE(True("ok == true"));
    // A further frame with the joint in place gives the solver the chance to load it, so the
    // reaction is no longer zero.
    ASSERT_TRUE(Frame());
    // On the static end, the weight of the box it holds.
    EXPECT_EQ("", RunAndError(runner, "fy = physics.get_joint_reaction_force('/a#co', 'h').y"));
    // y is negative because the box pulls down on the end that holds it.
    EXPECT_NEAR(-10.0, Number("fy"), 1.0);
    ASSERT_TRUE(Lua("fy = nil").empty());
}

// At a scale of 0.5 a length of 40 is 20 inside the physics. Without the conversion on reading it
// would come back as 20, and without the one on writing as 80.
TEST_F(PhysicsModuleHalfScaleTest, JointValuesReadBackInWorldUnits)
{
    HInstance runner = TwoBoxes();
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(physics.JOINT_TYPE_HINGE, '/a#co', 'h', vmath.vector3(), '/b#co', "
                                      "vmath.vector3(), {max_motor_torque = 10})\n"
                                      "physics.create_joint(physics.JOINT_TYPE_SPRING, '/a#co', 's', vmath.vector3(), '/b#co', "
                                      "vmath.vector3(), {length = 40})\n"
                                      "hinge = physics.get_joint_properties('/a#co', 'h')\n"
                                      "spring = physics.get_joint_properties('/a#co', 's')"));
    EXPECT_NEAR(10.0, Number("hinge.max_motor_torque"), 1e-4);
    EXPECT_NEAR(40.0, Number("spring.length"), 1e-4);
    // Setting properties has to convert just as creating does: 20 becomes 10 inside and reads back
    // as 20.
    EXPECT_EQ("", RunAndError(runner, "physics.set_joint_properties('/a#co', 's', {length = 20})\n"
                                      "spring = physics.get_joint_properties('/a#co', 's')"));
    EXPECT_NEAR(20.0, Number("spring.length"), 1e-4);
    ASSERT_TRUE(Lua("hinge = nil; spring = nil").empty());
}

TEST_F(PhysicsModuleTest, AReloadOrADestructionOfEitherEndLeavesNoJointBehind)
{
    // Only /a is made from this prototype. The reload below replaces its collision object and
    // leaves the other three bodies alone.
    SpawnAt("/phys_mass.goc", "/a", 0.0f, 100.0f);
    SpawnAt("/phys_body.goc", "/b", 40.0f, 100.0f);
    SpawnAt("/phys_body.goc", "/c", 80.0f, 100.0f);
    SpawnAt("/phys_body.goc", "/d", 120.0f, 100.0f);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // Each pair is joined in both directions, so every body owns one joint and is the second end
    // of another.
    EXPECT_EQ("", RunAndError(runner, "physics.create_joint(0, '/a#co', 'ab', vmath.vector3(), '/b#co', vmath.vector3())\n"
                                      "physics.create_joint(0, '/b#co', 'ba', vmath.vector3(), '/a#co', vmath.vector3())\n"
                                      "physics.create_joint(0, '/c#co', 'cd', vmath.vector3(), '/d#co', vmath.vector3())\n"
                                      "physics.create_joint(0, '/d#co', 'dc', vmath.vector3(), '/c#co', vmath.vector3())"));

    // A reload replaces the body of /a, and with it both joints.
    const std::vector<uint8_t> bytes = tnTest::ReadFixture("co_body.collisionobjectc");
    // The new content is set straight on the resource, and the two checks after it run without a
    // Frame() of their own in between.
    ASSERT_EQ(tnResource::RESULT_OK,
              tnResource::Set(m_Factory, tnHashString64("/co_mass.collisionobjectc"), bytes.data(), (uint32_t)bytes.size()));
    // The two ends lose their joints differently. The replaced body forgets the ids it owned,
    // which gives 3, while /b keeps its entry without a partner, which gives 4.
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_properties('/a#co', 'ab')"), "joint id not found (3)"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_joint_properties('/b#co', 'ba')"), "joint not connected (4)"));

    // Destroyed in either order, owner first or second end first.
    EXPECT_EQ("", RunAndError(runner, "go.delete('/a'); go.delete('/c')"));
    // /c goes while it still has joints in both directions with /d. The world then steps with /d
    // left over.
    ASSERT_TRUE(Frame());
    EXPECT_EQ("", RunAndError(runner, "go.delete('/b'); go.delete('/d')"));
    ASSERT_TRUE(Frame());
    // The runner has no collision object of its own, so an empty world means that all four bodies
    // are gone.
    EXPECT_EQ(0u, Collisions()->m_Components.Size());
}

TEST_F(PhysicsModuleTest, GravityFlipsAndWakeup)
{
    // The shape of this wall lies off the object's origin. Only so can a flip be seen by casting
    // rays at x 20 and x -20.
    SpawnAt("/phys_offset.goc", "/w", 0.0f, 0.0f);
    SpawnAt("/phys_body.goc", "/a", 300.0f, 0.0f);
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 500.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // In 2D the z of the gravity is dropped: 3 goes in and 0 comes back.
    EXPECT_EQ("", RunAndError(runner, "physics.set_gravity(vmath.vector3(1, -2, 3))\n"
                                      "local g = physics.get_gravity()\n"
                                      "ok = g.x == 1 and g.y == -2 and g.z == 0"));
    EXPECT_TRUE(True("ok == true"));
    const std::string ray = "physics.raycast(vmath.vector3(%d, 100, 0), vmath.vector3(%d, -100, 0), {hash('wall')})";
    // Casts a vertical ray at x and gives the y of the hit, or -1000 for a miss. The ray only
    // spans 100 to -100, so that value cannot be taken for a hit.
    const auto hit_at = [&](int x) {
        char code[256];
        snprintf(code, sizeof(code), ray.c_str(), x, x);
        EXPECT_EQ("", RunAndError(runner, std::string("local r = ") + code + "\nhit_y = r and r.position.y or -1000"));
        return Number("hit_y");
    };
    EXPECT_NEAR(24.0, hit_at(20), 1e-3);
    // The call sets a state and does not toggle it. If it toggled, the second call would bring the
    // wall back to x 20.
    EXPECT_EQ("", RunAndError(runner, "physics.set_hflip('/w#co', true); physics.set_hflip('/w#co', true)"));
    EXPECT_EQ(-1000.0, hit_at(20));
    EXPECT_NEAR(24.0, hit_at(-20), 1e-3) << "mirrored once";
    EXPECT_EQ("", RunAndError(runner, "physics.set_vflip('/w#co', 1)"));
    // The top moves from 24 to -16, so the shape spans 16 to 24 before the flip and -24 to -16
    // after it. The ray from above meets the upper edge in both cases.
    EXPECT_NEAR(-16.0, hit_at(-20), 1e-3);
    EXPECT_EQ("", RunAndError(runner, "physics.wakeup('/a#co')"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.set_hflip('/w#nothing', true)"), "The component could not be found"));
    ASSERT_TRUE(Lua("hit_y = nil").empty());
}

TEST_F(PhysicsModule3DTest, JointsAndFlipsAreRefusedIn3D)
{
    HInstance runner = TwoBoxes();
    // No joint can be made in 3D, so the calls after the first name one that does not exist. They
    // still have to report 1, not supported, and not 3, not found: the dimension is checked before
    // the id.
    const char* const calls[] = {
        "physics.create_joint(0, '/a#co', 'j', vmath.vector3(), '/b#co', vmath.vector3())",
        "physics.destroy_joint('/a#co', 'j')",
        "physics.get_joint_properties('/a#co', 'j')",
        "physics.set_joint_properties('/a#co', 'j', {})",
        "physics.get_joint_reaction_force('/a#co', 'j')",
        "physics.get_joint_reaction_torque('/a#co', 'j')",
    };
    for (const char* call : calls)
    {
        SCOPED_TRACE(call);
        tnTest::LogCapture log;
        EXPECT_EQ("", Contains(RunAndError(runner, call), "not supported (1)"));
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: joints are currently only available in 2D physics")) << log.All();
    }
    // The flips raise a text of their own, without the result number that the joint functions
    // give.
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.set_hflip('/a#co', true)"), "function only available in 2D physics"));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.set_vflip('/a#co', true)"), "function only available in 2D physics"));
    // In 3D all three components are kept, while the 2D test gets 0 back for z.
    EXPECT_EQ("", RunAndError(runner, "physics.set_gravity(vmath.vector3(1, -2, 3))\nlocal g = physics.get_gravity()\n"
                                      "ok = g.x == 1 and g.y == -2 and g.z == 3"));
    EXPECT_TRUE(True("ok == true"));
}

TEST_F(PhysicsModuleOneWorldTest, ACollectionWithoutACollisionWorldIsToldWhichSettingToRaise)
{
    SpawnAt("/phys_ground.goc", "/ground", 0.0f, 0.0f);
    ASSERT_TRUE(Frame());
    tnTest::LogCapture log;
    HCollection lonely = AddCollection("lonely");
    // The collection itself is made without trouble, only its collision world is missing. Each
    // function therefore has to check for that when it is called.
    ASSERT_EQ(nullptr, Collisions(lonely));
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 0.0f, 0.0f, lonely);
    // The expected text starts with the name of the function called, so both entry points have to
    // report under their own name.
    for (const char* call : {"physics.raycast", "physics.raycast_async"})
    {
        SCOPED_TRACE(call);
        EXPECT_EQ("", Contains(RunAndError(runner, std::string(call) + "(" + DOWN + ", {})"),
                               std::string(call) + ": the collection has no collision world. Tweak \"physics.world_count\" in the config file."));
    }
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.get_gravity()"), "physics.get_gravity: the collection has no collision world."));
    EXPECT_EQ("", Contains(RunAndError(runner, "physics.set_gravity(vmath.vector3())"), "physics.set_gravity: the collection has no collision world."));

    // A request posted by hand is dropped by the collection that dispatches it.
    EXPECT_EQ("", RunAndError(runner, "msg.post('@physics:', 'request_ray_cast', {from = vmath.vector3(0, 200, 0), "
                                      "to = vmath.vector3(0, -200, 0), mask = 65535, request_id = 1})"));
    ASSERT_TRUE(Frame());
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: The collection of the instance that sent 'request_ray_cast' has no collision world, the "
                                "ray cast is dropped. Tweak \"physics.world_count\" in the config file."))
        << log.All();
    // received was never even created: a dropped request gives its sender neither a hit nor a
    // miss, and only the log tells of it.
    EXPECT_TRUE(True("received == nil"));
}

TEST_F(PhysicsModuleTest, WithoutTheComponentTypeEveryFunctionRaises)
{
    HInstance runner = SpawnAt("/phys_runner.goc", "/runner", 0.0f, 0.0f);
    ASSERT_TRUE(Frame());
    // The module set up by the fixture is taken down first, so that it can be registered again
    // with a context that lacks the component type.
    tnGameSystem::ScriptPhysicsFinalize(m_LibContext);
    HRegister empty = NewRegister();
    tnGameSystem::ScriptLibContext context = m_LibContext;
    // Only this copy points to the empty register; the fixture's own context stays as it was.
    context.m_Register = empty;
    {
        tnTest::LogCapture log;
        // Registering logs the missing type but still puts the functions in place. Scripts then
        // get a readable error from the call instead of an attempt to call nil.
        tnGameSystem::ScriptPhysicsRegister(context);
        EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Could not find component type 'collisionobjectc'.")) << log.All();
    }
    // One call each for rays, gravity, bodies and joints. Their arguments are well formed, so the
    // error can only come from the module itself.
    for (const char* call : {"physics.raycast(vmath.vector3(), vmath.vector3(1, 0, 0), {})", "physics.get_gravity()",
                             "physics.wakeup('/runner#co')", "physics.destroy_joint('/runner#co', 'j')"})
    {
        SCOPED_TRACE(call);
        EXPECT_EQ("", Contains(RunAndError(runner, call), "the physics module is not available"));
    }
    // The test made this register itself, so it also has to delete it.
    DeleteRegister(empty);
}
