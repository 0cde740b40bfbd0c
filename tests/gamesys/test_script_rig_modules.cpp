// The `spine` and `model` modules from a script beside a spine model and a
// model of the chain skeleton: play requests and their completion functions,
// argument errors, bone game objects, skins, IK targets and constants as
// they reach the drawn pixels.
#include "gamesys/script_module_test_util.h"

#include <string>
#include <vector>

#include "gamesys/components/comp_model.h"
#include "gamesys/components/comp_spine_model.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnVMath::Point3;
    using tnVMath::Quat;
    using tnVMath::Vector3;

    // Fixture with one game object, /runner, that carries the script, the spine model and the
    // model. Tests run Lua on it and compare the result with the component state in the engine.
    class RigModulesTest : public tnTest::ScriptModuleTest
    {
    protected:
        void SetUp() override
        {
            tnTest::ScriptModuleTest::SetUp();
            // A fatal failure in the base SetUp() only returns from that function, and a skip does
            // the same, so both are checked here before anything is spawned.
            if (HasFatalFailure() || IsSkipped())
                return;
            // Four units a texel from (10, 10): the spine model's hat over (10, 18)
            // to (14, 22), the model's quad over (10, 10) to (14, 14).
            m_Runner = Spawn("/rig_runner.goc", "/runner", Point3(10, 10, 0), Quat::identity(), Vector3(4, 4, 1));
            ASSERT_NE(nullptr, m_Runner);
            // A step of zero runs one update without moving time on, so animation cursors are not
            // advanced before a test begins.
            ASSERT_TRUE(Frame(0.0f));
        }

        void TearDown() override
        {
            // The globals that tests of this fixture set. They go before the base fixture ends,
            // and a test that adds another one should list it here.
            ClearGlobals({"done", "done_id", "expected"});
            tnTest::ScriptModuleTest::TearDown();
        }

        SpineModelComponent* Spine()
        {
            // Takes the first spine component, which is enough while the runner is the only object
            // with one. Tests that spawn further objects add models only.
            return World<SpineModelWorld>("spinemodelc")->m_Components.GetRawObjects()[0];
        }

        ModelComponent* Model(HInstance instance)
        {
            // Models are looked up by their instance because some tests spawn a second one, so an
            // index would not say whose it is. Returns null when the instance has no model.
            tnArray<ModelComponent*>& components = World<ModelWorld>("modelc")->m_Components.GetRawObjects();
            for (uint32_t i = 0; i < components.Size(); ++i)
                if (components[i]->m_Instance == instance)
                    return components[i];
            return 0;
        }

        PropertyValue Get(const char* component, const char* property)
        {
            PropertyValue value;
            // A failed lookup is reported but does not stop the test; the caller then compares a
            // default value.
            EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Runner, component, property, &value)) << property;
            return value;
        }

        // Turns a Lua condition into a number that Number() can read. Both false and nil become 0,
        // so an unset result counts as not true.
        bool True(const std::string& expression) { return Number("(" + expression + ") and 1 or 0") == 1.0; }

        // Puts an engine hash into a Lua global, so that a script can compare its own result with
        // `==`. lua_setglobal pops the pushed value and leaves the stack balanced.
        void Expect(const char* name, tnHash64 value)
        {
            tnScript::PushHashValue(L, value);
            lua_setglobal(L, name);
        }

        HInstance m_Runner = 0;
    };

    // One call with its expected outcome. The cursor and rate are read only when the call is meant
    // to work.
    struct PlayCase
    {
        const char* m_Component;
        std::string m_Call;
        const char* m_Error; // the end of the error, or "" when the call works
        float       m_Cursor;
        float       m_Rate;
    };
}

TEST_F(RigModulesTest, PlayRequestsStartAtTheComponentsDispatchWithTheirOffsetAndRate)
{
    // The 0.2 passed to model.play is not a start offset, so its cursor is expected at 0, while an
    // `offset` of 0.5 in the options table must show as 0.5. Options may be left out, but nil in
    // their place is refused when a function follows. The 'nosuch:/x' cases pass a table as the id
    // and expect the id error, which shows that the id is checked before the URL is resolved.
    const PlayCase cases[] = {
        {"spine", "spine.play('#spine', 'sample', go.PLAYBACK_LOOP_FORWARD, 0)", "", 0.0f, 1.0f},
        {"spine", "spine.play_anim('#spine', 'sample', go.PLAYBACK_LOOP_FORWARD)", "", 0.0f, 1.0f},
        {"spine", "spine.play_anim('#spine', 'sample', go.PLAYBACK_LOOP_FORWARD, { offset = 0.5, playback_rate = 2 })", "", 0.5f, 2.0f},
        {"spine", "spine.play_anim('#spine', 'sample', go.PLAYBACK_LOOP_FORWARD, nil, function() end)",
         "bad argument #4 to 'play_anim' (table expected, got nil)", 0.0f, 1.0f},
        {"spine", "spine.play('nosuch:/x', {}, go.PLAYBACK_LOOP_FORWARD, 0)", "(hash or string expected, got table)", 0.0f, 1.0f},
        {"model", "model.play('#model', 'sample', go.PLAYBACK_LOOP_FORWARD, 0.2)", "", 0.0f, 1.0f},
        {"model", "model.play_anim('#model', 'sample', go.PLAYBACK_LOOP_FORWARD, { offset = 0.5 })", "", 0.5f, 1.0f},
        {"model", "model.play_anim('#model', 'sample', go.PLAYBACK_LOOP_FORWARD, nil, function() end)",
         "bad argument #4 to 'play_anim' (table expected, got nil)", 0.0f, 1.0f},
        {"model", "model.play('nosuch:/x', {}, go.PLAYBACK_LOOP_FORWARD, 0)", "(hash or string expected, got table)", 0.0f, 1.0f},
        {"model", "model.set_constant('nosuch:/x', {}, vmath.vector4())", "(hash or string expected, got table)", 0.0f, 1.0f},
    };
    for (const PlayCase& c : cases)
    {
        SCOPED_TRACE(c.m_Call);
        // Setting the animation set again stops what the previous case started, so each case
        // begins with no animation. The assert after it makes sure that a later 'sample' comes
        // from this case's call.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/animations.animationsetc", "animations.animationsetc")); // nothing plays
        ASSERT_EQ(0u, Get(c.m_Component, "animation").m_Hash);
        // The request is a message: nothing has started when the call returns.
        const std::string error =
            Run(m_Runner, c.m_Call + "\nreturn go.get('#" + c.m_Component + "', 'animation') == hash('sample')", 0.0f);
        EXPECT_TRUE(tnTest::EndsWith(error, c.m_Error)) << error;
        // After an error no request may have been sent, so the component still has no animation.
        if (*c.m_Error)
        {
            EXPECT_EQ(0u, Get(c.m_Component, "animation").m_Hash);
            continue;
        }
        EXPECT_TRUE(True("test_results[1] == false"));
        EXPECT_EQ(tnHashString64("sample"), Get(c.m_Component, "animation").m_Hash);
        // The run used a step of 0, so the cursor still stands at the requested offset and can be
        // compared directly.
        EXPECT_NEAR(c.m_Cursor, Get(c.m_Component, "cursor").m_Number, 1e-5);
        EXPECT_NEAR(c.m_Rate, Get(c.m_Component, "playback_rate").m_Number, 1e-5);
    }
}

TEST_F(RigModulesTest, ACompletionFunctionRunsOnceAndACancelledPlayCallsNone)
{
    // Each entry is a format string with one %s for the completion function. Any other percent
    // sign in it would be read as a conversion.
    const char* const calls[] = {
        "spine.play_anim('#spine', 'bend', go.PLAYBACK_ONCE_FORWARD, {}, %s)",
        "spine.play('#spine', 'bend', go.PLAYBACK_ONCE_FORWARD, 0, %s)",
        "model.play('#model', 'bend', go.PLAYBACK_ONCE_FORWARD, 0.2, %s)",
        "model.play_anim('#model', 'bend', go.PLAYBACK_ONCE_FORWARD, { blend_duration = 0.2 }, %s)",
    };
    // Counts its calls instead of setting a flag, so a second completion would give 2 and fail the
    // check.
    const std::string function = "function(self, id, message) done = (done or 0) + 1; done_id = message.animation_id end";
    for (const char* call : calls)
    {
        SCOPED_TRACE(call);
        char text[512];
        // snprintf cuts text that does not fit, which would leave broken Lua. Call and function
        // together are far below 512 characters; longer cases need a larger array.
        snprintf(text, sizeof(text), call, function.c_str());
        // `done` is reset in the same script, because the previous round left its count behind.
        EXPECT_EQ("", Run(m_Runner, "done = nil\n" + std::string(text)));
        // Four steps of 0.5 are 2 seconds, enough to take the animation past its end, with a
        // single completion expected over all of them.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(Frame(0.5f));
        EXPECT_EQ(1.0, Number("done"));
        EXPECT_TRUE(True("done_id == hash('bend')"));
        // The function takes the place of the completion message, so the script's message handler
        // must have seen nothing.
        EXPECT_TRUE(GlobalIsNil("received"));

        // Cancelled on the way: no call and no message.
        const std::string component = strstr(call, "spine.") ? "spine" : "model";
        // Play and cancel are sent from one script run, so the cancel follows before the animation
        // can finish. The frames after it cover the same time as an uncancelled play.
        EXPECT_EQ("", Run(m_Runner, "done = nil\n" + std::string(text) + "\n" + component + ".cancel('#" + component + "')"));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(Frame(0.5f));
        EXPECT_TRUE(GlobalIsNil("done"));
        EXPECT_TRUE(GlobalIsNil("received"));
    }
}

TEST_F(RigModulesTest, GetGoAnswersTheBonesGameObjectAndRaisesForUnknownBones)
{
    // A model without a skeleton, for the case below in which even 'root' cannot be found.
    HInstance bare = Spawn("/model_bare.goc", "/bare");
    ASSERT_NE(nullptr, bare);
    // Bone 1 of the chain is 'arm' and bone 2, used for the model below, is 'hand'. The engine's
    // id of the bone's game object is the value the script must get back.
    Expect("expected", GetId(Spine()->m_BoneInstances[1]));
    EXPECT_EQ("", Run(m_Runner, "return spine.get_go('#spine', 'arm') == expected"));
    EXPECT_TRUE(True("test_results[1]"));
    Expect("expected", GetId(Model(m_Runner)->m_BoneInstances[2]));
    // This call gives the bone as a hash and the spine call gave a string; both forms must find
    // it.
    EXPECT_EQ("", Run(m_Runner, "return model.get_go('#model', hash('hand')) == expected"));
    EXPECT_TRUE(True("test_results[1]"));

    struct Case { std::string m_Call; const char* m_Error; };
    // A bone given as a string is quoted in the error, while one given as a hash has no text to
    // quote and appears as '(null)'.
    const Case cases[] = {
        {"spine.get_go('#spine', 'nosuch')", "the bone 'nosuch' could not be found"},
        {"spine.get_go('#spine', hash('nosuch'))", "the bone '(null)' could not be found"},
        {"model.get_go('#model', 'nosuch')", "the bone 'nosuch' could not be found"},
        {"model.get_go('#model', hash('nosuch'))", "the bone '(null)' could not be found"},
        // Without a skeleton no bone is found.
        {"model.get_go('/bare#model', 'root')", "the bone 'root' could not be found"},
        {"model.get_go('#model', {})", "bad argument #2 to 'get_go' (hash or string expected, got table)"},
        // The id is read before the URL.
        {"model.get_go('nosuch:/x', {})", "bad argument #2 to 'get_go' (hash or string expected, got table)"},
        {"spine.get_go('nosuch:/x', {})", "bad argument #2 to 'get_go' (hash or string expected, got table)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Call);
        const std::string error = Run(m_Runner, c.m_Call);
        EXPECT_TRUE(tnTest::EndsWith(error, c.m_Error)) << error;
    }
    // Outside a game-object script there is no calling instance.
    for (const char* call : {"model.get_go('/runner#model', 'root')", "model.play('/runner#model', 'bend', 1, 0)",
                             "spine.get_go('/runner#spine', 'root')", "spine.cancel('/runner#spine')"})
    {
        SCOPED_TRACE(call);
        EXPECT_TRUE(tnTest::EndsWith(Lua(call), "no instance could be found in the current script environment")) << Lua(call);
    }
}

TEST_F(RigModulesTest, SetSkinWithASlotChangesOnlyThatSlot)
{
    // The hat's vertices follow the body's six: y 2 to 3 in the default skin,
    // 4 to 5 in the gold skin's choice of that slot.
    auto hat_y = [this]() {
        // Drawing is what fills the vertex array, so body_x, which only reads it, must be called
        // after hat_y to see the current skin.
        Draw();
        const tnArray<SpineModelVertex>& vertices = World<SpineModelWorld>("spinemodelc")->m_VertexData;
        EXPECT_EQ(9u, vertices.Size());
        // Vertex 6 is the hat's first. The runner stands at y 10 with scale 4, so a drawn y of 18
        // gives (18 - 10) / 4 = 2 and 26 gives 4. With an unexpected vertex count the result is
        // -1, which matches no skin and avoids reading past the end.
        return vertices.Size() == 9 ? (vertices[6].y - 10.0f) / 4.0f : -1.0f;
    };
    auto body_x = [this]() { return World<SpineModelWorld>("spinemodelc")->m_VertexData[1].x; };
    ASSERT_TRUE(Frame());
    EXPECT_FLOAT_EQ(2.0f, hat_y());
    const float body = body_x();
    EXPECT_EQ("", Run(m_Runner, "spine.set_skin('#spine', 'gold', 'hat')"));
    EXPECT_FLOAT_EQ(4.0f, hat_y());
    // Compared exactly: changing the hat's slot must not touch the body's vertices at all.
    EXPECT_EQ(body, body_x());
    // A slot choice leaves the component's skin property at the skin that was set as a whole.
    EXPECT_EQ(tnHashString64("default"), Get("spine", "skin").m_Hash);

    struct Case { const char* m_Call; const char* m_Error; };
    // The one valid call stands last. The checks before it cover an unknown skin and an unknown
    // slot, and the property read after the loop shows that the full change took effect.
    const Case cases[] = {
        {"spine.set_skin('#spine', 'nosuch')", "failed to set spine skin 'nosuch' for spine component"},
        {"spine.set_skin('#spine', 'nosuch', 'hat')", "failed to set spine skin ('nosuch') slot 'hat' for spine component"},
        {"spine.set_skin('#spine', 'gold', 'nosuch')", "failed to set spine skin ('gold') slot 'nosuch' for spine component"},
        {"spine.set_skin('#spine', 'gold')", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Call);
        const std::string error = Run(m_Runner, c.m_Call);
        EXPECT_TRUE(tnTest::EndsWith(error, c.m_Error)) << error;
    }
    EXPECT_EQ(tnHashString64("gold"), Get("spine", "skin").m_Hash);
}

TEST_F(RigModulesTest, IKTargetsAimTheChainAtAPointOrAGameObjectOfTheCollection)
{
    // A second collection gives 'other:/target' a real collection to name, so that case fails for
    // crossing collections and not for an unknown socket.
    AddCollection("other");
    // Model space (2, 100): right above the arm, which the chain then points at.
    HInstance target = Spawn("/model_bare.goc", "/target", Point3(18, 410, 0));
    ASSERT_NE(nullptr, target);
    EXPECT_EQ("", Run(m_Runner, "spine.play('#spine', 'ik', go.PLAYBACK_LOOP_FORWARD, 0)"));
    HInstance hand = Spine()->m_BoneInstances[2];
    // Runs a frame first, because a new or reset target moves the bones only in an update. The 0.2
    // tolerance is in world units, 0.05 in the model's own at scale 4.
    auto hand_at = [&](float x, float y) {
        EXPECT_TRUE(Frame());
        const Point3 p = GetWorldPosition(hand);
        return fabsf(p.getX() - x) < 0.2f && fabsf(p.getY() - y) < 0.2f;
    };
    // The animation alone does not bring the hand to (18, 26), so finding it there later is the
    // work of the target.
    EXPECT_FALSE(hand_at(18, 26));

    // Both calls name the same world point, once as a position and once through the object that
    // stands on it, so the same hand position is expected.
    const char* const aims[] = {
        "spine.set_ik_target_position('#spine', 'reach', vmath.vector3(18, 410, 0))",
        "spine.set_ik_target('#spine', hash('reach'), '/target')",
    };
    for (const char* aim : aims)
    {
        SCOPED_TRACE(aim);
        EXPECT_EQ("", Run(m_Runner, aim));
        EXPECT_TRUE(hand_at(18, 26)) << GetWorldPosition(hand).getX() << ", " << GetWorldPosition(hand).getY();
        // The reset returns the chain to its animated pose, so the second aim cannot pass on what
        // the first one left.
        EXPECT_EQ("", Run(m_Runner, "spine.reset_ik_target('#spine', 'reach')"));
        EXPECT_FALSE(hand_at(18, 26));
    }

    struct Case { const char* m_Call; const char* m_Error; };
    // The constraint cases pass a valid target or position, so the unknown constraint name is
    // their only fault.
    const Case cases[] = {
        {"spine.set_ik_target('#spine', 'reach', 'other:/target')", "spine.set_ik_target can only use instances within the same collection."},
        {"spine.set_ik_target('#spine', 'reach', '/nosuch')", "Could not find any instance with id '/nosuch'."},
        {"spine.set_ik_target('#spine', 'nosuch', '/target')", "the IK constraint target 'nosuch' could not be found"},
        {"spine.set_ik_target_position('#spine', 'nosuch', vmath.vector3())", "the IK constraint target 'nosuch' could not be found"},
        {"spine.reset_ik_target('#spine', 'nosuch')", "the IK constraint target 'nosuch' could not be found"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Call);
        const std::string error = Run(m_Runner, c.m_Call);
        EXPECT_TRUE(tnTest::EndsWith(error, c.m_Error)) << error;
    }
}

TEST_F(RigModulesTest, SetConstantChangesTheDrawnConstantAndResetRestoresTheMaterials)
{
    struct Case
    {
        const char*  m_Set;
        const char*  m_Reset;
        int          m_X, m_Y;   // a pixel of the component
        tnTest::Rgba m_Material; // drawn at the material's tint
        tnTest::Rgba m_Constant; // drawn at the constant
    };
    // Each constant is 1 in one colour channel and 0 in the others: the zero channels must draw 0
    // and the remaining one keeps its 128. The pixels lie inside the areas given in SetUp(), (11,
    // 19) on the hat and (12, 13) on the model's quad.
    const Case cases[] = {
        {"spine.set_constant('#spine', 'tint', vmath.vector4(0, 1, 0, 1))", "spine.reset_constant('#spine', 'tint')", 11, 19,
         {255, 128, 128, 0}, {0, 128, 0, 0}},
        {"model.set_constant('#model', hash('tint'), vmath.vector4(0, 0, 1, 1))", "model.reset_constant('#model', 'tint')", 12, 13,
         {159, 223, 128, 0}, {0, 0, 128, 0}},
    };
    auto expect_pixel = [](int x, int y, const tnTest::Rgba& expected) {
        const tnTest::Rgba pixel = tnTest::ReadPixel(x, y);
        // Only red, green and blue are compared, so the fourth value in the table is not checked.
        // A difference of 1 allows for rounding in the blend.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(expected[i], pixel[i], 1) << tnTest::ToString(pixel);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Set);
        // Each state needs an update and a draw before its pixel is read. The first reading
        // confirms the material's own tint, so the later change is known to come from the
        // constant.
        ASSERT_TRUE(Frame());
        Draw();
        expect_pixel(c.m_X, c.m_Y, c.m_Material);
        EXPECT_EQ("", Run(m_Runner, c.m_Set));
        ASSERT_TRUE(Frame());
        Draw();
        expect_pixel(c.m_X, c.m_Y, c.m_Constant);
        EXPECT_EQ("", Run(m_Runner, c.m_Reset));
        ASSERT_TRUE(Frame());
        Draw();
        // The same pixel must return to its first colour, which shows that the reset brings back
        // the material's value and does not merely clear the constant to zero.
        expect_pixel(c.m_X, c.m_Y, c.m_Material);
    }
}
