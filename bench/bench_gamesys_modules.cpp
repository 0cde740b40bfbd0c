// The game-system Lua modules beside the calls they make, each from a
// game-object script's on_message: sound.play up to a started voice (post,
// dispatch, instance, Play) beside tnSound::NewSoundInstance and
// tnSound::Play; tilemap.set_tile beside CompTileGridSetTile; factory.create
// beside tnGameObject::Spawn of the same prototype.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_gamesys_common.h"
#include "gamesys/components/comp_sound.h"
#include "gamesys/components/comp_tilegrid.h"
#include "gamesys/gamesys_script.h"
#include "sound/devices/device_record.h"
#include "sound/sound.h"

namespace
{
    using namespace tnGameObject;
    using tnBenchGameSys::Game;

    // The three counts are repeated by hand in the Lua loops (1 to 32, 0 to 255, 1 to 100). Change
    // both places together, or the items per second will be wrong. 32 is also the sound component
    // limit that Game sets.
    const uint32_t VOICES = 32;  // every play entry of a collection
    const uint32_t TILES = 256;
    const uint32_t SPAWNS = 100;

    // Does not return, so callers go on without handling the failure themselves.
    void Fail(const char* what)
    {
        fprintf(stderr, "%s\n", what);
        exit(1);
    }

    // A sound system whose device never takes a buffer: passes mix nothing.
    struct Sound
    {
        Sound()
        {
            // The device has to be registered first, since Initialize looks it up by the name
            // "record".
            tnSound::RegisterRecordDevice();
            tnSound::RecordDeviceReset(0, false);
            tnSound::InitializeParams params;
            params.m_OutputDevice = "record";
            // Without a sound thread nothing mixes in the background while the benchmarks measure.
            params.m_UseThread = false;
            if (tnSound::Initialize(0, &params) != tnSound::RESULT_OK)
                Fail("cannot start the sound system");
        }
        ~Sound() { tnSound::Finalize(); }
    };

    // The game with the game-system modules and one runner instance, whose
    // script runs the global test_run(self) on "run".
    struct ModuleGame
    {
        explicit ModuleGame(const char* prototype)
        {
            L = tnScript::GetContextLuaState(m_Game.m_Script);
            m_Libs.m_LuaState = L;
            m_Libs.m_Factory = m_Game.m_Factory;
            m_Libs.m_Register = m_Game.m_Register;
            // The modules are installed before the runner is spawned, so its script finds them
            // from the start.
            tnGameSystem::InitializeScriptLibs(m_Libs);
            m_Runner = m_Game.Spawn(prototype, 0, tnVMath::Point3(0, 0, 0));
            if (!m_Runner)
                Fail("cannot spawn the runner");
            // One step before the first message, so the runner has been through an update when
            // test_run is first called.
            Step();
            // Addresses the runner's script component: the collection's socket, the instance's id
            // and the fragment "script". A prototype used here needs a script component with that
            // id.
            m_Receiver.m_Socket = GetMessageSocket(m_Game.m_Collection);
            m_Receiver._reserved = 0;
            m_Receiver.m_Path = GetId(m_Runner);
            m_Receiver.m_Fragment = tnHashString64("script");
        }

        // Runs before the members are destroyed, so the Lua state inside m_Game is still there
        // when the modules are taken down.
        ~ModuleGame() { tnGameSystem::FinalizeScriptLibs(m_Libs); }

        // Compiles the body into the global test_run, replacing the previous one. Calling it
        // outside the timed part means Run measures execution and not compilation. A syntax error
        // ends the program with Lua's message.
        void SetRun(const char* body)
        {
            if (luaL_dostring(L, (std::string("test_run = function(self) ") + body + " end").c_str()) != 0)
                Fail(lua_tostring(L, -1));
        }

        // The runner's on_message runs test_run at the collection's first dispatch.
        void Run()
        {
            // Post just queues the message; the script runs when the Step below dispatches it.
            tnMessage::Post(0, &m_Receiver, tnHashString64("run"), 0, 0, 0, 0, 0, 0);
            Step();
        }

        // Updates without rendering, unlike Game::Frame, so drawing costs stay out of the module
        // timings.
        void Step()
        {
            UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            Update(m_Game.m_Collection, &context);
            PostUpdate(m_Game.m_Collection);
        }

        // Fails when the runner's Lua raised.
        void CheckRun()
        {
            lua_getglobal(L, "test_error");
            if (!lua_isnil(L, -1))
                Fail(lua_tostring(L, -1));
            // Takes the nil off again. CheckRun is called in benchmark loops, and the Lua stack
            // would otherwise grow with each call.
            lua_pop(L, 1);
        }

        Game                           m_Game;
        lua_State*                     L = 0;
        tnGameSystem::ScriptLibContext m_Libs;
        HInstance                      m_Runner = 0;
        tnMessage::URL                 m_Receiver;
    };

    uint32_t VoiceCount(ModuleGame& game)
    {
        uint32_t n = 0;
        // Adds 1 for each entry whose voice is playing. An entry without an instance counts 0, and
        // the short circuit keeps IsPlaying from being asked about it.
        for (const tnGameSystem::SoundPlayEntry& entry : ((tnGameSystem::SoundWorld*)game.m_Game.World("soundc"))->m_Entries)
            n += entry.m_SoundInstance && tnSound::IsPlaying(entry.m_SoundInstance);
        return n;
    }

    void BM_SoundPlayToAStartedVoice(benchmark::State& state)
    {
        // Declared before the game so that it is destroyed after it: the game's voices need the
        // sound system until the end.
        Sound sound;
        ModuleGame game("/quiet_sound.goc");
        game.SetRun("local url = msg.url('#long') for i = 1, 32 do sound.play(url) end");
        // The same component that the script reaches as '#long', written out as socket, reserved
        // field, path and fragment, so it can be stopped from here without Lua.
        const tnMessage::URL sound_url = {game.m_Receiver.m_Socket, 0, game.m_Receiver.m_Path, tnHashString64("long")};
        for (auto _ : state)
        {
            game.Run();
            state.PauseTiming();
            game.CheckRun();
            // Checked in each iteration, since plays that were dropped would make the time look
            // better than it is.
            if (VoiceCount(game) != VOICES)
                Fail("the voices did not start");
            // One message stops all voices of the component. The steps after it dispatch the
            // message and let the entries be given back; the next iteration needs all 32 free
            // again.
            tnMessage::Post(0, &sound_url, tnHashString64("stop_sound"), 0, 0, 0, 0, 0, 0);
            game.Step();
            game.Step();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * VOICES);
    }
    BENCHMARK(BM_SoundPlayToAStartedVoice)->Unit(benchmark::kMicrosecond);

    void BM_SoundInstanceAndPlay(benchmark::State& state)
    {
        Sound sound;
        Game game;
        tnGameSystem::SoundResource* resource = (tnGameSystem::SoundResource*)game.Get("/snd_const.soundc");
        std::vector<tnSound::SoundInstance*> voices(VOICES);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < VOICES; ++i)
            {
                tnSound::NewSoundInstance(resource->m_SoundData, &voices[i]);
                tnSound::Play(voices[i]);
            }
            state.PauseTiming();
            // Stopping and deleting are untimed, as the stop is in the Lua benchmark, so both
            // measure the start alone.
            for (tnSound::SoundInstance* voice : voices)
            {
                if (!voice)
                    Fail("no instance");
                tnSound::Stop(voice);
                tnSound::DeleteSoundInstance(voice);
            }
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * VOICES);
    }
    BENCHMARK(BM_SoundInstanceAndPlay)->Unit(benchmark::kMicrosecond);

    // Cells of a 6 x 4 map on a game object of its own, tile 1 or 2 in turn.
    void BM_TileMapSetTileFromLua(benchmark::State& state)
    {
        ModuleGame game("/quiet_runner.goc");
        // Number 1, because the runner already has 0; the script below relies on the resulting id
        // "/i1".
        if (!game.m_Game.Spawn("/map_offset.goc", 1, tnVMath::Point3(0, 0, 0)))
            Fail("cannot spawn the map");
        // x runs from -1 to 4 and y from 2 to 5. For i = 25 the call sets cell (0, 2) to tile 2.
        // The 256 writes go round the 24 cells more than ten times, and as 24 is even a cell gets
        // the same tile each time.
        game.SetRun("local url = msg.url('/i1#tilemap') for i = 0, 255 do "
                    "tilemap.set_tile(url, 'ground', i % 6 - 1, math.floor(i / 6) % 4 + 2, i % 2 + 1) end");
        // An untimed pass that is checked for Lua errors; the measured passes repeat the same
        // calls.
        game.Run();
        game.CheckRun();
        for (auto _ : state)
            game.Run();
        state.SetItemsProcessed(state.iterations() * TILES);
    }
    BENCHMARK(BM_TileMapSetTileFromLua)->Unit(benchmark::kMicrosecond);

    void BM_TileMapSetTileDirect(benchmark::State& state)
    {
        Game game;
        HInstance map = game.Spawn("/map_offset.goc", 0, tnVMath::Point3(0, 0, 0));
        if (!map)
            Fail("cannot spawn the map");
        tnGameSystem::TileGridWorld* world = (tnGameSystem::TileGridWorld*)game.World("tilemapc");
        // The map spawned above is the sole tile grid in this game, so it is the first component.
        tnGameSystem::TileGridComponent* component = world->m_Components[0];
        for (auto _ : state)
        {
            // The direct call takes cells and tiles counted from 0, without the script's offsets.
            // i = 25 is cell (1, 0) with tile 1, where the script says (0, 2) and tile 2.
            for (uint32_t i = 0; i < TILES; ++i)
                tnGameSystem::CompTileGridSetTile(component, 0, i % 6, (i / 6) % 4, (uint16_t)(i % 2), false, false);
            benchmark::DoNotOptimize(component->m_Cells);
        }
        state.SetItemsProcessed(state.iterations() * TILES);
    }
    BENCHMARK(BM_TileMapSetTileDirect)->Unit(benchmark::kMicrosecond);

    void BM_FactoryCreateFromLua(benchmark::State& state)
    {
        ModuleGame game("/quiet_spawn.goc");
        // Keeps the ids in a global for the delete script. A create that returns nil raises an
        // error, which CheckRun then reports.
        const char* create = "local url = msg.url('#factory') spawned_ids = {} for i = 1, 100 do "
                             "spawned_ids[i] = factory.create(url) or error('nothing spawned') end";
        game.SetRun(create);
        for (auto _ : state)
        {
            game.Run();
            state.PauseTiming();
            game.CheckRun();
            // Swaps in a script that deletes the batch, runs it, steps once more and puts the
            // create script back, all untimed. Without this the collection of 16384 instances
            // would be full after some 163 batches of 100.
            game.SetRun("for _, id in ipairs(spawned_ids) do go.delete(id) end");
            game.Run();
            game.Step();
            game.SetRun(create);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * SPAWNS);
    }
    BENCHMARK(BM_FactoryCreateFromLua)->Unit(benchmark::kMicrosecond);

    void BM_FactorySpawnDirect(benchmark::State& state)
    {
        Game game;
        Prototype* prototype = (Prototype*)game.Get("/scripted.goc");
        std::vector<tnHash64> ids(SPAWNS);
        // The ids are worked out beforehand, so the loop below times the spawns and not the making
        // of ids.
        for (uint32_t i = 0; i < SPAWNS; ++i)
            ids[i] = InstanceIdFromIndex(i);
        for (auto _ : state)
        {
            for (uint32_t i = 0; i < SPAWNS; ++i)
                Spawn(game.m_Collection, prototype, "/scripted.goc", ids[i], 0, 0, tnVMath::Point3(0, 0, 0), tnVMath::Quat::identity(),
                      tnVMath::Vector3(1, 1, 1));
            state.PauseTiming();
            // The next iteration spawns under the same ids, so the old instances have to be gone
            // by then. The update and post-update after this call complete the deletion, outside
            // the measured time.
            DeleteAll(game.m_Collection);
            UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            Update(game.m_Collection, &context);
            PostUpdate(game.m_Collection);
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * SPAWNS);
    }
    BENCHMARK(BM_FactorySpawnDirect)->Unit(benchmark::kMicrosecond);
}
