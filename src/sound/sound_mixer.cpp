// The mix pass: decodes every active instance, resamples it with its speed,
// gain and equal-power pan into its group bus, sums the groups into "master"
// and writes the clipped 16-bit result into the device's free buffers.
#include <math.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "sound/sound_private.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"
#include "tlib/thread/time.h"

namespace tnSound
{
    // Turns the playing instances into queued output buffers. SoundThread calls MixPass
    // repeatedly, and each pass steps the gain and pan ramps once, then makes one slice per free
    // device buffer. For a slice, MixInstances clears the buses and has MixInstance decode and Mix
    // add each sound to its group bus; Master must follow, because it sums those buses. Frames not
    // consumed stay in the instance's decode buffer for the next slice. Everything works on
    // g_SoundSystem, under its lock once a pass starts mixing.
    static const char* LOG_DOMAIN = "SOUND";
    static const float FRACTION_SCALE = 1.0f / 2147483648.0f; // 2^-31
    // Keeps the low 31 bits, the position between two source frames; the bits above them count
    // whole frames.
    static const uint64_t FRACTION_MASK = 0x7fffffff;

    // A ramp cut to one slice: the value at frame i of c is m_Start + m_Delta * i / c.
    struct SliceRamp
    {
        float m_Start;
        float m_Delta;
    };

    // Cuts the ramp of a whole pass into equal slices, each starting where the one before ended.
    // From 0.2 to 0.6 over 4 slices the delta is 0.1, so slice 1 starts at 0.3 and heads for 0.4.
    static inline SliceRamp MakeSliceRamp(const RampedValue& value, const MixContext* mix_context)
    {
        float a = LoadRelaxed(value.m_Prev);
        float b = LoadRelaxed(value.m_Current);
        float delta = (b - a) / (float)mix_context->m_Total;
        SliceRamp ramp = { a + (float)mix_context->m_Current * delta, delta };
        return ramp;
    }

    // Equal-power pan of a stored pan 0..1: the angle is formed in double.
    static inline void PanFactors(float pan, float* left, float* right)
    {
        // Pan 0.5 gives 45 degrees and about 0.707 on both sides; the squares of the two factors
        // add up to 1 at every pan, which keeps the power constant.
        float angle = (float)((double)pan * (M_PI / 2.0));
        *left = cosf(angle);
        *right = sinf(angle);
    }

    // One sample on the 16-bit scale; 8-bit samples are unsigned and 255 wide.
    template <int BITS>
    static inline float ReadSample(const uint8_t* frames, uint32_t sample);

    template <>
    inline float ReadSample<8>(const uint8_t* frames, uint32_t sample)
    {
        // Moves the unsigned midpoint 128 to zero before scaling: 0 becomes -32640 and 255 becomes
        // 32385, so both sample widths share one scale in the buses.
        return (float)(((int)frames[sample] - 128) * 255);
    }

    template <>
    inline float ReadSample<16>(const uint8_t* frames, uint32_t sample)
    {
        int16_t value;
        // Copying through memcpy reads the sample without requiring an aligned address.
        memcpy(&value, frames + sample * 2, sizeof(value));
        return (float)value;
    }

    // Adds one output frame at slice position t (0..1) of the instance's ramps.
    struct FrameWriter
    {
        SliceRamp m_Gain;
        SliceRamp m_Pan;
        float     m_InvCount;
        float     m_Left;  // pan factors while the pan holds still
        float     m_Right;
        bool      m_PanMoves;

        // The count must not be zero, because it is divided by here. It is the number of frames
        // really written, so a slice that runs short still covers its whole ramp.
        FrameWriter(const MixContext* mix_context, SoundInstance* instance, uint32_t count)
        {
            m_Gain = MakeSliceRamp(instance->m_Gain, mix_context);
            m_Pan = MakeSliceRamp(instance->m_Pan, mix_context);
            m_InvCount = 1.0f / (float)count;
            // A still pan needs its sine and cosine only once, in this constructor; Add computes
            // them for each frame only when the pan moves.
            m_PanMoves = m_Pan.m_Delta != 0.0f;
            PanFactors(m_Pan.m_Start, &m_Left, &m_Right);
        }

        inline void Add(float* out, uint32_t i, float left, float right)
        {
            // Runs from 0 to just below 1, so the end value of the ramp is left to the first frame
            // of the next slice.
            float t = (float)i * m_InvCount;
            float gain = m_Gain.m_Start + m_Gain.m_Delta * t;
            float pan_left = m_Left;
            float pan_right = m_Right;
            if (m_PanMoves)
                PanFactors(m_Pan.m_Start + m_Pan.m_Delta * t, &pan_left, &pan_right);
            // Adds instead of storing, since several instances share one bus; this relies on
            // MixInstances having cleared the bus for the slice.
            out[2 * i] += pan_left * left * gain;
            out[2 * i + 1] += pan_right * right * gain;
        }
    };

    template <int CHANNELS, int BITS>
    static void MixSameRate(const MixContext* mix_context, SoundInstance* instance, uint32_t, uint32_t, float* mix_buffer, uint32_t mix_buffer_count)
    {
        // Every held frame becomes one output frame here, so the two counts must agree before the
        // buffer is marked empty below.
        TN_ASSERT(instance->m_FrameCount == mix_buffer_count);
        FrameWriter writer(mix_context, instance, mix_buffer_count);
        const uint8_t* frames = instance->m_DecodeBuffer;
        for (uint32_t i = 0; i < mix_buffer_count; ++i)
        {
            float left = ReadSample<BITS>(frames, i * CHANNELS);
            float right = CHANNELS == 2 ? ReadSample<BITS>(frames, i * CHANNELS + 1) : left;
            writer.Add(mix_buffer, i, left, right);
        }
        instance->m_FrameCount = 0;
    }

    template <int CHANNELS, int BITS>
    static void MixResampled(const MixContext* mix_context, SoundInstance* instance, uint32_t rate, uint32_t mix_rate, float* mix_buffer, uint32_t mix_buffer_count)
    {
        const uint32_t stride = CHANNELS * BITS / 8;
        const float speed = instance->m_Speed.load(std::memory_order_relaxed);
        // Source frames per output frame, 31-bit fixed point formed in single precision.
        const uint64_t step = (uint64_t)((float)(((uint64_t)rate << 31) / mix_rate) * speed);
        uint8_t* frames = instance->m_DecodeBuffer;
        // Must be at least 1, because the copies below read frame held - 1; MixInstance calls Mix
        // only while frames are held.
        const uint32_t held = instance->m_FrameCount;

        // The last frame once more behind the held ones, so the interpolation
        // at the end reads a valid frame; twice when the buffer has room, for a
        // position carried over past the last frame.
        memcpy(frames + held * stride, frames + (held - 1) * stride, stride);
        if ((size_t)(held + 2) * stride <= DecodeBufferSize(g_SoundSystem))
            memcpy(frames + (held + 1) * stride, frames + (held - 1) * stride, stride);

        uint32_t count = mix_buffer_count;
        uint64_t fraction = instance->m_FrameFraction;
        // Float rounding in the frame count must not walk past the held frames.
        if (step > 0)
        {
            // The most steps that leave the position below held + 1, so that index ends at held or
            // less. With 3 frames held, fraction 0 and a step of 2^30 the limit is 7: the position
            // ends at 3.5 and index at 3. Without it, held - index below could wrap around.
            uint64_t limit = ((((uint64_t)held + 1) << 31) - 1 - fraction) / step;
            if (limit < count)
                count = (uint32_t)limit;
        }

        uint32_t index = 0;
        uint32_t prev_index = 0;
        if (count > 0)
        {
            FrameWriter writer(mix_context, instance, count);
            for (uint32_t i = 0; i < count; ++i)
            {
                float f = (float)fraction * FRACTION_SCALE;
                float left0 = ReadSample<BITS>(frames, index * CHANNELS);
                float left1 = ReadSample<BITS>(frames, (index + 1) * CHANNELS);
                float left = left0 * (1.0f - f) + left1 * f;
                float right = left;
                if (CHANNELS == 2)
                {
                    float right0 = ReadSample<BITS>(frames, index * CHANNELS + 1);
                    float right1 = ReadSample<BITS>(frames, (index + 1) * CHANNELS + 1);
                    right = right0 * (1.0f - f) + right1 * f;
                }
                writer.Add(mix_buffer, i, left, right);
                // Remembers the last frame actually read, since index has already moved on when
                // the loop ends.
                prev_index = index;
                fraction += step;
                // Moves the whole frames out of the fraction: at 0.75 a step of 1.5 gives 2.25, so
                // index grows by 2 and 0.25 remains.
                index += (uint32_t)(fraction >> 31);
                fraction &= FRACTION_MASK;
            }
        }
        // Kept together with the unread frames, so the next slice goes on at the same point
        // between two frames without a click.
        instance->m_FrameFraction = fraction;

        TN_ASSERT(prev_index <= instance->m_FrameCount);
        TN_ASSERT(instance->m_FrameCount >= index);
        // Brings the unread frames to the front, where FillDecodeBuffer appends behind them. The
        // ranges may overlap, hence memmove; the repeated frames at the end are not kept.
        memmove(frames, frames + index * stride, (size_t)(held - index) * stride);
        instance->m_FrameCount = held - index;
    }

    typedef void (*SampleMixer)(const MixContext* mix_context, SoundInstance* instance, uint32_t rate, uint32_t mix_rate, float* mix_buffer, uint32_t mix_buffer_count);

    // [resampling][channels - 1][16 bits]
    static const SampleMixer g_SampleMixers[2][2][2] = {
        { { MixSameRate<1, 8>, MixSameRate<1, 16> }, { MixSameRate<2, 8>, MixSameRate<2, 16> } },
        { { MixResampled<1, 8>, MixResampled<1, 16> }, { MixResampled<2, 8>, MixResampled<2, 16> } },
    };

    // Works out how many output frames the held source frames can give, finds the group's bus and
    // picks the mixer for the format. The format and the rate must have passed the checks in
    // MixInstance, since they index the table and bound the step.
    void Mix(const MixContext* mix_context, SoundInstance* instance, const SoundInfo* info)
    {
        TN_PROFILE("Sound", "Mix");
        SoundSystem* sound = g_SoundSystem;
        const float speed = instance->m_Speed.load(std::memory_order_relaxed);
        const uint32_t rate = info->m_Rate;
        const uint32_t mix_rate = sound->m_MixRate;
        // Fits 32 bits because the rate is at most the mix rate, which makes the quotient at most
        // 2^31.
        const uint32_t step32 = (uint32_t)(((uint64_t)rate << 31) / mix_rate);

        uint32_t mix_count = 0;
        // At speed zero no output frame is due, and the division below would have a zero divisor.
        if (speed != 0.0f)
        {
            // Held frames divided by source frames per output frame, with the 2^31 cancelling out:
            // 384 frames at half the mix rate and speed 1 give 768.
            float frames = (float)((uint64_t)instance->m_FrameCount << 31) / ((float)step32 * speed);
            // Compared as floats before converting, because a very low speed can give a quotient
            // too large for a 32-bit integer.
            mix_count = frames < (float)sound->m_FrameCount ? (uint32_t)frames : sound->m_FrameCount;
        }
        TN_ASSERT(mix_count <= sound->m_FrameCount);

        int group_index = FindGroupIndex(sound, instance->m_Group);
        if (group_index < 0)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Sound group not found");
            return;
        }
        float* mix_buffer = sound->m_Groups[group_index].m_MixBuffer;

        TN_ASSERT(rate <= mix_rate);
        // Copying one for one is right only when both the rate and the speed match exactly; every
        // other case has to interpolate.
        int resampling = (rate == mix_rate && speed == 1.0f) ? 0 : 1;
        g_SampleMixers[resampling][info->m_Channels - 1][info->m_BitsPerSample == 16 ? 1 : 0](
            mix_context, instance, rate, mix_rate, mix_buffer, mix_count);
    }

    // Decodes, or skips and zeroes when muted, up to 'wanted' frames behind the held ones.
    static DecoderResult FillDecodeBuffer(SoundSystem* sound, SoundInstance* instance, uint32_t wanted, uint32_t stride, bool muted)
    {
        // The caller must have fewer frames held than wanted, or the unsigned difference wraps.
        // With 768 wanted, 8 held and a stride of 4 the request is 3040 bytes.
        uint32_t bytes = (wanted - instance->m_FrameCount) * stride;
        char* at = (char*)instance->m_DecodeBuffer + (size_t)instance->m_FrameCount * stride;
        uint32_t got = 0;
        DecoderResult result;
        if (muted)
        {
            // Skipping keeps a muted stream moving in time, so it is heard from the right place
            // once the gain rises again.
            result = SkipDecoder(sound->m_CodecContext, instance->m_Decoder, bytes, &got);
            memset(at, 0, bytes);
        }
        else
        {
            result = Decode(sound->m_CodecContext, instance->m_Decoder, at, bytes, &got);
        }
        // Only whole frames may arrive, since a partial one would shift the channels of everything
        // appended after it.
        TN_ASSERT(got % stride == 0);
        // Counts what really arrived, so a count still below the wanted one tells MixInstance that
        // the stream has ended.
        instance->m_FrameCount += got / stride;
        return result;
    }

    static bool IsGroupMuted(SoundSystem* sound, uint64_t group_hash)
    {
        int index = FindGroupIndex(sound, group_hash);
        // An unknown group counts as not muted. IsZero looks at all three ramp values, so a group
        // that is still fading out or about to fade in is decoded normally.
        return index >= 0 && sound->m_Groups[index].m_Gain.IsZero();
    }

    // Tops up the decode buffer for one slice, handles looping and the end of the stream, then
    // mixes what is held. An unsupported format, a rate above the mix rate or a decoding error
    // clears the playing flag and mixes nothing in this slice.
    void MixInstance(const MixContext* mix_context, SoundInstance* instance)
    {
        SoundSystem* sound = g_SoundSystem;
        SoundInfo info;
        GetDecoderInfo(sound->m_CodecContext, instance->m_Decoder, &info);

        const uint32_t bits = info.m_BitsPerSample;
        const uint32_t channels = info.m_Channels;
        if (!((bits == 8 || bits == 16) && (channels == 1 || channels == 2)))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Only mono/stereo with 8/16 bits per sample is supported (%s): %u bpp %u ch",
                         SoundName(instance), bits, channels);
            instance->SetFlag(INSTANCE_FLAG_PLAYING, false);
            return;
        }
        if (info.m_Rate > sound->m_MixRate)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Sounds with rate higher than sample-rate not supported (%d hz > %d hz) (%s)",
                         (int)info.m_Rate, (int)sound->m_MixRate, SoundName(instance));
            instance->SetFlag(INSTANCE_FLAG_PLAYING, false);
            return;
        }

        const float speed = instance->m_Speed.load(std::memory_order_relaxed);
        const bool muted = instance->m_Gain.IsZero() || speed == 0.0f || IsGroupMuted(sound, instance->m_Group) ||
                           IsGroupMuted(sound, g_MasterGroupHash);
        const uint32_t stride = channels * bits / 8;
        // Source frames for a full slice at the mix rate: 768 output frames at speed 1.5 need
        // 1152. Speed 5 needs 3840, which is all the decode buffer holds in 16-bit stereo besides
        // its spare frame. Slower speeds still ask for a full 768 and leave the rest for later
        // slices.
        const uint32_t wanted = (uint32_t)ceilf((float)sound->m_FrameCount * (speed > 1.0f ? speed : 1.0f));

        DecoderResult result = DECODER_RESULT_OK;
        // An instance that no longer plays decodes nothing more and only mixes the frames it still
        // holds.
        if (instance->m_FrameCount < wanted && instance->IsPlaying())
        {
            result = FillDecodeBuffer(sound, instance, wanted, stride, muted);
            // A short fill without an error means that the stream has run out.
            if (instance->m_FrameCount < wanted && result == DECODER_RESULT_OK)
            {
                // The count is the number of restarts: 2 plays the sound three times, 0 ends it
                // here, and a negative count is never lowered and so loops without end.
                if (instance->HasFlag(INSTANCE_FLAG_LOOPING) && instance->m_LoopCount != 0)
                {
                    result = ResetDecoder(sound->m_CodecContext, instance->m_Decoder);
                    if (instance->m_LoopCount > 0)
                        --instance->m_LoopCount;
                    if (result == DECODER_RESULT_OK)
                        result = FillDecodeBuffer(sound, instance, wanted, stride, muted);
                }
                else
                {
                    // Drops a remainder too small for one step at the mix rate. With speed 4 and 3
                    // frames held Mix would get 0.75, cut to 0 output frames, so the frames would
                    // never drain and the instance would never finish.
                    if (speed > (float)instance->m_FrameCount)
                        instance->m_FrameCount = 0;
                    instance->SetFlag(INSTANCE_FLAG_END_OF_STREAM, true);
                }
            }
        }

        // Covers the first fill, the restart and the fill after it. Frames already held are kept,
        // and with the playing flag cleared later slices mix them without decoding again.
        if (result != DECODER_RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Unable to decode file '%s'. Result %d", SoundName(instance), (int)result);
            instance->SetFlag(INSTANCE_FLAG_PLAYING, false);
            return;
        }

        if (instance->m_FrameCount > 0)
            Mix(mix_context, instance, &info);
        // A single leftover frame can remain after interpolation, so it is dropped at the end of
        // the stream; MixInstances waits for an empty buffer before it stops the instance.
        if (instance->m_FrameCount <= 1 && instance->HasFlag(INSTANCE_FLAG_END_OF_STREAM))
            instance->m_FrameCount = 0;
    }

    // Must run before Master in each slice. Levels are taken here, one slice late, because the
    // master bus is complete only after Master has added the other groups to it.
    void MixInstances(const MixContext* mix_context)
    {
        TN_PROFILE("Sound", "MixInstances");
        SoundSystem* sound = g_SoundSystem;
        const uint32_t frame_count = sound->m_FrameCount;

        // Levels of what the previous slice left in each bus, then clear it.
        for (uint32_t g = 0; g < MAX_GROUPS; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            if (!group->m_MixBuffer)
                continue;
            // The levels use the gain that the current pass ramps towards, one value for the whole
            // buffer rather than the ramp itself.
            const float gain = LoadRelaxed(group->m_Gain.m_Current);
            float sum_left = 0.0f, sum_right = 0.0f, max_left = 0.0f, max_right = 0.0f;
            for (uint32_t i = 0; i < frame_count; ++i)
            {
                float left = group->m_MixBuffer[2 * i] * gain;
                float right = group->m_MixBuffer[2 * i + 1] * gain;
                // Squares are stored, so the sign is gone and a reader of the levels must take the
                // root.
                left *= left;
                right *= right;
                sum_left += left;
                sum_right += right;
                max_left = left > max_left ? left : max_left;
                max_right = right > max_right ? right : max_right;
            }
            // The index wraps from 63 to 0, so the ring holds the levels of the latest 64 slices
            // and overwrites the oldest.
            uint8_t ring = group->m_NextMemoryIndex;
            group->m_SumSquared[ring].m_Left = sum_left;
            group->m_SumSquared[ring].m_Right = sum_right;
            group->m_PeakSquared[ring].m_Left = max_left;
            group->m_PeakSquared[ring].m_Right = max_right;
            group->m_NextMemoryIndex = (uint8_t)((ring + 1) % GROUP_MEMORY_BUFFER_COUNT);
            // Both the instances and Master add to the buses, so sound left from the previous
            // slice would otherwise be heard again.
            memset(group->m_MixBuffer, 0, sizeof(float) * 2 * frame_count);
        }

        for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
        {
            SoundInstance* instance = &sound->m_Instances[i];
            // A stopped instance is still visited while it holds frames, so its tail is mixed
            // instead of being cut off.
            if (!instance->IsPlaying() && instance->m_FrameCount == 0)
                continue;
            MixInstance(mix_context, instance);
            // The end of the stream alone does not stop an instance; the flag is cleared only
            // after its last held frames are mixed.
            if (instance->HasFlag(INSTANCE_FLAG_END_OF_STREAM) && instance->m_FrameCount == 0)
                instance->SetFlag(INSTANCE_FLAG_PLAYING, false);
        }
    }

    // Adds every audible group to the master bus under the group's own ramp, then applies the
    // master ramp and converts to 16 bits. Expects the buses that MixInstances has just filled,
    // and writes to the buffer that MixPass queues next.
    void Master(const MixContext* mix_context)
    {
        TN_PROFILE("Sound", "Master");
        SoundSystem* sound = g_SoundSystem;
        const uint32_t frame_count = sound->m_FrameCount;
        int16_t* out = sound->m_OutBuffers[sound->m_NextOutBuffer];

        int master_index = FindGroupIndex(sound, g_MasterGroupHash);
        SoundGroup* master = &sound->m_Groups[master_index];
        // A silent master still has to write zeros, because the output buffer is reused and holds
        // older sound.
        if (master->m_Gain.IsZero())
        {
            memset(out, 0, sizeof(int16_t) * 2 * frame_count);
            return;
        }

        const float inv_count = 1.0f / (float)frame_count;
        float* master_buffer = master->m_MixBuffer;
        for (uint32_t g = 0; g < MAX_GROUPS; ++g)
        {
            SoundGroup* group = &sound->m_Groups[g];
            // The master is left out because it would add its own bus to itself.
            if (group == master || !group->m_MixBuffer || group->m_Gain.IsZero())
                continue;
            SliceRamp ramp = MakeSliceRamp(group->m_Gain, mix_context);
            for (uint32_t i = 0; i < frame_count; ++i)
            {
                float gain = ramp.m_Start + ramp.m_Delta * ((float)i * inv_count);
                // A group can only lower the level of its bus; the master gain below has no such
                // limit and relies on the clipping.
                gain = gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
                master_buffer[2 * i] += group->m_MixBuffer[2 * i] * gain;
                master_buffer[2 * i + 1] += group->m_MixBuffer[2 * i + 1] * gain;
            }
        }

        SliceRamp ramp = MakeSliceRamp(master->m_Gain, mix_context);
        for (uint32_t i = 0; i < frame_count; ++i)
        {
            float gain = ramp.m_Start + ramp.m_Delta * ((float)i * inv_count);
            for (uint32_t c = 0; c < 2; ++c)
            {
                float v = master_buffer[2 * i + c] * gain;
                // Written so that a NaN ends up clipped, never converted.
                v = v < 32767.0f ? v : 32767.0f;
                // Both limits are within the int16_t range, so the conversion below cannot
                // overflow: 40000 becomes 32767 and -40000 becomes -32768.
                v = v > -32768.0f ? v : -32768.0f;
                out[2 * i + c] = (int16_t)v;
            }
        }
    }

    // Checks for a phone call first, then for instances in use, and only then touches the device
    // and takes the lock. During a call it returns RESULT_OK without mixing.
    Result MixPass(SoundSystem* sound)
    {
        TN_PROFILE("Sound", "Update");
        uint32_t in_use = sound->m_InstancesInUse.load(std::memory_order_relaxed);
        bool call = IsPhoneCallActive();

        if (sound->m_IsInterrupted)
        {
            if (call)
                return RESULT_OK;
            // The call is over, so the pass goes on; the device stopped for the call is started
            // again further down, once an instance is in use.
            sound->m_IsInterrupted = false;
        }
        else if (call)
        {
            sound->m_IsInterrupted = true;
            // Stops the device once, when the call begins; later passes during the call return
            // early above.
            if (sound->m_IsDeviceStarted)
            {
                sound->m_DeviceType->m_Stop(sound->m_Device);
                sound->m_IsDeviceStarted = false;
            }
            return RESULT_OK;
        }

        if (in_use == 0)
            return RESULT_NOTHING_TO_PLAY;

        if (!sound->m_IsDeviceStarted)
        {
            sound->m_DeviceType->m_Restart(sound->m_Device);
            sound->m_IsDeviceStarted = true;
        }

        // Held until the pass returns, so operations that take the same lock cannot change
        // instances or groups between slices.
        SoundLock lock(sound);
        uint32_t free_slots = sound->m_DeviceType->m_FreeBufferSlots(sound->m_Device);
        // With no free buffer the ramps must stand still. Stepping would move a new gain on to
        // previous without its ramp ever being mixed, and the next audible pass would jump.
        if (free_slots > 0)
        {
            // Stepped once per pass, not once per slice, because MakeSliceRamp spreads this one
            // step over all slices.
            for (uint32_t g = 0; g < MAX_GROUPS; ++g)
            {
                if (sound->m_Groups[g].m_MixBuffer)
                    sound->m_Groups[g].m_Gain.Step();
            }
            for (uint32_t i = 0; i < sound->m_Instances.Size(); ++i)
            {
                SoundInstance* instance = &sound->m_Instances[i];
                // The same test as in MixInstances, so the ramps move for exactly the instances
                // about to be mixed.
                if (instance->IsPlaying() || instance->m_FrameCount > 0)
                {
                    instance->m_Gain.Step();
                    instance->m_Pan.Step();
                }
            }
        }

        for (uint32_t k = 0; k < free_slots; ++k)
        {
            // With 3 free buffers the slices are 0, 1 and 2 of 3, each taking a third of every
            // ramp.
            MixContext mix_context = { k, free_slots };
            MixInstances(&mix_context);
            Master(&mix_context);
            // A refused buffer is simply not heard.
            sound->m_DeviceType->m_Queue(sound->m_Device, sound->m_OutBuffers[sound->m_NextOutBuffer], sound->m_FrameCount);
            // Goes round the 6 output buffers, so the one just queued is not written again until
            // the other five have been used.
            sound->m_NextOutBuffer = (uint16_t)((sound->m_NextOutBuffer + 1) % OUTPUT_BUFFER_COUNT);
        }
        return RESULT_OK;
    }

    // Runs until m_IsRunning is cleared, which it notices only between iterations, so stopping can
    // take a whole pass and one sleep.
    void SoundThread(void* arg)
    {
        SoundSystem* sound = (SoundSystem*)arg;
        while (sound->m_IsRunning.load(std::memory_order_relaxed))
        {
            Result result = RESULT_OK;
            if (!sound->m_IsPaused.load(std::memory_order_relaxed))
                result = MixPass(sound);
            // Publishes the result of the latest iteration; while paused this is RESULT_OK, as no
            // pass runs.
            sound->m_Status.store(result, std::memory_order_relaxed);
            // Counted after the pass, so a thread that sees the count rise knows an iteration has
            // got past its mixing, even while paused.
            sound->m_ThreadIterations.fetch_add(1, std::memory_order_relaxed);
            // Sleeps 8 ms each time, busy or not. A buffer of 768 frames at 48000 frames per
            // second lasts 16 ms, so the device is polled more often than it empties one.
            tnTime::Sleep(SOUND_THREAD_SLEEP);
        }
    }
}
