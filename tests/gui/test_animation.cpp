// Node animation: the step's arithmetic, playback modes, replacement and
// cancellation, completion reports and curve releases, and flipbooks.
#include "gui/gui_test_util.h"

#include <algorithm>
#include <functional>

using namespace tnGuiTest;

namespace
{
    // A curve that counts its releases.
    struct CountingCurve
    {
        int m_Released = 0;

        // The curve carries the address of this counter, so the counter must outlive any animation
        // that holds the curve. Copies of the curve share the counter, which lets a double release
        // show up as 2.
        tnEasing::Curve Get(uint32_t type = tnEasing::TYPE_LINEAR)
        {
            tnEasing::Curve curve(type);
            curve.m_ReleaseCallback = Release;
            curve.m_UserData1 = this;
            return curve;
        }

        static void Release(tnEasing::Curve* curve)
        {
            ++((CountingCurve*)curve->m_UserData1)->m_Released;
        }
    };

    // Records "finished <name>" or "stopped <name>", the name coming as user data 1.
    void Complete(Scene*, HNode, bool finished, void* user_data1, void*)
    {
        // The name must be a C string that lives until the report; the tests pass literals.
        Recorder::Add(std::string(finished ? "finished " : "stopped ") + (const char*)user_data1);
    }

    class GuiAnimationTest : public GuiTest
    {
    protected:
        // The address of the float identifies its animation: Find compares it with m_Value, and
        // AnimateNode is given the same pointer.
        float* Value(HNode node, Property property, int component)
        {
            return &Node(node)->m_Properties[property][component];
        }

        // Animates one float, by default the x position, and reports through Complete under the
        // given name. Returns null when the scene has no room for another animation.
        Animation* Animate(HNode node, float to, float duration, float delay = 0.0f, const char* name = "a",
                           Playback playback = PLAYBACK_ONCE_FORWARD, const tnEasing::Curve& curve = tnEasing::Curve(),
                           Property property = PROPERTY_POSITION, int component = 0)
        {
            return AnimateNode(m_Scene, node, Value(node, property, component), to, curve, playback, duration, delay, 1.0f, Complete,
                               (void*)name, 0);
        }

        // Returns a pointer into the scene's array, or null if the float isn't animated. Look it
        // up again after each call that may add or remove animations, since entries can move.
        Animation* Find(HNode node, Property property, int component)
        {
            for (uint32_t i = 0; i < m_Scene->m_Animations.Size(); ++i)
            {
                if (m_Scene->m_Animations[i].m_Value == Value(node, property, component))
                    return &m_Scene->m_Animations[i];
            }
            return 0;
        }

        std::vector<std::string>& Events() { return m_Recorder.m_Events; }

        // A texture-set node over the atlas "atlas" of 512 x 256.
        HNode FlipbookNode()
        {
            // The texture is added only once per scene, so tests can ask for several nodes in a
            // loop.
            if (!m_Scene->m_Textures.Get(tnHashString64("atlas")))
            {
                EXPECT_EQ(RESULT_OK, AddTexture(m_Scene, "atlas", &m_Atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 512, 256));
            }
            const HNode node = Box();
            EXPECT_EQ(RESULT_OK, SetNodeTexture(m_Scene, node, "atlas"));
            return node;
        }

        // A flipbook is an ordinary animation whose target is the node's cursor float, so it is
        // found by address just as in Find. Null means nothing is moving the cursor.
        Animation* Cursor(HNode node)
        {
            for (uint32_t i = 0; i < m_Scene->m_Animations.Size(); ++i)
            {
                if (m_Scene->m_Animations[i].m_Value == &Node(node)->m_FlipbookAnimPosition)
                    return &m_Scene->m_Animations[i];
            }
            return 0;
        }

        // Only the address matters: it is the texture source under which animations are registered
        // in m_TextureSets.
        int   m_Atlas = 0;
        // The descriptions point here. The tests check whether a UV pointer is returned, not the
        // values behind it.
        float m_TexCoords[8 * 16] = {};
    };
}

// With dt 0.45 the second step reaches 0.9, and the 0.1 left is below half a step (0.225), so the
// animation ends at once. With dt 0.6 the first step leaves 0.4, more than 0.3, so it goes on. In
// the delay case 0.2 of the second step uses up the delay and the remaining 0.1 counts as elapsed
// time.
TEST_F(GuiAnimationTest, TheStepSnapsWhenLessThanHalfAStepRemains)
{
    struct Case
    {
        const char*        m_Name;
        float              m_Delay;
        float              m_DT;
        std::vector<float> m_Elapsed;   // after each step
        std::vector<float> m_Delays;
        // The index 99 is beyond the listed steps, so such a case never takes the completion
        // branch.
        uint32_t           m_FinishedAt; // step index of the completion, or 99
    };
    const Case cases[] =
    {
        { "dt 0.6", 0.0f, 0.6f, { 0.6f, 1.0f }, { 0.0f, 0.0f }, 1 },
        { "dt 0.45", 0.0f, 0.45f, { 0.45f, 1.0f }, { 0.0f, 0.0f }, 1 },
        { "delay 0.5 at dt 0.3", 0.5f, 0.3f, { 0.0f, 0.1f }, { 0.2f, 0.0f }, 99 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Events().clear();
        const HNode node = Box(0, 0);
        // Starting at 10 rather than 0 shows that the value runs from the node's current position:
        // elapsed 0.6 gives 16.
        SetNodePosition(m_Scene, node, tnVMath::Point3(10, 0, 0));
        Animate(node, 20.0f, 1.0f, c.m_Delay);
        for (size_t step = 0; step < c.m_Elapsed.size(); ++step)
        {
            UpdateScene(m_Scene, c.m_DT);
            Animation* animation = Find(node, PROPERTY_POSITION, 0);
            if (step == c.m_FinishedAt)
            {
                EXPECT_EQ(nullptr, animation);
                // Compared exactly, since on completion the value has to be the target itself and
                // not a curve sample near it.
                EXPECT_EQ(20.0f, *Value(node, PROPERTY_POSITION, 0));
                EXPECT_EQ(std::vector<std::string>({ "finished a" }), Events());
                // The animation has left the array, so there is nothing to compare with the case's
                // elapsed and delay entries for this step.
                continue;
            }
            ASSERT_NE(nullptr, animation) << step;
            EXPECT_FLOAT_EQ(c.m_Elapsed[step], animation->m_Elapsed) << step;
            EXPECT_FLOAT_EQ(c.m_Delays[step], animation->m_Delay) << step;
            EXPECT_FLOAT_EQ(10.0f + 10.0f * c.m_Elapsed[step], *Value(node, PROPERTY_POSITION, 0)) << step;
        }
        // The delayed case is still running here. Deleting its node ends it and reports a stop,
        // which is cleared before the next check.
        DeleteNode(m_Scene, node, true);
    }

    // From 0.85 a step of 0.1 leaves exactly half a step: it snaps.
    Events().clear();
    const HNode node = Box();
    Animate(node, 1.0f, 1.0f);
    // One normal step gets the animation under way before its elapsed time is overwritten by hand.
    UpdateScene(m_Scene, 0.1f);
    Find(node, PROPERTY_POSITION, 0)->m_Elapsed = 0.85f;
    UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(std::vector<std::string>({ "finished a" }), Events());
}

// Backward playback runs from the target to the start value. Ping-pong fits both ways into the
// duration, so a quarter of the time already covers half the distance. Loops show their end value
// for one sample before the next round begins: forward gives 1.0, then 0.25.
TEST_F(GuiAnimationTest, PlaybackModes)
{
    struct Case { const char* m_Name; Playback m_Playback; std::vector<float> m_Values; };
    // Duration 1, from 0 to 1, sampled at dt 0.25 (the linear curve is tabulated, hence the tolerance).
    const Case cases[] =
    {
        { "once forward", PLAYBACK_ONCE_FORWARD, { 0.25f, 0.5f, 0.75f, 1.0f } },
        { "once backward", PLAYBACK_ONCE_BACKWARD, { 0.75f, 0.5f, 0.25f, 0.0f } },
        { "once ping-pong", PLAYBACK_ONCE_PINGPONG, { 0.5f, 1.0f, 0.5f, 0.0f } },
        { "loop forward", PLAYBACK_LOOP_FORWARD, { 0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f } },
        { "loop backward", PLAYBACK_LOOP_BACKWARD, { 0.75f, 0.5f, 0.25f, 0.0f, 0.75f } },
        { "loop ping-pong", PLAYBACK_LOOP_PINGPONG, { 0.5f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        const HNode node = Box(0, 0);
        Animate(node, 1.0f, 1.0f, 0.0f, "a", c.m_Playback);
        for (size_t step = 0; step < c.m_Values.size(); ++step)
        {
            UpdateScene(m_Scene, 0.25f);
            EXPECT_NEAR(c.m_Values[step], *Value(node, PROPERTY_POSITION, 0), 1e-5f) << step;
            if (c.m_Playback == PLAYBACK_LOOP_PINGPONG && step == 3)
            {
                // Both rounds of a ping-pong give the same samples, so the values can't reveal the
                // turn at the end of the first round; the flag can.
                ASSERT_NE(nullptr, Find(node, PROPERTY_POSITION, 0));
                EXPECT_TRUE(Find(node, PROPERTY_POSITION, 0)->m_Flags & ANIMATION_REVERSED);
            }
        }
        DeleteNode(m_Scene, node, true);
    }
}

// The first step of 0.3 leaves 0.2 of the delay and must not touch the value. The second uses up
// the rest, and the jump, the report and the removal all happen within that step.
TEST_F(GuiAnimationTest, AZeroDurationAnimationJumpsAfterItsDelay)
{
    const HNode node = Box(0, 0);
    Animate(node, 5.0f, 0.0f, 0.5f);
    UpdateScene(m_Scene, 0.3f);
    EXPECT_EQ(0.0f, *Value(node, PROPERTY_POSITION, 0));
    EXPECT_TRUE(Events().empty());
    UpdateScene(m_Scene, 0.3f);
    EXPECT_EQ(5.0f, *Value(node, PROPERTY_POSITION, 0));
    EXPECT_EQ(std::vector<std::string>({ "finished a" }), Events());
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
}

// The four components share one curve and one callback, so the curve must be released once and the
// report made once, although the animations can end separately.
TEST_F(GuiAnimationTest, AWholeVectorIsFourAnimationsWithOneReport)
{
    const HNode node = Box(0, 0);
    CountingCurve curve;
    AnimateNodeHash(m_Scene, node, tnHashString64("position"), tnVMath::Vector4(1, 2, 3, 4), curve.Get(), PLAYBACK_ONCE_FORWARD, 1.0f,
                    0.0f, Complete, (void*)"position", 0);
    EXPECT_EQ(4u, m_Scene->m_Animations.Size());
    // Cancelling x neither reports nor releases the shared curve, as the single event and single
    // release below show. The entry is gone from the array after the next step.
    CancelAnimationHash(m_Scene, node, tnHashString64("position.x"));
    UpdateScene(m_Scene, 0.5f);
    EXPECT_EQ(3u, m_Scene->m_Animations.Size());
    // The cancelled x keeps its value while y goes on: halfway from 0 to 2 is 1.
    EXPECT_EQ(0.0f, *Value(node, PROPERTY_POSITION, 0));
    EXPECT_FLOAT_EQ(1.0f, *Value(node, PROPERTY_POSITION, 1));
    UpdateScene(m_Scene, 0.5f);
    EXPECT_EQ(std::vector<std::string>({ "finished position" }), Events());
    EXPECT_EQ(1, curve.m_Released);
    EXPECT_FLOAT_EQ(4.0f, *Value(node, PROPERTY_POSITION, 3));

    // A component name starts one, towards that component of the targets.
    AnimateNodeHash(m_Scene, node, tnHashString64("scale.y"), tnVMath::Vector4(7, 8, 9, 10), tnEasing::Curve(), PLAYBACK_ONCE_FORWARD,
                    1.0f, 0.0f, 0, 0, 0);
    ASSERT_EQ(1u, m_Scene->m_Animations.Size());
    // The y component picks the second of the four targets, 8, and the rest are ignored.
    EXPECT_EQ(8.0f, m_Scene->m_Animations[0].m_To);
    EXPECT_EQ(Value(node, PROPERTY_SCALE, 1), m_Scene->m_Animations[0].m_Value);
    AnimateNode(m_Scene, node, PROPERTY_COLOR, tnVMath::Vector4(0.0f), tnEasing::Curve(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 0, 0, 0);
    // The overload that takes a property instead of a name starts all four components, next to the
    // scale animation that is still running.
    EXPECT_EQ(5u, m_Scene->m_Animations.Size());
}

TEST_F(GuiAnimationTest, UnknownNamesStartAndCancelNothing)
{
    // The functions receive only a hash, so the message can show the name as text only with
    // reverse hashing on. The switch is global and is turned off again at the end.
    tnHashEnableReverseHash(true);
    const HNode node = Box();
    LogCapture log;
    // The misspelling is deliberate: the name must match no property.
    AnimateNodeHash(m_Scene, node, tnHashString64("positon"), tnVMath::Vector4(1.0f), tnEasing::Curve(), PLAYBACK_ONCE_FORWARD, 1.0f,
                    0.0f, 0, 0, 0);
    CancelAnimationHash(m_Scene, node, tnHashString64("positon"));
    // One line comes from the attempt to animate and one from the attempt to cancel.
    EXPECT_EQ(2u, log.Count("ERROR:GUI: property 'positon' not found"));
    EXPECT_EQ(0u, m_Scene->m_Animations.Size());
    tnHashEnableReverseHash(false);
}

// A float has at most one animation. Starting another ends the old one inside the call, with a
// stopped report and a curve release, before any further step runs.
TEST_F(GuiAnimationTest, ASecondAnimationOfAFloatReplacesTheFirst)
{
    const HNode node = Box();
    CountingCurve first;
    AnimateNodeHash(m_Scene, node, tnHashString64("color.w"), tnVMath::Vector4(0.0f), first.Get(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f,
                    Complete, (void*)"first", 0);
    UpdateScene(m_Scene, 0.5f);
    AnimateNodeHash(m_Scene, node, tnHashString64("color.w"), tnVMath::Vector4(1.0f), tnEasing::Curve(), PLAYBACK_ONCE_FORWARD, 1.0f,
                    0.0f, Complete, (void*)"second", 0);
    EXPECT_EQ(std::vector<std::string>({ "stopped first" }), Events());
    EXPECT_EQ(1, first.m_Released);
    ASSERT_EQ(1u, m_Scene->m_Animations.Size());
    // The replacement starts its own timeline and doesn't inherit the 0.5 already elapsed.
    EXPECT_EQ(0.0f, m_Scene->m_Animations[0].m_Elapsed);
    UpdateScene(m_Scene, 1.0f);
    EXPECT_EQ(std::vector<std::string>({ "stopped first", "finished second" }), Events());
    // Still 1: the later completion of the second animation must not release the first curve
    // again.
    EXPECT_EQ(1, first.m_Released);
}

TEST_F(GuiAnimationTest, AFullArrayRefusesAndReportsAtOnce)
{
    NewSceneParams params;
    params.m_MaxAnimations = 2;
    // The scene made by SetUp stays on the fixture's list and is deleted with this one.
    m_Scene = NewTestScene(params);
    const HNode node = Box();
    Animate(node, 1.0f, 1.0f, 0.0f, "x", PLAYBACK_ONCE_FORWARD, tnEasing::Curve(), PROPERTY_POSITION, 0);
    Animate(node, 1.0f, 1.0f, 0.0f, "y", PLAYBACK_ONCE_FORWARD, tnEasing::Curve(), PROPERTY_POSITION, 1);
    CountingCurve curve;
    LogCapture log;
    // A refused start must still settle what the caller handed over: the curve is released and the
    // callback told of the stop before null is returned. Otherwise the caller would wait for a
    // report that never comes.
    EXPECT_EQ(nullptr, Animate(node, 1.0f, 1.0f, 0.0f, "z", PLAYBACK_ONCE_FORWARD, curve.Get(), PROPERTY_POSITION, 2));
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Out of animation resources (2)"));
    EXPECT_EQ(1, curve.m_Released);
    EXPECT_EQ(std::vector<std::string>({ "stopped z" }), Events());
    EXPECT_EQ(2u, m_Scene->m_Animations.Size());

    // Replacing needs no room.
    EXPECT_NE(nullptr, Animate(node, 2.0f, 1.0f, 0.0f, "x again"));
}

// The node's own enabled flag isn't touched; disabling the parent is enough. While frozen, neither
// delay nor elapsed time advances, and after re-enabling the animation goes on from where it
// stood.
TEST_F(GuiAnimationTest, ADisabledAncestorFreezesTheAnimationDelayIncluded)
{
    const HNode parent = Box();
    const HNode node = Box(0, 0);
    SetNodeParent(m_Scene, node, parent, false);
    Animate(node, 10.0f, 1.0f, 0.5f);
    SetNodeEnabled(m_Scene, parent, false);
    UpdateScene(m_Scene, 0.3f);
    EXPECT_FLOAT_EQ(0.5f, Find(node, PROPERTY_POSITION, 0)->m_Delay);
    SetNodeEnabled(m_Scene, parent, true);
    UpdateScene(m_Scene, 0.3f);
    EXPECT_FLOAT_EQ(0.2f, Find(node, PROPERTY_POSITION, 0)->m_Delay);
    UpdateScene(m_Scene, 0.3f);
    SetNodeEnabled(m_Scene, parent, false);
    const float frozen = *Value(node, PROPERTY_POSITION, 0);
    // The step of 0.3 used the last 0.2 of the delay and 0.1 of the animation, a tenth of the way
    // to 10.
    EXPECT_FLOAT_EQ(1.0f, frozen);
    UpdateScene(m_Scene, 0.3f);
    EXPECT_EQ(frozen, *Value(node, PROPERTY_POSITION, 0));
    SetNodeEnabled(m_Scene, parent, true);
    UpdateScene(m_Scene, 0.3f);
    // Elapsed time goes from 0.1 to 0.4, so the frozen step has left no trace.
    EXPECT_FLOAT_EQ(4.0f, *Value(node, PROPERTY_POSITION, 0));
}

namespace
{
    // What the first completion callback of the re-entrancy test does.
    struct Reentry
    {
        Scene*         m_Scene;
        HNode          m_Victim;
        HNode          m_Target;
        CountingCurve* m_NewCurve;
    };
    // A completion callback is a plain function and can't capture, so the test leaves its nodes
    // and curve here before the step.
    Reentry g_Reentry;

    // Changes the animation array from inside the step that is walking it: deleting the victim
    // ends an animation, and AnimateNode adds one.
    void DeleteAndStart(Scene* scene, HNode node, bool finished, void* user_data1, void* user_data2)
    {
        Complete(scene, node, finished, user_data1, user_data2);
        DeleteNode(scene, g_Reentry.m_Victim, true);
        // Animates y, because x of the same node has its own animation, which this one would
        // replace.
        AnimateNode(scene, g_Reentry.m_Target, &GetNode(scene, g_Reentry.m_Target)->m_Properties[PROPERTY_POSITION][1], 3.0f,
                    g_Reentry.m_NewCurve->Get(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 1.0f, Complete, (void*)"new", 0);
    }
}

// The three animations end in the same step. The callback of the first deletes the node of the
// second and starts a new one, so entries may shift under the loop. The third must still finish
// exactly once, and the second must be reported as stopped, not finished.
TEST_F(GuiAnimationTest, CallbacksThatChangeTheArrayNeitherSkipNorRepeat)
{
    const HNode a = Box(0, 0);
    const HNode b = Box(0, 0);
    const HNode c = Box(0, 0);
    CountingCurve curve_a, curve_b, curve_c, curve_new;
    g_Reentry = { m_Scene, b, c, &curve_new };
    AnimateNode(m_Scene, a, Value(a, PROPERTY_POSITION, 0), 1.0f, curve_a.Get(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 1.0f, DeleteAndStart,
                (void*)"a", 0);
    AnimateNode(m_Scene, b, Value(b, PROPERTY_POSITION, 0), 1.0f, curve_b.Get(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 1.0f, Complete, (void*)"b", 0);
    AnimateNode(m_Scene, c, Value(c, PROPERTY_POSITION, 0), 1.0f, curve_c.Get(), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 1.0f, Complete, (void*)"c", 0);

    UpdateScene(m_Scene, 1.0f);
    EXPECT_EQ(std::vector<std::string>({ "finished a", "stopped b", "finished c" }), Events());
    EXPECT_EQ(1.0f, *Value(c, PROPERTY_POSITION, 0));
    // Started during the step: it waits for the next one.
    EXPECT_EQ(0.0f, *Value(c, PROPERTY_POSITION, 1));
    ASSERT_EQ(1u, m_Scene->m_Animations.Size());
    // An elapsed time of 0 shows that the step which created the entry didn't also advance it.
    EXPECT_EQ(0.0f, m_Scene->m_Animations[0].m_Elapsed);

    UpdateScene(m_Scene, 1.0f);
    EXPECT_EQ(std::vector<std::string>({ "finished a", "stopped b", "finished c", "finished new" }), Events());
    EXPECT_EQ(3.0f, *Value(c, PROPERTY_POSITION, 1));
    // Covers the different endings met here: completion for a, c and the new one, node deletion
    // for b.
    for (int released : { curve_a.m_Released, curve_b.m_Released, curve_c.m_Released, curve_new.m_Released })
        EXPECT_EQ(1, released);
}

// Each case ends the same animation by another route. The curve must be released exactly once on
// all of them, while the callback runs only where m_Event names a report; reset, clear and scene
// deletion are silent.
TEST_F(GuiAnimationTest, EveryCurveIsReleasedOnceHoweverItsAnimationEnds)
{
    struct Case { const char* m_Name; std::function<void(HNode node)> m_End; const char* m_Event; };
    const Case cases[] =
    {
        { "completion", [this](HNode) { UpdateScene(m_Scene, 1.0f); }, "finished a" },
        { "cancellation", [this](HNode node) { CancelAnimation(m_Scene, node, Value(node, PROPERTY_POSITION, 0)); UpdateScene(m_Scene, 0.1f); }, "stopped a" },
        { "replacement", [this](HNode node) { Animate(node, 2.0f, 1.0f, 0.0f, "b", PLAYBACK_LOOP_FORWARD); }, "stopped a" },
        { "node deleted", [this](HNode node) { DeleteNode(m_Scene, node, true); }, "stopped a" },
        { "node marked deleted", [this](HNode node) { Node(node)->m_Deleted = 1; UpdateScene(m_Scene, 0.1f); }, "stopped a" },
        { "parent deleted", [this](HNode node) { DeleteNode(m_Scene, GetNodeHandle(&m_Scene->m_Nodes[Node(node)->m_ParentIndex]), true); }, "stopped a" },
        { "reset", [this](HNode) { ResetNodes(m_Scene); }, 0 },
        { "clear", [this](HNode) { ClearNodes(m_Scene); }, 0 },
        { "scene deleted", [this](HNode) { Forget(m_Scene); DeleteScene(m_Scene); m_Scene = NewTestScene(); }, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Events().clear();
        const HNode parent = Box();
        const HNode node = Box();
        SetNodeParent(m_Scene, node, parent, false);
        CountingCurve curve;
        ASSERT_NE(nullptr, Animate(node, 1.0f, 0.5f, 0.0f, "a", PLAYBACK_ONCE_FORWARD, curve.Get()));
        c.m_End(node);
        EXPECT_EQ(1, curve.m_Released);
        // Each step is longer than the animation's 0.5, so an entry left behind by mistake would
        // complete now and show up as a second release or an extra event.
        UpdateScene(m_Scene, 1.0f);
        UpdateScene(m_Scene, 1.0f);
        EXPECT_EQ(1, curve.m_Released);
        if (c.m_Event)
        {
            ASSERT_FALSE(Events().empty());
            EXPECT_EQ(c.m_Event, Events()[0]);
            EXPECT_EQ(1, std::count(Events().begin(), Events().end(), std::string(c.m_Event)));
        }
        else
        {
            EXPECT_TRUE(Events().empty());
        }
        // Also removes the looping animation of the replacement case, so the next case starts with
        // no nodes.
        ClearNodes(m_Scene);
    }
}

// The description has eight frames at 8 fps, one second each way, so ping-pong lasts two. An
// offset of 0.5 puts the cursor halfway up, which is 0.5 seconds in, at frame 4 + 0.5 * 8 = 8.
TEST_F(GuiAnimationTest, AFlipbookAnimatesTheCursorOverItsFrames)
{
    m_TextureSets.Add(&m_Atlas, "bounce", MakeAnimDesc(4, 12, PLAYBACK_LOOP_PINGPONG, 8, m_TexCoords, 512, 256));
    const HNode node = FlipbookNode();
    ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "bounce", 0.5f, 1.0f, 0, 0, 0));
    Animation* cursor = Cursor(node);
    ASSERT_NE(nullptr, cursor);
    EXPECT_FLOAT_EQ(2.0f, cursor->m_Duration);
    EXPECT_FLOAT_EQ(0.5f, cursor->m_Elapsed);
    EXPECT_FLOAT_EQ(0.5f, GetNodeFlipbookCursor(m_Scene, node));
    EXPECT_FALSE(cursor->m_Flags & ANIMATION_CAPTURE_FROM);
    EXPECT_EQ(tnHashString64("bounce"), GetNodeFlipbookAnimId(m_Scene, node));
    EXPECT_EQ(8, GetNodeAnimationFrame(m_Scene, node));

    // Ping-pong: at elapsed 1 the cursor is at the end, at 2 back at the start.
    UpdateScene(m_Scene, 0.5f);
    EXPECT_NEAR(1.0f, GetNodeFlipbookCursor(m_Scene, node), 1e-5f);
    // A cursor of 1.0 would compute to frame 12, which lies outside the range, so the last frame,
    // 11, is expected.
    EXPECT_EQ(11, GetNodeAnimationFrame(m_Scene, node));
    UpdateScene(m_Scene, 1.0f);
    EXPECT_NEAR(0.0f, GetNodeFlipbookCursor(m_Scene, node), 1e-5f);
    EXPECT_EQ(4, GetNodeAnimationFrame(m_Scene, node));

    SetNodeFlipbookPlaybackRate(m_Scene, node, 2.0f);
    EXPECT_EQ(2.0f, GetNodeFlipbookPlaybackRate(m_Scene, node));
    SetNodeFlipbookCursor(m_Scene, node, 0.25f);
    // The way up takes half of the two-second duration, so cursor 0.25 is reached after 0.25
    // seconds. The playback rate of 2 doesn't enter into this conversion.
    EXPECT_FLOAT_EQ(0.25f, Cursor(node)->m_Elapsed);
    SetNodeFlipbookCursor(m_Scene, node, 7.0f);
    // Positions beyond the end are clamped to 1.
    EXPECT_EQ(1.0f, GetNodeFlipbookCursor(m_Scene, node));

    CancelNodeFlipbookAnim(m_Scene, node);
    // The id is cleared by the cancel call itself, whereas the absence of the cursor animation is
    // checked after the next step.
    EXPECT_EQ(0u, GetNodeFlipbookAnimId(m_Scene, node));
    UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(nullptr, Cursor(node));
    // With no cursor animation there is no rate to read, and the getter gives 0.
    EXPECT_EQ(0.0f, GetNodeFlipbookPlaybackRate(m_Scene, node));
}

// Four frames at 4 fps last one second. Played backward, the cursor falls from 1 to 0, so position
// 0.25 comes after 0.75 seconds. Ping-pong takes two seconds in all and passes 0.25 on the way up
// after 0.25 seconds.
TEST_F(GuiAnimationTest, CursorPositionsFollowThePlayback)
{
    struct Case { Playback m_Playback; float m_Cursor; float m_Elapsed; };
    const Case cases[] =
    {
        { PLAYBACK_ONCE_FORWARD, 0.25f, 0.25f },
        { PLAYBACK_LOOP_BACKWARD, 0.25f, 0.75f },
        { PLAYBACK_ONCE_BACKWARD, 0.25f, 0.75f },
        { PLAYBACK_ONCE_PINGPONG, 0.25f, 0.25f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Playback);
        // Adding "run" again replaces the description of the previous case, and each case plays it
        // on a node of its own.
        m_TextureSets.Add(&m_Atlas, "run", MakeAnimDesc(0, 4, c.m_Playback, 4, m_TexCoords, 512, 256));
        const HNode node = FlipbookNode();
        ASSERT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "run", 0.0f, 1.0f, 0, 0, 0));
        SetNodeFlipbookCursor(m_Scene, node, c.m_Cursor);
        EXPECT_FLOAT_EQ(c.m_Elapsed, Cursor(node)->m_Elapsed);
    }
}

TEST_F(GuiAnimationTest, FlipbookFailures)
{
    tnHashEnableReverseHash(true);
    // The double answers -1 for names it doesn't know, which the core words as not found. The code
    // -3 must lead to the general message that quotes the result.
    m_TextureSets.Fail(&m_Atlas, "broken", -3);
    const HNode node = FlipbookNode();
    const HNode box = Box();

    struct Case { const char* m_Name; HNode m_Node; const char* m_Animation; Result m_Expected; const char* m_Log; };
    const Case cases[] =
    {
        { "no name", node, 0, RESULT_INVAL_ERROR, "ERROR:GUI: PlayNodeFlipbookAnim called with invalid anim name." },
        { "a plain box", box, "walk", RESULT_INVAL_ERROR, "ERROR:GUI: PlayNodeFlipbookAnim called with node not containing animation." },
        { "unknown animation", node, "missing", RESULT_RESOURCE_NOT_FOUND, "WARNING:GUI: The animation 'missing' could not be found." },
        { "other failure", node, "broken", RESULT_RESOURCE_NOT_FOUND, "WARNING:GUI: Error playing animation 'broken' (result -3)." },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture log;
        // The case without a name goes through the hash variant with id 0, so no null string is
        // passed.
        const Result result = c.m_Animation ? PlayNodeFlipbookAnim(m_Scene, c.m_Node, c.m_Animation, 0.0f, 1.0f, 0, 0, 0)
                                            : PlayNodeFlipbookAnimHash(m_Scene, c.m_Node, 0, 0.0f, 1.0f, 0, 0, 0);
        EXPECT_EQ(c.m_Expected, result);
        EXPECT_EQ(1u, log.Count(c.m_Log)) << log.All();
        // After a failure the node must look as if nothing had been played: no id, frame -1 and no
        // cursor animation.
        EXPECT_EQ(0u, GetNodeFlipbookAnimId(m_Scene, c.m_Node));
        EXPECT_EQ(-1, GetNodeAnimationFrame(m_Scene, c.m_Node));
        EXPECT_EQ(nullptr, Cursor(c.m_Node));
    }

    NewSceneParams params;
    params.m_FetchTextureSetAnimCallback = 0;
    // Made with NewScene directly, since NewTestScene would put the fetch callback back. It isn't
    // on the fixture's list, so the test deletes it at the end.
    Scene* without = NewScene(m_Context, &params);
    int atlas = 0;
    ASSERT_EQ(RESULT_OK, AddTexture(without, "atlas", &atlas, NODE_TEXTURE_TYPE_TEXTURE_SET, 4, 4));
    const HNode lone = NewNode(without, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_BOX);
    ASSERT_EQ(RESULT_OK, SetNodeTexture(without, lone, "atlas"));
    LogCapture log;
    EXPECT_EQ(RESULT_RESOURCE_NOT_FOUND, PlayNodeFlipbookAnim(without, lone, "walk", 0.0f, 1.0f, 0, 0, 0));
    EXPECT_EQ(1u, log.Count("ERROR:GUI: PlayNodeFlipbookAnim called with node in scene with no FetchTextureSetAnimCallback set."));
    // The missing callback is reported twice: first as an error of its own, then as a failed fetch
    // with result -2.
    EXPECT_EQ(1u, log.Count("WARNING:GUI: Error playing animation 'walk' (result -2)."));
    DeleteScene(without);
    tnHashEnableReverseHash(false);
}

// Playing succeeds in all four cases, but no cursor animation is created. With no playback or zero
// fps the node shows the first frame, 2, and the offset of 0.5 has no effect. A range with no
// frames gives frame -1 and no UV coordinates.
TEST_F(GuiAnimationTest, FlipbooksWithoutMotionShowAStillFrame)
{
    struct Case { const char* m_Name; TextureSetAnimDesc m_Desc; int32_t m_Frame; };
    const Case cases[] =
    {
        { "no playback", MakeAnimDesc(2, 6, PLAYBACK_NONE, 8, m_TexCoords, 512, 256), 2 },
        { "zero fps", MakeAnimDesc(2, 6, PLAYBACK_LOOP_FORWARD, 0, m_TexCoords, 512, 256), 2 },
        { "empty range", MakeAnimDesc(6, 6, PLAYBACK_LOOP_FORWARD, 8, m_TexCoords, 512, 256), -1 },
        { "reversed range", MakeAnimDesc(6, 2, PLAYBACK_ONCE_FORWARD, 8, m_TexCoords, 512, 256), -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        Events().clear();
        m_TextureSets.Add(&m_Atlas, "still", c.m_Desc);
        const HNode node = FlipbookNode();
        EXPECT_EQ(RESULT_OK, PlayNodeFlipbookAnim(m_Scene, node, "still", 0.5f, 1.0f, Complete, (void*)"still", 0));
        EXPECT_EQ(nullptr, Cursor(node));
        EXPECT_EQ(c.m_Frame, GetNodeAnimationFrame(m_Scene, node));
        // UV coordinates must be missing exactly when there is no frame.
        EXPECT_EQ(c.m_Frame < 0, GetNodeFlipbookAnimUV(m_Scene, node) == nullptr);
        // The callback is told at once that nothing will finish.
        EXPECT_EQ(std::vector<std::string>({ "stopped still" }), Events());
        UpdateScene(m_Scene, 1.0f);
        EXPECT_EQ(c.m_Frame, GetNodeAnimationFrame(m_Scene, node));
        // The step must not add a second report to the one made inside the play call.
        EXPECT_EQ(1u, Events().size());
    }
}
