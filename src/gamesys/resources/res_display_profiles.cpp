// Display-profiles resources.
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_display_profiles.h"
#include "render/render_tdf.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Takes the name as a hash because a recreate may have no file name to hash. When decoding
    // fails the profiles are left untouched and remain the caller's to delete.
    static Result BuildNamedDisplayProfiles(const void* buffer, uint32_t buffer_size, tnRender::DisplayProfiles* profiles, tnHash64 name_hash)
    {
        tnRenderTDF::DisplayProfiles* desc = 0;
        Result r = DecodeMessage(buffer, buffer_size, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        tnRender::DisplayProfilesParams params;
        params.m_DisplayProfilesDesc = desc;
        params.m_NameHash = name_hash;
        tnRender::SetDisplayProfiles(profiles, params);
        // The message is needed only while the profiles are being set, so it does not outlive this
        // function.
        FreeMessage(desc);
        return RESULT_OK;
    }

    // For callers that have the path as text; the name must be given, as it is hashed without a
    // check.
    Result BuildDisplayProfiles(const void* buffer, uint32_t buffer_size, tnRender::DisplayProfiles* profiles, const char* name)
    {
        return BuildNamedDisplayProfiles(buffer, buffer_size, profiles, tnHashString64(name));
    }

    Result ResDisplayProfilesCreate(const CreateCallbackParams* params)
    {
        tnRender::DisplayProfiles* profiles = tnRender::NewDisplayProfiles();
        Result r = BuildDisplayProfiles(params->m_Buffer, params->m_BufferSize, profiles, params->m_Filename);
        if (r != RESULT_OK)
        {
            // The profiles object was made before decoding, so a failure has to delete it here.
            tnRender::DeleteDisplayProfiles(profiles);
            return r;
        }
        params->m_Resource->m_Resource = profiles;
        return RESULT_OK;
    }

    Result ResDisplayProfilesDestroy(const DestroyCallbackParams* params)
    {
        tnRender::DeleteDisplayProfiles((tnRender::DisplayProfiles*)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Unlike record types that swap their content in place, this puts a new object in the resource
    // and deletes the old one, so pointers to the old profiles go stale.
    // DisplayProfilesReloadListener renews the holder's pointer.
    Result ResDisplayProfilesRecreate(const RecreateCallbackParams* params)
    {
        tnRender::DisplayProfiles* profiles = tnRender::NewDisplayProfiles();
        // Bytes set at run time come without a file name.
        tnHash64 name_hash = params->m_Filename ? tnHashString64(params->m_Filename) : params->m_NameHash;
        Result r = BuildNamedDisplayProfiles(params->m_Buffer, params->m_BufferSize, profiles, name_hash);
        if (r != RESULT_OK)
        {
            tnRender::DeleteDisplayProfiles(profiles);
            return r;
        }
        // Done only once the new profiles are complete; a failed reload returns above with the old
        // ones still in place.
        tnRender::DeleteDisplayProfiles((tnRender::DisplayProfiles*)params->m_Resource->m_Resource);
        params->m_Resource->m_Resource = profiles;
        return RESULT_OK;
    }

    // Expects a DisplayProfilesHolder as its user data. Reloads of other resources are told apart
    // by path hash and ignored; for a match the holder takes the pointer that the recreate stored.
    void DisplayProfilesReloadListener(const ReloadedCallbackParams* params)
    {
        DisplayProfilesHolder* holder = (DisplayProfilesHolder*)params->m_UserData;
        if (params->m_NameHash == holder->m_PathHash)
            holder->m_Profiles = (tnRender::DisplayProfiles*)params->m_Resource->m_Resource;
    }
}
