/*
 * Checks the way from live particles to drawn output: sorting, vertex generation, animation
 * frames, batch information, render constants and debug lines. Most tests wake an instance, add
 * particles by hand, generate vertices into a buffer and read single floats back; others go
 * through StartInstance and Update, which also fetch the animation. Generation writes at a byte
 * offset that the caller passes in and gets back advanced, and it records the range that
 * RenderEmitter later hands on. Callbacks report through file-wide counters and lists, which a
 * test must clear before it reads them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <vector>

#include "common/log_capture.h"
#include "particle/particle_test_util.h"

using namespace tnParticleTest;

namespace
{
    // 36 bytes. Both layouts start with the position; the game object one goes on with colour and
    // then texture coordinates, the GUI one has them the other way round.
    const uint32_t FLOATS_PER_VERTEX = 9;

    class ParticleVertices : public ParticleTest
    {
    protected:
        // An awake instance of basic.txt (or the message given) with no particles.
        tnParticle::InstanceHandle Awake(tnParticleTDF::ParticleFx* fx = 0)
        {
            if (fx)
                Use(fx);
            else
                Use("basic");
            const tnParticle::InstanceHandle handle = Create();
            // The state is set by hand because a sleeping instance generates nothing, while
            // StartInstance and Update would spawn particles of their own.
            EmitterOf(handle)->m_State = tnParticle::EMITTER_STATE_SPAWNING;
            return handle;
        }

        // A particle of size 1 at the position, unrotated, white, aged 'age' of a life.
        tnParticle::Particle* Add(tnParticle::InstanceHandle handle, const tnVMath::Point3& position, float life = 1.0f, float age = 0.5f)
        {
            tnParticle::Particle p;
            // Velocity, stretch and the sort key stay zero; what generation needs is set below.
            memset((void*)&p, 0, sizeof(p));
            p.m_Position = position;
            p.m_SourceRotation = tnVMath::Quat::identity();
            p.m_Rotation = tnVMath::Quat::identity();
            p.m_MaxLifeTime = life;
            // The life must not be 0 here, as the reciprocal is computed from it.
            p.m_OneOverMaxLifeTime = 1.0f / life;
            p.m_TimeLeft = life - age;
            p.m_SourceSize = 1.0f;
            p.m_Scale = tnVMath::Vector3(1.0f);
            p.m_Color = tnVMath::Vector4(1.0f);
            tnArray<tnParticle::Particle>& particles = EmitterOf(handle)->m_Particles;
            particles.Push(p);
            // Points into the emitter's array, so it is good only until particles are removed,
            // sorted or the array grows.
            return &particles.Back();
        }

        std::vector<float> Generate(tnParticle::InstanceHandle handle, uint32_t vertex_room = 6 * 16,
                                    tnParticle::VertexFormat format = tnParticle::VERTEX_FORMAT_GAME_OBJECT, float dt = 0.0f)
        {
            // Filled with a value no test expects, so a float that was never written stands out.
            std::vector<float> vertices(vertex_room * FLOATS_PER_VERTEX, -99.0f);
            uint32_t used = 0;
            tnParticle::GenerateVertexData(m_Context, dt, handle, 0, tnVMath::Vector4(1.0f), vertices.data(),
                                           vertex_room * 36, &used, format);
            // Cut to what was written: used counts bytes and there are 4 to a float. The size of
            // the result therefore tells how many vertices were made.
            vertices.resize(used / 4);
            return vertices;
        }

        // Flipbook of 'frames' frames: every coordinate of frame f is f.
        void Flipbook(tnParticle::InstanceHandle handle, tnParticle::AnimPlayback playback, uint32_t frames, uint32_t fps = 1)
        {
            // The animation keeps only a pointer to this vector. It lives in the fixture for that
            // reason, and a second call changes the coordinates under an emitter still using them.
            m_TexCoords.clear();
            // Eight floats per frame: four corners with two coordinates each. Since all eight are
            // equal, one coordinate read back names the frame.
            for (uint32_t f = 0; f < frames; ++f)
                m_TexCoords.insert(m_TexCoords.end(), 8, (float)f);
            tnParticle::AnimationData& anim = EmitterOf(handle)->m_AnimationData;
            anim.m_TexCoords = m_TexCoords.data();
            anim.m_Playback = playback;
            anim.m_StartTile = 0;
            // The end tile is one past the last frame, so 4 frames run from 0 to 3.
            anim.m_EndTile = frames;
            anim.m_FPS = fps;
        }

        std::vector<float> m_TexCoords;
    };

    // Offset 7 is the first texture coordinate in the game object layout only; in the GUI layout
    // that float is a colour component.
    float U(const std::vector<float>& v, uint32_t vertex) { return v[vertex * FLOATS_PER_VERTEX + 7]; }
    float X(const std::vector<float>& v, uint32_t vertex) { return v[vertex * FLOATS_PER_VERTEX + 0]; }
    float Y(const std::vector<float>& v, uint32_t vertex) { return v[vertex * FLOATS_PER_VERTEX + 1]; }

    int g_FetchCalls;
    // A result other than 0 means the animation was not found.
    int FetchFails(void*, tnHash64, tnParticle::AnimationData*) { ++g_FetchCalls; return 1; }
    int FetchTexture(void*, tnHash64, tnParticle::AnimationData* out)
    {
        ++g_FetchCalls;
        // An opaque value that is only passed on and compared, never followed.
        out->m_Texture = (void*)0x7000;
        // The size says which layout the caller filled in. Update stops the process on a different
        // size, as the test with FetchWithoutSize shows.
        out->m_StructSize = sizeof(tnParticle::AnimationData);
        return 0;
    }
    // Reports success but leaves the size as it was given, which is what the death test needs.
    int FetchWithoutSize(void*, tnHash64, tnParticle::AnimationData* out)
    {
        out->m_Texture = (void*)0x7000;
        return 0;
    }

    // A payload that travels with the key: its bits in another field.
    void SetPayload(tnParticle::Particle* p, uint32_t key) { memcpy(&p->m_TimeLeft, &key, sizeof(key)); }
    uint32_t Payload(const tnParticle::Particle& p)
    {
        uint32_t key;
        // Copying the bits keeps keys intact that a conversion to float would round.
        memcpy(&key, &p.m_TimeLeft, sizeof(key));
        return key;
    }

    // Equal neighbours are allowed, and a range of 0 or 1 has nothing to compare and passes.
    bool KeysAscend(const tnParticle::Particle* p, uint32_t count)
    {
        for (uint32_t i = 1; i < count; ++i)
            if (p[i - 1].m_SortKey > p[i].m_SortKey)
                return false;
        return true;
    }
}

TEST_F(ParticleVertices, EqualAgesSortByArrayPosition)
{
    const tnParticle::InstanceHandle handle = Awake();
    Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f), 1.0f, 0.9f); // oldest: drawn last
    Add(handle, tnVMath::Point3(1.0f, 0.0f, 0.0f), 1.0f, 0.25f);
    Add(handle, tnVMath::Point3(2.0f, 0.0f, 0.0f), 1.0f, 0.25f);
    Add(handle, tnVMath::Point3(3.0f, 0.0f, 0.0f), 1.0f, 0.1f);
    // The youngest comes first and the oldest is drawn on top. The two particles aged 0.25 share
    // the upper half of the key, so their places 1 and 2 in the array decide.
    tnParticle::SortParticles(EmitterOf(handle), &m_Prototype->m_Emitters[0]);
    const float order[] = { 3.0f, 1.0f, 2.0f, 0.0f };
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(order[i], EmitterOf(handle)->m_Particles[i].m_Position.getX()) << i;
    // Age in the upper 16 bits, the array position in the lower.
    EXPECT_EQ((uint32_t)(0.1f * 65535.0f) << 16 | 3u, EmitterOf(handle)->m_Particles[0].m_SortKey);
}

TEST(ParticleSort, SortsEveryPattern)
{
    // Sizes 0 and 1 must pass through unharmed; the data pointer of an empty vector may even be
    // null.
    const uint32_t sizes[] = { 0, 1, 2, 3, 32, 33, 40, 41, 1000, 5000 };
    for (uint32_t n : sizes)
    {
        for (int pattern = 0; pattern < 5; ++pattern)
        {
            SCOPED_TRACE(n);
            SCOPED_TRACE(pattern);
            std::vector<tnParticle::Particle> particles(n);
            // A fixed seed repeats the same keys on every run, so a failure can be reproduced.
            uint32_t seed = 7;
            for (uint32_t i = 0; i < n; ++i)
            {
                uint32_t key = 0;
                switch (pattern)
                {
                case 0: key = i; break;
                case 1: key = n - i; break;
                // For 1000 keys this is 0 to 499 and then 500 down to 1.
                case 2: key = i < n / 2 ? i : n - i; break; // rises then falls
                case 3: key = tnParticle::RandStep(&seed); break;
                case 4: key = i % 3; break; // many equal keys
                }
                particles[i].m_SortKey = key;
                SetPayload(&particles[i], key);
            }
            tnParticle::SortByKey(particles.data(), n);
            EXPECT_TRUE(KeysAscend(particles.data(), n));
            // The sort must move whole particles. A swap that moved keys alone would leave the
            // payload behind.
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(particles[i].m_SortKey, Payload(particles[i]));
        }
    }
}

// The drawing order for the layouts a frame leaves: the last frame's order
// with this frame's spawns behind it (few or many), no order at all, ages
// clamped at zero, one age for all, and counts past the keys on the stack and
// past 16 bits of index. Each particle keeps its own key, whose low bits are
// its place before the sort.
TEST(ParticleSort, DrawingOrderForEveryLayout)
{
    struct Case
    {
        const char* name;
        uint32_t    count;
        uint32_t    spawned; // at the back, in no order
        int         layout;  // 0 ordered by age, 1 random, 2 reversed, 3 one age, 4 many younger than the life,
                             // 5 ordered with older ones put in the places of dead ones
    };
    const Case cases[] = {
        {"a few spawns", 1000, 10, 0},  {"many spawns", 1000, 300, 0}, {"no order", 1000, 0, 1},   {"reversed", 1000, 0, 2},
        {"one age", 1000, 0, 3},        {"clamped ages", 1000, 20, 4}, {"past the stack", 5000, 40, 0}, {"past the stack, no order", 5000, 0, 1},
        {"past 16 bits", 70000, 100, 1}, {"one", 1, 1, 1},             {"two", 2, 2, 1},
        {"dead ones replaced", 1000, 10, 5}, {"dead ones replaced past the stack", 5000, 70, 5},
    };
    // The sort takes no more from the prototype than this compiled emitter, so no effect has to be
    // loaded.
    tnParticle::CompiledEmitter* compiled = new tnParticle::CompiledEmitter();
    // With a longest life of 1 the time left is itself a fraction, and the age is 1 less that.
    compiled->m_MaxParticleLifeTime = 1.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tnParticle::Emitter emitter;
        emitter.m_Particles.SetCapacity(c.count);
        emitter.m_Particles.SetSize(c.count);
        uint32_t seed = 5;
        for (uint32_t i = 0; i < c.count; ++i)
        {
            tnParticle::Particle& p = emitter.m_Particles[i];
            memset((void*)&p, 0, sizeof(p));
            // Drawn in every round even when the layout does not use it, so a given index gets the
            // same random value in each case.
            const float random = tnParticle::Rand01(&seed);
            // Layout 0 is in drawing order already: index 0 has its whole life left and is the
            // youngest, and each next one is a little older.
            float time_left = 1.0f - (float)i / (float)c.count;
            // This test comes first so that the spawned ones at the back are random in every
            // layout. With count 1000 and 10 spawned, those are indices 990 to 999.
            if (c.layout == 1 || i >= c.count - c.spawned)
                time_left = random;
            else if (c.layout == 2)
                time_left = (float)i / (float)c.count;
            else if (c.layout == 3)
                time_left = 0.5f;
            else if (c.layout == 4 && i < c.count / 4)
                time_left = 1.0f + random;
            else if (c.layout == 5 && i % 97 == 50)
                time_left = (float)(i / 97) / (float)c.count;
            p.m_TimeLeft = time_left;
            // The position remembers the index before the sort. A float holds whole numbers
            // exactly far beyond 70000.
            p.m_Position = tnVMath::Point3((float)i, 0.0f, 0.0f);
        }
        tnParticle::SortParticles(&emitter, compiled);
        const tnParticle::Particle* sorted = emitter.m_Particles.Begin();
        EXPECT_TRUE(KeysAscend(sorted, c.count));
        // Every index must turn up exactly once, which catches a particle lost or copied twice
        // even if the keys are in order.
        std::vector<bool> seen(c.count, false);
        for (uint32_t i = 0; i < c.count; ++i)
        {
            const uint32_t from = (uint32_t)sorted[i].m_Position.getX();
            ASSERT_LT(from, c.count);
            ASSERT_FALSE(seen[from]) << i;
            seen[from] = true;
            // Only the low 16 bits can be compared: index 69999 leaves 4463 in the key, so past
            // 65535 places repeat.
            ASSERT_EQ(from & 0xFFFF, sorted[i].m_SortKey & 0xFFFF) << i;
        }
        emitter.m_Particles.SetCapacity(0);
    }
    delete compiled;
}

// Without a partition budget the range is heap sorted; with a small one the
// partitions run out part way.
TEST(ParticleSort, ExhaustedBudgetSortsByHeap)
{
    const uint32_t depths[] = { 0, 1, 3 };
    for (uint32_t depth : depths)
    {
        SCOPED_TRACE(depth);
        const uint32_t n = 500;
        std::vector<tnParticle::Particle> particles(n);
        uint32_t seed = 11;
        for (uint32_t i = 0; i < n; ++i)
        {
            // The index fills the low bits, and above 255 it is merged into the random part. The
            // keys need not all differ; each only has to match its own payload.
            particles[i].m_SortKey = tnParticle::RandStep(&seed) << 8 | i;
            SetPayload(&particles[i], particles[i].m_SortKey);
        }
        // The last argument limits how deep partitioning may go. At 0 the whole range goes to the
        // heap sort, at 1 and 3 the parts left over do.
        tnParticle::IntroSort(particles.data(), n, depth);
        EXPECT_TRUE(KeysAscend(particles.data(), n));
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(particles[i].m_SortKey, Payload(particles[i]));
    }
}

TEST_F(ParticleVertices, BudgetStopsWritingAndWarnsOnce)
{
    const tnParticle::InstanceHandle handle = Awake();
    for (int i = 0; i < 10; ++i)
        Add(handle, tnVMath::Point3((float)i, 0.0f, 0.0f));
    tnTest::LogCapture log;
    // Room for 40 vertices holds 6 whole particles of 6 vertices; the last 4 places stay unused
    // because a quad is never split.
    EXPECT_EQ(36u * FLOATS_PER_VERTEX, Generate(handle, 40).size());
    EXPECT_EQ(36u, EmitterOf(handle)->m_VertexCount);
    // The second call is cut short in the same way but must not warn again.
    EXPECT_EQ(36u * FLOATS_PER_VERTEX, Generate(handle, 40).size());
    // The number in the text is the context's limit of 1024, not the room in this small buffer.
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: Maximum number of particles (1024) exceeded, particles will not be rendered. "
                                "Change \"particle_fx.max_particle_count\" in the config file."));
    EXPECT_EQ(1u, log.Size());
    tnParticle::Stats stats;
    tnParticle::GetStats(m_Context, &stats);
    // The particles written are counted, not the 10 alive, and the two calls do not add up to 12.
    EXPECT_EQ(6u, stats.m_ParticleCount);
    // The GUI layout names the GUI's setting; a reset clears the mark.
    tnParticle::ResetEmitter(EmitterOf(handle));
    // The reset also puts the emitter back to sleep, so it has to be woken by hand before it
    // generates again.
    EmitterOf(handle)->m_State = tnParticle::EMITTER_STATE_SPAWNING;
    for (int i = 0; i < 10; ++i)
        Add(handle, tnVMath::Point3((float)i, 0.0f, 0.0f));
    Generate(handle, 40, tnParticle::VERTEX_FORMAT_GUI);
    EXPECT_EQ(1u, log.CountLine("WARNING:PARTICLE: Maximum number of particles (1024) exceeded, particles will not be rendered. "
                                "Change \"gui.max_particle_count\" in the config file."));
}

TEST_F(ParticleVertices, EmittersFollowEachOtherInOneBuffer)
{
    const tnParticle::InstanceHandle handle = Awake();
    for (int i = 0; i < 3; ++i)
        Add(handle, tnVMath::Point3((float)i, 0.0f, 0.0f));
    std::vector<float> vertices(6 * 10 * FLOATS_PER_VERTEX);
    // The offset is in bytes on entry and exit. 432 bytes are 12 vertices of 36, which becomes the
    // emitter's first vertex, and three more particles bring it to 1080.
    uint32_t used = 2 * 6 * 36; // two particles already there
    tnParticle::GenerateVertexData(m_Context, 0.0f, handle, 0, tnVMath::Vector4(1.0f), vertices.data(), (uint32_t)vertices.size() * 4,
                                   &used, tnParticle::VERTEX_FORMAT_GAME_OBJECT);
    EXPECT_EQ(5u * 6u * 36u, used);
    EXPECT_EQ(12u, EmitterOf(handle)->m_FirstVertex);
    EXPECT_EQ(18u, EmitterOf(handle)->m_VertexCount);
    EXPECT_EQ(18u, tnParticle::GetEmitterVertexCount(m_Context, handle, 0));
    // A null buffer moves nothing but still reports the count.
    tnParticle::GenerateVertexData(m_Context, 0.0f, handle, 0, tnVMath::Vector4(1.0f), 0, 0, &used, tnParticle::VERTEX_FORMAT_GAME_OBJECT);
    EXPECT_EQ(5u * 6u * 36u, used);
}

TEST_F(ParticleVertices, FlipbookFrames)
{
    struct Case { tnParticle::AnimPlayback playback; float life; std::vector<float> ages; std::vector<float> frames; };
    // Four frames at 1 frame a second, so the whole part of the age is the step. Ping-pong has a
    // cycle of 6 steps, 0 1 2 3 2 1, with neither end shown twice: age 7.5 is step 7, then 1 of
    // the next cycle.
    const Case cases[] = {
        { tnParticle::ANIM_PLAYBACK_LOOP_PINGPONG, 100.0f, {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f}, {0, 1, 2, 3, 2, 1, 0, 1} },
        { tnParticle::ANIM_PLAYBACK_LOOP_FORWARD, 100.0f, {0.5f, 3.5f, 4.5f}, {0, 3, 0} },
        { tnParticle::ANIM_PLAYBACK_LOOP_BACKWARD, 100.0f, {0.5f, 3.5f, 4.5f}, {3, 0, 3} },
        // Once over the particle's life: quarters of a 4 s life.
        { tnParticle::ANIM_PLAYBACK_ONCE_FORWARD, 4.0f, {0.1f, 0.9f, 1.5f, 3.1f, 3.9f}, {0, 0, 1, 3, 3} },
        { tnParticle::ANIM_PLAYBACK_ONCE_BACKWARD, 4.0f, {0.1f, 3.9f}, {3, 0} },
        { tnParticle::ANIM_PLAYBACK_ONCE_PINGPONG, 6.0f, {0.5f, 3.5f, 5.5f}, {0, 3, 1} },
        { tnParticle::ANIM_PLAYBACK_NONE, 100.0f, {3.5f}, {0} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.playback);
        const tnParticle::InstanceHandle handle = Awake();
        Flipbook(handle, c.playback, 4);
        // Generation writes particles in array order and does not sort them, so the quad at i
        // belongs to the age at i.
        for (float age : c.ages)
            Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f), c.life, age);
        const std::vector<float> v = Generate(handle);
        ASSERT_EQ(c.ages.size() * 6 * FLOATS_PER_VERTEX, v.size());
        // The first of a quad's six vertices is enough, as every corner of a frame carries the
        // same number.
        for (size_t i = 0; i < c.ages.size(); ++i)
            EXPECT_EQ(c.frames[i], U(v, (uint32_t)i * 6)) << "age " << c.ages[i];
        // Awake builds a new prototype each round, so the old instance goes first, then its
        // prototype, and the pointer is cleared.
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

TEST_F(ParticleVertices, FramesStartAtTheStartTileAndHalfAStepBack)
{
    const tnParticle::InstanceHandle handle = Awake();
    Flipbook(handle, tnParticle::ANIM_PLAYBACK_LOOP_FORWARD, 6, 2);
    // Tiles 2 to 5 are left, four frames that are counted from the start tile.
    EmitterOf(handle)->m_AnimationData.m_StartTile = 2;
    // Age 1.2 at 2 frames a second, less half of a 0.5 s step: frame 1 of 4.
    Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f), 10.0f, 1.2f);
    // (1.2 - 0.25) x 2 = 1.9, so step 1 and tile 3. Without the half step back it would be 2.4 and
    // tile 4.
    const std::vector<float> v = Generate(handle, 6, tnParticle::VERTEX_FORMAT_GAME_OBJECT, 0.5f);
    EXPECT_EQ(3.0f, U(v, 0));
}

TEST_F(ParticleVertices, QuadSizes)
{
    // A width and a height for each frame, so frame 1 is 30 by 40.
    const float dims[] = { 10.0f, 20.0f, 30.0f, 40.0f };
    struct Case { uint32_t tile_w, tile_h; uint32_t frames; bool auto_size; float width, height; };
    // The longer side of the tile takes the particle's size of 2 and the other keeps the
    // proportion: 64 by 32 gives 2 by 1. A tile of 0 by 0 has no proportion and becomes a square.
    const Case cases[] = {
        { 64, 32, 1, false, 2.0f, 1.0f },
        { 32, 64, 1, false, 1.0f, 2.0f },
        { 0, 0, 1, false, 2.0f, 2.0f },
        // Auto size takes the frame's texel size, when animated.
        { 64, 32, 2, true, 30.0f, 40.0f },
        // One frame is not animated: source size times scale.
        { 64, 32, 1, true, 2.0f, 1.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tile_w);
        SCOPED_TRACE(c.frames);
        tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
        fx->m_Emitters[0].m_SizeMode = c.auto_size ? tnParticleTDF::SIZE_MODE_AUTO : tnParticleTDF::SIZE_MODE_MANUAL;
        const tnParticle::InstanceHandle handle = Awake(fx);
        Flipbook(handle, tnParticle::ANIM_PLAYBACK_LOOP_FORWARD, c.frames);
        tnParticle::AnimationData& anim = EmitterOf(handle)->m_AnimationData;
        anim.m_TileWidth = c.tile_w;
        anim.m_TileHeight = c.tile_h;
        anim.m_TexDims = dims;
        // Age 1.5 at 1 frame a second shows frame 1 of 2.
        tnParticle::Particle* p = Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f), 100.0f, 1.5f);
        // Auto size ignores this value, which is why the animated case gives 30 by 40 and not a
        // multiple of it.
        p->m_SourceSize = 2.0f;
        const std::vector<float> v = Generate(handle);
        // Vertex 0 bottom-left, vertex 2 top-right.
        EXPECT_FLOAT_EQ(c.width, X(v, 2) - X(v, 0));
        // The particle is not rotated, so the differences between opposite corners are the plain
        // width and height.
        EXPECT_FLOAT_EQ(c.height, Y(v, 2) - Y(v, 0));
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

TEST_F(ParticleVertices, FlipsSwapTheCorners)
{
    // Frame corners: bottom-left, top-left, top-right, bottom-right.
    const float coords[8] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
    // One pair per vertex. The two triangles use the corners in the order 0, 1, 2, 2, 3, 0, which
    // is why two pairs appear twice in each row.
    struct Case { uint32_t hflip, vflip; float uv[6][2]; };
    const Case cases[] = {
        { 0, 0, {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.5f, 0.6f}, {0.7f, 0.8f}, {0.1f, 0.2f}} },
        // Left and right swap: bottom-right on the bottom-left vertex and so on.
        { 1, 0, {{0.7f, 0.8f}, {0.5f, 0.6f}, {0.3f, 0.4f}, {0.3f, 0.4f}, {0.1f, 0.2f}, {0.7f, 0.8f}} },
        { 0, 1, {{0.3f, 0.4f}, {0.1f, 0.2f}, {0.7f, 0.8f}, {0.7f, 0.8f}, {0.5f, 0.6f}, {0.3f, 0.4f}} },
        { 1, 1, {{0.5f, 0.6f}, {0.7f, 0.8f}, {0.1f, 0.2f}, {0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hflip);
        SCOPED_TRACE(c.vflip);
        const tnParticle::InstanceHandle handle = Awake();
        tnParticle::AnimationData& anim = EmitterOf(handle)->m_AnimationData;
        anim.m_TexCoords = coords;
        anim.m_StartTile = 0;
        anim.m_EndTile = 1;
        // The flips change the texture coordinates only; the corners of the quad stay where they
        // are.
        anim.m_HFlip = c.hflip;
        anim.m_VFlip = c.vflip;
        Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f));
        const std::vector<float> v = Generate(handle);
        for (uint32_t j = 0; j < 6; ++j)
        {
            EXPECT_EQ(c.uv[j][0], v[j * FLOATS_PER_VERTEX + 7]) << j;
            EXPECT_EQ(c.uv[j][1], v[j * FLOATS_PER_VERTEX + 8]) << j;
        }
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

TEST_F(ParticleVertices, EmitterSpaceMovesWithTheInstance)
{
    // The shift is what the vertices should move by when the instance moves 5 along x.
    struct Case { tnParticleTDF::EmissionSpace space; float shift; };
    const Case cases[] = { {tnParticleTDF::EMISSION_SPACE_EMITTER, 5.0f}, {tnParticleTDF::EMISSION_SPACE_WORLD, 0.0f} };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.space);
        tnParticleTDF::ParticleFx* fx = LoadEffect("basic");
        fx->m_Emitters[0].m_Space = c.space;
        Use(fx);
        const tnParticle::InstanceHandle handle = Create();
        tnParticle::StartInstance(m_Context, handle);
        tnParticle::Update(m_Context, 0.5f, 0);
        const std::vector<float> before = Generate(handle);
        // Without this an empty result would pass, as the loop below would compare nothing.
        ASSERT_FALSE(before.empty());
        // No update runs between the two calls. In emitter space the instance's transform is
        // applied when vertices are made, so they move at once; in world space the particles
        // already have their final place.
        tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(5.0f, 0.0f, 0.0f));
        const std::vector<float> after = Generate(handle);
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); i += FLOATS_PER_VERTEX)
        {
            EXPECT_FLOAT_EQ(before[i] + c.shift, after[i]);
            EXPECT_FLOAT_EQ(before[i + 1], after[i + 1]);
        }
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

// One particle of size 2 at (1, 2, 3), colour (0.5, 0.25, 1, 1) under a
// caller colour with alpha 0.5, with the built-in frame.
TEST_F(ParticleVertices, BothLayoutsOfAKnownParticle)
{
    // Half of size 2 each way from (1, 2) gives 0 to 2 and 1 to 3. Alpha is 1 x 0.5, and the
    // colour is not multiplied by it: red stays 0.5.
    const float game_object[6][9] = {
        {0.0f, 1.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.0f, 1.0f},
        {0.0f, 3.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.0f, 0.0f},
        {2.0f, 3.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 1.0f, 0.0f},
        {2.0f, 3.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 1.0f, 0.0f},
        {2.0f, 1.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 1.0f, 1.0f},
        {0.0f, 1.0f, 3.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.0f, 1.0f},
    };
    // The same corners and colours, with the texture coordinates moved in front of the colour.
    const float gui[6][9] = {
        {0.0f, 1.0f, 3.0f, 0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f},
        {0.0f, 3.0f, 3.0f, 0.0f, 0.0f, 0.5f, 0.25f, 1.0f, 0.5f},
        {2.0f, 3.0f, 3.0f, 1.0f, 0.0f, 0.5f, 0.25f, 1.0f, 0.5f},
        {2.0f, 3.0f, 3.0f, 1.0f, 0.0f, 0.5f, 0.25f, 1.0f, 0.5f},
        {2.0f, 1.0f, 3.0f, 1.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f},
        {0.0f, 1.0f, 3.0f, 0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f},
    };
    struct Case { tnParticle::VertexFormat format; const float (*golden)[9]; };
    const Case cases[] = { {tnParticle::VERTEX_FORMAT_GAME_OBJECT, game_object}, {tnParticle::VERTEX_FORMAT_GUI, gui} };
    const tnParticle::InstanceHandle handle = Awake();
    tnParticle::Particle* p = Add(handle, tnVMath::Point3(1.0f, 2.0f, 3.0f));
    p->m_SourceSize = 2.0f;
    p->m_Color = tnVMath::Vector4(0.5f, 0.25f, 1.0f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE((int)c.format);
        // One quad takes 6 x 36 = 216 bytes; the four bytes after it show whether generation
        // writes too far.
        uint8_t buffer[216 + 4];
        memset(buffer, 0xAB, sizeof(buffer));
        uint32_t used = 0;
        tnParticle::GenerateVertexData(m_Context, 0.0f, handle, 0, tnVMath::Vector4(1.0f, 1.0f, 1.0f, 0.5f), buffer, 216, &used, c.format);
        EXPECT_EQ(216u, used);
        // A comparison of bytes is stricter than one of floats: even a negative zero in place of
        // zero would fail.
        EXPECT_EQ(0, memcmp(c.golden, buffer, 216));
        EXPECT_EQ(0xAB, buffer[216]);
    }
}

TEST_F(ParticleVertices, SleepingInstanceLeavesTheSize)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    std::vector<float> vertices(216);
    // Some earlier emitter's two vertices; the offset must come back as it was, since the caller
    // would use it for the next emitter.
    uint32_t used = 72;
    tnParticle::GenerateVertexData(m_Context, 0.0f, handle, 0, tnVMath::Vector4(1.0f), vertices.data(), 216 * 4, &used,
                                   tnParticle::VERTEX_FORMAT_GAME_OBJECT);
    EXPECT_EQ(72u, used);
    // A handle of 0 names no instance and is treated the same way.
    tnParticle::GenerateVertexData(m_Context, 0.0f, 0, 0, tnVMath::Vector4(1.0f), vertices.data(), 216 * 4, &used,
                                   tnParticle::VERTEX_FORMAT_GAME_OBJECT);
    EXPECT_EQ(72u, used);
}

// Emitter indices come from outside programs as well.
TEST_F(ParticleVertices, EmitterIndexPastTheEndWritesNothing)
{
    const tnParticle::InstanceHandle handle = Awake();
    Add(handle, tnVMath::Point3(0.0f, 0.0f, 0.0f));
    // The effect has one emitter, so 1 is the first index past the end. The largest value would
    // wrap round in a careless index + 1 check.
    const uint32_t indices[] = { 1, 100, 0xFFFFFFFFu };
    for (uint32_t i : indices)
    {
        SCOPED_TRACE(i);
        std::vector<float> vertices(216, 5.0f);
        uint32_t used = 36;
        tnParticle::GenerateVertexData(m_Context, 0.0f, handle, i, tnVMath::Vector4(1.0f), vertices.data(), 216 * 4, &used,
                                       tnParticle::VERTEX_FORMAT_GAME_OBJECT);
        EXPECT_EQ(36u, used);
        // Float 9 is byte 36, the place where a write would have begun.
        EXPECT_EQ(5.0f, vertices[9]);
        EXPECT_EQ(0u, tnParticle::GetEmitterVertexCount(m_Context, handle, i));
        // Starts as something other than null so that the check below proves it was cleared.
        const tnParticle::EmitterBatchInfo* out = (const tnParticle::EmitterBatchInfo*)1;
        EXPECT_EQ(nullptr, tnParticle::GetEmitterBatchInfo(m_Context, handle, i, &out));
        EXPECT_EQ(nullptr, out);
    }
    // The valid emitter still reports 6 for its one particle, although no vertices were generated
    // for it.
    EXPECT_EQ(6u, tnParticle::GetEmitterVertexCount(m_Context, handle, 0));
}

TEST_F(ParticleVertices, MissingAnimationWarnsOnceUntilFound)
{
    Use("basic");
    // A tile source that is not null is what makes Update ask for an animation; the value itself
    // is only handed on.
    tnParticle::SetTileSource(m_Prototype, 0, (void*)0x100);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    g_FetchCalls = 0;
    tnTest::LogCapture log;
    const char* warning = "WARNING:PARTICLE: The animation '<unknown>' could not be found";
    tnParticle::Update(m_Context, 0.1f, FetchFails);
    tnParticle::Update(m_Context, 0.1f, FetchFails);
    EXPECT_EQ(1u, log.CountLine(warning));
    // After a failed fetch the emitter is left without a texture.
    EXPECT_EQ(nullptr, EmitterOf(handle)->m_AnimationData.m_Texture);
    // A successful fetch ends the run of failures, so the next failure warns a second time.
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    EXPECT_EQ((void*)0x7000, EmitterOf(handle)->m_AnimationData.m_Texture);
    tnParticle::Update(m_Context, 0.1f, FetchFails);
    EXPECT_EQ(2u, log.CountLine(warning));
    // One fetch per update, whether it failed or not: a failure does not stop later tries.
    EXPECT_EQ(4, g_FetchCalls);
    // Without a tile source nothing is fetched.
    tnParticle::SetTileSource(m_Prototype, 0, 0);
    tnParticle::Update(m_Context, 0.1f, FetchFails);
    EXPECT_EQ(4, g_FetchCalls);
}

TEST_F(ParticleVertices, FetchWithoutStructSizeStopsTheProcess)
{
    Use("basic");
    tnParticle::SetTileSource(m_Prototype, 0, (void*)0x100);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    // The statement runs in a child process, so this one lives on. The text is a regular
    // expression matched against the failed assertion, hence the escaped brackets, and rewording
    // the assertion breaks the test.
    EXPECT_DEATH(tnParticle::Update(m_Context, 0.1f, FetchWithoutSize),
                 "emitter->m_AnimationData.m_StructSize == sizeof\\(AnimationData\\) && "
                 "\"AnimationData::m_StructSize has an invalid size\"");
}

TEST_F(ParticleVertices, BatchInformation)
{
    Use("blend");
    // Only its address is used, as a material pointer that is certain to be unique; the value is
    // never read.
    int material;
    tnParticle::SetMaterial(m_Prototype, 0, &material);
    tnParticle::SetTileSource(m_Prototype, 0, (void*)0x100);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(1.0f, 2.0f, 3.0f));
    tnParticle::SetScale(m_Context, handle, 2.0f);
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, FetchTexture);

    const tnParticle::EmitterBatchInfo* out = 0;
    const tnParticle::EmitterBatchInfo* info = tnParticle::GetEmitterBatchInfo(m_Context, handle, 0, &out);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(info, out);
    EXPECT_EQ(&material, info->m_Material);
    EXPECT_EQ((void*)0x7000, info->m_Texture);
    EXPECT_EQ((uint32_t)tnParticleTDF::BLEND_MODE_ADD, info->m_BlendMode);
    EXPECT_EQ(handle, info->m_Instance);
    EXPECT_EQ(0u, info->m_EmitterIndex);
    // getElem takes the column first: (0, 0) holds the scale along x and (3, 2) the z of the
    // translation, which the scale of 2 does not change.
    EXPECT_FLOAT_EQ(2.0f, info->m_WorldTransform.getElem(0, 0));
    EXPECT_FLOAT_EQ(3.0f, info->m_WorldTransform.getElem(3, 2));

    // The hashes: texture pointer, blend mode, then the material pointer.
    tnHashState32 state;
    tnHashInit32(&state, false);
    void* texture = (void*)0x7000;
    const uint32_t blend = tnParticleTDF::BLEND_MODE_ADD;
    // The pointers go in as their own bytes and not as what they point to, and the order matters:
    // another order gives another hash.
    tnHashUpdateBuffer32(&state, &texture, sizeof(texture));
    tnHashUpdateBuffer32(&state, &blend, sizeof(blend));
    tnHashState32 copy;
    // Finishing a state uses it up, so the hash without the material is taken from a copy and the
    // original goes on.
    tnHashClone32(&copy, &state, false);
    EXPECT_EQ(tnHashFinal32(&copy), info->m_BatchHashNoMaterial);
    void* material_pointer = &material;
    tnHashUpdateBuffer32(&state, &material_pointer, sizeof(material_pointer));
    EXPECT_EQ(tnHashFinal32(&state), info->m_BatchHash);
    EXPECT_EQ(0, EmitterOf(handle)->m_Flags & tnParticle::EMITTER_FLAG_BATCH_HASHES_DIRTY);

    // Without a material the hashes wait.
    EXPECT_NE(0, EmitterOf(handle, 1)->m_Flags & tnParticle::EMITTER_FLAG_BATCH_HASHES_DIRTY);
    // Emitter 1 was given no material. Its hash stays 0 and the flag stays set, so it can be
    // worked out once there is one.
    EXPECT_EQ(0u, tnParticle::GetEmitterBatchInfo(m_Context, handle, 1, 0)->m_BatchHash);
}

TEST_F(ParticleVertices, ResetInstanceRebuildsTheHashes)
{
    Use("basic");
    int material;
    tnParticle::SetMaterial(m_Prototype, 0, &material);
    tnParticle::SetTileSource(m_Prototype, 0, (void*)0x100);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    const uint32_t hash = tnParticle::GetEmitterBatchInfo(m_Context, handle, 0, 0)->m_BatchHash;
    // Were the hash 0 here, the comparison at the end could pass without a rebuild.
    ASSERT_NE(0u, hash);
    tnParticle::ResetInstance(m_Context, handle);
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    // The same texture, blend mode and material must give the same hash. A reset that cleared it
    // without marking it dirty would leave 0.
    EXPECT_EQ(hash, tnParticle::GetEmitterBatchInfo(m_Context, handle, 0, 0)->m_BatchHash);
}

TEST_F(ParticleVertices, RenderConstantsGoToEveryEmitterOfTheId)
{
    Use("blend");
    int material;
    for (uint32_t i = 0; i < 3; ++i)
    {
        tnParticle::SetMaterial(m_Prototype, i, &material);
        tnParticle::SetTileSource(m_Prototype, i, (void*)0x100);
    }
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::StartInstance(m_Context, handle);
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    uint32_t hashes[3];
    for (uint32_t i = 0; i < 3; ++i)
        hashes[i] = tnParticle::GetEmitterBatchInfo(m_Context, handle, i, 0)->m_BatchHash;

    const tnHash64 tint = tnHashString64("tint");
    tnParticle::SetRenderConstant(m_Context, handle, tnHashString64("nobody"), tint, tnVMath::Vector4(1.0f));
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    for (uint32_t i = 0; i < 3; ++i)
    {
        // An id that no emitter has is ignored: no constant is stored and no hash changes.
        EXPECT_EQ(0u, EmitterOf(handle, i)->m_RenderConstants.Size());
        EXPECT_EQ(hashes[i], tnParticle::GetEmitterBatchInfo(m_Context, handle, i, 0)->m_BatchHash);
    }

    tnParticle::SetRenderConstant(m_Context, handle, tnHashString64("a"), tint, tnVMath::Vector4(0.5f));
    // A second value under the same name overwrites the first in place, so tint stays one entry at
    // index 0 with 0.25.
    tnParticle::SetRenderConstant(m_Context, handle, tnHashString64("a"), tint, tnVMath::Vector4(0.25f));
    for (uint32_t c = 0; c < 5; ++c)
        tnParticle::SetRenderConstant(m_Context, handle, tnHashString64("a"), (tnHash64)c, tnVMath::Vector4((float)c));
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    for (uint32_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const tnParticle::EmitterBatchInfo* info = tnParticle::GetEmitterBatchInfo(m_Context, handle, i, 0);
        // Tint and the five numbered constants. Emitters 0 and 1 share the id, so both get them,
        // while the third keeps its hash.
        ASSERT_EQ(6u, info->m_RenderConstantCount);
        EXPECT_EQ(tint, info->m_RenderConstants[0].m_NameHash);
        EXPECT_EQ(0.25f, info->m_RenderConstants[0].m_Value.getX());
        EXPECT_NE(hashes[i], info->m_BatchHash);
        // The array grows ahead of its size: 6 entries sit in room for 8.
        EXPECT_EQ(8u, EmitterOf(handle, i)->m_RenderConstants.Capacity());
    }
    EXPECT_EQ(hashes[2], tnParticle::GetEmitterBatchInfo(m_Context, handle, 2, 0)->m_BatchHash);

    // Resetting moves the last constant into the freed place.
    for (uint32_t c = 0; c < 5; ++c)
        tnParticle::ResetRenderConstant(m_Context, handle, tnHashString64("a"), (tnHash64)c);
    // Resetting a name that was never set changes nothing.
    tnParticle::ResetRenderConstant(m_Context, handle, tnHashString64("a"), tnHashString64("none"));
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    EXPECT_EQ(1u, EmitterOf(handle, 0)->m_RenderConstants.Size());
    tnParticle::ResetRenderConstant(m_Context, handle, tnHashString64("a"), tint);
    tnParticle::Update(m_Context, 0.1f, FetchTexture);
    // With the last constant gone the hash is the one from before there were any, so the emitter
    // can batch with its like again.
    EXPECT_EQ(hashes[0], tnParticle::GetEmitterBatchInfo(m_Context, handle, 0, 0)->m_BatchHash);
}

// Growing the constants moves them: the batch information follows at once,
// not only at the next update.
TEST_F(ParticleVertices, BatchInformationFollowsTheConstantsBetweenUpdates)
{
    Use("basic");
    const tnParticle::InstanceHandle handle = Create();
    const tnHash64 id = tnHashString64("emitter");
    // The fixed values equal their names, so each entry shows which constant it is.
    for (uint32_t c = 0; c < 4; ++c)
        tnParticle::SetRenderConstant(m_Context, handle, id, (tnHash64)c, tnVMath::Vector4((float)c));
    tnParticle::Update(m_Context, 0.1f, 0);
    // The pointer is kept across the calls below on purpose: the information itself must be
    // brought up to date in place.
    const tnParticle::EmitterBatchInfo* info = tnParticle::GetEmitterBatchInfo(m_Context, handle, 0, 0);
    ASSERT_EQ(4u, info->m_RenderConstantCount);
    tnParticle::SetRenderConstant(m_Context, handle, id, 4, tnVMath::Vector4(4.0f));
    ASSERT_EQ(5u, info->m_RenderConstantCount);
    // If the growth had left the old array pointer in the batch information, these reads would go
    // to memory already given up.
    for (uint32_t c = 0; c < 5; ++c)
        EXPECT_EQ((float)c, info->m_RenderConstants[c].m_Value.getX());
    tnParticle::ResetRenderConstant(m_Context, handle, id, 0);
    EXPECT_EQ(4u, info->m_RenderConstantCount);
    // Constant 0 was first, so the last one, 4, has taken its place.
    EXPECT_EQ(4.0f, info->m_RenderConstants[0].m_Value.getX());
}

namespace
{
    struct RenderCall
    {
        // The matrix is held by value, since the callback gets only a pointer that need not
        // outlive the call.
        void* user; void* material; void* texture; tnVMath::Matrix4 world; uint32_t blend, first, count, constants;
    };
    std::vector<RenderCall> g_RenderCalls;

    void OnRender(void* user, void* material, void* texture, const tnVMath::Matrix4* world, uint32_t blend, uint32_t first, uint32_t count,
                  const tnParticle::RenderConstant*, uint32_t constants)
    {
        g_RenderCalls.push_back({user, material, texture, *world, blend, first, count, constants});
    }
}

TEST_F(ParticleVertices, RenderEmitterHandsOverTheDraw)
{
    Use("basic");
    // Made-up pointers that are passed through to the callback and never followed.
    tnParticle::SetMaterial(m_Prototype, 0, (void*)0x300);
    tnParticle::SetTileSource(m_Prototype, 0, (void*)0x100);
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(4.0f, 0.0f, 0.0f));
    tnParticle::StartInstance(m_Context, handle);
    // Three particles are alive after this step, which makes the 18 vertices expected below.
    tnParticle::Update(m_Context, 0.3f, FetchTexture);
    g_RenderCalls.clear();
    // Nothing generated yet: no draw.
    tnParticle::RenderEmitter(m_Context, handle, 0, (void*)0x1, OnRender);
    EXPECT_TRUE(g_RenderCalls.empty());
    // Generation sets the emitter's vertex range; until then the range is empty and drawing is
    // skipped.
    Generate(handle);
    tnParticle::RenderEmitter(m_Context, handle, 0, (void*)0x1, OnRender);
    ASSERT_EQ(1u, g_RenderCalls.size());
    const RenderCall& call = g_RenderCalls[0];
    EXPECT_EQ((void*)0x1, call.user);
    EXPECT_EQ((void*)0x300, call.material);
    EXPECT_EQ((void*)0x7000, call.texture);
    // Column 3, row 0: the x of the instance's position.
    EXPECT_EQ(4.0f, call.world.getElem(3, 0));
    EXPECT_EQ((uint32_t)tnParticleTDF::BLEND_MODE_ALPHA, call.blend);
    EXPECT_EQ(0u, call.first);
    EXPECT_EQ(18u, call.count);
    EXPECT_EQ(0u, call.constants);

    tnTest::LogCapture log;
    // An index past the end and a destroyed instance each log their own error.
    tnParticle::RenderEmitter(m_Context, handle, 1, 0, OnRender);
    tnParticle::DestroyInstance(m_Context, handle);
    tnParticle::RenderEmitter(m_Context, handle, 0, 0, OnRender);
    EXPECT_EQ(1u, log.CountLine("ERROR:PARTICLE: The particlefx emitter could not be found when rendering."));
    EXPECT_EQ(1u, log.CountLine("ERROR:PARTICLE: The particlefx instance could not be found when rendering."));
    // Still the single call from before: neither failure reached the callback.
    EXPECT_EQ(1u, g_RenderCalls.size());
}

namespace
{
    struct Line { tnVMath::Point3 from, to; tnVMath::Vector4 colour; };
    std::vector<Line> g_Lines;

    void OnLine(void*, const tnVMath::Point3* from, const tnVMath::Point3* to, const tnVMath::Vector4* colour)
    {
        // The points and the colour arrive as pointers, so their values are copied before the
        // callback returns.
        g_Lines.push_back({*from, *to, *colour});
    }
}

TEST_F(ParticleVertices, DebugRenderDrawsTheShapes)
{
    // shapes.txt: circle, 2D cone, box, sphere, cone; sizes 4, 3 and 2.
    Use("shapes");
    const tnParticle::InstanceHandle handle = Create();
    tnParticle::SetPosition(m_Context, handle, tnVMath::Point3(10.0f, 0.0f, 0.0f));
    g_Lines.clear();
    tnParticle::DebugRender(m_Context, 0, OnLine);
    // 12 for the box, 48 for the sphere and 20 for the cone. The circle and the 2D cone draw
    // nothing, so the box comes first in the list.
    ASSERT_EQ(12u + 48u + 20u, g_Lines.size());
    // Before the instance is started the lines are drawn with full blue.
    for (const Line& line : g_Lines)
        EXPECT_EQ(1.0f, line.colour.getZ());

    // Box edges lie on the faces of the 4 x 3 x 2 box about (10, 0, 0).
    for (uint32_t i = 0; i < 12; ++i)
    {
        const tnVMath::Point3& p = g_Lines[i].from;
        EXPECT_FLOAT_EQ(2.0f, fabsf(p.getX() - 10.0f));
        EXPECT_FLOAT_EQ(1.5f, fabsf(p.getY()));
        EXPECT_FLOAT_EQ(1.0f, fabsf(p.getZ()));
    }
    // The cone's circle lies in z = 3 with radius 2.
    const Line& rim = g_Lines[12 + 48 + 4];
    EXPECT_NEAR(3.0f, rim.from.getZ(), 1e-5f);
    EXPECT_NEAR(2.0f, tnVMath::Length(tnVMath::Vector3(rim.from.getX() - 10.0f, rim.from.getY(), 0.0f)), 1e-5f);

    // Colours: green while looping, green to blue over a cycle that ends.
    tnParticle::StartInstance(m_Context, handle);
    // A quarter of the cycle, which shows in the colour only once the emitter has stopped looping.
    tnParticle::Update(m_Context, 0.25f, 0);
    g_Lines.clear();
    tnParticle::DebugRender(m_Context, 0, OnLine);
    EXPECT_EQ(1.0f, g_Lines[0].colour.getY());
    EXPECT_EQ(0.0f, g_Lines[0].colour.getZ());
    // Retiring ends the loop, so the cycle now has an end to count towards: 0.75 green and 0.25
    // blue at a quarter of the way.
    tnParticle::RetireInstance(m_Context, handle);
    g_Lines.clear();
    tnParticle::DebugRender(m_Context, 0, OnLine);
    EXPECT_FLOAT_EQ(0.75f, g_Lines[0].colour.getY());
    EXPECT_FLOAT_EQ(0.25f, g_Lines[0].colour.getZ());
}

TEST_F(ParticleVertices, DebugRenderSegmentsPerShape)
{
    struct Case { uint32_t emitter; uint32_t segments; };
    const Case cases[] = { {0, 0}, {1, 0}, {2, 12}, {3, 48}, {4, 20} };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.emitter);
        // Only the emitter of the case keeps its shape; circles draw nothing.
        tnParticleTDF::ParticleFx* fx = LoadEffect("shapes");
        // Changing the others to circles silences them without altering the number of emitters, so
        // the count belongs to one shape.
        for (uint32_t i = 0; i < fx->m_Emitters.m_ArrayCount; ++i)
        {
            if (i != c.emitter)
                fx->m_Emitters[i].m_Type = tnParticleTDF::EMITTER_TYPE_CIRCLE;
        }
        Use(fx);
        const tnParticle::InstanceHandle handle = Create();
        g_Lines.clear();
        tnParticle::DebugRender(m_Context, 0, OnLine);
        EXPECT_EQ(c.segments, g_Lines.size());
        tnParticle::DestroyInstance(m_Context, handle);
        tnParticle::DeletePrototype(m_Prototype);
        m_Prototype = 0;
    }
}

TEST_F(ParticleVertices, DebugRenderSkipsShapesWithoutSizes)
{
    tnParticleTDF::ParticleFx* fx = LoadEffect("shapes");
    // Lowering the count hides the entries past it without touching the data behind them.
    fx->m_Emitters[2].m_Properties.m_ArrayCount = 3;           // the box lacks its z
    fx->m_Emitters[3].m_Properties[1].m_Points.m_ArrayCount = 0; // the sphere's x has no point
    Use(fx);
    Create();
    g_Lines.clear();
    tnParticle::DebugRender(m_Context, 0, OnLine);
    // Only the cone's 20 lines are left: a shape that lacks a size is left out whole and the ones
    // after it are still drawn.
    EXPECT_EQ(20u, g_Lines.size());
}
