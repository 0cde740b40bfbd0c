// The `particlefx` module. A play that takes a function keeps it in the
// module's table of callbacks and hands the component only ids: the callback
// kind the module registered and the entry's versioned id.
#include "gamesys/scripts/script_particlefx.h"

#include <string.h>

#include <tnsdk/tlib/array.h>

#include "gamesys/components/comp_particlefx.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/gamesys_tdf.h"
#include "script/script.h"
#include "script/script_hash.h"
#include "script/script_msg.h"
#include "script/script_vmath.h"
#include "tdf/tdf.h"

namespace tnGameSystem
{
    // ---- the table of Lua callbacks

    // An id is (generation << 32) | slot; freeing a slot bumps its generation,
    // so an id outlives its callback harmlessly.
    struct CallbackSlot
    {
        tnScript::LuaCallback* m_Callback; // null while free
        // Starts at 1 and skips 0 on wrap, so no id handed out is ever 0. Slot 3 at generation 2
        // gives the id 0x200000003.
        uint32_t               m_Generation;
    };

    // Slots are reused but never removed, so an index stays valid for good. A reference into the
    // array does not: adding a callback can move the storage.
    static tnArray<CallbackSlot> g_Callbacks;
    // Indices of the slots that hold no callback, used as a stack: the slot freed last is reused
    // first.
    static tnArray<uint32_t>     g_FreeSlots;
    // Zero until the module is registered; a play with a function is refused while it is.
    static uint64_t              g_CallbackKind = 0;

    static const uint32_t CALLBACK_TABLE_GROWTH = 64;

    // Takes over the callback and returns the id that stands for it. A freed slot is preferred and
    // keeps the generation its release gave it; a new slot starts at generation 1. The very first
    // callback gets slot 0 and so the id 1 << 32, or 4294967296.
    static uint64_t AddCallback(tnScript::LuaCallback* callback)
    {
        uint32_t slot;
        if (!g_FreeSlots.Empty())
        {
            slot = g_FreeSlots.Back();
            g_FreeSlots.Pop();
        }
        else
        {
            if (g_Callbacks.Full())
            {
                g_Callbacks.OffsetCapacity(CALLBACK_TABLE_GROWTH);
                // Keeps room for every slot to be free at once, so the push in RemoveCallback
                // cannot overflow the list.
                g_FreeSlots.SetCapacity(g_Callbacks.Capacity());
            }
            slot = g_Callbacks.Size();
            g_Callbacks.Push(CallbackSlot{0, 1});
        }
        g_Callbacks[slot].m_Callback = callback;
        return (uint64_t)g_Callbacks[slot].m_Generation << 32 | slot;
    }

    // The low 32 bits select the slot and the high 32 bits must equal its current generation.
    // After slot 3 moves from generation 2 to 3, the id 0x200000003 finds nothing, even when the
    // slot holds a new callback.
    static tnScript::LuaCallback* FindCallback(uint64_t id)
    {
        const uint32_t slot = (uint32_t)id;
        if (slot >= g_Callbacks.Size() || g_Callbacks[slot].m_Generation != (uint32_t)(id >> 32))
            return 0;
        return g_Callbacks[slot].m_Callback;
    }

    // Harmless to repeat: the first call bumps the generation, so a second one with the same id
    // finds no callback and returns. The state callback and the release callback both rely on
    // this, as either may come first.
    static void RemoveCallback(uint64_t id)
    {
        tnScript::LuaCallback* callback = FindCallback(id);
        if (!callback)
            return;
        CallbackSlot& slot = g_Callbacks[(uint32_t)id];
        slot.m_Callback = 0;
        // A generation that wraps from 0xFFFFFFFF to 0 is moved on to 1, which keeps 0 out of the
        // ids.
        if (++slot.m_Generation == 0)
            slot.m_Generation = 1;
        g_FreeSlots.Push((uint32_t)id);
        // Deleted last, when the slot is already free and the id is stale, so nothing can find the
        // callback through the table any more.
        tnScript::DeleteCallback(callback);
    }

    // Copies the words out instead of casting, so the user data needs no particular alignment. The
    // second word is the callback id.
    static uint64_t CallbackId(void* user_data)
    {
        uint64_t words[2];
        memcpy(words, user_data, sizeof(words));
        return words[1];
    }

    void EmitterStateChangedCallback(uint32_t awake_emitter_count, tnHash64 emitter_id, tnParticle::EmitterState state, void* user_data)
    {
        // Both words are copied to locals before any Lua runs, so nothing below depends on the
        // user data still being there after the call.
        uint64_t words[2];
        memcpy(words, user_data, sizeof(words));
        const uint64_t id = words[1];
        tnScript::LuaCallback* callback = FindCallback(id);
        if (!callback || !tnScript::IsCallbackAlive(callback))
            return;
        lua_State* L = tnScript::GetCallbackThread(callback);
        TN_LUA_STACK_CHECK(L, 0);
        // A failed prepare has nothing to finish, so this branch drops the entry and returns
        // without FinishCallback.
        if (!tnScript::PrepareCallback(callback))
        {
            // The script instance is gone.
            RemoveCallback(id);
            return;
        }
        tnScript::PushHashValue(L, words[0]);
        tnScript::PushHashValue(L, emitter_id);
        lua_pushnumber(L, (lua_Number)state);
        // Four arguments for three pushes: the first, the script's self, was already placed behind
        // the function by PrepareCallback.
        tnScript::ProtectedCall(L, 4, 0);
        // Has to come before the removal below, which deletes the callback. That removal happens
        // when an emitter falls asleep and none is left awake, and it goes by id because the table
        // may have changed during the call.
        tnScript::FinishCallback(callback);
        // The function may have played more effects: the table may have moved.
        if (awake_emitter_count == 0 && state == tnParticle::EMITTER_STATE_SLEEPING)
            RemoveCallback(id);
    }

    // The entry may already be gone because the last emitter fell asleep; the id is stale then and
    // this does nothing.
    void ReleaseEmitterStateCallback(void* user_data)
    {
        RemoveCallback(CallbackId(user_data));
    }

    // ---- the module

    static tnMessage::Result Post(tnGameObject::HInstance instance, const tnMessage::URL& sender,
                                  const tnMessage::URL& receiver, const tnTDF::MessageDesc* desc, const void* payload, uint32_t size)
    {
        // The descriptor supplies the message id through its name hash and also travels along as
        // an integer, while the calling instance goes in as user data.
        return tnMessage::Post(&sender, &receiver, desc->m_NameHash, (uintptr_t)instance, 0, (uintptr_t)desc, payload, size, 0);
    }

    static int ParticleFX_Play(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        // Counted before any helper touches the stack, so it is the number of arguments the script
        // passed.
        const int top = lua_gettop(L);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        if (top == 0)
            return lua_stack_check.RaiseError("particlefx.play expects atleast URL as parameter");

        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, 1, &receiver, &sender);
        const tnTDF::MessageDesc* desc = tnGameSystemTDF::PlayParticleFx::m_TDFDescriptor;
        // A missing or nil second argument means a play without a callback. That message has no
        // payload at all, while one with a callback carries a complete ParticleFXPlayPayload.
        if (top < 2 || lua_isnil(L, 2))
        {
            Post(instance, sender, receiver, desc, 0, 0);
            return 0;
        }

        // The function is the last argument.
        tnScript::LuaCallback* callback = tnScript::NewCallback(tnScript::GetMainLuaThread(L), top);
        if (!callback || !g_CallbackKind)
        {
            // The callback is not in the table yet, so it has to be deleted here before the error
            // leaves the function. The null test is needed because a failed creation takes this
            // branch too.
            if (callback)
                tnScript::DeleteCallback(callback);
            return lua_stack_check.RaiseError("particlefx.play failed to create callback");
        }
        ParticleFXPlayPayload payload;
        payload.m_CallbackKind = g_CallbackKind;
        // This word is what the Lua function later receives as the component id. A URL without a
        // fragment reports the hash of the object's path instead.
        payload.m_UserData[0] = receiver.m_Fragment ? receiver.m_Fragment : receiver.m_Path;
        // From here on the table owns the callback and the message carries just its id, so a late
        // message cannot hold a dangling pointer.
        payload.m_UserData[1] = AddCallback(callback);
        // A message that was never queued starts no effect that could release the entry, so it is
        // removed at once.
        if (Post(instance, sender, receiver, desc, &payload, sizeof(payload)) != tnMessage::RESULT_OK)
            RemoveCallback(payload.m_UserData[1]);
        return 0;
    }

    static int ParticleFX_Stop(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const int top = lua_gettop(L);
        tnGameObject::HInstance instance = CheckGoInstance(L);
        // Stricter than play: extra arguments are an error here, not just a missing URL.
        if (top != 1)
            return lua_stack_check.RaiseError("particlefx.stop only takes a URL as parameter");
        tnMessage::URL receiver;
        tnMessage::URL sender;
        tnScript::ResolveURLArg(L, 1, &receiver, &sender);
        // The stop message carries a single zero byte as its payload, not an empty one.
        const uint8_t empty = 0;
        Post(instance, sender, receiver, tnGameSystemTDF::StopParticleFx::m_TDFDescriptor, &empty, sizeof(empty));
        return 0;
    }

    // What both constant functions read: the caller, the URL, and the emitter and constant names.
    struct ConstantArgs
    {
        tnGameObject::HInstance m_Instance;
        tnMessage::URL          m_Receiver;
        tnMessage::URL          m_Sender;
        tnHash64                m_EmitterId;
        tnHash64                m_NameHash;
    };

    // Reads arguments 1 to 3 in order, so set_constant and reset_constant agree on their layout
    // and report the earliest bad argument first.
    static ConstantArgs CheckConstantArgs(lua_State* L)
    {
        ConstantArgs args;
        args.m_Instance = CheckGoInstance(L);
        tnScript::ResolveURLArg(L, 1, &args.m_Receiver, &args.m_Sender);
        args.m_EmitterId = tnScript::ArgHashOrString(L, 2);
        args.m_NameHash = tnScript::ArgHashOrString(L, 3);
        return args;
    }

    static int ParticleFX_SetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const ConstantArgs args = CheckConstantArgs(L);
        tnGameSystemTDF::SetConstantParticleFx message;
        message.m_EmitterId = args.m_EmitterId;
        message.m_NameHash = args.m_NameHash;
        // The value is the one argument that reset_constant lacks, so it is read here and not in
        // the shared helper. It is copied axis by axis because the message has its own vector
        // type.
        const tnVMath::Vector4* value = tnScript::ArgVector4(L, 4);
        message.m_Value.m_X = value->getX();
        message.m_Value.m_Y = value->getY();
        message.m_Value.m_Z = value->getZ();
        message.m_Value.m_W = value->getW();
        Post(args.m_Instance, args.m_Sender, args.m_Receiver, tnGameSystemTDF::SetConstantParticleFx::m_TDFDescriptor, &message,
             sizeof(message));
        return 0;
    }

    // Names the emitter and the constant just as set_constant does, but sends no value; a fourth
    // argument is not looked at.
    static int ParticleFX_ResetConstant(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        const ConstantArgs args = CheckConstantArgs(L);
        tnGameSystemTDF::ResetConstantParticleFx message;
        message.m_EmitterId = args.m_EmitterId;
        message.m_NameHash = args.m_NameHash;
        Post(args.m_Instance, args.m_Sender, args.m_Receiver, tnGameSystemTDF::ResetConstantParticleFx::m_TDFDescriptor, &message,
             sizeof(message));
        return 0;
    }

    static const luaL_Reg PARTICLEFX_FUNCTIONS[] = {
        {"play", ParticleFX_Play},
        {"stop", ParticleFX_Stop},
        {"set_constant", ParticleFX_SetConstant},
        {"reset_constant", ParticleFX_ResetConstant},
        {0, 0},
    };

    void ScriptParticleFXRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        const int top = lua_gettop(L);
        // Registered before Lua can see the functions, since play needs the kind in every payload
        // with a callback. The two handlers form a pair: one runs the Lua function, the other
        // drops it.
        g_CallbackKind = RegisterParticleFXCallbackKind(EmitterStateChangedCallback, ReleaseEmitterStateCallback);
        luaL_register(L, "particlefx", PARTICLEFX_FUNCTIONS);
        static const struct
        {
            const char*              m_Name;
            tnParticle::EmitterState m_State;
        } STATES[] = {
            {"EMITTER_STATE_SLEEPING", tnParticle::EMITTER_STATE_SLEEPING},
            {"EMITTER_STATE_PRESPAWN", tnParticle::EMITTER_STATE_PRESPAWN},
            {"EMITTER_STATE_SPAWNING", tnParticle::EMITTER_STATE_SPAWNING},
            {"EMITTER_STATE_POSTSPAWN", tnParticle::EMITTER_STATE_POSTSPAWN},
        };
        // The numbers exposed are the enum values themselves, so a script can compare them
        // directly with the state its callback receives.
        for (const auto& s : STATES)
        {
            lua_pushnumber(L, (lua_Number)s.m_State);
            lua_setfield(L, -2, s.m_Name);
        }
        lua_pop(L, 1);
        // Balance is checked by hand against the height taken at the start: luaL_register left one
        // table and the pop removed it.
        TN_ASSERT(top == lua_gettop(L));
    }
}
