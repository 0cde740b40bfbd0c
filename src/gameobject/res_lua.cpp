// The "luac" resource type: Lua modules kept as loaded messages, reloaded in
// every script context that registered them.
#include "gameobject/res_lua.h"

#include <new>
#include <tnsdk/tlib/assert.h>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/lua_tdf.h"
#include "script/script_module.h"
#include "tdf/tdf.h"

namespace tnGameObject
{
    // The file minus the script text, plus the cell.
    static uint32_t LuaResourceSize(uint32_t file_size, const tnLuaTDF::LuaModule* lua_module)
    {
        // A 5000-byte file with 4200 bytes of script text counts as 800 bytes plus the size of the
        // cell. The comparison keeps the unsigned subtraction from wrapping when the count is
        // larger than the file size.
        const uint32_t source_size = lua_module->m_Source.m_Script.m_ArrayCount;
        return (file_size > source_size ? file_size - source_size : 0) + (uint32_t)sizeof(LuaModuleResource);
    }

    // The resource pointer given to the factory is the cell, not the message, so a reload can
    // replace the message while holders of the pointer keep a valid address. The cell owns the
    // message until ResLuaDestroy or a reload frees it.
    tnResource::Result ResLuaCreate(const tnResource::CreateCallbackParams* params)
    {
        tnLuaTDF::LuaModule* lua_module = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &lua_module);
        if (result != tnResource::RESULT_OK)
            return result;
        LuaModuleResource* cell = new (std::nothrow) LuaModuleResource;
        if (!cell)
        {
            // No cell owns the message yet, so this path has to free it.
            tnTDF::FreeLoadedMessage(lua_module);
            return tnResource::RESULT_OUT_OF_MEMORY;
        }
        cell->m_Module = lua_module;
        tnResource::SetDescriptorResource(params->m_Resource, cell);
        tnResource::SetResourceSize(params->m_Resource, LuaResourceSize(params->m_BufferSize, lua_module));
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResLuaDestroy(const tnResource::DestroyCallbackParams* params)
    {
        LuaModuleResource* cell = (LuaModuleResource*)params->m_Resource->m_Resource;
        tnTDF::FreeLoadedMessage(cell->m_Module);
        delete cell;
        return tnResource::RESULT_OK;
    }

    // A message that does not load returns before the contexts or the cell are touched, so the old
    // module stays in use.
    tnResource::Result ResLuaRecreate(const tnResource::RecreateCallbackParams* params)
    {
        tnLuaTDF::LuaModule* lua_module = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &lua_module);
        if (result != tnResource::RESULT_OK)
            return result;

        // A context without the module (-3) has nothing to reload. A context
        // whose reload failed keeps the new code, so the cell takes the new
        // message either way, and the failure is answered.
        ScriptContexts* contexts = (ScriptContexts*)params->m_Context;
        bool failed = false;
        if (contexts)
        {
            for (uint32_t i = 0; i < contexts->Size(); ++i)
            {
                // One failure does not end the loop: if the second of three contexts answers -1,
                // the third is still reloaded.
                if (tnScript::ReloadLuaModule((*contexts)[i], &lua_module->m_Source, params->m_NameHash) == -1)
                    failed = true;
            }
        }
        LuaModuleResource* cell = (LuaModuleResource*)params->m_Resource->m_Resource;
        tnResource::SetResourceSize(params->m_Resource, LuaResourceSize(params->m_BufferSize, lua_module));
        // The old message goes after the contexts have been given the new one, and before the
        // cell's pointer to it is overwritten.
        tnTDF::FreeLoadedMessage(cell->m_Module);
        cell->m_Module = lua_module;
        return failed ? tnResource::RESULT_FORMAT_ERROR : tnResource::RESULT_OK;
    }

    tnResource::Result RegisterLuaModuleResourceType(tnResource::TypeRegistrationParams& params)
    {
        void** context = params.m_Contexts->Get(params.m_NameHash);
        TN_ASSERT(context != 0);
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, *context, 0, ResLuaCreate, 0, ResLuaDestroy,
                                                ResLuaRecreate);
    }

    static tnResource::ResourceTypeDescriptor g_LuaModuleTypeDescriptor;

    // The constructor runs during static initialisation, before main, and puts the type on the
    // descriptor list. The descriptor has static storage because the list keeps using it after the
    // constructor returns.
    static struct LuaModuleTypeRegistration
    {
        LuaModuleTypeRegistration()
        {
            tnResource::AddTypeDescriptor(&g_LuaModuleTypeDescriptor, "luac", RegisterLuaModuleResourceType, 0);
        }
    } g_LuaModuleTypeRegistration;
}
