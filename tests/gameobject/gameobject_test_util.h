// Helpers of the game object tests: log capture, a temp folder of prototype
// files, recording mock component types and a fixture that wires them to a
// factory, a register and a collection.
//
// Prototype files ("/name.goc") list one component per line:
//   <component id> <component resource path> [x y z]
// Component resources are files of the mock extensions ("/r.mocka", ...).
#ifndef TN_TESTS_GAMEOBJECT_TEST_UTIL_H
#define TN_TESTS_GAMEOBJECT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_tdf.h"
#include "resource/resource.h"
#include "tlib/hash.h"
#include "tlib/log.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace tnGameObjectTest
{
    using namespace tnGameObject;

    inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
    {
        return remove(path);
    }

    class TempDir
    {
    public:
        TempDir()
        {
            char pattern[] = "/tmp/tn_gameobject_XXXXXX";
            const char* made = mkdtemp(pattern);
            EXPECT_NE(nullptr, made);
            m_Path = made ? made : "/nonexistent";
        }

        ~TempDir()
        {
            nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }

        void Write(const std::string& relative, const std::string& content) const
        {
            std::string full = m_Path + "/" + relative;
            FILE* f = fopen(full.c_str(), "wb");
            ASSERT_NE(nullptr, f) << full;
            ASSERT_EQ(content.size(), fwrite(content.data(), 1, content.size(), f));
            fclose(f);
        }

        std::string Uri() const { return "file:" + m_Path; }

    private:
        std::string m_Path;
    };

    class LogCapture
    {
    public:
        LogCapture()
        {
            m_DebugWas = tnLib::DebugEnabled();
            m_ThresholdWas = tnLog::GetThreshold();
            tnLib::SetDebugEnabled(true);
            tnLog::SetThreshold(tnLog::LOG_SEVERITY_DEBUG);
            tnLog::SetCallback(OnLine, this);
        }

        ~LogCapture()
        {
            tnLog::SetCallback(0, 0);
            tnLog::SetThreshold(m_ThresholdWas);
            tnLib::SetDebugEnabled(m_DebugWas);
        }

        // line without its newline
        bool Contains(const std::string& line) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return std::find(m_Lines.begin(), m_Lines.end(), line + "\n") != m_Lines.end();
        }

        size_t Count(const std::string& line) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return std::count(m_Lines.begin(), m_Lines.end(), line + "\n");
        }

        bool Empty() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Lines.empty();
        }

        std::string All() const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string all;
            for (const std::string& line : m_Lines)
                all += line;
            return all;
        }

        void Clear()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.clear();
        }

    private:
        static void OnLine(void* user_data, const char* line)
        {
            LogCapture* self = (LogCapture*)user_data;
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            self->m_Lines.push_back(line);
        }

        mutable std::mutex       m_Mutex;
        std::vector<std::string> m_Lines;
        bool                     m_DebugWas;
        tnLog::Severity          m_ThresholdWas;
    };

    // ---- Recording mock component types ----

    // Every callback of every mock type lands here as "<Callback> <type>[ <instance>]".
    struct Recorder
    {
        std::vector<std::string>           m_Events;
        std::map<HInstance, std::string>   m_Names;

        void Name(HInstance instance, const std::string& name) { m_Names[instance] = name; }

        std::string NameOf(HInstance instance) const
        {
            auto it = m_Names.find(instance);
            return it == m_Names.end() ? std::string("?") : it->second;
        }

        void Add(const std::string& callback, const std::string& type, HInstance instance)
        {
            m_Events.push_back(callback + " " + type + " " + NameOf(instance));
        }

        void Add(const std::string& callback, const std::string& type)
        {
            m_Events.push_back(callback + " " + type);
        }

        // Events that start with the prefix, in order.
        std::vector<std::string> Filter(const std::string& prefix) const
        {
            std::vector<std::string> out;
            for (const std::string& e : m_Events)
                if (e.compare(0, prefix.size(), prefix) == 0)
                    out.push_back(e);
            return out;
        }

        void Clear() { m_Events.clear(); }
    };

    struct MockType
    {
        std::string   m_Name;      // the resource extension
        Recorder*     m_Recorder;
        ComponentType m_Type;      // filled by the fixture; change before registering
        int           m_LiveComponents = 0;
        int           m_Worlds = 0;

        // Optional behaviour; a missing hook answers OK (IGNORED for input).
        std::function<CreateResult(const ComponentCreateParams*)>                            m_OnCreate;
        std::function<CreateResult(const ComponentInitParams*)>                              m_OnInit;
        std::function<CreateResult(const ComponentFinalParams*)>                             m_OnFinal;
        std::function<CreateResult(const ComponentAddToUpdateParams*)>                       m_OnAddToUpdate;
        std::function<UpdateResult(const ComponentsUpdateParams*, ComponentsUpdateResult*)>  m_OnUpdate;
        std::function<UpdateResult(const ComponentsRenderParams*)>                           m_OnRender;
        std::function<UpdateResult(const ComponentsPostUpdateParams*)>                       m_OnPostUpdate;
        std::function<UpdateResult(const ComponentOnMessageParams*)>                         m_OnMessage;
        std::function<InputResult(const ComponentOnInputParams*)>                            m_OnInput;
    };

    struct MockWorld
    {
        MockType* m_Type;
        uint32_t  m_MaxInstances;
        uint8_t   m_TypeIndex;
    };

    inline MockType* Mock(void* context) { return (MockType*)context; }

    inline CreateResult MockNewWorld(const ComponentNewWorldParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("NewWorld", type->m_Name);
        MockWorld* world = new MockWorld{type, params->m_MaxInstances, params->m_ComponentIndex};
        *params->m_World = world;
        ++type->m_Worlds;
        return CREATE_RESULT_OK;
    }

    inline CreateResult MockDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("DeleteWorld", type->m_Name);
        delete (MockWorld*)params->m_World;
        --type->m_Worlds;
        return CREATE_RESULT_OK;
    }

    inline CreateResult MockCreate(const ComponentCreateParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Create", type->m_Name, params->m_Instance);
        CreateResult result = type->m_OnCreate ? type->m_OnCreate(params) : CREATE_RESULT_OK;
        if (result == CREATE_RESULT_OK)
        {
            ++type->m_LiveComponents;
            if (params->m_UserData)
                *params->m_UserData = 1000 + params->m_ComponentIndex;
        }
        return result;
    }

    inline CreateResult MockDestroy(const ComponentDestroyParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Destroy", type->m_Name, params->m_Instance);
        --type->m_LiveComponents;
        return CREATE_RESULT_OK;
    }

    inline CreateResult MockInit(const ComponentInitParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Init", type->m_Name, params->m_Instance);
        return type->m_OnInit ? type->m_OnInit(params) : CREATE_RESULT_OK;
    }

    inline CreateResult MockFinal(const ComponentFinalParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Final", type->m_Name, params->m_Instance);
        return type->m_OnFinal ? type->m_OnFinal(params) : CREATE_RESULT_OK;
    }

    inline CreateResult MockAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("AddToUpdate", type->m_Name, params->m_Instance);
        return type->m_OnAddToUpdate ? type->m_OnAddToUpdate(params) : CREATE_RESULT_OK;
    }

    inline UpdateResult MockUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* result)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Update", type->m_Name);
        return type->m_OnUpdate ? type->m_OnUpdate(params, result) : UPDATE_RESULT_OK;
    }

    inline UpdateResult MockRender(const ComponentsRenderParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("Render", type->m_Name);
        return type->m_OnRender ? type->m_OnRender(params) : UPDATE_RESULT_OK;
    }

    inline UpdateResult MockPostUpdate(const ComponentsPostUpdateParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("PostUpdate", type->m_Name);
        return type->m_OnPostUpdate ? type->m_OnPostUpdate(params) : UPDATE_RESULT_OK;
    }

    inline UpdateResult MockOnMessage(const ComponentOnMessageParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("OnMessage", type->m_Name, params->m_Instance);
        return type->m_OnMessage ? type->m_OnMessage(params) : UPDATE_RESULT_OK;
    }

    inline InputResult MockOnInput(const ComponentOnInputParams* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add("OnInput", type->m_Name, params->m_Instance);
        return type->m_OnInput ? type->m_OnInput(params) : INPUT_RESULT_IGNORED;
    }

    // A record with every callback set and user data on.
    inline void FillMockType(MockType* mock, tnResource::ResourceType* resource_type)
    {
        ComponentType& t = mock->m_Type;
        t = ComponentType();
        t.m_ResourceType = resource_type;
        t.m_Name = mock->m_Name.c_str();
        ComponentTypeSetContext(&t, mock);
        ComponentTypeSetNewWorldFunction(&t, MockNewWorld);
        ComponentTypeSetDeleteWorldFunction(&t, MockDeleteWorld);
        ComponentTypeSetCreateFunction(&t, MockCreate);
        ComponentTypeSetDestroyFunction(&t, MockDestroy);
        ComponentTypeSetInitFunction(&t, MockInit);
        ComponentTypeSetFinalFunction(&t, MockFinal);
        ComponentTypeSetAddToUpdateFunction(&t, MockAddToUpdate);
        ComponentTypeSetUpdateFunction(&t, MockUpdate);
        ComponentTypeSetRenderFunction(&t, MockRender);
        ComponentTypeSetPostUpdateFunction(&t, MockPostUpdate);
        ComponentTypeSetOnMessageFunction(&t, MockOnMessage);
        ComponentTypeSetOnInputFunction(&t, MockOnInput);
        ComponentTypeSetHasUserData(&t, true);
    }

    // ---- Resource types of the tests ----

    struct TestResources
    {
        HRegister m_Register;
        int       m_Prototypes = 0;   // live prototype resources
        int       m_Components = 0;   // live component resources
    };

    inline std::vector<std::string> Lines(const void* buffer, uint32_t size)
    {
        std::vector<std::string> lines;
        std::istringstream in(std::string((const char*)buffer, size));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    inline void FreePrototype(tnResource::HFactory factory, Prototype* prototype, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            tnResource::Release(factory, prototype->m_Components[i].m_Resource);
        delete[] prototype->m_Components;
        delete prototype;
    }

    inline tnResource::Result PrototypeCreate(const tnResource::CreateCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        // Parsed before any Get: nested loads reuse the factory's load buffer.
        std::vector<std::string> lines = Lines(params->m_Buffer, params->m_BufferSize);
        Prototype* prototype = new Prototype;
        prototype->m_ComponentCount = (uint32_t)lines.size();
        prototype->m_Components = new PrototypeComponent[lines.size()];
        for (uint32_t i = 0; i < lines.size(); ++i)
        {
            std::istringstream in(lines[i]);
            std::string id, path;
            float x = 0.0f, y = 0.0f, z = 0.0f;
            in >> id >> path >> x >> y >> z;
            PrototypeComponent& c = prototype->m_Components[i];
            void* resource = 0;
            tnResource::Result r = tnResource::Get(params->m_Factory, path.c_str(), &resource);
            tnResource::ResourceType* resource_type = 0;
            uint32_t type_index = 0;
            ComponentType* type = 0;
            if (r == tnResource::RESULT_OK)
            {
                tnResource::GetResourceType(params->m_Factory, resource, &resource_type);
                type = FindComponentType(resources->m_Register, resource_type, &type_index);
            }
            if (r != tnResource::RESULT_OK || !type)
            {
                if (resource)
                    tnResource::Release(params->m_Factory, resource);
                FreePrototype(params->m_Factory, prototype, i);
                return tnResource::RESULT_FORMAT_ERROR;
            }
            c.m_Id = tnHashString64(id.c_str());
            c.m_ResourceId = tnHashString64(path.c_str());
            c.m_Type = type;
            c.m_TypeIndex = type_index;
            c.m_Resource = resource;
            c.m_Position = tnVMath::Point3(x, y, z);
            c.m_Rotation = tnVMath::Quat::identity();
        }
        ++resources->m_Prototypes;
        tnResource::SetDescriptorResource(params->m_Resource, prototype);
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result PrototypeDestroy(const tnResource::DestroyCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        Prototype* prototype = (Prototype*)params->m_Resource->m_Resource;
        FreePrototype(params->m_Factory, prototype, prototype->m_ComponentCount);
        --resources->m_Prototypes;
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result ComponentResourceCreate(const tnResource::CreateCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        ++resources->m_Components;
        tnResource::SetDescriptorResource(params->m_Resource, new std::string(params->m_Filename));
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result ComponentResourceDestroy(const tnResource::DestroyCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        --resources->m_Components;
        delete (std::string*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    // ---- Fixture ----

    // A factory over a temp folder with the "goc" type and three mock types
    // "mocka", "mockb", "mockc" registered in that type-index order; the
    // collection "main" is made on first use.
    class GameObjectTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            tnResource::FactoryParams params;
            params.m_MaxResources = 64;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            m_Register = NewRegister();
            m_Resources.m_Register = m_Register;
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "goc", &m_Resources, 0, PrototypeCreate, 0,
                                                                              PrototypeDestroy, 0));
            const char* names[] = { "mocka", "mockb", "mockc" };
            for (const char* name : names)
            {
                ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, name, &m_Resources, 0, ComponentResourceCreate,
                                                                                  0, ComponentResourceDestroy, 0));
                std::unique_ptr<MockType> mock(new MockType);
                mock->m_Name = name;
                mock->m_Recorder = &m_Recorder;
                tnResource::ResourceType* resource_type = 0;
                ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, name, &resource_type));
                FillMockType(mock.get(), resource_type);
                m_Mocks.push_back(std::move(mock));
                m_Dir.Write(std::string("r.") + name, "component resource");
            }
        }

        void TearDown() override
        {
            if (m_Collection)
                DeleteCollection(m_Collection);
            DeleteRegister(m_Register);
            EXPECT_EQ(0, m_Resources.m_Prototypes);
            for (auto& mock : m_Mocks)
            {
                EXPECT_EQ(0, mock->m_LiveComponents) << mock->m_Name;
                EXPECT_EQ(0, mock->m_Worlds) << mock->m_Name;
            }
            tnResource::DestroyFactory(m_Factory);
        }

        MockType& A() { return *m_Mocks[0]; }
        MockType& B() { return *m_Mocks[1]; }
        MockType& C() { return *m_Mocks[2]; }

        // Registers the mock types (after any edits of their records).
        void RegisterTypes(uint32_t count = 3)
        {
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, &m_Mocks[i]->m_Type));
        }

        HCollection MakeCollection(uint32_t max_instances = 64, const char* name = "main")
        {
            if (m_Register->m_ComponentTypeCount == 0)
                RegisterTypes();
            m_Collection = NewCollection(name, m_Factory, m_Register, max_instances);
            EXPECT_NE(nullptr, m_Collection);
            return m_Collection;
        }

        Collection* Raw() { return m_Collection->m_Collection; }

        // Writes "/<name>.goc" listing the components "<id> <path>".
        void WritePrototype(const std::string& name, const std::vector<std::string>& components)
        {
            std::string text;
            for (const std::string& c : components)
                text += c + "\n";
            m_Dir.Write(name + ".goc", text);
        }

        HInstance Make(const std::string& label, const char* prototype = 0, const char* id = 0)
        {
            HInstance instance = NewInstance(m_Collection, prototype);
            EXPECT_NE(nullptr, instance) << label;
            if (!instance)
                return 0;
            m_Recorder.Name(instance, label);
            if (id)
            {
                EXPECT_EQ(RESULT_OK, SetId(m_Collection, instance, id));
            }
            return instance;
        }

        TempDir                                 m_Dir;
        tnResource::HFactory                    m_Factory = 0;
        HRegister                               m_Register = 0;
        HCollection                             m_Collection = 0;
        TestResources                           m_Resources;
        Recorder                                m_Recorder;
        std::vector<std::unique_ptr<MockType>>  m_Mocks;
    };

    // Checks the hierarchy invariants of every live instance.
    inline void ExpectConsistentHierarchy(Collection* collection)
    {
        uint32_t live = 0;
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (!instance)
                continue;
            ++live;
            SCOPED_TRACE(i);
            ASSERT_EQ(i, instance->m_Index);
            ASSERT_LT(instance->m_Depth, (uint32_t)MAX_HIERARCHICAL_DEPTH);
            const tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
            ASSERT_LT(instance->m_LevelIndex, level.Size());
            EXPECT_EQ(i, level[instance->m_LevelIndex]);
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            {
                EXPECT_EQ(0u, instance->m_Depth);
            }
            else
            {
                Instance* parent = collection->m_Instances[instance->m_Parent];
                ASSERT_NE(nullptr, parent);
                EXPECT_EQ(parent->m_Depth + 1u, instance->m_Depth);
                bool listed = false;
                for (uint16_t c = parent->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = collection->m_Instances[c]->m_SiblingIndex)
                {
                    ASSERT_NE(nullptr, collection->m_Instances[c]);
                    listed = listed || c == i;
                }
                EXPECT_TRUE(listed);
            }
            for (uint16_t c = instance->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = collection->m_Instances[c]->m_SiblingIndex)
            {
                ASSERT_NE(nullptr, collection->m_Instances[c]);
                EXPECT_EQ(i, collection->m_Instances[c]->m_Parent);
            }
        }
        uint32_t in_levels = 0;
        for (uint32_t d = 0; d < MAX_HIERARCHICAL_DEPTH; ++d)
            in_levels += collection->m_LevelIndices[d].Size();
        EXPECT_EQ(live, in_levels);
        EXPECT_EQ(live, (uint32_t)collection->m_InstanceIndices.Size());
    }

    // Posts a message without payload to "main" socket/path#fragment.
    inline tnMessage::Result PostTo(HCollection collection, tnHash64 path, tnHash64 fragment, tnHash64 message_id,
                                    const tnTDF::MessageDesc* desc = 0, const void* data = 0, uint32_t size = 0,
                                    uint64_t user_data1 = 0, const tnMessage::URL* sender = 0)
    {
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = GetMessageSocket(collection);
        receiver.m_Path = path;
        receiver.m_Fragment = fragment;
        tnMessage::URL from;
        tnMessage::ClearURL(&from);
        if (sender)
            from = *sender;
        return tnMessage::Post(&from, &receiver, message_id, user_data1, (uintptr_t)desc, data, size, 0);
    }

    template <typename T>
    inline tnMessage::Result PostTDF(HCollection collection, tnHash64 path, tnHash64 fragment, const T& data,
                                     uint64_t user_data1 = 0, const tnMessage::URL* sender = 0)
    {
        return PostTo(collection, path, fragment, T::m_TDFDescriptor->m_NameHash, T::m_TDFDescriptor, &data, sizeof(T),
                      user_data1, sender);
    }
}

#endif
