// Sprite resources: texture set, world-space material and the default animation.
#include "gamesys/resources/res_sprite.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Expects the decoded message in m_Desc. The order matters: the animation lookup at the end
    // reads the texture set acquired first.
    Result AcquireSpriteResources(HFactory factory, SpriteResource* resource)
    {
        tnGameSystemTDF::SpriteDesc* desc = resource->m_Desc;
        // The mode is rewritten in the decoded message itself, so code that reads the record
        // afterwards meets BLEND_MODE_ADD and needs no case for the other value.
        if (desc->m_BlendMode == tnGameSystemTDF::BLEND_MODE_ADD_ALPHA)
            desc->m_BlendMode = tnGameSystemTDF::BLEND_MODE_ADD;
        Result r = Get(factory, desc->m_TileSet, "texturesetc", (void**)&resource->m_TextureSet);
        if (r != RESULT_OK)
            return r;
        r = Get(factory, desc->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // The material must be loaded before its vertex space can be checked; a refusal leaves it
        // in the record along with the texture set.
        r = CheckWorldSpaceMaterial(WORLD_SPACE_SPRITE, resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // The texture set indexes its animations by the hash of their id, so the name is hashed
        // the same way. The hash stays in the record.
        resource->m_DefaultAnimation = tnHashString64(desc->m_DefaultAnimation);
        if (resource->m_TextureSet->m_AnimationIds.Get(resource->m_DefaultAnimation))
            return RESULT_OK;
        // Both cases fail alike; the split only tells a misspelt name from one left blank.
        if (desc->m_DefaultAnimation[0])
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Default animation '%s' not found", desc->m_DefaultAnimation);
        else
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "No default animation specified");
        return RESULT_FORMAT_ERROR;
    }

    // Gives back what the record holds; the record itself stays.
    static void ReleaseMembers(HFactory factory, SpriteResource* resource)
    {
        // The pointers are tested because a failed acquisition may have set neither or only the
        // first. Resetting the whole record afterwards clears the animation hash too.
        FreeMessage(resource->m_Desc);
        if (resource->m_TextureSet)
            Release(factory, resource->m_TextureSet);
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        *resource = SpriteResource();
    }

    Result ResSpritePreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::SpriteDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Hints the two files that AcquireSpriteResources will get, while the message itself
        // travels on as preload data.
        HintPreload(params->m_HintInfo, desc->m_TileSet);
        HintPreload(params->m_HintInfo, desc->m_Material);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    // Binds the acquire and release functions above to the sprite record; the three callbacks
    // below only forward to it.
    typedef MessageRecord<SpriteResource, tnGameSystemTDF::SpriteDesc, AcquireSpriteResources, ReleaseMembers> SpriteRecord;

    Result ResSpriteCreate(const CreateCallbackParams* params)
    {
        return SpriteRecord::Create(params);
    }

    Result ResSpriteDestroy(const DestroyCallbackParams* params)
    {
        return SpriteRecord::Destroy(params);
    }

    Result ResSpriteRecreate(const RecreateCallbackParams* params)
    {
        return SpriteRecord::Recreate(params);
    }
}
