// The "goc" resource type: loading, reloading and releasing game-object prototypes.
#include "gameobject/res_gameobject.h"

#include <new>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/gameobject_desc_tdf.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props.h"
#include "tdf/tdf.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnGameObject
{
    // Loads prototypes, the component lists that instances are made from, and replaces those lists
    // on hot reload. Create and Recreate both go through BuildPrototype, which fills an empty
    // prototype with AcquirePrototypeResources and deletes it again if a step fails.
    // m_ComponentCount ties acquiring and releasing together: it counts only finished components,
    // so a half-filled prototype can be released like a whole one. On reload the factory's pointer
    // to the prototype stays the same, and the component lists are exchanged behind it.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    // Takes one factory reference and one property container per finished component. On failure it
    // cleans up only the component in progress and returns with the prototype partly filled; the
    // caller must then release the rest, as BuildPrototype does through DeletePrototype.
    tnResource::Result AcquirePrototypeResources(const char* filename, tnResource::HFactory factory, HRegister regist,
                                                 const tnGameObjectTDF::PrototypeDesc* desc, Prototype* prototype)
    {
        TN_ASSERT(prototype->m_ComponentCount == 0);
        tnResource::Result result = LoadPropertyResources(factory, desc->m_PropertyResources.m_Data,
                                                          desc->m_PropertyResources.m_ArrayCount, prototype->m_PropertyResources);
        if (result != tnResource::RESULT_OK)
            return result;

        const uint32_t count = desc->m_Components.m_ArrayCount;
        // m_Components stays null, as NewPrototype set it, which the delete[] in
        // ReleasePrototypeResources accepts.
        if (count == 0)
            return tnResource::RESULT_OK;
        prototype->m_Components = new (std::nothrow) PrototypeComponent[count];
        if (!prototype->m_Components)
            return tnResource::RESULT_OUT_OF_MEMORY;

        for (uint32_t i = 0; i < count; ++i)
        {
            const tnGameObjectTDF::ComponentDesc& component_desc = desc->m_Components[i];
            void* resource = 0;
            // Takes a reference that each failing exit below has to release itself, until the
            // component is counted.
            result = tnResource::Get(factory, component_desc.m_Component, &resource);
            if (result != tnResource::RESULT_OK)
                return result;

            const tnHash64 id = tnHashString64(component_desc.m_Id);
            // Compares hashes with the components finished so far. For the ids "a", "b", "a" the
            // third pass sees two entries, matches the first and fails the load.
            for (uint32_t j = 0; j < prototype->m_ComponentCount; ++j)
            {
                if (prototype->m_Components[j].m_Id == id)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The id '%s' has already been used in the prototype %s.",
                                 component_desc.m_Id, filename);
                    tnResource::Release(factory, resource);
                    return tnResource::RESULT_FORMAT_ERROR;
                }
            }

            tnResource::ResourceType* resource_type = 0;
            ComponentType* type = 0;
            uint32_t type_index = 0;
            // The component type follows from the type of the loaded resource, not from the
            // description. If either lookup fails, type is null, so one check covers both.
            if (tnResource::GetResourceType(factory, resource, &resource_type) == tnResource::RESULT_OK)
                type = FindComponentType(regist, resource_type, &type_index);
            if (!type)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to find component type for '%s'/'%s'",
                             component_desc.m_Id, component_desc.m_Component);
                tnResource::Release(factory, resource);
                return tnResource::RESULT_FORMAT_ERROR;
            }

            tnResource::ResourceDescriptor descriptor;
            // Zeroed first, so that m_ResourceId becomes 0 rather than an undefined value if
            // FindDescriptor fills nothing in.
            memset(&descriptor, 0, sizeof(descriptor));
            tnResource::FindDescriptor(factory, component_desc.m_Component, &descriptor);

            PropertyContainer* container = CreatePropertyContainerFromDeclarations(&component_desc.m_PropertyDecls);
            if (!container)
            {
                tnResource::Release(factory, resource);
                return tnResource::RESULT_FORMAT_ERROR;
            }

            PrototypeComponent& component = prototype->m_Components[prototype->m_ComponentCount];
            component.m_Id = id;
            component.m_ResourceId = descriptor.m_NameHash;
            component.m_Type = type;
            component.m_TypeIndex = type_index;
            component.m_Resource = resource;
            const tnVMathTDF::Point3& p = component_desc.m_Position;
            const tnVMathTDF::Quat& q = component_desc.m_Rotation;
            component.m_Position = tnVMath::Point3(p.m_X, p.m_Y, p.m_Z);
            component.m_Rotation = tnVMath::Quat(q.m_X, q.m_Y, q.m_Z, q.m_W);
            component.m_PropertySet.m_GetPropertyCallback = PropertyContainerGetProperty;
            component.m_PropertySet.m_FreeUserDataCallback = 0; // the prototype owns the container
            component.m_PropertySet.m_UserData = container;
            // Must come last: from here on ReleasePrototypeResources releases the resource and
            // destroys the container.
            ++prototype->m_ComponentCount;
        }
        return tnResource::RESULT_OK;
    }

    // Works on complete, partial and empty prototypes, because the loop stops at m_ComponentCount
    // and delete[] takes null. The reset fields keep the components from being released twice.
    void ReleasePrototypeResources(tnResource::HFactory factory, Prototype* prototype)
    {
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            PrototypeComponent& component = prototype->m_Components[i];
            tnResource::Release(factory, component.m_Resource);
            DestroyPropertyContainer(component.m_PropertySet.m_UserData);
        }
        delete[] prototype->m_Components;
        prototype->m_Components = 0;
        prototype->m_ComponentCount = 0;
        UnloadPropertyResources(factory, prototype->m_PropertyResources);
    }

    // Null when memory runs out. The component fields are set at once, so that the prototype can
    // be released even if nothing was acquired for it.
    static Prototype* NewPrototype()
    {
        Prototype* prototype = new (std::nothrow) Prototype();
        if (prototype)
        {
            prototype->m_Components = 0;
            prototype->m_ComponentCount = 0;
        }
        return prototype;
    }

    // On success the caller holds one reference and must release it; on failure it holds none and
    // *prototype is null.
    tnResource::Result GetPrototype(tnResource::HFactory factory, const char* path, Prototype** prototype)
    {
        *prototype = 0;
        void* resource = 0;
        tnResource::Result result = tnResource::Get(factory, path, &resource);
        if (result != tnResource::RESULT_OK)
            return result;
        tnResource::ResourceType* type = 0;
        const char* extension = 0;
        // The cast below is only valid for "goc" resources, and a successful Get does not prove
        // the type. strcmp runs only after both lookups succeed, so extension has been set by
        // then. A path to a collection, for example, loads, fails the comparison and is released
        // with RESULT_WRONG_TYPE.
        if (tnResource::GetResourceType(factory, resource, &type) != tnResource::RESULT_OK ||
            tnResource::GetTypeExtension(factory, type, &extension) != tnResource::RESULT_OK || strcmp(extension, "goc") != 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The resource '%s' is not a game object prototype.", path);
            tnResource::Release(factory, resource);
            return tnResource::RESULT_WRONG_TYPE;
        }
        *prototype = (Prototype*)resource;
        return tnResource::RESULT_OK;
    }

    // Also takes prototypes that BuildPrototype could not finish. Detaching comes first, while the
    // component list is still in place.
    static void DeletePrototype(tnResource::HFactory factory, Prototype* prototype)
    {
        DetachKeptPrototype(factory, prototype);
        ReleasePrototypeResources(factory, prototype);
        delete prototype;
    }

    // A complete prototype, or null with the failure in *result.
    static Prototype* BuildPrototype(const char* filename, tnResource::HFactory factory, HRegister regist,
                                     const tnGameObjectTDF::PrototypeDesc* desc, tnResource::Result* result)
    {
        Prototype* prototype = NewPrototype();
        if (!prototype)
        {
            *result = tnResource::RESULT_OUT_OF_MEMORY;
            return 0;
        }
        *result = AcquirePrototypeResources(filename, factory, regist, desc, prototype);
        if (*result != tnResource::RESULT_OK)
        {
            DeletePrototype(factory, prototype);
            return 0;
        }
        return prototype;
    }

    // Hints the component and property resources so that the factory can load them ahead of
    // Create. The description is not freed here: ResPrototypeCreate takes it from m_PreloadData
    // and frees it.
    tnResource::Result ResPrototypePreload(const tnResource::PreloadCallbackParams* params)
    {
        tnGameObjectTDF::PrototypeDesc* desc = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
        if (result != tnResource::RESULT_OK)
            return result;
        for (uint32_t i = 0; i < desc->m_Components.m_ArrayCount; ++i)
            tnResource::HintPreload(params->m_HintInfo, desc->m_Components[i].m_Component);
        for (uint32_t i = 0; i < desc->m_PropertyResources.m_ArrayCount; ++i)
            tnResource::HintPreload(params->m_HintInfo, desc->m_PropertyResources[i]);
        *params->m_PreloadData = desc;
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResPrototypeCreate(const tnResource::CreateCallbackParams* params)
    {
        tnGameObjectTDF::PrototypeDesc* desc = (tnGameObjectTDF::PrototypeDesc*)params->m_PreloadData;
        if (!desc)
        {
            tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
            if (result != tnResource::RESULT_OK)
                return result;
        }

        tnResource::Result result = tnResource::RESULT_OK;
        Prototype* prototype = BuildPrototype(params->m_Filename, params->m_Factory, (HRegister)params->m_Context, desc, &result);
        // Freed on success and failure alike, so the prototype must hold no pointer into the
        // description.
        tnTDF::FreeLoadedMessage(desc);
        if (!prototype)
            return result;
        tnResource::SetDescriptorResource(params->m_Resource, prototype);
        return tnResource::RESULT_OK;
    }

    // Deletes at once, unlike the destroy callback for collections, which only marks them.
    tnResource::Result ResPrototypeDestroy(const tnResource::DestroyCallbackParams* params)
    {
        DeletePrototype(params->m_Factory, (Prototype*)params->m_Resource->m_Resource);
        return tnResource::RESULT_OK;
    }

    tnResource::Result ResPrototypeRecreate(const tnResource::RecreateCallbackParams* params)
    {
        tnGameObjectTDF::PrototypeDesc* desc = 0;
        tnResource::Result result = LoadResourceMessage(params->m_Buffer, params->m_BufferSize, &desc);
        if (result != tnResource::RESULT_OK)
            return result;

        const char* filename = params->m_Filename ? params->m_Filename : tnHashReverseSafe64(params->m_NameHash);
        // Built in full before the live prototype is touched, so a failed build leaves the live
        // one as it was.
        Prototype* replacement = BuildPrototype(filename, params->m_Factory, (HRegister)params->m_Context, desc, &result);
        tnTDF::FreeLoadedMessage(desc);
        if (!replacement)
            return result;

        // Holders of the live prototype see the new components, while its
        // live instances stay on the old ones until a reload listener
        // rebuilds them; the property resources stay where they were acquired.
        Prototype* live = (Prototype*)params->m_Resource->m_Resource;
        if (!ExchangeComponentLists((HRegister)params->m_Context, live, replacement))
        {
            // The exchange did not happen, so replacement still holds the new components and they
            // are released with it.
            DeletePrototype(params->m_Factory, replacement);
            return tnResource::RESULT_OUT_OF_MEMORY;
        }
        // After the exchange replacement carries the old components. It is handed over instead of
        // deleted, because live instances still use them.
        params->m_Resource->m_OldResource = replacement;
        return tnResource::RESULT_OK;
    }

    tnResource::Result RegisterPrototypeResourceType(tnResource::TypeRegistrationParams& params)
    {
        void** context = params.m_Contexts->Get(params.m_NameHash);
        TN_ASSERT(context != 0);
        // The context is the HRegister in which AcquirePrototypeResources looks up component
        // types; Create and Recreate both read it from their params.
        return tnResource::RegisterResourceType(params.m_Factory, params.m_Name, *context, ResPrototypePreload, ResPrototypeCreate, 0,
                                                ResPrototypeDestroy, ResPrototypeRecreate);
    }

    // Static, because AddTypeDescriptor gets its address and the constructor below returns long
    // before the type is used.
    static tnResource::ResourceTypeDescriptor g_PrototypeTypeDescriptor;

    // Registers the type from a constructor that runs during static initialization; defined after
    // the descriptor, so that the descriptor is initialized first.
    static struct PrototypeTypeRegistration
    {
        PrototypeTypeRegistration()
        {
            tnResource::AddTypeDescriptor(&g_PrototypeTypeDescriptor, "goc", RegisterPrototypeResourceType, 0);
        }
    } g_PrototypeTypeRegistration;
}
