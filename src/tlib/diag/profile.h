// The frame profiler: timed samples grouped into named scopes, and named
// counters, collected per frame into one of three rotating profiles.
// Records nothing unless the library's debug flag is on at Initialize.
#ifndef TN_TLIB_DIAG_PROFILE_H
#define TN_TLIB_DIAG_PROFILE_H

#include <stdint.h>
#include <string.h>
#include <tnsdk/tlib/array.h>

namespace tnProfile
{
    // Answer of the registrations when nothing can be registered.
    static const uint32_t INVALID_INDEX = 0xffffffff;

    struct Sample;

    struct Scope
    {
        const char* m_Name;          // the caller's pointer: static or interned
        uint32_t    m_NameHash;
        uint32_t    m_Index;         // position in the scope table
        Sample*     m_PendingSample; // working field of the totals computation
    };

    struct Counter
    {
        const char* m_Name;
        uint32_t    m_NameHash;
    };

    struct Sample
    {
        const char* m_Name;
        Scope*      m_Scope;
        uint32_t    m_Start;   // ticks since the frame start
        uint32_t    m_Elapsed; // ticks; 0 while the sample is open
        uint32_t    m_NameHash;
        uint16_t    m_ThreadId;
    };

    struct ScopeData
    {
        Scope*   m_Scope;
        uint32_t m_Elapsed; // total ticks of the frame, nested samples counted once
        uint32_t m_Count;   // samples counted
    };

    struct CounterData
    {
        Counter* m_Counter;
        uint32_t m_Value;
    };

    struct Profile
    {
        tnArray<Sample>      m_Samples;
        tnArray<CounterData> m_CounterData;
        tnArray<ScopeData>   m_ScopeData;
        uint32_t             m_ScopeCount;   // scopes registered when the profile was finished
        uint32_t             m_CounterCount; // counters registered when the profile was finished
    };

    // What a timed block keeps between its begin and end sample.
    struct ProfileScope
    {
        Sample*  m_Sample; // null when no sample was begun
        uint64_t m_Start;  // ticks
    };

    // The engine passes 256, 16384 and 128. The scope count may not change
    // between initialisations: registered scopes and their indices are kept.
    void Initialize(uint32_t max_scopes, uint32_t max_samples, uint32_t max_counters);
    void Finalize();
    bool IsInitialized();

    // Finishes the current profile and returns it; waits while all three are held.
    Profile* NextFrame();
    void     ReleaseFrame(Profile* profile);

    uint32_t RegisterScope(const char* name);
    uint32_t HashName(const char* name, uint32_t length);
    void     BeginSample(ProfileScope* scope, uint32_t scope_index, const char* name, uint32_t name_hash);
    void     EndSample(ProfileScope* scope);

    uint32_t RegisterCounter(const char* name);
    void     AddCounter(uint32_t index, uint32_t amount);
    void     AddCounterByName(const char* name, uint32_t amount);

    // A pooled copy of a name built at run time.
    const char* InternString(const char* text, uint32_t length, uint32_t hash);

    // While paused, samples are not stored and counter additions are dropped.
    void Pause(bool pause);

    uint64_t GetTicksPerSecond();
    uint64_t GetNowTicks();
    uint32_t GetTicksSinceFrameStart();
    bool     IsOutOfSamples();
    bool     IsOutOfScopes();
    float    GetMaxFrameTime();     // milliseconds
    float    GetMaxFrameTimePeak(); // milliseconds

    typedef void (*ScopeCallback)(void* context, const Scope* scope);
    typedef void (*CounterCallback)(void* context, const Counter* counter);
    typedef void (*StringCallback)(void* context, const char* string);
    typedef void (*ScopeDataCallback)(void* context, const ScopeData* scope_data);
    typedef void (*CounterDataCallback)(void* context, const CounterData* counter_data);
    typedef void (*SampleCallback)(void* context, const Sample* sample);

    void IterateScopes(void* context, ScopeCallback callback);
    void IterateCounters(void* context, CounterCallback callback);
    void IterateStrings(void* context, StringCallback callback);
    void IterateCounterData(Profile* profile, void* context, CounterDataCallback callback);
    // Sorted: by decreasing total.
    void IterateScopeData(Profile* profile, void* context, bool sort, ScopeDataCallback callback);
    // Sorted: by decreasing total of the sample's scope, then decreasing elapsed time.
    void IterateSamples(Profile* profile, void* context, bool sort, SampleCallback callback);

    // What one profiling site keeps in its function static: registered once,
    // and only while the profiler is initialised.
    struct SiteRegistration
    {
        SiteRegistration(const char* scope_name, const char* sample_name)
        {
            if (IsInitialized())
            {
                m_ScopeIndex = RegisterScope(scope_name);
                m_NameHash = HashName(sample_name, (uint32_t)strlen(sample_name));
            }
            else
            {
                m_ScopeIndex = INVALID_INDEX;
                m_NameHash = 0;
            }
        }
        uint32_t m_ScopeIndex;
        uint32_t m_NameHash;
    };

    // Begins a sample on construction when the scope index is valid and ends it on scope exit.
    class ScopedSample
    {
    public:
        ScopedSample(uint32_t scope_index, const char* name, uint32_t name_hash)
        {
            m_Record.m_Sample = 0;
            m_Record.m_Start = 0;
            if (scope_index != INVALID_INDEX)
                BeginSample(&m_Record, scope_index, name, name_hash);
        }
        ~ScopedSample()
        {
            if (m_Record.m_Sample)
                EndSample(&m_Record);
        }
    private:
        ProfileScope m_Record;
        ScopedSample(const ScopedSample&) = delete;
        ScopedSample& operator=(const ScopedSample&) = delete;
    };
}

#define TN_PROFILE_JOIN2(a, b) a##b
#define TN_PROFILE_JOIN(a, b) TN_PROFILE_JOIN2(a, b)

// Times the rest of the enclosing block as sample 'sample_name' of scope
// 'scope_name'; both must be static texts.
#define TN_PROFILE(scope_name, sample_name) \
    static const tnProfile::SiteRegistration TN_PROFILE_JOIN(tn_profile_site_, __LINE__)(scope_name, sample_name); \
    tnProfile::ScopedSample TN_PROFILE_JOIN(tn_profile_sample_, __LINE__)( \
        TN_PROFILE_JOIN(tn_profile_site_, __LINE__).m_ScopeIndex, sample_name, \
        TN_PROFILE_JOIN(tn_profile_site_, __LINE__).m_NameHash)

// Adds amount to the counter 'name' (a static text) in the current frame.
#define TN_PROFILE_COUNTER(name, amount) \
    do { \
        static const uint32_t tn_profile_counter_index = tnProfile::RegisterCounter(name); \
        if (tn_profile_counter_index != tnProfile::INVALID_INDEX) \
            tnProfile::AddCounter(tn_profile_counter_index, amount); \
    } while (0)

#endif
