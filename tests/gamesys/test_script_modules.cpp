// The sprite, label, tilemap, factory and collectionfactory modules (and the
// posting functions of sound) from a game-object script: what they post,
// what they change in their components, and their errors.
#include "gamesys/script_module_test_util.h"

#include "common/log_capture.h"
#include "gamesys/components/comp_tilegrid.h"
#include "script/script_hash.h"

namespace
{
    using namespace tnGameObject;
    using tnGameSystem::TileGridComponent;

    // Gives each test a spawned runner object whose script runs the Lua bodies. RunOk and RunFails
    // hand a body to Run, whose returned text is empty on success and the error otherwise. Values
    // the body returns are then read from the Lua global test_results, where Holds checks them
    // from the shared state.
    class ModuleTest : public tnTest::ScriptModuleTest
    {
    protected:
        void SetUp() override
        {
            tnTest::ScriptModuleTest::SetUp();
            // A fatal assertion in the base SetUp only returns from that function, so without this
            // check the spawn below would go on with a half-built fixture.
            if (HasFatalFailure() || IsSkipped())
                return;
            // The transform differs from the identity in position, rotation and scale, so the
            // factory test can tell an inherited transform from a default one.
            m_Runner = Spawn("/runner.goc", "/runner", tnVMath::Point3(10, 20, 0), tnVMath::Quat::rotationZ(0.5f), tnVMath::Vector3(2, 2, 2));
            ASSERT_NE(nullptr, m_Runner);
        }

        void TearDown() override
        {
            // These globals are set by callbacks in the tests of this class, and loaded.self even
            // holds a script's self. They are dropped before the base fixture is torn down.
            ClearGlobals({"done", "calls", "loaded"});
            tnTest::ScriptModuleTest::TearDown();
        }

        // Runs and expects success.
        void RunOk(const std::string& body) { EXPECT_EQ("", Run(m_Runner, body)) << body; }

        // Runs and expects an error ending in the text.
        void RunFails(const std::string& body, const std::string& error)
        {
            const std::string got = Run(m_Runner, body);
            // Only the end of the text is compared, because Lua puts the chunk name and line in
            // front of a raised message. The body and the full error are printed on a mismatch.
            EXPECT_TRUE(tnTest::EndsWith(got, error)) << body << ": " << got;
        }

        // A Lua condition, checked in the shared state.
        void Holds(const std::string& condition) { EXPECT_EQ("", Lua("assert(" + condition + ")")) << condition; }

        TileGridComponent* Map() { return tnTest::ComponentOf<TileGridComponent>(m_Runner, "tilemap"); }

        HInstance m_Runner = 0;
    };

    TEST_F(ModuleTest, PostingFunctionsReachAScriptAsTheirMessages)
    {
        // m_Call is Lua that uses a local named url, m_Id is the name of the message it should
        // post, and m_Check is a Lua expression over that message, called m.
        struct Case { const char* m_Call; const char* m_Id; const char* m_Check; };
        // The rows also pin conversions: a nil flip arrives as 0, the number 42 arrives as the
        // text '42', and names given as strings or as hashes both arrive as hashes. sound.stop
        // carries no fields at all, hence next(m) == nil.
        const Case cases[] = {
            {"sprite.set_hflip(url, true)", "set_flip_horizontal", "m.flip == 1"},
            {"sprite.set_vflip(url, nil)", "set_flip_vertical", "m.flip == 0"},
            {"sprite.set_constant(url, 'tint', vmath.vector4(1, 2, 3, 4))", "set_constant",
             "m.name_hash == hash('tint') and m.value == vmath.vector4(1, 2, 3, 4)"},
            {"sprite.reset_constant(url, hash('tint'))", "reset_constant", "m.name_hash == hash('tint')"},
            {"sprite.set_scale(url, vmath.vector3(1, 2, 3))", "set_scale", "m.scale == vmath.vector3(1, 2, 3)"},
            {"label.set_text(url, 'hello')", "set_text", "m.text == 'hello'"},
            {"label.set_text(url, 42)", "set_text", "m.text == '42'"},
            {"tilemap.set_constant(url, 'tint', vmath.vector4(4, 3, 2, 1))", "set_constant_tile_map",
             "m.name_hash == hash('tint') and m.value == vmath.vector4(4, 3, 2, 1)"},
            {"tilemap.reset_constant(url, 'tint')", "reset_constant_tile_map", "m.name_hash == hash('tint')"},
            {"sound.stop(url)", "stop_sound", "next(m) == nil"},
            {"sound.pause(url, true)", "pause_sound", "m.pause == true"},
            {"sound.set_gain(url, 0.5)", "set_gain", "m.gain == 0.5"},
            {"sound.set_pan(url, -1)", "set_pan", "m.pan == -1"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Call);
            // Cleared for each row, so the count of one below belongs to this call alone.
            EXPECT_EQ("", Lua("received = nil"));
            // The url names the runner's own script rather than a sprite, label or sound, so the
            // message lands where a script can record it in received.
            RunOk(std::string("local url = '#script'; ") + c.m_Call);
            ASSERT_TRUE(Frame());
            Holds(std::string("received and #received == 1 and received[1].id == hash('") + c.m_Id + "')");
            Holds("received[1].sender == msg.url('main:/runner#script')");
            // The check is wrapped in a function called with the message, which is what gives the
            // expression its name m.
            Holds(std::string("(function(m) return ") + c.m_Check + " end)(received[1].message)");
        }
    }

    TEST_F(ModuleTest, TileMapTilesBoundsAndLayers)
    {
        // The map's cells run from (-2, 1) to (3, 4): 6 x 4 from the first cell.
        RunOk("return tilemap.get_bounds('#tilemap')");
        // Script coordinates start at 1 where the cells start at 0, so the first cell (-2, 1) is
        // reported as (-1, 2). The size counts both ends: 3 - (-2) + 1 = 6 columns and 4 - 1 + 1 =
        // 4 rows.
        Holds("test_results[1] == -1 and test_results[2] == 2 and test_results[3] == 6 and test_results[4] == 4");

        // Reads the first cell and its right neighbour. A result of 0 means an empty cell, which
        // differs from the nil given for a cell outside the map.
        RunOk("return tilemap.get_tile('#tilemap', 'ground', -1, 2), tilemap.get_tile('#tilemap', 'ground', 0, 2)");
        Holds("test_results[1] == 2 and test_results[2] == 0");

        // Tile 0 at the first cell empties it and tells every component of the map's object.
        EXPECT_EQ("", Lua("received = nil"));
        RunOk("return tilemap.set_tile('#tilemap', 'ground', -1, 2, 0, true)");
        Holds("test_results[1] == true");
        // The component counts cells from zero at the map's first cell, so script position (-1, 2)
        // is column 0, row 0 here. The change is visible before the frame runs; only the message
        // needs the frame.
        EXPECT_EQ(0u, tnGameSystem::CompTileGridGetTile(Map(), 0, 0, 0));
        ASSERT_TRUE(Frame());
        Holds("received and #received == 1 and received[1].id == hash('set_grid_shape_hull')");
        // The hull 4294967295 is 0xFFFFFFFF, the value that 0 - 1 wraps to in 32 unsigned bits,
        // and stands for the emptied tile. Column and row are counted from the first cell, not in
        // script coordinates.
        Holds("received[1].message.hull == 4294967295 and received[1].message.column == 0 and received[1].message.row == 0");
        // The flip flag passed to set_tile is carried along even though the tile is empty.
        Holds("received[1].message.shape == 0 and received[1].message.flip_horizontal == 1 and received[1].message.flip_vertical == 0");

        // Script position (4, 5) is column 4 - (-1) = 5 and row 5 - 2 = 3, the far corner of the 6
        // x 4 map.
        RunOk("return tilemap.set_tile('#tilemap', 'ground', 4, 5, 3)");
        EXPECT_EQ(3u, tnGameSystem::CompTileGridGetTile(Map(), 0, 5, 3)) << "the last cell";

        // Tile numbers in scripts run from 1 to this count, with 0 for empty. The count itself is
        // therefore the highest accepted number, and count + 1 is the first one refused.
        const uint32_t tiles = tnGameSystem::CompTileGridGetTileCount(Map());
        // m_Result is the call's result as tostring writes it, and a null m_Log means that no log
        // line is looked for.
        struct Case { std::string m_Call; const char* m_Result; const char* m_Log; };
        // Column -1 + 6 = 5 is one past the last column 4, and row 1 is one below the first row 2.
        // A bad cell or layer is logged and answered with false or nil, and the script goes on
        // running.
        const Case cases[] = {
            {"tilemap.set_tile('#tilemap', 'ground', -1 + 6, 2, 1)", "false",
             "ERROR:GAMESYS: Could not set the tile since the supplied tile was out of range."},
            {"tilemap.set_tile('#tilemap', 'nope', 1, 2, 1)", "false", "ERROR:GAMESYS: Could not find layer 'nope'."},
            {"tilemap.get_tile('#tilemap', 'nope', 1, 2)", "nil", "ERROR:GAMESYS: Could not find layer 'nope'."},
            {"tilemap.get_tile('#tilemap', 'ground', 1, 1)", "nil", "ERROR:GAMESYS: Could not get the tile since the supplied tile was out of range."},
            {"tilemap.set_tile('#tilemap', 'ground', 1, 2, " + std::to_string(tiles) + ")", "true", 0},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Call);
            // Made anew for each row, so that the count below covers only this call's log lines.
            tnTest::LogCapture log;
            // tostring keeps false and nil apart as different strings, so a setter's false cannot
            // pass for a getter's nil.
            RunOk("return tostring(" + c.m_Call + ")");
            Holds(std::string("test_results[1] == '") + c.m_Result + "'");
            if (c.m_Log)
            {
                EXPECT_EQ(1u, log.CountLine(c.m_Log)) << log.All();
            }
        }
        // A tile number out of range raises an error, unlike a cell out of range, which is only
        // logged.
        RunFails("tilemap.set_tile('#tilemap', 'ground', 1, 2, " + std::to_string(tiles + 1) + ")",
                 "tilemap.set_tile called with out-of-range tile index (" + std::to_string(tiles + 1) + ")");
        RunFails("tilemap.set_tile('#tilemap', 'ground', 1, 2, -1)", "tilemap.set_tile called with out-of-range tile index (-1)");
        // set_visible raises for an unknown layer, where set_tile and get_tile log the same text
        // and return.
        RunFails("tilemap.set_visible('#tilemap', 'nope', false)", "Could not find layer 'nope'.");
        RunFails("tilemap.get_bounds('#sprite')", "Component expected to be of type 'tilemapc' but was 'spritec'");

        EXPECT_EQ("", Lua("received = nil"));
        RunOk("tilemap.set_visible('#tilemap', 'ground', false)");
        // Bit 0 of the layer's flags is its visibility. It is already cleared here, before the
        // frame that delivers the message to the object's components.
        EXPECT_EQ(0u, Map()->m_LayerFlags[0] & 1);
        ASSERT_TRUE(Frame());
        Holds("received and received[1].id == hash('enable_grid_shape_layer') and received[1].message.enable == 0");
    }

    TEST_F(ModuleTest, SpriteFlipbookAndScaleArguments)
    {
        RunFails("sprite.play_flipbook('#sprite', 'once4', function() end, 1)", "bad argument #4 to 'play_flipbook' (table expected, got number)");
        // A nil completion function is accepted, so the options table is still read and its offset
        // is checked.
        RunFails("sprite.play_flipbook('#sprite', 'once4', nil, {offset = 'half'})", "'offset' must be a number, got string");
        // 0/0 is NaN in Lua. The vector itself can be built, and it is set_scale that refuses it.
        RunFails("sprite.set_scale('#sprite', vmath.vector3(0/0, 1, 1))", "argument #2 contains one or more values which are not numbers: vmath.vector3(nan, 1, 1)");
        RunFails("sprite.set_hflip('#sprite')", "");
        RunFails("sprite.set_constant('#sprite', 1, vmath.vector4())", "(hash or string expected, got number)");

        // A one-shot animation of four frames at 8 per second ends after half a second.
        RunOk("sprite.play_flipbook('#sprite', 'once4', function(self, message_id, message) calls = (calls or 0) + 1; "
              "done = { id = message_id, anim = message.id } end, { playback_rate = 2 })");
        // At most 30 steps of 0.05 s, or 1.5 s, so a callback that never comes ends in the
        // assertion below and not in an endless loop. Playback rate 2 cuts the half second to
        // about 0.25 s, which leaves ample room.
        for (uint32_t i = 0; i < 30 && GlobalIsNil("done"); ++i)
            ASSERT_TRUE(Frame(0.05f));
        ASSERT_FALSE(GlobalIsNil("done"));
        // Five more steps, another 0.25 s, give a wrongly repeated callback time to show up in
        // calls.
        for (uint32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(Frame(0.05f));
        EXPECT_EQ(1.0, Number("calls"));
        Holds("done.id == hash('animation_done') and done.anim == hash('once4')");
        EXPECT_TRUE(GlobalIsNil("received")) << "the answer went to the function";
    }

    TEST_F(ModuleTest, LabelTextAndMetricsAreReadFromTheComponent)
    {
        RunOk("return label.get_text('#label')");
        Holds("test_results[1] == 'AB'");
        RunOk("label.set_text('#label', 'BABA')");
        // Reading happens in a separate run from set_text because set_text only posts a message,
        // while get_text looks at the component. A read in the same body would come before the
        // message is handled.
        RunOk("return label.get_text('#label'), label.get_text_metrics('#label')");
        Holds("test_results[1] == 'BABA'");
        // Only the sign is checked, so the test does not depend on the exact measures of the font.
        Holds("test_results[2].width > 0 and test_results[2].height > 0 and test_results[2].max_ascent > 0");
        Holds("type(test_results[2].max_descent) == 'number'");
        // A table is refused although a number is converted to text, as the row with 42 in the
        // posting test shows.
        RunFails("label.set_text('#label', {})", "bad argument #2 to 'set_text' (string expected, got table)");
        RunFails("label.get_text('#sprite')", "Component expected to be of type 'labelc' but was 'spritec'");
    }

    TEST_F(ModuleTest, FactoryCreateTakesTheCallersTransformUnlessGiven)
    {
        // m_Arguments is pasted straight after the factory's url, so it is either empty or starts
        // with a comma. The other fields are the world position, the world scale and the speed
        // property expected of the new object.
        struct Case
        {
            const char*      m_Arguments;
            tnVMath::Point3  m_Position;
            tnVMath::Vector3 m_Scale;
            float            m_Speed;
        };
        // Missing or nil arguments fall back to the runner: position (10, 20, 0), scale 2. A
        // number as scale applies to all three axes, so 3 gives (3, 3, 3). A given scale replaces
        // the runner's and is not multiplied by it: (1, 2, 1) stays (1, 2, 1).
        const Case cases[] = {
            {"", tnVMath::Point3(10, 20, 0), tnVMath::Vector3(2, 2, 2), 1.0f},
            {", vmath.vector3(1, 2, 3), nil, nil, 3", tnVMath::Point3(1, 2, 3), tnVMath::Vector3(3, 3, 3), 1.0f},
            {", nil, vmath.quat(), {speed = 5}, vmath.vector3(1, 2, 1)", tnVMath::Point3(10, 20, 0), tnVMath::Vector3(1, 2, 1), 5.0f},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Arguments);
            EXPECT_EQ("", Lua("spawned = nil"));
            RunOk(std::string("return factory.create('#factory'") + c.m_Arguments + ")");
            // The spawned object's script records itself in spawned, so its id can be compared
            // with the one create returned.
            Holds("spawned and #spawned == 1 and spawned[1].id == test_results[1]");
            tnScript::PushHashValue(L, 0);
            lua_getglobal(L, "test_results");
            lua_rawgeti(L, -1, 1);
            const tnHash64 id = tnScript::ArgHash(L, -1);
            // Takes off the pushed hash, the table and its element, leaving the Lua stack as it
            // was. The id has been copied into a C++ value by then.
            lua_pop(L, 3);
            HInstance instance = FindInstance(DefaultCollection(), id);
            ASSERT_NE(nullptr, instance);
            ASSERT_TRUE(Frame());
            const tnVMath::Point3 p = GetWorldPosition(instance);
            EXPECT_FLOAT_EQ(c.m_Position.getX(), p.getX());
            EXPECT_FLOAT_EQ(c.m_Position.getY(), p.getY());
            EXPECT_FLOAT_EQ(c.m_Position.getZ(), p.getZ());
            const tnVMath::Vector3 s = GetWorldScale(instance);
            EXPECT_NEAR(c.m_Scale.getX(), s.getX(), 1e-5);
            EXPECT_NEAR(c.m_Scale.getY(), s.getY(), 1e-5);
            EXPECT_NEAR(c.m_Scale.getZ(), s.getZ(), 1e-5);
            EXPECT_EQ(c.m_Speed, (float)Number("spawned[1].speed"));
        }
        // The caller's rotation when none is given.
        RunOk("local id = factory.create('#factory'); return go.get_rotation(id), go.get_rotation()");
        // Comparing z and w is enough, since a rotation about the z axis has x and y at zero.
        Holds("math.abs(test_results[1].z - test_results[2].z) < 1e-6 and math.abs(test_results[1].w - test_results[2].w) < 1e-6");
        // Guards against both rotations being the identity, which would also compare equal. The
        // runner's 0.5 radians give z = sin(0.25), about 0.247.
        Holds("test_results[1].z ~= 0");

        RunFails("factory.create('#factory', nil, nil, {text = string.rep('x', 600)})", "the properties supplied to factory.create are too many.");
        RunFails("factory.create('#factory', nil, nil, {f = function() end})", "unsupported value type in table: function");
        RunFails("factory.create('#sprite')", "Component expected to be of type 'factoryc' but was 'spritec'");

        // Every id number taken: logged, nil, and nothing spawned.
        std::vector<uint32_t> taken;
        // Takes indices until 0xFFFFFFFF says there are none left, and remembers each one so that
        // it can be given back.
        for (uint32_t index = TakeInstanceIndex(DefaultCollection()); index != 0xFFFFFFFF; index = TakeInstanceIndex(DefaultCollection()))
            taken.push_back(index);
        EXPECT_EQ("", Lua("spawned = nil"));
        {
            tnTest::LogCapture log;
            // Comparing with nil inside the script returns a real true, which cannot be mistaken
            // for a missing result.
            RunOk("return factory.create('#factory') == nil");
            EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: factory.create can not create gameobject since the buffer is full.")) << log.All();
        }
        Holds("test_results[1] == true");
        EXPECT_TRUE(GlobalIsNil("spawned"));
        // No object owns these indices, so nothing else would return them to the collection.
        for (uint32_t index : taken)
            ReleaseInstanceIndex(index, DefaultCollection());
    }

    TEST_F(ModuleTest, LoadUnloadAndStatusOfBothFactoryModules)
    {
        // m_Static names a factory whose resources are loaded along with its object, m_Dynamic one
        // that waits for load. m_Already is the logged reason for a refused second load; m_Load
        // and m_Unload are the texts of the raised errors.
        struct Case { const char* m_Module; const char* m_Static; const char* m_Dynamic; const char* m_Already; const char* m_Load; const char* m_Unload; };
        const Case cases[] = {
            {"factory", "#factory", "#dynamic", "Trying to load factory prototype resource when already loading.",
             "Error loading factory resources", "Error unloading factory resources"},
            {"collectionfactory", "#collectionfactory", "#dynamic_collection", "Trying to load collection factory resource when already loading.",
             "Error loading collection factory resources", "Error unloading collection factory resources"},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Module);
            const std::string m = c.m_Module;
            const std::string dynamic = std::string("'") + c.m_Dynamic + "'";
            RunOk("return " + m + ".get_status('" + c.m_Static + "'), " + m + ".get_status(" + dynamic + "), " + m + ".STATUS_UNLOADED, " + m +
                  ".STATUS_LOADING, " + m + ".STATUS_LOADED");
            Holds("test_results[1] == 2 and test_results[2] == 0");
            Holds("test_results[3] == 0 and test_results[4] == 1 and test_results[5] == 2");

            // The refused call must not start a load: the real load below would otherwise be the
            // second one and raise.
            RunFails(m + ".load(" + dynamic + ", 1)", "Argument #2 is expected to be completion function.");
            EXPECT_EQ("", Lua("loaded = nil"));
            {
                // A second load and an unload while the first one runs, in the same call.
                tnTest::LogCapture log;
                // Everything happens in one body so that no frame passes in between and the first
                // load cannot finish. pcall catches the two expected errors, which lets the body
                // go on and return their texts.
                RunOk(m + ".load(" + dynamic + ", function(self, url, ok) loaded = { url = url, ok = ok, self = self } end)\n"
                      "local status = " + m + ".get_status(" + dynamic + ")\n"
                      "local _, again = pcall(" + m + ".load, " + dynamic + ", function() end)\n"
                      "local _, unload = pcall(" + m + ".unload, " + dynamic + ")\n"
                      "return status, again, unload");
                Holds("test_results[1] == 1");
                // Compares only the tail, as the raised text may start with a position. For "Error
                // loading factory resources", 31 characters, this is sub(-31).
                Holds(std::string("test_results[2]:sub(-") + std::to_string(strlen(c.m_Load)) + ") == '" + c.m_Load + "'");
                Holds(std::string("test_results[3]:sub(-") + std::to_string(strlen(c.m_Unload)) + ") == '" + c.m_Unload + "'");
                // The reason for the refusal goes to the log, while the raised error carries only
                // the general text.
                EXPECT_EQ(1u, log.CountLine(std::string("ERROR:GAMESYS: ") + c.m_Already)) << log.All();
            }
            // Loading takes an unknown number of frames, so this waits for the callback but gives
            // up after 100.
            for (uint32_t i = 0; i < 100 && GlobalIsNil("loaded"); ++i)
                ASSERT_TRUE(Frame());
            ASSERT_FALSE(GlobalIsNil("loaded"));
            // The callback receives the full url of the factory component, not the short form the
            // script passed in.
            Holds(std::string("loaded.ok == true and loaded.url == msg.url('main:/runner") + c.m_Dynamic + "')");
            Holds("loaded.self ~= nil");
            // Unloading takes effect at once: the status is already 0 later in the same body.
            RunOk(m + ".unload(" + dynamic + "); return " + m + ".get_status(" + dynamic + ")");
            Holds("test_results[1] == 0");
        }
    }

    TEST_F(ModuleTest, CollectionFactoryCreateMapsTheCollectionsIdsToTheNewOnes)
    {
        EXPECT_EQ("", Lua("spawned = nil"));
        // Properties are keyed by the ids written in the collection, and only /a gets any. The
        // returned table answers to the plain string '/a' as well as to its hash.
        RunOk("local ids = collectionfactory.create('#collectionfactory', nil, nil, {[hash('/a')] = {speed = 4}}, 1)\n"
              "return ids, ids['/a'] == ids[hash('/a')], ids['/b'] ~= nil")
        ;
        Holds("test_results[2] == true and test_results[3] == true");
        // The ~= between two booleans is an exclusive or: exactly one of the two objects has speed
        // 4, whichever of them was spawned first.
        Holds("#spawned == 2 and (spawned[1].speed == 4) ~= (spawned[2].speed == 4)");
        Holds("getmetatable(test_results[1]) ~= nil");

        // String keys work for looking up the returned ids, but not in the properties table, where
        // keys must be hashes.
        RunFails("collectionfactory.create('#collectionfactory', nil, nil, {['/a'] = {speed = 4}})", "hash expected, got string)");
        RunFails("collectionfactory.create('#collectionfactory', nil, nil, 7)", "expected table at argument #4 to collectionfactory.create");
        RunFails("collectionfactory.create('#collectionfactory', nil, nil, {[hash('/a')] = {text = string.rep('x', 4100)}})",
                 "the properties supplied to collectionfactory.create are too many.");
    }

    TEST_F(ModuleTest, AFailedCollectionSpawnAnswersAnEmptyTableWithoutMetatable)
    {
        // Room for the runner and two more: the three instances of the collection do not fit.
        HCollection small = NewCollection("small", m_Factory, m_Register, 3);
        ASSERT_NE(nullptr, small);
        // Added to the fixture's list only after the null check, so the list never holds a failed
        // collection from here.
        m_Collections.push_back(small);
        HInstance runner = Spawn("/runner.goc", "/runner", tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 1), small);
        ASSERT_NE(nullptr, runner);
        // The runner lives in another collection, so the steps are done by hand here: the function
        // is stored as test_run and the script is told to run it by a message. The source text
        // stays on the Lua stack while it is compiled.
        lua_pushstring(L, "return function(self) local ids = collectionfactory.create('#collectionfactory'); return next(ids) == nil, getmetatable(ids) == nil end");
        ASSERT_EQ(0, luaL_loadstring(L, lua_tostring(L, -1)));
        // Runs the chunk, which only returns the function. The function itself is called later,
        // inside the script, where self and the relative url '#collectionfactory' have a meaning.
        ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
        lua_setglobal(L, "test_run");
        // Removes the source string; lua_setglobal has already taken the function off the stack.
        lua_pop(L, 1);
        PostId(runner, "script", "run");
        tnTest::LogCapture log;
        // Steps the small collection, so that its runner receives the message.
        ASSERT_TRUE(Frame(1.0f / 60.0f, small));
        // On failure, raising the stored error again turns its text into output for the report.
        EXPECT_TRUE(GlobalIsNil("test_error")) << Lua("error(test_error)");
        Holds("test_results[1] == true and test_results[2] == true");
    }

    TEST_F(ModuleTest, FortyObjectsOfACollectionEachGetTheirProperties)
    {
        HInstance runner = Spawn("/many_factory.goc", "/many");
        ASSERT_NE(nullptr, runner);
        EXPECT_EQ("", Lua("spawned = nil"));
        // Objects /m0 to /m39 get speeds 100 to 139, all different, so a property set given to the
        // wrong object or lost would leave a gap.
        EXPECT_EQ("", Run(runner, "local props = {}\n"
                                  "for i = 0, 39 do props[hash('/m' .. i)] = { speed = 100 + i } end\n"
                                  "return collectionfactory.create('#collectionfactory', nil, nil, props)"));
        EXPECT_EQ(40.0, Number("#spawned"));
        // Collects the speeds as a set, so the order of spawning does not matter. With the count
        // of 40 above, finding all 40 values means that each occurs exactly once.
        Holds("(function() local seen = {} for _, s in ipairs(spawned) do seen[s.speed] = true end\n"
              "for i = 0, 39 do if not seen[100 + i] then return false end end return true end)()");
        // Counts with pairs because the map is keyed by hashes, for which the # operator gives no
        // count.
        Holds("(function() local n = 0 for k, v in pairs(test_results[1]) do n = n + 1 end return n == 40 end)()");
    }

    TEST_F(ModuleTest, WithoutAProxyMissingResourcesRaises)
    {
        // A component of another type and an object that does not exist end in the same error,
        // unlike the factory modules, which name the type they found.
        RunFails("collectionproxy.missing_resources('#sprite')", "Unable to find collection proxy component.");
        RunFails("collectionproxy.missing_resources('/nobody#proxy')", "Unable to find collection proxy component.");
    }
}
