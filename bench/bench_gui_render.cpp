// The GUI render pass over 512 nodes under 8 clipping roots (each with 7
// children of 8 children) beside a bare baseline in the same run: std::sort
// of 512 random keys plus the pass's Matrix4 products (a parent's world
// transform and an entry's sized one for every node) in a plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "gui/gui.h"
#include "gui/gui_private.h"
#include "script/script.h"
#include "tlib/tlib.h"

namespace
{
    // The three counts fix the tree's shape. The constructor's loops and the expected entry count
    // both derive from them, so a changed shape stays consistent.
    const uint32_t CLIPPERS = 8;
    const uint32_t CHILDREN = 7;
    const uint32_t GRANDCHILDREN = 8;
    // A clipper accounts for itself, 7 children and 56 grandchildren, so the total is 8 * (1 + 7 *
    // 9) = 512.
    const uint32_t NODES = CLIPPERS * (1 + CHILDREN * (1 + GRANDCHILDREN));

    struct Fixture
    {
        // The script context comes first because the GUI context takes it through its params, and
        // the scene in turn needs the GUI context.
        Fixture()
        {
            tnLib::SetDebugEnabled(false);
            m_ScriptContext = tnScript::CreateContext(0, 0, false);
            tnScript::InitContext(m_ScriptContext);
            tnGui::NewContextParams params;
            params.m_ScriptContext = m_ScriptContext;
            params.m_DefaultProjectWidth = 640;
            params.m_DefaultProjectHeight = 960;
            m_Context = tnGui::NewContext(&params);
            tnGui::NewSceneParams scene_params;
            m_Scene = tnGui::NewScene(m_Context, &scene_params);

            for (uint32_t c = 0; c < CLIPPERS; ++c)
            {
                // Parent 0 leaves the clipper a root. The clippers stand at x = 0, 80, up to 560.
                // Creating a node before its children also matters to the bare benchmark, which
                // walks the slots in that order.
                const tnGui::HNode clipper = Node(0, (float)(c * 80), 100.0f);
                tnGui::SetNodeClippingMode(m_Scene, clipper, tnGui::CLIPPING_MODE_STENCIL);
                for (uint32_t i = 0; i < CHILDREN; ++i)
                {
                    const tnGui::HNode child = Node(clipper, (float)i * 10.0f, 5.0f);
                    for (uint32_t j = 0; j < GRANDCHILDREN; ++j)
                        Node(child, 1.0f, (float)j);
                }
            }
        }

        // Teardown runs in the reverse order of construction, so the script context outlives the
        // GUI context that was given it.
        ~Fixture()
        {
            tnGui::DeleteScene(m_Scene);
            tnGui::DeleteContext(m_Context);
            tnScript::ShutdownContext(m_ScriptContext);
            tnScript::DestroyContext(m_ScriptContext);
        }

        // x serves both as the position and as the z component of the rotation: the clipper at x =
        // 80 gets a rotation value of 80, the one at x = 0 gets none. A parent of 0 means no
        // parent.
        tnGui::HNode Node(tnGui::HNode parent, float x, float y)
        {
            const tnGui::HNode node = tnGui::NewNode(m_Scene, tnVMath::Point3(x, y, 0.0f), tnVMath::Vector3(20.0f, 20.0f, 0.0f), tnGui::NODE_TYPE_BOX);
            tnGui::SetNodeProperty(m_Scene, node, tnGui::PROPERTY_ROTATION, tnVMath::Vector4(0.0f, 0.0f, x, 0.0f));
            if (parent)
                tnGui::SetNodeParent(m_Scene, node, parent, false);
            return node;
        }

        tnScript::Context* m_ScriptContext;
        tnGui::Context*    m_Context;
        tnGui::Scene*      m_Scene;
    };

    // The context is the address of the benchmark's count. The value is assigned, not added, so
    // after the loop it holds what the last call reported.
    void CountEntries(tnGui::Scene*, const tnGui::RenderEntry* entries, const tnVMath::Matrix4* transforms, const float*,
                      const tnGui::StencilScope**, uint32_t count, void* context)
    {
        benchmark::DoNotOptimize(entries);
        benchmark::DoNotOptimize(transforms);
        *(uint32_t*)context = count;
    }

    // The texture callbacks do no work, so no graphics cost enters the timing. The fixture itself
    // sets no texture on its nodes.
    void* NewTexture(tnGui::Scene*, uint32_t, uint32_t, tnGui::ImageType, const void*, void*) { return 0; }
    void DeleteTexture(tnGui::Scene*, void*, void*) {}
    void SetTextureData(tnGui::Scene*, void*, uint32_t, uint32_t, tnGui::ImageType, const void*, void*) {}
}

static void BM_GuiRenderScene(benchmark::State& state)
{
    Fixture fixture;
    tnGui::RenderSceneParams params;
    params.m_RenderNodes = CountEntries;
    params.m_NewTexture = NewTexture;
    params.m_DeleteTexture = DeleteTexture;
    params.m_SetTextureData = SetTextureData;
    // After the loop this must be 512 + 8 = 520. Another value means the pass did different work
    // from what the benchmark claims to time, and the run is reported as an error.
    uint32_t count = 0;
    for (auto _ : state)
        tnGui::RenderScene(fixture.m_Scene, params, &count);
    // A write and a visible entry per clipper.
    if (count != NODES + CLIPPERS)
        state.SkipWithError("unexpected entry count");
    // Items are nodes, 512 per iteration, not the 520 entries. The baseline counts the same way,
    // so the two rates compare directly.
    state.SetItemsProcessed((int64_t)state.iterations() * NODES);
}
BENCHMARK(BM_GuiRenderScene)->Unit(benchmark::kMicrosecond);

static void BM_GuiRenderBareSortAndProducts(benchmark::State& state)
{
    // The fixture only supplies realistic matrices and parent links. The timed loop works on the
    // plain arrays copied from it below.
    Fixture fixture;
    // The scene's nodes with their local transforms and parents.
    std::vector<tnVMath::Matrix4> local(NODES);
    std::vector<tnVMath::Matrix4> sized(NODES);
    std::vector<uint32_t> parent(NODES);
    for (uint32_t i = 0; i < NODES; ++i)
    {
        // Reading slots 0 to NODES - 1 relies on a fresh scene from which no node was deleted, so
        // that the slots are filled without gaps.
        tnGui::InternalNode* n = &fixture.m_Scene->m_Nodes[i];
        // No render pass has run on this scene, so the local transform is brought up to date by
        // hand before it is copied.
        tnGui::UpdateLocalTransform(fixture.m_Scene, n);
        local[i] = n->m_LocalTransform;
        // The scale repeats the 20 by 20 size that Node() gives, with 1 for z. A change of the
        // size there has to be made here too.
        sized[i] = tnVMath::AppendScale(local[i], tnVMath::Vector3(20.0f, 20.0f, 1.0f));
        // A root is marked by naming itself as parent. The loops below test parent[i] == i instead
        // of comparing with INVALID_INDEX.
        parent[i] = n->m_ParentIndex == tnGui::INVALID_INDEX ? i : n->m_ParentIndex;
    }
    std::vector<tnGui::RenderEntry> keys(NODES);
    uint64_t seed = 17;
    for (uint32_t i = 0; i < NODES; ++i)
    {
        // The unsigned product wraps modulo 2^64, and the fixed seed gives the same keys in every
        // run. The shift drops the low bits, which are the least random ones in such a generator.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        keys[i].m_RenderKey = seed >> 16;
        keys[i].m_Node = i;
    }
    std::vector<tnGui::RenderEntry> entries(NODES);
    std::vector<tnVMath::Matrix4> world(NODES);
    std::vector<tnVMath::Matrix4> transforms(NODES);
    for (auto _ : state)
    {
        // The unsorted keys are copied back each time, or every iteration after the first would
        // sort sorted input. The sizes match, so the assignment reuses the storage, but the copy
        // itself is timed.
        entries = keys;
        std::sort(entries.begin(), entries.end(), [](const tnGui::RenderEntry& a, const tnGui::RenderEntry& b) { return a.m_RenderKey < b.m_RenderKey; });
        // Parents come before their children in slot order here.
        for (uint32_t i = 0; i < NODES; ++i)
            world[i] = parent[i] == i ? local[i] : world[parent[i]] * local[i];
        // The parent's unsized world matrix is used here, so a node's size scales its own box and
        // does not pass on to its children.
        for (uint32_t i = 0; i < NODES; ++i)
            transforms[i] = parent[i] == i ? sized[i] : world[parent[i]] * sized[i];
        benchmark::DoNotOptimize(entries.data());
        benchmark::DoNotOptimize(transforms.data());
        // Together with the two pointers handed over above, this makes the compiler treat the
        // arrays as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * NODES);
}
BENCHMARK(BM_GuiRenderBareSortAndProducts)->Unit(benchmark::kMicrosecond);
