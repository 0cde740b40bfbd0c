// The Lua message round trip through a collection: 100 game objects whose
// `update` posts 10 messages without payload to the object's own URL, each
// dispatched in the same frame to a Lua `on_message` that reads `message_id`,
// per message. Beside it the same frame with the posts replaced by a call of
// an empty C function with the same arguments, with no call at all, and the
// same frame over bare LuaJIT: the least work of the public API the round
// trip needs, with none of the engine between.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <lua.hpp>

#include "bench_bare_lua.h"
#include "bench_gameobject_common.h"

namespace
{
    const uint32_t OBJECTS = 100;
    const uint32_t POSTS = 10;

    // The global bench_mode picks what update does POSTS times: 1 posts, 2
    // calls the empty C function, anything else nothing.
    const char* const SCRIPT =
        "local PING = hash('ping')\n"
        "local received = 0\n"
        "function bench_received() return received end\n"
        "function init(self) self.url = msg.url() end\n"
        "function update(self, dt)\n"
        "    local url, mode = self.url, bench_mode\n"
        "    if mode == 1 then for i = 1, 10 do msg.post(url, PING) end\n"
        "    elseif mode == 2 then for i = 1, 10 do bench_noop(url, PING) end\n"
        "    else for i = 1, 10 do end end\n"
        "end\n"
        "function on_message(self, message_id, message, sender)\n"
        "    if message_id == PING then received = received + 1 end\n"
        "end\n";

    int Noop(lua_State*)
    {
        return 0;
    }

    void RegisterNoop(lua_State* L)
    {
        lua_register(L, "bench_noop", Noop);
    }

    tnBenchGameObject::ScriptGame& GetGame()
    {
        static tnBenchGameObject::ScriptGame game({ "poster", SCRIPT, OBJECTS, 0, 0, RegisterNoop });
        return game;
    }

    // The messages received so far by every object.
    double Received(lua_State* L)
    {
        lua_getglobal(L, "bench_received");
        if (lua_pcall(L, 0, 1, 0) != 0)
        {
            lua_pop(L, 1);
            return -1;
        }
        double received = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return received;
    }

    void RunFrames(benchmark::State& state, int mode)
    {
        tnBenchGameObject::ScriptGame& game = GetGame();
        if (game.m_Error)
        {
            state.SkipWithError(game.m_Error);
            return;
        }
        lua_State* L = tnScript::GetContextLuaState(game.m_Context);
        lua_pushinteger(L, mode);
        lua_setglobal(L, "bench_mode");
        tnGameObject::UpdateContext update_context = { 1.0f / 60.0f };
        // Drains what an earlier run left queued.
        tnGameObject::Update(game.m_Collection, &update_context);
        const double before = Received(L);
        int64_t frames = 0;
        for (auto _ : state)
        {
            if (!tnGameObject::Update(game.m_Collection, &update_context))
            {
                state.SkipWithError("the update failed");
                return;
            }
            ++frames;
        }
        const double expected = mode == 1 ? (double)frames * OBJECTS * POSTS : 0.0;
        if (Received(L) - before != expected)
            state.SkipWithError("the messages received are not the messages posted");
        state.SetItemsProcessed(state.iterations() * OBJECTS * POSTS);
    }
}

static void BM_LuaMessageRoundTrip(benchmark::State& state)
{
    RunFrames(state, 1);
}
BENCHMARK(BM_LuaMessageRoundTrip);

static void BM_LuaToCCallFrame(benchmark::State& state)
{
    RunFrames(state, 2);
}
BENCHMARK(BM_LuaToCCallFrame);

static void BM_NoPostFrame(benchmark::State& state)
{
    RunFrames(state, 0);
}
BENCHMARK(BM_NoPostFrame);

// The bare frame does what the round trip cannot do without, through the
// same public calls: each update runs protected with its instance current
// (the globals entry of the engine's key); a post reads the current
// instance, checks its url argument by its block's tag and its hash
// argument by metatable and size, as the engine does, and copies a record;
// each message makes its receiver current, takes its id from a
// recent-values array, makes a fresh table and a fresh url, and runs
// `on_message` protected.
namespace
{
    namespace bare
    {
        struct URL
        {
            uint64_t m_Socket;
            uint64_t m_Path;
            uint64_t m_Fragment;
            uint64_t m_Reserved;
        };

        // A url's block: the url, then its tag.
        const size_t URL_BLOCK = sizeof(URL) + sizeof(uint64_t);

        struct Instance
        {
            URL m_URL;
            int m_URLRef; // self.url
        };

        struct Record
        {
            URL      m_Sender;
            URL      m_Receiver;
            uint64_t m_Id;
        };

        using namespace tnBenchBareLua;

        const int RECENT_COUNT = 64;
        const uint32_t SLOTS = 256; // path to instance, open addressing

        struct Game
        {
            lua_State*  m_L = 0;
            const void* m_URLMeta = 0;
            const void* m_HashMeta = 0;
            int         m_URLMetaRef = LUA_NOREF;
            int         m_RecentRef = LUA_NOREF;
            int         m_UpdateRef = LUA_NOREF;
            int         m_OnMessageRef = LUA_NOREF;
            int         m_InstanceRefs[OBJECTS];
            Instance*   m_Instances[OBJECTS];
            uint32_t    m_Slots[SLOTS]; // instance index + 1, 0 free
            Record      m_Queue[OBJECTS * POSTS];
            uint32_t    m_Count = 0;
            const char* m_Error = 0;
        };

        Game* g_Game = 0;

        int Post(lua_State* L)
        {
            Game* game = g_Game;
            const URL* receiver = (const URL*)Tagged(L, 1, URL_BLOCK, URL_TAG, game->m_URLMeta);
            if (!receiver)
                return luaL_typerror(L, 1, "url");
            const uint64_t* id = (const uint64_t*)Typed(L, 2, game->m_HashMeta, sizeof(uint64_t));
            if (!id)
                return luaL_typerror(L, 2, "hash");
            const Instance* sender = (const Instance*)CurrentInstance(L);
            if (!sender || game->m_Count == OBJECTS * POSTS)
                return luaL_error(L, "no instance or no room");
            Record& record = game->m_Queue[game->m_Count++];
            record.m_Sender = sender->m_URL;
            record.m_Receiver = *receiver;
            record.m_Id = *id;
            return 0;
        }

        int InstanceIndex(lua_State* L)
        {
            const Instance* instance = (const Instance*)lua_touserdata(L, 1);
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_URLRef);
            return 1;
        }

        int Hash(lua_State* L)
        {
            size_t length = 0;
            const char* text = luaL_checklstring(L, 1, &length);
            const uint64_t value = tnHashBuffer64(text, (uint32_t)length);
            lua_rawgeti(L, LUA_REGISTRYINDEX, g_Game->m_RecentRef);
            lua_rawgeti(L, -1, (int)(value % RECENT_COUNT) + 1);
            if (const uint64_t* recent = (const uint64_t*)lua_touserdata(L, -1))
            {
                if (*recent == value)
                    return 1;
            }
            lua_pop(L, 1);
            uint64_t* h = (uint64_t*)lua_newuserdata(L, sizeof(uint64_t));
            *h = value;
            luaL_getmetatable(L, "bare_hash");
            lua_setmetatable(L, -2);
            lua_pushvalue(L, -1);
            lua_rawseti(L, -3, (int)(value % RECENT_COUNT) + 1);
            return 1;
        }

        void PushURL(lua_State* L, int metatable_index, const URL& url)
        {
            URL* value = (URL*)lua_newuserdata(L, URL_BLOCK);
            WriteTag(value, URL_BLOCK, URL_TAG);
            *value = url;
            lua_pushvalue(L, metatable_index);
            lua_setmetatable(L, -2);
        }

        uint32_t Slot(uint64_t path)
        {
            return (uint32_t)(path ^ (path >> 32)) % SLOTS;
        }

        // The bench script with msg.post and hash written as the bare ones.
        const char* const SCRIPT =
            "local PING = hash('ping')\n"
            "local received = 0\n"
            "function bench_received() return received end\n"
            "function update(self, dt)\n"
            "    local url = self.url\n"
            "    for i = 1, 10 do post(url, PING) end\n"
            "end\n"
            "function on_message(self, message_id, message, sender)\n"
            "    if message_id == PING then received = received + 1 end\n"
            "end\n";

        Game* MakeGame()
        {
            Game* game = NewGame(&g_Game);
            lua_State* L = game->m_L;
            luaL_newmetatable(L, "bare_url");
            game->m_URLMeta = lua_topointer(L, -1);
            game->m_URLMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
            luaL_newmetatable(L, "bare_hash");
            game->m_HashMeta = lua_topointer(L, -1);
            lua_pop(L, 1);
            lua_createtable(L, RECENT_COUNT, 0);
            lua_createtable(L, 0, 1);
            lua_pushliteral(L, "v");
            lua_setfield(L, -2, "__mode");
            lua_setmetatable(L, -2);
            game->m_RecentRef = luaL_ref(L, LUA_REGISTRYINDEX);
            lua_register(L, "post", Post);
            lua_register(L, "hash", Hash);
            game->m_Error = RunScript(L, SCRIPT, &game->m_UpdateRef);
            if (game->m_Error)
                return game;
            lua_getglobal(L, "on_message");
            game->m_OnMessageRef = luaL_ref(L, LUA_REGISTRYINDEX);

            lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_URLMetaRef);
            const int url_meta = lua_gettop(L);
            lua_createtable(L, 0, 1); // the instances' metatable
            lua_pushcfunction(L, InstanceIndex);
            lua_setfield(L, -2, "__index");
            const int instance_meta = lua_gettop(L);
            NewInstances(L, instance_meta, OBJECTS, game->m_InstanceRefs, game->m_Instances);
            for (uint32_t i = 0; i < OBJECTS; ++i)
            {
                Instance* instance = game->m_Instances[i];
                instance->m_URL.m_Socket = tnHashString64("main");
                instance->m_URL.m_Path = tnHashString64(("/i" + std::to_string(i)).c_str());
                instance->m_URL.m_Fragment = tnHashString64("script");
                PushURL(L, url_meta, instance->m_URL);
                instance->m_URLRef = luaL_ref(L, LUA_REGISTRYINDEX);
                uint32_t slot = Slot(instance->m_URL.m_Path);
                while (game->m_Slots[slot] != 0)
                    slot = (slot + 1) % SLOTS;
                game->m_Slots[slot] = i + 1;
            }
            lua_pop(L, 2);
            return game;
        }

        Game* GetGame()
        {
            static Game* game = MakeGame();
            return game;
        }

        int FindInstance(const Game* game, uint64_t path)
        {
            for (uint32_t slot = Slot(path);; slot = (slot + 1) % SLOTS)
            {
                const uint32_t entry = game->m_Slots[slot];
                if (entry == 0)
                    return -1;
                if (game->m_Instances[entry - 1]->m_URL.m_Path == path)
                    return (int)entry - 1;
            }
        }

        bool Frame(Game* game)
        {
            lua_State* L = game->m_L;
            lua_pushcfunction(L, Handler);
            const int handler = lua_gettop(L);
            if (!RunUpdates(L, handler, game->m_UpdateRef, game->m_InstanceRefs, OBJECTS))
                return false;
            lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_URLMetaRef);
            const int url_meta = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_RecentRef);
            const int recent = lua_gettop(L);
            for (uint32_t m = 0; m < game->m_Count; ++m)
            {
                const Record& record = game->m_Queue[m];
                const int index = FindInstance(game, record.m_Receiver.m_Path);
                if (index < 0)
                    return false;
                lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_OnMessageRef);
                lua_rawgeti(L, LUA_REGISTRYINDEX, game->m_InstanceRefs[index]);
                SetCurrent(L);
                lua_rawgeti(L, recent, (int)(record.m_Id % RECENT_COUNT) + 1);
                const uint64_t* id = (const uint64_t*)lua_touserdata(L, -1);
                if (!id || *id != record.m_Id)
                    return false; // every id of this frame is a recent one
                lua_createtable(L, 0, 0);
                PushURL(L, url_meta, record.m_Sender);
                if (lua_pcall(L, 4, 0, handler) != 0)
                    return false;
            }
            game->m_Count = 0;
            ClearCurrent(L);
            lua_settop(L, handler - 1);
            return true;
        }
    }
}

static void BM_BareLuaMessageRoundTrip(benchmark::State& state)
{
    bare::Game* game = bare::GetGame();
    if (game->m_Error)
    {
        state.SkipWithError(game->m_Error);
        return;
    }
    const double before = Received(game->m_L);
    int64_t frames = 0;
    for (auto _ : state)
    {
        if (!bare::Frame(game))
        {
            state.SkipWithError("the bare frame failed");
            return;
        }
        ++frames;
    }
    if (Received(game->m_L) - before != (double)frames * OBJECTS * POSTS)
        state.SkipWithError("the messages received are not the messages posted");
    state.SetItemsProcessed(state.iterations() * OBJECTS * POSTS);
}
BENCHMARK(BM_BareLuaMessageRoundTrip);
