// Tests of the spine model and model components: the object-component
// fixture with the component of an instance found in its world's pool,
// property reads and their comparison, set-constant messages and a profiler
// counter of one draw.
#ifndef TN_TESTS_GAMESYS_RIG_COMPONENT_TEST_UTIL_H
#define TN_TESTS_GAMESYS_RIG_COMPONENT_TEST_UTIL_H

#include "gamesys/object_test_util.h"

#include <string.h>

#include "common/profiler_environment.h"
#include "tlib/diag/profile.h"

namespace tnTest
{
    class RigComponentTest : public ObjectComponentTest
    {
    protected:
        // The instance's component in a world that pools component pointers.
        template <typename Component, typename World>
        Component* PooledPointer(const char* extension, HInstance instance)
        {
            tnArray<Component*>& components = this->World<World>(extension)->m_Components.GetRawObjects();
            for (uint32_t i = 0; i < components.Size(); ++i)
                if (components[i]->m_Instance == instance)
                    return components[i];
            return 0;
        }

        PropertyValue Read(HInstance instance, const char* component, const char* property)
        {
            PropertyValue value;
            EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(instance, component, property, &value)) << property;
            return value;
        }

        // A hash, a number (to 1e-5) or a vector.
        static void ExpectSameValue(const PropertyValue& expected, const PropertyValue& actual)
        {
            ASSERT_EQ(expected.m_Type, actual.m_Type);
            if (actual.m_Type == PROPERTY_TYPE_HASH)
            {
                EXPECT_EQ(expected.m_Hash, actual.m_Hash);
            }
            else if (actual.m_Type == PROPERTY_TYPE_NUMBER)
            {
                EXPECT_NEAR(expected.m_Number, actual.m_Number, 1e-5);
            }
            else
            {
                for (int i = 0; i < 4; ++i)
                    EXPECT_FLOAT_EQ(expected.m_V4[i], actual.m_V4[i]) << i;
            }
        }

        // A set-constant message of type M (name_hash, value) to the component.
        template <typename M>
        void PostConstant(HInstance instance, const char* component, const char* name, const tnVMath::Vector4& value)
        {
            M message = M();
            message.m_NameHash = tnHashString64(name);
            message.m_Value.m_X = value.getX();
            message.m_Value.m_Y = value.getY();
            message.m_Value.m_Z = value.getZ();
            message.m_Value.m_W = value.getW();
            Post(instance, component, message);
        }

        // The value the counter reached in one draw.
        uint32_t CountedBytes(const char* counter)
        {
            tnProfile::ReleaseFrame(tnProfile::NextFrame());
            Draw();
            tnProfile::Profile* profile = tnProfile::NextFrame();
            struct Found { const char* m_Name; uint32_t m_Value; } found = {counter, 0};
            tnProfile::IterateCounterData(profile, &found, [](void* context, const tnProfile::CounterData* data) {
                Found* f = (Found*)context;
                if (strcmp(data->m_Counter->m_Name, f->m_Name) == 0)
                    f->m_Value = data->m_Value;
            });
            tnProfile::ReleaseFrame(profile);
            return found.m_Value;
        }
    };
}

#endif
