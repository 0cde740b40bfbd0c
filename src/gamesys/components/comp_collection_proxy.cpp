// Collection proxies: the world's fixed table, the load, init, enable and
// unload messages, synchronous and asynchronous loads, and the child
// collection's passes with the proxy's time step.
#include "gamesys/components/comp_collection_proxy.h"

#include <string.h>
#include <tnsdk/tlib/assert.h>

#include "gameobject/gameobject_tdf.h"
#include "gamesys/components/comp_helpers.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Runs a child collection for each proxy component, controlled by messages. A load gets the
    // collection at once or through a preloader that the update advances; init and enable then
    // prepare it, and the update passes it a time step scaled by the proxy. Enabling and disabling
    // only record a request, which the update turns into the state that rendering, post-update and
    // input follow. The answers to load and unload go back to the sender of the request, whose
    // address is kept in the component. Entries stay at a fixed place in the world's table, since
    // user data points at them.
    static const tnHash64 MESSAGE_LOAD = tnHashString64("load");
    static const tnHash64 MESSAGE_ASYNC_LOAD = tnHashString64("async_load");
    static const tnHash64 MESSAGE_UNLOAD = tnHashString64("unload");
    static const tnHash64 MESSAGE_INIT = tnHashString64("init");
    static const tnHash64 MESSAGE_FINAL = tnHashString64("final");
    static const tnHash64 MESSAGE_RESET_TIME_STEP = tnHashString64("reset_time_step");
    static const tnHash64 MESSAGE_PROXY_LOADED = tnHashString64("proxy_loaded");
    static const tnHash64 MESSAGE_PROXY_UNLOADED = tnHashString64("proxy_unloaded");

    // Microseconds of loading work per running preloader and frame.
    static const uint32_t PROXY_LOAD_SOFT_LIMIT = 10000;

    void SetCollectionProxyCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionProxyNewWorld;
        type->m_DeleteWorldFunction = CompCollectionProxyDeleteWorld;
        type->m_CreateFunction = CompCollectionProxyCreate;
        type->m_DestroyFunction = CompCollectionProxyDestroy;
        type->m_FinalFunction = CompCollectionProxyFinal;
        type->m_AddToUpdateFunction = CompCollectionProxyAddToUpdate;
        type->m_UpdateFunction = CompCollectionProxyUpdate;
        type->m_RenderFunction = CompCollectionProxyRender;
        type->m_PostUpdateFunction = CompCollectionProxyPostUpdate;
        type->m_OnMessageFunction = CompCollectionProxyOnMessage;
        type->m_OnInputFunction = CompCollectionProxyOnInput;
        type->m_IterChildren = CompCollectionProxyIterChildren;
    }

    static CollectionProxyComponent* FromUserData(const ComponentUserData* user_data)
    {
        // The address written by CompCollectionProxyCreate; it stays good because the table is
        // sized once and doesn't grow.
        return (CollectionProxyComponent*)(uintptr_t)*user_data;
    }

    static tnResource::HFactory Factory(const void* context)
    {
        return ((const CollectionProxyContext*)context)->m_Factory;
    }

    static const char* CollectionPath(const CollectionProxyComponent* c)
    {
        return c->m_Resource->m_Desc->m_Collection;
    }

    CreateResult CompCollectionProxyNewWorld(const ComponentNewWorldParams* params)
    {
        const uint32_t max = ((CollectionProxyContext*)params->m_Context)->m_MaxCollectionProxyCount;
        CollectionProxyWorld* world = new CollectionProxyWorld();
        world->m_Components.SetCapacity(max);
        // The array gets its full size at once, so an index from the pool addresses an entry
        // directly and no later growth moves the entries.
        world->m_Components.SetSize(max);
        // With a maximum of 0 there is no entry to clear and Begin need not point at anything.
        if (max)
            memset((void*)world->m_Components.Begin(), 0, sizeof(CollectionProxyComponent) * max);
        world->m_Free.SetCapacity(max);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionProxyDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            // Free entries are zeroed and so are skipped here, as are proxies without a loaded
            // child. What remains are children still loaded when the world goes away.
            if (!c->m_Collection)
                continue;
            // Finalizing needs the collection alive, so it comes before the release.
            // CompCollectionProxyFinal clears the flag, which keeps a child from being finalized
            // twice.
            if (c->m_Initialized)
                Final(c->m_Collection);
            tnResource::Release(Factory(params->m_Context), c->m_Collection);
        }
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionProxyCreate(const ComponentCreateParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        if (world->m_Free.Remaining() == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Collection proxy could not be created since the buffer is full (%d), tweak \"%s\" in the config file.",
                         (int)world->m_Free.Capacity(), "collection_proxy.max_count");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        CollectionProxyComponent* c = &world->m_Components[world->m_Free.Pop()];
        memset((void*)c, 0, sizeof(*c));
        // The zeroed entry would have a factor of 0, which gives the child a step of 0 in both
        // modes; 1 makes it run at its parent's speed.
        c->m_TimeStepFactor = 1.0f;
        c->m_Resource = (CollectionProxyResource*)params->m_Resource;
        c->m_Instance = params->m_Instance;
        c->m_ComponentIndex = params->m_ComponentIndex;
        *params->m_UserData = (uintptr_t)c;
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionProxyDestroy(const ComponentDestroyParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        CollectionProxyComponent* c = FromUserData(params->m_UserData);
        // A load may still be running when the proxy goes away; its preloader belongs to the
        // component and has to end with it.
        if (c->m_Preloader)
            tnResource::DestroyPreloader(c->m_Preloader);
        if (c->m_Collection)
            tnResource::Release(Factory(params->m_Context), c->m_Collection);
        world->m_Free.Push((uint32_t)(c - world->m_Components.Begin()));
        // Zeroing takes the entry out of the loops over the table: a null collection, a null
        // resource and a cleared update flag are what they test to skip it.
        memset((void*)c, 0, sizeof(*c));
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionProxyFinal(const ComponentFinalParams* params)
    {
        CollectionProxyComponent* c = FromUserData(params->m_UserData);
        // Does nothing for a child that was never initialized or that a final message has already
        // finalized.
        if (c->m_Initialized)
        {
            c->m_Initialized = 0;
            Final(c->m_Collection);
        }
        return CREATE_RESULT_OK;
    }

    CreateResult CompCollectionProxyAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    static void PostProxyLoaded(const CollectionProxyComponent* c)
    {
        // Without a valid socket nobody can receive the answer, so nothing is posted and nothing
        // is logged.
        if (!tnMessage::IsSocketValid(c->m_LoadSender.m_Socket))
            return;
        // The addresses of the load message are swapped: its sender becomes the receiver, and the
        // proxy it was sent to appears as the sender.
        tnMessage::Result r = tnMessage::Post(&c->m_LoadReceiver, &c->m_LoadSender, MESSAGE_PROXY_LOADED, 0, 0, 0, 0, 0);
        if (r != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "proxy_loaded could not be posted: %d", (int)r);
    }

    static void PostProxyUnloaded(const CollectionProxyComponent* c)
    {
        if (!tnMessage::IsSocketValid(c->m_UnloadSender.m_Socket))
            return;
        tnMessage::URL sender;
        tnMessage::ClearURL(&sender);
        // For an unload only the requester's address was kept, so the proxy's own URL is rebuilt
        // from its collection's socket, its object's id and its component id.
        sender.m_Socket = GetMessageSocket(GetCollection(c->m_Instance));
        sender.m_Path = GetId(c->m_Instance);
        GetComponentId(c->m_Instance, c->m_ComponentIndex, &sender.m_Fragment);
        tnMessage::Result r = tnMessage::Post(&sender, &c->m_UnloadSender, MESSAGE_PROXY_UNLOADED, 0, 0, 0, 0, 0);
        if (r != tnMessage::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "proxy_unloaded could not be posted: %d", (int)r);
    }

    // Carries what OnCollectionLoaded needs through the preloader's untyped pointer. It is a local
    // of the update loop, so the callback must not keep the pointer.
    struct LoadContext
    {
        tnResource::HFactory      m_Factory;
        CollectionProxyComponent* m_Component;
    };

    // Acquires the collection the preloader has loaded.
    static bool OnCollectionLoaded(void* user_data)
    {
        LoadContext* context = (LoadContext*)user_data;
        CollectionProxyComponent* c = context->m_Component;
        if (tnResource::Get(context->m_Factory, CollectionPath(c), "collectionc", (void**)&c->m_Collection) != tnResource::RESULT_OK)
        {
            // The other methods take a nonnull m_Collection to mean loaded, so a failed attempt
            // must leave it null.
            c->m_Collection = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The collection %s could not be loaded.", CollectionPath(c));
            return false;
        }
        return true;
    }

    // The child's step this frame; also advances the discrete-mode accumulator.
    static float ChildStep(CollectionProxyComponent* c, float dt)
    {
        // Continuous mode returns the scaled step directly. Discrete mode saves it up and hands
        // out a whole dt when enough has gathered: with a factor of 0.5 and a dt of 0.25, the
        // first frame saves 0.125 and returns 0, the second reaches 0.25, returns 0.25 and leaves
        // 0.
        const float s = c->m_TimeStepFactor * dt;
        if (c->m_TimeStepMode == tnGameSystemTDF::TIME_STEP_MODE_CONTINUOUS)
        {
            // Drops time left from discrete mode, so that switching back later starts from zero.
            c->m_AccumulatedTime = 0.0f;
            return s;
        }
        c->m_AccumulatedTime += s;
        if (c->m_AccumulatedTime >= dt)
        {
            c->m_AccumulatedTime -= dt;
            return dt;
        }
        return 0.0f;
    }

    UpdateResult CompCollectionProxyUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("CollectionProxy", "Update");
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        const float dt = params->m_UpdateContext->m_DT;
        UpdateResult result = UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            // The flag is 0 both for free entries and for proxies not yet added, so neither loads
            // nor updates a child.
            if (!c->m_AddedToUpdate)
                continue;
            if (c->m_Preloader)
            {
                LoadContext context = {Factory(params->m_Context), c};
                // The limit applies to each call, so three proxies loading at once can take about
                // 30 ms of a frame together. A pending result keeps the preloader for the next
                // frame.
                tnResource::Result r = tnResource::UpdatePreloader(c->m_Preloader, OnCollectionLoaded, &context, PROXY_LOAD_SOFT_LIMIT);
                if (r != tnResource::RESULT_PENDING)
                {
                    // The preloader is finished on success and on failure alike. Clearing the
                    // pointer lets a new load message through, since OnLoad turns requests away
                    // while it is set.
                    tnResource::DestroyPreloader(c->m_Preloader);
                    c->m_Preloader = 0;
                    // A failed asynchronous load sends no answer to the requester.
                    if (r == tnResource::RESULT_OK)
                        PostProxyLoaded(c);
                }
            }
            if (c->m_Collection)
            {
                // The one place where m_Enabled takes over the request. Rendering, post-update and
                // input test m_Enabled, so a message that arrives between passes doesn't switch
                // the child on or off halfway through a frame.
                c->m_Enabled = c->m_EnableRequested;
                if (c->m_Enabled)
                {
                    UpdateContext child;
                    // A step of 0 still updates the child; in discrete mode the frames in between
                    // are passed on with no time elapsed.
                    child.m_DT = ChildStep(c, dt);
                    // A failure is remembered in the result, but the remaining proxies still get
                    // their update.
                    if (!Update(c->m_Collection, &child))
                        result = UPDATE_RESULT_UNKNOWN_ERROR;
                }
                else
                {
                    // Time saved before a disable is dropped, so the child doesn't get an early
                    // step when it is enabled again.
                    c->m_AccumulatedTime = 0.0f;
                }
            }
            // Stands outside the collection test because the collection is already null after an
            // unload. The answer therefore goes out in the first update after the unload message.
            if (c->m_UnloadPending)
            {
                c->m_UnloadPending = 0;
                PostProxyUnloaded(c);
            }
        }
        return result;
    }

    UpdateResult CompCollectionProxyRender(const ComponentsRenderParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        UpdateResult result = UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            // The update flag needn't be tested, since m_Enabled is set only in the update of a
            // proxy that has been added.
            if (c->m_Collection && c->m_Enabled && !Render(c->m_Collection))
                result = UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return result;
    }

    UpdateResult CompCollectionProxyPostUpdate(const ComponentsPostUpdateParams* params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params->m_World;
        UpdateResult result = UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            // Uses the same condition as rendering, so a child gets either both passes or neither
            // while its state is unchanged.
            if (c->m_Collection && c->m_Enabled && !PostUpdate(c->m_Collection))
                result = UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return result;
    }

    static UpdateResult OnLoad(const tnMessage::Message* message, tnResource::HFactory factory, CollectionProxyComponent* c, bool async)
    {
        // Loading twice is reported but isn't a failure of the pass, so the result stays OK and
        // the present child is left alone.
        if (c->m_Collection)
        {
            LogMessageError(message, "The collection %s could not be loaded since it was already.", CollectionPath(c));
            return UPDATE_RESULT_OK;
        }
        // The running load goes on, and its answer still goes to the first requester, because the
        // addresses below aren't overwritten.
        if (c->m_Preloader)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The collection %s is already being loaded.", CollectionPath(c));
            return UPDATE_RESULT_OK;
        }
        // A load that follows an unload before the next update cancels the proxy_unloaded answer
        // still waiting.
        c->m_UnloadPending = 0;
        // Kept in the component because an asynchronous load is answered in a later update, when
        // this message is no longer at hand.
        c->m_LoadSender = message->m_Sender;
        c->m_LoadReceiver = message->m_Receiver;
        if (async)
        {
            // Only starts the load; CompCollectionProxyUpdate advances it and posts the answer.
            c->m_Preloader = tnResource::CreatePreloader(factory, CollectionPath(c));
            return UPDATE_RESULT_OK;
        }
        // The synchronous load completes within this call, so the answer can be posted right away,
        // and a failure is returned as an error.
        if (tnResource::Get(factory, CollectionPath(c), "collectionc", (void**)&c->m_Collection) != tnResource::RESULT_OK)
        {
            c->m_Collection = 0;
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The collection %s could not be loaded.", CollectionPath(c));
            return UPDATE_RESULT_UNKNOWN_ERROR;
        }
        PostProxyLoaded(c);
        return UPDATE_RESULT_OK;
    }

    static void OnUnload(const tnMessage::Message* message, tnResource::HFactory factory, CollectionProxyComponent* c)
    {
        // An unload also stops a load in progress. If no collection has been acquired by then, the
        // call ends at the test below and no proxy_unloaded follows.
        if (c->m_Preloader)
        {
            tnResource::DestroyPreloader(c->m_Preloader);
            c->m_Preloader = 0;
        }
        if (!c->m_Collection)
        {
            LogMessageError(message, "The collection %s could not be unloaded since it was never loaded.", CollectionPath(c));
            return;
        }
        tnResource::Release(factory, c->m_Collection);
        c->m_Collection = 0;
        c->m_Initialized = 0;
        // Cleared here rather than left to the update, because CompCollectionProxyOnInput tests
        // only this flag before it passes input to the collection.
        c->m_Enabled = 0;
        // Without this, the next collection loaded would start enabled, as the update copies the
        // request as soon as a collection is there.
        c->m_EnableRequested = 0;
        c->m_UnloadPending = 1;
        c->m_UnloadSender = message->m_Sender;
    }

    // Shared by init and enable, since enabling may initialize the child as well.
    static const char* const NOT_LOADED_ERROR = "The collection %s could not be initialized since it has not been loaded.";

    UpdateResult CompCollectionProxyOnMessage(const ComponentOnMessageParams* params)
    {
        CollectionProxyComponent* c = FromUserData(params->m_UserData);
        const tnMessage::Message* message = params->m_Message;
        const tnResource::HFactory factory = Factory(params->m_Context);
        const tnHash64 id = message->m_Id;
        // Both kinds of load share one path and differ only in the last argument; theirs is the
        // only result passed on, while the other messages end in OK.
        if (id == MESSAGE_LOAD || id == MESSAGE_ASYNC_LOAD)
            return OnLoad(message, factory, c, id == MESSAGE_ASYNC_LOAD);
        if (id == MESSAGE_UNLOAD)
        {
            OnUnload(message, factory, c);
        }
        else if (id == MESSAGE_INIT)
        {
            if (!c->m_Collection)
                LogMessageError(message, NOT_LOADED_ERROR, CollectionPath(c));
            else if (c->m_Initialized)
                LogMessageError(message, "The collection %s could not be initialized since it has been already.", CollectionPath(c));
            else
            {
                // Initializing doesn't enable: the child isn't updated or rendered until an enable
                // message has arrived and an update has run.
                Init(c->m_Collection);
                c->m_Initialized = 1;
            }
        }
        else if (id == MESSAGE_FINAL)
        {
            if (!c->m_Initialized || !c->m_Collection)
                LogMessageError(message, "The collection %s could not be finalized since it was never initialized.", CollectionPath(c));
            else
            {
                Final(c->m_Collection);
                c->m_Initialized = 0;
            }
        }
        else if (id == tnGameObjectTDF::Enable::m_TDFDescriptor->m_NameHash)
        {
            if (!c->m_Collection)
                LogMessageError(message, NOT_LOADED_ERROR, CollectionPath(c));
            else if (c->m_Enabled || c->m_EnableRequested)
                LogMessageError(message, "The collection %s could not be enabled since it is already.", CollectionPath(c));
            else
            {
                c->m_EnableRequested = 1;
                // An earlier init message may have done this already, and a child must not be
                // initialized twice.
                if (!c->m_Initialized)
                {
                    Init(c->m_Collection);
                    c->m_Initialized = 1;
                }
            }
        }
        else if (id == tnGameObjectTDF::Disable::m_TDFDescriptor->m_NameHash)
        {
            if (c->m_Enabled && c->m_EnableRequested)
                c->m_EnableRequested = 0;
            else
                LogMessageError(message, "The collection %s could not be disabled since it is not enabled.", CollectionPath(c));
        }
        else if (message->m_Descriptor == (uintptr_t)tnGameSystemTDF::SetTimeStep::m_TDFDescriptor)
        {
            // Recognized by descriptor, unlike the messages above, because the data is read as
            // this type. The new values count from the next ChildStep on.
            const tnGameSystemTDF::SetTimeStep* set = (const tnGameSystemTDF::SetTimeStep*)message->m_Data;
            c->m_TimeStepFactor = set->m_Factor;
            c->m_TimeStepMode = (uint32_t)set->m_Mode;
        }
        else if (id == MESSAGE_RESET_TIME_STEP)
        {
            c->m_TimeStepFactor = 1.0f;
            // The saved time needn't be cleared here; ChildStep does that on its first continuous
            // step.
            c->m_TimeStepMode = tnGameSystemTDF::TIME_STEP_MODE_CONTINUOUS;
        }
        return UPDATE_RESULT_OK;
    }

    InputResult CompCollectionProxyOnInput(const ComponentOnInputParams* params)
    {
        CollectionProxyComponent* c = FromUserData(params->m_UserData);
        // An enabled proxy has a collection: the flag is set only while one is loaded and cleared
        // when it is unloaded, so the dispatch below needs no null test.
        if (!c->m_Enabled)
            return INPUT_RESULT_IGNORED;
        // The child gets a copy, so whether it consumed the input is read from there and passed on
        // as the result, and the caller's action isn't written to.
        InputAction action = *params->m_InputAction;
        DispatchInput(c->m_Collection, &action, 1);
        return action.m_Consumed ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
    }

    // Yields the child collection once.
    static bool NextChild(SceneNodeIterator* it)
    {
        HCollection collection = (HCollection)(uintptr_t)it->m_State[0];
        if (!collection)
            return false;
        // Clearing the state ends the iteration, as the next call finds no collection and returns
        // false.
        it->m_State[0] = 0;
        it->m_Node.m_Type = SCENE_NODE_TYPE_COLLECTION;
        it->m_Node.m_ComponentType = 0;
        it->m_Node.m_Node = collection;
        return true;
    }

    void CompCollectionProxyIterChildren(SceneNodeIterator* it, SceneNode* node)
    {
        // The node must be a component node, because its m_Node is read as a proxy component
        // below.
        TN_ASSERT(node->m_Type == SCENE_NODE_TYPE_COMPONENT && node->m_ComponentType);
        const CollectionProxyComponent* c = (const CollectionProxyComponent*)node->m_Node;
        it->m_Parent = *node;
        memset((void*)&it->m_Node, 0, sizeof(it->m_Node));
        it->m_NextChild = NextChild;
        // A proxy with nothing loaded stores 0 here, so NextChild yields no node at all.
        it->m_State[0] = (uintptr_t)c->m_Collection;
    }

    uint64_t CompCollectionProxyGetUrlHash(CollectionProxyWorld* world, tnHash64 instance_id, uint16_t component_index)
    {
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const CollectionProxyComponent* c = &world->m_Components[i];
            // A null resource marks a free entry, whose instance is null as well, so it is tested
            // before GetId. The component index separates several proxies on one object: with
            // proxies at 1 and 2, the id alone would match both.
            if (c->m_Resource && GetId(c->m_Instance) == instance_id && c->m_ComponentIndex == component_index)
                return c->m_Resource->m_UrlHash;
        }
        // Zero stands for no match, so the caller can't tell it from a stored hash that is itself
        // 0.
        return 0;
    }
}
