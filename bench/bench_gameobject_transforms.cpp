// World transforms of a full collection (32767 instances in 3 levels) against
// a bare loop of the same matrix products over packed arrays.
#include <benchmark/benchmark.h>

#include <vector>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"

namespace
{
    const uint32_t INSTANCES = 32767;
    const uint32_t ROOTS = 767;
    const uint32_t MIDDLE = 8000; // level 1; the rest is level 2

    // Derived from the index alone, so the scene and the bare loop get identical inputs. The
    // values repeat every 97 indices: i = 100 gives f = 3, a turn of 0.03 radians and a z scale of
    // 1.03.
    tnTransform::Transform LocalOf(uint32_t i)
    {
        float f = (float)(i % 97);
        return tnTransform::Transform(tnVMath::Vector3(f, 0.5f * f, 1.0f), tnVMath::Quat::rotationZ(0.01f * f),
                                      tnVMath::Vector3(1.0f, 1.0f, 1.0f + 0.01f * f));
    }

    // A parent's index is lower than its child's, and both the scene and the bare loop rely on
    // this. Index 767 hangs under root 0, and 8767, the first of level 2, under 767. The 24000
    // instances of level 2 spread evenly, three to each of level 1.
    uint32_t ParentOf(uint32_t i)
    {
        // Marks a root; the scene skips SetParent for it, and the bare loop never uses it as an
        // index.
        if (i < ROOTS)
            return 0xffffffff;
        if (i < ROOTS + MIDDLE)
            return (i - ROOTS) % ROOTS;
        return ROOTS + (i - ROOTS - MIDDLE) % MIDDLE;
    }

    struct Scene
    {
        tnGameObject::HRegister   m_Register;
        tnGameObject::HCollection m_Collection;

        Scene()
        {
            m_Register = tnGameObject::NewRegister();
            m_Collection = tnGameObject::NewCollection("bench_transforms", 0, m_Register, INSTANCES);
            std::vector<tnGameObject::HInstance> instances(INSTANCES);
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                instances[i] = tnGameObject::NewInstance(m_Collection, 0);
                instances[i]->m_Transform = LocalOf(i);
                uint32_t parent = ParentOf(i);
                // The parent's handle is already filled in, since its index is below i.
                if (parent != 0xffffffff)
                    tnGameObject::SetParent(instances[i], instances[parent]);
            }
        }

        // The collection was created with the register, so it goes first.
        ~Scene()
        {
            tnGameObject::DeleteCollection(m_Collection);
            tnGameObject::DeleteRegister(m_Register);
        }
    };
}

static void BM_UpdateTransforms(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        tnGameObject::UpdateTransforms(scene.m_Collection);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * INSTANCES);
}
BENCHMARK(BM_UpdateTransforms);

// Baseline: the same products, parents first, over packed arrays.
static void BM_BareMatrixProducts(benchmark::State& state)
{
    std::vector<tnTransform::Transform> locals(INSTANCES);
    std::vector<uint32_t> parents(INSTANCES);
    for (uint32_t i = 0; i < INSTANCES; ++i)
    {
        locals[i] = LocalOf(i);
        parents[i] = ParentOf(i);
    }
    std::vector<tnVMath::Matrix4> world(INSTANCES);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < ROOTS; ++i)
            world[i] = tnTransform::ToMatrix4(locals[i]);
        // One forward pass is enough: world[parents[i]] was written earlier in this same pass.
        // Reordering the indices would read matrices of the previous iteration.
        for (uint32_t i = ROOTS; i < INSTANCES; ++i)
            world[i] = tnTransform::MultiplyWithoutZScale(world[parents[i]], tnTransform::ToMatrix4(locals[i]));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(world.data());
    state.SetItemsProcessed(state.iterations() * INSTANCES);
}
BENCHMARK(BM_BareMatrixProducts);
