// Render prototype resources: a render script instance with its materials,
// which runs the script's on_reload when the script is reloaded.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_render_prototype.h"
#include "render/render_tdf.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Fills the resource from the encoded description. A null m_Instance asks for a new instance,
    // any other is changed in place, so the caller must set that field first. On failure the
    // script and materials acquired so far stay in the resource for
    // ReleaseRenderPrototypeResources, while the description is freed on each path.
    Result BuildRenderPrototype(HFactory factory, const void* buffer, uint32_t buffer_size, tnRender::RenderContext* render_context,
                                RenderPrototypeResource* resource)
    {
        tnRenderTDF::RenderPrototypeDesc* desc = 0;
        Result r = DecodeMessage(buffer, buffer_size, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;

        void* script = 0;
        r = Get(factory, desc->m_Script, "render_scriptc", &script);
        if (r != RESULT_OK)
        {
            FreeMessage(desc);
            return r;
        }
        resource->m_Script = (tnRender::RenderScript*)script;

        const uint32_t material_count = desc->m_Materials.m_ArrayCount;
        resource->m_Materials.SetCapacity(material_count);
        for (uint32_t i = 0; i < material_count; ++i)
        {
            void* material = 0;
            // Whatever the reason, a material that fails is answered with RESULT_OUT_OF_RESOURCES.
            // If the second of three fails, the script and the first material are left to the
            // caller.
            if (Get(factory, desc->m_Materials[i].m_Material, "materialc", &material) != RESULT_OK)
            {
                FreeMessage(desc);
                return RESULT_OUT_OF_RESOURCES;
            }
            resource->m_Materials.Push((tnRender::Material*)material);
        }

        // The instance changes only once everything is acquired, so a failed
        // recreate leaves it with the script and materials it had.
        ResourceDescriptor descriptor;
        // RenderPrototypeReloadListener compares against this hash. When the script has no
        // descriptor, the hash keeps the value the caller put in.
        if (FindDescriptor(factory, desc->m_Script, &descriptor) == RESULT_OK)
            resource->m_RenderScriptPathHash = descriptor.m_NameHash;
        if (resource->m_Instance)
        {
            tnRender::SetRenderScriptInstanceRenderScript(resource->m_Instance, resource->m_Script);
            // The old materials are taken off the instance before the new ones are added, so names
            // dropped from the description do not linger.
            tnRender::ClearRenderScriptInstanceMaterials(resource->m_Instance);
        }
        else
        {
            resource->m_Instance = tnRender::NewRenderScriptInstance(render_context, resource->m_Script);
        }
        // Index i pairs a name with its material because both lists have the same order and
        // length: a material that failed has already ended the build.
        for (uint32_t i = 0; i < material_count; ++i)
            tnRender::AddRenderScriptInstanceMaterial(resource->m_Instance, desc->m_Materials[i].m_Name, resource->m_Materials[i]);
        // Freed only now, since the loop above still reads the names from it.
        FreeMessage(desc);
        return RESULT_OK;
    }

    // Leaves the instance and the path hash alone, because a recreate releases the old script and
    // materials while the instance lives on with the new ones.
    void ReleaseRenderPrototypeResources(HFactory factory, RenderPrototypeResource* resource)
    {
        if (resource->m_Script)
            Release(factory, resource->m_Script);
        for (uint32_t i = 0; i < resource->m_Materials.Size(); ++i)
            Release(factory, resource->m_Materials[i]);
        resource->m_Script = 0;
        resource->m_Materials.SetSize(0);
    }

    void RenderPrototypeReloadListener(const ReloadedCallbackParams* params)
    {
        RenderPrototypeResource* resource = (RenderPrototypeResource*)params->m_UserData;
        // Reloads of other resources reach the listener too and are told apart by the name hash;
        // only the prototype's own script triggers the reload call.
        if (params->m_NameHash == resource->m_RenderScriptPathHash)
            tnRender::OnReloadRenderScriptInstance(resource->m_Instance);
    }

    Result ResRenderPrototypeCreate(const CreateCallbackParams* params)
    {
        RenderPrototypeResource* resource = new RenderPrototypeResource();
        resource->m_RenderScriptPathHash = 0;
        // Null makes BuildRenderPrototype create the instance.
        resource->m_Instance = 0;
        resource->m_Script = 0;
        Result r = BuildRenderPrototype(params->m_Factory, params->m_Buffer, params->m_BufferSize, (tnRender::RenderContext*)params->m_Context, resource);
        if (r != RESULT_OK)
        {
            ReleaseRenderPrototypeResources(params->m_Factory, resource);
            if (resource->m_Instance)
                tnRender::DeleteRenderScriptInstance(resource->m_Instance);
            delete resource;
            return r;
        }
        params->m_Resource->m_Resource = resource;
        // Registered only after a successful build, so a failed create has no listener to remove.
        // The resource's address is the listener's user data and must stay valid until the
        // destroy.
        AddReloadListener(params->m_Factory, RenderPrototypeReloadListener, resource);
        return RESULT_OK;
    }

    Result ResRenderPrototypeDestroy(const DestroyCallbackParams* params)
    {
        RenderPrototypeResource* resource = (RenderPrototypeResource*)params->m_Resource->m_Resource;
        ReleaseRenderPrototypeResources(params->m_Factory, resource);
        tnRender::DeleteRenderScriptInstance(resource->m_Instance);
        // The same function and user data as in the create identify the listener; it goes before
        // the delete so that no reload reaches a freed resource.
        RemoveReloadListener(params->m_Factory, RenderPrototypeReloadListener, resource);
        delete resource;
        return RESULT_OK;
    }

    Result ResRenderPrototypeRecreate(const RecreateCallbackParams* params)
    {
        RenderPrototypeResource* resource = (RenderPrototypeResource*)params->m_Resource->m_Resource;
        RenderPrototypeResource built;
        // Carried over so that the hash survives when the build finds no descriptor for the
        // script.
        built.m_RenderScriptPathHash = resource->m_RenderScriptPathHash;
        // The instance is lent to the build, which changes it in place, so it need not be copied
        // back afterwards.
        built.m_Instance = resource->m_Instance;
        built.m_Script = 0;
        Result r = BuildRenderPrototype(params->m_Factory, params->m_Buffer, params->m_BufferSize, (tnRender::RenderContext*)params->m_Context, &built);
        if (r != RESULT_OK)
        {
            // Only the new script and materials are released; the build fails before it touches
            // the instance, which goes on with the old ones.
            ReleaseRenderPrototypeResources(params->m_Factory, &built);
            return r;
        }
        // Safe to release at this point because the instance already refers to the new script and
        // materials.
        ReleaseRenderPrototypeResources(params->m_Factory, resource);
        resource->m_Script = built.m_Script;
        // The swap hands over the new materials and leaves the emptied old array to be destroyed
        // with the local record.
        resource->m_Materials.Swap(built.m_Materials);
        resource->m_RenderScriptPathHash = built.m_RenderScriptPathHash;
        return RESULT_OK;
    }
}
