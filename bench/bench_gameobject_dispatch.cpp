// Dispatch of 100,000 messages to a component with a no-op OnMessage, against
// raw bus post and dispatch of the same messages.
#include <benchmark/benchmark.h>

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_private.h"

namespace
{
    const int MESSAGES = 100000;

    tnGameObject::UpdateResult NoOpOnMessage(const tnGameObject::ComponentOnMessageParams*)
    {
        return tnGameObject::UPDATE_RESULT_OK;
    }

    // `user_data` must point to a 64-bit counter. One round of ids 0 to 99,999 adds 4,999,950,000,
    // already more than 32 bits hold.
    void NoOpCallback(tnMessage::Message* message, void* user_data)
    {
        *(uint64_t*)user_data += message->m_Id;
    }

    tnMessage::URL Receiver(tnMessage::SocketId socket, tnHash64 path, tnHash64 fragment)
    {
        tnMessage::URL url;
        tnMessage::ClearURL(&url);
        url.m_Socket = socket;
        url.m_Path = path;
        url.m_Fragment = fragment;
        return url;
    }
}

static void BM_DispatchToComponents(benchmark::State& state)
{
    using namespace tnGameObject;
    HRegister regist = NewRegister();
    ComponentType type;
    // No object exists at this address, so the pointer can serve as an identity but must not be
    // read through.
    type.m_ResourceType = (tnResource::ResourceType*)0x1000;
    type.m_Name = "benchc";
    ComponentTypeSetOnMessageFunction(&type, NoOpOnMessage);
    ComponentTypeSetHasUserData(&type, true);
    RegisterComponentType(regist, &type);

    // The capacity of 16 has to cover the target and the extra instance made during teardown.
    HCollection hcollection = NewCollection("bench_dispatch", 0, regist, 16);
    Collection* collection = hcollection->m_Collection;
    // A prototype held in memory: its instance gets the built-in empty one
    // back before deletion, since no factory owns it.
    PrototypeComponent component;
    component.m_Id = tnHashString64("comp");
    // The new register has had a single type added, so that type sits at index 0, matching
    // m_TypeIndex below.
    component.m_Type = &regist->m_ComponentTypes[0];
    component.m_TypeIndex = 0;
    component.m_Resource = 0;
    Prototype prototype;
    prototype.m_Components = &component;
    prototype.m_ComponentCount = 1;
    Instance* target = AllocInstance(collection, &prototype, "bench");
    CreateComponents(collection, target);
    // The id must be set before dispatch, because the receiver's path is the hash of this same
    // string.
    SetId(hcollection, target, "/target");

    tnMessage::SocketId socket = GetMessageSocket(hcollection);
    tnMessage::URL receiver = Receiver(socket, tnHashString64("/target"), component.m_Id);
    for (auto _ : state)
    {
        // The whole batch is queued before any of it is dispatched, so one iteration measures
        // 100,000 posts plus the draining of a full queue.
        for (int i = 0; i < MESSAGES; ++i)
            tnMessage::Post(0, &receiver, (uint64_t)i, 0, 0, 0, 0, 0);
        DispatchMessages(collection, &socket, 1);
    }
    state.SetItemsProcessed(state.iterations() * MESSAGES);

    // Components are destroyed while the target still points at the local prototype that lists
    // them; after the swap below, that list would be gone.
    DestroyComponents(collection, target);
    // An instance created without a prototype supplies the built-in empty one. The extra instance
    // stays in the collection and goes away with it.
    target->m_Prototype = NewInstance(hcollection, 0)->m_Prototype;
    DeleteCollection(hcollection);
    DeleteRegister(regist);
}
BENCHMARK(BM_DispatchToComponents)->Unit(benchmark::kMillisecond);

// Baseline: the same posts and one bus dispatch with a no-op callback.
static void BM_RawPostDispatch(benchmark::State& state)
{
    tnMessage::SocketId socket = 0;
    tnMessage::NewSocket("bench_raw", &socket);
    // The same path and fragment as in the component benchmark keep the posts comparable, though
    // no object has this address here: the callback takes the messages straight from the socket.
    tnMessage::URL receiver = Receiver(socket, tnHashString64("/target"), tnHashString64("comp"));
    uint64_t sum = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < MESSAGES; ++i)
            tnMessage::Post(0, &receiver, (uint64_t)i, 0, 0, 0, 0, 0);
        tnMessage::Dispatch(socket, NoOpCallback, &sum);
    }
    // Using the sum keeps the compiler from discarding the callback's additions.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * MESSAGES);
    tnMessage::DeleteSocket(socket);
}
BENCHMARK(BM_RawPostDispatch)->Unit(benchmark::kMillisecond);
