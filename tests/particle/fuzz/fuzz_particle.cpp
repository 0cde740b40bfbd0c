// libFuzzer target over the exported particle functions from effect bytes:
// byte 0 picks the vertex format (bit 0), a flipbook for the tile source
// (bit 1), a reload of the prototype from the same bytes halfway (bit 2) and
// a time step (bits 3 to 5); the rest is the compiled particle effect. The
// effect is instanced, played, updated and turned into vertices in a buffer
// of exactly the size the functions ask for.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "particle/particle_exports.h"
#include "tlib/diag/log.h"

namespace
{
    const uint32_t MAX_PARTICLES = 256;
    const uint32_t UPDATES = 12;
    const float STEPS[8] = {1.0f / 60.0f, 1.0f / 30.0f, 0.5f, 0.0f, 2.0f, 1e-4f, 1.0f / 10.0f, 5.0f};

    // Four frames of a 2 x 2 atlas.
    const float TEX_COORDS[4 * 8] = {
        0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f,
        0.0f, 0.5f, 0.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f,
    };
    const float TEX_DIMS[4 * 2] = {8, 8, 8, 8, 8, 8, 8, 8};

    bool g_Flipbook;

    void DropLine(void*, const char*)
    {
    }

    int Fetch(void*, tnHash64, tnParticle::AnimationData* out)
    {
        if (!g_Flipbook)
            return -1;
        out->m_Texture = (void*)TEX_COORDS;
        out->m_TexCoords = TEX_COORDS;
        out->m_TexDims = TEX_DIMS;
        out->m_Playback = 2;
        out->m_TileWidth = 8;
        out->m_TileHeight = 8;
        out->m_StartTile = 0;
        out->m_EndTile = 4;
        out->m_FPS = 12;
        out->m_HFlip = 0;
        out->m_VFlip = 1;
        out->m_StructSize = sizeof(*out);
        return 0;
    }

    void Render(void*, void*, void*, const tnVMath::Matrix4*, uint32_t, uint32_t, uint32_t, const tnParticle::RenderConstant*,
                uint32_t)
    {
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The functions take no empty buffer (asserted).
    if (size < 2 || size > 0x7fffffff)
        return 0;
    const uint8_t control = data[0];
    const uint32_t vertex_format = control & 1;
    g_Flipbook = (control & 2) != 0;
    const float dt = STEPS[(control >> 3) & 7];
    std::vector<uint8_t> effect(data + 1, data + size);

    tnParticle::Prototype* prototype = Particle_NewPrototype(effect.data(), (uint32_t)effect.size());
    if (!prototype)
        return 0;
    const uint32_t emitters = Particle_GetEmitterCount(prototype);
    for (uint32_t i = 0; i < emitters; ++i)
    {
        Particle_SetTileSource(prototype, i, (void*)TEX_DIMS);
        Particle_SetMaterial(prototype, i, (void*)TEX_COORDS);
    }

    tnParticle::Context* context = Particle_CreateContext(4, MAX_PARTICLES);
    tnParticle::InstanceHandle instance = Particle_CreateInstance(context, prototype, 0);
    const float position[3] = {10.0f, -5.0f, 1.0f};
    const float rotation[4] = {0.0f, 0.0f, 0.38268343f, 0.92387953f};
    const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    Particle_SetPosition(context, instance, position);
    Particle_SetRotation(context, instance, rotation);
    Particle_SetScale(context, instance, 2.0f);
    Particle_StartInstance(context, instance);

    const uint32_t buffer_size = Particle_GetVertexBufferSize(MAX_PARTICLES);
    std::vector<uint8_t> vertices(buffer_size);
    for (uint32_t update = 0; update < UPDATES; ++update)
    {
        if (update == UPDATES / 2 && (control & 4))
        {
            Particle_ReloadPrototype(prototype, effect.data(), (uint32_t)effect.size());
            Particle_ReloadInstance(context, instance, 1);
        }
        Particle_Update(context, dt, Fetch);
        const uint32_t count = Particle_GetEmitterCount(prototype);
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t used = 0;
            Particle_GenerateVertexData(context, dt, instance, i, colour, vertices.data() + offset, buffer_size - offset, &used,
                                        vertex_format);
            if (used > buffer_size - offset)
                __builtin_trap();
            offset += used;
            Particle_RenderEmitter(context, instance, i, 0, Render);
        }
    }
    Particle_StopInstance(context, instance);
    Particle_Update(context, dt, Fetch);
    Particle_DestroyInstance(context, instance);
    Particle_DestroyContext(context);
    Particle_DeletePrototype(prototype);
    return 0;
}
