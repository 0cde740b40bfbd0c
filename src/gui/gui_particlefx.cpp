// Particle-effect nodes: the scene's live list of the particle instances its
// nodes play, their transforms at play, render constants, and retirement of
// sleeping instances together with the deleted nodes that waited for them.
#include "gui/gui.h"

#include <stdlib.h>

#include <tnsdk/tlib/transform.h>
#include "gui/gui_private.h"
#include "gui/gui_script_lua.h"
#include "particle/particle.h"
#include "tlib/diag/log.h"

namespace tnGui
{
    // Keeps the scene's live list, where PlayNodeParticlefx pushes one record per started
    // instance, tied to its node by handle. Stopping and render constants walk that list, so they
    // reach each instance the node still plays, not just the latest one. Stopped instances stay
    // listed until RetireParticlefx finds them asleep, destroys them and frees a deleted node that
    // waited. A record whose node handle is 0 has outlived its node and is retired without
    // touching one. On deletion a node either loses its instances at once or is marked pending and
    // left for retirement.
    static bool IsParticlefxNode(const InternalNode* n)
    {
        return GetNodeTypeBits(n) == NODE_TYPE_PARTICLEFX;
    }

    // Stores only the id, which must already be registered with the scene. Instances already
    // playing are untouched; the new effect shows at the next play.
    Result SetNodeParticlefx(Scene* scene, HNode node, tnHash64 particlefx_id)
    {
        InternalNode* n = GetNode(scene, node);
        if (!IsParticlefxNode(n))
            return RESULT_WRONG_TYPE;
        if (!scene->m_Particlefxs.Get(particlefx_id))
            return RESULT_RESOURCE_NOT_FOUND;
        n->m_ParticlefxHash = particlefx_id;
        return RESULT_OK;
    }

    Result GetNodeParticlefx(Scene* scene, HNode node, tnHash64* out_particlefx_id)
    {
        const InternalNode* n = GetNode(scene, node);
        // On a wrong type the output is left unwritten.
        if (!IsParticlefxNode(n))
            return RESULT_WRONG_TYPE;
        *out_particlefx_id = n->m_ParticlefxHash;
        return RESULT_OK;
    }

    // The instance never came to own the callback's user data.
    static void FreeCallbackData(tnParticle::EmitterStateCallbackData* callback_data)
    {
        if (callback_data)
        {
            free(callback_data->m_UserData);
            // Cleared so the caller's struct keeps no pointer to freed memory.
            callback_data->m_UserData = 0;
        }
    }

    // Takes over the callback's user data whatever the outcome: a created instance owns it, and on
    // each failure it is freed here. The caller must not free it again.
    Result PlayNodeParticlefx(Scene* scene, HNode node, tnParticle::EmitterStateCallbackData* callback_data)
    {
        InternalNode* n = GetNode(scene, node);
        Result result = RESULT_OK;
        tnParticle::Prototype** prototype = 0;
        if (!IsParticlefxNode(n))
        {
            result = RESULT_WRONG_TYPE;
        }
        else if (n->m_ParticlefxHash == 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Particle FX node does not have a particle fx set");
            result = RESULT_RESOURCE_NOT_FOUND;
        }
        else if (scene->m_AliveParticlefxs.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Particle FX gui component buffer is full (%d), component disregarded. Increase 'gui.max_particlefx_count' as needed",
                         (int)scene->m_AliveParticlefxs.Capacity());
            result = RESULT_OUT_OF_RESOURCES;
        }
        else if (!(prototype = scene->m_Particlefxs.Get(n->m_ParticlefxHash)))
        {
            // The id is looked up again at play, since the node holds a hash and not the prototype
            // itself.
            result = RESULT_RESOURCE_NOT_FOUND;
        }
        // The refusals above all leave through here, before an instance exists, so the user data
        // is released in one place.
        if (result != RESULT_OK)
        {
            FreeCallbackData(callback_data);
            return result;
        }

        tnParticle::Context* context = scene->m_ParticlefxContext;
        const tnParticle::InstanceHandle instance = tnParticle::CreateInstance(context, *prototype, callback_data);
        if (!instance)
        {
            FreeCallbackData(callback_data);
            return RESULT_OUT_OF_RESOURCES;
        }

        // This changes the node itself, so the mode remains "Fit" after the play. The warning
        // appears once per process, naming only the first node that hit it.
        if (GetStateBits(n->m_State, STATE_ADJUST_MODE_SHIFT, STATE_ADJUST_MODE_BITS) == ADJUST_MODE_STRETCH)
        {
            SetStateBits(&n->m_State, STATE_ADJUST_MODE_SHIFT, ADJUST_MODE_FIT, STATE_ADJUST_MODE_BITS);
            static bool warned = false;
            if (!warned)
            {
                warned = true;
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Adjust mode \"Stretch\" is not supported by particlefx nodes, falling back to \"Fit\" instead (node '%s').",
                             tnHashReverseSafe64(n->m_NodeId));
            }
        }

        tnVMath::Matrix4 world;
        CalculateNodeTransform(scene, node, CALCULATE_NODE_INCLUDE_SIZE, &world);
        const tnTransform::Transform transform = tnTransform::FromMatrix4(world);
        tnParticle::SetPosition(context, instance, tnVMath::Point3(transform.GetTranslation()));
        tnParticle::SetRotation(context, instance, transform.GetRotation());
        // The instance takes a single scale factor, so only x counts: a world scale of (2, 3, 1)
        // plays at 2.
        tnParticle::SetScale(context, instance, transform.GetScale().getX());

        ParticlefxInstanceRecord record;
        record.m_Instance = instance;
        record.m_Prototype = *prototype;
        record.m_Node = node;
        record.m_LuaCallbackData = 0;
        // Comparing the callback is what proves the user data's type before the cast. With another
        // callback the field stays null, and its data is never read as a Lua record.
        if (callback_data && callback_data->m_StateChangedCallback == LuaParticlefxStateChanged)
            record.m_LuaCallbackData = (LuaParticlefxCallbackData*)callback_data->m_UserData;
        // The Full() test above guarantees room for this entry.
        scene->m_AliveParticlefxs.Push(record);
        n->m_ParticlefxPrototype = *prototype;
        // Replaces the handle of an earlier play. That older instance goes on playing and stays
        // reachable through the live list.
        n->m_ParticleInstance = instance;
        tnParticle::StartInstance(context, instance);
        return RESULT_OK;
    }

    // Calls fn(instance) for every live instance the node plays.
    template <typename FN>
    static Result ForEachInstanceOf(Scene* scene, HNode node, FN fn)
    {
        if (!IsParticlefxNode(GetNode(scene, node)))
            return RESULT_WRONG_TYPE;
        for (uint32_t i = 0; i < scene->m_AliveParticlefxs.Size(); ++i)
        {
            // Entries detached from a deleted node hold 0 and are passed over. A node with nothing
            // playing still yields RESULT_OK.
            if (scene->m_AliveParticlefxs[i].m_Node == node)
                fn(scene->m_AliveParticlefxs[i].m_Instance);
        }
        return RESULT_OK;
    }

    Result StopNodeParticlefx(Scene* scene, HNode node)
    {
        tnParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachInstanceOf(scene, node, [context](uint32_t instance) { tnParticle::StopInstance(context, instance); });
    }

    // Reaches only the instances live at the time of the call. Nothing is kept on the node, so an
    // instance played later starts without the constant.
    Result SetNodeParticlefxRenderConstant(Scene* scene, HNode node, tnHash64 emitter_id, tnHash64 constant_id, const tnVMath::Vector4& value)
    {
        tnParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachInstanceOf(scene, node, [&](uint32_t instance) {
            tnParticle::SetRenderConstant(context, instance, emitter_id, constant_id, value);
        });
    }

    Result ResetNodeParticlefxRenderConstant(Scene* scene, HNode node, tnHash64 emitter_id, tnHash64 constant_id)
    {
        tnParticle::Context* context = scene->m_ParticlefxContext;
        return ForEachInstanceOf(scene, node, [&](uint32_t instance) {
            tnParticle::ResetRenderConstant(context, instance, emitter_id, constant_id);
        });
    }

    // Includes stopped instances, and those whose node is gone, until they are retired.
    uint32_t GetParticlefxCount(Scene* scene)
    {
        return scene->m_AliveParticlefxs.Size();
    }

    uint32_t GetParticlefxEmitterCount(Scene* scene)
    {
        uint32_t count = 0;
        for (uint32_t i = 0; i < scene->m_AliveParticlefxs.Size(); ++i)
            count += tnParticle::GetInstanceEmitterCount(scene->m_ParticlefxContext, scene->m_AliveParticlefxs[i].m_Instance);
        return count;
    }

    // The instance frees the gui module's record with free(), so the Lua
    // callback inside goes first; no state change reaches it afterwards.
    static void DestroyLiveInstance(Scene* scene, const ParticlefxInstanceRecord& record)
    {
        if (record.m_LuaCallbackData)
            LuaDeleteParticlefxCallback(record.m_LuaCallbackData);
        tnParticle::DestroyInstance(scene->m_ParticlefxContext, record.m_Instance);
    }

    // Immediate deletion destroys the instances, except one whose Lua callback is running.
    // Otherwise they are stopped but keep their node handle, through which RetireEntry later finds
    // and frees the node.
    void DeleteParticlefxNode(Scene* scene, InternalNode* n, bool delete_immediately)
    {
        const HNode node = GetNodeHandle(n);
        tnArray<ParticlefxInstanceRecord>& live = scene->m_AliveParticlefxs;
        uint32_t i = 0;
        while (i < live.Size())
        {
            if (live[i].m_Node != node)
            {
                ++i;
                continue;
            }
            if (delete_immediately && live[i].m_LuaCallbackData && live[i].m_LuaCallbackData->m_Running)
            {
                // Deleted from inside its own callback: the instance is still
                // being updated, so it is stopped and retired once it sleeps.
                live[i].m_Node = 0;
                n->m_ParticleInstance = 0;
                tnParticle::StopInstance(scene->m_ParticlefxContext, live[i].m_Instance);
                ++i;
                continue;
            }
            if (delete_immediately)
            {
                DestroyLiveInstance(scene, live[i]);
                n->m_ParticleInstance = 0;
                // The last entry moves into slot i, so i must not advance: erasing index 0 of [A,
                // B, C] gives [C, B], and C is still to be checked.
                live.EraseSwap(i);
                continue;
            }
            tnParticle::StopInstance(scene->m_ParticlefxContext, live[i].m_Instance);
            SetStateBits(&n->m_State, STATE_DELETION_PENDING_SHIFT, 1);
            ++i;
        }
    }

    // Destroys the instance of live entry i and removes the entry (the last
    // takes its place). A deleted node that waited for it is freed.
    static void RetireEntry(Scene* scene, uint32_t i)
    {
        tnArray<ParticlefxInstanceRecord>& live = scene->m_AliveParticlefxs;
        // Must be a copy, because the loop below zeroes m_Node in this very entry. Through a
        // reference, the comparison would be against 0 from then on, and the node's later entries
        // would be missed.
        const ParticlefxInstanceRecord record = live[i];
        if (record.m_Node)
        {
            InternalNode* n = GetNode(scene, record.m_Node);
            // Only the latest instance clears the handle: if 7 and then 9 were played, retiring 7
            // leaves 9 in place.
            if (n->m_ParticleInstance == record.m_Instance)
                n->m_ParticleInstance = 0;
            if (GetStateBits(n->m_State, STATE_DELETION_PENDING_SHIFT))
            {
                // The first instance to retire frees the node, so its other entries are detached
                // beforehand. Otherwise their own retirement would pass a dead handle to GetNode,
                // which asserts.
                for (uint32_t j = 0; j < live.Size(); ++j)
                {
                    if (live[j].m_Node == record.m_Node)
                        live[j].m_Node = 0;
                }
                FreeSlot(scene, n);
            }
        }
        DestroyLiveInstance(scene, record);
        live.EraseSwap(i);
    }

    void RetireParticlefx(Scene* scene)
    {
        tnArray<ParticlefxInstanceRecord>& live = scene->m_AliveParticlefxs;
        uint32_t i = 0;
        while (i < live.Size())
        {
            // After a retirement the same index is tested again, as it now holds the former last
            // entry.
            if (tnParticle::IsSleeping(scene->m_ParticlefxContext, live[i].m_Instance))
                RetireEntry(scene, i);
            else
                ++i;
        }
    }

    // Nodes still named by the list must be alive when this runs, since RetireEntry looks them up.
    // Nodes pending deletion are freed on the way.
    void DestroyParticlefxInstances(Scene* scene)
    {
        // Taking the last entry each time means no other entry has to move.
        while (!scene->m_AliveParticlefxs.Empty())
            RetireEntry(scene, scene->m_AliveParticlefxs.Size() - 1);
    }
}
