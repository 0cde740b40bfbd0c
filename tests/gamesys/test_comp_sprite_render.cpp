// Sprite drawing: buffer sizes and index widths, runs of equal batch keys as
// one render object, sub-pixel snapping, blend factors, trimmed geometry and
// the pixels of a sprite flipped and unflipped and of overlapping sprites
// drawn back to front.
#include "gamesys/visual_test_util.h"

#include "gamesys/components/comp_sprite.h"
#include "gamesys/sprite_tdf.h"

namespace
{
    using namespace tnGameSystem;
    using namespace tnGameObject;
    using tnTest::Rgba;

    // Fails the build, not just a test, when a new field or padding changes the size of a vertex.
    static_assert(sizeof(SpriteVertex) == 20, "the sprite vertex is 20 bytes");

    // Expected pixels are compared exactly, with no tolerance, so blending or filtering that
    // shifts a colour fails a test.
    const Rgba RED = {255, 0, 0, 255};
    const Rgba GREEN = {0, 255, 0, 255};
    const Rgba BLUE = {0, 0, 255, 255};
    const Rgba WHITE = {255, 255, 255, 255};
    const Rgba BLACK = {0, 0, 0, 255};

    // The tests spawn objects, run a Frame, post messages, run another Frame so the messages take
    // effect, then Draw. After that they look at the world's render objects or read pixels back.
    // Direct writes to properties, component fields or the sprite context need only a Draw.
    class SpriteRenderTest : public tnTest::VisualComponentTest
    {
    protected:
        SpriteWorld* Sprites() { return World<SpriteWorld>("spritec"); }

        SpriteComponent* Sprite(HInstance instance) { return Pooled<SpriteComponent, SpriteWorld>("spritec", instance); }

        // Starts the animation at its beginning and at normal speed. This only posts the message,
        // so a Frame has to run before the Draw that should show it.
        void Play(HInstance instance, const char* animation)
        {
            tnGameSystemTDF::PlayAnimation message;
            message.m_Id = tnHashString64(animation);
            message.m_Offset = 0.0f;
            message.m_PlaybackRate = 1.0f;
            Post(instance, "sprite", message);
        }

        // The flag is the wanted state, not a toggle: passing false returns to the unflipped
        // picture however often it was set.
        void FlipHorizontal(HInstance instance, bool flip)
        {
            tnGameSystemTDF::SetFlipHorizontal message;
            message.m_Flip = flip;
            Post(instance, "sprite", message);
        }

        // A sprite scaled to 32 x 32 pixels, centred in the window.
        HInstance BigSprite(const char* prototype, const char* id)
        {
            // An unscaled sprite is 4 units wide, so scale 8 gives 32 pixels, from 16 to 48 on
            // both axes.
            return Spawn(prototype, id, tnVMath::Point3(32, 32, 0), tnVMath::Quat::identity(), tnVMath::Vector3(8, 8, 1));
        }

        // The pixels at the centres of the quarters top-left, top-right,
        // bottom-left, bottom-right of a sprite centred on (x, y), d pixels
        // from its centre; by default those of a big sprite.
        std::vector<std::string> Quarters(int x = 32, int y = 32, int d = 12)
        {
            // Window y grows upward, so y + d is the top row. The defaults read (20, 44), (44,
            // 44), (20, 20) and (44, 20), each at least 4 pixels inside its quarter, away from the
            // edges at 16, 32 and 48.
            const int points[4][2] = {{x - d, y + d}, {x + d, y + d}, {x - d, y - d}, {x + d, y - d}};
            std::vector<std::string> out;
            for (const int* p : points)
                out.push_back(tnTest::ToString(tnTest::ReadPixel(p[0], p[1])));
            return out;
        }
    };

    // Gives colours the same string form as Quarters, so one comparison covers all four and a
    // failure prints them together. The order must be top-left, top-right, bottom-left,
    // bottom-right.
    std::vector<std::string> Names(std::initializer_list<Rgba> colors)
    {
        std::vector<std::string> out;
        for (const Rgba& c : colors)
            out.push_back(tnTest::ToString(c));
        return out;
    }

    // Untrimmed sprites take a quad each: 512 / 4 and 768 / 6 both give room for 128 sprites. 512
    // vertices can be addressed with 16-bit indices.
    TEST_F(SpriteRenderTest, BuffersHoldFourVerticesAndSixIndicesPerSpriteOrTheTrimmedMaximum)
    {
        ASSERT_NE(nullptr, Spawn("/hero.goc", "/hero"));
        ASSERT_TRUE(Frame());
        Draw();
        SpriteWorld* world = Sprites();
        EXPECT_EQ(512u, world->m_VertexCapacity);
        EXPECT_EQ(768u, world->m_IndexCapacity);
        EXPECT_TRUE(world->m_Is16BitIndex);
        EXPECT_FALSE(world->m_UseGeometries);
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        EXPECT_EQ(tnGraphics::TYPE_UNSIGNED_SHORT, world->m_RenderObjects[0].m_IndexType);
    }

    // With trimmed geometry each sprite reserves 8 vertices and 18 indices, as an 8-sided polygon
    // needs 6 triangles. 20000 x 8 = 160000 vertices is more than a 16-bit index can reach.
    TEST_F(SpriteRenderTest, TwentyThousandTrimmedSpritesNeedThirtyTwoBitIndices)
    {
        // The capacities below follow this value, so it has to be set before the frame and the
        // draw.
        m_SpriteContext.m_MaxSpriteCount = 20000;
        ASSERT_NE(nullptr, Spawn("/trimmed.goc", "/trimmed"));
        ASSERT_TRUE(Frame());
        Draw();
        SpriteWorld* world = Sprites();
        EXPECT_TRUE(world->m_UseGeometries);
        EXPECT_EQ(160000u, world->m_VertexCapacity);
        EXPECT_EQ(360000u, world->m_IndexCapacity);
        EXPECT_FALSE(world->m_Is16BitIndex);
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        EXPECT_EQ(tnGraphics::TYPE_UNSIGNED_INT, world->m_RenderObjects[0].m_IndexType);
        // The space reserved is for 18 indices, but the run counts only the 6 that this sprite's
        // geometry uses.
        EXPECT_EQ(6u, world->m_RenderObjects[0].m_VertexCount);
    }

    // Two sprites share a render object only while their batch keys are equal. A constant goes
    // into the key, so setting one splits the run.
    TEST_F(SpriteRenderTest, EqualSpritesDrawAsOneRenderObjectUntilAConstantSetsOneApart)
    {
        HInstance a = Spawn("/hero.goc", "/a", tnVMath::Point3(10, 10, 0));
        HInstance b = Spawn("/hero.goc", "/b", tnVMath::Point3(30, 10, 0));
        ASSERT_TRUE(Frame());
        Draw();
        SpriteWorld* world = Sprites();
        ASSERT_EQ(1u, world->m_RenderObjects.Size());
        const tnRender::RenderObject& ro = world->m_RenderObjects[0];
        // m_VertexCount counts indices here: two quads of 6.
        EXPECT_EQ(12u, ro.m_VertexCount);
        EXPECT_EQ(0u, ro.m_VertexStart);
        EXPECT_EQ(Sprite(a)->m_BatchKey, Sprite(b)->m_BatchKey);
        EXPECT_EQ(Sprite(a)->m_Resource->m_Material, ro.m_Material);
        // One and one minus source alpha is the usual pair for colours already multiplied by their
        // alpha.
        EXPECT_EQ(tnGraphics::BLEND_ONE, ro.m_SourceBlendFactor);
        EXPECT_EQ(tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA, ro.m_DestinationBlendFactor);
        EXPECT_TRUE(ro.m_SetBlendFactors);
        EXPECT_EQ(-1, ro.m_Constants[0].m_Location);

        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(b, "sprite", "tint", PropertyValue(tnVMath::Vector4(1, 0, 0, 1))));
        Draw();
        EXPECT_NE(Sprite(a)->m_BatchKey, Sprite(b)->m_BatchKey);
        ASSERT_EQ(2u, world->m_RenderObjects.Size());
        EXPECT_EQ(6u, world->m_RenderObjects[0].m_VertexCount);
        EXPECT_EQ(6u, world->m_RenderObjects[1].m_VertexCount);
        // The start is a byte offset into the index buffer, not an index: the 6 indices of the
        // first run take 2 bytes each.
        EXPECT_EQ(12u, world->m_RenderObjects[1].m_VertexStart);
        // The constant travels with the run of the sprite that set it.
        int with_tint = 0;
        for (uint32_t i = 0; i < 2; ++i)
            with_tint += world->m_RenderObjects[i].m_Constants[0].m_NameHash == tnHashString64("tint");
        EXPECT_EQ(1, with_tint);

        // Writing the same value again through the value store keeps the key.
        const uint32_t key = Sprite(b)->m_BatchKey;
        // Writes only x, with the 1 that the vector above already put there.
        ASSERT_EQ(PROPERTY_RESULT_OK, SetProperty(b, "sprite", "tint.x", PropertyValue(1.0f)));
        Sprite(b)->m_ReHash = 0;
        Draw();
        EXPECT_EQ(key, Sprite(b)->m_BatchKey);
    }

    // Truncation and rounding down differ below zero: -10.7 becomes -10, not -11, and -3.5 becomes
    // -3. Depth is not snapped, so 0.25 stays.
    TEST_F(SpriteRenderTest, WithoutSubpixelsTheTranslationIsTruncatedTowardZero)
    {
        m_SpriteContext.m_Subpixels = 0;
        HInstance right = Spawn("/hero.goc", "/right", tnVMath::Point3(10.7f, 3.5f, 0.25f));
        HInstance left = Spawn("/hero.goc", "/left", tnVMath::Point3(-10.7f, -3.5f, 0));
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_FLOAT_EQ(10.0f, Sprite(right)->m_World.getTranslation().getX());
        EXPECT_FLOAT_EQ(3.0f, Sprite(right)->m_World.getTranslation().getY());
        EXPECT_FLOAT_EQ(0.25f, Sprite(right)->m_World.getTranslation().getZ());
        EXPECT_FLOAT_EQ(-10.0f, Sprite(left)->m_World.getTranslation().getX());
        EXPECT_FLOAT_EQ(-3.0f, Sprite(left)->m_World.getTranslation().getY());

        // Turning subpixels on again brings 10.7 back with only a Draw, so snapping changes the
        // sprite's matrix and not the object's position.
        m_SpriteContext.m_Subpixels = 1;
        Draw();
        EXPECT_FLOAT_EQ(10.7f, Sprite(right)->m_World.getTranslation().getX());
    }

    // The object's z is 1 and its z scale 4. A local depth of 0.5 must give 1 + 0.5 = 1.5, not 1 +
    // 0.5 x 4 = 3.
    TEST_F(SpriteRenderTest, TheSpritesDepthInItsGameObjectIsNotScaledByTheObjectsZScale)
    {
        HInstance hero = Spawn("/hero.goc", "/hero", tnVMath::Point3(5, 5, 1), tnVMath::Quat::identity(), tnVMath::Vector3(1, 1, 4));
        ASSERT_TRUE(Frame());
        // Each pair is the sprite's local depth and the world depth expected from it.
        const float depths[][2] = {{0.0f, 1.0f}, {0.5f, 1.5f}, {-0.25f, 0.75f}};
        for (const float* d : depths)
        {
            Sprite(hero)->m_Position = tnVMath::Point3(2, 0, d[0]);
            Draw();
            const tnVMath::Vector3 t = Sprite(hero)->m_World.getTranslation();
            EXPECT_FLOAT_EQ(7.0f, t.getX()) << d[0];
            EXPECT_FLOAT_EQ(5.0f, t.getY()) << d[0];
            EXPECT_FLOAT_EQ(d[1], t.getZ()) << d[0];
        }
    }

    TEST_F(SpriteRenderTest, ADisabledSpriteHasNoEntryButItsTransformFollows)
    {
        HInstance hero = Spawn("/hero.goc", "/hero", tnVMath::Point3(5, 5, 0));
        ASSERT_TRUE(Frame());
        PostId(hero, "sprite", "disable");
        ASSERT_TRUE(Frame());
        SetPosition(hero, tnVMath::Point3(7, 5, 0));
        // No Frame runs between the move and the Draw, so the world transforms are brought up to
        // date by hand.
        UpdateTransforms(DefaultCollection());
        Draw();
        EXPECT_EQ(0u, Sprites()->m_RenderObjects.Size());
        EXPECT_FLOAT_EQ(7.0f, Sprite(hero)->m_World.getTranslation().getX());
    }

    // A destination factor of one keeps all of what is already drawn, so the sprite's colour is
    // added to it.
    TEST_F(SpriteRenderTest, AnAddBlendedSpriteBlendsOneToOne)
    {
        ASSERT_NE(nullptr, Spawn("/hero_add_alpha.goc", "/hero"));
        ASSERT_TRUE(Frame());
        Draw();
        ASSERT_EQ(1u, Sprites()->m_RenderObjects.Size());
        EXPECT_EQ(tnGraphics::BLEND_ONE, Sprites()->m_RenderObjects[0].m_SourceBlendFactor);
        EXPECT_EQ(tnGraphics::BLEND_ONE, Sprites()->m_RenderObjects[0].m_DestinationBlendFactor);
    }

    TEST_F(SpriteRenderTest, APixelExactSpriteFlipsItsQuartersHorizontally)
    {
        HInstance hero = BigSprite("/hero.goc", "/hero");
        ASSERT_TRUE(Frame());
        Play(hero, "still");
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(Names({RED, GREEN, BLUE, WHITE}), Quarters());
        // The sprite begins at x = 16, so this pixel lies outside it and shows the clear colour.
        EXPECT_EQ(tnTest::ToString(BLACK), tnTest::ToString(tnTest::ReadPixel(10, 32)));

        FlipHorizontal(hero, true);
        ASSERT_TRUE(Frame());
        Draw();
        EXPECT_EQ(Names({GREEN, RED, WHITE, BLUE}), Quarters());

        // The animation "flipped" is frame 0 stored flipped: flipping it again shows it as drawn.
        Play(hero, "flipped");
        ASSERT_TRUE(Frame());
        Draw();
        // The horizontal flip set earlier is still on and cancels the one stored in the frame.
        EXPECT_EQ(Names({RED, GREEN, BLUE, WHITE}), Quarters());

        tnGameSystemTDF::SetFlipVertical vertical;
        vertical.m_Flip = 1;
        Post(hero, "sprite", vertical);
        FlipHorizontal(hero, false);
        ASSERT_TRUE(Frame());
        Draw();
        // With the horizontal flip off, the stored flip alone shows green, red over white, blue;
        // the vertical flip then swaps the two rows.
        EXPECT_EQ(Names({WHITE, BLUE, GREEN, RED}), Quarters());
    }

    // Equal sprites draw as one run from back to front, whatever order they were spawned in.
    TEST_F(SpriteRenderTest, OfTwoOverlappingSpritesTheNearerCoversTheFartherWhicheverCameFirst)
    {
        struct Case
        {
            const char* m_Name;
            // Centre of the pair: 16 and 48 put the 16 pixel sprites at 8 to 24 and 40 to 56, so
            // the two cases never touch.
            int         m_X;
            bool        m_NearFirst;
        };
        const Case cases[] = {{"near spawned first", 16, true}, {"far spawned first", 48, false}};
        // The near sprite is flipped; each is 16 x 16 pixels.
        std::vector<HInstance> near, far;
        for (const Case& c : cases)
        {
            // The larger z is the nearer one.
            const tnVMath::Point3 near_position((float)c.m_X, 32, 0.5f), far_position((float)c.m_X, 32, -0.5f);
            const std::string id = std::string("/") + c.m_Name;
            const tnVMath::Vector3 scale(4, 4, 1);
            HInstance first = Spawn("/hero.goc", (id + "/first").c_str(), c.m_NearFirst ? near_position : far_position, tnVMath::Quat::identity(), scale);
            HInstance second = Spawn("/hero.goc", (id + "/second").c_str(), c.m_NearFirst ? far_position : near_position, tnVMath::Quat::identity(), scale);
            // Sorts the pair back by depth, so near and far can be indexed alike whichever was
            // spawned first.
            near.push_back(c.m_NearFirst ? first : second);
            far.push_back(c.m_NearFirst ? second : first);
        }
        ASSERT_TRUE(Frame());
        for (size_t i = 0; i < near.size(); ++i)
        {
            Play(near[i], "still");
            Play(far[i], "still");
            // Only the near sprite is flipped, which makes the two differ in all four quarters, so
            // any part of the far one showing through is noticed.
            FlipHorizontal(near[i], true);
        }
        ASSERT_TRUE(Frame());
        Draw();
        // All four sprites share one run, so the order of sprites inside the run alone decides
        // which one covers the other.
        ASSERT_EQ(1u, Sprites()->m_RenderObjects.Size());
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            EXPECT_EQ(Names({GREEN, RED, WHITE, BLUE}), Quarters(c.m_X, 32, 4));
        }
    }

    TEST_F(SpriteRenderTest, TrimmedGeometryDrawsOnlyTheVisibleRectangle)
    {
        HInstance trimmed = BigSprite("/trimmed.goc", "/trimmed");
        ASSERT_TRUE(Frame());
        Play(trimmed, "middle");
        ASSERT_TRUE(Frame());
        // Clears to blue, so that places where nothing is drawn can be told from the white middle.
        Draw(0, BLUE);
        // Frame 7's white middle covers the centre 16 x 16 of the 32 x 32 sprite; no transparent texels are drawn.
        EXPECT_EQ(tnTest::ToString(WHITE), tnTest::ToString(tnTest::ReadPixel(32, 32)));
        // The middle spans 24 to 40, so this is just inside its top-left corner, while (20, 20) is
        // inside the whole sprite but outside the middle.
        EXPECT_EQ(tnTest::ToString(WHITE), tnTest::ToString(tnTest::ReadPixel(25, 39)));
        EXPECT_EQ(tnTest::ToString(BLUE), tnTest::ToString(tnTest::ReadPixel(20, 20)));
        ASSERT_EQ(1u, Sprites()->m_RenderObjects.Size());
        EXPECT_EQ(6u, Sprites()->m_RenderObjects[0].m_VertexCount);
    }

    TEST_F(SpriteRenderTest, ASpriteWithoutTrimmedGeometryDrawsItsQuadAmongTrimmedSprites)
    {
        // Scale 4 makes this one 16 pixels wide, from 0 to 16, clear of the big sprite that starts
        // at 16.
        HInstance trimmed = Spawn("/trimmed.goc", "/trimmed", tnVMath::Point3(8, 8, 0), tnVMath::Quat::identity(), tnVMath::Vector3(4, 4, 1));
        HInstance hero = BigSprite("/hero.goc", "/hero");
        ASSERT_NE(nullptr, trimmed);
        ASSERT_TRUE(Frame());
        Play(hero, "still");
        ASSERT_TRUE(Frame());
        Draw();
        // One trimmed sprite switches the whole world to geometries, so the plain sprite's quad
        // has to be built on that path as well.
        EXPECT_TRUE(Sprites()->m_UseGeometries);
        EXPECT_EQ(Names({RED, GREEN, BLUE, WHITE}), Quarters());
        // Summed over the runs, since the test does not depend on whether the two sprites share
        // one: 6 indices each.
        uint32_t indices = 0;
        for (uint32_t i = 0; i < Sprites()->m_RenderObjects.Size(); ++i)
            indices += Sprites()->m_RenderObjects[i].m_VertexCount;
        EXPECT_EQ(12u, indices);
    }
}
