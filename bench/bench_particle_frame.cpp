// One particle frame, Update plus GenerateVertexData, for 64 instances of
// about 1024 particles, against a bare loop writing the same 216 bytes a
// particle; Update through the exported C function against the direct call;
// and Update, then Update with the vertices, against a plain loop over the
// same scene doing the same curve lookups.
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "particle/particle.h"
#include "particle/particle_exports.h"
#include "particle/particle_private.h"
#include "tlib/tlib.h"

namespace
{
    // The bare versions size their arrays as INSTANCES * PARTICLES, 65536 particles, and BareScene
    // gives emitter e the 1024 slots from e * PARTICLES on.
    const uint32_t INSTANCES = 64;
    const uint32_t PARTICLES = 1024;
    // A fixed step, so the simulated time depends on the frame count and not on how fast the
    // machine is: 180 frames are 3 s.
    const float DT = 1.0f / 60.0f;

    // A missing or empty fixture ends the process with exit code 1, so callers use the bytes
    // without checking them.
    std::vector<uint8_t> ReadParticleFixture(const char* name)
    {
        const std::string path = std::string(TN_PARTICLE_FIXTURE_DIR) + "/" + name;
        std::vector<uint8_t> bytes = tnTest::ReadFileBytes(path);
        if (bytes.empty())
        {
            fprintf(stderr, "missing fixture %s\n", path.c_str());
            exit(1);
        }
        return bytes;
    }

    // 64 started instances run for 3 s, so every emitter is near its 1024 particles.
    struct Scene
    {
        Scene()
        {
            tnLib::SetDebugEnabled(false);
            const std::vector<uint8_t> bytes = ReadParticleFixture("bench.particlefxc");
            // Room for 64 * 1024 = 65536 particles, enough for the instances to be full at the
            // same time.
            m_Context = tnParticle::CreateContext(INSTANCES, INSTANCES * PARTICLES);
            m_Prototype = tnParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
            for (uint32_t i = 0; i < INSTANCES; ++i)
            {
                m_Instances.push_back(tnParticle::CreateInstance(m_Context, m_Prototype, 0));
                // One unit apart along x; BareScene offsets its emitters in the same way.
                tnParticle::SetPosition(m_Context, m_Instances.back(), tnVMath::Point3((float)i, 0.0f, 0.0f));
                tnParticle::StartInstance(m_Context, m_Instances.back());
            }
            // The warm-up is part of construction, so a benchmark that makes a Scene before its
            // loop does not time it.
            for (int frame = 0; frame < 180; ++frame)
                tnParticle::Update(m_Context, DT, 0);
            // Sized once from the context's own maximum, so Generate does not allocate inside a
            // timed loop.
            m_Vertices.resize(tnParticle::GetMaxVertexBufferSize(m_Context));
        }

        // Instances go first, while the prototype and the context they were created from still
        // exist.
        ~Scene()
        {
            for (tnParticle::InstanceHandle instance : m_Instances)
                tnParticle::DestroyInstance(m_Context, instance);
            tnParticle::DeletePrototype(m_Prototype);
            tnParticle::DestroyContext(m_Context);
        }

        // The byte count in used runs on from one instance to the next, so after the loop it
        // covers the whole scene.
        uint32_t Generate()
        {
            uint32_t used = 0;
            for (tnParticle::InstanceHandle instance : m_Instances)
                tnParticle::GenerateVertexData(m_Context, DT, instance, 0, tnVMath::Vector4(1.0f), m_Vertices.data(),
                                               (uint32_t)m_Vertices.size(), &used, tnParticle::VERTEX_FORMAT_GAME_OBJECT);
            // A particle takes six vertices of 36 bytes, 216 in all, so 216000 bytes used answer
            // 1000 particles.
            return used / 216;
        }

        tnParticle::Context*                    m_Context;
        tnParticle::Prototype*                  m_Prototype;
        std::vector<tnParticle::InstanceHandle> m_Instances;
        std::vector<uint8_t>                    m_Vertices;
    };
}

static void BM_ParticleFrame(benchmark::State& state)
{
    Scene scene;
    uint64_t particles = 0;
    for (auto _ : state)
    {
        tnParticle::Update(scene.m_Context, DT, 0);
        particles += scene.Generate();
        // Makes the compiler treat the written memory as read, so it cannot drop writes that
        // nothing else looks at.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)particles);
    state.counters["particles"] = (double)particles / (double)state.iterations();
    // The rate is particles per second of measured time, and inverting it gives seconds per
    // particle: 1000000 particles in 0.02 s give 2e-8, which is 20 ns.
    state.counters["ns_per_particle"] = benchmark::Counter((double)particles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrame)->Unit(benchmark::kMicrosecond);

// The same count of particles, each written as six 36-byte vertices of its
// position, a colour and corner coordinates, with nothing else computed.
static void BM_ParticleFrameBareWrite(benchmark::State& state)
{
    const uint32_t count = INSTANCES * PARTICLES;
    std::vector<float> positions(count * 3);
    for (uint32_t i = 0; i < count * 3; ++i)
        positions[i] = (float)(i % 97) * 0.25f;
    // Nine floats a vertex (three of position, four of colour, two of corner coordinates) make the
    // 36 bytes, about 14 MB for the 65536 particles.
    std::vector<float> vertices(count * 6 * 9);
    // Two triangles that share the diagonal from (-0.5, -0.5) to (0.5, 0.5); both ends of it
    // appear twice because there is no index buffer.
    static const float CORNERS[6][2] = { {-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f} };
    for (auto _ : state)
    {
        float* out = vertices.data();
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* p = &positions[i * 3];
            for (uint32_t j = 0; j < 6; ++j)
            {
                out[0] = p[0] + CORNERS[j][0];
                out[1] = p[1] + CORNERS[j][1];
                out[2] = p[2];
                out[3] = 1.0f;
                out[4] = 0.5f;
                out[5] = 0.25f;
                out[6] = 1.0f;
                // Moves the corner from the range -0.5 to 0.5 into 0 to 1.
                out[7] = CORNERS[j][0] + 0.5f;
                out[8] = CORNERS[j][1] + 0.5f;
                out += 9;
            }
        }
        benchmark::ClobberMemory();
    }
    // The cast comes before the multiplication, since 65536 iterations of 65536 particles would
    // already overflow 32 bits.
    state.SetItemsProcessed((int64_t)state.iterations() * count);
    state.counters["ns_per_particle"] = benchmark::Counter((double)state.iterations() * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrameBareWrite)->Unit(benchmark::kMicrosecond);

// Both Update benchmarks step one scene, so they run over the same memory.
static Scene& SharedScene()
{
    // Built on the first call and kept until the program exits. A benchmark carries on from the
    // frame the previous one left, so the second of the pair does not start from a fresh warm-up.
    static Scene scene;
    return scene;
}

static void BM_ParticleUpdateDirect(benchmark::State& state)
{
    Scene& scene = SharedScene();
    for (auto _ : state)
        tnParticle::Update(scene.m_Context, DT, 0);
    // An item here is one Update call and not one particle, so the two shared-scene results
    // compare call against call.
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ParticleUpdateDirect)->Unit(benchmark::kMicrosecond);

// Differs from BM_ParticleUpdateDirect in the called function alone, so the gap between their
// times is the price of going through the exported function.
static void BM_ParticleUpdateExported(benchmark::State& state)
{
    Scene& scene = SharedScene();
    for (auto _ : state)
        Particle_Update(scene.m_Context, DT, 0);
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ParticleUpdateExported)->Unit(benchmark::kMicrosecond);

// Update alone, per live particle.
static void BM_ParticleUpdate(benchmark::State& state)
{
    Scene scene;
    uint64_t particles = 0;
    for (auto _ : state)
    {
        tnParticle::Update(scene.m_Context, DT, 0);
        // Counting the live particles is not part of Update, so the clock stops for it.
        state.PauseTiming();
        for (tnParticle::InstanceHandle instance : scene.m_Instances)
            particles += tnParticle::GetEmitterVertexCount(scene.m_Context, instance, 0) / 6;
        state.ResumeTiming();
    }
    state.counters["particles"] = (double)particles / (double)state.iterations();
    state.counters["ns_per_particle"] = benchmark::Counter((double)particles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

namespace
{
    // The bench effect written as a plain loop: per emitter up to 1024
    // particles, 600 spawned a second on a sphere of diameter 10 at speed
    // 5 +- 1, living 2 +- 0.25 s; each frame the particles age, the dead are
    // swapped out, and the live sample the effect's six particle curves (64
    // segments, the same sampled data), turn by a cosine table, take the
    // acceleration and the drag and move. Nothing is sorted.
    struct BareSegment
    {
        // A straight piece of a curve: it passes through (m_X, m_Y) and rises by m_Slope per unit
        // of t.
        float m_X, m_Y, m_Slope;
    };

    struct BareCurve
    {
        // Evenly spaced over a particle's life: Update picks segment k for t from k / 64 up to (k
        // + 1) / 64.
        BareSegment m_Segments[64];
    };

    struct BareParticle
    {
        float m_Position[3];
        float m_Velocity[3];
        // Seconds left to live; Update removes the particle once this drops below zero.
        float m_TimeLeft;
        // Kept so that the age fraction costs a multiplication per frame and no division.
        float m_OneOverLife;
        // The source colour and rotation stay as Spawn set them. Update derives m_Colour,
        // m_Rotation and m_Scale from them and the curves anew each frame, so no error builds up
        // in them, and Write reads the results.
        float m_SourceColour[4];
        float m_Colour[4];
        float m_SourceRotation[4];
        float m_Rotation[4];
        float m_Size;
        float m_Scale;
    };

    // The order carries meaning twice: the key table in the BareScene constructor follows it, and
    // Update reaches the four colour curves as BARE_RED + c, so red, green, blue and alpha must
    // stay adjacent and in this order.
    enum BareCurveKey
    {
        BARE_SCALE,
        BARE_RED,
        BARE_GREEN,
        BARE_BLUE,
        BARE_ALPHA,
        BARE_ROTATION,
        BARE_CURVE_COUNT
    };

    // Does not check that t lies within segment k; outside it the line is simply extended. With a
    // segment at (0.5, 1.0) of slope 2, t = 0.51 gives 1.02.
    inline float BareSample(const BareCurve& curve, uint32_t k, float t)
    {
        const BareSegment& s = curve.m_Segments[k];
        return (t - s.m_X) * s.m_Slope + s.m_Y;
    }

    inline float BareClamp01(float v)
    {
        return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }

    // Particles lie in one flat array, 1024 slots per emitter, with the live ones packed at the
    // front of their block and counted in m_Counts. Update ages, spawns and moves them; Write
    // turns what Update left into vertices.
    struct BareScene
    {
        // The fixed seed makes each BareScene spawn the same particles. The curves, the cosine
        // table and the arrays must be filled before the warm-up at the end, because Update reads
        // them.
        BareScene() : m_Seed(1)
        {
            // The curves are the engine's own samples of the effect.
            tnLib::SetDebugEnabled(false);
            const std::vector<uint8_t> bytes = ReadParticleFixture("bench.particlefxc");
            tnParticle::Prototype* prototype = tnParticle::NewPrototype(bytes.data(), (uint32_t)bytes.size());
            // Refers into the prototype, so what is needed is copied out before DeletePrototype
            // below.
            const tnParticle::CompiledEmitter& compiled = prototype->m_Emitters[0];
            const uint32_t keys[BARE_CURVE_COUNT] = {tnParticleTDF::PARTICLE_KEY_SCALE, tnParticleTDF::PARTICLE_KEY_RED, tnParticleTDF::PARTICLE_KEY_GREEN,
                                                     tnParticleTDF::PARTICLE_KEY_BLUE,  tnParticleTDF::PARTICLE_KEY_ALPHA, tnParticleTDF::PARTICLE_KEY_ROTATION};
            for (uint32_t c = 0; c < BARE_CURVE_COUNT; ++c)
                for (uint32_t k = 0; k < 64; ++k)
                {
                    const tnParticle::CurveSegment& segment = compiled.m_ParticleProperties[keys[c]].m_Segments[k];
                    m_Curves[c].m_Segments[k] = BareSegment{segment.m_X, segment.m_Y, segment.m_Slope};
                }
            // Relies on the effect listing its acceleration first and its drag second. The start
            // value of the first segment is taken, which treats both as constant.
            m_Acceleration = compiled.m_Modifiers[0].m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE].m_Segments[0].m_Y;
            m_Drag = compiled.m_Modifiers[1].m_Properties[tnParticleTDF::MODIFIER_KEY_MAGNITUDE].m_Segments[0].m_Y;
            tnParticle::DeletePrototype(prototype);
            // One full turn in 128 steps, so entry 32 is a quarter turn and entry 64 is -1.
            for (uint32_t i = 0; i < 128; ++i)
                m_Cosines[i] = (float)cos(2.0 * M_PI * (double)i / 128.0);
            m_Particles.resize(INSTANCES * PARTICLES);
            m_Counts.assign(INSTANCES, 0);
            m_Accumulators.assign(INSTANCES, 0.0f);
            for (int frame = 0; frame < 180; ++frame)
                Update();
        }

        // A linear congruential step that wraps at 32 bits. Bits 16 to 30 give 0 to 32767, scaled
        // to -1 to 1. From seed 1 the state becomes 2745024, the bits give 41, and the answer is
        // about -0.9975.
        float Rand11()
        {
            m_Seed = m_Seed * 214013u + 2531011u;
            return (float)((m_Seed >> 16) & 0x7FFF) * (2.0f / 32767.0f) - 1.0f;
        }

        float Cos(float h) const
        {
            // 10430.378 is 65536 / (2 pi), so a turn is 65536 units and the cut to 16 bits drops
            // whole turns, negative angles included. The product must fit an int32, which holds up
            // to about 205000 radians.
            const uint16_t u = (uint16_t)(int32_t)(h * 10430.378f);
            // The top 7 bits choose the table entry and the low 9 the blend towards the next. For
            // h = 1 the 10430 units give entry 20 and 190 / 512 = 0.371. The mask in the
            // next-entry lookup wraps entry 127 round to 0.
            const uint32_t i = u >> 9;
            const float f = (float)(u & 511) * 0.001953125f;
            return (1.0f - f) * m_Cosines[i] + f * m_Cosines[(i + 1) & 127];
        }

        float Sin(float h) const { return Cos(h - 1.5707964f); }

        void Spawn(BareParticle& p, float x)
        {
            // An even height z and an even angle a give directions spread evenly over the sphere;
            // r is the radius of the unit sphere's circle at that height.
            const float z = Rand11();
            const float a = Rand11() * 3.14159265f;
            const float r = sqrtf(1.0f - z * z);
            const float d[3] = {Cos(a) * r, Sin(a) * r, z};
            // The distance from the centre is even between 0 and 5, so particles start denser near
            // the middle. The speed of 4 to 6 points along the same direction, straight outwards.
            const float radius = 5.0f * fabsf(Rand11());
            const float speed = 5.0f + Rand11();
            for (int i = 0; i < 3; ++i)
            {
                p.m_Position[i] = d[i] * radius;
                p.m_Velocity[i] = d[i] * speed;
            }
            p.m_Position[0] += x;
            const float life = 2.0f + 0.25f * Rand11();
            // Update spawns after its ageing loop, so the first frame is taken off here. A
            // particle that lives 2 s starts at 1.98333 s left and is sampled at t = 0.00833 in
            // the same frame.
            p.m_TimeLeft = life - DT;
            p.m_OneOverLife = 1.0f / life;
            const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
            memcpy(p.m_SourceColour, colour, sizeof(colour));
            // A random angle within 180 degrees either way, in radians and halved, as a quaternion
            // about z needs.
            const float h = Rand11() * 180.0f * 0.017453292f * 0.5f;
            const float q[4] = {0.0f, 0.0f, Sin(h), Cos(h)};
            memcpy(p.m_SourceRotation, q, sizeof(q));
            p.m_Size = 1.0f;
        }

        void Update()
        {
            for (uint32_t e = 0; e < INSTANCES; ++e)
            {
                BareParticle* ps = &m_Particles[e * PARTICLES];
                uint32_t n = m_Counts[e];
                // No increment in the header: after a removal the same slot holds the former last
                // particle, which still has to be aged.
                for (uint32_t i = 0; i < n;)
                {
                    ps[i].m_TimeLeft -= DT;
                    if (ps[i].m_TimeLeft < 0.0f)
                        ps[i] = ps[--n];
                    else
                        ++i;
                }
                // About 10 spawns a frame. The fraction is carried over, so a rate that gave 7.5 a
                // frame would spawn 7 and 8 by turns.
                const float s = 600.0f * DT + m_Accumulators[e];
                uint32_t spawn = (uint32_t)s;
                m_Accumulators[e] = s - (float)spawn;
                // Spawns that do not fit are dropped and not made up later, as the accumulator
                // keeps just the fraction. This cap also keeps n within the emitter's 1024 slots.
                if (spawn > PARTICLES - n)
                    spawn = PARTICLES - n;
                for (uint32_t i = 0; i < spawn; ++i)
                    Spawn(ps[n++], (float)e);
                m_Counts[e] = n;

                const float dv = m_Acceleration * DT;
                // Held to 1 so that strong drag stops a particle at most and cannot turn its
                // velocity round.
                const float drag = fminf(1.0f, m_Drag * DT);
                for (uint32_t i = 0; i < n; ++i)
                {
                    BareParticle& p = ps[i];
                    const float t = 1.0f - p.m_TimeLeft * p.m_OneOverLife;
                    const float f = t * 64.0f;
                    // t = 0.3 gives f = 19.2 and segment 19. Values from 63 up, at or below -1, or
                    // not a number take segment 63, so the index stays inside the curve.
                    const uint32_t k = f > -1.0f && f < 63.0f ? (uint32_t)(int32_t)f : 63;
                    p.m_Scale = BareSample(m_Curves[BARE_SCALE], k, t);
                    for (uint32_t c = 0; c < 4; ++c)
                        p.m_Colour[c] = BareClamp01(p.m_SourceColour[c] * BareSample(m_Curves[BARE_RED + c], k, t));
                    const float h = BareSample(m_Curves[BARE_ROTATION], k, t) * 0.017453292f * 0.5f;
                    const float sz = Sin(h), cz = Cos(h);
                    const float* q = p.m_SourceRotation;
                    // q * (0, 0, sz, cz)
                    p.m_Rotation[0] = q[0] * cz + q[1] * sz;
                    p.m_Rotation[1] = q[1] * cz - q[0] * sz;
                    p.m_Rotation[2] = q[2] * cz + q[3] * sz;
                    p.m_Rotation[3] = q[3] * cz - q[2] * sz;
                    // The acceleration acts along y and comes before the drag, so the drag also
                    // takes its share of this frame's gain.
                    p.m_Velocity[1] += dv;
                    for (uint32_t c = 0; c < 3; ++c)
                    {
                        p.m_Velocity[c] -= p.m_Velocity[c] * drag;
                        // Moves with the velocity just updated, not the one from the start of the
                        // frame.
                        p.m_Position[c] += p.m_Velocity[c] * DT;
                    }
                }
            }
        }

        // Six vertices a particle of position, colour and corner coordinates,
        // the quad turned by the particle's rotation; answers the particles written.
        uint32_t Write(float* out) const
        {
            static const float CORNERS[6][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
            // Nothing checks the end of out: it needs 54 floats for each live particle. Emitters
            // follow one another without gaps, although their blocks in m_Particles have unused
            // slots.
            uint32_t written = 0;
            for (uint32_t e = 0; e < INSTANCES; ++e)
            {
                const BareParticle* ps = &m_Particles[e * PARTICLES];
                for (uint32_t i = 0; i < m_Counts[e]; ++i)
                {
                    const BareParticle& p = ps[i];
                    const float* q = p.m_Rotation;
                    const float size = p.m_Scale * p.m_Size;
                    // The rotated x and y axes of the quad, scaled.
                    const float ex[3] = {(1.0f - 2.0f * (q[1] * q[1] + q[2] * q[2])) * size, 2.0f * (q[0] * q[1] + q[3] * q[2]) * size,
                                         2.0f * (q[0] * q[2] - q[3] * q[1]) * size};
                    const float ey[3] = {2.0f * (q[0] * q[1] - q[3] * q[2]) * size, (1.0f - 2.0f * (q[0] * q[0] + q[2] * q[2])) * size,
                                         2.0f * (q[1] * q[2] + q[3] * q[0]) * size};
                    for (uint32_t j = 0; j < 6; ++j)
                    {
                        const float u = CORNERS[j][0], v = CORNERS[j][1];
                        // The corner is the centre plus u along ex and v along ey. With a quarter
                        // turn about z and size 1, ex is (0, 1, 0) and ey is (-1, 0, 0), so corner
                        // (0.5, -0.5) lands at (0.5, 0.5).
                        out[0] = p.m_Position[0] + ex[0] * u + ey[0] * v;
                        out[1] = p.m_Position[1] + ex[1] * u + ey[1] * v;
                        out[2] = p.m_Position[2] + ex[2] * u + ey[2] * v;
                        out[3] = p.m_Colour[0];
                        out[4] = p.m_Colour[1];
                        out[5] = p.m_Colour[2];
                        out[6] = p.m_Colour[3];
                        out[7] = u + 0.5f;
                        out[8] = v + 0.5f;
                        out += 9;
                    }
                }
                written += m_Counts[e];
            }
            return written;
        }

        uint32_t Alive() const
        {
            uint32_t n = 0;
            for (uint32_t count : m_Counts)
                n += count;
            return n;
        }

        BareCurve                 m_Curves[BARE_CURVE_COUNT];
        float                     m_Cosines[128];
        float                     m_Acceleration;
        float                     m_Drag;
        uint32_t                  m_Seed;
        std::vector<BareParticle> m_Particles;
        // Live particles per emitter; slots past the count hold stale data and must not be read.
        std::vector<uint32_t>     m_Counts;
        // The fraction of a spawn each emitter carries into its next frame.
        std::vector<float>        m_Accumulators;
    };
}

static void BM_ParticleUpdateBareLoop(benchmark::State& state)
{
    BareScene scene;
    uint64_t particles = 0;
    for (auto _ : state)
    {
        scene.Update();
        // Adds up 64 counters within the timed part, cheap next to the update of tens of thousands
        // of particles.
        particles += scene.Alive();
        benchmark::ClobberMemory();
    }
    state.counters["particles"] = (double)particles / (double)state.iterations();
    state.counters["ns_per_particle"] = benchmark::Counter((double)particles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleUpdateBareLoop)->Unit(benchmark::kMicrosecond);

static void BM_ParticleFrameBareLoop(benchmark::State& state)
{
    BareScene scene;
    // Sized for full emitters, which Update's spawn cap guarantees is enough for Write.
    std::vector<float> vertices(INSTANCES * PARTICLES * 6 * 9);
    uint64_t particles = 0;
    for (auto _ : state)
    {
        scene.Update();
        particles += scene.Write(vertices.data());
        benchmark::ClobberMemory();
    }
    state.counters["particles"] = (double)particles / (double)state.iterations();
    state.counters["ns_per_particle"] = benchmark::Counter((double)particles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleFrameBareLoop)->Unit(benchmark::kMicrosecond);
