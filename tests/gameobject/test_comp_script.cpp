// The script component and the scriptc, luac and animc resource types, over a
// compiled game folder: callbacks and their arguments, messages and input as
// Lua values, declared properties, reloads, and the built-in component types.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "gameobject/comp_anim.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_tdf.h"
#include "gameobject/res_lua.h"
#include "gameobject/gameobject_test_util.h"
#include "resource/resource.h"
#include "script/script.h"
#include "script/script_table.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

using namespace tnGameObject;
namespace fs = std::filesystem;

namespace
{
    // Keeps the function argument in the current instance's context table and
    // answers its reference, as a module with one-shot responses does.
    int TakeResponse(lua_State* L)
    {
        // luaL_checktype raises a Lua error for anything but a function, so the lines below run
        // only with a function at index 1.
        luaL_checktype(L, 1, LUA_TFUNCTION);
        // RefInstanceTableValue is given no stack index, so the function is copied to the top of
        // the stack for it to find.
        lua_pushvalue(L, 1);
        int ref = tnScript::RefInstanceTableValue(L);
        // The plain reference goes back to the script. A message that should reach the function
        // carries it with SCRIPT_RESPONSE_REF_OFFSET added.
        lua_pushinteger(L, ref);
        return 1;
    }

    tnMessage::URL MakeURL(HCollection collection, const char* path, const char* fragment)
    {
        tnMessage::URL url;
        // Clearing comes first, so the value starts from a known state before the three fields are
        // set.
        tnMessage::ClearURL(&url);
        url.m_Socket = GetMessageSocket(collection);
        url.m_Path = tnHashString64(path);
        // A null fragment becomes 0 and is not hashed, since tnHashString64 needs a string.
        url.m_Fragment = fragment ? tnHashString64(fragment) : 0;
        return url;
    }

    // The compiled fixture folder, with "take_response" for the scripts.
    class CompScriptTest : public tnGameObjectTest::GameFolderTest
    {
    protected:
        // If OpenGame fails, the macro returns before lua_register touches L. GoogleTest then
        // skips the test body but still runs TearDown.
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(OpenGame(TN_COMP_SCRIPT_FIXTURE_DIR, "tn_comp_script", tnResource::FACTORY_FLAG_RELOAD_SUPPORT));
            lua_register(L, "take_response", TakeResponse);
        }

        void TearDown() override
        {
            // The scripts close before the factory, because a context holds references to the
            // sub-modules it registered, and the factory is what counts them.
            CloseScript();
            CloseFactory();
        }

        HInstance Find(const char* id)
        {
            // A missing id is reported as a failure, but the null pointer is still returned.
            // ASSERT macros need a void function, so the check here cannot stop the test, and the
            // caller goes on with null.
            HInstance instance = FindInstance(m_Collection, tnHashString64(id));
            EXPECT_NE(nullptr, instance) << id;
            return instance;
        }

        // tostring of the expression, or "error: ..." when it raised.
        std::string Eval(const std::string& expression) { return tnGameObjectTest::EvalLua(L, expression); }

        // The recorded events since the last call, joined by ",".
        std::string Events()
        {
            // The fallback to an empty table covers a call made before a script has created the
            // global, and the result is then an empty string.
            std::string events = Eval("table.concat(events or {}, ',')");
            // The reset makes each call start a new record. It also guarantees that the global is
            // a table, which a hook that appends to events itself relies on.
            Run("events = {}");
            return events;
        }

        // The sender is fixed to /other#script, which is why the expected events name url:
        // [main:/other#script] whoever receives the message. The descriptor travels as an integer.
        // With a descriptor of 0, a payload is read as a Lua table image, and no payload at all
        // arrives as an empty table. Nothing runs here: the message waits for the dispatch in the
        // next Frame.
        tnMessage::Result Post(const char* path, const char* fragment, const char* message_id, uint64_t user_data2 = 0,
                               const tnTDF::MessageDesc* desc = 0, const void* data = 0, uint32_t size = 0)
        {
            tnMessage::URL sender = MakeURL(m_Collection, "/other", "script");
            tnMessage::URL receiver = MakeURL(m_Collection, path, fragment);
            return tnMessage::Post(&sender, &receiver, tnHashString64(message_id), 0, user_data2, (uintptr_t)desc, data, size, 0);
        }

        void CopyOver(const char* from, const char* to)
        {
            // Without overwrite_existing, copy_file throws when the target exists, and here the
            // target is a file the game has already loaded. Both names begin with a slash, so they
            // are appended to m_Dir as they are.
            fs::copy_file(m_Dir + from, m_Dir + to, fs::copy_options::overwrite_existing);
        }
    };
}

// ---- Callbacks ----

TEST_F(CompScriptTest, CallbacksRunInOrderWithTheirArguments)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    EXPECT_EQ("init hash: [/hero] true,init hash: [/other] true", Events());

    EXPECT_TRUE(Frame());
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167", Events());

    // The message is posted before the frame, yet its event comes last: a frame runs the updates
    // of both instances first and dispatches messages after them.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "ping"));
    EXPECT_TRUE(Frame());
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,message hash: [ping] from url: [main:/other#script]",
              Events());

    // The final callbacks record into the Lua state, which outlives the collection, so the events
    // can still be read after the unload.
    Unload();
    EXPECT_EQ("final hash: [/hero],final hash: [/other]", Events());
    EXPECT_FALSE(log.Contains("ERROR")) << log.All();
}

TEST_F(CompScriptTest, AnUpdateThatRaisesEveryFrameKeepsGettingUpdatesAndMessages)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    // This throws away the two init events, so that the first frame is compared on its own.
    Events();
    Run("fail_update = true");
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "still_here"));
        // The frame reports the failed updates, but the events below show that both updates were
        // entered and that the message was still delivered in the same frame.
        EXPECT_FALSE(Frame());
        EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,message hash: [still_here] from url: [main:/other#script]",
                  Events());
    }
    // Three frames with two raising instances each give 3 * 2 = 6 reports, so neither instance is
    // switched off after its first error.
    EXPECT_EQ(6u, log.Count("update failed"));
}

// The update pass runs every instance with its own instance current; after it,
// raising or not, no instance is current and the Lua stack is as it was.
TEST_F(CompScriptTest, AfterTheUpdatePassNoInstanceIsCurrentAndTheStackIsUnchanged)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    Events();
    const char* const fail_settings[] = { "fail_update = false", "fail_update = true" };
    for (const char* setting : fail_settings)
    {
        SCOPED_TRACE(setting);
        Run(setting);
        // The height is taken after Run, so the comparison covers the frame and the event calls
        // but not the setup.
        const int top = lua_gettop(L);
        // The result is left unchecked because it differs between the two settings. The events
        // must be the same in both.
        Frame();
        EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167", Events());
        EXPECT_EQ(top, lua_gettop(L));
        // GetCurrentInstance pushes its answer, nil when no instance is current, so the value has
        // to be popped before the next round measures the stack.
        tnScript::GetCurrentInstance(L);
        EXPECT_TRUE(lua_isnil(L, -1));
        lua_pop(L, 1);
    }
    // Only the second setting raises, once for each of the two instances in its single frame.
    EXPECT_EQ(2u, log.Count("update failed"));
}

// The messages of one dispatch, to several instances and one raising, each
// run with their receiver current; after the dispatch no instance is current
// and the Lua stack is as it was.
TEST_F(CompScriptTest, EachMessageRunsWithItsReceiverCurrentAndNoneIsCurrentAfterTheDispatch)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    Events();
    // The hook runs before the script records its own message event. For boom the error therefore
    // leaves the "current" entry without a "message" entry after it. The path comes from
    // msg.url(), which resolves through the current instance, so a wrong current instance would
    // show up as a wrong path.
    Run("message_hook = function(self, id)\n"
        "    events[#events + 1] = 'current ' .. tostring(msg.url().path)\n"
        "    if id == hash('boom') then error('boom') end\n"
        "end");
    // The receivers alternate, so the current instance has to change between neighbouring
    // messages. The raising message sits in the middle, which shows that the ones after it still
    // run and still get the right instance.
    const char* const posts[][2] = { { "/hero", "ping" }, { "/other", "boom" }, { "/hero", "ping" }, { "/other", "ping" } };
    for (const auto& post : posts)
        ASSERT_EQ(tnMessage::RESULT_OK, Post(post[0], "script", post[1]));
    const int top = lua_gettop(L);
    // One raising handler is enough to make the frame report failure, although the other three
    // messages are handled normally.
    EXPECT_FALSE(Frame());
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,"
              "current hash: [/hero],message hash: [ping] from url: [main:/other#script],"
              "current hash: [/other],"
              "current hash: [/hero],message hash: [ping] from url: [main:/other#script],"
              "current hash: [/other],message hash: [ping] from url: [main:/other#script]",
              Events());
    EXPECT_EQ(top, lua_gettop(L));
    tnScript::GetCurrentInstance(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(1u, log.Count("boom"));
}

TEST_F(CompScriptTest, MessagePayloadsArriveAsTables)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));

    // A Lua table payload in its table image.
    alignas(16) char image[512];
    Run("payload = { a = 1, b = { 'x', 'y' }, c = vmath.vector3(1, 2, 3) }");
    lua_getglobal(L, "payload");
    // Index -1 is the payload table just pushed. The returned size is the number of bytes used in
    // image, and that size is posted, not the 512 of the buffer.
    uint32_t size = tnScript::SerializeTable(L, image, sizeof(image), -1);
    lua_pop(L, 1);
    // The descriptor is 0 while there is payload data, which selects decoding as a table image.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "table", 0, 0, image, size));
    EXPECT_TRUE(Frame());
    EXPECT_EQ("true", Eval("last_message.a == 1 and last_message.b[2] == 'y' and last_message.c == vmath.vector3(1, 2, 3)"));

    // A data-definition payload.
    tnGameObjectTDF::TransformResponse response;
    // Fields not set below, such as the rotation, would otherwise hold stack garbage that the
    // message then copies.
    memset(&response, 0, sizeof(response));
    response.m_Position.m_X = 1;
    response.m_Position.m_Y = 2;
    response.m_Position.m_Z = 3;
    response.m_Scale = 2.0f;
    // The descriptor tells the receiving side how to turn the raw struct into a table. m_Scale and
    // m_Position.m_Y are then read in Lua as scale and position.y.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "transform_response", 0, tnGameObjectTDF::TransformResponse::m_TDFDescriptor,
                                         &response, sizeof(response)));
    EXPECT_TRUE(Frame());
    EXPECT_EQ("2", Eval("last_message.scale"));
    EXPECT_EQ("2", Eval("last_message.position.y"));

    // Neither descriptor nor payload.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "empty"));
    EXPECT_TRUE(Frame());
    // A message without data must give the handler an empty table and not nil, so that a script
    // can index it without a check.
    EXPECT_EQ("true", Eval("type(last_message) == 'table' and next(last_message) == nil"));

    // A payload that is no table image is refused without a call, and the
    // next message still arrives.
    Events();
    Run("last_message = nil");
    // Four bytes are too few even for the table header, so decoding fails at its first check. The
    // buffer is aligned like the valid image above.
    alignas(16) const char garbage[4] = { 1, 2, 3, 4 };
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "garbage", 0, 0, garbage, sizeof(garbage)));
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "after"));
    // The refused payload makes the frame fail, but the events show no garbage entry and an
    // ordinary one for the message after it.
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(log.Contains("Not enough data to read table header")) << log.All();
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,message hash: [after] from url: [main:/other#script]", Events());
    // The refused table must leave nothing behind on the stack, even though its handler call never
    // took place.
    EXPECT_EQ(0, lua_gettop(L));
}

// What on_message is handed is the handler's own: a message table, a sender
// or an id it keeps and changes is never what a later message brings.
TEST_F(CompScriptTest, WhatAHandlerKeepsOfAMessageStaysItsOwn)
{
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    struct Case
    {
        const char* m_Name;
        const char* m_Keep; // runs after the first message arrived
        const char* m_Check; // true after the second one did
    };
    // The checks use rawequal to compare identity, since == on two senders can be true for
    // separate objects with the same contents. The last case works the other way round: a table
    // key is looked up by identity, so kept[hash('empty')] is found only if the message id and the
    // result of hash are one and the same object.
    const Case cases[] = {
        { "a message table changed",
          "kept = last_message; kept.x = 1",
          "kept.x == 1 and last_message ~= kept and next(last_message) == nil" },
        { "a message table given a metatable",
          "kept = last_message; setmetatable(kept, { __index = function() return 'meta' end })",
          "kept.y == 'meta' and getmetatable(last_message) == nil and last_message.y == nil" },
        { "a sender changed",
          "kept = last_sender; kept.path = hash('/changed'); kept.fragment = nil",
          "kept.path == hash('/changed') and not rawequal(kept, last_sender) and "
          "last_sender.path == hash('/other') and last_sender.fragment == hash('script')" },
        { "a sender kept unchanged",
          "kept = last_sender",
          "kept == last_sender and not rawequal(kept, last_sender)" },
        { "an id used as a key",
          "kept = { [last_message_id] = true }",
          "kept[last_message_id] == true and kept[hash('empty')] == true" },
    };
    for (const Case& c : cases)
    {
        // Both posts of a case have the same id, sender and empty payload. Any object reused
        // between the two messages would therefore be most likely to show here.
        ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "empty"));
        EXPECT_TRUE(Frame());
        // The change is made between the two messages, when the first one's values are already
        // stored in globals and the second has not been dispatched.
        Run(c.m_Keep);
        ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "empty"));
        EXPECT_TRUE(Frame());
        EXPECT_EQ("true", Eval(c.m_Check)) << c.m_Name;
    }
}

// The messages of one dispatch run share what their arguments are made with;
// each still gets the interned id, a table and a sender of its own. More ids
// than the recent hash values hold, so some are found there and some not.
TEST_F(CompScriptTest, EveryMessageOfOneRunGetsItsInternedIdAndItsOwnTableAndSender)
{
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    EXPECT_TRUE(Frame());
    // The expected id follows from the running count: message 1 has (1 - 1) % 130 = 0, so id0, and
    // message 131 starts again at id0. The hook then writes into last_message and last_sender. If
    // two messages shared a table or a sender, a later call would find the table not empty or the
    // path changed, and would add an entry to bad.
    Run("seen = 0; bad = {}\n"
        "message_hook = function(self, id)\n"
        "    seen = seen + 1\n"
        "    if not rawequal(id, hash('id' .. (seen - 1) % 130)) then bad[#bad + 1] = 'id ' .. seen end\n"
        "    if seen == 1 then return end\n"
        "    if next(last_message) ~= nil or getmetatable(last_message) ~= nil then bad[#bad + 1] = 'table ' .. seen end\n"
        "    if tostring(last_sender) ~= 'url: [main:/other#script]' then bad[#bad + 1] = 'sender ' .. seen end\n"
        "    last_message.x = seen\n"
        "    last_sender.path = hash('/changed')\n"
        "end");
    Events();
    // Each of the 130 ids is posted twice, the second time only after the 129 others.
    const int count = 2 * 130;
    for (int i = 0; i < count; ++i)
    {
        // The longest id is id129, five characters and the terminator, so 16 bytes are enough.
        char id[16];
        snprintf(id, sizeof(id), "id%d", i % 130);
        ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", id));
    }
    // The whole queue of 260 messages is dispatched within this one frame, which is what makes
    // them share a run.
    EXPECT_TRUE(Frame());
    Run("message_hook = nil");
    EXPECT_EQ(std::to_string(count), Eval("seen"));
    // An empty list means no mismatch. Otherwise the text names the kind of failure and the number
    // of the message.
    EXPECT_EQ("", Eval("table.concat(bad, ',')"));
}

// The sender of a script's post is the instance's address as it is, whatever
// the script did to URL values it was given before.
TEST_F(CompScriptTest, TheSenderOfAScriptPostIsTheInstanceEvenAfterItsURLValuesChanged)
{
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    Events();
    // The hook runs for both instances and returns early unless the current one is /other. It
    // changes one URL value before the first post and another before the second. If msg.url()
    // handed out the value that msg.post uses as the sender, the receiver would see /changed or
    // other_fragment.
    Run("update_hook = function(self)\n"
        "    if tostring(msg.url().path) ~= tostring(hash('/other')) then return end\n"
        "    local own = msg.url()\n"
        "    own.path = hash('/changed')\n"
        "    msg.post('/hero#script', 'first')\n"
        "    msg.url().fragment = hash('other_fragment')\n"
        "    msg.post('/hero#script', 'second')\n"
        "end");
    // Messages posted from an update are dispatched later in the same frame, so one frame is
    // enough to see both.
    EXPECT_TRUE(Frame());
    Run("update_hook = nil");
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,"
              "message hash: [first] from url: [main:/other#script],message hash: [second] from url: [main:/other#script]",
              Events());
}

TEST_F(CompScriptTest, AResponseFunctionRunsOnce)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    const std::string ref_text = Eval("response_refs['hash: [/hero]']");
    // atoi answers 0 for text that is not a number, such as "nil" or "error: ...", so the check
    // below also catches a reference that was never stored.
    const int ref = atoi(ref_text.c_str());
    ASSERT_GT(ref, 0) << ref_text;
    Events();

    // The second user value selects the response function. Post leaves it at 0 by default, and
    // such a message goes to on_message.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "answer", (uint64_t)ref + SCRIPT_RESPONSE_REF_OFFSET));
    EXPECT_TRUE(Frame());
    // Instead of on_message, and with the instance current.
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167,response hash: [answer] hash: [/hero]", Events());

    // The same reference is used again after its function has run. The call is refused with a
    // warning, the frame still succeeds, and the message does not fall back to on_message, so just
    // the two updates are recorded.
    ASSERT_EQ(tnMessage::RESULT_OK, Post("/hero", "script", "answer", (uint64_t)ref + SCRIPT_RESPONSE_REF_OFFSET));
    EXPECT_TRUE(Frame());
    EXPECT_EQ("update hash: [/hero] 0.0167,update hash: [/other] 0.0167", Events());
    EXPECT_EQ(1u, log.Count("WARNING:GAMEOBJECT: Failed to call message response callback function, has it been deleted?")) << log.All();
}

// ---- Input ----

TEST_F(CompScriptTest, TheOnInputResultDecidesWhetherTheActionGoesOn)
{
    struct Case
    {
        const char* m_Result;   // Lua expression for input_result
        const char* m_Events;
        Result      m_Dispatch;
        bool        m_Consumed;
        bool        m_ReturnError;
    };
    // Only a single true consumes the action. A false or no result lets it go on to /other. A
    // second value, a value that is not a boolean or a raised error ends the dispatch with an
    // error before /other is reached, and the action stays unconsumed. The raised error must not
    // also be reported as a wrong return value, hence the false in its last column.
    const Case cases[] = {
        { "function() return true end", "input hash: [/hero]", RESULT_OK, true, false },
        { "function() return false end", "input hash: [/hero],input hash: [/other]", RESULT_OK, false, false },
        { "nil", "input hash: [/hero],input hash: [/other]", RESULT_OK, false, false },
        { "function() return true, 1 end", "input hash: [/hero]", RESULT_UNKNOWN_ERROR, false, true },
        { "function() return 'yes' end", "input hash: [/hero]", RESULT_UNKNOWN_ERROR, false, true },
        { "function() error('no input') end", "input hash: [/hero]", RESULT_UNKNOWN_ERROR, false, false },
    };
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    // The instance that acquires focus last is asked first, so /hero comes before /other in the
    // expected events.
    AcquireInputFocus(m_Collection, Find("/other"));
    AcquireInputFocus(m_Collection, Find("/hero"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Result);
        // The capture is created anew for each case, so an error logged by an earlier case cannot
        // satisfy or spoil a later check.
        tnTest::LogCapture log;
        Events();
        Run(std::string("input_result = ") + c.m_Result);
        // A new action is needed in each round, because the dispatch writes m_Consumed into it.
        InputAction action;
        action.m_ActionId = tnHashString64("jump");
        action.m_Pressed = 1;
        EXPECT_EQ(c.m_Dispatch, DispatchInput(m_Collection, &action, 1));
        EXPECT_EQ(c.m_Events, Events());
        EXPECT_EQ(c.m_Consumed, action.m_Consumed != 0);
        EXPECT_EQ(c.m_ReturnError,
                  log.Contains("ERROR:GAMEOBJECT: Script on_input must return a boolean value (true/false), or no value at all."))
            << log.All();
        // This matters most for the case with two results, where a cleanup that assumed one value
        // would leave the other on the stack.
        EXPECT_EQ(0, lua_gettop(L));
    }
}

TEST_F(CompScriptTest, AnInputActionBecomesATable)
{
    ASSERT_NE(nullptr, Load("/main/main.collectionc"));
    AcquireInputFocus(m_Collection, Find("/hero"));
    Run("input_result = function() return true end");

    InputAction action;
    action.m_ActionId = tnHashString64("touch");
    action.m_Value = 0.5f;
    action.m_Pressed = 1;
    action.m_PositionSet = 1;
    action.m_X = 10;
    action.m_ScreenDY = -2;
    action.m_AccelerationSet = 1;
    action.m_AccZ = 9;
    action.m_TouchCount = 2;
    // C++ indices start at 0 and Lua ones at 1, so m_Touch[1] is read back as touch[2]. The first
    // touch keeps its default phase and is expected to read as pressed, while phase 3 reads as
    // released.
    action.m_Touch[1].m_Id = 7;
    action.m_Touch[1].m_Phase = 3;
    action.m_Touch[1].m_X = 33;
    action.m_IsGamepad = 1;
    // Unlike the array positions, the gamepad index is passed on unchanged: 2 here is 2 in Lua.
    action.m_GamepadIndex = 2;
    action.m_GamepadConnected = 1;
    action.m_HasGamepadPacket = 1;
    // The last axis, index 31, must arrive as gamepad_axis[32], with the table holding exactly 32
    // entries.
    action.m_GamepadPacket.m_Axis[31] = 0.25f;
    // The buttons are packed as bits. Bit 3 becomes gamepad_buttons[4] with the value 1, and the
    // clear bit 0 becomes gamepad_buttons[1] with 0, which joined give the expected "10".
    action.m_GamepadPacket.m_Buttons[0] = 1u << 3;
    action.m_GamepadPacket.m_Hat[2] = 4;
    // The count claims more than the buffer holds: only the buffer is read.
    memset(action.m_Text, 'a', sizeof(action.m_Text));
    // The expected lengths are 256 and not 1000. That holds for gamepad_name as well as for text,
    // although m_Text is the one buffer filled here.
    action.m_TextCount = 1000;
    action.m_HasText = 1;
    ASSERT_EQ(RESULT_OK, DispatchInput(m_Collection, &action, 1));

    struct Case { const char* m_Expression; const char* m_Expected; };
    const Case cases[] = {
        { "last_action_id", "hash: [touch]" },
        { "last_action.value", "0.5" },
        { "last_action.pressed", "true" },
        { "last_action.released", "false" },
        { "last_action.x", "10" },
        { "last_action.screen_dy", "-2" },
        { "last_action.acc_z", "9" },
        { "#last_action.touch", "2" },
        { "last_action.touch[2].id .. ' ' .. tostring(last_action.touch[2].released) .. ' ' .. last_action.touch[2].x", "7 true 33" },
        { "last_action.touch[1].pressed", "true" },
        { "last_action.gamepad", "2" },
        { "#last_action.gamepad_name", "256" },
        { "#last_action.gamepad_axis .. ' ' .. last_action.gamepad_axis[32]", "32 0.25" },
        { "last_action.gamepad_buttons[4] .. last_action.gamepad_buttons[1]", "10" },
        { "last_action.gamepad_hats[3]", "4" },
        { "#last_action.text", "256" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Expression);
        EXPECT_EQ(c.m_Expected, Eval(c.m_Expression));
    }

    // An action without an id still reaches the script with nil.
    InputAction moved;
    // With only a position set and no id, pressed is missing from the table altogether, where the
    // action above has released as an explicit false.
    moved.m_PositionSet = 1;
    ASSERT_EQ(RESULT_OK, DispatchInput(m_Collection, &moved, 1));
    EXPECT_EQ("nil", Eval("last_action_id"));
    EXPECT_EQ("nil", Eval("last_action.pressed"));
}

// ---- Properties ----

TEST_F(CompScriptTest, DeclaredPropertiesAreReadAndWrittenThroughTheComponent)
{
    ASSERT_NE(nullptr, Load("/main/props.collectionc"));
    HInstance p = Find("/p");
    const tnHash64 script = tnHashString64("script");
    EXPECT_EQ("1", Eval("seen_speed"));

    PropertyInfo info;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(p, script, tnHashString64("offset"), &info));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, info.m_Value.m_Type);
    // The element ids are hashes of the property name with a suffix, in component order, so index
    // 1 is offset.y.
    EXPECT_EQ(tnHashString64("offset.y"), info.m_ElementIds[1]);
    // The value lives in the instance's Lua table, so there is no float in memory that a caller
    // could be pointed to.
    EXPECT_EQ(nullptr, info.m_ValuePtr);

    // An element id changes only its element of the stored vector.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(p, script, tnHashString64("offset.y"), PropertyValue(5.0f)));
    PropertyInfo offset;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(p, script, tnHashString64("offset"), &offset));
    EXPECT_EQ(1.0f, offset.m_Value.m_V4[0]);
    EXPECT_EQ(5.0f, offset.m_Value.m_V4[1]);
    EXPECT_EQ(3.0f, offset.m_Value.m_V4[2]);
    PropertyInfo element;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(p, script, tnHashString64("offset.y"), &element));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_NUMBER, element.m_Value.m_Type);
    EXPECT_EQ(5.0, element.m_Value.m_Number);

    // The type of a set value is not checked against the declaration.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(p, script, tnHashString64("speed"), PropertyValue(tnVMath::Vector3(1, 2, 3))));
    PropertyInfo speed;
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(p, script, tnHashString64("speed"), &speed));
    // The stored value decides the reported type, so speed, declared as a number, now answers as a
    // vector.
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_VECTOR3, speed.m_Value.m_Type);
    // A number declaration has no element ids.
    PropertyInfo none;
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(p, script, tnHashString64("speed.x"), &none));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(p, script, tnHashString64("nothing"), &none));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, SetProperty(p, script, tnHashString64("nothing"), PropertyValue(1.0f)));

    // A value the script stored that cannot be a property is only answered, not logged.
    tnTest::LogCapture log;
    // The component keeps a pointer to its ScriptInstance in the game object's user data. Slot 0
    // belongs to the script component of /p.
    ScriptInstance* si = (ScriptInstance*)(uintptr_t)p->m_ComponentInstanceUserData[0];
    // This pushes the instance's data table, the place where self.speed would be stored. Writing
    // to it directly puts in a string, which SetProperty could not do through a PropertyValue.
    lua_rawgeti(L, LUA_REGISTRYINDEX, si->m_ScriptDataReference);
    lua_pushstring(L, "fast");
    // lua_setfield pops the string, and index -2 is the table below it, so just the table is left
    // for the lua_pop at the end.
    lua_setfield(L, -2, "speed");
    lua_pushstring(L, "left");
    lua_setfield(L, -2, "offset");
    lua_pop(L, 1);
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_TYPE, GetProperty(p, script, tnHashString64("speed"), &none));
    EXPECT_EQ(PROPERTY_RESULT_UNSUPPORTED_TYPE, GetProperty(p, script, tnHashString64("offset.y"), &none));
    // An element set over such a value stores the given number.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(p, script, tnHashString64("offset.y"), PropertyValue(7.0f)));
    ASSERT_EQ(PROPERTY_RESULT_OK, GetProperty(p, script, tnHashString64("offset"), &offset));
    EXPECT_EQ((uint32_t)PROPERTY_TYPE_NUMBER, offset.m_Value.m_Type);
    EXPECT_EQ(7.0, offset.m_Value.m_Number);
    EXPECT_FALSE(log.Contains("Properties can not be of type")) << log.All();
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(CompScriptTest, OnReloadRestoresTheLayeredPropertiesBeforeTheCall)
{
    ASSERT_NE(nullptr, Load("/main/props.collectionc"));
    HInstance p = Find("/p");
    // The value 9 is set on the live instance so that it differs from the 1 the property resources
    // give. The test can then tell which of the two on_reload sees.
    ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(p, tnHashString64("script"), tnHashString64("speed"), PropertyValue(9.0f)));
    tnResource::ResourceType* resource_type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "scriptc", &resource_type));
    uint32_t type_index = 0;
    // The type index is filled in as well, since the world of a component type is looked up by it.
    ComponentType* type = FindComponentType(m_Register, resource_type, &type_index);
    ASSERT_NE(nullptr, type);

    ComponentOnReloadParams params;
    params.m_Instance = p;
    params.m_Resource = 0;
    params.m_World = GetComponentWorld(m_Collection, type_index);
    params.m_Context = type->m_Context;
    params.m_UserData = &p->m_ComponentInstanceUserData[0];
    // The callback is called directly, without a resource reload, so what changes the property
    // back can only be the callback itself.
    type->m_OnReloadFunction(&params);
    // The script read 1 and not 9: the value set at run time is gone before on_reload runs.
    EXPECT_EQ("1", Eval("reloaded_speed"));
    EXPECT_EQ(0, lua_gettop(L));
}

TEST_F(CompScriptTest, ThePropertyIteratorWalksTheDeclarationsByType)
{
    ASSERT_NE(nullptr, Load("/main/props.collectionc"));
    HInstance p = Find("/p");
    tnResource::ResourceType* resource_type = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, "scriptc", &resource_type));
    ComponentType* type = FindComponentType(m_Register, resource_type, 0);
    ASSERT_NE(nullptr, type);
    // With exactly one entry, slot 0 used below is certain to be the script's.
    ASSERT_EQ(1u, p->m_ComponentInstanceUserDataCount);

    SceneNode node;
    node.m_Type = SCENE_NODE_TYPE_COMPONENT;
    node.m_ComponentType = type;
    node.m_Node = (void*)(uintptr_t)p->m_ComponentInstanceUserData[0];
    SceneNodePropertyIterator it;
    // The iterator starts from all zero bytes before m_IterProperties sets it up. The cast to
    // void* keeps compilers from warning about memset on a class type.
    memset((void*)&it, 0, sizeof(it));
    type->m_IterProperties(&it, &node);
    std::vector<std::string> seen;
    // Each call to m_Next moves to the next property and overwrites the id and value in the
    // iterator, so the loop copies what it needs into a string of its own.
    while (it.m_Next(&it))
    {
        std::string entry = std::to_string(it.m_PropertyId) + ":" + std::to_string(it.m_Value.m_Type);
        if (it.m_Value.m_Type == PROPERTY_TYPE_URL)
            entry += std::string(":") + it.m_URLText;
        seen.push_back(entry);
    }
    struct Expected { const char* m_Name; PropertyType m_Type; const char* m_Text; };
    // The order is part of the expectation: numbers first, then hashes, URLs, vector3, vector4,
    // quaternions and booleans. A URL also compares its text, whose leading colon is the separator
    // added in the loop above.
    const Expected expected[] = {
        { "speed", PROPERTY_TYPE_NUMBER, "" },  { "target", PROPERTY_TYPE_HASH, "" },  { "buddy", PROPERTY_TYPE_URL, ":props:/p#script" },
        { "offset", PROPERTY_TYPE_VECTOR3, "" }, { "tint", PROPERTY_TYPE_VECTOR4, "" }, { "turn", PROPERTY_TYPE_QUAT, "" },
        { "alive", PROPERTY_TYPE_BOOLEAN, "" },
    };
    std::vector<std::string> wanted;
    for (const Expected& e : expected)
        wanted.push_back(std::to_string(tnHashString64(e.m_Name)) + ":" + std::to_string(e.m_Type) + e.m_Text);
    EXPECT_EQ(wanted, seen);
}

TEST_F(CompScriptTest, AnInstanceValueOfAnotherTypeThanDeclaredIsReported)
{
    tnTest::LogCapture log;
    // The mismatch is logged but does not stop the load, which still has to return a collection.
    ASSERT_NE(nullptr, Load("/main/mismatch.collectionc"));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: The property 'speed' must be of type 'number'.")) << log.All();
}

TEST_F(CompScriptTest, AFullWorldRefusesTheScriptComponent)
{
    tnTest::LogCapture log;
    // The world holds as many script instances as the collection holds game objects.
    ASSERT_EQ(RESULT_OK, SetCollectionDefaultCapacity(m_Register, 1));
    void* resource = 0;
    // With a capacity of 1, the second script component finds no free slot, and its failure makes
    // the whole collection fail to load.
    EXPECT_NE(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/two.collectionc", &resource));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Could not create script component, out of resources.")) << log.All();
    PostUpdateRegister(m_Register);
    EXPECT_EQ(0, lua_gettop(L));
}

// ---- Resources ----

TEST_F(CompScriptTest, APreloadedScriptComesWithItsModulesAndPropertyResources)
{
    struct Case { const char* m_Path; const char* m_Dependency; uint32_t m_WhileLoaded; uint32_t m_After; };
    const Case cases[] = {
        { "/main/reload.scriptc", "/main/prop_a.luac", 1, 0 },
        // The context keeps the sub-modules it registered.
        { "/main/uses_mod.scriptc", "/main/mod.luac", 1, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnResource::HPreloader preloader = tnResource::CreatePreloader(m_Factory, c.m_Path);
        ASSERT_NE(nullptr, preloader);
        tnResource::Result result = tnResource::RESULT_PENDING;
        // The loop is bounded so that a preloader that never finishes ends in a failed check below
        // and not in a hang. The sleep gives loading that goes on outside this thread time to
        // proceed.
        for (int i = 0; i < 5000 && result == tnResource::RESULT_PENDING; ++i)
        {
            result = tnResource::UpdatePreloader(preloader, 0, 0, 10000);
            if (result == tnResource::RESULT_PENDING)
                usleep(1000);
        }
        EXPECT_EQ(tnResource::RESULT_OK, result);
        EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(c.m_Path)));
        EXPECT_EQ(c.m_WhileLoaded, tnResource::GetRefCountByHash(m_Factory, tnHashString64(c.m_Dependency)));
        // The preloader held the one reference to the script, so destroying it brings the count
        // from 1 to 0. The property resource goes with the script, while the module stays at 1
        // through the context.
        tnResource::DestroyPreloader(preloader);
        EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, tnHashString64(c.m_Path)));
        EXPECT_EQ(c.m_After, tnResource::GetRefCountByHash(m_Factory, tnHashString64(c.m_Dependency)));
    }
}

TEST_F(CompScriptTest, AScriptReloadChangesLiveInstancesOnlyWhenItFullySucceeds)
{
    tnTest::LogCapture log;
    ASSERT_NE(nullptr, Load("/main/reload.collectionc"));
    const tnHash64 prop_a = tnHashString64("/main/prop_a.luac");
    const tnHash64 prop_b = tnHashString64("/main/prop_b.luac");
    Frame();
    EXPECT_EQ("v1", Events());
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, prop_a));

    struct Case { const char* m_File; tnResource::Result m_Result; const char* m_Events; };
    // The failing files come first, while version 1 is still live. Each must leave both the
    // running code and the property resource as they were, so the next case starts from the same
    // state.
    const Case cases[] = {
        // The new property resource is missing: the reload fails and nothing changes.
        { "/main/reload_badprops.scriptc", tnResource::RESULT_RESOURCE_NOT_FOUND, "v1" },
        { "/main/reload_broken.scriptc", tnResource::RESULT_FORMAT_ERROR, "v1" },
        { "/main/reload_v2.scriptc", tnResource::RESULT_OK, "v2" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        // The replacement goes to the path the collection has loaded, since a reload reads the
        // same resource name again.
        CopyOver(c.m_File, "/main/reload.scriptc");
        EXPECT_EQ(c.m_Result, tnResource::Reload(m_Factory, "/main/reload.scriptc", 0));
        Frame();
        EXPECT_EQ(c.m_Events, Events());
        if (c.m_Result != tnResource::RESULT_OK)
        {
            // A failed reload must neither drop the old property resource nor take a second
            // reference to it.
            EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, prop_a));
        }
    }
    EXPECT_TRUE(log.Contains("Could not load property resource '/main/nowhere.luac'")) << log.All();
    // The successful reload swapped the property resources: the old one is released entirely and
    // the new one is held once.
    EXPECT_EQ(0u, tnResource::GetRefCountByHash(m_Factory, prop_a));
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, prop_b));
}

TEST_F(CompScriptTest, ALuaModuleReloadRunsInEveryContextAndReportsFailures)
{
    tnTest::LogCapture log;
    void* script = 0;
    ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/uses_mod.scriptc", &script));
    EXPECT_EQ("1", Eval("module_version"));

    // A second context with the module, and a third one without it.
    tnScript::Context* second = tnScript::CreateContext(0, m_Factory, false);
    tnScript::InitContext(second);
    tnScript::Context* third = tnScript::CreateContext(0, m_Factory, false);
    tnScript::InitContext(third);
    // The module is registered in the second context by hand, while the fixture's context already
    // has it from loading the script.
    ASSERT_TRUE(RegisterSubModules(m_Factory, second, ((Script*)script)->m_LuaModule));
    m_Contexts.Push(second);
    m_Contexts.Push(third);
    lua_State* second_L = tnScript::GetContextLuaState(second);
    lua_State* third_L = tnScript::GetContextLuaState(third);
    auto version = [](lua_State* state) {
        lua_getglobal(state, "module_version");
        // The text is copied into a std::string before the pop, because Lua may free a string once
        // nothing on its side refers to it.
        std::string text = lua_isnil(state, -1) ? "nil" : lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    };

    struct Case { const char* m_File; tnResource::Result m_Result; const char* m_Version; };
    const Case cases[] = {
        { "/main/mod_v2.luac", tnResource::RESULT_OK, "2" },
        // The code runs up to its error in every context, and the reload fails.
        { "/main/mod_broken.luac", tnResource::RESULT_FORMAT_ERROR, "3" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_File);
        CopyOver(c.m_File, "/main/mod.luac");
        EXPECT_EQ(c.m_Result, tnResource::Reload(m_Factory, "/main/mod.luac", 0));
        EXPECT_EQ(c.m_Version, Eval("module_version"));
        EXPECT_EQ(c.m_Version, version(second_L));
        // The third context never registered the module, so a reload must not run it there and the
        // global stays unset.
        EXPECT_EQ("nil", version(third_L));
    }
    // The broken module raises once in each of the two contexts that have it. A reload that
    // stopped at the first error would log it once.
    EXPECT_EQ(2u, log.Count("module failed")) << log.All();

    // Each context that registered the module holds it.
    const tnHash64 mod = tnHashString64("/main/mod.luac");
    EXPECT_EQ(2u, tnResource::GetRefCountByHash(m_Factory, mod));
    // The two extra contexts leave the list before they are destroyed, so that nothing walking it
    // later meets a dead context. The fixture's own context remains as the one entry.
    m_Contexts.SetSize(1);
    tnResource::Release(m_Factory, script);
    for (tnScript::Context* context : { second, third })
    {
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
    }
    // Shutting down the second context gave back its reference, which leaves the one of the
    // fixture's context, even though the script itself has been released.
    EXPECT_EQ(1u, tnResource::GetRefCountByHash(m_Factory, mod));
}

TEST_F(CompScriptTest, AnimationResourcesCannotBeCreated)
{
    tnTest::LogCapture log;
    void* resource = 0;
    EXPECT_EQ(tnResource::RESULT_NOT_SUPPORTED, tnResource::Get(m_Factory, "/main/x.animc", &resource));
    // A collection that uses such a resource cannot load either, because the failure passes up to
    // it.
    EXPECT_NE(tnResource::RESULT_OK, tnResource::Get(m_Factory, "/main/anim.collectionc", &resource));
    PostUpdateRegister(m_Register);
}

TEST_F(CompScriptTest, TheBuiltInComponentTypesRunScriptsBeforeAnimations)
{
    struct Case { const char* m_Name; uint16_t m_Priority; void* m_Context; FComponentsUpdate m_Update; };
    // The lower number updates first, so 200 for scripts and 250 for animations puts the scripts
    // ahead. The script type also carries the script context, while the animation type has none.
    const Case cases[] = {
        { "scriptc", 200, m_Context, CompScriptUpdate },
        { "animc", 250, 0, CompAnimUpdate },
    };
    uint32_t order_positions[2] = { 0, 0 };
    for (uint32_t i = 0; i < 2; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.m_Name);
        tnResource::ResourceType* resource_type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, c.m_Name, &resource_type));
        uint32_t index = 0;
        ComponentType* type = FindComponentType(m_Register, resource_type, &index);
        ASSERT_NE(nullptr, type);
        EXPECT_EQ(c.m_Priority, type->m_UpdateOrderPrio);
        EXPECT_EQ(c.m_Context, type->m_Context);
        EXPECT_EQ(c.m_Update, type->m_UpdateFunction);
        EXPECT_TRUE(type->m_InstanceHasUserData);
        EXPECT_TRUE(type->m_ReadsTransforms);
        for (uint32_t n = 0; n < m_Register->m_ComponentTypeCount; ++n)
            if (m_Register->m_ComponentTypesOrder[n] == index)
                order_positions[i] = n;
    }
    // The priorities alone do not prove the order in use, so the positions in the sorted list are
    // compared as well.
    EXPECT_LT(order_positions[0], order_positions[1]);
}
