// Property animation: playback modes, delays, duration 0, vector and
// component properties, replacement, cancelling, callbacks, instance
// deletion and the store limits.
#include "gameobject/gameobject_test_util.h"

#include <math.h>
#include "common/log_capture.h"
#include "gameobject/comp_anim.h"
#include "gameobject/gameobject_props.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Hashes a literal with the same function for component names, property ids and element ids,
    // so a test can compare its own ids directly with those reported in a Stop.
    tnHash64 H(const char* text) { return tnHashString64(text); }

    // Storage of the mocka component's properties, per instance.
    struct CompProps
    {
        float m_Alpha = 0.0f;                              // NUMBER in place
        float m_Beta = 0.0f;                               // NUMBER through SetProperty only
        float m_Tint[4] = { 0.0f, 0.0f, 0.0f, 0.0f };      // VECTOR4 in place
        float m_Spin[4] = { 0.0f, 0.0f, 0.0f, 1.0f };      // QUAT through SetProperty only
        // Counts the writes CompSetProperty accepted. Values animated in place do not pass through
        // that function, so the count shows which route a property took.
        int   m_Sets = 0;
    };

    // One call of OnStopped, kept by value. Records are appended in call order, so tests can check
    // which stop came first as well as how often it came.
    struct Stop
    {
        HInstance m_Instance;
        tnHash64  m_ComponentId;
        tnHash64  m_PropertyId;
        bool      m_Finished;
        void*     m_UserData1;
        uint64_t  m_UserData2;
        // The fixture's m_Frame at the time of the call. Step raises that before it updates, so a
        // stop during the first step records 1.
        int       m_Frame;
    };

    class AnimTest;
    // The property functions and OnStopped are static and get no fixture pointer, so they find the
    // running test through this.
    AnimTest* g_Test = 0;

    class AnimTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            // The base set-up has to come first, because the lines below already use the component
            // type, the register and the factory.
            GameObjectTest::SetUp();
            g_Test = this;
            // Both property functions go into the type before RegisterTypes runs, so that the type
            // is complete when it is registered.
            ComponentTypeSetGetPropertyFunction(&A().m_Type, CompGetProperty);
            ComponentTypeSetSetPropertyFunction(&A().m_Type, CompSetProperty);
            RegisterTypes();

            // A fatal assertion inside a helper only returns from that helper. The macro makes
            // SetUp stop as well, instead of going on with a half registered type.
            ASSERT_NO_FATAL_FAILURE(RegisterAnimType(m_Factory, m_Register, true));

            // Instances made with this prototype own one component named "comp", and tests address
            // it as H("comp"). Component id 0 stands for the instance's own properties, such as
            // position.
            WritePrototype("anim", { "comp /r.mocka" });
        }

        void TearDown() override
        {
            // The pointer is cleared after the base tear-down, so a stop callback or property
            // access that happens during it still finds the fixture.
            GameObjectTest::TearDown();
            g_Test = 0;
        }

        // Answers for the component in two ways. GetTintProperty gets the addresses of alpha and
        // tint and is asked first; beta and spin are then returned as plain values without a
        // pointer, which forces an animation to write them through CompSetProperty.
        static PropertyResult CompGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out)
        {
            // The map creates the entry on first access, so an instance no test has prepared reads
            // the defaults, with spin as 0, 0, 0, 1.
            CompProps& p = g_Test->m_Props[params->m_Instance];
            tnHash64 id = params->m_PropertyId;
            PropertyResult result = GetTintProperty(id, &p.m_Alpha, p.m_Tint, out);
            if (result != PROPERTY_RESULT_NOT_FOUND)
                return result;
            const char* spin[] = { "spin.x", "spin.y", "spin.z", "spin.w" };
            if (id == H("beta"))
            {
                out->m_Value = PropertyValue(p.m_Beta);
                return PROPERTY_RESULT_OK;
            }
            if (id == H("spin"))
            {
                out->m_Value = PropertyValue(tnVMath::Vector4(p.m_Spin[0], p.m_Spin[1], p.m_Spin[2], p.m_Spin[3]));
                // The value was built from a Vector4, so the type has to be overwritten for the
                // property to count as a quaternion.
                out->m_Value.m_Type = PROPERTY_TYPE_QUAT;
                // The element ids let an animation of the whole quaternion address its parts one
                // by one. They must match the names that the loop below and CompSetProperty
                // resolve.
                for (int i = 0; i < 4; ++i)
                    out->m_ElementIds[i] = H(spin[i]);
                return PROPERTY_RESULT_OK;
            }
            for (int i = 0; i < 4; ++i)
            {
                if (id == H(spin[i]))
                {
                    out->m_Value = PropertyValue(p.m_Spin[i]);
                    return PROPERTY_RESULT_OK;
                }
            }
            return PROPERTY_RESULT_NOT_FOUND;
        }

        // Takes single numbers only. A quaternion therefore arrives as one call per element under
        // "spin.x" to "spin.w", and the bare id "spin" is not found here.
        static PropertyResult CompSetProperty(const ComponentSetPropertyParams* params)
        {
            CompProps& p = g_Test->m_Props[params->m_Instance];
            if (params->m_Value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            float v = (float)params->m_Value.m_Number;
            const char* spin[] = { "spin.x", "spin.y", "spin.z", "spin.w" };
            // Counted before the lookup and taken back at the end, so the two successful returns
            // need no counting of their own. A type mismatch has left before this point.
            ++p.m_Sets;
            if (params->m_PropertyId == H("beta"))
            {
                p.m_Beta = v;
                return PROPERTY_RESULT_OK;
            }
            for (int i = 0; i < 4; ++i)
            {
                if (params->m_PropertyId == H(spin[i]))
                {
                    p.m_Spin[i] = v;
                    return PROPERTY_RESULT_OK;
                }
            }
            --p.m_Sets;
            return PROPERTY_RESULT_NOT_FOUND;
        }

        // Records the stop first and runs the test's hook second. If the hook causes further
        // stops, they are appended behind the one that triggered them, which lets a test rely on
        // the order in m_Stops.
        static void OnStopped(HInstance instance, tnHash64 component_id, tnHash64 property_id, bool finished, void* user_data1,
                              uint64_t user_data2)
        {
            g_Test->m_Stops.push_back({ instance, component_id, property_id, finished, user_data1, user_data2, g_Test->m_Frame });
            // The hook is optional, and calling an empty std::function would throw.
            if (g_Test->m_OnStopped)
                g_Test->m_OnStopped(instance, property_id, finished);
        }

        HInstance MakeObject(const char* id, bool with_component = false)
        {
            return Make(id, with_component ? "/anim.goc" : 0, id);
        }

        // Shortens Animate for the tests. The defaults are a linear curve, no delay, the
        // instance's own properties and OnStopped with user data 0x10; the second user data is
        // fixed at 7. The user data also serves as the listener key, so calls that keep the
        // default share one listener.
        PropertyResult Go(HInstance instance, const char* property, Playback playback, const PropertyValue& to, float duration,
                          float delay = 0.0f, bool callback = true, void* user_data1 = (void*)0x10, tnHash64 component = 0,
                          uint32_t easing = tnEasing::TYPE_LINEAR)
        {
            // The curve lives only until this function returns, and a plain easing type sets no
            // release callback, so nothing has to be given back when Animate refuses.
            AnimationCurve curve(easing);
            return Animate(m_Collection, instance, component, H(property), playback, to, &curve, duration, delay,
                           callback ? OnStopped : 0, user_data1, 7);
        }

        // Runs one Update and no PostUpdate. A test that deletes an instance has to call
        // PostUpdate itself before the deletion takes effect.
        void Step(float dt)
        {
            // Raised before the update so that callbacks inside it see the number of the current
            // step, counted from 1.
            ++m_Frame;
            UpdateContext context;
            context.m_DT = dt;
            EXPECT_TRUE(Update(m_Collection, &context));
        }

        float X(HInstance instance) { return GetPosition(instance).getX(); }

        AnimWorld* World() { return GetAnimWorld(m_Collection); }

        std::map<HInstance, CompProps>                           m_Props;
        std::vector<Stop>                                        m_Stops;
        // Lets a test react from inside a stop callback, for example by starting or deleting
        // animations while the update is still running.
        std::function<void(HInstance, tnHash64, bool)>           m_OnStopped;
        int                                                      m_Frame = 0;
    };
}

// Gives each playback mode its own instance, starting at 0, and compares the position after every
// step. The fifth step goes beyond the duration: a once mode must hold its last value there, and a
// loop must have wrapped.
TEST_F(AnimTest, PlaybackModesOverFiveSteps)
{
    struct Case
    {
        const char* m_Name;
        Playback    m_Playback;
        float       m_Values[5]; // position.x after each step of 0.25 s, from 0 to 10 over 1 s
        int         m_FinishedAt; // step of the finished callback, 0 for none
    };
    // Backward modes run from the target to the start, so the first step of 0.25 s shows 7.5.
    // Pingpong goes there and back within one duration: 5, 10, 5, 0. A forward loop shows 0 and
    // not 10 at 1 s, because it wraps on reaching the duration. PLAYBACK_NONE is accepted but
    // moves nothing and reports nothing.
    const Case kCases[] = {
        { "once forward",  PLAYBACK_ONCE_FORWARD,  { 2.5f, 5.0f, 7.5f, 10.0f, 10.0f }, 4 },
        { "once backward", PLAYBACK_ONCE_BACKWARD, { 7.5f, 5.0f, 2.5f, 0.0f, 0.0f }, 4 },
        { "once pingpong", PLAYBACK_ONCE_PINGPONG, { 5.0f, 10.0f, 5.0f, 0.0f, 0.0f }, 4 },
        { "loop forward",  PLAYBACK_LOOP_FORWARD,  { 2.5f, 5.0f, 7.5f, 0.0f, 2.5f }, 0 },
        { "loop backward", PLAYBACK_LOOP_BACKWARD, { 7.5f, 5.0f, 2.5f, 10.0f, 7.5f }, 0 },
        { "loop pingpong", PLAYBACK_LOOP_PINGPONG, { 5.0f, 10.0f, 5.0f, 0.0f, 5.0f }, 0 },
        { "none",          PLAYBACK_NONE,          { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 0 },
    };
    MakeCollection();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        HInstance go = MakeObject(c.m_Name);
        // Stops and frame count start afresh for each case, since cancelling a loop in the
        // previous case has left a stop behind and m_FinishedAt counts from this case's first
        // step.
        m_Stops.clear();
        m_Frame = 0;
        ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", c.m_Playback, PropertyValue(10.0f), 1.0f));
        for (int step = 0; step < 5; ++step)
        {
            Step(0.25f);
            EXPECT_NEAR(c.m_Values[step], X(go), 1e-4f) << "step " << step + 1;
        }
        if (c.m_FinishedAt)
        {
            ASSERT_EQ(1u, m_Stops.size());
            EXPECT_TRUE(m_Stops[0].m_Finished);
            EXPECT_EQ(c.m_FinishedAt, m_Stops[0].m_Frame);
            EXPECT_EQ(go, m_Stops[0].m_Instance);
            EXPECT_EQ(H("position.x"), m_Stops[0].m_PropertyId);
            EXPECT_EQ((void*)0x10, m_Stops[0].m_UserData1);
            EXPECT_EQ(7u, m_Stops[0].m_UserData2);
            // A finished animation is gone from the store by the end of its update, not merely
            // marked as done.
            EXPECT_EQ(0u, World()->m_Animations.Size());
        }
        else
        {
            EXPECT_TRUE(m_Stops.empty());
            // A loop would run on into the next case. Cancelling only requests the stop; the step
            // after it lets the update carry that out.
            ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_Collection, go, 0, H("position.x")));
            Step(0.25f);
        }
    }
}

// Expects the value of the easing function itself. The second check makes sure the curve was
// applied at all, since linear progress would give exactly 5 at half time.
TEST_F(AnimTest, EasingShapesTheProgress)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f, 0.0f, false, 0, 0,
                                     tnEasing::TYPE_INQUAD));
    Step(0.5f);
    EXPECT_FLOAT_EQ(10.0f * tnEasing::GetValue(tnEasing::TYPE_INQUAD, 0.5f), X(go));
    EXPECT_LT(X(go), 5.0f);
}

// An animation without length still waits for an update: it writes its target and reports finished
// there, not inside Animate. Negative durations and delays behave like 0.
TEST_F(AnimTest, DurationZeroCompletesAtTheFirstUpdateAfterTheDelay)
{
    struct Case
    {
        const char* m_Name;
        float       m_Duration;
        float       m_Delay;
        int         m_DoneAt;
    };
    // With a delay of 0.5 s the first step of 0.25 s leaves 0.25 s, and the second uses up the
    // rest and completes at once, hence step 2.
    const Case kCases[] = {
        { "no delay", 0.0f, 0.0f, 1 },
        { "negative duration", -1.0f, 0.0f, 1 },
        { "delay of two steps", 0.0f, 0.5f, 2 },
        { "negative delay", 0.0f, -3.0f, 1 },
    };
    MakeCollection();
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        HInstance go = MakeObject(c.m_Name);
        m_Stops.clear();
        m_Frame = 0;
        ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(4.0f), c.m_Duration, c.m_Delay));
        for (int step = 1; step <= 3; ++step)
        {
            Step(0.25f);
            // An exact comparison works because the completed animation must write the target
            // itself, and before that nothing may have been written.
            EXPECT_EQ(step >= c.m_DoneAt ? 4.0f : 0.0f, X(go)) << "step " << step;
        }
        ASSERT_EQ(1u, m_Stops.size());
        EXPECT_TRUE(m_Stops[0].m_Finished);
        EXPECT_EQ(c.m_DoneAt, m_Stops[0].m_Frame);
    }
}

TEST_F(AnimTest, DelayBeyondTheStepCountsAsElapsedTime)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    // The delay of 0.3 s is deliberately no multiple of the 0.25 s step, so it runs out in the
    // middle of the second one.
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f, 0.3f));
    Step(0.25f);
    EXPECT_EQ(0.0f, X(go));
    EXPECT_NEAR(0.05f, World()->m_Animations[0].m_Delay, 1e-6f);
    // 0.05 s of delay left: the other 0.2 s of this step already move it.
    Step(0.25f);
    EXPECT_NEAR(2.0f, X(go), 1e-4f);
    // Elapsed time is now 0.2 s plus 0.25 s, so 0.45 of the way to 10. Dropping the rest of the
    // previous step would give 2.5 here.
    Step(0.25f);
    EXPECT_NEAR(4.5f, X(go), 1e-4f);
}

// Counts a delay down in steps that a float cannot hold exactly. The rounding may move the start
// by a step, but it must not cost any running time.
TEST_F(AnimTest, OneSecondDelayAtSixtyUpdatesPerSecond)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 2.0f, 1.0f));
    const float dt = 1.0f / 60.0f;
    int started_at = 0;
    for (int step = 1; step <= 90; ++step)
    {
        Step(dt);
        // m_FirstUpdate stays set while the delay runs and is cleared when the animation starts.
        // Index 0 stays valid for all 90 steps, because delay and duration together take 3 s and
        // the loop covers 1.5 s.
        if (!started_at && !World()->m_Animations[0].m_FirstUpdate)
            started_at = step;
    }
    // One step of slack on either side of 60, for the rounding error that sixty subtractions of
    // 1/60 can build up.
    EXPECT_GE(started_at, 59);
    EXPECT_LE(started_at, 61);
    // Whatever step it starts on, 0.5 s of the 1.5 s have run.
    EXPECT_NEAR(2.5f, X(go), 1e-3f);
}

// The start value is read when the delay ends, not when Animate is called. Moving the object to 6
// in between makes the halfway point 8; a start value of 0 taken at the call would give 5.
TEST_F(AnimTest, StartValueIsTakenWhenTheAnimationStarts)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f, 0.5f));
    SetPosition(go, tnVMath::Point3(6.0f, 0.0f, 0.0f));
    Step(0.25f);
    EXPECT_EQ(6.0f, X(go));
    // This step uses up the delay exactly, with no time left over, so the animation starts here
    // but has not moved yet. The next 0.5 s are half its duration.
    Step(0.25f);
    Step(0.5f);
    EXPECT_NEAR(8.0f, X(go), 1e-4f);
}

// One lap of 0.5 s goes from 0 to 1 and back, so the value looks the same whichever way the lap
// runs. The direction flag is therefore checked separately: it may flip only when a duration is
// complete, never at the peak.
TEST_F(AnimTest, LoopPingPongFlipsDirectionEveryDurationAndNeverFinishes)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_LOOP_PINGPONG, PropertyValue(1.0f), 0.5f));
    bool backwards = false;
    for (int lap = 0; lap < 10; ++lap)
    {
        SCOPED_TRACE(lap);
        Step(0.25f);
        EXPECT_EQ(backwards, World()->m_Animations[0].m_Backwards != 0);
        EXPECT_NEAR(1.0f, X(go), 1e-4f);
        Step(0.25f);
        backwards = !backwards;
        EXPECT_EQ(backwards, World()->m_Animations[0].m_Backwards != 0);
        EXPECT_NEAR(0.0f, X(go), 1e-4f);
    }
    EXPECT_TRUE(m_Stops.empty());
}

// Taking the duration off the elapsed time in a loop would never end here: 1.0f minus 1e-30f is
// still 1.0f. With 1e-6 it would take about a million rounds. Wrapping must cope with both in one
// step.
TEST_F(AnimTest, LoopWithADurationFarBelowTheStepDoesNotStall)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_LOOP_PINGPONG, PropertyValue(1.0f), 1e-30f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.y", PLAYBACK_LOOP_FORWARD, PropertyValue(1.0f), 1e-6f));
    Step(1.0f);
    for (uint32_t i = 0; i < World()->m_Animations.Size(); ++i)
    {
        const Animation& a = World()->m_Animations[i];
        // Where in the lap a loop ends up depends on rounding, so the test checks the rule and not
        // a value: after wrapping, the elapsed time lies below the duration and the loop still
        // plays.
        EXPECT_LT(a.m_Elapsed, a.m_Duration);
        EXPECT_TRUE(a.m_Playing);
    }
}

// A single number as target applies to every element, each from its own start: at half time 1, 2
// and 3 on the way to 5 are at 3, 3.5 and 4.
TEST_F(AnimTest, NumberTargetMovesEveryElementOfAVectorWithOneCallback)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    SetScale(go, tnVMath::Vector3(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "scale", PLAYBACK_ONCE_FORWARD, PropertyValue(5.0f), 1.0f));
    // One composite record plus one for each of the three elements. The composite comes first, has
    // no value to write, and stands for the whole property in the callback.
    ASSERT_EQ(4u, World()->m_Animations.Size());
    EXPECT_TRUE(World()->m_Animations[0].m_Composite);
    EXPECT_EQ(nullptr, World()->m_Animations[0].m_Value);
    Step(0.5f);
    EXPECT_NEAR(3.0f, GetScale(go).getX(), 1e-4f);
    EXPECT_NEAR(3.5f, GetScale(go).getY(), 1e-4f);
    EXPECT_NEAR(4.0f, GetScale(go).getZ(), 1e-4f);
    Step(0.5f);
    EXPECT_EQ(5.0f, GetScale(go).getX());
    EXPECT_EQ(5.0f, GetScale(go).getY());
    EXPECT_EQ(5.0f, GetScale(go).getZ());
    // The elements finish without reports of their own, so the caller hears once, under the id it
    // passed in.
    ASSERT_EQ(1u, m_Stops.size());
    EXPECT_EQ(H("scale"), m_Stops[0].m_PropertyId);
    EXPECT_TRUE(m_Stops[0].m_Finished);
    EXPECT_EQ(0u, World()->m_Animations.Size());
}

// Halfway from 0, 0, 0, 1 to 0, 0, 1, 0 the elements are plain averages, so z and w are 0.5.
// Normalising the result would make both about 0.707.
TEST_F(AnimTest, QuaternionsAnimateElementByElementWithoutNormalising)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    PropertyValue to(tnVMath::Vector4(0.0f, 0.0f, 1.0f, 0.0f));
    to.m_Type = PROPERTY_TYPE_QUAT;
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "rotation", PLAYBACK_ONCE_FORWARD, to, 1.0f));
    Step(0.5f);
    tnVMath::Quat q = GetRotation(go);
    EXPECT_NEAR(0.5f, q.getZ(), 1e-4f);
    EXPECT_NEAR(0.5f, q.getW(), 1e-4f);
}

// Runs the two write routes side by side: alpha and tint through value pointers, beta and spin
// through CompSetProperty. Both have to give the same linear progress, and each property reports
// once.
TEST_F(AnimTest, ComponentPropertiesInPlaceAndThroughSetProperty)
{
    MakeCollection();
    HInstance go = MakeObject("go", true);
    tnHash64 comp = H("comp");
    m_Props[go].m_Spin[3] = 1.0f;
    PropertyValue spin(tnVMath::Vector4(1.0f, 0.0f, 0.0f, 0.0f));
    spin.m_Type = PROPERTY_TYPE_QUAT;
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "alpha", PLAYBACK_ONCE_FORWARD, PropertyValue(2.0f), 1.0f, 0.0f, true, (void*)0x10, comp));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "beta", PLAYBACK_ONCE_FORWARD, PropertyValue(-2.0f), 1.0f, 0.0f, true, (void*)0x10, comp));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "tint", PLAYBACK_ONCE_FORWARD,
                                     PropertyValue(tnVMath::Vector4(1.0f, 2.0f, 3.0f, 4.0f)), 1.0f, 0.0f, true, (void*)0x10, comp));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "spin", PLAYBACK_ONCE_FORWARD, spin, 1.0f, 0.0f, true, (void*)0x10, comp));
    Step(0.5f);
    // The reference stays good for the rest of the test, as a std::map does not move its entries.
    const CompProps& p = m_Props[go];
    EXPECT_NEAR(1.0f, p.m_Alpha, 1e-4f);
    EXPECT_NEAR(-1.0f, p.m_Beta, 1e-4f);
    EXPECT_NEAR(2.0f, p.m_Tint[3], 1e-4f);
    EXPECT_NEAR(0.5f, p.m_Spin[0], 1e-4f);
    EXPECT_NEAR(0.5f, p.m_Spin[3], 1e-4f);
    // beta and the four spin elements have no value pointer.
    EXPECT_EQ(5, p.m_Sets);
    Step(0.5f);
    // Four calls, four stops: the elements of tint and spin add none.
    ASSERT_EQ(4u, m_Stops.size());
    for (const Stop& s : m_Stops)
    {
        EXPECT_EQ(comp, s.m_ComponentId);
        EXPECT_TRUE(s.m_Finished);
    }
}

// Each case must fail with its own result and leave the store empty, including the properties with
// several elements, where a late refusal could leave some records behind.
TEST_F(AnimTest, RefusalsStoreNothing)
{
    struct Case
    {
        const char*    m_Name;
        bool           m_NullInstance;
        const char*    m_Component;
        const char*    m_Property;
        PropertyValue  m_To;
        PropertyResult m_Expected;
    };
    PropertyValue quat(tnVMath::Vector4(0.0f, 0.0f, 0.0f, 1.0f));
    quat.m_Type = PROPERTY_TYPE_QUAT;
    const Case kCases[] = {
        { "no instance", true, 0, "position", PropertyValue(1.0f), PROPERTY_RESULT_INVALID_INSTANCE },
        { "unknown property", false, 0, "colour", PropertyValue(1.0f), PROPERTY_RESULT_NOT_FOUND },
        { "unknown component", false, "nope", "alpha", PropertyValue(1.0f), PROPERTY_RESULT_COMP_NOT_FOUND },
        { "read only", false, "comp", "locked", PropertyValue(1.0f), PROPERTY_RESULT_UNSUPPORTED_OPERATION },
        { "hash property", false, "comp", "label", PropertyValue(H("other")), PROPERTY_RESULT_UNSUPPORTED_TYPE },
        { "number for a quat", false, 0, "rotation", PropertyValue(1.0f), PROPERTY_RESULT_TYPE_MISMATCH },
        { "vector for a number", false, 0, "position.x", PropertyValue(tnVMath::Vector3(1.0f, 1.0f, 1.0f)), PROPERTY_RESULT_TYPE_MISMATCH },
        { "quat for a vector3", false, 0, "position", quat, PROPERTY_RESULT_TYPE_MISMATCH },
        { "boolean for a number", false, "comp", "alpha", PropertyValue(true), PROPERTY_RESULT_TYPE_MISMATCH },
    };
    MakeCollection();
    HInstance go = MakeObject("go", true);
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        AnimationCurve curve;
        int released = 0;
        curve.m_UserData1 = &released;
        // The lambda captures nothing, since it has to convert to a plain function pointer. It
        // reaches the counter through the curve's own user data.
        curve.m_ReleaseCallback = [](AnimationCurve* self) { ++*(int*)self->m_UserData1; };
        EXPECT_EQ(c.m_Expected, Animate(m_Collection, c.m_NullInstance ? 0 : go, c.m_Component ? H(c.m_Component) : 0, H(c.m_Property),
                                        PLAYBACK_ONCE_FORWARD, c.m_To, &curve, 1.0f, 0.0f, OnStopped, 0, 0));
        EXPECT_EQ(0u, World()->m_Animations.Size());
        // Not taken: still the caller's to release.
        EXPECT_NE(nullptr, (void*)curve.m_ReleaseCallback);
        EXPECT_EQ(0, released);
    }
}

// Animating a vector creates several records from one curve, yet the curve may be released only
// once. The composite keeps the release callback and the elements get none.
TEST_F(AnimTest, OnlyTheCompositeReleasesACustomCurve)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    tnVMath::FloatVector values(3);
    // Three samples that rise to 1 and fall back to 0. At half time y is therefore at its full
    // target of 4, and at the end it is back at its start value of 0 although the animation has
    // finished.
    values.m_Values[0] = 0.0f;
    values.m_Values[1] = 1.0f;
    values.m_Values[2] = 0.0f;
    int released = 0;
    AnimationCurve curve(tnEasing::TYPE_CUSTOM);
    curve.m_CustomCurve = &values;
    curve.m_UserData1 = &released;
    curve.m_ReleaseCallback = [](AnimationCurve* self) { ++*(int*)self->m_UserData1; };
    ASSERT_EQ(PROPERTY_RESULT_OK, Animate(m_Collection, go, 0, H("position"), PLAYBACK_ONCE_FORWARD,
                                          PropertyValue(tnVMath::Vector3(2.0f, 4.0f, 6.0f)), &curve, 1.0f, 0.0f, 0, 0, 0));
    // Success takes over the curve: the callback in the caller's copy is cleared, so the caller
    // cannot release it a second time. After a refusal it stays set.
    EXPECT_EQ(nullptr, (void*)curve.m_ReleaseCallback);
    for (uint32_t i = 1; i < World()->m_Animations.Size(); ++i)
        EXPECT_EQ(nullptr, (void*)World()->m_Animations[i].m_Curve.m_ReleaseCallback);
    Step(0.5f);
    EXPECT_NEAR(4.0f, GetPosition(go).getY(), 1e-4f);
    EXPECT_EQ(0, released);
    Step(0.5f);
    EXPECT_NEAR(0.0f, GetPosition(go).getY(), 1e-4f);
    EXPECT_EQ(1, released);

    // A plain number has no composite, so its single record carries the release itself. This part
    // also covers release by cancelling, and the shared counter goes on from 1 to 2.
    AnimationCurve number_curve(tnEasing::TYPE_CUSTOM);
    number_curve.m_CustomCurve = &values;
    number_curve.m_UserData1 = &released;
    number_curve.m_ReleaseCallback = [](AnimationCurve* self) { ++*(int*)self->m_UserData1; };
    ASSERT_EQ(PROPERTY_RESULT_OK, Animate(m_Collection, go, 0, H("position.x"), PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f),
                                          &number_curve, 1.0f, 0.0f, 0, 0, 0));
    EXPECT_EQ(nullptr, (void*)number_curve.m_ReleaseCallback);
    ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_Collection, go, 0, H("position.x")));
    Step(0.1f);
    EXPECT_EQ(2, released);
}

// Stores ten records: one for position.x, four for position and five for tint. Cancelling position
// ends the first five and leaves tint's five.
TEST_F(AnimTest, CancelledAnimationStopsAndReportsNotFinishedOnce)
{
    MakeCollection();
    HInstance go = MakeObject("go", true);
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f));
    // Still in its delay of 5 s when it is cancelled, and it has to report its stop all the same.
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position", PLAYBACK_LOOP_FORWARD, PropertyValue(3.0f), 1.0f, 5.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "tint", PLAYBACK_LOOP_FORWARD, PropertyValue(3.0f), 1.0f, 0.0f, true, (void*)0x10, H("comp")));
    Step(0.5f);
    EXPECT_NEAR(5.0f, X(go), 1e-4f);

    // Cancelling "position" also stops its element ids, position.x included.
    ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_Collection, go, 0, H("position")));
    // CancelAnimations itself calls nobody. The stops arrive with the next update, which is why
    // both carry frame 2, and x stays at the 5 it had reached.
    EXPECT_TRUE(m_Stops.empty());
    Step(0.5f);
    EXPECT_NEAR(5.0f, X(go), 1e-4f);
    ASSERT_EQ(2u, m_Stops.size());
    for (const Stop& s : m_Stops)
    {
        EXPECT_FALSE(s.m_Finished);
        EXPECT_EQ(2, s.m_Frame);
    }
    // The component's tint was not touched.
    EXPECT_EQ(5u, World()->m_Animations.Size());
    // Another update must not report the cancelled animations again.
    Step(0.5f);
    EXPECT_EQ(2u, m_Stops.size());

    struct Case
    {
        const char*    m_Name;
        HInstance      m_Instance;
        tnHash64       m_Component;
        const char*    m_Property;
        PropertyResult m_Expected;
    };
    // Cancelling with nothing running is no error as long as the property exists and can be
    // animated. The last case ends tint and so supplies the third stop, counted after the loop.
    const Case kCases[] = {
        { "no instance", 0, 0, "position", PROPERTY_RESULT_INVALID_INSTANCE },
        { "unknown property", go, 0, "colour", PROPERTY_RESULT_NOT_FOUND },
        { "unknown component", go, H("nope"), "tint", PROPERTY_RESULT_COMP_NOT_FOUND },
        { "hash property", go, H("comp"), "label", PROPERTY_RESULT_UNSUPPORTED_TYPE },
        { "nothing running", go, 0, "euler.z", PROPERTY_RESULT_OK },
        { "component vector4", go, H("comp"), "tint", PROPERTY_RESULT_OK },
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(c.m_Expected, CancelAnimations(m_Collection, c.m_Instance, c.m_Component, H(c.m_Property)));
    }
    Step(0.5f);
    EXPECT_EQ(0u, World()->m_Animations.Size());
    EXPECT_EQ(3u, m_Stops.size());
}

// An animation may wait behind another one on the same property; the older one runs on until the
// newer one's delay is over.
TEST_F(AnimTest, NewerAnimationReplacesTheOlderOneWhenItStarts)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f));
    Step(0.25f);
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(-10.0f), 1.0f, 0.75f, true, (void*)0x20));
    Step(0.25f);
    EXPECT_NEAR(5.0f, X(go), 1e-4f);
    EXPECT_TRUE(m_Stops.empty());
    Step(0.25f);
    EXPECT_NEAR(7.5f, X(go), 1e-4f);
    // The second starts now from 7.5 and stops the first.
    Step(0.25f);
    EXPECT_NEAR(7.5f, X(go), 1e-4f);
    ASSERT_EQ(1u, m_Stops.size());
    EXPECT_FALSE(m_Stops[0].m_Finished);
    EXPECT_EQ((void*)0x10, m_Stops[0].m_UserData1);
    // Half the way from 7.5 to -10 is -8.75, which gives -1.25.
    Step(0.5f);
    EXPECT_NEAR(-1.25f, X(go), 1e-4f);
    EXPECT_EQ(1u, World()->m_Animations.Size());
}

// Both delays end in the same step, so neither was running before the other. The one added later
// wins: 0.15 s of the step remain after the delay, which puts x at -1.5.
TEST_F(AnimTest, TwoStartsOfOnePropertyInOneUpdateLeaveOneRunning)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(10.0f), 1.0f, 0.1f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(-10.0f), 1.0f, 0.1f));
    Step(0.25f);
    EXPECT_EQ(1u, World()->m_Animations.Size());
    ASSERT_EQ(1u, m_Stops.size());
    EXPECT_FALSE(m_Stops[0].m_Finished);
    EXPECT_NEAR(-1.5f, X(go), 1e-4f);
}

// A stop callback may call Animate while the update is going through the store. Such an animation
// is stored at once but has its first update in the next step, so an animation of duration 0 that
// restarts itself cannot spin forever within one update.
TEST_F(AnimTest, CallbacksMayStartAnimations)
{
    MakeCollection();
    HInstance a = MakeObject("a");
    HInstance b = MakeObject("b");
    int chained = 0;
    m_OnStopped = [&](HInstance instance, tnHash64, bool finished) {
        // An unfinished stop leaves the counter alone, as the && ends before it. At most three
        // animations are chained.
        if (finished && instance == a && chained++ < 3)
        {
            EXPECT_EQ(PROPERTY_RESULT_OK, Go(a, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(0.0f), 0.0f));
        }
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(PROPERTY_RESULT_OK, Go(i == 1 ? b : a, i == 2 ? "position.y" : "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.0f));
    Step(0.1f);
    // The three originals finish. The two on a each start a new one, the one on b does not, so two
    // records wait for the next step.
    EXPECT_EQ(3u, m_Stops.size());
    EXPECT_EQ(2u, World()->m_Animations.Size());
    for (uint32_t i = 0; i < World()->m_Animations.Size(); ++i)
        EXPECT_TRUE(World()->m_Animations[i].m_FirstUpdate);
    Step(0.1f);
    // Both new animations drive a's position.x, so one replaces the other and reports not
    // finished, while the survivor finishes and starts the third. That one ends in the last step
    // as the sixth stop.
    EXPECT_EQ(5u, m_Stops.size());
    Step(0.1f);
    EXPECT_EQ(6u, m_Stops.size());
    EXPECT_EQ(0u, World()->m_Animations.Size());
}

// Listeners are found by their first user data: x is shared by two animations and y has one, which
// makes two table entries.
TEST_F(AnimTest, RemovedCallbacksLeaveTheAnimationsRunning)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    int x = 0, y = 0;
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 1.0f, 0.0f, true, &x));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.y", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 1.0f, 0.0f, true, &y));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f, 0.5f, true, &x));
    EXPECT_EQ(2u, World()->m_ListenerTable.Size());
    RemoveAnimationCallbacks(m_Collection, &x);
    // The second call finds nothing for x any more and must leave y's entry alone.
    RemoveAnimationCallbacks(m_Collection, &x);
    EXPECT_EQ(1u, World()->m_ListenerTable.Size());
    Step(1.0f);
    // Only the composite without a callback drives z, so reaching 1 proves that it ran to its end.
    EXPECT_EQ(1.0f, GetPosition(go).getZ());
    ASSERT_EQ(1u, m_Stops.size());
    EXPECT_EQ(&y, m_Stops[0].m_UserData1);
    EXPECT_EQ(0u, World()->m_ListenerTable.Size());
}

// Deletion reports each stopped animation once and unfinished, even euler.z, which is still in its
// delay. The other instance's animation must go on undisturbed.
TEST_F(AnimTest, DeletingAnInstanceRemovesItsAnimations)
{
    MakeCollection();
    HInstance a = MakeObject("a");
    HInstance b = MakeObject("b");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(a, "position", PLAYBACK_LOOP_FORWARD, PropertyValue(1.0f), 1.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(b, "position.x", PLAYBACK_LOOP_FORWARD, PropertyValue(1.0f), 1.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(a, "euler.z", PLAYBACK_LOOP_FORWARD, PropertyValue(90.0f), 1.0f, 2.0f));
    Step(0.5f);
    Delete(m_Collection, a, false);
    // Delete only marks the instance; its animations go when PostUpdate carries the deletion out.
    EXPECT_TRUE(m_Stops.empty());
    ASSERT_TRUE(PostUpdate(m_Collection));
    ASSERT_EQ(2u, m_Stops.size());
    EXPECT_EQ(H("position"), m_Stops[0].m_PropertyId);
    EXPECT_EQ(H("euler.z"), m_Stops[1].m_PropertyId);
    for (const Stop& s : m_Stops)
        EXPECT_FALSE(s.m_Finished);
    // Removing a's five records moves b's to index 0, and the instance table has to follow for b
    // to be found again.
    ASSERT_EQ(1u, World()->m_Animations.Size());
    EXPECT_EQ(b, World()->m_Animations[0].m_Instance);
    EXPECT_EQ(1u, World()->m_InstanceTable.Size());
    Step(0.25f);
    EXPECT_NEAR(0.75f, X(b), 1e-4f);

    // The collection's deletion takes the rest the same way.
    DeleteCollection(m_Collection);
    // Cleared so that the fixture does not go on holding a deleted collection.
    m_Collection = 0;
    EXPECT_EQ(3u, m_Stops.size());
}

// The callback of a's finished animation removes b's while the update is still walking the
// records. They may only be marked as stopped at that point; by the end of the update b has been
// reported and both records are gone.
TEST_F(AnimTest, DeletionFromACallbackDuringUpdateOnlyStops)
{
    MakeCollection();
    HInstance a = MakeObject("a");
    HInstance b = MakeObject("b");
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(a, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(b, "position.x", PLAYBACK_LOOP_FORWARD, PropertyValue(1.0f), 1.0f));
    m_OnStopped = [&](HInstance instance, tnHash64, bool) {
        // b's own stop comes through this hook too, and the check keeps it from asking for the
        // deletion again.
        if (instance == a)
            DeleteAnimations(m_Collection, b);
    };
    Step(0.25f);
    ASSERT_EQ(2u, m_Stops.size());
    EXPECT_FALSE(m_Stops[1].m_Finished);
    EXPECT_EQ(b, m_Stops[1].m_Instance);
    EXPECT_EQ(0u, World()->m_Animations.Size());
}

// Calls the component update directly, since Step does not show its result. Without animations the
// flag must stay false; with one it must be set, even in the step that finishes it.
TEST_F(AnimTest, TransformsAreReportedMovedWhileAnimationsRun)
{
    MakeCollection();
    HInstance go = MakeObject("go");
    ComponentsUpdateParams params;
    UpdateContext context;
    context.m_DT = 0.5f;
    params.m_Collection = m_Collection;
    params.m_UpdateContext = &context;
    params.m_World = World();
    params.m_Context = 0;
    ComponentsUpdateResult result = { false };
    EXPECT_EQ(UPDATE_RESULT_OK, CompAnimUpdate(&params, &result));
    EXPECT_FALSE(result.m_TransformsUpdated);
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f));
    EXPECT_EQ(UPDATE_RESULT_OK, CompAnimUpdate(&params, &result));
    EXPECT_TRUE(result.m_TransformsUpdated);
    // If this stayed set after the update, later deletions would keep being treated as if they
    // came from inside one.
    EXPECT_FALSE(World()->m_InUpdate);
}

// Fills the store with 65 animations on each of 1000 instances. They all drive position.x and have
// no callback, so neither listeners nor stops get in the way of the limit under test.
TEST_F(AnimTest, The65001stAnimationIsRefused)
{
    MakeCollection(1024);
    const uint32_t instances = 1000;
    const uint32_t per_instance = MAX_ANIMATION_COUNT / instances;
    std::vector<HInstance> gos;
    for (uint32_t i = 0; i < instances; ++i)
    {
        HInstance go = NewInstance(m_Collection, 0);
        ASSERT_NE(nullptr, go);
        gos.push_back(go);
        for (uint32_t j = 0; j < per_instance; ++j)
            ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_LOOP_FORWARD, PropertyValue(1.0f), 1.0f, 0.0f, false));
    }
    ASSERT_EQ((uint32_t)MAX_ANIMATION_COUNT, World()->m_Animations.Size());
    EXPECT_EQ((uint32_t)MAX_ANIMATION_COUNT, World()->m_Animations.Capacity());

    // Created after the store is filled, so the count below covers just the one refused call.
    tnTest::LogCapture log;
    EXPECT_EQ(PROPERTY_RESULT_BUFFER_OVERFLOW, Go(gos[0], "position.y", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 1.0f));
    EXPECT_EQ(1u, log.Count("Animation could not be stored since the buffer is full (65000)."));
    EXPECT_EQ((uint32_t)MAX_ANIMATION_COUNT, World()->m_Animations.Size());

    // The newest of each chain replaces the others when they all start.
    Step(0.25f);
    // Of the 65 animations per instance one is left, which frees 64000 records, so the call that
    // was refused before now succeeds.
    EXPECT_EQ(instances, World()->m_Animations.Size());
    EXPECT_NEAR(0.25f, X(gos[0]), 1e-4f);
    EXPECT_EQ(PROPERTY_RESULT_OK, Go(gos[0], "position.y", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 1.0f));
}

// The collection size of 2 also limits the listener table. The third listener fails after its
// animation record has been made, so that record has to be taken out again.
TEST_F(AnimTest, FullListenerTableUndoesTheRecord)
{
    MakeCollection(2);
    HInstance go = MakeObject("go");
    // Only the addresses matter, as three different listener keys; the values are never read.
    int listeners[3];
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f, 0.0f, true, &listeners[0]));
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.y", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f, 0.0f, true, &listeners[1]));
    tnTest::LogCapture log;
    EXPECT_EQ(PROPERTY_RESULT_BUFFER_OVERFLOW,
              Go(go, "position.z", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f, 0.0f, true, &listeners[2]));
    EXPECT_EQ(1u, log.Count("Animation listener could not be stored since the buffer is full (2)."));
    EXPECT_EQ(2u, World()->m_Animations.Size());
    // The same listener still chains, and the instance chain is intact.
    ASSERT_EQ(PROPERTY_RESULT_OK, Go(go, "position.z", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 0.5f, 0.0f, true, &listeners[1]));
    Step(0.5f);
    EXPECT_EQ(3u, m_Stops.size());
    EXPECT_EQ(1.0f, GetPosition(go).getZ());
    EXPECT_EQ(0u, World()->m_Animations.Size());
    // Empty tables show that the refused call left no entry behind in any chain.
    EXPECT_EQ(0u, World()->m_InstanceTable.Size());
    EXPECT_EQ(0u, World()->m_ListenerTable.Size());
}

// Rebuilds the register without the animation type. Animate must refuse, while cancelling,
// removing callbacks and deleting pass as if there were simply nothing to do.
TEST_F(AnimTest, WithoutAnAnimationWorldNothingIsStored)
{
    // The core's own tests run without the type: deletion must not mind.
    DeleteRegister(m_Register);
    m_Register = NewRegister();
    // The resources keep their own pointer to the register, which would otherwise still name the
    // deleted one.
    m_Resources.m_Register = m_Register;
    RegisterTypes();
    m_Collection = NewCollection("bare", m_Factory, m_Register, 4);
    ASSERT_NE(nullptr, m_Collection);
    HInstance go = MakeObject("go");
    EXPECT_EQ(nullptr, GetAnimWorld(m_Collection));
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_OPERATION, Go(go, "position.x", PLAYBACK_ONCE_FORWARD, PropertyValue(1.0f), 1.0f));
    EXPECT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_Collection, go, 0, H("position.x")));
    RemoveAnimationCallbacks(m_Collection, 0);
    Delete(m_Collection, go, false);
    EXPECT_TRUE(PostUpdate(m_Collection));
}
