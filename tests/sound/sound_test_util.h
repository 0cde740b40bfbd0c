// Shared pieces of the sound tests: fixture files, and a sound system on the
// recording device that cleans up what a test made.
#ifndef TN_TESTS_SOUND_SOUND_TEST_UTIL_H
#define TN_TESTS_SOUND_SOUND_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include "sound/devices/device_record.h"
#include "sound/sound.h"
#include "sound/sound_private.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/sys.h"

namespace tnSoundTest
{
    // Fixture files are addressed relative to TN_SOUND_FIXTURE_DIR, a string the build has to
    // define for each test that includes this header.
    inline std::string FixturePath(const std::string& file)
    {
        return std::string(TN_SOUND_FIXTURE_DIR) + "/" + file;
    }

    // Empty content stands for failure: a missing file, a failed read and a file of zero bytes all
    // record a test failure and return an empty string. The failure is not fatal, so the caller
    // runs on with that string.
    inline std::string ReadFile(const std::string& path)
    {
        uint32_t size = 0;
        std::string bytes;
        if (tnSys::GetFileSize(path.c_str(), &size) == tnSys::RESULT_OK)
        {
            bytes.resize(size);
            if (tnSys::ReadFile(path.c_str(), &bytes[0], size, &size) != tnSys::RESULT_OK)
                bytes.clear();
        }
        if (bytes.empty())
            ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }

    inline std::string ReadFixture(const std::string& file)
    {
        return ReadFile(FixturePath(file));
    }

    // The match is case-sensitive and needs at least one character before ".ogg". Every other
    // name, whatever its extension, counts as WAV.
    inline tnSound::SoundDataType TypeOf(const std::string& file)
    {
        return file.size() > 4 && file.compare(file.size() - 4, 4, ".ogg") == 0 ? tnSound::SOUND_DATA_TYPE_OGG_VORBIS
                                                                                 : tnSound::SOUND_DATA_TYPE_WAV;
    }

    inline tnSound::SoundSystem* System() { return tnSound::g_SoundSystem; }

    // Gives null when no group has this name. Otherwise the pointer goes into the system's own
    // m_Groups, so later reads through it see the live values.
    inline tnSound::SoundGroup* Group(const char* name)
    {
        int index = tnSound::FindGroupIndex(System(), tnHashString64(name));
        return index >= 0 ? &System()->m_Groups[index] : 0;
    }

    // A plain copy of the three atomics of a RampedValue, which makes it possible to compare and
    // print them in one EXPECT_EQ.
    struct Ramp
    {
        float m_Prev, m_Current, m_Next;
    };

    // The three loads are separate, so the copy is consistent only while nothing mixes in between.
    // SoundTest ensures that by running without a thread.
    inline Ramp Read(const tnSound::RampedValue& value)
    {
        Ramp ramp = { value.m_Prev.load(), value.m_Current.load(), value.m_Next.load() };
        return ramp;
    }

    // Exact float comparison: expected values must be ones the mixer reaches without rounding
    // differences.
    inline bool operator==(const Ramp& a, const Ramp& b)
    {
        return a.m_Prev == b.m_Prev && a.m_Current == b.m_Current && a.m_Next == b.m_Next;
    }

    // gtest finds this operator through the namespace of Ramp, so it has to stay beside the
    // struct.
    inline std::ostream& operator<<(std::ostream& out, const Ramp& ramp)
    {
        return out << "{" << ramp.m_Prev << ", " << ramp.m_Current << ", " << ramp.m_Next << "}";
    }

    // A sound system on the recording device without a thread. Data and
    // instances made through the fixture are deleted before Finalize.
    class SoundTest : public ::testing::Test
    {
    protected:
        // Only prepares the device and m_Params. The system does not run until the test calls
        // Start, which leaves room to change m_Params first.
        void SetUp() override
        {
            tnSound::RegisterRecordDevice();
            tnSound::RecordDeviceReset(1);
            m_Params.m_OutputDevice = "record";
            m_Params.m_UseThread = false;
        }

        // Goes from user to used: instances before the data they play, both before Finalize, and
        // the config last because Initialize was given it.
        void TearDown() override
        {
            for (tnSound::SoundInstance* instance : m_Instances)
            {
                tnSound::Stop(instance);
                tnSound::DeleteSoundInstance(instance);
            }
            for (tnSound::SoundData* data : m_Data)
                tnSound::DeleteSoundData(data);
            tnSound::Finalize();
            tnConfigFile::Delete(m_Config);
        }

        // Starts the system; settings is the text of a project settings file, or null.
        tnSound::Result Start(const char* settings = 0)
        {
            // Without settings m_Config stays null, and Initialize gets that null. A failed parse
            // is recorded, but the system is still started.
            if (settings)
            {
                EXPECT_EQ(tnConfigFile::RESULT_OK, tnConfigFile::LoadFromBuffer(settings, (uint32_t)strlen(settings), 0, 0, &m_Config));
            }
            return tnSound::Initialize(m_Config, &m_Params);
        }

        tnSound::SoundData* NewData(const std::string& file)
        {
            std::string bytes = ReadFixture(file);
            tnSound::SoundData* data = 0;
            // The hash of the file name serves as the name of the data. With reverse hashing on,
            // log lines can show the file name again, as the decode error test expects.
            EXPECT_EQ(tnSound::RESULT_OK, tnSound::NewSoundData(bytes.data(), (uint32_t)bytes.size(), TypeOf(file), &data,
                                                               tnHashString64(file.c_str())));
            // Only data that was really made is tracked, so TearDown meets no null entries.
            if (data)
                m_Data.push_back(data);
            return data;
        }

        tnSound::SoundInstance* NewInstance(tnSound::SoundData* data)
        {
            tnSound::SoundInstance* instance = 0;
            EXPECT_EQ(tnSound::RESULT_OK, tnSound::NewSoundInstance(data, &instance));
            if (instance)
                m_Instances.push_back(instance);
            return instance;
        }

        // A playing instance of the fixture with the given gain and pan (-1..1).
        tnSound::SoundInstance* PlayFixture(const std::string& file, float gain = 1.0f, float pan = 0.0f)
        {
            tnSound::SoundInstance* instance = NewInstance(NewData(file));
            if (!instance)
                return 0;
            // The value travels in the first component of the vector; the other three are filled
            // with zeros.
            tnSound::SetParameter(instance, tnSound::PARAMETER_GAIN, tnVMath::Vector4(gain, 0, 0, 0));
            tnSound::SetParameter(instance, tnSound::PARAMETER_PAN, tnVMath::Vector4(pan, 0, 0, 0));
            tnSound::Play(instance);
            return instance;
        }

        // Stops and deletes an instance made through the fixture.
        void DeleteVoice(tnSound::SoundInstance* instance)
        {
            tnSound::Stop(instance);
            tnSound::DeleteSoundInstance(instance);
            ForgetInstance(instance);
        }

        // For a test that deletes the instance itself: without this TearDown would stop and delete
        // it a second time. It compares pointers only, so it may run after the deletion, and an
        // unknown pointer changes nothing.
        void ForgetInstance(tnSound::SoundInstance* instance)
        {
            m_Instances.erase(std::remove(m_Instances.begin(), m_Instances.end(), instance), m_Instances.end());
        }

        void ForgetData(tnSound::SoundData* data)
        {
            m_Data.erase(std::remove(m_Data.begin(), m_Data.end(), data), m_Data.end());
        }

        tnSound::InitializeParams            m_Params;
        tnConfigFile::Config*                m_Config = 0;
        std::vector<tnSound::SoundData*>     m_Data;
        std::vector<tnSound::SoundInstance*> m_Instances;
    };
}

#endif
