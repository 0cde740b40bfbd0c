// Loading a 5000-instance collection (50 roots with 99 children each, one
// component per instance) through the collection resource type, against a
// bare tnTDF::LoadMessage of the same bytes.
#include <benchmark/benchmark.h>

#include "common/temp_folder.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/res_collection.h"
#include "gameobject/res_gameobject.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"

namespace
{
    // Both benchmarks build the same Scene, untimed: it writes one prototype and one component
    // file to a temporary folder, serializes the collection into m_CollectionBytes, and sets up a
    // factory and register with the types the load needs. BM_LoadCollection passes those bytes
    // straight to the create function of the collection type, and BM_LoadMessageOnly just parses
    // and frees them, so the gap between the two is what building the instances costs beyond
    // parsing. A set-up step that is checked and fails aborts the process, as there would be
    // nothing valid to measure.
    const uint32_t INSTANCES = 5000;
    const uint32_t ROOTS = 50;

    // The component does no work of its own, so its share of the load is the engine's handling of
    // it. Storing the index goes with ComponentTypeSetHasUserData in Scene.
    tnGameObject::CreateResult NopCreate(const tnGameObject::ComponentCreateParams* params)
    {
        *params->m_UserData = params->m_ComponentIndex;
        return tnGameObject::CREATE_RESULT_OK;
    }

    tnGameObject::CreateResult NopDestroy(const tnGameObject::ComponentDestroyParams*)
    {
        return tnGameObject::CREATE_RESULT_OK;
    }

    // Its address alone matters, as a non-null resource to hand out; it is static storage, so
    // DummyDestroy has nothing to free.
    int dummy_resource;

    tnResource::Result DummyCreate(const tnResource::CreateCallbackParams* params)
    {
        tnResource::SetDescriptorResource(params->m_Resource, &dummy_resource);
        return tnResource::RESULT_OK;
    }

    tnResource::Result DummyDestroy(const tnResource::DestroyCallbackParams*)
    {
        return tnResource::RESULT_OK;
    }

    void WriteFile(const std::string& path, const void* data, size_t size)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f)
            abort();
        fwrite(data, 1, size, f);
        fclose(f);
    }

    // T must be a generated message type, since the descriptor that drives the serialization is
    // read from the type itself.
    template <typename T>
    void Save(const T& message, tnArray<uint8_t>& bytes)
    {
        if (tnTDF::SaveMessageToArray(&message, T::m_TDFDescriptor, bytes) != tnTDF::RESULT_OK)
            abort();
    }

    struct Scene
    {
        // Declared before m_Dir, whose initializer reads it. Members are destroyed in reverse, so
        // the folder object outlives the factory that ~Scene destroys.
        tnTest::TempFolder        m_Temp{ "tn_bench_collection" };
        const std::string         m_Dir = m_Temp.Path();
        tnResource::HFactory      m_Factory = 0;
        tnGameObject::HRegister   m_Register = 0;
        void*                     m_Prototype = 0;
        tnArray<uint8_t>          m_CollectionBytes;

        Scene()
        {
            tnGameObjectTDF::ComponentDesc component;
            // Zeroing leaves the fields not set below as null pointers and empty arrays.
            memset(&component, 0, sizeof(component));
            component.m_Id = "c";
            component.m_Component = "/c.benchc";
            // With x, y and z zero, w = 1 is the identity rotation; all zeros would be no rotation
            // at all.
            component.m_Rotation.m_W = 1.0f;
            tnGameObjectTDF::PrototypeDesc prototype;
            memset(&prototype, 0, sizeof(prototype));
            // The message points at the local component instead of holding it, so it must be saved
            // while component is in scope.
            prototype.m_Components.m_Data = &component;
            prototype.m_Components.m_ArrayCount = 1;
            tnArray<uint8_t> prototype_bytes;
            Save(prototype, prototype_bytes);
            WriteFile(m_Dir + "/go.goc", prototype_bytes.Begin(), prototype_bytes.Size());
            WriteFile(m_Dir + "/c.benchc", "c", 1);

            // The messages below keep pointers into these strings, so both vectors have their full
            // size from the start and must live until the collection is saved.
            std::vector<std::string> ids(INSTANCES), names(INSTANCES);
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                names[i] = "go" + std::to_string(i);
                ids[i] = "/level/" + names[i];
            }
            // Instances from 50 on are dealt out to the roots in turn: instance 120 goes to root
            // 20, which gets 70, 120 and so on up to 4970, 99 in all. The lists hold short names
            // such as go120, while the instance's id is /level/go120.
            std::vector<std::vector<const char*>> children(ROOTS);
            for (uint32_t i = ROOTS; i < INSTANCES; ++i)
                children[i % ROOTS].push_back(names[i].c_str());
            std::vector<tnGameObjectTDF::InstanceDesc> instances(INSTANCES);
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                // Positions vary with the index: instance 120 stands at x = 23, y = 3.
                tnGameObjectTDF::InstanceDesc& instance = instances[i];
                memset(&instance, 0, sizeof(instance));
                instance.m_Id = ids[i].c_str();
                instance.m_Prototype = "/go.goc";
                instance.m_Position.m_X = (float)(i % 97);
                instance.m_Position.m_Y = (float)(i % 13);
                instance.m_Rotation.m_W = 1.0f;
                instance.m_Scale = 1.0f;
                // Only the roots list children, so the hierarchy is one level deep; the other
                // instances keep the empty array left by memset.
                if (i < ROOTS)
                {
                    instance.m_Children.m_Data = children[i].data();
                    instance.m_Children.m_ArrayCount = (uint32_t)children[i].size();
                }
            }
            tnGameObjectTDF::CollectionDesc collection;
            memset(&collection, 0, sizeof(collection));
            collection.m_Name = "level";
            collection.m_Instances.m_Data = instances.data();
            collection.m_Instances.m_ArrayCount = INSTANCES;
            // From here on the bytes stand alone, and the strings, child lists and descriptions
            // may go.
            Save(collection, m_CollectionBytes);

            tnResource::FactoryParams params;
            params.m_MaxResources = 64;
            // The temporary folder is the root of the factory's paths, so /go.goc is the file
            // written above.
            m_Factory = tnResource::CreateFactory(&params, ("file:" + m_Dir).c_str());
            m_Register = tnGameObject::NewRegister();
            // Must be set before a collection is loaded and be no less than the 5000 instances it
            // holds.
            tnGameObject::SetCollectionDefaultCapacity(m_Register, 8192);
            tnResource::RegisterResourceType(m_Factory, "benchc", 0, 0, DummyCreate, 0, DummyDestroy, 0);
            tnResource::ResourceType* resource_type = 0;
            // The component type refers to its resource type by pointer, so benchc has to be
            // registered with the factory before it can be looked up here.
            tnResource::FindTypeByExtension(m_Factory, "benchc", &resource_type);
            tnGameObject::ComponentType type;
            type.m_ResourceType = resource_type;
            type.m_Name = "benchc";
            tnGameObject::ComponentTypeSetCreateFunction(&type, NopCreate);
            tnGameObject::ComponentTypeSetDestroyFunction(&type, NopDestroy);
            tnGameObject::ComponentTypeSetHasUserData(&type, true);
            tnGameObject::RegisterComponentType(m_Register, &type);

            // Both resource types are given the register as their context, under the hash of their
            // extension.
            tnHashTable64<void*> contexts;
            contexts.SetCapacity(3, 8);
            contexts.Put(tnHashString64("goc"), m_Register);
            contexts.Put(tnHashString64("collectionc"), m_Register);
            tnResource::TypeRegistrationParams registration;
            registration.m_Factory = m_Factory;
            registration.m_Contexts = &contexts;
            registration.m_Name = "goc";
            registration.m_NameHash = tnHashString64("goc");
            tnGameObject::RegisterPrototypeResourceType(registration);
            // The same parameters serve again with factory and contexts unchanged; name and hash
            // have to change together.
            registration.m_Name = "collectionc";
            registration.m_NameHash = tnHashString64("collectionc");
            tnGameObject::RegisterCollectionResourceType(registration);

            // Held for the whole run, so every instance's acquisition is a warm lookup.
            if (tnResource::Get(m_Factory, "/go.goc", &m_Prototype) != tnResource::RESULT_OK)
                abort();
        }

        // Goes backwards through the set-up: the prototype is released while its factory and the
        // register still exist, and the factory goes last.
        ~Scene()
        {
            tnResource::Release(m_Factory, m_Prototype);
            tnGameObject::DeleteRegister(m_Register);
            tnResource::DestroyFactory(m_Factory);
        }
    };
}

static void BM_LoadCollection(benchmark::State& state)
{
    Scene scene;
    tnResource::ResourceType* type = 0;
    tnResource::FindTypeByExtension(scene.m_Factory, "collectionc", &type);
    for (auto _ : state)
    {
        tnResource::ResourceDescriptor descriptor;
        // Cleared on each pass, so that the resource read below is the one this load has set.
        memset(&descriptor, 0, sizeof(descriptor));
        tnResource::CreateCallbackParams params;
        params.m_Factory = scene.m_Factory;
        params.m_Context = scene.m_Register;
        // No such file was written: the content comes from the buffer, and this is just the name
        // the load is given.
        params.m_Filename = "/level.collectionc";
        params.m_Buffer = scene.m_CollectionBytes.Begin();
        params.m_BufferSize = scene.m_CollectionBytes.Size();
        params.m_PreloadData = 0;
        params.m_Resource = &descriptor;
        // Calling the function directly leaves reading the collection from disk and the factory's
        // own handling of it out of the time.
        if (type->m_CreateFunction(&params) != tnResource::RESULT_OK)
        {
            state.SkipWithError("load failed");
            break;
        }
        // Deleting is kept out of the time but has to happen on every pass, or each would leave
        // another 5000 instances behind.
        state.PauseTiming();
        tnGameObject::DeleteCollection((tnGameObject::HCollection)descriptor.m_Resource);
        state.ResumeTiming();
    }
    // The same two totals are set in BM_LoadMessageOnly, so the rates per instance and per byte
    // can be compared directly.
    state.SetItemsProcessed(state.iterations() * INSTANCES);
    state.SetBytesProcessed(state.iterations() * scene.m_CollectionBytes.Size());
}
BENCHMARK(BM_LoadCollection)->Unit(benchmark::kMicrosecond);

static void BM_LoadMessageOnly(benchmark::State& state)
{
    // Just the bytes are used, but building the full scene guarantees that they equal those of
    // BM_LoadCollection.
    Scene scene;
    for (auto _ : state)
    {
        void* message = 0;
        if (tnTDF::LoadMessage(scene.m_CollectionBytes.Begin(), scene.m_CollectionBytes.Size(),
                               tnGameObjectTDF::CollectionDesc::m_TDFDescriptor, &message) != tnTDF::RESULT_OK)
        {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(message);
        // Freeing is timed here, unlike the deletion in BM_LoadCollection; without it each pass
        // would leak a whole message.
        tnTDF::FreeLoadedMessage(message);
    }
    state.SetItemsProcessed(state.iterations() * INSTANCES);
    state.SetBytesProcessed(state.iterations() * scene.m_CollectionBytes.Size());
}
BENCHMARK(BM_LoadMessageOnly)->Unit(benchmark::kMicrosecond);
