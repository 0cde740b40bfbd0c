// The `particlefx` module from a game-object script: its constants, argument
// errors, the messages and payloads it posts, the constants that reach the
// instances, the state callback and every path on which it is released.
#include "gamesys/script_module_test_util.h"

#include <string.h>

#include "gamesys/components/comp_particlefx.h"
#include "gamesys/gamesys_tdf.h"
#include "script/script_hash.h"

namespace
{
    using namespace tnGameObject;
    using namespace tnGameSystem;

    // Each test starts with one object at /runner whose script executes the code handed to Run, so
    // that code has a caller. Code handed to Lua runs without an instance. The tests use that to
    // read globals and to provoke the error of a missing caller.
    class ParticleFXModuleTest : public tnTest::ScriptModuleTest
    {
    protected:
        void SetUp() override
        {
            tnTest::ScriptModuleTest::SetUp();
            // A fatal failure or a skip in the base SetUp only leaves that function. Without this
            // check the spawn would go on with an engine that was never set up.
            if (HasFatalFailure() || IsSkipped())
                return;
            m_Runner = Spawn("/pfx_runner.goc", "/runner");
            ASSERT_NE(nullptr, m_Runner);
        }

        void TearDown() override
        {
            // The callback in RECORD_STATES leaves its table in the Lua global states, which has
            // to go before the base class tears down.
            ClearGlobals({"states"});
            tnTest::ScriptModuleTest::TearDown();
        }

        ParticleFXWorld* Effects() { return World<ParticleFXWorld>("particlefxc"); }

        // ASSERT_TRUE only leaves this helper: a failed frame ends the loop and marks the test as
        // failed, but the calling test goes on with its next line.
        void Frames(uint32_t count)
        {
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_TRUE(Frame());
        }

        // Relative URLs such as '#loop' and '#once' resolve against this object, so its components
        // are the effects that most tests play.
        HInstance m_Runner = 0;
    };

    // Keeps every call as {id, emitter, state} in the global states.
    const char* const RECORD_STATES =
        "function(self, id, emitter, state) states = states or {}; states[#states + 1] = { id = id, emitter = emitter, state = state } end";

    TEST_F(ParticleFXModuleTest, TheModuleHasItsFunctionsAndStates)
    {
        // Compared with plain numbers because RECORD_STATES stores the raw values and a later test
        // joins them into a string of digits.
        EXPECT_EQ("", Lua("assert(particlefx.EMITTER_STATE_SLEEPING == 0 and particlefx.EMITTER_STATE_PRESPAWN == 1)"));
        EXPECT_EQ("", Lua("assert(particlefx.EMITTER_STATE_SPAWNING == 2 and particlefx.EMITTER_STATE_POSTSPAWN == 3)"));
        for (const char* function : {"play", "stop", "set_constant", "reset_constant"})
            EXPECT_EQ("", Lua(std::string("assert(type(particlefx.") + function + ") == 'function')")) << function;
    }

    // Run returns the error text, or an empty string if the code passed. The match is by
    // substring, as Lua may put the position in the script in front of the text.
    TEST_F(ParticleFXModuleTest, BadArgumentsRaiseInTheCaller)
    {
        struct Case { const char* m_Lua; const char* m_Error; };
        const Case cases[] = {
            {"particlefx.play()", "particlefx.play expects atleast URL as parameter"},
            {"particlefx.stop('#loop', 1)", "particlefx.stop only takes a URL as parameter"},
            {"particlefx.stop()", "particlefx.stop only takes a URL as parameter"},
            {"particlefx.play('#loop', 1)", "bad argument #2 to 'play' (function expected, got number)"},
            {"particlefx.set_constant('#loop', {}, 'tint', vmath.vector4())", "hash or string expected"},
            {"particlefx.set_constant('#loop', 'loop', 'tint', 1)", "vector4 expected"},
            {"particlefx.reset_constant('#loop', 'loop', {})", "hash or string expected"},
        };
        for (const Case& c : cases)
        {
            const std::string error = Run(m_Runner, c.m_Lua);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Lua << ": " << error;
        }
        EXPECT_TRUE(TakeReceived().empty());
        // There is no caller here against which '#loop' could be resolved, so the call has to
        // raise instead of posting to nowhere.
        const std::string outside = Lua("particlefx.play('#loop')");
        EXPECT_NE(std::string::npos, outside.find("no instance could be found in the current script environment")) << outside;
    }

    // The URL leads to the listener instead of an effect, so TakeReceived hands over the message
    // just as the module posted it, header and payload included.
    TEST_F(ParticleFXModuleTest, EachFunctionPostsItsMessageFromTheCaller)
    {
        struct Case { const char* m_Lua; const tnTDF::MessageDesc* m_Desc; uint32_t m_Size; };
        // m_Size is the payload in bytes. A play carries data only with a function, and an
        // explicit nil counts as none. set_constant takes 32: two hashes of 8 bytes and four
        // floats of 4. reset_constant takes 16, the two hashes alone.
        const Case cases[] = {
            {"particlefx.play(url)", tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, 0},
            {"particlefx.play(url, nil)", tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, 0},
            {"particlefx.play(url, function() end)", tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor, 24},
            {"particlefx.stop(url)", tnGameSystemTDF::StopParticleFx::m_TDFDescriptor, 1},
            {"particlefx.set_constant(url, 'emitter', hash('tint'), vmath.vector4(1, 2, 3, 4))",
             tnGameSystemTDF::SetConstantParticleFx::m_TDFDescriptor, 32},
            {"particlefx.reset_constant(url, hash('emitter'), 'tint')", tnGameSystemTDF::ResetConstantParticleFx::m_TDFDescriptor, 16},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Lua);
            ASSERT_EQ("", Run(m_Runner, std::string("local url = 'visual_test:/listener#fx'; ") + c.m_Lua));
            std::vector<tnTest::Received> received = TakeReceived();
            ASSERT_EQ(1u, received.size());
            const tnMessage::Message& header = received[0].m_Header;
            EXPECT_EQ(c.m_Desc->m_NameHash, header.m_Id);
            EXPECT_EQ((uintptr_t)c.m_Desc, header.m_Descriptor);
            EXPECT_EQ(c.m_Size, header.m_DataSize);
            // The caller is named twice, by its instance in the user data and by its URL as the
            // sender, here /runner#script.
            EXPECT_EQ((uintptr_t)m_Runner, header.m_UserData1);
            EXPECT_EQ(tnHashString64("/runner"), header.m_Sender.m_Path);
            EXPECT_EQ(tnHashString64("script"), header.m_Sender.m_Fragment);
            if (c.m_Size == 24)
            {
                ParticleFXPlayPayload payload;
                // The bytes are copied into a real struct, so nothing depends on how the buffer is
                // aligned.
                memcpy(&payload, received[0].m_Data.data(), sizeof(payload));
                EXPECT_NE(0u, payload.m_CallbackKind) << "a registered kind, not an address";
                // The first word is the id that the callback will be told, the hash of the URL's
                // fragment. The second word names the callback itself, which the test with the
                // stale id makes use of.
                EXPECT_EQ(tnHashString64("fx"), payload.m_UserData[0]);
            }
            else if (c.m_Size == 32)
            {
                const tnGameSystemTDF::SetConstantParticleFx* set = received[0].As<tnGameSystemTDF::SetConstantParticleFx>();
                // The emitter was given as a string and the constant's name as a hash. Both arrive
                // as hashes; the reset_constant case mixes them the other way round.
                EXPECT_EQ(tnHashString64("emitter"), set->m_EmitterId);
                EXPECT_EQ(tnHashString64("tint"), set->m_NameHash);
                EXPECT_EQ(3.0f, set->m_Value.m_Z);
            }
        }
    }

    // A genuine payload is caught at the listener, its callback id is swapped and the result is
    // sent to the real '#once'. The effect must still play to its end without calling anything.
    TEST_F(ParticleFXModuleTest, APayloadOfAStaleCallbackIdCallsNothing)
    {
        // The kind the module registered, as a play with a function carries it.
        ASSERT_EQ("", Run(m_Runner, std::string("particlefx.play('visual_test:/listener#fx', ") + RECORD_STATES + ")"));
        std::vector<tnTest::Received> received = TakeReceived();
        ASSERT_EQ(1u, received.size());
        ParticleFXPlayPayload payload;
        memcpy(&payload, received[0].m_Data.data(), sizeof(payload));
        // Taken after the first play, so its callback is already counted. The altered payload may
        // neither add a reference nor release that one.
        const uint32_t references = tnScript::GetLuaRefCount();
        // An id of no callback of the module's table.
        payload.m_UserData[1] = 0x1234567800000042ull;
        const tnMessage::URL receiver = UrlOf(m_Runner, "once");
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor;
        // Sender and user data are empty, so the component has to start the effect without knowing
        // any caller.
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, desc->m_NameHash, 0, 0, (uintptr_t)desc, &payload, sizeof(payload), 0));
        Frames(30);
        EXPECT_EQ(0u, Effects()->m_Components.Size()) << "played through to sleep";
        EXPECT_TRUE(GlobalIsNil("states"));
        EXPECT_EQ(references, tnScript::GetLuaRefCount());
    }

    TEST_F(ParticleFXModuleTest, ConstantsReachThePlayingInstances)
    {
        ASSERT_EQ("", Run(m_Runner, "particlefx.play('#loop')"));
        // One frame after each call lets the message arrive and the world update before the result
        // is read.
        Frames(1);
        ASSERT_EQ("", Run(m_Runner, "particlefx.set_constant('#loop', 'loop', 'tint', vmath.vector4(0, 1, 0, 1))"));
        Frames(1);
        ParticleFXWorld* world = Effects();
        ASSERT_EQ(1u, world->m_Components.Size());
        const tnParticle::EmitterBatchInfo* info = 0;
        ASSERT_NE(nullptr, tnParticle::GetEmitterBatchInfo(world->m_ParticleContext, world->m_Components[0].m_ParticleInstance, 0, &info));
        ASSERT_EQ(1u, info->m_RenderConstantCount);
        // The tint was (0, 1, 0, 1), so a y of 1 tells the value that was set from a zeroed
        // vector.
        EXPECT_EQ(1.0f, info->m_RenderConstants[0].m_Value.getY());
        ASSERT_EQ("", Run(m_Runner, "particlefx.reset_constant('#loop', 'loop', 'tint')"));
        Frames(1);
        // info still points to the batch info fetched before the reset, so this relies on it
        // staying in place while the instance lives.
        EXPECT_EQ(0u, info->m_RenderConstantCount);
    }

    // A full run reads 1230 for each emitter: prespawn, spawning, postspawn and at last sleeping.
    // The calls for a and b may interleave, so the check sorts them by emitter first; four states
    // for each of the two make eight calls.
    TEST_F(ParticleFXModuleTest, TheCallbackHearsEveryStateOfBothEmittersAndIsThenReleased)
    {
        const uint32_t references = tnScript::GetLuaRefCount();
        ASSERT_EQ("", Run(m_Runner, std::string("particlefx.play('#once', ") + RECORD_STATES + ")"));
        // One reference serves the whole play, although two emitters report to the callback.
        EXPECT_EQ(references + 1, tnScript::GetLuaRefCount());
        Frames(30);
        EXPECT_EQ(0u, Effects()->m_Components.Size());
        EXPECT_EQ(references, tnScript::GetLuaRefCount());
        // Each emitter in the order of its states, the callback's self the caller.
        EXPECT_EQ("", Lua("local sequences = {}\n"
                          "for _, s in ipairs(states) do\n"
                          "  assert(s.id == hash('once'))\n"
                          "  local key = tostring(s.emitter)\n"
                          "  sequences[key] = (sequences[key] or '') .. s.state\n"
                          "end\n"
                          "assert(sequences[tostring(hash('a'))] == '1230', sequences[tostring(hash('a'))])\n"
                          "assert(sequences[tostring(hash('b'))] == '1230', sequences[tostring(hash('b'))])\n"
                          "assert(#states == 8)"));
    }

    TEST_F(ParticleFXModuleTest, AUrlWithoutFragmentGivesThePathAsTheId)
    {
        // The URL names only the object, so there is no fragment whose hash could serve as the id.
        ASSERT_EQ("", Run(m_Runner, std::string("particlefx.play(msg.url(nil, go.get_id(), nil), ") + RECORD_STATES + ")"));
        Frames(1);
        EXPECT_EQ("", Lua("assert(#states > 0 and states[1].id == hash('/runner'))"));
    }

    TEST_F(ParticleFXModuleTest, ACallbackOfADeletedScriptInstanceIsDroppedUncalled)
    {
        // A second object makes the call, so deleting it leaves the effect on /runner alive with a
        // callback whose script is gone.
        HInstance caller = Spawn("/runner.goc", "/caller");
        ASSERT_NE(nullptr, caller);
        ASSERT_EQ("", Run(caller, std::string("particlefx.play('/runner#loop', ") + RECORD_STATES + ")"));
        Frames(2);
        const double heard = Number("#states");
        // Without this the equal count at the end would also hold for a callback that never ran at
        // all.
        EXPECT_GT(heard, 0.0);
        Delete(DefaultCollection(), caller, false);
        Frames(1);
        // The callback's reference goes at the emitter's next change of state.
        const uint32_t references = tnScript::GetLuaRefCount();
        // The stop forces a change of state on the looping emitter, and with it the moment at
        // which the orphaned callback is noticed.
        ASSERT_EQ("", Run(m_Runner, "particlefx.stop('#loop')"));
        Frames(40);
        EXPECT_EQ(heard, Number("#states"));
        EXPECT_EQ(references - 1, tnScript::GetLuaRefCount());
        EXPECT_EQ(0u, Effects()->m_Components.Size()) << "stopped, the effect went its way";
    }

    TEST_F(ParticleFXModuleTest, DroppedReloadedAndDestroyedPlaysReleaseTheirCallbacks)
    {
        const uint32_t references = tnScript::GetLuaRefCount();
        // The loop's instance is reloaded before it sleeps: it loses its callback.
        ASSERT_EQ("", Run(m_Runner, std::string("particlefx.play('#loop', ") + RECORD_STATES + ")"));
        Frames(2);
        EXPECT_EQ(references + 1, tnScript::GetLuaRefCount());
        // No frame runs between the reload and the next check, so the reference has to be released
        // by the reload itself.
        ASSERT_EQ(tnResource::RESULT_OK, SetContent("/comp_loop.particlefxc", "comp_three.particlefxc"));
        EXPECT_EQ(references, tnScript::GetLuaRefCount());

        // Plays past the full entry array take nothing with them.
        ParticleFXWorld* world = Effects();
        const uint32_t room = world->m_Components.Remaining();
        // The array is filled by plays without a function, so held is not raised by callbacks of
        // instances that do play.
        ASSERT_EQ("", Run(m_Runner, "for i = 1, " + std::to_string(room) + " do particlefx.play('#loop') end"));
        ASSERT_TRUE(world->m_Components.Full());
        const uint32_t held = tnScript::GetLuaRefCount();
        // Ten runs of 100 plays, each with a function of its own. One leaked reference per play
        // would leave the count at held + 1000.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ("", Run(m_Runner, std::string("for i = 1, 100 do particlefx.play('#loop', ") + RECORD_STATES + ") end"));
        EXPECT_EQ(held, tnScript::GetLuaRefCount()) << "1000 dropped plays";

        // Instances that go with their world hand their callbacks back too.
        HCollection other = AddCollection("other");
        ASSERT_NE(nullptr, Spawn("/pfx.goc", "/effect", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), other));
        ASSERT_TRUE(Frame(1.0f / 60.0f, other));
        // Taken with the other collection in place, so it includes what that collection refers to.
        // held does not, which is why the last check goes back to held and not to before.
        const uint32_t before = tnScript::GetLuaRefCount();
        ASSERT_EQ("", Run(m_Runner, std::string("particlefx.play('other:/effect#pfx', ") + RECORD_STATES + ")"));
        // The runner lives in the default collection; the other one has to be stepped by itself
        // for its world to play the effect.
        ASSERT_TRUE(Frame(1.0f / 60.0f, other));
        ASSERT_EQ(1u, World<ParticleFXWorld>("particlefxc", other)->m_Components.Size());
        EXPECT_EQ(before + 1, tnScript::GetLuaRefCount());
        DeleteCollection(other);
        // The collection just deleted is the last entry, and no dead handle may stay in the list.
        m_Collections.pop_back();
        // The collection's own references go with it, and so does the callback.
        EXPECT_EQ(held, tnScript::GetLuaRefCount());
    }
}
