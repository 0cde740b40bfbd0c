// Texture-set resources: the texture, the animation index, the tile hulls as
// a 2D hull set, and the check that the tables the components read hold every
// frame the set names.
#include "gamesys/resources/res_textureset.h"

#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_message_record.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // The largest trimmed geometry the sprite buffers make room for.
    static const uint32_t MAX_GEOMETRY_VERTICES = 8;
    // CheckTables refuses larger geometries. Its error text spells out both limits and has to be
    // changed along with them.
    static const uint32_t MAX_GEOMETRY_INDICES = 18;

    // The table is a plain byte array with eight floats, 32 bytes, per frame. A remainder is
    // dropped: 70 bytes count as 2 frames.
    uint32_t GetTexCoordFrameCount(const tnGameSystemTDF::TextureSet* set)
    {
        return set->m_TexCoords.m_ArrayCount / (8 * sizeof(float));
    }

    // Two floats, 8 bytes, per frame, with an incomplete last entry dropped in the same way.
    uint32_t GetTexDimFrameCount(const tnGameSystemTDF::TextureSet* set)
    {
        return set->m_TexDims.m_ArrayCount / (2 * sizeof(float));
    }

    // Logs the reason and answers false, so that each check can refuse and return in one
    // statement.
    static bool Refuse(const char* what)
    {
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Invalid texture set: %s", what);
        return false;
    }

    // True when every index the components derive from the set stays inside its tables.
    static bool CheckTables(const tnGameSystemTDF::TextureSet* set)
    {
        // Becomes the number of frames the tables must cover: the tile count or the highest
        // animation end, whichever is larger. With 10 tiles and an animation from 8 to 14 it is
        // 14, as the end is exclusive and frame 13 is the last one used.
        uint32_t frames = set->m_TileCount;
        for (uint32_t i = 0; i < set->m_Animations.m_ArrayCount; ++i)
        {
            const tnGameSystemTDF::TextureSetAnimation& a = set->m_Animations[i];
            if (a.m_End <= a.m_Start)
                return Refuse("an animation has no frames");
            frames = a.m_End > frames ? a.m_End : frames;
        }
        if (GetTexCoordFrameCount(set) < frames)
            return Refuse("texture coordinates are missing for some frames");
        // An empty size table is allowed and means that the set has none; a table that is present
        // must cover all frames.
        if (set->m_TexDims.m_ArrayCount != 0 && GetTexDimFrameCount(set) < frames)
            return Refuse("frame sizes are missing for some frames");

        const uint32_t geometry_count = set->m_Geometries.m_ArrayCount;
        // Checked even if the set does not ask for geometries, so a stored index can be followed
        // without a further test.
        for (uint32_t i = 0; i < set->m_FrameIndices.m_ArrayCount; ++i)
        {
            if (set->m_FrameIndices[i] >= geometry_count)
                return Refuse("a frame names a geometry that does not exist");
        }
        // Only the lowest bit decides whether geometries are used. If it is set, every frame needs
        // an index.
        if ((set->m_UseGeometries & 1) != 0 && set->m_FrameIndices.m_ArrayCount < frames)
            return Refuse("geometries are missing for some frames");
        for (uint32_t i = 0; i < geometry_count; ++i)
        {
            const tnGameSystemTDF::SpriteGeometry& g = set->m_Geometries[i];
            // Vertices are stored flat as pairs, so 8 numbers are 4 vertices. The texture
            // coordinates must have the same length, one pair for each vertex.
            const uint32_t vertex_count = g.m_Vertices.m_ArrayCount / 2;
            if (g.m_Vertices.m_ArrayCount % 2 != 0 || g.m_Uvs.m_ArrayCount != g.m_Vertices.m_ArrayCount)
                return Refuse("a geometry's vertices and texture coordinates do not pair up");
            if (vertex_count > MAX_GEOMETRY_VERTICES || g.m_Indices.m_ArrayCount > MAX_GEOMETRY_INDICES)
                return Refuse("a geometry has more than 8 vertices or 18 indices");
            for (uint32_t j = 0; j < g.m_Indices.m_ArrayCount; ++j)
            {
                // With 4 vertices the indices 0 to 3 pass and 4 is refused.
                if (g.m_Indices[j] >= vertex_count)
                    return Refuse("a geometry index names a vertex that does not exist");
            }
        }

        // BuildTextureSet divides by the tile width and height minus one when there are hulls, so
        // a side of 1 would divide by zero.
        const bool has_hulls = set->m_ConvexHulls.m_ArrayCount != 0 || set->m_CollisionHullPoints.m_ArrayCount != 0;
        if (has_hulls && (set->m_TileWidth < 2 || set->m_TileHeight < 2))
            return Refuse("tiles with hulls are smaller than 2 x 2");
        return true;
    }

    // Fills the record in steps: texture, message, checks, hulls, animation index. The checks come
    // before the tables are used, and what has been stored stays in the record when a later step
    // fails.
    Result BuildTextureSet(CollisionObjectContext* context, HFactory factory, tnGameSystemTDF::TextureSet* message,
                           TextureSetResource* texture_set)
    {
        void* texture = 0;
        Result r = Get(factory, message->m_Texture, "texturec", &texture);
        if (r != RESULT_OK)
        {
            // The record does not hold the message yet, so releasing the record would not free it.
            FreeMessage(message);
            return r;
        }
        texture_set->m_Texture = (tnGraphics::HTexture)texture;
        uint64_t texture_path = 0;
        r = GetPathHash(factory, texture, &texture_path);
        if (r != RESULT_OK)
            return r;
        texture_set->m_TexturePath = texture_path;
        texture_set->m_TextureSet = message;

        // The texture must have room for at least one tile. The original size is compared, not the
        // size the texture was uploaded with.
        if (tnGraphics::GetOriginalTextureWidth(texture_set->m_Texture) < message->m_TileWidth ||
            tnGraphics::GetOriginalTextureHeight(texture_set->m_Texture) < message->m_TileHeight)
            return RESULT_INVALID_DATA;
        if (!CheckTables(message))
            return RESULT_INVALID_DATA;

        // The groups run parallel to the hulls in the message: entry i holds the hashed collision
        // group of hull i.
        const uint32_t hull_count = message->m_ConvexHulls.m_ArrayCount;
        tnArray<tnHash64>& groups = texture_set->m_HullCollisionGroups;
        groups.SetCapacity(hull_count);
        groups.SetSize(hull_count);
        // At least one element is asked for, so malloc is never called with zero bytes.
        tnPhysics::HullDesc* hulls = (tnPhysics::HullDesc*)malloc(sizeof(tnPhysics::HullDesc) * (hull_count ? hull_count : 1));
        for (uint32_t i = 0; i < hull_count; ++i)
        {
            const tnGameSystemTDF::ConvexHull& hull = message->m_ConvexHulls[i];
            hulls[i].m_Index = (uint16_t)hull.m_Index;
            hulls[i].m_Count = (uint16_t)hull.m_Count;
            groups[i] = tnHashString64(hull.m_CollisionGroup);
        }

        // A tile spans -0.5 ... 0.5 on each axis.
        const uint32_t point_count = message->m_CollisionHullPoints.m_ArrayCount / 2;
        float* points = (float*)malloc(sizeof(float) * 2 * (point_count ? point_count : 1));
        // Points are given in texels from 0 to the tile size minus one. For a tile 33 wide the
        // factor is 1/32, so x = 0 becomes -0.5, 16 becomes 0 and 32 becomes 0.5.
        const float sx = hull_count ? 1.0f / (message->m_TileWidth - 1) : 0.0f;
        const float sy = hull_count ? 1.0f / (message->m_TileHeight - 1) : 0.0f;
        for (uint32_t i = 0; i < point_count; ++i)
        {
            points[2 * i] = message->m_CollisionHullPoints[2 * i] * sx - 0.5f;
            points[2 * i + 1] = message->m_CollisionHullPoints[2 * i + 1] * sy - 0.5f;
        }
        // Hull sets exist only for 2D physics. In a 3D world this step is skipped, while groups
        // and animations are filled in all the same.
        if (!context->m_3D)
            texture_set->m_HullSet = tnPhysics::NewHullSet2D((tnPhysics::Context2D*)context->m_Context, points, point_count, hulls, hull_count);
        free(points);
        free(hulls);

        // Maps the hash of an animation's id to its index in the message. Sprites look up their
        // default animation here, so the ids must be hashed in the same way on both sides.
        const uint32_t animation_count = message->m_Animations.m_ArrayCount;
        texture_set->m_AnimationIds.Clear();
        texture_set->m_AnimationIds.SetCapacity(37, animation_count);
        for (uint32_t i = 0; i < animation_count; ++i)
            texture_set->m_AnimationIds.Put(tnHashString64(message->m_Animations[i].m_Id), i);
        return RESULT_OK;
    }

    Result ResTextureSetPreload(const PreloadCallbackParams* params)
    {
        tnGameSystemTDF::TextureSet* message = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // Names the one file this resource depends on, the same that BuildTextureSet gets first.
        HintPreload(params->m_HintInfo, message->m_Texture);
        *params->m_PreloadData = message;
        return RESULT_OK;
    }

    struct TextureSetType : RecordTypeDefaults<TextureSetResource, tnGameSystemTDF::TextureSet>
    {
        static Result Acquire(const RecordBuild& build, tnGameSystemTDF::TextureSet* message, TextureSetResource* texture_set)
        {
            // The registered context is the collision context, which tells whether the world is 3D
            // and supplies the physics context for the hulls.
            return BuildTextureSet((CollisionObjectContext*)build.m_Context, build.m_Factory, message, texture_set);
        }

        // Gives back the texture, the message and the hull set (to the grid
        // shapes still over it, if any: tile maps take the new hulls when they
        // rebuild); the containers stay.
        static void ReleaseMembers(HFactory factory, TextureSetResource* texture_set)
        {
            // The texture can be missing if the build stopped at its first step.
            if (texture_set->m_Texture)
                Release(factory, texture_set->m_Texture);
            FreeMessage(texture_set->m_TextureSet);
            tnPhysics::DeleteHullSet2D(texture_set->m_HullSet);
            texture_set->m_Texture = 0;
            texture_set->m_TextureSet = 0;
            texture_set->m_HullSet = 0;
        }

        // The containers trade places; the old ones leave with the record built aside.
        static void Replace(TextureSetResource* texture_set, TextureSetResource* next)
        {
            // Nothing is released here: the old pointers are simply overwritten, so they must have
            // been given back before. Afterwards both records name the same texture, message and
            // hull set, and only one of them may release these.
            texture_set->m_Texture = next->m_Texture;
            texture_set->m_TexturePath = next->m_TexturePath;
            texture_set->m_TextureSet = next->m_TextureSet;
            texture_set->m_HullSet = next->m_HullSet;
            texture_set->m_HullCollisionGroups.Swap(next->m_HullCollisionGroups);
            texture_set->m_AnimationIds.Swap(next->m_AnimationIds);
        }

        static uint32_t ResourceSize(const TextureSetResource* texture_set, uint32_t file_size)
        {
            // Counts reserved entries, not used ones: 8 bytes for a group hash and 12 for an
            // animation's hash and index. Room for 10 groups and 5 animations with a 1000-byte
            // file gives 80 + 60 + 1000 + 120 = 1260.
            return 8 * texture_set->m_HullCollisionGroups.Capacity() + 12 * texture_set->m_AnimationIds.Capacity() + file_size + 120;
        }
    };

    Result ResTextureSetCreate(const CreateCallbackParams* params)
    {
        return ResourceRecord<TextureSetType>::Create(params);
    }

    Result ResTextureSetDestroy(const DestroyCallbackParams* params)
    {
        return ResourceRecord<TextureSetType>::Destroy(params);
    }

    Result ResTextureSetRecreate(const RecreateCallbackParams* params)
    {
        return ResourceRecord<TextureSetType>::Recreate(params);
    }
}
