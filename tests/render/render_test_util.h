// Helpers of the render tests: a render context without a graphics device and
// materials that carry only tags, for the parts of the pipeline that never
// reach the device.
#ifndef TN_TESTS_RENDER_RENDER_TEST_UTIL_H
#define TN_TESTS_RENDER_RENDER_TEST_UTIL_H

#include <algorithm>
#include <initializer_list>
#include <vector>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"

namespace tnTest
{
    // Hashes of the texts, sorted ascending as materials and predicates keep them.
    inline std::vector<uint64_t> SortedTags(std::initializer_list<const char*> names)
    {
        std::vector<uint64_t> tags;
        for (const char* name : names)
            tags.push_back(tnHashString64(name));
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    // A material without a program: enough for tag lists and the render list.
    struct TagMaterial
    {
        TagMaterial(tnRender::RenderContext* context, std::initializer_list<const char*> names)
        : m_Material()
        {
            m_Material.m_RenderContext = context;
            std::vector<uint64_t> tags = SortedTags(names);
            tnRender::SetMaterialTags(&m_Material, (uint32_t)tags.size(), tags.data());
        }

        uint32_t Key() { return tnRender::GetMaterialTagListKey(&m_Material); }

        tnRender::Material m_Material;
    };

    struct PredicateOwner
    {
        explicit PredicateOwner(std::initializer_list<const char*> names)
        : m_Predicate(tnRender::NewPredicate())
        {
            for (const char* name : names)
                tnRender::AddPredicateTag(m_Predicate, tnHashString64(name));
        }
        ~PredicateOwner() { tnRender::DeletePredicate(m_Predicate); }

        tnRender::Predicate* m_Predicate;
    };

    // A render context without graphics device or debug renderer.
    struct DeviceFreeContext
    {
        explicit DeviceFreeContext(uint32_t max_render_objects = 64)
        {
            tnRender::RenderContextParams params;
            params.m_MaxRenderObjects = max_render_objects;
            m_Context = tnRender::NewRenderContext(0, params);
        }
        ~DeviceFreeContext() { tnRender::DeleteRenderContext(m_Context); }

        tnRender::RenderContext* m_Context;
    };
}

#endif
