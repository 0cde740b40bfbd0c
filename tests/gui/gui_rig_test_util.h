// Helpers of the spine, particle-effect and render-pass tests: a scene with a
// rig context and a particle context, a spine-scene double that hands out
// the decoded rig fixtures with opaque texture pointers, particle effects from
// the particle fixtures, and recorders at the animation and event callbacks.
#ifndef TN_TESTS_GUI_RIG_TEST_UTIL_H
#define TN_TESTS_GUI_RIG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_test_util.h"
#include "particle/particle.h"
#include "rig/rig_private.h"
#include "rig/rig_test_util.h"

namespace tnGuiTest
{
    // What a spine-scene resource is to the core: an opaque pointer that the
    // fetch double turns into rig data.
    struct SpineSceneDouble
    {
        // Borrowed, not owned: the rig data has to outlive each scene that fetches it.
        tnRigTest::RigData* m_Data;
        // Only handed on by the fetch double and never followed there, so any distinct value will
        // do.
        void*               m_Texture;
        void*               m_TextureSet;
        // Read at each fetch, so a test can switch it on after the spine scene was added to make
        // later fetches fail.
        bool                m_Fail;
    };

    // Installed as the scene's fetch callback. It ignores the hash and fills the description with
    // pointers into the rig data, copying none of the data. When it fails, the output is left
    // untouched.
    inline bool FetchRigSceneDouble(void* spine_scene, tnHash64, RigSceneDataDesc* out_data)
    {
        SpineSceneDouble* double_ = (SpineSceneDouble*)spine_scene;
        if (double_->m_Fail)
            return false;
        tnRigTest::RigData& data = *double_->m_Data;
        out_data->m_BindPose = &data.m_BindPose;
        out_data->m_Skeleton = data.m_Skeleton;
        out_data->m_MeshSet = data.m_MeshSet;
        out_data->m_AnimationSet = data.m_AnimationSet;
        out_data->m_PoseIdxToInfluence = &data.m_PoseToInfluence;
        out_data->m_TrackIdxToPose = &data.m_TrackToPose;
        out_data->m_Texture = double_->m_Texture;
        out_data->m_TextureSet = double_->m_TextureSet;
        return true;
    }

    // Every animation-complete and spine-event call.
    struct SpineCalls
    {
        struct Done
        {
            HNode m_Node;
            bool  m_Finished;
            void* m_UserData1;
            void* m_UserData2;
        };
        struct Event
        {
            // The values are copied out of the event data and the record, so nothing here depends
            // on those pointers after the callback returns.
            void*                    m_UserData2;
            float                    m_T;
            HNode                    m_RecordNode;
        };
        std::vector<Done>  m_Done;
        std::vector<Event> m_Events;
        // Run inside a call, when set.
        std::function<void(Scene*, HNode)> m_OnDone;
        std::function<void(Scene*, HNode)> m_OnEvent;

        // The callbacks are static functions and reach the running test's recorder through this
        // pointer. It must be set before a scene can call them, since they don't check it for
        // null.
        static inline SpineCalls* s_Current = 0;

        // Records before running the hook, so the hook already finds its own call in m_Done, and
        // completions that it causes are recorded after it.
        static void OnComplete(Scene* scene, HNode node, bool finished, void* user_data1, void* user_data2)
        {
            s_Current->m_Done.push_back({ node, finished, user_data1, user_data2 });
            if (s_Current->m_OnDone)
                s_Current->m_OnDone(scene, node);
        }

        // Follows the same order as OnComplete: the event is stored first, then the hook may act
        // on the scene.
        static void OnEvent(Scene* scene, void* user_data2, const tnRig::RigKeyframeEventData* data, SpineAnimCallbackRecord* record)
        {
            s_Current->m_Events.push_back({ user_data2, data->m_T, record->m_Node });
            if (s_Current->m_OnEvent)
                s_Current->m_OnEvent(scene, record->m_Node);
        }
    };

    class GuiRigTest : public GuiTest
    {
    protected:
        // The limit belongs to the rig context, so all scenes of a test that share the context
        // draw on the same four instances.
        static const uint32_t RIG_CAPACITY = 4;

        void SetUp() override
        {
            GuiTest::SetUp();
            // Set before the first scene exists, because scenes are created with OnEvent as their
            // event callback.
            SpineCalls::s_Current = &m_Calls;
            tnRig::NewContextParams rig;
            rig.m_Context = &m_RigContext;
            rig.m_MaxRigInstanceCount = RIG_CAPACITY;
            ASSERT_EQ(tnRig::RESULT_OK, tnRig::NewContext(rig));
            m_Particles = tnParticle::CreateContext(16, 256);
            m_Chain.reset(new tnRigTest::ChainData());
            // The texture is a marker value to compare against, and the texture set stays null.
            // The pointer to the data is borrowed from m_Chain.
            m_ChainScene = { m_Chain.get(), (void*)0x7e47, 0, false };
            // Comes last because the scene takes both contexts and the chain double set up above.
            m_Scene = NewRigScene();
        }

        void TearDown() override
        {
            // The base class goes first, while the contexts, prototypes and recorder still exist
            // for whatever its cleanup touches.
            GuiTest::TearDown();
            // Prototypes are deleted after the base cleanup and before the particle context goes.
            for (tnParticle::Prototype* prototype : m_Prototypes)
                tnParticle::DeletePrototype(prototype);
            tnParticle::DestroyContext(m_Particles);
            tnRig::DeleteContext(m_RigContext);
            SpineCalls::s_Current = 0;
        }

        // A scene over both contexts holding the chain as "chain".
        Scene* NewRigScene(NewSceneParams params = NewSceneParams())
        {
            // The contexts and both callbacks replace whatever the caller put into params; the
            // other fields are kept.
            params.m_RigContext = m_RigContext;
            params.m_ParticlefxContext = m_Particles;
            params.m_FetchRigSceneDataCallback = FetchRigSceneDouble;
            params.m_SpineEventCallback = SpineCalls::OnEvent;
            // Zero means "not set" here, so a test can ask for a limit of 1 but not for a limit of
            // 0.
            if (params.m_MaxLiveParticlefx == 0)
                params.m_MaxLiveParticlefx = 8;
            Scene* scene = NewTestScene(params);
            // Each scene made here gets the same double, so changing m_ChainScene affects the
            // later fetches of all of them.
            EXPECT_EQ(RESULT_OK, AddSpineScene(scene, "chain", &m_ChainScene));
            return scene;
        }

        HNode SpineNode(Scene* scene = 0)
        {
            // A null scene stands for the fixture's m_Scene, as in the helpers below. The node has
            // no spine scene yet.
            return NewNode(scene ? scene : m_Scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(10, 10, 0), NODE_TYPE_SPINE);
        }

        // A spine node showing the chain in its default skin.
        HNode ChainNode(bool bones, Scene* scene = 0)
        {
            scene = scene ? scene : m_Scene;
            const HNode node = SpineNode(scene);
            EXPECT_EQ(RESULT_OK, SetNodeSpineScene(scene, node, "chain", tnHashString64("default"), tnRig::EMPTY_STRING_HASH, bones));
            return node;
        }

        // The particle fixture as an effect of the scene under its own name.
        tnParticle::Prototype* AddEffect(const char* name, Scene* scene = 0)
        {
            // The name serves twice, as the file name of the fixture and as the effect's name in
            // the scene, so EffectNode takes the same string.
            const std::string path = std::string(TN_PARTICLE_FIXTURE_DIR) + "/" + name + ".particlefxc";
            const std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
            tnParticle::Prototype* prototype = tnParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
            EXPECT_NE(nullptr, prototype) << path;
            // The fixture owns the prototype and deletes it in TearDown; tests must not delete the
            // returned pointer.
            m_Prototypes.push_back(prototype);
            EXPECT_EQ(RESULT_OK, AddParticlefx(scene ? scene : m_Scene, name, prototype));
            return prototype;
        }

        // A particle-effect node set to the named effect.
        HNode EffectNode(const char* name, Scene* scene = 0)
        {
            scene = scene ? scene : m_Scene;
            const HNode node = NewNode(scene, tnVMath::Point3(0, 0, 0), tnVMath::Vector3(1, 1, 0), NODE_TYPE_PARTICLEFX);
            // Looks the effect up by the hash of its name, so AddEffect has to come first for the
            // same scene.
            EXPECT_EQ(RESULT_OK, SetNodeParticlefx(scene, node, tnHashString64(name)));
            return node;
        }

        // Steps the particles until every live instance of the scene sleeps (at most 5 s).
        void RunParticlesOut(Scene* scene)
        {
            // 50 steps of 0.1 s make the 5 s limit. Reaching it reports no failure, so a test that
            // needs sleeping particles must check for that itself.
            for (int i = 0; i < 50; ++i)
            {
                bool awake = false;
                for (uint32_t j = 0; j < scene->m_AliveParticlefxs.Size(); ++j)
                    awake |= !tnParticle::IsSleeping(m_Particles, scene->m_AliveParticlefxs[j].m_Instance);
                // Tested before stepping: a scene with no live instances, or only sleeping ones,
                // returns without advancing time.
                if (!awake)
                    return;
                // Steps the whole particle context, so effects of other scenes that share it
                // advance as well.
                tnParticle::Update(m_Particles, 0.1f, 0);
            }
        }

        // Lists the direct children only, in sibling order; grandchildren are left out. The walk
        // ends at the zero handle, so a node without children gives an empty vector.
        std::vector<HNode> Children(Scene* scene, HNode node)
        {
            std::vector<HNode> children;
            for (HNode c = GetFirstChildNode(scene, node); c; c = GetNextNode(scene, c))
                children.push_back(c);
            return children;
        }

        tnRig::RigContext*                  m_RigContext = 0;
        tnParticle::Context*                m_Particles = 0;
        // Owns the rig data that m_ChainScene points to.
        std::unique_ptr<tnRigTest::ChainData> m_Chain;
        // Scenes are given the address of this member, so it has to stay in place while they
        // exist.
        SpineSceneDouble                    m_ChainScene;
        std::vector<tnParticle::Prototype*> m_Prototypes;
        // Part of the fixture, so each test starts with empty records and no hooks.
        SpineCalls                          m_Calls;
    };

    inline tnHash64 H(const char* text) { return tnHashString64(text); }
}

#endif
