// Spine model resources: the description with its rig scene and material,
// which must draw in world space.
#include "gamesys/resources/res_spine_model.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"
#include "gamesys/resources/res_rig_scene.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Acquires rig scene and material of the record's message; on failure what
    // was acquired stays in the record for ReleaseDependencies.
    static Result AcquireDependencies(HFactory factory, SpineModelResource* resource)
    {
        // The message has to be in the record before this runs. A path field that is null is
        // replaced by an empty string, so Get is handed a string in either case.
        const tnGameSystemTDF::SpineModelDesc* model = resource->m_Model;
        Result r = Get(factory, model->m_SpineScene ? model->m_SpineScene : "", "rigscenec", (void**)&resource->m_RigScene);
        if (r != RESULT_OK)
            return r;
        // The scene is already in the record here. If the material can not be had, it stays there
        // for the caller to release.
        r = Get(factory, model->m_Material ? model->m_Material : "", "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // The vertex space can be asked only of a loaded material, so a refusal comes after both
        // acquisitions and leaves both in the record.
        if (tnRender::GetMaterialVertexSpace(resource->m_Material) != tnRender::VERTEX_SPACE_WORLD)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Failed to create Spine Model component. This component only supports materials with the Vertex Space property "
                         "set to 'vertex-space-world'");
            return RESULT_NOT_SUPPORTED;
        }
        return RESULT_OK;
    }

    // Gives back the message and whichever dependencies were reached, then clears the pointers, so
    // the record does not name what it no longer holds.
    static void ReleaseDependencies(HFactory factory, SpineModelResource* resource)
    {
        FreeMessage(resource->m_Model);
        resource->m_Model = 0;
        // Both pointers are tested because acquisition can stop early: a missing rig scene leaves
        // both null, a missing material leaves only the second null.
        if (resource->m_RigScene)
            Release(factory, resource->m_RigScene);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        resource->m_RigScene = 0;
        resource->m_Material = 0;
    }

    Result ResSpineModelPreload(const PreloadCallbackParams* params)
    {
        // The decoded message is passed on as preload data and not freed here. The two hints name
        // the same files that AcquireDependencies asks for later, so they can be loaded ahead.
        tnGameSystemTDF::SpineModelDesc* model = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &model, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, model->m_SpineScene);
        HintPreload(params->m_HintInfo, model->m_Material);
        *params->m_PreloadData = model;
        return RESULT_OK;
    }

    // A create without a decoded message fails.
    struct SpineModelRecordType : RecordTypeDefaults<SpineModelResource, tnGameSystemTDF::SpineModelDesc>
    {
        // The same result that the preload reports for a file that does not decode, and that
        // Acquire answers for a missing message.
        static constexpr Result DECODE_FAILURE = RESULT_TDF_ERROR;

        static Result Acquire(const RecordBuild& build, tnGameSystemTDF::SpineModelDesc* model, SpineModelResource* resource)
        {
            // The message goes into the record before anything can fail, so ReleaseDependencies
            // finds it there together with whatever was acquired.
            resource->m_Model = model;
            return model ? AcquireDependencies(build.m_Factory, resource) : RESULT_TDF_ERROR;
        }

        static void ReleaseMembers(HFactory factory, SpineModelResource* resource) { ReleaseDependencies(factory, resource); }
    };

    // Create, destroy and recreate below all go through this one instantiation; what is special to
    // spine models lies in Acquire and ReleaseMembers above.
    typedef ResourceRecord<SpineModelRecordType> SpineModelRecord;

    Result ResSpineModelCreate(const CreateCallbackParams* params)
    {
        return SpineModelRecord::Create(params);
    }

    Result ResSpineModelDestroy(const DestroyCallbackParams* params)
    {
        return SpineModelRecord::Destroy(params);
    }

    Result ResSpineModelRecreate(const RecreateCallbackParams* params)
    {
        return SpineModelRecord::Recreate(params);
    }

    Result RegisterSpineModelResourceType(TypeRegistrationParams& params)
    {
        // The type needs no context of its own, since acquisition uses only the factory, and it
        // has no post-create step.
        return RegisterResourceType(params.m_Factory, params.m_Name, 0, ResSpineModelPreload, ResSpineModelCreate, 0, ResSpineModelDestroy,
                                    ResSpineModelRecreate);
    }

    // Has static storage because its address is handed over at registration. It stands before the
    // registration object, as objects in one source file are initialised in order of definition.
    static ResourceTypeDescriptor g_SpineModelTypeDescriptor;

    // The constructor runs during static initialisation, so the type is declared without a call
    // from elsewhere. RegisterSpineModelResourceType is passed on as a callback there, not called.
    static struct SpineModelTypeRegistration
    {
        SpineModelTypeRegistration()
        {
            AddTypeDescriptor(&g_SpineModelTypeDescriptor, "spinemodelc", RegisterSpineModelResourceType, 0);
        }
    } g_SpineModelTypeRegistration;
}
