// Registration of the game-system resource and component types. The types
// themselves are being built; until they land nothing is registered.
#include "gamesys/gamesys.h"

namespace tnGameSystem
{
    tnResource::Result RegisterResourceTypes(tnResource::HFactory, tnRender::RenderContext*, GuiContext*, tnInput::Context*,
                                             CollisionObjectContext*)
    {
        return tnResource::RESULT_OK;
    }

    tnGameObject::Result RegisterComponentTypes(tnResource::HFactory, tnGameObject::HRegister, tnRender::RenderContext*,
                                                CollisionObjectContext*, ParticleFXContext*, GuiContext*, SpriteContext*,
                                                CollectionProxyContext*, FactoryContext*, CollectionFactoryContext*,
                                                ModelContext*, MeshContext*, LabelContext*, TileGridContext*, SoundContext*)
    {
        return tnGameObject::RESULT_OK;
    }
}
