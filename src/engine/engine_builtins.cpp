// The built-in archive compiled into the executable: the system font with
// its material and shader programs.
#include "engine/engine_builtins.h"

#include "resource/resource.h"
#include "tn_builtins.h"

namespace tnEngine
{
    void GetBuiltinArchive(tnResource::FactoryParams* params)
    {
        params->m_ArchiveIndex = tn_builtins_arci;
        params->m_ArchiveIndexSize = tn_builtins_arci_size;
        params->m_ArchiveData = tn_builtins_arcd;
        params->m_ArchiveDataSize = tn_builtins_arcd_size;
        params->m_ArchiveManifest = tn_builtins_tmanifest;
        params->m_ArchiveManifestSize = tn_builtins_tmanifest_size;
    }
}
