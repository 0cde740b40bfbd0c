// The go Lua module: the caller rule, transforms and hierarchy, go.get and
// go.set, animation with completion functions, deletion, ids, go.property,
// and ids kept across the deletion of a spawned object.
#include "gameobject/gameobject_test_util.h"

#include <math.h>
#include <string.h>
#include <list>
#include <map>
#include <memory>
#include <string>
#include "common/log_capture.h"
#include "gameobject/comp_anim.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/lua_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Property ids reach the callbacks below as 64-bit hashes, so they are compared with names
    // hashed by this call.
    tnHash64 H(const char* text) { return tnHashString64(text); }

    // Used to match errors, because Lua puts the position of the failing chunk in front of the
    // message. The size test comes first because the subtraction is unsigned: a text shorter than
    // the wanted end would otherwise wrap around. An empty end matches every text.
    bool EndsWith(const std::string& text, const std::string& end)
    {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // Storage of the "comp" component's properties, per instance.
    struct CompProps
    {
        float m_Alpha = 0.0f;                          // NUMBER in place
        float m_Tint[4] = { 0.0f, 0.0f, 0.0f, 0.0f };  // VECTOR4 in place
    };

    // Declared ahead so that the pointer below can exist before the class, whose static callbacks
    // use it.
    class GoModuleTest;
    // The property callbacks are plain static functions without a fixture argument. They reach the
    // running test through this pointer, which SetUp fills in and TearDown clears as its last
    // step.
    GoModuleTest* g_Test = 0;

    // Fixture with two game objects, "me" and "other", each carrying a component with properties
    // ("comp") and one without accessors ("other"). It runs Lua code against a real script context
    // and keeps what the tests create, so that TearDown can release it in the needed order.
    class GoModuleTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            g_Test = this;
            // Switched on before the ids below are hashed. Expected errors such as "'/me' does not
            // have any property called 'nothing'" print ids and property names as text, which
            // needs the reverse lookup.
            tnHashEnableReverseHash(true);
            // Only one of the two component types gets accessors. A property asked of '#other' is
            // therefore reported as missing, while '#comp' answers from m_Props.
            ComponentTypeSetGetPropertyFunction(&A().m_Type, CompGetProperty);
            ComponentTypeSetSetPropertyFunction(&A().m_Type, CompSetProperty);
            RegisterTypes();

            // A fatal assertion inside a helper leaves only that helper. The macro passes the
            // failure on, so that SetUp stops here instead of continuing without the animation
            // type.
            ASSERT_NO_FATAL_FAILURE(RegisterAnimType(m_Factory, m_Register, false));

            WritePrototype("obj", { "comp /r.mocka", "other /r.mockb" });
            MakeCollection();
            m_Me = Make("me", "/obj.goc", "/me");
            m_Other = Make("other", "/obj.goc", "/other");
            // A relative id continues the path hash of its collection. With "/" already hashed in,
            // the name "other" gives the same value as hash('/other'), which the relative names in
            // the tests rely on.
            for (HInstance instance : { m_Me, m_Other })
                tnHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/", 1);

            m_Context = tnScript::CreateContext(0, m_Factory, false);
            ASSERT_NE(nullptr, m_Context);
            tnScript::InitContext(m_Context);
            L = tnScript::GetContextLuaState(m_Context);
            InitializeScript(m_Register, m_Context);
            m_World = tnScript::CreateScriptWorld(m_Context);
        }

        // Takes things down in the reverse of their dependencies: script instances, then scripts,
        // then the collection, and the script context at the end. The Lua state must live through
        // all of it, because the earlier steps still release references in it.
        void TearDown() override
        {
            // Runs completely before the self references go, since Forget makes the instance
            // current through m_InstanceReference. Instances that a test has already forgotten are
            // skipped inside Forget.
            for (ScriptInstance* si : m_Instances)
                Forget(si);
            for (ScriptInstance* si : m_Instances)
                tnScript::Unref(L, LUA_REGISTRYINDEX, si->m_InstanceReference);
            for (Script* script : m_Scripts)
                DeleteScript(script);
            // No script instance may stay current once its references are gone. With the stack
            // back at its starting point, the check below proves that the test and the functions
            // it called left nothing on it.
            lua_pushnil(L);
            tnScript::SetCurrentInstance(L);
            EXPECT_EQ(0, lua_gettop(L));
            // Collections go before the script context, as in the engine.
            if (m_Collection)
                DeleteCollection(m_Collection);
            // Cleared at once, so that no later step, the base TearDown included, sees a deleted
            // collection.
            m_Collection = 0;
            if (m_World)
                tnScript::DestroyScriptWorld(m_World);
            tnScript::ShutdownContext(m_Context);
            tnScript::DestroyContext(m_Context);
            GameObjectTest::TearDown();
            // Stays set until the base class is done, so that a property callback running during
            // teardown would still find its fixture.
            g_Test = 0;
        }

        // Answers from the instance's CompProps. GetTintProperty receives the addresses of the
        // stored floats, which is how an animation of 'tint' can change them although
        // CompSetProperty has no branch for that name. 'broken' forces an error that go.get has no
        // special text for and reports as code -2.
        static PropertyResult CompGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out)
        {
            // The map makes a zeroed entry for an instance it has not seen, so a test can read
            // properties without setting them up first.
            CompProps& p = g_Test->m_Props[params->m_Instance];
            const tnHash64 id = params->m_PropertyId;
            if (id == H("broken"))
                return PROPERTY_RESULT_INVALID_FORMAT;
            return GetTintProperty(id, &p.m_Alpha, p.m_Tint, out);
        }

        // Only 'alpha' is really stored. The other known names each return one fixed result, to
        // drive go.set into the matching error text: 'locked', 'picky' and 'broken' fail whatever
        // value is given. 'tint.y' ends as not found here, although go.get can read it.
        static PropertyResult CompSetProperty(const ComponentSetPropertyParams* params)
        {
            CompProps& p = g_Test->m_Props[params->m_Instance];
            const tnHash64 id = params->m_PropertyId;
            if (id == H("alpha"))
            {
                // The type is checked before the value is read, so a refused go.set leaves m_Alpha
                // as it was. The go.set test relies on this when it finds 0.5 still stored after
                // its error cases.
                if (params->m_Value.m_Type != PROPERTY_TYPE_NUMBER)
                    return PROPERTY_RESULT_TYPE_MISMATCH;
                // The property system carries numbers as a wider type and the storage is float.
                // The tests use values such as 0.5 that a float holds exactly, so they can compare
                // with EXPECT_EQ.
                p.m_Alpha = (float)params->m_Value.m_Number;
                return PROPERTY_RESULT_OK;
            }
            if (id == H("locked"))
                return PROPERTY_RESULT_UNSUPPORTED_OPERATION;
            if (id == H("picky"))
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            if (id == H("broken"))
                return PROPERTY_RESULT_BUFFER_OVERFLOW;
            return PROPERTY_RESULT_NOT_FOUND;
        }

        // A script component instance as the script component makes one,
        // current and in the global `self`.
        ScriptInstance* MakeCurrent(HInstance instance, uint16_t component_index = 0)
        {
            ScriptInstance* si = NewCurrentScriptInstance(L, instance, component_index);
            // Recorded for TearDown, which runs Forget on it and then drops its self reference,
            // even if the test has called Forget earlier.
            m_Instances.push_back(si);
            return si;
        }

        // Makes an existing instance current again by way of its registry reference. Unlike the
        // overload above it creates nothing, records nothing for TearDown and does not assign the
        // global `self`.
        void MakeCurrent(ScriptInstance* si)
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_InstanceReference);
            tnScript::SetCurrentInstance(L);
        }

        // What the script component does when the instance goes: instance-final
        // hooks with it current, then its references go.
        void Forget(ScriptInstance* si)
        {
            // The released context table doubles as the mark of a forgotten instance. A test may
            // call Forget itself, and the second call from TearDown then does nothing, so the
            // hooks do not run twice.
            if (si->m_ContextTableReference == LUA_NOREF)
                return;
            MakeCurrent(si);
            // Has to run before the references below are released, while the instance is current
            // and still has its tables. Callbacks of animations started by this instance are freed
            // here.
            tnScript::RunInstanceFinalHooks(m_World);
            tnScript::Unref(L, LUA_REGISTRYINDEX, si->m_ScriptDataReference);
            tnScript::Unref(L, LUA_REGISTRYINDEX, si->m_ContextTableReference);
            si->m_ScriptDataReference = LUA_NOREF;
            si->m_ContextTableReference = LUA_NOREF;
            // The self value stays referenced until TearDown. Until then it can still be made
            // current and stands for a script whose game object is gone.
            si->m_Instance = 0;
        }

        // "" when the code ran, else its error.
        std::string Run(const std::string& code) { return RunLua(L, code); }

        // tostring of the expression's value, or "error: ..." when it raised.
        std::string Eval(const std::string& expression) { return EvalLua(L, expression); }

        struct Case
        {
            const char* code;
            const char* answer; // a value, or the end of an error
        };

        // Compares only the end of each answer, so one table can mix plain values and errors with
        // a position in front. EXPECT lets the loop go on after a mismatch, and the trace names
        // the Lua code that caused it.
        void ExpectCases(const Case* cases, size_t count)
        {
            for (size_t i = 0; i < count; ++i)
            {
                SCOPED_TRACE(cases[i].code);
                const std::string answer = Eval(cases[i].code);
                EXPECT_TRUE(EndsWith(answer, cases[i].answer)) << answer;
            }
        }

        // Takes the count from the array type, so adding a case to a table needs no second edit.
        template <size_t N>
        void ExpectCases(const Case (&cases)[N])
        {
            ExpectCases(cases, N);
        }

        // Runs one Update of the collection, by default a sixtieth of a second, so 30 calls
        // advance about half a second. It does not call PostUpdate; tests that wait for a queued
        // deletion or a new parent call that themselves.
        void Step(float dt = 1.0f / 60.0f)
        {
            UpdateContext context;
            context.m_DT = dt;
            Update(m_Collection, &context);
        }

        // Compiles the code as a script and returns null when that fails. Only a script that was
        // made goes into m_Scripts, so TearDown has no null entries to delete.
        Script* CompileChunk(const std::string& code)
        {
            m_Sources.push_back(code);
            tnLuaTDF::LuaModule* module = new tnLuaTDF::LuaModule;
            // Fields not set below, such as the lists of properties and resources a built script
            // may carry, must read as zero or empty.
            memset(module, 0, sizeof(*module));
            // Points into the stored string without copying it, so the entry of m_Sources must
            // stay in place as long as the module is used.
            module->m_Source.m_Script.m_Data = (uint8_t*)m_Sources.back().data();
            module->m_Source.m_Script.m_ArrayCount = (uint32_t)m_Sources.back().size();
            module->m_Source.m_Filename = "main/probe.script";
            m_Modules.emplace_back(module);
            Script* script = NewScript(L, module);
            if (script)
                m_Scripts.push_back(script);
            return script;
        }

        tnScript::Context*                         m_Context = 0;
        tnScript::ScriptWorld*                     m_World = 0;
        // Belongs to m_Context and must not be used after the context is destroyed.
        lua_State*                                 L = 0;
        HInstance                                  m_Me = 0;
        // A test that really deletes this object sets the handle to null, since it no longer names
        // a live instance.
        HInstance                                  m_Other = 0;
        std::vector<ScriptInstance*>               m_Instances;
        std::vector<Script*>                       m_Scripts;
        // A list, because modules keep pointers to the characters. A growing vector would move its
        // strings, and a short string can hold its characters inside the object itself, so those
        // pointers would dangle.
        std::list<std::string>                     m_Sources;
        // Held by pointer, so growth of the vector does not move a module that a script was made
        // from. They are freed with the fixture object, after TearDown has deleted the scripts.
        std::vector<std::unique_ptr<tnLuaTDF::LuaModule>> m_Modules;
        // Map nodes keep their address when other instances are added. The pointers handed out by
        // CompGetProperty therefore stay good while an animation writes through them.
        std::map<HInstance, CompProps>             m_Props;
    };
}

// ---- The caller ----

TEST_F(GoModuleTest, EveryFunctionNeedsAScriptInstanceAsCaller)
{
    // The calls carry usable arguments, so that the caller check is what has to stop them.
    // go.property is absent because it follows a rule of its own, covered by the last test.
    const char* const calls[] = {
        "go.get('.', 'position')", "go.set('.', 'position', vmath.vector3())", "go.get_position()", "go.get_rotation()",
        "go.get_scale()", "go.get_scale_vector()", "go.get_scale_uniform()", "go.get_parent()",
        "go.set_position(vmath.vector3())", "go.set_rotation(vmath.quat())", "go.set_scale(1)", "go.set_parent('.')",
        "go.get_world_position()", "go.get_world_rotation()", "go.get_world_scale()", "go.get_world_scale_uniform()",
        "go.get_world_transform()", "go.get_id()", "go.animate('.', 'position.x', 1, 1, 0, 1)",
        "go.cancel_animations('.', 'position.x')", "go.delete()", "go.delete_all({})", "go.screen_ray(1, 2)",
    };
    const std::string expected = "You can only access go.* functions and values from a script instance (.script file)";

    // No instance, a compiling script, and an instance whose game object is gone.
    Script* script = CompileChunk("");
    ASSERT_NE(nullptr, script);
    // Forgetting the instance clears its m_Instance but leaves the self value alive. That value is
    // what the third setting makes current.
    ScriptInstance* deleted = MakeCurrent(m_Other);
    Forget(deleted);
    for (int setting = 0; setting < 3; ++setting)
    {
        if (setting == 0)
            lua_pushnil(L);
        else if (setting == 1)
            lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        else
            lua_rawgeti(L, LUA_REGISTRYINDEX, deleted->m_InstanceReference);
        // Whichever branch ran has pushed exactly one value, and this call takes it off the stack
        // again.
        tnScript::SetCurrentInstance(L);
        for (const char* call : calls)
        {
            SCOPED_TRACE(std::to_string(setting) + ": " + call);
            EXPECT_TRUE(EndsWith(Run(call), expected)) << Run(call);
        }
    }
    // The calls include go.delete and go.delete_all, so an empty queue shows that they were
    // refused before marking anything.
    EXPECT_EQ(0u, GetToDeleteCount(m_Collection));
}

// From 1 on, the easing values come in groups of four per curve: in, out, inout, outin. Cubic
// starts at 5, so OUTINCUBIC is 5 + 3 = 8. The final check counts 41 names and adds up their
// values: 0 + 1 + ... + 40 = 40 * 41 / 2 = 820. A missing constant would change the count, and a
// single wrong value would change the sum.
TEST_F(GoModuleTest, ConstantsAreThePlaybackModesAndEasingCurves)
{
    const Case cases[] = {
        { "go.PLAYBACK_NONE", "0" }, { "go.PLAYBACK_ONCE_FORWARD", "1" }, { "go.PLAYBACK_ONCE_BACKWARD", "2" },
        { "go.PLAYBACK_ONCE_PINGPONG", "3" }, { "go.PLAYBACK_LOOP_FORWARD", "4" }, { "go.PLAYBACK_LOOP_BACKWARD", "5" },
        { "go.PLAYBACK_LOOP_PINGPONG", "6" },
        { "go.EASING_LINEAR", "0" }, { "go.EASING_INQUAD", "1" }, { "go.EASING_OUTQUAD", "2" }, { "go.EASING_INOUTQUAD", "3" },
        { "go.EASING_OUTINQUAD", "4" }, { "go.EASING_INCUBIC", "5" }, { "go.EASING_OUTINCUBIC", "8" }, { "go.EASING_INQUART", "9" },
        { "go.EASING_INQUINT", "13" }, { "go.EASING_INSINE", "17" }, { "go.EASING_INEXPO", "21" }, { "go.EASING_INCIRC", "25" },
        { "go.EASING_INELASTIC", "29" }, { "go.EASING_INBACK", "33" }, { "go.EASING_INBOUNCE", "37" },
        { "go.EASING_OUTBOUNCE", "38" }, { "go.EASING_INOUTBOUNCE", "39" }, { "go.EASING_OUTINBOUNCE", "40" },
    };
    ExpectCases(cases);
    // 41 constants, each value once; no constant for the custom curve.
    EXPECT_EQ("41 820", Eval("(function() local n, sum = 0, 0 for k, v in pairs(go) do "
                             "if k:sub(1, 7) == 'EASING_' then n = n + 1 sum = sum + v end end return n .. ' ' .. sum end)()"));
    EXPECT_EQ(0, lua_gettop(L));
}

// ---- Transforms and hierarchy ----

TEST_F(GoModuleTest, TransformsOfTheCallerOrOfAnInstanceArgument)
{
    MakeCurrent(m_Me);
    // Starts away from the (4, 5, 6) set from Lua below, so a call that ignored its instance
    // argument would be noticed.
    SetPosition(m_Other, tnVMath::Point3(7.0f, 8.0f, 9.0f));
    // Three different factors show which one the uniform getters report: go.get_scale_uniform
    // gives 1 here and go.get_world_scale_uniform gives 3.
    SetScale(m_Me, tnVMath::Vector3(1.0f, 2.0f, 3.0f));
    ASSERT_EQ("", Run("go.set_position(vmath.vector3(1, 2, 3))"));
    EXPECT_EQ(1.0f, GetPosition(m_Me).getX());
    EXPECT_EQ(3.0f, GetPosition(m_Me).getZ());
    ASSERT_EQ("", Run("go.set_position(vmath.vector3(4, 5, 6), 'other')"));
    EXPECT_EQ(4.0f, GetPosition(m_Other).getX());
    ASSERT_EQ("", Run("go.set_rotation(vmath.quat(0, 0, 1, 0))"));
    EXPECT_EQ(1.0f, GetRotation(m_Me).getZ());
    // The world getters read transforms computed here, not at the time of the set calls. Without
    // this step they would not show the positions, rotation and scale just assigned.
    UpdateTransforms(m_Collection);

    const Case cases[] = {
        { "go.get_position()", "vmath.vector3(1, 2, 3)" },
        { "go.get_position('other')", "vmath.vector3(4, 5, 6)" },
        { "go.get_position(hash('/other'))", "vmath.vector3(4, 5, 6)" },
        { "go.get_position(msg.url('main:/other'))", "vmath.vector3(4, 5, 6)" },
        // The instance argument counts only as the last one given.
        { "go.get_position('other', 1)", "vmath.vector3(1, 2, 3)" },
        { "go.get_position(nil)", "vmath.vector3(1, 2, 3)" },
        { "go.get_rotation()", "vmath.quat(0, 0, 1, 0)" },
        { "go.get_scale()", "vmath.vector3(1, 2, 3)" },
        { "go.get_scale_vector()", "vmath.vector3(1, 2, 3)" },
        { "go.get_scale_uniform()", "1" },
        { "go.get_world_scale_uniform()", "3" },
        { "go.get_world_scale()", "vmath.vector3(1, 2, 3)" },
        { "go.get_world_position('other')", "vmath.vector3(4, 5, 6)" },
        { "go.get_world_transform('other').m03", "4" },
        { "go.get_world_rotation()", "vmath.quat(0, 0, 1, 0)" },
        { "go.get_parent()", "nil" },
        { "go.screen_ray(3, 4)", "vmath.vector3(3, 4, 1)" },
        { "select(2, go.screen_ray(3, 4))", "vmath.vector3(0, 0, -1)" },
        { "go.get_position('missing')", "Instance missing not found" },
        { "go.get_position('elsewhere:/other')", "function called can only access instances within the same collection." },
        { "go.set_position(vmath.vector4())", "vector3 expected, got userdata)" },
        { "go.set_rotation(vmath.vector3())", "quat expected, got userdata)" },
    };
    ExpectCases(cases);
    EXPECT_EQ(0, lua_gettop(L));
}

// The parent sits at x = 10 with scale 2 and the child at local x = 1, so the child's world x is
// 10 + 2 * 1 = 12 and its world scale 2 * 1 = 2. go.get_position still reports the local (1, 0,
// 0).
TEST_F(GoModuleTest, WorldTransformsFollowTheParent)
{
    MakeCurrent(m_Me);
    SetPosition(m_Other, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    SetScale(m_Other, 2.0f);
    SetPosition(m_Me, tnVMath::Point3(1.0f, 0.0f, 0.0f));
    // The C++ call links the two at once, unlike go.set_parent, whose effect has to wait for
    // PostUpdate.
    ASSERT_EQ(RESULT_OK, SetParent(m_Me, m_Other));
    UpdateTransforms(m_Collection);
    const Case cases[] = {
        { "go.get_parent() == hash('/other')", "true" },
        { "go.get_parent('other')", "nil" },
        { "go.get_position()", "vmath.vector3(1, 0, 0)" },
        { "go.get_world_position()", "vmath.vector3(12, 0, 0)" },
        { "go.get_world_scale()", "vmath.vector3(2, 2, 2)" },
        { "go.get_world_transform().m00", "2" },
    };
    ExpectCases(cases);
}

TEST_F(GoModuleTest, SetScaleRefusesFactorsThatAreNotPositive)
{
    MakeCurrent(m_Me);
    ASSERT_EQ("", Run("go.set_scale(2)"));
    EXPECT_EQ(2.0f, GetScale(m_Me).getY());
    ASSERT_EQ("", Run("go.set_scale(vmath.vector3(1, 2, 3), 'other')"));
    EXPECT_EQ(3.0f, GetScale(m_Other).getZ());

    const char* const number = "The scale supplied to go.set_scale must be greater than 0.";
    const char* const vector = "Vector passed to go.set_scale contains components that are below or equal to zero";
    // 0/0 is NaN, and comparing NaN with zero by <= gives false. It is refused all the same, so
    // the check must demand "greater than 0" instead of looking for values at or below it. For
    // vectors, one bad component is enough.
    const Case cases[] = {
        { "go.set_scale(0)", number },
        { "go.set_scale(-1)", number },
        { "go.set_scale(0/0)", number },
        { "go.set_scale(vmath.vector3(1, 0, 1))", vector },
        { "go.set_scale(vmath.vector3(1, 1, -2))", vector },
        { "go.set_scale('big')", "vector3 expected, got string)" },
    };
    ExpectCases(cases);
    // Still the 2 from the first call: the refused scales did not reach the object.
    EXPECT_EQ(2.0f, GetScale(m_Me).getX());
}

TEST_F(GoModuleTest, SetParentTakesEffectAtTheNextDispatch)
{
    MakeCurrent(m_Me);
    SetPosition(m_Other, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    SetPosition(m_Me, tnVMath::Point3(1.0f, 0.0f, 0.0f));
    // Fixes the world positions the next step starts from: x = 10 for "other" and x = 1 for "me".
    UpdateTransforms(m_Collection);

    ASSERT_EQ("", Run("go.set_parent('.', 'other', true)"));
    // The Lua call has only queued the change, so the old state must still be visible. PostUpdate
    // then carries it out, and the local x becomes 1 - 10 = -9 to keep the world position.
    EXPECT_EQ(nullptr, GetParent(m_Me));
    PostUpdate(m_Collection);
    EXPECT_EQ(m_Other, GetParent(m_Me));
    // The world position was kept: the local one moved.
    EXPECT_EQ(-9.0f, GetPosition(m_Me).getX());

    // A nil parent makes the object a root again. The third argument is left out, so the local x
    // stays -9; keeping the world position would have brought it back to 1.
    ASSERT_EQ("", Run("go.set_parent('.', nil)"));
    PostUpdate(m_Collection);
    EXPECT_EQ(nullptr, GetParent(m_Me));
    EXPECT_EQ(-9.0f, GetPosition(m_Me).getX());

    // These errors show the resolved id '/missing', whereas go.get_position('missing') repeats the
    // name as it was written.
    const Case cases[] = {
        { "go.set_parent('missing', 'other')", "Could not find any instance with id '/missing'." },
        { "go.set_parent('.', 'missing')", "Could not find any instance with id '/missing'." },
        { "go.set_parent('elsewhere:/me')", "go.set_parent can only access instances within the same collection." },
        { "go.set_parent('.', 'elsewhere:/other')", "go.set_parent can only access instances within the same collection." },
    };
    ExpectCases(cases);
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(GoModuleTest, GetIdResolvesRelativeToTheCaller)
{
    // Only the hash is computed and no instance is looked up, so '/abs/x' works although nothing
    // has that id. A leading slash makes the id absolute. The number 5 is taken as the string "5"
    // and resolved like a relative name, giving '/5'.
    MakeCurrent(m_Me);
    const Case cases[] = {
        { "go.get_id() == hash('/me')", "true" },
        { "go.get_id('other') == hash('/other')", "true" },
        { "go.get_id('/abs/x') == hash('/abs/x')", "true" },
        { "go.get_id(5) == hash('/5')", "true" },
        { "go.get_id({})", "bad argument #1 to 'get_id' (string expected, got table)" },
    };
    ExpectCases(cases);
}

// ---- go.get and go.set ----

TEST_F(GoModuleTest, GetAndSetReachInstanceAndComponentProperties)
{
    MakeCurrent(m_Me);
    ASSERT_EQ("", Run("go.set('.', 'position', vmath.vector3(1, 2, 3))"));
    // A plain number sets all three factors, which is why 'scale' reads back as (2, 2, 2) below.
    ASSERT_EQ("", Run("go.set('other', hash('scale'), 2)"));
    ASSERT_EQ("", Run("go.set('#comp', 'alpha', 0.5)"));
    EXPECT_EQ(3.0f, GetPosition(m_Me).getZ());
    EXPECT_EQ(2.0f, GetScale(m_Other).getX());
    EXPECT_EQ(0.5f, m_Props[m_Me].m_Alpha);
    // Written straight into the storage because CompSetProperty does not accept 'tint'. Element 1
    // is what 'tint.y' must read.
    m_Props[m_Other].m_Tint[1] = 3.0f;

    const Case cases[] = {
        { "go.get('.', 'position')", "vmath.vector3(1, 2, 3)" },
        { "go.get('.', 'position.z')", "3" },
        { "go.get('other', 'scale')", "vmath.vector3(2, 2, 2)" },
        { "go.get('#comp', 'alpha')", "0.5" },
        { "go.get('#comp', 'label') == hash('text')", "true" },
        { "go.get(msg.url('main:/other#comp'), 'tint')", "vmath.vector4(0, 3, 0, 0)" },
        { "go.get('other#comp', 'tint.y')", "3" },
        { "go.get('elsewhere:/me', 'position')", "go.get can only access instances within the same collection." },
        { "go.get('missing', 'position')", "Could not find any instance with id '/missing'." },
        { "go.get('#nothing', 'alpha')", "could not find component 'nothing' when resolving '#nothing'" },
        { "go.get('.', 'nothing')", "'/me' does not have any property called 'nothing'" },
        { "go.get('#comp', 'nothing')", "'/me#comp' does not have any property called 'nothing'" },
        { "go.get('#other', 'nothing')", "'/me#other' does not have any property called 'nothing'" },
        { "go.get('#comp', 'broken')", "go.get failed with error code -2" },
        { "go.get('.', 5)", "hash or string expected, got number)" },
    };
    ExpectCases(cases);

    // go.set repeats the target as the caller wrote it, '#comp' or even 'nil', while go.get above
    // names the resolved '/me#comp'. The -7 is the buffer overflow result that CompSetProperty
    // returns for 'broken'.
    const Case errors[] = {
        { "go.set('elsewhere:/me', 'position', 1)", "go.set can only access instances within the same collection." },
        { "go.set('missing', 'position', 1)", "could not find any instance with id '/missing'." },
        { "go.set('#comp', 'locked', 1)", "could not perform unsupported operation on 'locked'" },
        { "go.set('#comp', 'picky', 1)", "go.set failed because the value is unsupported" },
        { "go.set('#nothing', 'alpha', 1)", "could not find component 'nothing' when resolving '#nothing'" },
        { "go.set('.', 'position', 1)", "the property 'position' of '.' must be a vmath.vector3" },
        { "go.set('#comp', 'alpha', vmath.vector3())", "the property 'alpha' of '#comp' must be a number" },
        { "go.set('#comp', 'alpha', 'text')", "the property 'alpha' of '#comp' must be a number" },
        { "go.set(msg.url('main:/me#comp'), 'alpha', {})", "the property 'alpha' of 'main:/me#comp' must be a number" },
        { "go.set('.', 'nothing', 1)", "'.' does not have any property called 'nothing'" },
        { "go.set(nil, 'nothing', 1)", "'nil' does not have any property called 'nothing'" },
        { "go.set('#comp', 'tint.y', 3)", "'#comp' does not have any property called 'tint.y'" },
        { "go.set('#comp', 'broken', 1)", "go.set failed with error code -7" },
    };
    ExpectCases(errors);
    EXPECT_EQ(0.5f, m_Props[m_Me].m_Alpha);
    EXPECT_EQ(0, lua_gettop(L));
}

// ---- Animation ----

TEST_F(GoModuleTest, AnimateMovesThePropertyAndCallsTheCompleteFunctionOnce)
{
    MakeCurrent(m_Me);
    // Taken after MakeCurrent, so the three references of the caller are already counted and the
    // animation's callback is the only one to come.
    const uint32_t refs = tnScript::GetLuaRefCount();
    ASSERT_EQ("", Run("done = {}\n"
                      "me = self\n"
                      "go.animate('other', 'position.x', go.PLAYBACK_ONCE_FORWARD, 10, go.EASING_LINEAR, 1, 0,\n"
                      "  function(s, url, property)\n"
                      "    done[#done + 1] = { rawequal(s, me), url == msg.url('main:/other'), property == hash('position.x'),\n"
                      "                        go.get_position('other').x }\n"
                      "  end)"));
    EXPECT_EQ(refs + 1, tnScript::GetLuaRefCount());
    // 30 steps of 1/60 s are half of the one-second animation, so x is about 5. The comparison has
    // a tolerance because the step times add up in floating point.
    for (int i = 0; i < 30; ++i)
        Step();
    EXPECT_NEAR(5.0f, GetPosition(m_Other).getX(), 1e-4f);
    EXPECT_EQ("0", Eval("#done"));
    // Run with another instance current: the callback brings its own.
    MakeCurrent(m_Other, 1);
    // The second script instance holds references to its self, data table and context table, and
    // these stay until TearDown. It also replaces the global `self`, which is why the Lua code
    // saved the first one as `me`.
    const uint32_t refs_of_other = 3;
    // Brings the total to 70 steps, about 1.17 s, so the animation has ended. The target must now
    // be exactly 10, and the function must have run once despite the extra steps.
    for (int i = 0; i < 40; ++i)
        Step();
    EXPECT_EQ(10.0f, GetPosition(m_Other).getX());
    EXPECT_EQ("1", Eval("#done"));
    EXPECT_EQ("true true true 10", Eval("table.concat({tostring(done[1][1]), tostring(done[1][2]), tostring(done[1][3]), done[1][4]}, ' ')"));
    // The callback was released with its animation.
    EXPECT_EQ(refs + refs_of_other, tnScript::GetLuaRefCount());
}

TEST_F(GoModuleTest, CancelledAnimationNeverCallsItsFunction)
{
    MakeCurrent(m_Me);
    const uint32_t refs = tnScript::GetLuaRefCount();
    ASSERT_EQ("", Run("calls = 0\n"
                      "go.animate('#comp', 'tint', go.PLAYBACK_LOOP_FORWARD, 4, go.EASING_INQUAD, 1, 0, function() calls = calls + 1 end)"));
    // A number as target drives the four elements of 'tint', so the last one is enough to show
    // movement. Looping forward, the animation would not end on its own, and only the cancel below
    // can stop it.
    Step(0.5f);
    EXPECT_GT(m_Props[m_Me].m_Tint[3], 0.0f);
    ASSERT_EQ("", Run("go.cancel_animations('#comp', 'tint')"));
    Step(0.5f);
    Step(0.5f);
    EXPECT_EQ("0", Eval("calls"));
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    AnimWorld* world = GetAnimWorld(m_Collection);
    ASSERT_NE(nullptr, world);
    // The animation must be gone from the storage as well, not merely stopped, and its callback
    // reference given back.
    EXPECT_EQ(0u, world->m_Animations.Size());

    const Case errors[] = {
        { "go.cancel_animations('elsewhere:/me', 'alpha')", "go.animate can only animate instances within the same collection." },
        { "go.cancel_animations('missing', 'alpha')", "Could not find any instance with id '/missing'." },
        { "go.cancel_animations('#nothing', 'alpha')", "could not find component 'nothing' when resolving '#nothing'" },
        { "go.cancel_animations('#comp', 'label')", "The property 'label' must be of a numerical type" },
        { "go.cancel_animations('#comp', 'nothing')", "'main:/me#comp' does not have any property called 'nothing'" },
        { "go.cancel_animations('#comp', 'broken')", "go.cancel_animations failed with error code -2" },
    };
    ExpectCases(errors);
}

TEST_F(GoModuleTest, AnimateRefusesBadArgumentsAndLeavesNothingBehind)
{
    MakeCurrent(m_Me);
    const uint32_t refs = tnScript::GetLuaRefCount();
    // Values just outside the range matter here: 7 follows the last playback mode and 41 the last
    // easing constant. Some cases pass a curve vector or a callback together with an error found
    // elsewhere, so a reference taken before the failure would show up in the count below.
    const Case errors[] = {
        { "go.animate('.', 'position.x', 7, 1, 0, 1)", "invalid playback mode when starting an animation" },
        { "go.animate('.', 'position.x', -1, 1, 0, 1)", "invalid playback mode when starting an animation" },
        { "go.animate('.', 'position.x', 1.5, 1, 0, 1)", "invalid playback mode when starting an animation" },
        { "go.animate('.', 'position.x', 1, 1, 41, 1)", "invalid easing constant" },
        { "go.animate('.', 'position.x', 1, 1, -1, 1)", "invalid easing constant" },
        { "go.animate('.', 'position.x', 1, 1, 'linear', 1)", "easing must be either a easing constant or a vmath.vector" },
        { "go.animate('.', 'position.x', 1, 'far', 0, 1)", "only numerical values can be used as target values for animation" },
        { "go.animate('.', 'position.x', 1, 1, vmath.vector({0, 1}), 'long')", "number expected, got string)" },
        { "go.animate('elsewhere:/me', 'position.x', 1, 1, 0, 1)", "go.animate can only animate instances within the same collection." },
        { "go.animate('missing', 'position.x', 1, 1, 0, 1)", "Could not find any instance with id '/missing'." },
        { "go.animate('#comp', 'locked', 1, 1, vmath.vector({0, 1}), 1, 0, print)",
          "Animation of the property 'locked' of 'main:/me#comp' is unsupported" },
        { "go.animate('#nothing', 'alpha', 1, 1, 0, 1)", "could not find component 'nothing' when resolving '#nothing'" },
        { "go.animate('#comp', 'label', 1, 1, 0, 1, 0, print)", "The property 'label' of 'main:/me#comp' has incorrect type" },
        { "go.animate('.', 'rotation', 1, 1, 0, 1)", "The property 'rotation' of 'main:/me' has incorrect type" },
        { "go.animate('.', 'nothing', 1, 1, 0, 1)", "'main:/me' does not have any property called 'nothing'" },
        { "go.animate('#comp', 'broken', 1, 1, 0, 1)", "go.animate failed with error code -2" },
    };
    ExpectCases(errors);
    // No curve vector and no callback stayed referenced, nothing was stored.
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    EXPECT_EQ(0u, GetAnimWorld(m_Collection)->m_Animations.Size());
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(GoModuleTest, VectorEasingIsACustomCurveReleasedWithTheAnimation)
{
    MakeCurrent(m_Me);
    const uint32_t refs = tnScript::GetLuaRefCount();
    // One value: the property is held at from + (to - from) * 0.25.
    ASSERT_EQ("", Run("go.animate('#comp', 'alpha', go.PLAYBACK_ONCE_FORWARD, 8, vmath.vector({0.25}), 1, 0.5)\n"
                      "collectgarbage()"));
    // The one reference is the curve vector. After the collection above, nothing else keeps it
    // alive for the animation.
    EXPECT_EQ(refs + 1, tnScript::GetLuaRefCount());
    // Uses up the delay of 0.5 s. From here alpha is 0 + (8 - 0) * 0.25 = 2.
    Step(0.5f);
    EXPECT_EQ(2.0f, m_Props[m_Me].m_Alpha);
    Step(0.25f);
    EXPECT_EQ(2.0f, m_Props[m_Me].m_Alpha);
    // The total of 1.75 s is past the delay plus duration of 1.5 s. The value stays at 2, since
    // the end follows the curve and not the target 8, and the curve vector is released.
    Step(1.0f);
    EXPECT_EQ(2.0f, m_Props[m_Me].m_Alpha);
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
}

// The reference count tells the story: 3 for the script instance plus 2 callbacks make 5. Forget
// frees the callbacks, the data table and the context table, which leaves 1. The animations belong
// to the other object and still reach their targets.
TEST_F(GoModuleTest, DeletedScriptInstanceFreesThePendingCallbacks)
{
    const uint32_t refs = tnScript::GetLuaRefCount();
    // Self, data table and context table.
    ScriptInstance* me = MakeCurrent(m_Me);
    ASSERT_EQ("", Run("calls = 0\n"
                      "go.animate('other', 'position.y', go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 1, 0, function() calls = calls + 1 end)\n"
                      "go.animate('other#comp', 'tint', go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 1, 0, function() calls = calls + 1 end)"));
    EXPECT_EQ(refs + 3 + 2, tnScript::GetLuaRefCount());
    // Only the self reference is left; the fixture releases it.
    Forget(me);
    EXPECT_EQ(refs + 1, tnScript::GetLuaRefCount());
    // The animations run on, without anyone to call.
    for (int i = 0; i < 70; ++i)
        Step();
    EXPECT_EQ(1.0f, GetPosition(m_Other).getY());
    EXPECT_EQ(1.0f, m_Props[m_Other].m_Tint[2]);
    EXPECT_EQ("0", Eval("calls"));
    EXPECT_EQ(0u, GetAnimWorld(m_Collection)->m_Animations.Size());
}

// Covers the same rule through NewScriptInstance and DeleteScriptInstance, the calls for real
// script components, instead of the fixture's Forget. The instance is not recorded in m_Instances,
// so TearDown leaves it alone.
TEST_F(GoModuleTest, ScriptComponentInstancesFreeTheirPendingCallbacksWhenDeleted)
{
    Script* script = CompileChunk("");
    ASSERT_NE(nullptr, script);
    ScriptComponentWorld world;
    world.m_ScriptWorld = m_World;
    // Counted after the script was compiled, so only references of the instance and its callback
    // come on top. The count must return to exactly this value, self included.
    const uint32_t refs = tnScript::GetLuaRefCount();
    ScriptInstance* si = NewScriptInstance(&world, script, m_Me, 0);
    ASSERT_NE(nullptr, si);
    MakeCurrent(si);
    ASSERT_EQ("", Run("calls = 0\n"
                      "go.animate('other', 'position.y', go.PLAYBACK_LOOP_FORWARD, 1, go.EASING_LINEAR, 1, 0, function() calls = calls + 1 end)"));
    // Nothing may be current when the instance is deleted, or later Lua code would run with a
    // caller that no longer exists.
    lua_pushnil(L);
    tnScript::SetCurrentInstance(L);
    DeleteScriptInstance(si);
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
    ASSERT_EQ("", Run("collectgarbage()"));
    Step(0.5f);
    EXPECT_EQ(0.5f, GetPosition(m_Other).getY());
    // A looping animation has no end, so it is still stored and still moves the object half a
    // second on, though its function has been freed.
    EXPECT_EQ(1u, GetAnimWorld(m_Collection)->m_Animations.Size());
}

TEST_F(GoModuleTest, DeletingTheAnimatedObjectDropsTheCallbackUncalled)
{
    MakeCurrent(m_Me);
    const uint32_t refs = tnScript::GetLuaRefCount();
    ASSERT_EQ("", Run("calls = 0\n"
                      "go.animate('other', 'position.y', go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 1, 0, function() calls = calls + 1 end)\n"
                      "go.delete('other')"));
    // go.delete only queues the object. It is removed here, and its animation goes with it: the
    // callback reference is returned without a call.
    PostUpdate(m_Collection);
    m_Other = 0;
    EXPECT_EQ("0", Eval("calls"));
    EXPECT_EQ(refs, tnScript::GetLuaRefCount());
}

// ---- Deletion ----

TEST_F(GoModuleTest, DeleteQueuesTheCallerOrTheNamedInstances)
{
    HInstance child = Make("child", "/obj.goc", "/child");
    ASSERT_EQ(RESULT_OK, SetParent(child, m_Other));
    HInstance extra = Make("extra", "/obj.goc", "/extra");
    tnHashUpdateBuffer64(&extra->m_CollectionPathHashState, "/", 1);
    MakeCurrent(m_Me);

    // One go.delete call with the objects it must queue and the warning it must log. A null
    // warning means that nothing at all may be logged.
    struct DeleteCase
    {
        const char*                  code;
        std::vector<HInstance*>      queued;
        const char*                  warning;
    };
    // A lone boolean applies to the caller, and true as the second argument takes the children
    // along, so deleting 'other' queues it and its child. In a list, a name that cannot be
    // resolved is skipped with a warning and the rest is still queued. go.delete_all without a
    // proper table only warns and raises no error.
    const DeleteCase cases[] = {
        { "go.delete()", { &m_Me }, 0 },
        { "go.delete(true)", { &m_Me }, 0 },
        { "go.delete(nil)", { &m_Me }, "go.delete() invoked with nil and self will be deleted" },
        { "go.delete('other')", { &m_Other }, 0 },
        { "go.delete('other', true)", { &m_Other, &child }, 0 },
        { "go.delete(hash('/other'), false)", { &m_Other }, 0 },
        { "go.delete({ 'other', hash('/extra') })", { &m_Other, &extra }, 0 },
        { "go.delete({ 'other' }, true)", { &m_Other, &child }, 0 },
        { "go.delete_all({ msg.url('main:/other'), 'extra' })", { &m_Other, &extra }, 0 },
        { "go.delete_all({ 'nobody', 'other' })", { &m_Other }, "go.delete(): instance could not be resolved" },
        { "go.delete_all()", {}, "go.delete_all() needs a table as its first argument" },
        { "go.delete_all('other')", {}, "go.delete_all() needs a table as its first argument" },
        { "go.delete_all({}, {})", {}, "go.delete_all() needs a table as its first argument" },
    };
    for (const DeleteCase& c : cases)
    {
        SCOPED_TRACE(c.code);
        tnTest::LogCapture log;
        ASSERT_EQ("", Run(c.code));
        // The count together with the flags below proves that exactly the listed objects were
        // queued and no others.
        EXPECT_EQ(c.queued.size(), GetToDeleteCount(m_Collection));
        for (HInstance* instance : c.queued)
            EXPECT_TRUE((*instance)->m_ToBeDeleted);
        if (c.warning)
            EXPECT_EQ(1u, log.Count(c.warning));
        else
            EXPECT_EQ(0u, log.Size());
        // Undo the queue without removing anyone.
        Collection* collection = Raw();
        // Both the flags and the ends of the queue must be reset, or the next case would start
        // with leftovers of this one. PostUpdate is not called in this test, so the four objects
        // stay alive throughout.
        for (HInstance instance : { m_Me, m_Other, child, extra })
            instance->m_ToBeDeleted = 0;
        collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
        collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;
    }

    // Done only after the table above, which deletes 'extra' as an ordinary object. From here on
    // it must be refused, both by name and inside a list.
    SetBone(extra, true);
    const Case errors[] = {
        { "go.delete(1, 2, 3)", "go.delete invoked with too many argumengs" },
        { "go.delete(true, true)", "go.delete expected one argument when argument #1 is boolean type" },
        { "go.delete('other', 1)", "go.delete expected boolean as argument #2" },
        { "go.delete('missing')", "Instance missing not found" },
        { "go.delete('elsewhere:/other')", "function called can only access instances within the same collection." },
        { "go.delete({ 'elsewhere:/other' })", "Function called can only access instances within the same collection." },
        { "go.delete_all({ 'elsewhere:/other' })", "Function called can only access instances within the same collection." },
        { "go.delete('extra')", "Can not delete subinstances of spine or model components. '/extra'" },
        { "go.delete_all({ 'extra' })", "Can not delete subinstances of spine or model components. '/extra'" },
    };
    ExpectCases(errors);
    // Refused calls leave the queue empty, including those that failed on an element of a list.
    EXPECT_EQ(0u, GetToDeleteCount(m_Collection));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(GoModuleTest, IdsKeptAcrossTheDeletionOfASpawnedObjectStillEqualNewOnes)
{
    // As spawning a collection description leaves it: a generated id.
    HInstance spawned = Make("spawned", "/obj.goc", "/collection0/enemy");
    HInstance gun = Make("gun", "/obj.goc", "/collection0/gun");
    // Marks the ids as made by spawning. Interned values of such ids are let go when the object is
    // deleted, while other ids keep theirs; the cases below show both.
    spawned->m_Generated = 1;
    gun->m_Generated = 1;
    // As a child of the enemy, the gun goes with it in the recursive go.delete below, so two
    // generated ids are released at once.
    ASSERT_EQ(RESULT_OK, SetParent(gun, spawned));
    MakeCurrent(m_Me);
    // The ids are kept in globals and in a table, so the old hash values outlive the objects they
    // named.
    ASSERT_EQ("", Run("kept = go.get_id('/collection0/enemy')\n"
                      "kept_gun = go.get_id('/collection0/gun')\n"
                      "kept_me = go.get_id()\n"
                      "kept_list = { kept }\n"
                      "go.delete(kept, true)"));
    PostUpdate(m_Collection);
    EXPECT_EQ(nullptr, FindInstance(m_Collection, H("/collection0/enemy")));
    EXPECT_EQ(nullptr, FindInstance(m_Collection, H("/collection0/gun")));

    // A new object takes the same id. The kept value must now lead to this one, recognizable by
    // its x of 5.
    HInstance again = Make("again", "/obj.goc", "/collection0/enemy");
    again->m_Generated = 1;
    SetPosition(again, tnVMath::Point3(5.0f, 0.0f, 0.0f));
    // rawequal compares the userdata itself and skips metamethods, while == may compare by value.
    // The id that must differ guards against an equality that would accept any pair of hashes.
    const Case cases[] = {
        // The interned value was released: a new userdata, equal by value.
        { "rawequal(kept, go.get_id('/collection0/enemy'))", "false" },
        { "kept == go.get_id('/collection0/enemy')", "true" },
        { "kept == hash('/collection0/enemy')", "true" },
        { "go.get_id('/collection0/enemy') == kept", "true" },
        { "kept ~= go.get_id('/collection0/other')", "true" },
        { "rawequal(kept_gun, hash('/collection0/gun'))", "false" },
        { "kept_gun == hash('/collection0/gun')", "true" },
        // Ids that were not generated stay interned.
        { "rawequal(kept_me, hash('/me'))", "true" },
        // Everything the engine looks up by a kept id finds the new object.
        { "go.get_position(kept).x", "5" },
        { "go.get(kept, 'position.x')", "5" },
        { "msg.url(nil, kept, nil) == msg.url('main:/collection0/enemy')", "true" },
    };
    ExpectCases(cases);
    // Here the old hash comes out of a table, a different way in than the direct arguments above,
    // and must still find the new object.
    ASSERT_EQ("", Run("go.delete_all(kept_list)"));
    EXPECT_TRUE(again->m_ToBeDeleted);
}

// ---- go.property ----

TEST_F(GoModuleTest, PropertyIsAllowedOnlyWhileAScriptChunkRuns)
{
    // Declares one property of each accepted type while the chunk runs. The call inside init is
    // harmless at this point because the function is only defined; it is run further down and must
    // fail.
    Script* script = CompileChunk("go.property('speed', 1)\n"
                                  "go.property('target', msg.url())\n"
                                  "go.property('kind', hash('fast'))\n"
                                  "go.property('offset', vmath.vector3())\n"
                                  "go.property('color', vmath.vector4())\n"
                                  "go.property('turn', vmath.quat())\n"
                                  "go.property('on', true)\n"
                                  "function init(self) go.property('late', 1) end\n");
    ASSERT_NE(nullptr, script);

    {
        tnTest::LogCapture log;
        // The error raised in the chunk makes compiling fail, so there is no script, and the
        // message must have been logged exactly once.
        EXPECT_EQ(nullptr, CompileChunk("go.property('speed', 'fast')"));
        EXPECT_EQ(1u, log.Count("Invalid type (string) supplied to go.property, must be either a number, boolean, hash, URL, "
                                "vector3, vector4 or quaternion."));
    }

    // Makes the script itself current, as it is while its chunk runs, so that go.property can be
    // tried from Lua directly.
    lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
    tnScript::SetCurrentInstance(L);
    // go.property returns nothing; the extra parentheses turn that into a single nil that Eval can
    // print. A number is accepted as the name, so go.property(1, {}) fails on its value, whereas a
    // table as the name is refused first.
    const Case cases[] = {
        { "(go.property('speed', 1))", "nil" },
        { "(go.property('speed', false))", "nil" },
        { "go.property('speed', {})",
          "Invalid type (table) supplied to go.property, must be either a number, boolean, hash, URL, vector3, vector4 or quaternion." },
        { "go.property('speed', nil)",
          "Invalid type (nil) supplied to go.property, must be either a number, boolean, hash, URL, vector3, vector4 or quaternion." },
        { "go.property(1, {})", "Invalid type (table) supplied to go.property, must be either a number, boolean, hash, URL, vector3, "
                                "vector4 or quaternion." },
        { "go.property({}, 1)", "bad argument #1 to 'property' (string expected, got table)" },
    };
    ExpectCases(cases);

    // In a function of a live instance, and with nothing current.
    MakeCurrent(m_Me);
    // Calls the compiled init by its stored reference, with the live instance as self. The same
    // go.property call that a chunk may make must fail now that a script instance is current.
    lua_rawgeti(L, LUA_REGISTRYINDEX, script->m_FunctionReferences[SCRIPT_FUNCTION_INIT]);
    lua_getglobal(L, "self");
    ASSERT_NE(0, lua_pcall(L, 1, 0, 0));
    EXPECT_TRUE(EndsWith(lua_tostring(L, -1), "go.property can only be called outside the functions.")) << lua_tostring(L, -1);
    // lua_pcall leaves the error message on the stack, and it has to go before the stack is
    // checked for being empty.
    lua_pop(L, 1);
    lua_pushnil(L);
    tnScript::SetCurrentInstance(L);
    EXPECT_TRUE(EndsWith(Run("go.property('speed', 1)"), "go.property can only be called outside the functions."));
    EXPECT_EQ(0, lua_gettop(L));
}
