// The built-in archive compiled into the executable: the system font with
// its material and shader programs.
#ifndef TN_ENGINE_ENGINE_BUILTINS_H
#define TN_ENGINE_ENGINE_BUILTINS_H

namespace tnResource { struct FactoryParams; }

namespace tnEngine
{
    // Points the factory parameters at the built-in archive.
    void GetBuiltinArchive(tnResource::FactoryParams* params);
}

#endif
