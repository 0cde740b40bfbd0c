// The transform hierarchy: reparenting, level arrays, the world pass, the
// transform accessors and bone operations.
#include "gameobject/gameobject_test_util.h"

#include <math.h>

using namespace tnGameObject;
using namespace tnGameObjectTest;

namespace
{
    // Absolute tolerance for floats that went through a matrix. Rotations and scales taken back
    // out of a product matrix use the wider 1e-4 where more rounding has piled up.
    const float EPS = 1e-5f;

    // Shared fixture whose helpers build chains and read child lists straight from the
    // collection's raw arrays, so a test can compare the stored links with what the public
    // accessors report.
    class HierarchyTest : public GameObjectTest
    {
    protected:
        void SetUp() override
        {
            GameObjectTest::SetUp();
            // Leaves room for the largest test here, which holds 297 instances at once: 100 + 29 +
            // 28 + 80 + 60.
            MakeCollection(512);
        }

        // A chain of count instances, each the child of the one before.
        std::vector<HInstance> Chain(uint32_t count, const std::string& prefix)
        {
            std::vector<HInstance> chain;
            for (uint32_t i = 0; i < count; ++i)
            {
                chain.push_back(Make(prefix + std::to_string(i)));
                if (i > 0)
                {
                    // EXPECT rather than ASSERT, because a fatal assertion needs a function
                    // returning void. A failed link is reported with its index and the chain is
                    // still returned, so later depth checks may fail as a consequence.
                    EXPECT_EQ(RESULT_OK, SetParent(chain[i], chain[i - 1])) << i;
                }
            }
            return chain;
        }

        // Follows the stored links from m_FirstChildIndex through m_SiblingIndex until
        // INVALID_INSTANCE_INDEX. The result keeps list order, which lets a test check ordering as
        // well as membership. A parent without children gives an empty vector.
        std::vector<HInstance> Children(HInstance parent)
        {
            std::vector<HInstance> children;
            for (uint16_t i = parent->m_FirstChildIndex; i != INVALID_INSTANCE_INDEX; i = Raw()->m_Instances[i]->m_SiblingIndex)
                children.push_back(Raw()->m_Instances[i]);
            return children;
        }
    };

    // Compares element by element so that a failure names the column and row. getElem takes the
    // column first.
    void ExpectNear(const tnVMath::Matrix4& expected, const tnVMath::Matrix4& actual)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(expected.getElem(c, r), actual.getElem(c, r), EPS) << "column " << c << " row " << r;
    }
}

// Depth counts from 0 at a root, so 128 levels end at depth 127. The test covers both sides of
// that limit, then runs the world pass over the full depth.
TEST_F(HierarchyTest, A128LevelChainWorksAndTheNextLevelIsRefused)
{
    LogCapture log;
    std::vector<HInstance> chain = Chain(128, "c");
    EXPECT_EQ(127u, GetDepth(chain[127]));
    EXPECT_EQ(1u, Raw()->m_LevelIndices[127].Size());
    ExpectConsistentHierarchy(Raw());

    HInstance extra = Make("extra");
    EXPECT_EQ(RESULT_MAXIMUM_HIERARCHICAL_DEPTH, SetParent(extra, chain[127]));
    // Repeats the refused call to pin the numeric value of the result, so renumbering the enum
    // fails here.
    EXPECT_EQ(-6, (int)SetParent(extra, chain[127]));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Unable to set parent to child. Parent at maximum depth 127")) << log.All();
    // A refusal must leave both sides untouched: the child is still a root and the parent's child
    // count has not moved.
    EXPECT_EQ(nullptr, GetParent(extra));
    EXPECT_EQ(0u, GetChildCount(chain[127]));

    // A parent at depth 126 still takes a child.
    EXPECT_EQ(RESULT_OK, SetParent(extra, chain[126]));
    EXPECT_EQ(127u, GetDepth(extra));

    // Every level gets its world matrix.
    for (HInstance i : chain)
        SetPosition(i, tnVMath::Point3(1.0f, 0.0f, 0.0f));
    UpdateTransforms(m_Collection);
    // Each of the 128 instances shifts x by 1 and inherits the shifts above it, so the last one
    // sums to 128.
    EXPECT_NEAR(128.0f, GetWorldPosition(chain[127]).getX(), EPS);
    // This instance is not in the vector and got no position of its own, so it shows the sum of
    // its 127 ancestors.
    EXPECT_NEAR(127.0f, GetWorldPosition(extra).getX(), EPS);
    ExpectConsistentHierarchy(Raw());
}

// A subtree of height h under a parent at depth d ends at d + 1 + h, which
// must stay within level 127.
TEST_F(HierarchyTest, ReparentingRefusesWhenTheDeepestDescendantWouldPassTheLastLevel)
{
    LogCapture log;
    std::vector<HInstance> deep = Chain(100, "d");
    struct Case { uint32_t subtree_levels; Result expected; };
    const Case cases[] = {
        { 29, RESULT_MAXIMUM_HIERARCHICAL_DEPTH }, // deepest would be at 100 + 28 = 128
        { 28, RESULT_OK },                          // deepest at 100 + 27 = 127
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.subtree_levels);
        // Drops the messages of the previous round, so the check below can't be satisfied by an
        // old one.
        log.Clear();
        std::vector<HInstance> subtree = Chain(c.subtree_levels, "s" + std::to_string(c.subtree_levels) + "_");
        Result result = SetParent(subtree[0], deep[99]);
        EXPECT_EQ(c.expected, result);
        if (c.expected != RESULT_OK)
        {
            EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Unable to set parent to child. Parent at maximum depth 127")) << log.All();
            EXPECT_EQ(nullptr, GetParent(subtree[0]));
            // The refused subtree keeps its own depths. With 29 levels its last instance is still
            // at 28.
            EXPECT_EQ(c.subtree_levels - 1, GetDepth(subtree.back()));
        }
        else
        {
            EXPECT_EQ(127u, GetDepth(subtree.back()));
        }
        ExpectConsistentHierarchy(Raw());
    }

    // Moving a deep subtree down inside the same tree is checked too.
    std::vector<HInstance> tree = Chain(80, "t");
    std::vector<HInstance> branch = Chain(60, "b");
    // Must succeed before the next check means anything: that check expects this parent to survive
    // the refusal.
    ASSERT_EQ(RESULT_OK, SetParent(branch[0], tree[10])); // deepest at 11 + 59 = 70
    // The target is not below the branch, so this is no cycle and depth is the sole ground for
    // refusing.
    EXPECT_EQ(RESULT_MAXIMUM_HIERARCHICAL_DEPTH, SetParent(branch[0], tree[79])); // would be 80 + 59 = 139
    EXPECT_EQ(tree[10], GetParent(branch[0]));
    ExpectConsistentHierarchy(Raw());
}

TEST_F(HierarchyTest, CyclesAreRefused)
{
    LogCapture log;
    std::vector<HInstance> chain = Chain(3, "c");
    // The proposed parent is a grandchild of the child, so linking them would close a loop of
    // three.
    EXPECT_EQ(RESULT_INVALID_OPERATION, SetParent(chain[0], chain[2]));
    // The shortest cycle: an instance as its own parent.
    EXPECT_EQ(RESULT_INVALID_OPERATION, SetParent(chain[1], chain[1]));
    EXPECT_TRUE(log.Contains("ERROR:GAMEOBJECT: Unable to set parent to child. Child is present in tree above parent. Unsupported"))
        << log.All();
    EXPECT_EQ(nullptr, GetParent(chain[0]));
    EXPECT_EQ(chain[0], GetParent(chain[1]));
    ExpectConsistentHierarchy(Raw());
}

TEST_F(HierarchyTest, DetachingMovesTheWholeSubtreeUp)
{
    std::vector<HInstance> chain = Chain(5, "c");
    HInstance root = chain[0];
    // A parent of 0 means detach.
    EXPECT_EQ(RESULT_OK, SetParent(root, 0)); // a root stays as it is
    EXPECT_EQ(0u, GetDepth(root));

    // Depths 2, 3 and 4 become 0, 1 and 2. The descendants have to change level together with the
    // instance that is moved, since their depths are relative to it.
    EXPECT_EQ(RESULT_OK, SetParent(chain[2], 0));
    EXPECT_EQ(nullptr, GetParent(chain[2]));
    EXPECT_EQ(0u, GetDepth(chain[2]));
    EXPECT_EQ(1u, GetDepth(chain[3]));
    EXPECT_EQ(2u, GetDepth(chain[4]));
    EXPECT_EQ(0u, GetChildCount(chain[1]));
    ExpectConsistentHierarchy(Raw());

    // And down again under a deeper parent.
    EXPECT_EQ(RESULT_OK, SetParent(chain[2], chain[1]));
    EXPECT_EQ(2u, GetDepth(chain[2]));
    EXPECT_EQ(4u, GetDepth(chain[4]));
    ExpectConsistentHierarchy(Raw());
}

TEST_F(HierarchyTest, NewChildrenGoToTheFrontOfTheList)
{
    HInstance parent = Make("p");
    HInstance a = Make("a");
    HInstance b = Make("b");
    HInstance c = Make("c");
    ASSERT_EQ(RESULT_OK, SetParent(a, parent));
    ASSERT_EQ(RESULT_OK, SetParent(b, parent));
    ASSERT_EQ(RESULT_OK, SetParent(c, parent));
    std::vector<HInstance> expected = { c, b, a };
    EXPECT_EQ(expected, Children(parent));
    EXPECT_EQ(3u, GetChildCount(parent));
    EXPECT_TRUE(IsChildOf(a, parent));
    EXPECT_FALSE(IsChildOf(parent, a));

    // Unlinking from the middle keeps the rest.
    ASSERT_EQ(RESULT_OK, SetParent(b, 0));
    expected = { c, a };
    EXPECT_EQ(expected, Children(parent));
    ExpectConsistentHierarchy(Raw());
}

// The child sits at local z = 1 under a parent scaled by 5 in z. With the flag off its world z
// stays 1; with it on, the offset is multiplied too and becomes 1 * 5 = 5.
TEST_F(HierarchyTest, ScaleAlongZDecidesWhetherTheParentsZScaleMovesTheChild)
{
    struct Case { bool scale_along_z; float world_z; };
    const Case cases[] = { { false, 1.0f }, { true, 5.0f } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scale_along_z);
        Raw()->m_ScaleAlongZ = c.scale_along_z ? 1 : 0;
        HInstance parent = Make("parent");
        HInstance child = Make("child");
        EXPECT_EQ(c.scale_along_z, ScaleAlongZ(child));
        EXPECT_EQ(c.scale_along_z, CollectionScaleAlongZ(m_Collection));
        ASSERT_EQ(RESULT_OK, SetParent(child, parent));
        SetScale(parent, tnVMath::Vector3(1.0f, 1.0f, 5.0f));
        SetPosition(child, tnVMath::Point3(0.0f, 0.0f, 1.0f));
        UpdateTransforms(m_Collection);
        EXPECT_NEAR(c.world_z, GetWorldPosition(child).getZ(), EPS);
        // The child's own columns are scaled either way.
        EXPECT_NEAR(5.0f, GetWorldScale(child).getZ(), EPS);
        Delete(m_Collection, child, false);
        Delete(m_Collection, parent, false);
        // Carries out the queued deletions, so the next round starts without this round's parent
        // and child.
        PostUpdate(m_Collection);
    }
}

TEST_F(HierarchyTest, WorldMatricesAreParentTimesLocal)
{
    // The expected value is a plain matrix product, in which a parent's z scale also multiplies
    // the child's z offset. With the flag off, the 4 in the middle transform would not be doubled
    // and the comparison would fail.
    Raw()->m_ScaleAlongZ = 1;
    HInstance root = Make("root");
    HInstance mid = Make("mid");
    HInstance leaf = Make("leaf");
    ASSERT_EQ(RESULT_OK, SetParent(mid, root));
    ASSERT_EQ(RESULT_OK, SetParent(leaf, mid));
    tnTransform::Transform t_root(tnVMath::Vector3(1, 2, 3), tnVMath::Normalize(tnVMath::Quat(0.1f, 0.2f, 0.3f, 0.9f)), tnVMath::Vector3(2, 2, 2));
    tnTransform::Transform t_mid(tnVMath::Vector3(-1, 0, 4), tnVMath::Quat::rotationZ(0.5f), tnVMath::Vector3(1, 3, 1));
    tnTransform::Transform t_leaf(tnVMath::Vector3(0, 1, 0), tnVMath::Quat::rotationX(1.0f), tnVMath::Vector3(0.5f, 0.5f, 0.5f));
    root->m_Transform = t_root;
    mid->m_Transform = t_mid;
    leaf->m_Transform = t_leaf;
    UpdateTransforms(m_Collection);
    EXPECT_FALSE(Raw()->m_DirtyTransforms);

    tnVMath::Matrix4 expected = tnTransform::ToMatrix4(t_root) * tnTransform::ToMatrix4(t_mid) * tnTransform::ToMatrix4(t_leaf);
    ExpectNear(expected, GetWorldMatrix(leaf));
    tnVMath::Point3 position = GetWorldPosition(leaf);
    // Column 3 of the matrix holds the translation.
    EXPECT_NEAR(expected[3].getX(), position.getX(), EPS);
    EXPECT_NEAR(expected[3].getZ(), position.getZ(), EPS);

    // Uniformly scaled chain: rotation, scale and transform come back out.
    tnTransform::Transform world = GetWorldTransform(mid);
    tnVMath::Vector3 scale = GetWorldScale(root);
    EXPECT_NEAR(2.0f, scale.getX(), EPS);
    EXPECT_NEAR(2.0f, GetWorldUniformScale(root), EPS);
    tnVMath::Quat rotation = GetWorldRotation(root);
    // A quaternion and its negation describe the same rotation, so the sign of the dot product is
    // dropped.
    float dot = fabsf(tnVMath::Dot(rotation, t_root.GetRotation()));
    EXPECT_NEAR(1.0f, dot, 1e-4f);
    EXPECT_NEAR(GetWorldMatrix(mid)[3].getY(), world.GetTranslation().getY(), EPS);
    // The world scale here is (2, 6, 2), from 2 * (1, 3, 1), and the uniform value expected is the
    // largest axis.
    EXPECT_NEAR(6.0f, GetWorldUniformScale(mid), 1e-4f);
}

TEST_F(HierarchyTest, LocalAccessors)
{
    HInstance i = Make("i");
    SetPosition(i, tnVMath::Point3(1, 2, 3));
    EXPECT_EQ(2.0f, GetPosition(i).getY());
    SetRotation(i, tnVMath::Quat(0, 1, 0, 0));
    EXPECT_EQ(1.0f, GetRotation(i).getY());
    EXPECT_EQ(0.0f, i->m_EulerRotation.getY()); // the Euler vectors are not touched
    SetScale(i, 4.0f);
    EXPECT_EQ(4.0f, GetScale(i).getZ());
    SetScale(i, tnVMath::Vector3(1, 2, 3));
    // For (1, 2, 3) the local uniform scale is 1, neither the average nor the largest axis.
    EXPECT_EQ(1.0f, GetUniformScale(i));
    // None of these marks the world transforms dirty.
    UpdateTransforms(m_Collection);
    SetPosition(i, tnVMath::Point3(9, 9, 9));
    EXPECT_FALSE(Raw()->m_DirtyTransforms);
    // The world position still holds x = 1 from the last pass. A setter changes the local
    // transform alone, and the 9 would show up after another UpdateTransforms.
    EXPECT_EQ(1.0f, GetWorldPosition(i).getX());
}

// The Euler fields are in degrees and have no setter call here: the pass itself notices that they
// differ from m_PrevEulerRotation and rebuilds the rotation.
TEST_F(HierarchyTest, EulerWrittenDirectlyTurnsTheInstanceAtTheNextPass)
{
    HInstance parent = Make("parent");
    HInstance child = Make("child");
    ASSERT_EQ(RESULT_OK, SetParent(child, parent));
    child->m_EulerRotation = tnVMath::Vector3(0.0f, 90.0f, 0.0f);
    parent->m_EulerRotation = tnVMath::Vector3(0.0f, 0.0f, 90.0f);
    UpdateTransforms(m_Collection);
    tnVMath::Quat q = GetRotation(child);
    // A turn of 90 degrees about y gives sin 45 and cos 45 in y and w, both about 0.7071.
    EXPECT_NEAR(0.70710677f, q.getY(), EPS);
    EXPECT_NEAR(0.70710677f, q.getW(), EPS);
    EXPECT_NEAR(0.70710677f, GetRotation(parent).getZ(), EPS);
    // The pass records the angles it has converted. That record is what lets a later pass tell an
    // unchanged Euler vector from a new one.
    EXPECT_EQ(90.0f, child->m_PrevEulerRotation.getY());

    // A rotation set directly stays until the Euler angles change again.
    SetRotation(child, tnVMath::Quat::identity());
    UpdateTransforms(m_Collection);
    EXPECT_EQ(1.0f, GetRotation(child).getW());
}

TEST_F(HierarchyTest, BoneTransformsAreWrittenDepthFirst)
{
    std::vector<HInstance> chain = Chain(5, "bone");
    for (HInstance i : chain)
        SetBone(i, true);
    HInstance not_bone = Make("plain");
    // Attached last, so it comes before the next bone in the child list. It must be skipped
    // without using up a pose.
    ASSERT_EQ(RESULT_OK, SetParent(not_bone, chain[0]));

    tnTransform::Transform poses[5];
    for (int i = 0; i < 5; ++i)
        poses[i] = tnTransform::Transform(tnVMath::Vector3((float)i + 1, 0, 0), tnVMath::Quat::identity(), tnVMath::Vector3(1.0f));
    tnTransform::Transform parent(tnVMath::Vector3(0, 10, 0), tnVMath::Quat::identity(), tnVMath::Vector3(2.0f));

    // Three poses go to the first three bones. The first becomes 2 * 1 = 2 in x, 10 in y and scale
    // 2; the next two keep their own x of 2 and 3, and the fourth bone stays at 0.
    EXPECT_EQ(3u, SetBoneTransforms(chain[0], &parent, poses, 3));
    // The first is combined with the parent transform, the others are not.
    EXPECT_EQ(2.0f, GetPosition(chain[0]).getX());
    EXPECT_EQ(10.0f, GetPosition(chain[0]).getY());
    EXPECT_EQ(2.0f, GetScale(chain[0]).getX());
    EXPECT_EQ(2.0f, GetPosition(chain[1]).getX());
    EXPECT_EQ(3.0f, GetPosition(chain[2]).getX());
    EXPECT_EQ(0.0f, GetPosition(chain[3]).getX());
    EXPECT_EQ(0.0f, GetPosition(not_bone).getX());

    // Ten are requested but the chain has five bones, so the return value is the number written.
    EXPECT_EQ(5u, SetBoneTransforms(chain[0], 0, poses, 10));
    EXPECT_EQ(5.0f, GetPosition(chain[4]).getX());
}

// Starts from an instance that is not a bone itself, so it is not queued, and neither is the plain
// instance hanging from the middle bone.
TEST_F(HierarchyTest, DeleteBonesQueuesBoneDescendantsOnly)
{
    HInstance rig = Make("rig");
    std::vector<HInstance> bones = Chain(3, "bone");
    for (HInstance b : bones)
        SetBone(b, true);
    ASSERT_EQ(RESULT_OK, SetParent(bones[0], rig));
    HInstance attached = Make("attached");
    ASSERT_EQ(RESULT_OK, SetParent(attached, bones[1]));

    DeleteBones(rig);
    EXPECT_EQ(3u, GetToDeleteCount(m_Collection));
    EXPECT_FALSE(rig->m_ToBeDeleted);
    EXPECT_FALSE(attached->m_ToBeDeleted);
    // Deepest first.
    Instance* head = Raw()->m_Instances[Raw()->m_InstancesToDeleteHead];
    EXPECT_EQ(bones[2], head);
    PostUpdate(m_Collection);
    // With its bone gone, the attached instance moves up to the nearest ancestor that is left,
    // past the deleted first bone.
    EXPECT_EQ(rig, GetParent(attached));
    ExpectConsistentHierarchy(Raw());
}

TEST_F(HierarchyTest, LevelArraysGrowOnlyUpToTheCapacity)
{
    DeleteCollection(m_Collection);
    // Replaces the fixture's collection, so Make and Raw work on the small one from here on.
    m_Collection = NewCollection("small", m_Factory, m_Register, 12);
    for (int i = 0; i < 12; ++i)
        Make("i" + std::to_string(i));
    EXPECT_EQ(12u, Raw()->m_LevelIndices[0].Size());
    // All twelve are roots and share level 0, filling it completely. The array must hold them
    // without its capacity passing the collection's 12.
    EXPECT_EQ(12u, Raw()->m_LevelIndices[0].Capacity());
    ExpectConsistentHierarchy(Raw());
}

using HierarchyDeathTest = HierarchyTest;

TEST_F(HierarchyDeathTest, AParentOfAnotherCollectionIsAProgrammingError)
{
    // The other collection's parent chain names slots that are empty here.
    HCollection other = NewCollection("other", m_Factory, m_Register, 4);
    ASSERT_NE(nullptr, other);
    // Two fillers take the first slots, so the grandparent and parent land on later indices than
    // the single instance made in the fixture's collection.
    NewInstance(other, 0);
    NewInstance(other, 0);
    HInstance grandparent = NewInstance(other, 0);
    HInstance parent = NewInstance(other, 0);
    ASSERT_EQ(RESULT_OK, SetParent(parent, grandparent));
    HInstance mine = Make("mine");
    // The statement runs in a child process, so this process lives on and can still delete the
    // other collection. The text is matched against what the dying process prints.
    EXPECT_DEATH(SetParent(mine, parent), "child->m_Collection == parent->m_Collection");
    DeleteCollection(other);
}
