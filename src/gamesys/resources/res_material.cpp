// Material resources: programs acquired by path, tags, constants and samplers
// from the message, and a reload listener that relinks the material.
#include <algorithm>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_material.h"
#include "tlib/core/hash.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Turns a program handle back into the pointer the factory handed out. AcquireMaterialPrograms
    // narrows that pointer through uintptr_t to a handle, and this cast reverses it, so Release
    // gets the same value that Get returned.
    static void* ProgramResource(uint32_t program)
    {
        return (void*)(uintptr_t)program;
    }

    // Range check for the enum values that MapWrap and MapFilter later convert by plain
    // arithmetic, without checks of their own. One bad sampler rejects the whole message; an empty
    // sampler list passes.
    static bool AreSamplersValid(const tnMaterialTDF::MaterialDesc* desc)
    {
        for (uint32_t i = 0; i < desc->m_Samplers.m_ArrayCount; ++i)
        {
            const tnMaterialTDF::Sampler& sampler = desc->m_Samplers[i];
            // The cast to unsigned lets one comparison catch both ends: -1 becomes 4294967295,
            // which is above the last table entry just as a too large value is.
            if ((uint32_t)sampler.m_WrapU > tnMaterialTDF::WRAP_MODE_CLAMP_TO_EDGE ||
                (uint32_t)sampler.m_WrapV > tnMaterialTDF::WRAP_MODE_CLAMP_TO_EDGE ||
                (uint32_t)sampler.m_FilterMin > tnMaterialTDF::FILTER_MODE_MIN_LINEAR_MIPMAP_LINEAR ||
                (uint32_t)sampler.m_FilterMag > tnMaterialTDF::FILTER_MODE_MAG_LINEAR)
                return false;
        }
        return true;
    }

    // DecodeMaterialDesc runs this over the vertex and the fragment list, because ApplyConstants
    // casts the type straight to the render enum.
    static bool AreConstantTypesValid(const tnTDF::RepeatedField<tnMaterialTDF::Constant>& constants)
    {
        for (uint32_t i = 0; i < constants.m_ArrayCount; ++i)
        {
            if ((uint32_t)constants[i].m_Type > tnMaterialTDF::CONSTANT_TYPE_WORLDVIEWPROJ)
                return false;
        }
        return true;
    }

    // -2 when the buffer does not decode; -13 for an empty name or sampler
    // values, a vertex space or constant types outside their tables.
    static Result DecodeMaterialDesc(const void* buffer, uint32_t buffer_size, tnMaterialTDF::MaterialDesc** out_desc)
    {
        tnMaterialTDF::MaterialDesc* desc = 0;
        Result r = DecodeMessage(buffer, buffer_size, &desc, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        // Preload and recreate both decode through here, so what reaches ApplyMaterialDesc from
        // either has passed these checks.
        if (desc->m_Name[0] == 0 || !AreSamplersValid(desc) || (uint32_t)desc->m_VertexSpace > tnMaterialTDF::VERTEX_SPACE_LOCAL ||
            !AreConstantTypesValid(desc->m_VertexConstants) || !AreConstantTypesValid(desc->m_FragmentConstants))
        {
            // The message is freed here because out_desc is left unset on failure, so the caller
            // has nothing to free.
            FreeMessage(desc);
            return RESULT_FORMAT_ERROR;
        }
        *out_desc = desc;
        return RESULT_OK;
    }

    // The path hashes of both programs go into the material's user values.
    static void SetProgramPathHashes(HFactory factory, tnRender::Material* material, const tnMaterialTDF::MaterialDesc* desc)
    {
        // Both programs must already be acquired, since the lookups are asserted to succeed.
        // MaterialReloadListener compares these hashes with the hash of the reloaded resource to
        // tell whether it concerns this material.
        ResourceDescriptor descriptor;
        Result r = FindDescriptor(factory, desc->m_VertexProgram, &descriptor);
        TN_ASSERT(r == RESULT_OK);
        tnRender::SetMaterialUserData1(material, descriptor.m_NameHash);
        r = FindDescriptor(factory, desc->m_FragmentProgram, &descriptor);
        TN_ASSERT(r == RESULT_OK);
        tnRender::SetMaterialUserData2(material, descriptor.m_NameHash);
        (void)r;
    }

    // On success the caller owns one reference to each program and has to release both; the out
    // handles are written only then, so after a failure they keep what the caller put in them.
    Result AcquireMaterialPrograms(HFactory factory, const tnMaterialTDF::MaterialDesc* desc,
                                   tnGraphics::HVertexProgram* out_vertex_program, tnGraphics::HFragmentProgram* out_fragment_program)
    {
        void* vertex_program = 0;
        Result r = Get(factory, desc->m_VertexProgram, "vpc", &vertex_program);
        if (r != RESULT_OK)
            return r;
        void* fragment_program = 0;
        r = Get(factory, desc->m_FragmentProgram, "fpc", &fragment_program);
        if (r != RESULT_OK)
        {
            // Without this the vertex program would keep a reference that nobody holds a handle
            // to, because the out parameters are still unset.
            Release(factory, vertex_program);
            return r;
        }
        *out_vertex_program = (tnGraphics::HVertexProgram)(uintptr_t)vertex_program;
        *out_fragment_program = (tnGraphics::HFragmentProgram)(uintptr_t)fragment_program;
        return RESULT_OK;
    }

    // Mirrors the order by subtraction: message value 0 becomes TEXTURE_WRAP_REPEAT and each step
    // up goes one graphics value down. It relies on AreSamplersValid having bounded the input.
    static tnGraphics::TextureWrap MapWrap(tnMaterialTDF::MaterialDescWrapMode wrap)
    {
        // The message orders the wraps the other way round.
        return (tnGraphics::TextureWrap)(tnGraphics::TEXTURE_WRAP_REPEAT - (int32_t)wrap);
    }

    // Takes a plain int because the min and mag filters are separate message enums. Message value
    // 0 becomes graphics value 1, which leaves the graphics default at 0 out of reach.
    static tnGraphics::TextureFilter MapFilter(int32_t filter)
    {
        // The message has no default filter.
        return (tnGraphics::TextureFilter)(filter + 1);
    }

    // Constants are addressed by the hash of their name, so a later entry with the same name sets
    // type and value again.
    static void ApplyConstants(tnRender::Material* material, const tnTDF::RepeatedField<tnMaterialTDF::Constant>& constants)
    {
        for (uint32_t i = 0; i < constants.m_ArrayCount; ++i)
        {
            const tnMaterialTDF::Constant& constant = constants[i];
            uint64_t name_hash = tnHashString64(constant.m_Name);
            const tnVMathTDF::Vector4& v = constant.m_Value;
            tnRender::SetMaterialProgramConstantType(material, name_hash, (tnRender::ConstantType)constant.m_Type);
            tnRender::SetMaterialProgramConstant(material, name_hash, tnVMath::Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W));
        }
    }

    // Shared by create and recreate. The path serves only the log message; the material copies
    // nothing from the message by pointer here, as names go in as hashes and constant values as a
    // new vector.
    void ApplyMaterialDesc(const char* path, tnRender::Material* material, const tnMaterialTDF::MaterialDesc* desc)
    {
        uint32_t tag_count = desc->m_Tags.m_ArrayCount;
        // The tags array below has a fixed size, so the count has to be cut before the hashing
        // loop. Too many tags are logged but do not fail the load.
        if (tag_count > tnRender::MAX_MATERIAL_TAG_COUNT)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The maximum number of tags per material is %d. Skipping the last ones for %s",
                         (int)tnRender::MAX_MATERIAL_TAG_COUNT, path);
            tag_count = tnRender::MAX_MATERIAL_TAG_COUNT;
        }
        uint64_t tags[tnRender::MAX_MATERIAL_TAG_COUNT];
        for (uint32_t i = 0; i < tag_count; ++i)
            tags[i] = tnHashString64(desc->m_Tags[i]);
        // Sorting by hash makes the list independent of the order in the message. It follows the
        // cut, so the tags dropped are the last ones written in the file, not those with the
        // largest hashes.
        std::sort(tags, tags + tag_count);
        tnRender::SetMaterialTags(material, tag_count, tags);

        tnRender::SetMaterialVertexSpace(material, (tnRender::VertexSpace)desc->m_VertexSpace);

        // A name in both lists ends with the vertex list's value and type.
        ApplyConstants(material, desc->m_FragmentConstants);
        ApplyConstants(material, desc->m_VertexConstants);

        // The unit is the index in the list, so the third texture name gets unit 2. Names listed
        // here carry no settings, hence clamped wraps and default filters.
        for (uint32_t j = 0; j < desc->m_Textures.m_ArrayCount; ++j)
            tnRender::SetMaterialSampler(material, tnHashString64(desc->m_Textures[j]), j, tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE,
                                         tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE, tnGraphics::TEXTURE_FILTER_DEFAULT, tnGraphics::TEXTURE_FILTER_DEFAULT);
        // These units count from 0 again. Since this loop runs after the texture names, the
        // settings given here are the later ones to be set.
        for (uint32_t j = 0; j < desc->m_Samplers.m_ArrayCount; ++j)
        {
            const tnMaterialTDF::Sampler& sampler = desc->m_Samplers[j];
            tnRender::SetMaterialSampler(material, tnHashString64(sampler.m_Name), j, MapWrap(sampler.m_WrapU), MapWrap(sampler.m_WrapV),
                                         MapFilter(sampler.m_FilterMin), MapFilter(sampler.m_FilterMag));
        }
    }

    // Called for reloaded resources in general, so it first filters by path hash. It relinks with
    // the handles the material already has; a changed material file goes through
    // ResMaterialRecreate instead.
    void MaterialReloadListener(const ReloadedCallbackParams* params)
    {
        tnRender::Material* material = (tnRender::Material*)params->m_UserData;
        if (params->m_NameHash != tnRender::GetMaterialUserData1(material) && params->m_NameHash != tnRender::GetMaterialUserData2(material))
            return;
        tnGraphics::HContext context = tnRender::GetGraphicsContext(tnRender::GetMaterialRenderContext(material));
        // A failed relink is only logged, and the material keeps its program handles and
        // references.
        if (!tnGraphics::ReloadProgram(context, tnRender::GetMaterialProgram(material), tnRender::GetMaterialVertexProgram(material),
                                       tnRender::GetMaterialFragmentProgram(material)))
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Reloading the material failed, some shaders might not have been correctly linked.");
    }

    // Decodes once and hands the message on as preload data, which ResMaterialCreate frees. When
    // decoding fails, nothing is handed on.
    Result ResMaterialPreload(const PreloadCallbackParams* params)
    {
        tnMaterialTDF::MaterialDesc* desc = 0;
        Result r = DecodeMaterialDesc(params->m_Buffer, params->m_BufferSize, &desc);
        if (r != RESULT_OK)
            return r;
        // Hints both program paths so that the factory can load them ahead of the Get calls in
        // create.
        tnResource::HintPreload(params->m_HintInfo, desc->m_VertexProgram);
        tnResource::HintPreload(params->m_HintInfo, desc->m_FragmentProgram);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    // Takes over the message from preload and frees it on success and on failure alike. The
    // resource pointer is set only when both programs were acquired.
    Result ResMaterialCreate(const CreateCallbackParams* params)
    {
        tnMaterialTDF::MaterialDesc* desc = (tnMaterialTDF::MaterialDesc*)params->m_PreloadData;
        tnRender::RenderContext* render_context = (tnRender::RenderContext*)params->m_Context;
        tnGraphics::HVertexProgram vertex_program = 0;
        tnGraphics::HFragmentProgram fragment_program = 0;
        Result r = AcquireMaterialPrograms(params->m_Factory, desc, &vertex_program, &fragment_program);
        if (r == RESULT_OK)
        {
            tnRender::Material* material = tnRender::NewMaterial(render_context, vertex_program, fragment_program);
            // The hashes are stored before the listener is registered, because the listener reads
            // them to decide whether a reload matters.
            SetProgramPathHashes(params->m_Factory, material, desc);
            AddReloadListener(params->m_Factory, MaterialReloadListener, material);
            ApplyMaterialDesc(params->m_Filename, material, desc);
            params->m_Resource->m_Resource = material;
        }
        FreeMessage(desc);
        return r;
    }

    Result ResMaterialDestroy(const DestroyCallbackParams* params)
    {
        tnRender::Material* material = (tnRender::Material*)params->m_Resource->m_Resource;
        // Unregistered first, with the same function and user data as in create, so that no reload
        // callback gets a deleted material.
        RemoveReloadListener(params->m_Factory, MaterialReloadListener, material);
        // The handles are read from the material, so both releases have to come before
        // DeleteMaterial.
        Release(params->m_Factory, ProgramResource(tnRender::GetMaterialFragmentProgram(material)));
        Release(params->m_Factory, ProgramResource(tnRender::GetMaterialVertexProgram(material)));
        tnRender::DeleteMaterial((tnRender::RenderContext*)params->m_Context, material);
        return RESULT_OK;
    }

    // Updates the existing material in place, so pointers to it stay valid. Everything that can
    // fail happens before the material is touched; on an error it keeps its old programs, tags and
    // constants.
    Result ResMaterialRecreate(const RecreateCallbackParams* params)
    {
        tnMaterialTDF::MaterialDesc* desc = 0;
        Result r = DecodeMaterialDesc(params->m_Buffer, params->m_BufferSize, &desc);
        if (r != RESULT_OK)
            return r;
        tnGraphics::HVertexProgram vertex_program = 0;
        tnGraphics::HFragmentProgram fragment_program = 0;
        r = AcquireMaterialPrograms(params->m_Factory, desc, &vertex_program, &fragment_program);
        if (r != RESULT_OK)
        {
            FreeMessage(desc);
            return r;
        }
        tnRender::Material* material = (tnRender::Material*)params->m_Resource->m_Resource;
        // Remembered before SetMaterialPrograms replaces them, since their references still have
        // to be given back.
        tnGraphics::HVertexProgram old_vertex_program = tnRender::GetMaterialVertexProgram(material);
        tnGraphics::HFragmentProgram old_fragment_program = tnRender::GetMaterialFragmentProgram(material);
        // The material holds references to exactly the programs it is linked from.
        if (vertex_program != old_vertex_program || fragment_program != old_fragment_program)
            tnRender::SetMaterialPrograms(material, vertex_program, fragment_program);
        // Needed even when the handles are unchanged, as the hashes come from the paths in the new
        // message.
        SetProgramPathHashes(params->m_Factory, material, desc);
        // Releasing after acquiring balances the count. If a program is unchanged, the new Get
        // adds one reference and this drops one, leaving the material with one; if it changed, the
        // old program loses the material's reference.
        Release(params->m_Factory, ProgramResource(old_fragment_program));
        Release(params->m_Factory, ProgramResource(old_vertex_program));
        tnRender::ClearMaterialTags(material);
        // The name is printed with %s when there are too many tags, so a null pointer is replaced
        // first.
        const char* path = params->m_Filename ? params->m_Filename : "<unnamed>";
        ApplyMaterialDesc(path, material, desc);
        FreeMessage(desc);
        return RESULT_OK;
    }
}
