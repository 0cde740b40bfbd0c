// Flipbook animations, batch information and hashes, render constants, the
// two vertex layouts written into the caller's buffer, the render callback
// and debug drawing of the emitter shapes.
#include <math.h>
#include <string.h>

#include "particle/particle_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnParticle
{
    // Turns an emitter's live particles into textured quads in a buffer owned by the caller, and
    // keeps the data a renderer needs to group and draw them. FetchAnimation fills the emitter's
    // animation data, UpdateBatchInfo copies its texture next to the material, blend mode and
    // constants, and UpdateBatchHashes hashes the result, so each depends on the one before.
    // GenerateVertexData appends one emitter's vertices behind those already in the buffer, and
    // the vertex range stored on the emitter is what RenderEmitter hands to its callback. Setting
    // or resetting a render constant refreshes the batch information and marks the hashes as
    // stale. DebugRender stands apart from this path and draws emitter shapes as lines straight
    // from their records.
    static const char* const LOG_DOMAIN = "PARTICLE";

    // Bytes of the nine floats that PackVertex fills (3 position, 4 colour, 2 texture
    // coordinates). Both layouts have this size, so buffer offsets do not depend on the format.
    static const uint32_t VERTEX_SIZE = 36;
    // Two triangles without an index buffer, so two corners of each quad are stored twice.
    static const uint32_t VERTICES_PER_PARTICLE = 6;

    // The frame of an animation without texture coordinates: bottom-left,
    // top-left, top-right, bottom-right.
    static const float BUILT_IN_FRAME[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};

    // Frame corners of the six vertices by flip (bit 0 horizontal, bit 1 vertical).
    static const uint32_t FLIP_CORNERS[4][6] = {
        {0, 1, 2, 2, 3, 0},
        {3, 2, 1, 1, 0, 3},
        {1, 0, 3, 3, 2, 1},
        {2, 3, 0, 0, 1, 2},
    };

    // The callback reports success with 0. A missing callback or tile source is not an error: the
    // animation data just stays zeroed, which UpdateRenderData draws as an unanimated square with
    // BUILT_IN_FRAME.
    void FetchAnimation(Emitter* emitter, CompiledEmitter* compiled, FetchAnimationFn fetch)
    {
        TN_PROFILE("Particle", "FetchAnimation");
        // Clearing first keeps the old texture and tile pointers from surviving when one of the
        // early returns is taken.
        memset(&emitter->m_AnimationData, 0, sizeof(emitter->m_AnimationData));
        if (!fetch || !compiled->m_TileSource)
            return;
        if (fetch(compiled->m_TileSource, compiled->m_Animation, &emitter->m_AnimationData) != 0)
        {
            // The flag limits the log to one warning for a run of failures. A successful fetch
            // clears it, so a later failure is reported again.
            if (!(emitter->m_Flags & EMITTER_FLAG_ANIMATION_WARNED))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "The animation '%s' could not be found", tnHashReverseSafe64(compiled->m_Animation));
                emitter->m_Flags |= EMITTER_FLAG_ANIMATION_WARNED;
            }
            return;
        }
        // The memset left m_StructSize at zero, so the callback has to fill it in itself. A
        // different size means that it was built against another layout of AnimationData.
        TN_ASSERT(emitter->m_AnimationData.m_StructSize == sizeof(AnimationData) && "AnimationData::m_StructSize has an invalid size");
        emitter->m_Flags &= ~EMITTER_FLAG_ANIMATION_WARNED;
    }

    // Puts the emitter's own position and rotation inside the instance transform. The record has
    // no part in the scale: the instance's uniform scale goes into the three rotation columns and,
    // through TransformByInstance, into the translation.
    tnVMath::Matrix4 GetEmitterWorldTransform(const Instance* instance, const tnParticleTDF::Emitter* record)
    {
        const InstanceTransform& t = instance->m_WorldTransform;
        const tnVMath::Point3 translation = TransformByInstance(instance, ToPoint3(record->m_Position));
        const tnVMath::Matrix3 rotation(t.m_Rotation * ToQuat(record->m_Rotation));
        const float s = t.m_Scale;
        return tnVMath::Matrix4(tnVMath::Vector4(rotation[0] * s, 0.0f), tnVMath::Vector4(rotation[1] * s, 0.0f),
                                tnVMath::Vector4(rotation[2] * s, 0.0f), tnVMath::Vector4(tnVMath::Vector3(translation), 1.0f));
    }

    // Leaves the two hashes alone, so UpdateBatchHashes has to follow when the material, texture
    // or blend mode changed. The texture comes from the emitter's animation data, which must have
    // been fetched before.
    void UpdateBatchInfo(InstanceHandle handle, uint32_t emitter_index, Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record)
    {
        const CompiledEmitter& compiled = instance->m_Prototype->m_Emitters[emitter_index];
        EmitterBatchInfo& info = emitter->m_BatchInfo;
        info.m_WorldTransform = GetEmitterWorldTransform(instance, record);
        info.m_Material = compiled.m_Material;
        info.m_BlendMode = compiled.m_BlendMode;
        info.m_Texture = emitter->m_AnimationData.m_Texture;
        // Points into the emitter's own array instead of copying it. ConstantsChanged renews
        // pointer and count whenever the array is altered.
        info.m_RenderConstants = emitter->m_RenderConstants.Begin();
        info.m_RenderConstantCount = emitter->m_RenderConstants.Size();
        info.m_Instance = handle;
        info.m_EmitterIndex = emitter_index;
    }

    // Hashes the raw bytes of the texture, blend mode and constants, once without and once with
    // the material. The constants go in by array order, so the same set stored in another order
    // counts as different.
    void UpdateBatchHashes(Emitter* emitter)
    {
        EmitterBatchInfo& info = emitter->m_BatchInfo;
        if (!info.m_Material || !info.m_Texture)
        {
            // Without a material or texture there is nothing meaningful to hash. The hashes keep
            // their former values and the flag stays set to show that they are not current.
            emitter->m_Flags |= EMITTER_FLAG_BATCH_HASHES_DIRTY;
            return;
        }
        tnHashState32 state;
        tnHashInit32(&state, false);
        tnHashUpdateBuffer32(&state, &info.m_Texture, sizeof(info.m_Texture));
        tnHashUpdateBuffer32(&state, &info.m_BlendMode, sizeof(info.m_BlendMode));
        for (uint32_t i = 0; i < emitter->m_RenderConstants.Size(); ++i)
        {
            const RenderConstant& constant = emitter->m_RenderConstants[i];
            tnHashUpdateBuffer32(&state, &constant.m_NameHash, sizeof(constant.m_NameHash));
            tnHashUpdateBuffer32(&state, &constant.m_Value, sizeof(constant.m_Value));
        }
        tnHashState32 without_material;
        // Finalising ends a hash state, so the hash without the material is taken from a clone.
        // The original goes on to take in the material, which is why the material must come last.
        tnHashClone32(&without_material, &state, false);
        info.m_BatchHashNoMaterial = tnHashFinal32(&without_material);
        tnHashUpdateBuffer32(&state, &info.m_Material, sizeof(info.m_Material));
        info.m_BatchHash = tnHashFinal32(&state);
        emitter->m_Flags &= ~EMITTER_FLAG_BATCH_HASHES_DIRTY;
    }

    // Emitter indices come from outside programs too: out of range finds nothing.
    static Emitter* FindEmitter(Instance* instance, uint32_t emitter_index)
    {
        return instance && emitter_index < instance->m_Emitters.Size() ? &instance->m_Emitters[emitter_index] : 0;
    }

    // Returns the emitter's live batch information, not a copy, so later updates show through the
    // pointer. An unknown handle or index gives null, both as the result and in 'out' when that is
    // passed.
    const EmitterBatchInfo* GetEmitterBatchInfo(Context* context, InstanceHandle handle, uint32_t emitter_index, const EmitterBatchInfo** out)
    {
        Emitter* emitter = FindEmitter(GetInstance(context, handle), emitter_index);
        const EmitterBatchInfo* info = emitter ? &emitter->m_BatchInfo : 0;
        if (out)
            *out = info;
        return info;
    }

    // Counts what the live particles would need, whatever the buffer can hold: 10 particles give
    // 60 vertices, or 2160 bytes. The count stored by UpdateRenderData can be lower when the
    // buffer is too small.
    uint32_t GetEmitterVertexCount(Context* context, InstanceHandle handle, uint32_t emitter_index)
    {
        Emitter* emitter = FindEmitter(GetInstance(context, handle), emitter_index);
        return emitter ? emitter->m_Particles.Size() * VERTICES_PER_PARTICLE : 0;
    }

    // Constants changed: the batch information must not keep a pointer into
    // storage that growing freed, nor an old count.
    static void ConstantsChanged(Emitter* emitter)
    {
        emitter->m_BatchInfo.m_RenderConstants = emitter->m_RenderConstants.Begin();
        emitter->m_BatchInfo.m_RenderConstantCount = emitter->m_RenderConstants.Size();
        // Only marks the hashes as stale; UpdateBatchHashes computes them and clears the flag.
        emitter->m_Flags |= EMITTER_FLAG_BATCH_HASHES_DIRTY;
    }

    // Index of the constant of that name, or the count when there is none.
    static uint32_t FindRenderConstant(const tnArray<RenderConstant>& constants, tnHash64 name_hash)
    {
        uint32_t i = 0;
        while (i < constants.Size() && constants[i].m_NameHash != name_hash)
            ++i;
        return i;
    }

    // Calls fn(emitter) for every emitter of the instance with the id.
    template <typename FN>
    static void ForEachEmitterWithId(Context* context, InstanceHandle handle, tnHash64 emitter_id, FN fn)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
            return;
        // Ids need not be unique within an instance, so the search goes on after the first match.
        for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
        {
            if (instance->m_Emitters[i].m_Id == emitter_id)
                fn(&instance->m_Emitters[i]);
        }
    }

    // Overwrites the constant of that name or adds it, on each emitter that has the id. An unknown
    // handle or id changes nothing.
    void SetRenderConstant(Context* context, InstanceHandle handle, tnHash64 emitter_id, tnHash64 name_hash, const tnVMath::Vector4& value)
    {
        ForEachEmitterWithId(context, handle, emitter_id, [&](Emitter* emitter) {
            tnArray<RenderConstant>& constants = emitter->m_RenderConstants;
            const uint32_t c = FindRenderConstant(constants, name_hash);
            if (c == constants.Size())
            {
                // Push needs free capacity, so the array grows by four at a time. Growing can move
                // the storage, which is why ConstantsChanged has to run after it.
                if (constants.Full())
                    constants.OffsetCapacity(4);
                RenderConstant added;
                added.m_NameHash = name_hash;
                constants.Push(added);
            }
            // When nothing was found, c was the old count, which is exactly the index of the
            // constant just pushed. The same line therefore serves both the new and the existing
            // case.
            constants[c].m_Value = value;
            ConstantsChanged(emitter);
        });
    }

    // Removes the constant from each emitter with the id. An emitter that lacks it is left
    // untouched, so its hashes are not marked stale for nothing.
    void ResetRenderConstant(Context* context, InstanceHandle handle, tnHash64 emitter_id, tnHash64 name_hash)
    {
        ForEachEmitterWithId(context, handle, emitter_id, [&](Emitter* emitter) {
            tnArray<RenderConstant>& constants = emitter->m_RenderConstants;
            const uint32_t c = FindRenderConstant(constants, name_hash);
            if (c < constants.Size())
            {
                constants.EraseSwap(c);
                ConstantsChanged(emitter);
            }
        });
    }

    // Position comes first in both layouts. The GUI format then has texture coordinates before
    // colour, the other one colour before texture coordinates. FORMAT is a template argument, so
    // the choice costs nothing per vertex.
    template <VertexFormat FORMAT>
    static inline void PackVertex(float f[9], const tnVMath::Point3& p, const tnVMath::Vector4& c, float u, float v)
    {
        f[0] = p.getX();
        f[1] = p.getY();
        f[2] = p.getZ();
        if (FORMAT == VERTEX_FORMAT_GUI)
        {
            f[3] = u;
            f[4] = v;
            f[5] = c.getX();
            f[6] = c.getY();
            f[7] = c.getZ();
            f[8] = c.getW();
        }
        else
        {
            f[3] = c.getX();
            f[4] = c.getY();
            f[5] = c.getZ();
            f[6] = c.getW();
            f[7] = u;
            f[8] = v;
        }
    }

    // Rotate(q, (x, 0, 0)) and Rotate(q, (0, y, 0)) without the products with
    // the zeros of the vector: the same values but for the sign of a zero.
    static inline tnVMath::Vector3 RotateXAxis(const tnVMath::Quat& q, float x)
    {
        // This is the product q * (x, 0, 0, 0) written out with the zero terms dropped.
        // Multiplying by the conjugate completes the rotation, which holds for unit quaternions
        // only. With the identity and x = 2, t is (2, 0, 0, 0) and so is the result.
        const tnVMath::Quat t(q.getW() * x, q.getZ() * x, -(q.getY() * x), -(q.getX() * x));
        return (t * tnVMath::Conj(q)).getXYZ();
    }

    static inline tnVMath::Vector3 RotateYAxis(const tnVMath::Quat& q, float y)
    {
        // The same shortcut for q * (0, y, 0, 0): only the products with y remain.
        const tnVMath::Quat t(-(q.getZ() * y), q.getW() * y, q.getX() * y, -(q.getY() * y));
        return (t * tnVMath::Conj(q)).getXYZ();
    }

    // What every particle of an emitter shares while its quads are written.
    struct QuadParams
    {
        const AnimationData* m_Animation;
        // Eight floats per frame, in the corner order of BUILT_IN_FRAME.
        const float*         m_TexCoords;
        // The row of FLIP_CORNERS that gives each of the six vertices its texture corner.
        const uint32_t*      m_Corners;
        InstanceTransform    m_Transform;
        tnVMath::Vector4     m_Colour;
        uint32_t             m_Frames;
        // Number of steps before the playback repeats. It is at least 1, because the frame cursor
        // is taken modulo this value.
        uint32_t             m_Cycle;
        // First frame of the animation within m_TexCoords, or 0 with the built-in frame.
        uint32_t             m_FrameBase;
        // Half the quad's width and height as a fraction of the particle's size. With m_AutoSize
        // the half dimensions of the current tile take their place.
        float                m_HalfX;
        float                m_HalfY;
        float                m_Dt;
        bool                 m_Animated;
        bool                 m_AutoSize;
        // The animation is stretched over the particle's lifetime instead of running at its own
        // frame rate.
        bool                 m_Once;
        bool                 m_Backward;
    };

    // The quads of particles [0, count) from vertex 'out'. In world space the
    // instance transform is the identity: adding +0 gives what moving a finite
    // position by it gives, the sign of a zero included.
    template <VertexFormat FORMAT, bool WORLD>
    static void WriteQuads(const QuadParams& q, const Particle* particles, uint32_t count, uint8_t* out)
    {
        const AnimationData& anim = *q.m_Animation;
        const InstanceTransform& transform = q.m_Transform;
        const float s = transform.m_Scale;
        // Triangles bottom-left, top-left, top-right and top-right, bottom-right, bottom-left.
        static const uint32_t QUAD_CORNERS[6] = {0, 1, 2, 2, 3, 0};
        for (uint32_t i = 0; i < count; ++i)
        {
            const Particle& p = particles[i];
            uint32_t frame = 0;
            if (q.m_Animated)
            {
                // Multiplied by the cycle below, this makes the cursor either the lived share of
                // the lifetime times the cycle, or simply the age times the frame rate. At 30
                // frames per second, an age of 0.5 gives cursor 15, less the half step.
                const float rate = q.m_Once ? p.m_OneOverMaxLifeTime : (float)anim.m_FPS / (float)q.m_Cycle;
                // Taking off half a time step samples the middle of the step and keeps a play-once
                // animation from wrapping on its last update. With a lifetime of 2, no time left,
                // dt 0.1 and a cycle of 4, the cursor is 1.95 * 0.5 * 4 = 3.9, so frame 3; without
                // it, 4 would wrap to frame 0.
                const float x = (p.m_MaxLifeTime - p.m_TimeLeft - q.m_Dt * 0.5f) * rate * (float)q.m_Cycle;
                // NaN, huge or negative cursors (from bad times) wrap like finite ones.
                if (x >= 0.0f && x < 4294967296.0f)
                    frame = (uint32_t)x % q.m_Cycle;
                else if (isfinite(x))
                {
                    // Converting a negative or too large float to uint32_t is undefined in C++, so
                    // the wrap is done in double first. A cursor of -1.5 with cycle 4 truncates to
                    // -1 and becomes frame 3. NaN and infinity do not get here and keep cursor 0.
                    const double cursor = fmod(trunc((double)x), (double)q.m_Cycle);
                    frame = (uint32_t)(cursor < 0.0 ? cursor + q.m_Cycle : cursor);
                }
                // Only ping-pong has a cycle longer than its frames, and this mirrors the way
                // back. With 4 frames the cycle is 6: cursors 4 and 5 become 2 and 1, giving 0 1 2
                // 3 2 1, so neither end frame shows twice in a row.
                if (frame >= q.m_Frames)
                    frame = 2 * q.m_Frames - frame - 2;
                if (q.m_Backward)
                    frame = q.m_Cycle - frame - 1;
            }

            tnVMath::Vector3 size;
            float hx = q.m_HalfX, hy = q.m_HalfY;
            if (q.m_AutoSize)
            {
                size = p.m_Scale;
                // m_TexDims holds a width and a height per tile, counted from the first tile of
                // the set and not of the animation. The size is looked up per frame because tiles
                // can differ.
                hx = anim.m_TexDims[2 * (anim.m_StartTile + frame)] * 0.5f;
                hy = anim.m_TexDims[2 * (anim.m_StartTile + frame) + 1] * 0.5f;
            }
            else
            {
                size = p.m_Scale * p.m_SourceSize;
            }

            const tnVMath::Point3 centre =
                WORLD ? tnVMath::Point3(p.m_Position.getX() + 0.0f, p.m_Position.getY() + 0.0f, p.m_Position.getZ() + 0.0f)
                      : transform.m_Translation + tnVMath::Rotate(transform.m_Rotation, tnVMath::Vector3(p.m_Position) * s);
            // In world space the instance rotation is the identity, its scale 1.
            const tnVMath::Quat rotation = WORLD ? p.m_Rotation : transform.m_Rotation * p.m_Rotation;
            // ex and ey reach from the centre to the middle of the right and top edges, so their
            // sums and differences give the four corners. The order in 'quad' must match the
            // corner order of the texture coordinates.
            const tnVMath::Vector3 ex = RotateXAxis(rotation, size.getX() * s * hx);
            const tnVMath::Vector3 ey = RotateYAxis(rotation, size.getY() * s * hy);
            const tnVMath::Point3 quad[4] = {centre - ex - ey, centre - ex + ey, centre + ex + ey, centre + ex - ey};
            const tnVMath::Vector4 c = tnVMath::MulPerElem(q.m_Colour, p.m_Color);

            // Eight floats make one frame: base 3 and frame 2 start at float 40. The built-in
            // frame is the only one in its table, so the frame number must not be added there.
            const float* frame_coords = q.m_TexCoords + 8 * (q.m_FrameBase + (anim.m_TexCoords ? frame : 0));
            // The fourth vertex repeats the third and the sixth the first: the triangles share an edge.
            for (uint32_t j = 0; j < 5; ++j)
            {
                if (j == 3)
                    continue;
                const uint32_t corner = q.m_Corners[j];
                float f[9];
                PackVertex<FORMAT>(f, quad[QUAD_CORNERS[j]], c, frame_coords[2 * corner], frame_coords[2 * corner + 1]);
                // memcpy lets the caller's buffer have any alignment.
                memcpy(out + (size_t)j * VERTEX_SIZE, f, sizeof(f));
                // Copying a finished vertex is right only because vertices 0 and 5, and 2 and 3,
                // share their entries in QUAD_CORNERS and in every row of FLIP_CORNERS. A changed
                // table must keep that.
                if (j == 0)
                    memcpy(out + 5 * VERTEX_SIZE, f, sizeof(f));
                else if (j == 2)
                    memcpy(out + 3 * VERTEX_SIZE, f, sizeof(f));
            }
            out += VERTICES_PER_PARTICLE * VERTEX_SIZE;
        }
    }

    // Writes the emitter's quads from first_vertex on, stores the range on the emitter and returns
    // the number of vertices written. The buffer must not be null; GenerateVertexData checks that
    // beforehand.
    uint32_t UpdateRenderData(Context* context, Instance* instance, Emitter* emitter, const tnParticleTDF::Emitter* record,
                              const tnVMath::Vector4& colour, uint32_t first_vertex, void* vertex_buffer, uint32_t vertex_buffer_size,
                              float dt, VertexFormat format)
    {
        TN_PROFILE("Particle", "UpdateRenderData");
        emitter->m_FirstVertex = first_vertex;
        emitter->m_VertexCount = 0;

        QuadParams q;
        const AnimationData& anim = emitter->m_AnimationData;
        q.m_Animation = &anim;
        q.m_Colour = colour;
        q.m_Dt = dt;
        q.m_Frames = anim.m_EndTile - anim.m_StartTile;
        const uint32_t playback = anim.m_Playback;
        // Fewer than two frames count as a still image. This also covers an end tile below the
        // start tile, where the unsigned frame count above would have wrapped to a huge number.
        q.m_Animated = playback != ANIM_PLAYBACK_NONE && anim.m_EndTile >= anim.m_StartTile + 2;
        // Tile dimensions are used only for a running animation. Otherwise the particle's source
        // size decides, even in the automatic size mode.
        q.m_AutoSize = record->m_SizeMode == tnParticleTDF::SIZE_MODE_AUTO && anim.m_TexDims && q.m_Animated;
        q.m_Once = playback == ANIM_PLAYBACK_ONCE_FORWARD || playback == ANIM_PLAYBACK_ONCE_BACKWARD || playback == ANIM_PLAYBACK_ONCE_PINGPONG;
        q.m_Backward = playback == ANIM_PLAYBACK_ONCE_BACKWARD || playback == ANIM_PLAYBACK_LOOP_BACKWARD;
        const bool pingpong = playback == ANIM_PLAYBACK_ONCE_PINGPONG || playback == ANIM_PLAYBACK_LOOP_PINGPONG;
        // A ping-pong skips both end frames on the way back: 4 frames give 2 * 4 - 2 = 6 steps. A
        // single frame would give 0, which the check below raises to 1.
        q.m_Cycle = pingpong ? 2 * q.m_Frames - 2 : q.m_Frames;
        if (q.m_Cycle == 0)
            q.m_Cycle = 1;

        q.m_TexCoords = anim.m_TexCoords ? anim.m_TexCoords : BUILT_IN_FRAME;
        q.m_FrameBase = anim.m_TexCoords ? anim.m_StartTile : 0;

        const bool world = record->m_Space != tnParticleTDF::EMISSION_SPACE_EMITTER;
        // In world space the freshly made transform stays as it is. WriteQuads still multiplies
        // the size by its scale, so it relies on that scale being 1.
        if (!world)
            q.m_Transform = instance->m_WorldTransform;

        q.m_HalfX = 0.5f;
        q.m_HalfY = 0.5f;
        const float tile_w = (float)anim.m_TileWidth, tile_h = (float)anim.m_TileHeight;
        // The longer side keeps the full particle size and the shorter one follows the tile's
        // proportions: a 64 by 32 tile gives halves 0.5 and 0.25, so size 64 draws 64 by 32. With
        // both dimensions zero neither branch divides, and the quad stays square.
        if (anim.m_TileWidth > anim.m_TileHeight)
            q.m_HalfY = 0.5f * tile_h / tile_w;
        else if (anim.m_TileHeight != 0)
            q.m_HalfX = 0.5f * tile_w / tile_h;

        q.m_Corners = FLIP_CORNERS[(anim.m_HFlip ? 1 : 0) | (anim.m_VFlip ? 2 : 0)];
        const uint32_t capacity = vertex_buffer_size / VERTEX_SIZE;

        const tnArray<Particle>& particles = emitter->m_Particles;
        // Only whole particles are written. A buffer of 500 bytes holds 13 vertices: from vertex 0
        // that is room for 2 particles, from vertex 6 for 1. The comparison keeps the unsigned
        // subtraction from wrapping when first_vertex lies beyond the end.
        const uint32_t room = capacity > first_vertex ? (capacity - first_vertex) / VERTICES_PER_PARTICLE : 0;
        uint32_t count = particles.Size();
        if (count > room)
        {
            // Particles past the room are left out from the end of the array. The flag keeps the
            // warning from being logged on each update.
            count = room;
            if (!(emitter->m_Flags & EMITTER_FLAG_VERTEX_BUDGET_WARNED))
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                             "Maximum number of particles (%d) exceeded, particles will not be rendered. Change \"%s\" in the config file.",
                             (int)context->m_MaxParticleCount,
                             format == VERTEX_FORMAT_GUI ? "gui.max_particle_count" : "particle_fx.max_particle_count");
                emitter->m_Flags |= EMITTER_FLAG_VERTEX_BUDGET_WARNED;
            }
        }

        uint8_t* out = (uint8_t*)vertex_buffer + (size_t)first_vertex * VERTEX_SIZE;
        // Format and space are chosen once here, so the loop over the particles runs without
        // testing either.
        if (format == VERTEX_FORMAT_GUI)
            (world ? WriteQuads<VERTEX_FORMAT_GUI, true> : WriteQuads<VERTEX_FORMAT_GUI, false>)(q, particles.Begin(), count, out);
        else
            (world ? WriteQuads<VERTEX_FORMAT_GAME_OBJECT, true> : WriteQuads<VERTEX_FORMAT_GAME_OBJECT, false>)(q, particles.Begin(), count, out);

        emitter->m_VertexCount = count * VERTICES_PER_PARTICLE;
        return emitter->m_VertexCount;
    }

    // used_size is both input and output: the bytes filled so far, advanced by what this emitter
    // adds, so calls for several emitters can share one buffer. With a missing or sleeping
    // instance, or an unknown emitter, it stays unchanged.
    void GenerateVertexData(Context* context, float dt, InstanceHandle handle, uint32_t emitter_index, const tnVMath::Vector4& colour,
                            void* vertex_buffer, uint32_t vertex_buffer_size, uint32_t* used_size, VertexFormat format)
    {
        TN_PROFILE("Particle", "GenerateVertexData");
        Instance* instance = GetInstance(context, handle);
        if (!instance || IsInstanceSleeping(instance))
            return;
        Emitter* emitter = FindEmitter(instance, emitter_index);
        if (!emitter)
            return;
        uint32_t n = *used_size / VERTEX_SIZE;
        if (vertex_buffer && vertex_buffer_size)
            n += UpdateRenderData(context, instance, emitter, GetEmitterRecord(instance, emitter_index), colour, n, vertex_buffer,
                                  vertex_buffer_size, dt, format);
        *used_size = n * VERTEX_SIZE;
        // Counts the particles of the whole buffer so far, not just this emitter's. If 2160 bytes
        // (10 particles) were used and 5 more are added, used_size becomes 3240 and the count 15.
        context->m_Stats.m_ParticleCount = n / VERTICES_PER_PARTICLE;
    }

    // Passes on the vertex range stored by the last UpdateRenderData, so the vertex data has to be
    // generated first. An emitter without vertices is skipped without calling fn.
    void RenderEmitter(Context* context, InstanceHandle handle, uint32_t emitter_index, void* user_context, RenderEmitterFn fn)
    {
        Instance* instance = GetInstance(context, handle);
        if (!instance)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The particlefx instance could not be found when rendering.");
            return;
        }
        Emitter* emitter = FindEmitter(instance, emitter_index);
        if (!emitter)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The particlefx emitter could not be found when rendering.");
            return;
        }
        if (emitter->m_VertexCount == 0)
            return;
        const CompiledEmitter& compiled = instance->m_Prototype->m_Emitters[emitter_index];
        // WriteQuads has already put the instance transform into the vertices, so applying this
        // matrix to them would move them twice. It is a local, so the callback may use the pointer
        // only during the call.
        const tnVMath::Matrix4 world = GetEmitterWorldTransform(instance, GetEmitterRecord(instance, emitter_index));
        fn(user_context, compiled.m_Material, emitter->m_AnimationData.m_Texture, &world, compiled.m_BlendMode, emitter->m_FirstVertex,
           emitter->m_VertexCount, emitter->m_RenderConstants.Begin(), emitter->m_RenderConstants.Size());
    }

    // ---- debug drawing

    static const uint32_t CIRCLE_SEGMENTS = 16;

    // Carries one emitter's placement, colour and line callback, so that shapes can be described
    // in the emitter's own space around the origin.
    struct ShapeDrawer
    {
        tnVMath::Point3 m_Origin;
        tnVMath::Quat   m_Rotation;
        float           m_Scale;
        tnVMath::Vector4 m_Colour;
        void*           m_User;
        RenderLineFn    m_Fn;

        tnVMath::Point3 Place(const tnVMath::Vector3& p) const
        {
            return m_Origin + tnVMath::Rotate(m_Rotation, p) * m_Scale;
        }

        void Line(const tnVMath::Vector3& a, const tnVMath::Vector3& b) const
        {
            const tnVMath::Point3 from = Place(a);
            const tnVMath::Point3 to = Place(b);
            // The end points are locals and the colour belongs to the drawer, so the callback has
            // to copy what it wants to keep.
            m_Fn(m_User, &from, &to, &m_Colour);
        }

        // A circle of the radius in the plane of the axes u and v, about 'centre'.
        void Circle(const tnVMath::Vector3& centre, float radius, int u, int v) const
        {
            for (uint32_t i = 0; i < CIRCLE_SEGMENTS; ++i)
            {
                const float a0 = 6.2831855f * (float)i / (float)CIRCLE_SEGMENTS;
                const float a1 = 6.2831855f * (float)(i + 1) / (float)CIRCLE_SEGMENTS;
                // u and v are axis indices from 0 to 2 and must differ; the third coordinate stays
                // that of the centre. Each of the 16 lines spans 22.5 degrees.
                tnVMath::Vector3 p0 = centre, p1 = centre;
                p0[u] += cosf(a0) * radius;
                p0[v] += sinf(a0) * radius;
                p1[u] += cosf(a1) * radius;
                p1[v] += sinf(a1) * radius;
                Line(p0, p1);
            }
        }
    };

    // The first point's y of properties entry i, false when there is none.
    static bool ShapeSize(const tnParticleTDF::Emitter* record, uint32_t i, float* size)
    {
        // Later points of the property are ignored, so a size that varies over time is drawn with
        // its first value. On false, *size is left as it was.
        if (i >= record->m_Properties.m_ArrayCount || record->m_Properties[i].m_Points.m_ArrayCount == 0)
            return false;
        *size = record->m_Properties[i].m_Points[0].m_Y;
        return true;
    }

    // Reads the dimensions from the properties starting at index 1. If one is missing the function
    // returns before drawing any line, so no partial shape appears, and types without a case draw
    // nothing.
    static void DrawShape(const ShapeDrawer& draw, const tnParticleTDF::Emitter* record)
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        switch (record->m_Type)
        {
        case tnParticleTDF::EMITTER_TYPE_BOX:
        {
            if (!ShapeSize(record, 1, &x) || !ShapeSize(record, 2, &y) || !ShapeSize(record, 3, &z))
                return;
            const float hx = x * 0.5f, hy = y * 0.5f, hz = z * 0.5f;
            tnVMath::Vector3 c[8];
            for (uint32_t i = 0; i < 8; ++i)
                c[i] = tnVMath::Vector3((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz);
            // Corners differing in one axis bit share an edge.
            for (uint32_t i = 0; i < 8; ++i)
            {
                for (uint32_t bit = 1; bit < 8; bit <<= 1)
                {
                    // Starting only from the corner whose bit is clear draws each edge once: 8
                    // corners times 3 axes, halved, makes the 12 edges. Corner 0 is joined to 1, 2
                    // and 4.
                    if (!(i & bit))
                        draw.Line(c[i], c[i | bit]);
                }
            }
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_SPHERE:
        {
            if (!ShapeSize(record, 1, &x))
                return;
            const tnVMath::Vector3 centre(0.0f, 0.0f, 0.0f);
            draw.Circle(centre, x * 0.5f, 0, 1);
            draw.Circle(centre, x * 0.5f, 1, 2);
            draw.Circle(centre, x * 0.5f, 0, 2);
            break;
        }
        case tnParticleTDF::EMITTER_TYPE_CONE:
        {
            if (!ShapeSize(record, 1, &x) || !ShapeSize(record, 2, &y))
                return;
            // The first size is the diameter at the open end and the second the length along z.
            // The tip sits at the emitter's position.
            const float r = x * 0.5f;
            const tnVMath::Vector3 apex(0.0f, 0.0f, 0.0f);
            draw.Line(apex, tnVMath::Vector3(r, 0.0f, y));
            draw.Line(apex, tnVMath::Vector3(-r, 0.0f, y));
            draw.Line(apex, tnVMath::Vector3(0.0f, r, y));
            draw.Line(apex, tnVMath::Vector3(0.0f, -r, y));
            draw.Circle(tnVMath::Vector3(0.0f, 0.0f, y), r, 0, 1);
            break;
        }
        default:
            break;
        }
    }

    // Draws sleeping emitters in blue and looping ones in green. Emitters that are retiring or do
    // not loop fade from green to blue as their timer runs.
    void DebugRender(Context* context, void* user_context, RenderLineFn fn)
    {
        for (uint32_t slot = 0; slot < context->m_Instances.Size(); ++slot)
        {
            // Slots can be empty, so null entries are skipped.
            Instance* instance = context->m_Instances[slot];
            if (!instance)
                continue;
            const InstanceTransform& t = instance->m_WorldTransform;
            for (uint32_t i = 0; i < instance->m_Emitters.Size(); ++i)
            {
                const Emitter* emitter = &instance->m_Emitters[i];
                const tnParticleTDF::Emitter* record = GetEmitterRecord(instance, i);
                ShapeDrawer draw;
                if (emitter->m_State == EMITTER_STATE_SLEEPING)
                {
                    draw.m_Colour = tnVMath::Vector4(0.0f, 0.0f, 1.0f, 1.0f);
                }
                else if ((emitter->m_Flags & EMITTER_FLAG_RETIRING) || record->m_Mode != tnParticleTDF::PLAY_MODE_LOOP)
                {
                    // The share of the duration that has passed: timer 1 of duration 4 gives f =
                    // 0.25 and the colour (0, 0.75, 0.25). A duration of zero stays green instead
                    // of dividing by zero.
                    const float f = emitter->m_Duration > 0.0f ? emitter->m_Timer / emitter->m_Duration : 0.0f;
                    draw.m_Colour = tnVMath::Vector4(0.0f, 1.0f - f, f, 1.0f);
                }
                else
                {
                    draw.m_Colour = tnVMath::Vector4(0.0f, 1.0f, 0.0f, 1.0f);
                }
                // The same placement as in GetEmitterWorldTransform, kept as separate parts
                // because Place applies scale, rotation and origin one after the other.
                draw.m_Origin = TransformByInstance(instance, ToPoint3(record->m_Position));
                draw.m_Rotation = t.m_Rotation * ToQuat(record->m_Rotation);
                draw.m_Scale = t.m_Scale;
                draw.m_User = user_context;
                draw.m_Fn = fn;
                DrawShape(draw, record);
            }
        }
    }
}
