// The statically declared resource and component types registered the way
// the engine does it: the resource types with the game-object contexts, the
// component types with the "graphics" and "render" contexts and the settings.
// For the game-system tests and benchmarks.
#ifndef TN_TESTS_GAMESYS_TYPE_REGISTRATION_H
#define TN_TESTS_GAMESYS_TYPE_REGISTRATION_H

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_types.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"

namespace tnTest
{
    inline bool RegisterDeclaredTypes(tnResource::HFactory factory, tnGameObject::HRegister regist, tnScript::Context* script,
                                      tnGameObject::ScriptContexts* script_contexts, tnRender::RenderContext* render,
                                      tnConfigFile::Config* config = 0)
    {
        tnHashTable64<void*> contexts;
        contexts.SetCapacity(7, 16);
        contexts.Put(tnHashString64("goc"), regist);
        contexts.Put(tnHashString64("collectionc"), regist);
        contexts.Put(tnHashString64("scriptc"), script);
        contexts.Put(tnHashString64("luac"), script_contexts);
        if (tnResource::RegisterAllTypes(factory, &contexts) != tnResource::RESULT_OK)
            return false;
        tnGameObject::ComponentTypeCreateContext type_context;
        type_context.m_Config = config;
        type_context.m_Factory = factory;
        type_context.m_Register = regist;
        type_context.m_Script = script;
        type_context.m_Contexts.SetCapacity(3, 8);
        type_context.m_Contexts.Put(tnHashString64("graphics"), tnRender::GetGraphicsContext(render));
        type_context.m_Contexts.Put(tnHashString64("render"), render);
        return tnGameObject::RegisterComponentTypes(&type_context) == tnGameObject::RESULT_OK;
    }
}

#endif
