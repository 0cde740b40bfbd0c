// The "scriptc" resource type: compiling, recompiling and releasing
// game-object scripts; and the "animc" placeholder type.
#include "gameobject/res_script.h"

#include <tnsdk/tlib/assert.h>
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/lua_tdf.h"
#include "script/script.h"
#include "tdf/tdf.h"

namespace tnGameObject
{
    // The file minus the script text, which the compiled function replaces.
    static uint32_t ScriptResourceSize(uint32_t file_size, const tnLuaTDF::LuaModule* lua_module)
    {
        // A 3000-byte file with 2600 bytes of script text counts as 400 bytes. If the count is
        // larger than the file size the answer is 0, not a wrapped unsigned value.
        const uint32_t source_size = lua_module->m_Source.m_Script.m_ArrayCount;
        return file_size > source_size ? file_size - source_size : 0;
    }

    // Parses the message once and passes it to ResScriptCreate through m_PreloadData, which spares
    // the second parse. Ownership goes with it: nothing here frees the message after a successful
    // load.
    tnResource::Result ResScriptPreload(const tnResource::PreloadCallbackParams* params)
    {
        tnLuaTDF::LuaModule* lua_module = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &lua_module);
        if (result != tnResource::RESULT_OK)
            return result;
        // m_Modules and m_Resources are read as parallel arrays, the resource at an index being
        // the path of the module at that index. The smaller count bounds the loop, so 3 modules
        // with 2 resources give 2 hints and no read past the end.
        uint32_t module_count = lua_module->m_Modules.m_ArrayCount;
        if (module_count > lua_module->m_Resources.m_ArrayCount)
            module_count = lua_module->m_Resources.m_ArrayCount;
        for (uint32_t i = 0; i < module_count; ++i)
            tnResource::HintPreload(params->m_HintInfo, lua_module->m_Resources[i]);
        for (uint32_t i = 0; i < lua_module->m_PropertyResources.m_ArrayCount; ++i)
            tnResource::HintPreload(params->m_HintInfo, lua_module->m_PropertyResources[i]);
        *params->m_PreloadData = lua_module;
        return tnResource::RESULT_OK;
    }

    // Owns the message from the start, whether it was preloaded or is loaded here, so each failure
    // after that point frees it. On success the script keeps it as m_LuaModule, and
    // ResScriptDestroy or a later reload frees it.
    tnResource::Result ResScriptCreate(const tnResource::CreateCallbackParams* params)
    {
        tnScript::Context* context = (tnScript::Context*)params->m_Context;
        tnLuaTDF::LuaModule* lua_module = (tnLuaTDF::LuaModule*)params->m_PreloadData;
        // Without preload data the message is parsed here from the buffer.
        if (!lua_module)
        {
            tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &lua_module);
            if (result != tnResource::RESULT_OK)
                return result;
        }
        // Sub-modules load through the same buffer: keep the size first.
        const uint32_t file_size = params->m_BufferSize;

        // The sub-modules come before NewScript, so the modules the script requires are already
        // registered when its code is loaded.
        if (!RegisterSubModules(params->m_Factory, context, lua_module))
        {
            tnTDF::FreeLoadedMessage(lua_module);
            return tnResource::RESULT_FORMAT_ERROR;
        }
        Script* script = NewScript(tnScript::GetContextLuaState(context), lua_module);
        if (!script)
        {
            tnTDF::FreeLoadedMessage(lua_module);
            return tnResource::RESULT_FORMAT_ERROR;
        }
        tnResource::Result result = LoadPropertyResources(params->m_Factory, lua_module->m_PropertyResources.m_Data,
                                                          lua_module->m_PropertyResources.m_ArrayCount, script->m_PropertyResources);
        if (result != tnResource::RESULT_OK)
        {
            // The script is deleted before the message it was built from, so it does not outlive
            // data it may point into.
            DeleteScript(script);
            tnTDF::FreeLoadedMessage(lua_module);
            return result;
        }
        tnResource::SetDescriptorResource(params->m_Resource, script);
        tnResource::SetResourceSize(params->m_Resource, ScriptResourceSize(file_size, lua_module));
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResScriptDestroy(const tnResource::DestroyCallbackParams* params)
    {
        Script* script = (Script*)params->m_Resource->m_Resource;
        // Read before DeleteScript, since the pointer cannot be fetched from a deleted script.
        tnLuaTDF::LuaModule* lua_module = script->m_LuaModule;
        UnloadPropertyResources(params->m_Factory, script->m_PropertyResources);
        DeleteScript(script);
        if (lua_module)
            tnTDF::FreeLoadedMessage(lua_module);
        return tnResource::RESULT_OK;
    }

    // The Script object keeps its address, so components that hold it see the new code without
    // being told. Everything that can fail is done first; the old property resources and the old
    // message are released after ReloadScript has succeeded.
    tnResource::Result ResScriptRecreate(const tnResource::RecreateCallbackParams* params)
    {
        tnScript::Context* context = (tnScript::Context*)params->m_Context;
        Script* script = (Script*)params->m_Resource->m_Resource;
        tnLuaTDF::LuaModule* lua_module = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &lua_module);
        if (result != tnResource::RESULT_OK)
            return result;
        const uint32_t file_size = params->m_BufferSize;

        if (!RegisterSubModules(params->m_Factory, context, lua_module))
        {
            tnTDF::FreeLoadedMessage(lua_module);
            return tnResource::RESULT_FORMAT_ERROR;
        }
        // Acquired before the compile, so that a missing property resource
        // leaves the live script untouched and fails the reload.
        tnArray<void*> property_resources;
        result = LoadPropertyResources(params->m_Factory, lua_module->m_PropertyResources.m_Data,
                                       lua_module->m_PropertyResources.m_ArrayCount, property_resources);
        if (result != tnResource::RESULT_OK)
        {
            tnTDF::FreeLoadedMessage(lua_module);
            return result;
        }
        // Kept aside because a successful ReloadScript leaves the script with the new message, and
        // the old one must still be freed below.
        tnLuaTDF::LuaModule* previous_module = script->m_LuaModule;
        if (!ReloadScript(script, lua_module))
        {
            // The live script still uses its own list and message, so just the newly acquired ones
            // are given back.
            UnloadPropertyResources(params->m_Factory, property_resources);
            tnTDF::FreeLoadedMessage(lua_module);
            return tnResource::RESULT_FORMAT_ERROR;
        }
        // After the swap the local array holds the old resources, and the next line releases
        // those. As the new list was acquired earlier, a resource named in both lists stays held
        // throughout and is not unloaded and loaded again.
        script->m_PropertyResources.Swap(property_resources);
        UnloadPropertyResources(params->m_Factory, property_resources);
        if (previous_module)
            tnTDF::FreeLoadedMessage(previous_module);
        // Set on the success path alone, so a failed reload keeps the size of the script that is
        // still live.
        tnResource::SetResourceSize(params->m_Resource, ScriptResourceSize(file_size, lua_module));
        return tnResource::RESULT_OK;
    }

    tnResource::Result RegisterScriptResourceType(tnResource::TypeRegistrationParams& params)
    {
        void** context = params.m_Contexts->Get(params.m_NameHash);
        TN_ASSERT(context != 0);
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, *context, ResScriptPreload, ResScriptCreate, 0,
                                                ResScriptDestroy, ResScriptRecreate);
    }

    // ---- "animc" ----

    static tnResource::Result ResAnimCreate(const tnResource::CreateCallbackParams*)
    {
        // Refusing here makes a lookup of an "animc" file fail, although the type itself is
        // registered and can be found by its extension.
        return tnResource::RESULT_NOT_SUPPORTED;
    }

    static tnResource::Result ResAnimDestroy(const tnResource::DestroyCallbackParams*)
    {
        return tnResource::RESULT_NOT_SUPPORTED;
    }

    tnResource::Result RegisterAnimResourceType(tnResource::TypeRegistrationParams& params)
    {
        // The type takes no context, so unlike "scriptc" it needs no entry in m_Contexts. Preload
        // and recreate are left null.
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, 0, 0, ResAnimCreate, 0, ResAnimDestroy, 0);
    }

    static tnResource::ResourceTypeDescriptor g_ScriptTypeDescriptor;
    static tnResource::ResourceTypeDescriptor g_AnimTypeDescriptor;

    // Runs before main, like the "luac" registration. Each type has its own static descriptor,
    // because one descriptor stands for one entry in the list.
    static struct ScriptTypeRegistration
    {
        ScriptTypeRegistration()
        {
            tnResource::AddTypeDescriptor(&g_ScriptTypeDescriptor, "scriptc", RegisterScriptResourceType, 0);
            tnResource::AddTypeDescriptor(&g_AnimTypeDescriptor, "animc", RegisterAnimResourceType, 0);
        }
    } g_ScriptTypeRegistration;
}
