// Helpers of the rig tests: encoded fixtures, a rig scene made of decoded
// messages with its bind pose and bone maps, an event recorder and a context.
#ifndef TN_TESTS_RIG_RIG_TEST_UTIL_H
#define TN_TESTS_RIG_RIG_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "rig/rig.h"
#include "rig/rig_private.h"
#include "rig/rig_tdf.h"
#include "tdf/tdf.h"

namespace tnRigTest
{
    // An empty file fails the test without stopping it, because EXPECT is not fatal, so callers
    // still get a vector to work with.
    inline std::vector<uint8_t> ReadFixture(const char* name)
    {
        const std::string path = std::string(TN_RIG_FIXTURE_DIR) + "/" + name + ".rigdata";
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        EXPECT_FALSE(bytes.empty()) << path;
        return bytes;
    }

    // The fixture decoded as T; free it with tnTDF::FreeLoadedMessage.
    template <typename T>
    inline T* Load(const char* name)
    {
        // The bytes are gone when this returns, so the message must not refer to them. A failed
        // decode is reported without ending the test, and the caller gets whatever the pointer
        // then holds.
        std::vector<uint8_t> bytes = ReadFixture(name);
        void* message = 0;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), T::m_TDFDescriptor, &message)) << name;
        return (T*)message;
    }

    // What a rig scene resource holds: the messages, the bind pose and both
    // maps (filled only with an animation set, as the resource does).
    struct RigData
    {
        // Any name may be null.
        RigData(const char* skeleton, const char* mesh_set, const char* animation_set)
        : m_Skeleton(skeleton ? Load<tnRigTDF::Skeleton>(skeleton) : 0)
        , m_MeshSet(mesh_set ? Load<tnRigTDF::MeshSet>(mesh_set) : 0)
        , m_AnimationSet(animation_set ? Load<tnRigTDF::AnimationSet>(animation_set) : 0)
        {
            if (m_Skeleton)
                tnRig::CreateBindPose(m_Skeleton->m_Bones, m_BindPose);
            // FillBoneListArrays takes the contents of the three messages by reference, so all of
            // them have to be there. Otherwise both maps stay empty.
            if (m_Skeleton && m_AnimationSet && m_MeshSet)
                tnRig::FillBoneListArrays(*m_MeshSet, *m_AnimationSet, m_Skeleton->m_Bones, m_TrackToPose, m_PoseToInfluence);
        }

        // A RigData local to a test ends before TearDown destroys the instances made from it.
        // Nothing may update or draw those instances in between.
        ~RigData()
        {
            void* messages[] = { m_Skeleton, m_MeshSet, m_AnimationSet };
            for (void* message : messages)
                if (message)
                    tnTDF::FreeLoadedMessage(message);
        }

        // The three messages belong to this struct and are null where no name was given. Tests may
        // change them in place before an instance is made.
        tnRigTDF::Skeleton*     m_Skeleton;
        tnRigTDF::MeshSet*      m_MeshSet;
        tnRigTDF::AnimationSet* m_AnimationSet;
        tnArray<tnRig::RigBone> m_BindPose;
        // Indexed by track, giving a bone index. The map below is indexed by bone and gives the
        // bone's place in the palette of the mesh set.
        tnArray<uint32_t>       m_TrackToPose;
        tnArray<uint32_t>       m_PoseToInfluence;

        // A copy would hold the same message pointers, and both destructors would free them.
        RigData(const RigData&) = delete;
        RigData& operator=(const RigData&) = delete;
    };

    // The chain with its two skins and its animations.
    struct ChainData : RigData
    {
        // Tests index the mesh set directly and rely on its order: entry 0 is the default skin,
        // entry 1 is gold.
        ChainData() : RigData("chain", "skins", "animations") {}
    };

    // Fills the parameters for the default skin with no animation, for tests to change before
    // creation. They point into the data, which has to outlive the use of the instance. The out
    // pointer may be null when the result goes to RigTest::Create, which sets its own.
    inline tnRig::InstanceCreateParams CreateParams(tnRig::RigContext* context, RigData& data, tnRig::RigInstance** out)
    {
        tnRig::InstanceCreateParams params;
        params.m_Context = context;
        params.m_Instance = out;
        params.m_MeshId = tnHashString64("default");
        params.m_DefaultAnimation = tnRig::EMPTY_STRING_HASH;
        params.m_BindPose = &data.m_BindPose;
        params.m_Skeleton = data.m_Skeleton;
        params.m_MeshSet = data.m_MeshSet;
        params.m_AnimationSet = data.m_AnimationSet;
        params.m_PoseIdxToInfluence = &data.m_PoseToInfluence;
        params.m_TrackIdxToPose = &data.m_TrackToPose;
        return params;
    }

    // Every event an instance reports, copied out of the call.
    struct EventLog
    {
        // A done event fills the type, the id, the integer and the cursor; the other fields stay
        // 0.
        struct Event
        {
            tnRig::RigEventType m_Type;
            tnHash64            m_Id;        // event id, or the animation of a done event
            tnHash64            m_Animation;
            float               m_T;
            float               m_Weight;
            // The integer of a key, or the playback of a done event.
            int32_t             m_Integer;
            float               m_Float;
            tnHash64            m_String;
            float               m_Cursor;    // the instance's cursor when it came
        };

        std::vector<Event>  m_Events;
        // Null until the creation is over, and RecordEvent then leaves the cursor at 0.
        tnRig::RigInstance* m_Instance = 0;

        // The times of the key events in the order they came, without the done events.
        std::vector<float> KeyTimes() const
        {
            std::vector<float> times;
            for (const Event& e : m_Events)
                if (e.m_Type == tnRig::RIG_EVENT_TYPE_EVENT_KEY)
                    times.push_back(e.m_T);
            return times;
        }

        // The comparison adds 1 or 0 to the count, so no branch is needed.
        size_t DoneCount() const
        {
            size_t n = 0;
            for (const Event& e : m_Events)
                n += e.m_Type == tnRig::RIG_EVENT_TYPE_ANIMATION_DONE;
            return n;
        }
    };

    // Suitable as an event callback only with an EventLog as the first user data. What event_data
    // points to depends on the type: a key event has its own struct, and anything else is read as
    // a completed event, so a further type would need its own branch here.
    inline void RecordEvent(tnRig::RigEventType type, void* event_data, void* user_data1, void*)
    {
        EventLog* log = (EventLog*)user_data1;
        // Zeroes the fields that the branch for the type does not set.
        EventLog::Event e = {};
        e.m_Type = type;
        if (type == tnRig::RIG_EVENT_TYPE_EVENT_KEY)
        {
            const tnRig::RigKeyframeEventData* data = (const tnRig::RigKeyframeEventData*)event_data;
            e.m_Id = data->m_EventId;
            e.m_Animation = data->m_AnimationId;
            e.m_T = data->m_T;
            e.m_Weight = data->m_BlendWeight;
            e.m_Integer = data->m_Integer;
            e.m_Float = data->m_Float;
            e.m_String = data->m_String;
        }
        else
        {
            const tnRig::RigCompletedEventData* data = (const tnRig::RigCompletedEventData*)event_data;
            e.m_Id = data->m_AnimationId;
            e.m_Integer = data->m_Playback;
        }
        // Reads the cursor during the callback, since it may have moved on by the time the test
        // looks at the log.
        if (log->m_Instance)
            e.m_Cursor = tnRig::GetCurrentPlayer(log->m_Instance)->m_Cursor;
        log->m_Events.push_back(e);
    }

    // A context of 8 instances; instances made with Create are destroyed at the end.
    class RigTest : public testing::Test
    {
    protected:
        // The number also appears in the message that OnePastTheCapacityIsRefused expects, so the
        // two change together.
        static const uint32_t CAPACITY = 8;

        // The assertion is fatal: without a context the test body does not run.
        void SetUp() override
        {
            tnRig::NewContextParams params;
            params.m_Context = &m_Context;
            params.m_MaxRigInstanceCount = CAPACITY;
            ASSERT_EQ(tnRig::RESULT_OK, tnRig::NewContext(params));
        }

        // Destroys what is still listed, then the context the instances live in. An instance
        // destroyed by other means must be off the list by now, or it would be destroyed twice.
        void TearDown() override
        {
            for (tnRig::RigInstance* instance : m_Instances)
                Destroy(instance);
            tnRig::DeleteContext(m_Context);
        }

        // Puts the address of a local in a copy of the parameters, so the caller's m_Instance is
        // ignored. A failed creation fails the test, returns null and adds nothing to the list.
        tnRig::RigInstance* Create(const tnRig::InstanceCreateParams& params)
        {
            tnRig::RigInstance* instance = 0;
            tnRig::InstanceCreateParams p = params;
            p.m_Instance = &instance;
            EXPECT_EQ(tnRig::RESULT_OK, tnRig::InstanceCreate(p));
            if (instance)
                m_Instances.push_back(instance);
            return instance;
        }

        // An instance of the data in the default skin, posed at once.
        tnRig::RigInstance* Create(RigData& data)
        {
            tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
            params.m_ForceAnimatePose = true;
            return Create(params);
        }

        // With the event log as the event callback's user data.
        tnRig::RigInstance* CreateLogged(RigData& data, EventLog* log)
        {
            tnRig::InstanceCreateParams params = CreateParams(m_Context, data, 0);
            params.m_ForceAnimatePose = true;
            params.m_EventCallback = RecordEvent;
            params.m_EventCBUserData1 = log;
            tnRig::RigInstance* instance = Create(params);
            // Known only after the creation has returned, so an event reported during it would be
            // logged with cursor 0.
            log->m_Instance = instance;
            return instance;
        }

        // Leaves the list alone. It suits TearDown and instances made with InstanceCreate
        // directly; for a listed one use DestroyNow.
        void Destroy(tnRig::RigInstance* instance)
        {
            tnRig::InstanceDestroyParams params;
            params.m_Context = m_Context;
            params.m_Instance = instance;
            EXPECT_EQ(tnRig::RESULT_OK, tnRig::InstanceDestroy(params));
        }

        // Destroys an instance made with Create before the end.
        void DestroyNow(tnRig::RigInstance* instance)
        {
            // Takes the instance off the list first, so that TearDown does not destroy it again.
            // The loop has to stop after the erase, which shifts the elements behind it. An
            // instance that is not listed is destroyed all the same.
            for (size_t i = 0; i < m_Instances.size(); ++i)
            {
                if (m_Instances[i] == instance)
                {
                    m_Instances.erase(m_Instances.begin() + i);
                    break;
                }
            }
            Destroy(instance);
        }

        tnRig::RigContext*               m_Context = 0;
        // The instances TearDown still has to destroy.
        std::vector<tnRig::RigInstance*> m_Instances;
    };

    // Short form for the ids that tests compare with or pass in.
    inline tnHash64 H(const char* text) { return tnHashString64(text); }
}

#endif
