// Helpers of the archive, manifest and factory-archive tests: running the
// packer and other programs, reading files, digests, and manifests built
// from structures with the tdf saver.
#ifndef TN_TESTS_RESOURCE_ARCHIVE_TEST_UTIL_H
#define TN_TESTS_RESOURCE_ARCHIVE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "resource/resource_archive.h"
#include "tdf/tdf.h"
#include "tlib/codec/crypt.h"
#include "tlib/core/hash.h"
#include "common/spawn_wait.h"
#include "resource/resource_test_util.h"

namespace tnResourceTest
{
    // The root is a string macro that the build must define. SignKey and PublicKeyFolder build
    // their paths on this one.
    inline std::string Fixture(const std::string& relative)
    {
        return std::string(TN_ARCHIVE_FIXTURES) + "/" + relative;
    }

    inline std::string GameSourceFolder()
    {
        return std::string(TN_ARCHIVE_SOURCES) + "/game";
    }

    // SignKey("game") ends in "keys/game.private.pem", while PublicKeyFolder("game") ends in
    // "keys/game": the private key lies beside the folder, not in it.
    inline std::string SignKey(const char* name = "game")
    {
        return Fixture(std::string("keys/") + name + ".private.pem");
    }

    // The folder holding that key's "game.public.der".
    inline std::string PublicKeyFolder(const char* name = "game")
    {
        return Fixture(std::string("keys/") + name);
    }

    // Replaces any existing file. An empty vector passes too, since fwrite then returns 0, which
    // equals the size, and an empty file is left. A failed ASSERT returns from this helper only,
    // so the calling test runs on unless it checks for the failure.
    inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f) << path;
        ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
        fclose(f);
    }

    // Built from the byte range rather than a C string, so zero bytes in the file are kept and
    // count towards the length.
    inline std::string ReadText(const std::string& path)
    {
        std::vector<uint8_t> bytes = ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Runs a program with an argument list, stdin and stdout optionally
    // redirected to files; answers its exit status (-1 when it did not run).
    inline int RunProgram(const std::vector<std::string>& args, const std::string& stdin_path = "",
                          const std::string& stdout_path = "")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stdin_path.empty())
            posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
        // O_TRUNC drops the output of an earlier run; without it, a shorter result would keep the
        // old tail. Standard error is not redirected.
        if (!stdout_path.empty())
            posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The actions are applied while the child starts, so they may be destroyed only after this
        // call.
        int status = tnTest::SpawnAndWait(args, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return status;
    }

    // Packs folder into base.arci/.arcd/.tmanifest, signed with the game key.
    inline void Pack(const std::string& folder, const std::string& base, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = { TN_TNPACK, "--sign-key", SignKey(), "--openssl", TN_OPENSSL };
        // Extra options go after the fixed ones and before the two paths, which must stay last,
        // with the folder ahead of the base.
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(folder);
        args.push_back(base);
        ASSERT_EQ(0, RunProgram(args)) << folder;
    }

    inline std::vector<uint8_t> Sha1(const std::string& text)
    {
        // Sized up front to the 20 bytes of a SHA-1 digest, because the hash writes through a bare
        // pointer and cannot grow the vector.
        std::vector<uint8_t> digest(20);
        tnCrypt::HashSha1((const uint8_t*)text.data(), (uint32_t)text.size(), digest.data());
        return digest;
    }

    // The length is passed on as 32 bits, so the input must be smaller than 4 GiB.
    inline std::vector<uint8_t> Sha256(const void* data, size_t size)
    {
        std::vector<uint8_t> digest(32);
        tnCrypt::HashSha256((const uint8_t*)data, (uint32_t)size, digest.data());
        return digest;
    }

    // Hashes the characters without the terminating zero, so "a" is hashed as one byte.
    inline std::vector<uint8_t> Sha256(const std::string& text)
    {
        return Sha256(text.data(), text.size());
    }

    inline std::string Hex(const std::vector<uint8_t>& bytes)
    {
        // Two digits a byte plus room for a terminator, which the resize below cuts off: 20 bytes
        // take 41 characters and return 40.
        std::string hex(bytes.size() * 2 + 1, 0);
        tnResource::BytesToHexString(bytes.data(), (uint32_t)bytes.size(), &hex[0], (uint32_t)hex.size());
        hex.resize(bytes.size() * 2);
        return hex;
    }

    // The field borrows the vector's memory, so the vector must outlive it and must not be resized
    // meanwhile. The cast drops const only to fit the field's type; nothing should write through
    // it.
    inline tnTDF::RepeatedField<uint8_t> Bytes(const std::vector<uint8_t>& bytes)
    {
        tnTDF::RepeatedField<uint8_t> field;
        field.m_Data = (uint8_t*)bytes.data();
        field.m_ArrayCount = (uint32_t)bytes.size();
        return field;
    }

    // The descriptor must belong to the message's real type, as the void pointer hides any
    // mismatch from the compiler. A failed save is recorded, yet the function still returns
    // whatever the array holds.
    inline std::vector<uint8_t> Save(const void* message, const tnTDF::MessageDesc* desc)
    {
        tnArray<uint8_t> array;
        EXPECT_EQ(tnTDF::RESULT_OK, tnTDF::SaveMessageToArray(message, desc, array));
        return std::vector<uint8_t>(array.Begin(), array.Begin() + array.Size());
    }

    // A manifest_data of one resource with the header fields given.
    struct ManifestCase
    {
        // The defaults form one consistent case, so a test can change a single field and leave the
        // rest as they are.
        int32_t              m_Magic = (int32_t)tnResource::MANIFEST_MAGIC_NUMBER;
        int32_t              m_Version = (int32_t)tnResource::MANIFEST_VERSION;
        std::vector<uint8_t> m_ProjectIdentifier = Sha1("demo");
        std::string          m_Url = "/main/a.nodec";
        // A SHA-256 digest, to agree with the HASH_SHA256 that ManifestDataBytes puts in the
        // header. It is the hash of the text "a", not of any file behind the URL.
        std::vector<uint8_t> m_Digest = Sha256(std::string("a"));
    };

    inline std::vector<uint8_t> ManifestDataBytes(const ManifestCase& manifest)
    {
        tnResourceTDF::ResourceEntry entry;
        tnResource::InitResourceEntry(&entry, manifest.m_Url.c_str(), manifest.m_Digest.data(), (uint32_t)manifest.m_Digest.size(),
                                      0, 0, true);

        tnResourceTDF::ManifestData data;
        tnResource::InitManifestData(&data, tnResourceTDF::HASH_SHA256, tnResourceTDF::HASH_SHA256,
                                     manifest.m_ProjectIdentifier.data(), (uint32_t)manifest.m_ProjectIdentifier.size());
        // Set after InitManifestData so that the case's magic number and version are the ones
        // saved, whatever the call put there.
        data.m_Header.m_MagicNumber = manifest.m_Magic;
        data.m_Header.m_Version = manifest.m_Version;
        // Points at the local entry instead of a heap array, which works because Save finishes
        // before entry goes out of scope.
        data.m_Resources.m_Data = &entry;
        data.m_Resources.m_ArrayCount = 1;
        return Save(&data, tnResourceTDF::ManifestData::m_TDFDescriptor);
    }

    // Wraps bytes such as those from ManifestDataBytes. The signature is taken as given and not
    // computed here; left out, it is passed with length 0.
    inline std::vector<uint8_t> ManifestFileBytes(const std::vector<uint8_t>& data,
                                                  const std::vector<uint8_t>& signature = {})
    {
        // The same 16 filler bytes each time, so two files never differ because of the identifier.
        std::vector<uint8_t> identifier(16, 0xab);
        tnArray<uint8_t> array;
        EXPECT_TRUE(tnResource::EncodeManifestFile(data.data(), (uint32_t)data.size(), signature.data(),
                                                   (uint32_t)signature.size(), identifier.data(),
                                                   (uint32_t)identifier.size(), array));
        return std::vector<uint8_t>(array.Begin(), array.Begin() + array.Size());
    }

    // Points XDG_DATA_HOME at a temp folder while alive.
    class DataHome
    {
    public:
        DataHome()
        {
            // The text is copied into m_Was before setenv runs, since changing the variable may
            // invalidate the pointer getenv returned.
            const char* was = getenv("XDG_DATA_HOME");
            // Kept apart from m_Was because an unset variable and one set to an empty string both
            // leave m_Was empty, but must be restored differently.
            m_HadValue = was != 0;
            if (was)
                m_Was = was;
            setenv("XDG_DATA_HOME", m_Dir.Path().c_str(), 1);
        }
        // The environment belongs to the whole process, so nested instances must end in reverse
        // order to bring back the first value. Members are destroyed after this body, so the
        // variable stops naming the folder before m_Dir goes.
        ~DataHome()
        {
            if (m_HadValue)
                setenv("XDG_DATA_HOME", m_Was.c_str(), 1);
            else
                unsetenv("XDG_DATA_HOME");
        }
        const std::string& Path() const { return m_Dir.Path(); }

    private:
        TempDir     m_Dir;
        std::string m_Was;
        bool        m_HadValue;
    };
}

#endif
