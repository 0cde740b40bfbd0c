// Particle-effect resources: the prototype compiled from the effect, each
// emitter's tile source and material, and the deprecated emitter placeholder.
#include "gamesys/resources/res_particlefx.h"

#include <tnsdk/tlib/array.h>
#include <tnsdk/tlib/assert.h>

#include "gamesys/gamesys_private.h"
#include "particle/particle_tdf.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Decodes the effect and hints what its emitters name. The message is kept as preload data,
    // from which ResParticleFxCreate builds the prototype.
    Result ResParticleFxPreload(const PreloadCallbackParams* params)
    {
        tnParticleTDF::ParticleFx* effect = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &effect, RESULT_TDF_ERROR);
        if (r != RESULT_OK)
            return r;
        for (uint32_t i = 0; i < effect->m_Emitters.m_ArrayCount; ++i)
        {
            const tnParticleTDF::Emitter& emitter = effect->m_Emitters[i];
            HintPreload(params->m_HintInfo, emitter.m_TileSource);
            // Only a named material is hinted; an emitter's tile source is hinted without this
            // test.
            if (emitter.m_Material && emitter.m_Material[0])
                HintPreload(params->m_HintInfo, emitter.m_Material);
        }
        *params->m_PreloadData = effect;
        return RESULT_OK;
    }

    Result AcquireParticleFxResources(HFactory factory, tnParticle::Prototype* prototype, const char* path)
    {
        // Reached when no prototype could be made from the message, so callers may pass the result
        // of NewPrototypeFromTDF on unchecked.
        if (!prototype)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Particle fx could not be loaded: %s.", path);
            return RESULT_FORMAT_ERROR;
        }
        const uint32_t emitter_count = tnParticle::GetEmitterCount(prototype);
        for (uint32_t i = 0; i < emitter_count; ++i)
        {
            const char* tile_source_path = tnParticle::GetTileSourcePath(prototype, i);
            void* tile_source = 0;
            Result r = Get(factory, tile_source_path, "texturesetc", &tile_source);
            if (r != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not load texture \"%s\" for particle fx \"%s\".", tile_source_path, path);
                return r;
            }
            // The emitter gets each resource as soon as it is acquired, because cleanup finds
            // resources only through the prototype. If the second emitter's material fails, the
            // first holds both of its resources and the second its tile source.
            tnParticle::SetTileSource(prototype, i, tile_source);

            const char* material_path = tnParticle::GetMaterialPath(prototype, i);
            void* material = 0;
            r = Get(factory, material_path, "materialc", &material);
            if (r != RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not load material \"%s\" for particle fx \"%s\".", material_path, path);
                return r;
            }
            // The material is set before it is checked, so one refused by the check is still
            // released by the caller's cleanup.
            tnParticle::SetMaterial(prototype, i, material);
            r = CheckWorldSpaceMaterial(WORLD_SPACE_PARTICLEFX, (tnRender::Material*)material);
            if (r != RESULT_OK)
                return r;
        }
        return RESULT_OK;
    }

    // The tile sources and materials the emitters hold.
    static void CollectParticleFxResources(tnParticle::Prototype* prototype, tnArray<void*>& resources)
    {
        const uint32_t emitter_count = tnParticle::GetEmitterCount(prototype);
        // Room for two resources per emitter, the most the loop can push: 3 emitters need 6.
        resources.SetCapacity(2 * emitter_count);
        for (uint32_t i = 0; i < emitter_count; ++i)
        {
            // A resource shared by several emitters is listed once for each of them, matching the
            // separate Get each one made; removing duplicates would leave references unreleased.
            void* held[] = {tnParticle::GetMaterial(prototype, i), tnParticle::GetTileSource(prototype, i)};
            for (void* resource : held)
            {
                // Emitters behind a failed acquire hold nulls, which are left out.
                if (resource)
                    resources.Push(resource);
            }
        }
    }

    static void ReleaseAll(HFactory factory, const tnArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            Release(factory, resources[i]);
    }

    // The pointers are collected first, since clearing the emitters would lose them. Once cleared,
    // a second call finds nothing to release.
    void ReleaseParticleFxResources(HFactory factory, tnParticle::Prototype* prototype)
    {
        if (!prototype)
            return;
        tnArray<void*> resources;
        CollectParticleFxResources(prototype, resources);
        for (uint32_t i = 0; i < tnParticle::GetEmitterCount(prototype); ++i)
        {
            tnParticle::SetMaterial(prototype, i, 0);
            tnParticle::SetTileSource(prototype, i, 0);
        }
        ReleaseAll(factory, resources);
    }

    Result ResParticleFxCreate(const CreateCallbackParams* params)
    {
        tnParticleTDF::ParticleFx* effect = (tnParticleTDF::ParticleFx*)params->m_PreloadData;
        if (!effect)
            return RESULT_TDF_ERROR;
        tnParticle::Prototype* prototype = tnParticle::NewPrototypeFromTDF(effect);
        Result r = AcquireParticleFxResources(params->m_Factory, prototype, params->m_Filename);
        if (r != RESULT_OK)
        {
            // The resources must be released before the prototype is deleted, because they are
            // read from its emitters.
            ReleaseParticleFxResources(params->m_Factory, prototype);
            // The message is freed directly only when no prototype was made from it; otherwise
            // deleting the prototype is the whole cleanup.
            if (prototype)
                tnParticle::DeletePrototype(prototype);
            else
                FreeMessage(effect);
            return r;
        }
        SetDescriptorResource(params->m_Resource, prototype);
        return RESULT_OK;
    }

    Result ResParticleFxDestroy(const DestroyCallbackParams* params)
    {
        tnParticle::Prototype* prototype = (tnParticle::Prototype*)params->m_Resource->m_Resource;
        TN_ASSERT(prototype);
        ReleaseParticleFxResources(params->m_Factory, prototype);
        tnParticle::DeletePrototype(prototype);
        return RESULT_OK;
    }

    Result ResParticleFxRecreate(const RecreateCallbackParams* params)
    {
        tnParticle::Prototype* prototype = (tnParticle::Prototype*)params->m_Resource->m_Resource;
        // A successful reload clears the emitters: what they held is released
        // after the new emitters acquired theirs, so that shared resources stay loaded.
        tnArray<void*> previous;
        // Must come before the reload, after which the emitters no longer tell what they held.
        CollectParticleFxResources(prototype, previous);
        // On this return the previous resources are not released, because the unchanged emitters
        // still hold them.
        if (!tnParticle::ReloadPrototype(prototype, params->m_Buffer, params->m_BufferSize))
            return RESULT_INVALID_DATA;
        // The path serves only the log messages, and a recreate may come without a filename.
        const char* path = params->m_Filename ? params->m_Filename : "";
        Result r = AcquireParticleFxResources(params->m_Factory, prototype, path);
        // Releases just what the new emitters acquired and clears them. The previous resources are
        // released below in either case, so after a failure the reloaded prototype stays with
        // emitters that hold nothing.
        if (r != RESULT_OK)
            ReleaseParticleFxResources(params->m_Factory, prototype);
        ReleaseAll(params->m_Factory, previous);
        return r;
    }

    Result ResEmitterCreate(const CreateCallbackParams* params)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s will not be loaded since emitter files are deprecated", params->m_Filename);
        // The value 1 is only a non-null marker and must not be followed as a pointer.
        SetDescriptorResource(params->m_Resource, (void*)1);
        return RESULT_OK;
    }

    // The placeholder owns nothing, so there is nothing to give back.
    Result ResEmitterDestroy(const DestroyCallbackParams*)
    {
        return RESULT_OK;
    }

    // New content is accepted and ignored; the placeholder set at creation stays.
    Result ResEmitterRecreate(const RecreateCallbackParams*)
    {
        return RESULT_OK;
    }
}
