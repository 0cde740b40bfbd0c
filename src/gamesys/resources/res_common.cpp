// Helpers of every game-system resource type: freeing held messages, the
// world-space rule and the size of script resources.
#include "gamesys/gamesys_private.h"

#include <string.h>

#include "gameobject/lua_tdf.h"
#include "render/render.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    // Accepts null, so a record whose message was never decoded can be released in the same way as
    // a full one.
    void FreeMessage(void* message)
    {
        if (message)
            tnTDF::FreeLoadedMessage(message);
    }

    // Compares what follows the last dot of the file name, so the extension is given without its
    // dot. The search starts at the last slash so that a dot in a folder does not count: "/a.b/c"
    // has no type. The path must not be null.
    bool IsOfType(const char* path, const char* extension)
    {
        const char* slash = strrchr(path, '/');
        const char* dot = strrchr(slash ? slash : path, '.');
        return dot && strcmp(dot + 1, extension) == 0;
    }

    // Indexed by WorldSpaceType, so the order must follow that enum; a type added there without a
    // text here leaves a null entry.
    static const char* const WORLD_SPACE_MESSAGES[WORLD_SPACE_TYPE_COUNT] = {
        "Failed to create Sprite component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'",
        "Failed to create Tile Grid component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'",
        "Failed to create Label component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'",
        "Failed to create Gui component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'",
        "Failed to create ParticleFX component. This component only supports materials with the Vertex Space property set to 'vertex-space-world'",
    };

    // The type is not range checked and must be below WORLD_SPACE_TYPE_COUNT.
    const char* GetWorldSpaceMessage(WorldSpaceType type)
    {
        return WORLD_SPACE_MESSAGES[type];
    }

    // Any vertex space other than world is logged and refused, so a caller can pass the result
    // straight on as its own.
    tnResource::Result CheckWorldSpaceMaterial(WorldSpaceType type, tnRender::Material* material)
    {
        if (tnRender::GetMaterialVertexSpace(material) == tnRender::VERTEX_SPACE_WORLD)
            return tnResource::RESULT_OK;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", WORLD_SPACE_MESSAGES[type]);
        return tnResource::RESULT_NOT_SUPPORTED;
    }

    // Leaves the script source out of the file's size: a file of 1000 bytes with 900 of source
    // gives 100. A source as large as the file or larger gives 0, where a plain subtraction could
    // wrap.
    uint32_t ScriptResourceSize(uint32_t file_size, const tnLuaTDF::LuaModule* module)
    {
        uint32_t source = module->m_Source.m_Script.m_ArrayCount;
        return source < file_size ? file_size - source : 0;
    }
}
