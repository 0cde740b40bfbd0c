// Helpers of the game object tests: log capture, a temp folder of prototype
// files, recording mock component types and a fixture that wires them to a
// factory, a register and a collection; Lua helpers and a fixture over a
// compiled game folder.
//
// Prototype files ("/name.goc") list one component per line:
//   <component id> <component resource path> [x y z]
// Component resources are files of the mock extensions ("/r.mocka", ...).
#ifndef TN_TESTS_GAMEOBJECT_TEST_UTIL_H
#define TN_TESTS_GAMEOBJECT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <lua.hpp>
#include "common/log_capture.h"
#include "common/stderr_capture.h"
#include "common/temp_dir.h"
#include "gameobject/comp_anim.h"
#include "gameobject/comp_script.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_tdf.h"
#include "gameobject/gameobject_types.h"
#include "gameobject/res_lua.h"
#include "resource/resource.h"
#include "script/script.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/tlib.h"

namespace tnGameObjectTest
{
    using namespace tnGameObject;

    struct TempDir : tnTest::TempDir
    {
        // The name is handed to the base class, which the tests of other modules can use with
        // their own.
        TempDir() : tnTest::TempDir("tn_gameobject") {}
    };

    // Captures DEBUG lines too; Contains and Count match whole lines.
    class LogCapture : public tnTest::LogCapture
    {
    public:
        LogCapture() : tnTest::LogCapture(true) {}

        // line without its newline
        bool Contains(const std::string& line) const { return CountLine(line) != 0; }
        // Hides the Count of the base class, so a call through this type compares whole lines.
        size_t Count(const std::string& line) const { return CountLine(line); }
        bool Empty() const { return Size() == 0; }
    };

    // ---- Recording mock component types ----

    // Every callback of every mock type lands here as "<Callback> <type>[ <instance>]".
    struct Recorder
    {
        // The mock types of a fixture share one list, so a test can check the order of callbacks
        // across types.
        std::vector<std::string>           m_Events;
        // Labels stay after Clear and after an instance is deleted, so callbacks during deletion
        // can still be told apart.
        std::map<HInstance, std::string>   m_Names;

        void Name(HInstance instance, const std::string& name) { m_Names[instance] = name; }

        std::string NameOf(HInstance instance) const
        {
            // An instance without a label shows as "?". Make sets the label after NewInstance
            // returns, so callbacks that run inside NewInstance are noted before the new label
            // exists.
            auto it = m_Names.find(instance);
            return it == m_Names.end() ? std::string("?") : it->second;
        }

        void Add(const std::string& callback, const std::string& type, HInstance instance)
        {
            // Gives for instance "Init mocka player" for an instance labelled "player".
            m_Events.push_back(callback + " " + type + " " + NameOf(instance));
        }

        void Add(const std::string& callback, const std::string& type)
        {
            // World callbacks have no instance, so the event ends after the type, as in "Update
            // mocka".
            m_Events.push_back(callback + " " + type);
        }

        // Events that start with the prefix, in order.
        std::vector<std::string> Filter(const std::string& prefix) const
        {
            // The comparison starts at the first character, so the prefix "Update" finds "Update
            // mocka" but not "PostUpdate mocka". An empty prefix returns the whole list.
            std::vector<std::string> out;
            for (const std::string& e : m_Events)
                if (e.compare(0, prefix.size(), prefix) == 0)
                    out.push_back(e);
            return out;
        }

        // Drops the events but keeps the labels, so a test can clear after its set-up and go on
        // with the same instances.
        void Clear() { m_Events.clear(); }
    };

    // The address of a MockType is the context of its component type record, and the record's name
    // points into m_Name. It must therefore neither move nor be renamed once FillMockType has run;
    // the fixture keeps it behind a unique_ptr for that.
    struct MockType
    {
        std::string   m_Name;      // the resource extension
        Recorder*     m_Recorder;
        ComponentType m_Type;      // filled by the fixture; change before registering
        // Raised by a successful MockCreate and lowered by MockDestroy; ExpectNoMockLeft wants it
        // back at 0.
        int           m_LiveComponents = 0;
        // Raised by MockNewWorld and lowered by MockDeleteWorld, so 0 means that worlds were made
        // and deleted in pairs.
        int           m_Worlds = 0;

        // Optional behaviour; a missing hook answers OK (IGNORED for input).
        std::function<CreateResult(const ComponentCreateParams*)>                            m_OnCreate;
        std::function<CreateResult(const ComponentInitParams*)>                              m_OnInit;
        std::function<CreateResult(const ComponentFinalParams*)>                             m_OnFinal;
        std::function<CreateResult(const ComponentAddToUpdateParams*)>                       m_OnAddToUpdate;
        // This hook has a second parameter for the result, so it does not fit CallWorldHook and
        // MockUpdate calls it directly.
        std::function<UpdateResult(const ComponentsUpdateParams*, ComponentsUpdateResult*)>  m_OnUpdate;
        std::function<UpdateResult(const ComponentsRenderParams*)>                           m_OnRender;
        std::function<UpdateResult(const ComponentsPostUpdateParams*)>                       m_OnPostUpdate;
        std::function<UpdateResult(const ComponentOnMessageParams*)>                         m_OnMessage;
        std::function<InputResult(const ComponentOnInputParams*)>                            m_OnInput;
    };

    // Made by MockNewWorld and freed by MockDeleteWorld. It keeps the values the world was created
    // with, so that a hook or test can compare them later.
    struct MockWorld
    {
        MockType* m_Type;
        uint32_t  m_MaxInstances;
        uint8_t   m_TypeIndex;
    };

    // Valid because FillMockType sets the MockType itself as the context of the component type.
    inline MockType* Mock(void* context) { return (MockType*)context; }

    // The mock type of the callback, which noted it with its instance.
    template <typename Params>
    inline MockType* Noted(const char* callback, const Params* params)
    {
        // Works for any parameter struct that has m_Context and m_Instance. Returning the type
        // lets a caller note the event and go on with the mock in one expression.
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add(callback, type->m_Name, params->m_Instance);
        return type;
    }

    // The same for callbacks of the whole world.
    template <typename Params>
    inline MockType* NotedForWorld(const char* callback, const Params* params)
    {
        MockType* type = Mock(params->m_Context);
        type->m_Recorder->Add(callback, type->m_Name);
        return type;
    }

    inline CreateResult MockNewWorld(const ComponentNewWorldParams* params)
    {
        MockType* type = NotedForWorld("NewWorld", params);
        // The values follow the field order of MockWorld; the m_ComponentIndex of the parameters
        // is stored as m_TypeIndex.
        MockWorld* world = new MockWorld{type, params->m_MaxInstances, params->m_ComponentIndex};
        *params->m_World = world;
        ++type->m_Worlds;
        return CREATE_RESULT_OK;
    }

    inline CreateResult MockDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        MockType* type = NotedForWorld("DeleteWorld", params);
        // The cast restores the type that MockNewWorld allocated, which delete needs.
        delete (MockWorld*)params->m_World;
        --type->m_Worlds;
        return CREATE_RESULT_OK;
    }

    inline CreateResult MockCreate(const ComponentCreateParams* params)
    {
        MockType* type = Noted("Create", params);
        // The event is already noted here, so a creation that the hook refuses still shows up in
        // the recorder.
        CreateResult result = type->m_OnCreate ? type->m_OnCreate(params) : CREATE_RESULT_OK;
        if (result == CREATE_RESULT_OK)
        {
            // A refused creation is not counted, since no component exists that a later Destroy
            // could take off the count.
            ++type->m_LiveComponents;
            // Where a slot for user data is passed, it gets a value that identifies the component:
            // the one with index 2 gets 1002. A hook that writes the slot itself is overwritten
            // when it answers OK.
            if (params->m_UserData)
                *params->m_UserData = 1000 + params->m_ComponentIndex;
        }
        return result;
    }

    inline CreateResult MockDestroy(const ComponentDestroyParams* params)
    {
        // The decrement applies to the counter and not to the returned pointer; the event is noted
        // first.
        --Noted("Destroy", params)->m_LiveComponents;
        return CREATE_RESULT_OK;
    }

    // Notes the callback with its instance and answers the test's hook, or
    // none without one.
    template <typename Result, typename Params>
    inline Result CallHook(const char* callback, const Params* params, std::function<Result(const Params*)> MockType::*hook, Result none)
    {
        // The pointer to member picks which hook to run, and Noted records the event before the
        // hook is looked at. The hook is held by reference and not copied, so a hook must not
        // assign to its own slot while it runs.
        const std::function<Result(const Params*)>& function = Noted(callback, params)->*hook;
        return function ? function(params) : none;
    }

    // The same for callbacks of the whole world.
    template <typename Result, typename Params>
    inline Result CallWorldHook(const char* callback, const Params* params, std::function<Result(const Params*)> MockType::*hook,
                                Result none)
    {
        // Differs from CallHook just in the event, which names no instance; these parameter
        // structs are not asked for one.
        const std::function<Result(const Params*)>& function = NotedForWorld(callback, params)->*hook;
        return function ? function(params) : none;
    }

    inline CreateResult MockInit(const ComponentInitParams* params)
    {
        // The template deduces its result type from both the hook and the default answer, so the
        // two must agree.
        return CallHook("Init", params, &MockType::m_OnInit, CREATE_RESULT_OK);
    }

    inline CreateResult MockFinal(const ComponentFinalParams* params)
    {
        return CallHook("Final", params, &MockType::m_OnFinal, CREATE_RESULT_OK);
    }

    inline CreateResult MockAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        return CallHook("AddToUpdate", params, &MockType::m_OnAddToUpdate, CREATE_RESULT_OK);
    }

    inline UpdateResult MockUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult* result)
    {
        MockType* type = NotedForWorld("Update", params);
        // The hook alone fills result; without a hook it is left as the caller passed it.
        return type->m_OnUpdate ? type->m_OnUpdate(params, result) : UPDATE_RESULT_OK;
    }

    inline UpdateResult MockRender(const ComponentsRenderParams* params)
    {
        return CallWorldHook("Render", params, &MockType::m_OnRender, UPDATE_RESULT_OK);
    }

    inline UpdateResult MockPostUpdate(const ComponentsPostUpdateParams* params)
    {
        return CallWorldHook("PostUpdate", params, &MockType::m_OnPostUpdate, UPDATE_RESULT_OK);
    }

    inline UpdateResult MockOnMessage(const ComponentOnMessageParams* params)
    {
        return CallHook("OnMessage", params, &MockType::m_OnMessage, UPDATE_RESULT_OK);
    }

    inline InputResult MockOnInput(const ComponentOnInputParams* params)
    {
        // The default differs from the other callbacks: a mock without a hook reports the input as
        // not used.
        return CallHook("OnInput", params, &MockType::m_OnInput, INPUT_RESULT_IGNORED);
    }

    // A record with every callback set and user data on.
    inline void FillMockType(MockType* mock, tnResource::ResourceType* resource_type)
    {
        // The record is reset first, so anything a test wants to change in it must be set after
        // this function and before the type is registered.
        ComponentType& t = mock->m_Type;
        t = ComponentType();
        t.m_ResourceType = resource_type;
        // The record keeps a pointer into the string of the mock, not a copy.
        t.m_Name = mock->m_Name.c_str();
        // Each callback finds its MockType, and through it the recorder and hooks, by this
        // context.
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
        // PrototypeCreate looks up component types here, so it must be set before the first
        // prototype is loaded.
        HRegister m_Register;
        int       m_Prototypes = 0;   // live prototype resources
        int       m_Components = 0;   // live component resources
    };

    inline std::vector<std::string> Lines(const void* buffer, uint32_t size)
    {
        // The size limits the copy, so the buffer needs no terminating zero. Empty lines are
        // dropped: "a /r.mocka\n\nb /r.mockb\n" gives two lines, and so a prototype with two
        // components.
        std::vector<std::string> lines;
        std::istringstream in(std::string((const char*)buffer, size));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }

    // The count is the number of entries that already hold a resource, which may be less than the
    // length of the array when loading stopped halfway.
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
        // An empty file gives an array of length 0, which is valid and is still freed with
        // delete[].
        prototype->m_Components = new PrototypeComponent[lines.size()];
        for (uint32_t i = 0; i < lines.size(); ++i)
        {
            std::istringstream in(lines[i]);
            std::string id, path;
            // A position left out of the line stays at zero: "a /r.mocka" places the component at
            // (0, 0, 0), and "a /r.mocka 1 2" at (1, 2, 0).
            float x = 0.0f, y = 0.0f, z = 0.0f;
            in >> id >> path >> x >> y >> z;
            PrototypeComponent& c = prototype->m_Components[i];
            void* resource = 0;
            // A successful Get takes a reference, which the prototype holds until FreePrototype
            // releases it.
            tnResource::Result r = tnResource::Get(params->m_Factory, path.c_str(), &resource);
            tnResource::ResourceType* resource_type = 0;
            uint32_t type_index = 0;
            ComponentType* type = 0;
            if (r == tnResource::RESULT_OK)
            {
                // The line names just a resource. Its resource type leads to the component type in
                // the register, so the component type must be registered before the prototype
                // loads.
                tnResource::GetResourceType(params->m_Factory, resource, &resource_type);
                type = FindComponentType(resources->m_Register, resource_type, &type_index);
            }
            // Two cases end the load: the resource cannot be loaded, or it loads but no component
            // type is registered for its resource type.
            if (r != tnResource::RESULT_OK || !type)
            {
                // This resource is not stored in the array yet, so FreePrototype would miss it.
                if (resource)
                    tnResource::Release(params->m_Factory, resource);
                // Passing i releases just the entries before the failing one. When the third line
                // fails, i is 2 and the resources of entries 0 and 1 are released.
                FreePrototype(params->m_Factory, prototype, i);
                return tnResource::RESULT_FORMAT_ERROR;
            }
            c.m_Id = tnHashString64(id.c_str());
            c.m_ResourceId = tnHashString64(path.c_str());
            c.m_Type = type;
            // Stored from the lookup at load time, so the order of the registered types should be
            // settled before prototypes load.
            c.m_TypeIndex = type_index;
            c.m_Resource = resource;
            c.m_Position = tnVMath::Point3(x, y, z);
            c.m_Rotation = tnVMath::Quat::identity();
        }
        // Counted after the last step that can fail, so a failed load leaves the counter as it was
        // and PrototypeDestroy has a matching increment to undo.
        ++resources->m_Prototypes;
        tnResource::SetDescriptorResource(params->m_Resource, prototype);
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result PrototypeDestroy(const tnResource::DestroyCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        Prototype* prototype = (Prototype*)params->m_Resource->m_Resource;
        // A loaded prototype has a resource in each entry, so the full count is released here.
        FreePrototype(params->m_Factory, prototype, prototype->m_ComponentCount);
        --resources->m_Prototypes;
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result ComponentResourceCreate(const tnResource::CreateCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        ++resources->m_Components;
        // The content of the file is ignored. The resource is a new string with the file name, so
        // a test can tell from it which file a component was given.
        tnResource::SetDescriptorResource(params->m_Resource, new std::string(params->m_Filename));
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result ComponentResourceDestroy(const tnResource::DestroyCallbackParams* params)
    {
        TestResources* resources = (TestResources*)params->m_Context;
        --resources->m_Components;
        // The cast must match the std::string that ComponentResourceCreate allocated.
        delete (std::string*)params->m_Resource->m_Resource;
        return tnResource::RESULT_OK;
    }

    // ---- Fixtures ----

    // A factory over a temp folder and a register, with the recording mock
    // types the test adds.
    class MockFactoryTest : public ::testing::Test
    {
    protected:
        // The assertion leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        void OpenFactory()
        {
            tnResource::FactoryParams params;
            params.m_MaxResources = 64;
            m_Factory = tnResource::CreateFactory(&params, m_Dir.Uri().c_str());
            ASSERT_NE(nullptr, m_Factory);
            m_Register = NewRegister();
            // PrototypeCreate reaches the register through this context, so the two are joined
            // before any file is loaded.
            m_Resources.m_Register = m_Register;
        }

        // A resource type of that extension for files of any content and a
        // mock type over it with every callback set and user data on; not
        // registered with the register yet.
        void AddMock(const char* name)
        {
            // The context is a member of the fixture and is shared by the mock extensions, so
            // m_Components counts the live component resources of them together.
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, name, &m_Resources, 0, ComponentResourceCreate, 0,
                                                                              ComponentResourceDestroy, 0));
            std::unique_ptr<MockType> mock(new MockType);
            mock->m_Name = name;
            mock->m_Recorder = &m_Recorder;
            tnResource::ResourceType* resource_type = 0;
            // The registration returns no record, so it is looked up by extension; the component
            // type needs its address.
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(m_Factory, name, &resource_type));
            FillMockType(mock.get(), resource_type);
            // The vector may grow and move its pointers, but the MockType itself stays where the
            // component type record points.
            m_Mocks.push_back(std::move(mock));
        }

        // "mocka", "mockb" and "mockc", each with its SetProperties function,
        // registered; mockc keeps no user data.
        void AddPropertyMocks(const FComponentSetProperties (&set_properties)[3])
        {
            const char* const names[] = { "mocka", "mockb", "mockc" };
            for (int i = 0; i < 3; ++i)
            {
                ASSERT_NO_FATAL_FAILURE(AddMock(names[i]));
                // Set after AddMock, because FillMockType resets the record.
                ComponentTypeSetSetPropertiesFunction(&m_Mocks.back()->m_Type, set_properties[i]);
            }
            // Must come before the registration below, like the other changes to the records.
            ComponentTypeSetHasUserData(&m_Mocks[2]->m_Type, false);
            for (auto& mock : m_Mocks)
                ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, &mock->m_Type));
        }

        void ExpectNoMockLeft() const
        {
            // Meant for after the collection is deleted; a count above 0 is a missing Destroy or
            // DeleteWorld, and one below 0 is an extra one.
            for (const auto& mock : m_Mocks)
            {
                EXPECT_EQ(0, mock->m_LiveComponents) << mock->m_Name;
                EXPECT_EQ(0, mock->m_Worlds) << mock->m_Name;
            }
        }

        // The three accessors follow the order of the AddMock calls, so they are valid once that
        // many mocks were added.
        MockType& A() { return *m_Mocks[0]; }
        MockType& B() { return *m_Mocks[1]; }
        MockType& C() { return *m_Mocks[2]; }

        TempDir                                 m_Dir;
        tnResource::HFactory                    m_Factory = 0;
        HRegister                               m_Register = 0;
        TestResources                           m_Resources;
        Recorder                                m_Recorder;
        std::vector<std::unique_ptr<MockType>>  m_Mocks;
    };

    // The "goc" type and three mock types "mocka", "mockb", "mockc"
    // registered in that type-index order; the collection "main" is made on
    // first use.
    class GameObjectTest : public MockFactoryTest
    {
    protected:
        void SetUp() override
        {
            // The mock types are created here but not registered, so a test can still edit their
            // records. RegisterTypes, or the first MakeCollection, does the rest.
            ASSERT_NO_FATAL_FAILURE(OpenFactory());
            ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(m_Factory, "goc", &m_Resources, 0, PrototypeCreate, 0,
                                                                              PrototypeDestroy, 0));
            const char* names[] = { "mocka", "mockb", "mockc" };
            for (const char* name : names)
            {
                ASSERT_NO_FATAL_FAILURE(AddMock(name));
                // Gives the test files "/r.mocka", "/r.mockb" and "/r.mockc", which prototype
                // lines refer to.
                m_Dir.Write(std::string("r.") + name, "component resource");
            }
        }

        void TearDown() override
        {
            // The collection goes first, since its instances use the types in the register. A test
            // that made no collection has none to delete.
            if (m_Collection)
                DeleteCollection(m_Collection);
            DeleteRegister(m_Register);
            // Checked before the factory is destroyed, so the counters show that the collection
            // gave back its resources and not that the factory swept them up.
            EXPECT_EQ(0, m_Resources.m_Prototypes);
            ExpectNoMockLeft();
            tnResource::DestroyFactory(m_Factory);
        }

        // Registers the mock types (after any edits of their records).
        void RegisterTypes(uint32_t count = 3)
        {
            // Registers from the front of the list: a count of 1 leaves just "mocka" in the
            // register.
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, &m_Mocks[i]->m_Type));
        }

        HCollection MakeCollection(uint32_t max_instances = 64, const char* name = "main")
        {
            // Types are registered here just when the register is still empty, so a test that
            // called RegisterTypes(1) itself keeps its single type.
            if (m_Register->m_ComponentTypeCount == 0)
                RegisterTypes();
            // TearDown deletes the collection stored here. A test that calls this twice must
            // delete the earlier one itself.
            m_Collection = NewCollection(name, m_Factory, m_Register, max_instances);
            EXPECT_NE(nullptr, m_Collection);
            return m_Collection;
        }

        // Gives the collection behind the handle, for checks on internal state such as
        // ExpectConsistentHierarchy. It needs a collection to exist.
        Collection* Raw() { return m_Collection->m_Collection; }

        // Writes "/<name>.goc" listing the components "<id> <path>".
        void WritePrototype(const std::string& name, const std::vector<std::string>& components)
        {
            // Lines are written as given, so an entry may also carry a position: "a /r.mocka 1 2
            // 3". An empty list writes an empty file, which loads as a prototype without
            // components.
            std::string text;
            for (const std::string& c : components)
                text += c + "\n";
            m_Dir.Write(name + ".goc", text);
        }

        HInstance Make(const std::string& label, const char* prototype = 0, const char* id = 0)
        {
            // The label is for the recorder alone and the id for the collection; without an id the
            // instance is left without one by this helper. A failure is reported but does not stop
            // the test, so the result may be null.
            HInstance instance = NewInstance(m_Collection, prototype);
            EXPECT_NE(nullptr, instance) << label;
            if (!instance)
                return 0;
            // Replaces an older label if the handle was used before.
            m_Recorder.Name(instance, label);
            if (id)
            {
                EXPECT_EQ(RESULT_OK, SetId(m_Collection, instance, id));
            }
            return instance;
        }

        HCollection                             m_Collection = 0;
    };

    // Writes every file of the folder into the temp folder.
    inline void CopyFiles(const std::string& folder, const TempDir& to)
    {
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(nullptr, dir) << folder;
        while (struct dirent* entry = readdir(dir))
        {
            // Skips "." and ".." along with hidden files. The other entries are read as files and
            // subfolders are not walked, so the folder has to be flat.
            if (entry->d_name[0] != '.')
                to.Write(entry->d_name, tnTest::ReadWholeFile((folder + "/" + entry->d_name).c_str()));
        }
        closedir(dir);
    }

    // The two overloads differ just in their parameter, so one name fits both the create and the
    // destroy slot of RegisterResourceType.
    inline tnResource::Result NotSupported(const tnResource::CreateCallbackParams*) { return tnResource::RESULT_NOT_SUPPORTED; }
    inline tnResource::Result NotSupported(const tnResource::DestroyCallbackParams*) { return tnResource::RESULT_NOT_SUPPORTED; }

    // "animc" as a resource type that loads nothing and its component type
    // with the animation world; the types are sorted afterwards.
    inline void RegisterAnimType(tnResource::HFactory factory, HRegister regist, bool reads_transforms)
    {
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "animc", 0, 0, NotSupported, 0, NotSupported, 0));
        tnResource::ResourceType* resource_type = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::FindTypeByExtension(factory, "animc", &resource_type));
        ComponentType type;
        type.m_ResourceType = resource_type;
        type.m_Name = "animc";
        ComponentTypeSetNewWorldFunction(&type, CompAnimNewWorld);
        ComponentTypeSetDeleteWorldFunction(&type, CompAnimDeleteWorld);
        ComponentTypeSetAddToUpdateFunction(&type, CompAnimAddToUpdate);
        ComponentTypeSetUpdateFunction(&type, CompAnimUpdate);
        // Without the request the setter is not called, and the type keeps the default of its
        // record.
        if (reads_transforms)
            ComponentTypeSetReadsTransforms(&type, true);
        // Set before the type is registered, so that the sort at the end finds it.
        ComponentTypeSetPriority(&type, 250);
        ASSERT_EQ(RESULT_OK, RegisterComponentType(regist, &type));
        SortComponentTypes(regist);
    }

    // Component properties of the animation tests: "alpha", a number in place;
    // "locked", read-only; "label", a hash; "tint", a vector4 in place, and
    // its elements. PROPERTY_RESULT_NOT_FOUND for any other id.
    inline PropertyResult GetTintProperty(tnHash64 id, float* alpha, float* tint, PropertyInfo* out)
    {
        // The names are in the order of the vector's floats, so the index of a name is also the
        // index into tint.
        const char* elements[] = { "tint.x", "tint.y", "tint.z", "tint.w" };
        if (id == tnHashString64("alpha"))
        {
            // The value is a snapshot, while the pointer leads to the caller's own float. The
            // caller must keep alpha and tint alive as long as the pointer may be used.
            out->m_Value = PropertyValue(*alpha);
            out->m_ValuePtr = alpha;
            return PROPERTY_RESULT_OK;
        }
        if (id == tnHashString64("locked"))
        {
            // Has a fixed value and no pointer, so there is no storage behind it that could be
            // changed.
            out->m_Value = PropertyValue(1.0f);
            out->m_ReadOnly = true;
            return PROPERTY_RESULT_OK;
        }
        if (id == tnHashString64("label"))
        {
            // Not marked read-only, but it gives no pointer either, so a hash property without
            // storage in place can be tested.
            out->m_Value = PropertyValue(tnHashString64("text"));
            return PROPERTY_RESULT_OK;
        }
        if (id == tnHashString64("tint"))
        {
            // The pointer leads to the first of four floats in a row; the ids name the single
            // elements, which the loop below resolves.
            out->m_Value = PropertyValue(tnVMath::Vector4(tint[0], tint[1], tint[2], tint[3]));
            out->m_ValuePtr = tint;
            for (int i = 0; i < 4; ++i)
                out->m_ElementIds[i] = tnHashString64(elements[i]);
            return PROPERTY_RESULT_OK;
        }
        for (int i = 0; i < 4; ++i)
        {
            if (id == tnHashString64(elements[i]))
            {
                // For "tint.y" the index is 1, so the value is tint[1] and the pointer leads to
                // that one float.
                out->m_Value = PropertyValue(tint[i]);
                out->m_ValuePtr = &tint[i];
                return PROPERTY_RESULT_OK;
            }
        }
        // Nothing was written to out on this path.
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // ---- Lua ----

    // "" when the code ran, else its error.
    inline std::string RunLua(lua_State* L, const std::string& code)
    {
        // A compile error and a runtime error both leave one message on the stack, so one branch
        // handles the two. The call asks for no results, so the stack ends as it began in either
        // case.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return "";
    }

    // tostring of the expression's value, or "error: ..." when it raised.
    inline std::string EvalLua(lua_State* L, const std::string& expression)
    {
        // The text becomes the argument of tostring: "1 + 1" gives "2" and "nil" gives "nil". It
        // must be an expression; a statement fails to compile and comes back as an error text.
        std::string code = "return tostring(" + expression + ")";
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            // Copied into a std::string before the pop, as the Lua string may be collected
            // afterwards.
            std::string error = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        std::string value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // A script component instance as the script component makes one, current
    // and in the global `self`; its references stay for the test to drop.
    inline ScriptInstance* NewCurrentScriptInstance(lua_State* L, HInstance instance, uint16_t component_index)
    {
        // Lua owns this memory, so the returned pointer is valid just as long as something in Lua
        // still refers to the userdata.
        ScriptInstance* si = (ScriptInstance*)lua_newuserdata(L, sizeof(ScriptInstance));
        // Lua does not clear new userdata, so fields that are not set below would hold leftovers.
        memset(si, 0, sizeof(*si));
        si->m_Instance = instance;
        si->m_ComponentIndex = component_index;
        // Ref takes the value off the stack, so a copy is pushed and the userdata itself stays for
        // the steps below. The reference keeps it from being collected.
        lua_pushvalue(L, -1);
        si->m_InstanceReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        si->m_ScriptDataReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        si->m_ContextTableReference = tnScript::Ref(L, LUA_REGISTRYINDEX);
        // The metatable must already be registered under this name, so the script system has to be
        // set up before this call.
        luaL_getmetatable(L, SCRIPT_INSTANCE_TYPE_NAME);
        lua_setmetatable(L, -2);
        // setglobal takes the copy; the userdata stays on top of the stack for SetCurrentInstance.
        lua_pushvalue(L, -1);
        lua_setglobal(L, "self");
        tnScript::SetCurrentInstance(L);
        return si;
    }

    // ---- A compiled game folder ----

    // A copy of a compiled game folder that tests may change, a factory over
    // it with every resource type of the library, a register with the
    // built-in component types and a script context; the collection the
    // test loads.
    class GameFolderTest : public ::testing::Test
    {
    protected:
        void OpenGame(const char* fixture_dir, const char* temp_prefix, uint32_t factory_flags)
        {
            tnLib::SetDebugEnabled(true);
            tnHashEnableReverseHash(true);
            tnTDF::BuildDescriptorRegistry();
            m_Folder.reset(new tnTest::TempFolder(temp_prefix));
            m_Dir = m_Folder->Path();
            // Subfolders are copied too, unlike in CopyFiles.
            std::filesystem::copy(fixture_dir, m_Dir, std::filesystem::copy_options::recursive);

            tnResource::FactoryParams params;
            params.m_MaxResources = 64;
            params.m_Flags = factory_flags;
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
            ASSERT_NE(nullptr, m_Factory);
            m_Register = NewRegister();
            m_Context = tnScript::CreateContext(0, m_Factory, false);
            tnScript::InitContext(m_Context);
            // Comes before RegisterTypes and any load, so the script side is ready when the
            // built-in types and the scripts need it.
            InitializeScript(m_Register, m_Context);
            L = tnScript::GetContextLuaState(m_Context);
            m_Contexts.SetCapacity(3);
            m_Contexts.Push(m_Context);

            // A failure leaves OpenGame here, before the test types are added and sorted.
            ASSERT_TRUE(RegisterTypes(0, m_Factory, m_Register, m_Context, &m_Contexts));
            RegisterTestTypes();
            SortComponentTypes(m_Register);
        }

        // Resource and component types of the test, registered after the
        // built-in ones and before the component types are sorted.
        virtual void RegisterTestTypes() {}

        // The collection, the register and the script context go; the factory stays.
        void CloseScript()
        {
            // The collection goes before the register that knows its types, and both before the
            // script context that their scripts run in.
            Unload();
            DeleteRegister(m_Register);
            // Read while the Lua state still exists; a value other than 0 means that some call
            // left something on the stack.
            EXPECT_EQ(0, lua_gettop(L));
            tnScript::ShutdownContext(m_Context);
            tnScript::DestroyContext(m_Context);
        }

        void CloseFactory()
        {
            // Call this after CloseScript, which still releases the collection through the
            // factory. The folder goes last, since the factory is opened on it.
            tnResource::DestroyFactory(m_Factory);
            m_Folder.reset();
        }

        HCollection Load(const char* path)
        {
            void* resource = 0;
            EXPECT_EQ(tnResource::RESULT_OK, tnResource::Get(m_Factory, path, &resource)) << path;
            m_Collection = (HCollection)resource;
            // A failed load is reported and returns null without an Init. A loaded collection is
            // initialised at once, so Frame can follow directly.
            if (m_Collection)
                Init(m_Collection);
            return m_Collection;
        }

        // Releases the collection; the register finalises and deletes it.
        void Unload()
        {
            // Makes a second call harmless, so CloseScript can be used whether or not the test
            // unloaded the collection itself.
            if (!m_Collection)
                return;
            tnResource::Release(m_Factory, m_Collection);
            PostUpdateRegister(m_Register);
            m_Collection = 0;
        }

        bool Frame()
        {
            UpdateContext update_context;
            update_context.m_DT = 1.0f / 60.0f;
            bool ok = Update(m_Collection, &update_context);
            // PostUpdate stands on the left so that it runs even when Update failed; with the
            // operands swapped, a failed Update would skip it. The frame counts as good when both
            // succeeded.
            return PostUpdate(m_Collection) && ok;
        }

        void Run(const std::string& code)
        {
            // An empty text is the success value of RunLua, so a failing snippet shows its Lua
            // error next to its code.
            ASSERT_EQ("", RunLua(L, code)) << code;
        }

        std::unique_ptr<tnTest::TempFolder> m_Folder;
        std::string                m_Dir;
        tnResource::HFactory       m_Factory = 0;
        HRegister                  m_Register = 0;
        tnScript::Context*         m_Context = 0;
        ScriptContexts             m_Contexts;
        HCollection                m_Collection = 0;
        // Borrowed from m_Context, so it must not be used after CloseScript.
        lua_State*                 L = 0;
    };

    // Checks the hierarchy invariants of every live instance.
    inline void ExpectConsistentHierarchy(Collection* collection)
    {
        // Walks the slots and follows the links in both directions, from child to parent and from
        // parent to child, then compares totals. The assertions stop the walk before a bad index
        // or null pointer would be used.
        uint32_t live = 0;
        for (uint32_t i = 0; i < collection->m_MaxInstances; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (!instance)
                continue;
            ++live;
            SCOPED_TRACE(i);
            // An instance must know its own slot, since parents, siblings and level lists refer to
            // it by this number.
            ASSERT_EQ(i, instance->m_Index);
            // Checked before the depth is used as an index on the next line.
            ASSERT_LT(instance->m_Depth, (uint32_t)MAX_HIERARCHICAL_DEPTH);
            const tnArray<uint16_t>& level = collection->m_LevelIndices[instance->m_Depth];
            ASSERT_LT(instance->m_LevelIndex, level.Size());
            // The level list and the instance point at each other: the entry at m_LevelIndex has
            // to hold this very slot. Moving an entry within a level without updating m_LevelIndex
            // would fail here.
            EXPECT_EQ(i, level[instance->m_LevelIndex]);
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            {
                EXPECT_EQ(0u, instance->m_Depth);
            }
            else
            {
                Instance* parent = collection->m_Instances[instance->m_Parent];
                ASSERT_NE(nullptr, parent);
                // Roots have depth 0, so a child of a root must have depth 1 and its own child
                // depth 2.
                EXPECT_EQ(parent->m_Depth + 1u, instance->m_Depth);
                bool listed = false;
                // Follows the sibling links from the parent's first child to the end mark. A
                // correct parent index is not enough; the parent's list must contain the instance
                // as well.
                for (uint16_t c = parent->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = collection->m_Instances[c]->m_SiblingIndex)
                {
                    // Checked before the loop reads the sibling index of this entry.
                    ASSERT_NE(nullptr, collection->m_Instances[c]);
                    listed = listed || c == i;
                }
                EXPECT_TRUE(listed);
            }
            // The opposite direction: whatever is in this instance's child list must name it as
            // the parent, so no child can sit in the list of another parent.
            for (uint16_t c = instance->m_FirstChildIndex; c != INVALID_INSTANCE_INDEX; c = collection->m_Instances[c]->m_SiblingIndex)
            {
                ASSERT_NE(nullptr, collection->m_Instances[c]);
                EXPECT_EQ(i, collection->m_Instances[c]->m_Parent);
            }
        }
        // The loop above finds live instances missing from their level; this sum finds entries too
        // many. One root with two children gives 1 + 2 = 3 for three live instances, and a
        // leftover entry of a deleted one would make it 4.
        uint32_t in_levels = 0;
        for (uint32_t d = 0; d < MAX_HIERARCHICAL_DEPTH; ++d)
            in_levels += collection->m_LevelIndices[d].Size();
        EXPECT_EQ(live, in_levels);
        // The number of indices in use must match as well, so a slot emptied without giving back
        // its index shows up here.
        EXPECT_EQ(live, (uint32_t)collection->m_InstanceIndices.Size());
    }

    // Posts a message without payload to "main" socket/path#fragment.
    inline tnMessage::Result PostTo(HCollection collection, tnHash64 path, tnHash64 fragment, tnHash64 message_id,
                                    const tnTDF::MessageDesc* desc = 0, const void* data = 0, uint32_t size = 0,
                                    uint64_t user_data1 = 0, const tnMessage::URL* sender = 0)
    {
        // Both addresses are cleared first, so fields that are not set here hold no leftovers.
        // Without a sender the message goes out with the cleared one.
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = GetMessageSocket(collection);
        receiver.m_Path = path;
        receiver.m_Fragment = fragment;
        tnMessage::URL from;
        tnMessage::ClearURL(&from);
        if (sender)
            from = *sender;
        // The descriptor travels as a number, 0 for none. With the default arguments there is no
        // payload; PostTDF passes all three of desc, data and size.
        return tnMessage::Post(&from, &receiver, message_id, user_data1, (uintptr_t)desc, data, size, 0);
    }

    template <typename T>
    inline tnMessage::Result PostTDF(HCollection collection, tnHash64 path, tnHash64 fragment, const T& data,
                                     uint64_t user_data1 = 0, const tnMessage::URL* sender = 0)
    {
        // The message id is the name hash of the message type, so the receiver can tell the type
        // from the id. The size covers the struct itself; data that a pointer or string field
        // refers to is not part of it.
        return PostTo(collection, path, fragment, T::m_TDFDescriptor->m_NameHash, T::m_TDFDescriptor, &data, sizeof(T),
                      user_data1, sender);
    }
}

#endif
