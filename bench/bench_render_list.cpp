// One draw of the render list (submission, tag ranges, sort keys, sorts and
// dispatch; nothing reaches the device) against std::stable_sort of the same
// 64-bit keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"

namespace
{
    const char* const TAGS[4] = {"tile", "sprite", "model", "gui"};

    void CountBatches(const tnRender::RenderListDispatchParams& params)
    {
        if (params.m_Operation == tnRender::RENDER_LIST_OPERATION_BATCH)
            ++*(uint64_t*)params.m_UserData;
    }

    // A render context with four tagged materials and n world entries in
    // random order over the four tags, at random depths with 64 batch keys.
    struct Scene
    {
        explicit Scene(uint32_t n)
        {
            tnRender::RenderContextParams params;
            m_Context = tnRender::NewRenderContext(0, params);
            for (int i = 0; i < 4; ++i)
            {
                m_Materials[i].m_RenderContext = m_Context;
                const uint64_t tag = tnHashString64(TAGS[i]);
                tnRender::SetMaterialTags(&m_Materials[i], 1, &tag);
            }
            std::mt19937 random(7);
            m_Entries.resize(n);
            for (uint32_t i = 0; i < n; ++i)
            {
                tnRender::RenderListEntry& e = m_Entries[i];
                e.m_WorldPosition = tnVMath::Point3((float)(random() % 1000), (float)(random() % 1000), (float)(random() % 1000) * 0.01f);
                e.m_Order = 0;
                e.m_BatchKey = random() % 64;
                e.m_TagListKey = tnRender::GetMaterialTagListKey(&m_Materials[random() % 4]);
                e.m_UserData = i;
                e.m_MinorOrder = 0;
                e.m_MajorOrder = tnRender::RENDER_ORDER_WORLD;
                e.m_Dispatch = 0;
            }
            tnRender::SetProjectionMatrix(m_Context, tnVMath::Matrix4::orthographic(0, 1000, 0, 1000, -20, 20));
        }

        ~Scene() { tnRender::DeleteRenderContext(m_Context); }

        // What a frame's components do: begin, register, allocate, fill, submit.
        void Submit()
        {
            tnRender::RenderListBegin(m_Context);
            tnRender::RenderListMakeDispatch(m_Context, CountBatches, &m_Batches);
            tnRender::RenderListEntry* entries = tnRender::RenderListAlloc(m_Context, (uint32_t)m_Entries.size());
            std::copy(m_Entries.begin(), m_Entries.end(), entries);
            tnRender::RenderListSubmit(m_Context, entries, entries + m_Entries.size());
        }

        tnRender::RenderContext*              m_Context;
        tnRender::Material                    m_Materials[4]{};
        std::vector<tnRender::RenderListEntry> m_Entries;
        uint64_t                              m_Batches = 0;
    };

    void BM_DrawRenderList(benchmark::State& state)
    {
        Scene scene((uint32_t)state.range(0));
        tnRender::Predicate* predicate = tnRender::NewPredicate();
        if (state.range(1))
            tnRender::AddPredicateTag(predicate, tnHashString64("sprite"));
        for (auto _ : state)
        {
            scene.Submit();
            tnRender::DrawRenderList(scene.m_Context, state.range(1) ? predicate : 0, 0);
        }
        benchmark::DoNotOptimize(scene.m_Batches);
        tnRender::DeletePredicate(predicate);
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }

    // The baseline: the sort keys of one such draw, sorted by std::stable_sort.
    void BM_StableSortKeys(benchmark::State& state)
    {
        Scene scene((uint32_t)state.range(0));
        scene.Submit();
        tnRender::DrawRenderList(scene.m_Context, 0, 0);
        std::vector<uint64_t> keys;
        for (const tnRender::RenderListSortValue& v : scene.m_Context->m_RenderListSortValues)
            keys.push_back(v.m_SortKey);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
        std::vector<uint64_t> work(keys.size());
        for (auto _ : state)
        {
            std::copy(keys.begin(), keys.end(), work.begin());
            std::stable_sort(work.begin(), work.end());
            benchmark::DoNotOptimize(work.data());
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
}

// Second argument: 1 draws with a predicate that selects one of the four tags.
BENCHMARK(BM_DrawRenderList)->Args({10000, 0})->Args({100000, 0})->Args({10000, 1})->Args({100000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StableSortKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
