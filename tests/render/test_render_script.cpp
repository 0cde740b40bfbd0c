/*
 * Runs Lua render scripts against a real render context and checks the outcome in Lua globals, the
 * recorded commands, the log and the window's pixels. A script holds the function references, and
 * each instance made from it has its own self and command buffer. Render calls in Lua append
 * commands; an update drops what was recorded earlier, calls the Lua update and then executes the
 * new commands, even if the function raised an error. Messages wait on the render socket until a
 * dispatch, which either handles them natively or passes them to on_message. The fixture shares
 * one Lua state among the scripts of a test, so globals carry results from the scripts to the
 * checks.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>
#include "common/log_capture.h"
#include "render/font_gl_util.h"
#include "render/render_script.h"
#include "render/render_script_private.h"
#include "render/render_tdf.h"
#include "script/lua_tdf.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/message.h"

namespace
{
    using tnRender::Command;
    using tnTest::GLMaterial;
    using tnTest::Rgba;

    const char* const SCRIPT_NAME = "render/test.render_script";

    // Command operands are 64 bits wide, so a float is expected as its 32-bit pattern,
    // zero-extended. The memcpy reads the bits without breaking the aliasing rules.
    uint64_t FloatBits(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // Fixture that keeps a list of the scripts and instances a test creates, so tests can return
    // early from a failed ASSERT without cleaning up themselves.
    class RenderScriptTest : public tnTest::FontGLTest
    {
    protected:
        // The Lua context is created before the base fixture is set up and destroyed after the
        // base is torn down, so it outlives whatever the base builds in between.
        void SetUp() override
        {
            tnTDF::BuildDescriptorRegistry();
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            ASSERT_NE(nullptr, m_ScriptContext);
            tnScript::InitContext(m_ScriptContext);
            m_L = tnScript::GetContextLuaState(m_ScriptContext);
            tnTest::FontGLTest::SetUp();
        }

        // Order matters: instances go before the scripts they were made from, scripts while
        // m_Render is still usable, and the Lua context last, because the deletions before it may
        // still have references to give back.
        void TearDown() override
        {
            for (tnRender::RenderScriptInstance* instance : m_Instances)
                tnRender::DeleteRenderScriptInstance(instance);
            for (tnRender::RenderScript* script : m_Scripts)
                tnRender::DeleteRenderScript(m_Render, script);
            tnTest::FontGLTest::TearDown();
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // The source borrows the text without copying it, so the text has to outlive the load; the
        // tests pass string literals. The length leaves out the terminating zero, and the memset
        // leaves the fields not assigned here at zero.
        tnLuaTDF::LuaSource Source(const char* text)
        {
            tnLuaTDF::LuaSource source;
            memset((void*)&source, 0, sizeof(source));
            source.m_Script.m_Data = (uint8_t*)text;
            source.m_Script.m_ArrayCount = (uint32_t)strlen(text);
            source.m_Filename = SCRIPT_NAME;
            return source;
        }

        // Returns null for a script that does not load. Such a script is not put on the list, so
        // TearDown deletes real scripts only.
        tnRender::RenderScript* NewScript(const char* text)
        {
            tnLuaTDF::LuaSource source = Source(text);
            tnRender::RenderScript* script = tnRender::NewRenderScript(m_Render, &source);
            if (script)
                m_Scripts.push_back(script);
            return script;
        }

        tnRender::RenderScriptInstance* NewInstance(tnRender::RenderScript* script)
        {
            tnRender::RenderScriptInstance* instance = tnRender::NewRenderScriptInstance(m_Render, script);
            m_Instances.push_back(instance);
            return instance;
        }

        // The instance of a script that must load.
        tnRender::RenderScriptInstance* Load(const char* text)
        {
            tnRender::RenderScript* script = NewScript(text);
            // ASSERT cannot be used in a function that returns a value, so a failed load is
            // recorded with EXPECT, with the Lua text as the message, and null is returned.
            EXPECT_NE(nullptr, script) << text;
            return script ? NewInstance(script) : 0;
        }

        // Runs a Lua check in the render state: the empty text, or the error.
        std::string Check(const char* lua)
        {
            std::string error;
            if (luaL_dostring(m_L, lua) != 0)
            {
                // The text is copied into the std::string before the pop, because Lua may free the
                // string once it is off the stack.
                error = lua_tostring(m_L, -1);
                lua_pop(m_L, 1);
            }
            return error;
        }

        // Pops what it pushed, so the Lua stack keeps its height; one test checks that the top is
        // exactly 0.
        bool GlobalIsNil(const char* name)
        {
            lua_getglobal(m_L, name);
            const bool nil = lua_isnil(m_L, -1);
            lua_pop(m_L, 1);
            return nil;
        }

        // The pointer is used after its value has been popped, which relies on the Lua global
        // still holding the predicate. Call it while the script's global is set.
        tnRender::Predicate* GlobalPredicate(const char* name)
        {
            lua_getglobal(m_L, name);
            tnRender::Predicate* predicate = tnRender::CheckPredicate(m_L, -1);
            lua_pop(m_L, 1);
            return predicate;
        }

        // Just the socket is filled in. Path and fragment stay cleared, so the message is
        // addressed to the render socket as a whole.
        tnMessage::URL RenderURL()
        {
            tnMessage::URL url;
            tnMessage::ClearURL(&url);
            url.m_Socket = m_Render->m_Socket;
            return url;
        }

        // Posts a message of the descriptor's type with the payload bytes.
        void Post(const char* id, const tnTDF::MessageDesc* descriptor, const void* payload, uint32_t size)
        {
            tnMessage::URL url = RenderURL();
            // The descriptor travels as an integer and tells the dispatch how to read the payload.
            // With 0 the payload is taken as a serialized Lua table, or as no data if the size is
            // 0. The same URL serves as sender and receiver.
            ASSERT_EQ(tnMessage::RESULT_OK,
                      tnMessage::Post(&url, &url, tnHashString64(id), 0, (uintptr_t)descriptor, payload, size, 0));
        }

        // A draw_text or draw_debug_text payload: the structure, then the text it points at by offset.
        template <typename T>
        void PostText(const char* id, float x, float y, const char* text, const tnVMath::Vector4* color = 0)
        {
            // Room for the structure, the characters and the terminator in one block: "HH" adds 3
            // bytes after the structure. The zero fill also covers the fields not set below.
            std::vector<uint8_t> payload(sizeof(T) + strlen(text) + 1, 0);
            T* message = (T*)payload.data();
            message->m_Position.m_X = x;
            message->m_Position.m_Y = y;
            // The pointer field holds the distance from the start of the message, not an address.
            // The text directly follows the structure, so that distance is sizeof(T).
            message->m_Text = (const char*)(uintptr_t)sizeof(T);
            SetColor(message, color);
            memcpy(payload.data() + sizeof(T), text, strlen(text) + 1);
            Post(id, T::m_TDFDescriptor, payload.data(), (uint32_t)payload.size());
        }

        // Overload resolution on the message type picks the right version inside PostText. A plain
        // DrawText message is given no colour, so its version does nothing and the default null is
        // fine there.
        static void SetColor(tnRenderTDF::DrawText*, const tnVMath::Vector4*) {}
        // Dereferences the colour, so a DrawDebugText message must be posted with one.
        static void SetColor(tnRenderTDF::DrawDebugText* message, const tnVMath::Vector4* color)
        {
            message->m_Color.m_X = color->getX();
            message->m_Color.m_Y = color->getY();
            message->m_Color.m_Z = color->getZ();
            message->m_Color.m_W = color->getW();
        }

        // The strongest pixel of the window's rectangle [x0, x1) x [0, 64).
        Rgba Brightest(int x0, int x1)
        {
            // Strength is the sum of red, green and blue; alpha plays no part. The comparison is
            // strict, so the first of several equal pixels wins, and an all-black area gives
            // zeros.
            Rgba best = {0, 0, 0, 0};
            for (int y = 0; y < tnTest::GL_WINDOW_SIZE; ++y)
                for (int x = x0; x < x1; ++x)
                {
                    const Rgba p = tnTest::ReadPixel(x, y);
                    if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2])
                        best = p;
                }
            return best;
        }

        // Borrowed from m_ScriptContext and not closed separately.
        lua_State*                                   m_L = 0;
        std::vector<tnRender::RenderScript*>         m_Scripts;
        std::vector<tnRender::RenderScriptInstance*> m_Instances;
    };

    // The same fixture with the debug renderer switched on, as needed by tests that look into its
    // vertex buffers.
    class RenderScriptDebugTest : public RenderScriptTest
    {
    protected:
        void SetUp() override
        {
            // Has to come before the base SetUp, which builds the fixture; setting the flag
            // afterwards would be too late to influence it.
            m_DebugRenderer = true;
            RenderScriptTest::SetUp();
        }
    };
}

TEST_F(RenderScriptTest, AScriptWithOnlyUpdateAnswersTheOtherCallsWithoutRunning)
{
    tnRender::RenderScript* script = NewScript("updates = 0\nfunction update(self) updates = updates + 1 end\n");
    ASSERT_NE(nullptr, script);
    // LUA_NOREF marks a function the script did not define. The calls below rely on it to succeed
    // without entering Lua.
    EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[tnRender::RENDER_SCRIPT_FUNCTION_INIT]);
    EXPECT_NE(LUA_NOREF, script->m_FunctionReferences[tnRender::RENDER_SCRIPT_FUNCTION_UPDATE]);
    tnRender::RenderScriptInstance* instance = NewInstance(script);
    uint8_t payload[4] = {0};
    // Gives the dispatch a message to consume, so its OK covers a message that finds no on_message
    // function, not just an empty socket.
    Post("custom", 0, payload, 0);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(instance));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::OnReloadRenderScriptInstance(instance));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    // Exactly 1 shows that update ran once and that none of the other three calls ended up in it.
    EXPECT_EQ("", Check("assert(updates == 1)"));
    // Every global of the four names is gone after loading.
    for (const char* name : {"init", "update", "on_message", "on_reload"})
        EXPECT_TRUE(GlobalIsNil(name)) << name;
}

TEST_F(RenderScriptTest, ScriptsThatDoNotLoadAreRefused)
{
    // m_Log is a fragment to search for, not the whole log. The syntax error case stops after the
    // position, where Lua's own wording begins.
    struct Case
    {
        const char* m_Name;
        const char* m_Source;
        const char* m_Log;
    };
    const Case kCases[] = {
        {"update holds a number", "function init(self) end\nupdate = 1\n",
         "ERROR:RENDER: The global name 'update' in 'render/test.render_script' must be a function.\n"},
        {"syntax error", "function update(self", "ERROR:RENDER: Error running script: render/test.render_script:1: "},
        {"chunk raises", "error('in the chunk')", "in the chunk"},
    };
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.m_Name);
        // Taken anew for each case, so a leak in one does not blur the next. The first case
        // matters most here: its init is a valid function, and the reference taken for it must be
        // given back when update turns out to be a number.
        const uint32_t refs = tnScript::GetLuaRefCount();
        tnTest::LogCapture log;
        EXPECT_EQ(nullptr, NewScript(c.m_Source));
        EXPECT_TRUE(log.Contains(c.m_Log)) << log.All();
        EXPECT_EQ(refs, tnScript::GetLuaRefCount());
        for (const char* name : {"init", "update", "on_message", "on_reload"})
            EXPECT_TRUE(GlobalIsNil(name)) << name;
    }
}

TEST_F(RenderScriptTest, ReloadReplacesTheFunctionsInPlace)
{
    tnRender::RenderScript* script = NewScript("function update(self) version = 1 end\n");
    ASSERT_NE(nullptr, script);
    tnRender::RenderScriptInstance* instance = NewInstance(script);
    tnLuaTDF::LuaSource second = Source("function update(self) version = 2 end\nfunction on_reload(self) reloaded = true end\n");
    // The script object stays the same, so the instance created before the reload picks up the new
    // functions without being recreated.
    EXPECT_TRUE(tnRender::ReloadRenderScript(m_Render, script, &second));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::OnReloadRenderScriptInstance(instance));
    tnRender::UpdateRenderScriptInstance(instance, 0.0f);
    EXPECT_EQ("", Check("assert(version == 2 and reloaded)"));

    // A failed reload keeps only what it read before the failure.
    tnTest::LogCapture log;
    // The init is valid and the update is a string, so the load fails after init has been taken
    // but before on_reload is looked at.
    tnLuaTDF::LuaSource broken = Source("function init(self) inited = true end\nupdate = 'no'\n");
    const uint32_t refs = tnScript::GetLuaRefCount();
    EXPECT_FALSE(tnRender::ReloadRenderScript(m_Render, script, &broken));
    EXPECT_EQ(refs - 1, tnScript::GetLuaRefCount()); // update and on_reload released, init taken
    EXPECT_NE(LUA_NOREF, script->m_FunctionReferences[tnRender::RENDER_SCRIPT_FUNCTION_INIT]);
    EXPECT_EQ(LUA_NOREF, script->m_FunctionReferences[tnRender::RENDER_SCRIPT_FUNCTION_UPDATE]);
    EXPECT_EQ("", Check("version = 0"));
    // The old update is already gone, so the call succeeds without doing anything. Had it
    // survived, version would be 2 again instead of the 0 set just above.
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    EXPECT_EQ("", Check("assert(version == 0)"));
}

TEST_F(RenderScriptTest, SelfFieldsBelongToTheirInstance)
{
    tnRender::RenderScript* script = NewScript("function init(self) self.counter = 1 end\nfunction update(self) seen = self.counter end\n");
    ASSERT_NE(nullptr, script);
    // Both instances come from one script, so they share its functions, and a self shared by
    // mistake would show up as the same counter.
    tnRender::RenderScriptInstance* first = NewInstance(script);
    tnRender::RenderScriptInstance* second = NewInstance(script);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(first));
    tnRender::UpdateRenderScriptInstance(first, 0.0f);
    EXPECT_EQ("", Check("assert(seen == 1)"));
    // The second instance was never initialised. Its update writes nil over the 1 left in seen by
    // the first, whereas a shared self would have kept it at 1.
    tnRender::UpdateRenderScriptInstance(second, 0.0f);
    EXPECT_EQ("", Check("assert(seen == nil)"));
}

TEST_F(RenderScriptTest, TheInstanceAddressesTheRenderSocket)
{
    tnRender::RenderScriptInstance* instance = Load(
        "function init(self)\n"
        "  assert(msg.url() == msg.url('@render:'))\n"
        "  assert(msg.url().socket == hash('@render') and msg.url().path == nil)\n"
        "  assert(string.find(tostring(self), '^RenderScript: '))\n"
        "end\n");
    // The asserts run inside init, so if one of them fails, the result here is FAILED instead of
    // OK.
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(instance));
    // The current instance is set only during a call.
    EXPECT_EQ("", Check("assert(not pcall(render.predicate, {}))"));
}

TEST_F(RenderScriptTest, AFailingFunctionAnswersFailed)
{
    tnTest::LogCapture log;
    tnRender::RenderScriptInstance* instance = Load("function init(self) error('init fails') end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_FAILED, tnRender::InitRenderScriptInstance(instance));
    EXPECT_TRUE(log.Contains("init fails"));
}

TEST_F(RenderScriptTest, CommandsRecordedBeforeAnErrorInUpdateStillRun)
{
    tnTest::LogCapture log;
    tnRender::RenderScriptInstance* instance = Load(
        "function update(self)\n"
        "  render.set_viewport(0, 0, 64, 64)\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(1, 0, 0, 1)})\n"
        "  error('after the clear')\n"
        "end\n");
    // Starts from blue, so a red pixel can come from nothing but the clear recorded by the script.
    Clear(tnTest::BLUE);
    // The error is reported to the caller, but it does not throw away the two commands recorded
    // before it.
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_FAILED, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    TN_EXPECT_PIXEL(tnTest::RED, 32, 32);
}

TEST_F(RenderScriptTest, RecordsEachCallWithItsOperands)
{
    tnRender::RenderScriptInstance* instance = Load(
        "function update(self)\n"
        "  render.enable_state(render.STATE_BLEND)\n"
        "  render.disable_state(render.STATE_DEPTH_TEST)\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(1, 0, 0, 1), [render.BUFFER_DEPTH_BIT] = 1})\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(2, 0.5, 0, 1), [render.BUFFER_STENCIL_BIT] = 3})\n"
        "  render.set_viewport(1, 2, 3.9, -4)\n"
        "  render.set_blend_func(render.BLEND_SRC_ALPHA, render.BLEND_ONE_MINUS_SRC_ALPHA)\n"
        "  render.set_color_mask(true, false, true, false)\n"
        "  render.set_depth_mask(false)\n"
        "  render.set_depth_func(render.COMPARE_FUNC_LEQUAL)\n"
        "  render.set_stencil_mask(255)\n"
        "  render.set_stencil_func(render.COMPARE_FUNC_EQUAL, 1, 255)\n"
        "  render.set_stencil_op(render.STENCIL_OP_KEEP, render.STENCIL_OP_REPLACE, render.STENCIL_OP_INVERT)\n"
        "  render.set_cull_face(render.FACE_BACK)\n"
        "  render.set_polygon_offset(-1.5, -2)\n"
        "  render.draw_debug3d()\n"
        "  render.draw_debug2d()\n"
        "  render.enable_material('font')\n"
        "  render.enable_material(hash('font'))\n"
        "  render.disable_material()\n"
        "  render.set_render_target(nil)\n"
        "  render.disable_render_target()\n"
        "  render.disable_texture(7)\n"
        "  tiles = render.predicate({'tile', hash('tile')})\n"
        "  constants = render.constant_buffer()\n"
        "  render.draw(tiles, constants)\n"
        "  render.draw(tiles, 5)\n"
        "end\n");
    // Must precede the update: enable_material looks the name up while recording and raises an
    // error if it is missing.
    tnRender::AddRenderScriptInstanceMaterial(instance, "font", m_Material->m_Material);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));

    const uint64_t material = (uint64_t)(uintptr_t)m_Material->m_Material;
    struct Expected
    {
        uint32_t              m_Type;
        std::vector<uint64_t> m_Operands;
    };
    // One entry per recorded command, in call order. There is none for draw_debug2d, which records
    // nothing, nor for predicate and constant_buffer, which create objects. A clear holds its
    // flags, the colour packed with red in the lowest byte, the depth bits and the stencil value,
    // with zeros for what was left out. Flags 3 and 5 are colour with depth (1 + 2) and colour
    // with stencil (1 + 4). In the viewport, 3.9 truncates to 3 and -4 becomes its 32-bit pattern
    // 0xFFFFFFFC.
    const std::vector<Expected> expected = {
        {tnRender::COMMAND_TYPE_ENABLE_STATE, {4}},
        {tnRender::COMMAND_TYPE_DISABLE_STATE, {0}},
        {tnRender::COMMAND_TYPE_CLEAR, {3, 0xFF0000FF, FloatBits(1.0f), 0}},
        // 2.0 x 255 = 510 keeps its low byte 254; 0.5 x 255 truncates to 127.
        {tnRender::COMMAND_TYPE_CLEAR, {5, 254u | (127u << 8) | (255u << 24), FloatBits(0.0f), 3}},
        {tnRender::COMMAND_TYPE_SET_VIEWPORT, {1, 2, 3, 0xFFFFFFFC}},
        {tnRender::COMMAND_TYPE_SET_BLEND_FUNC, {6, 7}},
        {tnRender::COMMAND_TYPE_SET_COLOR_MASK, {1, 0, 1, 0}},
        {tnRender::COMMAND_TYPE_SET_DEPTH_MASK, {0}},
        {tnRender::COMMAND_TYPE_SET_DEPTH_FUNC, {2}},
        {tnRender::COMMAND_TYPE_SET_STENCIL_MASK, {255}},
        {tnRender::COMMAND_TYPE_SET_STENCIL_FUNC, {5, 1, 255}},
        {tnRender::COMMAND_TYPE_SET_STENCIL_OP, {0, 2, 7}},
        {tnRender::COMMAND_TYPE_SET_CULL_FACE, {1}},
        {tnRender::COMMAND_TYPE_SET_POLYGON_OFFSET, {FloatBits(-1.5f), FloatBits(-2.0f)}},
        {tnRender::COMMAND_TYPE_DRAW_DEBUG3D, {}},
        {tnRender::COMMAND_TYPE_ENABLE_MATERIAL, {material}},
        {tnRender::COMMAND_TYPE_ENABLE_MATERIAL, {material}},
        {tnRender::COMMAND_TYPE_DISABLE_MATERIAL, {}},
        {tnRender::COMMAND_TYPE_SET_RENDER_TARGET, {0, 0}},
        {tnRender::COMMAND_TYPE_SET_RENDER_TARGET, {0, 0}},
        {tnRender::COMMAND_TYPE_DISABLE_TEXTURE, {7}},
        {tnRender::COMMAND_TYPE_DRAW, {}},
        {tnRender::COMMAND_TYPE_DRAW, {}},
    };
    // The commands can still be read here because an update leaves them in the buffer after
    // running them. A wrong count stops the test before the loop indexes past the end.
    ASSERT_EQ(expected.size(), instance->m_CommandBuffer.Size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        const Command& c = instance->m_CommandBuffer[(uint32_t)i];
        EXPECT_EQ(expected[i].m_Type, c.m_Type);
        // Compares just the operands listed above. Both draws have an empty list, since their
        // operands are addresses known only after the script ran, and they are checked separately
        // below.
        for (size_t j = 0; j < expected[i].m_Operands.size(); ++j)
            EXPECT_EQ(expected[i].m_Operands[j], c.m_Operands[j]) << "operand " << j;
    }

    // The draws refer to the objects themselves; a second argument that is no userdata means none.
    tnRender::Predicate* tiles = GlobalPredicate("tiles");
    // The last two commands are the draws: second to last the one with constants, last the one
    // given 5.
    const Command& draw = instance->m_CommandBuffer[(uint32_t)expected.size() - 2];
    EXPECT_EQ((uint64_t)(uintptr_t)tiles, draw.m_Operands[0]);
    EXPECT_NE(0u, draw.m_Operands[1]);
    EXPECT_EQ(0u, instance->m_CommandBuffer[(uint32_t)expected.size() - 1].m_Operands[1]);
    // The tag given as a string and the one given as a hash become the same value, and the repeat
    // is kept.
    ASSERT_EQ(2u, tiles->m_TagCount);
    EXPECT_EQ(tnHashString64("tile"), tiles->m_Tags[0]);
    EXPECT_EQ(tnHashString64("tile"), tiles->m_Tags[1]);
}

// A channel beyond any integer has no (int) of its own: it packs as the low
// byte of the nearest end of the integers.
TEST_F(RenderScriptTest, ClearColoursBeyondTheIntegersPackToTheirEnds)
{
    tnRender::RenderScriptInstance* instance = Load(
        "function update(self)\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(1e30, -1e30, 2, 1e10)})\n"
        "end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    ASSERT_EQ(1u, instance->m_CommandBuffer.Size());
    // 1e30 clamps to the largest int, 0x7FFFFFFF, with low byte 255, and -1e30 to the smallest,
    // 0x80000000, with low byte 0. Blue is in range: 2 x 255 = 510, low byte 254. Alpha, 1e10 x
    // 255, is again beyond the largest int and gives 255.
    EXPECT_EQ(255u | (0u << 8) | (254u << 16) | (255u << 24), instance->m_CommandBuffer[0].m_Operands[1]);
}

TEST_F(RenderScriptTest, PredicatesKeepTheirFirst32TagsSorted)
{
    tnTest::LogCapture log;
    tnRender::RenderScriptInstance* instance = Load(
        "function init(self)\n"
        "  local tags = {}\n"
        "  for i = 1, 33 do tags[i] = 'tag' .. i end\n"
        "  many = render.predicate(tags)\n"
        "  none = render.predicate({})\n"
        "end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(instance));
    // With 33 tags exactly one is over the limit, so one warning is expected. It is not a Lua
    // error: init goes on and still creates the second predicate.
    EXPECT_EQ(1u, log.CountLine("WARNING:RENDER: Unable to add predicate tag. Max number of tags (32) reached?"));
    tnRender::Predicate* many = GlobalPredicate("many");
    ASSERT_EQ(32u, many->m_TagCount);
    // Strictly ascending, since the 32 kept names are all different; a tag stored twice would fail
    // here.
    for (uint32_t i = 1; i < 32; ++i)
        EXPECT_LT(many->m_Tags[i - 1], many->m_Tags[i]);
    EXPECT_EQ(0u, GlobalPredicate("none")->m_TagCount);
}

TEST_F(RenderScriptTest, AMissingMaterialIsNamedWithItsHash)
{
    // A hash is described by its recorded text.
    tnHashEnableReverseHash(true);
    tnRender::RenderScriptInstance* instance = Load(
        "function update(self)\n"
        "  local ok\n"
        "  ok, by_name = pcall(render.enable_material, 'none')\n"
        "  ok, by_hash = pcall(render.enable_material, hash('none'))\n"
        "end\n");
    tnRender::UpdateRenderScriptInstance(instance, 0.0f);
    // Both calls must give the same message, whether the material was asked for by name or by
    // hash.
    const std::string expected = "Could not find material 'none' " + std::to_string((unsigned long long)tnHashString64("none"));
    lua_getglobal(m_L, "by_name");
    EXPECT_EQ(expected, lua_tostring(m_L, -1));
    lua_getglobal(m_L, "by_hash");
    EXPECT_EQ(expected, lua_tostring(m_L, -1));
    lua_pop(m_L, 2);
    // The setting belongs to the process and not to the fixture, so it is put back for the tests
    // that follow.
    tnHashEnableReverseHash(false);
}

TEST_F(RenderScriptTest, DrawHoldsItsPredicateAndConstantsUntilTheCommandRan)
{
    GLMaterial red(m_Render, tnTest::QUAD_VP, tnTest::TINT_FP, {"red"});
    // The material's own tint is green and the window is cleared to blue, so red can come only
    // from the constant buffer passed to the draw.
    red.SetTint(tnVMath::Vector4(0, 1, 0, 1));
    tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::identity()); // the quads are placed in clip space
    tnTest::QuadComponent quads(*m_Quad);
    quads.Add(red.m_Material, tnTest::PixelRect(0, 0, 64, 64));
    quads.Submit(m_Render);

    const uint32_t refs = tnScript::GetLuaRefCount();
    // The table named held has weak values: it shows whether the two objects are alive without
    // keeping them alive. After the locals are set to nil and a full collection has run, the
    // recorded draw is what still holds them, and the assert inside update confirms it.
    tnRender::RenderScriptInstance* instance = Load(
        "held = setmetatable({}, {__mode = 'v'})\n"
        "function update(self)\n"
        "  if held.predicate then return end\n"
        "  local constants = render.constant_buffer()\n"
        "  constants.tint = vmath.vector4(1, 0, 0, 1)\n"
        "  local predicate = render.predicate({'red'})\n"
        "  held.predicate, held.constants = predicate, constants\n"
        "  render.set_viewport(0, 0, 64, 64)\n"
        "  render.draw(predicate, constants)\n"
        "  predicate, constants = nil, nil\n"
        "  collectgarbage()\n"
        "  assert(held.predicate and held.constants)\n"
        "end\n");
    // Counted after loading, so the references of the script and its instance are included and
    // just those taken by the recorded draw can make a difference.
    const uint32_t instance_refs = tnScript::GetLuaRefCount();
    Clear(tnTest::BLUE);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    TN_EXPECT_PIXEL(tnTest::RED, 32, 32); // the buffer's tint over the material's
    // Released once the command ran.
    EXPECT_EQ(instance_refs, tnScript::GetLuaRefCount());
    // With the references gone, nothing but the weak table knows the objects, so a collection must
    // clear both entries.
    EXPECT_EQ("", Check("collectgarbage(); assert(held.predicate == nil and held.constants == nil)"));
    // Loading itself raised the count, which shows that the counter moves and that the equality
    // above is not trivially true.
    EXPECT_LT(refs, instance_refs);
}

TEST_F(RenderScriptTest, ADeletedRenderTargetLivesUntilTheUpdatesCommandsRan)
{
    GLMaterial composite(m_Render, tnTest::QUAD_VP, tnTest::TEXTURE_FP, {"composite"});
    // The quad samples this texture, so the colour in the window reveals what the render target
    // contained when the draw was executed.
    tnRender::SetMaterialSampler(composite.m_Material, tnHashString64("tex"), 0, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                 tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_NEAREST, tnGraphics::TEXTURE_FILTER_NEAREST);
    tnRender::SetProjectionMatrix(m_Render, tnVMath::Matrix4::identity());
    tnTest::QuadComponent quads(*m_Quad);
    quads.Add(composite.m_Material, tnTest::PixelRect(0, 0, 64, 64));
    quads.Submit(m_Render);

    // The target is cleared to green and the window to blue, then the target is drawn over the
    // window and deleted, all within one update. If the deletion took effect while recording, the
    // later commands would use a target that no longer exists. The second delete of the same
    // target must be harmless too.
    tnRender::RenderScriptInstance* instance = Load(
        "function update(self)\n"
        "  local target = render.render_target({[render.BUFFER_COLOR_BIT] = {format = render.FORMAT_RGBA, width = 4, height = 4}})\n"
        "  render.set_render_target(target)\n"
        "  render.set_viewport(0, 0, 4, 4)\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0, 1, 0, 1)})\n"
        "  render.set_render_target(nil)\n"
        "  render.set_viewport(0, 0, 64, 64)\n"
        "  render.clear({[render.BUFFER_COLOR_BIT] = vmath.vector4(0, 0, 1, 1)})\n"
        "  render.enable_texture(0, target, render.BUFFER_COLOR_BIT)\n"
        "  render.draw(render.predicate({'composite'}))\n"
        "  render.delete_render_target(target)\n"
        "  render.delete_render_target(target)\n"
        "end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    TN_EXPECT_PIXEL(tnTest::GREEN, 32, 32);
    // The list of targets waiting for deletion is emptied by the end of the update, despite the
    // repeated delete.
    EXPECT_EQ(0u, instance->m_DeletedRenderTargets.Size());
    // The texture slot that still held the deleted target's texture is emptied.
    EXPECT_EQ(nullptr, m_Render->m_Textures[0]);
}

TEST_F(RenderScriptTest, CommandsRecordedOutsideUpdateAreDiscarded)
{
    tnRender::RenderScriptInstance* instance = Load(
        "function init(self)\n"
        "  render.set_view(vmath.matrix4_translation(vmath.vector3(1, 2, 3)))\n"
        "end\n"
        "function update(self) end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(instance));
    // The call in init was recorded but not executed; the command sits in the buffer until the
    // next update drops it.
    EXPECT_EQ(1u, instance->m_CommandBuffer.Size());
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::UpdateRenderScriptInstance(instance, 0.0f));
    EXPECT_EQ(0u, instance->m_CommandBuffer.Size());
    // Column 3, row 0 is the x translation of the view. It would be 1 if the command from init had
    // been run.
    EXPECT_FLOAT_EQ(0.0f, m_Render->m_View.getElem(3, 0));
}

TEST_F(RenderScriptTest, DrawTextMessagesDrawWithTheSystemFont)
{
    tnRender::FontMap* font = LoadFont("sans16.fontc");
    ASSERT_NE(nullptr, font);
    // These messages carry no font of their own, so the system font must be set before they are
    // dispatched.
    tnRender::SetSystemFontMap(m_Render, font);
    tnRender::RenderScriptInstance* instance = Load("function on_message(self, id) received = id end\n");
    const tnVMath::Vector4 red(1, 0, 0, 1);
    // The two texts start at x = 4 and x = 36, one in each half of the 64-pixel window, so their
    // colours can be measured separately.
    PostText<tnRenderTDF::DrawText>("draw_text", 4.0f, 40.0f, "HH");
    PostText<tnRenderTDF::DrawDebugText>("draw_debug_text", 36.0f, 40.0f, "HH", &red);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    // Both messages are handled natively, and on_message never sees them.
    EXPECT_TRUE(GlobalIsNil("received"));

    ASSERT_EQ(2u, Text().m_TextEntries.Size());
    // Colours are packed with red in the lowest byte and alpha in the highest, so 0xFFFF0000 is
    // opaque blue, the colour draw_text uses.
    EXPECT_EQ(0xFFFF0000u, Text().m_TextEntries[0].m_FaceColor); // (0, 0, 1, 1)
    EXPECT_EQ(0xFF0000FFu, Text().m_TextEntries[1].m_FaceColor);
    // Text is stored in one shared buffer and the entry keeps an offset into it, so the second
    // entry must lead to its own string.
    EXPECT_STREQ("HH", &Text().m_TextBuffer[Text().m_TextEntries[1].m_StringOffset]);
    EXPECT_EQ(font, Text().m_TextEntries[0].m_FontMap);
    EXPECT_FLOAT_EQ(36.0f, Text().m_TextEntries[1].m_WorldTransform.getElem(3, 0));

    Clear(tnTest::BLACK);
    DrawAll();
    const Rgba blue = Brightest(0, 32);
    // The threshold stays below 255 because glyph edges are blended with the black background. The
    // other channels must be exactly 0, since neither the text nor the background contributes to
    // them.
    EXPECT_GT(blue[2], 200);
    EXPECT_EQ(0, blue[0] + blue[1]);
    const Rgba own = Brightest(32, 64);
    EXPECT_GT(own[0], 200);
    EXPECT_EQ(0, own[1] + own[2]);
}

TEST_F(RenderScriptTest, DrawTextWithoutSystemFontFailsTheDispatch)
{
    tnRender::RenderScriptInstance* instance = Load("function on_message(self, id) received = id end\n");
    tnTest::LogCapture log;
    PostText<tnRenderTDF::DrawText>("draw_text", 0.0f, 0.0f, "a");
    PostText<tnRenderTDF::DrawText>("draw_text", 0.0f, 0.0f, "b");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_FAILED, tnRender::DispatchRenderScriptInstance(instance));
    // Two warnings for two messages: a failure does not stop the dispatch from going on to the
    // next message.
    EXPECT_EQ(2u, log.CountLine("WARNING:RENDER: The text can not be rendered since the system font is not set."));
    EXPECT_EQ(0u, Text().m_TextEntries.Size());

    // A later message that sets a result overwrites it.
    PostText<tnRenderTDF::DrawText>("draw_text", 0.0f, 0.0f, "c");
    uint8_t none = 0;
    // The byte just supplies a valid address; with size 0 none of it is sent.
    Post("after", 0, &none, 0);
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    EXPECT_EQ("", Check("assert(received == hash('after'))"));
}

TEST_F(RenderScriptTest, OtherMessagesReachOnMessageAsTables)
{
    // Posting from init only queues the messages, so the handler fills received during the
    // dispatch below and not during init. It appends each message, which lets the checks rely on
    // the order of posting.
    tnRender::RenderScriptInstance* instance = Load(
        "received = {}\n"
        "function init(self)\n"
        "  msg.post('@render:', 'custom', {a = 1, b = 'x', nested = {1, 2}})\n"
        "  msg.post('@render:', 'empty')\n"
        "  msg.post('@render:', 'clear_color', {color = vmath.vector4(1, 0, 0, 1)})\n"
        "  msg.post('@render:', 'window_resized', {width = 320, height = 200})\n"
        "end\n"
        "function on_message(self, message_id, message, sender)\n"
        "  received[#received + 1] = {id = message_id, message = message, sender = sender}\n"
        "end\n");
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::InitRenderScriptInstance(instance));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    // Covers nested tables, a message without data, which arrives as an empty table and not as
    // nil, and vector and number fields. The sender is the render socket, because init runs with
    // the instance as the current one.
    EXPECT_EQ("", Check(
        "assert(#received == 4)\n"
        "local custom = received[1]\n"
        "assert(custom.id == hash('custom') and custom.sender == msg.url('@render:'))\n"
        "assert(custom.message.a == 1 and custom.message.b == 'x')\n"
        "assert(custom.message.nested[1] == 1 and custom.message.nested[2] == 2)\n"
        "assert(received[2].id == hash('empty') and next(received[2].message) == nil)\n"
        "assert(received[3].message.color == vmath.vector4(1, 0, 0, 1))\n"
        "assert(received[4].message.width == 320 and received[4].message.height == 200)\n"));
}

TEST_F(RenderScriptTest, ABadTableImageFailsTheDispatchWithoutUnwinding)
{
    tnRender::RenderScriptInstance* instance = Load("function on_message(self, id) received = id end\n");
    tnTest::LogCapture log;
    const char garbage[] = "not a table image";
    // With no descriptor, the dispatch tries to read these bytes as a serialized table and fails
    // before on_message is called.
    Post("broken", 0, garbage, sizeof(garbage));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_FAILED, tnRender::DispatchRenderScriptInstance(instance));
    EXPECT_TRUE(GlobalIsNil("received"));
    EXPECT_TRUE(log.Contains("ERROR:SCRIPT:"));
    // The failed read must leave nothing behind on the Lua stack, or every bad message would make
    // it grow.
    EXPECT_EQ(0, lua_gettop(m_L));
    // The instance goes on working.
    uint8_t none = 0;
    Post("next", 0, &none, 0);
    // The failure belongs to the earlier dispatch: a valid message afterwards gives OK and reaches
    // on_message.
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    EXPECT_FALSE(GlobalIsNil("received"));
}

TEST_F(RenderScriptDebugTest, DrawLineMessagesAddADebugLine)
{
    tnRender::RenderScriptInstance* instance = Load("function on_message(self, id) received = id end\n");
    tnRenderTDF::DrawLine line;
    // Clears the whole structure, so the components not set below are 0: the line runs from (1, 0,
    // 0) to (0, 2, 0) in opaque green.
    memset((void*)&line, 0, sizeof(line));
    line.m_StartPoint.m_X = 1.0f;
    line.m_EndPoint.m_Y = 2.0f;
    line.m_Color.m_Y = 1.0f;
    line.m_Color.m_W = 1.0f;
    Post("draw_line", tnRenderTDF::DrawLine::m_TDFDescriptor, &line, sizeof(line));
    EXPECT_EQ(tnRender::RENDER_SCRIPT_RESULT_OK, tnRender::DispatchRenderScriptInstance(instance));
    EXPECT_TRUE(GlobalIsNil("received"));
    const tnRender::DebugRenderer::PrimitiveBuffer& lines = m_Render->m_DebugRenderer.m_Buffers[tnRender::DEBUG_BUFFER_LINES_3D];
    // A line is two vertices, the start point followed by the end point, and each has its own copy
    // of the colour.
    ASSERT_EQ(2u, lines.m_RenderObject.m_VertexCount);
    EXPECT_FLOAT_EQ(1.0f, lines.m_ClientBuffer[0].m_Position[0]);
    EXPECT_FLOAT_EQ(2.0f, lines.m_ClientBuffer[1].m_Position[1]);
    EXPECT_FLOAT_EQ(1.0f, lines.m_ClientBuffer[1].m_Color[1]);
}
