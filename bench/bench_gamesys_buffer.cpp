// The buffer and resource Lua modules beside the work they do: copy_stream
// of 1,000,000 FLOAT32 values beside memcpy of the same bytes; a Lua loop
// incrementing the 1,000,000 values of a stream beside the same loop over a
// Lua table; resource.load of a 1 MB file beside tnResource::GetRaw and a
// memcpy of its bytes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "gamesys/gamesys_script.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tlib/buffer.h"

namespace
{
    // The Lua chunks below spell this count out as 1000000; change both together, or the reported
    // rates no longer match the work done.
    const uint32_t VALUES = 1000000;
    const uint32_t FILE_SIZE = 1 << 20;

    // Ends the whole process, so the benchmarks after it do not run either. exit does not unwind
    // the stack: a local Modules is not destroyed.
    void Fail(const char* what)
    {
        fprintf(stderr, "%s\n", what);
        exit(1);
    }

    // A script context with the game-system modules over a factory of a temp
    // folder holding a 1 MB file.
    struct Modules
    {
        Modules()
        {
            tnBuffer::NewContext();
            std::string bytes(FILE_SIZE, 0);
            // The cast keeps the low byte, so the content repeats every 256 bytes: i = 9 gives
            // 279, stored as 23.
            for (uint32_t i = 0; i < FILE_SIZE; ++i)
                bytes[i] = (char)(i * 31);
            if (!m_Dir.Write("big.bin", bytes))
                Fail("cannot write the file");
            tnResource::FactoryParams params;
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir.Path()).c_str());
            m_Script = tnScript::CreateContext(0, 0, false);
            if (!m_Factory || !m_Script)
                Fail("cannot make the factory or the script context");
            tnScript::InitContext(m_Script);
            L = tnScript::GetContextLuaState(m_Script);
            // The same struct is handed to FinalizeScriptLibs later, so it stays a member with
            // both handles set.
            m_Libs.m_LuaState = L;
            m_Libs.m_Factory = m_Factory;
            tnGameSystem::InitializeScriptLibs(m_Libs);
        }

        // Undoes the constructor in reverse: the modules are finalised while their Lua state and
        // factory still exist, and the buffer context goes last.
        ~Modules()
        {
            tnGameSystem::FinalizeScriptLibs(m_Libs);
            tnScript::ShutdownContext(m_Script);
            tnScript::DestroyContext(m_Script);
            tnResource::DestroyFactory(m_Factory);
            tnBuffer::DeleteContext();
        }

        // Runs a chunk once, outside the timed loop. What the chunk declares local lives on as
        // upvalues of its global function run, which keeps the buffers and tables reachable
        // between calls.
        void Do(const char* code)
        {
            if (luaL_dostring(L, code) != 0)
                Fail(lua_tostring(L, -1));
        }

        // The global function run, called once.
        void Run()
        {
            // The lookup and the protected call are part of each timed iteration, a fixed cost
            // spread over the million values or the megabyte that run handles.
            lua_getglobal(L, "run");
            if (lua_pcall(L, 0, 0, 0) != 0)
                Fail(lua_tostring(L, -1));
        }

        // Declared first, so it is destroyed last; the factory reading from the folder is already
        // gone by then.
        tnTest::TempFolder             m_Dir{"tn_bench_buffer"};
        tnResource::HFactory           m_Factory = 0;
        tnScript::Context*             m_Script = 0;
        lua_State*                     L = 0;
        tnGameSystem::ScriptLibContext m_Libs;
    };

    void BM_CopyStreamFloat32(benchmark::State& state)
    {
        Modules modules;
        // The source is filled with 1 to 1000000, whole numbers a 32-bit float holds exactly. Only
        // the copy sits in run, 4,000,000 bytes per call.
        modules.Do("local decl = { { name = 'v', type = buffer.VALUE_TYPE_FLOAT32, count = 1 } }\n"
                   "local a, b = buffer.create(1000000, decl), buffer.create(1000000, decl)\n"
                   "local dst, src = buffer.get_stream(a, 'v'), buffer.get_stream(b, 'v')\n"
                   "for i = 1, #src do src[i] = i end\n"
                   "function run() buffer.copy_stream(dst, 0, src, 0, 1000000) end");
        for (auto _ : state)
            modules.Run();
        state.SetBytesProcessed((int64_t)state.iterations() * VALUES * sizeof(float));
    }
    BENCHMARK(BM_CopyStreamFloat32)->Unit(benchmark::kMicrosecond);

    void BM_MemcpyFloat32(benchmark::State& state)
    {
        std::vector<float> src(VALUES), dst(VALUES);
        for (uint32_t i = 0; i < VALUES; ++i)
            src[i] = (float)i;
        for (auto _ : state)
        {
            memcpy(dst.data(), src.data(), VALUES * sizeof(float));
            benchmark::DoNotOptimize(dst.data());
            // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
            // memcpy.
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed((int64_t)state.iterations() * VALUES * sizeof(float));
    }
    BENCHMARK(BM_MemcpyFloat32)->Unit(benchmark::kMicrosecond);

    void BM_StreamIncrementLoop(benchmark::State& state)
    {
        Modules modules;
        // The values carry over from one call to the next, each growing by one per iteration; the
        // zero fill happens once, untimed.
        modules.Do("local b = buffer.create(1000000, { { name = 'v', type = buffer.VALUE_TYPE_FLOAT32, count = 1 } })\n"
                   "local s = buffer.get_stream(b, 'v')\n"
                   "for i = 1, #s do s[i] = 0 end\n"
                   "function run() for i = 1, 1000000 do s[i] = s[i] + 1 end end");
        for (auto _ : state)
            modules.Run();
        state.SetItemsProcessed((int64_t)state.iterations() * VALUES);
    }
    BENCHMARK(BM_StreamIncrementLoop)->Unit(benchmark::kMillisecond);

    void BM_TableIncrementLoop(benchmark::State& state)
    {
        Modules modules;
        // Filling from 1 upwards lets Lua keep the values in the table's array part, so the loop
        // measures plain indexed access. The table holds Lua numbers, where the stream holds
        // 32-bit floats.
        modules.Do("local t = {}\n"
                   "for i = 1, 1000000 do t[i] = 0 end\n"
                   "function run() for i = 1, 1000000 do t[i] = t[i] + 1 end end");
        for (auto _ : state)
            modules.Run();
        state.SetItemsProcessed((int64_t)state.iterations() * VALUES);
    }
    BENCHMARK(BM_TableIncrementLoop)->Unit(benchmark::kMillisecond);

    void BM_ResourceLoad1MB(benchmark::State& state)
    {
        Modules modules;
        // The local b is dropped when run returns, which leaves the loaded buffer as garbage for
        // the collection in the loop.
        modules.Do("function run() local b = resource.load('/big.bin') end");
        for (auto _ : state)
        {
            // The full collection after this call is timed too, just as the baseline times its two
            // free calls. Without it, unreachable buffers could pile up between iterations.
            modules.Run();
            // Each buffer value is collected with its buffer, as a game's would be.
            lua_gc(modules.L, LUA_GCCOLLECT, 0);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * FILE_SIZE);
    }
    BENCHMARK(BM_ResourceLoad1MB)->Unit(benchmark::kMicrosecond);

    void BM_GetRawAndMemcpy1MB(benchmark::State& state)
    {
        Modules modules;
        for (auto _ : state)
        {
            void* data = 0;
            uint32_t size = 0;
            // The caller owns the returned block and releases it with free.
            if (tnResource::GetRaw(modules.m_Factory, "/big.bin", &data, &size) != tnResource::RESULT_OK)
                Fail("cannot read the file");
            void* copy = malloc(size);
            memcpy(copy, data, size);
            // Lets the copy's address escape; otherwise the compiler could remove the malloc,
            // memcpy and free, whose result nobody reads.
            benchmark::DoNotOptimize(copy);
            free(data);
            free(copy);
        }
        state.SetBytesProcessed((int64_t)state.iterations() * FILE_SIZE);
    }
    BENCHMARK(BM_GetRawAndMemcpy1MB)->Unit(benchmark::kMicrosecond);
}
