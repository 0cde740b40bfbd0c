// The "goc" resource type: a game-object prototype, the ordered list of
// components that instances of one kind of game object are made of.
#ifndef TN_GAMEOBJECT_RES_GAMEOBJECT_H
#define TN_GAMEOBJECT_RES_GAMEOBJECT_H

#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace tnGameObjectTDF { struct PrototypeDesc; }

namespace tnGameObject
{
    // Registers "goc" with the factory; the context is the HRegister found in
    // params.m_Contexts under the extension hash (asserted).
    tnResource::Result RegisterPrototypeResourceType(tnResource::TypeRegistrationParams& params);

    tnResource::Result ResPrototypePreload(const tnResource::PreloadCallbackParams* params);
    tnResource::Result ResPrototypeCreate(const tnResource::CreateCallbackParams* params);
    tnResource::Result ResPrototypeDestroy(const tnResource::DestroyCallbackParams* params);
    // Exchanges the live prototype's component list for the new one and hands
    // the old list to the factory as the replaced object.
    tnResource::Result ResPrototypeRecreate(const tnResource::RecreateCallbackParams* params);

    // Fills an empty prototype from its description. On failure the prototype
    // may hold part of the resources: release them with ReleasePrototypeResources.
    tnResource::Result AcquirePrototypeResources(const char* filename, tnResource::HFactory factory, HRegister regist,
                                                 const tnGameObjectTDF::PrototypeDesc* desc, Prototype* prototype);
    // Releases every component resource and container and the property
    // resources; the record itself stays with the caller.
    void               ReleasePrototypeResources(tnResource::HFactory factory, Prototype* prototype);

    // Acquires the prototype a collection description names. A resource of
    // another type is released again and refused with RESULT_WRONG_TYPE, so a
    // damaged description cannot pass it off as a prototype.
    tnResource::Result GetPrototype(tnResource::HFactory factory, const char* path, Prototype** prototype);
}

#endif
