// Sound data ("wavc", "oggc") and sound ("soundc") resources: the decoder kind
// chosen by name, the settings kept, the group made once, the slot limit, the
// loads without a sound device, failures and reloads.
#include "gamesys/gamesys_test_util.h"

#include <stdlib.h>

#include "common/log_capture.h"
#include "gamesys/resources/res_sound.h"
#include "gamesys/sound_test_util.h"
#include "sound/sound_private.h"

namespace
{
    // Read once by OpenAL, at the first device open: no sound card here.
    const int g_NoSoundCard = setenv("ALSOFT_DRIVERS", "none", 1);

    // The tests that load something start m_Sound themselves, since they need different settings:
    // the recorded output, a limit of one sound data slot, or the default device that cannot open.
    // The factory and its contexts come from the base fixture.
    class SoundResourceTest : public tnTest::GameSysTest
    {
    protected:
        void TearDown() override
        {
            // The factory deletes the sound data it holds while the system still exists.
            tnTest::GameSysTest::TearDown();
            tnSound::Finalize();
        }

        std::vector<uint64_t> Groups()
        {
            uint64_t hashes[32];
            // Goes in as the room in the array and comes back as the number of groups written.
            uint32_t count = 32;
            tnSound::GetGroupHashes(&count, hashes);
            return std::vector<uint64_t>(hashes, hashes + count);
        }

        tnTest::SoundSystem m_Sound;
    };
}

TEST_F(SoundResourceTest, OnlyTheExactOggSuffixAfterANameDecodesAsOggVorbis)
{
    (void)g_NoSoundCard;
    struct Case { const char* m_Name; tnSound::SoundDataType m_Type; };
    // Anything that does not end in exactly '.oggc' falls back to WAV, including another case and
    // a longer suffix. A bare '.oggc' does too, because no name stands before the suffix.
    const Case cases[] = {
        {"/music/theme.oggc", tnSound::SOUND_DATA_TYPE_OGG_VORBIS},
        {"a.oggc", tnSound::SOUND_DATA_TYPE_OGG_VORBIS},
        {"/music/theme.OGGC", tnSound::SOUND_DATA_TYPE_WAV},
        {"/music/theme.oggcx", tnSound::SOUND_DATA_TYPE_WAV},
        {".oggc", tnSound::SOUND_DATA_TYPE_WAV},
        {"/music/theme.wavc", tnSound::SOUND_DATA_TYPE_WAV},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Type, tnGameSystem::SoundDataTypeFromName(c.m_Name)) << c.m_Name;
}

TEST_F(SoundResourceTest, SoundDataOfBothTypesLoadsAsItsKindAndPlays)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    struct Case { const char* m_Path; int32_t m_Type; uint32_t m_Bytes; };
    // The Ogg size is read from the fixture, so encoding the tone again needs no change here.
    const Case cases[] = {
        {"/short100.wavc", tnSound::SOUND_DATA_TYPE_WAV, 44 + 200},
        {"/tone.oggc", tnSound::SOUND_DATA_TYPE_OGG_VORBIS, (uint32_t)tnTest::ReadFixture("tone.oggc").size()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnSound::SoundData* data = Get<tnSound::SoundData>(c.m_Path);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(c.m_Type, data->m_Type);
        EXPECT_EQ(tnHashString64(c.m_Path), data->m_NameHash);
        // The resource size is the file size plus 32: 244 + 32 = 276 for the short WAV.
        EXPECT_EQ(c.m_Bytes + 32, Descriptor(c.m_Path).m_ResourceSize);
        tnSound::SoundInstance* instance = 0;
        ASSERT_EQ(tnSound::RESULT_OK, tnSound::NewSoundInstance(data, &instance)) << "the decoder of its kind reads it";
        // The instance was made from the data, so it goes before the data is released.
        tnSound::DeleteSoundInstance(instance);
        Release(data);
    }
}

TEST_F(SoundResourceTest, ASoundKeepsItsSettingsWithTheLowBitsOfLoopingAndLoopCount)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    struct Case
    {
        const char* m_Path;
        const char* m_Data;
        const char* m_Group;
        float       m_Gain, m_Pan, m_Speed;
        uint8_t     m_LoopCount;
        uint8_t     m_Looping;
    };
    // The second row shows the narrowing: 44 is what eight bits keep of 300, for example, as 300 -
    // 256 = 44.
    const Case cases[] = {
        {"/snd_const.soundc", "/const10000.wavc", "master", 1.0f, 0.0f, 1.0f, 0, 0},
        {"/snd_bits.soundc", "/short100.wavc", "effects", 0.25f, -0.5f, 2.0f, 44, 0},
        {"/snd_loop2.soundc", "/short100.wavc", "master", 1.0f, 0.0f, 1.0f, 2, 1},
        {"/snd_tone.soundc", "/tone.oggc", "master", 1.0f, 0.0f, 1.0f, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnGameSystem::SoundResource* sound = Get<tnGameSystem::SoundResource>(c.m_Path);
        ASSERT_NE(nullptr, sound);
        EXPECT_EQ(tnHashString64(c.m_Group), sound->m_GroupHash);
        uint64_t data_path = 0;
        // Looks the path up from the loaded pointer, which proves that the sound holds the data
        // resource the case names and not a copy.
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetPathHash(m_Factory, sound->m_SoundData, &data_path));
        EXPECT_EQ(tnHashString64(c.m_Data), data_path);
        // Exact float comparison works because 0.25, -0.5, 1 and 2 have exact binary forms.
        EXPECT_EQ(c.m_Gain, sound->m_Gain);
        EXPECT_EQ(c.m_Pan, sound->m_Pan);
        EXPECT_EQ(c.m_Speed, sound->m_Speed);
        EXPECT_EQ(c.m_LoopCount, sound->m_LoopCount);
        EXPECT_EQ(c.m_Looping, sound->m_Looping);
        EXPECT_EQ(1u, RefCount(c.m_Data));
        Release(sound);
        EXPECT_EQ(0u, RefCount(c.m_Data)) << "the sound releases its data";
    }
}

TEST_F(SoundResourceTest, TwoSoundsOfOneGroupMakeTheGroupOnce)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    // The group 'master' exists before any sound is loaded, so it is in each expected list.
    ASSERT_EQ(std::vector<uint64_t>({tnHashString64("master")}), Groups());
    // Both sounds name the group 'music' and are held together, so the second load meets a group
    // that already exists.
    void* a = Get<void>("/snd_music_a.soundc");
    void* b = Get<void>("/snd_music_b.soundc");
    // The comparison is ordered: the group made later comes second, and a group made twice would
    // add a third entry.
    EXPECT_EQ(std::vector<uint64_t>({tnHashString64("master"), tnHashString64("music")}), Groups());
    Release(a);
    Release(b);
}

TEST_F(SoundResourceTest, WithEverySoundDataSlotUsedTheCreateAnswersOutOfResourcesLoggedOnce)
{
    // With one slot in all, the sound data created next leaves none for the factory's loads.
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded("[sound]\nmax_sound_data = 1\n"));
    tnSound::SoundData* taken = 0;
    // Four bytes are enough to take the slot, as creating sound data does not decode them.
    ASSERT_EQ(tnSound::RESULT_OK, tnSound::NewSoundData("RIFF", 4, tnSound::SOUND_DATA_TYPE_WAV, &taken, 1));

    tnTest::LogCapture log;
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, TryGet("/short100.wavc"));
    EXPECT_EQ(tnResource::RESULT_OUT_OF_RESOURCES, TryGet("/snd_short.soundc")) << "the sound answers its data's result";
    // One slot line per load: the sound data adds none of its own.
    EXPECT_EQ(2u, log.CountLine("ERROR:SOUND: Out of sound data slots (1). Increase the project setting 'sound.max_sound_data'")) << log.All();
    EXPECT_EQ(0u, log.Count("GAMESYS")) << log.All();
    EXPECT_EQ(0u, RefCount("/short100.wavc"));
    // Created directly and not through the factory, so the test has to delete it before the
    // teardown finalizes the sound system.
    tnSound::DeleteSoundData(taken);
}

TEST_F(SoundResourceTest, WithoutASoundDeviceSoundsLoadAndOnlyTheGroupIsRefused)
{
    // ALSOFT_DRIVERS is set to 'none', so the default start finds no device; it must fail for the
    // rest to mean anything.
    ASSERT_NE(tnSound::RESULT_OK, m_Sound.StartDefault());
    tnTest::LogCapture log;
    tnGameSystem::SoundResource* sound = Get<tnGameSystem::SoundResource>("/snd_music_a.soundc");
    ASSERT_NE(nullptr, sound);
    EXPECT_NE(nullptr, sound->m_SoundData);
    // The group cannot be made without a device, yet this is only logged: the sound is still
    // returned with its data.
    EXPECT_EQ(1u, log.CountLine("ERROR:GAMESYS: Failed to create group 'music' (-1000)")) << log.All();
    // Exactly one line in total, so neither the sound nor its data logs the absent device again.
    EXPECT_EQ(1u, log.Size()) << log.All();
    void* data = Get<void>("/tone.oggc");
    EXPECT_NE(nullptr, data);
    Release(data);
    Release(sound);
}

TEST_F(SoundResourceTest, AFailedSoundAnswersItsDataResultAndHoldsNothing)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    struct Case { const char* m_Path; const char* m_Dependency; tnResource::Result m_Result; const char* m_Line; };
    // m_Line may be just a part of a log line, such as the bare path in the first row.
    const Case cases[] = {
        {"/snd_missing.soundc", "/missing.wavc", tnResource::RESULT_RESOURCE_NOT_FOUND, "/missing.wavc"},
        {"/snd_wrong_type.soundc", "/hero.spritec", tnResource::RESULT_INVALID_DATA,
         "ERROR:RESOURCE: Resource '/hero.spritec' is of type 'spritec', expected 'wavc'."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnTest::LogCapture log;
        EXPECT_EQ(c.m_Result, TryGet(c.m_Path));
        EXPECT_EQ(1u, log.Count(c.m_Line)) << log.All();
        EXPECT_EQ(0u, RefCount(c.m_Path));
        EXPECT_EQ(0u, RefCount(c.m_Dependency));
    }
    // Neither failed sound left a group behind, whatever group it names.
    EXPECT_EQ(std::vector<uint64_t>({tnHashString64("master")}), Groups());
}

TEST_F(SoundResourceTest, ReloadedSoundDataKeepsItsObjectAndTakesTheNewSize)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    tnSound::SoundData* data = Get<tnSound::SoundData>("/const10000.wavc");
    ASSERT_NE(nullptr, data);
    const std::vector<uint8_t> short100 = tnTest::ReadFixture("short100.wavc");
    // The new bytes go into the existing object, so pointers held by sounds stay valid.
    EXPECT_EQ(tnResource::RESULT_OK, SetContent("/const10000.wavc", "short100.wavc"));
    EXPECT_EQ((void*)data, Descriptor("/const10000.wavc").m_Resource);
    EXPECT_EQ(short100.size(), data->m_Size);
    EXPECT_EQ(short100.size() + 32, Descriptor("/const10000.wavc").m_ResourceSize);

    // A sound ignores a new description until it is loaded again.
    tnGameSystem::SoundResource* sound = Get<tnGameSystem::SoundResource>("/snd_const.soundc");
    // The set answers OK although nothing changes: the gain stays at 1 and the data pointer is the
    // one held already.
    EXPECT_EQ(tnResource::RESULT_OK, SetContent("/snd_const.soundc", "snd_half.soundc"));
    EXPECT_EQ(1.0f, sound->m_Gain);
    EXPECT_EQ((void*)data, (void*)sound->m_SoundData);
    Release(sound);
    Release(data);
}

TEST_F(SoundResourceTest, TheSoundKindsOfAGameFolderLoadThroughTheFactory)
{
    ASSERT_EQ(tnSound::RESULT_OK, m_Sound.StartRecorded());
    // One factory at a time: the game folder's takes the fixture's place.
    tnResource::DestroyFactory(m_Factory);
    tnResource::FactoryParams params;
    // m_Factory is overwritten too, so the base teardown destroys this factory and not the one
    // already gone.
    tnResource::HFactory game = m_Factory = tnResource::CreateFactory(&params, "file:" TN_SOUND_GAME_DIR);
    ASSERT_NE(nullptr, game);
    // The registration belongs to the factory, so it is repeated for the new one before the first
    // Get.
    ASSERT_EQ(tnResource::RESULT_OK, tnGameSystem::RegisterResourceTypes(game, m_Render, &m_GuiContext, 0, &m_CollisionObjectContext));
    struct Case { const char* m_Path; const char* m_Data; int32_t m_Type; };
    const Case cases[] = {
        {"/beep.soundc", "/beep.wavc", tnSound::SOUND_DATA_TYPE_WAV},
        {"/song.soundc", "/music.oggc", tnSound::SOUND_DATA_TYPE_OGG_VORBIS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Path);
        tnGameSystem::SoundResource* sound = 0;
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::Get(game, c.m_Path, (void**)&sound));
        EXPECT_EQ(c.m_Type, sound->m_SoundData->m_Type);
        uint64_t data_path = 0;
        EXPECT_EQ(tnResource::RESULT_OK, tnResource::GetPathHash(game, sound->m_SoundData, &data_path));
        EXPECT_EQ(tnHashString64(c.m_Data), data_path);
        tnSound::SoundInstance* instance = 0;
        EXPECT_EQ(tnSound::RESULT_OK, tnSound::NewSoundInstance(sound->m_SoundData, &instance)) << "the compiled bytes decode";
        tnSound::DeleteSoundInstance(instance);
        tnResource::Release(game, sound);
    }
}
