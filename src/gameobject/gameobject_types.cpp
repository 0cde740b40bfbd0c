/*
 * Registers the resource types first and the component types second, each through a context object
 * filled here; if the resource types fail, the function returns before it touches the component
 * types.
 */
#include "gameobject/gameobject_types.h"

#include "tlib/core/hash.h"

namespace tnGameObject
{
    bool RegisterTypes(tnConfigFile::Config* config, tnResource::HFactory factory, HRegister regist,
                       tnScript::Context* context, ScriptContexts* script_contexts)
    {
        tnHashTable64<void*> contexts;
        contexts.SetCapacity(7, 16);
        contexts.Put(tnHashString64("goc"), regist);
        contexts.Put(tnHashString64("collectionc"), regist);
        contexts.Put(tnHashString64("scriptc"), context);
        contexts.Put(tnHashString64("luac"), script_contexts);
        if (tnResource::RegisterAllTypes(factory, &contexts) != tnResource::RESULT_OK)
            return false;

        ComponentTypeCreateContext type_context;
        type_context.m_Config = config;
        type_context.m_Factory = factory;
        type_context.m_Register = regist;
        type_context.m_Script = context;
        // Gets room for 8 entries, but none are put in here; the register, factory and script
        // context travel in their own fields.
        type_context.m_Contexts.SetCapacity(3, 8);
        return RegisterComponentTypes(&type_context) == RESULT_OK;
    }
}
