// Predicates and named constant buffers as native records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include "render/render.h"
#include "render/render_private.h"
#include "tlib/core/hash.h"

namespace
{
    // The objects come from the render library's own New functions, so unique_ptr must hand them
    // back to the matching Delete function instead of calling plain delete.
    struct PredicateDeleter
    {
        void operator()(tnRender::Predicate* p) const { tnRender::DeletePredicate(p); }
    };

    struct BufferDeleter
    {
        void operator()(tnRender::NamedConstantBuffer* b) const { tnRender::DeleteNamedConstantBuffer(b); }
    };

    // Callback for the table's Iterate: the context pointer carries the output vector, and the
    // value is unnamed because the walk order of the keys is the point.
    void CollectKey(std::vector<uint64_t>* keys, const uint64_t* key, tnVMath::Vector4*)
    {
        keys->push_back(*key);
    }
}

TEST(RenderPredicate, KeepsTagsSortedAndRepeated)
{
    std::unique_ptr<tnRender::Predicate, PredicateDeleter> predicate(tnRender::NewPredicate());
    ASSERT_EQ(0u, predicate->m_TagCount);
    // Out of order and with 0x10 twice, so a set-like container would end up with three tags
    // instead of four.
    const uint64_t tags[] = {0x30, 0x10, 0x20, 0x10};
    for (uint64_t tag : tags)
        EXPECT_EQ(tnRender::RESULT_OK, tnRender::AddPredicateTag(predicate.get(), tag));
    ASSERT_EQ(4u, predicate->m_TagCount);
    const uint64_t expected[] = {0x10, 0x10, 0x20, 0x30};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(expected[i], predicate->m_Tags[i]) << i;
}

TEST(RenderPredicate, ThirtyThirdTagIsRefusedAndTheFirstThirtyTwoStay)
{
    std::unique_ptr<tnRender::Predicate, PredicateDeleter> predicate(tnRender::NewPredicate());
    // Descending input: every insertion re-sorts.
    for (uint64_t i = 0; i < tnRender::MAX_PREDICATE_TAG_COUNT; ++i)
        ASSERT_EQ(tnRender::RESULT_OK, tnRender::AddPredicateTag(predicate.get(), 100 - i));
    // Tag 1 is smaller than the stored ones, so had it slipped in, it would sort to index 0 and
    // shift the rest.
    EXPECT_EQ(tnRender::RESULT_OUT_OF_RESOURCES, tnRender::AddPredicateTag(predicate.get(), 1));
    ASSERT_EQ(32u, predicate->m_TagCount);
    // The inputs run from 100 down to 100 - 31 = 69, so ascending order puts 69 + i at index i.
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(69u + i, predicate->m_Tags[i]) << i;
}

TEST(RenderConstantBuffer, SetAndGetByName)
{
    std::unique_ptr<tnRender::NamedConstantBuffer, BufferDeleter> buffer(tnRender::NewNamedConstantBuffer());
    tnVMath::Vector4 value;
    EXPECT_FALSE(tnRender::GetNamedConstant(buffer.get(), "tint", value));

    tnRender::SetNamedConstant(buffer.get(), "tint", tnVMath::Vector4(1, 2, 3, 4));
    tnRender::SetNamedConstant(buffer.get(), "tint", tnVMath::Vector4(5, 6, 7, 8));
    EXPECT_EQ(1u, buffer->m_Constants.Size());
    ASSERT_TRUE(tnRender::GetNamedConstant(buffer.get(), "tint", value));
    EXPECT_EQ(5.0f, value.getX());
    EXPECT_EQ(8.0f, value.getW());
    EXPECT_FALSE(tnRender::GetNamedConstant(buffer.get(), "other", value));
}

TEST(RenderConstantBuffer, NinthConstantGrowsTheTableWithoutLosingValues)
{
    std::unique_ptr<tnRender::NamedConstantBuffer, BufferDeleter> buffer(tnRender::NewNamedConstantBuffer());
    EXPECT_EQ(8u, buffer->m_Constants.Capacity());
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i)
    {
        names.push_back("constant_" + std::to_string(i));
        tnRender::SetNamedConstant(buffer.get(), names.back().c_str(), tnVMath::Vector4((float)i));
        // The index is zero-based: the eighth constant (i = 7) still fits in 8, and the ninth (i =
        // 8) doubles the capacity to 16.
        EXPECT_EQ(i < 8 ? 8u : 16u, buffer->m_Constants.Capacity()) << i;
    }
    for (int i = 0; i < 9; ++i)
    {
        tnVMath::Vector4 value;
        ASSERT_TRUE(tnRender::GetNamedConstant(buffer.get(), names[i].c_str(), value)) << i;
        // The one-argument Vector4 constructor fills all four components, so any of them can
        // identify the constant.
        EXPECT_EQ((float)i, value.getY()) << i;
    }

    // The table walks bucket by bucket, so its order shows the bucket count:
    // sorted by key % 32, which these keys would not be by key % 16.
    std::vector<uint64_t> walked;
    buffer->m_Constants.Iterate(CollectKey, &walked);
    ASSERT_EQ(9u, walked.size());
    const auto by_buckets = [&walked](uint64_t buckets) {
        for (size_t i = 1; i < walked.size(); ++i)
            if (walked[i - 1] % buckets > walked[i] % buckets)
                return false;
        return true;
    };
    EXPECT_TRUE(by_buckets(32));
    // This check gives the one above its meaning. Keys with remainders 15 and 16 by 32 are in
    // order, but by 16 they become 15 and 0, which is a step down. It depends on the hashes of
    // these nine names, so renaming the constants can break it.
    EXPECT_FALSE(by_buckets(16));
}
